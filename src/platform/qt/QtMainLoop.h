#pragma once

#include <cstddef>
#include <memory>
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

    // The Qt timers the loop's timers hold on the GUI thread's event dispatcher. Main thread.
    std::size_t qtTimerCount() const;

private:
    class Timers;
    class Canceller;

    void addTimer(Timer timer) override;

    std::thread::id thread_;
    // Lives on the GUI thread; queued calls and timers hang off it.
    std::unique_ptr<Timers> timers_;
    std::shared_ptr<Canceller> canceller_;
};

}  // namespace velko
