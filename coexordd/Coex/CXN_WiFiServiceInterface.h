#pragma once

// What the Wi-Fi controller needs of the Wi-Fi manager client it owns: the two state answers and
// the driver coexistence settings it forwards. The client reports back through the controller's
// delegate operations (WiFiStateChanged, WiFiErrorReport, powerStateChanged). The daemon installs
// the factory that makes the client over the platform's Wi-Fi manager; without one a Wi-Fi
// controller has no client, and its commands store and forward nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CXN_WiFiController;
namespace coexordd {
class CXN_WiFiService;
}

class CXN_WiFiServiceInterface {
public:
    virtual ~CXN_WiFiServiceInterface() = default;
    virtual bool isPoweredOn() = 0;
    virtual bool isAssociated() = 0;
    // "MWS_Blacklisted_Channels".
    virtual void setChannelMapToAvoid(const std::vector<int64_t>& channels) = 0;
    // "MWS_Coex_Enabled_Channels".
    virtual void setWCI2ChannelMap(const std::vector<int64_t>& channels) = 0;
    // "MWS_WLAN_RX_PRI_THRESHOLD".
    virtual void setRxPriThreshold(int64_t threshold) = 0;
    // "MWS_SWDIV_RX_POLICY", "MWS_SWDIV_TX_POLICY", "MWS_SWDIV_CELL_POLICY".
    virtual void setRxAntennaPreference(uint32_t preference) = 0;
    virtual void setTxAntennaPreference(uint32_t preference) = 0;
    virtual void setAntennaCellPolicy(uint32_t policy) = 0;
    // "MWS_ANTENNA_SELECTION".
    virtual void setAntennaSelection(const std::vector<int64_t>& words) = 0;
    // "MWS_SCAN_FREQ", once per entry.
    virtual void setScanFrequencyProtectionWithChannels(const std::vector<std::vector<int64_t>>& entries) = 0;
    // "MWS_SET_LTE_TDD_MODE"; [0] is the mode off.
    virtual void setTDDModeWithLTE(const std::vector<int64_t>& channels) = 0;
    virtual std::string description() const = 0;
    // The Wi-Fi manager client itself, which the link evaluators reach through the Wi-Fi
    // controller they keep (link statistics, link-quality registration, association queries);
    // none for a client that is not the platform's.
    virtual std::shared_ptr<coexordd::CXN_WiFiService> wifiService() const { return nullptr; }
};

// Makes the client, makes the controller its delegate and attaches it to the Wi-Fi device. Called
// on the main queue.
using CXN_WiFiServiceFactory =
    std::function<std::shared_ptr<CXN_WiFiServiceInterface>(const std::weak_ptr<CXN_WiFiController>& delegate)>;

void CXN_SetWiFiServiceFactory(CXN_WiFiServiceFactory factory);
CXN_WiFiServiceFactory CXN_GetWiFiServiceFactory();
