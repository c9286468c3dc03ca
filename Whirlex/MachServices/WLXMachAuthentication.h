#pragma once

// Who sent a routine request: the audit token the receiver built from the kernel's credentials,
// the entitlements of that process (the installed entitlement table of its executable), and the
// platform's service-client authenticator.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/mach/Message.h"
#include "kestros/plist/Value.h"

namespace whirlex {

using kestros::mach::audit_token_t;

// The sender's token, or 32 zero bytes when the message carries no audit trailer.
audit_token_t WLXCopyAuditTokenFromTrailer(const kestros::mach::mach_msg_header_t* message, size_t bufferSize);

// The entitlement's value for the token's process, or none. The process must still be the one
// the token names (its start time is the token's pid version), so a reused pid, or a token
// without a pid version, answers nothing.
std::optional<kestros::plist::Value> WLXCopyEntitlementValueForAuditToken(const audit_token_t& token,
                                                                           std::string_view entitlement);
// True only for a boolean true.
bool WLXAuditTokenHasEntitlement(const audit_token_t& token, std::string_view entitlement);

// The installed program the token's process runs ("" when it has gone, the token is stale or
// has no pid version, or the process runs no installed program).
std::string WLXProgramForAuditToken(const audit_token_t& token);

// The platform's rule for system clients: the process holds "com.quillon.systemservice.client"
// (the device's own programs do). The callback runs before the call returns.
inline constexpr const char* kWLXSystemServiceClientEntitlement = "com.quillon.systemservice.client";

class WLXServiceClientAuthenticator {
public:
    using Result = std::function<void(bool authenticated, const std::optional<kestros::Error>& error)>;
    static WLXServiceClientAuthenticator& sharedInstance();

    void authenticateAuditToken(const audit_token_t& token, const Result& result);
    // The same, and the process must hold the entitlement as a boolean true.
    void authenticateAuditTokenForEntitlement(const audit_token_t& token, std::string_view entitlement,
                                              const Result& result);
};

}  // namespace whirlex
