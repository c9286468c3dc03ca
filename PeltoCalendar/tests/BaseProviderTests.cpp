// The provider base: the alert info record, the log set-up, the store's idle close, the change
// rule with its sync guard, the validation pass and the reminder look-up.

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include "PeltoCalendar/AGXCalendarItemAlertInfo.h"
#include "PeltoCalendar/TSVNLog.h"
#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/calendar/CalendarNames.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace peltocalendar::testing {
namespace {

using kestros::notify::DistributedCenter;

// Posting only hands the notification over; the tests call drain() before they read a counter or
// the log, so that the handlers have run.
void postSystemWide(const char* name) { (void)DistributedCenter::defaultCenter().post(name); }

// Sets just the four fields the identity tests vary. With no publisher ID the record ID falls back
// to the entity ID, so most rows pass std::nullopt and steer identity through entityID.
AGXCalendarItemAlertInfoPtr infoWith(std::optional<std::string> publisherID, std::string entityID,
                                     std::optional<double> date, std::string title = "Standup") {
    return AGXCalendarItemAlertInfo::create(
        {.title = std::move(title), .date = date, .publisherBulletinID = std::move(publisherID), .entityID = std::move(entityID)});
}

// ---- the alert info ----

TEST(AGXCalendarItemAlertInfoTest, RecordIDIsThePublisherIDUnlessEmpty) {
    // A missing and an empty publisher ID are treated alike: both fall back to the entity ID. The
    // last row comes back exactly as given, with its %2F still escaped, so recordID() must not
    // decode anything.
    struct Case {
        std::optional<std::string> publisherID;
        std::string expected;
    } cases[] = {
        {std::nullopt, "x-quillon-calevent://E1"},
        {std::string(), "x-quillon-calevent://E1"},
        {std::string("x-quillon-reminder://R%2F1"), "x-quillon-reminder://R%2F1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(infoWith(c.publisherID, "x-quillon-calevent://E1", 10)->recordID(), c.expected);
    }
}

TEST(AGXCalendarItemAlertInfoTest, EqualByRecordIDAndEventDateOnly) {
    // Most rows change one input. A different title keeps the records equal, dates 10 and 11 do
    // not, and two missing dates count as the same date. In the last row the entity IDs differ,
    // but both record IDs are "P", so the records are equal.
    struct Case {
        AGXCalendarItemAlertInfoPtr a, b;
        bool equal;
    } cases[] = {
        {infoWith(std::nullopt, "x-quillon-calevent://E1", 10, "A"), infoWith(std::nullopt, "x-quillon-calevent://E1", 10, "B"), true},
        {infoWith(std::nullopt, "x-quillon-calevent://E1", 10), infoWith(std::nullopt, "x-quillon-calevent://E1", 11), false},
        {infoWith(std::nullopt, "x-quillon-calevent://E1", std::nullopt), infoWith(std::nullopt, "x-quillon-calevent://E1", std::nullopt), true},
        {infoWith(std::nullopt, "x-quillon-calevent://E1", 10), infoWith(std::nullopt, "x-quillon-calevent://E2", 10), false},
        {infoWith(std::string("P"), "x-quillon-calevent://E1", 10), infoWith(std::string("P"), "x-quillon-calevent://E2", 10), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a->isEqual(*c.b), c.equal) << c.a->recordID() << " / " << c.b->recordID();
        // Equal records must share a hash or hashed containers would miss them. Unequal records
        // may collide, so nothing is asked of their hashes.
        if (c.equal) {
            EXPECT_EQ(c.a->hash(), c.b->hash());
        }
    }
    // Comparing with an object of another class must give false, so isEqual() has to check the
    // type before it reads any alert field.
    EXPECT_FALSE(infoWith(std::nullopt, "x", 1)->isEqual(kestros::Object()));
}

TEST(AGXCalendarItemAlertInfoTest, CopyIsTheRecordItself) {
    auto info = infoWith(std::nullopt, "x-quillon-calevent://E1", 10);
    auto copy = info->copy();
    // The flag is set through one pointer and read through the other, then reset the opposite way
    // round. A copy() that duplicated the fields would fail one of these checks even if it started
    // out with equal values.
    info->setHasDisplayedLeaveNowMessage(true);
    EXPECT_EQ(copy.get(), info.get());
    EXPECT_TRUE(copy->hasDisplayedLeaveNowMessage());
    copy->resetTimeToLeaveDisplayState();
    EXPECT_FALSE(info->hasDisplayedLeaveNowMessage());
    EXPECT_TRUE(info->isPurelyATimeToLeaveAlert());
}

TEST(AGXCalendarItemAlertInfoTest, DescriptionNamesTitleDateAndZone) {
    // Date 0 is the 2001 reference date, and it prints in UTC although the record's zone is
    // Vienna, where the clock showed 01:00. The zone is only named in the text; it does not shift
    // the printed date.
    auto info = AGXCalendarItemAlertInfo::create(
        {.title = "Standup", .date = 0, .timeZone = kestros::calendar::TimeZone::named("Europe/Vienna"), .entityID = "x"});
    const std::string text = info->description();
    // rfind with position 0 can match only at the very start, so this is a prefix test. What
    // stands between the "<" and the braces is left open.
    EXPECT_EQ(text.rfind("AGXCalendarItemAlertInfo <", 0), 0u) << text;
    EXPECT_NE(text.find("{title = Standup; date = 2001-01-01 00:00:00 +0000; timeZone = Europe/Vienna}"), std::string::npos) << text;
}

// ---- the log set-up ----

class TSVNLogTest : public ProviderTest {};

TEST_F(TSVNLogTest, InitializeRegistersTheFacilitiesAndFileLoggingOnce) {
    calendarLog().uninstall();  // levels as configured, not everything
    TSVNLogInitialize();
    // The second call checks that repeating the set-up leaves the facilities and the file logging
    // working.
    TSVNLogInitialize();
    TSVNLog(kTSVNLogInfo, TSVNDataProviderLogFacility, "data provider {}", 1);
    TSVNLog(kTSVNLogInfo, TSVNAlarmEngineLogFacility, "alarm engine {}", 2);
    TSVNLog(kTSVNLogDebug, TSVNEventProviderLogFacility, "{}", "not at the default level");
    // The file is read while logging is still active, so a message has to be in the file by the
    // time it is read here, without any closing step.
    std::ifstream file(kestros::calendar::CalLogFilePath(kTSVNLogSubsystem));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("[DataProvider] data provider 1"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("[AlarmEngine] alarm engine 2"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("not at the default level"), std::string::npos);
}

TEST_F(TSVNLogTest, AFileLevelPreferenceDecidesFileLogging) {
    calendarLog().uninstall();
    // The level is stored and synchronised before TSVNLogInitialize() runs, so the set-up finds it
    // in place. Setting it afterwards would test something else.
    ASSERT_TRUE(kestros::prefs::setAppValue(kTSVNLogFileLevelKey, kestros::plist::Value(int64_t{3}), kTSVNLogSubsystem).ok());
    kestros::prefs::appSynchronize(kTSVNLogSubsystem);
    TSVNLogInitialize();
    TSVNLog(kTSVNLogInfo, TSVNDataProviderLogFacility, "below the file level");
    std::error_code ec;
    const auto path = kestros::calendar::CalLogFilePath(kTSVNLogSubsystem);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // If no log file exists, the text stays empty and the check holds as well: a missing file and
    // a missing line are both accepted.
    EXPECT_EQ(text.str().find("below the file level"), std::string::npos);
}

TEST_F(TSVNLogTest, NothingIsFormattedBelowTheLevel) {
    calendarLog().uninstall();
    TSVNLogInitialize();
    int formatted = 0;
    // The lambda has a side effect, so the counter shows whether the argument was evaluated at
    // all. An ordinary function call would evaluate count() before looking at the level and give 1
    // for the debug message, so TSVNLog has to test the level first.
    auto count = [&] {
        ++formatted;
        return 0;
    };
    TSVNLog(kTSVNLogDebug, TSVNDataProviderLogFacility, "{}", count());
    EXPECT_EQ(formatted, 0);
    TSVNLog(kTSVNLogError, TSVNDataProviderLogFacility, "{}", count());
    EXPECT_EQ(formatted, 1);
}

// ---- the store and the change rule ----

class BaseProviderTest : public ProviderTest {};

TEST_F(BaseProviderTest, LoadOpensNoStoreAndTheSystemWideChangeRunsTheRule) {
    auto provider = makeProvider();
    // Loading must leave the store closed. This matters for the next step, because the system-wide
    // change is acted on only while no store is open.
    EXPECT_FALSE(calendarLog().contains("Instantiating AGXEventStore instance"));
    postSystemWide(kestros::calendar::kCalDatabaseChangedNotification);
    drain();
    EXPECT_TRUE(calendarLog().contains("Received notification: [com.quillon.calendar.database.changed]"));
    EXPECT_EQ(calendarLog().count("Validating all alerts."), 1u);
    EXPECT_EQ(provider->databaseChangedCount.load(), 1);
}

TEST_F(BaseProviderTest, AnOpenStoreHearsOnlyItsOwnChangesUntilItClosesAfterTwoIdleSeconds) {
    calendar(kestros::calendar::kEntityTypeEvent);
    auto provider = makeProvider();
    ASSERT_NE(provider->eventStore(), nullptr);
    EXPECT_EQ(calendarLog().count("Instantiating AGXEventStore instance"), 1u);
    // While the store is open it reports changes through its own notification. Acting on the
    // system-wide one too would run the rule twice for a single change, so the counter has to stay
    // at 0.
    postSystemWide(kestros::calendar::kCalDatabaseChangedNotification);
    drain();
    EXPECT_EQ(provider->databaseChangedCount.load(), 0);

    // A use restarts the idle timer.
    advance(1500ms);
    // This call comes 1.5 s after the store was opened. After the next 1.5 s the store is 3 s old
    // but has been idle for only 1.5 s, so the two-second limit is not reached and it must still
    // be open.
    provider->eventStore();
    advance(1500ms);
    EXPECT_EQ(provider->eventStoreWillCloseCount.load(), 0);
    EXPECT_EQ(calendarLog().count("Instantiating AGXEventStore instance"), 1u);

    // The store's own notification counts while it is open.
    addEvent({.alarmOffsets = {}});
    drain();
    EXPECT_EQ(provider->databaseChangedCount.load(), 1);

    // The validation pass used the store: 2 s after that it closes.
    advance(2s);
    EXPECT_GE(provider->eventStoreWillCloseCount.load(), 1);
    EXPECT_TRUE(calendarLog().contains("Event store idle timer fired in "));
    // The count is taken afresh, so the check below measures just the effect of the next post:
    // with the store closed, the system-wide change counts again.
    const int before = provider->databaseChangedCount.load();
    postSystemWide(kestros::calendar::kCalDatabaseChangedNotification);
    drain();
    EXPECT_EQ(provider->databaseChangedCount.load(), before + 1);
    // The count was still 1 before the idle close, so the second instantiation comes from a later
    // use that had to open a new store.
    EXPECT_EQ(calendarLog().count("Instantiating AGXEventStore instance"), 2u);
}

TEST_F(BaseProviderTest, OccurrenceCacheChangeRunsTheRuleEvenWithTheStoreOpen) {
    auto provider = makeProvider();
    // Called only to open the store. An open store makes the provider ignore the database change,
    // but the occurrence cache change has no such exception.
    provider->eventStore();
    postSystemWide(kestros::calendar::kCalEventOccurrenceCacheChangedNotification);
    drain();
    EXPECT_TRUE(calendarLog().contains("OccurrenceCache changed calling into _databaseChanged."));
    EXPECT_EQ(provider->databaseChangedCount.load(), 1);
}

TEST_F(BaseProviderTest, ChangesDuringASyncRunGiveOnePassWhenItEnds) {
    // Finished ends the run by the sync client's own message. GuardTimer covers a client that
    // never reports back: the guard ends the run after 240 s. RestartedGuard sends a second
    // beginning message after 100 s, which starts the 240 s again.
    enum class Ending { Finished, GuardTimer, RestartedGuard };
    for (const Ending ending : {Ending::Finished, Ending::GuardTimer, Ending::RestartedGuard}) {
        SCOPED_TRACE(static_cast<int>(ending));
        auto provider = makeProvider();
        postSystemWide(kestros::calendar::kCalSyncClientBeginningMultiSaveNotification);
        drain();
        // Two changes are posted so that the single pass at the end proves they were merged. No
        // store is open yet, so the system-wide notification is one the provider listens to.
        postSystemWide(kestros::calendar::kCalDatabaseChangedNotification);
        postSystemWide(kestros::calendar::kCalDatabaseChangedNotification);
        drain();
        EXPECT_EQ(provider->databaseChangedCount.load(), 0);
        EXPECT_GE(calendarLog().count("Sync running. Waiting for it to finish before updating in "), 2u);
        switch (ending) {
            case Ending::Finished:
                postSystemWide(kestros::calendar::kCalSyncClientFinishedMultiSaveNotification);
                drain();
                break;
            case Ending::GuardTimer:
                // Stops one second short of the guard's 240 s, so the next second shows exactly
                // where it fires.
                advanceAll(239s);
                EXPECT_EQ(provider->databaseChangedCount.load(), 0);
                advanceAll(1s);
                EXPECT_TRUE(calendarLog().contains("Sync timer fired in "));
                break;
            case Ending::RestartedGuard:
                advanceAll(100s);
                postSystemWide(kestros::calendar::kCalSyncClientBeginningMultiSaveNotification);
                drain();
                // Now 339 s after the first beginning message but only 239 s after the second. Had
                // the first timer survived, it would have fired at 240 s and the counter would
                // already be 1.
                advanceAll(239s);
                EXPECT_EQ(provider->databaseChangedCount.load(), 0);
                advanceAll(1s);
                break;
        }
        // One pass for the two held-back changes, whichever way the run ended.
        EXPECT_EQ(provider->databaseChangedCount.load(), 1);
        EXPECT_TRUE(calendarLog().contains("will now reload if needed."));
        // The guard is gone: the next change runs at once (the pass opened the store, so through a
        // notification that counts either way), and the timer never fires again.
        postSystemWide(kestros::calendar::kCalEventOccurrenceCacheChangedNotification);
        drain();
        EXPECT_EQ(provider->databaseChangedCount.load(), 2);
        // Longer than the 240 s guard, so a timer left over from the run would show up as a third
        // pass.
        advanceAll(300s);
        EXPECT_EQ(provider->databaseChangedCount.load(), 2);
        // The log is shared by all three rounds; without this, lines from one ending would satisfy
        // the checks of the next.
        calendarLog().clear();
    }
}

TEST_F(BaseProviderTest, ASyncRunWithoutChangesEndsWithoutAPass) {
    auto provider = makeProvider();
    postSystemWide(kestros::calendar::kCalSyncClientBeginningMultiSaveNotification);
    // No change arrives between the two messages, so nothing is pending when the run ends and the
    // rule has nothing to do.
    postSystemWide(kestros::calendar::kCalSyncClientFinishedMultiSaveNotification);
    drain();
    EXPECT_TRUE(calendarLog().contains("Sync started. Suppressing updates while it runs."));
    EXPECT_EQ(provider->databaseChangedCount.load(), 0);
}

TEST_F(BaseProviderTest, FirstUnlockRunsTheRuleOnceOnlyAfterALockedLoad) {
    // The boot is simulated before the provider loads, because the state at load time decides
    // whether it waits for the first unlock.
    kestros::keychain::keybag::simulateBoot();
    auto locked = makeProvider();
    kestros::keychain::keybag::setLocked(false);
    drain();
    // A second lock and unlock must add nothing: the counters below stay at 1 although the device
    // was unlocked twice.
    kestros::keychain::keybag::setLocked(true);
    kestros::keychain::keybag::setLocked(false);
    drain();
    EXPECT_EQ(locked->firstUnlockCount.load(), 1);
    EXPECT_EQ(locked->databaseChangedCount.load(), 1);
    EXPECT_EQ(calendarLog().count("Keybag lock status changed calling into _databaseChanged."), 1u);

    // Loaded with protected data available: no observer, no first unlock.
    auto unlocked = makeProvider();
    kestros::keychain::keybag::setLocked(true);
    kestros::keychain::keybag::setLocked(false);
    drain();
    EXPECT_EQ(unlocked->firstUnlockCount.load(), 0);
}

TEST_F(BaseProviderTest, TimeZoneChangeMovesTheOpenStore) {
    auto provider = makeProvider();
    // The pointer is kept across the change, so the new zone must be set on the store already
    // open; opening a fresh store in the new zone would not satisfy the check.
    const auto store = provider->eventStore();
    kestros::calendar::CalSetCalendarTimeZone(kestros::calendar::TimeZone::named("Asia/Tokyo"));
    drain();
    EXPECT_EQ(store->timeZone(), "Asia/Tokyo");
}

TEST_F(BaseProviderTest, TravelEngineRunsOnlyWhereSupportedAndWanted) {
    // An engine needs both the device feature and the provider's wish; either one missing gives
    // zero engines.
    struct Case {
        bool featureSupported;
        bool supportsTravelAdvice;
        size_t engines;
    } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}};
    for (const auto& c : cases) {
        kestros::calendar::CalFeatureSet::setTravelAdvisoriesSupportedForTesting(c.featureSupported);
        AGXTestProvider::Options options;
        options.supportsTravelAdvice = c.supportsTravelAdvice;
        auto provider = std::make_shared<AGXTestProvider>(options);
        provider->dataProviderDidLoad();
        drain();
        size_t running = 0;
        // isRunning() adds 0 or 1, so this counts running engines and leaves out any that exist
        // but were not started.
        for (const auto& engine : kestros::calendar::TravelEngineSimulator::engines()) running += engine->isRunning();
        EXPECT_EQ(running, c.engines);
        // The message depends on the feature alone. In the second row the feature is there but the
        // provider does not want it: no engine runs and nothing is logged.
        EXPECT_EQ(calendarLog().contains("Travel advisories are not supported.  Will not start travel engine."),
                  !c.featureSupported);
        // The provider is released and its teardown drained before the simulator is reset, so that
        // the next round counts only its own engines.
        provider.reset();
        drain();
        kestros::calendar::TravelEngineSimulator::resetForTesting();
        calendarLog().clear();
    }
    // The override is global and the last row leaves it at false, so it is taken back here to keep
    // it out of later tests.
    kestros::calendar::CalFeatureSet::setTravelAdvisoriesSupportedForTesting(std::nullopt);
}

TEST_F(BaseProviderTest, AProviderWithoutAlertsHearsNoFiredAlarms) {
    AGXTestProvider::Options options;
    options.supportsAlerts = false;
    auto provider = makeProvider(options);
    // The control: this provider does receive the fired alarm, so the zero on the other one means
    // it was left out and not that nothing fired.
    auto withAlerts = makeProvider();
    auto event = addEvent();
    fire({eventAlertInfo(event)});
    EXPECT_EQ(provider->alarmsDidFireCount.load(), 0);
    EXPECT_TRUE(callsOf(*provider).empty());
    EXPECT_EQ(withAlerts->alarmsDidFireCount.load(), 1);
}

TEST_F(BaseProviderTest, AReleasedProviderStopsListening) {
    // The test holds its own shared pointer here, so reset() must destroy the provider. An
    // observer or timer holding a strong reference would keep the weak pointer alive and fail the
    // check.
    auto provider = std::make_shared<AGXTestProvider>();
    provider->dataProviderDidLoad();
    drain();
    std::weak_ptr<AGXTestProvider> weak = provider;
    provider.reset();
    EXPECT_TRUE(weak.expired());
    postSystemWide(kestros::calendar::kCalDatabaseChangedNotification);
    postSystemWide(kestros::calendar::kCalSyncClientBeginningMultiSaveNotification);
    drain();
    // With the provider gone there is no counter left to read, so the absence of its log lines is
    // the evidence.
    EXPECT_FALSE(logged(TSVNDataProviderLogFacility, "Validating all alerts."));
    EXPECT_FALSE(logged(TSVNDataProviderLogFacility, "Sync started."));
}

// ---- the validation pass ----

class ValidationTest : public ProviderTest {};

TEST_F(ValidationTest, ReminderAlertsStayUntilTheirAlarmMovesMoreThanAnHourAhead) {
    // The limit is inclusive: an alarm moved to 3600 s ahead keeps its alert, 3601 s loses it. In
    // the third row the alarm and its acknowledgement both lie at -600 s, so an acknowledgement
    // exactly at the fire date already counts.
    struct Case {
        const char* name;
        double movedTo;  // the alarm's new date from now; NaN: completed instead
        bool acknowledgeAtFireDate;
        bool stays;
    } cases[] = {
        {"3600 s ahead", 3600, false, true},
        {"3601 s ahead", 3601, false, false},
        {"acknowledged at its fire date", -600, true, false},
        {"completed", std::nan(""), false, false},
    };
    auto provider = makeProvider(reminderProviderOptions());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reminder = addReminder({.title = c.name});
        fire({reminderAlertInfo(reminder)});
        // Recorded before the reminder is edited, so the withdrawal is compared with the ID the
        // alert was fired under.
        const std::string recordID = reminderAlertInfo(reminder)->recordID();
        ASSERT_EQ(provider->alerts().size(), 1u);
        host().clearCalls();

        // The edit is made on an item read back from the store and then saved, so the validation
        // pass sees it through the store. The look-up returns the general item type, hence the
        // cast.
        auto stored = std::dynamic_pointer_cast<kestros::calendar::CalReminder>(
            store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
        // NaN never compares equal, not even to itself, so the marker has to be tested with
        // isnan().
        if (std::isnan(c.movedTo)) {
            stored->setCompleted(true);
        } else {
            auto& alarm = stored->alarms().front();
            alarm->setAbsoluteDate(now() + c.movedTo);
            if (c.acknowledgeAtFireDate) alarm->setAcknowledgedDate(now() + c.movedTo);
        }
        ASSERT_TRUE(store()->saveReminder(stored).ok());
        // Called directly, so the test does not depend on which notification the save posts.
        provider->_databaseChanged();
        drain();

        EXPECT_EQ(provider->alerts().size(), c.stays ? 1u : 0u);
        const auto withdrawals = callsOf(*provider, pst::PSTDataProviderFunction::WithdrawBulletinsWithRecordID);
        if (c.stays) {
            EXPECT_TRUE(withdrawals.empty());
        } else {
            // Exactly one withdrawal is required even if the save sets off a pass of its own: once
            // the alert has been removed, a later pass must not withdraw it again.
            ASSERT_EQ(withdrawals.size(), 1u);
            EXPECT_EQ(withdrawals[0].recordID, recordID);
            EXPECT_TRUE(calendarLog().contains("Removing invalid alert: " + recordID + "."));
        }
        // All rows share one provider, and each row expects to start with no alerts.
        provider->clearAllAlerts();
    }
}

TEST_F(ValidationTest, AReminderWhoseIdentifierNeedsEscapesIsFound) {
    auto provider = makeProvider(reminderProviderOptions());
    // The slash in the identifier becomes %2F in the record ID. The pass has to undo the escaping
    // before it asks the store; otherwise the reminder would look deleted and its alert would be
    // withdrawn.
    auto reminder = addReminder({.uniqueIdentifier = std::string("list/42@home?x")});
    const auto info = reminderAlertInfo(reminder);
    ASSERT_NE(info->recordID().find("%2F"), std::string::npos) << info->recordID();
    fire({info});
    ASSERT_EQ(provider->alerts().size(), 1u);
    provider->_databaseChanged();
    drain();
    EXPECT_EQ(provider->alerts().size(), 1u);
    EXPECT_TRUE(callsOf(*provider, pst::PSTDataProviderFunction::WithdrawBulletinsWithRecordID).empty());
    EXPECT_EQ(AGXPSTDataProvider::_reminderForBulletinWithRecordID(info->recordID(), store())->uniqueIdentifier(),
              "list/42@home?x");
}

// Five alerts fire and two stay. "traveling" gets the same acknowledged alarm as "acknowledged",
// so only its travel hypothesis can explain why it survives. "traveling, deleted" shows the limit
// of that exception: a hypothesis does not save an alert whose event is gone.
TEST_F(ValidationTest, EventAlertsGoWithTheirEventOrAlarmAndStayWithAHypothesis) {
    auto provider = makeProvider();
    auto kept = addEvent({.title = "kept"});
    auto deleted = addEvent({.title = "deleted"});
    auto acknowledged = addEvent({.title = "acknowledged"});
    auto traveling = addEvent({.title = "traveling"});
    auto travelingGone = addEvent({.title = "traveling, deleted"});
    fire({eventAlertInfo(kept), eventAlertInfo(deleted), eventAlertInfo(acknowledged), eventAlertInfo(traveling),
          eventAlertInfo(travelingGone)});
    ASSERT_EQ(provider->alerts().size(), 5u);
    // Travel advice still follows two of them, its departure ahead.
    kestros::calendar::TravelHypothesis hypothesis;
    hypothesis.travelState = kestros::calendar::kTravelStateNotTraveling;
    hypothesis.roundedConservativeDepartureDate = now() + 3000;
    hypothesis.aggressiveDepartureDate = now() + 3300;
    for (const auto& event : {traveling, travelingGone}) {
        // Each record gets its own copy of the hypothesis, so the two records share no state.
        provider->alertInfoForRecordID(event->URL())->setLatestHypothesis(
            std::make_shared<kestros::calendar::TravelHypothesis>(hypothesis));
    }
    // Drops the calls made while the alerts were posted, so the withdrawals read below belong to
    // the changes that follow.
    host().clearCalls();

    ASSERT_TRUE(store()->removeEvent(store()->eventWithIdentifier(deleted->uniqueIdentifier()), 0).ok());
    ASSERT_TRUE(store()->removeEvent(store()->eventWithIdentifier(travelingGone->uniqueIdentifier()), 0).ok());
    for (const auto& event : {acknowledged, traveling}) {
        auto stored = store()->eventWithIdentifier(event->uniqueIdentifier());
        stored->alarms().front()->setAcknowledgedDate(now());
        ASSERT_TRUE(store()->saveEvent(stored, 0).ok());
    }
    provider->_databaseChanged();
    drain();

    std::set<std::string> outstanding;
    for (const auto& request : provider->alerts()) outstanding.insert(request->recordID);
    // Compared as sets because the order of the alerts and withdrawals is not part of the rule.
    EXPECT_EQ(outstanding, (std::set<std::string>{kept->URL(), traveling->URL()}));
    std::set<std::string> withdrawn;
    for (const auto& call : callsOf(*provider, pst::PSTDataProviderFunction::WithdrawBulletinsWithRecordID)) {
        withdrawn.insert(call.recordID);
    }
    EXPECT_EQ(withdrawn, (std::set<std::string>{deleted->URL(), acknowledged->URL(), travelingGone->URL()}));
    // A deleted event's record goes even while its travel advice would still be watched.
    EXPECT_EQ(provider->alertInfoForRecordID(travelingGone->URL()), nullptr);
    EXPECT_EQ(provider->alertInfoForRecordID(deleted->URL()), nullptr);
}

TEST_F(ValidationTest, AnAlertWhoseAlarmIsGoneOrOfAThirdSchemeIsWithdrawn) {
    auto provider = makeProvider();
    auto event = addEvent();
    auto fields = eventAlertFields(event, event->alarms().front());
    // The event itself still exists, so it is the alarm look-up by external ID that fails and
    // makes this alert invalid.
    fields.externalID = "no-such-alarm";
    // A record ID of a scheme that is neither the event's nor the reminder's names no item.
    auto thirdScheme = eventAlertFields(event, event->alarms().front());
    // A publisher ID takes precedence over the entity ID, so this alert is judged by the unknown
    // scheme although its event and alarm both exist. It also gives the two alerts different
    // record IDs.
    thirdScheme.publisherBulletinID = "x-quillon-elsewhere://E1";
    fire({AGXCalendarItemAlertInfo::create(fields), AGXCalendarItemAlertInfo::create(thirdScheme)});
    ASSERT_EQ(provider->alerts().size(), 2u);
    provider->_databaseChanged();
    drain();
    EXPECT_TRUE(provider->alerts().empty());
    std::set<std::string> withdrawn;
    for (const auto& call : callsOf(*provider, pst::PSTDataProviderFunction::WithdrawBulletinsWithRecordID)) {
        withdrawn.insert(call.recordID);
    }
    EXPECT_EQ(withdrawn, (std::set<std::string>{event->URL(), "x-quillon-elsewhere://E1"}));
    // The alert info must go together with the bulletin, or a record would remain that no item can
    // ever match.
    EXPECT_EQ(provider->alertInfoForRecordID("x-quillon-elsewhere://E1"), nullptr);
}

TEST_F(ValidationTest, ARelativeAlarmFiresFromTheItemsStart) {
    namespace cal = kestros::calendar;
    // The fire date is the start plus the offset. For the reminders, 7200 - 3700 = 3500 s lies
    // within the hour and stays, while 7200 - 3000 = 4200 s lies beyond 3600 s and goes. For the
    // events, 600 - 300 = 300 s: acknowledged at 300 s the alert goes, at 299 s it stays.
    struct Case {
        const char* name;
        bool reminder;
        double start;           // from now: the event's start, the reminder's due date
        double offset;          // the alarm's relative offset
        std::optional<double> acknowledgedAt;  // from now
        bool stays;
    } cases[] = {
        {"reminder, fires 3500 s ahead", true, 7200, -3700, std::nullopt, true},
        {"reminder, fires 4200 s ahead", true, 7200, -3000, std::nullopt, false},
        {"event, acknowledged at its fire date", false, 600, -300, 300, false},
        {"event, acknowledged a second before its fire date", false, 600, -300, 299, true},
    };
    auto events = makeProvider();
    auto reminders = makeProvider(reminderProviderOptions());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& provider = c.reminder ? *reminders : *events;
        AGXCalendarItemAlertInfoPtr info;
        if (c.reminder) {
            // The empty alarm list leaves the relative alarm added next as the reminder's only
            // one, so no other alarm can decide the outcome.
            auto reminder = addReminder({.title = c.name, .startOffset = c.start, .alarmOffsets = {}});
            reminder->addAlarm(cal::CalAlarm::alarmWithRelativeOffset(c.offset));
            ASSERT_TRUE(store()->saveReminder(reminder).ok());
            reminder = std::dynamic_pointer_cast<cal::CalReminder>(store()->calendarItemWithIdentifier(reminder->uniqueIdentifier()));
            info = reminderAlertInfo(reminder);
        } else {
            auto event = addEvent({.title = c.name, .startOffset = c.start, .alarmOffsets = {}});
            auto alarm = cal::CalAlarm::alarmWithRelativeOffset(c.offset);
            if (c.acknowledgedAt) alarm->setAcknowledgedDate(now() + *c.acknowledgedAt);
            event->addAlarm(alarm);
            ASSERT_TRUE(store()->saveEvent(event, 0).ok());
            info = eventAlertInfo(store()->eventWithIdentifier(event->uniqueIdentifier()));
        }
        host().clearCalls();
        // (A reminder's first-alert save already runs a pass of its own.)
        fire({info});
        // Asks for the posted bulletin and not for alerts(), because the earlier pass may already
        // have removed the 4200 s reminder's alert.
        ASSERT_EQ(callsOf(provider, pst::PSTDataProviderFunction::AddBulletinForDestinations).size(), 1u);
        provider._databaseChanged();
        drain();
        EXPECT_EQ(provider.alerts().size(), c.stays ? 1u : 0u);
        // An alert that stays must not have been withdrawn at any point, and one that goes must
        // have been withdrawn at the host as well as dropped from the provider's list.
        EXPECT_EQ(callsOf(provider, pst::PSTDataProviderFunction::WithdrawBulletinsWithRecordID).empty(), c.stays);
        provider.clearAllAlerts();
    }
}

TEST_F(ValidationTest, TheReminderLookUpExplainsWhatIsMissing) {
    auto event = addEvent();
    // Every row returns null, so the log line is what tells the causes apart. The last row puts an
    // event's identifier under the reminder scheme: an item is found, but it has the wrong type.
    struct Case {
        std::optional<std::string> recordID;
        bool withStore;
        const char* log;
    } cases[] = {
        {std::nullopt, true, "No recordID provided.  Will not find associated reminder."},
        {std::string("x-quillon-reminder://R1"), false, "No event store provided.  Will not find associated reminder."},
        {std::string("x-quillon-reminder://") + event->uniqueIdentifier(), true,
         "is not a reminder.  Calendar item: ["},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AGXPSTDataProvider::_reminderForBulletinWithRecordID(c.recordID, c.withStore ? store() : nullptr), nullptr);
        EXPECT_TRUE(calendarLog().contains(c.log)) << c.log;
    }
}

TEST_F(ValidationTest, AlarmLookUpMatchesTheExternalID) {
    // Two alarms are needed, and the second is the one looked up: a look-up that simply returned
    // the first alarm would otherwise pass.
    auto event = addEvent({.alarmOffsets = {-600, -300}});
    const auto& alarms = event->alarms();
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_EQ(AGXPSTDataProvider::_findAlarmForCalendarItem(event, alarms[1]->externalID()), alarms[1]);
    EXPECT_EQ(AGXPSTDataProvider::_findAlarmForCalendarItem(event, std::string("none")), nullptr);
    // A missing external ID must match nothing rather than fall back to some alarm, and a null
    // item must give null instead of being dereferenced.
    EXPECT_EQ(AGXPSTDataProvider::_findAlarmForCalendarItem(event, std::nullopt), nullptr);
    EXPECT_EQ(AGXPSTDataProvider::_findAlarmForCalendarItem(nullptr, alarms[0]->externalID()), nullptr);
}

}  // namespace
}  // namespace peltocalendar::testing
