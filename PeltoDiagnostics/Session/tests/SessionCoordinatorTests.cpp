// The session against the scripted diagnostics server: enrolment, profile, the polls and what
// each command does, the failure rule, sending results and unenrolment.
#include "PeltoDiagnostics/Session/tests/SessionTestSupport.h"

#include "kestros/device/DeviceInfo.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/telephony/CarrierInformation.h"

namespace diagnostics::testing {
namespace {

using kestros::plist::Value;

TEST_F(SessionTest, ScriptedTestRunsAndTheSessionArchives) {
    startServer({"Continue", "Continue", "Continue", "StartNewTest 2749", "SendTestResults", "Idle", "Archive"});
    makeDevice({{2749, 1.0}});
    runSession();

    EXPECT_EQ(server_->requests("enroll").size(), 1u);
    EXPECT_EQ(server_->requests("profile").size(), 1u);
    EXPECT_EQ(postedStates(), (std::vector<std::string>{"Idle", "Idle", "Idle", "Idle", "TestCompleted",
                                                        "SendResultsCompleted", "Idle"}));
    // The result of the test went up as JSON, from the test that ran.
    const auto results = server_->requests("results");
    ASSERT_EQ(results.size(), 1u);
    auto body = kestros::plist::decodeJson(results[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->getInt("test"), 2749);
    EXPECT_EQ((*body)["results"].getInt("s"), 0);
    EXPECT_TRUE(display_->saw("archived"));
    EXPECT_EQ(device_->coordinator()->state(), DAClientStateEnded);

    // A second between polls while the server says Continue, the test's second, none after the
    // result, and the wait after Idle.
    const auto t = requests_->pollTimes();
    ASSERT_EQ(t.size(), 7u);
    const double expected[] = {1, 1, 1, 1, 0, 1};
    for (size_t i = 0; i + 1 < t.size(); ++i) EXPECT_NEAR(t[i + 1] - t[i], expected[i], 0.2) << "after poll " << i + 1;
    EXPECT_TRUE(capture_->contains("[START NEW TEST] ("));
}

TEST_F(SessionTest, ThreeFailuresEndTheSessionWithTheFinalError) {
    startServer({"None", "None", "None"});
    makeDevice();
    runSession();

    EXPECT_EQ(postedStates(), (std::vector<std::string>{"Idle", "Idle", "Reset"}));
    EXPECT_EQ(device_->coordinator()->state(), DAClientStateFailed);
    EXPECT_TRUE(display_->saw("failure:" + DALocalizedString("TESTING_FINAL_ERROR")));
    EXPECT_TRUE(capture_->contains("[FINAL ERROR] ("));
    EXPECT_TRUE(capture_->contains(") state: 12"));
}

TEST_F(SessionTest, LongTestReportsInProgressUntilItFinishes) {
    // An 8 s-class test: longer than the 5 s wait.
    startServer({"StartNewTest 2749", "Continue", "Continue", "Continue", "SendTestResults", "Archive"});
    // Not a whole second: the test's end must not fall on the end of a wait.
    makeDevice({{2749, 7.5}});
    runSession();

    EXPECT_EQ(postedStates(), (std::vector<std::string>{"Idle", "TestInProgress", "TestInProgress", "TestInProgress",
                                                        "TestCompleted", "SendResultsCompleted"}));
    const auto t = requests_->pollTimes();
    ASSERT_GE(t.size(), 5u);
    // The 5 s wait, the 1 s back-off, a second, then the test's own end cuts the wait short.
    EXPECT_NEAR(t[1] - t[0], 6, 0.2);
    EXPECT_NEAR(t[2] - t[1], 1, 0.2);
    EXPECT_NEAR(t[3] - t[0], 7.5, 0.2);
    EXPECT_NEAR(t[4] - t[3], 0, 0.2);
}

TEST_F(SessionTest, SendPropertiesReportsTheProfileOrWhyNot) {
    struct Case {
        const char* items;
        bool matches;
    };
    const Case cases[] = {
        {R"([{"type":"Audio","identifier":"Codec"}])", true},
        {R"([{"type":"Storage","identifier":"x"}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        startServer({std::string("SendProperties {\"propertyItems\":") + c.items + "}", "Archive"});
        makeDevice();
        runSession();
        const auto p = polls();
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[1].getString("clientStatus"), "SendPropertiesCompleted");
        const Value* status = p[1].get("status");
        ASSERT_TRUE(status && status->isDictionary());
        if (c.matches) {
            EXPECT_EQ(status->getInt("code"), 0);
            EXPECT_TRUE((*status)["reason"].isNull());
            ASSERT_TRUE(p[1].get("data"));
            EXPECT_EQ(p[1]["data"]["propertyItems"].size(), 1u);
        } else {
            EXPECT_EQ(status->getInt("code"), -2);
            EXPECT_EQ(status->getString("reason"), DASendPropertiesErrorStatus().reasonForCode(-2));
            EXPECT_FALSE(p[1].get("data"));
        }
        device_.reset();
        server_.reset();
    }
}

TEST_F(SessionTest, UnenrolmentMidWaitEndsTheLoopAndCallsBackOnce) {
    startServer({"StartNewTest 2749"});
    makeDevice({{2749, 60.0}});
    DADeviceManager manager;
    manager.setParentDevice(device_);
    startDriver();
    manager.startClientStatusLoopsForAllDevices();
    // Into the test's interruptible back-off.
    ASSERT_TRUE(runUntil([&] { return device_->coordinator()->interruptibleState() || polls().size() >= 2; }, 60));
    stopDriver();

    std::atomic<int> called{0};
    const int64_t before = kestros::time::monotonicNanoseconds();
    std::thread drive([&] {
        // The unenrolment waits on the process clock; move it while it does.
        while (manager.isEnrolled(device_) || device_->coordinator()->isRunning()) {
            clock().advance(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(manager.isEnrolled(device_));
    manager.unenrollAllDevices();
    drive.join();
    const double waited = (kestros::time::monotonicNanoseconds() - before) / 1e9;
    EXPECT_LE(waited, 15.0);
    EXPECT_FALSE(device_->coordinator()->isRunning());
    EXPECT_EQ(postedStates().back(), "Unenroll");

    // The completion of the device's end ran once; a second unenrolment does nothing.
    device_->endClientStatusLoopWithCompletion([&] { ++called; });
    EXPECT_EQ(called.load(), 1);
    EXPECT_TRUE(capture_->contains("[ERROR] Attempted to unenroll a previously unenrolled device"));
    manager.unenrollAllDevices();
}

TEST_F(SessionTest, ResultNotSentIsReportedAsAnError) {
    startServer({"StartNewTest 2749", "SendTestResults", "Archive"},
                [](auto& options) { options.fail500.insert("results"); });
    makeDevice({{2749, 0.5}});
    runSession();
    const auto p = polls();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].getString("clientStatus"), "SendResultsCompleted");
    const Value* status = p[2].get("status");
    ASSERT_TRUE(status && status->isDictionary());
    EXPECT_EQ(status->getInt("code"), -1);
    EXPECT_TRUE(capture_->contains("[FILE] Error sending file"));
}

TEST_F(SessionTest, SessionIdentifierIsLoggedOnlyAsAPrefix) {
    startServer({"Continue", "Archive"});
    makeDevice();
    runSession();
    const auto ids = server_->sessionIds();
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_GT(ids[0].size(), 8u);
    EXPECT_TRUE(capture_->contains("[CONTINUE] (" + ids[0].substr(0, 8) + "...)"));
    for (const auto& m : capture_->messages()) {
        if (m.find("[CONTINUE]") != std::string::npos || m.find("[ARCHIVE]") != std::string::npos) {
            EXPECT_EQ(m.find(ids[0]), std::string::npos) << m;
        }
    }
}

TEST_F(SessionTest, SessionSettingsReachTheScreenAndGoBackWithTheNextPoll) {
    startServer({R"(UpdateSessionSettings {"displayDeviceIdentifier": true, "deviceIdentifier": "FIELD-7"})", "Idle",
                 "Archive"});
    makeDevice();
    runSession();
    EXPECT_TRUE(display_->saw("identifierShown"));
    EXPECT_TRUE(display_->saw("identifier:FIELD-7"));
    const auto p = polls();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].getString("clientStatus"), "SessionSettingsUpdateCompleted");
    EXPECT_EQ(p[1]["status"].getString("code"), "NoError");
    EXPECT_EQ(p[1]["data"].getString("deviceIdentifier"), "FIELD-7");
    // Idle is not taken in that state: a failure, not a wait.
    EXPECT_EQ(p[2].getString("clientStatus"), "SessionSettingsUpdateCompleted");
    EXPECT_TRUE(capture_->contains("[ERROR RETRY] ("));
}

TEST(DACoordinatorTexts, StatesAndCommands) {
    const std::pair<int64_t, const char*> states[] = {
        {-1, "Reset"}, {0, "unknown"}, {1, "unknown"}, {2, "unknown"}, {3, "unknown"}, {4, "Idle"},
        {5, "UIUpdateCompleted"}, {6, "TestInProgress"}, {7, "TestCompleted"}, {8, "unknown"},
        {9, "SendResultsInProgress"}, {10, "SendResultsCompleted"}, {11, "Paused"}, {12, "Reset"}, {13, "Unenroll"},
        {14, "SendPropertiesCompleted"}, {15, "SessionSettingsUpdateCompleted"}, {16, "unknown"}};
    for (const auto& [state, text] : states) EXPECT_EQ(DACoordinator::statusToString(state), text) << state;
    const std::pair<std::optional<std::string>, int64_t> commands[] = {
        {"Error", -1}, {"None", 0}, {"Idle", 1}, {"UpdateUI", 2}, {"StartNewTest", 3}, {"SendTestResults", 4},
        {"Pause", 5}, {"Resume", 6}, {"Continue", 7}, {"Abort", 8}, {"Archive", 9}, {"Exit", 10},
        {"SendProperties", 11}, {"UpdateSessionSettings", 12}, {"continue", 0}, {"", 0}, {std::nullopt, 0}};
    for (const auto& [text, value] : commands) EXPECT_EQ(DACoordinator::serverCommandFromString(text), value);
}

// The posted profile: the device facts that have a value, and the components without their nulls.
TEST_F(SessionTest, TheProfileLeavesOutEveryNull) {
    kestros::device::setAnswerForTests("MLBSerialNumber", std::nullopt);
    kestros::device::setAnswerForTests("WiFiAddress", std::nullopt);
    ASSERT_TRUE(kestros::telephony::setSubscriberCarrierName(std::nullopt).ok());
    ASSERT_TRUE(kestros::net::WiFiManagerClient::setDeviceAttached("en0", true));
    startServer({"Archive"});
    makeDevice();
    runSession();

    const auto posted = server_->requests("profile");
    ASSERT_EQ(posted.size(), 1u);
    auto body = kestros::plist::decodeJson(posted[0].body);
    ASSERT_TRUE(body && body->isDictionary());
    EXPECT_FALSE(body->contains("carrierName")) << body->description();
    EXPECT_FALSE(body->contains("mlbSerialNumber")) << body->description();
    EXPECT_TRUE(body->getString("deviceSerialNumber"));
    for (const auto& [key, value] : body->entries()) EXPECT_FALSE(value.isNull()) << key;
    const Value& components = (*body)["profile"];
    ASSERT_TRUE(components.isArray());
    bool sawWiFi = false;
    for (const auto& component : components.elements()) {
        ASSERT_TRUE(component.isDictionary());
        for (const auto& [key, value] : component.entries()) EXPECT_FALSE(value.isNull()) << key;
        if (component.getString("type") == std::optional<std::string>("WiFi")) {
            sawWiFi = true;
            EXPECT_FALSE(component.contains("wifiAddress")) << component.description();
        }
    }
    EXPECT_TRUE(sawWiFi) << components.description();
}

}  // namespace
}  // namespace diagnostics::testing
