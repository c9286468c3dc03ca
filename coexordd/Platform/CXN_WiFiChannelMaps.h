#pragma once

// The Wi-Fi side of the policy manager's decisions: which 2.4 GHz channels Wi-Fi avoids (the
// band's blacklist and the channels hit by the uplink's GNSS IMD2, third harmonic and IMD3
// products), the WCI-2 channel map, the receive-priority threshold and the LTE CDRX / Wi-Fi TDD
// mode. Runs on the server queue with the rest of the policy manager, which calls:
// - on a cellular network update: configureWiFiChannelsForGPS, configureWiFiChannelsFor3Fo and
//   configureWiFiChannelsForIMD3Cell in this order, its Wi-Fi configuration change when Wi-Fi is
//   powered, and configureForLTECDRXWiFiTDD;
// - on a Wi-Fi configuration change: configureWiFiChannelMap;
// - on a Wi-Fi power-state change: configureForLTECDRXWiFiTDD.
// The lists keep their last values between calls; a list whose policy is off stays [0].

#include "coexordd/Platform/CXN_CoexPolicyContext.h"

namespace coexordd {

inline constexpr double kGNSSCenterFreq = 1590;
inline constexpr double kGNSSBandwidth = 40;
inline constexpr double kWiFiChannelBandwidth = 20;
// WCI-2 policy bits that the TDD mode owns.
inline constexpr uint64_t kWCI2TDDModeBits = 0x1030;

// Centre of 2.4 GHz Wi-Fi channel n (1 to 13).
constexpr double wifiChannelCenterFreq(int64_t n) { return 2407 + 5.0 * double(n); }

class CXN_WiFiChannelMaps {
public:
    explicit CXN_WiFiChannelMaps(CXN_CoexPolicyContext& context) : context_(context) {}

    void configureWiFiChannelMap();
    void configureWiFiChannelsForGPS();
    void configureWiFiChannelsFor3Fo();
    void configureWiFiChannelsForIMD3Cell();
    void configureForLTECDRXWiFiTDD();

    bool isCellularOnGPSIMDBand() const;
    bool isCellularOnWiFi3FoBand() const;
    bool isCellularOnIMD3CellBand() const;

    // False exactly when 1, 6 and 11 together occur three times (duplicates counted).
    static bool hsChannelAvailableInChannelMap(const CXN_ChannelList& channels);
    static bool isWiFiChannel(int64_t channel, const CXN_ChannelList& channels);

    const CXN_ChannelList& wifiBlackListedChannels() const { return wifiBlackListedChannels_; }
    const CXN_ChannelList& wifiWCI2EnabledChannels() const { return wifiWCI2EnabledChannels_; }
    const CXN_ChannelList& wifiBlacklistChannelsForGPS() const { return wifiBlacklistChannelsForGPS_; }
    const CXN_ChannelList& wifiBlacklistChannelsFor3Fo() const { return wifiBlacklistChannelsFor3Fo_; }
    const CXN_ChannelList& wifiBlacklistChannelsForIMD3Cell() const { return wifiBlacklistChannelsForIMD3Cell_; }
    int64_t wifiRxPriThreshold() const { return wifiRxPriThreshold_; }
    // The policy manager's Wi-Fi configuration change raises it for a 3Fo-hit association.
    void setWifiRxPriThreshold(int64_t threshold) { wifiRxPriThreshold_ = threshold; }

private:
    CXN_LogSink& log() const { return context_.platform().log(); }

    CXN_CoexPolicyContext& context_;
    CXN_ChannelList wifiBlackListedChannels_{0};
    CXN_ChannelList wifiWCI2EnabledChannels_{0};
    CXN_ChannelList wifiBlacklistChannelsForGPS_{0};
    CXN_ChannelList wifiBlacklistChannelsFor3Fo_{0};
    CXN_ChannelList wifiBlacklistChannelsForIMD3Cell_{0};
    int64_t wifiRxPriThreshold_ = 0;
};

}  // namespace coexordd
