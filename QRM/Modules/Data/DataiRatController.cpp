/*
 * Keeps, per application type, the link the coexistence service prefers and the transport reported
 * as in use, and fires iRatChange when the preference changes or a critical type sits on the other
 * transport. Preferences arrive through the client, are validated and stored on the controller's
 * queue, and are compared there with the records that the connection reports fill. A lasting
 * mismatch is announced again from a timer that is re-armed after each firing, with delays taken
 * from a table. Subscriptions and records are kept so that they can be sent again after a new
 * registration.
 */
#include "QRM/Modules/Data/DataiRatController.h"

#include <mutex>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataSubsystemEvents.h"  // the groups this unit creates with the others
#include "QRM/Modules/Data/DataWifiMonitor.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/base/Singleton.h"

namespace {

constexpr const char* kSourcePath = "QRM/Modules/Data/Source/DataiRatController";

fku::StaticLogger logger(const char* method) { return makeStaticLogger(std::string("DATA:iRatController:") + method); }

// The programming-error block, without stopping: the entry comes from another process.
void logAssert(const char* condition, const char* reason, int line) {
    logger("handleNewiRatMsg")
        .logf(fku::level::kInfo, "\n**********\n   ASSERT %s\n %s\n at %s:%d\n**********", condition, reason, kSourcePath,
              line);
}

// Every connection type may use Wi-Fi in this system.
bool iWLanPolicyFor(int32_t connectionType) { return connectionType >= 0 && connectionType < kDataConnectionTotal; }

std::mutex gControllerMutex;
std::shared_ptr<DataiRatController> gController;

}  // namespace

// By number, kinds 17 and 18 give voice, 19 and 21 give kiRatTypeTotal, and the others from 0 to
// 20 give data. kiRatTypeTotal stands for no category, and getiRatAppLinkType() answers Unknown
// for it.
int32_t contextTypeToIRatCategory(int32_t type) {
    if (type == kDataConnectionIM || type == kDataConnectionEm) return kiRatTypeVoice;
    if (type == kDataConnectionBootstrap) return kiRatTypeTotal;
    if (type >= 0 && type <= kDataConnectionUT) return kiRatTypeData;
    return kiRatTypeTotal;
}

int32_t iRatCategoryToContextType(int32_t appType) {
    return appType == kiRatTypeVoice ? kDataConnectionIM : kDataConnectionTotal;
}

bool isCriticalIRatAppType(int32_t appType) { return appType == kiRatTypeVoice || appType == kiRatTypeDrumvelCall; }

// Picks the service type put into subscriptions: 0 when the product supports voice, 2 when it does
// not but has a baseband and a true SupportOverCell in its settings, otherwise 1. Absent settings
// or an absent key count as false, so a baseband product without them gets 1.
int32_t DataiRatController::getPolicyServiceType() {
    const ProductCapabilities& caps = getProductCapabilities();
    if (caps.fSupportsVoice) return 0;
    if (caps.fHasBaseband) {
        std::optional<kestros::plist::Value> tech = copyTechSettings();
        if (tech && tech->getBool("SupportOverCell").value_or(false)) return 2;
    }
    return 1;
}

std::shared_ptr<DataiRatController> DataiRatController::create(kestros::dispatch::QueuePtr parent) {
    std::shared_ptr<DataiRatController> c(new DataiRatController(std::move(parent)));
    c->start();
    return c;
}

DataiRatController::DataiRatController(kestros::dispatch::QueuePtr parent)
    : queue_(kestros::dispatch::Queue::createSerial("iRatController", std::move(parent))) {}

DataiRatController::~DataiRatController() = default;

void DataiRatController::execute(std::function<void()> block) {
    std::weak_ptr<DataiRatController> weak = weak_from_this();
    queue_->async([weak, block = std::move(block)] {
        if (weak.lock()) block();
    });
}

void DataiRatController::start() {
    client_ = DataiRatClient::create(weak_from_this());
    execute([this] {
        logger("handleLoginSessionStateChanged").log(fku::level::kInfo, "Session is logged in. Start iRatClient");
        client_->start();
    });
    std::weak_ptr<DataiRatController> weak = weak_from_this();
    auto post = [weak](auto f) {
        return [weak, f](auto... args) {
            if (auto self = weak.lock()) self->execute([self = self.get(), f, args...] { f(*self, args...); });
        };
    };
    events_.emplace_back(event::data::TechPolicyChanged.connect(
        post([](DataiRatController& c, uint32_t mask, bool policy) { c.handlePolicyChanged_sync(mask, policy); })));
    events_.emplace_back(event::global::enterLowPower.connect(post([](DataiRatController& c) { c.setLowPower_sync(true); })));
    events_.emplace_back(event::global::exitLowPower.connect(post([](DataiRatController& c) { c.setLowPower_sync(false); })));
    events_.emplace_back(event::data::ImsFeatureChanged.connect(
        post([](DataiRatController& c, int32_t, int32_t wifiMask) { c.handleImsFeatureChanged_sync(wifiMask); })));
}

void DataiRatController::shutdown() {
    // Events are disconnected first so that they stop posting work, then the timer is dropped on
    // its own queue. This sync and the one in the client's shutdown() both wait, so the call must
    // not come from either queue.
    events_.clear();
    queue_->sync([this] { destroyTimer_sync(); });
    if (client_) client_->shutdown();
}

// Creates the record on first use, so an empty slot means that nothing has been reported for the
// type yet. A new voice record starts with Wi-Fi allowed, because voice maps to kDataConnectionIM;
// other types map to kDataConnectionTotal and start with it refused. The index is not checked
// here, so callers must pass a valid type.
DataiRatController::AppRecord& DataiRatController::record_sync(int32_t appType) {
    auto& slot = records_[static_cast<size_t>(appType)];
    if (!slot) {
        slot = std::make_unique<AppRecord>();
        int32_t connectionType = iRatCategoryToContextType(appType);
        slot->iWLanPolicy = iWLanPolicyFor(connectionType);
    }
    return *slot;
}

IRatMessageList DataiRatController::statusList_sync(int32_t appType) const {
    const auto& r = records_[static_cast<size_t>(appType)];
    if (!r) return {};
    auto m = std::make_shared<IRatMessage>();
    m->fAppType = appType;
    m->fLinkeType = r->transportType;
    m->fConnIdentifier = r->connIdentifier;
    m->fServiceStatus = r->serviceStatus;
    return {m};
}

IRatMessageList DataiRatController::subscriptionList_sync() const {
    IRatMessageList list;
    int32_t serviceType = getPolicyServiceType();
    for (const auto& [app, algorithm] : subscribed_) {
        if (app < 0 || app >= kiRatTypeTotal) continue;
        auto m = std::make_shared<IRatMessage>();
        m->fAppType = app;
        m->fHoAlgorithmType = algorithm;
        m->fServiceType = serviceType;
        list.push_back(std::move(m));
    }
    return list;
}

void DataiRatController::subscribeLineTypes_sync(const LineTypes& types) {
    std::string text;
    for (const auto& [app, algorithm] : types) text += std::to_string(app) + ":" + std::to_string(algorithm) + " ";
    fku::StaticLogger log = logger("subscribeLineTypes");
    log.logf(fku::level::kInfo, "with app Types (%s)", text.c_str());
    if (types == subscribed_) {
        log.log(fku::level::kInfo, "Subscribe app Types not changed");
        return;
    }
    // Stored before sending because subscriptionList_sync() reads it, and handleQPCRegistered()
    // needs it to subscribe again. An empty set is stored but sends nothing.
    subscribed_ = types;
    IRatMessageList list = subscriptionList_sync();
    if (!list.empty()) client_->subscribeAppTypes(std::move(list));
}

bool DataiRatController::reportServiceStatus_sync(int32_t appType, int32_t status) {
    if (!isCriticalIRatAppType(appType)) return false;
    logger("reportServiceStatus").logf(fku::level::kInfo, "Report for critical appType %d with service State %d", appType, status);
    AppRecord& r = record_sync(appType);
    if (r.serviceStatus != status) {
        r.serviceStatus = status;
        client_->reportAppTypeStatus(statusList_sync(appType));
    }
    return true;
}

bool DataiRatController::reportConnStatus_sync(int32_t connectionType, int32_t contextType, int32_t transportType,
                                               const char* connId) {
    int32_t appType = contextTypeToIRatCategory(connectionType);
    if (!isCriticalIRatAppType(appType)) return false;
    std::string id = connId ? connId : "";
    logger("reportConnStatus")
        .logf(fku::level::kInfo, "Report for critical appType %d with contextType %s, transportType %s and connection ID %s",
              appType, getDataContextTypeName(contextType), getDataContextTypeName(transportType), id.c_str());
    AppRecord& r = record_sync(appType);
    // A change of context type alone is stored without a report; a new transport or connection
    // identifier is what triggers one.
    r.contextType = contextType;
    if (r.transportType != transportType || r.connIdentifier != id) {
        r.transportType = transportType;
        r.connIdentifier = id;
        client_->reportAppTypeStatus(statusList_sync(appType));
    }
    (void)evaluateLinkChange_sync(appType);
    return true;
}

bool DataiRatController::reportConnFailure_sync(int32_t connectionType) {
    int32_t appType = contextTypeToIRatCategory(connectionType);
    if (!isCriticalIRatAppType(appType)) return false;
    logger("reportConnFailure").logf(fku::level::kInfo, "Report for critical appType %d with failure", appType);
    // Makes sure a record exists, since statusList_sync() returns nothing without one. Unlike the
    // two reports above, a failure is sent even when no stored value has changed.
    record_sync(appType);
    client_->reportAppTypeStatus(statusList_sync(appType));
    return true;
}

int32_t DataiRatController::getiRatAppLinkType_sync(int32_t appType) const {
    if (appType < 0 || appType >= kiRatTypeTotal) return kDataContextUnknown;
    return linkPrefs_[static_cast<size_t>(appType)].linkType;
}

// The variant for callers off the controller's queue, reading an atomic copy. Relaxed order is
// enough because each link type stands by itself; nothing may be concluded from it about the
// reason code or the records.
int32_t DataiRatController::getiRatAppLinkType(int32_t appType) const {
    if (appType < 0 || appType >= kiRatTypeTotal) return kDataContextUnknown;
    return publishedLinks_[static_cast<size_t>(appType)].load(std::memory_order_relaxed);
}

int32_t getiRatAppLinkTypeForConnection(const DataiRatController* controller, int32_t connectionType) {
    return controller ? controller->getiRatAppLinkType(contextTypeToIRatCategory(connectionType)) : kDataContextUnknown;
}

// Brings the service up to date after a registration: first the subscription, then the status of
// the critical types that have a record. On the first registration both may be empty, and then
// nothing is sent. The retry count goes back to 0, so the next mismatch waits the first delay of
// the table.
void DataiRatController::handleQPCRegistered() {
    execute([this] {
        IRatMessageList subscription = subscriptionList_sync();
        if (!subscription.empty()) client_->subscribeAppTypes(std::move(subscription));
        IRatMessageList status;
        for (int32_t t = 0; t < kiRatTypeTotal; ++t) {
            if (!isCriticalIRatAppType(t)) continue;
            for (auto& m : statusList_sync(t)) status.push_back(std::move(m));
        }
        if (!status.empty()) client_->reportAppTypeStatus(std::move(status));
        retryCount_ = 0;
        destroyTimer_sync();
    });
}

void DataiRatController::handleiRatPrefNotification(const IRatMessageList& list) {
    execute([this, list] {
        for (const auto& m : list) {
            if (m) handleNewiRatMsg_sync(*m);
        }
    });
}

// Answers whether a critical type uses another transport than the preferred one, and if so also
// asks for the check timer. With transport BB (0), preference Tech (1) and the Wi-Fi policy on, it
// returns true; with the policy off, or either side Unknown (2), it returns false. A move towards
// BB needs no policy. It fires no event itself; that is left to the caller.
bool DataiRatController::evaluateLinkChange_sync(int32_t appType) {
    if (!isCriticalIRatAppType(appType)) return false;
    const auto& r = records_[static_cast<size_t>(appType)];
    if (!r || r->transportType == kDataContextUnknown) return false;
    int32_t preferred = linkPrefs_[static_cast<size_t>(appType)].linkType;
    if (preferred == kDataContextUnknown || preferred == r->transportType) return false;
    if (preferred == kDataContextTech && !r->iWLanPolicy) return false;
    createIRatChangeTimer_sync();
    return true;
}

void DataiRatController::createIRatChangeTimer_sync() {
    // A pending timer is kept, so several mismatched types share one and a repeated check does not
    // push it back.
    if (checkTimer_ || lowPower_) return;
    constexpr size_t kCount = sizeof kCheckDelaysSec / sizeof kCheckDelaysSec[0];
    // Retry counts past the end of the table use its last entry, so checks go on at that delay.
    uint32_t delay = kCheckDelaysSec[retryCount_ < kCount ? retryCount_ : kCount - 1];
    std::weak_ptr<DataiRatController> weak = weak_from_this();
    checkTimer_ = DataTimer::create("iRat Change checking timer", delay * 1000, 1, queue_, [weak] {
        if (auto self = weak.lock()) self->timerFired_sync();
    });
}

void DataiRatController::destroyTimer_sync() { checkTimer_.reset(); }

void DataiRatController::timerFired_sync() {
    logger("createIRatChangeTimer").log(fku::level::kInfo, "fiRatChangeTimer timer fired");
    // The fired timer must go first, or the checks below would find checkTimer_ set and arm no new
    // one. The count is raised before them so that the new timer takes the next delay.
    destroyTimer_sync();
    ++retryCount_;
    for (int32_t t = 0; t < kiRatTypeTotal; ++t) {
        if (evaluateLinkChange_sync(t)) triggeriRatChangeEvent_sync(t);
    }
}

void DataiRatController::triggeriRatChangeEvent_sync(int32_t appType) {
    // Events are dropped in low power, not queued; on exit setLowPower_sync() checks again and
    // fires for a mismatch that still stands.
    if (lowPower_) return;
    const LinkPref& p = linkPrefs_[static_cast<size_t>(appType)];
    logger("triggeriRatChangeEvent")
        .logf(fku::level::kInfo, "Sending out iRatChange event with appType %d, linkType %s, reasonCode %d", appType,
              getDataContextTypeName(p.linkType), p.reasonCode);
    event::data::iRatChange.fire(appType, p.linkType, p.reasonCode);
}

void DataiRatController::handleNewiRatMsg_sync(const IRatMessage& msg) {
    if (msg.fAppType < 0 || msg.fAppType >= kiRatTypeTotal) {
        logAssert("msg->fAppType < kiRatTypeTotal", "Got invalid app type", __LINE__);
        return;
    }
    if (msg.fLinkeType < 0 || msg.fLinkeType >= kDataContextUnknown) {
        logAssert("msg->fLinkeType < kDataContextUnknown", "Got invalid link type", __LINE__);
        return;
    }
    LinkPref& p = linkPrefs_[static_cast<size_t>(msg.fAppType)];
    bool changed = p.linkType != msg.fLinkeType;
    // A new preference for a critical type starts the delays over. This comes before the
    // evaluation, which would otherwise keep the old timer.
    if (changed && isCriticalIRatAppType(msg.fAppType)) {
        retryCount_ = 0;
        destroyTimer_sync();
    }
    p.linkType = msg.fLinkeType;
    p.reasonCode = msg.fReasonCode;
    publishedLinks_[static_cast<size_t>(msg.fAppType)].store(msg.fLinkeType, std::memory_order_relaxed);
    // Evaluated after the store because it reads the new preference. A changed link is announced
    // for any valid type, an unchanged one only while a critical type is still on the other
    // transport.
    bool mismatch = evaluateLinkChange_sync(msg.fAppType);
    if (changed || mismatch) triggeriRatChangeEvent_sync(msg.fAppType);
}

void DataiRatController::handlePolicyChanged_sync(uint32_t mask, bool policy) {
    for (int32_t bit = 0; bit < kDataConnectionTotal; ++bit) {
        if (!(mask & (1u << bit))) continue;
        int32_t appType = contextTypeToIRatCategory(bit);
        // Types without a record are passed over. Turning the policy on can announce a move to
        // Wi-Fi at once, while turning it off only cancels the pending check.
        if (!isCriticalIRatAppType(appType) || !records_[static_cast<size_t>(appType)]) continue;
        records_[static_cast<size_t>(appType)]->iWLanPolicy = policy;
        logger("handlePolicyChanged_sync")
            .logf(fku::level::kInfo, "iWLanPolicy value for critical appType %d changed to %s", appType,
                  policy ? "true" : "false");
        retryCount_ = 0;
        destroyTimer_sync();
        if (policy && evaluateLinkChange_sync(appType)) triggeriRatChangeEvent_sync(appType);
    }
}

void DataiRatController::setLowPower_sync(bool on) {
    lowPower_ = on;
    if (on) {
        retryCount_ = 0;
        destroyTimer_sync();
        return;
    }
    for (int32_t t = 0; t < kiRatTypeTotal; ++t) {
        if (evaluateLinkChange_sync(t)) triggeriRatChangeEvent_sync(t);
    }
}

void DataiRatController::handleImsFeatureChanged_sync(int32_t wifiMask) {
    // A repeated mask leaves a pending check and its delay alone. A new mask starts the delays
    // over, and a mask of 0 ends there without evaluating voice.
    if (wifiMask == wifiImsServiceMask_) return;
    retryCount_ = 0;
    wifiImsServiceMask_ = wifiMask;
    destroyTimer_sync();
    if (wifiMask != 0 && evaluateLinkChange_sync(kiRatTypeVoice)) triggeriRatChangeEvent_sync(kiRatTypeVoice);
}

std::shared_ptr<DataiRatController> getiRatController() {
    std::lock_guard<std::mutex> lock(gControllerMutex);
    return gController;
}

void startLinkPreference(kestros::dispatch::QueuePtr dataServiceQueue) {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<DataiRatController> old;
            {
                std::lock_guard<std::mutex> lock(gControllerMutex);
                old.swap(gController);
            }
            // Done outside the lock because shutdown() waits for the controller's queue: a block
            // there calling getiRatController() would otherwise wait for the mutex while this
            // thread waits for the block.
            if (old) old->shutdown();
        });
    });
    std::shared_ptr<DataiRatController> controller;
    {
        std::lock_guard<std::mutex> lock(gControllerMutex);
        if (gController) return;
        gController = DataiRatController::create(std::move(dataServiceQueue));
        controller = gController;
    }
    // The Wi-Fi path is this device's only working transport: follow the link of data and voice
    // from the start.
    controller->execute([c = controller.get()] {
        // Queued behind the block from create() that starts the client, so the registration goes
        // out before this subscription.
        c->subscribeLineTypes_sync({{kiRatTypeData, 0}, {kiRatTypeVoice, 0}});
    });
    // Whether the default path runs over Wi-Fi is known from the start.
    (void)DataWifiMonitor::instance();
}
