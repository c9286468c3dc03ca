// Seamlo between two devices' daemon owners on one in-process medium, each with its own feature
// object: a 64 KiB-sized message (the largest a send takes) written in chunks of the link's usable
// size and put back together on the other side, and the time from one device's start of
// advertising to the other's discovered activity. Queues run on the manual scheduler and time on
// the manual clock, so the throughput measures the daemon's and the LE layer's work per message
// (framing, chunking, the medium's write and answer, reassembly), not air time; the latency's
// "air_ms" counter is the medium's simulated time, stepped 10 ms at a time.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/Medium.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Sink.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLObject.h"
#include "nearbeld/NBLSeamlo.h"

namespace {

using namespace kestros;
using namespace nearbeld;
using Bytes = std::vector<uint8_t>;

const bt::DeviceRecord kWrist{"3D8A51F0-6C27-4E94-B1A3-58E0C7F24B69", "Quendry", "Watch3,1", "Watch", "15K204"};
const bt::DeviceRecord kPhone{"B7042E9C-15DA-4F38-9C6E-A2F1083D5E74", "Harlowe", "Phone9,1", "Phone", "15K204"};
constexpr size_t kMessage = 65535;

// One device root, the manual clock and scheduler for the whole run; the owners outlive the
// process's platform layer, so the run ends without tearing them down.
void setUpOnce() {
    static bool done = [] {
        auto root = std::filesystem::temp_directory_path() / "nearbeld-seamlo-bench";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        root::setRoot(root);
        time::setClock(std::make_shared<time::ManualClock>());
        dispatch::useManualScheduler();
        log::setStderrEnabled(false);
        return true;
    }();
    (void)done;
}

struct Event {
    std::string type;
    std::string peer;
    Bytes data;
};

// Two devices, each with its owner and one Seamlo feature object whose events are kept.
struct TwoDevices {
    std::shared_ptr<bt::Medium> medium = bt::Medium::create();
    std::shared_ptr<bt::Station> stationA = bt::Station::join(medium, kWrist);
    std::shared_ptr<bt::Station> stationB = bt::Station::join(medium, kPhone);
    std::shared_ptr<DaemonBluetooth> ownerA = DaemonBluetooth::makeOnStation(stationA);
    std::shared_ptr<DaemonBluetooth> ownerB = DaemonBluetooth::makeOnStation(stationB);
    std::vector<Event> onA, onB;
    std::shared_ptr<NBLSeamlo> a = NBLSeamlo::initOnOwner(ownerA, stationA, sink(onA));
    std::shared_ptr<NBLSeamlo> b = NBLSeamlo::initOnOwner(ownerB, stationB, sink(onB));

    TwoDevices() { dispatch::drain(); }
    ~TwoDevices() {
        a.reset();
        b.reset();
        dispatch::drain();
        ownerA.reset();
        ownerB.reset();
        dispatch::drain();
    }
    static std::function<void(const Object&)> sink(std::vector<Event>& into) {
        return [&into](const Object& m) {
            Event e{m.textFor("kEventType").value_or(""), m.textFor("kPuckUUID").value_or(""), {}};
            if (const Object* d = m.get("kSeamloData")) e.data = d->bytesValue();
            into.push_back(std::move(e));
        };
    }
    static bool has(const std::vector<Event>& events, const std::string& type) {
        for (const auto& e : events)
            if (e.type == type) return true;
        return false;
    }
    static Object request(const char* type) { return Object::dictionary({{"kEventType", Object::text(type)}}); }
};

void BM_SeamloSend64KiB(benchmark::State& state) {
    setUpOnce();
    if (!bt::le_settings::save({static_cast<uint16_t>(state.range(0)), {}}).ok())
        return state.SkipWithError("cannot write the radio settings");
    TwoDevices d;
    Object connect = TwoDevices::request("kSeamloRequestConnectToPeer");
    connect.set("kSeamloArgumentPeerUUID", Object::text(kWrist.uniqueID));
    d.b->messageArrived(connect);
    dispatch::drain();
    if (!TwoDevices::has(d.onB, "kSeamloDidConnectToPeer")) return state.SkipWithError("the link did not come up");

    Bytes message(kMessage);
    for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 131 + 7);
    for (auto _ : state) {
        state.PauseTiming();
        d.onA.clear();
        d.onB.clear();
        Object send = TwoDevices::request("kSeamloRequestSendData");
        send.set("kSeamloArgumentPeerUUID", Object::text(kWrist.uniqueID));
        send.set("kSeamloData", Object::bytes(message));
        state.ResumeTiming();
        d.b->messageArrived(send);
        dispatch::drain();
        state.PauseTiming();
        if (d.onA.size() != 1 || d.onA[0].type != "kSeamloDidReceiveData" || d.onA[0].data != message) {
            state.SkipWithError("the message did not arrive whole");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMessage));
}
BENCHMARK(BM_SeamloSend64KiB)->Arg(23)->Arg(185)->ArgName("mtu")->Unit(benchmark::kMillisecond);

// The advertising side is A's Seamlo feature; the scanning side is B's owner itself, whose
// discovered-activity post is what B's features hear.
void BM_SeamloAdvertiseToDiscovered(benchmark::State& state) {
    setUpOnce();
    if (!bt::le_settings::save({23, {}}).ok()) return state.SkipWithError("cannot write the radio settings");
    const Bytes activity{0x5A, 0x17, 0xC3, 0x08, 0xE1};
    double airMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = std::make_unique<TwoDevices>();
        bool discovered = false;
        auto token = notify::NotificationCenter::defaultCenter().addObserver(
            "nDBDiscoveredActivity", d->ownerB.get(), [&discovered](const notify::Notification&) { discovered = true; });
        const int scanner = 0;
        d->ownerB->addScanningRateTypeForDeviceType(DBDeviceTypeSeamlo, &scanner);
        if (!d->ownerB->startDeviceScan(DBDeviceTypeSeamlo, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        &scanner)) {
            state.SkipWithError("the scan was refused");
            break;
        }
        dispatch::drain();
        Object advertise = TwoDevices::request("kSeamloRequestStartAdvertisingOfType");
        advertise.set("kSeamloType", Object::int64(0));
        advertise.set("kSeamloData", Object::bytes(activity));
        state.ResumeTiming();
        d->a->messageArrived(advertise);
        dispatch::drain();
        int steps = 0;
        while (!discovered && steps < 1000) {
            dispatch::advance(std::chrono::milliseconds(10));
            ++steps;
        }
        state.PauseTiming();
        notify::NotificationCenter::defaultCenter().removeObserver(token);
        if (!discovered) {
            state.SkipWithError("the activity was not discovered within 10 s");
            break;
        }
        airMs += steps * 10.0;
        d->ownerB->stopAllDeviceScans(&scanner);
        d.reset();
        state.ResumeTiming();
    }
    state.counters["air_ms"] = benchmark::Counter(airMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SeamloAdvertiseToDiscovered)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    // The owners and the platform layer they use go with the process.
    std::_Exit(0);
}
