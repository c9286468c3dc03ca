#include "Whirlex/Wrist/WLXUIOnWristManager.h"

#include <algorithm>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSOnWrist.h"

namespace whirlex {

using namespace kestros;
using kestros::qpc::ObjectConnection;
namespace cat = kestros::wlx::WLXLogCategory;

namespace {

constexpr const char* kFakeAlwaysOnWristNotification = "com.quillon.Whirlex.fakeAlwaysOnWrist";
constexpr const char* kDisableWristDetectionChangedNotification = "WLXDisableWristDetectionChangedNotification";
// The literal the battery status posts (the constant's name has a "d" its value lacks).
constexpr const char* kACStatusChangeNotification = "kHDRSHLACStatusChangeNotification";
// Where the device-management profile's effective restrictions live (the read-only managed layer).
constexpr const char* kRestrictionsDomain = "com.quillon.managedconfiguration.restrictions";
constexpr const char* kForceWristDetectionRestriction = "forceWristDetectionEnabled";

prefs::UserDefaults shellDefaults() { return prefs::UserDefaults(wlx::kWLXSPreferencesDomain); }

std::string describe(const ObjectConnection& c) {
    return "<connection pid " + std::to_string(c.processIdentifier()) + " " + c.processName() + ">";
}

}  // namespace

// The service's listener and what each client connection exports: calls go to the manager.
struct WLXUIOnWristManager::Service : qpc::ListenerDelegate {
    struct Exported : wlx::WLXOnWristServerExportedInterface {
        std::weak_ptr<WLXUIOnWristManager> manager;
        void getOnWristState(std::function<void(int64_t)> reply) override {
            if (auto m = manager.lock()) m->getOnWristState(std::move(reply));
        }
        void forceOnWristUpdate() override {
            if (auto m = manager.lock()) m->forceOnWristUpdateFromClient(ObjectConnection::current());
        }
        void requestWristDetectionDisabledStatusWithCompletion(std::function<void(bool, std::string)> completion) override {
            if (auto m = manager.lock()) m->requestWristDetectionDisabledStatusWithCompletion(std::move(completion));
        }
    };

    bool shouldAcceptNewConnection(qpc::ObjectListener&, const ObjectConnection::Ptr& connection) override {
        auto m = manager.lock();
        if (!m) return false;
        connection->setRemoteObjectInterface(wlx::WLXOnWristClientInterface());
        connection->setExportedInterface(wlx::WLXOnWristServerInterface());
        auto exported = std::make_shared<Exported>();
        exported->manager = manager;
        connection->setExportedObject<wlx::WLXOnWristServerExportedInterface>(exported);
        std::weak_ptr<WLXUIOnWristManager> weakManager = manager;
        std::weak_ptr<ObjectConnection> weakConnection = connection;
        connection->setInvalidationHandler([weakManager, weakConnection] {
            if (auto m = weakManager.lock()) m->removeClientConnection(weakConnection.lock());
        });
        m->addClientConnection(connection);
        connection->resume();
        return true;
    }

    std::weak_ptr<WLXUIOnWristManager> manager;
    qpc::ObjectListener::Ptr listener;
};

// --- statistics of the device state

void WLXForcedOnWristTallydObserver::onWristDeviceStateDidChange(const WLXOnWristDeviceState& state) {
    metrics::setValueForScalarKey("com.quillon.accessibility.wristDetection.enabled", state.isWristDetectDisabled() ? 0 : 1);
    metrics::setValueForScalarKey("com.quillon.Whirlex.forceAlwaysOnWrist.enabled", state.isForceOnWristEnabled() ? 1 : 0);
}

// --- creation

WLXUIOnWristManager::WLXUIOnWristManager() = default;

void WLXUIOnWristManager::didCreate() {
    std::weak_ptr<WLXUIOnWristManager> weak = weak_from_this();
    wristDetectionSensor_ = WLXWristDetectionSensor::create();
    wristDetectionSensor_->setDelegate(std::weak_ptr<WLXWristDetectionSensorDelegate>(shared_from_this()));
    setupDefaultObservers();
    initOnWrist();

    allowWristDetectWhileCharging_ = shellDefaults().boolForKey("allowWristDetectWhileCharging");
    WLXLOG(cat::kOnWrist, 5, "Initializing OnWristManager.  Allows detection while charging: {}",
           allowWristDetectWhileCharging_ ? "YES" : "NO");

    auto observe = [this, weak](const char* name, void (WLXUIOnWristManager::*handler)()) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        if (notify::notify_register_dispatch(name, &token, dispatch::Queue::main(), [weak, handler](int) {
                if (auto self = weak.lock()) ((*self).*handler)();
            }) == notify::NOTIFY_STATUS_OK)
            notifyTokens_.push_back(token);
    };
    observe(kFakeAlwaysOnWristNotification, &WLXUIOnWristManager::fakeOnWristSettingChangedExternally);
    observe(kDisableWristDetectionChangedNotification, &WLXUIOnWristManager::disableWristDetectionSettingChangedExternally);
    startObservingSystemState();
    observers_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
        "WLXDeviceLockStateDidChange", nullptr, dispatch::Queue::main(), [](const notify::Notification& n) {
            const bool locked = n.userInfo.getBool("isLocked").value_or(false);
            WLXLOG(cat::kOnWrist, 5, "Device locked state changed to {}", locked ? "locked" : "unlocked");
        }));

    service_ = std::make_shared<Service>();
    service_->manager = weak;
    service_->listener = qpc::ObjectListener::forService(wlx::kWLXSOnWristMonitorServiceName);
    if (service_->listener) {
        service_->listener->setDelegate(std::weak_ptr<qpc::ListenerDelegate>(service_));
        service_->listener->resume();
    } else {
        KESTROS_LOG(log::kErr, "Whirlex: cannot serve {}", wlx::kWLXSOnWristMonitorServiceName);
    }

    if (!WLXDeviceLockManager::sharedInstance()->isPasscodeLocked()) {
        if (canWristDetectionSensorBegin(*wristDetectionSensor_)) waitingForInitialWristDetect_ = true;
        forceOnWristUpdate();
    }

    // The restriction's changes arrive on the preference broker's thread; the state is edited on main.
    restrictionObservation_ = prefs::observeDomain(kRestrictionsDomain, dispatch::Queue::main(), [weak] {
        if (auto self = weak.lock()) self->profileConnectionDidReceiveRestrictionChangedNotification();
    });
}

WLXUIOnWristManager::~WLXUIOnWristManager() {
    if (service_ && service_->listener) service_->listener->invalidate();
    std::vector<std::shared_ptr<ObjectConnection>> clients;
    {
        std::lock_guard l(connectionsLock_);
        clients.swap(clientConnections_);
    }
    for (auto& c : clients) c->invalidate();
    if (restrictionObservation_ >= 0) prefs::stopObserving(restrictionObservation_);
    stopObservingSystemState();
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    for (int t : notifyTokens_) notify::notify_cancel(t);
}

void WLXUIOnWristManager::setupDefaultObservers() {
    onWristDeviceStateObservers_ = {std::make_shared<WLXForcedOnWristTallydObserver>()};
}

void WLXUIOnWristManager::initOnWrist() {
    WLXOnWristDeviceState state;
    state.setSensorOnWristState(wristDetectionSensor_->onWristState());
    state.setForceOnWristEnabled(fakeAlwaysOnWrist());
    state.setWristDetectDisabled(isWristDetectionDisabled());
    state.setDeviceOnCharger(isDeviceCharging());
    setOnWristDeviceState(state);
    postDisableWristDetectionSettingChangedNotification();
}

// --- settings

bool WLXUIOnWristManager::wristDetectionEnabledRestriction() {
    auto path = prefs::managedPath(kRestrictionsDomain);
    if (!path) return false;
    auto restrictions = plist::readFile(*path);
    return restrictions && restrictions->getBool(kForceWristDetectionRestriction).value_or(false);
}

bool WLXUIOnWristManager::wristDetectionDisabledPreference() {
    auto defaults = shellDefaults();
    defaults.synchronize();
    return defaults.boolForKey("DisableWristDetection");
}

bool WLXUIOnWristManager::isWristDetectionDisabled() {
    if (wristDetectionEnabledRestriction()) return false;
    return wristDetectionDisabledPreference();
}

bool WLXUIOnWristManager::fakeAlwaysOnWrist() {
    // Any program can post the reload; a device that never locks off the wrist is for internal builds only.
    if (!device::isInternalBuild()) return false;
    auto defaults = shellDefaults();
    defaults.synchronize();
    return defaults.boolForKey("FakeAlwaysOnWrist");
}

bool WLXUIOnWristManager::isDeviceCharging() {
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    return battery && battery->isOnAC();
}

void WLXUIOnWristManager::postDisableWristDetectionSettingChangedNotification() {
    notify::notify_post(wlx::kWLXSWristDetectionDisabledDidChangeNotification);
}

void WLXUIOnWristManager::requestWristDetectionDisabledStatusWithCompletion(
    std::function<void(bool, std::string)> completion) {
    if (completion) completion(isWristDetectionDisabled(), std::string());
}

// --- editing the state

bool WLXUIOnWristManager::canWristDetectionSensorBegin(WLXWristDetectionSensor&) {
    if (onWristState() == wlx::WLXOnWristStateOnWrist) return false;
    if (isWristDetectionDisabled()) return false;
    if (isDeviceCharging() && !allowWristDetectWhileCharging_) return false;
    return true;
}

void WLXUIOnWristManager::updateOnWristDeviceStateWithBlock(const std::function<void(WLXOnWristDeviceState&)>& edit) {
    WLXOnWristDeviceState copy = onWristDeviceState_;
    edit(copy);
    setOnWristDeviceState(copy);
}

void WLXUIOnWristManager::wristDetectionSensorDidChangeOnWristStatus(WLXWristDetectionSensor& sensor) {
    const int64_t reading = sensor.onWristState();
    updateOnWristDeviceStateWithBlock([reading](WLXOnWristDeviceState& s) { s.setSensorOnWristState(reading); });
    lockForInitialWristDetectIfNeeded();
}

void WLXUIOnWristManager::chargerStateDidChange() {
    const bool charging = isDeviceCharging();
    updateOnWristDeviceStateWithBlock([charging](WLXOnWristDeviceState& s) { s.setDeviceOnCharger(charging); });
}

void WLXUIOnWristManager::fakeOnWristSettingChangedExternally() {
    const bool fake = fakeAlwaysOnWrist();
    updateOnWristDeviceStateWithBlock([fake](WLXOnWristDeviceState& s) { s.setForceOnWristEnabled(fake); });
}

void WLXUIOnWristManager::disableWristDetectionSettingChangedExternally() {
    const bool disabled = isWristDetectionDisabled();
    updateOnWristDeviceStateWithBlock([disabled](WLXOnWristDeviceState& s) { s.setWristDetectDisabled(disabled); });
    postDisableWristDetectionSettingChangedNotification();
}

void WLXUIOnWristManager::profileConnectionDidReceiveRestrictionChangedNotification() {
    // The profile connection calls from its own thread; the state, the assertion and the lock
    // belong to the main queue.
    std::weak_ptr<WLXUIOnWristManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->disableWristDetectionSettingChangedExternally();
    });
}

void WLXUIOnWristManager::setOnWristDeviceState(const WLXOnWristDeviceState& state) {
    const int64_t oldState = onWristDeviceState_.onWristState();
    const bool changed = !(state == onWristDeviceState_);
    if (changed) WLXLOG(cat::kOnWrist, 5, "setOnWristDeviceState: {}", state.description());
    onWristDeviceState_ = state;
    const int64_t newState = onWristDeviceState_.onWristState();
    effectiveState_.store(newState);
    if (newState != oldState) {
        if (newState == wlx::WLXOnWristStateOnWrist)
            onWristLockDisableAssertion_ = std::make_unique<WLXDeviceLockDisableAssertion>(1, "wrist");
        else
            onWristLockDisableAssertion_.reset();
    }
    if (oldState == wlx::WLXOnWristStateOnWrist && newState != wlx::WLXOnWristStateOnWrist) {
        WLXLOG(cat::kOnWrist, 5, "Went from on-wrist to off-wrist.  Attempting to passcode lock now.");
        lockDeviceIfPossible();
    }
    if (changed) onWristDeviceStateDidChange(onWristDeviceState_);
    if (newState != oldState) notifyClients();
}

void WLXUIOnWristManager::onWristDeviceStateDidChange(const WLXOnWristDeviceState& state) {
    for (auto& o : onWristDeviceStateObservers_) o->onWristDeviceStateDidChange(state);
}

void WLXUIOnWristManager::lockDeviceIfPossible() { WLXDeviceLockManager::sharedInstance()->passcodeLockNow(); }

void WLXUIOnWristManager::lockForInitialWristDetectIfNeeded() {
    if (waitingForInitialWristDetect_ && wristDetectionSensor_->onWristState() != wlx::WLXOnWristStateOnWrist)
        lockDeviceIfPossible();
    waitingForInitialWristDetect_ = false;
}

// --- detections

bool WLXUIOnWristManager::isDetectingOnWrist() const {
    return wristDetectionSensor_ && wristDetectionSensor_->isDetectingOnWrist();
}

void WLXUIOnWristManager::forceOnWristUpdate() { wristDetectionSensor_->startWristDetectionIfPossible(); }

void WLXUIOnWristManager::forceOnWristDetect() {
    std::weak_ptr<WLXUIOnWristManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->forceOnWristUpdate();
    });
}

void WLXUIOnWristManager::getOnWristState(std::function<void(int64_t)> reply) {
    std::weak_ptr<WLXUIOnWristManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, reply = std::move(reply)] {
        auto self = weak.lock();
        if (self && reply) reply(self->onWristState());
    });
}

void WLXUIOnWristManager::noteSystemStateChanged() {
    WLXLOG(cat::kOnWrist, 5, "State changed - attempting to trigger wrist detect.");
    forceOnWristUpdate();
}

void WLXUIOnWristManager::forceOnWristUpdateFromClient(const std::shared_ptr<ObjectConnection>& connection) {
    if (!connection) return;
    const std::string entitlement = wlx::kWLXSOnWristMonitorActionsEntitlement;
    auto value = connection->valueForEntitlement(entitlement);
    if (!value || value->type() != qpc::Type::Array) {
        WLXLOG(cat::kOnWrist, 5,
               "Denying forceOnWristUpdate because client {} does not have entitlements for OnWristMonitor actions \"{}\"",
               describe(*connection), entitlement);
        return;
    }
    const auto& actions = value->elements();
    const bool allowed = std::any_of(actions.begin(), actions.end(), [](const qpc::ObjectPtr& a) {
        return a->type() == qpc::Type::String && a->stringValue() == wlx::kWLXSOnWristMonitorForceWristDetectAction;
    });
    if (!allowed) {
        std::string listed;
        for (const auto& a : actions)
            listed += (listed.empty() ? "" : ", ") + (a->type() == qpc::Type::String ? a->stringValue() : std::string("?"));
        WLXLOG(cat::kOnWrist, 5, "Denying forceOnWristUpdate because client {} is missing entitlement {} from {}: ({})",
               describe(*connection), wlx::kWLXSOnWristMonitorForceWristDetectAction, entitlement, listed);
        return;
    }
    forceOnWristDetect();
}

void WLXUIOnWristManager::wristDetectionSensorDidBegin(WLXWristDetectionSensor&) {
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXUIOnWristDetectionStateDidChangeNotification, this);
}

void WLXUIOnWristManager::wristDetectionSensorDidEnd(WLXWristDetectionSensor&) {
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXUIOnWristDetectionStateDidChangeNotification, this);
    lockForInitialWristDetectIfNeeded();
}

// --- system state

void WLXUIOnWristManager::startObservingSystemState() {
    auto& centre = notify::NotificationCenter::defaultCenter();
    std::weak_ptr<WLXUIOnWristManager> weak = weak_from_this();
    observers_.push_back(centre.addWeakObserver<WLXUIOnWristManager>(
        weak, wlx::WLXPIBacklightWillTurnOff, nullptr,
        [](WLXUIOnWristManager& self, const notify::Notification&) { self.noteSystemStateChanged(); }));
    observers_.push_back(centre.addWeakObserver<WLXUIOnWristManager>(
        weak, kACStatusChangeNotification, nullptr,
        [](WLXUIOnWristManager& self, const notify::Notification&) { self.chargerStateDidChange(); }));
}

void WLXUIOnWristManager::stopObservingSystemState() {
    notify::NotificationCenter::defaultCenter().removeObservers(this, wlx::WLXPIBacklightWillTurnOff);
    notify::NotificationCenter::defaultCenter().removeObservers(this, kACStatusChangeNotification);
}

// --- clients

void WLXUIOnWristManager::accessClientConnectionsWithBlock(
    const std::function<void(std::vector<std::shared_ptr<ObjectConnection>>&)>& block) {
    std::lock_guard l(connectionsLock_);
    block(clientConnections_);
}

void WLXUIOnWristManager::addClientConnection(const std::shared_ptr<ObjectConnection>& connection) {
    accessClientConnectionsWithBlock([&](auto& clients) { clients.push_back(connection); });
    WLXLOG(cat::kOnWrist, 5, "Adding on wrist client {}", describe(*connection));
}

void WLXUIOnWristManager::removeClientConnection(const std::shared_ptr<ObjectConnection>& connection) {
    if (!connection) return;
    WLXLOG(cat::kOnWrist, 5, "Removing on wrist client {}", describe(*connection));
    accessClientConnectionsWithBlock([&](auto& clients) { std::erase(clients, connection); });
}

size_t WLXUIOnWristManager::clientConnectionCount() {
    size_t n = 0;
    accessClientConnectionsWithBlock([&](auto& clients) { n = clients.size(); });
    return n;
}

void WLXUIOnWristManager::notifyClients() {
    std::vector<std::shared_ptr<ObjectConnection>> clients;
    accessClientConnectionsWithBlock([&](auto& c) { clients = c; });
    const int64_t state = onWristState();
    for (auto& c : clients)
        c->remoteObjectProxy<wlx::WLXOnWristClientExportedInterface>()
            .call<&wlx::WLXOnWristClientExportedInterface::onWristStateChanged>(state);
    notify::notify_post(wlx::kWLXSOnWristStateDidChangeNotification);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXUIOnWristStateDidChange, this,
                                                           plist::Value::dictionary({{"state", plist::Value(state)}}));
    if (metrics::powerLogShouldLogRegisteredEvent(kWLXOnWristPowerLogClient, kWLXOnWristPowerLogEvent))
        metrics::powerLogRegisteredEvent(
            kWLXOnWristPowerLogClient, kWLXOnWristPowerLogEvent,
            plist::Value::dictionary({{"event", plist::Value(state == wlx::WLXOnWristStateOnWrist ? "onWrist" : "offWrist")}}));
}

}  // namespace whirlex
