// SRP sign-ins against the local identity server: what goes with them, how refusals come back,
// and the device's client identifier.

#include <regex>

#include "SignInTestSupport.h"
#include "keyvard/Accounts/VRLAuthenticationServerResponse.h"
#include "kestros/account/AuthSupport.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/log/Log.h"
#include "kestros/security/PasscodeStore.h"

namespace keyvard::testing {
namespace {

constexpr const char* kUser = "ann.lindqvist@example.test";
constexpr const char* kPassword = "lantern-orchard-71";

class SRPVerificationTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        acc::testing::IdentityServer::Account account;
        account.username = kUser;
        account.password = kPassword;
        account.altDSID = "000417.1f2e3d4c";
        account.dsid = 80417;
        account.firstName = "Ann";
        account.lastName = "Lindqvist";
        server->addAccount(account);
        connect();
    }

    struct SRPOutcome {
        bool done = false;
        ServerResponsePtr response;
        std::optional<kestros::Error> error;
    };
    SRPOutcome signIn(const std::optional<std::string>& password, const std::optional<std::string>& continuationToken,
                      acc::VRLContextPtr context = nullptr) {
        SRPOutcome out;
        if (!context) context = fixedContext(kUser);
        service->_performSRPAuthenticationWithUsername(kUser, password, std::nullopt, continuationToken, std::nullopt,
                                                       context, [&out](ServerResponsePtr r, ErrorOpt e) {
                                                           out.done = true;
                                                           out.response = std::move(r);
                                                           out.error = std::move(e);
                                                       });
        drain();
        EXPECT_TRUE(out.done);
        return out;
    }
};

TEST_F(SRPVerificationTest, PasswordSignInWithoutPasscodeAsksForBootstrapAndContinuationTokenOnly) {
    auto out = signIn(std::string(kPassword), std::nullopt);
    ASSERT_FALSE(out.error) << out.error->description();
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->altDSID(), "000417.1f2e3d4c");
    const Value data = lastClientData();
    EXPECT_EQ(data.getBool("bootstrap"), true);
    EXPECT_EQ(data.getBool("ckgen"), true);
    EXPECT_FALSE(data.contains("prkgen"));
    EXPECT_FALSE(data.contains("X-Quillon-I-PRK"));
    EXPECT_FALSE(data.contains("ckauth"));
    EXPECT_TRUE(logs().contains("Success!"));
    EXPECT_FALSE(logs().contains(kPassword));
}

TEST_F(SRPVerificationTest, ContinuationTokenProvesTheAccountInThePasswordsPlace) {
    auto first = signIn(std::string(kPassword), std::nullopt);
    ASSERT_FALSE(first.error);
    ASSERT_TRUE(first.response && first.response->continuationToken());
    const auto ck = first.response->continuationToken()->stringValue();
    ASSERT_TRUE(ck && !ck->empty());

    auto second = signIn(std::nullopt, ck);
    ASSERT_FALSE(second.error) << second.error->description();
    const Value data = lastClientData();
    EXPECT_EQ(data.getBool("ckauth"), true);
    EXPECT_FALSE(data.contains("bootstrap"));
    EXPECT_FALSE(data.contains("ckgen"));
    EXPECT_FALSE(logs().contains(*ck));
}

TEST_F(SRPVerificationTest, RefusalsCarryTheServersMessageAndTheirCode) {
    struct Case {
        int64_t serverCode;
        const char* message;
        int64_t expected;
    };
    const Case cases[] = {
        {-20101, "That password is not right.", acc::VRLErrorWrongPassword},
        {-22406, "This account is locked.", acc::VRLErrorWrongPassword},
        {-20209, "Sign-in is not possible right now.", acc::VRLErrorServerRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverCode);
        // An account of its own per case, refused with the case's code.
        acc::testing::IdentityServer::Account account;
        account.username = "refused" + std::to_string(-c.serverCode) + "@example.test";
        account.password = kPassword;
        account.altDSID = "000418." + std::to_string(-c.serverCode);
        account.refuseCode = c.serverCode;
        account.refuseMessage = c.message;
        server->addAccount(account);
        SRPOutcome out;
        service->_performSRPAuthenticationWithUsername(account.username, std::string(kPassword), std::nullopt,
                                                       std::nullopt, std::nullopt, fixedContext(account.username),
                                                       [&out](ServerResponsePtr r, ErrorOpt e) {
                                                           out.done = true;
                                                           out.response = std::move(r);
                                                           out.error = std::move(e);
                                                       });
        drain();
        ASSERT_TRUE(out.done);
        EXPECT_FALSE(out.response);
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(out.error->is(acc::VRLQuillonIDAuthenticationErrorDomain, c.expected)) << out.error->description();
        EXPECT_EQ(out.error->localizedDescription(), c.message);
        ASSERT_TRUE(out.error->underlying());
        EXPECT_EQ(out.error->underlying()->domain(), acc::kAuthSupportErrorDomain);
    }
}

TEST_F(SRPVerificationTest, WrongPasswordIsWrongPassword) {
    auto out = signIn(std::string("lantern-orchard-17"), std::nullopt);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(acc::VRLQuillonIDAuthenticationErrorDomain, acc::VRLErrorWrongPassword));
    EXPECT_TRUE(logs().contains("Authentication with server failed! Error: "));
}

TEST_F(SRPVerificationTest, RefusalThatAsksForASecondaryActionCompletesWithTheResponse) {
    server->addPage(acc::VRLURLBagKeySecondaryAuthURL);
    server->setSecondaryAction(kUser, acc::VRLURLBagKeySecondaryAuthURL, "Approve on your phone");
    auto out = signIn(std::string(kPassword), std::nullopt);
    EXPECT_FALSE(out.error);
    ASSERT_TRUE(out.response);
    EXPECT_TRUE(out.response->isSecondaryActionRequired());
    EXPECT_EQ(out.response->secondaryActionURLKey(), acc::VRLURLBagKeySecondaryAuthURL);
    EXPECT_TRUE(logs().contains("Auth failed but the server says to try a secondary auth action anyway."));
}

TEST_F(SRPVerificationTest, NeitherPasswordNorContinuationTokenMakesNoSession) {
    auto out = signIn(std::nullopt, std::nullopt);
    EXPECT_FALSE(out.response);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(acc::VRLQuillonIDAuthenticationErrorDomain, acc::VRLErrorSessionCreationFailed))
        << out.error->description();
    EXPECT_TRUE(logs().contains("Unable to create an authentication session."));
    EXPECT_EQ(acc::AuthSession::openSessions(), 0u);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SRPVerificationTest, NoBasicAuthURLOrNoServerIsMissingURL) {
    server->setAnswer(acc::VRLURLBagKeyBasicAuthURL, acc::testing::IdentityServer::Answer{.drop = true});
    auto unreachable = signIn(std::string(kPassword), std::nullopt);
    ASSERT_TRUE(unreachable.error);
    EXPECT_TRUE(unreachable.error->is(acc::VRLQuillonIDAuthenticationErrorDomain, acc::VRLErrorMissingURL))
        << unreachable.error->description();

    Value bag = server->urlBag();
    kestros::plist::Dictionary without(bag);
    without.remove(acc::VRLURLBagKeyBasicAuthURL);
    ASSERT_TRUE(acc::VRLURLBag::writeBag(std::move(without).freeze()).ok());
    server->clearRequests();
    // The session holding the password is gone by the time the caller hears of the failure.
    std::optional<std::size_t> openAtCompletion;
    service->_performSRPAuthenticationWithUsername(
        kUser, std::string(kPassword), std::nullopt, std::nullopt, std::nullopt, fixedContext(kUser),
        [&](ServerResponsePtr, ErrorOpt) { openAtCompletion = acc::AuthSession::openSessions(); });
    drain();
    ASSERT_TRUE(openAtCompletion);
    EXPECT_EQ(*openAtCompletion, 0u);
    auto noURL = signIn(std::string(kPassword), std::nullopt);
    ASSERT_TRUE(noURL.error);
    EXPECT_TRUE(noURL.error->is(acc::VRLQuillonIDAuthenticationErrorDomain, acc::VRLErrorMissingURL));
    EXPECT_TRUE(logs().contains("No basic auth URL!"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SRPVerificationTest, ClientIdentifierIsMadeOnceKeptInTheKeychainAndSentWithEverySignIn) {
    const auto first = service->_quillonIDClientIdentifier();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_TRUE(logs().contains("Keychain item not found. Generating a new one..."));

    namespace kc = kestros::keychain;
    Value item;
    ASSERT_EQ(kc::copyMatching(Value::dictionary({{kc::kClass, Value(kc::kClassGenericPassword)},
                                                  {kc::kService, Value("com.quillon.verilo.QuillonIDClientIdentifier")},
                                                  {kc::kReturnAttributes, Value(true)}}),
                               &item),
              kc::errSecSuccess);
    EXPECT_EQ(item.getString(kc::kAccessible), kc::kAccessibleAfterFirstUnlockThisDeviceOnly);

    // A restarted daemon reads the same item.
    kc::closeForTests();
    signIn(std::string(kPassword), std::nullopt);
    EXPECT_EQ(lastClientData().getString("QuillonIDClientIdentifier"), first);
    signIn(std::string(kPassword), std::nullopt);
    EXPECT_EQ(lastClientData().getString("QuillonIDClientIdentifier"), first);
    EXPECT_FALSE(logs().contains(*first));
}

TEST_F(SRPVerificationTest, ClientIdentifierItemWithoutDataIsNoIdentifier) {
    namespace kc = kestros::keychain;
    ASSERT_EQ(kc::add(Value::dictionary({{kc::kClass, Value(kc::kClassGenericPassword)},
                                         {kc::kService, Value("com.quillon.verilo.QuillonIDClientIdentifier")},
                                         {kc::kAccessible, Value(kc::kAccessibleAlways)}})),
              kc::errSecSuccess);
    EXPECT_FALSE(service->_quillonIDClientIdentifier());
    EXPECT_TRUE(logs().contains("Keychain item was found but had no data!"));
    // The sign-in goes on without the key.
    auto out = signIn(std::string(kPassword), std::nullopt);
    EXPECT_FALSE(out.error);
    EXPECT_FALSE(lastClientData().contains("QuillonIDClientIdentifier"));
}

TEST_F(SRPVerificationTest, KeychainFailuresNeverStopASignIn) {
    namespace kc = kestros::keychain;
    const auto kept = service->_quillonIDClientIdentifier();
    ASSERT_TRUE(kept);
    // After a restart and before the first unlock the item may not be read.
    kc::keybag::simulateBoot();
    EXPECT_FALSE(service->_quillonIDClientIdentifier());
    EXPECT_TRUE(logs().contains("Unable to retrieve keychain item. Error: "));
    auto out = signIn(std::string(kPassword), std::nullopt);
    EXPECT_FALSE(out.error);
    EXPECT_FALSE(lastClientData().contains("QuillonIDClientIdentifier"));

    // Nor may a new one be stored: the identifier made is still sent.
    ASSERT_EQ(kc::deleteItems(Value::dictionary({{kc::kClass, Value(kc::kClassGenericPassword)},
                                                 {kc::kService, Value("com.quillon.verilo.QuillonIDClientIdentifier")}})),
              kc::errSecSuccess);
    const auto unsaved = service->_quillonIDClientIdentifier();
    ASSERT_TRUE(unsaved);
    EXPECT_TRUE(logs().contains("There was an error saving the QuillonIDClientIdentifier to the keychain! "));
    EXPECT_FALSE(logs().contains(*unsaved));
}

TEST_F(SRPVerificationTest, ParametersCarryTheContextsRequestsAndNoOtherDevices) {
    auto context = fixedContext(kUser);
    context->setShouldRequestShortLivedToken(true);
    context->setShouldPromptForPasswordOnly(true);
    context->setIsEphemeral(true);
    const Value parameters =
        service->_authenticationParametersForUsername(kUser, std::string("000417.1f2e3d4c"), std::string(kPassword),
                                                      std::nullopt, std::nullopt, context);
    EXPECT_EQ(parameters.getString(acc::kAuthParameterUsername), kUser);
    EXPECT_EQ(parameters.getString(acc::kAuthParameterAltDSID), "000417.1f2e3d4c");
    EXPECT_TRUE(parameters.getString(acc::kAuthParameterClientInfo));
    EXPECT_FALSE(parameters.contains(acc::kAuthParameterCompanionClientInfo));
    EXPECT_FALSE(parameters.contains(acc::kAuthParameterProxiedClientInfo));
    const Value data = parameters[acc::kAuthParameterClientProvidedData];
    EXPECT_EQ(data.getBool("slt"), true);
    EXPECT_EQ(data.getBool("X-Quillon-Password-Only"), true);
    EXPECT_EQ(data.getBool("X-Quillon-Ephemeral-Auth"), true);
    EXPECT_TRUE(data.getString("X-Quillon-I-Client-Time"));
    for (const char* key : {"X-Nubo-Companion-Device-Id", "X-Nubo-Proxied-Device-Id", "pdc", "pdec", "ploc"}) {
        EXPECT_FALSE(data.contains(key)) << key;
    }

    // The short form never carries a credential request.
    const Value fetch = service->_authenticationParametersForUsername(kUser, std::nullopt, context);
    EXPECT_FALSE(fetch.contains(acc::kAuthParameterPassword));
    for (const char* key : {"bootstrap", "ckgen", "prkgen", "ckauth", "X-Quillon-I-PRK"}) {
        EXPECT_FALSE(fetch[acc::kAuthParameterClientProvidedData].contains(key)) << key;
    }
}

// The parameter builder announces its entries at debug level.
struct DebugLogs {
    DebugLogs() : previous(kestros::log::setlogmask(kestros::log::logUpTo(7))) {}
    ~DebugLogs() { kestros::log::setlogmask(previous); }
    int previous;
};

// Whether a string value equal to text is anywhere in a property list.
bool holdsString(const Value& v, const std::string& text) {
    if (v.isString()) return v.stringValue() == text;
    if (v.isDictionary()) {
        for (const auto& [k, child] : v.entries()) {
            if (holdsString(child, text)) return true;
        }
    } else if (v.isArray()) {
        for (const auto& child : v.elements()) {
            if (holdsString(child, text)) return true;
        }
    }
    return false;
}

// What the server receives of the credential requests, by password, tokens and passcode.
TEST_F(SRPVerificationTest, CredentialRequestsTheServerReceives) {
    auto first = signIn(std::string(kPassword), std::nullopt);
    ASSERT_TRUE(first.response && first.response->continuationToken());
    const std::string ck = first.response->continuationToken()->stringValue().value_or("");
    ASSERT_FALSE(ck.empty());
    constexpr const char* kPRK = "prk-0c7e-51aa";
    struct Case {
        const char* name;
        bool passcode;
        bool password;
        bool continuationToken;
        bool passwordResetToken;
        std::vector<const char*> present;
        std::vector<const char*> absent;
        const char* log;
    };
    const Case cases[] = {
        {"password with a passcode asks for a reset token", true, true, false, false, {"bootstrap", "ckgen", "prkgen"},
         {"X-Quillon-I-PRK", "ckauth"}, "No PRK. Will ask for prkgen."},
        {"password without a passcode cannot", false, true, false, false, {"bootstrap", "ckgen"},
         {"prkgen", "X-Quillon-I-PRK"}, "No PRK, but without a passcode, we can't ask for one."},
        {"password with a reset token sends it", true, true, false, true, {"bootstrap", "ckgen", "X-Quillon-I-PRK"},
         {"prkgen", "ckauth"}, "Password available. Will ask for bootstrap password-based auth."},
        {"continuation token with a reset token", true, false, true, true, {"ckauth", "X-Quillon-I-PRK"},
         {"bootstrap", "ckgen", "prkgen"}, "No password, but CK is available. Will ask for ck-based auth."},
    };
    namespace keybag = kestros::security::keybag;
    keybag::setKeyDerivationRounds(1);
    DebugLogs debug;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.passcode) {
            ASSERT_TRUE(keybag::setPasscode("3579"));
        } else {
            ASSERT_TRUE(keybag::clearPasscode());
        }
        ASSERT_EQ(acc::VRLDevice::currentDevice()->isProtectedWithPasscode(), c.passcode);
        logs().clear();
        server->clearRequests();
        bool done = false;
        service->_performSRPAuthenticationWithUsername(
            kUser, c.password ? std::optional<std::string>(kPassword) : std::nullopt, std::nullopt,
            c.continuationToken ? std::optional(ck) : std::nullopt,
            c.passwordResetToken ? std::optional<std::string>(kPRK) : std::nullopt, fixedContext(kUser),
            [&done](ServerResponsePtr, ErrorOpt) { done = true; });
        drain();
        ASSERT_TRUE(done);
        const Value data = lastClientData();
        ASSERT_TRUE(data.isDictionary()) << lastSignInParameters().description();
        for (const char* key : c.present) EXPECT_TRUE(data.contains(key)) << key;
        for (const char* key : c.absent) EXPECT_FALSE(data.contains(key)) << key;
        if (c.passwordResetToken) {
            EXPECT_EQ(data.getString("X-Quillon-I-PRK"), kPRK);
        }
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_FALSE(logs().contains(kPRK));
    }
    ASSERT_TRUE(keybag::clearPasscode());
}

// This device's facts and the context's requests go into the client data under their keys (the
// colour under "dec", the enclosure colour under "dc"), each announced, no secret logged.
TEST_F(SRPVerificationTest, CurrentDeviceAndTheContextsRequestsReachTheServer) {
    struct Answers {
        Answers() {
            kestros::device::setAnswerForTests("UniqueDeviceID", Value("WATCH-UDID-0517"));
            kestros::device::setAnswerForTests("DeviceColor", Value("4"));
            kestros::device::setAnswerForTests("DeviceEnclosureColor", Value("9"));
            kestros::device::setAnswerForTests("LocaleIdentifier", Value("pt_BR"));
            kestros::device::setAnswerForTests("MultiUserMode", Value(true));
        }
        ~Answers() { kestros::device::clearAnswersForTests(); }
    } answers;
    DebugLogs debug;
    auto context = fixedContext(kUser);
    context->setShouldRequestShortLivedToken(true);
    context->setShouldPromptForPasswordOnly(true);
    context->setShouldRequestConfigurationInfo(true);
    context->setAltDSID(std::string("000417.1f2e3d4c"));
    Outcome out;
    service->_verifyUsername(kUser, kPassword, context, record(out));
    waitFor(out);
    ASSERT_FALSE(out.error) << out.error->description();
    const Value data = lastClientData();
    EXPECT_EQ(data.getString("X-Nubo-Device-Id"), "WATCH-UDID-0517");
    EXPECT_EQ(data.getString("dec"), "4");
    EXPECT_EQ(data.getString("dc"), "9");
    EXPECT_EQ(data.getString("loc"), "pt_BR");
    EXPECT_EQ(data.getBool("mu"), true);
    EXPECT_EQ(data.getBool("slt"), true);
    EXPECT_EQ(data.getBool("X-Quillon-Password-Only"), true);
    EXPECT_EQ(data.getBool("fcd"), true);
    EXPECT_FALSE(data.contains("X-Quillon-Ephemeral-Auth"));
    EXPECT_TRUE(logs().contains("Creating new VRL account for Quillon ID: ann.lindqvist@example.test"));
    EXPECT_TRUE(logs().contains("Client has requested a short-lived token."));
    EXPECT_TRUE(logs().contains("Client has requested password-only auth."));
    EXPECT_TRUE(logs().contains("No CK token. Will ask for ckgen."));
    EXPECT_TRUE(logs().contains("altDSID is available for auth: 000417.1f2e3d4c"));
    EXPECT_TRUE(holdsString(lastSignInParameters(), "000417.1f2e3d4c"));
    EXPECT_FALSE(logs().contains(kPassword));
}

// The companion and proxied devices named by the context, and the security upgrade offer, as the
// server receives them.
TEST_F(SRPVerificationTest, OtherDevicesAndTheUpgradeOfferReachTheServer) {
    auto companion = acc::VRLDevice::create();
    companion->setServerFriendlyDescription("<Phone9,2> <Kestros;14.1;18A8> <companion>");
    companion->setUniqueDeviceIdentifier(std::string("COMPANION-UDID-4410"));
    auto proxied = acc::VRLDevice::create();
    proxied->setServerFriendlyDescription("<Band3,1> <Kestros;7.0;17R5> <proxied>");
    proxied->setUniqueDeviceIdentifier(std::string("PROXIED-UDID-9921"));
    proxied->setColor(std::string("3"));
    proxied->setEnclosureColor(std::string("7"));
    proxied->setLocale(std::string("fr_CA"));
    DebugLogs debug;
    auto context = fixedContext(kUser);
    context->setCompanionDevice(companion);
    context->setProxiedDevice(proxied);
    context->setShouldOfferSecurityUpgrade(true);
    auto out = signIn(std::string(kPassword), std::nullopt, context);
    ASSERT_FALSE(out.error) << out.error->description();

    const Value parameters = lastSignInParameters();
    EXPECT_TRUE(holdsString(parameters, "<Phone9,2> <Kestros;14.1;18A8> <companion>"));
    EXPECT_TRUE(holdsString(parameters, "<Band3,1> <Kestros;7.0;17R5> <proxied>"));
    const Value data = lastClientData();
    EXPECT_EQ(data.getString("X-Nubo-Companion-Device-Id"), "COMPANION-UDID-4410");
    EXPECT_EQ(data.getString("X-Nubo-Proxied-Device-Id"), "PROXIED-UDID-9921");
    EXPECT_EQ(data.getString("pdc"), "3");
    EXPECT_EQ(data.getString("pdec"), "7");
    EXPECT_EQ(data.getString("ploc"), "fr_CA");
    EXPECT_EQ(data.getBool("X-Quillon-Offer-Security-Upgrade"), true);
    EXPECT_TRUE(logs().contains("Client has indicated that we should offer KELVO 2.0 upgrade."));
    EXPECT_TRUE(logs().contains("Context has provieded UDID for proxied device."));

    // Without the offer the key is absent, never false.
    context->setShouldOfferSecurityUpgrade(false);
    ASSERT_FALSE(signIn(std::string(kPassword), std::nullopt, context).error);
    EXPECT_FALSE(lastClientData().contains("X-Quillon-Offer-Security-Upgrade"));
}

// A password check whose server asks for a named page: the page runs, and the verification is told
// that server UI was shown.
TEST_F(SRPVerificationTest, PasswordCheckAnsweredWithASecondaryActionRunsItsPage) {
    auto prompting = std::make_shared<PromptingClient>();
    prompting->pageSignal = "skip";
    scripted = prompting;
    connect();
    server->addPage(acc::VRLURLBagKeySecondaryAuthURL);
    server->setSecondaryAction(kUser, acc::VRLURLBagKeySecondaryAuthURL, "Approve on your phone");
    auto context = fixedContext(kUser);
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
    Outcome out;
    service->_verifyUsername(kUser, kPassword, context, record(out));
    waitFor(out);
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_TRUE(logs().contains("Looks like we're dealing with an KELVO account."));
    EXPECT_TRUE(scripted->wasAsked("page " + server->urlForKey(acc::VRLURLBagKeySecondaryAuthURL)));
    ASSERT_EQ(scripted->continueCalls.size(), 1u);
    EXPECT_EQ(scripted->continueCalls[0].results.getBool(acc::VRLAuthenticationDidShowServerUIKey), true);
    EXPECT_EQ(scripted->continueCalls[0].results.getString(acc::VRLAuthenticationUsernameKey), kUser);
}


// A client whose second-factor prompt is left for its own alternate action.
class AlternateSecondFactorClient : public PromptingClient {
public:
    void presentSecondFactorUIForContext(acc::VRLContextPtr, acc::VRLSecondFactorCompletion c) override {
        record("presentSecondFactor");
        c(std::nullopt, acc::vrl_errorWithCode(acc::VRLErrorAlternateActionChosen));
    }
};

// Whether server UI was shown follows the first answer: a secondary step that names a page says
// so, one without a page (the native code prompt) does not.
TEST_F(SRPVerificationTest, PasswordCheckSaysServerUIWasShownOnlyForANamedPage) {
    struct Case {
        const char* name;
        bool namedPage;
    };
    const Case cases[] = {{"named page", true}, {"native code prompt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_shared<AlternateSecondFactorClient>();
        client->pageSignal = "skip";
        scripted = client;
        connect();
        if (c.namedPage) {
            server->addPage(acc::VRLURLBagKeySecondaryAuthURL);
            server->setSecondaryAction(kUser, acc::VRLURLBagKeySecondaryAuthURL, "Approve on your phone");
        } else {
            // The first step already answers that a further step is needed, without a page.
            server->setSecondaryAction(kUser, "");
            server->queueAnswer(acc::VRLURLBagKeyBasicAuthURL,
                                acc::testing::IdentityServer::Answer::plist(
                                    200, Value::dictionary({{"Response", Value::dictionary({})},
                                                            {"Status", Value::dictionary({{"hsc", Value(409)},
                                                                                          {"ec", Value(0)}})}})));
        }
        logs().clear();
        auto context = fixedContext(kUser);
        context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
        Outcome out;
        service->_verifyUsername(kUser, kPassword, context, record(out));
        waitFor(out);
        EXPECT_TRUE(logs().contains("Looks like we're dealing with an KELVO account."));
        EXPECT_EQ(client->wasAsked("presentSecondFactor"), !c.namedPage);
        ASSERT_EQ(client->continueCalls.size(), 1u);
        const auto& results = client->continueCalls[0].results;
        EXPECT_EQ(results.contains(acc::VRLAuthenticationDidShowServerUIKey), c.namedPage);
        EXPECT_EQ(results.getString(acc::VRLAuthenticationUsernameKey), kUser);
        if (!c.namedPage) {
            // The client goes on by default, so the step's own error comes back underneath.
            ASSERT_TRUE(client->continueCalls[0].error);
            EXPECT_EQ(client->continueCalls[0].error->code(), acc::VRLErrorAlternateActionChosen);
            ASSERT_TRUE(out.failedWith(acc::VRLErrorContinuedDespiteFailure)) << out.error->description();
            ASSERT_TRUE(out.error->underlying());
            EXPECT_EQ(out.error->underlying()->code(), acc::VRLErrorAlternateActionChosen);
        }
    }
}

}  // namespace
}  // namespace keyvard::testing
