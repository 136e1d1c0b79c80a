/*
 * Builds the voice-question card and mirrors a ListeningOverlay into it. The duration label
 * follows listeningDuration, and changes to detectedText or isAwaitingConfirmation both call
 * refresh, which chooses between the question and the processing line and sets the hint. Showing
 * the widget starts the overlay's listening timer and hiding it stops the timer. The subscriptions
 * are kept in subscriptions_ for the view's lifetime, and the three text getters read back what
 * the labels show.
 */
#include "panel/views/ListeningOverlayView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/PanelText.h"
#include "platform/text/KeyNames.h"

namespace velko {
namespace {

// The blue pill behind the question or the processing line.
class BluePill final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The whole rect is filled as a rounded path with radius 15 in 80% blue; antialiasing
        // keeps the curved edges smooth.
        painter.fillPath(glass::roundedRect(QRectF(rect()), 15), glass::blue(0.8));
    }
};

}  // namespace

ListeningOverlayView::ListeningOverlayView(ListeningOverlay& overlay, QWidget* parent)
    : QWidget(parent), overlay_(overlay) {
    auto* column = glassCardColumn(*this, cardSize, {16, 12, 16, 12}, 10);
    // The labels below are parented to the card that glassCardColumn created, not directly to this
    // view.
    QWidget* card = column->parentWidget();

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 2);
    header->addWidget(
        panelLabel("Velko is listening...", 14, QFont::DemiBold, Qt::white, card, false));
    header->addStretch();
    duration_ = panelLabel({}, 13, QFont::Medium, Qt::white, card, false);
    // The system fixed-width font keeps every digit the same width, so the header does not shift
    // as the count changes.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    mono.setWeight(QFont::Medium);
    duration_->setFont(mono);
    header->addWidget(duration_);
    column->addLayout(header);

    auto* pill = new BluePill(card);
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(12, 6, 12, 6);
    // The processing line and the question share one pill, and refresh makes exactly one of them
    // visible.
    processing_ = new QWidget(pill);
    auto* processingRow = new QHBoxLayout(processing_);
    processingRow->setContentsMargins(0, 0, 0, 0);
    processingRow->addWidget(progressRing(12, Qt::white, processing_));
    processingRow->addWidget(
        panelLabel("Processing input", 12, QFont::Medium, Qt::white, processing_, false));
    question_ = panelLabel({}, 12, QFont::Medium, Qt::white, pill);
    pillRow->addWidget(processing_);
    pillRow->addWidget(question_, 1);
    column->addWidget(pill, 0, Qt::AlignHCenter);

    hint_ = panelLabel({}, 10, QFont::Medium, glass::blue(), card, false);
    hint_->setAlignment(Qt::AlignCenter);
    column->addWidget(hint_);

    // The duration label is set only here, from formatDuration of the published seconds.
    subscriptions_.push_back(overlay_.listeningDuration().subscribe([this](double seconds) {
        duration_->setText(QString::fromStdString(ListeningOverlay::formatDuration(seconds)));
    }));
    subscriptions_.push_back(overlay_.detectedText().subscribe([this](auto&) { refresh(); }));
    subscriptions_.push_back(
        overlay_.isAwaitingConfirmation().subscribe([this](bool) { refresh(); }));
}

void ListeningOverlayView::showEvent(QShowEvent*) {
    // Each show calls startListeningTimer and each hide calls stopListeningTimer, so the count
    // runs only while the card is shown.
    overlay_.startListeningTimer();
}

void ListeningOverlayView::hideEvent(QHideEvent*) {
    overlay_.stopListeningTimer();
}

void ListeningOverlayView::refresh() {
    const bool awaiting = overlay_.isAwaitingConfirmation().get();
    const std::string text = overlay_.detectedText().get();
    // The question shows only when confirmation is awaited and some text was detected. Awaiting
    // with empty text still shows the processing line.
    const bool showsQuestion = awaiting && !text.empty();
    question_->setText(QString::fromStdString(text));
    question_->setVisible(showsQuestion);
    processing_->setVisible(!showsQuestion);
    // The hint's text, colour and weight all switch together on awaiting: blue and medium when a
    // question can be sent, 70% white and normal otherwise.
    hint_->setText(awaiting ? QString::fromStdString(KeyNames::inText("Press ⌘↩ to send to AI"))
                            : "Speak clearly into your microphone");
    QPalette palette = hint_->palette();
    palette.setColor(QPalette::WindowText, awaiting ? glass::blue() : glass::white(0.7));
    hint_->setPalette(palette);
    hint_->setFont(glass::font(10, awaiting ? QFont::Medium : QFont::Normal));
}

QString ListeningOverlayView::durationText() const {
    return duration_->text();
}

QString ListeningOverlayView::bodyText() const {
    // isVisibleTo(this) checks the label's own visibility relative to this view, so the answer
    // holds even while the view is hidden. Otherwise the fixed processing text is returned,
    // because that line is the one shown.
    return question_->isVisibleTo(this) ? question_->text() : "Processing input";
}

QString ListeningOverlayView::hintText() const {
    return hint_->text();
}

}  // namespace velko
