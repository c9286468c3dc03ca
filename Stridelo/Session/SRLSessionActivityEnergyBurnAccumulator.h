#pragma once

// Active and basal energy of the workout, in kilocalories. The session pushes the platform
// workout's totals in; the accumulator never queries the store for them.

#include <memory>
#include <string>
#include <vector>

#include "Stridelo/Session/SRLSessionActivityHealthDataAccumulator.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace stridelo {

inline constexpr const char* kSRLSessionActivityEnergyBurnAccumulatorTotalActiveCaloriesBurnedKey =
    "SRLSessionActivityEnergyBurnAccumulatorTotalActiveCaloriesBurned";
inline constexpr const char* kSRLSessionActivityEnergyBurnAccumulatorTotalBasalCaloriesBurnedKey =
    "SRLSessionActivityEnergyBurnAccumulatorTotalBasalCaloriesBurned";

class SRLSessionActivityEnergyBurnAccumulator : public SRLSessionActivityHealthDataAccumulator,
                                                public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "SRLSessionActivityEnergyBurnAccumulator";

    SRLSessionActivityEnergyBurnAccumulator() = default;
    explicit SRLSessionActivityEnergyBurnAccumulator(std::shared_ptr<kestros::health::HealthStore> healthStore)
        : SRLSessionActivityHealthDataAccumulator(std::move(healthStore)) {}

    // Stores the value, then calls the callback kept at the last start (also after a stop).
    void setTotalActiveCaloriesBurned(double kilocalories);
    // Stores the value; no callback.
    void setTotalBasalCaloriesBurned(double kilocalories);
    // The stored values, or the demonstration values when demonstration data is on.
    double totalActiveCaloriesBurned() const;
    double totalBasalCaloriesBurned() const;

    std::string className() const override { return kClassName; }
    std::vector<std::string> superclassNames() const override;
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<SRLSessionActivityEnergyBurnAccumulator>> decode(
        kestros::plist::Unarchiver& coder);

protected:
    void accumulatorDidStartWithStartDate(double startDate, const SRLSessionActivityUpdateHandler& handler) override;

private:
    // Kept from the start; a stop leaves it in place.
    SRLSessionActivityUpdateHandler energyUpdateHandler_;
    double totalActiveCaloriesBurned_ = 0;
    double totalBasalCaloriesBurned_ = 0;
};

}  // namespace stridelo
