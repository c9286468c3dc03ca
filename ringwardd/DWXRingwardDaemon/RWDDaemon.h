#pragma once

// The daemon's root object: creating it brings the daemon up in its fixed order, handles its
// launch events and posts the connection-request notification at the end of start-up.

#include <memory>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayControllers.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDRecentsController.h"
#include "ringwardd/DWXRingwardDaemon/RWDVoIPApplicationController.h"

inline constexpr const char* RWDConnectionRequestNotification = "com.quillon.dialwick.ringwarddaemon.connectionrequest";

class RWDDaemon : public std::enable_shared_from_this<RWDDaemon> {
public:
    static std::shared_ptr<RWDDaemon> sharedInstance();
    static void resetForTests();
    ~RWDDaemon();

    std::string debugDescription() const;

    // The launch events of the three streams, by event name.
    void handleNotifyEvent(const std::string& name);
    void handleDistributedEvent(const std::string& name, const kestros::plist::Value& userInfo);
    void handleTelephonyEvent(const std::string& name, const kestros::plist::Value& userInfo);

    const std::shared_ptr<RWDCallStateController>& callStateController() const { return callStateController_; }
    const std::shared_ptr<RWDRelayMessagingController>& relayMessagingController() const { return relayMessagingController_; }
    const std::shared_ptr<RWDRecentsController>& recentsController() const { return recentsController_; }
    const std::shared_ptr<RWDRelayClientController>& relayClientController() const { return relayClientController_; }
    const std::shared_ptr<RWDRelayHostController>& relayHostController() const { return relayHostController_; }
    const std::shared_ptr<RWDRelayCommonController>& relayCommonController() const { return relayCommonController_; }
    const std::shared_ptr<RWDVoIPApplicationController>& voipApplicationController() const {
        return voipApplicationController_;
    }
    void setCallStateController(std::shared_ptr<RWDCallStateController> c) { callStateController_ = std::move(c); }
    void setRelayMessagingController(std::shared_ptr<RWDRelayMessagingController> c) {
        relayMessagingController_ = std::move(c);
    }
    void setRecentsController(std::shared_ptr<RWDRecentsController> c) { recentsController_ = std::move(c); }
    void setRelayClientController(std::shared_ptr<RWDRelayClientController> c) { relayClientController_ = std::move(c); }
    void setRelayHostController(std::shared_ptr<RWDRelayHostController> c) { relayHostController_ = std::move(c); }
    void setRelayCommonController(std::shared_ptr<RWDRelayCommonController> c) { relayCommonController_ = std::move(c); }
    void setVoipApplicationController(std::shared_ptr<RWDVoIPApplicationController> c) {
        voipApplicationController_ = std::move(c);
    }

private:
    RWDDaemon() = default;
    void start();
    void registerLaunchEventHandlers();
    void setUpLoggingListener();

    std::shared_ptr<RWDCallStateController> callStateController_;
    std::shared_ptr<RWDRelayMessagingController> relayMessagingController_;
    std::shared_ptr<RWDRecentsController> recentsController_;
    std::shared_ptr<RWDVoIPApplicationController> voipApplicationController_;
    std::shared_ptr<RWDRelayClientController> relayClientController_;
    std::shared_ptr<RWDRelayHostController> relayHostController_;
    std::shared_ptr<RWDRelayCommonController> relayCommonController_;
    std::shared_ptr<RWDRelayCallDelegateImpl> relayCallDelegate_;
    std::vector<int> notifyTokens_;
    std::vector<kestros::notify::ObserverToken> observers_;
    std::vector<uint64_t> distributedTokens_;
};
