#pragma once

// What the assistant's clients report as context: the notifications the client shows
// (`AFBulletin`), the applications on screen (`AFApplicationInfo`), and the names of the messaging
// server through which every application reports its own context.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::af {

// One shown notification. Every field may be missing in what a client sends.
struct AFBulletin {
    std::optional<std::string> sectionID;
    std::optional<std::string> recordID;
    std::optional<std::string> bulletinID;
    std::optional<std::string> displayName;
    std::optional<plist::Value> date;
    bool isAllDay = false;
    std::optional<plist::Value> endDate;
    std::optional<plist::Value> recencyDate;
    std::optional<std::string> timeZone;
    int64_t sectionSubtype = 0;

    // Keys of the dictionary form; dates are property-list dates.
    plist::Value dictionary() const;
    // None for anything but a dictionary; fields of the wrong type count as missing.
    static std::optional<AFBulletin> fromDictionary(const plist::Value& value);
    // The bulletins of an array; other elements are left out. None for anything but an array.
    static std::optional<std::vector<AFBulletin>> bulletinsFromArray(const plist::Value& value);
};

// An application on screen.
struct AFApplicationInfo {
    std::string identifier;
    int64_t pid = 0;

    plist::Value dictionary() const;
    static std::optional<AFApplicationInfo> fromDictionary(const plist::Value& value);
    static std::vector<AFApplicationInfo> infosFromArray(const plist::Value& value);
};

// The server an application with that bundle identifier serves its context on (format with the
// identifier), the message that asks it for its contexts (no user information) and the reply's
// key: an array of arrays of context objects in their dictionary form.
inline constexpr const char* _AFContextManagerServerNameFormat = "com.quillon.assistant.context.%@";
inline constexpr const char* _AFContextManagerServerMessageCollateContexts = "CollateContexts";
inline constexpr const char* _AFContextManagerCollateContextsReplyKeyContexts = "contexts";
std::string AFContextManagerServerNameForBundleIdentifier(const std::string& bundleIdentifier);

}  // namespace kestros::af
