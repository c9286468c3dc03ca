// The call observer against the in-process call centre, and the motion manager against the
// simulated motion service.
#include <gtest/gtest.h>

#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/motion/MotionActivity.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Daemon/VLDCallObserver.h"
#include "velorad/Daemon/VLDMotionManager.h"

namespace {

using namespace kestros;

struct CallDelegate : VLDCallObserverDelegate {
    void vldCallStateChangedCallInProcess(bool inProcess) override {
        EXPECT_TRUE(dispatch::Queue::main()->isCurrent());
        reports.push_back(inProcess);
    }
    std::vector<bool> reports;
};

class CallObserverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        device::setAnswerForTests("HasBaseband", plist::Value(true));
        DWXCallCenter::resetForTests();
    }
    static DWXCallPtr call(const std::string& id, int status) {
        auto c = std::make_shared<DWXCall>(id);
        c->setStoredStatus(status);
        return c;
    }
    std::shared_ptr<VLDCallObserver> observer = VLDCallObserver::create();
    std::shared_ptr<CallDelegate> delegate = std::make_shared<CallDelegate>();
};

TEST_F(CallObserverTest, TwoCallsReportInProcessAndTheChangeBackToNoneReportsNot) {
    observer->startObservingCallStateWithDelegate(delegate);
    drain();
    EXPECT_TRUE(observer->isRegistered());
    EXPECT_TRUE(logs().contains("Starting observing call state"));
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call("call-1", 1), call("call-2", 2)}, nullptr);
    drain();
    ASSERT_FALSE(delegate->reports.empty());
    EXPECT_TRUE(delegate->reports.back());
    delegate->reports.clear();
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({}, call("call-2", 6));
    drain();
    ASSERT_FALSE(delegate->reports.empty());
    EXPECT_FALSE(delegate->reports.back());
}

TEST_F(CallObserverTest, ASecondStartRegistersNothingMoreAndOnlyReplacesTheDelegate) {
    auto second = std::make_shared<CallDelegate>();
    observer->startObservingCallStateWithDelegate(delegate);
    observer->startObservingCallStateWithDelegate(second);
    drain();
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call("call-1", 1)}, nullptr);
    drain();
    EXPECT_TRUE(delegate->reports.empty());
    EXPECT_EQ(second->reports, std::vector<bool>{true}) << "one registration, one report";
    size_t starts = 0;
    for (const auto& m : logs().messages()) starts += m.find("Starting observing call state") != std::string::npos;
    EXPECT_EQ(starts, 1u);
}

TEST_F(CallObserverTest, StoppingCallsTheCompletionAtOnceAndEndsTheReports) {
    bool done = false;
    observer->stopObservingCallStateWithCompletion([&] { done = true; });
    EXPECT_TRUE(done) << "a never-started observer still completes";
    EXPECT_FALSE(observer->isObserving());

    observer->startObservingCallStateWithDelegate(delegate);
    drain();
    done = false;
    observer->stopObservingCallStateWithCompletion([&] { done = true; });
    EXPECT_TRUE(done) << "without waiting for the main queue";
    drain();
    EXPECT_FALSE(observer->isRegistered());
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call("call-1", 1)}, nullptr);
    drain();
    EXPECT_TRUE(delegate->reports.empty());
}

TEST_F(CallObserverTest, WithoutTelephonyNothingIsObserved) {
    device::setAnswerForTests("HasBaseband", plist::Value(false));
    observer->startObservingCallStateWithDelegate(delegate);
    drain();
    EXPECT_FALSE(observer->isObserving());
    EXPECT_FALSE(observer->isRegistered());
    EXPECT_TRUE(logs().contains("Not observing call state, no telephony"));
}

TEST_F(CallObserverTest, ADestroyedObservingObserverLeavesNoRegistration) {
    observer->startObservingCallStateWithDelegate(delegate);
    drain();
    observer.reset();
    drain();
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call("call-1", 1)}, nullptr);
    drain();
    EXPECT_TRUE(delegate->reports.empty());
}

// ---- motion -----------------------------------------------------------------------------------------------

class MotionManagerTest : public kestros::testing::DeviceTest {
protected:
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("command centre");
    std::shared_ptr<VLDMotionManager> manager = std::make_shared<VLDMotionManager>();
};

TEST_F(MotionManagerTest, EveryActivityTypeAndConfidenceMapsToItsValueAndOthersToNone) {
    using namespace kestros::vco;
    const std::vector<std::pair<int64_t, std::optional<std::string>>> types = {
        {0, VCOMotionActivityUnknownValue},         {1, VCOMotionActivityFrozenValue},
        {2, VCOMotionActivityStaticValue},          {3, VCOMotionActivityMovingValue},
        {4, VCOMotionActivityWalkingValue},         {5, VCOMotionActivityDrivingValue},
        {6, VCOMotionActivityCyclingValue},         {7, VCOMotionActivitySemiStationaryValue},
        {8, VCOMotionActivityRunningValue},         {9, VCOMotionActivityMovingCoarseValue},
        {10, VCOMotionActivityInVehicleFrozenValue}, {11, VCOMotionActivityInVehicleStaticValue},
        {41, VCOMotionActivityWalkingSlowValue},    {52, VCOMotionActivityVehicularInHandValue},
        {56, VCOMotionActivityDrivingOtherValue},   {12, std::nullopt},
        {20, std::nullopt},                          {-1, std::nullopt},
    };
    for (const auto& [type, value] : types) EXPECT_EQ(VLDMotionManager::motionActivityForType(type), value) << type;
    const std::vector<std::pair<int64_t, std::optional<double>>> levels = {
        {0, 0.25}, {1, 0.5}, {2, 0.75}, {3, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [level, value] : levels) EXPECT_EQ(VLDMotionManager::motionConfidenceForLevel(level), value) << level;
}

TEST_F(MotionManagerTest, RecordsAreStoredOnTheGivenQueueAndTheLastOneStaysAfterStopping) {
    EXPECT_FALSE(manager->motionActivity());
    EXPECT_FALSE(manager->motionConfidence());
    manager->startUpdatingMotionActivityOnQueue(nullptr);
    EXPECT_FALSE(manager->isUpdating()) << "no queue, no updates";
    manager->startUpdatingMotionActivityOnQueue(queue);
    motion::SimulatedMotion::shared().deliverActivity({20, 2});
    drain();
    EXPECT_FALSE(manager->motionActivity()) << "type 20 has no value";
    EXPECT_EQ(manager->motionConfidence(), 0.75) << "its confidence still maps";
    motion::SimulatedMotion::shared().deliverActivity({8, 1});
    drain();
    EXPECT_EQ(manager->motionActivity(), vco::VCOMotionActivityRunningValue);
    manager->stopUpdatingMotionActivity();
    EXPECT_FALSE(manager->isUpdating());
    motion::SimulatedMotion::shared().deliverActivity({5, 0});
    drain();
    EXPECT_EQ(manager->motionActivity(), vco::VCOMotionActivityRunningValue) << "the last record stays";
    EXPECT_EQ(manager->motionConfidence(), 0.5);
}

}  // namespace
