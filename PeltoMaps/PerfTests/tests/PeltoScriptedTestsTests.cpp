#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/PerfTests/PeltoScriptedTests.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "kestros/maps/MapLayer.h"
#include "kestros/maps/MapView.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
using Marks = std::vector<std::string>;

class ScriptedTestsTest : public testsupport::ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        setRunningTestName(std::nullopt);
        kestros::maps::MapRendererDebugSettings::shared().drawContinuously = false;
        chrome = makeChrome({mapMode("map")});
        app = std::make_shared<MapsApp>();
        tests = std::make_shared<PeltoScriptedTests>();
        tests->setWindow(window);
    }
    void TearDown() override {
        tests.reset();
        app.reset();
        setRunningTestName(std::nullopt);
        ChromeTest::TearDown();
    }
    bool run(const std::string& name, const Value& options = Value::dictionary({})) { return tests->runTest(app, name, options); }
    kestros::maps::MapLayerPtr layer() { return tests->mainMapView(); }
    // The map shows the place: its centre in the middle of the view (the map's projection moves
    // the middle of a region of a degree by a few thousandths of a degree of latitude).
    void expectMapAt(double latitude, double longitude) {
        auto map = chrome->mapView();
        ASSERT_TRUE(map);
        EXPECT_NEAR(map->centerCoordinate().latitude, latitude, 0.005);
        EXPECT_NEAR(map->centerCoordinate().longitude, longitude, 1e-6);
    }

    std::shared_ptr<MapsApp> app;
    std::shared_ptr<PeltoScriptedTests> tests;
};

TEST_F(ScriptedTestsTest, TheNameChoosesTheFamilyAndARefusalChangesNothing) {
    const Value place = Value::dictionary({{"latitude", Value(60.2)}, {"longitude", Value(24.9)}});
    struct Case {
        const char* name;
        Value options;
        bool started;
    } cases[] = {
        {"panMediumZoom", Value::dictionary({}), true},
        {"zoomIn", Value::dictionary({}), true},
        {"circleTokyo", Value::dictionary({}), true},
        {"jumpToQuendale-cold", Value::dictionary({}), true},
        {"jumpSF", Value::dictionary({}), false},               // no latitude
        {"jumpSF", Value::dictionary({{"latitude", Value(1.0)}}), false},  // no longitude
        {"jumpSF", place, true},
        {"switchCold", Value::dictionary({}), true},
        {"captureParis", Value::dictionary({{"longitude", Value(2.0)}}), false},
        {"captureParis", place, true},
        {"Pan", Value::dictionary({}), false},                 // case-sensitive
        {"scrollAround", Value::dictionary({}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tests = std::make_shared<PeltoScriptedTests>();
        tests->setWindow(window);
        setRunningTestName("earlier");
        EXPECT_EQ(run(c.name, c.options), c.started);
        if (c.started) {
            // The test's own name (none once it ended, as the switch test does at once).
            EXPECT_NE(runningTestName(), std::optional<std::string>("earlier"));
        } else {
            // The earlier name stays; nothing was marked and the map did not move.
            EXPECT_EQ(runningTestName(), std::optional<std::string>("earlier"));
            EXPECT_TRUE(tests->marks().empty());
            EXPECT_EQ(tests->centre(), ScriptedTestPlace{});
        }
        advance(30s);
        setRunningTestName(std::nullopt);
    }
}

TEST_F(ScriptedTestsTest, DisplaySetUpSwitchesTheNamedLayers) {
    struct Case {
        const char* what;
        Value options;
        bool traffic, polygons, roads, labels, buildings, rasters, grid;  // traffic on; the rest disabled
        int viewMode;
    } cases[] = {
        // Naming what to keep disables the rest, traffic too.
        {"enable roads labels", Value::dictionary({{"enable", Value("roads labels")}}), false, true, false, false, true, true, true, 0},
        {"disable traffic", Value::dictionary({{"disable", Value("traffic")}}), false, false, false, false, false, false, false, 0},
        {"enable traffic", Value::dictionary({{"enable", Value("traffic")}}), true, true, true, true, true, true, true, 0},
        {"disable rastersgrid", Value::dictionary({{"disable", Value("rastersgrid")}, {"mapType", Value(int64_t(3))}}), true,
         false, false, false, false, true, true, 2},
        {"mapType 1", Value::dictionary({{"mapType", Value(int64_t(1))}}), true, false, false, false, false, false, false, 2},
        {"mapType 2", Value::dictionary({{"mapType", Value(int64_t(2))}}), true, false, false, false, false, false, false, 1},
        {"mapType 4", Value::dictionary({{"mapType", Value(int64_t(4))}}), true, false, false, false, false, false, false, 1},
        {"mapType 7", Value::dictionary({{"mapType", Value(int64_t(7))}}), true, false, false, false, false, false, false, 0},
    };
    auto l = layer();
    ASSERT_TRUE(l);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Traffic is left as it was unless a set names it: start from on.
        l->setTrafficEnabled(true);
        l->setViewMode(9);
        tests->setupForRZTest("jump", c.options);
        EXPECT_EQ(l->trafficEnabled(), c.traffic);
        EXPECT_EQ(l->disablePolygons(), c.polygons);
        EXPECT_EQ(l->disableRoads(), c.roads);
        EXPECT_EQ(l->disableLabels(), c.labels);
        EXPECT_EQ(l->disableBuildingFootprints(), c.buildings);
        EXPECT_EQ(l->disableRasters(), c.rasters);
        EXPECT_EQ(l->disableGrid(), c.grid);
        EXPECT_EQ(l->viewMode(), c.viewMode);
    }
}

TEST_F(ScriptedTestsTest, PanFinishesAtTheEndAndZoomGoesBackToTheStartFirst) {
    const Value options = Value::dictionary({{"startLatitude", Value(60.0)}, {"startLongitude", Value(24.0)},
                                             {"startRegionSize", Value(0.5)}, {"endLatitude", Value(61.0)},
                                             {"endLongitude", Value(25.0)}, {"endRegionSize", Value(0.25)},
                                             {"animDuration", Value(2.0)}});
    for (const char* name : {"panMediumZoom", "zoomIn"}) {
        SCOPED_TRACE(name);
        const bool zoom = std::string(name) == "zoomIn";
        tests = std::make_shared<PeltoScriptedTests>();
        tests->setWindow(window);
        const size_t reportsBefore = app->testReports().size();
        ASSERT_TRUE(run(name, options));
        EXPECT_EQ(tests->legDuration(), 2.0);
        expectMapAt(60.0, 24.0);
        // 0.5 s to the drawn check, 0.5 s more before the pan starts.
        advance(990ms);
        EXPECT_TRUE(tests->marks().empty());
        advance(20ms);
        EXPECT_EQ(tests->marks(), (Marks{std::string("started ") + name}));
        advance(1980ms);
        expectMapAt(61.0, 25.0);
        advance(20ms);
        if (zoom) {
            EXPECT_EQ(tests->marks().size(), 1u);
            advance(2s);
            expectMapAt(60.0, 24.0);
        }
        EXPECT_EQ(tests->marks(), (Marks{std::string("started ") + name, std::string("finished ") + name}));
        // The maps app reports the tile group and forgets the test.
        ASSERT_EQ(app->testReports().size(), reportsBefore + 2);
        EXPECT_EQ(app->testReports()[reportsBefore], std::string("started ") + name);
        EXPECT_EQ(app->testReports().back().rfind(std::string("finished ") + name + " {", 0), 0u);
        EXPECT_NE(app->testReports().back().find("\"tilegroup\""), std::string::npos);
        EXPECT_EQ(runningTestName(), std::nullopt);
    }
}

TEST_F(ScriptedTestsTest, CircleVisitsTheFourCornersThenCirclesThreeTimes) {
    auto map = chrome->mapView();
    const Value options = Value::dictionary({{"latitude", Value(35.68)}, {"longitude", Value(139.69)},
                                             {"regionSize", Value(0.2)}, {"animDuration", Value(2.0)},
                                             {"circleDistance", Value(100.0)}});
    ASSERT_TRUE(run("circleTokyo", options));
    EXPECT_EQ(tests->legDuration(), 0.5);
    auto l = layer();
    const double d = l->convertPointToCoordinateFromLayer({1, 0}).longitude - l->convertPointToCoordinateFromLayer({0, 0}).longitude;
    ASSERT_GT(d, 0);
    EXPECT_DOUBLE_EQ(tests->circleRadius(), d * 100 * 0.5);
    const double r = tests->circleRadius();
    EXPECT_EQ(tests->corners()[0], (ScriptedTestPlace{35.68 - r, 139.69 - r, 0.2}));
    EXPECT_EQ(tests->corners()[2], (ScriptedTestPlace{35.68 + r, 139.69 + r, 0.2}));

    // The square: corners 0, 3, 2, 1 and 0 again, half a second each.
    // (The map's centre is where the running leg goes.)
    advance(510ms);
    std::vector<double> latitudes, longitudes;
    for (int leg = 0; leg < 5; ++leg) {
        latitudes.push_back(map->centerCoordinate().latitude);
        longitudes.push_back(map->centerCoordinate().longitude);
        advance(500ms);
    }
    const double lat[] = {35.68 - r, 35.68 - r, 35.68 + r, 35.68 + r, 35.68 - r};
    const double lng[] = {139.69 - r, 139.69 + r, 139.69 + r, 139.69 - r, 139.69 - r};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(latitudes[i], lat[i], r * 0.05);
        EXPECT_NEAR(longitudes[i], lng[i], r * 0.05);
    }
    EXPECT_TRUE(tests->marks().empty());
    advance(510ms);
    EXPECT_EQ(tests->marks(), (Marks{"started circleTokyo"}));
    // The timed circle keeps within half the radius of the centre.
    for (int i = 0; i < 10; ++i) {
        advance(250ms);
        const double dLat = map->centerCoordinate().latitude - 35.68, dLng = map->centerCoordinate().longitude - 139.69;
        EXPECT_NEAR(std::hypot(dLat, dLng), r * 0.5, r * 0.05);
    }
    advance(600ms);
    EXPECT_EQ(tests->marks(), (Marks{"started circleTokyo", "finished circleTokyo"}));
}

TEST_F(ScriptedTestsTest, JumpMarksLoadingFrameRateAndCircleInOrder) {
    const Value options = Value::dictionary({{"latitude", Value(60.17)}, {"longitude", Value(24.94)},
                                             {"pitch", Value(30.0)}, {"yaw", Value(45.0)}});
    ASSERT_TRUE(run("jumpHelsinki", options));
    EXPECT_TRUE(logs().contains("test is jumpHelsinki"));
    EXPECT_EQ(tests->centre(), (ScriptedTestPlace{60.17, 24.94, 1.0}));
    EXPECT_EQ(layer()->pitch(), 30.0);
    EXPECT_EQ(layer()->yaw(), 45.0);
    EXPECT_EQ(tests->marks(), (Marks{"started jumpHelsinki", "started loadingScene for jumpHelsinki"}));
    advance(150ms);
    EXPECT_EQ(tests->marks().back(), "finished loadingScene for jumpHelsinki");
    advance(2s);
    EXPECT_EQ(tests->marks().back(), "started timingFPS for jumpHelsinki");
    EXPECT_TRUE(kestros::maps::MapRendererDebugSettings::shared().drawContinuously);
    EXPECT_GE(layer()->displayRequests(), 1u);
    advance(3s);
    EXPECT_FALSE(kestros::maps::MapRendererDebugSettings::shared().drawContinuously);
    // The circle stage: the jump's centre, pitch and yaw, legs of 0.05 s, radius of 4 points.
    EXPECT_NEAR(tests->legDuration(), 0.05, 1e-7);
    EXPECT_EQ(layer()->pitch(), 30.0);
    advance(30s);
    EXPECT_EQ(tests->marks(), (Marks{"started jumpHelsinki", "started loadingScene for jumpHelsinki",
                                     "finished loadingScene for jumpHelsinki", "started timingFPS for jumpHelsinki",
                                     "finished timingFPS for jumpHelsinki", "started circlePan for jumpHelsinki",
                                     "finished circlePan for jumpHelsinki", "finished jumpHelsinki"}));
    EXPECT_EQ(runningTestName(), std::nullopt);
    // The application object got the same marks, the end with the tile group.
    const auto& reports = app->testReports();
    ASSERT_EQ(reports.size(), 8u);
    for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i], tests->marks()[i]);
    EXPECT_EQ(reports.back().rfind("finished jumpHelsinki {", 0), 0u);
}

TEST_F(ScriptedTestsTest, NamedJumpsGoToTheirPlaceAndKeepTheStoredPitch) {
    ASSERT_TRUE(run("jumpHelsinki", Value::dictionary({{"latitude", Value(60.0)}, {"longitude", Value(25.0)},
                                                        {"pitch", Value(10.0)}})));
    advance(60s);
    tests->jumpToQuendale();
    EXPECT_EQ(tests->centre(), (ScriptedTestPlace{37.3277768584813, -122.13876210212707, 0.36}));
    EXPECT_EQ(tests->pitch(), 10.0);
    expectMapAt(37.3277768584813, -122.13876210212707);
    ASSERT_TRUE(run("jumpToBayArea-warm"));
    EXPECT_EQ(tests->centre(), (ScriptedTestPlace{37.6142, -122.3115, 0.45}));
    expectMapAt(37.6142, -122.3115);
}

TEST_F(ScriptedTestsTest, SwitchTestsChangeViewModesAndEndOnce) {
    struct Case {
        const char* what;
        Value options;
        int finalMode;
        double latitude;  // where the map ends up
        const char* subTest;
    } cases[] = {
        {"mapType 1 cold", Value::dictionary({{"mapType", Value(int64_t(1))}, {"switchType", Value("cold")},
                                              {"latitude", Value(40.0)}, {"longitude", Value(-3.0)}}),
         0, 40.0, "coldSwitch"},
        {"no switchType", Value::dictionary({{"latitude", Value(40.0)}, {"longitude", Value(-3.0)}}), 2, 40.0, "coldSwitch"},
        {"Cold is warm", Value::dictionary({{"switchType", Value("Cold")}, {"latitude", Value(40.0)}, {"longitude", Value(-3.0)}}),
         2, -40.0, "warmSwitch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tests = std::make_shared<PeltoScriptedTests>();
        tests->setWindow(window);
        ASSERT_TRUE(run("switchModes", c.options));
        EXPECT_EQ(layer()->viewMode(), c.finalMode);
        expectMapAt(c.latitude, c.latitude > 0 ? -3.0 : 3.0);
        const std::string sub = c.subTest;
        const Marks expected{"started switchModes", "started " + sub + " for switchModes",
                             "finished " + sub + " for switchModes", "finished switchModes"};
        EXPECT_EQ(tests->marks(), expected);
        EXPECT_EQ(runningTestName(), std::nullopt);
        // Nothing of the jump test runs afterwards for the ended test.
        advance(30s);
        EXPECT_EQ(tests->marks(), expected);
    }
}

TEST_F(ScriptedTestsTest, CaptureWritesTheMapAsPngInTheTemporaryFolder) {
    setEnvironment("TZ", "UTC");
    tzset();
    clock().setWall(1772694489LL * 1000000000LL);  // 2026-03-05 07:08:09 UTC
    ASSERT_TRUE(run("captureParis", Value::dictionary({{"latitude", Value(48.85)}, {"longitude", Value(2.35)}})));
    EXPECT_TRUE(logs().contains("capture is captureParis"));
    advance(2s);
    EXPECT_TRUE(tests->marks().empty());
    advance(200ms);
    ASSERT_TRUE(tests->lastCapturePath());
    const std::filesystem::path path = *tests->lastCapturePath();
    EXPECT_EQ(path.parent_path(), std::filesystem::path(scriptedTestTemporaryDirectory()));
    EXPECT_EQ(path.filename().string().substr(0, 13), "captureParis-");
    EXPECT_EQ(path.extension(), ".png");
    std::ifstream in(path, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
    EXPECT_TRUE(logs().contains("Capture screenshot taken: " + path.string()));
    EXPECT_EQ(tests->marks(), (Marks{"started captureParis", "finished captureParis"}));
}

TEST_F(ScriptedTestsTest, ACaptureThatCannotBeWrittenFailsTheTest) {
    // The temporary folder cannot be made: a file stands in its place.
    std::filesystem::create_directories(std::filesystem::path(scriptedTestTemporaryDirectory()).parent_path());
    std::ofstream(scriptedTestTemporaryDirectory()) << "not a folder";
    ASSERT_TRUE(run("captureParis", Value::dictionary({{"latitude", Value(48.85)}, {"longitude", Value(2.35)}})));
    advance(3s);
    EXPECT_EQ(tests->marks(), (Marks{"started captureParis", "failed captureParis"}));
    EXPECT_EQ(tests->lastCapturePath(), std::nullopt);
    EXPECT_TRUE(logs().contains("Capture screenshot failed: "));
    EXPECT_FALSE(logs().contains("Capture screenshot taken: "));
    EXPECT_EQ(app->testReports(), (std::vector<std::string>{"started captureParis", "failed captureParis"}));
    EXPECT_EQ(runningTestName(), std::nullopt);
}

TEST(CaptureFileNameTest, TheNameIsAPlainFileNameWithTheLocalDateAndTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    const double when = 1772694489;  // 2026-03-05 07:08:09 UTC
    struct Case {
        std::optional<std::string> name;
        const char* expected;
    } cases[] = {
        {"captureParis", "captureParis-2026-03-05-070809.png"},
        {std::nullopt, "capture-2026-03-05-070809.png"},
        {"capture/../../etc/x", "capture_.._.._etc_x-2026-03-05-070809.png"},
        {"../x", "_x-2026-03-05-070809.png"},  // no separator, no leading dot
        {"...", "capture-2026-03-05-070809.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(captureFileName(c.name, when), c.expected);
    }
    unsetenv("TZ");
    tzset();
}

TEST_F(ScriptedTestsTest, WithoutTheChromeAtTheRootTheMapIsLeftAloneAndTheTestWaits) {
    window->setRootViewController(kestros::ui::ViewController::create());
    EXPECT_EQ(tests->mainMapView(), nullptr);
    ASSERT_TRUE(run("jumpHelsinki", Value::dictionary({{"latitude", Value(60.0)}, {"longitude", Value(25.0)}})));
    advance(30s);
    EXPECT_EQ(tests->marks(), (Marks{"started jumpHelsinki", "started loadingScene for jumpHelsinki"}));
}

TEST_F(ScriptedTestsTest, TheAppsEntryRunsTheSharedTestsOnItsWindow) {
    ASSERT_TRUE(runScriptedTest(*app, "switchModes", Value::dictionary({}), window));
    EXPECT_EQ(PeltoScriptedTests::shared()->marks().back(), "finished switchModes");
    EXPECT_EQ(app->testReports().size(), 4u);
    EXPECT_EQ(app->testReports().front(), "started switchModes");
    EXPECT_FALSE(runScriptedTest(*app, "unknown", Value::dictionary({}), window));
}

}  // namespace
}  // namespace peltomaps
