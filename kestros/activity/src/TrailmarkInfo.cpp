/*
 * Converts activity records to and from a keyed archive and names the classes a record may
 * contain. Decoding makes two passes: the first checks the class of each value under a known key,
 * the second reads the fields and checks their ranges. A record that fails either pass yields an
 * Error and no partly filled object. The two functions at the end turn user info into the binary
 * plist bytes a record carries, and back.
 */
#include "kestros/activity/TrailmarkInfo.h"

#include <fmt/format.h>

#include <mutex>

#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"

namespace kestros::activity {

namespace {
constexpr const char* kUUID = "uuid";
constexpr const char* kType = "type";
constexpr const char* kTypeIdentifier = "typeIdentifier";
constexpr const char* kDynamicIdentifier = "dynamicIdentifier";
constexpr const char* kTeamIdentifier = "teamIdentifier";
constexpr const char* kTitle = "title";
constexpr const char* kWebpageURL = "webpageURL";
constexpr const char* kStreamsData = "streamsData";
constexpr const char* kEncodedUserInfo = "encodedUserInfo";
constexpr const char* kOptions = "options";
constexpr const char* kExpirationDate = "expirationDate";
constexpr const char* kEligibleForRelavo = "eligibleForRelavo";
constexpr const char* kEligibleForReminders = "eligibleForReminders";

// The keys that decode screens before it reads a field. A new field must be listed here too, or
// its value would be read without the class check.
constexpr const char* kKeys[] = {kUUID,  kType,       kTypeIdentifier, kDynamicIdentifier, kTeamIdentifier,
                                 kTitle, kWebpageURL, kStreamsData,    kEncodedUserInfo,   kOptions,
                                 kExpirationDate, kEligibleForRelavo, kEligibleForReminders};

// The first class in v (depth first) that a record may not hold, or none.
std::optional<std::string> refusedClass(const plist::Value& v, int depth = 0) {
    // The outermost value has depth 0, so one at depth 32 is still examined and one at depth 33 is
    // refused. The limit also bounds the recursion on hostile or damaged input.
    if (depth > 32) return std::string("(nested deeper than 32)");  // deeper than any record needs
    const char* name = qpc::plistClassName(v);
    // An empty class name is refused as well, since the set holds no empty string. The plist
    // type's name then stands in for it in the error message.
    if (!trailmarkInfoPlainClasses().count(name)) return std::string(*name ? name : plist::typeName(v.type()));
    for (const auto& [k, e] : v.entries())
        if (auto refused = refusedClass(e, depth + 1)) return refused;
    return std::nullopt;
}
}  // namespace

// Unset optional fields are left out, and decode reads a missing key back as unset. The kind, the
// type and team identifiers and the two flags are written even when empty or zero.
void KRTrailmarkInfo::encodeWithCoder(plist::Archiver& coder) const {
    if (uuid) coder.encodeString(kUUID, uuid->string());
    coder.encodeInt(kType, int64_t(type));
    coder.encodeString(kTypeIdentifier, typeIdentifier);
    if (dynamicIdentifier) coder.encodeString(kDynamicIdentifier, *dynamicIdentifier);
    coder.encodeString(kTeamIdentifier, teamIdentifier);
    if (title) coder.encodeString(kTitle, *title);
    if (webpageURL) coder.encodeString(kWebpageURL, *webpageURL);
    if (streamsData) coder.encodeData(kStreamsData, *streamsData);
    if (encodedUserInfo) coder.encodeData(kEncodedUserInfo, *encodedUserInfo);
    // Options that are no dictionary are dropped here, because decode refuses a whole record that
    // holds such options.
    if (options && options->isDictionary()) coder.encodeValue(kOptions, *options);
    if (expirationDate) coder.encodeDouble(kExpirationDate, *expirationDate);
    coder.encodeBool(kEligibleForRelavo, eligibleForRelavo);
    coder.encodeBool(kEligibleForReminders, eligibleForReminders);
}

Result<std::shared_ptr<KRTrailmarkInfo>> KRTrailmarkInfo::decode(plist::Unarchiver& coder) {
    // A value of a class outside the record's list refuses the whole record, as the service's
    // allowed classes refuse an argument: nothing of it is taken.
    for (const char* key : kKeys) {
        if (!coder.containsValue(key)) continue;
        // Numbers and booleans are stored in place; everything else by reference.
        if (coder.decodeBool(key) || coder.decodeInt(key) || coder.decodeDouble(key)) continue;
        // The key is known to be present at this point, so an empty result means an object that
        // can't be taken as a plain value, not a missing field.
        auto v = coder.decodeValue(key);
        if (!v) return Error("KRTrailmarkInfo", 4, fmt::format("the record's {} is an object it may not hold", key));
        if (auto refused = refusedClass(*v))
            return Error("KRTrailmarkInfo", 4,
                         fmt::format("the record's {} holds a value of class {}, which it may not hold", key, *refused));
    }
    auto info = std::make_shared<KRTrailmarkInfo>();
    if (auto s = coder.decodeString(kUUID)) {
        auto u = UUID::parse(*s);
        if (!u) return Error("KRTrailmarkInfo", 1, "the record's identifier is no UUID");
        info->uuid = *u;
    }
    if (coder.containsValue(kType)) {
        auto t = coder.decodeInt(kType);
        // The range is checked before the cast below, which would otherwise wrap: 4294967296 would
        // become 0 and pass for another kind.
        if (!t || *t < 0 || *t > int64_t(UINT32_MAX)) return Error("KRTrailmarkInfo", 2, "the record's kind is out of range");
        info->type = uint32_t(*t);
    }
    info->typeIdentifier = coder.decodeString(kTypeIdentifier).value_or("");
    info->dynamicIdentifier = coder.decodeString(kDynamicIdentifier);
    info->teamIdentifier = coder.decodeString(kTeamIdentifier).value_or("");
    info->title = coder.decodeString(kTitle);
    info->webpageURL = coder.decodeString(kWebpageURL);
    info->streamsData = coder.decodeData(kStreamsData);
    info->encodedUserInfo = coder.decodeData(kEncodedUserInfo);
    if (auto o = coder.decodeValue(kOptions)) {
        if (!o->isDictionary()) return Error("KRTrailmarkInfo", 3, "the record's options are no dictionary");
        info->options = std::move(*o);
    }
    info->expirationDate = coder.decodeDouble(kExpirationDate);
    // A record without these keys counts as eligible for Relavo and not eligible for reminders.
    info->eligibleForRelavo = coder.decodeBool(kEligibleForRelavo).value_or(true);
    info->eligibleForReminders = coder.decodeBool(kEligibleForReminders).value_or(false);
    return info;
}

// May be called repeatedly and from several threads; the once_flag lets a single registration
// through.
void KRTrailmarkInfo::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] { plist::registerArchivableClass<KRTrailmarkInfo>(kClassName); });
}

// With no uuid, type 1, identifier "a.b", dynamic identifier "x" and title "T", the result is: -
// 1:a.b:x "T".
std::string KRTrailmarkInfo::logString() const {
    return fmt::format("{} {}:{}{} \"{}\"", uuid ? uuid->string() : std::string("-"), type, typeIdentifier,
                       dynamicIdentifier ? ":" + *dynamicIdentifier : std::string(), title.value_or(""));
}

const std::set<std::string>& trailmarkInfoPlainClasses() {
    static const std::set<std::string> classes{"NSDictionary", "NSNumber", "NSData", "NSString", "NSDate"};
    return classes;
}

// Adds the record's own class to the plain ones. refusedClass checks against the plain set
// instead, so a record's fields are not given leave to hold another record.
const std::set<std::string>& trailmarkInfoAllowedClasses() {
    static const std::set<std::string> classes = [] {
        std::set<std::string> all = trailmarkInfoPlainClasses();
        all.insert(KRTrailmarkInfo::kClassName);
        return all;
    }();
    return classes;
}

std::optional<plist::Bytes> packUserInfo(const plist::Value& userInfo) {
    auto r = plist::encodeBinary(userInfo);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Empty and malformed input both give none, so a caller can't tell the two apart.
std::optional<plist::Value> unpackUserInfo(const plist::Bytes& encoded) {
    if (encoded.empty()) return std::nullopt;
    auto r = plist::decodeBinary(encoded);
    if (!r) return std::nullopt;
    return std::move(*r);
}

}  // namespace kestros::activity
