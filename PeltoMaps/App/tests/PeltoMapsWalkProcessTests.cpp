// The wearer's walk through the maps app as another program drives and sees it under the
// launcher: taps sent to the app's own event service lead from the home list through Nearby and a
// category's results to a place card, each screen served as a PNG and read in words from the app's
// scripted-test service; the state the app saves when sent behind, the same record it hands over,
// brings it back on that card or list after a restart; the categories it keeps in its caches
// outlive the map service; and the diagnostic signal logs the chrome's modes and pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PeltoMaps/App/tests/PeltoMapsProcessTestSupport.h"
#include "PeltoMaps/PerfTests/PeltoScriptedTestService.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/State/MapsActivityExtras.h"
#include "kestros/activity/ActivityClientProtocol.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationStateMonitor.h"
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
#ifndef MAPS_SERVICE_FIXTURE
#error "MAPS_SERVICE_FIXTURE names the map service's fixture file"
#endif

namespace peltomaps {
namespace {

namespace fs = std::filesystem;
namespace activity = kestros::activity;
namespace qpc = kestros::qpc;
using namespace kestros::qpc;
using kestros::plist::Value;

// These labels tie the test to the launcher: the same string installs a job, stops it, fetches its
// log and finds its pid. The app's label is also the file name, before .plist, that
// savedActivity() looks for.
constexpr const char* kAppJob = "com.quillon.PeltoMaps";
constexpr const char* kPhoneJob = "com.quillon.peltomaps.phonemaps";
constexpr const char* kScreenshotName = "com.quillon.PeltoMaps.screenshot";
constexpr const char* kEventsName = "com.quillon.PeltoMaps.event-injection";

// Polls (real time) until done() holds or the harness's bound for a hung program has passed.
template <typename Done>
bool eventually(Done done) {
    // The steady clock keeps the bound right even if the system's wall clock is set while the test
    // runs.
    const auto deadline = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    // The condition is tried before the clock, so one that already holds returns without sleeping,
    // and one that comes true during the last sleep still counts. It runs many times, so a
    // predicate that stores what it saw leaves its caller with the latest value.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

// The hand-over daemon's activity-client service, as far as a test needs it: it keeps the app's
// connection, so that it can ask the app for its activity's current record.
class HandOverDaemon : public activity::ActivityClientProtocol, public qpc::ListenerDelegate {
public:
    // Runs on the listener's side while the test's own thread may be in askToSave(), which is why
    // the connection is handed over under the mutex.
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(activity::activityClientInterface());
        // The aliasing pointer exports this object while sharing the ownership of the fixture's
        // shared pointer, so the connection keeps the daemon alive. It depends on self having been
        // set before the listener is resumed.
        c->setExportedObject<activity::ActivityClientProtocol>(std::shared_ptr<activity::ActivityClientProtocol>(self.lock(), this));
        c->setRemoteObjectInterface(activity::activityClientResponseInterface());
        // Both interfaces and the exported object are in place before the connection is resumed,
        // so the app's first message finds something to answer it.
        c->resume();
        std::lock_guard lock(mutex);
        // The newest connection replaces the one before, so after a restart askToSave() talks to
        // the new process and not to the one that has stopped.
        app = c;
        return true;
    }
    void doInitializeWithClientVersion(int64_t, std::optional<Value>,
                                       std::function<void(int64_t, std::optional<Value>, std::optional<kestros::Error>)> reply) override {
        reply(activity::kActivityClientVersion, std::nullopt, std::nullopt);
    }
    void doRegisterTrailmarkInfo(activity::KRTrailmarkInfoPtr info, ErrorReply reply) override {
        remember(info);
        reply(std::nullopt);
    }
    void doFetchTrailmarkInfoWithUUID(std::string, std::function<void(std::optional<activity::KRTrailmarkInfoPtr>,
                                                                      std::optional<kestros::Error>)> reply) override {
        // No record is kept here beyond the activity's identifier, so a fetch is answered with
        // neither a record nor an error instead of leaving the app waiting.
        reply(std::nullopt, std::nullopt);
    }
    void doUpdateTrailmarkInfo(activity::KRTrailmarkInfoPtr info, bool, ErrorReply reply) override {
        remember(info);
        reply(std::nullopt);
    }
    // The calls with empty bodies carry no reply block, so ignoring them holds nothing up on the
    // app's side.
    void doUpdateTrailmarkWithUUID(std::optional<std::string>, bool) override {}
    void doDeleteTrailmarkWithUUID(std::string) override {}
    void doAddDynamicTrailmark(std::string, std::string) override {}
    void doRemoveDynamicTrailmark(std::optional<std::string>, std::string) override {}
    void doMarkTrailmarkAsDirty(std::string, bool, std::optional<std::string>) override {}
    void doPinTrailmarkInfo(activity::KRTrailmarkInfoPtr,
                            std::function<void(std::optional<std::string>, std::optional<kestros::Error>)> reply) override {
        reply(std::nullopt, std::nullopt);
    }
    void doGetCurrentTrailmarkInfo(
        std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<kestros::Error>)> reply) override {
        reply(std::nullopt, std::nullopt, std::nullopt);
    }
    void doGetCurrentDebugInfo() override {}

    // Both registering and updating come through here, so the identifier is known whichever the
    // app sends first. A null record, another activity type or a record without an identifier
    // leaves the last good one in place.
    void remember(const activity::KRTrailmarkInfoPtr& info) {
        if (!info || info->typeIdentifier != kPeltoMapsActivityType || !info->uuid) return;
        std::lock_guard lock(mutex);
        mapsActivity = info->uuid->string();
    }

    // The app's record of its maps activity, asked for as the daemon does before a hand-over.
    std::optional<activity::KRTrailmarkInfoPtr> askToSave() {
        qpc::ObjectConnection::Ptr connection;
        std::string uuid;
        // The connection and the identifier arrive in separate messages, so the wait is for both.
        // They are copied out under the lock and used after it is released, so the reply is never
        // awaited with the mutex held.
        const bool known = eventually([&] {
            std::lock_guard lock(mutex);
            connection = app;
            uuid = mapsActivity;
            return connection && !uuid.empty();
        });
        if (!known) return std::nullopt;
        // The answer and its flag live on the heap, shared with the reply block: if the wait below
        // gives up, a late reply still writes to valid memory and not to a frame that has
        // returned.
        auto answer = std::make_shared<std::optional<activity::KRTrailmarkInfoPtr>>();
        // The block stores the answer first and sets this flag last, so a thread that reads true
        // here also sees the finished answer.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connection->remoteObjectProxy<activity::ActivityClientResponseProtocol>()
            .call<&activity::ActivityClientResponseProtocol::askClientTrailmarkToSaveWithCompletion>(
                uuid, [answer, done](std::optional<activity::KRTrailmarkInfoPtr> info, bool, std::optional<kestros::Error>) {
                    *answer = std::move(info);
                    *done = true;
                });
        // An empty result covers both a timeout and a reply that carried no record; handedOver()
        // reports the two alike.
        return eventually([&] { return done->load(); }) ? *answer : std::nullopt;
    }

    // A weak pointer, because a shared one would make the daemon own itself and never be freed.
    std::weak_ptr<HandOverDaemon> self;
    // Guards app and mapsActivity, which the connection's callbacks write and the test's thread
    // reads.
    std::mutex mutex;
    qpc::ObjectConnection::Ptr app;
    std::string mapsActivity;
};

// One screenshot, as the bytes the app sent and as decoded pixels. It counts as empty when there
// are no pixels, which is so when the service gave no picture and also when its bytes would not
// decode.
struct Picture {
    std::vector<uint8_t> png;
    std::vector<uint32_t> pixels;
    bool empty() const { return pixels.empty(); }
    // An empty picture counts as flat, since all_of holds for an empty range and front() is then
    // not reached. Check empty() first to tell the two cases apart.
    bool flat() const {
        return std::all_of(pixels.begin(), pixels.end(), [&](uint32_t p) { return p == pixels.front(); });
    }
    // Every screen of the walk writes its titles in white; a page that draws nothing has none.
    bool hasWhiteText() const {
        // The mask drops the top byte, so 0xFFFFFFFF and 0x00FFFFFF both count as white, while
        // 0xFFFEFFFF does not.
        return std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFFu) == 0xFFFFFFu; });
    }
};

// Each test gets its own launcher harness, daemon and device root. The order is fixed: SetUp() has
// the hand-over service listening before a test calls startApp(), so the app finds it at launch,
// and TearDown() stops the programs before the listener goes.
class PeltoMapsWalkTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The environment is changed before other threads exist, because setting a variable while
    // another thread reads the environment is a data race.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        activity::KRTrailmarkInfo::registerClass();
        daemon = std::make_shared<HandOverDaemon>();
        // Must precede resume() on the listener, since accepting a connection locks this pointer.
        daemon->self = daemon;
        listener = qpc::ObjectListener::forService(activity::kActivityClientServiceName);
        ASSERT_TRUE(listener);
        listener->setDelegate(daemon);
        listener->resume();
    }
    void TearDown() override {
        // The checks in this loop are not fatal, so a crash report for the app does not keep the
        // phone job from being stopped and examined too. The log is printed only for a test that
        // has failed.
        for (const char* label : {kAppJob, kPhoneJob}) {
            if (HasFailure()) std::cerr << "--- " << label << " ---\n" << harness.output(label) << "\n";
            std::string report = harness.stopAndFindReport(label);
            EXPECT_TRUE(report.empty()) << report;
        }
        // SetUp() may have ended at its assertion with no listener, and TearDown() runs even then.
        if (listener) listener->invalidate();
        ThreadedDeviceTest::TearDown();
    }

    // The device as the app finds it: its bundle in the Applications folder, the map service's
    // places, and a first location fix among them.
    void layOutDevice() { peltomaps::testing::layOutMapsDevice(root(), PELTOMAPS_RESOURCES_DIR, MAPS_SERVICE_FIXTURE); }

    ::testing::AssertionResult startApp() {
        auto app = kestros::testing::ProcessHarness::jobFromTemplate("PeltoMaps/jobs/com.quillon.PeltoMaps.plist",
                                                                     PELTOMAPS_BINARY);
        if (!app) return ::testing::AssertionFailure() << app.error().description();
        // Set here so that the app is launched by harness.start() itself. The phone job keeps
        // whatever its template says.
        app->runAtLoad = true;
        auto phone = kestros::testing::ProcessHarness::jobFromTemplate(
            "PeltoMaps/jobs/com.quillon.peltomaps.phonemaps.plist", PHONEMAPS_BINARY);
        if (!phone) return ::testing::AssertionFailure() << phone.error().description();
        if (auto s = harness.install(*app); !s) return ::testing::AssertionFailure() << s.error().description();
        if (auto s = harness.install(*phone); !s) return ::testing::AssertionFailure() << s.error().description();
        if (auto s = harness.start(); !s) return ::testing::AssertionFailure() << s.error().description();
        // Returning only after the app has announced its event service means that the first tap of
        // a test has a receiver.
        return waitForLaunches(1);
    }

    // The app's launches so far, each announced once it takes events.
    ::testing::AssertionResult waitForLaunches(size_t launches) {
        // The log is the signal for readiness: the line searched for is "taking events on
        // com.quillon.PeltoMaps.event-injection".
        const std::string line = std::string("taking events on ") + kEventsName;
        // The log goes on growing across restarts, so launches are counted and not merely looked
        // for: after one restart the line must be there twice.
        if (eventually([&] { return occurrences(line) >= launches; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "launch " << launches << " of the app never took events";
    }
    // Counts matches that do not overlap, as the search resumes after the end of each one: "aa" is
    // found once in "aaa". The text must not be empty, or the search would never advance.
    size_t occurrences(const std::string& text) const {
        const std::string out = harness.output(kAppJob);
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
        return n;
    }
    ::testing::AssertionResult restart() {
        // Counted before the stop, so that only a line written by the new process can satisfy the
        // wait. With one launch in the log, the wait is for a second.
        const size_t launches = occurrences(std::string("taking events on ") + kEventsName);
        // A non-zero result fails the restart at once, because the tests rely on the app having
        // ended normally and saved its state.
        if (harness.stop(kAppJob) != 0) return ::testing::AssertionFailure() << "the app did not stop cleanly";
        if (auto s = harness.launcher().startJob(kAppJob); !s) return ::testing::AssertionFailure() << s.error().description();
        return waitForLaunches(launches + 1);
    }

    // Sends one message to a named service and blocks for the answer. Null means that no
    // connection could be made; anything else may still be an object other than a dictionary, so
    // callers check the type before reading it.
    static qpc::ObjectPtr ask(const char* service, const qpc::ObjectPtr& message) {
        auto c = qpc::Connection::from(qpc_connection_create_mach_service(service, nullptr, 0));
        if (!c) return nullptr;
        // The answer comes back from the synchronous send, so events on the connection have
        // nothing to add and are dropped.
        c->setEventHandler([](qpc_object_t) {});
        c->resume();
        auto reply = c->sendWithReplySync(message);
        // Each question has a connection of its own, so none is left over from a process that a
        // restart has replaced.
        c->cancel();
        return reply;
    }

    Picture screen() {
        Picture picture;
        auto shot = ask(kScreenshotName, qpc_dictionary_create());
        size_t length = 0;
        // The type is checked before the data is read. Any other kind of answer yields an empty
        // picture, which the polling callers take as not ready yet.
        auto bytes = shot && qpc_get_type(shot) == qpc::QPC_TYPE_DICTIONARY
                         ? static_cast<const uint8_t*>(qpc_dictionary_get_data(shot, "png", &length))
                         : nullptr;
        if (!bytes) return picture;
        // Copied here because the bytes belong to the reply, which is released when this method
        // returns.
        picture.png.assign(bytes, bytes + length);
        auto decoded = kestros::ui::decodePNG(picture.png);
        if (decoded.ok()) picture.pixels = decoded->pixels;
        return picture;
    }
    // The screen once it differs from what it was (the app draws a new screen a few frames after
    // a tap), kept as <root>/tmp/walk/<name>.png.
    Picture screenAfter(const Picture& before, const std::string& name) {
        Picture now;
        // The outcome is not checked here: after a timeout, now holds the last attempt, possibly
        // empty or unchanged, and the caller's own comparisons have to catch that.
        eventually([&] {
            now = screen();
            return !now.empty() && now.pixels != before.pixels;
        });
        // A screen still being laid out may change once more; take it when two frames agree.
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Picture again = screen();
            if (again.pixels == now.pixels) break;
            now = again;
        }
        const fs::path file = root() / "tmp/walk" / (name + ".png");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(now.png.data()), std::streamsize(now.png.size()));
        // The root goes with the test; a developer who wants to look at the screens names a folder.
        if (const char* keep = std::getenv("PELTOMAPS_WALK_PICTURES"); keep && *keep) {
            std::error_code ec;
            // The overload with an error code is used so that a folder that is missing or cannot
            // be written to neither throws nor fails the test.
            fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing, ec);
        }
        return now;
    }

    // What the app's top page shows in words, asked of its scripted-test service.
    PeltoVisiblePage shown() {
        PeltoVisiblePage visible;
        auto request = qpc_dictionary_create();
        qpc_dictionary_set_string(request, "request", "labels");
        auto answer = ask(kPeltoScriptedTestServiceName, request);
        // With no usable answer the page and labels stay empty, so a poll that looks for a certain
        // page simply tries again, for instance while the app is still starting.
        if (!answer || qpc_get_type(answer) != qpc::QPC_TYPE_DICTIONARY) return visible;
        if (const char* page = qpc_dictionary_get_string(answer, "page")) visible.page = page;
        if (const char* title = qpc_dictionary_get_string(answer, "title")) visible.title = title;
        auto labels = qpc_dictionary_get_value_of_type(answer, "labels", qpc::QPC_TYPE_ARRAY);
        // A missing labels array ends the loop before its count is asked for, and entries that are
        // not strings are passed over.
        for (size_t i = 0; labels && i < qpc_array_get_count(labels); ++i)
            if (const char* text = qpc_string_get_string_ptr(qpc_array_get_value(labels, i))) visible.labels.push_back(text);
        return visible;
    }
    static std::string joined(const std::vector<std::string>& texts) {
        std::string out;
        for (const auto& t : texts) out += (out.empty() ? "" : " | ") + t;
        return out;
    }

    // Sends a whole gesture as one message, so its timing is kept by the app's side and not by the
    // speed of this process. At least two points are needed: a single one would be sent as "began"
    // with no "ended".
    bool touch(const std::vector<std::pair<double, double>>& points, double delay) {
        auto steps = qpc_array_create();
        for (size_t i = 0; i < points.size(); ++i) {
            auto s = qpc_dictionary_create();
            qpc_dictionary_set_string(s, "phase", i == 0 ? "began" : i + 1 == points.size() ? "ended" : "moved");
            qpc_dictionary_set_double(s, "x", points[i].first);
            qpc_dictionary_set_double(s, "y", points[i].second);
            // The first step goes out at once and each later one carries the same delay, so a
            // gesture of n points lasts n - 1 delays.
            qpc_dictionary_set_double(s, "delay", i == 0 ? 0.0 : delay);
            qpc_array_append_value(steps, s);
        }
        auto message = qpc_dictionary_create();
        qpc_dictionary_set_string(message, "kind", "touch");
        qpc_dictionary_set_value(message, "steps", steps);
        auto answer = ask(kEventsName, message);
        return answer && qpc_get_type(answer) == qpc::QPC_TYPE_DICTIONARY && qpc_dictionary_get_bool(answer, "ok");
    }
    // The same point twice makes a "began" and an "ended" with no movement between them.
    bool tap(double x, double y) { return touch({{x, y}, {x, y}}, 0.05); }
    bool swipe(double x1, double y1, double x2, double y2) {
        std::vector<std::pair<double, double>> points;
        // Nineteen points make eighteen equal steps, with both ends included. From y 180 to y 60
        // each step is 120 / 18, about 6.7, and the tenth point is at 120.
        for (int i = 0; i <= 18; ++i) points.push_back({x1 + (x2 - x1) * i / 18.0, y1 + (y2 - y1) * i / 18.0});
        // The delay is 0.3 divided among the 18 gaps, so a swipe takes the same time whatever its
        // length.
        return touch(points, 0.3 / 18);
    }

    // The screen once the chrome has finished its animated transition to the page named (the
    // count-th time in this run of the app's log).
    Picture screenAt(const std::string& page, size_t count, const std::string& name) {
        // The closing bracket is left off, so the name matches as a prefix whatever the log prints
        // after it.
        const std::string marker = "Completed animated transition to <" + page;
        EXPECT_TRUE(eventually([&] { return occurrences(marker) >= count; })) << "the chrome showed " << page;
        // The transition is already over, so there is no earlier screen to differ from; this only
        // waits for the picture to settle.
        return screenAfter(Picture(), name);
    }

    // Home list, swipe to Nearby, Nearby, Food, a subcategory's results (the row at the height
    // given), the first place.
    struct Walk {
        Picture home, nearby, food, results, card;
    };
    // Heights at which walkToResults() taps the list of subcategories. In the fixture the first
    // leads to three places and the second to a single one, which decides whether the saved record
    // holds a list or one place.
    static constexpr double kCafes = 22, kBakeries = 66;
    // Meant for the first walk in a log: it waits for the first place card, and walkToResults()
    // for the first results page, so a second walk would find both lines already there and not
    // wait.
    void walkToCard(Walk& walk, double subcategory) {
        // A fatal assertion only returns from the function it is in, so every nested call is
        // wrapped this way to stop the caller as well.
        ASSERT_NO_FATAL_FAILURE(walkToResults(walk, subcategory));
        ASSERT_TRUE(tap(78, 20));
        walk.card = screenAt("PlaceCardViewController", 1, "card");
    }
    void walkToResults(Walk& walk, double subcategory) {
        walk.home = screenAfter(Picture(), "home");
        ASSERT_TRUE(swipe(78, 180, 78, 60));
        // Waited for because the next tap lands on Nearby only after the list has come to rest in
        // its scrolled position.
        Picture scrolled = screenAfter(walk.home, "home-scrolled");
        // Nearby and the Food category are both shown by this controller, so the page's name alone
        // cannot tell them apart. Counting from here, the first new transition is Nearby and the
        // second is Food.
        const size_t nearbyPages = occurrences("Completed animated transition to <PeltoNearbyTableViewController");
        ASSERT_TRUE(tap(78, 168));
        walk.nearby = screenAt("PeltoNearbyTableViewController", nearbyPages + 1, "nearby");
        ASSERT_TRUE(tap(78, 22));
        walk.food = screenAt("PeltoNearbyTableViewController", nearbyPages + 2, "food");
        ASSERT_TRUE(tap(78, subcategory));
        walk.results = screenAt("PeltoSearchResultsViewController", 1, "results");
    }

    static std::string printed(const MapsActivity& record) {
        auto text = kestros::plist::encodeJson(record.dictionaryRepresentation());
        return text.ok() ? *text : std::string("(unprintable)");
    }

    // Reads the record straight from the preferences file on disk, so it shows what the app has
    // really written. It gives nothing while the file, the key or a readable record is absent,
    // which lets callers poll it.
    std::optional<MapsActivity> savedActivity() {
        std::error_code ec;
        // The error-code forms are used because the app may be changing these folders during the
        // search; a folder that cannot be read then ends the search without an exception.
        for (auto it = fs::recursive_directory_iterator(root() / "var", ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path().filename() != "com.quillon.PeltoMaps.plist") continue;
            auto prefs = kestros::plist::readFile(it->path());
            const Value* saved = prefs.ok() ? prefs->get("MapsActivity") : nullptr;
            if (!saved || !saved->isData()) continue;
            auto record = MapsActivity::initWithData(saved->dataValue());
            if (record.ok()) return *record;
        }
        return std::nullopt;
    }

    // The hand-over record the app offers now, unpacked from "bs".
    ::testing::AssertionResult handedOver(MapsActivity& record) {
        auto info = daemon->askToSave();
        if (!info || !*info || !(*info)->encodedUserInfo) return ::testing::AssertionFailure() << "no answer to the save request";
        auto userInfo = activity::unpackUserInfo(*(*info)->encodedUserInfo);
        const Value* payload = userInfo && userInfo->isDictionary() ? userInfo->get(kPeltoMapsActivityPayloadKey) : nullptr;
        if (!payload || !payload->isData()) return ::testing::AssertionFailure() << "no \"bs\" in the activity's user info";
        auto unpacked = MapsActivityExtras::initWithBzip2CompressedData(payload->dataValue());
        if (!unpacked.ok()) return ::testing::AssertionFailure() << unpacked.error().description();
        record = *unpacked;
        return ::testing::AssertionSuccess();
    }

    // The shell's part: the app is put behind another screen, as the shell's state publication
    // tells it.
    ::testing::AssertionResult sendBehind() {
        if (!kestros::notify::connectToSystemBroker()) return ::testing::AssertionFailure() << "no notification broker";
        const int32_t pid = harness.pid(kAppJob);
        // The process is entered as running in the foreground first, so that the next call finds
        // an entry to change and the app sees a move from front to back.
        kestros::scene::ProcessTable::setProcess({pid, kAppJob, kestros::scene::kApplicationStateForegroundRunning});
        if (!kestros::scene::ProcessTable::setState(pid, kestros::scene::kApplicationStateBackgroundRunning))
            return ::testing::AssertionFailure() << "the app's process is not in the table";
        return ::testing::AssertionSuccess();
    }

    // Sent behind on the screen the walk reached, the app saves its state and offers the same
    // record for a hand-over; started again, it shows what the record held.
    void sendBehindAndRestart(MapsActivity& saved, PeltoVisiblePage& restored, const std::string& restoredPage) {
        ASSERT_TRUE(sendBehind());
        std::optional<MapsActivity> record;
        // The predicate stores the record as well as testing for it, since the app saves in its
        // own time after being told of the change.
        ASSERT_TRUE(eventually([&] { return bool(record = savedActivity()); })) << "\"MapsActivity\" saved when sent behind";
        saved = *record;
        MapsActivity offered;
        ASSERT_TRUE(handedOver(offered));
        // The hand-over leaves out the places' optional data; the rest is the saved record.
        MapsActivity stripped = saved;
        std::vector<kestros::maps::MapItemStorage> places;
        for (const auto& place : saved.searchPlaces()) places.push_back(place.stripped());
        stripped.setSearchPlaces(std::move(places));
        // Compares the encoded bytes, so a difference in any encoded field shows; the printed
        // forms are there to make a failure readable.
        EXPECT_EQ(stripped.data(), offered.data()) << printed(stripped) << "\n" << printed(offered);

        ASSERT_TRUE(restart());
        // The app announces that it takes events independently of what its page holds, so the wait
        // is for the expected page and for some words on it.
        EXPECT_TRUE(eventually([&] {
            restored = shown();
            return restored.page == restoredPage && !restored.labels.empty();
        })) << "restored on " << restored.page << ": " << joined(restored.labels);
        // This phrase on the page would mean that a text had been looked up in the string table
        // and not found.
        for (const auto& text : restored.labels) EXPECT_EQ(text.find("localized string not found"), std::string::npos) << text;
    }

    static std::vector<std::string> placeNames(const MapsActivity& record) {
        std::vector<std::string> names;
        // A place without a name gives an empty string and is not skipped, so the positions still
        // match those of the record's places.
        for (const auto& place : record.searchPlaces()) names.push_back(place.geoMapItem().name.value_or(""));
        return names;
    }

    kestros::testing::ProcessHarness harness;
    std::shared_ptr<HandOverDaemon> daemon;
    qpc::ObjectListener::Ptr listener;
};

TEST_F(PeltoMapsWalkTest, TapsLeadThroughNearbyToAPlaceCardWhoseRecordIsSavedAndHandedOver) {
    // The test's own process asks the app's screenshot, event and scripted-test services, so it is
    // this process that takes on their entitlements, before anything is asked.
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::ui::kEventInjectionEntitlement, Value(true)},
                                                                  {kPeltoScriptedTestServiceEntitlement, Value(true)}})));
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    Walk walk;
    ASSERT_NO_FATAL_FAILURE(walkToCard(walk, kCafes));
    const std::vector<std::pair<const char*, const Picture*>> screens = {
        {"home", &walk.home}, {"nearby", &walk.nearby}, {"food", &walk.food}, {"results", &walk.results}, {"card", &walk.card}};
    // Each screen is compared with all those before it, so the five give ten pairs. Two equal
    // pictures would mean that a tap had led nowhere.
    for (size_t i = 0; i < screens.size(); ++i) {
        ASSERT_FALSE(screens[i].second->empty()) << screens[i].first;
        EXPECT_FALSE(screens[i].second->flat()) << screens[i].first << " is one flat colour";
        EXPECT_TRUE(screens[i].second->hasWhiteText()) << screens[i].first << " has no text";
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(screens[i].second->pixels, screens[j].second->pixels) << screens[i].first << " looks like " << screens[j].first;
    }
    for (const char* mode : {"PeltoHomeViewController", "PeltoNearbyViewController", "PeltoSearchResultsViewController",
                             "PeltoPlaceCardViewController"})
        EXPECT_GT(occurrences(std::string("mode = <") + mode), 0u) << mode << " was a mode";
    // The card's travel-time rows as the wearer reads them: the first cafe is 35 minutes away on
    // foot and 9 by car (the estimates arrive after the card shows).
    PeltoVisiblePage card;
    // The search for "9 min" starts at "35 min", so the rows must come in that order. The page
    // last seen stays in card for the checks that follow.
    const auto rows = [&] {
        card = shown();
        const auto& l = card.labels;
        const auto walking = std::find(l.begin(), l.end(), "35 min");
        return walking != l.end() && std::find(walking, l.end(), "9 min") != l.end();
    };
    EXPECT_TRUE(eventually(rows)) << card.page << ": " << joined(card.labels);
    EXPECT_EQ(card.page, "PlaceCardViewController");
    ASSERT_FALSE(card.labels.empty());
    EXPECT_EQ(card.labels.front(), "Lintukoto Coffee Loft\nCafe") << "the card's heading";

    // The hand-over payload, asked for as the daemon does before a hand-over.
    MapsActivity offered;
    // Asked while the app is still running, since the answer comes from the live process; the
    // saved record is read only after the stop below.
    ASSERT_TRUE(handedOver(offered));
    EXPECT_TRUE(offered.isPresentingSelectedPlace()) << "the card shows the first of the results";
    EXPECT_EQ(offered.selectedPlaceIndex(), 0u);
    ASSERT_EQ(offered.searchPlacesCount(), 3u) << "the cafes' list";
    EXPECT_EQ(offered.searchPlaces()[0].geoMapItem().muid, 7001u);

    // Stopped, the app saves the same record, its places with their optional data.
    EXPECT_EQ(harness.stop(kAppJob), 0);
    // Read once without polling: the process has ended, so whatever it saves on its way out is
    // already on disk.
    auto saved = savedActivity();
    ASSERT_TRUE(saved) << "\"MapsActivity\" in the app's defaults";
    MapsActivity stripped = *saved;
    std::vector<kestros::maps::MapItemStorage> places;
    for (const auto& place : saved->searchPlaces()) places.push_back(place.stripped());
    stripped.setSearchPlaces(std::move(places));
    EXPECT_EQ(stripped.data(), offered.data()) << printed(stripped) << "\n" << printed(offered);
}

// With one place found, the saved record holds that place alone, which the chrome shows on a card
// when the app starts again.
TEST_F(PeltoMapsWalkTest, TheSavedStateReopensTheCard) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::ui::kEventInjectionEntitlement, Value(true)},
                                                                  {kPeltoScriptedTestServiceEntitlement, Value(true)}})));
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    Walk walk;
    ASSERT_NO_FATAL_FAILURE(walkToCard(walk, kBakeries));
    // Stopping the app is what makes it save here; unlike the tests that follow, this one does not
    // send it behind first.
    ASSERT_TRUE(restart());
    auto saved = savedActivity();
    ASSERT_TRUE(saved) << "\"MapsActivity\" in the app's defaults";
    ASSERT_EQ(saved->searchPlacesCount(), 1u);
    EXPECT_EQ(saved->searchPlaces()[0].geoMapItem().muid, 7003u);
    const std::string out = harness.output(kAppJob);
    // The walk itself has already logged the card as a mode, so the log must be cut at the
    // restart. The last launch line marks the new process, and the last "terminated" line before
    // it marks the end of the old one; the mode is searched for from there.
    const size_t relaunch = out.rfind(std::string("taking events on ") + kEventsName);
    const std::string before = out.substr(0, relaunch);
    const size_t start = before.rfind("PeltoMaps: terminated");
    ASSERT_NE(start, std::string::npos);
    EXPECT_NE(out.find("mode = <PeltoPlaceCardViewController", start), std::string::npos) << "the card is a mode again";
    Picture reopened = screenAfter(Picture(), "reopened");
    EXPECT_TRUE(reopened.hasWhiteText());
    // An exact match of pixels: the restored card must be drawn just as the tapped one was, down
    // to its layout and texts.
    EXPECT_EQ(reopened.pixels, walk.card.pixels) << "the app opens on the card";
}

// Sent behind on a card of a one-place list, the app comes back on that card: the record's place
// is the card's, named in its heading.
TEST_F(PeltoMapsWalkTest, SentBehindOnACardTheAppRestartsOnTheSavedCard) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::ui::kEventInjectionEntitlement, Value(true)},
                                                                  {kPeltoScriptedTestServiceEntitlement, Value(true)},
                                                                  {kestros::scene::kScenePublisherEntitlement, Value(true)}})));
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    Walk walk;
    ASSERT_NO_FATAL_FAILURE(walkToCard(walk, kBakeries));
    MapsActivity saved;
    PeltoVisiblePage restored;
    ASSERT_NO_FATAL_FAILURE(sendBehindAndRestart(saved, restored, "PlaceCardViewController"));
    const auto names = placeNames(saved);
    ASSERT_EQ(names.size(), 1u) << printed(saved);
    EXPECT_TRUE(saved.isPresentingSelectedPlace());
    EXPECT_EQ(saved.selectedPlaceIndex(), 0u);
    // The heading holds the name, a line break and the kind of place, as in "Lintukoto Coffee
    // Loft\nCafe", so the part before the break is the name. Without a break the whole label is
    // compared.
    EXPECT_EQ(restored.labels.front().substr(0, restored.labels.front().find('\n')), names[0]) << "the card's heading";
    // The walk accounts for the first of these lines, so a second must come from the restarted
    // app.
    EXPECT_GT(occurrences("mode = <PeltoPlaceCardViewController"), 1u) << "the card is a mode again";
}

// Sent behind on a list of results, the app comes back on a list of the record's places, in its
// order, titled by their count.
TEST_F(PeltoMapsWalkTest, SentBehindOnAResultsListTheAppRestartsOnTheSavedList) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::ui::kEventInjectionEntitlement, Value(true)},
                                                                  {kPeltoScriptedTestServiceEntitlement, Value(true)},
                                                                  {kestros::scene::kScenePublisherEntitlement, Value(true)}})));
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    Walk walk;
    // Stops one step short of the card, so that the state being saved is the list itself with no
    // place chosen.
    ASSERT_NO_FATAL_FAILURE(walkToResults(walk, kCafes));
    MapsActivity saved;
    PeltoVisiblePage restored;
    ASSERT_NO_FATAL_FAILURE(sendBehindAndRestart(saved, restored, "PeltoSearchResultsViewController"));
    const auto names = placeNames(saved);
    ASSERT_EQ(names.size(), 3u) << printed(saved);
    EXPECT_FALSE(saved.isPresentingSelectedPlace());
    EXPECT_EQ(restored.title, "3 Results");
    // The rows on screen name the record's places, in order.
    std::vector<std::string> rowNames;
    // Keeps only the labels that are exactly a place's name, in the order they appear on screen,
    // and leaves out ratings, distances and the like.
    for (const auto& text : restored.labels)
        if (std::find(names.begin(), names.end(), text) != names.end()) rowNames.push_back(text);
    // Not all three rows need fit on the screen, so two are enough.
    ASSERT_GE(rowNames.size(), 2u) << joined(restored.labels);
    // Compared with as many names from the start of the record as there are rows: with two rows on
    // screen, the first two of the three names.
    EXPECT_EQ(rowNames, std::vector<std::string>(names.begin(), names.begin() + std::ptrdiff_t(rowNames.size())));
    // The second cafe has no reviews: its row says so in words from the string table.
    const auto second = std::find(restored.labels.begin(), restored.labels.end(), names[1]);
    ASSERT_NE(second, restored.labels.end());
    EXPECT_NE(std::find(second, restored.labels.end(), "No Reviews"), restored.labels.end()) << joined(restored.labels);
    EXPECT_GT(occurrences("mode = <PeltoSearchResultsViewController"), 1u) << "the list is a mode again";
}

TEST_F(PeltoMapsWalkTest, TheDiagnosticSignalLogsTheModesAndPages) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::ui::kEventInjectionEntitlement, Value(true)},
                                                                  {kPeltoScriptedTestServiceEntitlement, Value(true)}})));
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    // The pid comes from the launcher's job, so the signal goes to the app alone. The app answers
    // in its log, which the next two checks wait for.
    ASSERT_EQ(::kill(harness.pid(kAppJob), kPeltoDiagnosticSignal), 0);
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "Modes ("));
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "VCs "));
}

TEST_F(PeltoMapsWalkTest, TheCachedCategoriesShowWithTheMapServiceGone) {
    ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kestros::ui::kScreenshotEntitlement, Value(true)},
                                                                  {kestros::ui::kEventInjectionEntitlement, Value(true)},
                                                                  {kPeltoScriptedTestServiceEntitlement, Value(true)}})));
    ASSERT_NO_FATAL_FAILURE(layOutDevice());
    ASSERT_TRUE(startApp());
    // The steps to Nearby are repeated here and not taken from walkToResults(), because this test
    // goes no further and needs each screen only to differ from the one before.
    Picture home = screenAfter(Picture(), "home");
    ASSERT_TRUE(swipe(78, 180, 78, 60));
    Picture scrolled = screenAfter(home, "home-scrolled");
    ASSERT_TRUE(tap(78, 168));
    Picture nearby = screenAfter(scrolled, "nearby");
    const fs::path cache = kestros::root::path("/var/mobile/Library/Caches/Maps/cat.dat");
    std::error_code ec;
    EXPECT_GT(fs::file_size(cache, ec), 0u) << cache;

    // Removed between the two runs, so the restarted process finds no fixture to answer from and
    // can only have the categories from its own cache.
    fs::remove(kestros::root::path(kestros::maps::kMapServiceFixturePath));
    ASSERT_TRUE(restart());
    // The same gestures at the same points as in the first run, so the two Nearby pictures differ
    // only if their content does.
    home = screenAfter(Picture(), "home-offline");
    ASSERT_TRUE(swipe(78, 180, 78, 60));
    scrolled = screenAfter(home, "home-scrolled-offline");
    ASSERT_TRUE(tap(78, 168));
    Picture offline = screenAfter(scrolled, "nearby-offline");
    EXPECT_EQ(offline.pixels, nearby.pixels) << "the same categories, from the cache";
}

}  // namespace
}  // namespace peltomaps
