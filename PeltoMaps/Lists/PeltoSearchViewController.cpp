#include "PeltoMaps/Lists/PeltoSearchViewController.h"

#include <algorithm>

#include "PeltoMaps/Coordinator/PeltoChromeModeCoordinator.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Lists/PeltoBookmarksListViewController.h"
#include "PeltoMaps/Lists/PeltoHomeWorkHeaderView.h"
#include "PeltoMaps/Lists/PeltoTruncatingSearchCell.h"
#include "PeltoMaps/Nearby/PeltoNearbyViewController.h"
#include "PeltoMaps/PlaceCard/PeltoDirectionsRecentTableViewCell.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Toolkit/PeltoCrownScrolling.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/log/Log.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/maps/PlaceCard.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using namespace kestros;
namespace km = kestros::maps;

namespace {

constexpr char kRecentSearchCellIdentifier[] = "RecentSearchCell";
constexpr char kRecentDirectionsCellIdentifier[] = "RecentDirectionsCell";
constexpr char kPillCellIdentifier[] = "PillCell";
constexpr double kPillRowHeight = 44.0;
// Entries looked at in a stored list: the lists are written short, a longer one is damage.
constexpr size_t kMaxStoredEntriesRead = 64;

std::vector<plist::Value> storedList(const char* key) {
    std::vector<plist::Value> out;
    const auto stored = prefs::UserDefaults::standard().objectForKey(key);
    if (!stored || !stored->isArray()) return out;
    for (const auto& v : stored->elements()) {
        if (out.size() >= kMaxStoredEntriesRead) break;
        out.push_back(v);
    }
    return out;
}

void storeList(const char* key, std::vector<plist::Value> values) {
    if (!prefs::UserDefaults::standard().setObject(plist::Value::array(std::move(values)), key).ok())
        KESTROS_LOG(kestros::log::kWarning, "Recents not stored under {}", key);
}

bool isBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

km::MapItemPtr destinationOf(const km::StoredRouteRequest& request) {
    if (request.waypoints.empty() || !request.waypoints.back().place) return nullptr;
    return km::MapItem::create(request.waypoints.back().place->geoMapItem());
}

ui::ImagePtr templateImageNamed(const std::string& name) {
    auto image = VitraneExtras::_maps_imageNamedForScreen(name, &ui::Screen::main());
    return image ? image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

}  // namespace

// The screen's page: a table filling the view.
class PeltoSearchViewController::Page : public ui::ViewController {
public:
    explicit Page(std::weak_ptr<PeltoSearchViewController> mode) : mode_(std::move(mode)) {}
    void loadView() override {
        table_ = ui::TableView::create(ui::Screen::main().bounds());
        table_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        setView(table_);
    }
    void viewDidLoad() override {
        if (auto m = mode_.lock()) m->viewDidLoad();
    }
    void viewWillAppear(bool animated) override {
        if (auto m = mode_.lock()) m->viewWillAppear(animated);
    }
    void viewDidAppear(bool animated) override {
        ui::ViewController::viewDidAppear(animated);
        PeltoListTakeCrown(table_);
    }
    void viewWillDisappear(bool animated) override {
        PeltoListReleaseCrown(table_);
        ui::ViewController::viewWillDisappear(animated);
    }
    std::string className() const override { return "PeltoSearchViewController"; }

    std::shared_ptr<ui::TableView> table_;
    std::weak_ptr<PeltoSearchViewController> mode_;
};

PeltoSearchViewController::PeltoSearchViewController(int style, bool ignoresVisibleMapRegion)
    : style_(style), ignoresVisibleMapRegion_(ignoresVisibleMapRegion), title_(MapsLocalizedString("Search [Pelto]")) {}

PeltoSearchViewController::~PeltoSearchViewController() {
    if (ticket_) ticket_->cancel();
}

std::shared_ptr<PeltoSearchViewController> PeltoSearchViewController::createForCurrentLocation() {
    return std::make_shared<PeltoSearchViewController>(1, true);
}

std::shared_ptr<PeltoSearchViewController> PeltoSearchViewController::createWithStyle(int style) {
    return std::make_shared<PeltoSearchViewController>(style, false);
}

void PeltoSearchViewController::populateMapsActivity(MapsActivity& activity, MapsActivityFidelity) {
    activity.setCollectionsMode(MapsActivityCollectionsModeRecents);
}

// ---- recents ----

std::vector<std::string> PeltoSearchViewController::recentSearches() {
    std::vector<std::string> out;
    for (const auto& v : storedList(kPeltoRecentSearchesDefaultsKey)) {
        if (out.size() >= kPeltoMaxRecentSearches) break;
        if (!v.isString()) continue;
        const auto& s = v.stringValue();
        if (isBlank(s) || s.size() > kPeltoMaxRecentSearchLength) continue;
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
}

void PeltoSearchViewController::noteRecentSearch(const std::string& query) {
    if (isBlank(query) || query.size() > kPeltoMaxRecentSearchLength) return;
    std::vector<plist::Value> values{plist::Value(query)};
    for (const auto& s : recentSearches()) {
        if (values.size() >= kPeltoMaxRecentSearches) break;
        if (s != query) values.emplace_back(s);
    }
    storeList(kPeltoRecentSearchesDefaultsKey, std::move(values));
}

std::vector<km::StoredRouteRequest> PeltoSearchViewController::recentDirections() {
    std::vector<km::StoredRouteRequest> out;
    for (const auto& v : storedList(kPeltoRecentDirectionsDefaultsKey)) {
        if (out.size() >= kPeltoMaxRecentDirections) break;
        if (!v.isData()) continue;
        auto request = km::StoredRouteRequest::fromData(v.dataValue());
        if (!request.ok()) {
            KESTROS_LOG(kestros::log::kWarning, "Recent route dropped: {}", request.error().description());
            continue;
        }
        if (!destinationOf(*request)) continue;
        out.push_back(std::move(*request));
    }
    return out;
}

void PeltoSearchViewController::noteRecentDirections(const km::StoredRouteRequest& request) {
    if (!destinationOf(request)) return;
    const auto bytes = request.data();
    std::vector<plist::Value> values{plist::Value::data(std::span<const uint8_t>(bytes))};
    for (const auto& r : recentDirections()) {
        if (values.size() >= kPeltoMaxRecentDirections) break;
        const auto other = r.data();
        if (other != bytes) values.push_back(plist::Value::data(std::span<const uint8_t>(other)));
    }
    storeList(kPeltoRecentDirectionsDefaultsKey, std::move(values));
}

void PeltoSearchViewController::noteRecentDirections(const km::MapItemPtr& start, const km::MapItemPtr& destination,
                                                     int32_t transportType) {
    if (!destination) return;
    km::StoredRouteRequest request;
    km::StoredRouteRequest::Waypoint from, to;
    from.isCurrentLocation = start == nullptr;
    if (start) from.place = km::MapItemStorage::mapItemStorageForGEOMapItem(start->geoMapItem());
    to.place = km::MapItemStorage::mapItemStorageForGEOMapItem(destination->geoMapItem());
    request.waypoints = {std::move(from), std::move(to)};
    request.transportType = transportType;
    noteRecentDirections(request);
}

void PeltoSearchViewController::reloadRecents() {
    searches_ = recentSearches();
    directions_ = recentDirections();
    if (page_ && page_->isViewLoaded()) page_->table_->reloadData();
}

// ---- actions ----

void PeltoSearchViewController::searchForText(const std::string& query) {
    noteRecentSearch(query);
    std::optional<km::Traits> traits;
    if (auto* chrome = appChromeViewController()) traits = chrome->newTraits();
    // Around the wearer, not the map on screen.
    if (traits && ignoresVisibleMapRegion_) traits->mapRegion.reset();
    if (ticket_) ticket_->cancel();
    auto ticket = km::MapService::sharedService().ticketForSearchQuery(query, kPeltoSearchMaxResults, traits);
    ticket_ = ticket;
    std::weak_ptr<ChromeModeController> weak = weak_from_this();
    std::weak_ptr<km::MapItemsTicket> weakTicket = ticket;
    ticket->submitWithHandler([weak, weakTicket, query](std::optional<std::vector<km::MapItemPtr>> items,
                                                       std::optional<Error> error) {
        auto deliver = [weak, weakTicket, query, items = std::move(items), error = std::move(error)] {
            auto self = std::static_pointer_cast<PeltoSearchViewController>(weak.lock());
            auto t = weakTicket.lock();
            if (!self || !t || t != self->ticket_) return;
            self->ticket_ = nullptr;
            const bool noneFound =
                !error || (error->domain() == km::kGeoErrorDomain && error->code() == km::kGeoErrorNoResults);
            if (!noneFound) {
                KESTROS_LOG(kestros::log::kInfo, "Search failed: {}", error->description());
                self->showSearchFailure(*error);
                return;
            }
            // Nothing found is an empty result list, titled by its count.
            PeltoChromeModeCoordinator::sharedInstance().updateChromeToShowSearchResults(
                items && !error ? *items : std::vector<km::MapItemPtr>{}, self);
        };
        if (dispatch::mainqueue::isMainThread()) {
            deliver();
        } else {
            dispatch::Queue::main()->async(std::move(deliver));
        }
    });
}

void PeltoSearchViewController::showSearchFailure(const Error& error) {
    auto* chrome = appChromeViewController();
    const auto message = PeltoNearbyViewController::_descriptionForError(error);
    if (!chrome || !message) return;
    auto dismiss = ui::VUKActionSheetItem::actionWithTitle(MapsLocalizedString("Search failed dismiss [Pelto]"),
                                                           ui::VUKActionSheetItem::kStyleDefault, nullptr);
    chrome->presentViewController(PeltoAlertSheetController::alertSheetControllerWithActions({dismiss}, *message, 0), true);
}

void PeltoSearchViewController::startDirections(const km::StoredRouteRequest& request) {
    auto destination = destinationOf(request);
    if (!destination) return;
    noteRecentDirections(request);
    PeltoChromeModeCoordinator::sharedInstance().updateChromeToStartNavigationToMapItem(
        destination, request.transportType.value_or(0), shared_from_this(), false, [](const std::optional<Error>&) {});
}

void PeltoSearchViewController::enterNewSearch() {
    if (!page_ || picker_) return;
    auto self = std::static_pointer_cast<PeltoSearchViewController>(shared_from_this());
    picker_ = std::make_shared<ui::VUKQuickboardMessageViewController>(
        std::weak_ptr<ui::VUKQuickboardViewControllerDelegate>(self), 0);
    picker_->setMessages(recentSearches());
    page_->presentViewController(picker_, true);
}

void PeltoSearchViewController::quickboardTextEntered(ui::VUKQuickboardMessageViewController& picker,
                                                      const std::string& text) {
    if (&picker != picker_.get()) return;
    picker_ = nullptr;
    page_->dismissViewController(true);
    // Too long a text is not a place name: it is neither searched for nor kept.
    if (isBlank(text) || text.size() > kPeltoMaxRecentSearchLength) return;
    searchForText(text);
}

void PeltoSearchViewController::quickboardInputCancelled(ui::VUKQuickboardMessageViewController& picker) {
    if (&picker != picker_.get()) return;
    picker_ = nullptr;
    page_->dismissViewController(true);
}

void PeltoSearchViewController::showBookmarks() {
    if (auto* chrome = chromeViewController()) chrome->pushMode(PeltoBookmarksListViewController::create(), true);
}

// ---- page and table ----

ui::ViewControllerPtr PeltoSearchViewController::viewController() {
    if (!page_) {
        page_ = ui::makeViewController<Page>(std::static_pointer_cast<PeltoSearchViewController>(shared_from_this()));
        page_->setTitle(title_);
    }
    return page_;
}

std::shared_ptr<ui::TableView> PeltoSearchViewController::tableView() {
    viewController()->view();
    return page_->table_;
}

void PeltoSearchViewController::viewDidLoad() {
    auto table = page_->table_;
    table->registerCell(kRecentSearchCellIdentifier, [] { return PeltoTruncatingSearchCell::create(kRecentSearchCellIdentifier); });
    table->registerCell(kRecentDirectionsCellIdentifier,
                        [] { return PeltoDirectionsRecentTableViewCell::create(kRecentDirectionsCellIdentifier); });
    table->registerCell(kPillCellIdentifier, [] { return km::PillLabelCell::create(kPillCellIdentifier); });
    auto self = std::static_pointer_cast<PeltoSearchViewController>(shared_from_this());
    table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    table->setBackgroundColor(ui::Color::black());
}

void PeltoSearchViewController::viewWillAppear(bool) { reloadRecents(); }

int PeltoSearchViewController::numberOfRows(ui::TableView&, int section) {
    switch (section) {
    case PeltoSearchSectionNewSearch: return 1;
    case PeltoSearchSectionRecentSearches: return int(searches_.size());
    case PeltoSearchSectionRecentDirections: return int(directions_.size());
    case PeltoSearchSectionBookmarks: return 1;
    default: return 0;
    }
}

ui::TableViewCellPtr PeltoSearchViewController::cellForRow(ui::TableView& t, ui::IndexPath p) {
    if (p.section == PeltoSearchSectionRecentSearches && p.row >= 0 && size_t(p.row) < searches_.size()) {
        auto cell = std::static_pointer_cast<PeltoTruncatingSearchCell>(t.dequeueReusableCell(kRecentSearchCellIdentifier, p));
        cell->titleLabel()->setText(searches_[p.row]);
        cell->detailLabel()->setText("");
        cell->imageView()->setImage(templateImageNamed("search-" + PeltoHomeImageSuffix()));
        cell->updateLayout();
        return cell;
    }
    if (p.section == PeltoSearchSectionRecentDirections && p.row >= 0 && size_t(p.row) < directions_.size()) {
        auto cell = std::static_pointer_cast<PeltoDirectionsRecentTableViewCell>(
            t.dequeueReusableCell(kRecentDirectionsCellIdentifier, p));
        cell->setRouteRequest(directions_[p.row]);
        return cell;
    }
    auto cell = std::static_pointer_cast<km::PillLabelCell>(t.dequeueReusableCell(kPillCellIdentifier, p));
    const bool newSearch = p.section == PeltoSearchSectionNewSearch;
    cell->titleLabel()->setNumberOfLines(1);
    cell->titleLabel()->setText(MapsLocalizedString(newSearch ? "Search [Pelto]" : "Bookmarks [Pelto]"));
    cell->leftImageView()->setImage(newSearch ? templateImageNamed("search-" + PeltoHomeImageSuffix()) : nullptr);
    return cell;
}

double PeltoSearchViewController::heightForRow(ui::TableView& t, ui::IndexPath p) {
    if (p.section == PeltoSearchSectionBookmarks || p.section == PeltoSearchSectionNewSearch) return kPillRowHeight;
    auto cell = std::dynamic_pointer_cast<PeltoTruncatingSearchCell>(cellForRow(t, p));
    if (!cell) return kPillRowHeight;
    return cell->systemLayoutSizeFittingSize(ui::Size{t.bounds().size.width, 0}, 1000, 1).height;
}

void PeltoSearchViewController::didSelectRow(ui::TableView& t, ui::IndexPath p) {
    t.deselectRow(p, true);
    if (p.section == PeltoSearchSectionRecentSearches && p.row >= 0 && size_t(p.row) < searches_.size()) {
        searchForText(std::string(searches_[p.row]));
    } else if (p.section == PeltoSearchSectionRecentDirections && p.row >= 0 && size_t(p.row) < directions_.size()) {
        startDirections(km::StoredRouteRequest(directions_[p.row]));
    } else if (p.section == PeltoSearchSectionBookmarks) {
        showBookmarks();
    } else if (p.section == PeltoSearchSectionNewSearch) {
        enterNewSearch();
    }
}

}  // namespace peltomaps
