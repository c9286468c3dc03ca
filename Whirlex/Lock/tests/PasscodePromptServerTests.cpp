// The passcode prompt service as a client sees it: who may ask, the one answer each prompt gets,
// and that every entry goes through the device lock's counting without the passcode coming back.
#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXUIPasscodePromptAlertProvider.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXDeviceLockJournal.h"
#include "Whirlex/Lock/WLXUIPasscodePromptConnectionHandler.h"
#include "kestros/qpc/Testing.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using kestros::plist::Value;
namespace qpc = kestros::qpc;
namespace keybag = kestros::security::keybag;
using Prompt = kestros::wlx::WLXSPasscodePromptServerProtocol;

constexpr const char* kPasscode = "5551";

struct Answer {
    Value verified, cancelled, alphanumeric, error;
};

class PasscodePromptServerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~0ull);
        qpc::testing::useInProcessTransport(true);
        keybag::setKeyDerivationRounds(100);
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        server = WLXUIPasscodePromptServer::sharedInstance();
    }
    void TearDown() override {
        for (auto& c : clients) c->invalidate();
        drain();
        DeviceTest::TearDown();
    }
    qpc::ObjectConnection::Ptr connect(std::optional<Value> entitlement) {
        auto id = qpc::testing::selfIdentity();
        id.entitlements = entitlement
                              ? Value::dictionary({{kestros::wlx::WLXSPasscodeListenerEntitlementName, *entitlement}})
                              : Value::dictionary({});
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::ObjectConnection::toService(kestros::wlx::WLXSPasscodeListenerServiceName);
        c->setRemoteObjectInterface(kestros::wlx::WLXSPasscodePromptServerInterface());
        c->resume();
        clients.push_back(c);
        return c;
    }
    void ask(const qpc::ObjectConnection::Ptr& c, bool dismissable = true) {
        c->remoteObjectProxy<Prompt>().call<&Prompt::presentDimissablePrompt>(
            dismissable, Prompt::Reply([this](Value v, Value c, Value a, Value e) { answers.push_back({v, c, a, e}); }));
        drain();
    }
    std::shared_ptr<WLXUIPasscodePromptConnectionHandler> handler() {
        auto list = server->connections();
        return list.empty() ? nullptr : list.back();
    }
    void type(const std::string& text) {
        auto entry = kestros::ui::WUISPasscodeViewController::frontmost();
        ASSERT_TRUE(entry);
        entry->enterPasscode(text);
        drain();
    }

    std::shared_ptr<WLXUIPasscodePromptServer> server;
    std::vector<qpc::ObjectConnection::Ptr> clients;
    std::vector<Answer> answers;
};

TEST_F(PasscodePromptServerTest, AClientWithoutATrueEntitlementIsRefused) {
    std::optional<Value> cases[] = {std::nullopt, Value(false), Value("true"), Value(int64_t(1))};
    for (auto& entitlement : cases) {
        logs().clear();
        auto c = connect(entitlement);
        ask(c);
        EXPECT_TRUE(logs().contains("Received WLXUIPasscodePromptServer connection - dropping because of missing entitlement"));
        EXPECT_TRUE(server->connections().empty());
    }
    EXPECT_TRUE(answers.empty());
}

TEST_F(PasscodePromptServerTest, EntriesAreCountedAndTheVerifiedAnswerCarriesNoPasscode) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    WLXUILockManager::sharedInstance()->lockUIWithOptions(Value::dictionary({}));
    auto c = connect(Value(true));
    ask(c);
    ASSERT_TRUE(handler());
    ASSERT_TRUE(handler()->alertViewController()) << "the prompt is up";
    EXPECT_TRUE(handler()->passcodeController()->shouldShowCancel());
    EXPECT_EQ(WLXUILockManager::sharedInstance()->lastUnlockReason(), 48) << "the screen comes on";

    type("0000");
    EXPECT_TRUE(answers.empty()) << "a wrong passcode keeps the prompt up";
    EXPECT_EQ(WLXDeviceLockManager::sharedInstance()->journal().failedAttempts(), 1) << "and is counted";

    ask(c);
    EXPECT_TRUE(logs().contains("Ignoring duplicate request to present passcode prompt for connection:"));

    type(kPasscode);
    ASSERT_EQ(answers.size(), 1u) << "one answer, the duplicate request none";
    EXPECT_EQ(answers[0].verified, Value(""));
    EXPECT_TRUE(answers[0].cancelled.isNull());
    EXPECT_FALSE(handler()->alertViewController()) << "taken down";
    EXPECT_FALSE(logs().contains(kPasscode));
}

TEST_F(PasscodePromptServerTest, WhileAttemptsAreBlockedNotEvenTheRightPasscodeIsAccepted) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    auto c = connect(Value(true));
    ask(c);
    for (int i = 0; i < 6; ++i) type("000" + std::to_string(i));
    ASSERT_TRUE(WLXDeviceLockManager::sharedInstance()->isBlocked());
    type(kPasscode);
    EXPECT_TRUE(answers.empty());
}

TEST_F(PasscodePromptServerTest, EachWayOutGetsExactlyOneAnswer) {
    struct Case {
        const char* name;
        bool passcode;
        bool alphanumeric;
        enum { kNothing, kCancelAlert, kCancelKeypad } act;
        Answer expected;
    } cases[] = {
        {"no passcode on the device", false, false, Case::kNothing, {}},
        {"a passcode the prompt cannot take", true, true, Case::kNothing, {Value(), Value(), Value(true), Value()}},
        {"cancel in the alert", true, false, Case::kCancelAlert, {Value(), Value(true), Value(), Value()}},
        {"cancel on the keypad", true, false, Case::kCancelKeypad, {Value(), Value(true), Value(), Value()}},
    };
    for (auto& k : cases) {
        answers.clear();
        ASSERT_TRUE(k.passcode ? keybag::setPasscode(kPasscode).ok() : keybag::clearPasscode().ok());
        keybag::setAlphanumericPasscodeRequired(k.alphanumeric);
        auto c = connect(Value(true));
        ask(c);
        if (k.act == Case::kCancelAlert) handler()->alertViewController()->cancel();
        if (k.act == Case::kCancelKeypad) handler()->passcodeController()->cancel();
        drain();
        ASSERT_EQ(answers.size(), 1u) << k.name;
        EXPECT_EQ(answers[0].verified, k.expected.verified) << k.name;
        EXPECT_EQ(answers[0].cancelled, k.expected.cancelled) << k.name;
        EXPECT_EQ(answers[0].alphanumeric, k.expected.alphanumeric) << k.name;
        EXPECT_TRUE(answers[0].error.isNull()) << k.name;
        if (k.alphanumeric) {
            EXPECT_FALSE(handler()->alertViewController()) << "nothing is shown";
        }
        c->invalidate();
        drain();
    }
}

// An alert system that refuses every alert.
struct DenyingAlerts : kestros::ui::WUISAlertProviderDelegate {
    using VC = kestros::ui::WUISAlertViewControllerPtr;
    using P = kestros::ui::WUISAlertProvider;
    int alertProviderRequestActivate(P*, const VC&, bool) override { return 0; }
    void alertProviderRequestActivate(P*, const VC&, std::function<void()>) override {}
    void alertProviderRequestDeactivate(P*, const VC&, bool) override {}
    void alertProviderRequestDeactivate(P*, const VC&) override {}
    void alertProviderRequestDeactivateAndLaunchApp(P*, const VC&, const std::string&, std::optional<std::string>,
                                                    std::optional<std::string>, bool) override {}
    bool alertProviderRequestReplaceAlert(P*, const VC&, const VC&, kestros::ui::WUISAlertToAlertAnimatorPtr) override {
        return false;
    }
    int alertProviderPreflightActivation(P*, const VC&) override { return 0; }
    bool alertProviderIsUILocked(P*) override { return false; }
    bool isAlertViewControllerTopmost(const VC&) override { return false; }
};

TEST_F(PasscodePromptServerTest, ADeniedAlertAnswersWithAnErrorAndStillTurnsTheScreenOn) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    auto denying = std::make_shared<DenyingAlerts>();
    WLXUIPasscodePromptAlertProvider::sharedInstance()->setAlertProviderDelegate(denying);
    WLXUILockManager::sharedInstance()->lockUIWithOptions(Value::dictionary({}));
    auto c = connect(Value(true));
    ask(c);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error.getString("domain"), std::string("WLXSPasscodePromptErrorDomain"));
    EXPECT_EQ(answers[0].error.getInt("code"), 0);
    EXPECT_EQ(WLXUILockManager::sharedInstance()->lastUnlockReason(), 48);
    EXPECT_FALSE(handler()->alertViewController());
}

TEST_F(PasscodePromptServerTest, ALostConnectionTakesThePromptDownUnanswered) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    auto c = connect(Value(true));
    ask(c);
    auto h = handler();
    ASSERT_TRUE(h && h->alertViewController());
    c->invalidate();
    drain();
    EXPECT_TRUE(server->connections().empty());
    EXPECT_FALSE(h->alertViewController());
    EXPECT_TRUE(answers.empty());
}

}  // namespace
}  // namespace whirlex
