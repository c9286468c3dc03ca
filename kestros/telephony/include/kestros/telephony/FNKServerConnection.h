#pragma once

// A short-lived connection to the telephony daemon ("com.quillon.telvane.qpc") for a client that
// asks it for one thing and goes, such as the installer telling it to reload carrier bundles.
// The connection counts as open once the daemon has answered; closing it is letting it go.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/telephony/DaemonReady.h"
#include "kestros/qpc/Api.h"
#include "kestros/time/Clock.h"

class FNKServerConnection {
public:
    // Gets what the daemon sends on the connection, its errors included.
    using Callback = std::function<void(const kestros::qpc::qpc_object_t& event)>;

    // None when the daemon does not answer within the time-out (on the process clock).
    static std::unique_ptr<FNKServerConnection> create(const std::string& clientName, Callback callback,
                                                       kestros::time::Duration timeout = std::chrono::seconds(3));
    ~FNKServerConnection();

    // Asks the daemon to reset its carrier bundle (reload the installed bundles).
    void resetCarrierBundle();

private:
    FNKServerConnection() = default;
    kestros::dispatch::QueuePtr queue_;
    kestros::qpc::qpc_connection_t connection_;
};

// ---------------------------------------------------------------------------------------------
// Data contexts: the long-lived connection a network client keeps to the telephony daemon to
// follow its cellular data services (which service types exist and are offered, the packet-data
// contexts and their kernel interfaces, registration and radio state) and to bring a service's
// context up. Each query answers a two-word status (error domain, error code); a zero domain is
// success. Notifications arrive on the connection's target queue (the main queue unless set) for
// the names the connection registered for, with a dictionary of details.
//
// The daemon side is the telephony daemon's service (TelvaneDataContexts.h) unless a provider is
// installed in the process (setDataContextProvider); a connection opens once the daemon answers.


namespace kestros::telephony {

struct FNKStatus {
    int32_t domain = 0;
    int32_t error = 0;
    bool ok() const { return domain == 0; }
};
inline constexpr int32_t kFNKErrorDomainPosix = 1;
inline constexpr int32_t kFNKErrorDomainTelephony = 2;

// Notification names (the connection's own notifications).
inline constexpr const char* kFNKRegistrationDataStatusChangedNotification = "kFNKRegistrationDataStatusChangedNotification";
inline constexpr const char* kFNKRegistrationDataActivateFailedNotification = "kFNKRegistrationDataActivateFailedNotification";
inline constexpr const char* kFNKPowerRadioModuleOffErrorNotification = "kFNKPowerRadioModuleOffErrorNotification";
inline constexpr const char* kFNKRegistrationStatusChangedNotification = "kFNKRegistrationStatusChangedNotification";
inline constexpr const char* kFNKIndicatorRadioTransmitNotification = "kFNKIndicatorRadioTransmitNotification";
inline constexpr const char* kFNKRegistrationCellularDataPlanActivateFailedNotification =
    "kFNKRegistrationCellularDataPlanActivateFailedNotification";
inline constexpr const char* kFNKDataServiceAvailabilityNotification = "kFNKDataServiceAvailabilityNotification";
inline constexpr const char* kFNKRegistrationCustomerServiceProfileUpdateNotification =
    "kFNKRegistrationCustomerServiceProfileUpdateNotification";
// kFNKDaemonReadyNotification (DaemonReady.h): posted each time the daemon (re)starts.

// Keys of the notification and data-status dictionaries.
inline constexpr const char* kFNKRegistrationDataConnectionServices = "kFNKRegistrationDataConnectionServices";
inline constexpr const char* kFNKRegistrationDataActive = "kFNKRegistrationDataActive";
inline constexpr const char* kFNKRegistrationDataActivateFailure = "kFNKRegistrationDataActivateFailure";
inline constexpr const char* kFNKRegistrationDataContextID = "kFNKRegistrationDataContextID";
inline constexpr const char* kFNKRadioTransmitUTBFStatus = "kFNKRadioTransmitUTBFStatus";
inline constexpr const char* kFNKRadioTransmitDCHStatus = "kFNKRadioTransmitDCHStatus";

// Service types and registration states.
inline constexpr const char* kFNKDataConnectionServiceTypeInternet = "kFNKDataConnectionServiceTypeInternet";
inline constexpr const char* kFNKDataConnectionServiceTypeMMS = "kFNKDataConnectionServiceTypeMMS";
inline constexpr const char* kFNKDataConnectionServiceTypeVVM = "kFNKDataConnectionServiceTypeVVM";
inline constexpr const char* kFNKRegistrationStatusRegisteredHome = "kFNKRegistrationStatusRegisteredHome";
inline constexpr const char* kFNKRegistrationStatusRegisteredRoaming = "kFNKRegistrationStatusRegisteredRoaming";
inline constexpr const char* kFNKRegistrationStatusNotRegistered = "kFNKRegistrationStatusNotRegistered";

class FNKDataConnection;
using FNKDataConnectionRef = std::shared_ptr<FNKDataConnection>;
using FNKNotificationCallback =
    std::function<void(const FNKDataConnectionRef& connection, const std::string& name, const plist::Value& info)>;

// What answers the data-context calls: the daemon's side. Called on the caller's thread.
class FNKDataContextProvider {
public:
    virtual ~FNKDataContextProvider() = default;
    virtual FNKStatus open(const std::string& identifier) = 0;
    virtual FNKStatus getDataServiceAvailability(plist::Value* out) = 0;
    virtual FNKStatus getPacketContextCount(int32_t* count) = 0;
    virtual FNKStatus isDataAttached(bool* attached) = 0;
    virtual FNKStatus copyPacketContextInterfaceName(int32_t index, std::optional<std::string>* name) = 0;
    virtual FNKStatus copyDataStatus(int32_t context, plist::Value* out) = 0;
    virtual FNKStatus copyPacketContextInterfaceNameByServiceType(const std::string& serviceType,
                                                                  std::optional<std::string>* name) = 0;
    virtual FNKStatus setPacketProtocolActiveByServiceType(const std::string& serviceType, int protocol,
                                                           bool active) = 0;
    // An answer left unset leaves *home as the caller set it.
    virtual FNKStatus isInHomeCountry(bool* home) = 0;
    virtual FNKStatus getRegistrationStatus(std::string* status) = 0;
};

// Installs the daemon side for this process (null goes back to the daemon's service). Open
// connections keep theirs.
void setDataContextProvider(std::shared_ptr<FNKDataContextProvider> provider);
// Delivers a notification to every open connection registered for name, on its target queue.
void deliverDataContextNotification(const std::string& name, const plist::Value& info);

// Null when the daemon side does not answer or refuses the identifier.
FNKDataConnectionRef _FNKServerConnectionCreateWithIdentifier(const std::string& identifier,
                                                              FNKNotificationCallback callback);
// Closes the connection: no notification is delivered to it afterwards.
void FNKServerConnectionInvalidate(const FNKDataConnectionRef& connection);
void _FNKServerConnectionSetTargetQueue(const FNKDataConnectionRef& connection, dispatch::QueuePtr queue);
FNKStatus _FNKServerConnectionRegisterForNotification(const FNKDataConnectionRef& connection, const std::string& name);
FNKStatus _FNKServerConnectionGetDataServiceAvailability(const FNKDataConnectionRef& connection, plist::Value* out);
FNKStatus _FNKServerConnectionGetPacketContextCount(const FNKDataConnectionRef& connection, int32_t* count);
FNKStatus _FNKServerConnectionIsDataAttached(const FNKDataConnectionRef& connection, bool* attached);
FNKStatus _FNKServerConnectionCopyPacketContextInterfaceName(const FNKDataConnectionRef& connection, int32_t index,
                                                             std::optional<std::string>* name);
FNKStatus _FNKServerConnectionCopyDataStatus(const FNKDataConnectionRef& connection, int32_t context,
                                             plist::Value* out);
FNKStatus _FNKServerConnectionCopyPacketContextInterfaceNameByServiceType(const FNKDataConnectionRef& connection,
                                                                          const std::string& serviceType,
                                                                          std::optional<std::string>* name);
FNKStatus _FNKServerConnectionSetPacketProtocolActiveByServiceType(const FNKDataConnectionRef& connection,
                                                                   const std::string& serviceType, int protocol,
                                                                   bool active);
FNKStatus _FNKServerConnectionIsInHomeCountry(const FNKDataConnectionRef& connection, bool* home);
FNKStatus _FNKServerConnectionGetRegistrationStatus(const FNKDataConnectionRef& connection, std::string* status);

}  // namespace kestros::telephony
