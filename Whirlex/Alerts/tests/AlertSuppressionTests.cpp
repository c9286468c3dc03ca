#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Alerts/WLXAlertSuppressionServer.h"
#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using kestros::plist::Value;
namespace qpc = kestros::qpc;
using testing::RecordingAlert;

constexpr const char* kBulletin = "com.quillon.whirlex.bulletin.alert";

class AlertSuppressionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        manager = WLXAlertManager::sharedInstance();
        server = WLXAlertSuppressionServer::sharedInstance();
        manager->registerAlertProvider(provider);
    }
    // A client of the service with the given entitlement value (none when null).
    WLXSAlertSuppressionServiceInterface* nothing = nullptr;
    qpc::ObjectConnection::Ptr connect(std::optional<Value> entitlement, int pid = ::getpid()) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        id.entitlements = entitlement ? Value::dictionary({{kWLXSAlertSuppressionEntitlement, *entitlement}})
                                      : Value::dictionary({});
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::ObjectConnection::toService(kWLXSAlertSuppressionServiceName);
        c->setRemoteObjectInterface(WLXSAlertSuppressionInterface());
        c->resume();
        connections.push_back(c);
        return c;
    }
    void TearDown() override {
        for (auto& c : connections) c->invalidate();
        drain();
        DeviceTest::TearDown();
    }
    std::shared_ptr<WLXAlertSuppressionRegisteredPolicy> policyOf(int pid, std::string name, WUISAlertSuppressionPolicyPtr p) {
        return std::make_shared<WLXAlertSuppressionRegisteredPolicy>(std::move(name), pid, nullptr, std::move(p));
    }
    int activate(const std::shared_ptr<RecordingAlert>& a) {
        int r = manager->alertProviderRequestActivate(provider.get(), a, true);
        drain();
        return r;
    }

    std::shared_ptr<WLXAlertManager> manager;
    std::shared_ptr<WLXAlertSuppressionServer> server;
    std::shared_ptr<testing::TestProvider> provider = std::make_shared<testing::TestProvider>();
    std::vector<qpc::ObjectConnection::Ptr> connections;
};

TEST_F(AlertSuppressionTest, AnAllAlertsAssertionOfTheProcessInFrontQueuesNewAlertsUntilItGoes) {
    auto c = connect(Value(true));
    auto proxy = c->remoteObjectProxy<WLXSAlertSuppressionServiceInterface>();
    proxy.call<&WLXSAlertSuppressionServiceInterface::activateAssertion>(std::string("workout"), int(::getpid()));
    drain();
    ASSERT_EQ(server->suppressionPolicies().size(), 1u);

    auto a = std::make_shared<RecordingAlert>(kBulletin);
    auto lock = std::make_shared<RecordingAlert>(kWLXLockScreenAlertIdentifier);
    EXPECT_EQ(activate(a), WUISAlertActivationResultSuppressed);
    EXPECT_TRUE(a->isSuppressed());
    EXPECT_EQ(activate(lock), WUISAlertActivationResultTopmost) << "the lock screen is never suppressed";
    EXPECT_EQ(manager->audioFeedbackAllowedForAlertName(kBulletin), WUISAlertAudioFeedbackNone);

    proxy.call<&WLXSAlertSuppressionServiceInterface::deactivateAssertion>(std::string("workout"), int(::getpid()));
    drain();
    EXPECT_TRUE(server->suppressionPolicies().empty());
    EXPECT_FALSE(a->isSuppressed()) << "the engine judged the stack again";
    EXPECT_EQ(manager->visibleAlertStackCount(), 2u);
    EXPECT_EQ(manager->audioFeedbackAllowedForAlertName(kBulletin), WUISAlertAudioFeedbackAll);
}

TEST_F(AlertSuppressionTest, RequestsAreRefusedWithoutTheEntitlementOrForAnotherProcess) {
    struct Case {
        const char* name;
        std::optional<Value> entitlement;
        int namedPid;
        bool dictation;
        const char* log;
    };
    const int self = ::getpid();
    const Case cases[] = {
        {"no entitlement", std::nullopt, self, false, "required to request alert suppression. (pid = "},
        {"a string is no grant", Value("true"), self, false, "required to request alert suppression. (pid = "},
        {"dictation without the entitlement", std::nullopt, self, true, "required to request alert suppression. (pid = "},
        {"another process named", Value(true), self + 1, false, "!= connection pid"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto conn = connect(c.entitlement);
        auto proxy = conn->remoteObjectProxy<WLXSAlertSuppressionServiceInterface>();
        if (c.dictation)
            proxy.call<&WLXSAlertSuppressionServiceInterface::activateAssertionWithReason>(
                std::string("dictating"), c.namedPid, std::string(WLXSAlertSuppressionReasonDictationIdentifier));
        else
            proxy.call<&WLXSAlertSuppressionServiceInterface::activateAssertion>(std::string("x"), c.namedPid);
        drain();
        EXPECT_TRUE(server->suppressionPolicies().empty());
        EXPECT_TRUE(logs().contains(c.log));
    }
}

TEST_F(AlertSuppressionTest, AnEntitledClientMayAskForDictationAndModalAppSuppression) {
    auto proxy = connect(Value(true))->remoteObjectProxy<WLXSAlertSuppressionServiceInterface>();
    proxy.call<&WLXSAlertSuppressionServiceInterface::activateAssertionWithReason>(
        std::string("dictating"), int(::getpid()), std::string(WLXSAlertSuppressionReasonDictationIdentifier));
    proxy.call<&WLXSAlertSuppressionServiceInterface::activateModalAppAssertion>(
        std::string("modal"), int(::getpid()), std::vector<std::string>{"com.example.allowed"});
    drain();
    ASSERT_EQ(server->suppressionPolicies().size(), 2u);
    EXPECT_EQ(server->allowedAudioFeedbackForAlertName(kBulletin), WUISAlertAudioFeedbackNone) << "modal app, newest";
    EXPECT_EQ(server->allowedAudioFeedbackForAlertName("com.example.allowed"), WUISAlertAudioFeedbackAll)
        << "excluded from the modal app; the dictation reason leaves sound alone";
    EXPECT_EQ(server->suppressionRuleForAlertItem(WUISAlertItem("com.example.allowed")), WUISAlertSuppressionRulePresent)
        << "the newest policy with a rule decides";
}

TEST_F(AlertSuppressionTest, OnlyPoliciesOfTheShellOrTheApplicationInFrontCountForAlertsAndTheirSound) {
    kestros::wlx::WLXLoggingSetMaskForTests(kestros::wlx::WLXLogCategory::kAlerts);
    const int background = ::getpid() + 1000;
    server->addSuppressionPolicy(policyOf(background, "bg", std::make_shared<WUISAlertSuppressionAllPolicy>()));
    server->addSuppressionPolicy(policyOf(background, "bgmodal",
                                          std::make_shared<WUISModalAppAssertionAlertSuppressionPolicy>(std::vector<std::string>{})));
    EXPECT_EQ(server->suppressionRuleForAlertItem(WUISAlertItem(kBulletin)), WUISAlertSuppressionRulePresent);
    EXPECT_EQ(server->allowedAudioFeedbackForAlertName(kBulletin), WUISAlertAudioFeedbackAll)
        << "a process in the background cannot silence alerts";
    auto own = policyOf(::getpid(), "own", std::make_shared<WUISAlertSuppressionAllPolicy>());
    server->addSuppressionPolicy(own);
    EXPECT_EQ(server->suppressionRuleForAlertItem(WUISAlertItem(kBulletin)), WUISAlertSuppressionRuleQueue);
    EXPECT_TRUE(logs().contains("Alert suppression policy added: "));
    server->removeSuppressionPolicy(own);
    EXPECT_TRUE(logs().contains("Alert suppression policy removed: "));
}

TEST_F(AlertSuppressionTest, DeactivationRemovesTheOlderOfTwoSameNamedAssertionsAndANamelessOneChangesNothing) {
    auto proxy = connect(Value(true))->remoteObjectProxy<WLXSAlertSuppressionServiceInterface>();
    proxy.call<&WLXSAlertSuppressionServiceInterface::activateAssertion>(std::string("same"), int(::getpid()));
    proxy.call<&WLXSAlertSuppressionServiceInterface::activateModalAppAssertion>(std::string("same"), int(::getpid()),
                                                                                 std::vector<std::string>{});
    drain();
    ASSERT_EQ(server->suppressionPolicies().size(), 2u);
    int changes = 0;
    auto t = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXAlertSuppressionChangedNotification, nullptr, [&](const kestros::notify::Notification&) { ++changes; });
    proxy.call<&WLXSAlertSuppressionServiceInterface::deactivateAssertion>(std::string("other"), int(::getpid()));
    drain();
    EXPECT_EQ(changes, 0);
    proxy.call<&WLXSAlertSuppressionServiceInterface::deactivateAssertion>(std::string("same"), int(::getpid()));
    drain();
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(server->suppressionPolicies().size(), 1u);
    auto left = std::dynamic_pointer_cast<WLXAlertSuppressionRegisteredPolicy>(server->suppressionPolicies().front());
    EXPECT_TRUE(std::dynamic_pointer_cast<WUISModalAppAssertionAlertSuppressionPolicy>(left->policy()));
}

TEST_F(AlertSuppressionTest, AClientThatDiesLosesItsPolicies) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[1]);
        char c;
        (void)::read(fds[0], &c, 1);
        ::_exit(0);
    }
    ::close(fds[0]);
    server->addSuppressionPolicy(std::make_shared<WLXAlertSuppressionRegisteredPolicy>(
        "child", child, std::make_unique<WLXProcessDeathWatcher>(child, [this, child] {
            for (auto& p : server->suppressionPolicies()) server->removeSuppressionPolicy(p);
        }),
        std::make_shared<WUISAlertSuppressionAllPolicy>()));
    drain();
    EXPECT_EQ(server->suppressionPolicies().size(), 1u) << "alive";
    ::close(fds[1]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    for (int i = 0; i < 200 && !server->suppressionPolicies().empty(); ++i) drain();
    EXPECT_TRUE(server->suppressionPolicies().empty());
}

class Fixed : public WLXAlertSoundPolicySource {
public:
    explicit Fixed(unsigned v) : v_(v) {}
    unsigned allowedAudioFeedbackForAlertName(const std::string&) override {
        ++asked;
        return v_;
    }
    int asked = 0;

private:
    unsigned v_;
};

TEST_F(AlertSuppressionTest, TheSoundPolicyIsTheAndOfItsSourcesAndStopsAtAZero) {
    auto spm = WLXAlertSoundPolicyManager::sharedInstance();
    EXPECT_EQ(spm->allowedAudioFeedbackForAlertName(kBulletin), WUISAlertAudioFeedbackAll);
    auto one = std::make_shared<Fixed>(1), zero = std::make_shared<Fixed>(0), all = std::make_shared<Fixed>(17);
    spm->addSource(one);
    EXPECT_EQ(spm->allowedAudioFeedbackForAlertName(kBulletin), 1u);
    spm->addSource(zero);
    spm->addSource(all);
    EXPECT_EQ(spm->allowedAudioFeedbackForAlertName(kBulletin), 0u);
    EXPECT_EQ(all->asked, 0) << "the scan ended at the zero";
}

TEST_F(AlertSuppressionTest, DoNotDisturbSilencesAlertsUnlessTheBulletinOverridesIt) {
    kestros::wlx::WLXLoggingSetMaskForTests(kestros::wlx::WLXLogCategory::kDND);
    auto dnd = WLXDNDController::sharedInstance();
    auto spm = WLXAlertSoundPolicyManager::sharedInstance();
    int overriding = 0, plain = 0;  // stand for two bulletin alert items
    const auto* loud = reinterpret_cast<const WLXBulletinAlertItem*>(&overriding);
    const auto* quiet = reinterpret_cast<const WLXBulletinAlertItem*>(&plain);
    WLXDNDController::setBulletinOverrideQuery([loud](const WLXBulletinAlertItem& i) { return &i == loud; });
    struct Case {
        bool active;
        const WLXBulletinAlertItem* item;
        unsigned expected;
    };
    const Case cases[] = {
        {false, nullptr, WUISAlertAudioFeedbackAll}, {true, nullptr, WUISAlertAudioFeedbackNone},
        {true, quiet, WUISAlertAudioFeedbackNone},   {true, loud, WUISAlertAudioFeedbackAll},
        {false, quiet, WUISAlertAudioFeedbackAll},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.active << " " << (c.item == loud));
        dnd->setDoNotDisturbActive(c.active);
        EXPECT_EQ(c.item ? spm->allowedAudioFeedbackForAlertName(kBulletin, c.item) : manager->audioFeedbackAllowedForAlertName(kBulletin),
                  c.expected)
            << "the controller is one of the sound policy's sources";
    }
    EXPECT_TRUE(logs().contains("DND is active. No sound/haptic for alert:com.quillon.whirlex.bulletin.alert"));
    WLXDNDController::setBulletinOverrideQuery(nullptr);
    dnd->setDoNotDisturbActive(true);
    EXPECT_EQ(spm->allowedAudioFeedbackForAlertName(kBulletin, loud), WUISAlertAudioFeedbackNone) << "no override query";
}

TEST_F(AlertSuppressionTest, AnAlertQueuedUnderTheShownOneSoundsAsTheShownOneAllows) {
    class Lenient : public RecordingAlert {
    public:
        using RecordingAlert::RecordingAlert;
        unsigned allowedAudioFeedbackByOtherAlerts() const override { return 1; }
    };
    auto& policy = *manager->clientSoundPolicy();
    EXPECT_EQ(policy.allowedAudioFeedbackForAlertName(kBulletin), WUISAlertAudioFeedbackAll) << "nothing shown";
    auto battery = std::make_shared<Lenient>("com.quillon.whirlex.battery.alert");
    activate(battery);
    EXPECT_EQ(policy.allowedAudioFeedbackForAlertName(kBulletin), 1u) << "a notification queues under a system alert";
    EXPECT_EQ(policy.allowedAudioFeedbackForAlertName("com.quillon.whirlex.shutdown"), WUISAlertAudioFeedbackAll);
}

}  // namespace
}  // namespace whirlex
