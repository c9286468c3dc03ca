#pragma once

// The host of the app extensions that run on the wrist (native extensions): finds an app's
// extension through the platform's extension host, begins using it when a client of the app first
// talks to it, holds the calls that arrive while it is not running and hands them over in order
// once it runs, keeps its process alive through the extension record's assertions while it is
// needed, and ends using it when its last client goes or it exits. Toward the apps it answers the
// operations the app server forwards for native apps; toward the running extension it is the host
// principal. One process-wide object.
//
// Queues: every hand-over and the first steps of every exit run on the serial send queue; the
// discovery map, cancellation completions and tokens awaiting disposal belong to the main thread;
// the two identifier caches to the plug-in-cache queue; per-app state lives in the concurrency
// manager.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Marionel/gadrelappd/MRNGadrelAppManagerCollaborators.h"
#include "Marionel/gadrelappd/MRNGadrelPlugInManagerConcurrencyManager.h"
#include "Marionel/gadrelappd/MRNGadrelPlugInManagerInterface.h"
#include "Marionel/gadrelappd/MRNRemoteInterfaceProtocol.h"
#include "kestros/base/Object.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::bundle {
class DiscoveryToken;
}
namespace kestros::dispatch {
class SignalSource;
}

namespace marionel {

inline constexpr const char* kMRNPlugInSendQueueLabel = "com.quillon.vantlekit.native.send";
inline constexpr const char* kMRNPlugInCacheQueueLabel = "com.quillon.vantlekit.plugin.cache";
inline constexpr const char* kMRNExtensionActiveUIStateDidChangeNotification =
    "com.quillon.marionel.extensionActiveUIStateDidChange";
inline constexpr const char* kMRNKillExtensionsAfterEndUsingKey = "MRNKillExtensionsAfterEndUsing";
// The extension point of native extensions.
inline constexpr const char* kMRNNativeExtensionPoint = "com.quillon.vantlekit";
inline constexpr const char* kMRNAppBundleIdentifierAttribute = "VNKAppBundleIdentifier";
inline constexpr const char* kMRNForceRightToLeftArgument = "-NSForceRightToLeftWritingDirection";
// The user-interface toolkit's persistent preferences, where the text-size setting lives.
inline constexpr const char* kMRNToolkitPreferencesDomain = "com.quillon.kestros.ui";
inline constexpr const char* kMRNPreferredContentSizeCategoryKey = "PreferredContentSizeCategoryName";
// Complication requests: the kind and the two wake kinds.
inline constexpr const char* kMRNNativeComplicationRequestKindKey = "3c";
inline constexpr const char* kMRNNativeComplicationBeginWake = "3b";
inline constexpr const char* kMRNNativeComplicationEndWake = "3e";

inline constexpr size_t kMRNMaxPendedCalls = 15;
inline constexpr double kMRNMaxPendedCallSeconds = 30.0;
inline constexpr double kMRNForcedExitWaitSeconds = 1.0;
inline constexpr int32_t kMRNMaxBeginUseRetries = 5;
inline constexpr double kMRNReleaseAssertionCheckSeconds = 1.0;

class MRNGadrelPlugInManager : public kestros::Object,
                               public MRNGadrelPlugInManagerInterface,
                               public MRNExtensionHostControl,
                               public MRNCompanionAppServerProtocol {
public:
    using RemoteInterface = std::shared_ptr<MRNRemoteInterfaceProtocol>;
    using Call = MRNPlugInCall;
    using LoadCompletion = std::function<void(const MRNPlugInExtensionPtr&)>;
    using Value = kestros::plist::Value;
    using Bytes = kestros::plist::Bytes;

    // Created on first use; the first call must come from the main thread (it sets up the signal
    // source there).
    static std::shared_ptr<MRNGadrelPlugInManager> sharedPlugInManager();
    static void resetForTesting();

    // --- Hosting ---
    bool isNativePlugin(const std::string& serverIdentifier) override;
    void clearPluginCacheForIdentifier(const std::string& serverIdentifier) override;
    void purgePlugInCache() override;
    void sendToPlugin(const std::string& serverIdentifier, const std::string& clientIdentifier, Call call);
    // Main thread.
    void loadAndBeginUsingPlugIn(const std::string& serverIdentifier, LoadCompletion completion);
    void beginUsingExtension(const MRNPlugInExtensionPtr& extension, const std::string& serverIdentifier,
                             LoadCompletion completion);
    void plugInExited(const std::string& serverIdentifier, std::function<void()> completion);
    void cancelDiscoveryForPluginWithIdentifer(const std::string& serverIdentifier, std::function<void()> completion);
    void removeLocalConnectionWithIdentifier(const std::string& serverIdentifier,
                                             const std::string& clientIdentifier) override;
    void updateLocalConnectionsWithConnection(std::shared_ptr<MRNGadrelAppClientInterface> connection,
                                              const std::string& serverIdentifier,
                                              const std::string& clientIdentifier) override;
    void killExtensionProcessForApplicationWithIdentifier(const std::string& serverIdentifier) override;
    void appRemoteLaunchWithIdentifier(const std::string& serverIdentifier, const Value& launchEnv,
                                       const Value& launchArgs) override;
    void appRemoteTerminateWithIdentifier(const std::string& serverIdentifier) override;
    void sendInterfaceInfo(const RemoteInterface& remoteInterface, const std::string& serverIdentifier);

    // --- Relays of the app operations ---
    void sendDataToCompanion(const Bytes& data, const std::string& serverIdentifier,
                             const std::string& clientIdentifier) override;
    void appDidFinishLaunching(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void appDidResetContents(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void appDidBecomeActive(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void appWillResignActive(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void appDidEnterForegroundSuspended(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void appDidFullySuspend(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void appDidBeginBackgroundGlanceUpdate(const std::string& serverIdentifier,
                                           const std::string& clientIdentifier) override;
    void appDidEndBackgroundGlanceUpdate(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void didActivateDataConnection(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void willDeactivateDataConnection(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void briselAppDidBecomeActive(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void briselAppWillResignActive(const std::string& serverIdentifier, const std::string& clientIdentifier) override;
    void appDidReceiveRemoteNotification(const std::string& serverIdentifier, const Value& notification,
                                         const std::string& clientIdentifier) override;
    void appDidReceiveLocalNotification(const std::string& serverIdentifier, const Value& notification,
                                        const std::string& clientIdentifier) override;
    void sendNativeComplicationRequest(const Value& request, const std::string& serverIdentifier,
                                       const std::string& clientIdentifier,
                                       std::function<void(const Value&)> completion) override;
    void fetchExtensionUIActiveStateForBundleID(const std::string& bundleID, bool* uiIsActive, bool* doingBGGlanceUpdate,
                                                bool* doingNotificationControllerCreation) override;
    void postKernixNotificationOfActiveUIStateChange();

    // --- What the running extension calls ---
    void sendCacheRequest(const Value& request, const std::string& identifier) override;
    void sendData(const Bytes& data, const std::string& identifier,
                  const std::vector<std::string>& clientIdentifiers) override;
    void sendDataWithReply(const Bytes& data, const std::string& identifier,
                           const std::vector<std::string>& clientIdentifiers,
                           std::function<void(const Bytes&)> reply) override;
    void fetchNotificationForNotificationID(
        const std::string& notificationID,
        std::function<void(const std::optional<Value>&, const std::optional<Value>&, const std::optional<kestros::Error>&)>
            completion) override;
    void requestTimingData(const Value& timingData, const Value& timingMetaData) override;
    void launchCompanionAppForGadrelAppWithIdentifier(const std::string& identifier, const Bytes& userInfoData,
                                                      std::function<void(bool, const std::optional<kestros::Error>&)> reply) override;
    void remoteInterfaceDidDeactivate(const std::string& identifier) override;
    void extensionWithIdentifierGotUnknownInterfaceController(const std::string& identifier,
                                                              const std::optional<std::string>& controllerIdentifier) override;
    void extensionDidBeginNotificationUICreation(const std::string& identifier) override;
    void extensionDidEndNotificationUICreation(const std::string& identifier) override;

    MRNGadrelPlugInManagerConcurrencyManager& concurrencyManager() { return *concurrencyManager_; }
    const kestros::dispatch::QueuePtr& sendQueue() const { return sendQueue_; }
    // Whether a discovery runs for the app (main thread).
    bool hasDiscoveryForTesting(const std::string& serverIdentifier) const;

    MRNGadrelPlugInManager();
    ~MRNGadrelPlugInManager() override;

private:
    void setUpDebugSwitch();
    void plugInExitedOnSendQueue(const std::string& serverIdentifier, std::function<void()> completion);
    void forceExitOfStuckLoad(const std::string& serverIdentifier);
    void runCalls(const MRNPlugInExtensionPtr& extension, std::vector<Call> calls);
    LoadCompletion makeLoadCompletion(const std::string& serverIdentifier, const std::string& clientIdentifier);
    // Each load that a hand-over starts is numbered per app; only the newest one's completion acts.
    uint64_t beginLoad(const std::string& serverIdentifier);
    bool isCurrentLoad(const std::string& serverIdentifier, uint64_t load);
    Call wrapWithInterfaceInfo(Call call, const std::string& serverIdentifier);
    void killExtension(int32_t pid, const std::string& serverIdentifier, const MRNPlugInExtensionPtr& extension);
    bool killSwitch();
    kestros::ObjectPtr hostPrincipalFor(const std::string& serverIdentifier);
    void installChangeCallback(const MRNPlugInExtensionPtr& extension, const std::string& serverIdentifier);
    void scheduleReleaseAssertionCheck(const MRNPlugInExtensionPtr& extension, const std::string& serverIdentifier);
    void relay(const std::string& serverIdentifier, const std::string& clientIdentifier,
               std::function<void(MRNRemoteInterfaceProtocol&)> send);
    static RemoteInterface remoteInterfaceOf(const MRNPlugInExtensionPtr& extension);
    static bool extensionIsRunning(const MRNPlugInExtensionPtr& extension);

    std::shared_ptr<MRNGadrelPlugInManagerConcurrencyManager> concurrencyManager_;
    kestros::dispatch::QueuePtr sendQueue_;
    kestros::dispatch::QueuePtr pluginCacheQueue_;
    // Plug-in-cache queue.
    std::vector<std::string> nativePlugInIdentifiers_;
    std::vector<std::string> nonNativePluginIdentifiers_;
    // Main thread.
    std::map<std::string, std::shared_ptr<kestros::bundle::DiscoveryToken>> discovery_;
    std::map<std::string, std::function<void()>> discoveryCancelationCompletions_;
    std::vector<std::shared_ptr<kestros::bundle::DiscoveryToken>> discoveryTokensWaitingForDisposal_;
    std::shared_ptr<kestros::dispatch::SignalSource> debugSignalSource_;
    // The host principal each app's extension calls, bound to that app (any queue, under its lock).
    std::mutex hostPrincipalsMutex_;
    std::map<std::string, kestros::ObjectPtr> hostPrincipals_;
    std::mutex loadsMutex_;
    std::map<std::string, uint64_t> loads_;
    std::once_flag killSwitchOnce_;
    std::atomic<bool> killSwitch_{false};
};

}  // namespace marionel
