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

std::shared_ptr<WiFiKeepAliveController> WiFiKeepAliveController::create(int32_t contextCount) {
    return std::make_shared<WiFiKeepAliveController>(contextCount);
}

WiFiKeepAliveController::WiFiKeepAliveController(int32_t contextCount)
    : queue_(kestros::dispatch::Queue::createSerial("DATA:TechKeepAlive")), maxInterval_(carrierMaxInterval()) {
    const size_t n = contextCount > 0 ? static_cast<size_t>(contextCount) : 0;
    schedulers_.resize(n);
    active_.resize(n);
    logger("TechKeepAliveController").logf(fku::level::kInfo, "with %d contexts", contextCount);
}

WiFiKeepAliveController::~WiFiKeepAliveController() {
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

template <typename F>
void WiFiKeepAliveController::post(F&& f) {
    // A controller outside a shared pointer cannot post (bad_weak_ptr), as documented.
    std::shared_ptr<WiFiKeepAliveController> self = shared_from_this();
    queue_->async([self, f = std::forward<F>(f)]() mutable { f(*self); });
}

template <typename F>
auto WiFiKeepAliveController::read(F&& f) const {
    return queue_->syncValue([this, &f] { return f(); });
}

template <typename F>
void WiFiKeepAliveController::callToScheduler_sync(int32_t pdpId, const char* op, F&& block) {
    if (Scheduler* s = scheduler(pdpId, op)) block(*s);
}

void WiFiKeepAliveController::createScheduler(int32_t pdpId) {
    post([pdpId](WiFiKeepAliveController& c) { c.createScheduler_sync(pdpId); });
}

bool WiFiKeepAliveController::createScheduler_sync(int32_t pdpId) {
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
    std::weak_ptr<WiFiKeepAliveController> weak = weak_from_this();
    s->onDue = [weak](int32_t id) {
        auto self = weak.lock();
        if (!self) return;
        event::data::TechKeepAlive.fire(id);
        if (self->handler_) self->handler_(id);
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
    post([pdpId](WiFiKeepAliveController& c) {
        c.callToScheduler_sync(pdpId, "releaseScheduler", [&c, pdpId](Scheduler& s) {
            s.manager->stop();
            schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:YV connection Manager Stopped", pdpId);
            c.schedulers_[static_cast<size_t>(pdpId)].reset();
            c.logger("releaseScheduler").logf(fku::level::kInfo, "TechKeepAlive-%d: Scheduler released", pdpId);
            // A context's later stop finds no scheduler: its bit goes here, or wake on wireless
            // would stay on for a tunnel that no longer keeps alive.
            c.active_.reset(static_cast<size_t>(pdpId));
            if (c.active_.none() && c.wowEnabled_) c.setWakeOnWifi(false);
        });
    });
}

void WiFiKeepAliveController::startKeepAlive(int32_t pdpId) {
    post([pdpId](WiFiKeepAliveController& c) {
        c.callToScheduler_sync(pdpId, "startKeepAlive", [&c, pdpId](Scheduler& s) {
            if (c.active_.none()) c.setWakeOnWifi(true);
            c.active_.set(static_cast<size_t>(pdpId));
            schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:Starting YV connection Manager", pdpId);
            s.manager->start();
        });
    });
}

void WiFiKeepAliveController::stopKeepAlive(int32_t pdpId) {
    post([pdpId](WiFiKeepAliveController& c) {
        c.callToScheduler_sync(pdpId, "stopKeepAlive", [&c, pdpId](Scheduler& s) {
            c.active_.reset(static_cast<size_t>(pdpId));
            if (c.active_.none()) c.setWakeOnWifi(false);
            s.manager->stop();
            schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:YV connection Manager Stopped", pdpId);
        });
    });
}

void WiFiKeepAliveController::growKeepAliveInterval(int32_t pdpId) {
    post([pdpId](WiFiKeepAliveController& c) {
        c.callToScheduler_sync(pdpId, "growKeepAliveInterval", [pdpId](Scheduler& s) {
            schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:Enlarge keep alive interval", pdpId);
            s.manager->resume(kestros::net::KeepAliveManager::kGrow);
        });
    });
}

void WiFiKeepAliveController::shrinkKeepAliveInterval(int32_t pdpId) {
    post([pdpId](WiFiKeepAliveController& c) {
        c.callToScheduler_sync(pdpId, "shrinkKeepAliveInterval", [pdpId](Scheduler& s) {
            schedulerLogger().logf(fku::level::kInfo, "TechKeepAlive-%d:Shrink keep alive interval", pdpId);
            s.manager->resume(kestros::net::KeepAliveManager::kShrink);
        });
    });
}

bool WiFiKeepAliveController::hasScheduler(int32_t pdpId) const {
    return read([this, pdpId] {
        return pdpId >= 0 && static_cast<size_t>(pdpId) < schedulers_.size() && schedulers_[static_cast<size_t>(pdpId)];
    });
}

bool WiFiKeepAliveController::isKeepAliveActive(int32_t pdpId) const {
    return read([this, pdpId] {
        return pdpId >= 0 && static_cast<size_t>(pdpId) < active_.size() && active_.test(static_cast<size_t>(pdpId));
    });
}

bool WiFiKeepAliveController::isWakeOnWifiEnabled() const { return read([this] { return wowEnabled_; }); }
bool WiFiKeepAliveController::isWoWSupported() const { return read([this] { return wowSupported_; }); }
std::string WiFiKeepAliveController::getWifiInterfaceName() const { return read([this] { return wifiInterface_; }); }

std::shared_ptr<kestros::net::KeepAliveManager> WiFiKeepAliveController::manager(int32_t pdpId) const {
    return read([this, pdpId]() -> std::shared_ptr<kestros::net::KeepAliveManager> {
        if (pdpId < 0 || static_cast<size_t>(pdpId) >= schedulers_.size() || !schedulers_[static_cast<size_t>(pdpId)])
            return nullptr;
        return schedulers_[static_cast<size_t>(pdpId)]->manager;
    });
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
    std::weak_ptr<WiFiKeepAliveController> weak = weak_from_this();
    const kestros::dispatch::QueuePtr queue = queue_;
    wifiClient_->schedule(kestros::dispatch::Queue::main());
    // Runs on the main run loop: only the device's name crosses to the controller's queue.
    wifiClient_->setDeviceAttachmentCallback([weak, queue](const std::string& name, bool attached) {
        fku::StaticLogger l = makeStaticLogger("DATA:TechKeepAlive:wifiDeviceAttached");
        l.log(fku::level::kInfo, "Received callback for Wifi Device Attachment");
        if (!attached) return;
        if (name.empty()) {
            l.log(fku::level::kInfo, "Got NULL wifi device.");
            return;
        }
        queue->async([weak, name] {
            if (auto self = weak.lock()) self->continueSetupWoWMonitoring(name);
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
    std::weak_ptr<WiFiKeepAliveController> weak = weak_from_this();
    auto store = kestros::net::DynamicStore::create("com.quillon.Telvane:WakeOnWifiChange",
                                                    [weak](kestros::net::DynamicStore&, const std::vector<std::string>&) {
                                                        if (auto self = weak.lock()) self->woWSupportChanged();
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
