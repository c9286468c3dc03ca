#include "kestros/fku/DispatchTimerService.h"

#include <atomic>

#include "kestros/dispatch/Source.h"
#include "kestros/time/Clock.h"

namespace kestros::fku {

Timer::~Timer() = default;
TimerService::~TimerService() = default;

namespace {

class SourceTimer final : public Timer {
public:
    SourceTimer(std::string name, std::shared_ptr<dispatch::TimerSource> source,
                std::shared_ptr<std::atomic<bool>> cancelled)
        : name_(std::move(name)), source_(std::move(source)), cancelled_(std::move(cancelled)) {}
    ~SourceTimer() override { cancel(); }
    const std::string& getName() const override { return name_; }
    void cancel() override {
        // The flag also stops a firing that is already queued on another thread.
        if (cancelled_->exchange(true)) return;
        source_->cancel();
    }
    bool isCancelled() const override { return cancelled_->load(); }

private:
    std::string name_;
    std::shared_ptr<dispatch::TimerSource> source_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

dispatch::Duration toDuration(std::chrono::microseconds us) {
    return us.count() <= 0 ? dispatch::Duration::zero() : std::chrono::duration_cast<dispatch::Duration>(us);
}

}  // namespace

DispatchTimerService::DispatchTimerService(std::shared_ptr<LogServer> server)
    : SharedLoggable<DispatchTimerService>("DispatchTimerService", StaticLogger("DispatchTimerService", std::move(server))) {}

DispatchTimerService::~DispatchTimerService() = default;

void DispatchTimerService::init_sync() {
    assertOnQueue();
    initialised_ = true;
    getLogger().log(level::kDebug, "Timer service initialised");
}

int64_t DispatchTimerService::now(TimeType) const { return time::monotonicNanoseconds() / 1000; }

void DispatchTimerService::scheduleAfter(std::string name, TimeType, Microseconds delay, dispatch::QueuePtr queue,
                                         dispatch::Block block) {
    if (!block) return;
    if (!queue) queue = getQueue();
    getLogger().log(level::kTrace, "Scheduling '{}' after {} us", name, delay.count());
    queue->after(toDuration(delay), std::move(block));
}

void DispatchTimerService::scheduleAfter(std::string name, TimeType type, Microseconds delay, std::function<void()> fn) {
    scheduleAfter(std::move(name), type, delay, getQueue(), std::move(fn));
}

std::unique_ptr<Timer> DispatchTimerService::makeTimer(std::string name, Microseconds delay, bool periodic,
                                                       dispatch::QueuePtr queue, dispatch::Block block) {
    if (!queue) queue = getQueue();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto source = dispatch::TimerSource::create(queue);
    std::weak_ptr<dispatch::TimerSource> weakSource = source;
    source->setHandler([cancelled, block = std::move(block), periodic, weakSource] {
        if (cancelled->load()) return;
        if (!periodic) {
            cancelled->store(true);
            if (auto s = weakSource.lock()) s->cancel();
        }
        if (block) block();
    });
    dispatch::Duration d = toDuration(delay);
    // A zero period would spin; a periodic timer fires at least every microsecond.
    if (periodic && d == dispatch::Duration::zero()) d = std::chrono::microseconds(1);
    source->setTimer(d, periodic ? d : dispatch::Duration::zero());
    source->resume();
    getLogger().log(level::kTrace, "Created {} timer '{}' of {} us", periodic ? "periodic" : "one-shot", name,
                    delay.count());
    return std::make_unique<SourceTimer>(std::move(name), std::move(source), std::move(cancelled));
}

std::unique_ptr<Timer> DispatchTimerService::createOneShotTimer(std::string name, TimeType, Microseconds delay,
                                                                dispatch::QueuePtr queue, dispatch::Block block) {
    return makeTimer(std::move(name), delay, false, std::move(queue), std::move(block));
}

std::unique_ptr<Timer> DispatchTimerService::createOneShotTimer(std::string name, TimeType, Microseconds delay,
                                                                std::function<void()> fn) {
    return makeTimer(std::move(name), delay, false, nullptr, std::move(fn));
}

std::unique_ptr<Timer> DispatchTimerService::createPeriodicTimer(std::string name, TimeType, Microseconds period,
                                                                 dispatch::QueuePtr queue, dispatch::Block block) {
    return makeTimer(std::move(name), period, true, std::move(queue), std::move(block));
}

std::unique_ptr<Timer> DispatchTimerService::createPeriodicTimer(std::string name, TimeType, Microseconds period,
                                                                 std::function<void()> fn) {
    return makeTimer(std::move(name), period, true, nullptr, std::move(fn));
}

}  // namespace kestros::fku
