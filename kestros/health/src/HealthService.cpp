/*
 * Simulates the health service inside the process: it feeds a live workout from a script, keeps
 * heart-rate samples in memory and finished workouts in a file, and answers queries. Asynchronous
 * operations are posted through Impl::run to one serial queue, change state under the service lock
 * and collect their answers and delegate calls, which are made in order once the lock is released.
 * The usual path is begin, activate (which starts the feed), end and save; a detached workout is
 * fed again by re-attaching it. Where both locks are needed, the service lock is taken before the
 * workout's own.
 */
#include "kestros/health/HealthService.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "QueryRun.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Source.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"
#include "kestros/motion/MotionFeed.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::health {

namespace fs = std::filesystem;
using Calls = std::vector<std::function<void()>>;

// What the service keeps of the live workout it feeds (under the service's lock).
struct ActiveWorkout::Live {
    // The feed's own script: setting another one on the service does not change a workout already
    // begun.
    WorkoutScript script;
    // Index of the first step not yet applied. At the timeline's size nothing is left to feed.
    size_t next = 0;
    // Re-attached: steps before this offset only set totals and record heart rates.
    double skipStatesBefore = -1;
    // Sums so far, in meters and kilocalories. They start at zero with each attach, because the
    // script is then applied from its first step again.
    double distance = 0, active = 0, basal = 0;
    // Totals that came while paused, reported at the resume.
    bool heldDistance = false, heldActive = false, heldBasal = false;
    // Made the first time the feed has to wait for a step, then re-armed for each later one.
    std::shared_ptr<dispatch::TimerSource> timer;
    // Another workout took over: this one may be ended and saved, but never fed again.
    bool replaced = false;
};

namespace {

// A negative wait becomes zero, so a timer for a moment already past fires at once.
time::Duration seconds(double s) {
    return std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

// A missing total counts as 0, so such a workout sorts together with those that covered no
// distance.
double distanceMeters(const Workout& w) { return doubleValueForUnit(w.totalDistance(), kUnitMeter).value_or(0); }
double energyJoules(const Workout& w) { return doubleValueForUnit(w.totalEnergyBurned(), kUnitJoule).value_or(0); }

// Distances compare in meters and energies in joules, whatever unit a record carries, so miles and
// meters can be mixed in one list. A sample that is not a workout has 0 for both totals.
double sortValue(const Sample& s, WorkoutSortIdentifier key) {
    const auto* w = dynamic_cast<const Workout*>(&s);
    switch (key) {
        case WorkoutSortIdentifier::StartDate: return s.startDate();
        case WorkoutSortIdentifier::TotalDistance: return w ? distanceMeters(*w) : 0;
        case WorkoutSortIdentifier::Duration: return w ? w->duration() : s.endDate() - s.startDate();
        case WorkoutSortIdentifier::TotalEnergyBurned: return w ? energyJoules(*w) : 0;
    }
    return 0;
}

}  // namespace

// Refuses the whole list for one bad entry instead of dropping it: a save writes back what was
// read here, so an entry dropped silently would be gone from the file for good.
Result<std::vector<WorkoutPtr>> decodeSavedWorkouts(std::span<const uint8_t> bytes) {
    registerArchivableClasses();
    auto root = plist::decode(bytes);
    if (!root) return root.error();
    if (!root->isDictionary()) return healthError(kHealthErrorDatabaseInaccessible, "saved workouts: not a dictionary");
    const auto* version = root->get("version");
    if (!version || !version->isNumber() || version->asInt64() != 1)
        return healthError(kHealthErrorDatabaseInaccessible, "saved workouts: unknown version");
    const auto* list = root->get("workouts");
    if (!list || !list->isArray()) return healthError(kHealthErrorDatabaseInaccessible, "saved workouts: no list");
    // Checked before the reserve, so the memory set aside is bounded by the limit and not by a
    // count found in the file.
    if (list->size() > kMaxSavedWorkouts)
        return healthError(kHealthErrorDatabaseInaccessible, "saved workouts: too many entries");
    std::vector<WorkoutPtr> out;
    out.reserve(list->size());
    const auto allowed = allowedArchiveClassNames();
    for (size_t i = 0; i < list->size(); ++i) {
        const auto* entry = list->get(i);
        if (!entry->isData())
            return healthError(kHealthErrorDatabaseInaccessible, fmt::format("saved workouts: entry {} is not data", i));
        auto w = plist::unarchive<Workout>(entry->dataValue(), allowed);
        if (!w) {
            return healthError(kHealthErrorDatabaseInaccessible,
                               fmt::format("saved workouts: entry {}: {}", i, w.error().localizedDescription()));
        }
        // Users of the list dereference every record without a check, so a null one must not get
        // into it.
        if (!*w) return healthError(kHealthErrorDatabaseInaccessible, fmt::format("saved workouts: entry {} is nil", i));
        out.push_back(std::move(*w));
    }
    return out;
}

// Each workout becomes an archive of its own, stored as data in a dictionary with version 1, which
// is the layout decodeSavedWorkouts accepts. One record that cannot be archived fails the whole
// list, and the save then stops before it writes.
Result<std::string> encodeSavedWorkouts(const std::vector<WorkoutPtr>& workouts) {
    std::vector<plist::Value> entries;
    entries.reserve(workouts.size());
    for (const auto& w : workouts) {
        auto data = plist::archivedData(std::shared_ptr<const plist::Archivable>(w));
        if (!data) return data.error();
        entries.push_back(plist::Value::data(std::move(*data)));
    }
    auto bytes = plist::encodeBinary(
        plist::Value::dictionary({{"version", plist::Value(int64_t{1})}, {"workouts", plist::Value::array(std::move(entries))}}));
    if (!bytes) return bytes.error();
    return std::string(bytes->begin(), bytes->end());
}

// State shared by all operations, and the steps they are built from. A method ending in _locked
// expects the caller to hold mutex. The emit methods only append to the list of calls and reach no
// delegate themselves.
struct HealthService::Impl {
    // Guards the members below except queue, which is set once and read without it.
    std::mutex mutex;
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("com.quillon.health.service");

    // Tried after scriptOverride and before the default file.
    std::optional<fs::path> scriptPath;
    std::optional<WorkoutScript> scriptOverride;
    std::map<HealthOperation, std::deque<Error>> failures;
    // The workout begun or re-attached last. It may be ended or detached already, and stays here
    // until it is saved, replaced or reset.
    ActiveWorkoutPtr live;
    // Between resets samples are only appended: anchors are counts into this list, so taking one
    // out would shift the numbers of those after it.
    std::vector<QuantitySamplePtr> heartRates;  // the sample number is its index + 1
    // A strong reference, so an executed query goes on until stopQuery or a reset even when its
    // maker has dropped it.
    std::vector<std::shared_ptr<AnchoredObjectQuery>> anchored;
    std::vector<std::shared_ptr<ObserverQuery>> observers;
    std::map<std::string, double> keepAlives;  // identifier -> expiry
    // Per workout, how many timeline steps' heart rates were recorded.
    std::map<UUID, size_t> heartRateStepsRecorded;

    // Runs work on the queue under the lock, then the calls it collected, in order, unlocked.
    void run(std::function<void(Calls&)> work) {
        // The calls are made unlocked because a handler may call straight back into a method such
        // as savedWorkouts, which takes the same non-recursive mutex and would deadlock. They
        // still run on the serial queue, so everything one piece of work reports is out before the
        // next piece starts.
        queue->async([this, work = std::move(work)] {
            Calls out;
            {
                std::lock_guard l(mutex);
                work(out);
            }
            for (auto& c : out) c();
        });
    }

    // The error is removed as it is returned, so each one fails a single operation. Two errors
    // planted for Save fail the next two saves, oldest first.
    std::optional<Error> takeFailure_locked(HealthOperation op) {
        auto it = failures.find(op);
        if (it == failures.end() || it->second.empty()) return std::nullopt;
        Error e = it->second.front();
        it->second.pop_front();
        return e;
    }

    void reset() {
        std::lock_guard l(mutex);
        // Detached while live still names it, since detach_locked stops the motion timeline only
        // for the current workout. The null list means that no call is queued for it.
        if (live) detach_locked(live, nullptr);
        live.reset();
        scriptPath.reset();
        scriptOverride.reset();
        failures.clear();
        heartRates.clear();
        anchored.clear();
        observers.clear();
        keepAlives.clear();
        heartRateStepsRecorded.clear();
    }

    // The script of a begin or re-attach.
    Result<WorkoutScript> loadScript_locked() {
        // The order is the script set directly, then the caller's path, then the default file.
        if (scriptOverride) return *scriptOverride;
        const fs::path path = scriptPath ? *scriptPath : root::path(kDefaultWorkoutScriptPath);
        auto script = loadWorkoutScript(path);
        // Only a missing default file stands for a workout without readings. A missing file at a
        // path the caller named stays an error and fails the begin or re-attach.
        if (!script && !scriptPath && script.error().isPosix(ENOENT)) return WorkoutScript{};
        if (!script) {
            healthLog(kHealthLogLevelError, "Health: cannot use the workout script: {}", script.error().localizedDescription());
        }
        return script;
    }

    // Delegate calls, made when the call runs (the delegate may be set meanwhile).
    static void emitState(Calls& out, const ActiveWorkoutPtr& w, int64_t state, double date) {
        // The captured pointer keeps the workout alive until the call is made. State and date are
        // those of this change, even if the workout has moved on by then.
        out.push_back([w, state, date] {
            if (auto d = w->delegate()) d->activeWorkoutDidUpdateState(w, state, date);
        });
    }
    static void emitError(Calls& out, const ActiveWorkoutPtr& w, const Error& e) {
        out.push_back([w, e] {
            if (auto d = w->delegate()) d->activeWorkoutDidEncounterError(w, e);
        });
    }
    // The quantities are fetched now and not when the call runs, so the delegate sees the amounts
    // as of this report even if later steps of the same pass raise them. A total that is null is
    // left out.
    static void emitTotals(Calls& out, const ActiveWorkoutPtr& w, bool distance, bool active, bool basal) {
        QuantityPtr dq = distance ? w->totalDistance() : nullptr;
        QuantityPtr aq = active ? w->totalActiveEnergyBurned() : nullptr;
        QuantityPtr bq = basal ? w->totalBasalEnergyBurned() : nullptr;
        if (!dq && !aq && !bq) return;
        out.push_back([w, dq, aq, bq] {
            auto d = w->delegate();
            if (!d) return;
            if (dq) d->activeWorkoutDidUpdateTotalDistance(w, dq);
            if (aq) d->activeWorkoutDidUpdateTotalActiveEnergyBurned(w, aq);
            if (bq) d->activeWorkoutDidUpdateTotalBasalEnergyBurned(w, bq);
        });
    }

    // Null for a detached workout. Every attach makes a new Live, so comparing the result with a
    // remembered pointer also shows whether the workout was detached and attached again in
    // between.
    std::shared_ptr<ActiveWorkout::Live> liveOf(const ActiveWorkoutPtr& w) {
        std::lock_guard l(w->mutex_);
        return w->live_;
    }

    // Stops feeding a workout; it stays as it is (a later re-attach goes on). A fed workout the
    // service lets go of no longer counts as the device's running workout: it may never come back.
    void detach_locked(const ActiveWorkoutPtr& w, Calls* out) {
        std::shared_ptr<ActiveWorkout::Live> l;
        {
            std::lock_guard wl(w->mutex_);
            // Taken out under the lock and used after it is released, because workoutState() below
            // locks the same mutex.
            l = std::exchange(w->live_, nullptr);
        }
        if (l && l->timer) l->timer->cancel();
        // The motion feed is shared and belongs to the current workout, so detaching an older one
        // must not stop it. Callers therefore detach before they change live.
        if (l && live == w) {
            motion::SimulatedMotionFeed::shared().stopTimeline();
            // An ended workout was already reported inactive by end_locked, and one not yet
            // activated was never reported active, so neither needs the call.
            const int64_t state = w->workoutState();
            if (out && (state == kActiveWorkoutStateRunning || state == kActiveWorkoutStatePaused))
                out->push_back([] { setWorkoutActive(false); });
        }
    }

    // Stops the script but keeps the workout attached (another app's workout took over).
    void stopFeeding_locked(const ActiveWorkoutPtr& w) {
        auto l = liveOf(w);
        if (!l) return;
        if (l->timer) l->timer->cancel();
        l->timer.reset();
        // This may run inside feed_locked while a step is being applied. Moving next to the end
        // makes that loop stop and keeps it from arming a new timer.
        l->next = l->script.timeline.size();
        motion::SimulatedMotionFeed::shared().stopTimeline();
    }

    // Activation passes no event type. Pauses and resumes are recorded as events with their dates,
    // because the duration is worked out from these and not from the state.
    void setState_locked(const ActiveWorkoutPtr& w, int64_t state, double date, std::optional<int64_t> eventType) {
        std::lock_guard wl(w->mutex_);
        w->state_ = state;
        if (eventType) w->events_.push_back({date, *eventType});
    }

    void end_locked(Calls& out, const ActiveWorkoutPtr& w, double date, const plist::Value& metadata) {
        {
            std::lock_guard wl(w->mutex_);
            w->state_ = kActiveWorkoutStateEnded;
            w->endDate_ = date;
            // Empty metadata, as a scripted end passes, leaves the workout's own entries
            // untouched.
            if (metadata.isDictionary() && metadata.size() > 0) {
                std::vector<plist::Entry> merged(w->metadata_.entries().begin(), w->metadata_.entries().end());
                for (const auto& e : metadata.entries()) merged.push_back(e);
                w->metadata_ = plist::Value::dictionary(std::move(merged));
            }
        }
        // Totals held through a pause are the last ones: they come before the end.
        if (auto l = liveOf(w)) flushHeld_locked(out, w, *l);
        // Ending a workout that has been superseded must leave the feed, the motion readings and
        // the active flag of the current one alone. For the current one the order is held totals,
        // inactive flag, then the ended state.
        if (live == w) {
            stopFeeding_locked(w);
            out.push_back([] { setWorkoutActive(false); });
        }
        emitState(out, w, kActiveWorkoutStateEnded, date);
    }

    // The flags say which totals are due and emitTotals reads their present amounts, so a pause
    // gives one report of each. Distances of 500 and then 520 held in one pause come out once, as
    // 520.
    void flushHeld_locked(Calls& out, const ActiveWorkoutPtr& w, ActiveWorkout::Live& l) {
        emitTotals(out, w, l.heldDistance, l.heldActive, l.heldBasal);
        l.heldDistance = l.heldActive = l.heldBasal = false;
    }

    // Applies the steps whose time has come and arms the timer for the next one.
    void feed_locked(Calls& out, const ActiveWorkoutPtr& w, const std::shared_ptr<ActiveWorkout::Live>& lp) {
        // Example with start 1000 and steps at 60, 62 and 600: a pass at 1062.5 applies the first
        // two, reports each changed total once and arms the timer for 1600 - 1062.5 = 537.5
        // seconds.
        auto& l = *lp;
        const double start = w->startDate();
        // Read once, so the steps applied and the wait computed at the end are measured from the
        // same moment and no step falls between them.
        const double now = time::absoluteTime();
        bool distance = false, active = false, basal = false;
        // Joins the totals of successive steps into one report. When the workout is not running
        // only the flags are held, since the new amounts are already in the workout.
        auto flushTotals = [&] {
            if (!distance && !active && !basal) return;
            if (w->workoutState() == kActiveWorkoutStateRunning) {
                emitTotals(out, w, distance, active, basal);
            } else {
                l.heldDistance |= distance;
                l.heldActive |= active;
                l.heldBasal |= basal;
            }
            distance = active = basal = false;
        };
        const auto& steps = l.script.timeline;
        // A step can end its own feed: an error may detach the workout, so liveOf no longer
        // returns this feed. That is why it is asked again before each step.
        while (l.next < steps.size() && start + steps[l.next].at <= now && liveOf(w) == lp) {
            // After the increment next is the step's number counted from 1, which is what
            // heartRateStepsRecorded holds.
            const auto& step = steps[l.next++];
            const double date = start + step.at;
            // Values 100 and 50 give the totals 100 and 150 in an incremental script, and 100 and
            // 50 in a cumulative one. A step without the value leaves both the sum and the flag
            // alone.
            auto total = [&](const std::optional<double>& v, double& sum, bool& changed, const Unit& unit,
                             QuantityPtr Workout::*field) {
                if (!v) return;
                sum = l.script.incremental ? sum + *v : *v;
                changed = true;
                std::lock_guard wl(w->mutex_);
                (*w).*field = Quantity::quantityWithUnit(unit, sum);
            };
            total(step.distance, l.distance, distance, kUnitMeter, &ActiveWorkout::totalDistance_);
            total(step.activeEnergy, l.active, active, kUnitKilocalorie, &ActiveWorkout::totalEnergyBurned_);
            total(step.basalEnergy, l.basal, basal, kUnitKilocalorie, &ActiveWorkout::totalBasalEnergyBurned_);
            // A re-attached workout's script starts over: readings this service already recorded
            // for it are not recorded twice (after a relaunch the service has none, so they are).
            size_t& recorded = heartRateStepsRecorded[w->uuid()];
            // Example: with three steps recorded before a re-attach, steps 1 to 3 fail this test
            // on the second pass and step 4 is the first to be recorded.
            if (l.next > recorded) {
                recorded = l.next;
                for (double rate : step.heartRates) addHeartRate_locked(out, QuantitySample::heartRateSample(rate, date, date));
            }
            // Re-attached 700 seconds after the start, a pause scripted at 600 is passed over and
            // one at 720 is still to come. The totals above are applied either way. A first
            // activation passes -1, below any offset, so nothing is skipped.
            if (step.at < l.skipStatesBefore) continue;
            // Reported before the state changes, so a distance reached by the time of a pause goes
            // out while the workout still runs instead of being held until the resume.
            if (step.state || step.error) flushTotals();
            if (step.state) {
                const int64_t state = w->workoutState();
                // A state that does not fit the current one is passed over. If the app has already
                // paused the workout, a scripted pause adds no second event.
                if (*step.state == ScriptedState::Pause && state == kActiveWorkoutStateRunning) {
                    setState_locked(w, kActiveWorkoutStatePaused, date, kWorkoutEventTypePause);
                    emitState(out, w, kActiveWorkoutStatePaused, date);
                } else if (*step.state == ScriptedState::Resume && state == kActiveWorkoutStatePaused) {
                    setState_locked(w, kActiveWorkoutStateRunning, date, kWorkoutEventTypeResume);
                    emitState(out, w, kActiveWorkoutStateRunning, date);
                    // Comes after the state report, so the delegate knows the workout is running
                    // when the held totals arrive.
                    flushHeld_locked(out, w, l);
                } else if (*step.state == ScriptedState::End && state != kActiveWorkoutStateEnded) {
                    end_locked(out, w, date, {});
                }
            }
            // Done last because it may detach the workout; the state and totals of the same step
            // have been dealt with by then.
            if (step.error) reportError_locked(out, w, *step.error);
        }
        flushTotals();
        // With the workout detached or the script used up there is no step to wait for.
        if (liveOf(w) != lp || l.next >= steps.size()) return;
        const double wait = start + steps[l.next].at - now;
        if (!l.timer) {
            l.timer = dispatch::TimerSource::create(queue);
            // The workout owns the Live and the Live owns the timer, so strong pointers in the
            // handler would form a cycle and none of the three would be freed.
            std::weak_ptr<ActiveWorkout> weak = w;
            std::weak_ptr<ActiveWorkout::Live> weakLive = lp;
            l.timer->setHandler([this, weak, weakLive] {
                Calls calls;
                {
                    std::lock_guard g(mutex);
                    auto wk = weak.lock();
                    auto lv = weakLive.lock();
                    // A firing already on its way when the workout was detached or attached again
                    // finds no feed or a different one, and does nothing. Without the comparison
                    // an old timer could drive the new feed.
                    if (wk && lv && liveOf(wk) == lv) feed_locked(calls, wk, lv);
                }
                // This handler does not go through run, so it keeps the same rule itself: calls
                // are made after the lock is released.
                for (auto& c : calls) c();
            });
            l.timer->setTimer(seconds(wait));
            l.timer->resume();
        } else {
            l.timer->setTimer(seconds(wait));
        }
    }

    // There are two outcomes. If another workout took over, this one stays attached but its script
    // is stopped and it is marked as replaced. Any other error detaches it, and a re-attach can
    // pick the feed up again. The delegate is told in both cases.
    void reportError_locked(Calls& out, const ActiveWorkoutPtr& w, const Error& e) {
        if (e.is(kHealthErrorDomain, kHealthErrorAnotherWorkoutStarted)) {
            // A workout that was already detached has no feed to mark, yet still gets the error
            // below.
            if (auto l = liveOf(w)) l->replaced = true;
            stopFeeding_locked(w);
        } else {
            detach_locked(w, &out);
        }
        emitError(out, w, e);
    }

    void addHeartRate_locked(Calls& out, const QuantitySamplePtr& sample) {
        heartRates.push_back(sample);
        // The anchor that covers this sample. The third sample has number 3, and a query started
        // later from anchor 3 begins at index 3, the fourth sample.
        const uint64_t number = heartRates.size();
        for (const auto& q : anchored) {
            if (q->sampleType() != SampleType::HeartRate || !q->run_) continue;
            // A query whose predicate refuses the sample is not called, and its anchor stays at
            // the last sample it was given.
            if (q->predicate() && !q->predicate()->evaluate(*sample)) continue;
            q->run_->anchor = number;
            answerAnchored_locked(out, q, {sample}, std::nullopt);
        }
    }

    void answerAnchored_locked(Calls& out, const std::shared_ptr<AnchoredObjectQuery>& q, std::vector<SamplePtr> added,
                               std::optional<Error> error) {
        // An error counts as an answer too: after a failed first answer, the next one goes to the
        // update handler if there is one.
        auto handler = q->run_->answered && q->updateHandler() ? q->updateHandler() : q->resultsHandler();
        q->run_->answered = true;
        // Copied now, because further samples in the same pass raise the anchor before this call
        // is made, and each answer must carry its own.
        const uint64_t anchor = q->run_->anchor;
        if (!handler) return;
        out.push_back([handler, q, added = std::move(added), anchor, error] {
            if (q->isRunning()) handler(q, added, anchor, error);  // not once stopQuery has returned
        });
    }

    // The finished workouts in the file; a damaged file reads as none, logged (and *damaged is
    // set, so that a save keeps the file aside instead of writing over it). A file that cannot be
    // read at all may be intact: *unreadable is set instead, and a save must leave it alone.
    std::vector<WorkoutPtr> readSaved_locked(bool* damaged = nullptr, bool* unreadable = nullptr) const {
        if (damaged) *damaged = false;
        if (unreadable) *unreadable = false;
        const fs::path path = root::path(kSavedWorkoutsPath);
        std::error_code ec;
        // With no file yet both flags stay false, so a save starts from an empty list and creates
        // the file.
        if (!fs::exists(path, ec)) return {};
        auto bytes = root::readFile(path);
        if (!bytes) {
            healthLog(kHealthLogLevelError, "Health: cannot read saved workouts: {}", bytes.error().localizedDescription());
            if (unreadable) *unreadable = true;
            return {};
        }
        auto workouts =
            decodeSavedWorkouts(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
        if (!workouts) {
            healthLog(kHealthLogLevelError, "Health: saved workouts at {} are damaged, reading none: {}", path.string(),
                      workouts.error().localizedDescription());
            if (damaged) *damaged = true;
            return {};
        }
        return std::move(*workouts);
    }

    // Moves a file that could not be read out of the way (never over an earlier one), so that the
    // next save starts a new list without losing what the old file still holds.
    Status keepDamagedAside_locked(const fs::path& path) {
        // Tries .damaged, then .damaged-2 up to .damaged-100, and takes the first free name. If
        // none is free or the rename fails, the damaged file stays where it is and the save is
        // refused.
        for (int n = 1; n <= 100; ++n) {
            fs::path aside = path;
            aside += n == 1 ? std::string(".damaged") : fmt::format(".damaged-{}", n);
            std::error_code ec;
            if (fs::exists(aside, ec) || ec) continue;
            fs::rename(path, aside, ec);
            if (ec) break;
            healthLog(kHealthLogLevelError, "Health: kept the damaged saved workouts as {}", aside.string());
            return {};
        }
        healthLog(kHealthLogLevelError, "Health: cannot keep the damaged saved workouts at {} aside; not saving", path.string());
        return healthError(kHealthErrorDatabaseInaccessible, "The saved workouts are damaged and cannot be kept aside");
    }

    // Reads the whole list, changes it and writes it back under the service lock, so two saves
    // cannot lose each other's record. Each failure returns before the write, and no observer is
    // told.
    Status persist_locked(Calls& out, const WorkoutPtr& record) {
        bool damaged = false, unreadable = false;
        auto workouts = readSaved_locked(&damaged, &unreadable);
        if (unreadable)
            return healthError(kHealthErrorDatabaseInaccessible,
                               "The saved workouts cannot be read; not saving over them");
        if (damaged) KESTROS_RETURN_IF_ERROR(keepDamagedAside_locked(root::path(kSavedWorkoutsPath)));
        const UUID id = record->uuid();
        // Saving a workout again replaces its earlier entry and moves it to the end of the list.
        std::erase_if(workouts, [&](const WorkoutPtr& w) { return w->uuid() == id; });
        workouts.push_back(record);
        // Drops the entries saved longest ago, whatever their start dates. If the limit were 3,
        // saving D to A, B, C would leave B, C, D.
        if (workouts.size() > kMaxSavedWorkouts) workouts.erase(workouts.begin(), workouts.end() - kMaxSavedWorkouts);
        auto bytes = encodeSavedWorkouts(workouts);
        if (!bytes) return bytes.error();
        const fs::path path = root::path(kSavedWorkoutsPath);
        KESTROS_RETURN_IF_ERROR(root::createDirectories(path.parent_path()));
        // Readers find either the old list or the new one, not a half-written file. Observers are
        // told after this, so one that queries at once already finds the record.
        KESTROS_RETURN_IF_ERROR(root::writeFileAtomically(path, *bytes));
        for (const auto& q : observers) {
            if (q->sampleType() != SampleType::Workout) continue;
            if (q->predicate() && !q->predicate()->evaluate(*record)) continue;
            auto handler = q->updateHandler();
            // The completion handed over is an empty function; the service does not wait for an
            // observer to call it.
            if (handler) out.push_back([handler, q] {
                if (q->isRunning()) handler(q, [] {}, std::nullopt);
            });
        }
        return {};
    }

    void startFeeding_locked(Calls& out, const ActiveWorkoutPtr& w, double skipBefore) {
        // Expects an attached workout that is already running or paused. A replaced one is left
        // alone, so a takeover cannot be undone by feeding it again.
        auto l = liveOf(w);
        if (!l || l->replaced) return;
        l->skipStatesBefore = skipBefore;
        std::vector<motion::MotionFeedStep> motionSteps;
        // Motion readings from before the offset are dropped, not replayed. The rest keep their
        // offsets, because the timeline is given the workout's start date.
        for (const auto& s : l->script.motion)
            if (s.at >= skipBefore) motionSteps.push_back(s);
        if (!motionSteps.empty()) motion::SimulatedMotionFeed::shared().playTimeline(std::move(motionSteps), w->startDate());
        // Queued ahead of whatever the feed reports. If a scripted end is already due in this
        // pass, its inactive call comes later in the list and has the last word.
        out.push_back([] { setWorkoutActive(true); });
        feed_locked(out, w, l);
    }
};

HealthService::HealthService() : impl_(new Impl) {}

HealthService& HealthService::shared() {
    // Created once and never deleted, which is why queued work and timer handlers may hold the
    // plain impl pointer. A singleton reset empties the object and leaves it in place.
    static HealthService* s = [] {
        auto* created = new HealthService;
        registerSingletonReset([created] { created->impl_->reset(); });
        return created;
    }();
    return *s;
}

// Takes effect at the next begin or re-attach, as a workout in progress keeps the script it was
// given. None goes back to the default file.
void HealthService::setWorkoutScriptPath(std::optional<fs::path> path) {
    std::lock_guard l(impl_->mutex);
    impl_->scriptPath = std::move(path);
}

// While set, no script file is read at all; none brings the files back into use.
void HealthService::setWorkoutScript(std::optional<WorkoutScript> script) {
    std::lock_guard l(impl_->mutex);
    impl_->scriptOverride = std::move(script);
}

void HealthService::failNext(HealthOperation operation, Error error) {
    auto* impl = impl_;
    if (operation == HealthOperation::AnchoredQuery) {
        // A running query gets it at once; otherwise the next one executed does.
        impl->run([impl, error](Calls& out) {
            bool delivered = false;
            for (const auto& q : impl->anchored) {
                if (!q->run_) continue;
                // The error comes with no samples and the unchanged anchor, so the query misses
                // nothing and goes on with the next sample.
                impl->answerAnchored_locked(out, q, {}, error);
                delivered = true;
            }
            if (!delivered) impl->failures[HealthOperation::AnchoredQuery].push_back(error);
        });
        return;
    }
    // Planted at once and not through the queue, so even an operation already waiting on the queue
    // can meet it.
    std::lock_guard l(impl->mutex);
    impl->failures[operation].push_back(std::move(error));
}

void HealthService::reportErrorOnLiveWorkout(Error error) {
    auto* impl = impl_;
    impl->run([impl, error](Calls& out) {
        // With no live workout the error is dropped and not kept for the next one.
        if (impl->live) impl->reportError_locked(out, impl->live, error);
    });
}

ActiveWorkoutPtr HealthService::liveWorkout() const {
    std::lock_guard l(impl_->mutex);
    return impl_->live;
}

// Takes the same path as scripted readings, so running heart-rate queries see the sample even when
// no workout is live.
void HealthService::addHeartRateSample(double beatsPerMinute, double date) {
    auto* impl = impl_;
    impl->run([impl, beatsPerMinute, date](Calls& out) {
        impl->addHeartRate_locked(out, QuantitySample::heartRateSample(beatsPerMinute, date, date));
    });
}

// Reads the file afresh on each call. An empty result can also mean a file that could not be read
// or decoded, which only the log tells apart.
std::vector<WorkoutPtr> HealthService::savedWorkouts() const {
    std::lock_guard l(impl_->mutex);
    return impl_->readSaved_locked();
}

std::set<std::string> HealthService::keepAliveIdentifiers() const {
    std::lock_guard l(impl_->mutex);
    std::set<std::string> out;
    const double now = time::absoluteTime();
    // Expired entries are only filtered out here. They stay in the map until the identifier is
    // unregistered or registered again, or the service is reset.
    for (const auto& [id, expiry] : impl_->keepAlives)
        if (expiry > now) out.insert(id);
    return out;
}

// The feed's timer fires on this queue too, so a handler that blocks it also holds up the script.
dispatch::QueuePtr HealthService::answerQueue() const { return impl_->queue; }

// The store's operations.

dispatch::QueuePtr HealthStore::answerQueue() const { return HealthService::shared().answerQueue(); }

void HealthStore::_beginWorkoutWithActivityType(uint64_t activityType, double startDate, int64_t goalType,
                                                 QuantityPtr goal, plist::Value metadata, bool /*shouldUseDeviceData*/,
                                                 BeginCompletion completion) {
    // Creates and attaches the workout but does not start the feed; activation does that. The
    // steps are ordered so that a refused begin leaves an earlier workout as it was.
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, activityType, startDate, goalType, goal = std::move(goal), metadata = std::move(metadata),
               completion = std::move(completion)](Calls& out) {
        // Queues the completion instead of calling it, since the lock is held here.
        auto answer = [&](ActiveWorkoutPtr w, std::optional<Error> e) {
            if (completion) out.push_back([completion, w, e] { completion(w, e); });
        };
        // A planted failure is used up before the arguments are looked at, as in the other
        // operations.
        if (auto e = impl->takeFailure_locked(HealthOperation::Begin)) return answer(nullptr, e);
        if (!isValidWorkoutActivityType(activityType))
            return answer(nullptr, healthError(kHealthErrorInvalidArgument,
                                               fmt::format("Invalid workout activity type {}", activityType)));
        // Loaded before the running workout is told anything: with a script that cannot be used,
        // that workout simply goes on.
        auto script = impl->loadScript_locked();
        if (!script) return answer(nullptr, script.error());
        if (impl->live && impl->live->workoutState() != kActiveWorkoutStateEnded) {
            // The old one is told (attached or lost, so that its app stops trying to get it back)
            // and no longer fed, but its app may still end and save it.
            impl->reportError_locked(out, impl->live, healthError(kHealthErrorAnotherWorkoutStarted,
                                                                  "Another workout was started"));
        }
        auto w = std::shared_ptr<ActiveWorkout>(new ActiveWorkout(activityType, startDate, goalType, goal, metadata));
        auto live = std::make_shared<ActiveWorkout::Live>();
        live->script = std::move(*script);
        {
            std::lock_guard wl(w->mutex_);
            w->live_ = live;
        }
        impl->live = w;
        // The old workout's error was queued earlier, so its delegate hears of the takeover before
        // the caller receives the new workout.
        answer(w, std::nullopt);
    });
}

void HealthStore::_reattachWorkout(const ActiveWorkoutPtr& workout, SuccessCompletion completion) {
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, workout, completion = std::move(completion)](Calls& out) {
        auto answer = [&](bool ok, std::optional<Error> e) {
            if (completion) out.push_back([completion, ok, e] { completion(ok, e); });
        };
        if (auto e = impl->takeFailure_locked(HealthOperation::Reattach)) return answer(false, e);
        if (!workout) return answer(false, healthError(kHealthErrorInvalidArgument, "No workout to reattach"));
        if (workout->workoutState() == kActiveWorkoutStateEnded)
            return answer(false, healthError(kHealthErrorNoActiveWorkout, "The workout has ended"));
        // Success without a new feed, which would apply the script a second time beside the first.
        if (impl->liveOf(workout)) return answer(true, std::nullopt);
        auto script = impl->loadScript_locked();
        if (!script) return answer(false, script.error());
        // The wearer's newer workout wins over a late re-attach of an older one. The same workout
        // decoded after a relaunch (same identity, another object) takes the old object's place.
        if (impl->live && impl->live != workout && impl->live->uuid() != workout->uuid() && impl->liveOf(impl->live) &&
            impl->live->workoutState() != kActiveWorkoutStateEnded)
            return answer(false, healthError(kHealthErrorAnotherWorkoutStarted, "Another workout is running"));
        // Reached when the old workout is detached or ended, or is the same one as another object.
        // It must happen before live changes, because detach_locked compares against it.
        if (impl->live && impl->live != workout) impl->detach_locked(impl->live, &out);
        auto live = std::make_shared<ActiveWorkout::Live>();
        live->script = std::move(*script);
        {
            std::lock_guard wl(workout->mutex_);
            workout->live_ = live;
        }
        impl->live = workout;
        // Answered before the feed starts, so the caller knows it is attached again when the
        // catch-up reports arrive.
        answer(true, std::nullopt);
        // With start 1000 and now 1700 the offset is 700: totals of the steps up to there are
        // applied and reported once, or held if the workout is paused. A workout not yet activated
        // waits for its activation.
        if (workout->workoutState() != kActiveWorkoutStateNotActivated)
            impl->startFeeding_locked(out, workout, time::absoluteTime() - workout->startDate());
    });
}

void HealthStore::_saveActiveWorkout(const ActiveWorkoutPtr& workout, SuccessCompletion completion) {
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, workout, completion = std::move(completion)](Calls& out) {
        auto answer = [&](bool ok, std::optional<Error> e) {
            if (completion) out.push_back([completion, ok, e] { completion(ok, e); });
        };
        if (auto e = impl->takeFailure_locked(HealthOperation::Save)) return answer(false, e);
        if (!workout || workout->workoutState() != kActiveWorkoutStateEnded)
            return answer(false, healthError(kHealthErrorInvalidArgument, "The workout has not ended"));
        // A plain record is stored, not the live object, so the saved entry has no tie to the feed
        // or the delegate.
        auto saved = impl->persist_locked(out, workout->finishedRecord());
        if (!saved) return answer(false, saved.error());
        // Let go only after a successful write; when the save fails the workout remains the
        // current one.
        if (impl->live == workout) impl->live.reset();
        answer(true, std::nullopt);
    });
}

void HealthStore::saveObject(const WorkoutPtr& workout, SuccessCompletion completion) {
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, workout, completion = std::move(completion)](Calls& out) {
        auto answer = [&](bool ok, std::optional<Error> e) {
            if (completion) out.push_back([completion, ok, e] { completion(ok, e); });
        };
        if (auto e = impl->takeFailure_locked(HealthOperation::Save)) return answer(false, e);
        if (!workout) return answer(false, healthError(kHealthErrorInvalidArgument, "No workout to save"));
        // Stores the record as it was given. Unlike _saveActiveWorkout this does not touch the
        // live workout.
        auto saved = impl->persist_locked(out, workout);
        if (!saved) return answer(false, saved.error());
        answer(true, std::nullopt);
    });
}

void HealthStore::registerKeepAliveWithIdentifier(const std::string& identifier, ErrorCompletion completion) {
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, identifier, completion = std::move(completion)](Calls& out) {
        std::optional<Error> e = impl->takeFailure_locked(HealthOperation::RegisterKeepAlive);
        // Registering the same identifier again replaces its expiry, counted from the moment this
        // runs on the queue.
        if (!e) impl->keepAlives[identifier] = time::absoluteTime() + kKeepAliveExpirationInterval;
        if (completion) out.push_back([completion, e] { completion(e); });
    });
}

void HealthStore::unregisterKeepAliveWithIdentifier(const std::string& identifier, ErrorCompletion completion) {
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, identifier, completion = std::move(completion)](Calls& out) {
        std::optional<Error> e = impl->takeFailure_locked(HealthOperation::UnregisterKeepAlive);
        // Removing an identifier that is not registered is no error; the completion gets none.
        if (!e) impl->keepAlives.erase(identifier);
        if (completion) out.push_back([completion, e] { completion(e); });
    });
}

void HealthStore::executeQuery(const QueryPtr& query) {
    // The exchange lets one caller through, so executing a query that is already running does
    // nothing.
    if (!query || query->running_.exchange(true)) return;
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, query](Calls& out) {
        if (!query->running_.load() || query->run_) return;  // stopped before it ran
        query->run_ = std::make_shared<Query::Run>();
        if (auto sample = std::dynamic_pointer_cast<SampleQuery>(query)) {
            auto handler = sample->resultsHandler();
            auto finish = [&](std::vector<SamplePtr> results, std::optional<Error> e) {
                // The query is finished before its handler is queued, so the handler may execute
                // the same query again.
                sample->run_.reset();
                sample->running_.store(false);
                if (handler) out.push_back([handler, sample, results = std::move(results), e] { handler(sample, results, e); });
            };
            if (auto e = impl->takeFailure_locked(HealthOperation::SampleQuery)) return finish({}, e);
            std::vector<SamplePtr> results;
            // Workouts come from the file, so one still in progress, or ended but not saved, is
            // not among the results. Heart rates come from memory.
            if (sample->sampleType() == SampleType::Workout) {
                for (auto& w : impl->readSaved_locked()) results.push_back(std::move(w));
            } else {
                results.assign(impl->heartRates.begin(), impl->heartRates.end());
            }
            if (const auto& p = sample->predicate())
                std::erase_if(results, [&](const SamplePtr& s) { return !p->evaluate(*s); });
            const auto& sort = sample->sortDescriptors();
            // Descriptors are tried in order until one tells the two records apart; full ties keep
            // their stored order. With distance descending, then start date ascending, two runs of
            // 5000 m come out earliest first.
            std::stable_sort(results.begin(), results.end(), [&](const SamplePtr& a, const SamplePtr& b) {
                for (const auto& d : sort) {
                    const double va = sortValue(*a, d.key), vb = sortValue(*b, d.key);
                    if (va != vb) return d.ascending ? va < vb : va > vb;
                }
                return false;
            });
            // Cut after sorting, so a limit of 1 with start date descending gives the latest
            // workout and not just the first one stored.
            if (sample->limit() != kQueryNoLimit && results.size() > sample->limit()) results.resize(sample->limit());
            return finish(std::move(results), std::nullopt);
        }
        if (auto anchored = std::dynamic_pointer_cast<AnchoredObjectQuery>(query)) {
            // Registered in the same locked step that reads the stored samples, so no new sample
            // can fall between the first answer and the later ones.
            impl->anchored.push_back(anchored);
            anchored->run_->anchor = anchored->anchor();
            if (auto e = impl->takeFailure_locked(HealthOperation::AnchoredQuery))
                return impl->answerAnchored_locked(out, anchored, {}, e);
            std::vector<SamplePtr> added;
            // An anchor beyond the number of samples, for instance one kept from before a reset,
            // is cut to that number and gives an empty first answer.
            const size_t from = std::min<uint64_t>(anchored->anchor(), impl->heartRates.size());
            // The anchor follows the last sample taken. With five samples, anchor 2 and limit 2,
            // samples 3 and 4 are answered and the new anchor is 4.
            for (size_t i = from; i < impl->heartRates.size(); ++i) {
                const auto& s = impl->heartRates[i];
                if (anchored->sampleType() != SampleType::HeartRate) break;
                if (anchored->predicate() && !anchored->predicate()->evaluate(*s)) continue;
                if (anchored->limit() != kQueryNoLimit && added.size() >= anchored->limit()) break;
                added.push_back(s);
                anchored->run_->anchor = i + 1;
            }
            // Without a limit every sample was examined, so the anchor also moves past trailing
            // ones the predicate refused. The maximum keeps it from going back when the caller's
            // anchor was larger.
            if (anchored->limit() == kQueryNoLimit) anchored->run_->anchor = std::max<uint64_t>(anchored->run_->anchor, impl->heartRates.size());
            return impl->answerAnchored_locked(out, anchored, std::move(added), std::nullopt);
        }
        if (auto observer = std::dynamic_pointer_cast<ObserverQuery>(query)) {
            impl->observers.push_back(observer);
            auto handler = observer->updateHandler();
            // A planted error arrives with the first call; the query stays registered and hears of
            // later saves as usual.
            auto e = impl->takeFailure_locked(HealthOperation::ObserverQuery);
            if (handler) out.push_back([handler, observer, e] {
                if (observer->isRunning()) handler(observer, [] {}, e);
            });
        }
    });
}

void HealthStore::stopQuery(const QueryPtr& query) {
    if (!query) return;
    // Cleared on the caller's own thread, so anchored and observer calls already queued see it and
    // stay silent. The bookkeeping follows on the queue, where run_ may be changed.
    query->running_.store(false);
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, query](Calls&) {
        query->run_.reset();
        std::erase_if(impl->anchored, [&](const auto& q) { return q == query; });
        std::erase_if(impl->observers, [&](const auto& q) { return q == query; });
    });
}

// The live workout's operations.

void ActiveWorkout::activateWorkoutWithCompletion(SuccessCompletion completion) {
    // Keeps the workout alive until the posted work has run. It needs a workout owned by a shared
    // pointer.
    auto self = shared_from_this();
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, self, completion = std::move(completion)](Calls& out) {
        auto answer = [&](bool ok, std::optional<Error> e) {
            if (completion) out.push_back([completion, ok, e] { completion(ok, e); });
        };
        if (auto e = impl->takeFailure_locked(HealthOperation::Activate)) return answer(false, e);
        auto live = impl->liveOf(self);
        if (!live) return answer(false, healthError(kHealthErrorNoActiveWorkout, "The workout is not attached"));
        if (live->replaced)
            return answer(false, healthError(kHealthErrorAnotherWorkoutStarted, "Another workout was started"));
        const int64_t state = self->workoutState();
        if (state == kActiveWorkoutStateEnded)
            return answer(false, healthError(kHealthErrorNoActiveWorkout, "The workout has ended"));
        if (state == kActiveWorkoutStateNotActivated) {
            // Dated with the start date and not with now, so that the state, the duration and the
            // script offsets count from the same zero. Steps already due, if the start lies in the
            // past, are applied in this pass.
            impl->setState_locked(self, kActiveWorkoutStateRunning, self->startDate(), std::nullopt);
            answer(true, std::nullopt);
            HealthService::Impl::emitState(out, self, kActiveWorkoutStateRunning, self->startDate());
            impl->startFeeding_locked(out, self, -1);
            return;
        }
        // Activating a running or paused workout again adds no event and no second feed; the
        // delegate is just told the present state.
        answer(true, std::nullopt);
        HealthService::Impl::emitState(out, self, state, time::absoluteTime());
    });
}

void ActiveWorkout::pauseWorkoutWithDate(double date, ErrorCompletion completion) {
    auto self = shared_from_this();
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, self, date, completion = std::move(completion)](Calls& out) {
        auto answer = [&](std::optional<Error> e) {
            if (completion) out.push_back([completion, e] { completion(e); });
        };
        if (auto e = impl->takeFailure_locked(HealthOperation::Pause)) return answer(e);
        if (!impl->liveOf(self)) return answer(healthError(kHealthErrorNoActiveWorkout, "The workout is not attached"));
        if (self->workoutState() != kActiveWorkoutStateRunning)
            return answer(healthError(kHealthErrorInvalidArgument, "The workout is not running"));
        // The given date goes into the event, so the paused stretch counts from it and not from
        // now. The script runs on meanwhile, and its totals are held until the resume.
        impl->setState_locked(self, kActiveWorkoutStatePaused, date, kWorkoutEventTypePause);
        answer(std::nullopt);
        HealthService::Impl::emitState(out, self, kActiveWorkoutStatePaused, date);
    });
}

void ActiveWorkout::resumeWorkoutFromDate(double date, ErrorCompletion completion) {
    auto self = shared_from_this();
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, self, date, completion = std::move(completion)](Calls& out) {
        auto answer = [&](std::optional<Error> e) {
            if (completion) out.push_back([completion, e] { completion(e); });
        };
        if (auto e = impl->takeFailure_locked(HealthOperation::Resume)) return answer(e);
        auto live = impl->liveOf(self);
        if (!live) return answer(healthError(kHealthErrorNoActiveWorkout, "The workout is not attached"));
        if (self->workoutState() != kActiveWorkoutStatePaused)
            return answer(healthError(kHealthErrorInvalidArgument, "The workout is not paused"));
        impl->setState_locked(self, kActiveWorkoutStateRunning, date, kWorkoutEventTypeResume);
        answer(std::nullopt);
        HealthService::Impl::emitState(out, self, kActiveWorkoutStateRunning, date);
        // Queued after the answer and the running state. A pause that brought no totals queues
        // nothing here.
        impl->flushHeld_locked(out, self, *live);
    });
}

void ActiveWorkout::endWorkoutWithDate(double date, plist::Value metadata, SuccessCompletion completion) {
    auto self = shared_from_this();
    auto* impl = &HealthService::shared().impl();
    impl->run([impl, self, date, metadata = std::move(metadata), completion = std::move(completion)](Calls& out) {
        auto answer = [&](bool ok, std::optional<Error> e) {
            if (completion) out.push_back([completion, ok, e] { completion(ok, e); });
        };
        if (auto e = impl->takeFailure_locked(HealthOperation::End)) return answer(false, e);
        // A detached workout can still be ended (and then saved): its app is giving it up.
        if (self->workoutState() == kActiveWorkoutStateEnded)
            return answer(false, healthError(kHealthErrorInvalidArgument, "The workout has already ended"));
        // end_locked has to run before the answer is queued, but its reports should follow it.
        // Collecting them apart gives the order completion, held totals, ended state.
        Calls reports;
        impl->end_locked(reports, self, date, metadata);
        answer(true, std::nullopt);
        for (auto& r : reports) out.push_back(std::move(r));
    });
}

}  // namespace kestros::health
