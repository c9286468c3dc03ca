#pragma once

// The name of the map area in view: the browsing mode's title. The provider reverse-geocodes the
// centre of the visible map area through the map service and turns the answer into a title at the
// level the visible area calls for (a town when zoomed in, its region further out, the country
// from far away). Requests wait half a second so that a map still moving sends none; a newer
// request cancels the older one. Main thread only; answers hop to the main queue before they
// touch anything.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/Geometry.h"
#include "kestros/maps/MapService.h"
#include "kestros/time/Clock.h"

namespace peltomaps {

class PeltoReverseGeocodeProvider;

// What an update asks for.
enum PeltoReverseGeocodeType : uint32_t {
    // The area has the same title as before: nothing happens.
    PeltoReverseGeocodeTypeNone = 0,
    // Same place, other zoom: the title is recomputed from the last answer, without a request.
    PeltoReverseGeocodeTypeTitleOnly = 1,
    // The centre moved to where the title may differ: a request.
    PeltoReverseGeocodeTypeMoved = 2,
    // A forced update: always a request.
    PeltoReverseGeocodeTypeForced = 3,
};

class PeltoReverseGeocodeObserver {
public:
    virtual ~PeltoReverseGeocodeObserver() = default;
    // A request of the type is on its way (sent only for types that need one).
    virtual void reverseGeocodeProviderStartedGeocodeType(PeltoReverseGeocodeProvider& provider, uint32_t type) = 0;
    // A new title; none when the area has no name (or the request failed).
    virtual void reverseGeocodeProviderGeocodedTitle(PeltoReverseGeocodeProvider& provider,
                                                     const std::optional<std::string>& title) = 0;
};

class PeltoReverseGeocodeProvider : public std::enable_shared_from_this<PeltoReverseGeocodeProvider> {
public:
    static std::shared_ptr<PeltoReverseGeocodeProvider> create();
    ~PeltoReverseGeocodeProvider();

    // Observers are held weakly; adding one twice keeps one entry.
    void addObserver(const std::shared_ptr<PeltoReverseGeocodeObserver>& observer);
    void removeObserver(const PeltoReverseGeocodeObserver* observer);
    size_t observerCount() const;

    // Records the area as pending and, by the type the area calls for, does nothing, recomputes
    // the title, or (after cancelling any running request and timer) announces the type and sends
    // a request kRequestDelay later.
    void updateWithCenterCoordinate(const kestros::maps::Coordinate& center, const kestros::maps::MapRect& visibleRegion,
                                    bool forceUpdate);

    // The type an unforced update of this area gets now.
    uint32_t geocodeTypeForCenterCoordinate(const kestros::maps::Coordinate& center,
                                            const kestros::maps::MapRect& visibleRegion) const;
    // The last title given to the observers (none before the first).
    const std::optional<std::string>& currentTitle() const { return title_; }
    // A request is waiting for its delay or for the service's answer.
    bool hasPendingRequest() const { return timerGeneration_ != 0 || ticket_ != nullptr; }

    // Which part of an address names an area of this width (metres across the visible map).
    enum class TitleLevel { Locality = 0, AdministrativeArea = 1, Country = 2 };
    static TitleLevel titleLevelForVisibleWidth(double metres);
    // The title of an answer at a level: the address part of the level, else the next wider one
    // that the address has, else the place's name; none for a place without any.
    static std::optional<std::string> titleForPlace(const kestros::maps::GeoMapItem& place, TitleLevel level);
    // Metres across the rectangle at its centre's latitude.
    static double visibleWidthInMetres(const kestros::maps::MapRect& rect);

    static constexpr kestros::time::Duration kRequestDelay = std::chrono::milliseconds(500);
    // Widths up to these show the town and the region; anything wider, the country.
    static constexpr double kLocalityMaximumWidth = 50'000;
    static constexpr double kAdministrativeAreaMaximumWidth = 1'000'000;
    // A centre that moved by more than this share of the visible width may lie under another name.
    static constexpr double kMovedFraction = 0.25;

    explicit PeltoReverseGeocodeProvider(int);  // use create()

private:
    struct Area {
        kestros::maps::Coordinate center;
        kestros::maps::MapRect visibleRegion;
    };
    void cancelRequest();
    // A request waits for its timer or for the service.
    bool requestUnderWay() const;
    void sendRequest(uint64_t generation);
    void handleAnswer(const std::shared_ptr<kestros::maps::MapItemsTicket>& ticket,
                      std::optional<std::vector<kestros::maps::MapItemPtr>> items, std::optional<kestros::Error> error);
    void publishTitle(const std::optional<std::string>& title);
    void publishStarted(uint32_t type);
    std::vector<std::shared_ptr<PeltoReverseGeocodeObserver>> liveObservers();

    struct ObserverEntry {
        std::weak_ptr<PeltoReverseGeocodeObserver> observer;
        const PeltoReverseGeocodeObserver* key;
    };
    std::vector<ObserverEntry> observers_;
    std::optional<Area> pending_;    // the area of the last update
    std::optional<Area> requested_;  // the area of the last request sent (or waiting to be)
    std::optional<kestros::maps::GeoMapItem> lastResult_;
    std::optional<TitleLevel> lastLevel_;
    std::optional<std::string> title_;
    uint64_t timerGeneration_ = 0;  // of the waiting timer; 0 when none waits
    uint64_t nextGeneration_ = 0;
    std::shared_ptr<kestros::maps::MapItemsTicket> ticket_;
};

}  // namespace peltomaps
