// The daemon's non-interactive sign-in as a client asks for it: the service's sign-in with a fixed
// account and two services, which proves the account with its stored continuation token (SRP) and
// then fetches the two service tokens with the token it gave, against the identity server on
// loopback. A scripted client at the other end of an in-process connection says to go on. Each
// iteration is one full round (four https exchanges, the account store's writes, the client's say).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"

namespace {

namespace acc = kestros::account;
namespace q = kestros::qpc;
using kestros::plist::Value;

constexpr char kUser[] = "ottoline@wrenfield.example";
constexpr char kPassword[] = "hazel-7-lantern";
constexpr char kAltDSID[] = "001822-07-4b1e-wren";
constexpr auto kWait = std::chrono::seconds(30);

struct TemporaryRoot {
    std::filesystem::path path;
    TemporaryRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "keyvard-signin-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
        kestros::root::setRoot(path);
    }
    ~TemporaryRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A client that shows no UI and goes on with every verified sign-in.
class QuietClient : public acc::VRLQuillonIDAuthenticationClientProtocol {
public:
    void presentKeepUsingUIForContext(acc::VRLContextPtr, std::string, acc::VRLBoolCompletion c) override { c(true, {}); }
    void dismissKeepUsingUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override { c(true, {}); }
    void presentBasicLoginUIForContext(acc::VRLContextPtr, acc::VRLLoginUICompletion c) override { c({}, {}, Value(), cancelled()); }
    void dismissBasicLoginUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override { c(true, {}); }
    void presentLoginAlertForContext(acc::VRLContextPtr, acc::VRLErrorOpt, std::optional<std::string>,
                                     std::optional<std::string>, acc::VRLLoginUICompletion c) override {
        c({}, {}, Value(), cancelled());
    }
    void presentSecondFactorUIForContext(acc::VRLContextPtr, acc::VRLSecondFactorCompletion c) override { c({}, cancelled()); }
    void dismissSecondFactorUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override { c(true, {}); }
    void presentSecondFactorAlertForContext(acc::VRLContextPtr, acc::VRLErrorOpt, std::optional<std::string>,
                                            std::optional<std::string>, acc::VRLSecondFactorCompletion c) override {
        c({}, cancelled());
    }
    void presentServerProvidedUIForContext(acc::VRLContextPtr, acc::VRLURLRequestPtr, acc::VRLLoadDelegatePtr,
                                           acc::VRLServerUICompletion c) override {
        c(nullptr, Value(), cancelled());
    }
    void dismissServerProvidedUIForContext(acc::VRLContextPtr, acc::VRLBoolCompletion c) override { c(true, {}); }
    void shouldContinueWithAuthenticationResults(Value results, acc::VRLErrorOpt, std::string,
                                                 std::function<void(bool, Value)> c) override {
        c(true, results);
    }

private:
    static kestros::Error cancelled() { return acc::vrl_errorWithCode(acc::VRLErrorUserCancelled); }
};

// The daemon's side: the service object of the one connection, made as the daemon makes it.
class DaemonSide : public q::ListenerDelegate {
public:
    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(acc::VRLQuillonIDAuthenticationDaemonInterface());
        c->setRemoteObjectInterface(acc::VRLQuillonIDAuthenticationClientInterface());
        auto made = keyvard::VRLQuillonIDAuthenticationService::initWithClient(keyvard::VRLClient::initWithConnection(c));
        c->setExportedObject<acc::VRLQuillonIDAuthenticationDaemonProtocol>(made);
        c->resume();
        service.set_value(made);
        return true;
    }
    std::promise<std::shared_ptr<keyvard::VRLQuillonIDAuthenticationService>> service;
};

struct Outcome {
    Value results;
    std::optional<kestros::Error> error;
};

template <class Start>
std::optional<Outcome> await(Start&& start) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto once = std::make_shared<std::atomic<bool>>(false);
    start([done, once](Value results, std::optional<kestros::Error> error) {
        if (!once->exchange(true)) done->set_value({std::move(results), std::move(error)});
    });
    auto f = done->get_future();
    if (f.wait_for(kWait) != std::future_status::ready) return std::nullopt;
    return f.get();
}

void BM_DaemonNonInteractiveSignIn(benchmark::State& state) {
    kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kCrit));
    TemporaryRoot root;
    q::testing::useInProcessTransport(true);
    acc::testing::IdentityServer::Options options;
    options.urlBagPath = kestros::root::path(acc::kVRLURLBagPath).string();
    acc::testing::IdentityServer server(options);
    if (!server.ok()) {
        state.SkipWithError("the identity server did not start");
        return;
    }
    acc::VRLURLBag::sharedBag().reload();
    acc::testing::IdentityServer::Account account;
    account.username = kUser;
    account.password = kPassword;
    account.altDSID = kAltDSID;
    server.addAccount(account);

    auto daemon = std::make_shared<DaemonSide>();
    auto serviceReady = daemon->service.get_future();
    auto listener = q::ObjectListener::anonymous();
    listener->setDelegate(daemon);
    listener->resume();
    auto identity = q::testing::selfIdentity();
    identity.entitlements = Value::dictionary({{keyvard::kVRLPublicEntitlement, Value(true)}});
    q::testing::setNextClientIdentity(identity);
    auto client = q::ObjectConnection::fromEndpoint(listener->endpoint());
    client->setRemoteObjectInterface(acc::VRLQuillonIDAuthenticationDaemonInterface());
    client->setExportedInterface(acc::VRLQuillonIDAuthenticationClientInterface());
    client->setExportedObject<acc::VRLQuillonIDAuthenticationClientProtocol>(std::make_shared<QuietClient>());
    client->resume();
    // One call opens the connection and makes the daemon's service object.
    client->remoteObjectProxy<acc::VRLQuillonIDAuthenticationDaemonProtocol>()
        .call<&acc::VRLQuillonIDAuthenticationDaemonProtocol::reportSignOutForAllQuillonIDsWithCompletion>(
            acc::VRLBoolCompletion([](bool, acc::VRLErrorOpt) {}));
    if (serviceReady.wait_for(kWait) != std::future_status::ready) {
        state.SkipWithError("the connection was not made");
        return;
    }
    auto service = serviceReady.get();

    auto fixedContext = [] {
        auto context = acc::VRLQuillonIDAuthenticationContext::create();
        context->setUsername(std::string(kUser));
        context->setIsUsernameEditable(false);
        context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityNone);
        return context;
    };
    // The first sign-in with the password stores the account and its continuation token.
    auto first = await([&](auto done) { service->_verifyUsername(kUser, kPassword, fixedContext(), done); });
    if (!first || first->error) {
        state.SkipWithError("the first sign-in failed");
        return;
    }
    for (auto _ : state) {
        server.clearRequests();
        auto context = fixedContext();
        context->setServiceIdentifiers(std::vector<std::string>{"com.wrenfield.notes", "com.wrenfield.photos"});
        auto round = await([&](auto done) { service->_authenticateWithContext(context, done); });
        if (!round || round->error) {
            state.SkipWithError("a sign-in failed");
            return;
        }
        const Value* tokens = round->results.get(acc::VRLAuthenticationTessaryTokenKey);
        if (!tokens || tokens->size() != 2 || server.requests("basicAuthURL").size() != 3) {
            state.SkipWithError("the round was not SRP with the continuation token and the two service tokens");
            return;
        }
        benchmark::DoNotOptimize(round);
    }
    state.SetLabel("continuation-token SRP-6a 2048 bit + two service tokens, TLS on loopback, in-process client");
    client->invalidate();
    listener->invalidate();
    q::testing::useInProcessTransport(false);
}
BENCHMARK(BM_DaemonNonInteractiveSignIn)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
