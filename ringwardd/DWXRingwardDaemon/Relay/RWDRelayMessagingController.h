#pragma once

// The relay between paired devices, as far as the daemon's start-up wires it: the messaging
// controller (its receivers and its test aids) and the three role controllers. This device has no
// paired phone yet, so nothing is sent; fake messages are logged and dropped.

#include <memory>
#include <string>

class RWDCallStateController;

class RWDRelayMessagingController {
public:
    void setDelegate(std::weak_ptr<RWDCallStateController> d) { delegate_ = std::move(d); }
    void setClientMessagingDelegate(std::weak_ptr<void> d) { client_ = std::move(d); }
    void setHostMessagingDelegate(std::weak_ptr<void> d) { host_ = std::move(d); }
    void setCommonMessagingDelegate(std::weak_ptr<void> d) { common_ = std::move(d); }
    // Read the "fakeMessage..." preferences of the framework domain; with no device to send to,
    // the message is logged and dropped.
    void handleFakeIncomingMessageNotification();
    void handleFakeOutgoingMessageNotification();
    size_t fakeMessagesHandled() const { return fakeMessages_; }
    std::string debugDescription() const;

private:
    std::weak_ptr<RWDCallStateController> delegate_;
    std::weak_ptr<void> client_, host_, common_;
    size_t fakeMessages_ = 0;
};

// The relay roles: each keeps the call state controller it works for.
class RWDRelayRoleController {
public:
    explicit RWDRelayRoleController(const char* role) : role_(role) {}
    void setCallStateController(std::weak_ptr<RWDCallStateController> c) { callStateController_ = std::move(c); }
    const char* role() const { return role_; }

private:
    const char* role_;
    std::weak_ptr<RWDCallStateController> callStateController_;
};

// The identity-services device list: no paired devices on this device so far.
class RWDLKSDeviceManager {
public:
    static std::shared_ptr<RWDLKSDeviceManager> sharedInstance();
    bool defaultPairedDeviceExists() const { return false; }
    bool pairedDeviceExists() const { return false; }
    std::string debugDescription() const;
};

// The activity hand-over manager of calls.
class RWDTrailmarkManager {
public:
    static std::shared_ptr<RWDTrailmarkManager> sharedInstance();
};

inline constexpr const char* RWDLKSDeviceListChangedNotification = "RWDLKSDeviceListChangedNotification";
