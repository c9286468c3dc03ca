#include "SignInTestSupport.h"

#include <chrono>
#include <thread>

namespace keyvard::testing {

void SignInTest::SetUp() {
    DeviceTest::SetUp();
    q::testing::useInProcessTransport(true);
    acc::testing::IdentityServer::Options options;
    options.urlBagPath = kestros::root::path(acc::kVRLURLBagPath).string();
    server = std::make_unique<acc::testing::IdentityServer>(options);
    ASSERT_TRUE(server->ok());
    acc::VRLURLBag::sharedBag().reload();
    manager = VRLAccountManager::sharedInstance();
    ASSERT_TRUE(manager);

    listener_ = q::ObjectListener::anonymous();
    // The listener holds its delegate weakly; the fixture outlives it.
    self_ = std::shared_ptr<SignInTest>(this, [](SignInTest*) {});
    listener_->setDelegate(self_);
    listener_->resume();
}

void SignInTest::TearDown() {
    if (client_) client_->invalidate();
    if (listener_) listener_->invalidate();
    drain();
    service.reset();
    manager.reset();
    self_.reset();
    server.reset();
    q::testing::useInProcessTransport(false);
    DeviceTest::TearDown();
}

bool SignInTest::shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) {
    c->setExportedInterface(acc::VRLQuillonIDAuthenticationDaemonInterface());
    c->setRemoteObjectInterface(acc::VRLQuillonIDAuthenticationClientInterface());
    service = VRLQuillonIDAuthenticationService::initWithClient(VRLClient::initWithConnection(c));
    c->setExportedObject<acc::VRLQuillonIDAuthenticationDaemonProtocol>(service);
    c->resume();
    return true;
}

void SignInTest::connect(Value entitlements) {
    if (client_) client_->invalidate();
    drain();
    q::PeerIdentity identity = q::testing::selfIdentity();
    identity.entitlements =
        entitlements.isNull() ? Value::dictionary({{"com.quillon.verilo.client", Value(true)}}) : entitlements;
    q::testing::setNextClientIdentity(identity);
    client_ = q::ObjectConnection::fromEndpoint(listener_->endpoint());
    client_->setRemoteObjectInterface(acc::VRLQuillonIDAuthenticationDaemonInterface());
    client_->setExportedInterface(acc::VRLQuillonIDAuthenticationClientInterface());
    client_->setExportedObject<acc::VRLQuillonIDAuthenticationClientProtocol>(scripted);
    client_->resume();
    // Nothing is sent before the first call: one call opens the connection.
    client_->remoteObjectProxy<acc::VRLQuillonIDAuthenticationDaemonProtocol>()
        .call<&acc::VRLQuillonIDAuthenticationDaemonProtocol::reportSignOutForAllQuillonIDsWithCompletion>(
            acc::VRLBoolCompletion([](bool, acc::VRLErrorOpt) {}));
    drain();
    ASSERT_TRUE(service);
}

void SignInTest::disconnectClient() {
    client_->invalidate();
    client_.reset();
    drain();
}

acc::VRLContextPtr SignInTest::fixedContext(const std::string& username) {
    auto context = acc::VRLQuillonIDAuthenticationContext::create();
    context->setUsername(username);
    context->setIsUsernameEditable(false);
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityNone);
    return context;
}

AuthenticationCompletion SignInTest::record(Outcome& outcome) {
    return [&outcome](Results results, ErrorOpt error) {
        ++outcome.calls;
        outcome.done = true;
        outcome.results = std::move(results);
        outcome.error = std::move(error);
    };
}

void SignInTest::waitFor(const Outcome& outcome) {
    // The server answers on threads of its own; everything of the daemon runs in drain().
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!outcome.done && std::chrono::steady_clock::now() < limit) {
        if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    drain();
    ASSERT_TRUE(outcome.done) << "the sign-in never completed";
    EXPECT_EQ(outcome.calls, 1) << "the completion must be called exactly once";
}

acc::VRLAccountPtr SignInTest::storeAccount(const std::string& username, const std::optional<std::string>& altDSID,
                                            const std::optional<std::string>& continuationToken,
                                            const std::optional<std::string>& masterTokenText) {
    auto account = acc::VRLAccount::create(manager->veriloAccountType());
    account->setUsername(username);
    if (altDSID) manager->setAltDSID(*altDSID, account);
    auto credential = acc::VRLAccountCredential::create();
    if (continuationToken) credential->setCredentialItem(*continuationToken, acc::VRLCredentialItemContinuationToken);
    if (masterTokenText) credential->setToken(*masterTokenText);
    account->setCredential(credential);
    bool saved = false;
    manager->store()->saveVerifiedAccount(account, [&saved](bool ok, std::optional<kestros::Error>) { saved = ok; });
    drain();
    EXPECT_TRUE(saved);
    return manager->veriloAccountWithQuillonID(username);
}

const Value* findKey(const Value& v, const std::string& key) {
    if (v.isDictionary()) {
        if (const Value* here = v.get(key)) return here;
        for (const auto& [k, child] : v.entries()) {
            if (const Value* found = findKey(child, key)) return found;
        }
    } else if (v.isArray()) {
        for (const auto& child : v.elements()) {
            if (const Value* found = findKey(child, key)) return found;
        }
    }
    return nullptr;
}

Value SignInTest::lastSignInParameters() {
    const auto requests = server->requests(acc::VRLURLBagKeyBasicAuthURL);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if (it->operation() == "init") return it->bodyValue();
    }
    return Value();
}

Value SignInTest::lastClientData() {
    const Value parameters = lastSignInParameters();
    // The client data travels as a dictionary of its own; find it by a key it always has.
    std::function<const Value*(const Value&)> holder = [&](const Value& v) -> const Value* {
        if (v.isDictionary()) {
            if (v.contains("X-Quillon-I-Client-Time") || v.contains("QuillonIDClientIdentifier")) return &v;
            for (const auto& [k, child] : v.entries()) {
                if (const Value* found = holder(child)) return found;
            }
        }
        return nullptr;
    };
    const Value* found = holder(parameters);
    return found ? *found : Value();
}

}  // namespace keyvard::testing
