// The glance manager: the list from the settings store, merges that keep objects and view
// controllers, display assertions, reloads of one glance, observers and the UI-services requests.

#include <filesystem>

#include <gtest/gtest.h>

#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace whirlex::testing;
using kestros::wlx::GlanceDefinition;

// Drives the shared glance manager through the settings file. writeDefinitions() puts a list on
// disk, a reload or an announced change makes the store read it, and the manager merges it into
// glances that tests read from its list, hosts, observers and log. The table factory makes
// controllers for the bundles in its known map and records requests, which tells a kept controller
// from a rebuilt one. Much of the work is queued, so drain() stands between an action and its
// checks. Store identifiers of app glances contain a bar; glance IDs do not.
GlanceDefinition builtIn(const std::string& bundle, bool active = true, uint64_t installState = 2) {
    GlanceDefinition d;
    // For a built-in glance the identifier and the bundle are the same string, and the app bundle
    // stays unset unless a test fills it in.
    d.glanceIdentifier = bundle;
    d.glanceBundleIdentifier = bundle;
    d.name = bundle;
    d.active = active;
    // The tests use three states: 2 gets the real controller, 1 the installing placeholder, and 0
    // counts as not installed and is rejected.
    d.installState = installState;
    return d;
}

// Builds on builtIn() and replaces the identifier. Bundle "com.example.kit" with app glance
// "kitGlance" is stored as "com.example.kit|kitGlance", belongs to the app "com.example.kit.app",
// and gets the glance ID "com.example.kitkitGlance".
GlanceDefinition appDefinition(const std::string& bundle, const std::string& appGlance, bool active = true,
                               uint64_t installState = 2) {
    auto d = builtIn(bundle, active, installState);
    d.glanceIdentifier = bundle + "|" + appGlance;
    d.appGlanceIdentifier = appGlance;
    d.appBundleIdentifier = bundle + ".app";
    return d;
}

struct Observer : WLXGlanceManagerObserver {
    struct Call {
        std::vector<std::string> glances;
        std::set<std::string> added;
        // Empty when a new observer is told the current list, because nothing can have been
        // removed for it yet; a merge passes a set instead.
        std::optional<std::set<std::string>> removed;
        // The reset flag is true in the first call to an observer that joins a filled list, and
        // false for a merge that follows.
        bool candidates, reset;
    };
    std::vector<Call> calls;
    void glanceManagerDidUpdateGlances(WLXGlanceManager&, const std::vector<WLXGlancePtr>& glances,
                                       const std::set<std::string>& added, const std::optional<std::set<std::string>>& removed,
                                       bool candidates, bool reset) override {
        // Stores identifiers instead of glances, so a record still shows the list as it was and
        // does not keep a dropped glance alive.
        std::vector<std::string> ids;
        for (auto& g : glances) ids.push_back(g->glanceID());
        calls.push_back({ids, added, removed, candidates, reset});
    }
};

class GlanceManagerTest : public kestros::testing::DeviceTest {
protected:
    // Turns on every log category, because several tests read failures from the log. The factory
    // starts with no known bundles, so each test must name those that are to get a controller.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        factory = std::make_shared<TableGlanceFactory>();
    }
    void TearDown() override {
        // The mask belongs to the whole process, so it goes back to zero for tests that follow.
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Replaces the whole settings file, selection included, but tells nobody. The manager learns
    // of it at the next load. A failed write ends this helper, not the test that called it.
    void writeDefinitions(std::vector<GlanceDefinition> defs, std::string selected = {}) {
        kestros::wlx::GlanceSettings s{std::move(defs), std::move(selected)};
        auto path = kestros::root::path(kestros::wlx::kGlanceSettingsPath);
        // On a fresh device root the settings folder may not exist yet, and the file cannot be
        // written without it.
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, s.toValue(), kestros::plist::Format::Xml));
    }
    // A change of the settings as the store reports it.
    void reloadSettings() {
        // Has the store read the file again, then waits for the manager's merge, so callers can
        // check the list at once.
        kestros::wlx::GlanceSettingsStore::sharedInstance().loadSettings();
        drain();
    }
    // The settings have to be written before this call if the first list is to contain them. The
    // factory is set before the drain because loading that list already asks it for controllers.
    std::shared_ptr<WLXGlanceManager> start() {
        auto m = WLXGlanceManager::sharedInstance();
        m->setGlanceFactory(factory);
        drain();
        return m;
    }
    static std::vector<std::string> ids(const std::vector<WLXGlancePtr>& glances) {
        std::vector<std::string> out;
        for (auto& g : glances) out.push_back(g->glanceID());
        return out;
    }
    std::shared_ptr<TableGlanceFactory> factory;
};

// Does the steps of start() by hand, so that it can look at the manager before the queued first
// load has run: the list is empty and the logo is still held.
TEST_F(GlanceManagerTest, TheFirstListComesFromTheStoreAndThenTheLogoGoes) {
    factory->known = {{"com.example.weather", 0}, {"com.example.timer", 0}};
    writeDefinitions({builtIn("com.example.weather"), builtIn("com.example.off", false), builtIn("com.example.timer")});
    auto m = WLXGlanceManager::sharedInstance();
    m->setGlanceFactory(factory);
    EXPECT_TRUE(m->holdsLogo());
    EXPECT_TRUE(m->glances().empty());
    drain();
    // The inactive definition in the middle is left out, and the other two keep the order they
    // have in the file.
    EXPECT_EQ(ids(m->glances()), (std::vector<std::string>{"com.example.weather", "com.example.timer"}));
    EXPECT_FALSE(m->holdsLogo());
    // One host manager for each listed glance; the inactive one gets none.
    EXPECT_EQ(m->glanceHostManagers().size(), 2u);
    // The inactive glance was never asked for a controller.
    EXPECT_EQ(factory->requests, (std::vector<std::string>{"com.example.weather", "com.example.timer"}));
    // The manager has registered itself as the server behind the UI services, which a later test
    // uses to send requests.
    EXPECT_EQ(WUISGlanceManager::sharedInstance().server().get(), m.get());
}

TEST_F(GlanceManagerTest, AReloadKeepsTheObjectsAndControllersOfUnchangedGlances) {
    factory->known = {{"com.example.weather", 0}, {"com.example.timer", 0}};
    writeDefinitions({builtIn("com.example.weather"), builtIn("com.example.timer")});
    auto m = start();
    auto before = m->glances();
    auto vc = before[0]->viewController();
    ASSERT_TRUE(vc);
    // Forgets the requests of the first load, so an empty list at the end proves that the reload
    // made none.
    factory->requests.clear();
    // The same two glances in reverse order: the list must change while the objects stay.
    writeDefinitions({builtIn("com.example.timer"), builtIn("com.example.weather")});
    reloadSettings();
    auto after = m->glances();
    ASSERT_EQ(ids(after), (std::vector<std::string>{"com.example.timer", "com.example.weather"}));
    // Compares pointers: weather was first and is now second, but it is the same glance with the
    // same controller. Anything holding on to it, such as a host manager, stays valid.
    EXPECT_EQ(after[1], before[0]);
    EXPECT_EQ(after[1]->viewController(), vc);
    EXPECT_TRUE(factory->requests.empty());
}

TEST_F(GlanceManagerTest, AnInstallingGlanceShowsThePlaceholderUntilItsAppIsInstalled) {
    factory->known = {{"com.example.lunch", 0}};
    // State 1 makes the manager use the placeholder, even though the factory knows this bundle.
    writeDefinitions({appDefinition("com.example.lunch", "lunchGlance", true, 1)});
    auto m = start();
    ASSERT_EQ(m->glances().size(), 1u);
    auto g = m->glances()[0];
    // The type of the controller is what tells the placeholder from one made by the factory.
    auto placeholder = std::dynamic_pointer_cast<WLXGlanceInstallingViewController>(g->viewController());
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->name(), "com.example.lunch");
    // The placeholder gets the glance's context just as a real controller would.
    EXPECT_EQ(placeholder->glanceContext(), g->context());
    // An unchanged install state keeps the controller; a new one gets the real glance.
    reloadSettings();
    EXPECT_EQ(g->viewController(), placeholder);
    writeDefinitions({appDefinition("com.example.lunch", "lunchGlance", true, 2)});
    reloadSettings();
    // Going from state 1 to 2 replaces the controller inside the glance, not the glance itself, so
    // it is an update and not a removal followed by an addition.
    EXPECT_EQ(m->glances()[0], g);
    EXPECT_TRUE(std::dynamic_pointer_cast<TestGlanceViewController>(g->viewController()));
    EXPECT_EQ(g->installState(), 2u);
}

// Not installed, or no controller from the factory: the glance is rejected and the failure said.
TEST_F(GlanceManagerTest, GlancesWithoutAControllerAreRejected) {
    factory->known = {{"com.example.ok", 0}};
    // Two ways to end up without a controller: "missing" is installed but unknown to the factory,
    // and "gone" has state 0. The good glance between them must not suffer from either.
    writeDefinitions({builtIn("com.example.missing"), builtIn("com.example.ok"), builtIn("com.example.gone", true, 0)});
    auto m = start();
    EXPECT_EQ(ids(m->glances()), std::vector<std::string>{"com.example.ok"});
    EXPECT_TRUE(logs().contains("Rejecting glance with missing view controller: name: com.example.missing"));
    EXPECT_TRUE(logs().contains("Rejecting glance with missing view controller: name: com.example.gone"));
    EXPECT_TRUE(logs().contains("Glance is not installed; doing nothing"));
    // The failure line names the error, the bundle and the context, so a rejected glance can be
    // traced to its cause.
    EXPECT_TRUE(logs().contains(
        "Error (bundleNotFound) creating view controller for glance: com.example.missing context: (null) error:"));
    // A rejected glance must not leave a host manager behind.
    EXPECT_EQ(m->glanceHostManagers().count("com.example.missing"), 0u);
}

// Glances are matched by glance ID, not by bundle. "com.example.kitfirst" and
// "com.example.kitsecond" share a bundle and a controller source, but the merge has to report one
// removed and one added.
TEST_F(GlanceManagerTest, AnotherAppGlanceUnderTheSameBundleIsANewGlance) {
    factory->known = {{"com.example.kit", 0}};
    writeDefinitions({appDefinition("com.example.kit", "first")});
    auto m = start();
    auto obs = std::make_shared<Observer>();
    // Joining a filled list already brings one call, so the merge to be checked is the second
    // call, at index 1.
    m->addGlanceManagerObserver(obs);
    drain();
    writeDefinitions({appDefinition("com.example.kit", "second")});
    reloadSettings();
    ASSERT_EQ(obs->calls.size(), 2u);
    EXPECT_EQ(obs->calls[1].glances, std::vector<std::string>{"com.example.kitsecond"});
    EXPECT_EQ(obs->calls[1].added, std::set<std::string>{"com.example.kitsecond"});
    EXPECT_EQ(obs->calls[1].removed, std::set<std::string>{"com.example.kitfirst"});
    EXPECT_TRUE(obs->calls[1].candidates);
    EXPECT_FALSE(obs->calls[1].reset);
    // The host managers must follow the list: the old glance's goes and the new one gets its own.
    auto hosts = m->glanceHostManagers();
    EXPECT_EQ(hosts.count("com.example.kitfirst"), 0u);
    EXPECT_EQ(hosts.count("com.example.kitsecond"), 1u);
}

TEST_F(GlanceManagerTest, RestrictedAppsLoseTheirGlancesWhenTheRestrictionChanges) {
    factory->known = {{"com.example.kit", 0}, {"com.example.maps", 0}};
    auto maps = builtIn("com.example.maps");
    // Gives a built-in glance an owning app, so that a restriction on the app can reach it.
    maps.appBundleIdentifier = "com.example.maps.app";
    writeDefinitions({appDefinition("com.example.kit", "kitGlance"), maps});
    auto m = start();
    ASSERT_EQ(m->glances().size(), 2u);
    auto& restrictions = kestros::wlx::WLXPIRestrictedApplications::sharedInstance();
    // The app-glance identifier of an app glance, the app bundle of a built-in one.
    restrictions.setRestrictionTest([](const std::string& id) { return id == "kitGlance" || id == "com.example.maps.app"; });
    // The change is announced after the test function is set, since the manager asks that function
    // while it rebuilds the list. The third identifier is not restricted; the kit glance goes
    // because "kitGlance" is.
    restrictions.installedApplicationsDidChange({"kitGlance", "com.example.maps.app", "com.example.kit.app"});
    drain();
    EXPECT_TRUE(m->glances().empty());
    EXPECT_TRUE(logs().contains("Glance is restricted; ignoring"));
}

// The companion's sync writes the settings and says so; the list follows without being asked.
TEST_F(GlanceManagerTest, TheListFollowsASettingsChangeTheSyncAnnounces) {
    factory->known = {{"com.example.a", 0}, {"com.example.b", 0}};
    writeDefinitions({builtIn("com.example.a")});
    auto m = start();
    ASSERT_EQ(ids(m->glances()), std::vector<std::string>{"com.example.a"});
    // Puts the new glance first, so the order as well as the count shows that the file was read
    // again.
    writeDefinitions({builtIn("com.example.b"), builtIn("com.example.a")});
    // Stands in for the sync: the test never asks the store to load, so the list can change only
    // through this announcement.
    ASSERT_TRUE(kestros::notify::DistributedCenter::defaultCenter().post(kestros::wlx::kGlanceSettingsDidChangeNotification));
    drain();
    EXPECT_EQ(ids(m->glances()), (std::vector<std::string>{"com.example.b", "com.example.a"}));
}

// An inactive glance lives in the list only while a display assertion holds it.
TEST_F(GlanceManagerTest, ADisplayAssertionKeepsAnInactiveGlanceUntilItEnds) {
    factory->known = {{"com.example.on", 0}, {"com.example.off", 0}};
    writeDefinitions({builtIn("com.example.on"), builtIn("com.example.off", false)});
    auto m = start();
    ASSERT_EQ(ids(m->glances()), std::vector<std::string>{"com.example.on"});
    WLXGlancePtr loaded;
    WLXGlanceDisplayAssertionPtr assertion;
    bool ok = false;
    // The completion writes to locals by reference, so it has to run in the drain below while they
    // still exist.
    m->loadGlanceWithGlanceID("com.example.off", "test", [&](WLXGlancePtr g, WLXGlanceDisplayAssertionPtr a, bool s) {
        loaded = g;
        assertion = a;
        ok = s;
    });
    drain();
    ASSERT_TRUE(ok);
    ASSERT_TRUE(loaded && assertion);
    EXPECT_EQ(loaded->glanceID(), "com.example.off");
    // The inactive glance joins the public list, not just the caller's hands, and observers of the
    // list would see it there.
    EXPECT_EQ(ids(m->glances()), (std::vector<std::string>{"com.example.on", "com.example.off"}));
    // A settings reload meanwhile keeps it.
    reloadSettings();
    EXPECT_EQ(m->glances().size(), 2u);
    // Counts are kept by glance ID. One holder gives 1, and the entry disappears when the last one
    // ends.
    EXPECT_EQ(m->glanceAssertionCounts().at("com.example.off"), 1u);
    // The test still holds the loaded glance after this. It leaves the list all the same, because
    // the assertion counts and not who keeps a pointer.
    assertion->invalidate();
    drain();
    EXPECT_EQ(ids(m->glances()), std::vector<std::string>{"com.example.on"});
    EXPECT_TRUE(m->glanceAssertionCounts().empty());
}

TEST_F(GlanceManagerTest, LoadingAGlanceTheStoreDoesNotKnowFails) {
    writeDefinitions({});
    auto m = start();
    // Both start at the opposite of what is expected, so a completion that never runs cannot pass.
    bool called = false, ok = true;
    m->loadGlanceWithGlanceID("com.example.none", "test", [&](WLXGlancePtr g, WLXGlanceDisplayAssertionPtr a, bool s) {
        called = true;
        // Stays false only if success is false and both pointers are null, so one check covers all
        // three.
        ok = s || g || a;
    });
    drain();
    EXPECT_TRUE(called);
    EXPECT_FALSE(ok);
}

TEST_F(GlanceManagerTest, ReloadingOneGlanceDropsItsControllerFirstWhenAsked) {
    factory->known = {{"com.example.weather", 0}};
    writeDefinitions({builtIn("com.example.weather")});
    auto m = start();
    auto g = m->glances()[0];
    auto old = g->viewController();
    // This flag is the request to drop the old controller. Without it, the reload would have a
    // controller it could keep.
    g->setNeedsReload(true);
    bool sawNoController = false;
    WLXGlancePtr reloaded;
    bool success = false;
    // This overload takes a block that runs between the drop and the new load. At that moment the
    // glance has no controller, which is the time for a caller to let go of the old one.
    m->reloadGlanceWithGlanceID("com.example.weather", [&] { sawNoController = g->viewController() == nullptr; },
                                [&](WLXGlancePtr r, bool s) {
                                    reloaded = r;
                                    success = s;
                                });
    drain();
    EXPECT_TRUE(sawNoController);
    // The reload works on the glance that is already listed, so the same object comes back with a
    // new controller.
    EXPECT_EQ(reloaded, g);
    EXPECT_TRUE(success);
    EXPECT_NE(g->viewController(), old);
    EXPECT_TRUE(g->viewController());
    EXPECT_FALSE(g->needsReload());

    bool unknownCalled = false;
    // An unknown glance still gets its completion, with null and false, so a caller waiting for
    // the answer is not left hanging.
    m->reloadGlanceWithGlanceID("com.example.none", [&](WLXGlancePtr r, bool s) { unknownCalled = !r && !s; });
    drain();
    EXPECT_TRUE(unknownCalled);
}

TEST_F(GlanceManagerTest, AnInstallStateUpdateReloadsOnlyAKnownAppGlance) {
    factory->known = {{"com.example.lunch", 0}};
    writeDefinitions({appDefinition("com.example.lunch", "lunchGlance")});
    auto m = start();
    auto g = m->glances()[0];
    auto real = g->viewController();
    // From here on, any recorded request comes from an install state update.
    factory->requests.clear();
    // Updates are matched by the app-glance identifier. This one belongs to no listed glance and
    // must change nothing.
    m->updateInstallStateForVantleKitGlanceWithIdentifier("otherGlance", 1);
    drain();
    EXPECT_EQ(g->viewController(), real);
    // Going back to 1 swaps the real controller for the placeholder, which needs no request to the
    // factory.
    m->updateInstallStateForVantleKitGlanceWithIdentifier("lunchGlance", 1);
    drain();
    EXPECT_EQ(g->installState(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<WLXGlanceInstallingViewController>(g->viewController()));
    m->updateInstallStateForVantleKitGlanceWithIdentifier("lunchGlance", 2);
    drain();
    EXPECT_TRUE(std::dynamic_pointer_cast<TestGlanceViewController>(g->viewController()));
    // Three updates but a single request: the first matched nothing, the second used the
    // placeholder, and the third brought the real glance back.
    EXPECT_EQ(factory->requests, std::vector<std::string>{"com.example.lunch"});
}

TEST_F(GlanceManagerTest, ANewObserverHearsTheCurrentListOrNothingWhenEmpty) {
    factory->known = {{"com.example.a", 0}};
    writeDefinitions({});
    auto m = start();
    auto early = std::make_shared<Observer>();
    m->addGlanceManagerObserver(early);
    // With an empty list there is nothing to tell, so joining causes no call at all.
    drain();
    EXPECT_TRUE(early->calls.empty());
    writeDefinitions({builtIn("com.example.a")});
    reloadSettings();
    ASSERT_EQ(early->calls.size(), 1u);
    EXPECT_EQ(early->calls[0].added, std::set<std::string>{"com.example.a"});

    auto late = std::make_shared<Observer>();
    m->addGlanceManagerObserver(late);
    drain();
    ASSERT_EQ(late->calls.size(), 1u);
    EXPECT_EQ(late->calls[0].glances, std::vector<std::string>{"com.example.a"});
    // To an observer that joins late every listed glance is new, so the whole list is reported as
    // added, with reset set and no removed set.
    EXPECT_EQ(late->calls[0].added, std::set<std::string>{"com.example.a"});
    EXPECT_FALSE(late->calls[0].removed);
    EXPECT_TRUE(late->calls[0].candidates);
    EXPECT_TRUE(late->calls[0].reset);

    m->removeGlanceManagerObserver(late);
    // The settings have not changed, yet a remaining observer is still called: the early one goes
    // from 1 to 2 while the removed one stays at 1.
    reloadSettings();
    EXPECT_EQ(late->calls.size(), 1u);
    EXPECT_EQ(early->calls.size(), 2u);
}

TEST_F(GlanceManagerTest, EnumerationWalksOutwardsFromTheGlance) {
    auto m = start();
    std::vector<WLXGlancePtr> five;
    for (int i = 0; i < 5; ++i) five.push_back(builtInGlance("g" + std::to_string(i)));
    // Sets the list directly, without store or factory, so the positions are known exactly.
    m->setGlances(five);
    struct Case {
        size_t from;
        size_t stopAfter;
        std::vector<size_t> indices;
    };
    // The right neighbour comes before the left one at the same distance. From 2 the walk is 2, 3,
    // 1, 4, 0; from 1 it is 1, 2, 0 and then 3, 4, because the left side has run out. A stopAfter
    // of 99 never applies to five glances.
    for (const auto& c : std::vector<Case>{{0, 99, {0, 1, 2, 3, 4}},
                                           {2, 99, {2, 3, 1, 4, 0}},
                                           {4, 99, {4, 3, 2, 1, 0}},
                                           {1, 99, {1, 2, 0, 3, 4}},
                                           {2, 2, {2, 3}}}) {
        std::vector<size_t> indices, visits;
        m->enumerateGlancesFromGlance(five[c.from], [&](const WLXGlancePtr& g, size_t index, size_t visit, bool& stop) {
            EXPECT_EQ(g, five[index]);
            indices.push_back(index);
            visits.push_back(visit);
            // Setting stop ends the walk after the current visit: with 2 from index 2, glances 2
            // and 3 are seen and no more.
            if (indices.size() == c.stopAfter) stop = true;
        });
        EXPECT_EQ(indices, c.indices) << "from " << c.from;
        // The visit number counts from 0 in walking order, whatever the position in the list is.
        for (size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits[i], i);
    }
    bool visited = false;
    // A glance that is not in the list has no position to start from, so the block is never
    // called.
    m->enumerateGlancesFromGlance(builtInGlance("elsewhere"), [&](auto&, size_t, size_t, bool&) { visited = true; });
    EXPECT_FALSE(visited);
}

TEST_F(GlanceManagerTest, TheSelectionIsReadWithoutItsBar) {
    factory->known = {{"com.example.kit", 0}};
    writeDefinitions({appDefinition("com.example.kit", "kitGlance")}, "com.example.kit|kitGlance");
    auto m = start();
    // The stored "com.example.kit|kitGlance" is read without its bar, which makes it equal to the
    // glance ID.
    EXPECT_EQ(m->selectedGlanceIdentifier(), "com.example.kitkitGlance");
    // The selected glance compares the stored identifier as stored.
    EXPECT_EQ(m->selectedGlance(), nullptr);
    // Setting stores the string as given. Without a bar it now equals the glance ID, so the
    // selected glance is found where it was not before.
    m->setSelectedGlanceIdentifier("com.example.kitkitGlance");
    EXPECT_EQ(kestros::wlx::GlanceSettingsStore::sharedInstance().selectedGlanceIdentifier(), "com.example.kitkitGlance");
    ASSERT_TRUE(m->selectedGlance());
    EXPECT_EQ(m->selectedGlance()->glanceID(), "com.example.kitkitGlance");
    auto active = m->activeGlances();
    EXPECT_EQ(ids(active), std::vector<std::string>{"com.example.kitkitGlance"});
}

TEST_F(GlanceManagerTest, TheUIServicesGetAGlanceControllerOrAnError) {
    factory->known = {{"com.example.kit", 0}};
    // Stored as inactive, so the list starts empty and the request itself has to bring the glance
    // in.
    writeDefinitions({appDefinition("com.example.kit", "kitGlance", false)});
    auto m = start();
    ASSERT_TRUE(m->glances().empty());
    WUISGlanceControllerPtr controller;
    std::optional<kestros::Error> error;
    auto server = WUISGlanceManager::sharedInstance().server();
    ASSERT_TRUE(server);
    // The store's identifier of an app glance carries a bar; the glance is found all the same.
    server->requestGlanceControllerForIdentifier("com.example.kit|kitGlance", kWLXGlanceAlertRequester,
                                                 [&](WUISGlanceControllerPtr c, std::optional<kestros::Error> e) {
                                                     controller = c;
                                                     error = e;
                                                 });
    drain();
    ASSERT_TRUE(controller) << (error ? error->description() : "");
    EXPECT_EQ(controller->glanceID(), "com.example.kitkitGlance");
    auto wrapper = std::dynamic_pointer_cast<WLXGlanceHostViewController>(controller->viewController());
    ASSERT_TRUE(wrapper);
    // The request has loaded the glance into the list and placed its controller in the wrapper of
    // the alert requester.
    EXPECT_EQ(wrapper->glanceViewController(), m->glances()[0]->viewController());
    // Done with it: the inactive glance leaves the list.
    controller->deactivate();
    drain();
    EXPECT_TRUE(m->glances().empty());

    // The variable still holds the first controller, so the null check below also proves that the
    // completion ran and replaced it.
    server->requestGlanceControllerForIdentifier("com.example.none", kWLXGlanceAlertRequester,
                                                 [&](WUISGlanceControllerPtr c, std::optional<kestros::Error> e) {
                                                     controller = c;
                                                     error = e;
                                                 });
    drain();
    EXPECT_FALSE(controller);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is("com.quillon.WhirlexUIServices", 1));
    EXPECT_EQ(error->localizedDescription(), "The glance com.example.none couldn't be loaded");
}

// The factory knows neither bundle, so neither can become a listed glance. The lookups answer all
// the same, because they read the stored definitions.
TEST_F(GlanceManagerTest, IdentifierLookupsForTheUIServices) {
    writeDefinitions({appDefinition("com.example.kit", "kitGlance"), builtIn("com.example.maps")});
    auto m = start();
    std::vector<std::optional<std::string>> got;
    // Collects the answers in the order they arrive, which has to match the order of the requests.
    auto keep = [&](std::optional<std::string> s) { got.push_back(s); };
    m->requestGlanceIdentifierForBundleIdentifier("com.example.kit.app", keep);
    m->requestGlanceIdentifierForBundleIdentifier("com.example.none", keep);
    m->requestWhirlexGlanceIdentifierForIdentifier("kitGlance", keep);
    m->requestWhirlexGlanceIdentifierForIdentifier("com.example.maps", keep);
    m->requestWhirlexGlanceIdentifierForIdentifier("com.example.kit.app", keep);
    m->requestWhirlexGlanceIdentifierForIdentifier("nothing", keep);
    drain();
    // An app glance is found by its app-glance identifier or its app's bundle and answers with the
    // stored form, bar included. A built-in one is found by its own identifier. Unknown names give
    // nullopt instead of no answer.
    EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"com.example.kit|kitGlance", std::nullopt,
                                                             "com.example.kit|kitGlance", "com.example.maps",
                                                             "com.example.kit|kitGlance", std::nullopt}));
    // Starts from the wrong values and does not drain, so both completions have to run before
    // their calls return.
    bool max = true, active = false;
    m->hasMaximumNumberOfActiveGlances([&](bool b) { max = b; });
    m->isVantleKitGlanceWithIdentifierActive("kitGlance", [&](bool b) { active = b; });
    EXPECT_FALSE(max);
    EXPECT_TRUE(active);
}

TEST_F(GlanceManagerTest, TheTestReloadInsertsDummiesOnceAndCallsBack) {
    // The dummy's own bundle must be known too, since a glance without a controller would be
    // rejected.
    factory->known = {{"com.example.a", 0}, {"com.quillon.private.CardBundle", 0}};
    writeDefinitions({builtIn("com.example.a")});
    auto m = start();
    bool done = false;
    // The last argument asks for the dummy glances; the completion is called after the reload.
    m->metravReloadGlancesWithCompletion([&] { done = true; }, true);
    drain();
    EXPECT_TRUE(done);
    // The dummy stands before the stored glances, and its ID is its bundle followed by a suffix
    // with no bar.
    EXPECT_EQ(ids(m->glances()), (std::vector<std::string>{"com.quillon.private.CardBundlemetravDummy", "com.example.a"}));
    // The dummy exists only in that one reload. An ordinary one follows the store again, which
    // does not list it.
    reloadSettings();
    EXPECT_EQ(ids(m->glances()), std::vector<std::string>{"com.example.a"});
}

// The stand-alone demo shows only its own glances, although the merge counted the others.
TEST_F(GlanceManagerTest, TheStandAloneDemoPublishesOnlyItsGlances) {
    // The program number and the list of demo glances are put in place before demo mode starts, so
    // that it finds both.
    kestros::prefs::UserDefaults("com.quillon.demo-settings").setInteger(kWLXStandAloneDemoProgram, "FProgramNumber");
    std::filesystem::create_directories(kestros::root::path("/System/Library/Whirlex"));
    ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path("/System/Library/Whirlex/Q63Glances.plist"),
                                          kestros::plist::Value::array({kestros::plist::Value("com.example.demo")}),
                                          kestros::plist::Format::Xml));
    WLXStandAloneDemoModeManager::sharedInstance()->startDemoMode();
    drain();
    factory->known = {{"com.example.demo", 0}, {"com.example.other", 0}};
    writeDefinitions({builtIn("com.example.other"), builtIn("com.example.demo")});
    // The demo's start made the manager already; the list comes with the next settings load.
    auto m = start();
    // Drops the requests made so far, so the check at the end covers a single settings load.
    factory->requests.clear();
    reloadSettings();
    EXPECT_EQ(ids(m->glances()), std::vector<std::string>{"com.example.demo"});
    // The factory was asked for both glances although one is published: the demo filter works on
    // the merged list, not on what goes into the merge.
    EXPECT_EQ(factory->requests, (std::vector<std::string>{"com.example.other", "com.example.demo"}));
}

// A new controller that offers warming work tells the schedule providers; one that offers none
// does not.
TEST_F(GlanceManagerTest, ANewControllerThatCanBeWarmedAsksForPreheating) {
    int posts = 0;
    // Registered before the manager starts, so that a post during the first load would be counted
    // too.
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXGlancesNeedPreheatNotification, nullptr, [&](const kestros::notify::Notification&) { ++posts; });
    factory->known = {{"com.example.plain", 0}};
    writeDefinitions({builtIn("com.example.plain")});
    auto m = start();
    EXPECT_EQ(posts, 0);
    // The map holds what a bundle's controller offers; 0 means nothing. It is extended before the
    // reload, because the merge asks the factory at that point.
    factory->known = {{"com.example.plain", 0},
                      {"com.example.warm", WUISGlanceServiceViewController::kPreheat | WUISGlanceServiceViewController::kBriselIdentifier}};
    writeDefinitions({builtIn("com.example.plain"), builtIn("com.example.warm")});
    reloadSettings();
    // One post, for the new glance. The plain one keeps its controller and offers nothing to warm.
    EXPECT_EQ(posts, 1);
    // The block refers to a local counter, so it must be unregistered before the test returns.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace whirlex
