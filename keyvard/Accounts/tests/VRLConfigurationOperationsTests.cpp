// The service's configuration, code and eligibility operations against the local identity server.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Accounts/VRLMasterToken.h"
#include "keyvard/Accounts/VRLQuillonIDCodeGenerator.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/account/VRLQuillonIDServerResourceLoadDelegate.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/PlistError.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

using namespace keyvard;
namespace ka = kestros::account;
namespace plist = kestros::plist;
using Answer = ka::testing::IdentityServer::Answer;

namespace {

constexpr auto kWait = std::chrono::seconds(20);
constexpr const char* kName = "ana@example.test";
constexpr const char* kAltDSID = "adsid-ana";

struct BoolOutcome {
    bool value = false;
    std::optional<kestros::Error> error;
};

class VRLConfigurationOperationsTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        ka::testing::IdentityServer::Options options;
        options.urlBagPath = kestros::root::path(ka::kVRLURLBagPath).string();
        server = std::make_unique<ka::testing::IdentityServer>(options);
        ASSERT_TRUE(server->ok());
        ka::VRLURLBag::sharedBag().reload();
        store = ka::VRLAccountStore::defaultStore();
    }
    void TearDown() override {
        server.reset();
        ThreadedDeviceTest::TearDown();
    }

    std::shared_ptr<VRLQuillonIDAuthenticationService> serviceWith(std::vector<const char*> entitlements) {
        plist::Dictionary granted;
        for (const char* e : entitlements) granted.set(e, true);
        VRLClient::TestIdentity identity;
        identity.pid = 4242;
        identity.name = "tester";
        identity.bundleID = "com.example.tester";
        identity.entitlements = std::move(granted).freeze();
        return VRLQuillonIDAuthenticationService::initWithClient(VRLClient::makeForTesting(identity));
    }

    // A signed-in Tessary account: a master token and, unless left out, a heartbeat token.
    ka::VRLAccountPtr addAccount(bool withHeartbeat = true, bool withMasterToken = true) {
        auto account = ka::VRLAccount::create(store->accountTypeWithAccountTypeIdentifier(ka::VRLAccountTypeIdentifierIdentityManagement));
        account->setUsername(std::string(kName));
        account->setAccountProperty(plist::Value(kAltDSID), "altDSID");
        auto credential = ka::VRLAccountCredential::create();
        if (withMasterToken) {
            VRLMasterToken master{std::string(kName), std::string(kAltDSID)};
            master.setStringValue("identity-secret");
            credential->setToken(master.externalizedVersionString());
        }
        if (withHeartbeat) credential->setCredentialItem("hb-secret", ka::VRLCredentialItemHeartbeatToken);
        credential->setCredentialItem("ck-secret", ka::VRLCredentialItemContinuationToken);
        credential->setCredentialItem("prk-secret", ka::VRLCredentialItemPasswordResetToken);
        account->setCredential(credential);
        std::promise<bool> saved;
        store->saveVerifiedAccount(account, [&](bool ok, std::optional<kestros::Error>) { saved.set_value(ok); });
        auto f = saved.get_future();
        EXPECT_EQ(f.wait_for(kWait), std::future_status::ready);
        EXPECT_TRUE(f.get());
        return account;
    }

    template <class Start>
    BoolOutcome runBool(Start&& start) {
        auto done = std::make_shared<std::promise<BoolOutcome>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        start([done, calls](bool value, std::optional<kestros::Error> error) {
            if (calls->fetch_add(1) == 0) done->set_value({value, error});
        });
        auto f = done->get_future();
        EXPECT_EQ(f.wait_for(kWait), std::future_status::ready);
        auto outcome = f.get();
        EXPECT_EQ(calls->load(), 1);
        return outcome;
    }

    static bool isCode(const std::optional<kestros::Error>& e, int64_t code) { return ka::vrl_isError(e, code); }

    std::unique_ptr<ka::testing::IdentityServer> server;
    ka::VRLAccountStorePtr store;
};

TEST_F(VRLConfigurationOperationsTest, ValidationAnswersByErrorCode) {
    addAccount();
    struct Case {
        const char* name;
        Answer answer;
        bool valid;
        std::optional<int64_t> code;
        std::optional<std::string> description;
    } cases[] = {
        {"ec 0", Answer::plist(200, plist::Value::dictionary({{"ec", 0}})), true, std::nullopt, std::nullopt},
        {"ec -21669", Answer::plist(200, plist::Value::dictionary({{"ec", -21669}})), false, std::nullopt, std::nullopt},
        {"ec -1 with em", Answer::plist(200, plist::Value::dictionary({{"ec", -1}, {"em", "Too many tries."}})), false,
         ka::VRLErrorCodeValidationServerError, std::string("Too many tries.")},
        {"ec -1 without em", Answer::plist(200, plist::Value::dictionary({{"ec", -1}})), false,
         ka::VRLErrorCodeValidationServerError, std::nullopt},
        {"no ec", Answer::plist(200, plist::Value::dictionary({{"em", "x"}})), false, ka::VRLErrorInvalidServerResponse,
         std::nullopt},
        {"ec empty text", Answer::plist(200, plist::Value::dictionary({{"ec", ""}})), false,
         ka::VRLErrorInvalidServerResponse, std::nullopt},
        {"ec not a number", Answer::plist(200, plist::Value::dictionary({{"ec", "abc"}})), false,
         ka::VRLErrorInvalidServerResponse, std::nullopt},
        {"ec number text", Answer::plist(200, plist::Value::dictionary({{"ec", "-21669"}})), false, std::nullopt,
         std::nullopt},
        {"status 500, body not read", Answer{500, {}, {'{', '"', 'e', 'c', '"', ':', '0', '}'}, "application/json"}, false,
         ka::VRLErrorRequestFailed, std::nullopt},
    };
    auto service = serviceWith({});  // any admitted client may validate
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->setAnswer("validateCodeURL", c.answer);
        auto outcome = runBool([&](auto done) { service->validateLoginCode(123456, kName, done); });
        EXPECT_EQ(outcome.value, c.valid);
        EXPECT_EQ(outcome.error.has_value(), c.code.has_value());
        if (c.code) {
            EXPECT_TRUE(isCode(outcome.error, *c.code)) << outcome.error->description();
        }
        if (c.description) {
            EXPECT_EQ(outcome.error->localizedDescription(), *c.description);
        }
    }
    for (const auto& line : logs().lines()) {
        EXPECT_EQ(line.find("123456"), std::string::npos) << line;
        EXPECT_EQ(line.find("identity-secret"), std::string::npos) << line;
    }
}

TEST_F(VRLConfigurationOperationsTest, ValidationRequestCarriesTheCodeAndTheHeadersInOrder) {
    server->setAnswer("validateCodeURL", Answer::plist(200, plist::Value::dictionary({{"ec", 0}})));
    ASSERT_TRUE(kestros::security::keybag::setPasscode("2580").ok());
    auto context = ka::VRLQuillonIDAuthenticationContext::create();
    context->setIsEphemeral(true);
    auto proxied = ka::VRLDevice::create();
    proxied->setUniqueDeviceIdentifier(std::string("proxied-udid"));
    proxied->setServerFriendlyDescription("<Phone> <OS;1.0> <com.example;1.0>");
    context->setProxiedDevice(proxied);
    auto token = std::make_shared<VRLMasterToken>(std::string(kName), std::string(kAltDSID));
    token->setStringValue("identity-secret");

    auto service = serviceWith({});
    std::promise<bool> done;
    service->_validateLoginCode(4294967295u, kAltDSID, token, context,
                                [&](bool valid, HTTPResponsePtr response, ErrorOpt) {
                                    EXPECT_NE(response, nullptr);
                                    done.set_value(valid);
                                });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(f.get());

    auto requests = server->requests("validateCodeURL");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("security-code"), "4294967295");
    std::vector<std::string> order;
    for (const auto& [name, value] : requests[0].headers)
        for (const char* wanted : {ka::VRLHeaderEphemeralAuth, ka::VRLHeaderDeviceID, ka::VRLHeaderPRKRequest,
                                   ka::VRLHeaderProxiedDeviceID, ka::VRLHeaderProxiedClientInfo, ka::VRLHeaderClientInfo,
                                   ka::VRLHeaderAuthorization, "security-code"})
            if (strcasecmp(name.c_str(), wanted) == 0) order.push_back(wanted);
    EXPECT_EQ(order, (std::vector<std::string>{ka::VRLHeaderEphemeralAuth, ka::VRLHeaderDeviceID, ka::VRLHeaderPRKRequest,
                                               ka::VRLHeaderProxiedDeviceID, ka::VRLHeaderProxiedClientInfo,
                                               ka::VRLHeaderClientInfo, ka::VRLHeaderAuthorization, "security-code"}));
    EXPECT_EQ(requests[0].header(ka::VRLHeaderProxiedDeviceID), "proxied-udid");
}

TEST_F(VRLConfigurationOperationsTest, RefusalsCompleteAtOnceWithTheirCode) {
    auto publicService = serviceWith({kVRLPublicEntitlement});
    auto internalService = serviceWith({kVRLInternalEntitlement});
    struct Case {
        const char* name;
        std::function<void(account::VRLBoolCompletion)> start;
        int64_t code;
    } cases[] = {
        {"configuration info needs internal, private or write",
         [&](auto done) { publicService->setConfigurationInfo(plist::Value::dictionary({}), "id", kAltDSID, done); },
         ka::VRLErrorNotEntitled},
        {"configuration info without identifier",
         [&](auto done) { internalService->setConfigurationInfo(plist::Value::dictionary({}), "", kAltDSID, done); },
         ka::VRLErrorMissingConfigurationInfoID},
        {"configuration info without altDSID",
         [&](auto done) { internalService->setConfigurationInfo(plist::Value::dictionary({}), "id", "", done); },
         ka::VRLErrorMissingAltDSID},
        {"configuration info for an unknown altDSID",
         [&](auto done) { internalService->setConfigurationInfo(plist::Value::dictionary({}), "id", "adsid-x", done); },
         ka::VRLErrorNoAccountForAltDSID},
        {"external response needs write",
         [&](auto done) {
             internalService->updateStateWithExternalAuthenticationResponse(
                 std::make_shared<ka::VRLHTTPURLResponse>("https://x", 200, ka::VRLHeaderFields{}), kName, done);
         },
         ka::VRLErrorNotEntitled},
        {"validation for an unknown account", [&](auto done) { publicService->validateLoginCode(1, "nobody@example.test", done); },
         ka::VRLErrorNoUsableAccount},
        {"eligibility without a name", [&](auto done) { publicService->checkSecurityUpgradeEligibilityForQuillonID("", done); },
         ka::VRLErrorMissingQuillonID},
        {"eligibility for an unknown account",
         [&](auto done) { publicService->checkSecurityUpgradeEligibilityForQuillonID("nobody@example.test", done); },
         ka::VRLErrorNoUsableAccount},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = runBool(c.start);
        EXPECT_FALSE(outcome.value);
        EXPECT_TRUE(isCode(outcome.error, c.code)) << (outcome.error ? outcome.error->description() : "no error");
    }
    EXPECT_TRUE(server->requests().empty());

    // Code generation is for internal clients only.
    std::promise<ErrorOpt> refused;
    publicService->generateLoginCodeWithCompletion([&](std::optional<int64_t>, ErrorOpt e) { refused.set_value(e); });
    EXPECT_TRUE(isCode(refused.get_future().get(), ka::VRLErrorNotEntitled));
    VRLQuillonIDCodeGenerator::setSource([] { return VRLLoginCodeAnswer{uint32_t(424242), 0}; });
    std::promise<std::optional<int64_t>> code;
    internalService->generateLoginCodeWithCompletion([&](std::optional<int64_t> c, ErrorOpt) { code.set_value(c); });
    EXPECT_EQ(code.get_future().get(), int64_t(424242));
}

TEST_F(VRLConfigurationOperationsTest, ConfigurationInfoWithoutHeartbeatTokenSendsNothing) {
    addAccount(/*withHeartbeat=*/false);
    auto outcome = runBool([&](auto done) {
        serviceWith({kVRLPrivateEntitlement})->setConfigurationInfo(plist::Value::dictionary({{"k", 1}}), "id", kAltDSID, done);
    });
    EXPECT_TRUE(isCode(outcome.error, ka::VRLErrorNoHeartbeatToken));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(VRLConfigurationOperationsTest, ConfigurationInfoIsPostedAndOnly200Succeeds) {
    addAccount();
    auto service = serviceWith({kVRLWriterEntitlement});
    auto info = plist::Value::dictionary({{"setting", "on"}, {"count", 3}});
    server->queueAnswer("configurationInfoURL", Answer::plist(204, plist::Value::dictionary({})));
    auto refused = runBool([&](auto done) { service->setConfigurationInfo(info, "com.example.config", kAltDSID, done); });
    EXPECT_FALSE(refused.value);
    EXPECT_TRUE(isCode(refused.error, ka::VRLErrorRequestFailed));

    auto accepted = runBool([&](auto done) { service->setConfigurationInfo(info, "com.example.config", kAltDSID, done); });
    EXPECT_TRUE(accepted.value);
    EXPECT_FALSE(accepted.error);

    auto requests = server->requests("configurationInfoURL");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_TRUE(requests[1].header(ka::VRLHeaderAuthorization));
    EXPECT_TRUE(requests[1].header(ka::VRLHeaderDeviceID));
    auto body = requests[1].bodyValue();
    EXPECT_EQ(body["Header"], plist::Value::dictionary({}));
    auto encoded = body["Request"].getString("com.example.config");
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->find('\n'), std::string::npos);
    auto data = kestros::security::base64Decode(*encoded);
    ASSERT_TRUE(data);
    EXPECT_EQ(plist::sniffFormat(*data), plist::Format::Binary);
    EXPECT_EQ(plist::decode(std::span<const uint8_t>(*data)).value(), info);
    for (const auto& line : logs().lines()) EXPECT_EQ(line.find("hb-secret"), std::string::npos) << line;
}

TEST_F(VRLConfigurationOperationsTest, EligibilityAnswers) {
    addAccount();
    auto service = serviceWith({kVRLPublicEntitlement});
    struct Case {
        const char* name;
        Answer answer;
        bool eligible;
        std::optional<int64_t> code;
    } cases[] = {
        {"eligible", Answer::plist(200, plist::Value::dictionary({{"isKELVO2Eligible", true}})), true, std::nullopt},
        {"not eligible", Answer::plist(200, plist::Value::dictionary({{"isKELVO2Eligible", false}})), false, std::nullopt},
        {"key missing", Answer::plist(200, plist::Value::dictionary({{"ec", 0}})), false, ka::VRLErrorInvalidServerResponse},
        {"status 503", Answer::plist(503, plist::Value::dictionary({{"isKELVO2Eligible", true}})), false, ka::VRLErrorRequestFailed},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->setAnswer("upgradeEligibilityCheckURL", c.answer);
        auto outcome = runBool([&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID(kName, done); });
        EXPECT_EQ(outcome.value, c.eligible);
        EXPECT_EQ(outcome.error.has_value(), c.code.has_value());
        if (c.code) {
            EXPECT_TRUE(isCode(outcome.error, *c.code));
        }
    }
    EXPECT_TRUE(server->requests("upgradeEligibilityCheckURL")[0].header(ka::VRLHeaderAuthorization));
}

TEST_F(VRLConfigurationOperationsTest, StoredTokenMissingFailsValidationAndEligibility) {
    addAccount(true, /*withMasterToken=*/false);
    auto service = serviceWith({});
    auto validation = runBool([&](auto done) { service->validateLoginCode(1, kName, done); });
    EXPECT_TRUE(isCode(validation.error, ka::VRLErrorNoMasterToken));
    auto eligibility = runBool([&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID(kName, done); });
    EXPECT_TRUE(isCode(eligibility.error, ka::VRLErrorNoMasterToken));
    EXPECT_TRUE(logs().contains("Verilo master token is missing!"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(VRLConfigurationOperationsTest, LoadDelegateCarriesTheStoredTokens) {
    addAccount();
    ASSERT_TRUE(kestros::security::keybag::setPasscode("2580").ok());
    std::promise<std::pair<LoadDelegatePtr, ErrorOpt>> done;
    serviceWith({kVRLInternalEntitlement})->getServerUILoadDelegateForAltDSID(kAltDSID, [&](LoadDelegatePtr d, ErrorOpt e) {
        done.set_value({d, e});
    });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    auto [delegate, error] = f.get();
    ASSERT_NE(delegate, nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(delegate->altDSID(), kAltDSID);
    EXPECT_EQ(delegate->continuationToken(), "ck-secret");
    EXPECT_EQ(delegate->passwordResetToken(), "prk-secret");
    EXPECT_TRUE(delegate->shouldSendPRKRequestHeader());

    std::promise<ErrorOpt> refused;
    serviceWith({kVRLPrivateEntitlement})->getServerUILoadDelegateForAltDSID(kAltDSID, [&](LoadDelegatePtr, ErrorOpt e) {
        refused.set_value(e);
    });
    EXPECT_TRUE(isCode(refused.get_future().get(), ka::VRLErrorNotEntitled));
}

TEST_F(VRLConfigurationOperationsTest, ExternalResponseMustBeAFinalSignInAnswer) {
    addAccount();
    auto response = std::make_shared<ka::VRLHTTPURLResponse>("https://127.0.0.1/page", 200, ka::VRLHeaderFields{});
    auto outcome = runBool([&](auto done) {
        serviceWith({kVRLWriterEntitlement})->updateStateWithExternalAuthenticationResponse(response, kName, done);
    });
    EXPECT_TRUE(isCode(outcome.error, ka::VRLErrorInvalidServerResponse));
    EXPECT_TRUE(logs().contains("The provided URL response is not formatted as a final auth response."));
}

}  // namespace

namespace {

std::string b64(std::string_view text) {
    return kestros::security::base64Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

ka::VRLHTTPURLResponsePtr finalAnswer() {
    return std::make_shared<ka::VRLHTTPURLResponse>(
        "https://127.0.0.1/page", 200,
        ka::VRLHeaderFields{{ka::VRLHeaderActionSignal, "done"},
                            {"X-Quillon-Alternate-Id", kAltDSID},
                            {"X-Quillon-DSID", "777"},
                            {"X-Quillon-Identity-Token", b64(std::string(kAltDSID) + ":new-identity")},
                            {"X-Quillon-Session-Key", b64("sk")},
                            {"X-Quillon-Encrypted-Session-Key", b64("esk")},
                            {"X-Quillon-PE-Token", b64("com.quillon.kwt.tessary.pet:pet")},
                            {"X-Quillon-KWT-Token", b64("com.example.svc:svc-token")}});
}

TEST_F(VRLConfigurationOperationsTest, ExternalResponseUpdatesTheAccountAndStoresServiceTokens) {
    addAccount();
    auto outcome = runBool([&](auto done) {
        serviceWith({kVRLWriterEntitlement})->updateStateWithExternalAuthenticationResponse(finalAnswer(), kName, done);
    });
    EXPECT_TRUE(outcome.value);
    EXPECT_FALSE(outcome.error);
    VRLAccountManager manager(store);
    auto stored = manager.veriloAccountWithQuillonID(kName);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(manager.masterTokenForAccount(stored)->stringValue(), "new-identity");
    EXPECT_EQ(manager.DSIDForAccount(stored), plist::Value(777));
    auto orvia = manager.quillonIDAccountWithAltDSID(kAltDSID);
    ASSERT_NE(orvia, nullptr);
    auto credential = store->credentialForAccountServiceID(orvia, "com.example.svc");
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(credential->token(), "svc-token");
    EXPECT_TRUE(logs().contains("External auth response contains KWT service tokens. Will persist those..."));
}

TEST_F(VRLConfigurationOperationsTest, ExternalResponseReportsAFailedUpdateEvenWhenTokensAreStored) {
    addAccount();
    store->failNextWrite(kestros::Error("com.quillon.accounts", 5, "disk full"));
    auto outcome = runBool([&](auto done) {
        serviceWith({kVRLWriterEntitlement})->updateStateWithExternalAuthenticationResponse(finalAnswer(), kName, done);
    });
    EXPECT_FALSE(outcome.value);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 5);
    VRLAccountManager manager(store);
    auto orvia = manager.quillonIDAccountWithAltDSID(kAltDSID);
    ASSERT_NE(orvia, nullptr);
    EXPECT_NE(store->credentialForAccountServiceID(orvia, "com.example.svc"), nullptr);
    EXPECT_TRUE(logs().contains("Successfully persisted new KWT service tokens."));
}

}  // namespace

namespace {

// A dropped connection: configuration info wraps the transport error in -7029, validation and
// eligibility hand it on as it is.
TEST_F(VRLConfigurationOperationsTest, TransportFailures) {
    addAccount();
    Answer drop;
    drop.drop = true;
    auto service = serviceWith({kVRLInternalEntitlement});
    server->setAnswer("configurationInfoURL", drop);
    server->setAnswer("validateCodeURL", drop);
    server->setAnswer("upgradeEligibilityCheckURL", drop);

    auto config = runBool([&](auto done) { service->setConfigurationInfo(plist::Value::dictionary({}), "id", kAltDSID, done); });
    ASSERT_TRUE(isCode(config.error, ka::VRLErrorRequestFailed));
    ASSERT_NE(config.error->underlying(), nullptr);
    EXPECT_TRUE(ka::vrl_isURLLoadingError(*config.error->underlying()));

    auto validation = runBool([&](auto done) { service->validateLoginCode(7, kName, done); });
    ASSERT_TRUE(validation.error);
    EXPECT_TRUE(ka::vrl_isURLLoadingError(*validation.error));
    EXPECT_FALSE(validation.value);

    auto eligibility = runBool([&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID(kName, done); });
    ASSERT_TRUE(eligibility.error);
    EXPECT_TRUE(ka::vrl_isURLLoadingError(*eligibility.error));
}

}  // namespace

namespace {

// Refusals that depend on what is stored for the account: each completes at once, nothing is sent.
TEST_F(VRLConfigurationOperationsTest, RefusalsOfTheStoredAccount) {
    // A second account without an altDSID, a third whose master token has no value.
    auto storeOther = [&](const char* name, const char* altDSID, bool tokenValue) {
        auto account = ka::VRLAccount::create(store->accountTypeWithAccountTypeIdentifier(ka::VRLAccountTypeIdentifierIdentityManagement));
        account->setUsername(std::string(name));
        if (altDSID) account->setAccountProperty(plist::Value(altDSID), "altDSID");
        auto credential = ka::VRLAccountCredential::create();
        VRLMasterToken master{std::string(name), std::string(altDSID ? altDSID : "")};
        if (tokenValue) master.setStringValue("identity-secret");
        credential->setToken(master.externalizedVersionString());
        account->setCredential(credential);
        std::promise<bool> saved;
        store->saveVerifiedAccount(account, [&](bool ok, std::optional<kestros::Error>) { saved.set_value(ok); });
        EXPECT_TRUE(saved.get_future().get());
    };
    addAccount();
    storeOther("noaltdsid@example.test", nullptr, true);
    storeOther("novalue@example.test", "adsid-novalue", false);
    auto valueless = std::make_shared<VRLMasterToken>(std::string(kName), std::string(kAltDSID));
    auto valued = std::make_shared<VRLMasterToken>(std::string(kName), std::string(kAltDSID));
    valued->setStringValue("identity-secret");

    auto service = serviceWith({kVRLInternalEntitlement, kVRLWriterEntitlement});
    auto exchange = [&](uint32_t code, const char* altDSID, MasterTokenPtr token) {
        return [&, code, altDSID, token](account::VRLBoolCompletion done) {
            service->_validateLoginCode(code, altDSID, token, nullptr,
                                        [done](bool valid, HTTPResponsePtr, ErrorOpt e) { done(valid, e); });
        };
    };
    auto delegateFor = [&](std::string altDSID) {
        return [&, altDSID](account::VRLBoolCompletion done) {
            service->getServerUILoadDelegateForAltDSID(altDSID, [done](LoadDelegatePtr d, ErrorOpt e) { done(d != nullptr, e); });
        };
    };
    auto external = [&](std::string quillonID) {
        return [&, quillonID](account::VRLBoolCompletion done) {
            auto response = std::make_shared<ka::VRLHTTPURLResponse>(
                "https://127.0.0.1/page", 200, ka::VRLHeaderFields{{ka::VRLHeaderActionSignal, "done"}});
            service->updateStateWithExternalAuthenticationResponse(response, quillonID, done);
        };
    };
    struct Case {
        const char* name;
        std::function<void(account::VRLBoolCompletion)> start;
        int64_t code;
        const char* line;
    } cases[] = {
        {"exchange without altDSID", exchange(1, "", valued), ka::VRLErrorMissingAltDSID, "Verilo account altDSID is missing."},
        {"exchange with a token without value", exchange(1, kAltDSID, valueless), ka::VRLErrorMasterTokenWithoutValue,
         "Unable to get master token string value!"},
        {"eligibility for an account without altDSID",
         [&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID("noaltdsid@example.test", done); },
         ka::VRLErrorMissingAltDSID, "Verilo account altDSID is missing."},
        {"eligibility with a token without value",
         [&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID("novalue@example.test", done); },
         ka::VRLErrorMasterTokenWithoutValue, "Unable to get master token string value!"},
        {"validation with a token without value",
         [&](auto done) { service->validateLoginCode(1, "novalue@example.test", done); },
         ka::VRLErrorMasterTokenWithoutValue, "Unable to get master token string value!"},
        {"load delegate without altDSID", delegateFor(""), ka::VRLErrorMissingAltDSID, "No altDSID was provided."},
        {"load delegate for an unknown altDSID", delegateFor("adsid-x"), ka::VRLErrorNoUsableAccount,
         "No existing Tessary account for altDSID adsid-x"},
        {"external response without Quillon ID", external(""), ka::VRLErrorMissingQuillonID, "No Quillon ID was provided."},
        {"external response for an unknown account", external("nobody@example.test"), ka::VRLErrorNoUsableAccount,
         "No existing Tessary account for Quillon ID: nobody@example.test"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = runBool(c.start);
        EXPECT_FALSE(outcome.value);
        EXPECT_TRUE(isCode(outcome.error, c.code)) << (outcome.error ? outcome.error->description() : "no error");
        EXPECT_TRUE(logs().contains(c.line));
    }
    EXPECT_TRUE(server->requests().empty());
}

// Configuration info that cannot be written as a binary property list fails with -7054 and the
// serializer's error underneath.
TEST_F(VRLConfigurationOperationsTest, ConfigurationInfoThatCannotBeSerializedSendsNothing) {
    addAccount();
    plist::Value deep = plist::Value::dictionary({});
    for (int i = 0; i < plist::kMaxDepth + 2; ++i) deep = plist::Value::array({deep});
    auto outcome = runBool([&](auto done) {
        serviceWith({kVRLInternalEntitlement})->setConfigurationInfo(plist::Value::dictionary({{"k", deep}}), "id", kAltDSID, done);
    });
    EXPECT_FALSE(outcome.value);
    ASSERT_TRUE(isCode(outcome.error, ka::VRLErrorConfigurationInfoEncoding));
    EXPECT_NE(outcome.error->underlying(), nullptr);
    EXPECT_TRUE(logs().contains("Failed to serialize configuration info: "));
    EXPECT_TRUE(server->requests().empty());
}

// Without its URL in the bag each operation fails with -7005 before anything is sent.
TEST_F(VRLConfigurationOperationsTest, OperationsWithoutTheirURLSendNothing) {
    addAccount();
    plist::Dictionary bag;
    const auto full = server->urlBag();
    for (const auto& [key, value] : full.entries())
        if (key != "configurationInfoURL" && key != "validateCodeURL" && key != "upgradeEligibilityCheckURL") bag.set(key, value);
    ASSERT_TRUE(ka::VRLURLBag::writeBag(std::move(bag).freeze()).ok());
    auto service = serviceWith({kVRLInternalEntitlement});
    auto token = std::make_shared<VRLMasterToken>(std::string(kName), std::string(kAltDSID));
    token->setStringValue("identity-secret");
    struct Case {
        const char* name;
        std::function<void(account::VRLBoolCompletion)> start;
    } cases[] = {
        {"configuration info",
         [&](auto done) { service->setConfigurationInfo(plist::Value::dictionary({}), "id", kAltDSID, done); }},
        {"validation", [&](auto done) { service->validateLoginCode(1, kName, done); }},
        {"exchange",
         [&](auto done) {
             service->_validateLoginCode(1, kAltDSID, token, nullptr,
                                         [done](bool v, HTTPResponsePtr, ErrorOpt e) { done(v, e); });
         }},
        {"eligibility", [&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID(kName, done); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = runBool(c.start);
        EXPECT_FALSE(outcome.value);
        EXPECT_TRUE(isCode(outcome.error, ka::VRLErrorMissingURL)) << (outcome.error ? outcome.error->description() : "none");
    }
    EXPECT_TRUE(logs().contains("Could not find configurationInfoURL in URL bag!"));
    EXPECT_TRUE(server->requests().empty());
}

// Answers with status 200 but nothing the parser reads as a dictionary fail with -7010.
TEST_F(VRLConfigurationOperationsTest, AnswersWithoutBodyParameters) {
    addAccount();
    auto service = serviceWith({});
    struct Case {
        const char* name;
        Answer answer;
    } cases[] = {
        {"empty body", Answer{200, {}, {}, "text/x-xml-plist"}},
        {"not a property list", Answer{200, {}, {'n', 'o', 'p', 'e'}, "text/plain"}},
        {"an array", Answer::plist(200, plist::Value::array({plist::Value(1)}))},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->setAnswer("validateCodeURL", c.answer);
        server->setAnswer("upgradeEligibilityCheckURL", c.answer);
        auto validation = runBool([&](auto done) { service->validateLoginCode(1, kName, done); });
        EXPECT_FALSE(validation.value);
        EXPECT_TRUE(isCode(validation.error, ka::VRLErrorInvalidServerResponse));
        auto eligibility = runBool([&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID(kName, done); });
        EXPECT_FALSE(eligibility.value);
        EXPECT_TRUE(isCode(eligibility.error, ka::VRLErrorInvalidServerResponse));
    }
    EXPECT_EQ(logs().count("No body parameters in code validation response!"), 3u);
    EXPECT_EQ(logs().count("No body parameters from eligibility check response!"), 3u);
}

// The headers of validation and eligibility as the device state has them: the password-reset-key
// request only with a passcode, and the device's own identifier and description.
TEST_F(VRLConfigurationOperationsTest, DeviceHeadersFollowTheDevice) {
    addAccount();
    server->setAnswer("validateCodeURL", Answer::plist(200, plist::Value::dictionary({{"ec", 0}})));
    server->setAnswer("upgradeEligibilityCheckURL", Answer::plist(200, plist::Value::dictionary({{"isKELVO2Eligible", true}})));
    auto service = serviceWith({kVRLInternalEntitlement});
    const auto device = ka::VRLDevice::currentDevice();
    ASSERT_TRUE(device->uniqueDeviceIdentifier());
    for (bool passcode : {false, true}) {
        SCOPED_TRACE(passcode ? "with a passcode" : "without a passcode");
        if (passcode) {
            ASSERT_TRUE(kestros::security::keybag::setPasscode("2580").ok());
        }
        server->clearRequests();
        EXPECT_TRUE(runBool([&](auto done) { service->validateLoginCode(12, kName, done); }).value);
        EXPECT_TRUE(runBool([&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID(kName, done); }).value);
        auto validation = server->requests("validateCodeURL");
        auto eligibility = server->requests("upgradeEligibilityCheckURL");
        ASSERT_EQ(validation.size(), 1u);
        ASSERT_EQ(eligibility.size(), 1u);
        EXPECT_EQ(validation[0].header(ka::VRLHeaderPRKRequest).has_value(), passcode);
        EXPECT_FALSE(validation[0].header(ka::VRLHeaderEphemeralAuth));
        EXPECT_FALSE(validation[0].header(ka::VRLHeaderProxiedDeviceID));
        EXPECT_FALSE(validation[0].header(ka::VRLHeaderProxiedClientInfo));
        for (const auto* r : {&validation[0], &eligibility[0]}) {
            EXPECT_EQ(r->method, "GET");
            EXPECT_TRUE(r->body.empty());
            EXPECT_EQ(r->header(ka::VRLHeaderDeviceID), device->uniqueDeviceIdentifier());
            EXPECT_EQ(r->header(ka::VRLHeaderClientInfo), device->serverFriendlyDescription());
        }
        EXPECT_FALSE(eligibility[0].header(ka::VRLHeaderPRKRequest));

        std::promise<LoadDelegatePtr> got;
        service->getServerUILoadDelegateForAltDSID(kAltDSID, [&](LoadDelegatePtr d, ErrorOpt) { got.set_value(d); });
        auto delegate = got.get_future().get();
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(delegate->shouldSendPRKRequestHeader(), passcode);
    }
}

// Against a server that refuses requests without valid credentials: the configuration info goes
// with the heartbeat token's authorization, validation and eligibility with the master token's.
TEST_F(VRLConfigurationOperationsTest, AuthorizationHeadersCarryTheServersTokens) {
    ka::testing::IdentityServer::Options options;
    options.urlBagPath = kestros::root::path(ka::kVRLURLBagPath).string();
    options.requireAuthorization = true;
    server.reset();
    server = std::make_unique<ka::testing::IdentityServer>(options);
    ASSERT_TRUE(server->ok());
    ka::VRLURLBag::sharedBag().reload();
    ka::testing::IdentityServer::Account remote;
    remote.username = kName;
    remote.password = "quiet-harbour-5";
    remote.altDSID = kAltDSID;
    remote.kelvo2Eligible = true;
    remote.loginCode = 271828;
    server->addAccount(remote);
    server->signInHeaders(kName);
    const auto issued = *server->issuedTokens(kName);

    // The device holds what the server handed out.
    auto account = ka::VRLAccount::create(store->accountTypeWithAccountTypeIdentifier(ka::VRLAccountTypeIdentifierIdentityManagement));
    account->setUsername(std::string(kName));
    account->setAccountProperty(plist::Value(kAltDSID), "altDSID");
    auto credential = ka::VRLAccountCredential::create();
    VRLMasterToken master{std::string(kName), std::string(kAltDSID)};
    master.setStringValue(issued.identityToken);
    credential->setToken(master.externalizedVersionString());
    credential->setCredentialItem(issued.heartbeatToken, ka::VRLCredentialItemHeartbeatToken);
    account->setCredential(credential);
    std::promise<bool> saved;
    store->saveVerifiedAccount(account, [&](bool ok, std::optional<kestros::Error>) { saved.set_value(ok); });
    ASSERT_TRUE(saved.get_future().get());

    auto service = serviceWith({kVRLInternalEntitlement});
    auto config = runBool([&](auto done) {
        service->setConfigurationInfo(plist::Value::dictionary({{"a", 1}}), "com.example.config", kAltDSID, done);
    });
    EXPECT_TRUE(config.value) << (config.error ? config.error->description() : "");
    auto valid = runBool([&](auto done) { service->validateLoginCode(271828, kName, done); });
    EXPECT_TRUE(valid.value) << (valid.error ? valid.error->description() : "");
    auto eligible = runBool([&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID(kName, done); });
    EXPECT_TRUE(eligible.value) << (eligible.error ? eligible.error->description() : "");

    using C = ka::testing::IdentityServer::Request::Credentials;
    for (const char* route : {"configurationInfoURL", "validateCodeURL", "upgradeEligibilityCheckURL"}) {
        SCOPED_TRACE(route);
        auto requests = server->requests(route);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].credentials, C::Valid);
        EXPECT_EQ(requests[0].credentialsAccount, kName);
    }
    auto scheme = [](const std::optional<std::string>& h) { return h ? h->substr(0, h->find(' ')) : std::string(); };
    EXPECT_EQ(scheme(server->requests("configurationInfoURL")[0].header(ka::VRLHeaderAuthorization)), "Heartbeat");
    EXPECT_EQ(scheme(server->requests("validateCodeURL")[0].header(ka::VRLHeaderAuthorization)), "Basic");
}

}  // namespace

namespace {

namespace q = kestros::qpc;

// The daemon's side of one in-process connection: a service object per client, as the daemon
// makes it, with the client's entitlements from its identity.
class DaemonSide : public q::ListenerDelegate {
public:
    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(ka::VRLQuillonIDAuthenticationDaemonInterface());
        auto made = VRLQuillonIDAuthenticationService::initWithClient(VRLClient::initWithConnection(c));
        {
            std::lock_guard l(m);
            service = made;
            connection = c;
        }
        c->setExportedObject<ka::VRLQuillonIDAuthenticationDaemonProtocol>(made);
        c->resume();
        return true;
    }
    std::mutex m;
    std::shared_ptr<VRLQuillonIDAuthenticationService> service;
    q::ObjectConnection::Ptr connection;
};

class VRLConfigurationInterfaceTest : public VRLConfigurationOperationsTest {
protected:
    void SetUp() override {
        VRLConfigurationOperationsTest::SetUp();
        q::testing::useInProcessTransport(true);
        listener = q::ObjectListener::anonymous();
        listener->setDelegate(daemon);
        listener->resume();
        auto identity = q::testing::selfIdentity();
        identity.entitlements = plist::Value::dictionary({{kVRLPublicEntitlement, true},
                                                          {kVRLInternalEntitlement, true},
                                                          {kVRLWriterEntitlement, true}});
        q::testing::setNextClientIdentity(identity);
        client = q::ObjectConnection::fromEndpoint(listener->endpoint());
        client->setRemoteObjectInterface(ka::VRLQuillonIDAuthenticationDaemonInterface());
        client->resume();
    }
    void TearDown() override {
        // The service object and its connection hold each other until the connection ends; both
        // ends are closed and the service waited for, so that nothing of it is left to the
        // discarded queue work.
        std::weak_ptr<VRLQuillonIDAuthenticationService> gone;
        {
            std::lock_guard l(daemon->m);
            gone = daemon->service;
            if (daemon->connection) daemon->connection->invalidate();
            daemon->connection.reset();
            daemon->service.reset();
        }
        client->invalidate();
        listener->invalidate();
        client.reset();
        listener.reset();
        const auto limit = std::chrono::steady_clock::now() + kWait;
        while (!gone.expired() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        EXPECT_TRUE(gone.expired()) << "the service object outlived its connection";
        q::testing::useInProcessTransport(false);
        VRLConfigurationOperationsTest::TearDown();
    }
    q::Proxy<ka::VRLQuillonIDAuthenticationDaemonProtocol> proxy() {
        return client->remoteObjectProxyWithErrorHandler<ka::VRLQuillonIDAuthenticationDaemonProtocol>(
            [](const kestros::Error& e) { ADD_FAILURE() << "connection failed: " << e.description(); });
    }
    template <auto Method, class... Args>
    BoolOutcome callBool(Args... args) {
        return runBool([&](auto done) { proxy().template call<Method>(args..., account::VRLBoolCompletion(done)); });
    }

    std::shared_ptr<DaemonSide> daemon = std::make_shared<DaemonSide>();
    q::ObjectListener::Ptr listener;
    q::ObjectConnection::Ptr client;
};

using D = ka::VRLQuillonIDAuthenticationDaemonProtocol;

TEST_F(VRLConfigurationInterfaceTest, OperationsCrossTheObjectInterface) {
    addAccount();
    ASSERT_TRUE(kestros::security::keybag::setPasscode("2580").ok());
    server->setAnswer("validateCodeURL", Answer::plist(200, plist::Value::dictionary({{"ec", 0}})));
    server->setAnswer("upgradeEligibilityCheckURL", Answer::plist(200, plist::Value::dictionary({{"isKELVO2Eligible", true}})));

    // The property-list argument arrives as it was sent.
    auto info = plist::Value::dictionary({{"setting", "on"}, {"list", plist::Value::array({1, 2})}});
    auto config = callBool<&D::setConfigurationInfo>(info, std::string("com.example.config"), std::string(kAltDSID));
    EXPECT_TRUE(config.value) << (config.error ? config.error->description() : "");
    auto posted = server->requests("configurationInfoURL");
    ASSERT_EQ(posted.size(), 1u);
    auto encoded = posted[0].bodyValue()["Request"].getString("com.example.config");
    ASSERT_TRUE(encoded);
    auto data = kestros::security::base64Decode(*encoded);
    ASSERT_TRUE(data);
    EXPECT_EQ(plist::decode(std::span<const uint8_t>(*data)).value(), info);

    auto valid = callBool<&D::validateLoginCode>(uint32_t(4294967295u), std::string(kName));
    EXPECT_TRUE(valid.value);
    EXPECT_EQ(server->requests("validateCodeURL").at(0).header("security-code"), "4294967295");
    auto eligible = callBool<&D::checkSecurityUpgradeEligibilityForQuillonID>(std::string(kName));
    EXPECT_TRUE(eligible.value);

    // The load delegate comes back with the stored tokens and the passcode's mark.
    std::promise<std::pair<LoadDelegatePtr, ErrorOpt>> reply;
    proxy().call<&D::getServerUILoadDelegateForAltDSID>(
        std::string(kAltDSID), std::function<void(ka::VRLLoadDelegatePtr, ka::VRLErrorOpt)>(
                                   [&](ka::VRLLoadDelegatePtr d, ka::VRLErrorOpt e) { reply.set_value({d, e}); }));
    auto f = reply.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    auto [delegate, error] = f.get();
    ASSERT_NE(delegate, nullptr);
    EXPECT_FALSE(error);
    EXPECT_EQ(delegate->altDSID(), kAltDSID);
    EXPECT_EQ(delegate->continuationToken(), "ck-secret");
    EXPECT_EQ(delegate->passwordResetToken(), "prk-secret");
    EXPECT_TRUE(delegate->shouldSendPRKRequestHeader());

    // The HTTP-response argument keeps its signal header: a final answer updates the account,
    // the same answer without the signal is refused.
    auto signalless = finalAnswer()->allHeaderFields();
    std::erase_if(signalless, [](const auto& f) { return f.first == ka::VRLHeaderActionSignal; });
    auto refused = callBool<&D::updateStateWithExternalAuthenticationResponse>(
        std::make_shared<ka::VRLHTTPURLResponse>("https://127.0.0.1/page", 200, signalless), std::string(kName));
    EXPECT_TRUE(isCode(refused.error, ka::VRLErrorInvalidServerResponse));
    auto updated = callBool<&D::updateStateWithExternalAuthenticationResponse>(finalAnswer(), std::string(kName));
    EXPECT_TRUE(updated.value) << (updated.error ? updated.error->description() : "");
    VRLAccountManager manager(store);
    EXPECT_EQ(manager.masterTokenForAccount(manager.veriloAccountWithQuillonID(kName))->stringValue(), "new-identity");
}

// The load delegate and the external response do their work on the user-interactive global queue.
TEST_F(VRLConfigurationOperationsTest, DelegateAndExternalResponseRunOnTheUserInteractiveQueue) {
    addAccount();
    const auto queue = kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInteractive);
    auto service = serviceWith({kVRLInternalEntitlement});
    std::promise<bool> delegateQueue;
    service->getServerUILoadDelegateForAltDSID(kAltDSID, [&](LoadDelegatePtr d, ErrorOpt) {
        EXPECT_NE(d, nullptr);
        delegateQueue.set_value(queue->isCurrent());
    });
    EXPECT_TRUE(delegateQueue.get_future().get());
    // Refused for want of write access: the refusal is made there too.
    std::promise<bool> externalQueue;
    service->updateStateWithExternalAuthenticationResponse(finalAnswer(), kName, [&](bool, ErrorOpt e) {
        EXPECT_TRUE(isCode(e, ka::VRLErrorNotEntitled));
        externalQueue.set_value(queue->isCurrent());
    });
    EXPECT_TRUE(externalQueue.get_future().get());
}

}  // namespace

namespace {

// The store raising while the master token is read: logged, and the token counts as missing.
TEST_F(VRLConfigurationOperationsTest, AStoreExceptionWhileReadingTheMasterTokenCountsAsMissing) {
    addAccount();
    server->setAnswer("validateCodeURL", Answer::plist(200, plist::Value::dictionary({{"ec", 0}})));
    server->setAnswer("upgradeEligibilityCheckURL", Answer::plist(200, plist::Value::dictionary({{"isKELVO2Eligible", true}})));
    auto service = serviceWith({});
    struct Case {
        const char* name;
        std::function<void(account::VRLBoolCompletion)> start;
    } cases[] = {
        {"validation", [&](auto done) { service->validateLoginCode(1, kName, done); }},
        {"eligibility", [&](auto done) { service->checkSecurityUpgradeEligibilityForQuillonID(kName, done); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        store->raiseOnNextCall(kestros::Error("com.example.store", 9, "store is gone"), "credentialForAccount");
        auto outcome = runBool(c.start);
        EXPECT_FALSE(outcome.value);
        EXPECT_TRUE(isCode(outcome.error, ka::VRLErrorNoMasterToken)) << (outcome.error ? outcome.error->description() : "none");
        const auto messages = logs().messages();
        const auto priorities = logs().priorities();
        bool caught = false;
        for (size_t i = 0; i < messages.size() && i < priorities.size(); ++i)
            caught |= messages[i].find("Exception caught: ") != std::string::npos &&
                      messages[i].find("store is gone") != std::string::npos && priorities[i] == kestros::log::kErr;
        EXPECT_TRUE(caught);
        EXPECT_TRUE(logs().contains("Verilo master token is missing! Error: "));
    }
    EXPECT_TRUE(server->requests().empty());
    // Without the raise the same account validates.
    EXPECT_TRUE(runBool(cases[0].start).value);
}

}  // namespace
