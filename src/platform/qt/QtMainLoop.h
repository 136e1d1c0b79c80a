#pragma once

#include <QObject>
#include <thread>

#include "platform/MainLoop.h"

namespace velko {

// The main loop of the application: Qt's event loop on the GUI thread, with the real clock.
// Create it on the GUI thread after the QApplication.
class QtMainLoop final : public MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;

    void post(Task task) override;
    bool isMainThread() const override { return std::this_thread::get_id() == thread_; }
    Clock& clock() override { return Clock::system(); }

private:
    void addTimer(Timer timer) override;
    void startTimer(Timer timer);

    QObject context_;  // lives on the GUI thread; queued calls and timers hang off it
    std::thread::id thread_;
};

}  // namespace velko
