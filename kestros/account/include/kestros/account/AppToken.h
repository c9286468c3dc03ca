#pragma once
// App tokens: a signed-in device trades its identity token for tokens of named services, without
// the password. The request proves possession of the sign-in's session key (a keyed digest over
// what it asks), so an identity token copied off the wire alone is not enough.
#include <string>
#include <vector>

#include "kestros/account/AuthSupport.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::account {

// Keys of one service's entry in the answer.
inline constexpr char kAppTokenTokenKey[] = "token";
inline constexpr char kAppTokenDurationKey[] = "duration";  // seconds, when the server gives one

// Asks the server at url (the basic authentication URL) for the tokens of serviceIdentifiers.
// parameters is a parameter dictionary of a session (its client data and client information go
// along; a password in it is not sent). Answers a dictionary service identifier -> {"token": text,
// "duration": seconds} holding the services the server gave a token for; errors of
// kAuthSupportErrorDomain: kAuthSupportErrorInvalidToken for a token without identity token or
// session key, kAuthSupportErrorInvalidParameters for no identifiers, and the others as for a
// sign-in.
Result<plist::Value> requestAppTokens(const AuthToken& token, const std::string& url,
                                      const std::vector<std::string>& serviceIdentifiers,
                                      const plist::Value& parameters);

}  // namespace kestros::account
