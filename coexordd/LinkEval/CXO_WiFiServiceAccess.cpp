/*
 * Gives the link evaluation its view of the Wi-Fi service behind a controller.
 * CXO_ResolveWiFiService asks an installed resolver if there is one, and otherwise wraps the
 * controller's own service in a ServiceAccess that passes each call on. The resolver is shared
 * state under gLock and goes back to none when the singletons are reset.
 */
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"

#include <mutex>

#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/WiFi/CXN_WiFiService.h"
#include "kestros/base/Singleton.h"

namespace {

// Guards gResolver for setting, copying and resetting; it is not held while a resolver runs.
std::mutex gLock;
CXO_WiFiServiceResolver gResolver;

class ServiceAccess final : public CXO_WiFiServiceAccess {
public:
    // The service must not be null, since the methods below use it unchecked;
    // CXO_WiFiServiceAccessFor makes sure of that.
    explicit ServiceAccess(std::shared_ptr<coexordd::CXN_WiFiService> s) : mService(std::move(s)) {}
    bool isAssociated() override { return mService->isAssociated(); }
    bool isWiFiPrimaryInterface() override { return mService->isWiFiPrimaryInterface(); }
    // No count is kept here and destroying the wrapper disables nothing, so the caller has to
    // match each enable itself.
    void enableLQMUpdate() override { mService->enableLQMUpdate(); }
    void disableLQMUpdate() override { mService->disableLQMUpdate(); }
    void setRSSI(int64_t rssi) override { mService->setRSSI(rssi); }
    void setSNR(int64_t snr) override { mService->setSNR(snr); }
    // From here on the base class has defaults: an override left out would still compile and read
    // as 0 or invalid instead of reaching the service.
    int64_t getRSSI() override { return mService->getRSSI(); }
    int64_t getSNR() override { return mService->getSNR(); }
    int64_t getCCA() override { return mService->getCCA(); }
    double getTxPer() override { return mService->getTxPer(); }
    double getFwTxPer() override { return mService->getFwTxPer(); }
    double getBeaconPer() override { return mService->getBeaconPer(); }
    bool isTxPerValid() override { return mService->isTxPerValid(); }
    bool isFwTxPerValid() override { return mService->isFwTxPerValid(); }
    bool isBeaconPerValid() override { return mService->isBeaconPerValid(); }
    double getTxFail() override { return mService->getTxFail(); }
    double getRxRatio() override { return mService->getRxRatio(); }
    double getCumulativeTxPer() override { return mService->getCumulativeTxPer(); }
    double getCumulativeFwTxPer() override { return mService->getCumulativeFwTxPer(); }
    bool isWiFiNetworkCaptive() override { return mService->isWiFiNetworkCaptive(); }
    uint8_t isWoWEnabled() override { return mService->isWoWEnabled(); }
    void resetCumulativeCounters() override { mService->resetCumulativeCounters(); }
    void getMinMaxAvailableRxBandwidth(std::array<uint64_t, 5>& estimate) override { mService->getMinMaxAvailableRxBandwidth(estimate); }
    double getMovingAvgOfRxRetryPercent() override { return mService->getMovingAvgOfRxRetryPercent(); }
    double getRxPhyRate() override { return mService->getRxPhyRate(); }
    int32_t getConnectedStationCount() override { return mService->getConnectedStationCount(); }
    void resetWiFiBWEstimationState() override { mService->resetWiFiBWEstimationState(); }
    double getMovingAverageTxPer() override { return mService->getMovingAverageTxPer(); }
    bool isMovingAverageTxPerValid() override { return mService->isMovingAverageTxPerValid(); }
    bool isQBSSLoadValid() override { return mService->isQBSSLoadValid(); }
    float getCalculatedAvailableRxPhyBandwidth() override { return mService->getCalculatedAvailableRxPhyBandwidth(); }
    float getCalculatedAvailableTxPhyBandwidth() override { return mService->getCalculatedAvailableTxPhyBandwidth(); }
    float getL3Bandwidth(int64_t packetSize, float phyRate) override { return mService->getL3Bandwidth(packetSize, phyRate); }

private:
    std::shared_ptr<coexordd::CXN_WiFiService> mService;
};

}  // namespace

void CXO_SetWiFiServiceResolver(CXO_WiFiServiceResolver resolver) {
    static std::once_flag once;
    // However often a resolver is set, the reset hook is registered once. This happens before
    // gLock is taken, so the lock is not held during the registration.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gLock);
            gResolver = nullptr;
        });
    });
    std::lock_guard lock(gLock);
    gResolver = std::move(resolver);
}

std::shared_ptr<CXO_WiFiServiceAccess> CXO_ResolveWiFiService(const std::shared_ptr<CXN_Controller>& wifiController) {
    if (!wifiController) return nullptr;
    CXO_WiFiServiceResolver resolver;
    {
        std::lock_guard lock(gLock);
        // Copied out so that the call below runs without the lock. std::mutex is not recursive, so
        // a resolver that set another resolver would otherwise block itself.
        resolver = gResolver;
    }
    // Without a scripted resolver: the service behind the daemon's own Wi-Fi controller.
    if (!resolver) return CXO_WiFiServiceAccessFor(CXO_WiFiServiceOfController(wifiController));
    return resolver(wifiController);
}

std::shared_ptr<CXO_WiFiServiceAccess> CXO_WiFiServiceAccessFor(std::shared_ptr<coexordd::CXN_WiFiService> service) {
    // Each call makes a new wrapper, so two accesses to one service differ as pointers. A null
    // service gives null, not an empty wrapper.
    return service ? std::make_shared<ServiceAccess>(std::move(service)) : nullptr;
}
