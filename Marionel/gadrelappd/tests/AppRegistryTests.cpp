/*
 * Exercises the app manager over the simulated workspace, from reading a bundle into a record to
 * the events that add and drop records. Tests plant a registry, register apps, call the manager,
 * then compare the recorders, the stored domain, the logs and the notices heard. A record is built
 * from a proxy and the plists in its bundle; installs and removals are reported through the
 * installer, and extension processes are stopped through the host. The fixture's version 2.1.0
 * leaves the registry to the daemon; the last two tests write 2.2.0, where a conduit supplies it
 * and writes are dropped.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Marionel/gadrelappd/tests/AppRegistryFixture.h"
#include "kestros/install/AppInstallConduit.h"
#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/SystemCenter.h"
#include "Marionel/gadrelappd/MRNGadrelInstalledAppRegistry.h"
#include "kestros/prefs/PairedPreferences.h"

namespace marionel::testing {
namespace {

namespace ki = kestros::install;

// Registers under its own address and unregisters in the destructor, so the callbacks, which
// capture this, do not outlive the object. It must stay where it was built: a copy would not be
// registered, and its callbacks would still point to the first object.
struct NoticeCounter {
    std::vector<std::string> heard;
    explicit NoticeCounter(std::initializer_list<const char*> names) {
        for (const char* n : names)
            kestros::notify::SystemCenter::shared().addObserver(this, n, [this](const std::string& s) { heard.push_back(s); });
    }
    ~NoticeCounter() { kestros::notify::SystemCenter::shared().removeEveryObserver(this); }
    size_t count(const std::string& n) const { return std::count(heard.begin(), heard.end(), n); }
};

TEST_F(AppRegistryTest, RecordFromProxyFollowsTheRecordTable) {
    // The rows vary the team and the kit extension. A team of ten zeros is stored as an empty
    // string, the same as no team, and a listed kit extension turns version 1.0 into 2.0.
    struct Case {
        const char* team;
        bool kitExtension;
        const char* storedTeam;
        const char* kitVersion;
    } cases[] = {
        {"AB12CD34EF", false, "AB12CD34EF", "1.0"},
        {"0000000000", false, "", "1.0"},
        {"", true, "", "2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.team);
        BundleLayout layout{"com.example.orchard.watchapp"};
        layout.glance = true;
        layout.extensionInfo = kitExtension();
        auto proxy = proxyFor(layout, c.team);
        // Ext.appex is on disk in all three rows; what differs is whether the proxy lists it.
        // Listing it gives the record a plug-in id and version 2.0, while the complication fields
        // are read from the extension's Info.plist and are there either way.
        if (c.kitExtension)
            proxy.plugIns.push_back({"com.example.orchard.watchkitextension", kMRNVantleKitExtensionPoint,
                                     proxy.bundlePath / "PlugIns/Ext.appex", {}});
        kestros::plist::Dictionary record;
        ASSERT_TRUE(manager().updateApplicationInfoWithApplicationProxy(
            record, std::make_shared<const ki::ApplicationProxy>(proxy)));
        Value r = std::move(record).freeze();
        EXPECT_TRUE(MRNGadrelAppManager::isApplicationInfoValid(r));
        EXPECT_EQ(r.getString(kMRNApplicationTeamID), c.storedTeam);
        EXPECT_EQ(r.getString(kVNKVantleKitVersion), c.kitVersion);
        EXPECT_EQ(r.contains(kMRNPluginBundleIdKey), c.kitExtension);
        EXPECT_EQ(r.getString(kVNKCompanionAppBundleIdentifier), "com.example.orchard");
        EXPECT_EQ(r.getBool(kMRNGlancePresent), true);
        EXPECT_EQ(r.getBool(kMRNLongLookPresent), false);
        // The URL is that of a folder, so it ends in a slash that bundlePath does not have.
        EXPECT_EQ(r.getString(kMRNApplicationURL), "file://" + proxy.bundlePath.string() + "/");
        EXPECT_EQ(r.getString(kMRNComplicationsExtensionBundleID), "com.example.orchard.watchkitextension");
        EXPECT_EQ(r.getString(kQMXComplicationPrincipalClass), "OrchardComplication");
    }
}

TEST_F(AppRegistryTest, RecordNeedsABundleAndAName) {
    auto& m = manager();
    kestros::plist::Dictionary record;
    ki::ApplicationProxy noBundle;
    noBundle.bundleIdentifier = "com.example.ghost";
    // The proxy has an id but an empty bundlePath, which is enough to refuse it. A null proxy is
    // refused in the same way instead of being dereferenced.
    EXPECT_FALSE(m.updateApplicationInfoWithApplicationProxy(record, std::make_shared<const ki::ApplicationProxy>(noBundle)));
    EXPECT_TRUE(logs().contains("proxy == nil || proxy.bundleURL == nil, for: com.example.ghost"));
    EXPECT_FALSE(m.updateApplicationInfoWithApplicationProxy(record, nullptr));

    // No localized name: the Info "CFBundleName" is taken.
    auto p = proxyFor({"com.example.pear"});
    p.localizedName.clear();
    ASSERT_TRUE(m.updateApplicationInfoWithApplicationProxy(record, std::make_shared<const ki::ApplicationProxy>(p)));
    // "Orchard" is the default name in BundleLayout, which makeBundle() wrote as CFBundleName.
    EXPECT_EQ(record.get(kMRNApplicationName)->stringValue(), "Orchard");
}

TEST_F(AppRegistryTest, ComplicationEntriesOfTheWrongTypeAreIgnored) {
    BundleLayout layout{"com.example.orchard.watchapp"};
    // The families are given as a string. That drops the extension's id along with the families,
    // yet the app still gets its record.
    layout.extensionInfo = kitExtension(Value("not an array"));
    auto p = std::make_shared<const ki::ApplicationProxy>(proxyFor(layout));
    kestros::plist::Dictionary record;
    ASSERT_TRUE(manager().updateApplicationInfoWithApplicationProxy(record, p));
    EXPECT_EQ(record.get(kQMXComplicationSupportedFamilies), nullptr);
    EXPECT_EQ(record.get(kMRNComplicationsExtensionBundleID), nullptr);
    EXPECT_TRUE(logs().contains("QMXComplicationSupportedFamilies entry in extension Info.plist file is not an array"));
}

TEST_F(AppRegistryTest, ComplicationChangePostsTheVendorsNoticeOneSecondLater) {
    NoticeCounter notices{kMRNComplicationVendorsDidChangeNotification};
    BundleLayout layout{"com.example.orchard.watchapp"};
    layout.extensionInfo = kitExtension();
    ASSERT_TRUE(manager().addApplicationFromAppProxy(std::make_shared<const ki::ApplicationProxy>(proxyFor(layout))));
    // drain() runs what is due without moving the clock, so the notice must still be missing here.
    // advance() then moves simulated time to the end of the one-second delay.
    drain();
    EXPECT_EQ(notices.count(kMRNComplicationVendorsDidChangeNotification), 0u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(notices.count(kMRNComplicationVendorsDidChangeNotification), 1u);
    // The same information again is no change.
    ASSERT_TRUE(manager().addApplicationFromAppProxy(std::make_shared<const ki::ApplicationProxy>(proxyFor(layout))));
    // Two seconds exceed the delay, so a notice scheduled by the second add would have been heard
    // by now and the count would be 2.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(notices.count(kMRNComplicationVendorsDidChangeNotification), 1u);
    EXPECT_EQ(host_->events.back(), "clear com.example.orchard.watchapp");
    // Deleting a record with complications tells the vendors too, a second later.
    manager().deleteApplicationInfo("com.example.orchard.watchapp");
    // The record leaves the stored domain at once; it is the notice that waits.
    EXPECT_FALSE(storedRegistry().contains("com.example.orchard.watchapp"));
    drain();
    EXPECT_EQ(notices.count(kMRNComplicationVendorsDidChangeNotification), 1u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(notices.count(kMRNComplicationVendorsDidChangeNotification), 2u);
}

TEST_F(AppRegistryTest, AReadWithoutAStoredRegistryStoresAnEmptyOne) {
    // Null means that the key does not exist. storedRegistry() reads past the manager and creates
    // nothing, so the empty dictionary found at the end was stored by the manager's read.
    EXPECT_TRUE(storedRegistry().isNull());
    EXPECT_EQ(manager().marionelPersistentDomain(), Value::dictionary({}));
    EXPECT_EQ(storedRegistry(), Value::dictionary({}));
}

TEST_F(AppRegistryTest, GlancesOfAppsTheWorkspaceDoesNotKnowAreLeftOut) {
    BundleLayout known{"com.example.known"};
    known.glance = true;
    registerApp(known);
    // Both records claim a glance. The difference is that com.example.known is registered with the
    // workspace and this one is not, so the flag in a record is not enough to be listed.
    kestros::plist::Dictionary stray(completeRecord("com.example.stray"));
    stray.set(kMRNGlancePresent, true);
    kestros::plist::Dictionary kept(completeRecord("com.example.known"));
    kept.set(kMRNGlancePresent, true);
    storeRegistry(Value::dictionary({{"com.example.stray", std::move(stray).freeze()}, {"com.example.known", std::move(kept).freeze()}}));
    Value glances;
    manager().fetchInstalledGlancesWithCompletion([&](const Value& v) { glances = v; });
    EXPECT_TRUE(glances.contains("com.example.known")) << glances.description();
    EXPECT_FALSE(glances.contains("com.example.stray")) << glances.description();
    EXPECT_TRUE(logs().contains("fetchInstalledGlancesWithCompletion - Openrail does not know about the application "
                                "com.example.stray, skipping it from the list of apps with Glances."));
}

TEST_F(AppRegistryTest, IncompleteRecordsAreRemovedAtStart) {
    // An identifier and nothing else, compared with the eight fields of completeRecord().
    Value incomplete = Value::dictionary({{kMRNApplicationIdentifier, "com.example.old"}});
    storeRegistry(Value::dictionary({{"com.example.good", completeRecord("com.example.good")},
                                     {"com.example.old", incomplete}}));
    // Getting the manager is all it takes to have incomplete records removed, so the registry has
    // to be stored before this line.
    manager();
    Value stored = storedRegistry();
    EXPECT_TRUE(stored.contains("com.example.good"));
    EXPECT_FALSE(stored.contains("com.example.old"));
    EXPECT_TRUE(logs().contains(
        "The information for com.example.old is incomplete. It will be removed from com.quillon.gadrelappd.plist"));
}

TEST_F(AppRegistryTest, ActiveComplicationsIsNeverListedAsAnApp) {
    BundleLayout layout{"com.example.orchard.watchapp"};
    layout.glance = layout.longLook = true;
    layout.extensionInfo = kitExtension();
    registerApp(layout);
    kestros::plist::Dictionary reg;
    // The record is complete and has a glance, a long look and a complication, so it would qualify
    // for each of the four lists below. Its key is the one thing that keeps it out.
    reg.set(kMRNActiveComplicationsKey, [] {
        kestros::plist::Dictionary r(completeRecord(kMRNActiveComplicationsKey));
        r.set(kMRNGlancePresent, true);
        r.set(kMRNLongLookPresent, true);
        r.set(kQMXComplicationSupportedFamilies, Value::array({Value(1)}));
        r.set(kQMXComplicationPrincipalClass, "X");
        return std::move(r).freeze();
    }());
    storeRegistry(std::move(reg).freeze());
    auto& m = manager();
    std::vector<Value> answers;
    // Answers are collected in call order, which the last two checks rely on: answers[0] holds the
    // applications and answers[1] the glances.
    auto keep = [&](const Value& v) { answers.push_back(v); };
    m.fetchInstalledApplicationsWithCompletion(keep);
    m.fetchInstalledGlancesWithCompletion(keep);
    m.fetchInstalledCustomLongLooksWithCompletion(keep);
    m.fetchSupportedComplicationStyles(keep);
    ASSERT_EQ(answers.size(), 4u);
    // The watch app is registered with the workspace but was not stored by the test, so its
    // presence shows that the lists also cover apps the registry had not recorded yet.
    for (const Value& a : answers) {
        EXPECT_FALSE(a.contains(kMRNActiveComplicationsKey)) << a.description();
        EXPECT_TRUE(a.contains("com.example.orchard.watchapp")) << a.description();
    }
    EXPECT_FALSE(m.appWithIdentifierIsKnownVantleKitApp(kMRNActiveComplicationsKey));
    EXPECT_TRUE(m.appWithIdentifierIsKnownVantleKitApp("com.example.orchard.watchapp"));
    EXPECT_EQ(answers[0]["com.example.orchard.watchapp"].getString(kVNKVantleKitVersion), "1.0");
    EXPECT_EQ(answers[1]["com.example.orchard.watchapp"].getString(kMRNApplicationTeamID), "AB12CD34EF");
}

TEST_F(AppRegistryTest, ComplicationStylesCarryTheEnabledFlag) {
    BundleLayout a{"com.example.a"}, b{"com.example.b"};
    a.extensionInfo = b.extensionInfo = kitExtension();
    registerApp(a);
    registerApp(b);
    // The definitions live in a domain of their own and are matched to an app by
    // marionelIdentifier. One exists for com.example.a, marked inactive, and none for
    // com.example.b.
    kestros::prefs::setValue("ComplicationDefinitions",
                             Value::array({Value::dictionary({{"active", false}, {"marionelIdentifier", "com.example.a"}})}),
                             kMRNComplicationsDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    Value styles;
    manager().fetchSupportedComplicationStyles([&](const Value& v) { styles = v; });
    EXPECT_EQ(styles["com.example.a"].getBool("active"), false);
    EXPECT_EQ(styles["com.example.b"].getBool("active"), true) << "no definition counts as enabled";
    EXPECT_EQ(styles["com.example.b"].getString(kMRNApplicationName), "Orchard");
    // Neither proxy lists a plug-in, so the records have no plug-in id. That is logged, but the
    // styles are answered all the same.
    EXPECT_TRUE(logs().contains("MRNPluginBundleIdKey is nil in"));
}

TEST_F(AppRegistryTest, StocksIsRebuiltOnceAndWeatherNeverStays) {
    BundleLayout stocks{kMRNStocksAppIdentifier}, weather{kMRNWeatherAppIdentifier};
    stocks.name = "Stocks";
    registerApp(stocks);
    registerApp(weather);
    // This record is complete and named "Stored", so it is not replaced for being incomplete.
    // Finding "Stocks" below means that it was rebuilt from the bundle.
    storeRegistry(Value::dictionary({{kMRNStocksAppIdentifier, completeRecord(kMRNStocksAppIdentifier)}}));
    auto& m = manager();
    Value first = m.updatedMarionelPersistentDomain();
    EXPECT_EQ(first[kMRNStocksAppIdentifier].getString(kMRNApplicationName), "Stocks") << "rebuilt on the first look";
    // Weather is registered with the workspace just like Stocks, so a look could pick it up again.
    // It must be missing from the answer and, as the last check shows, from the stored registry.
    EXPECT_FALSE(first.contains(kMRNWeatherAppIdentifier));
    EXPECT_TRUE(logs().contains("Removing Weather from the domain"));
    // The changed name serves as a marker: a second rebuild would put "Stocks" back.
    m.updateApplicationInfo(kMRNStocksAppIdentifier, kMRNApplicationName, Value("Kept"));
    EXPECT_EQ(m.updatedMarionelPersistentDomain()[kMRNStocksAppIdentifier].getString(kMRNApplicationName), "Kept");
    EXPECT_FALSE(storedRegistry().contains(kMRNWeatherAppIdentifier));
}

TEST_F(AppRegistryTest, InstalledEventRecordsTheAppAndReportsIt) {
    NoticeCounter notices{kMRNApplicationsUpdatedNotification};
    // Of the three apps one qualifies. The pending one is known to the workspace but not
    // installed, and the plain one is installed but is not a wrist kit app.
    registerApp({"com.example.orchard.watchapp"});
    auto notInstalled = proxyFor({"com.example.pending"});
    notInstalled.installed = false;
    workspace_->registerApplication(notInstalled);
    auto notKit = proxyFor({"com.example.plain"});
    notKit.wristKitApp = false;
    workspace_->registerApplication(notKit);

    auto& m = manager();
    m.applicationsWithBundlefIDsWereInstalled({"com.example.orchard.watchapp", "com.example.pending", "com.example.plain"});
    EXPECT_EQ(installer_->events, std::vector<std::string>{"success com.example.orchard.watchapp com.quillon.Bridge Orchard"});
    EXPECT_TRUE(storedRegistry().contains("com.example.orchard.watchapp"));
    EXPECT_FALSE(storedRegistry().contains("com.example.pending"));
    // One notice for the call, although three ids were passed.
    EXPECT_EQ(notices.count(kMRNApplicationsUpdatedNotification), 1u);
    // The kill has to be the first thing asked of the host, ahead of clearing the plug-in cache.
    EXPECT_EQ(host_->events.front(), "kill com.example.orchard.watchapp");
    EXPECT_TRUE(logs().contains("Openrail does not think that this application is installed: com.example.pending"));

    // This variant gets proxies instead of ids. It goes by the proxy's own installed flag and
    // writes a different log line.
    m.applicationsWithAppProxiesWereInstalled({std::make_shared<const ki::ApplicationProxy>(notInstalled)});
    EXPECT_TRUE(logs().contains("Not recording app installation as it is not marked as installed by Openrail: com.example.pending"));
}

TEST_F(AppRegistryTest, UninstalledEventDropsTheRecordOnceThePhoneWasTold) {
    NoticeCounter notices{kMRNApplicationsUpdatedNotification};
    storeRegistry(Value::dictionary({{"com.example.gone", completeRecord("com.example.gone")}}));
    auto& m = manager();
    // An empty list reports nothing to the installer.
    m.applicationsWithBundlefIDsWereUninstalled({});
    EXPECT_TRUE(installer_->events.empty());
    m.applicationsWithBundlefIDsWereUninstalled({"com.example.gone"});
    EXPECT_EQ(installer_->events, std::vector<std::string>{"removed com.example.gone"});
    EXPECT_EQ(notices.count(kMRNApplicationsUpdatedNotification), 1u);
    // The notice is already out, but the record stays until the installer's completion runs.
    // RecordingInstaller holds that completion back, so the test can see the state in between;
    // calling it below is what drops the record.
    EXPECT_TRUE(storedRegistry().contains("com.example.gone"));
    ASSERT_EQ(installer_->removalCompletions.size(), 1u);
    installer_->removalCompletions[0]();
    EXPECT_FALSE(storedRegistry().contains("com.example.gone"));
}

TEST_F(AppRegistryTest, RecordNameComesFromTheProxyThenTheLocalizedInfoThenTheBundleName) {
    // A row gives the possible sources of a name and the one that should win. Values left out are
    // not written to the bundle, so the next source has its turn, and existing = false leaves the
    // bundle off the disk. The rows without an identifier or a bundle do have a proxy name, so a
    // missing name is not what makes them fail.
    struct Case {
        const char* name;
        std::string proxyName;
        std::optional<std::string> infoDisplay, localizedDisplay, bundleName;
        std::string bundleIdentifier;
        bool existing;
        std::optional<std::string> recorded;  // none: no record, with the log line below
        const char* log;
    } cases[] = {
        {"the proxy's name first", "Proxy Name", "Info Display", "Loc Display", "Orchard", "com.example.a", true,
         "Proxy Name", nullptr},
        {"the localized display name over Info's", "", "Info Display", "Loc Display", "Orchard", "com.example.b", true,
         "Loc Display", nullptr},
        {"Info's display name", "", "Info Display", std::nullopt, "Orchard", "com.example.c", true, "Info Display", nullptr},
        {"the bundle name last", "", std::nullopt, std::nullopt, "Orchard", "com.example.d", true, "Orchard", nullptr},
        {"no name at all", "", std::nullopt, std::nullopt, std::nullopt, "com.example.e", true, std::nullopt,
         "CFBundleName == nil, for: com.example.e"},
        {"no identifier", "Name", std::nullopt, std::nullopt, "Orchard", "", true, std::nullopt, "CFBundleIdentifier == nil"},
        {"no bundle", "Name", std::nullopt, std::nullopt, "Orchard", "com.example.g", false, std::nullopt,
         "applicationBundle == nil, for: com.example.g"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives the seven rows folders N1 to N7, so no row reads files that another
        // one wrote.
        const fs::path b = kestros::root::path("/private/var/containers/Bundle/Application/N" + std::to_string(++n) + "/X.app");
        if (c.existing) {
            kestros::plist::Dictionary info;
            info.set("CFBundleIdentifier", c.bundleIdentifier);
            if (c.bundleName) info.set("CFBundleName", *c.bundleName);
            if (c.infoDisplay) info.set("CFBundleDisplayName", *c.infoDisplay);
            write(b / "Info.plist", std::move(info).freeze());
            if (c.localizedDisplay) {
                // Strings in Base.lproj take precedence over Info.plist. In the second row
                // Info.plist says "Info Display" and this file "Loc Display", and the latter is
                // recorded.
                fs::create_directories(b / "Base.lproj");
                std::ofstream(b / "Base.lproj/InfoPlist.strings") << "\"CFBundleDisplayName\" = \"" << *c.localizedDisplay << "\";\n";
            }
        }
        ki::ApplicationProxy p;
        p.bundleIdentifier = c.bundleIdentifier;
        p.localizedName = c.proxyName;
        p.bundlePath = b;
        p.wristKitApp = true;
        kestros::plist::Dictionary record;
        const bool built =
            manager().updateApplicationInfoWithApplicationProxy(record, std::make_shared<const ki::ApplicationProxy>(p));
        // A record is expected exactly where the row names one; in the other rows the call must
        // return false and leave a log line that tells the reason.
        EXPECT_EQ(built, c.recorded.has_value()) << c.name;
        if (c.recorded) {
            EXPECT_EQ(std::move(record).freeze().getString(kMRNApplicationName), *c.recorded) << c.name;
        }
        if (c.log) {
            EXPECT_TRUE(logs().contains(c.log)) << c.name;
        }
    }
}

TEST_F(AppRegistryTest, HooksStopTheExtensionAndExternalChangesPurgeTheExtensionCache) {
    NoticeCounter notices{kMRNApplicationsUpdatedNotification};
    auto& m = manager();
    // host is compared as a whole list, so the empty one in the post-install row means that no
    // host call is made there. That row is also the one that posts the updated notice.
    const struct {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> host;
        size_t updatedNotices;
    } cases[] = {
        {"pre-install", [&] { m.performPreInstallActionsForApplicationWithIdentifier("com.example.a"); }, {"kill com.example.a"}, 0},
        {"about to be installed",
         [&] {
             m.applicationsWithAppProxiesWillBeInstalled(
                 {std::make_shared<const ki::ApplicationProxy>(proxyFor({"com.example.b"}))});
         },
         {"kill com.example.b"}, 0},
        {"pre-removal", [&] { m.performPreRemovalActionsForApplicationWithIdentifier("com.example.c"); }, {"kill com.example.c"}, 0},
        {"post-removal", [&] { m.performPostRemovalActionsForApplicationWithIdentifier("com.example.d"); }, {"kill com.example.d"}, 0},
        {"post-install", [&] { m.performPostInstallActionsForApplicationWithIdentifier("com.example.e"); }, {}, 1},
        {"changed by the conduit", [&] { m.vantleKitApplicationsChangedExternally(); }, {"purge"}, 0},
    };
    for (const auto& c : cases) {
        // All rows share the two recorders, so both are emptied first; otherwise the calls and
        // notices of earlier rows would be counted again.
        host_->events.clear();
        notices.heard.clear();
        c.run();
        EXPECT_EQ(host_->events, c.host) << c.name;
        EXPECT_EQ(notices.count(kMRNApplicationsUpdatedNotification), c.updatedNotices) << c.name;
    }
}

TEST_F(AppRegistryTest, RegistrationEventsActOnlyOnWhatTheWorkspaceConfirms) {
    // Anyone on the device can post the events: a forged "unregistered" for an app that is still
    // installed must not drop it or tell the phone it was removed.
    registerApp({"com.example.kept"});
    // Both ids have records, but com.example.kept alone is registered. An unregistered event
    // naming both is therefore true for com.example.gone only.
    storeRegistry(Value::dictionary({{"com.example.kept", completeRecord("com.example.kept")},
                                     {"com.example.gone", completeRecord("com.example.gone")}}));
    // Stands between the events and the manager: it looks up each id in the workspace, and one the
    // workspace contradicts is logged and goes no further.
    MRNGadrelInstalledAppRegistry events(installer_);
    events.applicationsWithBundleIDsWereUninstalled({"com.example.kept", "com.example.gone"});
    EXPECT_EQ(installer_->events, std::vector<std::string>{"removed com.example.gone"});
    EXPECT_TRUE(logs().contains("Dropping the unregistered event for com.example.kept: the workspace reports it still installed"));
    // Dropping a record waits for this completion. Running it before the check also shows that
    // com.example.kept is not lost at this later step.
    for (auto& done : installer_->removalCompletions) done();
    EXPECT_TRUE(storedRegistry().contains("com.example.kept"));
    EXPECT_FALSE(storedRegistry().contains("com.example.gone"));

    installer_->events.clear();
    host_->events.clear();
    // The workspace does not know com.example.gone, so this registered event has no installed app
    // behind it.
    events.applicationsWithBundleIDsWereInstalled({"com.example.gone"});
    EXPECT_TRUE(installer_->events.empty());
    EXPECT_TRUE(host_->events.empty()) << "a forged event stops no extension";
    EXPECT_TRUE(logs().contains("Dropping the registered event for com.example.gone: the workspace reports it not installed"));
}

TEST_F(AppRegistryTest, FullReconciliationInstallsNewAndRemovesVanishedApps) {
    registerApp({"com.example.kept"});
    registerApp({"com.example.new"});
    // The registry holds kept and vanished, the workspace kept and new. The difference is one app
    // to remove and one to install, while kept causes no event.
    storeRegistry(Value::dictionary({{"com.example.kept", completeRecord("com.example.kept")},
                                     {"com.example.vanished", completeRecord("com.example.vanished")}}));
    manager().updateGadrelApplications();
    // The comparison includes the order: removals are reported before installs.
    EXPECT_EQ(installer_->events, (std::vector<std::string>{"removed com.example.vanished",
                                                             "success com.example.new com.quillon.Bridge Orchard"}));
    EXPECT_TRUE(logs().contains("Apps to install: (com.example.new)"));
    EXPECT_TRUE(logs().contains("Apps to remove:  (com.example.vanished)"));
}

TEST_F(AppRegistryTest, OneRecordIsReadAndChangedOnlyWhereItExists) {
    storeRegistry(Value::dictionary({{"com.example.x", completeRecord("com.example.x")},
                                     {kMRNActiveComplicationsKey, completeRecord(kMRNActiveComplicationsKey)}}));
    auto& m = manager();
    EXPECT_EQ(m.applicationInfo("com.example.x", kMRNApplicationName), Value("Stored"));
    // The key is in the stored registry, but it is not handed out as the record of an app.
    EXPECT_FALSE(m.getApplicationInfo(kMRNActiveComplicationsKey));
    EXPECT_FALSE(m.applicationInfo("com.example.x", "NoSuchKey"));
    // A change needs an existing record. If one were created here, it would hold a name and
    // nothing else, the kind that is removed as incomplete at start.
    m.updateApplicationInfo("com.example.absent", kMRNApplicationName, Value("New"));
    EXPECT_FALSE(storedRegistry().contains("com.example.absent"));
    // Deleting an id without a record changes nothing; com.example.x is still there for the next
    // call.
    m.deleteApplicationInfo("com.example.absent");
    m.deleteApplicationInfo("com.example.x");
    EXPECT_FALSE(m.getApplicationInfo("com.example.x"));
}

TEST_F(AppRegistryTest, PhoneRemovalAsksTheInstallerAndDropsTheRecord) {
    storeRegistry(Value::dictionary({{"com.example.x", completeRecord("com.example.x")}}));
    manager().removeApplication("com.example.x", "com.quillon.Bridge");
    // The installer gets "remove", a request, where an uninstalled event yields "removed", a
    // report. There is no completion to wait for in this case, so the record is gone as soon as
    // the call returns.
    EXPECT_EQ(installer_->events, std::vector<std::string>{"remove com.example.x com.quillon.Bridge"});
    EXPECT_FALSE(storedRegistry().contains("com.example.x"));
}

TEST_F(AppRegistryTest, CompanionLookupUsesTheCacheWhileTheBundleIsThere) {
    BundleLayout a{"com.example.wrist.a"}, b{"com.example.wrist.b"};
    a.companion = "com.example.phone.a";
    b.companion = "com.example.phone.b";
    registerApp(a);
    registerApp(b);
    auto& m = manager();
    std::optional<std::string> found;
    std::optional<kestros::Error> error;
    // Clears both results first, so a lookup cannot pass on the answer of the one before. The
    // checks after it expect the callback to have run by the time the call returns.
    auto singular = [&](const std::string& phone) {
        found.reset();
        error.reset();
        m.vantleAppBundleIDForCompanionAppBundleID(phone, [&](const auto& id, const auto& e) {
            found = id;
            error = e;
        });
    };
    singular("com.example.phone.a");
    EXPECT_EQ(found, "com.example.wrist.a");
    singular("com.example.phone.unknown");
    ASSERT_TRUE(error);
    // Code 20 stands for a companion without a wrist app to go with it.
    EXPECT_EQ(error->code(), 20);

    // Plural: the first from the cache, then one search answers every requested one.
    Value answer;
    // com.example.phone.a was cached by the lookup above, com.example.phone.b was not. The
    // companion without a wrist app is left out of the answer, whereas the singular call reports
    // an error for it.
    m.vantleAppBundleIDsForCompanionAppBundleIDs({"com.example.phone.a", "com.example.phone.nothing", "com.example.phone.b"},
                                                 [&](const Value& v, const auto& e) {
                                                     answer = v;
                                                     EXPECT_FALSE(e);
                                                 });
    EXPECT_EQ(answer.getString("com.example.phone.a"), "com.example.wrist.a");
    EXPECT_EQ(answer.getString("com.example.phone.b"), "com.example.wrist.b");
    EXPECT_FALSE(answer.contains("com.example.phone.nothing"));

    // The cached wrist app's bundle went: code 20, and the entry is forgotten.
    fs::remove_all(workspace_->applicationProxyForIdentifier("com.example.wrist.a")->bundlePath);
    singular("com.example.phone.a");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 20);
    // The same question gets a different answer the second time. The test deleted the bundle
    // folder but did not unregister the app, so the registry can still name it.
    singular("com.example.phone.a");
    EXPECT_EQ(found, "com.example.wrist.a") << "found again through the registry once the cache entry is gone";
}

TEST_F(AppRegistryTest, ActiveComplicationsAreStoredAndBackedUpToThePhone) {
    std::vector<Value> backups;
    // The phone is asked to back up by a distributed notification. The checks below read two
    // things from it, the domain and the list of keys in it that changed.
    ASSERT_TRUE(kestros::notify::DistributedCenter::defaultCenter().addObserver(
        kestros::prefs::kPairedPreferencesBackupNotification, std::nullopt, nullptr,
        [&](const kestros::notify::DistributedNotification& n) { backups.push_back(n.userInfo); }));
    auto& m = manager();
    m.setActiveComplications(Value::array({Value("com.example.a"), Value("com.example.b")}));
    drain();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].getString("domain"), kMRNActiveComplicationsDomain);
    EXPECT_EQ(backups[0]["keys"], Value::array({Value(kMRNActiveComplicationsKey)}));
    Value answer;
    m.activeComplicationsWithCompletion([&](const Value& v) { answer = v; });
    EXPECT_EQ(answer, Value::array({Value("com.example.a"), Value("com.example.b")}));
    // Forgets the preferences held in this process, so the next read shows what was really stored
    // and not a value still in memory.
    kestros::prefs::resetForTests();
    EXPECT_EQ(kestros::prefs::copyValue(kMRNActiveComplicationsKey, kMRNActiveComplicationsDomain,
                                        kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost),
              answer);
}

TEST_F(AppRegistryTest, StatusDataReachesEveryAppManagerClient) {
    struct Client : MRNApplicationManagerClient {
        std::vector<kestros::plist::Bytes> got;
        void receiveData(const kestros::plist::Bytes& d) override { got.push_back(d); }
    };
    auto one = std::make_shared<Client>(), two = std::make_shared<Client>();
    auto& m = manager();
    // The name given here identifies the client later on: removeQPCConnection() takes the same
    // string.
    m.addQPCConnection(one, "c1");
    m.addQPCConnection(two, "c2");
    m.sendStatusData({1, 2});
    m.removeQPCConnection("c1");
    m.sendStatusData({3});
    // After c1 was removed the second send reaches c2 alone, so one has 1 message and two has
    // both, in the order they were sent.
    EXPECT_EQ(one->got.size(), 1u);
    EXPECT_EQ(two->got, (std::vector<kestros::plist::Bytes>{{1, 2}, {3}}));
}

TEST_F(AppRegistryTest, AStalledHolderIsSurvivedWithoutRaisingTheSemaphore) {
    auto& m = manager();
    auto& sema = m.updateSemaphoreForTesting();
    // With a zero timeout this takes the semaphore if it is free and does not block. From here the
    // test plays a holder that does not let go.
    ASSERT_TRUE(sema.wait(std::chrono::seconds(0)));  // someone holds the registry
    storeRegistry(Value::dictionary({{"com.example.x", completeRecord("com.example.x")}}));
    m.updateApplicationInfo("com.example.x", kMRNApplicationName, Value("Renamed"));  // waits 10 s, then goes on
    // The update goes ahead after the timeout without holding the semaphore, so a stalled holder
    // costs time but not the change.
    EXPECT_TRUE(logs().contains("updateApplicationInfo - timed out waiting for the registry semaphore"));
    EXPECT_EQ(storedRegistry()["com.example.x"].getString(kMRNApplicationName), "Renamed");
    sema.signal();  // the stalled holder lets go
    // The signal above brought the count from 0 to 1, so this wait succeeds and the next one
    // fails. Had the timed-out update signalled as well, the count would be 2 and both would
    // succeed.
    EXPECT_TRUE(sema.wait(std::chrono::seconds(0)));
    EXPECT_FALSE(sema.wait(std::chrono::seconds(0))) << "the semaphore counts one holder at most";
    // Gives back what the first of the two waits took, so that whoever needs the registry next is
    // not held up.
    sema.signal();
}

TEST_F(AppRegistryTest, ConduitModeReadsTheConduitAndClearsTheStoredRegistryOnce) {
    // SetUp already wrote 2.1.0. Resetting again before 2.2.0 is written keeps an answer based on
    // the old version from being used.
    MRNUtils::resetForTesting();
    ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({{"P1", "Phone", 0x0a0000, true}}, std::string("2.2.0")));
    storeRegistry(Value::dictionary({{"com.example.x", completeRecord("com.example.x")}}));
    // Called before the manager is first asked for. It leaves the registry key absent, not an
    // empty dictionary, and sets a flag in the same domain that records the change of ownership.
    MRNGadrelAppManager::removeAllStateFromDefaultsIfNeeded();
    EXPECT_TRUE(logs().contains("Clearing out the installation state as it is now being tracked by the System."));
    EXPECT_TRUE(storedRegistry().isNull());
    EXPECT_EQ(kestros::prefs::copyValue(kMRNAppStateOwnedBySystemKey, kMRNDaemonDomain, kestros::prefs::kCurrentUser,
                                        kestros::prefs::kAnyHost),
              Value(true));

    struct Conduit : MRNConduitRegistrySource {
        // Answers at once with one app, whatever the timeout.
        std::optional<Value> installedGlances(std::chrono::nanoseconds) override {
            return Value::dictionary({{"com.example.c", AppRegistryTest::completeRecord("com.example.c")}});
        }
    };
    auto conduit = std::make_shared<Conduit>();
    auto& m = manager();
    m.setConduitRegistrySource(conduit);
    // com.example.c is not in the stored registry, which was just cleared, so a positive answer
    // has to come from the source set above.
    EXPECT_TRUE(m.appWithIdentifierIsKnownVantleKitApp("com.example.c"));
    m.setMarionelPersistentDomain(Value::dictionary({{"com.example.y", completeRecord("com.example.y")}}));
    EXPECT_TRUE(storedRegistry().isNull()) << "writes are dropped while the conduit is in charge";

    registerApp({"com.example.c"});
    // Events still stop the app's extension in this mode, one kill for the install and one for the
    // uninstall. The installer hears nothing, although the app is registered with the workspace.
    m.applicationsWithBundlefIDsWereInstalled({"com.example.c"});
    m.applicationsWithBundlefIDsWereUninstalled({"com.example.c"});
    EXPECT_TRUE(installer_->events.empty());
    EXPECT_EQ(host_->events, (std::vector<std::string>{"kill com.example.c", "kill com.example.c"}));
}

TEST_F(AppRegistryTest, WhileTheConduitIsInChargeTheRegistryIsWhatItPublished) {
    MRNUtils::resetForTesting();
    ASSERT_TRUE(kestros::lks::PairedDeviceRegistry::write({{"P1", "Phone", 0x0a0000, true}}, std::string("2.2.0")));
    // Takes the place of the hand-made source in the test above: the manager now gets its
    // applications from what AppInstallConduit publishes.
    MRNGadrelInstalledAppRegistry::usePlatformServices();
    auto& m = manager();
    // With nothing published the app is simply unknown, and a log line says that the conduit gave
    // no applications.
    EXPECT_FALSE(m.appWithIdentifierIsKnownVantleKitApp("com.example.c")) << "the conduit published nothing yet";
    EXPECT_TRUE(logs().contains("The installation conduit gave no installed applications"));
    ASSERT_TRUE(kestros::install::AppInstallConduit::publishInstalledGlances(
        Value::dictionary({{"com.example.c", completeRecord("com.example.c")}})));
    // The manager is not told about the publication, yet the answer changes. It must therefore
    // look again and not keep the earlier empty result.
    EXPECT_TRUE(m.appWithIdentifierIsKnownVantleKitApp("com.example.c"));
    // Reading from the conduit leaves no copy behind in the daemon's own domain.
    EXPECT_TRUE(storedRegistry().isNull());
}

}  // namespace
}  // namespace marionel::testing
