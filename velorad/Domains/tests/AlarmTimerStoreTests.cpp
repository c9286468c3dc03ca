// The alarm and timer stores over the time app's models in a temporary device root.
#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/timeapp/TimeApp.h"
#include "velorad/Domains/VLDAlarmStore.h"
#include "velorad/Domains/VLDTimerStore.h"

namespace {

namespace timeapp = kestros::timeapp;
namespace dispatch = kestros::dispatch;
using kestros::Error;

// Builds an alarm with no identifier, so it can be passed to addAlarm or serve as query criteria.
// By default it is enabled, has no label and has 0 for the days. Tests that need an identifier
// copy one in afterwards.
VLDTaskAlarm alarmAt(int64_t hour, int64_t minute, std::optional<std::string> label = std::nullopt, int64_t days = 0,
                     bool enabled = true) {
    VLDTaskAlarm a;
    a.hourOfDay = hour;
    a.minuteOfHour = minute;
    a.label = std::move(label);
    a.daysOfWeek = days;
    a.enabled = enabled;
    return a;
}

// Fixture that obtains the alarm store as a client would, through its asynchronous getter, and
// wraps the callback calls in helpers that return plain values.
class AlarmStoreTest : public kestros::testing::DeviceTest {
protected:
    // The getter hands over the store in a callback, hence the drain before the check. A fatal
    // failure here makes gtest skip the test body, so the tests can use store without checking it
    // for null.
    void SetUp() override {
        DeviceTest::SetUp();
        VLDGetAlarmStore([this](std::shared_ptr<VLDAlarmStoring> s) { store = std::move(s); });
        drain();
        ASSERT_TRUE(store);
    }
    // Adds an alarm and waits for the answer. The callback writes to a local by reference, so it
    // has to run inside drain(), before this function returns. A missing answer is reported as a
    // failure, and a default alarm is returned so the test can go on.
    VLDTaskAlarm add(const VLDTaskAlarm& a) {
        std::optional<VLDTaskAlarm> out;
        store->addAlarm(a, [&](std::optional<VLDTaskAlarm> r, std::optional<Error> e) {
            EXPECT_FALSE(e);
            // Callbacks are expected on the global queue, whichever queue the store works on.
            EXPECT_TRUE(dispatch::Queue::global()->isCurrent());
            out = std::move(r);
        });
        drain();
        EXPECT_TRUE(out);
        return out.value_or(VLDTaskAlarm{});
    }
    std::vector<VLDTaskAlarm> fetch(const std::vector<VLDAlarmQuery>& queries) {
        // The optional separates a store that never answered from one that answered with an empty
        // list, which several tests expect.
        std::optional<std::vector<VLDTaskAlarm>> out;
        store->fetchAlarmsMatchingAnyOfQueries(queries, [&](std::vector<VLDTaskAlarm> r, std::optional<Error> e) {
            EXPECT_FALSE(e);
            out = std::move(r);
        });
        drain();
        EXPECT_TRUE(out);
        return out.value_or(std::vector<VLDTaskAlarm>{});
    }
    std::shared_ptr<VLDAlarmStoring> store;
};

TEST_F(AlarmStoreTest, AddAnswersTheAlarmWithTheModelsIdentifierAndStoresIt) {
    auto added = add(alarmAt(6, 45, "Run", 65, false));
    ASSERT_TRUE(added.identifier);
    auto model = timeapp::AlarmModel::sharedAlarmModel()->alarmWithId(*added.identifier);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->hour, 6);
    EXPECT_EQ(model->minute, 45);
    EXPECT_EQ(model->daySetting, 65);
    EXPECT_EQ(model->title, "Run");
    EXPECT_FALSE(model->isActive);
    // Comparing the whole value, not single fields, also shows that the store changed nothing but
    // the identifier. The days value 65 and the disabled flag come back as given.
    auto expected = alarmAt(6, 45, "Run", 65, false);
    expected.identifier = added.identifier;
    EXPECT_EQ(added, expected);
}

TEST_F(AlarmStoreTest, QueriesMatchByTheirOptions) {
    auto a = add(alarmAt(7, 0, "Work", 31, true));
    auto b = add(alarmAt(9, 30, std::nullopt, 0, false));
    // Shares only its time with a, and only its days and disabled flag with b. Each query case
    // therefore depends on which fields its options select.
    VLDTaskAlarm noId = alarmAt(7, 0, "Other", 0, false);
    VLDTaskAlarm idOfA = noId;
    idOfA.identifier = a.identifier;
    struct Case {
        const char* what;
        VLDTaskAlarm criteria;
        // Bits that choose which criteria fields are compared. The cases use 1 for the identifier,
        // 2 for the enabled flag, 4 for the days, 8 for the hour, 16 for the minute and 32 for the
        // label. Unselected fields are ignored.
        uint32_t options;
        std::vector<std::optional<std::string>> ids;
    };
    // The criteria 9:00 show how the bits combine. With 8 alone they match b, set for 9:30,
    // because the minute is not compared. With 8 | 16 they match nothing, since b fails on the
    // minute and a on the hour. With 33 the identifier decides, so a matches although its label is
    // "Work" and not "Other".
    const Case cases[] = {
        {"options 0 match every alarm", noId, 0, {a.identifier, b.identifier}},
        {"identifier without one in the criteria matches none", noId, 1, {}},
        {"identifier and label compare the identifier only", idOfA, 33, {a.identifier}},
        {"label absent from the criteria passes every alarm", alarmAt(0, 0), 32, {a.identifier, b.identifier}},
        {"label present must be equal", alarmAt(0, 0, "Work"), 32, {a.identifier}},
        {"hour", alarmAt(9, 0), 8, {b.identifier}},
        {"hour and minute", alarmAt(9, 0), 8 | 16, {}},
        {"days of week", alarmAt(0, 0, std::nullopt, 31), 4, {a.identifier}},
        {"enabled flag", alarmAt(0, 0, std::nullopt, 0, false), 2, {b.identifier}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Checks the query object on its own first, but only whether it matches either alarm. The
        // fetch below then pins down which ones, and in what order.
        EXPECT_EQ(VLDAlarmQuery(c.criteria, c.options).matchesAlarm(a) || VLDAlarmQuery(c.criteria, c.options).matchesAlarm(b),
                  !c.ids.empty());
        std::vector<std::optional<std::string>> got;
        for (const auto& r : fetch({VLDAlarmQuery(c.criteria, c.options)})) got.push_back(r.identifier);
        EXPECT_EQ(got, c.ids);
    }
    // An empty query list matches nothing, whereas a single query with options 0 matches every
    // alarm.
    EXPECT_TRUE(fetch({}).empty());

    // By identifiers: in model order, an empty list answers nothing.
    std::optional<std::vector<VLDTaskAlarm>> byId;
    // The identifiers are given as b, unknown, a. The answer has two alarms with a first, so the
    // request order is not kept and the unknown identifier is dropped.
    store->fetchAlarmsWithIdentifiers({*b.identifier, "nope", *a.identifier}, [&](auto r, auto) { byId = std::move(r); });
    drain();
    ASSERT_TRUE(byId);
    ASSERT_EQ(byId->size(), 2u);
    EXPECT_EQ((*byId)[0].identifier, a.identifier);
    // Cleared so that the next check cannot pass on the previous answer.
    byId.reset();
    store->fetchAlarmsWithIdentifiers({}, [&](auto r, auto) { byId = std::move(r); });
    drain();
    ASSERT_TRUE(byId);
    EXPECT_TRUE(byId->empty());

    std::optional<std::vector<VLDTaskAlarm>> byCriteria;
    // The criteria carry no days and no label, while a has both. It is still found, because only
    // hour and minute are selected.
    store->fetchAlarmsMeetingCriteria(alarmAt(7, 0), 8 | 16, [&](auto r, auto) { byCriteria = std::move(r); });
    drain();
    ASSERT_TRUE(byCriteria);
    ASSERT_EQ(byCriteria->size(), 1u);
    EXPECT_EQ(byCriteria->front().identifier, a.identifier);
}

TEST_F(AlarmStoreTest, UpdateSkipsAlarmsWithoutIdentifierOrModelAlarm) {
    auto a = add(alarmAt(7, 0, "A"));
    auto gone = add(alarmAt(8, 0, "B"));
    auto c = add(alarmAt(9, 0, "C"));
    // Starts out holding an error, so the check below passes only if the callback ran and reported
    // none.
    std::optional<Error> deleteError{Error("x", 1)};
    store->deleteAlarmsWithIdentifiers({*gone.identifier}, [&](std::optional<Error> e) { deleteError = e; });
    drain();
    EXPECT_FALSE(deleteError);

    auto a2 = a;
    a2.hourOfDay = 10;
    a2.label = "A2";
    auto c2 = c;
    c2.enabled = false;
    auto noId = alarmAt(1, 1);
    std::optional<std::vector<VLDTaskAlarm>> updated;
    // Two of the four alarms are skipped: noId has no identifier, and gone refers to an alarm
    // deleted above. Skipping is not an error, and the answer lists only the updated alarms.
    store->updateAlarms({a2, noId, gone, c2}, [&](std::vector<VLDTaskAlarm> r, std::optional<Error> e) {
        EXPECT_FALSE(e);
        updated = std::move(r);
    });
    drain();
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, (std::vector<VLDTaskAlarm>{a2, c2}));
    // Options 0 read back the whole store, which shows that the changes were kept and that neither
    // skipped alarm was inserted.
    auto all = fetch({VLDAlarmQuery(VLDTaskAlarm{}, 0)});
    EXPECT_EQ(all, (std::vector<VLDTaskAlarm>{a2, c2}));
}

TEST_F(AlarmStoreTest, AlarmsTheTimeAppCannotKeepAreReportedAndChangeNothing) {
    auto a = add(alarmAt(7, 0, "A"));
    std::optional<Error> addError;
    // Records that the callback ran, since an empty result alone would look the same as no answer.
    bool added = false;
    store->addAlarm(alarmAt(25, 0, "late"), [&](std::optional<VLDTaskAlarm> r, std::optional<Error> e) {
        added = true;
        EXPECT_FALSE(r);
        addError = e;
    });
    drain();
    ASSERT_TRUE(added);
    ASSERT_TRUE(addError);
    EXPECT_EQ(addError->code(), kVLDAlarmStoreErrorAlarmRefused);

    // Keeps the identifier of a, so the alarm is found and the refusal is due to minute 75 alone.
    // Unlike a skipped alarm, a refused one yields an error along with the empty list.
    auto bad = a;
    bad.minuteOfHour = 75;
    std::optional<Error> updateError;
    std::optional<std::vector<VLDTaskAlarm>> updated;
    store->updateAlarms({bad}, [&](std::vector<VLDTaskAlarm> r, std::optional<Error> e) {
        updated = std::move(r);
        updateError = e;
    });
    drain();
    ASSERT_TRUE(updated);
    EXPECT_TRUE(updated->empty());
    ASSERT_TRUE(updateError);
    EXPECT_EQ(updateError->code(), kVLDAlarmStoreErrorAlarmRefused);
    EXPECT_EQ(fetch({VLDAlarmQuery(VLDTaskAlarm{}, 0)}), std::vector<VLDTaskAlarm>{a});
}

TEST_F(AlarmStoreTest, DeletingAnUnknownAlarmIsReportedAndTheKnownOnesAreDeleted) {
    auto a = add(alarmAt(7, 0));
    auto b = add(alarmAt(8, 0));
    std::optional<Error> error;
    bool called = false;
    // The unknown identifier comes first on purpose: it must not stop the deletion of a, which
    // follows it.
    store->deleteAlarmsWithIdentifiers({"missing", *a.identifier}, [&](std::optional<Error> e) {
        called = true;
        error = e;
    });
    drain();
    ASSERT_TRUE(called);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kVLDAlarmStoreErrorDomain);
    EXPECT_EQ(error->code(), kVLDAlarmStoreErrorAlarmNotFound);
    EXPECT_EQ(fetch({VLDAlarmQuery(VLDTaskAlarm{}, 0)}), (std::vector<VLDTaskAlarm>{b}));
}

class TimerStoreTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        VLDGetTimerStore([this](std::shared_ptr<VLDTimerStoring> s) { store = std::move(s); });
        drain();
        ASSERT_TRUE(store);
        // The shared model behind the store. Tests use it to put the timer in a state directly and
        // to check what the store did to it.
        model = timeapp::TimerModel::sharedTimerModel();
    }
    std::optional<Error> set(int64_t state, std::optional<double> value = std::nullopt) {
        // The placeholder error is returned if the store never answers, so a test expecting no
        // error also proves that the callback ran.
        std::optional<Error> error{Error("not called", 0)};
        store->setTimer({state, value}, [&](std::optional<Error> e) {
            EXPECT_TRUE(dispatch::Queue::global()->isCurrent());
            error = e;
        });
        drain();
        return error;
    }
    VLDTaskTimer get() {
        std::optional<VLDTaskTimer> out;
        store->getTimer([&](std::optional<VLDTaskTimer> t, std::optional<Error> e) {
            EXPECT_FALSE(e);
            out = t;
        });
        drain();
        EXPECT_TRUE(out);
        return out.value_or(VLDTaskTimer{});
    }
    std::shared_ptr<VLDTimerStoring> store;
    std::shared_ptr<timeapp::TimerModel> model;
};

// Running without a value depends on the current state. A 300 second timer shows 200 after 100
// seconds, and still 200 when resumed after a 50 second pause. Once stopped, it starts again from
// 300.
TEST_F(TimerStoreTest, RunningStartsResumesOrRestartsWithTheLastDuration) {
    EXPECT_FALSE(set(kVLDTaskTimerStateRunning, 300.0));
    EXPECT_EQ(get().state, kVLDTaskTimerStateRunning);
    advance(std::chrono::seconds(100));
    EXPECT_EQ(get().value, 200.0);

    EXPECT_FALSE(set(kVLDTaskTimerStatePaused));
    EXPECT_EQ(model->state(), timeapp::TimerState::Paused);
    advance(std::chrono::seconds(50));
    // Resumed where it paused, not restarted.
    EXPECT_FALSE(set(kVLDTaskTimerStateRunning));
    auto t = get();
    EXPECT_EQ(t.state, kVLDTaskTimerStateRunning);
    EXPECT_EQ(t.value, 200.0);

    EXPECT_FALSE(set(kVLDTaskTimerStateStopped));
    EXPECT_EQ(get().state, kVLDTaskTimerStateStopped);
    // Stopped: restarted with the last countdown duration.
    EXPECT_FALSE(set(kVLDTaskTimerStateRunning));
    t = get();
    EXPECT_EQ(t.state, kVLDTaskTimerStateRunning);
    EXPECT_EQ(t.value, 300.0);
}

TEST_F(TimerStoreTest, PausingAStoppedOrPausedTimerChangesNothing) {
    EXPECT_FALSE(set(kVLDTaskTimerStatePaused));
    EXPECT_EQ(model->state(), timeapp::TimerState::Stopped);
    model->startTimer(60);
    // This call toggles, so on the running timer it pauses. If the store merely toggled as well,
    // the pause request below would resume the timer.
    model->pauseResumeTimer();
    EXPECT_FALSE(set(kVLDTaskTimerStatePaused));
    EXPECT_EQ(model->state(), timeapp::TimerState::Paused);
    // A state outside the four changes nothing either.
    EXPECT_FALSE(set(9));
    EXPECT_EQ(model->state(), timeapp::TimerState::Paused);
}

TEST_F(TimerStoreTest, UnknownStateIsRefusedAndChangesNothing) {
    model->startTimer(60);
    auto e = set(kVLDTaskTimerStateUnknown, 5.0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain(), kVLDTimerStoreErrorDomain);
    EXPECT_EQ(e->code(), kVLDTimerStoreErrorInvalidArgument);
    EXPECT_EQ(e->description().find("Cannot set timer to state \"unknown\"") != std::string::npos, true);
    EXPECT_EQ(model->state(), timeapp::TimerState::Running);
    // The request carried 5.0, so the unchanged 60 shows that its value was not applied.
    EXPECT_EQ(model->countdownDuration(), 60.0);
}

TEST_F(TimerStoreTest, ADurationTheTimeAppCannotRunIsRefusedAndChangesNothing) {
    model->startTimer(60);
    // Both zero and a negative duration are refused, and the running 60 second countdown must
    // survive each attempt.
    for (double d : {0.0, -3.0}) {
        auto e = set(kVLDTaskTimerStateRunning, d);
        ASSERT_TRUE(e) << d;
        EXPECT_EQ(e->code(), kVLDTimerStoreErrorInvalidArgument);
        EXPECT_EQ(model->state(), timeapp::TimerState::Running);
        EXPECT_EQ(model->countdownDuration(), 60.0);
    }
}

TEST(TimerStateMapping, ModelStatesMapToTaskStates) {
    EXPECT_EQ(VLDPeltoTimerStore::_vld_timerStateForPeltoTimerState(0), kVLDTaskTimerStateUnknown);
    EXPECT_EQ(VLDPeltoTimerStore::_vld_timerStateForPeltoTimerState(1), kVLDTaskTimerStateStopped);
    EXPECT_EQ(VLDPeltoTimerStore::_vld_timerStateForPeltoTimerState(2), kVLDTaskTimerStatePaused);
    EXPECT_EQ(VLDPeltoTimerStore::_vld_timerStateForPeltoTimerState(3), kVLDTaskTimerStateRunning);
}

class UnavailableStoreTest : public kestros::testing::DeviceTest {};

TEST_F(UnavailableStoreTest, EveryCallFailsWithCode100InItsDomain) {
    VLDUnavailableAlarmStore alarms;
    VLDUnavailableTimerStore timer;
    std::vector<Error> errors;
    // A lambda returning void, as ASSERT_TRUE requires. A failed assertion leaves only this
    // lambda, so a missing error also shows up in the count below.
    auto keep = [&](std::optional<Error> e) {
        ASSERT_TRUE(e);
        errors.push_back(*e);
    };
    alarms.addAlarm({}, [&](auto a, auto e) { EXPECT_FALSE(a); keep(e); });
    alarms.deleteAlarmsWithIdentifiers({"x"}, keep);
    alarms.updateAlarms({}, [&](auto a, auto e) { EXPECT_TRUE(a.empty()); keep(e); });
    alarms.fetchAlarmsMatchingAnyOfQueries({}, [&](auto, auto e) { keep(e); });
    alarms.fetchAlarmsMeetingCriteria({}, 0, [&](auto, auto e) { keep(e); });
    alarms.fetchAlarmsWithIdentifiers({}, [&](auto, auto e) { keep(e); });
    // A null completion has to be tolerated. It adds nothing to errors, so nine calls give eight
    // entries.
    alarms.addAlarm({}, nullptr);
    timer.getTimer([&](auto t, auto e) { EXPECT_FALSE(t); keep(e); });
    timer.setTimer({kVLDTaskTimerStateRunning, 1.0}, keep);
    drain();
    ASSERT_EQ(errors.size(), 8u);
    for (size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].code(), 100);
        // The errors are in call order: the first six come from the alarm store, the last two from
        // the timer store.
        EXPECT_EQ(errors[i].domain(), i < 6 ? kVLDAlarmStoreErrorDomain : kVLDTimerStoreErrorDomain);
    }
}

}  // namespace
