#include "kestros/dwx/DWXLocalization.h"

#include <map>
#include <mutex>

namespace {

const std::map<std::string, std::string, std::less<>>& builtIn() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"CALL_FAILED_NO_NETWORK_CONNECTION_TITLE", "No Network Connection"},
        {"ALERT_VIDEO_FAILED_NO_LOCAL_NETWORK_WLAN_MESSAGE", "Connect to a WLAN network or turn on cellular data to make video calls."},
        {"CALL_FAILED_NO_LOCAL_NETWORK_WLAN_MESSAGE", "Connect to a WLAN network or turn on cellular data to make calls."},
        {"ALERT_VIDEO_FAILED_NO_LOCAL_NETWORK_WIFI_MESSAGE", "Connect to a Wi-Fi network or turn on cellular data to make video calls."},
        {"CALL_FAILED_NO_LOCAL_NETWORK_WIFI_MESSAGE", "Connect to a Wi-Fi network or turn on cellular data to make calls."},
        {"ALERT_VIDEO_FAILED_NO_LOCAL_WLAN_MESSAGE", "Connect to a WLAN network to make video calls."},
        {"CALL_FAILED_NO_LOCAL_WLAN_MESSAGE", "Connect to a WLAN network to make calls."},
        {"ALERT_VIDEO_FAILED_NO_LOCAL_WIFI_MESSAGE", "Connect to a Wi-Fi network to make video calls."},
        {"CALL_FAILED_NO_LOCAL_WIFI_MESSAGE", "Connect to a Wi-Fi network to make calls."},
        {"CELLULAR_SETTINGS", "Cellular Settings"},
        {"WLAN_SETTINGS", "WLAN Settings"},
        {"WIFI_SETTINGS", "Wi-Fi Settings"},
        {"SETTINGS", "Settings"},
        {"ALERT_VIDEO_FAILED_TITLE", "Video Call Failed"},
        {"CALL_FAILED_TITLE", "Call Failed"},
        {"ALERT_VIDEO_FAILED_BAD_NONCE_TIMESTAMP", "Check that the date and time are set correctly."},
        {"CALL_FAILED_BAD_NONCE_TIMESTAMP", "Check that the date and time are set correctly."},
        {"ALERT_VIDEO_FAILED_UPDATE_LOCATION_MESSAGE", "Update your region to make video calls."},
        {"CALL_FAILED_UPDATE_LOCATION_MESSAGE", "Update your region to make calls."},
        {"ALERT_VIDEO_FAILED_REGION_INFO_INSUFFICIENT", "Video calls are not available in your region."},
        {"CALL_FAILED_REGION_INFO_INSUFFICIENT", "Calls are not available in your region."},
        {"ALERT_VIDEO_FAILED_LOCAL_INCOMPATIBLE_MESSAGE", "This device cannot make video calls."},
        {"ALERT_VIDEO_FAILED_REMOTE_INCOMPATIBLE_MESSAGE_%@_NUMBER", "%@ cannot take video calls."},
        {"ALERT_VIDEO_FAILED_REMOTE_INCOMPATIBLE_MESSAGE_%@_NAME", "%@ cannot take video calls."},
        {"ALERT_VIDEO_NOT_AVAILABLE_TITLE", "Video Call Unavailable"},
        {"CALL_NOT_AVAILABLE_TITLE", "Call Unavailable"},
        {"ALERT_VIDEO_FAILED_NOT_AVAILABLE_MESSAGE_%@_NUMBER", "%@ is not available for video calls."},
        {"CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NUMBER", "%@ is not available."},
        {"ALERT_VIDEO_FAILED_NOT_AVAILABLE_MESSAGE_%@_NAME", "%@ is not available for video calls."},
        {"CALL_FAILED_%@_NOT_AVAILABLE_MESSAGE_NAME", "%@ is not available."},
    };
    return table;
}

std::mutex gMutex;
std::map<std::string, std::string, std::less<>>& overrides() {
    static std::map<std::string, std::string, std::less<>> o;
    return o;
}

}  // namespace

std::string DWXLocalizedString(std::string_view key) {
    {
        std::lock_guard lock(gMutex);
        if (auto it = overrides().find(key); it != overrides().end()) return it->second;
    }
    auto it = builtIn().find(key);
    return it == builtIn().end() ? std::string() : it->second;
}

void DWXSetLocalizedStringForTests(std::string_view key, std::optional<std::string> text) {
    std::lock_guard lock(gMutex);
    if (text) overrides()[std::string(key)] = *text;
    else overrides().erase(std::string(key));
}

void DWXResetLocalizedStringsForTests() {
    std::lock_guard lock(gMutex);
    overrides().clear();
}
