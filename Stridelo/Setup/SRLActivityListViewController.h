#pragma once

// The first screen of workout set-up: a crown-scrolled list of activity types. When the wearer
// has a saved workout, a taller first row repeats it (its type, key metric and date) and its type
// is not listed again below. Every row shows a slice of one gradient that runs over the whole
// list. A pick tells the delegate at once, may show a first-use alert and otherwise plays a short
// selection animation, at whose end the delegate gets a snapshot of the picked row and its frame
// (to carry the row over into goal configuration). A voice request that named an ambiguous
// activity narrows the list (reduced list) until the wearer taps the status-bar title. Main thread
// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/CollectionView.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/StatusBarItem.h"
#include "kestros/ui/Text.h"

namespace kestros::health {
class HealthStore;
class Workout;
}  // namespace kestros::health

namespace stridelo {

class SRLActivityListViewController;
class SRLActivityListCollectionViewCell;
class SRLSmartGoalStore;
class SRLCascadingActivityListLayout;
class SRLSessionActivityLastWorkoutObserver;

// Preference (standard user defaults) of the fitted activity-name font.
inline constexpr const char* kSRLActivityListFontCacheKey = "SRLActivityListFontCache";
inline constexpr const char* kSRLActivityListFontCacheLanguageKey = "language";
inline constexpr const char* kSRLActivityListFontCacheBuildVersionKey = "buildVersion";
inline constexpr const char* kSRLActivityListFontCacheScreenWidthKey = "screenWidth";
inline constexpr const char* kSRLActivityListFontCacheFontSizeKey = "fontSize";
inline constexpr const char* kSRLActivityListFontCacheKerningKey = "kerning";

inline constexpr const char* kSRLActivityListCellReuseIdentifier = "SRLActivityListCollectionViewCell";
inline constexpr const char* kSRLActivityListDetailCellReuseIdentifier = "SRLActivityListDetailCollectionViewCell";

// Kernel trace points of the list's touch and cell paths.
inline constexpr uint32_t kSRLTraceActivityListSelect = 0x2BC40010;
inline constexpr uint32_t kSRLTraceActivityListHighlight = 0x2BC40014;
inline constexpr uint32_t kSRLTraceActivityListHighlightFadeEnded = 0x2BC40018;
inline constexpr uint32_t kSRLTraceActivityListCellForItem = 0x2BC4001C;
inline constexpr uint32_t kSRLTraceActivityListUnhighlight = 0x2BC40020;


class SRLActivityListViewControllerDelegate {
public:
    virtual ~SRLActivityListViewControllerDelegate() = default;
    // activityListViewController:didSelectActivityType:usePreconfiguredGoal: a row was picked;
    // usePreconfiguredGoal is true exactly when the pick came from a reduced list (the voice
    // request carries its own goal).
    virtual void activityListViewControllerDidSelectActivityType(SRLActivityListViewController& list,
                                                                 const SRLSessionActivityTypePtr& type,
                                                                 bool usePreconfiguredGoal) = 0;
    // activityListViewController:completedWithSnapshotView:startButtonStartFrame: the pick is
    // complete; a snapshot of the picked row and its frame in the list's view, or none and the
    // zero rectangle after a confirmed first-use alert.
    virtual void activityListViewControllerCompletedWithSnapshotView(SRLActivityListViewController& list,
                                                                     kestros::ui::ViewPtr snapshotView,
                                                                     kestros::ui::Rect startButtonStartFrame) = 0;
};

class SRLActivityListViewController : public kestros::ui::CollectionViewController,
                                      public kestros::ui::VUKStatusBarItemProvider {
public:
    using ActivityTypes = std::vector<SRLSessionActivityTypePtr>;
    // The first-use alert due before a workout of the type starts (none: no alert), with the
    // callbacks for its confirmation and its dismissal.
    using AlertProvider = std::function<kestros::ui::ViewControllerPtr(
        const SRLSessionActivityTypePtr& type, std::function<void()> okayHandler, std::function<void()> cancelHandler)>;

    // initWithHealthStore:defaultActivityTypes: the types in the order they are listed.
    static std::shared_ptr<SRLActivityListViewController> initWithHealthStore(
        std::shared_ptr<kestros::health::HealthStore> healthStore, ActivityTypes defaultActivityTypes);
    ~SRLActivityListViewController() override;

    // Narrows the list to the types (hiding the last-workout row) or, with none, restores it.
    void setReducedActivityTypes(std::optional<ActivityTypes> reducedActivityTypes);
    // Every row flies up from below the screen into place, far rows from further away.
    void animateCascadingActivityList();

    std::shared_ptr<SRLActivityListViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SRLActivityListViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The first-use alerts; the app's own alerts unless replaced (tests).
    void setAlertProvider(AlertProvider provider) { alertProvider_ = std::move(provider); }

    const ActivityTypes& defaultActivityTypes() const { return defaultActivityTypes_; }
    const std::optional<ActivityTypes>& allActivityTypes() const { return allActivityTypes_; }
    const std::optional<ActivityTypes>& reducedActivityTypes() const { return reducedActivityTypes_; }
    const std::shared_ptr<kestros::health::Workout>& lastWorkout() const { return lastWorkout_; }
    const SRLSessionActivityTypePtr& selectedType() const { return selectedType_; }
    const std::shared_ptr<kestros::ui::CollectionViewFlowLayout>& flowLayout() const { return flowLayout_; }
    const std::vector<kestros::ui::ImagePtr>& gradientImages() const { return gradientImages_; }
    const std::shared_ptr<SRLSmartGoalStore>& smartGoalStore() const { return smartGoalStore_; }
    const std::shared_ptr<SRLSessionActivityLastWorkoutObserver>& workoutObserver() const { return workoutObserver_; }
    bool isAnimatingCellHighlight() const { return isAnimatingCellHighlight_; }
    bool isShowingUserAlert() const { return isShowingUserAlert_; }
    float activityNameLabelFontSize() const { return activityNameLabelFontSize_; }
    float activityNameLabelKerning() const { return activityNameLabelKerning_; }
    float screenWidthForLastFontCheck() const { return screenWidthForLastFontCheck_; }
    const kestros::ui::VUKStatusBarItemPtr& cachedStatusBarItem() const { return cachedStatusBarItem_; }
    // The controller's own status-bar item (its title is the list's title).
    const kestros::ui::VUKStatusBarItemPtr& statusBarItem() const { return statusBarItem_; }
    kestros::ui::VUKStatusBarItemPtr applicationStatusBarItem() override { return statusBarItem_; }

    // Device metrics (variant 1 the larger value).
    static double rowHeight();
    static double rowLineSpacing();
    static double lastWorkoutRowHeight();
    static double lastWorkoutRowExtendedLineSpacingHeight();

    // Collection view data source and delegate.
    int numberOfSections(kestros::ui::CollectionView& c) override { return 1; }
    int numberOfItems(kestros::ui::CollectionView& c, int section) override;
    kestros::ui::CollectionViewCellPtr cellForItem(kestros::ui::CollectionView& c, kestros::ui::IndexPath p) override;
    std::optional<kestros::ui::Size> sizeForItem(kestros::ui::CollectionView& c, kestros::ui::CollectionViewLayout& layout,
                                                 kestros::ui::IndexPath p) override;
    void didSelectItem(kestros::ui::CollectionView& c, kestros::ui::IndexPath p) override;
    void didHighlightItem(kestros::ui::CollectionView& c, kestros::ui::IndexPath p) override;
    void didUnhighlightItem(kestros::ui::CollectionView& c, kestros::ui::IndexPath p) override;

    // View lifecycle.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews();
    std::string className() const override { return "SRLActivityListViewController"; }

    // Internal.
    const ActivityTypes& _activityTypesToDisplay() const;
    bool _shouldDisplayLastWorkout() const;
    SRLSessionActivityTypePtr _activityTypeIdentifierForIndexPath(kestros::ui::IndexPath p) const;
    void _updateActivityListWithLastWorkout(std::shared_ptr<kestros::health::Workout> workout);
    void _updateBackgroundGradient();
    static std::vector<kestros::ui::ImagePtr> _cellGradientImagesWithCellSize(kestros::ui::Size cellSize, uint32_t cellCount,
                                                                             float topCellHeight,
                                                                             const kestros::fitness::MetricColors& colors);
    static void _resetCell(kestros::ui::CollectionViewCell& cell);
    void _animateSelectionWithSelectedCell(const kestros::ui::CollectionViewCellPtr& cell, kestros::ui::IndexPath p);
    void _shrinkCell(const kestros::ui::CollectionViewCellPtr& cell, int64_t offset, std::function<void()> completion);
    void _updateFontSizeIfNeeded();
    kestros::ui::TextAttributes _activityNameFontAttributesForScreenWidth(float screenWidth) const;
    static bool _isValidFontSizeCacheDict(const kestros::plist::Value& dict, float currentScreenWidth);
    static void _cacheActivityNameFontSize(float fontSize, float kerning, float screenWidth,
                                           const std::string& languageIdentifier, const std::string& buildVersion);
    static kestros::plist::Value _activityNameFontSizeCacheDict();
    static std::string _currentLanguageIdentifier();
    void _unitPreferencesDidChange();
    void _reducedListCancelButtonPressed();

    SRLActivityListViewController(std::shared_ptr<kestros::ui::CollectionViewFlowLayout> layout);

private:
    void setUp(std::shared_ptr<kestros::health::HealthStore> healthStore, ActivityTypes defaultActivityTypes);
    // The list's collection view when its view is loaded (no load for it).
    std::shared_ptr<kestros::ui::CollectionView> loadedCollectionView();
    void reloadList();
    void highlightFadeEnded(kestros::ui::IndexPath p);

    ActivityTypes defaultActivityTypes_;
    std::optional<ActivityTypes> allActivityTypes_;
    std::optional<ActivityTypes> reducedActivityTypes_;
    std::shared_ptr<kestros::health::Workout> lastWorkout_;
    // The newest last-workout update that came while the list was reduced (none: no update).
    std::optional<std::shared_ptr<kestros::health::Workout>> lastWorkoutDuringReducedList_;
    SRLSessionActivityTypePtr selectedType_;
    std::shared_ptr<kestros::ui::CollectionViewFlowLayout> flowLayout_;
    std::vector<kestros::ui::ImagePtr> gradientImages_;
    kestros::fitness::MetricColorsPtr colors_;
    std::shared_ptr<kestros::health::HealthStore> healthStore_;
    std::shared_ptr<SRLSmartGoalStore> smartGoalStore_;
    std::shared_ptr<SRLSessionActivityLastWorkoutObserver> workoutObserver_;
    bool isAnimatingCellHighlight_ = false;
    bool isShowingUserAlert_ = false;
    float activityNameLabelFontSize_ = 0;
    float activityNameLabelKerning_ = 0;
    float screenWidthForLastFontCheck_ = 0;
    kestros::ui::VUKStatusBarItemPtr cachedStatusBarItem_;
    std::weak_ptr<SRLActivityListViewControllerDelegate> delegate_;

    kestros::ui::VUKStatusBarItemPtr statusBarItem_;
    AlertProvider alertProvider_;
    // The running cascade-in (its start layout, and the media time at which it ends), so that a
    // reload meanwhile lets the reloaded rows go on from where their own rows were.
    std::shared_ptr<SRLCascadingActivityListLayout> cascadeLayout_;
    double cascadeEnd_ = 0;
    kestros::notify::ObserverToken preferencesObserver_;
    kestros::notify::ObserverToken titleTappedObserver_;
};

}  // namespace stridelo
