#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"

#include <vector>

#include "QRM/Modules/Data/PacketDataAssertions.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRadioAccess.h"
#include "kestros/base/Singleton.h"
#include "kestros/prefs/Preferences.h"

namespace {

constexpr const char* kDataBlockedKey = "DisallowCellularDataConnections";

// Made per use: the log server is replaced when the daemon (or a test) restarts it.
fku::StaticLogger logger() { return makeStaticLogger("pkt"); }

struct PacketDataState {
    bool created = false;
    std::vector<std::unique_ptr<KernixPDPManager>> managers;  // published under the lock
    bool tablePublished = false;
    bool dataBlocked = false;
};

std::mutex gLock;
PacketDataState gState;
std::mutex gVVMMutex;
std::shared_ptr<VVMAssertion> gVVMAssertion;

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            {
                std::lock_guard<std::mutex> lock(gLock);
                gState = PacketDataState{};
            }
            std::lock_guard<std::mutex> lock(gVVMMutex);
            gVVMAssertion.reset();
        });
    });
}

uint32_t contextCount() {
    int32_t count = getProductCapabilities().fPdpContextCount;
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

}  // namespace

std::mutex& packetDataLock() { return gLock; }

std::shared_ptr<DataServiceInterface> getPacketDataService() {
    if (auto service = getDataServiceInterface()) return service;
    return copySharedDataService();
}

void ensurePDPManagers() {
    registerReset();
    {
        std::lock_guard<std::mutex> lock(gLock);
        if (gState.created) return;
        gState.created = true;
        uint32_t count = contextCount();
        gState.managers.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            gState.managers.push_back(std::make_unique<KernixPDPManager>(i == 0, static_cast<int32_t>(i)));
        }
        gState.tablePublished = true;
    }
    event::data::KernixPdpReady.fire();
}

KernixPDPManager* getPDPManager(int32_t index) {
    registerReset();
    KernixPDPManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> lock(gLock);
        if (gState.tablePublished && index >= 0 && static_cast<size_t>(index) < gState.managers.size() &&
            index < static_cast<int32_t>(contextCount())) {
            manager = gState.managers[static_cast<size_t>(index)].get();
        }
    }
    if (!manager) {
        logger().logf(fku::level::kInfo, "getPDPManager: no PDP Manager or invalid context %d specified", index);
    }
    return manager;
}

void ResetAllPacketHandlersAPNs(DataSettingsUpdateReason reason, bool allAtOnce, int32_t dataMode,
                                bool dataModeChange) {
    const char* reasonName = getDataSettingsUpdateReasonName(reason);
    logger().logf(fku::level::kInfo, "ResetAllPacketHandlersAPNs, %s", reasonName);
    bool changed = APNStorage::reconfigure(KernixPDPConfig::instance(), getDataModeTechnologyMask(dataMode),
                                           !dataModeChange);
    uint32_t count = contextCount();
    for (uint32_t i = 0; i < count; ++i) {
        KernixPDPManager* manager = getPDPManager(static_cast<int32_t>(i));
        if (!manager) {
            logger().logf(fku::level::kInfo, "ResetAllPacketHandlersAPNs, PDP Manager %zu is not created yet!!!!!!",
                          static_cast<size_t>(i));
            continue;
        }
        std::lock_guard<std::mutex> lock(gLock);
        manager->setDataEnabled(changed, dataModeChange, dataMode);
    }
    std::shared_ptr<DataServiceInterface> service = getPacketDataService();
    if (!dataModeChange && service) service->handleAPNSettingsChange(reason);
    if (!service) return;
    if (allAtOnce) {
        service->reInitThrottleTimer(reasonName, -1, true);
    } else {
        for (uint32_t i = 0; i < count; ++i) service->reInitThrottleTimer(reasonName, static_cast<int32_t>(i), true);
    }
}

bool DataBlocked() {
    registerReset();
    if (!IsInternalBuild() && !IsCarrierBuild()) {
        std::lock_guard<std::mutex> lock(gLock);
        return gState.dataBlocked;
    }
    std::lock_guard<std::mutex> lock(gLock);
    SynchronizeTelvanePreferences();
    std::optional<kestros::plist::Value> value = kestros::prefs::copyValue(
        kDataBlockedKey, kTelvanePreferenceDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    if (value && value->isBool()) {
        gState.dataBlocked = value->boolValue();
        logger().logf(fku::level::kInfo, "Read data blocked: [%s] in DataBlocked() from com.quillon.telvane",
                      gState.dataBlocked ? "YES" : "NO");
    }
    return gState.dataBlocked;
}

void storeDataBlocked(bool blocked) {
    registerReset();
    if (!IsInternalBuild() && !IsCarrierBuild()) return;
    std::lock_guard<std::mutex> lock(gLock);
    if (gState.dataBlocked == blocked) return;
    kestros::prefs::setValue(kDataBlockedKey, kestros::plist::Value(blocked), kTelvanePreferenceDomain,
                             kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    SynchronizeTelvanePreferences();
    logger().logf(fku::level::kInfo, "Setting data blocked to [%s] in the Telvane pref file", blocked ? "YES" : "NO");
    gState.dataBlocked = blocked;
}

bool isCellularDataEnabled() { return dataradio::getCellularDataIsEnabled(); }

int getPacketContextStatistics(int32_t index, KernixPDPManager::Statistics& out) {
    out = KernixPDPManager::Statistics{};
    if (!hasRadioModels(0x200)) return 0;
    KernixPDPManager* manager = getPDPManager(index);
    if (!manager) return 0;
    return manager->getStatistics(out);
}

bool isNotOnCDMARadio() {
    if (!hasRadioModels(0x200)) return true;
    std::shared_ptr<RegistrationInterface> registration = getSharedRegistrationModel();
    if (!registration) return true;
    int32_t rat = registration->getRadioAccessTechnology();
    return rat != kRatCDMA1x && rat != kRatCDMAEVDO && rat != kRatCDMAHybrid;
}

void handleCellularDataPreferenceChanged(int32_t enabled) {
    std::shared_ptr<DataServiceInterface> service = getPacketDataService();
    if (service) service->reInitThrottleTimer("due to _DataSettingsChanged", -1, true);
    RoamingHandler::instance();
    if (service) service->handlePacketContextCellChanged(false);
    event::data::cellularDataPrefChanged.fire(enabled == 1);
    if (auto controller = entitlements::CarrierEntitlementsControllerCell::instance()) {
        controller->onRegistrationChanged(enabled == 1);
    }
    if (enabled == 0 && service) service->deactivateAllContexts(kDataContextDeactivateCellularDataOff, true);
}

std::shared_ptr<VVMAssertion> getVVMAssertion() {
    registerReset();
    std::lock_guard<std::mutex> lock(gVVMMutex);
    if (!gVVMAssertion) gVVMAssertion = VVMAssertion::create();
    return gVVMAssertion;
}
