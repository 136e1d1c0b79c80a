#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "gaze/CalibrationManager.h"
#include "gaze/GazeNotifications.h"
#include "gaze/views/CalibrationView.h"
#include "gaze/views/QtCalibrationWindows.h"
#include "support/TestEnvironment.h"
#include "support/qt/QtTestApplication.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

bool showsText(const QWidget& view, const QString& text) {
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&view) && label->text() == text) return true;
    }
    return false;
}

QPushButton* button(const QWidget& view, const QString& label) {
    for (QPushButton* candidate : view.findChildren<QPushButton*>()) {
        if (candidate->isVisibleTo(&view) && candidate->text() == label) return candidate;
    }
    return nullptr;
}

// The calibration window on the test desktop, driven by a calibration on the virtual clock.
class CalibrationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureQtApplication();
        manager.startCalibration();
        view = windows.newestView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(test::processQtEventsUntil([&] { return view->isVisible(); }));
    }

    // The colour drawn at this offset from the area's centre.
    QColor colourAt(QPointF offset) {
        const QImage image = view->area().grab().toImage();
        const QPointF centre(image.width() / 2.0, image.height() / 2.0);
        return image.pixelColor((centre + offset).toPoint());
    }

    test::TestEnvironment env;
    QtCalibrationWindows windows{env.loop, env.notifications};
    CalibrationManager manager{env.loop, env.notifications, env.defaults, windows};
    CalibrationView* view = nullptr;
};

// The target visits the grid crossings from the top left (-150, -100) to the bottom right
// (150, 100), moving over half a second, with the count below.
TEST_F(CalibrationViewTest, TheTargetVisitsTheNineCrossingsWithTheCount) {
    EXPECT_EQ(view->windowTitle(), "Eye Tracking Calibration");
    EXPECT_GE(view->width(), 600);
    EXPECT_TRUE(showsText(*view, "Eye Tracking Calibration"));
    env.loop.advance(800ms);
    EXPECT_EQ(view->targetOffset(), QPointF(-150, -100));
    EXPECT_TRUE(showsText(*view, "Point 1 of 9"));
    EXPECT_EQ(colourAt({-150, -100}).blue(), 255);
    EXPECT_LT(colourAt({150, 100}).blue(), 128);

    env.loop.advance(2s);  // no samples: the point ends at its time limit
    EXPECT_TRUE(showsText(*view, "Point 2 of 9"));
    env.loop.advance(250ms);  // half-way, eased
    EXPECT_EQ(view->targetOffset(), QPointF(-75, -100));
    env.loop.advance(250ms);
    EXPECT_EQ(view->targetOffset(), QPointF(0, -100));

    env.loop.advance(7 * 2s - 500ms);
    EXPECT_TRUE(showsText(*view, "Point 9 of 9"));
    env.loop.advance(500ms);
    EXPECT_EQ(view->targetOffset(), QPointF(150, 100));
    EXPECT_EQ(colourAt({150, 100}).blue(), 255);

    // The area the manager maps the gaze onto is where the window shows it, y turned upwards.
    const auto area = windows.calibrationArea();
    ASSERT_TRUE(area);
    const QPoint topLeft = view->area().mapToGlobal(QPoint(0, 0));
    const double screenHeight = QApplication::primaryScreen()->geometry().height();
    EXPECT_EQ(area->origin.x, topLeft.x());
    EXPECT_EQ(area->origin.y, screenHeight - topLeft.y() - 400);
    EXPECT_EQ(area->size, (Size{600, 400}));
    if (const char* folder = std::getenv("VELKO_SCREENSHOTS")) {
        view->grab().save(QString(folder) + "/calibration-point-9.png");
    }
}

TEST_F(CalibrationViewTest, TheCompletionScreenAnnouncesItOnEveryContinue) {
    int announced = 0;
    ObserverToken observer =
        env.notifications.observeDirect(calibrationDidComplete, [&] { ++announced; });
    env.loop.advance(800ms + 9 * 2s);
    ASSERT_TRUE(manager.calibrationComplete().get());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(showsText(*view, "Calibration Complete!"));
    EXPECT_TRUE(showsText(*view, "Your eye tracking has been calibrated for improved accuracy."));
    EXPECT_EQ(button(*view, "Cancel"), nullptr);
    QPushButton* proceed = button(*view, "Continue");
    ASSERT_NE(proceed, nullptr);
    proceed->click();
    proceed->click();
    EXPECT_EQ(announced, 3);
    if (const char* folder = std::getenv("VELKO_SCREENSHOTS")) {
        view->grab().save(QString(folder) + "/calibration-complete.png");
    }
}

// Cancel freezes the screen at its point; the window stays until the user closes it.
TEST_F(CalibrationViewTest, CancelFreezesTheCalibrationScreen) {
    env.loop.advance(800ms + 2s);
    QPushButton* cancel = button(*view, "Cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    env.loop.advance(30s);
    EXPECT_FALSE(manager.isCalibrating().get());
    EXPECT_TRUE(showsText(*view, "Point 2 of 9"));
    EXPECT_TRUE(view->isVisible());
    cancel->click();  // with nothing running it only resets and logs
    EXPECT_EQ(env.log.count("CalibrationManager: Calibration cancelled"), 2u);
    view->close();
    EXPECT_TRUE(test::processQtEventsUntil([&] { return windows.newestView() == nullptr; }));
    EXPECT_FALSE(windows.calibrationArea());
}

}  // namespace
}  // namespace velko
