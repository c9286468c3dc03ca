#pragma once

// The daemon object of the companion app daemon: its two named services, the transport to the
// phone (whose delegate it is), the platform events that change the installed apps, the
// device's first-unlock state, the status dump on SIGUSR2, and the table of commands the phone
// sends. Everything it keeps is read and written on the main queue unless said otherwise.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/install/AppInstallConduit.h"
#include "Marionel/MarionelCommon/MRNTransportDelegate.h"
#include "Marionel/MarionelCommon/MRNTransportSecurityType.h"
#include "Marionel/gadrelappd/MRNGadrelAppClientInterface.h"
#include "Marionel/gadrelappd/MRNGadrelAppInstallerInterface.h"
#include "Marionel/gadrelappd/MRNGadrelAppServerProtocols.h"
#include "Marionel/gadrelappd/MRNGadrelInstalledAppRegistryInterface.h"
#include "Marionel/gadrelappd/MRNGadrelPlugInManagerInterface.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace kestros::dispatch {
class Semaphore;
class SignalSource;
class TimerSource;
}
namespace kestros::scene {
class ApplicationStateMonitor;
}
namespace kestros::usernotif {
class UserNotification;
}

namespace marionel {

class MRNAppLaunchPlatform;
class MRNGadrelAppLauncher;
class MRNProtoMarionelLKSObject;
class MRNProtoMarionelPlist;

inline constexpr const char* kMRNAppServiceName = "com.quillon.gadrelappd";
inline constexpr const char* kMRNAppManagerServiceName = "com.quillon.gadrelappd.appmanager";
inline constexpr const char* kMRNFirstUnlockNotification = "com.quillon.vantlekit.notify.first_unlock";
inline constexpr const char* kMRNLanguageChangedNotification = "com.quillon.language.changed";
// The shell's complication settings, the profile library's and the app-install conduit's
// notifications, as this platform posts them.
inline constexpr const char* kMRNComplicationSettingsChangedNotification = "com.quillon.pelto-complications.changed";
inline constexpr const char* kMRNProfileInstalledNotification = "com.quillon.provisioning.profileInstalled";
inline constexpr const char* kMRNProfileRemovedNotification = "com.quillon.provisioning.profileRemoved";
inline constexpr const char* kMRNFerrolinApplicationsUpdatedNotification =
    kestros::install::kAppInstallConduitApplicationsUpdatedNotification;
// The registration workspace's events.
inline constexpr const char* kMRNApplicationRegisteredEvent = "com.quillon.Openrail.applicationRegistered";
inline constexpr const char* kMRNApplicationUnregisteredEvent = "com.quillon.Openrail.applicationUnregistered";
inline constexpr const char* kMRNPermissionNoticeBundlePath = "/System/Library/PrivateFrameworks/MarionelGadrel.framework";
inline constexpr double kMRNPermissionNoticeTimeout = 600.0;
inline constexpr double kMRNHeldDataSeconds = 600.0;
// System clients of the app-manager service must hold this entitlement (true).
inline constexpr const char* kMRNAppManagerEntitlement = "com.quillon.private.gadrelappd.appmanager";
inline constexpr double kMRNBacklightAssertionTimeout = 65.0;
inline constexpr double kMRNStillActivePingInterval = 30.0;
inline constexpr double kMRNCompanionCapabilitiesWaitSeconds = 1.0;
inline constexpr const char* kMRNComplicationsUpdatedNotification = "com.quillon.marionel.complications.updated";
inline constexpr double kMRNExtensionTerminatedIgnoreSeconds = 1.0;
inline constexpr double kMRNServerSendTimeOut = 60.0;
// Recovery from failed sends: how long a run of failures to a kit app lasts before the app is
// ended, and how often its contents may be reset.
inline constexpr double kMRNContinuousSendErrorKillSeconds = 5.0;
inline constexpr double kMRNAppResetIntervalSeconds = 30.0;
// What the messaging layer reports for a destination running an incompatible version.
inline constexpr int64_t kMRNLKSErrorIncompatibleDestinationVersion = 33;

// The platform's wallet-pass library: adds one pass from its data.
class MRNPassLibraryInterface {
public:
    virtual ~MRNPassLibraryInterface() = default;
    // The completion gets the error (none on success) and whether the pass was added.
    virtual void addPassData(const kestros::plist::Bytes& data,
                             std::function<void(const std::optional<kestros::Error>&, bool)> completion) = 0;
    // The platform's own.
    static std::shared_ptr<MRNPassLibraryInterface> standard();
};

class MRNGadrelAppServer : public MRNTransportDelegate,
                           public kestros::qpc::ListenerDelegate,
                           public MRNGadrelAppServerProtocol,
                           public MRNGadrelApplicationManagerServerProtocol,
                           public std::enable_shared_from_this<MRNGadrelAppServer> {
public:
    // The components the server calls; each may be absent (what needs it is then logged and
    // skipped). launchPlatform, passLibrary: none for the platform's own.
    struct Neighbours {
        std::shared_ptr<MRNGadrelInstalledAppRegistryInterface> registry;
        std::shared_ptr<MRNGadrelAppInstallerInterface> installer;
        std::shared_ptr<MRNGadrelPlugInManagerInterface> plugInManager;
        std::shared_ptr<MRNAppLaunchPlatform> launchPlatform;
        std::shared_ptr<MRNPassLibraryInterface> passLibrary;
    };

    // Builds the server (start-up steps in order) and makes it the shared server. Call on the
    // main thread.
    static std::shared_ptr<MRNGadrelAppServer> init(Neighbours neighbours = {});
    static std::shared_ptr<MRNGadrelAppServer> sharedAppServer();
    // Resumes both listeners, then runs the main run loop; does not return.
    [[noreturn]] void run();
    void resumeListeners();

    // --- Transport delegate ---
    bool unlockedSinceBoot() override;
    void incomingData(const kestros::plist::Bytes& data) override;
    void incomingProtobuf(const kestros::lks::Protobuf& protobuf) override;
    void logDataSent(uint32_t bytes, const std::string& application) override;
    void didReceiveSecureData() override;
    unsigned answeredOperations() const override;

    // --- Listener delegate ---
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    // --- Commands from the phone ---
    void handleIncomingProtoPlist(const MRNProtoMarionelLKSObject& object);
    void handleIncomingPlist(const kestros::plist::Value& command);
    static std::string appBundleIDFromPlist(const kestros::plist::Value& command);

    void notifyClientsCompanionDaemonRestarted();
    void notifyClientsExtensionTerminated(const std::optional<std::string>& identifier);
    void extensionWithIdentifierGotUnknownInterfaceController(const std::optional<std::string>& identifier,
                                                              const std::optional<std::string>& controllerIdentifier);
    void applicationInstalledHandler(const kestros::plist::Value& offer);
    void launchApplication(const kestros::plist::Value& identifier, const kestros::plist::Value& transactionID,
                           const kestros::plist::Value& backlightTime, const kestros::plist::Value& launchMode,
                           const kestros::plist::Value& launchEnv, const kestros::plist::Value& launchArgs);
    void terminateApplication(const kestros::plist::Value& identifier, const kestros::plist::Value& transactionID);
    void getApplicationRunningStatus(const kestros::plist::Value& identifier, const kestros::plist::Value& transactionID);
    void syncApplications();
    // The launch arguments the phone may pass on: each allowed option with the one value after it.
    static kestros::plist::Value filteredLaunchArguments(const kestros::plist::Value& arguments);
    static kestros::plist::Value filteredLaunchEnvironment(const kestros::plist::Value& environment);

    // --- First unlock ---
    void requestFirstUnlockStatus();
    void setUnlockedSinceBoot(bool unlocked);
    // Waits up to timeoutSeconds for the phone's first answer; none when it has not come.
    std::optional<kestros::plist::Value> companionCapabilities(double timeoutSeconds);

    // --- Profiles, sends, data for app connections ---
    void notifyProvisioningProfilesChanged(const kestros::plist::Value& installed, const kestros::plist::Value& removed);
    void sendPlist(const kestros::plist::Value& command, MRNTransportSecurityType securityType);
    // The encoded form; receiver: the app whose phone side the message is for, none for the
    // daemon's own messages.
    void sendMRNPlist(const MRNProtoMarionelPlist& plist, const std::optional<std::string>& receiver,
                      MRNTransportSecurityType securityType);
    // The recovery from failed sends to an app's phone side (the transport's completion).
    void handleSendResult(const std::optional<kestros::Error>& error, const std::optional<std::string>& receiver);
    void restartAppContents(const std::string& app);
    void setLastResetDateForApp(const std::optional<std::string>& app);
    void clearLastResetDateForApp(const std::optional<std::string>& app);
    bool shouldResetAppOnError(const std::optional<std::string>& app);
    // Ends the receiver's run of failed sends.
    void clearDateOfFirstContinuousSendError(const std::string& receiver);
    // data: bytes; clientIdentifiers: a list of text. Runs on the main thread.
    void sendData(const kestros::plist::Value& data, const kestros::plist::Value& serverIdentifier,
                  const kestros::plist::Value& clientIdentifiers);
    // An app connection that registered under "<server identifier>:<client identifier>"; what was
    // held for it is delivered at once, in the order held.
    void registerLocalConnection(const std::string& localConnectionIdentifier,
                                 std::shared_ptr<MRNGadrelAppClientInterface> connection);
    void removeLocalConnection(const std::string& localConnectionIdentifier);

    // --- Platform events ---
    // The bundle identifiers of a registration event's "UserInfo"; none (logged) when it has none.
    static std::optional<std::vector<std::string>> applicationIDsFromOpenrailEvent(const kestros::plist::Value& event,
                                                                                   bool* isPlaceholder);
    void handleApplicationRegistrationEvent(const std::string& name, const kestros::plist::Value& event);
    // --- App connections ("com.quillon.gadrelappd") ---
    // The bundle identifier of the installed app whose main executable is at the path: a bundle
    // ".app" directly in "/Applications" or in a bundle container under
    // "/var/containers/Bundle/Application" whose "CFBundleExecutable" is that file. None for any
    // other executable. The server identifier of an app's connection comes from here, never from
    // what the app says.
    static std::optional<std::string> serverIdentifierForExecutablePath(const std::string& executablePath);
    void sendDataWithReply(const kestros::plist::Value& data, const kestros::plist::Value& serverIdentifier,
                           const kestros::plist::Value& clientIdentifiers,
                           std::function<void(const kestros::plist::Bytes&)> reply);
    void updateLocalConnectionsWithConnection(std::shared_ptr<MRNGadrelAppClientInterface> connection,
                                              const std::string& serverIdentifier, const std::string& clientIdentifier);
    void removeLocalConnectionWithIdentifier(const std::string& serverIdentifier, const std::string& clientIdentifier);
    void connectionInterrupted(const std::string& serverIdentifier, const std::string& clientIdentifier);
    void connectionInvalidated(const std::string& serverIdentifier, const std::string& clientIdentifier);
    void setExtensionWithServerIdentifier(const std::string& serverIdentifier, bool isDebugging);
    void startGadrelAppStillActivePingTimer(const std::string& appIdentifier);
    void cancelGadrelAppStillActivePingTimer(const std::string& appIdentifier);
    std::optional<std::string> currentActiveApp() const;

    // MRNGadrelAppServerProtocol
    void sendDataToCompanion(kestros::plist::Bytes data, std::string serverIdentifier, std::string clientIdentifier) override;
    void appDidFinishLaunching(std::string serverIdentifier, std::string clientIdentifier) override;
    void appDidResetContents(std::string serverIdentifier, std::string clientIdentifier) override;
    void appDidBecomeActive(std::string serverIdentifier, std::string clientIdentifier) override;
    void appWillResignActive(std::string serverIdentifier, std::string clientIdentifier) override;
    void appDidEnterForegroundSuspended(std::string serverIdentifier, std::string clientIdentifier) override;
    void appDidFullySuspend(std::string serverIdentifier, std::string clientIdentifier) override;
    void appDidBeginBackgroundGlanceUpdate(std::string serverIdentifier, std::string clientIdentifier) override;
    void appDidEndBackgroundGlanceUpdate(std::string serverIdentifier, std::string clientIdentifier) override;
    void appDidReceiveRemoteNotificationClientIdentifier(std::string serverIdentifier, kestros::plist::Value notification,
                                                         std::string clientIdentifier) override;
    void appDidReceiveLocalNotificationClientIdentifier(std::string serverIdentifier, kestros::plist::Value notification,
                                                        std::string clientIdentifier) override;
    void didActivateDataConnection(std::string serverIdentifier, std::string clientIdentifier) override;
    void willDeactivateDataConnection(std::string serverIdentifier, std::string clientIdentifier) override;
    void processCacheDictionaryServerIdentifierCompletion(kestros::plist::Value request, std::string serverIdentifier,
                                                          std::function<void(kestros::plist::Value)> completion) override;
    void processCacheDictionaryServerIdentifier(kestros::plist::Value request, std::string serverIdentifier) override;
    void startBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier, int64_t reason) override;
    void renewBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier) override;
    void releaseBacklightAssertion(std::string serverIdentifier, std::string clientIdentifier) override;
    void ping() override;
    void resetTimingInfo() override;
    void retreiveTimingInfo(int64_t index) override;
    void addPassesData(kestros::plist::Value passes, std::string serverIdentifier, std::string clientIdentifier) override;
    void briselAppDidBecomeActive(std::string serverIdentifier, std::string clientIdentifier) override;
    void briselAppWillResignActive(std::string serverIdentifier, std::string clientIdentifier) override;
    void sendNativeComplicationRequest(kestros::plist::Value request, std::string serverIdentifier,
                                       std::string clientIdentifier,
                                       std::function<void(kestros::plist::Value)> completion) override;

    // --- App-manager service ("com.quillon.gadrelappd.appmanager") ---
    // The installed apps; the status dump shows them too.
    void fetchInstalledApplicationsWithCompletion(std::function<void(kestros::plist::Value)> completion) override;
    void fetchInstalledGlancesWithCompletion(std::function<void(kestros::plist::Value)> completion) override;
    void fetchSupportedComplicationStyles(std::function<void(kestros::plist::Value)> completion) override;
    void setActiveComplications(kestros::plist::Value complications) override;
    void activeComplicationsWithCompletion(std::function<void(kestros::plist::Value)> completion) override;
    void fetchInstalledCustomLongLooksWithCompletion(std::function<void(kestros::plist::Value)> completion) override;
    void vantleAppBundleIDForCompanionAppBundleID(
        std::string companionAppBundleID,
        std::function<void(kestros::plist::Value, kestros::plist::Value)> completion) override;
    void vantleAppBundleIDsForCompanionAppBundleIDs(
        std::vector<std::string> companionAppBundleIDs,
        std::function<void(kestros::plist::Value, kestros::plist::Value)> completion) override;
    void fetchCompanionCapabilities(std::function<void(kestros::plist::Value)> completion) override;
    void fetchExtensionUIActiveStateForBundleID(std::string bundleID,
                                                std::function<void(bool, bool, bool)> completion) override;
    // The SIGUSR2 handler.
    void dumpStatus();

    // Tests.
    bool permissionNoticeShownForTesting() const { return permissionNotice_ != nullptr; }
    std::string permissionNoticeHeaderForTesting() const;
    size_t heldDataCountForTesting(const std::string& localConnectionIdentifier) const;
    bool backlightAssertionHeldForTesting();
    bool pingTimerRunningForTesting() const { return gadrelAppStillActivePingTimer_ != nullptr; }
    size_t appStateMonitorCountForTesting() const { return appStateMonitors_.size(); }
    static void resetForTesting();

    // Each is the empty text while the debug flag is off.
    // The elements joined with ", ".
    static std::string logStringArray(const std::vector<std::string>& strings);
    // "keys: k1, k2," of the peer property list the bytes hold; "can't decode data" (logged) when
    // they do not decode.
    static std::string decodeOutData(std::span<const uint8_t> bytes);
    // "keys:" and one part per key of a command; the offer under "aik" is never written.
    static std::string logDictionary(const kestros::plist::Value& command);

    explicit MRNGadrelAppServer(Neighbours neighbours);
    ~MRNGadrelAppServer() override;

private:
    void start();
    void setupSignalHandlers();
    void observePlatformEvents();
    void refreshProfiles();
    void notifyFirstUnlockStatus(bool unlocked);
    void notifyComplicationFirstUnlockChanged(bool unlocked);
    void postComplicationVendorsDidChange(const char* reason, const char* handler);
    void handlePhoneFirstUnlockAnswer(const kestros::plist::Value& command);
    void showPermissionNotice(const kestros::plist::Value& type, const kestros::plist::Value& name);
    void hidePermissionNotice();
    void saveReceiveTime(const kestros::plist::Value& serverIdentifier, const kestros::plist::Value& clientIdentifiers);
    void sweepHeldData();
    bool acceptApplicationConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    bool acceptApplicationManagerConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    bool isNativePlugin(const std::string& serverIdentifier);
    // Logs the operation, then relays it to the extension manager (native) or sends the phone
    // {"c": command, "i", "ci"} with security type 1.
    void lifecycleEvent(const char* name, const std::string& serverIdentifier, const std::string& clientIdentifier,
                        const char* command,
                        void (MRNGadrelPlugInManagerInterface::*relay)(const std::string&, const std::string&));
    void activeAppConnectionWentAway(const std::string& serverIdentifier, const std::string& clientIdentifier);
    void deliverData(const kestros::plist::Value& data, const kestros::plist::Value& serverIdentifier,
                     const kestros::plist::Value& clientIdentifiers,
                     std::function<void(const kestros::plist::Bytes&)> reply);
    void watchForTermination(const std::string& appIdentifier);
    void writePowerLogEvent(const kestros::plist::Value& command, size_t length);
    MRNGadrelAppLauncher& launcher();

    const Neighbours neighbours_;
    bool unlockedSinceBoot_ = false;
    kestros::qpc::ObjectListener::Ptr applicationListener_;
    kestros::qpc::ObjectListener::Ptr applicationManagerListener_;
    std::map<std::string, std::shared_ptr<MRNGadrelAppClientInterface>> localConnections_;
    // Set and read from the apps' connection queues.
    mutable std::mutex activeAppMutex_;
    std::optional<std::string> currentActiveApp_;
    // The transactions each app's becoming active began and its resigning has not ended yet.
    std::map<std::string, int> activeTransactions_;
    std::mutex backlightMutex_;
    std::shared_ptr<void> backlightAssertion_;
    std::shared_ptr<kestros::dispatch::TimerSource> gadrelAppStillActivePingTimer_;  // main queue
    std::map<std::string, std::shared_ptr<kestros::scene::ApplicationStateMonitor>> appStateMonitors_;  // main queue
    struct HeldData {
        kestros::plist::Bytes data;
        double expirationDate = 0;
    };
    std::optional<std::map<std::string, std::vector<HeldData>>> pendingDatasForDroppedConnections_;
    kestros::dispatch::QueuePtr queue_;
    std::map<std::string, double> lastAppResetDates_;  // on lastAppResetDatesAccessQueue_
    kestros::dispatch::QueuePtr lastAppResetDatesAccessQueue_;
    std::map<std::string, double> lastExtensionTerminatedDates_;
    std::string timingTestLastServerIdentifier_;
    std::vector<std::string> timingTestLastClientIdentifiers_;
    double timingTestLKSReceiveTime_ = 0;
    double timingTestLKSSendTime_ = 0;
    std::mutex timingMutex_;  // the timing fields: the transport's send queue writes them too
    uint32_t timingTestLKSSendSize_ = 0;
    // Set on the main queue; read by clients of the app-manager service on theirs.
    // The start of each receiver's current run of failed sends, under its own lock (completions
    // run on the transport's send queue).
    std::mutex sendErrorMutex_;
    std::map<std::string, double> datesOfFirstContinuousSendError_;
    mutable std::mutex capabilitiesMutex_;
    std::condition_variable capabilitiesSet_;
    std::optional<kestros::plist::Value> companionCapabilities_;
    std::shared_ptr<kestros::dispatch::Semaphore> companionCapabilitiesSema_;
    bool askedOnFirstSecureData_ = false;
    bool migratedMetadata_ = false;
    std::shared_ptr<kestros::dispatch::SignalSource> statusDumpSource_;
    // Each ends one observation of a platform notification or event.
    std::vector<std::function<void()>> stopObserving_;
    std::shared_ptr<kestros::usernotif::UserNotification> permissionNotice_;
    uint64_t permissionNoticeGeneration_ = 0;
};

}  // namespace marionel
