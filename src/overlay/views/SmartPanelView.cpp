/*
 * Builds the smart panel's card once and then keeps it in step with two sources through render.
 * The card holds, top to bottom, a header with the stage line and two toggles, a transition
 * banner, three tinted indicators, a stage card, the current tip and an empty sections layout. The
 * constructor keeps a pointer to each label and strip it creates. render rewrites their texts,
 * visibility and the panel's fixed size from the panel state's fields and the root view model's
 * current tip. It runs once at construction and again whenever either subscription fires. The
 * toggle buttons only call the panel state; showing the panel tells the state that it appeared.
 */
#include "overlay/views/SmartPanelView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "overlay/SmartPanelTexts.h"
#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "platform/Log.h"

namespace velko {

namespace texts = smart_panel_texts;

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Formats a colour for a Qt style sheet with the alpha as a 0–255 integer: QColor(10, 132, 255,
// 51) gives "rgba(10, 132, 255, 51)".
QString rgba(const QColor& color) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Gives the summary and transcript toggles their shared look; their text stays empty until render
// sets it.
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
    // A plain QWidget paints no style-sheet background without this attribute.
    widget->setAttribute(Qt::WA_StyledBackground);
    QColor background = color;
    // `fill` replaces the colour's own alpha, so 0.15 gives an alpha of about 38 in the rgba
    // string. The selector uses the object name, so the caller must set that name first, and the
    // rule then reaches only this widget and not its child labels.
    background.setAlphaF(static_cast<float>(fill));
    widget->setStyleSheet(QString("#%1 { background: %2; border-radius: %3px; }")
                              .arg(widget->objectName(), rgba(background))
                              .arg(radius));
}

}  // namespace

// The outer widget is translucent and has no margins, so only the glass card is drawn.
SmartPanelView::SmartPanelView(OverlayRootState& root, QWidget* parent)
    : QWidget(parent), root_(root), state_(root.smartPanel()) {
    setObjectName("SmartPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    card_ = new GlassCard(16, glass::blue(), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(buildBanner());
    // Each indicator's object name is the selector its tint uses. The text and detail members are
    // filled in through the reference parameters, so they must not be read before these calls.
    topicIndicator_ = buildIndicator("TopicIndicator", topicText_, topicDetail_, glass::blue());
    objectionIndicator_ = buildIndicator("ObjectionIndicator", objectionText_, objectionDetail_,
                                         QColor(255, 159, 10));
    personalizationIndicator_ = buildIndicator("PersonalizationIndicator", personalizationText_,
                                               personalizationDetail_, QColor(191, 90, 242));
    for (QWidget* indicator : {topicIndicator_, objectionIndicator_, personalizationIndicator_}) {
        column->addWidget(indicator);
    }

    // The trailing stretch keeps the stage card, tip and sections at the top. Stretch factor 1 on
    // this layout gives it all the height the header, banner and indicators leave.
    auto* content = new QVBoxLayout;
    content->setContentsMargins(20, 8, 20, 8);
    content->setSpacing(8);
    content->addWidget(buildStageCard());
    currentTip_ = glassLabel({}, 13, QFont::Normal, 0.9, card_);
    currentTip_->setObjectName("CurrentTip");
    currentTip_->setWordWrap(true);
    content->addWidget(currentTip_);
    sections_ = new QVBoxLayout;
    sections_->setSpacing(8);
    content->addLayout(sections_);
    content->addStretch();
    column->addLayout(content, 1);

    // render reads both the panel state and the view model's tip, so a change to either one
    // redraws the whole panel.
    stateChanged_ = state_.changed().subscribe([this](auto) { render(); });
    tipChanged_ = root_.viewModel().currentTip.subscribe([this](const auto&) { render(); });
    // The first render fills every label and sets the size before any change notice arrives.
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
    // The click only asks the state to flip the summary; the button's text changes only when
    // render runs.
    QObject::connect(summaryToggle_, &QPushButton::clicked, [this] { state_.toggleSummary(); });
    row->addWidget(summaryToggle_);
    row->addSpacing(8);
    transcriptToggle_ = toggleButton(header);
    transcriptToggle_->setObjectName("TranscriptToggle");
    QObject::connect(transcriptToggle_, &QPushButton::clicked,
                     [this] { state_.toggleTranscript(); });
    row->addWidget(transcriptToggle_);
    return header;
}

QWidget* SmartPanelView::buildBanner() {
    banner_ = new QWidget(card_);
    banner_->setObjectName("StageTransitionBanner");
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

// The detail label takes the indicator's own colour, while the text label uses white at 0.7.
QWidget* SmartPanelView::buildIndicator(const char* name, QLabel*& text, QLabel*& detail,
                                        const QColor& color) {
    auto* indicator = new QWidget(card_);
    indicator->setObjectName(name);
    tint(indicator, color, 0.15, 8);
    auto* row = new QHBoxLayout(indicator);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    text = glassLabel({}, 10, QFont::Medium, 0.7, indicator);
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

// The base class runs first, then the state is told. This happens on every show, not only the
// first.
void SmartPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Log::print("🧪 [SMART PANEL] SmartPersistentPanel.onAppear() called");
    state_.handlePanelAppear();
}

void SmartPanelView::render() {
    const SmartPanelFields& f = state_.fields();
    // The panel state decides the size, and the casts drop the fraction: a width of 320.7 becomes
    // 320.
    setFixedSize(static_cast<int>(f.panelWidth), static_cast<int>(f.panelHeight));

    const auto line = texts::headerStageLine(f.currentStage, f.stageConfidence);
    // The header line is hidden whenever headerStageLine returns no value, and its old text is
    // then left untouched.
    stageLine_->setVisible(line.has_value());
    if (line) stageLine_->setText(qs(line->emoji + " " + line->name + " " + line->percent));
    summaryToggle_->setText(qs(texts::summaryToggleText(f.showSummary)));
    transcriptToggle_->setText(qs(texts::transcriptToggleText(f.showTranscript)));

    banner_->setVisible(f.showStageTransition);
    // The banner text is written even while the banner is hidden, so it is current when the banner
    // appears.
    bannerText_->setText(qs(f.stageTransitionIndicator));

    topicIndicator_->setVisible(f.showingEnhancementIndicator);
    topicText_->setText("Analyzing topics...");

    objectionIndicator_->setVisible(f.showingObjectionIndicator || f.currentObjection);
    // Both labels are cleared first so that no text from an earlier objection lingers. Detection
    // takes precedence over a current objection, and while detecting the detail stays empty. With
    // only the indicator flag set, the strip shows with both labels blank.
    objectionText_->clear();
    objectionDetail_->clear();
    if (f.isDetectingObjections) {
        objectionText_->setText("Detecting objections...");
    } else if (f.currentObjection) {
        objectionText_->setText(QString::fromUtf8("⚠ Objection detected: ") +
                                qs(displayName(f.currentObjection->type)));
        objectionDetail_->setText(
            qs("(" + texts::confidencePercent(f.currentObjection->confidence) + "%)"));
    }

    personalizationIndicator_->setVisible(f.showPersonalizationIndicator ||
                                          f.isLoadingPersonalization);
    // While loading, the text is the loading wording. The percent comes out empty when
    // personalizationPercent returns no value.
    personalizationText_->setText(f.isLoadingPersonalization ? "Learning your preferences..."
                                                             : "Personalizing coaching...");
    personalizationDetail_->setText(
        qs(texts::personalizationPercent(f.personalizationProgress).value_or("")));

    // showsStageCard decides from the confidence and the root's Ask AI mode. The title, percent
    // and description are updated even while the card is hidden.
    stageCard_->setVisible(texts::showsStageCard(f.stageConfidence, root_.fields().isAskAIMode));
    stageCardTitle_->setText(
        qs(stageIcon(f.currentStage) + " " + texts::stageCardTitle(f.currentStage)));
    stageCardPercent_->setText(qs(texts::confidencePercent(f.stageConfidence) + "%"));
    stageCardDescription_->setText(qs(stageDescription(f.currentStage)));

    const auto tip = root_.viewModel().currentTip.get();
    currentTip_->setVisible(tip.has_value());
    // The tip label is emptied when there is no tip, so a hidden label keeps no stale text.
    currentTip_->setText(tip ? qs(tip->text) : QString());
}

}  // namespace velko
