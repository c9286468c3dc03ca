#include "Whirlex/MachServices/WLXServicePorts.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/mach/Port.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::mach;

namespace {

struct Cache {
    std::mutex mutex;
    mach_port_t services = 0, blockableServices = 0, backgroundAppServices = 0, iconGeneration = 0;
};

Cache& cache() {
    static Cache* c = [] {
        auto* created = new Cache;
        // Names belong to the process's port table, which a test reset empties.
        registerSingletonReset([created] {
            std::lock_guard lock(created->mutex);
            created->services = created->blockableServices = created->backgroundAppServices = created->iconGeneration = 0;
        });
        return created;
    }();
    return *c;
}

mach_port_t lookUpLocked(const char* serviceName, mach_port_t& cachedName) {
    mach_port_type_t type = 0;
    const bool usable = cachedName != MACH_PORT_NULL &&
                        mach_port_type(mach_task_self(), cachedName, &type) == KERN_SUCCESS &&
                        !(type & MACH_PORT_TYPE_DEAD_NAME);
    if (!usable) {
        if (MACH_PORT_VALID(cachedName)) mach_port_deallocate(mach_task_self(), cachedName);
        cachedName = MACH_PORT_NULL;
        mach_port_t port = MACH_PORT_NULL;
        if (bootstrap_look_up(bootstrap_port, serviceName, &port) == KERN_SUCCESS) cachedName = port;
    }
    return cachedName;
}

}  // namespace

mach_port_t WLXLookUpServicePort(const char* serviceName, mach_port_t& cachedName) {
    std::lock_guard lock(cache().mutex);
    return lookUpLocked(serviceName, cachedName);
}

mach_port_t WLXServicesPort() { return WLXLookUpServicePort(wlx::kWLXSServicesPortName, cache().services); }
mach_port_t WLXBlockableServicesPort() {
    return WLXLookUpServicePort(wlx::kWLXSBlockableServicesPortName, cache().blockableServices);
}
mach_port_t WLXBackgroundAppServicesPort() {
    return WLXLookUpServicePort(wlx::kWLXSBackgroundAppServicesPortName, cache().backgroundAppServices);
}
mach_port_t WLXIconGenerationPort() {
    return WLXLookUpServicePort(wlx::kWLXSIconGenerationPortName, cache().iconGeneration);
}

}  // namespace whirlex
