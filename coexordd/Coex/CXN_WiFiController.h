#pragma once

// The Wi-Fi client's controller (kind 1). The client itself sends the service no message it acts
// on: the Wi-Fi side is reached through the Wi-Fi manager client that this controller owns and is
// the delegate of. The controller keeps the radio state the policy manager needs, reports its
// changes and errors, and forwards the policy manager's settings to the client, each only when it
// differs from what was last forwarded. Commands run on the server queue; the delegate operations
// arrive from the client.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_WiFiServiceInterface.h"
#include "coexordd/Platform/CXN_CoexPolicyContext.h"

class CXN_WiFiController : public CXN_RadioController, public coexordd::CXN_WiFiCoexControl {
public:
    CXN_WiFiController();
    ~CXN_WiFiController() override;

    // The base's set-up, the Wi-Fi client (made on the main queue), then WCI-2 off with [0], so
    // that the first setting the driver receives is the WCI-2 channel list [0].
    void initWithConnection(kestros::qpc::qpc_connection_t connection, int64_t processId) override;
    void handleMessage(const kestros::qpc::qpc_object_t& message) override;
    std::string description() const override;
    // Tests and the daemon's wiring hand in a client directly.
    void setWiFiService(std::shared_ptr<CXN_WiFiServiceInterface> service);

    // Queries.
    int32_t getRadioState() const override;
    bool isAssociatedOn2G() const override { return getRadioState() == coexordd::kWiFiStateAssociated2G; }
    bool isAssociatedOn5G() const { return getRadioState() == coexordd::kWiFiStateAssociated5G; }
    bool isNearB7LowerEdge() const { return getWiFiAssociatedChannel() > 10; }
    int32_t getWiFiAssociatedChannel() const override;
    int32_t hsChannel() const override;
    bool powerState() const override;
    bool getWiFiState() const;
    bool isAssociated() const;
    std::shared_ptr<CXN_WiFiServiceInterface> getWiFiServices() const;
    bool lteScanFrequencyProtection() const;
    bool wifiWCI2State() const;

    // Delegate operations of the Wi-Fi client.
    void WiFiStateChanged(int32_t state, int32_t channel);
    void WiFiErrorReport();
    void powerStateChanged(bool powered);

    // Commands of the policy manager.
    void configureWCI2(bool enable, const coexordd::CXN_ChannelList& channels) override;
    void setChannelMapToAvoid(const coexordd::CXN_ChannelList& channels) override;
    void setWCI2ChannelMap(const coexordd::CXN_ChannelList& channels);
    void setWiFiRxPriorityThreshold(int64_t threshold) override;
    void updateAntennaPreference(const coexordd::CXN_AntennaConfig& config, int64_t cellPolicy) override;
    void updateAntennaSelection(const coexordd::CXN_AntennaSelectionWords& words) override;
    void setScanFrequencyProtectionChannels(const std::vector<coexordd::CXN_ChannelList>& channels);
    void setTDDModeWithLTE(bool on, const coexordd::CXN_ChannelList& channels) override;

    // The antenna preference command word of a configuration (255 is written as 3).
    static uint32_t antennaCommandWord(const coexordd::CXN_AntennaConfig& config);

private:
    // Guards the state the delegate operations and the commands share.
    mutable std::mutex mStateLock;
    std::shared_ptr<CXN_WiFiServiceInterface> mWiFiService;
    int32_t mWiFiState = 0;
    int32_t mWiFiChannel = 0;
    int32_t mHSChannel = 0;
    bool mPowerState = true;
    bool mWiFiWCI2State = true;
    bool mLTEScanFrequencyProtection = false;
    bool mLTECDRXTDDMode = false;
    coexordd::CXN_ChannelList mChannelsToBlacklist;
    coexordd::CXN_ChannelList mChannelsToEnableWCI2;
    coexordd::CXN_ChannelList mCDRXTDDEnabledChannels;
    int64_t mConfiguredRxPriThreshold = 255;
    coexordd::CXN_AntennaConfig mCurrentAntennaConfig{{255, 255}, {255, 255}};
    coexordd::CXN_AntennaSelectionWords mCurrentAntennaSelection{0, 0, 0, 0};
};
