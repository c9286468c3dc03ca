// A reader's field as another process sees it: the daemon runs under the launcher from its job
// description; this process is a client with a field-detect session and a watcher of
// "com.quillon.fjordel.field.on". Each iteration sends "field on" to the daemon's controller over
// its control socket (as `kestrosctl nfc field on` does, without starting a program), and times
// until the client's callback:didDetectField: arrives and until the notification does.
// The field then leaves and the loss (0.25 s later, on the daemon's own clock) is awaited, so
// that each iteration is a fresh arrival.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/nfc/DriverControl.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/testing/bench/BenchSupport.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#include "tapnard/bench/NFBenchSupport.h"

namespace {

namespace q = kestros::qpc;
using namespace kestros;
using Clock = std::chrono::steady_clock;
using tapnard::NFHardwareManagerInterface;

constexpr const char* kLabel = "com.quillon.tapnard";
constexpr const char* kJobTemplate = "tapnard/jobs/com.quillon.tapnard.plist";
constexpr const char* kFieldOn = "com.quillon.fjordel.field.on";
constexpr uint64_t kCallback = 7;
constexpr auto kWait = std::chrono::seconds(10);

// What this process heard, with when it heard it.
class Heard final : public tapnard::NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t, tapnard::NFErrorOrNone error) override {
        std::lock_guard l(m_);
        started_ = !error;
        cv_.notify_all();
    }
    void callbackDidDetectField(uint64_t, bool present) override {
        std::lock_guard l(m_);
        present_ = present;
        if (present) fieldAt_ = Clock::now();
        cv_.notify_all();
    }
    void notified() {
        std::lock_guard l(m_);
        notifiedAt_ = Clock::now();
        cv_.notify_all();
    }
    bool waitStarted() {
        std::unique_lock l(m_);
        return cv_.wait_for(l, kWait, [&] { return started_; });
    }
    // Both the callback and the notification of one arrival; their times.
    std::optional<std::pair<Clock::time_point, Clock::time_point>> waitArrival() {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, kWait, [&] { return fieldAt_ && notifiedAt_; })) return std::nullopt;
        auto both = std::make_pair(*fieldAt_, *notifiedAt_);
        fieldAt_.reset();
        notifiedAt_.reset();
        return both;
    }
    bool waitGone() {
        std::unique_lock l(m_);
        return cv_.wait_for(l, kWait, [&] { return !present_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool started_ = false;
    bool present_ = false;
    std::optional<Clock::time_point> fieldAt_;
    std::optional<Clock::time_point> notifiedAt_;
};

bool sendControl(const std::string& line) {
    auto reply = nfc::sendDriverControlRequest(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
    return reply && reply->rfind("ok", 0) == 0;
}

void BM_FieldOnToClientAndNotification(benchmark::State& state) {
    bench::Load load(state.range(0) != 0);
    tapnard::bench::useDeviceRoot("tapnard-field-notification-bench");
    dispatch::useThreads();
    if (!nfc::installDefaultDriverScenario()) return state.SkipWithError("cannot write the controller's scenario");
    if (!testing::entitleSelf(plist::Value::dictionary({{tapnard::kNFHardwareManagerEntitlement, plist::Value(true)}})))
        return state.SkipWithError("cannot entitle this process");
    testing::ProcessHarness harness;
    auto job = testing::ProcessHarness::jobFromTemplate(kJobTemplate, TAPNARD_BINARY);
    if (!job || !harness.install(*job) || !harness.start()) return state.SkipWithError("the daemon did not start");

    // A watcher as another process is: through the system broker the launcher serves.
    if (!notify::connectToSystemBroker()) return state.SkipWithError("no system broker");
    auto heard = std::make_shared<Heard>();
    int token = notify::NOTIFY_TOKEN_INVALID;
    auto watcher = dispatch::Queue::createSerial("bench.watcher");
    if (notify::notify_register_dispatch(kFieldOn, &token, watcher, [heard](int) { heard->notified(); }) !=
        notify::NOTIFY_STATUS_OK)
        return state.SkipWithError("cannot watch the notification");

    auto connection = q::ObjectConnection::toService(tapnard::kNFHardwareManagerServiceName);
    if (!connection) return state.SkipWithError("no connection to the daemon");
    connection->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
    connection->setExportedInterface(tapnard::NFHardwareManagerCallbacksInterface());
    connection->setExportedObject<tapnard::NFHardwareManagerCallbacks>(heard);
    connection->resume();
    connection->remoteObjectProxy<NFHardwareManagerInterface>().call<&NFHardwareManagerInterface::queueFieldDetectSession>(
        kCallback, [](std::optional<uint64_t>, tapnard::NFErrorOrNone) {});
    if (!heard->waitStarted()) {
        connection->invalidate();
        return state.SkipWithError(("the field-detect session did not start: " + harness.output(kLabel)).c_str());
    }

    std::vector<double> toClient, toNotification;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!sendControl("field on")) {
            state.SkipWithError("the controller refused the field");
            break;
        }
        auto arrival = heard->waitArrival();
        if (!arrival) {
            state.SkipWithError("the field was not heard of");
            break;
        }
        const double client = std::chrono::duration<double>(arrival->first - start).count();
        const double notification = std::chrono::duration<double>(arrival->second - start).count();
        state.SetIterationTime(std::max(client, notification));
        toClient.push_back(client * 1e6);
        toNotification.push_back(notification * 1e6);
        if (!sendControl("field off") || !heard->waitGone()) {
            state.SkipWithError("the field's loss was not heard of");
            break;
        }
    }
    notify::notify_cancel(token);
    connection->invalidate();
    harness.stop(kLabel);
    if (toClient.empty()) return;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["client_p50_us"] = median(toClient);
    state.counters["notification_p50_us"] = median(toNotification);
}
// Each iteration waits out the daemon's 0.25 s before the field's loss is believed.
BENCHMARK(BM_FieldOnToClientAndNotification)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
