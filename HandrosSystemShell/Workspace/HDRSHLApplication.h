#pragma once

// The shell's record of one installed application: what its information property list declares
// (fixed at creation), its presentation context with the numbered settings, and its live state:
// the process, the eight-state activation machine the workspace drives from scene updates, exit
// bookkeeping with the failed-launch counter, the automatic launch rule, short resumes that keep a
// suspended application running, the wake timer and the termination-assertion counters.
// Main queue.

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "HandrosSystemShell/Workspace/HDRSHLPresentationContext.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/SnapshotManifest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::bundle {
class Bundle;
}

class HDRSHLApplication;
using HDRSHLApplicationPtr = std::shared_ptr<HDRSHLApplication>;

// Notifications the record posts on the in-process centre (object: the record).
inline constexpr const char* kHDRSHLApplicationIconDataSourceDidChange = "kHDRSHLApplicationIconDataSourceDidChange";
inline constexpr const char* kHDRSHLApplicationActivationStateDidChange = "HDRSHLApplicationActivationStateDidChange";
inline constexpr const char* kHDRSHLApplicationShowsProgressChangedNotification = "HDRSHLApplicationShowsProgressChangedNotification";
inline constexpr const char* kHDRSHLApplicationProcessStateDidChange = "HDRSHLApplicationProcessStateDidChange";
inline constexpr const char* kHDRSHLApplicationDebugStateChangedNotification = "HDRSHLApplicationDebugStateChangedNotification";
inline constexpr const char* kHDRSHLApplicationURLDidOpenNotification = "kHDRSHLApplicationURLDidOpenNotification";
inline constexpr const char* kHDRSHLPresentationWillActivateNotification = "kHDRSHLPresentationWillActivateNotification";
inline constexpr const char* kHDRSHLPresentationDidLaunchNotification = "kHDRSHLPresentationDidLaunchNotification";
inline constexpr const char* kHDRSHLPresentationDidDeactivateNotification = "kHDRSHLPresentationDidDeactivateNotification";
inline constexpr const char* kHDRSHLNotificationKeyPreviousProcessState = "previousState";
inline constexpr const char* kHDRSHLNotificationKeyPresentationIdentifier = "kHDRSHLNotificationKeyPresentationIdentifier";
inline constexpr const char* kHDRSHLNotificationKeyPresentationSuspended = "kHDRSHLNotificationKeyPresentationSuspended";
inline constexpr const char* kHDRSHLNotificationKeyApplicationURL = "kHDRSHLNotificationKeyApplicationURL";
inline constexpr const char* kHDRSHLDefaultStatusBarStyleKey = "LDDefaultStatusBarStyleKey";
inline constexpr const char* kHDRSHLDefaultStatusBarHiddenKey = "LDDefaultStatusBarHiddenKey";
inline constexpr const char* kLDDefaultPNGNameKey = "LDDefaultPNGNameKey";
inline constexpr const char* kLDDefaultPNGPreventSplitKey = "LDDefaultPNGPreventSplitKey";
inline constexpr const char* kLDClassicAppZoomedInKey = "LDClassicAppZoomedInKey";
inline constexpr float kLDMaxSupportedScale = 3.0f;
inline constexpr const char* kHDRSHLDefaultPNGNameKey = "kHDRSHLDefaultPNGNameKey";
inline constexpr const char* kHDRSHLDefaultPNGPreventSplitKey = "kHDRSHLDefaultPNGPreventSplitKey";
inline constexpr const char* kHDRSHLDefaultPNGExpirationAbsoluteTimeKey = "kHDRSHLDefaultPNGExpirationAbsoluteTimeKey";
// The name an application gets for the picture the platform takes by itself at suspension.
inline constexpr const char* kHDRSHLAutomaticSnapshotDefaultImageName = "UIApplicationAutomaticSnapshotDefault";
// Screen types the platform reports; 2 is the external screen.
inline constexpr int kHDRSHLScreenTypes[] = {1, 2};
// "" for the plain types, "-external" for screen type 2 and any above 3.
std::string HDRSHLLaunchImageInfoPlistKeyModifier(int screenType);
inline constexpr const char* kHDRSHLSuspendSnapshotName = "LDSuspendSnapshot";
inline constexpr const char* kHDRSHLNonDefaultSystemAppTag = "kHDRSHLNonDefaultSystemAppTag";
// Activation settings the record reads that have no name in the settings tables.
inline constexpr uint32_t kHDRSHLActivationSettingVeloraRequestIdentifier = 5;
inline constexpr uint32_t kHDRSHLActivationSettingUserLaunchTime = 42;

enum HDRSHLActivationState : int32_t {
    kHDRSHLActivationStateNotRunning = 0,
    kHDRSHLActivationStateActivating = 1,
    kHDRSHLActivationStateActivatingEventsOnly = 2,
    kHDRSHLActivationStateActivated = 3,
    kHDRSHLActivationStateDeactivatingEventsOnly = 4,
    kHDRSHLActivationStateDeactivatedEventsOnly = 5,
    kHDRSHLActivationStateDeactivating = 6,
    kHDRSHLActivationStateDeactivated = 7,
};

// Exit types the workspace derives from the exit context.
enum HDRSHLExitType : int32_t {
    kHDRSHLExitTypeNormal = 0,
    kHDRSHLExitTypeCrash = 1,
    kHDRSHLExitTypeGracefulTermination = 2,
    kHDRSHLExitTypeFailed = 4,
};

// The process state the workspace reports.
struct HDRSHLProcessState {
    int32_t pid = -1;
    bool running = false;
    bool foreground = false;
    bool suspended = false;
    bool operator==(const HDRSHLProcessState&) const = default;
    kestros::plist::Value value() const;
};

class HDRSHLApplication : public std::enable_shared_from_this<HDRSHLApplication> {
public:
    static HDRSHLApplicationPtr create(kestros::scene::ApplicationInfoPtr info);
    explicit HDRSHLApplication(kestros::scene::ApplicationInfoPtr info);
    ~HDRSHLApplication();

    // Per-presentation defaults kept in the display server's per-application store; a value
    // with a URL scheme prefers the shipped "<id>-<scheme>" entry.
    static void setDefaultValue(std::optional<kestros::plist::Value> value, const std::string& key,
                                const std::string& presentationIdentifier);
    static std::optional<kestros::plist::Value> defaultValueForKey(const std::string& key, const std::string& presentationIdentifier,
                                                                   const std::optional<std::string>& urlScheme);
    // The shipped defaults (presentation identifier, or identifier-scheme, to default values).
    static void setShippedDefaultsForTests(kestros::plist::Value defaults);

    // Snapshots (kept in the snapshot store under the application's caches; result codes 0 done,
    // 1 incomplete or invalid request, 4 the scene cannot be captured).
    struct SnapshotRequest {
        std::string name{};
        double scale = 2;
        kestros::scene::SceneRect frame{};
        std::optional<double> expirationDate{};
        // The client's extended data: a keyed archive of property-list values only.
        std::optional<kestros::plist::Bytes> archivedExtendedData{};
    };
    static constexpr size_t kMaxExtendedSnapshotDataBytes = 64 * 1024;
    void saveSnapshotForScene(const kestros::scene::ScenePtr& scene, const SnapshotRequest& request,
                              std::function<void(int64_t)> completion);
    void deleteSnapshotForContext(const std::string& sceneIdentifier, const SnapshotRequest& request,
                                  std::function<void(int64_t)> completion);
    void deleteAllSnapshots();
    void flushSnapshots();
    void flushSnapshotsForSceneID(const std::string& sceneIdentifier);
    // Drops the main scene's stored snapshots and keeps the suspension picture for 5 s.
    void saveSuspendSnapshotForSceneSnapshot(kestros::ui::Surface surface);
    const std::optional<kestros::ui::Surface>& cachedSnapshotSurface() const { return cachedSurface_; }
    // The same picture again keeps the running 5 s; a new one restarts them.
    void setCachedSnapshotSurface(std::optional<kestros::ui::Surface> surface);
    void setRemovalTimer();
    void removalTimerFired();
    // The first stored snapshot of the main scene, its image and its extended data.
    std::optional<std::filesystem::path> snapshotImagePath() const;
    std::optional<kestros::ui::Surface> snapshotImage() const;
    const kestros::scene::SnapshotManifestPtr& _snapshotManifest() const;
    std::optional<kestros::plist::Value> extendedSnapshotData() const;
    std::filesystem::path snapshotDirectory() const;
    // "mainSnapshotQueue" for main scenes, "alternateSnapshotQueue" for the others.
    static const kestros::dispatch::QueuePtr& snapshotQueue(bool mainScene);
    // The shared serial queue for snapshot work of a scene of this application.
    const kestros::dispatch::QueuePtr& _snapshotCreationDeletionQueueForSceneID(const std::string& sceneIdentifier) const {
        return snapshotQueue(_isMainSceneID(sceneIdentifier));
    }
    // The main screen for the main scene; none for the others.
    const kestros::ui::Screen* _screenFromSceneID(const std::string& sceneIdentifier) const {
        return _isMainSceneID(sceneIdentifier) ? &kestros::ui::Screen::main() : nullptr;
    }
    uint8_t appSnapshotSequenceID() const { return snapshotSequence_; }
    void setAppSnapshotSequenceID(uint8_t v) { snapshotSequence_ = v; }

    // Launch images. The names are collected from the information list at creation: a table of
    // "UILaunchImages" entries per orientation (highest minimum system version first) and base
    // names per screen type. At launch a name comes from the activation settings, a search
    // domain, the URL or the last suspension; its files are searched with scene, size and scale
    // suffixes among the bundle's own files.
    struct LaunchImageEntry {
        std::string size, orientation, minimumOSVersion, name;
    };
    using LaunchImageTable = std::map<std::string, std::vector<LaunchImageEntry>>;
    std::optional<std::filesystem::path> defaultPNGPathForSceneID(const std::string& sceneIdentifier, double width, double height,
                                                                  double scale, int launchingOrientation, int* imageOrientation,
                                                                  double* resultingScale) const;
    // The decoded image (scaled down when the file's scale is above the requested one).
    std::optional<kestros::ui::Surface> _defaultPNGForSceneID(const std::string& sceneIdentifier, double width, double height,
                                                              double scale, int launchingOrientation, int* orientation) const;
    std::shared_ptr<class HDRSHLDefaultImageInfo> _defaultPNGImageInfoForSceneID(const std::string& sceneIdentifier, double width,
                                                                                 double height, double scale,
                                                                                 int launchingOrientation) const;
    std::optional<std::string> _defaultPNGNameUsingFallbacksForSceneID(const std::string& sceneIdentifier) const;
    std::optional<std::string> _defaultPNGNameFromActivationSettings() const;
    std::optional<std::string> _defaultPNGNameFromSearchDomainLaunchInfo() const;
    std::optional<std::string> _defaultPNGNameWhenActivatingFromURLSetting(const std::string& sceneIdentifier) const;
    std::optional<std::string> _defaultPNGNameFromSuspensionSettings() const;
    std::optional<std::string> _defaultImageNameForSceneID(const std::string& sceneIdentifier) const;
    void _addImageName(const std::string& name, std::vector<std::string>& candidates, const std::string& sceneIdentifier,
                       double width, double height) const;
    std::optional<std::filesystem::path> _pathForExistingImageInCandidates(const std::vector<std::string>& candidates,
                                                                           const std::string& sceneIdentifier, double width,
                                                                           double height, double scale, int* imageOrientation,
                                                                           double* resultingScale) const;
    std::optional<std::filesystem::path> _infoplist_defaultPNGPathForSceneID(const std::string& sceneIdentifier, double width,
                                                                             double height, double scale, int launchingOrientation,
                                                                             int* imageOrientation, double* resultingScale) const;
    std::optional<std::filesystem::path> _preferredImagePathInBundle(const std::string& base, const std::string& type,
                                                                     bool mainScene, double width, double height, double scale,
                                                                     double* outScale) const;
    std::optional<std::filesystem::path> _preferredImagePathByScaleInBundle(const std::string& resource, const std::string& type,
                                                                            double scale, double* outScale) const;
    // The older search that knows no "@3x"; the scale found goes back through the same pointer.
    std::optional<std::filesystem::path> _preferredImagePathByScaleInBundle(const std::string& resource, const std::string& type,
                                                                            double* scale) const;
    static std::string _sanitizedImageNameFromName(const std::string& name, const std::string& defaultType, std::string* actualType);
    static std::optional<LaunchImageTable> _imageNamesFromInfoDictionary(const kestros::plist::Value& info,
                                                                         const std::string& systemVersion);
    std::vector<std::string> _sortedLaunchImagesForMainScreen(const std::vector<std::string>& names) const;
    void _assignDefaultLaunchImages(const std::optional<std::vector<std::string>>& names, int screenType);
    const std::optional<LaunchImageTable>& _defaultImageNamesForOrientation() const { return launchImageTable_; }
    const std::map<int, std::vector<std::string>>& _defaultImageNamesByScreenType() const { return imageNamesByScreenType_; }
    static std::optional<std::string> _fallbackOrientationStringForOrientation(int orientation, int* fallbackOrientation);
    static void _imageOrientationParametersForLaunchingOrientation(int orientation, std::string* imageTag,
                                                                   std::string* fallbackImageTag, int* fallbackOrientation);
    bool _applicationDoesNotHaveRestorationArchive() const;
    int _workspaceTypeFromSceneID(const std::string&) const { return 1; }
    bool isWebApplication() const { return false; }
    std::optional<std::string> searchDomainLaunchInfoEntry(const std::string& domain, const std::string& key) const;
    std::optional<kestros::plist::Value> searchDomainLaunchInfoValue(const std::string& domain, const std::string& key) const;
    // The search-result domain the activation URL carries, if any.
    std::optional<std::string> _searchResultDomain() const;
    // The voice-assistant request as a URL ("veloraRequest://<id>"), else the URL's scheme.
    std::optional<std::string> veloraRequestURL() const;
    std::optional<std::string> _additionalDisplayQualification() const;

    // Identity and information.
    const kestros::scene::ApplicationInfoPtr& appInfo() const { return info_; }
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::string& displayIdentifier() const { return bundleIdentifier_; }
    const std::string& bundleVersion() const { return bundleVersion_; }
    const HDRSHLPresentationContextPtr& presentationContext() const { return context_; }
    void setPresentationContext(HDRSHLPresentationContextPtr c) { context_ = std::move(c); }
    const std::string& presentationIdentifier() const { return context_->presentationIdentifier(); }
    const std::string& presentationName() const { return context_->presentationName(); }
    bool isShellApplication() const;
    bool isSameExecutableAsApplication(const HDRSHLApplication* other) const;
    std::string path() const { return info_->bundlePath.string(); }
    std::string debugDescription() const;

    bool isInternalApplication() const { return internal_; }
    bool isSystemApplication() const { return system_; }
    bool isSystemProvisioningApplication() const { return systemProvisioning_; }
    bool isLaunchableDuringSetup() const { return launchableDuringSetup_; }
    bool isVantleKitApplication() const { return vantleKit_; }
    int vantleKitApplicationVersion() const { return vantleKitVersion_; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    bool prefersSavedSnapshots() const { return prefersSavedSnapshots_; }
    bool supportsAudioBackgroundMode() const { return audioMode_; }
    bool supportsLocationBackgroundMode() const { return locationMode_; }
    bool supportsVOIPBackgroundMode() const { return voipMode_; }
    bool supportsEABackgroundMode() const { return eaMode_; }
    bool supportsRemoteNotificationBackgroundMode() const { return remoteNotificationMode_; }
    bool supportsFetchBackgroundMode() const { return fetchMode_; }
    bool supportsContinuousBackgroundMode() const { return continuousMode_; }
    bool supportsBackgroundAppRefresh() const { return remoteNotificationMode_; }
    bool suspendingUnsupported() const { return suspendingUnsupported_ != 0; }
    bool shouldSuppressUserNotificationPermissionAlert() const { return info_->type == 1; }
    bool requiresRLNDataProvider() const { return !(info_->type == 1 && !systemAppSupportsLocalNotifications_); }
    bool systemAppSupportsLocalNotifications() const { return systemAppSupportsLocalNotifications_; }
    double minimumBrightnessLevel() const { return minimumBrightness_; }
    const std::vector<std::string>& externalAccessoryProtocols() const { return eaProtocols_; }
    bool hasViewServiceEntitlement() const { return viewServiceEntitlement_; }
    bool wantsUnboundedTaskCompletionAssertions() const { return unboundedTasks_; }
    const std::vector<std::string>& folderNames() const { return folderNames_; }
    const std::optional<std::string>& fallbackFolderName() const { return fallbackFolderName_; }
    const std::optional<kestros::plist::Value>& _searchDomainLaunchInfo() const { return searchDomainLaunchInfo_; }
    const std::optional<kestros::plist::Value>& domainsToPreheat() const { return domainsToPreheat_; }
    // The icon image size of format 0, taken when the record was made.
    HDRSHLSize iconImageSize() const { return iconImageSize_; }
    void purgeAllCaches();
    // The bundle handle of the application's bundle, made on first use (any thread).
    std::shared_ptr<kestros::bundle::Bundle> bundle() const;
    void purgeBundleCaches();
    bool hasCachedBundle() const {
        std::lock_guard lock(appBundleMutex_);
        return cachedBundle_ != nullptr;
    }
    // A new copy of "MelodelMetadata.plist" of the bundle container; none when absent or unreadable.
    std::optional<kestros::plist::Value> _copyApplicationMetadata() const;
    // Class-wide numbers other code may read; the relaunch rule keeps its own fixed limits.
    static int64_t goToSafeModeAfterCount();
    static void setGoToSafeModeAfterCount(int64_t n);
    static int64_t maxRelaunchCountSystem();
    static void setMaxRelaunchCountSystem(int64_t n);
    static int64_t maxRelaunchCountUser();
    static void setMaxRelaunchCountUser(int64_t n);
    // The badge was set by the application itself (kept in the backed-up store).
    void noteBadgeSetLocally();
    bool badgeHasBeenSetLocally() const;

    // Orientations (1 portrait, 2 upside down, 3 landscape right, 4 landscape left).
    int defaultInterfaceOrientation() const { return defaultOrientation_; }
    bool supportsOrientation(int orientation) const;
    int launchingInterfaceOrientationForOrientation(int orientation) const;
    int launchingInterfaceOrientationForCurrentOrientation() const;
    // The main scene's device-orientation-events switch as its client last set it.
    bool orientationChangedEventsEnabled() const;
    void overrideDefaultInterfaceOrientation(int orientation);
    void removeDefaultInterfaceOrientationOverride() { orientationOverrideSet_ = false; }
    void _updateOrientationForActivationIfNecessary();
    int64_t statusBarOrientation() const;
    int64_t statusBarStyle() const;
    bool statusBarHidden() const;
    void setOrientationChangedEventsEnabled(bool enabled);
    bool orientationChangedEventsEnabledFlag() const { return orientationEvents_; }
    // Per-presentation defaults with the current URL scheme, then without, then the information's.
    int64_t defaultStatusBarStyle() const;
    bool defaultStatusBarHidden() const;

    // Settings, forwarded to the presentation context.
    void clearActivationSettings() { context_->clearActivationSettings(); }
    void setFlagForActivationSetting(int64_t f, uint32_t s) { context_->setFlagForActivationSetting(f, s); }
    int64_t flagForActivationSetting(uint32_t s) const { return context_->flagForActivationSetting(s); }
    bool boolForActivationSetting(uint32_t s) const { return context_->boolForActivationSetting(s); }
    void setObjectForActivationSetting(std::optional<kestros::plist::Value> o, uint32_t s) {
        context_->setObjectForActivationSetting(std::move(o), s);
    }
    std::optional<kestros::plist::Value> objectForActivationSetting(uint32_t s) const {
        return context_->objectForActivationSetting(s);
    }
    void applyActivationSettings(const HDRSHLActivationSettings* o) { context_->applyActivationSettings(o); }
    const HDRSHLActivationSettingsPtr& activationSettings() const { return context_->activationSettings(); }
    void clearDeactivationSettings() { context_->clearDeactivationSettings(); }
    void setFlagForDeactivationSetting(int64_t f, uint32_t s) { context_->setFlagForDeactivationSetting(f, s); }
    int64_t flagForDeactivationSetting(uint32_t s) const { return context_->flagForDeactivationSetting(s); }
    bool boolForDeactivationSetting(uint32_t s) const { return context_->boolForDeactivationSetting(s); }
    void clearStateSettings() { context_->clearStateSettings(); }
    void setFlagForStateSetting(int64_t f, uint32_t s) { context_->setFlagForStateSetting(f, s); }
    int64_t flagForStateSetting(uint32_t s) const { return context_->flagForStateSetting(s); }
    bool boolForStateSetting(uint32_t s) const { return context_->boolForStateSetting(s); }
    void setObjectForStateSetting(std::optional<kestros::plist::Value> o, uint32_t s) {
        context_->setObjectForStateSetting(std::move(o), s);
    }
    std::optional<kestros::plist::Value> objectForStateSetting(uint32_t s) const { return context_->objectForStateSetting(s); }

    std::optional<std::string> url() const;
    std::optional<std::string> urlScheme() const;
    void noteDidOpenURL(const std::optional<std::string>& url);
    // What a launch of the process asks for (state settings 11-16, the watchdog extension).
    kestros::scene::ExecutionContext executionContext() const;
    // What the scene update of a launch carries: the launch options ("payload"), whether the
    // watchdog runs independently, the user's launch time and the one-shot for-testing mark.
    kestros::scene::SceneTransitionContext transitionContext() const;
    // Activation setting 42 = now; consumes the running named test's start mark.
    void markUserLaunchInitiationTime();
    int64_t launchIntent() const;

    // Scenes: the bundle identifier on the main display, "<id> - <display type>" on another.
    std::string sceneIdentifierForDisplay(const std::optional<std::string>& otherDisplayTypeName) const {
        return otherDisplayTypeName ? bundleIdentifier_ + " - " + *otherDisplayTypeName : bundleIdentifier_;
    }
    std::string mainSceneID() const { return sceneIdentifierForDisplay(std::nullopt); }
    bool _isMainSceneID(const std::string& id) const { return id == mainSceneID(); }
    kestros::scene::ScenePtr mainScene() const;

    // Process.
    void updateProcessState(const HDRSHLProcessState& state);
    void processWillLaunch(const kestros::scene::ApplicationProcessPtr& process);
    void processDidLaunch(const kestros::scene::ApplicationProcessPtr& process);
    void didExitWithType(int32_t exitType, int64_t terminationReason);
    const kestros::scene::ApplicationProcessPtr& process() const { return process_; }
    const std::optional<HDRSHLProcessState>& processState() const { return processState_; }
    int32_t pid() const { return processState_ ? processState_->pid : -1; }
    bool isRunning() const { return processState_ && processState_->running; }
    bool hasStartedLaunching() const { return process_ != nullptr; }
    bool running() const { return running_; }
    void setRunning(bool r) { running_ = r; }
    int64_t applicationState() const { return applicationState_; }
    void setApplicationState(int64_t s) { applicationState_ = s; }

    // Activation.
    int32_t activationState() const { return activationState_; }
    bool isActivating() const { return activationState_ == 1 || activationState_ == 2; }
    static bool shouldHaveContextsForActivationState(int32_t s) { return s >= 2 && s <= 6; }
    static const char* _stringForActivationState(int32_t state);
    const char* _activationStateToString() const { return _stringForActivationState(activationState_); }
    void willActivate();
    void setActivateTransactionID(uint64_t identifier);
    bool didActivateWithTransactionID(uint64_t identifier);
    void didFailToActivate();
    void willDeactivateForEventsOnly(bool eventsOnly);
    void didDeactivateForEventsOnly(bool eventsOnly);
    void didSuspend();
    // Animation hooks: each only writes its name to the workspace log.
    void willAnimateActivation();
    void didAnimateActivation();
    void willAnimateDeactivation(bool eventsOnly);
    void didAnimateDeactivation();
    // Fixed answers of anything the workspace can present.
    bool shouldLaunchPNGless() const { return false; }
    bool shouldLaunchSuspendedAlways() const { return false; }
    bool allowsEventOnlySuspension() const { return true; }
    bool suppressesNotifications() const { return false; }
    double autoDimTime() const { return -1; }
    double autoLockTime() const { return -1; }
    uint64_t activationToken() const { return activationToken_; }
    bool hasBeenFrontMost() const { return hasBeenFrontMost_; }
    int32_t lastExitType() const { return lastExitType_; }
    uint8_t failedLaunchCount() const { return failedLaunchCount_; }

    HDRSHLPresentationContextPtr activationContext() const { return context_->copy(); }
    void pushActivationContext();
    void popActivationContext();
    void setActivationContext(const HDRSHLPresentationContext& c);
    size_t activationContextStackSize() const { return contextStack_.size(); }

    // Resumes, timers and automatic launch.
    void resumeToQuit() { _transientResumeForType(1); }
    void resumeForContentAvailable() { _transientResumeForType(2); }
    std::string _transientIdentifier() const;
    const kestros::scene::ProcessAssertionPtr& transientProcessAssertion() const { return transientAssertion_; }
    const kestros::scene::ProcessAssertionPtr& periodicWakeProcessAssertion() const { return periodicAssertion_; }
    void _resumeForPeriodicWakeWithReason(const std::string& reason);
    // Seconds of the platform clock's wall time; none clears.
    std::optional<double> applicationNextWakeDate() const;
    void setApplicationNextWakeDate(std::optional<double> date);
    bool hasWakeTimer() const { return wakeTimerGeneration_ != 0; }
    void wakeTimerFired();
    void _setAutoLaunchForVoIP(bool v);
    bool _shouldAutoLaunchForVoIP() const;
    bool _shouldAutoRelaunchForEA() const;
    bool shouldAutoLaunchOnBootOrInstall() const { return _shouldAutoLaunchOnBootOrInstall(true); }
    bool shouldAutoRelaunchAfterExit() const { return _shouldAutoLaunchOnBootOrInstall(false); }
    void autoLaunchIfNecessaryOnBootOrInstall(bool bootOrInstall);

    // Termination assertions.
    void terminationAssertionAddedWithReason(int64_t reason);
    void terminationAssertionRemovedWithReason(int64_t reason);
    bool isAnyTerminationAssertionHeld() const { return terminationAssertions_ != 0; }
    bool isCacheCleaningTerminationAssertionHeld() const { return terminationAssertionsForCacheCleaning_ != 0; }

    void validateSystemProvisioningEntitlements(const std::optional<std::vector<uint32_t>>& auditToken);

    // Misc live state.
    void setShowsProgress(bool shows);
    bool showsProgress() const { return showsProgress_ > 0; }
    void setBeingDebugged(bool debugged);
    bool isBeingDebugged() const { return beingDebugged_; }
    void setIdleTimerDisabled(bool disabled, const std::optional<std::string>& reason);
    const std::set<std::string>& idleTimerDisabledReasons() const { return idleReasons_; }
    bool shouldSuppressAlertForSuppressionContexts(const std::set<std::string>& contexts, const std::string& section) const;
    void setAlertSuppressionContextsBySectionIdentifier(std::map<std::string, std::set<std::string>> c) {
        alertSuppression_ = std::move(c);
    }
    double watchdogExtension() const { return watchdogExtension_; }
    void setWatchdogExtension(double s) { watchdogExtension_ = s; }
    bool isSticky() const;
    // The shell keeps no badge of its own: nothing is stored and none is answered.
    void setBadge(const kestros::plist::Value&) {}
    kestros::plist::Value badgeNumberOrString() const { return {}; }
    void prepareForUninstallation();
    bool isUninstalled() const { return uninstalled_; }
    bool isRestricted() const { return restricted_; }
    void setRestricted(bool r) { restricted_ = r; }
    bool newlyInstalled() const;
    bool _isNewlyInstalled() const;
    void _setNewlyInstalled(bool v);
    void _setHasBeenLaunched();
    void bulletinWithLocalNotificationShouldLaunch();
    void bulletinWithLocalNotificationShouldLaunchSuspended();
    std::string currentTestName;
    bool enableTestsNextActivation = false;

private:
    void _setActivationState(int32_t state);
    std::filesystem::path _restorationArchivePath() const;
    bool _hasRestorationArchive() const;
    void _deleteRestorationArchive();
    void _initializeLaunchImages();
    void _transientResumeForType(int type);
    void _dropTransientProcessAssertion();
    void _dropPeriodicWakeProcessAssertion();
    void _updateApplicationWakeTimers();
    void _noteIconDataSourceDidChange();
    bool _shouldAutoLaunchOnBootOrInstall(bool bootOrInstall) const;
    void post_(const char* name, kestros::plist::Value info = {}) const;
    void logIgnoring_(const char* method) const;

    kestros::scene::ApplicationInfoPtr info_;
    std::string bundleIdentifier_;
    std::string bundleVersion_;
    HDRSHLPresentationContextPtr context_;
    bool internal_ = false, system_ = false, systemProvisioning_ = false, launchableDuringSetup_ = false;
    bool vantleKit_ = false;
    int vantleKitVersion_ = 0;
    bool enabled_ = true, prefersSavedSnapshots_ = false;
    bool audioMode_ = false, locationMode_ = false, voipMode_ = false, eaMode_ = false;
    bool remoteNotificationMode_ = false, fetchMode_ = false, continuousMode_ = false, unboundedTasks_ = false;
    unsigned suspendingUnsupported_ = 0;
    bool systemAppSupportsLocalNotifications_ = false;
    double minimumBrightness_ = 0;
    std::vector<std::string> eaProtocols_;
    bool viewServiceEntitlement_ = false;
    uint8_t defaultStatusBarStyle_ = 0;
    int defaultOrientation_ = 1;
    uint8_t orientationOverride_ = 0;
    bool orientationOverrideSet_ = false;
    bool supportsPortrait_ = false, supportsUpsideDown_ = false, supportsLandscapeLeft_ = false,
         supportsLandscapeRight_ = false;
    bool orientationEvents_ = false;

    kestros::scene::ApplicationProcessPtr process_;
    std::optional<HDRSHLProcessState> processState_;
    int32_t activationState_ = 0;
    uint64_t activationToken_ = 0;
    int32_t lastExitType_ = 0;
    uint8_t failedLaunchCount_ = 0;
    uint8_t terminationAssertions_ = 0, terminationAssertionsForCacheCleaning_ = 0;
    kestros::scene::ProcessAssertionPtr transientAssertion_;
    int transientType_ = 0;
    int64_t transientFireNs_ = 0;
    uint64_t transientGeneration_ = 0;
    kestros::scene::ProcessAssertionPtr periodicAssertion_;
    uint64_t periodicGeneration_ = 0;
    std::optional<double> nextWakeDate_;
    uint64_t wakeTimerGeneration_ = 0;
    std::vector<HDRSHLPresentationContextPtr> contextStack_;
    bool running_ = false;
    bool hasBeenFrontMost_ = false;
    int64_t applicationState_ = 0;
    int showsProgress_ = 0;
    bool beingDebugged_ = false;
    std::set<std::string> idleReasons_;
    std::map<std::string, std::set<std::string>> alertSuppression_;
    double watchdogExtension_ = 0;
    bool uninstalled_ = false;
    bool restricted_ = false;
    mutable std::optional<bool> newlyInstalled_;
    mutable int restorationCheckState_ = 0;
    std::optional<LaunchImageTable> launchImageTable_;
    std::map<int, std::vector<std::string>> imageNamesByScreenType_;
    std::optional<kestros::ui::Surface> cachedSurface_;
    uint64_t cachedSurfaceGeneration_ = 0;
    uint8_t snapshotSequence_ = 0;
    mutable kestros::scene::SnapshotManifestPtr snapshotManifest_;
    mutable std::mutex appBundleMutex_;
    mutable std::shared_ptr<kestros::bundle::Bundle> cachedBundle_;
    std::vector<std::string> folderNames_;
    std::optional<std::string> fallbackFolderName_;
    std::optional<kestros::plist::Value> searchDomainLaunchInfo_;
    std::optional<kestros::plist::Value> domainsToPreheat_;
    HDRSHLSize iconImageSize_;
};
