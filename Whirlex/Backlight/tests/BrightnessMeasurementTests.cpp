// The screen-content colour measurement, the manager that feeds the brightness control, and the
// service that decides when to measure.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXBrightnessImageCalcuator.h"
#include "Whirlex/Backlight/WLXBrightnessManager.h"
#include "Whirlex/Backlight/WLXBrightnessService.h"
#include "kestros/device/BrightnessControl.h"
#include "kestros/device/GraphicsSurface.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

// The display of the larger device: 156x195 points at scale 2.
constexpr uint32_t kW = 312, kH = 390;

// A colour in red, green, blue order. The surface stores the bytes the other way round, and
// installDisplay does the swap.
struct Pixel {
    uint8_t r = 0, g = 0, b = 0;
};
using Pattern = std::function<Pixel(uint32_t x, uint32_t y)>;

// Draws the pattern into the surface's rows; the bytes past each row's pixels are filled with a
// colour no pattern uses, so that a read that skews across rows shows.
void installDisplay(Pattern pattern) {
    // The pattern is copied into the renderer, because drawing happens later, when a measurement
    // captures the display.
    device::setMainDisplayRenderer(
        [pattern](device::GraphicsSurface& s) -> Status {
            std::memset(s.baseAddress(), 0xEE, s.allocSize());
            for (uint32_t y = 0; y < s.height(); ++y)
                for (uint32_t x = 0; x < s.width(); ++x) {
                    auto p = pattern(x, y);
                    // The row offset uses bytesPerRow, not width times 4, since a row may be
                    // longer than its pixels. The casts widen the values before the
                    // multiplication.
                    uint8_t* px = s.baseAddress() + size_t(y) * s.bytesPerRow() + size_t(x) * 4;
                    // Bytes are blue, green, red, alpha, so red is byte 2, which one of the cases
                    // below relies on.
                    px[0] = p.b, px[1] = p.g, px[2] = p.r, px[3] = 0xFF;
                }
            return {};
        },
        {double(kW), double(kH)});
}

// Two corners, as the control's configuration stores them, not an origin and a size: {10, 20, 30,
// 50} is a rectangle 20 wide and 30 high.
struct Window {
    int64_t topX, topY, bottomX, bottomY;
};
// Writes the configuration file under the test's root. An empty list still writes a file with an
// empty array, which is a different case from having no file. Tests call this before they fetch
// the manager.
void configureWindows(const std::vector<Window>& windows) {
    std::vector<plist::Value> list;
    for (auto& w : windows)
        list.push_back(plist::Value::dictionary({{"WndTopXCoordinate", plist::Value(w.topX)},
                                                 {"WndTopYCoordinate", plist::Value(w.topY)},
                                                 {"WndBottomXCoordinate", plist::Value(w.bottomX)},
                                                 {"WndBottomYCoordinate", plist::Value(w.bottomY)}}));
    auto path = root::path(device::kBrightnessControlConfigurationPath);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{"WndCoordinates", plist::Value::array(list)}}),
                                 plist::Format::Xml));
}

class BrightnessTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Turns on all log categories, because several tests look for particular log lines.
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
    }
    void TearDown() override {
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Runs one measurement to its end and returns its results, or nothing when the calculator
    // reports none. Step 0 keeps the calculator's default of 4. The completion captures locals by
    // reference, so the drain has to come before the return.
    std::optional<std::vector<WLXBrightnessStatistics>> measure(std::vector<WLXBrightnessRect> rects, uint32_t step = 0) {
        auto calc = std::make_shared<WLXBrightnessImageCalcuator>(std::move(rects));
        calc->setStep(step);
        std::optional<std::vector<WLXBrightnessStatistics>> out;
        bool called = false;
        calc->calculateBrightnessWithCompletion([&](auto results) {
            called = true;
            out = std::move(results);
        });
        // Checked before the drain: a completion called synchronously would already have set the
        // flag.
        EXPECT_FALSE(called) << "the measurement runs on the global queue";
        drain();
        // Separates a completion that was called without results from one that was never called,
        // since both leave the return value empty.
        EXPECT_TRUE(called);
        EXPECT_FALSE(calc->completion()) << "the completion is cleared once called";
        return out;
    }
};

Pixel uniform(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b}; }

TEST_F(BrightnessTest, MeansAreFractionsOfFullScalePerWindow) {
    struct Case {
        const char* what;
        Pattern pattern;
        std::vector<WLXBrightnessRect> rects;
        uint32_t step;
        std::vector<std::array<float, 3>> expected;  // red, green, blue per window
    };
    // With a step of 4, samples lie at coordinates that are multiples of 4. In the truncation case
    // x is 0, 4 and 8 with reds 3, 3 and 4: the sum 10 over 3 samples gives 3, hence 3/255. The
    // window {1, 1, 2, 2} covers coordinates 1 and 2, meets no sample and gives 0 without dividing
    // by zero. The window at 400, 500 lies wholly outside the 312x390 surface and gives 0 too.
    const Case cases[] = {
        {"white", [](uint32_t, uint32_t) { return uniform(255, 255, 255); }, {{10, 10, 40, 40}}, 0, {{1, 1, 1}}},
        {"black", [](uint32_t, uint32_t) { return uniform(0, 0, 0); }, {{10, 10, 40, 40}}, 0, {{0, 0, 0}}},
        {"red is byte 2", [](uint32_t, uint32_t) { return uniform(255, 0, 0); }, {{10, 10, 40, 40}}, 0, {{1, 0, 0}}},
        {"overlapping windows both count the shared samples",
         [](uint32_t, uint32_t) { return uniform(255, 255, 255); }, {{0, 0, 8, 4}, {0, 0, 8, 4}}, 0, {{1, 1, 1}, {1, 1, 1}}},
        {"a mean is truncated before scaling (10 over 3 samples is 3)",
         [](uint32_t x, uint32_t) { return uniform(x == 8 ? 4 : 3, 0, 0); }, {{0, 0, 12, 1}}, 0, {{3.f / 255, 0, 0}}},
        {"a window no sample falls into is 0", [](uint32_t, uint32_t) { return uniform(255, 255, 255); },
         {{0, 0, 8, 4}, {1, 1, 2, 2}}, 0, {{1, 1, 1}, {0, 0, 0}}},
        {"rows are the surface's row length apart", [](uint32_t, uint32_t y) { return uniform(uint8_t(y), 0, 0); },
         {{300, 100, 8, 1}}, 0, {{100.f / 255, 0, 0}}},
        {"the step is 4 unless set", [](uint32_t x, uint32_t) { return uniform(x % 4 == 1 ? 255 : 0, 0, 0); },
         {{0, 0, 40, 40}}, 0, {{0, 0, 0}}},
        {"step 1 samples every pixel", [](uint32_t x, uint32_t) { return uniform(x % 4 == 1 ? 255 : 0, 0, 0); },
         {{0, 0, 41, 40}}, 1, {{63.f / 255, 0, 0}}},
        {"windows past the surface's edges read only the surface",
         [](uint32_t, uint32_t) { return uniform(0, 255, 0); }, {{300, 380, 100, 50}, {-20, -30, 40, 50}, {400, 500, 10, 10}},
         0, {{0, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        installDisplay(c.pattern);
        auto results = measure(c.rects, c.step);
        // Stops here if there are no results or too few, because the loop below indexes them.
        ASSERT_TRUE(results);
        ASSERT_EQ(results->size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ((*results)[i].meanRed(), c.expected[i][0]) << i;
            EXPECT_FLOAT_EQ((*results)[i].meanGreen(), c.expected[i][1]) << i;
            EXPECT_FLOAT_EQ((*results)[i].meanBlue(), c.expected[i][2]) << i;
        }
    }
    // The time is exactly 0 because the test clock moves when a test advances it, not while the
    // code runs.
    EXPECT_TRUE(logs().contains("brightness calculations took 0 millis with a step of 4"));
}

TEST_F(BrightnessTest, WithTheInterfaceInvertedATopLeftWindowSamplesTheBottomRight) {
    // Green fills just the bottom-right 20x20 pixels, x from 292 and y from 370. The same window
    // therefore reads 0 upright and exactly 1 inverted, and any sample mapped outside that corner
    // would lower the mean.
    installDisplay([](uint32_t x, uint32_t y) { return x >= kW - 20 && y >= kH - 20 ? uniform(0, 255, 0) : uniform(0, 0, 0); });
    auto upright = measure({{0, 0, 20, 20}});
    ASSERT_TRUE(upright);
    EXPECT_FLOAT_EQ((*upright)[0].meanGreen(), 0);
    // The orientation is shared state, read by a new calculator in the second measurement. The
    // display's content does not change between the two.
    wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(true);
    auto turned = measure({{0, 0, 20, 20}});
    ASSERT_TRUE(turned);
    EXPECT_FLOAT_EQ((*turned)[0].meanGreen(), 1);
}

TEST_F(BrightnessTest, WithoutASurfaceTheCompletionGetsNoResults) {
    // No display is installed in this test, so the capture fails. The tick count is taken first
    // and reused below to check the elapsed time.
    const uint64_t before = time::ticks();
    auto results = measure({{0, 0, 10, 10}});
    EXPECT_FALSE(results) << "the display has nothing to capture";
    EXPECT_TRUE(logs().contains("brightness calculations aborted because the surface is invalid"));
    advance(5ms);
    // Exactly 5 ms, so the drained measurement added nothing to the clock.
    EXPECT_EQ(WLXBrightnessImageCalcuator::elapsedMillisSince(before), 5u);
}

TEST_F(BrightnessTest, StatisticsGiveTheControlsDictionary) {
    // The arguments are red, green, blue and the timestamp. The true average would be about 0.43,
    // so 0.7 can only be the largest channel.
    auto s = WLXBrightnessStatistics::statisticsWithMeanRed(0.2f, 0.7f, 0.4f, 99);
    EXPECT_FLOAT_EQ(s.meanBrightness(), 0.7f) << "the largest, not the average";
    auto d = s.toLumivaneDictionary();
    // A missing key reads as -1, which no mean can be, so it fails the comparison instead of
    // passing for black.
    EXPECT_FLOAT_EQ(float(d.getDouble("WndLeakageRValue").value_or(-1)), 0.2f);
    EXPECT_FLOAT_EQ(float(d.getDouble("WndLeakageGValue").value_or(-1)), 0.7f);
    EXPECT_FLOAT_EQ(float(d.getDouble("WndLeakageBValue").value_or(-1)), 0.4f);
    // This key carries the largest channel as well, in spite of its name.
    EXPECT_FLOAT_EQ(float(d.getDouble("WndLeakageAverageValue").value_or(-1)), 0.7f);
    EXPECT_EQ(d.getInt("WndLeakageTimestamp"), 99);
    auto calc = WLXBrightnessImageCalcuator({});
    calc.setStep(0);
    EXPECT_EQ(calc.step(), 4u) << "0 leaves the stride";
}

// Needs no fixture: the conversion is a static function of the value passed in and touches no
// device state.
TEST(BrightnessWindowsTest, TheControlsWindowsBecomeRectanglesAndMalformedOnesAreLeftOut) {
    using plist::Value;
    auto window = [](Value tx, Value ty, Value bx, Value by) {
        return Value::dictionary({{"WndTopXCoordinate", tx}, {"WndTopYCoordinate", ty}, {"WndBottomXCoordinate", bx},
                                  {"WndBottomYCoordinate", by}});
    };
    // Makes an integer value, as distinct from the Value::real entries, so that both number types
    // are covered.
    auto i = [](int64_t v) { return Value(v); };
    struct Case {
        const char* what;
        Value windows;
        std::vector<WLXBrightnessRect> rects;
    };
    // Corners become an origin and a size: (10, 20) to (30, 50) gives 20 by 30. With a left edge
    // of 10.5 the difference is 19.5, yet the expected width is the whole number 20. A malformed
    // entry is dropped without an error, and a value that is no array gives an empty list.
    const Case cases[] = {
        {"two windows in order", Value::array({window(i(10), i(20), i(30), i(50)), window(i(0), i(0), i(4), i(2))}),
         {{10, 20, 20, 30}, {0, 0, 4, 2}}},
        {"a fractional top corner keeps its fraction, the size is whole",
         Value::array({window(Value::real(10.5), i(20), i(30), i(50))}), {{10.5f, 20, 20, 30}}},
        {"not an array", Value::dictionary({}), {}},
        {"an entry that is no dictionary", Value::array({Value(std::string("window"))}), {}},
        {"a missing corner", Value::array({Value::dictionary({{"WndTopXCoordinate", i(1)}})}), {}},
        {"a corner that is text", Value::array({window(i(1), i(1), Value(std::string("9")), i(9))}), {}},
        {"a corner too large", Value::array({window(i(1), i(1), Value::real(1e30), i(9))}), {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WLXBrightnessManager::rectsFromWindowCoordinates(c.windows), c.rects);
    }
}

// ---- manager and service ---------------------------------------------------------------------

struct Backlight : wlx::WLXPIBacklightProvider {
    // Tests switch the screen through this flag. A request to turn the backlight on is ignored, so
    // nothing but the test changes it.
    bool on = true;
    bool backlightIsOn() const override { return on; }
    void turnBacklightOnForReason(uint32_t) override {}
};

// Adds a backlight that is on and a display of solid red, so a measurement succeeds unless a test
// takes one of them away. Windows are left to the tests, because having none is a case of its own.
class BrightnessManagerTest : public BrightnessTest {
protected:
    void SetUp() override {
        BrightnessTest::SetUp();
        wlx::WLXPIBacklight::setProvider(backlight);
        installDisplay([](uint32_t, uint32_t) { return uniform(255, 0, 0); });
    }
    void TearDown() override {
        // The provider is removed before the base class tears down the device state.
        wlx::WLXPIBacklight::resetForTests();
        BrightnessTest::TearDown();
    }
    // The keys written to the control, in order.
    static std::vector<std::string> writes() {
        std::vector<std::string> keys;
        for (auto& [key, value] : device::brightnessControlWrites()) keys.push_back(key);
        return keys;
    }
    // Gives nothing when no time was ever written, so a comparison with an expected time fails
    // rather than meeting a 0.
    static std::optional<uint64_t> writtenTimestamp() {
        device::BrightnessControlClient c;
        auto v = c.copyProperty("WndLeakageTimestamp");
        if (!v) return std::nullopt;
        return uint64_t(v->asInt64());
    }
    // Kept as a member so that a test can switch the screen after the provider has been installed.
    std::shared_ptr<Backlight> backlight = std::make_shared<Backlight>();
};

TEST_F(BrightnessManagerTest, WithoutWindowsTheManagerNeverMeasures) {
    struct Case {
        const char* what;
        std::optional<std::vector<Window>> windows;
    };
    // The order matters: the file written for the second case is not removed, so the case without
    // a configuration has to come first.
    const Case cases[] = {{"no configuration", std::nullopt}, {"no windows", std::vector<Window>{}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.windows) configureWindows(*c.windows);
        auto manager = WLXBrightnessManager::sharedInstance();
        EXPECT_FALSE(manager->imageCalculator());
        manager->calculateBrightnessWithRenderTime("client", uint64_t(5));
        drain();
        // Not even the timestamp is written, so the request is dropped before it reaches the
        // control.
        EXPECT_TRUE(writes().empty());
        EXPECT_TRUE(logs().contains("windowCoordinates not retrieved from Lumivane, not calculating RGB for brightness"));
    }
}

TEST_F(BrightnessManagerTest, WindowsBecomeRectanglesAndAClientsFrameIsMeasuredWithItsRenderTime) {
    // The corners of the second window, (100, 100) and (140, 120), become a rectangle of 40 by 20
    // at (100, 100). Two windows must also give two results further down.
    configureWindows({{10, 20, 30, 50}, {100, 100, 140, 120}});
    auto manager = WLXBrightnessManager::sharedInstance();
    ASSERT_TRUE(manager->imageCalculator());
    EXPECT_EQ(manager->brightnessRectValues(),
              (std::vector<WLXBrightnessRect>{{10, 20, 20, 30}, {100, 100, 40, 20}}));
    manager->calculateBrightnessWithRenderTime("client", uint64_t(123456));
    drain();
    EXPECT_EQ(writes(), (std::vector<std::string>{"WndLeakageTimestamp", "WndBrightness"})) << "the time before the results";
    EXPECT_EQ(writtenTimestamp(), 123456u);
    auto published = device::readPublishedBrightnessControlState();
    ASSERT_TRUE(published);
    auto results = published->getArray("WndBrightness");
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    // The display is solid red, so the red mean is the full 1.
    EXPECT_FLOAT_EQ(float(results->get(size_t(0))->getDouble("WndLeakageRValue").value_or(-1)), 1);
    EXPECT_FALSE(manager->isCalculating()) << "the lock is released when the results are written";
    EXPECT_TRUE(logs().contains("brightness calculations completed"));

    // An aborted measurement writes no results but frees the manager for the next.
    device::setMainDisplayRenderer(nullptr, {});
    // Clears the writes of the first measurement, so that the list below holds just those of the
    // aborted one. The timestamp still appears in it because it is written before the capture is
    // tried.
    device::resetBrightnessControlForTests();
    manager->calculateBrightnessWithRenderTime("client", uint64_t(7));
    drain();
    EXPECT_EQ(writes(), std::vector<std::string>{"WndLeakageTimestamp"});
    EXPECT_FALSE(manager->isCalculating());
}

TEST_F(BrightnessManagerTest, RequestsWhileTheScreenIsOffOrAMeasurementRunsAreDropped) {
    configureWindows({{10, 20, 30, 50}});
    auto manager = WLXBrightnessManager::sharedInstance();
    // With the screen off the request is dropped, not postponed: turning the screen on below does
    // not bring the time 1 back.
    backlight->on = false;
    manager->calculateBrightnessWithRenderTime("client", uint64_t(1));
    drain();
    EXPECT_TRUE(writes().empty());

    backlight->on = true;
    // The first request is due at 100 ms. The second arrives at 50 ms, while the first is still
    // waiting, and is dropped, so a waiting request already holds the manager. Had it been
    // accepted, the pair of keys would appear twice after the further second.
    manager->calculateBrightnessWithDelay("backlight on", 0.1);
    advance(50ms);
    manager->calculateBrightnessWithDelay("backlight on", 0.1);
    advance(1s);
    EXPECT_EQ(writes(), (std::vector<std::string>{"WndLeakageTimestamp", "WndBrightness"})) << "one measurement";
}

TEST_F(BrightnessManagerTest, ADelayedRequestMeasuresAtTheCommitAfterItsDelay) {
    configureWindows({{10, 20, 30, 50}});
    prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
    // The step is stored before the manager is fetched, which then reports 1 instead of the
    // default 4.
    shell.setInteger(1, kWLXBrightnessCalculatorStepKey);
    shell.synchronize();
    auto manager = WLXBrightnessManager::sharedInstance();
    EXPECT_EQ(manager->step(), 1u);
    const uint64_t start = time::ticks();
    // A missing, a zero and a negative delay all mean that no measurement is wanted, not that one
    // should start at once. They must not hold the manager either, or the request after them would
    // be dropped.
    for (std::optional<double> none : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-1.0)})
        manager->calculateBrightnessWithDelay("backlight on", none);
    advance(1s);
    EXPECT_TRUE(writes().empty()) << "no measurement without a positive delay";

    manager->calculateBrightnessWithDelay("backlight on", 0.1);
    // 99 ms and then 1 ms bracket the 100 ms delay, so a measurement that starts early is caught.
    advance(99ms);
    EXPECT_TRUE(writes().empty());
    advance(1ms);
    drain();
    EXPECT_EQ(writes(), (std::vector<std::string>{"WndLeakageTimestamp", "WndBrightness"}));
    // The clock has moved 1 s in the part without a delay and 0.1 s since, which makes the
    // 1100000000 ns. A missing timestamp counts as 0 and fails.
    EXPECT_GE(writtenTimestamp().value_or(0), start + time::nanosecondsToTicks(1100000000, time::timebase()))
        << "the time of the commit after the delay";
    EXPECT_EQ(manager->imageCalculator()->step(), 1u) << "the stored step is passed on";
}

// The client's side of the connection: keeps the reasons the service sends, in order, so a test
// sees both whether it was asked and how often.
class ClientRecorder : public wlx::WLXBrightnessClientExportedInterface {
public:
    std::vector<std::string> triggers;
    void triggerBrightnessCalculation(std::string reason) override { triggers.push_back(reason); }
};

// Runs the service and its clients in one process. Connections are made under an identity the test
// chooses, which lets one test hold both an entitled and a refused client.
class BrightnessServiceTest : public BrightnessManagerTest {
protected:
    void SetUp() override {
        BrightnessManagerTest::SetUp();
        // Set before any connection is made, so that clients and service meet inside the test
        // process.
        qpc::testing::useInProcessTransport(true);
        configureWindows({{10, 20, 30, 50}});
    }
    void TearDown() override {
        // Clients go first, and the drain lets the service handle their leaving while the
        // backlight and the device state still exist.
        for (auto& c : clients) c->invalidate();
        clients.clear();
        drain();
        BrightnessManagerTest::TearDown();
    }
    // No value removes the key, so a case that expects the default doesn't inherit what an earlier
    // case stored.
    static void setShell(const char* key, std::optional<plist::Value> value) {
        prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
        if (value) shell.setObject(*value, key);
        else shell.removeObject(key);
        shell.synchronize();
    }
    // Returns a connection whether or not the service accepts it. A refused client shows by its
    // calls having no effect and by clientCount, not by a null result.
    std::shared_ptr<qpc::ObjectConnection> connect(bool entitled, std::shared_ptr<ClientRecorder> recorder) {
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements =
            entitled ? plist::Value::dictionary({{wlx::kWLXSBrightnessCalculatorEntitlement, plist::Value(true)}})
                     : plist::Value::dictionary({});
        // Has to come before the connection is made, as the identity is meant for the next client.
        // Both interfaces and the exported object are then set before resume, so that no message
        // arrives at a half-prepared connection.
        qpc::testing::setNextClientIdentity(identity);
        auto c = qpc::ObjectConnection::toService(wlx::kWLXSBrightnessCalculatorServiceName);
        c->setExportedInterface(wlx::WLXBrightnessClientExportedInterfaceDescription());
        c->setExportedObject<wlx::WLXBrightnessClientExportedInterface>(recorder);
        c->setRemoteObjectInterface(wlx::WLXBrightnessServerExportedInterfaceDescription());
        c->resume();
        clients.push_back(c);
        // Gives the service the chance to accept or refuse the client before the test goes on.
        drain();
        return c;
    }
    std::shared_ptr<WLXBrightnessService> start() {
        auto s = WLXBrightnessService::sharedInstance();
        s->start();
        drain();
        return s;
    }
    std::vector<std::shared_ptr<qpc::ObjectConnection>> clients;
};

TEST_F(BrightnessServiceTest, PreferencesSetTheDelayAndTheIdleTrigger) {
    struct Case {
        const char* what;
        std::optional<plist::Value> delay, idle;
        std::optional<double> expectedDelay;
        double expectedIdle;
        bool enabled;
    };
    // The idle setting is in milliseconds and the interval in seconds: 400 becomes 0.4, and an
    // absent value gives 0.25. A value of -1 switches the trigger off and gives an interval of 0.
    // The delay is in seconds already and defaults to 0.1.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, 0.1, 0.25, true},
        {"set", plist::Value::real(0.3), plist::Value(int64_t(400)), 0.3, 0.4, true},
        {"idle off", std::nullopt, plist::Value(int64_t(-1)), 0.1, 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        setShell(kWLXBrightnessDelayKey, c.delay);
        setShell(kWLXBrightnessIdleIntervalMillisKey, c.idle);
        auto s = WLXBrightnessService::sharedInstance();
        s->loadPreferences();
        drain();
        EXPECT_EQ(s->fractionToDelay(), c.expectedDelay);
        EXPECT_DOUBLE_EQ(s->idleInterval(), c.expectedIdle);
        auto timer = HDRSHLUserIdleMonitor::sharedInstance()->timerForAction(kWLXBrightnessServiceIdleTimerActionName);
        // The timer exists even when the trigger is off; it is disabled, not removed.
        ASSERT_TRUE(timer);
        EXPECT_EQ(timer->enabled(), c.enabled);
    }
    // The idle time stays as first set: later loads only switch the trigger.
    auto timer = HDRSHLUserIdleMonitor::sharedInstance()->timerForAction(kWLXBrightnessServiceIdleTimerActionName);
    ASSERT_TRUE(timer->activeReason());
    // The first case set 0.25. The second loaded 0.4 and the third switched the trigger off, yet
    // the timer still holds the first value.
    EXPECT_DOUBLE_EQ(timer->activeReason()->seconds(), 0.25);
}

// The service is started once and the preferences are reloaded for each case, which shows that a
// new delay takes effect without a restart.
TEST_F(BrightnessServiceTest, BacklightOnAndLongLookMeasureAfterTheDelayUnlessItIsZero) {
    struct Case {
        const char* what;
        const char* notice;
        std::optional<plist::Value> delay;
        bool measures;
    };
    const Case cases[] = {
        {"backlight on", wlx::WLXPIBacklightDidTurnOn, std::nullopt, true},
        {"long look", "WLXBulletinViewControllerPresentedLongLookNotification", std::nullopt, true},
        {"backlight on, delay 0", wlx::WLXPIBacklightDidTurnOn, plist::Value::real(0), false},
        {"long look, delay 0", "WLXBulletinViewControllerPresentedLongLookNotification", plist::Value::real(0), false},
    };
    auto s = start();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        setShell(kWLXBrightnessDelayKey, c.delay);
        s->loadPreferences();
        drain();
        // Forgets the writes of the case before, which would otherwise count as a measurement in
        // this one.
        device::resetBrightnessControlForTests();
        notify::NotificationCenter::defaultCenter().post(c.notice);
        // The default delay is 0.1 s, so nothing may be written at 99 ms. The further second is
        // ample for the cases that measure and gives those with delay 0 time to show a wrong
        // write.
        advance(99ms);
        EXPECT_TRUE(writes().empty());
        advance(1s);
        EXPECT_EQ(!writes().empty(), c.measures);
    }
}

TEST_F(BrightnessServiceTest, AtIdleTheFrontApplicationIsAskedOrTheShellMeasuresItself) {
    auto s = start();
    auto recorder = std::make_shared<ClientRecorder>();
    connect(true, recorder);
    ASSERT_EQ(s->clientCount(), 1u);
    // The query reads this variable when it is called, so changing it between the steps changes
    // the front application without setting the query again.
    std::optional<int32_t> front;
    WLXBrightnessService::setFrontApplicationPidQuery([&] { return front; });

    front = qpc::testing::selfIdentity().pid + 1;  // an application that is not a client
    // With a front application that is no client, nobody is asked, and the shell does not measure
    // in its place.
    s->idleTimerFired();
    drain();
    EXPECT_TRUE(recorder->triggers.empty());
    EXPECT_TRUE(writes().empty());

    front = qpc::testing::selfIdentity().pid;
    // The connected client has the test's own pid, so it now counts as the front application and
    // is asked for its frame. The service itself writes nothing at this step.
    s->idleTimerFired();
    drain();
    EXPECT_EQ(recorder->triggers, std::vector<std::string>{"remote idle"});

    // No front application at all: the shell's own content is showing, and it measures without
    // asking a client.
    front.reset();
    s->idleTimerFired();
    drain();
    EXPECT_EQ(writes(), (std::vector<std::string>{"WndLeakageTimestamp", "WndBrightness"})) << "the shell measures at idle";
}

TEST_F(BrightnessServiceTest, OnlyEntitledClientsMeasureTheirFrame) {
    auto s = start();
    // Both clients send the same call with the same render time, so the entitlement is the one
    // thing that differs between them.
    auto refused = connect(false, std::make_shared<ClientRecorder>());
    refused->remoteObjectProxy<wlx::WLXBrightnessServerExportedInterface>()
        .call<&wlx::WLXBrightnessServerExportedInterface::calculateBrightness>(std::string("app"), uint64_t(77));
    drain();
    EXPECT_TRUE(writes().empty());
    // A refused client is not counted either, so it could not be asked for a frame at idle.
    EXPECT_EQ(s->clientCount(), 0u);

    auto client = connect(true, std::make_shared<ClientRecorder>());
    client->remoteObjectProxy<wlx::WLXBrightnessServerExportedInterface>()
        .call<&wlx::WLXBrightnessServerExportedInterface::calculateBrightness>(std::string("app"), uint64_t(77));
    drain();
    // The time written is the client's render time, 77, not the time at which the service handled
    // the call.
    EXPECT_EQ(writtenTimestamp(), 77u);
    EXPECT_EQ(writes(), (std::vector<std::string>{"WndLeakageTimestamp", "WndBrightness"}));
    client->invalidate();
    drain();
    EXPECT_EQ(s->clientCount(), 0u) << "a client that goes leaves the set";
}

}  // namespace
}  // namespace whirlex
