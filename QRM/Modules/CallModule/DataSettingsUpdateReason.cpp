#include "QRM/Modules/CallModule/DataSettingsUpdateReason.h"

const char* toString(DataSettingsUpdateReason reason) {
    static const char* names[] = {"kInitializeController",
                                  "kCarrierBundleChange",
                                  "kHomeCountryEvent",
                                  "kSettingsbyId",
                                  "kEULocalBreakOutEnabled",
                                  "kDataModeChanged",
                                  "kOperatorBundleChange",
                                  "kRestoredFromBackup",
                                  "kResetNetworkSettings",
                                  "kDeviceManagementUpdate",
                                  "kDeviceManagementCellularProfile",
                                  "kDeviceManagementModifiedApn",
                                  "kDeviceManagementResetApn",
                                  "kDrumvelConfigUpdate",
                                  "kDataSystemStatus",
                                  "kDataContextDeactivated",
                                  "kNaiSelection",
                                  "kCellularPlanSimSwitch",
                                  "kRadiSimModeSwitch"};
    auto i = static_cast<uint32_t>(reason);
    return i < sizeof(names) / sizeof(names[0]) ? names[i] : "kUnknown";
}
