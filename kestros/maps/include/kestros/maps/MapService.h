#pragma once

// The map service: tickets that ask for the category list, a category's places, a text search,
// places by identifier and forward and reverse geocodes, and the usage reports an app sends
// about what the wearer does.
//
// The service is simulated. A submitted ticket is answered from the fixture file
// (ServiceFixture.h, read afresh for each answer so that a test or the simulator can change it)
// on the main queue, after the answer delay of the process clock. A ticket cancelled on the main
// queue before its answer never answers and drops its handler. While the service is offline (the
// process's own switch, or the flag file kMapServiceOfflineFlagPath that a test or a tool puts in
// the device root for every process) every ticket answers kGeoErrorNetworkUnavailable; a missing or bad fixture answers
// kGeoErrorServiceUnavailable; a request that finds nothing answers kGeoErrorNoResults (-901).
//
// Usage reports are appended, one JSON object a line, to kMapUsageLogPath under the device root,
// so that a test or another process sees what an app reported (UsageLog.h reads them back).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/location/LocationManager.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/maps/MapItem.h"
#include "kestros/time/Clock.h"

namespace kestros::maps {

inline constexpr char kMapServiceOfflineFlagPath[] = "/var/run/maps/offline";

// The context of a request: where to search and what the wearer is doing.
struct Traits {
    std::optional<MapRegion> mapRegion;
    std::optional<location::Location> deviceLocation;
    std::optional<int32_t> mode;    // the map mode; 4 is the transit mode
    std::optional<int32_t> source;  // the search source
    std::optional<int32_t> action;  // a usage action number
    std::optional<uint32_t> photosCount;
    std::optional<double> mapZoomLevel;
    std::optional<uint32_t> timeSinceMapEnteredForeground;  // seconds
    std::optional<uint32_t> timeSinceMapViewportChanged;    // seconds
    std::vector<int32_t> transportTypes;                    // in the order added

    bool hasMapRegion() const { return mapRegion.has_value(); }
    bool hasDeviceLocation() const { return deviceLocation.has_value(); }
    void setPhotosCount(uint32_t n) { photosCount = n; }
    void addTransportType(int32_t t) { transportTypes.push_back(t); }
    // A short text form for usage reports and logs (no coordinates: they stay out of the log).
    plist::Value summary() const;
};

// Called with true when a ticket's request starts and false when it ends (answered or cancelled).
using NetworkActivityHandler = std::function<void(bool active)>;

class MapServiceTicket : public std::enable_shared_from_this<MapServiceTicket> {
public:
    enum class Kind { CategoryList, Category, Search, PlaceLookup, ForwardGeocode, ReverseGeocode };

    virtual ~MapServiceTicket() = default;
    Kind kind() const { return kind_; }
    const std::optional<Traits>& traits() const { return traits_; }

    // A cancelled ticket never answers; its handler is dropped at once.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // The header text the service gave with its answer ("Coffee near ..."); none before it.
    std::optional<std::string> sectionHeader() const;

    // Internal.
    struct Request {
        std::optional<SearchCategoryPtr> category;
        uint32_t maxResults = 0;
        std::string text;
        std::optional<GeoAddress> address;
        std::vector<uint64_t> muids;
        bool includeETA = false;
        Coordinate coordinate;
    };

protected:
    MapServiceTicket(Kind kind, std::optional<Traits> traits, Request request)
        : kind_(kind), traits_(std::move(traits)), request_(std::move(request)) {}
    // Sends the request; answer runs on the main queue unless the ticket was cancelled.
    void start(NetworkActivityHandler activity, std::function<void(MapServiceTicket&)> answer);
    virtual void dropHandler() = 0;
    const Request& request() const { return request_; }
    void setSectionHeader(std::optional<std::string> header);

private:
    const Kind kind_;
    const std::optional<Traits> traits_;
    const Request request_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex m_;
    std::optional<std::string> sectionHeader_;
    NetworkActivityHandler activity_;
};

// The category list: the categories in service order, or an error (then none).
class CategoryListTicket final : public MapServiceTicket {
public:
    using Handler = std::function<void(std::optional<std::vector<SearchCategoryPtr>> categories, std::optional<Error> error)>;
    // One submission per ticket; a second one is ignored.
    void submitWithHandler(Handler handler, NetworkActivityHandler networkActivity = {});

    CategoryListTicket(std::optional<Traits> traits) : MapServiceTicket(Kind::CategoryList, std::move(traits), {}) {}

private:
    void dropHandler() override;
    std::mutex hm_;
    bool submitted_ = false;
    Handler handler_;
};

// Every other request answers map items.
class MapItemsTicket final : public MapServiceTicket {
public:
    using Handler = std::function<void(std::optional<std::vector<MapItemPtr>> items, std::optional<Error> error)>;
    // The refined form answers two lists: the refined results (the first) and, for a request
    // whose results the service could not refine, the plain ones (the second). The fixture's
    // answers are refined unless an entry says otherwise, so the second list is mostly absent.
    using RefinedHandler = std::function<void(std::optional<std::vector<MapItemPtr>> refined,
                                              std::optional<std::vector<MapItemPtr>> plain, std::optional<Error> error)>;
    void submitWithHandler(Handler handler, NetworkActivityHandler networkActivity = {});
    void submitWithRefinedHandler(RefinedHandler handler, NetworkActivityHandler networkActivity = {});

    MapItemsTicket(Kind kind, std::optional<Traits> traits, Request request)
        : MapServiceTicket(kind, std::move(traits), std::move(request)) {}

private:
    void dropHandler() override;
    void submit(RefinedHandler handler, NetworkActivityHandler networkActivity);
    std::mutex hm_;
    bool submitted_ = false;
    RefinedHandler handler_;
};

using CategoryListTicketPtr = std::shared_ptr<CategoryListTicket>;
using MapItemsTicketPtr = std::shared_ptr<MapItemsTicket>;

class MapService {
public:
    static MapService& sharedService();

    // The traits of a request made now: the wearer's last known location when one is set
    // (setDefaultDeviceLocation), nothing else.
    Traits defaultTraits() const;

    CategoryListTicketPtr ticketForCategoryListWithTraits(std::optional<Traits> traits);
    MapItemsTicketPtr ticketForCategory(const SearchCategoryPtr& category, uint32_t maxResults, std::optional<Traits> traits);
    MapItemsTicketPtr ticketForSearchQuery(const std::string& query, uint32_t maxResults, std::optional<Traits> traits);
    // Places by their identifiers, in the order asked (unknown ones left out); with includeETA the
    // places carry the fixture's estimates as travel times.
    MapItemsTicketPtr ticketForMUIDs(const std::vector<uint64_t>& muids, bool includeETA, std::optional<Traits> traits);
    MapItemsTicketPtr ticketForForwardGeocodeAddress(const GeoAddress& address, std::optional<Traits> traits);
    MapItemsTicketPtr ticketForForwardGeocodeString(const std::string& text, std::optional<Traits> traits);
    MapItemsTicketPtr ticketForReverseGeocodeCoordinate(const Coordinate& coordinate, std::optional<Traits> traits);

    // Usage reports (recorded; see above). The traits of a report are defaultTraits() with the
    // action set, unless the call gives its own.
    void submitUsageForTraitsWithAction(int32_t action);
    void submitUsageForTraitsWithActionMapItem(int32_t action, const MapItemPtr& item);
    void submitUsageForTraitsWithActionCategoriesDisplayedCategorySelected(int32_t action,
                                                                          const std::vector<SearchCategoryPtr>& displayed,
                                                                          const SearchCategoryPtr& selected);
    void submitUsageForTraits(const Traits& traits, const MapItemPtr& item, double timestamp, int32_t resultIndex);
    // A selection among results: the chosen item, an event key number and a value text.
    void submitUserActionEventKeyEventValue(const MapItemPtr& item, int32_t eventKey, std::optional<std::string> eventValue);

    // ---- controls of the simulated service (tests, the device simulator) ----
    void setAnswerDelay(time::Duration delay);
    time::Duration answerDelay() const;
    // This process's switch; isOffline() also answers true while the flag file exists.
    void setOffline(bool offline);
    bool isOffline() const;
    void setDefaultDeviceLocation(std::optional<location::Location> location);
    // Tickets submitted since start (or the last reset), answered or not.
    size_t submittedTicketCount() const;
    // The service's network activity as a whole: called with true when a first ticket goes out
    // while none was under way, with false when the last one under way is answered or cancelled
    // (on the thread that answered or cancelled it: the main queue for answers). One handler a
    // process; nullptr removes it.
    void setNetworkActivityHandler(NetworkActivityHandler handler);
    size_t ticketsUnderWay() const;

    static constexpr time::Duration kDefaultAnswerDelay = std::chrono::milliseconds(250);

private:
    MapService() = default;
    void reset();
    void noteSubmitted();
    void noteUnderWay(bool started);
    mutable std::mutex m_;
    NetworkActivityHandler activityHandler_;
    size_t underWay_ = 0;
    time::Duration delay_ = kDefaultAnswerDelay;
    bool offline_ = false;
    std::optional<location::Location> deviceLocation_;
    size_t submitted_ = 0;
    friend class MapServiceTicket;
};

// Whether the geo services' network (through the paired phone) can be reached: not while the map
// service is offline. Observers hear of changes of this process's switch, on the main queue, with
// the new state; an observer whose owner is gone is dropped.
class GeoNetworkObserver {
public:
    static GeoNetworkObserver& sharedNetworkObserver();
    bool isNetworkReachable() const;
    void addNetworkReachableObserver(std::weak_ptr<void> owner, std::function<void(bool reachable)> changed);
    void removeNetworkReachableObserver(const void* owner);

    // Internal: the switch changed.
    void reachabilityChanged(bool reachable);

private:
    GeoNetworkObserver() = default;
    struct Observer {
        std::weak_ptr<void> owner;
        const void* key;
        std::function<void(bool)> changed;
    };
    mutable std::mutex m_;
    std::vector<Observer> observers_;
    friend class MapService;
};

// The geo services' own usage submission, under which the app's usage categories end.
class GeoMapService {
public:
    static GeoMapService& sharedService();
    void submitUsageForTraits(const Traits& traits, const std::string& eventKey, std::optional<std::string> eventValue,
                              const std::optional<plist::Value>& placeActionDetails, int32_t providerId);

private:
    GeoMapService() = default;
};

}  // namespace kestros::maps
