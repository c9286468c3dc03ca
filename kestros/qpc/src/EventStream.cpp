/*
 * Delivers events of named streams to one handler per stream, on the queue chosen with it. Setting
 * a handler looks up the notifications that this job's description matches for the stream and
 * registers for each one. When one fires, its name, event name and state are packed into a
 * dictionary and passed to deliver, which posts it to the stream's queue. A mutex guards the
 * shared stream table and is released around notify registration, handler calls and most
 * cancellations.
 */
#include "kestros/qpc/EventStream.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"

namespace kestros::qpc {

namespace {

struct Stream {
    dispatch::QueuePtr queue;
    qpc_handler_t handler;
    // Registrations that belong to the current handler; empty until they have all been made, and
    // cancelled when the handler is replaced or removed.
    std::vector<int> tokens;
};

struct Streams {
    std::mutex mutex;
    std::map<std::string, Stream> byName;
};

// The reset empties the table but keeps the object, so a block that runs late can still lock the
// mutex and simply finds no stream.
Streams& streams() {
    static Streams* s = [] {
        auto* made = new Streams;
        registerSingletonReset([made] {
            std::map<std::string, Stream> old;
            {
                std::lock_guard lock(made->mutex);
                // The entries are moved out under the lock and their tokens cancelled after it is
                // released, so notify_cancel runs without the mutex held.
                old.swap(made->byName);
            }
            for (auto& [name, stream] : old)
                for (int t : stream.tokens) notify::notify_cancel(t);
        });
        return made;
    }();
    return *s;
}

// The queue is chosen when the event arrives, the handler only when the block runs. An event
// already queued when the handler is replaced goes to the new handler on the old queue; if the
// handler was removed, the event is dropped.
void deliver(const std::string& stream, const qpc_object_t& event) {
    dispatch::QueuePtr queue;
    {
        std::lock_guard lock(streams().mutex);
        auto it = streams().byName.find(stream);
        if (it == streams().byName.end() || !it->second.handler) return;
        queue = it->second.queue;
    }
    queue->async([stream, event] {
        qpc_handler_t handler;
        {
            std::lock_guard lock(streams().mutex);
            auto it = streams().byName.find(stream);
            if (it == streams().byName.end()) return;
            handler = it->second.handler;
        }
        // Called outside the lock, because a handler may itself call qpc_set_event_stream_handler,
        // which takes the same mutex.
        if (handler) handler(event);
    });
}

// The notifications this job's description matches, by event name.
std::vector<std::pair<std::string, std::string>> matchedNotifications(const std::string& stream) {
    std::vector<std::pair<std::string, std::string>> out;
    const char* label = std::getenv("KESTROS_JOB_LABEL");
    // Without a job label, or for a stream other than the notification stream, there is nothing to
    // watch; the handler stays set all the same.
    if (!label || stream != launch::kNotificationStream) return out;
    for (const auto& job : launch::loadJobDescriptions()) {
        if (job.label != label) continue;
        auto it = job.launchEvents.find(stream);
        if (it == job.launchEvents.end()) break;
        for (const auto& [event, match] : it->second)
            if (auto n = match.getString("Notification")) out.emplace_back(event, *n);
        // Only the first job with a matching label counts; later ones with the same label are not
        // looked at.
        break;
    }
    return out;
}

}  // namespace

// A null handler removes the stream. Any other handler replaces the previous one, whose
// registrations are cancelled before new ones are made.
void qpc_set_event_stream_handler(const char* streamName, dispatch::QueuePtr queue, qpc_handler_t handler) {
    if (!streamName) return;
    std::string stream = streamName;
    std::vector<int> oldTokens;
    // Noted now because the handler is moved from further down and can't be tested after that.
    const bool watching = handler != nullptr;
    {
        std::lock_guard lock(streams().mutex);
        auto& s = streams().byName[stream];
        oldTokens.swap(s.tokens);
        // No queue given: the events come on the main queue.
        s.queue = queue ? queue : dispatch::Queue::main();
        s.handler = std::move(handler);
        // The reference s is dangling once the entry is erased, so nothing after this line may use
        // it.
        if (!s.handler) streams().byName.erase(stream);
    }
    for (int t : oldTokens) notify::notify_cancel(t);
    if (!watching) return;
    // The table entry already exists here, so a notification that fires before its token is stored
    // is still delivered.
    std::vector<int> tokens;
    for (const auto& match : matchedNotifications(stream)) {
        // Named copies: the block below outlives the loop, and structured bindings cannot be captured.
        const std::string& event = match.first;
        const std::string& name = match.second;
        int token = notify::NOTIFY_TOKEN_INVALID;
        uint32_t status = notify::notify_register_dispatch(
            name.c_str(), &token, dispatch::Queue::global(), [stream, event, name](int t) {
                uint64_t state = 0;
                notify::notify_get_state(t, &state);
                auto e = qpc_dictionary_create();
                qpc_dictionary_set_string(e, "Notification", name.c_str());
                qpc_dictionary_set_string(e, "QPCEventName", event.c_str());
                qpc_dictionary_set_uint64(e, "_State", state);
                deliver(stream, e);
            });
        if (status != notify::NOTIFY_STATUS_OK) {
            KESTROS_LOG(log::kErr, "event stream {}: cannot watch {}: status {}", stream, name, status);
            // One failed registration does not stop the others; the handler then gets events only
            // from those that succeeded.
            continue;
        }
        tokens.push_back(token);
    }
    std::lock_guard lock(streams().mutex);
    auto it = streams().byName.find(stream);
    // The handler may have been removed while the lock was free. No entry is left to own the new
    // tokens, so they are cancelled here.
    if (it == streams().byName.end()) {
        for (int t : tokens) notify::notify_cancel(t);
        return;
    }
    it->second.tokens = std::move(tokens);
}

namespace testing {
// Takes the same path as a real notification, so the event is dropped when the stream has no
// handler.
void deliverStreamEvent(const char* stream, const qpc_object_t& event) {
    if (stream) deliver(stream, event);
}
}  // namespace testing

}  // namespace kestros::qpc
