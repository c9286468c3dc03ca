#pragma once

// Audio routes: the route record built from the system audio controller's route dictionaries,
// and the simulated system audio controller with pickable routes per audio category and mode.
// Route dictionary keys: "RouteName", "UniqueIdentifier", "RouteType" ("Receiver", "Speaker",
// "WirelessHeadset", "Wavrel", "CarAudio"), "IsBluetooth", "BluetoothEndpointType" (2 vehicle),
// "IsPreferred", "PreferredRouteIsActive".

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestros/plist/Value.h"

class DWXAudioRoute {
public:
    explicit DWXAudioRoute(kestros::plist::Value dictionary) : d_(std::move(dictionary)) {}
    std::string name() const { return d_.getString("RouteName").value_or(""); }
    std::string uniqueIdentifier() const { return d_.getString("UniqueIdentifier").value_or(""); }
    bool isReceiver() const { return type() == "Receiver"; }
    bool isSpeaker() const { return type() == "Speaker"; }
    bool isWirelessHeadset() const { return type() == "WirelessHeadset"; }
    bool isWavrel() const { return type() == "Wavrel"; }
    bool isCarAudio() const { return type() == "CarAudio"; }
    bool isBluetooth() const { return d_.getBool("IsBluetooth").value_or(false); }
    int bluetoothEndpointType() const { return static_cast<int>(d_.getInt("BluetoothEndpointType").value_or(0)); }
    bool isPreferred() const { return d_.getBool("IsPreferred").value_or(false); }
    bool preferredRouteIsActive() const { return d_.getBool("PreferredRouteIsActive").value_or(false); }
    const kestros::plist::Value& dictionary() const { return d_; }

private:
    std::string type() const { return d_.getString("RouteType").value_or(""); }
    kestros::plist::Value d_;
};

// Audio categories and modes of the media framework.
inline constexpr const char* DWXAudioCategoryPlayAndRecordNoBluetooth = "PlayAndRecord_NoBluetooth";
inline constexpr const char* DWXAudioCategoryPhoneCall = "PhoneCall";
inline constexpr const char* DWXAudioModeRemoteVoiceChat = "RemoteVoiceChat";
inline constexpr const char* DWXAudioModeVoiceChat = "VoiceChat";
inline constexpr const char* DWXAudioModeVideoChat = "VideoChat";

inline constexpr const char* DWXAudioDeviceControllerDeviceListChangedNotification =
    "DWXAudioDeviceControllerDeviceListChangedNotification";
inline constexpr const char* DWXSystemAudioPickableRoutesDidChangeNotification =
    "DWXSystemAudioPickableRoutesDidChangeNotification";
inline constexpr const char* DWXSystemAudioPreferredExternalRouteDidChangeNotification =
    "DWXSystemAudioPreferredExternalRouteDidChangeNotification";
inline constexpr const char* DWXSystemAudioMotrelIsConnectedDidChangeNotification =
    "DWXSystemAudioMotrelIsConnectedDidChangeNotification";

// The system audio framework exports the controller's three notification names under symbols of
// the same names, looked up by name (as a weakly linked client would); none when the framework
// lacks one (a test can take one away).
std::optional<std::string> DWXSystemAudioCopyNotificationName(std::string_view symbol);
void DWXSystemAudioSetNotificationSymbolMissing(const std::string& symbol, bool missing);

// The system audio controller. This device has its built-in speaker for every category until a
// test or the simulator sets other routes; a change posts the pickable-routes notification.
class DWXSystemAudioController {
public:
    static DWXSystemAudioController& sharedInstance();
    // nullopt: the controller gives no list for that pair.
    std::optional<std::vector<kestros::plist::Value>> pickableRoutesForCategory(const std::string& category,
                                                                               const std::optional<std::string>& mode);
    void setPickableRoutes(const std::string& category, const std::optional<std::string>& mode,
                           std::optional<std::vector<kestros::plist::Value>> routes);
    void resetForTests();

private:
    std::mutex m_;
    std::map<std::pair<std::string, std::string>, std::optional<std::vector<kestros::plist::Value>>> routes_;
};

// The system's call audio: microphone (uplink) and earpiece (downlink) mute, one setting for the
// whole device, whichever call asks.
class DWXAudioSystemController {
public:
    static DWXAudioSystemController& sharedAudioSystemController();
    bool isUplinkMuted() const { return uplinkMuted_; }
    void setUplinkMuted(bool muted) { uplinkMuted_ = muted; }
    bool isDownlinkMuted() const { return downlinkMuted_; }
    void setDownlinkMuted(bool muted) { downlinkMuted_ = muted; }

private:
    std::atomic<bool> uplinkMuted_ = false;
    std::atomic<bool> downlinkMuted_ = false;
};

// The audio device controller: the input and output devices that call audio uses, chosen by UID
// (empty: the system's default).
class DWXAudioDeviceController {
public:
    static DWXAudioDeviceController& sharedInstance();
    void setCurrentInputDeviceToDeviceWithUID(const std::string& uid);
    void setCurrentOutputDeviceToDeviceWithUID(const std::string& uid);
    std::string currentInputDeviceUID() const;
    std::string currentOutputDeviceUID() const;
    void resetForTests();

private:
    mutable std::mutex m_;
    std::string input_;
    std::string output_;
};
