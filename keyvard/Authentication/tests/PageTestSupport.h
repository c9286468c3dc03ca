#pragma once
// A service object for one scripted client, a URL bag of invented pages, and the outcome of a
// sign-in as the caller sees it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "keyvard/UI/VRLAuthenticationUILiaison.h"
#include "keyvard/UI/tests/ScriptedClientUI.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/log/Sink.h"

namespace keyvard::testing {

inline constexpr const char* kRecoveryPage = "https://id.example.test/recover";
inline constexpr const char* kRecoveryFromPushPage = "https://id.example.test/recover/continue";
inline constexpr const char* kCreationPage = "https://id.example.test/create";
inline constexpr const char* kPasswordPage = "https://id.example.test/password";
inline constexpr const char* kEscapeHatchPage = "https://id.example.test/trusted/escape";
inline constexpr const char* kSecondaryPage = "https://id.example.test/secondary";

struct SignInOutcome {
    bool done = false;
    int calls = 0;
    plist::Value results;
    ErrorOpt error;
    int64_t code() const { return error ? error->code() : 0; }
};

// The final answer of a page, with its action signal ("done", "skip", "cancel").
inline account::VRLHTTPURLResponsePtr pageResponse(const std::string& signal, account::VRLHeaderFields more = {}) {
    more.emplace_back("X-Quillon-I-Action-Signal", signal);
    return std::make_shared<account::VRLHTTPURLResponse>(kSecondaryPage, 200, std::move(more));
}

inline plist::Value credentials(std::optional<std::string> username, std::optional<std::string> password) {
    std::vector<std::pair<std::string, plist::Value>> e;
    if (username) e.emplace_back(account::VRLAuthenticationUsernameKey, plist::Value(*username));
    if (password) e.emplace_back(account::VRLAuthenticationPasswordKey, plist::Value(*password));
    return plist::Value::dictionary(std::move(e));
}

class PromptingSignInTest : public ClientUITest {
protected:
    void SetUp() override {
        ClientUITest::SetUp();
        writeBag(true);
        ui = std::make_shared<ScriptedClientUI>();
        client = connectClient(ui);
        service = VRLQuillonIDAuthenticationService::initWithClient(client);
    }
    void TearDown() override {
        service.reset();
        client.reset();
        ClientUITest::TearDown();
    }
    // The invented identity service's pages; without them the flows must stop before any UI.
    static void writeBag(bool withPages, bool withPushRecovery = true) {
        std::vector<std::pair<std::string, plist::Value>> e;
        if (withPages) {
            e.emplace_back("RecalloURL", plist::Value(kRecoveryPage));
            if (withPushRecovery) e.emplace_back("RecalloContinuationURL", plist::Value(kRecoveryFromPushPage));
            e.emplace_back("createQuillonIDURL", plist::Value(kCreationPage));
            e.emplace_back("changePasswordURL", plist::Value(kPasswordPage));
            e.emplace_back(account::VRLURLBag::keyForEscapeHatchURL(), plist::Value(kEscapeHatchPage));
            e.emplace_back("secondaryAuthURL", plist::Value(kSecondaryPage));
        }
        ASSERT_TRUE(account::VRLURLBag::writeBag(plist::Value::dictionary(std::move(e))));
    }
    static std::shared_ptr<SignInOutcome> outcome() { return std::make_shared<SignInOutcome>(); }
    static AuthenticationCompletion into(const std::shared_ptr<SignInOutcome>& out) {
        return [out](Results results, ErrorOpt error) {
            ++out->calls;
            out->done = true;
            out->results = std::move(results);
            out->error = std::move(error);
        };
    }

    std::shared_ptr<ScriptedClientUI> ui;
    ClientPtr client;
    std::shared_ptr<VRLQuillonIDAuthenticationService> service;
};

// Whether a line with the text was logged under the method (the daemon's lines start "method:line").
inline bool loggedBy(const kestros::log::CaptureSink& logs, std::string_view method, std::string_view text) {
    const std::string prefix = std::string(method) + ":";
    for (const auto& m : logs.messages())
        if (m.starts_with(prefix) && m.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace keyvard::testing
