#pragma once

// This process's connection to the system-wide accessibility server (kestros-axserver): posts,
// observers, user-interface messages and zoom focus share it. The server's death is seen here
// (the connection interrupted after it had answered), once per death, and handed to the death
// callbacks on the main queue; the next send reconnects.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace kestros::accessibility::detail {

// How long a tool or the event server waits for a peer that is there (real time: the peer is
// another process).
inline constexpr time::Duration kPeerWait = std::chrono::seconds(5);

class AXClient : public std::enable_shared_from_this<AXClient> {
public:
    using NotificationSink = std::function<void(int32_t posterPid, int32_t kind, const plist::Value& data)>;

    static AXClient& shared();
    // The same, for holders that must not bring it back once a test reset dropped it.
    static std::shared_ptr<AXClient> sharedPtr();
    AXClient();
    ~AXClient();

    void send(const qpc::qpc_object_t& message);
    // The reply, or an error when the server is not there or answered {"error"}.
    Result<qpc::qpc_object_t> sendSync(const qpc::qpc_object_t& message);

    // Observers of this process, by the identifier the server knows them under.
    uint64_t addNotificationSink(NotificationSink sink);
    void removeNotificationSink(uint64_t id);

    // Messages of the server with that "op" ("event": records handed to applications after
    // "subscribeEvents"; "zoom": the magnifier's state after "zoomWatch").
    uint64_t addMessageSink(const std::string& op, std::function<void(const qpc::qpc_object_t& message)> sink);
    void removeMessageSink(uint64_t id);

    uint64_t addDeathCallback(std::function<void()> callback);
    void removeDeathCallback(uint64_t token);
    // Makes sure the connection exists and the server answered once, so that its death is seen.
    void watchServer();

private:
    qpc::qpc_connection_t connection();
    void handle(const qpc::qpc_object_t& event);
    void answered() { alive_.store(true); }

    std::mutex m_;
    qpc::qpc_connection_t connection_;
    dispatch::QueuePtr queue_;
    std::map<uint64_t, std::shared_ptr<NotificationSink>> sinks_;
    std::map<uint64_t, std::shared_ptr<std::function<void()>>> deathCallbacks_;
    std::map<uint64_t, std::pair<std::string, std::shared_ptr<std::function<void(const qpc::qpc_object_t&)>>>>
        messageSinks_;
    uint64_t nextID_ = 1;
    std::atomic<bool> alive_{false};
};

// A qpc error object or {"error": text} reply as an error.
Result<qpc::qpc_object_t> replyOrError(const qpc::qpc_object_t& reply, const std::string& what);

}  // namespace kestros::accessibility::detail
