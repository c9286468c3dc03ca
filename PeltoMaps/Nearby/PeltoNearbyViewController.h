#pragma once

// The nearby list: a mode of the app chrome whose page is a table of browse categories. The
// first screen lists the top-level categories (for the visible map region, or for the wearer's
// location); tapping one pushes a screen of its sub-categories; tapping a sub-category searches
// its places and shows them in the search result list (through a loading mode while the search
// runs). The rows come from a BrowseManager; screens of one kind share its content cache, so a
// deeper screen sees the list the first one fetched. Main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/maps/MapService.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Label.h"
#include "PeltoMaps/Nearby/BrowseCategory.h"
#include "PeltoMaps/Root/PeltoAppChromeModeController.h"

namespace peltomaps {

class BrowseManager;
class PeltoNearbyViewController;

inline constexpr const char* kNearbyCellReuseIdentifier = "Cell";
inline constexpr double kNearbyRowHeight = 44.0;
// The search source of a category search from the list.
inline constexpr int32_t kNearbySearchSource = 2;
inline constexpr int32_t kBrowseTapTopCategoryAction = 246;
inline constexpr int32_t kBrowseSubCategoryDisplayedAction = 250;
inline constexpr int32_t kBrowseTapSubCategoryAction = 253;

// The page of a nearby screen: the table, whose rows and taps are the mode's.
class PeltoNearbyTableViewController : public kestros::ui::ViewController,
                                       public kestros::ui::TableViewDataSource,
                                       public kestros::ui::TableViewDelegate {
public:
    // Loads the view first when needed.
    const std::shared_ptr<kestros::ui::TableView>& tableView() {
        view();
        return tableView_;
    }
    std::shared_ptr<PeltoNearbyViewController> mode() const { return mode_.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::string className() const override { return "PeltoNearbyTableViewController"; }

    int numberOfSections(kestros::ui::TableView& t) override;
    int numberOfRows(kestros::ui::TableView& t, int section) override;
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    double heightForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    void didSelectRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;

    explicit PeltoNearbyTableViewController(std::weak_ptr<PeltoNearbyViewController> mode) : mode_(std::move(mode)) {}

private:
    std::weak_ptr<PeltoNearbyViewController> mode_;
    std::shared_ptr<kestros::ui::TableView> tableView_;
};

class PeltoNearbyViewController : public PeltoAppChromeModeController {
public:
    // Refresh completions: whether categories are available, and the error of a request that a
    // later refresh superseded (the cancellation error; the caller then has nothing to do).
    using RefreshCompletion = std::function<void(bool available, std::optional<kestros::Error> error)>;

    // A screen for the visible map region.
    static std::shared_ptr<PeltoNearbyViewController> create();
    // A screen for the wearer's current location.
    static std::shared_ptr<PeltoNearbyViewController> createForCurrentLocation();
    // The sub-category screen of a row.
    static std::shared_ptr<PeltoNearbyViewController> createWithCategory(const BrowseCategoryPtr& category,
                                                                         bool ignoreMapRegion);
    ~PeltoNearbyViewController() override;

    // "Nearby Title [Pelto]" from the app's string table.
    static std::string defaultTitle();

    bool shouldIgnoreMapRegion() const { return ignoreMapRegion_; }
    // A change replaces the browse manager (the two lists keep separate caches and files).
    void setIgnoreMapRegion(bool ignore);
    bool isFetchingCategories() const { return fetchingCategories_; }
    const BrowseCategoryPtr& parentCategory() const { return parentCategory_; }
    const std::string& title() const { return title_; }
    // The colour of the screen's title in the status bar.
    kestros::ui::Color statusBarTitleColor() const;

    // Made on first use with the screen's cache key, its icon size and the disk list read.
    std::shared_ptr<BrowseManager> browseManager();
    // Drops the map region from the traits when the list is for the wearer's location.
    void _configureTraits(kestros::maps::Traits& traits) const;
    // Hands the chrome's new traits (when it gives any) to the manager.
    void refreshBrowseManagerTraits();
    bool alreadyHasCategoriesForTraits(std::optional<kestros::maps::Traits> traits);
    void refreshCategoriesWithTraits(std::optional<kestros::maps::Traits> traits, RefreshCompletion completion);
    void _refreshCategories(RefreshCompletion completion);
    // The message for a failed or empty search; none for an empty one.
    static std::optional<std::string> _descriptionForError(const std::optional<kestros::Error>& error);
    void submitUsageAction(int32_t action, const std::optional<std::vector<BrowseCategoryPtr>>& categoriesDisplayed,
                           const BrowseCategoryPtr& categorySelected);

    // The rows: the manager's categories on the first screen, the parent's sub-categories deeper.
    std::vector<BrowseCategoryPtr> rows();
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& table, kestros::ui::IndexPath path);
    void didSelectRow(kestros::ui::TableView& table, kestros::ui::IndexPath path);
    void pageDidAppear(bool animated);

    // The mode.
    kestros::ui::ViewControllerPtr viewController() override;
    std::shared_ptr<PeltoNearbyTableViewController> page();
    bool showsMapView() const override { return false; }
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const std::shared_ptr<ChromeModeController>&) override {}
    void resignCurrentModeAnimated(bool, const std::shared_ptr<ChromeModeController>&) override {}
    std::string className() const override { return "PeltoNearbyViewController"; }

    PeltoNearbyViewController(BrowseCategoryPtr parentCategory, std::string title);

private:
    void selectSubCategory(const BrowseCategoryPtr& row);
    kestros::maps::MapItemsTicketPtr search(const BrowseCategoryPtr& row, const std::string& name,
                                            const std::weak_ptr<ChromeModeController>& loadingMode);
    static void searchCompleted(const std::string& name, const std::weak_ptr<ChromeModeController>& loadingMode,
                                const std::optional<std::vector<kestros::maps::MapItemPtr>>& items,
                                const std::optional<kestros::Error>& error);

    bool ignoreMapRegion_ = false;
    bool fetchingCategories_ = false;
    std::shared_ptr<BrowseManager> browseManager_;
    BrowseCategoryPtr parentCategory_;
    RefreshCompletion categoryFetchCompletionBlock_;
    std::string title_;
    std::shared_ptr<PeltoNearbyTableViewController> page_;
};

}  // namespace peltomaps
