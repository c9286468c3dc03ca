#include "placerd/daemon/PLNSignatureAgnosticHasher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestros/log/Log.h"
#include "kestros/security/Digest.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/MachO.h"

using kestros::log::kDebug;
using kestros::log::kErr;
namespace macho = kestros::security::macho;

namespace {

constexpr uint64_t kSSizeMax = (uint64_t(1) << 31) - 1;

// The slice reader reports to the system log only; it never makes installer errors.
template <class... A>
void sysErr(fmt::format_string<A...> f, A&&... a) {
    kestros::log::write(kErr, fmt::format(f, std::forward<A>(a)...));
}

uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

bool preadAll(int fd, void* buf, size_t n, uint64_t off, ssize_t* got) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, off_t(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        done += size_t(r);
    }
    *got = ssize_t(done);
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> PLNCopyMachHeaderAndCommands(int fd, uint64_t offset, uint64_t fileSize) {
    uint8_t head[32];
    ssize_t got = 0;
    if (!preadAll(fd, head, sizeof head, offset, &got)) {
        sysErr("Failed to read mach header at offset {} : {}", offset, strerror(errno));
        return std::nullopt;
    }
    if (got != 28 && got != 32) {
        sysErr("Expected to read at least sizeof(struct mach_header) but only got {} bytes", got);
        return std::nullopt;
    }
    uint32_t magic = rd32(head);
    uint32_t headerSize;
    bool swapped = false;
    switch (magic) {
        case macho::kMagic32: headerSize = 28; break;
        case macho::kCigam32: headerSize = 28, swapped = true; break;
        case macho::kMagic64:
        case macho::kCigam64:
            if (got < 32) {
                sysErr("Got 64-bit magic but didn't read size of 64-bit mach header");
                return std::nullopt;
            }
            headerSize = 32, swapped = magic == macho::kCigam64;
            break;
        default:
            sysErr("Unknown magic in macho header at offset {}: 0x{:08x}", offset, magic);
            return std::nullopt;
    }
    uint32_t ncmds = rd32(head + 16), sizeofcmds = rd32(head + 20);
    if (swapped) ncmds = swap32(ncmds), sizeofcmds = swap32(sizeofcmds);
    if (ncmds >= (1u << 29) || uint64_t(sizeofcmds) < 8ull * ncmds) {
        sysErr("Space required for total size of load commands ({}) is greater than indicated size of commands ({}).",
               8ull * ncmds, sizeofcmds);
        return std::nullopt;
    }
    const uint64_t total = uint64_t(headerSize) + sizeofcmds;
    if (total > kSSizeMax - 1) {
        sysErr("Size of mach_header + load commands is greater than SSIZE_MAX");
        return std::nullopt;
    }
    if (offset + total >= fileSize) {
        sysErr("File is not large enough to contain commands with length {}", sizeofcmds);
        return std::nullopt;
    }
    std::vector<uint8_t> buf(total);
    std::memcpy(buf.data(), head, headerSize);
    if (!preadAll(fd, buf.data() + headerSize, sizeofcmds, offset + headerSize, &got)) {
        sysErr("Failed to read {} bytes at offset {} : {}", sizeofcmds, offset + headerSize, strerror(errno));
        return std::nullopt;
    }
    if (got != ssize_t(sizeofcmds)) {
        sysErr("Expected to read {} bytes of commands but only got {} bytes", sizeofcmds, got);
        return std::nullopt;
    }
    return buf;
}

bool PLNIterateSlicesOfMachOFile(int fd, const std::string& path, const PLNSliceHandler& handler) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        sysErr("Failed to stat {} : {}", path, strerror(errno));
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (size <= 8) {
        sysErr("File at {} is not a valid mach-o (too small to contain a valid header)", path);
        return false;
    }
    uint8_t m[4];
    ssize_t got = 0;
    if (!preadAll(fd, m, 4, 0, &got) || got != 4) {
        sysErr("Failed to read magic from {} : {}", path, strerror(errno));
        return false;
    }
    if (be32(m) == macho::kFatMagic) {
        uint8_t h[8];
        if (!preadAll(fd, h, 8, 0, &got) || got != 8) {
            sysErr("Failed to read fat header of {} : {}", path, strerror(errno));
            return false;
        }
        const uint32_t n = be32(h + 4);
        kestros::log::message(kDebug, "Got fat header with magic 0x{:08x} and {} archs", be32(h), n);
        const uint64_t tableSize = 20ull * n;
        if (8 + tableSize >= size) {
            sysErr("File is not large enough to contain {} fat arch headers and their referenced slices.", n);
            return false;
        }
        if (tableSize >= kSSizeMax) {
            sysErr("Fat archs size ({}) is greater than SSIZE_MAX; failing", tableSize);
            return false;
        }
        std::vector<uint8_t> table(tableSize);
        if (!preadAll(fd, table.data(), table.size(), 8, &got) || got != ssize_t(table.size())) {
            sysErr("Failed to read fat archs from {} : {}", path, strerror(errno));
            return false;
        }
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t* e = table.data() + 20ull * i;
            PLNFatArch a{int32_t(be32(e)), int32_t(be32(e + 4)), be32(e + 8), be32(e + 12), be32(e + 16)};
            kestros::log::message(kDebug, "Evaluating fat slice with cputype {}; subtype {}; offset {}; size {}; align {}",
                                  a.cputype, a.cpusubtype, a.offset, a.size, a.align);
            if (a.offset >= size) {
                sysErr("Fat arch {} in {} specifies offset which is beyond the end of the file", i, path);
                return false;
            }
            auto hc = PLNCopyMachHeaderAndCommands(fd, a.offset, size);
            if (!hc) {
                sysErr("Failed to read macho header and load commands in {} at {}", path, a.offset);
                return false;
            }
            if (!handler(&a, *hc)) break;
        }
        return true;
    }
    uint32_t magic = rd32(m);
    if (magic == macho::kMagic32 || magic == macho::kMagic64 || magic == macho::kCigam32 || magic == macho::kCigam64) {
        auto hc = PLNCopyMachHeaderAndCommands(fd, 0, size);
        if (!hc) return false;
        (void)handler(nullptr, *hc);
        return true;
    }
    sysErr("Unknown binary with magic 0x{:08x} at {}", magic, path);
    return false;
}

bool PLNIterateSlicesOfMachOFileAtPath(const fs::path& path, const PLNSliceHandler& handler) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        sysErr("Failed to open macho file at {} for reading: {}", path.string(), strerror(errno));
        return false;
    }
    bool ok = PLNIterateSlicesOfMachOFile(fd, path.string(), handler);
    ::close(fd);
    return ok;
}

uint32_t PLNMaxLinkedSDKVersion(const fs::path& path) {
    uint32_t best = 0;
    bool ok = PLNIterateSlicesOfMachOFileAtPath(path, [&](const PLNFatArch*, const std::vector<uint8_t>& hc) {
        uint32_t v = macho::sdkVersionOf(hc);
        if (!v) kestros::log::message(kDebug, "Failed to get SDK version from slice in {}", path.string());
        kestros::log::message(kDebug, "Slice had version 0x{:08x}", v);
        best = std::max(best, v);
        return true;
    });
    if (!ok) {
        sysErr("Failed to iterate macho file at {}", path.string());
        return 0;
    }
    return best;
}

PLNSignatureAgnosticHasher::PLNSignatureAgnosticHasher(fs::path url, std::optional<std::string> sectionName)
    : url_(std::move(url)), sectionName_(std::move(sectionName)) {}

PLNSignatureAgnosticHasher::~PLNSignatureAgnosticHasher() {
    if (fd_ >= 0) ::close(fd_);
}

Status PLNSignatureAgnosticHasher::performHash() {
    fd_ = ::open(url_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        int e = errno;
        return PLN_ERROR(73, PLN_POSIX_ERROR(e, "Failed to open {}: {}", url_.string(), strerror(e)), nullptr,
                         "Failed to open executable for reading at {} : {}", url_.string(), strerror(e));
    }
    std::optional<Error> failure;
    uint32_t sliceCount = 0;
    countOfSlicesWithNamedSection_ = 0;
    bool iterated = PLNIterateSlicesOfMachOFile(fd_, url_.string(), [&](const PLNFatArch* arch, const std::vector<uint8_t>& hc) {
        const uint32_t filetype = rd32(hc.data() + 12);
        if (filetype != macho::kFileTypeExecute) {
            failure = PLN_ERROR(73, std::nullopt, nullptr, "Mach header specified unknown filetype {}", filetype);
            return false;
        }
        uint64_t offset = 0, size = 0;
        if (!arch) {
            struct stat st;
            if (fstat(fd_, &st) != 0) {
                int e = errno;
                failure = PLN_ERROR(73, PLN_POSIX_ERROR(e, "fstat of {} failed: {}", url_.string(), strerror(e)), nullptr,
                                    "Could not determine size of {} : {}", url_.string(), strerror(e));
                return false;
            }
            size = uint64_t(st.st_size);
        } else {
            const int32_t cpu = int32_t(rd32(hc.data() + 4)), sub = int32_t(rd32(hc.data() + 8));
            if (arch->cputype != cpu) {
                failure = PLN_ERROR(73, std::nullopt, nullptr, "Mismatched cputype between fat_arch and mach_header: fa: {}, mh: {}",
                                    arch->cputype, cpu);
                return false;
            }
            if (arch->cpusubtype != sub) {
                failure = PLN_ERROR(73, std::nullopt, nullptr,
                                    "Mismatched cpusubtype between fat_arch and mach_header: fa: {}, mh: {}", arch->cpusubtype, sub);
                return false;
            }
            offset = arch->offset, size = arch->size;
        }
        uint64_t key = 0;
        auto digest = hashSliceAtOffset(offset, size, hc, &key);
        if (!digest) {
            failure = digest.error();
            return false;
        }
        if (hashes_.count(key)) {
            failure = PLN_ERROR(73, std::nullopt, nullptr, "Already have an entry in hashes dictionary for key {}", key);
            return false;
        }
        hashes_[key] = std::move(*digest);
        sliceCount++;
        return true;
    });
    ::close(fd_);
    fd_ = -1;
    if (!iterated && !failure) failure = PLN_ERROR(73, std::nullopt, nullptr, "Could not iterate slices in macho {}", url_.string());
    hasNamedSection_ = countOfSlicesWithNamedSection_ == sliceCount;
    if (failure) return *failure;
    return {};
}

Result<std::vector<uint8_t>> PLNSignatureAgnosticHasher::hashSliceAtOffset(uint64_t offset, uint64_t size,
                                                                           const std::vector<uint8_t>& hc, uint64_t* key) {
    const std::string path = url_.string();
    const uint32_t magic = rd32(hc.data());
    if (magic == macho::kCigam32 || magic == macho::kCigam64)
        return PLN_ERROR(73, std::nullopt, nullptr, "Header magic indicates non-native-endian slice; that's not allowed.");
    if (magic != macho::kMagic32 && magic != macho::kMagic64)
        return PLN_ERROR(73, std::nullopt, nullptr, "Invalid mach_header.magic in {} : 0x{:08x}", path, magic);
    const bool is64 = magic == macho::kMagic64;
    const uint32_t headerSize = is64 ? 32 : 28;
    *key = packedNumberForCPUType(int32_t(rd32(hc.data() + 4)), int32_t(rd32(hc.data() + 8)));
    const uint32_t ncmds = rd32(hc.data() + 16), sizeofcmds = rd32(hc.data() + 20);
    if (sizeofcmds > 4096) return PLN_ERROR(73, std::nullopt, nullptr, "Invalid mach_header.sizeofcmds in {}", path);
    const uint8_t* cmds = hc.data() + headerSize;
    std::optional<uint64_t> vmsizeField, filesizeField, sigCommand;
    uint32_t sigOff = 0, sigSize = 0;
    bool hasSection = false;
    uint64_t at = 0;
    for (uint32_t i = 0; i < ncmds; i++) {
        if (at + 8 > sizeofcmds) return PLN_ERROR(73, std::nullopt, nullptr, "Load command {} exceeds bounds in {}", i, path);
        const uint32_t cmd = rd32(cmds + at), csize = rd32(cmds + at + 4);
        if (csize < 8 || at + csize > sizeofcmds)
            return PLN_ERROR(73, std::nullopt, nullptr, "Load command {} exceeds bounds in {}", i, path);
        const bool seg32 = cmd == macho::kCmdSegment, seg64 = cmd == macho::kCmdSegment64;
        const uint32_t segHead = seg64 ? 72 : 56;
        // The segment name (16 bytes at 8) must lie inside the command before it is looked at.
        if ((seg32 || seg64) && csize >= 24) {
            const char* name = reinterpret_cast<const char*>(cmds + at + 8);
            if (std::memcmp(name, "__LINKEDIT", 10) == 0) {
                if (csize >= segHead) {
                    vmsizeField = headerSize + at + (seg64 ? 32 : 28);
                    filesizeField = headerSize + at + (seg64 ? 48 : 36);
                }
            } else if (sectionName_ && std::memcmp(name, "__DATA", 6) == 0) {
                // A command too short for its own head holds no section table to search.
                if (csize < segHead) return PLN_ERROR(73, std::nullopt, nullptr, "__DATA segment exceeds bounds in {}", path);
                const uint32_t nsects = rd32(cmds + at + (seg64 ? 64 : 48));
                const uint32_t sectSize = seg64 ? 80 : 68;
                if (nsects > 4096) return PLN_ERROR(73, std::nullopt, nullptr, "__DATA segment has too many sections in {}", path);
                if (uint64_t(segHead) + uint64_t(nsects) * sectSize > csize)
                    return PLN_ERROR(73, std::nullopt, nullptr, "__DATA segment exceeds bounds in {}", path);
                for (uint32_t s = 0; s < nsects; s++) {
                    const char* sect = reinterpret_cast<const char*>(cmds + at + segHead + uint64_t(s) * sectSize);
                    if (strncmp(sect, sectionName_->c_str(), 16) == 0) hasSection = true;
                }
            }
        } else if (cmd == macho::kCmdCodeSignature) {
            if (csize != 16) return PLN_ERROR(73, std::nullopt, nullptr, "Invalid LC_CODE_SIGNATURE command in {}", path);
            sigCommand = headerSize + at;
            sigOff = rd32(cmds + at + 8);
            sigSize = rd32(cmds + at + 12);
        }
        at += csize;
    }
    if (!vmsizeField) return PLN_ERROR(73, std::nullopt, nullptr, "Failed to find __LINKEDIT segment in {}", path);
    if (!sigCommand) return PLN_ERROR(73, std::nullopt, nullptr, "Failed to find LC_CODE_SIGNATURE load command in {}", path);
    if (*sigCommand < *vmsizeField || *sigCommand < *filesizeField)
        return PLN_ERROR(73, std::nullopt, nullptr, "__LINKEDIT segment found after LC_CODE_SIGNATURE load command in {}", path);
    if (sigOff < sizeofcmds)
        return PLN_ERROR(73, std::nullopt, nullptr, "LC_CODE_SIGNATURE command's data offset is less than the size of the mach header in {}",
                         path);
    const uint64_t w = is64 ? 8 : 4;
    const std::pair<uint64_t, uint64_t> regions[4] = {
        {*vmsizeField, w}, {*filesizeField, w}, {*sigCommand + 12, 4}, {sigOff, sigSize}};

    if (::lseek(fd_, off_t(offset), SEEK_SET) < 0) {
        int e = errno;
        return PLN_ERROR(73, PLN_POSIX_ERROR(e, "lseek to {} failed: {}", offset, strerror(e)), nullptr,
                         "Failed to seek to {} in {} : {}", offset, path, strerror(e));
    }
    std::vector<uint8_t> buf(16384);
    kestros::security::Hasher sha(kestros::security::DigestAlgorithm::Sha1);
    auto hashUpTo = [&](uint64_t from, uint64_t to) -> Status {
        while (from < to) {
            size_t want = size_t(std::min<uint64_t>(buf.size(), to - from));
            ssize_t n = ::read(fd_, buf.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int e = errno;
                return PLN_ERROR(73, PLN_POSIX_ERROR(e, "Failed to read {} bytes : {}", want, strerror(e)), nullptr,
                                 "Failed to read file at {}: {}", path, strerror(e));
            }
            if (size_t(n) != want)
                return PLN_ERROR(73, std::nullopt, nullptr, "Expected to read {} bytes but got {} bytes when reading {}", want, n, path);
            sha.update(std::span<const uint8_t>(buf.data(), size_t(n)));
            from += uint64_t(n);
        }
        return {};
    };
    uint64_t pos = 0;
    for (auto [roff, rlen] : regions) {
        if (roff > pos) {
            KESTROS_RETURN_IF_ERROR(hashUpTo(pos, roff));
            pos = roff;
        }
        // Overlapping or out-of-order regions are never hashed twice or skipped backwards.
        uint64_t end = roff + rlen;
        if (end > pos) {
            if (::lseek(fd_, off_t(end - pos), SEEK_CUR) < 0) {
                int e = errno;
                return PLN_ERROR(73, PLN_POSIX_ERROR(e, "lseek to {} from current offset failed: {}", end - pos, strerror(e)),
                                 nullptr, "Failed to seek to {} from current offset in {} : {}", end - pos, path, strerror(e));
            }
            pos = end;
        }
    }
    if (pos > size) return PLN_ERROR(73, std::nullopt, nullptr, "Hashed more ({}) than slice length {} in {}", pos, size, path);
    KESTROS_RETURN_IF_ERROR(hashUpTo(pos, size));
    if (hasSection) countOfSlicesWithNamedSection_++;
    return sha.finish();
}
