#pragma once

// The few names every area of the daemon passes around: the request context, stored accounts,
// server responses and tokens, and the completion shapes. Each class is defined by its own area;
// here they are only named so that headers stay light.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::account {
class VRLAccount;  // an account of the platform account store
}

namespace keyvard {

namespace account = kestros::account;
namespace plist = kestros::plist;
using kestros::Error;

class VRLClient;
class VRLToken;
class VRLMasterToken;
class VRLAuthenticationServerResponse;

using ContextPtr = account::VRLContextPtr;
using AccountPtr = std::shared_ptr<account::VRLAccount>;
using ClientPtr = std::shared_ptr<VRLClient>;
using ServerResponsePtr = std::shared_ptr<VRLAuthenticationServerResponse>;
using MasterTokenPtr = std::shared_ptr<VRLMasterToken>;
using TokenPtr = std::shared_ptr<VRLToken>;
using HTTPResponsePtr = account::VRLHTTPURLResponsePtr;
using URLRequestPtr = account::VRLURLRequestPtr;
using LoadDelegatePtr = account::VRLLoadDelegatePtr;
using ErrorOpt = std::optional<Error>;
// Results of a sign-in: a dictionary, or null when there are none.
using Results = plist::Value;
// Service identifier -> token.
using TokenDictionary = std::map<std::string, TokenPtr>;

// (results or null, error or none)
using AuthenticationCompletion = std::function<void(Results results, ErrorOpt error)>;
using BoolCompletion = std::function<void(bool success, ErrorOpt error)>;
// (account or none)
using AccountChoiceCompletion = std::function<void(AccountPtr account)>;
// (account or none, error or none)
using AccountCompletion = std::function<void(AccountPtr account, ErrorOpt error)>;
// (success, HTTP response or none, error or none)
using ShortLivedTokenRequestCompletion = std::function<void(bool success, HTTPResponsePtr response, ErrorOpt error)>;
// (server response or none, error or none)
using ServerResponseCompletion = std::function<void(ServerResponsePtr response, ErrorOpt error)>;
// (HTTP response or none, results or null, error or none): a server-provided page's outcome
using PageOutcomeCompletion = std::function<void(HTTPResponsePtr response, Results results, ErrorOpt error)>;
// (token dictionary or none, error or none)
using TokensCompletion = std::function<void(std::optional<TokenDictionary> tokens, ErrorOpt error)>;
// (account name, password, additional data or null, collection error)
using LoginPromptCompletion = account::VRLLoginUICompletion;
// (code or none, error or none)
using SecondFactorCompletion = account::VRLSecondFactorCompletion;
// (valid, HTTP response or none, error or none)
using CodeValidationCompletion = std::function<void(bool valid, HTTPResponsePtr response, ErrorOpt error)>;

}  // namespace keyvard
