// QPC round trip and one-way throughput over the socket transport between two processes, beside a
// bare SOCK_SEQPACKET ping-pong of the same datagram size between the same two processes.
//
// The echo server is this program again (--server), started on a fresh device root; it answers
// QPC messages and echoes raw datagrams on a socket pair. The round trip runs idle (load:0) and
// with half the cores taken by spinning processes that the benchmark starts for its own duration
// (load:1). Beside each latency it reports the CPU time (user + system, both processes) per round
// trip, and both as ratios to the raw ping-pong measured in the same run.

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestros/testing/bench/BenchSupport.h"

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Wire.h"
#include "kestros/root/Root.h"

extern char** environ;

using namespace kestros;
using namespace kestros::qpc;

namespace {

constexpr const char* kService = "com.kestros.bench.echo";
constexpr int kRawFd = 3;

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

// ---- the server process ----------------------------------------------------------------------

int runServer() {
    auto listener = qpc_connection_create_mach_service(kService, nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return 3;
    qpc_connection_set_event_handler(listener, [](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        qpc_connection_set_event_handler(peer, [](qpc_object_t m) {
            if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
            if (auto r = qpc_dictionary_create_reply(m)) {
                qpc_dictionary_set_value(r, "payload", qpc_dictionary_get_value(m, "payload"));
                qpc_connection_send_message(qpc_dictionary_get_remote_connection(m), r);
            }
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);
    char ready = 'r';
    if (::send(kRawFd, &ready, 1, MSG_NOSIGNAL) != 1) return 4;
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::recv(kRawFd, buf.data(), buf.size(), 0);
        if (n <= 0) return 0;  // the client has gone
        if (::send(kRawFd, buf.data(), size_t(n), MSG_NOSIGNAL) != n) return 0;
    }
}

// ---- load and CPU time -----------------------------------------------------------------------

using bench::Load;
using bench::cpuOf;
using bench::cpuOfSelf;
using bench::loadAverage;

// ---- this side -------------------------------------------------------------------------------

class Server {
public:
    static Server& get() {
        static Server s;
        return s;
    }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    bool rawRoundTrip(std::vector<char>& buf) {
        return ::send(raw_, buf.data(), buf.size(), MSG_NOSIGNAL) == ssize_t(buf.size()) &&
               ::recv(raw_, buf.data(), buf.size(), 0) == ssize_t(buf.size());
    }

    ~Server() {
        if (raw_ >= 0) ::close(raw_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    Server() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-qpc-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            error_ = "no temporary root";
            return;
        }
        root_ = tmpl;
        root::setRoot(root_);
        ::setenv("KESTROS_ROOT", root_.c_str(), 1);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            error_ = "no socket pair";
            return;
        }
        raw_ = pair[0];
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pair[1], kRawFd);
        std::string self = "/proc/self/exe", flag = "--server";
        char* argv[] = {self.data(), flag.data(), nullptr};
        if (posix_spawn(&pid_, self.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(pair[1]);
        char ready;
        if (pid_ <= 0 || ::recv(raw_, &ready, 1, 0) != 1) error_ = "the server did not come up";
    }

    std::filesystem::path root_;
    pid_t pid_ = -1;
    int raw_ = -1;
    std::string error_;
};

qpc_connection_t client() {
    auto c = qpc_connection_create_mach_service(kService, nullptr, 0);
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    return c;
}

struct Sample {
    double wallNs = 0;
    double cpuNs = 0;
};

template <typename Loop>
Sample measure(pid_t server, Loop&& loop) {
    double cpu0 = cpuOfSelf() + cpuOf(server);
    auto start = std::chrono::steady_clock::now();
    loop();
    double wall = double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    return {wall, cpuOfSelf() + cpuOf(server) - cpu0};
}

void BM_QpcRoundTrip(benchmark::State& state) {
    auto& server = Server::get();
    if (!server.error().empty()) return state.SkipWithError(server.error().c_str());
    Load load(state.range(0) != 0);
    auto c = client();
    auto m = payload();
    int64_t n = 0;
    Sample qpc = measure(server.pid(), [&] {
        for (auto _ : state) {
            benchmark::DoNotOptimize(qpc_connection_send_message_with_reply_sync(c, m));
            ++n;
        }
    });
    qpc_connection_cancel(c);
    // The raw round trip of the same datagram size between the same processes, under the same load.
    std::vector<char> buf(datagramSize(m), 'x');
    const int64_t rawRounds = std::max<int64_t>(n, 2000);
    bool ok = true;
    Sample raw = measure(server.pid(), [&] {
        for (int64_t i = 0; ok && i < rawRounds; ++i) ok = server.rawRoundTrip(buf);
    });
    if (!ok) return state.SkipWithError("the raw echo failed");
    if (n == 0) return;
    double qpcPer = qpc.wallNs / double(n), rawPer = raw.wallNs / double(rawRounds);
    double qpcCpu = qpc.cpuNs / double(n), rawCpu = raw.cpuNs / double(rawRounds);
    state.counters["raw_us"] = rawPer / 1000;
    state.counters["ratio_to_raw"] = qpcPer / rawPer;
    state.counters["cpu_us"] = qpcCpu / 1000;
    state.counters["raw_cpu_us"] = rawCpu / 1000;
    state.counters["cpu_ratio"] = rawCpu > 0 ? qpcCpu / rawCpu : 0;
    state.counters["loadavg"] = loadAverage();
    state.SetItemsProcessed(n);
    state.SetLabel(std::to_string(buf.size()) + "-byte datagram");
}
BENCHMARK(BM_QpcRoundTrip)->ArgName("load")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

// A bare ping-pong between two threads of this process, without the server process.
void BM_RawSeqpacketPingPong(benchmark::State& state) {
    const size_t size = datagramSize(payload());
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("no socket pair");
    std::thread echo([fd = sv[1], size] {
        std::vector<char> buf(size);
        for (;;) {
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            if (::send(fd, buf.data(), size_t(n), MSG_NOSIGNAL) != n) return;
        }
    });
    std::vector<char> buf(size, 'x');
    for (auto _ : state) {
        if (::send(sv[0], buf.data(), size, MSG_NOSIGNAL) != ssize_t(size) ||
            ::recv(sv[0], buf.data(), size, 0) != ssize_t(size)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    ::shutdown(sv[0], SHUT_RDWR);
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(size) + "-byte datagram");
}
BENCHMARK(BM_RawSeqpacketPingPong)->UseRealTime();

void BM_QpcOneWay(benchmark::State& state) {
    auto& server = Server::get();
    if (!server.error().empty()) return state.SkipWithError(server.error().c_str());
    auto c = client();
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

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--server") == 0) return runServer();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
