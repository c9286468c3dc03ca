/*
 * Tests an agent that runs a client's jobs inside time windows, optionally only with a network.
 * Each test registers a client whose callback appends to ran, adds jobs with criteria relative to
 * the current time, and then moves time or network state to see which jobs run and what their
 * events say. Registration comes before adding jobs, because jobs of an unregistered client are
 * refused. Jobs are also expected to survive a reset of the singletons.
 */
#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/qpc/BackgroundTaskAgent.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::qpc::bta {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClient = "com.example.daemon.bta";

class BackgroundTaskAgentTest : public kestros::testing::DeviceTest {
protected:
    struct Ran {
        std::string job;
        qpc_object_t event;
    };
    // The callback captures this and writes to ran, so the fixture must outlive the registration.
    // Tests also call it a second time to stand for the client coming back after a restart.
    void registerMe() {
        registerClient(kClient, dispatch::Queue::createSerial("jobs"),
                       [this](const std::string& job, const qpc_object_t& event) { ran.push_back({job, event}); });
    }
    // Offsets are in seconds from now and are stored as absolute times: at time 1000, a startIn of
    // 15 gives a window start of 1015. An absent offset leaves its key out, and without a start
    // the window is open at once.
    static qpc_object_t criteria(std::optional<double> startIn, std::optional<double> endIn, bool network) {
        auto c = qpc_dictionary_create();
        double now = time::absoluteTime();
        if (startIn) qpc_dictionary_set_double(c, kBTAWindowStart, now + *startIn);
        if (endIn) qpc_dictionary_set_double(c, kBTAWindowEnd, now + *endIn);
        qpc_dictionary_set_bool(c, kBTANetworkRequired, network);
        qpc_dictionary_set_bool(c, kBTACellularAllowed, true);
        qpc_dictionary_set_int64(c, kBTAPowerOptimizationLevel, 2);
        return c;
    }
    std::vector<Ran> ran;
};

TEST_F(BackgroundTaskAgentTest, AJobWithAnOpenWindowRunsOnceAndHandsBackItsContext) {
    registerMe();
    auto c = criteria(std::nullopt, 86400, true);
    qpc_dictionary_set_value(c, kBTAUserContext, qpc_string_create("nightly"));
    ASSERT_TRUE(addJob(kClient, "com.example.daemon.bta.sync", c).ok());
    drain();
    // ASSERT rather than EXPECT, since the lines below index ran[0].
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].job, "com.example.daemon.bta.sync");
    EXPECT_EQ(qpc_dictionary_get_int64(ran[0].event, kBTAEventStatus), 0);
    EXPECT_FALSE(qpc_dictionary_get_bool(ran[0].event, kBTAEventExpired));
    EXPECT_TRUE(qpc_dictionary_get_bool(ran[0].event, kBTAEventNetwork));
    EXPECT_STREQ(qpc_dictionary_get_string(ran[0].event, kBTAUserContext), "nightly");
    // Two days, well past the window's end after one, so neither its open window nor its end
    // causes a second run.
    advance(2 * 86400s);
    EXPECT_EQ(ran.size(), 1u);
    // Still listed until its client removes it.
    EXPECT_EQ(jobNames(kClient), std::vector<std::string>{"com.example.daemon.bta.sync"});
    removeJob(kClient, "com.example.daemon.bta.sync");
    EXPECT_TRUE(jobNames(kClient).empty());
}

TEST_F(BackgroundTaskAgentTest, AJobWaitsForItsWindowToOpen) {
    registerMe();
    ASSERT_TRUE(addJob(kClient, "destroy", criteria(15, 86400, true)).ok());
    advance(14s);
    EXPECT_TRUE(ran.empty());
    // 14 + 1 reaches the window's start at second 15.
    advance(1s);
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(BackgroundTaskAgentTest, AJobThatNeedsTheNetworkWaitsForItOrRunsExpiredAtTheWindowsEnd) {
    registerMe();
    setNetworkAvailable(false);
    ASSERT_TRUE(addJob(kClient, "a", criteria(std::nullopt, 3600, true)).ok());
    ASSERT_TRUE(addJob(kClient, "b", criteria(std::nullopt, 7200, true)).ok());
    ASSERT_TRUE(addJob(kClient, "local", criteria(std::nullopt, 7200, false)).ok());
    drain();
    // Of the three jobs only this one does not need the network, so it runs while the other two
    // wait.
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].job, "local");
    // At 3600 the window of "a" ends, so it runs expired and without a network. The window of "b"
    // lasts until 7200, so it goes on waiting and runs normally once the network is back.
    advance(3600s);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[1].job, "a");
    EXPECT_TRUE(qpc_dictionary_get_bool(ran[1].event, kBTAEventExpired));
    EXPECT_FALSE(qpc_dictionary_get_bool(ran[1].event, kBTAEventNetwork));
    setNetworkAvailable(true);
    drain();
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[2].job, "b");
    EXPECT_FALSE(qpc_dictionary_get_bool(ran[2].event, kBTAEventExpired));
}

TEST_F(BackgroundTaskAgentTest, JobsOutliveTheProcessAndARemovedJobNeverRuns) {
    registerMe();
    ASSERT_TRUE(addJob(kClient, "later", criteria(60, 86400, false)).ok());
    ASSERT_TRUE(addJob(kClient, "dropped", criteria(60, 86400, false)).ok());
    removeJob(kClient, "dropped");
    resetSingletonsForTests();  // as a new process would start
    // Nothing is listed until the client registers again, which brings its stored jobs back.
    EXPECT_TRUE(jobNames(kClient).empty());
    registerMe();
    EXPECT_EQ(jobNames(kClient), std::vector<std::string>{"later"});
    // "dropped" had the same window as "later", so it would have run at this moment too had its
    // removal not been kept.
    advance(60s);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].job, "later");
}

TEST_F(BackgroundTaskAgentTest, RefusesWhatItCannotKeep) {
    registerClient("../escape", nullptr, [](const std::string&, const qpc_object_t&) {});
    EXPECT_FALSE(addJob("../escape", "x", criteria(std::nullopt, 1, false)).ok());
    EXPECT_TRUE(logs().contains("refused the client name"));
    // With kClient registered, the refusals of the empty job name and of the criteria that are no
    // dictionary cannot be put down to an unknown client.
    registerMe();
    EXPECT_FALSE(addJob("com.example.unknown", "x", criteria(std::nullopt, 1, false)).ok());
    EXPECT_FALSE(addJob(kClient, "", criteria(std::nullopt, 1, false)).ok());
    EXPECT_FALSE(addJob(kClient, "x", qpc_string_create("not criteria")).ok());
    // The path that "../escape" would lead to must not exist: the name has to be refused before
    // anything is written.
    EXPECT_FALSE(std::filesystem::exists(root() / "var/db/kestros/escape.plist"));
}

}  // namespace
}  // namespace kestros::qpc::bta
