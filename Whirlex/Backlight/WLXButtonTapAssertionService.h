#pragma once

// Button tap assertions: an app in front claims the next single press of some buttons. Per
// client process the service keeps the connections and a stack of active ones; the top one's
// buttons go to the handler the shell registers for the process (the app's view controller).
// Ending the assertion tells the client and falls back to the next active connection.
// A process is its pid with its start time (a connection's from its audit token, the shell's
// from its launch of the app): a later process given the same pid is another client, whose
// claims never reach the handler of the one before.
//
// Protocol on WLXSButtonTapAssertionServiceName (no entitlement):
//   client to shell: {"request": "initializeWithButtons", "buttons": n} | {"request": "activate"}
//                    | {"request": "deactivate"}; a request sent with a reply is answered
//                    {"ok": true} or {"error": text}
//   shell to client: {"message": "deactivate", "code": n}

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/qpc/Api.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using kestros::wlx::WLXSButtonTapAssertionServiceName;

// A client process as the kernel names it: the pid with the process's start time (clock ticks
// since boot; 0 only for a process with no kernel process behind it, a simulated one).
struct WLXButtonTapAssertionProcess {
    int32_t pid = -1;
    uint64_t startTime = 0;
    auto operator<=>(const WLXButtonTapAssertionProcess&) const = default;
};

class WLXButtonTapAssertionHandler {
public:
    virtual ~WLXButtonTapAssertionHandler() = default;
    virtual void activateButtonTapAssertionWithButtons(uint32_t buttons) = 0;
    virtual void deactivateButtonTapAssertion() = 0;
};

struct WLXButtonTapAssertionRequest {
    enum class Kind { InitializeWithButtons, Activate, Deactivate };
    Kind kind = Kind::Activate;
    uint32_t buttons = 0;
    static std::optional<WLXButtonTapAssertionRequest> parse(const kestros::qpc::qpc_object_t& message, std::string* error);
};

class WLXProcessButtonTapAssertions;

class WLXButtonTapAssertionConnection : public std::enable_shared_from_this<WLXButtonTapAssertionConnection> {
public:
    // A client over QPC, or one in this process that hears deactivate: through a callback.
    explicit WLXButtonTapAssertionConnection(kestros::qpc::qpc_connection_t connection,
                                             std::function<void(uint32_t)> deactivated = nullptr);
    ~WLXButtonTapAssertionConnection();
    void initializeWithButtons(uint32_t buttons) { buttons_ = buttons; }
    void activate();
    void deactivate();
    // Tells the client its assertion ended.
    void sendDeactivate(uint32_t code);
    uint32_t buttons() const { return buttons_; }
    void setOwner(std::weak_ptr<WLXProcessButtonTapAssertions> owner) { owner_ = std::move(owner); }

private:
    kestros::qpc::qpc_connection_t connection_;
    std::weak_ptr<WLXProcessButtonTapAssertions> owner_;
    uint32_t buttons_ = 0;
    std::function<void(uint32_t)> deactivated_;
};

class WLXProcessButtonTapAssertions : public std::enable_shared_from_this<WLXProcessButtonTapAssertions> {
public:
    explicit WLXProcessButtonTapAssertions(WLXButtonTapAssertionProcess process) : process_(process) {}
    ~WLXProcessButtonTapAssertions();
    void addConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c);
    void removeConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c);
    void activateConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c);
    void deactivateConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c);
    bool isActive() const;
    bool isEmpty() const;
    std::shared_ptr<WLXButtonTapAssertionConnection> activeConnection() const;
    void setHandler(std::weak_ptr<WLXButtonTapAssertionHandler> handler);
    const WLXButtonTapAssertionProcess& process() const { return process_; }

private:
    // Record operations arrive on the connections' queues and from the main thread.
    mutable std::recursive_mutex m_;
    std::vector<std::shared_ptr<WLXButtonTapAssertionConnection>> connections_;
    std::vector<std::shared_ptr<WLXButtonTapAssertionConnection>> activeConnectionStack_;
    WLXButtonTapAssertionProcess process_;
    std::weak_ptr<WLXButtonTapAssertionHandler> handler_;
};

class WLXButtonTapAssertionService : public WLXSharedComponent<WLXButtonTapAssertionService> {
public:
    static constexpr const char* kComponentName = "WLXButtonTapAssertionService";
    ~WLXButtonTapAssertionService();

    // The handler of that very process: a client whose start time differs is not it.
    void setHandler(std::weak_ptr<WLXButtonTapAssertionHandler> handler, WLXButtonTapAssertionProcess process);
    // Ends the process's active assertion (code 1: a claimed button was pressed).
    void deactivate(uint32_t code, WLXButtonTapAssertionProcess process);

    // A client in this process: it names its buttons and activates at once.
    struct Connection {
        uint32_t buttons = 0;
        std::function<void(int64_t code)> deactivate;
    };
    void addConnection(WLXButtonTapAssertionProcess process, Connection c);
    bool hasActiveConnection(WLXButtonTapAssertionProcess process) const;
    bool hasRecord(WLXButtonTapAssertionProcess process) const;

private:
    friend class WLXSharedComponent<WLXButtonTapAssertionService>;
    WLXButtonTapAssertionService() = default;
    void didCreate();
    std::shared_ptr<WLXProcessButtonTapAssertions> recordFor(WLXButtonTapAssertionProcess process, bool create);
    void accept(const kestros::qpc::qpc_connection_t& peer);

    struct State {
        std::mutex assertionsLock;
        std::map<WLXButtonTapAssertionProcess, std::shared_ptr<WLXProcessButtonTapAssertions>> processAssertions;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    kestros::qpc::qpc_connection_t listener_;
};

}  // namespace whirlex
