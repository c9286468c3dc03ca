#pragma once

// The shell's five routine ports: services, blockable services and watchdog on the main run
// loop, background app services and icon generation each on a thread of its own with its own run
// loop. Ports are checked in under their names (the launcher's listening sockets when it started
// the shell) and served until the process ends.

#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Whirlex/MachServices/WLXMachServicesBackend.h"
#include "kestros/mach/Server.h"
#include "kestros/runloop/RunLoop.h"

namespace whirlex {

inline constexpr uint32_t kWLXServicePortQueueLimit = 16;

// The system's name of a port thread: the last part of its service's name, as far as it fits.
std::string WLXServerThreadName(const std::string& serviceName);

class WLXMachServer {
public:
    static std::shared_ptr<WLXMachServer> create(std::shared_ptr<WLXMachServicesBackend> backend);
    ~WLXMachServer();

    // Registers the services, blockable-services and watchdog ports on the current run loop
    // (the main one) in the common modes. Once.
    void registerServicePorts();
    // Starts the two port threads; returns once both ports are registered.
    void startServerThreads();

    // Stops the threads and unregisters every port (tests; the shell never stops them).
    void stop();

    kestros::mach::mach_port_t portNamed(const std::string& name) const;
    const kestros::mach::MigSubsystem& subsystem(kestros::mach::mach_msg_id_t first) const;
    bool threadsRunning() const { return !threads_.empty(); }

private:
    explicit WLXMachServer(std::shared_ptr<WLXMachServicesBackend> backend);
    struct Served {
        std::string name;
        kestros::mach::mach_port_t port = 0;
        kestros::runloop::PortSourcePtr source;
        kestros::runloop::RunLoopPtr loop;
    };
    Served registerPort(const char* name, kestros::mach::mach_msg_id_t table, bool limit);
    void threadMain(const char* name, kestros::mach::mach_msg_id_t table);

    std::shared_ptr<WLXMachServicesBackend> backend_;
    kestros::mach::MigSubsystem watchdog_, services_, background_, icon_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Served> served_;
    std::vector<std::thread> threads_;
    bool registered_ = false;
};

}  // namespace whirlex
