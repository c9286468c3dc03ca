// The workout app as another program sees it under the launcher: Stridelo started by its job from
// its bundle in the device root (with the voice assistant's task in its launch options when the
// test says so), over the simulated health service's sample scripts, with kestrosctl writing its
// preferences and taking its screenshot. The crashed workouts it finds at launch are left by the
// workout runner, a real process killed with SIGKILL mid-run. The wearer's walk (list, goal page,
// countdown, pages, summary, Save) is kestrosctl's taps, swipes and crown turns, each screen
// checked on the app's own screenshot.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/health/Workout.h"
#include "kestros/health/WorkoutScript.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Surface.h"

#ifndef STRIDELO_BINARY
#error "STRIDELO_BINARY names the app's program"
#endif

namespace stridelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestros::plist::Value;

constexpr const char* kAppJob = "com.quillon.Stridelo";
constexpr const char* kRelaunchJob = "com.quillon.Stridelo.relaunch";
constexpr const char* kEvents = "taking events on com.quillon.Stridelo.event-injection";

class AppProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The app's bundle as root install lays it out.
        const fs::path bundle = root() / "Applications/Stridelo.app";
        fs::create_directories(bundle);
        fs::copy(STRIDELO_RESOURCES_DIR, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The simulated health feed: a 30-minute outdoor run, read by the app's workouts.
        const fs::path feed = kestros::root::path(kestros::health::kDefaultWorkoutScriptPath);
        fs::create_directories(feed.parent_path());
        fs::copy_file(std::string(STRIDELO_SCRIPTS_DIR) + "/outdoor-run-30min.json", feed,
                      fs::copy_options::overwrite_existing);
        // The wearer set up activity already: no set-up alert in the way.
        ASSERT_EQ(ctl("defaults write com.quillon.Stridelo com.quillon.health.stridelo.activitysetupcompleted -bool YES").first, 0);
    }
    void TearDown() override {
        for (const char* label : {kAppJob, kRelaunchJob}) {
            if (HasFailure()) std::cerr << "--- " << label << " ---\n" << harness.output(label) << "\n";
            (void)harness.stop(label);
        }
        ThreadedDeviceTest::TearDown();
    }

    // The root's installed kestrosctl, run as another program would: exit status and output.
    std::pair<int, std::string> ctl(const std::string& args) {
        const std::string program = ctlProgram_.empty() ? kestros::testing::installedProgram(KESTROSCTL_PATH, root()) : ctlProgram_;
        const std::string command = "timeout 120 " + program +
                                    " --root '" + root().string() + "' " + args + " 2>&1";
        std::pair<int, std::string> r{-1, ""};
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.second.append(buf, n);
            const int status = ::pclose(p);
            r.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return r;
    }

    // Starts the app's job (under `label`), opened for the voice request when one is given.
    ::testing::AssertionResult startApp(const char* label, const std::optional<kestros::af::AFStartWorkoutRequest>& voice = {}) {
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Stridelo/jobs/com.quillon.Stridelo.plist", STRIDELO_BINARY);
        if (!job) return ::testing::AssertionFailure() << job.error().description();
        job->label = label;
        job->runAtLoad = true;
        if (voice) {
            auto options = kestros::plist::encodeJson(
                Value::dictionary({{kestros::af::kAFVeloraTaskLaunchOptionKey, voice->dictionary()},
                                   {kestros::af::kAFVeloraTaskRequestIdLaunchOptionKey, Value("voice-1")}}),
                false);
            if (!options) return ::testing::AssertionFailure() << options.error().description();
            job->environment["KESTROS_LAUNCH_OPTIONS"] = *options;
        }
        if (auto s = harness.install(*job); !s) return ::testing::AssertionFailure() << s.error().description();
        if (!started_) {
            if (auto s = harness.start(); !s) return ::testing::AssertionFailure() << s.error().description();
            started_ = true;
        } else if (auto s = harness.launcher().startJob(label); !s) {
            return ::testing::AssertionFailure() << s.error().description();
        }
        if (!harness.waitForOutput(label, kEvents, 60s)) return ::testing::AssertionFailure() << "the app never took events";
        return ::testing::AssertionSuccess();
    }

    static kestros::af::AFStartWorkoutRequest voiceRequest(int64_t activity, int64_t location) {
        kestros::af::AFStartWorkoutRequest r;
        r.setWorkoutActivityType(activity);
        r.setWorkoutLocationType(location);
        r.setSkipActivitySetup(true);
        return r;
    }

    fs::path recoveryData() const { return root() / "var/mobile/Library/Workout/recovery.data"; }

    // A run of the workout runner killed (SIGKILL) after `seconds` of running: its recovery point
    // stays, as a crashed app's does.
    void leaveCrashedRun(int seconds) {
        const std::string command = "timeout 120 " + std::string(STRIDELO_SESSION_BINARY) + " --root '" + root().string() +
                                    "' --crash-at " + std::to_string(seconds) + " > '" + (root() / "runner.log").string() +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
        ASSERT_TRUE(fs::exists(recoveryData()));
    }

    kestros::testing::ProcessHarness harness;
    bool started_ = false;
    // The entitled copy in the root, once placed: a kestrosctl rebuilt meanwhile in the build
    // folder is another program, without the entitlements.
    std::string ctlProgram_;
};

TEST_F(AppProcessTest, TheAppOpensOnTheActivityListAndServesItsScreen) {
    // kestrosctl asks the app for its screen as an entitled tool does.
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.screenshot", Value(true)}})));
    ASSERT_TRUE(startApp(kAppJob));
    const fs::path png = root() / "list.png";
    auto shot = ctl("screenshot --app com.quillon.Stridelo --out '" + png.string() + "'");
    ASSERT_EQ(shot.first, 0) << shot.second;
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = kestros::ui::decodePNG(bytes);
    ASSERT_TRUE(picture.ok()) << picture.error().description();
    const bool drawn = std::any_of(picture->pixels.begin(), picture->pixels.end(), [](uint32_t p) { return p != 0xFF000000u; });
    EXPECT_TRUE(drawn) << "the app's own screen, not a black one";
}

TEST_F(AppProcessTest, WithFitnessTrackingOffAVoiceStartFailsWith103) {
    ASSERT_EQ(ctl("defaults write com.quillon.fitness FitnessTrackingEnabled -bool NO").first, 0);
    ASSERT_TRUE(startApp(kAppJob, voiceRequest(kestros::af::kAFWorkoutActivityTypeWalking, kestros::af::kAFWorkoutLocationTypeOutdoor)));
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Handled VeloraTask with error: Error(domain=com.quillon.assistanttask.workout.error, code=103)", 30s));
}

TEST_F(AppProcessTest, AVoiceStartForWalkingStartsTheWorkout) {
    ASSERT_TRUE(startApp(kAppJob, voiceRequest(kestros::af::kAFWorkoutActivityTypeWalking, kestros::af::kAFWorkoutLocationTypeOutdoor)));
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Velora request, possible types: (SRLSessionActivityType(type=Outdoor Walk, isIndoor=NO))", 30s));
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Handled VeloraTask with error: (null)", 30s));
}

TEST_F(AppProcessTest, ARunKilledMidWayIsResumedAtRelaunch) {
    leaveCrashedRun(3);
    ASSERT_TRUE(startApp(kAppJob));
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Resuming recovered workout, state=2", 30s));
    // The resumed workout goes on: it is Running again and stores its own points.
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Changing activity state to 2", 30s));
}

TEST_F(AppProcessTest, APointOlderThanTheMaximumIsSavedAndTheListShows) {
    ASSERT_EQ(ctl("defaults write com.quillon.Stridelo FakeMaxRecoveryTimeInterval -int 1").first, 0);
    leaveCrashedRun(3);
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(startApp(kAppJob));
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Saving recovered workout, state=2", 30s));
    // Saved into the health store's file, and the point gone.
    const fs::path saved = root() / "var/mobile/Library/Health/workouts.plist";
    for (int i = 0; i < 200 && (fs::exists(recoveryData()) || !fs::exists(saved)); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(recoveryData()));
    auto workouts = kestros::plist::readFile(saved);
    ASSERT_TRUE(workouts.ok()) << workouts.error().description();
    EXPECT_NE(harness.output(kAppJob).find("Updating activity list"), std::string::npos);
}

TEST_F(AppProcessTest, WithButtonPauseOnASideButtonTapPausesTheResumedRun) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.event-injection", Value(true)},
                                                                            {"com.quillon.kestros.ui.screenshot", Value(true)}})));
    ASSERT_EQ(ctl("defaults write com.quillon.Stridelo SRLHardwareButtonPauseEnabled -bool YES").first, 0);
    leaveCrashedRun(3);
    ASSERT_TRUE(startApp(kAppJob));
    ASSERT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Resuming recovered workout, state=2", 30s));
    ASSERT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Changing activity state to 2", 30s));
    const fs::path png = root() / "in-session.png";
    auto shot = ctl("screenshot --app com.quillon.Stridelo --out '" + png.string() + "'");
    EXPECT_EQ(shot.first, 0) << shot.second;
    auto press = ctl("ui --app com.quillon.Stridelo press side");
    ASSERT_EQ(press.first, 0) << press.second;
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Changing activity state to 1", 30s));
}

// --- The wearer's walk through the screens ---------------------------------------------------
//
// Screens are read from the app's own screenshots (`screenshot --app`); places below are pixels
// of the 2x picture (312 x 390) and taps are screen points (156 x 195), as a wearer's finger.

struct Rgb {
    int r, g, b;
};

class AppWalkTest : public AppProcessTest {
protected:
    void SetUp() override {
        AppProcessTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.event-injection", Value(true)},
                                                                                {"com.quillon.kestros.ui.screenshot", Value(true)}})));
        ctlProgram_ = kestros::testing::installedProgram(KESTROSCTL_PATH, root());
        ASSERT_NE(ctlProgram_, KESTROSCTL_PATH);
        // A brisk feed, so that a short run fills a visible share of the 5 km ring: 30 m
        // every second, samples every 2 s.
        std::string timeline;
        for (int t = 2; t <= 600; t += 2) {
            if (!timeline.empty()) timeline += ",\n";
            timeline += "{\"at\": " + std::to_string(t) + ", \"distance\": " + std::to_string(30 * t) +
                        ", \"activeEnergy\": " + std::to_string(0.2 * t) + ", \"basalEnergy\": " + std::to_string(0.02 * t) +
                        ", \"heartRate\": " + std::to_string(120 + (t / 10) % 20) + "}";
        }
        std::ofstream(kestros::root::path(kestros::health::kDefaultWorkoutScriptPath))
            << "{\"version\": 1, \"totals\": \"cumulative\", \"timeline\": [\n" << timeline << "\n]}\n";
        pictures_ = root() / "walk";
        fs::create_directories(pictures_);
    }

    // The app's screen now, kept as NAME.png in the test's folder (and in $STRIDELO_WALK_PNG_DIR).
    kestros::ui::Surface shot(const std::string& name) {
        const fs::path png = pictures_ / (name + ".png");
        auto r = ctl("screenshot --app com.quillon.Stridelo --out '" + png.string() + "'");
        EXPECT_EQ(r.first, 0) << r.second;
        auto picture = kestros::ui::readPNG(png);
        if (!picture.ok()) {
            ADD_FAILURE() << name << ": " << picture.error().description();
            return kestros::ui::Surface::make(312, 390);
        }
        if (const char* dir = std::getenv("STRIDELO_WALK_PNG_DIR"); dir && *dir) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            fs::copy_file(png, fs::path(dir) / png.filename(), fs::copy_options::overwrite_existing, ec);
        }
        return std::move(*picture);
    }

    // Polls the screen until `showing` holds (a screen slides or fades in); the last picture
    // stays under NAME.png.
    template <typename Pred>
    ::testing::AssertionResult waitForScreen(const std::string& name, Pred showing, std::chrono::milliseconds timeout = 15s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (int i = 0; i < 200; ++i) {
            if (showing(shot(name))) {
                // Slid or faded in to rest: the picture kept is the settled screen.
                std::this_thread::sleep_for(700ms);
                if (showing(shot(name))) return ::testing::AssertionSuccess();
            }
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(300ms);
        }
        return ::testing::AssertionFailure() << "the screen " << name << " never showed (see " << (pictures_ / (name + ".png")) << ")";
    }

    ::testing::AssertionResult ui(const std::string& args) {
        auto r = ctl("ui --app com.quillon.Stridelo " + args);
        if (r.first == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << args << ": " << r.second;
    }

    static Rgb at(const kestros::ui::Surface& s, int x, int y) {
        // Places are given on the 2x picture; another scale reads the same point.
        const int px = x * s.width / 312, py = y * s.height / 390;
        if (px < 0 || py < 0 || px >= s.width || py >= s.height) return {0, 0, 0};
        const uint32_t p = s.at(px, py);
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }
    static bool white(Rgb c) { return c.r > 230 && c.g > 230 && c.b > 230; }
    static bool grey(Rgb c) { return c.r > 30 && c.r < 120 && std::abs(c.r - c.g) < 8 && std::abs(c.g - c.b) < 8; }
    static bool black(Rgb c) { return c.r < 16 && c.g < 16 && c.b < 16; }
    static bool lime(Rgb c) { return c.g > 200 && c.r > 140 && c.b < 170 && c.g > c.b + 60; }  // the list's and OK's green
    static bool blue(Rgb c) { return c.b > 180 && c.b > c.r + 60; }                               // the distance colour
    static bool bluish(Rgb c) { return c.b > 90 && c.b > c.r + 50; }                               // the countdown's darker ring

    // The page dots: `count` dots centred at `y`, `spacing` apart, the current one white.
    static int currentDot(const kestros::ui::Surface& s, int count, int firstX, int spacing, int y) {
        int current = -1;
        for (int i = 0; i < count; ++i) {
            const Rgb c = at(s, firstX + i * spacing, y);
            if (white(c)) {
                if (current >= 0) return -1;
                current = i;
            } else if (!grey(c)) {
                return -1;
            }
        }
        return current;
    }
    static int goalPage(const kestros::ui::Surface& s) { return currentDot(s, 4, 120, 24, 371); }
    static int sessionPage(const kestros::ui::Surface& s) { return currentDot(s, 7, 106, 20, 380); }

    fs::path pictures_;
};

TEST_F(AppWalkTest, AnOutdoorRunWithA5kmGoalFromTheListToTheSavedWorkout) {
    // The wearer counts distance in kilometres (the unit the goal page shows). A run shorter than
    // the auto-discard limit (a minute by default, the root's tests hold it) ends without a summary;
    // 20 s keeps this walk inside a test's time bound.
    ASSERT_EQ(ctl("defaults write com.quillon.fitness DistanceUnit.WalkingRunning -int 2").first, 0);
    ASSERT_EQ(ctl("defaults write com.quillon.Stridelo SRLAutoDiscardDurationLimit -int 20").first, 0);
    ASSERT_TRUE(startApp(kAppJob));

    // The activity list: Outdoor Walk, Outdoor Run, ... as green cells.
    ASSERT_TRUE(waitForScreen("01-list", [](const auto& s) { return lime(at(s, 290, 110)) && lime(at(s, 290, 137)) && black(at(s, 290, 91)); }));
    ASSERT_TRUE(ui("tap 78 68"));  // Outdoor Run
    // A first run asks once to carry the phone (stride calibration): OK.
    ASSERT_TRUE(waitForScreen("02-first-run-alert", [](const auto& s) { return lime(at(s, 40, 310)) && grey(at(s, 230, 310)); }));
    ASSERT_TRUE(ui("tap 40 168"));
    // The goal pages: energy, time, distance, open; two swipes to the left reach distance.
    ASSERT_TRUE(waitForScreen("03-goal-energy", [](const auto& s) { return goalPage(s) == 0; }));
    ASSERT_TRUE(ui("swipe 140 100 20 100"));
    ASSERT_TRUE(waitForScreen("04-goal-time", [](const auto& s) { return goalPage(s) == 1; }));
    ASSERT_TRUE(ui("swipe 140 100 20 100"));
    ASSERT_TRUE(waitForScreen("05-goal-distance", [](const auto& s) { return goalPage(s) == 2 && !blue(at(s, 40, 303)); }));
    // 5.00 km: the crown, 0.75 km a revolution (15 steps of 0.05 km); Start lights up once
    // there is a goal.
    ASSERT_TRUE(ui("turn 6.6667"));
    ASSERT_TRUE(waitForScreen("06-goal-5km", [](const auto& s) { return goalPage(s) == 2 && blue(at(s, 40, 303)); }));
    std::this_thread::sleep_for(1s);  // the crown comes to rest on its step
    ASSERT_TRUE(ui("tap 78 151"));  // Start

    // The countdown's ring, 3-2-1, then the workout runs.
    ASSERT_TRUE(waitForScreen("07-countdown", [](const auto& s) { return bluish(at(s, 20, 200)) && sessionPage(s) < 0; }, 10s));
    ASSERT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Changing activity state to 2", 20s));
    const auto running = std::chrono::steady_clock::now();

    // The pages open on the goal's metric, distance (page 3 of 0..6); swipes show each.
    ASSERT_TRUE(waitForScreen("08-page-3-distance", [](const auto& s) { return sessionPage(s) == 3; }));
    const char* names[] = {"09-page-0-controls", "10-page-1-elapsed-time", "11-page-2-pace", "",
                           "12-page-4-active-energy", "13-page-5-total-energy", "14-page-6-heart-rate"};
    for (int page = 4; page <= 6; ++page) {
        ASSERT_TRUE(ui("swipe 140 100 20 100"));
        ASSERT_TRUE(waitForScreen(names[page], [page](const auto& s) { return sessionPage(s) == page; }, 5s));
    }
    for (int page = 5; page >= 0; --page) {
        ASSERT_TRUE(ui("swipe 20 100 140 100"));
        const std::string name = page <= 2 ? names[page] : "15-back-to-page-" + std::to_string(page);
        ASSERT_TRUE(waitForScreen(name, [page](const auto& s) { return sessionPage(s) == page; }, 5s));
    }
    // The control page: End and Pause as grey discs, End's square white.
    ASSERT_TRUE(waitForScreen("09-page-0-controls", [](const auto& s) {
        return sessionPage(s) == 0 && grey(at(s, 78, 180)) && white(at(s, 78, 215)) && grey(at(s, 234, 180));
    }));

    // Past the auto-discard limit, so that the run is kept.
    std::this_thread::sleep_for(std::chrono::seconds(24) - (std::chrono::steady_clock::now() - running));
    ASSERT_TRUE(ui("tap 39 108"));  // End
    ASSERT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Changing activity state to 3", 20s));

    // The summary opens on its ring, fills it, then scrolls to the goal; swiped down, the ring
    // again: the distance arc from the top over the grey track.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(ui("swipe 78 40 78 180"));
    ASSERT_TRUE(waitForScreen("17-summary-ring", [](const auto& s) { return blue(at(s, 185, 75)) && grey(at(s, 156, 240)) && black(at(s, 156, 156)); }, 10s));
    // Swiped up to its end (bounded), the Save and Discard buttons.
    kestros::ui::Surface bottom;
    std::vector<uint32_t> last;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(ui("swipe 78 180 78 40"));
        std::this_thread::sleep_for(800ms);
        bottom = shot("18-summary-buttons");
        if (bottom.pixels == last) break;
        last = bottom.pixels;
    }
    // The first green button from the top is Save, under the point the wearer taps (78, 90).
    int top = -1, end = -1;
    for (int y = 0; y < 390; ++y) {
        const bool green = lime(at(bottom, 20, y));
        if (green && top < 0) top = y;
        if (!green && top >= 0) {
            end = y;
            break;
        }
    }
    ASSERT_GE(top, 0) << "no Save button at the summary's end";
    EXPECT_LT(top, 170) << "Save is not under (78, 90)";
    EXPECT_GT(end, 190) << "Save is not under (78, 90)";
    ASSERT_TRUE(ui("tap 78 90"));  // Save
    ASSERT_TRUE(waitForScreen("19-saved", [](const auto& s) { return at(s, 156, 146).g > 180 && at(s, 156, 146).r < 120; }, 5s));
    ASSERT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Saved workout with success=YES error=(null)", 20s));
    // Back on the list, the run first with its last distance.
    ASSERT_TRUE(waitForScreen("20-list-after", [](const auto& s) { return lime(at(s, 290, 70)) && lime(at(s, 290, 180)); }, 10s));

    // In the health store's file: one run, its 5 km distance goal and what the feed reported; and
    // the recovery point gone.
    for (int i = 0; i < 100 && fs::exists(recoveryData()); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(recoveryData()));
    auto saved = kestros::health::HealthService::shared().savedWorkouts();
    ASSERT_EQ(saved.size(), 1u);
    const auto& workout = *saved.front();
    EXPECT_EQ(workout.workoutActivityType(), kestros::health::kWorkoutActivityTypeRunning);
    EXPECT_EQ(workout.goalType(), kestros::health::kWorkoutGoalTypeDistance);
    ASSERT_TRUE(workout.goal());
    EXPECT_NEAR(workout.goal()->doubleValueForUnit(kestros::health::kUnitMeter).value_or(0), 5000, 1);
    ASSERT_TRUE(workout.totalDistance());
    // The feed's 30 m a second, over the time the run ran.
    EXPECT_GE(workout.duration(), 20);
    EXPECT_NEAR(workout.totalDistance()->doubleValueForUnit(kestros::health::kUnitMeter).value_or(0), 30 * workout.duration(),
                3 * workout.duration())
        << workout.description();
    EXPECT_NE(harness.output(kAppJob).find("[WRKT] Updating activity list with last workout " + workout.uuid().string()), std::string::npos);
}


TEST_F(AppWalkTest, AVoiceStartForWalkingRunsTheWorkoutOnItsPages) {
    ASSERT_TRUE(startApp(kAppJob, voiceRequest(kestros::af::kAFWorkoutActivityTypeWalking, kestros::af::kAFWorkoutLocationTypeOutdoor)));
    ASSERT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Velora request, possible types: (SRLSessionActivityType(type=Outdoor Walk, isIndoor=NO))", 30s));
    // A first walk may ask once about the phone first (as the list's start does): OK, and the
    // countdown and the workout follow.
    const auto end = std::chrono::steady_clock::now() + 40s;
    bool answered = false;
    while (harness.output(kAppJob).find("[WRKT] Changing activity state to 2") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        const auto s = shot("21-voice-start");
        if (!answered && lime(at(s, 40, 310)) && grey(at(s, 230, 310))) {
            ASSERT_TRUE(ui("tap 40 168"));
            answered = true;
        }
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Changing activity state to 2", 1s)) << "the voice start never ran the workout";
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "[WRKT] Handled VeloraTask with error: (null)", 30s));
    // Its pages, open on the elapsed time (page 1) as a run without a goal does.
    EXPECT_TRUE(waitForScreen("22-voice-pages", [](const auto& s) { return sessionPage(s) == 1; }));
}

}  // namespace
}  // namespace stridelo
