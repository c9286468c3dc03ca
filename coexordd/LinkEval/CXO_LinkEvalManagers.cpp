#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/WiFi/CXN_WiFiService.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/LinkEval/CXO_BWEvalManager.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_LKSLinkEvalManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"

namespace {

constexpr int64_t kWiFiKind = 1;

// Keeps the controllers of the kinds it serves, on its own queue, and follows the Wi-Fi link
// state: on link up the link's RSSI and SNR go to the Wi-Fi manager client's statistics.
class CXO_LeastLinkEvalManager : public CXO_HandoverManagerInterface,
                                 public std::enable_shared_from_this<CXO_LeastLinkEvalManager> {
public:
    CXO_LeastLinkEvalManager(std::string label, std::set<int64_t> kinds)
        : mQueue(kestros::dispatch::Queue::createSerial(std::move(label))), mKinds(std::move(kinds)) {}

    void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override {
        std::weak_ptr<CXO_LeastLinkEvalManager> weak = weak_from_this();
        mQueue->async([weak, controller = std::move(controller), kind] {
            auto self = weak.lock();
            if (!self || !self->mKinds.count(kind)) return;
            if (controller) self->mControllers[kind] = controller;
            else self->mControllers.erase(kind);
            CXN_Logging::logLevel(IRAT_TrHOMgr, "%s: controller of kind %lld is now %s", self->mQueue->label().c_str(),
                                  static_cast<long long>(kind), controller ? "available" : "gone");
        });
    }
    void setHOAlertUI(bool on) override { mAlertUI = on; }
    // No evaluator yet: the messages are logged, the Wi-Fi link state is followed and no
    // link-quality report is wanted.
    void updateControllerState(const kestros::plist::Value& message) override {
        std::weak_ptr<CXO_LeastLinkEvalManager> weak = weak_from_this();
        mQueue->async([weak, message] {
            auto self = weak.lock();
            if (!self) return;
            CXN_Logging::logLevel(IRAT_TrHOMgr, "%s: controller state %s", self->mQueue->label().c_str(),
                                  message.description().c_str());
            if (message.getUInt("kMessageId").value_or(0) == coexordd::kCXNWiFiLinkStatusMessage)
                self->wifiLinkStateChanged(message.getDictionary("kMessageArgs").value_or(kestros::plist::Value()));
        });
    }
    bool needWiFiLQM() override { return false; }
    kestros::dispatch::QueuePtr getQueue() override { return mQueue; }
    void setWiFiLinkDown(bool down) override { mWiFiLinkDown = down; }

private:
    // On the manager's queue.
    void wifiLinkStateChanged(const kestros::plist::Value& args) {
        const int64_t status = args.getInt("kCXO_WiFi_LINK_STATUS").value_or(0);
        mWiFiLinkDown = status != 0;
        if (status != 0) return;
        auto wifi = mControllers.find(kWiFiKind);
        auto service = wifi == mControllers.end() ? nullptr : CXO_WiFiServiceOfController(wifi->second);
        if (!service) {
            CXN_Logging::logLevel(IRAT_TrHOMgr, "%s: Wi-Fi link up without a Wi-Fi service", mQueue->label().c_str());
            return;
        }
        service->setRSSI(args.getInt("kCXOM_WiFi_RSSI").value_or(coexordd::kCXNMissingValue));
        service->setSNR(args.getInt("kCXOM_WiFi_SNR").value_or(coexordd::kCXNMissingValue));
    }

    kestros::dispatch::QueuePtr mQueue;
    std::set<int64_t> mKinds;
    std::map<int64_t, std::shared_ptr<CXN_Controller>> mControllers;
    std::atomic<bool> mAlertUI{false};
    std::atomic<bool> mWiFiLinkDown{false};
};

struct Managers {
    std::shared_ptr<CXO_HandoverManagerInterface> handover;
    std::shared_ptr<CXO_LinkEvalManagerInterface> lks;
    std::shared_ptr<CXO_LinkEvalManagerInterface> bandwidth;
};
std::mutex gMutex;
Managers gManagers;

Managers& managersLocked() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            gManagers = {};
        });
    });
    return gManagers;
}

}  // namespace

std::shared_ptr<coexordd::CXN_WiFiService> CXO_WiFiServiceOfController(const std::shared_ptr<CXN_Controller>& controller) {
    auto wifi = std::dynamic_pointer_cast<CXN_WiFiController>(controller);
    auto client = wifi ? wifi->getWiFiServices() : nullptr;
    return client ? client->wifiService() : nullptr;
}

namespace {
// The hand-over manager is made outside the lock: its construction reads the policy manager.
std::shared_ptr<CXO_HandoverManagerInterface> handoverManager() {
    {
        std::lock_guard lock(gMutex);
        if (auto m = managersLocked().handover) return m;
    }
    // Where inter-RAT evaluation is not supported no hand-over manager exists: what still asks
    // for one (a debug-settings reload) reaches a stand-in that only keeps what it is told.
    std::shared_ptr<CXO_HandoverManagerInterface> made;
    if (CXN_PolicyManagerSingleton().iRATSupported()) made = CXO_HandoverManager::CXO_HandoverManagerSingleton();
    else made = std::make_shared<CXO_LeastLinkEvalManager>("com.quillon.Coexord.Handover", std::set<int64_t>{});
    std::lock_guard lock(gMutex);
    Managers& m = managersLocked();
    if (!m.handover) m.handover = std::move(made);
    return m.handover;
}
}  // namespace

CXO_HandoverManagerInterface& CXO_HandoverManagerSingleton() { return *handoverManager(); }

namespace {
// The companion-link evaluator works on the hand-over queue too.
std::shared_ptr<CXO_LinkEvalManagerInterface> lksManager() {
    {
        std::lock_guard lock(gMutex);
        if (auto m = managersLocked().lks) return m;
    }
    auto queue = handoverManager()->getQueue();
    std::lock_guard lock(gMutex);
    Managers& m = managersLocked();
    if (!m.lks) m.lks = CXO_LKSLinkEvalManager::create(std::move(queue));
    return m.lks;
}
}  // namespace

CXO_LinkEvalManagerInterface& CXO_LKSLinkEvalManagerSingleton() { return *lksManager(); }

namespace {
// The bandwidth evaluator works on the hand-over queue, so the hand-over manager comes first
// (made outside the lock, as above).
std::shared_ptr<CXO_LinkEvalManagerInterface> bandwidthManager() {
    {
        std::lock_guard lock(gMutex);
        if (auto m = managersLocked().bandwidth) return m;
    }
    auto queue = handoverManager()->getQueue();
    std::lock_guard lock(gMutex);
    Managers& m = managersLocked();
    if (!m.bandwidth) m.bandwidth = CXO_BWEvalManager::create(std::move(queue));
    return m.bandwidth;
}
}  // namespace

CXO_LinkEvalManagerInterface& CXO_BWEvalManagerSingleton() { return *bandwidthManager(); }

std::shared_ptr<CXO_HandoverManagerInterface> CXO_HandoverManagerShared() { return handoverManager(); }

void CXO_StartLinkEvaluation() {
    if (!CXN_PolicyManagerSingleton().iRATSupported()) return;
    CXO_HandoverManagerSingleton();
    // With the hand-over manager: the companion-link evaluator marks the evaluation restarted
    // when it is made, which must not undo a Wi-Fi report that came in meanwhile.
    CXO_LKSLinkEvalManagerSingleton();
    CXN_Logging::initiRATSettingsFromPreferences();
}

std::shared_ptr<CXO_LinkEvalManagerInterface> CXO_LKSLinkEvalManagerShared() { return lksManager(); }

std::shared_ptr<CXO_LinkEvalManagerInterface> CXO_BWEvalManagerShared() { return bandwidthManager(); }

void CXO_InstallLinkEvalManagers(std::shared_ptr<CXO_HandoverManagerInterface> handover,
                                 std::shared_ptr<CXO_LinkEvalManagerInterface> lks,
                                 std::shared_ptr<CXO_LinkEvalManagerInterface> bandwidth) {
    std::lock_guard lock(gMutex);
    Managers& m = managersLocked();
    if (handover) m.handover = std::move(handover);
    if (lks) m.lks = std::move(lks);
    if (bandwidth) m.bandwidth = std::move(bandwidth);
}
