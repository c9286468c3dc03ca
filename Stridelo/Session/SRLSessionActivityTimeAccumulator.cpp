#include "Stridelo/Session/SRLSessionActivityTimeAccumulator.h"

#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Session/SRLSessionActivityTimer.h"

namespace stridelo {

// The timer's delegate. The accumulator owns both it and the timer, and the timer reaches it only
// through a weak reference on the main thread, so the back pointer never dangles.
class SRLSessionActivityTimeAccumulator::TimerRelay final : public SRLSessionActivityTimerDelegate {
public:
    explicit TimerRelay(SRLSessionActivityTimeAccumulator* owner) : owner_(owner) {}
    void activityTimerFired(SRLSessionActivityTimer& timer) override { owner_->activityTimerFired(timer); }

private:
    SRLSessionActivityTimeAccumulator* owner_;
};

SRLSessionActivityTimeAccumulator::SRLSessionActivityTimeAccumulator()
    : timer_(SRLSessionActivityTimer::create(kFireInterval)), timerRelay_(std::make_shared<TimerRelay>(this)) {
    timer_->setDelegate(timerRelay_);
}

SRLSessionActivityTimeAccumulator::~SRLSessionActivityTimeAccumulator() = default;

void SRLSessionActivityTimeAccumulator::accumulatorDidStartWithStartDate(double,
                                                                         const SRLSessionActivityUpdateHandler& handler) {
    setUpdateHandler(handler);
    // The timer starts its own clock now; a stopped timer ignores this.
    timer_->start();
}

void SRLSessionActivityTimeAccumulator::accumulatorDidStop() { timer_->stop(); }

void SRLSessionActivityTimeAccumulator::activityTimerFired(SRLSessionActivityTimer&) {
    if (updateHandler()) updateHandler()();
}

double SRLSessionActivityTimeAccumulator::elapsedTime() const {
    if (SRLSessionActivityFakeDataManager::shouldShowFakeData())
        return SRLSessionActivityFakeDataManager::fakeValueForDuration();
    return timer_->elapsedTime();
}

double SRLSessionActivityTimeAccumulator::startDate() const { return timer_->startDate().value_or(0); }

std::vector<std::string> SRLSessionActivityTimeAccumulator::superclassNames() const {
    return {SRLSessionActivityDataAccumulator::kClassName};
}

void SRLSessionActivityTimeAccumulator::encodeWithCoder(kestros::plist::Archiver&) const {}

kestros::Result<std::shared_ptr<SRLSessionActivityTimeAccumulator>> SRLSessionActivityTimeAccumulator::decode(
    kestros::plist::Unarchiver&) {
    return std::make_shared<SRLSessionActivityTimeAccumulator>();
}

}  // namespace stridelo
