#include "Whirlex/MachServices/WLXMachAuthentication.h"

#include <cstdint>

#include "kestros/log/Log.h"
#include "kestros/qpc/ClientIdentity.h"

namespace whirlex {

using namespace kestros;

namespace {

// The token's process as the platform identifies it: its pid checked against the start time the
// kernel put in the trailer (words 6 and 7). A token without a start time names whatever process
// has the pid now, so it names nobody.
qpc::ClientIdentity identityOf(const audit_token_t& token) {
    const uint32_t pid = mach::audit_token_to_pid(token);
    const uint64_t startTime = mach::audit_token_to_start_time(token);
    if (pid == 0 || pid > uint32_t(INT32_MAX) || startTime == 0) {
        qpc::ClientIdentity none;
        none.pid = int(pid);
        return none;
    }
    return qpc::identifyProcess(int(pid), startTime);
}

}  // namespace

audit_token_t WLXCopyAuditTokenFromTrailer(const mach::mach_msg_header_t* message, size_t bufferSize) {
    return mach::auditTokenFromTrailer(message, bufferSize);
}

std::string WLXProgramForAuditToken(const audit_token_t& token) {
    const qpc::ClientIdentity who = identityOf(token);
    return who.identified ? who.program : std::string();
}

std::optional<plist::Value> WLXCopyEntitlementValueForAuditToken(const audit_token_t& token,
                                                                  std::string_view entitlement) {
    const qpc::ClientIdentity who = identityOf(token);
    if (!who.identified) {
        KESTROS_LOG(log::kErr, "Unable to create security task from audit token (pid {}, pid version {})",
                    mach::audit_token_to_pid(token), mach::audit_token_to_start_time(token));
        return std::nullopt;
    }
    return who.entitlement(std::string(entitlement));
}

bool WLXAuditTokenHasEntitlement(const audit_token_t& token, std::string_view entitlement) {
    auto v = WLXCopyEntitlementValueForAuditToken(token, entitlement);
    return v && v->isBool() && v->boolValue();
}

WLXServiceClientAuthenticator& WLXServiceClientAuthenticator::sharedInstance() {
    static WLXServiceClientAuthenticator* shared = new WLXServiceClientAuthenticator;
    return *shared;
}

void WLXServiceClientAuthenticator::authenticateAuditToken(const audit_token_t& token, const Result& result) {
    if (WLXAuditTokenHasEntitlement(token, kWLXSystemServiceClientEntitlement)) {
        result(true, std::nullopt);
        return;
    }
    result(false, Error("com.quillon.systemservice", 1, "client is not a system service client"));
}

void WLXServiceClientAuthenticator::authenticateAuditTokenForEntitlement(const audit_token_t& token,
                                                                         std::string_view entitlement,
                                                                         const Result& result) {
    authenticateAuditToken(token, [&](bool ok, const std::optional<Error>& error) {
        if (!ok) return result(false, error);
        if (!WLXAuditTokenHasEntitlement(token, entitlement))
            return result(false, Error("com.quillon.systemservice", 2,
                                       "client lacks the entitlement " + std::string(entitlement)));
        result(true, std::nullopt);
    });
}

}  // namespace whirlex
