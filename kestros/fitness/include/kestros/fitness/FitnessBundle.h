#pragma once

// The fitness UI framework's resources and names: its "Localizable" string table, the keys of
// the plain (indoor-agnostic) activity names, metadata keys and in-process notifications.
//
// The table is built into the framework (English). A bundle at kFitnessBundleDevicePath under
// the device root, when there is one, is asked first, so a localised system can ship its texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::fitness {

inline constexpr const char* kFitnessBundleIdentifier = "com.quillon.fitness";
inline constexpr const char* kFitnessBundleDevicePath = "/System/Library/Frameworks/Fitness.bundle";
inline constexpr const char* kFitnessStringsTable = "Localizable";

// The text of a key of the fitness bundle's "Localizable" table; the empty text when the key has
// none (never the key itself).
std::string fitnessLocalizedString(std::string_view key);
// Tests: replace the built-in table (and ignore the bundle) until reset.
void setFitnessStringsForTesting(std::map<std::string, std::string> table);
void resetFitnessStringsForTesting();

// A format of the table filled with texts: "%@" takes the next argument, "%N$@" argument N (from
// 1), "%%" is a percent sign; a missing argument is left out, any other '%' stays as it is.
std::string fillFormat(std::string_view format, const std::vector<std::string>& arguments);

// The key of the plain name of a workout activity type: "ACTIVITY_TYPE_NAME_<number>" for the
// numbers 1 to 57 and 3000; none for any other number.
std::optional<std::string> indoorAgnosticActivityNameKey(int64_t activityType);
// Its text ("Hiking" for 24); empty for numbers without a key.
std::string localizedIndoorAgnosticActivityName(int64_t activityType);

// Workout metadata key of the weather text (the current conditions when the workout ran).
inline constexpr const char* kWorkoutMetadataKeyWeatherCurrentConditionsString =
    "FitnessWorkoutMetadataKeyWeatherCurrentConditions";

// In-process (NotificationCenter::defaultCenter()) notifications of the framework's animation
// control: views stop their repeating animations on the first and start them again on the second
// (posted while the screen is off or the app leaves the foreground).
inline constexpr const char* kSuspendAnimationsNotification = "FitnessSuspendAnimationsNotification";
inline constexpr const char* kResumeAnimationsNotification = "FitnessResumeAnimationsNotification";
void postSuspendAnimations();
void postResumeAnimations();

}  // namespace kestros::fitness
