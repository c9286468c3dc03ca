#pragma once

// The platform the daemon runs on and its coexistence policy: identification from the product
// type, the built-in policy, the coexistence/link-evaluation classification and, when the debug
// switch asks for it, the policy property list. Every value is settled by create(); afterwards
// the object is only read (from the server queue and the controllers), so it has no lock.
// The frequency arithmetic of the policy (band and intermodulation tests) is here too.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coexordd/Platform/CXNCellularWifiCoex.h"
#include "coexordd/Platform/CXN_FreqRange.h"
#include "coexordd/Platform/CXN_PlatformLogging.h"
#include "kestros/plist/Value.h"

namespace coexordd {

// Channel numbers of 2.4 GHz Wi-Fi (1 to 13); [0] means no channel.
using CXN_ChannelList = std::vector<int64_t>;
// Bluetooth AFH channel map: 10 bytes, bit n = channel n (2402 + n MHz).
using CXN_AFHMap = std::vector<uint8_t>;
// Per-core antenna pairs; 255 = no preference.
using CXN_AntennaConfig = std::vector<std::pair<int64_t, int64_t>>;
using CXN_FrequencyPairs = std::vector<std::pair<int64_t, int64_t>>;
using CXN_CoexTable = std::vector<CXNCellularWifiCoex>;

inline constexpr size_t kAFHMapBytes = 10;
inline constexpr uint64_t kUnknownPlatformId = 255;

// Names of the active-policy set.
inline constexpr std::string_view kPolicyWCI2Mode = "WCI2Mode";
inline constexpr std::string_view kPolicyDisableiRAT = "DisableiRAT";
inline constexpr std::string_view kPolicySARMitigation = "SARMitigation";
inline constexpr std::string_view kPolicyAntennaSwitchSAR = "AntennaSwitchSAR";
inline constexpr std::string_view kPolicyAntennaSwitchCoex = "AntennaSwitchCoex";
inline constexpr std::string_view kPolicyKeepBTAwake = "KeepBTAwake";
inline constexpr std::string_view kPolicyIMD2ForGPS = "IMD2ForGPS";
inline constexpr std::string_view kPolicyThirdFoForWiFi = "ThirdFoForWiFi";
inline constexpr std::string_view kPolicyIMD3ForCell = "IMD3ForCell";
inline constexpr std::string_view kPolicyAntennaSelectionCoex = "AntennaSelectionCoex";
inline constexpr std::string_view kPolicyLTECDRXWiFiTDD = "LTECDRXWiFiTDD";
inline constexpr std::string_view kPolicyLTEScanProtection = "LTEScanProtection";

// Bits of cxoPlatformPolicy.
inline constexpr uint64_t kPlatformPolicySAR = 0x100;
inline constexpr uint64_t kPlatformPolicyAntennaSelection = 0x800;

// Where the policy property list lives (under the device root).
inline constexpr std::string_view kCoexPolicyListPath = "/System/Library/PrivateFrameworks/Coexnet.framework/CXOPolicy.plist";
// The debug preference domain shared with the logging facility.
inline constexpr std::string_view kCoexDebugDomain = "com.quillon.Coexord.debug";

// The platform id of a product-type code (255 for a code the daemon does not know).
uint64_t platformIdForProductType(uint64_t productType);

#define CXN_PLATFORM_VALUE(Type, name, Name)                 \
public:                                                      \
    const Type& name() const { return name##_; }             \
    void set##Name(Type value) { name##_ = std::move(value); } \
                                                             \
private:                                                     \
    Type name##_{};

// A number of the policy that may be absent; absent reads as 0.
#define CXN_PLATFORM_NUMBER(Type, name, Name)                              \
public:                                                                    \
    Type name() const { return name##_.value_or(Type{}); }                 \
    const std::optional<Type>& name##Value() const { return name##_; }     \
    void set##Name(std::optional<Type> value) { name##_ = value; }         \
                                                                           \
private:                                                                   \
    std::optional<Type> name##_;

class CXN_PlatformManager {
public:
    // Identifies the platform and loads its policy ("Init Platform" to the system log).
    static std::unique_ptr<CXN_PlatformManager> create(std::shared_ptr<CXN_LogSink> log);
    ~CXN_PlatformManager();
    CXN_PlatformManager(const CXN_PlatformManager&) = delete;
    CXN_PlatformManager& operator=(const CXN_PlatformManager&) = delete;

    // The steps of create(), in its order; public so that each can be shown on its own.
    void setPlatform();
    void initPlatformPolicies();
    void loadStaticPolicy();
    void configureSupportedPlatform();
    void loadLTECoexConfigurablePolicy();
    void loadWiFiConfigurablePolicy(const kestros::plist::Value& section);
    void loadBTConfigurablePolicy(const kestros::plist::Value& section);
    void loadCellularCongigurablePolicy(const kestros::plist::Value& section);
    void loadActiveConfigurablePolicies(const kestros::plist::Value& section);
    void loadPlatformConfigurablePolicy(const kestros::plist::Value& platformConfig, const std::string& platformName);
    void enableLegacyCoexPolicy();
    void printPlatformConfig();

    std::string getPlatformName() const { return "Unknown"; }
    uint64_t getThrottledVSRrate() const { return mVSRThrottledRate(); }
    bool isActivePolicy(std::string_view name) const { return cxoCoexActivePolicies_.contains(std::string(name)); }
    bool isLoggingEnabled() const { return loggingEnabled_; }
    bool isLoggingToFileEnabled() const { return loggingToFileEnabled_; }
    void setLoggingEnabled(bool on) { loggingEnabled_ = on; }
    void setLoggingToFileEnabled(bool on) { loggingToFileEnabled_ = on; }
    CXN_LogSink& log() const { return *log_; }

    // Band and intermodulation tests (frequencies and widths in MHz).
    bool isFrequencyRange(NSFRange range, NSFRange inRange) const;
    bool isBand40ACoexActiveForULFreq(double ulFreq, double ulBW, double dlFreq, double dlBW) const;
    bool isBand40BCoexActiveForULFreq(double ulFreq, double ulBW, double dlFreq, double dlBW) const;
    bool isBand41A1CoexActiveForULFreq(double ulFreq, double ulBW, double dlFreq, double dlBW) const;
    bool isBand41A2CoexActiveForULFreq(double ulFreq, double ulBW, double dlFreq, double dlBW) const;
    bool isBand7CoexActiveForULFreq(double ulFreq, double ulBW, double dlFreq, double dlBW) const;
    bool isGPSIMDBandActiveForULFreq(double ulFreq, double ulBW) const;
    bool isWiFi3FoBandActiveForULFreq(double ulFreq, double ulBW) const;
    bool isIMD2ForFirstFreq(double firstFreq, double firstBW, double secondFreq, double secondBW, double resultantFreq,
                            double resultantBW) const;
    bool isIMD3ForFirstFreq(double firstFreq, double firstBW, double secondFreq, double secondBW, double resultantFreq,
                            double resultantBW) const;
    bool isIMD6ForFirstFreq(double firstFreq, double firstBW, double secondFreq, double secondBW, double resultantFreq,
                            double resultantBW) const;
    bool is3FoForFreq(double freq, double bw, double resultantFreq, double resultantBW) const;

    // Platform and policy words.
    CXN_PLATFORM_VALUE(uint64_t, cxoPlaformId, CxoPlaformId)
    CXN_PLATFORM_VALUE(uint64_t, coexSupported, CoexSupported)
    CXN_PLATFORM_VALUE(uint64_t, iRATSupported, IRATSupported)
    CXN_PLATFORM_VALUE(uint64_t, cxoPlatformPolicy, CxoPlatformPolicy)
    CXN_PLATFORM_VALUE(uint64_t, cxoWCI2CoexPolicy, CxoWCI2CoexPolicy)
    CXN_PLATFORM_VALUE(int64_t, cxoWCI2FrameSyncAssertOffset, CxoWCI2FrameSyncAssertOffset)
    CXN_PLATFORM_VALUE(uint64_t, cxoWCI2FrameSyncAssertJitter, CxoWCI2FrameSyncAssertJitter)
    CXN_PLATFORM_NUMBER(uint64_t, mVSRThrottledRate, MVSRThrottledRate)
    CXN_PLATFORM_VALUE(std::set<std::string>, cxoCoexActivePolicies, CxoCoexActivePolicies)

    // Wi-Fi.
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB7BlacklistChannels, CxoCoexWiFiB7BlacklistChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB7WCI2EnabledChannels, CxoCoexWiFiB7WCI2EnabledChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB40ABlacklistChannels, CxoCoexWiFiB40ABlacklistChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB40AWCI2EnabledChannels, CxoCoexWiFiB40AWCI2EnabledChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB40BBlacklistChannels, CxoCoexWiFiB40BBlacklistChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB40BWCI2EnabledChannels, CxoCoexWiFiB40BWCI2EnabledChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB41A1BlacklistChannels, CxoCoexWiFiB41A1BlacklistChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB41A1WCI2EnabledChannels, CxoCoexWiFiB41A1WCI2EnabledChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB41A2BlacklistChannels, CxoCoexWiFiB41A2BlacklistChannels)
    CXN_PLATFORM_VALUE(CXN_ChannelList, cxoCoexWiFiB41A2WCI2EnabledChannels, CxoCoexWiFiB41A2WCI2EnabledChannels)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWiFiPriThresholdLow, CxoCoexWiFiPriThresholdLow)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWiFiPriThresholdMed, CxoCoexWiFiPriThresholdMed)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWiFiPriThresholdHigh, CxoCoexWiFiPriThresholdHigh)
    CXN_PLATFORM_VALUE(std::vector<CXN_ChannelList>, cxoCoexScanProtectionWiFiChannels, CxoCoexScanProtectionWiFiChannels)

    // Bluetooth.
    CXN_PLATFORM_VALUE(CXN_AFHMap, cxoCoexBTAFHMapDefault, CxoCoexBTAFHMapDefault)
    CXN_PLATFORM_VALUE(CXN_AFHMap, cxoCoexBTB7AFHMap, CxoCoexBTB7AFHMap)
    CXN_PLATFORM_VALUE(CXN_AFHMap, cxoCoexBTB40AAFHMap, CxoCoexBTB40AAFHMap)
    CXN_PLATFORM_VALUE(CXN_AFHMap, cxoCoexBTB40BAFHMap, CxoCoexBTB40BAFHMap)
    CXN_PLATFORM_VALUE(CXN_AFHMap, cxoCoexBTB41A1AFHMap, CxoCoexBTB41A1AFHMap)
    CXN_PLATFORM_VALUE(CXN_AFHMap, cxoCoexBTB41A2AFHMap, CxoCoexBTB41A2AFHMap)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexBTPreferredRole, CxoCoexBTPreferredRole)

    // Antennas.
    CXN_PLATFORM_VALUE(CXN_AntennaConfig, cxoCoexWiFiAntennaConfig, CxoCoexWiFiAntennaConfig)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWiFiAntennaCellPolicy, CxoCoexWiFiAntennaCellPolicy)
    CXN_PLATFORM_VALUE(CXN_AntennaConfig, cxoNonCoexWiFiAntennaConfig, CxoNonCoexWiFiAntennaConfig)
    CXN_PLATFORM_NUMBER(int64_t, cxoNonCoexWiFiAntennaCellPolicy, CxoNonCoexWiFiAntennaCellPolicy)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexBTDefaultAntenna, CxoCoexBTDefaultAntenna)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexBTAntennaConfig, CxoCoexBTAntennaConfig)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexBTAntennaConfigParam1, CxoCoexBTAntennaConfigParam1)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexBTAntennaConfigParam2, CxoCoexBTAntennaConfigParam2)
    CXN_PLATFORM_NUMBER(int64_t, cxoNonCoexBTDefaultAntenna, CxoNonCoexBTDefaultAntenna)
    CXN_PLATFORM_NUMBER(int64_t, cxoNonCoexBTAntennaConfig, CxoNonCoexBTAntennaConfig)
    CXN_PLATFORM_NUMBER(int64_t, cxoNonCoexBTAntennaConfigParam1, CxoNonCoexBTAntennaConfigParam1)
    CXN_PLATFORM_NUMBER(int64_t, cxoNonCoexBTAntennaConfigParam2, CxoNonCoexBTAntennaConfigParam2)
    CXN_PLATFORM_VALUE(CXN_CoexTable, cxoCoexWiFiAntennaSelectionTableForCellPrimaryAntenna,
                       CxoCoexWiFiAntennaSelectionTableForCellPrimaryAntenna)
    CXN_PLATFORM_VALUE(CXN_CoexTable, cxoCoexWiFiAntennaSelectionTableForCellSecondaryAntenna,
                       CxoCoexWiFiAntennaSelectionTableForCellSecondaryAntenna)

    // Cellular and WCI-2.
    CXN_PLATFORM_NUMBER(uint64_t, cxoCoexWCI2ModePolicy, CxoCoexWCI2ModePolicy)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModePowerThreshold, CxoCoexWCI2ModePowerThreshold)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexLTEMaxTxPowerMax, CxoCoexLTEMaxTxPowerMax)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexLTEMaxTxPowerLow, CxoCoexLTEMaxTxPowerLow)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeRBThresholdHigh, CxoCoexWCI2ModeRBThresholdHigh)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeRBThresholdLow, CxoCoexWCI2ModeRBThresholdLow)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeLTETxDenial, CxoCoexWCI2ModeLTETxDenial)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeAPTTable, CxoCoexWCI2ModeAPTTable)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeControllerTxPowerLimit, CxoCoexWCI2ModeControllerTxPowerLimit)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeWCI2PowerLimit, CxoCoexWCI2ModeWCI2PowerLimit)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeLinkPathLossThreshold, CxoCoexWCI2ModeLinkPathLossThreshold)
    CXN_PLATFORM_NUMBER(float, cxoCoexWCI2ModeRBFilerAlpha, CxoCoexWCI2ModeRBFilerAlpha)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeFilterRBThresholdHigh, CxoCoexWCI2ModeFilterRBThresholdHigh)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeFilterRBThresholdLow, CxoCoexWCI2ModeFilterRBThresholdLow)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeControllerTxPowerLimitTO, CxoCoexWCI2ModeControllerTxPowerLimitTO)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexWCI2ModeWCI2PowerLimitTO, CxoCoexWCI2ModeWCI2PowerLimitTO)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexCellularMaxAllowedFrameDenials, CxoCoexCellularMaxAllowedFrameDenials)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexCellularFrameDenialWindow, CxoCoexCellularFrameDenialWindow)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexCellularTxPowerThresholdAdvTx, CxoCoexCellularTxPowerThresholdAdvTx)
    CXN_PLATFORM_NUMBER(int64_t, cxoCoexCellularRBThresholdAdvTx, CxoCoexCellularRBThresholdAdvTx)
    CXN_PLATFORM_VALUE(CXN_FrequencyPairs, cxoCoexScanProtectionLTEFrequencies, CxoCoexScanProtectionLTEFrequencies)

    // Coexistence band ranges and the IMD3 cell table.
    CXN_PLATFORM_VALUE(NSFRange, cxoCoexB7ULRange, CxoCoexB7ULRange)
    CXN_PLATFORM_VALUE(NSFRange, cxoCoexB7DLRange, CxoCoexB7DLRange)
    CXN_PLATFORM_VALUE(NSFRange, cxoCoexB40ARange, CxoCoexB40ARange)
    CXN_PLATFORM_VALUE(NSFRange, cxoCoexB40BRange, CxoCoexB40BRange)
    CXN_PLATFORM_VALUE(NSFRange, cxoCoexB41A1Range, CxoCoexB41A1Range)
    CXN_PLATFORM_VALUE(NSFRange, cxoCoexB41A2Range, CxoCoexB41A2Range)
    CXN_PLATFORM_VALUE(CXN_CoexTable, cxoCoexIMD3ForCellTable, CxoCoexIMD3ForCellTable)

public:
    // A manager with nothing loaded: tests run the steps one by one on it.
    explicit CXN_PlatformManager(std::shared_ptr<CXN_LogSink> log);

private:
    void applySections(const kestros::plist::Value& container);
    void addActivePolicy(std::string_view name) { cxoCoexActivePolicies_.insert(std::string(name)); }

    std::shared_ptr<CXN_LogSink> log_;
    bool loggingEnabled_ = false;
    bool loggingToFileEnabled_ = false;
};

#undef CXN_PLATFORM_VALUE
#undef CXN_PLATFORM_NUMBER

}  // namespace coexordd
