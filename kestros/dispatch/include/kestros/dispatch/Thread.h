#pragma once

#include <functional>
#include <string>
#include <thread>

namespace kestros::dispatch {

enum class ThreadPriority { Background, Default, High, RealTime };

// A named thread. RealTime asks for round-robin real-time scheduling and falls back to time-share
// (with one line on stderr per process) where the system refuses it; real-time is never tried in
// test mode or when KESTROS_NO_REALTIME is set. The destructor joins.
class Thread {
public:
    static Thread spawn(std::string name, ThreadPriority priority, std::function<void()> fn);

    Thread() = default;
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();

    void join();
    void detach();
    bool joinable() const { return thread_.joinable(); }
    const std::string& name() const { return name_; }

    // Whether real-time scheduling would be tried now.
    static bool realTimeAllowed();
    // Puts the calling thread under round-robin scheduling at the priority; false (time-share
    // kept, one line on stderr per process) where the system refuses it or real-time is off.
    static bool setCurrentRoundRobin(int priority, const std::string& name);

    // The calling thread's scheduling as the platform models it: a policy (time-shared or fixed
    // priority) and a priority of 0-127, plus an optional CPU limit. The kernel gets what it can
    // apply (a fixed priority as round-robin, a CPU limit as a deadline reservation); each call
    // answers whether it took effect, and nothing is tried in test mode, where every change but
    // the priority is refused. The priority is kept for the thread even where the kernel has no
    // equivalent (time-shared threads have none on this system), so the thread reports what it set.
    struct Schedule {
        bool timeShared = true;
        int priority = 31;
        int cpuLimitPercent = 0;  // 0: none
        int cpuLimitRefillMs = 0;
    };
    static Schedule currentSchedule();
    static bool setCurrentPriority(int priority);
    static bool setCurrentTimeSharing(bool on);
    static bool setCurrentCpuLimit(int percent, int refillMs);

private:
    std::string name_;
    std::thread thread_;
};

}  // namespace kestros::dispatch
