// Latency diagnostics against a loopback HTTP server on the test's own loop: each action timed on
// the manual clock, failures and refused actions left out, the report made once on the queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Daemon/VLDDiagnosticsManager.h"

namespace {

using namespace kestros;
using kestros::net::LoopbackHttpServer;
using kestros::vco::AceObject;
using kestros::vco::AceObjectPtr;

class DiagnosticsManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request& r) {
            LoopbackHttpServer::Response a;
            if (r.target == "/slow") clock().advance(std::chrono::milliseconds(1500));
            if (r.target == "/missing") a.status = 404;
            a.body = {'o', 'k'};
            return a;
        });
        // The requests run in drain() on this thread, in the manager's exchange mode.
        server->schedule(runloop::RunLoop::current(), "com.quillon.assistant.diagnostics.exchange");
    }
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    static AceObjectPtr action(const std::string& uri, const std::string& verb) {
        auto made = AceObject::newAceObjectWithDictionary(plist::Value::dictionary(
            {{"class", plist::Value("LatencyDiagnosticAction")},
             {"group", plist::Value(vco::VCODiagnosticsGroupIdentifier)},
             {"properties", plist::Value::dictionary({{"uri", plist::Value(uri)}, {"verb", plist::Value(verb)}})}}));
        return made ? *made : nullptr;
    }
    // Runs a configuration to its report; the report's entries as (uri, verb, latency).
    struct Entry {
        std::string uri, verb;
        int64_t latency;
    };
    std::vector<Entry> measure(const std::vector<AceObjectPtr>& actions, int* answers = nullptr) {
        auto command = vco::VCODIAGSetLatencyDiagnosticConfiguration::create();
        command->setObjectsProperty("diagnosticActions", actions);
        AceObjectPtr report;
        int calls = 0;
        manager->updateLatencyDiagnosticConfiguration(command, [&](AceObjectPtr r) {
            EXPECT_TRUE(queue->isCurrent());
            report = std::move(r);
            ++calls;
        });
        drain();
        EXPECT_EQ(calls, 1);
        if (answers) *answers = calls;
        std::vector<Entry> out;
        if (!report) {
            ADD_FAILURE() << "no report";
            return out;
        }
        EXPECT_EQ(report->encodedClassName(), "LatencyDiagnosticReport");
        for (const auto& r : report->objectsProperty("diagnosticReports"))
            out.push_back({r->stringProperty("uri").value_or(""), r->stringProperty("verb").value_or(""),
                           r->integerProperty("latency").value_or(-1)});
        return out;
    }

    std::unique_ptr<LoopbackHttpServer> server;
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("test.command-center");
    std::shared_ptr<VLDDiagnosticsManager> manager =
        VLDDiagnosticsManager::initWithQueue(queue, VLDDiagnosticsPolicy{"assistant.example", 4, std::chrono::seconds(5), true});
};

TEST_F(DiagnosticsManagerTest, NoActionsGiveAnEmptyReportAtOnce) {
    EXPECT_TRUE(measure({}).empty());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(DiagnosticsManagerTest, EachCompletedRequestIsTimedAndAFailedOneIsLeftOut) {
    const auto entries = measure({action(server->url("/slow"), "GET"), action("http://127.0.0.1:1/closed", "GET"),
                                  action(server->url("/missing"), "HEAD")});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].uri, server->url("/slow"));
    EXPECT_EQ(entries[0].verb, "GET");
    EXPECT_EQ(entries[0].latency, 1500000);
    // Any status counts: the request completed.
    EXPECT_EQ(entries[1].verb, "HEAD");
    // It started with the others, so the slow answer before it counts towards it too.
    EXPECT_EQ(entries[1].latency, 1500000);
    ASSERT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(server->requests()[1].method, "HEAD");
    EXPECT_TRUE(logged("Dispatching diagnostic request: GET " + server->url("/slow")));
    EXPECT_TRUE(logged("Could not complete GET http://127.0.0.1:1/closed"));
}

TEST_F(DiagnosticsManagerTest, ActionsAreReadFromTheCommandAsTheServerSendsIt) {
    // Decoded from the wire, the actions are plain dictionaries, not objects.
    auto command = vco::VCODIAGSetLatencyDiagnosticConfiguration::create();
    ASSERT_TRUE(command->setPropertyValue(
        "diagnosticActions",
        plist::Value::array({action("https://a.assistant.example/", "GET")->dictionary(), plist::Value(5)})));
    auto wire = AceObject::newAceObjectWithDictionary(command->dictionary());
    ASSERT_TRUE(wire);
    command = vco::VCOCast<vco::VCODIAGSetLatencyDiagnosticConfiguration>(*wire);
    ASSERT_TRUE(command);
    const auto actions = VLDDiagnosticsManager::_actionsFromConfiguration(command);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].uri, "https://a.assistant.example/");
    EXPECT_EQ(actions[0].verb, "GET");
}

TEST_F(DiagnosticsManagerTest, EqualActionsAreMeasuredSeparately) {
    const auto entries = measure({action(server->url("/a"), "GET"), action(server->url("/a"), "GET")});
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(DiagnosticsManagerTest, OnlyAFewSafeRequestsToTrustedHostsAreMade) {
    struct Case {
        const char* uri;
        const char* verb;
        bool allowed;
    } cases[] = {
        {"https://ace.assistant.example/ping", "GET", true},
        {"https://ASSISTANT.example/", "HEAD", true},
        {"https://ace.assistant.example/ping", "POST", false},
        {"https://ace.assistant.example/ping", "DELETE", false},
        {"https://assistant.example.attacker.test/", "GET", false},
        {"https://evilassistant.example/", "GET", false},
        {"http://ace.assistant.example/", "GET", false},
        {"http://10.0.0.1/", "GET", false},
        {"file:///etc/passwd", "GET", false},
        {"", "GET", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!manager->_refusalForAction(c.uri, c.verb).has_value(), c.allowed) << c.verb << " " << c.uri;

    // Without the loopback allowance plain http is refused even to this machine.
    auto strict = VLDDiagnosticsManager::initWithQueue(queue, VLDDiagnosticsPolicy{"assistant.example"});
    EXPECT_TRUE(strict->_refusalForAction(server->url("/"), "GET"));

    // A refused action is left out and never requested; beyond the cap nothing is requested.
    const auto entries = measure({action(server->url("/1"), "POST"), action(server->url("/2"), "GET"),
                                  action(server->url("/3"), "GET"), action(server->url("/4"), "GET"),
                                  action(server->url("/5"), "GET"), action(server->url("/6"), "GET")});
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(server->requests().size(), 3u);
}

TEST_F(DiagnosticsManagerTest, ALatencyBeyondThirtyTwoBitsIsHeldAtTheBound) {
    EXPECT_EQ(VLDDiagnosticsManager::_latencyMicroseconds(1.5), 1500000);
    EXPECT_EQ(VLDDiagnosticsManager::_latencyMicroseconds(-2.0), 0);
    EXPECT_EQ(VLDDiagnosticsManager::_latencyMicroseconds(3000.0), INT32_MAX);
}

}  // namespace
