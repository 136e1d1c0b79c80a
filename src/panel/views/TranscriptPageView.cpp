/*
 * Builds the smart panel's transcript page: a header with Back, the title and a count badge, a
 * divider, then a stacked area that switches between a loading view, an empty view and a scrolling
 * list of rows. `refresh` is the one path from the page model to the screen. Each of the three
 * subscriptions calls it, and it picks the stacked view, rebuilds every row from the model's
 * segments and records them in `shownRows_` for the test accessors. `NewestInSight` sits on the
 * list's vertical scroll bar and keeps the newest row in view while the user stays at the bottom.
 * The constructor builds `count_` and the stack before subscribing, since `refresh` reads both.
 */
#include "panel/views/TranscriptPageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>

#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/PanelText.h"

namespace velko {
namespace {

// Maps the model's badge colour to a paint colour. The trailing return covers a value outside the
// named cases and falls back to the same gray.
QColor badgeColor(TranscriptPage::BadgeColor color) {
    switch (color) {
        case TranscriptPage::BadgeColor::blue: return glass::blue();
        case TranscriptPage::BadgeColor::green: return QColor(48, 209, 88);
        case TranscriptPage::BadgeColor::orange: return QColor(255, 159, 10);
        case TranscriptPage::BadgeColor::gray: return QColor(142, 142, 147);
    }
    return QColor(142, 142, 147);
}

// A filled rounded rectangle behind its children.
class RoundedFill final : public QWidget {
public:
    RoundedFill(double radius, QColor fill, QWidget* parent)
        : QWidget(parent), radius_(radius), fill_(fill) {}

protected:
    // Fills the whole widget as an antialiased rounded path. There is no outline, and children
    // draw on top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(glass::roundedRect(QRectF(rect()), radius_), fill_);
    }

private:
    double radius_;
    QColor fill_;
};

// An 8 by 8 circle in the speaker's badge colour, drawn without an outline.
class Dot final : public QWidget {
public:
    Dot(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_;
};

}  // namespace

// Keeps the newest row in sight while the user has not scrolled up from it: rows said since come
// into view, and a user who scrolled up to read stays where they are. A child of the bar, it
// hears the bar only while the bar is one.
class TranscriptPageView::NewestInSight final : public QObject {
public:
    // Parented to the bar, so it is deleted with it. `valueChanged` keeps following only while the
    // value equals the maximum, so any scroll away from the bottom stops it. `rangeChanged`, which
    // fires when rows grow the content, jumps to the new maximum only while following.
    explicit NewestInSight(QScrollBar& bar) : QObject(&bar), bar_(bar) {
        connect(&bar, &QScrollBar::valueChanged, this,
                [this](int value) { following_ = value == bar_.maximum(); });
        connect(&bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
            if (following_) bar_.setValue(maximum);
        });
    }

    // Turns following back on and jumps to the bottom even if the user had scrolled up earlier.
    void scrollToNewest() {
        following_ = true;
        bar_.setValue(bar_.maximum());
    }

private:
    QScrollBar& bar_;
    // Starts true, so the first range change lands on the newest row.
    bool following_ = true;
};

TranscriptPageView::TranscriptPageView(TranscriptPage& page, QWidget* parent)
    : QWidget(parent), page_(page) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, glass::white(0.2));
    divider->setPalette(palette);
    column->addWidget(divider);

    // Stack order is loading, empty, list; `refresh` selects by widget, not by index.
    content_ = new QStackedLayout;
    loading_ = makeLoadingView();
    empty_ = makeEmptyView();
    auto* rows = new QWidget;
    rows_ = new QVBoxLayout(rows);
    rows_->setContentsMargins(16, 12, 16, 12);
    rows_->setSpacing(8);
    list_ = glassScrollArea(rows, this);
    fitScrollContent(*list_);
    newest_ = new NewestInSight(*list_->verticalScrollBar());
    content_->addWidget(loading_);
    content_->addWidget(empty_);
    content_->addWidget(list_);
    column->addLayout(content_, 1);

    loadingSubscription_ = page_.isLoadingTranscript().subscribe([this](bool) { refresh(); });
    shownSubscription_ = page_.showTranscript().subscribe([this](bool) { refresh(); });
    followSubscription_ = page_.segmentsChanged().subscribe([this](auto) { refresh(); });
}

QWidget* TranscriptPageView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    const QString backText = "‹  Back";
    const QFont backFont = glass::font(12, QFont::Medium);
    // The width is the label's pixel advance plus 20, the height a fixed 26; a label 50 pixels
    // wide gives a 70 by 26 button. The text and font are captured by value, so the paint lambda
    // still has them after `makeHeader` returns.
    const QSize backSize(QFontMetrics(backFont).horizontalAdvance(backText) + 20, 26);
    back_ = new PaintedButton(
        backSize,
        [backText, backFont](QPainter& painter, const QRectF& r, const PaintedButton&) {
            painter.fillPath(glass::roundedRect(r, 8), glass::white(0.1));
            painter.setFont(backFont);
            painter.setPen(glass::white(0.9));
            painter.drawText(r, Qt::AlignCenter, backText);
        },
        false, header);
    back_->setAccessibleName("Back");
    // Back only toggles the page model; this view does not hide itself, the panel switches away
    // when the model changes.
    QObject::connect(back_, &QAbstractButton::clicked, [this] { page_.toggle(); });
    row->addWidget(back_);
    row->addStretch();
    row->addWidget(
        panelLabel("Conversation Transcript", 16, QFont::Bold, Qt::white, header, false));
    row->addStretch();
    auto* badge = new RoundedFill(6, glass::white(0.1), header);
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(8, 4, 8, 4);
    // Starts empty; `refresh` sets it from `countBadge` on every change.
    count_ = panelLabel({}, 11, QFont::Medium, glass::white(0.6), badge, false);
    badgeRow->addWidget(count_);
    row->addWidget(badge);
    return header;
}

QWidget* TranscriptPageView::makeLoadingView() {
    auto* view = new QWidget(this);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(12);
    column->addStretch();
    column->addWidget(progressRing(16, Qt::white, view), 0, Qt::AlignHCenter);
    column->addWidget(
        panelLabel("Loading transcript...", 14, QFont::Medium, glass::white(0.7), view, false), 0,
        Qt::AlignHCenter);
    column->addStretch();
    return view;
}

QWidget* TranscriptPageView::makeEmptyView() {
    auto* view = new QWidget(this);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(12);
    column->addStretch();
    column->addWidget(
        panelLabel("No transcript available", 16, QFont::DemiBold, glass::white(0.8), view, false),
        0, Qt::AlignHCenter);
    auto* hint = panelLabel("Start a conversation to see the transcript here", 12, QFont::Normal,
                            glass::white(0.6), view);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addStretch();
    return view;
}

// Builds one row: a dot and speaker name from `speakerBadge`, the time pushed right, then the
// text. The row is created without a parent and is adopted when added to `rows_`. It also appends
// the same three strings to `shownRows_`, so it belongs only in the rebuild loop, after
// `shownRows_` is cleared.
QWidget* TranscriptPageView::makeRow(const SpeakerTranscriptSegment& segment) {
    const auto badge = TranscriptPage::speakerBadge(segment.speaker);
    auto* row = new RoundedFill(8, glass::white(0.08), nullptr);
    row->setObjectName("TranscriptRow");
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(new Dot(badgeColor(badge.color), row));
    top->addWidget(panelLabel(QString::fromStdString(badge.label), 12, QFont::DemiBold,
                              glass::white(0.9), row, false));
    top->addStretch();
    top->addWidget(panelLabel(QString::fromStdString(TranscriptPage::rowTime(segment)), 10,
                              QFont::Medium, glass::white(0.5), row, false));
    column->addLayout(top);
    auto* text = panelLabel(QString::fromStdString(segment.text), 13, QFont::Normal,
                            glass::white(0.85), row);
    text->setObjectName("TranscriptText");
    column->addWidget(text);
    shownRows_.push_back({QString::fromStdString(badge.label),
                          QString::fromStdString(TranscriptPage::rowTime(segment)),
                          QString::fromStdString(segment.text)});
    return row;
}

void TranscriptPageView::refresh() {
    count_->setText(QString::fromStdString(page_.countBadge()));
    // The count is updated first in every case. While loading, or when there are no segments, the
    // old rows are left in place behind the loading or empty view and are not rebuilt.
    if (page_.isLoadingTranscript().get()) {
        content_->setCurrentWidget(loading_);
        return;
    }
    if (page_.transcriptSegments().empty()) {
        content_->setCurrentWidget(empty_);
        return;
    }
    // The rebuild is whole: every row widget is deleted, and so is the trailing stretch item,
    // which has no widget.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    shownRows_.clear();
    for (const auto& segment : page_.transcriptSegments()) {
        QWidget* row = makeRow(segment);
        rows_->addWidget(row);
        // Shown now, not a turn later as the layout would: the list is fitted to the rows it
        // has and drawn once, its rows neither squeezed nor its scroll position lost.
        row->show();
    }
    // The stretch after the rows keeps them packed at the top when they don't fill the view.
    rows_->addStretch();
    // Read before switching. It is true on the first shown list or when coming from the loading or
    // empty view, and only then is the list forced to the newest row. Later refreshes leave
    // scrolling to `NewestInSight`, which follows only if the user was at the bottom.
    const bool opening = content_->currentWidget() != list_;
    content_->setCurrentWidget(list_);
    refitScrollContent(*list_);
    if (opening) newest_->scrollToNewest();
}

QString TranscriptPageView::countText() const {
    return count_->text();
}

std::vector<TranscriptPageView::Row> TranscriptPageView::rows() const {
    return shownRows_;
}

// Queried by tests through the stacked layout's current widget, the same state `refresh` sets.
bool TranscriptPageView::showsEmptyState() const {
    return content_->currentWidget() == empty_;
}

bool TranscriptPageView::showsLoadingState() const {
    return content_->currentWidget() == loading_;
}

}  // namespace velko
