/*
 * Turns the raw bytes of a dialog request into plain values and decides which paths and names such
 * a request may use. Parsing checks the header and decodes the payload into a dictionary; a second
 * step reads that dictionary into typed contents, where a missing or mistyped entry falls back
 * instead of failing the request. The path and service name checks are separate calls that the
 * contents step does not make, so its results still hold whatever the sender wrote. Nothing here
 * keeps state between calls.
 */
#include "Whirlex/Notifications/WLXUserNotificationRequest.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/usernotif/DialogRequest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

namespace fs = std::filesystem;
using namespace kestros;

// Reads the total size at offset 4, the reply port at 8 and the request flags at 20, by memcpy
// because the buffer may be unaligned. The port is only copied as a number, and a nullopt result
// does not report it, so a caller that has to release the right must take it from the message
// itself.
std::optional<WLXUserNotificationMessage> WLXParseUserNotificationMessage(const uint8_t* bytes, size_t size) {
    if (!bytes || size < usernotif::kDialogHeaderSize) return std::nullopt;
    uint32_t declared = 0;
    std::memcpy(&declared, bytes + 4, 4);
    // The lower bound keeps the payload length below from wrapping around; the upper bound keeps
    // the span inside the buffer. Bytes past the declared size are ignored.
    if (declared < usernotif::kDialogHeaderSize || declared > size) return std::nullopt;
    WLXUserNotificationMessage m;
    std::memcpy(&m.replyPort, bytes + 8, 4);
    std::memcpy(&m.requestFlags, bytes + 20, 4);
    auto payload = std::span(bytes + usernotif::kDialogHeaderSize, declared - usernotif::kDialogHeaderSize);
    auto value = plist::decode(payload);
    // Messages are sent in whole words: a text form may be followed by up to three NUL bytes.
    for (size_t pad = 1; !value && pad <= 3 && pad <= payload.size() && payload[payload.size() - pad] == 0; ++pad)
        value = plist::decode(payload.first(payload.size() - pad));
    if (!value || !value->isDictionary()) return std::nullopt;
    m.dictionary = std::move(*value);
    return m;
}

namespace {

int32_t intValue(const plist::Value* v) {
    if (!v || !(v->isNumber() || v->isBool())) return 0;
    double d = v->asDouble();
    if (!(d == d)) return 0;  // NaN has no integer value
    // Clamping comes before the cast because converting an out-of-range double is undefined: 3e9
    // becomes 2147483647, while 2.9 is simply cut to 2.
    return int32_t(std::clamp(d, double(INT32_MIN), double(INT32_MAX)));
}

std::optional<std::string> stringValue(const plist::Value& dictionary, const char* key) {
    const auto* v = dictionary.get(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

// An absent key or another type leaves the default kind. Non-string list elements are dropped, so
// later ones move up.
WLXUserNotificationText textValue(const plist::Value& dictionary, const char* key) {
    WLXUserNotificationText t;
    const auto* v = dictionary.get(key);
    if (!v) return t;
    if (v->isString()) {
        t.kind = WLXUserNotificationText::kString;
        t.string = v->stringValue();
    } else if (v->isArray()) {
        t.kind = WLXUserNotificationText::kList;
        for (const auto& e : v->elements())
            if (e.isString()) t.list.push_back(e.stringValue());
    }
    return t;
}

// True when `path`, resolved under the device root, lies inside one of the roots.
bool underRoots(const std::string& path, std::initializer_list<const char*> roots) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    // Resolves symlinks and ".." before comparing, so "/Library/Ringtones/../x" is judged as
    // "/Library/x". The file need not exist.
    fs::path resolved = fs::weakly_canonical(root::path(path), ec);
    if (ec) return false;
    for (const char* r : roots) {
        fs::path base = fs::weakly_canonical(root::path(r), ec);
        if (ec) continue;
        auto rel = resolved.lexically_relative(base);
        // Compares whole path components: a sibling such as "Ringtones2" yields a leading ".." and
        // fails, and "." refuses the root itself.
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
    }
    return false;
}

}  // namespace

WLXUserNotificationContents WLXUserNotificationContentsFromDictionary(const plist::Value& d) {
    WLXUserNotificationContents c;
    c.token = intValue(d.get(usernotif::kDialogTokenKey));
    c.timeout = intValue(d.get(usernotif::kDialogTimeoutKey));
    c.soundPath = stringValue(d, usernotif::kDialogSoundPathKey);
    c.iconPath = stringValue(d, usernotif::kDialogIconPathKey);
    c.localizationPath = stringValue(d, usernotif::kDialogLocalizationPathKey);
    c.tint = stringValue(d, wlx::WLXSUserNotificationTint);
    c.alertServiceName = stringValue(d, wlx::WLXSUserNotificationAlertServiceName);
    c.header = textValue(d, usernotif::kDialogAlertHeaderKey);
    c.message = textValue(d, usernotif::kDialogAlertMessageKey);
    c.defaultButtonTitle = textValue(d, usernotif::kDialogDefaultButtonTitleKey);
    c.alternateButtonTitle = textValue(d, usernotif::kDialogAlternateButtonTitleKey);
    c.otherButtonTitle = textValue(d, usernotif::kDialogOtherButtonTitleKey);
    const auto* never = d.get(wlx::WLXSUserNotificationNeverDeny);
    // A string value, whatever its text, counts as false.
    c.neverDeny = never && (never->isBool() || never->isNumber()) && never->truthValue();
    return c;
}

// "#FF8000" gives 1.0, about 0.502 (128/255) and 0.0.
std::optional<std::vector<double>> WLXSStringToHexColorValues(const std::string& text) {
    std::string_view s = text;
    if (s.starts_with("#")) s.remove_prefix(1);
    else if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
    if (s.size() != 6) return std::nullopt;
    std::vector<double> out;
    for (size_t i = 0; i < 6; i += 2) {
        int v = 0;
        for (size_t j = i; j < i + 2; ++j) {
            char ch = s[j];
            int digit = ch >= '0' && ch <= '9' ? ch - '0'
                        : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                        : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                 : -1;
            if (digit < 0) return std::nullopt;
            v = v * 16 + digit;
        }
        out.push_back(v / 255.0);
    }
    return out;
}

bool WLXUserNotificationSoundPathAllowed(const std::string& path) {
    return underRoots(path, {"/System/Library/Audio/UISounds", "/Library/Ringtones"});
}

bool WLXUserNotificationLocalizationPathAllowed(const std::string& path) {
    return underRoots(path, {"/System/Library", "/Applications", "/var/containers/Bundle/Application"});
}

bool WLXUserNotificationAlertServiceNameIsReserved(const std::string& name) {
    // The trailing dot limits the match to names below this prefix; case matters.
    return name.starts_with("com.quillon.whirlex.");
}

}  // namespace whirlex
