#pragma once

// The activity record that apps hand to the activity-client service and get back from it.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/base/UUID.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/plist/Value.h"

namespace trailmand {

// Option keys of a record that the daemon reads.
// (The first four are the platform activity library's, so apps name them as the daemon does.)
using kestros::activity::TRKDedoZeduzedeAlwaysPickKey;
using kestros::activity::TRKDedoZeduzedeEligibleEvenWhenInBackgroundKey;
inline constexpr const char* TRKAlwaysAdvertiseKey = kestros::activity::TRKAlwaysAdvertise;
using kestros::activity::TRKDedoZeduzedeTypeTeamIDOverideKey;
inline constexpr const char* kLSAlwaysEligibleKey = "LSAlwaysEligible";
inline constexpr const char* kLSLivePastProcessExitKey = "LSLivePastProcessExit";

struct TRKActivityInfo {
    kestros::UUID uuid;
    uint32_t type = 1;
    std::optional<std::string> typeIdentifier;
    std::optional<std::string> dynamicIdentifier;
    std::optional<std::string> teamIdentifier;
    std::optional<std::string> title;
    std::optional<std::string> webpageURL;
    std::optional<kestros::plist::Bytes> streamsData;
    std::optional<kestros::plist::Bytes> encodedUserInfo;
    kestros::plist::Value options = kestros::plist::Value::dictionary({});
    std::optional<double> expirationDate;
    bool eligibleForRelavo = true;
    bool eligibleForReminders = false;

    bool operator==(const TRKActivityInfo&) const = default;
    std::string logString() const;
};

// An option's integer value (a number or a boolean), none when absent or of another kind.
std::optional<int64_t> TRKOptionInteger(const kestros::plist::Value& options, const char* key);
// An option's truth: a true boolean or a non-zero number.
bool TRKOptionIsTrue(const kestros::plist::Value& options, const char* key);

}  // namespace trailmand
