#include "kestros/qpc/SecurityTask.h"

#include "Transport.h"

#include <string>

#include "kestros/qpc/ClientIdentity.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"

namespace kestros::qpc {

namespace {

// Audit-token words: 5 is the pid, 7 the pid version (the process start time's low half), 6 the
// start time's high half.
constexpr size_t kPidWord = 5;
constexpr size_t kStartTimeHighWord = 6;
constexpr size_t kPidVersionWord = 7;

}  // namespace

std::shared_ptr<SecurityTask> SecurityTask::createWithAuditToken(const AuditToken& token) {
    const int pid = int(token[kPidWord]);
    // The whole start time: a later process of that pid whose start time shares the low half is
    // another process.
    const uint64_t startTime = (uint64_t(token[kStartTimeHighWord]) << 32) | token[kPidVersionWord];
    if (auto given = testing::givenEntitlementsOf(pid, startTime)) return std::make_shared<SecurityTask>(*given);
    if (pid <= 0 || startTime == 0 || detail::processStartTime(pid) != startTime) return nullptr;
    // Judged as that process: one that took the pid meanwhile has another start time.
    return std::make_shared<SecurityTask>(identifyProcess(pid, startTime).entitlements);
}

qpc_object_t SecurityTask::copyValueForEntitlement(const std::string& entitlement) const {
    const plist::Value* v = entitlements_.get(entitlement);
    return v ? fromPlist(*v) : nullptr;
}

}  // namespace kestros::qpc
