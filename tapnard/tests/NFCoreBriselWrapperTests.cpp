#include <gtest/gtest.h>

#include <string>

#include "kestros/nfc/KRXClient.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFCoreBriselWrapper.h"

using namespace kestros;
using namespace tapnard;
namespace krx = kestros::nfc::krx_testing;

namespace {

class NFCoreBriselWrapperTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        krx::reset();
    }
    void TearDown() override {
        krx::reset();
        DeviceTest::TearDown();
    }
    int64_t running() {
        auto client = nfc::KRXClient::sharedInstanceWithClientRepresentation(
            NFCoreBriselWrapper::kClientRepresentation, nullptr);
        return client->runningActivities(0);
    }
    size_t callsNamed(const std::string& op) {
        size_t n = 0;
        for (const auto& c : krx::calls()) n += c.operation == op;
        return n;
    }
};

TEST_F(NFCoreBriselWrapperTest, OneWrapperWithTheClientOfItsRepresentation) {
    auto shared = NFCoreBriselWrapper::sharedCoreBriselWrapper();
    EXPECT_EQ(shared, NFCoreBriselWrapper::sharedCoreBriselWrapper());
    EXPECT_TRUE(shared->willStartPaymentActivity());
    EXPECT_TRUE(shared->didEndPaymentActivity());
    auto calls = krx::calls();
    ASSERT_FALSE(calls.empty());
    for (const auto& c : calls) EXPECT_EQ(c.representation, "7/com.quillon.brisel.krx-attr.fjdl:0,");
}

TEST_F(NFCoreBriselWrapperTest, StartAndStopAtLevelZero) {
    auto wrapper = NFCoreBriselWrapper::init();
    ASSERT_FALSE(krx::calls().empty());
    EXPECT_EQ(krx::calls()[0].operation, "sharedInstance");
    EXPECT_EQ(krx::calls()[0].representation, "7/com.quillon.brisel.krx-attr.fjdl:0,");
    EXPECT_TRUE(wrapper->willStartPaymentActivity());
    EXPECT_EQ(running(), 1);
    EXPECT_TRUE(wrapper->didEndPaymentActivity());
    EXPECT_EQ(running(), 0);
    for (const auto& c : krx::calls()) EXPECT_EQ(c.level, 0);
    EXPECT_FALSE(logs().contains("KRX"));
}

TEST_F(NFCoreBriselWrapperTest, WithoutAClientBothReturnFalseSilently) {
    krx::setAvailable(false);
    auto wrapper = NFCoreBriselWrapper::init();
    EXPECT_FALSE(wrapper->willStartPaymentActivity());
    EXPECT_FALSE(wrapper->didEndPaymentActivity());
    EXPECT_EQ(callsNamed("admissionCheck") + callsNamed("activityStopped"), 0u);
    EXPECT_FALSE(logs().contains("KRX"));
}

TEST_F(NFCoreBriselWrapperTest, AdmissionOutcomes) {
    struct Case {
        const char* name;
        krx::AdmissionAnswer answer;
        bool result;
        const char* logged;  // nullptr: no KRX line
        int64_t runningAfterStart;
        bool stopSent;  // at the session's end
    };
    krx::AdmissionAnswer refused;
    refused.admitted = false;
    refused.reason = "budget exhausted";
    krx::AdmissionAnswer failed;
    failed.callError = Error(nfc::kKRXErrorDomain, 5, "level unknown");
    failed.delay = std::chrono::seconds(100);  // would stall the test if it were waited for
    krx::AdmissionAnswer soft;
    soft.softError = Error(nfc::kKRXErrorDomain, 6, "degraded");
    krx::AdmissionAnswer slow;
    slow.delay = std::chrono::milliseconds(1500);
    const Case cases[] = {
        // A refusal is only logged: the request itself was taken.
        {"refused", refused, true, "KRX refuses to start activity: budget exhausted", 0, false},
        {"call fails", failed, false, "Error starting KRX activity: ", 0, false},
        {"call sets an error", soft, false, "Error starting KRX activity: ", 1, true},
        {"slow answer within the bound", slow, true, nullptr, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        krx::reset();
        logs().clear();
        krx::setAdmissionAnswer(c.answer);
        auto wrapper = NFCoreBriselWrapper::init();
        EXPECT_EQ(wrapper->willStartPaymentActivity(), c.result);
        if (c.logged) EXPECT_TRUE(logs().contains(c.logged));
        else EXPECT_FALSE(logs().contains("KRX"));
        EXPECT_EQ(running(), c.runningAfterStart);
        wrapper->didEndPaymentActivity();
        EXPECT_EQ(callsNamed("activityStopped"), c.stopSent ? 1u : 0u);
        EXPECT_EQ(running(), 0);
    }
}

TEST_F(NFCoreBriselWrapperTest, TheAdmissionWaitIsBoundedAndALateAdmissionIsHandedBack) {
    krx::AdmissionAnswer silent;
    silent.answers = false;
    krx::AdmissionAnswer late;
    late.delay = std::chrono::seconds(5);
    for (const auto& answer : {silent, late}) {
        krx::reset();
        logs().clear();
        krx::setAdmissionAnswer(answer);
        auto wrapper = NFCoreBriselWrapper::init();
        auto before = clock().monotonicNanoseconds();
        EXPECT_FALSE(wrapper->willStartPaymentActivity());
        EXPECT_EQ(clock().monotonicNanoseconds() - before,
                  std::chrono::duration_cast<std::chrono::nanoseconds>(NFCoreBriselWrapper::kAdmissionTimeout).count());
        EXPECT_TRUE(logs().contains("KRX did not answer the admission within 2000 ms"));
        advance(std::chrono::seconds(10));
        // Neither left running: the late admission was stopped when it came, and the session's
        // end sends no stop of its own.
        EXPECT_EQ(running(), 0);
        EXPECT_FALSE(wrapper->didEndPaymentActivity());
        EXPECT_EQ(callsNamed("activityStopped"), answer.answers ? 1u : 0u);
    }
}

TEST_F(NFCoreBriselWrapperTest, StopOutcomes) {
    auto wrapper = NFCoreBriselWrapper::init();
    // No start reported: nothing to stop, and the manager is not asked.
    EXPECT_FALSE(wrapper->didEndPaymentActivity());
    EXPECT_EQ(callsNamed("activityStopped"), 0u);

    EXPECT_TRUE(wrapper->willStartPaymentActivity());
    krx::setStopAnswer({Error(nfc::kKRXErrorDomain, 7, "busy")});
    EXPECT_FALSE(wrapper->didEndPaymentActivity());
    EXPECT_TRUE(logs().contains("Error stopping KRX activity: "));
    EXPECT_EQ(callsNamed("activityStopped"), 1u);
}

}  // namespace

namespace {

// The manager's answer comes on a worker thread while the caller waits, as in the daemon.
class NFCoreBriselWrapperThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        krx::reset();
    }
    void TearDown() override {
        krx::reset();
        ThreadedDeviceTest::TearDown();
    }
};

TEST_F(NFCoreBriselWrapperThreadedTest, TheAnswerFromAnotherThreadEndsTheWait) {
    auto wrapper = NFCoreBriselWrapper::init();
    auto client = nfc::KRXClient::sharedInstanceWithClientRepresentation(NFCoreBriselWrapper::kClientRepresentation,
                                                                         nullptr);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(wrapper->willStartPaymentActivity());
        EXPECT_EQ(client->runningActivities(0), 1);
        EXPECT_TRUE(wrapper->didEndPaymentActivity());
        EXPECT_EQ(client->runningActivities(0), 0);
    }
    krx::AdmissionAnswer refused;
    refused.admitted = false;
    refused.reason = "busy";
    krx::setAdmissionAnswer(refused);
    EXPECT_TRUE(wrapper->willStartPaymentActivity());
    EXPECT_TRUE(logs().contains("KRX refuses to start activity: busy"));
    EXPECT_FALSE(wrapper->didEndPaymentActivity());
}

}  // namespace
