#pragma once

// The provisioning-profile library: profiles that let developer-signed apps run on this device.
//
// A profile file is a property list (binary or XML) with "UUID" (string), "Name" (string),
// "ExpirationDate" (date), "Entitlements" (dictionary), and either "ProvisionedDevices" (array of
// device unique identifiers) or "ProvisionsAllDevices" (true). Installed profiles are kept as
// "/var/MobileDevice/ProvisioningProfiles/<UUID>.mobileprovision" under the device root; a UUID
// that is not of the 8-4-4-4-12 hexadecimal form is refused, so a profile never names a path.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::install {

inline constexpr const char* kProfileErrorDomain = "kestros.install.profiles";
inline constexpr int64_t kProfileBadFormat = 1;
inline constexpr int64_t kProfileNotInstalled = 2;
inline constexpr int64_t kProfileIOError = 3;
inline constexpr const char* kProfilesDirectory = "/var/MobileDevice/ProvisioningProfiles";
// Named notifications posted after a profile was installed or removed.
inline constexpr const char* kProfileInstalledNotification = "com.quillon.provisioning.profileInstalled";
inline constexpr const char* kProfileRemovedNotification = "com.quillon.provisioning.profileRemoved";
// Profile files larger than this are refused unread.
inline constexpr size_t kMaxProfileBytes = 1 << 20;

class ProvisioningProfile {
public:
    static Result<std::shared_ptr<const ProvisioningProfile>> createFromFile(const std::filesystem::path& file);
    static Result<std::shared_ptr<const ProvisioningProfile>> createFromBytes(std::span<const uint8_t> bytes);

    const std::string& uuid() const { return uuid_; }
    std::optional<std::string> name() const;
    // Seconds since 2001-01-01.
    std::optional<double> expirationDate() const;
    // A top-level value of the profile ("Entitlements" and the like).
    std::optional<plist::Value> value(std::string_view key) const;
    // Listed for the device (or for all devices) and not expired at `now` (seconds since 2001).
    bool isValidFor(const std::string& deviceIdentifier, double now) const;
    const plist::Bytes& bytes() const { return bytes_; }

private:
    ProvisioningProfile() = default;
    std::string uuid_;
    plist::Value content_;
    plist::Bytes bytes_;
};
using ProvisioningProfilePtr = std::shared_ptr<const ProvisioningProfile>;

// A well-formed UUID string (8-4-4-4-12 hexadecimal digits).
bool isProfileUUID(std::string_view uuid);

// Both post their notification once the file is written or gone.
Status installProfile(const ProvisioningProfile& profile);
// kProfileNotInstalled when no profile of that UUID is installed.
Status removeProfile(const std::string& uuid);
// Every installed profile that reads; unreadable files are skipped (logged). An error when the
// folder exists and cannot be listed.
Result<std::vector<ProvisioningProfilePtr>> installedProfiles();

}  // namespace kestros::install
