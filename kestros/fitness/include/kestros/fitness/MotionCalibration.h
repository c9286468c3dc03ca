#pragma once

// The fitness platform's motion calibration: which motion session a workout type runs, and which
// calibration prompts that session still needs (a bit set; bit 0: the wearer should walk or run
// outdoors with the phone once). The answer is kept in the fitness preference domain under
// "MotionCalibrationPromptsNeeded.<session type number>" (integer, default 0: nothing needed), so
// the calibration service, a test or the settings tool can set it. Header only; link
// kestros::prefs.

#include <cstdint>
#include <string>

#include "kestros/prefs/UserDefaults.h"

namespace kestros::fitness {

enum class MotionSessionType : int64_t {
    None = 0,
    OutdoorWalk = 1,
    OutdoorRun = 2,
    IndoorWalk = 3,
    IndoorRun = 4,
    OutdoorCycle = 5,
    IndoorCycle = 6,
    Other = 7,
};

inline constexpr const char* kMotionCalibrationPreferencesDomain = "com.quillon.fitness";
inline constexpr const char* kMotionCalibrationPromptsNeededKeyPrefix = "MotionCalibrationPromptsNeeded.";
// Bit of the prompts answer: an outdoor calibration walk or run is needed.
inline constexpr uint64_t kMotionCalibrationPromptOutdoorWalkRun = 1;

// Walking (52), running (37) and cycling (13) by location; any other workout type is Other.
inline MotionSessionType motionSessionTypeForActivityType(int64_t activityType, bool indoor) {
    switch (activityType) {
    case 52: return indoor ? MotionSessionType::IndoorWalk : MotionSessionType::OutdoorWalk;
    case 37: return indoor ? MotionSessionType::IndoorRun : MotionSessionType::OutdoorRun;
    case 13: return indoor ? MotionSessionType::IndoorCycle : MotionSessionType::OutdoorCycle;
    default: return MotionSessionType::Other;
    }
}

inline std::string motionCalibrationPromptsKey(MotionSessionType type) {
    return kMotionCalibrationPromptsNeededKeyPrefix + std::to_string(static_cast<int64_t>(type));
}

// The prompts the session type still needs; 0 when nothing is recorded or the value is negative.
inline uint64_t motionCalibrationPromptsNeeded(MotionSessionType type) {
    const int64_t v =
        prefs::UserDefaults(kMotionCalibrationPreferencesDomain).integerForKey(motionCalibrationPromptsKey(type));
    return v > 0 ? static_cast<uint64_t>(v) : 0;
}

inline Status setMotionCalibrationPromptsNeeded(MotionSessionType type, uint64_t prompts) {
    return prefs::UserDefaults(kMotionCalibrationPreferencesDomain)
        .setInteger(static_cast<int64_t>(prompts), motionCalibrationPromptsKey(type));
}

}  // namespace kestros::fitness
