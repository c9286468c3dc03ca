#include "kestros/security/MachO.h"

#include <cstring>

#include "kestros/security/Digest.h"
#include "kestros/security/Status.h"

namespace kestros::security::macho {

namespace {

uint32_t rd32(std::span<const uint8_t> b, uint64_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
uint64_t rd64(std::span<const uint8_t> b, uint64_t off) {
    uint64_t v;
    std::memcpy(&v, b.data() + off, 8);
    return v;
}
uint32_t rdBE32(std::span<const uint8_t> b, uint64_t off) {
    return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | b[off + 3];
}
void put32(Bytes& b, uint64_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }
void put64(Bytes& b, uint64_t off, uint64_t v) { std::memcpy(b.data() + off, &v, 8); }
void putBE32(Bytes& b, uint64_t off, uint32_t v) {
    b[off] = uint8_t(v >> 24);
    b[off + 1] = uint8_t(v >> 16);
    b[off + 2] = uint8_t(v >> 8);
    b[off + 3] = uint8_t(v);
}
void putName(Bytes& b, uint64_t off, const std::string& name) {
    std::memcpy(b.data() + off, name.data(), std::min<size_t>(name.size(), 16));
}
uint64_t roundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

Error bad(const std::string& what) { return statusError(errSecDecode, what); }

}  // namespace

Bytes buildSlice(const SliceSpec& spec) {
    const uint32_t headerSize = spec.is64 ? kHeaderSize64 : kHeaderSize32;
    const uint32_t segSize = spec.is64 ? 72 : 56;
    const uint32_t sectSize = spec.is64 ? 80 : 68;
    uint32_t ncmds = 2;  // __TEXT, __DATA
    uint32_t cmdsSize = segSize + segSize + sectSize * uint32_t(spec.dataSections.size());
    if (spec.linkeditSegment) ncmds++, cmdsSize += segSize;
    if (spec.sdkVersion) ncmds++, cmdsSize += 16;
    if (spec.codeSignatureCommand) ncmds++, cmdsSize += 16;

    const uint64_t textOff = headerSize + cmdsSize;
    const uint64_t dataOff = textOff + spec.text.size();
    const uint64_t dataLen = 16 * spec.dataSections.size();
    const uint64_t linkeditOff = dataOff + dataLen;
    const uint64_t linkeditJunk = 32;
    const uint64_t sigOff = linkeditOff + linkeditJunk;
    Bytes b(sigOff, 0);

    put32(b, 0, spec.is64 ? kMagic64 : kMagic32);
    put32(b, 4, uint32_t(spec.cpuType));
    put32(b, 8, uint32_t(spec.cpuSubtype));
    put32(b, 12, spec.fileType);
    put32(b, 16, ncmds);
    put32(b, 20, cmdsSize);
    uint64_t at = headerSize;
    auto segment = [&](const std::string& name, uint64_t fileoff, uint64_t filesize, uint32_t nsects) {
        put32(b, at, spec.is64 ? kCmdSegment64 : kCmdSegment);
        put32(b, at + 4, segSize + nsects * sectSize);
        putName(b, at + 8, name);
        uint64_t vmsize = roundUp(filesize, 0x4000);
        if (spec.is64) {
            put64(b, at + 24, 0x100000000ull + fileoff);
            put64(b, at + 32, vmsize);
            put64(b, at + 40, fileoff);
            put64(b, at + 48, filesize);
            put32(b, at + 64, nsects);
        } else {
            put32(b, at + 24, uint32_t(0x4000 + fileoff));
            put32(b, at + 28, uint32_t(vmsize));
            put32(b, at + 32, uint32_t(fileoff));
            put32(b, at + 36, uint32_t(filesize));
            put32(b, at + 48, nsects);
        }
        at += segSize;
    };
    segment("__TEXT", 0, dataOff, 0);
    segment("__DATA", dataOff, dataLen, uint32_t(spec.dataSections.size()));
    for (size_t i = 0; i < spec.dataSections.size(); i++) {
        putName(b, at, spec.dataSections[i]);
        putName(b, at + 16, "__DATA");
        uint64_t off = dataOff + 16 * i;
        if (spec.is64) {
            put64(b, at + 32, 0x100000000ull + off);
            put64(b, at + 40, 16);
            put32(b, at + 48, uint32_t(off));
        } else {
            put32(b, at + 32, uint32_t(0x4000 + off));
            put32(b, at + 36, 16);
            put32(b, at + 40, uint32_t(off));
        }
        std::memcpy(b.data() + off, spec.dataSections[i].data(), std::min<size_t>(spec.dataSections[i].size(), 16));
        at += sectSize;
    }
    if (spec.linkeditSegment) segment("__LINKEDIT", linkeditOff, linkeditJunk, 0);
    if (spec.sdkVersion) {
        put32(b, at, kCmdVersionMinWatchOS);
        put32(b, at + 4, 16);
        put32(b, at + 8, spec.sdkVersion);
        put32(b, at + 12, spec.sdkVersion);
        at += 16;
    }
    if (spec.codeSignatureCommand) {
        put32(b, at, kCmdCodeSignature);
        put32(b, at + 4, 16);
        put32(b, at + 8, uint32_t(sigOff));
        put32(b, at + 12, 0);
        at += 16;
    }
    if (!spec.text.empty()) std::memcpy(b.data() + textOff, spec.text.data(), spec.text.size());
    for (uint64_t i = 0; i < linkeditJunk; i++) b[linkeditOff + i] = uint8_t(0xA0 + i);
    return b;
}

Bytes buildFat(const std::vector<Bytes>& slices, const std::vector<std::pair<int32_t, int32_t>>& cpuTypes) {
    constexpr uint64_t kAlign = 1 << 12;
    uint64_t off = roundUp(8 + 20 * slices.size(), kAlign);
    Bytes b(8 + 20 * slices.size(), 0);
    putBE32(b, 0, kFatMagic);
    putBE32(b, 4, uint32_t(slices.size()));
    for (size_t i = 0; i < slices.size(); i++) {
        uint64_t e = 8 + 20 * i;
        putBE32(b, e, uint32_t(cpuTypes[i].first));
        putBE32(b, e + 4, uint32_t(cpuTypes[i].second));
        putBE32(b, e + 8, uint32_t(off));
        putBE32(b, e + 12, uint32_t(slices[i].size()));
        putBE32(b, e + 16, 12);
        b.resize(off, 0);
        b.insert(b.end(), slices[i].begin(), slices[i].end());
        off = roundUp(b.size(), kAlign);
    }
    return b;
}

Result<SliceLayout> parseSlice(std::span<const uint8_t> s) {
    if (s.size() < kHeaderSize32) return bad("slice too small for a Mach-O header");
    SliceLayout L;
    uint32_t magic = rd32(s, 0);
    if (magic == kMagic64) L.is64 = true;
    else if (magic != kMagic32) return bad("not a native-endian Mach-O slice");
    const uint32_t headerSize = L.is64 ? kHeaderSize64 : kHeaderSize32;
    if (s.size() < headerSize) return bad("slice too small for its header");
    L.cpuType = int32_t(rd32(s, 4));
    L.cpuSubtype = int32_t(rd32(s, 8));
    L.fileType = rd32(s, 12);
    const uint32_t ncmds = rd32(s, 16), sizeofcmds = rd32(s, 20);
    if (uint64_t(headerSize) + sizeofcmds > s.size()) return bad("load commands run past the slice");
    bool haveLinkedit = false, haveSig = false;
    uint64_t at = headerSize;
    const uint64_t end = uint64_t(headerSize) + sizeofcmds;
    for (uint32_t i = 0; i < ncmds; i++) {
        if (at + 8 > end) return bad("load command out of bounds");
        uint32_t cmd = rd32(s, at), size = rd32(s, at + 4);
        if (size < 8 || at + size > end) return bad("load command out of bounds");
        if ((cmd == kCmdSegment && size >= 56) || (cmd == kCmdSegment64 && size >= 72)) {
            if (std::memcmp(s.data() + at + 8, "__LINKEDIT", 10) == 0) {
                L.linkeditCommand = at;
                haveLinkedit = true;
            }
        } else if (cmd == kCmdCodeSignature) {
            if (size != 16) return bad("bad LC_CODE_SIGNATURE");
            L.codeSignatureCommand = at;
            L.signatureOffset = rd32(s, at + 8);
            L.signatureSize = rd32(s, at + 12);
            haveSig = true;
        }
        at += size;
    }
    if (!haveLinkedit || !haveSig) return bad("no __LINKEDIT or no LC_CODE_SIGNATURE");
    if (L.codeSignatureCommand < L.linkeditCommand) return bad("__LINKEDIT after LC_CODE_SIGNATURE");
    if (L.signatureOffset < end || uint64_t(L.signatureOffset) + L.signatureSize > s.size())
        return bad("signature outside the slice");
    L.sdkVersion = sdkVersionOf(s.subspan(0, end));
    return L;
}

Result<std::vector<SliceRange>> slicesOf(std::span<const uint8_t> f) {
    if (f.size() <= 8) return bad("file too small");
    std::vector<SliceRange> out;
    if (rdBE32(f, 0) == kFatMagic) {
        uint32_t n = rdBE32(f, 4);
        if (8 + 20ull * n > f.size()) return bad("fat arch table past the end");
        for (uint32_t i = 0; i < n; i++) {
            uint64_t e = 8 + 20ull * i;
            SliceRange r{rdBE32(f, e + 8), rdBE32(f, e + 12), int32_t(rdBE32(f, e)), int32_t(rdBE32(f, e + 4))};
            if (r.offset >= f.size() || r.size > f.size() - r.offset) return bad("fat slice past the end");
            out.push_back(r);
        }
        return out;
    }
    uint32_t magic = rd32(f, 0);
    if (magic != kMagic32 && magic != kMagic64) return bad("not a Mach-O file");
    if (f.size() < kHeaderSize32) return bad("file too small");
    out.push_back({0, f.size(), int32_t(rd32(f, 4)), int32_t(rd32(f, 8))});
    return out;
}

uint32_t sdkVersionOf(std::span<const uint8_t> h) {
    if (h.size() < kHeaderSize32) return 0;
    uint32_t magic = rd32(h, 0);
    if (magic != kMagic32 && magic != kMagic64) return 0;
    uint64_t at = magic == kMagic64 ? kHeaderSize64 : kHeaderSize32;
    uint32_t ncmds = rd32(h, 16);
    uint32_t best = 0;
    for (uint32_t i = 0; i < ncmds && at + 8 <= h.size(); i++) {
        uint32_t cmd = rd32(h, at), size = rd32(h, at + 4);
        if (size < 8 || at + size > h.size()) break;
        if ((cmd == kCmdVersionMinMacOS || cmd == kCmdVersionMinIOS || cmd == kCmdVersionMinTvOS ||
             cmd == kCmdVersionMinWatchOS) && size >= 16)
            best = std::max(best, rd32(h, at + 12));
        else if (cmd == kCmdBuildVersion && size >= 24)
            best = std::max(best, rd32(h, at + 16));
        at += size;
    }
    return best;
}

Result<Bytes> replaceSignature(std::span<const uint8_t> slice, std::span<const uint8_t> blob) {
    auto L = parseSlice(slice);
    if (!L) return L.error();
    Bytes b(slice.begin(), slice.begin() + L->signatureOffset);
    b.insert(b.end(), blob.begin(), blob.end());
    put32(b, L->codeSignatureCommand + 12, uint32_t(blob.size()));
    uint64_t lc = L->linkeditCommand;
    uint64_t fileoff = L->is64 ? rd64(b, lc + 40) : rd32(b, lc + 32);
    if (fileoff > L->signatureOffset) return bad("__LINKEDIT starts after the signature");
    uint64_t filesize = b.size() - fileoff;
    uint64_t vmsize = roundUp(filesize, 0x4000);
    if (L->is64) {
        put64(b, lc + 32, vmsize);
        put64(b, lc + 48, filesize);
    } else {
        put32(b, lc + 28, uint32_t(vmsize));
        put32(b, lc + 36, uint32_t(filesize));
    }
    return b;
}

Result<Bytes> signatureAgnosticDigest(std::span<const uint8_t> slice) {
    auto L = parseSlice(slice);
    if (!L) return L.error();
    const uint64_t w = L->is64 ? 8 : 4;
    const uint64_t lc = L->linkeditCommand;
    std::pair<uint64_t, uint64_t> regions[4] = {
        {lc + (L->is64 ? 32 : 28), w},
        {lc + (L->is64 ? 48 : 36), w},
        {L->codeSignatureCommand + 12, 4},
        {L->signatureOffset, L->signatureSize},
    };
    Hasher h(DigestAlgorithm::Sha256);
    uint64_t pos = 0;
    for (auto [off, len] : regions) {
        if (off > pos) h.update(slice.subspan(pos, off - pos));
        pos = std::max(pos, off + len);
    }
    if (pos < slice.size()) h.update(slice.subspan(pos));
    return h.finish();
}

}  // namespace kestros::security::macho
