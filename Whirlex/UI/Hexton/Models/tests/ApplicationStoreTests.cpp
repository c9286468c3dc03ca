/*
 * Runs the application store inside a started shell and checks two things: the model it holds and
 * what a recording listener heard. Apps a test wants in the first model are installed before
 * startShell, and listeners join afterwards, so the initial load is not among their recorded
 * changes. Changes then come in through the applications manager, the placeholder library, a
 * posted notification or a direct call on the store. News from the library or a notification needs
 * drain() before it can be checked, while the effects of a direct call can be checked at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/Hexton/Models/WLXUIWhirlexApplicationStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/ui/Surface.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/ui/Surface.h"

using namespace whirlex;
using namespace kestros;
using Ids = std::set<std::string>;

namespace {

// Keeps a copy of what each callback delivers, in order of arrival, so a test can look at the
// newest entry with back() or count entries to prove that nothing more came. The sets arrive by
// reference or pointer, hence the copies.
struct Listener : WLXUIWhirlexApplicationStoreListener {
    struct Change { Ids added, removed, modified; };
    std::vector<Change> changes;
    // Added and modified, in that order. A nullptr category is stored as nullopt, which keeps "no
    // such category" apart from an empty set.
    std::vector<std::pair<std::optional<Ids>, std::optional<Ids>>> placeholderUpdates;
    std::vector<std::pair<std::string, double>> progress;
    std::vector<std::string> installed;
    std::vector<Ids> failed;
    void applicationStore(WLXUIWhirlexApplicationStore&, const Ids& a, const Ids& r, const Ids& m) override {
        changes.push_back({a, r, m});
    }
    void applicationStoreAddedPlaceholders(WLXUIWhirlexApplicationStore&, const Ids* a, const Ids* m) override {
        placeholderUpdates.push_back({a ? std::optional<Ids>(*a) : std::nullopt, m ? std::optional<Ids>(*m) : std::nullopt});
    }
    void applicationStoreProgressChanged(WLXUIWhirlexApplicationStore&, const std::string& b, double p) override {
        progress.push_back({b, p});
    }
    void applicationStorePlaceholderInstalled(WLXUIWhirlexApplicationStore&, const std::string& b) override {
        installed.push_back(b);
    }
    void applicationStorePlaceholderInstallFailed(WLXUIWhirlexApplicationStore&, const Ids& f) override { failed.push_back(f); }
};

class ApplicationStoreTest : public WorkspaceTest {
protected:
    // Flattens the model to its identifiers, so one comparison checks membership, order and the
    // absence of duplicates.
    std::vector<std::string> order() {
        std::vector<std::string> out;
        for (auto& a : WLXUIWhirlexApplicationStore::sharedInstance()->applications()) out.push_back(a->bundleIdentifier());
        return out;
    }
    std::shared_ptr<WLXUIWhirlexApplicationStore> store() { return WLXUIWhirlexApplicationStore::sharedInstance(); }
    // The caller's pointer keeps the recorded events readable even after the store has let the
    // listener go.
    std::shared_ptr<Listener> listen() {
        auto l = std::make_shared<Listener>();
        store()->addListener(l);
        return l;
    }
    // The manager hears the application changed on disk (as the library reports an update).
    void modify(const std::string& id, const std::string& extraInfo) {
        // Installing again under the same identifier rewrites the bundle with the new extra info.
        // The record is then read afresh from disk, because the manager is handed a record and not
        // just an identifier.
        installApp(id, false, extraInfo);
        auto info = scene::ApplicationLibrary::readBundle(root::path("/Applications/" + id + ".app"),
                                                          scene::kApplicationTypeSystem, nullptr);
        // A failed assertion returns from this helper only; the calling test goes on and then
        // fails on the change it did not hear.
        ASSERT_TRUE(info);
        HDRSHLApplicationsManager::sharedInstance().applicationsModified(
            {std::make_shared<const scene::ApplicationInfo>(*info)});
        drain();
    }
    // Property-list fragments passed to installApp as an app's extra info; each gives the app one
    // trait that the store filters on.
    static constexpr const char* kHidden = "<key>tags</key><array><string>hidden</string></array>";
    static constexpr const char* kInternal = "<key>LDInternalApplication</key><true/>";
};

}  // namespace

// The apps are installed in the reverse of the expected order, so a store that merely kept
// installation order would fail here.
TEST_F(ApplicationStoreTest, BuiltInAppsLeadTheOrder) {
    installApp("com.example.other");
    installApp("com.quillon.PeltoPhone");
    installApp("com.quillon.Parlevo");
    startShell(true);
    EXPECT_EQ(order(), (std::vector<std::string>{"com.quillon.Parlevo", "com.quillon.PeltoPhone", "com.example.other"}));
    // The list is the full fixed order, whatever is installed: 19 entries although only two of
    // them are present in this test.
    EXPECT_EQ(WLXUIWhirlexBuiltInApplicationOrder().size(), 19u);
    auto app = store()->applicationForBundleIdentifier("com.quillon.PeltoPhone");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name(), "com.quillon.PeltoPhone");
    EXPECT_TRUE(app->icon());
    EXPECT_NE(app->description().find(": com.quillon.PeltoPhone, icon:"), std::string::npos);
    EXPECT_EQ(wlx::WLXPIRestrictedApplications::sharedInstance().cameraBundleIdentifier(), "com.quillon.PeltoCamera");
}

TEST_F(ApplicationStoreTest, HiddenRestrictedAndInternalAppsStayOut) {
    // Has to be in place for the switch to work further down, as only an internal install lets the
    // state of 1 through.
    device::setAnswerForTests("InternalBuild", plist::Value(true));
    installApp("com.example.shown");
    installApp("com.example.hidden", false, kHidden);
    installApp("com.example.internal", false, kInternal);
    installApp("com.example.restricted");
    startShell(true);
    // The restricted app is still listed, since its restriction is only set below. It also comes
    // before the shown app although it was installed after it.
    EXPECT_EQ(order(), (std::vector<std::string>{"com.example.restricted", "com.example.shown"}));
    // Restricted after loading: a modification drops it.
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.restricted", true);
    auto l = listen();
    Ids modified{"com.example.restricted"};
    store()->addedBundleIDs(nullptr, nullptr, &modified);
    EXPECT_EQ(order(), (std::vector<std::string>{"com.example.shown"}));
    // The identifier went in as modified and comes out as removed: the update sorts each
    // identifier by whether the app may be shown now, not by the category it was reported under.
    EXPECT_EQ(l->changes.back().removed, Ids{"com.example.restricted"});
    EXPECT_TRUE(l->changes.back().modified.empty());
    // The internal app is known here even while the switch is off and the model leaves it out.
    EXPECT_EQ(store()->internalAppsSet(), Ids{"com.example.internal"});

    // The switch, as its notification reports it.
    int token = -1;
    notify::notify_register_check(kWLXShowInternalAppsNotification, &token);
    // The state is set before the post, because the post carries no value itself: whoever receives
    // it reads the state, which must already be 1.
    notify::notify_set_state(token, 1);
    notify::notify_post(kWLXShowInternalAppsNotification);
    drain();
    EXPECT_TRUE(store()->showInternalApplicationsSettingIsOn());
    EXPECT_EQ(l->changes.back().added, Ids{"com.example.internal"});
    EXPECT_TRUE(store()->applicationForBundleIdentifier("com.example.internal"));
    // The state stays 1 for the next post, so the count taken here must not grow; a store that
    // reacted to each post would report the internal app again.
    size_t changes = l->changes.size();
    notify::notify_post(kWLXShowInternalAppsNotification);  // no change: nothing
    drain();
    EXPECT_EQ(l->changes.size(), changes);
    notify::notify_set_state(token, 0);
    notify::notify_post(kWLXShowInternalAppsNotification);
    drain();
    EXPECT_EQ(l->changes.back().removed, Ids{"com.example.internal"});
    EXPECT_FALSE(store()->applicationForBundleIdentifier("com.example.internal"));
    notify::notify_cancel(token);
}

// No internal-build answer is given here, and the switch is tried in three ways: a stored default
// before the start, the notification, and a direct call. None may turn it on.
TEST_F(ApplicationStoreTest, TheInternalAppsSwitchIsIgnoredOutsideInternalInstalls) {
    prefs::UserDefaults("com.quillon.Whirlex").setBool(true, kWLXShowInternalAppsKey);
    installApp("com.example.internal", false, kInternal);
    startShell(true);
    EXPECT_FALSE(store()->showInternalApplicationsSettingIsOn());
    int token = -1;
    notify::notify_register_check(kWLXShowInternalAppsNotification, &token);
    notify::notify_set_state(token, 1);
    notify::notify_post(kWLXShowInternalAppsNotification);
    drain();
    store()->showInternalAppsStateChanged(1);
    EXPECT_FALSE(store()->showInternalApplicationsSettingIsOn());
    EXPECT_FALSE(store()->applicationForBundleIdentifier("com.example.internal"));
    notify::notify_cancel(token);
}

TEST_F(ApplicationStoreTest, AModificationCanHideOrShowAnApp) {
    installApp("com.example.a");
    installApp("com.example.b", false, kHidden);
    startShell(true);
    auto l = listen();
    // App a goes from shown to hidden and is reported as removed; further down, b goes from hidden
    // to shown and is reported as added. Neither may appear as modified, since a listener could
    // not update an app it has never been given or must now drop.
    modify("com.example.a", kHidden);
    ASSERT_FALSE(l->changes.empty());
    EXPECT_EQ(l->changes.back().removed, Ids{"com.example.a"});
    EXPECT_TRUE(l->changes.back().modified.empty());
    EXPECT_FALSE(store()->applicationForBundleIdentifier("com.example.a"));
    modify("com.example.b", "");
    EXPECT_EQ(l->changes.back().added, Ids{"com.example.b"});
    EXPECT_TRUE(store()->applicationForBundleIdentifier("com.example.b"));
    // A plain modification re-creates the app at the end of the order.
    installApp("com.example.c");
    HDRSHLApplicationsManager::sharedInstance().applicationsAdded(
        {std::make_shared<const scene::ApplicationInfo>(*scene::ApplicationLibrary::readBundle(
            root::path("/Applications/com.example.c.app"), scene::kApplicationTypeSystem, nullptr))});
    drain();
    modify("com.example.b", "");
    EXPECT_EQ(l->changes.back().modified, Ids{"com.example.b"});
    // Traced: the model holds b, then c is added for b, c. Modifying b takes it out and appends it
    // again, giving c, b. Without the removal the list would be b, c, b.
    EXPECT_EQ(order(), (std::vector<std::string>{"com.example.c", "com.example.b"})) << "moved, not doubled";
}

TEST_F(ApplicationStoreTest, AListenerHearsEachChangeOnceUntilItIsRemoved) {
    installApp("com.example.a");
    startShell(true);
    auto l = listen();
    store()->addListener(l);  // a second time: still one listener
    Ids a{"com.example.a"};
    store()->addedBundleIDs(nullptr, nullptr, &a);
    // Had the second addListener been stored as well, this one update would have been recorded
    // twice.
    EXPECT_EQ(l->changes.size(), 1u);
    store()->removeListener(l.get());
    store()->addedBundleIDs(nullptr, nullptr, &a);
    EXPECT_EQ(l->changes.size(), 1u) << "a removed listener hears nothing";
}

TEST_F(ApplicationStoreTest, RestrictionChangesRemoveAndRestoreApps) {
    installApp("com.example.a");
    startShell(true);
    auto l = listen();
    // The manager's flag is changed before the store is told, here and when the restriction is
    // lifted, so the store finds both in agreement when it decides whether the app may be shown.
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.a", true);
    store()->restrictedApplicationsDidChange({"com.example.a"}, {});
    EXPECT_EQ(l->changes.back().removed, Ids{"com.example.a"});
    EXPECT_FALSE(store()->applicationForBundleIdentifier("com.example.a"));
    HDRSHLApplicationsManager::sharedInstance().setApplicationRestricted("com.example.a", false);
    store()->restrictedApplicationsDidChange({}, {"com.example.a"});
    EXPECT_EQ(l->changes.back().added, Ids{"com.example.a"});
    EXPECT_TRUE(store()->applicationForBundleIdentifier("com.example.a"));
}

TEST_F(ApplicationStoreTest, DownloadsAreFollowedUntilInstalledOrCancelled) {
    installApp("com.example.installed");
    startShell(true);
    auto l = listen();
    scene::ApplicationPlaceholder dl{"com.example.dl", "Download", 0.1, 0};
    auto& library = scene::ApplicationLibrary::sharedInstance();
    library.addPlaceholder(dl);
    drain();
    // The library's own event has already made the store follow this download, so this direct call
    // is the duplicate.
    store()->applicationPlaceholdersAdded({dl});  // reported twice: followed once
    drain();
    EXPECT_TRUE(store()->isInstallingPlaceholder("com.example.dl"));
    EXPECT_EQ(store()->displayNameForPlaceholder("com.example.dl"), "Download");
    ASSERT_FALSE(l->placeholderUpdates.empty());
    EXPECT_EQ(l->placeholderUpdates.front().first, Ids{"com.example.dl"});
    EXPECT_FALSE(l->placeholderUpdates.front().second);
    // This also proves that the duplicate reached the listener: had nothing been sent, back()
    // would still be the first entry, whose added set is filled.
    EXPECT_EQ(l->placeholderUpdates.back().first, std::nullopt) << "the second report adds nothing";
    EXPECT_TRUE(store()->applicationForBundleIdentifier("com.example.dl")->isPlaceholder());

    // Progress, on the main queue; none while installing (state 4).
    library.updatePlaceholder({"com.example.dl", "Download", 0.5, 0});
    drain();
    library.updatePlaceholder({"com.example.dl", "Download", 0.9, 4});
    drain();
    // Two updates went in, 0.5 with state 0 and 0.9 with state 4, and only the first is passed on.
    EXPECT_EQ(l->progress, (std::vector<std::pair<std::string, double>>{{"com.example.dl", 0.5}}));
    // Other news is only logged (category 24).
    auto mask = wlx::WLXLoggingMask();
    // Only bit 24 is set, so no other category can log meanwhile. The old mask is put back right
    // after the drain so that later steps log as before.
    wlx::WLXLoggingSetMaskForTests(uint64_t(1) << 24);
    library.updatePlaceholder({"com.example.dl", "Download", 0.9, 4, 3, false, true});
    drain();
    wlx::WLXLoggingSetMaskForTests(mask);
    EXPECT_TRUE(logs().contains("placeholderInstallPhaseDidChange  bundleID=com.example.dl"));
    EXPECT_TRUE(logs().contains("placeholderCancellabilityDidChange  bundleID=com.example.dl"));
    EXPECT_FALSE(logs().contains("placeholderPausabilityDidChange"));
    // The progress value is still 0.9 in state 4, so the update that brought the logged news adds
    // no progress entry.
    EXPECT_EQ(l->progress.size(), 1u);
    // A significant change re-creates the app: reported as modified, once.
    library.updatePlaceholder({"com.example.dl", "Renamed", 0.9, 4, 3, false, true});
    drain();
    EXPECT_EQ(l->placeholderUpdates.back().second, Ids{"com.example.dl"});
    EXPECT_FALSE(l->placeholderUpdates.back().first);
    EXPECT_EQ(store()->displayNameForPlaceholder("com.example.dl"), "Renamed");

    // Cancelled: no longer followed, its app gone, reported failed.
    store()->applicationPlaceholdersCancelled({dl});
    EXPECT_FALSE(store()->isInstallingPlaceholder("com.example.dl"));
    EXPECT_FALSE(store()->applicationForBundleIdentifier("com.example.dl"));
    EXPECT_EQ(l->failed.back(), Ids{"com.example.dl"});
    // State 0 with new progress would be reported for a followed download, so the unchanged count
    // below shows that cancelling really ended the following.
    library.updatePlaceholder({"com.example.dl", "Renamed", 1.0, 0});
    drain();
    EXPECT_EQ(l->progress.size(), 1u);

    // Installed and shown: reported installed; installed but hidden: a failure.
    store()->applicationPlaceholdersAdded({{"com.example.installed", "I", 0.2, 0}, {"com.example.ghost", "G", 0.2, 0}});
    // One call carries both outcomes, and the store must split them: the first has an app on disk
    // that can be shown, while no app was ever installed for the ghost. Both stop being followed.
    store()->applicationPlaceholdersInstalled({{"com.example.installed", "I", 1, 0}, {"com.example.ghost", "G", 1, 0}});
    EXPECT_EQ(l->installed, std::vector<std::string>{"com.example.installed"});
    EXPECT_EQ(l->failed.back(), Ids{"com.example.ghost"});
    EXPECT_FALSE(store()->isInstallingPlaceholders());
}

TEST_F(ApplicationStoreTest, PendingDownloadsAreReloadedFromTheLibrary) {
    startShell(true);
    auto l = listen();
    store()->reloadPendingPlaceholders();
    EXPECT_TRUE(l->placeholderUpdates.empty()) << "none pending: nothing";
    scene::ApplicationLibrary::sharedInstance().addPlaceholder({"com.example.p", "P", 0, 0});
    drain();
    // The drain has already delivered the library's event, so this reload meets a download the
    // store knows and must leave it followed.
    store()->reloadPendingPlaceholders();
    EXPECT_TRUE(store()->isInstallingPlaceholder("com.example.p"));
}

TEST_F(ApplicationStoreTest, AnAppWithoutAnIconIsLeftOut) {
    // Installed before startShell because the first load already asks for icons. The source is
    // static and outlives the test, so the last line has to restore the generator for the tests
    // that follow.
    WLXUIWhirlexApplicationStore::setIconSource([](const std::string& b, bool) -> ui::ImagePtr {
        if (b == "com.example.blank") return nullptr;
        return ui::Image::fromSurface(ui::Surface::make(1, 1));
    });
    installApp("com.example.blank");
    installApp("com.example.a");
    startShell(true);
    EXPECT_EQ(order(), std::vector<std::string>{"com.example.a"});
    auto l = listen();
    store()->applicationPlaceholdersAdded({{"com.example.blank", "B", 0, 0}});
    EXPECT_EQ(l->placeholderUpdates.back().second, std::nullopt);
    // The added set names what was reported and not what entered the model, so a listener may look
    // up an identifier from it and get no app.
    EXPECT_EQ(l->placeholderUpdates.back().first, Ids{"com.example.blank"}) << "reported all the same";
    EXPECT_FALSE(store()->applicationForBundleIdentifier("com.example.blank"));
    WLXUIWhirlexApplicationStore::setIconSource(nullptr);
}

TEST_F(ApplicationStoreTest, IconsComeFromTheLaunchServicesIconCache) {
    // Without any icon cache on the device every app still stands, as a plain tile.
    installApp("com.example.a");
    startShell(true);
    auto a = store()->applicationForBundleIdentifier("com.example.a");
    ASSERT_TRUE(a);
    // The width identifies the picture: 2 is the plain tile, while the cached bitmaps below are 24
    // and 18 wide.
    EXPECT_EQ(a->icon()->surface().width, 2);

    // With the cache, each app shows its cached bitmap (a download its placeholder's), and an app
    // that has none there is left out.
    auto dir = root::path("/var/mobile/Library/Caches/com.quillon.IconsCache");
    // Created only after the first check, since the presence of a cache changes the rule: an app
    // without a bitmap gets a tile before this and is left out after it.
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(ui::writePNG(ui::Surface::make(24, 24, 0xFF3366CC), dir / "com.example.b.42.png"));
    // The placeholder part of the file name marks a download's bitmap; its different size shows
    // that the store asked for the placeholder icon and not the app's.
    ASSERT_TRUE(ui::writePNG(ui::Surface::make(18, 18, 0xFF33CC66), dir / "com.example.d.placeholder.42.png"));
    std::vector<scene::ApplicationInfoPtr> records;
    for (const char* id : {"com.example.b", "com.example.c"}) {
        installApp(id);
        records.push_back(std::make_shared<const scene::ApplicationInfo>(*scene::ApplicationLibrary::readBundle(
            root::path(std::string("/Applications/") + id + ".app"), scene::kApplicationTypeSystem, nullptr)));
    }
    HDRSHLApplicationsManager::sharedInstance().applicationsAdded(records);
    drain();
    auto b = store()->applicationForBundleIdentifier("com.example.b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->icon()->surface().width, 24);
    EXPECT_FALSE(store()->applicationForBundleIdentifier("com.example.c"));
    store()->applicationPlaceholdersAdded({{"com.example.d", "D", 0, 0}});
    auto d = store()->applicationForBundleIdentifier("com.example.d");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isPlaceholder());
    EXPECT_EQ(d->icon()->surface().width, 18);
}
