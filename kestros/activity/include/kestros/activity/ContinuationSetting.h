#pragma once

// Activity continuation as the wearer switches it in the settings: whether this device offers its
// activities to the wearer's other devices, and whether it takes theirs. The hand-over daemon keeps
// the two switches as preferences of its own domain and reads them at every pass; whoever changes
// either posts kActivityContinuationChangedNotification, so the daemon re-reads them at once
// instead of at its next pass (which may be far off while nothing else happens).

#include <string_view>

#include "kestros/base/Error.h"

namespace kestros::activity {

inline constexpr const char* kActivityContinuationChangedNotification = "com.quillon.relavo.continuationchanged";
// Where the switches live: the hand-over daemon's domain, user "mobile" (the settings' user).
inline constexpr const char* kActivityContinuationDomain = "com.quillon.basilane.trailmand";
inline constexpr const char* kActivityAdvertisingAllowedKey = "ActivityAdvertisingAllowed";
inline constexpr const char* kActivityReceivingAllowedKey = "ActivityReceivingAllowed";

struct ActivityContinuationSetting {
    bool advertising = true;  // unset reads as allowed
    bool receiving = true;
};

// The switches as stored now (re-read from the file).
ActivityContinuationSetting activityContinuationSetting();
// Sets both switches (the settings' one toggle) and posts the notification.
Status setActivityContinuationEnabled(bool enabled);
// Sets them one by one; posts once when either was written.
Status setActivityContinuationSetting(const ActivityContinuationSetting& setting);
// True for a preference whose change is a change of the switches, however it was written
// (e.g. by a generic preferences tool, which must then post the notification itself).
bool isActivityContinuationPreference(std::string_view domain, std::string_view key);
void postActivityContinuationChanged();

}  // namespace kestros::activity
