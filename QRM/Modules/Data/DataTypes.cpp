/*
 * Turns the data service's enum values and connection masks into text for logs, and converts raw
 * integers back into checked enum values. Most names come from arrays indexed by the enum value,
 * read through one bounds-checked lookup that answers a fixed fallback for anything outside the
 * table. Connection masks carry one bit per connection type, bit n standing for type n, and can be
 * printed as letters or reduced to a single type. The functions keep no state between calls.
 */
#include "QRM/Modules/Data/DataTypes.h"

#include <array>
#include <bit>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/DataService/DataConnectionServiceType.h"

namespace {

// Indexed by DataConnectionType, so the order must follow the enum. Too many names fail to
// compile, but too few leave null pointers at the end, which lookup() would hand out as names.
constexpr std::array<const char*, kDataConnectionTotal + 1> kTypeNames = {
    "kDataConnectionInternet",
    "kDataConnectionVVM",
    "kDataConnectionMMS",
    "kDataConnectionPushEmail",
    "kDataConnectionWirelessModemTraffic",
    "kDataConnectionWirelessModemAuthentication",
    "kDataConnectionCellularDataPlanProvisioning",
    "kDataConnectionMetrix",
    "kDataConnectionDataTest",
    "kDataConnectionOTAActivation",
    "kDataConnection3GVisoralTraffic",
    "kDataConnection3GVisoralAuthentication",
    "kDataConnectionOMADM",
    "kDataConnectionOTAInternet",
    "kDataConnectionZeroRated",
    "kDataConnectionEntitlementTraffic",
    "kDataConnectionInternalDataProbe",
    "kDataConnectionIM",
    "kDataConnectionEm",
    "kDataConnectionBootstrap",
    "kDataConnectionUT",
    "kDataConnectionBootstrapRoamingInternetBypass",
    "kDataConnectionTotal",
};

// One letter per connection type, in the same order as kTypeNames, with '#' for
// kDataConnectionTotal. A new type needs its entry at the same position in both; letter case
// matters, as 'W' and 'w' are different types.
constexpr char kLetters[] = "IVMEWwPDTOFfmoZ$iS9BUb#";

// Position is the reason's value: 0 is the power-off reason and 30 the attach APN conflict.
// Inserting a name in the middle shifts the meaning of every later one.
constexpr std::array<const char*, 31> kReasonNames = {
    "kDataContextDeactivatePowerOff",
    "kDataContextDeactivateEnteringAirplaneMode",
    "kDataContextDeactivateRfDisabled",
    "kDataContextDeactivateServiceNotProvisioned",
    "kDataContextDeactivateCellularDataOff",
    "kDataContextDeactivateBefore4GSwitchSetting",
    "kDataContextDeactivateSwitchToHomeOnlyNetwork",
    "kDataContextDeactivateSwitchInternationalRoaming",
    "kDataContextDeactivateResetAPNOnUI",
    "kDataContextDeactivateModifyAPNOnUI",
    "kDataContextDeactivateRemovedCellularProfile",
    "kDataContextDeactivateAddedCellularProfile",
    "kDataContextDeactivateResetSettingsByID",
    "kDataContextDeactivateRestoredFromBackup",
    "kDataContextDeactivateCarrierBundleChange",
    "kDataContextDeactivateOperatorBundleChange",
    "kDataContextDeactivateSetNAISelection",
    "kDataContextDeactivateSimUnreadable",
    "kDataContextDeactivateNoData",
    "kDataContextDeactivateNoWiFi",
    "kDataContextDeactivatePDPIdle",
    "kDataContextDeactivateAssertionUpdate",
    "kDataContextDeactivateHandover",
    "kDataContextDeactivateHandoverConflict",
    "kDataContextDeactivateRequestedByOtherSettings",
    "kDataContextDeactivateInECBM",
    "kDataContextDeactivateDataSettings",
    "kDataContextDeactivateEULBOSwitch",
    "kDataContextDeactivateDrumvelCfgChange",
    "kDataContextDeactivateClearSuspended",
    "kDataContextDeactivateAttachAPNConflict",
};

template <size_t N>
const char* lookup(const std::array<const char*, N>& table, int32_t value, const char* fallback) {
    // The sign is tested before the cast, since a negative value would turn into a huge index. For
    // the 31 reasons, 30 gives the last name, while 31 and -1 both give the fallback.
    return value >= 0 && static_cast<size_t>(value) < N ? table[static_cast<size_t>(value)] : fallback;
}

}  // namespace

const char* getDataConnectionTypeName(int32_t type) {
    return lookup(kTypeNames, type, "Unknown DataConnectionType");
}

const char* getDataContextTypeName(int32_t type) {
    // kDataContextUnknown is a real entry at index 2, so its text differs from the fallback for a
    // value outside the enum.
    static constexpr std::array<const char*, 3> names = {"kDataContextBB", "kDataContextTech", "kDataContextUnknown"};
    return lookup(names, type, "Unknown DataContextType");
}

const char* getDataProtocolFamilyName(int32_t family) {
    // The index also reads as bits: 1 is IPv4, 2 is IPv6 and 3 is both, while 0 stands for any
    // family.
    static constexpr std::array<const char*, 4> names = {"kDataProtocolFamilyAny", "kDataProtocolFamilyIPv4",
                                                         "kDataProtocolFamilyIPv6", "kDataProtocolFamilyIPv4v6"};
    return lookup(names, family, "Unknown DataProtocolFamily");
}

const char* getDataContextDeactivateReasonName(int32_t reason) {
    return lookup(kReasonNames, reason, "Unknown DataContextDeactivateReason");
}

const char* getDataSettingsStateName(int32_t state) {
    // The numeric order is not the order of progress: the failed state, 2, comes before
    // activating, 3, so do not compare states by size.
    static constexpr std::array<const char*, 5> names = {
        "kDataSettingsStateIdle", "kDataSettingsStateGrabbingContext", "kDataSettingsStateActivateFailed",
        "kDataSettingsStateActivating", "kDataSettingsStateActive"};
    return lookup(names, state, "Unknown DataSettingsState");
}

char getDataConnectionTypeLetter(int32_t type) {
    // The upper bound is inclusive because kLetters has an entry for kDataConnectionTotal itself.
    // Other values give '?'.
    return type >= 0 && type <= kDataConnectionTotal ? kLetters[type] : '?';
}

std::string getConnectionMaskLetters(uint32_t mask) {
    std::string out;
    // Stops as soon as no higher bit is left. Bits at or above kDataConnectionTotal are dropped
    // without a mark, so a mask holding only such bits gives an empty string. Mask 0x5 has bits 0
    // and 2 set and gives "IM".
    for (int32_t t = 0; t < kDataConnectionTotal && (mask >> t) != 0; ++t) {
        if (mask & (1u << t)) out += getDataConnectionTypeLetter(t);
    }
    return out;
}

// The brackets keep an empty mask visible in a log, as "[]".
std::string getDataConnectionTypeMaskText(DataConnectionTypeMask mask) { return "[" + getConnectionMaskLetters(mask) + "]"; }

const char* getDataQosFlowTypeName(int32_t flow) {
    static constexpr std::array<const char*, 2> names = {"kDataQosFlowTypeAudio", "kDataQosFlowTypeVideo"};
    return lookup(names, flow, "Unknown DataQosFlowType");
}

// Returns a std::string, unlike the table lookups, because the default case builds its text around
// the unknown code.
std::string getIPsecIKEAppStatusName(int32_t code) {
    switch (code) {
        case kKXIPSecNotifyIKEAppStatusWifiUnavailable: return "kKXIPSecNotifyIKEAppStatusWifiUnavailable";
        case kKXIPSecNotifyIKEAppStatusNotReceiveIPAddress: return "kKXIPSecNotifyIKEAppStatusNotReceiveIPAddress";
        case kKXIPSecNotifyIKEAppStatusFailToConfigInterface: return "kKXIPSecNotifyIKEAppStatusFailToConfigInterface";
        case kKXIPSecNotifyIKEAppStatusSetupFailure: return "kKXIPSecNotifyIKEAppStatusSetupFailure";
        case kKXIPSecNotifyIKEAppStatusNameResolveFailure: return "kKXIPSecNotifyIKEAppStatusNameResolveFailure";
        case kKXIPSecNotifyIKEAppStatusHandoverAddressConflict: return "kKXIPSecNotifyIKEAppStatusHandoverAddressConflict";
        case kKXIPSecNotifyIKEAppStatusFailedToSetting: return "kKXIPSecNotifyIKEAppStatusFailedToSetting";
        case kKXIPSecNotifyIKEAppStatusSleepWithNoWoW: return "kKXIPSecNotifyIKEAppStatusSleepWithNoWoW";
        case kKXIPSecNotifyIKEAppStatusPolicyNotAllowed: return "kKXIPSecNotifyIKEAppStatusPolicyNotAllowed";
        case kKXIPSecNotifyIKEAppStatusLoginSessionInactive: return "kKXIPSecNotifyIKEAppStatusLoginSessionInactive";
        case kKXIPSecNotifyIKEAppStatusAttachAPNConflict: return "kKXIPSecNotifyIKEAppStatusAttachAPNConflict";
        default: return "Unknown iWLanStatus(" + std::to_string(code) + ")";
    }
}

// One table names the service types for the client library and the data service.
const char* getDataConnectionServiceTypeText(int32_t type) {
    // Negative values are caught here because the cast to unsigned would turn -1 into 4294967295.
    return type < 0 ? "Err" : kFNKDataConnectionServiceTypeFromIndex(static_cast<unsigned>(type));
}

// Reduces a mask to one connection type, the lowest bit set. Returns nullopt for an empty mask or
// when even the lowest bit lies beyond the known types, so callers must check the result before
// using it.
std::optional<DataConnectionType> connectionTypeFromMask(uint32_t mask) {
    fku::StaticLogger log = makeStaticLogger("data");
    if (mask == 0) {
        log.logf(fku::level::kInfo, "empty mask names no connection, refusing");
        return std::nullopt;
    }
    // Mask 0x6 has bits 1 and 2 set, so the lowest is 1 and the result is kDataConnectionVVM, with
    // a log line about the extra bit.
    const int lowest = std::countr_zero(mask);
    // Only the lowest bit is checked; an unknown high bit beside a valid low one does not cause a
    // refusal.
    if (lowest >= kDataConnectionTotal) {
        log.logf(fku::level::kInfo, "wrong mask 0x%x names no connection, refusing", mask);
        return std::nullopt;
    }
    auto type = static_cast<DataConnectionType>(lowest);
    // Several bits are reported but still accepted; the higher ones are lost to the caller.
    if (std::popcount(mask) > 1) {
        log.logf(fku::level::kInfo, "mask has more than one bit set 0x%x converted to type %s(%d)", mask,
                 getDataConnectionTypeName(type), static_cast<int>(type));
    }
    return type;
}

// Maps a raw number to a protocol family, with anything above 3 becoming Any: 2 stays IPv6, 4
// turns into Any. Since Any is also a valid input, only the flag tells a replaced value from a
// real 0.
DataProtocolFamily clampProtocolFamily(uint32_t family, bool* fixed) {
    const bool bad = family > kDataProtocolFamilyIPv4v6;
    // The flag may be null; otherwise it is written in both cases, so the caller need not set it
    // beforehand.
    if (fixed) *fixed = bad;
    return bad ? kDataProtocolFamilyAny : static_cast<DataProtocolFamily>(family);
}
