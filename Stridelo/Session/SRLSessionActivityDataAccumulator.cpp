#include "Stridelo/Session/SRLSessionActivityDataAccumulator.h"

#include <mutex>

#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityEnergyBurnAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityTimeAccumulator.h"
#include "kestros/time/Clock.h"

namespace stridelo {

void SRLSessionActivityDataAccumulator::startAccumulatingWithStartDate(double startDate,
                                                                       SRLSessionActivityUpdateHandler updateHandler) {
    if (accumulating_) return;
    accumulating_ = true;
    updateHandler_ = std::move(updateHandler);
    // The subclass gets its own copy: a stop drops the base's.
    accumulatorDidStartWithStartDate(startDate, updateHandler_);
}

void SRLSessionActivityDataAccumulator::startAccumulatingWithUpdateHandler(SRLSessionActivityUpdateHandler updateHandler) {
    startAccumulatingWithStartDate(kestros::time::absoluteTime(), std::move(updateHandler));
}

void SRLSessionActivityDataAccumulator::stopAccumulating() {
    if (!accumulating_) return;
    accumulating_ = false;
    updateHandler_ = nullptr;
    accumulatorDidStop();
}

void SRLSessionActivityDataAccumulator::restartAccumulating() {
    if (!accumulating_) return;
    auto handler = updateHandler_;
    stopAccumulating();
    startAccumulatingWithUpdateHandler(std::move(handler));
}

void SRLSessionActivityDataAccumulator::accumulatorDidStartWithStartDate(double, const SRLSessionActivityUpdateHandler&) {}

void SRLSessionActivityDataAccumulator::accumulatorDidStop() {}

void SRLRegisterAccumulatorArchivableClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        using kestros::plist::registerArchivableClass;
        registerArchivableClass<SRLSessionActivityEnergyBurnAccumulator>(SRLSessionActivityEnergyBurnAccumulator::kClassName);
        registerArchivableClass<SRLSessionActivityDistanceAccumulator>(SRLSessionActivityDistanceAccumulator::kClassName);
        registerArchivableClass<SRLSessionActivityTimeAccumulator>(SRLSessionActivityTimeAccumulator::kClassName);
        registerArchivableClass<SRLSessionActivityHeartRateAccumulator>(SRLSessionActivityHeartRateAccumulator::kClassName);
        registerArchivableClass<SRLSessionActivityPaceAccumulator>(SRLSessionActivityPaceAccumulator::kClassName);
    });
}

const std::vector<std::string>& SRLAccumulatorArchivableClassNames() {
    static const std::vector<std::string> names = {
        SRLSessionActivityEnergyBurnAccumulator::kClassName, SRLSessionActivityDistanceAccumulator::kClassName,
        SRLSessionActivityTimeAccumulator::kClassName, SRLSessionActivityHeartRateAccumulator::kClassName,
        SRLSessionActivityPaceAccumulator::kClassName};
    return names;
}

}  // namespace stridelo
