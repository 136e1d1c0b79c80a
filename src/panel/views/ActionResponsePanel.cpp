/*
 * Builds the action response side panel as a glass card with a header, a scrolling content area
 * and a footer. Its three states are derived from two fields: isGeneratingResponse_ and whether
 * actionResponse_ is empty. Two bus observers drive it. The start of an action whose text matches
 * the panel's action switches it to generating and clears the old answer, and any generated
 * response becomes the answer and the footer's source. After each change, refresh shows exactly
 * one of the generating, answer and waiting blocks and rewrites the answer and footer labels.
 */
#include "panel/views/ActionResponsePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "overlay/OverlayNotifications.h"
#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/PanelText.h"
#include "panel/ActionExecutionController.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// The footer's strip: a faint fill with a fine line along its top.
class FooterStrip final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), glass::white(0.02));
        // The whole strip gets a 2% white fill, then a one-pixel row at 5% white across its top
        // draws the line.
        painter.fillRect(QRect(0, 0, width(), 1), glass::white(0.05));
    }
};

QString actionLineOf(const ContextualAction& action) {
    return QString::fromStdString(action.icon + " " + action.text);
}

}  // namespace

ActionResponsePanel::ActionResponsePanel(ContextualAction action, NotificationCenter& notifications,
                                         MainLoop& loop, std::function<void()> close,
                                         QWidget* parent)
    : QWidget(parent), action_(std::move(action)), closePanel_(std::move(close)) {
    setObjectName("ActionResponsePanel");
    // Only the content part gets stretch factor 1, so it takes whatever height the header and
    // footer leave.
    auto* column = glassCardColumn(*this, panelSize, {}, 0);
    column->addWidget(makeHeader());
    column->addWidget(makeContent(), 1);
    column->addWidget(makeFooter());
    startedObserver_ = notifications.observe<ContextualAction>(
        overlay_notifications::actionExecutionStarted, loop,
        [this](const ContextualAction& started) { handleExecutionStarted(started); });
    responseObserver_ = notifications.observe<TipModel>(
        overlay_notifications::actionResponseGenerated, loop,
        [this](const TipModel& tip) { handleResponseGenerated(tip); });
    // Runs once after building, so the initial waiting state is shown before any notification
    // arrives.
    refresh();
}

QWidget* ActionResponsePanel::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 20, 8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(panelLabel("AI Response", 18, QFont::DemiBold, Qt::white, header, false));
    actionLine_ =
        panelLabel(actionLineOf(action_), 10, QFont::Medium, glass::white(0.7), header, false);
    titles->addWidget(actionLine_);
    row->addLayout(titles, 1);
    // closePanel_ is checked on every click, so an empty callback makes the button do nothing.
    close_ = makeCloseButton(header, [this] {
        if (closePanel_) closePanel_();
    });
    row->addWidget(close_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* ActionResponsePanel::makeContent() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 16, 20, 16);
    stack->setSpacing(16);

    generating_ = new QWidget(content);
    auto* generatingColumn = new QVBoxLayout(generating_);
    generatingColumn->setContentsMargins(0, 20, 0, 20);
    generatingColumn->setSpacing(12);
    auto* busy = new QHBoxLayout;
    busy->setSpacing(8);
    busy->addStretch();
    busy->addWidget(progressRing(14, glass::blue(), generating_));
    busy->addWidget(panelLabel("Analyzing conversation context...", 12, QFont::Medium,
                               glass::white(0.8), generating_, false));
    busy->addStretch();
    generatingColumn->addLayout(busy);
    auto* patience = panelLabel("This may take a few seconds", 11, QFont::Normal, glass::white(0.6),
                                generating_, false);
    patience->setAlignment(Qt::AlignCenter);
    generatingColumn->addWidget(patience);

    // The answer label can be selected with the mouse but not edited; its text is set only by
    // refresh.
    answer_ = panelLabel({}, 13, QFont::Normal, glass::white(0.9), content);
    answer_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    answer_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    waiting_ = panelLabel("Generating contextual response...", 13, QFont::Medium, glass::white(0.6),
                          content);
    waiting_->setAlignment(Qt::AlignCenter);
    waiting_->setContentsMargins(0, 20, 0, 20);

    stack->addWidget(generating_);
    stack->addWidget(answer_);
    stack->addWidget(waiting_);
    stack->addStretch();
    auto* scroll = glassScrollArea(content, this);
    // Only the bar is hidden: the area can still scroll a long answer with the wheel.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QWidget* ActionResponsePanel::makeFooter() {
    auto* strip = new FooterStrip(this);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 12, 0, 12);
    footer_ = panelLabel({}, 11, QFont::Medium, glass::white(0.6), strip, false);
    footer_->setAlignment(Qt::AlignCenter);
    row->addWidget(footer_);
    return strip;
}

void ActionResponsePanel::setAction(ContextualAction action) {
    action_ = std::move(action);
    // Only the header line follows the new action. The answer and the state stay, and later
    // started notifications are matched against this action's text.
    actionLine_->setText(actionLineOf(action_));
}

ActionResponsePanel::State ActionResponsePanel::state() const {
    // Generating wins over any text. Otherwise an empty response means waiting, so an empty answer
    // that arrives shows the waiting line rather than a blank answer.
    if (isGeneratingResponse_) return State::generating;
    return actionResponse_.empty() ? State::waiting : State::answered;
}

QString ActionResponsePanel::headerLine() const {
    return actionLine_->text();
}

QString ActionResponsePanel::footerText() const {
    return footer_->text();
}

void ActionResponsePanel::handleExecutionStarted(const ContextualAction& started) {
    // Actions are matched by text alone, so an action with the same text as this one also puts the
    // panel into generating.
    if (started.text != action_.text) return;
    Log::line("📱", "ACTION PANEL", "Received ActionExecutionStarted notification");
    isGeneratingResponse_ = true;
    actionResponse_.clear();
    refresh();
}

void ActionResponsePanel::handleResponseGenerated(const TipModel& tip) {
    // Any answer is shown, also one of an earlier action: the last one to arrive wins.
    Log::line("📱", "ACTION PANEL", "Received ActionResponseGenerated notification");
    // The whole tip is kept because the footer text is derived from it by actionResponseFooter.
    actionTip_ = tip;
    actionResponse_ = tip.text;
    isGeneratingResponse_ = false;
    Log::line("📱", "ACTION PANEL",
              "Response text length: " + std::to_string(Text::characterCount(tip.text)) + " chars");
    refresh();
}

void ActionResponsePanel::refresh() {
    const State shown = state();
    generating_->setVisible(shown == State::generating);
    answer_->setVisible(shown == State::answered);
    waiting_->setVisible(shown == State::waiting);
    // The answer label is rewritten even while it is hidden, so it always matches actionResponse_.
    answer_->setText(QString::fromStdString(actionResponse_));
    footer_->setText(QString::fromStdString(actionResponseFooter(actionTip_)));
}

}  // namespace velko
