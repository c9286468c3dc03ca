/*
 * Connects the app delegate and the launch handler to the real chrome. The installed factory makes
 * an adapter that owns the chrome and one requests object. Plain calls go straight to the chrome,
 * while changes of what is shown go through the shared PeltoChromeModeCoordinator together with
 * the chrome's current top mode. Searches and place look-ups go out as tickets, and their answers
 * come back through the same coordinator. Both factories have to be installed before the delegate
 * launches.
 */
#include "PeltoMaps/App/PeltoAppChromeAdapter.h"

#include <cmath>

#include "PeltoMaps/App/AppDelegate.h"
#include "PeltoMaps/Coordinator/PeltoChromeModeCoordinator.h"
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Nearby/BrowseManager.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/Root/PeltoLockoutViewController.h"
#include "PeltoMaps/Usage/MapServiceMaps.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/maps/MapView.h"

namespace peltomaps {

namespace {

using kestros::maps::MapItemPtr;

// Handed out by shared pointer, so it can outlive the adapter. It holds the chrome weakly to avoid
// keeping it alive, and a request to show something does nothing once the chrome is gone.
class ChromeRequests : public PeltoLaunchRequests {
public:
    explicit ChromeRequests(std::weak_ptr<PeltoAppChromeViewController> chrome) : chrome_(std::move(chrome)) {}

    // False only when the top mode gives an answer and that answer is no. Without a chrome or a
    // top mode the result is true.
    bool topModeSupportsLocateOnLaunch() override {
        auto c = chrome_.lock();
        auto top = c ? c->topPeltoAppMode() : nullptr;
        // A mode with no answer leaves it to the launch.
        return !top || !top->implementsSupportsLocateOnLaunch() || top->supportsLocateOnLaunch();
    }
    // A mode that said yes shows the map following the wearer; under any other mode (the home
    // list at a plain launch) the map, loaded a turn after the chrome, starts following the wearer
    // where it is and the mode stays on top.
    void locateWearerAtLaunch() override {
        auto c = chrome_.lock();
        if (!c) return;
        auto top = c->topPeltoAppMode();
        // Tests only that the mode has an answer, not which one, so the caller has to ask
        // topModeSupportsLocateOnLaunch first.
        if (top && top->implementsSupportsLocateOnLaunch()) {
            showMapWithTrackingMode(1);
            return;
        }
        std::weak_ptr<PeltoAppChromeViewController> weak = chrome_;
        // Captures the weak pointer instead of this, because it may run a turn later, when the
        // requests object or the chrome is gone. It returns false while there is no map to set.
        auto follow = [weak] {
            auto chrome = weak.lock();
            auto map = chrome ? chrome->mapView() : nullptr;
            if (map) map->setUserTrackingMode(1, false);
            return map != nullptr;
        };
        // Tries at once and, if the map is not there yet, one more time on a later turn of the
        // main queue. The second result is ignored, so a map that is still missing then is not
        // waited for.
        if (!follow()) kestros::dispatch::Queue::main()->async([follow] { follow(); });
    }
    void showMapWithTrackingMode(int trackingMode) override {
        if (auto map = showMap()) map->setUserTrackingMode(trackingMode, false);
    }
    // Without a zoom the map keeps the level it has.
    void showMapCenteredAt(kestros::maps::Coordinate center, std::optional<double> zoom) override {
        auto map = showMap();
        if (!map) return;
        map->setCenterCoordinate(center, false);
        if (zoom) map->setZoomLevel(*zoom, false);
    }
    void showMapRegion(const kestros::maps::MapRegion& region) override {
        auto map = showMap();
        if (!map) return;
        map->setRegion(coordinateRegionForMapRegion(region), false);
    }
    void search(const std::string& query) override {
        auto c = chrome_.lock();
        if (!c) return;
        // The traits are taken from the chrome at the time of the request. The ticket may be null,
        // which submit() checks.
        auto ticket = kestros::maps::MapService::sharedService().ticketForSearchQuery(query, Maps::searchMaxResults(), c->newTraits());
        submit(ticket);
    }
    void showSearchResults(const std::vector<uint64_t>& muids) override {
        auto c = chrome_.lock();
        if (!c) return;
        submit(kestros::maps::MapService::sharedService().ticketForMUIDs(muids, false, c->newTraits()));
    }
    // Takes the same path as a list of results, with a list of one, so a failed look-up is logged
    // there and changes nothing on screen.
    void showPlaceCard(uint64_t muid) override { showSearchResults({muid}); }
    void showLoading(const std::string& message) override {
        if (auto c = chrome_.lock())
            PeltoChromeModeCoordinator::sharedInstance().updateChromeToStartLoadingWithMessage(message, [] {}, nullptr,
                                                                                              c->topMode());
    }
    // The names are matched exactly; a destination that is none of the four leaves the chrome as
    // it is.
    void launchInto(const std::string& destination) override {
        auto c = chrome_.lock();
        if (!c) return;
        auto& coordinator = PeltoChromeModeCoordinator::sharedInstance();
        auto top = c->topMode();
        if (destination == "home") coordinator.updateChromeToLaunchIntoNavigationHomeViaTransportType(0, top);
        else if (destination == "work") coordinator.updateChromeToLaunchIntoNavigationToWorkViaTransportType(0, top);
        else if (destination == "nearby") coordinator.updateChromeToLaunchIntoNearbyFromMode(top);
        else if (destination == "search") coordinator.updateChromeToLaunchIntoSearchFromMode(top);
    }

private:
    // The map view is asked for after the coordinator has switched to it. Null means either no
    // chrome or no map view, so callers test the result before using it.
    std::shared_ptr<kestros::maps::MapView> showMap() {
        auto c = chrome_.lock();
        if (!c) return nullptr;
        PeltoChromeModeCoordinator::sharedInstance().updateChromeToDisplayMapViewFromMode(c->topMode());
        return c->mapView();
    }
    // The answer comes on the main queue; by then the chrome may be gone.
    void submit(const kestros::maps::MapItemsTicketPtr& ticket) {
        if (!ticket) return;
        std::weak_ptr<PeltoAppChromeViewController> weak = chrome_;
        // The handler's own copy of the ticket keeps it alive until the answer comes. It does not
        // capture this, so the requests object may go away in the meantime.
        ticket->submitWithHandler([weak, ticket](std::optional<std::vector<MapItemPtr>> items, std::optional<kestros::Error> error) {
            auto c = weak.lock();
            if (!c) return;
            // An error or a missing list stops here. An empty list is not a missing one and goes
            // on to the coordinator.
            if (error || !items) {
                KESTROS_LOG(kestros::log::kNotice, "PeltoLaunchHandler: no results: {}",
                            error ? error->localizedDescription() : std::string("none"));
                return;
            }
            // Uses the top mode at the time of the answer, since the wearer may have moved on
            // after the request.
            PeltoChromeModeCoordinator::sharedInstance().updateChromeToShowSearchResults(*items, c->topMode());
        });
    }

    std::weak_ptr<PeltoAppChromeViewController> chrome_;
};

class ChromeAdapter : public AppDelegateChrome {
public:
    // The chrome is made in the initialiser list because both the requests object and the
    // navigation coordinator need it in the body. Creating an adapter therefore also starts the
    // observing of guidance.
    ChromeAdapter() : chrome_(PeltoAppChromeViewController::create()) {
        requests_ = std::make_shared<ChromeRequests>(chrome_);
        // Guidance mirrored from the phone shows its modes on this chrome.
        PeltoNavModeCoordinator::sharedInstance().startObservingNavigation(chrome_);
    }

    std::shared_ptr<kestros::ui::ViewController> viewController() override { return chrome_; }
    void setSearchContextDefaultsKeysPrefix(const std::string& prefix) override {
        chrome_->setSearchContextDefaultsKeysPrefix(prefix);
    }
    void pushHomeMode() override { chrome_->pushMode(PeltoHomeViewController::create(), false); }
    std::shared_ptr<kestros::ui::ViewController> navigationController() override { return chrome_->navController(); }
    std::optional<kestros::maps::Traits> newTraits() override { return chrome_->newTraits(); }
    void precacheBrowseCategories(const std::optional<kestros::maps::Traits>& traits) override {
        BrowseManager::sharedManager()->preCacheWithTraits(traits);
    }
    std::shared_ptr<MapsActivity> mapsActivity() override { return chrome_->mapsActivity(); }
    void setMapsActivity(const MapsActivity& activity) override { chrome_->setMapsActivity(activity); }
    void statusBarTapped() override { chrome_->statusBarTapped(); }
    std::vector<MapItemPtr> mapItemsForContext() override { return chrome_->mapItemsForContext(); }
    void setCrownZoomFocusCoordinate(const kestros::maps::Coordinate& coordinate) override {
        chrome_->setCrownZoomFocusCoordinate(coordinate);
    }
    // Returns the one object made in the constructor, so the launch handler and the voice search
    // share it.
    std::shared_ptr<PeltoLaunchRequests> launchRequests() override { return requests_; }
    void showSearchResults(const std::vector<MapItemPtr>& items) override {
        PeltoChromeModeCoordinator::sharedInstance().updateChromeToShowSearchResults(items, chrome_->topMode());
    }
    // Only the coordinate is filled in; the location's other fields keep their defaults.
    void markLocation(const kestros::maps::Coordinate& coordinate) override {
        kestros::location::Location location;
        location.coordinate = coordinate;
        PeltoChromeModeCoordinator::sharedInstance().updateChromeToMarkLocation(location, chrome_->topMode());
    }
    void startNavigationTo(const MapItemPtr& destination, int32_t transportType) override {
        PeltoChromeModeCoordinator::sharedInstance().updateChromeToStartNavigationToMapItem(
            destination, transportType, false, true, chrome_->topMode(), nullptr);
    }

private:
    std::shared_ptr<PeltoAppChromeViewController> chrome_;
    std::shared_ptr<ChromeRequests> requests_;
};

}  // namespace

// Turns four edges into a centre and a span, the form setRegion takes. Latitude never wraps, so
// its midpoint and difference are plain; longitude needs the two corrections below.
kestros::maps::CoordinateRegion coordinateRegionForMapRegion(const kestros::maps::MapRegion& region) {
    // West of east is the usual case; otherwise the region crosses the date line eastwards.
    double span = region.eastLng - region.westLng;
    // For west 175 and east -165 the difference is -340, which becomes a span of 20.
    if (span < 0) span += 360;
    double centre = region.westLng + span / 2;
    // In the same example the centre comes out as 175 + 10 = 185 and is brought back to -175. A
    // centre of exactly 180 stays.
    if (centre > 180) centre -= 360;
    kestros::maps::CoordinateRegion r;
    r.center = {(region.northLat + region.southLat) / 2, centre};
    r.span = {region.northLat - region.southLat, span};
    return r;
}

// Nothing is built here: the chrome comes into being when the launch calls the factory, so a
// launch into the lockout screen never makes one.
void installPeltoAppChrome() {
    AppDelegate::setChromeFactory([] { return std::make_shared<ChromeAdapter>(); });
    AppDelegate::setLockoutFactory([] { return PeltoLockoutViewController::create(); });
}

}  // namespace peltomaps
