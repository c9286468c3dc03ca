#pragma once

// The fish-eye table of the icon field ("<name>.warpcache"): a 16-byte header of four
// little-endian unsigned 32-bit integers w, h, sw, sh, then w*h entries of 12 bytes, row after row,
// each three little-endian floats: diameter, x displacement, y displacement, in pixels. The table
// covers one quadrant of the scrolled plane at pixel resolution; sw and sh are carried, not used.
// The file is part of the installation but is read as outside input: it is checked against its
// header before it is used.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <span>
#include <vector>

#include "kestros/base/Error.h"

namespace whirlex {

struct WLXWarpInfo {
    uint32_t w = 0, h = 0, sw = 0, sh = 0;
};

struct WLXWarpEntry {
    float diameter = 0, dx = 0, dy = 0;
};

inline constexpr size_t kWLXWarpHeaderSize = 16;
inline constexpr size_t kWLXWarpEntrySize = 12;

// A checked view of table bytes held elsewhere (a mapping or a buffer).
class WLXWarpTable {
public:
    // The header read and checked: w and h above 0 and at least 16 + 12*w*h bytes.
    static kestros::Result<WLXWarpTable> fromBytes(std::span<const uint8_t> bytes);
    // The bytes a table of w x h entries needs.
    static uint64_t requiredSize(uint32_t w, uint32_t h) { return kWLXWarpHeaderSize + uint64_t(kWLXWarpEntrySize) * w * h; }

    const WLXWarpInfo& info() const { return info_; }
    // Column and row clamped into the table.
    WLXWarpEntry entry(uint32_t column, uint32_t row) const;

private:
    WLXWarpInfo info_;
    const uint8_t* entries_ = nullptr;
};

// A read-only private mapping of a whole table file, checked before it is mapped.
class WLXMappedWarpCache {
public:
    enum class Failure { None, Open, Stat, Invalid, Map };
    struct Opened {
        std::unique_ptr<WLXMappedWarpCache> cache;
        Failure failure = Failure::None;
        int error = 0;            // errno of an open, stat or map failure
        std::string invalidWhy;   // for Failure::Invalid
    };
    static Opened open(const std::filesystem::path& path);
    ~WLXMappedWarpCache();
    WLXMappedWarpCache(const WLXMappedWarpCache&) = delete;
    WLXMappedWarpCache& operator=(const WLXMappedWarpCache&) = delete;

    const WLXWarpTable& table() const { return table_; }

private:
    WLXMappedWarpCache() = default;
    void* base_ = nullptr;
    size_t size_ = 0;
    WLXWarpTable table_;
};

// A table file's bytes for a w x h quadrant, each entry from `entryAt(column, row)`; for the
// installation's tables and for tests.
std::vector<uint8_t> WLXWarpCacheBytes(uint32_t w, uint32_t h, uint32_t sw, uint32_t sh,
                                       const std::function<WLXWarpEntry(uint32_t column, uint32_t row)>& entryAt);

}  // namespace whirlex
