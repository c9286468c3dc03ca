/*
 * Checks KRXClient against the scripted service behind krx_testing, which supplies the answers and
 * records each call as a JSON line. Tests obtain the shared client, ask for admission or report a
 * stop, then compare the return value, the error, the handler's answer and the count of running
 * activities. Handlers run later on a queue, so a test has to drain or advance time before it
 * expects one. The script and the clients are shared by the process, which is why the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/nfc/KRXClient.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::nfc;

namespace {

// Used as the key of the shared client, and repeated unchanged in the recorded calls.
constexpr const char* kRepresentation = "7/com.test.krx-attr.daemon:0,";

class KRXClientTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        krx_testing::reset();
    }
    void TearDown() override {
        // Resets while the device environment still exists, the reverse of the order in SetUp.
        krx_testing::reset();
        DeviceTest::TearDown();
    }
};

TEST_F(KRXClientTest, OneClientPerRepresentationAndNoneWhenUnavailable) {
    std::optional<Error> error;
    auto a = KRXClient::sharedInstanceWithClientRepresentation(kRepresentation, &error);
    auto b = KRXClient::sharedInstanceWithClientRepresentation(kRepresentation, &error);
    ASSERT_TRUE(a);
    // Compares pointers: the second request has to return the same object, not an equal one.
    EXPECT_EQ(a, b);
    EXPECT_FALSE(error);
    EXPECT_EQ(a->clientRepresentation(), kRepresentation);

    // An empty representation yields no client and fills in the error.
    EXPECT_FALSE(KRXClient::sharedInstanceWithClientRepresentation("", &error));
    EXPECT_TRUE(error);

    // Starts over before the service is made unavailable, so that the client obtained above plays
    // no part.
    krx_testing::reset();
    krx_testing::setAvailable(false);
    // Cleared because the empty representation had set it; the check below then proves that this
    // call sets it anew.
    error.reset();
    EXPECT_FALSE(KRXClient::sharedInstanceWithClientRepresentation(kRepresentation, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kKRXErrorDomain);
}

TEST_F(KRXClientTest, AdmissionAnswersLaterOnAnotherQueueAndIsCounted) {
    auto client = KRXClient::sharedInstanceWithClientRepresentation(kRepresentation, nullptr);
    ASSERT_TRUE(client);
    // The handler writes here by reference, so these locals must live until drain has run it.
    std::optional<std::pair<bool, std::string>> heard;
    std::optional<Error> error;
    EXPECT_TRUE(client->admissionCheckWithLevel(0, plist::Value(), &error,
                                                [&](bool admitted, const std::string& reason) {
                                                    heard = {admitted, reason};
                                                }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(heard) << "the handler never runs on the caller's stack";
    // Runs the queued work, and the handler with it.
    drain();
    ASSERT_TRUE(heard);
    EXPECT_TRUE(heard->first);
    EXPECT_EQ(client->runningActivities(0), 1);

    EXPECT_TRUE(client->activityStoppedWithLevel(0, plist::Value(), &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(client->runningActivities(0), 0);
    // A stop with nothing running is refused rather than counted below zero.
    EXPECT_FALSE(client->activityStoppedWithLevel(0, plist::Value(), &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(client->runningActivities(0), 0);

    auto calls = krx_testing::calls();
    // Obtaining the client is the first entry, followed by the admission and both stops. The
    // refused stop is recorded like the accepted one.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].json(), R"({"op":"admissionCheck","client":"7/com.test.krx-attr.daemon:0,","level":0})");
    EXPECT_EQ(calls[3].operation, "activityStopped");
    auto lines = krx_testing::recordedCallLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], calls[1].json());
    EXPECT_EQ(lines[3], R"({"op":"activityStopped","client":"7/com.test.krx-attr.daemon:0,","level":0})");
}

TEST_F(KRXClientTest, ScriptedAnswers) {
    // Return value, error and handler are checked separately because they vary independently: a
    // soft error sets the error while the call returns true and the activity is admitted.
    struct Case {
        const char* name;
        krx_testing::AdmissionAnswer answer;
        bool returns;
        bool errorSet;
        std::optional<bool> heard;  // none: the handler is never called
        int64_t running;
    };
    // Each answer changes only what its case is about; the remaining fields keep the defaults,
    // which admit.
    krx_testing::AdmissionAnswer refused;
    refused.admitted = false;
    refused.reason = "thermal pressure";
    krx_testing::AdmissionAnswer failed;
    failed.callError = Error(kKRXErrorDomain, 5, "no such level");
    krx_testing::AdmissionAnswer soft;
    soft.softError = Error(kKRXErrorDomain, 6, "degraded");
    krx_testing::AdmissionAnswer silent;
    silent.answers = false;
    krx_testing::AdmissionAnswer late;
    late.delay = std::chrono::seconds(3);
    const Case cases[] = {
        {"refused", refused, true, false, false, 0},
        {"call fails", failed, false, true, std::nullopt, 0},
        {"soft error", soft, true, true, true, 1},
        {"never answers", silent, true, false, std::nullopt, 0},
        {"answers late", late, true, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh client and a count of 0, since the soft error case leaves one
        // activity running.
        krx_testing::reset();
        krx_testing::setAdmissionAnswer(c.answer);
        auto client = KRXClient::sharedInstanceWithClientRepresentation(kRepresentation, nullptr);
        std::optional<bool> heard;
        std::optional<Error> error;
        EXPECT_EQ(client->admissionCheckWithLevel(0, plist::Value(), &error,
                                                  [&](bool admitted, const std::string&) { heard = admitted; }),
                  c.returns);
        EXPECT_EQ(error.has_value(), c.errorSet);
        // Longer than the three seconds of the late answer, so a handler that is still silent by
        // now was not called at all.
        advance(std::chrono::seconds(5));
        EXPECT_EQ(heard, c.heard);
        // Only an admission that was actually given counts: refused, failed and unanswered
        // requests all leave 0.
        EXPECT_EQ(client->runningActivities(0), c.running);
    }
}

TEST_F(KRXClientTest, StopCanBeMadeToFail) {
    auto client = KRXClient::sharedInstanceWithClientRepresentation(kRepresentation, nullptr);
    // Both the error and the handler may be null; the activity is counted all the same.
    EXPECT_TRUE(client->admissionCheckWithLevel(0, plist::Value(), nullptr, nullptr));
    krx_testing::setStopAnswer({Error(kKRXErrorDomain, 7, "busy")});
    std::optional<Error> error;
    EXPECT_FALSE(client->activityStoppedWithLevel(0, plist::Value(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);
    // A failed stop leaves the activity counted as running.
    EXPECT_EQ(client->runningActivities(0), 1);
}

}  // namespace
