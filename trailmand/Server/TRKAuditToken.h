#pragma once

// The kernel's record of the process behind a service connection, held as a value so that client
// objects can keep it and ask it for the credentials. Word layout (the platform's): 0 audit user,
// 1 effective user, 2 effective group, 3 real user, 4 real group, 5 process id, 6 audit session,
// 7 process id version.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace trailmand {

using AuditTokenWords = std::array<uint32_t, 8>;

class TRKAuditToken {
public:
    // Whether the platform counts the token's process as sandboxed.
    using SandboxQuery = std::function<bool(const AuditTokenWords&)>;

    // An absent token reads as eight zero words.
    TRKAuditToken() = default;
    explicit TRKAuditToken(const AuditTokenWords& token, SandboxQuery sandboxQuery = {})
        : token_(token), sandboxQuery_(std::move(sandboxQuery)) {}

    // The boxed value's type: a structure of eight unsigned 32-bit words.
    static constexpr const char* kObjCType = "{?=[8I]}";

    AuditTokenWords auditTokenValue() const { return token_; }
    void getValue(void* buffer) const;

    int32_t pid() const { return int32_t(token_[5]); }
    int32_t pidVersion() const { return int32_t(token_[7]); }
    uint32_t euid() const { return token_[1]; }
    uint32_t ruid() const { return token_[3]; }
    uint32_t egid() const { return token_[2]; }
    uint32_t rgid() const { return token_[4]; }
    int32_t asid() const { return int32_t(token_[6]); }
    bool isSandboxed() const { return sandboxQuery_ ? sandboxQuery_(token_) : false; }

    // "[pid=%d/%d uid=%d/%d gid=%d/%d asid=%d sb=YES|NO]"
    std::string description() const;
    // "<TRKAuditToken 0x...> " and the description.
    std::string debugDescription() const;

    bool operator==(const TRKAuditToken& other) const { return token_ == other.token_; }

private:
    AuditTokenWords token_{};
    SandboxQuery sandboxQuery_;
};

}  // namespace trailmand
