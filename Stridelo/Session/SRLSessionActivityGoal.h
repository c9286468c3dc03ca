#pragma once

// The goal of one workout: a distance, a time or an amount of active energy, or none (open).

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/health/Quantity.h"
#include "kestros/plist/KeyedArchive.h"

namespace stridelo {

// The health framework's workout goal types, passed to it unchanged.
enum SRLSessionGoalType : uint32_t {
    SRLSessionGoalTypeOpen = 0,      // no goal
    SRLSessionGoalTypeDistance = 1,  // meters
    SRLSessionGoalTypeTime = 2,      // seconds
    SRLSessionGoalTypeEnergy = 3,    // kilocalories of active energy
};

inline constexpr const char* kSRLSessionActivityGoalGoalTypeIdentifierKey = "SRLSessionActivityGoalGoalTypeIdentifier";
inline constexpr const char* kSRLSessionActivityGoalValueKey = "SRLSessionActivityGoalValue";

class SRLSessionActivityGoal : public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "SRLSessionActivityGoal";

    static std::shared_ptr<SRLSessionActivityGoal> goalWithGoalTypeIdentifier(uint32_t goalTypeIdentifier,
                                                                             kestros::health::QuantityPtr value);
    // initWithGoalTypeIdentifier:value:. The value may be absent (an open goal, or a goal page
    // whose value is not chosen yet).
    SRLSessionActivityGoal(uint32_t goalTypeIdentifier, kestros::health::QuantityPtr value);

    uint32_t goalTypeIdentifier() const { return goalTypeIdentifier_; }
    const kestros::health::QuantityPtr& value() const { return value_; }

    // The value in meters (distance), seconds (time) or kilocalories (energy); 0 for any other
    // type, an absent value or a value of another kind.
    double doubleValue() const;

    // "SRLSessionActivityGoal(type=1, value=5000 m)", for logs.
    std::string description() const;

    std::string className() const override { return kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    // A missing type decodes as open, a missing value as none.
    static kestros::Result<std::shared_ptr<SRLSessionActivityGoal>> decode(kestros::plist::Unarchiver& coder);

private:
    uint32_t goalTypeIdentifier_;
    kestros::health::QuantityPtr value_;
};

using SRLSessionActivityGoalPtr = std::shared_ptr<SRLSessionActivityGoal>;

}  // namespace stridelo
