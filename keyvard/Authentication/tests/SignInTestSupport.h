#pragma once

// A service object of one client connection, made the way the daemon makes it, with a scripted
// client at the other end of a real (in-process) connection and the local identity server on
// loopback. Tests drive the service's steps directly and look at what the client was asked and
// what the server received.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace keyvard::testing {

namespace acc = kestros::account;
namespace q = kestros::qpc;
using kestros::plist::Value;

// The client side: records what the daemon asks and answers as told.
class ScriptedClient : public acc::VRLQuillonIDAuthenticationClientProtocol {
public:
    struct ContinueCall {
        Value results;
        std::optional<kestros::Error> error;
        std::string contextID;
    };
    std::mutex m;
    std::vector<std::string> calls;
    std::vector<ContinueCall> continueCalls;
    // The client's say on a verification: go on (default), and results in place of the daemon's
    // (default: the daemon's own).
    bool shouldContinue = true;
    std::optional<Value> replacementResults;
    bool keepUsing = true;
    std::optional<kestros::Error> keepUsingError;

    void record(std::string call) {
        std::lock_guard l(m);
        calls.push_back(std::move(call));
    }
    // Whether a call starting with prefix was made.
    bool wasAskedStartingWith(const std::string& prefix) {
        std::lock_guard l(m);
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    bool wasAsked(const std::string& call) {
        std::lock_guard l(m);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    void presentKeepUsingUIForContext(acc::VRLContextPtr, std::string quillonID, acc::VRLBoolCompletion c) override {
        record("presentKeepUsing " + quillonID);
        c(keepUsing, keepUsingError);
    }
    void dismissKeepUsingUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override {
        record("dismissKeepUsing");
        c(true, std::nullopt);
    }
    void presentBasicLoginUIForContext(acc::VRLContextPtr, acc::VRLLoginUICompletion c) override {
        record("presentBasicLogin");
        c(std::nullopt, std::nullopt, Value(), acc::vrl_errorWithCode(acc::VRLErrorUserCancelled));
    }
    void dismissBasicLoginUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override {
        record("dismissBasicLogin");
        c(true, std::nullopt);
    }
    void presentLoginAlertForContext(acc::VRLContextPtr, acc::VRLErrorOpt, std::optional<std::string>,
                                     std::optional<std::string>, acc::VRLLoginUICompletion c) override {
        record("presentLoginAlert");
        c(std::nullopt, std::nullopt, Value(), acc::vrl_errorWithCode(acc::VRLErrorUserCancelled));
    }
    void presentSecondFactorUIForContext(acc::VRLContextPtr, acc::VRLSecondFactorCompletion c) override {
        record("presentSecondFactor");
        c(std::nullopt, acc::vrl_errorWithCode(acc::VRLErrorUserCancelled));
    }
    void dismissSecondFactorUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override {
        record("dismissSecondFactor");
        c(true, std::nullopt);
    }
    void presentSecondFactorAlertForContext(acc::VRLContextPtr, acc::VRLErrorOpt, std::optional<std::string>,
                                            std::optional<std::string>, acc::VRLSecondFactorCompletion c) override {
        record("presentSecondFactorAlert");
        c(std::nullopt, acc::vrl_errorWithCode(acc::VRLErrorUserCancelled));
    }
    void presentServerProvidedUIForContext(acc::VRLContextPtr, acc::VRLURLRequestPtr request, acc::VRLLoadDelegatePtr,
                                           acc::VRLServerUICompletion c) override {
        record("presentServerProvidedUI");
        record("page " + (request ? request->url() : std::string("(none)")));
        c(nullptr, Value(), acc::vrl_errorWithCode(acc::VRLErrorUserCancelled));
    }
    void dismissServerProvidedUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override {
        record("dismissServerProvidedUI");
        c(true, std::nullopt);
    }
    void shouldContinueWithAuthenticationResults(Value results, acc::VRLErrorOpt error, std::string contextID,
                                                 std::function<void(bool, Value)> c) override {
        {
            std::lock_guard l(m);
            calls.push_back("shouldContinue");
            continueCalls.push_back({results, error, contextID});
        }
        c(shouldContinue, replacementResults ? *replacementResults : results);
    }
};

// What a finished sign-in handed to its completion.
struct Outcome {
    bool done = false;
    int calls = 0;
    Value results;
    std::optional<kestros::Error> error;
    bool failedWith(int64_t code) const { return error && error->is(acc::VRLQuillonIDAuthenticationErrorDomain, code); }
};

class SignInTest : public kestros::testing::DeviceTest, public q::ListenerDelegate {
protected:
    void SetUp() override;
    void TearDown() override;

    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override;

    // Connects a client with these entitlements (public access when none are given).
    void connect(Value entitlements = Value());

    // The client goes away; the service object stays.
    void disconnectClient();

    // A context for a fixed account name (not editable).
    acc::VRLContextPtr fixedContext(const std::string& username);
    // The completion of a sign-in step that records into outcome.
    AuthenticationCompletion record(Outcome& outcome);
    // Drains until the outcome is in (the server answers on its own threads).
    void waitFor(const Outcome& outcome);

    // A Tessary account in the store, saved, with the given tokens.
    acc::VRLAccountPtr storeAccount(const std::string& username, const std::optional<std::string>& altDSID,
                                    const std::optional<std::string>& continuationToken,
                                    const std::optional<std::string>& masterTokenText = std::nullopt);

    // The client-provided data of the last SRP sign-in the server received; null when none.
    Value lastClientData();
    Value lastSignInParameters();

    std::unique_ptr<acc::testing::IdentityServer> server;
    std::shared_ptr<ScriptedClient> scripted = std::make_shared<ScriptedClient>();
    std::shared_ptr<VRLQuillonIDAuthenticationService> service;
    std::shared_ptr<VRLAccountManager> manager;

private:
    std::shared_ptr<SignInTest> self_;
    q::ObjectListener::Ptr listener_;
    q::ObjectConnection::Ptr client_;
};

// The first value under key anywhere in a property list (depth first); nullptr when none.
const Value* findKey(const Value& v, const std::string& key);

// A client that answers the login prompt and alerts from a queue (cancel once it runs out) and
// every server page with one action signal ("skip", "cancel", ...).
class PromptingClient : public ScriptedClient {
public:
    struct Login {
        std::optional<std::string> username;
        std::optional<std::string> password;
        Value additionalData;
    };
    std::deque<Login> logins;
    std::string pageSignal = "cancel";
    std::vector<std::optional<int64_t>> alertErrors;  // the error code of each alert shown

    void presentBasicLoginUIForContext(acc::VRLContextPtr, acc::VRLLoginUICompletion c) override {
        record("presentBasicLogin");
        answer(c);
    }
    void presentLoginAlertForContext(acc::VRLContextPtr, acc::VRLErrorOpt error, std::optional<std::string>,
                                     std::optional<std::string>, acc::VRLLoginUICompletion c) override {
        {
            std::lock_guard l(m);
            alertErrors.push_back(error ? std::optional<int64_t>(error->code()) : std::nullopt);
        }
        record("presentLoginAlert");
        answer(c);
    }
    void presentServerProvidedUIForContext(acc::VRLContextPtr, acc::VRLURLRequestPtr request, acc::VRLLoadDelegatePtr,
                                           acc::VRLServerUICompletion c) override {
        record("presentServerProvidedUI");
        const std::string url = request ? request->url() : std::string();
        record("page " + url);
        c(std::make_shared<acc::VRLHTTPURLResponse>(url, 200,
                                                    acc::VRLHeaderFields{{"X-Quillon-I-Action-Signal", pageSignal}}),
          Value(), std::nullopt);
    }

private:
    void answer(const acc::VRLLoginUICompletion& c) {
        std::optional<Login> next;
        {
            std::lock_guard l(m);
            if (!logins.empty()) {
                next = logins.front();
                logins.pop_front();
            }
        }
        if (!next) return c(std::nullopt, std::nullopt, Value(), acc::vrl_errorWithCode(acc::VRLErrorUserCancelled));
        c(next->username, next->password, next->additionalData, std::nullopt);
    }
};

}  // namespace keyvard::testing
