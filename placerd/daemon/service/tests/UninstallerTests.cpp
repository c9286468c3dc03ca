// Uninstalling through the client connection: placeholder rules, built-in apps, VPN plug-ins and
// the transaction log's Begin/End lines.
#include <sys/xattr.h>

#include "kestros/net/VpnSessions.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

std::vector<PLNTransactionRecord> recordsFor(const std::string& id) {
    std::vector<PLNTransactionRecord> out;
    for (auto& r : PLNTransactionLog::recordsForTests())
        if (r.identifier == id) out.push_back(r);
    return out;
}

std::vector<std::string> receiptIDs(const Answer& a) {
    std::vector<std::string> out;
    if (auto arr = a.result.getArray("UninstalledAppInfoArray"))
        for (const auto& e : arr->elements()) out.push_back(e.getString("CFBundleIdentifier").value_or(""));
    return out;
}

void markPlaceholder(const fs::path& bundle) {
    uint32_t v = 1;
    ASSERT_EQ(lsetxattr(bundle.c_str(), PLNPlaceholderAttribute, &v, sizeof v, 0), 0);
}

// A built-in clock app whose installed bundle container holds only a placeholder of it.
void installBuiltInClockWithPlaceholder(const fs::path& inbox, const cs::SigningIdentity& who) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    makeApp(config.systemAppsDirectory(), {.identifier = "com.example.clock"}, who, "Clock.app");
    config.reScanSystemApps();
    auto placeholder = makeApp(inbox / "ph", {.identifier = "com.example.clock"}, who, "Clock.app");
    markPlaceholder(placeholder);
    auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(placeholder);
    ASSERT_TRUE(b);
    auto c = PLNBundleContainer::tempAppBundleContainerWithIdentifier("com.example.clock");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->captureBundleByMoving(*b));
    ASSERT_TRUE((*c)->makeContainerLive());
}

TEST_F(ServiceTest, UninstallPlaceholderOptionRulesOnAFullAppWithoutParallelPlaceholder) {
    struct Case {
        const char* name;
        Value options;
        bool appStays;
        const char* scenario;
        bool success;
    };
    const std::vector<Case> cases = {
        {"parallel only", Value::dictionary({{"UninstallParallelPlaceholder", Value(true)}}), true, "Uninstall (ParallelPlaceholder)", true},
        {"parallel if exists", Value::dictionary({{"ParallelPlaceholderOnlyIfExists", Value(true)}}), false,
         "Uninstall (ParallelPlaceholder)", true},
        {"placeholders only", Value::dictionary({{"UninstallPlaceholdersOnly", Value(true)}}), true, "Uninstall (ParallelPlaceholder)",
         false},
        {"placeholder", Value::dictionary({{"Placeholder", Value(true)}}), true, "Uninstall (Placeholder)", false},
        // Only the boolean true counts: a number or a text is no option at all.
        {"placeholder as number", Value::dictionary({{"Placeholder", Value(int64_t(1))}}), false, "Uninstall (Application)", true},
        {"parallel as text", Value::dictionary({{"UninstallParallelPlaceholder", Value("true")}}), false, "Uninstall (Application)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!installed("com.example.watch")) {
            ASSERT_FALSE(install(appPackage({})).error);
        }
        PLNTransactionLog::clearForTests();
        auto a = uninstall(Value::array({Value("com.example.watch")}), c.options);
        ASSERT_FALSE(a.error);
        EXPECT_EQ(bool(installed("com.example.watch")), c.appStays);
        EXPECT_EQ(receiptIDs(a).empty(), c.appStays);
        auto records = recordsFor("com.example.watch");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].text, "Begin");
        EXPECT_EQ(records[0].scenario, c.scenario);
        EXPECT_EQ(records[1].text, "End");
        EXPECT_EQ(records[1].scenario, c.scenario);
        EXPECT_EQ(records[1].success, c.success);
    }
}

TEST_F(ServiceTest, APlaceholderOptionForAnAppWithoutContainerBeginsNoScenario) {
    auto a = uninstall(Value::array({Value("com.example.none")}), Value::dictionary({{"Placeholder", Value(true)}}));
    ASSERT_FALSE(a.error);
    EXPECT_TRUE(receiptIDs(a).empty());
    auto records = recordsFor("com.example.none");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "End");
    EXPECT_EQ(records[0].scenario, "");
    EXPECT_FALSE(records[0].success);
    EXPECT_FALSE(logs().contains("Failed to look up container for")) << "a missing container is no failure";
}

TEST_F(ServiceTest, AnInstalledPlaceholderGoesWithPlaceholderOptionsAndStaysWithParallelOnly) {
    // A placeholder (not a parallel one) is uninstalled by "Placeholder" and by
    // "UninstallPlaceholdersOnly", and left by "UninstallParallelPlaceholder".
    for (const char* option : {"Placeholder", "UninstallPlaceholdersOnly", "UninstallParallelPlaceholder"}) {
        SCOPED_TRACE(option);
        if (!installed("com.example.watch")) {
            ASSERT_FALSE(install(appPackage({})).error);
        }
        markPlaceholder(installed("com.example.watch")->bundle()->bundleURL());
        auto a = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{option, Value(true)}}));
        ASSERT_FALSE(a.error);
        bool stays = std::string(option) == "UninstallParallelPlaceholder";
        EXPECT_EQ(bool(installed("com.example.watch")), stays);
    }
}

TEST_F(ServiceTest, TheParallelPlaceholderOfABuiltInAppIsItsWholeBundleContainer) {
    installBuiltInClockWithPlaceholder(inbox, *identity);
    ASSERT_TRUE(installed("com.example.clock"));

    // Without a placeholder option the built-in app is refused and its placeholder stays.
    auto refused = uninstall(Value::array({Value("com.example.clock")}));
    EXPECT_TRUE(receiptIDs(refused).empty());
    EXPECT_TRUE(logs().contains("com.example.clock is a built in app and cannot be uninstalled."));
    ASSERT_TRUE(installed("com.example.clock"));

    auto a = uninstall(Value::array({Value("com.example.clock")}), Value::dictionary({{"UninstallPlaceholdersOnly", Value(true)}}));
    ASSERT_FALSE(a.error);
    EXPECT_EQ(receiptIDs(a), std::vector<std::string>{"com.example.clock"});
    EXPECT_FALSE(installed("com.example.clock"));
    EXPECT_TRUE(logs().contains("Uninstalling parallel placeholder for com.example.clock at "));
    auto records = recordsFor("com.example.clock");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().scenario, "Uninstall (ParallelPlaceholder)");
    EXPECT_TRUE(records.back().success);
}

TEST_F(ServiceTest, UninstallingAnAppStopsItsVPNPluginAndListsIt) {
    touchSyncMarker();
    kestros::net::vpn::resetForTests();
    ASSERT_FALSE(install(appPackage({})).error);
    // The installed app names its VPN plug-in, which lives in a bundle container of its own.
    fs::path infoPath = installed("com.example.watch")->bundle()->bundleURL() / "Info.plist";
    Dictionary info(*kestros::plist::readFile(infoPath));
    info.set("VPNPlugin", Value::array({Value("com.example.tunnel")}));
    ASSERT_TRUE(kestros::plist::writeFile(infoPath, info.freeze(), kestros::plist::Format::Xml));
    auto tunnel = makeApp(inbox / "tunnel", {.identifier = "com.example.tunnel"}, *identity, "Tunnel.vpnplugin");
    auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(tunnel);
    ASSERT_TRUE(b);
    auto c = PLNBundleContainer::tempVPNPluginBundleContainerWithIdentifier("com.example.tunnel");
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->captureBundleByMoving(*b));
    ASSERT_TRUE((*c)->makeContainerLive());
    kestros::net::vpn::startSession("com.example.tunnel");

    auto a = uninstall(Value::array({Value("com.example.watch")}));
    ASSERT_FALSE(a.error);
    auto ids = receiptIDs(a);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "com.example.tunnel"), ids.end());
    EXPECT_EQ(kestros::net::vpn::stopRequestsForTests(), std::vector<std::string>{"com.example.tunnel"});
    EXPECT_TRUE(kestros::net::vpn::pluginsWithSessions().empty());
    EXPECT_TRUE(logs().contains("Plugin com.example.tunnel was unloaded"));
    auto list = PLNUninstalledAppList::sharedList().uninstalledDictionary();
    EXPECT_TRUE(list.get("com.example.watch"));
    EXPECT_TRUE(list.get("com.example.tunnel"));
    EXPECT_FALSE(PLNBundleContainer::vpnPluginBundleContainerWithIdentifier("com.example.tunnel", false, nullptr));
}

TEST_F(ServiceTest, UserDataOnlyEmptiesTheDataContainersAndKeepsTheApp) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto data = installed("com.example.watch")->bundle()->dataContainer();
    ASSERT_TRUE(data);
    writeText((*data)->containerURL() / "Documents/notes.txt", "gone soon");
    auto a = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{"UserDataOnly", Value(true)}}));
    ASSERT_FALSE(a.error);
    EXPECT_TRUE(installed("com.example.watch"));
    EXPECT_FALSE(fs::exists((*data)->containerURL() / "Documents/notes.txt"));
    auto records = recordsFor("com.example.watch");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().scenario, "Uninstall (User Stuff)");
    EXPECT_TRUE(records.back().success);
    // The percentages never go down.
    auto s = statuses();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[s.size() - 2], "RemovingApplication 50");
    EXPECT_EQ(s.back(), "GeneratingApplicationMap 90");
}

TEST_F(ServiceTest, UserDataOnlyEmptiesABuiltInAppsDataWhichIsOtherwiseRefused) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    AppSpec spec;
    spec.identifier = "com.example.clock";
    spec.extraEntitlements = {{"com.quillon.private.security.container-required", Value(true)}};
    auto app = makeApp(config.systemAppsDirectory(), spec, *identity, "Clock.app");
    config.reScanSystemApps();
    auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(app);
    ASSERT_TRUE(b);
    auto data = (*b)->dataContainerCreatingIfNeeded(true, true, nullptr);
    ASSERT_TRUE(data) << data.error().description();
    fs::path notes = (*data)->containerURL() / "Documents/notes.txt";
    writeText(notes, "mine");
    auto refused = uninstall(Value::array({Value("com.example.clock")}));
    ASSERT_FALSE(refused.error);
    EXPECT_TRUE(fs::exists(notes)) << "a built-in app is never uninstalled";
    EXPECT_FALSE(recordsFor("com.example.clock").back().success);
    auto emptied = uninstall(Value::array({Value("com.example.clock")}), Value::dictionary({{"UserDataOnly", Value(true)}}));
    ASSERT_FALSE(emptied.error);
    EXPECT_FALSE(fs::exists(notes));
    EXPECT_TRUE(fs::exists(app));
    EXPECT_TRUE(recordsFor("com.example.clock").back().success);
}

TEST_F(ServiceTest, AnExistingParallelPlaceholderGoesAloneWithEachParallelOption) {
    for (const char* option : {"UninstallParallelPlaceholder", "ParallelPlaceholderOnlyIfExists", "UninstallPlaceholdersOnly"}) {
        SCOPED_TRACE(option);
        if (!installed("com.example.watch")) {
            ASSERT_FALSE(install(appPackage({})).error);
        }
        fs::path aside = installed("com.example.watch")->containerURL() / "com.quillon.placerixation.placeholder";
        writeText(aside / "Info.plist", "placeholder");
        PLNTransactionLog::clearForTests();
        logs().clear();
        auto a = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{option, Value(true)}}));
        ASSERT_FALSE(a.error);
        EXPECT_FALSE(fs::exists(aside));
        EXPECT_TRUE(installed("com.example.watch")) << "only the placeholder beside the app goes";
        EXPECT_EQ(receiptIDs(a), std::vector<std::string>{"com.example.watch"});
        EXPECT_TRUE(logs().contains("Uninstalling parallel placeholder for com.example.watch"));
        auto records = recordsFor("com.example.watch");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].scenario, "Uninstall (ParallelPlaceholder)");
        EXPECT_TRUE(records[1].success);
    }
}

TEST_F(ServiceTest, UserDataOnlyWithAnyPlaceholderOptionIsRefusedBeforeAnythingHappens) {
    ASSERT_FALSE(install(appPackage({})).error);
    for (const char* option : {"Placeholder", "UninstallParallelPlaceholder", "ParallelPlaceholderOnlyIfExists", "UninstallPlaceholdersOnly"}) {
        SCOPED_TRACE(option);
        PLNTransactionLog::clearForTests();
        const size_t reports = statuses().size();
        auto a = uninstall(Value::array({Value("com.example.watch")}),
                           Value::dictionary({{"UserDataOnly", Value(true)}, {option, Value(true)}}));
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), 25);
        EXPECT_NE(a.error->description().find("Illegal option combination passed to PlaceronUninstall. Can't uninstall user stuff "
                                              "only and uninstall placeholders."),
                  std::string::npos);
        EXPECT_TRUE(installed("com.example.watch"));
        EXPECT_TRUE(recordsFor("com.example.watch").empty());
        EXPECT_EQ(statuses().size(), reports) << "no progress for a refused request";
    }
}

TEST_F(ServiceTest, AParallelPlaceholderContainerThatCannotBeDestroyedStaysAndCountsAsHandled) {
    installBuiltInClockWithPlaceholder(inbox, *identity);
    kestros::bundle::setContainerFaultForTests([](kestros::bundle::ContainerOperation op, kestros::bundle::ContentClass,
                                                  const std::string&) -> std::optional<kestros::Error> {
        if (op != kestros::bundle::ContainerOperation::Destroy) return std::nullopt;
        return kestros::Error::posix(EBUSY, "busy");
    });
    // Handled, so no option goes on to remove the built-in app; only what was removed succeeds.
    struct Case {
        const char* option;
        bool success;
    };
    for (const auto& k : {Case{"UninstallPlaceholdersOnly", false}, Case{"ParallelPlaceholderOnlyIfExists", true}}) {
        SCOPED_TRACE(k.option);
        PLNTransactionLog::clearForTests();
        auto a = uninstall(Value::array({Value("com.example.clock")}), Value::dictionary({{k.option, Value(true)}}));
        ASSERT_FALSE(a.error);
        EXPECT_TRUE(receiptIDs(a).empty());
        EXPECT_TRUE(installed("com.example.clock"));
        EXPECT_TRUE(logs().contains("Failed to destroy placeholder bundle container for com.example.clock : "));
        EXPECT_FALSE(logs().contains("is a built in app and cannot be uninstalled"));
        auto records = recordsFor("com.example.clock");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].success, k.success);
    }
    kestros::bundle::setContainerFaultForTests(nullptr);
}

TEST_F(ServiceTest, AFailedRemovalStepIsLoggedAndTheRequestStillSucceeds) {
    namespace kb = kestros::bundle;
    struct Case {
        const char* name;
        kb::ContainerOperation fault;
        const char* logged;
    };
    // The data containers cannot be listed, or one cannot be emptied: either way the scenario ends
    // as done and the app stays.
    const Case cases[] = {
        {"containers not listed", kb::ContainerOperation::Lookup, "Could not get containers with identifier com.example.watch"},
        {"container not emptied", kb::ContainerOperation::Wipe, "Failed to wipe container for identifier com.example.watch."},
    };
    ASSERT_FALSE(install(appPackage({})).error);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PLNTransactionLog::clearForTests();
        logs().clear();
        const auto fault = c.fault;
        kb::setContainerFaultForTests([fault](kb::ContainerOperation op, kb::ContentClass, const std::string& id) -> std::optional<kestros::Error> {
            if (op != fault || id != "com.example.watch") return std::nullopt;
            return kestros::Error::posix(EIO, "disk trouble");
        });
        auto a = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{"UserDataOnly", Value(true)}}));
        kb::setContainerFaultForTests(nullptr);
        ASSERT_FALSE(a.error) << a.error->description();
        EXPECT_TRUE(receiptIDs(a).empty());
        EXPECT_TRUE(logs().contains(c.logged));
        auto records = recordsFor("com.example.watch");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].scenario, "Uninstall (User Stuff)");
        EXPECT_TRUE(records[1].success);
        EXPECT_TRUE(installed("com.example.watch"));
    }
}

TEST_F(ServiceTest, AParallelPlaceholderThatResistsRemovalCountsAsHandled) {
    ASSERT_FALSE(install(appPackage({})).error);
    fs::path aside = installed("com.example.watch")->containerURL() / "com.quillon.placerixation.placeholder";
    writeText(aside / "Info.plist", "placeholder");
    auto& fm = PLNFileManager::defaultManager();
    fm.unlinkForTests = [](const char*) {
        errno = EPERM;
        return -1;
    };
    // Handled, so neither option goes on to uninstall the app; nothing was removed.
    struct Case {
        const char* option;
        bool success;
    };
    for (const auto& k : {Case{"UninstallPlaceholdersOnly", false}, Case{"ParallelPlaceholderOnlyIfExists", true}}) {
        SCOPED_TRACE(k.option);
        PLNTransactionLog::clearForTests();
        logs().clear();
        auto a = uninstall(Value::array({Value("com.example.watch")}), Value::dictionary({{k.option, Value(true)}}));
        ASSERT_FALSE(a.error);
        EXPECT_TRUE(receiptIDs(a).empty());
        EXPECT_TRUE(logs().contains("Couldn't remove parallel placeholder at " + aside.string() + " : "));
        EXPECT_TRUE(installed("com.example.watch"));
        auto records = recordsFor("com.example.watch");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].scenario, "Uninstall (ParallelPlaceholder)");
        EXPECT_EQ(records[1].success, k.success);
    }
    fm.unlinkForTests = nullptr;
}

TEST_F(ServiceTest, ABundleContainerThatLostItsBundleIsStillRemoved) {
    ASSERT_FALSE(install(appPackage({})).error);
    auto c = installed("com.example.watch");
    ASSERT_TRUE(c);
    const fs::path place = c->containerURL();
    fs::remove_all(c->bundle()->bundleURL());
    logs().clear();
    auto a = uninstall(Value::array({Value("com.example.watch")}));
    ASSERT_FALSE(a.error);
    EXPECT_TRUE(logs().contains("Failed to get bundle identifier for bundle in bundle container "));
    EXPECT_TRUE(logs().contains("Destroying container with identifier com.example.watch at " + place.string()));
    EXPECT_TRUE(receiptIDs(a).empty()) << "no bundle, so nothing is named as removed";
    EXPECT_FALSE(installed("com.example.watch"));
    EXPECT_FALSE(fs::exists(place));
    EXPECT_TRUE(recordsFor("com.example.watch").back().success);
}

}  // namespace
