#pragma once

// The backlight service for other processes: an entitled client keeps the screen on (a forcing
// screen-on assertion of the backlight controller under a reason from its connection's own
// range), asks for a minimum brightness, may stop the sleep gesture while its assertion lasts, and
// is told every backlight change with a client-visible reason. Everything a client holds ends
// with its connection or its process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace whirlex {

// The client-visible reason of a change of the controller's reason to the new state (1 off, 3 on).
int64_t WLXBacklightServicesClientReason(uint32_t changeReason, int64_t newState);

class _WLXBacklightAssertion {
public:
    static std::shared_ptr<_WLXBacklightAssertion> assertionWithReason(std::optional<std::string> reason, int32_t number,
                                                                       bool preventsGestures, double timeoutSeconds);
    bool preventsGestures() const { return preventsGestures_; }
    int32_t reasonNumber() const { return reasonNumber_; }
    const std::optional<std::string>& reason() const { return reason_; }
    double timeoutSeconds() const { return timeoutSeconds_; }
    kestros::plist::Value toDictionary() const;

private:
    bool preventsGestures_ = false;
    int32_t reasonNumber_ = 0;
    std::optional<std::string> reason_;
    double timeoutSeconds_ = 0;
};

class _WLXMinimumBacklightAssertion {
public:
    static std::shared_ptr<_WLXMinimumBacklightAssertion> assertionWithReason(std::string reason, float nits);
    const std::string& reason() const { return reason_; }
    float nits() const { return nits_; }

private:
    std::string reason_;
    float nits_ = 0;
};

class WLXBacklightServicesServer;

class _WLXBacklightServicesServerConnection : public kestros::wlx::WLXSBacklightQPCServer,
                                              public std::enable_shared_from_this<_WLXBacklightServicesServerConnection> {
public:
    // Reasons per connection: the range from the first reason up to the next connection's.
    static constexpr int32_t kReasonsPerConnection = 10000;

    _WLXBacklightServicesServerConnection(int32_t firstAssertionReason, int32_t pid,
                                          std::weak_ptr<WLXBacklightServicesServer> server);
    ~_WLXBacklightServicesServerConnection() override;
    void start();

    void connect() override {}
    void takeAssertion(std::string key, std::string reason, std::string display, bool willPreventDim,
                       bool willPreventScreenOff, bool willPreventGestures, double timeoutSeconds) override;
    void tickleAssertionTimeout(std::string key) override;
    void releaseAssertionReason(std::string key) override;
    void takeMinimumBrightnessAssertion(std::string key, double nits, std::string display) override;
    void releaseMinimumBrightnessAssertion(std::string key) override;

    void setConnection(std::shared_ptr<kestros::qpc::ObjectConnection> connection);
    // Ends every assertion and minimum of the client.
    void releaseAssertions();
    bool preventsGestures() const;
    bool holdsAnything() const;
    void setInvalid();
    bool isInvalid() const;
    int32_t pid() const { return pid_; }
    void sendCurrentBacklightState(int64_t state);
    void sendBacklightDidChange(int64_t fromState, int64_t toState, int64_t reason);

private:
    std::shared_ptr<_WLXBacklightAssertion> removeAssertion(const std::string& key);
    void assertionRemoved(const std::shared_ptr<_WLXBacklightAssertion>& record, const std::string& key, const char* event,
                          bool tellClient);
    static void logBacklightAssertionState(int32_t pid, const char* state, const _WLXBacklightAssertion& record,
                                           const std::string& key);
    std::optional<kestros::qpc::Proxy<kestros::wlx::WLXSBacklightQPCClient>> client();
    void processStateChanged(const void* application);
    // Main queue: remembers the workspace's record of the client's process.
    void noteApplicationOfClient();

    int32_t nextAssertionReason_;
    const int32_t lastAssertionReason_;
    const bool automaticallyResumeAssertions_ = false;
    bool invalid_ = false;
    const int32_t pid_;
    std::weak_ptr<WLXBacklightServicesServer> server_;
    std::shared_ptr<kestros::qpc::ObjectConnection> connection_;
    std::map<std::string, std::shared_ptr<_WLXBacklightAssertion>> assertions_;
    std::map<std::string, std::shared_ptr<_WLXMinimumBacklightAssertion>> minimumBrightnessAssertions_;
    mutable std::recursive_mutex assertionsLock_;
    mutable std::mutex minimumBrightnessAssertionsLock_;
    kestros::notify::ObserverToken processObserver_;
    const void* application_ = nullptr;  // identity only (main queue)
};

class WLXBacklightServicesServer : public WLXSharedComponent<WLXBacklightServicesServer>,
                                   public kestros::qpc::ListenerDelegate,
                                   public HDRSHLBacklightObserver,
                                   public std::enable_shared_from_this<WLXBacklightServicesServer> {
public:
    static constexpr const char* kComponentName = "WLXBacklightServicesServer";
    static constexpr uint32_t kFirstConnectionStartingReason = 1000;

    // True when any client holds an assertion that stops the sleep gesture.
    bool anyConnectionActivelyPreventingSleep() const;
    size_t connectionCount() const;

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    void backlightWillBeOnForReason(HDRSHLBacklight& backlight, bool willBeOn, uint32_t reason) override;
    void backlightDidTurnOnForReason(HDRSHLBacklight& backlight, bool didTurnOn, uint32_t reason) override;

    int32_t oldBacklightState() const { return oldBacklightState_; }
    int32_t currentBacklightState() const { return currentBacklightState_; }

    // The main display's state told to the shell's own client-library observers (3 on, 1 off).
    void mainDisplayBacklightChanged(bool on);

    // Runs on the listener's queue just after an accepted connection becomes one that backlight
    // changes reach, before it is resumed: where a test makes a change at that moment. Set before
    // any client connects.
    void setConnectionPublishedHookForTests(std::function<void()> hook) { connectionPublishedHook_ = std::move(hook); }

private:
    friend class WLXSharedComponent<WLXBacklightServicesServer>;
    WLXBacklightServicesServer() = default;
    void didCreate();
    void connectionInvalidated(uint64_t identifier);

    int32_t oldBacklightState_ = 1;
    int32_t currentBacklightState_ = 1;
    mutable std::recursive_mutex lock_;
    std::map<uint64_t, std::shared_ptr<_WLXBacklightServicesServerConnection>> connections_;
    std::shared_ptr<kestros::qpc::ObjectListener> qpcListener_;
    uint32_t nextConnectionStartingAssertionReason_ = kFirstConnectionStartingReason;
    uint64_t nextIdentifier_ = 1;
    std::function<void()> connectionPublishedHook_;
};

}  // namespace whirlex
