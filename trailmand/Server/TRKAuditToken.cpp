#include "trailmand/Server/TRKAuditToken.h"

#include <fmt/format.h>

#include <cstring>

namespace trailmand {

void TRKAuditToken::getValue(void* buffer) const { std::memcpy(buffer, token_.data(), sizeof(token_)); }

std::string TRKAuditToken::description() const {
    // The credentials print as signed numbers, as the record's readers have always shown them.
    return fmt::format("[pid={}/{} uid={}/{} gid={}/{} asid={} sb={}]", pid(), pidVersion(), int32_t(euid()),
                       int32_t(ruid()), int32_t(egid()), int32_t(rgid()), asid(), isSandboxed() ? "YES" : "NO");
}

std::string TRKAuditToken::debugDescription() const {
    return fmt::format("<TRKAuditToken {}> {}", static_cast<const void*>(this), description());
}

}  // namespace trailmand
