// A reader's field, from the controller's field event to the daemon's first sight of it: the
// simulated controller's injection (what `kestrosctl nfc field on` sends) is fired on the driver's
// thread, goes through the driver callback into the driver wrapper, which takes the field lock,
// records the field, and calls its delegate's field-changed entry. Timed until the delegate has
// it, on the caller's side of a condition variable, as a session waiting for the field would.
//
// Between iterations the field leaves and its loss is believed (the coalescing timer, moved on the
// manual clock), so that every iteration is a fresh arrival.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "kestros/nfc/DriverSimulator.h"
#include "kestros/testing/bench/BenchSupport.h"
#include "kestros/time/Clock.h"
#include "tapnard/HardwareManager/NFDriverWrapper.h"
#include "tapnard/bench/NFBenchSupport.h"

namespace {

using namespace kestros;
using Clock = std::chrono::steady_clock;

class FieldDelegate : public tapnard::NFDriverWrapperDelegate {
public:
    void handleFieldChanged(bool present) override {
        {
            std::lock_guard l(m_);
            present_ = present;
        }
        cv_.notify_all();
    }
    void handleFieldReset() override {}
    void handleHardwareReset() override {}
    void handleSecureElementEnteredRestrictedMode() override {}
    void handleTechnologyDetected(std::shared_ptr<tapnard::NFTechnologyEvent>) override {}
    void handleSelectEvent(const std::string&) override {}
    void handleButtonActivationEvent(const std::string&) override {}
    void handleTimerExpiredEvent(const std::string&) override {}
    void handleTransactionStartEvent(std::shared_ptr<tapnard::NFContactlessPaymentStartEvent>) override {}
    void handleTransactionEndEvent(std::shared_ptr<tapnard::NFContactlessPaymentEndEvent>) override {}
    void handleHostCardReaderDetected(std::shared_ptr<tapnard::NFHostCardEmulationDeviceHandle>) override {}
    void handleSecureElementEndOfOperation() override {}

    // Waits, at most `bound`, for the field to be seen as `present`.
    bool waitFor(bool present, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, bound, [&] { return present_ == present; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool present_ = false;
};

void BM_FieldEventToDelegate(benchmark::State& state) {
    bench::Load load(state.range(0) != 0);
    tapnard::bench::useDeviceRoot("tapnard-field-bench");
    auto clock = std::make_shared<time::ManualClock>();
    time::setClock(clock);
    auto& sim = nfc::DriverSimulator::shared();
    sim.reset();

    auto delegate = std::make_shared<FieldDelegate>();
    auto driver = tapnard::NFDriverWrapper::init();
    driver->setDelegate(delegate);
    if (!driver->openSession()) return state.SkipWithError("the driver did not open");

    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!sim.fieldChanged(true)) {
            state.SkipWithError("the controller refused the field event");
            break;
        }
        if (!delegate->waitFor(true)) {
            state.SkipWithError("the delegate never saw the field");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);

        // The field leaves; its loss is believed once the coalescing delay (0.25 s) has passed.
        // The callback that starts that timer has run once the event is delivered; the clock is
        // still moved on until the delegate hears of the loss.
        sim.fieldChanged(false);
        sim.waitUntilDelivered();
        bool gone = false;
        for (int step = 0; step < 20 && !gone; ++step) {
            clock->advance(std::chrono::milliseconds(300));
            gone = delegate->waitFor(false, std::chrono::milliseconds(500));
        }
        if (!gone) {
            state.SkipWithError("the field's loss was never believed");
            break;
        }
    }
    driver->closeSession();
    driver.reset();
    sim.reset();
    time::setClock(nullptr);
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_FieldEventToDelegate)->ArgName("load")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
