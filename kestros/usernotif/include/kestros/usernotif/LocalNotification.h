#pragma once

// A local notification as it travels from the app that scheduled it (in a bulletin's context, for
// instance): an encoded property-list dictionary. Reading it keeps only the keys an app may be
// handed back, each of its own type; anything else is dropped. A notification that fired because
// the wearer entered or left a region carries that region.

#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::usernotif {

inline constexpr const char* kLocalNotificationErrorDomain = "kestros.usernotif.localNotification";
enum LocalNotificationErrorCode : int64_t {
    kLocalNotificationUnreadable = 1,  // not an encoded property list
    kLocalNotificationNotADictionary = 2,
    kLocalNotificationBadRegion = 3,  // a region without a valid centre and radius
};

struct LocalNotificationRegion {
    std::string identifier;
    double latitude = 0, longitude = 0;  // degrees
    double radius = 0;                   // metres
    bool operator==(const LocalNotificationRegion&) const = default;
};

struct LocalNotification {
    std::optional<std::string> alertTitle, alertBody, category, soundName;
    std::optional<double> fireDate;  // absolute time
    std::optional<LocalNotificationRegion> region;
    // The kept keys, as the app is handed them.
    plist::Value dictionary;

    bool triggeredByRegion() const { return region.has_value(); }

    static Result<LocalNotification> fromData(std::string_view data);
    static Result<LocalNotification> fromValue(const plist::Value& value);
};

}  // namespace kestros::usernotif
