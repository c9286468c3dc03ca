// The launcher's test settings: the overview tuning keys, the screen kept on only for a real
// change, and the test icons placed in batches from a background queue.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewSettingsObserver.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace whirlex {
namespace {

namespace prefs = kestros::prefs;
using Observer = WLXLauncherViewSettingsObserver;

// Six applications and the clock make a field of seven nodes, and the counts in the tests below
// follow from that: a wanted count of 40 leaves 33 to place.
const std::vector<std::string> kApps = {"com.example.alder", "com.example.birch", "com.example.cedar",
                                        "com.example.dogwood", "com.example.elm", "com.example.fir"};

// The clock with six apps around it, as stored.
std::shared_ptr<WLXHexAppGraph> storedGraph() {
    // The clock is given the origin, while each application is added by identifier alone and the
    // graph picks its hex. Every call builds a new graph, so the stored and live ones begin alike
    // but share no nodes.
    auto g = std::make_shared<WLXHexAppGraph>();
    g->addNode(std::make_shared<WLXHexAppNode>(kWLXClockBundleIdentifier, WLX::Hex{0, 0}));
    for (const auto& a : kApps) g->addNodeWithBundleIdentifier(a);
    return g;
}

// Plays both the observer's host and the live graph's delegate. It changes no layout: it counts
// the calls and records batch sizes, so a test can tell a reload from icons added to the field in
// place.
class Launcher : public WLXLauncherViewSettingsHost, public WLXHexAppGraphDelegate {
public:
    std::vector<WLXUIWhirlexApplicationPtr> applications() const override {
        std::vector<WLXUIWhirlexApplicationPtr> out;
        for (const auto& a : kApps) {
            auto info = std::make_shared<kestros::scene::ApplicationInfo>();
            info->bundleIdentifier = a;
            out.push_back(std::make_shared<WLXUIWhirlexApplication>(info, nullptr, a));
        }
        return out;
    }
    // Hands out a copy, so changes made to the loaded graph leave the stored arrangement as it was
    // for the next load or comparison. The counter shows how often a reload was asked for.
    std::shared_ptr<WLXHexAppGraph> loadApplicationGraph() override {
        ++loads;
        return stored->copy();
    }
    void updateLayoutWithNormalizedRadius() override { ++radiusUpdates; }
    void updateLayoutAnimated(bool) override { ++layoutUpdates; }
    void setHasFakeApps(bool b) override { hasFakeApps = b; }
    void hexAppGraph(WLXHexAppGraph&, const WLXHexAppNodes* added, const WLXHexAppNodes* removed,
                     const WLXHexAppNodes* moved) override {
        // A batch of test icons comes with added nodes only (a reload brings all three lists).
        if (!removed && !moved) batches.push_back(added ? added->size() : 0);
    }

    // Tests may replace this graph before settings are applied, and they also match the live graph
    // to it to start a second run from the same field.
    std::shared_ptr<WLXHexAppGraph> stored = storedGraph();
    int loads = 0, radiusUpdates = 0, layoutUpdates = 0;
    bool hasFakeApps = false;
    std::vector<size_t> batches;
};

// The base decides how queued work runs: the same setup serves the plain device tests and those
// whose placement runs on a worker thread.
template <class Base>
class SettingsFixture : public Base {
protected:
    // The base comes first because the rest builds on its environment. Process-wide observer state
    // is then cleared so that nothing carries over from an earlier test, and the live graph gets
    // its delegate before an observer can change it.
    void SetUp() override {
        Base::SetUp();
        Observer::resetProcessStateForTests();
        kestros::device::setAnswerForTests("InternalBuild", kestros::plist::Value(true));
        launcher = std::make_shared<Launcher>();
        live = storedGraph();
        live->setDelegate(launcher);
        overview = std::make_shared<WLXOverviewHexLayout>();
    }
    void TearDown() override {
        // The observer goes while the base environment still stands, since the base is torn down
        // straight after.
        observer.reset();
        Base::TearDown();
    }
    // Wires up an observer but applies nothing; a test calls applySettings() itself once its keys
    // are set. If an observer already exists, the new one is created before the assignment
    // releases the old one, so tests that need the old one gone first call observer.reset().
    void make() {
        observer = Observer::create();
        observer->setLauncherViewController(launcher);
        observer->setIconGraph(live);
        observer->setOverviewHexLayout(overview);
    }
    prefs::UserDefaults& defaults() { return prefs::UserDefaults::standard(); }
    void set(const std::string& key, int64_t v) { defaults().setInteger(v, key); }
    bool screenOnFor50() { return HDRSHLBacklight::sharedInstance()->hasAssertionForReason(50); }
    void release50() { HDRSHLBacklight::sharedInstance()->releaseAssertionReason(50); }

    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<WLXHexAppGraph> live;
    std::shared_ptr<WLXOverviewHexLayout> overview;
    std::shared_ptr<Observer> observer;
};

using LauncherSettingsTest = SettingsFixture<kestros::testing::DeviceTest>;

// Diameter is the key divided by 50, so 75 gives 1.5, while the other two are percentages, so 90
// gives 0.9. Zero differs by key: for the diameter and maximum scale it yields the default, as if
// absent, but a falloff of 0 is kept as a real 0 instead of the default 0.5.
TEST_F(LauncherSettingsTest, TheOverviewKeysShapeTheOverviewLayout) {
    struct Case {
        std::map<std::string, int64_t> keys;
        float maxScale, falloff, diameter;
    };
    const std::vector<Case> cases = {
        {{}, 0.38f, 0.5f, 1.0f},
        {{{"UniverseDiameterScale", 50}}, 0.38f, 0.5f, 1.0f},
        {{{"UniverseDiameterScale", 75}}, 0.38f, 0.5f, 1.5f},
        {{{"UniverseDiameterScale", 0}}, 0.38f, 0.5f, 1.0f},
        {{{"UniverseMaxScale", 0}, {"UniverseFalloffPercentage", 0}}, 0.38f, 0.0f, 1.0f},
        {{{"UniverseMaxScale", 90}, {"UniverseFalloffPercentage", 20}}, 0.9f, 0.2f, 1.0f},
    };
    for (const auto& c : cases) {
        // All three keys are cleared first, so a case sees just its own. The overview object is
        // shared by the cases, so a default must be written back: after the diameter of 1.5, the
        // next case has to return it to 1.0.
        for (const char* k : {"UniverseDiameterScale", "UniverseMaxScale", "UniverseFalloffPercentage"})
            defaults().removeObject(k);
        for (const auto& [k, v] : c.keys) set(k, v);
        const int before = launcher->layoutUpdates;
        make();
        observer->applySettings();
        EXPECT_FLOAT_EQ(overview->maxScale(), c.maxScale);
        EXPECT_FLOAT_EQ(overview->falloffPercentage(), c.falloff);
        EXPECT_FLOAT_EQ(overview->diameterScale(), c.diameter);
        // One layout update is expected per apply, even in the first case, where no key is set.
        EXPECT_EQ(launcher->layoutUpdates, before + 1);
        // No count: no test icons and no reload.
        EXPECT_EQ(launcher->loads, 0);
        EXPECT_EQ(live->count(), kApps.size() + 1);
    }
}

TEST_F(LauncherSettingsTest, OnlyARealChangeKeepsTheScreenOnToShowIt) {
    set("UniverseDiameterScale", 75);
    set("UniverseMaxScale", 60);
    make();
    // This first apply sets the values that later calls are compared with: a diameter of 1.5 and a
    // maximum scale of 0.6.
    observer->applySettings();
    // Nothing changed: the doubled diameter must not count as a change.
    observer->settingsChanged();
    EXPECT_FALSE(screenOnFor50());
    // Without the key the diameter falls from 1.5 to its default of 1.0, which is a change
    // although a key was removed and not set.
    defaults().removeObject("UniverseDiameterScale");
    observer->settingsChanged();
    EXPECT_TRUE(screenOnFor50());
    EXPECT_DOUBLE_EQ(HDRSHLBacklight::sharedInstance()->assertionTimeouts()[50], 20.0);
    EXPECT_FLOAT_EQ(overview->diameterScale(), 1.0f);
    // The assertion must be released here, or the one from the previous change would still be held
    // and the next check could not show that an unchanged call takes none.
    release50();
    observer->settingsChanged();
    EXPECT_FALSE(screenOnFor50());

    // SIGUSR1 reads the keys again too.
    set("UniverseMaxScale", 70);
    kestros::notify::NotificationCenter::defaultCenter().post("WLXUSR1SignalNotification", nullptr, {});
    EXPECT_FLOAT_EQ(overview->maxScale(), 0.7f);
    EXPECT_TRUE(screenOnFor50());
}

// The system-wide names are heeded from the shell itself and from an entitled program only; the
// poster is who the broker says posted.
TEST_F(LauncherSettingsTest, TheSystemWideNotificationsActOnlyForTheShellOrAnEntitledPoster) {
    make();
    observer->applySettings();
    constexpr int32_t kOther = 4242, kEntitled = 4243, kFalse = 4244;
    // Entitlements are given per pid, so these invented pids need no process. The second holds the
    // right key with the string "YES", which must not pass for a boolean true.
    HDRSHLWorkspace::setEntitlementsForPIDForTests(
        kEntitled, kestros::plist::Value::dictionary({{kWLXLauncherSettingsEntitlement, true}}));
    HDRSHLWorkspace::setEntitlementsForPIDForTests(
        kFalse, kestros::plist::Value::dictionary({{kWLXLauncherSettingsEntitlement, "YES"}}));
    struct Case {
        const char* name;
        int32_t poster;  // 0: this process, as the in-process broker says
        bool heeded;
    };
    // The refused posters come first on purpose of the checks: until a post is heeded, the scale
    // stays at 0.38 and no test icon exists. A refused case placed after a heeded one would fail
    // those expectations.
    const Case cases[] = {
        {"another program", kOther, false},
        {"an entitlement that is not a boolean true", kFalse, false},
        {"an entitled program", kEntitled, true},
        {"the shell itself", 0, true},
    };
    // Raised for each case, so a heeded post always has a new value to show: the entitled program
    // brings 0.43 and the shell 0.44.
    int maxScale = 40;
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("UniverseMaxScale", ++maxScale);
        const size_t nodes = live->count();
        {
            // Left empty for poster 0, so the post counts as this process's own. Otherwise the
            // scope names the poster for both posts and ends before the queue is drained.
            std::optional<kestros::notify::detail::PostPosterScope> poster;
            if (c.poster) poster.emplace(c.poster);
            kestros::notify::SystemCenter::shared().post(kWLXLauncherSettingsChangedNotification);
            kestros::notify::SystemCenter::shared().post(kWLXLauncherAddApplicationNotification);
        }
        drain();
        if (c.heeded) {
            // Counts heeded requests alone, as the icon numbers do: the entitled program's icon
            // ends in add1 and the shell's in add2, with no numbers used up by the refused posts.
            ++added;
            EXPECT_FLOAT_EQ(overview->maxScale(), float(maxScale) / 100);
            ASSERT_EQ(live->count(), nodes + 1);
            bool found = false;
            // The suffix ".WLXFAKE.add1" is 13 characters long, so a size above 13 requires
            // something in front of it.
            for (const auto& n : live->allNodes())
                found |= n->bundleIdentifier().size() > 13 &&
                         n->bundleIdentifier().ends_with(".WLXFAKE.add" + std::to_string(added));
            EXPECT_TRUE(found);
            EXPECT_TRUE(launcher->hasFakeApps);
        } else {
            EXPECT_FLOAT_EQ(overview->maxScale(), 0.38f);
            EXPECT_EQ(live->count(), nodes);
            EXPECT_FALSE(launcher->hasFakeApps);
            EXPECT_TRUE(logs().contains("launcher settings: ignoring a notification from pid " + std::to_string(c.poster)));
        }
    }
    // These entitlements are set through a static call and not on the fixture, so they are
    // overwritten with empty dictionaries to leave the pids without any.
    for (int32_t pid : {kEntitled, kFalse}) HDRSHLWorkspace::setEntitlementsForPIDForTests(pid, kestros::plist::Value::dictionary({}));
}

// An entitled poster is the installed program its process runs, found by the pid and the start
// time the broker read for the post (no test entitlements here): the pid alone, or with another
// process's start, names nobody.
TEST_F(LauncherSettingsTest, AnEntitledPosterIsKnownByItsPidAndItsStartTime) {
    namespace fs = std::filesystem;
    const fs::path tables = kestros::root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(tables);
    // The table carries the same name as the program copied below, demo-tuner, which is what ties
    // the entitlement to the running process.
    ASSERT_TRUE(kestros::plist::writeFile(tables / "demo-tuner.plist",
                                          kestros::plist::Value::dictionary({{kWLXLauncherSettingsEntitlement, true}}),
                                          kestros::plist::Format::Xml));
    // The copy sleeps for 60 seconds so that its pid stays in use during all three posts; it is
    // killed and reaped at the end.
    const auto placed = kestros::testing::startPlacedCopy("/bin/sleep", "demo-tuner", {"60"});
    ASSERT_GT(placed.pid, 0);
    const pid_t pid = placed.pid;
    const uint64_t started = placed.startTime;
    // Zero stands for a missing start time in the first case below, so a real start of zero would
    // make that case the same as the last.
    ASSERT_NE(started, 0u);

    make();
    observer->applySettings();
    struct Case {
        const char* name;
        uint64_t startTime;
        bool heeded;
    };
    int maxScale = 40;
    // Both refusals precede the heeded post, because they expect the scale to be still at its
    // default of 0.38. The last case then brings 0.43.
    for (const Case& c : {Case{"the pid alone", 0, false}, Case{"another process's start", started + 1, false},
                          Case{"its own start", started, true}}) {
        SCOPED_TRACE(c.name);
        // All cases use one pid and so produce the same log line; without clearing, a refusal
        // logged earlier would satisfy the check for a later one.
        logs().clear();
        set("UniverseMaxScale", ++maxScale);
        {
            kestros::notify::detail::PostPosterScope poster(int32_t(pid), c.startTime);
            kestros::notify::SystemCenter::shared().post(kWLXLauncherSettingsChangedNotification);
        }
        drain();
        if (c.heeded) {
            EXPECT_FLOAT_EQ(overview->maxScale(), float(maxScale) / 100);
        } else {
            EXPECT_FLOAT_EQ(overview->maxScale(), 0.38f);
            EXPECT_TRUE(logs().contains("launcher settings: ignoring a notification from pid " + std::to_string(pid)));
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(LauncherSettingsTest, TheFixedSequenceIsTheSameOnEveryRun) {
    defaults().setBool(true, "ForcedApplicationFixedRandomSeed");
    make();
    std::vector<int32_t> a, b;
    observer->resetRandom();
    for (int i = 0; i < 5; ++i) a.push_back(observer->randomWithBounds(100));
    observer->resetRandom();
    for (int i = 0; i < 5; ++i) b.push_back(observer->randomWithBounds(100));
    EXPECT_EQ(a, b);
    // seed * 1103515245 + 12345, modulo the bound.
    observer->resetRandom();
    // Unsigned arithmetic wraps at 32 bits, giving 3957669410, and the remainder by 100 is 10. The
    // remainder must be taken before the conversion to a signed type: as int32_t the value is
    // negative and would give -86.
    const uint32_t first = 8675309u * 1103515245u + 12345u;
    EXPECT_EQ(observer->randomWithBounds(100), int32_t(first % 100));
    // A bound of 0 returns the whole value with no division, and it may be negative. It also shows
    // that the generator carries on from the full previous value, not from the 10 it returned.
    EXPECT_EQ(observer->randomWithBounds(0), int32_t(first * 1103515245u + 12345u));
}

// The placement runs on a worker; the test thread serves the main queue.
class LauncherTestIconsTest : public SettingsFixture<kestros::testing::ThreadedDeviceTest> {
protected:
    // The worker needs the main queue served to deliver its batches, so this thread drains in a
    // loop instead of just sleeping. The last drain runs what was queued between the previous one
    // and the end of the placement. A failed assertion here leaves this helper only; the calling
    // test goes on.
    void waitForPlacement() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            drain();
            std::this_thread::yield();
        } while (Observer::isAddingTestIcons() && std::chrono::steady_clock::now() < deadline);
        drain();
        ASSERT_FALSE(Observer::isAddingTestIcons());
    }
    // Keyed by identifier, so two arrangements compare equal whatever order their nodes are listed
    // in.
    std::map<std::string, WLX::Hex> arrangement() const {
        std::map<std::string, WLX::Hex> out;
        for (const auto& n : live->allNodes()) out[n->bundleIdentifier()] = n->hex();
        return out;
    }
    // The count is the size of the whole field, with the clock and the real applications included,
    // not the number of test icons.
    void forced(int64_t count, int64_t growth, bool seed) {
        set("ForcedApplicationCount", count);
        set("ForcedApplicationGrowthFactor", growth);
        defaults().setBool(seed, "ForcedApplicationFixedRandomSeed");
    }
};

TEST_F(LauncherTestIconsTest, TestIconsFillTheFieldInBatchesOfSixteenAndTheFixedSeedRepeatsThem) {
    forced(40, 75, true);
    make();
    observer->applySettings();
    waitForPlacement();
    EXPECT_EQ(launcher->loads, 1);  // the first application starts from the stored arrangement
    EXPECT_TRUE(launcher->hasFakeApps);
    EXPECT_EQ(live->count(), 40u);
    // 40 wanted less the 7 present leaves 33, placed as 16, 16 and a last batch of 1.
    EXPECT_EQ(launcher->batches, (std::vector<size_t>{16, 16, 1}));
    EXPECT_TRUE(live->integrityCheck());
    // Numbering continues from the seven nodes already there, so the icons run from 7 to 39.
    for (int i = 7; i < 40; ++i) {
        bool found = false;
        for (const auto& n : live->allNodes())
            found |= n->bundleIdentifier().ends_with(".WLXFAKE." + std::to_string(i)) &&
                     n->bundleIdentifier().starts_with("com.example.");
        EXPECT_TRUE(found) << i;
    }
    const auto first = arrangement();

    // Another run from the same stored arrangement places the same icons on the same hexes.
    live->changeToMatch(*launcher->stored);
    launcher->batches.clear();
    // The old observer is dropped before its successor is made, so the second run does not overlap
    // with it.
    observer.reset();
    make();
    observer->applySettings();
    waitForPlacement();
    EXPECT_EQ(arrangement(), first);
}

TEST_F(LauncherTestIconsTest, RaisingTheCountAloneKeepsTheIconsAndAddsMore) {
    forced(30, 75, false);
    make();
    observer->applySettings();
    waitForPlacement();
    ASSERT_EQ(live->count(), 30u);
    const auto before = arrangement();
    launcher->batches.clear();
    set("ForcedApplicationCount", 50);
    // Without the fixed seed the field is extended as it stands: 50 less 30 leaves 20, placed as
    // 16 and 4, and the stored arrangement is not loaded again.
    observer->settingsChanged();
    waitForPlacement();
    EXPECT_EQ(launcher->loads, 1);
    EXPECT_EQ(live->count(), 50u);
    EXPECT_EQ(launcher->batches, (std::vector<size_t>{16, 4}));
    const auto after = arrangement();
    // at() throws when an identifier has vanished, so a lost icon fails the test just as a moved
    // one does.
    for (const auto& [bundle, hex] : before) EXPECT_EQ(after.at(bundle), hex) << bundle;
    EXPECT_TRUE(live->integrityCheck());

    // Lowering it reloads the stored arrangement, and the field then holds no test icon.
    set("ForcedApplicationCount", 3);
    // The reload happens within this call, so the checks follow with no wait. A count of 3 does
    // not cut the field to three: the seven stored nodes all remain.
    observer->settingsChanged();
    EXPECT_EQ(launcher->loads, 2);
    EXPECT_EQ(live->count(), kApps.size() + 1);
    EXPECT_TRUE(logs().contains("ForcedApplicationCount(3) triggering reload application graph"));
    // A graph that holds exactly the real apps and the clock is not reloaded again.
    live->changeToMatch(*launcher->stored);
    // The wanted 3 is still below the seven nodes present, so a count below the field's size is
    // not enough by itself to cause a reload.
    observer->applySettings();
    EXPECT_EQ(launcher->loads, 2);
}

TEST_F(LauncherTestIconsTest, WithTheFixedSeedRaisingTheCountLaysTheWholeSequenceAgainFromTheStoredArrangement) {
    forced(30, 75, true);
    make();
    observer->applySettings();
    waitForPlacement();
    ASSERT_EQ(launcher->loads, 1);
    set("ForcedApplicationCount", 50);
    // Here the 23 icons already placed are not kept as a base, unlike with a random seed; the
    // second load below shows the restart.
    observer->settingsChanged();
    waitForPlacement();
    EXPECT_EQ(launcher->loads, 2) << "the fixed sequence always starts from the stored arrangement";
    EXPECT_EQ(live->count(), 50u);
    const auto raised = arrangement();

    // The same as filling to 50 at once.
    live->changeToMatch(*launcher->stored);
    observer.reset();
    forced(50, 75, true);
    make();
    observer->applySettings();
    waitForPlacement();
    // Raising from 30 to 50 must end in the same field as asking for 50 at once, hex for hex.
    EXPECT_EQ(arrangement(), raised);
}

TEST_F(LauncherTestIconsTest, AHexTakenOnTheLiveFieldMeanwhileSendsTheTestIconToTheFirstGoodEmptyHex) {
    // Where the fixed sequence puts its first test icon.
    forced(8, 75, true);
    make();
    observer->applySettings();
    waitForPlacement();
    WLXHexAppNodePtr first;
    for (const auto& n : live->allNodes())
        if (n->bundleIdentifier().ends_with(".WLXFAKE.7")) first = n;
    ASSERT_TRUE(first);
    // The hex is copied out before the graph is matched to the stored arrangement, which removes
    // the test icon it came from.
    const WLX::Hex taken = first->hex();

    live->changeToMatch(*launcher->stored);
    observer.reset();
    make();
    observer->applySettings();
    // The placement waits for the main queue with its batch; meanwhile the field gains an icon there.
    live->addNode(std::make_shared<WLXHexAppNode>("com.example.moved", taken));
    waitForPlacement();
    // Seven stored nodes, the icon that took the hex and the displaced test icon make nine, one
    // more than the wanted 8.
    EXPECT_EQ(live->count(), 9u) << "the test icon is not lost";
    auto placed = live->nodeAtHex(taken);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->bundleIdentifier(), "com.example.moved");
    WLXHexAppNodePtr moved;
    for (const auto& n : live->allNodes())
        if (n->bundleIdentifier().ends_with(".WLXFAKE.7")) moved = n;
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->hex(), taken);
    EXPECT_TRUE(logs().contains("unable to place"));
    EXPECT_TRUE(logs().contains("(first available) instead"));
}

TEST_F(LauncherTestIconsTest, GrowthFactorsFromNeverToAlwaysEndWithAConnectedField) {
    // Each factor starts again from the stored field with a new observer, and 53 icons are placed
    // on the way to 60. The negative factor has to work like the others and still reach the full
    // count.
    for (int64_t growth : {0, 99, -5}) {
        live->changeToMatch(*launcher->stored);
        launcher->batches.clear();
        forced(60, growth, true);
        observer.reset();
        make();
        observer->applySettings();
        waitForPlacement();
        EXPECT_EQ(live->count(), 60u) << growth;
        EXPECT_TRUE(live->integrityCheck()) << growth;
    }
}

TEST_F(LauncherTestIconsTest, AFieldWithTheClockAloneEndsThePlacementWithoutAnIcon) {
    // Replaced before settings are applied, since the first apply loads it. The live graph still
    // begins with seven nodes, and applications() still lists six.
    launcher->stored = std::make_shared<WLXHexAppGraph>();
    launcher->stored->addNode(std::make_shared<WLXHexAppNode>(kWLXClockBundleIdentifier, WLX::Hex{0, 0}));
    forced(20, 99, true);
    make();
    observer->applySettings();
    waitForPlacement();
    // The six applications left with the reload, and the placement gave up instead of trying
    // without end to reach 20. No empty batch is reported either.
    EXPECT_EQ(live->count(), 1u);
    EXPECT_TRUE(launcher->batches.empty());
}

}  // namespace
}  // namespace whirlex
