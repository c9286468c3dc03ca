#pragma once

// What kind of workout the wearer does: a health framework workout activity type number and an
// indoor flag. It keys remembered goals and metrics, fills the activity list and is what a session
// records. Immutable once made.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace stridelo {

// Activity type numbers the app itself names (the health framework's numbering).
inline constexpr uint32_t kSRLActivityTypeCycling = 13;
inline constexpr uint32_t kSRLActivityTypeElliptical = 16;
inline constexpr uint32_t kSRLActivityTypeHiking = 24;
inline constexpr uint32_t kSRLActivityTypeRowing = 35;
inline constexpr uint32_t kSRLActivityTypeRunning = 37;
inline constexpr uint32_t kSRLActivityTypeStairClimbing = 44;
inline constexpr uint32_t kSRLActivityTypeWalking = 52;
inline constexpr uint32_t kSRLActivityTypeOther = 3000;

// Where a workout takes place, when a type is looked up by number.
enum SRLSessionLocationType : int32_t {
    SRLSessionLocationTypeUnknown = 1,
    SRLSessionLocationTypeIndoor = 2,
    SRLSessionLocationTypeOutdoor = 3,
};

inline constexpr const char* kSRLSessionActivityTypeIdentifierKey = "SRLSessionActivityTypeIdentifier";
inline constexpr const char* kSRLSessionActivityTypeIsIndoorKey = "SRLSessionActivityTypeIsIndoor";

class SRLSessionActivityType : public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "SRLSessionActivityType";

    // No check that the number is a valid workout activity type.
    static std::shared_ptr<SRLSessionActivityType> activityTypeWithVXWorkoutActivityTypeIdentifier(uint32_t identifier,
                                                                                                   bool isIndoor);
    SRLSessionActivityType(uint32_t identifier, bool isIndoor);  // initWithActivityTypeIdentifier:isIndoor:

    uint32_t identifier() const { return identifier_; }
    bool isIndoor() const { return isIndoor_; }

    // RZLocalizedNameForActivityType of the stored number and flag.
    std::string localizedName() const;
    // "SRLSessionActivityType(type=<name>, isIndoor=YES|NO)".
    std::string description() const;

    // identifier OR (isIndoor << 31).
    uint64_t hash() const;
    // Equal when the other is a type (or a subclass) with the same identifier and indoor flag.
    bool isEqual(const kestros::plist::Archivable* other) const;
    bool isEqual(const std::shared_ptr<const SRLSessionActivityType>& other) const { return isEqual(other.get()); }
    bool operator==(const SRLSessionActivityType& other) const { return isEqual(&other); }

    // The ten types of the activity list, made anew on every call: walking, running, cycling
    // outdoors, the same three indoors, elliptical, rowing, stair climbing, other.
    static std::vector<std::shared_ptr<SRLSessionActivityType>> supportedActivityTypes();
    // The supported types that match a number (when the health framework accepts it as a workout
    // activity type) and a location type (1 not stated, 2 indoor, anything else outdoor), in
    // supported order.
    static std::vector<std::shared_ptr<SRLSessionActivityType>> possibleActivityTypesForIdentifier(uint32_t identifier,
                                                                                                  int32_t locationType);

    // Keyed archiving. A missing key decodes as 0 or NO.
    std::string className() const override { return kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<SRLSessionActivityType>> decode(kestros::plist::Unarchiver& coder);

private:
    uint32_t identifier_;
    bool isIndoor_;
};

using SRLSessionActivityTypePtr = std::shared_ptr<SRLSessionActivityType>;

// For unordered containers keyed by type (shared pointers compared by value).
struct SRLSessionActivityTypeHasher {
    size_t operator()(const std::shared_ptr<const SRLSessionActivityType>& t) const { return t ? size_t(t->hash()) : 0; }
};
struct SRLSessionActivityTypeEqual {
    bool operator()(const std::shared_ptr<const SRLSessionActivityType>& a,
                    const std::shared_ptr<const SRLSessionActivityType>& b) const {
        return a && b ? a->isEqual(b) : a == b;
    }
};

// The health framework's test of a workout activity type number: 1 to 57 and 3000.
bool SRLIsValidWorkoutActivityType(uint32_t identifier);

// The full display name of a type: its own name for the app's types (indoor or outdoor for
// cycling, running and walking), else "ACTIVITY_OTHER_FORMAT_%@" around the plain name.
std::string RZLocalizedNameForActivityType(int32_t activityType, bool isIndoor);
// The plain name of a type without indoor or outdoor wording, from the fitness framework's
// bundle; empty for a number outside 1..57 and 3000.
std::string RZLocalizedNameForIndoorAgnosticActivityType(int32_t activityType);
// The same as RZLocalizedNameForActivityType, under the name the summary code uses.
inline std::string SRLLocalizedActivityName(int32_t activityType, bool isIndoor) {
    return RZLocalizedNameForActivityType(activityType, isIndoor);
}

// Registers the archive factories of the activity type, the goal and the goal progress tracker.
// Safe to call more than once.
void SRLRegisterTypeArchivableClasses();

}  // namespace stridelo
