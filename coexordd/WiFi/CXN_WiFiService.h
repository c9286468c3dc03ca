#pragma once

// The daemon's one client of the Wi-Fi manager. It follows the Wi-Fi device (attachment, power,
// association band, hosted access point, link loss) for the Wi-Fi controller, writes the
// coexistence settings the policy decides to the driver, tells the link-evaluation managers of
// link up and down, keeps the link-quality registration on their behalf, and turns every
// link-quality report into the link statistics of its base.
//
// Threads: platform callbacks arrive on the main thread; driver settings come from the server
// queue; link-quality work runs on the hand-over manager's queue and the managers query from
// theirs. The client's own fields are guarded by one lock that is never held across a call out
// (delegate, managers, device).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coexordd/Platform/CXN_PlatformLogging.h"
#include "coexordd/WiFi/CXN_WiFiLinkStatistics.h"
#include "coexordd/WiFi/CXN_WiFiServiceEnvironment.h"
#include "coexordd/WiFi/CXN_WifiDelegate.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/plist/Value.h"

namespace kestros::net {
class WiFiManagerClient;
}

namespace coexordd {

// Wi-Fi states reported to the delegate.
enum : int32_t {
    kCXNWiFiStateOff = 1,
    kCXNWiFiState2GHz = 2,
    kCXNWiFiState5GHz = 3,
    kCXNWiFiStateHostedAP = 4,
};

// Link-status and link-quality message identifiers towards the link-evaluation managers.
inline constexpr uint64_t kCXNWiFiLinkQualityMessage = 102;
inline constexpr uint64_t kCXNWiFiLinkStatusMessage = 103;
inline constexpr uint64_t kCXNInternalMessage = 1000;
inline constexpr uint64_t kCXNInternalWiFiNotification = 1003;

class CXN_WiFiService final : public CXN_WiFiLinkStatistics, public std::enable_shared_from_this<CXN_WiFiService> {
public:
    // On the main queue, by the Wi-Fi controller; coexistence support is read once here.
    static std::shared_ptr<CXN_WiFiService> create(std::shared_ptr<CXN_LogSink> log,
                                                   std::shared_ptr<CXN_WiFiServiceEnvironment> environment);
    ~CXN_WiFiService() override;
    CXN_WiFiService(const CXN_WiFiService&) = delete;
    CXN_WiFiService& operator=(const CXN_WiFiService&) = delete;

    void setDelegate(std::weak_ptr<CXN_WifiDelegate> delegate);
    // Creates the manager client, schedules it on the main run loop and attaches the device.
    void allocateWiFiService();
    void availableWiFiInterfaces();
    void setWiFiDevice(const kestros::net::WiFiDeviceClientPtr& device);

    // Platform callbacks (main thread).
    void wifiDeviceExtendedLinkEvent(const kestros::plist::Value& event);
    void wifiGetAP(const kestros::plist::Value& event);
    void deviceAvailable(const kestros::plist::Value& info);
    void hostedAccessPointChanged(const kestros::plist::Value& info);
    void linkQualityReport(const kestros::plist::Value& report);

    void updateCurrentNetwork();
    void updateCurrentWiFiband();
    void updateCurrentHostAPState(int32_t enabled, int32_t channel);
    void powerStateChange();

    bool isPoweredOn() const { return true; }
    bool isAssociated();
    bool isWiFiNetworkCaptive();
    bool isWiFiPrimaryInterface();
    uint8_t isWoWEnabled() const;
    void setWoWState(uint8_t state);

    void enableLQMUpdate();
    void disableLQMUpdate();
    int32_t lqmRefCount() const;

    // Driver settings (server queue).
    void setChannelMapToAvoid(const std::vector<int64_t>& channels);
    void setWCI2ChannelMap(const std::vector<int64_t>& channels);
    void setRxPriThreshold(int64_t threshold);
    void setRxAntennaPreference(uint32_t preference);
    void setTxAntennaPreference(uint32_t preference);
    void setAntennaCellPolicy(uint32_t policy);
    void setAntennaSelection(const std::vector<int64_t>& words);
    void setScanFrequencyProtectionWithChannels(const std::vector<kestros::plist::Value>& entries);
    void setTDDModeWithLTE(const std::vector<int64_t>& channels);
    void sendMessage(const std::string& key, const kestros::plist::Value& value);

    bool isCoexSupported() const { return isCoexSupported_; }
    bool devicePowerState() const;
    bool managerPowerState() const;
    std::string description() const;

private:
    // The attached device's current network, each absence logged; nullptr without one.
    kestros::net::WiFiNetworkPtr attachedCurrentNetwork();
    void updateWiFiBandOf(const kestros::net::WiFiNetwork& network);

    CXN_WiFiService(std::shared_ptr<CXN_LogSink> log, std::shared_ptr<CXN_WiFiServiceEnvironment> environment);

    std::shared_ptr<CXN_WifiDelegate> delegate() const;
    // Runs on the hand-over manager's queue (inline when there is none).
    void onHandoverQueue(std::function<void()> block);
    void reregisterLinkQuality();
    void unregisterDevice(const kestros::net::WiFiDeviceClientPtr& device);
    void processLinkQualityReport(const CXN_WiFiLQMReport& report);
    void sendLinkStatus(const kestros::plist::Value& message, bool allManagers);

    std::shared_ptr<CXN_WiFiServiceEnvironment> environment_;
    const bool isCoexSupported_;

    mutable std::mutex mutex_;
    std::shared_ptr<kestros::net::WiFiManagerClient> manager_;
    kestros::net::WiFiDeviceClientPtr mWifiDevice;
    kestros::net::WiFiNetworkPtr mCurrentNetwork;
    bool mWiFiDevicePowerState = false;
    bool managerPowerState_ = false;
    uint8_t m_WoWEnabled = 0;
    int32_t m_lqmRefCount = 0;
    std::weak_ptr<CXN_WifiDelegate> mDelegate;
};

}  // namespace coexordd
