#pragma once

// Notes the wearer confirms once before some workouts start: motion calibration for an outdoor
// type whose motion session still needs it, calibration the first time a walk or a run starts,
// and a note the first time an Other workout starts. Each is a two-button sheet; only its okay
// button records (in the app's preferences) that it was accepted, so a cancelled note comes back
// next time. The sheet-making operations of the action content controller, grouped as the
// SRLSessionSupport extension. Main thread only.
//
// Callers present a returned sheet modally, animated, and start the workout only through its
// okay callback; without a sheet they start at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/AlertSheet.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"

namespace stridelo {

inline constexpr const char* kSRLDisplayedMotionCalibrationAlertKey = "SRLStrideloDisplayedMotionCalbrationAlert";
inline constexpr const char* kSRLStartedFirstWalkingWorkoutKey = "SRLStrideloStartedFirstWalkingWorkout";
inline constexpr const char* kSRLStartedFirstRunningWorkoutKey = "SRLStrideloStartedFirstRunningWorkout";
inline constexpr const char* kSRLStartedFirstOtherWorkoutKey = "SRLStrideloStartedFirstOtherWorkout";

// "SRLStrideloStartedFirstWalkingWorkout" (52) or "SRLStrideloStartedFirstRunningWorkout" (37)
// followed by ".indoor" or ".outdoor"; none for any other type.
std::optional<std::string> SRLFirstWorkoutDefaultsKey(const SRLSessionActivityType& type);

class SRLSessionSupport {
public:
    using Handler = std::function<void()>;
    using SheetPtr = std::shared_ptr<kestros::ui::VUKActionContentController>;

    // The motion-calibration sheet when due, else the first-workout sheet when due, else none.
    static SheetPtr srl_alertForWorkoutOfType(const SRLSessionActivityType& type, Handler okayHandler,
                                              Handler cancelHandler);

    static bool _shouldShowMotionCalibrationAlertForWorkoutOfType(const SRLSessionActivityType& type);
    // "SRLStrideloDisplayedMotionCalbrationAlert.activitytype_<number>".
    static std::string _displayedMotionCalibrationAlertKeyForType(const SRLSessionActivityType& type);
    static SheetPtr _alertMotionCalibrationForWorkoutOfType(const SRLSessionActivityType& type, Handler okayHandler,
                                                            Handler cancelHandler);

    static bool _shouldShowAlertForFirstWorkoutOfType(const SRLSessionActivityType& type);
    static bool _shouldShowOtherWorkoutAlertForActivityType(const SRLSessionActivityType& type);
    static bool _shouldShowAlertForWalkingRunningWithActivityType(const SRLSessionActivityType& type);
    static SheetPtr _alertForFirstWorkoutOfType(const SRLSessionActivityType& type, Handler okayHandler,
                                                Handler cancelHandler);
    static SheetPtr _walkingRunningCalibrationAlertWithActivityType(const SRLSessionActivityType& type,
                                                                    Handler okayHandler, Handler cancelHandler);
    static SheetPtr _otherWorkoutAlertWithOkayHandler(Handler okayHandler, Handler dismissHandler);

    // The common builder: a side-by-side buttons sheet, okay (primary) and cancel. Each button
    // dismisses the sheet, animated, then calls its handler.
    static std::shared_ptr<kestros::ui::VUKSideBySideButtonsAlertSheet> _twoButtonAlertWithTitle(
        std::optional<std::string> title, const std::string& message, Handler okayHandler, Handler cancelHandler);
};

}  // namespace stridelo
