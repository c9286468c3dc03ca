/*
 * Launches an AppDelegate against a fake chrome and compares the calls it makes, written as short
 * strings, with the expected list in order. The fixture installs the fake through AppDelegate's
 * static factory, so a second delegate made within a test gets the same chrome and adds to the
 * same lists until the test clears them. Calls on the chrome itself land in FakeChrome::calls,
 * while requests about what the map shows land in the RecordingRequests that the chrome hands out.
 * The later tables feed launch options straight to PeltoLaunchHandler, without a delegate, and
 * check the region arithmetic on its own.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "PeltoMaps/App/AppDelegate.h"
#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/App/PeltoAppChromeAdapter.h"
#include "PeltoMaps/App/PeltoLaunchHandler.h"
#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/State/MapsSavedState.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "kestros/notify/NotificationCenter.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
using kestros::scene::ApplicationLifecycleState;

// Writes every request as one line of text, so a whole launch can be compared as a single vector
// and a wrong order fails as plainly as a wrong value.
class RecordingRequests : public PeltoLaunchRequests {
public:
    // Answers from the flag and records nothing, so an expected empty list stays empty even when
    // the question has been asked.
    bool topModeSupportsLocateOnLaunch() override { return locateOnLaunch; }
    void showMapWithTrackingMode(int mode) override { calls.push_back("tracking " + std::to_string(mode)); }
    void showMapCenteredAt(kestros::maps::Coordinate c, std::optional<double> zoom) override {
        // The zoom is written only when there is one. 61.5, 23.75 with zoom 14 gives "centre 61.5
        // 23.75 zoom 14", and a zoom dropped as out of range leaves just "centre 61.5 23.75".
        calls.push_back("centre " + fmt(c.latitude) + " " + fmt(c.longitude) + (zoom ? " zoom " + fmt(*zoom) : ""));
    }
    void showMapRegion(const kestros::maps::MapRegion& r) override {
        // The order is north, south, east, west, and the expected strings in the option table rely
        // on it.
        calls.push_back("region " + fmt(r.northLat) + " " + fmt(r.southLat) + " " + fmt(r.eastLng) + " " + fmt(r.westLng));
    }
    void search(const std::string& q) override { calls.push_back("search " + q); }
    void showSearchResults(const std::vector<uint64_t>& muids) override {
        std::string s = "results";
        for (auto m : muids) s += " " + std::to_string(m);
        calls.push_back(s);
    }
    void showPlaceCard(uint64_t muid) override { calls.push_back("card " + std::to_string(muid)); }
    void showLoading(const std::string& m) override { calls.push_back("loading " + m); }
    void launchInto(const std::string& d) override { calls.push_back("into " + d); }

    // std::to_string writes six decimals, and the zeros at the end are cut off, then a bare point.
    // 61.5 goes from "61.500000" to "61.5", and 170 from "170.000000" through "170." to "170". The
    // point stops the cut, so zeros of the whole part survive. Differences past the sixth decimal
    // are lost.
    static std::string fmt(double v) {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    bool locateOnLaunch = true;
    std::vector<std::string> calls;
};

// Stands in for the real chrome: it does no work, logs the calls whose order matters and returns
// objects the test can compare by identity. The plain getters for controllers, activity and
// requests leave no entry.
class FakeChrome : public AppDelegateChrome {
public:
    // Two separate controllers, so a test can tell the window's root controller from the one given
    // the status bar role.
    FakeChrome() : vc(std::make_shared<kestros::ui::ViewController>()), nav(std::make_shared<kestros::ui::ViewController>()) {}
    std::shared_ptr<kestros::ui::ViewController> viewController() override { return vc; }
    void setSearchContextDefaultsKeysPrefix(const std::string& p) override { calls.push_back("prefix " + p); }
    void pushHomeMode() override { calls.push_back("home"); }
    std::shared_ptr<kestros::ui::ViewController> navigationController() override { return nav; }
    // Logged because the traits have to be made before the browse categories are precached with
    // them. The precache entry does not show which traits it was given, so only the order is
    // checked.
    std::optional<kestros::maps::Traits> newTraits() override {
        calls.push_back("traits");
        return kestros::maps::Traits{};
    }
    void precacheBrowseCategories(const std::optional<kestros::maps::Traits>&) override { calls.push_back("precache"); }
    // Hands out the live object, so a test can change the activity after launch and find the
    // change in what is archived.
    std::shared_ptr<MapsActivity> mapsActivity() override { return activity; }
    void setMapsActivity(const MapsActivity& a) override {
        calls.push_back("setMapsActivity");
        // A copy kept apart from `activity`, so what was restored at launch cannot be confused
        // with what will be archived. It stays null until a restore happens.
        restored = std::make_shared<MapsActivity>(a);
    }
    void statusBarTapped() override { calls.push_back("statusBarTapped"); }
    std::vector<kestros::maps::MapItemPtr> mapItemsForContext() override {
        calls.push_back("mapItemsForContext");
        return items;
    }
    void setCrownZoomFocusCoordinate(const kestros::maps::Coordinate& c) override {
        calls.push_back("focus " + RecordingRequests::fmt(c.latitude) + " " + RecordingRequests::fmt(c.longitude));
    }
    // The same recorder on each call, which lets a test hold it, clear it and flip its flag
    // between launches.
    std::shared_ptr<PeltoLaunchRequests> launchRequests() override { return requests; }
    void showSearchResults(const std::vector<kestros::maps::MapItemPtr>& found) override {
        calls.push_back("showSearchResults " + std::to_string(found.size()));
    }
    // The coordinate is left out here because the "focus" entry that comes before it in the voice
    // tests already carries it.
    void markLocation(const kestros::maps::Coordinate&) override { calls.push_back("mark"); }
    void startNavigationTo(const kestros::maps::MapItemPtr&, int32_t type) override {
        calls.push_back("navigate " + std::to_string(type));
    }

    std::shared_ptr<kestros::ui::ViewController> vc, nav;
    std::shared_ptr<RecordingRequests> requests = std::make_shared<RecordingRequests>();
    std::shared_ptr<MapsActivity> activity = std::make_shared<MapsActivity>();
    std::shared_ptr<MapsActivity> restored;
    std::vector<kestros::maps::MapItemPtr> items;
    std::vector<std::string> calls;
};

// Puts the fakes in place before the first delegate exists and takes them out before the fixture
// is destroyed.
class AppDelegateTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        kestros::prefs::setCurrentApplication("com.quillon.PeltoMaps");
        chrome = std::make_shared<FakeChrome>();
        // The lambda reads `chrome` when it is called, not now, and holds a pointer to this
        // fixture. That is why TearDown has to clear it.
        AppDelegate::setChromeFactory([this] { return chrome; });
        AppDelegate::setLockoutFactory(nullptr);
        AppDelegate::setPostLaunchTestSetup([this](AppDelegate&) { ++postLaunchSetups; });
        // A plain shared integer takes the place of the backlight hold, so showing the indicator
        // in a test does not ask for a real one.
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests([] { return std::make_shared<int>(0); });
        delegate = std::make_shared<AppDelegate>();
        // Only this first delegate is registered with `app`. Tests that put a new object in
        // `delegate` call it directly through launch(), and the state change tests keep the first
        // one.
        app.setDelegate(delegate);
    }
    void TearDown() override {
        // Both this factory and the post-launch hook capture the fixture, and both are static, so
        // they would otherwise outlive it and point at a destroyed object.
        AppDelegate::setChromeFactory(nullptr);
        AppDelegate::setPostLaunchTestSetup(nullptr);
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests(nullptr);
        MapsTest::TearDown();
    }
    // Calls the delegate directly, with an empty dictionary standing for a launch that asks for
    // nothing. A failed ASSERT here leaves only this helper, and the calling test carries on.
    void launch(const Value& options = Value::dictionary({})) {
        ASSERT_TRUE(delegate->applicationDidFinishLaunching(app, options));
    }

    MapsApp app;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<FakeChrome> chrome;
    int postLaunchSetups = 0;
};

TEST_F(AppDelegateTest, LaunchBuildsTheChromeInOrderAndRestoresTheSavedState) {
    MapsActivity saved;
    saved.setCollectionsMode(2);
    // Archived before launch, because the delegate reads the saved state while it is launching.
    ASSERT_TRUE(MapsSavedState::archiveActivity(saved));
    launch();
    // The restore comes last: the home mode is already pushed and the categories precached when
    // the chrome receives the saved activity.
    EXPECT_EQ(chrome->calls, (std::vector<std::string>{"prefix Other", "home", "traits", "precache", "setMapsActivity"}));
    ASSERT_TRUE(delegate->window());
    EXPECT_EQ(delegate->window()->rootViewController(), chrome->vc) << "the scripted tests find the chrome there";
    EXPECT_EQ(delegate->statusBarKeyController(), chrome->nav);
    ASSERT_TRUE(chrome->restored);
    EXPECT_EQ(chrome->restored->collectionsMode(), 2);
    EXPECT_EQ(postLaunchSetups, 1);
    // The cast tells the app's own indicator class from any other object that could be installed
    // as the shared controller.
    auto shared = PeltoLoadingIndicatorController::sharedController();
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoLoadingIndicatorController>(shared)) << "the app's own indicator from start-up";
}

// Each of the three kinds gets a new delegate but the same chrome, so the list is cleared at the
// top of the loop to keep one launch's calls out of the next one's count.
TEST_F(AppDelegateTest, VoiceSafeAndTestLaunchesRestoreNothing) {
    for (const char* kind : {"voiceTask", "safe", "test"}) {
        chrome->calls.clear();
        delegate = std::make_shared<AppDelegate>();
        launch(Value::dictionary({{"PeltoLaunchKind", Value(kind)}}));
        EXPECT_EQ(std::count(chrome->calls.begin(), chrome->calls.end(), "setMapsActivity"), 0) << kind;
    }
}

// Program 201 swaps the whole interface for the lockout controller. The post-launch hook still
// runs once on that path.
TEST_F(AppDelegateTest, StoreDemoProgram201ShowsOnlyTheLockout) {
    // The device's own store demo setting, the one other programs read.
    ASSERT_TRUE(kestros::prefs::setAppValue("StoreDemoMode", Value(true), "com.quillon.demo-settings"));
    ASSERT_TRUE(kestros::prefs::setAppValue("FProgramNumber", Value(int64_t(201)), "com.quillon.demo-settings"));
    auto lockout = std::make_shared<kestros::ui::ViewController>();
    AppDelegate::setLockoutFactory([&] { return lockout; });
    launch();
    EXPECT_TRUE(chrome->calls.empty()) << "no chrome is built";
    EXPECT_EQ(delegate->window()->rootViewController(), lockout);
    EXPECT_EQ(postLaunchSetups, 1);

    // The lockout factory is still installed for the second launch, so the change from 201 to 200
    // is the only thing that brings the chrome back.
    ASSERT_TRUE(kestros::prefs::setAppValue(kPeltoStoreDemoProgramKey, Value(int64_t(200)), kPeltoStoreDemoDomain));
    delegate = std::make_shared<AppDelegate>();
    launch();
    EXPECT_EQ(delegate->window()->rootViewController(), chrome->vc) << "another demo program runs the app";
}

TEST_F(AppDelegateTest, ArchiveStoresTheChromesRecordUnderMapsActivity) {
    launch();
    // Changed after the launch, so the stored record can only have come from asking the chrome at
    // the moment of archiving.
    chrome->activity->setCollectionsMode(1);
    delegate->applicationDidEnterBackground(app);
    auto stored = kestros::prefs::UserDefaults::standard().objectForKey("MapsActivity");
    ASSERT_TRUE(stored && stored->isData());
    // Byte equality with the activity's own data shows that nothing is wrapped around or done to
    // the record on its way to the defaults. The next check reads the same record back through the
    // restore path.
    EXPECT_EQ(stored->dataValue(), chrome->activity->data()) << "uncompressed";
    EXPECT_EQ(MapsSavedState::restoreActivity().collectionsMode(), 1);
}

// Covers two ways to the network token: the map service's tickets, where the last one to end
// releases it, and direct calls to networkActivityChanged, which are not counted.
TEST_F(AppDelegateTest, ActiveStatesSwitchTheIndicatorsSuppressionAndTheStatusBarTapReachesTheChrome) {
    launch();
    auto indicator = PeltoLoadingIndicatorController::sharedController();
    app.setApplicationState(ApplicationLifecycleState::Active);
    EXPECT_FALSE(indicator->isSuppressed());
    app.setApplicationState(ApplicationLifecycleState::Inactive);
    EXPECT_TRUE(indicator->isSuppressed());
    app.setApplicationState(ApplicationLifecycleState::Active);
    EXPECT_FALSE(indicator->isSuppressed());

    app.statusBarTouchesEnded();
    EXPECT_EQ(chrome->calls.back(), "statusBarTapped");

    // The map service's tickets under way keep a token; the last answer drops it.
    auto& service = kestros::maps::MapService::sharedService();
    // The delay keeps both tickets under way until the test advances the time, so the token can be
    // seen while one is cancelled and the other still waits.
    service.setAnswerDelay(100ms);
    auto first = service.ticketForSearchQuery("harbour", 5, std::nullopt);
    auto second = service.ticketForSearchQuery("quay", 5, std::nullopt);
    first->submitWithHandler([](auto, auto) {});
    second->submitWithHandler([](auto, auto) {});
    drain();
    EXPECT_TRUE(delegate->holdsNetworkActivityToken());
    // Cancelling takes one of two tickets away. One is left, so the token must stay until that one
    // is answered 100 ms later.
    second->cancel();
    drain();
    EXPECT_TRUE(delegate->holdsNetworkActivityToken()) << "one ticket still under way";
    advance(100ms);
    EXPECT_FALSE(delegate->holdsNetworkActivityToken());
    EXPECT_EQ(service.ticketsUnderWay(), 0u);
    // The indicator is checked well after the token has gone, as it need not disappear at the same
    // instant.
    advance(2100ms);
    EXPECT_FALSE(indicator->isShowing());

    delegate->networkActivityChanged(true);
    EXPECT_TRUE(delegate->holdsNetworkActivityToken());
    EXPECT_TRUE(indicator->isShowing());
    // A second "true" takes no second token: after true, true, false the delegate holds none.
    // Callers that overlap must therefore do their own counting and report only the first start
    // and the last end.
    delegate->networkActivityChanged(true);
    delegate->networkActivityChanged(false);
    EXPECT_FALSE(delegate->holdsNetworkActivityToken());
    advance(2100ms);
    EXPECT_FALSE(indicator->isShowing());
}

TEST_F(AppDelegateTest, MovesInAndOutOfTheFrontArePostedForTheModes) {
    launch();
    std::vector<std::string> heard;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const char* name : {"PeltoMapsApplicationWillResignActive", "PeltoApplicationDidEnterBackgroundNotification",
                             "PeltoApplicationWillEnterForeground", "PeltoContentSizeCategoryDidChange"})
        center.addObserver(name, nullptr, [&heard](const kestros::notify::Notification& n) { heard.push_back(n.name); });
    // This first move to the front posts none of the four names. Going behind then posts the
    // resign and background names, and coming back posts the foreground one.
    app.setApplicationState(ApplicationLifecycleState::Active);
    app.setApplicationState(ApplicationLifecycleState::Background);
    app.setApplicationState(ApplicationLifecycleState::Active);
    // Three settings give two posts: 1.2 is new, the second 1.2 changes nothing, and 1.0 is new
    // again.
    setPreferredContentSizeScale(1.2);
    setPreferredContentSizeScale(1.2);
    setPreferredContentSizeScale(1.0);
    EXPECT_EQ(heard, (std::vector<std::string>{"PeltoMapsApplicationWillResignActive",
                                               "PeltoApplicationDidEnterBackgroundNotification",
                                               "PeltoApplicationWillEnterForeground", "PeltoContentSizeCategoryDidChange",
                                               "PeltoContentSizeCategoryDidChange"}))
        << "a text size set again unchanged posts nothing";
}

TEST_F(AppDelegateTest, VoiceTasksFocusTheMapAndAskTheCoordinator) {
    launch();
    // The launch has already logged the chrome's set-up and a tracking request, so both lists are
    // emptied to leave only what the tasks cause.
    chrome->calls.clear();
    chrome->requests->calls.clear();
    chrome->items = {};
    delegate->_handleVeloraTask({PeltoVeloraTask::Kind::MarkLocation, "", kestros::maps::Coordinate{61.5, 23.75}, 0});
    delegate->_handleVeloraTask({PeltoVeloraTask::Kind::Directions, "", kestros::maps::Coordinate{61.5, 23.75}, 2});
    // Latitude 95 lies outside -90 to 90, so the task is dropped before the map is focused:
    // neither "focus" nor "navigate" appears for it. The empty search below is dropped the same
    // way, before the context items are asked for.
    delegate->_handleVeloraTask({PeltoVeloraTask::Kind::Directions, "", kestros::maps::Coordinate{95, 23.75}, 2});
    delegate->_handleVeloraTask({PeltoVeloraTask::Kind::Search, "harbour", std::nullopt, 0});
    delegate->_handleVeloraTask({PeltoVeloraTask::Kind::Search, "", std::nullopt, 0});
    EXPECT_EQ(chrome->calls, (std::vector<std::string>{"focus 61.5 23.75", "mark", "focus 61.5 23.75", "navigate 2",
                                                       "mapItemsForContext"}));
    EXPECT_EQ(chrome->requests->calls, (std::vector<std::string>{"search harbour"}));
}

// Locating the wearer is the fallback for a launch that asks for nothing, and the top mode can
// refuse it. The third launch keeps that refusal in place and still carries out the URL's search,
// so the flag does not hold back explicit requests.
TEST_F(AppDelegateTest, TheLaunchLocatesTheWearerWhenTheTopModeAllowsAndCarriesOutOptions) {
    launch();
    EXPECT_EQ(chrome->requests->calls, (std::vector<std::string>{"tracking 1"})) << "nothing asked: follow the wearer";

    chrome->requests->calls.clear();
    chrome->requests->locateOnLaunch = false;
    delegate = std::make_shared<AppDelegate>();
    launch();
    EXPECT_TRUE(chrome->requests->calls.empty()) << "a top mode that does not locate at launch is left alone";

    delegate = std::make_shared<AppDelegate>();
    launch(Value::dictionary({{"URL", Value("maps:?q=harbour")}}));
    EXPECT_EQ(chrome->requests->calls, (std::vector<std::string>{"search harbour"}));
}

TEST_F(AppDelegateTest, AVoiceLaunchCarriesOutItsTaskWithoutRestoring) {
    struct Case {
        const char* task;
        std::vector<std::string> chromeCalls;
        std::vector<std::string> requests;
    };
    // The last four rows are refused tasks: an unlisted transport type, a latitude that is text,
    // an unknown kind and a task that is no dictionary. The launch itself must still succeed with
    // each of them.
    const Case cases[] = {
        {R"({"kind":"mark","latitude":61.5,"longitude":23.75})", {"focus 61.5 23.75", "mark"}, {}},
        {R"({"kind":"directions","latitude":61.5,"longitude":23.75,"transportType":2})", {"focus 61.5 23.75", "navigate 2"}, {}},
        {R"({"kind":"search","query":"harbour"})", {"mapItemsForContext"}, {"search harbour"}},
        {R"({"kind":"directions","latitude":61.5,"longitude":23.75,"transportType":9})", {}, {}},
        {R"({"kind":"mark","latitude":"north","longitude":23.75})", {}, {}},
        {R"({"kind":"fly"})", {}, {}},
        {R"("mark")", {}, {}},
    };
    for (const auto& c : cases) {
        auto task = kestros::plist::decodeJson(c.task);
        ASSERT_TRUE(task.ok()) << c.task;
        chrome->calls.clear();
        chrome->requests->calls.clear();
        // With locating turned off, the default "tracking 1" cannot appear among the requests, so
        // an entry there comes from the task.
        chrome->requests->locateOnLaunch = false;
        delegate = std::make_shared<AppDelegate>();
        launch(Value::dictionary({{"PeltoLaunchKind", Value("voiceTask")}, {"PeltoVeloraTask", *task}}));
        // Skips "prefix Other", "home", "traits" and "precache". A voice launch has no
        // "setMapsActivity" entry, hence four and not five. The offset must change with the number
        // of set-up calls, and the list must hold at least that many.
        std::vector<std::string> after(chrome->calls.begin() + 4, chrome->calls.end());  // past the chrome's set-up
        EXPECT_EQ(after, c.chromeCalls) << c.task;
        EXPECT_EQ(chrome->requests->calls, c.requests) << c.task;
    }
}

TEST_F(AppDelegateTest, ATestRunnersTestReachesTheScriptedTestsThroughTheApplication) {
    auto shared = std::make_shared<MapsApp>();
    shared->setDelegate(delegate);
    ASSERT_TRUE(delegate->applicationDidFinishLaunching(*shared, Value::dictionary({})));
    // An unknown name is reported as not run and must not leave itself behind as the running test.
    EXPECT_FALSE(shared->runTest("noSuchTest", Value::dictionary({})));
    EXPECT_FALSE(runningTestName());
    EXPECT_TRUE(shared->runTest("jumpToQuendale", Value::dictionary({})));
    EXPECT_EQ(runningTestName(), std::optional<std::string>("jumpToQuendale"));
    // The name is held outside the application object, so it is cleared here to keep it from
    // reaching later tests.
    setRunningTestName(std::nullopt);
}

TEST_F(AppDelegateTest, LaunchOptionsBecomeRequestsAndBadValuesAreDropped) {
    struct Case {
        const char* options;
        std::vector<std::string> calls;
    };
    // "tracking 1" is what remains when no option is usable. A bad zoom of 40 loses only the zoom,
    // but one bad identifier (-2) drops the whole result list. A region with north below south is
    // refused, while east -170 with west 170 is kept because it crosses the date line. launchInto
    // wins over a search, and an explicit searchQuery wins over the URL's q. The scheme's case
    // does not matter, and a broken escape such as %zz stays as typed.
    const Case cases[] = {
        {R"({})", {"tracking 1"}},
        {R"({"trackingMode": 2})", {"tracking 2"}},
        {R"({"trackingMode": 5})", {"tracking 1"}},
        {R"({"latitude": 61.5, "longitude": 23.75, "zoom": 14})", {"centre 61.5 23.75 zoom 14"}},
        {R"({"latitude": 61.5, "longitude": 23.75, "zoom": 40})", {"centre 61.5 23.75"}},
        {R"({"latitude": 91, "longitude": 23.75})", {"tracking 1"}},
        {R"({"region": {"north": 61.6, "south": 61.4, "east": 23.9, "west": 23.6}})", {"region 61.6 61.4 23.9 23.6"}},
        {R"({"region": {"north": 61.4, "south": 61.6, "east": 23.9, "west": 23.6}})", {"tracking 1"}},
        {R"({"searchQuery": "harbour"})", {"search harbour"}},
        {R"({"searchQuery": ""})", {"tracking 1"}},
        {R"({"searchResults": [1001, 1002]})", {"results 1001 1002"}},
        {R"({"searchResults": [1001]})", {"card 1001"}},
        {R"({"searchResults": [1001, -2]})", {"tracking 1"}},
        {R"({"loadingMessage": "Loading"})", {"loading Loading"}},
        {R"({"launchInto": "nearby", "searchQuery": "x"})", {"into nearby"}},
        {R"({"launchInto": "elsewhere"})", {"tracking 1"}},
        {R"({"region": {"north": 1, "south": -1, "east": -170, "west": 170}})", {"region 1 -1 -170 170"}},
        {R"({"URL": "maps:?ll=61.5,23.75&z=14"})", {"centre 61.5 23.75 zoom 14"}},
        {R"({"URL": "MAPS://?q=old%20harbour+pier&ll=61.5,23.75"})", {"search old harbour pier", "centre 61.5 23.75"}},
        {R"({"URL": "maps:?q=harbour", "searchQuery": "pier"})", {"search pier"}},
        {R"({"URL": "maps:?ll=61.5&z=x&q=%zz"})", {"search %zz"}},
        {R"({"URL": "maps:?ll=95,23.75"})", {"tracking 1"}},
        {R"({"URL": "https://elsewhere.example/?q=harbour"})", {"tracking 1"}},
        {R"({"URL": 7})", {"tracking 1"}},
    };
    for (const auto& c : cases) {
        auto requests = std::make_shared<RecordingRequests>();
        PeltoLaunchHandler handler(requests);
        auto options = kestros::plist::decodeJson(c.options);
        ASSERT_TRUE(options.ok()) << c.options;
        handler.handleLaunchOptions(*options);
        EXPECT_EQ(requests->calls, c.calls) << c.options;
    }
    // One byte over the limit. With locating turned off there is no fallback either, so the
    // handler returns false and the recorder stays empty.
    std::string longQuery(PeltoLaunchHandler::kMaxSearchQueryBytes + 1, 'a');
    auto requests = std::make_shared<RecordingRequests>();
    requests->locateOnLaunch = false;
    PeltoLaunchHandler handler(requests);
    EXPECT_FALSE(handler.handleLaunchOptions(Value::dictionary({{"searchQuery", Value(longQuery)}})));
    EXPECT_TRUE(requests->calls.empty()) << "a top mode that does not locate at launch is left alone";
}

TEST_F(AppDelegateTest, RegionsAcrossTheDateLineAreShownWithTheirTrueSpan) {
    struct Case {
        double west, east, centre, span;
    };
    // West 170 to east -170 runs eastwards over the date line: -170 counts as 190, so the span is
    // 20 and the centre 180, where a plain average would give 0, on the far side of the globe.
    // West 175 to east -165 has its centre at 185, which is written as -175. The full circle from
    // -180 to 180 must stay 360 and not shrink to 0.
    const Case cases[] = {{23.6, 23.9, 23.75, 0.3}, {170, -170, 180, 20}, {175, -165, -175, 20}, {-180, 180, 0, 360}};
    for (const auto& c : cases) {
        kestros::maps::MapRegion r;
        r.northLat = 1;
        r.southLat = -1;
        r.westLng = c.west;
        r.eastLng = c.east;
        auto shown = coordinateRegionForMapRegion(r);
        // Compared with a tolerance because differences such as 23.9 - 23.6 are not exact in
        // binary.
        EXPECT_NEAR(shown.center.longitude, c.centre, 1e-9) << c.west << " " << c.east;
        EXPECT_NEAR(shown.span.longitudeDelta, c.span, 1e-9) << c.west << " " << c.east;
        EXPECT_NEAR(shown.center.latitude, 0, 1e-9);
    }
}

}  // namespace
}  // namespace peltomaps
