// Guidance as other programs see it under the launcher: the maps app and the paired phone's
// stand-in run as real processes, the phone is scripted with kestrosctl phonemaps, and what the
// app shows is read from PNGs of its screen. A route started on the phone is mirrored on the step
// map page; a silent phone loses the route at the watchdog's failed ping and a newer status
// brings it back; a directions preview from a place card reaches the phone and its safety warning
// shows the alert sheet; in the background the significant-status notification gives the phone
// one refresh and the reply notification follows.
//
// Time here is real time: the watchdog waits its 10 s.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PeltoMaps/App/tests/PeltoMapsProcessTestSupport.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/Publication.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/EventInjectionService.h"
#include "kestros/ui/ScreenshotService.h"
#include "kestros/ui/Surface.h"

#ifndef PELTOMAPS_BINARY
#error "PELTOMAPS_BINARY names the app's program"
#endif
#ifndef PHONEMAPS_BINARY
#error "PHONEMAPS_BINARY names the phone stand-in's program"
#endif
#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names kestrosctl"
#endif
#ifndef MAPS_SERVICE_FIXTURE
#error "MAPS_SERVICE_FIXTURE names the map service's fixture file"
#endif
#ifndef GUIDANCE_FIXTURES_DIR
#error "GUIDANCE_FIXTURES_DIR names the folder of the route fixtures"
#endif

namespace peltomaps {
namespace {

namespace fs = std::filesystem;
namespace qpc = kestros::qpc;
using namespace kestros::qpc;
using kestros::plist::Value;

constexpr const char* kAppJob = "com.quillon.PeltoMaps";
constexpr const char* kPhoneJob = "com.quillon.peltomaps.phonemaps";
constexpr const char* kScreenshotName = "com.quillon.PeltoMaps.screenshot";
constexpr const char* kEventsName = "com.quillon.PeltoMaps.event-injection";
constexpr const char* kControlEntitlement = "com.quillon.peltomaps.phonemaps.control";
constexpr const char* kSignificantNotification = "SignificantNavStatusUpdateNotification";
constexpr const char* kReplyNotification = "SignificantNavStatusUpdateReplyNotification";

// The drive fixture's steps 1 and 3: a turn into one street, later a turn into another.
constexpr const char* kDriveFixture = GUIDANCE_FIXTURES_DIR "/drive-harjuvaara.json";
constexpr uint32_t kFirstStep = 1, kSecondStep = 3;

// The screen in pixels, and the step map page's footer bar along its bottom edge (92 px on this
// display): the step's arrow at its start, the instruction's one line beside it.
constexpr int kWidth = 312, kHeight = 390;
constexpr int kFooterHeight = 92;
struct Area {
    int x0, y0, x1, y1;
};
constexpr Area kFooter{0, kHeight - kFooterHeight, kWidth, kHeight};
constexpr Area kArrow{16, 309, 88, 381};
constexpr Area kInstruction{100, 314, 296, 338};

// Polls (real time) until done() holds or `limit` has passed.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = kestros::testing::ProcessHarness::kWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

struct Picture {
    std::vector<uint8_t> png;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    bool empty() const { return pixels.empty(); }
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // Pixels of the area that differ from another picture's.
    size_t differences(const Picture& other, Area a) const {
        if (empty() || other.empty() || width != other.width || height != other.height) return SIZE_MAX;
        size_t n = 0;
        for (int y = a.y0; y < a.y1; ++y)
            for (int x = a.x0; x < a.x1; ++x) n += at(x, y) != other.at(x, y);
        return n;
    }
    // Text and arrows are drawn light on the dark page: pixels brighter than any background.
    size_t lightPixels(Area a) const {
        size_t n = 0;
        if (empty()) return 0;
        for (int y = a.y0; y < a.y1; ++y)
            for (int x = a.x0; x < a.x1; ++x) {
                const uint32_t p = at(x, y);
                const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
                n += r > 200 && g > 200 && b > 200;
            }
        return n;
    }
    bool hasWhiteText() const {
        return std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFFu) == 0xFFFFFFu; });
    }
};

class PeltoMapsGuidanceTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                      {kestros::ui::kEventInjectionEntitlement, Value(true)},
                                                                      {kestros::scene::kScenePublisherEntitlement, Value(true)}})));
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{kControlEntitlement, Value(true)}})));
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- phone record ---\n" << phoneRecord() << "\n";
        if (const char* keep = std::getenv("PELTOMAPS_GUIDANCE_PICTURES"); keep && *keep)
            std::ofstream(fs::path(keep) / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"))
                << phoneRecord();
        for (const char* label : {kAppJob, kPhoneJob}) {
            if (HasFailure()) std::cerr << "--- " << label << " ---\n" << harness.output(label) << "\n";
            std::string report = harness.stopAndFindReport(label);
            EXPECT_TRUE(report.empty()) << report;
        }
        kestros::notify::setBroker(nullptr);
        ThreadedDeviceTest::TearDown();
    }

    // The device as the app finds it: its bundle, the map service's places and a first fix.
    void layOutDevice() { peltomaps::testing::layOutMapsDevice(root(), PELTOMAPS_RESOURCES_DIR, MAPS_SERVICE_FIXTURE); }

    // The phone's job, and the app's job started at load (the app in front).
    ::testing::AssertionResult startApp() {
        auto app = kestros::testing::ProcessHarness::jobFromTemplate("PeltoMaps/jobs/com.quillon.PeltoMaps.plist",
                                                                     PELTOMAPS_BINARY);
        if (!app) return ::testing::AssertionFailure() << app.error().description();
        app->runAtLoad = true;
        if (auto s = harness.install(*app); !s) return ::testing::AssertionFailure() << s.error().description();
        if (auto s = startPhone(); !s) return s;
        if (!harness.waitForOutput(kAppJob, std::string("taking events on ") + kEventsName))
            return ::testing::AssertionFailure() << "the app never took events";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult startPhone() {
        auto phone = kestros::testing::ProcessHarness::jobFromTemplate("PeltoMaps/jobs/com.quillon.peltomaps.phonemaps.plist",
                                                                       PHONEMAPS_BINARY);
        if (!phone) return ::testing::AssertionFailure() << phone.error().description();
        if (auto s = harness.install(*phone); !s) return ::testing::AssertionFailure() << s.error().description();
        if (auto s = harness.start(); !s) return ::testing::AssertionFailure() << s.error().description();
        return ::testing::AssertionSuccess();
    }

    // The root's installed kestrosctl, run as another program would: its exit status and output.
    std::pair<int, std::string> ctl(const std::string& args) {
        return peltomaps::testing::runInstalledCtl(KESTROSCTL_PATH, root(), args);
    }
    ::testing::AssertionResult phonemaps(const std::string& args) {
        auto [status, text] = ctl("phonemaps " + args);
        if (status == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "kestrosctl phonemaps " << args << ": " << text;
    }

    std::string phoneRecord() const {
        std::ifstream in(root() / "tmp/kestros-phonemaps/record.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
    // The connection number at the end of the first record line that starts with `prefix`.
    std::string connectionIn(const std::string& prefix) const {
        const std::string record = phoneRecord();
        const size_t at = record.find(prefix);
        if (at == std::string::npos) return {};
        const size_t from = at + prefix.size();
        return record.substr(from, record.find('\n', from) - from);
    }
    ::testing::AssertionResult waitForRecord(const std::string& line, size_t times = 1,
                                             std::chrono::milliseconds limit = kestros::testing::ProcessHarness::kWait) {
        if (eventually([&] { return count(phoneRecord(), line) >= times; }, limit)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the phone never recorded \"" << line << "\" " << times << " time(s)";
    }

    static qpc::ObjectPtr ask(const char* service, const qpc::ObjectPtr& message) {
        auto c = qpc::Connection::from(qpc_connection_create_mach_service(service, nullptr, 0));
        if (!c) return nullptr;
        c->setEventHandler([](qpc_object_t) {});
        c->resume();
        auto reply = c->sendWithReplySync(message);
        c->cancel();
        return reply;
    }
    Picture screen() {
        Picture picture;
        auto shot = ask(kScreenshotName, qpc_dictionary_create());
        size_t length = 0;
        auto bytes = shot && qpc_get_type(shot) == qpc::QPC_TYPE_DICTIONARY
                         ? static_cast<const uint8_t*>(qpc_dictionary_get_data(shot, "png", &length))
                         : nullptr;
        if (!bytes) return picture;
        picture.png.assign(bytes, bytes + length);
        auto decoded = kestros::ui::decodePNG(picture.png);
        if (!decoded.ok()) return picture;
        picture.pixels = decoded->pixels;
        picture.width = int(decoded->width);
        picture.height = int(decoded->height);
        return picture;
    }
    // The screen once it meets `wanted` and three frames in a row, 100 ms apart, agree (a page
    // still sliding in differs from frame to frame), kept as <root>/tmp/guidance/<name>.png (and
    // in $PELTOMAPS_GUIDANCE_PICTURES when set).
    template <typename Wanted>
    Picture screenWhen(Wanted wanted, const std::string& name) {
        Picture now;
        eventually([&] {
            now = screen();
            if (now.empty() || !wanted(now)) return false;
            for (int i = 0; i < 2; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                Picture again = screen();
                if (again.pixels != now.pixels) return false;
            }
            return true;
        });
        const fs::path file = root() / "tmp/guidance" / (name + ".png");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(now.png.data()), std::streamsize(now.png.size()));
        if (const char* keep = std::getenv("PELTOMAPS_GUIDANCE_PICTURES"); keep && *keep) {
            std::error_code ec;
            fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing, ec);
        }
        return now;
    }
    Picture screenAfter(const Picture& before, const std::string& name) {
        return screenWhen([&](const Picture& p) { return p.pixels != before.pixels; }, name);
    }

    bool touch(const std::vector<std::pair<double, double>>& points, double delay) {
        auto steps = qpc_array_create();
        for (size_t i = 0; i < points.size(); ++i) {
            auto s = qpc_dictionary_create();
            qpc_dictionary_set_string(s, "phase", i == 0 ? "began" : i + 1 == points.size() ? "ended" : "moved");
            qpc_dictionary_set_double(s, "x", points[i].first);
            qpc_dictionary_set_double(s, "y", points[i].second);
            qpc_dictionary_set_double(s, "delay", i == 0 ? 0.0 : delay);
            qpc_array_append_value(steps, s);
        }
        auto message = qpc_dictionary_create();
        qpc_dictionary_set_string(message, "kind", "touch");
        qpc_dictionary_set_value(message, "steps", steps);
        auto answer = ask(kEventsName, message);
        return answer && qpc_get_type(answer) == qpc::QPC_TYPE_DICTIONARY && qpc_dictionary_get_bool(answer, "ok");
    }
    bool tap(double x, double y) { return touch({{x, y}, {x, y}}, 0.05); }
    bool swipe(double x1, double y1, double x2, double y2) {
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i <= 18; ++i) points.push_back({x1 + (x2 - x1) * i / 18.0, y1 + (y2 - y1) * i / 18.0});
        return touch(points, 0.3 / 18);
    }
    size_t appOccurrences(const std::string& text) const { return count(harness.output(kAppJob), text); }
    // The step map page, once the chrome has finished sliding it in for the count-th time.
    ::testing::AssertionResult stepPageShown(size_t times) {
        const std::string line = "Completed animated transition to <PeltoNavMapViewController";
        if (eventually([&] { return appOccurrences(line) >= times; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the step map page was not shown " << times << " time(s)";
    }

    // The phone's drive, started there at its first step and sent on the app's foreground
    // connection once the app has asked for all updates; the step page that mirrors it.
    Picture startDriveOnThePhone(const Picture& before) {
        EXPECT_TRUE(waitForRecord("wants all updates yes")) << "the app's foreground connection asked for updates";
        EXPECT_TRUE(phonemaps(std::string("load-route ") + kDriveFixture));
        EXPECT_TRUE(phonemaps("push-details --feedback 1 --step " + std::to_string(kFirstStep)));
        EXPECT_TRUE(stepPageShown(1));
        return screenWhen([&](const Picture& p) { return p.differences(before, kFooter) > 0 && p.lightPixels(kFooter) > 0; },
                          "step-page");
    }

    kestros::testing::ProcessHarness harness;
};

TEST_F(PeltoMapsGuidanceTest, ADriveStartedOnThePhoneShowsOnTheStepPageWithItsArrowAndInstruction) {
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    const Picture home = screenWhen([](const Picture& p) { return p.hasWhiteText(); }, "home");
    ASSERT_FALSE(home.empty());
    ASSERT_EQ(home.width, kWidth);
    ASSERT_EQ(home.height, kHeight);

    const Picture first = startDriveOnThePhone(home);
    ASSERT_FALSE(first.empty());
    EXPECT_GT(first.differences(home, kFooter), 0u) << "the step page's footer replaced the home list";
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "showing the guidance mode"));
    // The footer carries the step's arrow and the instruction's text, both drawn light on black.
    EXPECT_GT(first.lightPixels(kArrow), 100u) << "the step's arrow";
    EXPECT_GT(first.lightPixels(kInstruction), 100u) << "the instruction's text";

    // The phone moves on to a later turn: the footer shows that step, its arrow and its text.
    ASSERT_TRUE(phonemaps("push-status --step " + std::to_string(kSecondStep)));
    const Picture second = screenWhen([&](const Picture& p) { return p.differences(first, kFooter) > 0; }, "step-page-next");
    EXPECT_GT(second.differences(first, kArrow), 100u) << "another arrow";
    EXPECT_GT(second.differences(first, kInstruction), 100u) << "another instruction";
    EXPECT_GT(second.lightPixels(kArrow), 100u);
    EXPECT_GT(second.lightPixels(kInstruction), 100u);
    const std::string record = phoneRecord();
    EXPECT_NE(record.find("sent details route"), std::string::npos) << record;
    EXPECT_NE(record.find("sent status feedback 1 step " + std::to_string(kSecondStep)), std::string::npos) << record;
}

TEST_F(PeltoMapsGuidanceTest, ASilentPhoneLosesTheRouteAtTheWatchdogAndANewerStatusBringsItBack) {
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    const Picture home = screenWhen([](const Picture& p) { return p.hasWhiteText(); }, "home");
    const Picture guided = startDriveOnThePhone(home);
    ASSERT_FALSE(guided.empty());
    // The watchdog asks the phone every 10 s while guidance runs, and an answer keeps the route.
    ASSERT_TRUE(waitForRecord("ping timeout 10.0 requireMapsRunning yes: answered", 1, std::chrono::seconds(25)));

    ASSERT_TRUE(phonemaps("silent on --ping fail"));
    ASSERT_TRUE(waitForRecord("failed (silent)", 1, std::chrono::seconds(25))) << "the watchdog's next ping fails";
    const Picture cleared =
        screenWhen([&](const Picture& p) { return p.differences(guided, kFooter) > 0; }, "cleared");
    EXPECT_GT(cleared.differences(guided, kFooter), 0u) << "the step page went with the route";

    // Suppressed 60 s before the failure, the route comes back with any status stamped after
    // it: here one stamped 60 s ahead of the phone's clock.
    ASSERT_TRUE(phonemaps("silent off"));
    ASSERT_TRUE(phonemaps("push-status --timestamp-offset 60"));
    ASSERT_TRUE(stepPageShown(2));
    const Picture back = screenWhen([&](const Picture& p) { return p.differences(guided, kFooter) == 0; }, "revived");
    EXPECT_EQ(back.differences(guided, kFooter), 0u) << "the same step in the footer again";
}

// The place card's travel-time rows: walk, drive and transit, in that order below the card's
// title and telephone; a tap on one starts directions with its transport type. With the card
// scrolled to its end the transit row is the second from the top.
constexpr double kTransitRowY = 56;

TEST_F(PeltoMapsGuidanceTest, APreviewFromThePlaceCardReachesThePhoneAsTransitAndItsSafetyWarningShowsTheSheet) {
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(phonemaps("preview-reply --safety-warning 0"));

    // Home list, swipe to Nearby, Food, Cafés, the first café's card.
    Picture screenNow = screenWhen([](const Picture& p) { return p.hasWhiteText(); }, "home");
    ASSERT_TRUE(swipe(78, 180, 78, 60));
    screenNow = screenAfter(screenNow, "home-scrolled");
    ASSERT_TRUE(tap(78, 168));
    ASSERT_TRUE(eventually([&] { return appOccurrences("Completed animated transition to <PeltoNearbyTableViewController") >= 1; }));
    ASSERT_TRUE(tap(78, 22));
    ASSERT_TRUE(eventually([&] { return appOccurrences("Completed animated transition to <PeltoNearbyTableViewController") >= 2; }));
    ASSERT_TRUE(tap(78, 22));
    ASSERT_TRUE(eventually([&] { return appOccurrences("Completed animated transition to <PeltoSearchResultsViewController") >= 1; }));
    ASSERT_TRUE(tap(78, 20));
    ASSERT_TRUE(eventually([&] { return appOccurrences("Completed animated transition to <PlaceCardViewController") >= 1; }));
    Picture card = screenAfter(Picture(), "card");
    // The travel-time rows lie below the card's title and telephone: the card scrolled to its end.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(swipe(78, 180, 78, 60));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        card = screenWhen([](const Picture&) { return true; }, "card-scrolled");
    }

    ASSERT_TRUE(tap(78, kTransitRowY));
    ASSERT_TRUE(waitForRecord("preview transportType 4 ")) << "transit (1) reaches the phone as 4";
    const std::string record = phoneRecord();
    EXPECT_NE(record.find("preview transportType 4 source none destination "), std::string::npos) << record;
    EXPECT_EQ(record.find("destination none"), std::string::npos) << "the card's place is the destination";
    EXPECT_TRUE(waitForRecord("preview answered safetyWarning 0"));
    // Safety warning 0 puts the alert sheet in front: its message in white over the sheet's black,
    // where the card's grey rows were.
    auto blackShare = [](const Picture& p) {
        return double(std::count(p.pixels.begin(), p.pixels.end(), 0xFF000000u)) / double(std::max<size_t>(p.pixels.size(), 1));
    };
    const Picture sheet = screenWhen([&](const Picture& p) { return blackShare(p) > 0.5; }, "safety-sheet");
    ASSERT_FALSE(sheet.empty());
    EXPECT_GT(blackShare(sheet), 0.5) << "the sheet's black background";
    EXPECT_LT(blackShare(card), 0.5);
    EXPECT_GT(sheet.lightPixels(Area{0, 0, kWidth, kHeight / 2}), 500u) << "the safety message";
}

TEST_F(PeltoMapsGuidanceTest, InTheBackgroundTheSignificantStatusNotificationGivesOneRefreshAndTheReply) {
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startPhone());
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    // Launched as the shell does, so that the shell can send it behind.
    const fs::path bundle = root() / "Applications/PeltoMaps.app";
    std::error_code ec;
    fs::create_hard_link(PELTOMAPS_BINARY, bundle / "PeltoMaps", ec);
    if (ec) fs::copy_file(PELTOMAPS_BINARY, bundle / "PeltoMaps", fs::copy_options::overwrite_existing);
    fs::create_directories(root() / "tmp");
    auto info = kestros::scene::ApplicationLibrary::sharedInstance().applicationProxyForBundleIdentifier(kAppJob);
    ASSERT_TRUE(info);
    kestros::scene::ExecutionContext context;
    context.executablePath = info->executablePath.string();
    context.arguments = {"PeltoMaps"};
    context.standardErrorPath = "/tmp/PeltoMaps-guidance.log";
    auto& processes = kestros::scene::ProcessManager::sharedInstance();
    std::string error;
    auto process = processes.createApplicationProcess(kAppJob, context, &error);
    ASSERT_TRUE(process) << error;
    ASSERT_TRUE(processes.waitForLaunches(1, kestros::testing::ProcessHarness::kWait));

    ASSERT_TRUE(waitForRecord("wants all updates yes"));
    const std::string foreground = connectionIn("wants all updates yes route none on connection ");
    ASSERT_FALSE(foreground.empty()) << phoneRecord();
    ASSERT_TRUE(phonemaps(std::string("load-route ") + kDriveFixture));
    ASSERT_TRUE(phonemaps("push-details --feedback 1 --step " + std::to_string(kFirstStep)));

    // Behind, the app closes its foreground connection.
    processes.setForeground(process, false);
    ASSERT_TRUE(waitForRecord("relay connection " + foreground + " ended"));

    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(kestros::notify::notify_register_check(kReplyNotification, &token), kestros::notify::NOTIFY_STATUS_OK);
    int changed = 0;
    kestros::notify::notify_check(token, &changed);  // the first check after registering says changed

    auto [status, text] = ctl(std::string("notify post ") + kSignificantNotification);
    ASSERT_EQ(status, 0) << text;
    ASSERT_TRUE(waitForRecord("(background)")) << "a refresh on the background connection";
    EXPECT_TRUE(eventually([&] {
        changed = 0;
        kestros::notify::notify_check(token, &changed);
        return changed != 0;
    })) << "the reply notification followed";
    EXPECT_TRUE(waitForRecord("reply notification " + std::string(kReplyNotification)));
    const std::string record = phoneRecord();
    EXPECT_EQ(count(record, "refresh route "), 1u) << record;
    const size_t refresh = record.find("refresh answered");
    const size_t reply = record.find("reply notification");
    ASSERT_NE(refresh, std::string::npos) << record;
    EXPECT_LT(refresh, reply) << "the reply after the phone's answer";
    // The background connection is closed after the reply.
    const size_t at = record.find("refresh answered on connection ");
    const std::string background = record.substr(at + 31, record.find('\n', at) - at - 31);
    EXPECT_NE(background, foreground);
    EXPECT_TRUE(waitForRecord("relay connection " + background + " ended"));
    kestros::notify::notify_cancel(token);

    const size_t exits = processes.exitsSeen();
    ::kill(process->pid(), SIGTERM);
    EXPECT_TRUE(processes.waitForExits(exits + 1 - processes.exitsSeen(), kestros::testing::ProcessHarness::kWait));
}

// The phone takes scripts only from tools entitled to its control service, and says what is wrong
// with one it cannot follow.
TEST_F(PeltoMapsGuidanceTest, ThePhoneTakesScriptsFromEntitledToolsOnlyAndSaysWhatIsWrong) {
    ASSERT_TRUE(startPhone());
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({})));
    auto [status, text] = ctl("phonemaps show");
    EXPECT_NE(status, 0);
    EXPECT_NE(text.find("entitled"), std::string::npos) << text;
    EXPECT_TRUE(harness.waitForOutput(kPhoneJob, "Refusing phone control client"));

    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{kControlEntitlement, Value(true)}})));
    const fs::path notARoute = root() / "tmp/not-a-route.json";
    fs::create_directories(notARoute.parent_path());
    std::ofstream(notARoute) << R"({"steps": "many"})";
    const struct {
        std::string args, answer;
    } refusals[] = {
        {"push-status", "no route is loaded"},
        {"load-route '" + notARoute.string() + "'", "the fixture is not a route"},
        {"load-route /nowhere/route.json", "cannot read /nowhere/route.json"},
        {"push-status --step -1", "--step needs a 32-bit step identifier"},
        {"push-status --connection side", "--connection is foreground, background or all"},
        {"preview-reply --safety-warning x", "--safety-warning needs a type"},
        {"silent maybe", "silent on [--ping timeout|fail] | silent off"},
        {"reboot", "unknown command reboot"},
    };
    for (const auto& r : refusals) {
        std::tie(status, text) = ctl("phonemaps " + r.args);
        EXPECT_EQ(status, 1) << r.args;
        EXPECT_NE(text.find(r.answer), std::string::npos) << r.args << ": " << text;
    }
    ASSERT_TRUE(phonemaps(std::string("load-route ") + kDriveFixture));
    std::tie(status, text) = ctl("phonemaps push-details");
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("no foreground relay connection is open"), std::string::npos) << text;
    ASSERT_TRUE(phonemaps("silent on"));
    std::tie(status, text) = ctl("phonemaps show");
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("route: 64726976652d6861726a7576616172612d31 (drive-harjuvaara.json), 12 steps"), std::string::npos)
        << text;
    EXPECT_NE(text.find("silent: on (pings time out)"), std::string::npos) << text;
    EXPECT_NE(phoneRecord().find("route fixture refused: "), std::string::npos);
}

}  // namespace
}  // namespace peltomaps
