/*
 * Drives displayAlertAsync against an in-process test service and checks which response reaches
 * the callback. The fixture supplies a serial queue for callbacks, and each test starts the
 * service with the answer it should give, or starts none. Callbacks run only when the test drains
 * its queues or advances the clock, so the order of those calls matters.
 */
#include <gtest/gtest.h>

#include "kestros/qpc/Testing.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;

namespace {

class AlertTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        queue = dispatch::Queue::createSerial("AlertTest");
    }
    // The service is stopped before the drain, so work its stop leaves queued is finished while
    // the fixture still holds it.
    void TearDown() override {
        if (service) service->stop();
        drain();
        service.reset();
        DeviceTest::TearDown();
    }
    // Returns every response heard, not just the last, so a callback that runs twice shows up as
    // two entries. The list is shared because the callback may outlive this call.
    std::vector<int32_t> show(double timeout) {
        auto responses = std::make_shared<std::vector<int32_t>>();
        usernotif::displayAlertAsync(timeout, 0, "Priority Call", "Calling “*2721” will end all active calls.", "Cancel",
                                     "Continue", queue, [responses](int32_t r) { responses->push_back(r); });
        drain();
        return *responses;
    }
    dispatch::QueuePtr queue;
    std::shared_ptr<usernotif::testing::TestService> service;
};

TEST_F(AlertTest, TheUsersAnswerComesBackOnTheCallersQueue) {
    service = usernotif::testing::TestService::start(usernotif::kAlertAlternateResponse);
    EXPECT_EQ(show(0), std::vector<int32_t>{usernotif::kAlertAlternateResponse});
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["kRequest"].stringValue(), "displayAlert");
    EXPECT_EQ(requests[0]["kContents"][usernotif::kAlternateButtonTitleKey].stringValue(), "Continue");
    // The key is left out when topMost was not requested, not sent as false.
    EXPECT_FALSE(requests[0]["kContents"].contains(usernotif::kAlertTopMostKey));
}

TEST_F(AlertTest, ATopMostAlertSaysSo) {
    service = usernotif::testing::TestService::start(usernotif::kAlertDefaultResponse);
    auto responses = std::make_shared<std::vector<int32_t>>();
    usernotif::displayAlertAsync(0, 0, "h", "m", "OK", "No", usernotif::AlertOptions{.topMost = true}, queue,
                                 [responses](int32_t r) { responses->push_back(r); });
    drain();
    EXPECT_EQ(*responses, std::vector<int32_t>{usernotif::kAlertDefaultResponse});
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["kContents"].getBool(usernotif::kAlertTopMostKey), true);
}

TEST_F(AlertTest, NoAnswerIsNeverTheAlternate) {
    // No service at all.
    EXPECT_EQ(show(0), std::vector<int32_t>{usernotif::kAlertCancelResponse});
    // A service that never answers: the time-out answers, once.
    service = usernotif::testing::TestService::start(usernotif::kAlertAlternateResponse);
    // Requests are now swallowed, so only the 30 second time-out can end the alert. Nothing may be
    // heard before the clock moves.
    service->setReplies(false);
    auto responses = std::make_shared<std::vector<int32_t>>();
    usernotif::displayAlertAsync(30, 0, "h", "m", "Cancel", "Continue", queue,
                                 [responses](int32_t r) { responses->push_back(r); });
    drain();
    EXPECT_TRUE(responses->empty());
    advance(std::chrono::seconds(30));
    EXPECT_EQ(*responses, std::vector<int32_t>{usernotif::kAlertCancelResponse});
    // An answer out of range counts as no answer.
    service->stop();
    // 77 is not a valid response, so it must come back as a cancel, not as a button press.
    service = usernotif::testing::TestService::start(77);
    EXPECT_EQ(show(0), std::vector<int32_t>{usernotif::kAlertCancelResponse});
}

}  // namespace
