/*
 * Builds the smart panel's widgets once, in the constructor: a glass card holding a main column
 * (header, banner, indicators, scrolling sections, footer) and a transcript page. After that,
 * render() mostly sets visibility and text. Changes to the smart panel state, the current tip and
 * the root state all go through renderSoon, which merges a burst of writes into one render on the
 * next loop turn. Parts that are costly to rebuild are compared with what was last shown: the
 * conversation sections by a combined key, the action rows by ids and then by icon and text, and
 * the AI response by tip id. Action taps go back to the root state's routeActionExecution.
 */
#include "panel/views/SmartPanelView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/PanelText.h"
#include "panel/SmartPanelSections.h"
#include "panel/SmartPanelTexts.h"
#include "panel/views/ActionResponsePanel.h"
#include "panel/views/OverlayRootView.h"
#include "panel/views/TranscriptPageView.h"
#include "panel/views/TypewriterTextWithRealTimeExpansion.h"
#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"

namespace velko {

namespace texts = smart_panel_texts;

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Alpha is written as a 0–255 integer, as Qt style sheets accept; QColor(255, 69, 58) gives
// "rgba(255, 69, 58, 255)".
QString rgba(const QColor& color) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The button's text is left empty here; render sets it from the summary and transcript flags.
QPushButton* toggleButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFont(glass::font(11, QFont::Medium));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QString("QPushButton { color: %1; background: %2; border: 0.5px solid %3;"
                " border-radius: 8px; padding: 5px 10px; }")
            .arg(rgba(glass::white(0.9)), rgba(glass::white(0.08)), rgba(glass::white(0.1))));
    return button;
}

// A rounded, tinted strip behind an indicator or the banner.
void tint(QWidget* widget, const QColor& color, double fill, int radius) {
    // A plain QWidget paints no style sheet background without WA_StyledBackground.
    widget->setAttribute(Qt::WA_StyledBackground);
    QColor background = color;
    // fill is the alpha fraction: 0.15 gives a faint tint, and 0 makes it transparent while the
    // rounded rule stays.
    background.setAlphaF(static_cast<float>(fill));
    // The rule targets the widget's object name, so its child labels do not inherit the
    // background. That is why each caller names the widget before tinting it.
    widget->setStyleSheet(QString("#%1 { background: %2; border-radius: %3px; }")
                              .arg(widget->objectName(), rgba(background))
                              .arg(radius));
}

// A named section of the main column and its column, edge to edge.
QVBoxLayout* sectionColumn(QWidget& section, const char* name, int spacing) {
    section.setObjectName(name);
    auto* column = new QVBoxLayout(&section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// One clickable action: the whole rectangle takes the click, margins and spacer included.
class ActionRow final : public QWidget {
public:
    ActionRow(const ContextualAction& action, std::function<void()> tapped, QWidget* parent)
        : QWidget(parent), text_(action.text), tapped_(std::move(tapped)) {
        setObjectName("ActionRow");
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QString("#ActionRow { background: %1; border: 0.5px solid %2;"
                              " border-radius: 6px; }")
                          .arg(rgba(glass::white(0.05)), rgba(glass::white(0.1))));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(6);
        auto* icon = panelLabel(qs(action.icon), 12, QFont::Normal, glass::white(1), this);
        icon->setFixedWidth(14);
        row->addWidget(icon);
        auto* text = panelLabel(qs(action.text), 13, QFont::Normal, glass::white(0.85), this);
        text->setObjectName("ActionText");
        text->setWordWrap(true);
        row->addWidget(text, 1);
        // The topic mark is added for the tag icon or for any text containing "topic" in any case,
        // for example "Explore Topic ideas".
        if (action.icon == "🏷️" || Text::contains(Text::lowercased(action.text), "topic")) {
            auto* mark =
                glassLabel(QString::fromUtf8("🧠"), 8, QFont::Normal, glass::blue(0.7), this);
            mark->setObjectName("TopicMark");
            row->addWidget(mark);
        }
    }

    // Another action that looks the same (its icon and text) takes the row's clicks.
    void setAction(const ContextualAction& action, std::function<void()> tapped) {
        // Only the logged text and the callback change. The labels keep what they show, which
        // stays correct because renderActions calls this only when icon and text match.
        text_ = action.text;
        tapped_ = std::move(tapped);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only a left release inside the row counts, so pressing and dragging out of it cancels
        // the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // The tap may redraw the panel, which may hand this row another action meanwhile.
            const auto tapped = tapped_;
            tapped();
        }
    }
    void enterEvent(QEnterEvent*) override {
        Log::print("🎯 [HOVER DEBUG] Hovering over action: " + text_);
    }

private:
    std::string text_;
    std::function<void()> tapped_;
};

// A summary item with the participants' names in bold: the "**" marks become bold runs, the rest
// is escaped, so the conversation's own words are never read as markup.
QString emphasizedHtml(const std::string& marked) {
    QString html;
    // Splitting on "**" puts the marked runs at odd indexes: "a **X** b" gives ["a ", "X", " b"],
    // which becomes "a <b>X</b> b". An unclosed mark bolds the rest: "a **X" gives "a <b>X</b>".
    const QStringList runs = qs(marked).split("**");
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QString run = runs[i].toHtmlEscaped();
        html += i % 2 == 1 ? "<b>" + run + "</b>" : run;
    }
    return html;
}

// "•" and an item that wraps, aligned at the top.
QWidget* bulletRow(QLabel* item, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("BulletRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(glassLabel(QString::fromUtf8("•"), 15, QFont::Medium, 0.7, row), 0,
                      Qt::AlignTop);
    // The item label is reparented into the row, whatever parent it was made with.
    item->setParent(row);
    item->setWordWrap(true);
    layout->addWidget(item, 1, Qt::AlignTop);
    return row;
}

QLabel* itemLabel(const QString& text, QWidget* parent) {
    auto* label = panelLabel(text, 13, QFont::Normal, glass::white(0.85), parent);
    label->setObjectName("SectionItem");
    return label;
}

// The error tip's colour, as the tip card's warning badge has it.
QColor errorColor() {
    return {255, 69, 58};
}

// Red is the fallback for the red case and for any value the switch does not name.
QColor effectivenessColor(SmartPanelSections::EffectivenessColor color) {
    switch (color) {
        case SmartPanelSections::EffectivenessColor::green: return {48, 209, 88};
        case SmartPanelSections::EffectivenessColor::yellow: return {255, 214, 10};
        case SmartPanelSections::EffectivenessColor::red: break;
    }
    return {255, 69, 58};
}

// The analytics section: a tap on it is noted and does nothing yet.
class AnalyticsSection final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            Log::print("📊 [ANALYTICS] Analytics section tapped - detailed view coming soon");
        }
    }
};

// One figure of the analytics: the value above its label.
QLayout* counterColumn(const QString& value, const char* label, QWidget* parent) {
    // The layout has no parent; the caller's addLayout takes it.
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* shown = glassLabel(value, 14, QFont::Bold, 1, parent);
    // Tests can find a figure by this name, for example "Counter_suggestions".
    shown->setObjectName(QString("Counter_") + label);
    column->addWidget(shown);
    column->addWidget(glassLabel(label, 10, QFont::Medium, 0.6, parent));
    return column;
}

// Everything the conversation sections are drawn from, as one comparable text.
std::string conversationKey(const SmartPanelFields& f, bool askAI) {
    // Each part is followed by a separator byte, so ["ab"] and ["a", "b"] give different keys. The
    // "|" parts close each list, so an item moving from one list to the next also changes the key.
    std::string key;
    const auto add = [&key](const std::string& part) { key += part + '\x1f'; };
    // Off flags still add an empty part, so each later part keeps its position in the key.
    add(askAI ? "ask" : "");
    add(f.showSummary ? "summary" : "");
    add(displayName(f.currentStage));
    for (const auto& item : f.conversationSummary) add(item);
    add("|");
    for (const auto& name : f.conversationParticipants) add(name);
    add("|");
    for (const auto& [phase, items] : f.conversationPhases) {
        add(phase);
        for (const auto& item : items) add(item);
        add("|");
    }
    // Statistics count only while the analytics section is shown, matching the condition under
    // which renderConversationSections draws it.
    if (f.showAnalyticsSection && f.trackingStatistics) {
        const auto& s = *f.trackingStatistics;
        add(std::to_string(s.totalSuggestions) + " " + std::to_string(s.effectiveSuggestions) +
            " " + std::to_string(s.overallEffectiveness) + " " +
            std::to_string(s.averageResponseTime));
        if (f.userCoachingProfile) add(std::to_string(f.userCoachingProfile->interactionCount));
    }
    return key;
}

}  // namespace

SmartPanelView::SmartPanelView(OverlayRootState& root, QWidget* parent)
    : QWidget(parent), root_(root), state_(root.smartPanel()), later_(root.loop()) {
    setObjectName("SmartPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    card_ = new GlassCard(16, glass::blue(), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);

    auto* body = new QVBoxLayout(card_);
    body->setContentsMargins(0, 0, 0, 0);
    mainColumn_ = new QWidget(card_);
    mainColumn_->setObjectName("MainColumn");
    body->addWidget(mainColumn_);
    // The transcript page sits beside the main column in the card, and render shows exactly one of
    // the two.
    transcriptPage_ = new TranscriptPageView(root_.transcriptPage(), card_);
    transcriptPage_->setObjectName("TranscriptPage");
    body->addWidget(transcriptPage_);
    auto* column = new QVBoxLayout(mainColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildBanner());
    topicIndicator_ = buildIndicator("TopicIndicator", topicText_, topicDetail_, glass::blue());
    objectionIndicator_ = buildIndicator("ObjectionIndicator", objectionText_, objectionDetail_,
                                         QColor(255, 159, 10));
    personalizationIndicator_ = buildIndicator("PersonalizationIndicator", personalizationText_,
                                               personalizationDetail_, QColor(191, 90, 242));
    // The memory-offline and AI-unavailable indicators have no detail; their detail labels are
    // still made, and the pointer is simply overwritten.
    QLabel* unusedDetail = nullptr;
    memoryOfflineIndicator_ = buildIndicator("MemoryOfflineIndicator", memoryOfflineText_,
                                             unusedDetail, QColor(255, 159, 10));
    // The memory-offline text is fixed, so it is set once here rather than in render.
    memoryOfflineText_->setText(texts::memoryOfflineText);
    memoryOfflineText_->setObjectName("MemoryOfflineText");
    aiUnavailableIndicator_ =
        buildIndicator("AIUnavailableIndicator", aiUnavailableText_, unusedDetail, errorColor());
    aiUnavailableText_->setObjectName("AIUnavailableText");
    for (QWidget* indicator : {topicIndicator_, objectionIndicator_, personalizationIndicator_,
                               memoryOfflineIndicator_, aiUnavailableIndicator_}) {
        column->addWidget(indicator);
    }

    // The sections scroll under the header and above the footer: when they need more than the
    // panel's height (an answer's participants and topics beside the response panel, say) they
    // keep their own heights rather than being squeezed through each other.
    auto* scrollContent = new QWidget;
    scrollContent->setObjectName("ScrollContent");
    auto* content = new QVBoxLayout(scrollContent);
    content->setContentsMargins(20, 8, 20, 8);
    content->setSpacing(8);
    content->addWidget(buildAIResponse());
    content->addWidget(buildStageCard());
    sections_ = new QVBoxLayout;
    sections_->setSpacing(8);
    content->addLayout(sections_);
    content->addWidget(buildActions());
    content->addWidget(buildAnalyzingPlaceholder());
    content->addStretch();
    scroll_ = glassScrollArea(scrollContent, mainColumn_);
    scroll_->setObjectName("ScrollArea");
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // fitScrollContent sets the content up to follow the scroll area; render calls
    // refitScrollContent after each redraw.
    fitScrollContent(*scroll_);
    column->addWidget(scroll_, 1);
    column->addWidget(buildFooterHint());

    // Each of the three subscriptions only queues a render, so a change touching several of them
    // still draws once.
    stateChanged_ = state_.changed().subscribe([this](auto) { renderSoon(); });
    tipChanged_ = root_.viewModel().currentTip.subscribe([this](const auto&) { renderSoon(); });
    // The response panel opening or closing beside it changes its width.
    rootChanged_ = root_.changed().subscribe([this](auto) { renderSoon(); });
    // The first render is synchronous, so the panel has its fixed size before the row first lays
    // it out.
    render();
}

QWidget* SmartPanelView::buildHeader() {
    auto* header = new QWidget(card_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 20, 8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(glassLabel("Live Insights", 18, QFont::DemiBold, 1, header));
    stageLine_ = glassLabel({}, 10, QFont::Medium, 0.7, header);
    stageLine_->setObjectName("StageLine");
    titles->addWidget(stageLine_);
    row->addLayout(titles);
    row->addStretch();
    summaryToggle_ = toggleButton(header);
    summaryToggle_->setObjectName("SummaryToggle");
    // The click only asks the root state; the new toggle text comes back through the change
    // subscription.
    QObject::connect(summaryToggle_, &QPushButton::clicked, [this] { root_.toggleSummary(); });
    row->addWidget(summaryToggle_);
    row->addSpacing(8);
    transcriptToggle_ = toggleButton(header);
    transcriptToggle_->setObjectName("TranscriptToggle");
    QObject::connect(transcriptToggle_, &QPushButton::clicked,
                     [this] { root_.transcriptPage().toggle(); });
    row->addWidget(transcriptToggle_);
    return header;
}

QWidget* SmartPanelView::buildBanner() {
    banner_ = new QWidget(card_);
    banner_->setObjectName("StageTransitionBanner");
    // A fill of 0.15 with radius 0: a square strip across the card's full width.
    tint(banner_, glass::blue(), 0.15, 0);
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(20, 6, 20, 6);
    row->setSpacing(8);
    row->addWidget(glassLabel(QString::fromUtf8("➜"), 12, QFont::Normal, glass::blue(), banner_));
    bannerText_ = glassLabel({}, 11, QFont::Medium, 0.9, banner_);
    row->addWidget(bannerText_);
    row->addStretch();
    return banner_;
}

// text and detail are out parameters: the caller's pointers receive the labels made here.
QWidget* SmartPanelView::buildIndicator(const char* name, QLabel*& text, QLabel*& detail,
                                        const QColor& color) {
    auto* indicator = new QWidget(card_);
    indicator->setObjectName(name);
    tint(indicator, color, 0.15, 8);
    auto* row = new QHBoxLayout(indicator);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    text = glassLabel({}, 10, QFont::Medium, 0.7, indicator);
    // The detail is bold and in the indicator's own colour, while the text stays dim white.
    detail = glassLabel({}, 9, QFont::Bold, color, indicator);
    row->addWidget(text);
    row->addWidget(detail);
    row->addStretch();
    return indicator;
}

QWidget* SmartPanelView::buildStageCard() {
    stageCard_ = new QWidget(card_);
    stageCard_->setObjectName("StageCard");
    stageCard_->setAttribute(Qt::WA_StyledBackground);
    stageCard_->setStyleSheet(QString("#StageCard { background: %1; border: 1px solid %2;"
                                      " border-radius: 8px; }")
                                  .arg(rgba(glass::blue(0.08)), rgba(glass::blue(0.2))));
    auto* column = new QVBoxLayout(stageCard_);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    stageCardTitle_ = glassLabel({}, 14, QFont::DemiBold, 1, stageCard_);
    stageCardPercent_ = glassLabel({}, 12, QFont::Medium, 0.7, stageCard_);
    row->addWidget(stageCardTitle_);
    row->addStretch();
    row->addWidget(stageCardPercent_);
    column->addLayout(row);
    stageCardDescription_ = glassLabel({}, 12, QFont::Normal, 0.8, stageCard_);
    stageCardDescription_->setContentsMargins(4, 0, 0, 0);
    column->addWidget(stageCardDescription_);
    return stageCard_;
}

QWidget* SmartPanelView::buildAIResponse() {
    aiResponse_ = new QWidget(card_);
    auto* column = sectionColumn(*aiResponse_, "AIResponse", 12);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    // An answer under its tick, a failure under the error tip's own mark: one of the two shows.
    aiResponseMark_ =
        glassLabel(QString::fromUtf8("✔"), 12, QFont::Medium, QColor(48, 209, 88), aiResponse_);
    aiResponseTitle_ = glassLabel("AI Response", 14, QFont::DemiBold, 1, aiResponse_);
    errorMark_ = glassLabel(QString::fromUtf8("⚠"), 12, QFont::Medium, errorColor(), aiResponse_);
    errorMark_->setObjectName("ErrorMark");
    errorTitle_ = glassLabel("Error", 14, QFont::DemiBold, errorColor(), aiResponse_);
    aiResponseTitle_->setObjectName("AIResponseTitle");
    errorTitle_->setObjectName("ErrorTitle");
    for (QLabel* label : {aiResponseMark_, aiResponseTitle_, errorMark_, errorTitle_}) {
        header->addWidget(label);
    }
    header->addStretch();
    aiResponseTime_ = glassLabel({}, 10, QFont::Medium, 0.6, aiResponse_);
    aiResponseTime_->setObjectName("AIResponseTime");
    header->addWidget(aiResponseTime_);
    column->addLayout(header);
    // The panel grows with the text as it is typed, not only once it is all there.
    aiResponseText_ = new TypewriterTextWithRealTimeExpansion(
        root_.loop(), {}, 0.02, glass::font(13), glass::white(0.9),
        [this](const std::string&) { state_.recalculatePanelHeight(); }, aiResponse_);
    aiResponseText_->setObjectName("AIResponseText");
    aiResponseText_->setContentsMargins(4, 0, 0, 0);
    column->addWidget(aiResponseText_);
    return aiResponse_;
}

QWidget* SmartPanelView::buildActions() {
    actionsSection_ = new QWidget(card_);
    auto* column = sectionColumn(*actionsSection_, "ActionsSection", 10);
    column->addWidget(glassLabel("Actions", 16, QFont::Bold, 1, actionsSection_));
    // This small spinner shows beside existing actions while the analysis runs; when there are no
    // actions, the separate placeholder shows instead.
    actionsAnalyzing_ = new QWidget(actionsSection_);
    actionsAnalyzing_->setObjectName("ActionsAnalyzing");
    auto* analyzing = new QHBoxLayout(actionsAnalyzing_);
    analyzing->setContentsMargins(0, 0, 0, 0);
    analyzing->setSpacing(4);
    analyzing->addWidget(progressRing(12, glass::blue(), actionsAnalyzing_));
    analyzing->addWidget(
        glassLabel("Analyzing...", 10, QFont::Medium, glass::blue(), actionsAnalyzing_));
    analyzing->addStretch();
    column->addWidget(actionsAnalyzing_);
    actionRows_ = new QVBoxLayout;
    actionRows_->setSpacing(4);
    column->addLayout(actionRows_);
    return actionsSection_;
}

QWidget* SmartPanelView::buildAnalyzingPlaceholder() {
    analyzingPlaceholder_ = new QWidget(card_);
    analyzingPlaceholder_->setObjectName("AnalyzingActionsSection");
    auto* row = new QHBoxLayout(analyzingPlaceholder_);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    row->addStretch();
    row->addWidget(progressRing(14, glass::white(0.6), analyzingPlaceholder_));
    row->addWidget(glassLabel("Analyzing conversation for contextual actions...", 12, QFont::Normal,
                              0.7, analyzingPlaceholder_));
    row->addStretch();
    // Hidden until render decides that there are no actions while the conversation is being
    // analysed.
    analyzingPlaceholder_->hide();
    return analyzingPlaceholder_;
}

QWidget* SmartPanelView::buildFooterHint() {
    auto* footer = new QWidget(card_);
    footer->setObjectName("FooterHint");
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(QString("#FooterHint { background: %1; border-top: 1px solid %2; }")
                              .arg(rgba(glass::white(0.02)), rgba(glass::white(0.05))));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 12, 0, 12);
    row->addStretch();
    row->addWidget(
        glassLabel("Click actions for immediate AI responses", 11, QFont::Medium, 0.6, footer));
    row->addStretch();
    return footer;
}

// Parented to conversationSections_, so it must be called only after renderConversationSections
// has made that widget.
QWidget* SmartPanelView::buildSummarySection() {
    const SmartPanelFields& f = state_.fields();
    auto* section = new QWidget(conversationSections_);
    auto* column = sectionColumn(*section, "SummarySection", 8);
    auto* header = new QHBoxLayout;
    header->addWidget(glassLabel("Current Summary", 16, QFont::Bold, 1, section));
    header->addStretch();
    auto* badge = glassLabel(qs(stageIcon(f.currentStage) + " " + displayName(f.currentStage)), 11,
                             QFont::Medium, 0.6, section);
    badge->setObjectName("StageBadge");
    badge->setContentsMargins(8, 2, 8, 2);
    badge->setStyleSheet(QString("#StageBadge { color: %1; background: %2; border-radius: 8px; }")
                             .arg(rgba(glass::white(0.6)), rgba(glass::white(0.1))));
    header->addWidget(badge);
    column->addLayout(header);

    auto* items = new QVBoxLayout;
    items->setSpacing(6);
    for (const auto& item : f.conversationSummary) {
        auto* text = itemLabel({}, section);
        text->setTextFormat(Qt::RichText);
        // emphasizeParticipants marks the participants' names, and emphasizedHtml turns the marks
        // into bold and escapes everything else.
        text->setText(emphasizedHtml(
            SmartPanelSections::emphasizeParticipants(item, f.conversationParticipants)));
        items->addWidget(bulletRow(text, section));
    }
    column->addLayout(items);

    // The participants line is drawn only when participantsLine returns a value for this count.
    if (const auto line = SmartPanelSections::participantsLine(f.conversationParticipants.size())) {
        auto* participants = new QHBoxLayout;
        participants->setContentsMargins(0, 4, 0, 0);
        participants->addWidget(
            glassLabel(QString::fromUtf8("👥"), 10, QFont::Normal, 0.5, section));
        auto* text = glassLabel(qs(*line), 11, QFont::Medium, 0.6, section);
        text->setObjectName("ParticipantsLine");
        participants->addWidget(text);
        participants->addStretch();
        column->addLayout(participants);
    }
    return section;
}

QWidget* SmartPanelView::buildPhaseSection(const std::string& name,
                                           const std::vector<std::string>& items) {
    auto* section = new QWidget(conversationSections_);
    auto* column = sectionColumn(*section, "PhaseSection", 8);
    column->addWidget(glassLabel(qs(name), 16, QFont::Bold, 1, section));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(4);
    for (const auto& item : items)
        rows->addWidget(bulletRow(itemLabel(qs(item), section), section));
    column->addLayout(rows);
    return section;
}

QWidget* SmartPanelView::buildAnalyticsSection(const coaching::TrackingStatistics& statistics) {
    auto* section = new AnalyticsSection(conversationSections_);
    auto* column = sectionColumn(*section, "AnalyticsSection", 8);
    auto* header = new QHBoxLayout;
    header->addWidget(glassLabel("Coaching Analytics", 16, QFont::Bold, 1, section));
    header->addStretch();
    auto* dot = new QWidget(section);
    dot->setObjectName("EffectivenessDot");
    dot->setFixedSize(6, 6);
    dot->setAttribute(Qt::WA_StyledBackground);
    const QColor color =
        effectivenessColor(SmartPanelSections::effectivenessColor(statistics.overallEffectiveness));
    // The colour is also stored as a property, so it can be read back without parsing the style
    // sheet.
    dot->setProperty("dotColor", color);
    dot->setStyleSheet(
        QString("#EffectivenessDot { background: %1; border-radius: 3px; }").arg(rgba(color)));
    header->addWidget(dot);
    header->addSpacing(4);
    auto* effective =
        glassLabel(qs(SmartPanelSections::effectivenessText(statistics.overallEffectiveness)), 11,
                   QFont::Medium, 0.7, section);
    effective->setObjectName("EffectivenessText");
    header->addWidget(effective);
    column->addLayout(header);

    auto* counters = new QHBoxLayout;
    counters->setSpacing(16);
    counters->addLayout(
        counterColumn(QString::number(statistics.totalSuggestions), "suggestions", section));
    counters->addLayout(
        counterColumn(QString::number(statistics.effectiveSuggestions), "accepted", section));
    counters->addLayout(
        counterColumn(qs(SmartPanelSections::averageResponseText(statistics.averageResponseTime)),
                      "avg response", section));
    counters->addStretch();
    column->addLayout(counters);

    // The personalization line is added only when a coaching profile exists.
    if (const auto& profile = state_.fields().userCoachingProfile) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 4, 0, 0);
        line->setSpacing(6);
        line->addWidget(glassLabel(QString::fromUtf8("👤"), 12, QFont::Normal,
                                   QColor(191, 90, 242, 204), section));
        auto* text =
            glassLabel(qs(SmartPanelSections::personalizationLine(profile->interactionCount)), 11,
                       QFont::Medium, 0.7, section);
        text->setObjectName("PersonalizationLine");
        line->addWidget(text);
        line->addStretch();
        column->addLayout(line);
    }
    return section;
}

// The conversation sections are rebuilt only when their key changes. The first call always builds,
// because conversationSections_ is still null.
void SmartPanelView::renderConversationSections() {
    const SmartPanelFields& f = state_.fields();
    const bool askAI = root_.fields().isAskAIMode;
    std::string key = conversationKey(f, askAI);
    if (conversationSections_ && key == shownConversationKey_) return;
    shownConversationKey_ = std::move(key);
    if (conversationSections_) {
        // Hidden at once, but deleted later, so the old sections vanish from this frame without
        // being freed while an event may still be running.
        conversationSections_->hide();
        conversationSections_->deleteLater();
    }
    conversationSections_ = new QWidget(card_);
    conversationSections_->setObjectName("ConversationSections");
    auto* column = sectionColumn(*conversationSections_, "ConversationSections", 16);
    if (!f.conversationSummary.empty() && f.showSummary && !askAI) {
        column->addWidget(buildSummarySection());
    }
    if (!askAI) {
        for (const auto& [name, items] : f.conversationPhases) {
            column->addWidget(buildPhaseSection(name, items));
        }
    }
    if (f.showAnalyticsSection && f.trackingStatistics) {
        column->addWidget(buildAnalyticsSection(*f.trackingStatistics));
    }
    // Added to the sections_ layout; the old widget leaves the layout when it is actually deleted.
    sections_->addWidget(conversationSections_);
    // Shown now, not a turn later as the layout would: the panel is fitted and drawn once.
    conversationSections_->setVisible(column->count() > 0);
}

void SmartPanelView::renderActions() {
    const SmartPanelFields& f = state_.fields();
    // The section is hidden whenever there are no actions, even while analysing; the placeholder
    // covers that case.
    actionsSection_->setVisible(!f.dynamicActions.empty());
    actionsAnalyzing_->setVisible(f.isAnalyzingConversation);
    std::vector<std::string> ids;
    for (const auto& action : f.dynamicActions) ids.push_back(action.id);
    // The same ids in the same order mean nothing needs rebuilding or rebinding.
    if (ids == shownActionIds_) return;
    shownActionIds_ = std::move(ids);

    Log::print("🎯 [UI RENDER] Rendering actions section with " +
               std::to_string(f.dynamicActions.size()) + " actions");
    Log::print("🎯 [UI RENDER] Actions to display:");
    texts::logActionLines(f.dynamicActions);
    std::vector<std::pair<std::string, std::string>> looks;
    for (const auto& action : f.dynamicActions) looks.emplace_back(action.icon, action.text);
    // New ids with the same icons and texts rebind the existing rows in place. Row i matches
    // action i because the rows were added in the actions' order.
    if (looks == shownActionLooks_) {
        for (size_t i = 0; i < f.dynamicActions.size(); ++i) {
            const ContextualAction& action = f.dynamicActions[i];
            static_cast<ActionRow*>(actionRows_->itemAt(static_cast<int>(i))->widget())
                ->setAction(action, [this, action] { handleActionTap(action); });
        }
        return;
    }
    shownActionLooks_ = std::move(looks);
    // takeAt(0) until it returns null empties the layout; each layout item is freed here and its
    // widget later.
    while (QLayoutItem* item = actionRows_->takeAt(0)) {
        // A row may be the one whose click is being handled.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    for (const auto& action : f.dynamicActions) {
        auto* row = new ActionRow(
            action, [this, action] { handleActionTap(action); }, actionsSection_);
        actionRows_->addWidget(row);
        // Shown explicitly, so the refit at the end of render already counts the new rows.
        row->show();
    }
}

void SmartPanelView::renderCurrentTip() {
    const auto tip = root_.viewModel().currentTip.get();
    aiResponse_->setVisible(tip.has_value());
    // Without a tip the section hides. A tip with the same id as the last one is not set again, so
    // its typing does not restart.
    if (!tip || tip->id == typedTipId_) return;
    typedTipId_ = tip->id;
    const bool error = tip->isError();
    // A new style sheet restyles, lays out and repaints the whole section: set only when a tip
    // of the other kind comes.
    if (shownTipIsError_ != error) {
        shownTipIsError_ = error;
        aiResponseMark_->setVisible(!error);
        aiResponseTitle_->setVisible(!error);
        errorMark_->setVisible(error);
        errorTitle_->setVisible(error);
        // An error gets a 0.15 red tint with a 10-pixel inset; a normal answer gets a transparent
        // tint and no inset.
        tint(aiResponse_, errorColor(), error ? 0.15 : 0, 8);
        const int inset = error ? 10 : 0;
        aiResponse_->layout()->setContentsMargins(inset, inset, inset, inset);
        aiResponse_->setProperty("showsError", error);
    }
    aiResponseTime_->setText(qs(Dates::localHourMinute(tip->timestamp)));
    // The typewriter starts on the new text, and its callback grows the panel as it types.
    aiResponseText_->setText(tip->text);
}

void SmartPanelView::handleActionTap(const ContextualAction& action) {
    const auto& root = root_.fields();
    Log::print("🎯 [BUTTON DEBUG] Action button clicked: " + action.text);
    Log::print(std::string("🎯 [BUTTON DEBUG] Current showActionResponse: ") +
               (root.showActionResponsePanel ? "true" : "false"));
    Log::print("🎯 [BUTTON DEBUG] Current selectedAction: " +
               (root.selectedActionForResponse ? root.selectedActionForResponse->text
                                               : std::string("nil")));
    // The root state decides what the tap does; any response panel it opens comes back through the
    // root's change subscription.
    root_.routeActionExecution(action);
}

void SmartPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Log::print("🧪 [SMART PANEL] SmartPersistentPanel.onAppear() called");
    // Runs at every showing, after Qt's own handling.
    state_.handlePanelAppear();
}

void SmartPanelView::render() {
    const SmartPanelFields& f = state_.fields();
    // Beside the action response panel the smart panel takes what the row leaves it.
    const bool besideResponse =
        root_.fields().showActionResponsePanel && root_.fields().selectedActionForResponse;
    // Beside the response panel, the width is the smaller of panelWidth and what dualPanelWidth
    // leaves after the response panel and the row spacing of 12. For example, with a dual width of
    // 900 and a 480-wide response panel, a 500-wide panel shrinks to 408.
    const double width = besideResponse
                             ? std::min(f.panelWidth, OverlayRootState::dualPanelWidth -
                                                          ActionResponsePanel::panelSize.width() -
                                                          OverlayRootView::rowSpacing)
                             : f.panelWidth;
    // The width and height are truncated to whole pixels.
    setFixedSize(static_cast<int>(width), static_cast<int>(f.panelHeight));
    mainColumn_->setVisible(!f.showTranscript);
    transcriptPage_->setVisible(f.showTranscript);

    const auto line = texts::headerStageLine(f.currentStage, f.stageConfidence);
    stageLine_->setVisible(line.has_value());
    // The stage line hides when headerStageLine returns nothing, and its old text is kept until
    // the next value.
    if (line) stageLine_->setText(qs(line->emoji + " " + line->name + " " + line->percent));
    summaryToggle_->setText(qs(texts::summaryToggleText(f.showSummary)));
    transcriptToggle_->setText(qs(texts::transcriptToggleText(f.showTranscript)));

    banner_->setVisible(f.showStageTransition);
    bannerText_->setText(qs(f.stageTransitionIndicator));

    topicIndicator_->setVisible(f.showingEnhancementIndicator);
    topicText_->setText("Analyzing topics...");

    // The indicator shows for either flag, and the texts below choose what it says: detecting
    // takes precedence over a current objection, and with neither both labels are empty.
    objectionIndicator_->setVisible(f.showingObjectionIndicator || f.currentObjection);
    // Each label is set once, to what it shows: a label cleared and set again to the same text
    // lays out and repaints the panel on every redraw.
    QString objectionText, objectionDetail;
    if (f.isDetectingObjections) {
        objectionText = "Detecting objections...";
    } else if (f.currentObjection) {
        objectionText =
            QString::fromUtf8("⚠ Objection detected: ") + qs(displayName(f.currentObjection->type));
        objectionDetail = qs("(" + texts::confidencePercent(f.currentObjection->confidence) + "%)");
    }
    objectionText_->setText(objectionText);
    objectionDetail_->setText(objectionDetail);

    personalizationIndicator_->setVisible(f.showPersonalizationIndicator ||
                                          f.isLoadingPersonalization);
    // Loading takes precedence: while it runs the text says it is learning, otherwise that it is
    // personalizing.
    personalizationText_->setText(f.isLoadingPersonalization ? "Learning your preferences..."
                                                             : "Personalizing coaching...");
    personalizationDetail_->setText(
        qs(texts::personalizationPercent(f.personalizationProgress).value_or("")));

    // Whether the stage card shows depends only on confidence and Ask AI mode; its texts are set
    // even while it is hidden.
    stageCard_->setVisible(texts::showsStageCard(f.stageConfidence, root_.fields().isAskAIMode));
    stageCardTitle_->setText(
        qs(stageIcon(f.currentStage) + " " + texts::stageCardTitle(f.currentStage)));
    stageCardPercent_->setText(qs(texts::confidencePercent(f.stageConfidence) + "%"));
    stageCardDescription_->setText(qs(stageDescription(f.currentStage)));

    memoryOfflineIndicator_->setVisible(f.memoryOffline);
    aiUnavailableIndicator_->setVisible(f.aiUnavailable);
    // The unavailable text is derived from the conversation summary on every render, whether or
    // not the indicator shows.
    aiUnavailableText_->setText(qs(texts::aiUnavailableText(f.conversationSummary)));

    renderCurrentTip();
    renderConversationSections();
    renderActions();

    // The placeholder shows only with no actions, an analysis running and Ask AI mode off.
    const bool analyzing =
        f.dynamicActions.empty() && f.isAnalyzingConversation && !root_.fields().isAskAIMode;
    // The log line is written only on the step from hidden to shown, not at every render.
    if (analyzing && analyzingPlaceholder_->isHidden()) {
        Log::print(
            "🧪 [UI DEBUG] Showing analyzingActionsSection because "
            "isAnalyzingConversation = true and isAskAIMode = false");
    }
    analyzingPlaceholder_->setVisible(analyzing);
    // The sections and rows just made are shown already: fitted now, and drawn once.
    refitScrollContent(*scroll_);
}

void SmartPanelView::renderSoon() {
    // The parts of the panel write one change after another as a cycle's results come in
    // (actions, summary, stage, objection, tip): drawn once they are all in, not at each.
    if (std::exchange(renderQueued_, true)) return;
    later_.nextTurn([this] {
        renderQueued_ = false;
        render();
    });
}

}  // namespace velko
