// The time from a Wi-Fi link-quality report to the link-preference notification (1300) it causes:
// the report reaches the daemon's Wi-Fi service (from the simulated Wi-Fi device, or straight
// into the service's report callback), which takes it onto the hand-over queue and asks for a
// pass; the pass moves voice between Wi-Fi and cellular and the telephony client's controller
// sends the notification. Each round alternates a good and
// a weak signal so that every report changes the link. The manual clock moves a minute between
// rounds (outside the measured time) so that no ping-pong or stickiness gate holds a pass back.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_WiFiClient.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "coexordd/WiFi/CXN_WiFiService.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

using kestros::plist::Value;
namespace net = kestros::net;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDevice = "en0";

class InterRATPolicy : public CXN_PolicyManager {
public:
    bool iRATSupported() override { return true; }
};

// Counts the link-preference notifications.
class SignallingClient : public CXO_iRATClientController {
public:
    // Waits (bounded) until more than `seen` notifications were sent, serving the main run loop
    // meanwhile (the simulated device delivers its reports there); answers the count.
    size_t waitBeyond(size_t seen) {
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (count() <= seen && std::chrono::steady_clock::now() < until)
            kestros::runloop::RunLoop::main()->runOnce(kestros::runloop::kDefaultMode, 50us);
        return count();
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

protected:
    void sendLinkPreference(uint64_t id, const Value&) override {
        if (id != kCXOLinkPreferenceNotification) return;
        std::lock_guard lock(mutex_);
        ++count_;
    }

private:
    std::mutex mutex_;
    size_t count_ = 0;
};

Value report(int64_t snr) {
    return Value::dictionary({{"RSSI", Value(int64_t(-52))}, {"SNR", Value(snr)}, {"CCA", Value(int64_t(10))}});
}

// The daemon's side as it runs, made once for both benchmarks and kept to the end of the process
// (the Wi-Fi controller's release waits on the main queue, which the benchmark thread serves).
struct World {
    std::shared_ptr<kestros::time::ManualClock> clock = std::make_shared<kestros::time::ManualClock>();
    std::shared_ptr<CXO_HandoverManager> manager;
    std::shared_ptr<CXN_WiFiController> wifi;
    std::shared_ptr<coexordd::CXN_WiFiService> service;
    std::shared_ptr<SignallingClient> client;
    bool weak = true;

    World() {
        char dir[] = "/tmp/coexordd-bench-XXXXXX";
        kestros::root::setRoot(::mkdtemp(dir));
        kestros::time::setClock(clock);
        CXN_InstallPolicyManager(std::make_shared<InterRATPolicy>());
        CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
        // An associated, powered Wi-Fi device that carries the default route.
        net::WiFiSimulator::attachDevice(kDevice);
        net::WiFiSimulator::setManagerPowered(true);
        net::WiFiSimulator::setDevicePowered(kDevice, true);
        net::WiFiNetworkInfo network;
        network.band = net::WiFiBand::Band5GHz;
        network.properties = Value::dictionary({{"SSID_STR", Value("Saltmarsh Annex")},
                                                {"BSSID", Value("02:1c:44:90:cc:0e")},
                                                {"CHANNEL", Value(int64_t(36))},
                                                {"AP_MODE", Value(int64_t(2))},
                                                {"RSSI", Value(int64_t(-52))},
                                                {"SNR", Value(int64_t(38))}});
        net::WiFiSimulator::setNetwork(kDevice, network);
        (void)net::SimulatedNetwork::shared().setDefaultRouteInterface(net::AddressFamily::IPv4, kDevice);
        CXN_InstallWiFiClientFactory();

        manager = CXO_HandoverManager::CXO_HandoverManagerSingleton();
        wifi = std::make_shared<CXN_WiFiController>();
        wifi->initWithConnection(nullptr, 1);
        for (int i = 0; i < 200 && !CXO_WiFiServiceOfController(wifi); ++i)
            kestros::runloop::RunLoop::main()->runOnce(kestros::runloop::kDefaultMode, 5ms);
        service = CXO_WiFiServiceOfController(wifi);
        if (!service) return;
        manager->updateControllerSession(wifi, 1);
        client = std::make_shared<SignallingClient>();
        client->initWithConnection(nullptr, 7);
        manager->updateControllerSession(client, 7);
        manager->updateControllerState(Value::dictionary(
            {{"kMessageId", Value(uint64_t(400))},
             {"kClientType", Value(uint64_t(ClientTelvane))},
             {"kMessageArgs",
              Value::dictionary({{"kCXOApplicationTypeList",
                                  Value::array({Value::dictionary({{"kCXOApplicationType", Value(uint64_t(1))},
                                                                   {"kCXODesiredLinkQoS", Value(uint64_t(0))},
                                                                   {"kCXODesiredBandwidth", Value(uint64_t(0))}})})}})}}));
        manager->getQueue()->sync([] {});
        kestros::runloop::RunLoop::main()->runOnce(kestros::runloop::kDefaultMode, 10ms);
    }

    // One round per iteration: a report that moves voice, timed until its notification.
    template <class Deliver>
    void rounds(benchmark::State& state, Deliver deliver) {
        if (!service) {
            state.SkipWithError("the Wi-Fi service did not come up");
            return;
        }
        size_t missed = 0;
        for (auto _ : state) {
            clock->advance(60s);
            manager->getQueue()->sync([] {});
            const size_t seen = client->count();
            const auto start = std::chrono::steady_clock::now();
            deliver(report(weak ? 8 : 38));
            const size_t now = client->waitBeyond(seen);
            const auto end = std::chrono::steady_clock::now();
            if (now <= seen) ++missed;
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            weak = !weak;
        }
        state.counters["reports_without_notification"] = double(missed);
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

// From the simulated device: the time includes its event transport.
void BM_DeviceReportToLinkPreferenceNotification(benchmark::State& state) {
    world().rounds(state, [](const Value& r) { net::WiFiSimulator::postLinkQuality(kDevice, r); });
}
BENCHMARK(BM_DeviceReportToLinkPreferenceNotification)->UseManualTime()->Iterations(200);

// From the Wi-Fi service's report callback, as the device client calls it: the daemon's own path.
void BM_ServiceReportToLinkPreferenceNotification(benchmark::State& state) {
    world().rounds(state, [](const Value& r) { world().service->linkQualityReport(r); });
}
BENCHMARK(BM_ServiceReportToLinkPreferenceNotification)->UseManualTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
