#pragma once

// The alarm engine: decides when the alarms of calendar events and reminders fire, for every
// provider of the plug-in. One per process, created and started by the first provider that
// supports alerts (sharedInstance()).
//
// It keeps no alarms in memory: it fills the side table ("Extras.db", AGXSideTableContext) with
// the alarm occurrences of a window from at most 3 days back to 15 days ahead and keeps one
// persistent wake timer on the earliest fire time in it. When the timer fires it reads the due
// rows, builds one AGXCalendarItemAlertInfo per row and posts them on the main thread with
// AGXAlarmEngineAlarmsDidFireNotification (object: the engine; the alert infos through
// AGXAlarmEngineAlarmOccurrences()). Database, time, zone, offset, excluded-calendar, lock and
// sync notifications drive "update (t, f, v)", deferred while the device is locked after boot or
// a calendar sync runs.
//
// Threads: the notification handlers only log, apply the deferral rule (under deferralMutex_) and
// hand the work to the engine queue "com.quillon.calendar.notification.alarmengine"; every side
// table and calendar store access, fill, firing and timer setting runs on that queue.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC in the calendar's simulated time ("now") unless
// a comment says real time.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoCalendar/AGXCalendarItemAlertInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::calendar {
class CalStore;
class PersistentTimer;
struct CalAlarmOccurrence;
struct CalDBItemRow;
}  // namespace kestros::calendar
namespace kestros::runloop {
class Timer;
}
namespace kestros::dispatch {
class TimerSource;
}

extern "C" {
// "AGXAlarmEngineAlarmsDidFireNotification": posted on the in-process default centre, on the main
// thread, object the engine, when alarms fired.
extern const char* const AGXAlarmEngineAlarmsDidFireNotification;
// "AGXAlarmEngineAlarmOccurrencesKey": the notification's user-information key.
extern const char* const AGXAlarmEngineAlarmOccurrencesKey;
// "SignificantTimeChangeNotification": the system-wide significant-time-change notification.
extern const char* const kCalAlarmEngineSignificantTimeChangeNotification;
// "kCalAlarmEngineDidScheduleAlarmsNotification": exported only; nothing posts it.
extern const char* const kCalAlarmEngineDidScheduleAlarmsNotification;
// "`": exported only; nothing uses it.
extern const char* const kCalAlarmEngineScheduledDate;
}

namespace peltocalendar {

class AGXSideTableContext;
class AGXSideAlarm;
using AGXSideTableContextPtr = std::shared_ptr<AGXSideTableContext>;
using AGXSideAlarmPtr = std::shared_ptr<AGXSideAlarm>;

// The alert infos of a fired-alarms notification (empty for any other notification). The
// notification's user information holds, under AGXAlarmEngineAlarmOccurrencesKey, the number of
// the post; the engine keeps the arrays of its last posts so that observers delivered on a queue
// later still find them.
std::vector<AGXCalendarItemAlertInfoPtr> AGXAlarmEngineAlarmOccurrences(const kestros::notify::Notification& notification);

class _AGXAlarmEngine : public std::enable_shared_from_this<_AGXAlarmEngine> {
public:
    using StorePtr = std::shared_ptr<kestros::calendar::CalStore>;
    using PersistentTimerPtr = std::shared_ptr<kestros::calendar::PersistentTimer>;

    // Creates and starts the engine once per process (safe against concurrent first calls);
    // later calls answer the same engine. Start-up runs on the thread of the first call.
    static std::shared_ptr<_AGXAlarmEngine> sharedInstance();
    // The engine when one was created, else nullptr (does not create one).
    static std::shared_ptr<_AGXAlarmEngine> existingInstance();
    // Tests: stops the engine (observers removed, timers invalidated, queue drained by the
    // caller) and forgets it, so that the next sharedInstance() starts a new one.
    static void resetSharedInstanceForTesting();

    ~_AGXAlarmEngine();

    // The update rule; callable from any thread.
    void _updateWithForceForAlarmTable(bool forceAlarmTable, bool forFences, bool forVehicleTriggers);

    // ---- Engine queue ----
    void _rescheduleTimer();
    // Starts a fill; NO when one is running.
    bool _populateAlarmTable(const StorePtr& eventStore);
    void _storeAlarms(const std::vector<kestros::calendar::CalAlarmOccurrence>& alarms, double nextScheduleLimit,
                      const StorePtr& eventStore);
    void _populateFinished();
    void _timerFired(const PersistentTimerPtr& timer);
    void _removeStaleRefiringAlarmsWithEventStore(const StorePtr& eventStore);
    bool _haveAlarmsChanged(const StorePtr& eventStore);
    void _killTimer();

    // Posts the alert infos on the main thread (nothing for an empty list).
    void _notifyAlarmsFired(std::vector<AGXCalendarItemAlertInfoPtr> alertInfos);

    // The alarm ID text of a row: its external ID, else the "%d" text of its alarm row number.
    static std::string _alertInfoAlarmIDFromSideAlarm(const AGXSideAlarm& sideAlarm);
    // Acknowledged: no fire date and an acknowledged date; else the acknowledged date at or after
    // the fire date, or less than 300 s before it.
    static bool _isAlarmAcknowledgedWithAcknowledgedDate(std::optional<double> acknowledgedDate,
                                                         std::optional<double> fireDate);
    // "x-quillon-reminder://<escaped unique identifier>", none (with a warning) when it cannot be made.
    static std::optional<std::string> _publisherBulletinIDForTask(const kestros::calendar::CalDBItemRow* task);
    static std::optional<std::string> _publisherBulletinIDForTaskUniqueIdentifier(const std::optional<std::string>& uniqueIdentifier);
    static bool _shouldRefireAlarms();

    // ---- Handlers of the triggers (the thread that delivers them) ----
    void _databaseChanged();
    void _timeZoneChanged(const kestros::notify::Notification& notification);
    void _simulatedOffsetChanged(const kestros::notify::Notification& notification);
    void _excludedCalendarsChanged();
    void _locationDaemonDidLaunch();
    void _timeDidChangeSignificantly();
    void _syncDidStart();
    void _syncDidEnd();
    void _keybagLockStatusChanged();
    void _protectedDataDidBecomeAvailable();

    // Read-outs for tests and diagnostics (engine queue, or after a drain).
    int32_t lastDBSequence() const { return lastDBSequence_; }
    std::optional<double> nextFireDate() const { return nextFireDate_; }
    std::optional<double> lastCheckpoint() const { return lastCheckpoint_; }
    PersistentTimerPtr timer() const { return timer_; }
    bool isPopulating() const { return populating_; }
    const kestros::dispatch::QueuePtr& dispatchQueue() const { return dispatchQueue_; }
    bool hasPendingChanges() const;
    bool isSyncRunning() const;
    // How many updates ran on the engine queue, and the flags of the last one.
    int updatesRun() const { return updatesRun_; }
    std::array<bool, 3> lastUpdateFlags() const { return lastUpdateFlags_; }
    // A fill whose save failed waits until this real date before it is tried again.
    std::optional<double> fillRetryNotBefore() const { return fillRetryNotBefore_; }

    // The back-off of fills whose save failed: first wait, then doubled up to the longest.
    static constexpr double kFirstFillBackoff = 60;
    static constexpr double kLongestFillBackoff = 3600;

    struct Private;
    explicit _AGXAlarmEngine(Private);

private:
    void start();
    void stop();
    void _resetSyncTimer();
    void _syncTimerFired();
    bool _isDataProtected() const;
    AGXSideTableContextPtr openSideTable() const;
    std::string formatDate(double date) const;

    // Engine queue state.
    int32_t lastDBSequence_ = 0;
    kestros::dispatch::QueuePtr dispatchQueue_;
    std::optional<double> nextFireDate_;
    std::optional<double> lastCheckpoint_;
    PersistentTimerPtr timer_;
    bool populating_ = false;
    double populateStart_ = 0;
    bool needsAlarmTablePopulation_ = false;
    bool includeRefiringAlarmsForInitialReschedule_ = false;
    bool refirePastAlarmsForInitialUpdate_ = false;
    // Rows a firing posted early (fire time after that firing's now), by alarm ID text and fire
    // time: the firing of the timer set for them does not post them again.
    std::vector<std::pair<std::string, double>> postedAhead_;
    // A fill whose save failed: the next fill waits until this date (real back-off, doubling).
    std::optional<double> fillRetryNotBefore_;
    double fillBackoff_ = 0;
    // The end of the last firing's window (the start-up time before the first firing).
    std::optional<double> lastFiringEnd_;
    // The database's sequence when the running fill asked for the occurrences.
    std::optional<int32_t> fillSequence_;
    int updatesRun_ = 0;
    std::array<bool, 3> lastUpdateFlags_{};
    bool fillIsBackingOff() const;
    void noteFillSaved(bool saved);
    void armFillRetry();
    // The rows of a firing that yield alert infos, in order (engine queue).
    std::vector<AGXCalendarItemAlertInfoPtr> alertInfosForRows(const std::vector<AGXSideAlarmPtr>& due,
                                                               std::vector<AGXSideAlarmPtr>& removals);

    // Deferral state, shared by the notification handlers and the engine queue.
    mutable std::mutex deferralMutex_;
    std::shared_ptr<kestros::runloop::Timer> syncTimer_;
    std::shared_ptr<kestros::dispatch::TimerSource> fillRetrySource_;
    bool pendingChanges_ = false;
    bool shouldUpdateWithForceForAlarmTable_ = false;
    bool shouldUpdateWithForceForFences_ = false;
    bool shouldUpdateWithForceForVehicleTriggers_ = false;

    std::vector<kestros::notify::ObserverToken> inProcessTokens_;
    std::vector<kestros::notify::ObserverToken> distributedTokens_;
    kestros::notify::ObserverToken lockStatusToken_;
    bool observingLockStatus_ = false;
    bool stopped_ = false;
};

}  // namespace peltocalendar
