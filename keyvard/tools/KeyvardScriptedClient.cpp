// keyvard-scripted-client: a client of the authentication daemon that answers the daemon's
// presentation calls from a script instead of showing UI, for launcher-level tests and by hand.
//
//   keyvard-scripted-client [--root DIR] [--script FILE] [--username NAME] [--password PW]...
//                           [--capability N] [--service ID]... [--prevent-interactive]
//                           [--force-interactive] [--fixed-username] [--max-attempts N]
//                           [--timeout SECONDS] [--mark-in-use SERVICE] [--persist-tokens]
//                           [--context-id UUID] [--validate-code CODE]
//
// The script is a property list (XML, binary or JSON) dictionary:
//   "context":        {"username", "capability", "serviceIdentifiers", "shouldPreventInteractiveAuth",
//                      "shouldForceInteractiveAuth", "isUsernameEditable", "maximumLoginAttempts",
//                      "shouldUpdatePersistentServiceTokens", "identifier"}
//   "basicLogin":     [{"username", "password"}...]  answers of the sign-in prompt, in order
//   "loginAlert":     [{"username", "password"}...]  answers of the sign-in alert
//   "keepUsing":      [bool...]                      answers of the keep-using prompt
//   "secondFactor":   [number...]                    codes for the second-factor prompt and alert
//   "serverUI":       [{"results": dict}...]         outcomes of server-provided pages
//   "shouldContinue": bool                           the say on a verified sign-in (default true)
// --password adds a basic-login answer for --username. An exhausted list answers with the
// user-cancelled error (-7003).
//
// --context-id (or "identifier") gives the request's context that identifier instead of a fresh
// one: with --capability 3 the client checks in as the UI surrogate whose identifier the settings
// URL carried ("veriloContextID"), and the prompts held for it then come to this client. The
// daemon takes that check-in only from a program entitled to "com.quillon.verilo.uisurrogate",
// which this program ships, as it plays the settings app on this system.
//
// --validate-code asks the daemon to check a login code for --username's signed-in account
// instead of signing in: "code right", "code wrong" or the error (exit 0, 1, 1).
//
// --mark-in-use marks the signed-in account (by the altDSID of the results) as used by the
// service type after a successful sign-in, as a service does that keeps the account ("marked"
// or "mark error <code>: <what it means>").
//
// Output, one line each: "call <selector>" for every presentation call, then "results <keys>"
// (the keys only: values may be secrets) and "username <name>" when there are results, "error
// <domain> <code>: <what it means>" when there is an error, "error connection <code>: <why>" when
// the connection failed (for a refused client, the entitlement the daemon wants), and "done".
// Exit status 0 for results without error, 1 for an error, 2 for bad usage, 3 when no answer came
// in time, 4 when the connection failed (a refused client).
//
// The daemon lets in a client whose entitlements (System/Library/Kestros/Entitlements/
// keyvard-scripted-client.plist of the root, for the root's installed copy of the program) give
// it "com.quillon.verilo.client"; root install ships that file with this program.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <string>
#include <vector>

#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/base/UUID.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Root.h"
#include "keyvard/Daemon/KeyvardEntitlements.h"

// The tool lives outside any bundle: its identity travels in its own information section.
asm(".pushsection __info_plist,\"a\"\n"
    ".ascii \"<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?><plist version=\\\"1.0\\\"><dict>"
    "<key>CFBundleIdentifier</key><string>com.example.keyvard.scriptedclient</string></dict></plist>\"\n"
    ".popsection\n");

namespace {

using namespace kestros;
using account::VRLContextPtr;
using account::VRLErrorOpt;

std::mutex gOut;
void say(const std::string& line) {
    std::lock_guard l(gOut);
    std::cout << line << std::endl;
}

Error cancelled() { return account::vrl_errorWithCode(-7003); }

// What an error of the daemon means to the one who runs this tool: its own description when it
// has one, else the meaning of its code.
std::string meaningOf(const Error& e) {
    if (account::vrl_hasLocalizedDescription(e) || e.domain() != account::VRLQuillonIDAuthenticationErrorDomain)
        return e.localizedDescription();
    switch (e.code()) {
    case account::VRLErrorAccountStoreException: return "the account store failed";
    case account::VRLErrorUserCancelled: return "cancelled (this client cancels a prompt it has no answer left for)";
    case account::VRLErrorSessionCreationFailed: return "no sign-in session could be made";
    case account::VRLErrorMissingURL:
        return "the device's URL bag has no URL for the request (has an identity server written it?), or the identity "
               "server could not be reached";
    case account::VRLErrorWrongPassword: return "wrong password";
    case account::VRLErrorServiceTokenFetchFailed: return "no token for the service";
    case account::VRLErrorNoServiceIdentifiers: return "no service named";
    case account::VRLErrorInvalidServerResponse: return "the identity server's answer could not be used";
    case account::VRLErrorMissingCredentials: return "no user name or password";
    case account::VRLErrorCredentialsNeededWithoutUI: return "a password is needed, and the request allows no prompt";
    case account::VRLErrorSecondaryActionWithoutUI:
        return "the identity server asks for a further step, and the request allows no prompt";
    case account::VRLErrorServerRefused: return "the identity server refused";
    case account::VRLErrorMissingQuillonID: return "no user name";
    case account::VRLErrorNoUsableAccount: return "no usable account";
    case account::VRLErrorNotEntitled: return "this client is not entitled to the request";
    case account::VRLErrorMaximumLoginAttempts: return "the most attempts allowed were used";
    case account::VRLErrorRequestFailed: return "the request to the identity server failed";
    case account::VRLErrorInteractiveAuthRequired: return "an interactive sign-in is required";
    case account::VRLErrorLoginCodeRejected: return "the login code was refused";
    case account::VRLErrorUnknownUICapability: return "unknown UI capability";
    default: return e.localizedDescription();
    }
}

// Why the connection to the daemon failed, in words. The daemon answers a client it refuses with
// nothing but the end of the connection, which this side sees as any other closed connection:
// what tells a refusal apart is this process's own entitlements, read as the daemon reads them.
std::string connectionFailure(const Error& e) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string program = exe.filename().string();
    const std::string table = "System/Library/Kestros/Entitlements/" + program + ".plist";
    const plist::Value mine = qpc::entitlementsOfProcess(::getpid());
    bool entitled = false;
    for (const char* name : {keyvard::kVRLPublicEntitlement, keyvard::kVRLPrivateEntitlement,
                             keyvard::kVRLInternalEntitlement, keyvard::kVRLWriterEntitlement})
        entitled = entitled || mine.getBool(name).value_or(false);
    const std::string wanted = std::string("\"") + keyvard::kVRLPublicEntitlement + "\"";
    if (!entitled && !qpc::entitlementTableAppliesTo(::getpid()))
        return "not entitled: " + std::string(account::VRLQuillonIDAuthenticationMachService) + " wants " + wanted +
               ", and the root's entitlements count only for its installed copy of this program (" +
               root::path(launch::deviceProgramPath(program)).string() + "), not for " + exe.string();
    if (!entitled)
        return "not entitled: " + std::string(account::VRLQuillonIDAuthenticationMachService) + " wants " + wanted +
               " (true) in " + table + " of the root (" + root::path("/" + table).string() + ")";
    // The daemon runs as a device user, who cannot see what a process of root runs.
    if (::geteuid() == 0 && e.code() == qpc::kConnectionInterruptedCode)
        return "not entitled: " + std::string(account::VRLQuillonIDAuthenticationMachService) +
               " gives a program run as root no entitlements (its daemon cannot see what this process runs)";
    if (e.code() == qpc::kConnectionInterruptedCode)
        return "the daemon ended the connection before it answered (it stopped or was restarted: see its log)";
    if (e.code() == qpc::kConnectionInvalidCode)
        return "no connection to " + std::string(account::VRLQuillonIDAuthenticationMachService) +
               " (no launcher serves this device root, or it does not know the service)";
    return e.localizedDescription();
}

struct Script {
    plist::Value context = plist::Value::dictionary({});
    std::deque<plist::Value> basicLogin, loginAlert, keepUsing, secondFactor, serverUI;
    bool shouldContinue = true;
};

std::deque<plist::Value> listOf(const plist::Value& d, const char* key) {
    std::deque<plist::Value> out;
    if (auto a = d.getArray(key))
        for (const auto& e : a->elements()) out.push_back(e);
    return out;
}

class ScriptedClient : public account::VRLQuillonIDAuthenticationClientProtocol {
public:
    explicit ScriptedClient(Script s) : s_(std::move(s)) {}

    void presentKeepUsingUIForContext(VRLContextPtr, std::string, account::VRLBoolCompletion c) override {
        say("call presentKeepUsingUIForContext:quillonID:completion:");
        auto v = next(s_.keepUsing);
        if (!v) return c(false, cancelled());
        c(v->boolValue(), std::nullopt);
    }
    void dismissKeepUsingUIForContext(VRLContextPtr, account::VRLBoolCompletion c) override {
        say("call dismissKeepUsingUIForContext:withCompletion:");
        c(true, std::nullopt);
    }
    void presentBasicLoginUIForContext(VRLContextPtr, account::VRLLoginUICompletion c) override {
        say("call presentBasicLoginUIForContext:completion:");
        login(s_.basicLogin, c);
    }
    void dismissBasicLoginUIForContext(VRLContextPtr, account::VRLBoolCompletion c) override {
        say("call dismissBasicLoginUIForContext:completion:");
        c(true, std::nullopt);
    }
    void presentLoginAlertForContext(VRLContextPtr, VRLErrorOpt error, std::optional<std::string> title,
                                     std::optional<std::string>, account::VRLLoginUICompletion c) override {
        say("call presentLoginAlertForContext:withError:title:message:completion: " + title.value_or("") +
            (error ? " " + std::to_string(error->code()) : std::string()));
        login(s_.loginAlert, c);
    }
    void presentSecondFactorUIForContext(VRLContextPtr, account::VRLSecondFactorCompletion c) override {
        say("call presentSecondFactorUIForContext:completion:");
        code(c);
    }
    void dismissSecondFactorUIForContext(VRLContextPtr, account::VRLBoolCompletion c) override {
        say("call dismissSecondFactorUIForContext:completion:");
        c(true, std::nullopt);
    }
    void presentSecondFactorAlertForContext(VRLContextPtr, VRLErrorOpt, std::optional<std::string> title,
                                            std::optional<std::string>, account::VRLSecondFactorCompletion c) override {
        say("call presentSecondFactorAlertForContext:withError:title:message:completion: " + title.value_or(""));
        code(c);
    }
    void presentServerProvidedUIForContext(VRLContextPtr, account::VRLURLRequestPtr, account::VRLLoadDelegatePtr,
                                           account::VRLServerUICompletion c) override {
        say("call presentServerProvidedUIForContext:URLRequest:delegate:completion:");
        auto v = next(s_.serverUI);
        if (!v) return c(nullptr, plist::Value(), cancelled());
        c(nullptr, v->getDictionary("results").value_or(plist::Value()), std::nullopt);
    }
    void dismissServerProvidedUIForContext(VRLContextPtr, account::VRLBoolCompletion c) override {
        say("call dismissServerProvidedUIForContext:completion:");
        c(true, std::nullopt);
    }
    void shouldContinueWithAuthenticationResults(plist::Value results, VRLErrorOpt error, std::string,
                                                 std::function<void(bool, plist::Value)> c) override {
        say("call shouldContinueWithAuthenticationResults:error:forContextID:completion:");
        // A failed verification is not pressed on with.
        c(s_.shouldContinue && !error, results);
    }

private:
    std::optional<plist::Value> next(std::deque<plist::Value>& q) {
        std::lock_guard l(m_);
        if (q.empty()) return std::nullopt;
        auto v = q.front();
        q.pop_front();
        return v;
    }
    void login(std::deque<plist::Value>& q, const account::VRLLoginUICompletion& c) {
        auto v = next(q);
        if (!v) return c(std::nullopt, std::nullopt, plist::Value(), cancelled());
        c(v->getString("username"), v->getString("password"), plist::Value(), std::nullopt);
    }
    void code(const account::VRLSecondFactorCompletion& c) {
        auto v = next(s_.secondFactor);
        if (!v || !v->isNumber()) return c(std::nullopt, cancelled());
        c(v->asInt64(), std::nullopt);
    }

    std::mutex m_;
    Script s_;
};

VRLContextPtr makeContext(const plist::Value& d) {
    auto ctx = account::VRLQuillonIDAuthenticationContext::create();
    if (auto u = d.getString("username")) ctx->setUsername(*u);
    ctx->_setCapabilityForUIDisplay(
        account::VRLQuillonIDAuthenticationUICapability(d.getInt("capability").value_or(2)));
    if (auto ids = d.getArray("serviceIdentifiers")) {
        std::vector<std::string> v;
        for (const auto& e : ids->elements())
            if (e.isString()) v.push_back(e.stringValue());
        ctx->setServiceIdentifiers(v);
    }
    ctx->setShouldPreventInteractiveAuth(d.getBool("shouldPreventInteractiveAuth").value_or(false));
    ctx->setShouldForceInteractiveAuth(d.getBool("shouldForceInteractiveAuth").value_or(false));
    ctx->setIsUsernameEditable(d.getBool("isUsernameEditable").value_or(true));
    ctx->setMaximumLoginAttempts(uint32_t(d.getInt("maximumLoginAttempts").value_or(0)));
    ctx->setShouldUpdatePersistentServiceTokens(d.getBool("shouldUpdatePersistentServiceTokens").value_or(false));
    if (auto id = d.getString("identifier")) ctx->_setIdentifier(*id);
    return ctx;
}

[[noreturn]] void usage() {
    std::cerr << "usage: keyvard-scripted-client [--root DIR] [--script FILE] [--username NAME] [--password PW]... "
                 "[--capability N] [--service ID]... [--prevent-interactive] [--force-interactive] "
                 "[--fixed-username] [--max-attempts N] [--timeout SECONDS] [--mark-in-use SERVICE] [--persist-tokens] "
                 "[--context-id UUID] [--validate-code CODE]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Script script;
    plist::Dictionary context;
    std::vector<std::string> passwords;
    std::vector<plist::Value> services;
    int timeoutSeconds = 60;
    int markService = 0;
    std::optional<uint32_t> codeToValidate;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        // A whole number, or the run stops here: a mistyped count must not quietly become 0.
        auto number = [&]() -> int64_t {
            const std::string v = value();
            int64_t n = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
                std::cerr << "keyvard-scripted-client: " << a << " needs a whole number, not \"" << v << "\"\n";
                std::exit(2);
            }
            return n;
        };
        if (a == "--root") {
            root::setRoot(value());
        } else if (a == "--script") {
            std::ifstream in(value(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto v = plist::decode(bytes);
            if (!in.good() && !in.eof()) usage();
            if (!v || !v->isDictionary()) {
                std::cerr << "keyvard-scripted-client: the script is no property-list dictionary\n";
                return 2;
            }
            if (auto c = v->getDictionary("context")) context = plist::Dictionary(*c);
            script.basicLogin = listOf(*v, "basicLogin");
            script.loginAlert = listOf(*v, "loginAlert");
            script.keepUsing = listOf(*v, "keepUsing");
            script.secondFactor = listOf(*v, "secondFactor");
            script.serverUI = listOf(*v, "serverUI");
            script.shouldContinue = v->getBool("shouldContinue").value_or(true);
        } else if (a == "--username") {
            context.set("username", plist::Value(value()));
        } else if (a == "--password") {
            passwords.push_back(value());
        } else if (a == "--capability") {
            context.set("capability", plist::Value(number()));
        } else if (a == "--service") {
            services.push_back(plist::Value(value()));
        } else if (a == "--prevent-interactive") {
            context.set("shouldPreventInteractiveAuth", plist::Value(true));
        } else if (a == "--force-interactive") {
            context.set("shouldForceInteractiveAuth", plist::Value(true));
        } else if (a == "--fixed-username") {
            context.set("isUsernameEditable", plist::Value(false));
        } else if (a == "--max-attempts") {
            context.set("maximumLoginAttempts", plist::Value(number()));
        } else if (a == "--persist-tokens") {
            context.set("shouldUpdatePersistentServiceTokens", plist::Value(true));
        } else if (a == "--mark-in-use") {
            markService = int(number());
        } else if (a == "--context-id") {
            const std::string id = value();
            // The daemon matches it against the identifier it handed out: only a UUID can match.
            if (!UUID::parse(id)) {
                std::cerr << "keyvard-scripted-client: --context-id needs a UUID, not \"" << id << "\"\n";
                return 2;
            }
            context.set("identifier", plist::Value(id));
        } else if (a == "--validate-code") {
            const int64_t code = number();
            if (code < 0 || code > int64_t(UINT32_MAX)) {
                std::cerr << "keyvard-scripted-client: --validate-code needs a code from 0 to " << UINT32_MAX << "\n";
                return 2;
            }
            codeToValidate = uint32_t(code);
        } else if (a == "--timeout") {
            timeoutSeconds = int(std::clamp<int64_t>(number(), 1, 24 * 3600));
        } else {
            usage();
        }
    }
    if (!services.empty()) context.set("serviceIdentifiers", plist::Value::array(services));
    const plist::Value ctxValue = context.freeze();
    const std::string username = ctxValue.getString("username").value_or("");
    for (const auto& pw : passwords)
        script.basicLogin.push_back(
            plist::Value::dictionary({{"username", plist::Value(username)}, {"password", plist::Value(pw)}}));

    auto client = std::make_shared<ScriptedClient>(std::move(script));
    auto connection = qpc::ObjectConnection::toService(account::VRLQuillonIDAuthenticationMachService);
    connection->setRemoteObjectInterface(account::VRLQuillonIDAuthenticationDaemonInterface());
    connection->setExportedInterface(account::VRLQuillonIDAuthenticationClientInterface());
    connection->setExportedObject<account::VRLQuillonIDAuthenticationClientProtocol>(client);
    connection->resume();

    std::mutex m;
    std::condition_variable cv;
    int status = -1;
    std::optional<std::string> altDSID;
    auto finish = [&](int s) {
        std::lock_guard l(m);
        if (status == -1) status = s;
        cv.notify_all();
    };
    auto daemon =
        connection->remoteObjectProxyWithErrorHandler<account::VRLQuillonIDAuthenticationDaemonProtocol>(
            [&](const Error& e) {
                say("error connection " + std::to_string(e.code()) + ": " + connectionFailure(e));
                finish(4);
            });
    if (codeToValidate) {
        daemon.call<&account::VRLQuillonIDAuthenticationDaemonProtocol::validateLoginCode>(
            *codeToValidate, username, account::VRLBoolCompletion([&](bool right, VRLErrorOpt error) {
                if (error)
                    say("error " + error->domain() + " " + std::to_string(error->code()) + ": " + meaningOf(*error));
                else
                    say(right ? "code right" : "code wrong");
                finish(right && !error ? 0 : 1);
            }));
    } else {
        daemon
            .call<&account::VRLQuillonIDAuthenticationDaemonProtocol::authenticateWithContext>(
                makeContext(ctxValue), account::VRLResultsCompletion([&](plist::Value results, VRLErrorOpt error) {
                    if (results.isDictionary()) {
                        std::string keys;
                        for (const auto& [k, v] : results.entries()) keys += (keys.empty() ? "" : ",") + k;
                        say("results " + keys);
                        if (auto u = results.getString(account::VRLAuthenticationUsernameKey)) say("username " + *u);
                        std::lock_guard l(m);
                        altDSID = results.getString(account::VRLAuthenticationAlternateDSIDKey);
                    }
                    if (error)
                        say("error " + error->domain() + " " + std::to_string(error->code()) + ": " + meaningOf(*error));
                    finish(error ? 1 : 0);
                }));
    }
    std::unique_lock l(m);
    if (!cv.wait_for(l, std::chrono::seconds(timeoutSeconds), [&] { return status != -1; })) status = 3;
    if (status == 0 && markService != 0) {
        bool marked = false;
        const std::string alt = altDSID.value_or("");
        l.unlock();
        connection
            ->remoteObjectProxyWithErrorHandler<account::VRLQuillonIDAuthenticationDaemonProtocol>([&](const Error& e) {
                say("mark error " + std::to_string(e.code()) + ": " + connectionFailure(e));
                std::lock_guard g(m);
                marked = true;
                cv.notify_all();
            })
            .call<&account::VRLQuillonIDAuthenticationDaemonProtocol::setQuillonIDWithAltDSID>(
                alt, true, int32_t(markService), account::VRLBoolCompletion([&](bool ok, VRLErrorOpt error) {
                    say(ok      ? std::string("marked")
                        : error ? "mark error " + std::to_string(error->code()) + ": " + meaningOf(*error)
                                : std::string("mark error 0: refused without a reason"));
                    std::lock_guard g(m);
                    if (!ok) status = 1;
                    marked = true;
                    cv.notify_all();
                }));
        l.lock();
        if (!cv.wait_for(l, std::chrono::seconds(timeoutSeconds), [&] { return marked; })) status = 3;
    }
    say("done");
    l.unlock();
    connection->invalidate();
    std::_Exit(status);
}
