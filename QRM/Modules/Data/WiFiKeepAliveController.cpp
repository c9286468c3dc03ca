#include "QRM/Modules/Data/WiFiKeepAliveController.h"

#include <cmath>

#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/net/WiFiManagerClient.h"

namespace {

fku::StaticLogger schedulerLogger() { return makeStaticLogger(kQRMLogModuleData); }

// The carrier's longest keep-alive interval, read once: a running controller keeps its value.
std::chrono::seconds carrierMaxInterval() {
    double seconds = 3600.0;
    if (auto t = copyTechSettings()) {
        const kestros::plist::Value* v = t->get("YVKeepAliveMaxInterval");
        if (v && v->isNumber()) seconds = v->asDouble();
    }
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (seconds > 1e9) seconds = 1e9;
    return std::chrono::seconds(static_cast<int64_t>(seconds));
}

}  // namespace

struct WiFiKeepAliveController::Scheduler : kestros::net::KeepAliveDelegate {
    int32_t pdpId = 0;
    std::function<void(int32_t)> onDue;
    std::shared_ptr<kestros::net::KeepAliveManager> manager;
    void connectionManagerHandleEvent(kestros::net::KeepAliveManager&, int32_t event) override {
        if (event != kestros::net::KeepAliveManager::kEventKeepAliveDue) {
            schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:Got YV event %d", pdpId, event);
            return;
        }
        schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:Got YV Push Keep Alive event", pdpId);
        if (onDue) onDue(pdpId);
    }
};

WiFiKeepAliveController::WiFiKeepAliveController(int32_t contextCount, kestros::dispatch::QueuePtr queue)
    : queue_(std::move(queue)), maxInterval_(carrierMaxInterval()) {
    const size_t n = contextCount > 0 ? static_cast<size_t>(contextCount) : 0;
    schedulers_.resize(n);
    active_.resize(n);
    logger("TechKeepAliveController").logf(fku::level::kInfo, "with %d contexts", contextCount);
}

WiFiKeepAliveController::~WiFiKeepAliveController() {
    alive_.reset();
    // The store's callback holds this controller: no change may reach it from here on.
    if (store_) store_->setNotificationKeys({});
    store_.reset();
    if (wifiClient_) {
        wifiClient_->setDeviceAttachmentCallback(nullptr);
        wifiClient_->unschedule();
    }
    for (auto& s : schedulers_) {
        if (s) s->manager->stop();
    }
    // Wake on wireless is not left on for tunnels that are gone.
    if (wowEnabled_ && wifiClient_) wifiClient_->setWakeOnWireless(wifiInterface_, false);
}

fku::StaticLogger WiFiKeepAliveController::logger(const char* op) const {
    return makeStaticLogger(std::string("DATA:TechKeepAlive:") + op);
}

WiFiKeepAliveController::Scheduler* WiFiKeepAliveController::scheduler(int32_t pdpId, const char* op) const {
    if (pdpId < 0 || static_cast<size_t>(pdpId) >= schedulers_.size()) {
        logger(op).logf(fku::level::kInfo, "context ID %d is too large, not exist", pdpId);
        return nullptr;
    }
    Scheduler* s = schedulers_[static_cast<size_t>(pdpId)].get();
    if (!s) logger(op).logf(fku::level::kInfo, "there is no scheduler on context %d", pdpId);
    return s;
}

bool WiFiKeepAliveController::createScheduler(int32_t pdpId) {
    if (!wifiClient_) {
        wifiClient_ = kestros::net::WiFiManagerClient::create(1, "Telvane");
        if (wifiClient_) setupWoWMonitoring();
        else logger("createScheduler").log(fku::level::kInfo, "Failed to create WiFi manager client");
    }
    fku::StaticLogger log = logger("createScheduler_sync");
    if (pdpId < 0 || static_cast<size_t>(pdpId) >= schedulers_.size()) {
        log.logf(fku::level::kInfo, "context ID %d is too large, not exist", pdpId);
        return false;
    }
    auto& slot = schedulers_[static_cast<size_t>(pdpId)];
    if (slot) {
        log.logf(fku::level::kInfo, "scheduler on context %d has already been created", pdpId);
        return false;
    }
    auto s = std::make_shared<Scheduler>();
    s->pdpId = pdpId;
    s->onDue = [this](int32_t id) {
        event::data::TechKeepAlive.fire(id);
        if (handler_) handler_(id);
    };
    s->manager = kestros::net::KeepAliveManager::create(0, s, queue_, "TechKeepAlive-" + std::to_string(pdpId));
    s->manager->setAllowedStyles(0);
    s->manager->setMaximumInterval(maxInterval_);
    s->manager->setEnableNonCellular(true);
    schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:YV connection Manager created", pdpId);
    slot = std::move(s);
    log.logf(fku::level::kInfo, "TechKeepAlive-%d: Scheduler created", pdpId);
    return true;
}

void WiFiKeepAliveController::releaseScheduler(int32_t pdpId) {
    Scheduler* s = scheduler(pdpId, "releaseScheduler");
    if (!s) return;
    s->manager->stop();
    schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:YV connection Manager Stopped", pdpId);
    schedulers_[static_cast<size_t>(pdpId)].reset();
    logger("releaseScheduler").logf(fku::level::kInfo, "TechKeepAlive-%d: Scheduler released", pdpId);
    // A context's later stop finds no scheduler: its bit goes here, or wake on wireless would
    // stay on for a tunnel that no longer keeps alive.
    active_.reset(static_cast<size_t>(pdpId));
    if (active_.none() && wowEnabled_) setWakeOnWifi(false);
}

void WiFiKeepAliveController::startKeepAlive(int32_t pdpId) {
    Scheduler* s = scheduler(pdpId, "startKeepAlive");
    if (!s) return;
    if (active_.none()) setWakeOnWifi(true);
    active_.set(static_cast<size_t>(pdpId));
    schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:Starting YV connection Manager", pdpId);
    s->manager->start();
}

void WiFiKeepAliveController::stopKeepAlive(int32_t pdpId) {
    Scheduler* s = scheduler(pdpId, "stopKeepAlive");
    if (!s) return;
    active_.reset(static_cast<size_t>(pdpId));
    if (active_.none()) setWakeOnWifi(false);
    s->manager->stop();
    schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:YV connection Manager Stopped", pdpId);
}

void WiFiKeepAliveController::growKeepAliveInterval(int32_t pdpId) {
    Scheduler* s = scheduler(pdpId, "growKeepAliveInterval");
    if (!s) return;
    schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:Enlarge keep alive interval", pdpId);
    s->manager->resume(kestros::net::KeepAliveManager::kGrow);
}

void WiFiKeepAliveController::shrinkKeepAliveInterval(int32_t pdpId) {
    Scheduler* s = scheduler(pdpId, "shrinkKeepAliveInterval");
    if (!s) return;
    schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:Shrink keep alive interval", pdpId);
    s->manager->resume(kestros::net::KeepAliveManager::kShrink);
}

bool WiFiKeepAliveController::hasScheduler(int32_t pdpId) const {
    return pdpId >= 0 && static_cast<size_t>(pdpId) < schedulers_.size() && schedulers_[static_cast<size_t>(pdpId)];
}

bool WiFiKeepAliveController::isKeepAliveActive(int32_t pdpId) const {
    return pdpId >= 0 && static_cast<size_t>(pdpId) < active_.size() && active_.test(static_cast<size_t>(pdpId));
}

std::shared_ptr<kestros::net::KeepAliveManager> WiFiKeepAliveController::manager(int32_t pdpId) const {
    return hasScheduler(pdpId) ? schedulers_[static_cast<size_t>(pdpId)]->manager : nullptr;
}

void WiFiKeepAliveController::setWakeOnWifi(bool enabled) {
    // Without a Wi-Fi manager client there is nothing to switch.
    if (!wifiClient_) return;
    wifiClient_->setWakeOnWireless(wifiInterface_, enabled);
    wowEnabled_ = enabled;
    logger(enabled ? "startKeepAlive" : "stopKeepAlive")
        .logf(fku::level::kInfo, "%s", enabled ? "Wake on Wifi enabled" : "Wake on Wifi disabled");
}

// ---- whether the Wi-Fi interface stays active during sleep ----

void WiFiKeepAliveController::setupWoWMonitoring() {
    fku::StaticLogger log = logger("setupWoWMonitoring_sync");
    std::weak_ptr<bool> alive = alive_;
    const kestros::dispatch::QueuePtr queue = queue_;
    wifiClient_->schedule(kestros::dispatch::Queue::main());
    // Runs on the main run loop: only the device's name crosses to the controller's queue.
    wifiClient_->setDeviceAttachmentCallback([this, alive, queue](const std::string& name, bool attached) {
        fku::StaticLogger l = logger("wifiDeviceAttached");
        l.log(fku::level::kInfo, "Received callback for Wifi Device Attachment");
        if (!attached) return;
        if (name.empty()) {
            l.log(fku::level::kInfo, "Got NULL wifi device.");
            return;
        }
        queue->async([this, alive, name] {
            if (!alive.expired()) continueSetupWoWMonitoring(name);
        });
    });
    const std::vector<std::string> devices = wifiClient_->copyDevices();
    if (devices.empty()) {
        log.log(fku::level::kInfo, "no WiFi devices found");
        return;
    }
    if (devices.front().empty()) {
        log.log(fku::level::kInfo, "WiFi device's interface name is empty");
        return;
    }
    continueSetupWoWMonitoring(devices.front());
}

void WiFiKeepAliveController::continueSetupWoWMonitoring(const std::string& name) {
    fku::StaticLogger log = logger("continueSetupWoWMonitoring_sync");
    if (name.empty()) {
        log.log(fku::level::kInfo, "interfaceName is empty");
        return;
    }
    if (store_) {
        log.log(fku::level::kInfo, "WoW monitoring has already been setup");
        return;
    }
    wowKey_ = kestros::net::DynamicStoreKeyCreateNetworkInterfaceEntity(kestros::net::kDynamicStoreDomainState, name,
                                                                        "ActiveDuringSleepSupported");
    log.logf(fku::level::kInfo, "Service key for WoW is %s", wowKey_.c_str());
    wifiInterface_ = name;
    std::weak_ptr<bool> alive = alive_;
    auto store = kestros::net::DynamicStore::create("com.quillon.Telvane:WakeOnWifiChange",
                                                    [this, alive](kestros::net::DynamicStore&, const std::vector<std::string>&) {
                                                        if (!alive.expired()) woWSupportChanged();
                                                    });
    if (!store) {
        log.log(fku::level::kInfo, "PVNDynamicStoreCreate failed");
        return;
    }
    if (!store->setNotificationKeys({wowKey_})) {
        log.log(fku::level::kInfo, "PVNDynamicStoreSetNotificationKeys failed");
        return;
    }
    if (!store->setDispatchQueue(queue_)) {
        log.log(fku::level::kInfo, "PVNDynamicStoreSetDispatchQueue failed");
        store->setNotificationKeys({});
        return;
    }
    store_ = std::move(store);
    woWSupportChanged();
}

void WiFiKeepAliveController::woWSupportChanged() {
    fku::StaticLogger log = logger("woWSupportChanged");
    log.log(fku::level::kInfo, "Received callback for WoW PVNDynamicStore change");
    if (!store_ || wowKey_.empty()) return;
    // The entity's presence is the answer; its contents are not looked at.
    const bool supported = store_->copyValue(wowKey_).has_value();
    if (supported == wowSupported_) return;
    log.logf(fku::level::kInfo, "fIsWoWSupported changed from %s to %s", wowSupported_ ? "true" : "false",
             supported ? "true" : "false");
    wowSupported_ = supported;
    event::data::wakeOnWifiChanged.fire(supported, wifiInterface_);
    if (wowChanged_) wowChanged_(supported, wifiInterface_);
}
