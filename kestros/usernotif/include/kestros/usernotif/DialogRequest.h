#pragma once

// The Mach form of the user-notification interface: a program asks the shell for a dialog (a
// header, a message, up to three buttons) with one message on kDialogServiceName and hears which
// button was chosen on the request's reply port.
//
// Request: a 24-byte header whose id is the request flags, one word (descriptor count, not read),
// then a property list whose root is the dictionary keyed below. Reply: 28 bytes, the response
// code in bytes 20-23.

#include <cstdint>

namespace kestros::usernotif {

inline constexpr const char* kDialogServiceName = "com.quillon.LDUserNotification";

// Keys of the request dictionary.
inline constexpr const char* kDialogTokenKey = "Token";
inline constexpr const char* kDialogTimeoutKey = "Timeout";
inline constexpr const char* kDialogSoundPathKey = "SoundPath";
inline constexpr const char* kDialogIconPathKey = "IconPath";
inline constexpr const char* kDialogLocalizationPathKey = "LocalizationPath";
inline constexpr const char* kDialogAlertHeaderKey = "AlertHeader";
inline constexpr const char* kDialogAlertMessageKey = "AlertMessage";
inline constexpr const char* kDialogDefaultButtonTitleKey = "DefaultButtonTitle";
inline constexpr const char* kDialogAlternateButtonTitleKey = "AlternateButtonTitle";
inline constexpr const char* kDialogOtherButtonTitleKey = "OtherButtonTitle";

// Request flags (the message id).
inline constexpr int32_t kDialogCancelFlag = 8;
inline constexpr int32_t kDialogUpdateFlag = 16;

// Response codes.
inline constexpr int32_t kDialogDefaultResponse = 0;
inline constexpr int32_t kDialogAlternateResponse = 1;
inline constexpr int32_t kDialogOtherResponse = 2;
inline constexpr int32_t kDialogCancelResponse = 3;

inline constexpr uint32_t kDialogHeaderSize = 28;

}  // namespace kestros::usernotif
