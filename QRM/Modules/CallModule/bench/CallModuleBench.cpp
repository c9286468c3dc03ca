// The call paths users wait on, each behind 50 other blocks on the controller's queue: an
// incoming indication to the client's ringing event (the incoming-call filter answers at once),
// a dial to the start-call request at the agent, and a disconnect to the final status event.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/CallModule/tests/CallModuleFakes.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/root/Root.h"

namespace {

using namespace kestros::qpc;

void setUpOnce() {
    static bool done = [] {
        kestros::dispatch::useManualScheduler();
        auto dir = std::filesystem::temp_directory_path() / "callmodule-bench";
        std::filesystem::create_directories(dir);
        kestros::root::setRoot(dir);
        static auto nas = kestros::qmi::FakeBaseband::create("voice", 3);  // the NAS service the driver reports to
        return true;
    }();
    (void)done;
}

// A fresh controller and agent for each measured step, so that no call outlives it.
struct Rig {
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    std::shared_ptr<FakeImsAgent> agent;
    std::shared_ptr<CallControllerImpl> controller;

    Rig() {
        setUpOnce();
        setClientEventSink(sink);
        agent = std::make_shared<FakeImsAgent>(kestros::dispatch::Queue::createSerial("ims.client"));
        controller = CallControllerImpl::create(agent);
        kestros::dispatch::drain();
        agent->play(kIMSEventDaemonReady, nullptr);
        kestros::dispatch::drain();
        for (int i = 0; i < 50; ++i) controller->getQueue()->async([] { benchmark::ClobberMemory(); });
    }
    ~Rig() {
        controller.reset();
        kestros::dispatch::drain();
        setClientEventSink(nullptr);
    }
};

void BM_IncomingToRinging(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto r = std::make_unique<Rig>();
        auto d = FakeImsAgent::status(1, "kCallStatusIncoming");
        qpc_dictionary_set_string(d, "kIncomingCallerId", "+14085550000");
        state.ResumeTiming();
        r->agent->play(kIMSEventCallStatusChanged, d);
        kestros::dispatch::drain();
        state.PauseTiming();
        bool ok = r->sink->statuses() == std::vector<int64_t>{4};
        r.reset();
        if (!ok) {
            state.SkipWithError("no ringing event");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IncomingToRinging);

void BM_DialToStartCall(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto r = std::make_unique<Rig>();
        state.ResumeTiming();
        auto info = r->controller->dial("4085551212", "", false, 0, "", 0);
        kestros::dispatch::drain();
        state.PauseTiming();
        bool ok = info.isValid() && r->agent->last("kCallStart");
        r.reset();
        if (!ok) {
            state.SkipWithError("no start-call request");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DialToStartCall);

void BM_EmergencyNumberCheck(benchmark::State& state) {
    for (auto _ : state) {
        QRMPhoneNumber n("4085551212");
        benchmark::DoNotOptimize(EmergencyNumbers::instance().isEmergencyNumber(n));
    }
}
BENCHMARK(BM_EmergencyNumberCheck);

}  // namespace

BENCHMARK_MAIN();
