// Interface lookups by index and by name, as the connection library makes them from its queues,
// while another thread rebuilds the list over and over: 20 interfaces, 50 change handlers, every
// rebuild changing one interface so that every handler is called.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "kestros/net/NWInterface.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/root/Root.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"

namespace {

using namespace kestros;

// Handlers are called for rebuilds that another thread starts, so the count is atomic.
struct CountingHandler : NETInterfaceManagerDelegate {
    std::atomic<size_t> records{0};
    void handleInterfaceChangeArray(const NETChangeArray& changes) override { records += changes.size(); }
};

constexpr int kInterfaces = 20;  // the simulated network starts with 3
constexpr int kHandlers = 50;

std::shared_ptr<NETInterfaceManager> manager() {
    static std::shared_ptr<NETInterfaceManager> m = [] {
        static const auto root = std::filesystem::temp_directory_path() / "meshold-interface-manager-bench";
        std::filesystem::create_directories(root);
        root::setRoot(root);
        auto& network = net::SimulatedNetwork::shared();
        // Adds 20 - 3 = 17 interfaces, en10 to en26, so the en10 that is changed and the en25 that
        // is looked up both exist.
        for (int i = 0; i < kInterfaces - 3; ++i) (void)network.addInterface("en" + std::to_string(10 + i), 0x1);
        auto made = NETInterfaceManager::sharedInterfaceManager();
        for (int i = 0; i < kHandlers; ++i) made->registerChangeHandler(std::make_shared<CountingHandler>());
        return made;
    }();
    return m;
}

class Rebuilds {
public:
    Rebuilds() : thread_([this] {
        bool flip = false;
        // Looked up once, on the new thread; manager() must have run before, since it is what adds
        // en10.
        const uint32_t index = net::interfaceIndex("en10");
        while (!stop_) {
            net::InterfaceAttributes a;
            // The value starts at true and turns over on each pass, so within one run of the loop
            // no rebuild equals the one before; an equal rebuild would call no handler.
            a.eligibleForNAT64 = flip = !flip;
            net::setSimulatedInterfaceAttributes(index, a);
            // Without coalescing the rebuild is done within this call, so the loop goes straight
            // from one to the next.
            manager()->notifyNetworkChangeWithCoalescing(false);
        }
    }) {}
    ~Rebuilds() {
        // The flag must be set before the join, or the loop would not end and join would not
        // return.
        stop_ = true;
        thread_.join();
    }

private:
    // Declared before thread_ because members are initialised in that order, and the thread reads
    // the flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_LookupByIndexDuringRebuilds(benchmark::State& state) {
    auto m = manager();
    const uint32_t index = net::interfaceIndex("en25");
    Rebuilds rebuilds;
    for (auto _ : state) benchmark::DoNotOptimize(m->getNetworkInterfaceFromIndex(index));
}
BENCHMARK(BM_LookupByIndexDuringRebuilds);

void BM_LookupByNameDuringRebuilds(benchmark::State& state) {
    auto m = manager();
    const std::optional<std::string> name = "en25";
    Rebuilds rebuilds;
    for (auto _ : state) benchmark::DoNotOptimize(m->getNetworkInterfaceFromName(name));
}
BENCHMARK(BM_LookupByNameDuringRebuilds);

void BM_LibraryLookupDuringRebuilds(benchmark::State& state) {
    // Called for its effect alone: it creates en25 and the manager whose objects the library's
    // lookup returns.
    manager();
    const uint32_t index = net::interfaceIndex("en25");
    Rebuilds rebuilds;
    for (auto _ : state) benchmark::DoNotOptimize(net::nw_interface_copy_for_index(index));
}
BENCHMARK(BM_LibraryLookupDuringRebuilds);

}  // namespace

BENCHMARK_MAIN();
