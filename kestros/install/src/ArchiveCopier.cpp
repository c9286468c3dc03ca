#include "kestros/install/ArchiveCopier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kestros::install {

namespace fs = std::filesystem;

namespace {
Error archiveError(ArchiveError code, const std::string& text) { return Error(kArchiveErrorDomain, code, text); }

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;

bool safeName(const std::string& name) {
    if (name.empty() || name.size() > 1023 || name[0] == '/') return false;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") return false;
        if (part.empty() && slash != std::string::npos && slash + 1 != name.size()) return false;  // "a//b"
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

Result<std::vector<uint8_t>> inflateRaw(std::span<const uint8_t> in, uint64_t expected, uint64_t cap) {
    if (expected > cap) return archiveError(kArchiveTooLarge, "entry above its cap");
    std::vector<uint8_t> out(static_cast<size_t>(expected));
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return archiveError(kArchiveMalformed, "inflate");
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    // Output that does not fit the stated size is a lie of the header.
    if (rc == Z_BUF_ERROR && z.avail_out == 0 && out.size() == expected) {
        uint8_t extra;
        z.next_out = &extra;
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
        if (rc != Z_STREAM_END || z.avail_out == 0) rc = Z_DATA_ERROR;
    }
    const uint64_t produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != expected) return archiveError(kArchiveMalformed, "entry data is broken");
    return out;
}
}  // namespace

Result<std::vector<ArchiveEntry>> readZip(std::span<const uint8_t> a, const ArchiveOptions& options) {
    if (a.size() < 22) return archiveError(kArchiveMalformed, "too short for a zip archive");
    // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
    size_t end = SIZE_MAX;
    const size_t lowest = a.size() > 22 + 65535 ? a.size() - 22 - 65535 : 0;
    for (size_t i = a.size() - 22 + 1; i-- > lowest;)
        if (u32(&a[i]) == kEndSignature) {
            end = i;
            break;
        }
    if (end == SIZE_MAX) return archiveError(kArchiveMalformed, "no end record");
    const uint16_t count = u16(&a[end + 10]);
    const uint32_t cdSize = u32(&a[end + 12]);
    const uint32_t cdOffset = u32(&a[end + 16]);
    if (u16(&a[end + 4]) != 0 || u16(&a[end + 6]) != 0) return archiveError(kArchiveUnsupported, "multi-part archive");
    if (uint64_t(cdOffset) + cdSize > end) return archiveError(kArchiveMalformed, "central directory out of range");
    if (count > options.maxEntries) return archiveError(kArchiveTooLarge, "too many entries");
    std::vector<ArchiveEntry> entries;
    uint64_t total = 0;
    size_t p = cdOffset;
    for (uint16_t i = 0; i < count; ++i) {
        if (p + 46 > uint64_t(cdOffset) + cdSize || u32(&a[p]) != kCentralSignature)
            return archiveError(kArchiveMalformed, "broken central directory");
        const uint16_t madeBy = u16(&a[p + 4]);
        const uint16_t flags = u16(&a[p + 8]);
        const uint16_t method = u16(&a[p + 10]);
        const uint32_t compressed = u32(&a[p + 20]);
        const uint32_t size = u32(&a[p + 24]);
        const uint16_t nameLength = u16(&a[p + 28]);
        const uint16_t extraLength = u16(&a[p + 30]);
        const uint16_t commentLength = u16(&a[p + 32]);
        const uint32_t crc = u32(&a[p + 16]);
        const uint32_t external = u32(&a[p + 38]);
        const uint32_t local = u32(&a[p + 42]);
        if (p + 46 + uint64_t(nameLength) + extraLength + commentLength > uint64_t(cdOffset) + cdSize)
            return archiveError(kArchiveMalformed, "broken central directory");
        std::string name(reinterpret_cast<const char*>(&a[p + 46]), nameLength);
        p += 46 + size_t(nameLength) + extraLength + commentLength;
        if (flags & 1) return archiveError(kArchiveUnsupported, "encrypted entry");
        if (compressed == 0xFFFFFFFF || size == 0xFFFFFFFF || local == 0xFFFFFFFF)
            return archiveError(kArchiveUnsupported, "zip64 entry");
        if (!safeName(name)) return archiveError(kArchiveUnsafeEntry, "unsafe entry name: " + name);
        const bool unixMode = (madeBy >> 8) == 3;
        const uint32_t mode = external >> 16;
        if (unixMode && S_ISLNK(mode)) return archiveError(kArchiveUnsafeEntry, "link entry: " + name);
        if (unixMode && mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode))
            return archiveError(kArchiveUnsafeEntry, "special entry: " + name);
        ArchiveEntry entry;
        entry.name = name;
        entry.directory = name.back() == '/';
        if (entry.directory) {
            if (size != 0) return archiveError(kArchiveMalformed, "folder with data: " + name);
            entries.push_back(std::move(entry));
            continue;
        }
        if (size > options.maxEntryBytes) return archiveError(kArchiveTooLarge, "entry above its cap: " + name);
        total += size;
        if (total > options.maxTotalBytes) return archiveError(kArchiveTooLarge, "archive above its cap");
        if (uint64_t(local) + 30 > a.size() || u32(&a[local]) != kLocalSignature)
            return archiveError(kArchiveMalformed, "broken local header: " + name);
        const uint64_t dataStart = uint64_t(local) + 30 + u16(&a[local + 26]) + u16(&a[local + 28]);
        if (dataStart + compressed > a.size()) return archiveError(kArchiveMalformed, "entry data out of range: " + name);
        std::span<const uint8_t> data(&a[dataStart], compressed);
        if (method == 0) {
            if (compressed != size) return archiveError(kArchiveMalformed, "stored entry sizes differ: " + name);
            entry.data.assign(data.begin(), data.end());
        } else if (method == 8) {
            auto inflated = inflateRaw(data, size, options.maxEntryBytes);
            if (!inflated) return inflated.error();
            entry.data = std::move(*inflated);
        } else {
            return archiveError(kArchiveUnsupported, "compression method " + std::to_string(method));
        }
        if (uint32_t(crc32(0, entry.data.data(), static_cast<uInt>(entry.data.size()))) != crc)
            return archiveError(kArchiveMalformed, "checksum mismatch: " + name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

Status ArchiveCopier::copy(const fs::path& source, const fs::path& destination) const {
    // Each failure reaches its callback first, then the caller.
    auto fatal = [&](Error e) {
        if (callbacks_.fatalError) callbacks_.fatalError(e.description());
        return e;
    };
    auto file = [&](int err, const std::string& path, Error e) {
        if (callbacks_.fileError) callbacks_.fileError(err, path);
        return e;
    };
    auto fatalFile = [&](int err, const std::string& path, Error e) {
        if (callbacks_.fatalFileError) callbacks_.fatalFileError(err, path);
        return e;
    };
    auto conflict = [&](const std::string& path, Error e) {
        if (callbacks_.fileConflict) callbacks_.fileConflict(path);
        return e;
    };
    std::error_code ec;
    if (!fs::is_directory(destination, ec) || fs::is_symlink(destination, ec))
        return fatalFile(ENOTDIR, destination.string(), archiveError(kArchiveIo, "no folder at " + destination.string()));
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int e = errno;
        return file(e, source.string(), Error::posix(e, source.string()));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > options_.maxTotalBytes + (64u << 20)) {
        ::close(fd);
        return fatal(archiveError(kArchiveTooLarge, "archive file above its cap"));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != bytes.size()) return file(EIO, source.string(), archiveError(kArchiveIo, "short read of " + source.string()));
    auto entries = readZip(bytes, options_);
    if (!entries) return fatal(entries.error());
    std::vector<fs::path> made;
    auto undo = [&] {
        for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);
    };
    for (const auto& e : *entries) {
        const fs::path target = destination / e.name;
        // Parents are made one by one, never through a link (an earlier entry cannot be one).
        fs::path parent;
        for (const auto& part : fs::path(e.name).parent_path()) {
            parent /= part;
            const fs::path dir = destination / parent;
            struct stat ds {};
            if (::lstat(dir.c_str(), &ds) == 0) {
                if (!S_ISDIR(ds.st_mode)) {
                    undo();
                    return conflict(dir.string(), archiveError(kArchiveUnsafeEntry, "entry below a file: " + e.name));
                }
                continue;
            }
            if (::mkdir(dir.c_str(), 0755) != 0) {
                const int err = errno;
                undo();
                return fatalFile(err, dir.string(), archiveError(kArchiveIo, "cannot make " + dir.string()));
            }
            made.push_back(dir);
        }
        if (e.directory) {
            struct stat ds {};
            if (::lstat(target.c_str(), &ds) != 0) {
                if (::mkdir(target.c_str(), 0755) != 0) {
                    const int err = errno;
                    undo();
                    return fatalFile(err, target.string(), archiveError(kArchiveIo, "cannot make " + target.string()));
                }
                made.push_back(target);
            }
            continue;
        }
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (out < 0) {
            const int err = errno;
            undo();
            if (err == EEXIST || err == ELOOP)
                return conflict(target.string(), archiveError(kArchiveUnsafeEntry, "cannot write " + e.name));
            return fatalFile(err, target.string(), archiveError(kArchiveIo, "cannot write " + e.name));
        }
        made.push_back(target);
        size_t done = 0;
        bool ok = true;
        while (ok && done < e.data.size()) {
            const ssize_t n = ::write(out, e.data.data() + done, e.data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        ok = ::close(out) == 0 && ok;
        if (!ok) {
            const int err = errno ? errno : EIO;
            undo();
            return fatalFile(err, target.string(), archiveError(kArchiveIo, "cannot write " + e.name));
        }
    }
    return {};
}

std::vector<uint8_t> makeZip(const std::vector<ArchiveEntry>& entries, bool deflated) {
    std::vector<uint8_t> out, central;
    auto put16 = [](std::vector<uint8_t>& v, uint16_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) { put16(v, uint16_t(x)), put16(v, uint16_t(x >> 16)); };
    for (const auto& e : entries) {
        std::vector<uint8_t> data = e.data;
        uint16_t method = 0;
        if (deflated && !e.directory && !e.data.empty()) {
            uLongf bound = compressBound(static_cast<uLong>(e.data.size())) + 16;
            std::vector<uint8_t> packed(bound);
            z_stream z{};
            deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            z.next_in = const_cast<Bytef*>(e.data.data());
            z.avail_in = static_cast<uInt>(e.data.size());
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            deflate(&z, Z_FINISH);
            packed.resize(z.total_out);
            deflateEnd(&z);
            data = std::move(packed);
            method = 8;
        }
        const uint32_t crc = uint32_t(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, kLocalSignature);
        put16(out, 20), put16(out, 0), put16(out, method), put16(out, 0), put16(out, 0);
        put32(out, crc), put32(out, uint32_t(data.size())), put32(out, uint32_t(e.data.size()));
        put16(out, uint16_t(e.name.size())), put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), data.begin(), data.end());
        put32(central, kCentralSignature);
        put16(central, 0x0314), put16(central, 20), put16(central, 0), put16(central, method);
        put16(central, 0), put16(central, 0);
        put32(central, crc), put32(central, uint32_t(data.size())), put32(central, uint32_t(e.data.size()));
        put16(central, uint16_t(e.name.size())), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
        put32(central, (e.directory ? (S_IFDIR | 0755u) : (S_IFREG | 0644u)) << 16);
        put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, kEndSignature);
    put16(out, 0), put16(out, 0), put16(out, uint16_t(entries.size())), put16(out, uint16_t(entries.size()));
    put32(out, uint32_t(central.size())), put32(out, cdOffset), put16(out, 0);
    return out;
}

}  // namespace kestros::install
