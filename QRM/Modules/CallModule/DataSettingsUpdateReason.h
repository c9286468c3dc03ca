#pragma once
// Why the data service re-evaluates its data settings, by the names its logs print.
#include <cstdint>

enum class DataSettingsUpdateReason : int32_t {
    kInitializeController = 0,
    kCarrierBundleChange,
    kHomeCountryEvent,
    kSettingsbyId,
    kEULocalBreakOutEnabled,
    kDataModeChanged,
    kOperatorBundleChange,
    kRestoredFromBackup,
    kResetNetworkSettings,
    kDeviceManagementUpdate,
    kDeviceManagementCellularProfile,
    kDeviceManagementModifiedApn,
    kDeviceManagementResetApn,
    kDrumvelConfigUpdate,
    kDataSystemStatus,
    kDataContextDeactivated,
    kNaiSelection,
    kCellularPlanSimSwitch,
    kRadiSimModeSwitch,
};
// "kInitializeController" ... "kRadiSimModeSwitch"; "kUnknown" above 18.
const char* toString(DataSettingsUpdateReason reason);
