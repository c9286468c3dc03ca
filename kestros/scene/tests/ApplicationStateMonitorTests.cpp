#include "kestros/scene/ApplicationStateMonitor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class ApplicationStateMonitorTest : public testing::DeviceTest {
protected:
    Process app(int32_t pid, int64_t state, std::string bundle = "com.example.app") {
        Process p;
        p.pid = pid;
        p.state = state;
        p.bundleIdentifier = std::move(bundle);
        p.bundleInfo = plist::Value::dictionary({{"UIBackgroundModes", plist::Value::array({"voip"})}});
        return p;
    }
};

TEST_F(ApplicationStateMonitorTest, ReportsEachChangeOnTheHandlerQueueInOrder) {
    auto queue = dispatch::Queue::createSerial("handler");
    auto monitor = ApplicationStateMonitor::create(queue);
    std::vector<plist::Value> reports;
    bool onQueue = true;
    monitor->setHandler([&](const plist::Value& r) {
        onQueue = onQueue && queue->isCurrent();
        reports.push_back(r);
    });
    ProcessTable::setProcess(app(100, kApplicationStateForegroundRunning));
    EXPECT_TRUE(ProcessTable::setState(100, kApplicationStateBackgroundRunning));
    EXPECT_TRUE(ProcessTable::setState(100, kApplicationStateBackgroundRunning));  // no change: no report
    EXPECT_TRUE(ProcessTable::setState(100, kApplicationStateSuspended));
    EXPECT_FALSE(ProcessTable::setState(101, kApplicationStateSuspended));
    EXPECT_TRUE(reports.empty());  // nothing runs before the queue does
    drain();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(onQueue);
    const int64_t expected[] = {8, 4, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].getInt(kApplicationStateProcessIDKey), 100);
        EXPECT_EQ(reports[i].getInt(kApplicationStateKey), expected[i]);
        EXPECT_EQ(reports[i].getString(kApplicationStateDisplayIDKey), "com.example.app");
    }
}

TEST_F(ApplicationStateMonitorTest, ProcessWithoutApplicationHasNoDisplayIdentifier) {
    auto monitor = ApplicationStateMonitor::create();
    std::vector<plist::Value> reports;
    monitor->setHandler([&](const plist::Value& r) { reports.push_back(r); });
    ProcessTable::setProcess(app(7, kApplicationStateBackgroundRunning, ""));
    drain();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].contains(kApplicationStateDisplayIDKey));
}

TEST_F(ApplicationStateMonitorTest, InvalidatedMonitorGetsNothingEvenWhenAlreadyQueued) {
    auto monitor = ApplicationStateMonitor::create();
    int reports = 0, infos = 0;
    monitor->setHandler([&](const plist::Value&) { ++reports; });
    ProcessTable::setProcess(app(5, kApplicationStateForegroundRunning));
    monitor->applicationInfoForPID(5, [&](const plist::Value&) { ++infos; });
    monitor->invalidate();
    monitor->invalidate();
    ProcessTable::setState(5, kApplicationStateBackgroundRunning);
    drain();
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(infos, 0);
    EXPECT_FALSE(monitor->isValid());
}

TEST_F(ApplicationStateMonitorTest, AnswersInformationAndBundleValuesByPid) {
    auto monitor = ApplicationStateMonitor::create();
    ProcessTable::setProcess(app(42, kApplicationStateBackgroundRunning));
    std::vector<plist::Value> infos;
    monitor->applicationInfoForPID(42, [&](const plist::Value& i) { infos.push_back(i); });
    monitor->applicationInfoForPID(43, [&](const plist::Value& i) { infos.push_back(i); });
    drain();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].getInt(kApplicationStateKey), 4);
    EXPECT_TRUE(infos[1].isDictionary());
    EXPECT_FALSE(infos[1].contains(kApplicationStateKey));

    auto modes = monitor->valueForKeyOfBundleInfo(42, "UIBackgroundModes");
    ASSERT_TRUE(modes && modes->isArray());
    EXPECT_EQ(modes->getString(size_t(0)), "voip");
    EXPECT_FALSE(monitor->valueForKeyOfBundleInfo(42, "CFBundleVersion"));
    EXPECT_FALSE(monitor->valueForKeyOfBundleInfo(43, "UIBackgroundModes"));

    ProcessTable::removeProcess(42);
    EXPECT_FALSE(ProcessTable::process(42));
}

TEST_F(ApplicationStateMonitorTest, EveryMonitorIsToldAndAReleasedOneIsForgotten) {
    int a = 0, b = 0;
    auto first = ApplicationStateMonitor::create();
    first->setHandler([&](const plist::Value&) { ++a; });
    {
        auto second = ApplicationStateMonitor::create();
        second->setHandler([&](const plist::Value&) { ++b; });
        ProcessTable::setProcess(app(9, kApplicationStateForegroundRunning));
        drain();
    }
    ProcessTable::setState(9, kApplicationStateSuspended);
    drain();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

}  // namespace
}  // namespace kestros::scene
