#pragma once

#include <QWidget>
#include <functional>

#include "overlay/OverlayPanel.h"
#include "panel/OverlayRootState.h"
#include "platform/NotificationCenter.h"

class QHBoxLayout;

namespace velko {

class ActionResponsePanel;
class GlassCard;
class ListeningOverlayView;
class PermissionPromptCard;
class SmartPanelView;

// The overlay panel's root view: draws the one presentation its state chooses (the permission
// card, the "Ask about your screen" panel's place, the smart panel row, the tip card or the
// welcome card) and registers the overlay's notification observers when it comes on screen.
// Its state, with the smart panel's, lives as long as the view; the smart panel's widgets come
// and go with each showing, but the action response panel outlives a question panel that only
// covers it, so that it comes back with its answer.
class OverlayRootView final : public QWidget, public PanelContent {
public:
    using Dependencies = OverlayRootState::Dependencies;
    // Makes the "Ask about your screen" panel afresh at each opening, with its initial Smart
    // mode; without one, the panel's place stays an empty glass card.
    using QuestionPanelMaker = std::function<QWidget*(bool smartMode, QWidget* parent)>;

    static constexpr int rowSpacing = 12;
    // The question panel fades in as it opens and out as it is hidden, seconds.
    static constexpr double questionPanelFadeIn = 0.3;
    static constexpr double questionPanelFadeOut = 0.2;

    explicit OverlayRootView(Dependencies deps, QuestionPanelMaker makeQuestionPanel = {},
                             QWidget* parent = nullptr);
    ~OverlayRootView() override;

    OverlayRootState& state() { return state_; }
    void panelEnded() override { state_.end(); }
    bool isSmartPanelShown() const;
    SmartPanelView* smartPanel() const { return smartPanel_; }
    // Beside the smart panel while an action's answer is open (hidden while the question panel
    // covers it); null otherwise.
    ActionResponsePanel* actionResponsePanel() const { return responsePanel_; }
    // The smart panel row: the smart panel first, the action response panel beside it.
    QHBoxLayout* smartPanelRow() const { return rowLayout_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void renderListeningCard(bool shown);
    void renderSmartPanel(bool shown);
    void renderActionResponse(bool rowShown);
    void renderTipCard(bool shown);
    void renderQuestionPanel(bool shown);
    void place(QWidget* widget, QSize size) const;

    OverlayRootState state_;
    QWidget* row_ = nullptr;
    QHBoxLayout* rowLayout_ = nullptr;
    SmartPanelView* smartPanel_ = nullptr;
    ListeningOverlayView* listeningCard_ = nullptr;
    ActionResponsePanel* responsePanel_ = nullptr;
    PermissionPromptCard* permissionCard_ = nullptr;
    QuestionPanelMaker makeQuestionPanel_;
    QWidget* questionPanel_ = nullptr;
    bool questionPanelFadingOut_ = false;
    GlassCard* tipCard_ = nullptr;
    QWidget* welcomeCard_ = nullptr;
    Subscription stateChanged_;
    std::vector<Subscription> promptChanges_;
};

}  // namespace velko
