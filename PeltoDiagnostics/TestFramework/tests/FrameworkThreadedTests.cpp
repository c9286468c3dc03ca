// The cancel sheet with real worker threads: the button event arrives on the monitor's queue,
// finishing waits on a global queue's thread while the wearer answers on the main thread.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "FrameworkTestSupport.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics::testing {
namespace {

using kestros::plist::Value;
using namespace std::chrono_literals;

class FrameworkThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Moves the clock and serves the main queue until pred holds (bounded in real time).
    template <class Pred>
    bool until(Pred pred) {
        for (int i = 0; i < 2000; ++i) {
            if (pred()) return true;
            advance(50ms);
            std::this_thread::sleep_for(2ms);
        }
        return pred();
    }
    size_t resultCount() {
        std::lock_guard l(mutex);
        return results.size();
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<DATestResult>> results;
};

TEST_F(FrameworkThreadedTest, WearersCancelWhileTheWorkFinishesGivesMinus900) {
    AppWindow app;
    auto monitor = DAHIDButtonEventMonitor::sharedInstance();
    monitor->startMonitoring();
    auto manager = std::make_shared<DATestManager>();
    std::shared_ptr<ScriptedTest> test;
    manager->setTests({{1001, [&] {
                            test = std::make_shared<ScriptedTest>();
                            return test;
                        }}});
    ASSERT_TRUE(manager->startTest(1001, Value::dictionary({}), app.nav, [this](std::shared_ptr<DATestResult> r) {
        std::lock_guard l(mutex);
        results.push_back(std::move(r));
    }));
    ASSERT_TRUE(until([&] { return test->started.load(); }));

    EXPECT_TRUE(kestros::device::injectButtonEvent(kestros::device::kHIDPageConsumer, kestros::device::kHIDUsageCrownButton, false));
    ASSERT_TRUE(until([&] { return test->isAlertSheetVisible(); }));
    auto sheet = std::dynamic_pointer_cast<DAAlertSheetController>(test->cancelSheet());
    ASSERT_TRUE(sheet);

    test->done();
    std::this_thread::sleep_for(50ms);
    advance(1s);
    EXPECT_EQ(resultCount(), 0u);  // finishing waits for the answer

    sheet->selectItemAtIndex(0);
    ASSERT_TRUE(until([&] { return resultCount() == 1; }));
    std::lock_guard l(mutex);
    EXPECT_EQ(results[0]->testStatus(), -900);
    EXPECT_EQ(results[0]->data(), Value::dictionary({}));
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonDigitalCrown), nullptr);
    monitor->stopMonitoring();
    manager->queue()->waitUntilAllOperationsAreFinished(5s);
}

}  // namespace
}  // namespace diagnostics::testing
