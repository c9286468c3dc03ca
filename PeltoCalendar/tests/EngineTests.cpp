// The alarm engine: start-up, the update rule with its deferrals, the fill of the side table, the
// wake timer, the firing and refiring, and the stale-row removal.

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <iterator>
#include <sstream>

#include "PeltoCalendar/AGXSideTableContext/AGXSideTableContext.h"
#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/calendar/CalendarDBRows.h"
#include "kestros/calendar/CalendarNames.h"
#include "kestros/calendar/Persistence.h"
#include "kestros/calendar/PersistentTimer.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/location/LocationAuthorization.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Users.h"

namespace peltocalendar::testing {
namespace {

using kestros::notify::DistributedCenter;
using kestros::notify::NotificationCenter;

// An item with a title and absolute alarms at offsets from now; other fields set by the caller.
TestItem item(std::string title, std::vector<double> alarmOffsets, double startOffset = 600) {
    // Alarm offsets and the start offset are all seconds from now and independent of each other:
    // item("Standup", {600, 300}, 900) starts in 900 seconds and has alarms at 600 and at 300. The
    // order of the alarm offsets needn't be ascending.
    TestItem t;
    t.title = std::move(title);
    t.alarmOffsets = std::move(alarmOffsets);
    t.startOffset = startOffset;
    return t;
}

// Takes the item by value and returns it, so it can wrap item(...) in one expression. Tests use it
// when they must find the reminder again through calendarItemWithIdentifier, or when the
// identifier itself is what they check.
TestItem withIdentifier(TestItem t, std::string id) {
    t.uniqueIdentifier = std::move(id);
    return t;
}

// Fixture around the shared engine. A test puts items in the database, calls start(), moves the
// clock with advanceBy() or sleepFor(), and then reads the outcome in four places: the side table
// through rows(), the engine's own state, the calendar log, and the notifications gathered in
// posts_.
class EngineTest : public ProviderTest {
protected:
    // The observer's lambda captures this fixture, so it has to be unregistered before the fixture
    // dies. The failing-saves switch is static and would otherwise stay on for the next test when
    // one ends early on a failed ASSERT.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObservers(this);
        kestros::calendar::ManagedObjectContext::setFailsSavesForTesting(false);
        ProviderTest::TearDown();
    }

    // Starts the engine as the first provider's load does, and records what it posts.
    std::shared_ptr<_AGXAlarmEngine> start() {
        // The engine must exist first because the observer is registered for its address. Removing
        // the fixture's old observers before adding one keeps a second start() from recording each
        // notification twice. The observer is in place before settle(), so whatever start-up work
        // posts is recorded too.
        engine_ = _AGXAlarmEngine::sharedInstance();
        NotificationCenter::defaultCenter().removeObservers(this);
        NotificationCenter::defaultCenter().addObserver(
            AGXAlarmEngineAlarmsDidFireNotification, engine_.get(),
            [this](const kestros::notify::Notification& n) {
                // Checked inside the callback because the queue that is current at delivery can't
                // be found out afterwards: the engine must deliver its alarms on the main queue.
                EXPECT_TRUE(kestros::dispatch::Queue::main()->isCurrent());
                posts_.push_back(AGXAlarmEngineAlarmOccurrences(n));
            },
            this);
        settle();
        return engine_;
    }
    // A restart of the process: a new engine reads what the old one left in "Extras.db".
    std::shared_ptr<_AGXAlarmEngine> restart() {
        // The fixture's own reference goes first, since it would otherwise keep the old engine
        // alive past the reset of the shared instance. The drain then lets work that is already
        // queued run out before the new engine is made.
        engine_.reset();
        _AGXAlarmEngine::resetSharedInstanceForTesting();
        drain();
        return start();
    }
    // One drain isn't enough to rely on, because work queues more work: a change leads to an
    // update, the update to a fill, and the answer of the fill to a new timer. Tests call this
    // before they look at rows, logs or the timer.
    void settle() {
        for (int i = 0; i < 4; ++i) drain();
    }
    // Moves time on in the ordinary way, so that timers run as they come due. The cast turns
    // fractional seconds into the clock's own duration type.
    void advanceBy(double seconds) {
        advance(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds)));
        settle();
    }
    // The device was off: the wall clock moved on, nothing ran meanwhile.
    void sleepFor(double seconds) {
        // Sets the wall clock alone, in nanoseconds, in a single jump. A timer due inside the jump
        // therefore sees the time at its end: with an alarm at 60 and a sleep of 360, the timer
        // runs 300 seconds late.
        clock().setWall(clock().wallNanoseconds() + static_cast<int64_t>(seconds * 1e9));
        settle();
    }

    // A null predicate selects the whole table. Sorting by fire time lets tests compare against
    // fixed lists; a row without a fire time would sort first, since an empty optional is less
    // than one with a value.
    std::vector<AGXSideAlarmPtr> rows() {
        auto c = AGXSideTableContext::sideTableContext();
        auto all = c->_alarmsMatchingPredicate(nullptr);
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->fireTime() < b->fireTime(); });
        return all;
    }
    // Settings come back as text, which is why tests format the number they expect before
    // comparing. An empty optional means that the key has no value.
    std::optional<std::string> setting(const char* key) { return AGXSideTableContext::sideTableContext()->settingForKey(key); }

    // Fire times of the rows, as offsets from a base.
    static std::vector<double> offsets(const std::vector<AGXSideAlarmPtr>& all, double base) {
        std::vector<double> out;
        for (const auto& r : all) out.push_back(r->fireTime().value_or(0) - base);
        return out;
    }
    // Uses at(), so asking for a notification that was not posted throws and fails the test
    // instead of reading past the end. An alarm without a title shows up as an empty string.
    std::vector<std::string> postedTitles(size_t post) {
        std::vector<std::string> out;
        for (const auto& info : posts_.at(post)) out.push_back(info->title().value_or(""));
        return out;
    }

    void setRefire(bool on) { cal::CalendarPreferences::shared().setBool(cal::kCalRefiringReminderAlarmsEnabledKey, on); }

    std::shared_ptr<_AGXAlarmEngine> engine_;
    // One inner vector for each notification received. posts_.size() thus counts notifications,
    // while posts_[0].size() counts the alarms that went out together in the first one.
    std::vector<std::vector<AGXCalendarItemAlertInfoPtr>> posts_;
};

// ---- start-up and fill ----

TEST_F(EngineTest, FirstStartFillsTheTableAndSetsOneTimerOnTheEarliestAlarm) {
    // Taken before the items are made, so the expected times can be written as plain offsets from
    // it. The two items have three alarms between them, which come back sorted as 300, 600 and
    // 1200.
    const double base = now();
    addEvent(item("Standup", {600, 300}, 900));
    addReminder(item("Water plants", {1200}, 3600));
    auto engine = start();

    EXPECT_TRUE(calendarLog().contains("Starting up. Last sequence was 0, context is <AGXSideTableContext"));
    EXPECT_TRUE(calendarLog().contains("Alarms may have changed: YES"));
    EXPECT_TRUE(calendarLog().contains("Populating alarm table"));
    EXPECT_TRUE(calendarLog().contains("There were 3 alarms found which will occur in the next 15 days"));
    EXPECT_TRUE(calendarLog().contains("Alarm Table populated in"));
    EXPECT_EQ(offsets(rows(), base), (std::vector<double>{300, 600, 1200}));
    EXPECT_EQ(setting("LastDBSequence"), fmt::format("{}", store()->sequenceNumber()));
    // The fill covers 15 days, 15 * 86400 = 1296000 seconds from its own time, and stores that end
    // as fixed-point text. Later the timer falls back on this date when no alarm is left.
    EXPECT_EQ(setting("CacheEndDate"), fmt::format("{:f}", base + 15 * 86400));
    EXPECT_EQ(engine->lastDBSequence(), store()->sequenceNumber());

    ASSERT_TRUE(engine->timer());
    EXPECT_EQ(engine->nextFireDate(), base + 300);
    EXPECT_DOUBLE_EQ(engine->timer()->fireDate(), base + 300);
    EXPECT_EQ(engine->timer()->serviceIdentifier(), "com.quillon.calendar.notification.alarmengine");
    EXPECT_EQ(engine->timer()->minimumEarlyFireProportion(), 1.0);
    // Three alarms, yet one timer: the engine arms only the earliest fire time and sets the timer
    // again after that.
    EXPECT_EQ(kestros::calendar::PersistentTimer::scheduledCount(), 1u);
    EXPECT_TRUE(calendarLog().contains("Setting persistent timer to fire at "));
}

TEST_F(EngineTest, FirstStartWithNothingToFillSetsNoTimer) {
    // With an empty database nothing has changed since sequence 0, so no fill runs. Without a fill
    // there is no cache end date either, and so neither an alarm nor a fallback date to set a
    // timer to.
    auto engine = start();
    EXPECT_TRUE(calendarLog().contains("Starting up. Last sequence was 0"));
    EXPECT_TRUE(calendarLog().contains("Alarms may have changed: NO"));
    EXPECT_FALSE(calendarLog().contains("Populating alarm table"));
    EXPECT_TRUE(calendarLog().contains("No cache end date. This means we haven't populated the table. No timer will be set."));
    EXPECT_EQ(calendarLog().levelOf("refire date was nil and a new timer won't be scheduled"), kTSVNLogWarning);
    EXPECT_FALSE(engine->timer());
    EXPECT_EQ(kestros::calendar::PersistentTimer::scheduledCount(), 0u);
}

// The store file is searched as raw bytes, so text would be found in whatever column it had been
// written to. Titles, notes and places are to be read from the calendar database at firing time,
// not copied into the table.
TEST_F(EngineTest, TableHoldsNoTitlesOrNotes) {
    TestItem secret = item("Quarterly-Secret-Review", {60});
    secret.location = "Room-Nine-Secret";
    auto event = addEvent(secret);
    event->setNotes("confidential-notes-text");
    ASSERT_TRUE(store()->saveEvent(event, kestros::calendar::kCalSpanThisEvent).ok());
    start();
    // The row must exist and, further down, the file must have content. Without both checks the
    // search for the three texts would pass on an empty table and prove nothing.
    ASSERT_EQ(rows().size(), 1u);
    std::ifstream file(kestros::root::homePath("mobile", "Library/Calendar/Extras.db"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    for (const char* secret : {"Quarterly-Secret-Review", "confidential-notes-text", "Room-Nine-Secret"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

TEST_F(EngineTest, ChangeWithoutAlarmsOnlySetsTheTimerAgain) {
    addEvent(item("Standup", {600}));
    // Asks for the reminder calendar before the engine starts, so that making it is not part of
    // the change under test. What remains is a single new reminder without an alarm.
    calendar(kestros::calendar::kEntityTypeReminder);
    auto engine = start();
    calendarLog().clear();
    addReminder(item("No alarm", {}));
    settle();
    EXPECT_TRUE(calendarLog().contains("Database changed."));
    EXPECT_TRUE(calendarLog().contains("Alarms may have changed: NO"));
    EXPECT_FALSE(calendarLog().contains("Populating alarm table"));
    // The update still ends by setting the timer even though it skipped the fill, so the alarm
    // already in the table keeps its timer.
    EXPECT_TRUE(calendarLog().contains("Rescheduling timer"));
    EXPECT_TRUE(engine->timer());
}

TEST_F(EngineTest, ExcludedEventCalendarContributesNoRowsButReminderListsAlwaysDo) {
    addEvent(item("Excluded", {600}));
    addReminder(item("Kept", {700}));
    // Both calendars are on the list, but the exclusion applies to events alone: of the two alarms
    // only the reminder's gets a row. Once the list is removed and the change announced, the
    // event's row joins it and the count goes from one to two.
    ASSERT_TRUE(kestros::prefs::setAppValue("CalendarsExcludedFromNotifications",
                                            kestros::plist::Value::array({kestros::plist::Value("test-events"),
                                                                          kestros::plist::Value("test-reminders")}),
                                            "com.quillon.datebel")
                    .ok());
    start();
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(kestros::calendar::CalURLScheme(all[0]->entityURI().value_or("")), kestros::calendar::kCalReminderURLScheme);

    // The announcement of a change refills at once.
    ASSERT_TRUE(kestros::prefs::setAppValue("CalendarsExcludedFromNotifications", std::nullopt, "com.quillon.datebel").ok());
    (void)DistributedCenter::defaultCenter().post("com.quillon.datebel.preference.notification.calendarsExcludedFromNotifications");
    settle();
    EXPECT_TRUE(calendarLog().contains("Per-calendar notification suppression setting changed."));
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(EngineTest, CheckpointLooksBackToTheFirstFillButNeverMoreThanThreeDays) {
    // The checkpoint is how far back a fill looks for alarms. An empty database gives no fill at
    // start-up, so it begins unset; the forced fill after the time zone change sets it to the time
    // of that fill.
    auto engine = start();
    const double first = now();
    EXPECT_EQ(engine->lastCheckpoint(), std::nullopt);  // no change since 0: no fill yet
    NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
    settle();
    EXPECT_TRUE(calendarLog().contains("Time zone changed."));
    EXPECT_EQ(engine->lastCheckpoint(), first);

    // Traced from the first fill: after one day the checkpoint lies 86400 seconds back, after two
    // days 172800. Eight more days would make it 864000, so the limit of three days, 259200, takes
    // over. One further day still gives 259200, because the checkpoint now moves along with the
    // clock.
    struct Step {
        double advance;  // seconds the clock moves before the forced fill
        double expectedBack;  // now minus checkpoint after it
    } steps[] = {{86400, 86400}, {86400, 2 * 86400}, {8 * 86400, 259200}, {86400, 259200}};
    for (const auto& step : steps) {
        sleepFor(step.advance);
        NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
        settle();
        ASSERT_TRUE(engine->lastCheckpoint());
        EXPECT_DOUBLE_EQ(now() - *engine->lastCheckpoint(), step.expectedBack);
    }
    // The clock set back past the checkpoint: the checkpoint, now after now, moves to now.
    clock().setWall(clock().wallNanoseconds() - int64_t(4 * 86400) * 1'000'000'000);
    // The checkpoint stood three days before the old time. Setting the clock back four days leaves
    // it one day in the future, where it could no longer serve as a look-back.
    NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
    settle();
    EXPECT_DOUBLE_EQ(*engine->lastCheckpoint(), now());
}

TEST_F(EngineTest, FillAskedForWhileOneRunsGivesExactlyOneFurtherFill) {
    addEvent(item("Standup", {600}));
    auto engine = start();
    calendarLog().clear();
    // Three forced updates queued before the first fill's answer comes back.
    for (int i = 0; i < 3; ++i) NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
    settle();
    // The first request starts a fill. The second and third find it running, log this line and
    // leave one shared wish for a retry, so the whole run has two fills and not three. The retry
    // matters because the running fill may have read the database before the later request came.
    EXPECT_EQ(calendarLog().count("Alarm table population not started.  Will wait until the end of an existing population action to retry."), 2u);
    EXPECT_EQ(calendarLog().count("Retrying alarm table population due to previous request to do so."), 1u);
    EXPECT_EQ(calendarLog().count("Populating alarm table"), 2u);
    EXPECT_EQ(engine->lastUpdateFlags(), (std::array<bool, 3>{true, false, false}));
    EXPECT_FALSE(engine->isPopulating());
    EXPECT_TRUE(engine->timer());
}

TEST_F(EngineTest, WithoutASideTableNothingIsStoredAndNoTimerIsSet) {
    addEvent(item("Standup", {600}));
    // A store that can be neither opened nor removed.
    const auto blocked = kestros::root::homePath("mobile", "Library/Calendar/Extras.db");
    // A directory stands where the store file should be, so it can't be opened as a database. The
    // entry inside it means that a plain remove fails as well, since a directory must be empty for
    // that.
    std::filesystem::create_directories(blocked / "in-the-way");
    auto engine = start();
    EXPECT_TRUE(calendarLog().contains("Starting up. Last sequence was 0, context is (null)"));
    EXPECT_EQ(calendarLog().levelOf("-[_AGXAlarmEngine _storeAlarms:nextScheduleLimit:eventStore:] - AGXSideTableContext failed to be created, nothing will be stored"),
              kTSVNLogCritical);
    EXPECT_EQ(calendarLog().levelOf("-[_AGXAlarmEngine _removeStaleRefiringAlarmsWithEventStore:] - Unable to create side table context; stale refiring alarms will NOT be removed"),
              kTSVNLogWarning);
    EXPECT_TRUE(calendarLog().contains("Alarm Table populated in"));
    EXPECT_TRUE(calendarLog().contains("refire date was nil and a new timer won't be scheduled, context was (null)"));
    EXPECT_FALSE(engine->timer());
    // The fill runs to its end and logs so, but the sequence number must not move on when nothing
    // was stored. Otherwise the next check would take the alarms in the database for already
    // handled.
    EXPECT_EQ(engine->lastDBSequence(), 0);
}

TEST_F(EngineTest, EachTriggerLogsAndRunsTheUpdateWithItsFlags) {
    auto engine = start();
    // Ties each notification to its log line and to the three flags of its update. The first flag
    // forces a fill even when the database has not changed, which is why the time zone, offset and
    // suppression cases set it and a plain database change does not.
    struct Case {
        const char* log;
        std::function<void()> post;
        std::array<bool, 3> flags;
    } cases[] = {
        {"Database changed.", [] { (void)DistributedCenter::defaultCenter().post(cal::kCalDatabaseChangedNotification); }, {false, false, false}},
        {"Time zone changed.", [] { NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification); }, {true, false, false}},
        {"Simulated offset changed.", [] { NotificationCenter::defaultCenter().post(cal::kCalSimulatedOffsetChangedNotification); }, {true, true, false}},
        {"Per-calendar notification suppression setting changed.",
         [] { (void)DistributedCenter::defaultCenter().post("com.quillon.datebel.preference.notification.calendarsExcludedFromNotifications"); },
         {true, false, false}},
        {"Location daemon restarted.", [] { (void)kestros::notify::SystemCenter::shared().post(kestros::location::kLocationDaemonStartedNotification); },
         {false, true, false}},
        {"Significant time change.", [] { (void)DistributedCenter::defaultCenter().post("SignificantTimeChangeNotification"); }, {false, true, false}},
    };
    for (const auto& c : cases) {
        // Start-up has already run an update, so the test compares against the count just before
        // the post. Exactly one more is expected: a trigger that was observed twice would show up
        // here.
        const int before = engine->updatesRun();
        c.post();
        settle();
        EXPECT_TRUE(calendarLog().contains(c.log)) << c.log;
        EXPECT_EQ(engine->updatesRun(), before + 1) << c.log;
        EXPECT_EQ(engine->lastUpdateFlags(), c.flags) << c.log;
    }
}

TEST_F(EngineTest, FillLogsTheTimeZoneSupportOfTheCalendar) {
    // The preference and the logged state are opposites: automatic time zone off means Time Zone
    // Support on. The second half stores a string where a boolean belongs, which must give a
    // warning that names the type found.
    ASSERT_TRUE(kestros::prefs::setAppValue(cal::kCalAutomaticTimeZoneKey, kestros::plist::Value(false), cal::kCalTimeZonePreferencesDomain).ok());
    addEvent(item("Standup", {600}));
    start();
    EXPECT_TRUE(calendarLog().contains("; Time Zone Support = ON"));
    ASSERT_TRUE(kestros::prefs::setAppValue(cal::kCalAutomaticTimeZoneKey, kestros::plist::Value("yes"), cal::kCalTimeZonePreferencesDomain).ok());
    NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
    settle();
    EXPECT_EQ(calendarLog().levelOf("Time Zone Support pref is suspect (String)"), kTSVNLogWarning);
}

// ---- deferral ----

TEST_F(EngineTest, LockedBootDefersEveryUpdateToOneFullUpdateAtUnlock) {
    // Simulates a boot with no unlock so far, when protected data can't be read. It has to come
    // before start(), because the engine looks at the lock state as it starts up.
    kestros::keychain::keybag::simulateBoot();
    addEvent(item("Standup", {600}));
    auto engine = start();
    EXPECT_TRUE(calendarLog().contains("Data protection enabled. Waiting for unlock before updating."));
    addEvent(item("Second", {700}));
    settle();
    // Neither the start-up update nor the one for the second event may run yet. Both are folded
    // into one pending mark.
    EXPECT_EQ(engine->updatesRun(), 0);
    EXPECT_TRUE(engine->hasPendingChanges());

    kestros::keychain::keybag::setLocked(false);
    settle();
    EXPECT_TRUE(calendarLog().contains("Protected data now available."));
    EXPECT_EQ(engine->updatesRun(), 1);
    // The update at unlock sets all three flags, whatever the deferred changes had asked for.
    // Since it is a full update it needs no record of them, and both events get their rows from
    // one fill.
    EXPECT_EQ(engine->lastUpdateFlags(), (std::array<bool, 3>{true, true, true}));
    EXPECT_EQ(rows().size(), 2u);
    // Later lock changes are not looked at any more.
    kestros::keychain::keybag::setLocked(true);
    kestros::keychain::keybag::setLocked(false);
    settle();
    EXPECT_EQ(calendarLog().count("Protected data now available."), 1u);
}

TEST_F(EngineTest, SyncRunDefersToOneUpdateWithTheFlagsOfTheLastChange) {
    auto engine = start();
    // Baseline after start-up. Everything between the beginning and the end of the sync must leave
    // this number as it is, and the end must raise it by one.
    const int before = engine->updatesRun();
    ASSERT_TRUE(kestros::calendar::CalDatabase::beginMultiSave().ok());
    settle();
    EXPECT_TRUE(calendarLog().contains("Sync started. Suppressing updates while it runs."));
    NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);  // (YES, NO, NO)
    for (int i = 0; i < 3; ++i) addEvent(item(fmt::format("Synced {}", i), {600.0 + i}));
    settle();
    EXPECT_TRUE(calendarLog().contains("Sync running. Waiting for it to finish before updating."));
    EXPECT_EQ(engine->updatesRun(), before);
    ASSERT_TRUE(kestros::calendar::CalDatabase::endMultiSave().ok());
    settle();
    EXPECT_TRUE(calendarLog().contains("Sync done."));
    EXPECT_EQ(engine->updatesRun(), before + 1);
    // The time zone change asked for a forced fill, but the three database changes after it
    // overwrote its flags with all false: the last one wins and the flags are not merged. The fill
    // happens all the same, since the saved events moved the database sequence on, so three rows
    // appear.
    EXPECT_EQ(engine->lastUpdateFlags(), (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(rows().size(), 3u);
}

// Timeline in seconds: a sync begins at 0 and again at 200, which restarts the limit, so it runs
// out at 200 + 240 = 440. At 400 the sync still counts as running, although 240 seconds from the
// first beginning have long passed.
TEST_F(EngineTest, SyncWhoseEndNeverComesEnds240SecondsAfterItsLastBeginning) {
    auto engine = start();
    ASSERT_TRUE(kestros::calendar::CalDatabase::beginMultiSave().ok());
    settle();
    // The alarm lies at 6000, well beyond the 440 seconds this test lets pass, so it is still
    // ahead when the delayed fill writes its row.
    addEvent(item("Standup", {6000}));
    settle();
    advanceAll(200s);
    ASSERT_TRUE(kestros::calendar::CalDatabase::beginMultiSave().ok());
    settle();
    advanceAll(200s);
    EXPECT_TRUE(engine->isSyncRunning());
    EXPECT_TRUE(engine->hasPendingChanges());
    advanceAll(40s);
    settle();
    EXPECT_TRUE(calendarLog().contains("Sync timer fired."));
    EXPECT_FALSE(engine->isSyncRunning());
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(EngineTest, AlarmSavedByAnotherProcessIsFilledAndFires) {
    auto engine = start();
    // Another process's database on the same file (kestrosctl, the phone's sync).
    auto other = cal::CalDatabase::open(cal::CalDatabase::shared()->path());
    auto otherStore = cal::CalStore::create(other);
    auto calendar = otherStore->defaultCalendarForNewEvents();
    ASSERT_TRUE(calendar);
    auto event = cal::CalEvent::create();
    event->setCalendar(calendar);
    event->setTitle("From elsewhere");
    event->setStartDate(now() + 120);
    event->setEndDate(now() + 1920);
    event->addAlarm(cal::CalAlarm::alarmWithAbsoluteDate(now() + 60));
    ASSERT_TRUE(otherStore->saveEvent(event, kestros::calendar::kCalSpanThisEvent).ok());
    settle();
    ASSERT_EQ(rows().size(), 1u);
    advanceBy(60);
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(postedTitles(0), (std::vector<std::string>{"From elsewhere"}));
}

// ---- firing ----

TEST_F(EngineTest, AlarmsTenSecondsApartGoOutInOneNotificationAndOnlyOnce) {
    const double base = now();
    addEvent(item("First", {100}));
    addEvent(item("Second", {110}));
    auto engine = start();
    // The timer is set for the first alarm at 100, yet its firing also takes the one due at 110.
    // The second row then has to be remembered as posted, or the timer at 110 would send it again.
    EXPECT_EQ(engine->nextFireDate(), base + 100);
    advanceBy(100);
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(postedTitles(0), (std::vector<std::string>{"First", "Second"}));
    EXPECT_TRUE(calendarLog().contains("Timer Fired."));
    EXPECT_TRUE(calendarLog().contains("Found 2 alarm(s)"));
    EXPECT_TRUE(calendarLog().contains("Notifying: 2 alarms fired."));
    // The second row is the next fire time; its timer finds it posted already.
    EXPECT_EQ(engine->nextFireDate(), base + 110);
    advanceBy(10);
    EXPECT_EQ(posts_.size(), 1u);
    EXPECT_TRUE(calendarLog().contains("Found 0 alarm(s)"));
}

TEST_F(EngineTest, RowThatCameDueWhileItsFillRanFiresAtOnce) {
    addEvent(item("Later on", {7200}));
    // The first fill puts the timer at 7200. The new alarm at 60 needs another fill, but the clock
    // jumps 61 seconds before that has run, so the row is already one second past due when written
    // and no timer was ever set for it.
    auto engine = start();
    addEvent(item("Just in time", {60}));
    // The device sleeps past the alarm before the fill has written it.
    clock().setWall(clock().wallNanoseconds() + int64_t(61) * 1'000'000'000);
    settle();
    EXPECT_TRUE(calendarLog().contains("without firing. Firing them now."));
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(postedTitles(0), (std::vector<std::string>{"Just in time"}));
    // Once only.
    advanceBy(120);
    EXPECT_EQ(posts_.size(), 1u);
}

TEST_F(EngineTest, TimerFiveMinutesLateFiresOnlyTheLastMinute) {
    const double base = now();
    addEvent(item("Missed", {60}));
    addEvent(item("Recent", {330}));
    addEvent(item("Ahead", {400}));
    auto engine = start();
    // At 360 the timer is 300 seconds late, so the start of the search moves up to 360 - 60 = 300.
    // The alarm at 60 lies before that and is dropped, the one at 330 goes out, and the one at 400
    // becomes the next fire date.
    EXPECT_EQ(engine->nextFireDate(), base + 60);
    sleepFor(360);  // the timer fires 5 minutes late
    EXPECT_TRUE(calendarLog().contains("Fire date suspiciously old. Resetting to one minute before now."));
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(postedTitles(0), (std::vector<std::string>{"Recent"}));
    EXPECT_EQ(engine->nextFireDate(), base + 400);
}

TEST_F(EngineTest, EventAlertInfoCarriesWhatTheDatabaseHolds) {
    // The item fills each optional part the alert info can carry. The structured location has an
    // address but no title on purpose, so that the fallback for the location text is exercised.
    TestItem planning = item("Planning", {60}, 900);
    planning.duration = 5400;
    cal::CalStructuredLocation place;
    place.address = "1 Harbour Road";
    place.mapKitHandle = "map-handle";
    place.geoLocation = cal::CalGeoCoordinates{47.5, 8.25};
    planning.structuredLocation = place;
    cal::CalParticipant organizer;
    organizer.name = "Ines";
    organizer.emailAddress = "ines@example.net";
    planning.organizer = organizer;
    planning.travelTime = 600;
    auto event = addEvent(planning);
    start();
    advanceBy(60);
    ASSERT_EQ(posts_.size(), 1u);
    ASSERT_EQ(posts_[0].size(), 1u);
    const auto& info = posts_[0][0];
    EXPECT_EQ(info->title(), "Planning");
    EXPECT_EQ(info->location(), "1 Harbour Road");  // the address when the location has no title
    EXPECT_EQ(info->eventDate(), event->startDate());
    EXPECT_EQ(info->endDate(), event->startDate() + 5400);
    EXPECT_EQ(info->entityID(), event->URL());
    // The link holds the start date cut to whole seconds, followed by the row ID of the event. The
    // expected text is built from the saved event so that both parts come from the database.
    EXPECT_EQ(info->action(), fmt::format("calshow:{}?eventid={}", static_cast<int64_t>(event->startDate()), event->rowID()));
    EXPECT_EQ(info->externalID(), event->alarms()[0]->externalID());
    EXPECT_EQ(info->alarmID(), event->alarms()[0]->externalID());
    // A publisher bulletin ID is made for reminders alone, so an event must leave it empty. The
    // alarm ID and the external ID, by contrast, are both the alarm's external ID.
    EXPECT_FALSE(info->publisherBulletinID());
    EXPECT_TRUE(info->isOffsetFromTravelTimeStart());
    EXPECT_FALSE(info->acknowledged());
    EXPECT_TRUE(info->hasGeoLocationCoordinates());
    EXPECT_EQ(info->geoLocationCoordinates(), (AGXGeoLocationCoordinates{47.5, 8.25}));
    EXPECT_EQ(info->plotwynHandle(), std::vector<uint8_t>({'m', 'a', 'p', '-', 'h', 'a', 'n', 'd', 'l', 'e'}));
    EXPECT_TRUE(info->hasOrganizerThatIsNotCurrentUser());
    EXPECT_EQ(info->organizerEmailAddress(), "ines@example.net");
    EXPECT_EQ(info->locationAddress(), "1 Harbour Road");
}

TEST_F(EngineTest, ReminderPublisherIDEscapesTheUniqueIdentifier) {
    addReminder(withIdentifier(item("Pay", {60}), "list/42@home"));
    start();
    advanceBy(60);
    ASSERT_EQ(posts_.size(), 1u);
    // The slash and the at sign have meanings of their own in a URL, so they are percent-encoded
    // as %2F and %40 and the identifier stays one piece after the scheme.
    EXPECT_EQ(posts_[0][0]->publisherBulletinID(), "x-quillon-reminder://list%2F42%40home");
    EXPECT_EQ(_AGXAlarmEngine::_publisherBulletinIDForTaskUniqueIdentifier(std::nullopt), std::nullopt);
    EXPECT_TRUE(calendarLog().contains("'nil' unique identifier given.  Will not create a publisher bulletin ID."));
    EXPECT_EQ(_AGXAlarmEngine::_publisherBulletinIDForTask(nullptr), std::nullopt);
    EXPECT_TRUE(calendarLog().contains("'NULL' task given.  Will not create a distinct publisher bulletin ID."));
    kestros::calendar::CalDBItemRow anonymous;
    anonymous.URL = "x-quillon-reminder://anonymous";
    EXPECT_EQ(_AGXAlarmEngine::_publisherBulletinIDForTask(&anonymous), std::nullopt);
    EXPECT_TRUE(calendarLog().contains("Could not find unique identifier for task with entity ID: [x-quillon-reminder://anonymous]."));
    // The byte 0xff can't occur in valid UTF-8, so this identifier can't be encoded. As with a
    // null task or an absent identifier, the result is no ID and a log line rather than a
    // half-built URL.
    EXPECT_EQ(_AGXAlarmEngine::_publisherBulletinIDForTaskUniqueIdentifier(std::string("bad\xff")), std::nullopt);
    EXPECT_EQ(calendarLog().levelOf("Could not encode unique identifier: ["), kTSVNLogWarning);
}

TEST_F(EngineTest, CompletedReminderRowIsDeletedAtFiringAndNotPosted) {
    auto reminder = addReminder(item("Done already", {60}));
    addReminder(item("Still open", {60}));
    start();
    ASSERT_EQ(rows().size(), 2u);
    // Completed while a sync holds the engine's refill back: the table still has its row.
    ASSERT_TRUE(kestros::calendar::CalDatabase::beginMultiSave().ok());
    settle();
    reminder->setCompleted(true);
    ASSERT_TRUE(kestros::calendar::CalStore::create()->saveReminder(reminder).ok());
    // A running sync holds back updates but not the wake timer. The firing therefore meets a row
    // whose reminder is already completed and must look in the database itself before posting.
    advanceBy(60);
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(postedTitles(0), (std::vector<std::string>{"Still open"}));
    EXPECT_TRUE(calendarLog().contains(fmt::format("Removing side alarm for completed reminder with rowID: {}", reminder->rowID())));
    auto left = rows();
    // Posting doesn't remove a row, so the open reminder's row is still there; only the row of the
    // completed one was deleted.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0]->entityID(), reminder->rowID());
}

TEST_F(EngineTest, FailedPruneSaveIsLoggedAndTheRowStays) {
    auto reminder = addReminder(item("Done already", {60}));
    start();
    ASSERT_TRUE(kestros::calendar::CalDatabase::beginMultiSave().ok());
    settle();
    reminder->setCompleted(true);
    ASSERT_TRUE(kestros::calendar::CalStore::create()->saveReminder(reminder).ok());
    // Switched on only now, with the row already in the table, so that the save which fails is the
    // one that deletes it.
    kestros::calendar::ManagedObjectContext::setFailsSavesForTesting(true);
    advanceBy(60);
    EXPECT_EQ(calendarLog().levelOf("Unable to save alarm side table when pruning side alarms: "), kTSVNLogError);
    // A failed delete must not bring the completed reminder back as an alert: it is left out of
    // the notification whether or not its row could be removed.
    EXPECT_TRUE(posts_.empty());
    kestros::calendar::ManagedObjectContext::setFailsSavesForTesting(false);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(EngineTest, LockedSinceBootFiresFromWhatTheRowHolds) {
    auto event = addEvent(item("Private title", {60}));
    start();
    {
        // A row that lost its item's URI cannot be fired while the item cannot be read.
        auto c = AGXSideTableContext::sideTableContext();
        auto row = c->insertNewAlarm();
        row->setFireTime(now() + 60);
        row->setEntityID(9999);
        row->setAlarmID(9999);
        ASSERT_TRUE(c->save().ok());
    }
    kestros::keychain::keybag::simulateBoot();
    advanceBy(60);
    ASSERT_EQ(posts_.size(), 1u);
    // Two rows were due but one alert goes out. The row without a URI has nothing that could
    // identify its item while the database is unreadable, so it is skipped and logged under its
    // entity ID, 9999.
    ASSERT_EQ(posts_[0].size(), 1u);
    const auto& info = posts_[0][0];
    // Title and end date live in the calendar database and stay empty while it is locked. The
    // entity ID still comes out right, since the row itself holds the item's URI.
    EXPECT_FALSE(info->title());
    EXPECT_FALSE(info->endDate());
    EXPECT_EQ(info->entityID(), event->URL());
    // The second read still answers.
    EXPECT_EQ(info->action(), fmt::format("calshow:{}?eventid={}", static_cast<int64_t>(event->startDate()), event->rowID()));
    EXPECT_TRUE(calendarLog().contains("Side alarm has no Entity URI, will not fire. rowID: 9999"));
}

// ---- refiring ----

TEST_F(EngineTest, UnacknowledgedRefiringRowFiresFifteenSecondsAfterARestart) {
    setRefire(true);
    addReminder(item("Call back", {60}));
    // This alarm gives the timer another candidate. At the restart, 660 seconds in, it is still
    // 6540 seconds away, so a fire date of 15 seconds can only come from the held reminder.
    addEvent(item("Far ahead", {7200}));
    start();
    advanceBy(60);
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_TRUE(posts_[0][0]->refiring());
    ASSERT_TRUE(rows().front()->refiring().value_or(false));

    advanceBy(600);
    // A refill meanwhile writes the fired occurrence again beside the held row.
    NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
    settle();
    // Forgets the first firing, so that what is counted from here on was posted after the restart.
    posts_.clear();
    auto engine = restart();
    EXPECT_EQ(engine->nextFireDate(), now() + 15);
    advanceBy(15);
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(postedTitles(0), (std::vector<std::string>{"Call back"}));
    // Posted once after the restart, not at every timer setting.
    advanceBy(600);
    EXPECT_EQ(posts_.size(), 1u);
}

TEST_F(EngineTest, RefiringReminderAcknowledgedAnyTimeAfterFiringIsNotPostedAgainAfterARestart) {
    // Offsets are relative to the fire time. Acknowledging 120 or 600 seconds later counts, and so
    // does 30 seconds before, which falls within the five minutes allowed. At 400 seconds before
    // it is too early to be meant for this firing, so the row stays and fires again.
    struct Case {
        double acknowledgedAfter;
        bool removed;
    } cases[] = {{120, true}, {600, true}, {-30, true}, {-400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acknowledgedAfter);
        setRefire(true);
        const std::string id = fmt::format("refire-{}", c.acknowledgedAfter);
        auto reminder = addReminder(withIdentifier(item(id, {60}), id));
        const double fire = now() + 60;
        start();
        advanceBy(60);
        // The clock must go past the firing in the two negative cases as well, hence at least one
        // second. The acknowledged date is written separately below and may lie before the current
        // time.
        advanceBy(std::max(1.0, c.acknowledgedAfter));
        // Read through a new store, so the reminder is changed as it is now stored and not through
        // the object made before the firing.
        auto stored = kestros::calendar::CalStore::create()->calendarItemWithIdentifier(id);
        ASSERT_TRUE(stored);
        stored->alarms()[0]->setAcknowledgedDate(fire + c.acknowledgedAfter);
        ASSERT_TRUE(kestros::calendar::CalStore::create()->saveReminder(std::dynamic_pointer_cast<cal::CalReminder>(stored)).ok());
        settle();
        EXPECT_EQ(calendarLog().contains("because it was acknowledged (AGXAlarm check)"), c.removed);
        posts_.clear();
        auto engine = restart();
        advanceBy(15);
        EXPECT_EQ(posts_.empty(), c.removed);
        // Next case from a clean table.
        ASSERT_TRUE(kestros::calendar::CalStore::create()->removeReminder(std::dynamic_pointer_cast<cal::CalReminder>(stored)).ok());
        settle();
        // The log check tests for presence, so a line left by an earlier case would make the last
        // one, which expects no removal, fail.
        calendarLog().clear();
    }
}

TEST_F(EngineTest, StaleRefiringRowsLeaveWhenTheirAlarmMovesTheirReminderIsDoneOrGone) {
    setRefire(true);
    auto moved = addReminder(withIdentifier(item("Moved", {60}), "moved"));
    auto done = addReminder(withIdentifier(item("Done", {60}), "done"));
    auto gone = addReminder(withIdentifier(item("Gone", {60}), "gone"));
    auto kept = addReminder(withIdentifier(item("Kept", {60}), "kept"));
    // Due in a minute, its alarm at the due date (relative offset 0).
    auto atDue = addReminder(withIdentifier(item("At due", {}, 60), "at-due"));
    atDue->addAlarm(cal::CalAlarm::alarmWithRelativeOffset(0));
    ASSERT_TRUE(store()->saveReminder(atDue).ok());
    atDue = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier("at-due"));
    // Noted now because the test later checks that no removal line was logged for this alarm, and
    // such a line names the alarm's row ID.
    const int32_t atDueAlarm = atDue->alarms()[0]->objectID().rowID;
    start();
    advanceBy(61);
    ASSERT_EQ(posts_.size(), 1u);
    // All five must fire and be held first. A reminder that never became a refiring row would pass
    // the later removal checks without being tested.
    ASSERT_EQ(posts_[0].size(), 5u);
    {
        // The side table's own row of the kept alarm says acknowledged; the database does not.
        auto c = AGXSideTableContext::sideTableContext();
        // Only the table's copy is changed here, which leads to the sideAlarm check in the log.
        // The AGXAlarm check goes by the date in the calendar database, and that stays unset.
        for (const auto& row : c->refiringAlarms()) {
            if (row->entityURI() == kept->URL()) row->setAcknowledgedDate(row->fireTime().value_or(0) + 5);
        }
        ASSERT_TRUE(c->save().ok());
    }

    auto s = kestros::calendar::CalStore::create();
    auto movedNow = std::dynamic_pointer_cast<cal::CalReminder>(s->calendarItemWithIdentifier("moved"));
    // An hour ahead is later than the held row's fire time, so the old firing no longer stands for
    // this alarm and its row has to go.
    movedNow->alarms()[0]->setAbsoluteDate(now() + 3600);
    ASSERT_TRUE(s->saveReminder(movedNow).ok());
    auto doneNow = std::dynamic_pointer_cast<cal::CalReminder>(s->calendarItemWithIdentifier("done"));
    doneNow->setCompleted(true);
    ASSERT_TRUE(s->saveReminder(doneNow).ok());
    ASSERT_TRUE(s->removeReminder(std::dynamic_pointer_cast<cal::CalReminder>(s->calendarItemWithIdentifier("gone"))).ok());
    // An alarm with no absolute date and offset 0 is never "moved into the future", even when its
    // reminder's due date is.
    auto atDueNow = std::dynamic_pointer_cast<cal::CalReminder>(s->calendarItemWithIdentifier("at-due"));
    atDueNow->setDueDateComponents(cal::CalDateComponents::fromDate(now() + 7200, "UTC"));
    ASSERT_TRUE(s->saveReminder(atDueNow).ok());
    settle();

    EXPECT_TRUE(calendarLog().contains("because the fire date moved into the future (old = "));
    EXPECT_TRUE(calendarLog().contains("because the reminder was completed"));
    EXPECT_TRUE(calendarLog().contains("because the AGXAlarm is gone"));
    EXPECT_TRUE(calendarLog().contains("because it was acknowledged (sideAlarm check)"));
    EXPECT_FALSE(calendarLog().contains(fmt::format("Removing refiring side alarm for row ID {} because", atDueAlarm)));
    // (The refill writes the kept alarm's past occurrence again beside its held row.)
    std::set<std::string> refiring;
    for (const auto& row : AGXSideTableContext::sideTableContext()->refiringAlarms()) refiring.insert(row->entityURI().value_or(""));
    // (The kept alarm's row left through its own acknowledgement; the refill wrote its past
    // occurrence again from the database, which holds none. The at-due row stayed through the
    // removal and the refill replaced it with the alarm's new, future occurrence.)
    EXPECT_EQ(refiring, std::set<std::string>{kept->URL()});
    EXPECT_TRUE(calendarLog().contains("Replacing previously-held refiring alarm"));
    (void)moved;
    (void)done;
    (void)gone;
}

TEST_F(EngineTest, FillKeepsTheLatestHeldRowOfAnAlarmUnlessAFutureOccurrenceReplacesIt) {
    setRefire(true);
    auto reminder = addReminder(item("Water plants", {600}));
    start();
    // Needed to make a held row for an alarm that really exists. The 4242 used below stands for
    // one that this fill will not find in the database.
    const int32_t liveAlarm = reminder->alarms()[0]->objectID().rowID;
    {
        auto c = AGXSideTableContext::sideTableContext();
        // Writes a row as a past firing would leave it: an alarm ID, a fire time behind now and
        // the refiring mark.
        auto held = [&](int32_t alarmRow, double offset) {
            auto row = c->insertNewAlarm();
            row->setFireTime(now() + offset);
            row->setAlarmID(alarmRow);
            row->setRefiring(true);
        };
        held(4242, -200);
        held(4242, -100);      // the later of two held rows of one alarm
        held(liveAlarm, -300);  // its alarm now fires in the future
        ASSERT_TRUE(c->save().ok());
    }
    NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
    settle();
    EXPECT_TRUE(calendarLog().contains("Found 3 pre-existing past refiring alarms in the side table..."));
    EXPECT_TRUE(calendarLog().contains("Replacing previously-held refiring alarm, because it's already in the set of alarms to store: "));
    EXPECT_TRUE(calendarLog().contains("Re-adding 1 past refiring alarms to the side table."));
    auto refiring = AGXSideTableContext::sideTableContext()->refiringAlarms();
    // Of the three held rows, the one at -300 gives way to its alarm's new occurrence at 600, and
    // of the two for 4242 the later, at -100, wins over -200. One row is left to add back.
    ASSERT_EQ(refiring.size(), 1u);
    EXPECT_EQ(refiring[0]->alarmID(), 4242);
    EXPECT_DOUBLE_EQ(refiring[0]->fireTime().value_or(0), now() - 100);
    std::vector<double> live;
    for (const auto& row : rows())
        if (row->alarmID() == liveAlarm) live.push_back(row->fireTime().value_or(0) - now());
    EXPECT_EQ(live, (std::vector<double>{600}));
}

TEST_F(EngineTest, AcknowledgedDateDecidesTheAlertInfosRefiringFromOneSecondOn) {
    auto atEpoch = addReminder(withIdentifier(item("At the epoch", {}), "at-epoch"));
    auto oneSecond = addReminder(withIdentifier(item("One second on", {}), "one-second"));
    start();
    {
        auto c = AGXSideTableContext::sideTableContext();
        // A date of 0.0 is treated as no acknowledgement, while 1.0 is a real one. Both rows carry
        // the refiring mark, so any difference in the alert infos comes from this date alone.
        for (const auto& [owner, acknowledged] : {std::pair{atEpoch, 0.0}, std::pair{oneSecond, 1.0}}) {
            auto row = c->insertNewAlarm();
            row->setFireTime(now() + 60);
            row->setEntityID(static_cast<int32_t>(owner->rowID()));
            row->setEntityURI(owner->URL());
            row->setAlarmID(static_cast<int32_t>(owner->rowID()) + 1000);
            row->setAcknowledgedDate(acknowledged);
            row->setRefiring(true);
        }
        ASSERT_TRUE(c->save().ok());
    }
    // Rows written straight into the table announce no change, so the engine has to be told to
    // look again. The call goes through its own queue, where its state belongs, and the captured
    // pointer keeps the engine alive until it has run.
    engine_->dispatchQueue()->async([e = engine_] { e->_rescheduleTimer(); });
    settle();
    advanceBy(60);
    ASSERT_EQ(posts_.size(), 1u);
    // Keyed by title because both rows are due at the same moment, so their order in the
    // notification is not something to rely on.
    std::map<std::string, bool> refiring;
    for (const auto& info : posts_[0]) refiring[info->title().value_or("")] = info->refiring();
    EXPECT_EQ(refiring, (std::map<std::string, bool>{{"At the epoch", true}, {"One second on", false}}));
}

TEST_F(EngineTest, RefireOffLeavesNoRefiringRowAfterAFill) {
    setRefire(true);
    addReminder(item("Call back", {60}));
    start();
    advanceBy(61);
    ASSERT_EQ(AGXSideTableContext::sideTableContext()->refiringAlarms().size(), 1u);
    setRefire(false);
    NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
    settle();
    EXPECT_TRUE(calendarLog().contains("Found 0 pre-existing past refiring alarms in the side table..."));
    // The refill may write the past occurrence again, since it looks back before now. What must be
    // gone is the refiring mark, so the test goes through the rows and does not expect an empty
    // table.
    for (const auto& row : rows()) EXPECT_FALSE(row->refiring().value_or(false));
}

TEST_F(EngineTest, DelayedLocationRowsStayWhileTheirAlarmExists) {
    auto event = addEvent(item("Standup", {600}));
    start();
    {
        auto c = AGXSideTableContext::sideTableContext();
        // Two delayed rows in the past, one for the event's real alarm and one for an ID without
        // an alarm. The fill carries the first over and drops the second.
        for (int32_t alarmRow : {event->alarms()[0]->objectID().rowID, 4242}) {
            auto row = c->insertNewAlarm();
            row->setFireTime(now() - 100);
            row->setAlarmID(alarmRow);
            row->setIsDelayedProximityAlarm(true);
        }
        ASSERT_TRUE(c->save().ok());
    }
    NotificationCenter::defaultCenter().post(cal::kCalTimeZoneChangedNotification);
    settle();
    auto delayed = AGXSideTableContext::sideTableContext()->delayedProximityAlarms();
    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_EQ(delayed[0]->alarmID(), event->alarms()[0]->objectID().rowID);
    // The rows left are the event's ordinary one at 600 and the delayed one kept for the same
    // alarm, so neither replaces the other.
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(EngineTest, AcknowledgementTestCountsAtOrAfterTheFireTimeOrJustBefore) {
    // The limit before the fire time is 300 seconds and is exclusive: with a fire time of 1000,
    // 700.5 counts and 700 does not. Without an acknowledged date the answer is no; with one but
    // no fire time to compare against, it is yes.
    struct Case {
        std::optional<double> acknowledged, fire;
        bool expected;
    } cases[] = {{std::nullopt, std::nullopt, false}, {5, std::nullopt, true}, {std::nullopt, 5, false},
                 {1000, 1000, true},                  {1700, 1000, true},      {999, 1000, true},
                 {700.5, 1000, true},                 {700, 1000, false},      {100, 1000, false}};
    for (const auto& c : cases) EXPECT_EQ(_AGXAlarmEngine::_isAlarmAcknowledgedWithAcknowledgedDate(c.acknowledged, c.fire), c.expected);
}

// ---- failed saves ----

TEST_F(EngineTest, FailedFillSaveKeepsTheOldSequenceAndBacksOff) {
    addEvent(item("Standup", {600}));
    auto engine = start();
    // Must be the same after the failed save. Moving it on would mark the new event as handled
    // although its row was never stored, and its alarm would be lost.
    const int32_t sequence = engine->lastDBSequence();
    kestros::calendar::ManagedObjectContext::setFailsSavesForTesting(true);
    calendarLog().clear();
    addEvent(item("Later", {700}));
    settle();
    EXPECT_TRUE(calendarLog().contains("Unable to save alarm side table: "));
    EXPECT_EQ(engine->lastDBSequence(), sequence);
    ASSERT_TRUE(engine->fillRetryNotBefore());
    // While it backs off, changes do not start fill after fill.
    for (int i = 0; i < 5; ++i) addEvent(item(fmt::format("More {}", i), {800.0 + i}));
    settle();
    // The one fill is the one that failed. The five changes after it find the retry time not yet
    // reached and start none, which keeps a lasting fault from causing a fill for each change.
    EXPECT_EQ(calendarLog().count("Populating alarm table"), 1u);
    EXPECT_EQ(rows().size(), 1u);  // the table as before the failed fill still fires

    kestros::calendar::ManagedObjectContext::setFailsSavesForTesting(false);
    advanceBy(_AGXAlarmEngine::kFirstFillBackoff);
    EXPECT_TRUE(calendarLog().contains("Retrying alarm table population after a failed save."));
    // One retry catches up with everything: the first event, the one whose save failed and the
    // five added during the wait, 1 + 1 + 5 = 7.
    EXPECT_EQ(rows().size(), 7u);
    EXPECT_EQ(engine->lastDBSequence(), store()->sequenceNumber());
    EXPECT_FALSE(engine->fillRetryNotBefore());
}

TEST_F(EngineTest, NearTheCacheEndTheTimerSettingAsksForARebuild) {
    auto engine = start();
    addEvent(item("Standup", {600}));
    settle();
    advanceBy(600);  // the last alarm fired: the timer goes to the cache end
    EXPECT_TRUE(calendarLog().contains("No alarms found. Setting time to cache end date."));
    // With no alarm left, the next fire date is the end of the filled span. It is kept here
    // because the rebuild will move it.
    const double cacheEnd = *engine->nextFireDate();
    calendarLog().clear();
    // Lands one second past the cache end, where the table can no longer say what comes next. The
    // timer's run has to lead to a new fill, whose span again reaches 15 days from the new time.
    sleepFor(cacheEnd - now() + 1);
    EXPECT_TRUE(calendarLog().contains("We're close to our cache end date. Going to attempt a rebuild."));
    EXPECT_TRUE(calendarLog().contains("Populating alarm table"));
    EXPECT_EQ(setting("CacheEndDate"), fmt::format("{:f}", now() + 15 * 86400));
}

}  // namespace
}  // namespace peltocalendar::testing
