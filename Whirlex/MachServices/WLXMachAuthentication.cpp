#include "Whirlex/MachServices/WLXMachAuthentication.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Root.h"

namespace whirlex {

using namespace kestros;

namespace {

// Start time (field 22 of /proc/<pid>/stat), the token's pid version.
std::optional<uint32_t> startTimeOf(uint32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    if (!p) return std::nullopt;
    int field = 2;
    for (; *p && field < 22; ++p)
        if (*p == ' ') ++field;
    return uint32_t(std::strtoull(p, nullptr, 10));
}

bool isPlainName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

}  // namespace

audit_token_t WLXCopyAuditTokenFromTrailer(const mach::mach_msg_header_t* message, size_t bufferSize) {
    return mach::auditTokenFromTrailer(message, bufferSize);
}

std::string WLXProgramForAuditToken(const audit_token_t& token) {
    uint32_t pid = mach::audit_token_to_pid(token);
    if (pid == 0) return {};
    auto start = startTimeOf(pid);
    if (!start || (token.val[7] != 0 && *start != token.val[7])) return {};
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<plist::Value> WLXCopyEntitlementValueForAuditToken(const audit_token_t& token,
                                                                  std::string_view entitlement) {
    std::string program = WLXProgramForAuditToken(token);
    if (!isPlainName(program)) {
        KESTROS_LOG(log::kErr, "Unable to create security task from audit token");
        return std::nullopt;
    }
    auto path = root::path("/System/Library/Kestros/Entitlements/" + program + ".plist");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    // The table entry counts only for the installed program, as for a connection.
    if (!qpc::entitlementTableAppliesTo(int(mach::audit_token_to_pid(token)), token.val[7])) return std::nullopt;
    auto table = plist::readFile(path);
    if (!table) {
        KESTROS_LOG(log::kErr, "Unable to get entitlements for client task. Error: {}",
                    table.error().localizedDescription());
        return std::nullopt;
    }
    if (const plist::Value* v = table->get(entitlement)) return *v;
    return std::nullopt;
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
