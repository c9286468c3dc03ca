// The data-protection and admission path hooks, as the connection library runs them on every
// path it evaluates for a client: a protected connection's class test, and an admission-checked
// connection whose gate is found among the live gates of many clients.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "kestros/net/ConnectionPath.h"
#include "kestros/root/Root.h"
#include "meshold/Policy/NETBriselGate.h"
#include "meshold/Policy/NETDataProtectionManager.h"

namespace {

using namespace kestros;

void setRoot() {
    static bool done = [] {
        static const auto root = std::filesystem::temp_directory_path() / "meshold-policy-bench";
        std::filesystem::create_directories(root);
        root::setRoot(root);
        return true;
    }();
    (void)done;
}

struct Owner : NETBriselGateDelegate {
    void briselGateChanged(const std::shared_ptr<NETBriselGate>&) override {}
    uint64_t helperClientID() const override { return id; }
    int32_t helperClientPID() const override { return int32_t(id); }
    uint64_t id = 0;
};

void BM_ProtectionClassHook(benchmark::State& state) {
    setRoot();
    auto manager = NETDataProtectionManager::sharedNETDataProtectionManager();
    net::nw_path_register_helper_protection_class_block(
        [manager](const net::nw_path_t& path) { manager->setPathProtectionClassSatisfied(path); });
    auto parameters = net::nw_parameters_create();
    parameters->dataProtectionClass = 3;
    auto path = net::nw_path_create(parameters);
    for (auto _ : state) {
        manager->setPathProtectionClassSatisfied(path);
        benchmark::DoNotOptimize(path->protectionClassSatisfied);
    }
}
BENCHMARK(BM_ProtectionClassHook);

void BM_AdmissionHook(benchmark::State& state) {
    setRoot();
    NETBriselGate::setupBrisel();
    static std::vector<std::shared_ptr<Owner>> owners;
    static std::vector<std::shared_ptr<NETBriselGate>> gates;
    if (gates.empty())
        for (uint64_t i = 1; i <= 50; ++i) {
            auto owner = std::make_shared<Owner>();
            owner->id = i;
            auto gate = NETBriselGate::initWithBundleID(plist::Value("com.quillon.sample" + std::to_string(i)), 3);
            gate->setDelegate(owner);
            owners.push_back(owner);
            gates.push_back(gate);
        }
    auto parameters = net::nw_parameters_create();
    parameters->brisel = 1;
    auto path = net::nw_path_create(parameters);
    path->helperClientId = 50;  // the last gate: the whole live set is walked
    path->helperClientPid = 50;
    path->interfaceIndex = 3;
    for (auto _ : state) {
        NETBriselGate::fillPath(path);
        benchmark::DoNotOptimize(path->briselSatisfied);
    }
}
BENCHMARK(BM_AdmissionHook);

}  // namespace

BENCHMARK_MAIN();
