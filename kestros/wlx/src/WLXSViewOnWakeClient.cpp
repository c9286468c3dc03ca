/*
 * Asks a service to set a view's wake priority and blocks until it answers or a timeout passes.
 * Requests share one connection, opened on first use and kept in a slot guarded by a mutex. An
 * error event or an explicit end empties the slot, and the next request then opens a new
 * connection.
 */
#include "kestros/wlx/WLXSViewOnWakeClient.h"

#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/wlx/WLXSViewOnWake.h"

namespace kestros::wlx {
namespace {

using namespace kestros::qpc;

std::mutex& connectionMutex() {
    // Allocated and never freed, so an event handler that runs during process exit still finds a
    // live mutex.
    static auto* m = new std::mutex;
    return *m;
}
qpc_connection_t& connectionSlot() {
    static auto* c = new qpc_connection_t;
    return *c;
}

qpc_connection_t connection() {
    std::lock_guard l(connectionMutex());
    auto& c = connectionSlot();
    if (!c) {
        c = qpc_connection_create_mach_service(kWLXViewOnWakeServiceName,
                                               dispatch::Queue::createSerial("com.quillon.wlx.viewonwake"), 0);
        if (!c) return nullptr;
        // The shell's expiration notices need no action here: the request is simply gone.
        std::weak_ptr<Object> weak = c;
        // The handler holds the connection weakly, since a strong capture would make the
        // connection keep itself alive.
        qpc_connection_set_event_handler(c, [weak](qpc_object_t m) {
            if (qpc_get_type(m) != QPC_TYPE_ERROR) return;
            std::lock_guard l(connectionMutex());
            // A late error from an earlier connection must not drop its successor, so the slot is
            // cleared only if it still holds this one.
            if (connectionSlot() == weak.lock()) connectionSlot().reset();
        });
        qpc_connection_resume(c);
    }
    return c;
}

}  // namespace

bool WLXSSetViewOnWakeSynchronous(const std::string& viewIdentifier, const std::string& identifier, bool enabled) {
    auto c = connection();
    if (!c) return false;
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_int64(m, kWLXViewOnWakeMessageKeyMessageType, kWLXViewOnWakeMessageTypeSetPriority);
    qpc_dictionary_set_string(m, kWLXViewOnWakeMessageKeyViewID, viewIdentifier.c_str());
    qpc_dictionary_set_string(m, kWLXViewOnWakeMessageKeyIdentifier, identifier.c_str());
    // Disabling uses the same message type with priority 0.
    qpc_dictionary_set_int64(m, kWLXViewOnWakeMessageKeyPriority, enabled ? kWLXSViewOnWakeDefaultPriority : 0);
    qpc_dictionary_set_bool(m, kWLXViewOnWakeMessageKeyWhileActiveOnly, false);
    qpc_dictionary_set_bool(m, kWLXViewOnWakeMessageKeySynchronous, true);
    // The answer comes on a queue of its own, so that a caller on the main thread may wait.
    struct Answer {
        std::mutex m;
        bool success = false;
    };
    // Shared with the reply block, which may run after a timeout has already ended this call.
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<dispatch::Semaphore>(0);
    qpc_connection_send_message_with_reply(c, m, dispatch::Queue::global(), [answer, done](qpc_object_t reply) {
        if (qpc_get_type(reply) == QPC_TYPE_DICTIONARY) {
            std::lock_guard l(answer->m);
            answer->success = qpc_dictionary_get_bool(reply, kWLXViewOnWakeMessageKeySuccess);
        }
        // Signalled for an error reply too, so the caller gets false at once instead of waiting
        // out the timeout.
        done->signal();
    });
    if (!done->wait(std::chrono::duration_cast<dispatch::Duration>(kWLXSViewOnWakeReplyTimeout))) {
        KESTROS_LOG(log::kWarning, "view on wake: no answer from {} for {}", kWLXViewOnWakeServiceName, viewIdentifier);
        return false;
    }
    std::lock_guard l(answer->m);
    return answer->success;
}

void WLXSViewOnWakeEndServiceConnection() {
    qpc_connection_t c;
    {
        std::lock_guard l(connectionMutex());
        // Emptied under the lock but cancelled outside it, because the event handler takes the
        // same mutex.
        c.swap(connectionSlot());
    }
    if (c) qpc_connection_cancel(c);
}

}  // namespace kestros::wlx
