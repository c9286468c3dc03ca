// Bundle files: links and their domains, read-back, comparison, the signature check that
// verifies, overlays and their file names, merges and the move-or-copy helper.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Telvane/Source/CarrierBundles/BundleFile.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleManager.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleOverlay.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/CarrierBundles/tests/CarrierBundleFixture.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Users.h"
#include "kestros/security/FolderSignature.h"

namespace plist = kestros::plist;
namespace fs = std::filesystem;

namespace {

class BundleFileTest : public cbtest::CarrierBundleTest {
protected:
    BundleFile linked(BundleType type, const std::string& bundle) {
        BundleFile f;
        f.setMatchedPath(bundle);
        f.setCarrierPlist(bundle + "/carrier.plist");
        EXPECT_TRUE(f.establishLinks(getBundleLinkPath(type), getBundlePreferenceFilePath(type)));
        return f;
    }
};

TEST_F(BundleFileTest, LinksCarryTheDomainThePreferenceFileNames) {
    const std::string b = makeBundle(systemLocation(), "Default.bundle", "com.default", "1.0",
                                     plist::Value::dictionary({{"k", "v"}}));
    struct Case {
        BundleType type;
        const char* domain;
    };
    for (const Case& c : {Case{BundleType::kBootstrap, "com.quillon.carrier.bootstrap"},
                          Case{BundleType::kDefault, "com.quillon.carrier.default"},
                          Case{BundleType::kCarrier_2, "com.quillon.carrier"}}) {
        ops_->calls.clear();
        BundleFile f = linked(c.type, b);
        ASSERT_EQ(ops_->calls.size(), 2u);
        EXPECT_EQ(ops_->calls[1], "link " + getBundlePreferenceFilePath(c.type) + " -> " + b + "/carrier.plist [" +
                                      c.domain + "]");
        EXPECT_EQ(fs::read_symlink(getBundleLinkPath(c.type)), b);
        EXPECT_EQ(f.getVersion(), "1.0");
        EXPECT_TRUE(f.linksExist());
    }
}

TEST_F(BundleFileTest, ABundleLinkThatReadsBackWrongMakesNoPreferenceLink) {
    const std::string b = makeBundle(systemLocation(), "Default.bundle", "com.default", "1.0", plist::Value::dictionary({}));
    ops_->fail = [](const std::string& call) { return call.rfind("link ", 0) == 0; };
    BundleFile f;
    f.setMatchedPath(b);
    f.setCarrierPlist(b + "/carrier.plist");
    EXPECT_FALSE(f.establishLinks(getBundleLinkPath(BundleType::kDefault), getBundlePreferenceFilePath(BundleType::kDefault)));
    EXPECT_EQ(ops_->calls.size(), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(getBundlePreferenceFilePath(BundleType::kDefault))));
}

// Only the mobile user's helper changes the mobile user's files: where none can be reached no
// link is made and none in place is removed.
TEST_F(BundleFileTest, WithoutTheMobileHelperNoLinkIsMadeOrRemoved) {
    const std::string b = makeBundle(systemLocation(), "Default.bundle", "com.default", "1.0",
                                     plist::Value::dictionary({{"k", "v"}}));
    const std::string link = getBundleLinkPath(BundleType::kDefault);
    const std::string prefs = getBundlePreferenceFilePath(BundleType::kDefault);
    setMobileFileOpsForTesting(nullptr);  // the real look-up: this device root runs no helper
    EXPECT_EQ(getMobileFileOps(), nullptr);
    auto logs = carrier::testing::LogCapture::attach();
    BundleFile f;
    f.setMatchedPath(b);
    f.setCarrierPlist(b + "/carrier.plist");
    EXPECT_FALSE(f.establishLinks(link, prefs));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefs)));
    EXPECT_EQ(f.getLinkingPath(), link);
    EXPECT_EQ(f.getPreferencesFile(), prefs);
    EXPECT_FALSE(f.getVersion());
    drain();
    EXPECT_TRUE(logs->contains("Dump state of the bundle being linked"));
    EXPECT_FALSE(logs->contains("Establishing bundle "));
    // Asked again, still none: a missing helper is not replaced by the daemon's own file changes.
    EXPECT_EQ(getMobileFileOps(), nullptr);
    EXPECT_FALSE(f.establishLinks(link, prefs));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // Links made before stay; the record is kept for a later try.
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(b, link);
    EXPECT_FALSE(f.remove(kDefaultCarrierBundleDomain));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(f.getMatchedPath(), b);
    // Nothing to remove is still success.
    BundleFile empty;
    EXPECT_TRUE(empty.remove(kDefaultCarrierBundleDomain));

    // With the helper back, the same record links.
    setMobileFileOpsForTesting(ops_);
    EXPECT_TRUE(f.establishLinks(link, prefs));
    EXPECT_EQ(fs::read_symlink(prefs), b + "/carrier.plist");
}

TEST_F(BundleFileTest, RemoveWithoutLinkingPathTouchesNothing) {
    BundleFile f;
    EXPECT_TRUE(f.remove("com.quillon.carrier"));
    EXPECT_TRUE(ops_->calls.empty());
}

TEST_F(BundleFileTest, CompareTable) {
    const std::string v109 = makeBundle(systemLocation(), "310410", "com.a", "10.9", plist::Value::dictionary({}));
    const std::string v1010 = makeBundle(userLocation(), "310410", "com.a", "10.10", plist::Value::dictionary({}));
    const std::string other = makeBundle(systemLocation(), "310", "com.other", "1.0", plist::Value::dictionary({}));
    BundleFile none;
    BundleFile candidate;
    candidate.setMatchedPath(v1010);
    EXPECT_EQ(none.compare(candidate), BundleChangeType::kBundleChangeTypeInitialSetUp);

    BundleFile current = linked(BundleType::kCarrier, v109);
    EXPECT_EQ(current.compare(candidate), BundleChangeType::kBundleChangeTypeUpdate);
    BundleFile different;
    different.setMatchedPath(other);
    EXPECT_EQ(current.compare(different), BundleChangeType::kBundleChangeTypeCarrierChange);
    BundleFile same;
    same.setMatchedPath(v109);
    same.setCarrierPlist(v109 + "/carrier.plist");
    EXPECT_EQ(current.compare(same), BundleChangeType::kBundleChangeTypeNoChange);
    same.addOverlay(kMultimodeOverlay);
    EXPECT_EQ(current.compare(same), BundleChangeType::kBundleChangeTypeOverrideSwitch);
    same.setOverlayMask(kDeviceOverlay);
    EXPECT_EQ(current.compare(same), BundleChangeType::kBundleChangeTypeUpdate);
}

TEST_F(BundleFileTest, SignatureCheckVerifiesSignerContentsAndCarrierFile) {
    const plist::Value carrier = plist::Value::dictionary({{"k", "v"}});
    const std::string good = makeBundle(userLocation(), "310410", "com.a", "1.0", carrier);
    const std::string unsigned_ = makeBundle(userLocation(), "311", "com.b", "1.0", carrier, nullptr);
    const std::string foreign = makeBundle(userLocation(), "312", "com.c", "1.0", carrier, &stranger());
    const std::string changed = makeBundle(userLocation(), "313", "com.d", "1.0", carrier);
    writePlist(changed + "/carrier.plist", plist::Value::dictionary({{"k", "changed"}}));
    EXPECT_TRUE(verifyCarrierBundleSignature(good, std::nullopt, false));
    EXPECT_TRUE(verifyCarrierBundleSignature(good, carrier, true));
    EXPECT_FALSE(verifyCarrierBundleSignature(good, plist::Value::dictionary({{"k", "other"}}), true));
    EXPECT_FALSE(verifyCarrierBundleSignature(good, std::nullopt, true));
    EXPECT_FALSE(verifyCarrierBundleSignature(unsigned_, std::nullopt, false));
    EXPECT_FALSE(verifyCarrierBundleSignature(foreign, std::nullopt, false));
    EXPECT_FALSE(verifyCarrierBundleSignature(changed, std::nullopt, false));
    EXPECT_FALSE(verifyCarrierBundleSignature(userLocation() + "/missing.bundle", std::nullopt, false));

    BundleFile f;
    f.setMatchedPath(good);
    f.setCarrierPlist(good + "/carrier.plist");
    EXPECT_TRUE(f.verify());
    EXPECT_EQ(f.getVerificationResult(), 1);
    f.setMatchedPath(foreign);
    f.setCarrierPlist(foreign + "/carrier.plist");
    EXPECT_FALSE(f.verify());
    EXPECT_EQ(f.getVerificationResult(), 0);
}

// A refused bundle's generated carrier file goes, through the helper; a bundle's own carrier file
// is left to the manager, and without a helper nothing goes.
TEST_F(BundleFileTest, AFailedVerifyRemovesTheGeneratedCarrierFile) {
    const std::string b = makeBundle(userLocation(), "310410", "com.a", "1.0", plist::Value::dictionary({{"k", "v"}}),
                                     &stranger());
    const std::string generated = userLocation() + "/overridden_carrier.plist";
    writePlist(generated, plist::Value::dictionary({{"k", "overlay"}}));
    BundleFile f;
    f.setMatchedPath(b);
    f.setCarrierPlist(generated);
    f.setOverlayMask(kDeviceOverlay);
    auto logs = carrier::testing::LogCapture::attach();
    EXPECT_FALSE(f.verify());
    EXPECT_EQ(f.getVerificationResult(), 0);
    EXPECT_EQ(std::count(ops_->calls.begin(), ops_->calls.end(), "remove " + generated), 1);
    EXPECT_FALSE(fs::exists(generated));
    drain();
    EXPECT_TRUE(logs->contains("Deletion of overridden file at path: " + generated + " resulted in succeeded"));

    // The helper refuses: the file stays and the failure is logged.
    writePlist(generated, plist::Value::dictionary({{"k", "overlay"}}));
    ops_->fail = [](const std::string& call) { return call.rfind("remove ", 0) == 0; };
    EXPECT_FALSE(f.verify());
    EXPECT_TRUE(fs::exists(generated));
    drain();
    EXPECT_TRUE(logs->contains("Deletion of overridden file at path: " + generated + " resulted in failed"));
    ops_->fail = nullptr;

    // No overlay: the bundle's own carrier file is not touched.
    ops_->calls.clear();
    BundleFile own;
    own.setMatchedPath(b);
    own.setCarrierPlist(b + "/carrier.plist");
    EXPECT_FALSE(own.verify());
    EXPECT_TRUE(ops_->calls.empty());
    EXPECT_TRUE(fs::exists(b + "/carrier.plist"));

    // No helper: the generated file stays.
    setMobileFileOpsForTesting(nullptr);
    EXPECT_FALSE(f.verify());
    EXPECT_EQ(f.getVerificationResult(), 0);
    EXPECT_TRUE(fs::exists(generated));
}

TEST_F(BundleFileTest, FailedUserBundleIsRemovedWithItsLinks) {
    const std::string b = makeBundle(userLocation(), "310410", "com.a", "1.0", plist::Value::dictionary({}),
                                     &stranger());
    fs::create_directories(b + "/sub");
    std::ofstream(b + "/sub/x") << "x";
    fs::create_symlink(b, userLocation() + "/alias.bundle");
    BundleFile f = linked(BundleType::kCarrier, b);
    EXPECT_TRUE(f.removeFailedBundle());
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(fs::symlink_status(userLocation() + "/alias.bundle")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(getBundleLinkPath(BundleType::kCarrier))));
}

TEST_F(BundleFileTest, OverlayNamesKindsAndVersions) {
    EXPECT_EQ(getOverlayKindFromFileName("device+mvno+carrier+Example.bundle+k+1.0.plist"), 5u);
    EXPECT_EQ(getOverlayKindFromFileName("s2+carrier+Example.bundle+k+1.0.plist"), 8u);
    EXPECT_EQ(getOverlayKindFromFileName("s2+mvno+carrier+x+1.plist"), 12u);
    EXPECT_EQ(getOverlayKindFromFileName("carrier.plist"), 0u);
    EXPECT_EQ(getVersionFromOverriddenFileName("mvno+carrier+Example.bundle+k+24.0.plist"), "24.0");
    EXPECT_EQ(getVersionFromOverriddenFileName("carrier.plist"), "");
    EXPECT_TRUE(isOverriddenFileVersionNewer("mvno+carrier+E+k+10.9.plist", "mvno+carrier+E+k+10.10.plist"));
    EXPECT_FALSE(isOverriddenFileVersionNewer("carrier.plist", "mvno+carrier+E+k+10.10.plist"));
    EXPECT_EQ(overlayKindName(16), "overlay unknown");
    EXPECT_EQ(overlayCombinationName(0), "carrier");
    EXPECT_EQ(toString(static_cast<OverrideResult>(9)), "kOverrideUnknown");
}

TEST_F(BundleFileTest, MvnoOverlayWritesItsFileOnceAndMultimodeCarriesTheKey) {
    const plist::Value config = plist::Value::dictionary({{"Name", "mvno"}});
    const plist::Value carrier = plist::Value::dictionary(
        {{"Name", "base"},
         {"Keep", 1},
         {"MVNOOverrides",
          plist::Value::dictionary({{"e", plist::Value::dictionary({{"SupportedSIMs", plist::Value::array({"310410_GID1-AB"})},
                                                                     {"OverrideConfiguration", config}})}})},
         {"AllowedMultimodeSIMs",
          plist::Value::dictionary({{"m", plist::Value::dictionary({{"SupportedSIMs", plist::Value::array({"310410"})},
                                                                     {"OverrideConfiguration",
                                                                      plist::Value::dictionary({{"Mode", 1}})}})}})}});
    const std::string b = makeBundle(systemLocation(), "Example.bundle", "com.example", "24.0", carrier);
    BundleFile base;
    base.setMatchedPath(b);
    base.setCarrierPlist(b + "/carrier.plist");
    const plist::Value info = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatchGID1, "ABCD"}});
    BundleFile out;
    ASSERT_EQ(CarrierBundleOverlay(info, kMVNOOverlay, base).apply(out), OverrideResult::kOverrideBundleSuccess);
    const std::string path = overlayFolder() + "/mvno+carrier+Example.bundle+310410_GID1-AB+24.0.plist";
    EXPECT_EQ(out.getCarrierPlist(), path);
    EXPECT_EQ(out.getOverlayMask(), uint32_t(kMVNOOverlay));
    auto written = ScopedReleasePool().copyDictionaryFromFile(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->getString("Name"), "mvno");
    EXPECT_FALSE(written->contains("MVNOOverrides"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IROTH);

    // An equal file already there is not written again.
    ops_->calls.clear();
    BundleFile again;
    EXPECT_EQ(CarrierBundleOverlay(info, kMVNOOverlay, base).apply(again), OverrideResult::kOverrideBundleSuccess);
    EXPECT_TRUE(ops_->calls.empty());

    BundleFile multi;
    EXPECT_EQ(CarrierBundleOverlay(info, kMultimodeOverlay, out).apply(multi), OverrideResult::kOverrideBundleSuccess);
    EXPECT_EQ(multi.getOverlayMask(), 6u);
    EXPECT_EQ(fs::path(multi.getCarrierPlist()).filename(),
              "mvno+multimode+carrier+Example.bundle+310410+310410_GID1-AB+24.0.plist");

    // A SIM no MVNO key matches needs no override.
    BundleFile none;
    EXPECT_EQ(CarrierBundleOverlay(plist::Value::dictionary({{kMatchIMSI, "999"}}), kMVNOOverlay, base).apply(none),
              OverrideResult::kOverrideNotRequired);
}

// The mobile helper's move: the file it copies into the overlay folder becomes mobile's.
class MobileOwningFileOps : public MobileFileOps {
public:
    explicit MobileOwningFileOps(uid_t mobile) : mobile_(mobile) {}
    int linkBundle(const std::string& target, const std::string& linkPath, const std::string& domain) override {
        return real_->linkBundle(target, linkPath, domain);
    }
    int removePath(const std::string& path, const std::string& domain) override {
        return real_->removePath(path, domain);
    }
    int copyFile(const std::string& from, const std::string& to, const std::string& name) override {
        ++copies;
        const int r = real_->copyFile(from, to, name);
        if (r == 0 && ::chown((to + "/" + name).c_str(), mobile_, mobile_) != 0) return errno;
        return r;
    }
    int copies = 0;

private:
    uid_t mobile_;
    std::shared_ptr<MobileFileOps> real_ = makeDeviceRootFileOps();
};

// Overlay files reach the mobile user's folder through the mobile helper, so they are mobile's:
// the daemon takes exactly those it wrote, by the digest it recorded, and nothing else there.
TEST_F(BundleFileTest, OverlayFilesTheDaemonWroteAreTakenFromTheMobileFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to make";
    const auto mobile = kestros::root::user("mobile");
    ASSERT_TRUE(mobile);
    const fs::path folder = overlayFolder();
    fs::create_directories(folder);
    for (fs::path f = folder; f != mobile->home.parent_path(); f = f.parent_path())
        ASSERT_EQ(::chown(f.c_str(), mobile->uid, mobile->uid), 0) << f;
    auto helper = std::make_shared<MobileOwningFileOps>(mobile->uid);
    setMobileFileOpsForTesting(helper);
    const plist::Value carrier = plist::Value::dictionary(
        {{"Name", "base"},
         {"MVNOOverrides",
          plist::Value::dictionary({{"e", plist::Value::dictionary(
                                              {{"SupportedSIMs", plist::Value::array({"310410_GID1-AB"})},
                                               {"OverrideConfiguration",
                                                plist::Value::dictionary({{"Name", "mvno"}, {"AttachAPN", "mvno.apn"}})}})}})}});
    const std::string b = makeBundle(systemLocation(), "Example.bundle", "com.example", "24.0", carrier);
    BundleFile base;
    base.setMatchedPath(b);
    base.setCarrierPlist(b + "/carrier.plist");
    const plist::Value info = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}, {kMatchGID1, "ABCD"}});
    BundleFile out;
    ASSERT_EQ(CarrierBundleOverlay(info, kMVNOOverlay, base).apply(out), OverrideResult::kOverrideBundleSuccess);
    const std::string path = out.getCarrierPlist();
    ASSERT_EQ(fs::path(path).parent_path(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, mobile->uid);

    // Taken, by its digest, though it is mobile's in mobile's folder.
    auto logs = carrier::testing::LogCapture::attach();
    EXPECT_EQ(carrierFileRefusal(path), "");
    auto taken = copyTrustedCarrierDictionary(path);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->getString("Name"), "mvno");
    drain();
    EXPECT_TRUE(logs->contains("Taking the overlay carrier file " + path + " by its recorded digest"));
    // The record is the daemon's own, out of the mobile user's reach.
    auto record = kestros::prefs::domainPath("com.quillon.telvane.carrier_overlays", "_wireless",
                                             kestros::prefs::kAnyHost);
    ASSERT_TRUE(record.ok());
    ASSERT_EQ(::stat(record->c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    // The file is reused, not written again.
    BundleFile again;
    EXPECT_EQ(CarrierBundleOverlay(info, kMVNOOverlay, base).apply(again), OverrideResult::kOverrideBundleSuccess);
    EXPECT_EQ(helper->copies, 1);

    // The record holds for a new daemon: fresh preferences and fresh carrier settings.
    kestros::prefs::resetForTests();
    auto settings = CarrierSettings::create();
    settings->reloadPreferences(kCarrierBundleDomain, path);
    auto loaded = settings->copyCarrierValue("AttachAPN");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->stringValue(), "mvno.apn");

    // A file planted in the folder, even a copy of the daemon's own under another name, is refused.
    const std::string planted = (folder / "mvno+carrier+Example.bundle+310410_GID1-CD+24.0.plist").string();
    fs::copy_file(path, planted);
    ASSERT_EQ(::chown(planted.c_str(), mobile->uid, mobile->uid), 0);
    EXPECT_NE(carrierFileRefusal(planted).find("no overlay file this daemon wrote is recorded"), std::string::npos)
        << carrierFileRefusal(planted);
    logs->clear();
    EXPECT_FALSE(copyTrustedCarrierDictionary(planted));
    drain();
    EXPECT_TRUE(logs->contains("Refusing the carrier file " + planted));
    // A planted record of another user is no record.
    const fs::path plantedRecordFolder = mobile->home / "Library/Preferences";
    fs::create_directories(plantedRecordFolder);
    auto mobileRecord = kestros::prefs::domainPath("com.quillon.telvane.carrier_overlays", "mobile",
                                                   kestros::prefs::kAnyHost);
    ASSERT_TRUE(mobileRecord.ok());
    fs::copy_file(*record, *mobileRecord);
    EXPECT_FALSE(carrierFileRefusal(planted).empty());

    // The daemon's file changed by another writer is refused, and the overlay writes it again.
    EXPECT_TRUE(plist::writeFile(path, plist::Value::dictionary({{"Name", "changed"}}), plist::Format::Xml).ok());
    ASSERT_EQ(::chown(path.c_str(), mobile->uid, mobile->uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_NE(carrierFileRefusal(path).find("its contents are not those of the overlay file this daemon wrote"),
              std::string::npos)
        << carrierFileRefusal(path);
    EXPECT_FALSE(copyTrustedCarrierDictionary(path));
    settings->reloadPreferences(kCarrierBundleDomain, path);
    EXPECT_FALSE(settings->copyCarrierValue("AttachAPN"));
    BundleFile rewritten;
    EXPECT_EQ(CarrierBundleOverlay(info, kMVNOOverlay, base).apply(rewritten), OverrideResult::kOverrideBundleSuccess);
    EXPECT_EQ(helper->copies, 2);
    taken = copyTrustedCarrierDictionary(path);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->getString("Name"), "mvno");
}

TEST_F(BundleFileTest, OverlayStepOutcomes) {
    const plist::Value carrier = plist::Value::dictionary(
        {{"Name", "base"},
         {"s2Overrides", plist::Value::dictionary({{"Name", "second"}})},
         {"AllowedMultimodeSIMs",
          plist::Value::dictionary(
              {{"bad", plist::Value("not a dictionary")},
               {"noSims", plist::Value::dictionary({{"OverrideConfiguration", plist::Value::dictionary({{"Mode", 9}})}})},
               {"gw", plist::Value::dictionary({{"SupportedSIMs", plist::Value::array({"311480"})},
                                                {"OverrideConfiguration", plist::Value::dictionary({{"Mode", 2}})}})}})}});
    const std::string b = makeBundle(systemLocation(), "Example.bundle", "com.example", "24.0", carrier);
    const plist::Value sim = plist::Value::dictionary({{kMatchIMSI, "310410123456789"}});

    // The device step finds the base bundle with the second finder and has no device data.
    auto miss = [](const plist::Value&, BundleFile&, bool) { return false; };
    auto hit = [&](const plist::Value&, BundleFile& f, bool cookie) {
        if (!cookie) return false;
        f.setMatchedPath(b);
        return true;
    };
    BundleFile device;
    CarrierBundleOverlay step(sim, miss, hit);
    EXPECT_EQ(step.apply(device), OverrideResult::kNoMatchForOverlay);
    EXPECT_EQ(device.getCarrierPlist(), b + "/carrier.plist");
    EXPECT_EQ(device.getOverlayMask(), 0u);
    EXPECT_FALSE(step.overlayKey().empty());
    // Neither finder: no base bundle, so no carrier information.
    BundleFile nothing;
    EXPECT_EQ(CarrierBundleOverlay(sim, miss, miss).apply(nothing), OverrideResult::kCarrierInfoNotPresent);
    EXPECT_TRUE(nothing.getMatchedPath().empty());

    // s2: the section merged in and removed from the result.
    BundleFile second;
    ASSERT_EQ(CarrierBundleOverlay(sim, ks2Overlay, device).apply(second), OverrideResult::kOverrideBundleSuccess);
    const std::string s2 = overlayFolder() + "/s2+carrier+Example.bundle+s2Overrides+24.0.plist";
    EXPECT_EQ(second.getCarrierPlist(), s2);
    EXPECT_EQ(second.getOverlayMask(), uint32_t(ks2Overlay));
    auto written = ScopedReleasePool().copyDictionaryFromFile(s2);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->getString("Name"), "second");
    EXPECT_FALSE(written->contains("s2Overrides"));
    // A file there with other content is written again.
    ASSERT_TRUE(ScopedReleasePool().writeDictionaryToFile(s2, &carrier));
    ops_->calls.clear();
    BundleFile rewritten;
    EXPECT_EQ(CarrierBundleOverlay(sim, ks2Overlay, device).apply(rewritten), OverrideResult::kOverrideBundleSuccess);
    EXPECT_FALSE(ops_->calls.empty());
    EXPECT_EQ(ScopedReleasePool().copyDictionaryFromFile(s2)->getString("Name"), "second");

    // A dual-mode card is keyed by its GW part; malformed section entries are skipped.
    const plist::Value dual = plist::Value::dictionary(
        {{kMatchIMSI, "310410123456789"}, {kMatch1xIMSI, "310000123"}, {kMatchGwIMSI, "311480123456789"}});
    BundleFile multi;
    CarrierBundleOverlay mm(dual, kMultimodeOverlay, device);
    EXPECT_EQ(mm.apply(multi), OverrideResult::kOverrideBundleSuccess);
    EXPECT_EQ(mm.overlayKey(), "311480");
    EXPECT_EQ(ScopedReleasePool().copyDictionaryFromFile(multi.getCarrierPlist())->get("Mode")->asInt64(), 2);
    BundleFile single;
    EXPECT_EQ(CarrierBundleOverlay(sim, kMultimodeOverlay, device).apply(single), OverrideResult::kOverrideNotRequired);

    // An s2 section that is no dictionary gives no overlay.
    const std::string plain = makeBundle(systemLocation(), "Plain.bundle", "com.plain", "1.0",
                                         plist::Value::dictionary({{"s2Overrides", plist::Value("text")}}));
    BundleFile plainBase;
    plainBase.setMatchedPath(plain);
    plainBase.setCarrierPlist(plain + "/carrier.plist");
    BundleFile none;
    EXPECT_EQ(CarrierBundleOverlay(sim, ks2Overlay, plainBase).apply(none), OverrideResult::kNoMatchForOverlay);
    EXPECT_EQ(none.getCarrierPlist(), plain + "/carrier.plist");
}

TEST_F(BundleFileTest, OverlayKeysThatWouldLeaveTheFolderAreRefused) {
    const plist::Value carrier = plist::Value::dictionary(
        {{"MVNOOverrides",
          plist::Value::dictionary({{"e", plist::Value::dictionary(
                                              {{"SupportedSIMs", plist::Value::array({"310410/../../x", "310..1"})},
                                               {"OverrideConfiguration", plist::Value::dictionary({{"a", 1}})}})}})}});
    const std::string b = makeBundle(systemLocation(), "Example.bundle", "com.example", "24.0", carrier);
    BundleFile base;
    base.setMatchedPath(b);
    base.setCarrierPlist(b + "/carrier.plist");
    BundleFile out;
    EXPECT_EQ(CarrierBundleOverlay(plist::Value::dictionary({{kMatchIMSI, "310410123456789"}}), kMVNOOverlay, base).apply(out),
              OverrideResult::kOverrideNotRequired);
    const std::string bad = makeBundle(systemLocation(), "Bad.bundle", "com.bad", "../1", plist::Value::dictionary(
        {{"s2Overrides", plist::Value::dictionary({{"a", 1}})}}));
    base.setMatchedPath(bad);
    base.setCarrierPlist(bad + "/carrier.plist");
    EXPECT_EQ(CarrierBundleOverlay(plist::Value::dictionary({{kMatchIMSI, "1"}}), ks2Overlay, base).apply(out),
              OverrideResult::kOverrideBundleFailure);
}

TEST_F(BundleFileTest, MergeWithExclude) {
    const plist::Value base = plist::Value::dictionary(
        {{"a", 1}, {"b", 2}, {"n", plist::Value::dictionary({{"x", 1}, {"y", 2}})}});
    const plist::Value added = plist::Value::dictionary(
        {{"a", 10},
         {"n", plist::Value::dictionary({{"y", 20}, {"_Exclude", plist::Value::array({"x"})}})},
         {"_Exclude", plist::Value::array({"b"})}});
    const plist::Value merged = mergeDictionaries(base, added);
    EXPECT_EQ(merged, plist::Value::dictionary({{"a", 10}, {"n", plist::Value::dictionary({{"y", 20}})}}));
    EXPECT_EQ(mergeDictionaries(std::nullopt, plist::Value::dictionary({{"_Exclude", "text"}})),
              plist::Value::dictionary({{"_Exclude", "text"}}));
}

TEST_F(BundleFileTest, MoveOrCopyItemTable) {
    ScopedReleasePool pool;
    const std::string dir = (root() / "work").string();
    fs::create_directories(dir + "/dest");
    std::ofstream(dir + "/file") << "f";
    EXPECT_EQ(pool.moveOrCopyItem(dir + "/file", dir + "/dest", ::geteuid(), ::getegid(), true), 0);
    EXPECT_TRUE(fs::exists(dir + "/dest/file"));
    EXPECT_TRUE(fs::exists(dir + "/file"));
    fs::create_directories(dir + "/tree/sub");
    std::ofstream(dir + "/tree/sub/a") << "new";
    EXPECT_EQ(pool.moveOrCopyItem(dir + "/tree", dir + "/file", ::geteuid(), ::getegid(), true), 17);
    EXPECT_TRUE(fs::exists(dir + "/file"));
    fs::create_directories(dir + "/dest/tree/sub");
    std::ofstream(dir + "/dest/tree/sub/a") << "old";
    std::ofstream(dir + "/dest/tree/keep") << "k";
    EXPECT_EQ(pool.moveOrCopyItem(dir + "/tree", dir + "/dest", ::geteuid(), ::getegid(), false), 0);
    std::ifstream in(dir + "/dest/tree/sub/a");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_TRUE(fs::exists(dir + "/dest/tree/keep"));
    EXPECT_FALSE(fs::exists(dir + "/tree"));
    EXPECT_EQ(pool.moveOrCopyItem(dir + "/missing", dir + "/dest", 0, 0, true), -1);
    // A merge whose items cannot be placed reports the failure.
    fs::create_directories(dir + "/src2/sub");
    std::ofstream(dir + "/src2/sub/x") << "x";
    fs::create_directories(dir + "/dest/src2");
    std::ofstream(dir + "/dest/src2/sub") << "a file where the folder would go";
    EXPECT_NE(pool.moveOrCopyItem(dir + "/src2", dir + "/dest", ::geteuid(), ::getegid(), true), 0);
    std::vector<std::string> list = {"old"};
    EXPECT_NE(pool.listDirectory(dir + "/missing", list, true), 0);
    EXPECT_EQ(list, std::vector<std::string>{"old"});
}

TEST_F(BundleFileTest, FileAndPreferenceHelperEdges) {
    ScopedReleasePool pool;
    const std::string dir = (root() / "helpers").string();
    fs::create_directories(dir + "/a");
    // Nothing to write: false and no file.
    EXPECT_FALSE(pool.writeDictionaryToFile(dir + "/d.plist", nullptr));
    EXPECT_FALSE(pool.writeDataToFile(dir + "/d.bin", nullptr));
    EXPECT_FALSE(fs::exists(dir + "/d.plist"));
    EXPECT_FALSE(fs::exists(dir + "/d.bin"));
    EXPECT_TRUE(pool.createEmptyFile(dir + "/a/x"));
    EXPECT_EQ(fs::file_size(dir + "/a/x"), 0u);
    std::vector<std::string> list;
    EXPECT_EQ(pool.listDirectory(dir + "/a", list, true), 0);
    EXPECT_EQ(list, std::vector<std::string>{dir + "/a/x"});
    EXPECT_EQ(pool.listDirectory(dir + "/a", list, false), 0);
    EXPECT_EQ(list, std::vector<std::string>{"x"});

    // A missing key gives the default, or nothing without one.
    EXPECT_FALSE(copyPreferenceValue("com.example.helpers", "missing", std::nullopt));
    EXPECT_EQ(copyPreferenceValue("com.example.helpers", "missing", plist::Value(7))->asInt64(), 7);
    setCarrierBundlePreferenceWithPlaceholder("Kept", plist::Value("v"));
    EXPECT_EQ(copyCarrierBundlePreference("Placeholder", std::nullopt)->stringValue(), "PlaceholderValue");
    EXPECT_EQ(copyCarrierBundlePreference("Kept", std::nullopt)->stringValue(), "v");
    setDeviceSpecificPreferenceNoBackup("VersionsURL", plist::Value("https://example.invalid/v.xml"));
    EXPECT_EQ(copyDeviceSpecificPreference("VersionsURL", std::nullopt)->stringValue(), "https://example.invalid/v.xml");
    setDeviceSpecificPreference("VersionsURL", std::nullopt);
    EXPECT_FALSE(copyDeviceSpecificPreferenceNoBackup("VersionsURL", std::nullopt));
}

TEST_F(BundleFileTest, PathPiecesAsBasenameAndDirname) {
    ScopedReleasePool pool;
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"/a/b", {"b", "/a"}}, {"/a/b/", {"b", "/a"}}, {"b", {"b", "."}},
        {"/b", {"b", "/"}},    {"/", {"/", "/"}},      {"", {".", "."}},
    };
    for (const auto& [path, pieces] : cases) {
        EXPECT_EQ(pool.fileNameOfPath(path), pieces.first) << path;
        EXPECT_EQ(pool.directoryOfPath(path), pieces.second) << path;
    }
    EXPECT_EQ(pool.fileNameOfPath(std::string(2000, 'x')).size(), 1023u);
}

TEST_F(BundleFileTest, DirectoriesWithAttributesAndRecursiveAttributes) {
    ScopedReleasePool pool;
    const std::string dir = (root() / "attrs").string();
    auto mode = [](const std::string& p) { return fs::status(p).permissions() & fs::perms::mask; };
    // A directory with its permissions and the intermediate folders; an unknown account is refused.
    EXPECT_EQ(pool.createDirectoryWithAttributes(dir + "/a/b", 0751, "", "", true), 0);
    EXPECT_EQ(mode(dir + "/a/b"), fs::perms(0751));
    EXPECT_EQ(pool.createDirectoryWithAttributes(dir + "/c", 0700, "no-such-account", "", true), EINVAL);
    EXPECT_FALSE(fs::exists(dir + "/c"));
    EXPECT_EQ(pool.createDirectory(dir + "/d", 0705, false), 0);
    EXPECT_EQ(mode(dir + "/d"), fs::perms(0705));

    // Everything below a folder and the folder itself get the attributes; a missing path is 5.
    std::ofstream(dir + "/a/b/f") << "x";
    fs::create_directories(dir + "/a/b/inner");
    std::ofstream(dir + "/a/b/inner/g") << "y";
    const plist::Value privateMode = plist::Value::dictionary({{kFilePosixPermissions, plist::Value(int64_t(0700))}});
    EXPECT_EQ(pool.setAttributesRecursively(dir + "/a/b", privateMode), 0);
    for (const char* p : {"/a/b", "/a/b/f", "/a/b/inner", "/a/b/inner/g"}) EXPECT_EQ(mode(dir + p), fs::perms(0700)) << p;
    EXPECT_EQ(pool.setAttributesRecursively(dir + "/a/b/f",
                                            plist::Value::dictionary({{kFilePosixPermissions, plist::Value(int64_t(0644))}})),
              0);
    EXPECT_EQ(mode(dir + "/a/b/f"), fs::perms(0644));
    EXPECT_EQ(pool.setAttributesRecursively(dir + "/missing", privateMode), 5);
    EXPECT_EQ(pool.setOwnerOfPath(dir + "/missing", ::geteuid(), ::getegid(), true), 5);
    EXPECT_EQ(pool.setOwnerOfPath(dir + "/a", ::geteuid(), ::getegid(), true), 0);
}

}  // namespace
