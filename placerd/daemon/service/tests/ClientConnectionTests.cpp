// The client connection's hand-over of restored containers and the answers it builds itself.
#include <unistd.h>

#include <future>

#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

// Debug-level lines (level 7) are on for the test that looks for one.
struct DebugLines {
    DebugLines() : mask(kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug))) {}
    ~DebugLines() { kestros::log::setlogmask(mask); }
    int mask;
};

std::optional<kestros::Error> restore(PLNClientConnection& c, const std::string& id, int64_t type) {
    std::optional<kestros::Error> out = kestros::Error("test", 1, "no answer");
    c.processRestoredContainer(Value(id), Value(type), Value(), [&](Value e) { out = PLNErrorFromValue(e); });
    return out;
}

TEST_F(ServiceTest, ARestoredContainerGetsItsDefaultStructureBack) {
    auto a = install(appPackage({}));
    ASSERT_FALSE(a.error) << a.error->description();
    fs::path container = (*a.result.getArray("InstalledAppInfoArray"))[size_t(0)].getString("Container").value_or("");
    ASSERT_TRUE(fs::exists(container / "Documents"));
    fs::remove_all(container / "Documents");
    fs::remove_all(container / "Library");

    peer->allowedSPI = Value("ProcessRestoredContainer");
    EXPECT_FALSE(restore(*client, "com.example.watch", 2));
    EXPECT_TRUE(fs::exists(container / "Documents"));
    EXPECT_TRUE(fs::exists(container / "Library/Preferences"));

    // A container that is not there: the container code's error, logged.
    auto e = restore(*client, "com.example.absent", 2);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 26) << e->description();
    EXPECT_TRUE(logs().contains("Process Restored Container failed: "));
}

TEST_F(ServiceTest, OnlyANumberAsksTheInstalledAppsListToDropTheSigningCache) {
    struct Case {
        const char* what;
        Value rebuild;
        bool cleared;
    };
    const Case cases[] = {{"a string", Value("1"), false}, {"false", Value(int64_t(0)), false}, {"true", Value(int64_t(1)), true}};
    auto& cm = kestros::bundle::ContainerManager::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cm.setCodeSigningInfo("com.example.kept", Value::dictionary({{"Team", Value("T")}}), Value::dictionary({})));
        Answer a;
        client->fetchInstalledApps(Value::dictionary({{"UserRequestedAppDBRebuild", c.rebuild}}),
                                   [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
        ASSERT_FALSE(a.error) << a.error->description();
        EXPECT_EQ(!cm.codeSigningInfo("com.example.kept"), c.cleared);
    }
}

// Every argument test answers code 25 with its own text and legacy name, the first failing test
// deciding when several arguments are wrong.
TEST_F(ServiceTest, EachArgumentTestAnswersCode25WithItsTextInOrder) {
    peer->allowedSPI = Value::array({Value("InstallForOpenrail"), Value("UninstallForOpenrail"), Value("LookupUninstalled"),
                                     Value("ClearUninstalled"), Value("CopyInstalledDeveloperAppsForOpenrail"),
                                     Value("CopyInstalledAppsForOpenrail"), Value("CopyDiskUsageForOpenrail"),
                                     Value("ProcessRestoredContainer"), Value("RegisterSafeHarbor"), Value("RemoveSafeHarbor"),
                                     Value("CopySafeHarbors"), Value("DataMigratorUpdateDataProtection"), Value("SnapshotVNKApp")});
    const Value bad("x"), ids = Value::array({Value("com.example.a")}), none = Value::null(), one(int64_t(1));
    const char* kClass = "Container type parameter did not correspond to a defined container content class.";
    std::optional<kestros::Error> e;
    auto r = [&](Value, Value err) { e = PLNErrorFromValue(err); };
    auto s = [&](Value err) { e = PLNErrorFromValue(err); };
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
        const char* legacy;
    };
    const Case cases[] = {
        {"install path", [&] { client->installPath(one, bad, r); }, "Path provided to install was not a string", "MissingPackagePath"},
        {"install options", [&] { client->installPath(Value("/p"), bad, r); }, "Options provided was not a dictionary", "APIInternalError"},
        {"uninstall ids", [&] { client->uninstallIdentifiers(Value("a"), bad, r); }, "Identifers provided was not an array of strings",
         "MissingApplicationIdentifier"},
        {"uninstall options", [&] { client->uninstallIdentifiers(ids, bad, r); }, "Options provided was not a dictionary", "APIInternalError"},
        {"lookup options", [&] { client->lookupUninstalled(bad, r); }, "Options provided was not a dictionary", ""},
        {"clear: options first", [&] { client->clearUninstalledIdentifiers(Value("a"), bad, s); }, "Options provided was not a dictionary", ""},
        {"clear ids", [&] { client->clearUninstalledIdentifiers(Value("a"), none, s); }, "Identifers provided was not an array of strings", ""},
        {"developer mount path", [&] { client->fetchInstalledDeveloperApps(one, r); }, "mountPath parameter was not a string", ""},
        {"installed apps options", [&] { client->fetchInstalledApps(bad, r); }, "Options provided was not a dictionary", ""},
        {"disk usage ids first", [&] { client->fetchDiskUsage(bad, bad, r); }, "Identifers provided was not an array of strings", ""},
        {"disk usage options", [&] { client->fetchDiskUsage(ids, bad, r); }, "Options provided was not a dictionary", ""},
        {"restored identifier", [&] { client->processRestoredContainer(one, Value(int64_t(0)), bad, s); }, "Identifier parameter was not a string", ""},
        {"restored class", [&] { client->processRestoredContainer(Value("a"), Value(int64_t(14)), bad, s); }, kClass, ""},
        {"restored class not a number", [&] { client->processRestoredContainer(Value("a"), Value("2"), none, s); }, kClass, ""},
        {"restored options", [&] { client->processRestoredContainer(Value("a"), Value(int64_t(2)), bad, s); }, "Options parameter was not a dictionary", ""},
        {"register path", [&] { client->registerSafeHarbor(one, one, one, bad, s); }, "Path parameter was not a string", ""},
        {"register identifier", [&] { client->registerSafeHarbor(Value("/p"), one, one, bad, s); }, "Identifier parameter was not a string", ""},
        {"register class", [&] { client->registerSafeHarbor(Value("/p"), Value("a"), Value(int64_t(0)), bad, s); }, kClass, ""},
        {"register options", [&] { client->registerSafeHarbor(Value("/p"), Value("a"), Value(int64_t(13)), bad, s); },
         "Options parameter was not a dictionary", ""},
        {"remove identifier", [&] { client->removeSafeHarbor(one, one, bad, s); }, "Identifier parameter was not a string", ""},
        {"remove class", [&] { client->removeSafeHarbor(Value("a"), Value(int64_t(14)), bad, s); }, kClass, ""},
        {"remove options", [&] { client->removeSafeHarbor(Value("a"), one, bad, s); }, "Options parameter was not a dictionary", ""},
        {"list: options first", [&] { client->listSafeHarbors(Value(int64_t(0)), bad, r); }, "Options parameter was not a dictionary", ""},
        {"capabilities options", [&] { client->checkCapabilities(Value::array({}), bad, r); }, "Options parameter was not a dictionary", ""},
        {"data protection options", [&] { client->updateAppDataProtection(bad, s); }, "Options parameter was not a dictionary", ""},
        {"snapshot bundle id", [&] { client->snapshotVNKApp(one, one, bad, r); }, "bundleID parameter was not a string", ""},
        {"snapshot destination", [&] { client->snapshotVNKApp(Value("a"), Value("/not/a/url"), bad, r); }, "destURL parameter was not a URL", ""},
        {"snapshot options", [&] { client->snapshotVNKApp(Value("a"), Value("file:///d"), bad, r); }, "Options parameter was not a dictionary", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e.reset();
        c.call();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), 25);
        EXPECT_EQ(e->localizedDescription(), c.text);
        EXPECT_EQ(e->stringInfo("LegacyErrorString").value_or(""), c.legacy);
    }
}

TEST_F(ServiceTest, AnExceptionInAnOperationIsCode4NamingItAndItsCallStack) {
    peer->fault = [] { throw std::runtime_error("table ran dry"); };
    std::optional<kestros::Error> e;
    std::vector<std::function<void()>> calls = {
        [&] { client->lookupUninstalled(Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); }); },
        [&] { client->clearUninstalledIdentifiers(Value::array({}), Value(), [&](Value err) { e = PLNErrorFromValue(err); }); },
        [&] { client->checkCapabilities(Value::array({}), Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); }); },
    };
    for (auto& call : calls) {
        e.reset();
        call();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), 4);
        EXPECT_FALSE(e->stringInfo("LegacyErrorString"));
        const std::string d = e->localizedDescription();
        EXPECT_EQ(d.rfind("Got exception: table ran dry : (", 0), 0u) << d;
        // Frames are there, but no absolute address leaves the daemon.
        EXPECT_GT(d.size(), std::string("Got exception: table ran dry : ()").size()) << d;
        EXPECT_EQ(d.find(" [0x"), std::string::npos) << d;
    }
}

// On an internal build the exception stops the daemon with its report, as an uncaught one does.
TEST_F(ServiceTest, AnExceptionStopsTheDaemonOnAnInternalBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            kestros::device::setAnswerForTests("InternalBuild", Value(true));
            peer->fault = [] { throw std::runtime_error("table ran dry"); };
            client->lookupUninstalled(Value(), [](Value, Value) {});
        },
        "INTERNAL ERROR: Uncaught Exception");
}

// The internal-install answer alone is no internal build: the exception is answered, the daemon goes on.
TEST_F(ServiceTest, AnExceptionIsAnsweredWhenOnlyTheInternalInstallAnswerIsSet) {
    kestros::device::setAnswerForTests("quillon-internal-install", Value(true));
    peer->fault = [] { throw std::runtime_error("table ran dry"); };
    std::optional<kestros::Error> e;
    client->lookupUninstalled(Value(), [&](Value, Value err) { e = PLNErrorFromValue(err); });
    kestros::device::setAnswerForTests("quillon-internal-install", std::nullopt);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 4);
}

TEST_F(ServiceTest, AConnectionThatHasGoneFailsTheGateAndDropsProgress) {
    auto gone = std::make_shared<PLNClientConnection>();
    EXPECT_EQ(gone->clientName(), "Unknown client");
    auto e = gone->validateEntitlement("InstallForOpenrail");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 2);
    EXPECT_EQ(e->stringInfo("LegacyErrorString").value_or(""), "NotEntitled");
    EXPECT_EQ(e->localizedDescription(), "QPCConnection object was nil so failing entitlement check");
    gone->sendProgressWithStatus("InstallingApplication", 60);
    EXPECT_TRUE(logs().contains("Failed to send progress; the connection has gone invalid."));
    EXPECT_EQ(gone->percentComplete(), 60u);

    peer->allowedSPI = Value("InstallForOpenrail");
    peer->name = "gadrelappd (pid 77)";
    e = client->validateEntitlement("UninstallForOpenrail");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->localizedDescription(),
              "Process gadrelappd (pid 77) is required to have an entitlement named \"com.quillon.private.placerix.allowedSPI\" with an "
              "array containing \"UninstallForOpenrail\" to call the Placeron SPI.");
}

TEST_F(ServiceTest, UninstallRequestsAreLoggedForOneOrSeveralIdentifiers) {
    uninstall(Value::array({Value("com.example.a")}));
    EXPECT_TRUE(logs().contains("Uninstall requested by test (pid 1) for identifier com.example.a with options: "));
    uninstall(Value::array({Value("com.example.a"), Value("com.example.b")}));
    EXPECT_TRUE(logs().contains("Uninstall requested by test (pid 1) for identifiers "));
}

// The helper records what the snapshot asked for.
class RecordingHelper : public PLNHelperService {
public:
    void createAppSnapshot(std::string bundleID, std::string, bool onlyV1, bool placeholder, PLNResultReply reply) override {
        asked.push_back({onlyV1, placeholder});
        reply(Value::dictionary({{"BundleIdentifier", Value(bundleID)}}), Value::null());
    }
    std::vector<std::pair<bool, bool>> asked;
};

TEST_F(ServiceTest, SnapshotOptionsSetTheVersionAndPlaceholderFlags) {
    auto helper = std::make_shared<RecordingHelper>();
    PLNHelperServiceClient::setInProcessServiceForTests(helper);
    struct Case {
        const char* what;
        Value options;
        bool onlyV1, placeholder;
    };
    const Case cases[] = {
        {"no options", Value::null(), false, false},
        {"version 1.0 and a true boolean", Value::dictionary({{"MaxVNKVersion", Value("1.0")}, {"CreatePlaceholderOption", Value(true)}}),
         true, true},
        {"another version, a nonzero number", Value::dictionary({{"MaxVNKVersion", Value("2.0")}, {"CreatePlaceholderOption", Value(int64_t(1))}}),
         false, true},
        {"version as a number, zero", Value::dictionary({{"MaxVNKVersion", Value(1.0)}, {"CreatePlaceholderOption", Value(int64_t(0))}}),
         false, false},
        {"a string is no number", Value::dictionary({{"CreatePlaceholderOption", Value("YES")}}), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        helper->asked.clear();
        Answer a;
        client->snapshotVNKApp(Value("com.example.watch"), Value("file://" + (inbox / "snap").string()), c.options,
                               [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
        ASSERT_FALSE(a.error) << a.error->description();
        EXPECT_EQ(a.result.getString("BundleIdentifier").value_or(""), "com.example.watch");
        ASSERT_EQ(helper->asked.size(), 1u);
        EXPECT_EQ(helper->asked[0], std::make_pair(c.onlyV1, c.placeholder));
    }
}

TEST_F(ServiceTest, DataProtectionIsUpdatedOnlyForATrueNumber) {
    peer->allowedSPI = Value("DataMigratorUpdateDataProtection");
    for (auto [v, runs] : std::vector<std::pair<Value, bool>>{{Value("1"), false}, {Value(int64_t(0)), false}, {Value(int64_t(1)), true}}) {
        logs().clear();
        std::optional<kestros::Error> e = kestros::Error("test", 1, "no answer");
        client->updateAppDataProtection(Value::dictionary({{"UpdateSystemAppDataContainerDataProtection", v}}),
                                        [&](Value err) { e = PLNErrorFromValue(err); });
        EXPECT_FALSE(e) << e->description();
        EXPECT_TRUE(logs().contains("Update app data protection requested by client test (pid 1) with options "));
        EXPECT_EQ(logs().contains("Updating system app data container protection"), runs) << v.description();
    }
}

// A failure of the component that owns the work is logged with the operation's text and answered.
TEST_F(ServiceTest, OwnersFailuresAreLoggedAndAnswered) {
    std::optional<kestros::Error> e;
    auto r = [&](Value, Value err) { e = PLNErrorFromValue(err); };
    auto s = [&](Value err) { e = PLNErrorFromValue(err); };
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* logged;
        int64_t code;
    };
    const Case cases[] = {
        {"register a missing folder", [&] { client->registerSafeHarbor(Value("/var/mobile/absent"), Value("com.example.gone"), Value(int64_t(2)), Value(), s); },
         "Register Safe Harbor failed: ", 0},
        {"remove an absent harbor", [&] { client->removeSafeHarbor(Value("com.example.gone"), Value(int64_t(2)), Value(), s); },
         "Remove Safe Harbor failed: ", 26},
        {"list an unsupported class", [&] { client->listSafeHarbors(Value(int64_t(13)), Value(), r); }, "CopySafeHarbors failed: ", 0},
        {"a mount without apps", [&] { client->fetchInstalledDeveloperApps(Value("/var/mobile/nomount"), r); },
         "Failed to scan mounted apps directory ", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e.reset();
        c.call();
        ASSERT_TRUE(e);
        if (c.code) {
            EXPECT_EQ(e->code(), c.code) << e->description();
        }
        EXPECT_TRUE(logs().contains(c.logged));
    }
    // The developer-apps answer of its own when the scan gives nothing.
    client->fetchInstalledDeveloperApps(Value("/var/mobile/nomount"), r);
    EXPECT_EQ(e->localizedDescription(), "Failed to get result dictionary");
    EXPECT_EQ(e->stringInfo("LegacyErrorString").value_or(""), "APIInternalError");
}

TEST_F(ServiceTest, AnInstallRunsAtNormalPriorityOnlyWhenTheDefaultSaysSo) {
    DebugLines debug;
    for (bool lower : {true, false}) {
        SCOPED_TRACE(lower);
        ASSERT_TRUE(kestros::prefs::setValue("LowerInstallPriority", Value(lower), PLNPreferenceDomain, kestros::prefs::kCurrentUser,
                                             kestros::prefs::kCurrentHost));
        PLNGlobalConfiguration::resetForTests();
        logs().clear();
        auto a = install(inbox / "absent");
        EXPECT_TRUE(a.error);
        EXPECT_EQ(logs().contains("Running installation on normal priority thread"), !lower);
    }
}

TEST_F(ServiceTest, AReceiptIsLoggedBeforeItIsReturned) {
    DebugLines debug;
    auto a = uninstall(Value::array({Value("com.example.absent")}));
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(logs().contains("Returning dictionary "));
}

// The installer runs as root and takes a package away: a client that is not root gives it only
// what its own user could remove from the package's folder.
TEST_F(ServiceTest, APackageIsTakenOnlyFromWhereItsClientCouldRemoveIt) {
    peer->uid = 501;
    peer->gid = 501;
    fs::path tmp = kestros::root::path("/tmp");
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    struct Case {
        const char* what;
        std::function<fs::path()> package;
        bool taken;
    } cases[] = {
        {"in a folder of root's", [&] { return appPackage({}); }, false},
        {"in a folder of the client's", [&] {
             fs::path p = appPackage({});
             EXPECT_EQ(::chown(inbox.c_str(), 501, 501), 0);
             return p;
         }, true},
        {"someone else's, in the shared sticky folder", [&] {
             fs::path p = appPackage({});
             fs::rename(p, tmp / "pkg");
             return tmp / "pkg";
         }, false},
        {"the client's own, in the shared sticky folder", [&] {
             fs::path p = appPackage({});
             fs::remove_all(tmp / "pkg");
             fs::rename(p, tmp / "pkg");
             EXPECT_EQ(::chown((tmp / "pkg").c_str(), 501, 501), 0);
             return tmp / "pkg";
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)uninstall(Value::array({Value("com.example.watch")}));
        fs::path package = c.package();
        auto a = install(package);
        EXPECT_EQ(!a.error, c.taken) << (a.error ? a.error->description() : "installed");
        EXPECT_EQ(fs::exists(package), !c.taken);
        if (!c.taken && a.error) {
            EXPECT_EQ(a.error->code(), 25);
            EXPECT_NE(a.error->localizedDescription().find("(user 501) may not have " + devicePath(package) +
                                                            " installed: the installer takes it away, and that user "
                                                            "cannot remove it from "),
                      std::string::npos)
                << a.error->localizedDescription();
        }
        EXPECT_TRUE(stagingEmpty());
    }
}

// Whoever asks, the device's own folders are never staged, wherever the links of the path lead.
TEST_F(ServiceTest, TheDevicesOwnFoldersAreNeverTakenAway) {
    fs::path tmp = kestros::root::path("/tmp");
    fs::create_directories(tmp / "keep");
    fs::create_directories(kestros::root::path("/System/Library/LaunchDaemons"));
    fs::create_symlink(root(), inbox / "up");
    for (const char* path : {"/tmp", "/System/Library/LaunchDaemons", "/var/mobile/Media/Downloads/up/tmp",
                             "/var/mobile/Media/Downloads/up/System"}) {
        SCOPED_TRACE(path);
        std::promise<Answer> done;
        client->installPath(Value(path), Value::dictionary({}), [&](Value r, Value e) { done.set_value({r, PLNErrorFromValue(e)}); });
        auto a = done.get_future().get();
        drain();
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), 103) << a.error->description();
        ASSERT_TRUE(a.error->underlying());
        EXPECT_NE(a.error->underlying()->localizedDescription().find(": it is, holds or lies in the device's folder "), std::string::npos)
            << a.error->underlying()->localizedDescription();
    }
    EXPECT_TRUE(fs::exists(tmp / "keep"));
    EXPECT_TRUE(fs::exists(kestros::root::path("/System/Library/LaunchDaemons")));
    EXPECT_TRUE(stagingEmpty());
}

// A safe harbor takes the entries of the folder it is given: only a folder whose entries the client
// could move itself, never one of the device's own.
TEST_F(ServiceTest, ASafeHarborTakesOnlyWhatItsClientCouldMove) {
    fs::path tmp = kestros::root::path("/tmp");
    fs::create_directories(tmp / "keep");
    fs::path data = inbox / "data";
    fs::create_directories(data / "Documents");
    struct Case {
        const char* what;
        uint32_t uid;
        std::string path;
        std::string says;
    } cases[] = {
        {"a device folder", 0, "/tmp", ": it is, holds or lies in the device's folder /tmp"},
        {"a folder of root's, for another user", 501, devicePath(data),
         "(user 501) may not have " + devicePath(data) + "/ moved into a safe harbor: the installer takes it away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer->uid = peer->gid = c.uid;
        std::optional<kestros::Error> e;
        client->registerSafeHarbor(Value(c.path), Value("com.example.watch"), Value(int64_t(2)), Value::dictionary({}),
                                   [&](Value err) { e = PLNErrorFromValue(err); });
        drain();
        ASSERT_TRUE(e);
        EXPECT_NE(e->description().find(c.says), std::string::npos) << e->description();
    }
    EXPECT_TRUE(fs::exists(tmp / "keep"));
    EXPECT_TRUE(fs::exists(data / "Documents"));
}

}  // namespace
