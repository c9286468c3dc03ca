/*
 * Resolves localized text for fitness screens, maps activity type numbers to text keys and fills
 * "%@" placeholders. A lookup asks three sources in turn: a table installed for tests, the strings
 * table of the device bundle, and the built-in English table. The test table is process-wide state
 * behind a mutex, and while it is active it replaces the other two. Formats come back from the
 * lookup unfilled, so a caller passes them through the fill step itself. Two small functions at
 * the end post the animation suspend and resume notifications.
 */
#include "kestros/fitness/FitnessBundle.h"

#include <mutex>

#include "kestros/bundle/Bundle.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/root/Root.h"

namespace kestros::fitness {

namespace {

// The framework's own English table.
const std::map<std::string, std::string, std::less<>>& builtInTable() {
    // Allocated once on first use and deliberately not freed, so the table stays valid even for
    // code that runs during static destruction. The transparent comparator lets a string_view key
    // be looked up without building a std::string. The numbered activity names must cover the same
    // range that indoorAgnosticActivityNameKey accepts: 1 to 57, and 3000.
    static const auto* table = new std::map<std::string, std::string, std::less<>>{
        {"ACTIVITY_INDOOR_CYCLING", "Indoor Cycle"},
        {"ACTIVITY_OUTDOOR_CYCLING", "Outdoor Cycle"},
        {"ACTIVITY_ELLIPTICAL", "Elliptical"},
        {"ACTIVITY_ROWING", "Rower"},
        {"ACTIVITY_INDOOR_RUNNING", "Indoor Run"},
        {"ACTIVITY_OUTDOOR_RUNNING", "Outdoor Run"},
        {"ACTIVITY_CLIMBING", "Stair Stepper"},
        {"ACTIVITY_INDOOR_WALKING", "Indoor Walk"},
        {"ACTIVITY_OUTDOOR_WALKING", "Outdoor Walk"},
        {"ACTIVITY_OTHER", "Other"},
        {"ACTIVITY_OTHER_FORMAT_%@", "Other (%@)"},
        {"WORKOUT_STATISTICS_UNIT_FORMAT_NO_SPACE", "%@%@"},
        {"ENERGY_GOAL_FORMAT", "%@ %@ %@"},
        {"DISTANCE_GOAL_FORMAT", "%@ %@ %@"},
        {"TIME_GOAL_FORMAT", "%@ %@"},
        {"WORKOUT_SHARING_INDOOR_CYCLING_%@", "I rode %@ indoors."},
        {"WORKOUT_SHARING_OUTDOOR_CYCLING_%@", "I rode %@."},
        {"WORKOUT_SHARING_ELLIPTICAL_%@", "I did %@ on the elliptical."},
        {"WORKOUT_SHARING_ROWING_%@", "I rowed %@."},
        {"WORKOUT_SHARING_INDOOR_RUNNING_%@", "I ran %@ indoors."},
        {"WORKOUT_SHARING_OUTDOOR_RUNNING_%@", "I ran %@."},
        {"WORKOUT_SHARING_CLIMBING_%@", "I climbed stairs for %@."},
        {"WORKOUT_SHARING_INDOOR_WALKING_%@", "I walked %@ indoors."},
        {"WORKOUT_SHARING_OUTDOOR_WALKING_%@", "I walked %@."},
        {"WORKOUT_SHARING_OTHER_%@", "I worked out for %@."},
        {"ACTIVITY_TYPE_NAME_1", "American Football"},
        {"ACTIVITY_TYPE_NAME_2", "Archery"},
        {"ACTIVITY_TYPE_NAME_3", "Australian Football"},
        {"ACTIVITY_TYPE_NAME_4", "Badminton"},
        {"ACTIVITY_TYPE_NAME_5", "Baseball"},
        {"ACTIVITY_TYPE_NAME_6", "Basketball"},
        {"ACTIVITY_TYPE_NAME_7", "Bowling"},
        {"ACTIVITY_TYPE_NAME_8", "Boxing"},
        {"ACTIVITY_TYPE_NAME_9", "Climbing"},
        {"ACTIVITY_TYPE_NAME_10", "Cricket"},
        {"ACTIVITY_TYPE_NAME_11", "Cross Training"},
        {"ACTIVITY_TYPE_NAME_12", "Curling"},
        {"ACTIVITY_TYPE_NAME_13", "Cycling"},
        {"ACTIVITY_TYPE_NAME_14", "Dance"},
        {"ACTIVITY_TYPE_NAME_15", "Dance Inspired Training"},
        {"ACTIVITY_TYPE_NAME_16", "Elliptical"},
        {"ACTIVITY_TYPE_NAME_17", "Equestrian Sports"},
        {"ACTIVITY_TYPE_NAME_18", "Fencing"},
        {"ACTIVITY_TYPE_NAME_19", "Fishing"},
        {"ACTIVITY_TYPE_NAME_20", "Functional Strength Training"},
        {"ACTIVITY_TYPE_NAME_21", "Golf"},
        {"ACTIVITY_TYPE_NAME_22", "Gymnastics"},
        {"ACTIVITY_TYPE_NAME_23", "Handball"},
        {"ACTIVITY_TYPE_NAME_24", "Hiking"},
        {"ACTIVITY_TYPE_NAME_25", "Hockey"},
        {"ACTIVITY_TYPE_NAME_26", "Hunting"},
        {"ACTIVITY_TYPE_NAME_27", "Lacrosse"},
        {"ACTIVITY_TYPE_NAME_28", "Martial Arts"},
        {"ACTIVITY_TYPE_NAME_29", "Mind and Body"},
        {"ACTIVITY_TYPE_NAME_30", "Mixed Metabolic Cardio Training"},
        {"ACTIVITY_TYPE_NAME_31", "Paddle Sports"},
        {"ACTIVITY_TYPE_NAME_32", "Play"},
        {"ACTIVITY_TYPE_NAME_33", "Preparation and Recovery"},
        {"ACTIVITY_TYPE_NAME_34", "Racquetball"},
        {"ACTIVITY_TYPE_NAME_35", "Rowing"},
        {"ACTIVITY_TYPE_NAME_36", "Rugby"},
        {"ACTIVITY_TYPE_NAME_37", "Running"},
        {"ACTIVITY_TYPE_NAME_38", "Sailing"},
        {"ACTIVITY_TYPE_NAME_39", "Skating Sports"},
        {"ACTIVITY_TYPE_NAME_40", "Snow Sports"},
        {"ACTIVITY_TYPE_NAME_41", "Soccer"},
        {"ACTIVITY_TYPE_NAME_42", "Softball"},
        {"ACTIVITY_TYPE_NAME_43", "Squash"},
        {"ACTIVITY_TYPE_NAME_44", "Stair Climbing"},
        {"ACTIVITY_TYPE_NAME_45", "Surfing Sports"},
        {"ACTIVITY_TYPE_NAME_46", "Swimming"},
        {"ACTIVITY_TYPE_NAME_47", "Table Tennis"},
        {"ACTIVITY_TYPE_NAME_48", "Tennis"},
        {"ACTIVITY_TYPE_NAME_49", "Track and Field"},
        {"ACTIVITY_TYPE_NAME_50", "Traditional Strength Training"},
        {"ACTIVITY_TYPE_NAME_51", "Volleyball"},
        {"ACTIVITY_TYPE_NAME_52", "Walking"},
        {"ACTIVITY_TYPE_NAME_53", "Water Fitness"},
        {"ACTIVITY_TYPE_NAME_54", "Water Polo"},
        {"ACTIVITY_TYPE_NAME_55", "Water Sports"},
        {"ACTIVITY_TYPE_NAME_56", "Wrestling"},
        {"ACTIVITY_TYPE_NAME_57", "Yoga"},
        {"ACTIVITY_TYPE_NAME_3000", "Other"},
        // The screen shown while fitness tracking is off.
        {"FITNESS_TRACKING_DISABLED_TITLE", "Fitness Tracking Off"},
        {"FITNESS_TRACKING_DISABLED_MESSAGE_%@", "To use %@, turn on Fitness Tracking in Settings > Privacy > Motion & Fitness."},
    };
    return *table;
}

// The flag is separate from the table so that an installed but empty table still counts as an
// override. Both fields are read and written only with the mutex held.
struct Override {
    std::mutex mutex;
    bool active = false;
    std::map<std::string, std::string, std::less<>> table;
};

Override& testOverride() {
    static auto* o = new Override;
    return *o;
}

// A text no table holds, to tell a missing key from a text equal to the key.
constexpr std::string_view kMissing = "\x01fitness-missing\x01";

}  // namespace

// Returns an empty string when no source knows the key, so a caller can't tell a missing key from
// an empty text.
std::string fitnessLocalizedString(std::string_view key) {
    {
        // The inner scope releases the lock before the bundle is opened, so file access doesn't
        // hold up other threads.
        Override& o = testOverride();
        std::lock_guard lock(o.mutex);
        if (o.active) {
            auto it = o.table.find(key);
            // A key missing from the test table yields an empty string instead of falling through,
            // which keeps test results independent of the device bundle and the built-in texts.
            // The text is copied while the lock is held.
            return it == o.table.end() ? std::string() : it->second;
        }
    }
    auto path = root::path(kFitnessBundleDevicePath);
    // The error_code overload reports a missing or unreadable path as "not a directory" instead of
    // throwing, and the lookup goes on to the built-in table.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        if (auto bundle = bundle::Bundle::open(path); bundle.ok()) {
            std::string text = (*bundle)->localizedString(key, kMissing, kFitnessStringsTable);
            // The sentinel was passed as the default value, so getting it back means the bundle
            // lacks this key. A bundle that has some keys therefore still gets the others from the
            // built-in table.
            if (text != kMissing) return text;
        }
    }
    const auto& table = builtInTable();
    auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

// Replaces the whole test table; keys from an earlier call do not survive. The entries are copied
// one by one because the parameter's map type has a different comparator.
void setFitnessStringsForTesting(std::map<std::string, std::string> table) {
    Override& o = testOverride();
    std::lock_guard lock(o.mutex);
    o.active = true;
    o.table = std::map<std::string, std::string, std::less<>>(table.begin(), table.end());
}

void resetFitnessStringsForTesting() {
    Override& o = testOverride();
    std::lock_guard lock(o.mutex);
    o.active = false;
    o.table.clear();
}

// Accepts only the types that have a name in the built-in table: 57 gives "ACTIVITY_TYPE_NAME_57",
// while 0, 58 and 2999 give no key.
std::optional<std::string> indoorAgnosticActivityNameKey(int64_t activityType) {
    if ((activityType >= 1 && activityType <= 57) || activityType == 3000)
        return "ACTIVITY_TYPE_NAME_" + std::to_string(activityType);
    return std::nullopt;
}

std::string localizedIndoorAgnosticActivityName(int64_t activityType) {
    auto key = indoorAgnosticActivityNameKey(activityType);
    return key ? fitnessLocalizedString(*key) : std::string();
}

// Understands "%@" (next argument), "%N$@" (argument N) and "%%" (a percent sign). "%2$@ %1$@"
// with {"a", "b"} gives "b a". Argument text is appended without being scanned again, so a "%@"
// inside an argument stays as it is.
std::string fillFormat(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A percent sign at the very end has nothing after it to inspect and is copied literally.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (format[i + 1] == '@') {
            // A placeholder without an argument disappears from the output. Numbered placeholders
            // do not move this counter, so in "%2$@ %@" the second one still takes the first
            // argument.
            if (next < arguments.size()) out += arguments[next];
            ++next;
            ++i;
            continue;
        }
        // "%N$@": argument N, counting from 1; at most three digits.
        size_t j = i + 1;
        size_t n = 0;
        while (j < format.size() && j < i + 4 && format[j] >= '0' && format[j] <= '9') n = n * 10 + size_t(format[j++] - '0');
        // Needs at least one digit and a complete "$@" after the digits. Otherwise only the
        // percent sign is copied below and the scan resumes right after it: "%5 x" comes out
        // unchanged.
        if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
            // Number 0 or one past the last argument adds nothing, but the placeholder is still
            // consumed.
            if (n >= 1 && n <= arguments.size()) out += arguments[n - 1];
            // Leaves i on the "@", so the loop's own increment moves to the character after it.
            i = j + 1;
            continue;
        }
        out += c;
    }
    return out;
}

// Nothing here counts nested calls: two suspends post twice, and one resume posts once.
void postSuspendAnimations() { notify::NotificationCenter::defaultCenter().post(kSuspendAnimationsNotification); }
void postResumeAnimations() { notify::NotificationCenter::defaultCenter().post(kResumeAnimationsNotification); }

}  // namespace kestros::fitness
