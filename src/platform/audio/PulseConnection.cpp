/*
 * Wraps one libpulse context on a threaded main loop and turns the library's asynchronous queries
 * into blocking calls. Each blocking method takes the loop lock, hands a Query on its stack to a
 * request, and waits in finish() until the matching callback in Callbacks fills the result and
 * signals. The non-blocking lookups instead give a heap-allocated handler to their callback, which
 * frees it at the end of the answer. The state and subscription callbacks reach the owner through
 * onLost_ and onPlaybackEvent_ on the loop's thread.
 */
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <utility>

#include "platform/audio/AudioSource.h"

namespace velko {

namespace {

// A missing key gives an empty string, so a stream without an application name still has a
// comparable name.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = pa_proplist_gets(properties, key);
    return value ? value : "";
}

// The Query lives on the caller's stack, so the request must be over before the caller returns;
// finish() waits for that.
template <class Result>
struct Query {
    PulseConnection* connection;
    Result result{};
};

}  // namespace

// The C callbacks, each answering into a Query and waking the waiting caller.
struct PulseConnection::Callbacks {
    static void contextState(pa_context* context, void* data) {
        auto* connection = static_cast<PulseConnection*>(data);
        // Any state outside the good ones, such as failed or terminated, reports the loss.
        // exchange clears onLost_ before calling it, so a later bad state cannot report a second
        // time.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && connection->onLost_) {
            std::exchange(connection->onLost_, nullptr)(pa_strerror(pa_context_errno(context)));
        }
        // Every state change also wakes the constructor, which waits here for READY.
        connection->signal();
    }

    static void sinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* query = static_cast<Query<std::vector<PlaybackStream>>*>(data);
        // List callbacks run once per item with eol 0, then once more with eol nonzero and no
        // info. Only that last call signals, so the waiter sees the whole list.
        if (eol != 0) {
            query->connection->signal();
            return;
        }
        query->result.push_back(PlaybackStream{
            info->index, property(info->proplist, PA_PROP_APPLICATION_NAME),
            property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY), info->sink});
    }

    static void serverInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* query = static_cast<Query<std::pair<std::string, std::string>>*>(data);
        // Server info arrives in a single call, not a list, so this callback always signals. When
        // info is null, the result stays two empty names.
        if (info) {
            query->result = {info->default_sink_name ? info->default_sink_name : "",
                             info->default_source_name ? info->default_source_name : ""};
        }
        query->connection->signal();
    }

    static void sinkMonitor(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* query = static_cast<Query<Sink>*>(data);
        if (eol != 0) {
            query->connection->signal();
            return;
        }
        // A lookup by name has at most one item. When no sink matches, the result stays the
        // default Sink with an empty monitor.
        query->result = {info->index, info->monitor_source_name ? info->monitor_source_name : ""};
    }

    static void everySink(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* query = static_cast<Query<std::vector<Sink>>*>(data);
        if (eol != 0) {
            query->connection->signal();
            return;
        }
        // A sink without a monitor source is skipped, so every Sink in the list has a nonempty
        // monitor.
        if (info->monitor_source_name) {
            query->result.push_back({info->index, info->monitor_source_name});
        }
    }

    static void oneSinkMonitor(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* onFound = static_cast<std::function<void(const std::string&)>*>(data);
        if (eol != 0) {
            // There is no waiter here: the callback owns onFound and frees it on the call that
            // ends the answer.
            delete onFound;
            return;
        }
        if (info->monitor_source_name) (*onFound)(info->monitor_source_name);
    }

    static void captureSource(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* query = static_cast<Query<bool>*>(data);
        if (eol != 0) {
            query->connection->signal();
            return;
        }
        // A monitor source names the sink it records, and PA_INVALID_INDEX there marks a real
        // capture device. An unknown name leaves the result false.
        query->result = info->monitor_of_sink == PA_INVALID_INDEX;
    }

    // Sinks and sources answer the same way; only their info type differs.
    template <class Info>
    static void description(pa_context*, const Info* info, int eol, void* data) {
        auto* query = static_cast<Query<std::vector<std::string>>*>(data);
        if (eol != 0) {
            query->connection->signal();
            return;
        }
        // A null description becomes an empty string, so the list keeps one entry per device.
        query->result.emplace_back(info->description ? info->description : "");
    }

    static void subscription(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                             void* connection) {
        auto* self = static_cast<PulseConnection*>(connection);
        // The event type packs the facility and the kind (new, change, remove) into separate bit
        // fields. Change events match neither test below and are dropped.
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT || !self->onPlaybackEvent_) return;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW) self->onPlaybackEvent_(index, true);
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) self->onPlaybackEvent_(index, false);
    }

    static void oneSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* onFound = static_cast<std::function<void(const PlaybackStream&)>*>(data);
        // When the index no longer exists, no item arrives, so onFound never runs but is still
        // freed.
        if (eol != 0) {
            delete onFound;
            return;
        }
        (*onFound)(PlaybackStream{info->index, property(info->proplist, PA_PROP_APPLICATION_NAME),
                                  property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                                  info->sink});
    }
};

namespace {

// Waits, loop locked, for an operation to finish; its callback signals at the end.
void finish(const PulseConnection& connection, pa_operation* operation) {
    // A request that could not start returns null; the Query then keeps its default result, and
    // nothing waits.
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) connection.wait();
    // The reference is dropped only after the operation stops running, so the callback is finished
    // with the Query on the stack.
    pa_operation_unref(operation);
}

AudioCaptureError noServer(const std::string& why) {
    return AudioCaptureError(AudioCaptureError::Kind::deviceNotAvailable,
                             "The sound server is not available: " + why);
}

}  // namespace

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_) {
    // While this lock is held, the loop's thread cannot run callbacks, except while wait()
    // releases it.
    pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(loop_);
}

PulseConnection::PulseConnection(const std::string& clientName) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw noServer("no main loop");
    // The loop is freed by hand because a constructor that throws never reaches the destructor.
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName.c_str());
    if (!context_) {
        pa_threaded_mainloop_free(loop_);
        throw noServer("no context");
    }
    // The state callback is set before connecting, so every state change wakes the wait below.
    pa_context_set_state_callback(context_, &Callbacks::contextState, this);
    // The state starts as FAILED, so a failed connect or loop start takes the cleanup path below.
    pa_context_state_t state = PA_CONTEXT_FAILED;
    {
        // The lock is taken before the loop starts, so no callback can signal before the first
        // wait begins.
        Lock lock(*this);
        // A null server means the default one. NOAUTOSPAWN stops a missing server from being
        // started, so its absence is reported.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            pa_threaded_mainloop_start(loop_) >= 0) {
            while (true) {
                state = pa_context_get_state(context_);
                // Waits through the connecting and authorising states; it leaves on READY or on
                // any failed or terminated state.
                if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
                wait();
            }
        }
    }
    if (state != PA_CONTEXT_READY) {
        // The error text is read while the context still exists. The loop stops, outside the lock,
        // before the context is dropped.
        const std::string why = pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_stop(loop_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        throw noServer(why);
    }
}

PulseConnection::~PulseConnection() {
    // Callbacks are removed and onLost_ is cleared under the lock before disconnecting. Without
    // that, the terminated state that disconnect brings would report a loss to the owner.
    if (context_) {
        Lock lock(*this);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        onLost_ = nullptr;
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    // The loop is stopped only after the lock is released, as libpulse needs for stopping its
    // thread.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

std::vector<PlaybackStream> PulseConnection::playbackStreams() {
    // Blocks until the whole list has arrived; the list is empty when the request fails.
    Lock lock(*this);
    Query<std::vector<PlaybackStream>> query{this};
    finish(*this, pa_context_get_sink_input_info_list(context_, &Callbacks::sinkInput, &query));
    return query.result;
}

// Makes two round trips: first the server's default sink name, then that sink's index and monitor.
// When no sink matches, the result has an empty monitor.
PulseConnection::Sink PulseConnection::defaultSink() {
    Lock lock(*this);
    Query<std::pair<std::string, std::string>> server{this};
    finish(*this, pa_context_get_server_info(context_, &Callbacks::serverInfo, &server));
    Query<Sink> monitor{this};
    finish(*this, pa_context_get_sink_info_by_name(context_, server.result.first.c_str(),
                                                   &Callbacks::sinkMonitor, &monitor));
    return monitor.result;
}

std::vector<PulseConnection::Sink> PulseConnection::sinks() {
    Lock lock(*this);
    Query<std::vector<Sink>> query{this};
    finish(*this, pa_context_get_sink_info_list(context_, &Callbacks::everySink, &query));
    return query.result;
}

std::string PulseConnection::defaultSource() {
    Lock lock(*this);
    Query<std::pair<std::string, std::string>> server{this};
    finish(*this, pa_context_get_server_info(context_, &Callbacks::serverInfo, &server));
    // The answer is empty when the server has no default source or the request fails.
    return server.result.second;
}

bool PulseConnection::isCaptureSource(const std::string& name) {
    Lock lock(*this);
    Query<bool> query{this};
    finish(*this, pa_context_get_source_info_by_name(context_, name.c_str(),
                                                     &Callbacks::captureSource, &query));
    return query.result;
}

// Sink descriptions come first, then source descriptions. Sink monitors are sources too, so they
// appear in the second part.
std::vector<std::string> PulseConnection::deviceDescriptions() {
    Lock lock(*this);
    Query<std::vector<std::string>> sinks{this};
    finish(*this,
           pa_context_get_sink_info_list(context_, &Callbacks::description<pa_sink_info>, &sinks));
    Query<std::vector<std::string>> sources{this};
    finish(*this, pa_context_get_source_info_list(context_, &Callbacks::description<pa_source_info>,
                                                  &sources));
    sinks.result.insert(sinks.result.end(), sources.result.begin(), sources.result.end());
    return sinks.result;
}

// The handler is stored before the C callback is set, so the first event already finds it. The
// subscribe call blocks until the server confirms through the lambda; its success flag is not
// read.
void PulseConnection::watchPlaybackStreams(std::function<void(uint32_t, bool)> onEvent) {
    Lock lock(*this);
    onPlaybackEvent_ = std::move(onEvent);
    pa_context_set_subscribe_callback(context_, &Callbacks::subscription, this);
    finish(*this,
           pa_context_subscribe(
               context_, PA_SUBSCRIPTION_MASK_SINK_INPUT,
               [](pa_context*, int, void* self) { static_cast<PulseConnection*>(self)->signal(); },
               this));
}

void PulseConnection::watchForLoss(std::function<void(const std::string&)> onLost) {
    // This only stores the handler. contextState reads it on the loop's thread, which is why the
    // loop lock is needed.
    onLost_ = std::move(onLost);
}

bool PulseConnection::isConnected() const {
    // After the server breaks, the state leaves READY. That lets a stream failure caused by a lost
    // server be told apart from one that a single stream caused.
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseConnection::stopWatchingPlaybackStreams() {
    // Both steps need the loop lock, because subscription() reads the handler on the loop's
    // thread.
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    onPlaybackEvent_ = nullptr;
}

namespace {

// A query that answers on the loop's thread: its callback owns `onFound` and frees it at the end
// of the answer, or here when the query cannot start.
template <class OnFound>
void lookUp(pa_operation* operation, OnFound* onFound) {
    if (!operation) {
        delete onFound;
        return;
    }
    // Dropping the reference does not cancel the request: the callback still runs and frees the
    // handler.
    pa_operation_unref(operation);
}

}  // namespace

void PulseConnection::lookUpPlaybackStream(uint32_t index,
                                           std::function<void(const PlaybackStream&)> onFound) {
    // The handler goes on the heap because the answer comes after this call returns.
    auto* callback = new std::function<void(const PlaybackStream&)>(std::move(onFound));
    lookUp(pa_context_get_sink_input_info(context_, index, &Callbacks::oneSinkInput, callback),
           callback);
}

void PulseConnection::lookUpSinkMonitor(uint32_t sink,
                                        std::function<void(const std::string&)> onFound) {
    auto* callback = new std::function<void(const std::string&)>(std::move(onFound));
    lookUp(pa_context_get_sink_info_by_index(context_, sink, &Callbacks::oneSinkMonitor, callback),
           callback);
}

void PulseConnection::signal() const {
    // The second argument is 0, so the loop's thread does not wait for the woken thread to accept
    // the signal.
    pa_threaded_mainloop_signal(loop_, 0);
}

void PulseConnection::wait() const {
    // Wakeups can come from any callback's signal, so callers loop on their own condition around
    // each wait.
    pa_threaded_mainloop_wait(loop_);
}

}  // namespace velko
