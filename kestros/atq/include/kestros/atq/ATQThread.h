#pragma once
// Threads of the AT-command library: named, with a priority, and a spawn result callers can test.
#include <functional>
#include <memory>
#include <string>

namespace kestros::atq {

enum class ATQThreadPriority { kBackground, kDefault, kHigh, kRealTime };

class ATQThread {
public:
    ATQThread();
    ATQThread(ATQThread&&) noexcept;
    ATQThread& operator=(ATQThread&&) noexcept;
    // Joins a thread that was neither joined nor detached.
    ~ATQThread();

    // False when the thread could not be created.
    bool started() const;
    explicit operator bool() const { return started(); }
    void join();
    void detach();
    const std::string& name() const;

    struct Impl;

private:
    friend ATQThread ATQThreadSpawn(std::string, std::function<void()>, ATQThreadPriority);
    std::unique_ptr<Impl> impl_;
};

// Starts body on a new named thread. Real-time falls back to time-share where refused.
ATQThread ATQThreadSpawn(std::string name, std::function<void()> body,
                         ATQThreadPriority priority = ATQThreadPriority::kDefault);

}  // namespace kestros::atq

using kestros::atq::ATQThread;
using kestros::atq::ATQThreadPriority;
using kestros::atq::ATQThreadSpawn;
