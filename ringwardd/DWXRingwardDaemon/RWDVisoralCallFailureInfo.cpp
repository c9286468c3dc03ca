#include "ringwardd/DWXRingwardDaemon/RWDVisoralCallFailureInfo.h"

#include <cctype>

#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXLocalization.h"

using kestros::plist::Value;

namespace {

// A localized format with its one "%@" filled (or removed when there is no argument).
std::string formatted(const char* key, const std::string& argument) {
    std::string text = DWXLocalizedString(key);
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

// The account identifier goes into a settings URL: anything but unreserved characters is escaped,
// so that an odd identifier cannot add parameters or change the page.
std::string escapedQueryValue(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : value) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 0xF];
        }
    }
    return out;
}

struct Alert {
    std::string title, message, alternate, alternateURL, other, otherURL;
};

// The not-available message, by number for an unknown phone number, else by name.
std::string unavailableMessage(const RWDVisoralCallFailureFacts& f) {
    bool byNumber = f.destinationIsPhoneNumber && f.abUID == -1;
    if (f.video)
        return formatted(byNumber ? "ALERT_VIDEO_FAILED_NOT_AVAILABLE_MESSAGE_%@_NUMBER"
                                  : "ALERT_VIDEO_FAILED_NOT_AVAILABLE_MESSAGE_%@_NAME", f.displayName);
    return formatted(byNumber ? "CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NUMBER" : "CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NAME",
                     f.displayName);
}

}  // namespace

RWDVisoralCallFailureFacts RWDVisoralCallFailureFacts::withDeviceFacts() {
    RWDVisoralCallFailureFacts f;
    f.supportsWLAN = VSRDeviceSupportSupportsWLAN();
    f.supportsNonWiFiCalling = VSRDeviceSupportSupportsNonWiFiCalling();
    f.supportsNonWiFiVisoral = VSRDeviceSupportSupportsNonWiFiVisoral();
    f.supportsCellularData = VSRDeviceSupportSupportsCellularData();
    f.allowAnyNetwork = VSRNetworkSupportAllowAnyNetwork();
    f.airplaneMode = DWXIMIsAirplaneModeEnabled();
    f.simNotInserted = FNKSIMSupportGetSIMStatus() == kFNKSIMSupportSIMStatusNotInserted;
    return f;
}

std::optional<Value> RWDVisoralCallEndedReasonUserInfo(const RWDVisoralCallFailureFacts& f) {
    auto vA = [&](const char* video, const char* audio) { return DWXLocalizedString(f.video ? video : audio); };
    const char* wirelessSettings = f.supportsWLAN ? "WLAN_SETTINGS" : "WIFI_SETTINGS";
    Alert a;
    const int r = f.endedReason, e = f.endedError;
    if (r == 12) {
        bool otherNetwork = f.allowAnyNetwork || (!f.video && f.supportsNonWiFiCalling) || (f.video && f.supportsNonWiFiVisoral);
        // Without another network the message names only the wireless network; the title is the
        // same one, so that the user is told at all.
        a.title = DWXLocalizedString("CALL_FAILED_NO_NETWORK_CONNECTION_TITLE");
        if (otherNetwork) {
            a.message = f.supportsWLAN ? vA("ALERT_VIDEO_FAILED_NO_LOCAL_NETWORK_WLAN_MESSAGE", "CALL_FAILED_NO_LOCAL_NETWORK_WLAN_MESSAGE")
                                       : vA("ALERT_VIDEO_FAILED_NO_LOCAL_NETWORK_WIFI_MESSAGE", "CALL_FAILED_NO_LOCAL_NETWORK_WIFI_MESSAGE");
            bool cellular = f.supportsCellularData && !f.airplaneMode && !f.simNotInserted;
            if (cellular) {
                a.alternate = DWXLocalizedString("CELLULAR_SETTINGS");
                a.alternateURL = "prefs:root=MOBILE_DATA_SETTINGS_ID";
                a.other = DWXLocalizedString(wirelessSettings);
                a.otherURL = "prefs:root=WIFI";
            } else {
                a.alternate = DWXLocalizedString(wirelessSettings);
                a.alternateURL = "prefs:root=WIFI";
            }
        } else {
            a.message = f.supportsWLAN ? vA("ALERT_VIDEO_FAILED_NO_LOCAL_WLAN_MESSAGE", "CALL_FAILED_NO_LOCAL_WLAN_MESSAGE")
                                       : vA("ALERT_VIDEO_FAILED_NO_LOCAL_WIFI_MESSAGE", "CALL_FAILED_NO_LOCAL_WIFI_MESSAGE");
            a.alternate = DWXLocalizedString(wirelessSettings);
            a.alternateURL = "prefs:root=WIFI";
        }
    } else if (r == 28) {
        a.title = vA("ALERT_VIDEO_FAILED_TITLE", "CALL_FAILED_TITLE");
        if (e == 5087) {
            a.message = vA("ALERT_VIDEO_FAILED_BAD_NONCE_TIMESTAMP", "CALL_FAILED_BAD_NONCE_TIMESTAMP");
            a.alternate = DWXLocalizedString("SETTINGS");
            a.alternateURL = "prefs:root=General&path=DATE_AND_TIME";
        } else if (e == 7001) {
            a.message = vA("ALERT_VIDEO_FAILED_UPDATE_LOCATION_MESSAGE", "CALL_FAILED_UPDATE_LOCATION_MESSAGE");
            a.alternate = DWXLocalizedString("SETTINGS");
            a.alternateURL = "prefs:root=VISORAL&path=LOCATION&guid=" + escapedQueryValue(f.sourceAccountUniqueID);
        } else {
            a.message = vA("ALERT_VIDEO_FAILED_REGION_INFO_INSUFFICIENT", "CALL_FAILED_REGION_INFO_INSUFFICIENT");
        }
    } else if (r == 26 && f.video) {
        a.title = DWXLocalizedString("ALERT_VIDEO_FAILED_TITLE");
        a.message = formatted("ALERT_VIDEO_FAILED_LOCAL_INCOMPATIBLE_MESSAGE", "");
    } else if (r == 25 && f.video) {
        a.title = DWXLocalizedString("ALERT_VIDEO_FAILED_TITLE");
        bool byNumber = f.destinationIsPhoneNumber && f.destinationID == f.displayName;
        a.message = formatted(byNumber ? "ALERT_VIDEO_FAILED_REMOTE_INCOMPATIBLE_MESSAGE_%@_NUMBER"
                                       : "ALERT_VIDEO_FAILED_REMOTE_INCOMPATIBLE_MESSAGE_%@_NAME", f.displayName);
    } else if (r == 13 || (r == 16 && e == -1)) {
        a.title = vA("ALERT_VIDEO_NOT_AVAILABLE_TITLE", "CALL_NOT_AVAILABLE_TITLE");
        a.message = unavailableMessage(f);
    } else if (r == 24 || r == 23 || (r == 16 && e == 6400)) {
        a.title = vA("ALERT_VIDEO_FAILED_TITLE", "CALL_FAILED_TITLE");
        a.message = unavailableMessage(f);
    } else {
        return std::nullopt;
    }
    if (a.title.empty()) return std::nullopt;
    kestros::plist::Dictionary d;
    d.set(DWXCallRemoteUnavailableTitle, a.title);
    if (!a.message.empty()) d.set(DWXCallRemoteUnavailableMessage, a.message);
    if (!a.alternate.empty()) {
        d.set(DWXCallRemoteUnavailableAlternateButton, a.alternate);
        d.set(DWXCallRemoteUnavailableAlternateButtonURL, a.alternateURL);
    }
    if (!a.other.empty()) {
        d.set(DWXCallRemoteUnavailableOtherButton, a.other);
        d.set(DWXCallRemoteUnavailableOtherButtonURL, a.otherURL);
    }
    return d.freeze();
}
