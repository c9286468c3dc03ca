// The NFC client library against a scripted hardware-manager service in this process: session
// start and its failures, applet and emulation answers turned into booleans, session events to the
// delegate, a lost connection ending the session unexpectedly, and the secure element's serial.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/nfc/NFClient.h"
#include "kestros/nfc/NFClientWire.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/Heard.h"

namespace {

using namespace kestros::nfc;
namespace q = kestros::qpc;
using kestros::plist::Value;

constexpr char kEcho[] = "D27600008554657374010101";
constexpr auto kWait = std::chrono::seconds(10);

// Waits (bounded, real clock) for what other threads report.
using kestros::testing::Heard;

// The daemon's side as far as the library uses it; each answer as the test sets it.
class ScriptedManager final : public wire::HardwareManager,
                              public q::ListenerDelegate,
                              public std::enable_shared_from_this<ScriptedManager> {
public:
    void start() {
        listener_ = q::ObjectListener::forService(kNFClientServiceName);
        listener_->setDelegate(weak_from_this());
        listener_->resume();
    }
    bool shouldAcceptNewConnection(q::ObjectListener&, const q::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(wire::hardwareManagerInterface());
        c->setExportedObject<wire::HardwareManager>(shared_from_this());
        c->setRemoteObjectInterface(wire::callbacksInterface());
        {
            std::lock_guard l(m_);
            peer_ = c;
        }
        c->resume();
        return true;
    }
    void stop() {
        if (listener_) listener_->invalidate();
        q::ObjectConnection::Ptr p;
        {
            std::lock_guard l(m_);
            p = std::move(peer_);
        }
        if (p) p->invalidate();
    }

    void queueContactlessPaymentSession(uint64_t callback, QueuedReply reply) override {
        heard.add("queue " + std::to_string(callback));
        if (refuseSession) return reply(std::nullopt, false, kestros::Error("tapnard", 6, "Unknown Error"));
        const uint64_t session = 100 + callback;
        reply(session, true, std::nullopt);
        if (startSessions)
            q::ObjectConnection::current()->remoteObjectProxy<wire::Callbacks>().call<&wire::Callbacks::didStartSession>(
                callback, wire::ErrorOrNone());
    }
    void endSession(uint64_t session, std::function<void()> reply) override {
        heard.add("end " + std::to_string(session));
        reply();
    }
    void secureElements(SecureElementsReply reply) override {
        auto all = q::Object::array();
        for (const auto& e : elements) all->append(q::detail::Codec<std::shared_ptr<NFSecureElementInfo>>::encode(e));
        reply(all);
    }
    void setActivePaymentApplet(uint64_t session, std::shared_ptr<NFApplet> applet, bool makeDefault,
                                wire::OptionalBytes authorization, AppletReply reply) override {
        heard.add("applet " + std::to_string(session) + " " + (applet ? applet->identifier() : "none") + " default " +
                  std::to_string(int(makeDefault)) + (authorization ? " authorized" : " unauthorized"));
        if (silent) return;
        if (refuseApplet) return reply(nullptr, nullptr, kestros::Error("tapnard", 16, "Commmand Error"));
        reply(applet, nullptr, std::nullopt);
    }
    void startCardEmulation(uint64_t session, wire::OptionalBytes authorization, ErrorReply reply) override {
        heard.add("emulate " + std::to_string(session) + (authorization ? " authorized" : " unauthorized"));
        if (silent) return;
        reply(refuseEmulation ? wire::ErrorOrNone(kestros::Error("tapnard", 15, "Stack Error")) : std::nullopt);
    }

    q::Proxy<wire::Callbacks> callbacks() {
        std::lock_guard l(m_);
        return peer_->remoteObjectProxy<wire::Callbacks>();
    }
    q::ObjectConnection::Ptr peer() {
        std::lock_guard l(m_);
        return peer_;
    }

    Heard heard{kWait};
    std::atomic<bool> refuseSession{false}, startSessions{true}, refuseApplet{false}, refuseEmulation{false}, silent{false};
    std::vector<std::shared_ptr<NFSecureElementInfo>> elements;

private:
    std::mutex m_;
    q::ObjectListener::Ptr listener_;
    q::ObjectConnection::Ptr peer_;
};

class Delegate final : public NFContactlessPaymentSessionDelegate {
public:
    void contactlessPaymentSessionDidDetectField(NFContactlessPaymentSession&, bool present) override {
        heard.add(present ? "field 1" : "field 0");
    }
    void contactlessPaymentSessionDidSelectApplet(NFContactlessPaymentSession&, std::shared_ptr<NFApplet> a) override {
        heard.add("selected " + a->identifier());
    }
    void contactlessPaymentSessionDidEndUnexpectedly(NFContactlessPaymentSession&) override {
        heard.add("ended unexpectedly");
    }
    Heard heard{kWait};
};

// One completion, waited for.
struct Started {
    std::mutex m;
    std::condition_variable changed;
    bool done = false;
    std::shared_ptr<NFContactlessPaymentSession> session;
    std::optional<kestros::Error> error;
    bool wait() {
        std::unique_lock l(m);
        return changed.wait_for(l, kWait, [&] { return done; });
    }
    NFHardwareManager::SessionCompletion completion() {
        return [this](std::shared_ptr<NFContactlessPaymentSession> s, std::optional<kestros::Error> e) {
            std::lock_guard l(m);
            session = std::move(s);
            error = std::move(e);
            done = true;
            changed.notify_all();
        };
    }
};

class NFClientTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        manager = std::make_shared<NFHardwareManager>();
        daemon = std::make_shared<ScriptedManager>();
        daemon->start();
    }
    void TearDown() override {
        manager->resetForTests();
        daemon->stop();
        ThreadedDeviceTest::TearDown();
    }
    std::shared_ptr<NFContactlessPaymentSession> startSession(std::shared_ptr<NFSessionController>* controller = nullptr) {
        Started started;
        auto c = manager->startContactlessPaymentSession(started.completion());
        if (controller) *controller = c;
        EXPECT_TRUE(started.wait());
        EXPECT_FALSE(started.error);
        return started.session;
    }

    bool waitForLog(const std::string& text) {
        for (auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
            if (logs().contains(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::shared_ptr<NFHardwareManager> manager;
    std::shared_ptr<ScriptedManager> daemon;
};

TEST_F(NFClientTest, TheEchoAppletBecomesActiveWithoutAuthorizationAndTheSessionEventsReachTheDelegate) {
    std::shared_ptr<NFSessionController> controller;
    auto session = startSession(&controller);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->identifier(), 101u);
    auto delegate = std::make_shared<Delegate>();
    session->setDelegate(delegate);

    auto echo = NFApplet::appletWithDictionary(Value::dictionary({{"identifier", Value(std::string(kEcho))}}));
    ASSERT_TRUE(echo);
    EXPECT_TRUE(session->setActivePaymentApplet(echo, false, std::nullopt));
    EXPECT_TRUE(session->startCardEmulation(std::nullopt));
    EXPECT_EQ(daemon->heard.lines(),
              (std::vector<std::string>{"queue 1", std::string("applet 101 ") + kEcho + " default 0 unauthorized",
                                        "emulate 101 unauthorized"}));

    daemon->callbacks().call<&wire::Callbacks::didDetectField>(uint64_t(1), true);
    daemon->callbacks().call<&wire::Callbacks::didSelectApplet>(uint64_t(1), std::string("d27600008554657374010101"));
    daemon->callbacks().call<&wire::Callbacks::didSelectApplet>(uint64_t(1), std::string("not hex"));  // dropped
    daemon->callbacks().call<&wire::Callbacks::didDetectField>(uint64_t(9), false);  // not this client's session
    daemon->callbacks().call<&wire::Callbacks::didDetectField>(uint64_t(1), false);
    ASSERT_TRUE(delegate->heard.waitFor("field 0"));
    EXPECT_EQ(delegate->heard.lines(),
              (std::vector<std::string>{"field 1", std::string("selected ") + kEcho, "field 0"}));

    controller->endSession();
    ASSERT_TRUE(daemon->heard.waitFor("end 101"));
    // Ended on purpose: losing the connection afterwards is no surprise.
    daemon->stop();
    ASSERT_TRUE(waitForLog("0 session(s) lost"));
    EXPECT_EQ(delegate->heard.lines().size(), 3u);
}

TEST_F(NFClientTest, RefusalsAndSilenceAreFalseAndARefusedSessionIsAnError) {
    manager->setTimeout(std::chrono::milliseconds(300));
    struct Case {
        const char* name;
        std::atomic<bool> ScriptedManager::* flag;
        bool applet, emulation;
    };
    const Case cases[] = {
        {"applet refused", &ScriptedManager::refuseApplet, false, true},
        {"emulation refused", &ScriptedManager::refuseEmulation, true, false},
        {"no answer", &ScriptedManager::silent, false, false},
    };
    auto echo = NFApplet::appletWithDictionary(Value::dictionary({{"identifier", Value(std::string(kEcho))}}));
    // A blocking call in a thread of its own, the manual clock moved until it returns.
    auto answer = [&](const std::function<bool()>& call) {
        std::atomic<int> result{-1};
        std::thread caller([&] { result = call() ? 1 : 0; });
        for (auto until = std::chrono::steady_clock::now() + kWait;
             result < 0 && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            clock().advance(std::chrono::milliseconds(50));
        }
        caller.join();
        return result == 1;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (*daemon).*c.flag = true;
        auto session = startSession();
        ASSERT_TRUE(session);
        EXPECT_EQ(answer([&] { return session->setActivePaymentApplet(echo, false, std::nullopt); }), c.applet);
        EXPECT_EQ(answer([&] { return session->startCardEmulation(std::nullopt); }), c.emulation);
        session->endSession();
        (*daemon).*c.flag = false;
    }
    EXPECT_TRUE(logs().contains("did not answer in time"));

    daemon->refuseSession = true;
    Started refused;
    manager->startContactlessPaymentSession(refused.completion());
    ASSERT_TRUE(refused.wait());
    EXPECT_FALSE(refused.session);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), 6);
}

TEST_F(NFClientTest, ALostConnectionEndsTheRunningSessionUnexpectedlyAndFailsAWaitingStart) {
    auto session = startSession();
    ASSERT_TRUE(session);
    auto delegate = std::make_shared<Delegate>();
    session->setDelegate(delegate);
    daemon->startSessions = false;
    Started waiting;
    manager->startContactlessPaymentSession(waiting.completion());
    ASSERT_TRUE(daemon->heard.waitFor("queue 2"));

    // The daemon goes away: the library hears an interruption.
    q::testing::interruptPeerOf(daemon->peer()->qpcConnection());
    ASSERT_TRUE(delegate->heard.waitFor("ended unexpectedly"));
    ASSERT_TRUE(waiting.wait());
    EXPECT_FALSE(waiting.session);
    EXPECT_TRUE(waiting.error);

    // The connection stays usable: the next session starts, and an invalidation ends it too.
    daemon->startSessions = true;
    auto next = startSession();
    ASSERT_TRUE(next);
    auto nextDelegate = std::make_shared<Delegate>();
    next->setDelegate(nextDelegate);
    daemon->stop();
    ASSERT_TRUE(nextDelegate->heard.waitFor("ended unexpectedly"));
    EXPECT_EQ(delegate->heard.lines(), std::vector<std::string>{"ended unexpectedly"}) << "told once";
}

TEST_F(NFClientTest, AppletsComeFromAHexIdentifierOnly) {
    struct Case {
        Value dictionary;
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        {Value::dictionary({{"identifier", Value(std::string("d2760000855465737401010a"))}}), "D2760000855465737401010A"},
        {Value::dictionary({{"identifier", Value(std::string(kEcho))}}), kEcho},
        {Value::dictionary({}), std::nullopt},
        {Value::dictionary({{"identifier", Value(int64_t(12))}}), std::nullopt},
        {Value::dictionary({{"identifier", Value(std::string("D27"))}}), std::nullopt},
        {Value::dictionary({{"identifier", Value(std::string("D2760X"))}}), std::nullopt},
        {Value::dictionary({{"identifier", Value(std::string(""))}}), std::nullopt},
        {Value(std::string(kEcho)), std::nullopt},
    };
    for (const auto& c : cases) {
        auto applet = NFApplet::appletWithDictionary(c.dictionary);
        EXPECT_EQ(applet ? std::optional<std::string>(applet->identifier()) : std::nullopt, c.identifier);
    }
}

TEST_F(NFClientTest, TheSerialNumberIsTheEmbeddedSecureElementsAndThereIsNoRegistrationInfo) {
    daemon->elements = {NFSecureElementInfo::make("uicc", "0001"), NFSecureElementInfo::make("embedded", "04A1B2C3D4")};
    EXPECT_EQ(manager->embeddedSecureElementSerialNumber(), "04A1B2C3D4");
    daemon->elements = {NFSecureElementInfo::make("uicc", "0001")};
    EXPECT_EQ(manager->embeddedSecureElementSerialNumber(), std::nullopt);
    EXPECT_EQ(NFRemoteAdminManager::sharedRemoteAdminManager().registrationInfo(), std::nullopt);

    daemon->stop();
    manager->resetForTests();
    EXPECT_EQ(manager->embeddedSecureElementSerialNumber(), std::nullopt) << "no daemon";
}

}  // namespace
