/*
 * Finds one named section in a little-endian ELF file, 32-bit or 64-bit, and decodes its bytes as
 * a property-list dictionary. The search goes from the header to the section table, then to the
 * section names, then to the section itself. It fetches bytes through a callback, so the same code
 * serves a file in memory and one read piecemeal from disk. Both callbacks return nothing for a
 * range outside the file, and the search turns that into an error.
 */
#include "kestros/bundle/ExecutableInfo.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "kestros/plist/Serialization.h"

namespace kestros::bundle {

namespace {

constexpr const char* kDomain = "kestros.bundle.ExecutableInfo";

Error invalid(const std::string& why) { return Error(kDomain, 1, why); }

// Reads a little-endian unsigned field at an offset, false when it lies outside the bytes.
bool readLE(std::span<const uint8_t> b, uint64_t at, size_t width, uint64_t& out) {
    // Comparing width with the bytes left avoids computing at + width, which could wrap for a huge
    // offset. With 64 bytes, at 62 and width 4, only 2 bytes are left, so the read is refused.
    if (at > b.size() || width > b.size() - at) return false;
    out = 0;
    // The lowest byte comes first: bytes 0x34 0x12 give 0x34 | 0x12 << 8 = 0x1234.
    for (size_t i = 0; i < width; ++i) out |= uint64_t(b[at + i]) << (8 * i);
    return true;
}

struct Section {
    uint64_t nameOffset = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t type = 0;
};

struct Layout {
    bool is64 = false;
    uint64_t shoff = 0;
    uint64_t shentsize = 0;
    uint64_t shnum = 0;
    uint64_t shstrndx = 0;
};

Result<Layout> readHeader(std::span<const uint8_t> b) {
    // 52 bytes is a full 32-bit header. A 64-bit file of 52 to 63 bytes passes here and fails
    // below, where the last field ends at byte 64.
    if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) return invalid("not an ELF file");
    Layout l;
    if (b[4] == 2) l.is64 = true;
    else if (b[4] != 1) return invalid("unknown ELF class");
    if (b[5] != 1) return invalid("not little-endian");
    bool ok = l.is64 ? readLE(b, 0x28, 8, l.shoff) && readLE(b, 0x3A, 2, l.shentsize) && readLE(b, 0x3C, 2, l.shnum) &&
                           readLE(b, 0x3E, 2, l.shstrndx)
                     : readLE(b, 0x20, 4, l.shoff) && readLE(b, 0x2E, 2, l.shentsize) && readLE(b, 0x30, 2, l.shnum) &&
                           readLE(b, 0x32, 2, l.shstrndx);
    if (!ok) return invalid("truncated ELF header");
    // These minimums keep each field that readSection() reads inside its own entry. Larger entries
    // are accepted, since the stride is shentsize and not a fixed size.
    if (l.shentsize < (l.is64 ? 64u : 40u)) return invalid("bad section header size");
    if (l.shnum == 0 || l.shstrndx >= l.shnum) return invalid("no section names");
    return l;
}

// The caller passes an index below shnum and has capped shentsize, so the product cannot overflow.
bool readSection(std::span<const uint8_t> table, const Layout& l, uint64_t index, Section& s) {
    uint64_t at = index * l.shentsize;
    if (l.is64)
        return readLE(table, at, 4, s.nameOffset) && readLE(table, at + 4, 4, s.type) &&
               readLE(table, at + 0x18, 8, s.offset) && readLE(table, at + 0x20, 8, s.size);
    return readLE(table, at, 4, s.nameOffset) && readLE(table, at + 4, 4, s.type) && readLE(table, at + 0x10, 4, s.offset) &&
           readLE(table, at + 0x14, 4, s.size);
}

// Reads [offset, offset + size) of the file through `read`, refusing what is too large.
template <class Read>
Result<plist::Value> find(std::span<const uint8_t> header, Read read) {
    auto layout = readHeader(header);
    if (!layout) return layout.error();
    const Layout& l = *layout;
    // Caps the table at 65535 * 4096 bytes, just under 256 MiB, before anything is allocated for
    // it.
    if (l.shnum > 65535 || l.shentsize > 4096) return invalid("section table too large");
    auto table = read(l.shoff, l.shnum * l.shentsize);
    if (!table) return invalid("section table outside the file");
    Section names;
    if (!readSection(*table, l, l.shstrndx, names)) return invalid("bad section name table");
    if (names.size > kMaxEmbeddedInfoBytes) return invalid("section name table too large");
    auto strtab = read(names.offset, names.size);
    if (!strtab) return invalid("section names outside the file");
    const std::string_view wanted = kEmbeddedInfoSection;
    // The first section with the wanted name decides the outcome: if it is unusable the search
    // ends with an error and does not try a later one.
    for (uint64_t i = 0; i < l.shnum; ++i) {
        Section s;
        if (!readSection(*table, l, i, s)) return invalid("bad section header");
        // A name offset past the table only skips that section. The check also leaves room of at
        // least 1 below.
        if (s.nameOffset >= strtab->size()) continue;
        const char* name = reinterpret_cast<const char*>(strtab->data()) + s.nameOffset;
        size_t room = strtab->size() - s.nameOffset;
        // strnlen stops at the end of the table, so a last name without a terminator is not read
        // past it. Comparing lengths first means a longer name that merely starts with the wanted
        // one does not match.
        if (strnlen(name, room) != wanted.size() || std::string_view(name, wanted.size()) != wanted) continue;
        // Such a section takes no space in the file, so its offset and size do not describe stored
        // bytes.
        if (s.type == 8 /* SHT_NOBITS */) return invalid("the information section holds no bytes");
        if (s.size == 0 || s.size > kMaxEmbeddedInfoBytes) return invalid("bad information section size");
        auto bytes = read(s.offset, s.size);
        if (!bytes) return invalid("information section outside the file");
        auto v = plist::decode(*bytes);
        if (!v || !v->isDictionary()) return invalid("the information section holds no dictionary");
        return std::move(*v);
    }
    return invalid("no information section");
}

}  // namespace

Result<plist::Value> embeddedInfoDictionaryFromELF(std::span<const uint8_t> file) {
    return find(file, [&](uint64_t offset, uint64_t size) -> std::optional<std::vector<uint8_t>> {
        if (offset > file.size() || size > file.size() - offset) return std::nullopt;
        return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + size);
    });
}

Result<plist::Value> embeddedInfoDictionary(const std::filesystem::path& executable) {
    std::ifstream in(executable, std::ios::binary);
    if (!in) return invalid("cannot open " + executable.string());
    in.seekg(0, std::ios::end);
    // tellg() gives -1 on failure; clamped to 0, the file counts as empty and is refused as not
    // being ELF.
    const uint64_t fileSize = uint64_t(std::max<std::streamoff>(in.tellg(), 0));
    auto read = [&](uint64_t offset, uint64_t size) -> std::optional<std::vector<uint8_t>> {
        if (offset > fileSize || size > fileSize - offset) return std::nullopt;
        std::vector<uint8_t> out(size);
        // A stream left in a failed state by an earlier read would ignore the seek and the next
        // read.
        in.clear();
        in.seekg(std::streamoff(offset));
        if (!in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size))) return std::nullopt;
        return out;
    };
    // 64 bytes cover the larger of the two header forms. A shorter file is passed on as it is and
    // readHeader() refuses it.
    auto header = read(0, std::min<uint64_t>(fileSize, 64));
    if (!header) return invalid("cannot read " + executable.string());
    return find(*header, read);
}

}  // namespace kestros::bundle
