#include "platform/qt/QtMainLoop.h"

#include <QTimer>
#include <chrono>

#include "platform/CaughtTask.h"
#include "platform/qt/QueuedCall.h"

namespace velko {

QtMainLoop::QtMainLoop() : thread_(std::this_thread::get_id()) {}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(Task task) {
    invokeQueued(&context_, [task = std::move(task)] { runCaught(task, "main-loop task"); });
}

void QtMainLoop::addTimer(Timer timer) {
    if (isMainThread()) {
        startTimer(std::move(timer));
    } else {
        post([this, timer = std::move(timer)]() mutable { startTimer(std::move(timer)); });
    }
}

void QtMainLoop::startTimer(Timer timer) {
    // Whole milliseconds, rounded up: a timer must never fire before its time (a rate limit's
    // clearing timer that came early would find the limit still running).
    using std::chrono::ceil;
    using std::chrono::milliseconds;
    auto* qtimer = new QTimer(&context_);
    qtimer->setTimerType(Qt::PreciseTimer);
    qtimer->setSingleShot(timer.interval == Duration::zero());
    const auto state = timer.state;
    const bool singleShot = qtimer->isSingleShot();
    QObject::connect(qtimer, &QTimer::timeout, &context_,
                     [qtimer, state, singleShot, task = std::move(timer.task)] {
                         // Cancelled timers are dropped lazily, at what would have been their turn.
                         if (state->cancelled.load()) {
                             qtimer->deleteLater();
                             return;
                         }
                         if (singleShot) {
                             state->finished.store(true);
                             qtimer->deleteLater();
                         }
                         runCaught(task, "main-loop task");
                     });
    qtimer->start(static_cast<int>(ceil<milliseconds>(timer.delay).count()));
    if (!singleShot) {
        // After the first firing a repeating timer keeps its interval.
        qtimer->setInterval(static_cast<int>(ceil<milliseconds>(timer.interval).count()));
    }
}

}  // namespace velko
