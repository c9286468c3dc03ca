// Cross-process notification latency beside a raw socket message between the same two processes.
//
// This process starts a kestros-launcher on a fresh device root and a peer (this program again,
// with --peer). Both reach the launcher's broker by themselves, as every program does. One item of
// BM_NotifyRoundTrip is a notify_post of "ping" here, delivered to the peer's
// notify_register_dispatch handler, which posts "pong", delivered to a handler here that posts the
// next "ping": two post-to-delivery trips. BM_RawSocketRoundTrip sends one datagram to the peer
// over a socket pair and reads its echo: two raw trips. The notification benchmark measures the raw round trip again
// in the same run and reports ratio_to_raw (notification round trip / raw round trip). A post goes
// from the poster straight to the observing process's delivery socket; the launcher only told the
// poster where that is, once.
// BM_BrokerCallRoundTrip (one answered request to the broker) and BM_BrokerCallbackRoundTrip
// (ping and pong with the broker's own callbacks, no queue hop) show where the time goes.
// BM_NotifyRoundTrip runs idle (load:0) and with half the cores taken by spinning processes it
// starts for its own duration (load:1), and reports the CPU time (user + system of this process,
// the peer and the launcher) per trip beside the raw message's.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "kestros/testing/bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/root/Root.h"

extern char** environ;

namespace {

using namespace kestros;
using Clock = std::chrono::steady_clock;

constexpr const char* kPing = "com.kestros.bench.ping";
constexpr const char* kPong = "com.kestros.bench.pong";
// The same trip with the broker's callbacks on both sides (no queue between the socket and the
// handler), for the share of the queue hops.
constexpr const char* kBarePing = "com.kestros.bench.bare-ping";
constexpr const char* kBarePong = "com.kestros.bench.bare-pong";
constexpr int kPeerFd = 3;

// ---- the peer ------------------------------------------------------------------------------

int runPeer() {
    auto queue = dispatch::Queue::createSerial("com.kestros.bench.peer");
    int token;
    if (notify::notify_register_dispatch(kPing, &token, queue, [](int) { notify::notify_post(kPong); }) !=
        notify::NOTIFY_STATUS_OK)
        return 3;
    auto b = notify::broker();
    if (!b->registerName(kBarePing, [b](notify::Broker::RegistrationId) { (void)b->post(kBarePong); })) return 3;
    // Registered: the parent may start posting.
    char ready = 'r';
    if (::send(kPeerFd, &ready, 1, MSG_NOSIGNAL) != 1) return 4;
    char buf[256];
    for (;;) {
        ssize_t n = ::recv(kPeerFd, buf, sizeof buf, 0);
        if (n <= 0) return 0;  // the parent has gone
        if (::send(kPeerFd, buf, size_t(n), MSG_NOSIGNAL) != n) return 0;
    }
}

// ---- load and CPU time -----------------------------------------------------------------------

using bench::Load;
using bench::cpuOf;
using bench::cpuOfSelf;
using bench::loadAverage;

// ---- this side -----------------------------------------------------------------------------

pid_t spawn(std::vector<std::string> args, int childFd = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (childFd >= 0) posix_spawn_file_actions_adddup2(&fa, childFd, kPeerFd);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

class TwoProcesses {
public:
    static TwoProcesses& get() {
        static TwoProcesses p;
        return p;
    }

    const std::string& error() const { return error_; }

    // One raw datagram to the peer and its echo back.
    bool rawRoundTrip() {
        char b = 'x';
        if (::send(raw_, &b, 1, MSG_NOSIGNAL) != 1) return false;
        return ::recv(raw_, &b, 1, 0) == 1;
    }

    // `rounds` of ping to the peer and pong back, each pong's handler posting the next ping:
    // every trip runs from a post to the handler it reaches, none through this thread.
    bool notifyRoundTrips(uint64_t rounds) {
        uint64_t expect;
        {
            std::lock_guard l(m_);
            expect = pongs_ + rounds;
            chainEnd_ = expect;
        }
        if (notify::notify_post(kPing) != notify::NOTIFY_STATUS_OK) return false;
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] { return pongs_ >= expect; });
    }

    bool bareRoundTrip() {
        uint64_t expect;
        {
            std::lock_guard l(m_);
            expect = barePongs_ + 1;
        }
        if (!notify::broker()->post(kBarePing)) return false;
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(5), [&] { return barePongs_ >= expect; });
    }

    // This process, the peer and the launcher.
    double cpu() const { return cpuOfSelf() + cpuOf(peer_) + cpuOf(launcher_); }

    ~TwoProcesses() {
        if (raw_ >= 0) ::close(raw_);
        for (pid_t pid : {peer_, launcher_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            int status;
            ::waitpid(pid, &status, 0);
        }
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    TwoProcesses() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            error_ = "no temporary root";
            return;
        }
        root_ = tmpl;
        root::setRoot(root_);
        ::setenv("KESTROS_ROOT", root_.c_str(), 1);
        launcher_ = spawn({KESTROS_LAUNCHER, "--root", root_.string()});
        bool up = false;
        for (int i = 0; i < 500 && !up; ++i) {
            up = bool(notify::SocketBroker::connect());
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (launcher_ <= 0 || !up) {
            error_ = "the launcher did not come up";
            return;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            error_ = "no socket pair";
            return;
        }
        raw_ = pair[0];
        peer_ = spawn({"/proc/self/exe", "--peer"}, pair[1]);
        ::close(pair[1]);
        int token;
        queue_ = dispatch::Queue::createSerial("com.kestros.bench.main");
        if (notify::notify_register_dispatch(kPong, &token, queue_, [this](int) {
                bool more;
                {
                    std::lock_guard l(m_);
                    more = ++pongs_ < chainEnd_;
                    if (!more) cv_.notify_all();
                }
                if (more) notify::notify_post(kPing);
            }) != notify::NOTIFY_STATUS_OK) {
            error_ = "cannot register";
            return;
        }
        if (!notify::broker()->registerName(kBarePong, [this](notify::Broker::RegistrationId) {
                std::lock_guard l(m_);
                ++barePongs_;
                cv_.notify_all();
            })) {
            error_ = "cannot register";
            return;
        }
        char ready;
        if (peer_ <= 0 || ::recv(raw_, &ready, 1, 0) != 1) error_ = "the peer did not come up";
    }

    std::filesystem::path root_;
    pid_t launcher_ = -1, peer_ = -1;
    int raw_ = -1;
    dispatch::QueuePtr queue_;
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t pongs_ = 0;
    uint64_t chainEnd_ = 0;
    uint64_t barePongs_ = 0;
    std::string error_;
};

void BM_RawSocketRoundTrip(benchmark::State& state) {
    auto& p = TwoProcesses::get();
    if (!p.error().empty()) return state.SkipWithError(p.error().c_str());
    for (auto _ : state)
        if (!p.rawRoundTrip()) return state.SkipWithError("the peer did not echo");
}
BENCHMARK(BM_RawSocketRoundTrip)->UseRealTime();

// One request to the launcher's broker and its answer (notify_get_state), for the share of the
// broker's own turn-around in the round trip above.
void BM_BrokerCallRoundTrip(benchmark::State& state) {
    auto& p = TwoProcesses::get();
    if (!p.error().empty()) return state.SkipWithError(p.error().c_str());
    int token;
    if (notify::notify_register_check(kPing, &token) != notify::NOTIFY_STATUS_OK)
        return state.SkipWithError("cannot register");
    for (auto _ : state) {
        uint64_t value;
        if (notify::notify_get_state(token, &value) != notify::NOTIFY_STATUS_OK)
            return state.SkipWithError("the broker did not answer");
    }
    notify::notify_cancel(token);
}
BENCHMARK(BM_BrokerCallRoundTrip)->UseRealTime();

void BM_BrokerCallbackRoundTrip(benchmark::State& state) {
    auto& p = TwoProcesses::get();
    if (!p.error().empty()) return state.SkipWithError(p.error().c_str());
    for (auto _ : state)
        if (!p.bareRoundTrip()) return state.SkipWithError("a post was not answered");
}
BENCHMARK(BM_BrokerCallbackRoundTrip)->UseRealTime();

void BM_NotifyRoundTrip(benchmark::State& state) {
    auto& p = TwoProcesses::get();
    if (!p.error().empty()) return state.SkipWithError(p.error().c_str());
    Load load(state.range(0) != 0);
    constexpr int64_t kBatch = 500;
    int64_t n = 0;
    double cpu0 = p.cpu();
    auto start = Clock::now();
    while (state.KeepRunningBatch(kBatch)) {
        if (!p.notifyRoundTrips(kBatch)) return state.SkipWithError("a post was not answered");
        n += kBatch;
    }
    double notifyNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) / double(n);
    double notifyCpu = (p.cpu() - cpu0) / double(n);
    // The raw baseline again, now, so that both numbers come from the same moment of the machine.
    int64_t rawCount = std::max<int64_t>(n, 1000);
    cpu0 = p.cpu();
    auto rawStart = Clock::now();
    for (int64_t i = 0; i < rawCount; ++i)
        if (!p.rawRoundTrip()) return state.SkipWithError("the peer did not echo");
    double rawNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - rawStart).count()) /
                   double(rawCount);
    double rawCpu = (p.cpu() - cpu0) / double(rawCount);
    state.counters["notify_us"] = notifyNs / 2 / 1000;  // one post to its delivery
    state.counters["raw_us"] = rawNs / 2 / 1000;        // one datagram to its reader
    state.counters["ratio_to_raw"] = notifyNs / rawNs;
    state.counters["cpu_us"] = notifyCpu / 2 / 1000;   // all three processes, per post
    state.counters["raw_cpu_us"] = rawCpu / 2 / 1000;  // both processes, per datagram
    state.counters["cpu_ratio"] = rawCpu > 0 ? notifyCpu / rawCpu : 0;
    state.counters["loadavg"] = loadAverage();
}
BENCHMARK(BM_NotifyRoundTrip)->ArgName("load")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return runPeer();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
