// The carrier settings with loaded carrier files: sources of a value, the data domain by radio
// SIM mode, reloads, the client keys and the mode event.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/CarrierBundles/tests/LogCapture.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Api.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace plist = kestros::plist;

namespace {

// Each test gets its own settings object, made after the device root is in place. Values come from
// two kinds of source: files written by file() and loaded with reloadPreferences, and the
// preference store filled by storeValue(). Giving each source a different value for the same key
// lets a look-up show where its answer came from.
class CarrierSettingsLoadedTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        settings_ = CarrierSettings::create();
    }
    // Writes the dictionary under the device root and returns its path, ready to be passed to a
    // reload or used as a link target.
    std::string file(const std::string& name, const plist::Value& dict) {
        const std::string path = (root() / name).string();
        EXPECT_TRUE(plist::writeFile(path, dict, plist::Format::Xml).ok());
        return path;
    }
    // Stores the value for the mobile user on any host and synchronizes at once, so a later
    // look-up of the domain finds it.
    void storeValue(const char* domain, const char* key, const plist::Value& v) {
        kestros::prefs::setValue(key, v, domain, "mobile", kestros::prefs::kAnyHost);
        kestros::prefs::synchronize(domain, "mobile", kestros::prefs::kAnyHost);
    }
    // Pending work is drained before the capture is searched, because a message may still be on
    // its way when the call that caused it has returned.
    bool logged(const std::shared_ptr<carrier::testing::LogCapture>& logs, std::string_view text) {
        drain();
        return logs->contains(text);
    }
    std::shared_ptr<CarrierSettings> settings_;
};

TEST_F(CarrierSettingsLoadedTest, ValueSourcesAndFallBacks) {
    // "both" is in the two files with different values and "only" just in the default bundle, so
    // each look-up below has one possible source for its answer.
    settings_->reloadPreferences(kCarrierBundleDomain, file("c.plist", plist::Value::dictionary({{"both", "carrier"}})));
    settings_->reloadPreferences(kDefaultCarrierBundleDomain,
                                 file("d.plist", plist::Value::dictionary({{"both", "default"}, {"only", "default"}})));
    auto logs = carrier::testing::LogCapture::attach();
    // A key the loaded carrier file lacks: nothing from the domain, the default bundle's value with it.
    EXPECT_FALSE(settings_->CopyValueFromBundle(kCarrierBundleDomain, "only", std::nullopt, false));
    EXPECT_EQ(settings_->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "only", std::nullopt, false)->stringValue(),
              "default");
    EXPECT_TRUE(logged(logs, "Source of value is: kCarrierSettingValueSourceDefaultBundle"));
    EXPECT_EQ(settings_->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "both", std::nullopt, false)->stringValue(),
              "carrier");
    EXPECT_TRUE(logged(logs, "Source of value is: kCarrierSettingValueSourceCarrierBundle"));
    // Neither file has this key, so the caller's own default comes back: the carrier file is tried
    // first, then the default bundle, then this value.
    EXPECT_EQ(settings_->CopyValueFromBundleWithDefault(kCarrierBundleDomain, "none", plist::Value(3), false)->asInt64(), 3);
    EXPECT_TRUE(logged(logs, "Source of value is: kCarrierSettingValueSourceDefault"));
    // The loaded file answers; the store is not asked even when it has the key.
    storeValue(kCarrierBundleDomain, "only", plist::Value("store"));
    EXPECT_FALSE(settings_->CopyPreferenceValue(kCarrierBundleDomain, "only", true));
}

TEST_F(CarrierSettingsLoadedTest, DataDomainFollowsTheRadioSimMode) {
    int fired = 0;
    auto c = event::carrier::cellular_data_bundle_updated.connect([&] { ++fired; });
    // Three values for one key: "carrier" in the loaded carrier file, "store2" in the second
    // carrier domain's store and "data" in the data domain's own store.
    storeValue(kCarrier2BundleDomain, "k", plist::Value("store2"));
    storeValue(kDataBundleDomain, "k", plist::Value("data"));
    settings_->reloadPreferences(kCarrierBundleDomain, file("c.plist", plist::Value::dictionary({{"k", "carrier"}})));
    // Before a mode has been reported, the data domain is answered from the first carrier's
    // domain.
    EXPECT_EQ(settings_->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "carrier");
    // Mode 2 moves the data domain to the second carrier. The flush lets the change take effect
    // before the look-up.
    settings_->handleRadioSimModeChanged(plist::Value(2));
    settings_->flush();
    EXPECT_EQ(settings_->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "store2");
    // In mode 3 the data domain no longer stands for either carrier and its own stored value is
    // used.
    settings_->handleRadioSimModeChanged(plist::Value(3));
    settings_->flush();
    EXPECT_EQ(settings_->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "data");
    settings_->handleRadioSimModeChanged(plist::Value(0));
    settings_->handleRadioSimModeChanged(std::nullopt);
    settings_->flush();
    // Four mode changes, one of them without a value, produce a single event. Listeners therefore
    // cannot count on one event for each change.
    EXPECT_EQ(fired, 1);
    c.disconnect();
}

// The settings follow the radio SIM mode that the property server carries.
TEST_F(CarrierSettingsLoadedTest, RadioSimModeAndStateDumpArriveThroughThePropertyServer) {
    settings_.reset();  // only this test's settings may answer the mode event
    auto server = TVNRestServer::instance();
    // The server is started on its own queue and drained before the settings are created, so that
    // it is running when they connect to it.
    server->execute_async([server] { server->start_sync(); });
    drain();
    auto settings = CarrierSettings::create();
    settings->reloadPreferences(kCarrierBundleDomain, file("c.plist", plist::Value::dictionary({{"k", "carrier"}})));
    storeValue(kCarrier2BundleDomain, "k", plist::Value("store2"));
    drain();
    int fired = 0;
    auto c = event::carrier::cellular_data_bundle_updated.connect([&] { ++fired; });

    // The publisher has its own queue and connection, so the mode travels through the server as it
    // would from another client, instead of by a direct call to the settings.
    auto queue = kestros::dispatch::Queue::createSerial("test.publisher");
    kestros::fku::RestModule publisher(queue, "test publisher");
    ASSERT_TRUE(publisher.connect(TVNRestServer::createLocalConnection()));
    publisher.setProperty("/tvn/props/rs_mode", kestros::qpc::qpc_int64_create(2));
    // Draining delivers the property, and the flush then waits for the settings to act on it. Both
    // are needed before the event count and the value are read.
    drain();
    settings->flush();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(settings->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "store2");
    publisher.setProperty("/tvn/props/rs_mode", kestros::qpc::qpc_int64_create(0));
    drain();
    settings->flush();
    EXPECT_EQ(fired, 1);
    // Mode 0 brings the data domain back to the first carrier's loaded file, without a second
    // event.
    EXPECT_EQ(settings->CopyPreferenceValue(kDataBundleDomain, "k", false)->stringValue(), "carrier");

    // The event, the publisher and the settings are let go and the queues drained before the
    // server instance is reset, so no client is still attached to it.
    c.disconnect();
    publisher.disconnect();
    settings.reset();
    drain();
    TVNRestServer::resetInstanceForTests();
}

TEST_F(CarrierSettingsLoadedTest, ReloadOfAMissingFileEmptiesTheDomainAndDataDomainReloadsAreIgnored) {
    settings_->reloadPreferences(kOperatorBundleDomain, file("o.plist", plist::Value::dictionary({{"k", "op"}})));
    EXPECT_EQ(settings_->CopyPreferenceValue(kOperatorBundleDomain, "k", false)->stringValue(), "op");
    // Attached after the first reload, whose own message would otherwise match the search for
    // "Reloading".
    auto logs = carrier::testing::LogCapture::attach();
    settings_->reloadPreferences(kDataBundleDomain, file("x.plist", plist::Value::dictionary({{"k", "x"}})));
    settings_->reloadPreferences("com.example.other", file("y.plist", plist::Value::dictionary({{"k", "y"}})));
    settings_->flush();
    EXPECT_FALSE(logged(logs, "Reloading"));
    // Reloading from a path that does not exist drops the values loaded before; "op" is not kept
    // as a fallback.
    settings_->reloadPreferences(kOperatorBundleDomain, (root() / "missing.plist").string());
    EXPECT_FALSE(settings_->CopyPreferenceValue(kOperatorBundleDomain, "k", false));
}

TEST_F(CarrierSettingsLoadedTest, ClientKeysOnly) {
    // Both keys are in the loaded file, yet just the first is handed to clients. A key's presence
    // in the file does not make it readable through this call.
    settings_->reloadPreferences(kCarrierBundleDomain, file("c.plist", plist::Value::dictionary(
                                                                           {{"AttachAPN", "apn"}, {"Secret", "s"}})));
    EXPECT_EQ(settings_->copyCarrierValue("AttachAPN")->stringValue(), "apn");
    EXPECT_FALSE(settings_->copyCarrierValue("Secret"));
    EXPECT_FALSE(settings_->copyCarrierValue(""));
}

// Carrier files reach the daemon through mobile's links: a file a mobile process could write is
// refused, whether it is reached by a reload or by the domain's preference link; a file only root
// could write is taken wherever it lies.
TEST_F(CarrierSettingsLoadedTest, CarrierFilesMobileCouldWriteAreRefused) {
    // The test gives files to root and to mobile with chown, which an ordinary user may not do.
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to make";
    namespace fs = std::filesystem;
    const auto mobile = kestros::root::user("mobile");
    ASSERT_TRUE(mobile);
    const fs::path bundle = kestros::root::path("/System/Library/Carrier Bundles/Test.bundle");
    const fs::path prefsFolder = mobile->home / "Library/Preferences";
    fs::create_directories(bundle);
    fs::create_directories(prefsFolder);
    fs::create_directories(mobile->home / "Library/Planted");
    // This folder belongs to mobile, while the file placed in it below belongs to root. The pair
    // shows that the file's own owner and mode decide, not those of its folder.
    ASSERT_EQ(::chown((mobile->home / "Library/Planted").c_str(), mobile->uid, mobile->uid), 0);
    // Each file stores its own name as the value, so a look-up tells which file was read. The mode
    // is set with chmod because the mode at creation depends on the umask.
    const auto place = [&](const fs::path& path, mode_t mode, uid_t owner) {
        EXPECT_TRUE(plist::writeFile(path, plist::Value::dictionary({{"AttachAPN", path.filename().string()}}),
                                     plist::Format::Xml)
                        .ok());
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    };
    struct Row {
        const char* name;
        fs::path target;  // what the preference link reaches; empty: a plain file at the link's place
        bool taken;
        const char* reason;
    };
    // The files are made while this table is built, before the loop begins. Modes 0664 and 0646
    // each add one write bit to 0644, the first for the group and the second for others.
    const Row rows[] = {
        {"link to a root-owned bundle file", place(bundle / "carrier.plist", 0644, 0), true, ""},
        {"link to a mobile-owned file", place(mobile->home / "Library/mobile.plist", 0644, mobile->uid), false,
         "belongs to another user"},
        {"a regular file owned by mobile", {}, false, "belongs to another user"},
        {"link to a group-writable file", place(bundle / "group.plist", 0664, 0), false, "writable by others"},
        {"link to an other-writable file", place(bundle / "other.plist", 0646, 0), false, "writable by others"},
        {"link to a root-owned file in a mobile-writable folder", place(mobile->home / "Library/Planted/in.plist", 0644, 0),
         true, ""},
    };
    auto domainFile = kestros::prefs::domainPath(kCarrierBundleDomain, "mobile", kestros::prefs::kAnyHost);
    ASSERT_TRUE(domainFile.ok());
    const fs::path link = *domainFile;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the link itself and not the file it points to, so the targets prepared above
        // stay intact for the rows that use them.
        fs::remove(link);
        if (row.target.empty()) place(link, 0644, mobile->uid);
        else fs::create_symlink(row.target, link);
        // Through a link the value is the target's name; for the plain file it is the name of the
        // preference file itself.
        const std::string expected = row.target.empty() ? link.filename().string() : row.target.filename().string();
        // The check is given the link's path but judges the file behind it. An empty reason means
        // the file is accepted.
        const std::string reason = carrierFileRefusal(link.string());
        EXPECT_EQ(reason.empty(), row.taken) << reason;
        EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
        // Before the domain is loaded, its preference link answers.
        settings_->unloadAll();
        auto logs = carrier::testing::LogCapture::attach();
        auto before = settings_->CopyPreferenceValue(kCarrierBundleDomain, "AttachAPN", true);
        EXPECT_EQ(before.has_value(), row.taken);
        if (before) {
            EXPECT_EQ(before->stringValue(), expected);
        }
        // A refusal must be logged under the link's path, the one that was looked up, and an
        // accepted file must not be logged as refused.
        EXPECT_EQ(logged(logs, "Refusing the carrier file " + link.string()), !row.taken);
        // A reload of the domain through the link.
        settings_->reloadPreferences(kCarrierBundleDomain, link.string());
        auto loaded = settings_->copyCarrierValue("AttachAPN");
        EXPECT_EQ(loaded.has_value(), row.taken);
        if (loaded) {
            EXPECT_EQ(loaded->stringValue(), expected);
        }
    }
}

// Look-ups of a domain not loaded judge the file mobile's link reaches every time, and parse it
// again only when another file or a changed one is reached.
TEST_F(CarrierSettingsLoadedTest, AnUnchangedCarrierFileIsNotParsedAgain) {
    namespace fs = std::filesystem;
    auto domainFile = kestros::prefs::domainPath(kOperatorBundleDomain, "mobile", kestros::prefs::kAnyHost);
    ASSERT_TRUE(domainFile.ok());
    const fs::path link = *domainFile;
    fs::create_directories(link.parent_path());
    const fs::path target = file("operator.plist", plist::Value::dictionary({{"k", "aaaa"}}));
    fs::create_symlink(target, link);
    // "none" stands for a look-up without a value, so refusals can be compared like any other
    // answer.
    const auto lookUp = [&] {
        auto v = settings_->CopyPreferenceValue(kOperatorBundleDomain, "k", false);
        return v ? v->stringValue() : std::string("none");
    };
    const auto statOf = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st;
    };
    // A file changed moments ago may change again with the same times: it is read each time.
    EXPECT_EQ(lookUp(), "aaaa");
    EXPECT_EQ(lookUp(), "aaaa");
    // Two look-ups, two parses: a fresh file is not yet kept.
    EXPECT_EQ(settings_->carrierFileParses(), 2u);
    // Once it has settled it is parsed once more and then kept.
    const auto settledAt = [&](const struct stat& st) {
        const auto newest = std::max(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                                     st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec);
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::nanoseconds(newest + TrustedCarrierFileCache::kSettleNanoseconds))) +
               std::chrono::milliseconds(50);
    };
    std::this_thread::sleep_until(settledAt(statOf(target)));
    EXPECT_EQ(lookUp(), "aaaa");
    EXPECT_EQ(lookUp(), "aaaa");
    EXPECT_EQ(lookUp(), "aaaa");
    // The three look-ups since the wait add one parse to the earlier two, so the second and third
    // were answered from the kept copy.
    EXPECT_EQ(settings_->carrierFileParses(), 3u);

    // Still judged on every look-up: made group-writable, the kept file is refused at once.
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    auto logs = carrier::testing::LogCapture::attach();
    EXPECT_EQ(lookUp(), "none");
    EXPECT_TRUE(logged(logs, "Refusing the carrier file " + link.string()));
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    EXPECT_EQ(lookUp(), "aaaa");
    // The refused look-up parsed nothing. Restoring the mode changed the file's change time again,
    // so the look-up after it had to parse, which brings the count from three to four.
    EXPECT_EQ(settings_->carrierFileParses(), 4u);

    // Replaced by a file of the same size and modification time (a new inode): read afresh.
    std::this_thread::sleep_until(settledAt(statOf(target)));
    EXPECT_EQ(lookUp(), "aaaa");
    // One more parse after settling puts the file back in the cache, so the replacement below is
    // tested against a kept copy.
    EXPECT_EQ(settings_->carrierFileParses(), 5u);
    const struct stat before = statOf(target);
    // "bbbb" is as long as "aaaa", which keeps the file size equal, and utimensat then copies the
    // old modification time. The rename puts the new file at the path the link already points to.
    const fs::path replacement = file("replacement.plist", plist::Value::dictionary({{"k", "bbbb"}}));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
    fs::rename(replacement, target);
    const struct stat after = statOf(target);
    // These checks make sure that the replacement matches in size and modification time and
    // differs in inode; without that the next look-up would prove nothing about how a swapped file
    // is noticed.
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(lookUp(), "bbbb");
    EXPECT_EQ(settings_->carrierFileParses(), 6u);
    // The link pointed elsewhere reaches the other file.
    const fs::path other = file("other.plist", plist::Value::dictionary({{"k", "cccc"}}));
    // The old target is left unchanged and only the link moves, so the cache has to follow the
    // file that is reached and not the link's path.
    fs::remove(link);
    fs::create_symlink(other, link);
    EXPECT_EQ(lookUp(), "cccc");
    EXPECT_EQ(settings_->carrierFileParses(), 7u);
}

}  // namespace
