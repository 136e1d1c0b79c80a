#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "panel/OverlayRootState.h"
#include "platform/DelayedCalls.h"
#include "platform/Subscription.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velko {

class GlassCard;
class TranscriptPageView;
class TypewriterTextWithRealTimeExpansion;

// The smart panel as the overlay shows it: the "Live Insights" header with its stage line and
// toggles, the stage-change banner, the status strip (topics, objection, personalisation) and the
// stage card, the current summary, the conversation phases, the coaching analytics, the actions
// and the footer hint, drawn from the panel's long-lived state. A new one is made each time the
// panel shows and dropped when it hides; it keeps no state of its own, and its subscriptions end
// with it. The current tip types itself out in the AI Response section above the stage card.
class SmartPanelView final : public QWidget {
public:
    explicit SmartPanelView(OverlayRootState& root, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildBanner();
    QWidget* buildIndicator(const char* name, QLabel*& text, QLabel*& detail, const QColor& color);
    QWidget* buildStageCard();
    QWidget* buildAIResponse();
    // The current tip: an answer under "AI Response", a failure in the error tip's look.
    void renderCurrentTip();
    QWidget* buildActions();
    void renderActions();
    void handleActionTap(const ContextualAction& action);
    // Summary, phases and coaching analytics, rebuilt only when what they show changes.
    void renderConversationSections();
    QWidget* buildSummarySection();
    QWidget* buildPhaseSection(const std::string& name, const std::vector<std::string>& items);
    QWidget* buildAnalyticsSection(const coaching::TrackingStatistics& statistics);
    QWidget* buildAnalyzingPlaceholder();
    QWidget* buildFooterHint();
    void render();
    // One render for every change of this event-loop turn.
    void renderSoon();

    OverlayRootState& root_;
    SmartPanelState& state_;
    GlassCard* card_ = nullptr;
    // The panel shows one of the two: its main column or the transcript page.
    QWidget* mainColumn_ = nullptr;
    TranscriptPageView* transcriptPage_ = nullptr;
    QLabel* stageLine_ = nullptr;
    QPushButton* summaryToggle_ = nullptr;
    QPushButton* transcriptToggle_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QWidget* topicIndicator_ = nullptr;
    QLabel* topicText_ = nullptr;
    QLabel* topicDetail_ = nullptr;
    QWidget* objectionIndicator_ = nullptr;
    QLabel* objectionText_ = nullptr;
    QLabel* objectionDetail_ = nullptr;
    QWidget* personalizationIndicator_ = nullptr;
    QLabel* personalizationText_ = nullptr;
    QLabel* personalizationDetail_ = nullptr;
    QWidget* memoryOfflineIndicator_ = nullptr;
    QLabel* memoryOfflineText_ = nullptr;
    QWidget* aiUnavailableIndicator_ = nullptr;
    QLabel* aiUnavailableText_ = nullptr;
    QWidget* stageCard_ = nullptr;
    QLabel* stageCardTitle_ = nullptr;
    QLabel* stageCardPercent_ = nullptr;
    QLabel* stageCardDescription_ = nullptr;
    QWidget* aiResponse_ = nullptr;
    QLabel* aiResponseMark_ = nullptr;
    QLabel* aiResponseTitle_ = nullptr;
    QLabel* errorMark_ = nullptr;
    QLabel* errorTitle_ = nullptr;
    QLabel* aiResponseTime_ = nullptr;
    TypewriterTextWithRealTimeExpansion* aiResponseText_ = nullptr;
    // The tip the typewriter was last given: other redraws leave its typing alone.
    std::string typedTipId_;
    // Whether the AI Response section has the error tip's look; unset before the first tip.
    std::optional<bool> shownTipIsError_;
    bool renderQueued_ = false;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    QWidget* conversationSections_ = nullptr;
    // What the conversation sections were built from: a redraw with the same leaves them be.
    std::string shownConversationKey_;
    QWidget* analyzingPlaceholder_ = nullptr;
    QWidget* actionsSection_ = nullptr;
    QWidget* actionsAnalyzing_ = nullptr;
    QVBoxLayout* actionRows_ = nullptr;
    // The actions the rows were built for, by id: rows are rebuilt only when the list changes,
    // and then only when what they show (icon and text) changes too; otherwise each row is
    // handed its new action, so an analysis that finds the same actions again lays out nothing.
    std::vector<std::string> shownActionIds_;
    std::vector<std::pair<std::string, std::string>> shownActionLooks_;
    DelayedCalls later_;
    Subscription stateChanged_;
    Subscription tipChanged_;
    Subscription rootChanged_;
};

}  // namespace velko
