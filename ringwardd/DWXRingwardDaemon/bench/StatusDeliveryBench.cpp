// A call's status change until each of 10 clients over real sockets has been sent the new call
// list: the telephony report, the provider, the dirty pool's drain on the main queue and the
// fan-out.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestros/dwx/DWXCallServicesConnection.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/telephony/CallSource.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"

namespace {

constexpr int kClients = 10;

void BM_StatusChangeToClientDelivery(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ringwardd-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) kestros::root::setRoot(tmpl);
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kWarning));
    auto source = std::make_shared<FNKScriptedCallSource>();
    FNKSetCallSource(source);
    auto controller = RWDCallStateController::create("com.quillon.dialwick.ringwarddaemon.bench." + std::to_string(::getpid()));
    // Every client is entitled: this process's own entitlement file.
    auto ents = kestros::root::path("/System/Library/Kestros/Entitlements/" + std::string(program_invocation_short_name) + ".plist");
    std::filesystem::create_directories(ents.parent_path());
    {
        FILE* f = fopen(ents.c_str(), "w");
        fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>%s</key><array>"
                   "<string>access-calls</string></array></dict></plist>\n", DWXBundleIdentifierRingwardDaemon);
        fclose(f);
    }
    std::atomic<int> delivered{0};
    std::vector<kestros::qpc::ObjectConnection::Ptr> clients;
    struct Counter : DWXCallServicesClient {
        std::atomic<int>* n;
        // Each delivery wakes the main run loop, so the waiting loop sees it at once.
        void got() {
            n->fetch_add(1);
            kestros::dispatch::Queue::main()->async([] {});
        }
        void handleCurrentCallsChanged(Value) override { got(); }
        void handleCurrentCallsChangedCallDisconnected(Value, Value) override { got(); }
        void handleCallModelStateChanged(Value) override {}
        void handleLocalFrequencyChanged(double, std::vector<std::string>) override {}
        void handleRemoteFrequencyChanged(double, std::vector<std::string>) override {}
        void handleCallControlFailureWithUserInfo(Value) override {}
        void handleNotificationName(std::string, std::string, Value) override {}
        void handleConversationReceivedData(kestros::plist::Bytes, std::string) override {}
    };
    std::string name = "com.quillon.dialwick.ringwarddaemon.bench." + std::to_string(::getpid());
    for (int i = 0; i < kClients; ++i) {
        auto counter = std::make_shared<Counter>();
        counter->n = &delivered;
        auto c = kestros::qpc::ObjectConnection::toService(name);
        c->setRemoteObjectInterface(ringwardDaemonDelegateQPCInterface());
        c->setExportedInterface(callServicesClientQPCInterface());
        c->setExportedObject<DWXCallServicesClient>(counter);
        c->resume();
        // Connect and wait until the service knows the client.
        bool done = false;
        c->remoteObjectProxy<DWXRingwardDaemonDelegate>().call<&DWXRingwardDaemonDelegate::launchForNewCall>([&] { done = true; });
        while (!done) kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 0.01, true);
        clients.push_back(c);
    }
    auto call = source->incomingCall("5550199");
    auto waitFor = [&](int target) {
        while (delivered.load() < target) kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, 1.0, true);
    };
    waitFor(kClients);
    int status = kFNKCallStatusIncoming;
    for (auto _ : state) {
        int target = delivered.load() + kClients;
        status = status == kFNKCallStatusActive ? kFNKCallStatusHeld : kFNKCallStatusActive;
        source->setStatus(call, status);
        waitFor(target);
    }
    state.counters["clients"] = kClients;
    for (auto& c : clients) c->invalidate();
    controller->invalidate();
    FNKSetCallSource(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_StatusChangeToClientDelivery)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
