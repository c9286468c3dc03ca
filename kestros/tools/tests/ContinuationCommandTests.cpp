// kestrosctl continuation, and defaults writes of the same switches: the daemon is told of every
// change, whichever command made it, and wrong words change nothing.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/activity/ContinuationSetting.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace activity = kestros::activity;
namespace notify = kestros::notify;

// Checks that the continuation switches are stored and that a change is announced, whether it
// comes from the continuation command or from a defaults write. The fixture registers for the
// change notification before any command runs and asks posted() after each one. That question uses
// up the answer, so every step has to ask exactly when it wants to know about the command just
// run. Stored values are read back through the state command or the library's setting.
class ContinuationCommandTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(notify::notify_register_check(activity::kActivityContinuationChangedNotification, &token_),
                  notify::NOTIFY_STATUS_OK);
        posted();  // the first check of a registration answers yes
    }
    void TearDown() override {
        // The registration belongs to this test; cancelling it keeps tokens from piling up over
        // the tests of one process.
        notify::notify_cancel(token_);
        DeviceTest::TearDown();
    }
    // notify_check tells whether something was posted since the last check on this token, so each
    // call also clears the answer. Asking twice after one change gives true, then false.
    bool posted() {
        int check = 0;
        notify::notify_check(token_, &check);
        return check != 0;
    }
    // The command is passed as a function pointer because runContinuation and runDefaults share a
    // signature. The error text is not returned, but its capture must still be ended, as gtest
    // allows only one capture of a stream at a time.
    std::pair<int, std::string> run(int (*command)(const kestrosctl::Args&), kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = command(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    int token_ = notify::NOTIFY_TOKEN_INVALID;
};

TEST_F(ContinuationCommandTest, EachChangeIsStoredAndPosted) {
    EXPECT_EQ(run(kestrosctl::runContinuation, {"state"}),
              (std::pair<int, std::string>{0, "advertising on, receiving on\n"}));
    EXPECT_FALSE(posted()) << "reading posts nothing";
    // The steps build on each other: "off" clears both switches, then each is turned on alone, so
    // the middle state shows that one can change without the other.
    struct Step {
        kestrosctl::Args args;
        const char* state;
    } steps[] = {
        {{"off"}, "advertising off, receiving off\n"},
        {{"advertising", "on"}, "advertising on, receiving off\n"},
        {{"receiving", "on"}, "advertising on, receiving on\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args[0]);
        EXPECT_EQ(run(kestrosctl::runContinuation, s.args).first, 0);
        EXPECT_TRUE(posted());
        EXPECT_EQ(run(kestrosctl::runContinuation, {"state"}).second, s.state);
    }
}

TEST_F(ContinuationCommandTest, DefaultsWritesOfTheSwitchesArePostedOthersAreNot) {
    const std::string daemon = activity::kActivityContinuationDomain;
    const std::string advertising = activity::kActivityAdvertisingAllowedKey;
    // A notification needs both the right domain and the right key: the idle interval shares only
    // the domain, the write to the other domain only the key. Both succeed without posting.
    // Deleting a switch counts as a change, too.
    struct Step {
        kestrosctl::Args args;
        int status;
        bool posted;
    } steps[] = {
        {{"write", daemon, advertising, "-bool", "NO"}, 0, true},
        {{"write", daemon, activity::kActivityReceivingAllowedKey, "-bool", "NO"}, 0, true},
        {{"write", daemon, "UserIdleInterval", "-real", "60"}, 0, false},
        {{"write", "com.example.other", advertising, "-bool", "NO"}, 0, false},
        {{"delete", daemon, advertising}, 0, true},
        {{"write", daemon, advertising, "-bool", "maybe"}, 1, false},  // refused: nothing changed
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args[0] + " " + s.args[1] + " " + s.args[2]);
        EXPECT_EQ(run(kestrosctl::runDefaults, s.args).first, s.status);
        // Besides checking this step, the call clears the answer, so that a post from here cannot
        // be taken for one from the next step.
        EXPECT_EQ(posted(), s.posted);
    }
    auto setting = activity::activityContinuationSetting();
    EXPECT_TRUE(setting.advertising) << "deleted: allowed again";
    EXPECT_FALSE(setting.receiving);
}

TEST_F(ContinuationCommandTest, WrongWordsAreRefusedAndPostNothing) {
    // "on now" and "state x" begin with valid words, so a command has to check the number of words
    // before it acts on the first.
    const kestrosctl::Args wrong[] = {{}, {"maybe"}, {"on", "now"}, {"advertising"}, {"receiving", "yes"}, {"state", "x"}};
    for (const auto& args : wrong) {
        EXPECT_EQ(run(kestrosctl::runContinuation, args).first, 1) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(posted());
    }
    auto setting = activity::activityContinuationSetting();
    EXPECT_TRUE(setting.advertising);
    EXPECT_TRUE(setting.receiving);
}

}  // namespace
