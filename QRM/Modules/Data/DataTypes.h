#pragma once
// The value types every part of the data service shares: connection kinds and their masks,
// transports, protocol families, deactivation reasons, settings states, and their printers.
#include <cstdint>
#include <optional>
#include <string>

// Connection kinds; bit n of a connection mask stands for kind n.
enum DataConnectionType : int32_t {
    kDataConnectionInternet = 0,
    kDataConnectionVVM = 1,
    kDataConnectionMMS = 2,
    kDataConnectionPushEmail = 3,
    kDataConnectionWirelessModemTraffic = 4,
    kDataConnectionWirelessModemAuthentication = 5,
    kDataConnectionCellularDataPlanProvisioning = 6,
    kDataConnectionMetrix = 7,
    kDataConnectionDataTest = 8,
    kDataConnectionOTAActivation = 9,
    kDataConnection3GVisoralTraffic = 10,
    kDataConnection3GVisoralAuthentication = 11,
    kDataConnectionOMADM = 12,
    kDataConnectionOTAInternet = 13,
    kDataConnectionZeroRated = 14,
    kDataConnectionEntitlementTraffic = 15,
    kDataConnectionInternalDataProbe = 16,
    kDataConnectionIM = 17,
    kDataConnectionEm = 18,
    kDataConnectionBootstrap = 19,
    kDataConnectionUT = 20,
    kDataConnectionBootstrapRoamingInternetBypass = 21,
    kDataConnectionTotal = 22,
};
inline constexpr uint32_t kDataConnectionMaskInternet = 1u << kDataConnectionInternet;
inline constexpr uint32_t kDataConnectionMaskAll = (1u << kDataConnectionTotal) - 1;

enum DataContextType : int32_t {
    kDataContextBB = 0,
    kDataContextTech = 1,
    kDataContextUnknown = 2,
};

enum DataProtocolFamily : int32_t {
    kDataProtocolFamilyAny = 0,
    kDataProtocolFamilyIPv4 = 1,
    kDataProtocolFamilyIPv6 = 2,
    kDataProtocolFamilyIPv4v6 = 3,
};

enum DataContextDeactivateReason : int32_t {
    kDataContextDeactivatePowerOff = 0,
    kDataContextDeactivateEnteringAirplaneMode,
    kDataContextDeactivateRfDisabled,
    kDataContextDeactivateServiceNotProvisioned,
    kDataContextDeactivateCellularDataOff,
    kDataContextDeactivateBefore4GSwitchSetting,
    kDataContextDeactivateSwitchToHomeOnlyNetwork,
    kDataContextDeactivateSwitchInternationalRoaming,
    kDataContextDeactivateResetAPNOnUI,
    kDataContextDeactivateModifyAPNOnUI,
    kDataContextDeactivateRemovedCellularProfile,
    kDataContextDeactivateAddedCellularProfile,
    kDataContextDeactivateResetSettingsByID,
    kDataContextDeactivateRestoredFromBackup,
    kDataContextDeactivateCarrierBundleChange,
    kDataContextDeactivateOperatorBundleChange,
    kDataContextDeactivateSetNAISelection,
    kDataContextDeactivateSimUnreadable,
    kDataContextDeactivateNoData,
    kDataContextDeactivateNoWiFi,
    kDataContextDeactivatePDPIdle,
    kDataContextDeactivateAssertionUpdate,
    kDataContextDeactivateHandover,
    kDataContextDeactivateHandoverConflict,
    kDataContextDeactivateRequestedByOtherSettings,
    kDataContextDeactivateInECBM,
    kDataContextDeactivateDataSettings,
    kDataContextDeactivateEULBOSwitch,
    kDataContextDeactivateDrumvelCfgChange,
    kDataContextDeactivateClearSuspended,
    kDataContextDeactivateAttachAPNConflict,
};

enum DataSettingsState : int32_t {
    kDataSettingsStateIdle = 0,
    kDataSettingsStateGrabbingContext,
    kDataSettingsStateActivateFailed,
    kDataSettingsStateActivating,
    kDataSettingsStateActive,
};

// Whether a kind can come up now, and the activation-check code when not.
struct DataConnectionAvailability {
    bool available = true;
    int32_t reason = 0;
    bool operator==(const DataConnectionAvailability&) const = default;
};

// Error codes the data service itself reports (the rest are radio-stack errors).
inline constexpr int32_t kDataErrorNoSettings = -3;
inline constexpr int32_t kDataErrorGrabRejected = -9;
inline constexpr int32_t kDataErrorResourcesUnavailable = 17;

const char* getDataConnectionTypeName(int32_t type);          // "Unknown DataConnectionType" outside 0-22
const char* getDataContextTypeName(int32_t type);             // "Unknown DataContextType"
const char* getDataProtocolFamilyName(int32_t family);        // "Unknown DataProtocolFamily"
const char* getDataContextDeactivateReasonName(int32_t reason);  // "Unknown DataContextDeactivateReason"
const char* getDataSettingsStateName(int32_t state);          // "Unknown DataSettingsState"
// The one-letter code of a kind in availability and mask logs ("#" for the count, "?" beyond).
char getDataConnectionTypeLetter(int32_t type);
// The letters of every kind in the mask, in kind order (bits above the kinds are never shown).
std::string getConnectionMaskLetters(uint32_t mask);
// Bit t stands for kind t.
using DataConnectionTypeMask = uint32_t;
// The same letters between square brackets: "[IMS]", "[]" for none.
std::string getDataConnectionTypeMaskText(DataConnectionTypeMask mask);
// 1 << type for 0-31, else 0.
inline constexpr uint32_t dataConnectionTypeBit(int32_t type) {
    return type >= 0 && type < 32 ? 1u << type : 0u;
}

enum DataQosFlowType : int32_t {
    kDataQosFlowTypeAudio = 0,
    kDataQosFlowTypeVideo = 1,
};
const char* getDataQosFlowTypeName(int32_t flow);  // "Unknown DataQosFlowType"

// The application-level status codes the IKE session reports for a Wi-Fi tunnel.
enum IPsecIKEAppStatus : int32_t {
    kKXIPSecNotifyIKEAppStatusWifiUnavailable = 501,
    kKXIPSecNotifyIKEAppStatusNotReceiveIPAddress = 502,
    kKXIPSecNotifyIKEAppStatusFailToConfigInterface = 503,
    kKXIPSecNotifyIKEAppStatusSetupFailure = 504,
    kKXIPSecNotifyIKEAppStatusNameResolveFailure = 505,
    kKXIPSecNotifyIKEAppStatusHandoverAddressConflict = 506,
    kKXIPSecNotifyIKEAppStatusFailedToSetting = 507,
    kKXIPSecNotifyIKEAppStatusSleepWithNoWoW = 508,
    kKXIPSecNotifyIKEAppStatusPolicyNotAllowed = 509,
    kKXIPSecNotifyIKEAppStatusLoginSessionInactive = 510,
    kKXIPSecNotifyIKEAppStatusAttachAPNConflict = 512,
};
// Its name, or "Unknown iWLanStatus(<code>)".
std::string getIPsecIKEAppStatusName(int32_t code);
// Client-visible service type of a kind ("kFNKDataConntectionPushEmail" spelled so).
const char* getDataConnectionServiceTypeText(int32_t type);

// The kind a client mask names: its lowest bit. A mask of 0, or one whose lowest bit is not a
// kind, names nothing (the caller refuses it rather than acting on the internet connection).
std::optional<DataConnectionType> connectionTypeFromMask(uint32_t mask);
inline constexpr uint32_t connectionMaskOf(int32_t type) {
    return type >= 0 && type < kDataConnectionTotal ? 1u << type : 0u;
}
// Families above IPv4v6 become Any; true when the value had to be fixed.
DataProtocolFamily clampProtocolFamily(uint32_t family, bool* fixed = nullptr);
