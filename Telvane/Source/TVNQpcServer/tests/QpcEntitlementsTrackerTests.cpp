#include <gtest/gtest.h>

#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementsTracker.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"

namespace telvane::testing {
namespace {

using namespace kestros::qpc;
using kestros::metrics::recorder;

std::vector<kestros::metrics::Record> trackerReports() {
    std::vector<kestros::metrics::Record> out;
    for (const auto& r : recorder().submissions()) {
        if (r.metricId == TVNQpcServerEntitlementsTracker::kMetricId) out.push_back(r);
    }
    return out;
}

size_t entryCount(const kestros::metrics::Record& r) {
    const kestros::plist::Value* list = r.payload.get("v0");
    return list ? list->size() : 0;
}

// Through the server: failures of real clients, with gathering switched on by the tracker's log
// level and a metrics connection in place.
class TrackerThroughServerTest : public QpcServerTest {
protected:
    void beforeServerCreated() override {
        mtx::metrics::resetMTXMetricsForTests();
        recorder().clear();
        mtx::metrics::initMTXMetrics(8);
        FNKLogServer::instance()->setDomainLevel("qpc.tracker", fku::level::kDebug);
    }
    void TearDown() override {
        QpcServerTest::TearDown();
        mtx::metrics::resetMTXMetricsForTests();
    }
};

TEST_F(TrackerThroughServerTest, FailuresBeforeNamingStayPendingUntilTheProcessCloses) {
    ClientIdentity id{{}, 4242, 1, "p"};
    auto first = connect(id);
    auto second = connect(id);
    first->send(QpcServerTest::makeRequest("kSecretThing"));
    first->registerFor(46);
    drain();
    EXPECT_TRUE(logged("Failed API Call Report: pending (kSecretThing, 4242)"));
    EXPECT_TRUE(logged("Failed Notification Report: pending (kFNKEventRegistrationStatus, 4242)"));
    EXPECT_TRUE(trackerReports().empty());
    first->whois("named", "laterprog");
    first->cancel();
    drain();
    EXPECT_TRUE(trackerReports().empty()) << "the process still has a connection";
    second->cancel();
    drain();
    EXPECT_TRUE(logged("Failed API Call Report: reporting kSecretThing for 4242[pid-4242]"));
    EXPECT_TRUE(logged("Failed Notification Report: reporting kFNKEventRegistrationStatus for 4242[pid-4242]"));
    EXPECT_EQ(trackerReports().size(), 2u);
    event::global::dumpState.fire();
    drain();
    EXPECT_TRUE(logged(" - unknown: requests=[kSecretThing], events=[46]"));
}

TEST_F(TrackerThroughServerTest, RepeatedFailureIsOneStatisticButTwoReports) {
    auto client = connect();
    client->whois("c", "repeater");
    client->send(QpcServerTest::makeRequest("kDenied"));
    client->send(QpcServerTest::makeRequest("kDenied"));
    drain();
    auto reports = trackerReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(entryCount(reports[0]), 1u);
    event::global::dumpState.fire();
    drain();
    EXPECT_TRUE(logged(" - repeater: requests=[kDenied], events=[]"));
}

class TrackerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        mtx::metrics::resetMTXMetricsForTests();
        recorder().clear();
        logWriter = std::make_shared<CapturingLogWriter>();
        FNKLogServer::instance()->addWriter(logWriter);
    }
    void TearDown() override {
        tracker.reset();
        drain();
        mtx::metrics::resetMTXMetricsForTests();
        DeviceTest::TearDown();
    }
    void make() {
        tracker = TVNQpcServerEntitlementsTracker::create(kestros::dispatch::Queue::createSerial("tracker"));
        drain();
    }
    bool logged(const std::string& text) {
        drain();
        for (const auto& l : logWriter->lines()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::shared_ptr<TVNQpcServerEntitlementsTracker> tracker;
    std::shared_ptr<CapturingLogWriter> logWriter;
};

TEST_F(TrackerTest, PendingListsStayBoundedForAClientThatNeverNamesItself) {
    make();
    tracker->execute_sync([&] {
        for (int i = 0; i < 1000; ++i) {
            tracker->reportFailedApiCall("kReq" + std::to_string(i), 77, "(pending)");
            tracker->reportFailedNotification(i % 180, 77, "(pending)");
        }
        EXPECT_EQ(tracker->pendingCount(), 2 * TVNQpcServerEntitlementsTracker::kMaxPending);
        tracker->flushPending(77);
        EXPECT_EQ(tracker->pendingCount(), 0u);
    });
    EXPECT_TRUE(logged("Failed API Call Report: reporting kReq999 for 77[pid-77]"));
    EXPECT_FALSE(logged("Failed API Call Report: reporting kReq0 for 77[pid-77]"));
}

TEST_F(TrackerTest, StatisticsStayBoundedWhateverTheClientsSend) {
    FNKLogServer::instance()->setDomainLevel("qpc.tracker", fku::level::kDebug);
    make();
    tracker->execute_sync([&] {
        ASSERT_TRUE(tracker->isGathering());
        for (int i = 0; i < 1000; ++i) tracker->reportFailedApiCall("kReq" + std::to_string(i), 5, "prog");
        tracker->reportFailedApiCall(std::string(10000, 'k'), 5, "other");
        for (int i = 0; i < 1000; ++i) tracker->reportFailedApiCall("kReq", 5, "prog" + std::to_string(i));
        const auto& stats = tracker->stats();
        EXPECT_EQ(stats.at("prog").requests.size(), TVNQpcServerEntitlementsTracker::kMaxNamesPerProgram);
        EXPECT_EQ(stats.at("other").requests.at(0).size(), TVNQpcServerEntitlementsTracker::kMaxNameLength);
        EXPECT_EQ(stats.size(), TVNQpcServerEntitlementsTracker::kMaxPrograms);
    });
}

TEST_F(TrackerTest, FlushTakesOnlyThatPid) {
    make();
    tracker->execute_sync([&] {
        tracker->reportFailedApiCall("kA", 1, "(pending)");
        tracker->reportFailedApiCall("kB", 2, "(pending)");
        tracker->flushPending(1);
        EXPECT_EQ(tracker->pendingCount(), 1u);
    });
    tracker->execute_sync([&] { tracker->handleDumpState(); });
    EXPECT_TRUE(logged("Pending requests: 2:kB"));
}

TEST_F(TrackerTest, WithoutMetricsNothingIsSubmittedButLinesAreWritten) {
    make();
    tracker->execute_sync([&] { tracker->reportFailedApiCall("kX", 5, "prog"); });
    EXPECT_TRUE(logged("Failed API Call Report: reporting kX for 5[prog]"));
    EXPECT_TRUE(trackerReports().empty());
    EXPECT_TRUE(logged("Tracker gathering stats = 0(logged=0, queriable=0)"));
    tracker->execute_sync([&] { tracker->handleDumpState(); });
    EXPECT_TRUE(logged("Stats: disabled"));
}

TEST_F(TrackerTest, FullReportOnQueryClearsTheStatistics) {
    mtx::metrics::initMTXMetrics(8);
    make();
    // Gathering off and nothing gathered: an empty report still goes out.
    mtx::metrics::getMetricsServerConnection()->query(TVNQpcServerEntitlementsTracker::kMetricId);
    drain();
    EXPECT_TRUE(logged("Full report submitted=1; gathered=0; sent=0"));
    ASSERT_EQ(trackerReports().size(), 1u);
    EXPECT_EQ(entryCount(trackerReports()[0]), 0u);

    FNKLogServer::instance()->setDomainLevel("qpc.tracker", fku::level::kDebug);
    tracker->execute_sync([&] {
        tracker->updateGathering();
        tracker->reportFailedApiCall("kA", 5, "prog");
        tracker->reportFailedNotification(16, 5, "prog");
        tracker->reportFailedApiCall("kA", 6, "pid-6");
    });
    recorder().clear();
    mtx::metrics::getMetricsServerConnection()->query(TVNQpcServerEntitlementsTracker::kMetricId);
    drain();
    EXPECT_TRUE(logged("Full report submitted=1; gathered=1; sent=3"));
    ASSERT_EQ(trackerReports().size(), 1u);
    EXPECT_EQ(entryCount(trackerReports()[0]), 3u);
    tracker->execute_sync([&] { EXPECT_TRUE(tracker->stats().empty()); });
}

}  // namespace
}  // namespace telvane::testing
