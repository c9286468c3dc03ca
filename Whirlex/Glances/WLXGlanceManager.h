#pragma once

// The shell's one owner of the glance list: definitions from the glance settings store become
// glances, each shown glance gets a view controller, objects and controllers survive reloads,
// and every change goes to the observers on the main queue. The list itself is only touched on
// the manager's access queue.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Glances/WLXGlance.h"
#include "Whirlex/Glances/WLXGlanceDisplayAssertion.h"
#include "Whirlex/Glances/WLXGlanceHostManager.h"
#include "Whirlex/Glances/WLXGlanceViewControllerFactory.h"
#include "Whirlex/Glances/WUISGlance.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/wlx/GlanceSettingsStore.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

class WLXUILogoHandle;
class WLXGlanceManager;

inline constexpr const char* kWLXGlanceManagerQueueLabel = "com.quillon.Whirlex.GlanceManager";
inline constexpr const char* kWLXGlanceHostServerReason = "WUISGlanceHostServer";
// Posted in process when some glance wants preheating or prelaunching.
inline constexpr const char* kWLXGlancesNeedPreheatNotification = "WLXGlancesNeedPreheatNotification";
inline constexpr const char* kWLXGlanceManagerErrorDomain = "com.quillon.Whirlex.glancemanager";
inline constexpr const char* kWLXGlanceBundleRoot = "/System/Library/Whirlex/Glances";
inline constexpr const char* kWLXInternalGlanceBundleRoot = "/QuillonInternal/Library/Whirlex/Glances";

class WLXGlanceManagerObserver {
public:
    virtual ~WLXGlanceManagerObserver() = default;
    // Main queue. removed is nullopt when the update names none (a new observer's first list).
    virtual void glanceManagerDidUpdateGlances(WLXGlanceManager& manager, const std::vector<WLXGlancePtr>& glances,
                                               const std::set<std::string>& addedGlanceIDs,
                                               const std::optional<std::set<std::string>>& removedGlanceIDs,
                                               bool includesSelectionCandidates, bool reset) = 0;
};

class WLXGlanceManager : public WLXSharedComponent<WLXGlanceManager>,
                         public std::enable_shared_from_this<WLXGlanceManager>,
                         public kestros::wlx::GlanceSettingsStoreDelegate,
                         public WLXGlanceDisplayAssertionDelegate,
                         public WUISGlanceServer,
                         public kestros::wlx::WLXPIRestrictedApplicationsObserver {
public:
    static constexpr const char* kComponentName = "WLXGlanceManager";
    static std::shared_ptr<WLXGlanceManager> sharedGlanceManager() { return sharedInstance(); }
    ~WLXGlanceManager() override;

    // The current list, from any queue.
    std::vector<WLXGlancePtr> glances() const;
    void setGlances(std::vector<WLXGlancePtr> glances);
    // Not on the main queue: these wait for the access queue, which waits for the main queue.
    std::vector<WLXGlancePtr> activeGlances();
    WLXGlancePtr selectedGlance();
    std::string selectedGlanceIdentifier() const;
    void setSelectedGlanceIdentifier(const std::string& identifier);
    WLXGlanceHostManagerPtr glanceHostManagerForGlance(const WLXGlance& glance) const;

    using LoadCompletion = std::function<void(WLXGlancePtr, WLXGlanceDisplayAssertionPtr, bool)>;
    void loadGlanceWithGlanceID(const std::string& glanceID, const std::string& reason, LoadCompletion completion);
    using ReloadCompletion = std::function<void(WLXGlancePtr, bool)>;
    void reloadGlanceWithGlanceID(const std::string& glanceID, ReloadCompletion completion) {
        reloadGlanceWithGlanceID(glanceID, nullptr, std::move(completion));
    }
    // beforeReload runs on the access queue after the glance's controller was dropped.
    void reloadGlanceWithGlanceID(const std::string& glanceID, std::function<void()> beforeReload,
                                  ReloadCompletion completion);

    void addGlanceManagerObserver(std::shared_ptr<WLXGlanceManagerObserver> observer);
    void removeGlanceManagerObserver(const std::shared_ptr<WLXGlanceManagerObserver>& observer);

    // Warming. Glances are named by the usage-prediction identifier of their view controller.
    // The lists are read synchronously on the access queue: neither on it nor on the main queue.
    std::vector<std::string> briselIdentifiersForGlancesSupportingPreheat();
    std::vector<std::string> briselIdentifiersForGlancesRequiringPreheat();
    // The identifiers actually preheated; a completion needs a callback queue to run on.
    using PreheatCompletion = std::function<void(std::vector<std::string> preheated)>;
    // Glances that need a reload are reloaded first; the completion waits for those reloads.
    void preheatGlancesWithBriselIdentifiers(std::vector<std::string> briselIdentifiers,
                                             kestros::dispatch::QueuePtr callbackQueue, PreheatCompletion completion);
    void preheatAllNecessaryGlancesWithCallbackQueue(kestros::dispatch::QueuePtr callbackQueue, PreheatCompletion completion);
    // Collects synchronously (see above), then preheats every glance that can be.
    void preheatAllPossibleGlancesWithCallbackQueue(kestros::dispatch::QueuePtr callbackQueue, PreheatCompletion completion);
    void resetPreheatForGlanceWithBriselIdentifier(const std::string& briselIdentifier);
    // Prelaunches the first glance that wants it; the completion hears whether there was one.
    void prelaunchNextGlanceWithCallbackQueue(kestros::dispatch::QueuePtr callbackQueue, std::function<void(bool found)> completion);
    // Posts kWLXGlancesNeedPreheatNotification (off the main queue) when some glance wants
    // preheating or prelaunching.
    void postChangeNotificationIfNeeded();
    static constexpr size_t kGlanceNotFound = size_t(-1);
    void hasMaximumNumberOfActiveGlances(std::function<void(bool)> completion);
    void isVantleKitGlanceWithIdentifierActive(const std::string& identifier, std::function<void(bool)> completion);
    void updateInstallStateForVantleKitGlanceWithIdentifier(const std::string& identifier, uint64_t installState);
    // Preheats the app glances named, in order; the completion (required) runs on the access
    // queue with success, or the first failure's error.
    void preheatGlanceWithVantleKitIdentifiers(const std::vector<std::string>& identifiers,
                                               std::function<void(bool, std::optional<kestros::Error>)> completion);
    // Visits from the glance outwards: s, s+1, s-1, s+2, s-2, ...
    using EnumerationBlock = std::function<void(const WLXGlancePtr&, size_t index, size_t visit, bool& stop)>;
    void enumerateGlancesFromGlance(const WLXGlancePtr& glance, const EnumerationBlock& block);

    // UI services.
    void requestGlanceIdentifierForBundleIdentifier(const std::string& bundleIdentifier,
                                                    std::function<void(std::optional<std::string>)> completion) override;
    void requestGlanceControllerForIdentifier(
        const std::string& identifier, const std::string& requester,
        std::function<void(WUISGlanceControllerPtr, std::optional<kestros::Error>)> completion) override;
    void requestWhirlexGlanceIdentifierForIdentifier(const std::string& identifier,
                                                     std::function<void(std::optional<std::string>)> completion) override;
    void launchAppWithBundleID(const std::optional<std::string>& bundleID, const std::optional<std::string>& launchURL) override;

    // Callbacks.
    void settingsManagerReloadedGlanceDefinitions(const std::vector<kestros::wlx::GlanceDefinition>& definitions,
                                                  bool includingSelectionCandidates, bool reset) override;
    void restrictedApplicationsDidChange(const std::set<std::string>& restricted) override;
    void glanceDisplayAssertionDidBecomeInvalid(const WLXGlanceDisplayAssertion& assertion) override;

    // Test automation: a full reload (with a dummy glance before each loaded one when asked),
    // then the completion on the main queue.
    void metravReloadGlancesWithCompletion(std::function<void()> completion, bool withDummies);

    const std::vector<std::filesystem::path>& bundleRootPaths() const { return bundleRootPaths_; }
    const kestros::dispatch::QueuePtr& accessQueue() const { return accessQueue_; }
    WLXGlanceViewControllerFactoryPtr glanceFactory() const;
    void setGlanceFactory(WLXGlanceViewControllerFactoryPtr factory);
    // Live display assertions per glance identifier.
    std::map<std::string, size_t> glanceAssertionCounts() const;
    std::map<std::string, WLXGlanceHostManagerPtr> glanceHostManagers() const;
    bool holdsLogo() const;

    // The placeholder switcher's filter of glance bundle identifiers by the stand-alone demo's set
    // (all of them while no limit is set); setting a limit posts the change notification.
    std::vector<std::string> activeGlances(const std::vector<std::string>& glances) const;
    void setGlanceLimit(std::function<bool(const std::string& bundleIdentifier)> belongs);

private:
    friend class WLXSharedComponent<WLXGlanceManager>;
    WLXGlanceManager();
    void didCreate();

    void queueAsync(std::function<void()> block);
    void queueSync(const std::function<void()>& block);
    std::vector<WLXGlancePtr> loadGlanceDefinitions();
    bool isRestrictedGlance(const WLXGlance& glance) const;
    WLXGlanceUpdate glanceUpdateByMergingNewGlances(const std::vector<WLXGlancePtr>& newGlances,
                                                    const std::vector<WLXGlancePtr>& oldGlances);
    bool hasDisplayAssertionForGlance(const WLXGlance& glance) const;
    void prepareViewControllerForGlance(const WLXGlancePtr& glance,
                                        std::function<void(WUISGlanceServiceViewControllerPtr)> completion);
    void applyGlanceUpdate(const WLXGlanceUpdate& update, std::function<void()> completion);
    void updateGlanceHostManagersForGlances(const std::vector<WLXGlancePtr>& glances,
                                            const std::set<std::string>& added, const std::set<std::string>& removed);
    void notifyObserversOfUpdatedGlances(const std::vector<WLXGlancePtr>& glances, const std::set<std::string>& added,
                                         const std::set<std::string>& removed, bool includesSelectionCandidates,
                                         bool reset);
    void reloadGlanceDefinitions(bool includingSelectionCandidates, bool reset);
    WLXGlancePtr existingGlanceForGlanceID(const std::string& glanceID) const;
    WLXGlanceDisplayAssertionPtr takeDisplayAssertionForGlanceWithID(const std::string& glanceID, const std::string& reason);
    void configurePrelauncher();
    void handleGlanceViewControllerDidChange(const WLXGlance& glance);
    // Access queue.
    size_t indexOfFirstGlanceRequiringPrelaunch_sync() const;
    std::vector<std::string> briselIdentifiersForPreheat_sync(bool onlyRequiring) const;
    void assertMaySyncOnAccessQueue() const;
    static bool isStandAloneDemo();

    bool metravInsertDummyGlances_ = false;
    std::function<void()> metravDummyInsertionCompletion_;
    std::unique_ptr<WLXUILogoHandle> logo_;
    mutable std::mutex assertionLock_;
    mutable std::mutex glancesLock_;
    std::vector<WLXGlancePtr> glances_;
    std::vector<std::shared_ptr<WLXGlanceManagerObserver>> observers_;
    std::vector<std::filesystem::path> bundleRootPaths_;
    kestros::dispatch::QueuePtr accessQueue_;
    WLXGlanceViewControllerFactoryPtr glanceFactory_;
    // Serial numbers of the live assertions per glance identifier.
    std::map<std::string, std::set<uint64_t>> glanceAssertions_;
    mutable std::mutex hostManagersLock_;
    std::map<std::string, WLXGlanceHostManagerPtr> glanceHostManagers_;
    kestros::notify::ObserverToken viewControllerObserver_;
    // What the warm-up schedule providers reach this manager through.
    std::shared_ptr<class WLXGlanceManagerWarmUpOperations> warmUpOperations_;
    std::function<bool(const std::string&)> belongs_;
};

}  // namespace whirlex
