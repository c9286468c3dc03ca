#pragma once

// Per-slice SHA-1 of Mach-O executables that leaves out exactly what signing changes, the
// reading of thin and fat files slice by slice with bounds checks, and the highest linked SDK.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "placerd/daemon/PLNCodeSigningVerifier.h"

struct PLNFatArch {
    int32_t cputype;
    int32_t cpusubtype;
    uint32_t offset;
    uint32_t size;
    uint32_t align;
};

// The handler gets the arch entry (none for a thin file) and the slice's header plus its load
// commands; it answers whether to go on.
using PLNSliceHandler = std::function<bool(const PLNFatArch* arch, const std::vector<uint8_t>& headerAndCommands)>;
bool PLNIterateSlicesOfMachOFileAtPath(const fs::path& path, const PLNSliceHandler& handler);
bool PLNIterateSlicesOfMachOFile(int fd, const std::string& path, const PLNSliceHandler& handler);
std::optional<std::vector<uint8_t>> PLNCopyMachHeaderAndCommands(int fd, uint64_t offset, uint64_t fileSize);
uint32_t PLNMaxLinkedSDKVersion(const fs::path& path);

class PLNSignatureAgnosticHasher {
public:
    PLNSignatureAgnosticHasher(fs::path url, std::optional<std::string> sectionName);
    ~PLNSignatureAgnosticHasher();
    PLNSignatureAgnosticHasher(const PLNSignatureAgnosticHasher&) = delete;
    PLNSignatureAgnosticHasher& operator=(const PLNSignatureAgnosticHasher&) = delete;

    Status performHash();
    const PLNSliceHashes& hashes() const { return hashes_; }
    bool hasNamedSection() const { return hasNamedSection_; }

    static uint64_t packedNumberForCPUType(int32_t cputype, int32_t subtype) {
        return uint64_t(uint32_t(cputype)) << 32 | uint32_t(subtype);
    }
    static void unpackPackedCpuTypeAndSubType(uint64_t packed, int32_t* cputype, int32_t* subtype) {
        *cputype = int32_t(uint32_t(packed >> 32));
        *subtype = int32_t(uint32_t(packed));
    }

private:
    Result<std::vector<uint8_t>> hashSliceAtOffset(uint64_t offset, uint64_t size, const std::vector<uint8_t>& header,
                                                   uint64_t* key);

    fs::path url_;
    std::optional<std::string> sectionName_;
    int fd_ = -1;
    uint32_t countOfSlicesWithNamedSection_ = 0;
    bool hasNamedSection_ = false;
    PLNSliceHashes hashes_;
};
