/*
 * Reads and writes an activity as a binary plist dictionary of type, title and user info. Reading
 * returns null for input it can't accept; writing returns an empty string when the type is empty
 * or encoding fails.
 */
#include "kestros/activity/UserActivityArchive.h"

#include "kestros/plist/Serialization.h"

namespace kestros::activity {

UserActivityPtr userActivityFromArchivedData(std::string_view bytes) {
    // The size is checked before decoding, so the parser sees no more than the limit.
    if (bytes.empty() || bytes.size() > kMaxArchivedActivityBytes) return nullptr;
    auto value = plist::decodeBinary(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!value || !value->isDictionary()) return nullptr;
    auto type = value->getString("activityType");
    if (!type || type->empty() || type->size() > 1024) return nullptr;
    const auto* title = value->get("title");
    const auto* userInfo = value->get("userInfo");
    const auto* webpage = value->get("webpageURL");
    // Title, user info and web page may be missing, but one of the wrong type refuses the whole
    // input.
    if ((title && !title->isString()) || (userInfo && !userInfo->isDictionary()) || (webpage && !webpage->isString()))
        return nullptr;
    auto activity = UserActivity::initWithTypeIdentifier(*type, 0, plist::Value());
    if (title) activity->setTitle(title->stringValue());
    plist::Dictionary info(userInfo ? *userInfo : plist::Value::dictionary({}));
    // The address is kept as a user info entry and replaces one of the same name.
    if (webpage) info.set("webpageURL", *webpage);
    if (userInfo || webpage) activity->setUserInfo(std::move(info).freeze());
    return activity;
}

std::string archivedDataForUserActivity(const UserActivity& activity) {
    if (activity.activityType().empty()) return {};
    plist::Dictionary d;
    d.set("activityType", plist::Value(activity.activityType()));
    if (!activity.title().empty()) d.set("title", plist::Value(activity.title()));
    if (activity.userInfo().isDictionary()) d.set("userInfo", activity.userInfo());
    auto bytes = plist::encodeBinary(std::move(d).freeze());
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace kestros::activity
