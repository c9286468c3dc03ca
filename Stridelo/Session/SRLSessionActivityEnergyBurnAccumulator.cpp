#include "Stridelo/Session/SRLSessionActivityEnergyBurnAccumulator.h"

#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"

namespace stridelo {

void SRLSessionActivityEnergyBurnAccumulator::accumulatorDidStartWithStartDate(
    double, const SRLSessionActivityUpdateHandler& handler) {
    energyUpdateHandler_ = handler;
}

void SRLSessionActivityEnergyBurnAccumulator::setTotalActiveCaloriesBurned(double kilocalories) {
    totalActiveCaloriesBurned_ = kilocalories;
    // The kept copy outlives a stop, so a late total still reaches the session.
    if (energyUpdateHandler_) energyUpdateHandler_();
}

void SRLSessionActivityEnergyBurnAccumulator::setTotalBasalCaloriesBurned(double kilocalories) {
    totalBasalCaloriesBurned_ = kilocalories;
}

double SRLSessionActivityEnergyBurnAccumulator::totalActiveCaloriesBurned() const {
    if (SRLSessionActivityFakeDataManager::shouldShowFakeData())
        return SRLSessionActivityFakeDataManager::fakeValueForActiveCalories();
    return totalActiveCaloriesBurned_;
}

double SRLSessionActivityEnergyBurnAccumulator::totalBasalCaloriesBurned() const {
    if (SRLSessionActivityFakeDataManager::shouldShowFakeData())
        return SRLSessionActivityFakeDataManager::fakeValueForBasalCalories();
    return totalBasalCaloriesBurned_;
}

std::vector<std::string> SRLSessionActivityEnergyBurnAccumulator::superclassNames() const {
    return {SRLSessionActivityHealthDataAccumulator::kClassName, SRLSessionActivityDataAccumulator::kClassName};
}

void SRLSessionActivityEnergyBurnAccumulator::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeDouble(kSRLSessionActivityEnergyBurnAccumulatorTotalActiveCaloriesBurnedKey, totalActiveCaloriesBurned());
    coder.encodeDouble(kSRLSessionActivityEnergyBurnAccumulatorTotalBasalCaloriesBurnedKey, totalBasalCaloriesBurned());
}

kestros::Result<std::shared_ptr<SRLSessionActivityEnergyBurnAccumulator>> SRLSessionActivityEnergyBurnAccumulator::decode(
    kestros::plist::Unarchiver& coder) {
    auto accumulator = std::make_shared<SRLSessionActivityEnergyBurnAccumulator>();
    accumulator->totalActiveCaloriesBurned_ =
        coder.decodeDouble(kSRLSessionActivityEnergyBurnAccumulatorTotalActiveCaloriesBurnedKey).value_or(0);
    accumulator->totalBasalCaloriesBurned_ =
        coder.decodeDouble(kSRLSessionActivityEnergyBurnAccumulatorTotalBasalCaloriesBurnedKey).value_or(0);
    return accumulator;
}

}  // namespace stridelo
