// The code-signature stand-in: what it signs verifies, and every change that signing does not
// make, a foreign signer or a missing signature refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/CodeSignature.h"
#include "kestros/security/MachO.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::security;
namespace fs = std::filesystem;
using plist::Value;

namespace {

macho::Bytes thinSlice(uint8_t fill = 0x11, bool is64 = false) {
    macho::SliceSpec s;
    s.is64 = is64;
    if (is64) s.cpuType = macho::kCpuTypeArm64, s.cpuSubtype = 0;
    s.text.assign(64, fill);
    return macho::buildSlice(s);
}

void writeBytes(const fs::path& p, const macho::Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
macho::Bytes readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return macho::Bytes(std::istreambuf_iterator<char>(in), {});
}

class CodeSignatureTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        authority = *codesign::createAuthority("Test Authority", false);
        ASSERT_TRUE(codesign::trustAuthority(*authority));
        identity = *codesign::issueIdentity(*authority, "CN=Test Developer");
    }
    fs::path makeBundle(const std::string& name, const macho::Bytes& exe) {
        fs::path b = root() / name;
        fs::create_directories(b);
        plist::writeFile(b / "Info.plist", Value::dictionary({{"CFBundleExecutable", Value("App")}}), plist::Format::Xml);
        writeBytes(b / "App", exe);
        std::ofstream(b / "resource.txt") << "hello";
        return b;
    }
    codesign::SignOptions options(const std::string& id = "com.example.app") {
        codesign::SignOptions o;
        o.identifier = id;
        o.entitlements = Value::dictionary({{"application-identifier", Value("T.com.example.app")}});
        o.identity = &*identity;
        return o;
    }
    std::optional<codesign::Authority> authority;
    std::optional<codesign::SigningIdentity> identity;
};

}  // namespace

TEST_F(CodeSignatureTest, SignedBundleValidatesWithIdentifierEntitlementsAndSubject) {
    fs::path b = makeBundle("A.app", thinSlice());
    ASSERT_TRUE(codesign::sign(b, options()));
    codesign::ValidationInfo info;
    codesign::ValidateOptions v;
    v.signatureOnly = false;
    ASSERT_EQ(codesign::validate(b, v, &info), 0u);
    EXPECT_EQ(info.identifier, "com.example.app");
    EXPECT_EQ(info.entitlements.getString("application-identifier"), "T.com.example.app");
    EXPECT_EQ(info.certificateSubject, "CN=Test Developer");
    EXPECT_FALSE(info.makerSigned);
}

TEST_F(CodeSignatureTest, RefusesEveryKindOfBadSignature) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        uint32_t expected;
        bool resources = false;
    };
    const Case cases[] = {
        {"code byte changed", [](const fs::path& b) {
             auto bytes = readBytes(b / "App");
             bytes[macho::kHeaderSize32 + 200] ^= 1;
             writeBytes(b / "App", bytes);
         }, codesign::kErrCodeModified},
        {"unsigned", [](const fs::path& b) { writeBytes(b / "App", thinSlice()); }, codesign::kErrNotSigned},
        {"resource changed", [](const fs::path& b) { std::ofstream(b / "resource.txt") << "changed"; },
         codesign::kErrResourcesModified, true},
        {"resource added", [](const fs::path& b) { std::ofstream(b / "extra.txt") << "x"; },
         codesign::kErrResourcesModified, true},
        {"signer not trusted", [](const fs::path&) { fs::remove(kestros::root::path("/System/Library/Kestros/CodeSigning/Anchors.plist")); },
         codesign::kErrUntrusted},
        {"missing executable", [](const fs::path& b) { fs::remove(b / "App"); }, codesign::posixCode(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(codesign::trustAuthority(*authority));
        fs::path b = makeBundle(std::string(c.name) + ".app", thinSlice());
        ASSERT_TRUE(codesign::sign(b, options()));
        c.spoil(b);
        codesign::ValidateOptions v;
        v.signatureOnly = !c.resources;
        EXPECT_EQ(codesign::validate(b, v, nullptr), c.expected);
    }
}

TEST_F(CodeSignatureTest, AdhocNeedsPermissionAndAForeignKeyCannotReuseACertificate) {
    fs::path b = makeBundle("Adhoc.app", thinSlice());
    auto o = options();
    o.identity = nullptr;
    ASSERT_TRUE(codesign::sign(b, o));
    EXPECT_EQ(codesign::validate(b, {}, nullptr), codesign::kErrAdhocNotAllowed);
    codesign::ValidateOptions allow;
    allow.allowAdhoc = true;
    codesign::ValidationInfo info;
    EXPECT_EQ(codesign::validate(b, allow, &info), 0u);
    EXPECT_FALSE(info.certificateSubject);

    // A self-made key presenting the trusted identity's certificate.
    auto rogue = *codesign::issueIdentity(*codesign::createAuthority("Rogue", false), "CN=Test Developer");
    rogue.certificate = identity->certificate;
    fs::path r = makeBundle("Rogue.app", thinSlice());
    auto ro = options();
    ro.identity = &rogue;
    ASSERT_TRUE(codesign::sign(r, ro));
    EXPECT_EQ(codesign::validate(r, {}, nullptr), codesign::kErrBadSignature);
}

TEST_F(CodeSignatureTest, ResigningKeepsTheSignatureAgnosticDigestAndFatSlicesAllVerify) {
    auto fat = macho::buildFat({thinSlice(0x22), thinSlice(0x33, true)},
                               {{macho::kCpuTypeArm, macho::kCpuSubtypeArmV7K}, {macho::kCpuTypeArm64, 0}});
    auto signedA = *codesign::signExecutable(fat, options("a"));
    auto signedB = *codesign::signExecutable(signedA, options("a-much-longer-identifier-than-before"));
    auto ra = *macho::slicesOf(signedA), rb = *macho::slicesOf(signedB);
    ASSERT_EQ(ra.size(), 2u);
    ASSERT_EQ(rb.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        auto da = *macho::signatureAgnosticDigest(std::span(signedA).subspan(ra[i].offset, ra[i].size));
        auto db = *macho::signatureAgnosticDigest(std::span(signedB).subspan(rb[i].offset, rb[i].size));
        EXPECT_EQ(da, db);
    }
    fs::path f = root() / "fat";
    writeBytes(f, signedB);
    codesign::ValidationInfo info;
    EXPECT_EQ(codesign::validate(f, {}, &info), 0u);
    EXPECT_EQ(info.identifier, "a-much-longer-identifier-than-before");
}

TEST_F(CodeSignatureTest, MakerAuthorityIsReportedAndErrorTextsAreKnown) {
    auto maker = *codesign::createAuthority("Maker Root", true);
    ASSERT_TRUE(codesign::trustAuthority(maker));
    auto id = *codesign::issueIdentity(maker, "CN=Platform");
    fs::path f = root() / "stub";
    writeBytes(f, thinSlice());
    auto o = options("com.quillon.VNK");
    o.identity = &id;
    ASSERT_TRUE(codesign::sign(f, o));
    codesign::ValidationInfo info;
    ASSERT_EQ(codesign::validate(f, {}, &info), 0u);
    EXPECT_TRUE(info.makerSigned);
    EXPECT_FALSE(codesign::errorText(codesign::kErrGeneric).empty());
    EXPECT_TRUE(codesign::errorText(0x12345678).empty());
}

TEST(SignatureBlob, MalformedBlobsAreRefusedNotTrusted) {
    const std::vector<std::vector<uint8_t>> blobs = {
        {}, {'K', 'S', 'G', '1'}, {'K', 'S', 'G', '1', 0xFF, 0xFF, 0xFF, 0x7F, 0}, {'X', 'S', 'G', '1', 0, 0, 0, 0},
    };
    for (const auto& b : blobs) EXPECT_FALSE(codesign::parseBlob(b).ok());
}

TEST(MachOLayout, ParsesOnlyBoundedNativeSlices) {
    auto good = thinSlice();
    EXPECT_TRUE(macho::parseSlice(good).ok());
    auto badSize = good;
    badSize[20] = 0xFF;  // sizeofcmds past the slice
    badSize[21] = 0xFF;
    EXPECT_FALSE(macho::parseSlice(badSize).ok());
    macho::SliceSpec noSig;
    noSig.codeSignatureCommand = false;
    EXPECT_FALSE(macho::parseSlice(macho::buildSlice(noSig)).ok());
    macho::SliceSpec sdk;
    sdk.sdkVersion = 0x00030200;
    auto withSdk = macho::buildSlice(sdk);
    EXPECT_EQ(macho::parseSlice(withSdk)->sdkVersion, 0x00030200u);
}
