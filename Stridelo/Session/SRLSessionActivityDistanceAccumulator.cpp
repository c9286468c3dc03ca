#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"

#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"

namespace stridelo {

void SRLSessionActivityDistanceAccumulator::setDistance(double meters) {
    distance_ = meters;
    if (updateHandler()) updateHandler()();
}

double SRLSessionActivityDistanceAccumulator::distance() const {
    if (SRLSessionActivityFakeDataManager::shouldShowFakeData())
        return SRLSessionActivityFakeDataManager::fakeValueForDistance();
    return distance_;
}

std::vector<std::string> SRLSessionActivityDistanceAccumulator::superclassNames() const {
    return {SRLSessionActivityHealthDataAccumulator::kClassName, SRLSessionActivityDataAccumulator::kClassName};
}

void SRLSessionActivityDistanceAccumulator::encodeWithCoder(kestros::plist::Archiver& coder) const {
    coder.encodeDouble(kSRLSessionActivityDistanceAccumulatorDistanceKey, distance());
}

kestros::Result<std::shared_ptr<SRLSessionActivityDistanceAccumulator>> SRLSessionActivityDistanceAccumulator::decode(
    kestros::plist::Unarchiver& coder) {
    auto accumulator = std::make_shared<SRLSessionActivityDistanceAccumulator>();
    accumulator->distance_ = coder.decodeDouble(kSRLSessionActivityDistanceAccumulatorDistanceKey).value_or(0);
    return accumulator;
}

}  // namespace stridelo
