#include "trailmand/Server/TRKAdvertisableItem.h"

#include <fmt/format.h>

#include "kestros/activity/ActivityHash.h"
#include "kestros/plist/KeyedArchive.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

namespace {

std::string orNull(const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); }

// The kind's name and a colon, except for the usual kind (user activity).
std::string kindPrefix(uint32_t type) {
    return type == TRKSuggestedActionTypeUserActivity ? std::string() : TRKSuggestedActionTypeName(type) + ":";
}

}  // namespace

TRKAdvertisableItem::TRKAdvertisableItem(kestros::UUID uuid, const std::shared_ptr<TRKPivantaManager>& manager)
    : uuid_(uuid), manager_(manager) {}

TRKAdvertisableItem::~TRKAdvertisableItem() = default;

void TRKAdvertisableItem::setWebpageURL(std::optional<std::string> url) { webpageURL_.set(std::move(url)); }

std::optional<Bytes> TRKAdvertisableItem::encodedUserInfo() const {
    std::lock_guard l(itemLock_);
    return encodedUserInfo_;
}

void TRKAdvertisableItem::setEncodedUserInfo(std::optional<Bytes> data) {
    std::lock_guard l(itemLock_);
    encodedUserInfo_ = std::move(data);
    encodedUserInfoOldCache_.reset();
}

std::optional<Bytes> TRKAdvertisableItem::encodedUserInfoOld() const {
    std::lock_guard l(itemLock_);
    if (encodedUserInfoOldCache_) return encodedUserInfoOldCache_;
    if (!encodedUserInfo_) return std::nullopt;
    // Nothing is cached for user info that cannot be read, so that it is tried again.
    auto object = kestros::activity::unpackUserInfo(*encodedUserInfo_);
    if (!object) return std::nullopt;
    auto archive = kestros::plist::archivedData(*object);
    if (!archive) return std::nullopt;
    encodedUserInfoOldCache_ = std::move(*archive);
    return encodedUserInfoOldCache_;
}

bool TRKAdvertisableItem::update(const kestros::activity::KRTrailmarkInfo& info) {
    setTitle(info.title);
    setEncodedUserInfo(info.encodedUserInfo);
    setExpirationDate(info.expirationDate);
    setEligibleForRelavo(info.eligibleForRelavo);
    setEligibleForReminders(info.eligibleForReminders);
    setWebpageURL(info.webpageURL);
    setStreamsData(info.streamsData);
    setOptions(info.options);
    // The record carries what the app encoded now, so an earlier failure no longer stands.
    setEncodedUserInfoError(std::nullopt);
    return true;
}

kestros::activity::KRTrailmarkInfoPtr TRKAdvertisableItem::copyTrailmarkInfoWithUUID(bool withUUID) const {
    auto info = std::make_shared<kestros::activity::KRTrailmarkInfo>();
    if (withUUID) info->uuid = uuid();
    info->type = type();
    info->typeIdentifier = typeIdentifier();
    info->dynamicIdentifier = dynamicIdentifier();
    info->teamIdentifier = teamID();
    info->title = title();
    info->webpageURL = webpageURL();
    info->streamsData = streamsData();
    info->encodedUserInfo = encodedUserInfo();
    info->options = options();
    info->expirationDate = expirationDate();
    info->eligibleForRelavo = eligibleForRelavo();
    info->eligibleForReminders = eligibleForReminders();
    return info;
}

std::optional<Bytes> TRKAdvertisableItem::advertisingBytes() const { return std::nullopt; }

bool TRKAdvertisableItem::matchesAdvertisingBytes(const std::optional<Bytes>& bytes) const {
    if (!bytes) return false;
    auto own = advertisingBytes();
    if (!own) return false;
    return kestros::activity::advertisementHashesMatch(*own, *bytes);
}

bool TRKAdvertisableItem::eligibleToAdvertise() const { return true; }
bool TRKAdvertisableItem::eligibleToAlwaysAdvertise() const { return false; }
bool TRKAdvertisableItem::isDirty() const { return false; }
bool TRKAdvertisableItem::needsUpdateBeforeAdvertising() const { return false; }

bool TRKAdvertisableItem::updateInformationFromSourceWithCompletionHandler(TRKItemCompletionHandler handler) {
    return updateInformationFromSourceEvenIfClean(false, std::move(handler));
}

bool TRKAdvertisableItem::updateInformationFromSourceEvenIfClean(bool, TRKItemCompletionHandler) { return false; }

bool TRKAdvertisableItem::wasResumedOnAnotherDeviceWithCompletionHandler(TRKItemCompletionHandler) { return false; }

std::string TRKAdvertisableItem::description() const {
    auto url = webpageURL();
    return fmt::format("{} {{ type = {}; uuid = {}; title = \"{}\"; activityType = \"{}\"; date = \"{}\"; userInfo = {}; "
                       "url = \"{}\" {} eligible={}}}",
                       kestros::Object::description(), TRKSuggestedActionTypeName(type()), uuid().string(),
                       orNull(title()), typeIdentifier(), kestros::plist::Value::date(activityDate()).description(),
                       TRKHexSummaryOfData(encodedUserInfo(), 32), url ? " webPageURL=" + *url : std::string(),
                       eligibleForRelavo() ? "" : "!eligibleForRelavo", eligibleToAdvertise() ? "YES" : "NO");
}

std::string TRKAdvertisableItem::logString() const {
    auto info = encodedUserInfo();
    auto old = encodedUserInfoOld();
    return fmt::format("{}{}{} {} {}/{}", kindPrefix(type()), "", uuid().string(), typeIdentifier(),
                       long(info ? info->size() : 0), long(old ? old->size() : 0));
}

std::string TRKAdvertisableItem::statusString() const {
    auto dynamic = dynamicIdentifier();
    auto url = webpageURL();
    int64_t alwaysPick = 0;
    if (auto o = options(); o && o->isDictionary()) {
        alwaysPick = o->getInt(kTRKDedoZeduzedeAlwaysPickKey).value_or(0);
    }
    return fmt::format("{}{}{} {} \"{}\" {}{}{}{} {}{}", kindPrefix(type()), typeIdentifier(),
                       dynamic ? ":" + *dynamic : std::string(), uuid().string(), orNull(title()),
                       TRKStringFromDate(activityDate()), isDirty() ? " (dirty*) " : "",
                       eligibleForRelavo() ? "" : "!relaVo",
                       alwaysPick != 0 ? fmt::format(" AlwaysPickPriority={} ", alwaysPick) : std::string(),
                       TRKHexSummaryOfData(encodedUserInfo(), 24), url ? " webPageURL=" + *url : std::string());
}

std::optional<Bytes> TRKAdvertisingBytesOfItemString(uint32_t kind, const std::optional<std::string>& string) {
    if (!string) return std::nullopt;
    return TRKAdvertisingBytesForString(int(kind), *string);
}

}  // namespace trailmand
