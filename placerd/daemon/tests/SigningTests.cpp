// Signature verification, executable bundles, entitlements and wrist apps.
#include <sys/stat.h>

#include "ArchiveTestSupport.h"
#include "PlacerdTestSupport.h"
#include "kestros/bundle/ContainerManager.h"
#include "kestros/log/Log.h"
#include "placerd/daemon/PLNCodeSigningVerifier.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNEntitlements.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"
#include "placerd/daemon/PLNSignatureAgnosticHasher.h"

using namespace placerdtest;

namespace {
class SigningTest : public PlacerdTest {
protected:
    std::shared_ptr<PLNExecutableBundle> app(const fs::path& dir, const std::string& name, const std::string& id) {
        auto b = PLNBundle::bundleForURL<PLNExecutableBundle>(dir / name);
        EXPECT_TRUE(b) << (b ? "" : b.error().description());
        return b ? *b : nullptr;
    }
    fs::path stage() { return root() / "var/mobile/Staging"; }
    mode_t modeOf(const fs::path& p) {
        struct stat st;
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
};
}  // namespace

TEST_F(SigningTest, VerifiedBundleGivesItsSigningInformationOnce) {
    makeBundle(stage(), "A.app", "com.example.a");
    sign(stage() / "A.app", "com.example.a", Value::dictionary({{"application-identifier", Value("T.com.example.a")}}));
    auto a = app(stage(), "A.app", "com.example.a");
    auto info = a->codeSigningInfo(true, true);
    ASSERT_TRUE(info) << info.error().description();
    EXPECT_EQ((*info)->signerIdentity(), "CN=Test Developer");
    EXPECT_EQ(a->codeSignatureVerificationState(), PLNSigningVerified);
    EXPECT_EQ(PLNCopyApplicationIdentifierEntitlement((*info)->entitlements()), "T.com.example.a");
}

TEST_F(SigningTest, SigningInformationTellsProfileAndAdHocSignaturesApart) {
    auto maker = *cs::createAuthority("Maker", true);
    ASSERT_TRUE(cs::trustAuthority(maker));
    auto platform = *cs::issueIdentity(maker, "CN=Platform");
    makeBundle(stage(), "D.app", "com.example.d");
    sign(stage() / "D.app", "com.example.d");
    makeBundle(stage(), "P.app", "com.example.p");
    sign(stage() / "P.app", "com.example.p", std::nullopt, &platform);
    auto developer = app(stage(), "D.app", "com.example.d")->codeSigningInfo(false, true);
    auto builtIn = app(stage(), "P.app", "com.example.p")->codeSigningInfo(false, true);
    ASSERT_TRUE(developer && builtIn);
    EXPECT_TRUE((*developer)->validatedByProfile());
    EXPECT_FALSE((*developer)->isAdHocSigned());
    EXPECT_FALSE((*builtIn)->validatedByProfile());
    EXPECT_FALSE((*builtIn)->isAdHocSigned());
    // The flags survive the stored form; a stored form without them reads as neither.
    auto back = PLNCodeSigningInfo::fromValue((*developer)->toValue());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->validatedByProfile());
    auto old = PLNCodeSigningInfo::fromValue(Value::dictionary({{"SignerIdentity", Value("x")}, {"CodeInfoIdentifier", Value("y")}}));
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->validatedByProfile());
    EXPECT_FALSE(old->isAdHocSigned());
}

TEST_F(SigningTest, ABadSignatureIsRefusedWithTheLibrarysCodeAndKeptRefused) {
    makeBundle(stage(), "A.app", "com.example.a");
    sign(stage() / "A.app", "com.example.a");
    auto bytes = readBytes(stage() / "A.app/Exe");
    bytes[macho::kHeaderSize32 + 400] ^= 0xFF;
    writeBytes(stage() / "A.app/Exe", bytes);
    auto a = app(stage(), "A.app", "com.example.a");
    auto first = a->codeSigningInfo(false, true);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code(), 13);
    EXPECT_EQ(first.error().stringInfo(Error::kLegacyErrorStringKey), "ApplicationVerificationFailed");
    EXPECT_EQ(first.error().integerInfo(PLNLibSGVErrorNumberKey), int64_t(cs::kErrCodeModified));
    EXPECT_EQ(a->codeSignatureVerificationState(), PLNSigningFailed);
    // Fixing the file does not matter: the object keeps its answer.
    sign(stage() / "A.app", "com.example.a");
    EXPECT_EQ(a->codeSigningInfo(false, true).error().code(), 13);

    fs::path unsignedApp = makeBundle(stage(), "U.app", "com.example.u");
    EXPECT_EQ(app(stage(), "U.app", "com.example.u")->codeSigningInfo(false, true).error().integerInfo(PLNLibSGVErrorNumberKey),
              int64_t(cs::kErrNotSigned));
}

TEST_F(SigningTest, MismatchedIdentifierRemovesExecuteBitsFromStagedAndInstalledBundles) {
    for (bool staged : {true, false}) {
        SCOPED_TRACE(staged);
        fs::path b = makeBundle(stage(), staged ? "S.app" : "I.app", "com.example.app");
        ::chmod((b / "Exe").c_str(), 0755);
        sign(b, "com.example.APP");  // differs only in case
        ::chmod((b / "Exe").c_str(), 0755);
        auto x = app(stage(), b.filename().string(), "com.example.app");
        x->setStagedForInstallation(staged);
        auto r = x->codeSigningInfo(false, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), 77);
        EXPECT_EQ(r.error().stringInfo(Error::kLegacyErrorStringKey), "MismatchedBundleIDSigningIdentifier");
        EXPECT_EQ(x->codeSignatureVerificationState(), PLNSigningIdentifierMismatch);
        EXPECT_EQ(modeOf(b / "Exe"), 0644u);
    }
}

TEST_F(SigningTest, CachedSigningInformationIsUsedOnlyOffTheInstallPath) {
    makeBundle(stage(), "Old.app", "com.example.a");
    sign(stage() / "Old.app", "com.example.a", Value::dictionary({{"com.quillon.private.security.no-container", Value(true)}}));
    auto installed = app(stage(), "Old.app", "com.example.a");
    ASSERT_TRUE(installed->codeSigningInfo(false, true));
    ASSERT_TRUE(installed->updateKSLWithCodeSigningInfo());

    // A new package under the same identifier, signed by someone else with other entitlements.
    auto rogue = *cs::issueIdentity(*cs::createAuthority("Rogue", false), "CN=Rogue");
    makeBundle(stage(), "New.app", "com.example.a");
    sign(stage() / "New.app", "com.example.a", Value::dictionary({}), &rogue);
    auto incoming = app(stage(), "New.app", "com.example.a");
    auto r = incoming->codeSigningInfo(false, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().integerInfo(PLNLibSGVErrorNumberKey), int64_t(cs::kErrUntrusted));

    auto staged = app(stage(), "New.app", "com.example.a");
    staged->setStagedForInstallation(true);
    EXPECT_FALSE(staged->codeSigningInfo(false, false));  // staged: the cache is never asked

    auto elsewhere = app(stage(), "New.app", "com.example.a");
    auto cached = elsewhere->codeSigningInfo(false, false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(elsewhere->codeSignatureVerificationState(), PLNSigningFromCache);
    EXPECT_TRUE(elsewhere->updateKSLWithCodeSigningInfo());  // state 5: nothing pushed
    EXPECT_TRUE(logs().contains("Not pushing signing info to KSL because state was 5"));
}

TEST_F(SigningTest, PlaceholderStateComesOnlyFromTheInstallersOwnMark) {
    fs::path b = makeBundle(stage(), "P.app", "com.example.p");
    kestros::plist::writeFile(b / "PlaceholderEntitlements.plist", Value::dictionary({{"platform-application", Value(true)}}),
                              kestros::plist::Format::Xml);
    // An archive may carry the attribute; extraction never restores it.
    fs::path zip = root() / "p.zip";
    ASSERT_TRUE(kestros::bundle::testsupport::writeZip(zip, {{"P.app/Info.plist", "<plist/>"}}));
    ASSERT_TRUE(PLNBOMWrapper::extractZipArchiveAtURL(zip, root() / "out"));
    EXPECT_FALSE(PLNFileManager::defaultManager().bundleAtURLIsPlaceholder(root() / "out/P.app"));

    ASSERT_TRUE(PLNFileManager::defaultManager().markBundleAsPlaceholder(b));
    auto p = app(stage(), "P.app", "com.example.p");
    auto info = p->codeSigningInfo(false, true);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)->signerIdentity(), "Unsigned Placeholder");
    EXPECT_TRUE(PLNHasPlatformApplicationEntitlement((*info)->entitlements()));
    fs::remove(b / "PlaceholderEntitlements.plist");
    EXPECT_FALSE(app(stage(), "P.app", "com.example.p")->codeSigningInfo(false, true).value()->entitlements());
}

TEST_F(SigningTest, DataContainerRules) {
    fs::path user = makeBundle(stage(), "U.app", "com.example.u");
    EXPECT_TRUE(app(stage(), "U.app", "com.example.u")->needsDataContainer());  // unsigned, still a user app
    makeBundle(config().systemAppsDirectory(), "S.app", "com.quillon.s");
    sign(config().systemAppsDirectory() / "S.app", "com.quillon.s", Value::dictionary({}));
    EXPECT_FALSE(app(config().systemAppsDirectory(), "S.app", "com.quillon.s")->needsDataContainer());
    sign(config().systemAppsDirectory() / "S.app", "com.quillon.s",
         Value::dictionary({{"com.quillon.private.security.container-required", Value(true)},
                            {"com.quillon.private.security.no-container", Value(true)}}));
    EXPECT_FALSE(app(config().systemAppsDirectory(), "S.app", "com.quillon.s")->needsDataContainer());
    sign(config().systemAppsDirectory() / "S.app", "com.quillon.s",
         Value::dictionary({{"com.quillon.private.security.container-required", Value("yes")}}));
    auto s = app(config().systemAppsDirectory(), "S.app", "com.quillon.s");
    EXPECT_TRUE(s->needsDataContainer());
    bool created = false;
    auto c = s->dataContainerCreatingIfNeeded(true, true, &created);
    ASSERT_TRUE(c);
    EXPECT_TRUE(created);
    EXPECT_EQ((*c)->status(), PLNContainerLive);

    fs::path fw = makeBundle(root(), "K.framework", "com.example.k");
    auto k = app(root(), "K.framework", "com.example.k");
    auto none = PLNDataContainer::dataContainerForExecutableBundle(k, true, true, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), 4);
}

TEST_F(SigningTest, ExecutableMustStayInsideTheBundle) {
    fs::path b = makeBundle(stage(), "L.app", "com.example.l", {}, false);
    writeBytes(root() / "outside-exe", executable());
    fs::create_symlink(root() / "outside-exe", b / "Exe");
    auto r = PLNBundle::bundleForURL<PLNExecutableBundle>(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 11);
}

TEST_F(SigningTest, IdentifierConflicts) {
    auto d = *PLNContainer::tempContainerWithIdentifier(std::string("com.example.x"), 2);
    ASSERT_TRUE(d->makeContainerLive());
    fs::path parent = makeBundle(stage(), "P.app", "com.example");
    makeBundle(parent / "PlugIns", "X.appex", "com.example.x");
    auto ext = *PLNPluginKitPluginBundle::bundleForURL(parent / "PlugIns/X.appex", app(stage(), "P.app", "com.example"));
    auto st = ext->hasNoConflictsWithOtherInstalledEntities(nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 81);
    EXPECT_NE(st.error().localizedDescription().find("App with identifier com.example.x"), std::string::npos);

    makeBundle(config().systemAppsDirectory(), "Builtin.app", "com.quillon.builtin");
    makeBundle(stage(), "V.vpnplugin", "com.quillon.builtin");
    auto vpn = app(stage(), "V.vpnplugin", "com.quillon.builtin");
    EXPECT_EQ(vpn->hasNoConflictsWithOtherInstalledEntities(nullptr).error().code(), 81);
    EXPECT_TRUE(app(stage(), "P.app", "com.example")->hasNoConflictsWithOtherInstalledEntities(nullptr));
}

TEST_F(SigningTest, EntitlementTypingRules) {
    Value e = Value::dictionary({{"com.quillon.private.security.container-required", Value("yes")},
                                 {"com.quillon.security.application-groups", Value::array({Value("g"), Value("g"), Value("h")})},
                                 {"com.quillon.security.system-group-containers", Value::array({Value(1)})},
                                 {"com.quillon.networking.vpn.configuration", Value(false)},
                                 {"previous-application-identifiers", Value("T.old")}});
    EXPECT_TRUE(PLNHasContainerRequiredEntitlement(e));
    EXPECT_FALSE(PLNHasContainerRequiredEntitlement(Value::dictionary({})));
    EXPECT_EQ(PLNCopyApplicationGroupsEntitlement(e)->size(), 2u);
    EXPECT_FALSE(PLNCopySystemGroupContainersEntitlement(e));
    EXPECT_TRUE(logs().contains("contains non-string values; ignoring."));
    EXPECT_TRUE(PLNHasVPNEntitlement(e));
    EXPECT_EQ(PLNCopyPreviousApplicationIdentifiersEntitlement(e)->size(), 1u);
    EXPECT_EQ(*PLNCommonCopyGroupEntitlement(Value::dictionary({{"k", Value("one")}}), "k"), std::vector<std::string>{"one"});
    EXPECT_FALSE(PLNGetBooleanEntitlement(std::nullopt, "k", true));
}

TEST_F(SigningTest, StubExecutableOfAWristApp) {
    auto maker = *cs::createAuthority("Maker", true);
    ASSERT_TRUE(cs::trustAuthority(maker));
    auto platform = *cs::issueIdentity(maker, "CN=Platform");
    fs::path watch = makeBundle(stage(), "W.app", "com.example.w");
    writeBytes(watch / "Exe", executable(0x77));
    fs::path stub = watch / "_VantleKitStub/VNK";
    writeBytes(stub, executable(0x77, false, {"__data", "__vantlekit"}));
    // The stub and the executable share their code here only when built alike.
    writeBytes(watch / "Exe", executable(0x77, false, {"__data", "__vantlekit"}));
    sign(watch / "Exe", "com.example.w");
    sign(stub, "com.quillon.VNK", std::nullopt, &platform);
    auto w = app(stage(), "W.app", "com.example.w");
    EXPECT_TRUE(PLNCodeSigningVerifier::validateVantleKitV2StubExecutableBundle(w));

    sign(stub, "com.quillon.VNK");  // not the maker's signature
    auto notMaker = PLNCodeSigningVerifier::validateVantleKitV2StubExecutableBundle(w);
    ASSERT_FALSE(notMaker);
    EXPECT_EQ(notMaker.error().code(), 72);
    EXPECT_NE(notMaker.error().localizedDescription().find("not signed by Quillon"), std::string::npos);

    // Built-in digests: a v7k slice that matches passes, an extra slice fails as unchecked.
    fs::remove_all(watch / "_VantleKitStub");
    PLNSignatureAgnosticHasher h(watch / "Exe", std::nullopt);
    ASSERT_TRUE(h.performHash());
    PLNCodeSigningVerifier::setBuiltInStubHashesForTests(1, h.hashes());
    EXPECT_TRUE(PLNCodeSigningVerifier::validateVantleKitV1StubExecutableBundle(w));
    writeBytes(watch / "Exe", macho::buildFat({executable(0x77, false, {"__data", "__vantlekit"}), executable(0x78, true)},
                                              {{12, 12}, {macho::kCpuTypeArm64, 0}}));
    auto extra = PLNCodeSigningVerifier::validateVantleKitV1StubExecutableBundle(w);
    ASSERT_FALSE(extra);
    EXPECT_NE(extra.error().localizedDescription().find("unchecked hashes"), std::string::npos);
    PLNCodeSigningVerifier::setBuiltInStubHashesForTests(1, std::nullopt);
}

TEST_F(SigningTest, ShippedStubDigestsAreOneV7kEntryPerGeneration) {
    const uint64_t v7k = PLNSignatureAgnosticHasher::packedNumberForCPUType(12, 12);
    auto one = PLNCodeSigningVerifier::builtInStubHashes(1), two = PLNCodeSigningVerifier::builtInStubHashes(2);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    ASSERT_EQ(one.count(v7k), 1u);
    ASSERT_EQ(two.count(v7k), 1u);
    EXPECT_EQ(one.at(v7k).size(), 20u);
    EXPECT_NE(one.at(v7k), two.at(v7k));

    // Without a stub in the bundle, an executable of other code is judged against them.
    const int mask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
    fs::path watch = makeBundle(stage(), "W.app", "com.example.w");
    sign(watch / "Exe", "com.example.w");
    auto w = app(stage(), "W.app", "com.example.w");
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        auto st = generation == 1 ? PLNCodeSigningVerifier::validateVantleKitV1StubExecutableBundle(w)
                                  : PLNCodeSigningVerifier::validateVantleKitV2StubExecutableBundle(w);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), 72);
        EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), "InvalidStubExecutable");
        EXPECT_NE(st.error().localizedDescription().find("did not match stub hash for cputype 12 cpusubtype 12"), std::string::npos)
            << st.error().localizedDescription();
    }
    kestros::log::setlogmask(mask);
    for (const char* generation : {"V1", "V2"})
        EXPECT_TRUE(logs().contains(std::string("PLNCodeSigningVerifier::validateVantleKit") + generation +
                                    "StubExecutableBundle: Validating executable at " + (watch / "Exe").string()))
            << generation;
}

TEST_F(SigningTest, ExecutableAgainstTrustedDigests) {
    fs::path watch = makeBundle(stage(), "W.app", "com.example.w");
    auto w = app(stage(), "W.app", "com.example.w");
    PLNSignatureAgnosticHasher h(watch / "Exe", std::nullopt);
    ASSERT_TRUE(h.performHash());
    const uint64_t v7k = PLNSignatureAgnosticHasher::packedNumberForCPUType(12, 12);
    const uint64_t arm64 = PLNSignatureAgnosticHasher::packedNumberForCPUType(macho::kCpuTypeArm64, 0);
    PLNSliceHashes withExtraKey = h.hashes();
    withExtraKey[arm64] = std::vector<uint8_t>(20, 0xAB);  // no such slice: passed over
    PLNSliceHashes otherDigest = {{v7k, std::vector<uint8_t>(20, 0xCD)}};
    struct Case {
        const char* name;
        PLNSliceHashes trusted;
        const char* text;  // nullptr: accepted
    } cases[] = {
        {"the same digest", h.hashes(), nullptr},
        {"a trusted key the executable has no slice for", withExtraKey, nullptr},
        {"another digest", otherDigest, "did not match stub hash for cputype 12 cpusubtype 12: cdcdcd"},
        {"no trusted key for the slice", {{arm64, std::vector<uint8_t>(20, 0xAB)}}, "Did not validate all slice hashes on executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = PLNCodeSigningVerifier::validateBundleExecutable(w, std::nullopt, c.trusted, std::nullopt, std::nullopt);
        if (!c.text) {
            EXPECT_TRUE(st) << st.error().description();
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), 72);
        EXPECT_NE(st.error().localizedDescription().find(c.text), std::string::npos) << st.error().localizedDescription();
    }

    // An executable that cannot be hashed, and one with no slices at all.
    writeBytes(watch / "Exe", macho::Bytes(64, 0x42));
    auto bad = PLNCodeSigningVerifier::validateBundleExecutable(w, std::nullopt, h.hashes(), std::nullopt, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().localizedDescription().find("Unable to compute hash for executable"), std::string::npos);
    EXPECT_TRUE(bad.error().underlying());
    macho::Bytes emptyFat = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 0};
    emptyFat.resize(64, 0);
    writeBytes(watch / "Exe", emptyFat);
    auto none = PLNCodeSigningVerifier::validateBundleExecutable(w, std::nullopt, h.hashes(), std::nullopt, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().localizedDescription().find("Unable to get hashes for executable"), std::string::npos);
}

TEST_F(SigningTest, StubInTheBundleMustBeTheMakersAndCarryTheSection) {
    auto maker = *cs::createAuthority("Maker", true);
    ASSERT_TRUE(cs::trustAuthority(maker));
    auto platform = *cs::issueIdentity(maker, "CN=Platform");
    fs::path watch = makeBundle(stage(), "W.app", "com.example.w");
    writeBytes(watch / "Exe", executable(0x77, false, {"__data", "__vantlekit"}));
    sign(watch / "Exe", "com.example.w");
    auto w = app(stage(), "W.app", "com.example.w");
    const fs::path stub = watch / "_VantleKitStub/VNK";
    struct Case {
        const char* name;
        macho::Bytes bytes;
        const char* identifier;
        const char* text;
    } cases[] = {
        {"another signing identifier", executable(0x77, false, {"__data", "__vantlekit"}), "com.quillon.other",
         "had unexpected signing identifier 'com.quillon.other'; expected com.quillon.VNK."},
        {"no stub section", executable(0x77, false, {"__data"}), "com.quillon.VNK", "does not have required section __vantlekit"},
        {"a stub of other code", executable(0x78, false, {"__data", "__vantlekit"}), "com.quillon.VNK",
         "did not match stub hash for cputype 12 cpusubtype 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(stub, c.bytes);
        sign(stub, c.identifier, std::nullopt, &platform);
        auto st = PLNCodeSigningVerifier::validateVantleKitV1StubExecutableBundle(w);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), 72);
        EXPECT_NE(st.error().localizedDescription().find(c.text), std::string::npos) << st.error().localizedDescription();
    }
    // A stub the library refuses passes the library's error on.
    writeBytes(stub, executable(0x77, false, {"__data", "__vantlekit"}));
    auto unsignedStub = PLNCodeSigningVerifier::validateVantleKitV1StubExecutableBundle(w);
    ASSERT_FALSE(unsignedStub);
    EXPECT_EQ(unsignedStub.error().code(), 13);
    EXPECT_EQ(unsignedStub.error().integerInfo(PLNLibSGVErrorNumberKey), int64_t(cs::kErrNotSigned));
}

TEST_F(SigningTest, VerifierOptionsReachTheLibrary) {
    fs::path b = makeBundle(stage(), "A.app", "com.example.a");
    std::ofstream(b / "resource.txt") << "sealed";
    cs::SignOptions adhoc;
    adhoc.identifier = "com.example.a";
    ASSERT_TRUE(cs::sign(b, adhoc));
    auto a = app(stage(), "A.app", "com.example.a");
    {
        auto v = PLNCodeSigningVerifier::codeSigningVerifierForBundle(a);
        EXPECT_FALSE(v->allowAdhocSigning());
        EXPECT_TRUE(v->logResourceVerificationErrors());
        EXPECT_FALSE(v->validateResources());
        auto st = v->validateWithError();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().integerInfo(PLNLibSGVErrorNumberKey), int64_t(cs::kErrAdhocNotAllowed));
        EXPECT_FALSE(v->signingInfo());
        v->setAllowAdhocSigning(true);
        ASSERT_TRUE(v->validateWithError());
        ASSERT_TRUE(v->signingInfo());
        EXPECT_TRUE(v->signingInfo()->isAdHocSigned());
        EXPECT_FALSE(v->signingInfo()->validatedByProfile());
        EXPECT_EQ(v->signingInfo()->codeInfoIdentifier(), "com.example.a");
    }
    // A changed resource matters only when resources are checked.
    sign(b, "com.example.a");
    std::ofstream(b / "resource.txt") << "changed";
    auto v = PLNCodeSigningVerifier::codeSigningVerifierForBundle(a);
    EXPECT_TRUE(v->validateWithError());
    v->setValidateResources(true);
    auto st = v->validateWithError();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().integerInfo(PLNLibSGVErrorNumberKey), int64_t(cs::kErrResourcesModified));
    EXPECT_NE(st.error().localizedDescription().find("Failed to verify code signature of " + b.string() + " : 0xe8008008"),
              std::string::npos)
        << st.error().localizedDescription();
}

TEST_F(SigningTest, ErrorTextsOfTheSignatureLibrary) {
    EXPECT_EQ(PLNCodeSigningVerifier::errorStringForSGVError(int32_t(cs::kErrGeneric)), cs::errorText(cs::kErrGeneric));
    EXPECT_EQ(PLNCodeSigningVerifier::errorStringForSGVError(int32_t((3u << 14) | 2)), "POSIX error 2 (No such file or directory)");
    const uint32_t odd = (58u << 26) | (3u << 14) | 1;
    EXPECT_EQ(PLNCodeSigningVerifier::errorStringForSGVError(int32_t(odd)), fmt::format("Unknown error: 0x{:x}", odd));
}

TEST_F(SigningTest, WristAppsOfACompanion) {
    fs::path c = makeBundle(stage(), "C.app", "com.example.c");
    auto companion = app(stage(), "C.app", "com.example.c");
    EXPECT_EQ(companion->vantleKitV2AppBundle().error().code(), 85);
    std::ofstream(c / "Vantle") << "not a folder";
    EXPECT_EQ(app(stage(), "C.app", "com.example.c")->vantleKitV2AppBundle().error().code(), 85);
    fs::remove(c / "Vantle");
    makeBundle(c / "Vantle", "One.app", "com.example.c.watch");
    makeBundle(c / "Vantle", "Two.app", "com.example.c.watch2");
    auto two = app(stage(), "C.app", "com.example.c")->vantleKitV2AppBundle();
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().code(), 91);

    fs::path w = makeBundle(stage(), "W.app", "com.example.w", {{"UIBackgroundModes", Value::array({})}});
    auto watch = app(stage(), "W.app", "com.example.w");
    EXPECT_EQ(watch->hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(1).error().code(), 99);
    EXPECT_TRUE(watch->hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(2));
    EXPECT_EQ(PLNVantleKitAllowedInfoPlistKeys(1).size(), 42u);
    EXPECT_EQ(PLNVantleKitAllowedInfoPlistKeys(2).size(), 45u);
    std::ofstream(w / "Interface-glance.plist") << "x";
    EXPECT_TRUE(watch->hasVantleGlance());
    EXPECT_FALSE(watch->hasVantleCustomNotification());
}

TEST_F(SigningTest, TheLibraryRunsWithTheCpuMonitorOffAndBackOnAfter) {
    fs::path b = makeBundle(stage(), "A.app", "com.example.a");
    sign(b, "com.example.a");
    auto a = app(stage(), "A.app", "com.example.a");
    int before = PLNCPUMonitorKernelCallsForTests();
    ASSERT_TRUE(PLNCodeSigningVerifier::codeSigningVerifierForBundle(a)->validateWithError());
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before + 2) << "off, then on again";

    // A refusal turns it back on as well; inside a longer hold nothing is switched.
    std::ofstream(b / "Exe", std::ios::app) << "tampered";
    before = PLNCPUMonitorKernelCallsForTests();
    EXPECT_FALSE(PLNCodeSigningVerifier::codeSigningVerifierForBundle(a)->validateWithError());
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before + 2);
    PLNDisableCPUMonitor();
    before = PLNCPUMonitorKernelCallsForTests();
    EXPECT_FALSE(PLNCodeSigningVerifier::codeSigningVerifierForBundle(a)->validateWithError());
    EXPECT_EQ(PLNCPUMonitorKernelCallsForTests(), before);
    PLNRestoreCPUMonitor();
}

TEST_F(SigningTest, ASignatureWithoutASigningIdentifierFailsValidation) {
    fs::path b = makeBundle(stage(), "A.app", "com.example.a");
    cs::SignOptions o;
    o.identity = &*identity;
    ASSERT_TRUE(cs::sign(b, o));
    auto v = PLNCodeSigningVerifier::codeSigningVerifierForBundle(app(stage(), "A.app", "com.example.a"));
    auto st = v->validateWithError();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 13);
    EXPECT_EQ(st.error().stringInfo(Error::kLegacyErrorStringKey), "ApplicationVerificationFailed");
    EXPECT_NE(st.error().localizedDescription().find(b.string()), std::string::npos);
    EXPECT_FALSE(v->signingInfo());
}
