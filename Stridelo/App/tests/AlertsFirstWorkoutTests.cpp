// The notes confirmed once before some first workouts: which note a type gets, what okay and
// cancel record, and the sheet they come in.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/fitness/EnergyUnitKeys.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/MotionCalibration.h"
#include "kestros/fitness/Settings.h"
#include "kestros/fitness/Units.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/ButtonView.h"
#include "Stridelo/App/SRLFirstWorkoutAlerts.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/App/tests/AlertsTestSupport.h"

namespace stridelo {
namespace {

namespace ui = kestros::ui;
namespace fitness = kestros::fitness;
using alertstest::AlertsTest;

// Checks which note a workout type gets before it starts, what the two buttons store, and how the
// sheet is built. noteFor asks SRLSessionSupport for a sheet and recognises the note by its
// message. press then shows that sheet over the app's controller and fires one button, after which
// the tests read the defaults or ask noteFor again. The answers live in the app's defaults domain
// and in the calibration prompts kept per session type, so they outlast a sheet. The table-driven
// tests that depend on them therefore call forgetPreferences before each row, and needCalibration
// has to come after it.
kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults("com.quillon.Stridelo"); }

// What noteFor can report. None means that no side-by-side sheet came back; it is also returned,
// with a test failure, for a message that matches no known note.
enum class Note { None, Calibration, FirstWalk, FirstRun, FirstOther };

class AlertsFirstWorkoutTest : public AlertsTest {
protected:
    // The backed-up key list is emptied after the base set-up because some tests compare it
    // exactly; a key left by an earlier test would break them.
    void SetUp() override {
        AlertsTest::SetUp();
        fitness::resetBackedUpDefaultsKeysForTesting();
    }

    // Forgets the notes accepted so far and the calibration answers, for the next case.
    static void forgetPreferences() {
        // These are the identifiers the tests' tables use. A new identifier in a table must be
        // added here too, or an answer given in one row would still count in the next.
        for (uint32_t identifier : {13u, 16u, 35u, 37u, 52u, 3000u}) {
            SRLSessionActivityType outdoor(identifier, false), indoor(identifier, true);
            (void)appDefaults().removeObject(SRLSessionSupport::_displayedMotionCalibrationAlertKeyForType(outdoor));
            // The location is part of both the first-workout key and the calibration session type,
            // so outdoor and indoor are cleared one by one.
            for (const auto* t : {&outdoor, &indoor}) {
                // Some types have no key of this kind, 13 and 3000 among them, so the optional is
                // tested before it is read. The note for 3000 has a key without a location,
                // removed after the loop.
                if (auto key = SRLFirstWorkoutDefaultsKey(*t)) (void)appDefaults().removeObject(*key);
                (void)fitness::setMotionCalibrationPromptsNeeded(
                    fitness::motionSessionTypeForActivityType(t->identifier(), t->isIndoor()), 0);
            }
        }
        (void)appDefaults().removeObject(kSRLStartedFirstOtherWorkoutKey);
    }

    // Stores the prompt value for the session type that the identifier and location map to. A
    // failed ASSERT in a void helper leaves only the helper, so the calling test would run on and
    // then fail on its note.
    static void needCalibration(uint32_t identifier, bool indoor) {
        ASSERT_TRUE(fitness::setMotionCalibrationPromptsNeeded(fitness::motionSessionTypeForActivityType(identifier, indoor),
                                                               fitness::kMotionCalibrationPromptOutdoorWalkRun)
                        .ok());
    }

    // Which note srl_alertForWorkoutOfType gives, told by its text.
    static Note noteFor(const SRLSessionActivityType& type, std::shared_ptr<ui::VUKSideBySideButtonsAlertSheet>* out = nullptr,
                        SRLSessionSupport::Handler okay = {}, SRLSessionSupport::Handler cancel = {}) {
        // The cast gives null both when there is no alert and when the alert is of another class,
        // so both count as Note::None.
        auto sheet = std::dynamic_pointer_cast<ui::VUKSideBySideButtonsAlertSheet>(
            SRLSessionSupport::srl_alertForWorkoutOfType(type, std::move(okay), std::move(cancel)));
        // Written even when the sheet is null, so a caller that reuses its pointer for a second
        // note never keeps the first sheet by mistake.
        if (out) *out = sheet;
        if (!sheet) return Note::None;
        const std::string& m = sheet->message();
        // Localised texts are compared, so the notes can be told apart only as long as their
        // strings differ in the table.
        if (m == SRLLocalizedString("KINEMO_ALERT_MESSAGE")) return Note::Calibration;
        if (m == SRLLocalizedString("FIRST_WALKING_ALERT_MESSAGE")) return Note::FirstWalk;
        if (m == SRLLocalizedString("FIRST_RUNNING_ALERT_MESSAGE")) return Note::FirstRun;
        // This message depends on the energy unit, so its key goes through the same mapping first.
        // With kilojoules set, for example, the text is the one under
        // FIRST_OTHER_ALERT_MESSAGE_KJ.
        if (m == SRLLocalizedString(fitness::energyUnitKeyForKey("FIRST_OTHER_ALERT_MESSAGE"))) return Note::FirstOther;
        ADD_FAILURE() << "unknown note: " << m;
        return Note::None;
    }

    // Presents the sheet over the app and presses one of its buttons.
    void press(const std::shared_ptr<ui::VUKSideBySideButtonsAlertSheet>& sheet, bool okay) {
        appController->presentViewController(sheet, true);
        // The sheet needs time on the test's clock to finish appearing before it is checked, and
        // the same again after the press to go away.
        runFor(0.4);
        // A failure here ends press but not the test that called it, so checks on handlers and
        // stored keys after it can fail as a consequence.
        ASSERT_EQ(appController->presentedViewController(), sheet);
        auto& buttons = sheet->buttonsView();
        ASSERT_TRUE(buttons);
        (okay ? buttons->primaryButton() : buttons->secondaryButton())->sendActions();
        runFor(0.4);
        // Both buttons have to dismiss the sheet, whether or not a handler was given.
        EXPECT_FALSE(appController->presentedViewController());
    }
};

// Looks only at the state before any note is accepted: no button is pressed, so each row shows
// what a wearer with cleared preferences would get.
TEST_F(AlertsFirstWorkoutTest, EachTypeGetsItsNoteUntilAccepted) {
    struct Case {
        const char* name;
        uint32_t identifier;
        bool indoor;
        bool calibrationNeeded;
        Note expected;
    };
    // Calibration wins over the first-workout note where both apply, as for the outdoor run.
    // Cycling has no first-workout note, so it gets the calibration note or nothing, and the
    // indoor rows ignore the calibration need.
    const Case cases[] = {
        {"outdoor run, calibration needed", 37, false, true, Note::Calibration},
        {"outdoor run", 37, false, false, Note::FirstRun},
        {"indoor run, calibration needed: never for indoor types", 37, true, true, Note::FirstRun},
        {"outdoor walk", 52, false, false, Note::FirstWalk},
        {"indoor walk", 52, true, false, Note::FirstWalk},
        {"other", 3000, false, false, Note::FirstOther},
        {"outdoor cycling", 13, false, false, Note::None},
        {"outdoor cycling, calibration needed", 13, false, true, Note::Calibration},
        {"indoor cycling, calibration needed", 13, true, true, Note::None},
        {"elliptical", 16, true, false, Note::None},
        {"rowing", 35, true, false, Note::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetPreferences();
        if (c.calibrationNeeded) needCalibration(c.identifier, c.indoor);
        SRLSessionActivityType type(c.identifier, c.indoor);
        EXPECT_EQ(noteFor(type), c.expected);
        // This query is about the first-workout note alone. An outdoor run that needs calibration
        // gets the calibration note, yet the query is true because the first-run note is still to
        // come. Outdoor cycling gets the same calibration note, but the query is false because no
        // first-workout note follows.
        EXPECT_EQ(SRLSessionSupport::_shouldShowAlertForFirstWorkoutOfType(type),
                  c.expected == Note::FirstWalk || c.expected == Note::FirstRun || c.expected == Note::FirstOther ||
                      (c.expected == Note::Calibration && (c.identifier == 37 || c.identifier == 52)));
    }
}

// Takes one type through three starts. Accepting the calibration note uncovers the first-run note,
// and accepting that leaves none.
TEST_F(AlertsFirstWorkoutTest, TheCalibrationNoteComesFirstThenTheFirstRunNote) {
    needCalibration(37, false);
    SRLSessionActivityType run(37, false);
    std::shared_ptr<ui::VUKSideBySideButtonsAlertSheet> sheet;
    int started = 0;
    // Okay on the calibration note already starts the workout: started is 1 after the press, and
    // the first-run note is not chained on but waits for the next start.
    ASSERT_EQ(noteFor(run, &sheet, [&] { ++started; }), Note::Calibration);
    ASSERT_TRUE(sheet->alertTitle());
    EXPECT_EQ(*sheet->alertTitle(), SRLLocalizedString("KINEMO_ALERT_TITLE"));
    EXPECT_TRUE(logs().contains("[WRKT] Kinemo prompts needed = 1"));
    press(sheet, true);
    EXPECT_EQ(started, 1);
    // The key is written out instead of being taken from the app's helper, so a change of format
    // fails here. Under a changed key, an answer already stored would no longer be found.
    EXPECT_TRUE(appDefaults().boolForKey("SRLStrideloDisplayedMotionCalbrationAlert.activitytype_37"));
    EXPECT_FALSE(sheet->setsStatusBar());

    // On a later start the first-run note; accepted, nothing more.
    ASSERT_EQ(noteFor(run, &sheet, [&] { ++started; }), Note::FirstRun);
    EXPECT_FALSE(sheet->alertTitle());
    press(sheet, true);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(noteFor(run), Note::None);
}

// The prompt value is a set of bits. 3 is binary 11 and has bit 0, so calibration is asked for; 6
// is binary 110 and lacks it, so the run gets its first-run note.
TEST_F(AlertsFirstWorkoutTest, OnlyBitZeroOfThePromptsNeededCallsForTheCalibrationNote) {
    struct Case {
        uint64_t prompts;
        Note expected;
    };
    for (const Case c : {Case{0, Note::FirstRun}, Case{1, Note::Calibration}, Case{2, Note::FirstRun}, Case{3, Note::Calibration},
                         Case{6, Note::FirstRun}}) {
        SCOPED_TRACE(c.prompts);
        forgetPreferences();
        // Set directly because needCalibration can store only its one fixed value.
        ASSERT_TRUE(fitness::setMotionCalibrationPromptsNeeded(fitness::motionSessionTypeForActivityType(37, false), c.prompts).ok());
        // Emptied for each row, so the log line found below comes from this row's call.
        logs().clear();
        EXPECT_EQ(noteFor(SRLSessionActivityType(37, false)), c.expected);
        // Logged at level 6 whatever the bits.
        const auto messages = logs().messages();
        // Messages and priorities are matched by index, and the loop stops at the shorter list. If
        // the line is there more than once, the last one decides.
        const auto priorities = logs().priorities();
        const std::string line = "[WRKT] Kinemo prompts needed = " + std::to_string(c.prompts);
        bool atLevel6 = false;
        for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i)
            if (messages[i].find(line) != std::string::npos) atLevel6 = priorities[i] == 6;
        EXPECT_TRUE(atLevel6) << line;
    }
}

// The okay handler reads the stored key at the moment it runs, which a check after the press could
// not do: by then the key would be set in either order.
TEST_F(AlertsFirstWorkoutTest, TheNoteIsRecordedBeforeTheOkayCallbackAndTheFirstWalkNoteHasNoTitle) {
    SRLSessionActivityType walk(52, false);
    const auto key = SRLFirstWorkoutDefaultsKey(walk);
    ASSERT_TRUE(key);
    std::shared_ptr<ui::VUKSideBySideButtonsAlertSheet> sheet;
    // Optional, so that a handler that was never called (empty) is told apart from one that ran
    // before the note was recorded (false).
    std::optional<bool> recordedWhenCalled;
    ASSERT_EQ(noteFor(walk, &sheet, [&] { recordedWhenCalled = appDefaults().boolForKey(*key); }), Note::FirstWalk);
    EXPECT_FALSE(sheet->alertTitle());
    press(sheet, true);
    ASSERT_TRUE(recordedWhenCalled);
    EXPECT_TRUE(*recordedWhenCalled);
}

// An accepted outdoor note covers both locations, an accepted indoor note only its own. After 37
// outdoors the indoor run gets nothing; after 37 indoors the outdoor run still gets the first-run
// note.
TEST_F(AlertsFirstWorkoutTest, AcceptingTheOutdoorNoteSilencesTheIndoorOneButNotTheOtherWay) {
    struct Case {
        const char* name;
        uint32_t identifier;
        bool acceptIndoor;
        Note otherLocation;  // what the other location of the same type gets afterwards
    };
    const Case cases[] = {
        {"outdoor run accepted: no indoor note", 37, false, Note::None},
        {"indoor walk accepted: the outdoor note still comes", 52, true, Note::FirstWalk},
        {"indoor run accepted: the outdoor note still comes", 37, true, Note::FirstRun},
        {"outdoor walk accepted: no indoor note", 52, false, Note::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetPreferences();
        SRLSessionActivityType accepted(c.identifier, c.acceptIndoor);
        std::shared_ptr<ui::VUKSideBySideButtonsAlertSheet> sheet;
        // forgetPreferences has set the calibration prompts to 0, so the note accepted here is the
        // first-workout note for the outdoor rows too.
        ASSERT_NE(noteFor(accepted, &sheet), Note::None);
        press(sheet, true);
        const auto key = SRLFirstWorkoutDefaultsKey(accepted);
        ASSERT_TRUE(key);
        EXPECT_TRUE(appDefaults().boolForKey(*key));
        EXPECT_EQ(noteFor(accepted), Note::None);
        EXPECT_EQ(noteFor(SRLSessionActivityType(c.identifier, !c.acceptIndoor)), c.otherLocation);
    }
}

// Cancelling must leave no trace, so the whole defaults dictionary is compared and not just the
// note's own key.
TEST_F(AlertsFirstWorkoutTest, CancellingStartsNothingRecordsNothingAndTheNoteComesAgain) {
    struct Case {
        const char* name;
        uint32_t identifier;
        bool indoor;
        bool calibrationNeeded;
        Note note;
    };
    const Case cases[] = {
        {"calibration", 52, false, true, Note::Calibration},
        {"first walk", 52, false, false, Note::FirstWalk},
        {"first run", 37, true, false, Note::FirstRun},
        {"other", 3000, false, false, Note::FirstOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetPreferences();
        // forgetPreferences does not touch the list of backed-up keys, so it is emptied here for
        // each row.
        fitness::resetBackedUpDefaultsKeysForTesting();
        if (c.calibrationNeeded) needCalibration(c.identifier, c.indoor);
        SRLSessionActivityType type(c.identifier, c.indoor);
        // Taken after the calibration need is set, so the comparison covers just what building,
        // showing and cancelling the sheet do.
        const auto before = appDefaults().dictionaryRepresentation();
        std::shared_ptr<ui::VUKSideBySideButtonsAlertSheet> sheet;
        int okay = 0, cancel = 0;
        ASSERT_EQ(noteFor(type, &sheet, [&] { ++okay; }, [&] { ++cancel; }), c.note);
        press(sheet, false);
        EXPECT_EQ(okay, 0);
        EXPECT_EQ(cancel, 1);
        EXPECT_EQ(appDefaults().dictionaryRepresentation(), before);
        EXPECT_TRUE(fitness::backedUpDefaultsKeys().empty());
        EXPECT_EQ(noteFor(type), c.note);
    }
}

// Okay on this note both sets its key and enters it for backup. The note has one key whatever the
// location.
TEST_F(AlertsFirstWorkoutTest, TheOtherNoteIsRecordedAndBackedUp) {
    SRLSessionActivityType other(3000, false);
    std::shared_ptr<ui::VUKSideBySideButtonsAlertSheet> sheet;
    int started = 0;
    ASSERT_EQ(noteFor(other, &sheet, [&] { ++started; }), Note::FirstOther);
    press(sheet, true);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(appDefaults().boolForKey("SRLStrideloStartedFirstOtherWorkout"));
    // An entry is the defaults domain, a slash and the key. The exact comparison also shows that
    // nothing else was entered.
    EXPECT_EQ(fitness::backedUpDefaultsKeys(),
              std::vector<std::string>{"com.quillon.Stridelo/SRLStrideloStartedFirstOtherWorkout"});
    EXPECT_EQ(noteFor(other), Note::None);
}

TEST_F(AlertsFirstWorkoutTest, TheOtherNoteNamesTheWearersEnergyUnit) {
    // The unit is set before the sheet is asked for, since the message is compared as the sheet
    // holds it.
    fitness::UnitManager::shared().setEnergyUnit(fitness::EnergyUnit::Kilojoules);
    auto sheet = SRLSessionSupport::srl_alertForWorkoutOfType(SRLSessionActivityType(3000, true), {}, {});
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message(), SRLLocalizedString("FIRST_OTHER_ALERT_MESSAGE_KJ"));
    // Without this, the check above would also pass if both keys led to the same text and the unit
    // made no difference.
    EXPECT_NE(sheet->message(), SRLLocalizedString("FIRST_OTHER_ALERT_MESSAGE"));
    // The unit manager is shared by the whole process, so the unit is put back for the tests that
    // follow.
    fitness::UnitManager::shared().setEnergyUnit(fitness::EnergyUnit::Kilocalories);
}

// Builds the sheet directly from a title and a message, without a workout type, so the stored
// preferences play no part.
TEST_F(AlertsFirstWorkoutTest, TheSheetHasOkayAndCancelInTheKeyColour) {
    auto sheet = SRLSessionSupport::_twoButtonAlertWithTitle("Title", "Message", {}, {});
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->alertTitle(), std::optional<std::string>("Title"));
    EXPECT_EQ(sheet->message(), "Message");
    auto& buttons = sheet->buttonsView();
    ASSERT_TRUE(buttons);
    EXPECT_EQ(buttons->primaryColor(), fitness::MetricColors::keyMetricColors()->nonGradientTextColor);
    EXPECT_EQ(buttons->primaryButton()->title(), SRLLocalizedString("ACTIVITY_LIST_USER_ALERT_ALERT_OK"));
    EXPECT_EQ(buttons->secondaryButton()->title(), SRLLocalizedString("ACTIVITY_LIST_USER_ALERT_ALERT_CANCEL"));
    // The comparison with SRLLocalizedString would also hold if both sides were empty, so the
    // title is checked for text as well.
    EXPECT_FALSE(buttons->primaryButton()->title().empty());
    // Absent handlers are fine on either button.
    press(sheet, true);
    // A sheet without a title, dismissed with cancel, covers the other button with no handler
    // behind it.
    press(SRLSessionSupport::_twoButtonAlertWithTitle(std::nullopt, "Message", {}, {}), false);
}

// The calibration key ends in the identifier, while the first-workout key names the activity and
// ends in the location. Types without such a key give nullopt, which callers must test before they
// use it.
TEST_F(AlertsFirstWorkoutTest, KeysFollowTheirFormats) {
    EXPECT_EQ(SRLSessionSupport::_displayedMotionCalibrationAlertKeyForType(SRLSessionActivityType(13, false)),
              "SRLStrideloDisplayedMotionCalbrationAlert.activitytype_13");
    EXPECT_EQ(SRLFirstWorkoutDefaultsKey(SRLSessionActivityType(52, true)), "SRLStrideloStartedFirstWalkingWorkout.indoor");
    EXPECT_EQ(SRLFirstWorkoutDefaultsKey(SRLSessionActivityType(37, false)), "SRLStrideloStartedFirstRunningWorkout.outdoor");
    EXPECT_EQ(SRLFirstWorkoutDefaultsKey(SRLSessionActivityType(3000, false)), std::nullopt);
    EXPECT_EQ(SRLFirstWorkoutDefaultsKey(SRLSessionActivityType(13, false)), std::nullopt);
}

}  // namespace
}  // namespace stridelo
