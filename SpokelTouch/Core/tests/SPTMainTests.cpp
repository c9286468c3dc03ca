/*
 * Checks how the screen reader's entry object turns its command line into settings, picks the
 * service name it checks in under, and ends on a signal or an uncaught exception. Most tests build
 * the object through a shared parse helper, then read its getters or the captured log. Settings,
 * preferences, the log mask and the exit handler are process-wide, so the fixtures put them back
 * after each test. The tests that need real threads or a dying child stand apart from the
 * single-threaded ones.
 */
#include "SpokelTouch/Core/SPTMain.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/accessibility/AccessibilityDomain.h>
#include <kestros/launch/CheckIn.h>
#include <kestros/log/Sink.h>
#include <kestros/plist/Value.h>
#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Core/SPTConstants.h"
#include "SpokelTouch/Core/SPTWorkspace.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;

class SPTMainTest : public kestros::testing::DeviceTest {
protected:
    // The log mask, settings and preferences outlive the SPTMain a test made, so without this a
    // "-l" or a changed preference would carry over into the next test.
    void TearDown() override {
        ax::SRLogSetMask(0);
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        DeviceTest::TearDown();
    }
    // Builds a C-style argument vector with the program name first: {"-qn"} becomes argc 2 and the
    // pointers "SpokelTouch", "-qn", null. The strings and pointers are members, so they stay
    // valid after this returns. A second call in the same test replaces them, and pointers from
    // the first call must not be used any more.
    std::shared_ptr<SPTMain> parse(std::vector<std::string> words) {
        words.insert(words.begin(), "SpokelTouch");
        args_ = words;
        argv_.clear();
        // The pointers are taken only once args_ is complete, since a later change to the vector
        // could move the strings.
        for (auto& w : args_) argv_.push_back(w.data());
        argv_.push_back(nullptr);
        auto main = std::make_shared<SPTMain>(int(args_.size()), argv_.data());
        EXPECT_EQ(main->parse(), 0);
        return main;
    }
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

TEST_F(SPTMainTest, WithoutOptionsNothingIsMuted) {
    auto main = parse({});
    EXPECT_FALSE(main->muteSpeech());
    EXPECT_FALSE(main->muteSound());
    EXPECT_FALSE(main->hintsEnabled());
    EXPECT_FALSE(main->inspectorModeEnabled());
    EXPECT_FALSE(main->commandHelpEnabled());
}

TEST_F(SPTMainTest, QuietAndNoSoundMuteWithTheirLogLines) {
    // Two short options share one word here, and each must still take effect.
    auto main = parse({"-qn"});
    EXPECT_TRUE(main->muteSpeech());
    EXPECT_TRUE(main->muteSound());
    EXPECT_TRUE(logs().contains("******** SPEECH MUTED ************"));
    EXPECT_TRUE(logs().contains("******** SOUND MUTED ************"));
}

TEST_F(SPTMainTest, HintsInspectorAndCommandHelp) {
    auto main = parse({"-h", "-x", "-c"});
    EXPECT_TRUE(main->hintsEnabled());
    EXPECT_TRUE(main->inspectorModeEnabled());
    EXPECT_TRUE(main->commandHelpEnabled());
    EXPECT_TRUE(logs().contains("******** HINTS ENABLED ************"));
    EXPECT_TRUE(logs().contains("******** Entering command help only ************"));
}

TEST_F(SPTMainTest, LogMaskHandsBothKeysToTheLogSetUp) {
    auto main = parse({"-l", "speech,sound"});
    EXPECT_TRUE(main->logMaskSet());
    // The comma-separated names become one mask with both bits set, and equality also rules out
    // any further bit.
    EXPECT_EQ(ax::SRLogCurrentMask(), uint32_t(ax::kSRLogSpeech | ax::kSRLogSound));
}

TEST_F(SPTMainTest, ClassAnswers) {
    auto main = parse({});
    EXPECT_EQ(main->processIdentifier(), "com.quillon.SpokelTouch");
    EXPECT_EQ(main->versionString(), "SpokelTouch.  Version 1.0.");
    EXPECT_EQ(main->commandPath(), "/System/Library/Basilane/SpokelTouch.bundle/spt");
}

TEST_F(SPTMainTest, AccessibilityOffEndsWithoutCheckingIn) {
    ax::AXPreferences::setAccessibilityEnabled(false);
    std::vector<std::string> words = {"SpokelTouch"};
    std::vector<char*> argv = {words[0].data(), nullptr};
    EXPECT_EQ(ax::SRArgumentParser::runWithClass<SPTMain>(1, argv.data()), 0);
    EXPECT_TRUE(logs().contains(kSPTAccessibilityNotEnabledMessage));
    // Neither the success line nor the failure line may appear, which shows that check-in wasn't
    // even tried.
    EXPECT_FALSE(logs().contains("checked in as"));
    EXPECT_FALSE(logs().contains("Could not check in"));
}

TEST_F(SPTMainTest, AMissingStartMessageIsLoggedAndTheStartGoesOn) {
    auto main = parse({});
    // Nothing has sent a start message here, so both lines are logged: check-in succeeds and the
    // absent message doesn't stop the call from returning.
    main->registerMachServer();
    EXPECT_TRUE(logs().contains("SpokelTouch checked in as: com.quillon.SpokelTouch"));
    EXPECT_TRUE(logs().contains("SPT: error consuming start message"));
}

TEST_F(SPTMainTest, InInspectorModeTheServiceIsTheInspectors) {
    ax::AXPreferences::setAccessibilityEnabled(true);
    auto ws = SPTWorkspace::create();
    ASSERT_NE(ws, nullptr);
    auto main = parse({"-x"});
    // Parsing "-x" alone leaves the normal service name. The name follows the workspace's flag, so
    // that flag has to be set before registerMachServer.
    EXPECT_EQ(main->processIdentifier(), kSPTServiceName);
    ws->setInspectorModeEnabled(true);
    EXPECT_EQ(main->processIdentifier(), kSPTInspectorServiceName);
    main->registerMachServer();
    EXPECT_TRUE(logs().contains(std::string("checked in as: ") + kSPTInspectorServiceName));
}

TEST_F(SPTMainTest, KeepAliveHoldsATransaction) {
    auto main = parse({});
    // Counts are compared with this starting value, so transactions already open don't matter.
    const size_t before = kestros::launch::transactionCount();
    main->setKeepAlive(true);
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    // Setting it again while it is on takes no second transaction, so the single call with false
    // below is enough to return to the starting count.
    main->setKeepAlive(true);
    EXPECT_EQ(kestros::launch::transactionCount(), before + 1);
    main->setKeepAlive(false);
    EXPECT_EQ(kestros::launch::transactionCount(), before);
    EXPECT_FALSE(main->keepAlive());
}

// With real worker threads; the main queue is served by no one, as while start-up holds the main
// thread.
class SPTMainThreadedTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // A test's exit handler may capture its locals by reference. Clearing it here covers a test
    // that a failed assertion ended early.
    void TearDown() override {
        SPTWorkspace::setExitHandlerForTests(nullptr);
        ax::AXSettings::resetForTests();
        ax::AXPreferences::resetForTests();
        ThreadedDeviceTest::TearDown();
    }
};

// An exception nothing caught ends the process after its text and the stack are logged. The log
// of the dying child goes to its standard error, where the death test reads it.
TEST(SPTTerminationDeathTest, AnUncaughtExceptionLogsItsTextAndTheBacktraceThenAborts) {
    // In this style the child runs the test binary afresh instead of continuing from a bare fork,
    // which matters once a process has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern lets any text, line breaks included, stand between the exception's message and
    // the backtrace, but the message must come first.
    EXPECT_DEATH(
        {
            kestros::log::addSink(std::make_shared<kestros::log::StderrSink>());
            SPTInstallTerminationHandlers();
            try {
                throw std::runtime_error("the element tree went away");
            } catch (...) {
                // Inside the catch block the exception is still the current one, so a terminate
                // handler can get at its text through std::current_exception.
                std::terminate();
            }
        },
        "SpokelTouch: the element tree went away(.|\n)*Backtrace: ");
}

// A SIGTERM while start-up holds the main thread still ends the process, as a planned end: the
// running mark goes.
TEST_F(SPTMainThreadedTest, SIGTERMDuringStartUpEndsTheProcessWithoutTheMainQueue) {
    ax::AXPreferences::setAccessibilityEnabled(true);
    auto ws = SPTWorkspace::create();
    ASSERT_NE(ws, nullptr);
    // The mark is set by hand so that its absence at the end proves the shutdown removed it.
    ASSERT_TRUE(ax::setAccessibilityValue(kSPTIsRunningKey, kestros::plist::Value(true)));
    std::mutex m;
    std::condition_variable cv;
    std::optional<int> status;
    // Takes the place of the real process exit and must be in place before the signal is raised.
    // It runs on another thread, so the status is written under the lock.
    SPTWorkspace::setExitHandlerForTests([&](int s) {
        std::lock_guard lock(m);
        status = s;
        cv.notify_all();
    });
    SPTInstallTerminationHandlers();
    ASSERT_EQ(::raise(SIGTERM), 0);
    {
        // Real time: the signal is taken on a thread of its own.
        std::unique_lock lock(m);
        // The predicate covers an exit that came before the wait began. After ten seconds without
        // one the wait gives up, and the check on status below fails the test.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return status.has_value(); });
    }
    // The handler refers to m, cv and status on this stack frame, so it is removed before they go
    // out of scope.
    SPTWorkspace::setExitHandlerForTests(nullptr);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, kSPTExitStatusNormal);
    EXPECT_FALSE(ax::copyAccessibilityValue(kSPTIsRunningKey).has_value());
    EXPECT_TRUE(logs().contains("SpokelTouch received SIGTERM"));
}

}  // namespace
}  // namespace spokeltouch
