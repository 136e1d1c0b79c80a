#include "app/views/SettingsWindowOwner.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "model/SettingKeys.h"
#include "overlay/views/ScreenCaptureChoice.h"
#include "platform/Log.h"

namespace velko {

SettingsWindowOwner::SettingsWindowOwner(SettingsView::Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

SettingsWindowOwner::~SettingsWindowOwner() = default;

void SettingsWindowOwner::show() {
    Log::print("AppDelegate: Opening settings window");
    if (!window_) create();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// The check's answer, and the permission cards it may start, open in the overlay's panel at the
// top of the screen, where this window lies on most screens: the window steps back for them
// rather than have its title and rows read through the panel, whether the check was started
// here or from the tray menu. "Settings..." brings it back.
void SettingsWindowOwner::checkPermissions() {
    if (!deps_.checkPermissions) return;
    if (window_) window_->hide();
    deps_.checkPermissions();
}

SettingsView::Dependencies SettingsWindowOwner::withWindowSteppingBack(
    SettingsView::Dependencies dependencies) {
    if (dependencies.checkPermissions)
        dependencies.checkPermissions = [this] { checkPermissions(); };
    return dependencies;
}

void SettingsWindowOwner::create() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    window_->setWindowTitle(screen_capture_choice::settingsWindowTitle);
    // Created hidden from screen sharing unless the user chose otherwise, like the panels.
    screen_capture_choice::record(*window_,
                                  deps_.defaults.get(settings::visibleDuringScreenSharing));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The page's limits are the window's.
    layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    view_ = new SettingsView(withWindowSteppingBack(deps_), window_.get());
    layout->addWidget(view_);
    // Closable from the keyboard too: a desktop without a window manager draws no close button.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window_.get());
        QObject::connect(shortcut, &QShortcut::activated, window_.get(), &QWidget::close);
    }
    window_->resize(contentSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

}  // namespace velko
