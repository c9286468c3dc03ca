#pragma once

// The icon field's tuning keys in the shell's own defaults: three shape the overview layout and
// three fill the field with test icons (copies of real apps) so that large fields can be tried on
// a device. The keys are read again on "WLXLauncherSettingsChangedNotification" and SIGUSR1;
// "WLXLauncherAddApplicationNotification" adds one test icon; either is heeded only when the
// shell itself or an entitled program posted it. Everything runs on the main queue
// except the test-icon placement, which works on a private copy of the graph on a low-priority
// queue and hands its icons to the main queue in batches of 16.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Whirlex/UI/Hexton/Layout/WLXOverviewHexLayout.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"
#include "Whirlex/UI/Hexton/Models/WLXUIWhirlexApplicationStore.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::prefs {
class UserDefaults;
}

namespace whirlex {

inline constexpr const char* kWLXLauncherSettingsChangedNotification = "WLXLauncherSettingsChangedNotification";
inline constexpr const char* kWLXLauncherAddApplicationNotification = "WLXLauncherAddApplicationNotification";
// What a program other than the shell needs for the shell to heed those two notifications.
inline constexpr const char* kWLXLauncherSettingsEntitlement = "com.quillon.Whirlex.launcher-settings";

// What the launcher view controller gives its settings observer.
class WLXLauncherViewSettingsHost {
public:
    virtual ~WLXLauncherViewSettingsHost() = default;
    // The application store's applications.
    virtual std::vector<WLXUIWhirlexApplicationPtr> applications() const = 0;
    // The arrangement as stored (not the live graph).
    virtual std::shared_ptr<WLXHexAppGraph> loadApplicationGraph() = 0;
    virtual void updateLayoutWithNormalizedRadius() = 0;
    virtual void updateLayoutAnimated(bool animated) = 0;
    virtual void setHasFakeApps(bool hasFakeApps) = 0;
};

class WLXLauncherViewSettingsObserver : public std::enable_shared_from_this<WLXLauncherViewSettingsObserver> {
public:
    static constexpr uint32_t kInitialRandomSeed = 8675309;
    static constexpr size_t kFakeIconBatchSize = 16;
    static constexpr int64_t kScreenOnAssertionReason = 50;
    static constexpr double kScreenOnSeconds = 20;

    static std::shared_ptr<WLXLauncherViewSettingsObserver> create();
    ~WLXLauncherViewSettingsObserver();

    // Held weakly: the launcher owns its observer.
    void setLauncherViewController(std::weak_ptr<WLXLauncherViewSettingsHost> l) { launcher_ = std::move(l); }
    std::shared_ptr<WLXLauncherViewSettingsHost> launcherViewController() const { return launcher_.lock(); }
    void setIconGraph(std::shared_ptr<WLXHexAppGraph> g) { iconGraph_ = std::move(g); }
    const std::shared_ptr<WLXHexAppGraph>& iconGraph() const { return iconGraph_; }
    void setOverviewHexLayout(std::shared_ptr<WLXOverviewHexLayout> l) { overviewHexLayout_ = std::move(l); }
    const std::shared_ptr<WLXOverviewHexLayout>& overviewHexLayout() const { return overviewHexLayout_; }

    void applySettings();
    void settingsChanged();
    void handleUSR1SignalNotification() { settingsChanged(); }
    void addApplication();

    bool readUniverseSettingsWithDefaults(kestros::prefs::UserDefaults& defaults);
    bool readForcedApplicationSettingsWithDefaults(kestros::prefs::UserDefaults& defaults);
    void applyUniverseSettings();
    void applyForcedApplicationSettings();
    static int32_t integerValueForKey(kestros::prefs::UserDefaults& defaults, const std::string& key,
                                      int32_t defaultValue);

    void resetRandom();
    int32_t randomWithBounds(int32_t bound);

    int32_t universeFalloffPercentage() const { return universeFalloffPercentage_; }
    int32_t universeMaxScale() const { return universeMaxScale_; }
    int32_t universeDiameterScale() const { return universeDiameterScale_; }
    int32_t forcedApplicationCount() const { return forcedApplicationCount_; }
    int32_t forcedApplicationGrowthFactor() const { return forcedApplicationGrowthFactor_; }
    bool forcedApplicationFixedRandomSeed() const { return forcedApplicationFixedRandomSeed_; }
    bool forcedApplicationMustReload() const { return forcedApplicationMustReload_; }

    // Process-wide: whether a placement is running.
    static bool isAddingTestIcons() { return addingTestIcons_.load(); }
    // Tests: the process-wide seed and addition counter back to their start.
    static void resetProcessStateForTests();

private:
    struct Placement;
    WLXLauncherViewSettingsObserver() = default;
    void startObserving();
    static void runPlacement(const std::shared_ptr<Placement>& p);
    static void flushBatch(const std::shared_ptr<Placement>& p);
    void applyBatch(const WLXHexAppNodes& batch, int32_t target);
    static int32_t randomWithBounds(bool fixedSeed, int32_t bound);

    int32_t universeFalloffPercentage_ = -1;
    int32_t universeMaxScale_ = -1;
    int32_t universeDiameterScale_ = -2;
    int32_t forcedApplicationCount_ = -1;
    int32_t forcedApplicationGrowthFactor_ = -1;
    bool forcedApplicationFixedRandomSeed_ = false;
    bool forcedApplicationMustReload_ = false;
    std::weak_ptr<WLXLauncherViewSettingsHost> launcher_;
    std::shared_ptr<WLXOverviewHexLayout> overviewHexLayout_;
    std::shared_ptr<WLXHexAppGraph> iconGraph_;
    kestros::notify::ObserverToken usr1_;

    static std::atomic<uint32_t> randomSeed_;
    static std::atomic<int32_t> additionCounter_;
    static std::atomic<bool> addingTestIcons_;
};

}  // namespace whirlex
