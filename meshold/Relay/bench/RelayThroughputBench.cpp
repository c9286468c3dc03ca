// A relay connection to a loopback TLS relay server that echoes each data record: the round trip
// of one 1268-byte record (the default record size), and the throughput of bursts of them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/net/TcpConnection.h"
#include "kestros/root/Root.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/testing/LoopbackRelayServer.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

using namespace kestros;

// The relay and the loopback server must be given the same key: the server hashes the status
// service name with it and leaves pings with another hash unanswered.
constexpr uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
constexpr size_t kRecord = 1268;

class EchoClient : public NETPipenelClient {
public:
    void writeToClient(const dispatch::Data& payload) override {
        received += payload.size();
        // Completion is reported from inside the write, so this client never holds a payload back
        // and adds no delay of its own.
        if (auto relay = pipenelConnection()) relay->handleClientWriteComplete(this);
    }
    void writeEOFToClient(int) override {}
    void readFromClient(uint32_t) override {}
    void handlePipenelStatusChanged() override {}
    bool isCommitted() const override { return true; }
    void cancel() override {}
    std::string description() const override { return "bench client"; }
    size_t received = 0;
};

// Members are destroyed in reverse order, so this struct lets go of the client and the relay
// before the server shuts down.
struct Setup {
    std::unique_ptr<meshold::testing::LoopbackRelayServer> server;
    std::shared_ptr<NETPipenel> relay;
    std::shared_ptr<EchoClient> client = std::make_shared<EchoClient>();
};

template <class Pred>
bool spinUntil(Pred pred) {
    // Queued work runs on this thread through drain(), so waiting without it would make no
    // progress. The condition is tested first, and the ten seconds cover the whole wait, not each
    // step.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (!dispatch::drain()) std::this_thread::yield();
        if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}

Setup& setup() {
    // Built once and shared by both benchmarks, so connecting and the handshake stay outside the
    // timed loops.
    static Setup s = [] {
        static const auto root = std::filesystem::temp_directory_path() / "meshold-relay-bench";
        std::filesystem::create_directories(root);
        root::setRoot(root);
        dispatch::useManualScheduler();
        pipenel_set_service_hash_key(kKey);
        Setup made;
        made.server = std::make_unique<meshold::testing::LoopbackRelayServer>(kKey);
        const auto der = made.server->certificateDer();
        // Accepts exactly the server's own leaf: verdict 0 on equal DER, 4 for another certificate
        // or an empty chain. The DER is captured by value because the check outlives this
        // function's locals, and resume runs either way so that the handshake can go on to its
        // outcome.
        NETPipenel::setCertificateCheckForTests([der](const std::shared_ptr<net::TlsHandshake>& h, std::function<void()> resume) {
            h->setPeerTrustVerdict(!h->peerCertificateChain().empty() && h->peerCertificateChain().front() == der ? 0 : 4);
            resume();
        });
        auto endpoints = qpc::qpc_array_create();
        auto e = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(e, "ipv4", "127.0.0.1");
        qpc::qpc_dictionary_set_value(e, "port", qpc::qpc_int64_create(made.server->port()));
        qpc::qpc_array_append_value(endpoints, e);
        made.relay = NETPipenel::createWithEndpoints(endpoints, 1);
        made.relay->addClient(made.client);
        if (!spinUntil([&] { return made.relay->state() == kPipenelState_Up; })) std::abort();
        return made;
    }();
    return s;
}

void BM_RelayRecordRoundTrip(benchmark::State& state) {
    auto& s = setup();
    const dispatch::Data payload(std::vector<uint8_t>(kRecord, 0x5a));
    for (auto _ : state) {
        // The counter is never reset and carries over between benchmarks, so each iteration
        // measures from its own starting value.
        const size_t before = s.client->received;
        s.relay->handleClient(*s.client, &payload, false);
        if (!spinUntil([&] { return s.client->received == before + kRecord; })) {
            state.SkipWithError("no echo");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
}
// Real time, because much of a round trip is spent in the server's threads, which this thread's
// CPU time would miss.
BENCHMARK(BM_RelayRecordRoundTrip)->UseRealTime();

void BM_RelayThroughput(benchmark::State& state) {
    auto& s = setup();
    const dispatch::Data payload(std::vector<uint8_t>(kRecord, 0xa5));
    const int burst = int(state.range(0));
    for (auto _ : state) {
        const size_t before = s.client->received;
        // The whole burst is handed over with no drain() in between; the echoes are then awaited
        // as one total, 256 * 1268 = 324608 bytes for the larger burst.
        for (int i = 0; i < burst; ++i) s.relay->handleClient(*s.client, &payload, false);
        if (!spinUntil([&] { return s.client->received == before + size_t(burst) * kRecord; })) {
            state.SkipWithError("echo missing");
            break;
        }
    }
    // Counts payload in one direction: neither the echo nor the record headers are included.
    state.SetBytesProcessed(int64_t(state.iterations()) * burst * int64_t(kRecord));
    state.SetItemsProcessed(int64_t(state.iterations()) * burst);
}
BENCHMARK(BM_RelayThroughput)->Arg(16)->Arg(256)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
