#include "Stridelo/Setup/SRLSessionActivityType.h"

#include <array>
#include <mutex>

#include "kestros/fitness/FitnessBundle.h"
#include "kestros/health/Workout.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"

namespace stridelo {

namespace plist = kestros::plist;

std::shared_ptr<SRLSessionActivityType> SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(
    uint32_t identifier, bool isIndoor) {
    return std::make_shared<SRLSessionActivityType>(identifier, isIndoor);
}

SRLSessionActivityType::SRLSessionActivityType(uint32_t identifier, bool isIndoor)
    : identifier_(identifier), isIndoor_(isIndoor) {}

std::string SRLSessionActivityType::localizedName() const {
    return RZLocalizedNameForActivityType(int32_t(identifier_), isIndoor_);
}

std::string SRLSessionActivityType::description() const {
    return "SRLSessionActivityType(type=" + localizedName() + ", isIndoor=" + (isIndoor_ ? "YES" : "NO") + ")";
}

uint64_t SRLSessionActivityType::hash() const {
    return uint64_t(identifier_) | (uint64_t(isIndoor_ ? 1 : 0) << 31);
}

bool SRLSessionActivityType::isEqual(const plist::Archivable* other) const {
    auto* type = dynamic_cast<const SRLSessionActivityType*>(other);
    return type && type->identifier_ == identifier_ && type->isIndoor_ == isIndoor_;
}

std::vector<std::shared_ptr<SRLSessionActivityType>> SRLSessionActivityType::supportedActivityTypes() {
    struct Entry {
        uint32_t identifier;
        bool indoor;
    };
    static constexpr Entry kSupported[] = {
        {kSRLActivityTypeWalking, false}, {kSRLActivityTypeRunning, false},   {kSRLActivityTypeCycling, false},
        {kSRLActivityTypeWalking, true},  {kSRLActivityTypeRunning, true},    {kSRLActivityTypeCycling, true},
        {kSRLActivityTypeElliptical, false}, {kSRLActivityTypeRowing, false}, {kSRLActivityTypeStairClimbing, false},
        {kSRLActivityTypeOther, false},
    };
    std::vector<std::shared_ptr<SRLSessionActivityType>> types;
    types.reserve(std::size(kSupported));
    for (const auto& e : kSupported) types.push_back(activityTypeWithVXWorkoutActivityTypeIdentifier(e.identifier, e.indoor));
    return types;
}

namespace {

bool hasIndoorVariant(uint32_t identifier) {
    return identifier == kSRLActivityTypeCycling || identifier == kSRLActivityTypeRunning ||
           identifier == kSRLActivityTypeWalking;
}

}  // namespace

std::vector<std::shared_ptr<SRLSessionActivityType>> SRLSessionActivityType::possibleActivityTypesForIdentifier(
    uint32_t identifier, int32_t locationType) {
    const bool filterByNumber = SRLIsValidWorkoutActivityType(identifier);
    const bool filterByLocation = locationType != SRLSessionLocationTypeUnknown;
    const bool wantIndoor = locationType == SRLSessionLocationTypeIndoor;
    std::vector<std::shared_ptr<SRLSessionActivityType>> matches;
    for (auto& type : supportedActivityTypes()) {
        if (filterByNumber && type->identifier() != identifier) continue;
        if (filterByLocation && hasIndoorVariant(type->identifier()) && type->isIndoor() != wantIndoor) continue;
        matches.push_back(std::move(type));
    }
    return matches;
}

void SRLSessionActivityType::encodeWithCoder(plist::Archiver& coder) const {
    coder.encodeInt(kSRLSessionActivityTypeIdentifierKey, int64_t(identifier_));
    coder.encodeBool(kSRLSessionActivityTypeIsIndoorKey, isIndoor_);
}

kestros::Result<std::shared_ptr<SRLSessionActivityType>> SRLSessionActivityType::decode(plist::Unarchiver& coder) {
    // The number is an unsigned 32-bit field: anything else in the archive reads as 0.
    const int64_t raw = coder.decodeInt(kSRLSessionActivityTypeIdentifierKey).value_or(0);
    const uint32_t identifier = raw >= 0 && raw <= int64_t(UINT32_MAX) ? uint32_t(raw) : 0;
    const bool isIndoor = coder.decodeBool(kSRLSessionActivityTypeIsIndoorKey).value_or(false);
    return std::make_shared<SRLSessionActivityType>(identifier, isIndoor);
}

bool SRLIsValidWorkoutActivityType(uint32_t identifier) {
    return kestros::health::isValidWorkoutActivityType(identifier);
}

// The names are the fitness framework's, so that every app names a type alike.
std::string RZLocalizedNameForActivityType(int32_t activityType, bool isIndoor) {
    switch (activityType) {
    case int32_t(kSRLActivityTypeOther):
        return kestros::fitness::fitnessLocalizedString("ACTIVITY_OTHER");
    case int32_t(kSRLActivityTypeCycling):
        return kestros::fitness::fitnessLocalizedString(isIndoor ? "ACTIVITY_INDOOR_CYCLING" : "ACTIVITY_OUTDOOR_CYCLING");
    case int32_t(kSRLActivityTypeRunning):
        return kestros::fitness::fitnessLocalizedString(isIndoor ? "ACTIVITY_INDOOR_RUNNING" : "ACTIVITY_OUTDOOR_RUNNING");
    case int32_t(kSRLActivityTypeWalking):
        return kestros::fitness::fitnessLocalizedString(isIndoor ? "ACTIVITY_INDOOR_WALKING" : "ACTIVITY_OUTDOOR_WALKING");
    case int32_t(kSRLActivityTypeElliptical):
        return kestros::fitness::fitnessLocalizedString("ACTIVITY_ELLIPTICAL");
    case int32_t(kSRLActivityTypeRowing):
        return kestros::fitness::fitnessLocalizedString("ACTIVITY_ROWING");
    case int32_t(kSRLActivityTypeStairClimbing):
        return kestros::fitness::fitnessLocalizedString("ACTIVITY_CLIMBING");
    default:
        return kestros::fitness::fillFormat(kestros::fitness::fitnessLocalizedString("ACTIVITY_OTHER_FORMAT_%@"),
                                            {RZLocalizedNameForIndoorAgnosticActivityType(activityType)});
    }
}

std::string RZLocalizedNameForIndoorAgnosticActivityType(int32_t activityType) {
    // The framework has a key for 1..57 and 3000 only; no key is looked up for other numbers.
    if (!kestros::fitness::indoorAgnosticActivityNameKey(activityType)) return {};
    return kestros::fitness::localizedIndoorAgnosticActivityName(activityType);
}

void SRLRegisterTypeArchivableClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        plist::registerArchivableClass<SRLSessionActivityType>(SRLSessionActivityType::kClassName);
        plist::registerArchivableClass<SRLSessionActivityGoal>(SRLSessionActivityGoal::kClassName);
        plist::registerArchivableClass<SRLSessionActivityGoalProgressTracker>(
            SRLSessionActivityGoalProgressTracker::kClassName);
    });
}

}  // namespace stridelo
