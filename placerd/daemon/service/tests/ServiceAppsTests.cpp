// The installation service in one process: placeholders, the installed apps, uninstall, the
// uninstalled list, safe harbors, developer disk images, disk usage, start-up and architectures.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "kestros/bundle/DataProtection.h"
#include "kestros/bundle/ExtensionPoints.h"
#include "placerd/daemon/PLNFileManager.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Log.h"
#include "kestros/net/VpnSessions.h"
#include "kestros/notify/DistributedCenter.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"
#include "placerd/daemon/tests/DiskImageTestSupport.h"

namespace {

using namespace servicetest;

// ---- placeholders and installed apps ------------------------------------------------------------

TEST_F(ServiceTest, PlaceholderOverAnInstalledAppIsSetAsideAndLeavesTheAppAlone) {
    // The full app goes in first, and its bundle path and data path are noted, because the point
    // of the test is that neither changes when a placeholder of the same identifier arrives.
    ASSERT_FALSE(install(appPackage({})).error);
    auto before = installed("com.example.watch");
    fs::path app = before->bundle()->bundleURL();
    auto data = before->bundle()->dataContainer();
    ASSERT_TRUE(data);
    writeText((*data)->containerURL() / "Documents/kept.txt", "mine");
    AppSpec placeholder;
    placeholder.version = "5";
    // Version 5 would normally replace the installed app. With PackageType "Placeholder" over a
    // full app, the package is instead stored in a folder inside that app's own container, next to
    // the bundle.
    auto a = install(appPackage(placeholder, "ph"), Value::dictionary({{"PackageType", Value("Placeholder")}}));
    ASSERT_FALSE(a.error) << a.error->description();
    auto after = installed("com.example.watch");
    EXPECT_EQ(after->bundle()->bundleURL(), app);
    EXPECT_FALSE(after->bundle()->isPlaceholder());
    fs::path aside = after->containerURL() / "com.quillon.placerixation.placeholder";
    EXPECT_TRUE(fs::exists(aside / "Info.plist"));
    EXPECT_EQ(readText((*data)->containerURL() / "Documents/kept.txt"), "mine");
    bool recorded = false;
    // All records are looked through, since the first install of this test writes to the same log;
    // |= keeps a match once it was found.
    for (auto& r : PLNTransactionLog::recordsForTests()) recorded |= r.scenario == "Install (Parallel Placeholder)" && r.success;
    EXPECT_TRUE(recorded);
    // The placeholder goes with "UninstallParallelPlaceholder"; the app stays.
    auto u = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{"UninstallParallelPlaceholder", Value(true)}}));
    ASSERT_FALSE(u.error);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(installed("com.example.watch"));
}

TEST_F(ServiceTest, InstalledAppsGatherAnswersSevenKindsAndWritesTheMap) {
    // The system app is written straight into the system directory and not installed, while the
    // watch app takes the normal path. The gathered answer must therefore find one by scanning and
    // sort the two under different kinds.
    makeApp(PLNGlobalConfiguration::sharedInstance().systemAppsDirectory(), {.identifier = "com.example.clock"}, *identity, "Clock.app");
    ASSERT_FALSE(install(appPackage({})).error);
    Answer a;
    // The callback fills a local variable that is read right after the call, so the test depends
    // on the client having answered by the time fetchInstalledApps returns.
    client->fetchInstalledApps(Value(), [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    ASSERT_FALSE(a.error) << a.error->description();
    // The count covers the kinds and not the apps: the test puts in one user app and one system
    // app and still expects seven entries, so a caller can look up a kind without an app in it.
    EXPECT_EQ(a.result.size(), 7u);
    EXPECT_TRUE(a.result.getDictionary("User")->get("com.example.watch"));
    EXPECT_TRUE(a.result.getDictionary("System")->get("com.example.clock"));
    auto stored = kestros::plist::readFile(PLNGlobalConfiguration::sharedInstance().dataDirectory() / "LastOpenrailMap.plist");
    ASSERT_TRUE(stored);
    // The stored map has to equal the answer as a whole, so a kind left out of the file, or
    // written in another form, fails here.
    EXPECT_EQ(*stored, a.result);
}

// Versions must be compared part by part. As text "9.9" would sort after "10.1" and count as
// newer; as a decimal number 10.10 would equal 10.1. Here 9.9 is older (9 < 10) and 10.10 is newer
// (10 > 1 in the second part).
TEST_F(ServiceTest, AnUpgradeOfABuiltInAppMustBeNewerAndEntitled) {
    makeApp(PLNGlobalConfiguration::sharedInstance().systemAppsDirectory(), {.identifier = "com.example.clock", .version = "10.1"},
            *identity, "Clock.app");
    const Value yes(true), no(false);
    // Each row breaks one rule only. The two version rows carry the upgrade entitlement, so code
    // 34 can't come from its absence, and the two entitlement rows carry a newer version, so they
    // get past the version rule and reach codes 16 and 58.
    struct Case {
        const char* name;
        const char* version;
        std::vector<kestros::plist::Entry> entitlements;
        int64_t code;
        const char* legacy;
    } cases[] = {
        {"an older version", "9.9", {{"com.quillon.private.placerix.upgrade-enabled", yes}}, 34, "ApplicationAlreadyInstalled"},
        {"the same version", "10.1", {{"com.quillon.private.placerix.upgrade-enabled", yes}}, 34, "ApplicationAlreadyInstalled"},
        {"a newer version without the upgrade entitlement", "10.10", {}, 16, "ApplicationVerificationFailed"},
        {"a newer version refusing a container", "10.10",
         {{"com.quillon.private.placerix.upgrade-enabled", yes}, {"com.quillon.private.security.container-required", no}}, 58,
         "ApplicationVerificationFailed"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.identifier = "com.example.clock";
        // Set together with the bundle identifier, because a default spec is signed with
        // TEAM.com.example.watch, which would not belong to the clock app.
        s.applicationIdentifier = "TEAM.com.example.clock";
        s.version = c.version;
        s.extraEntitlements = c.entitlements;
        // The counter gives each case its own package name, "clock1" to "clock4", so that no case
        // picks up files another one left in its folder.
        auto a = install(appPackage(s, "clock" + std::to_string(++n)));
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), c.legacy);
    }
}

// The counterpart of the refusals above: each row passes on a different ground. An accepted app
// stays installed for the next row, which is why the versions climb from 10.10 to 10.12. The last
// row goes back to 10.1, the built-in app's own version, which is allowed for a placeholder though
// a full package of that version is refused.
TEST_F(ServiceTest, AnEntitledUpgradeOfABuiltInAppIsAccepted) {
    makeApp(PLNGlobalConfiguration::sharedInstance().systemAppsDirectory(), {.identifier = "com.example.clock", .version = "10.1"},
            *identity, "Clock.app");
    const Value yes(true), no(false);
    struct Case {
        const char* name;
        const char* version;
        std::vector<kestros::plist::Entry> entitlements;
        bool internalBuild;
        Value options;
    } cases[] = {
        {"a newer version with the upgrade entitlement", "10.10", {{"com.quillon.private.placerix.upgrade-enabled", yes}}, false,
         Value::dictionary({})},
        {"a newer version without a container as a platform app", "10.11",
         {{"com.quillon.private.placerix.upgrade-enabled", yes},
          {"com.quillon.private.security.container-required", no},
          {"com.quillon.private.security.no-container", yes},
          {"platform-application", yes}},
         false, Value::dictionary({})},
        {"a newer version without the upgrade entitlement on an internal build", "10.12", {}, true, Value::dictionary({})},
        {"the same version as a placeholder", "10.1", {}, false, Value::dictionary({{"PackageType", Value("Placeholder")}})},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.identifier = "com.example.clock";
        s.applicationIdentifier = "TEAM.com.example.clock";
        s.version = c.version;
        s.extraEntitlements = c.entitlements;
        // Set only around this one install and withdrawn straight after it, so the placeholder row
        // that follows is judged as on a customer device and can't pass because of the internal
        // build.
        if (c.internalBuild) kestros::device::setAnswerForTests("InternalBuild", Value(true));
        auto a = install(appPackage(s, "clock" + std::to_string(++n)), c.options);
        kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
        EXPECT_FALSE(a.error) << a.error->description();
    }
}

TEST_F(ServiceTest, AChangedApplicationIdentifierNeedsThePreviousOneListedOrABetaBuild) {
    const Value yes(true);
    struct Case {
        const char* name;
        std::vector<kestros::plist::Entry> entitlements;
        int64_t code;  // 0: installs
        const char* logged;
    } cases[] = {
        {"the old identifier listed as previous",
         {{"previous-application-identifiers", Value::array({Value("OLD.x"), Value("TEAM.com.example.watch")})}}, 0,
         "Application identifiers (old:\"TEAM.com.example.watch\", new:\"NEW.com.example.watch\") did not match; trying "
         "previous-application-identifiers."},
        {"another identifier listed as previous", {{"previous-application-identifiers", Value::array({Value("OLD.x")})}}, 64,
         "Application identifier \"TEAM.com.example.watch\" not found in previous-application-identifiers"},
        {"no previous identifiers", {}, 64,
         "Application identifier \"TEAM.com.example.watch\" not found in previous-application-identifiers"},
        {"a beta build", {{"beta-reports-active", yes}}, 0, nullptr},
    };
    // The earlier mask is kept and put back at the end. The expected lines are compared through
    // logs(), so the mask is opened first to let messages of low priority through.
    const int mask = kestros::log::setlogmask(0xFF);
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The installed version carries the old identifier; a beta build is held to none.
        AppSpec old;
        // Each case uses two rising versions: with n = 1 the old app is 1 and the update 2, with n
        // = 2 they are 3 and 4. The app a case starts with is thus newer than whatever the
        // previous case left behind.
        old.version = std::to_string(++n * 2 - 1);
        // After the first case the installed app is signed as NEW.com.example.watch. The second
        // case has to go back to the TEAM identifier, which is itself a change of identifier, and
        // the beta entitlement is what lets this preparing install through.
        old.extraEntitlements = {{"beta-reports-active", yes}};
        ASSERT_FALSE(install(appPackage(old, "old")).error);
        AppSpec update;
        update.version = std::to_string(n * 2);
        update.applicationIdentifier = "NEW.com.example.watch";
        update.extraEntitlements = c.entitlements;
        // Cleared between the two installs, so that only messages of the update count.
        logs().clear();
        auto a = install(appPackage(update, "new"));
        if (c.code == 0) {
            EXPECT_FALSE(a.error) << a.error->description();
        } else {
            ASSERT_TRUE(a.error);
            EXPECT_EQ(a.error->code(), c.code) << a.error->description();
            EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), "MismatchedApplicationIdentifierEntitlement");
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        } else {
            // For a beta build the comparison must be skipped altogether. A mismatch that was
            // noticed and then forgiven would have left this message.
            EXPECT_FALSE(logs().contains("did not match; trying previous-application-identifiers"));
        }
    }
    kestros::log::setlogmask(mask);
}

// Switching enforcement off lifts the companion rule but not the identifier rule. The first two
// rows differ only in the boot argument, and code 97 turns into an install. The third row has a
// companion and lacks the application identifier, so code 63 must come from the rule that stays.
TEST_F(ServiceTest, WithSigningEnforcementOffTheWristAppRulesAreSkippedButNotTheApplicationIdentifier) {
    struct Case {
        const char* name;
        const char* bootArgs;
        bool companion;
        bool applicationIdentifier;
        int64_t code;  // 0: installs
    } cases[] = {
        {"enforcement on, no companion", "", false, true, 97},
        {"enforcement off, no companion", "signing_enforcement=0", false, true, 0},
        {"enforcement off, no application identifier", "signing_enforcement=0", true, false, 63},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the configuration caches what it reads from the boot arguments, so
        // the answer is set first and the cached object dropped second. The same pair runs again
        // after the install to bring back the normal state.
        kestros::device::setAnswerForTests("boot-args", Value(c.bootArgs));
        PLNGlobalConfiguration::resetForTests();  // worked out once per process
        AppSpec s;
        s.version = std::to_string(++n);
        if (!c.companion) s.companion.reset();
        if (!c.applicationIdentifier) s.applicationIdentifier.reset();
        logs().clear();
        auto a = install(appPackage(s, "cs" + std::to_string(n)));
        kestros::device::setAnswerForTests("boot-args", std::nullopt);
        PLNGlobalConfiguration::resetForTests();
        // Expected with enforcement off, also in the row whose install fails afterwards, so the
        // decision to skip the rules comes before the identifier check.
        EXPECT_EQ(logs().contains("Boot-args disabled code signing enforcement so not validating app as VantleKit app."),
                  std::string(c.bootArgs) != "");
        if (c.code == 0) {
            EXPECT_FALSE(a.error) << a.error->description();
        } else {
            ASSERT_TRUE(a.error);
            EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        }
    }
}

TEST_F(ServiceTest, AnInstallForgetsTheAppInTheUninstalledList) {
    touchSyncMarker();  // the list is kept only on a device that synchronises apps
    ASSERT_FALSE(install(appPackage({})).error);
    ASSERT_FALSE(uninstall(Value::array({Value("com.example.watch")})).error);
    // Shows that the uninstall did put the identifier on the list; without it the final check
    // would also pass if nothing had been recorded at all.
    ASSERT_TRUE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    ASSERT_FALSE(install(appPackage({.version = "2"}, "again")).error);
    EXPECT_FALSE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
}

TEST_F(ServiceTest, AnOrdinaryInstallOfABundleMarkedAsPlaceholderIsRefused) {
    // Marked in the package, so its signature is never looked at: only a placeholder install may
    // bring such a bundle.
    fs::path pkg = appPackage({});
    // The bundle is marked inside the finished package, at the place where the default spec puts
    // its app. The install is then started without PackageType, so bundle and options disagree.
    ASSERT_TRUE(PLNFileManager::defaultManager().markBundleAsPlaceholder(pkg / "Payload/Watch.app"));
    auto a = install(pkg);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 4) << a.error->description();
    // Code 4 is shared by many unrelated failures in these tests, so the message is what ties the
    // refusal to the signature step.
    EXPECT_NE(a.error->localizedDescription().find("Unexpectedly failed to validate code signing (status 1) for"), std::string::npos)
        << a.error->localizedDescription();
    EXPECT_FALSE(installed("com.example.watch"));
}

// Two levels can have the wrong kind: the QPCService value itself, or the ServiceType inside a
// proper dictionary. They have separate codes, 113 and 51, and the text must name both the key and
// the kind that was found.
TEST_F(ServiceTest, AQPCServiceKeyOfTheWrongKindIsNamedInTheError) {
    struct Case {
        const char* name;
        Value service;
        int64_t code;
        const char* text;
    } cases[] = {
        {"a number for the service", Value(int64_t(3)), 113, "QPCService key in Info.plist of QPC service at"},
        {"an array for the service type", Value::dictionary({{"ServiceType", Value::array({})}}), 51,
         "QPCService's ServiceType key in Info.plist of service at"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.version = std::to_string(++n);
        s.subBundles = {{"QPCServices/Helper.qpc", "com.example.watch.helper", {{"QPCService", c.service}}}};
        // Gives the app the right to have QPC services at all, so that the bad key is what stops
        // the install.
        s.extraEntitlements = {{"com.quillon.private.placerix.qpc-services-enabled", Value(true)}};
        auto a = install(appPackage(s, "qpctype" + std::to_string(n)));
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), c.code);
        EXPECT_FALSE(a.error->stringInfo("LegacyErrorString"));
        const std::string text = a.error->localizedDescription();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // The first row holds a number and the second an array, so n picks the kind the message
        // has to name.
        EXPECT_NE(text.find(n == 1 ? "has illegal value type: number" : "has illegal value type: array"), std::string::npos) << text;
    }
}

// If each service were checked completely before the next one, a service with a bad key that came
// first would be reported with code 113 and the unsigned one not reached. Two rows swap the roles
// of Alpha and Beta, so one of them puts the bad key first in any listing order.
TEST_F(ServiceTest, EveryQPCServiceSignatureIsCheckedBeforeAnyServiceInfoPlist) {
    // Whichever service the folder lists first, the unsigned one is what the install reports.
    struct Case {
        const char* name;
        bool firstSigned;
    } cases[] = {{"the bad key in the first service", true}, {"the bad key in the second service", false}};
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.version = std::to_string(++n);
        // The fourth member says whether the sub-bundle is signed; in each row exactly one of the
        // two is.
        s.subBundles = {{"QPCServices/Alpha.qpc", "com.example.watch.alpha", {}, c.firstSigned},
                        {"QPCServices/Beta.qpc", "com.example.watch.beta", {}, !c.firstSigned}};
        // The signed service has a QPCService value of the wrong kind; the other has no signature.
        (c.firstSigned ? s.subBundles[0] : s.subBundles[1]).info = {{"QPCService", Value(int64_t(3))}};
        s.extraEntitlements = {{"com.quillon.private.placerix.qpc-services-enabled", Value(true)}};
        auto a = install(appPackage(s, "qpcorder" + std::to_string(n)));
        ASSERT_TRUE(a.error);
        // The test only rules out the Info.plist error, by code and by text, and doesn't pin the
        // code of the signature failure.
        EXPECT_NE(a.error->code(), 113) << a.error->description();
        EXPECT_EQ(a.error->localizedDescription().find("QPCService key in Info.plist"), std::string::npos)
            << a.error->localizedDescription();
        EXPECT_FALSE(installed("com.example.watch"));
    }
}

TEST_F(ServiceTest, APlaceholderOfAnAppWithQPCServicesMarksThemAndLeavesTheirModesAlone) {
    AppSpec s;
    s.subBundles = {{"QPCServices/Helper.qpc", "com.example.watch.helper", {}}};
    // A placeholder's entitlements travel beside it, unsigned.
    s.files = {{"PlaceholderEntitlements.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>com.quillon.private.placerix.qpc-services-enabled</key><true/></dict></plist>\n"}};
    auto a = install(appPackage(s, "qpc-ph"), Value::dictionary({{"PackageType", Value("Placeholder")}}));
    // The services count as enabled although the entitlement comes from a plain file in the
    // package, as the log line below confirms.
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(logs().contains("Enabling QPC services in com.example.watch"));
    auto app = installed("com.example.watch");
    ASSERT_TRUE(app && app->bundle()->isPlaceholder());
    fs::path service = app->bundle()->bundleURL() / "QPCServices/Helper.qpc";
    // The mark has to be on the nested service as well as on the app around it.
    EXPECT_TRUE(PLNFileManager::defaultManager().bundleAtURLIsPlaceholder(service));
    // lstat reports type bits together with the permissions, so the mode is masked with 0777. For
    // a full app with the same entitlement the service executable ends up as 0755; here it has to
    // stay at 0644.
    struct stat st {};
    ASSERT_EQ(lstat((service / "Exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "a placeholder's service was made runnable";
}

TEST_F(ServiceTest, AShadowedDuplicateGetsNoDataContainer) {
    // The first bundle of an identifier needs no data container; a second copy would.
    auto signed_ = [&](const fs::path& dir, bool noContainer) {
        // The app is built first and then signed again with entitlements chosen here. Both copies
        // share the identifier and differ in one thing: the first renounces a data container, the
        // second, with an empty dictionary, does not.
        auto made = makeApp(dir, {.identifier = "com.example.dup"}, *identity, "Dup.app");
        cs::SignOptions o;
        o.identifier = "com.example.dup";
        o.entitlements = noContainer ? Value::dictionary({{"com.quillon.private.security.no-container", Value(true)}})
                                     : Value::dictionary({});
        o.identity = &*identity;
        EXPECT_TRUE(cs::sign(made, o));
        return *PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(made);
    };
    auto first = signed_(inbox / "first", true);
    // The usual way into place: a temporary container takes the bundle by moving it, then goes
    // live. The second copy stays in the inbox and is only handed to the gatherer.
    auto c = PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.dup");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->captureBundleByMoving(first));
    ASSERT_TRUE((*c)->makeContainerLive());
    auto second = signed_(inbox / "second", false);
    auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
    // The order of the two scans is the test. The first bundle makes the entry, and the second
    // must be recognised as a duplicate before a data container is created for it. The first copy
    // needs none, so a container found at the end could only come from the second.
    ASSERT_TRUE(gatherer->scanExecutableBundle((*c)->bundle(), *c));
    ASSERT_TRUE(gatherer->scanExecutableBundle(second, *c));
    EXPECT_TRUE(logs().contains("Already have entry for app com.example.dup"));
    EXPECT_EQ(gatherer->receipt().getDictionary("User")->get("com.example.dup")->getString("Path"), (*c)->bundle()->bundleURL().string());
    EXPECT_FALSE(kestros::bundle::ContainerManager::shared().lookup(kestros::bundle::ContentClass::AppData, "com.example.dup"))
        << "the shadowed bundle got a data container";
}

// ---- placement of an app bundle ------------------------------------------------------------------

AppSpec::SubBundle wristExtension(const std::string& appID = "com.example.watch") {
    return {"PlugIns/Face.appex", appID + ".face",
            {{"NSExtension", Value::dictionary({{"NSExtensionPointIdentifier", Value("com.quillon.vantlekit")},
                                                {"NSExtensionPrincipalClass", Value("Face")},
                                                {"NSExtensionAttributes",
                                                 Value::dictionary({{"VNKAppBundleIdentifier", Value(appID)}})}})}}};
}

// Answers null when the extensions can't be listed, when there isn't exactly one, and when its
// container can't be had. Callers assert on the pointer, so a second extension shows up as a
// failure and not as data of the wrong one.
std::shared_ptr<PLNDataContainer> pluginData(const std::shared_ptr<PLNBundleContainer>& app) {
    auto plugins = app->bundle()->pluginKitBundles();
    if (!plugins || plugins->size() != 1) return nullptr;
    auto c = (*plugins)[0]->dataContainer();
    return c ? *c : nullptr;
}

// Makes one operation of the container manager fail for one class and identifier.
void failContainers(kestros::bundle::ContainerOperation op, kestros::bundle::ContentClass cls, const std::string& id) {
    namespace kb = kestros::bundle;
    // The handler outlives this function, so it copies the operation, class and identifier. It
    // stays in force until a test passes nullptr. All three must match, which lets the same
    // operation succeed for other containers of the same install.
    kb::setContainerFaultForTests([=](kb::ContainerOperation o, kb::ContentClass c, const std::string& i) -> std::optional<Error> {
        if (o == op && c == cls && i == id) return Error(kb::kContainerErrorDomain, kb::kContainerIOError, "injected");
        return std::nullopt;
    });
}

// Each row breaks one step on the way to the swap, and the installed app must keep its bundle path
// throughout. The version goes by ++n + 1, so the first row tries version 2 over version 1 and the
// last row version 5, still over version 1 since none of them got in.
TEST_F(ServiceTest, AContainerFailureBeforeTheSwapLeavesTheInstalledVersionAndNoNewContainer) {
    namespace kb = kestros::bundle;
    kb::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    ASSERT_FALSE(install(appPackage({})).error);
    const fs::path before = installed("com.example.watch")->bundle()->bundleURL();
    struct Case {
        const char* name;
        kb::ContainerOperation op;
        kb::ContentClass cls;
        const char* identifier;
        int64_t code;
        const char* legacy;
        const char* text;
    } cases[] = {
        {"the bundle container cannot be made", kb::ContainerOperation::RecreateStructure, kb::ContentClass::AppBundle,
         "com.example.watch", 21, "ContainerCreationFailed", "Failed to create container: "},
        {"the extension's container cannot be looked up", kb::ContainerOperation::Lookup, kb::ContentClass::PluginData,
         "com.example.watch.face", 4, nullptr, "Failed to look up data container for plugin com.example.watch.face"},
        {"the extension's container cannot be made", kb::ContainerOperation::RecreateStructure, kb::ContentClass::PluginData,
         "com.example.watch.face", 21, "ContainerCreationFailed",
         "Failed to create plugin data container for plugin com.example.watch.face"},
        {"the bundle container cannot go live", kb::ContainerOperation::Replace, kb::ContentClass::AppBundle, "com.example.watch",
         22, nullptr, "Failed to make staged container live"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PLNTransactionLog::clearForTests();
        AppSpec s;
        s.version = std::to_string(++n + 1);
        s.subBundles = {wristExtension()};
        failContainers(c.op, c.cls, c.identifier);
        auto a = install(appPackage(s, "fault" + std::to_string(n)));
        // Withdrawn before the checks, which ask the container manager themselves and would
        // otherwise run into the injected error.
        kb::setContainerFaultForTests(nullptr);
        // Temporary containers are destroyed after the answer, so the counts below hold only once
        // that work is done.
        drain();
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), c.code) << a.error->description();
        // Compares two optionals, so a row without a legacy string demands that the error carries
        // none, and not merely another one.
        EXPECT_EQ(a.error->stringInfo("LegacyErrorString"), c.legacy ? std::optional<std::string>(c.legacy) : std::nullopt);
        EXPECT_NE(a.error->localizedDescription().find(c.text), std::string::npos) << a.error->localizedDescription();
        EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL(), before);
        // The one remaining container is that of the installed version; a second would be a
        // temporary one that was not cleaned up.
        EXPECT_EQ(kb::ContainerManager::shared().containers(kb::ContentClass::AppBundle)->size(), 1u);
        // Extension containers go live before the bundle container; they stay when the swap fails.
        if (n < 4) {
            EXPECT_TRUE(kb::ContainerManager::shared().containers(kb::ContentClass::PluginData)->empty());
        }
        // Only the first row fails while the bundle container is being made, so only there must
        // the log hold a failed CreateContainer step.
        if (n == 1) {
            bool recorded = false;
            for (auto& r : PLNTransactionLog::recordsForTests())
                recorded |= r.scenario == "CreateContainer" && r.step == 0 && !r.success && r.identifier == "com.example.watch";
            EXPECT_TRUE(recorded);
        }
    }
    kb::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
}

// Taking over kept data happens once the new bundle is live, so a failure there can't be rolled
// back to "nothing installed". The answer is an error even so, and the steps behind it are
// skipped.
TEST_F(ServiceTest, AKeptDataContainerThatCannotBeTakenOverFailsTheInstallAfterTheSwap) {
    namespace kb = kestros::bundle;
    fs::path kept = inbox / "kept";
    writeText(kept / "Documents/notes.txt", "app notes");
    ASSERT_TRUE(PLNSafeHarborManager::defaultManager().registerSafeHarbor(kept, "com.example.watch", 2));
    touchSyncMarker();
    // Put on the list by hand. A complete install would take the identifier off again, so finding
    // it there at the end shows that this later step was not reached.
    PLNUninstalledAppList::sharedList().addIdentifier("com.example.watch");
    // Set after the harbor was registered, so that only the install can run into it.
    failContainers(kb::ContainerOperation::MetadataWrite, kb::ContentClass::AppData, "com.example.watch");
    auto a = install(appPackage({}));
    kb::setContainerFaultForTests(nullptr);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 22) << a.error->description();
    EXPECT_NE(a.error->localizedDescription().find("Failed to make safe harbor container live"), std::string::npos);
    EXPECT_FALSE(a.result.getArray("InstalledAppInfoArray"));
    // The new version is in place, though the install failed; what came after the failure did not run.
    EXPECT_TRUE(installed("com.example.watch"));
    EXPECT_TRUE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
}

TEST_F(ServiceTest, ContainersThatCannotBeDestroyedAreOnlyLogged) {
    namespace kb = kestros::bundle;
    kb::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    const int mask = kestros::log::setlogmask(0xFF);
    // Takes a list because the first scenario needs two faults at once: one makes the install
    // fail, the other makes the cleanup after it fail. The list is copied into the handler, which
    // outlives the call, and the identifier is ignored, so all containers of a class are affected.
    auto failing = [](std::vector<std::pair<kb::ContainerOperation, kb::ContentClass>> faults) {
        kb::setContainerFaultForTests([faults](kb::ContainerOperation o, kb::ContentClass c, const std::string&) -> std::optional<Error> {
            for (auto& [op, cls] : faults)
                if (o == op && c == cls) return Error(kb::kContainerErrorDomain, kb::kContainerIOError, "injected");
            return std::nullopt;
        });
    };
    // A failed install whose temporary bundle container cannot be destroyed.
    AppSpec s;
    s.subBundles = {wristExtension()};
    // The extension's container can't be made, which ends the install after the bundle container
    // exists. That leaves a temporary container to destroy, and the second fault refuses exactly
    // this.
    failing({{kb::ContainerOperation::RecreateStructure, kb::ContentClass::PluginData},
             {kb::ContainerOperation::Destroy, kb::ContentClass::AppBundle}});
    auto failed = install(appPackage(s, "nodestroy"));
    // The temporary container is destroyed after the answer, on the container manager's own
    // queue: the fault stays until that has been heard of, within a bound.
    const std::string refused = "Failed to destroy temp bundle container for com.example.watch : ";
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !logs().contains(refused) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    drain();
    kb::setContainerFaultForTests(nullptr);
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(logs().contains(refused));
    EXPECT_FALSE(logs().contains("Successfully cleaned up orphaned temp bundle container"));

    // An update that drops an extension whose data container cannot be removed still installs.
    ASSERT_FALSE(install(appPackage(s, "v1")).error);
    ASSERT_TRUE(pluginData(installed("com.example.watch")));
    logs().clear();
    failing({{kb::ContainerOperation::Destroy, kb::ContentClass::PluginData}});
    // A default spec has no sub-bundles, so version 2 drops the extension.
    auto update = install(appPackage({.version = "2"}, "v2"));
    // The unused container is destroyed on the container manager's queue too, after the answer.
    const std::string unusedRefused = "Failed to remove unused plugin data containers: ";
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !logs().contains(unusedRefused) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kb::setContainerFaultForTests(nullptr);
    drain();
    // The refused destruction must not reach the answer: the new version is already live, and a
    // left-over container is no reason to report a failure.
    EXPECT_FALSE(update.error) << update.error->description();
    EXPECT_TRUE(logs().contains("App no longer needs data container for plugin with id com.example.watch.face; removing it"));
    EXPECT_TRUE(logs().contains(unusedRefused));
    kestros::log::setlogmask(mask);
    kb::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
}

TEST_F(ServiceTest, AnUpdateOverAnAppWhoseExtensionsCannotBeListedIsOnlyLogged) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    AppSpec s;
    s.subBundles = {wristExtension()};
    ASSERT_FALSE(install(appPackage(s, "v1")).error);
    fs::path old = installed("com.example.watch")->bundle()->bundleURL();
    // Spoils the extension inside the installed app, on disk, so that the new package is sound and
    // only the look back at the old version fails.
    writeText(old / "PlugIns/Face.appex/Info.plist", "not a property list");
    logs().clear();
    auto a = install(appPackage({.version = "2"}, "v2"));
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(logs().contains("Failed to discover bundle identifiers of plugins in previously installed app at " + old.string() + " : "));
    // Version 2 has no extension, so with a readable old app this message would be expected. Its
    // absence shows that without the old list nothing is taken to be dropped, and no data is
    // removed on a guess.
    EXPECT_FALSE(logs().contains("App no longer needs data container for plugin"));
}

TEST_F(ServiceTest, QPCServiceExecutablesAreMadeRunnableOnlyForAnEntitledApp) {
    // Both rounds install the same service, and the second, as version 2, goes over the first. The
    // entitlement alone decides whether the executable gets 0755 or stays at 0644; the install
    // succeeds either way.
    for (bool entitled : {true, false}) {
        SCOPED_TRACE(entitled ? "entitled" : "not entitled");
        AppSpec s;
        s.version = entitled ? "1" : "2";
        s.subBundles = {{"QPCServices/Helper.qpc", "com.example.watch.helper", {}}};
        if (entitled) s.extraEntitlements = {{"com.quillon.private.placerix.qpc-services-enabled", Value(true)}};
        auto a = install(appPackage(s, entitled ? "qpc-on" : "qpc-off"));
        ASSERT_FALSE(a.error) << a.error->description();
        fs::path exe = installed("com.example.watch")->bundle()->bundleURL() / "QPCServices/Helper.qpc/Exe";
        struct stat st {};
        ASSERT_EQ(lstat(exe.c_str(), &st), 0) << exe;
        EXPECT_EQ(st.st_mode & 0777, entitled ? 0755u : 0644u);
    }
}

TEST_F(ServiceTest, AWristExtensionNamingAnotherAppIsRefusedWithBothIdentifiers) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    AppSpec s;
    s.subBundles = {wristExtension()};
    // Replaces the whole NSExtension value that wristExtension put at index 0, so the other two
    // keys have to be repeated. The only difference from the accepted form is the app it names.
    s.subBundles[0].info[0].second = Value::dictionary(
        {{"NSExtensionPointIdentifier", Value("com.quillon.vantlekit")},
         {"NSExtensionPrincipalClass", Value("Face")},
         {"NSExtensionAttributes", Value::dictionary({{"VNKAppBundleIdentifier", Value("com.example.other")}})}});
    auto a = install(appPackage(s));
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 93);
    // The full text is compared because both identifiers must appear in the right roles: the one
    // found in the extension first, the app's own as the expected one.
    EXPECT_EQ(a.error->localizedDescription(),
              "VantleKit app extension's NSExtension.NSExtensionAttributes.VNKAppBundleIdentifier value does not match "
              "VantleKit app's bundle ID (found \"com.example.other\"; expected \"com.example.watch\").");
}

// Follows one app through three versions: the first creates both data containers, the second keeps
// the extension, the third drops it. The app's own data must come through all three.
TEST_F(ServiceTest, AnUpdateMovesKeptDataContainersAndRemovesThoseOfDroppedExtensions) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    AppSpec s;
    s.subBundles = {wristExtension()};
    ASSERT_FALSE(install(appPackage(s, "v1")).error);
    auto data1 = installed("com.example.watch")->bundle()->dataContainer();
    auto face1 = pluginData(installed("com.example.watch"));
    ASSERT_TRUE(data1 && face1);
    // The paths are copied before the update, since the update moves the directories and a later
    // lookup would give the new names.
    fs::path appData1 = (*data1)->containerURL(), faceData1 = face1->containerURL();
    writeText(appData1 / "Documents/kept.txt", "mine");
    writeText(faceData1 / "Documents/face.txt", "face");

    // The extension stays: both containers keep their content under new directory names.
    s.version = "2";
    logs().clear();
    ASSERT_FALSE(install(appPackage(s, "v2")).error);
    auto data2 = installed("com.example.watch")->bundle()->dataContainer();
    auto face2 = pluginData(installed("com.example.watch"));
    ASSERT_TRUE(data2 && face2);
    // A kept container gets a new directory at every update. A changed path, an old path that is
    // gone and the same file content together show a move and neither a copy nor a fresh
    // container.
    EXPECT_NE((*data2)->containerURL(), appData1);
    EXPECT_NE(face2->containerURL(), faceData1);
    EXPECT_FALSE(fs::exists(appData1));
    EXPECT_EQ(readText((*data2)->containerURL() / "Documents/kept.txt"), "mine");
    EXPECT_EQ(readText(face2->containerURL() / "Documents/face.txt"), "face");
    EXPECT_TRUE(logs().contains("Data container for com.example.watch is now at " + (*data2)->containerURL().string()));

    // The extension goes: its container is removed once the new version is live.
    s.version = "3";
    s.subBundles.clear();
    logs().clear();
    ASSERT_FALSE(install(appPackage(s, "v3")).error);
    // The unused container is destroyed after the install has answered, so the lookup below is
    // meaningful only after waiting for it.
    drain();
    EXPECT_TRUE(logs().contains("App no longer needs data container for plugin with id com.example.watch.face; removing it"));
    EXPECT_FALSE(kestros::bundle::ContainerManager::shared().lookup(kestros::bundle::ContentClass::PluginData,
                                                                     "com.example.watch.face"));
    EXPECT_EQ(readText((*installed("com.example.watch")->bundle()->dataContainer())->containerURL() / "Documents/kept.txt"),
              "mine");
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
}

// The rename of the data container comes before the bundle swap. When it fails, the old version
// must still be in place, even though its data directory was already lost here.
TEST_F(ServiceTest, ADataContainerThatCannotBeRenamedFailsTheUpdateBeforeTheSwap) {
    ASSERT_FALSE(install(appPackage({}, "v1")).error);
    const fs::path before = installed("com.example.watch")->bundle()->bundleURL();
    auto data = installed("com.example.watch")->bundle()->dataContainer();
    ASSERT_TRUE(data);
    // Its directory is gone, so the container manager cannot move it to a new name.
    fs::remove_all((*data)->containerURL());
    auto a = install(appPackage({.version = "2"}, "v2"));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 4) << a.error->description();
    EXPECT_FALSE(a.error->stringInfo("LegacyErrorString"));
    EXPECT_EQ(a.error->localizedDescription(), "Failed to regenerate data container UUID for com.example.watch");
    // The outer error says which step failed and for which app; the container manager's own error
    // has to stay attached beneath it, recognised here by its domain.
    ASSERT_TRUE(a.error->underlying());
    EXPECT_EQ(a.error->underlying()->domain(), kestros::bundle::kContainerErrorDomain);
    EXPECT_EQ(installed("com.example.watch")->bundle()->bundleURL(), before) << "the installed version was replaced";
}

TEST_F(ServiceTest, ADroppedExtensionWithoutADataContainerIsOnlyLogged) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    AppSpec s;
    s.subBundles = {wristExtension()};
    ASSERT_FALSE(install(appPackage(s, "v1")).error);
    auto face = pluginData(installed("com.example.watch"));
    ASSERT_TRUE(face);
    // Takes the container away behind the app's back, while the installed version 1 still has its
    // extension. The drain makes sure it is gone before the update looks for it.
    kestros::bundle::ContainerManager::shared().destroy(face->container(), nullptr);
    drain();
    s.version = "2";
    s.subBundles.clear();
    logs().clear();
    auto a = install(appPackage(s, "v2"));
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
    // A container that should be removed and isn't there is no obstacle: the end state is the
    // wanted one, so the update goes on and leaves a log line.
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(logs().contains("Failed to fetch data container for no longer present plugin with id com.example.watch.face"));
}

// A normal update gives the data container a new directory. A placeholder set aside next to the
// app replaces nothing, so here the path has to stay the same.
TEST_F(ServiceTest, APlaceholderBesideAnInstalledAppLeavesItsDataContainerWhereItIs) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto before = installed("com.example.watch")->bundle()->dataContainer();
    ASSERT_TRUE(before);
    AppSpec placeholder;
    placeholder.version = "5";
    ASSERT_FALSE(install(appPackage(placeholder, "ph"), Value::dictionary({{"PackageType", Value("Placeholder")}})).error);
    auto after = installed("com.example.watch")->bundle()->dataContainer();
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)->containerURL(), (*before)->containerURL());
}

TEST_F(ServiceTest, AnUpdateOfAVPNPluginStopsItsSessionsFirst) {
    namespace vpn = kestros::net::vpn;
    AppSpec s;
    s.identifier = "com.example.tunnel";
    s.applicationIdentifier = "TEAM.com.example.tunnel";
    s.extraEntitlements = {{"com.quillon.networking.vpn.configuration", Value(true)}};
    // Two sessions are started before anything is installed. The filter one belongs to no plug-in
    // of this test and serves as a control: stopping all sessions instead of the updated plug-in's
    // own would be noticed.
    vpn::startSession("com.example.tunnel");
    vpn::startSession("com.example.filter");
    // The plug-in is placed directly in a Payload folder, and the install is given the folder
    // above it.
    makeApp(inbox / "vpn1/Payload", s, *identity, "Tunnel.vpnplugin");
    auto first = install(inbox / "vpn1");
    ASSERT_FALSE(first.error) << first.error->description();
    // A first install has nothing running to stop.
    EXPECT_EQ(vpn::pluginsWithSessions(), (std::vector<std::string>{"com.example.filter", "com.example.tunnel"}));
    EXPECT_FALSE(logs().contains("Asking networking stack to unload VPN plugin"));

    s.version = "2";
    makeApp(inbox / "vpn2/Payload", s, *identity, "Tunnel.vpnplugin");
    auto second = install(inbox / "vpn2");
    ASSERT_FALSE(second.error) << second.error->description();
    // After the update only the tunnel's session is gone. The two log lines show that the
    // unloading was both asked for and confirmed.
    EXPECT_EQ(vpn::pluginsWithSessions(), std::vector<std::string>{"com.example.filter"});
    EXPECT_TRUE(logs().contains("Asking networking stack to unload VPN plugin with identifier com.example.tunnel"));
    EXPECT_TRUE(logs().contains("Plugin com.example.tunnel was unloaded"));
}

// An installable of an app folder made outside any package, for the stages run one by one.
std::shared_ptr<PLNInstallableBundle> installableFor(const fs::path& app, const fs::path& stagingRoot, Value options) {
    auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(app);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_TRUE(b) << b.error().description();
    return std::make_shared<PLNInstallableBundle>(*b, stagingRoot, PLNPackageDirectory, std::move(options), nullptr);
}

// Neither spec carries the upgrade entitlement, and preflight passes for both. The rows differ in
// whether the device has a built-in app of the same identifier, and this alone decides whether the
// incoming app must be checked for the entitlement.
TEST_F(ServiceTest, OnlyABuiltInAppIsHeldToTheUpgradeEntitlements) {
    makeApp(PLNGlobalConfiguration::sharedInstance().systemAppsDirectory(), {.identifier = "com.example.clock", .version = "10.1"},
            *identity, "Clock.app");
    struct Case {
        const char* name;
        AppSpec spec;
        bool checked;
    } cases[] = {
        {"a user app", {}, false},
        {"a newer built-in app", {.identifier = "com.example.clock", .version = "10.10"}, true},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inst = installableFor(makeApp(inbox / ("up" + std::to_string(++n)), c.spec, *identity), inbox, Value::dictionary({}));
        auto st = inst->performPreflight();
        ASSERT_TRUE(st) << st.error().description();
        EXPECT_EQ(inst->checkIncomingUpgradeEntitlement(), c.checked);
        EXPECT_TRUE(inst->frameworkBundles().empty());
    }
}

TEST_F(ServiceTest, OptionDataIsWrittenBesideTheBundleAndAFailedWriteLeavesNoContainer) {
    // The stages run on this thread; the teardown's destruction waits for drain().
    kestros::dispatch::useManualScheduler();
    kestros::log::setlogmask(0xFF);
    // The store options count only as data values; a string, as in the last entry below, is a
    // different kind. The text is copied byte by byte without a closing zero, so "meta-data" makes
    // the 9 bytes that the log line reports.
    auto bytes = [](const std::string& t) { return Value::data(kestros::plist::Bytes(t.begin(), t.end())); };
    const Value options = Value::dictionary({{"GeoJSON", bytes("geo")},
                                             {"MelodelArtwork", bytes("art!")},
                                             {"MelodelMetadata", bytes("meta-data")},
                                             {"MelodelArtworkIgnored", Value("not data")}});
    fs::path staging = inbox / "staging";
    fs::create_directories(staging);
    // The stages are called one at a time on an installable built by hand, since a finished
    // install would neither show the temporary container nor let it be dropped.
    auto inst = installableFor(makeApp(inbox / "one", {}, *identity), staging, options);
    ASSERT_TRUE(inst->performInstallation());
    fs::path c = inst->bundleContainer()->containerURL();
    EXPECT_EQ(readText(c / "GeoJSON"), "geo");
    EXPECT_EQ(readText(c / "MelodelArtwork"), "art!");
    // This option is the one whose file name differs from its key: the file gets the ending
    // ".plist".
    EXPECT_EQ(readText(c / "MelodelMetadata.plist"), "meta-data");
    EXPECT_TRUE(logs().contains("Wrote 9 bytes of data from options key MelodelMetadata to " + (c / "MelodelMetadata.plist").string()));
    bool recorded = false;
    for (auto& r : PLNTransactionLog::recordsForTests())
        recorded |= r.scenario == "CreateContainer" && r.step == 0 && r.success && r.identifier == "com.example.watch";
    EXPECT_TRUE(recorded);
    // The installable is the last owner of a container that didn't go live, so letting go of it
    // schedules the destruction, and drain() carries it out. The path was copied beforehand for
    // that reason.
    inst.reset();
    drain();
    EXPECT_FALSE(fs::exists(c)) << "a container that never went live stays behind";

    // A folder of that name already in the container (carried over from the staging area) makes
    // the write fail; the temporary container goes with the installable.
    fs::create_directories(staging / "GeoJSON/inner");
    logs().clear();
    inst = installableFor(makeApp(inbox / "two", {}, *identity), staging, options);
    auto st = inst->performInstallation();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 24) << st.error().description();
    EXPECT_EQ(st.error().stringInfo("LegacyErrorString").value_or(""), "GeoJSONCaptureFailed");
    EXPECT_NE(st.error().localizedDescription().find("Failed to write GeoJSON data to"), std::string::npos);
    // The container exists even after the failure, and its path must be read while the installable
    // still holds it.
    c = inst->bundleContainer()->containerURL();
    inst.reset();
    drain();
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(logs().contains("Successfully cleaned up orphaned temp bundle container for com.example.watch"));
}

// Writing the file and giving it its protection class form one step: if the class can't be set,
// the file counts as not written. Three installs show this: a normal one, one where setting the
// class fails, and one on a locked device.
TEST_F(ServiceTest, OptionDataFilesCarryNoProtectionClassAndAFailedClassIsAFailedWrite) {
    kestros::dispatch::useManualScheduler();
    auto bytes = [](const std::string& t) { return Value::data(kestros::plist::Bytes(t.begin(), t.end())); };
    const Value options = Value::dictionary({{"GeoJSON", bytes("geo")}, {"MelodelArtwork", bytes("art!")}});
    fs::path staging = inbox / "staging";
    fs::create_directories(staging);
    auto inst = installableFor(makeApp(inbox / "one", {}, *identity), staging, options);
    ASSERT_TRUE(inst->performInstallation());
    fs::path c = inst->bundleContainer()->containerURL();
    for (const char* name : {"GeoJSON", "MelodelArtwork"}) {
        SCOPED_TRACE(name);
        auto cls = PLNFileManager::defaultManager().dataProtectionClassOfItemAtURL(c / name);
        ASSERT_TRUE(cls) << cls.error().description();
        EXPECT_EQ(*cls, 4) << "the store data must be readable while the device is locked";
    }
    // Temporary files are recognised by a leading dot, so a container whose names all start
    // otherwise shows that each write was finished and nothing was left beside it.
    for (const auto& e : fs::directory_iterator(c))
        EXPECT_NE(e.path().filename().string().front(), '.') << "a temporary file stayed behind: " << e.path();
    inst.reset();
    drain();

    // The class cannot be given: the file is not written and nothing half-made is left.
    kestros::bundle::setProtectionClassFaultForTests([](int, int cls) { return cls == 4 ? EIO : 0; });
    inst = installableFor(makeApp(inbox / "two", {}, *identity), staging, options);
    auto st = inst->performInstallation();
    kestros::bundle::setProtectionClassFaultForTests({});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 24) << st.error().description();
    EXPECT_EQ(st.error().stringInfo("LegacyErrorString").value_or(""), "GeoJSONCaptureFailed");
    ASSERT_TRUE(st.error().underlying());
    // The errno from the class call must survive beneath the capture error, or the cause would be
    // lost behind the general code 24.
    EXPECT_EQ(st.error().underlying()->code(), EIO);
    c = inst->bundleContainer()->containerURL();
    EXPECT_FALSE(fs::exists(c / "GeoJSON"));
    for (const auto& e : fs::directory_iterator(c))
        EXPECT_NE(e.path().filename().string().front(), '.') << "a temporary file stayed behind: " << e.path();
    inst.reset();
    drain();

    // A locked device does not keep the store data from being written.
    kestros::bundle::setDeviceLocked(true);
    inst = installableFor(makeApp(inbox / "three", {}, *identity), staging, options);
    st = inst->performInstallation();
    kestros::bundle::setDeviceLocked(false);
    ASSERT_TRUE(st) << st.error().description();
    EXPECT_EQ(readText(inst->bundleContainer()->containerURL() / "GeoJSON"), "geo");
    inst.reset();
    drain();
}

TEST_F(ServiceTest, OnlyADowngradeToAPlaceholderTellsThatTheDemotionIsComplete) {
    // The notice follows the deletion of the replaced container, which reports on a worker; the
    // state outlives the test so that a late report never reaches a dead frame.
    struct Seen {
        // Guards posted, which is filled by the observer on whatever thread the notice arrives and
        // read by the test under the same lock.
        std::mutex m;
        std::condition_variable cv;
        std::vector<kestros::notify::UserInfo> posted;
    };
    auto seen = std::make_shared<Seen>();
    auto token = kestros::notify::DistributedCenter::defaultCenter().addImmediateObserver(
        PLNDemotionCompleteNotification, std::nullopt, [seen](const auto& n) {
            std::lock_guard l(seen->m);
            seen->posted.push_back(n.userInfo);
            seen->cv.notify_all();
        });
    ASSERT_TRUE(token);
    // Removes the observer on every way out, including an ASSERT that returns early. Otherwise it
    // would go on collecting notices of later tests.
    struct Unobserve {
        kestros::notify::ObserverToken t;
        ~Unobserve() { kestros::notify::DistributedCenter::defaultCenter().removeObserver(t); }
    } unobserve{*token};
    const Value placeholder("Placeholder");
    // The downgrade comes last: a notice of any earlier case would already be there.
    struct Case {
        const char* name;
        Value options;
    } cases[] = {
        {"a first install", Value::dictionary({})},
        {"an update", Value::dictionary({})},
        {"a placeholder over the app without the downgrade option", Value::dictionary({{"PackageType", placeholder}})},
        {"a downgrade to a placeholder", Value::dictionary({{"PackageType", placeholder}, {"DowngradeToPlaceholder", Value(true)}})},
    };
    // The versions run from 1 to 4, so each package is newer than the one before and no case fails
    // for its version.
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.version = std::to_string(++n);
        auto a = install(appPackage(s, "demote" + std::to_string(n)), c.options);
        ASSERT_FALSE(a.error) << a.error->description();
    }
    std::unique_lock l(seen->m);
    // The wait ends with the first notice. Exactly one is then demanded, so a notice from the
    // first three cases, which were over by then, would make the count too high.
    ASSERT_TRUE(seen->cv.wait_for(l, std::chrono::seconds(30), [&] { return !seen->posted.empty(); }))
        << "the downgrade told nobody";
    ASSERT_EQ(seen->posted.size(), 1u);
    EXPECT_EQ(seen->posted[0].getString("CFBundleIdentifier").value_or(""), "com.example.watch");
    EXPECT_TRUE(installed("com.example.watch")->bundle()->isPlaceholder());
}

TEST_F(ServiceTest, RecordsAreRefusedWhenExtensionsAndTheirDataContainersDoNotPair) {
    kestros::dispatch::useManualScheduler();
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    AppSpec s;
    s.subBundles = {wristExtension()};
    auto inst = installableFor(makeApp(inbox / "pair", s, *identity), inbox, Value::dictionary({}));
    // Preflight fills the list of extensions, and the count of one is asserted, so that the
    // mismatch further down is known to be one against none.
    ASSERT_TRUE(inst->performPreflight());
    ASSERT_EQ(inst->pluginBundles().size(), 1u);
    ASSERT_TRUE(inst->performInstallation());
    // Only the app gets its data container; the extension has none.
    auto d = inst->bundleContainer()->bundle()->dataContainerCreatingIfNeeded(true, false, nullptr);
    ASSERT_TRUE(d) << d.error().description();
    inst->setDataContainer(*d);
    auto r = inst->openrailDictionaries();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 4);
    EXPECT_EQ(r.error().localizedDescription(), "Have 1 plugins and 0 plugin data containers; they should be equal.");
    inst.reset();
    drain();
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
}

TEST_F(ServiceTest, ADiskImageAppHasNoContainerKindToInstallInto) {
    auto dirs = PLNGlobalConfiguration::sharedInstance().diskImageApplicationsDirectories();
    ASSERT_FALSE(dirs.empty());
    // The app's folder decides its type: it's built inside a directory for disk image apps, and
    // the assertion below makes sure that it was recognised as such before the install is tried.
    auto inst = installableFor(makeApp(dirs[0], {.identifier = "com.example.devtool"}, *identity, "Tool.app"), inbox, Value::dictionary({}));
    ASSERT_EQ(inst->bundle()->bundleType(), PLNBundleTypeDiskImageApp);
    auto st = inst->performInstallation();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 4);
    EXPECT_EQ(st.error().localizedDescription(), "Don't know how to create bundle container for installable type 3");
}

// The trace is: placeholder, no count; version 2 over the placeholder, one install; version 3 over
// version 2, one update and the install count still at 1. What was there before decides the
// counter, not whether the identifier was known.
TEST_F(ServiceTest, InstallAndUpdateCountsFollowWhatWasInstalledBefore) {
    // Returns a copy, so reading a name that isn't there with [] adds it to that copy and not to
    // the recorder.
    auto counters = [] { return kestros::metrics::recorder().counters(); };
    const Value placeholder = Value::dictionary({{"PackageType", Value("Placeholder")}});
    ASSERT_FALSE(install(appPackage({}, "ph"), placeholder).error);
    // Asks with count() because a counter that exists with the value 0 would already be wrong
    // here.
    EXPECT_EQ(counters().count("InstallCount.com.example.watch"), 0u) << "a placeholder install counted";
    ASSERT_FALSE(install(appPackage({.version = "2"}, "real"))
                     .error);  // over the placeholder: a first real install
    EXPECT_EQ(counters()["InstallCount.com.example.watch"], 1);
    EXPECT_EQ(counters().count("UpdateCount.com.example.watch"), 0u);
    ASSERT_FALSE(install(appPackage({.version = "3"}, "update")).error);
    EXPECT_EQ(counters()["InstallCount.com.example.watch"], 1);
    EXPECT_EQ(counters()["UpdateCount.com.example.watch"], 1);
}

// Preflight turns the outer file into a link only if the sealed file is there to point to. Without
// it the outer file is the only copy, and a link would lose its content and lead nowhere.
TEST_F(ServiceTest, ACodeResourcesFileBesideTheSealedOneBecomesALinkToIt) {
    struct Case {
        const char* name;
        bool topIsLink;
        bool sealed;
        bool linked;  // expected after preflight
    } cases[] = {
        {"a copy beside the sealed file", false, true, true},
        {"already a link", true, true, true},
        {"no sealed file", false, false, false},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path app = makeApp(inbox / ("cr" + std::to_string(++n)), {}, *identity);
        fs::path top = app / "CodeResources";
        // Removes whatever makeApp may have left under this name, so that the row alone decides
        // between link and file; creating a link over an existing file would fail.
        fs::remove(top);
        if (c.sealed) writeText(app / "_CodeSignature/CodeResources", "sealed");
        else fs::remove(app / "_CodeSignature/CodeResources");
        if (c.topIsLink) fs::create_symlink("_CodeSignature/CodeResources", top);
        else writeText(top, "stale copy");
        auto inst = installableFor(app, inbox, Value::dictionary({}));
        auto st = inst->performPreflight();
        ASSERT_TRUE(st) << st.error().description();
        EXPECT_EQ(fs::is_symlink(top), c.linked);
        if (c.linked) {
            // The link is relative, so it still leads to the sealed file after the bundle has been
            // moved into its container.
            EXPECT_EQ(fs::read_symlink(top), "_CodeSignature/CodeResources");
        } else {
            EXPECT_EQ(readText(top), "stale copy");
        }
    }
}

TEST_F(ServiceTest, TheInstallTypeComesFromTheOptionOrFromTheInstalledApp) {
    // Looks the app up afresh on every call, because each install replaces the bundle. A record
    // that can't be read gives nullopt and so differs from a stored 0.
    auto installType = [&]() -> std::optional<uint64_t> {
        auto t = installed("com.example.watch")->bundle()->orlInstallType();
        return t ? std::optional<uint64_t>(*t) : std::nullopt;
    };
    ASSERT_FALSE(install(appPackage({}, "v1")).error);
    EXPECT_EQ(installType(), 0u);
    // An unreadable record on the installed app: the update goes on without one.
    const uint16_t shortValue = 1;
    // Writes two bytes where a full number is expected, over the record the install left, to get a
    // value that exists but can't be read.
    ASSERT_EQ(lsetxattr(installed("com.example.watch")->bundle()->bundleURL().c_str(), PLNInstallTypeAttribute, &shortValue,
                        sizeof shortValue, 0),
              0);
    ASSERT_FALSE(install(appPackage({.version = "2"}, "v2")).error);
    EXPECT_TRUE(logs().contains("Failed to get installType from existing placeholder bundle"));
    EXPECT_EQ(installType(), 0u);
    // From here the value is followed through three versions: 3 sets it to 7 by option, 4 gives no
    // option and inherits 7, and 5 gives the text "9", which is ignored, so 7 is inherited again.
    ASSERT_FALSE(install(appPackage({.version = "3"}, "v3"), Value::dictionary({{"ORLInstallType", Value(int64_t(7))}})).error);
    EXPECT_EQ(installType(), 7u);
    ASSERT_FALSE(install(appPackage({.version = "4"}, "v4")).error);
    EXPECT_EQ(installType(), 7u) << "the installed app's type was not carried over";
    // A value that is no number counts as none.
    ASSERT_FALSE(install(appPackage({.version = "5"}, "v5"), Value::dictionary({{"ORLInstallType", Value("9")}})).error);
    EXPECT_EQ(installType(), 7u);
}

TEST_F(ServiceTest, AnUpdateOverAnAppWithoutApplicationIdentifierIsCountedByHowThatAppWasSigned) {
    // A separate trusted authority issues the platform identity, so the second row differs from
    // the developer row in who signed the old app.
    auto maker = *cs::createAuthority("Maker", true);
    ASSERT_TRUE(cs::trustAuthority(maker));
    auto platform = *cs::issueIdentity(maker, "CN=Platform");
    // Only an installed app authorised by a developer's profile (or without signing information)
    // counts under the first name; any other signature, ad-hoc ones included, under the second.
    enum class Old { AdHoc, Platform, Developer };
    struct Case {
        // The rows name the counter that must go up; the other name must not appear, which the
        // size check at the end covers.
        const char* name;
        Old old;
        const char* counter;
    } cases[] = {
        {"an ad-hoc app", Old::AdHoc, "com.quillon.Placeron.InstalledQuillonSignedMissingApplicationIdentifier.com.example.watch"},
        {"a platform-signed app", Old::Platform, "com.quillon.Placeron.InstalledQuillonSignedMissingApplicationIdentifier.com.example.watch"},
        {"a developer-signed app", Old::Developer, "com.quillon.Placeron.InstalledMissingApplicationIdentifier.com.example.watch"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        AppSpec old;
        old.applicationIdentifier.reset();
        old.version = std::to_string(2 * n - 1);
        if (c.old != Old::AdHoc) {
            // Put in place directly: no install path takes such an app without the entitlement.
            if (c.old == Old::Platform) old.signer = &platform;
            auto app = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(makeApp(inbox / "old-direct", old, *identity));
            ASSERT_TRUE(app);
            auto bc = PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.watch");
            ASSERT_TRUE(bc);
            ASSERT_TRUE((*bc)->captureBundleByMoving(*app));
            // Replaces the app the previous row installed, following the update path, so one
            // container per identifier remains.
            ASSERT_TRUE((*bc)->makeContainerLiveReplacingContainer(installed("com.example.watch"), PLNReplaceForUpdate));
            // What the last install stored for the identifier is not this app's.
            ASSERT_TRUE(kestros::bundle::ContainerManager::shared().clearCodeSigningCache());
            drain();
        } else {
            old.adHoc = true;
            // An internal build is needed only to get the ad-hoc app in. The answer is withdrawn
            // before the update, which must be judged as on a customer device.
            kestros::device::setAnswerForTests("InternalBuild", Value(true));
            auto first = install(appPackage(old, "old"));
            kestros::device::setAnswerForTests("InternalBuild", std::nullopt);
            ASSERT_FALSE(first.error) << first.error->description();
        }
        // Cleared after the old app is in place, since its own install or update would be counted
        // too.
        kestros::metrics::recorder().clear();
        logs().clear();
        // With n = 2 the old app is version 3 and this one 4. It has the application identifier
        // again, so only the old side lacks it.
        auto second = install(appPackage({.version = std::to_string(2 * n)}, "new"));
        ASSERT_FALSE(second.error) << second.error->description();
        EXPECT_TRUE(logs().contains("Allowing update to app com.example.watch even though the older version does not have the "
                                    "application-identifier entitlement."));
        auto counters = kestros::metrics::recorder().counters();
        EXPECT_EQ(counters[c.counter], 1);
        EXPECT_EQ(counters.size(), 2u) << "one of the two names and the update count";
    }
}

TEST_F(ServiceTest, AnAppNamedLikeABuiltInFrameworkIsRefusedFirst) {
    makeApp(PLNGlobalConfiguration::sharedInstance().systemFrameworksRootDirectory() / "Frameworks",
            {.identifier = "com.example.watch"}, *identity, "Watch.framework");
    AppSpec s;
    // Without a companion the install would end with code 97, as the enforcement test shows.
    // Getting 57 proves that the clash with the built-in framework is found earlier.
    s.companion.reset();  // would fail later with its own code
    auto a = install(appPackage(s));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 57) << a.error->description();
    EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), "ApplicationAlreadyInstalled");
}

// Harbors of type 2 and type 4 are registered before the first install, one for the app and one
// for its extension. The install has to make their containers the live ones, and the content of
// each must turn up under the right owner.
TEST_F(ServiceTest, ContainersKeptFromAnUninstalledAppAreTakenOverAfterTheSwap) {
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    auto harbor = [&](const std::string& id, int64_t type, const std::string& text) {
        fs::path data = inbox / ("kept-" + id);
        writeText(data / "Documents/notes.txt", text);
        ASSERT_TRUE(PLNSafeHarborManager::defaultManager().registerSafeHarbor(data, id, type));
    };
    harbor("com.example.watch", 2, "app notes");
    harbor("com.example.watch.face", 4, "face notes");
    AppSpec s;
    s.subBundles = {wristExtension()};
    auto a = install(appPackage(s));
    kestros::bundle::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
    ASSERT_FALSE(a.error) << a.error->description();
    // A harbor is kept without knowing a parent, so the absence is normal and must not be
    // reported, unlike for the ordinary extension container in the next test.
    EXPECT_FALSE(logs().contains("No parent bundle ID set for plugin container")) << "a kept container is expected to have none";
    auto app = installed("com.example.watch");
    auto data = app->bundle()->dataContainer();
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)->status(), uint32_t(PLNContainerLive));
    EXPECT_EQ(readText((*data)->containerURL() / "Documents/notes.txt"), "app notes");
    auto face = std::dynamic_pointer_cast<PLNPluginDataContainer>(pluginData(app));
    ASSERT_TRUE(face);
    EXPECT_EQ(face->status(), uint32_t(PLNContainerLive));
    // Taking over the container also has to record the app as parent, which the harbor didn't
    // have.
    EXPECT_EQ(face->parentBundleID().value_or(""), "com.example.watch");
    EXPECT_EQ(readText(face->containerURL() / "Documents/notes.txt"), "face notes");
}

TEST_F(ServiceTest, AnExtensionContainerWithoutParentIsLoggedAndTakenOver) {
    namespace kb = kestros::bundle;
    kb::setExtensionPointDescriptionForTests("com.quillon.vantlekit", Value::dictionary({}));
    // Makes an extension container live with neither harbor information nor a parent. The install
    // meets it as an existing container and must use it, though it logs what is lacking.
    auto t = kb::ContainerManager::shared().temporaryContainer(kb::ContentClass::PluginData, "com.example.watch.face");
    ASSERT_TRUE(t);
    ASSERT_TRUE(kb::ContainerManager::shared().replace(nullptr, t->container, nullptr));
    AppSpec s;
    s.subBundles = {wristExtension()};
    auto a = install(appPackage(s));
    kb::setExtensionPointDescriptionForTests("com.quillon.vantlekit", std::nullopt);
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(logs().contains("No parent bundle ID set for plugin container"));
}

// Gives 0 if the file can't be examined, which matches none of the expected modes. lstat looks at
// a link itself, so a link doesn't report the mode of its target.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(ServiceTest, PostFlightCopiesListedVPNPluginsAndMakesTheExecutableRunnable) {
    AppSpec tunnel;
    tunnel.identifier = "com.example.tunnel";
    tunnel.applicationIdentifier = "TEAM.com.example.tunnel";
    tunnel.extraEntitlements = {{"com.quillon.networking.vpn.configuration", Value(true)}};
    makeApp(inbox / "vpn/Payload", tunnel, *identity, "Tunnel.vpnplugin");
    auto v = install(inbox / "vpn");
    ASSERT_FALSE(v.error) << v.error->description();

    AppSpec s;
    // Lists one plug-in that is installed and one that isn't. The second is only logged, and the
    // step still succeeds.
    s.extraInfo = {{"VPNPlugin", Value::array({Value("com.example.tunnel"), Value("com.example.missing")})}};
    auto inst = installableFor(makeApp(inbox / "direct", s, *identity), inbox, Value::dictionary({}));
    ASSERT_TRUE(inst->performInstallation());
    logs().clear();
    auto st = inst->postFlightInstallation();
    ASSERT_TRUE(st) << st.error().description();
    fs::path c = inst->bundleContainer()->containerURL();
    // The copy lies beside the app bundle in the app's container, not inside it, so the sealed
    // content of the bundle is left alone.
    EXPECT_TRUE(fs::exists(c / "Tunnel.vpnplugin/Info.plist"));
    EXPECT_TRUE(logs().contains("No VPN plugin container found with ID com.example.missing for app com.example.watch"));
    EXPECT_EQ(modeOf(inst->bundleContainer()->bundle()->executableURL()), 0755u);
    // The post-flight step also creates the data container, after the plug-ins were copied; the
    // next test relies on that order.
    EXPECT_TRUE(inst->dataContainer());
}

TEST_F(ServiceTest, AListedVPNPluginThatCannotBeCopiedFailsPostFlight) {
    AppSpec tunnel;
    tunnel.identifier = "com.example.tunnel";
    tunnel.applicationIdentifier = "TEAM.com.example.tunnel";
    tunnel.extraEntitlements = {{"com.quillon.networking.vpn.configuration", Value(true)}};
    makeApp(inbox / "vpn/Payload", tunnel, *identity, "Tunnel.vpnplugin");
    ASSERT_FALSE(install(inbox / "vpn").error);
    auto plugin = PLNBundleContainer::vpnPluginBundleContainerWithIdentifier("com.example.tunnel", false, nullptr);
    ASSERT_TRUE(plugin && (*plugin)->bundle());
    // Something no copy can take: a pipe inside the installed plug-in.
    fs::path fromPlugin = (*plugin)->bundle()->bundleURL();
    // The pipe is added to the installed plug-in, after its own install, so that only the copy
    // made for the second app meets it.
    ASSERT_EQ(mkfifo((fromPlugin / "pipe").c_str(), 0600), 0);

    AppSpec s;
    s.extraInfo = {{"VPNPlugin", Value::array({Value("com.example.tunnel")})}};
    auto inst = installableFor(makeApp(inbox / "direct", s, *identity), inbox, Value::dictionary({}));
    ASSERT_TRUE(inst->performInstallation());
    auto st = inst->postFlightInstallation();
    ASSERT_FALSE(st);
    // A plug-in that isn't installed is skipped, but one that is there and can't be copied is an
    // error, with the source path in the message.
    EXPECT_EQ(st.error().code(), 29) << st.error().description();
    EXPECT_EQ(st.error().stringInfo("LegacyErrorString").value_or(""), "PluginCopyFailed");
    EXPECT_NE(st.error().localizedDescription().find("Failed to copy plugin from " + fromPlugin.string() + " to "), std::string::npos)
        << st.error().localizedDescription();
    EXPECT_FALSE(inst->dataContainer()) << "the step stops before the data container";
}

TEST_F(ServiceTest, AnExecutableWhoseModeCannotBeSetFailsPostFlight) {
    fs::path app = makeApp(inbox / "gone", {}, *identity);
    auto inst = installableFor(app, inbox, Value::dictionary({}));
    ASSERT_TRUE(inst->performInstallation());
    fs::path exe = inst->bundleContainer()->bundle()->executableURL();
    // Removed between the two stages: the bundle is complete while it's being installed, and only
    // the mode change finds the file gone.
    fs::remove(exe);
    auto st = inst->postFlightInstallation();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), 4);
    EXPECT_EQ(st.error().stringInfo("LegacyErrorString").value_or(""), "ExecutableTwiddleFailed");
    EXPECT_NE(st.error().localizedDescription().find("Failed to chmod " + exe.string() + " : " + strerror(ENOENT)), std::string::npos)
        << st.error().localizedDescription();
}

TEST_F(ServiceTest, APlaceholderBundleGetsItsDataContainerButNoExecutableModes) {
    fs::path app = makeApp(inbox / "ph", {}, *identity);
    // A mode that isn't runnable is set before the bundle is marked, so the final comparison can
    // tell "left alone" from "set to 0755".
    fs::permissions(app / "Exe", fs::perms(0644));
    ASSERT_TRUE(PLNFileManager::defaultManager().markBundleAsPlaceholder(app));
    auto inst = installableFor(app, inbox, Value::dictionary({{"PackageType", Value("Placeholder")}}));
    ASSERT_TRUE(inst->performInstallation());
    auto st = inst->postFlightInstallation();
    ASSERT_TRUE(st) << st.error().description();
    // The two effects of post-flight are separate: the data container is made for a placeholder
    // too, the mode change is not.
    EXPECT_TRUE(inst->dataContainer());
    EXPECT_EQ(modeOf(inst->bundleContainer()->bundle()->executableURL()), 0644u);
}

// chmod follows symbolic links, so setting the mode by path would make the file behind the link
// runnable. The link points outside the container to a file with mode 0644, and that mode has to
// stay while the step itself succeeds.
TEST_F(ServiceTest, AnExecutableThatIsALinkNeverMakesItsTargetRunnable) {
    fs::path outside = inbox / "outside.txt";
    writeText(outside, "not a program");
    fs::permissions(outside, fs::perms(0644));
    fs::path app = makeApp(inbox / "link", {}, *identity);
    auto inst = installableFor(app, inbox, Value::dictionary({}));
    // Swapped for a link after the bundle was opened and checked.
    fs::remove(app / "Exe");
    fs::create_symlink(outside, app / "Exe");
    ASSERT_TRUE(inst->performInstallation());
    auto st = inst->postFlightInstallation();
    ASSERT_TRUE(st) << st.error().description();
    EXPECT_EQ(modeOf(outside), 0644u);
}

// The rows cross two kinds of damage, a resource changed after signing and an unsigned framework,
// with the kind of install. A changed resource is let through for developer and migrated installs.
// An unsigned framework stops even a migrated install, although its failed check is first logged
// as allowed.
TEST_F(ServiceTest, SealedResourcesAreCheckedUnlessDeveloperOrMigratedAndAMigratedFailureIsLogged) {
    const Value migrated = Value::dictionary({{"VerifyForMigrator", Value(true)}});
    struct Case {
        const char* name;
        Value options;
        bool unsignedFramework;
        bool installs;
        const char* logged;  // the migration line, for this bundle
    } cases[] = {
        {"a customer install", Value::dictionary({}), false, false, nullptr},
        {"a developer install", Value::dictionary({{"PackageType", Value("Developer")}}), false, true, nullptr},
        {"a migrated install", migrated, false, true, nullptr},
        {"a migrated app with an unsigned framework", migrated, true, false, "com.example.watch.own"},
        {"an unsigned framework", Value::dictionary({}), true, false, nullptr},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSpec s;
        s.version = std::to_string(++n);
        // A file covered by the seal, so that changing its text after signing breaks the seal
        // without touching the executable.
        s.files = {{"Resources/face.txt", "signed"}};
        if (c.unsignedFramework) s.subBundles = {{"Frameworks/Own.framework", "com.example.watch.own", {}, false}};
        fs::path pkg = appPackage(s, "res" + std::to_string(n));
        // Left out in the framework rows, so that the framework is the only thing wrong there.
        if (!c.unsignedFramework) writeText(pkg / "Payload/Watch.app/Resources/face.txt", "changed after signing");
        logs().clear();
        auto a = install(pkg, c.options);
        EXPECT_EQ(!a.error, c.installs) << (a.error ? a.error->description() : "installed");
        // logged may be null, which must not be appended to a string, so an empty text takes its
        // place; the line is then not used.
        const std::string line = std::string("Allowing app with failed verification for ") + (c.logged ? c.logged : "") +
                                 " to proceed with installation because it's being migrated.";
        if (c.logged) {
            EXPECT_TRUE(logs().contains(line));
        } else {
            // Looks for the beginning of the message only, so it catches the line for any bundle.
            EXPECT_FALSE(logs().contains("Allowing app with failed verification"));
        }
    }
}

// ---- uninstall and the uninstalled list -----------------------------------------------------

TEST_F(ServiceTest, UninstallRemovesTheAppAndRecordsIt) {
    // Without the marker the device keeps no uninstalled list, and the entry expected further down
    // would not be written.
    touchSyncMarker();
    ASSERT_FALSE(install(appPackage({})).error);
    auto a = uninstall(Value::array({Value("com.example.watch")}));
    ASSERT_FALSE(a.error);
    auto removed = a.result.getArray("UninstalledAppInfoArray");
    ASSERT_EQ(removed->size(), 1u);
    EXPECT_EQ((*removed)[size_t(0)].getString("CFBundleIdentifier"), "com.example.watch");
    EXPECT_FALSE(installed("com.example.watch"));
    EXPECT_TRUE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    EXPECT_EQ(kestros::metrics::recorder().counters()["UninstallCount.com.example.watch"], 1);
    // Not installed: an empty receipt and a failed end.
    auto again = uninstall(Value::array({Value("com.example.watch")}));
    // Uninstalling something that isn't there gives no error to the client. The caller learns it
    // from the empty array, the transaction log from a record without success.
    EXPECT_FALSE(again.error);
    EXPECT_EQ(again.result.getArray("UninstalledAppInfoArray")->size(), 0u);
    auto records = PLNTransactionLog::recordsForTests();
    EXPECT_FALSE(records.back().success);
}

TEST_F(ServiceTest, ADeletionThatFailsIsReportedAsAFailure) {
    touchSyncMarker();
    ASSERT_FALSE(install(appPackage({})).error);
    // Every deletion is refused, bundle and data alike. Uninstall still gives no error but must
    // not claim a removal: the receipt is empty, the record is a failure, and the identifier isn't
    // put on the list.
    PLNUninstallNotifier::setDestroyForTests(
        [](const kestros::bundle::ContainerPtr&) { return std::optional<kestros::Error>(kestros::Error::posix(EBUSY, "busy")); });
    int posted = 0, token = -1;
    // The notice is delivered on the main queue, so posted can change only when that queue runs,
    // which the drain further down takes care of. The registration is cancelled before the counter
    // goes out of scope.
    kestros::notify::notify_register_dispatch(PLNDeletionCompleteNotification, &token, kestros::dispatch::Queue::main(),
                                              [&](int) { ++posted; });
    auto a = uninstall(Value::array({Value("com.example.watch")}));
    ASSERT_FALSE(a.error);
    EXPECT_EQ(a.result.getArray("UninstalledAppInfoArray")->size(), 0u);
    EXPECT_FALSE(PLNTransactionLog::recordsForTests().back().success);
    EXPECT_FALSE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    EXPECT_TRUE(logs().contains("Failed to destroy containers:"));
    drain();
    EXPECT_EQ(posted, 1) << "watchers hear of the container manager's answer, a failed one too";
    kestros::notify::notify_cancel(token);
    PLNUninstallNotifier::setDestroyForTests(nullptr);
}

TEST_F(ServiceTest, ADataContainerLeftBehindDoesNotKeepTheAppFromCountingAsRemoved) {
    touchSyncMarker();
    ASSERT_FALSE(install(appPackage({})).error);
    // Only the data container's deletion fails; the bundle container goes.
    PLNUninstallNotifier::setDestroyForTests([](const kestros::bundle::ContainerPtr& c) {
        // The bundle container decides whether the app counts as removed. With only the data
        // container refused, the receipt, the record and the uninstalled list all report success,
        // and the left-over container is just logged; compare the test above, where both are
        // refused.
        return c->contentClass() == kestros::bundle::ContentClass::AppData
                   ? std::optional<kestros::Error>(kestros::Error::posix(EBUSY, "busy"))
                   : std::nullopt;
    });
    auto a = uninstall(Value::array({Value("com.example.watch")}));
    PLNUninstallNotifier::setDestroyForTests(nullptr);
    ASSERT_FALSE(a.error);
    EXPECT_FALSE(installed("com.example.watch"));
    ASSERT_EQ(a.result.getArray("UninstalledAppInfoArray")->size(), 1u);
    EXPECT_TRUE(PLNTransactionLog::recordsForTests().back().success);
    EXPECT_TRUE(PLNUninstalledAppList::sharedList().uninstalledDictionary().get("com.example.watch"));
    EXPECT_TRUE(logs().contains("Failed to destroy containers:"));
}

TEST_F(ServiceTest, UninstallOptionRules) {
    ASSERT_FALSE(install(appPackage({})).error);
    // The two options contradict each other, and the request is refused as a whole with code 25,
    // before anything is removed.
    auto bad = uninstall(Value::array({Value("com.example.watch")}),
                         Value::dictionary({{"UserDataOnly", Value(true)}, {"Placeholder", Value(true)}}));
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code(), 25);
    auto keep = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{"Placeholder", Value(true)}}));
    // No error, though nothing was done: the option restricts the request to placeholders, and a
    // full app simply doesn't match.
    EXPECT_FALSE(keep.error);
    EXPECT_TRUE(installed("com.example.watch")) << "\"Placeholder\" never removes a full app";
}

// ---- safe harbors, disk usage, snapshots ---------------------------------------------------

TEST_F(ServiceTest, SafeHarborRegisterListRemove) {
    fs::path data = inbox / "kept";
    writeText(data / "Documents/notes.txt", "keep me");
    std::optional<kestros::Error> e;
    client->registerSafeHarbor(Value(devicePath(data)), Value("com.example.gone"), Value(int64_t(2)), Value(),
                               [&](Value err) { e = PLNErrorFromValue(err); });
    ASSERT_FALSE(e) << e->description();
    Answer list;
    client->listSafeHarbors(Value(int64_t(2)), Value(), [&](Value r, Value err) { list = {r, PLNErrorFromValue(err)}; });
    ASSERT_FALSE(list.error);
    auto entry = list.result.getDictionary("com.example.gone");
    ASSERT_TRUE(entry);
    auto path = entry->getString("HarborPathKey");
    ASSERT_TRUE(path);
    EXPECT_EQ(readText(fs::path(*path) / "Documents/notes.txt"), "keep me");
    // The callbacks write into the same e, with nullopt on success, so each result has to be
    // checked before the next call overwrites it.
    client->removeSafeHarbor(Value("com.example.gone"), Value(int64_t(2)), Value(), [&](Value err) { e = PLNErrorFromValue(err); });
    EXPECT_FALSE(e);
    client->removeSafeHarbor(Value("com.example.gone"), Value(int64_t(2)), Value(), [&](Value err) { e = PLNErrorFromValue(err); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 26);
    // Type 1 supports no harbors. The code changes from 26 to 25, which also shows that e was set
    // anew by this call.
    client->registerSafeHarbor(Value(devicePath(data)), Value("com.example.gone"), Value(int64_t(1)), Value(),
                               [&](Value err) { e = PLNErrorFromValue(err); });
    EXPECT_EQ(e->code(), 25);
}

// Each kind of usage is calculated only if its option is given. One option gives a dictionary with
// that single key, and no option at all is an error with code 25 and not an empty answer.
TEST_F(ServiceTest, DiskUsageAnswersTheKindsAsked) {
    ASSERT_FALSE(install(appPackage({})).error);
    Answer a;
    client->fetchDiskUsage(Value::array({Value("com.example.watch")}), Value::dictionary({{"SharedDiskUsage", Value(true)}}),
                           [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    ASSERT_FALSE(a.error);
    auto usage = a.result.getDictionary("com.example.watch");
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->size(), 1u);
    EXPECT_TRUE(usage->get("SharedDiskUsage"));
    client->fetchDiskUsage(Value::array({Value("com.example.watch")}), Value::dictionary({{"StaticDiskUsage", Value(true)}}),
                           [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    // If the key is absent, value_or gives 0 and the comparison fails; a real app of this size is
    // expected to use more than 4000 bytes.
    EXPECT_GT(a.result.getDictionary("com.example.watch")->getUInt("StaticDiskUsage").value_or(0), 4000u);
    client->fetchDiskUsage(Value::array({Value("com.example.watch")}), Value::dictionary({}),
                           [&](Value r, Value e) { a = {r, PLNErrorFromValue(e)}; });
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 25);
}

// The test itself plays the running install by holding the write lock of the identifier. The
// snapshot on the other thread needs the lock for reading and has to wait until it's given back.
TEST_F(ServiceTest, SnapshotWaitsForAnInstallOfTheSameApp) {
    lock_identifiers_for_writing(std::vector<std::string>{"com.example.phone"});
    std::atomic<bool> answered{false};
    std::thread t([&] {
        client->snapshotVNKApp(Value("com.example.phone"), Value("file://" + devicePath(inbox / "snap")), Value(),
                               [&](Value, Value) { answered = true; });
    });
    // Waits until the other thread is seen queued as a reader, at most 50 * 10 ms = 500 ms.
    // Checking at once would prove little, as the thread might not have started yet.
    for (int i = 0; i < 50 && PLNInstallationLockCountsNow().identifierReaderCount == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits for the other thread to queue
    EXPECT_FALSE(answered.load());
    unlock_identifiers(std::vector<std::string>{"com.example.phone"});
    // Joined before answered is read, so the snapshot has finished, and before the locals that the
    // thread uses by reference are gone.
    t.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(PLNInstallationLockCountsNow().records, 0u);
}

// ---- developer disk images ---------------------------------------------------------------------

TEST_F(ServiceTest, DiskImageRecordsOfOneVanishedDirectoryNeverEraseTheOthers) {
    placerdtest::attachDiskImages({"/private/var/images/A", "/private/var/images/B"});
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    fs::path a = kestros::root::path("/private/var/images/A/Applications"), b = kestros::root::path("/private/var/images/B/Applications");
    makeApp(a, {.identifier = "com.example.a"}, *identity, "A.app");
    makeApp(b, {.identifier = "com.example.b"}, *identity, "B.app");
    tracker.checkDeveloperMount();
    // Registrations are made in the background, so they are waited for before the workspace is
    // asked what is registered.
    tracker.drainRegistrationsForTests();
    EXPECT_EQ(PLNRegistrationWorkspace::shared().registeredForTests().count((a / "A.app").string()), 1u);
    // A second look at an unchanged directory must stop at the comparison with its record and not
    // register the apps again.
    tracker.checkMountPoint(a);
    EXPECT_TRUE(logs().contains(a.string() + " is unchanged since last check"));
    fs::remove_all(a);
    tracker.checkDeveloperMount();
    tracker.drainRegistrationsForTests();
    auto map = tracker.recordMapForTests();
    EXPECT_FALSE(map.get(a.string()));
    ASSERT_TRUE(map.get(b.string())) << "the other directory keeps its record";
    EXPECT_TRUE(map.get(b.string())->getDictionary("IDToPathMap")->get("com.example.b"));
    EXPECT_EQ(PLNRegistrationWorkspace::shared().registeredForTests().count((a / "A.app").string()), 0u);
    EXPECT_EQ(PLNRegistrationWorkspace::shared().registeredForTests().count((b / "B.app").string()), 1u);
    // The record map lasts across starts: a new tracker finds B unchanged.
    PLNDeveloperDiskImageTracker::resetForTests();
    logs().clear();
    PLNDeveloperDiskImageTracker::sharedTracker().checkMountPoint(b);
    EXPECT_TRUE(logs().contains(b.string() + " is unchanged since last check"));
    placerdtest::attachDiskImages({});
}

TEST_F(ServiceTest, DiskImageEventIsActedOnOnlyForAMountTheDeviceLists) {
    auto event = [](const std::string& mount) {
        // Builds the event in the form the daemon receives it: a name, and a dictionary with the
        // mount path. The path is a claim of the sender and must be checked against the list of
        // mounted images.
        PLNHandleEvent(Value::dictionary({{"Name", Value(PLNDiskImageMountedEvent)},
                                          {"UserInfo", Value::dictionary({{"DiskImageMountPath", Value(mount)}})}}));
    };
    fs::path listed = kestros::root::path("/private/var/images/Dev"), other = kestros::root::path("/var/mobile/fake");
    makeApp(listed / "Applications", {.identifier = "com.example.dev"}, *identity, "Dev.app");
    // The false mount contains a complete app, so if it were scanned there would be something to
    // register and the checks below would fail.
    makeApp(other / "Applications", {.identifier = "com.example.fake"}, *identity, "Fake.app");
    placerdtest::attachDiskImages({"/private/var/images/Dev"});
    // Sent before the real event. When the registrations of the listed mount have been waited for,
    // one from this earlier event would be there as well.
    event("/var/mobile/fake");
    EXPECT_TRUE(logs().contains("not a mounted disk image of this device"));
    event("/private/var/images/Dev");
    PLNDeveloperDiskImageTracker::sharedTracker().drainRegistrationsForTests();
    auto& tracker = PLNDeveloperDiskImageTracker::sharedTracker();
    EXPECT_FALSE(tracker.recordMapForTests().get((other / "Applications").string()));
    EXPECT_TRUE(tracker.recordMapForTests().get((listed / "Applications").string()));
    EXPECT_EQ(PLNRegistrationWorkspace::shared().registeredForTests().count((other / "Applications/Fake.app").string()), 0u);
    // The inner value is a string, and the event has to be dropped with a log line and not read as
    // a dictionary.
    PLNHandleEvent(Value::dictionary({{"Name", Value(PLNDiskImageMountedEvent)}, {"UserInfo", Value("x")}}));
    EXPECT_TRUE(logs().contains("userInfo is not a dictionary"));
    placerdtest::attachDiskImages({});
}

// ---- start-up -----------------------------------------------------------------------------------

TEST_F(ServiceTest, FirstStartAfterBootDoesTheUpgradeWorkOnceAndAlwaysEmptiesStaging) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    // A left-over file is put into staging before each of the first two starts, because staging
    // must be emptied both at a first start after boot and at a later one.
    writeText(config.stagingRoot() / "left/over", "x");
    // The result says whether this is the first start since boot: true here, false for the second
    // call, and true again once the boot marker has been removed.
    EXPECT_TRUE(PLNPrepareDaemon());
    EXPECT_TRUE(logs().contains("Reboot detected"));
    EXPECT_TRUE(logs().contains("Did not find last build info"));
    EXPECT_TRUE(fs::exists(config.dataDirectory() / "LastBuildInfo.plist"));
    EXPECT_TRUE(fs::exists(config.roleUserMigrationMarkerFilePath()));
    EXPECT_TRUE(stagingEmpty());
    logs().clear();
    writeText(config.stagingRoot() / "left/over", "x");
    EXPECT_FALSE(PLNPrepareDaemon());
    EXPECT_FALSE(logs().contains("Reboot detected"));
    EXPECT_TRUE(stagingEmpty());
    // After a reboot with the same build: no upgrade steps.
    fs::remove(PLNFirstBootMarkerPath());
    logs().clear();
    EXPECT_TRUE(PLNPrepareDaemon());
    EXPECT_TRUE(logs().contains("skipping upgrade"));
}

}  // namespace

// ---- architecture ---------------------------------------------------------------------------

namespace {

// Fixture for checking executables against the device's processor. It builds small Mach-O files in
// memory, writes them under the test root, and on the way out withdraws the processor answers a
// test may have set, before the base class tears down the device.
class ArchitectureTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        for (const char* k : {"CPUType", "CPUSubtype", "Allows32BitExecutables"}) kestros::device::setAnswerForTests(k, std::nullopt);
        DeviceTest::TearDown();
    }
    fs::path file(const std::string& name, const macho::Bytes& bytes) {
        fs::path p = root() / name;
        // The stream is a temporary and is closed at the end of the statement, so the bytes are in
        // the file before its path is returned. Opening it truncates, so a file name can be used
        // again for other content.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    // For 32 bits the spec keeps its own processor type; for 64 bits type and subtype are set to
    // arm64. The text section is just filler that gives the slice some content.
    static macho::Bytes slice(bool is64) {
        macho::SliceSpec s;
        s.is64 = is64;
        if (is64) s.cpuType = macho::kCpuTypeArm64, s.cpuSubtype = macho::kCpuSubtypeArm64All;
        s.text.assign(64, 0x11);
        return macho::buildSlice(s);
    }
};

// Two codes are kept apart: 15 means a file that doesn't fit this device, 4 a file that can't be
// examined at all. Several rows use the same fat file and change only the device's answers, so the
// choice of the part is what they test.
TEST_F(ArchitectureTest, MachOEdgeCases) {
    auto fat = macho::buildFat({slice(false), slice(true)}, {{macho::kCpuTypeArm, macho::kCpuSubtypeArmV7K},
                                                              {macho::kCpuTypeArm64, macho::kCpuSubtypeArm64All}});
    macho::Bytes overlong = fat;
    // The count of parts is stored big-endian in bytes 4 to 7. Changing the first of them turns 2
    // into 0x10000002, about 268 million parts, which must be rejected before the table is walked.
    overlong[4] = 0x10;  // a count of parts the file cannot hold
    macho::Bytes littleFat = fat;
    // Reverses only the four bytes of the magic number. The file is then not taken for a fat file
    // and ends as one of a foreign architecture, code 15, and not as a damaged one, code 4.
    std::reverse(littleFat.begin(), littleFat.begin() + 4);
    struct Case {
        const char* name;
        macho::Bytes bytes;
        std::optional<Value> cpuType, allows32;
        int64_t code;  // 0: accepted
    } cases[] = {
        {"a 32-bit thin file on the watch", slice(false), std::nullopt, std::nullopt, 0},
        {"a fat file picks the 64-bit part on a 64-bit device", fat, Value(int64_t(macho::kCpuTypeArm64)), Value(false), 0},
        {"a 32-bit best part where 32-bit is not allowed", fat, std::nullopt, Value(false), 15},
        {"a fat header with more parts than the file", overlong, std::nullopt, std::nullopt, 4},
        {"a little-endian fat header is no fat file", littleFat, std::nullopt, std::nullopt, 15},
        {"a 32-bit thin file where 32-bit is not allowed", slice(false), std::nullopt, Value(false), 15},
        {"20 bytes of something", macho::Bytes(20, 0x42), std::nullopt, std::nullopt, 15},
        {"a 64-bit thin file on the 32-bit watch", slice(true), std::nullopt, std::nullopt, 15},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three answers are set in every row, with nullopt to withdraw them, so that nothing
        // from the row before remains. With no processor type given, the test device answers as
        // the 32-bit watch.
        kestros::device::setAnswerForTests("CPUType", c.cpuType);
        kestros::device::setAnswerForTests("CPUSubtype", c.cpuType ? std::optional<Value>(Value(int64_t(0))) : std::nullopt);
        kestros::device::setAnswerForTests("Allows32BitExecutables", c.allows32);
        // The path returned by file() lives until the end of the full expression, so its c_str()
        // is valid during the call. Every row overwrites the same file.
        auto st = PLNMachOFileMatchesMyArchitecture(file("exe", c.bytes).c_str());
        if (c.code == 0) {
            EXPECT_TRUE(st) << st.error().description();
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().code(), c.code) << st.error().description();
            if (c.code == 15) {
                EXPECT_EQ(st.error().stringInfo("LegacyErrorString").value_or(""), "IncorrectArchitecture");
            }
        }
    }
    // A null path must give an ordinary error and not be passed on to the system.
    EXPECT_EQ(PLNMachOFileMatchesMyArchitecture(nullptr).error().code(), 4);
}

}  // namespace
