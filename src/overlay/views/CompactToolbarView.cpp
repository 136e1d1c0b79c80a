/*
 * Builds the toolbar's glass row: three control displays (idle, recording, paused), of which one
 * shows at a time, then Ask AI, help and menu buttons. Each button is a PaintedButton drawn by a
 * free paint function here, and its click goes to the listening flow, to a notification and a
 * setting, or to a callback. The view follows the flow's isRecording, isPaused and audioLevels to
 * switch displays and ease the live bars, and the authentication state to enable Listen; detected
 * speech arrives as a notification and fills the live line. Button widths are summed from the same
 * offsets the paint functions use to place their content.
 */
#include "overlay/views/CompactToolbarView.h"

#include <array>

#include <QHBoxLayout>
#include <QPainter>
#include <map>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "model/Endpoints.h"
#include "overlay/OverlayNotifications.h"
#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"
#include "overlay/views/Icons.h"
#include "platform/text/KeyNames.h"

namespace velko {

namespace {

using glass::white;

// Width of each live and fixed bar; the bars stand 2 apart.
constexpr double kBarWidth = 3;

// The layout is installed on owner, which then owns it; zero margins so the spacing alone sets the
// gaps.
QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignVCenter);
    return layout;
}

double textWidth(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

// A bar of the waveforms: a rounded rectangle of radius 1, standing on a common baseline in the
// middle of `area`.
void paintBar(QPainter& painter, double x, double height, double width, const QRectF& area,
              const QBrush& brush) {
    // Only area's vertical centre is used; x and width place the bar horizontally.
    const QRectF bar(x, area.center().y() - height / 2, width, height);
    painter.fillPath(glass::roundedRect(bar, 1), brush);
}

QLinearGradient verticalGradient(const QRectF& r, QColor top, QColor bottom) {
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

// The small waveform beside "Listen".
void paintWaveform(QPainter& painter, const QPointF& origin) {
    // Five bars 2 wide and 1.5 apart span 5*2 + 4*1.5 = 16, the width of area; the middle bar gets
    // a halo one point wider and taller behind it.
    const double heights[] = {4, 8, 12, 7, 5};
    const QRectF area(origin, QSizeF(16, 12));
    double x = origin.x();
    for (int i = 0; i < 5; ++i) {
        const bool middle = i == 2;
        const QRectF bar(x, area.center().y() - heights[i] / 2, 2, heights[i]);
        if (middle) paintBar(painter, x - 0.5, heights[i] + 1, 3, area, white(0.2));
        paintBar(painter, x, heights[i], 2, area,
                 verticalGradient(bar, white(middle ? 1.0 : 0.95), white(middle ? 0.85 : 0.8)));
        x += 2 + 1.5;
    }
}

void paintListen(QPainter& painter, const QRectF& r) {
    // Inset by half a point so the 0.8-wide rim stroke stays inside the button's rect.
    const QPainterPath shape = glass::roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8);
    glass::paintSoftShadow(painter, shape, 3, {0, 1.5}, 0.2);
    painter.fillPath(shape, white(0.07));
    QLinearGradient sheen(r.topLeft(), r.bottomRight());
    sheen.setColorAt(0, white(0.15));
    sheen.setColorAt(0.3, white(0.08));
    sheen.setColorAt(0.7, Qt::transparent);
    sheen.setColorAt(1, glass::black(0.03));
    painter.fillPath(shape, sheen);
    QLinearGradient rim(r.topLeft(), r.bottomRight());
    rim.setColorAt(0, white(0.4));
    rim.setColorAt(0.5, white(0.2));
    rim.setColorAt(1, white(0.08));
    painter.setPen(QPen(QBrush(rim), 0.8));
    painter.drawPath(shape);
    // 10 in from the left, and 6 above the centre so the 12-high waveform is centred.
    paintWaveform(painter, {r.x() + 10, r.center().y() - 6});
    const QFont font = glass::font(11, QFont::Medium);
    painter.setFont(font);
    // The text starts after the 10 margin, the 16 waveform and a 6 gap; makeIdleControls sums the
    // same numbers plus a trailing 10 for the width.
    const QRectF text(r.x() + 10 + 16 + 6, r.y(), textWidth("Listen", font) + 1, r.height());
    painter.setPen(glass::black(0.3));
    // A copy half a point lower in translucent black shadows the white text drawn over it.
    painter.drawText(text.translated(0, 0.5), Qt::AlignVCenter | Qt::AlignLeft, "Listen");
    painter.setPen(Qt::white);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, "Listen");
}

void paintRoundControl(QPainter& painter, const QRectF& r, icons::Symbol symbol) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.1));
    painter.drawEllipse(r);
    icons::paint(painter, symbol, QRectF(r.center() - QPointF(5, 5), QSizeF(10, 10)), Qt::white);
}

void paintDone(QPainter& painter, const QRectF& r) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    // A radius of half the height makes the ends full semicircles.
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    icons::paint(painter, icons::Symbol::stopFill, QRectF(r.x() + 10, r.center().y() - 4, 8, 8),
                 Qt::white);
    painter.setPen(Qt::white);
    painter.setFont(glass::font(11, QFont::Medium));
    // 10 margin, 8 icon, 3 gap, as summed in makePausedControls.
    painter.drawText(r.adjusted(10 + 8 + 3, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, "Done");
}

// The button's text, its key as the desktop names it; the button is as wide as the text needs.
QString askAIText() {
    return QString::fromStdString(KeyNames::inText("Ask AI ⌘↩"));
}

void paintAskAI(QPainter& painter, const QRectF& r) {
    const QPainterPath shape = glass::roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8);
    glass::paintSoftShadow(painter, shape, 3, {0, 1.5}, 0.2);
    glass::paintButtonBackground(painter, shape);
    // 10 margin, 12 icon, then the text after a 4 gap, as summed in makeTrailingButtons.
    icons::paint(painter, icons::Symbol::sparkles, QRectF(r.x() + 10, r.center().y() - 6, 12, 12),
                 glass::color("9E00FF"));
    painter.setPen(Qt::white);
    painter.setFont(glass::font(11, QFont::Medium));
    painter.drawText(r.adjusted(10 + 12 + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     askAIText());
}

void paintIconButton(QPainter& painter, const QRectF& r, icons::Symbol symbol, bool turned) {
    QPainterPath circle;
    circle.addEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    glass::paintSoftShadow(painter, circle, 3, {0, 1.5}, 0.2);
    glass::paintButtonBackground(painter, circle);
    painter.save();
    painter.translate(r.center());
    // Drawing around the translated centre lets the quarter turn keep the icon in place.
    if (turned) painter.rotate(90);
    icons::paint(painter, symbol, QRectF(-7.5, -7.5, 15, 15), white(0.8));
    painter.restore();
}

// Bars drawn from a list of heights: the live ones follow the levels, the fixed ones rest.
class Bars final : public QWidget {
public:
    Bars(std::function<std::array<double, 5>()> heights, std::function<QBrush(QRectF)> fill,
         QWidget* parent)
        : QWidget(parent), heights_(std::move(heights)), fill_(std::move(fill)) {
        // 5 bars of 3 and 4 gaps of 2 give 23 wide; 24 high fits the tallest live bar (1.0 * 20 +
        // 4).
        setFixedSize(5 * 3 + 4 * 2, 24);
    }

    // Told each time the bars come into sight or leave it, with their window or their display.
    void onSightChanged(std::function<void(bool)> changed) { sightChanged_ = std::move(changed); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        double x = 0;
        // heights_ is asked on every paint, so the live bars draw the animation's current frame.
        for (const double h : heights_()) {
            const QRectF bar(x, area.center().y() - h / 2, kBarWidth, h);
            paintBar(painter, x, h, kBarWidth, area, fill_(bar));
            x += kBarWidth + 2;
        }
    }
    void showEvent(QShowEvent*) override {
        // Qt sends show and hide events when the widget or an ancestor shows or hides, so the
        // callback also fires when a display is switched.
        if (sightChanged_) sightChanged_(true);
    }
    void hideEvent(QHideEvent*) override {
        if (sightChanged_) sightChanged_(false);
    }

private:
    std::function<std::array<double, 5>()> heights_;
    std::function<QBrush(QRectF)> fill_;
    std::function<void(bool)> sightChanged_;
};

}  // namespace

// bars_ starts every bar at 6 and asks for a repaint of liveBars_ on each frame; liveBars_ is null
// until makeRecordingControls builds it, hence the check.
CompactToolbarView::CompactToolbarView(Dependencies d, QWidget* parent)
    : QWidget(parent),
      flow_(d.flow),
      authState_(d.authState),
      notifications_(d.notifications),
      defaults_(d.defaults),
      urls_(d.urls),
      toggleSettingsMenu_(std::move(d.toggleSettingsMenu)),
      bars_(d.loop, {6, 6, 6, 6, 6}, [this] {
          if (liveBars_) liveBars_->update();
      }) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = row(this, 0);
    outer->setAlignment(Qt::AlignCenter);
    // row_ must exist before the make functions run, since each of them parents its display to it.
    row_ = new GlassCard(20, glass::blue(), this);
    outer->addWidget(row_);

    auto* layout = row(row_, 10);
    layout->setContentsMargins(14, 4, 14, 4);
    idle_ = makeIdleControls();
    recording_ = makeRecordingControls();
    paused_ = makePausedControls();
    for (QWidget* display : {idle_, recording_, paused_}) layout->addWidget(display);

    auto* separator = new QWidget(row_);
    separator->setFixedSize(1, 20);
    separator->setStyleSheet("background: rgba(128, 128, 128, 77);");
    layout->addWidget(separator);
    makeTrailingButtons(row_);

    // Elided on the left so the newest words stay visible; the tooltip keeps the whole line, which
    // liveLine() returns.
    speechObserver_ = notifications_.observe<std::string>(
        overlay_notifications::speechDetected, d.loop, [this](const std::string& text) {
            // Words that arrive once listening has ended belong to a call that is over.
            if (!flow_.isRecording().get()) return;
            const QString words = QString::fromStdString(text).simplified();
            liveLine_->setToolTip(words);
            liveLine_->setText(
                liveLine_->fontMetrics().elidedText(words, Qt::ElideLeft, liveLine_->width()));
        });
    // Each start and each end of listening begins with an empty live line.
    subscriptions_.push_back(flow_.isRecording().subscribe([this](bool) {
        liveLine_->clear();
        liveLine_->setToolTip({});
        showDisplay();
    }));
    subscriptions_.push_back(flow_.isPaused().subscribe([this](bool) { showDisplay(); }));
    subscriptions_.push_back(flow_.audioLevels().subscribe(
        [this](const ToolbarListeningFlow::AudioLevels& levels) { animateBarsTo(levels); }));
    // Listen follows the sign-in; startContinuousListeningFlow checks it again on click.
    subscriptions_.push_back(authState_.subscribe([this](const AuthenticationState& state) {
        listen_->setEnabled(state.isAuthenticated());
    }));
}

CompactToolbarView::~CompactToolbarView() = default;

QWidget* CompactToolbarView::makeIdleControls() {
    auto* idle = new QWidget(row_);
    // 10 margin, 16 waveform, 6 gap, the text, 10 margin; adding 0.5 before the int cast rounds to
    // the nearest point.
    const double width = 10 + 16 + 6 + textWidth("Listen", glass::font(11, QFont::Medium)) + 10;
    listen_ = new PaintedButton(
        QSize(static_cast<int>(width + 0.5), 24),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) { paintListen(painter, r); },
        true, idle);
    listen_->setAccessibleName("Listen");
    QObject::connect(listen_, &QAbstractButton::clicked, [this] { flow_.toggleListening(); });
    row(idle, 0)->addWidget(listen_);
    return idle;
}

QWidget* CompactToolbarView::makeRecordingControls() {
    auto* recording = new QWidget(row_);
    pause_ = new PaintedButton(
        QSize(24, 24),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) {
            paintRoundControl(painter, r, icons::Symbol::pauseFill);
        },
        false, recording);
    pause_->setAccessibleName("Pause");
    QObject::connect(pause_, &QAbstractButton::clicked, [this] { flow_.pauseListening(); });
    auto* live =
        new Bars([this] { return bars_.heights(); },
                 [](QRectF bar) { return QBrush(verticalGradient(bar, white(0.4), white(0.8))); },
                 recording);
    // Out of sight (paused, stopped, or the panels hidden) the bars run no frames.
    bars_.setInSight(false);
    // The animation runs frames only while the live bars are shown.
    live->onSightChanged([this](bool inSight) { bars_.setInSight(inSight); });
    liveBars_ = live;
    // The words as they are heard: the newest end stays in sight.
    liveLine_ = new QLabel(recording);
    liveLine_->setObjectName("LiveWords");
    liveLine_->setTextFormat(Qt::PlainText);
    liveLine_->setFont(glass::font(11, QFont::Medium));
    liveLine_->setStyleSheet("color: rgba(255, 255, 255, 217); background: transparent;");
    // A fixed width gives elidedText in the speech observer a stable width to cut to.
    liveLine_->setFixedWidth(200);
    auto* layout = row(recording, 8);
    layout->addWidget(pause_);
    layout->addWidget(liveBars_);
    layout->addWidget(liveLine_);
    return recording;
}

QWidget* CompactToolbarView::makePausedControls() {
    auto* paused = new QWidget(row_);
    resume_ = new PaintedButton(
        QSize(24, 24),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) {
            paintRoundControl(painter, r, icons::Symbol::playFill);
        },
        false, paused);
    resume_->setAccessibleName("Resume");
    QObject::connect(resume_, &QAbstractButton::clicked, [this] { flow_.resumeListening(); });
    auto* fixed = new Bars(
        [] {
            // Heights that never change: the paused display shows a still waveform.
            return std::array<double, 5>{6, 10, 8, 12, 5};
        },
        [](QRectF) { return QBrush(white(0.3)); }, paused);
    const double width = 10 + 8 + 3 + textWidth("Done", glass::font(11, QFont::Medium)) + 10;
    done_ = new PaintedButton(
        QSize(static_cast<int>(width + 0.5), 24),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) { paintDone(painter, r); },
        false, paused);
    done_->setAccessibleName("Done");
    QObject::connect(done_, &QAbstractButton::clicked, [this] { flow_.finishListening(); });
    auto* layout = row(paused, 8);
    layout->addWidget(resume_);
    layout->addWidget(fixed);
    layout->addWidget(done_);
    return paused;
}

QWidget* CompactToolbarView::makeTrailingButtons(QWidget* parent) {
    // parent must already carry a QHBoxLayout; row_ was given one in the constructor before this
    // is called.
    auto* layout = static_cast<QHBoxLayout*>(parent->layout());
    const double askWidth =
        10 + 12 + 4 + textWidth(askAIText(), glass::font(11, QFont::Medium)) + 10;
    auto* ask = new PaintedButton(
        QSize(static_cast<int>(askWidth + 0.5), 24),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) { paintAskAI(painter, r); },
        true, parent);
    ask->setAccessibleName("Ask AI");
    QObject::connect(ask, &QAbstractButton::clicked, [this] { openSpotlightEnterpriseMode(); });
    auto* help = new PaintedButton(
        QSize(32, 32),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) {
            paintIconButton(painter, r, icons::Symbol::questionmarkCircle, false);
        },
        true, parent);
    help->setAccessibleName("Help");
    QObject::connect(help, &QAbstractButton::clicked, [this] { openWebsite(); });
    auto* menu = new PaintedButton(
        QSize(32, 32),
        [](QPainter& painter, const QRectF& r, const PaintedButton&) {
            paintIconButton(painter, r, icons::Symbol::ellipsis, true);
        },
        true, parent);
    menu->setAccessibleName("Menu");
    QObject::connect(menu, &QAbstractButton::clicked, [this] {
        if (toggleSettingsMenu_) toggleSettingsMenu_();
    });
    for (QWidget* button :
         {static_cast<QWidget*>(ask), static_cast<QWidget*>(help), static_cast<QWidget*>(menu)}) {
        layout->addWidget(button);
    }
    return parent;
}

QString CompactToolbarView::liveLine() const {
    // The tooltip holds the un-elided words, so this returns the full line, not the part that
    // fits.
    return liveLine_->toolTip();
}

void CompactToolbarView::showEvent(QShowEvent*) {
    // Each time the toolbar shows, batches go back to the speech manager unless a call is being
    // recorded.
    flow_.setupTranscriptBatchHandler();
}

void CompactToolbarView::showDisplay() {
    const bool paused = flow_.isPaused().get();
    // Paused wins over recording: isRecording and isPaused both true show the paused display; both
    // false show idle.
    const bool recording = flow_.isRecording().get() && !paused;
    // The display that goes is hidden before the next shows: for a moment side by side, the two
    // would widen the toolbar's window for good (Resume left it 43 points wider than Listen).
    const std::array<std::pair<QWidget*, bool>, 3> displays{
        {{idle_, !recording && !paused}, {recording_, recording}, {paused_, paused}}};
    for (const auto& [display, shown] : displays) {
        if (!shown) display->hide();
    }
    for (const auto& [display, shown] : displays) {
        if (shown) display->show();
    }
    // Resizes the card to the display now shown.
    row_->adjustSize();
}

void CompactToolbarView::animateBarsTo(const ToolbarListeningFlow::AudioLevels& levels) {
    LevelBarsAnimation::Heights targets{};
    // Levels from 0.1 to 1.0 become heights from 6 to 24; quietLevel 0.1 gives 0.1 * 20 + 4 = 6,
    // the same as the initial heights.
    for (size_t i = 0; i < levels.size(); ++i) targets[i] = levels[i] * 20 + 4;
    bars_.easeTo(targets);
}

void CompactToolbarView::openSpotlightEnterpriseMode() {
    notifications_.post(overlay_notifications::showSpotlightSearch, {});
    // Shows the search panel and sets the AI mode setting at the same click.
    defaults_.set(settings::currentAIMode, "enterpriseMode");
}

void CompactToolbarView::openWebsite() {
    const std::string home = Endpoints::webOrigin();
    // rfind from position 0 is a prefix test: only an http or https origin is opened, and any
    // other value is ignored.
    if (home.rfind("http://", 0) == 0 || home.rfind("https://", 0) == 0) urls_.open(home);
}

}  // namespace velko
