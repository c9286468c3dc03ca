/*
 * Builds map items around a GeoMapItem record and derives read-only views from it. Each factory
 * fills a record and passes it to the private constructor with two flags: the caller's placeholder
 * choice, and one that is true just for the current-location item. The accessors read that record
 * and turn absent parts into an empty result.
 */
#include "kestros/maps/MapItem.h"

namespace kestros::maps {

MapItemPtr MapItem::create(GeoMapItem geoMapItem, bool isPlaceHolder) {
    return MapItemPtr(new MapItem(std::move(geoMapItem), isPlaceHolder, false));
}

MapItemPtr MapItem::createWithLocation(const location::Location& fix) {
    GeoMapItem g;
    g.center = fix.coordinate;
    return MapItemPtr(new MapItem(std::move(g), false, false));
}

MapItemPtr MapItem::createWithPlacemark(const Coordinate& coordinate, const plist::Value& addressDictionary) {
    GeoMapItem g;
    g.center = coordinate;
    if (addressDictionary.isDictionary()) g.address = GeoAddress::fromAddressDictionary(addressDictionary);
    return MapItemPtr(new MapItem(std::move(g), false, false));
}

MapItemPtr MapItem::mapItemForCurrentLocation(const std::optional<location::Location>& lastFix) {
    GeoMapItem g;
    g.name = "Current Location";
    // A negative accuracy marks a fix without a valid position, so the item keeps its name but has
    // no centre, and location() then reports -1 as well.
    if (lastFix && lastFix->horizontalAccuracy >= 0) g.center = lastFix->coordinate;
    return MapItemPtr(new MapItem(std::move(g), false, true));
}

std::string MapItem::droppedPinTitle() { return "Dropped Pin"; }

std::optional<std::string> MapItem::telephonyURLWithDestinationID(const std::string& phoneNumber) {
    // Only dialling characters pass, so a number from a server cannot add URL parts.
    std::string dial;
    bool digit = false;
    for (char c : phoneNumber) {
        if (c >= '0' && c <= '9') {
            dial += c;
            digit = true;
        } else if (c == '+' || c == '*' || c == '#') {
            dial += c;
        }
    }
    // Symbols alone are not a number: "*#" gives no URL, while "+44 (0)12" gives "tel:+44012".
    if (!digit) return std::nullopt;
    return "tel:" + dial;
}

location::Location MapItem::location() const {
    location::Location fix;
    if (geo_.center) {
        fix.coordinate = *geo_.center;
        fix.horizontalAccuracy = 0;
    } else {
        fix.horizontalAccuracy = -1;
    }
    return fix;
}

std::optional<std::string> MapItem::firstLocalizedCategoryName() const {
    if (geo_.categoryNames.empty()) return std::nullopt;
    return geo_.categoryNames.front();
}

plist::Value MapItem::addressDictionary() const {
    return geo_.address ? geo_.address->addressDictionary() : plist::Value::dictionary({});
}

}  // namespace kestros::maps
