#include "QRM/Modules/Data/WiFiKeepAliveController.h"

#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/net/WiFiManagerClient.h"

struct WiFiKeepAliveController::Scheduler : kestros::net::KeepAliveDelegate {
    int32_t pdpId = 0;
    std::function<void(int32_t)> onDue;
    std::shared_ptr<kestros::net::KeepAliveManager> manager;
    void connectionManagerHandleEvent(kestros::net::KeepAliveManager& m, int32_t event) override {
        if (event != kestros::net::KeepAliveManager::kEventKeepAliveDue) return;
        makeStaticLogger("DATA:TechKeepAlive:handleEvent")
            .logf(fku::level::kInfo, "%s:Got YV Push Keep Alive event", m.serviceId().c_str());
        if (onDue) onDue(pdpId);
    }
};

WiFiKeepAliveController::WiFiKeepAliveController(int32_t contextCount, kestros::dispatch::QueuePtr queue)
    : queue_(std::move(queue)) {
    const size_t n = contextCount > 0 ? static_cast<size_t>(contextCount) : 0;
    schedulers_.resize(n);
    active_.resize(n);
    // Whether the Wi-Fi interface stays usable while the device sleeps.
    const std::string key = kestros::net::DynamicStoreKeyCreateNetworkInterfaceEntity(
        kestros::net::kDynamicStoreDomainState, wifiInterface_, "ActiveDuringSleepSupported");
    store_ = kestros::net::DynamicStore::create(
        "com.quillon.Telvane:WakeOnWifiChange",
        [this, key](kestros::net::DynamicStore& store, const std::vector<std::string>&) {
            const bool supported = store.copyValue(key).has_value();
            if (supported == wowSupported_) return;
            wowSupported_ = supported;
            logger("wakeOnWifiChanged").logf(fku::level::kInfo, "ActiveDuringSleepSupported %s on %s",
                                             supported ? "appeared" : "went", wifiInterface_.c_str());
            event::data::wakeOnWifiChanged.fire(supported, wifiInterface_);
            if (wowChanged_) wowChanged_(supported, wifiInterface_);
        });
    store_->setNotificationKeys({key});
    store_->setDispatchQueue(queue_);
    wowSupported_ = store_->copyValue(key).has_value();
}

WiFiKeepAliveController::~WiFiKeepAliveController() {
    // The store's callback holds this controller: no change may reach it from here on.
    if (store_) store_->setNotificationKeys({});
    store_.reset();
    for (auto& s : schedulers_) {
        if (s) s->manager->stop();
    }
    if (wowEnabled_) kestros::net::WiFiManagerClient::create(1, "Telvane")->setWakeOnWireless(wifiInterface_, false);
}

fku::StaticLogger WiFiKeepAliveController::logger(const char* op) const {
    return makeStaticLogger(std::string("DATA:TechKeepAlive:") + op);
}

WiFiKeepAliveController::Scheduler* WiFiKeepAliveController::scheduler(int32_t pdpId, const char* op) const {
    if (pdpId < 0 || static_cast<size_t>(pdpId) >= schedulers_.size()) {
        logger(op).logf(fku::level::kInfo, "context ID %d is too large, not exist.", pdpId);
        return nullptr;
    }
    Scheduler* s = schedulers_[static_cast<size_t>(pdpId)].get();
    if (!s) logger(op).logf(fku::level::kInfo, "there is no scheduler on context %d", pdpId);
    return s;
}

bool WiFiKeepAliveController::createScheduler(int32_t pdpId) {
    fku::StaticLogger log = logger("createScheduler");
    if (pdpId < 0 || static_cast<size_t>(pdpId) >= schedulers_.size()) {
        log.logf(fku::level::kInfo, "context ID %d is too large, not exist.", pdpId);
        return false;
    }
    auto& slot = schedulers_[static_cast<size_t>(pdpId)];
    if (slot) {
        log.logf(fku::level::kInfo, "scheduler on context %d exists already", pdpId);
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
    int64_t maximum = 3600;
    if (auto t = copyTechSettings()) maximum = t->getInt("YVKeepAliveMaxInterval").value_or(3600);
    s->manager->setMaximumInterval(std::chrono::seconds(maximum));
    s->manager->setEnableNonCellular(true);
    slot = std::move(s);
    return true;
}

void WiFiKeepAliveController::releaseScheduler(int32_t pdpId) {
    Scheduler* s = scheduler(pdpId, "releaseScheduler");
    if (!s) return;
    s->manager->stop();
    schedulers_[static_cast<size_t>(pdpId)].reset();
    // The context's own stop comes later, when it finds no scheduler: clear its bit here.
    active_.reset(static_cast<size_t>(pdpId));
    updateWakeOnWifi();
}

void WiFiKeepAliveController::startKeepAlive(int32_t pdpId) {
    Scheduler* s = scheduler(pdpId, "startKeepAlive");
    if (!s) return;
    s->manager->start();
    active_.set(static_cast<size_t>(pdpId));
    updateWakeOnWifi();
}

void WiFiKeepAliveController::stopKeepAlive(int32_t pdpId) {
    Scheduler* s = scheduler(pdpId, "stopKeepAlive");
    if (!s) return;
    s->manager->stop();
    active_.reset(static_cast<size_t>(pdpId));
    updateWakeOnWifi();
}

void WiFiKeepAliveController::growKeepAliveInterval(int32_t pdpId) {
    if (Scheduler* s = scheduler(pdpId, "growKeepAliveInterval")) s->manager->resume(kestros::net::KeepAliveManager::kGrow);
}

void WiFiKeepAliveController::shrinkKeepAliveInterval(int32_t pdpId) {
    if (Scheduler* s = scheduler(pdpId, "shrinkKeepAliveInterval")) s->manager->resume(kestros::net::KeepAliveManager::kShrink);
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

void WiFiKeepAliveController::updateWakeOnWifi() {
    const bool want = active_.any();
    if (want == wowEnabled_) return;
    wowEnabled_ = want;
    auto client = kestros::net::WiFiManagerClient::create(1, "Telvane");
    if (client) client->setWakeOnWireless(wifiInterface_, want);
    logger("updateWakeOnWifi").logf(fku::level::kInfo, "%s", want ? "Wake on Wifi enabled" : "Wake on Wifi disabled");
}
