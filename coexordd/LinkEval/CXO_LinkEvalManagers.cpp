#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"

namespace {

// Keeps the controllers of the kinds it serves, on its own queue.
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
    // No evaluator yet: the Wi-Fi link messages are logged and no link-quality report is wanted.
    void updateControllerState(const kestros::plist::Value& message) override {
        std::weak_ptr<CXO_LeastLinkEvalManager> weak = weak_from_this();
        mQueue->async([weak, message] {
            auto self = weak.lock();
            if (!self) return;
            CXN_Logging::logLevel(IRAT_TrHOMgr, "%s: controller state %s", self->mQueue->label().c_str(),
                                  message.description().c_str());
        });
    }
    bool needWiFiLQM() override { return false; }
    kestros::dispatch::QueuePtr getQueue() override { return mQueue; }
    void setWiFiLinkDown(bool down) override { mWiFiLinkDown = down; }

private:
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
    if (!gManagers.lks)
        gManagers.lks = std::make_shared<CXO_LeastLinkEvalManager>("com.quillon.CXOLKSLinkEvalManager",
                                                                   std::set<int64_t>{1, 4, 11, 12});
    if (!gManagers.bandwidth)
        gManagers.bandwidth = std::make_shared<CXO_LeastLinkEvalManager>("com.quillon.CXOBWEvalManager",
                                                                         std::set<int64_t>{1, 13});
    return gManagers;
}

}  // namespace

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

CXO_LinkEvalManagerInterface& CXO_LKSLinkEvalManagerSingleton() {
    std::lock_guard lock(gMutex);
    return *managersLocked().lks;
}

CXO_LinkEvalManagerInterface& CXO_BWEvalManagerSingleton() {
    std::lock_guard lock(gMutex);
    return *managersLocked().bandwidth;
}

std::shared_ptr<CXO_HandoverManagerInterface> CXO_HandoverManagerShared() { return handoverManager(); }

void CXO_StartLinkEvaluation() {
    if (!CXN_PolicyManagerSingleton().iRATSupported()) return;
    CXO_HandoverManagerSingleton();
    CXN_Logging::initiRATSettingsFromPreferences();
}

std::shared_ptr<CXO_LinkEvalManagerInterface> CXO_LKSLinkEvalManagerShared() {
    std::lock_guard lock(gMutex);
    return managersLocked().lks;
}

std::shared_ptr<CXO_LinkEvalManagerInterface> CXO_BWEvalManagerShared() {
    std::lock_guard lock(gMutex);
    return managersLocked().bandwidth;
}

void CXO_InstallLinkEvalManagers(std::shared_ptr<CXO_HandoverManagerInterface> handover,
                                 std::shared_ptr<CXO_LinkEvalManagerInterface> lks,
                                 std::shared_ptr<CXO_LinkEvalManagerInterface> bandwidth) {
    std::lock_guard lock(gMutex);
    Managers& m = managersLocked();
    if (handover) m.handover = std::move(handover);
    if (lks) m.lks = std::move(lks);
    if (bandwidth) m.bandwidth = std::move(bandwidth);
}
