#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestros/plist/Value.h"

// The least of the carrier-bundle handler the daemon core needs so far: where the bundles live
// and how their files are read. Matching of bundles is not here yet.

enum class BundleType : int {
    kCarrier = 1,
    kCarrier2 = 2,
    kOperator = 3,
    kBootstrap = 4,
    kDefault = 5,
};

class CarrierBundleHandler {
public:
    // Process-wide, created on first use; never fails.
    static CarrierBundleHandler& instance();

    // "<mobile home>/Library/<bundle folder>"; empty when the mobile user is unknown.
    std::string getBundleDirectory(BundleType type) const;
    std::string getDefaultBundleDirectory() const { return getBundleDirectory(BundleType::kDefault); }
    std::string getCarrierBundleDirectory() const { return getBundleDirectory(BundleType::kCarrier); }

private:
    CarrierBundleHandler() = default;
};

// Bundle files are small; anything larger is refused rather than read.
inline constexpr size_t kMaxBundleFileBytes = size_t(8) << 20;

// A bundle-supplied file name is a single plain component: not empty, no "/", no "..", no NUL.
bool isSafeBundleFileName(std::string_view name);
// folder + "/" + name, or nothing when the name is not safe or the folder is empty.
std::optional<std::string> joinBundleFile(const std::string& folder, std::string_view name);

// The root dictionary of the property list at path; nothing (logged on "cb.network") when the
// file is missing, too large, unparsable or its root is not a dictionary.
std::optional<kestros::plist::Value> readPlistDictionaryFile(const std::string& path);
bool fileExists(const std::string& path);
// Writes atomically (temporary file, then rename) with the given mode. False without a dictionary.
bool writeDictionaryToFile(const kestros::plist::Value* dictionary, const std::string& path, unsigned mode = 0600);
// 0 or the errno of the removal.
int removeFileAtPath(const std::string& path);
