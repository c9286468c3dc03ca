// The maps app as another program sees it under the launcher: it starts from its bundle in the
// device root, serves a PNG of its screen under its own name, and a tap sent to it arrives; the
// phone's maps service it connects to is a real process as well.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "PeltoMaps/App/tests/PeltoMapsProcessTestSupport.h"
#include "PeltoMaps/Root/PeltoMapsQPCInterface.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Root.h"
#include "kestros/scene/Application.h"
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
#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names kestrosctl"
#endif
#ifndef PHONEMAPS_BINARY
#error "PHONEMAPS_BINARY names the phone stand-in's program"
#endif

namespace peltomaps {
namespace {

namespace fs = std::filesystem;
using namespace kestros::qpc;
using kestros::plist::Value;

// The first value serves both as the launcher job's label and as the bundle identifier that the
// application library and process manager are asked for. The two service names below extend it, so
// a change to one means a change to the others.
constexpr const char* kAppJob = "com.quillon.PeltoMaps";
constexpr const char* kPhoneJob = "com.quillon.peltomaps.phonemaps";
constexpr const char* kScreenshotName = "com.quillon.PeltoMaps.screenshot";
constexpr const char* kEventsName = "com.quillon.PeltoMaps.event-injection";

// Each test gets a fresh fixture, with its own harness and device root. A test entitles this
// process first, then starts jobs, then talks to them by service name and reads what they printed.
class PeltoMapsProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The root goes into the environment before other threads run, because changing the
    // environment while another thread reads it is a data race.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void TearDown() override {
        // Output is printed before the job is stopped. HasFailure is asked anew for each label, so
        // a crash report found for the app also brings out the phone's output.
        for (const char* label : {kAppJob, kPhoneJob}) {
            if (HasFailure()) std::cerr << "--- " << label << " ---\n" << harness.output(label) << "\n";
            std::string report = harness.stopAndFindReport(label);
            EXPECT_TRUE(report.empty()) << report;
        }
        // The broker is process-wide, and the shell test connects one. It is dropped here so that
        // the next test does not start with a connection into this test's root.
        kestros::notify::setBroker(nullptr);
        ThreadedDeviceTest::TearDown();
    }

    // The app's bundle as the device holds it: its information and string tables in the
    // Applications folder (the job names the folder as the program's bundle).
    void layOutBundle() {
        // Brings the resources but not the program: under the launcher the program comes from the
        // job, and the shell test puts it into the bundle itself. Errors throw here, which gtest
        // reports as a failure of the test.
        const fs::path bundle = root() / "Applications/PeltoMaps.app";
        fs::create_directories(bundle);
        fs::copy(PELTOMAPS_RESOURCES_DIR, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    ::testing::AssertionResult startApp() {
        // The bundle and both jobs are in place before the harness starts, since the app runs as
        // soon as the jobs load. The first step that fails ends the start and hands its
        // description to the caller's ASSERT_TRUE.
        layOutBundle();
        auto app = kestros::testing::ProcessHarness::jobFromTemplate("PeltoMaps/jobs/com.quillon.PeltoMaps.plist",
                                                                     PELTOMAPS_BINARY);
        if (!app) return ::testing::AssertionFailure() << app.error().description();
        // Nothing asks the app for anything before the wait below, so it has to start by itself.
        // The phone's job keeps what its template says.
        app->runAtLoad = true;
        auto phone = kestros::testing::ProcessHarness::jobFromTemplate(
            "PeltoMaps/jobs/com.quillon.peltomaps.phonemaps.plist", PHONEMAPS_BINARY);
        if (!phone) return ::testing::AssertionFailure() << phone.error().description();
        if (auto s = harness.install(*app); !s) return ::testing::AssertionFailure() << s.error().description();
        if (auto s = harness.install(*phone); !s) return ::testing::AssertionFailure() << s.error().description();
        if (auto s = harness.start(); !s) return ::testing::AssertionFailure() << s.error().description();
        // Returning only after this line lets a test send events at once. It says nothing of the
        // screenshot service, which the first test waits for separately.
        if (!harness.waitForOutput(kAppJob, std::string("taking events on ") + kEventsName))
            return ::testing::AssertionFailure() << "the app never took events";
        return ::testing::AssertionSuccess();
    }

    // One question on a connection of its own, blocking until the answer comes, so no state passes
    // from one call to the next. Null means no connection could be made. Callers also check that
    // the reply is a dictionary before they read keys from it.
    static ObjectPtr ask(const char* service, const ObjectPtr& message) {
        auto c = Connection::from(qpc_connection_create_mach_service(service, nullptr, 0));
        if (!c) return nullptr;
        c->setEventHandler([](qpc_object_t) {});
        c->resume();
        auto reply = c->sendWithReplySync(message);
        c->cancel();
        return reply;
    }

    // The root's installed kestrosctl, run as another program would: its exit status and output.
    std::pair<int, std::string> ctl(const std::string& args) {
        // The arguments go through a shell, so callers quote paths themselves. A status of 124
        // means the 60 second timeout ran out, and -1 that the command could not be run or did not
        // exit normally.
        return peltomaps::testing::runInstalledCtl(KESTROSCTL_PATH, root(), args);
    }

    kestros::testing::ProcessHarness harness;
};

// Goes through the same two services twice, first with messages from this process and then through
// kestrosctl, and ends by stopping the app to look at what it saved.
TEST_F(PeltoMapsProcessTest, TheAppServesItsScreenAndATapReachesIt) {
    // Without these two the app answers "not entitled", as the next test shows.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::ui::kEventInjectionEntitlement, Value(true)}})));
    ASSERT_TRUE(startApp());
    EXPECT_TRUE(harness.waitForOutput(kAppJob, std::string("serving the screen on ") + kScreenshotName));

    auto shot = ask(kScreenshotName, qpc_dictionary_create());
    ASSERT_TRUE(shot && qpc_get_type(shot) == QPC_TYPE_DICTIONARY);
    // Looked at before the picture, so that a refusal shows the service's own words instead of
    // just a missing "png".
    const char* error = qpc_dictionary_get_string(shot, "error");
    ASSERT_EQ(error, nullptr) << error;
    size_t length = 0;
    auto bytes = static_cast<const uint8_t*>(qpc_dictionary_get_data(shot, "png", &length));
    ASSERT_NE(bytes, nullptr);
    auto picture = kestros::ui::decodePNG(std::vector<uint8_t>(bytes, bytes + length));
    ASSERT_TRUE(picture.ok()) << picture.error().description();
    EXPECT_EQ(picture->width, 312);
    EXPECT_EQ(picture->height, 390);
    // One pixel that differs from opaque black is enough. The test does not compare the drawing
    // itself.
    const bool drawn = std::any_of(picture->pixels.begin(), picture->pixels.end(), [](uint32_t p) { return p != 0xFF000000u; });
    EXPECT_TRUE(drawn) << "the app's own screen, not a black one";

    auto steps = qpc_array_create();
    // A tap is two steps at one point, a "began" and an "ended" with the same x and y. The app
    // prints the point of the second, which is why the wait below looks for "78 97".
    for (const char* phase : {"began", "ended"}) {
        auto s = qpc_dictionary_create();
        qpc_dictionary_set_string(s, "phase", phase);
        qpc_dictionary_set_double(s, "x", 78);
        qpc_dictionary_set_double(s, "y", 97);
        qpc_dictionary_set_double(s, "delay", 0.05);
        qpc_array_append_value(steps, s);
    }
    auto tap = qpc_dictionary_create();
    qpc_dictionary_set_string(tap, "kind", "touch");
    qpc_dictionary_set_value(tap, "steps", steps);
    auto answer = ask(kEventsName, tap);
    ASSERT_TRUE(answer && qpc_get_type(answer) == QPC_TYPE_DICTIONARY);
    // The answer tells only that the service took the event. That the touch got to the app is
    // shown by the app's own output, checked next.
    EXPECT_EQ(qpc_dictionary_get_string(answer, "error"), nullptr);
    EXPECT_TRUE(qpc_dictionary_get_bool(answer, "ok"));
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "touch ended at 78 97"));

    // The same from the command line, naming the app.
    const Value entitled = Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                              {kestros::ui::kEventInjectionEntitlement, Value(true)}});
    // kestrosctl is a program of its own and does not share what this process was granted, so it
    // is entitled before its first run.
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, entitled));
    const fs::path out = root() / "tmp/maps.png";
    fs::create_directories(out.parent_path());
    auto [status, text] = ctl("screenshot --app com.quillon.PeltoMaps --out '" + out.string() + "'");
    EXPECT_EQ(status, 0) << text;
    std::error_code sizeError;
    EXPECT_GT(fs::file_size(out, sizeError), 8u);
    std::tie(status, text) = ctl("ui --app com.quillon.PeltoMaps tap 20 30");
    EXPECT_EQ(status, 0) << text;
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "touch ended at 20 30"));
    // The output reaches back to the app's start, so this has to come before the tap at y 4. It
    // shows that the taps at y 97 and y 30 did not count as taps on the status bar.
    EXPECT_EQ(harness.output(kAppJob).find("status bar tapped"), std::string::npos);
    std::tie(status, text) = ctl("ui --app com.quillon.PeltoMaps tap 78 4");
    EXPECT_EQ(status, 0) << text;
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "AppDelegate: status bar tapped")) << "a tap on the status bar";
    // The identifier has slashes and ".." in it and must be turned down as such. The message is
    // checked too, because a non-zero status alone could come from some other failure.
    std::tie(status, text) = ctl("ui --app 'com.quillon/../x' tap 20 30");
    EXPECT_NE(status, 0);
    EXPECT_NE(text.find("not a bundle identifier"), std::string::npos) << text;

    // Stopped, the app saves its state in its defaults.
    EXPECT_EQ(harness.stop(kAppJob), 0);
    bool saved = false;
    // Searches the whole of var by file name, so the test does not depend on the folder the
    // defaults are kept in. One pass will do, since stop has already returned the app's exit
    // status. A file without the key does not end the search.
    for (auto it = fs::recursive_directory_iterator(root() / "var", sizeError); !saved && it != fs::recursive_directory_iterator();
         it.increment(sizeError))
        if (it->path().filename() == "com.quillon.PeltoMaps.plist") {
            auto prefs = kestros::plist::readFile(it->path());
            saved = prefs.ok() && prefs->get("MapsActivity") && prefs->get("MapsActivity")->isData();
        }
    EXPECT_TRUE(saved) << "\"MapsActivity\" in the app's defaults";
}

// The app is started exactly as in the first test, and only the caller's entitlements differ. A
// refusal comes as an ordinary dictionary with an "error", not as a dropped connection.
TEST_F(PeltoMapsProcessTest, AProgramWithoutTheEntitlementsGetsNeitherPictureNorTouch) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({})));
    ASSERT_TRUE(startApp());
    auto shot = ask(kScreenshotName, qpc_dictionary_create());
    ASSERT_TRUE(shot && qpc_get_type(shot) == QPC_TYPE_DICTIONARY);
    EXPECT_STREQ(qpc_dictionary_get_string(shot, "error"), "not entitled");
    // The error alone is not enough: the picture must not come along with it.
    EXPECT_EQ(qpc_dictionary_get_data(shot, "png", nullptr), nullptr);

    auto tap = qpc_dictionary_create();
    // An event of another kind than the first test's touch, with a "delta" in place of steps, is
    // refused in the same words.
    qpc_dictionary_set_string(tap, "kind", "crown");
    qpc_dictionary_set_double(tap, "delta", 0.1);
    auto answer = ask(kEventsName, tap);
    ASSERT_TRUE(answer && qpc_get_type(answer) == QPC_TYPE_DICTIONARY);
    EXPECT_STREQ(qpc_dictionary_get_string(answer, "error"), "not entitled");
}

// Here the app is no job of the harness. This process plays the shell: it finds the bundle, starts
// the program through the process manager, sends it behind and ends it, while the launcher runs
// just the phone's service.
TEST_F(PeltoMapsProcessTest, TheShellFindsTheAppInItsBundleAndLaunchesIt) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::scene::kScenePublisherEntitlement, Value(true)}})));
    // The launcher carries the shell's state publications to the app.
    auto phone = kestros::testing::ProcessHarness::jobFromTemplate("PeltoMaps/jobs/com.quillon.peltomaps.phonemaps.plist",
                                                                   PHONEMAPS_BINARY);
    ASSERT_TRUE(phone.ok());
    ASSERT_TRUE(harness.install(*phone));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    layOutBundle();
    const fs::path bundle = root() / "Applications/PeltoMaps.app";
    std::error_code ec;
    // A hard link spares copying the program but works only within one file system. The error code
    // keeps a failure from throwing, and the copy below takes over.
    fs::create_hard_link(PELTOMAPS_BINARY, bundle / "PeltoMaps", ec);
    if (ec) fs::copy_file(PELTOMAPS_BINARY, bundle / "PeltoMaps", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(fs::is_regular_file(bundle / "PeltoMaps"));
    // The launched app's standard error goes to a file in this folder, so the folder has to exist
    // before the launch.
    fs::create_directories(root() / "tmp");

    // The lookup needs the bundle and its program already laid out, as done above. What it returns
    // feeds the launch below.
    auto info = kestros::scene::ApplicationLibrary::sharedInstance().applicationProxyForBundleIdentifier(kAppJob);
    ASSERT_TRUE(info) << "the app's bundle is an installed application";
    EXPECT_EQ(info->displayName, "Maps");
    EXPECT_EQ(info->executablePath, bundle / "PeltoMaps");

    // As the shell's launch does it: the bundle's program, its identifier in the environment, and
    // the launch reported on the descriptor the shell hands over.
    kestros::scene::ExecutionContext context;
    // This is the full path inside the test's root, while the log path below is a device path,
    // which the test later turns into a real one with kestros::root::path.
    context.executablePath = info->executablePath.string();
    context.arguments = {"PeltoMaps"};
    context.standardErrorPath = "/tmp/PeltoMaps-launched.log";
    // The options it is opened with reach its delegate: a bad one is dropped there, in the log.
    context.environment[kestros::scene::kApplicationLaunchOptionsEnvironmentKey] = R"({"trackingMode": "fast"})";
    auto& processes = kestros::scene::ProcessManager::sharedInstance();
    std::string error;
    auto process = processes.createApplicationProcess(kAppJob, context, &error);
    ASSERT_TRUE(process) << error;
    EXPECT_TRUE(processes.waitForLaunches(1, kestros::testing::ProcessHarness::kWait)) << "the app says it launched";

    auto shot = ask(kScreenshotName, qpc_dictionary_create());
    ASSERT_TRUE(shot && qpc_get_type(shot) == QPC_TYPE_DICTIONARY);
    size_t length = 0;
    EXPECT_NE(qpc_dictionary_get_data(shot, "png", &length), nullptr) << "served under the name the bundle gives it";

    // Sent behind by the shell, the app saves its state.
    processes.setForeground(process, false);
    bool saved = false;
    // The app is still running and may write its defaults at any moment, so the search starts over
    // up to 200 times with 50 ms between, about 10 seconds plus the walks. A file that cannot be
    // read yet counts as not saved.
    for (int i = 0; i < 200 && !saved; ++i) {
        std::error_code walkError;
        for (auto it = fs::recursive_directory_iterator(root() / "var", walkError);
             !saved && it != fs::recursive_directory_iterator(); it.increment(walkError))
            if (it->path().filename() == "com.quillon.PeltoMaps.plist") {
                auto prefs = kestros::plist::readFile(it->path());
                saved = prefs.ok() && prefs->get("MapsActivity");
            }
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(saved) << "\"MapsActivity\" saved when the app went behind";

    // Counted before the signal, so the wait is for this exit and not an earlier one. With 0 seen
    // before, the call below asks for 1 more exit, or for 0 if the app's exit was counted in the
    // meantime.
    const size_t exits = processes.exitsSeen();
    ::kill(process->pid(), SIGTERM);
    EXPECT_TRUE(processes.waitForExits(exits + 1 - processes.exitsSeen(), kestros::testing::ProcessHarness::kWait));
    std::ifstream log(kestros::root::path("/tmp/PeltoMaps-launched.log"));
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("PeltoMaps: launch finished"), std::string::npos) << text;
    EXPECT_NE(text.find("dropping bad launch option \"trackingMode\""), std::string::npos) << text;
    // The app's standard error went to this log rather than to the harness, so a sanitizer's
    // report has to be looked for here. The app has exited by now, so its last lines are in.
    EXPECT_EQ(text.find("ERROR: AddressSanitizer"), std::string::npos) << text;
}

// What the app's root chrome does on its connection to the phone's maps service, done here by the
// test: the stand-in records the registration and fetches the snapshot back over the connection.
TEST_F(PeltoMapsProcessTest, ThePhoneStandInRecordsTheProviderAndFetchesItsSnapshot) {
    auto phone = kestros::testing::ProcessHarness::jobFromTemplate("PeltoMaps/jobs/com.quillon.peltomaps.phonemaps.plist",
                                                                   PHONEMAPS_BINARY);
    ASSERT_TRUE(phone.ok());
    ASSERT_TRUE(harness.install(*phone));
    ASSERT_TRUE(harness.start());

    // Stands where the app's own object would. The phone calls debugFetchStateSnapshot back on it
    // after the registration; the three update calls must exist for the interface but have nothing
    // to do here.
    struct Provider : PLMGadrelQPC {
        void bookmarksUpdated() override {}
        void pinsUpdated() override {}
        void historyUpdated() override {}
        void debugFetchStateSnapshot(std::function<void(std::string, std::string)> reply) override {
            reply("Modes (home)\nVCs (list)\n", "");
        }
    };
    auto connection = ObjectConnection::toService(kPeltoMapsQPCServiceName);
    ASSERT_TRUE(connection);
    // Both interfaces and the exported object are set before resume, so that the phone's call back
    // finds something to answer it.
    connection->setRemoteObjectInterface(PLMPeltoMapsQPCInterfaceDescription());
    connection->setExportedInterface(PLMGadrelQPCDescription());
    connection->setExportedObject<PLMGadrelQPC>(std::make_shared<Provider>());
    connection->resume();
    connection->remoteObjectProxy<PLMPeltoMapsQPCInterface>().call<&PLMPeltoMapsQPCInterface::registerStateSnapshotProvider>();

    // The pid is this test's own, since it holds the other end of the connection. The 24 bytes are
    // the provider's text: "Modes (home)" and its newline make 13, "VCs (list)" and its newline
    // 11.
    const std::string expected = "snapshot pid " + std::to_string(::getpid()) + ": 24 bytes";
    EXPECT_TRUE(harness.waitForOutput(kPhoneJob, expected));
    // The files are read only after the wait above, because the snapshot arrives by a call back
    // some time after the registration.
    std::ifstream record(root() / "tmp/kestros-phonemaps/record.log");
    std::string lines((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("registered pid " + std::to_string(::getpid())), std::string::npos) << lines;
    std::ifstream snapshot(root() / "tmp/kestros-phonemaps/snapshot.txt");
    std::string text((std::istreambuf_iterator<char>(snapshot)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Modes (home)\nVCs (list)\n");
    // Closed last, as the phone fetches the snapshot over this same connection.
    connection->invalidate();
}

// The wearer's first tap, as another program sends it: the home list's Search row opens the
// search screen, and the app's screen shows it.
TEST_F(PeltoMapsProcessTest, ATapOnTheHomeListsSearchRowOpensTheSearchScreen) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::ui::kEventInjectionEntitlement, Value(true)}})));
    ASSERT_TRUE(startApp());
    // Takes one picture of the app's screen. No reply, no "png" and a picture that cannot be
    // decoded all come back as an empty vector, so the loop below can simply try again.
    auto pixels = [&]() -> std::vector<uint32_t> {
        auto shot = ask(kScreenshotName, qpc_dictionary_create());
        size_t length = 0;
        auto bytes = shot ? static_cast<const uint8_t*>(qpc_dictionary_get_data(shot, "png", &length)) : nullptr;
        if (!bytes) return {};
        auto picture = kestros::ui::decodePNG(std::vector<uint8_t>(bytes, bytes + length));
        return picture.ok() ? picture->pixels : std::vector<uint32_t>();
    };
    // Taken before the tap, as the picture the later ones are compared with. An empty one would
    // make the comparison at the end meaningless, so the test stops there.
    const auto home = pixels();
    ASSERT_FALSE(home.empty());

    // The Search row: the first row below the home and work buttons.
    auto steps = qpc_array_create();
    for (const char* phase : {"began", "ended"}) {
        auto s = qpc_dictionary_create();
        qpc_dictionary_set_string(s, "phase", phase);
        qpc_dictionary_set_double(s, "x", 78);
        qpc_dictionary_set_double(s, "y", 133);
        qpc_dictionary_set_double(s, "delay", 0.05);
        qpc_array_append_value(steps, s);
    }
    auto tap = qpc_dictionary_create();
    qpc_dictionary_set_string(tap, "kind", "touch");
    qpc_dictionary_set_value(tap, "steps", steps);
    auto answer = ask(kEventsName, tap);
    ASSERT_TRUE(answer && qpc_get_type(answer) == QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "PeltoSearchViewController")) << "the search screen became the mode";
    std::vector<uint32_t> search;
    // The new mode may be printed before the screen has changed, so pictures are taken until one
    // differs from home, at most 100 times with 50 ms between.
    for (int i = 0; i < 100; ++i) {
        search = pixels();
        if (!search.empty() && search != home) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Needed beside the comparison below: an empty picture also differs from home and would pass
    // it.
    EXPECT_FALSE(search.empty());
    EXPECT_NE(search, home) << "the screen shows the search screen";
}

}  // namespace
}  // namespace peltomaps
