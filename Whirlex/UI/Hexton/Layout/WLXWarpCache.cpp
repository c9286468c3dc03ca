/*
 * Reads and writes fish-eye tables and maps a table file into memory. Opening goes from descriptor
 * to size, to a header read on its own, to the mapping, which fromBytes then parses again; a
 * failed step ends it with a reason and no cache. Both checks use headerProblem and so apply the
 * same rules. A table only points into bytes held elsewhere, here by the cache object that unmaps
 * them.
 */
#include "Whirlex/UI/Hexton/Layout/WLXWarpCache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace whirlex {

namespace {
// Built from single bytes, so neither the host's byte order nor the alignment of p matters.
uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
float readF32(const uint8_t* p) {
    uint32_t bits = readU32(p);
    float f;
    // Copying the bits avoids reading an integer through a float pointer, which the aliasing rules
    // forbid.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(out, bits);
}
kestros::Error invalid(std::string why) { return kestros::Error("WLXWarpCache", 1, std::move(why)); }
}  // namespace

namespace {
// What is wrong with a table of fileSize bytes whose header (when there is one) is given.
std::optional<std::string> headerProblem(const uint8_t* header, uint64_t fileSize) {
    // This test must come first: below 16 bytes the header may be absent or unread, and nothing
    // may look at it.
    if (fileSize < kWLXWarpHeaderSize) return "shorter than its header (" + std::to_string(fileSize) + " bytes)";
    uint32_t w = readU32(header), h = readU32(header + 4);
    if (w == 0 || h == 0) return "an empty table (" + std::to_string(w) + "x" + std::to_string(h) + ")";
    // A 2 x 3 table needs 16 + 6 * 12 = 88 bytes. A longer file passes, and its tail is ignored.
    if (fileSize < WLXWarpTable::requiredSize(w, h))
        return std::to_string(fileSize) + " bytes for a " + std::to_string(w) + "x" + std::to_string(h) + " table";
    return std::nullopt;
}
}  // namespace

// The result borrows the bytes, so they must outlive it and its copies.
kestros::Result<WLXWarpTable> WLXWarpTable::fromBytes(std::span<const uint8_t> bytes) {
    if (auto why = headerProblem(bytes.data(), bytes.size())) return invalid(*why);
    WLXWarpTable t;
    t.info_ = {readU32(bytes.data()), readU32(bytes.data() + 4), readU32(bytes.data() + 8), readU32(bytes.data() + 12)};
    t.entries_ = bytes.data() + kWLXWarpHeaderSize;
    return t;
}

WLXWarpEntry WLXWarpTable::entry(uint32_t column, uint32_t row) const {
    // A default-made table has no entries and w = h = 0; returning here also keeps w - 1 from
    // wrapping round.
    if (!entries_) return {};
    if (column > info_.w - 1) column = info_.w - 1;
    if (row > info_.h - 1) row = info_.h - 1;
    // Rows lie one after another: with w = 136, column 3 of row 2 starts (2 * 136 + 3) * 12 = 3300
    // bytes after the header.
    const uint8_t* e = entries_ + (uint64_t(row) * info_.w + column) * kWLXWarpEntrySize;
    return {readF32(e), readF32(e + 4), readF32(e + 8)};
}

WLXMappedWarpCache::Opened WLXMappedWarpCache::open(const std::filesystem::path& path) {
    Opened out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        out.failure = fd < 0 ? Failure::Open : Failure::Stat;
        // errno is saved before close, which may overwrite it.
        out.error = errno;
        if (fd >= 0) ::close(fd);
        return out;
    }
    // The header decides how much of the file is read; check it before anything is mapped.
    uint8_t header[kWLXWarpHeaderSize] = {};
    uint64_t fileSize = uint64_t(st.st_size);
    // A file too short for a header skips the read, so that headerProblem can report its size; a
    // failed or partial read gets its own message.
    bool readHeader = fileSize < kWLXWarpHeaderSize || ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header);
    auto why = readHeader ? headerProblem(header, fileSize) : std::optional<std::string>("its header cannot be read");
    if (why) {
        out.failure = Failure::Invalid;
        out.invalidWhy = *why;
        ::close(fd);
        return out;
    }
    void* base = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // Taken before close for the same reason. The mapping stays valid once the descriptor is
    // closed.
    int mapError = errno;
    ::close(fd);
    if (base == MAP_FAILED) {
        out.failure = Failure::Map;
        out.error = mapError;
        return out;
    }
    auto table = WLXWarpTable::fromBytes(std::span<const uint8_t>(static_cast<const uint8_t*>(base), size_t(st.st_size)));
    if (!table) {  // the file changed between the check and the mapping
        ::munmap(base, size_t(st.st_size));
        out.failure = Failure::Invalid;
        out.invalidWhy = table.error().description();
        return out;
    }
    // The constructor is private, so make_unique cannot reach it. From here on the destructor does
    // the unmapping; the earlier exit had to do it by hand.
    out.cache.reset(new WLXMappedWarpCache());
    out.cache->base_ = base;
    out.cache->size_ = size_t(st.st_size);
    out.cache->table_ = *table;
    return out;
}

WLXMappedWarpCache::~WLXMappedWarpCache() {
    // References and table copies obtained through table() are dead after this.
    if (base_) ::munmap(base_, size_);
}

std::vector<uint8_t> WLXWarpCacheBytes(uint32_t w, uint32_t h, uint32_t sw, uint32_t sh,
                                       const std::function<WLXWarpEntry(uint32_t, uint32_t)>& entryAt) {
    std::vector<uint8_t> out;
    out.reserve(size_t(WLXWarpTable::requiredSize(w, h)));
    // The field order must match the offsets 0, 4, 8 and 12 that fromBytes reads, and the loops
    // below must keep the column running fastest, as entry expects.
    for (uint32_t v : {w, h, sw, sh}) putU32(out, v);
    for (uint32_t row = 0; row < h; ++row)
        for (uint32_t column = 0; column < w; ++column) {
            auto e = entryAt(column, row);
            putF32(out, e.diameter);
            putF32(out, e.dx);
            putF32(out, e.dy);
        }
    return out;
}

}  // namespace whirlex
