#pragma once

#include <cstdint>
#include <string>

#include "kestros/base/Error.h"

// The platform's security status codes. Errors of this module and of the keychain carry them as
// codes of the OS-status domain, so callers compare numbers exactly as the system does.
namespace kestros::security {

using OSStatus = int32_t;

constexpr OSStatus errSecSuccess = 0;
constexpr OSStatus errSecParam = -50;
constexpr OSStatus errSecAllocate = -108;
constexpr OSStatus errSecInternalComponent = -2070;
constexpr OSStatus errSecAuthFailed = -25293;
constexpr OSStatus errSecDuplicateItem = -25299;
constexpr OSStatus errSecItemNotFound = -25300;
constexpr OSStatus errSecInteractionNotAllowed = -25308;
constexpr OSStatus errSecDecode = -26275;
constexpr OSStatus errSecVerifyFailed = -67808;
constexpr OSStatus errSecNotAvailable = -34019;  // "keychain not available"

// An error of the OS-status domain with this code.
Error statusError(OSStatus status, std::string description = {});
// The status an error stands for: its code in the OS-status domain, else errSecInternalComponent.
OSStatus statusOf(const Error& error);

}  // namespace kestros::security
