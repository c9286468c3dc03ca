#pragma once
// The data service as the rest of the daemon sees it: connection and context switching, QoS,
// availability, throttling and tear-down. The radio stack owns the one instance; on a device
// without a baseband there is none, and every caller skips its call.
//
// All operations run on the data service's own serialisation; the bodies here are neutral (no
// contexts), so a data service overrides what it drives.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Group.h"
#include "kestros/plist/Value.h"

// Connection kinds; bit n of a connection mask stands for kind n.
enum DataConnectionType : int32_t {
    kDataConnectionInternet = 0,
};
inline constexpr uint32_t kDataConnectionMaskInternet = 1u << kDataConnectionInternet;

enum DataContextType : int32_t {
    kDataContextUnknown = 2,
};

// Why APN settings are re-applied; names as logged.
enum DataSettingsUpdateReason : int32_t {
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
// "kInitializeController" ...; "???" outside the list.
const char* getDataSettingsUpdateReasonName(int32_t reason);

enum DataContextDeactivateReason : int32_t {
    kDataContextDeactivateCellularDataOff = 4,
    kDataContextDeactivateResetAPNOnUI = 8,
    kDataContextDeactivateModifyAPNOnUI = 9,
    kDataContextDeactivateRemovedCellularProfile = 10,
    kDataContextDeactivateResetSettingsByID = 12,
};

// Who asks for an interface to be (un)available.
// Scoped: the bare names would clash with other enumerations of the daemon.
enum class InterfaceAvailabilitySource : int32_t {
    kUnknown = 0,
    kActivation,
    kAirplaneMode,
    kDataEnabled,
    kDataDisabledButton,
    kDataPlan,
    kRoaming,
    kThrottling,
    kValidCarrierBundle,
    kCellularPlan,
};

class DataServiceInterface {
public:
    virtual ~DataServiceInterface();

    // Start-up and shutdown of the data service itself.
    virtual bool bootstrap();
    virtual void shutdownNotificationDispatch();
    virtual void catchUpTimers();
    virtual void deactivateNonAsserted();
    // True when the tear-down of non-asserted contexts finished within the time.
    virtual bool waitForDeactivateNonAsserted(int seconds);

    virtual void setConnectionActive(uint32_t connectionMask, bool activate, uint32_t familyMask,
                                     const std::string& reason);
    virtual void setContextActiveById(int32_t contextId, bool activate, uint32_t familyMask,
                                      const std::string& reason);
    virtual bool getActiveById(int32_t contextId);
    // contextId stays -1 and type kDataContextUnknown when the mask names no connection.
    virtual void getActiveAndIdByMask(uint32_t connectionMask, int32_t& contextId, bool& active,
                                      int32_t& contextType);
    virtual int32_t getIdByMask(uint32_t connectionMask);
    virtual uint32_t getActiveFamilyById(int32_t contextId);
    virtual uint32_t getAvailableFamilyById(int32_t contextId);
    virtual int32_t getLastInternetActivateError();
    // Copies at most `capacity` values into out; the count copied.
    virtual size_t getDataStatus(int32_t contextId, int64_t* out, size_t capacity);
    // One flag per connection kind, in kind order.
    virtual std::vector<bool> getServiceAvailability();
    virtual void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source);
    virtual void reInitThrottleTimer(const std::string& reason, int32_t contextId, bool resetThrottleCounter);
    virtual void handlePacketContextCellChanged(bool changed);
    virtual void handleAPNSettingsChange(DataSettingsUpdateReason reason);
    virtual void deactivateAllContexts(DataContextDeactivateReason reason, bool flag);
    // index is left unchanged when no QoS flow was set up.
    virtual void requestQos(uint32_t connectionMask, const kestros::plist::Value& info, int64_t& index);
    virtual void releaseQos(uint64_t index);
    virtual void setPacketNotificationFilter(uint32_t connectionMask, bool enabled, const kestros::plist::Value& info);
    virtual void dropIPPackets(uint32_t connectionMask, const kestros::plist::Value& packets);
    virtual void setQuality(uint32_t connectionMask, bool indicator, uint32_t familyMask);
    // Keeps a token of the group for as long as queued work runs.
    virtual void resetNetworkSettings(kestros::dispatch::Group group);
};

// The data service the radio stack created, for components that reach it without the radio
// module (none until one is installed).
void setSharedDataService(std::shared_ptr<DataServiceInterface> service);
std::shared_ptr<DataServiceInterface> copySharedDataService();

namespace event::data {
// The user's cellular-data switch changed (true: on).
inline EventLogger<bool> cellularDataPrefChanged{"cellularDataPrefChanged"};
inline EventLogger<bool, const char*> recalculateConnectionAvailability{"recalculateConnectionAvailability"};
inline EventLogger<> KernixPdpReady{"KernixPdpReady"};
}  // namespace event::data
