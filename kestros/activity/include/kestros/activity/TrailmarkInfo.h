#pragma once

// The activity info record: what an app tells the hand-over service of one of its activities, and
// what the service gives back when asked. It travels over the activity-client service as a keyed
// archive of class "KRTrailmarkInfo", whose values may only be dictionaries, numbers, data,
// strings, UUIDs (as text), dates (absolute seconds) and URLs (as text).
//
// The user-info coding of the platform lives here too: apps send their user info in the newer
// encoding (a binary property list); older peers read the older one (a keyed archive of the same
// value).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace kestros::activity {

// The activity type of browsing the web: an activity of it is advertised by its page's host.
inline constexpr const char* KRActivityTypeBrowsingWeb = "KRUserActivityTypeBrowsingWeb";
// The activity type of a game controller: advertised without a team.
inline constexpr const char* KRActivityTypeGameController = "com.quillon.gamecontroller.activity";

class KRTrailmarkInfo : public plist::Archivable {
public:
    static constexpr const char* kClassName = "KRTrailmarkInfo";

    std::optional<UUID> uuid;
    uint32_t type = 1;
    std::string typeIdentifier;
    std::optional<std::string> dynamicIdentifier;
    std::string teamIdentifier;
    std::optional<std::string> title;
    std::optional<std::string> webpageURL;
    std::optional<plist::Bytes> streamsData;
    std::optional<plist::Bytes> encodedUserInfo;
    // A dictionary, when given.
    std::optional<plist::Value> options;
    // Absolute seconds.
    std::optional<double> expirationDate;
    bool eligibleForRelavo = true;
    // Whether the app offers the activity for reminders; records of older apps carry none (false).
    bool eligibleForReminders = false;

    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<KRTrailmarkInfo>> decode(plist::Unarchiver& coder);
    // Registers the class with the archive reader (once per process is enough).
    static void registerClass();

    // "<uuid> <type>:<typeIdentifier>[:dynamic] \"title\"", for log lines; no user info.
    std::string logString() const;
};
using KRTrailmarkInfoPtr = std::shared_ptr<KRTrailmarkInfo>;

// The plain classes a record's values may be of (UUIDs and URLs travel as strings): dictionaries,
// numbers, data, strings and dates. A record holding any other (an array, a null, an archived
// object) does not decode.
const std::set<std::string>& trailmarkInfoPlainClasses();
// The classes of a record's position in the service's interface: the record and its plain classes.
const std::set<std::string>& trailmarkInfoAllowedClasses();

// The user info of an activity in the newer encoding; none when the value cannot be encoded.
std::optional<plist::Bytes> packUserInfo(const plist::Value& userInfo);
// The reverse; none for bytes that are no such encoding.
std::optional<plist::Value> unpackUserInfo(const plist::Bytes& encoded);

}  // namespace kestros::activity
