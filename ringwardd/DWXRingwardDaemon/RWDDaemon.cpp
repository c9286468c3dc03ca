#include "ringwardd/DWXRingwardDaemon/RWDDaemon.h"

#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDTrailmarkManager.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"
#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "RingwardDaemon";
std::mutex gMutex;
std::shared_ptr<RWDDaemon> gInstance;

// Launch events by stream, in the order the names are compared.
constexpr const char* kNotifyEvents[] = {
    "com.quillon.dialwick.ringwardd.fakeincomingmessage",
    "com.quillon.dialwick.ringwardd.fakeoutgoingmessage",
    "com.quillon.dialwick.ringwardd.kQVZACAppBundleIdentifierLaunchNotification",
};
constexpr const char* kDistributedEvents[] = {
    "com.quillon.callhistory.save.distributed.notification",
    "com.quillon.dialwick.ringwarddaemon.voip.uninstall",
};
constexpr const char* kTelephonyEventPrefix = "com.quillon.dialwick.ringwardd.";
constexpr const char* kTelephonyEvents[] = {
    "com.quillon.dialwick.ringwardd.kFNKSettingCallCapabilitiesChangedNotification",
    "com.quillon.dialwick.ringwardd.kFNKCallStatusChangeNotification",
    "com.quillon.dialwick.ringwardd.kFNKCallEndedInDoNotDisturbNotification",
};
// A launch event as the in-process notification the controllers take: only an event whose user
// information is a dictionary makes one.
std::optional<kestros::notify::Notification> notificationFromEvent(const std::string& name, const Value& userInfo) {
    if (!userInfo.isDictionary()) return std::nullopt;
    return kestros::notify::Notification{name, nullptr, userInfo};
}

std::string eventDescription(const std::string& name, const Value& userInfo) {
    return fmt::format("<event name={} userInfo={}>", name, userInfo.isNull() ? std::string("(null)") : userInfo.description());
}
}  // namespace

std::shared_ptr<RWDDaemon> RWDDaemon::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gInstance) {
        gInstance = std::shared_ptr<RWDDaemon>(new RWDDaemon());
        gInstance->start();
    }
    return gInstance;
}

void RWDDaemon::resetForTests() {
    std::shared_ptr<RWDDaemon> old;
    {
        std::lock_guard lock(gMutex);
        old = std::move(gInstance);
    }
    if (old && old->callStateController_) old->callStateController_->invalidate();
    RWDReportingController::resetForTests();
    RWDRouteManager::resetForTests();
    RWDTrailmarkManager::resetForTests();
}

RWDDaemon::~RWDDaemon() {
    FNKTelephonyCenterRemoveEveryObserver(this);
    for (int t : notifyTokens_) kestros::notify::notify_cancel(t);
    for (auto t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    for (auto t : distributedTokens_)
        kestros::notify::DistributedCenter::defaultCenter().removeObserver(kestros::notify::ObserverToken(t));
}

void RWDDaemon::start() {
    RWDLog(kCategory, 2, "Initializing RWDDaemon");
    registerLaunchEventHandlers();
    RWDCallCapabilities::sharedInstance();
    callStateController_ = RWDCallStateController::create();
    relayMessagingController_ = RWDRelayMessagingController::create();
    auto reporting = RWDReportingController::sharedInstance();
    reporting->addReporter(std::make_shared<RWDPowerLogReporter>());
    reporting->addReporter(std::make_shared<RWDBriselReporter>());
    reporting->addReporter(std::make_shared<RWDMTXReporter>());
    reporting->addReporter(std::make_shared<RWDTallyrelReporter>());
    voipApplicationController_ = std::make_shared<RWDVoIPApplicationController>();
    callStateController_->setRelayMessagingController(relayMessagingController_);
    relayClientController_ = std::make_shared<RWDRelayClientController>();
    relayClientController_->setCallStateController(callStateController_);
    relayHostController_ = std::make_shared<RWDRelayHostController>();
    relayHostController_->setCallStateController(callStateController_);
    relayCommonController_ = std::make_shared<RWDRelayCommonController>();
    relayCommonController_->setCallStateController(callStateController_);
    relayCallDelegate_ = std::make_shared<RWDRelayCallDelegateImpl>();
    relayCallDelegate_->setCallStateController(callStateController_);
    callStateController_->setRelayCallDelegate(relayCallDelegate_);
    std::weak_ptr<RWDCallStateController> weakController = callStateController_;
    callStateController_->setLKSCallCenter(RWDLKSCallCenter::create(
        kestros::lks::Service::create(kRWDLKSCallServiceName), [weakController](const RWDLKSCallPtr& call) {
            auto c = weakController.lock();
            if (!c) return;
            c->setCallDelegatesIfNeeded(call);
            c->propertiesChangedForCall(call);
        }));
    relayMessagingController_->setDelegate(callStateController_);
    relayMessagingController_->setClientMessagingDelegate(relayClientController_);
    relayMessagingController_->setHostMessagingDelegate(relayHostController_);
    relayMessagingController_->setCommonMessagingDelegate(relayCommonController_);
    DWXCallCenter::_sharedInstanceWithDaemonDelegate(callStateController_.get());
    callStateController_->setShouldRelayToOtherDevices(DWXCallCapabilitiesAreRelayCallingFeaturesEnabled());
    RWDLog(kCategory, 2, "Initialized call state controller with relay capabilities={}",
           callStateController_->shouldRelayToOtherDevices() ? 1 : 0);
    RWDTransactionManager::sharedInstance();
    recentsController_ = RWDRecentsController::create();
    RWDTrailmarkManager::sharedInstance();
    RWDRouteManager::sharedInstance();
    setUpLoggingListener();
    kestros::notify::notify_post(RWDConnectionRequestNotification);
    callStateController_->handleAllNewCalls();
    RWDLog(kCategory, 2, "Initialized RWDDaemon");
}

void RWDDaemon::registerLaunchEventHandlers() {
    // Events are handled on the main queue, so those that come during start-up wait for it.
    std::weak_ptr<RWDDaemon> weak = weak_from_this();
    for (const char* name : kNotifyEvents) {
        int token = -1;
        std::string n = name;
        if (kestros::notify::notify_register_dispatch(name, &token, kestros::dispatch::Queue::main(), [weak, n](int) {
                if (auto self = weak.lock()) self->handleNotifyEvent(n);
            }) == 0)
            notifyTokens_.push_back(token);
    }
    auto& distributed = kestros::notify::DistributedCenter::defaultCenter();
    for (const char* name : kDistributedEvents) {
        auto t = distributed.addObserver(name, std::nullopt, kestros::dispatch::Queue::main(),
                                         [weak](const kestros::notify::DistributedNotification& n) {
                                             if (auto self = weak.lock()) self->handleDistributedEvent(n.name, n.userInfo);
                                         });
        if (t) distributedTokens_.push_back(t->id());
    }
    // The telephony stream's events are the telephony centre's notifications, named after them
    // (the centre calls its observers on the main queue).
    for (const char* name : kTelephonyEvents) {
        std::string event = name;
        std::string notification = event.substr(std::string_view(kTelephonyEventPrefix).size());
        FNKTelephonyCenterAddObserver(this, notification,
                                      [weak, event](const std::string&, const FNKCallRef&, const Value& userInfo) {
                                          if (auto self = weak.lock()) self->handleTelephonyEvent(event, userInfo);
                                      });
    }
}

void RWDDaemon::handleNotifyEvent(const std::string& name) {
    if (name == kNotifyEvents[0]) {
        RWDLog(kCategory, 2, "Launched by fake incoming message");
        relayMessagingController_->handleFakeIncomingMessageNotification();
    } else if (name == kNotifyEvents[1]) {
        RWDLog(kCategory, 2, "Launched by fake outgoing message");
        relayMessagingController_->handleFakeOutgoingMessageNotification();
    } else if (name == kNotifyEvents[2]) {
        RWDLog(kCategory, 2, "Launched by the messaging daemon's app launch notification");
    }
}

void RWDDaemon::handleDistributedEvent(const std::string& name, const Value& userInfo) {
    if (name == kDistributedEvents[0]) {
        recentsController_->clearNotificationsIfNecessary();
    } else if (name == kDistributedEvents[1]) {
        auto notification = notificationFromEvent(name, userInfo);
        if (!notification) {
            RWDLog(kCategory, 4, "Could not create notification for QPC event {}", eventDescription(name, userInfo));
            return;
        }
        voipApplicationController_->handleApplicationUninstalledNotification(*notification);
    }
}

void RWDDaemon::handleTelephonyEvent(const std::string& name, const Value& userInfo) {
    if (name != kTelephonyEvents[2]) return;  // the others only launch the daemon
    auto notification = notificationFromEvent(name, userInfo);
    if (!notification) {
        RWDLog(kCategory, 4, "Could not create notification for QPC event {}", eventDescription(name, userInfo));
        return;
    }
    callStateController_->callController()->telephonyCallDataSource()->handleCallEndedInDoNotDisturbNotification(
        notification->userInfo);
}

void RWDDaemon::setUpLoggingListener() {
    DWXLogging::registerForShouldLogChangedNotification();
    std::weak_ptr<RWDDaemon> weak = weak_from_this();
    observers_.push_back(kestros::notify::NotificationCenter::defaultCenter().addObserver(
        DWXLoggingShouldLogChangedNotification, nullptr, kestros::dispatch::Queue::main(),
        [weak](const kestros::notify::Notification&) {
            auto self = weak.lock();
            if (self && DWXLogging::shouldLogType("Phone"))
                RWDLog(kCategory, 2, "Logging is now enabled. Dumping debug info\n{}", self->debugDescription());
        }));
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background)->async([] {
        if (DWXLogging::isTrekmorEnabled()) {
            DWXLogging::enablePhoneLogging();
            RWDLog(kCategory, 2, "Enabled Phone logging because trekmor is enabled");
        }
    });
}

std::string RWDDaemon::debugDescription() const {
    std::string out;
    out += fmt::format("{}\n", fmt::format("<DWXCallCapabilities relayCallingFeaturesEnabled={}>",
                                           DWXCallCapabilitiesAreRelayCallingFeaturesEnabled() ? 1 : 0));
    out += fmt::format("{}\n", RWDCallCapabilities::sharedInstance()->debugDescription());
    out += fmt::format("{}\n", RWDLKSDeviceManager::sharedInstance()->debugDescription());
    out += fmt::format("{}\n", relayMessagingController_->debugDescription());
    return out;
}
