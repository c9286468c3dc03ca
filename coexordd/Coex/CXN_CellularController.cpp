/*
 * Turns the baseband's cell reports into fields that other controllers read, and sends the
 * baseband its coexistence settings. An incoming message passes through handleMessage: a network
 * configuration rewrites the cell fields and then notifies the policy manager, while a reset sends
 * the settings again. Outgoing settings start from platform values loaded by resetPolicies, which
 * must run before the setters are useful; the update methods then change one field and resend the
 * whole set through setAllPolicies. What is sent also depends on which policies the policy manager
 * holds active at that moment.
 */
#include "coexordd/Coex/CXN_CellularController.h"

#include <strings.h>

#include <cmath>
#include <cstdio>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Platform/CXN_FrequencyTables.h"

using namespace kestros::qpc;

namespace {

// The %lld format needs a long long, while int64_t is plain long on some platforms, so logged
// integers are cast through here.
long long ll(int64_t v) { return static_cast<long long>(v); }

// These strings are the lookup keys of the message itself, so their spelling must stay exactly as
// it is, whatever the constants are called.
constexpr const char* kULCenterFreqKey = "kCXNCellularNetworkConfiguration_ULBandInfo_CenterFreq";
constexpr const char* kULBandwidthKey = "kCXNCellularNetworkConfiguration_ULBandInfo_BandWidth";
constexpr const char* kDLCenterFreqKey = "kCXNCellularNetworkConfiguration_DLBandInfo_CenterFreq";
constexpr const char* kDLBandwidthKey = "kCXNCellularNetworkConfiguration_DLBandInfo_BandWidth";
constexpr const char* kTDDULDLKey = "kCXNCellularNetworkConfiguration_TTDUL_DL";
constexpr const char* kSubFrameFormatKey = "kCXNCellularNetworkConfiguration_SubFrameFormat";
constexpr const char* kULCPConfigKey = "kCXNCellularNetworkConfiguration_ULCPConfig";
constexpr const char* kDLCPConfigKey = "kCXNCellularNetworkConfiguration_DLCPConfig";
constexpr const char* kFrameOffsetKey = "kCXNCellularNetworkConfiguration_FrameOffset";
constexpr const char* kDirectionMaskKey = "kCXNCellularNetworkConfiguration_BandInfoSet_DirectionMask";
constexpr const char* kBandCenterFreqKey = "kCXNCellularNetworkConfiguration_BandInfoSet_CenterFreq";
constexpr const char* kBandBandwidthKey = "kCXNCellularNetworkConfiguration_BandInfoSet_Bandwidth";

// Ties the key of one band information set to the type value recorded when that set is found.
struct BandInfoSet {
    const char* key;
    int32_t type;
};
// The first present of these, in this order, is the one read.
constexpr BandInfoSet kBandInfoSets[] = {
    {"kCXNCellularNetworkConfiguration_LTEBandInformationSet", kCXNBandInfoLTE},
    {"kCXNCellularNetworkConfiguration_TDSCDMABandInformationSet", kCXNBandInfoTDSCDMA},
    {"kCXNCellularNetworkConfiguration_GSMBandInformationSet", kCXNBandInfoGSM},
    {"kCXNCellularNetworkConfiguration_ONEXBandInformationSet", kCXNBandInfoONEX},
    {"kCXNCellularNetworkConfiguration_HDRBandInformationSet", kCXNBandInfoHDR},
    {"kCXNCellularNetworkConfiguration_WCDMABandInformationSet", kCXNBandInfoWCDMA},
};

// Bits 1 and 2 together, matching the direction codes that handleNetworkConfig reads: 1 for
// uplink, 2 for downlink.
constexpr uint64_t kBandMaskBothDirections = 3;

coexordd::CXN_PlatformManager& platform() { return CXN_PolicyManagerSingleton().getPlatformInfo(); }

// Builds one range entry as centre and full width, not as low and high edges. A centre of 2522
// with a width of 55 therefore covers 2494.5 to 2549.5.
qpc_object_t configOfInterest(int64_t ulCenter, int64_t ulBW, int64_t dlCenter, int64_t dlBW) {
    qpc_object_t d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_ULCenterFreq", ulCenter);
    qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_ULBandwidth", ulBW);
    qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_DLCenterFreq", dlCenter);
    qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_DLBandwidth", dlBW);
    qpc_dictionary_set_int64(d, "kCXNCellularSetNetworkConfigOfInterest_BandMask", kBandMaskBothDirections);
    return d;
}

// Centre and width of a band's range, each truncated toward zero.
int64_t centre(double low, double high) { return static_cast<int64_t>(low + (high - low) / 2); }
// For a band from 814 to 849 the centre is 831.5, kept as 831, and the width is 35; the half lost
// in the centre shifts the described range down slightly.
int64_t width(double low, double high) { return static_cast<int64_t>(high - low); }

}  // namespace

// The base must take the connection first, because resetPolicies sends messages straight away.
void CXN_CellularController::initWithConnection(qpc_connection_t connection, int64_t processId) {
    CXN_RadioController::initWithConnection(std::move(connection), processId);
    resetPolicies();
}

// Only the configuration, ignored and reset messages have a case. The other declared reports, 301
// and 303, reach the default branch and are logged as dropped, whereas 302 is discarded silently.
void CXN_CellularController::handleMessage(const qpc_object_t& message) {
    const uint64_t id = CXN_Message::idOf(message);
    switch (id) {
        case kCXNCellularNetworkConfigMessage: handleNetworkConfig(message); break;
        case kCXNCellularIgnoredMessage: break;
        case kCXNCellularResetMessage:
            CXN_Logging::logLevel(COEX_Error, "Baseband was reset and is ready, resetting the coexistence policies");
            resetPolicies();
            break;
        default: CXN_Logging::logLevel(COEX_Error, "Cellular Controller dropping message %d", int(id)); break;
    }
}

// Rebuilds the cell state from one message. A message with missing or empty arguments returns
// before anything is touched, so the previous cell stays in force and the policy manager is not
// notified.
void CXN_CellularController::handleNetworkConfig(const qpc_object_t& message) {
    qpc_object_t args = qpc_dictionary_get_dictionary(message, kCXNMessageArgs);
    if (!args || qpc_dictionary_get_count(args) == 0) return;

    mFrameOffset = 0;
    mDLCPConfig = 0;
    mULCPConfig = 0;
    mSubframeFormat = 0;
    mTDDULDLConfig = 0;
    mDLBandwidth = 0;
    mDLCenterFreq = 0;
    mULBandwidth = 0;
    mULCenterFreq = 0;

    // The flat keys are stored without scaling and serve as the starting values; a band
    // information set further down may replace the frequencies and bandwidths.
    mULCenterFreq = double(qpc_dictionary_get_int64(args, kULCenterFreqKey));
    mULBandwidth = qpc_dictionary_get_double(args, kULBandwidthKey);
    mDLCenterFreq = double(qpc_dictionary_get_int64(args, kDLCenterFreqKey));
    mDLBandwidth = qpc_dictionary_get_double(args, kDLBandwidthKey);
    mTDDULDLConfig = uint64_t(qpc_dictionary_get_int64(args, kTDDULDLKey));
    mSubframeFormat = uint64_t(qpc_dictionary_get_int64(args, kSubFrameFormatKey));
    mULCPConfig = uint64_t(qpc_dictionary_get_int64(args, kULCPConfigKey));
    mDLCPConfig = uint64_t(qpc_dictionary_get_int64(args, kDLCPConfigKey));
    mFrameOffset = uint64_t(qpc_dictionary_get_int64(args, kFrameOffsetKey));

    // The TDD key's presence marks a TDD cell, however the baseband spells its case.
    mTDDBand = false;
    // The flag alone drives isFDD, isTDD and mwsChannelType: a cell with the key reports channel
    // type 0 even if the key's value is 0, and a cell without it reports 1.
    qpc_dictionary_apply(args, [this](const char* key, const qpc_object_t&) {
        if (::strcasecmp(key, kTDDULDLKey) == 0) {
            CXN_Logging::logLevel(COEX_Detail, "%s key found", key);
            mTDDBand = true;
        }
        return true;
    });

    CXN_Logging::logLevel(COEX_Detail, "Looking for Band Info Sets :%d configs", int(qpc_dictionary_get_count(args)));
    qpc_object_t set;
    // None is 63, the sum of the six technology bits (1 + 2 + 4 + 8 + 16 + 32), so it must be
    // compared as a whole value: testing a single bit against it would match each technology.
    mBandInfoType = kCXNBandInfoNone;
    for (const BandInfoSet& s : kBandInfoSets) {
        if ((set = qpc_dictionary_get_array(args, s.key))) {
            mBandInfoType = s.type;
            break;
        }
    }
    if (!set) {
        CXN_Logging::logLevel(COEX_Detail, "UnKnown Band Info Set");
    } else {
        // Elements are applied in order, so the last one for a direction wins. A direction the set
        // does not mention keeps the value from the flat keys.
        for (size_t i = 0; i < qpc_array_get_count(set); ++i) {
            // An element that is not a dictionary reads as all zeros, so it changes nothing.
            qpc_object_t element = qpc_array_get_value(set, i);
            const uint64_t direction = qpc_dictionary_get_uint64(element, kDirectionMaskKey);
            const int64_t centreKHz = qpc_dictionary_get_int64(element, kBandCenterFreqKey);
            const double bandwidthHz = qpc_dictionary_get_double(element, kBandBandwidthKey);
            CXN_Logging::logLevel(COEX_Detail, " Dir: %ld  CF: %ld BW: %f", long(direction), long(centreKHz), bandwidthHz);
            // Set elements carry other units than the stored fields, hence the scaling: a centre
            // of 2535000 kHz is stored as 2535 MHz, and a bandwidth of 20000000 Hz as 20 MHz.
            // Direction values other than 1 and 2 are skipped.
            if (direction == 1) {
                mULCenterFreq = double(centreKHz) / 1000;
                mULBandwidth = bandwidthHz / 1000000;
            } else if (direction == 2) {
                mDLCenterFreq = double(centreKHz) / 1000;
                mDLBandwidth = bandwidthHz / 1000000;
            }
        }
    }

    CXN_Logging::logLevel(COEX_Info,
                          "Network Config UL freq=%f, UL Bandwidth=%f, DL freq=%f, DL Bandwidth=%f, TDD UL=%lld, SFF=%lld "
                          "ULCP=%lld DLCP=%lld FrameOffset=%lld",
                          ulCenterFreq(), ulBandwidth(), dlCenterFreq(), dlBandwidth(), ll(int64_t(tddULDLConfig())),
                          ll(int64_t(subframeFormat())), ll(int64_t(ulCPConfig())), ll(int64_t(dlCPConfig())),
                          ll(int64_t(frameOffset())));

    // The uplink is not always reported; the last one seen stays while the downlink is there.
    if (ulCenterFreq() != 0) {
        // The cache follows the uplink whenever one is reported. With uplink 2535 and downlink
        // 2655, then a message with uplink 0 and downlink 2655, the current uplink reads 0 and the
        // cached one still reads 2535.
        mCachedULCenterFreq = ulCenterFreq();
        mCachedULBandwidth = ulBandwidth();
    }
    // This test comes after the one above on purpose of order: without a downlink the cache ends
    // at zero even if the same message did report an uplink.
    if (dlCenterFreq() == 0) {
        mCachedULCenterFreq = 0;
        mCachedULBandwidth = 0;
    }
    // Notifying comes last, so that the policy manager finds the new cell, TDD flag, band type and
    // cached uplink all in place when it reads them back.
    CXN_PolicyManagerSingleton().updateControllerState(kCXNCellularNetworkConfigMessage);
}

// Returns to the platform defaults and sends them. Limits and policy set earlier through the
// update methods are lost, so they have to be applied again after a baseband reset.
void CXN_CellularController::resetPolicies() {
    const auto& p = platform();
    // The fields are filled before setAllPolicies, which reads them back. The int32_t step narrows
    // each value to 32 bits with its sign, so 4294967295 from a 64-bit getter would become -1.
    mWCI2TxPowerLimit = int64_t(int32_t(p.cxoCoexLTEMaxTxPowerLow()));
    mControllerTxPowerLimit = int64_t(int32_t(p.cxoCoexLTEMaxTxPowerMax()));
    mRBThreshold = int64_t(int32_t(p.cxoCoexWCI2ModeRBThresholdHigh()));
    mWCI2CoexPolicy = 0;
    setAllPolicies();
    setNetworkConfigOfInterest();
    // The filter is sent only while scan protection is active; otherwise no filter message leaves
    // here, not even an empty one.
    if (CXN_PolicyManagerSingleton().isActivePolicy(coexordd::kPolicyLTEScanProtection))
        setScanFrequencyBandFilter(p.cxoCoexScanProtectionLTEFrequencies());
    // The query follows the set message, so that it asks about the list just sent.
    getCurrentConfigsOfInterest();
}

// Sends the complete set in one message, whichever value changed. It mixes the fields held here
// with values read afresh from the platform, so a change in either is carried by the next call.
void CXN_CellularController::setAllPolicies() {
    const auto& p = platform();
    // Read once so that the threshold and the filter threshold below carry the same number.
    const uint64_t rb = uint64_t(rbThreshold());
    qpc_object_t d = qpc_dictionary_create();
    // The platform's policy bits are added only in the message, not in the stored field. A stored
    // policy of 4 with platform bits 1 is sent as 5, and a stored policy of 0 still sends the
    // platform bits.
    qpc_dictionary_set_uint64(d, "kCXNCelluarSetWCI2Mode_Policy", wci2CoexPolicy() | p.cxoPlatformPolicy());
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_PowerThreshold", uint64_t(p.cxoCoexWCI2ModePowerThreshold()));
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_RB_Threshold", rb);
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_LTE_TxDenialThreshold", uint64_t(p.cxoCoexWCI2ModeLTETxDenial()));
    qpc_dictionary_set_int64(d, "kCXNCellularSetWCI2Mode_MaxAllowedFrameDenials", p.cxoCoexCellularMaxAllowedFrameDenials());
    qpc_dictionary_set_int64(d, "kCXNCellularSetWCI2Mode_FrameDenialWindow", p.cxoCoexCellularFrameDenialWindow());
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_APTTable", uint64_t(p.cxoCoexWCI2ModeAPTTable()));
    // The limits are signed fields sent as unsigned values, so a negative limit goes out in its
    // two's complement form: -1 becomes 18446744073709551615.
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_ControllerTxPowerLimit", uint64_t(controllerTxPowerLimit()));
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_WCI2PowerLimit", uint64_t(wci2TxPowerLimit()));
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_LinkPathLossThreshold",
                              uint64_t(p.cxoCoexWCI2ModeLinkPathLossThreshold()));
    qpc_dictionary_set_double(d, "kCXNCellularSetWCI2Mode_RBFilterAlpha", double(p.cxoCoexWCI2ModeRBFilerAlpha()));
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_FilterRBThreshold", rb);
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_ControllerTxPowerLimitTO",
                              uint64_t(p.cxoCoexWCI2ModeControllerTxPowerLimitTO()));
    qpc_dictionary_set_uint64(d, "kCXNCellularSetWCI2Mode_WCI2PowerLimitTO", uint64_t(p.cxoCoexWCI2ModeWCI2PowerLimitTO()));
    qpc_dictionary_set_int64(d, "kCXNCellularSetWCI2Mode_TxPowerThresholdForAdvTxNotice",
                             p.cxoCoexCellularTxPowerThresholdAdvTx());
    qpc_dictionary_set_int64(d, "kCXNCellularSetWCI2Mode_RbThresholdForAdvTxNotice", rbThreshold());
    sendMessage(kCXNCellularSetWCI2ModeMessage, d);
}

// Compares with the stored policy, without the platform bits, and sends nothing when it is
// unchanged. The field has to be written before setAllPolicies, which takes the value from there.
// The two power updates below work the same way.
void CXN_CellularController::updateWCI2CoexPolicy(uint64_t policy) {
    if (policy == wci2CoexPolicy()) return;
    CXN_Logging::logLevel(COEX_Trace, "Updated WCI2 Policy from %lld to %lld", ll(int64_t(wci2CoexPolicy())),
                          ll(int64_t(policy)));
    mWCI2CoexPolicy = policy;
    setAllPolicies();
}

void CXN_CellularController::updateControllerTxPower(int64_t limit) {
    if (limit == controllerTxPowerLimit()) return;
    CXN_Logging::logLevel(COEX_Trace, "Updating Controller Power limit to %lld", ll(limit));
    mControllerTxPowerLimit = limit;
    setAllPolicies();
}

void CXN_CellularController::updateWCI2TxPower(int64_t limit) {
    if (limit == wci2TxPowerLimit()) return;
    CXN_Logging::logLevel(COEX_Trace, "Updating WCI2 Power limit to %lld", ll(limit));
    mWCI2TxPowerLimit = limit;
    setAllPolicies();
}

// Builds the full list of ranges to report on. The policies are checked only when this runs, so
// activating one later adds its range only at the next call.
void CXN_CellularController::setNetworkConfigOfInterest() {
    using coexordd::LTEUMTSFrequencyTable;
    qpc_object_t list = qpc_array_create();
    // The table is indexed by band number, and its edges are turned into centre and width here.
    const auto& b7 = LTEUMTSFrequencyTable[7];
    CXN_Logging::logLevel(COEX_Trace, "Setting network config of interest to band 7");
    qpc_array_append_value(list, configOfInterest(centre(b7.ulLow, b7.ulHigh), width(b7.ulLow, b7.ulHigh),
                                                  centre(b7.dlLow, b7.dlHigh), width(b7.dlLow, b7.dlHigh)));
    const auto& b40 = LTEUMTSFrequencyTable[40];
    CXN_Logging::logLevel(COEX_Trace, "Setting network config of interest to band 40");
    qpc_array_append_value(list, configOfInterest(centre(b40.ulLow, b40.ulHigh), width(b40.ulLow, b40.ulHigh),
                                                  centre(b40.dlLow, b40.dlHigh), width(b40.dlLow, b40.dlHigh)));
    CXN_Logging::logLevel(COEX_Trace, "Setting network config of interest to band 41A");
    // Uplink and downlink share one range because band 41 is time-division, with both directions
    // on the same frequencies.
    qpc_array_append_value(list, configOfInterest(2522, 55, 2522, 55));
    auto& policy = CXN_PolicyManagerSingleton();
    // Any one of the three policies is enough to add the low-band range.
    if (policy.isActivePolicy(coexordd::kPolicyIMD2ForGPS) || policy.isActivePolicy(coexordd::kPolicyThirdFoForWiFi) ||
        policy.isActivePolicy(coexordd::kPolicyAntennaSelectionCoex)) {
        CXN_Logging::logLevel(COEX_Trace,
                              "Setting network config of interest to combined range for band 5, 8, 18, 19, 20, 26, 27 and bc10");
        // One wide entry stands for all these bands: the uplink covers 799.5 to 914.5 and the
        // downlink 790.5 to 959.5.
        qpc_array_append_value(list, configOfInterest(857, 115, 875, 169));
    }
    sendMessage(kCXNCellularSetConfigsOfInterestMessage, list);
}

// Converts low and high edges to centre and width. An empty input still sends a message, with an
// empty list.
void CXN_CellularController::setScanFrequencyBandFilter(const std::vector<std::vector<int64_t>>& pairs) {
    qpc_object_t list = qpc_array_create();
    for (const auto& pair : pairs) {
        if (pair.size() != 2) {
            CXN_Logging::logLevel(COEX_Error, "Invalid scan Freq len: %d", int(pair.size()));
            // Leaves the loop but not the method: the pairs converted before the bad one are still
            // sent.
            break;
        }
        // For the pair 2496 and 2501 the width is 5, half of it rounds down to 2, and the centre
        // becomes 2498.
        const int64_t w = pair[1] - pair[0];
        // Halving rounds toward minus infinity.
        const int64_t c = pair[0] + int64_t(std::floor(double(w) / 2));
        qpc_object_t d = qpc_dictionary_create();
        qpc_dictionary_set_int64(d, "kCXNCellularScanFreqBandFilter_CenterFreq", c);
        qpc_dictionary_set_int64(d, "kCXNCellularScanFreqBandFilter_Bandwidth", w);
        qpc_array_append_value(list, d);
    }
    sendMessage(kCXNCellularSetScanFreqBandFilterMessage, list);
}

// Rewraps the platform's pairs for the overload above; each list gets exactly two numbers, so the
// length check there cannot end it early.
void CXN_CellularController::setScanFrequencyBandFilter(const coexordd::CXN_FrequencyPairs& pairs) {
    std::vector<std::vector<int64_t>> lists;
    for (const auto& [low, high] : pairs) lists.push_back({low, high});
    setScanFrequencyBandFilter(lists);
}

void CXN_CellularController::getCurrentConfigsOfInterest() {
    CXN_Logging::logLevel(COEX_Trace, "Getting network config of interest");
    sendMessage(kCXNCellularGetConfigsOfInterestMessage, nullptr);
}

void CXN_CellularController::getScanFreqBandFilter() {
    CXN_Logging::logLevel(COEX_Trace, "Getting Scan Frequencies Band Filter");
    sendMessage(kCXNCellularGetScanFreqBandFilterMessage, nullptr);
}

// Uses the current uplink, not the cached one, so the answer is false while the uplink is
// unreported. The edge itself is decided by the platform from both directions.
bool CXN_CellularController::isInCoexBand7LowerEdge() const {
    if (ulCenterFreq() == 0 || ulBandwidth() == 0) return false;
    const bool edge = platform().isBand7CoexActiveForULFreq(ulCenterFreq(), ulBandwidth(), dlCenterFreq(), dlBandwidth());
    if (edge) CXN_Logging::logLevel(COEX_Detail, "In CoexBand7LowerEdge");
    return edge;
}

// Reads the band held by the policy manager rather than working it out from the fields here.
bool CXN_CellularController::isInCoexBand() const {
    return CXN_PolicyManagerSingleton().getCellularCoexBand() != coexordd::kCoexBandNone;
}

std::string CXN_CellularController::description() const {
    char text[256];
    // The size bound cuts an overlong text at 255 characters and keeps it terminated.
    std::snprintf(text, sizeof text, "Cellular: UL: %f:%f DL: %f:%f TDD: %lld SFF: %lld ULCP: %lld DLCP: %lld FrameOffset: %lld",
                  ulCenterFreq(), ulBandwidth(), dlCenterFreq(), dlBandwidth(), ll(int64_t(tddULDLConfig())),
                  ll(int64_t(subframeFormat())), ll(int64_t(ulCPConfig())), ll(int64_t(dlCPConfig())),
                  ll(int64_t(frameOffset())));
    return text;
}
