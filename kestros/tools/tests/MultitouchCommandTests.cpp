// kestrosctl multitouch against the contact-injection service in this process: a press goes as a
// touch-down, a ramp of pressures and a lift, each answered before the next; bad arguments are
// refused before anything is sent, and an unentitled caller is told so.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Commands.h"
#include "kestros/device/MultitouchInjection.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Testing.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace mt = kestros::device::multitouch;
namespace qt = kestros::qpc::testing;

constexpr const char* kApp = "com.quillon.test.touched";

class MultitouchCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qt::useInProcessTransport(true);
        ASSERT_TRUE(mt::ContactInjectionService::start(mt::contactInjectionServiceName(kApp)).ok());
    }
    void TearDown() override {
        mt::ContactInjectionService::stop();
        ThreadedDeviceTest::TearDown();
    }
    // The service may serve on the main queue: the command runs on a thread of its own.
    int run(kestrosctl::Args args, bool entitled = true) {
        auto identity = qt::selfIdentity();
        identity.entitlements =
            kestros::plist::Value::dictionary({{mt::kContactInjectionEntitlement, kestros::plist::Value(entitled)}});
        qt::setNextClientIdentity(identity);
        ::testing::internal::CaptureStderr();
        std::atomic<bool> done{false};
        int status = -1;
        std::thread command([&] {
            status = kestrosctl::runMultitouch(args);
            done = true;
        });
        while (!done) kestros::runloop::RunLoop::main()->runOnce(kestros::runloop::kDefaultMode, std::chrono::milliseconds(10));
        command.join();
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    }
    std::string err_;
};

TEST_F(MultitouchCommandTest, ContactsAndPressesReachTheService) {
    EXPECT_EQ(run({"contact", "1", "0.1", "0.9", "200", "--app", kApp}), 0) << err_;
    EXPECT_EQ(run({"contact", "0", "0.1", "0.9", "0", "--app", kApp}), 0) << err_;
    EXPECT_EQ(run({"press", "0.5", "0.5", "3000", "0", "--app", kApp}), 0) << err_;
    EXPECT_EQ(run({"contact", "1", "0.1", "0.9", "200", "--app", kApp}, false), 1);
    EXPECT_NE(err_.find("not entitled"), std::string::npos) << err_;
}

TEST_F(MultitouchCommandTest, BadArgumentsAreRefused) {
    const kestrosctl::Args cases[] = {
        {},
        {"contact", "1", "0.1", "0.9"},
        {"contact", "1.5", "0.1", "0.9", "1"},
        {"contact", "256", "0.1", "0.9", "1"},
        {"contact", "1", "-0.1", "0.9", "1"},
        {"contact", "1", "0.1", "0.9", "10001"},
        {"contact", "1", "0.1", "0.9", "nan"},
        {"press", "0.5", "0.5", "1", "11"},
        {"press", "0.5", "0.5", "1", "--app", "../bad"},
        {"swipe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c), 1);
        EXPECT_NE(err_.find("usage: kestrosctl multitouch"), std::string::npos) << err_;
    }
}

}  // namespace
