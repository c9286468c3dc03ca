// The end of a contactless transaction, from the controller's end event to the secure element
// receiving the disarm command: the session forwards the event, waits for a safe end (the
// response already sent, the transaction already over), goes back to wired mode and disarms.
// The fixed settle time of that wait moves the manual clock, so what is timed is the session's
// own work beyond the fixed waits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/testing/bench/BenchSupport.h"
#include "kestros/time/Clock.h"
#include "tapnard/HardwareManager/NFContactlessPaymentSession.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"
#include "tapnard/bench/NFBenchSupport.h"

namespace {

using namespace kestros;
using Clock = std::chrono::steady_clock;

// A secure element whose transaction is always safely over, and which notes when it is disarmed.
class BenchSecureElement : public tapnard::NFSecureElementHandleInterface {
public:
    std::optional<plist::Bytes> transceive(std::span<const uint8_t> command) override {
        if (command.size() >= 4 && command[0] == 0x80 && command[1] == 0xF4 && command[2] == 0x01 && command[3] == 0x81)
            disarmedAt = Clock::now();
        return plist::Bytes{0x90, 0x00};
    }
    bool setAlwaysOn(bool) override { return true; }
    bool isFieldPresent() const override { return false; }
    bool hasTransactionEnded() const override { return true; }
    bool hasSentRAPDU() const override { return true; }
    std::shared_ptr<tapnard::NFHardwareSecureElementInfo> info() const override { return info_; }
    void setInfo(std::shared_ptr<tapnard::NFHardwareSecureElementInfo> info) override { info_ = std::move(info); }

    Clock::time_point disarmedAt{};

private:
    std::shared_ptr<tapnard::NFHardwareSecureElementInfo> info_;
};

void BM_TransactionEndToDisarm(benchmark::State& state) {
    bench::Load load(state.range(0) != 0);
    tapnard::bench::useDeviceRoot("tapnard-payment-deauthorize-bench");
    auto clock = std::make_shared<time::ManualClock>();
    time::setClock(clock);

    auto handle = std::make_shared<BenchSecureElement>();
    auto wrapper = tapnard::NFSecureElementWrapper::initWithHandle(handle);
    auto secureElement = tapnard::NFSecureElement::initWithApplets(tapnard::NFAppletList{});
    secureElement->setWrapper(wrapper);
    auto session = std::make_shared<tapnard::NFContactlessPaymentSession>(
        std::make_shared<tapnard::NFSessionRemoteObject>(std::weak_ptr<qpc::ObjectConnection>(), 0),
        dispatch::Queue::createSerial("bench.payment"), [](uint32_t) { return true; });
    session->setSecureElement(secureElement);
    auto start = std::make_shared<tapnard::NFContactlessPaymentStartEvent>();
    auto end = std::make_shared<tapnard::NFContactlessPaymentEndEvent>();

    std::vector<double> samples;
    for (auto _ : state) {
        session->handleTransactionStartEvent(start);
        handle->disarmedAt = {};
        const auto began = Clock::now();
        session->handleTransactionEndEvent(end);
        if (handle->disarmedAt == Clock::time_point{}) {
            state.SkipWithError("the secure element was never disarmed");
            break;
        }
        const double seconds = std::chrono::duration<double>(handle->disarmedAt - began).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    session.reset();
    time::setClock(nullptr);
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_TransactionEndToDisarm)->ArgName("load")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
