/*
 * Answers map searches, lookups and geocodes from a local fixture, and records usage reports. A
 * MapService factory packs the request into a ticket; submitting it stores the handler, and
 * start() counts the ticket, signals activity and queues the answer on the main queue after a
 * delay. answer() then checks reachability and loads the fixture, answerFrom() picks the result,
 * and the ticket hands it to its handler. Cancelling takes the stored handlers away first.
 * GeoNetworkObserver tells its observers when reachability changes, and the usage calls all end in
 * record().
 */
#include "kestros/maps/MapService.h"

#include <unistd.h>

#include <filesystem>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/root/Root.h"

namespace kestros::maps {

namespace {

const char* kindName(MapServiceTicket::Kind k) {
    switch (k) {
        case MapServiceTicket::Kind::CategoryList: return "category list";
        case MapServiceTicket::Kind::Category: return "category";
        case MapServiceTicket::Kind::Search: return "search";
        case MapServiceTicket::Kind::PlaceLookup: return "place lookup";
        case MapServiceTicket::Kind::ForwardGeocode: return "forward geocode";
        case MapServiceTicket::Kind::ReverseGeocode: return "reverse geocode";
    }
    return "?";
}

Error noResults() { return Error(kGeoErrorDomain, kGeoErrorNoResults, "No results"); }

// What the fixture answers to one ticket.
struct Outcome {
    // A category list fills this field and the other kinds fill places. Where nothing was found,
    // error is set and both stay empty; header comes from category and text searches.
    std::optional<std::vector<SearchCategoryPtr>> categories;
    std::optional<std::vector<GeoMapItem>> places;
    std::optional<std::string> header;
    std::optional<Error> error;
};

Outcome answerFrom(const ServiceFixture& f, MapServiceTicket::Kind kind, const MapServiceTicket::Request& q) {
    Outcome o;
    auto limited = [&](std::vector<GeoMapItem> places) {
        // Zero means no limit. With a limit of 3, five places are cut to the first three, so the
        // fixture's order decides which remain.
        if (q.maxResults > 0 && places.size() > q.maxResults) places.resize(q.maxResults);
        return places;
    };
    switch (kind) {
        case MapServiceTicket::Kind::CategoryList:
            o.categories = f.categories;
            break;
        case MapServiceTicket::Kind::Category: {
            // Two tests are needed: the request may carry no category at all, or it may carry a
            // null pointer.
            auto r = q.category && *q.category ? f.resultsForCategory(**q.category) : std::nullopt;
            if (!r) {
                o.error = noResults();
                break;
            }
            o.header = r->header;
            o.places = limited(f.placesFor(r->places));
            break;
        }
        case MapServiceTicket::Kind::Search: {
            auto r = f.resultsForQuery(q.text);
            if (r.places.empty()) {
                o.error = noResults();
                break;
            }
            o.header = r.header;
            o.places = limited(f.placesFor(r.places));
            break;
        }
        case MapServiceTicket::Kind::PlaceLookup: {
            // A lookup that finds no place is answered with an empty list, not with the "No
            // results" error that searches and geocodes give.
            auto places = f.placesFor(q.muids);
            // An estimate is added if its status is 0 and the place has no time for that transport
            // type yet, so a travel time from the place's own record takes precedence.
            if (q.includeETA)
                for (auto& p : places)
                    for (const auto& e : f.estimatesFor(p.muid))
                        if (e.status == 0 && !p.hasTravelTimeForTransportType(e.transportType))
                            p.travelTimes.push_back({e.transportType, e.travelTimeBestEstimate});
            o.places = std::move(places);
            break;
        }
        case MapServiceTicket::Kind::ForwardGeocode: {
            // A structured address wins over the text. The two forward geocode factories each set
            // one of them, so the choice follows from how the ticket was made.
            auto r = f.resultsForGeocode(q.address ? q.address->singleLineAddress() : q.text);
            if (r.places.empty()) {
                o.error = noResults();
                break;
            }
            o.places = f.placesFor(r.places);
            break;
        }
        case MapServiceTicket::Kind::ReverseGeocode: {
            // An invalid coordinate is turned away before the search and ends as "No results",
            // like a valid one with no place near it.
            const GeoMapItem* p = isValidCoordinate(q.coordinate) ? f.nearestPlace(q.coordinate) : nullptr;
            if (!p) {
                o.error = noResults();
                break;
            }
            o.places = std::vector<GeoMapItem>{*p};
            break;
        }
    }
    return o;
}

Outcome answer(const MapService& service, MapServiceTicket::Kind kind, const MapServiceTicket::Request& q) {
    Outcome o;
    // Runs when the delay has passed, not at submission, so a ticket submitted online still fails
    // if the service has gone offline meanwhile. The test comes before loading, so that being
    // offline hides any fixture error.
    if (service.isOffline()) {
        o.error = Error(kGeoErrorDomain, kGeoErrorNetworkUnavailable, "The map service cannot be reached");
        return o;
    }
    auto fixture = ServiceFixture::load();
    if (!fixture) {
        KESTROS_LOG(log::kWarning, "Map service: {}", fixture.error().localizedDescription());
        o.error = fixture.error();
        return o;
    }
    return answerFrom(*fixture, kind, q);
}

std::vector<MapItemPtr> itemsOf(const std::vector<GeoMapItem>& places) {
    std::vector<MapItemPtr> items;
    items.reserve(places.size());
    for (const auto& p : places) items.push_back(MapItem::create(p));
    return items;
}

// The report is taken by value because the process id and the traits summary are stamped on it
// here, the same way for each kind of report.
void record(UsageReport r, const Traits& traits) {
    r.pid = ::getpid();
    r.traits = traits.summary();
    usage::append(r);
}

void describeItem(UsageReport& r, const MapItemPtr& item) {
    if (!item) return;
    // An id of 0 stands for a place without one, so the report's muid is left unset instead of
    // recording a zero.
    if (item->geoMapItem().muid != 0) r.muid = item->geoMapItem().muid;
    r.itemName = item->name();
}

}  // namespace

plist::Value Traits::summary() const {
    std::vector<plist::Entry> e;
    if (action) e.emplace_back("action", plist::Value(*action));
    if (mode) e.emplace_back("mode", plist::Value(*mode));
    if (source) e.emplace_back("source", plist::Value(*source));
    if (photosCount) e.emplace_back("photosCount", plist::Value(*photosCount));
    // These two flags are written even when false, whereas the optional traits appear only if set.
    // The device's position itself is not written, just whether there is one.
    e.emplace_back("hasMapRegion", plist::Value(hasMapRegion()));
    e.emplace_back("hasDeviceLocation", plist::Value(hasDeviceLocation()));
    if (mapZoomLevel) e.emplace_back("mapZoomLevel", plist::Value(*mapZoomLevel));
    if (!transportTypes.empty()) {
        std::vector<plist::Value> t(transportTypes.begin(), transportTypes.end());
        e.emplace_back("transportTypes", plist::Value::array(std::move(t)));
    }
    return plist::Value::dictionary(std::move(e));
}

// ---- tickets ----

void MapServiceTicket::cancel() {
    // The exchange lets a single caller through, so repeated or concurrent cancels do the work
    // once. Cancelling before submission also works: submit() sees the flag and does not start.
    if (cancelled_.exchange(true)) return;
    dropHandler();
    NetworkActivityHandler activity;
    {
        std::lock_guard l(m_);
        // Taken out under the lock but called after it, because the handler runs client code and
        // MapService code. The explicit null is needed since a moved-from std::function has no
        // specified content. Whoever finds it null, here or in start(), has nothing left to end.
        activity = std::move(activity_);
        activity_ = nullptr;
    }
    if (activity) activity(false);
}

std::optional<std::string> MapServiceTicket::sectionHeader() const {
    std::lock_guard l(m_);
    return sectionHeader_;
}

void MapServiceTicket::setSectionHeader(std::optional<std::string> header) {
    std::lock_guard l(m_);
    sectionHeader_ = std::move(header);
}

void MapServiceTicket::start(NetworkActivityHandler ticketActivity, std::function<void(MapServiceTicket&)> answerBlock) {
    // The service's own count goes with the ticket's handler, so that an answer and a cancel,
    // which each take the handler once, end it once.
    NetworkActivityHandler activity = [ticketActivity = std::move(ticketActivity)](bool active) {
        MapService::sharedService().noteUnderWay(active);
        if (ticketActivity) ticketActivity(active);
    };
    {
        std::lock_guard l(m_);
        // Stored as a copy, since the local one is still called below to signal the start.
        activity_ = activity;
    }
    MapService& service = MapService::sharedService();
    service.noteSubmitted();
    KESTROS_LOG(log::kDebug, "Map service: {} ticket submitted", kindName(kind_));
    activity(true);
    // A strong reference on purpose: the ticket lives until its answer is due, even if the caller
    // has let go of it.
    auto self = shared_from_this();
    dispatch::Queue::main()->after(service.answerDelay(), [self, answerBlock = std::move(answerBlock)] {
        if (self->isCancelled()) return;
        // The handler runs before the activity ends, so ticketsUnderWay() still counts this ticket
        // during the callback. If the handler cancels the ticket, cancel() takes the activity
        // handler and the code below finds none.
        answerBlock(*self);
        NetworkActivityHandler activity;
        {
            std::lock_guard l(self->m_);
            activity = std::move(self->activity_);
            self->activity_ = nullptr;
        }
        if (activity) activity(false);
    });
}

void CategoryListTicket::submitWithHandler(Handler handler, NetworkActivityHandler networkActivity) {
    {
        std::lock_guard l(hm_);
        // A ticket can be submitted once. A second submission, or one after a cancel, returns
        // silently and its handler is not called.
        if (submitted_ || isCancelled()) return;
        submitted_ = true;
        handler_ = std::move(handler);
    }
    start(std::move(networkActivity), [](MapServiceTicket& t) {
        auto& self = static_cast<CategoryListTicket&>(t);
        // The handler is moved out under the lock and called without it, so it may call cancel(),
        // which locks hm_ again in dropHandler(). From here on a cancel from another thread can no
        // longer hold the handler back.
        Handler h;
        {
            std::lock_guard l(self.hm_);
            h = std::move(self.handler_);
            self.handler_ = nullptr;
        }
        Outcome o = answer(MapService::sharedService(), self.kind(), self.request());
        KESTROS_LOG(log::kDebug, "Map service: category list answered ({} categories)",
                    o.categories ? o.categories->size() : 0);
        if (h) h(std::move(o.categories), std::move(o.error));
    });
}

void CategoryListTicket::dropHandler() {
    // Declared before the lock so that it is destroyed after the unlock. Destroying a handler
    // releases what it captured, and code run by that may come back to this ticket.
    Handler dropped;
    std::lock_guard l(hm_);
    dropped = std::move(handler_);
    handler_ = nullptr;
}

void MapItemsTicket::submitWithHandler(Handler handler, NetworkActivityHandler networkActivity) {
    // Adapts the two-list handler to the one-list form by preferring the refined list and falling
    // back to the plain one. The stored wrapper is non-empty even for an empty handler, hence the
    // test inside it.
    submit(
        [handler = std::move(handler)](std::optional<std::vector<MapItemPtr>> refined,
                                       std::optional<std::vector<MapItemPtr>> plain, std::optional<Error> error) {
            if (handler) handler(refined ? std::move(refined) : std::move(plain), std::move(error));
        },
        std::move(networkActivity));
}

void MapItemsTicket::submitWithRefinedHandler(RefinedHandler handler, NetworkActivityHandler networkActivity) {
    submit(std::move(handler), std::move(networkActivity));
}

void MapItemsTicket::submit(RefinedHandler handler, NetworkActivityHandler networkActivity) {
    {
        std::lock_guard l(hm_);
        if (submitted_ || isCancelled()) return;
        submitted_ = true;
        handler_ = std::move(handler);
    }
    start(std::move(networkActivity), [](MapServiceTicket& t) {
        auto& self = static_cast<MapItemsTicket&>(t);
        RefinedHandler h;
        {
            std::lock_guard l(self.hm_);
            h = std::move(self.handler_);
            self.handler_ = nullptr;
        }
        Outcome o = answer(MapService::sharedService(), self.kind(), self.request());
        // Must precede the handler call, so that the handler can read sectionHeader(). An answer
        // without a header clears the value.
        self.setSectionHeader(o.header);
        KESTROS_LOG(log::kDebug, "Map service: {} answered ({} places)", kindName(self.kind()),
                    o.places ? o.places->size() : 0);
        std::optional<std::vector<MapItemPtr>> items;
        // Without places the list stays unset, which lets the handler tell a failure from an
        // answer with an empty list.
        if (o.places) items = itemsOf(*o.places);
        // The places go into the refined slot and the plain one is left empty.
        if (h) h(std::move(items), std::nullopt, std::move(o.error));
    });
}

void MapItemsTicket::dropHandler() {
    // Outlives the lock for the same reason as in CategoryListTicket::dropHandler().
    RefinedHandler dropped;
    std::lock_guard l(hm_);
    dropped = std::move(handler_);
    handler_ = nullptr;
}

// ---- the service ----

MapService& MapService::sharedService() {
    // Never destroyed: a queued answer may still look at it while the process exits.
    static MapService* s = [] {
        auto* made = new MapService;
        registerSingletonReset([made] { made->reset(); });
        return made;
    }();
    return *s;
}

void MapService::reset() {
    std::lock_guard l(m_);
    activityHandler_ = nullptr;
    // Tickets may still be queued at this point. Their later end signals meet a count of zero,
    // which noteUnderWay() tolerates.
    underWay_ = 0;
    delay_ = kDefaultAnswerDelay;
    offline_ = false;
    deviceLocation_.reset();
    submitted_ = 0;
}

Traits MapService::defaultTraits() const {
    std::lock_guard l(m_);
    Traits t;
    // The device location is the one default; the usage calls below add the action themselves.
    t.deviceLocation = deviceLocation_;
    return t;
}

CategoryListTicketPtr MapService::ticketForCategoryListWithTraits(std::optional<Traits> traits) {
    return std::make_shared<CategoryListTicket>(std::move(traits));
}

MapItemsTicketPtr MapService::ticketForCategory(const SearchCategoryPtr& category, uint32_t maxResults,
                                                std::optional<Traits> traits) {
    MapServiceTicket::Request q;
    q.category = category;
    q.maxResults = maxResults;
    return std::make_shared<MapItemsTicket>(MapServiceTicket::Kind::Category, std::move(traits), std::move(q));
}

MapItemsTicketPtr MapService::ticketForSearchQuery(const std::string& query, uint32_t maxResults,
                                                   std::optional<Traits> traits) {
    MapServiceTicket::Request q;
    q.text = query;
    q.maxResults = maxResults;
    return std::make_shared<MapItemsTicket>(MapServiceTicket::Kind::Search, std::move(traits), std::move(q));
}

MapItemsTicketPtr MapService::ticketForMUIDs(const std::vector<uint64_t>& muids, bool includeETA,
                                             std::optional<Traits> traits) {
    // No result limit is set here or in the geocode factories, and answerFrom() applies none to
    // those kinds.
    MapServiceTicket::Request q;
    q.muids = muids;
    q.includeETA = includeETA;
    return std::make_shared<MapItemsTicket>(MapServiceTicket::Kind::PlaceLookup, std::move(traits), std::move(q));
}

MapItemsTicketPtr MapService::ticketForForwardGeocodeAddress(const GeoAddress& address, std::optional<Traits> traits) {
    MapServiceTicket::Request q;
    q.address = address;
    return std::make_shared<MapItemsTicket>(MapServiceTicket::Kind::ForwardGeocode, std::move(traits), std::move(q));
}

MapItemsTicketPtr MapService::ticketForForwardGeocodeString(const std::string& text, std::optional<Traits> traits) {
    MapServiceTicket::Request q;
    q.text = text;
    return std::make_shared<MapItemsTicket>(MapServiceTicket::Kind::ForwardGeocode, std::move(traits), std::move(q));
}

MapItemsTicketPtr MapService::ticketForReverseGeocodeCoordinate(const Coordinate& coordinate,
                                                                std::optional<Traits> traits) {
    MapServiceTicket::Request q;
    q.coordinate = coordinate;
    return std::make_shared<MapItemsTicket>(MapServiceTicket::Kind::ReverseGeocode, std::move(traits), std::move(q));
}

void MapService::submitUsageForTraitsWithAction(int32_t action) {
    // The action goes into the traits as well as the report, so it appears both in the summary and
    // as the report's own field.
    Traits t = defaultTraits();
    t.action = action;
    UsageReport r;
    r.kind = "action";
    r.action = action;
    record(std::move(r), t);
}

void MapService::submitUsageForTraitsWithActionMapItem(int32_t action, const MapItemPtr& item) {
    Traits t = defaultTraits();
    t.action = action;
    UsageReport r;
    r.kind = "actionMapItem";
    r.action = action;
    describeItem(r, item);
    record(std::move(r), t);
}

void MapService::submitUsageForTraitsWithActionCategoriesDisplayedCategorySelected(
    int32_t action, const std::vector<SearchCategoryPtr>& displayed, const SearchCategoryPtr& selected) {
    Traits t = defaultTraits();
    t.action = action;
    UsageReport r;
    r.kind = "actionCategories";
    r.action = action;
    // Null categories are skipped, so the recorded list can be shorter than the displayed one and
    // its positions need not match the screen.
    for (const auto& c : displayed)
        if (c) r.categoriesDisplayed.push_back(c->displayString());
    if (selected) r.categorySelected = selected->displayString();
    record(std::move(r), t);
}

void MapService::submitUsageForTraits(const Traits& traits, const MapItemPtr& item, double timestamp, int32_t resultIndex) {
    UsageReport r;
    r.kind = "traitsMapItem";
    // The caller's traits are used as given, without the default device location, and the action
    // stays unset if they have none.
    r.action = traits.action;
    describeItem(r, item);
    r.timestamp = timestamp;
    r.resultIndex = resultIndex;
    record(std::move(r), traits);
}

void MapService::submitUserActionEventKeyEventValue(const MapItemPtr& item, int32_t eventKey,
                                                    std::optional<std::string> eventValue) {
    UsageReport r;
    r.kind = "userAction";
    // Numeric keys have their own field, apart from the text eventKey that GeoMapService fills.
    r.eventKeyNumber = eventKey;
    r.eventValue = std::move(eventValue);
    describeItem(r, item);
    record(std::move(r), defaultTraits());
}

void MapService::setAnswerDelay(time::Duration delay) {
    std::lock_guard l(m_);
    // A negative delay becomes zero. start() reads the value at submission, so tickets already
    // queued keep the delay they began with.
    delay_ = delay < time::Duration::zero() ? time::Duration::zero() : delay;
}

time::Duration MapService::answerDelay() const {
    std::lock_guard l(m_);
    return delay_;
}

void MapService::setOffline(bool offline) {
    // Compares the effective state before and after, not the flag alone, because the flag file can
    // also hold the service offline. With that file present, setOffline(false) changes nothing and
    // observers hear nothing. isOffline() takes m_ itself, so both calls stay outside the locked
    // block.
    const bool wasReachable = !isOffline();
    {
        std::lock_guard l(m_);
        offline_ = offline;
    }
    const bool reachable = !isOffline();
    if (reachable != wasReachable) GeoNetworkObserver::sharedNetworkObserver().reachabilityChanged(reachable);
}

bool MapService::isOffline() const {
    {
        std::lock_guard l(m_);
        if (offline_) return true;
    }
    // With the error code form, exists() does not throw and returns false on failure, so a path
    // that cannot be checked counts as online. The lock is already released, which keeps file
    // access from holding up other callers.
    std::error_code ec;
    return std::filesystem::exists(root::path(kMapServiceOfflineFlagPath), ec);
}

void MapService::setDefaultDeviceLocation(std::optional<location::Location> location) {
    std::lock_guard l(m_);
    deviceLocation_ = std::move(location);
}

size_t MapService::submittedTicketCount() const {
    std::lock_guard l(m_);
    return submitted_;
}

void MapService::noteSubmitted() {
    std::lock_guard l(m_);
    // Counts submissions, so a ticket cancelled later still counts; reset() is what sets it back
    // to zero.
    ++submitted_;
}

void MapService::setNetworkActivityHandler(NetworkActivityHandler handler) {
    std::lock_guard l(m_);
    activityHandler_ = std::move(handler);
}

size_t MapService::ticketsUnderWay() const {
    std::lock_guard l(m_);
    return underWay_;
}

void MapService::noteUnderWay(bool started) {
    NetworkActivityHandler handler;
    {
        std::lock_guard l(m_);
        if (started) {
            // The handler hears just the changes between idle and busy. Two overlapping tickets
            // take the count through 1, 2, 1, 0 and cause one true and one false. The test for a
            // positive count below keeps the unsigned value from wrapping when a ticket ends after
            // reset().
            if (underWay_++ == 0) handler = activityHandler_;
        } else if (underWay_ > 0 && --underWay_ == 0) {
            handler = activityHandler_;
        }
    }
    // Called without the lock, so the handler may ask for ticketsUnderWay() or install another
    // handler.
    if (handler) handler(started);
}

GeoNetworkObserver& GeoNetworkObserver::sharedNetworkObserver() {
    static GeoNetworkObserver* o = [] {
        auto* made = new GeoNetworkObserver;
        registerSingletonReset([made] {
            std::lock_guard l(made->m_);
            made->observers_.clear();
        });
        return made;
    }();
    return *o;
}

bool GeoNetworkObserver::isNetworkReachable() const { return !MapService::sharedService().isOffline(); }

void GeoNetworkObserver::addNetworkReachableObserver(std::weak_ptr<void> owner, std::function<void(bool)> changed) {
    std::lock_guard l(m_);
    // The address serves as the identity and is not used to reach the owner. An owner that has
    // already gone gives null and is not registered, nor is an empty callback.
    const void* key = owner.lock().get();
    if (!key || !changed) return;
    for (auto& o : observers_)
        if (o.key == key) {
            // Registering the same owner again replaces its callback, so one change does not reach
            // it twice.
            o.changed = std::move(changed);
            return;
        }
    observers_.push_back({std::move(owner), key, std::move(changed)});
}

void GeoNetworkObserver::removeNetworkReachableObserver(const void* owner) {
    std::lock_guard l(m_);
    // Matching by plain address lets an owner remove itself from its destructor, when its weak
    // pointers have already expired.
    std::erase_if(observers_, [&](const Observer& o) { return o.key == owner; });
}

void GeoNetworkObserver::reachabilityChanged(bool reachable) {
    // Callbacks arrive later on the main queue, whichever thread made the change. They get the
    // value captured here, which may differ from the current state if it has changed again.
    dispatch::Queue::main()->async([this, reachable] {
        std::vector<std::function<void(bool)>> calls;
        {
            std::lock_guard l(m_);
            std::erase_if(observers_, [](const Observer& o) { return o.owner.expired(); });
            // Callbacks are copied, so one that is removed by an earlier callback in the same
            // round still runs this time, and one added during the round waits for the next
            // change.
            for (const auto& o : observers_) calls.push_back(o.changed);
        }
        // Outside the lock: an observer may remove itself or add another.
        for (const auto& c : calls) c(reachable);
    });
}

GeoMapService& GeoMapService::sharedService() {
    static GeoMapService* s = new GeoMapService;
    return *s;
}

void GeoMapService::submitUsageForTraits(const Traits& traits, const std::string& eventKey,
                                         std::optional<std::string> eventValue,
                                         const std::optional<plist::Value>& placeActionDetails, int32_t providerId) {
    UsageReport r;
    r.kind = "geoEvent";
    // As in MapService::submitUsageForTraits(), the action comes from the caller's traits and may
    // be unset.
    r.action = traits.action;
    r.eventKey = eventKey;
    r.eventValue = std::move(eventValue);
    r.providerId = providerId;
    (void)placeActionDetails;  // not recorded: no caller sends any
    record(std::move(r), traits);
}

}  // namespace kestros::maps
