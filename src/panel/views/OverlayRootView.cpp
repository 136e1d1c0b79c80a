/*
 * Draws the one presentation that OverlayRootState chooses. render() reads state_.presentation()
 * and passes each render helper a flag saying whether its widget is the one to show. Most widgets
 * are made when their presentation arrives and dropped with deleteLater when it leaves. The
 * permission card is the exception: it is made once in the constructor when a permission
 * coordinator exists. The welcome card is also kept once made, and is only hidden. render runs at
 * construction, on every state change, on permission prompt changes and on resize, and place()
 * centres each widget across the top; the smart panel and the action response panel share row_ and
 * its horizontal layout.
 */
#include "panel/views/OverlayRootView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>

#include "overlay/OverlayNotifications.h"
#include "overlay/views/Fade.h"
#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/WelcomeView.h"
#include "panel/views/ActionResponsePanel.h"
#include "panel/views/ListeningOverlayView.h"
#include "panel/views/SmartPanelView.h"
#include "permissions/views/PermissionPromptCard.h"
#include "platform/Log.h"

namespace velko {

namespace {

using Presentation = OverlayRootState::Presentation;

// Only the width is fixed; renderTipCard takes the height from the card's size hint once its
// content is laid out.
constexpr int kTipCardWidth = 300;
constexpr QSize kQuestionPanelSize(720, 50);
constexpr QSize kWelcomeCardSize(480, 140);

// The tip card's badge: a glyph and its colour per kind of tip.
std::pair<const char*, QColor> badgeOf(TipModel::TipType type) {
    // The suggestion case breaks out to the fallback after the switch, so it shares the lightbulb
    // in glass blue with any value the switch does not name.
    switch (type) {
        case TipModel::TipType::warning: return {"⚠", QColor(255, 69, 58)};
        case TipModel::TipType::insight: return {"▮▮", QColor(191, 90, 242)};
        case TipModel::TipType::suggestion: break;
    }
    return {"💡", glass::blue()};
}

}  // namespace

// The subscriptions are held in members, so they end with the view. render() runs last, so
// whatever presentation the state starts in is drawn before the view is first shown.
OverlayRootView::OverlayRootView(Dependencies deps, QuestionPanelMaker makeQuestionPanel,
                                 QWidget* parent)
    : QWidget(parent), state_(std::move(deps)), makeQuestionPanel_(std::move(makeQuestionPanel)) {
    setObjectName("OverlayRoot");
    setAttribute(Qt::WA_TranslucentBackground);
    row_ = new QWidget(this);
    row_->setObjectName("SmartPanelRow");
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(rowSpacing);
    rowLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The row stays hidden until renderSmartPanel shows it for the smart panel presentation.
    row_->hide();

    // Escape closes the question panel: the overlay has the keyboard while the panel is open.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // In any other presentation Escape does nothing; the panel is removed through the
    // notification, and the state changes from there rather than here.
    QObject::connect(escape, &QShortcut::activated, this, [this] {
        if (state_.presentation() == Presentation::questionPanel) {
            state_.notifications().post(panel_notifications::hideSpotlightSearch);
        }
    });

    // Without a coordinator permissionCard_ stays null, so a permissionPrompt presentation draws
    // nothing, and render checks for null before each use.
    if (auto* permissions = state_.permissions()) {
        permissionCard_ = new PermissionPromptCard(*permissions, this);
        permissionCard_->hide();
        // A generic lambda, so the one redraw serves both publishers whatever their value types.
        auto redraw = [this](const auto&) { render(); };
        promptChanges_.push_back(permissions->isShowingPermissionPrompt().subscribe(redraw));
        promptChanges_.push_back(permissions->currentPermissionTypeForPrompt().subscribe(redraw));
    }
    // Every state change redraws everything, so each render helper compares against what already
    // exists instead of rebuilding.
    stateChanged_ = state_.changed().subscribe([this](auto) { render(); });
    render();
}

OverlayRootView::~OverlayRootView() {
    // The smart panels, also those waiting to be deleted, end their subscriptions before the
    // state they point into.
    delete row_;
}

bool OverlayRootView::isSmartPanelShown() const {
    return smartPanel_ && smartPanel_->isVisible();
}

void OverlayRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    state_.appear();
}

void OverlayRootView::resizeEvent(QResizeEvent*) {
    render();
}

// place() bounds the size to the overlay and centres it horizontally. For example, the 720x50
// question panel in a 1000-wide overlay lands at x = (1000 - 720) / 2 = 140; in a 600-wide overlay
// it shrinks to 600x50 at x = 0.
void OverlayRootView::place(QWidget* widget, QSize size) const {
    // Centred across the overlay, at its top: the window is sized for what it shows.
    const QSize bounded = size.boundedTo(this->size());
    widget->setGeometry(QRect(QPoint((width() - bounded.width()) / 2, 0), bounded));
}

void OverlayRootView::render() {
    const Presentation shown = state_.presentation();
    if (permissionCard_) permissionCard_->setVisible(shown == Presentation::permissionPrompt);
    // isVisible is also false while the overlay itself is hidden, so placing is skipped then; the
    // resize or the next state change places the card again.
    if (permissionCard_ && permissionCard_->isVisible()) {
        place(permissionCard_, permissionCard_->sizeHint());
    }
    // At most one of these flags is true, since they all compare the same presentation value.
    renderQuestionPanel(shown == Presentation::questionPanel);
    renderListeningCard(shown == Presentation::listeningOverlay);
    renderSmartPanel(shown == Presentation::smartPanel);
    renderTipCard(shown == Presentation::tipCard);
    // The welcome card is made at the first welcome presentation and reused afterwards; its
    // dismiss button goes through the same state call as the tip card's close button.
    if (shown == Presentation::welcomeCard && !welcomeCard_) {
        welcomeCard_ = new WelcomeView([this] { state_.dismissTipCard(); }, this);
    }
    if (welcomeCard_) {
        welcomeCard_->setVisible(shown == Presentation::welcomeCard);
        place(welcomeCard_, kWelcomeCardSize);
    }
}

void OverlayRootView::renderQuestionPanel(bool shown) {
    // Leaving the presentation drops the panel, so the next opening makes a new one, with the
    // Smart mode the state holds then.
    if (!shown) {
        // Each opening starts afresh; the question asked goes on in the pipeline.
        if (questionPanel_) questionPanel_->deleteLater();
        questionPanel_ = nullptr;
        return;
    }
    if (!questionPanel_) {
        questionPanel_ = makeQuestionPanel_
                             ? makeQuestionPanel_(state_.fields().spotlightSmartMode, this)
                             : new GlassCard(16, glass::blue(), this);
        questionPanel_->setObjectName("QuestionPanel");
        // A fresh panel clears the flag, so its own fade-out can run once.
        questionPanelFadingOut_ = false;
        glass::fadeIn(*questionPanel_, questionPanelFadeIn, QEasingCurve::OutQuad);
    }
    place(questionPanel_, kQuestionPanelSize);
    questionPanel_->show();
    // The flag keeps later renders from restarting the fade while the state still reports the
    // question panel at zero opacity.
    if (state_.fields().spotlightOpacity == 0 && !questionPanelFadingOut_) {
        // Hidden: it fades out while the state waits to remove it.
        questionPanelFadingOut_ = true;
        glass::fadeOut(*questionPanel_, questionPanelFadeOut, QEasingCurve::InQuad);
    }
}

void OverlayRootView::renderListeningCard(bool shown) {
    if (shown && !listeningCard_) {
        // The card is placed only once, at creation, with its fixed size; later resizes do not
        // move it.
        listeningCard_ = new ListeningOverlayView(state_.listeningOverlay(), this);
        listeningCard_->setObjectName("ListeningOverlay");
        place(listeningCard_, ListeningOverlayView::cardSize);
        listeningCard_->show();
    } else if (!shown && listeningCard_) {
        // Its counting and listening end as it goes; a confirmed question's answer still comes.
        listeningCard_->hide();
        listeningCard_->deleteLater();
        listeningCard_ = nullptr;
    }
}

void OverlayRootView::renderSmartPanel(bool shown) {
    if (shown && !smartPanel_) {
        // Inserted at index 0, so it stays left of the response panel, which renderActionResponse
        // appends at the end.
        smartPanel_ = new SmartPanelView(state_, row_);
        rowLayout_->insertWidget(0, smartPanel_);
    } else if (!shown && smartPanel_) {
        // Dropped after the event at hand: the hide may come from inside one of its own handlers.
        smartPanel_->hide();
        smartPanel_->deleteLater();
        smartPanel_ = nullptr;
    }
    // The response panel is settled before the row's geometry and visibility, so both panels are
    // in the layout when the row is shown.
    renderActionResponse(shown);
    // The row covers the whole overlay; the layout's left and top alignment packs the panels into
    // the corner.
    row_->setGeometry(rect());
    row_->setVisible(shown);
}

void OverlayRootView::renderActionResponse(bool rowShown) {
    const auto& f = state_.fields();
    // The response panel needs the row shown, the flag set and an action selected; missing any one
    // of them counts as hidden.
    const bool shown = rowShown && f.showActionResponsePanel && f.selectedActionForResponse;
    if (shown && !responsePanel_) {
        responsePanel_ = new ActionResponsePanel(
            *f.selectedActionForResponse, state_.notifications(), state_.loop(),
            [this] { state_.setShowActionResponse(false); }, row_);
        rowLayout_->addWidget(responsePanel_);
        Log::print("🎯 [ACTION PANEL] ActionResponsePanel appeared for: " +
                   f.selectedActionForResponse->text);
    } else if (shown && responsePanel_->action().id != f.selectedActionForResponse->id) {
        responsePanel_->setAction(*f.selectedActionForResponse);
    } else if (!shown && responsePanel_ && !state_.coversActionResponse()) {
        // Its own close button may be what is being handled. Only covered by the question
        // panel, it stays, hidden with the row, and keeps following its answer on the bus.
        responsePanel_->hide();
        responsePanel_->deleteLater();
        responsePanel_ = nullptr;
    }
}

void OverlayRootView::renderTipCard(bool shown) {
    // The tip card is rebuilt on every render, so a new tip text or scale always shows; the old
    // card is removed first, even when the new one is identical.
    if (tipCard_) {
        // Its close button may be what is being handled.
        tipCard_->hide();
        tipCard_->deleteLater();
        tipCard_ = nullptr;
    }
    const auto& tip = state_.fields().currentTip;
    if (!shown || !tip) return;
    // tipScale multiplies the badge, fonts, radius and margins, but not the 300 width. At s = 1.5
    // the margins become 18 and 15, the badge becomes 36x36, and scaled() truncates fractions.
    const double s = state_.tipScale();
    const auto scaled = [s](double value) { return static_cast<int>(value * s); };
    tipCard_ = new GlassCard(12 * s, glass::blue(), this);
    tipCard_->setObjectName("TipCard");
    auto* row = new QHBoxLayout(tipCard_);
    row->setContentsMargins(scaled(12), scaled(10), scaled(12), scaled(10));
    row->setSpacing(scaled(12));
    row->setAlignment(Qt::AlignTop);
    const auto [glyph, color] = badgeOf(tip->type);
    auto* badge = glassLabel(QString::fromUtf8(glyph), 12 * s, QFont::Medium, color, tipCard_);
    badge->setFixedSize(scaled(24), scaled(24));
    badge->setAlignment(Qt::AlignCenter);
    row->addWidget(badge);
    auto* text =
        glassLabel(QString::fromStdString(tip->displayText()), 13 * s, QFont::Normal, 1, tipCard_);
    text->setWordWrap(true);
    // The tip text is capped at three lines of the label's font.
    text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3);
    row->addWidget(text, 1);
    row->addSpacing(4);
    row->addWidget(makeCloseButton(tipCard_, [this] { state_.dismissTipCard(); }));
    tipCard_->setFixedWidth(kTipCardWidth);
    // The height is read after the width is fixed, so the word-wrapped text's hint matches the
    // final width.
    place(tipCard_, QSize(kTipCardWidth, tipCard_->sizeHint().height()));
    tipCard_->show();
}

}  // namespace velko
