#pragma once

// The named service through which other processes listen to and claim hardware buttons. A
// client registers for a button mask and an event type; when such an event arrives while the
// client's process is the top application, the shell sends it to the client and blocks for its
// answer for up to 10 s. Clients also hear of the side button going down and up.
//
// Protocol (dictionaries; a request sent with a reply is answered {"ok": true} or {"error": text}):
//   client to shell: {"request": "checkIn"}
//                    {"request": "handledButtonEventWithStatus", "status": n (0 handled)}
//                    {"request": "registerForButtons" | "unregisterForButtons", "buttons": n, "event": n}
//   shell to client: {"message": "buttonStateChanged", "down": bool}
//                    {"message": "handleButtons", "buttons": n, "event": n, "firstDownTime": n,
//                     "lastUpTime": n}
// Only a peer entitled to the button listener or to the setup-assistant service is accepted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Backlight/WLXButtonHandlers.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/qpc/Api.h"
#include "kestros/wlx/WLXSButtonListenerCache.h"

namespace whirlex {

struct WLXButtonListenerRequest {
    enum class Kind { CheckIn, HandledButtonEvent, Register, Unregister };
    Kind kind = Kind::CheckIn;
    uint32_t status = 0;
    uint32_t buttons = 0;
    uint32_t event = 0;
    // The request in a message from a client, or the reason it is refused.
    static std::optional<WLXButtonListenerRequest> parse(const kestros::qpc::qpc_object_t& message, std::string* error);
};

class WLXButtonListenerServer : public std::enable_shared_from_this<WLXButtonListenerServer> {
public:
    static std::shared_ptr<WLXButtonListenerServer> sharedInstance();
    static bool exists();
    ~WLXButtonListenerServer();

    void setDelegate(std::weak_ptr<WLXSButtonHandlerDelegate> delegate);
    std::shared_ptr<WLXSButtonHandlerDelegate> delegate() const { return delegate_.lock(); }

    // The process whose registrations are asked: the top active or activating application, else
    // the shell. Tests replace it, and the force-quit of an application that does not answer.
    void setCurrentApplicationPidForTests(std::function<int32_t()> f) { currentPid_ = std::move(f); }
    void setKillTopAppForTests(std::function<void(int32_t)> f) { killTopApp_ = std::move(f); }
    static constexpr int kResponseTimeoutSeconds = 10;

    // What a client asked (on its connection's queue).
    void handle(const kestros::qpc::qpc_connection_t& peer, const WLXButtonListenerRequest& request);
    bool hasSideButtonHandlers() const;
    size_t registrationCount() const;

private:
    WLXButtonListenerServer();
    void start();
    bool accept(const kestros::qpc::qpc_connection_t& peer);
    void _removeConnection(const kestros::qpc::qpc_connection_t& peer, int32_t pid);
    void _installHandlers();
    void _uninstallHandlers();
    void _noteButtonDown(bool down);
    void _addHandlerForButtons(uint32_t buttons, uint32_t event);
    void _removeEntryForPid(int32_t pid, uint32_t buttons, uint32_t event);
    void _removeAllEntriesForPid(int32_t pid);
    void _killTopApp(int32_t pid);
    bool dispatchButton(uint32_t buttons, uint32_t event, uint64_t firstDown, uint64_t lastUp);
    // The watcher's report (on the watcher queue) that the process being asked has ended.
    void processDied(int32_t pid);
    int32_t currentApplicationPid() const;

    using Connections = std::vector<kestros::qpc::qpc_connection_t>;

    kestros::qpc::qpc_connection_t listener_;
    mutable std::recursive_mutex m_;
    std::map<int32_t, Connections> connections_;
    kestros::dispatch::QueuePtr watcherQueue_;
    std::optional<WLXSButtonHandlerDelegate::Token> downHandlerToken_, upHandlerToken_;
    std::weak_ptr<WLXSButtonHandlerDelegate> delegate_;
    // Registrations: per (buttons, event), the connections of each process, newest first; and the
    // handler registered with the delegate for each pair.
    using PidEntry = std::map<int32_t, Connections>;
    kestros::wlx::WLXSButtonListenerCache<PidEntry> pidCache_;
    kestros::wlx::WLXSButtonListenerCache<WLXSButtonHandlerDelegate::Token> handlerTokenCache_;
    std::atomic<uint32_t> status_{0};
    std::shared_ptr<kestros::dispatch::Semaphore> handlerSemaphore_;
    // The process being waited for, and whether it went away meanwhile.
    int32_t waitingPid_ = 0;
    bool waitingPidDied_ = false;
    std::function<int32_t()> currentPid_;
    std::function<void(int32_t)> killTopApp_;
};

}  // namespace whirlex
