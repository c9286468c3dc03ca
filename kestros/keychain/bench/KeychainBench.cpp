/*
 * Measures adding a keychain item together with reading its data back by account. Items pile up
 * during a run, so later iterations work on a fuller keychain.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "kestros/keychain/Keychain.h"
#include "kestros/root/Root.h"

namespace {

using namespace kestros;
using namespace kestros::keychain;

plist::Value bytes(const std::string& s) { return plist::Value::data(plist::Bytes(s.begin(), s.end())); }

// Adds one item and reads it back by account, on a fresh device root in a temporary folder.
void BM_AddThenCopyByAccount(benchmark::State& state) {
    // The process id keeps benchmarks running at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("kestros-keychain-bench-" + std::to_string(getpid()));
    // The library may call this function several times, and the count restarts at 0 each time;
    // leftover items would collide with account-0.
    std::filesystem::remove_all(dir);
    root::setRoot(dir);
    int64_t n = 0;
    for (auto _ : state) {
        std::string account = "account-" + std::to_string(n++);
        add(plist::Value::dictionary({{kClass, kClassGenericPassword},
                                      {kService, "bench"},
                                      {kAccount, account},
                                      {kAccessible, kAccessibleAlwaysThisDeviceOnly},
                                      {kValueData, bytes("secret value")}}));
        plist::Value result;
        copyMatching(plist::Value::dictionary({{kClass, kClassGenericPassword},
                                               {kService, "bench"},
                                               {kAccount, account},
                                               {kReturnData, true}}),
                     &result);
        benchmark::DoNotOptimize(result);
    }
    // One item stands for an add and a copy together.
    state.SetItemsProcessed(state.iterations());
    closeForTests();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AddThenCopyByAccount);

}  // namespace

BENCHMARK_MAIN();
