/*
 * Sends requests to the privileged helper over one shared connection that is made on demand. Each
 * request is a dictionary with a numeric type; the synchronous calls block for the reply, while
 * the asynchronous ones deliver it on a queue the caller names. The connection variable belongs to
 * a private serial queue, and requests fetch it through that queue. An error event drops the
 * connection, so the next request opens a fresh one.
 */
#include "meshold/Core/meshold_privileged.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "kestros/base/Singleton.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros::qpc;
using kestros::dispatch::Queue;
using kestros::dispatch::QueuePtr;

namespace {

// Points to a heap-allocated queue handle, so that the handle can be published and taken away in
// one atomic step.
std::atomic<std::shared_ptr<Queue>*> gClientQueue{nullptr};
qpc_connection_t gConnection;  // only on the client queue

QueuePtr clientQueue() {
    auto* current = gClientQueue.load(std::memory_order_acquire);
    if (current) return *current;
    auto* made = new QueuePtr(Queue::createSerial(kMesholdPrivilegedQueueLabel));
    std::shared_ptr<Queue>* expected = nullptr;
    // If two threads get here together, one exchange succeeds. The loser finds the winner's
    // pointer in expected, deletes its own queue and uses that one, so the process shares a single
    // queue. Only the winner registers the reset hook below.
    if (!gClientQueue.compare_exchange_strong(expected, made)) {
        // Another thread made one first: keep theirs.
        delete made;
        return *expected;
    }
    kestros::registerSingletonReset([] {
        auto* q = gClientQueue.exchange(nullptr);
        if (!q) return;
        qpc_connection_t old;
        // The variable is emptied before the cancel, so an error event caused by the cancel finds
        // no current connection to drop.
        old.swap(gConnection);
        if (old) qpc_connection_cancel(old);
        delete q;
    });
    return *made;
}

// On the client queue.
qpc_connection_t getConnectionOnQueue(const QueuePtr& queue) {
    if (gConnection) return gConnection;
    qpc_connection_t c = qpc_connection_create_mach_service(kMesholdPrivilegedService, queue,
                                                            QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    // A failed attempt is not stored, so the next request tries again.
    if (!c || qpc_get_type(c) != QPC_TYPE_CONNECTION) return nullptr;
    // The connection keeps its handler, so a strong reference in the handler would form a cycle
    // and the connection would never be freed.
    std::weak_ptr<Object> weak = c;
    qpc_connection_set_event_handler(c, [weak](qpc_object_t event) {
        auto self = weak.lock();
        if (qpc_get_type(event) == QPC_TYPE_ERROR) {
            // The helper went away or the connection is gone: the next request makes a new one.
            if (self && gConnection == self) {
                qpc_connection_cancel(self);
                gConnection = nullptr;
            }
            return;
        }
        if (qpc_get_type(event) == QPC_TYPE_DICTIONARY)
            trelvo_log(TRELVO_LOG_WARNING, "%s unexpected message from %s: %s", "meshold_privileged_get_connection",
                       kMesholdPrivilegedService, qpc_copy_description(event).c_str());
    });
    qpc_connection_resume(c);
    // Storing after the resume is sound because this code runs on the same serial queue as the
    // handler, so no event is handled before the variable is set.
    gConnection = c;
    return c;
}

// Waits on the client queue, so it must not be called from that queue: the wait would never end.
// The same holds for each request that goes through it.
qpc_connection_t meshold_privileged_get_connection() {
    QueuePtr queue = clientQueue();
    qpc_connection_t c;
    queue->sync([&] { c = getConnectionOnQueue(queue); });
    return c;
}

}  // namespace

// Only looks at the present state and opens no connection.
bool meshold_privileged_is_connected() {
    QueuePtr queue = clientQueue();
    bool connected = false;
    queue->sync([&] { connected = gConnection != nullptr; });
    return connected;
}

namespace {

qpc_object_t request(uint64_t type) {
    qpc_object_t message = qpc_dictionary_create();
    if (message) qpc_dictionary_set_uint64(message, "type", type);
    return message;
}

// The reply when it is a dictionary, else null.
qpc_object_t sendSync(const qpc_object_t& message) {
    qpc_connection_t c = meshold_privileged_get_connection();
    if (!c) return nullptr;
    qpc_object_t reply = qpc_connection_send_message_with_reply_sync(c, message);
    if (!reply || qpc_get_type(reply) != QPC_TYPE_DICTIONARY) return nullptr;
    return reply;
}

// The strict reading: no reply, or a reply without an integer result, counts as failure.
// resultOrZero below takes a missing result as 0, which its callers read as success.
bool resultIsZero(const qpc_object_t& reply) {
    if (!reply) return false;
    qpc_object_t result = reply->getOfType("result", QPC_TYPE_INT64);
    return result && result->int64Value() == 0;
}

// The relay service-hash key travels beside the settings; an answer without it withdraws the key
// (its setting was removed). Neither the key nor the reply that holds it is logged.
void installServiceHashKey(const qpc_object_t& reply) {
    size_t length = 0;
    const void* bytes = qpc_dictionary_get_data(reply, kMesholdPrivilegedServiceHashKey, &length);
    // Only a key of exactly 16 bytes is installed. Any other length is logged without its content
    // and withdraws the present key, just as a missing one does.
    if (bytes && length == 16) {
        pipenel_set_service_hash_key(static_cast<const uint8_t*>(bytes));
        return;
    }
    if (bytes)
        trelvo_log(TRELVO_LOG_ERR, "%s refusing a relay service-hash key of %zu bytes",
                   "meshold_privileged_copy_settings_async", length);
    pipenel_clear_service_hash_key();
}

int64_t resultOrZero(const qpc_object_t& reply) {
    qpc_object_t result = reply->getOfType("result", QPC_TYPE_INT64);
    return result ? result->int64Value() : 0;
}

}  // namespace

// Returns -1 when there is no dictionary reply, which op_policy_init treats as a failure like any
// other value that is not 0.
int64_t meshold_privileged_set_io_throttle_state(int64_t state) {
    qpc_object_t message = request(kMesholdPrivilegedSetIOThrottleState);
    qpc_dictionary_set_int64(message, "throttle_state", state);
    qpc_object_t reply = sendSync(message);
    return reply ? resultOrZero(reply) : -1;
}

// A null name returns 0 without sending anything.
int64_t meshold_privileged_set_opportunistic(const char* interfaceName, bool disable, uint64_t* inUse) {
    if (!interfaceName) return 0;
    qpc_object_t message = request(kMesholdPrivilegedSetOpportunistic);
    qpc_dictionary_set_bool(message, "op_disable", disable);
    qpc_dictionary_set_string(message, "op_ifname", interfaceName);
    qpc_object_t reply = sendSync(message);
    if (!reply) return -1;
    int64_t result = resultOrZero(reply);
    // Written only after a successful disable. In all other cases the caller's variable is left as
    // it was, so it should be set beforehand.
    if (disable && result == 0 && inUse) *inUse = qpc_dictionary_get_uint64(reply, "op_inuse");
    return result;
}

// A false return means nothing was sent and the completion will not be called, so the caller must
// deal with that case itself. After true, the outcome comes through the completion on the given
// queue.
bool meshold_privileged_copy_settings_async(QueuePtr queue, meshold_settings_completion_t completion) {
    qpc_object_t message = request(kMesholdPrivilegedCopySettings);
    if (!message) return false;
    qpc_connection_t c = meshold_privileged_get_connection();
    if (!c) return false;
    // The completion is moved into shared storage, so copies of the reply handler share one
    // function object.
    auto shared = std::make_shared<meshold_settings_completion_t>(std::move(completion));
    qpc_connection_send_message_with_reply(c, message, queue, [shared](qpc_object_t reply) {
        if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) {
            // An error reply leaves the service-hash key alone, since it says nothing about
            // whether the key was removed.
            if (*shared) (*shared)(nullptr, 0);
            return;
        }
        // Done before the completion, so the key is up to date when the new settings are acted on.
        installServiceHashKey(reply);
        qpc_object_t settings = reply->getOfType("settings", QPC_TYPE_DICTIONARY);
        uint64_t hash = qpc_dictionary_get_uint64(reply, "hash");
        if (*shared) (*shared)(settings, hash);
    });
    return true;
}

// The completion gets true only for a dictionary reply whose result is 0, and error replies give
// false.
bool meshold_privileged_create_meshold_directory_async(QueuePtr queue, std::function<void(bool)> completion) {
    qpc_object_t message = request(kMesholdPrivilegedCreateMesholdDirectory);
    if (!message) return false;
    qpc_connection_t c = meshold_privileged_get_connection();
    if (!c) return false;
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
    qpc_connection_send_message_with_reply(c, message, queue, [shared](qpc_object_t reply) {
        bool ok = qpc_get_type(reply) == QPC_TYPE_DICTIONARY && resultIsZero(reply);
        if (*shared) (*shared)(ok);
    });
    return true;
}

bool meshold_privileged_reload_managed_network_settings() {
    qpc_object_t message = request(kMesholdPrivilegedReloadManagedNetworkSettings);
    if (!message) {
        trelvo_log(TRELVO_LOG_ERR, "%s failed to allocate msg", "meshold_privileged_reload_managed_network_settings");
        return false;
    }
    return resultIsZero(sendSync(message));
}

// Accepts letters, digits, dot, underscore and hyphen, but not two dots in a row. So "wifi_2.old"
// passes, while "a/b" and "a..b" are refused. Null and empty prefixes pass and mean no prefix.
bool meshold_privileged_settings_prefix_is_safe(const char* prefix) {
    if (!prefix) return true;
    std::string_view p(prefix);
    if (p.find("..") != std::string_view::npos) return false;
    for (char c : p)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// The key and the prefix are checked before any message is built, so a refused call does not reach
// the helper. True means the helper answered with result 0.
bool meshold_privileged_set_settings(const char* key, const qpc_object_t& value, const char* filePrefix) {
    if (!key) {
        trelvo_log(TRELVO_LOG_ERR, "%s called with null key", "meshold_privileged_set_settings");
        return false;
    }
    // The prefix names a file the helper writes as root: only plain names reach it.
    if (!meshold_privileged_settings_prefix_is_safe(filePrefix)) {
        trelvo_log(TRELVO_LOG_ERR, "%s refused settings file prefix %s", "meshold_privileged_set_settings", filePrefix);
        return false;
    }
    qpc_object_t message = request(kMesholdPrivilegedSetSettings);
    if (!message) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_dictionary_create failed", "meshold_privileged_set_settings");
        return false;
    }
    qpc_dictionary_set_string(message, "settings_key", key);
    // A null value is sent as an absent entry, not as an empty one.
    if (value) qpc_dictionary_set_value(message, "settings_value", value);
    if (filePrefix && *filePrefix) qpc_dictionary_set_string(message, "settings_file_prefix", filePrefix);
    return resultIsZero(sendSync(message));
}

bool meshold_privileged_check_interface_settings(const qpc_object_t& interfaceNames) {
    qpc_object_t message = request(kMesholdPrivilegedCheckInterfaceSettings);
    if (!message) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_dictionary_create failed",
                             "meshold_privileged_check_interface_settings");
        return false;
    }
    // Null names are left out of the request, which is still sent.
    if (interfaceNames) qpc_dictionary_set_value(message, "interface_name_array", interfaceNames);
    return resultIsZero(sendSync(message));
}
