#include "Telvane/Source/TVNQpcServer/QpcServerWatchdog.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/base/Assert.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace qpc = kestros::qpc;
namespace dispatch = kestros::dispatch;
namespace metrics = kestros::metrics;
using namespace std::chrono_literals;

// The daemon's own service as far as the watchdog sees it: answers pings by checking in, or
// ignores them.
class PingServer {
public:
    explicit PingServer(bool answers) {
        listener_ = qpc::qpc_connection_create(nullptr, nullptr);
        qpc::qpc_connection_set_event_handler(listener_, [this, answers](qpc::qpc_object_t peer) {
            if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
            peers_.push_back(peer);
            qpc::qpc_connection_set_event_handler(peer, [this, answers](qpc::qpc_object_t m) {
                if (qpc::qpc_get_type(m) != qpc::QPC_TYPE_DICTIONARY) return;
                ++pings;
                if (answers && qpc::qpc_dictionary_get_bool(m, QpcServerWatchdog::kWatchdogPingKey))
                    QpcServerWatchdog::checkInServer();
            });
            qpc::qpc_connection_resume(peer);
        });
        qpc::qpc_connection_resume(listener_);
    }
    ~PingServer() {
        for (auto& p : peers_) qpc::qpc_connection_cancel(p);
        qpc::qpc_connection_cancel(listener_);
    }
    qpc::qpc_endpoint_t endpoint() const { return qpc::qpc_endpoint_create(listener_); }
    int pings = 0;

private:
    qpc::qpc_connection_t listener_;
    std::vector<qpc::qpc_connection_t> peers_;
};

class QpcServerWatchdogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        QpcServerWatchdog::resetForTests();
        metrics::recorder().clear();
        writer_ = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer_);
        FNKLogServer::instance()->setDomainLevel("qpc.watchdog", fku::level::kDebug);
    }
    void TearDown() override {
        QpcServerWatchdog::resetForTests();
        drain();
        qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    int count(const std::string& text) {
        drain();
        int n = 0;
        for (const auto& l : writer_->lines()) n += l.text == text;
        return n;
    }
    std::vector<int64_t> metricValues(uint32_t id) {
        std::vector<int64_t> out;
        for (const auto& r : metrics::recorder().submissions())
            if (r.metricId == id) out.push_back(r.payload.getInt("value").value_or(-1));
        return out;
    }
    std::shared_ptr<RecordingWriter> writer_;
    dispatch::QueuePtr callbackQueue_ = dispatch::Queue::createSerial("TVNQpcServer::callback");
};

TEST_F(QpcServerWatchdogTest, AnsweredProbesAreAllWellAndPostNoMetric) {
    PingServer server(true);
    QpcServerWatchdog::start(server.endpoint(), callbackQueue_);
    advance(45s);
    EXPECT_EQ(server.pings, 3);
    EXPECT_EQ(count("Callback Watchdog: all is well!"), 3);
    EXPECT_EQ(count("Server Watchdog: all is well!"), 3);
    EXPECT_EQ(count("Server Watchdog: checkin"), 3);
    EXPECT_TRUE(writer_->has(fku::level::kDebug, "Callback Watchdog: all is well!"));
    EXPECT_TRUE(metrics::recorder().submissions().empty());
}

TEST_F(QpcServerWatchdogTest, BlockedCallbackQueueLagsThenSnapshotsThenEndsTheProcess) {
    PingServer server(true);
    QpcServerWatchdog::start(server.endpoint(), callbackQueue_);
    callbackQueue_->suspend();
    advance(15s);  // the probe that gets stuck
    advance(45s);
    for (int lag = 1; lag <= 3; ++lag) {
        std::string line = "Callback Watchdog: lagging by " + std::to_string(lag);
        EXPECT_TRUE(writer_->has(fku::level::kWarning, line)) << lag;
        EXPECT_TRUE(logs().contains("Telvane " + line)) << lag;
    }
    EXPECT_EQ(metricValues(0x800cf), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(metrics::recorder().ofKind(metrics::Kind::Stackshot).empty());

    advance(15s);
    EXPECT_TRUE(writer_->has(fku::level::kError, "Callback Watchdog: Failed! Lag is 4. Snapshotting"));
    EXPECT_TRUE(logs().contains("Telvane Callback Watchdog: Failed! Lag is 4. Snapshotting and will die."));
    auto shots = metrics::recorder().ofKind(metrics::Kind::Stackshot);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_NE(shots[0].name.find("Telvane QPC Callback Stall"), std::string::npos);
    EXPECT_NE(shots[0].name.find("0xc51c5100"), std::string::npos);
    EXPECT_TRUE(QpcServerWatchdog::callbackWatchdog().faulted);
    // The server side kept answering the whole time.
    EXPECT_EQ(count("Server Watchdog: all is well!"), 5);
    EXPECT_TRUE(metricValues(0x800d0).empty());

    EXPECT_THROW(advance(15s), kestros::AssertionFailure);
    EXPECT_TRUE(writer_->has(fku::level::kError,
                             "Callback Watchdog: QPC callback faulted and snapshotted. Crashing intentionally!"));
    EXPECT_TRUE(logs().contains(
        "Telvane Callback Watchdog: Failed! Watchdog: QPC callback faulted and snapshotted. Crashing intentionally!"));
    EXPECT_TRUE(logs().contains("Callback fault reached; crashing"));
    EXPECT_EQ(metricValues(0x800cf), (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(QpcServerWatchdogTest, UnansweredPingsLagTheServerWatchdog) {
    PingServer server(false);
    QpcServerWatchdog::start(server.endpoint(), callbackQueue_);
    advance(30s);
    EXPECT_EQ(server.pings, 2);
    EXPECT_EQ(count("Server Watchdog: lagging by 1"), 1);
    EXPECT_EQ(metricValues(0x800d0), std::vector<int64_t>{1});
    EXPECT_EQ(count("Callback Watchdog: all is well!"), 2);
}

// Start-up goes on when the endpoint gives no connection; the watchdog must not turn that into
// a stall and end the daemon.
TEST_F(QpcServerWatchdogTest, NoServerConnectionLeavesTheServerWatchdogIdle) {
    for (qpc::qpc_endpoint_t endpoint : {qpc::qpc_endpoint_t(), qpc::qpc_null_create(), qpc::qpc_string_create("x")}) {
        QpcServerWatchdog::resetForTests();
        EXPECT_EQ(qpc::qpc_get_type(QpcServerWatchdog::connectionFromEndpoint(endpoint)), qpc::QPC_TYPE_NULL);
        QpcServerWatchdog::start(endpoint, callbackQueue_);
        EXPECT_NO_THROW(advance(150s));
        EXPECT_EQ(QpcServerWatchdog::serverWatchdog().probesSent.load(), 0);
        EXPECT_FALSE(QpcServerWatchdog::serverWatchdog().faulted);
        EXPECT_FALSE(writer_->mentions("Server Watchdog: lagging"));
        EXPECT_TRUE(writer_->has(fku::level::kWarning, "Server Watchdog: no connection to the server; not probing it"));
    }
    EXPECT_TRUE(metrics::recorder().ofKind(metrics::Kind::Stackshot).empty());

    QpcServerWatchdog::resetForTests();
    PingServer server(true);
    QpcServerWatchdog::start(server.endpoint(), nullptr);
    EXPECT_NO_THROW(advance(150s));
    EXPECT_EQ(QpcServerWatchdog::callbackWatchdog().probesSent.load(), 0);
    EXPECT_EQ(server.pings, 10);
}

TEST_F(QpcServerWatchdogTest, SecondStartIsRefusedAndRestartKeepsTheCounts) {
    PingServer server(true);
    QpcServerWatchdog::start(server.endpoint(), callbackQueue_);
    advance(15s);
    try {
        QpcServerWatchdog::start(server.endpoint(), callbackQueue_);
        ADD_FAILURE() << "second start accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Santa's Little Helper is already watching!");
    }
    EXPECT_TRUE(QpcServerWatchdog::isRunning());
    advance(15s);
    EXPECT_EQ(server.pings, 2);

    QpcServerWatchdog::stop();
    EXPECT_FALSE(QpcServerWatchdog::isRunning());
    advance(60s);
    EXPECT_EQ(server.pings, 2);  // no probes while stopped
    QpcServerWatchdog::stop();   // nothing when not running

    QpcServerWatchdog::start(server.endpoint(), callbackQueue_);
    advance(15s);
    EXPECT_EQ(QpcServerWatchdog::callbackWatchdog().probesSent.load(), 3);
    EXPECT_EQ(QpcServerWatchdog::callbackWatchdog().probesReceived.load(), 3);
    EXPECT_EQ(QpcServerWatchdog::serverWatchdog().probesReceived.load(), 3);
    EXPECT_EQ(count("Server Watchdog: all is well!"), 3);
}

}  // namespace
