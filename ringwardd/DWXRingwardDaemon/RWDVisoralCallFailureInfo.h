#pragma once

// The alert an internet call offers when it ends in certain failures: a title, a message and up
// to two buttons opening a settings page, from the chat's ended reason and error, the call and the
// device's network facts. None when no case matches or the title's text is empty.

#include <optional>
#include <string>

#include "kestros/plist/Value.h"

struct RWDVisoralCallFailureFacts {
    int endedReason = 0;
    int endedError = 0;
    bool video = false;
    std::string destinationID;
    bool destinationIsPhoneNumber = false;
    std::string displayName;
    int abUID = -1;  // -1: no known contact
    std::string sourceAccountUniqueID;
    // Device and network facts.
    bool supportsWLAN = false;
    bool supportsNonWiFiCalling = false;
    bool supportsNonWiFiVisoral = false;
    bool supportsCellularData = false;
    bool allowAnyNetwork = false;
    bool airplaneMode = false;
    bool simNotInserted = false;

    // The device and network facts of this device, the call's own fields left empty.
    static RWDVisoralCallFailureFacts withDeviceFacts();
};

inline constexpr const char* DWXCallRemoteUnavailableTitle = "DWXCallRemoteUnavailableTitle";
inline constexpr const char* DWXCallRemoteUnavailableMessage = "DWXCallRemoteUnavailableMessage";
inline constexpr const char* DWXCallRemoteUnavailableAlternateButton = "DWXCallRemoteUnavailableAlternateButton";
inline constexpr const char* DWXCallRemoteUnavailableAlternateButtonURL = "DWXCallRemoteUnavailableAlternateButtonURL";
inline constexpr const char* DWXCallRemoteUnavailableOtherButton = "DWXCallRemoteUnavailableOtherButton";
inline constexpr const char* DWXCallRemoteUnavailableOtherButtonURL = "DWXCallRemoteUnavailableOtherButtonURL";

std::optional<kestros::plist::Value> RWDVisoralCallEndedReasonUserInfo(const RWDVisoralCallFailureFacts& facts);
