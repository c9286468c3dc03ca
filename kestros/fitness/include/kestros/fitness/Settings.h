#pragma once

// The wearer's workout settings as the fitness UI framework keeps them: preference domain
// kFitnessPreferencesDomain ("com.quillon.fitness"), read on every call so that a change made by
// the settings app is followed at once.
//
//   key                      type     default
//   "HeartRateEnabled"       bool     true    heart rate is read during workouts
//   "SelectedPaceMetric"     integer  4       4 current pace, 8 average pace (others read as 4)
//   "ProSettingEnabled"      bool     false   the pro goal metric replaces the goal ring
//
// Changing any of them through the setters below posts the system-wide
// kWorkoutPreferencesChangedNotification (a named notification, delivered even while the
// receiver is suspended); a change written by another program posts it there.

#include <string>
#include <string_view>
#include <vector>

#include "kestros/fitness/FitnessTypes.h"

namespace kestros::fitness {

inline constexpr const char* kFitnessPreferencesDomain = "com.quillon.fitness";
inline constexpr const char* kHeartRateEnabledKey = "HeartRateEnabled";
inline constexpr const char* kSelectedPaceMetricKey = "SelectedPaceMetric";
inline constexpr const char* kProSettingEnabledKey = "ProSettingEnabled";

// System-wide (kestros/notify notify_post) name of a change of the workout settings.
inline constexpr const char* kWorkoutPreferencesChangedNotification =
    "com.quillon.fitness.workout-preferences-changed";

bool isHeartRateEnabled();
void setHeartRateEnabled(bool enabled);

// CurrentPace or AveragePace.
WorkoutMetric selectedPaceMetric();
// Only the two pace metrics are kept; any other metric is ignored.
void setSelectedPaceMetric(WorkoutMetric metric);
// Whether pace texts show the workout's average: the selected pace metric is AveragePace.
bool showsAveragePace();

bool isProSettingEnabled();
void setProSettingEnabled(bool enabled);

// The defaults-backup call: the key of a preference domain joins the set that the device backs
// up with the wearer's data. Recorded only (this system keeps no backups of its own).
void backUpDefaultsKey(std::string_view domain, std::string_view key);
// What has been asked for, in order, as "<domain>/<key>"; the reset clears it (tests).
std::vector<std::string> backedUpDefaultsKeys();
void resetBackedUpDefaultsKeysForTesting();

}  // namespace kestros::fitness
