// The shell as other processes see it: the time from starting the program to its start-up logo
// going (the shell's own "launch time" line), and routine round trips on its main-thread
// watchdog and services ports, each against a fresh shell in a temporary device root.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kestros/root/Root.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace {

using namespace kestros;

class Shell {
public:
    explicit Shell(const std::filesystem::path& root) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // The environment is made before the fork: a child that sets its own before exec may wait
        // forever on a lock another thread held at the fork.
        std::vector<std::string> env{"KESTROS_ROOT=" + root.string()};
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "KESTROS_ROOT=", 13) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDERR_FILENO);
            char* argv[] = {const_cast<char*>(WHIRLEX_BINARY), nullptr};
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Shell() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }
    bool waitFor(const std::string& text) {
        while (output_.find(text) == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return false;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, size_t(n));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

std::filesystem::path freshRoot() {
    char tmpl[] = "/tmp/whirlex-bench-XXXXXX";
    std::filesystem::path p = ::mkdtemp(tmpl);
    root::setRoot(p);
    return p;
}

void BM_StartToLogoHidden(benchmark::State& state) {
    auto root = freshRoot();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Shell shell(root);
        if (!shell.waitFor("Whirlex launch time")) {
            state.SkipWithError("the shell did not come up");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_StartToLogoHidden)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void roundTrips(benchmark::State& state, mach::mach_msg_id_t id, const char* port, std::vector<wlx::MigType> results) {
    auto root = freshRoot();
    {
        Shell shell(root);
        if (!shell.waitFor("launch finished; serving")) {
            state.SkipWithError("the shell did not come up");
            return;
        }
        wlx::WLXSResetPortCacheForTests();
        for (auto _ : state) {
            auto r = wlx::WLXSCallRoutine(port, id, {}, results);
            if (r.code != 0) {
                state.SkipWithError("routine failed");
                break;
            }
        }
    }
    std::filesystem::remove_all(root);
}

void BM_WatchdogRoundTrip(benchmark::State& state) {
    roundTrips(state, 1000000, wlx::kWLXSWatchdogPortName, {wlx::MigType::Int32});
}
BENCHMARK(BM_WatchdogRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_BatteryUsageTimesRoundTrip(benchmark::State& state) {
    roundTrips(state, 2000045, wlx::kWLXSServicesPortName,
               {wlx::MigType::Float32, wlx::MigType::Float32, wlx::MigType::Boolean, wlx::MigType::Boolean});
}
BENCHMARK(BM_BatteryUsageTimesRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
