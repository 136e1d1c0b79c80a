/*
 * Builds the calibration window's content as two screens in one layout and shows the one that fits
 * the manager's state. The calibration screen holds the area, progress bar, point count and
 * Cancel, while the completion screen holds the confirmation and Continue. All four of the
 * manager's observed values call update, which re-reads the completion flag, current point and
 * progress and pushes them into the widgets. Cancel goes to the manager, and Continue posts
 * calibrationDidComplete.
 */
#include "gaze/views/CalibrationView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gaze/GazeNotifications.h"
#include "gaze/views/CalibrationArea.h"

namespace velko {
namespace {

// The label is plain text, so its content is never read as markup. The opacity becomes the alpha
// out of 255: 0.8 gives 204.
QLabel* text(const QString& content, int pointSize, bool bold, double opacity) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet(QString("color: rgba(255, 255, 255, %1);").arg(opacity * 255));
    return label;
}

QLabel* instruction(const QString& content) {
    QLabel* label = text(content, 13, false, 0.8);
    label->setWordWrap(true);
    label->setFixedWidth(400);
    // The minimum height is what the wrapped text needs at 400 wide, so its lines are not cut off.
    label->setMinimumHeight(label->heightForWidth(400));
    return label;
}

QPushButton* button(const QString& label, const char* style) {
    auto* result = new QPushButton(label);
    result->setFlat(true);
    result->setCursor(Qt::PointingHandCursor);
    result->setStyleSheet(style);
    return result;
}

// A vertical stack, centred, with this spacing.
QVBoxLayout* stack(QWidget* owner, int spacing) {
    // Margins are zero; the view's outer stack sets its own afterwards.
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    return layout;
}

}  // namespace

CalibrationView::CalibrationView(CalibrationManager& manager, MainLoop& loop,
                                 NotificationCenter& notifications, QWidget* parent)
    : QWidget(parent), manager_(manager), notifications_(notifications) {
    setAutoFillBackground(true);
    QPalette background = palette();
    // The window colour is black at 90% opacity, filled behind all children.
    background.setColor(QPalette::Window, QColor::fromRgbF(0, 0, 0, 0.9));
    setPalette(background);
    // The area must exist before makeCalibrationScreen, which adds it to that screen's layout.
    area_ = new CalibrationArea(loop);
    auto* layout = stack(this, 20);
    layout->setContentsMargins(30, 30, 30, 30);
    calibrationScreen_ = makeCalibrationScreen();
    completionScreen_ = makeCompletionScreen();
    // Both screens go into the layout; update hides the one that does not apply.
    layout->addWidget(calibrationScreen_);
    layout->addWidget(completionScreen_);
    // The value passed in is ignored, and every change re-reads all the state. isCalibrating's
    // changes only trigger this refresh, since update never reads it.
    const auto changed = [this](const auto&) { update(); };
    subscriptions_.push_back(manager.isCalibrating().subscribe(changed));
    subscriptions_.push_back(manager.currentCalibrationPoint().subscribe(changed));
    subscriptions_.push_back(manager.calibrationComplete().subscribe(changed));
    subscriptions_.push_back(manager.calibrationProgress().subscribe(changed));
}

CalibrationView::~CalibrationView() = default;

QWidget* CalibrationView::makeCalibrationScreen() {
    auto* screen = new QWidget;
    auto* layout = stack(screen, 30);
    layout->addWidget(text("Eye Tracking Calibration", 20, true, 1), 0, Qt::AlignHCenter);
    layout->addWidget(
        instruction("Please follow the target dot with your eyes and focus on it until it moves."),
        0, Qt::AlignHCenter);
    layout->addWidget(area_, 0, Qt::AlignHCenter);
    auto* progress = new QWidget;
    auto* progressLayout = stack(progress, 10);
    progress_ = new QProgressBar;
    // The range is 0...1000, so a progress fraction maps with three digits of precision.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedSize(300, 6);
    progress_->setStyleSheet(
        "QProgressBar { background: rgba(255, 255, 255, 40); border: none; border-radius: 3px; }"
        "QProgressBar::chunk { background: #007AFF; border-radius: 3px; }");
    // The count stays empty until the first update.
    count_ = text("", 11, false, 0.7);
    progressLayout->addWidget(progress_, 0, Qt::AlignHCenter);
    progressLayout->addWidget(count_, 0, Qt::AlignHCenter);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    QPushButton* cancel = button("Cancel",
                                 "QPushButton { color: white; font-size: 14px; font-weight: 500;"
                                 " padding: 8px 20px; border-radius: 6px;"
                                 " background: rgba(255, 59, 48, 178); }");
    // Cancel only tells the manager; the view changes when the manager's values change.
    connect(cancel, &QPushButton::clicked, this, [this] { manager_.cancelCalibration(); });
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    return screen;
}

QWidget* CalibrationView::makeCompletionScreen() {
    auto* screen = new QWidget;
    auto* layout = stack(screen, 25);
    // This style sheet replaces the white one set by text(), which makes the mark green.
    QLabel* check = text(QString::fromUtf8("\u2714"), 44, true, 1);
    check->setStyleSheet("color: #34C759;");
    layout->addWidget(check, 0, Qt::AlignHCenter);
    layout->addWidget(text("Calibration Complete!", 20, true, 1), 0, Qt::AlignHCenter);
    layout->addWidget(instruction("Your eye tracking has been calibrated for improved accuracy."),
                      0, Qt::AlignHCenter);
    layout->addSpacing(20);
    QPushButton* proceed = button("Continue",
                                  "QPushButton { color: white; font-size: 16px; font-weight: 500;"
                                  " padding: 12px 30px; border-radius: 8px;"
                                  " background: #007AFF; }");
    // Continue only posts the notification; the view does not close itself here.
    connect(proceed, &QPushButton::clicked, this,
            [this] { notifications_.post(calibrationDidComplete); });
    layout->addWidget(proceed, 0, Qt::AlignHCenter);
    return screen;
}

void CalibrationView::update() {
    const bool complete = manager_.calibrationComplete().get();
    calibrationScreen_->setVisible(!complete);
    completionScreen_->setVisible(complete);
    // The point goes to the area as it is, so 9 or more hides the target there.
    const int point = manager_.currentCalibrationPoint().get();
    area_->showPoint(point);
    // The cast truncates: a progress of 0.3337 shows as 333 of 1000.
    progress_->setValue(static_cast<int>(manager_.calibrationProgress().get() * 1000));
    count_->setText(
        QString("Point %1 of %2").arg(point + 1).arg(CalibrationManager::calibrationPoints));
}

// Exposes the area so that its place on the screen can be mapped for the calibration.
QWidget& CalibrationView::area() const {
    return *area_;
}

QPointF CalibrationView::targetOffset() const {
    return area_->targetOffset();
}

}  // namespace velko
