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

#include "QRM/Modules/CallModule/DataSettingsUpdateReason.h"
#include "QRM/Modules/Data/DataTypes.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Group.h"
#include "kestros/plist/Value.h"

// The reasons keep their bare names here: request handlers pass them as plain constants.
#define DATA_SETTINGS_UPDATE_REASON(name) \
    inline constexpr DataSettingsUpdateReason name = DataSettingsUpdateReason::name;
DATA_SETTINGS_UPDATE_REASON(kInitializeController)
DATA_SETTINGS_UPDATE_REASON(kCarrierBundleChange)
DATA_SETTINGS_UPDATE_REASON(kHomeCountryEvent)
DATA_SETTINGS_UPDATE_REASON(kSettingsbyId)
DATA_SETTINGS_UPDATE_REASON(kEULocalBreakOutEnabled)
DATA_SETTINGS_UPDATE_REASON(kDataModeChanged)
DATA_SETTINGS_UPDATE_REASON(kOperatorBundleChange)
DATA_SETTINGS_UPDATE_REASON(kRestoredFromBackup)
DATA_SETTINGS_UPDATE_REASON(kResetNetworkSettings)
DATA_SETTINGS_UPDATE_REASON(kDeviceManagementUpdate)
DATA_SETTINGS_UPDATE_REASON(kDeviceManagementCellularProfile)
DATA_SETTINGS_UPDATE_REASON(kDeviceManagementModifiedApn)
DATA_SETTINGS_UPDATE_REASON(kDeviceManagementResetApn)
DATA_SETTINGS_UPDATE_REASON(kDrumvelConfigUpdate)
DATA_SETTINGS_UPDATE_REASON(kDataSystemStatus)
DATA_SETTINGS_UPDATE_REASON(kDataContextDeactivated)
DATA_SETTINGS_UPDATE_REASON(kNaiSelection)
DATA_SETTINGS_UPDATE_REASON(kCellularPlanSimSwitch)
DATA_SETTINGS_UPDATE_REASON(kRadiSimModeSwitch)
#undef DATA_SETTINGS_UPDATE_REASON
// The call module's printer ("kUnknown" outside the list).
inline const char* getDataSettingsUpdateReasonName(DataSettingsUpdateReason reason) { return toString(reason); }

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
    // The same for one client: only the owner releases its slot, and its slots are freed once it
    // is gone. The base forwards to the owner-less forms.
    virtual void requestQosForOwner(const std::string& owner, uint32_t connectionMask, const kestros::plist::Value& info,
                                    int64_t& index);
    virtual void releaseQosForOwner(const std::string& owner, uint64_t index);
    virtual void releaseQosOwnedBy(const std::string& owner);
    virtual void setPacketNotificationFilter(uint32_t connectionMask, bool enabled, const kestros::plist::Value& info);
    virtual void dropIPPackets(uint32_t connectionMask, const kestros::plist::Value& packets);
    virtual void setQuality(uint32_t connectionMask, bool indicator, uint32_t familyMask);
    // Keeps a token of the group for as long as queued work runs.
    virtual void resetNetworkSettings(kestros::dispatch::Group group);

    // What the client assertions drive.
    virtual void assertionUpdate(uint32_t connectionMask, bool immediate);
    virtual void reactivateAsserted(const std::string& reason, bool force);
    virtual void setTetheringAssertion(bool asserted);
    virtual bool getTetheringAssertion();
    // The verified names of the clients holding a context (the holders of its "pdp <id>").
    virtual void setPdpAssertionHolders(int32_t contextId, const std::vector<std::string>& holders);
    virtual std::vector<std::string> getCollocationValues(int32_t contextId);
    virtual void setHighPriorityCellularData(bool enabled);
    // A copy of the availability table, one record per connection kind.
    virtual std::vector<DataConnectionAvailability> getConnectionsAvailability();
    // The network interface the connection of that type is up on; empty when none.
    virtual std::string getNetworkInterfaceByConnection(uint32_t connectionType);
    // Cache queries: false, unknown or 0 for a type outside the table.
    virtual bool shouldWaitForBringUpComplete(uint32_t connectionType);
    // Clears the IMS connection's not-subscribed block; queued.
    virtual void resetUnsubscribe();
    virtual DataContextType getTransportTypeByConnection(int32_t connectionType);
    virtual bool getActiveByMask(uint32_t connectionMask);
    virtual bool getContextConfiguredByMask(uint32_t connectionMask, DataContextType contextType);
    virtual uint32_t getCachedDormancyMask();
    // Queued on the data service.
    virtual void setAsserted(DataConnectionType type, bool asserted);
    virtual void setConnectionForceContextType(DataConnectionType type, bool force, DataContextType contextType,
                                               bool switchNow);
    virtual void reactivateAssertedAndPostState(const std::string& reason, bool force);
    virtual void postConnectionContextState(DataConnectionType type, const std::string& reason);
    virtual void postContextStateById(const std::string& reason, int32_t contextId);
    virtual void resetThrottlingByConnection(uint32_t connectionMask);
    // A client saw data stop flowing on the kind: its context checks the link.
    virtual void processDataTransferFailure(DataConnectionType type);
    // True when a new selection was stored.
    virtual bool setNAISelection(const std::string& selection);
    virtual void dumpState();
    // What a collocation tells the radio module's data model: "posing DataStatus" before a state
    // post, the reason of a state change, or "ModemAuthentication done" with the connection mask.
    // No baseband model acts on it on this device: it is logged.
    virtual void handleCollocationReport(int32_t pdpId, uint32_t connectionMask, int32_t a, int32_t b, const std::string& text);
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
