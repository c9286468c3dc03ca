/*
 * Checks what MapsApp and its helper functions do without running a full app: objects are made on
 * the stack, states are set by hand, and small local delegates record what they are told. Test
 * reports are read back as text lines, and an observer shows the state at the moment a report is
 * made. The name of the running test is shared by the whole process and not kept per MapsApp, so
 * the order in which it is cleared and reported matters. The last test goes through the class
 * registry that the application main uses.
 */
#include "PeltoMaps/App/MapsApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PeltoMaps/App/AppDelegate.h"
#include "kestros/maps/ResourceManifest.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps {
namespace {

using kestros::plist::Value;
using kestros::scene::ApplicationLifecycleState;

class MapsAppTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A name left over from an earlier test would otherwise be read as this test's own.
        setRunningTestName(std::nullopt);
    }
};

TEST_F(MapsAppTest, LayerWordsAreFoundAsCaseSensitiveSubstrings) {
    struct Case {
        const char* name;
        Value options;
        uint32_t mask;
    };
    // Each word adds one bit, wherever it stands and whatever separates it. "roads" and "labels"
    // together give 6, and adding "polygons" gives 14, so that word is worth 8. All seven words
    // give 254, which is bits 1 to 7: bit 0 belongs to none of them.
    const Case cases[] = {
        {"no key", Value::dictionary({{"enable", Value("roads")}}), 0},
        {"empty text", Value::dictionary({{"disable", Value("")}}), 0},
        {"not a text", Value::dictionary({{"disable", Value(int64_t(4))}}), 0},
        {"traffic", Value::dictionary({{"disable", Value("traffic")}}), 128},
        {"three words", Value::dictionary({{"disable", Value("roads labels polygons")}}), 14},
        {"run together", Value::dictionary({{"disable", Value("roadslabels")}}), 6},
        {"capital", Value::dictionary({{"disable", Value("Roads")}}), 0},
        {"all seven", Value::dictionary({{"disable", Value("grid,rasters;buildings traffic roads labels polygons")}}), 254},
        {"no table word", Value::dictionary({{"disable", Value("water terrain")}}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(_selectedWhat(c.options, "disable"), c.mask) << c.name;
    EXPECT_EQ(_selectedWhat(Value("roads"), "disable"), 0u) << "options that are no dictionary";
}

TEST_F(MapsAppTest, RegionsAreSquaresAroundTheCentreWithoutClampingOrWrapping) {
    // Size 0 collapses the square to its centre. Adding zero does not round, so exact comparison
    // is right here.
    auto point = mapRegionWithCenterSize(61.5, 23.75, 0);
    EXPECT_EQ(point->westLng, 23.75);
    EXPECT_EQ(point->eastLng, 23.75);
    EXPECT_EQ(point->southLat, 61.5);
    EXPECT_EQ(point->northLat, 61.5);

    // The size is the full side in degrees, half of it on either side: 179.9 + 0.5 = 180.4 and
    // 89.8 + 0.5 = 90.3. Both pass the usual limits and are returned as they are, so callers must
    // cope with such edges.
    auto edge = mapRegionWithCenterSize(89.8, 179.9, 1);
    EXPECT_DOUBLE_EQ(edge->eastLng, 180.4);
    EXPECT_DOUBLE_EQ(edge->westLng, 179.4);
    EXPECT_DOUBLE_EQ(edge->northLat, 90.3);
    EXPECT_DOUBLE_EQ(edge->southLat, 89.3);
    // Compares the pointers, not the edges. `point` is still alive, so a new region cannot have
    // taken over its address.
    EXPECT_NE(point, mapRegionWithCenterSize(61.5, 23.75, 0)) << "a new region for each call";
}

TEST_F(MapsAppTest, AFinishedTestReportsTheTileGroupAndClearsTheRunningTestAfterwards) {
    kestros::maps::TileGroup tiles;
    // Above 2147483647, so it would turn negative if it passed through a signed 32-bit integer on
    // its way into the report.
    tiles.identifier = 3000000001u;
    kestros::maps::GeoResourceManifest::sharedManifest().setActiveTileGroup(tiles);
    const uint32_t group = activeTileGroupIdentifier();
    EXPECT_EQ(group, 3000000001u) << "an unsigned 32-bit identifier above the signed range";

    MapsApp app;
    setRunningTestName("pan");
    app.finishedTest("pan", std::nullopt);
    EXPECT_FALSE(runningTestName());
    ASSERT_EQ(app.testReports().size(), 1u);
    EXPECT_EQ(app.testReports()[0], "finished pan {\"tilegroup\":" + std::to_string(group) + "}")
        << "nil extra results: the one-entry dictionary";

    setRunningTestName("zoom");
    // The extra results are merged over the default entry: 7 replaces the real tile group, and fps
    // is added after it.
    app.finishedTest("zoom", Value::dictionary({{"tilegroup", Value(int64_t(7))}, {"fps", Value(int64_t(60))}}));
    EXPECT_EQ(app.testReports()[1], "finished zoom {\"tilegroup\":7,\"fps\":60}") << "an extra tilegroup wins";
}

TEST_F(MapsAppTest, AFailedTestClearsTheRunningTestBeforeTheReport) {
    MapsApp app;
    setRunningTestName("circle");
    app.failedTest("circle");
    EXPECT_FALSE(runningTestName());
    ASSERT_EQ(app.testReports().size(), 1u);
    EXPECT_EQ(app.testReports()[0], "failed circle");
}

TEST_F(MapsAppTest, TheRunningTestIsClearedAfterAFinishedReportAndBeforeAFailedOne) {
    MapsApp app;
    std::vector<std::string> seen;
    app.setTestReportObserver([&](const std::string& report) {
        // Runs while the report is being made, so it catches the running name at that instant.
        // Reading the name after the call could not tell the two orders apart, since it is empty
        // by then in both cases.
        seen.push_back(report.substr(0, report.find(' ')) + " while " + runningTestName().value_or("none"));
    });
    setRunningTestName("pan");
    app.finishedTest("pan", std::nullopt);
    setRunningTestName("circle");
    app.failedTest("circle");
    EXPECT_EQ(seen, (std::vector<std::string>{"finished while pan", "failed while none"}));
}

TEST_F(MapsAppTest, TheTestMarksAreRecordedAndATestGoesToTheDelegate) {
    struct Delegate : kestros::scene::ApplicationDelegate {
        bool applicationDidFinishLaunching(kestros::scene::Application&, const Value&) override { return true; }
        bool applicationRunTest(kestros::scene::Application&, const std::string& name, const Value& options) override {
            // Marks whether the options came as a dictionary. The null Value passed for "pan"
            // below must arrive as "{}", so a delegate can look up keys without checking the type
            // first.
            ran.push_back(name + (options.isDictionary() ? " {}" : " ?"));
            return name == "pan";
        }
        std::vector<std::string> ran;
    };
    MapsApp app;
    EXPECT_FALSE(app.runTest("pan", Value::dictionary({}))) << "no delegate runs nothing";
    auto d = std::make_shared<Delegate>();
    app.setDelegate(d);
    EXPECT_TRUE(app.runTest("pan", Value()));
    EXPECT_FALSE(app.runTest("zoom", Value::dictionary({})));
    EXPECT_EQ(d->ran, (std::vector<std::string>{"pan {}", "zoom {}"})) << "options are always a dictionary";
    app.startedTest("pan");
    app.startedSubTest("load", "pan");
    app.finishedSubTest("load", "pan");
    EXPECT_EQ(app.testReports(), (std::vector<std::string>{"started pan", "started load for pan", "finished load for pan"}));
}

TEST_F(MapsAppTest, LaunchOptionsFromTheEnvironmentAreADictionaryOrNothing) {
    struct Case {
        const char* text;
        const char* key;  // expected in the result, or null for an empty result
    };
    // The text is well formed, and its x's alone fill the limit. The 8 characters around them take
    // it over, so size is the only ground for refusing it.
    const std::string huge = "{\"a\":\"" + std::string(kestros::scene::kMaxLaunchOptionsBytes, 'x') + "\"}";
    const Case cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {R"({"searchQuery":"harbour"})", "searchQuery"},
        {R"(["searchQuery"])", nullptr},
        {R"({"searchQuery":)", nullptr},
        {huge.c_str(), nullptr},
    };
    for (const auto& c : cases) {
        auto options = kestros::scene::launchOptionsFromText(c.text);
        ASSERT_TRUE(options.isDictionary()) << (c.text ? c.text : "(none)");
        if (c.key) EXPECT_TRUE(options.get(c.key)) << c.text;
        else EXPECT_EQ(options.size(), 0u) << (c.text ? std::string(c.text).substr(0, 40) : "(none)");
    }
}

TEST_F(MapsAppTest, TheAppIsInTheBackgroundWhenInactiveOrBehind) {
    MapsApp app;
    // The states run one after another on the same app. The closing Active row shows that the
    // answer follows the current state and does not stick after a spell behind.
    const std::pair<ApplicationLifecycleState, bool> cases[] = {
        {ApplicationLifecycleState::Active, false}, {ApplicationLifecycleState::Inactive, true},
        {ApplicationLifecycleState::Background, true}, {ApplicationLifecycleState::Active, false}};
    for (auto [state, background] : cases) {
        app.setApplicationState(state);
        EXPECT_EQ(app.isInBackground(), background) << int(state);
    }
}

TEST_F(MapsAppTest, StateChangesTellTheDelegateInOrder) {
    struct Delegate : kestros::scene::ApplicationDelegate {
        bool applicationDidFinishLaunching(kestros::scene::Application&, const Value&) override { return true; }
        void applicationDidBecomeActive(kestros::scene::Application&) override { calls.push_back("active"); }
        void applicationWillResignActive(kestros::scene::Application&) override { calls.push_back("resign"); }
        void applicationDidEnterBackground(kestros::scene::Application&) override { calls.push_back("background"); }
        void applicationWillEnterForeground(kestros::scene::Application&) override { calls.push_back("foreground"); }
        std::vector<std::string> calls;
    };
    MapsApp app;
    auto d = std::make_shared<Delegate>();
    app.setDelegate(d);
    app.setApplicationState(ApplicationLifecycleState::Active);
    // Setting the state it already has tells the delegate nothing, so only one "active" is
    // expected before "resign". The jump from Active to Background still passes through "resign",
    // and the way back gives "foreground" before "active".
    app.setApplicationState(ApplicationLifecycleState::Active);
    app.setApplicationState(ApplicationLifecycleState::Background);
    app.setApplicationState(ApplicationLifecycleState::Active);
    EXPECT_EQ(d->calls, (std::vector<std::string>{"active", "resign", "background", "foreground", "active"}));
}

TEST_F(MapsAppTest, TheApplicationMainMakesTheClassesItIsNamed) {
    // The names are looked up in a registry, so the classes have to be registered before
    // makeApplication or makeApplicationDelegate can find them.
    registerMapsAppClasses();
    EXPECT_TRUE(std::dynamic_pointer_cast<MapsApp>(kestros::scene::makeApplication(kMapsAppClassName)));
    EXPECT_TRUE(std::dynamic_pointer_cast<AppDelegate>(kestros::scene::makeApplicationDelegate(kAppDelegateClassName)));
    EXPECT_FALSE(kestros::scene::makeApplication("NoSuchApp"));
    char name[] = "PeltoMaps";
    char* argv[] = {name, nullptr};
    // The delegate's name is a known one, so the unknown application class alone causes the result
    // 1, and the call returns instead of entering a run.
    EXPECT_EQ(kestros::scene::applicationMain(1, argv, "NoSuchApp", kAppDelegateClassName), 1)
        << "an unknown class is an error, not a run";
}

}  // namespace
}  // namespace peltomaps
