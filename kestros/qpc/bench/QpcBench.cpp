// QPC round trip and one-way throughput over the socket transport, beside a bare SOCK_SEQPACKET
// ping-pong of the same datagram size.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/root/Root.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {

// A 64-byte body: {"payload": data of 43 bytes}.
qpc_object_t payload() {
    auto d = qpc_dictionary_create();
    std::vector<uint8_t> bytes(43, 0x5a);
    qpc_dictionary_set_data(d, "payload", bytes.data(), bytes.size());
    return d;
}

size_t datagramSize(const qpc_object_t& m) {
    std::vector<uint8_t> body;
    std::vector<int> fds;
    (void)wire::encodeBody(*m, body, fds);
    return wire::kHeaderSize + body.size();
}

struct EchoServer {
    qpc_connection_t listener;
    std::atomic<uint64_t> oneWay{0};

    explicit EchoServer(const std::string& name) {
        listener = qpc_connection_create_mach_service(name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        qpc_connection_set_event_handler(listener, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [this](qpc_object_t m) {
                if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
                if (auto r = qpc_dictionary_create_reply(m)) {
                    qpc_dictionary_set_value(r, "payload", qpc_dictionary_get_value(m, "payload"));
                    qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), r);
                } else {
                    oneWay.fetch_add(1, std::memory_order_relaxed);
                }
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener);
    }
    ~EchoServer() { qpc_connection_cancel(listener); }
};

void useTemporaryRoot() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-qpc-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) root::setRoot(tmpl);
}

qpc_connection_t client(const std::string& name) {
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, 0);
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    return c;
}

// A bare SOCK_SEQPACKET ping-pong with an echo thread. Runs `rounds` (one per call of `round`
// until it answers false) and answers the wall time of the loop in nanoseconds, or -1.
template <typename Round>
double rawPingPong(size_t size, Round&& round) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    std::thread echo([fd = sv[1], size] {
        std::vector<char> buf(size);
        for (;;) {
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            if (::send(fd, buf.data(), size_t(n), MSG_NOSIGNAL) != n) return;
        }
    });
    std::vector<char> buf(size, 'x');
    bool ok = true;
    auto start = std::chrono::steady_clock::now();
    while (ok && round()) {
        ok = ::send(sv[0], buf.data(), size, MSG_NOSIGNAL) == ssize_t(size) &&
             ::recv(sv[0], buf.data(), size, 0) == ssize_t(size);
    }
    auto took = std::chrono::steady_clock::now() - start;
    ::shutdown(sv[0], SHUT_RDWR);
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return ok ? double(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()) : -1;
}

void BM_QpcRoundTrip(benchmark::State& state) {
    useTemporaryRoot();
    EchoServer server("com.kestros.bench.roundtrip");
    auto c = client("com.kestros.bench.roundtrip");
    auto m = payload();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(qpc_connection_send_message_with_reply_sync(c, m));
    double qpcNanos = double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    qpc_connection_cancel(c);
    // The peer in the same run: the raw socket round trip of the same datagram size.
    const size_t size = datagramSize(m);
    const int64_t rawRounds = std::max<int64_t>(int64_t(state.iterations()), 2000);
    int64_t left = rawRounds;
    double rawNanos = rawPingPong(size, [&] { return left-- > 0; });
    if (rawNanos > 0 && state.iterations() > 0) {
        double qpcPer = qpcNanos / double(state.iterations());
        double rawPer = rawNanos / double(rawRounds);
        state.counters["raw_us"] = rawPer / 1000;
        state.counters["ratio_to_raw"] = qpcPer / rawPer;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(size) + "-byte datagram");
}
BENCHMARK(BM_QpcRoundTrip)->UseRealTime();

void BM_RawSeqpacketPingPong(benchmark::State& state) {
    const size_t size = datagramSize(payload());
    auto it = state.begin();
    const auto stop = state.end();
    double nanos = rawPingPong(size, [&] {
        // The state's iterator counts the rounds, as a range-for over it would.
        if (!(it != stop)) return false;
        ++it;
        return true;
    });
    if (nanos < 0) state.SkipWithError("ping-pong failed");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(size) + "-byte datagram");
}
BENCHMARK(BM_RawSeqpacketPingPong)->UseRealTime();

void BM_QpcOneWay(benchmark::State& state) {
    useTemporaryRoot();
    EchoServer server("com.kestros.bench.oneway");
    auto c = client("com.kestros.bench.oneway");
    auto m = payload();
    const int batch = 1000;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) qpc_connection_send_message(c, m);
        // Messages arrive in order: the answer to this one means the batch was handled.
        qpc_connection_send_message_with_reply_sync(c, m);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    qpc_connection_cancel(c);
}
BENCHMARK(BM_QpcOneWay)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
