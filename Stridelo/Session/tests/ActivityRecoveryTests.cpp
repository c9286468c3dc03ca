// The session's archive and what a relaunch does with it: resuming (re-attach and activate) or
// ending and saving at the recovery point.

#include "Stridelo/Session/tests/ActivityTestSupport.h"

#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include <functional>

#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/HealthError.h"
#include "kestros/plist/Serialization.h"

namespace stridelo::activitytest {
namespace {

// Adds a round trip through the archiver to the session fixture. Both helpers check with EXPECT,
// so a failed step is recorded with its error text and the helper hands back empty bytes or a null
// session. Tests that want a refusal call kestros::plist::unarchive themselves, because a refusal
// inside the helper would count as a test failure.
class ActivityRecoveryTest : public ActivityTest {
protected:
    kestros::plist::Bytes archive(const std::shared_ptr<SRLSessionActivity>& s) {
        auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(s));
        EXPECT_TRUE(data) << data.error().description();
        return data ? *data : kestros::plist::Bytes{};
    }
    std::shared_ptr<SRLSessionActivity> unarchive(const kestros::plist::Bytes& data) {
        // The allow-list is the session's own, so a restore here succeeds only if that list covers
        // the classes the archive needs.
        auto s = kestros::plist::unarchive<SRLSessionActivity>(data, SRLSessionActivity::archiveClassNames());
        EXPECT_TRUE(s) << s.error().description();
        return s ? *s : nullptr;
    }
};

// Looks at the archive in three ways: the raw plist for its keys, a restored session for its
// values, and a second archive taken after the end for the end date.
TEST_F(ActivityRecoveryTest, TheArchiveHoldsTheThirteenKeysAndRestoresWithoutAStateChange) {
    startRunning();
    runFor(90s, 5s);
    // The restored session is expected to report lost GPS, so the loss has to be reported before
    // the archive is taken.
    session->paceAccumulatorDidUpdateIsGPSAvailable(*session->paceAccumulator(), false);
    const auto data = archive(session);
    auto root = kestros::plist::decode(data);
    ASSERT_TRUE(root);
    const auto* objects = root->get("$objects");
    ASSERT_TRUE(objects);
    const kestros::plist::Value* sessionObject = nullptr;
    // The object table holds more than the session, so the session is picked out by its state key
    // and not by its position.
    for (const auto& o : objects->elements())
        if (o.get(kSRLSessionActivityStateKey)) sessionObject = &o;
    ASSERT_TRUE(sessionObject);
    for (const char* key :
         {kSRLSessionActivityActiveWorkoutKey, kSRLSessionActivityActivityTypeKey, kSRLSessionActivityActivityBeginDateKey,
          kSRLSessionActivityGoalKey, kSRLSessionActivityProgressTrackerKey, kSRLSessionActivityEnergyBurnAccumulatorKey,
          kSRLSessionActivityDistanceBurnAccumulatorKey, kSRLSessionActivityPaceAccumulatorKey,
          kSRLSessionActivityTimeAccumulatorKey, kSRLSessionActivityHeartRateAccumulatorKey, kSRLSessionActivityStateKey,
          kSRLSessionActivityLostGPSAtSomePointKey})
        EXPECT_TRUE(sessionObject->get(key)) << key;
    // No end date yet: the thirteenth key is absent until the end.
    EXPECT_FALSE(sessionObject->get(kSRLSessionActivityActivityEndDateKey));

    // A recorder of its own keeps the restored session's calls apart from those of the original,
    // which is still running and reports to the fixture's recorder. The drain before the checks
    // gives a queued state change the chance to show up in the trace.
    auto other = std::make_shared<Recorder>();
    auto restored = unarchive(data);
    ASSERT_TRUE(restored);
    restored->setDelegate(other);
    drain();
    EXPECT_EQ(restored->state(), SRLSessionActivityStateRunning);
    EXPECT_TRUE(restored->lostGPSAtSomePoint());
    EXPECT_EQ(restored->activityBeginDate(), session->activityBeginDate());
    EXPECT_EQ(restored->activityType()->identifier(), kSRLActivityTypeRunning);
    EXPECT_DOUBLE_EQ(restored->distanceAccumulator()->distance(), session->distanceAccumulator()->distance());
    EXPECT_EQ(restored->activeWorkout()->uuid(), session->activeWorkout()->uuid());
    EXPECT_TRUE(other->trace.empty());

    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // The first archive was taken before the end, so the end date and the Ended state need a new
    // one.
    auto ended = unarchive(archive(session));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->activityEndDate(), session->activityEndDate());
    EXPECT_EQ(ended->state(), SRLSessionActivityStateEnded);
}

TEST_F(ActivityRecoveryTest, DamagedArchivesGiveNoSession) {
    startRunning();
    auto data = archive(session);
    // For an archive of 1000 bytes the cuts leave 500, 999 and 8 bytes: half of it, all but the
    // last byte, and only the start.
    for (size_t cut : {data.size() / 2, data.size() - 1, size_t(8)}) {
        SCOPED_TRACE(cut);
        kestros::plist::Bytes truncated(data.begin(), data.begin() + long(cut));
        EXPECT_FALSE(kestros::plist::unarchive<SRLSessionActivity>(truncated, SRLSessionActivity::archiveClassNames()));
    }
    // A session archive read with an allow-list without the session's class is refused.
    EXPECT_FALSE(kestros::plist::unarchive<SRLSessionActivity>(data, {SRLSessionActivityType::kClassName}));
}

// A well-formed archive under the session's class name holding what the test gives it: the
// plist layer accepts it, so only the session's own checks stand between it and a session.
class ForgedSession final : public kestros::plist::Archivable {
public:
    // The function runs later, when the object is archived, so whatever it captures must live
    // until then. The cases below capture shared pointers by value for that reason.
    explicit ForgedSession(std::function<void(kestros::plist::Archiver&)> encode) : encode_(std::move(encode)) {}
    std::string className() const override { return SRLSessionActivity::kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override { encode_(coder); }

private:
    std::function<void(kestros::plist::Archiver&)> encode_;
};

// Each case goes through the real archiver and then the real decoder. Archiving is asserted to
// succeed, so a missing session can only come from the decoding side.
TEST_F(ActivityRecoveryTest, WellFormedArchivesWithTheWrongContentsGiveNoSession) {
    startRunning();
    const auto type = session->activityType();
    // A real object of another class, used below where a goal or an accumulator belongs. It
    // archives without error, which leaves the wrong type as the only thing to object to.
    const auto workout = session->activeWorkout()->inactiveCopy();
    using Encode = std::function<void(kestros::plist::Archiver&)>;
    // Writes a valid type and the given state, then whatever the case adds, so that a case differs
    // from a good archive in one point. The returned function outlives this call and therefore
    // copies its captures. An empty more is skipped, since calling an empty std::function throws.
    auto withType = [type](int64_t state, Encode more) -> Encode {
        return [type, state, more](kestros::plist::Archiver& coder) {
            coder.encodeObject(kSRLSessionActivityActivityTypeKey, type);
            coder.encodeInt(kSRLSessionActivityStateKey, state);
            if (more) more(coder);
        };
    };
    struct Case {
        const char* name;
        Encode encode;
        bool decodes;
    };
    // The first case is the control: it decodes with just a type and state 2, which the loop
    // checks to be Running. Without it, the refusals below could come from the forging itself. It
    // also shows that a missing goal, workout or accumulator is no reason to refuse, while one of
    // the wrong type is.
    const std::vector<Case> cases = {
        {"type and state only (the forging works)", withType(2, {}), true},
        {"no activity type", [](kestros::plist::Archiver& coder) { coder.encodeInt(kSRLSessionActivityStateKey, 2); }, false},
        {"state 5", withType(5, {}), false},
        {"state -1", withType(-1, {}), false},
        {"a workout as the goal",
         withType(2, [workout](kestros::plist::Archiver& coder) { coder.encodeObject(kSRLSessionActivityGoalKey, workout); }),
         false},
        {"a number as an accumulator",
         withType(2, [](kestros::plist::Archiver& coder) { coder.encodeInt(kSRLSessionActivityEnergyBurnAccumulatorKey, 5); }),
         false},
        {"a workout as the heart-rate accumulator",
         withType(2,
                  [workout](kestros::plist::Archiver& coder) {
                      coder.encodeObject(kSRLSessionActivityHeartRateAccumulatorKey, workout);
                  }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = kestros::plist::archivedData(std::make_shared<ForgedSession>(c.encode));
        ASSERT_TRUE(data) << data.error().description();
        auto decoded = kestros::plist::unarchive<SRLSessionActivity>(*data, SRLSessionActivity::archiveClassNames());
        EXPECT_EQ(bool(decoded), c.decodes);
        if (decoded) {
            EXPECT_EQ((*decoded)->state(), SRLSessionActivityStateRunning);
            EXPECT_EQ((*decoded)->activityType()->identifier(), kSRLActivityTypeRunning);
        }
    }
}

// makeSession only creates the session, and tracking never begins, so there is no workout to
// reattach. The completion must stay uncalled, and the session must leave neither a background
// task nor its keep-alive registration behind.
TEST_F(ActivityRecoveryTest, ReactivatingASessionWithoutAWorkoutEndsItFailed) {
    makeSession();
    bool completed = false;
    session->reactivateActivityWithDate(kestros::time::absoluteTime(), [&] { completed = true; });
    drain();
    EXPECT_FALSE(completed);
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(recorder->reasons, (std::vector<SRLSessionActivityEndReason>{SRLSessionActivityEndReasonFailed}));
    EXPECT_EQ(logs().count("[WRKT] Error reattaching workout (no active workout)"), 1u);
    EXPECT_TRUE(runningTasks().empty());
    EXPECT_FALSE(session->isKeepAliveRegistered());
}

TEST_F(ActivityRecoveryTest, RecoveryResumesAfterARealCrash) {
    startRunning();
    runFor(300s, 5s);
    const double elapsed = session->duration();
    const auto data = archive(session);
    // The crash: the process is gone without ending anything (the old session is kept aside, its
    // platform workout no longer reports to it); the health service keeps the workout.
    session->activeWorkout()->setDelegate({});
    // Moving the pointer empties session for the restored one without destroying the old object.
    auto keep = std::move(session);
    session = unarchive(data);
    session->setDelegate(recorder);
    bool completed = false;
    session->reactivateActivityWithDate(kestros::time::absoluteTime(), [&] { completed = true; });
    drain();
    EXPECT_TRUE(completed);
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    // The restored duration has to carry on from about 300 s instead of starting again at zero.
    // The next 60 s, run in twelve steps of 5 s, then show that time is counted again and not just
    // remembered.
    EXPECT_NEAR(session->duration(), elapsed, 1.0);
    runFor(60s, 5s);
    EXPECT_NEAR(session->duration(), elapsed + 60, 1.0);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    // The old session object still believes it is running, so it is ended as well before the test
    // returns.
    keep->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
}

// Here the workout exists, but the health service refuses the reattach. Only drain follows the
// call, with no time run on the clock, so the session has to end without waiting for a timed
// retry.
TEST_F(ActivityRecoveryTest, AFailedReattachOfARecoveredSessionEndsItFailed) {
    startRunning();
    auto data = archive(session);
    session->activeWorkout()->setDelegate({});
    auto keep = std::move(session);
    session = unarchive(data);
    session->setDelegate(recorder);
    // The failure is armed before reactivation because it applies to the next reattach.
    health::HealthService::shared().failNext(health::HealthOperation::Reattach, health::healthError(health::kHealthErrorUnknown, "gone"));
    bool completed = false;
    session->reactivateActivityWithDate(kestros::time::absoluteTime(), [&] { completed = true; });
    drain();
    EXPECT_FALSE(completed);
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_EQ(recorder->reasons, (std::vector<SRLSessionActivityEndReason>{SRLSessionActivityEndReasonFailed}));
    EXPECT_TRUE(runningTasks().empty());
    keep->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
}

// The recovery point lies at 120 s and the save happens 30 s later. The saved workout must end at
// the point's date, so those last 30 s may not be counted into it.
TEST_F(ActivityRecoveryTest, ReattachEndAndSaveSavesAtThePointsDateWithoutTellingTheSessionDelegate) {
    startRunning();
    runFor(120s, 5s);
    const double pointDate = kestros::time::absoluteTime();
    auto data = archive(session);
    session->activeWorkout()->setDelegate({});
    auto keep = std::move(session);
    runFor(30s, 5s);
    session = unarchive(data);
    // Two recorders separate the two roles: this one would catch any session event, while the
    // fixture's recorder, set as saving delegate, gets the save calls.
    auto sessionDelegate = std::make_shared<Recorder>();
    session->setDelegate(sessionDelegate);
    session->setSavingDelegate(recorder);
    session->reattachEndAndSaveWorkoutWithEndDate(pointDate);
    drain();
    // The fixture's recorder also served the old session and already holds its lines, so the one
    // save line is counted instead of comparing the whole trace.
    EXPECT_EQ(std::count(recorder->trace.begin(), recorder->trace.end(), "did save YES"), 1);
    EXPECT_TRUE(recorder->willSaveOnMain);
    EXPECT_TRUE(sessionDelegate->trace.empty());
    // Ending and saving this way acts on the workout alone; the session does not pass through its
    // own end and keeps the state it was archived with.
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    auto saved = health::HealthService::shared().savedWorkouts();
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_DOUBLE_EQ(saved[0]->endDate(), pointDate);
    // The app delegate drops the session once saved: the workout was ended there, not again now.
    logs().clear();
    // The log was cleared just before, so the counts that follow cover only what dropping the
    // session causes.
    session.reset();
    drain();
    EXPECT_EQ(logs().count("[WRKT] Error ending workout"), 0u);
    EXPECT_EQ(logs().count("[WRKT] Active workout successfully ended"), 0u);
    EXPECT_EQ(logs().count("[WRKT] _stopTrackingActivityWithEndDate called"), 0u);
    keep.reset();
    drain();
}

TEST_F(ActivityRecoveryTest, AFailedEndBeforeARecoverySaveIsReportedAsAFailedSave) {
    startRunning();
    auto data = archive(session);
    session->activeWorkout()->setDelegate({});
    auto keep = std::move(session);
    session = unarchive(data);
    session->setSavingDelegate(recorder);
    // Discards the lines from starting the session, so the trace can be compared as a whole below.
    recorder->take();
    health::HealthService::shared().failNext(health::HealthOperation::End, health::healthError(health::kHealthErrorUnknown, "busy"));
    session->reattachEndAndSaveWorkoutWithEndDate(kestros::time::absoluteTime());
    drain();
    // The exact match also shows that no "will save" line comes before the failure: when ending
    // the workout fails, the saving delegate hears only the negative result.
    EXPECT_EQ(recorder->trace, (std::vector<std::string>{"did save NO"}));
    EXPECT_TRUE(health::HealthService::shared().savedWorkouts().empty());
    keep.reset();
    drain();
}

}  // namespace
}  // namespace stridelo::activitytest
