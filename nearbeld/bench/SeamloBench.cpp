// Two devices' Seamlo feature objects, each on its own shared Bluetooth owner and station, served
// by this process's main queue as the daemon serves them:
// - a 65,535-byte message (the largest one) from a linked peer's send request until the other side
//   hands it on whole, at MTU 23 and 185, on one in-process medium, each round followed by the same
//   bytes as bare GATT writes at the same MTU on that medium: "vs_bare" is the Seamlo rate over the
//   bare rate, "cpu_vs_bare" the bare writes' process CPU time over the Seamlo message's;
// - an activity from the advertiser's start request until the scanning peer reports it, both
//   stations on the broker medium (the daemon's shared owner scans on this process's station).
// They measure the daemon's and the LE layer's own cost (framing, reassembly, the medium's hops,
// the queue turns), not air time.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/Medium.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLSeamlo.h"
#include "nearbeld/QPCConnection.h"

extern char** environ;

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
    mutable std::mutex m;
    std::vector<Object> events;

    // On the owner given, or on one made on the station.
    explicit Device(std::shared_ptr<bt::Station> on, std::shared_ptr<DaemonBluetooth> madeOn = nullptr)
        : self(on->device()), station(on), owner(madeOn ? std::move(madeOn) : DaemonBluetooth::makeOnStation(on)) {
        // The LE layer answers some GATT requests on the station's queue rather than the main one, so
        // events may come from another thread: kept under a lock, and the main queue is woken so
        // that a waiting round sees them at once.
        seamlo = NBLSeamlo::initOnOwner(owner, station, [this](const Object& event) {
            {
                std::lock_guard l(m);
                events.push_back(event);
            }
            kestros::dispatch::Queue::main()->async([] {});
        });
    }
    ~Device() {
        seamlo.reset();
        owner.reset();
        kestros::dispatch::drain();
        station.reset();
    }
    // The first event of a type; none when none came yet.
    std::optional<Object> find(const char* type) const {
        std::lock_guard l(m);
        for (const auto& e : events)
            if (e.textFor("kEventType") == type) return e;
        return std::nullopt;
    }
    std::vector<Object> taken() const {
        std::lock_guard l(m);
        return events;
    }
    void clear() {
        std::lock_guard l(m);
        events.clear();
    }
};

// Two devices on one medium with a set link size; ready when error is empty.
struct Pair {
    std::shared_ptr<bt::Medium> medium = bt::Medium::create();
    std::unique_ptr<Device> a, b;
    std::string error;

    explicit Pair(uint16_t mtu) {
        useScratchRoot();
        bt::le_settings::Settings s;
        s.mtu = mtu;
        // Paired: the Seamlo characteristic serves an encrypted link only.
        s.bonded = {"5C2E91B7-3A04-4D6F-8E1B-A7D3960C2F48", "9F14C6A2-7B3E-4E58-B0D9-12E8A5C7F306"};
        if (!bt::le_settings::save(s).ok()) {
            error = "cannot write the LE settings";
            return;
        }
        a = std::make_unique<Device>(bt::Station::join(medium, record("5C2E91B7-3A04-4D6F-8E1B-A7D3960C2F48", "Tirwen")));
        b = std::make_unique<Device>(bt::Station::join(medium, record("9F14C6A2-7B3E-4E58-B0D9-12E8A5C7F306", "Maelor")));
        if (!serveUntil([&] { return a->seamlo->isServiceAdded() && b->seamlo->isServiceAdded(); }))
            error = "the Seamlo service was not added";
    }
    ~Pair() {
        a.reset();
        b.reset();
    }
};

// ---- Seamlo message throughput ----------------------------------------------------------------

// The process's CPU time, all threads, in seconds.
double processCPU() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const kestros::UUID kService = *kestros::UUID::parse("3E7A1C52-9B04-4F8D-A6E1-5D20C9B7F418");
const kestros::UUID kCharacteristic = *kestros::UUID::parse("B81F4D26-7C3A-4E95-8D0B-61A9E2F3C507");

struct GattPeripheral : bt::PeripheralManagerDelegate {
    void peripheralManagerDidUpdateState(bt::PeripheralManager&) override {}
    void peripheralManagerDidReceiveWriteRequests(bt::PeripheralManager& m, const std::vector<bt::ATTRequest>& requests) override {
        for (auto& r : requests) m.respond(r, bt::ATTResult::Success);
    }
};

// Some of its callbacks come on the station's queue (see Device): the steps are atomic and each
// wakes the main queue.
struct GattCentral : bt::CentralManagerDelegate, bt::RemotePeripheralDelegate {
    std::atomic<int> step{0};
    std::atomic<bool> failed{false};
    size_t left = 0;
    size_t chunk = 20;
    std::shared_ptr<bt::RemoteCharacteristic> characteristic;
    void advance() {
        ++step;
        kestros::dispatch::Queue::main()->async([] {});
    }
    void centralManagerDidUpdateState(bt::CentralManager&) override {}
    void centralManagerDidConnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::RemotePeripheral>&) override { advance(); }
    void peripheralDidDiscoverServices(bt::RemotePeripheral&, const std::optional<kestros::Error>&) override { advance(); }
    void peripheralDidDiscoverCharacteristics(bt::RemotePeripheral&, const std::shared_ptr<bt::RemoteService>& s,
                                              const std::optional<kestros::Error>&) override {
        if (!s->characteristics().empty()) characteristic = s->characteristics().front();
        advance();
    }
    void peripheralDidWriteValue(bt::RemotePeripheral& p, const std::shared_ptr<bt::RemoteCharacteristic>& c,
                                 const std::optional<kestros::Error>& e) override {
        if (e) failed = true;
        if (e || left == 0) return advance();
        size_t n = std::min(left, chunk);
        left -= n;
        p.writeValue(Bytes(n, 0x5A), c);
    }
};

// The same bytes as bare GATT writes with response, each when the last is answered, between two
// more stations of the medium, with the managers on the main queue as the daemon's are.
struct BareLink {
    std::shared_ptr<bt::Station> stationA, stationB;
    std::shared_ptr<GattPeripheral> onA = std::make_shared<GattPeripheral>();
    std::shared_ptr<GattCentral> onB = std::make_shared<GattCentral>();
    std::shared_ptr<bt::PeripheralManager> peripheral;
    std::shared_ptr<bt::CentralManager> central;
    std::shared_ptr<bt::RemotePeripheral> remote;
    std::string error;

    explicit BareLink(const std::shared_ptr<bt::Medium>& medium) {
        const auto peripheralRecord = record("0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47", "Oriel");
        stationA = bt::Station::join(medium, peripheralRecord);
        stationB = bt::Station::join(medium, record("6D2E5B70-1C8A-4F36-B4E1-7A0C3D96E258", "Tamsin"));
        auto main = kestros::dispatch::Queue::main();
        peripheral = bt::PeripheralManager::create(onA, main, {false, stationA});
        central = bt::CentralManager::create(onB, main, {false, false, stationB});
        auto service = std::make_shared<bt::MutableService>(kService, true);
        service->characteristics = {std::make_shared<bt::MutableCharacteristic>(
            kCharacteristic, bt::characteristic_property::kWrite, std::nullopt, bt::attribute_permission::kWriteable)};
        peripheral->addService(service);
        serveUntil([&] {
            auto found = central->retrievePeripherals({*kestros::UUID::parse(peripheralRecord.uniqueID)});
            if (!found.empty()) remote = found[0];
            return remote != nullptr;
        });
        if (!remote) {
            error = "the bare peer is not in range";
            return;
        }
        remote->setDelegate(onB);
        central->connect(remote);
        serveUntil([&] { return onB->step >= 1; });
        remote->discoverServices({kService});
        serveUntil([&] { return onB->step >= 2; });
        if (remote->services().empty()) {
            error = "the bare peer's service was not found";
            return;
        }
        remote->discoverCharacteristics({}, remote->services().at(0));
        if (!serveUntil([&] { return onB->step >= 3; }) || !onB->characteristic) {
            error = "the bare peer's characteristic was not found";
            return;
        }
        onB->chunk = remote->attMTU() - 3;
    }
    ~BareLink() {
        if (remote) central->cancelPeripheralConnection(remote);
        kestros::dispatch::drain();
    }
    bool send() {
        const int target = onB->step + 1;
        onB->left = kMessage - onB->chunk;
        remote->writeValue(Bytes(onB->chunk, 0x5A), onB->characteristic);
        return serveUntil([&] { return onB->step >= target; }) && !onB->failed;
    }
};

// Each round sends the Seamlo message (the measured time) and then the same bytes over the bare
// link, so that both see the same machine load; the ratios compare the two.
void BM_SeamloMessage64KiB(benchmark::State& state) {
    Pair pair(static_cast<uint16_t>(state.range(0)));
    if (!pair.error.empty()) return state.SkipWithError(pair.error.c_str());
    Device& a = *pair.a;
    Device& b = *pair.b;
    if (!serveUntil([&] {
            return a.owner->peripheralState() == nearbeld::DBPowerStateOn && b.owner->centralState() == nearbeld::DBPowerStateOn;
        }))
        return state.SkipWithError("the radios did not power on");
    const std::string peer = a.self.uniqueID;
    // B's radio must have heard of A before it can link.
    if (!serveUntil([&] { return !b.owner->retrievePeripheralsWithIdentifiers({*kestros::UUID::parse(peer)}).empty(); }))
        return state.SkipWithError("the peer is not in range");
    b.seamlo->messageArrived(request("kSeamloRequestConnectToPeer", {{"kSeamloArgumentPeerUUID", Object::text(peer)}}));
    if (!serveUntil([&] { return b.find("kSeamloDidConnectToPeer").has_value(); })) return state.SkipWithError("the link was not made");
    if (auto e = b.find("kSeamloDidConnectToPeer")->textFor("kError"); e && !e->empty()) return state.SkipWithError(e->c_str());
    if (!serveUntil([&] { return a.find("kSeamloDidConnectToPeer").has_value(); }))
        return state.SkipWithError("the peer did not hear of the link");
    BareLink bare(pair.medium);
    if (!bare.error.empty()) return state.SkipWithError(bare.error.c_str());

    Bytes message(kMessage);
    for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7 + 3);
    double seamloWall = 0, seamloCPU = 0, bareWall = 0, bareCPU = 0;
    for (auto _ : state) {
        a.clear();
        b.clear();
        auto send = request("kSeamloRequestSendData", {{"kSeamloArgumentPeerUUID", Object::text(peer)},
                                                       {"kSeamloData", Object::bytes(message)}});
        const double cpu0 = processCPU();
        const auto start = Clock::now();
        b.seamlo->messageArrived(send);
        if (!serveUntil([&] { return a.find("kSeamloDidReceiveData").has_value(); }))
            return state.SkipWithError("the message did not arrive");
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
        seamloWall += wall;
        seamloCPU += processCPU() - cpu0;
        // The sender's own result comes with the last write's answer; the next send waits for it.
        if (!serveUntil([&] { return b.find("kSeamloRequestSendData").has_value(); }))
            return state.SkipWithError("the sender heard no result");
        const auto got = a.find("kSeamloDidReceiveData");
        const Object* data = got->get("kSeamloData");
        if (!data || data->bytesValue() != message) return state.SkipWithError("the message arrived damaged");
        if (auto e = b.find("kSeamloRequestSendData")->textFor("kError"); e && !e->empty())
            return state.SkipWithError(e->c_str());

        const double bareCPU0 = processCPU();
        const auto bareStart = Clock::now();
        if (!bare.send()) return state.SkipWithError("a bare write failed");
        bareWall += std::chrono::duration<double>(Clock::now() - bareStart).count();
        bareCPU += processCPU() - bareCPU0;
    }
    const double n = double(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage));
    state.counters["cpu_ms"] = seamloCPU / n * 1e3;
    state.counters["bare_Bps"] = bareWall > 0 ? n * double(kMessage) / bareWall : 0;
    state.counters["vs_bare"] = seamloWall > 0 ? bareWall / seamloWall : 0;
    state.counters["cpu_vs_bare"] = seamloCPU > 0 ? bareCPU / seamloCPU : 0;
    b.seamlo->messageArrived(request("kSeamloRequestDisconnectFromPeer", {{"kSeamloArgumentPeerUUID", Object::text(peer)}}));
    serveUntil([&] { return a.find("kSeamloDidDisconnectFromPeer").has_value(); });
}
BENCHMARK(BM_SeamloMessage64KiB)->Arg(23)->Arg(185)->MinTime(2.0)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Advertise to discovered ------------------------------------------------------------------

// The broker medium of this run, started before any benchmark so that this process's own station
// (the one the daemon's shared owner scans on) joins it; stopped at exit.
struct Broker {
    pid_t pid = 0;
    std::filesystem::path folder;
    std::string socket;
    std::string error;

    Broker() {
#ifdef KESTROS_RADIO_MEDIUM_PROGRAM
        std::string tmpl = (std::filesystem::temp_directory_path() / "nearbeld-bench-medium-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            error = "cannot make the medium's folder";
            return;
        }
        folder = tmpl;
        socket = (folder / "radio.sock").string();
        int out[2];
        if (pipe(out) != 0) {
            error = "cannot make a pipe";
            return;
        }
        std::string program = KESTROS_RADIO_MEDIUM_PROGRAM;
        std::string flag = "--socket";
        char* argv[] = {program.data(), flag.data(), socket.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // It names itself on its first line once it listens.
        std::string line;
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1)
            line += c;
        close(out[0]);
        if (line.rfind("kestros-radio-medium", 0) != 0) {
            error = "the radio medium did not start";
            return;
        }
        setenv(bt::kRadioMediumEnvironment, socket.c_str(), 1);
#else
        error = "built without the radio medium program";
#endif
    }
    ~Broker() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};
Broker* broker = nullptr;

// A client connection that leads nowhere: the feature only reports discoveries to a client it has.
std::shared_ptr<nearbeld::QPCConnection> silentClient() {
    return std::make_shared<nearbeld::QPCConnection>(kestros::qpc::qpc_connection_t{});
}

// A advertises on a station of its own; B is the daemon's shared owner, whose scans a Seamlo
// client's requests start, on this process's station. Both stations are on the broker, so each
// advertisement crosses its socket twice.
void BM_SeamloAdvertiseToDiscovered(benchmark::State& state) {
    if (!broker || !broker->error.empty()) return state.SkipWithError(broker ? broker->error.c_str() : "no medium");
    useScratchRoot();
    auto local = bt::Station::local();
    if (!local->isConnected()) return state.SkipWithError("this process's station is not on the medium");
    auto stationA = bt::Station::joinBroker(broker->socket, record("2B7D4E91-6A3C-4F08-9E15-C8A0D3F6B274", "Gwenllian"));
    if (!stationA.ok()) return state.SkipWithError(stationA.error().description().c_str());
    Device a(*stationA);
    Device b(local, DaemonBluetooth::shared());
    b.seamlo->setConnection(silentClient());
    if (!serveUntil([&] {
            return a.seamlo->isServiceAdded() && a.owner->peripheralState() == nearbeld::DBPowerStateOn &&
                   b.owner->centralState() == nearbeld::DBPowerStateOn;
        }))
        return state.SkipWithError("the radios did not power on");
    b.seamlo->messageArrived(request("kSeamloRequestStartScanningForType", {{"kSeamloType", Object::int64(0)}}));
    if (!b.seamlo->isScanning() || !b.find("kSeamloScanningStartedForType")) return state.SkipWithError("the scan did not start");

    std::vector<double> samples;
    uint32_t round = 0;
    for (auto _ : state) {
        // A payload the scanner has not heard yet: a new activity each round.
        ++round;
        Bytes payload{0x5A, uint8_t(round), uint8_t(round >> 8), uint8_t(round >> 16)};
        b.clear();
        auto start = request("kSeamloRequestStartAdvertisingOfType",
                             {{"kSeamloType", Object::int64(0)}, {"kSeamloData", Object::bytes(payload)}});
        auto heard = [&] {
            for (const auto& e : b.taken()) {
                const Object* d = e.get("kSeamloData");
                if (e.textFor("kEventType") == "kSeamloDiscoveredActivity" && e.textFor("kPuckUUID") == a.self.uniqueID &&
                    d && d->bytesValue() == payload)
                    return true;
            }
            return false;
        };
        const auto begun = Clock::now();
        a.seamlo->messageArrived(start);
        if (!serveUntil(heard)) return state.SkipWithError("the activity was not discovered");
        const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The table stays readable: the daemon's detail lines are not what is measured here.
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kWarning));
    Broker medium;
    broker = &medium;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The daemon's shared owner goes before the platform's singletons it uses do.
    kestros::resetSingletonsForTests();
    kestros::dispatch::drain();
    broker = nullptr;
    return 0;
}
