#pragma once

// The privacy-consent service: the wearer's answer, per app, to each service that asks before an
// app may use it (location, contacts, calendars, ...). The answers live in one property list under
// the device root, so every process sees the same; writes are atomic and serialised within a
// process by a lock (one writer per device is the service's own rule).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::privacy {

inline constexpr const char* kConsentFile = "/var/mobile/Library/PrivacyConsent/Consent.plist";
inline constexpr const char* kPrivacyErrorDomain = "kestros.privacy";
enum PrivacyErrorCode : int64_t {
    kPrivacyNoBundle = 1,   // no app bundle of that identifier at the path
    kPrivacyBadName = 2,    // an empty service or bundle identifier
    kPrivacyWriteFailed = 3,
};

// The services an answer can be kept for.
inline constexpr const char* kServiceLocation = "Location";
inline constexpr const char* kServiceAddressBook = "AddressBook";
inline constexpr const char* kServiceCalendar = "Calendar";
inline constexpr const char* kServiceReminders = "Reminders";
inline constexpr const char* kServicePhotos = "Photos";
inline constexpr const char* kServiceMicrophone = "Microphone";
inline constexpr const char* kServiceCamera = "Camera";
inline constexpr const char* kServiceMotion = "Motion";
const std::vector<std::string>& allServices();

Status setAnswer(std::string_view service, std::string_view bundleIdentifier, bool granted);
// None while the app was never asked (or its answers were reset).
std::optional<bool> answer(std::string_view service, std::string_view bundleIdentifier);

// Forgets the app's answers for every service, so it is asked again. The app is named by its
// bundle: bundlePath must hold an Info.plist whose identifier is bundleIdentifier.
Status resetAllServices(std::string_view bundleIdentifier, const std::string& bundlePath);

}  // namespace kestros::privacy
