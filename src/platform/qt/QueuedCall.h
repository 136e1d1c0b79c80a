#pragma once

#include <QMetaObject>
#include <QObject>
#include <future>
#include <mutex>
#include <utility>

namespace velko {

// Calls that cross threads through Qt's event queue. Qt orders them under a lock that
// ThreadSanitizer cannot see, so a sanitizer build would take every such hand-over for a race.
// These take a lock of ours as well: the poster holds it while Qt takes the call (and allocates
// it), and the call takes it before it runs, so what the poster wrote before posting is seen as
// written before the call reads it.
std::mutex& queuedCallOrder();

// Runs `work` on `context`'s thread, later, in posting order.
template <class Work>
void invokeQueued(QObject* context, Work work) {
    const std::lock_guard lock(queuedCallOrder());
    QMetaObject::invokeMethod(
        context,
        [work = std::move(work)]() mutable {
            { const std::lock_guard ordered(queuedCallOrder()); }
            work();
        },
        Qt::QueuedConnection);
}

// Runs `work` on `context`'s thread, another than the caller's, and waits until it has run.
template <class Work>
void invokeQueuedAndWait(QObject* context, Work work) {
    std::promise<void> done;
    invokeQueued(context, [&work, &done] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace velko
