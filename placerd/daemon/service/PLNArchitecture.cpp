#include "placerd/daemon/service/PLNArchitecture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"

using kestros::log::kDebug;

namespace {
constexpr uint32_t kFat = 0xCAFEBABE, kMH = 0xFEEDFACE, kMHSwapped = 0xCEFAEDFE, kMH64 = 0xFEEDFACF, kMH64Swapped = 0xCFFAEDFE;
constexpr int32_t kArch64 = 0x01000000;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

Error codeFour(const std::string& text, int err) { return PLN_ERROR(4, Error::posix(err), nullptr, "{}", text); }
Error codeFifteen(const std::string& text) { return PLN_ERROR(15, std::nullopt, "IncorrectArchitecture", "{}", text); }
}  // namespace

namespace {
constexpr int32_t kArm = 12, kArm64 = 12 | kArch64;

// The subtypes a processor runs, best first, without the type's "all" subtype (0), which every
// processor of the type runs last. The general 32-bit Arm line runs the older members of its
// line; the variants with their own calling conventions (v7f, v7k, the microcontroller ones) run
// only their own code.
std::vector<int32_t> runnableSubtypes(int32_t cpuType, int32_t cpuSubtype) {
    if (cpuType == kArm) {
        // Newest first: v6 is closer to v7 than v5tej is, and runs v5tej code itself.
        static const int32_t line[] = {13 /* v8 */, 11 /* v7s */, 9 /* v7 */, 6 /* v6 */, 7 /* v5tej */, 5 /* v4t */};
        std::vector<int32_t> out;
        bool inLine = false;
        for (int32_t s : line) {
            if (s == cpuSubtype) inLine = true;
            if (inLine) out.push_back(s);
        }
        if (!inLine) out.push_back(cpuSubtype);
        return out;
    }
    if (cpuType == kArm64) {
        if (cpuSubtype == 2 /* arm64e */) return {2, 1};
        if (cpuSubtype == 1 /* v8 */) return {1};
    }
    return {cpuSubtype};
}
}  // namespace

int PLNBestFatArch(int32_t cpuType, int32_t cpuSubtype, const std::vector<PLNExecutablePart>& parts) {
    auto subtypes = runnableSubtypes(cpuType, cpuSubtype & 0x00FFFFFF);
    subtypes.push_back(0);
    for (int32_t wanted : subtypes)
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].cpuType == cpuType && (parts[i].cpuSubtype & 0x00FFFFFF) == wanted) return int(i);
    return -1;
}

Status PLNMachOFileMatchesMyArchitecture(const char* path) {
    if (!path) return PLN_ERROR(4, std::nullopt, nullptr, "input path is NULL");
    auto type = kestros::device::copyAnswer("CPUType"), subtype = kestros::device::copyAnswer("CPUSubtype");
    int32_t myType = type && type->isNumber() ? int32_t(type->asInt64()) : 12;
    int32_t mySubtype = subtype && subtype->isNumber() ? int32_t(subtype->asInt64()) : 12;
    if ((type && !type->isNumber()) || (subtype && !subtype->isNumber()))
        return PLN_ERROR(4, std::nullopt, nullptr, "Error getting host arch info");
    auto allow = kestros::device::copyAnswer("Allows32BitExecutables");
    bool allows32 = allow && allow->isBool() ? allow->boolValue() : !(myType & kArch64);

    Fd f{open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) return codeFour(fmt::format("can't open input file {}: {}", path, strerror(errno)), errno);
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return codeFour(fmt::format("Can't stat input file {}: {}", path, strerror(errno)), errno);
    uint8_t head[32] = {};
    ssize_t n = pread(f.fd, head, sizeof head, 0);
    if (n < 4) return n < 0 ? codeFour(fmt::format("Failed to read header for file {}: {}", path, strerror(errno)), errno)
                            : codeFifteen(fmt::format("Unknown binary format for input file {}.", path));
    const uint64_t size = uint64_t(st.st_size);
    if (size >= 8 && be32(head) == kFat) {
        uint64_t count = be32(head + 4);
        if (8 + 20 * count > size || 8 + 20 * count > UINT32_MAX) return PLN_ERROR(4, std::nullopt, nullptr, "Malformed fat file: {}", path);
        std::vector<uint8_t> table(size_t(20 * count));
        if (pread(f.fd, table.data(), table.size(), 8) != ssize_t(table.size()))
            return codeFour(fmt::format("Failed to read fat arch(s) from input file {}: {}", path, strerror(errno)), errno);
        std::vector<PLNExecutablePart> parts;
        for (uint64_t i = 0; i < count; ++i) parts.push_back({int32_t(be32(&table[20 * i])), int32_t(be32(&table[20 * i + 4]))});
        int best = PLNBestFatArch(myType, mySubtype, parts);
        if (best < 0) return codeFifteen(fmt::format("Failed to find matching arch for FAT input file {}", path));
        PLN_LOG(kDebug, "FAT matching_arch cpu_type: 0x{:x} cpu_subtype: 0x{:x}", parts[size_t(best)].cpuType, parts[size_t(best)].cpuSubtype);
        if (!(parts[size_t(best)].cpuType & kArch64) && !allows32)
            return codeFifteen("The best architecture for this device is 32-bit, but 32-bit apps are not allowed on this platform.");
        return {};
    }
    if (size < 28) return codeFifteen(fmt::format("Unknown binary format for input file {}.", path));
    uint32_t magic = be32(head);
    if (magic == kMH || magic == kMHSwapped) {
        if (!allows32) return codeFifteen("This app is 32-bit only, but 32-bit apps are not allowed on this platform.");
        // The header is in the file's byte order; le32 reads the usual little-endian one.
        auto word = [&](int i) { return magic == kMHSwapped ? le32(head + 4 * i) : be32(head + 4 * i); };
        PLNExecutablePart a{int32_t(word(1)), int32_t(word(2))};
        if (PLNBestFatArch(myType, mySubtype, {a}) < 0)
            return codeFifteen(fmt::format("Failed to find matching arch for 32-bit Mach-O input file {}", path));
        PLN_LOG(kDebug, "32-bit thin matching_arch cpu_type: 0x{:x} cpu_subtype: 0x{:x}", a.cpuType, a.cpuSubtype);
        return {};
    }
    if (size >= 32 && (magic == kMH64 || magic == kMH64Swapped)) {
        auto word = [&](int i) { return magic == kMH64Swapped ? le32(head + 4 * i) : be32(head + 4 * i); };
        PLNExecutablePart a{int32_t(word(1)), int32_t(word(2))};
        if (myType == 12 && mySubtype == 13) a.cpuType &= 0x00FFFFFF;
        if (PLNBestFatArch(myType, mySubtype, {a}) < 0)
            return codeFifteen(fmt::format("Failed to find matching arch for 64-bit Mach-O input file {}", path));
        PLN_LOG(kDebug, "64-bit thin matching_arch cpu_type: 0x{:x} cpu_subtype: 0x{:x}", a.cpuType, a.cpuSubtype);
        return {};
    }
    return codeFifteen(fmt::format("Unknown binary format for input file {}.", path));
}
