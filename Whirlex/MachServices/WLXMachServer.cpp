#include "Whirlex/MachServices/WLXMachServer.h"

#include <pthread.h>

#include "Whirlex/MachServices/WLXRoutineCatalogue.h"
#include "Whirlex/Notifications/WLXMIGServerRunLoopSource.h"
#include "kestros/log/Log.h"
#include "kestros/mach/Port.h"
#include "kestros/runloop/Mode.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::mach;

std::string WLXServerThreadName(const std::string& serviceName) {
    // The system keeps 15 bytes of a thread's name; the service's last part tells the two apart.
    size_t dot = serviceName.rfind('.');
    std::string last = dot == std::string::npos ? serviceName : serviceName.substr(dot + 1);
    return last.substr(0, 15);
}

std::shared_ptr<WLXMachServer> WLXMachServer::create(std::shared_ptr<WLXMachServicesBackend> backend) {
    return std::shared_ptr<WLXMachServer>(new WLXMachServer(std::move(backend)));
}

WLXMachServer::WLXMachServer(std::shared_ptr<WLXMachServicesBackend> backend)
    : backend_(std::move(backend)),
      watchdog_(WLXMakeRoutineSubsystem(kWLXWatchdogRoutines, backend_)),
      services_(WLXMakeRoutineSubsystem(kWLXServicesRoutines, backend_)),
      background_(WLXMakeRoutineSubsystem(kWLXBackgroundAppServicesRoutines, backend_)),
      icon_(WLXMakeRoutineSubsystem(kWLXIconGenerationRoutines, backend_)) {}

WLXMachServer::~WLXMachServer() { stop(); }

const MigSubsystem& WLXMachServer::subsystem(mach_msg_id_t first) const {
    switch (first) {
    case kWLXWatchdogRoutines: return watchdog_;
    case kWLXBackgroundAppServicesRoutines: return background_;
    case kWLXIconGenerationRoutines: return icon_;
    default: return services_;
    }
}

WLXMachServer::Served WLXMachServer::registerPort(const char* name, mach_msg_id_t table, bool limit) {
    Served s;
    s.name = name;
    if (bootstrap_check_in(bootstrap_port, name, &s.port) != KERN_SUCCESS) {
        // Not checked further: a port that cannot be registered is not served.
        KESTROS_LOG(log::kErr, "Whirlex: cannot register the port {}", name);
        s.port = MACH_PORT_NULL;
        return s;
    }
    if (limit) {
        mach_port_limits_t limits{kWLXServicePortQueueLimit};
        mach_port_set_attributes(mach_task_self(), s.port, MACH_PORT_LIMITS_INFO,
                                 reinterpret_cast<mach_port_info_t>(&limits), MACH_PORT_LIMITS_INFO_COUNT);
    }
    s.source = WLXCreateMIGServerRunLoopSource(&subsystem(table), s.port, 0);
    s.loop = runloop::RunLoop::current();
    s.loop->addSource(s.source, runloop::kCommonModes);
    return s;
}

void WLXMachServer::registerServicePorts() {
    std::lock_guard lock(m_);
    if (registered_) return;
    registered_ = true;
    served_.push_back(registerPort(wlx::kWLXSServicesPortName, kWLXServicesRoutines, true));
    served_.push_back(registerPort(wlx::kWLXSBlockableServicesPortName, kWLXServicesRoutines, true));
    served_.push_back(registerPort(wlx::kWLXSWatchdogPortName, kWLXWatchdogRoutines, false));
}

void WLXMachServer::threadMain(const char* name, mach_msg_id_t table) {
    pthread_setname_np(pthread_self(), WLXServerThreadName(name).c_str());
    Served s = registerPort(name, table, true);
    auto loop = runloop::RunLoop::current();
    {
        std::lock_guard lock(m_);
        served_.push_back(s);
        cv_.notify_all();
    }
    if (!s.source) return;
    for (;;) {
        auto result = loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
        if (result == runloop::RunResult::Finished || result == runloop::RunResult::Stopped) break;
    }
}

void WLXMachServer::startServerThreads() {
    std::unique_lock lock(m_);
    if (!threads_.empty()) return;
    size_t before = served_.size();
    threads_.emplace_back([this] { threadMain(wlx::kWLXSBackgroundAppServicesPortName, kWLXBackgroundAppServicesRoutines); });
    threads_.emplace_back([this] { threadMain(wlx::kWLXSIconGenerationPortName, kWLXIconGenerationRoutines); });
    cv_.wait(lock, [&] { return served_.size() >= before + 2; });
}

mach_port_t WLXMachServer::portNamed(const std::string& name) const {
    std::lock_guard lock(m_);
    for (auto& s : served_)
        if (s.name == name) return s.port;
    return MACH_PORT_NULL;
}

void WLXMachServer::stop() {
    std::vector<Served> served;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_);
        served.swap(served_);
        threads.swap(threads_);
    }
    for (auto& s : served) {
        if (s.source && s.loop) s.loop->removeSource(s.source, runloop::kCommonModes);
        if (s.loop && !s.loop->isMain()) {
            s.loop->stop();
            s.loop->wakeUp();
        }
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
    for (auto& s : served)
        if (MACH_PORT_VALID(s.port)) mach_port_mod_refs(mach_task_self(), s.port, MACH_PORT_RIGHT_RECEIVE, -1);
}

}  // namespace whirlex
