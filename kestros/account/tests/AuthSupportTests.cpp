// The support library against the simulated identity server on loopback.
#include "kestros/account/AuthSupport.h"

#include <gtest/gtest.h>

#include "AuthSupportWire.h"
#include "kestros/account/AppToken.h"
#include "kestros/account/Srp.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Encoding.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::account {
namespace {

using testing::IdentityServer;

constexpr char kUser[] = "ottoline@wrenfield.example";
constexpr char kPassword[] = "hazel-7-lantern";
constexpr char kAltDSID[] = "001822-07-4b1e-wren";

class AuthSupportTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        server_ = std::make_unique<IdentityServer>();
        ASSERT_TRUE(server_->ok());
        IdentityServer::Account account;
        account.username = kUser;
        account.password = kPassword;
        account.altDSID = kAltDSID;
        account.dsid = 81000417;
        account.aliases = {"otto@wrenfield.example"};
        account.firstName = "Ottoline";
        account.lastName = "Marsh";
        account.serviceTokens = {{"com.wrenfield.notes", "notes-token-1"}};
        account.managed = true;
        account.configurationInfo = {{"com.wrenfield.setup", plist::Value::dictionary({{"step", 2}})}};
        server_->addAccount(account);
    }
    void TearDown() override {
        server_.reset();
        DeviceTest::TearDown();
    }

    static plist::Value parameters(const std::string& user, const std::string& password, plist::Value cpd = {}) {
        plist::Dictionary p;
        p.set(kAuthParameterUsername, user);
        p.set(kAuthParameterPassword, password);
        p.set(kAuthParameterClientInfo, "<Wrist5,2> <kestros;1.0> <keyvard/1.0>");
        p.set(kAuthParameterClientProvidedData,
              cpd.isNull() ? plist::Value::dictionary({{"bootstrap", true}, {"ckgen", true}}) : cpd);
        return p.freeze();
    }

    std::shared_ptr<AuthSession> signIn(const std::string& user, const std::string& password, Status* status,
                                        plist::Value cpd = {}) {
        auto session = AuthSession::create(parameters(user, password, cpd));
        EXPECT_TRUE(session.ok());
        *status = (*session)->authenticate(server_->urlForKey("basicAuthURL"));
        return *session;
    }

    std::unique_ptr<IdentityServer> server_;
};

TEST_F(AuthSupportTest, RightPasswordSignsInWithProvidedDataAndToken) {
    Status st;
    auto session = signIn(kUser, kPassword, &st);
    ASSERT_TRUE(st.ok()) << st.error().description();
    const auto& data = session->serverProvidedData();
    EXPECT_EQ(data.getString("adsid"), kAltDSID);
    EXPECT_EQ(data.getInt("DsPrsId"), 81000417);
    EXPECT_EQ(data.getString("acname"), kUser);
    EXPECT_EQ(data.getString("fn"), "Ottoline");
    EXPECT_EQ(data.getBool("mu"), true);
    EXPECT_FALSE(data.contains("al"));
    auto setup = security::base64Decode(data["cd"].getString("com.wrenfield.setup").value_or(""));
    ASSERT_TRUE(setup);
    EXPECT_EQ(plist::decode(std::span<const uint8_t>(setup->data(), setup->size()))->getInt("step"), 2);
    auto issued = server_->issuedTokens(kUser);
    ASSERT_TRUE(issued);
    EXPECT_EQ(data.getString("ck"), issued->continuationToken);
    EXPECT_EQ(data["t"]["com.wrenfield.notes"].getString("token"), "notes-token-1");
    EXPECT_EQ(data["t"]["com.quillon.kwt.tessary.hb"].getString("token"), issued->heartbeatToken);
    EXPECT_EQ(session->status().getInt("ec"), 0);
    EXPECT_EQ(session->status().getInt("hsc"), 200);
    auto token = session->identityToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->identityToken(), issued->identityToken);
    EXPECT_EQ(token->sessionKey(), issued->sessionKey);
    EXPECT_EQ(token->username(), kUser);
    EXPECT_EQ(token->altDSID(), kAltDSID);
    EXPECT_TRUE(token->cookie());

    // The password never went to the server: only the exchange's public values and proof.
    auto requests = server_->requests("basicAuthURL");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].operation(), "init");
    EXPECT_EQ(requests[1].operation(), "complete");
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        const std::string body(r.body.begin(), r.body.end());
        EXPECT_EQ(body.find(kPassword), std::string::npos);
    }
}

TEST_F(AuthSupportTest, ClientDataAndClientInformationGoToTheServerAsTheyStand) {
    const plist::Value cpd = plist::Value::dictionary(
        {{"QuillonIDClientIdentifier", "6E0F3A52-1C1B-4D44-9A7B-2B6C1D0E9F11"}, {"loc", "en_GB"}, {"bootstrap", true}});
    Status st;
    signIn(kUser, kPassword, &st, cpd);
    ASSERT_TRUE(st.ok());
    for (const auto& r : server_->requests("basicAuthURL")) {
        const plist::Value request = r.bodyValue()["Request"];
        EXPECT_EQ(request["cpd"], cpd);
        EXPECT_EQ(request.getString("ci"), "<Wrist5,2> <kestros;1.0> <keyvard/1.0>");
    }
}

TEST_F(AuthSupportTest, RefusedSignInsCarryTheServersStatus) {
    struct Case {
        std::string user;
        std::string password;
        int64_t code;
        int64_t hsc;
    } cases[] = {
        {kUser, "hazel-7-lanterm", kAuthServerWrongPassword, 401},
        {"nobody@wrenfield.example", kPassword, kAuthServerWrongPassword, 401},
    };
    for (const auto& c : cases) {
        Status st;
        auto session = signIn(c.user, c.password, &st);
        ASSERT_FALSE(st.ok()) << c.user;
        EXPECT_EQ(st.error().domain(), kAuthSupportErrorDomain);
        EXPECT_EQ(st.error().code(), kAuthSupportErrorRefused);
        EXPECT_EQ(st.error().integerInfo("ServerErrorCode"), c.code);
        EXPECT_EQ(session->status().getInt("ec"), c.code);
        EXPECT_EQ(session->status().getInt("hsc"), c.hsc);
        EXPECT_EQ(session->status().getString("em"), "Your account name or password was entered incorrectly.");
        EXPECT_EQ(st.error().localizedDescription(), "Your account name or password was entered incorrectly.");
        EXPECT_FALSE(session->identityToken());
        EXPECT_TRUE(session->serverProvidedData().isNull());
    }
    // An unknown account runs the whole exchange like a known one, so names cannot be probed.
    EXPECT_EQ(server_->requests("basicAuthURL").size(), 4u);
}

TEST_F(AuthSupportTest, AccountRefusalAfterTheProofKeepsTheServersCode) {
    IdentityServer::Account locked;
    locked.username = "tamsin@wrenfield.example";
    locked.password = "copper-kettle";
    locked.refuseCode = kAuthServerAccountLocked;
    locked.refuseMessage = "This account has been locked.";
    server_->addAccount(locked);
    Status st;
    auto session = signIn("tamsin@wrenfield.example", "copper-kettle", &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().integerInfo("ServerErrorCode"), kAuthServerAccountLocked);
    EXPECT_EQ(session->status().getString("em"), "This account has been locked.");
}

TEST_F(AuthSupportTest, AccountGivenAgainWithoutItsPasswordKeepsIt) {
    auto copy = *server_->account(kUser);
    EXPECT_TRUE(copy.password.empty());
    copy.firstName = "Otto";
    server_->addAccount(copy);
    Status st;
    auto session = signIn(kUser, kPassword, &st);
    ASSERT_TRUE(st.ok()) << st.error().description();
    EXPECT_EQ(session->serverProvidedData().getString("fn"), "Otto");
    copy.password = "new-copper-kettle";
    server_->addAccount(copy);
    signIn(kUser, kPassword, &st);
    EXPECT_FALSE(st.ok());
    signIn(kUser, "new-copper-kettle", &st);
    EXPECT_TRUE(st.ok());
}

TEST_F(AuthSupportTest, SecondaryStepIsARefusalWithItsKeyAndTheToken) {
    server_->setSecondaryAction(kUser, "secondaryAuthURL", "Enter the code shown on your other device.");
    Status st;
    auto session = signIn(kUser, kPassword, &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), kAuthSupportErrorRefused);
    EXPECT_EQ(session->status().getInt("hsc"), 409);
    EXPECT_EQ(session->status().getString("au"), "secondaryAuthURL");
    EXPECT_EQ(session->serverProvidedData().getString("sm"), "Enter the code shown on your other device.");
    EXPECT_TRUE(session->identityToken());
}

TEST_F(AuthSupportTest, ContinuationTokenSignsInInThePasswordsPlace) {
    Status st;
    signIn(kUser, kPassword, &st);
    ASSERT_TRUE(st.ok());
    const std::string ck = server_->issuedTokens(kUser)->continuationToken;
    const plist::Value ckauth = plist::Value::dictionary({{"ckauth", true}});
    signIn(kUser, ck, &st, ckauth);
    EXPECT_TRUE(st.ok());
    // The token was renewed: the old one no longer signs in, nor does the password with "ckauth".
    signIn(kUser, ck, &st, ckauth);
    EXPECT_FALSE(st.ok());
    signIn(kUser, kPassword, &st, ckauth);
    EXPECT_FALSE(st.ok());
}

// The server's answers are changed on the way, as a server that does not hold the verifier or a
// broken one would send them.
TEST_F(AuthSupportTest, RefusesServerValuesAndProofsThatDoNotHold) {
    struct Case {
        const char* name;
        std::function<void(plist::Dictionary& response)> change;
        const char* step;
        int64_t code;
    } cases[] = {
        {"B = 0", [](plist::Dictionary& r) { r.set("B", plist::Value::data(plist::Bytes{0})); }, "init", kAuthSupportErrorProtocol},
        {"B = N", [](plist::Dictionary& r) { r.set("B", plist::Value::data(srp::groupModulus())); }, "init",
         kAuthSupportErrorProtocol},
        {"rounds 1", [](plist::Dictionary& r) { r.set("i", plist::Value(int64_t(1))); }, "init", kAuthSupportErrorProtocol},
        {"no salt", [](plist::Dictionary& r) { r.remove("s"); }, "init", kAuthSupportErrorProtocol},
        {"M2 forged",
         [](plist::Dictionary& r) {
             auto m2 = r.get("M2")->dataValue();
             m2[3] ^= 0x40;
             r.set("M2", plist::Value::data(m2));
         },
         "complete", kAuthSupportErrorServerProof},
        {"no M2", [](plist::Dictionary& r) { r.remove("M2"); }, "complete", kAuthSupportErrorProtocol},
    };
    for (const auto& c : cases) {
        server_->clearRequests();
        // A second server answers behind this one; its answers are relayed and changed.
        IdentityServer real;
        IdentityServer::Account a;
        a.username = kUser;
        a.password = kPassword;
        a.altDSID = kAltDSID;
        real.addAccount(a);
        server_->setScript([&](const IdentityServer::Request& r) -> std::optional<IdentityServer::Answer> {
            auto relayed = wire::postPlist(real.urlForKey("basicAuthURL"), r.body);
            if (!relayed) return std::nullopt;
            IdentityServer::Answer answer;
            answer.status = relayed->status;
            answer.body = relayed->body;
            if (r.operation() == c.step) {
                auto top = plist::decode(std::span<const uint8_t>(answer.body.data(), answer.body.size()));
                plist::Dictionary response((*top)["Response"]);
                c.change(response);
                answer.body = wire::answerBody(response.freeze(), (*top)["Status"]);
            }
            return answer;
        });
        Status st;
        auto session = signIn(kUser, kPassword, &st);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().code(), c.code) << c.name;
        EXPECT_FALSE(session->identityToken()) << c.name;
        EXPECT_TRUE(session->serverProvidedData().isNull()) << c.name;
        // A refused server value ends the exchange before the proof goes out.
        if (std::string(c.step) == "init") {
            EXPECT_EQ(server_->requests("basicAuthURL").size(), 1u) << c.name;
        }
        server_->setScript(nullptr);
    }
}

TEST_F(AuthSupportTest, TransportAndURLFailuresHaveTheirCodes) {
    Status st;
    auto session = AuthSession::create(parameters(kUser, kPassword));
    st = (*session)->authenticate("http://localhost:" + std::to_string(server_->port()) + "/basicAuthURL");
    EXPECT_EQ(st.error().code(), kAuthSupportErrorInvalidURL);
    session = AuthSession::create(parameters(kUser, kPassword));
    const std::string closed = server_->urlForKey("basicAuthURL");
    server_.reset();  // nothing listens there any more
    st = (*session)->authenticate(closed);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), kAuthSupportErrorNetwork);
}

// An answer above the library's cap is a protocol failure, whatever the transport would take.
TEST_F(AuthSupportTest, AnAnswerAboveTheCapIsAProtocolFailure) {
    IdentityServer::Answer huge;
    huge.body.assign(wire::kMaxAnswerBytes + 1, 'x');
    server_->setAnswer("basicAuthURL", huge);
    Status st;
    signIn(kUser, kPassword, &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), kAuthSupportErrorProtocol);
}

TEST_F(AuthSupportTest, ServerFailurePageIsARefusalWithItsHttpStatus) {
    IdentityServer::Answer failure;
    failure.status = 500;
    failure.contentType = "text/html";
    const std::string html = "<html><body>down</body></html>";
    failure.body.assign(html.begin(), html.end());
    server_->setAnswer("basicAuthURL", failure);
    Status st;
    auto session = signIn(kUser, kPassword, &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), kAuthSupportErrorRefused);
    EXPECT_EQ(session->status().getInt("hsc"), 500);
}

TEST_F(AuthSupportTest, SessionNeedsNameAndSecretAndRunsOnce) {
    EXPECT_EQ(AuthSession::create(plist::Value("text")).error().code(), kAuthSupportErrorInvalidParameters);
    EXPECT_EQ(AuthSession::create(parameters("", kPassword)).error().code(), kAuthSupportErrorInvalidParameters);
    EXPECT_EQ(AuthSession::create(parameters(kUser, "")).error().code(), kAuthSupportErrorInvalidParameters);
    Status st;
    auto session = signIn(kUser, kPassword, &st);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(session->authenticate(server_->urlForKey("basicAuthURL")).error().code(), kAuthSupportErrorInvalidParameters);
}

TEST_F(AuthSupportTest, TokenReadsBackFromItsExternalizedForm) {
    Status st;
    auto session = signIn(kUser, kPassword, &st);
    ASSERT_TRUE(st.ok());
    auto again = AuthToken::createWithExternalizedVersion(session->identityToken()->externalizedVersion());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->properties(), session->identityToken()->properties());

    auto named = AuthToken::create(plist::Value::dictionary(
        {{kAuthTokenUsernameKey, "zoë@wrenfield.example"}, {kAuthTokenIdentityTokenKey, "it-1"}}));
    auto back = AuthToken::createWithExternalizedVersion(named->externalizedVersion());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((*back)->username(), "zoë@wrenfield.example");

    for (const std::string bad : {"", "not a property list", "<plist version=\"1.0\"><array/></plist>",
                                  "<plist version=\"1.0\"><dict><key>username</key><string>a</string></dict></plist>"}) {
        auto t = AuthToken::createWithExternalizedVersion(plist::Bytes(bad.begin(), bad.end()));
        ASSERT_FALSE(t.ok()) << bad;
        EXPECT_EQ(t.error().code(), kAuthSupportErrorInvalidToken);
    }
}

TEST_F(AuthSupportTest, AppTokensComeForTheAskedServicesWithTheSessionKey) {
    IdentityServer::Account account = *server_->account(kUser);
    account.password = kPassword;
    account.refusedServices = {"com.wrenfield.vault"};
    server_->addAccount(account);
    Status st;
    auto session = signIn(kUser, kPassword, &st);
    ASSERT_TRUE(st.ok());
    auto tokens = requestAppTokens(*session->identityToken(), server_->urlForKey("basicAuthURL"),
                                   {"com.wrenfield.notes", "com.wrenfield.photos", "com.wrenfield.vault"},
                                   parameters(kUser, kPassword));
    ASSERT_TRUE(tokens.ok()) << tokens.error().description();
    auto issued = server_->issuedTokens(kUser);
    EXPECT_EQ((*tokens)["com.wrenfield.notes"].getString(kAppTokenTokenKey), issued->serviceTokens["com.wrenfield.notes"]);
    EXPECT_EQ((*tokens)["com.wrenfield.photos"].getString(kAppTokenTokenKey), issued->serviceTokens["com.wrenfield.photos"]);
    EXPECT_EQ((*tokens)["com.wrenfield.photos"].getInt(kAppTokenDurationKey), 3600);
    EXPECT_FALSE((*tokens).contains("com.wrenfield.vault"));
    // The password is not part of the request.
    const auto last = server_->requests("basicAuthURL").back();
    EXPECT_EQ(last.operation(), "apptokens");
    EXPECT_EQ(std::string(last.body.begin(), last.body.end()).find(kPassword), std::string::npos);
}

TEST_F(AuthSupportTest, AppTokensNeedTheTokenOfTheSignIn) {
    Status st;
    auto session = signIn(kUser, kPassword, &st);
    ASSERT_TRUE(st.ok());
    const std::string url = server_->urlForKey("basicAuthURL");
    plist::Dictionary copied(session->identityToken()->properties());
    copied.set(kAuthTokenSessionKeyKey, plist::Value::data(plist::Bytes(32, 7)));
    auto forged = AuthToken::create(copied.freeze());
    auto refused = requestAppTokens(*forged, url, {"com.wrenfield.notes"}, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), kAuthSupportErrorRefused);

    auto keyless = AuthToken::create(plist::Value::dictionary({{kAuthTokenIdentityTokenKey, "it-1"}}));
    EXPECT_EQ(requestAppTokens(*keyless, url, {"com.wrenfield.notes"}, {}).error().code(), kAuthSupportErrorInvalidToken);
    EXPECT_EQ(requestAppTokens(*session->identityToken(), url, {}, {}).error().code(), kAuthSupportErrorInvalidParameters);
}

}  // namespace
}  // namespace kestros::account
