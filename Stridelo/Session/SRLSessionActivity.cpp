/*
 * Runs one workout session from its start to its saved result. Requests to begin, pause, resume,
 * end and save go to the health store's platform workout, and the session's state mostly follows
 * what that workout reports back. The reports arrive through a weakly held adapter that carries
 * the store's calls to the main queue, where the state changes and the delegates are told.
 * Accumulators gather the measurements and the tracker turns them into progress events. A decoded
 * session can be reattached, and an interrupted one is retried by a timer until its budget is
 * spent. A workout has to be ended before it can be saved.
 */
#include "Stridelo/Session/SRLSessionActivity.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityEnergyBurnAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityTimeAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityWeatherManager.h"
#include "Stridelo/Session/SRLSessionRetryTimer.h"
#include "Stridelo/Session/SRLSessionStatisticsCollector.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/WorkoutData.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/HealthError.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"
#include "kestros/metrics/PowerLogLibrary.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/scene/BackgroundTask.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/RetailDemoSupport.h"

namespace stridelo {

namespace health = kestros::health;
namespace plist = kestros::plist;
using kestros::Error;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;
using health::kHealthLogLevelDebug;
using health::kHealthLogLevelError;
using health::kHealthLogLevelInfo;

namespace {

// Registering and unregistering must name the same identifier: the destructor, the renewal timer
// and the normal end all use this one constant.
constexpr char kKeepAliveIdentifier[] = "WorkoutSession";
constexpr char kActiveWorkoutResumeTaskName[] = "ActiveWorkoutResume";
constexpr char kServerInitiatedEndTaskName[] = "ServerInitiatedWorkoutEndTransition";
// The power log's category of the workout app's events.
constexpr int kPowerLogCategory = 45;

// Reactivation after an interruption: 0.5 s, then 1 s, then (n - 1) x 1 s x 2, at most 30 s
// apart, 30 attempts over the session's life.
constexpr double kRetryDelay = 0.5;
constexpr double kRetryInterval = 1.0;
constexpr double kRetryBackOffFactor = 2.0;
constexpr int32_t kRetryMaxRetries = 30;
constexpr double kRetryMaxInterval = 30.0;

double now() { return kestros::time::absoluteTime(); }

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// A date as the logs show it: "2026-01-01 00:00:00 +0000".
std::string dateText(std::optional<double> date) {
    if (!date) return "(null)";
    const double unix = kestros::time::unixFromAbsoluteTime(*date);
    const auto t = kestros::time::utcTime(static_cast<int64_t>(unix < 0 ? unix - 1 : unix));
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Takes the whole optional, so that callers can log an answer that failed without giving an error;
// that one reads "(null)".
std::string errorText(const std::optional<Error>& error) { return error ? error->description() : "(null)"; }

// A quantity that yields no value in the unit counts as 0, so an empty total from the platform
// sets an accumulator to 0 instead of being skipped.
double valueIn(const health::QuantityPtr& quantity, const health::Unit& unit) {
    return health::doubleValueForUnit(quantity, unit).value_or(0);
}

// Platform workout state -> session state; none for a state the table does not know.
std::optional<SRLSessionActivityState> sessionStateForWorkoutState(int64_t workoutState) {
    // The platform's states count from 1 and the table from 0, hence the subtraction: state 2
    // reads index 1, Paused. States 0 and 4 fall outside the range test and give none, which
    // callers take as "keep the session's state".
    static constexpr SRLSessionActivityState kTable[] = {SRLSessionActivityStateRunning, SRLSessionActivityStatePaused,
                                                         SRLSessionActivityStateEnded};
    if (workoutState < 1 || workoutState > 3) return std::nullopt;
    return kTable[workoutState - 1];
}

// The power log's client library, loaded from its place under the device root at first use.
struct PowerLogLibrary {
    std::once_flag once;
    kestros::metrics::PowerLogShouldLogFunction shouldLog = nullptr;
    kestros::metrics::PowerLogLogFunction log = nullptr;
};

// The load is tried once per process. If the library can't be opened, both pointers stay null for
// good and there is no second attempt. The handle is never closed, because the two function
// pointers point into the loaded library.
PowerLogLibrary& powerLogLibrary() {
    static PowerLogLibrary library;
    std::call_once(library.once, [] {
        const std::string path = kestros::root::path(kestros::metrics::kPowerLogLibraryPath).string();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            health::healthLog(kHealthLogLevelDebug, "[WRKT] Power log library not available at {}", path);
            return;
        }
        // Each symbol is looked up on its own and either can come back null, so logPowerEvent
        // tests both pointers before it calls one.
        library.shouldLog = reinterpret_cast<kestros::metrics::PowerLogShouldLogFunction>(
            ::dlsym(handle, kestros::metrics::kPowerLogShouldLogSymbol));
        library.log =
            reinterpret_cast<kestros::metrics::PowerLogLogFunction>(::dlsym(handle, kestros::metrics::kPowerLogLogSymbol));
    });
    return library;
}

// A strong reference to the session for work that runs off the main queue (the health store's
// answers, the utility queue): a copy dropped off the main queue hands its release to the main
// queue, so that the session's last reference, and its release, are always the main queue's.
class MainHeld {
public:
    explicit MainHeld(std::shared_ptr<SRLSessionActivity> session) : session_(std::move(session)) {}
    MainHeld(const MainHeld&) = default;
    MainHeld(MainHeld&&) noexcept = default;
    MainHeld& operator=(const MainHeld&) = delete;
    // A moved-from holder has a null session and posts nothing, so along a chain of moves only the
    // last holder hands over the reference. On the main thread the member is simply released in
    // place.
    ~MainHeld() {
        if (session_ && !kestros::dispatch::mainqueue::isMainThread())
            Queue::main()->async([session = std::move(session_)] {});
    }
    SRLSessionActivity* operator->() const { return session_.get(); }
    SRLSessionActivity& operator*() const { return *session_; }

private:
    std::shared_ptr<SRLSessionActivity> session_;
};

// The handler lives in a function-local static so that setProcessExitHandler can replace it. Until
// then it ends the process with std::exit.
std::function<void(int)>& exitHandler() {
    static std::function<void(int)> handler = [](int status) { std::exit(status); };
    return handler;
}

}  // namespace

bool SRLSessionActivityStateIsInSession(SRLSessionActivityState state) {
    return state == SRLSessionActivityStatePaused || state == SRLSessionActivityStateRunning;
}

// Paused and Ended are the states left out. NotStarted counts because the session stays in it
// while the platform's answers to begin and activate are under way.
bool SRLSessionActivityStateNeedsBackgroundAssertion(SRLSessionActivityState state) {
    return state == SRLSessionActivityStateNotStarted || state == SRLSessionActivityStateRunning ||
           state == SRLSessionActivityStateRecovering;
}

// ---------------------------------------------------------------- the delegate adapter

// The session answers the platform workout, the accumulators, the progress tracker and the
// weather manager through this one object, which holds it weakly. The platform workout's calls
// come on the store's answer queue and are carried to the main queue here.
class SRLSessionActivityAdapter final : public health::ActiveWorkoutDelegate,
                                        public SRLSessionActivityDataAccumulatorDelegate,
                                        public SRLSessionActivityPaceAccumulatorDelegate,
                                        public SRLSessionActivityProgressTrackerDelegate,
                                        public SRLSessionActivityWeatherManagerDelegate {
public:
    explicit SRLSessionActivityAdapter(std::weak_ptr<SRLSessionActivity> session) : session_(std::move(session)) {}

    // The value is read from the quantity here, on the calling queue, and only the plain number
    // crosses to the main queue. It is a running total that replaces the accumulator's value, so a
    // repeated report of 500 m leaves 500 and not 1000.
    void activeWorkoutDidUpdateTotalDistance(const health::ActiveWorkoutPtr&, const health::QuantityPtr& total) override {
        const double meters = valueIn(total, health::kUnitMeter);
        if (health::isQuillonInternalInstall())
            health::healthLog(kHealthLogLevelInfo, "[WRKT] Active workout updated distance to {:f}", meters);
        onMain([meters](SRLSessionActivity& s) { s.distanceAccumulator()->setDistance(meters); });
    }
    void activeWorkoutDidUpdateTotalActiveEnergyBurned(const health::ActiveWorkoutPtr&, const health::QuantityPtr& total) override {
        const double kilocalories = valueIn(total, health::kUnitKilocalorie);
        if (health::isQuillonInternalInstall())
            health::healthLog(kHealthLogLevelInfo, "[WRKT] Active workout updated active calories to {:f}", kilocalories);
        onMain([kilocalories](SRLSessionActivity& s) { s.energyBurnAccumulator()->setTotalActiveCaloriesBurned(kilocalories); });
    }
    void activeWorkoutDidUpdateTotalBasalEnergyBurned(const health::ActiveWorkoutPtr&, const health::QuantityPtr& total) override {
        const double kilocalories = valueIn(total, health::kUnitKilocalorie);
        if (health::isQuillonInternalInstall())
            health::healthLog(kHealthLogLevelInfo, "[WRKT] Active workout updated basal calories to {:f}", kilocalories);
        onMain([kilocalories](SRLSessionActivity& s) { s.energyBurnAccumulator()->setTotalBasalCaloriesBurned(kilocalories); });
    }
    // The workout travels along with its state, so that the session can compare it with its
    // current workout once the main queue gets to the report. By then the session may hold another
    // one.
    void activeWorkoutDidUpdateState(const health::ActiveWorkoutPtr& workout, int64_t state, double) override {
        onMain([workout, state](SRLSessionActivity& s) { s.handleWorkoutStateReport(workout, state); });
    }
    // The error is captured by value, since the reference is only good for the length of this call
    // and the closure runs later.
    void activeWorkoutDidEncounterError(const health::ActiveWorkoutPtr&, const Error& error) override {
        onMain([error](SRLSessionActivity& s) { s.handleWorkoutError(error); });
    }

    // This one needs its answer at once, so it calls the session directly on the caller's queue
    // with no hop. When the session is gone each date counts as active, the same answer the
    // session gives when it has no workout.
    bool accumulatorIsDateDuringActivityStateActive(const SRLSessionActivityDataAccumulator& accumulator, double date) override {
        auto s = session_.lock();
        return s ? s->accumulatorIsDateDuringActivityStateActive(accumulator, date) : true;
    }
    void paceAccumulatorDidUpdateIsGPSAvailable(SRLSessionActivityPaceAccumulator& accumulator, bool available) override {
        if (auto s = session_.lock()) s->paceAccumulatorDidUpdateIsGPSAvailable(accumulator, available);
    }
    void progressTrackerProgressedFromCompletionFactor(SRLSessionActivityGoalProgressTracker&, double from, double to) override {
        if (auto s = session_.lock()) s->progressTrackerProgressedFromCompletionFactor(from, to);
    }
    void weatherManagerDidUpdate(SRLSessionActivityWeatherManager& manager) override {
        // The manager may report from its own queue; the metadata is the main queue's.
        auto weak = session_;
        // Both ends are held weakly across the hop: a manager or session released before the
        // closure runs just loses the update, and neither is kept alive by it.
        std::weak_ptr<SRLSessionActivityWeatherManager> weakManager = manager.weak_from_this();
        Queue::main()->async([weak, weakManager] {
            auto s = weak.lock();
            auto m = weakManager.lock();
            if (s && m) s->weatherManagerDidUpdate(*m);
        });
    }

private:
    // Runs f on the main queue with the session, if it still exists then. Holding it weakly means
    // that a late report from the platform never prolongs the session's life; the strong reference
    // taken for the call lasts only until f returns.
    template <class F>
    void onMain(F f) {
        auto weak = session_;
        Queue::main()->async([weak, f = std::move(f)] {
            if (auto s = weak.lock()) f(*s);
        });
    }

    std::weak_ptr<SRLSessionActivity> session_;
};

// ---------------------------------------------------------------- private state

struct SRLSessionActivity::Private {
    std::shared_ptr<SRLSessionRetryTimer> retryTimer;
    // The retry timer's callback for the attempt now under way, or null between attempts.
    // completeReactivationRetryWithSuccess empties it before calling it, so one attempt is
    // answered once.
    SRLSessionRetryTimer::ResultCallback retryCompletion;
    // The background task that covers a resume or a recovery. There is one at a time, and the
    // value goes back to invalid when the task is ended.
    kestros::scene::BackgroundTaskIdentifier resumeTaskIdentifier = kestros::scene::kInvalidBackgroundTask;
    // Set when a save was asked for before the platform workout had ended.
    // activeWorkoutEndDidFinish picks it up and either saves or reports the failure.
    bool needsSaving = false;
    // Once true it stays true: later GPS fixes don't clear it. It is archived and ends up in the
    // summary's metadata.
    bool lostGPSAtSomePoint = false;
    // Tells the destructor that reattachEndAndSaveWorkoutWithEndDate has taken charge of the
    // platform workout's end. That path leaves the state as it was, so the state alone wouldn't
    // show it.
    bool handedToReattachEndAndSave = false;
    std::weak_ptr<SRLSessionActivityDelegate> delegate;
    std::weak_ptr<SRLSessionActivitySavingDelegate> savingDelegate;
    std::shared_ptr<SRLSessionActivityType> activityType;
    // An empty begin date marks a session that was never started, and resumeTracking branches on
    // it. An empty end date marks the first call of endTrackingWithEndReason, which stops the
    // tracking once.
    std::optional<double> beginDate, endDate;
    SRLSessionActivityState state = SRLSessionActivityStateNotStarted;
    std::shared_ptr<SRLSessionActivityEnergyBurnAccumulator> energy;
    std::shared_ptr<SRLSessionActivityTimeAccumulator> time;
    std::shared_ptr<SRLSessionActivityDistanceAccumulator> distance;
    std::shared_ptr<SRLSessionActivityPaceAccumulator> pace;
    std::shared_ptr<SRLSessionActivityHeartRateAccumulator> heartRate;
    std::shared_ptr<SRLSessionActivityGoal> goal;
    std::shared_ptr<health::HealthStore> healthStore;
    // Null until the platform has activated the workout. While begin and activate are in flight
    // the workout is held only by their callbacks, so an end in that time can't reach it from
    // here.
    std::shared_ptr<health::ActiveWorkout> activeWorkout;
    std::shared_ptr<SRLSessionActivityGoalProgressTracker> tracker;
    std::shared_ptr<SRLSessionActivityWeatherManager> weatherManager;
    std::optional<plist::Value> weatherMetadata;
    // Renews the keep-alive. Its presence also serves as the "registered" flag for startKeepAlive
    // and isKeepAliveRegistered, so it must be set back to null when it is invalidated.
    kestros::runloop::TimerPtr registerTimer;

    // Owned here while it points back weakly, so there is no reference cycle. It must exist before
    // a workout or a weather manager is set, because both setters hand it out as their delegate.
    std::shared_ptr<SRLSessionActivityAdapter> adapter;
    int preferencesToken = kestros::notify::NOTIFY_TOKEN_INVALID;
};

SRLSessionActivity::SRLSessionActivity() : d_(std::make_unique<Private>()) {}

void SRLSessionActivity::setProcessExitHandler(std::function<void(int status)> handler) {
    // An empty handler restores the default std::exit, so a caller that replaced it can undo that
    // by passing nullptr.
    exitHandler() = handler ? std::move(handler) : [](int status) { std::exit(status); };
}

// ---------------------------------------------------------------- construction

std::shared_ptr<SRLSessionActivity> SRLSessionActivity::create(std::shared_ptr<SRLSessionActivityType> activityType,
                                                               std::shared_ptr<SRLSessionActivityGoal> goal,
                                                               std::shared_ptr<health::HealthStore> healthStore) {
    // The object is put under a shared_ptr first and set up afterwards: commonSetUp needs
    // weak_from_this, which yields nothing useful inside a constructor.
    std::shared_ptr<SRLSessionActivity> s(new SRLSessionActivity());
    Private& d = *s->d_;
    // Null arguments get defaults, an outdoor "other" activity and an open goal. This must come
    // before the tracker and the pace and heart-rate accumulators are built, since they take the
    // type or the goal. The rest of the class uses both without a null test.
    if (!activityType) activityType = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeOther, false);
    if (!goal) goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(SRLSessionGoalTypeOpen, nullptr);
    d.activityType = std::move(activityType);
    d.goal = std::move(goal);
    d.tracker = std::make_shared<SRLSessionActivityGoalProgressTracker>(d.activityType->identifier(), d.goal);
    d.healthStore = healthStore ? std::move(healthStore) : health::HealthStore::create();
    d.energy = std::make_shared<SRLSessionActivityEnergyBurnAccumulator>(d.healthStore);
    d.distance = std::make_shared<SRLSessionActivityDistanceAccumulator>(d.healthStore);
    d.pace = std::make_shared<SRLSessionActivityPaceAccumulator>(d.activityType);
    d.time = std::make_shared<SRLSessionActivityTimeAccumulator>();
    d.heartRate = std::make_shared<SRLSessionActivityHeartRateAccumulator>(d.healthStore, d.activityType);
    s->commonSetUp();
    return s;
}

// The last step of both create and decode. All accumulators, the tracker and the goal have to be
// in place by now, since they are used without a null test.
void SRLSessionActivity::commonSetUp() {
    Private& d = *d_;
    // decode has already made the adapter, because it sets the active workout before it gets here.
    // Making a second one would leave that workout with a delegate that nothing owns.
    if (!d.adapter) d.adapter = std::make_shared<SRLSessionActivityAdapter>(weak_from_this());
    d.tracker->setDelegate(d.adapter);
    d.heartRate->setDelegate(d.adapter);
    d.pace->setGpsDelegate(d.adapter);
    // The notification can outlive the session, so the closure holds it weakly. The token is kept
    // for the destructor to cancel the registration.
    std::weak_ptr<SRLSessionActivity> weak = weak_from_this();
    kestros::notify::notify_register_dispatch(kestros::fitness::kWorkoutPreferencesChangedNotification, &d.preferencesToken,
                                              Queue::main(), [weak](int) {
                                                  auto s = weak.lock();
                                                  if (!s) return;
                                                  health::healthLog(kHealthLogLevelInfo,
                                                                    "[WRKT] Preferences changed, updating HR availability");
                                                  s->updateHeartRateUpdateAvailability();
                                              });
    setState(d.state);
}

// Runs for finished sessions, for abandoned ones and for those decode gave up on halfway. In that
// last case the accumulators, store and workout are still null, which is why each pointer is
// tested. No new strong reference to this object can be made any more, so the closures below
// capture the workout and the store and never the session.
SRLSessionActivity::~SRLSessionActivity() {
    Private& d = *d_;
    // A session handed to reattach-end-save has had its platform workout ended (or its failure
    // reported) there: ending it again at the release would be a second end at another date.
    if (d.state != SRLSessionActivityStateEnded && !d.handedToReattachEndAndSave) {
        // Stop tracking now. What is deferred keeps its own references and never comes back to
        // this session: no needs-saving save follows.
        health::healthLog(kHealthLogLevelInfo, "[WRKT] _stopTrackingActivityWithEndDate called");
        for (SRLSessionActivityDataAccumulator* a :
             std::initializer_list<SRLSessionActivityDataAccumulator*>{d.energy.get(), d.distance.get(), d.pace.get(),
                                                                        d.time.get(), d.heartRate.get()})
            if (a) a->stopAccumulating();
        if (d.weatherManager) d.weatherManager->setActive(false);
        if (d.registerTimer) d.registerTimer->invalidate();
        auto workout = d.activeWorkout;
        auto store = d.healthStore;
        // Taken now and not on the utility queue, so that the workout ends at the time of the
        // release however long the queue takes.
        const double endDate = now();
        Queue::global(Priority::Utility)->async([workout, store, endDate] {
            if (workout)
                workout->endWorkoutWithDate(endDate, workout->metadata(), [](bool success, const std::optional<Error>& error) {
                    if (success) health::healthLog(kHealthLogLevelInfo, "[WRKT] Active workout successfully ended");
                    else health::healthLog(kHealthLogLevelError, "[WRKT] Error ending workout ({})", errorText(error));
                });
            if (store) {
                health::healthLog(kHealthLogLevelInfo, "[WRKT] Unregistering for keep alive");
                store->unregisterKeepAliveWithIdentifier(kKeepAliveIdentifier, [](const std::optional<Error>& error) {
                    if (error)
                        health::healthLog(kHealthLogLevelError, "[WRKT] Unregistering for keep alive failed: {}",
                                          error->description());
                });
            }
        });
    }
    if (d.retryTimer) d.retryTimer->invalidateWithCompletion();
    if (d.registerTimer) d.registerTimer->invalidate();
    if (d.preferencesToken != kestros::notify::NOTIFY_TOKEN_INVALID) kestros::notify::notify_cancel(d.preferencesToken);
    // The delegate is cleared only if it is still this session's adapter. If another owner has
    // since set its own on the same workout, that one stays.
    if (d.activeWorkout && d.activeWorkout->delegate() == d.adapter) d.activeWorkout->setDelegate({});
}

// ---------------------------------------------------------------- archive

void SRLSessionActivity::registerArchiveClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        health::registerArchivableClasses();
        SRLRegisterTypeArchivableClasses();
        SRLRegisterAccumulatorArchivableClasses();
        plist::registerArchivableClass<SRLSessionActivity>(kClassName);
    });
}

// Gathers the names of the classes a session's archive can hold, the platform's and the session's
// own. A class newly written by encodeWithCoder needs its name here and its registration in
// registerArchiveClasses.
std::set<std::string> SRLSessionActivity::archiveClassNames() {
    std::set<std::string> names = health::allowedArchiveClassNames();
    names.insert(kClassName);
    names.insert(SRLSessionActivityType::kClassName);
    names.insert(SRLSessionActivityGoal::kClassName);
    names.insert(SRLSessionActivityGoalProgressTracker::kClassName);
    for (const auto& n : SRLAccumulatorArchivableClassNames()) names.insert(n);
    return names;
}

// Begin and end dates are written only when set, and decodeDate turns an absent key back into
// none. The weather metadata, the needs-saving flag and the retry state are not written, so a
// decoded session starts without them.
void SRLSessionActivity::encodeWithCoder(plist::Archiver& coder) const {
    const Private& d = *d_;
    coder.encodeObject(kSRLSessionActivityActiveWorkoutKey, d.activeWorkout);
    coder.encodeObject(kSRLSessionActivityActivityTypeKey, d.activityType);
    if (d.beginDate) coder.encodeValue(kSRLSessionActivityActivityBeginDateKey, plist::Value::date(*d.beginDate));
    if (d.endDate) coder.encodeValue(kSRLSessionActivityActivityEndDateKey, plist::Value::date(*d.endDate));
    coder.encodeObject(kSRLSessionActivityGoalKey, d.goal);
    coder.encodeObject(kSRLSessionActivityProgressTrackerKey, d.tracker);
    coder.encodeObject(kSRLSessionActivityEnergyBurnAccumulatorKey, d.energy);
    coder.encodeObject(kSRLSessionActivityDistanceBurnAccumulatorKey, d.distance);
    coder.encodeObject(kSRLSessionActivityPaceAccumulatorKey, d.pace);
    coder.encodeObject(kSRLSessionActivityTimeAccumulatorKey, d.time);
    coder.encodeObject(kSRLSessionActivityHeartRateAccumulatorKey, d.heartRate);
    coder.encodeInt(kSRLSessionActivityStateKey, d.state);
    coder.encodeBool(kSRLSessionActivityLostGPSAtSomePointKey, d.lostGPSAtSomePoint);
}

namespace {

// A key that is absent and one that holds something other than a date give the same result, none.
// A damaged date therefore doesn't fail the session, unlike a damaged member object.
std::optional<double> decodeDate(plist::Unarchiver& coder, std::string_view key) {
    auto v = coder.decodeValue(key);
    if (v && v->isDate()) return v->dateValue();
    return std::nullopt;
}

Error damaged(std::string what) {
    return Error("SRLSessionActivityErrorDomain", 1, "damaged session archive: " + std::move(what));
}

// An optional member: absent or nil gives nullptr; a present one that does not decode fails the
// whole session.
template <class T>
kestros::Result<std::shared_ptr<T>> member(plist::Unarchiver& coder, std::string_view key) {
    if (!coder.containsValue(key)) return std::shared_ptr<T>();
    return coder.decodeObjectOf<T>(key);
}

}  // namespace

// Reads and checks each member object first and fills the session only when all of them have
// decoded. An early error return drops a session with no workout and no store, so its destructor
// has nothing to end on the platform.
kestros::Result<std::shared_ptr<SRLSessionActivity>> SRLSessionActivity::decode(plist::Unarchiver& coder) {
    std::shared_ptr<SRLSessionActivity> s(new SRLSessionActivity());
    Private& d = *s->d_;
    // Made this early because setActiveWorkout below hands the adapter to the workout.
    s->d_->adapter = std::make_shared<SRLSessionActivityAdapter>(s);

    auto workout = member<health::ActiveWorkout>(coder, kSRLSessionActivityActiveWorkoutKey);
    if (!workout) return workout.error();
    auto type = member<SRLSessionActivityType>(coder, kSRLSessionActivityActivityTypeKey);
    if (!type) return type.error();
    // The activity type is the one member object without a substitute: the tracker, pace and
    // heart-rate defaults are built from it. The others are replaced by fresh ones when absent.
    if (!*type) return damaged("no activity type");
    auto goal = member<SRLSessionActivityGoal>(coder, kSRLSessionActivityGoalKey);
    if (!goal) return goal.error();
    auto tracker = member<SRLSessionActivityGoalProgressTracker>(coder, kSRLSessionActivityProgressTrackerKey);
    if (!tracker) return tracker.error();
    auto energy = member<SRLSessionActivityEnergyBurnAccumulator>(coder, kSRLSessionActivityEnergyBurnAccumulatorKey);
    if (!energy) return energy.error();
    auto distance = member<SRLSessionActivityDistanceAccumulator>(coder, kSRLSessionActivityDistanceBurnAccumulatorKey);
    if (!distance) return distance.error();
    auto pace = member<SRLSessionActivityPaceAccumulator>(coder, kSRLSessionActivityPaceAccumulatorKey);
    if (!pace) return pace.error();
    auto time = member<SRLSessionActivityTimeAccumulator>(coder, kSRLSessionActivityTimeAccumulatorKey);
    if (!time) return time.error();
    auto heartRate = member<SRLSessionActivityHeartRateAccumulator>(coder, kSRLSessionActivityHeartRateAccumulatorKey);
    if (!heartRate) return heartRate.error();
    // The number is checked before it is cast to the enum. An absent state reads as 0, while -1 or
    // a number above Recovering fails the whole session as damaged.
    const int64_t state = coder.decodeInt(kSRLSessionActivityStateKey).value_or(0);
    if (state < 0 || state > SRLSessionActivityStateRecovering) return damaged("state " + std::to_string(state));

    s->setActiveWorkout(*workout);
    d.activityType = *type;
    d.beginDate = decodeDate(coder, kSRLSessionActivityActivityBeginDateKey);
    d.endDate = decodeDate(coder, kSRLSessionActivityActivityEndDateKey);
    d.goal = *goal ? *goal : SRLSessionActivityGoal::goalWithGoalTypeIdentifier(SRLSessionGoalTypeOpen, nullptr);
    d.tracker = *tracker ? *tracker : std::make_shared<SRLSessionActivityGoalProgressTracker>(d.activityType->identifier(), d.goal);
    // The substitutes for energy, distance and heart rate are built without a store here; all
    // three get it below, whether decoded or new.
    d.energy = *energy ? *energy : std::make_shared<SRLSessionActivityEnergyBurnAccumulator>();
    d.distance = *distance ? *distance : std::make_shared<SRLSessionActivityDistanceAccumulator>();
    d.pace = *pace ? *pace : std::make_shared<SRLSessionActivityPaceAccumulator>(d.activityType);
    d.time = *time ? *time : std::make_shared<SRLSessionActivityTimeAccumulator>();
    d.heartRate = *heartRate ? *heartRate : std::make_shared<SRLSessionActivityHeartRateAccumulator>(nullptr, d.activityType);
    // Assigned directly and not through setState: this restores a state and is no transition, so
    // no delegate call or power event belongs to it.
    d.state = static_cast<SRLSessionActivityState>(state);
    d.lostGPSAtSomePoint = coder.decodeBool(kSRLSessionActivityLostGPSAtSomePointKey).value_or(false);

    // The store isn't part of the archive. The new one goes to the accumulators before
    // commonSetUp, so they have it before anyone can start them.
    d.healthStore = health::HealthStore::create();
    d.energy->setHealthStore(d.healthStore);
    d.distance->setHealthStore(d.healthStore);
    d.heartRate->setHealthStore(d.healthStore);
    s->commonSetUp();
    return s;
}

// ---------------------------------------------------------------- accessors

void SRLSessionActivity::setDelegate(std::weak_ptr<SRLSessionActivityDelegate> delegate) { d_->delegate = std::move(delegate); }
void SRLSessionActivity::setSavingDelegate(std::weak_ptr<SRLSessionActivitySavingDelegate> delegate) {
    d_->savingDelegate = std::move(delegate);
}
std::shared_ptr<SRLSessionActivityDelegate> SRLSessionActivity::delegate() const { return d_->delegate.lock(); }
std::shared_ptr<SRLSessionActivitySavingDelegate> SRLSessionActivity::savingDelegate() const { return d_->savingDelegate.lock(); }

const std::shared_ptr<SRLSessionActivityType>& SRLSessionActivity::activityType() const { return d_->activityType; }
std::optional<double> SRLSessionActivity::activityBeginDate() const { return d_->beginDate; }
std::optional<double> SRLSessionActivity::activityEndDate() const { return d_->endDate; }
SRLSessionActivityState SRLSessionActivity::state() const { return d_->state; }
bool SRLSessionActivity::needsSaving() const { return d_->needsSaving; }
bool SRLSessionActivity::lostGPSAtSomePoint() const { return d_->lostGPSAtSomePoint; }
const std::shared_ptr<SRLSessionActivityEnergyBurnAccumulator>& SRLSessionActivity::energyBurnAccumulator() const { return d_->energy; }
const std::shared_ptr<SRLSessionActivityTimeAccumulator>& SRLSessionActivity::timeAccumulator() const { return d_->time; }
const std::shared_ptr<SRLSessionActivityDistanceAccumulator>& SRLSessionActivity::distanceAccumulator() const { return d_->distance; }
const std::shared_ptr<SRLSessionActivityPaceAccumulator>& SRLSessionActivity::paceAccumulator() const { return d_->pace; }
const std::shared_ptr<SRLSessionActivityHeartRateAccumulator>& SRLSessionActivity::heartRateAccumulator() const { return d_->heartRate; }
const std::shared_ptr<SRLSessionActivityGoal>& SRLSessionActivity::goal() const { return d_->goal; }
const std::shared_ptr<SRLSessionActivityGoalProgressTracker>& SRLSessionActivity::progressTracker() const { return d_->tracker; }

// Creates the store when there is none, so callers in this class use the result without a test.
std::shared_ptr<health::HealthStore> SRLSessionActivity::healthStore() {
    if (!d_->healthStore) d_->healthStore = health::HealthStore::create();
    return d_->healthStore;
}
// Replaces the session's own store only. The accumulators keep the store they were given in create
// or decode.
void SRLSessionActivity::setHealthStore(std::shared_ptr<health::HealthStore> store) { d_->healthStore = std::move(store); }

const std::shared_ptr<health::ActiveWorkout>& SRLSessionActivity::activeWorkout() const { return d_->activeWorkout; }
// Moves the adapter from the old workout to the new one. The old workout lets go of it only if it
// still has it and is really being replaced; setting the same workout again just renews the
// delegate.
void SRLSessionActivity::setActiveWorkout(std::shared_ptr<health::ActiveWorkout> workout) {
    Private& d = *d_;
    if (d.activeWorkout && d.activeWorkout != workout && d.activeWorkout->delegate() == d.adapter)
        d.activeWorkout->setDelegate({});
    d.activeWorkout = std::move(workout);
    if (d.activeWorkout) d.activeWorkout->setDelegate(d.adapter);
}

const std::shared_ptr<SRLSessionActivityWeatherManager>& SRLSessionActivity::weatherManager() const { return d_->weatherManager; }
// Setting a manager doesn't start it. Its start date is given in resumeTracking and it is switched
// on in startAccumulatingDataWithStartDate, so it has to be set before the first resumeTracking to
// get both.
void SRLSessionActivity::setWeatherManager(std::shared_ptr<SRLSessionActivityWeatherManager> manager) {
    d_->weatherManager = std::move(manager);
    if (d_->weatherManager) d_->weatherManager->setDelegate(d_->adapter);
}
std::optional<plist::Value> SRLSessionActivity::weatherMetadata() const { return d_->weatherMetadata; }
uint64_t SRLSessionActivity::activeWorkoutResumeTaskIdentifier() const { return d_->resumeTaskIdentifier; }
bool SRLSessionActivity::isKeepAliveRegistered() const { return d_->registerTimer != nullptr; }
std::shared_ptr<SRLSessionRetryTimer> SRLSessionActivity::activeWorkoutReactivationRetryTimer() const { return d_->retryTimer; }

// Fake data wins over the platform workout when it is switched on. Without a workout the duration
// is 0, so a time goal makes no progress until the platform has answered.
double SRLSessionActivity::duration() const {
    if (SRLSessionActivityFakeDataManager::shouldShowFakeData()) return SRLSessionActivityFakeDataManager::fakeValueForDuration();
    return d_->activeWorkout ? d_->activeWorkout->duration() : 0;
}

// A range test, which counts each type from Distance through Energy as a goal. It depends on the
// numeric order of those constants: a new goal type counts only if its number lies between them.
bool SRLSessionActivity::hasGoal() const {
    const uint32_t type = d_->goal ? d_->goal->goalTypeIdentifier() : 0;
    return type >= SRLSessionGoalTypeDistance && type <= SRLSessionGoalTypeEnergy;
}

bool SRLSessionActivity::isInSession() const { return SRLSessionActivityStateIsInSession(d_->state); }
bool SRLSessionActivity::needsBackgroundAssertion() const { return SRLSessionActivityStateNeedsBackgroundAssertion(d_->state); }

std::string SRLSessionActivity::stateDescription() const {
    const int64_t workoutState = d_->activeWorkout ? d_->activeWorkout->workoutState() : 0;
    return fmt::format("activityState={}, workoutState={}", d_->state, workoutState);
}

// ---------------------------------------------------------------- state

void SRLSessionActivity::setState(SRLSessionActivityState state) {
    Private& d = *d_;
    if (state == d.state) return;
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Changing activity state to {}", state);
    const SRLSessionActivityState old = d.state;
    // Stored before the delegate is called, so that a delegate which reads state() sees the new
    // value. The old one travels as an argument.
    d.state = state;
    if (auto delegate = d.delegate.lock()) delegate->activityDidChangeFromStateToState(*this, old, state);
    // The start event belongs to NotStarted -> Running alone. A resume (Paused -> Running) and a
    // recovery (Recovering -> Running) continue a workout that has already started, so they log
    // none.
    if (old == SRLSessionActivityStateNotStarted && state == SRLSessionActivityStateRunning) logPowerEvent("WorkoutDidStart");
    if (state == SRLSessionActivityStateEnded) logPowerEvent("WorkoutDidStop");
    // Heart-rate updates stop at a pause and return when a pause ends. Other transitions don't
    // touch them here; a new session's heart rate is started together with the other accumulators.
    if (state == SRLSessionActivityStatePaused || (old == SRLSessionActivityStatePaused && state == SRLSessionActivityStateRunning))
        updateHeartRateUpdateAvailability();
}

void SRLSessionActivity::logPowerEvent(const char* name) const {
    PowerLogLibrary& library = powerLogLibrary();
    // Asks the library first whether it wants the event, so that the payload is built only for one
    // that will be logged.
    if (!library.shouldLog || !library.log || !library.shouldLog(kPowerLogCategory, name)) return;
    std::vector<plist::Entry> entries;
    const uint32_t identifier = d_->activityType->identifier();
    // The identifier goes into the payload only if the type has a localized name; otherwise the
    // event is still logged, with an empty dictionary.
    if (!RZLocalizedNameForActivityType(static_cast<int32_t>(identifier), d_->activityType->isIndoor()).empty())
        entries.emplace_back("activityType", plist::Value(uint64_t(identifier)));
    const plist::Value payload = plist::Value::dictionary(std::move(entries));
    library.log(kPowerLogCategory, name, &payload);
}

void SRLSessionActivity::updateHeartRateUpdateAvailability() {
    Private& d = *d_;
    const bool supported = kestros::fitness::isHeartRateSupported(d.activityType->identifier(), d.activityType->isIndoor());
    // Both conditions must hold, so a preference change during a pause keeps the updates suspended
    // until the session runs again. The delegate hears the result after each call, even when it is
    // the same as before.
    const bool resume = supported && d.state == SRLSessionActivityStateRunning;
    if (resume) d.heartRate->resumeUpdates();
    else d.heartRate->suspendUpdates();
    if (auto delegate = d.delegate.lock()) delegate->activityDidUpdateHeartRateUpdatesSuspended(*this, !resume);
}

// ---------------------------------------------------------------- start, pause, resume

void SRLSessionActivity::resumeTracking() {
    Private& d = *d_;
    if (!d.beginDate) {
        const double start = now();
        d.beginDate = start;
        // The weather manager gets the same date that the platform workout and the accumulators
        // start from.
        if (d.weatherManager) d.weatherManager->setWorkoutStartDate(start);
        health::healthLog(kHealthLogLevelInfo, "[WRKT] Resuming brand new activity");
        startTrackingWithStartDate(start);
        return;
    }
    // The task is begun before the platform is asked and is normally ended by the next state
    // report of the workout, in handleWorkoutStateReport.
    beginResumeBackgroundTaskIfNeeded();
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Resuming paused workout with {}, task identifier {}", stateDescription(),
                      d.resumeTaskIdentifier);
    if (!d.activeWorkout) return;
    // Weak is enough here and in pauseTracking: the answer is only logged, so nothing is lost if
    // the session goes first. The calls that begin, end or save a workout hold the session
    // strongly.
    std::weak_ptr<SRLSessionActivity> weak = weak_from_this();
    d.activeWorkout->resumeWorkoutFromDate(now(), [weak](const std::optional<Error>& error) {
        Queue::main()->async([weak, error] {
            auto s = weak.lock();
            if (!s) return;
            if (error)
                health::healthLog(kHealthLogLevelError, "[WRKT] Failed to resume active workout with error {}", error->description());
            else
                health::healthLog(kHealthLogLevelInfo,
                                  "[WRKT] Resuming active workout succeded with activity state {}, active workout state {}",
                                  s->state(), s->activeWorkout() ? s->activeWorkout()->workoutState() : 0);
        });
    });
}

// Only asks the platform. The session stays Running until the workout reports the pause, so a
// pause that fails leaves the state as it was.
void SRLSessionActivity::pauseTracking() {
    Private& d = *d_;
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Pausing tracking on activity with {}", stateDescription());
    if (!d.activeWorkout) return;
    std::weak_ptr<SRLSessionActivity> weak = weak_from_this();
    d.activeWorkout->pauseWorkoutWithDate(now(), [weak](const std::optional<Error>& error) {
        Queue::main()->async([weak, error] {
            auto s = weak.lock();
            if (!s) return;
            if (error) health::healthLog(kHealthLogLevelError, "[WRKT] Failed to pause workout with error {}", error->description());
            else health::healthLog(kHealthLogLevelInfo, "[WRKT] Successfully paused workout with {}", s->stateDescription());
        });
    });
}

// Sends the begin request and starts the accumulators without waiting for the answer. Until the
// activation sets Running, the energy, distance and time updates are dropped, while heart rate and
// pace already reach the delegate.
void SRLSessionActivity::startTrackingWithStartDate(double startDate) {
    Private& d = *d_;
    startKeepAlive();
    plist::Value metadata;
    if (d.activityType->isIndoor()) metadata = plist::Value::dictionary({{health::kMetadataKeyIndoorWorkout, plist::Value(true)}});
    // Keeps the session alive until the platform answers. If it could vanish meanwhile, a workout
    // begun on its behalf would have nobody to activate or end it.
    MainHeld self(shared_from_this());
    healthStore()->_beginWorkoutWithActivityType(
        d.activityType->identifier(), startDate, d.goal->goalTypeIdentifier(), d.goal->value(), metadata, true,
        [self](const health::ActiveWorkoutPtr& workout, const std::optional<Error>& error) mutable {
            // The lambda is mutable so that the reference is really moved on to the main queue and
            // no copy stays in the store's callback. It also means that the callback can be used
            // once: afterwards its session is null.
            Queue::main()->async([self = std::move(self), workout, error] { self->handleBeginActiveWorkout(workout, error); });
        });
    startAccumulatingDataWithStartDate(startDate);
}

void SRLSessionActivity::handleBeginActiveWorkout(const health::ActiveWorkoutPtr& workout, const std::optional<Error>& error) {
    // The session can have ended while the begin request was in flight. This test comes first,
    // because such a session must neither activate the workout nor report a second end for a
    // failed begin.
    if (d_->state == SRLSessionActivityStateEnded) {
        endOrphanedWorkout(workout);
        return;
    }
    if (!workout) {
        health::healthLog(kHealthLogLevelError, "[WRKT] Failed to begin workout with error {}", errorText(error));
        endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
        return;
    }
    MainHeld self(shared_from_this());
    workout->activateWorkoutWithCompletion([self, workout](bool success, const std::optional<Error>& error) mutable {
        Queue::main()->async([self = std::move(self), workout, success, error] {
            health::healthLog(kHealthLogLevelInfo, "[WRKT] Started active workout with start date {}, error {}",
                              dateText(workout->startDate()), errorText(error));
            if (self->state() == SRLSessionActivityStateEnded) {
                // Ended while the activation was in flight: nobody would end this workout.
                self->endOrphanedWorkout(workout);
                return;
            }
            // An error counts as a failure even when the platform says success. The session then
            // ends as failed, and its end finds no active workout to stop.
            if (!success || error) {
                health::healthLog(kHealthLogLevelError, "[WRKT] Failed to activate workout with error {}", errorText(error));
                self->endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
                return;
            }
            // The workout is set before the state, so that a delegate told of Running can already
            // read it. It also hooks up the adapter, and from here on the workout's reports are
            // accepted.
            self->setActiveWorkout(workout);
            self->setState(SRLSessionActivityStateRunning);
        });
    });
}

void SRLSessionActivity::endOrphanedWorkout(const health::ActiveWorkoutPtr& workout) {
    health::healthLog(kHealthLogLevelError, "[WRKT] Workout ended before the active workout was started");
    // If the workout is the session's own, stopTrackingActivityWithEndDate has already asked for
    // its end, and a second request would give it another end.
    if (!workout || workout == d_->activeWorkout) return;
    // The platform workout would keep running with nobody to end it: end it where the session ended.
    const double endDate = d_->endDate.value_or(now());
    Queue::global(Priority::Utility)->async([workout, endDate] {
        workout->endWorkoutWithDate(endDate, workout->metadata(), [](bool success, const std::optional<Error>& error) {
            if (!success)
                health::healthLog(kHealthLogLevelError, "[WRKT] Error ending workout ({})", errorText(error));
        });
    });
}

// Used for a new session and for a recovered one. The callbacks hold the session weakly, because
// the session owns the accumulators and a strong capture would keep both alive for good.
void SRLSessionActivity::startAccumulatingDataWithStartDate(double startDate) {
    Private& d = *d_;
    std::weak_ptr<SRLSessionActivity> weak = weak_from_this();
    d.energy->startAccumulatingWithStartDate(startDate, [weak] {
        if (auto s = weak.lock()) s->energyBurnAccumulatorDidUpdate(*s->energyBurnAccumulator());
    });
    d.distance->startAccumulatingWithStartDate(startDate, [weak] {
        if (auto s = weak.lock()) s->distanceAccumulatorDidUpdate(*s->distanceAccumulator());
    });
    // Pace is started only for activities that have it, and from the present moment. The other
    // accumulators take the given date, which in a recovery may lie well before now.
    if (d.pace->isPaceAvailable())
        d.pace->startAccumulatingWithStartDate(now(), [weak] {
            if (auto s = weak.lock()) s->paceAccumulatorDidUpdate(*s->paceAccumulator());
        });
    d.time->startAccumulatingWithStartDate(startDate, [weak] {
        if (auto s = weak.lock()) s->timeAccumulatorDidUpdate(*s->timeAccumulator());
    });
    d.heartRate->startAccumulatingWithStartDate(startDate, [weak] {
        if (auto s = weak.lock()) s->heartRateAccumulatorDidUpdate(*s->heartRateAccumulator());
    });
    if (d.weatherManager) d.weatherManager->setActive(true);
}

// ---------------------------------------------------------------- updates

void SRLSessionActivity::reportProgressEvent(const std::shared_ptr<SRLSessionActivityProgressEvent>& event) {
    if (!event) return;
    if (auto delegate = d_->delegate.lock()) delegate->activityDidReachProgressEvent(*this, event, d_->goal);
}

void SRLSessionActivity::energyBurnAccumulatorDidUpdate(SRLSessionActivityEnergyBurnAccumulator& accumulator) {
    if (d_->state != SRLSessionActivityStateRunning) return;
    if (auto delegate = d_->delegate.lock()) delegate->activityDidUpdateEnergyBurnAccumulator(*this, accumulator);
    if (d_->goal->goalTypeIdentifier() == SRLSessionGoalTypeEnergy)
        reportProgressEvent(d_->tracker->trackProgressForGoalType(SRLSessionGoalTypeEnergy, accumulator.totalActiveCaloriesBurned()));
}

// At most one event goes out per update. With a distance goal the goal's event comes first, and
// the plain distance milestones are asked only if the goal gave none; with another goal they are
// always asked.
void SRLSessionActivity::distanceAccumulatorDidUpdate(SRLSessionActivityDistanceAccumulator& accumulator) {
    if (d_->state != SRLSessionActivityStateRunning) return;
    if (auto delegate = d_->delegate.lock()) delegate->activityDidUpdateDistanceAccumulator(*this, accumulator);
    const double meters = accumulator.distance();
    std::shared_ptr<SRLSessionActivityProgressEvent> event;
    if (d_->goal->goalTypeIdentifier() == SRLSessionGoalTypeDistance)
        event = d_->tracker->trackProgressForGoalType(SRLSessionGoalTypeDistance, meters);
    if (!event) event = d_->tracker->trackProgressForDistanceValue(meters);
    reportProgressEvent(event);
}

void SRLSessionActivity::timeAccumulatorDidUpdate(SRLSessionActivityTimeAccumulator& accumulator) {
    if (d_->state != SRLSessionActivityStateRunning) return;
    if (auto delegate = d_->delegate.lock()) delegate->activityDidUpdateTimeAccumulator(*this, accumulator);
    // Progress is measured with the workout's duration and not with the accumulator, which here
    // only sets the rhythm of the updates.
    if (d_->goal->goalTypeIdentifier() == SRLSessionGoalTypeTime)
        reportProgressEvent(d_->tracker->trackProgressForGoalType(SRLSessionGoalTypeTime, duration()));
}

// Looser than the energy, distance and time updates: heart rate and pace also pass while the
// session is starting, paused or recovering, and only the end shuts them off.
void SRLSessionActivity::heartRateAccumulatorDidUpdate(SRLSessionActivityHeartRateAccumulator& accumulator) {
    if (d_->state == SRLSessionActivityStateEnded) return;
    if (auto delegate = d_->delegate.lock()) delegate->activityDidUpdateHeartRateAccumulator(*this, accumulator);
}

void SRLSessionActivity::paceAccumulatorDidUpdate(SRLSessionActivityPaceAccumulator& accumulator) {
    if (d_->state == SRLSessionActivityStateEnded) return;
    if (auto delegate = d_->delegate.lock()) delegate->activityDidUpdatePace(*this, accumulator.currentPace());
}

void SRLSessionActivity::paceAccumulatorDidUpdateIsGPSAvailable(SRLSessionActivityPaceAccumulator&, bool available) {
    // Only the loss is recorded. The delegate hears of both loss and return.
    if (!available) d_->lostGPSAtSomePoint = true;
    if (auto delegate = d_->delegate.lock()) delegate->activityDidUpdateIsGPSAvailable(*this, available);
}

// Replays the pauses and resumes up to the date, starting from active. With a pause at 100 and a
// resume at 160, 130 gives false and 170 gives true; an event exactly at the date counts, so 100
// is already false and 160 true again. The early break requires the events in ascending order of
// date.
bool SRLSessionActivity::accumulatorIsDateDuringActivityStateActive(const SRLSessionActivityDataAccumulator&, double date) const {
    if (!d_->activeWorkout) return true;
    bool active = true;
    for (const auto& event : d_->activeWorkout->workoutEvents()) {
        if (event.date > date) break;
        if (event.type == health::kWorkoutEventTypePause) active = false;
        else if (event.type == health::kWorkoutEventTypeResume) active = true;
    }
    return active;
}

void SRLSessionActivity::progressTrackerProgressedFromCompletionFactor(double, double to) {
    if (auto delegate = d_->delegate.lock()) delegate->activityDidProgressTowardsGoal(*this, d_->goal, to);
}

void SRLSessionActivity::weatherManagerDidUpdate(SRLSessionActivityWeatherManager& manager) {
    auto conditions = manager.currentConditionsString();
    // Without a conditions text the earlier metadata stays as it is. Otherwise the new values go
    // into a copy of it, so other keys survive, and the summary later gets the latest conditions.
    if (!conditions) return;
    plist::Dictionary metadata(d_->weatherMetadata.value_or(plist::Value()));
    metadata.set(kestros::fitness::kWorkoutMetadataKeyWeatherCurrentConditionsString, plist::Value(*conditions));
    metadata.set(kSRLWeatherCurrentConditionsIndexKey, plist::Value(int64_t(manager.currentConditionsIndex())));
    d_->weatherMetadata = std::move(metadata).freeze();
}

void SRLSessionActivity::handleWorkoutStateReport(const health::ActiveWorkoutPtr& workout, int64_t workoutState) {
    // Reports are compared by identity: one that waited in the main queue while the session's
    // workout was replaced is ignored, task included.
    if (!workout || workout != d_->activeWorkout) return;
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Active workout updated state to {}", workoutState);
    // Ended is final: a pause or resume reported after the end (both asked in the same turn)
    // must not bring a finished workout back into session. A state the table does not know
    // keeps the session's.
    if (d_->state != SRLSessionActivityStateEnded)
        if (auto state = sessionStateForWorkoutState(workoutState)) setState(*state);
    // Runs for an unknown state and for an ended session too. The platform has answered, so the
    // background task has nothing left to wait for.
    endResumeBackgroundTaskIfNeeded();
}

void SRLSessionActivity::handleWorkoutError(const Error& error) {
    health::healthLog(kHealthLogLevelError, "[WRKT] Active workout encountered an error: {}", error.description());
    // A workout started elsewhere is final and ends the session. Any other error is taken as an
    // interruption, which the retry timer tries to overcome.
    if (error.is(health::kHealthErrorDomain, health::kHealthErrorAnotherWorkoutStarted)) {
        health::healthLog(kHealthLogLevelError, "[WRKT] Ending workout because a third party workout was started");
        endTrackingWithEndReason(SRLSessionActivityEndReasonServerInitiated);
        return;
    }
    restartInterruptedSessionIfNeeded();
}

// ---------------------------------------------------------------- end

void SRLSessionActivity::endTrackingWithEndReason(SRLSessionActivityEndReason reason) {
    Private& d = *d_;
    health::healthLog(kHealthLogLevelInfo, "[WRKT] endTracking called with {}, activityEndDate={}, endReason={}",
                      stateDescription(), dateText(d.endDate), reason);
    if (!d.endDate) {
        health::healthLog(kHealthLogLevelInfo, "[WRKT] First call to endTracking");
        d.endDate = now();
        // A session ended before it began gets a begin date equal to its end, so its length is
        // zero and resumeTracking no longer takes it for a new one.
        if (!d.beginDate) d.beginDate = d.endDate;
        stopTrackingActivityWithEndDate(*d.endDate);
    }
    kestros::scene::BackgroundTaskIdentifier task = kestros::scene::kInvalidBackgroundTask;
    if (reason == SRLSessionActivityEndReasonServerInitiated)
        task = kestros::scene::beginBackgroundTask(kServerInitiatedEndTaskName, [] {
            health::healthLog(kHealthLogLevelError, "[WRKT] ServerInitiatedWorkoutEndTransition expired");
        });
    setState(SRLSessionActivityStateEnded);
    // Made after the accumulators have stopped. It is null when no workout was ever activated, and
    // the delegate then gets a null workout along with the reason.
    std::shared_ptr<const health::Workout> summary = _workoutCopyForSummaryWithEndDate(*d.endDate);
    if (auto delegate = d.delegate.lock())
        delegate->activityDidCompleteWorkout(*this, std::const_pointer_cast<health::Workout>(summary), reason);
    if (task != kestros::scene::kInvalidBackgroundTask) kestros::scene::endBackgroundTask(task);
    SRLSessionStatisticsCollector::gatherStatisticsForWorkoutOnUtilityQueue(std::move(summary));
}

// Builds a separate finished workout from the active one instead of waiting for the platform,
// whose end request may still be under way. That is why the end date comes as an argument, while
// the start date is the platform workout's own.
std::shared_ptr<health::Workout> SRLSessionActivity::_workoutCopyForSummaryWithEndDate(double endDate) const {
    const auto& workout = d_->activeWorkout;
    if (!workout) return nullptr;
    const double startDate = workout->startDate();
    const double averageHeartRate = d_->heartRate->averageHeartRateWithStartDate(startDate, endDate);
    // Layered in order, later values replacing earlier ones: the platform's metadata, then the
    // weather, then the session's average heart rate and GPS flag.
    plist::Dictionary metadata(workout->metadata());
    if (d_->weatherMetadata)
        for (const auto& [key, value] : d_->weatherMetadata->entries()) metadata.set(key, value);
    metadata.set(kSRLWorkoutMetadataKeyAverageHeartRate, plist::Value(averageHeartRate));
    metadata.set(kSRLWorkoutMetadataKeyLostGPSAtSomePoint, plist::Value(d_->lostGPSAtSomePoint));
    auto summary = health::Workout::workoutWithActivityType(workout->workoutActivityType(), startDate, endDate,
                                                            workout->workoutEvents(), workout->totalActiveEnergyBurned(),
                                                            workout->totalDistance(), std::move(metadata).freeze());
    summary->setTotalBasalEnergyBurned(workout->totalBasalEnergyBurned());
    summary->setGoal(workout->goal());
    summary->setGoalType(workout->goalType());
    return summary;
}

// Stops what runs locally at once on the main queue and leaves the platform's end to the utility
// queue. The retry timer goes first, so that no reactivation attempt follows a workout that is
// being ended.
void SRLSessionActivity::stopTrackingActivityWithEndDate(double endDate) {
    Private& d = *d_;
    health::healthLog(kHealthLogLevelInfo, "[WRKT] _stopTrackingActivityWithEndDate called");
    if (d.retryTimer) d.retryTimer->invalidateWithCompletion();
    d.energy->stopAccumulating();
    d.distance->stopAccumulating();
    d.pace->stopAccumulating();
    d.time->stopAccumulating();
    d.heartRate->stopAccumulating();
    if (d.weatherManager) d.weatherManager->setActive(false);
    // No workout was activated, perhaps because the begin request is still in flight. Only the
    // keep-alive is given up here; a workout that arrives later is ended by endOrphanedWorkout.
    if (!d.activeWorkout) {
        unregisterKeepAliveWithCompletion({});
        return;
    }
    // The timer goes on the main queue before the unregistering is queued. If it still ran, its
    // next tick would register the keep-alive again after it had been given up.
    dropKeepAliveTimer();
    MainHeld self(shared_from_this());
    auto workout = d.activeWorkout;
    Queue::global(Priority::Utility)->async([self, workout, endDate]() mutable {
        // Captures a copy of the reference, because self is needed once more for the unregistering
        // below.
        endActiveWorkout(workout, endDate, [self](bool ended) mutable {
            Queue::main()->async([self = std::move(self), ended] { self->activeWorkoutEndDidFinish(ended); });
        });
        self->unregisterStoreKeepAliveWithCompletion({});
    });
}

void SRLSessionActivity::endActiveWorkout(const health::ActiveWorkoutPtr& workout, double endDate, std::function<void(bool)> done) {
    workout->endWorkoutWithDate(endDate, workout->metadata(),
                                [done = std::move(done)](bool success, const std::optional<Error>& error) {
                                    if (success) health::healthLog(kHealthLogLevelInfo, "[WRKT] Active workout successfully ended");
                                    else health::healthLog(kHealthLogLevelError, "[WRKT] Error ending workout ({})", errorText(error));
                                    if (done) done(success);
                                });
}

// The second half of a save that came too early: saveWorkout sets the flag while the end is in
// flight, and this runs when the end is answered. With no save waiting there is nothing to do.
void SRLSessionActivity::activeWorkoutEndDidFinish(bool ended) {
    Private& d = *d_;
    if (!d.needsSaving) return;
    // Cleared before the save is tried again, because saveWorkout can set it anew if the workout
    // still doesn't count as ended.
    d.needsSaving = false;
    if (ended) {
        saveWorkout();
        return;
    }
    // The save that waited for this end will not happen: the saving delegate must not take the
    // workout for saved.
    reportSaveResult(d.activeWorkout, false);
}

// The delegate gets an inactive copy and not the live workout, or null if there was none.
void SRLSessionActivity::reportSaveResult(const health::ActiveWorkoutPtr& workout, bool success) {
    if (auto saving = d_->savingDelegate.lock())
        saving->activityDidSaveWorkout(*this, workout ? workout->inactiveCopy() : nullptr, success);
}

// ---------------------------------------------------------------- save

void SRLSessionActivity::saveWorkout() {
    Private& d = *d_;
    // In store demo mode nothing is saved and the saving delegate isn't called at all, neither
    // before nor after.
    if (kestros::retaildemo::isStoreDemoMode()) return;
    // Sits before the ended test, so a save that has to wait announces itself twice: once when it
    // is asked for and once when it is carried out.
    if (auto saving = d.savingDelegate.lock()) saving->activityWillSaveWorkout(*this, d.activeWorkout);
    // A workout is saved only once the platform counts it as ended. A typical case is a save asked
    // for right after endTrackingWithEndReason, whose end request is still on its way through the
    // utility queue.
    if (!d.activeWorkout || d.activeWorkout->workoutState() != health::kActiveWorkoutStateEnded) {
        health::healthLog(kHealthLogLevelInfo, "[WRKT] Cannot save workout that has not been completed, marking as needs saving");
        d.needsSaving = true;
        return;
    }
    MainHeld self(shared_from_this());
    auto workout = d.activeWorkout;
    healthStore()->_saveActiveWorkout(workout, [self, workout](bool success, const std::optional<Error>& error) mutable {
        health::healthLog(kHealthLogLevelInfo, "[WRKT] Saved workout with success={} error={}", yesNo(success), errorText(error));
        Queue::main()->async([self = std::move(self), workout, success] { self->reportSaveResult(workout, success); });
    });
}

// For a recovered session that is to be closed and not continued: reattach the workout, end it at
// the given date, then save it. Each branch finishes through the saving delegate or saveWorkout,
// so a failed step is reported as a failed save.
void SRLSessionActivity::reattachEndAndSaveWorkoutWithEndDate(double endDate) {
    Private& d = *d_;
    d.handedToReattachEndAndSave = true;
    dropKeepAliveTimer();
    // Recovery without resuming: the platform's reports of this end are not the session's news,
    // its state stays the recovered one and its delegate hears nothing.
    if (d.activeWorkout && d.activeWorkout->delegate() == d.adapter) d.activeWorkout->setDelegate({});
    MainHeld self(shared_from_this());
    auto workout = d.activeWorkout;
    auto store = healthStore();
    Queue::global(Priority::Utility)->async([self, workout, store, endDate]() mutable {
        self->unregisterStoreKeepAliveWithCompletion({});
        // The common last step, run on the main queue because saving and reporting belong there.
        // Each copy of this lambda has its own session reference and gives it away when called, so
        // one copy may be called once.
        auto saveOnMain = [self](bool saved) mutable {
            Queue::main()->async([self = std::move(self), saved] {
                if (saved) self->saveWorkout();
                else self->reportSaveResult(self->activeWorkout(), false);
            });
        };
        if (!workout) {
            health::healthLog(kHealthLogLevelError, "[WRKT] Error activating workout ({})", "no active workout");
            saveOnMain(false);
            return;
        }
        // Already ended before the relaunch: there is nothing to reattach, and the given end date
        // isn't used.
        if (workout->workoutState() == health::kActiveWorkoutStateEnded) {
            saveOnMain(true);
            return;
        }
        store->_reattachWorkout(workout, [workout, endDate, saveOnMain](bool success, const std::optional<Error>& error) mutable {
            if (!success) {
                health::healthLog(kHealthLogLevelError, "[WRKT] Error activating workout ({})", errorText(error));
                saveOnMain(false);
                return;
            }
            health::healthLog(kHealthLogLevelError, "[WRKT] Workout successfully activated, ending before saving");
            endActiveWorkout(workout, endDate, saveOnMain);
        });
    });
}

// ---------------------------------------------------------------- recovery after a relaunch

void SRLSessionActivity::reactivateActivityWithDate(double date, std::function<void()> completion) {
    Private& d = *d_;
    // Recovering shows the delegate that the session isn't running yet, and keeps the energy,
    // distance and time updates back until the workout's real state is known.
    setState(SRLSessionActivityStateRecovering);
    startKeepAlive();
    beginResumeBackgroundTaskIfNeeded();
    MainHeld self(shared_from_this());
    auto workout = d.activeWorkout;
    if (!workout) {
        health::healthLog(kHealthLogLevelError, "[WRKT] Error reattaching workout ({})", "no active workout");
        endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
        endResumeBackgroundTaskIfNeeded();
        return;
    }
    healthStore()->_reattachWorkout(
        workout, [self, workout, completion = std::move(completion)](bool success, const std::optional<Error>& error) mutable {
            Queue::main()->async([self = std::move(self), workout, completion = std::move(completion), success, error]() mutable {
                self->handleRecoveredReattach(workout, success, error, std::move(completion));
            });
        });
    startAccumulatingDataWithStartDate(date);
}

void SRLSessionActivity::handleRecoveredReattach(const health::ActiveWorkoutPtr& workout, bool success,
                                                 const std::optional<Error>& error, std::function<void()> completion) {
    if (!success) {
        health::healthLog(kHealthLogLevelError, "[WRKT] Error reattaching workout ({})", errorText(error));
        // The session is ended while the background task still runs, so the completion report is
        // covered by it. The other failure paths of the recovery keep the same order.
        endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
        endResumeBackgroundTaskIfNeeded();
        return;
    }
    health::healthLog(kHealthLogLevelDebug, "[WRKT] Successfully reattached workout, now activating");
    MainHeld self(shared_from_this());
    workout->activateWorkoutWithCompletion(
        [self, workout, completion = std::move(completion)](bool success, const std::optional<Error>& error) mutable {
            Queue::main()->async([self = std::move(self), workout, completion = std::move(completion), success, error] {
                health::healthLog(kHealthLogLevelInfo, "[WRKT] Started recovered active workout with {}, start date {}, error {}",
                                  workout->description(), dateText(workout->startDate()), errorText(error));
                if (!success || error) {
                    health::healthLog(kHealthLogLevelError, "[WRKT] Failed to start recovered active workout with error {}",
                                      errorText(error));
                    self->endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
                } else {
                    // The state comes from the workout and isn't assumed to be Running, since it
                    // may have been paused before the relaunch. A platform state outside 1 to 3
                    // leaves the session in Recovering.
                    if (auto state = sessionStateForWorkoutState(workout->workoutState())) self->setState(*state);
                    // Progress is normally told only when it changes. This repeats the tracker's
                    // last known value, so that the delegate can show it without waiting for new
                    // data.
                    if (auto delegate = self->delegate())
                        delegate->activityDidProgressTowardsGoal(*self, self->goal(),
                                                                 self->progressTracker()->lastGoalCompletionFactor());
                    if (completion) completion();
                }
                self->endResumeBackgroundTaskIfNeeded();
            });
        });
}

// ---------------------------------------------------------------- reactivation after an interruption

void SRLSessionActivity::restartInterruptedSessionIfNeeded() {
    Private& d = *d_;
    if ((d.activeWorkout && d.activeWorkout->workoutState() == health::kActiveWorkoutStateEnded) ||
        d.state == SRLSessionActivityStateEnded) {
        health::healthLog(kHealthLogLevelInfo, "[WRKT] Not restarting session - session is completed");
        return;
    }
    // An attempt still waiting for the platform is closed as failed, so that the timer isn't left
    // waiting for its answer when it is resumed below.
    completeReactivationRetryWithSuccess(false);
    if (!d.retryTimer) {
        // The session owns the timer and the timer keeps these closures, so a strong capture would
        // keep both alive. If the session is gone the attempt is answered with false, so the timer
        // still gets its result.
        std::weak_ptr<SRLSessionActivity> weak = weak_from_this();
        d.retryTimer = SRLSessionRetryTimer::sessionRetryTimerWithRetryAction(
            [weak](SRLSessionRetryTimer::ResultCallback result) {
                Queue::main()->async([weak, result = std::move(result)]() mutable {
                    if (auto s = weak.lock()) s->reactivateInterruptedWorkoutWithRetryCompletion(std::move(result));
                    else result(false);
                });
            },
            kRetryDelay, kRetryInterval, kRetryBackOffFactor, kRetryMaxRetries, false,
            [](bool success) { health::healthLog(kHealthLogLevelError, "[WRKT] Completed retry with success {}", yesNo(success)); });
        d.retryTimer->setMaxRetryInterval(kRetryMaxInterval);
        // Every attempt of the session's budget failed: the workout cannot go on.
        d.retryTimer->setRetryBudgetExhaustedHandler([weak] {
            Queue::main()->async([weak] {
                auto s = weak.lock();
                if (!s || s->state() == SRLSessionActivityStateEnded) return;
                health::healthLog(kHealthLogLevelError, "[WRKT] Giving up reactivating workout, ending it");
                s->endTrackingWithEndReason(SRLSessionActivityEndReasonFailed);
            });
        });
    }
    d.retryTimer->resume();
}

// One attempt: reattach, then activate. The result callback is parked in retryCompletion, so that
// it can be answered either by the platform or by a new interruption, whichever is first.
void SRLSessionActivity::reactivateInterruptedWorkoutWithRetryCompletion(SRLSessionRetryTimer::ResultCallback result) {
    Private& d = *d_;
    health::healthLog(kHealthLogLevelDebug, "[WRKT] Trying to reactivate workout");
    startKeepAlive();
    d.retryCompletion = std::move(result);
    auto workout = d.activeWorkout;
    std::weak_ptr<SRLSessionActivity> weak = weak_from_this();
    // Carries the result of each branch to the main queue, where retryCompletion is read and
    // cleared. It copies the error, since the platform's reference doesn't last until then.
    auto outcome = [weak](bool success, std::optional<Error> error) {
        Queue::main()->async([weak, success, error] {
            auto s = weak.lock();
            if (!s) return;
            if (!success)
                health::healthLog(kHealthLogLevelError, "[WRKT] Failed to reactivate session with error {}", errorText(error));
            s->completeReactivationRetryWithSuccess(success);
        });
    };
    if (!workout) {
        outcome(false, std::nullopt);
        return;
    }
    healthStore()->_reattachWorkout(workout, [workout, outcome](bool success, const std::optional<Error>& error) {
        if (!success) {
            outcome(false, error);
            return;
        }
        workout->activateWorkoutWithCompletion([outcome](bool success, const std::optional<Error>& error) {
            outcome(success && !error, error);
        });
    });
}

void SRLSessionActivity::completeReactivationRetryWithSuccess(bool success) {
    if (!d_->retryCompletion) return;
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Calling retry timer completion");
    // Emptied before the call: the callback may lead to a new attempt that stores its own
    // completion, and clearing afterwards would wipe that one out.
    auto completion = std::exchange(d_->retryCompletion, nullptr);
    completion(success);
}

// ---------------------------------------------------------------- keep-alive

void SRLSessionActivity::startKeepAlive() {
    Private& d = *d_;
    if (d.registerTimer) return;
    registerKeepAlive();
    const auto interval = std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(health::HealthStore::keepAliveExpirationInterval() / 2));
    std::weak_ptr<SRLSessionActivity> weak = weak_from_this();
    d.registerTimer = kestros::runloop::Timer::create(interval, interval, [weak](kestros::runloop::Timer&) {
        if (auto s = weak.lock()) s->registerKeepAlive();
    });
    // The timer is tied to the main run loop's default mode, so the renewals come on the main
    // thread.
    kestros::runloop::RunLoop::main()->addTimer(d.registerTimer, kestros::runloop::kDefaultMode);
}

void SRLSessionActivity::registerKeepAlive() {
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Reregistering for keep alive");
    healthStore()->registerKeepAliveWithIdentifier(kKeepAliveIdentifier, [](const std::optional<Error>& error) {
        if (error) health::healthLog(kHealthLogLevelError, "[WRKT] Reregistering for keep alive failed: {}", error->description());
    });
}

// Touches the timer alone and leaves the store's registration in place. Callers that give up the
// keep-alive unregister it as a separate step.
void SRLSessionActivity::dropKeepAliveTimer() {
    if (!d_->registerTimer) return;
    d_->registerTimer->invalidate();
    d_->registerTimer = nullptr;
}

void SRLSessionActivity::unregisterKeepAliveWithCompletion(std::function<void()> completion) {
    dropKeepAliveTimer();
    unregisterStoreKeepAliveWithCompletion(std::move(completion));
}

// Leaves the timer alone, so that must have been dropped before. The completion also runs when the
// store answers with an error, so a caller that waits for it isn't held up by a failure.
void SRLSessionActivity::unregisterStoreKeepAliveWithCompletion(std::function<void()> completion) {
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Unregistering for keep alive");
    healthStore()->unregisterKeepAliveWithIdentifier(kKeepAliveIdentifier,
                                                     [completion = std::move(completion)](const std::optional<Error>& error) {
                                                         if (error)
                                                             health::healthLog(kHealthLogLevelError,
                                                                               "[WRKT] Unregistering for keep alive failed: {}",
                                                                               error->description());
                                                         if (completion) completion();
                                                     });
}

// ---------------------------------------------------------------- store demo, background tasks

void SRLSessionActivity::resetForVendrel() {
    if (!isInSession()) return;
    unregisterKeepAliveWithCompletion([] { Queue::main()->async([] { exitHandler()(0); }); });
}

void SRLSessionActivity::beginResumeBackgroundTaskIfNeeded() {
    Private& d = *d_;
    // A second resume while the first task is open shares that task. Beginning another would
    // overwrite the identifier, and the first task could no longer be ended.
    if (d.resumeTaskIdentifier != 0) return;
    std::weak_ptr<SRLSessionActivity> weak = weak_from_this();
    d.resumeTaskIdentifier = kestros::scene::beginBackgroundTask(kActiveWorkoutResumeTaskName, [weak] {
        // The expiry is handled on the main queue, where the identifier is read and cleared, so it
        // can't run at the same time as a normal end of the task.
        Queue::main()->async([weak] {
            health::healthLog(kHealthLogLevelError, "[WRKT] Resume tracking task completion timed out");
            if (auto s = weak.lock()) s->endResumeBackgroundTaskIfNeeded();
        });
    });
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Resume background task with id {} created", d.resumeTaskIdentifier);
}

void SRLSessionActivity::endResumeBackgroundTaskIfNeeded() {
    Private& d = *d_;
    health::healthLog(kHealthLogLevelInfo, "[WRKT] Ending resume task if needed - task id is {}", d.resumeTaskIdentifier);
    if (d.resumeTaskIdentifier == 0) return;
    // The identifier is reset in the same step that hands it over, so a second call, for instance
    // from an expiry after a state report, finds no task and returns above.
    kestros::scene::endBackgroundTask(std::exchange(d.resumeTaskIdentifier, kestros::scene::kInvalidBackgroundTask));
}

}  // namespace stridelo
