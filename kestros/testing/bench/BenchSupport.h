#pragma once

// What the benchmarks with a peer share: a bounded background load and the CPU time of the
// processes they measure.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestros::bench {

// The cores this process may run on: a run limited to some of the machine's cores (taskset) loads
// and measures those, not the whole machine.
inline unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Half the usable cores taken by spinning processes for as long as it lives (none when `on` is
// false). The spinners inherit this process's cores.
class Load {
public:
    explicit Load(bool on) {
        if (!on) return;
        unsigned n = std::max(1u, usableCores() / 2);
        for (unsigned i = 0; i < n; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) asm volatile("" ::: "memory");
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> pids_;
};

// User + system time of a process, all its threads, in nanoseconds.
inline double cpuOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Fields from 3 (state); utime and stime are 14 and 15.
    for (int i = 3; i < 14; ++i) rest >> field;
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    return (utime + stime) * 1e9 / double(::sysconf(_SC_CLK_TCK));
}

inline double cpuOfSelf() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto ns = [](const timeval& t) { return double(t.tv_sec) * 1e9 + double(t.tv_usec) * 1e3; };
    return ns(u.ru_utime) + ns(u.ru_stime);
}

inline double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

}  // namespace kestros::bench
