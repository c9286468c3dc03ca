#pragma once

// The list of several places found by a search, a nearby category or a restored app state, one
// row per place: name, address (or category), stars or a no-reviews text, and the travel
// distance. Choosing a row opens the place's card with the whole list attached.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/Lists/PeltoSearchResultTableViewCell.h"
#include "PeltoMaps/Root/PeltoAppChromeModeController.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapItem.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace peltomaps {

// Usage the list reports: going back from it, and a row chosen (event key number).
inline constexpr int32_t kPeltoSearchResultsUsageBack = 313;
inline constexpr int32_t kPeltoSearchResultsSelectEventKey = 46;

class PeltoSearchResultsViewController : public PeltoAppChromeModeController,
                                         public kestros::ui::TableViewDataSource,
                                         public kestros::ui::TableViewDelegate {
public:
    // initWithMapItems:searchString:
    static std::shared_ptr<PeltoSearchResultsViewController> create(std::vector<kestros::maps::MapItemPtr> mapItems,
                                                                    std::string searchString);
    // initWithNearbyMapItems:categoryName: titled with the category name.
    static std::shared_ptr<PeltoSearchResultsViewController> createNearby(std::vector<kestros::maps::MapItemPtr> mapItems,
                                                                          std::string categoryName);
    PeltoSearchResultsViewController(std::vector<kestros::maps::MapItemPtr> mapItems, std::string searchString, bool isNearby);
    ~PeltoSearchResultsViewController() override;

    bool isNearby() const { return isNearby_; }
    bool allItemsHaveSameCategory() const { return allItemsHaveSameCategory_; }
    const std::vector<kestros::maps::MapItemPtr>& mapItems() const { return mapItems_; }
    const std::vector<kestros::maps::MapItemStorage>& contextItems() const { return contextItems_; }
    const std::vector<kestros::maps::MapItemStorage>& strippedContextItems() const { return strippedContextItems_; }
    const std::string& searchString() const { return searchString_; }
    const std::string& title() const { return title_; }
    std::shared_ptr<kestros::ui::TableView> tableView();
    // A list of no places shows its title in its empty table (the bar's title is not drawn on
    // this device); none for a list with rows.
    const std::shared_ptr<kestros::ui::Label>& emptyListLabel() const { return emptyListLabel_; }

    // Adds the rows' places (full or stripped by the mask) and the search string; nothing when
    // the mask does not ask for places.
    void populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) override;

    // Mode interface.
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const std::shared_ptr<ChromeModeController>&) override {}
    void resignCurrentModeAnimated(bool, const std::shared_ptr<ChromeModeController>&) override {}
    kestros::ui::ViewControllerPtr viewController() override;
    bool showsMapView() const override { return false; }
    std::string className() const override { return "PeltoSearchResultsViewController"; }

    // Table.
    int numberOfSections(kestros::ui::TableView&) override { return 1; }
    int numberOfRows(kestros::ui::TableView&, int) override { return int(mapItems_.size()); }
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    double heightForRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;
    void didSelectRow(kestros::ui::TableView& t, kestros::ui::IndexPath p) override;

    // Page life cycle.
    void viewDidLoad();
    // Popped or dismissed (not covered): reports going back.
    void viewWillDisappear(bool animated, bool movingAway);

    // What the list reaches of the rest of the app: the place card and the chrome's stack. The
    // app's defaults go through the real components; tests may replace them.
    struct Actions {
        // A new place card showing the chosen item, with the whole list attached.
        std::function<ChromeModePtr(const std::vector<kestros::maps::MapItemPtr>& all, const kestros::maps::MapItemPtr& chosen)>
            makePlaceCard;
        // Pushes a mode on the list's chrome.
        std::function<void(PeltoSearchResultsViewController&, const ChromeModePtr& mode, bool animated)> pushMode;
    };
    static Actions& actions();

private:
    class Page;
    void commonInit();

    bool isNearby_ = false;
    bool allItemsHaveSameCategory_ = false;
    std::vector<kestros::maps::MapItemPtr> mapItems_;
    std::vector<kestros::maps::MapItemStorage> contextItems_;
    std::vector<kestros::maps::MapItemStorage> strippedContextItems_;
    std::string searchString_;
    std::string title_;
    std::shared_ptr<Page> page_;
    std::shared_ptr<PeltoSearchResultTableViewCell> sizingCell_;
    std::shared_ptr<kestros::ui::Label> emptyListLabel_;
};

}  // namespace peltomaps
