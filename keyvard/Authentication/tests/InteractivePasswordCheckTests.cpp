// The interactive sign-in's password checks against the local identity server: what each answer
// of the check does to the round.

#include "SignInTestSupport.h"
#include "kestros/account/VRLAuthenticationResults.h"

namespace keyvard::testing {
namespace {

constexpr const char* kUser = "ines.varga@example.test";
constexpr const char* kPassword = "maple-lighthouse-63";

class InteractivePasswordCheckTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        acc::testing::IdentityServer::Account account;
        account.username = kUser;
        account.password = kPassword;
        account.altDSID = "000561.3c4d5e6f";
        account.dsid = 50561;
        server->addAccount(account);
        prompting = std::make_shared<PromptingClient>();
        scripted = prompting;
        connect();
    }

    Outcome signIn(acc::VRLContextPtr context) {
        Outcome out;
        service->_performInteractiveAuthWithContext(std::move(context), std::nullopt, Results(), record(out));
        waitFor(out);
        return out;
    }

    std::shared_ptr<PromptingClient> prompting;
};

// A check the user cancels (here in the server's page of a secondary step) ends the sign-in with the
// prompt dismissed, without an alert.
TEST_F(InteractivePasswordCheckTest, ACheckCancelledInItsSecondaryStepEndsTheSignIn) {
    server->addPage(acc::VRLURLBagKeySecondaryAuthURL);
    server->setSecondaryAction(kUser, acc::VRLURLBagKeySecondaryAuthURL, "Approve on your phone");
    prompting->pageSignal = "cancel";
    prompting->logins.push_back({std::string(kUser), std::string(kPassword), Value()});
    auto context = fixedContext(kUser);
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
    auto out = signIn(context);
    EXPECT_TRUE(out.failedWith(acc::VRLErrorUserCancelled)) << (out.error ? out.error->description() : "");
    EXPECT_TRUE(scripted->wasAsked("page " + server->urlForKey(acc::VRLURLBagKeySecondaryAuthURL)));
    EXPECT_TRUE(scripted->wasAsked("dismissBasicLogin"));
    EXPECT_FALSE(scripted->wasAsked("presentLoginAlert"));
    EXPECT_TRUE(scripted->continueCalls.empty());
    EXPECT_TRUE(logs().contains("Asking client to dismiss basic login UI."));
}

// A wrong password the client goes on with is -7033 at once: the round ends, no alert, no count.
TEST_F(InteractivePasswordCheckTest, AWrongPasswordTheClientGoesOnWithEndsTheRound) {
    scripted->shouldContinue = true;
    prompting->logins.push_back(
        {std::string(kUser), std::string("maple-lighthouse-36"), Value::dictionary({{"extra", Value("kept")}})});
    auto context = fixedContext(kUser);
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
    context->setMaximumLoginAttempts(3);
    auto out = signIn(context);
    ASSERT_TRUE(out.failedWith(acc::VRLErrorContinuedDespiteFailure)) << (out.error ? out.error->description() : "");
    ASSERT_TRUE(out.error->underlying());
    EXPECT_EQ(out.error->underlying()->code(), acc::VRLErrorWrongPassword);
    EXPECT_EQ(out.results.getString("extra"), "kept");
    EXPECT_TRUE(scripted->wasAsked("dismissBasicLogin"));
    EXPECT_FALSE(scripted->wasAsked("presentLoginAlert"));
    EXPECT_FALSE(logs().contains("Incrementing counter"));
}

// Each wrong password of a fixed account is counted under its round's index until the limit; a
// client that shows its own UI then gets the limit alert.
TEST_F(InteractivePasswordCheckTest, WrongPasswordsOfAFixedAccountAreCountedByRound) {
    scripted->shouldContinue = false;
    for (int i = 0; i < 2; ++i) prompting->logins.push_back({std::string(kUser), std::string("wrong-guess"), Value()});
    auto context = fixedContext(kUser);
    context->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityFull);
    context->setMaximumLoginAttempts(2);
    auto out = signIn(context);
    // The user cancels the limit alert.
    EXPECT_TRUE(out.failedWith(acc::VRLErrorUserCancelled)) << (out.error ? out.error->description() : "");
    EXPECT_TRUE(logs().contains("Auth attempt 0 has failed. Incrementing counter..."));
    EXPECT_TRUE(logs().contains("Auth attempt 1 has failed. Incrementing counter..."));
    EXPECT_FALSE(logs().contains("Auth attempt 2 has failed."));
    EXPECT_EQ(logs().count("Maximum password auth attempts have been reached."), 1u);
    {
        std::lock_guard l(prompting->m);
        EXPECT_EQ(prompting->alertErrors, (std::vector<std::optional<int64_t>>{acc::VRLErrorWrongPassword,
                                                                               acc::VRLErrorMaximumLoginAttempts}));
    }
    EXPECT_TRUE(scripted->wasAsked("dismissBasicLogin"));
}

}  // namespace
}  // namespace keyvard::testing
