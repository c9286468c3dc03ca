// The inspection server as another program sees it: kestrosctl, a separate process, asks the
// screen reader's inspection service. Only peers with the accessibility entitlements are served,
// request 7000 not for the graphics-priority entitlement alone, and the rotor name comes back
// under 7001.
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SpokelTouch/Core/SPTSystemServerInstance.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "SpokelTouch/Core/tests/SPTProcessTestSupport.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

using namespace spokeltouch;
using kestros::plist::Value;

namespace {

// Runs the inspection server inside the test process and kestrosctl as a child, so each request
// crosses a real process boundary. Command names the server hands on collect in dispatched_, which
// m_ guards because the server may call back on a thread other than the test's.
class SPTInspectionProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        SPTSystemServerInstance::Overrides o;
        // The last test looks for these two strings in kestrosctl's output. The overrides are
        // static state, installed before the server is constructed, and the nested braces make one
        // earlier request holding a single pair.
        o.rotorString = "Characters";
        o.previousRequests = std::vector<std::vector<std::pair<int32_t, std::string>>>{{{0, "Screen reader on"}}};
        SPTSystemServerInstance::setOverridesForTests(o);
        server_ = std::make_unique<SPTSystemServerInstance>();
        // Records only the command's name instead of acting on it. It is set before initServer, so
        // no request can arrive ahead of the recorder.
        server_->setDispatcherForTests([this](const std::shared_ptr<SPTEvent>& e) {
            std::lock_guard g(m_);
            dispatched_.push_back(e->command());
        });
        server_->initServer();
        ASSERT_TRUE(server_->server().isRunning());
    }
    void TearDown() override {
        // The dispatcher uses m_ and dispatched_, which are declared after server_ and so would be
        // destroyed before it. Resetting the server here keeps it from outliving them.
        server_.reset();
        SPTSystemServerInstance::setOverridesForTests({});
        ThreadedDeviceTest::TearDown();
    }
    void entitle(const Value& entitlements) {
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, entitlements));
    }
    // Blocks until kestrosctl has ended, so a test can check the status and the dispatched
    // commands right after. Standard error is merged into the text, so messages from either stream
    // can be searched for.
    std::pair<int, std::string> ctl(const std::string& args) {
        return spttest::runKestrosctl(KESTROSCTL_PATH, root(), args);
    }
    // Returns a copy taken under the lock, so a test compares it without holding m_.
    std::vector<std::string> dispatched() {
        std::lock_guard g(m_);
        return dispatched_;
    }

    std::unique_ptr<SPTSystemServerInstance> server_;
    std::mutex m_;
    std::vector<std::string> dispatched_;
};

}  // namespace

TEST_F(SPTInspectionProcessTest, APeerWithoutEntitlementsIsRefused) {
    auto [status, out] = ctl("ax inspect 7002");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("not entitled"), std::string::npos) << out;
    std::tie(status, out) = ctl(R"(ax inspect 7000 '{"command": 9}')");
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(dispatched().empty());
    // One refusal for 7002 and one for 7000.
    EXPECT_EQ(server_->server().refusedCount(), 2u);
}

TEST_F(SPTInspectionProcessTest, TheGraphicsPriorityEntitlementAloneDrivesNothing) {
    entitle(Value::dictionary({{"com.quillon.private.allow-explicit-graphics-priority", Value(true)}}));
    auto [status, out] = ctl(R"(ax inspect 7000 '{"command": 9}')");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("not entitled"), std::string::npos) << out;
    EXPECT_TRUE(dispatched().empty());
}

TEST_F(SPTInspectionProcessTest, TheInterfaceServerMayTriggerCommandsButNotReadSpeech) {
    entitle(Value::dictionary({{kSPTEntitlementUIServer, Value(true)}}));
    auto [status, out] = ctl(R"(ax inspect 7000 '{"command": 9}')");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"result\": true"), std::string::npos) << out;
    // Comparing the whole vector also proves that command 9 was dispatched exactly once.
    EXPECT_EQ(dispatched(), (std::vector<std::string>{"SPTEventCommandNextElement"}));
    // The entitlement that opened 7000 doesn't open 7002: the right is decided per request.
    std::tie(status, out) = ctl("ax inspect 7002");
    EXPECT_EQ(status, 1) << out;
}

TEST_F(SPTInspectionProcessTest, AnAccessibilityClientReadsPhrasesAndTheRotorUnder7001) {
    entitle(Value::dictionary({{kSPTEntitlementAccessibilityAPI, Value(true)}}));
    auto [status, out] = ctl("ax inspect 7002");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Screen reader on"), std::string::npos) << out;
    // The number asked for and the key in the answer differ: 7003 goes out, and the rotor string
    // comes back labelled 7001.
    std::tie(status, out) = ctl("ax inspect 7003");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"key\": 7001"), std::string::npos) << out;
    EXPECT_NE(out.find("Characters"), std::string::npos) << out;
    // Touch commands are for automation: refused outside inspector mode, with a typed answer.
    std::tie(status, out) = ctl(R"(ax inspect 7000 '{"command": 24, "argument": ["{1, 2}", 1]}')");
    // Status 0 with a false result differs from the status 1 an unentitled peer gets: the request
    // was accepted and answered, but the command wasn't run.
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"result\": false"), std::string::npos) << out;
    EXPECT_TRUE(dispatched().empty());
}
