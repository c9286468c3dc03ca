// Sessions of the hardware manager in one process: clients over the in-process transport, the
// simulated controller behind the real driver wrapper, the manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFSession.h"

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverSimulator;
using kestros::plist::Value;
using Lines = std::vector<std::string>;

// What a client's callback objects heard, one line each: "start 7", "field 7 1", "tech 7 0x1 0".
class SessionCallbacks final : public NFHardwareManagerCallbacks {
public:
    // A failed start is heard as well: callback 7 gives "start 7" without an error and "start 7
    // error" with one, so a test that expects the plain line also checks that no error came.
    void callbackDidStartSession(uint64_t callback, NFErrorOrNone error) override {
        heard.push_back("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    void callbackDidDetectField(uint64_t callback, bool present) override {
        heard.push_back("field " + std::to_string(callback) + " " + std::to_string(int(present)));
    }
    // Technology and mode are written in decimal, so technology 5 with mode 0 for callback 9 reads
    // "tech 9 5 0".
    void callbackDidDetectTechnology(uint64_t callback, uint32_t technology, uint32_t mode) override {
        heard.push_back("tech " + std::to_string(callback) + " " + std::to_string(technology) + " " +
                        std::to_string(mode));
    }
    // Lines stay in order of arrival and the tests compare the whole list, so a repeated, extra or
    // misplaced callback fails just as a lost one does.
    Lines heard;
};

// One shape for both kinds of reply. Field detect replies carry no idle flag, so idle stays false
// for them; answered tells a reply with empty values from no reply at all.
struct Answer {
    std::optional<uint64_t> session;
    bool idle = false;
    NFErrorOrNone error;
    bool answered = false;
};

// The callbacks object is shared with the connection that exports it, so what a client heard can
// still be read after its connection is invalidated. The invalidation handler writes to invalid
// through a plain pointer, so a Client must not move once it is connected.
struct Client {
    int pid = 0;
    q::ObjectConnection::Ptr connection;
    std::shared_ptr<SessionCallbacks> callbacks = std::make_shared<SessionCallbacks>();
    bool invalid = false;
    q::Proxy<NFHardwareManagerInterface> proxy() {
        return connection->remoteObjectProxy<NFHardwareManagerInterface>();
    }
};

// A session that records its steps, queued by the daemon itself.
class RecordingSession final : public NFContactlessUICCSession {
public:
    // The remote object gets an empty connection and callback 0, so no client stands behind this
    // session. The steps list is borrowed and must outlive the session.
    RecordingSession(std::string name, Lines* steps, kestros::dispatch::QueuePtr workQueue, uint32_t mode)
        : NFContactlessUICCSession(std::make_shared<NFSessionRemoteObject>(std::weak_ptr<q::ObjectConnection>(), 0),
                                   std::move(workQueue)),
          name_(std::move(name)),
          steps_(steps),
          mode_(mode) {}
    // The mode picks the routing the manager applies when the session starts; tests pass another
    // value than the default to tell the resulting tables apart.
    uint32_t initialRoutingMode() const override { return mode_; }
    // Returning true lets the start go on. The step comes before routing is tried, so a session
    // whose routing is refused shows "will" and then "end", with no "start" between.
    bool willStartSession() override {
        steps_->push_back(name_ + " will");
        return true;
    }
    // The base class does its part first, so a recorded "start" means that its start work has
    // returned.
    void didStartSession() override {
        NFContactlessUICCSession::didStartSession();
        steps_->push_back(name_ + " start");
    }
    // The error code becomes part of the step, which lets a test tell ends apart: a dequeued
    // session records "end 3", one whose routing was refused "end 15", and an end without error
    // "end none".
    void didEndSession(const NFErrorOrNone& error) override {
        NFContactlessUICCSession::didEndSession(error);
        steps_->push_back(name_ + " end " + (error ? std::to_string(error->code()) : "none"));
    }

private:
    std::string name_;
    Lines* steps_;
    uint32_t mode_;
};

class NFSessionTest : public kestros::testing::DeviceTest {
protected:
    // The transport, the simulated controller and the antenna answer are set before makeManager,
    // because the manager is started there and has to meet them in place.
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario) << scenario.error().description();
        // A secure element whose operating system runs, with no migration pending.
        scenario->secureElement.osMode = 2;
        scenario->secureElement.migrationState = 1;
        DriverSimulator::shared().load(*scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
        makeManager();
    }
    // Serves the first start, when there are no clients and no manager, and later restarts within
    // a test. Old connections are closed and drained while the old manager still runs, so their
    // sessions end there before it stops. Client objects stay in the list, so earlier references
    // remain valid and process ids go on counting up.
    void makeManager() {
        for (auto& c : clients)
            if (c->connection) c->connection->invalidate();
        drain();
        if (manager) manager->stop();
        drain();
        manager = NFHardwareManager::init();
        manager->start();
        drain();
    }
    // Connections are closed and drained before the clients are destroyed, since the invalidation
    // handlers write into them. The in-process transport is switched off last, once the manager
    // that uses it is gone.
    void TearDown() override {
        for (auto& c : clients)
            if (c->connection) c->connection->invalidate();
        drain();
        clients.clear();
        manager->stop();
        drain();
        manager.reset();
        drain();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }

    // Returns a client whose connection the manager has already accepted. The reference stays
    // valid when more clients join, because the list holds pointers and its growth does not move
    // the objects.
    Client& connect() {
        auto identity = q::testing::selfIdentity();
        // The process id follows from the list's size: the first client of a test gets 5100, the
        // second 5101. Closed clients are still counted, so no two clients of one test share an
        // id.
        identity.pid = 5100 + int(clients.size());
        identity.startTime = 77;
        identity.program = "wristclient";
        // Secure element sessions also need the administration entitlement.
        identity.entitlements = Value::dictionary(
            {{kNFHardwareManagerEntitlement, Value(true)}, {kNFSecureElementAdminEntitlement, Value(true)}});
        // Must come before the connection is made, as it sets the identity for the next client.
        q::testing::setNextClientIdentity(identity);
        auto client = std::make_unique<Client>();
        client->pid = identity.pid;
        client->connection = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        EXPECT_TRUE(client->connection);
        Client* raw = client.get();
        // Interfaces, exported object and invalidation handler are all in place before resume, so
        // no message or invalidation can arrive at a half-configured connection.
        client->connection->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        client->connection->setExportedInterface(NFHardwareManagerCallbacksInterface());
        client->connection->setExportedObject<NFHardwareManagerCallbacks>(client->callbacks);
        client->connection->setInvalidationHandler([raw] { raw->invalid = true; });
        client->connection->resume();
        clients.push_back(std::move(client));
        drain();
        // The first call is the one the connection is accepted at.
        bool answered = false;
        // The reply also comes while the manager's work queue is suspended; the test of late
        // clean-up connects clients in that state and relies on it.
        raw->proxy().call<&NFHardwareManagerInterface::secureElements>(
            [&](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>) { answered = true; });
        drain();
        EXPECT_TRUE(answered);
        return *raw;
    }

    // The reply writes into a local variable by reference, so the drain has to deliver it before
    // the function returns. An error is handed back in the answer and does not fail the helper;
    // just a missing reply does.
    Answer queueUICC(Client& client, uint64_t callback) {
        Answer a;
        client.proxy().call<&NFHardwareManagerInterface::queueContactlessUICCSession>(
            callback, [&](std::optional<uint64_t> session, bool idle, NFErrorOrNone error) {
                a = Answer{session, idle, std::move(error), true};
            });
        drain();
        EXPECT_TRUE(a.answered);
        return a;
    }
    // Its reply has no idle flag, because field detect sessions do not wait in the queue; the
    // answer is filled with false there.
    Answer queueFieldDetect(Client& client, uint64_t callback) {
        Answer a;
        client.proxy().call<&NFHardwareManagerInterface::queueFieldDetectSession>(
            callback, [&](std::optional<uint64_t> session, NFErrorOrNone error) {
                a = Answer{session, false, std::move(error), true};
            });
        drain();
        EXPECT_TRUE(a.answered);
        return a;
    }
    // True when the end was answered.
    bool end(Client& client, std::optional<uint64_t> session, bool wait = true) {
        // A true result says that the reply came, not that a session ended: refused ends are
        // answered too, and tests tell them apart by the log. An absent session is sent as
        // identifier 0.
        bool answered = false;
        client.proxy().call<&NFHardwareManagerInterface::endSession>(session.value_or(0), [&answered] { answered = true; });
        if (wait) drain();
        return answered;
    }
    // Empty when nothing runs, so it can be compared directly with the session of an Answer.
    std::optional<uint64_t> currentIdentifier() {
        auto s = manager->currentSession();
        return s ? std::optional<uint64_t>(s->identifier()) : std::nullopt;
    }
    // The tables the simulated controller was configured with, oldest first. They show what
    // reached the controller, whereas routingIs reads the manager's own idea of the routing.
    std::vector<kestros::nfc::NFRoutingTable> routings() {
        std::vector<kestros::nfc::NFRoutingTable> out;
        for (const auto& c : DriverSimulator::shared().configurations()) out.push_back(c.table);
        return out;
    }
    // Compares all three targets, so a route left over from an earlier session fails the check as
    // well.
    bool routingIs(int32_t embedded, int32_t uicc, int32_t host) {
        auto t = manager->routingTable();
        return t.embedded == embedded && t.uicc == uicc && t.host == host;
    }
    // The daemon's own session, queued as a client's would be.
    std::shared_ptr<RecordingSession> queueRecording(const std::string& name, std::optional<bool>* idle = nullptr,
                                                     uint32_t mode = NFContactlessUICCSession::kRoutingModeUICC) {
        // Every recording session writes to the same steps list, which makes the order between
        // sessions visible, not just the order within one.
        auto s = std::make_shared<RecordingSession>(name, &steps, manager->workQueue(), mode);
        // The idle pointer is copied into the reply and written when the reply runs; the drain
        // below makes that happen before the caller's variable is read. The reply's identifier and
        // error are ignored here.
        manager->_queueSession(s, nullptr, [idle](std::optional<uint64_t>, bool wasIdle, NFErrorOrNone) {
            if (idle) *idle = wasIdle;
        });
        drain();
        return s;
    }

    std::shared_ptr<NFHardwareManager> manager;
    std::vector<std::unique_ptr<Client>> clients;
    Lines steps;
};

TEST_F(NFSessionTest, RequestsAnswerTheFirstFailingCheckInTheirOwnOrder) {
    enum Request { FieldDetect, ECommerce, Contactless, UICC, SecureElement, HostCardEmulation };
    // The defaults describe a device on which no check fails; each named state below departs from
    // them.
    struct State {
        uint32_t osMode = 2;
        bool restricted = false;
        uint32_t migration = 1;
        bool antenna = true;
    };
    // With a null domain the request must give a session, and code is not looked at.
    struct Case {
        const char* name;
        Request request;
        State state;
        const char* domain;  // nullptr: a session
        int64_t code;
    };
    // Values are in the order osMode, restricted, migration, antenna. The first four states break
    // one condition each and so pin its error; the two combined ones pin which check comes first.
    const State noOS{1, false, 1, true}, restricted{2, true, 1, true}, migrating{2, false, 0, true},
        noAntenna{2, false, 1, false}, everything{1, true, 0, false}, restrictedNoAntenna{2, true, 1, false};
    // Worked through: in "everything" all four conditions fail, yet the answer is nf.fwk 0, so the
    // operating system is checked first. In restrictedNoAntenna the answer is 24 and not 14, so
    // restricted mode is checked before the antenna. The UICC and field detect rows with State{1,
    // true, 0, true} break everything but the antenna and still get a session.
    const Case cases[] = {
        {"payment without the operating system", Contactless, noOS, "nf.fwk", 0},
        {"payment in restricted mode", Contactless, restricted, "tapnard", 24},
        {"payment during migration", Contactless, migrating, "tapnard", 26},
        {"payment without antenna", Contactless, noAntenna, "tapnard", 14},
        {"payment: restricted mode before the antenna", Contactless, restrictedNoAntenna, "tapnard", 24},
        {"payment with everything wrong", Contactless, everything, "nf.fwk", 0},
        {"e-commerce without the operating system", ECommerce, noOS, "nf.fwk", 0},
        {"e-commerce in restricted mode", ECommerce, restricted, "tapnard", 24},
        {"e-commerce during migration", ECommerce, migrating, "tapnard", 26},
        {"secure element session without the operating system", SecureElement, noOS, "nf.fwk", 0},
        {"UICC needs no secure element", UICC, State{1, true, 0, true}, nullptr, 0},
        {"UICC without antenna", UICC, noAntenna, "tapnard", 14},
        {"field detect needs no secure element", FieldDetect, State{1, true, 0, true}, nullptr, 0},
        {"field detect without antenna", FieldDetect, noAntenna, "tapnard", 14},
        {"card emulation without antenna", HostCardEmulation, noAntenna, "tapnard", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the scenario loaded last, but each case overwrites all three secure element
        // fields and the antenna answer, so nothing of the previous case's state carries over.
        auto scenario = DriverSimulator::shared().scenario();
        scenario.secureElement.osMode = c.state.osMode;
        scenario.secureElement.restrictedMode = c.state.restricted;
        scenario.secureElement.migrationState = c.state.migration;
        DriverSimulator::shared().load(scenario);
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(c.state.antenna));
        // Restarting the manager also ends a session the previous case was granted, which would
        // otherwise still hold the controller.
        makeManager();
        // Cleared after the restart, so the log check at the end of the loop sees just this case's
        // connection and request.
        logs().clear();
        Client& client = connect();
        Answer a;
        // Two reply shapes are needed: payment, UICC and secure element requests report whether
        // the queue was idle, while field detect and card emulation do not.
        auto queued = [&a](std::optional<uint64_t> s, bool idle, NFErrorOrNone e) { a = Answer{s, idle, e, true}; };
        auto plain = [&a](std::optional<uint64_t> s, NFErrorOrNone e) { a = Answer{s, false, e, true}; };
        auto p = client.proxy();
        switch (c.request) {
            case FieldDetect: p.call<&NFHardwareManagerInterface::queueFieldDetectSession>(uint64_t(1), plain); break;
            case ECommerce: p.call<&NFHardwareManagerInterface::queueECommercePaymentSession>(uint64_t(1), queued); break;
            case Contactless:
                p.call<&NFHardwareManagerInterface::queueContactlessPaymentSession>(uint64_t(1), queued);
                break;
            case UICC: p.call<&NFHardwareManagerInterface::queueContactlessUICCSession>(uint64_t(1), queued); break;
            case SecureElement: p.call<&NFHardwareManagerInterface::queueSecureElementSession>(uint64_t(1), queued); break;
            case HostCardEmulation:
                p.call<&NFHardwareManagerInterface::queueHostCardEmulationSession>(
                    uint64_t(1), std::vector<std::shared_ptr<NFValueAddedServiceCard>>{}, plain);
                break;
        }
        drain();
        ASSERT_TRUE(a.answered);
        // Granted sessions are left running; the next makeManager or TearDown closes their
        // connection.
        if (!c.domain) {
            EXPECT_FALSE(a.error) << a.error->description();
            EXPECT_TRUE(a.session);
            continue;
        }
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->domain(), c.domain);
        EXPECT_EQ(a.error->code(), c.code);
        EXPECT_FALSE(a.session);
        EXPECT_FALSE(a.idle) << "an error never reports an idle queue";
        // Compared in both directions: the message has to appear with code 14 and has to be absent
        // with every other error.
        EXPECT_EQ(logs().contains("API not supported on this platform"), c.code == 14);
    }
}

TEST_F(NFSessionTest, TwoClientsUICCSessionsRunInTurnAndTheIdleControllerRoutesNothing) {
    Client& first = connect();
    Client& second = connect();
    // Taken after both clients have connected, so the later comparison counts opens caused by the
    // sessions.
    const uint32_t opensBefore = DriverSimulator::shared().counts().open;

    Answer a = queueUICC(first, 11);
    Answer b = queueUICC(second, 22);
    Answer c = queueUICC(first, 33);
    ASSERT_TRUE(a.session && b.session && c.session);
    // The flag tells whether the queue was idle when the request came: true for the first session,
    // false for the two that find it running.
    EXPECT_TRUE(a.idle);
    EXPECT_FALSE(b.idle);
    EXPECT_FALSE(c.idle);
    EXPECT_EQ(first.callbacks->heard, (Lines{"start 11"}));
    EXPECT_TRUE(second.callbacks->heard.empty());
    EXPECT_EQ(currentIdentifier(), a.session);
    EXPECT_TRUE(routingIs(0, 2, 0)) << "the UICC gets the field";
    // The running session is not counted: of three sessions one runs and two wait.
    EXPECT_EQ(manager->queuedSessionCount(), 2u);
    EXPECT_GT(DriverSimulator::shared().counts().open, opensBefore);

    // Turns go by order of request and not by client: 11, then 22 of the other client, then 33,
    // although 11 and 33 belong to the same one.
    EXPECT_TRUE(end(first, a.session));
    EXPECT_EQ(second.callbacks->heard, (Lines{"start 22"}));
    EXPECT_EQ(first.callbacks->heard, (Lines{"start 11"})) << "the UICC client is not told of the end";
    EXPECT_EQ(currentIdentifier(), b.session);

    EXPECT_TRUE(end(second, b.session));
    EXPECT_EQ(first.callbacks->heard, (Lines{"start 11", "start 33"}));
    EXPECT_TRUE(routingIs(0, 2, 0));

    EXPECT_TRUE(end(first, c.session));
    EXPECT_FALSE(manager->currentSession());
    // With nobody waiting, the last end clears the routing. The manager's table is checked here
    // and the controller's last configuration just below, so the two cannot drift apart unnoticed.
    EXPECT_TRUE(routingIs(0, 0, 0));
    ASSERT_FALSE(routings().empty());
    EXPECT_EQ(routings().back().uicc, 0);
    // A count of zero shows that no driver session leaked; the missing "Session over released"
    // line below shows that none was closed twice.
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0) << "every driver session opened was closed";
    EXPECT_FALSE(DriverSimulator::shared().stackLoaded());
    EXPECT_FALSE(logs().contains("Session over released"));
}

TEST_F(NFSessionTest, EachRemovalCaseEndsTheSessionItApplies) {
    std::optional<bool> idle;
    auto running = queueRecording("running", &idle);
    EXPECT_EQ(idle, true);
    auto waiting = queueRecording("waiting", &idle);
    EXPECT_EQ(idle, false);
    auto last = queueRecording("last", &idle);
    // The waiting sessions have recorded nothing, not even "will": preparation happens when a
    // session's turn comes, not when it is queued.
    EXPECT_EQ(steps, (Lines{"running will", "running start"}));

    // A waiting session ends without ever starting; the running one is not disturbed.
    steps.clear();
    // Code 3 is what a dequeued session is told, whether it was waiting, as here, or running, as
    // in the next step.
    manager->dequeueSession(waiting);
    drain();
    EXPECT_EQ(steps, (Lines{"waiting end 3"}));
    EXPECT_EQ(manager->currentSession(), running);

    // The running one ends and the next starts.
    steps.clear();
    manager->dequeueSession(running);
    drain();
    // The order matters: the old session is told of its end before the next one is asked to
    // prepare.
    EXPECT_EQ(steps, (Lines{"running end 3", "last will", "last start"}));

    // Ending the running one without starting the next leaves the controller to a later start.
    steps.clear();
    auto after = queueRecording("after");
    // With false the running session ends while "after" stays queued, and it starts when
    // maybeStartNextSession is called.
    manager->dequeueSession(last, false);
    drain();
    EXPECT_EQ(steps, (Lines{"last end 3"}));
    EXPECT_FALSE(manager->currentSession());
    // The start is posted to the manager's work queue rather than called from the test's thread.
    // The block holds its own reference, so the manager lives until it has run.
    manager->workQueue()->async([m = manager] { m->maybeStartNextSession(); });
    drain();
    EXPECT_EQ(steps, (Lines{"last end 3", "after will", "after start"}));

    // A session the queue no longer knows.
    logs().clear();
    manager->dequeueSession(waiting);
    drain();
    EXPECT_TRUE(logs().contains("Session is not active or queued"));

    // Its own end: once removed, a second end is refused and the reply still runs; two ends that
    // arrive before the first removal find the session gone at the second.
    steps.clear();
    logs().clear();
    int replies = 0;
    // Both ends are sent before a drain, so neither sees the session as ended yet. The first
    // removes it and the second finds it unknown: two replies, but one "end 3" step and no
    // "Already ended".
    after->endSession([&] { ++replies; });
    after->endSession([&] { ++replies; });
    drain();
    EXPECT_EQ(replies, 2);
    EXPECT_EQ(steps, (Lines{"after end 3"}));
    EXPECT_TRUE(logs().contains("Session is not active or queued"));
    EXPECT_FALSE(logs().contains("Already ended"));
    // After the drain the session knows that it has ended, so this end is turned away earlier and
    // with another message. The reply raises the count from 2 to 3; the call after it shows that
    // an end without a reply is accepted.
    after->endSession([&] { ++replies; });
    after->endSession(nullptr);
    drain();
    EXPECT_EQ(replies, 3);
    EXPECT_TRUE(logs().contains("Already ended"));
    // Having ended does not undo having started: both flags stay true.
    EXPECT_TRUE(after->didStart());
    EXPECT_TRUE(after->didEnd());
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
}

TEST_F(NFSessionTest, ASessionWhoseRoutingFailsEndsWithStackErrorAndTheNextStarts) {
    // This mode routes to the embedded secure element, as the table (1, 0, 0) below shows, in
    // contrast to the UICC's (0, 2, 0).
    constexpr uint32_t kWired = 1;
    Client& client = connect();
    ASSERT_TRUE(queueUICC(client, 1).session);  // holds the controller while the others queue
    auto refused = queueRecording("refused", nullptr, kWired);
    auto next = queueRecording("next", nullptr, kWired);
    steps.clear();

    // Armed once both recording sessions wait, so the single refusal falls on the routing of
    // "refused" and is used up when "next" starts.
    DriverSimulator::shared().refuseNextConfigurations(1);
    ASSERT_TRUE(end(client, manager->currentSession()->identifier()));
    // The failed session is prepared and then ended with code 15 without having started, and the
    // queue moves on by itself: no further call is needed to start "next".
    EXPECT_EQ(steps, (Lines{"refused will", "refused end 15", "next will", "next start"}));
    EXPECT_TRUE(logs().contains("Failed to change mode"));
    EXPECT_EQ(manager->currentSession(), next);
    EXPECT_TRUE(routingIs(1, 0, 0));
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 2) << "the running session's and the routing's";

    // A start whose own driver session could not be opened closes none at its end.
    manager->dequeueSession(next);
    drain();
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
    steps.clear();
    // The one failing open hits the session's own driver session; the routing's open comes after
    // it and succeeds. The end must therefore release one and not two, which the zero count and
    // the missing over-release message confirm.
    DriverSimulator::shared().failNextOpens(1);
    auto again = queueRecording("again", nullptr, kWired);
    EXPECT_EQ(steps, (Lines{"again will", "again start"})) << "routing opens its own driver session";
    manager->dequeueSession(again);
    drain();
    EXPECT_FALSE(manager->currentSession());
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
    EXPECT_FALSE(logs().contains("Session over released"));
    EXPECT_TRUE(routingIs(0, 0, 0));
}

TEST_F(NFSessionTest, ClosingAConnectionEndsItsCurrentAndQueuedSessionsAndStartsTheNext) {
    Client& leaving = connect();
    Client& staying = connect();
    // The leaving client owns one running and one waiting session, so closing its connection has
    // to cover both kinds of removal.
    Answer running = queueUICC(leaving, 1);
    Answer queued = queueUICC(leaving, 2);
    Answer next = queueUICC(staying, 3);
    ASSERT_TRUE(running.session && queued.session && next.session);

    leaving.connection->invalidate();
    drain();
    // One line for each of the leaving client's two sessions; the staying client's session is not
    // among them.
    EXPECT_EQ(logs().count("Ending session"), 2u);
    EXPECT_EQ(leaving.callbacks->heard, (Lines{"start 1"})) << "the queued one never started";
    EXPECT_EQ(staying.callbacks->heard, (Lines{"start 3"}));
    EXPECT_EQ(currentIdentifier(), next.session);
    EXPECT_EQ(manager->queuedSessionCount(), 0u);

    // The closed client's sessions are gone for good: another client cannot end them, and
    // cannot end a session that is not its own.
    logs().clear();
    // The reply comes although the end is refused; the log line and the unchanged current session
    // show that nothing was ended.
    EXPECT_TRUE(end(staying, running.session));
    EXPECT_TRUE(logs().contains("Session is not active or queued"));
    EXPECT_EQ(currentIdentifier(), next.session);
    EXPECT_TRUE(end(staying, next.session));
    EXPECT_FALSE(manager->currentSession());
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
}

TEST_F(NFSessionTest, AClientCannotEndAnotherClientsSession) {
    Client& owner = connect();
    Client& other = connect();
    Answer a = queueUICC(owner, 1);
    // An end from a client that does not own the session is logged like one for an unknown
    // identifier, and the session goes on running.
    EXPECT_TRUE(end(other, a.session));
    EXPECT_TRUE(logs().contains("Session is not active or queued"));
    EXPECT_EQ(currentIdentifier(), a.session);
    // Its owner ends it; a second end of the owner's is told it has ended.
    EXPECT_TRUE(end(owner, a.session));
    EXPECT_FALSE(manager->currentSession());
    logs().clear();
    // The owner gets a different message from the stranger above, so the manager still knows whose
    // session this was after its end.
    EXPECT_TRUE(end(owner, a.session));
    EXPECT_TRUE(logs().contains("Already ended"));
}

TEST_F(NFSessionTest, AnEndedSessionIsAlreadyEndedHoweverLongAgoAndOnlyIdentifiersNeverMadeAreNotActive) {
    Client& client = connect();
    Client& other = connect();
    Answer first = queueUICC(client, 1);
    Answer detect = queueFieldDetect(client, 2);
    ASSERT_TRUE(first.session && detect.session);
    EXPECT_TRUE(end(client, first.session));
    EXPECT_TRUE(end(client, detect.session));
    // Later sessions, of this client and another, come and go after the first ones' objects.
    for (uint64_t callback = 3; callback < 6; ++callback) {
        EXPECT_TRUE(end(client, queueUICC(client, callback).session));
        EXPECT_TRUE(end(other, queueUICC(other, callback).session));
    }
    // Left running so that the final check has a session which a wrongly matched end could
    // disturb.
    Answer running = queueUICC(client, 9);
    ASSERT_TRUE(running.session);

    struct Case {
        const char* name;
        Client* caller;
        uint64_t session;
        const char* logged;
        const char* notLogged;
    };
    // The first and third rows use the same identifier and differ just in the caller: its owner
    // hears "Already ended", the other client "not active or queued". The last row adds 1000 to
    // the newest identifier to get one that was not handed out in this test.
    const Case cases[] = {
        {"long ended, queued kind", &client, *first.session, "Already ended", "Session is not active or queued"},
        {"long ended, field detect", &client, *detect.session, "Already ended", "Session is not active or queued"},
        {"another client's", &other, *first.session, "Session is not active or queued", "Already ended"},
        {"never made", &client, *running.session + 1000, "Session is not active or queued", "Already ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        EXPECT_TRUE(end(*c.caller, c.session)) << "the reply still comes";
        EXPECT_TRUE(logs().contains(c.logged));
        EXPECT_FALSE(logs().contains(c.notLogged));
    }
    EXPECT_EQ(currentIdentifier(), running.session) << "none of those ends touched the running session";
}

TEST_F(NFSessionTest, FieldDetectSessionsRunBesideTheQueueAndTheLastOneAppliesTheSwitch) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent);
        // The preference is set before the manager is remade, so that the new manager starts with
        // it.
        kestros::prefs::UserDefaults::standard().setBool(persistent, kNFFieldDetectPreferenceKey);
        makeManager();
        Client& w = connect();
        if (persistent) {
            EXPECT_TRUE(manager->fieldDetectEnabled());
        }
        Answer one = queueFieldDetect(w, 5);
        Answer two = queueFieldDetect(w, 6);
        ASSERT_TRUE(one.session && two.session);
        EXPECT_TRUE(manager->fieldDetectEnabled());
        EXPECT_EQ(manager->fieldDetectSessionCount(), 2u);
        // Both sessions start without waiting for each other, unlike queued ones.
        EXPECT_EQ(w.callbacks->heard, (Lines{"start 5", "start 6"}));
        EXPECT_TRUE(end(w, one.session));
        EXPECT_TRUE(manager->fieldDetectEnabled()) << "one still runs";
        EXPECT_TRUE(end(w, two.session));
        // The last end returns detection to what the preference says: off in the first round,
        // still on in the second.
        EXPECT_EQ(manager->fieldDetectEnabled(), persistent);
        EXPECT_EQ(manager->fieldDetectSessionCount(), 0u);
    }
}

TEST_F(NFSessionTest, AFieldDetectSessionStartsAtOnceWhileAUICCSessionRunsAndHearsAPresentField) {
    Client& payer = connect();
    Client& watcher = connect();
    ASSERT_TRUE(queueUICC(payer, 1).session);
    // The field and the technology event arrive before the watcher's session exists, so what it
    // hears later must come from the state the driver wrapper has kept.
    ASSERT_TRUE(DriverSimulator::shared().fieldChanged(true));
    kestros::nfc::DriverEvent tech;
    tech.slot = 6;
    // Entries 0 and 2 are what the wrapper turns into type A and type F, as the check on the
    // event's technology below confirms.
    tech.technology[0] = 1;
    tech.technology[2] = 1;
    ASSERT_TRUE(DriverSimulator::shared().inject(tech));
    // Two waits are needed: first for the simulator to hand over its events, then for the
    // manager's queues to work through them.
    DriverSimulator::shared().waitUntilDelivered();
    drain();
    ASSERT_TRUE(manager->driverWrapper()->fieldPresent());
    auto event = manager->driverWrapper()->technologyEvent();
    ASSERT_TRUE(event);
    ASSERT_EQ(event->technology(), NFTechnologyEvent::kTypeA | NFTechnologyEvent::kTypeF);

    Answer a = queueFieldDetect(watcher, 9);
    ASSERT_TRUE(a.session);
    EXPECT_FALSE(a.error);
    // The expected text is built from the kept event, so the check is that the session is told
    // exactly what the wrapper holds, after "start" and "field".
    const std::string technology =
        std::to_string(event->technology()) + " " + std::to_string(event->valueAddedServiceMode());
    EXPECT_EQ(watcher.callbacks->heard, (Lines{"start 9", "field 9 1", "tech 9 " + technology}));
    EXPECT_TRUE(manager->currentSession()) << "the running session keeps the controller";
}

TEST_F(NFSessionTest, AFieldDetectSessionThatCannotTurnDetectionOnIsRemoved) {
    Client& client = connect();
    // The refused configuration is the one that would turn detection on for the new session.
    DriverSimulator::shared().refuseNextConfigurations(1);
    Answer a = queueFieldDetect(client, 4);
    EXPECT_TRUE(a.session) << "the request is answered before detection is asked for";
    EXPECT_TRUE(client.callbacks->heard.empty()) << "its client is not told";
    EXPECT_EQ(manager->fieldDetectSessionCount(), 0u);
    EXPECT_FALSE(manager->fieldDetectEnabled());
    EXPECT_EQ(manager->driverWrapper()->sessionCount(), 0);
    logs().clear();
    EXPECT_TRUE(end(client, a.session));
    // The removed session counts as ended for its owner, although it did not report a start to its
    // client.
    EXPECT_TRUE(logs().contains("Already ended"));
}

TEST_F(NFSessionTest, ASuspendedClientsSessionsEndItsCallbacksGoAndTheNextStartsOnceAfterwards) {
    Client& suspended = connect();
    Client& waiting = connect();
    ASSERT_EQ(manager->connectionCount(), 2u);
    namespace scene = kestros::scene;
    // The table entries use the process ids given in connect; that is how a change of application
    // state is matched to a client's connection.
    scene::ProcessTable::setProcess({suspended.pid, "com.quillon.wallet", scene::kApplicationStateForegroundRunning});
    scene::ProcessTable::setProcess({waiting.pid, "com.quillon.passes", scene::kApplicationStateForegroundRunning});
    drain();
    // Each registration adds a callback object apart from the sessions, so the handler count is 2
    // here and has to fall to 1 with the suspension.
    suspended.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(70));
    waiting.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(80));
    Answer running = queueUICC(suspended, 1);
    Answer queuedToo = queueUICC(suspended, 2);
    Answer next = queueUICC(waiting, 3);
    ASSERT_TRUE(running.session && queuedToo.session && next.session);
    EXPECT_EQ(manager->callbackHandlerCount(), 2u);

    scene::ProcessTable::setState(suspended.pid, scene::kApplicationStateSuspended);
    drain();
    EXPECT_EQ(manager->connectionCount(), 1u) << "the suspended client's connection is invalidated";
    EXPECT_EQ(manager->callbackHandlerCount(), 1u) << "its callback object is dropped";
    EXPECT_TRUE(logs().contains("Removing listener"));
    // Its absence shows that the clean-up did not try to remove a session that was already gone,
    // though both the suspension and the closed connection concern the same sessions.
    EXPECT_FALSE(logs().contains("Session is not active or queued"));
    EXPECT_EQ(suspended.callbacks->heard, (Lines{"start 1"}));
    EXPECT_EQ(waiting.callbacks->heard, (Lines{"start 3"})) << "the next session starts once";
    EXPECT_EQ(currentIdentifier(), next.session);
    EXPECT_EQ(manager->queuedSessionCount(), 0u);
}

TEST_F(NFSessionTest, AClosedClientsLateCleanUpLeavesTheNextClientsRecordAlone) {
    // Round after round the client that joined last leaves while the work queue is held, so
    // its clean-up waits there; the next one connects, registers and queues a session before
    // that clean-up runs. Its connection may take the address the leaving one's had.
    Client* leaving = &connect();
    leaving->proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(uint64_t(100));
    ASSERT_TRUE(queueUICC(*leaving, 100).session);
    for (uint64_t round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        // While the work queue is held, the leaving client's clean-up stays pending, yet
        // connecting and queueing are still answered. This puts the new client's record in place
        // before the old one's clean-up runs.
        manager->workQueue()->suspend();
        leaving->connection->invalidate();
        drain();
        Client& next = connect();
        const uint64_t callback = 100 + round;
        next.proxy().call<&NFHardwareManagerInterface::registerForCallbacks>(callback);
        Answer session = queueUICC(next, callback);
        ASSERT_TRUE(session.session);
        // Now the held work runs: the old client's clean-up ends its session, and the new client's
        // session takes its turn.
        manager->workQueue()->resume();
        drain();

        EXPECT_EQ(manager->connectionCount(), 1u);
        EXPECT_EQ(manager->callbackHandlerCount(), 1u) << "the leaving one's callback object is gone, the next's stays";
        // In round 1 the leaving client has heard "start 100" and the next one "start 101"; in
        // round 8 it is 107 and 108.
        EXPECT_EQ(leaving->callbacks->heard, (Lines{"start " + std::to_string(callback - 1)}));
        EXPECT_EQ(next.callbacks->heard, (Lines{"start " + std::to_string(callback)}))
            << "the leaving one's session ended, the next's runs";
        ASSERT_EQ(currentIdentifier(), session.session);
        auto serverSide = manager->currentSession()->connection();
        ASSERT_TRUE(serverSide);
        // If the late clean-up had removed the next client's record instead of its own, this count
        // would fall below 2.
        EXPECT_EQ(manager->proxyObjectCount(*serverSide), 2u) << "its session and its callback object";
        leaving = &next;
    }

    // The last client's own close finds its record whole.
    leaving->connection->invalidate();
    drain();
    EXPECT_EQ(manager->callbackHandlerCount(), 0u);
    EXPECT_FALSE(manager->currentSession());
    EXPECT_EQ(manager->connectionCount(), 0u);
}

}  // namespace
}  // namespace tapnard
