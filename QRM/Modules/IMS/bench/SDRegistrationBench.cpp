// What users feel as "Wi-Fi calling available": Wi-Fi becoming available to the registration
// request at the agent, with the IMS PDN already up (instant fakes); and the agent's events
// reaching the manager's callbacks under a burst of 1,000.
#include <filesystem>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "QRM/Modules/CallModule/FakeImsAgent/FakeImsAgentService.h"
#include "QRM/Modules/CallModule/ImsCallAgent.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/time/Clock.h"

namespace {

using namespace kestros::qpc;

constexpr const char* kAgent = "com.quillon.bench.imsagent";
constexpr const char* kControl = "com.quillon.bench.imsagent.control";

void setUpOnce() {
    static bool done = [] {
        // As the tests run it: manual clock and scheduler, everything on this thread.
        kestros::time::setClock(std::make_shared<kestros::time::ManualClock>());
        kestros::dispatch::setTestMode(true);
        kestros::dispatch::mainqueue::setMainThreadToCurrent();
        kestros::dispatch::useManualScheduler();
        kestros::qpc::testing::useInProcessTransport(true);
        auto dir = std::filesystem::temp_directory_path() / "ims-registration-bench";
        std::filesystem::create_directories(dir);
        kestros::root::setRoot(dir);
        SystemDeterminationManager::setClientEventSenderForTests([](int32_t, const qpc_object_t&) {});
        return true;
    }();
    (void)done;
}

size_t countRequests(const FakeImsAgentService& agent, const char* name) {
    size_t n = 0;
    for (const auto& r : agent.requests()) {
        const char* s = qpc_dictionary_get_string(r, "request");
        if (s && std::string(s) == name) ++n;
    }
    return n;
}

void BM_WifiAvailableToRegSendInfo(benchmark::State& state) {
    setUpOnce();
    auto agent = FakeImsAgentService::start(kAgent, kControl);
    auto sd = SystemDeterminationManager::sharedInstance();
    sd->execute_async([sd] {
        sd->initialize_sync(kAgent);
        sd->setRegMaskBit_sync(kRegMaskEnabled, true);
        sd->setCurrentHelperType_sync(SDConnHelperType::kHelperWifi);
        sd->setCountrySetForTests_sync(true);
        SDRegistrationIdentity id;
        id.privateId = "p";
        id.publicIds = {"sip:p"};
        id.domain = "ims.example";
        id.mcc = "310";
        id.mnc = "260";
        sd->setRelayCallingSupport_sync(true, id);
        sd->handleImsPref_sync(3, false);
        sd->handleImsPdpActive_sync(true);
        // Over iWLAN registration waits for the country of origination, asked afresh.
        sd->handleCountryOfOrigination_sync();
    });
    kestros::dispatch::drain();
    for (auto _ : state) {
        const size_t before = countRequests(*agent, "kRegSendInfo");
        event::global::wifiAvailable.fire(true);
        // Until the request is at the agent (the transport may hand it over off this thread).
        int spins = 0;
        while (countRequests(*agent, "kRegSendInfo") == before && ++spins < 1000000)
            if (kestros::dispatch::drain() == 0) std::this_thread::yield();
        if (countRequests(*agent, "kRegSendInfo") == before) {
            state.SkipWithError("no registration request at the agent");
            break;
        }
        state.PauseTiming();
        event::global::wifiAvailable.fire(false);
        kestros::dispatch::drain();
        state.ResumeTiming();
    }
    agent->stop();
    kestros::dispatch::drain();
    SystemDeterminationManager::resetInstanceForTests();
    kestros::dispatch::drain();
}
BENCHMARK(BM_WifiAvailableToRegSendInfo);

// 1,000 registration events at once: none may be lost, and all reach the client queue.
void BM_AgentEventBurst(benchmark::State& state) {
    setUpOnce();
    auto agent = FakeImsAgentService::start(kAgent, kControl);
    auto client = IMSClientCreate(kestros::dispatch::Queue::createSerial("bench.client"), kAgent);
    size_t delivered = 0;
    IMSClientRegisterForNotification(client, kIMSEventRegistrationActive, true,
                                     [&delivered](int32_t, const qpc_object_t&) { ++delivered; });
    kestros::dispatch::drain();
    for (auto _ : state) {
        delivered = 0;
        for (int i = 0; i < 1000; ++i) agent->play(kIMSEventRegistrationActive, nullptr);
        kestros::dispatch::drain();
        if (delivered != 1000) {
            state.SkipWithError(("events lost: " + std::to_string(delivered)).c_str());
            break;
        }
    }
    state.counters["dropped"] = static_cast<double>(client->droppedEvents());
    state.SetItemsProcessed(state.iterations() * 1000);
    client.reset();
    agent->stop();
    kestros::dispatch::drain();
}
BENCHMARK(BM_AgentEventBurst)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
