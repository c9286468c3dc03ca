// stridelo-session as another program runs it: the root's installed copy over the sample scripts,
// a 30-minute run with a pause, and a run killed mid-way that the next run resumes once.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/metrics/PowerLogLibrary.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Surface.h"

#ifndef STRIDELO_SESSION_BINARY
#error "STRIDELO_SESSION_BINARY names the runner"
#endif

namespace stridelo {
namespace {

namespace fs = std::filesystem;

// What one child process left behind. A failed popen, or a shell that did not exit normally,
// leaves status at -1, so tests of a killed run ask only for a nonzero status.
struct RunnerRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string output;
    std::vector<std::string> lines;

    // Counts lines, not occurrences, and matches substrings: a text found twice in one line counts
    // once, and a shorter text also counts the lines of longer ones that contain it.
    size_t count(const std::string& text) const {
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // Whether the texts come in this order, each on a later line than the one before.
    bool inOrder(const std::vector<std::string>& texts) const {
        // i is the next text to find. A line moves it on by at most one, unrelated lines are
        // passed over, and an empty list is in order.
        size_t i = 0;
        for (const auto& l : lines)
            if (i < texts.size() && l.find(texts[i]) != std::string::npos) ++i;
        return i == texts.size();
    }
};

// Each test drives the real binaries through run() and judges them by exit status, printed lines
// and the files left in the device root. Successive runs in one test share that root, which is how
// a recovery point gets from a killed run to the next.
class StrideloSessionProcessTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        // The base class comes first, because run() needs root() for its command line.
        DeviceTest::SetUp();
        // The root laid out as the guide does it (it places the power log's client library).
        const RunnerRun install = run("root install --build '" + std::string(STRIDELO_BUILD_DIR) + "'", KESTROSCTL_PATH);
        ASSERT_EQ(install.status, 0) << install.output;
        // run() starts the copy placed in the root, so installing must succeed before a test can
        // run the session program.
        auto installed = kestros::testing::installProgram(STRIDELO_SESSION_BINARY, root());
        ASSERT_TRUE(installed) << installed.error().description();
    }

    // Runs the session program or, when given its path, kestrosctl, both with --root first. args
    // goes into the shell command as it is, so callers quote paths that may hold spaces. stderr is
    // merged into the output, and a run that hangs is stopped after 120 s, which gives a nonzero
    // status.
    RunnerRun run(const std::string& args, const std::string& program = STRIDELO_SESSION_BINARY) {
        const std::string command = "timeout 120 " + kestros::testing::installedProgram(program, root()) + " --root '" +
                                    root().string() + "' " + args + " 2>&1";
        RunnerRun r;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
            // The pipe is read to its end before pclose waits for the child; otherwise a child
            // with much output could block on a full pipe.
            const int status = ::pclose(p);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Only text ended by a newline becomes a line: "a\nb" gives the one line "a", while output
        // keeps both.
        size_t start = 0;
        for (size_t end; (end = r.output.find('\n', start)) != std::string::npos; start = end + 1)
            r.lines.push_back(r.output.substr(start, end - start));
        return r;
    }

    static std::string script(const char* name) { return std::string(STRIDELO_SCRIPTS_DIR) + "/" + name; }

    // The smart goal store's cached last workout as the app reads it at launch: only a finished
    // workout record and its quantities decode (the store's own classes are not linked here, so
    // two readers stand in for them, keeping the fields checked).
    struct CachedQuantity final : kestros::plist::Archivable {
        std::string unit;
        double value = 0;
        std::string className() const override { return "HealthQuantity"; }
        void encodeWithCoder(kestros::plist::Archiver&) const override {}
    };
    struct CachedWorkout final : kestros::plist::Archivable {
        int64_t activityType = 0;
        double startDate = 0;
        double endDate = 0;
        std::shared_ptr<CachedQuantity> distance;
        std::shared_ptr<CachedQuantity> energy;
        std::string className() const override { return "HealthWorkout"; }
        void encodeWithCoder(kestros::plist::Archiver&) const override {}
    };
    // Decodes in two layers: the preferences file is a property list, and one of its data values
    // is itself a keyed archive of the workout. The class names must be registered before
    // unarchive meets them. Failures come back as errors, so the test can print the reason.
    kestros::Result<std::shared_ptr<CachedWorkout>> cachedLastWorkout() const {
        using kestros::plist::Unarchiver;
        kestros::plist::registerArchivableClass("HealthQuantity", [](Unarchiver& coder) -> kestros::Result<kestros::plist::ArchivablePtr> {
            auto q = std::make_shared<CachedQuantity>();
            // A missing field takes a default instead of failing the decode; the test's comparison
            // with the expected unit and value then shows it.
            q->unit = coder.decodeString("unit").value_or("");
            q->value = coder.decodeDouble("value").value_or(0);
            return kestros::plist::ArchivablePtr(q);
        });
        kestros::plist::registerArchivableClass("HealthWorkout", [](Unarchiver& coder) -> kestros::Result<kestros::plist::ArchivablePtr> {
            auto w = std::make_shared<CachedWorkout>();
            w->activityType = coder.decodeInt("activityType").value_or(0);
            w->startDate = coder.decodeDouble("startDate").value_or(0);
            w->endDate = coder.decodeDouble("endDate").value_or(0);
            auto distance = coder.decodeObjectOf<CachedQuantity>("totalDistance");
            // A quantity that fails to decode fails the whole workout, unlike the plain fields
            // above.
            if (!distance) return distance.error();
            auto energy = coder.decodeObjectOf<CachedQuantity>("totalEnergyBurned");
            if (!energy) return energy.error();
            w->distance = *distance;
            w->energy = *energy;
            return kestros::plist::ArchivablePtr(w);
        });
        std::ifstream in(kestros::root::homePath(kestros::prefs::currentUser(), "Library/Preferences/com.quillon.Stridelo.plist"),
                         std::ios::binary);
        // The parentheses around the first iterator keep this from being parsed as a function
        // declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto prefs = kestros::plist::decode(bytes);
        if (!prefs) return prefs.error();
        // The types are checked before the value is used, so a missing or differently typed entry
        // gives a readable error.
        if (!prefs->isDictionary() || !(*prefs)["SRLCachedLastWorkoutData"].isData())
            return kestros::Error("test", 1, "no cached last workout data");
        // The list names the classes the archive may hold: the workout and the quantities inside
        // it.
        return kestros::plist::unarchive<CachedWorkout>((*prefs)["SRLCachedLastWorkoutData"].dataValue(),
                                                        {"HealthWorkout", "HealthQuantity"});
    }

    // The file's presence after a run tells the tests whether a recovery point is still waiting.
    fs::path recoveryFile() const {
        return kestros::root::homePath(kestros::prefs::currentUser(), "Library/Workout/recovery.data");
    }
};

TEST_F(StrideloSessionProcessTest, AThirtyMinuteRunWithAPauseGoesThroughEveryStateAndCountsOnce) {
    // The pause lasts from 600 to 660, well inside the script, so the run must go back to Running
    // before it ends.
    const RunnerRun r = run("--script " + script("outdoor-run-30min.json") + " --fast --pause-at 600 --resume-at 660");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.inOrder({"delegate: state NotStarted -> Running", "delegate: state Running -> Paused",
                           "delegate: state Paused -> Running", "delegate: state Running -> Ended",
                           "delegate: completed, end reason User", "saving delegate: did save, success YES"}))
        << r.output;
    // The script's totals at 30 minutes.
    EXPECT_EQ(r.count("distance=5250.0 m energy=372.0 kcal basal=36.0 kcal events=2"), 1u) << r.output;
    EXPECT_EQ(r.count("\"SRLWorkoutMetadataKeyAverageHeartRate\":"), 1u);
    EXPECT_EQ(r.count("[WRKT] Changing activity state to 2"), 2u);
    EXPECT_EQ(r.count("powerlog: category 45 WorkoutDidStart {\"activityType\":37}"), 1u) << r.output;
    EXPECT_EQ(r.count("powerlog: category 45 WorkoutDidStop {\"activityType\":37}"), 1u);
    EXPECT_EQ(r.count("counter: com.quillon.Stridelo.activity.count = 1"), 1u);
    // Every "com.quillon.Stridelo.activity.*" counter was written once.
    std::vector<std::string> counters;
    // Only the name before " = " is kept. Two lines for one counter with different values, such as
    // 1 and then 2, thus still show up as duplicates.
    for (const auto& l : r.lines)
        if (l.starts_with("counter: com.quillon.Stridelo.activity.")) counters.push_back(l.substr(0, l.find(" = ")));
    EXPECT_EQ(counters.size(), 3u) << r.output;
    // adjacent_find sees only neighbours, so equal names must be sorted together first.
    std::sort(counters.begin(), counters.end());
    EXPECT_EQ(std::adjacent_find(counters.begin(), counters.end()), counters.end()) << r.output;
    // Saved, so no recovery point waits.
    EXPECT_EQ(r.count("recovery: clearing the recovery point"), 1u);
    EXPECT_FALSE(fs::exists(recoveryFile()));
    // SetUp installed the library, so the notice that it is absent must not appear.
    EXPECT_EQ(r.count("powerlog: no power-log library"), 0u);
    // The saved run is the smart goal store's last workout and counts once for outdoor running.
    const RunnerRun defaults = run("defaults read com.quillon.Stridelo", KESTROSCTL_PATH);
    ASSERT_EQ(defaults.status, 0) << defaults.output;
    // The listing shows the value as raw data, so this proves only that it was stored once;
    // cachedLastWorkout() then checks what is in it.
    EXPECT_EQ(defaults.count("SRLCachedLastWorkoutData = <"), 1u) << defaults.output;
    const auto cached = cachedLastWorkout();
    ASSERT_TRUE(cached) << cached.error().description();
    // A successful Result can still hold a null pointer. Each ASSERT here guards the dereferences
    // that follow it.
    ASSERT_TRUE(*cached);
    EXPECT_EQ((*cached)->activityType, 37);
    EXPECT_GT((*cached)->endDate, (*cached)->startDate);
    ASSERT_TRUE((*cached)->distance && (*cached)->energy);
    EXPECT_EQ((*cached)->distance->unit, "m");
    // The same 5250.0 m and 372.0 kcal as in the printed summary: what was cached must agree with
    // what was reported.
    EXPECT_DOUBLE_EQ((*cached)->distance->value, 5250.0);
    EXPECT_EQ((*cached)->energy->unit, "kcal");
    EXPECT_DOUBLE_EQ((*cached)->energy->value, 372.0);
    // 37 is the activity type of this run, and 1 the number of times it has been counted.
    EXPECT_TRUE(defaults.inOrder({"SRLOccurenceDictionaryVersion2 = {", "37 = 1;"})) << defaults.output;
}

// A session that ends itself (another app's workout) is not ended again by the runner: one
// completion, ServerInitiated, and the counters written once.
TEST_F(StrideloSessionProcessTest, ASessionEndedByAnotherAppsWorkoutCompletesAndCountsOnce) {
    const RunnerRun r = run("--script " + script("outdoor-run-interrupted-by-other-app.json") + " --fast");
    ASSERT_EQ(r.status, 0) << r.output;
    // The pair works together: this line allows one completion whatever its reason, and the next
    // requires that one to be ServerInitiated. A second completion with another reason would pass
    // the next line but fail here.
    EXPECT_EQ(r.count("delegate: completed"), 1u) << r.output;
    EXPECT_EQ(r.count("delegate: completed, end reason ServerInitiated"), 1u) << r.output;
    EXPECT_EQ(r.count("counter: com.quillon.Stridelo.activity.count = 1"), 1u) << r.output;
    // Without the value the text matches any write of this counter, so a write of 1 followed by a
    // write of 2 would count as two and fail.
    EXPECT_EQ(r.count("counter: com.quillon.Stridelo.activity.count"), 1u) << r.output;
    EXPECT_EQ(r.count("saving delegate: did save, success YES"), 1u) << r.output;
    EXPECT_EQ(r.count("distance=1020.0 m"), 1u) << r.output;
}

// At launch only a recent point of a workout still in session is resumed; an ended one, or one
// older than the maximum age, is ended and saved at its date, with no second run of the workout.
TEST_F(StrideloSessionProcessTest, AResumeOfAPointNotToResumeEndsAndSavesItAtThePointsDate) {
    const std::string s = script("outdoor-run-30min.json");
    // A null maxAge or secondRun leaves out that step for the case. branch is the reason the
    // runner must print in parentheses.
    struct Case {
        const char* name;
        const char* maxAge;  // "FakeMaxRecoveryTimeInterval", or none
        const char* secondRun;
        const char* branch;
    };
    // The first case resumes the point from 300, ends the session at 600 and skips the save, which
    // leaves the point of an ended workout. The second keeps the running workout's point but sets
    // the maximum age to 0, so its age alone rules it out.
    for (const Case& c : {Case{"an ended workout left unsaved", nullptr, "--resume --no-save --duration 600", "not in session"},
                          Case{"a point older than the maximum", "0", nullptr, "too old"}}) {
        SCOPED_TRACE(c.name);
        // The killed run supplies the recovery point that both cases start from.
        ASSERT_NE(run("--script " + s + " --fast --crash-at 300").status, 0);
        if (c.maxAge) {
            const std::string write = std::string("defaults write com.quillon.Stridelo FakeMaxRecoveryTimeInterval -real ") + c.maxAge;
            // Written by a separate process before the last run starts, so that run finds the
            // shorter limit in the preferences.
            ASSERT_EQ(run(write, KESTROSCTL_PATH).status, 0);
        }
        if (c.secondRun) {
            const RunnerRun ended = run("--script " + s + " --fast " + c.secondRun);
            ASSERT_EQ(ended.status, 0) << ended.output;
            // Makes sure the workout really ended here; otherwise the last run would meet a point
            // still in session and take another branch.
            ASSERT_EQ(ended.count("delegate: state Running -> Ended"), 1u) << ended.output;
        }
        const RunnerRun r = run("--script " + s + " --fast --resume");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.count(std::string("resume: ending and saving the recovered workout at its recovery point (") + c.branch + ")"),
                  1u)
            << r.output;
        EXPECT_EQ(r.count("[WRKT] Saving recovered workout, state="), 1u) << r.output;
        EXPECT_EQ(r.count("saving delegate: did save, success YES"), 1u) << r.output;
        // Going through Recovering would mean that the workout was reactivated, which this path
        // must not do.
        EXPECT_EQ(r.count("-> Recovering"), 0u) << r.output;
        EXPECT_EQ(r.count("[WRKT] Saved workout with success=YES"), 1u) << r.output;
        // The session delegate hears nothing of this path.
        EXPECT_EQ(r.count("delegate: state"), 0u) << r.output;
        EXPECT_EQ(r.count("delegate: completed"), 0u) << r.output;
        // Once the workout is saved its point must be gone, or a later launch could save it a
        // second time.
        EXPECT_FALSE(fs::exists(recoveryFile()));
        if (c.maxAge) {
            // Both cases share one root, so the limit is taken away again and can't affect a case
            // that runs after this one.
            ASSERT_EQ(run("defaults delete com.quillon.Stridelo FakeMaxRecoveryTimeInterval", KESTROSCTL_PATH).status, 0);
        }
    }
}

// A bare root has no power-log library: the runner says how to get one.
TEST_F(StrideloSessionProcessTest, WithoutThePowerLogLibraryItSaysHowToGetOne) {
    // SetUp has just installed the library. Removing that one file gives the state under test
    // while the rest of the root stays in place.
    fs::remove(kestros::root::path(kestros::metrics::kPowerLogLibraryPath));
    const RunnerRun r = run("--script " + script("outdoor-run-30min.json") + " --fast --duration 60");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.count("powerlog: no power-log library at "), 1u) << r.output;
    EXPECT_EQ(r.count("root install --build"), 1u) << r.output;
    // Without the library no event line may be printed, yet the session itself still finishes with
    // status 0.
    EXPECT_EQ(r.count("powerlog: category"), 0u) << r.output;
}

TEST_F(StrideloSessionProcessTest, KilledMidRunItLeavesAPointTheNextRunResumesOnce) {
    const std::string s = script("outdoor-run-30min.json");
    // With the default interval of 15 s, 900 is the 60th multiple, so the kill falls on a storing
    // time and the next run can expect a point at exactly 900.0 s.
    const RunnerRun crashed = run("--script " + s + " --fast --crash-at 900");
    EXPECT_NE(crashed.status, 0);
    EXPECT_EQ(crashed.count("crash: killing the process at elapsed 900 s"), 1u) << crashed.output;
    // The process kills itself without ending the session, so no completion is reported and the
    // file stays for the next run.
    EXPECT_EQ(crashed.count("delegate: completed"), 0u);
    EXPECT_TRUE(fs::exists(recoveryFile()));

    // The recovery keys, as kestrosctl shows them.
    const RunnerRun defaults = run("defaults read com.quillon.Stridelo", KESTROSCTL_PATH);
    ASSERT_EQ(defaults.status, 0) << defaults.output;
    // The last two keys are checked by name alone, since their values are not fixed by the test.
    for (const char* key : {"SRLSessionActivityRecoveryStoreHasRecoveryPoint = true",
                            "SRLSessionActivityRecoveryStoreDataVersion = 1", "SRLSessionActivityRecoveryStoreRecoveryDataTimestamp",
                            "SRLSessionActivityRecoveryStoreScreenLocked"})
        EXPECT_EQ(defaults.count(key), 1u) << key << "\n" << defaults.output;

    const RunnerRun resumed = run("--script " + s + " --fast --resume");
    ASSERT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_EQ(resumed.count("resume: recovery point of"), 1u) << resumed.output;
    EXPECT_EQ(resumed.count("state Running, elapsed 900.0 s"), 1u) << resumed.output;
    // "elapsed 90" is matched as a prefix, so 900.0 and 903.5 both pass: the clock may have moved
    // a little by the time the session is running again.
    EXPECT_TRUE(resumed.inOrder({"delegate: state Running -> Recovering", "delegate: state Recovering -> Running",
                                 "resume: reactivated at elapsed 90", "delegate: state Running -> Ended",
                                 "saving delegate: did save, success YES"}))
        << resumed.output;
    // The same total as the uninterrupted run: the distance from before the kill is neither lost
    // nor counted twice.
    EXPECT_EQ(resumed.count("distance=5250.0 m"), 1u) << resumed.output;

    // A point is handed out once.
    const RunnerRun again = run("--script " + s + " --fast --resume");
    EXPECT_EQ(again.status, 3) << again.output;
    EXPECT_EQ(again.count("resume: no recovery point to resume"), 1u);
}

TEST_F(StrideloSessionProcessTest, ATruncatedRecoveryFileGivesNoPointAndNoCrash) {
    const std::string s = script("outdoor-run-30min.json");
    ASSERT_NE(run("--script " + s + " --fast --crash-at 300").status, 0);
    ASSERT_TRUE(fs::exists(recoveryFile()));
    const auto size = fs::file_size(recoveryFile());
    // Half the file keeps a plausible beginning but breaks off inside the data, and the
    // preferences are left untouched, so the runner has to cope when it reads the file.
    fs::resize_file(recoveryFile(), size / 2);
    const RunnerRun r = run("--script " + s + " --fast --resume");
    // Status 3 is the ordinary answer for having no point; a crash while decoding would give a
    // different status.
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_EQ(r.count("resume: no recovery point to resume"), 1u) << r.output;
    EXPECT_EQ(r.count("[WRKT] Recovered activity (null)"), 1u) << r.output;
    EXPECT_EQ(r.count("delegate: state"), 0u) << r.output;
}

TEST_F(StrideloSessionProcessTest, TheRenderModesPicturesMatchTheGoldens) {
    // Checked in the test first, so missing fonts are reported by their own error and not as a
    // failed render run.
    ASSERT_TRUE(kestros::ui::text::checkFonts().ok()) << kestros::ui::text::checkFonts().error().description();
    // A folder beside the root and named after it, so the pictures don't land inside the device's
    // files.
    const fs::path out = root().parent_path() / (root().filename().string() + "-render");
    const RunnerRun r = run("--render '" + out.string() + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* name : {"labels-heartrate-1-measuring.png", "labels-heartrate-2-reading.png",
                             "labels-heartrate-4-remeasuring.png", "labels-heartrate-6-suspended.png",
                             "display-elapsed-time-59.75.png", "display-elapsed-time-90-00.png", "display-floppy-label.png",
                             "display-alternative-metric.png"}) {
        SCOPED_TRACE(name);
        // The picture must be readable before the comparison dereferences it; SCOPED_TRACE names
        // the one that failed.
        auto picture = kestros::ui::readPNG(out / name);
        ASSERT_TRUE(picture.ok()) << picture.error().description();
        auto result = kestros::ui::compareWithGolden(*picture, fs::path(STRIDELO_GOLDEN_DIR) / name, 8,
                                                     out / (std::string("actual-") + name), 20);
        EXPECT_TRUE(result.matched) << result.message;
    }
    fs::remove_all(out);
}

TEST_F(StrideloSessionProcessTest, BadArgumentsAreRefusedWithTheUsage) {
    // One argument of each kind: a value out of range, a value that is no number, an option
    // without its value, and an unknown option.
    for (const char* args : {"--activity 0", "--duration soon", "--pause-at", "--bogus"}) {
        SCOPED_TRACE(args);
        const RunnerRun r = run(args);
        EXPECT_EQ(r.status, 2) << r.output;
        // The usage goes to stderr and is seen here because run() merges the two streams.
        EXPECT_EQ(r.count("usage: stridelo-session"), 1u) << r.output;
    }
}

}  // namespace
}  // namespace stridelo
