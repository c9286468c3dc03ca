/*
 * Shows a list of found places and opens a place card for the one chosen. The mode object keeps
 * the items and the title, and creates on demand the page that holds the table. The page passes
 * its load and disappear events back to the mode, which also acts as the table's data source and
 * delegate. Everything derived from the items is prepared during construction, so title, activity
 * data and rows describe the same list. Opening a card goes through a replaceable set of actions
 * shared by the process.
 */
#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"

#include <algorithm>
#include <regex>
#include <set>

#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Toolkit/PeltoCrownScrolling.h"
#include "kestros/bundle/Locale.h"
#include "kestros/maps/MapService.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using namespace kestros;

namespace {

// Registration and dequeuing must use the same identifier, or cellForRow() won't get the cell type
// it casts to.
constexpr char kPillCellIdentifier[] = "PillCell";
// Returned only for a row outside the list; real rows are measured with the sizing cell.
constexpr double kEstimatedRowHeight = 44.0;

}  // namespace

// The view controller behind the mode. The mode keeps its page alive, so the page refers back
// weakly: two strong pointers would keep both alive for good. Each callback therefore checks that
// the mode still exists.
class PeltoSearchResultsViewController::Page : public ui::ViewController {
public:
    explicit Page(std::weak_ptr<PeltoSearchResultsViewController> mode) : mode_(std::move(mode)) {}

    void loadView() override {
        table_ = ui::TableView::create(ui::Screen::main().bounds());
        setView(table_);
    }
    void viewDidLoad() override {
        if (auto m = mode_.lock()) m->viewDidLoad();
    }
    void viewDidAppear(bool animated) override {
        ui::ViewController::viewDidAppear(animated);
        PeltoListTakeCrown(table_);
    }
    void viewWillDisappear(bool animated) override {
        // Released before the mode is looked up, so the crown is given back even if the mode is
        // already gone, and also when a card merely covers the list.
        PeltoListReleaseCrown(table_);
        // Leaving the chrome's stack (popped or dismissed), not covered by a pushed card: by then
        // the page is no longer among its navigation controller's pages.
        auto m = mode_.lock();
        if (!m) return;
        m->viewWillDisappear(animated, isLeaving());
    }
    std::string className() const override { return "PeltoSearchResultsViewController"; }

    // Tells a real departure from being covered. With a card pushed on top, the navigation
    // controller still lists this page, so the answer is false; after a pop the page is missing
    // from the list and the answer is true. With neither a presenter nor a navigation controller
    // it is false.
    bool isLeaving() {
        // Being dismissed: presented by another controller and going away.
        if (presentingViewController()) return true;
        auto nav = navigationController();
        if (!nav) return false;
        const auto& pages = nav->viewControllers();
        return std::find(pages.begin(), pages.end(), shared()) == pages.end();
    }

    std::shared_ptr<ui::TableView> table_;
    std::weak_ptr<PeltoSearchResultsViewController> mode_;
};

namespace {

PeltoSearchResultsViewController::Actions defaultResultsActions() {
    PeltoSearchResultsViewController::Actions a;
    // Does nothing while the list isn't attached to a chrome.
    a.pushMode = [](PeltoSearchResultsViewController& list, const ChromeModePtr& mode, bool animated) {
        if (auto* chrome = list.chromeViewController()) chrome->pushMode(mode, animated);
    };
    a.makePlaceCard = [](const std::vector<maps::MapItemPtr>& all, const maps::MapItemPtr& chosen) {
        auto card = PeltoPlaceCardViewController::create();
        // The card gets the whole result list as well as the chosen item.
        card->setAllMapItems(all);
        card->updateWithMapItem(chosen, false);
        return ChromeModePtr(card);
    };
    return a;
}

}  // namespace

// Returns the live set, not a copy: replacing a member changes what every result list in the
// process does from then on. Either member may be left empty, which didSelectRow() checks for.
PeltoSearchResultsViewController::Actions& PeltoSearchResultsViewController::actions() {
    static Actions* a = new Actions(defaultResultsActions());
    return *a;
}

PeltoSearchResultsViewController::PeltoSearchResultsViewController(std::vector<maps::MapItemPtr> mapItems,
                                                                   std::string searchString, bool isNearby)
    : isNearby_(isNearby), mapItems_(std::move(mapItems)), searchString_(std::move(searchString)) {
    // Rows are never absent: a missing item would have no place to show.
    mapItems_.erase(std::remove(mapItems_.begin(), mapItems_.end(), nullptr), mapItems_.end());
    // Has to follow the removal of null items, since it dereferences each one and counts them for
    // the title.
    commonInit();
    // Overrides the count title that commonInit() has just set.
    if (isNearby_) title_ = searchString_;
}

PeltoSearchResultsViewController::~PeltoSearchResultsViewController() = default;

std::shared_ptr<PeltoSearchResultsViewController> PeltoSearchResultsViewController::create(
    std::vector<maps::MapItemPtr> mapItems, std::string searchString) {
    return std::make_shared<PeltoSearchResultsViewController>(std::move(mapItems), std::move(searchString), false);
}

// The category name is stored as the search string, so for a nearby list it becomes the title and
// also the text handed to a maps activity.
std::shared_ptr<PeltoSearchResultsViewController> PeltoSearchResultsViewController::createNearby(
    std::vector<maps::MapItemPtr> mapItems, std::string categoryName) {
    return std::make_shared<PeltoSearchResultsViewController>(std::move(mapItems), std::move(categoryName), true);
}

void PeltoSearchResultsViewController::commonInit() {
    std::vector<maps::MapItemStorage> full, stripped;
    // The outer optional is filled only for nearby lists, the only ones that compare categories;
    // the inner one lets a missing category be a value of its own.
    std::optional<std::set<std::optional<std::string>>> categories;
    if (isNearby_) categories.emplace();
    for (const auto& item : mapItems_) {
        const maps::GeoMapItem& geo = item->geoMapItem();
        full.push_back(maps::MapItemStorage::mapItemStorageForGEOMapItem(geo));
        stripped.push_back(maps::MapItemStorage::mapItemStorageForGEOMapItem(geo.stripped()));
        // Items without a category count together as one.
        if (categories) categories->insert(item->firstLocalizedCategoryName());
    }
    contextItems_ = std::move(full);
    strippedContextItems_ = std::move(stripped);
    // An empty list or a single category counts as the same. One café and one item without a
    // category make two entries, so the rows show categories instead of addresses. The isNearby_
    // test comes first because the set doesn't exist otherwise.
    allItemsHaveSameCategory_ = isNearby_ && categories->size() < 2;

    // Only exactly one item takes the singular; an empty list uses the plural with a zero count.
    const char* key = mapItems_.size() == 1 ? "Search Results Title Singular [Pelto]" : "Search Results Title Plural [Pelto]";
    // The count is written in the locale's digits: the table's integer directive takes the text
    // of the number instead, wherever it stands in the title.
    static const std::regex integerDirective(R"((^|[^%])%(\d+\$)?(ld|li|lu|d|u))");
    // "%d Results" becomes "%@ Results", and "%1$ld" becomes "%1$@", keeping its position. An
    // escaped "%%" isn't matched. Only the first directive is changed, as there is just one
    // argument.
    const std::string format = std::regex_replace(MapsLocalizedString(key), integerDirective, "$1%$2@",
                                                  std::regex_constants::format_first_only);
    title_ = MapsFormat(format, {MapsFormatArgument(bundle::localizedInteger(int64_t(mapItems_.size()),
                                                                           bundle::currentLocaleIdentifier()))});
}

// Creates the page on the first call and returns the same one afterwards. It uses
// shared_from_this(), so the mode must already be owned by a shared pointer, as both create
// functions ensure.
ui::ViewControllerPtr PeltoSearchResultsViewController::viewController() {
    if (!page_) {
        page_ = ui::makeViewController<Page>(
            std::static_pointer_cast<PeltoSearchResultsViewController>(shared_from_this()));
        page_->setTitle(title_);
        PeltoStatusBarItem::itemForViewController(*page_)->setTitleColor(PeltoTheme::peltoBlue());
    }
    return page_;
}

std::shared_ptr<ui::TableView> PeltoSearchResultsViewController::tableView() {
    auto page = std::static_pointer_cast<Page>(viewController());
    // Called for its effect: the table exists only once the page's view has been loaded.
    page->view();
    return page->table_;
}

void PeltoSearchResultsViewController::populateMapsActivity(MapsActivity& activity, MapsActivityFidelity fidelity) {
    // Without the places flag nothing is written, not even the search string.
    if (!(fidelity & MapsActivityFidelityPlaces)) return;
    // The stripped copies are used unless full place data is asked for. Both lists were built in
    // the order of the rows.
    const auto& places = (fidelity & MapsActivityFidelityFullPlaceData) ? contextItems_ : strippedContextItems_;
    for (const auto& p : places) activity.addSearchPlaces(p);
    activity.setSearchString(searchString_);
}

ui::TableViewCellPtr PeltoSearchResultsViewController::cellForRow(ui::TableView& t, ui::IndexPath p) {
    auto cell = std::static_pointer_cast<PeltoSearchResultTableViewCell>(t.dequeueReusableCell(kPillCellIdentifier, p));
    // Before the item: showing it reads the flag.
    cell->setShowCategoryAsAddress(isNearby_ && !allItemsHaveSameCategory_);
    // For a row outside the list the cell is returned without a new item being set.
    if (p.row >= 0 && size_t(p.row) < mapItems_.size()) cell->setItem(mapItems_[p.row]);
    return cell;
}

double PeltoSearchResultsViewController::heightForRow(ui::TableView& t, ui::IndexPath p) {
    // Rows size themselves from their constraints: the chain of the cell's vertical constants.
    if (!sizingCell_) sizingCell_ = PeltoSearchResultTableViewCell::create(kPillCellIdentifier);
    if (p.row < 0 || size_t(p.row) >= mapItems_.size()) return kEstimatedRowHeight;
    // The same flag as in cellForRow(), so the measured cell is set up like the one shown. The
    // sizing cell is kept and refilled for each row and never added to the table.
    sizingCell_->setShowCategoryAsAddress(isNearby_ && !allItemsHaveSameCategory_);
    sizingCell_->setItem(mapItems_[p.row]);
    return sizingCell_->contentHeight();
}

void PeltoSearchResultsViewController::didSelectRow(ui::TableView& t, ui::IndexPath p) {
    // Comes before the range check, so the highlight goes away whatever happens next.
    t.deselectRow(p, true);
    if (p.row < 0 || size_t(p.row) >= mapItems_.size()) return;
    const auto& chosen = mapItems_[p.row];
    auto& a = actions();
    ChromeModePtr card = a.makePlaceCard ? a.makePlaceCard(mapItems_, chosen) : nullptr;
    // Reported even when no card could be made, and before the push.
    maps::MapService::sharedService().submitUserActionEventKeyEventValue(chosen, kPeltoSearchResultsSelectEventKey, title_);
    if (card && a.pushMode) a.pushMode(*this, card, true);
}

void PeltoSearchResultsViewController::viewDidLoad() {
    // Called by the page while its view is loading. It takes the table directly, since loadView()
    // has already set it, rather than through tableView(), which would ask for the view again.
    auto table = std::static_pointer_cast<Page>(viewController())->table_;
    table->registerCell(kPillCellIdentifier,
                        [] { return PeltoSearchResultTableViewCell::create(kPillCellIdentifier); });
    auto self = std::static_pointer_cast<PeltoSearchResultsViewController>(shared_from_this());
    // Held weakly: the mode owns the page and the page owns the table, so a strong pointer back
    // would close a cycle.
    table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    table->setBackgroundColor(ui::Color::black());
    if (mapItems_.empty()) {
        emptyListLabel_ = ui::Label::create(table->bounds());
        emptyListLabel_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        emptyListLabel_->setTextAlignment(ui::TextAlignment::Center);
        emptyListLabel_->setNumberOfLines(0);
        emptyListLabel_->setFont(PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleBody).font);
        emptyListLabel_->setTextColor(PeltoTheme::peltoLightTextColor());
        // For a plain search this is the plural title with a zero count, for a nearby list the
        // category name.
        emptyListLabel_->setText(title_);
        table->addSubview(emptyListLabel_);
    }
}

void PeltoSearchResultsViewController::viewWillDisappear(bool, bool movingAway) {
    // Opening a place card also makes the page disappear, but isLeaving() is false then, so only
    // actually leaving the list counts as going back.
    if (movingAway) maps::MapService::sharedService().submitUsageForTraitsWithAction(kPeltoSearchResultsUsageBack);
}

}  // namespace peltomaps
