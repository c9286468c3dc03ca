/*
 * Decides whether a note is due before a workout starts and builds its sheet.
 * srl_alertForWorkoutOfType runs the motion-calibration check first and the first-workout check
 * second, and passes both handlers on to the builder of the first note that is due. The sheets
 * come from _twoButtonAlertWithTitle, with the caller's okay handler wrapped so that the note's
 * key is set before the caller goes on. Those preference flags are the state kept between calls:
 * the checks read them and the okay handlers write them.
 */
#include "Stridelo/App/SRLFirstWorkoutAlerts.h"

#include <fmt/format.h>

#include <utility>

#include "kestros/fitness/EnergyUnitKeys.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/MotionCalibration.h"
#include "kestros/fitness/Settings.h"
#include "kestros/health/HealthLog.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SideBySideButtonsView.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"

namespace stridelo {

namespace ui = kestros::ui;

namespace {

// Reads and writes both go through here, so a flag is looked up in the same domain it was stored
// in.
kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults(kSRLStrideloPreferencesDomain); }

bool isKeyTrue(const std::string& key) { return appDefaults().boolForKey(key); }

// A failed write is logged and not reported to the caller: the workout still goes on, and the note
// stays due.
void setKeyTrue(const std::string& key) {
    if (auto status = appDefaults().setBool(true, key); !status.ok())
        kestros::health::healthLog(kestros::health::kHealthLogLevelError,
                                   "[WRKT] Failed to record accepted alert {}: {}", key, status.error().description());
}

// Any identifier other than walking gets the running key, so callers check isWalkingOrRunning
// first. Type 52 indoors gives "SRLStrideloStartedFirstWalkingWorkout.indoor".
std::string firstWorkoutKey(uint32_t identifier, bool indoor) {
    const char* base = identifier == kSRLActivityTypeWalking ? kSRLStartedFirstWalkingWorkoutKey
                                                             : kSRLStartedFirstRunningWorkoutKey;
    return std::string(base) + (indoor ? ".indoor" : ".outdoor");
}

bool isWalkingOrRunning(uint32_t identifier) {
    return identifier == kSRLActivityTypeWalking || identifier == kSRLActivityTypeRunning;
}

}  // namespace

std::optional<std::string> SRLFirstWorkoutDefaultsKey(const SRLSessionActivityType& type) {
    if (!isWalkingOrRunning(type.identifier())) return std::nullopt;
    return firstWorkoutKey(type.identifier(), type.isIndoor());
}

// At most one sheet comes back per call. An outdoor run with both notes due gets the
// motion-calibration sheet; accepting it sets only that note's key, so the first-workout sheet is
// still due at the next outdoor run. The handlers are moved inside a branch that returns, so they
// are never used after the move.
SRLSessionSupport::SheetPtr SRLSessionSupport::srl_alertForWorkoutOfType(const SRLSessionActivityType& type,
                                                                         Handler okayHandler, Handler cancelHandler) {
    if (_shouldShowMotionCalibrationAlertForWorkoutOfType(type))
        return _alertMotionCalibrationForWorkoutOfType(type, std::move(okayHandler), std::move(cancelHandler));
    if (_shouldShowAlertForFirstWorkoutOfType(type))
        return _alertForFirstWorkoutOfType(type, std::move(okayHandler), std::move(cancelHandler));
    return nullptr;
}

// MARK: - Motion calibration

std::string SRLSessionSupport::_displayedMotionCalibrationAlertKeyForType(const SRLSessionActivityType& type) {
    // The key holds the type's number but not its place, for example "...activitytype_37" for
    // running. Indoor types never get this note, so the two places need no separate keys.
    return fmt::format("{}.activitytype_{}", kSRLDisplayedMotionCalibrationAlertKey,
                       static_cast<unsigned long>(type.identifier()));
}

// The accepted flag and the place are tested first, so the calibration query and its log line are
// reached only for an outdoor type whose note has not been accepted.
bool SRLSessionSupport::_shouldShowMotionCalibrationAlertForWorkoutOfType(const SRLSessionActivityType& type) {
    if (isKeyTrue(_displayedMotionCalibrationAlertKeyForType(type))) return false;
    if (type.isIndoor()) return false;
    const auto sessionType = kestros::fitness::motionSessionTypeForActivityType(type.identifier(), type.isIndoor());
    const uint64_t prompts = kestros::fitness::motionCalibrationPromptsNeeded(sessionType);
    kestros::health::healthLog(kestros::health::kHealthLogLevelInfo, "[WRKT] Kinemo prompts needed = {}",
                               static_cast<unsigned long>(prompts));
    // Only the lowest bit of the answer counts: 1 or 3 brings the sheet, 0 or 2 does not.
    return (prompts & 1) != 0;
}

SRLSessionSupport::SheetPtr SRLSessionSupport::_alertMotionCalibrationForWorkoutOfType(const SRLSessionActivityType& type,
                                                                                       Handler okayHandler,
                                                                                       Handler cancelHandler) {
    // The key is built now and moved into the action, because the type is only a reference and may
    // be gone when the button is pressed.
    auto key = _displayedMotionCalibrationAlertKeyForType(type);
    return _twoButtonAlertWithTitle(
        SRLLocalizedString("KINEMO_ALERT_TITLE"), SRLLocalizedString("KINEMO_ALERT_MESSAGE"),
        [key = std::move(key), okayHandler = std::move(okayHandler)] {
            setKeyTrue(key);
            if (okayHandler) okayHandler();
        },
        std::move(cancelHandler));
}

// MARK: - First workouts

bool SRLSessionSupport::_shouldShowAlertForFirstWorkoutOfType(const SRLSessionActivityType& type) {
    // The two checks cover different identifiers, so at most one of them can be true for a type.
    return _shouldShowOtherWorkoutAlertForActivityType(type) || _shouldShowAlertForWalkingRunningWithActivityType(type);
}

bool SRLSessionSupport::_shouldShowOtherWorkoutAlertForActivityType(const SRLSessionActivityType& type) {
    return type.identifier() == kSRLActivityTypeOther && !isKeyTrue(kSRLStartedFirstOtherWorkoutKey);
}

// After an accepted outdoor run, both indoor and outdoor runs are quiet. After an accepted indoor
// run, only indoor runs are, and the first outdoor run still brings the note. Walking has its own
// pair of keys and is not affected.
bool SRLSessionSupport::_shouldShowAlertForWalkingRunningWithActivityType(const SRLSessionActivityType& type) {
    if (!isWalkingOrRunning(type.identifier())) return false;
    // The outdoor note covers the indoor one as well; the indoor one covers only itself.
    return !isKeyTrue(firstWorkoutKey(type.identifier(), type.isIndoor())) &&
           !isKeyTrue(firstWorkoutKey(type.identifier(), false));
}

SRLSessionSupport::SheetPtr SRLSessionSupport::_alertForFirstWorkoutOfType(const SRLSessionActivityType& type,
                                                                           Handler okayHandler, Handler cancelHandler) {
    // The cases must match the types that _shouldShowAlertForFirstWorkoutOfType accepts: a type
    // added there but not here would be due and yet get no sheet.
    switch (type.identifier()) {
    case kSRLActivityTypeRunning:
    case kSRLActivityTypeWalking:
        return _walkingRunningCalibrationAlertWithActivityType(type, std::move(okayHandler), std::move(cancelHandler));
    case kSRLActivityTypeOther:
        return _otherWorkoutAlertWithOkayHandler(std::move(okayHandler), std::move(cancelHandler));
    default:
        return nullptr;
    }
}

SRLSessionSupport::SheetPtr SRLSessionSupport::_walkingRunningCalibrationAlertWithActivityType(
    const SRLSessionActivityType& type, Handler okayHandler, Handler cancelHandler) {
    auto key = SRLFirstWorkoutDefaultsKey(type);
    // The switch above sends only walking and running here; for a direct call with another type
    // this keeps the empty key from being dereferenced.
    if (!key) return nullptr;
    // The text depends on the activity alone, while the key also depends on the place, so the same
    // message can be shown once indoors and once outdoors.
    const char* messageKey =
        type.identifier() == kSRLActivityTypeWalking ? "FIRST_WALKING_ALERT_MESSAGE" : "FIRST_RUNNING_ALERT_MESSAGE";
    return _twoButtonAlertWithTitle(
        std::nullopt, SRLLocalizedString(messageKey),
        [key = *key, okayHandler = std::move(okayHandler)] {
            setKeyTrue(key);
            if (okayHandler) okayHandler();
        },
        std::move(cancelHandler));
}

SRLSessionSupport::SheetPtr SRLSessionSupport::_otherWorkoutAlertWithOkayHandler(Handler okayHandler,
                                                                                 Handler dismissHandler) {
    // The message key first passes through energyUnitKeyForKey, so the text is looked up under the
    // key which that returns.
    return _twoButtonAlertWithTitle(
        std::nullopt, SRLLocalizedString(kestros::fitness::energyUnitKeyForKey("FIRST_OTHER_ALERT_MESSAGE")),
        [okayHandler = std::move(okayHandler)] {
            setKeyTrue(kSRLStartedFirstOtherWorkoutKey);
            // The flag is set before its key is handed on for backup. The walking, running and
            // motion-calibration keys are set without this step.
            kestros::fitness::backUpDefaultsKey(kSRLStrideloPreferencesDomain, kSRLStartedFirstOtherWorkoutKey);
            if (okayHandler) okayHandler();
        },
        std::move(dismissHandler));
}

// MARK: - The sheet

std::shared_ptr<ui::VUKSideBySideButtonsAlertSheet> SRLSessionSupport::_twoButtonAlertWithTitle(
    std::optional<std::string> title, const std::string& message, Handler okayHandler, Handler cancelHandler) {
    auto sheet = ui::VUKSideBySideButtonsAlertSheet::create(std::move(title), message);
    auto buttons = ui::VUKSideBySideButtonsView::create(ui::Screen::main().bounds().size.width);
    buttons->setPrimaryColor(kestros::fitness::MetricColors::keyMetricColors()->nonGradientTextColor);
    buttons->setPrimaryTitle(SRLLocalizedString("ACTIVITY_LIST_USER_ALERT_ALERT_OK"));
    buttons->setSecondaryTitle(SRLLocalizedString("ACTIVITY_LIST_USER_ALERT_ALERT_CANCEL"));
    // The sheet owns its buttons; the actions hold it weakly so that the two do not keep each
    // other alive after it is dismissed.
    std::weak_ptr<ui::VUKSideBySideButtonsAlertSheet> weakSheet = sheet;
    // The dismissal is started before the handler runs, and the handler does not wait for the
    // animation to end. It is called even when the sheet is already gone, so an accepted note is
    // still recorded.
    buttons->setPrimaryAction([weakSheet, okayHandler = std::move(okayHandler)] {
        if (auto s = weakSheet.lock()) {
            s->setShouldSetStatusBar(false);
            s->dismissViewController(true);
        }
        if (okayHandler) okayHandler();
    });
    // Cancelling leaves the status bar setting alone and writes no key, since the builders pass
    // the cancel handler through unwrapped.
    buttons->setSecondaryAction([weakSheet, cancelHandler = std::move(cancelHandler)] {
        if (auto s = weakSheet.lock()) s->dismissViewController(true);
        if (cancelHandler) cancelHandler();
    });
    sheet->setButtonsView(buttons);
    return sheet;
}

}  // namespace stridelo
