#pragma once

// What another program asks of a user-notification dialog, read from the message it sent to
// "com.quillon.LDUserNotification". Reading never trusts the sender: a short message, a payload
// that is no property list or whose root is no dictionary yields nothing, and a key whose value
// has the wrong kind counts as absent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/mach/Message.h"
#include "kestros/plist/Value.h"

namespace whirlex {

struct WLXUserNotificationMessage {
    int32_t requestFlags = 0;
    kestros::mach::mach_port_t replyPort = kestros::mach::MACH_PORT_NULL;
    kestros::plist::Value dictionary;
};

// The message in `size` bytes (the header's own size word is believed only up to `size`).
std::optional<WLXUserNotificationMessage> WLXParseUserNotificationMessage(const uint8_t* bytes, size_t size);

// A text of the request: none, one string, or a list (looked up element by element).
struct WLXUserNotificationText {
    enum Kind { kNone, kString, kList } kind = kNone;
    std::string string;
    std::vector<std::string> list;
};

struct WLXUserNotificationContents {
    int32_t token = 0;
    int32_t timeout = 0;
    std::optional<std::string> soundPath, iconPath, localizationPath, tint, alertServiceName;
    WLXUserNotificationText header, message, defaultButtonTitle, alternateButtonTitle, otherButtonTitle;
    bool neverDeny = false;
};

WLXUserNotificationContents WLXUserNotificationContentsFromDictionary(const kestros::plist::Value& dictionary);

// "#rrggbb", "rrggbb", "0xrrggbb": the three components in 0..1; none for anything else.
std::optional<std::vector<double>> WLXSStringToHexColorValues(const std::string& text);

// The sound and localization paths a dialog may name: a sound under the system's sound folders, a
// bundle under the system, application or application-container roots. The path is resolved
// under the device root (links followed) before it is judged.
bool WLXUserNotificationSoundPathAllowed(const std::string& path);
bool WLXUserNotificationLocalizationPathAllowed(const std::string& path);

// Alert service names that only the shell's own alerts may use.
bool WLXUserNotificationAlertServiceNameIsReserved(const std::string& name);

}  // namespace whirlex
