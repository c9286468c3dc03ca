#pragma once
// The process-wide IMS system-determination manager: its registration-state records, its three
// timers and its connectivity helpers. A device without a baseband never registers on IMS over
// cellular, so the records keep their starting values until Wi-Fi calling fills them, and the
// separate IMS agent is reached through an agent client that a component may install.
//
// State lives on the manager's queue; the registration records and the flags that clients read
// from other threads are guarded by the manager's mutex as well.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/IMS/IMSConnHelperManagerInterface.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperInterface.h"
#include "QRM/Modules/IMS/SDAuthenticationManager.h"
#include "QRM/Modules/IMS/SDTimer.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Source.h"
#include "kestros/fku/RestModule.h"
#include "kestros/fku/SharedSynchronizable.h"

// The client of the separate IMS agent.
class AgentClient {
public:
    virtual ~AgentClient() = default;
    // Asks the agent to write its state dump into the file; true when the agent accepted.
    virtual bool dumpState(const std::string& reason, const std::string& path) = 0;
};

// Asks the agent to write its state into path; false without an agent.
bool IMSClientDumpState(const std::shared_ptr<AgentClient>& agent, const std::string& reason, const std::string& path);

// The four registration-state records the manager keeps.
enum class SDRegistrationStateKind : uint8_t { kCurrent = 0, kAttempted = 1, kLastRegistered = 2, kNotified = 3 };
// "CURRENT", "ATTEMPTED", "LAST_REGISTERED", "NOTIFIED"; "???" otherwise.
const char* getSDRegistrationStateKindName(SDRegistrationStateKind kind);

struct IMSRegistrationState {
    std::string name;
    DataMode dataMode = kDataModeUnknown;
    // Bit 0 and bit 1 are the two IMS services reported to clients.
    uint64_t services = 0;
    bool registered = false;
    bool wifiContext = false;
    int transport = kIMSTransportCellular;

    bool operator==(const IMSRegistrationState&) const = default;
};

// What the manager tells the baseband about its IMS registration.
struct IMSBasebandStatus {
    std::string statusName;
    DataMode dataMode = kDataModeUnknown;
    uint64_t services = 0;
};

// A notification SMS to send; the hysteresis timer sends the pending one with an empty record.
struct NotificationSmsRecord {
    DataMode dataMode = kDataModeUnknown;
    uint64_t services = 0;
};
// "[DataMode: <name>, Services: 0x<hex>]".
std::ostream& operator<<(std::ostream& out, const NotificationSmsRecord& record);

class SystemDeterminationManager : public IMSConnHelperManagerInterface,
                                   public fku::SharedLoggable<SystemDeterminationManager> {
public:
    // Creates a manager and registers it with the service manager for stage kShutdownBegin.
    static std::shared_ptr<SystemDeterminationManager> create();
    // The process-wide manager, created on first use under a mutex.
    static SystemDeterminationManager& instance();
    static std::shared_ptr<SystemDeterminationManager> sharedInstance();
    static void resetInstanceForTests();

    ~SystemDeterminationManager() override;

    // Null when there is none (always, unless one was installed).
    std::shared_ptr<AgentClient> getAgentClient() const;
    void setAgentClient(std::shared_ptr<AgentClient> agent);

    // which 1: the "CURRENT" record, else the "NOTIFIED" one (the last state notified to
    // clients). Under the mutex, from any thread.
    void isAPRegistered(bool& registered, uint64_t& serviceMask, bool& wifiContext, int& transport, int which) const;
    bool isVoLTEEnabled() const;

    // A copy of one record, under the mutex.
    IMSRegistrationState getRegistrationState(SDRegistrationStateKind kind) const;
    void setRegistrationState_sync(SDRegistrationStateKind kind, IMSRegistrationState state);

    // The network the registration stack reported last, and its radio band type.
    RegisteredNetworkInfo getLastRegisteredNetwork_sync() const;
    void setLastRegisteredNetwork_sync(RegisteredNetworkInfo info);
    RFBandType getRFBandType_sync() const;

    // The notification-SMS state the hysteresis timer reads.
    bool isNotificationSmsPending_sync() const;
    void setNotificationSmsPending_sync(bool pending);
    void setNotificationSmsDataModes_sync(std::set<DataMode> modes);
    void setCSCallActive_sync(bool active);

    // The timers. The registration-failure and country-lookup lengths come from the IP-telephony
    // preferences ("domainSelectionRegFailureThreshold", 100 s; "CountryLookupThreshold", 3 s).
    void startNotificationSmsHysteresisTimer_sync(uint32_t seconds);
    void startRegistrationFailureTimer_sync();
    void startCountryLookupTimer_sync();
    const SDTimer& notificationSmsHysteresisTimer() const { return fNotificationSmsHysteresisTimer; }
    const SDTimer& registrationFailureTimer() const { return fRegistrationFailureTimer; }
    const SDTimer& countryLookupTimer() const { return fCountryLookupTimer; }

    // Reads the last known country of the location-based determination into the country state.
    void handleCountryOfOrigination_sync();
    bool isCountrySet_sync() const;
    std::string getCountryCode_sync() const;

    // Tells the baseband the IMS registration status; nothing in Wi-Fi (iWLAN) mode, where the
    // baseband is not the IMS transport.
    void informBaseband(const IMSBasebandStatus& status);
    // Sends the pending notification SMS.
    void submitNotificationSmsMetric(const NotificationSmsRecord& record);

    // The connectivity helpers: cellular first, then Wi-Fi.
    const std::vector<IMSConnectivityHelperRef>& getConnectivityHelpers() const { return fConnHelpers; }
    fku::RestModule& getPropertyModule() { return fModule; }
    const SDAuthenticationManager& getAuthenticationManager() const { return fAuthenticationManager; }

    // The shutdown service of stage kShutdownBegin: stops the timers once the gate opens.
    void shutdown(ShutdownStage stage, const ServiceManager::GroupTokens& tokens);

private:
    friend std::shared_ptr<SystemDeterminationManager> fku::make_shared_ptr<SystemDeterminationManager>();
    SystemDeterminationManager();

    void handleNotificationSmsHysteresisTimer();
    void handleRegistrationFailureTimer();
    void handleCountryOfOriginationTimer();
    void cancelTimers_sync();
    IMSRegistrationState& record(SDRegistrationStateKind kind);
    const IMSRegistrationState& record(SDRegistrationStateKind kind) const;

    // Members in construction order; destruction releases them in reverse.
    SDAuthenticationManager fAuthenticationManager;
    RegisteredNetworkInfo fLastRegisteredNetwork;
    RFBandType fRFBandType = RFBandType::kUnknown;
    IMSRegistrationState fCurrent;
    IMSRegistrationState fAttempted;
    IMSRegistrationState fLastRegistered;
    IMSRegistrationState fNotified;
    SDTimer fNotificationSmsHysteresisTimer;
    SDTimer fRegistrationFailureTimer;
    SDTimer fCountryLookupTimer;
    fku::RestModule fModule;
    mutable std::mutex fMutex;
    std::vector<IMSConnectivityHelperRef> fConnHelpers;
    bool fCountrySetFlag = false;
    std::string fCountryCode;
    bool fVoLTEEnabled = false;
    bool fNotificationSmsPending = false;
    std::set<DataMode> fNotificationSmsDataModes;
    bool fCSCallActive = false;
    std::shared_ptr<AgentClient> fAgent;
    boost::signals2::scoped_connection fCountryConnection;
    // Started by the system determination's periodic work and the group it holds open, if any.
    std::shared_ptr<kestros::dispatch::TimerSource> fPeriodicTimerSource;
    std::optional<kestros::dispatch::Group> fEnteredGroup;
};
