// Signature-agnostic hashing of Mach-O slices and the slice reader's bounds.
#include <cstring>

#include "PlacerdTestSupport.h"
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
