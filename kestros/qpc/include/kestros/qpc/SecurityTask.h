#pragma once

// The security task of a peer process: made from the audit token of a connection, it answers the
// entitlement values of the code that process runs. The process is named by pid and pid version
// together, so a pid reused after the peer ended gives no task.

#include <memory>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace kestros::qpc {

class SecurityTask {
public:
    // None when no process of that pid and pid version runs.
    static std::shared_ptr<SecurityTask> createWithAuditToken(const AuditToken& token);

    // The entitlement's value, or nullptr when the code does not have it.
    qpc_object_t copyValueForEntitlement(const std::string& entitlement) const;

    explicit SecurityTask(plist::Value entitlements) : entitlements_(std::move(entitlements)) {}

private:
    plist::Value entitlements_;
};

}  // namespace kestros::qpc
