// The cost of one baseband network configuration through the policy manager on the server queue:
// the cellular controller reads message 300, then the full re-evaluation (39 band tests, the
// intermodulation lists, the channel maps, WCI-2 on or off, the antennas) runs with Wi-Fi, video
// call, cellular and Bluetooth controllers held. The link alternates between band 7 and a band
// outside every coexistence band, so each round changes what goes to the radios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_CellularController.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "kestros/root/Root.h"

namespace q = kestros::qpc;

namespace {

q::qpc_object_t networkConfig(int64_t ulKHz, int64_t dlKHz) {
    q::qpc_object_t set = q::qpc_array_create();
    for (auto [direction, kHz] : {std::pair<uint64_t, int64_t>{1, ulKHz}, {2, dlKHz}}) {
        q::qpc_object_t e = q::qpc_dictionary_create();
        q::qpc_dictionary_set_uint64(e, "kCXNCellularNetworkConfiguration_BandInfoSet_DirectionMask", direction);
        q::qpc_dictionary_set_int64(e, "kCXNCellularNetworkConfiguration_BandInfoSet_CenterFreq", kHz);
        q::qpc_dictionary_set_double(e, "kCXNCellularNetworkConfiguration_BandInfoSet_Bandwidth", 20e6);
        q::qpc_array_append_value(set, e);
    }
    q::qpc_object_t args = q::qpc_dictionary_create();
    q::qpc_dictionary_set_value(args, "kCXNCellularNetworkConfiguration_LTEBandInformationSet", set);
    q::qpc_object_t m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(m, "kMessageId", 300);
    q::qpc_dictionary_set_value(m, "kMessageArgs", args);
    return m;
}

void BM_NetworkConfigurationToLastDecision(benchmark::State& state) {
    char dir[] = "/tmp/coexordd-bench-XXXXXX";
    kestros::root::setRoot(::mkdtemp(dir));
    auto& policy = CXN_PolicyManagerSingleton();
    CXN_Logging::setCurrentLogLevel(kCXNDefaultLogLevels);
    auto queue = CXN_ServerSingleton().getQueue();
    auto cellular = std::make_shared<CXN_CellularController>();
    auto wifi = std::make_shared<CXN_WiFiController>();
    auto vsr = std::make_shared<CXN_VSRController>();
    auto bt = std::make_shared<CXN_BTController>();
    queue->sync([&] {
        policy.handleUpdateControllerSession(wifi, CXNWiFi);
        policy.handleUpdateControllerSession(vsr, CXNVisoral);
        policy.handleUpdateControllerSession(cellular, CXNCellular);
        policy.handleUpdateControllerSession(bt, CXNBT);
    });
    const q::qpc_object_t band7 = networkConfig(2535000, 2655000), outside = networkConfig(1950000, 2140000);
    bool inBand = false;
    for (auto _ : state) {
        inBand = !inBand;
        const q::qpc_object_t& m = inBand ? band7 : outside;
        // The message, then the evaluation it queued, both on the server queue.
        queue->sync([&] { cellular->handleMessage(m); });
        queue->sync([] {});
    }
    queue->sync([&] {
        for (int64_t kind : {CXNWiFi, CXNVisoral, CXNCellular, CXNBT}) policy.handleUpdateControllerSession(nullptr, kind);
    });
    CXN_Logging::flush();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_NetworkConfigurationToLastDecision);

}  // namespace

BENCHMARK_MAIN();
