// A non-interactive sign-in as the device runs it against the identity server on loopback: the
// SRP exchange with a continuation token in the password's place, then the service tokens of two
// services with the token it gave. Each iteration is a full round (four https exchanges).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "kestros/account/AppToken.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"

namespace {

namespace account = kestros::account;
namespace plist = kestros::plist;

constexpr char kUser[] = "ottoline@wrenfield.example";

struct TemporaryRoot {
    std::filesystem::path path;
    TemporaryRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-signin-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
        kestros::root::setRoot(path);
    }
    ~TemporaryRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

plist::Value parameters(const std::string& secret, bool continuation) {
    plist::Dictionary cpd;
    if (continuation) cpd.set("ckauth", true);
    else cpd.set("bootstrap", true).set("ckgen", true);
    return plist::Value::dictionary({{account::kAuthParameterUsername, kUser},
                                     {account::kAuthParameterPassword, secret},
                                     {account::kAuthParameterClientProvidedData, cpd.freeze()}});
}

void BM_NonInteractiveSignIn(benchmark::State& state) {
    TemporaryRoot root;
    account::testing::IdentityServer server;
    if (!server.ok()) {
        state.SkipWithError("the identity server did not start");
        return;
    }
    account::testing::IdentityServer::Account a;
    a.username = kUser;
    a.password = "hazel-7-lantern";
    a.altDSID = "001822-07-4b1e-wren";
    server.addAccount(a);
    const std::string url = server.urlForKey("basicAuthURL");
    // The first sign-in with the password hands out the continuation token the rounds use.
    auto first = account::AuthSession::create(parameters("hazel-7-lantern", false));
    if (!first || !(*first)->authenticate(url)) {
        state.SkipWithError("the first sign-in failed");
        return;
    }
    for (auto _ : state) {
        const std::string ck = server.issuedTokens(kUser)->continuationToken;
        auto session = account::AuthSession::create(parameters(ck, true));
        if (!session || !(*session)->authenticate(url) || !(*session)->identityToken()) {
            state.SkipWithError("a sign-in failed");
            return;
        }
        auto tokens = account::requestAppTokens(*(*session)->identityToken(), url,
                                                {"com.wrenfield.notes", "com.wrenfield.photos"}, parameters(ck, true));
        if (!tokens || tokens->size() != 2) {
            state.SkipWithError("the token fetch failed");
            return;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetLabel("SRP-6a 2048 bit + app tokens, TLS on loopback");
}
BENCHMARK(BM_NonInteractiveSignIn)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
