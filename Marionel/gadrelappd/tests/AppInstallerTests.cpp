// The installer of apps sent from the phone, on a simulated registration workspace, with the
// phone on the in-process fabric to read the statuses it gets.
#include <gtest/gtest.h>

#include "kestros/lks/Fabric.h"

#include <fstream>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/gadrelappd/MRNGadrelAppInstaller.h"
#include "Marionel/gadrelappd/MRNGadrelInstalledAppRegistry.h"
#include "Marionel/gadrelappd/tests/AppServerTestSupport.h"
#include "kestros/install/ArchiveCopier.h"
#include "kestros/install/PurgeableSpace.h"
#include "kestros/plist/Serialization.h"
#include "kestros/privacy/PrivacyConsent.h"
#include "kestros/qpc/Testing.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"

namespace marionel::testing {
namespace {

namespace fs = std::filesystem;
namespace ki = kestros::install;
using kestros::plist::Bytes;

// Every message builder and expectation below uses this identifier, and it also names the app's
// folder under the staging base.
constexpr const char* kApp = "com.example.orchard.watch";

// Each test drives the installer through messages shaped like the phone's, then reads three
// things: the requests the simulated workspace recorded, the files under the staging folder, and
// the statuses that arrived at the phone.
class AppInstallerTest : public AppServerTest {
protected:
    void SetUp() override {
        AppServerTest::SetUp();
        // The simulated workspace is made the shared one before the installer is fetched and the
        // registry is built on it, so both come up with the simulation already in place.
        workspace_ = std::make_shared<ki::SimulatedApplicationWorkspace>();
        ki::ApplicationWorkspace::setShared(workspace_);
        // Space is reported as available with 2^30 bytes, far above the 4096 that chunk() declares
        // as "siz", so the disk check passes unless a test sets its own figure.
        ki::PurgeableSpace::setForTesting(true, int64_t(1) << 30);
        appInstaller_ = MRNGadrelAppInstaller::sharedInstance();
        appRegistry_ = std::make_shared<MRNGadrelInstalledAppRegistry>(appInstaller_);
    }
    void TearDown() override {
        appInstaller_.reset();
        AppServerTest::TearDown();
    }

    fs::path stagingBase() const {
        return kestros::root::homePath(kestros::prefs::currentUser(), kMRNInstallerStagingFolder);
    }
    fs::path staging() const { return stagingBase() / kApp; }

    // Builds one piece of an icon file. Only index 0 carries "path", so a test that changes the
    // path has to send index 0 for it to be in the message.
    static Value icon(int64_t index, int64_t total, const std::string& bytes, std::string name = "Icon",
                      std::string path = "Icons/Icon.png") {
        std::vector<kestros::plist::Entry> e{{"c", "+"},      {"type", "icon"}, {"i", kApp},        {"ii", "phone-7"},
                                             {"index", index}, {"total", total}, {"n", name},
                                             {"sid", Value::data(Bytes(bytes.begin(), bytes.end()))},
                                             {"ank", "Orchard"}, {"aek", "Orchard"}};
        if (index == 0) e.emplace_back("path", path);
        return Value::dictionary(std::move(e));
    }
    // Builds one piece of the package. "total" and "gtotal" both start as the total argument;
    // overriding one through extra leaves the other as it was, which the progress test relies on.
    static Value chunk(int64_t index, int64_t total, const Bytes& bytes, std::vector<kestros::plist::Entry> extra = {}) {
        std::vector<kestros::plist::Entry> e{{"c", "+"},      {"type", "data"}, {"i", kApp},          {"ii", "phone-7"},
                                             {"siz", int64_t(4096)}, {"index", index}, {"total", total},
                                             {"gtotal", total}, {"sid", Value::data(bytes)}, {"ank", "Orchard"},
                                             {"aek", "Orchard"}};
        // An extra whose key is already there replaces the value in place and any other is
        // appended, so no key appears twice. {"index", "0"} thus turns the integer index into
        // text, while "imd" is added as a new entry.
        for (auto& x : extra) {
            auto it = std::find_if(e.begin(), e.end(), [&](const auto& y) { return y.first == x.first; });
            if (it != e.end()) it->second = x.second;
            else e.push_back(x);
        }
        return Value::dictionary(std::move(e));
    }
    // A small app package, cut into n pieces.
    static std::vector<Bytes> package(size_t n) {
        auto zip = ki::makeZip({{"Info.plist", false, Bytes{'<', 'p', '/', '>'}},
                                {"Orchard", false, Bytes(3000, 0x42)}});
        std::vector<Bytes> out;
        // The step is rounded up so that the last piece takes the remainder: 10 bytes in 3 pieces
        // gives a step of 4 and pieces of 4, 4 and 2. Very small inputs can give fewer than n
        // pieces (4 bytes in 3 gives a step of 2 and two pieces), hence the size check in the test
        // that depends on three.
        const size_t step = (zip.size() + n - 1) / n;
        for (size_t at = 0; at < zip.size(); at += step)
            out.emplace_back(zip.begin() + long(at), zip.begin() + long(std::min(zip.size(), at + step)));
        return out;
    }
    // Hands the command straight to the installer, bypassing the server, and drains before
    // returning, so that expectations after it see the finished effects.
    void send(const Value& command) {
        appInstaller_->installApplication(command);
        drain();
    }
    // The property lists the phone got as data, of one command.
    std::vector<Value> phoneGotPlists(const std::string& c) const {
        std::vector<Value> out;
        for (const auto& e : phone_->received()) {
            // Anything that is not a data payload is passed over, as is data that does not decode
            // as a property list or has another "c".
            if (e.kind != kestros::lks::PayloadKind::Data || !e.payload.isData()) continue;
            auto v = kestros::plist::decode(e.payload.dataValue());
            if (v && v->getString("c") == c) out.push_back(*v);
        }
        return out;
    }
    // The list covers everything received since the test began, not just since the last send.
    // Tests therefore count upwards and look at the newest index.
    std::vector<Value> statuses() const { return phoneGotPlists("s"); }
    // Gives the recorded requests of one operation in the order they were made, refused ones
    // included. Like statuses(), it accumulates over the test.
    std::vector<ki::SimulatedApplicationWorkspace::Request> requests(const std::string& op) const {
        std::vector<ki::SimulatedApplicationWorkspace::Request> out;
        for (auto& r : workspace_->requests())
            if (r.operation == op) out.push_back(r);
        return out;
    }
    // Registers a proxy only; nothing is written at the bundle path. Tests that need a readable
    // bundle write an Info.plist there themselves.
    void registerInstalled() {
        ki::ApplicationProxy p;
        p.bundleIdentifier = kApp;
        p.localizedName = "Orchard";
        p.bundlePath = root() / "Applications/Orchard.app";
        workspace_->registerApplication(p);
    }

    // Kept under its simulated type, because tests call things on it such as refuseNextInstall()
    // and hasParallelPlaceholder().
    std::shared_ptr<ki::SimulatedApplicationWorkspace> workspace_;
    std::shared_ptr<MRNGadrelAppInstaller> appInstaller_;
    std::shared_ptr<MRNGadrelInstalledAppRegistry> appRegistry_;
};

TEST_F(AppInstallerTest, IconsThenChunksOutOfOrderMakeAPlaceholderWithProgressAndRegisterThePackage) {
    auto pieces = package(3);
    ASSERT_EQ(pieces.size(), 3u);
    send(icon(0, 2, "ab"));
    EXPECT_TRUE(appInstaller_->hasInstallationRecordForTesting(kApp));
    // The first icon chunk registers a placeholder without icons.
    auto installs = requests("install");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].options.getString(ki::kPackageTypeKey), ki::kPackageTypePlaceholder);
    // The placeholder and the final package both go in with install type 2; the package type is
    // what tells the two requests apart.
    EXPECT_EQ(installs[0].options.getInt(ki::kInstallTypeKey), 2);
    send(icon(1, 2, "cd"));
    // Pieces are kept in staging as files named after the icon and the index. Both halves, "ab"
    // and "cd", are needed before the icon can go into a placeholder.
    EXPECT_TRUE(fs::exists(staging() / "Icon_0"));

    // Package chunks out of order; the first one registers the placeholder again, now with the
    // assembled icon.
    send(chunk(2, 3, pieces[2], {{"imd", Value::data(Bytes{'m'})}}));
    send(chunk(0, 3, pieces[0], {{"imd", Value::data(Bytes{'m', 'd'})}}));
    installs = requests("install");
    ASSERT_EQ(installs.size(), 2u);
    const fs::path bundle = installs[1].target;
    // The placeholder bundle is built inside the app's own staging folder, so removing that folder
    // takes the bundle with it.
    EXPECT_EQ(bundle, staging() / "placeholder" / (std::string(kApp) + ".app"));
    std::ifstream iconFile(bundle / "Icons/Icon.png");
    std::string iconBytes((std::istreambuf_iterator<char>(iconFile)), {});
    // The two icon pieces are joined in index order and written at the "path" that came with index
    // 0.
    EXPECT_EQ(iconBytes, "abcd");
    auto info = kestros::plist::readFile(bundle / "Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["CFBundleIcons"]["CFBundlePrimaryIcon"]["CFBundleIconFiles"][0].stringValue(), "Icon");
    EXPECT_EQ(info->getString("CFBundleDisplayName"), "Orchard");

    // The same progress object is held to the end of the test, so the later checks also show that
    // the final install moves this one on rather than making a new one.
    auto progress = workspace_->installProgressForPlaceholder(kApp, 0);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->installState(), ki::kInstallStateDownloading);
    EXPECT_EQ(progress->totalUnitCount(), 1000);
    // Two of three package chunks have arrived: 2 * 1000 / 3 is 666 after truncation. The icon
    // pieces do not count.
    EXPECT_EQ(progress->completedUnitCount(), 666);

    send(chunk(2, 3, pieces[2]));  // again: rewritten, not counted
    // Were the repeat counted, the total of 3 would be reached with chunk 1 still absent and the
    // install would start on an incomplete package.
    EXPECT_EQ(appInstaller_->chunksReceivedForTesting(kApp), 2u);
    EXPECT_TRUE(logs().contains("duplicate chunk 2"));
    send(chunk(1, 3, pieces[1]));

    installs = requests("install");
    ASSERT_EQ(installs.size(), 3u);
    const auto& final = installs[2];
    EXPECT_EQ(final.options.getString(ki::kPackageTypeKey), ki::kPackageTypeDeveloper);
    EXPECT_EQ(final.options.getInt(ki::kInstallTypeKey), 2);
    EXPECT_EQ(final.options.getString(ki::kBundleIdentifierKey), kApp);
    // Chunk 0's metadata is used, although chunk 2 brought a different one earlier. The later
    // chunks without "imd" do not clear it.
    EXPECT_EQ(final.options.getData(ki::kStoreMetadataKey), (Bytes{'m', 'd'}));
    EXPECT_TRUE(progress->phaseFinished());
    EXPECT_EQ(progress->installState(), ki::kInstallStateInstalling);
    // The record and the staging folder go with the final step.
    EXPECT_FALSE(appInstaller_->hasInstallationRecordForTesting(kApp));
    EXPECT_FALSE(fs::exists(staging()));

    // The test reports the success itself, standing in for the workspace's announcement. By now
    // the record that held "phone-7" is gone, so the status falls back to the default installer
    // identifier.
    appInstaller_->successfullyInstalledApplicationWithIdentifier(kApp, "", "Orchard");
    drain();
    auto got = statuses();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getInt("s"), 2);
    EXPECT_EQ(got[0].getString("sm"), "application install success");
    EXPECT_EQ(got[0].getString("ii"), "brontel");  // the record had gone
    EXPECT_EQ(got[0].getString("i"), kApp);
}

TEST_F(AppInstallerTest, WhatThePhoneNamesNeverReachesOutsideTheStagingFolder) {
    const fs::path outside = root() / "escaped";
    // Each message is a sound first message with one field spoilt, so the refusal can only come
    // from that field. The text "0" and the fraction 0.5 would both become index 0 under a lenient
    // conversion and start an install; they must be refused by type instead.
    struct Case {
        const char* what;
        Value message;
    } cases[] = {
        {"identifier with ..", chunk(0, 1, {'x'}, {{"i", "../../../escaped"}})},
        {"identifier with /", chunk(0, 1, {'x'}, {{"i", "a/b"}})},
        {"identifier ..", chunk(0, 1, {'x'}, {{"i", ".."}})},
        {"icon name with ..", icon(0, 1, "x", "../../../../escaped")},
        {"icon name ..", icon(0, 1, "x", "..")},
        {"icon path climbing", icon(0, 1, "x", "Icon", "../../../../../escaped")},
        {"icon path absolute", icon(0, 1, "x", "Icon", outside.string())},
        {"text index", chunk(0, 1, {'x'}, {{"index", "0"}})},
        {"fraction index", chunk(0, 1, {'x'}, {{"index", 0.5}})},
        {"negative index", chunk(0, 1, {'x'}, {{"index", int64_t(-1)}})},
        {"no bytes", chunk(0, 1, {'x'}, {{"sid", "text"}})},
        {"zero total", chunk(0, 1, {'x'}, {{"total", int64_t(0)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        send(c.message);
        // A dropped message must leave no trace: no file outside staging, no record and no install
        // request.
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_FALSE(appInstaller_->hasInstallationRecordForTesting(kApp));
        EXPECT_TRUE(requests("install").empty());
        EXPECT_TRUE(logs().contains("dropped a message from the phone"));
    }
    // The refusals are logged only; the phone gets no status for any of them.
    EXPECT_TRUE(statuses().empty());
}

TEST_F(AppInstallerTest, AnUpdateThatDoesNotFitKeepsTheInstalledApp) {
    registerInstalled();
    // With 100 bytes available and 101 asked for, the app misses by a single byte, which pins the
    // comparison at its edge.
    ki::PurgeableSpace::setForTesting(true, 100);
    send(chunk(0, 1, {'x'}, {{"siz", int64_t(101)}}));
    auto got = statuses();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getInt("s"), 8);
    EXPECT_EQ(got[0].getString("sm"), "VNKLowDiskSpace");
    EXPECT_TRUE(logs().contains("Low disk space: 100 for: com.example.orchard.watch, install size: 101"));
    // The space check comes before the chunk is stored, so a refused update leaves no chunk behind
    // and the installed app is not touched.
    EXPECT_FALSE(fs::exists(staging() / "chunk_0"));
    EXPECT_TRUE(workspace_->installedApplicationProxyForIdentifier(kApp));
    EXPECT_TRUE(requests("uninstall").empty());

    // The service off: the same answer; no "siz" passes when it is on.
    ki::PurgeableSpace::setForTesting(false, int64_t(1) << 30);
    // This chunk declares 4096 bytes against 2^30 available, so size cannot be the reason for the
    // refusal; only the disabled service can.
    send(chunk(0, 1, {'x'}));
    EXPECT_TRUE(logs().contains("Disk caching for installation of com.example.orchard.watch disabled"));
    ASSERT_EQ(statuses().size(), 2u);
    EXPECT_TRUE(workspace_->installedApplicationProxyForIdentifier(kApp));
}

TEST_F(AppInstallerTest, AFailedInstallTakesOnlyItsPlaceholderAway) {
    // Chunk indexes that are distinct but not 0..total-1 complete the count and then fail.
    send(chunk(0, 2, {'x'}));
    ASSERT_TRUE(workspace_->applicationProxyForIdentifier(kApp));  // the placeholder
    // The count reaches 2 of 2 with indexes 0 and 5, so the installer goes on to assemble and
    // finds no chunk 1.
    send(chunk(5, 2, {'y'}));
    auto got = statuses();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getString("sm"), "invalid data chunk dictionary");
    // The status still names the phone's own identifier, so the report is made with the record's
    // data even though the record is gone afterwards.
    EXPECT_EQ(got[0].getString("ii"), "phone-7");
    // applicationProxyForIdentifier() also answers for a placeholder, as the check after the first
    // chunk shows, so an empty result here means that the placeholder has gone too.
    EXPECT_FALSE(workspace_->applicationProxyForIdentifier(kApp));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(appInstaller_->hasInstallationRecordForTesting(kApp));

    // Over an installed app, the placeholder stands beside it and goes alone.
    registerInstalled();
    send(chunk(0, 2, {'x'}));
    EXPECT_TRUE(workspace_->hasParallelPlaceholder(kApp));
    send(chunk(3, 2, {'y'}));
    EXPECT_FALSE(workspace_->hasParallelPlaceholder(kApp));
    // The installed proxy is asked for by its own lookup, because the general one could not tell a
    // surviving app from a surviving placeholder.
    EXPECT_TRUE(workspace_->installedApplicationProxyForIdentifier(kApp));
}

// A package that is no archive: the copier's complaint is logged and the phone told of the failure.
TEST_F(AppInstallerTest, APackageThatIsNoArchiveFailsWithTheCopiersComplaintLogged) {
    // Index 0 of a total of 1 completes the package at once, so the 64 bytes go straight to being
    // unpacked.
    send(chunk(0, 1, Bytes(64, 'z')));
    ASSERT_EQ(statuses().size(), 1u);
    // rfind(prefix, 0) == 0 tests for a prefix. A missing "sm" becomes an empty string and fails
    // the expectation instead of throwing.
    EXPECT_EQ(statuses()[0].getString("sm").value_or("").rfind("application install failed: ", 0), 0u);
    EXPECT_TRUE(logs().contains("Fatal error: "));
    EXPECT_FALSE(workspace_->applicationProxyForIdentifier(kApp));
}

// The refusal text that does not reach the phone is logged with the app it was about.
TEST_F(AppInstallerTest, AFailedSendOfTheRefusalNamesTheApp) {
    workspace_->refuseNextInstall();
    // One send is made to fail, and it falls on the refusal text, the first message the phone
    // would get.
    kestros::lks::Fabric::shared()->failNextSends("PHONE-1", 1);
    // The empty "ank" matters: with a name, a placeholder would be installed first and would use
    // up the one refusal meant for the package.
    send(chunk(0, 1, package(1)[0], {{"ank", ""}}));
    EXPECT_TRUE(logs().contains("installApplication, sendPlist failed for com.example.orchard.watch, error : "));
}

TEST_F(AppInstallerTest, ARefusedPackageTellsThePhoneTwiceAndAlertsTheWearer) {
    const auto pieces = package(1);
    // Recording starts before the install, so the alert it raises is caught as a notice that can
    // be inspected.
    kestros::usernotif::testing::startRecording();
    workspace_->refuseNextInstall();
    send(chunk(0, 1, pieces[0], {{"ank", ""}}));  // no name: no placeholder, the install goes on
    auto installs = requests("install");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].options.getString(ki::kPackageTypeKey), ki::kPackageTypeDeveloper);
    auto slk = phoneGotPlists("slk");
    ASSERT_EQ(slk.size(), 1u);
    // The "slk" message carries the workspace's own error, while the status below carries the text
    // of MRNError 7. The two are built separately and can change independently.
    EXPECT_EQ(slk[0].getString("slm").value_or("").rfind("failed to install VantleKit application: com.example.orchard.watch, error: (", 0), 0u);
    auto got = statuses();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getString("sm"), "application install failed: " + MRNError::errorWithCode(7).description());
    EXPECT_TRUE(logs().contains("Failed to install application com.example.orchard.watch"));
    auto notices = kestros::usernotif::testing::recordedNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].timeout, 120);
    EXPECT_EQ(notices[0].contents.getString(kestros::usernotif::kDefaultButtonTitleKey), "OK");
    // Only the presence of a message is checked, not its wording.
    EXPECT_TRUE(notices[0].contents.getString(kestros::usernotif::kAlertMessageKey));
    EXPECT_EQ(notices[0].contents.getBool(kestros::usernotif::kAlertTopMostKey), true);
}

TEST_F(AppInstallerTest, MessagesThatStartNothing) {
    send(chunk(1, 2, {'x'}));  // no record and not index 0
    EXPECT_FALSE(appInstaller_->hasInstallationRecordForTesting(kApp));
    send(Value::dictionary({{"c", "+"}, {"i", kApp}, {"ii", "phone-7"}}));  // no type
    send(Value::dictionary({{"c", "+"}, {"type", "sound"}, {"i", kApp}, {"ii", "phone-7"}}));
    auto got = statuses();
    // The three messages together bring the phone one status, with code 8 and no "sm" key at all.
    // The low disk space refusal uses the same code but has a text.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getInt("s"), 8);
    EXPECT_FALSE(got[0].contains("sm"));
    EXPECT_TRUE(logs().contains("dataType == nil"));
    // A later index 0 starts the install.
    send(chunk(0, 2, {'x'}));
    EXPECT_TRUE(appInstaller_->hasInstallationRecordForTesting(kApp));
}

TEST_F(AppInstallerTest, ProgressWithoutADenominatorStaysInRange) {
    send(chunk(0, 4, {'x'}, {{"gtotal", int64_t(0)}}));
    auto progress = workspace_->installProgressForPlaceholder(kApp, 0);
    ASSERT_TRUE(progress);
    // With "gtotal" at 0 the chunk's own "total" is the denominator: 1 * 1000 / 4 is 250.
    EXPECT_EQ(progress->completedUnitCount(), 250);  // one of the four chunks
    send(chunk(1, 4, {'x'}, {{"gtotal", int64_t(1)}}));
    // The new "gtotal" of 1 takes effect at once, so two received chunks would give 2000 and are
    // capped at 1000. The install itself is still open, as only 2 of 4 chunks are in.
    EXPECT_EQ(progress->completedUnitCount(), 1000);  // two of one: no more than the whole
}

TEST_F(AppInstallerTest, AnInstallNotDoneInSevenDaysTimesOut) {
    send(icon(0, 3, "a"));
    // Seven days are 7 * 24 * 3600 = 604800 seconds. The clock stops one second short of that,
    // then moves two seconds to 604801, so the timeout is bracketed on both sides.
    advance(std::chrono::seconds(604799));
    EXPECT_TRUE(appInstaller_->hasInstallationRecordForTesting(kApp));
    advance(std::chrono::seconds(2));
    EXPECT_FALSE(appInstaller_->hasInstallationRecordForTesting(kApp));
    auto got = statuses();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getString("sm"), "application install timeout");
    EXPECT_EQ(got[0].getString("ii"), "phone-7");
    EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(AppInstallerTest, RemovalResetAndPlaceholderRemovalAnswerThePhone) {
    // An app the workspace does not know is reported removed.
    appInstaller_->removeApplication(kApp, "phone-7");
    drain();
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(statuses()[0].getString("sm"), "application removal success");

    registerInstalled();
    // "==" on an installed app without a placeholder beside it: nothing goes, nothing is said.
    appInstaller_->removePlaceholder(Value(kApp), Value("phone-7"));
    drain();
    EXPECT_TRUE(workspace_->installedApplicationProxyForIdentifier(kApp));
    EXPECT_EQ(statuses().size(), 1u);
    // The placeholder is put in through the workspace directly, so the installer has no record of
    // it. removePlaceholder() has to go by what the workspace knows.
    ASSERT_TRUE(workspace_->installApplication(root(), Value::dictionary({{ki::kPackageTypeKey, ki::kPackageTypePlaceholder},
                                                                          {ki::kBundleIdentifierKey, kApp}})));
    ASSERT_TRUE(workspace_->hasParallelPlaceholder(kApp));
    appInstaller_->removePlaceholder(Value(kApp), Value("phone-7"));
    drain();
    EXPECT_FALSE(workspace_->hasParallelPlaceholder(kApp));
    EXPECT_TRUE(workspace_->installedApplicationProxyForIdentifier(kApp));
    ASSERT_EQ(statuses().size(), 2u);
    EXPECT_EQ(statuses()[1].getString("sm"), "removing placeholder for application succeeded");
    EXPECT_EQ(statuses()[1].getInt("s"), 5);

    appInstaller_->resetApplicationToPlaceholder(Value(kApp), Value("phone-7"));
    drain();
    ASSERT_EQ(statuses().size(), 3u);
    EXPECT_EQ(statuses()[2].getInt("s"), 1);

    // "-" through the registry: the app is uninstalled and the phone told.
    appRegistry_->removeApplication(Value(kApp), Value("phone-7"));
    drain();
    EXPECT_FALSE(workspace_->applicationProxyForIdentifier(kApp));
    ASSERT_EQ(statuses().size(), 4u);
    EXPECT_EQ(statuses()[3].getString("sm"), "application removal success");

    // No installer identifier: nothing goes out.
    appInstaller_->reportStatus(std::string("x"), 5, "", kApp);
    drain();
    EXPECT_EQ(statuses().size(), 4u);
    EXPECT_TRUE(logs().contains("reportStatus, missing installerID : (null)"));
}

// "-" while the package is still arriving: the install is cancelled and its placeholder goes.
TEST_F(AppInstallerTest, RemovingAnAppWhileItArrivesTakesItsPlaceholderAway) {
    const auto pieces = package(3);
    send(chunk(0, 3, pieces[0]));
    ASSERT_TRUE(workspace_->applicationProxyForIdentifier(kApp));
    ASSERT_TRUE(fs::exists(staging()));
    // The registry's removal must reach the installer as well: besides the placeholder, the open
    // record and the staging folder have to go.
    appRegistry_->removeApplication(Value(kApp), Value("phone-7"));
    drain();
    EXPECT_FALSE(workspace_->applicationProxyForIdentifier(kApp));
    EXPECT_FALSE(fs::exists(staging()));
    // Cancelling the arrival and removing the app give one status between them, not one each.
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(statuses()[0].getString("sm"), "application removal success");
    // The rest of the package starts nothing: its record is gone.
    send(chunk(1, 3, pieces[1]));
    send(chunk(2, 3, pieces[2]));
    EXPECT_FALSE(workspace_->applicationProxyForIdentifier(kApp));
    EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(AppInstallerTest, TheInstallPromptAcceptsOnlyTheDefaultButton) {
    kestros::qpc::testing::useInProcessTransport(true);
    struct Case {
        int32_t response;
        bool accepted;
    } cases[] = {{kestros::usernotif::kAlertDefaultResponse, true},
                 {kestros::usernotif::kAlertAlternateResponse, false},
                 {kestros::usernotif::kAlertCancelResponse, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        auto service = kestros::usernotif::testing::TestService::start(c.response);
        // An optional tells a callback that never ran from one that answered false; an unset value
        // matches neither expectation.
        std::optional<bool> answer;
        appInstaller_->promptUserWantsApplicationInstalled(Value("Orchard"), [&](bool accepted) { answer = accepted; });
        // The callback holds a reference to answer, so it has to run before this turn of the loop
        // ends.
        drain();
        EXPECT_EQ(answer, c.accepted);
        ASSERT_EQ(service->requests().size(), 1u);
        EXPECT_EQ(service->requests()[0]["kContents"][kestros::usernotif::kAlertHeaderKey].stringValue(), "Orchard");
        EXPECT_EQ(service->requests()[0]["kContents"].getBool(kestros::usernotif::kAlertTopMostKey), true);
        // The service is stopped and the queue drained before the next turn starts another with a
        // different response, so that each service sees exactly one request.
        service->stop();
        drain();
    }
}

// The installed app's proxy as the workspace announces it, with a bundle the registry can read.
TEST_F(AppInstallerTest, TheSuccessNamesTheAppsSourceElseTheRecordsInstallerElseTheDefault) {
    // Writes a bundle with its own Info.plist, registers a matching proxy and has the registry
    // announce it. The result is the newest status, or a null value if none has been sent. Each
    // identifier gets its own bundle folder.
    auto announced = [&](const std::string& id, const std::string& source) {
        const fs::path bundle = root() / "var/containers/Bundle/Application" / id / "Orchard.app";
        fs::create_directories(bundle);
        EXPECT_TRUE(kestros::plist::writeFile(bundle / "Info.plist",
                                              Value::dictionary({{"CFBundleIdentifier", id}, {"CFBundleName", "Orchard"},
                                                                 {"VNKCompanionAppBundleIdentifier", "com.example.orchard"}}),
                                              kestros::plist::Format::Xml));
        ki::ApplicationProxy p;
        p.bundleIdentifier = id;
        p.localizedName = "Orchard";
        p.bundlePath = bundle;
        p.sourceAppIdentifier = source;
        p.wristKitApp = true;
        workspace_->registerApplication(p);
        appRegistry_->applicationsWithBundleIDsWereInstalled({id});
        drain();
        return statuses().empty() ? Value() : statuses().back();
    };
    // The app's record knows who sent it.
    send(chunk(0, 3, {'x'}));
    ASSERT_TRUE(appInstaller_->hasInstallationRecordForTesting(kApp));
    EXPECT_EQ(announced(kApp, "").getString("ii"), "phone-7");
    // Neither a source nor a record: the default, logged.
    const std::string other = "com.example.dune.watch";
    const Value status = announced(other, "");
    EXPECT_EQ(status.getString("ii"), "brontel");
    EXPECT_EQ(status.getString("i"), other);
    EXPECT_EQ(status.getInt("s"), 2);
    EXPECT_TRUE(logs().contains("No installerID, so assuming brontel for: com.example.dune.watch"));
    // A source wins over the record.
    EXPECT_EQ(announced(kApp, "com.example.installer").getString("ii"), "com.example.installer");
}

TEST_F(AppInstallerTest, RemovingAnInstalledAppResetsItsPrivacyAnswers) {
    MRNGadrelInstalledAppRegistry::usePlatformServices();
    const fs::path bundle = root() / "var/containers/Bundle/Application/A2/Orchard.app";
    fs::create_directories(bundle);
    ASSERT_TRUE(kestros::plist::writeFile(bundle / "Info.plist", Value::dictionary({{"CFBundleIdentifier", kApp}}),
                                          kestros::plist::Format::Xml));
    ki::ApplicationProxy p;
    p.bundleIdentifier = kApp;
    p.localizedName = "Orchard";
    p.bundlePath = bundle;
    workspace_->registerApplication(p);
    ASSERT_TRUE(kestros::privacy::setAnswer(kestros::privacy::kServiceLocation, kApp, true));
    // The second app's stored answer is false, not absent, so the last check can tell an untouched
    // refusal from one that was wiped.
    ASSERT_TRUE(kestros::privacy::setAnswer(kestros::privacy::kServiceLocation, "com.example.dune", false));
    appInstaller_->removeApplication(kApp, "phone-7");
    drain();
    EXPECT_FALSE(workspace_->installedApplicationProxyForIdentifier(kApp));
    // Resetting means that no answer is stored any more, which is different from a stored refusal.
    EXPECT_EQ(kestros::privacy::answer(kestros::privacy::kServiceLocation, kApp), std::nullopt);
    EXPECT_EQ(kestros::privacy::answer(kestros::privacy::kServiceLocation, "com.example.dune"), false);
}

TEST_F(AppInstallerTest, TheServerHandsPlusToTheInstaller) {
    server_ = MRNGadrelAppServer::init({appRegistry_, appInstaller_, nullptr, platform_, nullptr});
    drain();
    // Unlike send(), this goes over the fabric to the server, so it covers the routing of "c"
    // equal to "+" as well as the installer's handling of the chunk.
    phoneSends(chunk(0, 2, {'x'}));
    EXPECT_TRUE(appInstaller_->hasInstallationRecordForTesting(kApp));
    EXPECT_TRUE(fs::exists(staging() / "chunk_0"));
}

}  // namespace
}  // namespace marionel::testing
