/*
 * Keeps the one process-wide policy manager and supplies a small built-in one, created on first
 * request when none has been installed. Calls that change state hop onto the server queue, so the
 * controller slots are touched only there and need no lock; gMutex guards just the pointer to the
 * manager.
 */
#include "coexordd/Coex/CXN_PolicyManagerInterface.h"

#include <array>
#include <mutex>

#include "coexordd/Coex/CXN_CoexMonitor.h"
#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Server.h"
#include "kestros/base/Singleton.h"

namespace {

// Keeps the radio controllers by kind and the monitor; evaluates nothing yet. Its start stands
// where the platform's policy load starts the logging facility.
class CXN_LeastPolicyManager : public CXN_PolicyManagerInterface,
                               public std::enable_shared_from_this<CXN_LeastPolicyManager> {
public:
    CXN_LeastPolicyManager() {
        CXN_Logging::initSettingsFromPreferences();
        mMonitor = CXN_CoexMonitor::create();
    }
    bool coexSupported() override { return true; }
    bool iRATSupported() override { return true; }
    void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override {
        // Held weakly, because an install or a reset may drop the manager while the block still
        // waits in the queue; the block then returns without doing anything.
        std::weak_ptr<CXN_LeastPolicyManager> weak = weak_from_this();
        CXN_ServerSingleton().getQueue()->async([weak, controller = std::move(controller), kind] {
            auto self = weak.lock();
            // The kind is the array index itself: slot 0 stays empty, kind 4 takes the last of the
            // five slots, and kind 5 would run past the end.
            if (!self || kind < 1 || kind > 4) return;
            self->mControllers[size_t(kind)] = controller;
            CXN_Logging::logLevel(COEX_Trace, "CXN_PolicyManager: controller of kind %lld is now %s",
                                  static_cast<long long>(kind), controller ? "available" : "gone");
        });
    }
    void handleSessionNotification(uint64_t messageId) override {
        CXN_Logging::logLevel(COEX_Trace, "CXN_PolicyManager: session notification %llu",
                              static_cast<unsigned long long>(messageId));
    }
    void updateControllerState(uint64_t event) override {
        std::weak_ptr<CXN_LeastPolicyManager> weak = weak_from_this();
        CXN_ServerSingleton().getQueue()->async([weak, event] {
            if (auto self = weak.lock()) self->handleSessionNotification(event);
        });
    }
    void handleErrorReport(int32_t condition) override {
        std::weak_ptr<CXN_LeastPolicyManager> weak = weak_from_this();
        CXN_ServerSingleton().getQueue()->async([weak, condition] {
            auto self = weak.lock();
            if (!self) return;
            CXN_Logging::logLevel(COEX_Warning, "Error Report in CoexCondition:%d", int(condition));
            // No band is worked out yet: the error counts where no cellular link is.
            if (self->mMonitor) self->mMonitor->updateCoexErrorFor(condition, 5);
        });
    }
    const coexordd::CXN_PlatformManager* getPlatformInfo() override { return nullptr; }

private:
    std::array<std::shared_ptr<CXN_Controller>, 5> mControllers;
    std::unique_ptr<CXN_CoexMonitor> mMonitor;
};

std::mutex gMutex;
std::shared_ptr<CXN_PolicyManagerInterface> gManager;

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gMutex);
            gManager.reset();
        });
    });
}

}  // namespace

// The reference carries no ownership, so fetch it afresh for each use: an install or a reset may
// end the object behind it.
CXN_PolicyManagerInterface& CXN_PolicyManagerSingleton() {
    registerReset();
    std::lock_guard lock(gMutex);
    if (!gManager) gManager = std::make_shared<CXN_LeastPolicyManager>();
    return *gManager;
}

void CXN_InstallPolicyManager(std::shared_ptr<CXN_PolicyManagerInterface> manager) {
    registerReset();
    std::lock_guard lock(gMutex);
    // A replaced manager may be destroyed right here with gMutex held, so its destructor must not
    // call CXN_PolicyManagerSingleton. Installing none makes the next request create the built-in
    // manager.
    gManager = std::move(manager);
}
