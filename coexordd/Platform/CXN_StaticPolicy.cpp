// The built-in coexistence policy: one common table for every platform, then what each platform
// id adds.
#include "coexordd/Platform/CXN_FrequencyTables.h"
#include "coexordd/Platform/CXN_PlatformManager.h"

namespace coexordd {

namespace {

CXN_ChannelList channels(int64_t first, int64_t last) {
    CXN_ChannelList out;
    for (int64_t c = first; c <= last; ++c) out.push_back(c);
    return out;
}

void replaceMap(CXN_AFHMap& map, std::initializer_list<uint8_t> bytes) { map.assign(bytes); }

struct Addition {
    std::vector<std::string_view> names;
    uint64_t bits;
};

// Rows for platform ids 6 to 24 (index = id - 6).
const Addition kAdditions[] = {
    /* 6 */ {{kPolicyIMD2ForGPS, kPolicySARMitigation, kPolicyThirdFoForWiFi, kPolicyIMD3ForCell}, kPlatformPolicySAR},
    /* 7 */ {{kPolicyIMD2ForGPS, kPolicySARMitigation, kPolicyThirdFoForWiFi, kPolicyIMD3ForCell}, kPlatformPolicySAR},
    /* 8 */
    {{kPolicySARMitigation, kPolicyAntennaSelectionCoex, kPolicyThirdFoForWiFi, kPolicyIMD3ForCell, kPolicyLTECDRXWiFiTDD},
     kPlatformPolicySAR | kPlatformPolicyAntennaSelection},
    /* 9 */
    {{kPolicySARMitigation, kPolicyAntennaSelectionCoex, kPolicyThirdFoForWiFi, kPolicyIMD3ForCell, kPolicyLTECDRXWiFiTDD},
     kPlatformPolicySAR | kPlatformPolicyAntennaSelection},
    /* 10 */ {{kPolicySARMitigation, kPolicyIMD2ForGPS, kPolicyThirdFoForWiFi, kPolicyIMD3ForCell}, kPlatformPolicySAR},
    /* 11 */ {{}, 0},
    /* 12 */ {{}, 0},
    /* 13 */ {{}, 0},
    /* 14 */ {{}, 0},
    /* 15 */ {{}, 0},
    /* 16 */ {{}, 0},
    /* 17 */ {{kPolicySARMitigation, kPolicyThirdFoForWiFi, kPolicyIMD3ForCell}, kPlatformPolicySAR},
    /* 18 */ {{}, 0},
    /* 19 */ {{}, 0},
    /* 20 */ {{}, 0},
    /* 21 */ {{}, 0},
    /* 22 */ {{kPolicyAntennaSwitchCoex, kPolicySARMitigation, kPolicyThirdFoForWiFi, kPolicyIMD3ForCell}, kPlatformPolicySAR},
    /* 23 */ {{}, 0},
    /* 24 */
    {{kPolicyAntennaSwitchCoex, kPolicySARMitigation, kPolicyAntennaSelectionCoex, kPolicyThirdFoForWiFi, kPolicyIMD3ForCell},
     kPlatformPolicySAR | kPlatformPolicyAntennaSelection},
};

}  // namespace

void CXN_PlatformManager::loadStaticPolicy() {
    // Wi-Fi channel lists, band by band.
    setCxoCoexWiFiB7BlacklistChannels({11, 12, 13});
    setCxoCoexWiFiB7WCI2EnabledChannels({11, 12, 13});
    setCxoCoexWiFiB40ABlacklistChannels(channels(1, 10));
    setCxoCoexWiFiB40AWCI2EnabledChannels(channels(1, 13));
    setCxoCoexWiFiB40BBlacklistChannels(channels(1, 10));
    setCxoCoexWiFiB40BWCI2EnabledChannels(channels(1, 13));
    setCxoCoexWiFiB41A1BlacklistChannels(channels(4, 13));
    setCxoCoexWiFiB41A1WCI2EnabledChannels(channels(4, 13));
    setCxoCoexWiFiB41A2BlacklistChannels({11, 12, 13});
    setCxoCoexWiFiB41A2WCI2EnabledChannels({11, 12, 13});
    setCxoCoexWiFiPriThresholdLow(2);
    setCxoCoexWiFiPriThresholdMed(4);
    setCxoCoexWiFiPriThresholdHigh(6);

    // Antennas: coex, then non-coex.
    setCxoCoexWiFiAntennaConfig({{0, 255}, {255, 255}});
    setCxoCoexWiFiAntennaCellPolicy(0);
    setCxoNonCoexWiFiAntennaConfig({{3, 255}, {255, 255}});
    setCxoNonCoexWiFiAntennaCellPolicy(0);
    setCxoCoexBTDefaultAntenna(0);
    setCxoCoexBTAntennaConfig(0);
    setCxoCoexBTAntennaConfigParam1(4);
    setCxoCoexBTAntennaConfigParam2(4);
    setCxoNonCoexBTDefaultAntenna(1);
    setCxoNonCoexBTAntennaConfig(3);
    setCxoNonCoexBTAntennaConfigParam1(4);
    setCxoNonCoexBTAntennaConfigParam2(4);

    // Bluetooth: all 79 channels by default; each band map leaves out the channels next to it.
    replaceMap(cxoCoexBTAFHMapDefault_, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    setCxoCoexBTPreferredRole(255);
    replaceMap(cxoCoexBTB7AFHMap_, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00});
    replaceMap(cxoCoexBTB40AAFHMap_, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    replaceMap(cxoCoexBTB40BAFHMap_, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    replaceMap(cxoCoexBTB41A1AFHMap_, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00});
    replaceMap(cxoCoexBTB41A2AFHMap_, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00});

    // Coexistence band ranges.
    setCxoCoexB7DLRange(NSFMakeRange(2620, 30));
    setCxoCoexB7ULRange(NSFMakeRange(2500, 30));
    setCxoCoexB40ARange(NSFMakeRange(2340, 30));
    setCxoCoexB40BRange(NSFMakeRange(2370, 31));
    setCxoCoexB41A1Range(NSFMakeRange(2495, 5));
    setCxoCoexB41A2Range(NSFMakeRange(2500, 50));

    // Cellular and WCI-2 values handed to the baseband.
    setCxoCoexWCI2ModePolicy(uint64_t{219});
    setCxoCoexWCI2ModePowerThreshold(18);
    setCxoCoexLTEMaxTxPowerMax(30);
    setCxoCoexLTEMaxTxPowerLow(19);
    setCxoCoexWCI2ModeRBThresholdHigh(41);
    setCxoCoexWCI2ModeRBThresholdLow(37);
    setCxoCoexWCI2ModeLTETxDenial(7);
    setCxoCoexWCI2ModeAPTTable(0);
    setCxoCoexWCI2ModeControllerTxPowerLimit(19);
    setCxoCoexWCI2ModeWCI2PowerLimit(19);
    setCxoCoexWCI2ModeLinkPathLossThreshold(107);
    setCxoCoexWCI2ModeRBFilerAlpha(0.05f);
    setCxoCoexWCI2ModeFilterRBThresholdHigh(41);
    setCxoCoexWCI2ModeFilterRBThresholdLow(37);
    setCxoCoexWCI2ModeControllerTxPowerLimitTO(0);
    setCxoCoexWCI2ModeWCI2PowerLimitTO(150);
    setCxoCoexCellularMaxAllowedFrameDenials(25);
    setCxoCoexCellularFrameDenialWindow(200);
    setCxoCoexCellularTxPowerThresholdAdvTx(19);
    setCxoCoexCellularRBThresholdAdvTx(41);
    setMVSRThrottledRate(uint64_t{116000});

    // Scanning 2340-2370 or 2370-2400 MHz protects Wi-Fi channels 1-10, 2495-2505 MHz channels 4-13.
    for (auto pair : {std::pair<int64_t, int64_t>{2340, 2370}, {2370, 2400}, {2495, 2505}})
        cxoCoexScanProtectionLTEFrequencies_.push_back(pair);
    for (auto list : {channels(1, 10), channels(1, 10), channels(4, 13)}) cxoCoexScanProtectionWiFiChannels_.push_back(list);

    cxoCoexActivePolicies_.clear();
    addActivePolicy(kPolicyWCI2Mode);
    cxoWCI2CoexPolicy_ |= cxoCoexWCI2ModePolicy();

    const CXN_BandEdges& band7 = LTEUMTSFrequencyTable[7];
    if (auto record = CXNCellularWifiCoex::create(*log_, band7.dlLow, band7.dlHigh, band7.ulLow, band7.ulHigh))
        cxoCoexIMD3ForCellTable_.push_back(*record);

    setCxoWCI2FrameSyncAssertOffset(-60);
    setCxoWCI2FrameSyncAssertJitter(3);

    const uint64_t id = cxoPlaformId_;
    if (id < 6 || id > 24) return;
    const Addition& row = kAdditions[id - 6];
    for (std::string_view name : row.names) addActivePolicy(name);
    cxoPlatformPolicy_ |= row.bits;
    // The per-platform updates of ids 8 to 12, 17 and 22 to 24 would run here; no product of
    // this system identifies as one of them, so they change nothing yet.
}

}  // namespace coexordd
