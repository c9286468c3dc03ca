// The daemon's spine as a client and the launch system see it: admission by entitlement, the
// surrogate's request, the event stream, the language change and the start-up clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "kestros/account/AuthenticationInterfaces.h"
#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLQuillonIDAuthenticationContext.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/EventStream.h"
#include "kestros/qpc/Testing.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLAuthenticationResults.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/account/testing/IdentityServer.h"
#include "kestros/root/Root.h"
#include "keyvard/Authentication/tests/SignInTestSupport.h"
#include "keyvard/Accounts/VRLAccountManager.h"
#include "keyvard/Daemon/VRLAuthenticationTrafficController.h"
#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLDaemonConnectionManager.h"
#include "keyvard/Daemon/KeyvardMain.h"
#include "kestros/runloop/RunLoop.h"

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
    // What the settings app's table entry holds.
    static plist::Value surrogateEntitlements() {
        return plist::Value::dictionary(
            {{kVRLPublicEntitlement, plist::Value(true)}, {kVRLUISurrogateEntitlement, plist::Value(true)}});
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

TEST_F(ConnectionManagerTest, AdmissionNamesTheFirstGrantedLevelInTheOrderWriteInternalPrivatePublic) {
    std::ifstream comm("/proc/self/comm");
    std::string command;
    std::getline(comm, command);
    const std::string description = command.substr(0, 16) + " (" + std::to_string(::getpid()) + ")";
    struct Case {
        std::vector<const char*> granted;
        std::string line;
    };
    const Case cases[] = {
        {{kVRLWriterEntitlement, kVRLInternalEntitlement, kVRLPrivateEntitlement, kVRLPublicEntitlement},
         "New connection from client " + description + " with the VRL write entitlment."},
        {{kVRLInternalEntitlement, kVRLPrivateEntitlement, kVRLPublicEntitlement},
         "New connection from client " + description + " (internal)."},
        {{kVRLPrivateEntitlement, kVRLPublicEntitlement}, "New connection from client " + description + " (private)."},
        {{kVRLPublicEntitlement}, "New connection from client " + description + " (public)."},
        {{}, "Rejecting connection from client " + description + " because it is not entitled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        plist::Dictionary granted;
        for (const char* e : c.granted) granted.set(e, true);
        logs().clear();
        surrogateRequest(connect(granted.freeze()));
        std::vector<std::string> admissions;
        for (const auto& m : logs().messages())
            if (m.find("connection from client ") != std::string::npos) admissions.push_back(m);
        ASSERT_EQ(admissions.size(), 1u);
        EXPECT_NE(admissions[0].find(c.line), std::string::npos) << admissions[0];
        EXPECT_NE(admissions[0].find("[7] "), std::string::npos) << admissions[0];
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
    auto a = surrogateRequest(connect(surrogateEntitlements()));
    ASSERT_TRUE(a.replied);
    EXPECT_TRUE(a.results.isNull());
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(logs().contains("The UI Surrogate is finally here!"));
    EXPECT_TRUE(logs().contains("Nothing to do, since the authenticating context was a UI Surrogate."));
    // The answered call holds no transaction any more.
    EXPECT_EQ(kestros::launch::transactionCount(), 0u);
}

TEST_F(ConnectionManagerTest, TheSurrogatesRequestChecksItInWithTheUILiaisonAndOutAgain) {
    surrogateRequest(connect(surrogateEntitlements()));
    // No surrogate was launched here, so the liaison turns both down, but it heard both.
    auto at = [&](std::string_view method) {
        const auto messages = logs().messages();
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].rfind(method, 0) == 0) return i;
        return messages.size();
    };
    const size_t in = at("registerUISurrogateContext:"), out = at("unregisterUISurrogateContext:");
    EXPECT_LT(in, logs().messages().size());
    EXPECT_LT(out, logs().messages().size());
    EXPECT_LT(in, out);
}

TEST_F(ConnectionManagerTest, ASurrogateRequestFromAnotherProgramIsRefusedBeforeTheLiaisonHearsIt) {
    // Entitled to sign in, even at the highest level, but not the surrogate program.
    for (const char* level : {kVRLPublicEntitlement, kVRLWriterEntitlement}) {
        SCOPED_TRACE(level);
        logs().clear();
        auto a = surrogateRequest(connect(plist::Value::dictionary({{level, plist::Value(true)}})));
        ASSERT_TRUE(a.replied);
        EXPECT_FALSE(a.connectionError);
        EXPECT_TRUE(a.results.isNull());
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->code(), -7026);
        EXPECT_TRUE(logs().contains("checks in as the UI surrogate without the entitlement "
                                    "com.quillon.verilo.uisurrogate: refused."));
        EXPECT_FALSE(logs().contains("The UI Surrogate is finally here!"));
        EXPECT_FALSE(logs().contains("Requesting clearance"));
        for (const auto& m : logs().messages()) EXPECT_FALSE(m.starts_with("registerUISurrogateContext:")) << m;
        EXPECT_EQ(kestros::launch::transactionCount(), 0u);
    }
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

TEST_F(ConnectionManagerTest, TheJobFileRegistersBothEventsOnTheStreamTheManagerHandles) {
    namespace keybag = kestros::security::keybag;
    auto job = plist::readFile(KEYVARD_JOB_FILE);
    ASSERT_TRUE(job) << job.error().description();
    const plist::Value* events = job->get("LaunchEvents");
    ASSERT_TRUE(events);
    const plist::Value* stream = events->get(kVRLNotificationMatchingStream);
    ASSERT_TRUE(stream && stream->isDictionary());
    std::set<std::string> notifications;
    for (const auto& [name, description] : stream->entries())
        if (auto n = description.getString("Notification")) notifications.insert(*n);
    EXPECT_EQ(notifications, (std::set<std::string>{keybag::kLockStatusNotification, keybag::kPasscodeChangedNotification}));
    ASSERT_TRUE(job->get("QPCServices"));
    std::vector<std::string> services;
    for (const auto& s : job->get("QPCServices")->elements())
        if (s.isString()) services.push_back(s.stringValue());
    EXPECT_EQ(services, (std::vector<std::string>{kestros::account::VRLQuillonIDAuthenticationMachService}));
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

// Notes, when the log shows a line, what of the start-up has happened by then.
class StartUpProbe : public kestros::log::Sink {
public:
    struct Seen {
        size_t languageObservers = 0;
        size_t transactions = 0;
    };
    explicit StartUpProbe(std::string line) : line_(std::move(line)) {}
    void write(const kestros::log::Record& record) override {
        if (seen || record.message.find(line_) == std::string_view::npos) return;
        // Nothing the start-up holds while it logs is taken here.
        seen = Seen{kestros::notify::SystemCenter::shared().observerCount(), kestros::launch::transactionCount()};
        // Dropped unless the event handler is installed by now; it would log the event as unknown.
        auto e = qpc::Object::dictionary();
        e->set("Notification", qpc::Object::string("com.example.probe"));
        qpc::testing::deliverStreamEvent(kVRLNotificationMatchingStream, e);
    }
    std::optional<Seen> seen;  // writes are serialised by the log

private:
    std::string line_;
};

TEST_F(ConnectionManagerTest, StartListensThenStartsThePushChannelThenTheEventsTheLanguageAndTheCleanUp) {
    manager.reset();
    VRLDaemonConnectionManager::resetSharedInstanceForTesting();
    logs().clear();
    const size_t observersBefore = kestros::notify::SystemCenter::shared().observerCount();
    auto fresh = VRLDaemonConnectionManager::sharedInstance();
    // The push channel's start logs this line.
    auto probe = std::make_shared<StartUpProbe>("Registering for QPC activity");
    kestros::log::addSink(probe);
    fresh->start();
    kestros::log::removeSink(probe);

    // The listener came first (its line is logged as it is made), and its line names the service.
    const std::string resuming = std::string("Resuming QPC listener for Mach service ") +
                                 kestros::account::VRLQuillonIDAuthenticationMachService + "...";
    const auto messages = logs().messages();
    size_t resumingAt = messages.size(), pushAt = messages.size();
    for (size_t i = 0; i < messages.size(); ++i) {
        if (resumingAt == messages.size() && messages[i].find(resuming) != std::string::npos) resumingAt = i;
        if (pushAt == messages.size() && messages[i].find("Registering for QPC activity") != std::string::npos) pushAt = i;
    }
    ASSERT_LT(resumingAt, messages.size());
    EXPECT_EQ(messages[resumingAt].rfind("start:", 0), 0u) << messages[resumingAt];
    EXPECT_NE(messages[resumingAt].find("[7] "), std::string::npos) << messages[resumingAt];
    ASSERT_LT(pushAt, messages.size());
    EXPECT_LT(resumingAt, pushAt);
    EXPECT_TRUE(fresh->isListening());
    // When the push channel started: no event handler, no language observation and no clean-up
    // yet.
    ASSERT_TRUE(probe->seen);
    EXPECT_EQ(probe->seen->languageObservers, observersBefore);
    EXPECT_EQ(probe->seen->transactions, 0u);
    // Then all three, the clean-up queued inside its transaction.
    EXPECT_EQ(kestros::notify::SystemCenter::shared().observerCount(), observersBefore + 1);
    EXPECT_EQ(kestros::launch::transactionCount(), 1u);
    drain();
    EXPECT_FALSE(logs().contains("Asked to handle unknown QPC event."));
    EXPECT_EQ(kestros::launch::transactionCount(), 0u);
    manager = fresh;
}

// Notes whether the listener layer tracks transactions when the log shows a line.
class TrackingProbe : public kestros::log::Sink {
public:
    explicit TrackingProbe(std::string line) : line_(std::move(line)) {}
    void write(const kestros::log::Record& record) override {
        if (tracking || record.message.find(line_) == std::string_view::npos) return;
        tracking = qpc::ObjectListener::transactionTrackingEnabled();
    }
    std::optional<bool> tracking;  // writes are serialised by the log

private:
    std::string line_;
};

TEST_F(ConnectionManagerTest, TransactionTrackingIsOnBeforeTheListenerIsMade) {
    manager.reset();
    VRLDaemonConnectionManager::resetSharedInstanceForTesting();
    qpc::ObjectListener::setTransactionTrackingEnabled(false);
    auto fresh = VRLDaemonConnectionManager::sharedInstance();
    // Logged just before the listener is made.
    auto probe = std::make_shared<TrackingProbe>("Resuming QPC listener for Mach service");
    kestros::log::addSink(probe);
    fresh->start();
    kestros::log::removeSink(probe);
    drain();
    ASSERT_TRUE(probe->tracking);
    EXPECT_TRUE(*probe->tracking);
    EXPECT_TRUE(fresh->isListening());
    manager = fresh;
}

// Notes the queue that writes a line, and whether a transaction is open then.
class QueueProbe : public kestros::log::Sink {
public:
    explicit QueueProbe(std::string line) : line_(std::move(line)) {}
    void write(const kestros::log::Record& record) override {
        if (queue || record.message.find(line_) == std::string_view::npos) return;
        queue = kestros::dispatch::Queue::current();
        transactions = kestros::launch::transactionCount();
    }
    kestros::dispatch::QueuePtr queue;  // writes are serialised by the log
    size_t transactions = 0;

private:
    std::string line_;
};

TEST_F(ConnectionManagerTest, TheStartUpCleanUpRunsOnTheDefaultGlobalQueueInsideATransaction) {
    // The account store's clean-up logs this line first.
    auto probe = std::make_shared<QueueProbe>("Checking if Tessary account cleanup is necessary...");
    kestros::log::addSink(probe);
    manager->_cleanUpUnusedAccounts();
    drain();
    kestros::log::removeSink(probe);
    ASSERT_TRUE(probe->queue);
    EXPECT_EQ(probe->queue, kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default))
        << probe->queue->label();
    EXPECT_EQ(probe->transactions, 1u);
    EXPECT_EQ(kestros::launch::transactionCount(), 0u);
}

TEST_F(ConnectionManagerTest, LaunchEventsAreHandledOnTheMainQueue) {
    auto probe = std::make_shared<QueueProbe>("QPC event stream handler called.");
    kestros::log::addSink(probe);
    auto e = qpc::Object::dictionary();
    e->set("Notification", qpc::Object::string(kestros::security::keybag::kLockStatusNotification));
    qpc::testing::deliverStreamEvent(kVRLNotificationMatchingStream, e);
    drain();
    kestros::log::removeSink(probe);
    ASSERT_TRUE(probe->queue);
    EXPECT_EQ(probe->queue, kestros::dispatch::Queue::main()) << probe->queue->label();
}

TEST_F(ConnectionManagerTest, ALanguageChangeDuringAnOpenSignInCallWaitsForItsAnswer) {
    // A daemon-type sign-in under way holds the surrogate's call back; the call stays open.
    auto traffic = VRLAuthenticationTrafficController::sharedInstance();
    auto underWay = VRLQuillonIDAuthenticationContext::create();
    underWay->_setCapabilityForUIDisplay(kestros::account::VRLQuillonIDAuthenticationUICapability(1));
    auto other = VRLClient::makeForTesting({4711, "mediastored", "com.example.media", "com.example.media", {}});
    traffic->beginAuthenticationWithContext(underWay, other, [] {});
    drain();

    auto c = connect(surrogateEntitlements());
    Answer a;
    auto ctx = VRLQuillonIDAuthenticationContext::create();
    ctx->_setCapabilityForUIDisplay(kestros::account::VRLQuillonIDAuthenticationUICapabilitySurrogate);
    c->remoteObjectProxy<VRLQuillonIDAuthenticationDaemonProtocol>()
        .call<&VRLQuillonIDAuthenticationDaemonProtocol::authenticateWithContext>(
            ctx, kestros::account::VRLResultsCompletion([&](plist::Value, ErrorOpt e) {
                a.replied = true;
                a.error = e;
            }));
    drain();
    ASSERT_FALSE(a.replied);
    EXPECT_EQ(traffic->pendingCountForTesting(), 1u);

    ASSERT_TRUE(kestros::notify::SystemCenter::shared().post(kVRLLanguageChangedNotification));
    drain();
    EXPECT_TRUE(logs().contains("Notified of language change. Will exit when all clear."));
    EXPECT_EQ(exits, 0) << "the daemon ended while a call was open";

    // The sign-in under way ends; the call is answered and the daemon may go.
    traffic->endAuthenticationForQuillonID(std::nullopt, std::nullopt, std::nullopt, underWay, other, [] {});
    drain();
    EXPECT_TRUE(a.replied);
    EXPECT_FALSE(a.error);
    EXPECT_EQ(exits, 1);
}

TEST_F(ConnectionManagerTest, ASignInCallIsLoggedFromItsRequestToItsEnd) {
    // A request that may not prompt and has no credentials ends at once with its error.
    auto c = connect(plist::Value::dictionary({{kVRLPublicEntitlement, plist::Value(true)}}));
    auto ctx = VRLQuillonIDAuthenticationContext::create();
    ctx->_setCapabilityForUIDisplay(kestros::account::VRLQuillonIDAuthenticationUICapability(1));
    ctx->setShouldPreventInteractiveAuth(true);
    Answer a;
    c->remoteObjectProxy<VRLQuillonIDAuthenticationDaemonProtocol>()
        .call<&VRLQuillonIDAuthenticationDaemonProtocol::authenticateWithContext>(
            ctx, kestros::account::VRLResultsCompletion([&](plist::Value, ErrorOpt e) {
                a.replied = true;
                a.error = e;
            }));
    drain();
    ASSERT_TRUE(a.replied);
    EXPECT_TRUE(a.error);
    std::vector<std::string> lines;
    for (const auto& m : logs().messages())
        for (const char* text : {"Requesting clearance to begin auth with context ", "Cleared to begin auth with context ",
                                 "Cleared to end auth with context "})
            if (m.find(text) != std::string::npos) {
                // Each logged by the service's entry, at level 5, with the context.
                EXPECT_EQ(m.rfind("authenticateWithContext:", 0), 0u) << m;
                EXPECT_NE(m.find("[5] "), std::string::npos) << m;
                lines.push_back(text);
            }
    EXPECT_EQ(lines, (std::vector<std::string>{"Requesting clearance to begin auth with context ",
                                               "Cleared to begin auth with context ",
                                               "Cleared to end auth with context "}));
    EXPECT_TRUE(logs().contains("Requesting clearance to begin auth with context " + ctx->description() + "..."));
}

TEST_F(ConnectionManagerTest, ASignInsTypedPasswordGoesDownToTheSameClientsWaitingRequest) {
    namespace acc = kestros::account;
    namespace fs = std::filesystem;
    constexpr const char* kUser = "ann.lindqvist@example.test";
    constexpr const char* kPassword = "lantern-orchard-71";
    acc::testing::IdentityServer::Options options;
    options.urlBagPath = kestros::root::path(acc::kVRLURLBagPath).string();
    acc::testing::IdentityServer server(options);
    ASSERT_TRUE(server.ok());
    acc::testing::IdentityServer::Account account;
    account.username = kUser;
    account.password = kPassword;
    account.altDSID = "000417.1f2e3d4c";
    server.addAccount(account);
    acc::VRLURLBag::sharedBag().reload();

    // An app of a bundle, signed, that may read the password it typed back.
    const fs::path app = root() / "Applications" / "FieldNotes.app";
    fs::create_directories(app);
    auto info = plist::encodeXml(plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.example.fieldnotes")}}));
    ASSERT_TRUE(info);
    std::ofstream(app / "Info.plist") << *info;
    std::ofstream(app / "FieldNotes") << "not really a program";
    VRLClient::setSigningIdentifierResolverForTesting(
        [](const qpc::AuditToken&) { return std::optional<std::string>("com.example.fieldnotes"); });
    qpc::PeerIdentity id;
    id.pid = ::getpid();
    id.program = "FieldNotes";
    id.executablePath = (app / "FieldNotes").string();
    id.entitlements = plist::Value::dictionary(
        {{kVRLPublicEntitlement, plist::Value(true)}, {kVRLInternalEntitlement, plist::Value(true)}});
    qpc::testing::setNextClientIdentity(id);
    auto scripted = std::make_shared<testing::ScriptedClient>();
    auto c = qpc::ObjectConnection::toService(acc::VRLQuillonIDAuthenticationMachService);
    c->setRemoteObjectInterface(acc::VRLQuillonIDAuthenticationDaemonInterface());
    c->setExportedInterface(acc::VRLQuillonIDAuthenticationClientInterface());
    c->setExportedObject<acc::VRLQuillonIDAuthenticationClientProtocol>(scripted);
    c->resume();
    clients.push_back(c);

    // Two requests of the one client for the same account: the first with the typed password,
    // the second without one, waiting behind the first.
    auto request = [&](std::optional<std::string> password, Answer& answer) {
        auto ctx = VRLQuillonIDAuthenticationContext::create();
        ctx->setUsername(std::string(kUser));
        ctx->setIsUsernameEditable(false);
        ctx->_setCapabilityForUIDisplay(acc::VRLQuillonIDAuthenticationUICapabilityNone);
        if (password) ctx->_setPassword(*password);
        c->remoteObjectProxy<VRLQuillonIDAuthenticationDaemonProtocol>()
            .call<&VRLQuillonIDAuthenticationDaemonProtocol::authenticateWithContext>(
                ctx, acc::VRLResultsCompletion([&answer](plist::Value r, ErrorOpt e) {
                    answer.replied = true;
                    answer.results = r;
                    answer.error = e;
                }));
    };
    Answer typed, waiting;
    request(std::string(kPassword), typed);
    request(std::nullopt, waiting);
    // The server answers on threads of its own; everything of the daemon runs in drain().
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(typed.replied && waiting.replied) && std::chrono::steady_clock::now() < limit)
        if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    drain();
    VRLClient::setSigningIdentifierResolverForTesting(nullptr);
    ASSERT_TRUE(typed.replied);
    ASSERT_FALSE(typed.error) << typed.error->description();
    ASSERT_TRUE(waiting.replied) << "the waiting request was not signed in";
    ASSERT_FALSE(waiting.error) << waiting.error->description();
    EXPECT_EQ(waiting.results.getString(acc::VRLAuthenticationUsernameKey), kUser);
    // The waiting request signed in with the handed-down password, nobody was asked for it.
    EXPECT_TRUE(logs().contains("Passing password down to next queued client."));
    EXPECT_EQ(logs().count("Username and password already provided by context. One shot at non-interactive auth."), 2u);
    EXPECT_FALSE(scripted->wasAsked("presentBasicLogin"));
    EXPECT_FALSE(logs().contains(kPassword));
}

TEST_F(ConnectionManagerTest, TearingTheManagerDownStopsTheLanguageObservationAndDropsTheListener) {
    manager.reset();
    VRLDaemonConnectionManager::resetSharedInstanceForTesting();
    const size_t observersBefore = kestros::notify::SystemCenter::shared().observerCount();
    auto own = std::make_shared<VRLDaemonConnectionManager>();
    own->start();
    drain();
    ASSERT_TRUE(own->isListening());
    EXPECT_EQ(kestros::notify::SystemCenter::shared().observerCount(), observersBefore + 1);
    own.reset();
    EXPECT_EQ(kestros::notify::SystemCenter::shared().observerCount(), observersBefore);
    ASSERT_TRUE(kestros::notify::SystemCenter::shared().post(kVRLLanguageChangedNotification));
    drain();
    EXPECT_FALSE(logs().contains("Notified of language change."));
    EXPECT_EQ(exits, 0);
    // The service name is free again.
    auto again = qpc::ObjectListener::forService(kestros::account::VRLQuillonIDAuthenticationMachService);
    EXPECT_TRUE(again);
    if (again) again->invalidate();
}

TEST_F(ConnectionManagerTest, TheProcessEntrySaysWhenItStartsAndWhenItEnds) {
    manager.reset();
    VRLDaemonConnectionManager::resetSharedInstanceForTesting();
    logs().clear();
    // The main loop is told to stop as soon as it runs, as the end of the process would.
    kestros::runloop::RunLoop::main()->performBlock([] { kestros::runloop::RunLoop::main()->stop(); });
    const int status = keyvardMain();
    kestros::log::closelog();
    EXPECT_EQ(status, 0);
    manager = VRLDaemonConnectionManager::sharedInstance();
    EXPECT_TRUE(manager->isListening());

    const auto messages = logs().messages();
    auto at = [&](std::string_view text) {
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return i;
        return messages.size();
    };
    const size_t starting = at("keyvard is starting up..."), listening = at("Resuming QPC listener for Mach service"),
                 ending = at("keyvard is shutting down...");
    ASSERT_LT(ending, messages.size());
    EXPECT_LT(starting, listening);
    EXPECT_LT(listening, ending);
    EXPECT_EQ(ending, messages.size() - 1);
    for (size_t i : {starting, ending}) {
        EXPECT_EQ(messages[i].rfind("keyvardMain:", 0), 0u) << messages[i];
        EXPECT_NE(messages[i].find("[5] "), std::string::npos) << messages[i];
    }
}

}  // namespace
}  // namespace keyvard
