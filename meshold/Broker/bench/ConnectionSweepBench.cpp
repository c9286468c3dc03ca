// The coalesced re-evaluation of every client connection after a network change: one client with
// 1,000 connections to loopback hosts, each change swept 200 ms later on the manual clock. After
// the first sweep the paths are unchanged, so a sweep costs the evaluations and no messages.
// The second benchmark adds 100 path watches of the same client, each told of every change and
// evaluated once per 200 ms whatever the burst.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Sink.h"
#include "kestros/net/ConnectionDictionary.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETPathEvaluationHelper.h"

namespace {

using namespace kestros;

// State shared by both benchmarks. It holds both ends of the in-process connection along with the
// client, so they stay referenced between runs.
struct Setup {
    qpc::qpc_connection_t listener, peer;
    std::shared_ptr<NETClient> client;
    std::vector<std::shared_ptr<NETClientConnection>> connections;
    std::vector<std::shared_ptr<NETPathEvaluationHelper>> helpers;
};

// Builds the state on the first call and returns the same object afterwards, so the set-up cost
// falls outside the timed loops. The object is never deleted, which avoids destructors running at
// exit against library state that may already be gone. The 100 helpers therefore exist during the
// first benchmark too, although it does not notify them directly.
Setup& setup() {
    static Setup* s = [] {
        auto* made = new Setup;
        static const auto root = std::filesystem::temp_directory_path() / "meshold-sweep-bench";
        std::filesystem::create_directories(root);
        root::setRoot(root);
        // The clock, test mode, main thread and scheduler are replaced before any connection
        // exists, so that work queued later runs under drain() and advance() instead of in real
        // time.
        time::setClock(std::make_shared<time::ManualClock>());
        dispatch::setTestMode(true);
        dispatch::mainqueue::setMainThreadToCurrent();
        dispatch::useManualScheduler();
        qpc::testing::useInProcessTransport(true);
        made->listener = qpc::qpc_connection_create_mach_service("com.quillon.meshold", dispatch::Queue::main(),
                                                                 qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
        // The listener's handler can also receive objects that are not connections, such as
        // errors; only a new peer connection is handed to the client class.
        qpc::qpc_connection_set_event_handler(made->listener, [](qpc::qpc_object_t peer) {
            if (qpc::qpc_get_type(peer) == qpc::QPC_TYPE_CONNECTION) NETClient::handleNew(peer);
        });
        qpc::qpc_connection_resume(made->listener);
        auto identity = qpc::testing::selfIdentity();
        // The identity has to be set before the peer connection is created, since it applies to
        // the next client. The same pid is the key for the client lookup further down.
        identity.pid = 4700;
        identity.program = "sweepd";
        qpc::testing::setNextClientIdentity(identity);
        made->peer = qpc::qpc_connection_create_mach_service("com.quillon.meshold", dispatch::Queue::main(), 0);
        qpc::qpc_connection_set_event_handler(made->peer, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(made->peer);
        auto hello = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_uint64(hello, "type", 5);
        // This id lies outside 1 to 1100, the range used for the connections and helpers below, so
        // it cannot collide with them.
        qpc::qpc_dictionary_set_uint64(hello, "endpoint_id", 999999);
        qpc::qpc_connection_send_message(made->peer, hello);
        // Delivers the queued message so that the listener sees the peer; the lookup by pid
        // depends on this having run.
        dispatch::drain();
        made->client = NETClient::clientForPID(4700);
        for (uint64_t eid = 1; eid <= 1000; ++eid) {
            // The last number runs from 1 to 250: id 1 gives 2, id 249 gives 250 and id 250 gives
            // 1. The 1,000 connections thus share 250 hosts, four to a host.
            auto host = "127.0.0." + std::to_string(1 + eid % 250);
            auto c = NETClientConnection::initWithParameters(net::nw_parameters_create(),
                                                             net::nw_endpoint_create_host(host.c_str(), 8000),
                                                             nullptr, nullptr, made->client, eid, 1);
            made->client->addEndpoint(c);
            c->evaluate();
            made->connections.push_back(c);
        }
        // Serialised once and passed to all the helpers, which differ in endpoint and id.
        auto parameters = net::nw_parameters_copy_dictionary(net::nw_parameters_create());
        for (uint64_t eid = 1001; eid <= 1100; ++eid) {
            // Ids 1001 to 1100 give 1 to 100, so the helpers have 100 distinct hosts, in a
            // different range from the connections' hosts.
            auto host = "127.0.1." + std::to_string(eid % 250);
            auto endpoint = net::nw_endpoint_copy_dictionary(net::nw_endpoint_create_host(host.c_str(), 8000));
            auto h = NETPathEvaluationHelper::initWithEndpoint(endpoint, parameters, nullptr, made->client, eid);
            // A helper that could not be created is left out; the second benchmark then finds
            // fewer than 100 and skips itself.
            if (!h) continue;
            made->client->addEndpoint(h);
            h->evaluate();
            made->helpers.push_back(h);
        }
        // Runs what the first evaluations queued, so that it is not counted in the first timed
        // iteration.
        dispatch::drain();
        return made;
    }();
    return *s;
}

void BM_SweepOfThousandConnections(benchmark::State& state) {
    auto& s = setup();
    if (!s.client || s.connections.size() != 1000) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        // Three changes arrive before the clock moves, so they fall within one delay and should
        // cost a single sweep. Advancing by exactly that delay makes the sweep due inside the
        // timed region.
        for (int i = 0; i < 3; ++i) NETClientConnection::handleChange("meshold_handle_network_change", 391);
        dispatch::advance(std::chrono::milliseconds(NETClientConnection::kChangeDelayMilliseconds));
    }
    // Counts 1,000 items per iteration, not 3,000, because the burst of three is meant to evaluate
    // a connection once.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_SweepOfThousandConnections)->Unit(benchmark::kMillisecond);

void BM_SweepOfThousandConnectionsAndHundredHelpers(benchmark::State& state) {
    auto& s = setup();
    if (!s.client || s.connections.size() != 1000 || s.helpers.size() != 100) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            NETClientConnection::handleChange("meshold_handle_network_change", 391);
            // The helpers are told directly, with an empty interface list, on each of the three
            // changes, which makes 300 notifications per iteration.
            for (auto& h : s.helpers) h->handleInterfaceChangeArray({});
        }
        dispatch::advance(std::chrono::milliseconds(NETClientConnection::kChangeDelayMilliseconds));
    }
    // 1,000 connections plus 100 helpers, again counted once per burst.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1100);
}
BENCHMARK(BM_SweepOfThousandConnectionsAndHundredHelpers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
