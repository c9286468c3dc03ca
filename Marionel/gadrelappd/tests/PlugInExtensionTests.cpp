#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNPlugInDebugLogging.h"
#include "Marionel/gadrelappd/MRNPlugInExtension.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using kestros::scene::ProcessAssertion;
using namespace std::chrono_literals;

constexpr const char* kApp = "com.example.sundial";
constexpr const char* kExt = "com.example.sundial.wristextension";
// Far above any pid the kernel hands out: a process that is not there.
constexpr int32_t kGonePid = 0x7ffffff0;

// The extension's side of the host messages. Holds the did-enter-background completion when told to.
class ExtensionSide : public kestros::bundle::ExtensionHostContext {
public:
    void hostWillEnterForeground(const std::optional<std::string>&, Completion done) override { note("fg", done); }
    void hostDidBecomeActive(const std::optional<std::string>&, Completion done) override { note("active", done); }
    void hostWillResignActive(const std::optional<std::string>&, Completion done) override { note("resign", done); }
    void hostDidEnterBackground(const std::optional<std::string>&, Completion done) override {
        seen.push_back("bg");
        if (holdBackground)
            heldBackground = done;
        else if (done)
            done();
    }
    std::vector<std::string> seen;
    bool holdBackground = false;
    Completion heldBackground;

private:
    void note(const char* what, const Completion& done) {
        seen.push_back(what);
        if (done) done();
    }
};

class PlugInExtensionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::prefs::setAppValue("ConsoleLoggingLevel", kestros::plist::Value(7), kMRNDaemonDomain);
        MRNLogs::setupLoggingLevelForDomain(kMRNDaemonDomain);
        drain();
        plugIn_ = kestros::bundle::PlugIn::create(kExt);
        side_ = std::make_shared<ExtensionSide>();
    }
    void TearDown() override {
        MRNPlugInDebugLogging::setEnabled(false);
        MRNLogs::resetForTesting();
        DeviceTest::TearDown();
    }
    // The extension runs in this test's own process, so that the assertion service finds it.
    void launch() { plugIn_->simulateLaunch(pid(), side_); }
    static int32_t pid() { return static_cast<int32_t>(::getpid()); }
    MRNPlugInExtensionPtr makeRecord() { return MRNPlugInExtension::create(plugIn_, kApp); }
    kestros::time::Duration expiryLeft(const MRNPlugInExtensionPtr& r) {
        return kestros::time::Duration(r->processAssertionDeadline() - kestros::time::clock().monotonicNanoseconds());
    }

    kestros::bundle::PlugInPtr plugIn_;
    std::shared_ptr<ExtensionSide> side_;
};

TEST_F(PlugInExtensionTest, AnInactiveAppGetsAStandardAssertionFor45SecondsFirstAnd10SecondsOnLaterTakes) {
    launch();
    auto record = makeRecord();
    record->takeProcessAssertion();
    drain();
    auto first = record->processAssertion();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isValid());
    EXPECT_EQ(first->flags(), 15u);
    EXPECT_EQ(first->reason(), 9);
    EXPECT_EQ(first->name(), kApp);
    EXPECT_EQ(first->pid(), pid());
    EXPECT_EQ(expiryLeft(record), 45s);
    EXPECT_TRUE(record->applicationHasStarted());
    EXPECT_TRUE(logs().contains(fmt::format("Acquired process assertion for application {} pluginIdentifier {} pid {}", kApp,
                                            kExt, pid())));

    advance(5s);
    record->takeProcessAssertion();  // same kind: kept, timer re-armed from now
    drain();
    EXPECT_EQ(record->processAssertion(), first);
    EXPECT_EQ(expiryLeft(record), 10s);
    EXPECT_EQ(ProcessAssertion::assertionsForProcess(pid()).size(), 1u);

    advance(10s);
    EXPECT_EQ(record->processAssertion(), nullptr);
    EXPECT_FALSE(first->isValid());
    EXPECT_EQ(record->processAssertionDeadline(), INT64_MAX);
    EXPECT_TRUE(logs().contains(fmt::format("Released process assertion for application {} pluginIdentifier {}", kApp, kExt)));
}

TEST_F(PlugInExtensionTest, TheFlagsChooseTheAssertionKindAndItsExpiry) {
    struct Case {
        const char* name;
        bool active, debugging, glance, awake;
        MRNAssertionKind kind;
        kestros::time::Duration expiry;
    };
    const Case cases[] = {
        {"nothing set, first start", false, false, false, false, kMRNStandardAssertion, 45s},
        {"active", true, false, false, false, kMRNStandardAssertion, 1000000s},
        {"debugged", false, true, false, false, kMRNStandardAssertion, 1000000s},
        {"active outranks a glance", true, false, true, false, kMRNStandardAssertion, 1000000s},
        {"debugged outranks a complication wake", false, true, false, true, kMRNStandardAssertion, 1000000s},
        {"glance in the background", false, false, true, false, kMRNGlanceAssertion, 25s},
        {"glance outranks a complication wake", false, false, true, true, kMRNGlanceAssertion, 25s},
        {"complication wake", false, false, false, true, kMRNComplicationProcessAssertion, 100ms},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = makeRecord();
        record->setApplicationIsActive(c.active);
        record->setApplicationDebugging(c.debugging);
        record->setGlanceBackgroundLoading(c.glance);
        record->setKeepComplicationExtensionAwake(c.awake);
        record->takeProcessAssertion();
        drain();
        auto a = record->processAssertion();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((MRNAssertionKind{a->flags(), a->reason()}), c.kind);
        EXPECT_EQ(expiryLeft(record), c.expiry);
        record->releaseProcessAssertion();
        record->releaseProcessAssertionOnComplicationEndWake();
        drain();
    }
}

TEST_F(PlugInExtensionTest, AGlanceSwitchesTheAssertionToTheGlanceKindAndItsEndSwitchesItBack) {
    launch();
    auto record = makeRecord();
    record->takeProcessAssertion();
    drain();
    auto standard = record->processAssertion();

    record->setGlanceBackgroundLoading(true);
    record->takeProcessAssertion();
    drain();
    auto glance = record->processAssertion();
    ASSERT_NE(glance, nullptr);
    EXPECT_EQ((MRNAssertionKind{glance->flags(), glance->reason()}), kMRNGlanceAssertion);
    EXPECT_FALSE(standard->isValid());
    // Dropping the old one must not release its replacement.
    EXPECT_TRUE(glance->isValid());
    EXPECT_EQ(expiryLeft(record), 25s);

    record->setGlanceBackgroundLoading(false);
    record->takeProcessAssertion();
    drain();
    auto back = record->processAssertion();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ((MRNAssertionKind{back->flags(), back->reason()}), kMRNStandardAssertion);
    EXPECT_TRUE(back->isValid());
    EXPECT_FALSE(glance->isValid());
    EXPECT_EQ(expiryLeft(record), 10s);
    EXPECT_EQ(ProcessAssertion::assertionsForProcess(pid()).size(), 1u);
}

TEST_F(PlugInExtensionTest, AComplicationWakeHoldsItsAssertionUntilTheWakeEnds) {
    launch();
    auto record = makeRecord();
    record->setKeepComplicationExtensionAwake(true);
    record->takeProcessAssertion();
    drain();
    auto process = record->processAssertion();
    auto complication = record->complicationAssertion();
    ASSERT_NE(process, nullptr);
    ASSERT_NE(complication, nullptr);
    EXPECT_EQ((MRNAssertionKind{process->flags(), process->reason()}), kMRNComplicationProcessAssertion);
    EXPECT_EQ((MRNAssertionKind{complication->flags(), complication->reason()}), kMRNComplicationAssertion);
    EXPECT_TRUE(complication->isValid());
    EXPECT_TRUE(logs().contains("NativeComplications Acquired complication assertion for application"));

    advance(100ms);  // the process assertion of a wake is short
    EXPECT_EQ(record->processAssertion(), nullptr);
    EXPECT_TRUE(complication->isValid());
    EXPECT_EQ(record->complicationAssertion(), complication);

    record->releaseProcessAssertionOnComplicationEndWake();
    drain();
    EXPECT_EQ(record->complicationAssertion(), nullptr);
    EXPECT_FALSE(complication->isValid());
    EXPECT_TRUE(ProcessAssertion::assertionsForProcess(pid()).empty());
}

TEST_F(PlugInExtensionTest, AssertionsThePlatformInvalidatesAreReleased) {
    launch();
    auto record = makeRecord();
    record->setKeepComplicationExtensionAwake(true);
    record->takeProcessAssertion();
    drain();
    auto process = record->processAssertion();
    auto complication = record->complicationAssertion();
    ASSERT_TRUE(process && complication);

    process->invalidate();  // as the platform would
    drain();
    EXPECT_EQ(record->processAssertion(), nullptr);
    EXPECT_EQ(record->processAssertionDeadline(), INT64_MAX);
    EXPECT_EQ(record->complicationAssertion(), complication);

    complication->invalidate();
    drain();
    EXPECT_EQ(record->complicationAssertion(), nullptr);
    EXPECT_TRUE(logs().contains("NativeComplications releaseProcessAssertionOnComplicationEndWake " + std::string(kApp)));
}

TEST_F(PlugInExtensionTest, WithoutARunningExtensionNoAssertionIsMadeButTheTimerRunsAndTheStartIsNoted) {
    auto record = makeRecord();  // never launched: no connection, pid 0
    record->takeProcessAssertion();
    drain();
    EXPECT_EQ(record->processAssertion(), nullptr);
    EXPECT_TRUE(record->applicationHasStarted());
    EXPECT_EQ(expiryLeft(record), 45s);
    record->takeProcessAssertion();
    drain();
    EXPECT_EQ(expiryLeft(record), 10s);
}

TEST_F(PlugInExtensionTest, ARefusedAssertionIsLoggedAndStaysHeldUntilReplaced) {
    launch();
    ProcessAssertion::setRefuseAcquisitionForTests(true);
    auto record = makeRecord();
    record->takeProcessAssertion();
    drain();
    auto refused = record->processAssertion();
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->isValid());
    EXPECT_TRUE(logs().contains(
        fmt::format("Failed to acquire process assertion for application {} pluginIdentifier {} pid {}", kApp, kExt, pid())));

    ProcessAssertion::setRefuseAcquisitionForTests(false);
    record->takeProcessAssertion();
    drain();
    EXPECT_EQ(record->processAssertion(), refused);  // same kind: no new request

    record->setGlanceBackgroundLoading(true);
    record->takeProcessAssertion();
    drain();
    ASSERT_NE(record->processAssertion(), refused);
    EXPECT_TRUE(record->processAssertion()->isValid());
}

TEST_F(PlugInExtensionTest, ActivatingTellsTheExtensionItIsInFrontAndKeepsItAlive) {
    launch();
    auto record = makeRecord();
    record->applicationActivate();
    drain();
    EXPECT_TRUE(record->applicationIsActive());
    EXPECT_EQ(side_->seen, (std::vector<std::string>{"fg", "active"}));
    ASSERT_NE(record->processAssertion(), nullptr);
    EXPECT_EQ(expiryLeft(record), 1000000s);
}

TEST_F(PlugInExtensionTest, DeactivatingTakesTheNewAssertionOnlyOnceTheExtensionIsInTheBackground) {
    launch();
    side_->holdBackground = true;
    auto record = makeRecord();
    record->applicationActivate();
    drain();
    record->applicationDeactivate();
    drain();
    EXPECT_FALSE(record->applicationIsActive());
    EXPECT_EQ(side_->seen, (std::vector<std::string>{"fg", "active", "resign", "bg"}));
    EXPECT_EQ(expiryLeft(record), 1000000s);  // not taken again yet
    ASSERT_TRUE(side_->heldBackground);
    side_->heldBackground();
    drain();
    EXPECT_EQ(expiryLeft(record), 10s);
}

TEST_F(PlugInExtensionTest, DeactivatingWithoutAReachableExtensionTakesTheAssertionAtOnce) {
    auto record = makeRecord();
    record->applicationDeactivate();
    drain();
    EXPECT_TRUE(record->applicationHasStarted());
    EXPECT_EQ(expiryLeft(record), 45s);
}

TEST_F(PlugInExtensionTest, TheExtensionsConnectionIsMadeAgainAfterItWasInterrupted) {
    auto record = makeRecord();
    EXPECT_EQ(record->extensionVendor(), nullptr);
    launch();
    ASSERT_NE(record->extensionVendor(), nullptr);
    plugIn_->simulateExit();
    drain();
    EXPECT_EQ(record->extensionVendor(), nullptr);
    launch();
    record->notifyActive();
    drain();
    EXPECT_EQ(side_->seen, (std::vector<std::string>{"fg", "active"}));
}

TEST_F(PlugInExtensionTest, TheBringUpAssertionIsHeldOnceAndForAtMostTenSeconds) {
    auto record = makeRecord();
    record->takeBringUpAssertionForPID(pid());
    auto bringup = record->bringupAssertion();
    ASSERT_NE(bringup, nullptr);  // held before the answer
    record->takeBringUpAssertionForPID(pid());
    EXPECT_EQ(record->bringupAssertion(), bringup);
    EXPECT_TRUE(logs().contains(fmt::format(
        "Asked to take bringup assertion for {} with pid {}, but we already have one, so doing nothing", kApp, pid())));
    drain();
    EXPECT_TRUE(bringup->isValid());
    EXPECT_EQ((MRNAssertionKind{bringup->flags(), bringup->reason()}), kMRNBringUpAssertion);
    EXPECT_TRUE(logs().contains(fmt::format("acquired bring-up assertion for extension {} with pid {}", kApp, pid())));

    advance(9s);
    EXPECT_TRUE(bringup->isValid());
    advance(1s);
    EXPECT_FALSE(bringup->isValid());
    EXPECT_EQ(record->bringupAssertion(), nullptr);
    EXPECT_TRUE(logs().contains(fmt::format("releasing bring-up assertion for extension {}", kApp)));
}

TEST_F(PlugInExtensionTest, TheFirstProcessAssertionAnswerEndsTheBringUp) {
    launch();
    auto record = makeRecord();
    record->takeBringUpAssertionForPID(pid());
    record->takeProcessAssertion();
    drain();
    EXPECT_EQ(record->bringupAssertion(), nullptr);
    ASSERT_NE(record->processAssertion(), nullptr);
    EXPECT_TRUE(record->processAssertion()->isValid());
}

TEST_F(PlugInExtensionTest, ABringUpOnAProcessThatIsGoneIsDroppedAtOnce) {
    auto record = makeRecord();
    record->takeBringUpAssertionForPID(kGonePid);
    drain();
    EXPECT_EQ(record->bringupAssertion(), nullptr);
    EXPECT_TRUE(logs().contains(fmt::format(
        "failed to acquire bring-up assertion for extension {} with pid {}. This may just be because the process isn't "
        "running anymore",
        kApp, kGonePid)));
    record->takeBringUpAssertionForPID(pid());  // a later one is taken again
    EXPECT_NE(record->bringupAssertion(), nullptr);
}

TEST_F(PlugInExtensionTest, TheClientSetCountsEachClientOnce) {
    auto record = makeRecord();
    record->addActiveClientIdentifier("A1");
    record->addActiveClientIdentifier("A1");
    record->addActiveClientIdentifier("B2_");
    EXPECT_EQ(record->activeClientIdentifierCount(), 2u);
    record->removeActiveClientIdentifier("A1");
    record->removeActiveClientIdentifier("never");
    EXPECT_EQ(record->activeClientIdentifierCount(), 1u);
    record->removeAllActiveClientIdientifiers();
    EXPECT_EQ(record->activeClientIdentifierCount(), 0u);
}

TEST_F(PlugInExtensionTest, TraceLinesAreWrittenOnlyWhileTheDebugSwitchIsOn) {
    launch();
    auto record = makeRecord();
    record->takeProcessAssertion();
    drain();
    EXPECT_FALSE(logs().contains("### takeProcessAssertion"));
    EXPECT_FALSE(logs().contains("### timeout assertionExpiry"));

    MRNPlugInDebugLogging::setEnabled(true);
    record->takeProcessAssertion();
    drain();
    EXPECT_TRUE(logs().contains(fmt::format(
        "### takeProcessAssertion:{}, active:0, keepComplicationExtensionAwake:0, _glanceBackgroundLoading=0, "
        "_applicationDebugging=0, _applicationIsActive=0",
        kApp)));
    EXPECT_TRUE(logs().contains("### timeout assertionExpiry:10.0 sec, timer:"));
    EXPECT_TRUE(logs().contains("active:0, debugging:0, started:1, glanceBkgLoading:0, keepComplicationExtensionAwake:0"));
    advance(10s);
    EXPECT_TRUE(logs().contains(fmt::format("### timeout assertion:{}, create timer:", kApp)));
    EXPECT_TRUE(logs().contains(fmt::format("### releaseProcessAssertion:{}, _processAssertion:", kApp)));
}

TEST_F(PlugInExtensionTest, AForgottenRecordIsNotKeptAliveByItsAssertions) {
    launch();
    auto record = makeRecord();
    record->takeProcessAssertion();
    drain();
    auto held = record->processAssertion();
    std::weak_ptr<MRNPlugInExtension> weak = record;
    record.reset();
    drain();
    EXPECT_TRUE(weak.expired());
    held->invalidate();  // its handler finds no record and does nothing
    drain();
}

// The concurrency manager writes the flags from its callers' threads while the assertion queue
// reads them and the service answers on its own queue.
class PlugInExtensionThreadedTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(PlugInExtensionThreadedTest, TakesAndReleasesFromManyThreadsEndWithNothingHeld) {
    auto plugIn = kestros::bundle::PlugIn::create(kExt);
    auto side = std::make_shared<ExtensionSide>();
    const int32_t pid = static_cast<int32_t>(::getpid());
    plugIn->simulateLaunch(pid, side);
    auto record = MRNPlugInExtension::create(plugIn, kApp);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                record->setGlanceBackgroundLoading((i + t) % 3 == 0);
                if (t == 0 && i % 10 == 0) record->applicationActivate();
                if (t == 1 && i % 10 == 5) record->applicationDeactivate();
                record->takeProcessAssertion();
                if (i % 7 == 0) record->releaseProcessAssertion();
                record->addActiveClientIdentifier("C" + std::to_string(t));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(record->activeClientIdentifierCount(), 4u);
    // Once the extension is gone no late backgrounding completion can make a new assertion, so
    // nothing granted outlives the test.
    plugIn->simulateExit();
    record->releaseProcessAssertion();
    // Bounded: the answers and the backgrounding completions still cross other queues.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto settled = [&] {
        return record->processAssertion() == nullptr && ProcessAssertion::assertionsForProcess(pid).empty();
    };
    kestros::dispatch::runMainQueueUntil(
        [&] {
            if (settled()) return true;
            record->releaseProcessAssertion();  // one taken before the exit may have been answered since
            return std::chrono::steady_clock::now() > limit;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(settled());
}

}  // namespace
}  // namespace marionel
