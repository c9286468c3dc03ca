#pragma once

// Errors, log lines and new accounts of the sign-in flow: errors of the authentication domain, lines that
// carry the method, the source line and the level like every other line of the daemon, and the
// unsaved account objects a first sign-in makes.

#include <optional>
#include <string>

#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLErrors.h"
#include "keyvard/Daemon/KeyvardLog.h"

namespace keyvard {

inline kestros::Error vrlSignInError(int64_t code) { return kestros::account::vrl_errorWithCode(code); }
inline kestros::Error vrlSignInError(int64_t code, const std::string& localizedDescription) {
    kestros::account::VRLErrorUserInfo info;
    info.localizedDescription = localizedDescription;
    return kestros::account::vrl_errorWithCode(code, info);
}
inline bool vrlIsSignInError(const std::optional<kestros::Error>& error, int64_t code) {
    return kestros::account::vrl_isError(error, code);
}

// A new, unsaved account of the type named after username; none when the store has no such type.
inline kestros::account::VRLAccountPtr makeAccount(const kestros::account::VRLAccountTypePtr& type,
                                                   std::optional<std::string> username) {
    if (!type) return nullptr;
    auto account = kestros::account::VRLAccount::create(type);
    account->setUsername(std::move(username));
    return account;
}

}  // namespace keyvard

// A line of a named method (for code outside the method it speaks for, such as its blocks).
#define VRL_SIGNIN_LOG(level, method, ...) ::keyvard::keyvardLog((level), (method), __LINE__, __VA_ARGS__)
// A line of the method it is written in.
#define VRL_FLOW_LOG(level, ...) VRL_SIGNIN_LOG(level, __func__, __VA_ARGS__)
