#include "Telvane/Source/Daemon/StartupOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Daemon/TelvaneDaemon.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace prefs = kestros::prefs;
using kestros::plist::Value;

class StartupOptionsTest : public kestros::testing::DeviceTest {
protected:
    ParseOutcome parse(std::vector<std::string> args) {
        args.insert(args.begin(), "Telvane");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return parseCommandLine(int(args.size()), argv.data(), options);
    }
    void setPref(const char* key, Value value) {
        ASSERT_TRUE(prefs::setValue(key, value, kTelvanePreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost));
        ASSERT_TRUE(prefs::synchronize(kTelvanePreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost));
    }
    StartupOptions options;
};

TEST_F(StartupOptionsTest, OutcomeOfEachKindOfCommandLine) {
    struct Case {
        std::vector<std::string> args;
        ParseOutcome outcome;
        const char* logged;  // a line the system log must hold, or null
    };
    const Case cases[] = {
        {{}, ParseOutcome::kRun, nullptr},
        {{"-L", "-R", "-P", "-M", "/dev/modem", "-1", "l1"}, ParseOutcome::kRun, nullptr},
        {{"-h"}, ParseOutcome::kExitSuccess, "usage: Telvane [-1 <L1 trace args>]"},
        {{"-x"}, ParseOutcome::kExitFailure, "Failed to parse the option: x"},
        {{"-M"}, ParseOutcome::kExitFailure, "Failed to parse the option: M"},
        {{"-D", "1"}, ParseOutcome::kExitFailure, "Failed to parse the option: D"},
        {{"-L", "surplus"}, ParseOutcome::kExitFailure,
         "Failed that optind and argc are different: optind: 2, argc: 3"},
    };
    for (const Case& c : cases) {
        logs().clear();
        options = {};
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(parse(c.args), c.outcome) << joined;
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged)) << joined;
            // Every stop shows the whole usage.
            EXPECT_TRUE(logs().contains("-L  Launch-on-demand; closes when Telvane is idle")) << joined;
        }
    }
}

TEST_F(StartupOptionsTest, FlagsAndPathsAreTaken) {
    ASSERT_EQ(parse({"-L", "-R", "-p", "-M", "/dev/modem", "-1", "l1 args"}), ParseOutcome::kRun);
    EXPECT_TRUE(options.launchOnDemand);
    EXPECT_TRUE(options.disableModemResetDetect);
    EXPECT_TRUE(options.callStackLogging);
    EXPECT_EQ(options.modemPath, "/dev/modem");
    EXPECT_EQ(options.layer1Trace, "l1 args");
}

TEST_F(StartupOptionsTest, FirstDnsIsPrimaryAndLastOfTheRestSecondary) {
    ASSERT_EQ(parse({"-F", "10.0.0.1", "-F", "10.0.0.2", "-F", "10.0.0.3"}), ParseOutcome::kRun);
    EXPECT_EQ(options.fakePrimaryDns, "10.0.0.1");
    EXPECT_EQ(options.fakeSecondaryDns, "10.0.0.3");
}

TEST_F(StartupOptionsTest, OptionsWinOverPreferencesAndBadPreferencesAreIgnored) {
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    setPref("Modem", "/dev/pref-modem");
    setPref("FakePrimaryDns", "192.0.2.1");
    setPref("FakeSecondaryDns", Value::integer(int64_t(7)));  // not a string
    setPref("Layer1Trace", "");                              // empty

    ASSERT_EQ(parse({"-M", "/dev/option-modem"}), ParseOutcome::kRun);
    readStringSettings(options);
    EXPECT_EQ(options.modemPath, "/dev/option-modem");
    EXPECT_EQ(options.fakePrimaryDns, "192.0.2.1");
    EXPECT_FALSE(options.fakeSecondaryDns);
    EXPECT_FALSE(options.layer1Trace);

    StartupOptions fromPrefs;
    readStringSettings(fromPrefs);
    EXPECT_EQ(fromPrefs.modemPath, "/dev/pref-modem");
}

TEST_F(StartupOptionsTest, FakeDnsPreferencesActOnlyOnInternalBuilds) {
    setPref("FakePrimaryDns", "192.0.2.1");
    setPref("FakeSecondaryDns", "192.0.2.2");
    readStringSettings(options);
    EXPECT_FALSE(options.fakePrimaryDns);
    EXPECT_FALSE(options.fakeSecondaryDns);
    // The job's own command line is trusted on every build.
    ASSERT_EQ(parse({"-F", "198.51.100.1"}), ParseOutcome::kRun);
    readStringSettings(options);
    EXPECT_EQ(options.fakePrimaryDns, "198.51.100.1");
}

class PreferenceMigrationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(prefs::setCurrentUser(kTelvaneServiceUser));
        oldFile = kestros::root::path(kOlderPreferenceFile);
        std::filesystem::create_directories(oldFile.parent_path());
    }
    std::optional<Value> domainValue(const char* key) {
        prefs::synchronize(kTelvanePreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost);
        return prefs::copyValue(key, kTelvanePreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost);
    }
    std::filesystem::path oldFile;
    StartupOptions options;
};

TEST_F(PreferenceMigrationTest, MovesEveryKeyButImsiAndRetiresTheOldFile) {
    auto old = Value::dictionary({{"IMSI", "001010123456789"}, {"Modem", "/dev/old-modem"}, {"DisableVVM", true}});
    ASSERT_TRUE(kestros::plist::writeFile(oldFile, old, kestros::plist::Format::Xml));

    TelvaneDaemon daemon(options);
    daemon.migrateOlderPreferences();
    EXPECT_FALSE(domainValue("IMSI"));
    ASSERT_TRUE(domainValue("Modem"));
    EXPECT_EQ(domainValue("Modem")->stringValue(), "/dev/old-modem");
    EXPECT_FALSE(std::filesystem::exists(oldFile));

    // A newer value set afterwards survives the next start.
    ASSERT_TRUE(prefs::setValue("Modem", Value("/dev/new-modem"), kTelvanePreferenceDomain, prefs::kCurrentUser,
                                prefs::kAnyHost));
    ASSERT_TRUE(prefs::synchronize(kTelvanePreferenceDomain, prefs::kCurrentUser, prefs::kAnyHost));
    daemon.migrateOlderPreferences();
    EXPECT_EQ(domainValue("Modem")->stringValue(), "/dev/new-modem");
}

// The old file lies in the device user's preferences: one that user's programs wrote (owned by
// them, or open to everyone's writes) must not set the daemon's modem or anything else.
TEST_F(PreferenceMigrationTest, OldFileAnotherUserCanWriteIsNotMigrated) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the file to the device user needs root";
    auto old = Value::dictionary({{"Modem", "/dev/planted-modem"}});
    ASSERT_TRUE(kestros::plist::writeFile(oldFile, old, kestros::plist::Format::Xml));
    ASSERT_EQ(::chown(oldFile.c_str(), 501, 501), 0);

    TelvaneDaemon daemon(options);
    daemon.migrateOlderPreferences();
    EXPECT_FALSE(domainValue("Modem"));
    EXPECT_TRUE(std::filesystem::exists(oldFile));
    EXPECT_TRUE(logs().contains("Not migrating"));

    // Root's file, but writable by everyone, counts no more.
    ASSERT_EQ(::chown(oldFile.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(oldFile.c_str(), 0666), 0);
    daemon.migrateOlderPreferences();
    EXPECT_FALSE(domainValue("Modem"));
}

TEST_F(PreferenceMigrationTest, UnreadableOldFileIsReportedAndChangesNothing) {
    {
        std::FILE* f = std::fopen(oldFile.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("not a property list", f);
        std::fclose(f);
    }
    TelvaneDaemon daemon(options);
    daemon.migrateOlderPreferences();
    EXPECT_TRUE(logs().contains("Error copying the dictionary from the plist at"));
    EXPECT_FALSE(domainValue("Modem"));
}

}  // namespace
