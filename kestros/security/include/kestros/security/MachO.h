#pragma once

// The executable format our programs carry: Mach-O, thin or fat, in its published layout. The
// code-signature stand-in signs and verifies slices of it; tests and the signing tool build small
// executables with the writer below. Everything is little-endian (the device's order) except the
// fat header and arch table, which are big-endian on disk.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::security::macho {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kMagic32 = 0xFEEDFACE;
inline constexpr uint32_t kMagic64 = 0xFEEDFACF;
inline constexpr uint32_t kCigam32 = 0xCEFAEDFE;
inline constexpr uint32_t kCigam64 = 0xCFFAEDFE;
inline constexpr uint32_t kFatMagic = 0xCAFEBABE;  // as read big-endian
inline constexpr uint32_t kHeaderSize32 = 28;
inline constexpr uint32_t kHeaderSize64 = 32;

inline constexpr uint32_t kFileTypeExecute = 2;
inline constexpr uint32_t kFileTypeDylib = 6;

inline constexpr uint32_t kCmdSegment = 0x1;
inline constexpr uint32_t kCmdSegment64 = 0x19;
inline constexpr uint32_t kCmdCodeSignature = 0x1D;
inline constexpr uint32_t kCmdVersionMinMacOS = 0x24;
inline constexpr uint32_t kCmdVersionMinIOS = 0x25;
inline constexpr uint32_t kCmdVersionMinTvOS = 0x2F;
inline constexpr uint32_t kCmdVersionMinWatchOS = 0x30;
inline constexpr uint32_t kCmdBuildVersion = 0x32;

inline constexpr int32_t kCpuTypeArm = 12;
inline constexpr int32_t kCpuTypeArm64 = 12 | 0x01000000;
inline constexpr int32_t kCpuSubtypeArmV7 = 9;
inline constexpr int32_t kCpuSubtypeArmV7K = 12;
inline constexpr int32_t kCpuSubtypeArm64All = 0;

// What one slice of a test or tool-built executable holds.
struct SliceSpec {
    int32_t cpuType = kCpuTypeArm;
    int32_t cpuSubtype = kCpuSubtypeArmV7K;
    bool is64 = false;
    uint32_t fileType = kFileTypeExecute;
    Bytes text;                          // the __TEXT segment's bytes (the code)
    std::vector<std::string> dataSections = {"__data"};  // sections of the __DATA segment
    uint32_t sdkVersion = 0;             // 0: no version command; else an LC_VERSION_MIN_WATCHOS
    bool codeSignatureCommand = true;    // an LC_CODE_SIGNATURE with an empty (zero-size) blob
    bool linkeditSegment = true;
};

// One slice: header, __TEXT, __DATA (with the sections), __LINKEDIT, an optional version command
// and LC_CODE_SIGNATURE whose data sits at the end of __LINKEDIT.
Bytes buildSlice(const SliceSpec& spec);
// A fat file of the slices, each aligned to 2^12.
Bytes buildFat(const std::vector<Bytes>& slices, const std::vector<std::pair<int32_t, int32_t>>& cpuTypes);

// Where the signature-relevant fields of one slice are (offsets from the slice start).
struct SliceLayout {
    bool is64 = false;
    int32_t cpuType = 0;
    int32_t cpuSubtype = 0;
    uint32_t fileType = 0;
    uint64_t linkeditCommand = 0;     // offset of the __LINKEDIT segment command
    uint64_t codeSignatureCommand = 0;
    uint32_t signatureOffset = 0;     // dataoff
    uint32_t signatureSize = 0;       // datasize
    uint32_t sdkVersion = 0;
};

// The layout of a native-endian slice with __LINKEDIT and LC_CODE_SIGNATURE, every load command
// inside its bounds, the signature inside the slice.
Result<SliceLayout> parseSlice(std::span<const uint8_t> slice);

struct SliceRange {
    uint64_t offset = 0;
    uint64_t size = 0;
    int32_t cpuType = 0;
    int32_t cpuSubtype = 0;
};
// The slices of a file: one for a thin file, one per arch entry of a fat file (each inside the
// file). errSecDecode for anything else.
Result<std::vector<SliceRange>> slicesOf(std::span<const uint8_t> file);

// The SDK version a slice's version load commands record (LC_VERSION_MIN_* sdk field or
// LC_BUILD_VERSION sdk field); 0 when none. headerAndCommands: the header plus sizeofcmds bytes.
uint32_t sdkVersionOf(std::span<const uint8_t> headerAndCommands);

// The slice with its signature data replaced: the blob goes at the signature offset, the slice
// ends right after it, and the data-size field and the __LINKEDIT sizes follow. These are
// exactly the bytes a signature-agnostic digest leaves out.
Result<Bytes> replaceSignature(std::span<const uint8_t> slice, std::span<const uint8_t> blob);

// SHA-256 of a slice without the four regions that signing changes: the __LINKEDIT vmsize and
// filesize fields, the LC_CODE_SIGNATURE data-size field and the signature data.
Result<Bytes> signatureAgnosticDigest(std::span<const uint8_t> slice);

}  // namespace kestros::security::macho
