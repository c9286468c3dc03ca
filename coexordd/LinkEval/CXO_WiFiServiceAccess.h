#pragma once

// What the hand-over manager needs of the Wi-Fi service behind the registered Wi-Fi controller:
// the link state and link statistics the link test reads, the link-quality registration and the
// figures of a link-up event. Rates are fractions from 0 to 1, each with its validity; the
// statistics read as missing (0, invalid) where an access does not give them. By default a Wi-Fi controller's own service (tests may install a resolver); for a
// controller without a service the manager treats Wi-Fi as not initialised.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class CXN_Controller;
namespace coexordd {
class CXN_WiFiService;
}

class CXO_WiFiServiceAccess {
public:
    virtual ~CXO_WiFiServiceAccess() = default;
    virtual bool isAssociated() = 0;
    virtual bool isWiFiPrimaryInterface() = 0;
    // Counted: each enable wants a matching disable.
    virtual void enableLQMUpdate() = 0;
    virtual void disableLQMUpdate() = 0;
    // The missing value -600 leaves the figure unchanged.
    virtual void setRSSI(int64_t rssi) = 0;
    virtual void setSNR(int64_t snr) = 0;

    virtual int64_t getRSSI() { return 0; }
    virtual int64_t getSNR() { return 0; }
    virtual int64_t getCCA() { return 0; }
    virtual double getTxPer() { return 0; }
    virtual double getFwTxPer() { return 0; }
    virtual double getBeaconPer() { return 0; }
    virtual bool isTxPerValid() { return false; }
    virtual bool isFwTxPerValid() { return false; }
    virtual bool isBeaconPerValid() { return false; }
    virtual double getTxFail() { return 0; }
    virtual double getRxRatio() { return 0; }
    virtual double getCumulativeTxPer() { return 0; }
    virtual double getCumulativeFwTxPer() { return 0; }
    virtual bool isWiFiNetworkCaptive() { return false; }
    virtual uint8_t isWoWEnabled() { return 0; }
    // Starts the call's cumulative transmit figures over.
    virtual void resetCumulativeCounters() {}
    // The streaming bandwidth figures, kilobits per second: minimum, maximum, their moving
    // averages and the network bandwidth (never computed, 0).
    virtual void getMinMaxAvailableRxBandwidth(std::array<uint64_t, 5>& estimate) { estimate = {}; }
    virtual double getMovingAvgOfRxRetryPercent() { return 0; }
    virtual double getRxPhyRate() { return 0; }
    virtual int32_t getConnectedStationCount() { return 0; }
    virtual void resetWiFiBWEstimationState() {}
    // The companion-link radio test: the transmit error fraction's moving average, the available
    // PHY bandwidths (megabits per second) and, with a channel-load report, their layer-3
    // throughput for a packet size.
    virtual double getMovingAverageTxPer() { return 0; }
    virtual bool isMovingAverageTxPerValid() { return false; }
    virtual bool isQBSSLoadValid() { return false; }
    virtual float getCalculatedAvailableRxPhyBandwidth() { return 0; }
    virtual float getCalculatedAvailableTxPhyBandwidth() { return 0; }
    virtual float getL3Bandwidth(int64_t packetSize, float phyRate) { return 0; }
};

using CXO_WiFiServiceResolver =
    std::function<std::shared_ptr<CXO_WiFiServiceAccess>(const std::shared_ptr<CXN_Controller>& wifiController)>;

void CXO_SetWiFiServiceResolver(CXO_WiFiServiceResolver resolver);
std::shared_ptr<CXO_WiFiServiceAccess> CXO_ResolveWiFiService(const std::shared_ptr<CXN_Controller>& wifiController);

// The access over the daemon's Wi-Fi service; none for none.
std::shared_ptr<CXO_WiFiServiceAccess> CXO_WiFiServiceAccessFor(std::shared_ptr<coexordd::CXN_WiFiService> service);
