// Two devices' Seamlo feature objects, each on its own shared Bluetooth owner and station of one
// in-process medium, served by this process's main queue as the daemon serves them:
// - a 65,535-byte message (the largest one) from a linked peer's send request until the other side
//   hands it on whole, at MTU 23 and 185, beside a bare GATT write loop of the same bytes at the
//   same MTU on the same medium (the ratio is printed after the table);
// - an activity from the advertiser's start request until the scanning peer reports it.
// They measure the daemon's and the LE layer's own cost (framing, reassembly, the medium's hops,
// the queue turns), not air time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/Medium.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/root/Root.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLSeamlo.h"
#include "nearbeld/QPCConnection.h"

namespace {

namespace bt = kestros::bt;
using nearbeld::DaemonBluetooth;
using nearbeld::NBLSeamlo;
using nearbeld::Object;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kMessage = 65535;
constexpr auto kTimeout = std::chrono::seconds(30);

bt::DeviceRecord record(const char* id, const char* name) { return {id, name, "Watch3,1", "Watch", "15K204"}; }

// A device root of this run, removed at exit.
void useScratchRoot() {
    static const std::filesystem::path root = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nearbeld-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        return std::filesystem::path(tmpl);
    }();
    kestros::root::setRoot(root);
}

bool serveUntil(const std::function<bool()>& done) { return kestros::dispatch::runMainQueueUntil(done, kTimeout); }

Object request(const char* type, std::initializer_list<std::pair<std::string, Object>> more) {
    Object o = Object::dictionary({{"kEventType", Object::text(type)}});
    for (const auto& [k, v] : more) o.set(k, v);
    return o;
}

// One device: its station, shared owner and Seamlo object; what the object tells its client.
struct Device {
    bt::DeviceRecord self;
    std::shared_ptr<bt::Station> station;
    std::shared_ptr<DaemonBluetooth> owner;
    std::shared_ptr<NBLSeamlo> seamlo;
    std::vector<Object> events;

    Device(const std::shared_ptr<bt::Medium>& medium, bt::DeviceRecord record) : self(std::move(record)) {
        station = bt::Station::join(medium, self);
        owner = DaemonBluetooth::makeOnStation(station);
        seamlo = NBLSeamlo::initOnOwner(owner, station, [this](const Object& m) { events.push_back(m); });
    }
    ~Device() {
        seamlo.reset();
        owner.reset();
        kestros::dispatch::drain();
        station.reset();
    }
    // The first event of a type from index `from` on; nullptr when none yet.
    const Object* find(const char* type, size_t from = 0) const {
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].textFor("kEventType") == type) return &events[i];
        return nullptr;
    }
};

// Two devices on one medium with a settled link size; nullptr-free once ok() holds.
struct Pair {
    std::shared_ptr<bt::Medium> medium = bt::Medium::create();
    std::unique_ptr<Device> a, b;
    std::string error;

    explicit Pair(uint16_t mtu) {
        useScratchRoot();
        bt::le_settings::Settings s;
        s.mtu = mtu;
        if (!bt::le_settings::save(s).ok()) {
            error = "cannot write the LE settings";
            return;
        }
        a = std::make_unique<Device>(medium, record("5C2E91B7-3A04-4D6F-8E1B-A7D3960C2F48", "Tirwen"));
        b = std::make_unique<Device>(medium, record("9F14C6A2-7B3E-4E58-B0D9-12E8A5C7F306", "Maelor"));
        if (!serveUntil([&] { return a->seamlo->isServiceAdded() && b->seamlo->isServiceAdded(); }))
            error = "the Seamlo service was not added";
    }
    ~Pair() {
        a.reset();
        b.reset();
    }
};

// ---- Seamlo message throughput ----------------------------------------------------------------

void BM_SeamloMessage64KiB(benchmark::State& state) {
    Pair pair(static_cast<uint16_t>(state.range(0)));
    if (!pair.error.empty()) return state.SkipWithError(pair.error.c_str());
    Device& a = *pair.a;
    Device& b = *pair.b;
    const std::string peer = a.self.uniqueID;
    b.seamlo->messageArrived(request("kSeamloRequestConnectToPeer", {{"kSeamloArgumentPeerUUID", Object::text(peer)}}));
    if (!serveUntil([&] { return b.find("kSeamloDidConnectToPeer") && a.find("kSeamloDidConnectToPeer"); }))
        return state.SkipWithError("the peers did not link");
    if (auto e = b.find("kSeamloDidConnectToPeer")->textFor("kError"); e && !e->empty())
        return state.SkipWithError(e->c_str());

    Bytes message(kMessage);
    for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 3);
    for (auto _ : state) {
        a.events.clear();
        b.events.clear();
        auto send = request("kSeamloRequestSendData", {{"kSeamloArgumentPeerUUID", Object::text(peer)},
                                                       {"kSeamloData", Object::bytes(message)}});
        const auto start = Clock::now();
        b.seamlo->messageArrived(send);
        if (!serveUntil([&] { return a.find("kSeamloDidReceiveData") != nullptr; }))
            return state.SkipWithError("the message did not arrive");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The sender's own result comes with the last write's answer; the next send waits for it.
        if (!serveUntil([&] { return b.find("kSeamloRequestSendData") != nullptr; }))
            return state.SkipWithError("the sender heard no result");
        const Object* got = a.find("kSeamloDidReceiveData");
        const Object* data = got->get("kSeamloData");
        if (!data || data->bytesValue() != message) return state.SkipWithError("the message arrived damaged");
        if (auto e = b.find("kSeamloRequestSendData")->textFor("kError"); e && !e->empty())
            return state.SkipWithError(e->c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
    b.seamlo->messageArrived(request("kSeamloRequestDisconnectFromPeer", {{"kSeamloArgumentPeerUUID", Object::text(peer)}}));
    serveUntil([&] { return a.find("kSeamloDidDisconnectFromPeer") != nullptr; });
}
BENCHMARK(BM_SeamloMessage64KiB)->Arg(23)->Arg(185)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The same bytes as bare GATT writes with response ------------------------------------------

const kestros::UUID kService = *kestros::UUID::parse("3E7A1C52-9B04-4F8D-A6E1-5D20C9B7F418");
const kestros::UUID kCharacteristic = *kestros::UUID::parse("B81F4D26-7C3A-4E95-8D0B-61A9E2F3C507");

struct GattPeripheral : bt::PeripheralManagerDelegate {
    size_t received = 0;
    void peripheralManagerDidUpdateState(bt::PeripheralManager&) override {}
    void peripheralManagerDidReceiveWriteRequests(bt::PeripheralManager& m, const std::vector<bt::ATTRequest>& requests) override {
        for (auto& r : requests) {
            received += r.value.size();
            m.respond(r, bt::ATTResult::Success);
        }
    }
};

struct GattCentral : bt::CentralManagerDelegate, bt::RemotePeripheralDelegate {
    int step = 0;
    bool failed = false;
    size_t left = 0;
    size_t chunk = 20;
    std::shared_ptr<bt::RemoteCharacteristic> characteristic;
    void centralManagerDidUpdateState(bt::CentralManager&) override {}
    void centralManagerDidConnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::RemotePeripheral>&) override { ++step; }
    void peripheralDidDiscoverServices(bt::RemotePeripheral&, const std::optional<kestros::Error>&) override { ++step; }
    void peripheralDidDiscoverCharacteristics(bt::RemotePeripheral&, const std::shared_ptr<bt::RemoteService>& s,
                                              const std::optional<kestros::Error>&) override {
        characteristic = s->characteristics().at(0);
        ++step;
    }
    void peripheralDidWriteValue(bt::RemotePeripheral& p, const std::shared_ptr<bt::RemoteCharacteristic>& c,
                                 const std::optional<kestros::Error>& e) override {
        if (e) failed = true;
        if (e || left == 0) return void(++step);
        size_t n = std::min(left, chunk);
        left -= n;
        p.writeValue(Bytes(n, 0x5A), c);
    }
};

void BM_GattWrite64KiB(benchmark::State& state) {
    useScratchRoot();
    if (!bt::le_settings::save({static_cast<uint16_t>(state.range(0)), {}}).ok())
        return state.SkipWithError("cannot write the LE settings");
    auto medium = bt::Medium::create();
    const auto peripheralRecord = record("0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47", "Oriel");
    auto stationA = bt::Station::join(medium, peripheralRecord);
    auto stationB = bt::Station::join(medium, record("6D2E5B70-1C8A-4F36-B4E1-7A0C3D96E258", "Tamsin"));
    auto onA = std::make_shared<GattPeripheral>();
    auto onB = std::make_shared<GattCentral>();
    auto main = kestros::dispatch::Queue::main();
    auto peripheral = bt::PeripheralManager::create(onA, main, {false, stationA});
    auto central = bt::CentralManager::create(onB, main, {false, false, stationB});
    auto service = std::make_shared<bt::MutableService>(kService, true);
    service->characteristics = {std::make_shared<bt::MutableCharacteristic>(
        kCharacteristic, bt::characteristic_property::kWrite, std::nullopt, bt::attribute_permission::kWriteable)};
    peripheral->addService(service);
    std::shared_ptr<bt::RemotePeripheral> remote;
    serveUntil([&] {
        auto found = central->retrievePeripherals({*kestros::UUID::parse(peripheralRecord.uniqueID)});
        if (!found.empty()) remote = found[0];
        return remote != nullptr;
    });
    if (!remote) return state.SkipWithError("the peer is not in range");
    remote->setDelegate(onB);
    central->connect(remote);
    serveUntil([&] { return onB->step >= 1; });
    remote->discoverServices({kService});
    serveUntil([&] { return onB->step >= 2; });
    if (remote->services().empty()) return state.SkipWithError("the service was not found");
    remote->discoverCharacteristics({}, remote->services().at(0));
    if (!serveUntil([&] { return onB->step >= 3; })) return state.SkipWithError("the characteristic was not found");
    onB->chunk = remote->attMTU() - 3;
    int target = 3;
    for (auto _ : state) {
        const auto start = Clock::now();
        onB->left = kMessage - onB->chunk;
        remote->writeValue(Bytes(onB->chunk, 0x5A), onB->characteristic);
        if (!serveUntil([&] { return onB->step > target; }) || onB->failed) return state.SkipWithError("a write failed");
        ++target;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
    state.counters["writes"] = static_cast<double>((kMessage + onB->chunk - 1) / onB->chunk);
    central->cancelPeripheralConnection(remote);
    kestros::dispatch::drain();
}
BENCHMARK(BM_GattWrite64KiB)->Arg(23)->Arg(185)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Advertise to discovered ------------------------------------------------------------------

// A client connection that leads nowhere: the feature only reports discoveries to a client it has.
std::shared_ptr<nearbeld::QPCConnection> silentClient() {
    return std::make_shared<nearbeld::QPCConnection>(kestros::qpc::qpc_connection_t{});
}

void BM_SeamloAdvertiseToDiscovered(benchmark::State& state) {
    Pair pair(bt::kDefaultATTMTU);
    if (!pair.error.empty()) return state.SkipWithError(pair.error.c_str());
    Device& a = *pair.a;
    Device& b = *pair.b;
    b.seamlo->setConnection(silentClient());
    b.seamlo->messageArrived(request("kSeamloRequestStartScanningForType", {{"kSeamloType", Object::int64(0)}}));
    if (!serveUntil([&] { return b.find("kSeamloScanningStartedForType") != nullptr || b.seamlo->isScanning(); }))
        return state.SkipWithError("the scan did not start");

    std::vector<double> samples;
    uint32_t round = 0;
    for (auto _ : state) {
        // A payload the scanner has not heard yet: a new activity each round.
        ++round;
        Bytes payload{0x5A, uint8_t(round), uint8_t(round >> 8), uint8_t(round >> 16)};
        b.events.clear();
        const auto start = Clock::now();
        a.seamlo->messageArrived(request("kSeamloRequestStartAdvertisingOfType",
                                         {{"kSeamloType", Object::int64(0)}, {"kSeamloData", Object::bytes(payload)}}));
        auto heard = [&] {
            for (const auto& e : b.events) {
                const Object* d = e.get("kSeamloData");
                if (e.textFor("kEventType") == "kSeamloDiscoveredActivity" && e.textFor("kPuckUUID") == a.self.uniqueID &&
                    d && d->bytesValue() == payload)
                    return true;
            }
            return false;
        };
        if (!serveUntil(heard)) return state.SkipWithError("the activity was not discovered");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
    a.seamlo->messageArrived(request("kSeamloRequestStopAdvertisingOfType", {{"kSeamloType", Object::int64(0)}}));
    b.seamlo->messageArrived(request("kSeamloRequestStopScanningForType", {{"kSeamloType", Object::int64(0)}}));
    kestros::dispatch::drain();
}
BENCHMARK(BM_SeamloAdvertiseToDiscovered)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The table as usual, then each Seamlo throughput beside the bare writes' at the same MTU.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            auto rate = r.counters.find("bytes_per_second");
            if (rate == r.counters.end()) continue;
            rates_[r.benchmark_name()] = rate->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* mtu : {"23", "185"}) {
            auto seamlo = rates_.find(std::string("BM_SeamloMessage64KiB/") + mtu + "/manual_time");
            auto gatt = rates_.find(std::string("BM_GattWrite64KiB/") + mtu + "/manual_time");
            if (seamlo == rates_.end() || gatt == rates_.end() || gatt->second <= 0) continue;
            std::printf("MTU %s: Seamlo %.0f B/s, bare GATT writes %.0f B/s, ratio %.2f\n", mtu, seamlo->second,
                        gatt->second, seamlo->second / gatt->second);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
