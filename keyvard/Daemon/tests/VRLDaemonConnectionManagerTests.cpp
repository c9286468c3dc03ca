// The daemon's spine as a client and the launch system see it: admission by entitlement, the
// surrogate's request, the event stream, the language change and the start-up clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/log/Log.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/qpc/EventStream.h"
#include "kestros/qpc/Testing.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/account/VRLAccountStore.h"
#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/VRLAuthenticationTrafficController.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLDaemonConnectionManager.h"

namespace keyvard {
namespace {

namespace qpc = kestros::qpc;
namespace plist = kestros::plist;
using kestros::account::VRLQuillonIDAuthenticationContext;
using kestros::account::VRLQuillonIDAuthenticationDaemonProtocol;

class ConnectionManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::launch::resetForTests();
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        qpc::testing::useInProcessTransport(true);
        kestros::launch::setCleanExitHandlerForTesting([this] { ++exits; });
        VRLDaemonConnectionManager::resetSharedInstanceForTesting();
        VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
        manager = VRLDaemonConnectionManager::sharedInstance();
        manager->start();
        drain();
    }
    void TearDown() override {
        for (auto& c : clients) c->invalidate();
        clients.clear();
        // The daemon's side hears the end and lets its service object go.
        drain();
        manager.reset();
        VRLDaemonConnectionManager::resetSharedInstanceForTesting();
        VRLAuthenticationTrafficController::resetSharedInstanceForTesting();
        qpc::ObjectListener::setTransactionTrackingEnabled(false);
        kestros::launch::setCleanExitHandlerForTesting(nullptr);
        kestros::launch::resetForTests();
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    qpc::ObjectConnection::Ptr connect(plist::Value entitlements) {
        qpc::PeerIdentity id;
        id.pid = ::getpid();
        id.program = "fieldnotes";
        id.executablePath = "/usr/bin/fieldnotes";
        id.entitlements = std::move(entitlements);
        qpc::testing::setNextClientIdentity(id);
        auto c = qpc::ObjectConnection::toService(kestros::account::VRLQuillonIDAuthenticationMachService);
        c->setRemoteObjectInterface(kestros::account::VRLQuillonIDAuthenticationDaemonInterface());
        c->resume();
        clients.push_back(c);
        return c;
    }
    // A surrogate's request: admitted clients get an empty answer without error.
    struct Answer {
        bool replied = false;
        bool connectionError = false;
        plist::Value results;
        ErrorOpt error;
    };
    Answer surrogateRequest(const qpc::ObjectConnection::Ptr& c) {
        Answer a;
        auto ctx = VRLQuillonIDAuthenticationContext::create();
        ctx->_setCapabilityForUIDisplay(kestros::account::VRLQuillonIDAuthenticationUICapabilitySurrogate);
        c->remoteObjectProxyWithErrorHandler<VRLQuillonIDAuthenticationDaemonProtocol>([&](const kestros::Error&) {
             a.connectionError = true;
         }).call<&VRLQuillonIDAuthenticationDaemonProtocol::authenticateWithContext>(
            ctx, kestros::account::VRLResultsCompletion([&](plist::Value r, ErrorOpt e) {
                a.replied = true;
                a.results = r;
                a.error = e;
            }));
        drain();
        return a;
    }

    std::shared_ptr<VRLDaemonConnectionManager> manager;
    std::vector<qpc::ObjectConnection::Ptr> clients;
    int exits = 0;
    int previousMask_ = 0;
};

TEST_F(ConnectionManagerTest, UnentitledClientsAreRefused) {
    for (const plist::Value& e : {plist::Value::dictionary({}),
                                  plist::Value::dictionary({{kVRLPublicEntitlement, plist::Value("true")}})}) {
        auto a = surrogateRequest(connect(e));
        EXPECT_FALSE(a.replied);
        EXPECT_TRUE(a.connectionError);
    }
    EXPECT_EQ(logs().count("because it is not entitled."), 2u);
}

TEST_F(ConnectionManagerTest, AdmittedClientsAreLoggedByTheirHighestLevel) {
    struct Case {
        const char* entitlement;
        const char* line;
    };
    const Case cases[] = {
        {kVRLWriterEntitlement, "with the VRL write entitlment."},
        {kVRLInternalEntitlement, "(internal)."},
        {kVRLPrivateEntitlement, "(private)."},
        {kVRLPublicEntitlement, "(public)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entitlement);
        auto a = surrogateRequest(connect(plist::Value::dictionary({{c.entitlement, plist::Value(true)},
                                                                    {kVRLPublicEntitlement, plist::Value(true)}})));
        EXPECT_TRUE(a.replied);
        EXPECT_TRUE(logs().contains(c.line));
    }
}

TEST_F(ConnectionManagerTest, PublicClientsGetTheEntitlementErrorForInternalOperations) {
    auto c = connect(plist::Value::dictionary({{kVRLPublicEntitlement, plist::Value(true)}}));
    std::optional<int64_t> code;
    c->remoteObjectProxy<VRLQuillonIDAuthenticationDaemonProtocol>()
        .call<&VRLQuillonIDAuthenticationDaemonProtocol::generateLoginCodeWithCompletion>(
            std::function<void(std::optional<int64_t>, ErrorOpt)>([&](std::optional<int64_t>, ErrorOpt e) {
                code = e ? e->code() : 0;
            }));
    drain();
    EXPECT_EQ(code, -7026);
}

TEST_F(ConnectionManagerTest, SurrogateRequestEndsAtOnceWithNoResultsAndNoError) {
    auto a = surrogateRequest(connect(plist::Value::dictionary({{kVRLPublicEntitlement, plist::Value(true)}})));
    ASSERT_TRUE(a.replied);
    EXPECT_TRUE(a.results.isNull());
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(logs().contains("The UI Surrogate is finally here!"));
    EXPECT_TRUE(logs().contains("Nothing to do, since the authenticating context was a UI Surrogate."));
    // The answered call holds no transaction any more.
    EXPECT_EQ(kestros::launch::transactionCount(), 0u);
}

TEST_F(ConnectionManagerTest, StartingTwiceIsRefused) {
    manager->start();
    EXPECT_TRUE(logs().contains("Asked to start listening when listeners are already running!"));
}

TEST_F(ConnectionManagerTest, LanguageChangeExitsOnlyWhenNoTransactionIsOpen) {
    qpc::qpc_transaction_begin();
    ASSERT_TRUE(kestros::notify::SystemCenter::shared().post(kVRLLanguageChangedNotification));
    drain();
    EXPECT_TRUE(logs().contains("Notified of language change. Will exit when all clear."));
    EXPECT_EQ(exits, 0);
    qpc::qpc_transaction_end();
    EXPECT_EQ(exits, 1);
}

TEST_F(ConnectionManagerTest, EventStreamMarksTheUnlockAndIgnoresUnknownEvents) {
    namespace keybag = kestros::security::keybag;
    auto device = kestros::account::VRLDevice::currentDevice();
    device->setHasBeenUnlockedSinceLastCheckIn(false);
    auto event = [](const char* notification) {
        auto e = qpc::Object::dictionary();
        e->set("Notification", qpc::Object::string(notification));
        e->set("QPCEventName", qpc::Object::string(notification));
        return e;
    };
    ASSERT_EQ(keybag::deviceLockState(), keybag::kDeviceLockStateDisabled);  // no passcode: not "unlocked"
    qpc::testing::deliverStreamEvent(kVRLNotificationMatchingStream, event(keybag::kLockStatusNotification));
    drain();
    EXPECT_FALSE(device->hasBeenUnlockedSinceLastCheckIn());

    keybag::setKeyDerivationRounds(1);
    ASSERT_TRUE(keybag::setPasscode("2468"));
    ASSERT_TRUE(keybag::unlockWithPasscode("2468"));
    qpc::testing::deliverStreamEvent(kVRLNotificationMatchingStream, event(keybag::kLockStatusNotification));
    drain();
    EXPECT_TRUE(device->hasBeenUnlockedSinceLastCheckIn());

    qpc::testing::deliverStreamEvent(kVRLNotificationMatchingStream, event("com.example.unheard"));
    drain();
    EXPECT_TRUE(logs().contains("Asked to handle unknown QPC event."));
    EXPECT_EQ(logs().count("QPC event stream handler called."), 3u);
}

TEST_F(ConnectionManagerTest, PasscodeRemovalClearsThePasswordResetTokens) {
    namespace ka = kestros::account;
    namespace keybag = kestros::security::keybag;
    auto accounts = VRLAccountManager::sharedInstance();
    ASSERT_TRUE(accounts);
    auto store = accounts->store();
    auto account = ka::VRLAccount::create(store->accountTypeWithAccountTypeIdentifier(ka::VRLAccountTypeIdentifierIdentityManagement));
    account->setUsername(std::string("ann.field@example.org"));
    auto credential = ka::VRLAccountCredential::create();
    credential->setCredentialItem(std::string("prk-secret-7"), ka::VRLCredentialItemPasswordResetToken);
    credential->setCredentialItem(std::string("ck-secret-8"), ka::VRLCredentialItemContinuationToken);
    account->setCredential(credential);
    accounts->setAccount(account, true, 1);
    bool saved = false;
    store->saveVerifiedAccount(account, [&](bool ok, ErrorOpt) { saved = ok; });
    drain();
    ASSERT_TRUE(saved);
    auto event = qpc::Object::dictionary();
    event->set("Notification", qpc::Object::string(keybag::kPasscodeChangedNotification));

    // With a passcode the tokens stay; without one they go.
    keybag::setKeyDerivationRounds(1);
    ASSERT_TRUE(keybag::setPasscode("1357"));
    qpc::testing::deliverStreamEvent(kVRLNotificationMatchingStream, event);
    drain();
    EXPECT_TRUE(accounts->passwordResetTokenForAccount(accounts->veriloAccountWithQuillonID("ann.field@example.org")));
    ASSERT_TRUE(keybag::clearPasscode());
    qpc::testing::deliverStreamEvent(kVRLNotificationMatchingStream, event);
    drain();
    auto after = accounts->veriloAccountWithQuillonID("ann.field@example.org");
    ASSERT_TRUE(after);
    EXPECT_FALSE(accounts->passwordResetTokenForAccount(after));
    EXPECT_EQ(accounts->continuationTokenForAccount(after), "ck-secret-8");
}

TEST_F(ConnectionManagerTest, StartRemovesStoredAccountsNoServiceUsesAndKeepsTheOthers) {
    namespace ka = kestros::account;
    auto accounts = VRLAccountManager::sharedInstance();
    ASSERT_TRUE(accounts);
    auto store = accounts->store();
    auto put = [&](const char* name, std::optional<int64_t> service) {
        auto account = ka::VRLAccount::create(accounts->veriloAccountType());
        account->setUsername(std::string(name));
        if (service) accounts->setAccount(account, true, *service);
        bool saved = false;
        store->saveVerifiedAccount(account, [&](bool ok, ErrorOpt) { saved = ok; });
        drain();
        ASSERT_TRUE(saved);
    };
    put("kept@hollin.example", 3);
    put("unused@hollin.example", std::nullopt);

    // A fresh daemon start runs the clean-up.
    manager.reset();
    VRLDaemonConnectionManager::resetSharedInstanceForTesting();
    manager = VRLDaemonConnectionManager::sharedInstance();
    manager->start();
    drain();
    EXPECT_TRUE(accounts->veriloAccountWithQuillonID("kept@hollin.example"));
    EXPECT_FALSE(accounts->veriloAccountWithQuillonID("unused@hollin.example"));
    EXPECT_TRUE(logs().contains("Removing unusued Tessary account"));
}

TEST_F(ConnectionManagerTest, StartUpCleanUpRunsInsideATransaction) {
    // The clean-up was queued by start(); the fixture drained it.
    VRLDaemonConnectionManager::resetSharedInstanceForTesting();
    auto fresh = VRLDaemonConnectionManager::sharedInstance();
    fresh->_cleanUpUnusedAccounts();
    EXPECT_EQ(kestros::launch::transactionCount(), 1u);
    drain();
    EXPECT_EQ(kestros::launch::transactionCount(), 0u);
}

}  // namespace
}  // namespace keyvard
