#pragma once

// Button tap assertions: an app in front claims the next single press of some buttons. Per
// client process the service keeps the connections and a stack of active ones; the top one's
// buttons go to the handler the shell registers for the process (the app's view controller).
// Ending the assertion tells the client and falls back to the next active connection.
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
    explicit WLXProcessButtonTapAssertions(int32_t pid) : pid_(pid) {}
    ~WLXProcessButtonTapAssertions();
    void addConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c);
    void removeConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c);
    void activateConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c);
    void deactivateConnection(const std::shared_ptr<WLXButtonTapAssertionConnection>& c);
    bool isActive() const;
    bool isEmpty() const;
    std::shared_ptr<WLXButtonTapAssertionConnection> activeConnection() const;
    void setHandler(std::weak_ptr<WLXButtonTapAssertionHandler> handler);
    int32_t pid() const { return pid_; }

private:
    // Record operations arrive on the connections' queues and from the main thread.
    mutable std::recursive_mutex m_;
    std::vector<std::shared_ptr<WLXButtonTapAssertionConnection>> connections_;
    std::vector<std::shared_ptr<WLXButtonTapAssertionConnection>> activeConnectionStack_;
    int32_t pid_;
    std::weak_ptr<WLXButtonTapAssertionHandler> handler_;
};

class WLXButtonTapAssertionService : public WLXSharedComponent<WLXButtonTapAssertionService> {
public:
    static constexpr const char* kComponentName = "WLXButtonTapAssertionService";
    ~WLXButtonTapAssertionService();

    void setHandler(std::weak_ptr<WLXButtonTapAssertionHandler> handler, int32_t pid);
    // Ends the process's active assertion (code 1: a claimed button was pressed).
    void deactivate(uint32_t code, int32_t pid);

    // A client in this process: it names its buttons and activates at once.
    struct Connection {
        uint32_t buttons = 0;
        std::function<void(int64_t code)> deactivate;
    };
    void addConnection(int32_t pid, Connection c);
    bool hasActiveConnection(int32_t pid) const;
    bool hasRecord(int32_t pid) const;

private:
    friend class WLXSharedComponent<WLXButtonTapAssertionService>;
    WLXButtonTapAssertionService() = default;
    void didCreate();
    std::shared_ptr<WLXProcessButtonTapAssertions> recordFor(int32_t pid, bool create);
    void accept(const kestros::qpc::qpc_connection_t& peer);

    struct State {
        std::mutex assertionsLock;
        std::map<int32_t, std::shared_ptr<WLXProcessButtonTapAssertions>> processAssertionsByPid;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    kestros::qpc::qpc_connection_t listener_;
};

}  // namespace whirlex
