#include "kestros/nfc/KernelService.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "kestros/base/Singleton.h"
#include "kestros/nfc/KVQService.h"
#include "kestros/nfc/QVTService.h"

namespace kestros::nfc::kernel {

Service::~Service() = default;

Return Service::openUserClient(pid_t, uint32_t type) { return type == 0 ? kReturnSuccess : kReturnUnsupported; }

namespace {

std::shared_ptr<Service> makeBuiltIn(std::string_view name) {
    if (name == kQVTServiceName) return std::make_shared<QVTService>();
    if (name == kKVQServiceName) return std::make_shared<KVQService>();
    return nullptr;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Service>, std::less<>> services;
    // Names taken away, built-in ones included.
    std::set<std::string, std::less<>> removed;
    std::map<uint32_t, std::shared_ptr<Service>> objects;
    std::map<uint32_t, std::shared_ptr<Service>> connections;
    uint32_t next = 1;

    uint32_t take() {
        uint32_t id = next++;
        if (next == 0) next = 1;
        return id;
    }

    std::shared_ptr<Service> named(std::string_view name) {
        if (removed.contains(name)) return nullptr;
        if (auto it = services.find(name); it != services.end()) return it->second;
        auto made = makeBuiltIn(name);
        if (made) services.emplace(std::string(name), made);
        return made;
    }

    void clear() {
        services.clear();
        removed.clear();
        objects.clear();
        connections.clear();
        next = 1;
    }
};

Registry& registry() {
    static Registry* r = [] {
        auto* created = new Registry;
        registerSingletonReset([created] {
            std::lock_guard lock(created->mutex);
            created->clear();
        });
        return created;
    }();
    return *r;
}

}  // namespace

ServiceObject findService(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto service = r.named(name);
    if (!service) return 0;
    uint32_t id = r.take();
    r.objects[id] = std::move(service);
    return id;
}

void releaseService(ServiceObject service) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.objects.erase(service);
}

Return openUserClient(ServiceObject object, pid_t task, uint32_t type, Connection* connection) {
    if (connection) *connection = 0;
    if (!connection) return kReturnBadArgument;
    std::shared_ptr<Service> service;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.objects.find(object);
        if (it == r.objects.end()) return kReturnBadArgument;
        service = it->second;
    }
    // Only the own task may be given: there is no way to hand a user client to another process.
    if (task != ownTask()) return kReturnNotPermitted;
    if (Return rc = service->openUserClient(task, type); rc != kReturnSuccess) return rc;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    uint32_t id = r.take();
    r.connections[id] = std::move(service);
    *connection = id;
    return kReturnSuccess;
}

Return callStructMethod(Connection connection, uint32_t selector, const void* in, size_t inSize, void* out,
                        size_t* outSize) {
    if ((inSize && !in) || (outSize && *outSize && !out)) return kReturnBadArgument;
    std::shared_ptr<Service> service;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.connections.find(connection);
        if (it == r.connections.end()) return kReturnNotOpen;
        service = it->second;
    }
    // Called outside the registry's lock: a service may itself look up others.
    size_t none = 0;
    size_t* size = outSize ? outSize : &none;
    const size_t capacity = *size;
    Return rc = service->callStructMethod(selector, static_cast<const uint8_t*>(in), inSize,
                                          outSize ? static_cast<uint8_t*>(out) : nullptr, size);
    // Like the kernel, never hand back more than the caller has room for.
    if (rc == kReturnSuccess && *size > capacity) {
        *size = capacity;
        return kReturnNoSpace;
    }
    return rc;
}

Return closeUserClient(Connection connection) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.connections.erase(connection) ? kReturnSuccess : kReturnNotOpen;
}

pid_t ownTask() { return ::getpid(); }

void registerService(std::string name, std::shared_ptr<Service> service) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.removed.erase(name);
    if (service)
        r.services[std::move(name)] = std::move(service);
    else
        r.services.erase(name);
}

void removeService(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.services.find(name); it != r.services.end()) r.services.erase(it);
    r.removed.emplace(name);
}

std::shared_ptr<Service> serviceNamed(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.named(name);
}

void resetServicesForTesting() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.clear();
}

}  // namespace kestros::nfc::kernel
