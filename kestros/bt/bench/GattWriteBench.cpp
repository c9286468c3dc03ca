// GATT writes with response between two stations of one process on an in-process medium: 64 KiB
// in chunks of the link's MTU minus 3, each written when the last one is answered, as a central
// sends a message to a peripheral. Measures the LE layer's per-write cost (encoding, the medium's
// request and answer, the queue hops), not air time.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/Medium.h"
#include "kestros/root/Root.h"

namespace {

using namespace kestros;
using namespace kestros::bt;

const UUID kService = *UUID::parse("5B1C7E20-4A93-4D6F-9E02-7C41B8D3A615");
const UUID kCharacteristic = *UUID::parse("C3A90F42-18E7-4B5D-A6C1-2F84D07E9B3A");
constexpr size_t kMessage = 64 * 1024;

// Answers each write as it arrives. The manager holds its delegate weakly, so the benchmark keeps
// the shared pointer for the whole run.
struct Peripheral : PeripheralManagerDelegate {
    std::weak_ptr<PeripheralManager> manager;
    size_t received = 0;
    void peripheralManagerDidUpdateState(PeripheralManager&) override {}
    void peripheralManagerDidReceiveWriteRequests(PeripheralManager& m, const std::vector<ATTRequest>& requests) override {
        for (auto& r : requests) {
            received += r.value.size();
            // The central sends its next chunk only after this answer, so the message would stall
            // without it.
            m.respond(r, ATTResult::Success);
        }
    }
};

// Turns the callbacks into a counter the benchmark thread can wait on. The set-up callbacks each
// add one step; during a message only the last answer does, and the writes in between are chained
// on the manager's queue.
struct Central : CentralManagerDelegate, RemotePeripheralDelegate {
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    size_t left = 0;
    size_t chunk = 20;
    std::shared_ptr<RemoteCharacteristic> characteristic;
    void advance() {
        std::lock_guard l(m);
        ++step;
        cv.notify_all();
    }
    void wait(int target) {
        std::unique_lock l(m);
        // Testing the counter rather than a bare signal means a step that was made before the wait
        // began is not missed.
        cv.wait_for(l, std::chrono::seconds(30), [&] { return step >= target; });
    }
    void centralManagerDidUpdateState(CentralManager&) override {}
    void centralManagerDidConnectPeripheral(CentralManager&, const std::shared_ptr<RemotePeripheral>&) override { advance(); }
    void peripheralDidDiscoverServices(RemotePeripheral&, const std::optional<Error>&) override { advance(); }
    void peripheralDidDiscoverCharacteristics(RemotePeripheral&, const std::shared_ptr<RemoteService>& s,
                                              const std::optional<Error>&) override {
        // Stored before advance, whose lock makes it visible to the thread that waits for the
        // step.
        characteristic = s->characteristics().at(0);
        advance();
    }
    void peripheralDidWriteValue(RemotePeripheral& p, const std::shared_ptr<RemoteCharacteristic>& c,
                                 const std::optional<Error>& e) override {
        // A failed write would break the chain and spoil the measurement, so the process ends at
        // once.
        if (e) std::abort();
        if (left == 0) return advance();
        // The last chunk may be shorter: at MTU 23 the message is 3276 chunks of 20 bytes and one
        // of 16.
        size_t n = std::min(left, chunk);
        left -= n;
        p.writeValue(Bytes(n, 0x5A), c);
    }
};

void BM_GattWrite64KiB(benchmark::State& state) {
    const auto mtu = static_cast<uint16_t>(state.range(0));
    static const auto root = std::filesystem::temp_directory_path() / "kestros-bt-gatt-bench";
    std::filesystem::create_directories(root);
    // The offered MTU is a setting under the device root, so the root is set first and the setting
    // saved before any link is made.
    root::setRoot(root);
    if (!le_settings::save({mtu, {}}).ok()) return state.SkipWithError("cannot write the settings");

    auto medium = Medium::create();
    auto a = Station::join(medium, {"0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47", "Oriel", "", "", ""},
                           dispatch::Queue::createSerial("bench.a"));
    auto b = Station::join(medium, {"9D2E5B70-1C8A-4F36-B4E1-7A0C3D96E258", "Tamsin", "", "", ""},
                           dispatch::Queue::createSerial("bench.b"));
    auto onA = std::make_shared<Peripheral>();
    auto onB = std::make_shared<Central>();
    // The options are positional: no power alert, then the station. The central's list below has
    // the system-events flag in between.
    auto peripheral = PeripheralManager::create(onA, dispatch::Queue::createSerial("bench.pm"), {false, a});
    auto central = CentralManager::create(onB, dispatch::Queue::createSerial("bench.cm"), {false, false, b});
    auto service = std::make_shared<MutableService>(kService, true);
    // Without a value the characteristic is dynamic, so writes reach the delegate as requests. It
    // needs both the write property and the write permission, as the permission decides what a
    // peer may do.
    service->characteristics = {std::make_shared<MutableCharacteristic>(kCharacteristic, characteristic_property::kWrite,
                                                                         std::nullopt, attribute_permission::kWriteable)};
    peripheral->addService(service);
    std::shared_ptr<RemotePeripheral> remote;
    // The peer may not be in range at once, so this polls for up to 1000 rounds of a millisecond.
    for (int i = 0; i < 1000 && !remote; ++i) {
        auto found = central->retrievePeripherals({*UUID::parse("0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47")});
        if (!found.empty()) remote = found[0];
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!remote) return state.SkipWithError("the peer is not in range");
    // Set before discovery because those answers go to the peripheral's own delegate, while the
    // connection is reported to the manager's.
    remote->setDelegate(onB);
    central->connect(remote);
    onB->wait(1);
    remote->discoverServices({kService});
    onB->wait(2);
    remote->discoverCharacteristics({}, remote->services().at(0));
    onB->wait(3);
    // A write request spends three bytes of the MTU on its opcode and attribute handle.
    onB->chunk = remote->attMTU() - 3;
    // Connecting and the two discoveries have used steps 1 to 3; each message then adds one.
    int target = 3;
    for (auto _ : state) {
        // The first chunk is sent right here, so only the remainder is left to the callback.
        onB->left = kMessage - onB->chunk;
        remote->writeValue(Bytes(onB->chunk, 0x5A), onB->characteristic);
        onB->wait(++target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
    // Rounded up: 3277 writes for chunks of 20 bytes, 361 for chunks of 182.
    state.counters["writes"] = static_cast<double>((kMessage + onB->chunk - 1) / onB->chunk);
    central->cancelPeripheralConnection(remote);
}
// The work runs on the queues while this thread sleeps, so its CPU time would say little;
// wall-clock time is reported instead.
BENCHMARK(BM_GattWrite64KiB)->Arg(23)->Arg(185)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
