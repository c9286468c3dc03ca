// The engine's state, start-up, triggers, update rule and timer setting. The firing is in
// AGXAlarmEngine+Firing.cpp, the table fill in AGXAlarmEngine+Fill.cpp.

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"

#include <deque>
#include <mutex>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine+Private.h"
#include "PeltoCalendar/AGXSideTableContext/AGXSideTableContext.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNames.h"
#include "kestros/calendar/PersistentTimer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/location/LocationAuthorization.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"

extern "C" {
const char* const AGXAlarmEngineAlarmsDidFireNotification = "AGXAlarmEngineAlarmsDidFireNotification";
// Under this key the notification holds a post number, not the alerts;
// AGXAlarmEngineAlarmOccurrences turns the number into them.
const char* const AGXAlarmEngineAlarmOccurrencesKey = "AGXAlarmEngineAlarmOccurrencesKey";
const char* const kCalAlarmEngineSignificantTimeChangeNotification = "SignificantTimeChangeNotification";
const char* const kCalAlarmEngineDidScheduleAlarmsNotification = "kCalAlarmEngineDidScheduleAlarmsNotification";
const char* const kCalAlarmEngineScheduledDate = "`";
}

namespace peltocalendar {

namespace cal = kestros::calendar;
using kestros::dispatch::Queue;
using namespace engine_detail;

namespace {

constexpr char kEngineQueueLabel[] = "com.quillon.calendar.notification.alarmengine";
constexpr char kTimerServiceIdentifier[] = "com.quillon.calendar.notification.alarmengine";
// Longest time one sync start can hold back updates. If no finish notification arrives, the timer
// ends the hold after these 240 seconds.
constexpr double kSyncGuardSeconds = 240;
// Seconds before the cache end from which an empty table is rebuilt: with an end at 10000, once
// the time is past 6400.
constexpr double kCacheEndRebuildMargin = 3600;
// Seconds after the first timer setting at which past refiring alarms are posted again.
constexpr double kInitialRefireDelay = 15;
// Seconds the catch-up in _rescheduleTimer looks back for rows that came due without a firing.
constexpr double kCatchUpWindow = 60;
// How many fired-alarm posts keep their alert infos for observers that read them later.
constexpr size_t kKeptPosts = 64;

// ---- The payload of the fired notification ----

struct FiredPosts {
    // Guards both fields below: posts are stored from the main queue, while observers may read
    // them from other threads.
    std::mutex mutex;
    int64_t next = 1;
    // Oldest post first, with rising numbers, so trimming from the front drops the oldest.
    std::deque<std::pair<int64_t, std::vector<AGXCalendarItemAlertInfoPtr>>> kept;
};

FiredPosts& firedPosts() {
    // Allocated once and not destroyed, so code that still runs while the process exits does not
    // meet a dead mutex.
    static FiredPosts* posts = new FiredPosts();
    return *posts;
}

// ---- The shared instance ----

struct Shared {
    std::mutex mutex;
    std::shared_ptr<_AGXAlarmEngine> engine;
};

Shared& shared() {
    // Left undestroyed for the same reason as the store of posts; the engine in it is released by
    // the reset function alone.
    static Shared* s = new Shared();
    return *s;
}

}  // namespace

// Answers a copy of the list, made under the lock. The result is empty for another notification,
// for one without a number, and for a post that newer ones have pushed out of the store.
std::vector<AGXCalendarItemAlertInfoPtr> AGXAlarmEngineAlarmOccurrences(const kestros::notify::Notification& notification) {
    if (notification.name != AGXAlarmEngineAlarmsDidFireNotification) return {};
    auto number = notification.userInfo.getInt(AGXAlarmEngineAlarmOccurrencesKey);
    if (!number) return {};
    auto& p = firedPosts();
    std::lock_guard lock(p.mutex);
    for (const auto& [n, infos] : p.kept)
        if (n == *number) return infos;
    return {};
}

namespace engine_detail {

int64_t keepFiredPost(std::vector<AGXCalendarItemAlertInfoPtr> infos) {
    auto& p = firedPosts();
    std::lock_guard lock(p.mutex);
    // Numbers start at 1 and are not reused. When number 65 is added, the store holds 65 posts and
    // number 1 is dropped, so a late observer of that post gets an empty list.
    const int64_t number = p.next++;
    p.kept.emplace_back(number, std::move(infos));
    while (p.kept.size() > kKeptPosts) p.kept.pop_front();
    return number;
}

// Fire times are compared with this simulated time. A real timer needs the offset taken out again,
// as _rescheduleTimer does.
double now() { return cal::CalSimulatedDateForNow(); }

std::string dateText(std::optional<double> date) {
    if (!date) return "(null)";
    // Long date and long time style, in the calendar time zone: "January 4, 2027 at 6:20:53 PM GMT+1".
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    const cal::TimeZone zone = cal::CalCalendarTimeZone();
    const cal::DateComponents c = cal::GregorianCalendar(zone).components(*date);
    const int hour = c.hour.value_or(0);
    // Asked for the given date, not for now, so a summer date shows its summer offset.
    const int offset = zone.secondsFromGMT(*date);
    std::string zoneText = "GMT";
    if (offset != 0) {
        const int minutes = std::abs(offset) / 60;
        // Hours come first and minutes follow only when there are some: an offset of -12600
        // seconds is 210 minutes and gives "GMT-3:30", while 3600 gives "GMT+1".
        zoneText += fmt::format("{}{}", offset < 0 ? '-' : '+', minutes / 60);
        if (minutes % 60) zoneText += fmt::format(":{:02}", minutes % 60);
    }
    // Keeps the index into kMonths within the table whatever the components hold.
    const int month = std::clamp(c.month.value_or(1), 1, 12);
    // Twelve-hour clock: hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
    return fmt::format("{} {}, {} at {}:{:02}:{:02} {} {}", kMonths[month - 1], c.day.value_or(1), c.year.value_or(2001),
                       hour % 12 == 0 ? 12 : hour % 12, c.minute.value_or(0), c.second.value_or(0), hour < 12 ? "AM" : "PM",
                       zoneText);
}

}  // namespace engine_detail

// ---- Creation ----

struct _AGXAlarmEngine::Private {};

// Does no set-up itself: start() calls weak_from_this(), which works only once a shared_ptr owns
// the engine.
_AGXAlarmEngine::_AGXAlarmEngine(Private) {}

// After an explicit stop() this second call returns at once.
_AGXAlarmEngine::~_AGXAlarmEngine() { stop(); }

std::shared_ptr<_AGXAlarmEngine> _AGXAlarmEngine::sharedInstance() {
    static std::once_flag registered;
    std::call_once(registered, [] { kestros::registerSingletonReset([] { resetSharedInstanceForTesting(); }); });
    auto& s = shared();
    // Held through start(), so a second caller waits for a fully started engine. For the same
    // reason nothing within start() may call back into this method on the same thread: the mutex
    // is not recursive.
    std::lock_guard lock(s.mutex);
    if (!s.engine) {
        s.engine = std::make_shared<_AGXAlarmEngine>(Private{});
        s.engine->start();
    }
    return s.engine;
}

// Does not create an engine; the result is null before the first sharedInstance() call and after a
// reset.
std::shared_ptr<_AGXAlarmEngine> _AGXAlarmEngine::existingInstance() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    return s.engine;
}

void _AGXAlarmEngine::resetSharedInstanceForTesting() {
    std::shared_ptr<_AGXAlarmEngine> engine;
    {
        auto& s = shared();
        std::lock_guard lock(s.mutex);
        // The engine is taken out under the lock but stopped after it is released, so work that
        // stop() leads to can ask for the shared instance without blocking.
        engine = std::move(s.engine);
    }
    if (engine) engine->stop();
    auto& p = firedPosts();
    std::lock_guard lock(p.mutex);
    // The number counter is not set back, so a notification from before the reset cannot match a
    // post made after it.
    p.kept.clear();
}

AGXSideTableContextPtr _AGXAlarmEngine::openSideTable() const { return AGXSideTableContext::sideTableContext(); }

// The order matters: the queue and the start-up flags must exist before an observer or the first
// update can put work on the queue, and the observers are in place before that update so that a
// change during it is noticed.
void _AGXAlarmEngine::start() {
    cal::CalLogInitialize();
    TSVNLogInitialize();
    // 1. The sequence of the last fill.
    AGXSideTableContextPtr context = openSideTable();
    lastDBSequence_ = 0;
    // A missing or unreadable setting counts as 0, so the changes are then asked for from the very
    // beginning.
    if (context) lastDBSequence_ = parseInt32(context->settingForKey(kAGXLastDBSequenceSettingKey)).value_or(0);
    AGXEngineLog(kTSVNLogInfo, "Starting up. Last sequence was {}, context is {}", lastDBSequence_,
                 context ? context->description() : std::string("(null)"));
    context.reset();

    // 2. The engine queue.
    dispatchQueue_ = Queue::createSerial(kEngineQueueLabel);
    // What came due before this start is the previous process's (refiring rows aside).
    lastFiringEnd_ = engine_detail::now();

    // The start-up flags are read by the first update's work on the engine queue: set them before
    // that work can run.
    includeRefiringAlarmsForInitialReschedule_ = true;
    // The two flags work in turn: the first lets _rescheduleTimer set a timer 15 s ahead when it
    // finds a past refiring row, and this one lets the firing pick such rows up.
    refirePastAlarmsForInitialUpdate_ = true;

    // 3. In-process notifications.
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    inProcessTokens_.push_back(center.addWeakObserver<_AGXAlarmEngine>(
        weak, cal::kCalTimeZoneChangedNotification, nullptr,
        [](_AGXAlarmEngine& self, const kestros::notify::Notification& n) { self._timeZoneChanged(n); }));
    inProcessTokens_.push_back(center.addWeakObserver<_AGXAlarmEngine>(
        weak, cal::kCalSimulatedOffsetChangedNotification, nullptr,
        [](_AGXAlarmEngine& self, const kestros::notify::Notification& n) { self._simulatedOffsetChanged(n); }));

    // 4. System-wide notifications, delivered on the main thread.
    auto& distributed = kestros::notify::DistributedCenter::defaultCenter();
    // Observers hold the engine weakly, so a registration does not keep it alive. A failed
    // registration is logged and start-up goes on without it.
    auto observe = [&](const std::string& name, std::function<void(_AGXAlarmEngine&)> handler) {
        auto token = distributed.addObserver(name, std::nullopt, Queue::main(),
                                             [weak, handler](const kestros::notify::DistributedNotification&) {
                                                 if (auto self = weak.lock()) handler(*self);
                                             });
        if (token) distributedTokens_.push_back(*token);
        else AGXEngineLog(kTSVNLogError, "Could not observe {}: {}", name, token.error().description());
    };
    // Listens in both centers, since the notification may arrive through either. One that comes
    // through both runs the handler twice, which costs an extra update. The system center's
    // callback moves to the main queue first, so handlers run there in both cases.
    auto observeName = [&](const std::string& name, std::function<void(_AGXAlarmEngine&)> handler) {
        observe(name, handler);
        auto status = kestros::notify::SystemCenter::shared().addObserver(this, name, [weak, handler](const std::string&) {
            Queue::main()->async([weak, handler] {
                if (auto self = weak.lock()) handler(*self);
            });
        });
        if (!status) AGXEngineLog(kTSVNLogError, "Could not observe {}: {}", name, status.error().description());
    };
    observe(cal::kCalDatabaseChangedNotification, [](_AGXAlarmEngine& self) { self._databaseChanged(); });
    observe(cal::kCalSyncClientBeginningMultiSaveNotification, [](_AGXAlarmEngine& self) { self._syncDidStart(); });
    observe(cal::kCalSyncClientFinishedMultiSaveNotification, [](_AGXAlarmEngine& self) { self._syncDidEnd(); });
    observeName(kCalAlarmEngineSignificantTimeChangeNotification, [](_AGXAlarmEngine& self) { self._timeDidChangeSignificantly(); });
    observeName(kestros::location::kLocationDaemonStartedNotification, [](_AGXAlarmEngine& self) { self._locationDaemonDidLaunch(); });
    observeName(kAGXExcludedCalendarsChangedNotification, [](_AGXAlarmEngine& self) { self._excludedCalendarsChanged(); });
    // The key bag's lock status, immediately on the thread that learns of it.
    {
        // Set before the observers are registered: a status delivered at once on another thread
        // would otherwise find the flag off and be ignored.
        std::lock_guard lock(deferralMutex_);
        observingLockStatus_ = true;
    }
    auto lockToken = distributed.addImmediateObserver(cal::kCalKeybagLockStatusNotification, std::nullopt,
                                                      [weak](const kestros::notify::DistributedNotification&) {
                                                          if (auto self = weak.lock()) self->_keybagLockStatusChanged();
                                                      });
    if (lockToken) lockStatusToken_ = *lockToken;
    // Registered under the token's address instead of this, so that the lock observer can be
    // removed alone after the first unlock while the others stay.
    auto lockStatus = kestros::notify::SystemCenter::shared().addObserver(
        &lockStatusToken_, cal::kCalKeybagLockStatusNotification, [weak](const std::string&) {
            if (auto self = weak.lock()) self->_keybagLockStatusChanged();
        });
    if (!lockStatus) AGXEngineLog(kTSVNLogError, "Could not observe the key bag: {}", lockStatus.error().description());

    // 5. The first update.
    _updateWithForceForAlarmTable(false, true, true);

    // 7. Locked since boot: the rows stored before the restart keep firing until the first unlock.
    if (_isDataProtected()) {
        // The update above was put off while the data is locked, so without this no timer would be
        // set. It goes through the queue because _rescheduleTimer must run there.
        dispatchQueue_->async([weak] {
            if (auto self = weak.lock()) self->_rescheduleTimer();
        });
    }
}

// Ends the engine for good: stopped_ is not cleared again, and updates, the sync timer and the
// fill retry check it before they start anything.
void _AGXAlarmEngine::stop() {
    std::shared_ptr<kestros::runloop::Timer> syncTimer;
    std::shared_ptr<kestros::dispatch::TimerSource> retry;
    {
        std::lock_guard lock(deferralMutex_);
        if (stopped_) return;
        stopped_ = true;
        // Both timers are moved out under the lock and cancelled after it, so their cancellation
        // does not run while the mutex is held.
        syncTimer = std::move(syncTimer_);
        retry = std::move(fillRetrySource_);
    }
    if (syncTimer) syncTimer->invalidate();
    if (retry) retry->cancel();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const auto& token : inProcessTokens_) center.removeObserver(token);
    inProcessTokens_.clear();
    auto& distributed = kestros::notify::DistributedCenter::defaultCenter();
    for (const auto& token : distributedTokens_) distributed.removeObserver(token);
    distributedTokens_.clear();
    if (lockStatusToken_.valid()) distributed.removeObserver(lockStatusToken_);
    // Two calls, because the system center knows the engine under two owners: itself and the
    // address of the lock token.
    kestros::notify::SystemCenter::shared().removeEveryObserver(this);
    kestros::notify::SystemCenter::shared().removeEveryObserver(&lockStatusToken_);
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// ---- Triggers ----

void _AGXAlarmEngine::_databaseChanged() {
    AGXEngineLog(kTSVNLogInfo, "Database changed.");
    // Nothing is forced, so the table is filled again only if the changes touch alarms or
    // calendars.
    _updateWithForceForAlarmTable(false, false, false);
}

void _AGXAlarmEngine::_timeZoneChanged(const kestros::notify::Notification&) {
    AGXEngineLog(kTSVNLogInfo, "Time zone changed.");
    // Forced because the database has not changed, yet the table was computed for the old zone.
    _updateWithForceForAlarmTable(true, false, false);
}

void _AGXAlarmEngine::_simulatedOffsetChanged(const kestros::notify::Notification&) {
    AGXEngineLog(kTSVNLogInfo, "Simulated offset changed.");
    // The simulated now has moved, so the stored range of alarms may no longer fit although the
    // database is the same.
    _updateWithForceForAlarmTable(true, true, false);
}

void _AGXAlarmEngine::_excludedCalendarsChanged() {
    AGXEngineLog(kTSVNLogInfo, "Per-calendar notification suppression setting changed.");
    _updateWithForceForAlarmTable(true, false, false);
}

void _AGXAlarmEngine::_locationDaemonDidLaunch() {
    AGXEngineLog(kTSVNLogInfo, "Location daemon restarted.");
    _updateWithForceForAlarmTable(false, true, false);
}

void _AGXAlarmEngine::_timeDidChangeSignificantly() {
    AGXEngineLog(kTSVNLogInfo, "Significant time change.");
    // Not forced: with no relevant change in the database the update just sets the timer again,
    // now against the changed clock.
    _updateWithForceForAlarmTable(false, true, false);
}

// ---- Sync guard ----

void _AGXAlarmEngine::_syncDidStart() {
    AGXEngineLog(kTSVNLogInfo, "Sync started. Suppressing updates while it runs.");
    _resetSyncTimer();
}

void _AGXAlarmEngine::_resetSyncTimer() {
    std::lock_guard lock(deferralMutex_);
    if (stopped_) return;
    // Another start during a running sync pushes the end back to 240 s from now: starts at 0 and
    // 100 give a guard until 340.
    if (syncTimer_) {
        syncTimer_->setFireDateFromNow(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSyncGuardSeconds)));
        return;
    }
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    syncTimer_ = kestros::runloop::Timer::create(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSyncGuardSeconds)),
        kestros::time::Duration::zero(), [weak](kestros::runloop::Timer&) {
            if (auto self = weak.lock()) self->_syncTimerFired();
        });
    // The timer belongs to the run loop of the calling thread, which is the main one when the sync
    // notification leads here.
    kestros::runloop::RunLoop::current()->addTimer(syncTimer_, kestros::runloop::kCommonModes);
}

void _AGXAlarmEngine::_syncTimerFired() {
    AGXEngineLog(kTSVNLogInfo, "Sync timer fired.");
    // A sync whose finish was not announced is treated as ended, so put-off updates are not held
    // back for good.
    _syncDidEnd();
}

void _AGXAlarmEngine::_syncDidEnd() {
    AGXEngineLog(kTSVNLogInfo, "Sync done.");
    std::optional<std::array<bool, 3>> deferred;
    std::shared_ptr<kestros::runloop::Timer> timer;
    {
        std::lock_guard lock(deferralMutex_);
        // Emptying syncTimer_ is what marks the sync as over. It must come before the update
        // below, which would otherwise see the timer and be put off again.
        timer = std::move(syncTimer_);
        if (pendingChanges_) {
            pendingChanges_ = false;
            // The flags are copied and the pending mark cleared in one locked step, so a change
            // that arrives meanwhile is marked anew and not lost.
            deferred = std::array<bool, 3>{shouldUpdateWithForceForAlarmTable_, shouldUpdateWithForceForFences_,
                                           shouldUpdateWithForceForVehicleTriggers_};
        }
    }
    if (timer) timer->invalidate();
    // Called with the mutex released, since the method locks it itself. If the data is still
    // locked, the update is put off once more.
    if (deferred) _updateWithForceForAlarmTable((*deferred)[0], (*deferred)[1], (*deferred)[2]);
}

bool _AGXAlarmEngine::isSyncRunning() const {
    std::lock_guard lock(deferralMutex_);
    // The timer doubles as the sync state: it exists from the first start until the finish or the
    // time-out.
    return syncTimer_ != nullptr;
}

bool _AGXAlarmEngine::hasPendingChanges() const {
    std::lock_guard lock(deferralMutex_);
    return pendingChanges_;
}

// ---- Protected data ----

bool _AGXAlarmEngine::_isDataProtected() const { return !cal::CalProtectedDataAvailable(); }

void _AGXAlarmEngine::_keybagLockStatusChanged() {
    if (!cal::CalProtectedDataAvailable()) return;
    {
        // Only the first unlock counts; afterwards the lock status is not observed any more.
        std::lock_guard lock(deferralMutex_);
        // The status may arrive through both centers and on different threads; the flag, tested
        // and cleared under the lock, lets just one of them go on.
        if (!observingLockStatus_) return;
        observingLockStatus_ = false;
    }
    _protectedDataDidBecomeAvailable();
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    // Not from inside the delivery that is running this.
    Queue::main()->async([weak] {
        // The engine may be gone by the time the main queue gets here; then there is nothing left
        // to remove.
        auto self = weak.lock();
        if (!self) return;
        if (self->lockStatusToken_.valid()) kestros::notify::DistributedCenter::defaultCenter().removeObserver(self->lockStatusToken_);
        kestros::notify::SystemCenter::shared().removeEveryObserver(&self->lockStatusToken_);
    });
}

void _AGXAlarmEngine::_protectedDataDidBecomeAvailable() {
    AGXEngineLog(kTSVNLogNotice, "Protected data now available.");
    bool pending = false;
    {
        std::lock_guard lock(deferralMutex_);
        // Takes and clears the mark in one step, so an unlock does not run the same pending update
        // twice.
        pending = std::exchange(pendingChanges_, false);
    }
    if (pending) {
        // Everything is forced, whatever the saved flags say, because the table may have gone
        // stale during the whole locked time. If a sync is running, the update waits for its end.
        _updateWithForceForAlarmTable(true, true, true);
        return;
    }
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    // With no update waiting, the timer is still set again, now that the items behind the rows can
    // be read.
    dispatchQueue_->async([weak] {
        if (auto self = weak.lock()) self->_rescheduleTimer();
    });
}

// ---- Update rule ----

void _AGXAlarmEngine::_updateWithForceForAlarmTable(bool forceAlarmTable, bool forFences, bool forVehicleTriggers) {
    {
        std::lock_guard lock(deferralMutex_);
        // Also stops late callbacks, which may still hold the engine for a moment after stop().
        if (stopped_) return;
        bool defer = false;
        // Tested before the sync, so while both hold the update waits for the unlock first. The
        // check and the mark share one lock with _syncDidEnd, so an update cannot slip in between
        // unseen.
        if (_isDataProtected()) {
            AGXEngineLog(kTSVNLogNotice, "Data protection enabled. Waiting for unlock before updating.");
            defer = true;
        } else if (syncTimer_) {
            AGXEngineLog(kTSVNLogInfo, "Sync running. Waiting for it to finish before updating.");
            defer = true;
        }
        if (defer) {
            pendingChanges_ = true;
            shouldUpdateWithForceForAlarmTable_ = forceAlarmTable;
            shouldUpdateWithForceForFences_ = forFences;
            shouldUpdateWithForceForVehicleTriggers_ = forVehicleTriggers;
            return;
        }
    }
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    dispatchQueue_->async([weak, forceAlarmTable, forFences, forVehicleTriggers] {
        auto self = weak.lock();
        if (!self) return;
        ++self->updatesRun_;
        self->lastUpdateFlags_ = {forceAlarmTable, forFences, forVehicleTriggers};
        // A store made for this update serves both the change check and the removal of stale rows,
        // so the two work from the same one.
        const auto store = cal::CalStore::create();
        const bool changed = self->_haveAlarmsChanged(store);
        // With nothing changed and nothing forced the table stays as it is, and only the timer is
        // set again.
        if (!changed && !forceAlarmTable) {
            self->dispatchQueue_->async([weak] {
                if (auto again = weak.lock()) again->_rescheduleTimer();
            });
        } else if (self->fillIsBackingOff()) {
            // A fill whose save failed waits for its retry instead of failing again at once; the
            // table from before still fires.
            self->armFillRetry();
            self->dispatchQueue_->async([weak] {
                if (auto again = weak.lock()) again->_rescheduleTimer();
            });
        } else if (!self->_populateAlarmTable(store)) {
            AGXEngineLog(kTSVNLogDebug,
                         "Alarm table population not started.  Will wait until the end of an existing population action to retry.");
            // A fill is already running, so this request is remembered instead of starting a
            // second one beside it.
            self->needsAlarmTablePopulation_ = true;
        }
        // No location fences and no motion activity are watched: both refreshes are empty.
        (void)forFences;
        (void)forVehicleTriggers;
        // A forced update without database changes skips this: the stored alarms and their owners
        // are as they were.
        if (changed) self->_removeStaleRefiringAlarmsWithEventStore(store);
    });
}

bool _AGXAlarmEngine::_haveAlarmsChanged(const StorePtr& eventStore) {
    bool changed = false;
    const int32_t sequence = eventStore->sequenceNumber();
    // A number below the remembered one, such as 20 after 500, cannot come from normal growth, so
    // the changes since then are not even asked for.
    if (sequence < lastDBSequence_) {
        changed = true;  // the database was replaced or reset
    } else if (auto changes = eventStore->changesSinceSequenceNumber(lastDBSequence_)) {
        // Changes to other kinds of data do not count. If no change list can be had, the answer
        // stays no.
        changed = changes->contains(cal::kCalChangesAlarmsKey) || changes->contains(cal::kCalChangesCalendarsKey);
    }
    AGXEngineLog(kTSVNLogInfo, "Alarms may have changed: {}", changed ? "YES" : "NO");
    return changed;
}

// ---- Timer ----

void _AGXAlarmEngine::_killTimer() {
    // Returns before touching nextFireDate_ when there is no timer, which is why _timerFired
    // clears that field itself.
    if (!timer_) return;
    timer_->invalidate();
    timer_.reset();
    nextFireDate_.reset();
}

void _AGXAlarmEngine::_rescheduleTimer() {
    dispatchQueue_->assertCurrent();
    AGXSideTableContextPtr context = openSideTable();
    AGXEngineLog(kTSVNLogInfo, "Rescheduling timer");
    // Done before a new date is sought, so when none is found no old timer is left running.
    _killTimer();
    const double current = now();

    std::optional<double> date = context ? context->nextAlarmFireTime() : std::nullopt;
    if (!date) {
        // Looked at just when the table holds no coming alarm: its end date then tells an empty
        // stretch from a table that was not filled.
        const auto cacheEnd = context ? parseDouble(context->settingForKey(kAGXCacheEndDateSettingKey)) : std::nullopt;
        if (!cacheEnd) {
            AGXEngineLog(kTSVNLogInfo, "No cache end date. This means we haven't populated the table. No timer will be set.");
        } else if (current > *cacheEnd - kCacheEndRebuildMargin) {
            // Without this check a failing fill would loop: it fails, the timer is set, and that
            // asks for the next fill at once.
            if (fillIsBackingOff()) {
                // The last fill could not be saved: its retry rebuilds, not every timer setting.
                armFillRetry();
            } else {
                AGXEngineLog(kTSVNLogInfo, "We're close to our cache end date. Going to attempt a rebuild.");
                // Only queues the update; the date stays empty here, and the work started by the
                // update sees to the timer afterwards.
                _updateWithForceForAlarmTable(true, false, false);
            }
        } else {
            AGXEngineLog(kTSVNLogInfo, "No alarms found. Setting time to cache end date.");
            // The firing at that time finds the cache at its end, and the timer setting that
            // follows it starts the rebuild.
            date = cacheEnd;
        }
    }

    // Rows that came due after the last firing's window without a firing of their own (the fill
    // that wrote them ended after their time, or the timer was set again just as it came due) go
    // out now; as with a late timer, nothing older than a minute.
    std::optional<double> catchUp;
    if (context && lastFiringEnd_) {
        // The later of two starts is used: at 1000 with a last window ending at 900 the search
        // begins at 940, with one ending at 980 it begins at 980.
        for (const auto& row : context->alarmsBetweenStartDate(std::max(*lastFiringEnd_, current - kCatchUpWindow), current)) {
            // Strictly later: a row due exactly at the end of the last window belonged to that
            // window.
            if (auto fire = row->fireTime(); fire && *fire > *lastFiringEnd_) {
                catchUp = fire;
                break;
            }
        }
    }

    // Runs for the first timer setting after start-up and prepares the one-time collection of
    // refiring rows in _timerFired.
    if (includeRefiringAlarmsForInitialReschedule_) {
        if (context) {
            for (const auto& row : context->refiringAlarms()) {
                const auto fire = row->fireTime();
                const auto acknowledged = row->acknowledgedDate();
                // A reminder acknowledged at or after its fire time is done with and must not
                // cause a firing of its own.
                if (acknowledged && fire && *acknowledged >= *fire) continue;
                if (fire && *fire < current) {
                    // One such row is enough to set the date, since the firing gathers the
                    // refiring rows itself.
                    date = current + kInitialRefireDelay;
                    break;
                }
            }
        }
        includeRefiringAlarmsForInitialReschedule_ = false;
    }

    if (!date) {
        AGXEngineLog(kTSVNLogWarning, "{} - refire date was nil and a new timer won't be scheduled, context was {}",
                     "-[_AGXAlarmEngine _rescheduleTimer]", context ? context->description() : std::string("(null)"));
        return;
    }

    if (catchUp) {
        AGXEngineLog(kTSVNLogInfo, "Alarms came due at {} without firing. Firing them now.", dateText(catchUp));
        // A date of now makes the timer fire as soon as it is scheduled, while the window still
        // starts at the missed row's time.
        date = current;
    }
    AGXEngineLog(kTSVNLogInfo, "Setting persistent timer to fire at {}", dateText(date));
    // The firing's window starts at the earliest row due that has not gone out.
    nextFireDate_ = catchUp ? catchUp : date;
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    // Dates here are simulated times, but the timer runs on the real clock, so the offset is taken
    // out first.
    timer_ = cal::PersistentTimer::create(cal::CalDateByRemovingSimulatedOffset(*date), kTimerServiceIdentifier,
                                          [weak](const cal::PersistentTimerPtr& timer) {
                                              if (auto self = weak.lock()) self->_timerFired(timer);
                                          });
    // Never early: an alarm must not go off before its time to share a wake-up.
    timer_->setMinimumEarlyFireProportion(1.0);
    // Delivery on the engine queue is what _timerFired asserts and relies on for its unlocked
    // fields.
    timer_->scheduleInQueue(dispatchQueue_);
}

// ---- Back-off of failed fills ----

bool _AGXAlarmEngine::fillIsBackingOff() const { return fillRetryNotBefore_ && kestros::time::absoluteTime() < *fillRetryNotBefore_; }

void _AGXAlarmEngine::noteFillSaved(bool saved) {
    if (saved) {
        // One successful save ends the back-off, so a later failure starts again with the shortest
        // wait.
        fillBackoff_ = 0;
        fillRetryNotBefore_.reset();
        return;
    }
    // The wait doubles with each failure in a row, from kFirstFillBackoff to twice and four times
    // that, until kLongestFillBackoff caps it.
    fillBackoff_ = fillBackoff_ == 0 ? kFirstFillBackoff : std::min(fillBackoff_ * 2, kLongestFillBackoff);
    // Measured with absoluteTime() and not now(), so a change of the simulated offset does not
    // shift the retry.
    fillRetryNotBefore_ = kestros::time::absoluteTime() + fillBackoff_;
    AGXEngineLog(kTSVNLogError, "Alarm table population will be retried in {} s.", fillBackoff_);
    armFillRetry();
}

void _AGXAlarmEngine::armFillRetry() {
    if (!fillRetryNotBefore_) return;
    std::lock_guard lock(deferralMutex_);
    // One retry at a time: further calls during the wait leave the armed source alone, and after
    // stop() none is armed.
    if (stopped_ || fillRetrySource_) return;
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    fillRetrySource_ = kestros::dispatch::TimerSource::create(dispatchQueue_);
    fillRetrySource_->setHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            // The used source is dropped before the update, so that a new failure, or a back-off
            // found still running, can arm another one. The lock is needed because stop() takes
            // the same field.
            std::lock_guard lock(self->deferralMutex_);
            if (self->fillRetrySource_) self->fillRetrySource_->cancel();
            self->fillRetrySource_.reset();
        }
        AGXEngineLog(kTSVNLogInfo, "Retrying alarm table population after a failed save.");
        // Forced, because the database may not have changed since the failed save and an ordinary
        // update would then skip the fill.
        self->_updateWithForceForAlarmTable(true, false, false);
    });
    // Counts only what is left of the wait; if the moment has already passed, the delay is 0
    // instead of negative.
    const double delay = std::max(0.0, *fillRetryNotBefore_ - kestros::time::absoluteTime());
    fillRetrySource_->setTimer(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(delay)));
    fillRetrySource_->resume();
}

// ---- Helpers ----

bool _AGXAlarmEngine::_shouldRefireAlarms() { return cal::CalendarPreferences::shared().refiringReminderAlarmsEnabled(); }

std::string _AGXAlarmEngine::formatDate(double date) const { return dateText(date); }

}  // namespace peltocalendar
