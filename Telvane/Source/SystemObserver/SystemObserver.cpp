#include "Telvane/Source/SystemObserver/SystemObserver.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/notify/Notify.h"

namespace notify = kestros::notify;
using kestros::notify::NOTIFY_STATUS_OK;
namespace qpc = kestros::qpc;

namespace {

const char* tf(bool v) { return v ? "true" : "false"; }

fku::StaticLogger sysobs() { return makeStaticLogger("sysobs"); }

}  // namespace

std::string wifiStatusText(int status) {
    const char* name = status == 0 ? "kUnavailable" : status == 1 ? "kAvailable" : "???";
    return std::to_string(status) + ":" + name;
}

SystemObserver::SystemObserver()
    : fku::SharedLoggable<SystemObserver>("SystemObserver", makeStaticLogger("sysobs")),
      module_(getQueue(), "SystemObserver") {}

std::shared_ptr<SystemObserver> SystemObserver::create() {
    auto self = fku::make_shared_ptr<SystemObserver>();
    self->execute_async([self] { self->start(); });
    return self;
}

SystemObserver::~SystemObserver() { deregister(); }

void SystemObserver::start() {
    packetContextConnection_ = event::global::pdpContextStateChange.connectMember(
        getStrongSelf(), getQueue(), &SystemObserver::handlePacketContextState);
    module_.connect(createPropertyBusConnection());
    batterySaverMode_.bind(module_, kBatterySaverModePropertyPath,
                           [](const bool& on) { return qpc::qpc_bool_create(on); });
    wifiStatus_.bind(module_, kWifiStatusPropertyPath, [](const int& status) {
        auto d = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(d, "status", wifiStatusText(status).c_str());
        return d;
    });
    registerForNotifications();
    pollStates();
    countStartsThisBoot();
}

void SystemObserver::registerForNotifications() {
    const fku::StaticLogger& log = getLogger();
    log.write(fku::level::kDebug, "Registering for system observer notifications");
    std::weak_ptr<SystemObserver> weak = getWeakSelf();

    uint32_t status = notify::notify_register_dispatch(kDisplayStatusNotification, &displayToken_, getQueue(),
                                                       [weak](int token) {
        auto self = weak.lock();
        if (!self) {
            sysobs().write(fku::level::kInfo,
                           "System Observer has been destroyed, not handling display status notification");
            return;
        }
        uint64_t state = 0;
        notify::notify_get_state(token, &state);
        self->handleDisplayStatus(state == 0, false);
    });
    QRM_ASSERT(status == NOTIFY_STATUS_OK);
    log.log(fku::level::kDebug, "Received the token: {} for display status", displayToken_);

    status = notify::notify_register_dispatch(kLockStateNotification, &lockToken_, getQueue(), [weak](int token) {
        auto self = weak.lock();
        if (!self) {
            sysobs().write(fku::level::kInfo, "System Observer has been destroyed, not handling lock notification");
            return;
        }
        uint64_t state = 0;
        notify::notify_get_state(token, &state);
        self->handleLockStatus(state != 0, false);
    });
    QRM_ASSERT(status == NOTIFY_STATUS_OK);
    log.log(fku::level::kDebug, "Received the token: {} for lock status", lockToken_);

    if (!reachability_) reachability_ = kestros::net::Reachability::createWithZeroAddress();
    if (reachability_) {
        reachability_->setCallback(&SystemObserver::handleReachabilityChange);
        reachability_->setDispatchQueue(getQueue());
    }

    status = notify::notify_register_dispatch(kBatterySaverModeNotification, &batterySaverToken_, getQueue(),
                                              [weak](int token) {
        auto self = weak.lock();
        if (!self) {
            sysobs().write(fku::level::kInfo,
                           "System Observer has been destroyed, not handlingbattery saver mode notification");
            return;
        }
        uint64_t state = 0;
        if (notify::notify_get_state(token, &state) == notify::NOTIFY_STATUS_OK) {
            self->handleBatterySaverModeOnChange_sync(state != 0);
        }
    });
    if (status != notify::NOTIFY_STATUS_OK) {
        batterySaverToken_ = -1;
        log.log(fku::level::kError, "Failed to register for battery saver mode notification: {}", status);
    } else {
        log.log(fku::level::kDebug, "Received token: {} for battery saver mode", batterySaverToken_);
    }
}

void SystemObserver::pollStates() {
    const fku::StaticLogger& log = getLogger();
    log.write(fku::level::kInfo, "Polling for the states of screen, lock, reachability status, and battery saver mode");
    uint64_t state = 0;
    if (displayToken_ != -1) {
        notify::notify_get_state(displayToken_, &state);
        log.log(fku::level::kDebug, "Getting the display status: {}", state);
        handleDisplayStatus(state == 0, true);
    }
    if (lockToken_ != -1) {
        state = 0;
        notify::notify_get_state(lockToken_, &state);
        log.log(fku::level::kDebug, "Getting the lock status: {}", state);
        handleLockStatus(state != 0, true);
    }
    if (reachability_) {
        log.write(fku::level::kDebug, "Getting the reachability status");
        if (auto flags = reachability_->flags()) handleReachabilityChange(*flags);
    }
    state = 0;
    if (batterySaverToken_ != -1 && notify::notify_get_state(batterySaverToken_, &state) == notify::NOTIFY_STATUS_OK) {
        log.log(fku::level::kDebug, "Got battery saver mode: {}", state);
        handleBatterySaverModeOnChange_sync(state != 0);
    }
}

void SystemObserver::handleDisplayStatus(bool on, bool forced) {
    const fku::StaticLogger& log = getLogger();
    log.log(fku::level::kDebug, "Handling call back for Display status, current state: {}", on ? "ON" : "OFF");
    const bool changed = displayState_.setDisplayIsOn(on);
    if (changed || forced) {
        log.log(fku::level::kDebug, "Sending the display status event forcefully ({}) or state has changed ({})",
                tf(forced), tf(changed));
        event::global::statusBarVisible.fire(on);
    }
    if (changed) submitScreenChangeMetric(on);
}

void SystemObserver::handleLockStatus(bool locked, bool forced) {
    const fku::StaticLogger& log = getLogger();
    log.log(fku::level::kDebug, "Handling call back for Lock status, current state: {}",
            locked ? "Locked" : "Unlocked");
    const bool changed = displayState_.setDisplayIsLocked(locked);
    if (changed || forced) {
        log.log(fku::level::kDebug, "Sending the lock status event forcefully ({}) or state has changed ({})",
                tf(forced), tf(changed));
        event::global::displayLocked.fire(locked);
    }
    if (changed) submitLockStateMetric(locked);
}

void SystemObserver::submitScreenChangeMetric(bool on) {
    if (!mtx::metrics::getMetricsServerConnection()) return;
    // The screen-change record: its one field is the display-on value.
    mtx::metrics::MetricRecord record;
    record.add(on);
    mtx::metrics::submitMetric(std::move(record), kMetricScreenChange);
}

void SystemObserver::submitLockStateMetric(bool locked) {
    if (!mtx::metrics::getMetricsServerConnection()) return;
    getLogger().log(fku::level::kDebug, "Submitting lock state metric with {}", tf(locked));
    mtx::metrics::MetricRecord record;
    record.add(locked);
    mtx::metrics::submitMetric(std::move(record), kMetricLockStateChange);
}

void SystemObserver::handleBatterySaverModeOnChange_sync(bool on) {
    getLogger().log(fku::level::kTrace, "handleBatterySaverModeOnChange_sync(): Got BatterySaverMode: {}", on ? 1 : 0);
    batterySaverMode_.set(on);
    batterySaverMode_.publish();
}

void SystemObserver::handleReachabilityChange(uint32_t flags) {
    const bool reachable = flags & kestros::net::kReachabilityReachable;
    const bool wwan = flags & kestros::net::kReachabilityIsWWAN;
    const bool wifi = reachable && !wwan;
    sysobs().log(fku::level::kDebug,
                 "PVN Reachability changed, with current value: {}, Internet Reachable: {}, Internet Reachable via "
                 "WWAN: {}, Internet Reachable via WiFi: {}",
                 flags, tf(reachable), tf(wwan), tf(wifi));
    if (auto self = instance()) {
        self->execute_async([self, wifi] { self->handleWifiAvailability(wifi); });
    }
}

void SystemObserver::handleWifiAvailability(bool available) {
    if (available != wifiAvailable_) {
        getLogger().log(fku::level::kInfo, "WiFi Availability is changing from {} to {}", tf(wifiAvailable_),
                        tf(available));
        wifiAvailable_ = available;
        event::global::wifiAvailable.fire(available);
        wifiStatus_.set(available ? 1 : 0);
        wifiStatus_.publish();
    }
    updateInternetAvailability();
}

void SystemObserver::handlePacketContextState(int, packet::State state, int connectionMask, bool, IPFamily) {
    if (!(connectionMask & 1)) return;
    const bool cellular = state == packet::kActive;
    if (cellular != cellularInternetAvailable_) {
        getLogger().log(fku::level::kInfo, "Cellular internet availability is changing from {} to {}",
                        tf(cellularInternetAvailable_), tf(cellular));
        cellularInternetAvailable_ = cellular;
    }
    updateInternetAvailability();
}

void SystemObserver::updateInternetAvailability() {
    const bool available = cellularInternetAvailable_ || wifiAvailable_;
    if (available == internetAvailable_) return;
    getLogger().log(fku::level::kInfo, "Internet availability is changing from {} to {}", tf(internetAvailable_),
                    tf(available));
    internetAvailable_ = available;
    event::global::internetAvailable.fire(available);
}

void SystemObserver::countStartsThisBoot() {
    const int64_t bootTime = getBootTime().seconds;
    bool sameBoot = false;
    {
        std::lock_guard guard(QRMPersistentProperties::lock());
        std::string text;
        if (QRMPersistentProperties::instance().get("BootTime", text) && !text.empty()) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long stored = std::strtoull(text.c_str(), &end, 16);
            sameBoot = errno == 0 && end && *end == '\0' && static_cast<int64_t>(stored) == bootTime;
        }
    }
    uint32_t stored = 0;
    if (sameBoot) QRMPersistentProperties::getUInt32("TelvaneStartsThisBoot", stored);
    startsThisBoot_ = stored + 1;
    if (stored == 0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(bootTime));
        QRMPersistentProperties::setString("BootTime", buffer);
    }
    QRMPersistentProperties::setUInt32("TelvaneStartsThisBoot", startsThisBoot_);
    getLogger().log(fku::level::kInfo, "Telvane starts since device boot: {}", startsThisBoot_);
}

void SystemObserver::deregister() {
    getLogger().write(fku::level::kDebug, "Deregistering for system observer notifications");
    if (displayToken_ != -1) notify::notify_cancel(displayToken_);
    displayToken_ = -1;
    if (lockToken_ != -1) notify::notify_cancel(lockToken_);
    lockToken_ = -1;
    if (reachability_) {
        reachability_->setDispatchQueue(nullptr);
        reachability_->setCallback(nullptr);
    }
    if (batterySaverToken_ != -1) notify::notify_cancel(batterySaverToken_);
    batterySaverToken_ = -1;
}

bool SystemObserver::isDisplayLocked() const {
    return execute_sync([this] { return displayState_.getDisplayIsLocked(); });
}
bool SystemObserver::isDisplayOn() const {
    return execute_sync([this] { return displayState_.getDisplayIsOn(); });
}
bool SystemObserver::isWifiAvailable() const {
    return execute_sync([this] { return wifiAvailable_; });
}
bool SystemObserver::isInternetAvailable() const {
    return execute_sync([this] { return internetAvailable_; });
}
bool SystemObserver::isBatterySaverModeOn() const {
    return execute_sync([this] { return batterySaverMode_.get(); });
}
uint32_t SystemObserver::getStartsThisBoot() const {
    return execute_sync([this] { return startsThisBoot_; });
}
