// The applications' NFC client library against the real daemon under the launcher, with the
// simulated controller: the library speaks the daemon's service as the daemon serves it. A
// diagnostics-style client (the echo applet, no authorization) gets card emulation within 5 s and
// hears the field and the selection; ending the session through its controller lets the next one
// start; a daemon that dies under a running session ends it unexpectedly.
//
// This test links the client library, never the daemon's own code, so that a selector, argument
// or record the two sides disagree on fails here.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/nfc/NFClient.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "TapnardProcessFixture.h"

namespace {

using kestros::plist::Value;
using namespace tapnard::process_test;
using namespace kestros::nfc;

constexpr const char* kEntitlement = "com.quillon.tapnard.hwmanager";
constexpr const char* kEcho = "D27600008554657374010101";
// The controller's routing for card emulation: embedded secure element and host.
constexpr const char* kCardEmulationRouting = "se=2 uicc=0 host=2";
// Nothing routed: the session queue's routing once the last session has ended.
constexpr const char* kOffRouting = "fieldDetect=0 se=0 uicc=0 host=0";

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
    Heard heard;
};

// A session request's completion, waited for.
struct Started {
    std::mutex m;
    std::condition_variable changed;
    bool done = false;
    std::shared_ptr<NFContactlessPaymentSession> session;
    std::optional<kestros::Error> error;

    template <class Duration>
    bool wait(Duration d) {
        std::unique_lock l(m);
        return changed.wait_for(l, d, [&] { return done; });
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

class NFClientUnderDaemonTest : public TapnardProcessTest {
protected:
    void SetUp() override {
        TapnardProcessTest::SetUp();
        ASSERT_TRUE(installDefaultDriverScenario());
        // A secure element whose operating system runs, with no migration pending.
        kestros::plist::Dictionary scenario(defaultDriverScenario());
        kestros::plist::Dictionary secureElement(*scenario.get("secureElement"));
        secureElement.set("OSMode", 2);
        secureElement.set("migrationState", 1);
        scenario.set("secureElement", secureElement.freeze());
        // Its registry holds the echo applet, personalized and not active, and takes its changes.
        auto rule = [](const char* request, const char* response, bool prefix) {
            return Value::dictionary({{"request", request}, {"prefix", prefix}, {"responses", Value::array({response})}});
        };
        scenario.set("rules", Value::array({
                                  rule("00A4040008A00000015100000000", "6F108408A000000151000000A5049F6501FF9000", false),
                                  rule("00A4040009A0000001514352530000", "9000", false),
                                  rule("80F24000", "61134F0CD276000085546573740101019F70020F009000", true),
                                  rule("80F001", "9000", true),
                              }));
        ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path(kDriverScenarioPath), scenario,
                                              kestros::plist::Format::Xml)
                        .ok());
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{kEntitlement, Value(true)}})));
        startTapnard();
        if (HasFatalFailure()) return;
        manager = std::make_shared<NFHardwareManager>();
    }
    void TearDown() override {
        if (manager) manager->resetForTests();
        showOutputOnFailure();
        if (HasFailure())
            std::cerr << "--- controller ---\n" << kestrosctlNfcOutput(root().string(), {"trace"}) << "\n";
        expectCleanStop();
        ThreadedDeviceTest::TearDown();
    }

    // The controller's trace, line by line.
    std::vector<std::string> traceLines() {
        std::vector<std::string> lines;
        std::string text = kestrosctlNfcOutput(root().string(), {"trace"});
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
    // Waits (real time, up to `until`) for a routing in the trace beyond its first `from` lines.
    bool routingAppears(const char* routing, size_t from, std::chrono::steady_clock::time_point until) {
        do {
            auto lines = traceLines();
            for (size_t i = from; i < lines.size(); ++i)
                if (lines[i].find("configuration ") != std::string::npos && lines[i].find(routing) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // A started session, within the harness's bound.
    std::shared_ptr<NFContactlessPaymentSession> startSession(std::shared_ptr<NFSessionController>* controller = nullptr) {
        Started started;
        auto c = manager->startContactlessPaymentSession(started.completion());
        if (controller) *controller = c;
        EXPECT_TRUE(started.wait(ProcessHarness::kWait)) << "no answer to the session request";
        EXPECT_FALSE(started.error) << (started.error ? started.error->description() : "");
        return started.session;
    }

    // A blocking call of the library, bounded in real time: its own bound runs on the test's
    // manual clock, which is moved past it only when the daemon gave no answer in time, so that
    // a call the daemon does not serve fails the test instead of hanging it.
    template <class Call>
    auto answered(Call call) {
        auto pending = std::async(std::launch::async, std::move(call));
        if (pending.wait_for(ProcessHarness::kWait) != std::future_status::ready) {
            ADD_FAILURE() << "the daemon did not answer";
            while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
                clock().advance(manager->timeout());
        }
        return pending.get();
    }

    std::shared_ptr<NFApplet> echo() {
        return NFApplet::appletWithDictionary(Value::dictionary({{"identifier", Value(std::string(kEcho))}}));
    }

    std::shared_ptr<NFHardwareManager> manager;
};

TEST_F(NFClientUnderDaemonTest, TheEchoAppletEmulatesWithoutAuthorizationWithinFiveSecondsAndTheControllerEndsIt) {
    // The secure element's records as the daemon describes them.
    const Value scenario = defaultDriverScenario();
    EXPECT_EQ(answered([&] { return manager->embeddedSecureElementSerialNumber(); }),
              scenario.get("secureElement")->get("serialNumber")->stringValue());
    EXPECT_EQ(NFRemoteAdminManager::sharedRemoteAdminManager().registrationInfo(), std::nullopt);

    const size_t before = traceLines().size();
    const auto asked = std::chrono::steady_clock::now();
    const auto limit = asked + std::chrono::seconds(5);

    Started started;
    auto controller = manager->startContactlessPaymentSession(started.completion());
    ASSERT_TRUE(controller);
    ASSERT_TRUE(started.wait(limit - std::chrono::steady_clock::now())) << "the session did not start within 5 s";
    ASSERT_FALSE(started.error) << started.error->description();
    auto session = started.session;
    ASSERT_TRUE(session);
    auto delegate = std::make_shared<Delegate>();
    session->setDelegate(delegate);

    auto applet = echo();
    ASSERT_TRUE(applet);
    ASSERT_TRUE(answered([&] { return session->setActivePaymentApplet(applet, false, std::nullopt); }));
    ASSERT_TRUE(answered([&] { return session->startCardEmulation(std::nullopt); }));
    EXPECT_TRUE(routingAppears(kCardEmulationRouting, before, limit)) << "no card emulation routing within 5 s";
    EXPECT_LE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));

    // The shared field callback and the session's selection reach the delegate.
    EXPECT_EQ(kestrosctlNfcOutput(root().string(), {"field", "on"}).find("error"), std::string::npos);
    EXPECT_TRUE(delegate->heard.waitFor("field 1"));
    EXPECT_EQ(kestrosctlNfcOutput(root().string(), {"select", kEcho}).find("error"), std::string::npos);
    EXPECT_TRUE(delegate->heard.waitFor(std::string("selected ") + kEcho));

    // Ended through the controller: the daemon routes nothing and gives the controller to the
    // next session.
    const size_t emulating = traceLines().size();
    controller->endSession();
    EXPECT_TRUE(routingAppears(kOffRouting, emulating, std::chrono::steady_clock::now() + ProcessHarness::kWait));
    auto next = startSession();
    EXPECT_TRUE(next) << "the ended session still holds the controller";
    const size_t started2 = traceLines().size();
    if (next) next->endSession();
    // The daemon is idle again before the test stops it.
    EXPECT_TRUE(routingAppears(kOffRouting, started2, std::chrono::steady_clock::now() + ProcessHarness::kWait));
    const auto heard = delegate->heard.lines();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "ended unexpectedly"), 0) << "ended on purpose";
}

TEST_F(NFClientUnderDaemonTest, ADaemonThatDiesEndsTheRunningSessionUnexpectedlyAndTheNextSessionStartsAgain) {
    auto session = startSession();
    ASSERT_TRUE(session);
    auto delegate = std::make_shared<Delegate>();
    session->setDelegate(delegate);
    ASSERT_TRUE(answered([&] { return session->setActivePaymentApplet(echo(), false, std::nullopt); }));
    const int pid = harness.pid(kLabel);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(delegate->heard.waitFor("ended unexpectedly")) << harness.output(kLabel);
    EXPECT_EQ(delegate->heard.lines(), std::vector<std::string>{"ended unexpectedly"}) << "told once";

    // The launcher takes the exit in before the client asks again, so that it starts the daemon
    // on demand rather than backing off from a crash with a client waiting.
    for (auto until = std::chrono::steady_clock::now() + ProcessHarness::kWait;
         harness.pid(kLabel) == pid && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The same connection reaches the daemon started again, and its session is a new one.
    auto next = startSession();
    ASSERT_TRUE(next);
    auto nextDelegate = std::make_shared<Delegate>();
    next->setDelegate(nextDelegate);
    ASSERT_TRUE(answered([&] { return next->setActivePaymentApplet(echo(), false, std::nullopt); }));
    const size_t running = traceLines().size();
    next->endSession();
    EXPECT_TRUE(routingAppears(kOffRouting, running, std::chrono::steady_clock::now() + ProcessHarness::kWait));
    EXPECT_TRUE(nextDelegate->heard.lines().empty());
}

}  // namespace
