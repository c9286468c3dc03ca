#pragma once
// Facts about the device and the process environment: build type, the system users, bundle
// versions, device texts and clocks. Answers that cannot change while the process runs are
// computed once.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

// Build type, from the device-information answers "InternalBuild", "CarrierInstallCapability"
// and "ReleaseType" ("Desense" counts as internal, "Vendor" as vendor).
bool IsInternalBuild();
bool IsCarrierBuild();
bool IsInternalOrCarrierBuild();
bool IsVendorBuild();

// Home folders (resolved under the device root) and ids of the two system users; null or 0 when
// the account is unknown.
const char* GetMobileUserDirectory();
std::string CFStringGetMobileUser();
const char* GetWirelessUserDirectory();
uid_t GetWirelessUserUID();
gid_t GetWirelessUserGID();

// Creates every folder of path up to its last "/" (text after it is not created), each new one
// given to uid/gid and then mode. A path outside the device root is taken as a device path.
// 0 or the errno of the failed creation.
int CreateDirectoriesToPath(const char* path, uid_t uid, gid_t gid, mode_t mode);

// Synchronises "com.quillon.telvane" and keeps its file readable by others (0644).
bool SynchronizeTelvanePreferences();

// Bundles, read afresh on every call (never a cached copy), so that an updated bundle is seen.
// A bundle is its folder's "Info.plist" dictionary; paths outside the device root are device
// paths. Nothing when the folder or its property list cannot be read.
std::optional<kestros::plist::Value> CopyCFBundle(const char* path);
std::optional<std::string> CopyBundleID(const char* path);
// "CFBundleVersion" of any type; up to five reads while a bundle has none.
std::optional<kestros::plist::Value> CopyBundleVersion(const char* path);
// The same for a "file://" URL, accepting only a string.
std::optional<std::string> CopyBundleVersionWithCFURL(const std::string& url);

// Platform string comparison with digit runs compared as numbers ("1.10" after "1.9"): <0, 0, >0.
int CompareBundleVersionStrings(std::string_view a, std::string_view b);
bool CFStringHasPrefixCaseInsensitive(std::string_view text, std::string_view prefix);

// MCC and MNC of an IMSI; false (outputs untouched) when the IMSI is too short for its country's
// network-code length.
bool CFStringCopyMCCMNCFromIMSI(std::string_view imsi, std::string* mcc, std::string* mnc);

const char* boolToString(bool value);

// Device texts; "" when the answer is missing or not a string.
std::string getHardwareModel();
std::string getProductType();
std::string getOSBuildVersion();
std::string getBootArgs();
struct BootTime {
    int64_t seconds = 0;
    int32_t microseconds = 0;
};
BootTime getBootTime();

// A named property of the device options ("boot-args"), or nothing.
std::optional<kestros::plist::Value> getIODeviceTreeOption(std::string_view name);
// The value when it is data, else nothing.
std::optional<kestros::plist::Value> castToData(std::optional<kestros::plist::Value> value);

uint64_t getMonotonicMilliseconds();
uint64_t getMonotonicSeconds();
uint64_t getAbsoluteTimeSeconds();

struct LocalDateTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int day = 1;
    int month = 1;  // 1..12
    int year = 1970;
    int utcOffsetMinutes = 0;
    bool daylightSaving = false;
};
LocalDateTime getLocalDateTime();
// Seconds since the epoch of the record read as UTC (offset and daylight flag ignored).
int64_t makeUTCTime(const LocalDateTime& t);
int64_t timeDifference(int64_t a, int64_t b);
