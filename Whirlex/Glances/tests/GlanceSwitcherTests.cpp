// The glance switcher over the real glance manager: which page it shows after each update, the
// programmatic scroll's completions, the one-second dwell and what it sets off, user activities
// under the switcher's assertions, the relayed calls of hosted glances, and its part in the
// dosido that takes the wearer from a glance into an app.

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Glances/WLXUIDismissGlanceTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXAppPresentationTransactions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/tests/DemoHostEvents.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SnapshotView.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPIBriselSession.h"

namespace whirlex {
namespace {

using namespace whirlex::testing;
using kestros::wlx::GlanceDefinition;
namespace ui = kestros::ui;
using kestros::activity::ActivityService;
using kestros::activity::UserActivity;
using kestros::wlx::WLXPIBriselSession;

// Gives "(none)" when no activity is current, so a resigned activity and a wrong one are both
// checked by one string comparison, against values such as "activity.com.example.lunch".
std::string currentActivityType() {
    auto a = ActivityService::shared().currentActivity();
    return a ? a->activityType() : "(none)";
}

// What SettlingFactory gives a bundle without an entry in its flags table, so a test names only
// the glances that should answer less.
constexpr uint32_t kAll = WLXGlance::kAllFlags;

// A hosted glance that counts how often it is settled and preheated. Its prediction and activity
// identifiers are built from its bundle identifier: com.example.lunch yields
// "brisel.com.example.lunch" and "activity.com.example.lunch", which lets a test tell from a visit
// or an activity which glance caused it.
class SettlingGlanceViewController : public WUISGlanceServiceViewController {
public:
    SettlingGlanceViewController(uint32_t ops, std::string id)
        : ops_(ops), id_(std::move(id)), activity_(UserActivity::initWithTypeIdentifier("activity." + id_, 0, {})) {}
    uint32_t answeredOperations() const override { return ops_; }
    std::optional<std::string> briselIdentifier() const override { return "brisel." + id_; }
    WUISGlanceTrailmark glanceTrailmark() const override { return activity_; }
    void glanceDidSettle() override { ++settles; }
    void preheat() override { ++preheats; }
    std::string className() const override { return "SettlingGlanceViewController"; }
    int settles = 0, preheats = 0;

private:
    uint32_t ops_;
    // Must stay declared ahead of activity_: members are initialised in declaration order, and the
    // constructor builds the activity's type from id_ after the parameter has been moved into it.
    std::string id_;
    WUISGlanceTrailmark activity_;
};

// Makes every controller on the spot and calls the completion before returning, so no test has to
// wait for a glance to load. The bundle identifier alone decides the operations; the context is
// ignored.
class SettlingFactory : public WLXGlanceViewControllerFactory {
public:
    SettlingFactory() : WLXGlanceViewControllerFactory({}) {}
    void glanceViewControllerWithBundleID(const std::string& bundleID, const WUISGlanceContext&, Completion completion) override {
        // The count check keeps a missing entry apart from an entry of 0: the first means all
        // operations, the second means none. The entry has to be set before start, as it is read
        // while the controller is made.
        auto ops = flags.count(bundleID) ? flags[bundleID] : kAll;
        auto vc = ui::makeViewController<SettlingGlanceViewController>(ops, bundleID);
        // Stored before the completion runs. A second request for the same bundle replaces the
        // entry, so made holds the newest controller. Reading made with an identifier that was
        // never requested inserts a null pointer, so tests look there after start.
        made[bundleID] = vc;
        completion(vc, std::nullopt);
    }
    std::map<std::string, uint32_t> flags;
    std::map<std::string, std::shared_ptr<SettlingGlanceViewController>> made;
};

// Keeps the reported counts and page indexes in the order they came, so back() is the latest
// report. Check that a list is not empty before calling back() on it.
struct SwitcherDelegate : WLXGlanceSwitcherViewControllerDelegate {
    std::vector<size_t> counts, scrolled;
    void glanceSwitcherDidScrollToViewController(WLXGlanceSwitcherViewController&, const ui::ViewControllerPtr&,
                                                 size_t index) override {
        scrolled.push_back(index);
    }
    void glanceSwitcherDidUpdateGlanceCount(WLXGlanceSwitcherViewController&, size_t count) override { counts.push_back(count); }
};

// Identifier, bundle identifier and name are all the same string, so one constant finds a glance
// whichever of them a lookup uses.
GlanceDefinition glanceDefinition(const std::string& bundle, bool isDefault = false, bool active = true) {
    GlanceDefinition d;
    d.glanceIdentifier = bundle;
    d.glanceBundleIdentifier = bundle;
    d.name = bundle;
    d.active = active;
    d.isDefaultGlance = isDefault;
    return d;
}

const std::string kWeather = "com.example.weather", kTimer = "com.example.timer", kLunch = "com.example.lunch",
                  kTides = "com.example.tides";

// Runs the switcher against the shared glance manager and a real settings file under the device
// root; the glances' controllers come from SettlingFactory. Time moves by advance and queued work
// runs by drain, so a test decides exactly how long a page has rested.
class GlanceSwitcherTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The prediction session and the activity service are shared by the whole process. Without
        // these resets, visits or a current activity from an earlier test would still be there,
        // and checks such as an empty visit list would depend on test order.
        WLXPIBriselSession::whirlexBriselSession().resetForTests();
        ActivityService::shared().resetForTests();
        factory = std::make_shared<SettlingFactory>();
    }
    void TearDown() override {
        // The switcher goes first and the queue is drained after it, so that blocks left on the
        // queue run while the test device is still set up.
        switcher.reset();
        drain();
        DeviceTest::TearDown();
    }
    // Replaces the whole settings file, saved selection included. It only writes: a manager that
    // already has its list hears nothing until the store loads the file again, as reloadSettings
    // does. It returns void because ASSERT_TRUE can only be used in such a function.
    void writeDefinitions(std::vector<GlanceDefinition> defs, std::string selected = {}) {
        kestros::wlx::GlanceSettings s{std::move(defs), std::move(selected)};
        auto path = kestros::root::path(kestros::wlx::kGlanceSettingsPath);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, s.toValue(), kestros::plist::Format::Xml));
    }
    // The manager with its first list, and a switcher on screen that heard of it.
    void start(std::vector<GlanceDefinition> defs, std::string selected = {}) {
        writeDefinitions(std::move(defs), std::move(selected));
        manager = WLXGlanceManager::sharedInstance();
        // The factory is set before the queue is drained, so that the glances of the first list
        // get their controllers from it and tests can reach them through factory->made.
        manager->setGlanceFactory(factory);
        drain();
        switcher = WLXGlanceSwitcherViewController::create();
        switcher->setDelegate(delegate);
        // The appearance calls are made by hand, so most tests need no window. The delegate is
        // already set by then and hears the first count. No time is advanced here, so the first
        // page's dwell is still pending when start returns.
        switcher->beginAppearanceTransition(true, false);
        switcher->endAppearanceTransition();
        drain();
    }
    // Writes an empty saved selection, so after a reload the page shown follows from the
    // switcher's own rules and not from a glance named in the file.
    void reloadSettings(std::vector<GlanceDefinition> defs) {
        writeDefinitions(std::move(defs));
        kestros::wlx::GlanceSettingsStore::sharedInstance().loadSettings();
        drain();
    }
    // Null when the manager has no glance with that identifier.
    WLXGlancePtr managed(const std::string& id) const {
        for (auto& g : manager->glances())
            if (g->glanceID() == id) return g;
        return nullptr;
    }
    // Keeps the order asked for, which becomes the page order when the result is handed to the
    // switcher as a new list. The pointers are the manager's own glances, so a hand-made update
    // speaks of the same objects as a real one.
    std::vector<WLXGlancePtr> managed(std::initializer_list<std::string> ids) const {
        std::vector<WLXGlancePtr> out;
        for (auto& id : ids) out.push_back(managed(id));
        return out;
    }
    // Answers with the glance itself as the source, not with currentGlanceID(), which tests check
    // separately so that the two cannot drift apart.
    std::string shown() const {
        auto g = switcher->currentGlance();
        return g ? g->glanceID() : "(none)";
    }
    std::shared_ptr<SettlingFactory> factory;
    std::shared_ptr<WLXGlanceManager> manager;
    std::shared_ptr<SwitcherDelegate> delegate = std::make_shared<SwitcherDelegate>();
    WLXGlanceSwitcherViewControllerPtr switcher;
    // What the shop's demo host hears, when a test listens as it.
    std::vector<std::string> demoHeard;
};

// One case of the first choice. The rows take the reasons away one by one: the saved kLunch wins
// although kTimer is the default; with nothing saved the default kTimer wins; with neither,
// kWeather wins as the first in the list.
struct FirstListRow {
    std::string saved;
    bool timerIsDefault;
    std::string expected;
};
class GlanceSwitcherFirstListTest : public GlanceSwitcherTest, public ::testing::WithParamInterface<FirstListRow> {};

TEST_P(GlanceSwitcherFirstListTest, TheFirstListShowsTheSavedGlanceElseTheDefaultOneElseTheFirst) {
    const auto& row = GetParam();
    // The inactive kTides stands between kTimer and kLunch on purpose: four definitions give three
    // pages, and kLunch becomes page 2 rather than 3. An index taken from the unfiltered list
    // would be off by one here.
    start({glanceDefinition(kWeather), glanceDefinition(kTimer, row.timerIsDefault), glanceDefinition(kTides, false, false),
           glanceDefinition(kLunch)},
          row.saved);
    EXPECT_EQ(switcher->glances().size(), 3u) << "inactive glances are no pages";
    EXPECT_EQ(shown(), row.expected);
    EXPECT_EQ(switcher->currentGlanceID(), row.expected);
    // Stops the test here if no count was reported, as back() on an empty vector is undefined.
    ASSERT_FALSE(delegate->counts.empty());
    EXPECT_EQ(delegate->counts.back(), 3u);
    EXPECT_EQ(switcher->indexOfGlanceWithBundleIdentifier(kTides), kWLXGlanceNotFound);
    // The page's controller is the host, not the controller the factory made; that one sits inside
    // the host. Both have to reach Appeared, hence the two separate checks below.
    auto host = switcher->currentGlanceViewController();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->parentViewController(), switcher->pageViewController()) << "the page is the glance's host";
    EXPECT_EQ(host->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(factory->made[row.expected]->appearanceState(), ui::AppearanceState::Appeared) << "and the glance in it";
}

INSTANTIATE_TEST_SUITE_P(Choices, GlanceSwitcherFirstListTest,
                         ::testing::Values(FirstListRow{kLunch, true, kLunch}, FirstListRow{"", true, kTimer},
                                           FirstListRow{"", false, kWeather}));

// The glance shown before the removal and the one expected after it. For kTimer the index stays 1,
// where kLunch now is; for kLunch index 2 is past the end of the two glances left and becomes 1,
// which is kTimer.
struct RemovalRow {
    std::string current, expected;
};
class GlanceSwitcherRemovalTest : public GlanceSwitcherTest, public ::testing::WithParamInterface<RemovalRow> {};

TEST_P(GlanceSwitcherRemovalTest, RemovingTheCurrentGlanceShowsTheGlanceNowAtItsPlace) {
    const auto& row = GetParam();
    start({glanceDefinition(kWeather), glanceDefinition(kTimer), glanceDefinition(kLunch)}, row.current);
    ASSERT_EQ(shown(), row.current);
    // Lets the dwell begun by start run out. Only then does a running timer at the end prove that
    // the removal started a new one.
    advance(std::chrono::seconds(2));
    ASSERT_FALSE(switcher->isDwellTimerRunning());
    std::vector<GlanceDefinition> rest;
    for (auto& id : {kWeather, kTimer, kLunch})
        if (id != row.current) rest.push_back(glanceDefinition(id));
    reloadSettings(rest);
    EXPECT_EQ(switcher->glances().size(), 2u);
    EXPECT_EQ(shown(), row.expected);
    EXPECT_TRUE(switcher->isDwellTimerRunning());
}

// The middle page: the one after it moves into its place; the first: the new first; the last: clamped.
INSTANTIATE_TEST_SUITE_P(Positions, GlanceSwitcherRemovalTest,
                         ::testing::Values(RemovalRow{kTimer, kLunch}, RemovalRow{kWeather, kTimer},
                                           RemovalRow{kLunch, kTimer}));

// Calls the switcher's update method directly, as the manager would, to choose each argument: the
// new list, the added identifiers, the removed ones, and whether the added ones are selection
// candidates. The last flag stays false throughout.
TEST_F(GlanceSwitcherTest, AddedSelectionCandidatesAreJumpedToUnlessTheCurrentGlanceIsAmongThem) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer), glanceDefinition(kLunch)}, kWeather);
    // kLunch is taken away first so that the next update really adds a page. The current page is
    // not touched by it and stays.
    switcher->glanceManagerDidUpdateGlances(managed({kWeather, kTimer}), {}, {kLunch}, false, false);
    ASSERT_EQ(shown(), kWeather);
    switcher->glanceManagerDidUpdateGlances(managed({kWeather, kTimer, kLunch}), {kLunch}, {}, true, false);
    // The jump is animated, so time has to pass before the new page counts as shown; half a second
    // is enough for it to end.
    advance(std::chrono::milliseconds(500));
    EXPECT_EQ(shown(), kLunch) << "an animated jump to the added glance";
    EXPECT_EQ(switcher->currentGlanceID(), kLunch);
    // Names kTimer as added too, so there is another page to jump to; the switcher must still
    // stay, because kLunch, the current one, is in the list.
    switcher->glanceManagerDidUpdateGlances(managed({kWeather, kTimer, kLunch}), {kLunch, kTimer}, {}, true, false);
    advance(std::chrono::milliseconds(500));
    EXPECT_EQ(shown(), kLunch) << "the current glance was among the added ones";
    // Without selection candidates an added glance is not jumped to.
    switcher->glanceManagerDidUpdateGlances(managed({kWeather, kTimer}), {}, {kLunch}, false, false);
    // The update before this one removed the page being shown, so the switcher had to move to
    // another. Bringing kLunch back with the candidate flag off must not return to it.
    switcher->glanceManagerDidUpdateGlances(managed({kWeather, kTimer, kLunch}), {kLunch}, {}, false, false);
    advance(std::chrono::milliseconds(500));
    EXPECT_NE(shown(), kLunch);
}

TEST_F(GlanceSwitcherTest, EachUpdateAsksTheManagerWhetherGlancesWantWarming) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kWeather);
    int posts = 0;
    // The block writes to the local posts by reference, so the observer has to be removed before
    // the test returns; the default center outlives this function.
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXGlancesNeedPreheatNotification, nullptr, [&](const kestros::notify::Notification&) { ++posts; });
    // Nothing is added or removed here: an update that changes no glance still has to ask. The
    // check wants at least one post and does not fix their number.
    switcher->glanceManagerDidUpdateGlances(managed({kWeather, kTimer}), {}, {}, false, false);
    drain();
    EXPECT_GT(posts, 0) << "the current glance is not preheated yet";
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(GlanceSwitcherTest, AnUpdateWithoutActiveGlancesLeavesAnEmptyPager) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)});
    // Start left a page shown and its dwell pending, so this one call has to clear the current
    // glance and also stop the timer. Index 0 is then out of range, and glanceAtIndex answers null
    // for it.
    switcher->glanceManagerDidUpdateGlances({}, {}, {kWeather, kTimer}, false, false);
    EXPECT_EQ(delegate->counts.back(), 0u);
    EXPECT_EQ(switcher->currentGlanceID(), std::nullopt);
    EXPECT_FALSE(switcher->isDwellTimerRunning());
    EXPECT_EQ(switcher->currentGlance(), nullptr);
    EXPECT_EQ(switcher->glanceAtIndex(0), nullptr);
}

TEST_F(GlanceSwitcherTest, ProgrammaticScrollsCompleteAsTheyEnd) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer), glanceDefinition(kLunch)}, kWeather);
    std::vector<std::string> results;
    // The name is captured by value because the completion can run long after record has returned;
    // results is captured by reference and has to outlive every scroll.
    auto record = [&](std::string name) { return [&results, name](bool ok) { results.push_back(name + (ok ? " yes" : " no")); }; };
    // Four requests before any time passes. Index 0 is already shown and succeeds at once; index 3
    // does not exist among three glances and fails at once; the scroll to 1 starts, and fails when
    // the scroll to 2 takes its place. The last one is still under way, so three results are in.
    switcher->scrollToGlanceAtIndex(0, true, record("here"));
    switcher->scrollToGlanceAtIndex(3, true, record("beyond"));
    switcher->scrollToGlanceAtIndex(1, true, record("first"));
    switcher->scrollToGlanceAtIndex(2, true, record("second"));
    EXPECT_EQ(results, (std::vector<std::string>{"here yes", "beyond no", "first no"}));
    advance(std::chrono::milliseconds(500));
    EXPECT_EQ(results.back(), "second yes");
    EXPECT_EQ(shown(), kLunch);
    // Without animation the completion, the new current page and the delegate's report all come
    // within the call, so nothing is drained or advanced before the checks.
    switcher->scrollToGlanceAtIndex(0, false, record("at once"));
    EXPECT_EQ(results.back(), "at once yes");
    EXPECT_EQ(shown(), kWeather);
    EXPECT_EQ(delegate->scrolled.back(), 0u);
}

// Records each reported state with its page index, in order, so that a test can compare the whole
// sequence and not just its end.
struct MetravStates : WLXGlanceSwitcherMetravDelegate {
    std::vector<std::pair<int, size_t>> states;
    void glanceSwitcherReachedState(WLXGlanceSwitcherViewController&, int state, size_t index) override {
        states.emplace_back(state, index);
    }
};

TEST_F(GlanceSwitcherTest, APerformanceTestHearsEachStepOfAScroll) {
    auto app = Whirlex::create();
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kWeather);
    EXPECT_EQ(app->metravGlanceSwitcherViewController(), switcher) << "the application object knows the switcher";
    auto metrav = std::make_shared<MetravStates>();
    // Attached after start, so the states of the first appearance are not in the list and the
    // comparison covers a single scroll.
    switcher->setMetravDelegate(metrav);
    switcher->scrollToGlanceAtIndex(1, false);
    // Requested, the old page leaves, the new one comes, scrolled to, stopped.
    const std::vector<std::pair<int, size_t>> expected = {{2, 1}, {6, 0}, {7, 0}, {3, 1}, {4, 1}, {5, 1}};
    // States 6 and 7 carry index 0, the page being left; the others carry index 1, the target. The
    // comparison fixes the order as well: the old page is reported gone before the new one is
    // reached.
    EXPECT_EQ(metrav->states, expected);
    // The page that left was presented for the time of the scroll; the new one is still on.
    EXPECT_EQ(kestros::metrics::recorder().distributions()[kWLXGlanceDisplayTimeDistributionKey].size(), 1u);
    auto presented = switcher->presentationRecorder().glanceAppearTimesByGlanceID();
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->count(kTimer), 1u);
    EXPECT_EQ(presented->count(kWeather), 0u);
}

TEST_F(GlanceSwitcherTest, DwellWorkWaitsForOneSecondOfRestOnAPage) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer), glanceDefinition(kLunch), glanceDefinition(kTides)}, kWeather);
    advance(std::chrono::seconds(2));
    EXPECT_EQ(factory->made[kWeather]->settles, 1);
    // Quick swipes: each new page cancels the pending dwell.
    switcher->scrollToGlanceAtIndex(1, false);
    advance(std::chrono::milliseconds(600));
    switcher->scrollToGlanceAtIndex(2, false);
    advance(std::chrono::milliseconds(600));
    EXPECT_EQ(factory->made[kTimer]->settles, 0);
    EXPECT_EQ(factory->made[kLunch]->settles, 0);
    // The manager's selection follows the dwell, not the scroll: pages passed quickly are never
    // selected, and the glance last rested on stays selected meanwhile.
    EXPECT_EQ(manager->selectedGlanceIdentifier(), kWeather);
    EXPECT_EQ(currentActivityType(), "(none)") << "no activity while the timer runs";
    // The neighbours may have been preheated before, so the counts are taken now and only their
    // growth is checked after the dwell.
    int timerPreheats = factory->made[kTimer]->preheats, tidesPreheats = factory->made[kTides]->preheats;
    // Brings the rest on page 2 to 1.1 s, just past the second.
    advance(std::chrono::milliseconds(500));
    EXPECT_EQ(factory->made[kLunch]->settles, 1);
    EXPECT_EQ(factory->made[kTimer]->settles, 0);
    EXPECT_EQ(manager->selectedGlanceIdentifier(), kLunch);
    EXPECT_TRUE(switcher->dwellRecorder().isDwelling());
    EXPECT_EQ(switcher->dwellRecorder().lastDwelledOnBriselIdentifier(), "brisel." + kLunch);
    EXPECT_EQ(WLXPIBriselSession::whirlexBriselSession().visits().back(), "brisel." + kLunch);
    EXPECT_GT(factory->made[kTimer]->preheats, timerPreheats) << "the previous neighbour";
    EXPECT_GT(factory->made[kTides]->preheats, tidesPreheats) << "the next neighbour";
    EXPECT_EQ(currentActivityType(), "activity." + kLunch);
    // The list names all four glances in page order, not just the current one and its neighbours.
    EXPECT_EQ(WLXPIBriselSession::whirlexBriselSession().focusedBundleIdentifiers(kWLXGlanceSwitcherBriselClient),
              (std::vector<std::string>{"brisel." + kWeather, "brisel." + kTimer, "brisel." + kLunch, "brisel." + kTides}));
}

TEST_F(GlanceSwitcherTest, CapabilitiesDecideTheDwellWork) {
    // Set before start, because the factory reads the table as it makes the controller. kTimer is
    // also the saved glance, so it is the page that rests.
    factory->flags[kTimer] = WLXGlance::kDelegateFlag;
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kTimer);
    advance(std::chrono::seconds(2));
    EXPECT_EQ(factory->made[kTimer]->settles, 0) << "no 0x20";
    EXPECT_FALSE(switcher->dwellRecorder().isDwelling()) << "no 0x40";
    EXPECT_TRUE(WLXPIBriselSession::whirlexBriselSession().visits().empty());
    EXPECT_EQ(currentActivityType(), "(none)") << "no 0x200";
    // The controller of kTimer would still return an identifier if asked. It is missing from the
    // list because the operation is not among its flags; kWeather keeps them all and stays in.
    EXPECT_EQ(WLXPIBriselSession::whirlexBriselSession().focusedBundleIdentifiers(kWLXGlanceSwitcherBriselClient),
              std::vector<std::string>{"brisel." + kWeather});
}

TEST_F(GlanceSwitcherTest, UserActivitiesNeedTheSwitcherOnScreenWithoutAlertsAndOnlyTheCurrentPagesCount) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kWeather);
    // The activity becomes current only with the dwell, so the page has to rest before there is
    // one to resign and restore.
    advance(std::chrono::seconds(2));
    ASSERT_EQ(currentActivityType(), "activity." + kWeather);
    auto other = switcher->glanceViewControllerForGlance(managed(kTimer));
    auto current = switcher->glanceViewControllerForGlance(managed(kWeather));
    switcher->glanceDidUpdateTrailmark(other, UserActivity::initWithTypeIdentifier("activity.elsewhere", 0, {}));
    drain();
    EXPECT_EQ(currentActivityType(), "activity." + kWeather) << "not the current page";
    // The type would look the same whether or not the activity was taken up again, so the
    // service's count of such calls is compared instead.
    size_t before = ActivityService::shared().becomeCurrentCount();
    switcher->glanceDidUpdateTrailmark(current, factory->made[kWeather]->glanceTrailmark());
    drain();
    EXPECT_GT(ActivityService::shared().becomeCurrentCount(), before) << "the current page's update is refreshed";

    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // Posting the alert manager's notifications is enough to drive the assertion; no alert is
    // shown. After the second one the activity is back without any time being advanced, so its
    // return does not wait for a new dwell.
    center.post(kWLXAlertManagerWillBeginPresentingAlertsNotification);
    drain();
    EXPECT_TRUE(switcher->alertWindowAssertion()->isActive());
    EXPECT_EQ(currentActivityType(), "(none)") << "an alert resigns the activity";
    center.post(kWLXAlertManagerDidEndPresentingAlertsNotification);
    drain();
    EXPECT_FALSE(switcher->alertWindowAssertion()->isActive());
    EXPECT_EQ(currentActivityType(), "activity." + kWeather);

    // Leaving the screen resigns the activity within the call, before any drain. The focused list
    // becomes nullopt, which is no list at all and differs from an empty one.
    switcher->beginAppearanceTransition(false, false);
    switcher->endAppearanceTransition();
    EXPECT_EQ(switcher->appearanceAssertion()->trailmarkAssertionType(), kWLXGlanceDedoZeduzedeAssertionForceResign);
    EXPECT_EQ(currentActivityType(), "(none)");
    EXPECT_EQ(WLXPIBriselSession::whirlexBriselSession().focusedBundleIdentifiers(kWLXGlanceSwitcherBriselClient), std::nullopt);
    // The session's rest on the glance went to the usage-prediction service's store.
    drain();
    // The recorder has handed its events over and holds none. The stored one has an end date
    // because going off screen closed the rest that was still open.
    EXPECT_EQ(switcher->dwellRecorder().dwellEvents(), std::nullopt);
    auto stored = kestros::wlx::readBriselGlanceDwellEvents();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().bundle, "brisel." + kWeather);
    EXPECT_TRUE(stored->front().endDate);
    EXPECT_FALSE(switcher->isDwellTimerRunning());
}

TEST_F(GlanceSwitcherTest, RelayedCallsReachTheRightPage) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kWeather);
    auto timerHost = switcher->glanceViewControllerForGlance(managed(kTimer));
    ASSERT_TRUE(timerHost);
    // The cast picks the matching base of the switcher: with several base classes, each base can
    // lie at its own address, so the raw pointers are compared as the same type.
    EXPECT_EQ(timerHost->delegate().lock().get(), static_cast<WUISGlanceServiceViewControllerDelegate*>(switcher.get()));
    // A prediction event relayed by a host belongs to the host's glance.
    switcher->glanceDidRaiseAugurelEvent(timerHost, kestros::plist::Value("opened"), "expert.timer");
    switcher->glanceDidRaiseAugurelEvent(factory->made[kWeather], kestros::plist::Value("closed"), "expert.weather");
    switcher->glanceDidRaiseAugurelEvent(ui::makeViewController<SettlingGlanceViewController>(kAll, "x"),
                                         kestros::plist::Value("stray"), "expert.stray");
    drain();
    auto events = switcher->augurelController()->glanceShimEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.at(kTimer).expertType(), "expert.timer");
    EXPECT_EQ(events.at(kWeather).event(), kestros::plist::Value("closed"));
    // A prelaunch change counts only for the page last scrolled to, while the switcher is fully
    // shown and once the page has settled; each case leaves both glances prelaunched.
    auto weather = managed(kWeather);
    auto timer = managed(kTimer);
    auto weatherHost = switcher->currentGlanceViewController();
    ASSERT_EQ(weatherHost, switcher->glanceViewControllerForGlance(weather));
    // Puts both glances into the same known state before each case. In relay's checks a glance
    // that is no longer prelaunched means the call took effect, and one that still is means it was
    // ignored.
    auto prelaunchBoth = [&] {
        weather->prelaunch();
        timer->prelaunch();
        drain();
        ASSERT_TRUE(weather->isPrelaunched() && timer->isPrelaunched());
    };
    auto relay = [&](const ui::ViewControllerPtr& host, const char* app) {
        switcher->glanceDidUpdatePrelaunchBundleID(host, std::string(app));
        drain();
    };
    prelaunchBoth();
    relay(weatherHost, "com.example.weather.app");
    EXPECT_TRUE(weather->isPrelaunched()) << "the dwell timer still runs";

    // Past the dwell, so the next case can fail only because the host is not the current page.
    // Each case in turn changes one condition and keeps the others met.
    advance(std::chrono::seconds(2));
    prelaunchBoth();
    relay(timerHost, "com.example.timer.app");
    EXPECT_TRUE(timer->isPrelaunched()) << "not the page last scrolled to";

    switcher->beginAppearanceTransition(false, false);
    switcher->endAppearanceTransition();
    drain();
    prelaunchBoth();
    relay(weatherHost, "com.example.weather.app");
    EXPECT_TRUE(weather->isPrelaunched()) << "the switcher is not shown";

    switcher->beginAppearanceTransition(true, false);
    switcher->endAppearanceTransition();
    // Coming back on screen starts a new dwell, so the page has to settle again before a change
    // counts.
    advance(std::chrono::seconds(2));
    prelaunchBoth();
    relay(weatherHost, "com.example.weather.app");
    EXPECT_FALSE(weather->isPrelaunched()) << "settled, in front and shown: the prelaunch starts afresh";
    EXPECT_TRUE(timer->isPrelaunched());
}

TEST_F(GlanceSwitcherTest, TheDemoHostHearsWhichGlanceIsShownEachTimeScrollingStops) {
    ASSERT_TRUE(listenAsDemoHost(demoHeard));
    start({glanceDefinition(kWeather), glanceDefinition(kTimer), glanceDefinition(kLunch)}, kWeather);
    // Drops whatever start made the host hear, so the counts below belong to the two scrolls
    // alone.
    demoHeard.clear();
    switcher->scrollToGlanceAtIndex(2, true);
    // Delivers queued messages without moving time, so the animation is still under way and an
    // early message would show up here.
    drain();
    EXPECT_TRUE(demoHeard.empty()) << "not while the page still moves";
    advance(std::chrono::milliseconds(500));
    EXPECT_EQ(demoHeard, std::vector<std::string>{"whirlexShowingGlanceWithID " + kLunch});
    switcher->scrollToGlanceAtIndex(0, false);
    drain();
    EXPECT_EQ(demoHeard.back(), "whirlexShowingGlanceWithID " + kWeather) << "a scroll without animation stops at once";
    EXPECT_EQ(demoHeard.size(), 2u);
}

TEST_F(GlanceSwitcherTest, AnAppLaunchRelayedByAHostIsLoggedAndHandedToTheGlanceManager) {
    // Turns on every logging category so the expected lines reach the captured log. The mask is
    // set back to 0 at the end, as it is not part of the fixture's own set-up.
    kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kWeather);
    auto host = std::dynamic_pointer_cast<WLXGlanceHostViewController>(switcher->glanceViewControllerForGlance(managed(kTimer)));
    ASSERT_TRUE(host);
    // A request with either part missing, and the two lines it should leave: one for the relayed
    // request, one for the launch. An absent part is written as "(null)".
    struct Case {
        std::optional<std::string> bundleID, url;
        const char* relayed;
        const char* launched;
    };
    const Case cases[] = {
        {kLunch, "lunch://today", "Glance requested app launch with bundle ID com.example.lunch and URL lunch://today",
         "GlanceAppLauncher launchAppWithBundleID:com.example.lunch launchURL:lunch://today"},
        {std::nullopt, "lunch://today", "Glance requested app launch with bundle ID (null) and URL lunch://today",
         "GlanceAppLauncher launchAppWithBundleID:(null) launchURL:lunch://today"},
        {kTimer, std::nullopt, "Glance requested app launch with bundle ID com.example.timer and URL (null)",
         "GlanceAppLauncher launchAppWithBundleID:com.example.timer launchURL:(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relayed);
        // Empties the log each round, so that a line left by an earlier case cannot satisfy this
        // one.
        logs().clear();
        // The glance asks its host, which relays to the switcher, which hands it on.
        host->glanceDidRequestAppLaunch(factory->made[kTimer], c.bundleID, c.url);
        drain();
        EXPECT_TRUE(logs().contains(c.relayed));
        EXPECT_TRUE(logs().contains(c.launched));
    }
    kestros::wlx::WLXLoggingSetMaskForTests(0);
}

TEST_F(GlanceSwitcherTest, AGlanceThatAskedForAReloadIsReloadedTheNextTimeItsHostAppears) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kWeather);
    auto glance = managed(kWeather);
    auto host = switcher->currentGlanceViewController();
    ASSERT_TRUE(host);
    // Holding the old controller keeps it alive, so a new one cannot be made at the same address
    // and the later inequality means a different object.
    auto before = glance->viewController();
    // This only marks the glance as needing a reload; the new controller is made when the host
    // next appears, hence the trip off screen and back.
    std::static_pointer_cast<WLXGlanceHostViewController>(host)->reloadGlance(before);
    drain();
    ASSERT_TRUE(glance->needsReload());
    switcher->beginAppearanceTransition(false, false);
    switcher->endAppearanceTransition();
    switcher->beginAppearanceTransition(true, false);
    switcher->endAppearanceTransition();
    drain();
    EXPECT_FALSE(glance->needsReload());
    EXPECT_NE(glance->viewController(), before) << "a new controller from the factory";
    // The same host as before has to take in the new controller; replacing it on the glance alone
    // would leave the old one on the page.
    EXPECT_EQ(std::static_pointer_cast<WLXGlanceHostViewController>(host)->glanceViewController(), glance->viewController());
}

TEST_F(GlanceSwitcherTest, TheWearerSwipesSidewaysThroughTheGlancesButNotUpOrDown) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kWeather);
    // Undoes the appearance start made by hand, because the window will run its own when the
    // switcher becomes its root.
    switcher->beginAppearanceTransition(false, false);
    switcher->endAppearanceTransition();
    auto window = ui::Window::create(ui::Screen::main().bounds());
    window->setRootViewController(switcher);
    window->makeKeyAndVisible();
    drain();
    // One finger moved in ten even steps over 100 ms. From x 140 to 16 each step is -12.4, so the
    // fifth lies at 78. The 700 ms after lifting let the page come to rest but are shorter than
    // the one-second dwell.
    auto drag = [&](ui::Point from, ui::Point to) {
        window->sendTouch(1, ui::TouchPhase::Began, from);
        for (int i = 1; i <= 10; ++i) {
            advance(std::chrono::milliseconds(10));
            window->sendTouch(1, ui::TouchPhase::Moved,
                              {from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10});
        }
        window->sendTouch(1, ui::TouchPhase::Ended, to);
        advance(std::chrono::milliseconds(700));
    };
    drag({78, 170}, {78, 25});
    EXPECT_EQ(shown(), kWeather) << "an upward swipe is not the switcher's";
    drag({140, 100}, {16, 100});
    EXPECT_EQ(shown(), kTimer);
    EXPECT_EQ(delegate->scrolled.back(), 1u);
    EXPECT_EQ(factory->made[kTimer]->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(factory->made[kWeather]->appearanceState(), ui::AppearanceState::Disappeared);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(manager->selectedGlanceIdentifier(), kTimer) << "the dwell after the swipe";
    // The window holds the switcher as its root controller, so it is released here, before
    // TearDown lets go of the switcher and drains.
    window.reset();
}

// Hands out the test's own view, so the test can check afterwards that the switcher neither moved
// it nor added anything to it.
struct Background : WLXGlanceBackgroundAnimationProvider {
    ui::ViewPtr view;
    ui::ViewPtr backgroundViewForGlanceSwitcherDismissal(WLXGlanceSwitcherViewController&) override { return view; }
};

TEST_F(GlanceSwitcherTest, LaunchingFromAGlanceDismissesAStillOfTheGlancesOverAStillOfWhatLiesBehind) {
    start({glanceDefinition(kWeather), glanceDefinition(kTimer)}, kWeather);
    switcher->beginAppearanceTransition(false, false);
    switcher->endAppearanceTransition();
    auto window = ui::Window::create(ui::Screen::main().bounds());
    auto logs = WLXNavigationLogManager::sharedInstance();
    // The window's log is registered before the switcher appears in it, so that the switcher finds
    // an entry in which to name itself.
    logs->addNavigationLog(WLXNavigationLog::navigationLogForWindow(window));
    window->setRootViewController(switcher);
    window->makeKeyAndVisible();
    drain();
    auto provider = WLXNavigationLogManager::currentAnimationProvider(*switcher);
    EXPECT_EQ(provider.get(), static_cast<WLXSupplementalAnimationProvider*>(switcher.get()))
        << "the switcher on screen names itself in its log entry";

    auto background = std::make_shared<Background>();
    background->view = ui::View::create(ui::Rect(0, 0, 20, 10));
    background->view->setBackgroundColor(ui::Color::rgb(1, 0, 0));
    switcher->setBackgroundAnimationProvider(background);
    // Made without views, so a source view found later was put there by the switcher; the second
    // transaction below relies on the same.
    auto dosido = std::make_shared<WLXUIDosidoAnimationTransaction>(nullptr, nullptr);
    switcher->configureDosidoAnimation(*dosido);
    auto still = std::dynamic_pointer_cast<ui::SnapshotView>(dosido->sourceView());
    ASSERT_TRUE(still) << "the dosido starts from a still of the background";
    // The still has the background's size of 20 by 10, not the window's, which tells it apart from
    // the still of the glances checked further down.
    EXPECT_EQ(still->bounds().size, (ui::Size{20, 10}));
    EXPECT_EQ(still->backgroundColor(), ui::Color::black());
    // The mask drops the top byte of the pixel and compares the colour alone: rgb(1, 0, 0) is
    // 0xFF0000. It proves that the background was really drawn into the still.
    EXPECT_EQ(still->image()->surface().at(4, 4) & 0xFFFFFF, 0xFF0000u);
    EXPECT_TRUE(background->view->subviews().empty() && !background->view->superview()) << "the background is left alone";
    ASSERT_EQ(dosido->childTransactions().size(), 1u);
    auto dismissal = std::dynamic_pointer_cast<WLXUIDismissGlanceTransaction>(dosido->childTransactions()[0]);
    ASSERT_TRUE(dismissal);
    auto glances = std::dynamic_pointer_cast<ui::SnapshotView>(dismissal->glanceView());
    ASSERT_TRUE(glances) << "a still of the switcher's window slides off";
    EXPECT_EQ(glances->bounds().size, window->bounds().size);
    EXPECT_EQ(switcher->view()->window(), window) << "the live glances stay where they are";

    // Nothing behind: the dosido keeps its own source view; the glances still slide off.
    background.reset();
    // Dropping the test's pointer was enough to take the background away: the switcher does not
    // keep its provider alive, so whoever sets one has to hold it.
    auto plain = std::make_shared<WLXUIDosidoAnimationTransaction>(nullptr, nullptr);
    switcher->configureDosidoAnimation(*plain);
    EXPECT_FALSE(plain->sourceView());
    ASSERT_EQ(plain->childTransactions().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<WLXUIDismissGlanceTransaction>(plain->childTransactions()[0]));

    // Off screen, its entry is gone and with it its part in the way out.
    switcher->beginAppearanceTransition(false, false);
    switcher->endAppearanceTransition();
    EXPECT_FALSE(WLXNavigationLogManager::currentAnimationProvider(*switcher));
    window->setHidden(true);
}

}  // namespace
}  // namespace whirlex
