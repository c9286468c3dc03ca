#pragma once
// The cellular profile a device-management client installs: a dictionary that can carry an APN
// and an attach APN. It lives in the daemon's preference domain "com.quillon.telvane.cellular_profile"
// (current user, current host), whose file only its owner can read: it holds APN credentials.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "QRM/Modules/Data/DataSettings.h"
#include "kestros/plist/Value.h"

class Mardel_CellProfile {
public:
    static constexpr const char* kDomain = "com.quillon.telvane.cellular_profile";
    static constexpr const char* kProfileKey = "profile";
    static constexpr const char* kOldManagedFile = "/Library/Managed Preferences/mobile/com.quillon.managedCarrier.plist";

    static Mardel_CellProfile& instance();

    std::optional<kestros::plist::Value> getAPN(bool skip);
    std::optional<kestros::plist::Value> getAttachAPN();
    // The profile's APN when it serves a kind of connectionMask. Off its own technologies the
    // record serves the bundle's "MardelApnTypemask" and, once built from a profile, takes its
    // protocol families and technologies from the carrier bundle's Internet APN.
    std::optional<APNInfo> getAPNInfo(uint32_t connectionMask, uint32_t technologyMask);
    // False (nothing stored) for a value that is not a dictionary.
    bool addProfile(const kestros::plist::Value& profile);
    bool delProfile();
    std::optional<kestros::plist::Value> copyProfile();
    void reload();
    void dumpState();

private:
    Mardel_CellProfile() = default;
    std::optional<kestros::plist::Value> readAPN_locked();
    std::optional<kestros::plist::Value> readProfile_locked();
    void flushStorage_locked();
    void reload_locked();

    std::mutex mutex_;
    std::optional<APNInfo> apn_;
    uint32_t apnTypeMask_ = kDataConnectionMaskInternet;
    bool ipFamilyFromCB_ = false;
    bool loaded_ = false;
    uint64_t generation_ = 0;  // counts reloads
};
