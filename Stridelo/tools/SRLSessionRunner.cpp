/*
 * Runs one workout session from the command line, without the app's screens, and prints what
 * happens as lines on standard output. parseRunnerOptions turns the arguments into options, and
 * runSession sets up root, clock and script, then either starts a session or takes up a stored
 * recovery point. Nothing moves unless runSession pumps the main run loop: the recovery timer
 * fires there, and the waits for a save are pump loops too. RunnerDelegate is the link back,
 * printing the session's reports, keeping the recovery point up to date and recording the flags
 * that runSession waits on and turns into the exit code.
 */
#include "Stridelo/tools/SRLSessionRunner.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityEnergyBurnAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityRecoveryStore.h"
#include "Stridelo/Session/SRLSessionActivityTimeAccumulator.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthService.h"
#include "kestros/health/Quantity.h"
#include "kestros/health/WorkoutScript.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/metrics/PowerLogLibrary.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"

namespace stridelo::runner {

namespace health = kestros::health;
namespace plist = kestros::plist;
using namespace std::chrono_literals;
using kestros::Error;

namespace {

// Usage text only. The rule itself is the duration computed in runSession, so the two have to be
// changed together.
constexpr char kDefaultDuration[] = "the script's last offset, else 1800 s";
constexpr char kAppDomain[] = "com.quillon.Stridelo";
// A recovery point older than this is ended and saved, not resumed (the app delegate's rule).
constexpr double kMaxRecoveryTimeInterval = 3600;
constexpr char kFakeMaxRecoveryTimeIntervalKey[] = "FakeMaxRecoveryTimeInterval";

// Flushes after each line, because --crash-at ends the process with SIGKILL and anything still in
// the stdio buffer would be lost with it.
void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The system log to standard output: the app's "[WRKT] " lines as they are, others marked.
class StdoutLogSink final : public kestros::log::Sink {
public:
    void write(const kestros::log::Record& record) override {
        const std::string_view message = record.message;
        if (message.starts_with("[WRKT] ")) say(std::string(message));
        else say("log: " + std::string(message));
    }
};

std::string formatNumber(double v) { return fmt::format("{:.1f}", v); }

// A quantity that yields no value in the unit reads as 0, so a 0.0 in the summary can mean either
// nothing measured or no value at all.
double quantityIn(const health::QuantityPtr& q, const health::Unit& unit) {
    return health::doubleValueForUnit(q, unit).value_or(0);
}

// The root controller's and the application delegate's part: prints what the session says,
// stores recovery points and clears them once the workout is saved.
class RunnerDelegate final : public SRLSessionActivityDelegate, public SRLSessionActivitySavingDelegate {
public:
    explicit RunnerDelegate(bool verbose) : verbose_(verbose) {}

    // Each state change also offers a recovery point, so a pause or an end is on record at once
    // and does not wait for the next timer tick.
    void activityDidChangeFromStateToState(SRLSessionActivity& session, SRLSessionActivityState from,
                                           SRLSessionActivityState to) override {
        say(fmt::format("delegate: state {} -> {}", stateName(from), stateName(to)));
        storeRecoveryPoint(session);
    }
    void activityDidCompleteWorkout(SRLSessionActivity&, const std::shared_ptr<health::Workout>& workout,
                                    SRLSessionActivityEndReason reason) override {
        say(fmt::format("delegate: completed, end reason {}", reasonName(reason)));
        // Set before the check for a missing workout, since a session that ended without ever
        // beginning has completed as well. runSession reads the flag to decide whether it still
        // has to end the session itself.
        completed = true;
        summary = workout;
        if (!workout) {
            say("summary: none (the workout never began)");
            return;
        }
        const auto metadata = workout->metadata();
        say(fmt::format("summary: type={} start={:.0f} end={:.0f} duration={} s distance={} m energy={} kcal basal={} kcal "
                        "events={}",
                        workout->workoutActivityType(), workout->startDate(), workout->endDate(),
                        formatNumber(workout->duration()),
                        formatNumber(quantityIn(workout->totalDistance(), health::kUnitMeter)),
                        formatNumber(quantityIn(workout->totalEnergyBurned(), health::kUnitKilocalorie)),
                        formatNumber(quantityIn(workout->totalBasalEnergyBurned(), health::kUnitKilocalorie)),
                        workout->workoutEvents().size()));
        say("summary metadata: " + plist::encodeJson(metadata, false).valueOr("?"));
    }
    void activityDidUpdateEnergyBurnAccumulator(SRLSessionActivity&, SRLSessionActivityEnergyBurnAccumulator& a) override {
        say(fmt::format("delegate: energy {} kcal active, {} kcal basal", formatNumber(a.totalActiveCaloriesBurned()),
                        formatNumber(a.totalBasalCaloriesBurned())));
    }
    void activityDidUpdateDistanceAccumulator(SRLSessionActivity&, SRLSessionActivityDistanceAccumulator& a) override {
        say(fmt::format("delegate: distance {} m", formatNumber(a.distance())));
    }
    void activityDidUpdateTimeAccumulator(SRLSessionActivity& session, SRLSessionActivityTimeAccumulator&) override {
        // The time report is the frequent one, so it appears only with --verbose.
        if (verbose_) say(fmt::format("delegate: time {} s", formatNumber(session.duration())));
    }
    void activityDidUpdateHeartRateAccumulator(SRLSessionActivity&, SRLSessionActivityHeartRateAccumulator& a) override {
        const double rate = a.currentHeartRate();
        // Prints changes only. The remembered rate starts at -1, so a first reading of 0 still
        // counts as a change.
        if (rate == lastHeartRate_) return;
        lastHeartRate_ = rate;
        say(fmt::format("delegate: heart rate {:.0f} bpm", rate));
    }
    void activityDidUpdatePace(SRLSessionActivity&, double pace) override {
        if (pace == lastPace_) return;
        lastPace_ = pace;
        say(fmt::format("delegate: pace {:.3f}", pace));
    }
    void activityDidUpdateIsGPSAvailable(SRLSessionActivity&, bool available) override {
        say(fmt::format("delegate: GPS available {}", available ? "YES" : "NO"));
    }
    void activityDidUpdateHeartRateUpdatesSuspended(SRLSessionActivity&, bool suspended) override {
        say(fmt::format("delegate: heart-rate updates suspended {}", suspended ? "YES" : "NO"));
    }
    void activityDidProgressTowardsGoal(SRLSessionActivity&, const std::shared_ptr<SRLSessionActivityGoal>&,
                                        double factor) override {
        // Prints only when the progress enters another tenth. Starting from 0, a factor of 0.08
        // stays silent, 0.12 is printed, 0.19 is silent again and 0.21 is printed. A fall into a
        // lower tenth is printed too.
        if (std::floor(factor * 10) == std::floor(lastFactor_ * 10)) return;
        lastFactor_ = factor;
        say(fmt::format("delegate: goal progress {:.2f}", factor));
    }
    void activityDidReachProgressEvent(SRLSessionActivity&, const std::shared_ptr<SRLSessionActivityProgressEvent>& event,
                                       const std::shared_ptr<SRLSessionActivityGoal>&) override {
        say("delegate: progress event " + event->description());
    }
    void activityWillSaveWorkout(SRLSessionActivity&, const std::shared_ptr<health::ActiveWorkout>&) override {
        say("saving delegate: will save");
    }
    void activityDidSaveWorkout(SRLSessionActivity&, const std::shared_ptr<health::ActiveWorkout>& workout, bool success) override {
        say(fmt::format("saving delegate: did save, success {}", success ? "YES" : "NO"));
        // Set for a failure as well as a success: runSession's wait loops look at this flag and
        // would otherwise run to their limit after a failed save. The separate saved flag carries
        // the outcome to the exit code.
        saveAnswered = true;
        saved = success;
        // As the application delegate: a saved workout needs no recovery point, and it becomes the
        // smart goal store's last workout and counts for its activity type; a failed save keeps the
        // point and counts nothing.
        if (!success) return;
        say("recovery: clearing the recovery point");
        health::healthLog(health::kHealthLogLevelDebug, "[WRKT] Clearing recovery point");
        store.clearRecoveryPoint();
        if (!workout) return;
        goalStore().setCachedLastWorkout(workout);
        goalStore().registerWorkoutOccurence(workout);
        say(fmt::format("smart goal store: cached the last workout, counted a type {} workout", workout->workoutActivityType()));
    }

    // Built on first use, which is the first successful save; a run that saves nothing never
    // creates the store.
    SRLSmartGoalStore& goalStore() {
        if (!goalStore_) goalStore_ = std::make_unique<SRLSmartGoalStore>();
        return *goalStore_;
    }

    // _storeRecoveryPointIfNeeded: Paused, Running or Ended.
    void storeRecoveryPoint(SRLSessionActivity& session) {
        // Called on state changes and by runSession's timer. The state check keeps a session that
        // has not started, or is still recovering, from replacing the stored point.
        const auto state = session.state();
        if (state != SRLSessionActivityStatePaused && state != SRLSessionActivityStateRunning &&
            state != SRLSessionActivityStateEnded)
            return;
        health::healthLog(health::kHealthLogLevelDebug, "[WRKT] Storing recovery point, state={}", state);
        // shared_from_this requires the session to be held by a shared_ptr, which runSession's
        // local variable does.
        store.saveRecoveryPoint(SRLSessionRecoveryPoint::sessionRecoveryPointWithActivity(session.shared_from_this(), false));
        say(fmt::format("recovery: stored point at elapsed {} s", formatNumber(session.duration())));
    }

    static std::string stateName(SRLSessionActivityState s) {
        // Indexed by the raw state value, so the order here has to follow the enumeration. A value
        // above 4 is printed as its number instead of reading past the table.
        static const char* names[] = {"NotStarted", "Paused", "Running", "Ended", "Recovering"};
        return s <= 4 ? names[s] : std::to_string(s);
    }
    static std::string reasonName(SRLSessionActivityEndReason r) {
        static const char* names[] = {"Failed", "User", "Replaced", "ServerInitiated"};
        return r <= 3 ? names[r] : std::to_string(r);
    }

    SRLSessionActivityRecoveryStore store;
    bool completed = false;
    bool saveAnswered = false;
    bool saved = false;
    std::shared_ptr<health::Workout> summary;

private:
    std::unique_ptr<SRLSmartGoalStore> goalStore_;
    bool verbose_;
    double lastHeartRate_ = -1;
    // Starts at -2, so that a first pace of 0 or -1 still differs from it and is printed.
    double lastPace_ = -2;
    double lastFactor_ = 0;
};

// The app's bundle as root install lays it out on the device (its string tables give the
// activity names); the runner runs as the app.
void useAppBundle() {
    namespace fs = std::filesystem;
    const fs::path bundle = kestros::root::path("/Applications/Stridelo.app");
    std::error_code ec;
    // The final 0 tells setenv not to overwrite, so a bundle path already in the environment wins.
    // Without an Info.plist under the root the variable stays unset.
    if (fs::exists(bundle / "Info.plist", ec)) ::setenv("KESTROS_BUNDLE_PATH", bundle.c_str(), 0);
}

std::optional<double> parseNumber(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Accepts the text only if strtod consumed all of it: "12.5" passes, "12s" does not. Empty
    // text needs its own test because there the end pointer also stands on the terminator.
    // Refusing non-finite values matters to the range check in parseRunnerOptions, since NaN
    // compares false with both bounds and would slip through.
    if (text.empty() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Code 2 marks wrong usage; --help travels the same error path with code 0 and the usage text as
// its message.
Error usageError(const std::string& message) { return Error("StrideloSessionRunner", 2, message); }

// The usage counters and the power-log events recorded by this process.
void printRecords() {
    // Scalars and distributions are filtered by the app's name prefix, while power-log events are
    // printed whatever their name. A payload that cannot be encoded shows as "?".
    for (const auto& r : kestros::metrics::recorder().records()) {
        if (r.kind == kestros::metrics::Kind::Scalar && r.name.starts_with("com.quillon.Stridelo"))
            say(fmt::format("counter: {} = {}", r.name, r.value));
        else if (r.kind == kestros::metrics::Kind::Distribution && r.name.starts_with("com.quillon.Stridelo"))
            say(fmt::format("distribution: {} {}", r.name, formatNumber(r.real)));
        else if (r.kind == kestros::metrics::Kind::PowerLog)
            say(fmt::format("powerlog: category {} {} {}", r.category, r.name, plist::encodeJson(r.payload, false).valueOr("?")));
    }
}

// The session logs its power-log events through the client library the device keeps under its
// root; a bare root has none, and the run would print no events without saying why.
void checkPowerLogLibrary() {
    const std::filesystem::path library = kestros::root::path(kestros::metrics::kPowerLogLibraryPath);
    std::error_code ec;
    if (std::filesystem::exists(library, ec)) return;
    say("powerlog: no power-log library at " + library.string() +
        ", so no power-log events: lay out the root first with `kestrosctl --root " + kestros::root::deviceRoot().string() +
        " root install --build BUILD_DIR`");
}

// The maximum age of a resumable recovery point: the app's "FakeMaxRecoveryTimeInterval" when set.
double maxRecoveryTimeInterval() {
    auto value = kestros::prefs::copyAppValue(kFakeMaxRecoveryTimeIntervalKey, kAppDomain);
    // A value of another type or a non-finite one falls back to 3600 s. A setting of 0 makes every
    // point too old, because runSession compares with "at least".
    if (value && value->isNumber() && std::isfinite(value->asDouble())) return value->asDouble();
    return kMaxRecoveryTimeInterval;
}

}  // namespace

std::string runnerUsage() {
    // The text is a format string with a single placeholder, for the duration, so a literal brace
    // added here would have to be doubled. The other defaults are typed in by hand and do not
    // follow the code.
    return fmt::format(
        "usage: stridelo-session [options]\n"
        "  --root DIR            device root (else KESTROS_ROOT)\n"
        "  --script FILE         workout script (else the root's /var/mobile/Library/Health/WorkoutScript.json)\n"
        "  --activity N          workout activity type (37 running, 52 walking, 13 cycling, ...; 37)\n"
        "  --indoor              the indoor variant\n"
        "  --goal-type T         0 open, 1 distance, 2 time, 3 energy (0)\n"
        "  --goal-value V        metres, seconds or kilocalories\n"
        "  --duration S          end the workout at this elapsed time ({})\n"
        "  --pause-at S          pause at this elapsed time (repeatable)\n"
        "  --resume-at S         resume at this elapsed time (repeatable)\n"
        "  --crash-at S          kill the process (SIGKILL) at this elapsed time\n"
        "  --fast                virtual clock: the run takes about a second\n"
        "  --resume              take the recovery point (handed out once): go on with a recent one in\n"
        "                        session, else end and save it at the point's date\n"
        "  --no-save             do not save the ended workout\n"
        "  --recovery-interval S seconds between recovery points (15)\n"
        "  --verbose             also the per-second time ticks\n"
        "  --render DIR          write a PNG of each metric label view into DIR (no session)\n",
        kDefaultDuration);
}

// Reads left to right and stops at the first error. A repeated option replaces its earlier value,
// except --pause-at and --resume-at, which collect.
kestros::Result<RunnerOptions> parseRunnerOptions(const std::vector<std::string>& arguments) {
    RunnerOptions o;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) return std::nullopt;
            // Moves the outer loop's index on, so the value is not taken for the next option. The
            // name in a stays valid for the messages because it refers to the element, not to the
            // index.
            return arguments[++i];
        };
        auto number = [&](double low, double high) -> kestros::Result<double> {
            auto v = value();
            if (!v) return usageError(a + " needs a value");
            auto n = parseNumber(*v);
            // Both bounds are allowed values.
            if (!n || *n < low || *n > high) return usageError(fmt::format("{}: {} is not a number from {} to {}", a, *v, low, high));
            return *n;
        };
        constexpr double kWeek = 7 * 24 * 3600.0;
        if (a == "--help" || a == "-h") return Error("StrideloSessionRunner", 0, runnerUsage());
        if (a == "--root" || a == "--script" || a == "--render") {
            auto v = value();
            if (!v || v->empty()) return usageError(a + " needs a path");
            (a == "--root" ? o.root : a == "--script" ? o.script : o.render) = std::filesystem::path(*v);
        } else if (a == "--activity") {
            auto n = number(1, 3000);
            if (!n) return n.error();
            // The conversion drops a fraction, so 37.9 selects type 37.
            o.activityType = uint32_t(*n);
        } else if (a == "--indoor") {
            o.indoor = true;
        } else if (a == "--goal-type") {
            auto n = number(0, 3);
            if (!n) return n.error();
            o.goalType = uint32_t(*n);
        } else if (a == "--goal-value") {
            auto n = number(0, 1e7);
            if (!n) return n.error();
            o.goalValue = *n;
        } else if (a == "--duration" || a == "--pause-at" || a == "--resume-at" || a == "--crash-at") {
            auto n = number(0, kWeek);
            if (!n) return n.error();
            if (a == "--duration") o.duration = *n;
            else if (a == "--pause-at") o.pauseAt.push_back(*n);
            else if (a == "--resume-at") o.resumeAt.push_back(*n);
            else o.crashAt = *n;
        } else if (a == "--recovery-interval") {
            auto n = number(1, 3600);
            if (!n) return n.error();
            o.recoveryInterval = *n;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--resume") {
            o.resume = true;
        } else if (a == "--no-save") {
            o.save = false;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else {
            return usageError("unknown argument " + a);
        }
    }
    return o;
}

int runSession(const RunnerOptions& options) {
    // The root comes first because the bundle lookup, the script path and the recovery file below
    // are all resolved against it.
    if (options.root) kestros::root::setRoot(*options.root);
    if (!std::getenv("KESTROS_BUNDLE_PATH")) useAppBundle();
    // Rendering needs no session, so it leaves before the log, clock and script are set up.
    if (options.render) return renderLabelViews(*options.render);
    // The log goes to standard output through the sink instead of standard error, which keeps log
    // lines and the runner's own lines in one ordered stream. The mask is opened to debug level
    // because the recovery messages are logged there.
    kestros::log::setStderrEnabled(false);
    kestros::log::addSink(std::make_shared<StdoutLogSink>());
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));

    // Stays null in a real-time run; later code tests it to learn whether time is virtual.
    std::shared_ptr<kestros::time::ManualClock> clock;
    if (options.fast) {
        clock = std::make_shared<kestros::time::ManualClock>();
        // Virtual time starts at the real present, so dates in the workout and the recovery point
        // look like those of an ordinary run. Clock and scheduler are replaced before the health
        // service is first fetched and any session exists.
        clock->setWall(kestros::time::SystemClock().wallNanoseconds());
        kestros::time::setClock(clock);
        kestros::dispatch::useManualScheduler();
    }
    // One turn of the loop covers 1 s of virtual time or 100 ms of real time. Pause, resume, crash
    // and end times are checked once a turn, so they are met to within about one step.
    const auto step = options.fast ? kestros::time::Duration(1s) : kestros::time::Duration(100ms);
    auto pump = [&](kestros::time::Duration d) {
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d);
        // The manual scheduler does not run by itself, so its queued work is drained after each
        // turn.
        if (options.fast) kestros::dispatch::drain();
    };

    say("root: " + kestros::root::deviceRoot().string());
    checkPowerLogLibrary();
    say("recovery file: " +
        kestros::root::homePath(kestros::prefs::currentUser(), "Library/Workout/recovery.data").string());

    // The script: the given file, else the root's default one.
    auto& service = health::HealthService::shared();
    std::optional<double> scriptEnd;
    const std::filesystem::path scriptPath =
        options.script ? *options.script : kestros::root::path(health::kDefaultWorkoutScriptPath);
    if (options.script) service.setWorkoutScriptPath(*options.script);
    // A missing file is no error, even when named with --script; one that exists but cannot be
    // loaded ends the run with code 1.
    if (std::filesystem::exists(scriptPath)) {
        auto script = health::loadWorkoutScript(scriptPath);
        if (!script) {
            say("error: workout script " + scriptPath.string() + ": " + script.error().localizedDescription());
            return 1;
        }
        // Takes the offset of the last entry as it stands in the timeline, not the largest one.
        if (!script->timeline.empty()) scriptEnd = script->timeline.back().at;
        say(fmt::format("script: {} ({} steps)", scriptPath.string(), script->timeline.size()));
    } else {
        say("script: none (" + scriptPath.string() + " is missing): the workout has no readings");
    }
    // The option wins, then the script, then 1800 s: with a script ending at 900, --duration 600
    // ends at 600. A script with an empty timeline counts as having no end.
    const double duration = options.duration.value_or(scriptEnd.value_or(1800));

    // Done before the store is asked for a point or given one to save.
    SRLSessionActivity::registerArchiveClasses();
    auto delegate = std::make_shared<RunnerDelegate>(options.verbose);
    std::shared_ptr<SRLSessionActivity> session;

    if (options.resume) {
        // The store hands a point out once, so a second --resume without a new point in between
        // ends here with code 3.
        auto point = delegate->store.recoveryPoint();
        if (!point) {
            say("resume: no recovery point to resume");
            return 3;
        }
        session = point->activity();
        // A virtual clock goes on where the point was taken; the real one is where it is.
        if (clock && point->creationDate() > kestros::time::absoluteTime())
            clock->setWall(int64_t((kestros::time::unixFromAbsoluteTime(point->creationDate())) * 1e9));
        // The absolute value covers a real-time resume of a point from a fast run: one dated 1200
        // s ahead counts as 1200 s old and can be resumed, one 4000 s ahead is past the default
        // limit.
        const double age = std::fabs(kestros::time::absoluteTime() - point->creationDate());
        say(fmt::format("resume: recovery point of {:.0f}, state {}, elapsed {} s, {:.0f} s old", point->creationDate(),
                        RunnerDelegate::stateName(session->state()), formatNumber(session->duration()), age));
        // As the application delegate at launch: only a recent point of a workout still in session
        // is resumed; any other is ended and saved at the point's date.
        if (age >= maxRecoveryTimeInterval() || !session->isInSession()) {
            health::healthLog(health::kHealthLogLevelInfo, "[WRKT] Saving recovered workout, state={}", session->state());
            say(fmt::format("resume: ending and saving the recovered workout at its recovery point ({})",
                            session->isInSession() ? "too old" : "not in session"));
            // Attached before the save is requested, since the loop below waits for its answer.
            // The session's other delegate is not set on this path, so the completion summary is
            // not printed.
            session->setSavingDelegate(delegate);
            session->reattachEndAndSaveWorkoutWithEndDate(point->creationDate());
            // At most 600 steps, which is about a minute in real time or ten virtual minutes.
            for (int i = 0; i < 600 && !delegate->saveAnswered; ++i) pump(step);
            if (!delegate->saveAnswered) say("save: no answer");
            for (int i = 0; i < 5; ++i) pump(step);
            printRecords();
            // The session is released before the last turns, so that work its release may queue
            // still gets to run.
            session.reset();
            for (int i = 0; i < 3; ++i) pump(step);
            say("done");
            return delegate->saved ? 0 : 1;
        }
        health::healthLog(health::kHealthLogLevelInfo, "[WRKT] Resuming recovered workout, state={}", session->state());
        say("resume: resuming the recovered workout");
        session->setDelegate(delegate);
        session->setSavingDelegate(delegate);
        // The callback holds the session weakly, so that it does not by itself keep the session
        // alive.
        std::weak_ptr<SRLSessionActivity> weak = session;
        session->reactivateActivityWithDate(point->creationDate(), [weak] {
            if (auto s = weak.lock()) say(fmt::format("resume: reactivated at elapsed {} s", formatNumber(s->duration())));
        });
    } else {
        auto type = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(options.activityType, options.indoor);
        // Stays null for goal type 0, the open goal, where any --goal-value is ignored.
        health::QuantityPtr goalValue;
        if (options.goalType == 1) goalValue = health::Quantity::quantityWithUnit(health::kUnitMeter, options.goalValue);
        if (options.goalType == 2) goalValue = health::Quantity::quantityWithUnit(health::kUnitSecond, options.goalValue);
        if (options.goalType == 3) goalValue = health::Quantity::quantityWithUnit(health::kUnitKilocalorie, options.goalValue);
        session = SRLSessionActivity::create(type, SRLSessionActivityGoal::goalWithGoalTypeIdentifier(options.goalType, goalValue));
        // Both delegates are in place before tracking starts, so the first state change is already
        // printed and stored.
        session->setDelegate(delegate);
        session->setSavingDelegate(delegate);
        say(fmt::format("start: {} (type {}), goal type {}, until elapsed {:.0f} s", type->description(), options.activityType,
                        options.goalType, duration));
        session->resumeTracking();
    }

    // The application delegate's recovery timer.
    const auto interval =
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(options.recoveryInterval));
    // The callback refers to the local session variable, not to a copy, so the timer must be
    // invalidated before that variable goes away. With an interval of 15 it first fires after 15 s
    // and then every 15 s.
    auto recoveryTimer = kestros::runloop::Timer::create(interval, interval, [delegate, &session](kestros::runloop::Timer&) {
        if (session) delegate->storeRecoveryPoint(*session);
    });
    // Uses the mode that pump runs in; the timer would not fire from a mode the loop never enters.
    kestros::runloop::RunLoop::main()->addTimer(recoveryTimer, kestros::runloop::kDefaultMode);

    auto pauses = options.pauseAt;
    auto resumes = options.resumeAt;
    // Clock time since the workout began, with no pauses taken off, and 0 while there is no begin
    // date. All the option times are compared with this value, not with the session's own
    // duration.
    auto elapsed = [&] { return session->activityBeginDate() ? kestros::time::absoluteTime() - *session->activityBeginDate() : 0.0; };
    auto due = [&](std::vector<double>& at) {
        // Takes out one due entry and returns at once, because erasing invalidates the iterator.
        // The list needs no order, and two entries due together are handled in successive turns.
        for (auto it = at.begin(); it != at.end(); ++it)
            if (*it <= elapsed()) {
                at.erase(it);
                return true;
            }
        return false;
    };
    while (session->state() != SRLSessionActivityStateEnded) {
        pump(step);
        // Checked before pause, resume and end, so a crash due in the same turn comes first.
        // SIGKILL allows no cleanup: the last stored recovery point is what a later --resume
        // finds.
        if (options.crashAt && elapsed() >= *options.crashAt) {
            say(fmt::format("crash: killing the process at elapsed {:.0f} s", elapsed()));
            ::kill(::getpid(), SIGKILL);
        }
        // When a pause and a resume fall due in the same turn, the pause is applied first and the
        // resume follows it.
        if (due(pauses)) session->pauseTracking();
        if (due(resumes)) session->resumeTracking();
        // Tested after a turn has run, so a resumed workout already past the duration still gets
        // one step.
        if (elapsed() >= duration) break;
    }
    // Stopped before the end and the save, so that a late tick cannot store a new point after a
    // successful save has cleared it.
    recoveryTimer->invalidate();
    // As the root controller: a session that ended itself (another app's workout, a failure) has
    // reported its completion already; ending it again would report and count it twice. A
    // platform end without a completion still gets the wearer's end.
    if (delegate->completed) say("end: the session ended itself");
    else session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    pump(step);
    // With --no-save the recovery point stored at the end stays in place, since only a successful
    // save clears it.
    if (options.save) {
        session->saveWorkout();
        for (int i = 0; i < 600 && !delegate->saveAnswered; ++i) pump(step);
        if (!delegate->saveAnswered) say("save: no answer");
    }
    for (int i = 0; i < 5; ++i) pump(step);

    printRecords();
    session.reset();
    for (int i = 0; i < 3; ++i) pump(step);
    say("done");
    // Without saving, a finished run gives 0. With it, a failed save and one that was never
    // answered both give 1, because saved starts out false.
    return options.save && !delegate->saved ? 1 : 0;
}

}  // namespace stridelo::runner
