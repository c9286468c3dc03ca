#pragma once

// Distance of the workout, in meters, pushed in by the session from the platform workout's totals.

#include <memory>
#include <string>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityHealthDataAccumulator.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace stridelo {

inline constexpr const char* kSRLSessionActivityDistanceAccumulatorDistanceKey =
    "SRLSessionActivityDistanceAccumulatorDistance";

class SRLSessionActivityDistanceAccumulator : public SRLSessionActivityHealthDataAccumulator,
                                              public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "SRLSessionActivityDistanceAccumulator";

    SRLSessionActivityDistanceAccumulator() = default;
    explicit SRLSessionActivityDistanceAccumulator(std::shared_ptr<kestros::health::HealthStore> healthStore)
        : SRLSessionActivityHealthDataAccumulator(std::move(healthStore)) {}

    // Stores the value, then calls the update callback while accumulating.
    void setDistance(double meters);
    // The stored value, or the demonstration distance when demonstration data is on.
    double distance() const;

    std::string className() const override { return kClassName; }
    std::vector<std::string> superclassNames() const override;
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<SRLSessionActivityDistanceAccumulator>> decode(
        kestros::plist::Unarchiver& coder);

private:
    double distance_ = 0;
};

}  // namespace stridelo
