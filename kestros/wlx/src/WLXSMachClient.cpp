#include "kestros/wlx/WLXSMachClient.h"

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/mach/Port.h"
#include "kestros/mach/Server.h"
#include "kestros/wlx/WLXSConstants.h"

namespace kestros::wlx {

using namespace kestros::mach;

namespace {

std::mutex gPortMutex;
std::map<std::string, mach_port_t>& cache() {
    static auto* c = new std::map<std::string, mach_port_t>;
    return *c;
}

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { WLXSResetPortCacheForTests(); }); });
}

}  // namespace

mach_port_t WLXSLookUpServicePort(const char* serviceName) {
    registerReset();
    std::lock_guard lock(gPortMutex);
    mach_port_t& cached = cache()[serviceName];
    mach_port_type_t type = 0;
    if (cached == MACH_PORT_NULL || mach_port_type(mach_task_self(), cached, &type) != KERN_SUCCESS ||
        (type & MACH_PORT_TYPE_DEAD_NAME)) {
        if (MACH_PORT_VALID(cached)) mach_port_deallocate(mach_task_self(), cached);
        cached = MACH_PORT_NULL;
        mach_port_t port = MACH_PORT_NULL;
        if (bootstrap_look_up(bootstrap_port, serviceName, &port) == KERN_SUCCESS) cached = port;
    }
    return cached;
}

void WLXSResetPortCacheForTests() {
    std::lock_guard lock(gPortMutex);
    cache().clear();
}

WLXSRoutineResult WLXSCallRoutine(const char* serviceName, mach_msg_id_t id, const std::vector<MigValue>& arguments,
                                  const std::vector<MigType>& resultTypes) {
    WLXSRoutineResult result;
    mach_port_t port = WLXSLookUpServicePort(serviceName);
    if (!MACH_PORT_VALID(port)) {
        result.code = MACH_SEND_INVALID_DEST;
        return result;
    }
    std::vector<uint8_t> request;
    if (!migPackRequest(id, arguments, request)) {
        result.code = MIG_ARRAY_TOO_LARGE;
        return result;
    }
    auto* header = reinterpret_cast<mach_msg_header_t*>(request.data());
    header->msgh_remote_port = port;
    std::vector<uint8_t> reply(migMaxReplySize(resultTypes) + sizeof(mach_msg_audit_trailer_t) + 64);
    auto* replyHeader = reinterpret_cast<mach_msg_header_t*>(reply.data());
    kern_return_t kr = migCall(header, mach_msg_size_t(request.size()), replyHeader, mach_msg_size_t(reply.size()));
    if (kr != KERN_SUCCESS) {
        result.code = kr;
        return result;
    }
    result.code = migUnpackReply(replyHeader, reply.size(), id, resultTypes, result.results);
    if (result.code != KERN_SUCCESS) result.results.clear();
    return result;
}

std::optional<int32_t> WLXSWatchdogPing() {
    auto r = WLXSCallRoutine(kWLXSWatchdogPortName, 1000000, {}, {MigType::Int32});
    if (r.code != KERN_SUCCESS) return std::nullopt;
    return std::get<int32_t>(r.results[0]);
}

std::optional<WLXSBatteryUsageTimes> LDGetBatteryUsageTimesInSeconds() {
    auto r = WLXSCallRoutine(kWLXSServicesPortName, 2000045, {},
                             {MigType::Float32, MigType::Float32, MigType::Boolean, MigType::Boolean});
    if (r.code != KERN_SUCCESS) return std::nullopt;
    return WLXSBatteryUsageTimes{std::get<float>(r.results[0]), std::get<float>(r.results[1]),
                                 std::get<bool>(r.results[2]), std::get<bool>(r.results[3])};
}

std::optional<std::string> LDFrontmostApplicationDisplayIdentifier() {
    auto r = WLXSCallRoutine(kWLXSServicesPortName, 2000002, {}, {MigType::String});
    if (r.code != KERN_SUCCESS) return std::nullopt;
    return std::get<std::string>(r.results[0]);
}

}  // namespace kestros::wlx
