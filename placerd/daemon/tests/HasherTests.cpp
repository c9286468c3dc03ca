// Signature-agnostic hashing of Mach-O slices and the slice reader's bounds.
#include <cstring>

#include "PlacerdTestSupport.h"
#include "kestros/security/Digest.h"
#include "placerd/daemon/PLNSignatureAgnosticHasher.h"

using namespace placerdtest;

namespace {
class HasherTest : public PlacerdTest {
protected:
    fs::path file(const std::string& name, const macho::Bytes& b) {
        fs::path p = root() / name;
        writeBytes(p, b);
        return p;
    }
    Result<PLNSliceHashes> hash(const fs::path& p, std::optional<std::string> section = std::nullopt, bool* has = nullptr) {
        PLNSignatureAgnosticHasher h(p, section);
        if (auto st = h.performHash(); !st) return st.error();
        if (has) *has = h.hasNamedSection();
        return h.hashes();
    }
    std::string errorText(const fs::path& p) {
        auto r = hash(p);
        return r ? "" : r.error().localizedDescription();
    }
};

// Hand-made 32-bit slices for layouts the writer never produces.
void put32(macho::Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
macho::Bytes segment(const char* name, std::vector<std::string> sections, std::optional<uint32_t> nsects = std::nullopt,
                     std::optional<uint32_t> cmdsize = std::nullopt) {
    macho::Bytes c;
    put32(c, macho::kCmdSegment);
    put32(c, cmdsize.value_or(56 + 68 * uint32_t(sections.size())));
    char segname[16] = {};
    std::strncpy(segname, name, 16);
    c.insert(c.end(), segname, segname + 16);
    for (int i = 0; i < 6; i++) put32(c, 0x100);  // vmaddr, vmsize, fileoff, filesize, maxprot, initprot
    put32(c, nsects.value_or(uint32_t(sections.size())));
    put32(c, 0);  // flags
    for (const auto& s : sections) {
        char sect[16] = {};
        std::strncpy(sect, s.c_str(), 16);
        c.insert(c.end(), sect, sect + 16);
        c.insert(c.end(), 16, 0);  // segname
        c.insert(c.end(), 36, 0);
    }
    return c;
}
macho::Bytes codeSignature(uint32_t dataoff, uint32_t datasize, uint32_t cmdsize = 16) {
    macho::Bytes c;
    put32(c, macho::kCmdCodeSignature);
    put32(c, cmdsize);
    put32(c, dataoff);
    put32(c, datasize);
    return c;
}
macho::Bytes handSlice(const std::vector<macho::Bytes>& commands, size_t fileSize = 2048,
                       std::optional<uint32_t> sizeofcmds = std::nullopt) {
    macho::Bytes cmds;
    for (const auto& c : commands) cmds.insert(cmds.end(), c.begin(), c.end());
    macho::Bytes b;
    for (uint32_t v : {macho::kMagic32, uint32_t(12), uint32_t(12), macho::kFileTypeExecute, uint32_t(commands.size()),
                       sizeofcmds.value_or(uint32_t(cmds.size())), uint32_t(0)})
        put32(b, v);
    b.insert(b.end(), cmds.begin(), cmds.end());
    b.resize(std::max(fileSize, b.size() + 1), 0x5A);
    return b;
}
}  // namespace

TEST_F(HasherTest, SigningChangesDoNotChangeTheDigestAndCodeChangesDo) {
    fs::path a = file("a", executable()), b = file("b", executable());
    sign(a, "com.example.one");
    sign(b, "com.example.a-different-and-longer-identifier", Value::dictionary({{"k", Value(true)}}));
    EXPECT_NE(readBytes(a), readBytes(b));
    auto ha = hash(a), hb = hash(b);
    ASSERT_TRUE(ha);
    ASSERT_TRUE(hb);
    EXPECT_EQ(*ha, *hb);
    const uint64_t key = PLNSignatureAgnosticHasher::packedNumberForCPUType(12, 12);
    EXPECT_EQ(key, (uint64_t(12) << 32) + 12);
    ASSERT_EQ(ha->count(key), 1u);
    EXPECT_EQ(ha->at(key).size(), 20u);

    auto bytes = readBytes(b);
    bytes[macho::kHeaderSize32 + 300] ^= 0x01;  // code, not signature
    fs::path c = file("c", bytes);
    EXPECT_NE(*hash(c), *ha);
}

// SHA-1 of a slice without the __LINKEDIT vmsize and filesize fields (4 or 8 bytes each), the
// signature command's data-size field and the signature data, worked out from the layout.
std::vector<uint8_t> expectedDigest(const macho::Bytes& slice) {
    auto l = *macho::parseSlice(slice);
    const uint64_t w = l.is64 ? 8 : 4;
    std::vector<std::pair<uint64_t, uint64_t>> skip = {{l.linkeditCommand + (l.is64 ? 32 : 28), w},
                                                       {l.linkeditCommand + (l.is64 ? 48 : 36), w},
                                                       {l.codeSignatureCommand + 12, 4},
                                                       {l.signatureOffset, l.signatureSize}};
    macho::Bytes kept;
    for (uint64_t i = 0; i < slice.size(); i++) {
        bool out = false;
        for (auto [o, n] : skip) out = out || (i >= o && i < o + n);
        if (!out) kept.push_back(slice[i]);
    }
    kestros::security::Hasher sha(kestros::security::DigestAlgorithm::Sha1);
    sha.update(kept);
    return sha.finish();
}

TEST_F(HasherTest, DigestLeavesOutExactlyWhatSigningChanges) {
    fs::path thin32 = file("thin32", executable(0x21)), thin64 = file("thin64", executable(0x22, true));
    sign(thin32, "com.example.thin32");
    sign(thin64, "com.example.thin64");
    const uint64_t v7k = PLNSignatureAgnosticHasher::packedNumberForCPUType(12, 12);
    const uint64_t arm64 = PLNSignatureAgnosticHasher::packedNumberForCPUType(macho::kCpuTypeArm64, 0);
    EXPECT_EQ(hash(thin32)->at(v7k), expectedDigest(readBytes(thin32)));
    EXPECT_EQ(hash(thin64)->at(arm64), expectedDigest(readBytes(thin64)));

    // A fat file: each slice is hashed from its own offset over its own size.
    auto a = readBytes(thin32), b = readBytes(thin64);
    fs::path fat = file("fat", macho::buildFat({a, b}, {{12, 12}, {macho::kCpuTypeArm64, 0}}));
    auto both = hash(fat);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ(both->at(v7k), expectedDigest(a));
    EXPECT_EQ(both->at(arm64), expectedDigest(b));

    uint32_t cpu = 0, sub = 0;
    PLNSignatureAgnosticHasher::unpackPackedCpuTypeAndSubType(arm64, reinterpret_cast<int32_t*>(&cpu), reinterpret_cast<int32_t*>(&sub));
    EXPECT_EQ(cpu, uint32_t(macho::kCpuTypeArm64));
    EXPECT_EQ(sub, 0u);
    EXPECT_EQ(PLNSignatureAgnosticHasher::packedNumberForCPUType(-1, -2), 0xFFFFFFFFFFFFFFFEull);
}

TEST_F(HasherTest, RefusalsWithTheirReasons) {
    macho::SliceSpec noSig;
    noSig.codeSignatureCommand = false;
    macho::SliceSpec lib;
    lib.fileType = macho::kFileTypeDylib;
    auto overrun = executable();
    uint32_t big = 0x4000;  // the last command's size runs past sizeofcmds
    auto layout = *macho::parseSlice(overrun);
    std::memcpy(overrun.data() + layout.codeSignatureCommand + 4, &big, 4);
    auto swapped = executable();
    uint32_t cigam = macho::kCigam32;
    std::memcpy(swapped.data(), &cigam, 4);
    struct Case {
        const char* name;
        macho::Bytes bytes;
        const char* text;
    };
    const Case cases[] = {
        {"no signature command", macho::buildSlice(noSig), "Failed to find LC_CODE_SIGNATURE load command"},
        {"library", macho::buildSlice(lib), "Mach header specified unknown filetype 6"},
        {"command overrun", overrun, "exceeds bounds"},
        {"duplicate arch", macho::buildFat({executable(1), executable(2)}, {{12, 12}, {12, 12}}), "Already have an entry"},
        {"eight bytes", macho::Bytes(8, 0xCE), "Could not iterate slices"},
    };
    for (const auto& c : cases) EXPECT_NE(errorText(file(c.name, c.bytes)).find(c.text), std::string::npos) << c.name;
    auto sw = hash(file("swapped", swapped));
    EXPECT_FALSE(sw);
}

TEST_F(HasherTest, LoadCommandLayoutsThatAreRefused) {
    const auto linkedit = segment("__LINKEDIT", {});
    // A 40-byte __DATA command: its name fits, its section count and table do not.
    macho::Bytes shortData = segment("__DATA", {});
    shortData.resize(40);
    shortData[4] = 40;
    auto swapped = executable();
    for (size_t at : {size_t(0), size_t(16), size_t(20)}) {  // magic, ncmds and sizeofcmds in the other byte order
        uint32_t v;
        std::memcpy(&v, swapped.data() + at, 4);
        v = __builtin_bswap32(v);
        std::memcpy(swapped.data() + at, &v, 4);
    }
    struct Case {
        const char* name;
        macho::Bytes bytes;
        const char* text;
    } cases[] = {
        {"signature command before __LINKEDIT", handSlice({codeSignature(1024, 16), linkedit}),
         "__LINKEDIT segment found after LC_CODE_SIGNATURE load command"},
        {"signature data inside the commands", handSlice({linkedit, codeSignature(8, 16)}),
         "LC_CODE_SIGNATURE command's data offset is less than the size of the mach header"},
        {"signature command of another size", handSlice({linkedit, codeSignature(1024, 16, 8)}), "Invalid LC_CODE_SIGNATURE command"},
        {"no __LINKEDIT", handSlice({segment("__TEXT", {}), codeSignature(1024, 16)}), "Failed to find __LINKEDIT segment"},
        {"a command of size zero", handSlice({linkedit, codeSignature(1024, 16, 0)}), "Load command 1 exceeds bounds"},
        {"signature past the slice", handSlice({linkedit, codeSignature(1024, 4096)}), "Hashed more (5120) than slice length 2048"},
        {"commands above 4096 bytes", handSlice({linkedit, codeSignature(8192, 16)}, 8192, 5000), "Invalid mach_header.sizeofcmds"},
        {"too many __DATA sections", handSlice({segment("__DATA", {}, 5000), linkedit, codeSignature(1024, 16)}),
         "__DATA segment has too many sections"},
        {"__DATA sections past the command", handSlice({segment("__DATA", {"__one"}, 2), linkedit, codeSignature(1024, 16)}),
         "__DATA segment exceeds bounds"},
        {"__DATA command shorter than its own head",
         handSlice({shortData, linkedit, codeSignature(1024, 16)}), "__DATA segment exceeds bounds"},
        {"a fat entry of another cputype", macho::buildFat({executable()}, {{7, 12}}),
         "Mismatched cputype between fat_arch and mach_header: fa: 7, mh: 12"},
        {"a fat entry of another subtype", macho::buildFat({executable()}, {{12, 9}}),
         "Mismatched cpusubtype between fat_arch and mach_header: fa: 9, mh: 12"},
        {"a byte-swapped slice", swapped, "Header magic indicates non-native-endian slice; that's not allowed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = hash(file("exe", c.bytes), std::string("__vantlekit"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().domain(), PLNInstallerErrorDomain);
        EXPECT_EQ(r.error().code(), 73);
        EXPECT_NE(r.error().localizedDescription().find(c.text), std::string::npos) << r.error().localizedDescription();
    }
    // __DATA is looked into only when a section is searched.
    EXPECT_TRUE(hash(file("exe", handSlice({segment("__DATA", {}, 5000), linkedit, codeSignature(1024, 16)}))));
}

TEST_F(HasherTest, SectionsOfLongerDataSegmentNamesCount) {
    const auto linkedit = segment("__LINKEDIT", {});
    struct Case {
        const char* segment;
        const char* section;
        bool has;
    } cases[] = {
        {"__DATA", "__vantlekit", true},
        {"__DATA_CONST", "__vantlekit", true},
        {"__DATX", "__vantlekit", false},
        {"__DATA", "__vantlekitX", false},
        {"__DATA", "__vantlekit_and_more", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.segment) + "," + c.section);
        bool has = !c.has;
        ASSERT_TRUE(hash(file("exe", handSlice({segment(c.segment, {"__data", c.section}), linkedit, codeSignature(1024, 16)})),
                         std::string("__vantlekit"), &has));
        EXPECT_EQ(has, c.has);
    }
}

TEST_F(HasherTest, SliceReaderStaysInsideTheFile) {
    auto beyond = macho::buildFat({executable()}, {{12, 12}});
    beyond[8 + 8] = 0x7F;  // the entry's offset, far past the end
    auto shortCommands = executable();
    shortCommands.resize(macho::kHeaderSize32 + 40);  // sizeofcmds promises more than the file holds
    macho::Bytes unknown(64, 0);
    unknown[0] = 0x12, unknown[1] = 0x34;
    struct Case {
        const char* name;
        macho::Bytes bytes;
        const char* log;
    } cases[] = {
        {"an entry beyond the end", beyond, "specifies offset which is beyond the end of the file"},
        {"commands past the end", shortCommands, "File is not large enough to contain commands with length"},
        {"an unknown magic", unknown, "Unknown binary with magic 0x00003412"},
        {"eight bytes", macho::Bytes(8, 0xCE), "too small to contain a valid header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = file("exe", c.bytes);
        int calls = 0;
        EXPECT_FALSE(PLNIterateSlicesOfMachOFileAtPath(p, [&](const PLNFatArch*, const std::vector<uint8_t>&) { return ++calls, true; }));
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(logs().contains(c.log));
        auto r = hash(p);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().localizedDescription().find("Could not iterate slices in macho"), std::string::npos);
    }
    fs::create_symlink(root() / "exe", root() / "link");
    EXPECT_FALSE(PLNIterateSlicesOfMachOFileAtPath(root() / "link", [](const PLNFatArch*, const std::vector<uint8_t>&) { return true; }));
    EXPECT_TRUE(logs().contains("Failed to open macho file at"));

    // A handler that stops early still makes a successful iteration.
    fs::path two = file("two", macho::buildFat({executable(1), executable(2, true)}, {{12, 12}, {macho::kCpuTypeArm64, 0}}));
    int calls = 0;
    EXPECT_TRUE(PLNIterateSlicesOfMachOFileAtPath(two, [&](const PLNFatArch*, const std::vector<uint8_t>&) { return ++calls, false; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(HasherTest, NamedSectionMustBeInEverySlice) {
    auto both = macho::buildFat({executable(1, false, {"__data", "__vantlekit"}), executable(2, true, {"__vantlekit"})},
                                {{12, 12}, {macho::kCpuTypeArm64, 0}});
    auto one = macho::buildFat({executable(1, false, {"__data", "__vantlekit"}), executable(2, true, {"__data"})},
                               {{12, 12}, {macho::kCpuTypeArm64, 0}});
    bool has = false;
    ASSERT_TRUE(hash(file("both", both), std::string("__vantlekit"), &has));
    EXPECT_TRUE(has);
    ASSERT_TRUE(hash(file("one", one), std::string("__vantlekit"), &has));
    EXPECT_FALSE(has);

    macho::Bytes empty = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 0};
    empty.resize(64, 0);
    auto none = hash(file("empty-fat", empty), std::string("__vantlekit"), &has);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(has);
}

TEST_F(HasherTest, HighestLinkedSdkAcrossSlices) {
    macho::SliceSpec a, b;
    a.sdkVersion = 0x00020000;
    b.is64 = true, b.cpuType = macho::kCpuTypeArm64, b.cpuSubtype = 0, b.sdkVersion = 0x00040100;
    fs::path f = file("sdk", macho::buildFat({macho::buildSlice(a), macho::buildSlice(b)}, {{12, 12}, {macho::kCpuTypeArm64, 0}}));
    EXPECT_EQ(PLNMaxLinkedSDKVersion(f), 0x00040100u);
    EXPECT_EQ(PLNMaxLinkedSDKVersion(root() / "missing"), 0u);
}
