#include "Stridelo/Session/SRLSessionElapsedTimeSource.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "kestros/runloop/DisplayLink.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

namespace stridelo {

namespace {

// Every second refresh of the 60 Hz display.
constexpr int kFramesPerSecond = 30;

int randomHundredthsOffset() {
    static thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 2)(engine);
}

}  // namespace

SRLSessionElapsedTimeSource::SRLSessionElapsedTimeSource()
    : showFakeDuration_(SRLSessionActivityFakeDataManager::shouldShowFakeData()) {}

SRLSessionElapsedTimeSource::~SRLSessionElapsedTimeSource() {
    if (displayLink_) displayLink_->invalidate();
}

std::vector<std::shared_ptr<SRLSessionElapsedTimeSourceObserver>> SRLSessionElapsedTimeSource::liveObservers() {
    std::vector<std::shared_ptr<SRLSessionElapsedTimeSourceObserver>> live;
    live.reserve(observers_.size());
    std::erase_if(observers_, [&](const std::weak_ptr<SRLSessionElapsedTimeSourceObserver>& w) {
        auto o = w.lock();
        if (!o) return true;
        live.push_back(std::move(o));
        return false;
    });
    return live;
}

void SRLSessionElapsedTimeSource::addDurationObserver(const std::shared_ptr<SRLSessionElapsedTimeSourceObserver>& observer) {
    if (!observer) return;
    auto live = liveObservers();
    if (std::find(live.begin(), live.end(), observer) == live.end()) observers_.push_back(observer);
    notifyObservers(lastDuration_);
    updateDisplayLinkPausedState();
}

void SRLSessionElapsedTimeSource::removeDurationObserver(
    const std::shared_ptr<SRLSessionElapsedTimeSourceObserver>& observer) {
    std::erase_if(observers_, [&](const std::weak_ptr<SRLSessionElapsedTimeSourceObserver>& w) {
        auto o = w.lock();
        return !o || o == observer;
    });
    updateDisplayLinkPausedState();
}

void SRLSessionElapsedTimeSource::startWithStartDate(double startDate, double accumulatedDuration) {
    startTimestamp_ = startDate;
    accumulatedDuration_ = accumulatedDuration;
    if (displayLink_) displayLink_->invalidate();
    // The destructor invalidates the link on this (the main) thread, so the tick never outlives
    // the source.
    displayLink_ = kestros::runloop::DisplayLink::create([this](kestros::runloop::DisplayLink&) { displayLinkFired(); });
    displayLink_->setPreferredFramesPerSecond(kFramesPerSecond);
    displayLink_->addToRunLoop(kestros::runloop::RunLoop::current(), kestros::runloop::kCommonModes);
    updateDisplayLinkPausedState();
}

void SRLSessionElapsedTimeSource::stopWithTotalDuration(double totalDuration) {
    if (displayLink_) displayLink_->invalidate();
    displayLink_.reset();
    startTimestamp_ = 0;
    accumulatedDuration_ = totalDuration;
    // What a later observer is handed at once.
    lastDuration_ = totalDuration;
    notifyObservers(totalDuration);
}

void SRLSessionElapsedTimeSource::forceUpdate() {
    if (displayLink_) {
        displayLinkFired();
    } else {
        notifyObservers(lastDuration_);
    }
}

bool SRLSessionElapsedTimeSource::isTicking() const { return displayLink_ && !displayLink_->isPaused(); }

void SRLSessionElapsedTimeSource::updateDisplayLinkPausedState() {
    if (!displayLink_) return;
    std::erase_if(observers_, [](const std::weak_ptr<SRLSessionElapsedTimeSourceObserver>& w) { return w.expired(); });
    displayLink_->setPaused(observers_.empty());
}

void SRLSessionElapsedTimeSource::notifyObservers(double duration) {
    // A copy: an observer may add or remove observers from its callback.
    for (const auto& observer : liveObservers()) observer->elapsedTimeSourceUpdatedDuration(*this, duration);
}

void SRLSessionElapsedTimeSource::displayLinkFired() {
    if (!(startTimestamp_ > std::numeric_limits<double>::epsilon())) return;
    double value;
    if (showFakeDuration_) {
        value = SRLSessionActivityFakeDataManager::fakeValueForDuration();
    } else {
        value = timeAdjustedFor30fpsDisplay(kestros::time::absoluteTime() - startTimestamp_ + accumulatedDuration_);
    }
    notifyObservers(value);
    lastDuration_ = value;
    // Observers that went away leave the set empty: stop ticking for nobody.
    updateDisplayLinkPausedState();
}

double SRLSessionElapsedTimeSource::timeAdjustedFor30fpsDisplay(double t) {
    // Outside what a whole number of milliseconds can hold (also a clock set back below the
    // start, or no number at all) the value is shown as it is.
    if (!(t >= 0) || t * 1000 > 4294967295.0) return t;
    const uint32_t ms = uint32_t(t * 1000);
    const uint32_t r = ms % 100;
    static constexpr int kThirdBase[3] = {0, 3, 6};
    const int base = kThirdBase[r / 34];
    // The tenths come from the same whole milliseconds as the third: a single-precision floor of
    // t can round up across a tenth that the milliseconds have not reached, which shows a later
    // tenth with the hundredths of the earlier one and, a tick later, a clock that steps back.
    const uint64_t tenths = ms / 100;
    const int digit = base + randomHundredthsOffset();
    const uint64_t shownMs = tenths * 100 + uint64_t(digit) * 10;
    return double(shownMs) / 1000.0;
}

}  // namespace stridelo
