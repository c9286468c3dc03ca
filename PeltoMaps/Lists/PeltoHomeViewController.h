#pragma once

// The start screen of the app and the root mode of the wrist chrome: a header with two large
// buttons (guidance home and to work) above up to three rows: Search, My Location (the map) and
// Nearby, the last only while nearby categories are available for the wearer's location.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "kestros/maps/MapService.h"
#include "PeltoMaps/Lists/PeltoHomeWorkHeaderView.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

// The row kinds of the list, one row per section, one section per kind.
enum PeltoHomeRowKind : int {
    PeltoHomeRowSearch = 1,
    PeltoHomeRowMyLocation = 2,
    PeltoHomeRowNearby = 3,
};

// Posted by the app on the default centre when it comes back to the foreground.
inline constexpr char kPeltoApplicationWillEnterForegroundNotification[] = "PeltoApplicationWillEnterForeground";

// Usage actions the list reports.
inline constexpr int32_t kPeltoHomeUsageMapTapped = 346;
inline constexpr int32_t kPeltoHomeUsageDisplayed = 347;
inline constexpr int32_t kPeltoHomeUsageNearbyTapped = 348;
inline constexpr int32_t kPeltoHomeUsageSearchTapped = 349;
// Guidance home and to work asks for any transport type.
inline constexpr int32_t kPeltoHomeTransportType = 4;

// The image name of a row kind ("search-compact", ...); empty for an unknown kind.
std::string PeltoHomeRowImageName(int kind);
// The localization key of a row kind's title; empty for an unknown kind.
std::string PeltoHomeRowTitleKey(int kind);

class PeltoHomeViewController : public PeltoAppChromeModeController,
                                public kestros::ui::TableViewDataSource,
                                public kestros::ui::TableViewDelegate {
public:
    // init: titled with the localized "Default Title [Pelto]".
    static std::shared_ptr<PeltoHomeViewController> create();
    PeltoHomeViewController();
    ~PeltoHomeViewController() override;

    // The row kinds in display order; none until the list first comes on screen.
    const std::optional<std::vector<int>>& sections() const { return sections_; }
    bool showNearby() const { return showNearby_; }
    const std::shared_ptr<PeltoHomeWorkHeaderView>& headerView() const { return headerView_; }
    // The table of the page (loads the page's view).
    std::shared_ptr<kestros::ui::TableView> tableView();

    std::vector<int> compileSections() const;
    // Starts the nearby availability check for the wearer's location.
    void refreshShowNearby();
    void applicationWillEnterForeground();
    void homeButtonTapped();
    void workButtonTapped();

    // Mode interface.
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const std::shared_ptr<ChromeModeController>&) override {}
    void resignCurrentModeAnimated(bool, const std::shared_ptr<ChromeModeController>&) override {}
    kestros::ui::ViewControllerPtr viewController() override;
    bool showsMapView() const override { return false; }
    std::string className() const override { return "PeltoHomeViewController"; }

    // Table.
    int numberOfSections(kestros::ui::TableView& t) override;
    int numberOfRows(kestros::ui::TableView& t, int section) override { return 1; }
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    double heightForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override { return 44.0; }
    void didSelectRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;

    // Page life cycle.
    void viewDidLoad();
    void viewWillAppear(bool animated);
    void viewDidDisappear(bool animated);

    // ---- what the list reaches of the rest of the app: the chrome's traits, the browse
    // categories' availability, the chrome's stack and the coordinator's requests. The app's
    // defaults go through the real components; tests may replace them. ----
    struct Actions {
        // The chrome's traits for a request (newTraits); none while the list has no chrome.
        std::function<std::optional<kestros::maps::Traits>(PeltoHomeViewController&)> newTraits;
        // Whether categories are cached for the traits, and the availability check (its answer
        // on the main queue).
        std::function<bool(const kestros::maps::Traits&)> alreadyHasCategoriesForTraits;
        std::function<void(const kestros::maps::Traits&, std::function<void(bool available)>)> checkIfNearbyIsAvailable;
        // Pushes a mode on the list's chrome.
        std::function<void(PeltoHomeViewController&, const ChromeModePtr& mode, bool animated)> pushMode;
        // A new map browsing mode.
        std::function<ChromeModePtr()> makeMapBrowsingMode;
        // The coordinator's requests.
        std::function<void(PeltoHomeViewController&)> displayNearby;
        std::function<void(PeltoHomeViewController&, int32_t transportType)> navigateHome;
        std::function<void(PeltoHomeViewController&, int32_t transportType)> navigateToWork;
    };
    static Actions& actions();

private:
    class Page;
    std::shared_ptr<Page> page_;
    std::optional<std::vector<int>> sections_;
    bool showNearby_ = false;
    std::shared_ptr<PeltoHomeWorkHeaderView> headerView_;
    uint64_t foregroundObserver_ = 0;
};

}  // namespace peltomaps
