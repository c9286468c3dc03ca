/*
 * Checks how news of installed applications travels from the library to the shell, in two halves.
 * The first drives the library observer, which sorts the library's callbacks into placeholder news
 * and application news, and compares the lines a Recorder collects. The second drives the
 * applications manager, which keeps the registry of installed applications, and reads the change
 * notification it posts. Work is queued in both halves, so a test calls drain() before it looks at
 * a queued result; a check placed before drain() states that something happens at once, or has not
 * happened yet.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationLibraryObserver.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "WorkspaceTestSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/ApplicationService.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "kestros/wlx/WLXPI.h"

namespace {

namespace scene = kestros::scene;
using kestros::plist::Value;

// Every lifecycle call as one line: "<operation>:<bundle identifiers>".
struct Recorder : HDRSHLApplicationLibraryUIObserver {
    // Kept in the order of arrival, so comparing the whole vector checks order and number of calls
    // as well as their content.
    std::vector<std::string> calls;
    // Joins with commas: two records a and b give "a,b". An empty list gives an empty string, so a
    // call with no applications would still leave a line such as "added:" and be noticed.
    static std::string ids(const std::vector<scene::ApplicationInfoPtr>& l) {
        std::string s;
        for (auto& a : l) s += (s.empty() ? "" : ",") + a->bundleIdentifier;
        return s;
    }
    static std::string ids(const std::vector<scene::ApplicationPlaceholder>& l) {
        std::string s;
        for (auto& p : l) s += (s.empty() ? "" : ",") + p.bundleIdentifier;
        return s;
    }
    void applicationsAdded(const std::vector<scene::ApplicationInfoPtr>& l) override { calls.push_back("added:" + ids(l)); }
    void applicationsModified(const std::vector<scene::ApplicationInfoPtr>& l) override { calls.push_back("modified:" + ids(l)); }
    void applicationsRemoved(const std::vector<scene::ApplicationInfoPtr>& l) override { calls.push_back("removed:" + ids(l)); }
    void applicationPlaceholdersAdded(const std::vector<scene::ApplicationPlaceholder>& l) override {
        calls.push_back("placeholders:" + ids(l));
    }
    void applicationPlaceholdersCancelled(const std::vector<scene::ApplicationPlaceholder>& l) override {
        calls.push_back("cancelled:" + ids(l));
    }
    void applicationPlaceholdersInstalled(const std::vector<scene::ApplicationPlaceholder>& l) override {
        calls.push_back("installed:" + ids(l));
    }
    void applicationPlaceholdersNetworkUsageChanged(bool b) override { calls.push_back(b ? "network:1" : "network:0"); }
};

// Makes a record in memory alone: no bundle is written and the library is not told. An empty path
// stands for the default, so "com.example.n" gets /Applications/com.example.n.app under the test
// root.
scene::ApplicationInfoPtr info(const std::string& id, const std::string& path = "") {
    auto a = std::make_shared<scene::ApplicationInfo>();
    a->bundleIdentifier = id;
    a->bundlePath = path.empty() ? kestros::root::path("/Applications/" + id + ".app") : std::filesystem::path(path);
    return a;
}

// Registers one recorder for both kinds of news, so that application and placeholder calls land in
// a single sequence and their relative order can be checked.
class ApplicationLibraryObserverTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        observer = HDRSHLApplicationLibraryObserver::sharedInstance();
        recorder = std::make_shared<Recorder>();
        observer->addApplicationLifecycleObserver(recorder);
        observer->addPlaceholderLifecycleObserver(recorder);
    }
    // The observer is the shared instance, so the recorder is taken off both lists and the
    // reference dropped while the base fixture's environment still stands.
    void TearDown() override {
        observer->removeApplicationLifecycleObserver(recorder.get());
        observer->removePlaceholderLifecycleObserver(recorder.get());
        observer.reset();
        WorkspaceTest::TearDown();
    }
    std::shared_ptr<HDRSHLApplicationLibraryObserver> observer;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(ApplicationLibraryObserverTest, AnAppForAPlaceholderIsReportedAsThatPlaceholderInstalledUntilItIsCancelled) {
    auto& library = scene::ApplicationLibrary::sharedInstance();
    // Reads the installed set before the new bundle exists, so that the rescan below has an
    // earlier state to differ from.
    library.allInstalledApplications();
    library.addPlaceholder({"com.example.coming", "Coming", 0.5});
    drain();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"placeholders:com.example.coming"}));

    installApp("com.example.coming");
    library.rescan();
    drain();
    // The placeholder, not the application record, and never as a new application.
    EXPECT_EQ(recorder->calls.back(), "installed:com.example.coming");
    // Two calls in all, the placeholder and its installation; a further "added" line would make it
    // three.
    EXPECT_EQ(recorder->calls.size(), 2u);

    // The placeholder stays known, so an update of the application is still its installation.
    auto app = library.applicationWithBundleIdentifier("com.example.coming");
    ASSERT_TRUE(app);
    // Goes to the observer directly instead of through a rescan, because the bundle on disk has
    // not changed.
    observer->applicationsModified({app});
    drain();
    EXPECT_EQ(recorder->calls.back(), "installed:com.example.coming");

    observer->notePlaceholderCancelled("com.example.unknown");  // no placeholder: nothing
    drain();
    // Still the placeholder and two installations: cancelling an unknown identifier added no line.
    EXPECT_EQ(recorder->calls.size(), 3u);
    observer->notePlaceholderCancelled("com.example.coming");
    drain();
    EXPECT_EQ(recorder->calls.back(), "cancelled:com.example.coming");
    // The same call as before the cancellation, now with the other outcome: with the placeholder
    // forgotten, the record counts as a plain application.
    observer->applicationsModified({app});
    drain();
    EXPECT_EQ(recorder->calls.back(), "modified:com.example.coming");
}

TEST_F(ApplicationLibraryObserverTest, InstallsAndRemovalsThatOtherProgramsAnnounceAreReported) {
    scene::ApplicationLibrary::sharedInstance().allInstalledApplications();
    // The flag puts the bundle under /var/containers/Bundle/Application, the directory that is
    // removed again further down.
    installApp("com.example.phone", true);
    // Stands in for another program's announcement. The test does not call rescan() itself, so the
    // notification has to be what leads to the report.
    kestros::notify::notify_post(kHDRSHLCompanionApplicationsUpdatedNotification);
    drain();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"added:com.example.phone"}));
    std::filesystem::remove_all(kestros::root::path("/var/containers/Bundle/Application/com.example.phone"));
    kestros::notify::notify_post(kHDRSHLApplicationDeletionCompleteNotification);
    drain();
    EXPECT_EQ(recorder->calls.back(), "removed:com.example.phone");
    // A name the observer has no interest in leaves the count at the two calls made so far.
    kestros::notify::notify_post("com.example.unrelated");
    drain();
    EXPECT_EQ(recorder->calls.size(), 2u);
}

TEST_F(ApplicationLibraryObserverTest, InstallsWaitTheirTurnOnTheWorkspaceEventQueueWhilePlaceholdersDoNot) {
    // Makes com.example.p a known placeholder first and then clears the log, so that the mixed
    // list below holds one placeholder's application and one plain one.
    observer->applicationPlaceholdersAdded({{"com.example.p", "P", 0}});
    drain();
    recorder->calls.clear();
    // While this lock is held the workspace event queue runs nothing, though drain() still empties
    // the main queue.
    auto lock = scene::WorkspaceEventQueue::sharedInstance().acquireLockForReason("test");
    observer->applicationsAdded({info("com.example.other"), info("com.example.p")});
    observer->applicationsRemoved({info("com.example.gone")});
    observer->applicationPlaceholdersAdded({{"com.example.q", "Q", 0}});
    observer->applicationPlaceholdersNetworkUsageChanged(true);
    drain();
    // Placeholder news come straight from the main queue; the installs are held behind the lock.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"placeholders:com.example.q", "network:1"}));
    // One event for each call, not for each application: the list of two records waits as a single
    // "Applications Added".
    EXPECT_EQ(scene::WorkspaceEventQueue::sharedInstance().pendingEventNames(),
              (std::vector<std::string>{"Applications Added", "Applications Removed"}));
    // Giving up the lock lets the held events go, in the order they were queued, so the removal is
    // reported after both parts of the mixed list.
    lock->relinquish();
    drain();
    // One event for the mixed list: first the placeholders, then the plain applications.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"placeholders:com.example.q", "network:1", "installed:com.example.p",
                                                         "added:com.example.other", "removed:com.example.gone"}));
}

TEST_F(ApplicationLibraryObserverTest, EmptyListsCallNobodyAndAnObserverIsRegisteredOnce) {
    // SetUp has already registered this recorder for both kinds, so a second entry in either list
    // would show as doubled lines in the checks below.
    observer->addApplicationLifecycleObserver(recorder);
    observer->addPlaceholderLifecycleObserver(recorder);
    observer->addApplicationLifecycleObserver(nullptr);
    observer->removeApplicationLifecycleObserver(nullptr);
    observer->applicationPlaceholdersAdded({});
    observer->applicationPlaceholdersCancelled({});
    observer->applicationsAdded({});
    observer->applicationsModified({});
    observer->applicationsRemoved({});
    drain();
    EXPECT_TRUE(recorder->calls.empty());
    observer->applicationsAdded({info("com.example.one")});
    // Cancelled by way of the library's callback, a placeholder that was never announced is still
    // reported. notePlaceholderCancelled() differs, as it stays silent for an unknown identifier.
    observer->applicationPlaceholdersCancelled({{"com.example.none", "", 0}});
    drain();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"added:com.example.one", "cancelled:com.example.none"}));
    // The two registrations are independent: after this the recorder still hears of applications,
    // which the removal below shows.
    observer->removePlaceholderLifecycleObserver(recorder.get());
    observer->applicationPlaceholdersAdded({{"com.example.late", "", 0}});
    observer->applicationsRemoved({info("com.example.one")});
    drain();
    EXPECT_EQ(recorder->calls.back(), "removed:com.example.one") << "the placeholder news reach nobody";
}

TEST_F(ApplicationLibraryObserverTest, ACallbackFromTheLibrarysThreadDoesNothingOnceTheObserverIsGone) {
    // The library calls from its own thread; the work goes to the main queue and must not touch
    // an observer that has gone in between.
    auto lone = std::make_shared<HDRSHLApplicationLibraryObserver>();
    lone->addPlaceholderLifecycleObserver(recorder);
    lone->addApplicationLifecycleObserver(recorder);
    std::thread library([&] {
        lone->applicationPlaceholdersAdded({{"com.example.late", "", 0}});
        lone->applicationPlaceholdersCancelled({{"com.example.late", "", 0}});
        lone->applicationsAdded({info("com.example.late")});
        lone->applicationsRemoved({info("com.example.late")});
        lone->applicationPlaceholdersNetworkUsageChanged(false);
    });
    // The join comes before the reset, so all the calls have returned while the observer still
    // exists. What is left for drain() is the queued work alone, which then finds the observer
    // gone.
    library.join();
    lone.reset();
    drain();
    EXPECT_TRUE(recorder->calls.empty());
}

// Uses the base fixture, because the observer fixture's SetUp would create the observer before the
// placeholder could be added.
TEST_F(WorkspaceTest, PlaceholdersTheLibraryAlreadyHasAreKnownFromTheObserversCreation) {
    auto& library = scene::ApplicationLibrary::sharedInstance();
    library.addPlaceholder({"com.example.early", "Early", 0.1});
    auto observer = HDRSHLApplicationLibraryObserver::sharedInstance();
    auto recorder = std::make_shared<Recorder>();
    observer->addApplicationLifecycleObserver(recorder);
    observer->addPlaceholderLifecycleObserver(recorder);
    // No "placeholders" line comes first: the observer took com.example.early from the library
    // when it was created, and reports its application as that placeholder installed.
    observer->applicationsAdded({info("com.example.early"), info("com.example.plain")});
    drain();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"installed:com.example.early", "added:com.example.plain"}));
    // Registered with the library: its later placeholders reach the observers too.
    library.addPlaceholder({"com.example.later", "Later", 0});
    drain();
    EXPECT_EQ(recorder->calls.back(), "placeholders:com.example.later");
    observer->removeApplicationLifecycleObserver(recorder.get());
    observer->removePlaceholderLifecycleObserver(recorder.get());
}

// ---- applications manager -----------------------------------------------------------------------

struct Announcement {
    std::vector<std::string> added, modified, removed;
    bool hasAdded = false, hasModified = false, hasRemoved = false;
};

// Collects the manager's change notifications. It subscribes before a test calls startShell(), so
// the announcement made during start-up is caught as well.
class ApplicationsManagerTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
            kHDRSHLInstalledApplicationsDidChangeNotification, nullptr, [this](const kestros::notify::Notification& n) {
                Announcement a;
                // A missing key leaves the list empty and the flag false. The identifiers are
                // sorted, so the expectations do not depend on the order in which the manager
                // lists them.
                auto read = [&](const char* key, std::vector<std::string>& out, bool& has) {
                    const Value* v = n.userInfo.get(key);
                    has = v != nullptr;
                    if (v)
                        for (auto& e : v->elements()) out.push_back(e.stringValue());
                    std::sort(out.begin(), out.end());
                };
                read(kHDRSHLInstalledApplicationsAddedBundleIDsKey, a.added, a.hasAdded);
                read(kHDRSHLInstalledApplicationsModifiedBundleIDsKey, a.modified, a.hasModified);
                read(kHDRSHLInstalledApplicationsRemovedBundleIDsKey, a.removed, a.hasRemoved);
                announcements.push_back(a);
            });
    }
    void TearDown() override {
        // The callback captures this fixture, so it has to be off the notification centre before
        // the fixture is destroyed.
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
        WorkspaceTest::TearDown();
    }
    HDRSHLApplicationsManager& manager() { return HDRSHLApplicationsManager::sharedInstance(); }
    std::pair<bool, bool> visibilityRecorded(const char* deviceKey);
    kestros::notify::ObserverToken token;
    std::vector<Announcement> announcements;
};

TEST_F(ApplicationsManagerTest, StartUpAnnouncesEveryInstalledAppAsAddedAndNothingElse) {
    installApp("com.example.a");
    installApp("com.example.b", true);
    startShell(true);
    ASSERT_FALSE(announcements.empty());
    // The first announcement is the one under test; start-up may be followed by others. Both kinds
    // of install location, with and without the flag, are expected in the one list.
    auto& first = announcements.front();
    EXPECT_EQ(first.added, (std::vector<std::string>{"com.example.a", "com.example.b"}));
    EXPECT_FALSE(first.hasModified);
    EXPECT_FALSE(first.hasRemoved);
}

TEST_F(ApplicationsManagerTest, ChangesOfTheInstalledSetAreAnnouncedUnderTheirKeysOnly) {
    installApp("com.example.a");
    startShell(true);
    auto ui = std::make_shared<Recorder>();
    // Registered twice on purpose: each case below expects a single line from the recorder.
    manager().addApplicationLibraryUIObserver(ui);
    manager().addApplicationLibraryUIObserver(ui);
    // Held to the end of the test, so the old record's address cannot be used again and the
    // pointer comparison after the loop means something.
    auto before = app("com.example.a");
    ASSERT_TRUE(before);
    announcements.clear();

    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> added, modified, removed;
        const char* uiCall;
    };
    // The cases build on each other and must run in this order. com.example.n is added by the
    // first, is therefore known to the third and can be removed by the fourth. com.example.never
    // is in no registry, so it is missing from the announcement and appears in the forwarded call
    // alone.
    std::vector<Case> cases = {
        {"new", [&] { manager().applicationsAdded({info("com.example.n")}); }, {"com.example.n"}, {}, {}, "added:com.example.n"},
        // Known already: modified, whichever way it arrives.
        {"known as added", [&] { manager().applicationsAdded({info("com.example.a")}); }, {}, {"com.example.a"}, {},
         "added:com.example.a"},
        {"known as modified", [&] { manager().applicationsModified({info("com.example.n")}); }, {}, {"com.example.n"}, {},
         "modified:com.example.n"},
        {"removed", [&] { manager().applicationsRemoved({info("com.example.n"), info("com.example.never")}); }, {}, {},
         {"com.example.n"}, "removed:com.example.n,com.example.never"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        announcements.clear();
        ui->calls.clear();
        c.act();
        drain();
        ASSERT_EQ(announcements.size(), 1u);
        auto& a = announcements.front();
        EXPECT_EQ(a.added, c.added);
        EXPECT_EQ(a.modified, c.modified);
        EXPECT_EQ(a.removed, c.removed);
        EXPECT_EQ(a.hasAdded, !c.added.empty()) << "an empty set never appears";
        EXPECT_EQ(a.hasModified, !c.modified.empty());
        EXPECT_EQ(a.hasRemoved, !c.removed.empty());
        EXPECT_EQ(ui->calls, (std::vector<std::string>{c.uiCall})) << "once per registration";
    }
    // The update replaced the entry: a fresh record is built on the next lookup.
    auto after = app("com.example.a");
    ASSERT_TRUE(after);
    EXPECT_NE(before.get(), after.get());

    announcements.clear();
    ui->calls.clear();
    // Shows the two channels apart: the announcement tells of changes to the registry, while the
    // UI observer gets the library's report as it came.
    manager().applicationsRemoved({info("com.example.never")});
    drain();
    EXPECT_TRUE(announcements.empty()) << "nothing registered changed";
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"removed:com.example.never"}));
    manager().removeApplicationLibraryUIObserver(ui.get());
}

TEST_F(ApplicationsManagerTest, AnEntryThatIsNoApplicationBundleIsDroppedAtItsFirstLookupAndAnnouncedRemoved) {
    startShell(true);
    std::filesystem::create_directories(kestros::root::path("/Applications/odd.bundle"));
    // The path exists but does not end in .app. The second record has an empty path and so gets
    // the default one from info().
    manager().applicationsAdded({info("com.example.odd", kestros::root::path("/Applications/odd.bundle").string()),
                                 info("com.example.nopath", "")});
    // Drops what adding the two entries announced, leaving the removal that the lookup causes.
    // That one is checked without drain(), so it must be posted during the lookup itself.
    announcements.clear();
    EXPECT_EQ(manager().applicationWithBundleIdentifier("com.example.odd"), nullptr);
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].removed, (std::vector<std::string>{"com.example.odd"}));
    EXPECT_FALSE(announcements[0].hasAdded);
    // The registry entry has gone too, not just the record that could not be built.
    EXPECT_EQ(manager().applicationInfoWithBundleIdentifier("com.example.odd"), nullptr);
}

TEST_F(ApplicationsManagerTest, AnUpdateOfARunningAppEndsItsProcessBeforeTheNewEntryReplacesTheOld) {
    installApp("com.example.run");
    startShell(true);
    auto record = app("com.example.run");
    ASSERT_EQ(activate(record), 0);
    // Makes sure that there is a process to end; without one the termination event looked for
    // below would have no cause.
    ASSERT_GT(record->pid(), 0);
    auto& events = scene::WorkspaceEventQueue::sharedInstance();
    manager().applicationsModified({scene::ApplicationLibrary::sharedInstance().applicationWithBundleIdentifier("com.example.run")});
    drain();
    // Termination runs as an event of the workspace queue, so its name among the executed events
    // is the evidence that it took place.
    auto ran = events.executedEventNames();
    EXPECT_NE(std::find(ran.begin(), ran.end(), "TerminateApp: com.example.run (uninstalling app)"), ran.end());
    auto fresh = app("com.example.run");
    ASSERT_TRUE(fresh);
    // The bundle is the same as before, yet the update yields a new record; the old one is still
    // held here, so the addresses cannot coincide by reuse.
    EXPECT_NE(fresh.get(), record.get());
    EXPECT_EQ(announcements.back().modified, (std::vector<std::string>{"com.example.run"}));
}

TEST_F(ApplicationsManagerTest, AMemoryWarningPurgesTheCachesOfEveryBuiltRecord) {
    installApp("com.example.cached");
    installApp("com.example.other", true);
    startShell(true);
    auto cached = app("com.example.cached");
    auto other = app("com.example.other");
    ASSERT_TRUE(cached && other);
    // Asking for the bundle fills the cache, and the next line confirms it, so the purge has
    // something to remove in both records.
    ASSERT_TRUE(cached->bundle() && other->bundle());
    ASSERT_TRUE(cached->hasCachedBundle() && other->hasCachedBundle());
    // No drain() follows: the caches must be empty by the time post() returns.
    kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLDidReceiveMemoryWarningNotification);
    EXPECT_FALSE(cached->hasCachedBundle());
    EXPECT_FALSE(other->hasCachedBundle());
}

TEST_F(ApplicationsManagerTest, RequestsOfTheApplicationServiceReachTheRegistryOnTheMainQueue) {
    installApp("com.example.asks");
    installApp("com.example.idle");
    startShell(true);
    auto& service = scene::ApplicationService::sharedInstance();
    // The cast gives the manager's address as the delegate interface, the form in which the
    // service holds it; a pointer to the whole object could differ.
    ASSERT_EQ(service.delegate().get(), static_cast<scene::ApplicationServiceDelegate*>(&manager()));
    auto asks = app("com.example.asks");
    ASSERT_EQ(activate(asks), 0);

    service.suspendApplication("com.example.asks");
    EXPECT_EQ(asks->activationState(), kHDRSHLActivationStateActivated) << "handed to the main queue";
    drain();
    EXPECT_EQ(asks->activationState(), kHDRSHLActivationStateDeactivated);

    // Snapshots and suspension never build a record; a badge query answers none.
    const bool idleBuilt = manager().builtApplicationWithBundleIdentifier("com.example.idle") != nullptr;
    service.deleteAllSnapshots("com.example.idle");
    service.suspendApplication("com.example.idle");
    service.suspendApplication("com.example.unknown");
    std::vector<std::string> badges;
    for (const char* id : {"com.example.asks", "com.example.unknown"})
        service.getBadgeValue(id, [&, id](const Value& v) { badges.push_back(std::string(id) + (v.isNull() ? ":none" : ":set")); });
    // A query with no reply to call must pass without harm; badges ends up with two entries, from
    // the two queries above.
    service.getBadgeValue("com.example.asks", nullptr);
    service.setBadgeValue(Value(int64_t(3)), "com.example.asks");
    drain();
    EXPECT_EQ(manager().builtApplicationWithBundleIdentifier("com.example.idle") != nullptr, idleBuilt);
    EXPECT_EQ(badges, (std::vector<std::string>{"com.example.asks:none", "com.example.unknown:none"}));
}

TEST_F(ApplicationsManagerTest, UninstallRemovesTheEntryAtOnceAndTheLibrarysLaterReportChangesNothing) {
    installApp("com.example.user", true);
    startShell(true);
    auto ui = std::make_shared<Recorder>();
    manager().addApplicationLibraryUIObserver(ui);
    auto record = app("com.example.user");
    ASSERT_TRUE(record);
    announcements.clear();
    // The entry leaves the registry inside this call. When the library's own report arrives during
    // drain(), nothing is left to change, so it brings no second announcement, though the UI
    // observer still gets it.
    manager().uninstallApplication(record);
    EXPECT_EQ(manager().applicationInfoWithBundleIdentifier("com.example.user"), nullptr) << "gone at once";
    drain();
    // With a timeout of zero this does not wait, but asks whether the uninstall was already
    // finished by the drain.
    EXPECT_TRUE(manager().waitForUninstallsToComplete(std::chrono::seconds(0)));
    ASSERT_EQ(announcements.size(), 1u) << "announced once, not again when the library reports it";
    EXPECT_EQ(announcements[0].removed, (std::vector<std::string>{"com.example.user"}));
    EXPECT_FALSE(announcements[0].hasAdded || announcements[0].hasModified);
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"removed:com.example.user"})) << "the library's report is still forwarded";
    EXPECT_FALSE(std::filesystem::exists(kestros::root::path("/var/containers/Bundle/Application/com.example.user/App.app")));
    manager().removeApplicationLibraryUIObserver(ui.get());
}

TEST_F(ApplicationsManagerTest, TheRestrictedAppsRegistryFollowsTheInstalledSetAndTheRestrictedFlags) {
    installApp("com.example.a");
    installApp("com.example.b");
    startShell(true);
    auto& registry = kestros::wlx::WLXPIRestrictedApplications::sharedInstance();
    manager().setApplicationRestricted("com.example.b", true);  // before its record exists
    // Goes by its result, not its name: it answers true for the application that has just been
    // restricted.
    EXPECT_TRUE(manager().isBundleIdentifierRestrictionDisabled("com.example.b"));
    ASSERT_TRUE(app("com.example.b"));
    EXPECT_TRUE(app("com.example.b")->isRestricted()) << "handed to the record when it is built";
    // Adding an unrestricted application brings the registry up to date, and that application must
    // not appear there: the set holds the restricted ones, not all that are installed.
    manager().applicationsAdded({info("com.example.c")});
    EXPECT_EQ(registry.restrictedApplications(), (std::set<std::string>{"com.example.b"}));
    // The restricted flag is not cleared here; removing the application is enough to take it out
    // of the registry.
    manager().applicationsRemoved({info("com.example.b")});
    EXPECT_TRUE(registry.restrictedApplications().empty());
}

// Installs one application that declares its icon visibility and one that does not, on a device
// of the given install kind, and answers which of the two got a recorded preference.
std::pair<bool, bool> ApplicationsManagerTest::visibilityRecorded(const char* deviceKey) {
    // Set before the shell starts, so the install kind is already known when the applications are
    // loaded. A null key sets no answer and leaves an ordinary customer device.
    if (deviceKey) kestros::device::setAnswerForTests(deviceKey, Value(true));
    installApp("com.example.declares", false,
               "<key>LDIconVisibilitySetByAppPreference</key><true/><key>LDIconVisibilityDefaultVisible</key><true/>");
    installApp("com.example.silent", false, "<key>LDIconVisibilityDefaultVisible</key><true/>");
    startShell(true);
    EXPECT_TRUE(app("com.example.declares") && app("com.example.silent"));
    auto declares = manager().visibilityOverridesForBundleID("com.example.declares");
    if (declares) {
        EXPECT_TRUE(declares->defaultVisible);
        // The two fields are separate: an application visible by default is recorded here with a
        // current visibility of false.
        EXPECT_FALSE(declares->currentlyVisible);
    }
    // Takes the answer back, so that later tests in the same process do not run on this kind of
    // device.
    if (deviceKey) kestros::device::setAnswerForTests(deviceKey, std::nullopt);
    // The pair is the declaring application, then the silent one. The silent one has a default
    // visibility but lacks LDIconVisibilitySetByAppPreference, so {true, false} is the result
    // wherever preferences are recorded.
    return {declares.has_value(), manager().visibilityOverridesForBundleID("com.example.silent").has_value()};
}

TEST_F(ApplicationsManagerTest, IconVisibilityIsRecordedOnInternalInstallsAndMarkedStaleByItsNotification) {
    EXPECT_EQ(visibilityRecorded("quillon-internal-install"), std::make_pair(true, false));
    // Cleared first, so that a true afterwards must come from the notification.
    manager().setVisibilityOverridesAreDirty(false);
    kestros::notify::notify_post(kHDRSHLAppIconVisibilityPreferencesChangedNotification);
    drain();
    EXPECT_TRUE(manager().visibilityOverridesAreDirty());
}

TEST_F(ApplicationsManagerTest, IconVisibilityIsRecordedOnCarrierInstalls) {
    EXPECT_EQ(visibilityRecorded("CarrierInstallCapability"), std::make_pair(true, false));
}

TEST_F(ApplicationsManagerTest, IconVisibilityIsNotRecordedOnCustomerInstalls) {
    // Even the application that declares its visibility gets no record when neither install kind
    // is reported.
    EXPECT_EQ(visibilityRecorded(nullptr), std::make_pair(false, false));
}

TEST_F(ApplicationsManagerTest, KeysOfTheActivationViewsAreInTheExtendedInformationFromStartUp) {
    // No activation view manager exists yet: its keys were registered as the shell loaded.
    installApp("com.example.colour", false,
               "<key>UIApplicationPrimaryColor</key><string>#FF8800</string>"
               "<key>VORMApplicationLaunchStatusBarData</key><array><string>x</string></array>");
    startShell(true);
    auto info = manager().applicationInfoWithBundleIdentifier("com.example.colour");
    ASSERT_TRUE(info);
    // Without the registered keys these values would stay in the bundle's own list and be missing
    // here, since the extended information holds registered keys alone.
    ASSERT_TRUE(info->extendedInfo.isDictionary());
    EXPECT_EQ(info->extendedInfo.getString("UIApplicationPrimaryColor").value_or(""), "#FF8800");
    EXPECT_TRUE(info->extendedInfo.get("VORMApplicationLaunchStatusBarData"));
}

TEST(ApplicationsManagerInfoKeysTest, RegisteredKeysAreCopiedIntoTheExtendedInformationByTheirValueClass) {
    HDRSHLApplicationsManagerAddInfoKeyForLoad("ZZTestAnyKey", HDRSHLInfoValueClass::Any);
    HDRSHLApplicationsManagerAddInfoKeyForLoad("ZZTestStringKey", HDRSHLInfoValueClass::Number);
    // A second registration of a key overrides its class. Were Number still in force, the first
    // case below would lose "text" and the second would keep 3.
    HDRSHLApplicationsManagerAddInfoKeyForLoad("ZZTestStringKey", HDRSHLInfoValueClass::String);  // replaces
    auto* keys = HDRSHLApplicationsManagerGetAdditionalKeys();
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->at("ZZTestStringKey"), HDRSHLInfoValueClass::String);
    for (const char* key : {"LDIconVisibilitySetByAppPreference", "LDIconVisibilityDefaultVisible"})
        EXPECT_EQ(keys->count(key), 1u) << key;

    struct Case {
        Value any, str;
        bool anyCopied, strCopied;
    };
    // In the second row a string passes under the key of class Any, while the integer 3 is dropped
    // under the key of class String.
    Case cases[] = {
        {Value(int64_t(3)), Value("text"), true, true},
        {Value("x"), Value(int64_t(3)), true, false},  // the wrong class is left out
        {Value(), Value(), false, false},              // absent
    };
    for (auto& c : cases) {
        kestros::plist::Dictionary d;
        d.set("CFBundleIdentifier", Value("com.example.k"));
        // A null stands for a key that is not there at all, so the third row tests missing keys
        // and not keys that hold a null.
        if (!c.any.isNull()) d.set("ZZTestAnyKey", c.any);
        if (!c.str.isNull()) d.set("ZZTestStringKey", c.str);
        Value ext = HDRSHLApplicationsManagerExtendedInfo(Value(d));
        EXPECT_EQ(ext.get("ZZTestAnyKey") != nullptr, c.anyCopied);
        EXPECT_EQ(ext.get("ZZTestStringKey") != nullptr, c.strCopied);
        EXPECT_EQ(ext.get("CFBundleIdentifier"), nullptr) << "only registered keys";
    }
}

}  // namespace
