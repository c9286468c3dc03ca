#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The text tables a carrier bundle may carry to help pick the operator bundle: the CDMA 1x SID
// table (SID -> bundle names) and the equivalent-bundle table (MCC+MNC -> bundle names). The first
// line is a version line and is skipped; every other line is "key|name, name, ...".
using BundleTable = std::map<std::string, std::vector<std::string>>;

// Lines are cut at this length and at most this many are read, so a broken file stays bounded.
inline constexpr size_t kMaxBundleTableLineBytes = 4096;
inline constexpr size_t kMaxBundleTableLines = 100000;

// An empty path gives an empty table silently; a file that cannot be opened logs and gives an
// empty table. Bad lines are logged and skipped; a later line with the same key wins.
BundleTable loadBundleTable(const std::string& path);

// The folder's table file for a name the bundle settings give; nothing when the name is unsafe
// ("/" or "..") or the file does not exist.
std::optional<std::string> bundleTableFilePath(const std::string& folder, const std::string& fileName,
                                               const char* label);

// SID lookups, answered from the table file and remembered per SID (misses included) until the
// table path changes.
class SidTableCache {
public:
    // Empties the caches when the path differs from the current one.
    void setPath(const std::string& path);
    const std::string& path() const { return path_; }
    // The bundle names of the SID, or nothing when the table lacks it.
    std::optional<std::vector<std::string>> lookup(uint16_t sid);
    // Number of table reads so far (the file is read on misses only).
    size_t tableReads() const { return reads_; }

private:
    std::string path_;
    std::map<uint16_t, std::optional<std::vector<std::string>>> names_;
    size_t reads_ = 0;
};
