/*
 * Runs a two-level browse list and turns a tapped sub-category into a place search. The mode holds
 * the state and its page is a thin table that forwards row counts, cells, taps and appearance back
 * to it. Category data, remembered results and searches come from a browse manager built on first
 * use, which works from traits taken from the chrome, so these are refreshed before a fetch or a
 * search. A search without remembered results runs behind a loading mode, and its answer replaces
 * that mode, closes it or raises an alert. Asynchronous callbacks hold weak references, so a
 * screen that has gone away is left alone.
 */
#include "PeltoMaps/Nearby/PeltoNearbyViewController.h"

#include "kestros/maps/MapService.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/maps/PlaceCard.h"
#include "kestros/ui/ActionSheetItem.h"
#include "PeltoMaps/Coordinator/PeltoMapsLoadingModeController.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Foundation/MapsSharedExtras.h"
#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"
#include "PeltoMaps/Nearby/BrowseImageManager.h"
#include "PeltoMaps/Nearby/BrowseManager.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Toolkit/PeltoCrownScrolling.h"
#include "PeltoMaps/Wrist/AnimatedTransitioning.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"

namespace peltomaps {

namespace {

using kestros::ui::IndexPath;
using kestros::ui::TableView;

// A coarse fix is enough to search around the wearer. These two values apply only to the single
// location request made in selectSubCategory.
constexpr double kSearchLocationAccuracy = kestros::location::kLocationAccuracyThreeKilometers;
constexpr double kSearchLocationTimeoutSeconds = 30.0;

// Pieces of a row text split at white space and line breaks, empty pieces left out.
size_t wordCount(const std::string& text) {
    size_t count = 0;
    bool inWord = false;
    for (unsigned char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        // Counts at the first byte of each word, so runs of spaces do not add to the total: "Gas
        // Stations" gives 2, and an empty or blank text gives 0. Bytes of multi-byte characters
        // count as word bytes.
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

// Null when the mode has no chrome, or when its chrome is of another type; searchCompleted treats
// both as a screen that has been left.
PeltoChromeViewController* peltoChromeOf(const ChromeModeController& mode) {
    return dynamic_cast<PeltoChromeViewController*>(mode.chromeViewController());
}

}  // namespace

// ---- the page ----

void PeltoNearbyTableViewController::loadView() {
    tableView_ = TableView::create();
    setView(tableView_);
}

void PeltoNearbyTableViewController::viewDidLoad() {
    // The identifier must match the one used for dequeuing, and the cell made here must be a pill
    // cell, because the mode's cellForRow casts to that type before filling it.
    tableView_->registerCell(kNearbyCellReuseIdentifier,
                             [] { return kestros::maps::PillLabelCell::create(kNearbyCellReuseIdentifier); });
    tableView_->setRowHeight(kNearbyRowHeight);
    tableView_->setBackgroundColor(kestros::ui::Color::black());
    auto self = std::static_pointer_cast<PeltoNearbyTableViewController>(shared());
    // Both pointers share ownership with the page itself but point at its data source and delegate
    // bases, so no second owner is created for the same object.
    tableView_->setDataSource(std::shared_ptr<kestros::ui::TableViewDataSource>(self, self.get()));
    tableView_->setTableDelegate(std::shared_ptr<kestros::ui::TableViewDelegate>(self, self.get()));
}

void PeltoNearbyTableViewController::viewDidAppear(bool animated) {
    kestros::ui::ViewController::viewDidAppear(animated);
    if (auto m = mode()) m->pageDidAppear(animated);
}

void PeltoNearbyTableViewController::viewWillDisappear(bool animated) {
    // Pairs with PeltoListTakeCrown in the mode's pageDidAppear. The field is used directly
    // because tableView() would load the view.
    PeltoListReleaseCrown(tableView_);
    kestros::ui::ViewController::viewWillDisappear(animated);
}

int PeltoNearbyTableViewController::numberOfSections(TableView&) { return 1; }

int PeltoNearbyTableViewController::numberOfRows(TableView&, int) {
    auto m = mode();
    // The mode owns the page and the page refers back weakly, which avoids a cycle. A page that
    // outlives its mode shows an empty table.
    return m ? int(m->rows().size()) : 0;
}

kestros::ui::TableViewCellPtr PeltoNearbyTableViewController::cellForRow(TableView& t, IndexPath p) {
    if (auto m = mode()) return m->cellForRow(t, p);
    // The table still needs a cell when the mode is gone, so it gets one without content from
    // here.
    return t.dequeueReusableCell(kNearbyCellReuseIdentifier, p);
}

double PeltoNearbyTableViewController::heightForRow(TableView&, IndexPath) { return kNearbyRowHeight; }

void PeltoNearbyTableViewController::didSelectRow(TableView& t, IndexPath p) {
    if (auto m = mode()) m->didSelectRow(t, p);
}

// ---- the mode ----

PeltoNearbyViewController::PeltoNearbyViewController(BrowseCategoryPtr parentCategory, std::string title)
    : parentCategory_(std::move(parentCategory)), title_(std::move(title)) {}

PeltoNearbyViewController::~PeltoNearbyViewController() = default;

std::shared_ptr<PeltoNearbyViewController> PeltoNearbyViewController::create() {
    return std::make_shared<PeltoNearbyViewController>(nullptr, defaultTitle());
}

std::shared_ptr<PeltoNearbyViewController> PeltoNearbyViewController::createForCurrentLocation() {
    auto screen = create();
    screen->setIgnoreMapRegion(true);
    return screen;
}

std::shared_ptr<PeltoNearbyViewController> PeltoNearbyViewController::createWithCategory(const BrowseCategoryPtr& category,
                                                                                         bool ignoreMapRegion) {
    // A null category gives an empty title, and since the parent is then null too, rows() lists
    // the top-level categories as on a first screen.
    auto screen = std::make_shared<PeltoNearbyViewController>(category, category ? category->displayText() : std::string());
    screen->setIgnoreMapRegion(ignoreMapRegion);
    return screen;
}

std::string PeltoNearbyViewController::defaultTitle() { return MapsLocalizedString("Nearby Title [Pelto]"); }

void PeltoNearbyViewController::setIgnoreMapRegion(bool ignore) {
    // Setting the same value again keeps the manager, along with the categories it has already
    // loaded.
    if (ignore == ignoreMapRegion_) return;
    ignoreMapRegion_ = ignore;
    // The cache key is fixed when a manager is created, so a changed flag needs a new one. The
    // call below rebuilds it at once if the chrome gives traits; otherwise the next use does.
    browseManager_.reset();
    refreshBrowseManagerTraits();
}

std::shared_ptr<BrowseManager> PeltoNearbyViewController::browseManager() {
    if (!browseManager_) {
        // Lists for the wearer's location get no key and map region lists get the shared one,
        // which keeps the two kinds of content apart.
        browseManager_ = BrowseManager::create(ignoreMapRegion_ ? std::nullopt
                                                                : std::optional<std::string>(kBrowseMapRegionCacheKey));
        // Icons are square and 8 points smaller than the cell's image column: a column of 40 would
        // give 32 by 32.
        const double side = kestros::maps::PillLabelCell::leftImageWidth() - 8.0;
        browseManager_->imageManager()->setDesiredImageSize({side, side});
        browseManager_->readCategoriesFromDisk();
    }
    return browseManager_;
}

void PeltoNearbyViewController::_configureTraits(kestros::maps::Traits& traits) const {
    if (ignoreMapRegion_) traits.mapRegion.reset();
}

// Without a chrome, or when the chrome gives no traits, the manager keeps the traits it had. The
// region is dropped before the hand-over, so a location list never passes on the chrome's map
// region.
void PeltoNearbyViewController::refreshBrowseManagerTraits() {
    auto* chrome = chromeViewController();
    if (!chrome) return;
    auto traits = chrome->newTraits();
    if (!traits) return;
    _configureTraits(*traits);
    browseManager()->setTraits(traits);
}

// The traits are taken by value, so dropping the region does not change the caller's copy. A
// cached but empty list counts as having none.
bool PeltoNearbyViewController::alreadyHasCategoriesForTraits(std::optional<kestros::maps::Traits> traits) {
    if (traits) _configureTraits(*traits);
    auto cached = browseManager()->cachedCategoriesForTraits(traits);
    return cached && !cached->empty();
}

void PeltoNearbyViewController::refreshCategoriesWithTraits(std::optional<kestros::maps::Traits> traits,
                                                            RefreshCompletion completion) {
    if (traits) _configureTraits(*traits);
    // These traits hold until _refreshCategories starts a fetch, which first replaces them with
    // the chrome's own when there are any.
    browseManager()->setTraits(traits);
    _refreshCategories(std::move(completion));
}

// At most one fetch runs at a time, and only the latest completion is kept. If A asks and then B
// asks during A's fetch, A hears false with the cancellation error, and B is answered when the
// running fetch ends.
void PeltoNearbyViewController::_refreshCategories(RefreshCompletion completion) {
    // The caller whose completion is replaced must not wait for ever: it hears that its request
    // was superseded.
    if (auto replaced = std::exchange(categoryFetchCompletionBlock_, std::move(completion)))
        kestros::dispatch::Queue::main()->async(
            [replaced] { replaced(false, MapsSharedExtras::_maps_cancellationError()); });
    if (fetchingCategories_) return;
    fetchingCategories_ = true;
    refreshBrowseManagerTraits();
    // The fetch must not keep the screen alive. If the screen goes first, the stored completion
    // goes with it and is not called.
    std::weak_ptr<PeltoNearbyViewController> weak =
        std::static_pointer_cast<PeltoNearbyViewController>(shared_from_this());
    browseManager()->getCategoriesWithCompletion(
        [weak](std::vector<BrowseCategoryPtr>, std::optional<kestros::Error> error) {
            auto self = weak.lock();
            if (!self) return;
            const bool superseded = error && MapsSharedExtras::_maps_isCancellation(*error);
            // Availability is read from the manager's cache and not from the list passed in, so a
            // failed fetch still counts as available when older categories remain.
            const bool none = self->browseManager()->cachedCategories().empty();
            auto* chrome = self->chromeViewController();
            if (!superseded) {
                // The screen closes itself only when the fetch failed, there is nothing to show
                // and it is on top. In other cases a loaded table is reloaded; the isViewLoaded
                // check keeps tableView() from loading the view just for that.
                if (error && none && chrome && chrome->isTopMode(self.get())) {
                    chrome->popModeAnimated(true);
                } else if (self->page_ && self->page_->isViewLoaded()) {
                    self->page_->tableView()->reloadData();
                }
            }
            // The flag is cleared and the completion taken out before it is called, so the
            // completion may start another refresh without being turned away or having its new
            // block overwritten.
            self->fetchingCategories_ = false;
            if (auto done = std::exchange(self->categoryFetchCompletionBlock_, nullptr)) done(!none, std::nullopt);
        });
}

// No error gives no message, which searchCompleted reads as an empty answer and simply goes back.
// Within the geo domain, "no results" has its own text and the other codes share a general one;
// errors from other domains use their own description.
std::optional<std::string> PeltoNearbyViewController::_descriptionForError(const std::optional<kestros::Error>& error) {
    if (!error) return std::nullopt;
    if (error->domain() == kestros::maps::kGeoErrorDomain)
        return MapsLocalizedString(error->code() == kestros::maps::kGeoErrorNoResults
                                       ? "No results found [Pelto, Nearby]"
                                       : "An error occurred fetching results [Nearby]");
    return error->localizedDescription();
}

void PeltoNearbyViewController::submitUsageAction(int32_t action,
                                                  const std::optional<std::vector<BrowseCategoryPtr>>& categoriesDisplayed,
                                                  const BrowseCategoryPtr& categorySelected) {
    auto& service = kestros::maps::MapService::sharedService();
    if (!categoriesDisplayed && !categorySelected) {
        service.submitUsageForTraitsWithAction(action);
        return;
    }
    std::vector<kestros::maps::SearchCategoryPtr> displayed;
    // Rows that are null or carry no search category are left out, so the reported list can be
    // shorter than the one on screen.
    if (categoriesDisplayed)
        for (const auto& row : *categoriesDisplayed)
            if (row && row->category()) displayed.push_back(row->category());
    service.submitUsageForTraitsWithActionCategoriesDisplayedCategorySelected(
        action, displayed, categorySelected ? categorySelected->category() : nullptr);
}

std::vector<BrowseCategoryPtr> PeltoNearbyViewController::rows() {
    if (parentCategory_) return parentCategory_->subCategories();
    return browseManager()->cachedCategories();
}

kestros::ui::TableViewCellPtr PeltoNearbyViewController::cellForRow(TableView& table, IndexPath path) {
    auto cell = table.dequeueReusableCell(kNearbyCellReuseIdentifier, path);
    auto pill = std::dynamic_pointer_cast<kestros::maps::PillLabelCell>(cell);
    const auto list = rows();
    // The list is read afresh on each call and may have changed since the table asked for its row
    // count, so an index outside it returns the cell unfilled.
    if (!pill || path.row < 0 || size_t(path.row) >= list.size()) return cell;
    const auto& row = list[size_t(path.row)];
    pill->leftImageView()->setImage(browseManager()->imageForCategory(row, 0));
    pill->setNeedsLayout();
    pill->setTightensTitleBeforeTruncating(true);
    const std::string text = row->displayText();
    // A single word such as "Restaurants" stays on one line, so that it is tightened or cut at its
    // end and not broken in the middle. "Gas Stations" counts 2 and may wrap onto a second line.
    pill->titleLabel()->setNumberOfLines(wordCount(text) == 1 ? 1 : 2);
    pill->titleLabel()->setLineBreakMode(kestros::ui::LineBreakMode::TruncateTail);
    pill->titleLabel()->setAttributedText(kestros::ui::AttributedString(text));
    return cell;
}

void PeltoNearbyViewController::didSelectRow(TableView&, IndexPath path) {
    const auto list = rows();
    if (path.row < 0 || size_t(path.row) >= list.size()) return;
    const auto row = list[size_t(path.row)];
    if (!parentCategory_) {
        // The new screen takes over the flag, so its manager is built with the same cache key and
        // its searches use the same kind of traits.
        auto next = createWithCategory(row, ignoreMapRegion_);
        if (auto* chrome = chromeViewController()) chrome->pushMode(next, true);
        submitUsageAction(kBrowseTapTopCategoryAction, list, row);
        return;
    }
    selectSubCategory(row);
}

// Needs a parent category, which didSelectRow guarantees by calling it only on a deeper screen.
// The traits are refreshed first so that the lookup of remembered results and the search both use
// the current ones. The tap is reported even when there is no chrome to push onto.
void PeltoNearbyViewController::selectSubCategory(const BrowseCategoryPtr& row) {
    const std::string name = row->name();
    refreshBrowseManagerTraits();
    submitUsageAction(kBrowseTapSubCategoryAction, parentCategory_->subCategories(), row);
    auto* chrome = chromeViewController();
    if (!chrome) return;

    // An empty remembered answer is asked again: a search with no places shows no list either.
    if (auto cached = browseManager()->categoryResultsForCategory(row->category()); cached && !cached->empty()) {
        // Remembered places go straight to the result list, with no loading screen between.
        chrome->pushMode(PeltoSearchResultsViewController::createNearby(*cached, name), true);
        return;
    }

    auto loading = PeltoMapsLoadingModeController::initWithLoadingMessage(row->displayText());
    std::weak_ptr<PeltoNearbyViewController> weakSelf =
        std::static_pointer_cast<PeltoNearbyViewController>(shared_from_this());
    // The ticket of the running search, for the cancellation when the wearer goes back.
    auto ticket = std::make_shared<kestros::maps::MapItemsTicketPtr>();
    // The wait for a fix, so that going back before it comes sends no search.
    auto pendingFix = std::make_shared<std::shared_ptr<kestros::maps::SingleLocationUpdate>>();
    // The ticket and the pending fix sit in shared holders because they are filled in later, while
    // this closure, the fix callback and the cancel handler must all see the same value.
    auto work = [weakSelf, row, name, ticket, pendingFix](PeltoMapsLoadingModeController& loadingMode) {
        auto self = weakSelf.lock();
        if (!self) return;
        std::weak_ptr<ChromeModeController> weakLoading = loadingMode.shared_from_this();
        const auto& traits = self->browseManager()->traits();
        // A map region list searches at once, and so does a location list whose traits already
        // hold the device location. Only a location list without one has to wait for a fix.
        if (!self->ignoreMapRegion_ || (traits && traits->hasDeviceLocation())) {
            *ticket = self->search(row, name, weakLoading);
            return;
        }
        auto update = kestros::maps::MapsLocationManager::sharedLocationManager().singleLocationUpdateWithDesiredAccuracy(
            kSearchLocationAccuracy,
            [weakSelf, weakLoading, row, name, ticket](std::optional<kestros::location::Location>,
                                                       std::optional<kestros::Error> error) {
                auto self = weakSelf.lock();
                auto loading = weakLoading.lock();
                // If the nearby screen or the loading screen is gone by the time the fix arrives,
                // no search is sent.
                if (!self || !loading) return;
                if (error) {
                    auto* appChrome = dynamic_cast<PeltoAppChromeViewController*>(loading->chromeViewController());
                    if (!appChrome) return;
                    // No fix in time (or a failure the access alert does not show) would leave the
                    // loading screen up with nothing to dismiss: it ends as a failed search does.
                    if (!PeltoAppChromeViewController::showsLocationAuthorizationAlertForError(*error)) {
                        searchCompleted(name, weakLoading, std::nullopt, error);
                        return;
                    }
                    // Held weakly so that the alert's callback does not keep the loading screen
                    // alive.
                    std::weak_ptr<ChromeModeController> weakL = loading;
                    appChrome->presentLocationAuthorizationError(*error, [weakL] {
                        auto l = weakL.lock();
                        if (auto* c = l ? l->chromeViewController() : nullptr) c->popModeAnimated(false);
                    });
                    return;
                }
                // The delivered location is not used directly. The chrome is asked for new traits
                // now that a fix exists, and this has to come before the search, which runs on the
                // manager's traits.
                self->refreshBrowseManagerTraits();
                *ticket = self->search(row, name, weakLoading);
            },
            kSearchLocationTimeoutSeconds);
        *pendingFix = update;
        // Started only after it has been stored, so the cancel handler can find the request from
        // the moment it runs.
        update->start();
    };
    loading->performLoad(std::move(work), [ticket, pendingFix] {
        // Going back can fall in either phase, so both are covered: the wait for a fix, if one was
        // begun, and the search, if a ticket exists already.
        if (auto update = std::exchange(*pendingFix, nullptr)) update->cancel();
        if (*ticket) (*ticket)->cancel();
    });
    chrome->pushMode(loading, true);
}

// The callback captures just the name and a weak loading mode and calls a static method, so a
// running search does not keep the nearby screen alive.
kestros::maps::MapItemsTicketPtr PeltoNearbyViewController::search(const BrowseCategoryPtr& row, const std::string& name,
                                                                   const std::weak_ptr<ChromeModeController>& loadingMode) {
    return browseManager()->searchForCategory(
        row->category(), kNearbySearchSource,
        [name, loadingMode](std::optional<std::vector<kestros::maps::MapItemPtr>> items, std::optional<std::string>,
                            std::optional<kestros::Error> error) { searchCompleted(name, loadingMode, items, error); });
}

// Ends a search in one of four ways: nothing if the loading screen is no longer current, the
// result list if there are places, a step back if the answer is empty without an error, or an
// alert if there is an error. It is static because a failed location request also ends here, using
// only the loading mode.
void PeltoNearbyViewController::searchCompleted(const std::string& name,
                                                const std::weak_ptr<ChromeModeController>& loadingMode,
                                                const std::optional<std::vector<kestros::maps::MapItemPtr>>& items,
                                                const std::optional<kestros::Error>& error) {
    auto loading = loadingMode.lock();
    auto* chrome = loading ? peltoChromeOf(*loading) : nullptr;
    // The wearer left the loading screen: the answer has nowhere to go.
    if (!chrome || !chrome->isCurrentMode(loading.get())) return;
    if (!error && items && !items->empty()) {
        // Replacing the loading mode, not pushing on top of it, means that going back from the
        // results leads to the list.
        chrome->replaceMode(loading, PeltoSearchResultsViewController::createNearby(*items, name),
                            std::make_shared<PeltoLoadingCompleteTransition>());
        return;
    }
    const auto message = _descriptionForError(error);
    if (!message) {
        chrome->popModeAnimated(true);
        return;
    }
    std::weak_ptr<ChromeModeController> weakL = loading;
    auto dismiss = kestros::ui::VUKActionSheetItem::actionWithTitle(
        MapsLocalizedString("Nearby search failed dismiss"), kestros::ui::VUKActionSheetItem::kStyleDefault,
        [weakL](kestros::ui::VUKActionSheetItem&) {
            auto l = weakL.lock();
            auto* c = l ? l->chromeViewController() : nullptr;
            // The wearer may have moved on while the alert was up, so the loading screen is popped
            // only if it is still the current mode; otherwise another screen would be closed.
            if (c && c->isCurrentMode(l.get())) c->popModeAnimated(false);
        });
    auto sheet = PeltoAlertSheetController::alertSheetControllerWithActions({dismiss}, *message, 0);
    chrome->presentViewController(sheet, true);
}

void PeltoNearbyViewController::pageDidAppear(bool animated) {
    // Only sub-category screens report being displayed, and they do so on each appearance,
    // including a return from the results.
    if (parentCategory_) submitUsageAction(kBrowseSubCategoryDisplayedAction, std::nullopt, nullptr);
    if (!page_ || !page_->isViewLoaded()) return;
    auto& table = *page_->tableView();
    // Coming back from a pushed screen, the tapped row is still selected, so its highlight is
    // removed here.
    if (auto selected = table.indexPathForSelectedRow()) table.deselectRow(*selected, animated);
    table.flashScrollIndicators();
    PeltoListTakeCrown(page_->tableView());
}

kestros::ui::Color PeltoNearbyViewController::statusBarTitleColor() const { return PeltoTheme::peltoBlue(); }

kestros::ui::ViewControllerPtr PeltoNearbyViewController::viewController() { return page(); }

std::shared_ptr<PeltoNearbyTableViewController> PeltoNearbyViewController::page() {
    if (!page_) {
        // Built once and then reused, so the table outlasts repeated calls. shared_from_this needs
        // the mode to be owned by a shared pointer already, which rules out calling this from the
        // constructor.
        page_ = kestros::ui::makeViewController<PeltoNearbyTableViewController>(
            std::static_pointer_cast<PeltoNearbyViewController>(shared_from_this()));
        page_->setTitle(title_);
        PeltoStatusBarItem::itemForViewController(*page_)->setTitleColor(statusBarTitleColor());
    }
    return page_;
}

}  // namespace peltomaps
