#include "kestros/qpc/SecurityTask.h"

#include "Transport.h"

#include <string>

#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"

namespace kestros::qpc {

namespace {

// Audit-token words: 5 is the pid, 7 the pid version (process start time).
constexpr size_t kPidWord = 5;
constexpr size_t kPidVersionWord = 7;

// The token's pid version is the start time cut to 32 bits.
bool processRuns(int pid, uint64_t pidVersion) {
    if (pid <= 0) return false;
    const uint64_t started = detail::processStartTime(pid);
    return started != 0 && uint32_t(started) == pidVersion;
}

}  // namespace

std::shared_ptr<SecurityTask> SecurityTask::createWithAuditToken(const AuditToken& token) {
    const int pid = int(token[kPidWord]);
    const uint64_t startTime = token[kPidVersionWord];
    if (auto given = testing::givenEntitlementsOf(pid, startTime)) return std::make_shared<SecurityTask>(*given);
    if (!processRuns(pid, startTime)) return nullptr;
    return std::make_shared<SecurityTask>(entitlementsOfProcess(pid, detail::processStartTime(pid)));
}

qpc_object_t SecurityTask::copyValueForEntitlement(const std::string& entitlement) const {
    const plist::Value* v = entitlements_.get(entitlement);
    return v ? fromPlist(*v) : nullptr;
}

}  // namespace kestros::qpc
