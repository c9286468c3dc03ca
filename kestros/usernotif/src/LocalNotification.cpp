/*
 * Turns an encoded or already decoded property list into a typed local notification, rebuilding
 * the dictionary from accepted keys instead of copying the input. Decoding feeds the dictionary
 * reader, which in turn has the region checked by a helper. Optional fields of the wrong type are
 * silently left out, whereas a malformed region fails the whole read.
 */
#include "kestros/usernotif/LocalNotification.h"

#include <cmath>

#include "kestros/plist/Serialization.h"

namespace kestros::usernotif {

namespace {

Error failure(LocalNotificationErrorCode code, std::string text) {
    return Error(kLocalNotificationErrorDomain, code, std::move(text));
}

Result<LocalNotificationRegion> readRegion(const plist::Value& v) {
    if (!v.isDictionary()) return failure(kLocalNotificationBadRegion, "the region is not a dictionary");
    LocalNotificationRegion r;
    // A missing identifier, or one that is not a string, becomes the empty string and does not
    // fail the region.
    r.identifier = v.getString("identifier").value_or("");
    auto latitude = v.getDouble("latitude"), longitude = v.getDouble("longitude"), radius = v.getDouble("radius");
    if (!latitude || !longitude || !radius) return failure(kLocalNotificationBadRegion, "the region lacks its centre or radius");
    // The finite checks are needed because a comparison with NaN is false, so NaN would pass the
    // range test. The limits themselves are allowed: latitude 90 is accepted, 90.5 is refused.
    if (!std::isfinite(*latitude) || std::fabs(*latitude) > 90 || !std::isfinite(*longitude) || std::fabs(*longitude) > 180)
        return failure(kLocalNotificationBadRegion, "the region's centre is not on the earth");
    // Zero is a valid radius.
    if (!std::isfinite(*radius) || *radius < 0) return failure(kLocalNotificationBadRegion, "the region's radius is not a distance");
    r.latitude = *latitude, r.longitude = *longitude, r.radius = *radius;
    return r;
}

}  // namespace

Result<LocalNotification> LocalNotification::fromData(std::string_view data) {
    auto decoded = plist::decode(data);
    if (!decoded) return failure(kLocalNotificationUnreadable, "not an encoded property list: " + decoded.error().localizedDescription());
    return fromValue(*decoded);
}

Result<LocalNotification> LocalNotification::fromValue(const plist::Value& value) {
    if (!value.isDictionary()) return failure(kLocalNotificationNotADictionary, "a local notification is a dictionary");
    LocalNotification n;
    plist::Dictionary kept;
    for (const char* key : {"alertTitle", "alertBody", "category", "soundName"}) {
        auto s = value.getString(key);
        if (!s) continue;
        kept.set(key, plist::Value(*s));
        if (std::string_view(key) == "alertTitle") n.alertTitle = s;
        else if (std::string_view(key) == "alertBody") n.alertBody = s;
        else if (std::string_view(key) == "category") n.category = s;
        else n.soundName = s;
    }
    // An infinite or NaN date is treated like an absent one, leaving both the field and the kept
    // key unset.
    if (auto d = value.getDate("fireDate"); d && std::isfinite(*d)) {
        n.fireDate = d;
        kept.set("fireDate", plist::Value::date(*d));
    }
    // Has no typed field of its own, so it is reachable only through the dictionary.
    if (auto info = value.getDictionary("userInfo")) kept.set("userInfo", *info);
    // Tests for presence, not type, so that a region of the wrong type reaches readRegion and is
    // reported as an error.
    if (const auto* region = value.get("region")) {
        auto r = readRegion(*region);
        if (!r) return r.error();
        n.region = *r;
        // Built from the checked values, so extra keys inside the incoming region do not survive.
        kept.set("region", plist::Value::dictionary({{"identifier", plist::Value(r->identifier)},
                                                     {"latitude", plist::Value::real(r->latitude)},
                                                     {"longitude", plist::Value::real(r->longitude)},
                                                     {"radius", plist::Value::real(r->radius)}}));
    }
    n.dictionary = std::move(kept).freeze();
    return n;
}

}  // namespace kestros::usernotif
