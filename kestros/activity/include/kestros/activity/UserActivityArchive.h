#pragma once

// The stored form of a user activity (what a calendar item keeps as its app link): a binary
// property list {"activityType": text, "title": text (optional), "userInfo": dictionary (optional),
// "webpageURL": text (optional, kept in the user info under "webpageURL")}. The bytes come from synced
// data, so reading them checks every field: anything else, or more than kMaxArchivedActivityBytes,
// gives no activity.

#include <string>
#include <string_view>

#include "kestros/activity/UserActivity.h"

namespace kestros::activity {

inline constexpr size_t kMaxArchivedActivityBytes = 64 * 1024;

// None (nullptr) when the bytes are not the stored form of an activity.
UserActivityPtr userActivityFromArchivedData(std::string_view bytes);
// The stored form ("" when the activity has no type).
std::string archivedDataForUserActivity(const UserActivity& activity);

}  // namespace kestros::activity
