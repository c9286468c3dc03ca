#pragma once

// The search screen: a list mode of the chrome with a row to enter a new search, the wearer's
// recent searches, recent directions and a row to the bookmarks. Made for the wearer's location (initForCurrentLocation,
// ignoring the visible map) or for the visible map region (initWithStyle:). A recent search runs
// again and shows its places through the coordinator; a recent route asks for guidance again.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapService.h"
#include "kestros/ui/Quickboard.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

// The app's defaults: recent search texts (array of strings, newest first) and recent routes
// (array of data, each a stored route request's byte form, newest first).
inline constexpr char kPeltoRecentSearchesDefaultsKey[] = "PeltoRecentSearches";
inline constexpr char kPeltoRecentDirectionsDefaultsKey[] = "PeltoRecentDirections";
inline constexpr size_t kPeltoMaxRecentSearches = 10;
inline constexpr size_t kPeltoMaxRecentDirections = 5;
// Longer texts are not kept (nobody dictates that much; a larger value is damage).
inline constexpr size_t kPeltoMaxRecentSearchLength = 256;
// Places asked for when a recent search runs again.
inline constexpr uint32_t kPeltoSearchMaxResults = 25;

// The screen's sections, in order: a row to enter a new search (typed or dictated), the recent
// searches, the recent routes, a row to the bookmarks.
enum PeltoSearchSection : int {
    PeltoSearchSectionNewSearch = 0,
    PeltoSearchSectionRecentSearches = 1,
    PeltoSearchSectionRecentDirections = 2,
    PeltoSearchSectionBookmarks = 3,
    PeltoSearchSectionCount = 4,
};

class PeltoSearchViewController : public PeltoAppChromeModeController,
                                  public kestros::ui::TableViewDataSource,
                                  public kestros::ui::TableViewDelegate,
                                  public kestros::ui::VUKQuickboardViewControllerDelegate {
public:
    // initForCurrentLocation: list style 1, searching around the wearer.
    static std::shared_ptr<PeltoSearchViewController> createForCurrentLocation();
    // initWithStyle: searching the visible map region.
    static std::shared_ptr<PeltoSearchViewController> createWithStyle(int style);
    PeltoSearchViewController(int style, bool ignoresVisibleMapRegion);
    ~PeltoSearchViewController() override;

    int style() const { return style_; }
    bool ignoresVisibleMapRegion() const { return ignoresVisibleMapRegion_; }
    const std::string& title() const { return title_; }

    // ---- the recents in the app's defaults; entries of the wrong type or that do not decode
    // are skipped. ----
    static std::vector<std::string> recentSearches();
    // Puts the text first (once), keeping at most kPeltoMaxRecentSearches; blank or overlong
    // texts are not kept.
    static void noteRecentSearch(const std::string& query);
    // Only routes with a destination place are listed.
    static std::vector<kestros::maps::StoredRouteRequest> recentDirections();
    static void noteRecentDirections(const kestros::maps::StoredRouteRequest& request);
    // The route of a guidance request: from the start (the wearer's location when null) to the
    // destination; nothing without a destination.
    static void noteRecentDirections(const kestros::maps::MapItemPtr& start, const kestros::maps::MapItemPtr& destination,
                                     int32_t transportType);

    // What the screen lists (read from the defaults whenever it comes on screen).
    const std::vector<std::string>& shownSearches() const { return searches_; }
    const std::vector<kestros::maps::StoredRouteRequest>& shownDirections() const { return directions_; }
    void reloadRecents();

    // Runs the text again for the screen's area; the places go to the coordinator, none found
    // included (an empty result list); a failed search is told in an alert over the screen.
    void searchForText(const std::string& query);
    // Asks the coordinator for guidance to the route's destination by its transport type.
    void startDirections(const kestros::maps::StoredRouteRequest& request);
    void showBookmarks();
    // Presents the text picker (the recent searches as its suggestions); the text entered is
    // searched for.
    void enterNewSearch();
    const kestros::ui::VUKQuickboardMessageViewControllerPtr& textPicker() const { return picker_; }
    void quickboardTextEntered(kestros::ui::VUKQuickboardMessageViewController& picker, const std::string& text) override;
    void quickboardInputCancelled(kestros::ui::VUKQuickboardMessageViewController& picker) override;
    void quickboardLanguageDidChange(kestros::ui::VUKQuickboardMessageViewController&, const std::string&) override {}

    // Marks the record as showing the recents collection, whatever the mask.
    void populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) override;

    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const std::shared_ptr<ChromeModeController>&) override {}
    void resignCurrentModeAnimated(bool, const std::shared_ptr<ChromeModeController>&) override {}
    kestros::ui::ViewControllerPtr viewController() override;
    bool showsMapView() const override { return false; }
    std::string className() const override { return "PeltoSearchViewController"; }

    // The table of the page (loads the page's view).
    std::shared_ptr<kestros::ui::TableView> tableView();
    int numberOfSections(kestros::ui::TableView&) override { return PeltoSearchSectionCount; }
    int numberOfRows(kestros::ui::TableView& t, int section) override;
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    double heightForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    void didSelectRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;

    void viewDidLoad();
    void viewWillAppear(bool animated);

private:
    void showSearchFailure(const kestros::Error& error);
    class Page;
    int style_ = 1;
    bool ignoresVisibleMapRegion_ = false;
    std::string title_;
    std::shared_ptr<Page> page_;
    std::vector<std::string> searches_;
    std::vector<kestros::maps::StoredRouteRequest> directions_;
    kestros::maps::MapItemsTicketPtr ticket_;
    kestros::ui::VUKQuickboardMessageViewControllerPtr picker_;
};

}  // namespace peltomaps
