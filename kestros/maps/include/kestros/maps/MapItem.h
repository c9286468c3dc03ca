#pragma once

// A map item: one place as the map framework hands it to an app (a search result, a geocoded
// address, the wearer's own location). It wraps the geo services' record of the place and adds
// what an app asks of it. Apps subclass it (a dropped pin answers its own name); the virtual
// members are the ones a subclass may answer differently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/location/LocationManager.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/plist/Value.h"

namespace kestros::maps {

class MapItem;
using MapItemPtr = std::shared_ptr<MapItem>;

class MapItem : public std::enable_shared_from_this<MapItem> {
public:
    // initWithGeoMapItem:isPlaceHolderPlace:
    static MapItemPtr create(GeoMapItem geoMapItem, bool isPlaceHolder = false);
    // initWithPlace:isPlaceHolderPlace: (a place and a geo map item are one record here).
    static MapItemPtr createWithPlace(GeoMapItem place, bool isPlaceHolder) { return create(std::move(place), isPlaceHolder); }
    // A place at a location fix, without a name (what a dropped pin starts from).
    static MapItemPtr createWithLocation(const location::Location& fix);
    // initWithPlacemark: a place at a coordinate with an address dictionary ("Street", "City",
    // "State", "ZIP", "Country", "CountryCode").
    static MapItemPtr createWithPlacemark(const Coordinate& coordinate, const plist::Value& addressDictionary);
    // The item that stands for the wearer's location, placed at the last fix when one is given.
    static MapItemPtr mapItemForCurrentLocation(const std::optional<location::Location>& lastFix = std::nullopt);
    // The title of a pin the wearer dropped.
    static std::string droppedPinTitle();
    // "tel:" and the number's dialling characters (digits, "+", "*", "#"); none when no digit is left.
    static std::optional<std::string> telephonyURLWithDestinationID(const std::string& phoneNumber);

    virtual ~MapItem() = default;

    virtual std::optional<std::string> name() const { return geo_.name; }
    virtual bool isCurrentLocation() const { return isCurrentLocation_; }

    const GeoMapItem& geoMapItem() const { return geo_; }
    bool isPlaceHolder() const { return isPlaceHolder_; }
    std::optional<std::string> phoneNumber() const { return geo_.phoneNumber; }
    // The place's centre; none for a place without one.
    std::optional<Coordinate> coordinate() const { return geo_.center; }
    // The place as a location fix (at its centre; horizontal accuracy -1 when it has none).
    location::Location location() const;
    std::optional<std::string> firstLocalizedCategoryName() const;
    bool hasUserRatingScore() const { return geo_.normalizedUserRatingScore.has_value(); }
    float normalizedUserRatingScore() const { return geo_.normalizedUserRatingScore.value_or(0.f); }
    // The recommended transport type (automobile when the place names none) and the travel
    // distance with a type (0 when unknown), in whole metres.
    int32_t recommendedTransportType() const { return geo_.recommendedTransportType.value_or(0); }
    uint32_t travelDistanceForTransportType(int32_t transportType) const {
        return geo_.travelDistanceForTransportType(transportType);
    }
    std::string singleLineAddress() const { return geo_.address ? geo_.address->singleLineAddress() : std::string(); }
    plist::Value addressDictionary() const;

protected:
    MapItem(GeoMapItem geo, bool isPlaceHolder, bool isCurrentLocation)
        : geo_(std::move(geo)), isPlaceHolder_(isPlaceHolder), isCurrentLocation_(isCurrentLocation) {}

private:
    GeoMapItem geo_;
    bool isPlaceHolder_ = false;
    bool isCurrentLocation_ = false;
};

}  // namespace kestros::maps
