#include "SpokelTouch/Output/SPTOutputManager.h"

#include <future>

#include <gtest/gtest.h>

#include "SpokelTouch/Output/SPTConfiguration.h"
#include "kestros/notify/Broker.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"

namespace spokeltouch {
namespace {

using testing::OutputManagerTest;
using testing::RecordingDelegate;

SPTOutputRequestPtr make(const std::string& text, const std::shared_ptr<RecordingDelegate>& delegate = nullptr) {
    auto r = SPTOutputRequest::createRequest();
    r->addString(text, std::string("en-US"));
    if (delegate) r->addCompletionDelegate(delegate);
    return r;
}

TEST_F(OutputManagerTest, RequestThatDoesNotInterruptWaitsOnlyWhileOneRuns) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto first = make("first", delegate);
    first->setDoesNotInterrupt(true);
    first->send();  // nothing runs: dispatched at once
    ASSERT_TRUE(speech->waitForCount(1));
    auto second = make("second", delegate);
    second->setDoesNotInterrupt(true);
    second->send();
    settle();
    EXPECT_EQ(speech->performedStrings(), std::vector<std::string>{"first"});
    EXPECT_EQ(manager->queuedRequestCount(), 1u);
    speech->complete(0);
    ASSERT_TRUE(speech->waitForCount(2));
    EXPECT_EQ(speech->performedStrings(), (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(delegate->waitForCount(1));
    EXPECT_EQ(delegate->finished()[0].first, first);
    EXPECT_TRUE(delegate->finished()[0].second);
}

TEST_F(OutputManagerTest, FiveRequestsWaitBehindAnUninterruptibleOneAndTheSixthCutsIn) {
    auto locked = make("locked");
    locked->setCannotBeInterrupted(true);
    locked->send();
    ASSERT_TRUE(speech->waitForCount(1));
    for (int i = 0; i < 5; ++i) make("waiting " + std::to_string(i))->send();
    settle();
    EXPECT_EQ(manager->numberOfRequestSinceLastUninterruptable(), 5u);
    EXPECT_EQ(manager->queuedRequestCount(), 5u);
    EXPECT_EQ(speech->performed().size(), 1u);
    make("sixth")->send();
    ASSERT_TRUE(speech->waitForCount(2));
    EXPECT_EQ(speech->performedStrings().back(), "sixth");
    EXPECT_EQ(manager->queuedRequestCount(), 0u);
}

TEST_F(OutputManagerTest, RequestThatInterruptsEverythingCutsIn) {
    auto locked = make("locked");
    locked->setCannotBeInterrupted(true);
    locked->send();
    ASSERT_TRUE(speech->waitForCount(1));
    auto urgent = make("urgent");
    urgent->setInterruptsEverything(true);
    urgent->send();
    ASSERT_TRUE(speech->waitForCount(2));
    EXPECT_EQ(speech->performedStrings().back(), "urgent");
}

TEST_F(OutputManagerTest, CuttingInKeepsWaitingUninterruptibleRequestsAheadAndDropsTheRest) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto running = make("running", delegate);
    running->send();
    ASSERT_TRUE(speech->waitForCount(1));
    auto keptA = make("kept A", delegate);
    keptA->setCannotBeInterrupted(true);
    keptA->setDoesNotInterrupt(true);
    keptA->send();
    auto dropped = make("dropped", delegate);
    dropped->setDoesNotInterrupt(true);
    dropped->send();
    auto keptB = make("kept B", delegate);
    keptB->setCannotBeInterrupted(true);
    keptB->setDoesNotInterrupt(true);
    keptB->send();
    EXPECT_EQ(manager->queuedRequestCount(), 3u);
    auto cutting = make("cutting", delegate);
    cutting->send();
    // The head (kept A) is dispatched at once; kept B and the new one wait in that order.
    ASSERT_TRUE(speech->waitForCount(2));
    EXPECT_EQ(speech->performedStrings()[1], "kept A");
    // The first request's action completes late: it is reported finished, not successfully.
    speech->complete(0);
    speech->complete(1);
    ASSERT_TRUE(speech->waitForCount(3));
    EXPECT_EQ(speech->performedStrings()[2], "kept B");
    speech->complete(2);
    ASSERT_TRUE(speech->waitForCount(4));
    EXPECT_EQ(speech->performedStrings()[3], "cutting");
    speech->complete(3);
    ASSERT_TRUE(delegate->waitForCount(4));
    settle();
    bool droppedReported = false, runningFailed = false;
    for (const auto& [r, ok] : delegate->finished()) {
        droppedReported = droppedReported || r == dropped;
        if (r == running) runningFailed = !ok;
    }
    EXPECT_FALSE(droppedReported);
    EXPECT_TRUE(runningFailed);
}

// The end of a request that was cut in on arrives after the newer request ended and the runner let
// it go: that late end must not start a request of its own, or the second start removes the
// pending start of the request the newer one's end dispatched.
TEST_F(OutputManagerTest, LateEndOfARequestCutInOnDoesNotDispatchASecondRequest) {
    using kestros::accessibility::SRThreadKeys;
    make("running")->send();
    ASSERT_TRUE(speech->waitForCount(1));
    auto keptA = make("kept A");
    keptA->setCannotBeInterrupted(true);
    keptA->setDoesNotInterrupt(true);
    keptA->send();
    auto keptB = make("kept B");
    keptB->setCannotBeInterrupted(true);
    keptB->setDoesNotInterrupt(true);
    keptB->send();
    make("cutting")->send();
    ASSERT_TRUE(speech->waitForCount(2));
    ASSERT_EQ(speech->performedStrings()[1], "kept A");

    // Hold the manager's thread while the runner reports both ends, then hold the runner while the
    // manager hears of them, so both ends meet an idle runner.
    std::promise<void> releaseManager, releaseRunner;
    auto managerGate = releaseManager.get_future().share();
    auto runnerGate = releaseRunner.get_future().share();
    SRThreadKeys::performWithThreadKey(kSPTOutputManagerThreadKey, [managerGate] { managerGate.wait(); });
    speech->complete(0);  // the first request's action, late
    speech->complete(1);  // kept A
    auto runner = manager->requestRunners().front();
    ASSERT_TRUE(runner->runnerThread()->waitUntilIdle());
    ASSERT_EQ(runner->currentRequest(), nullptr);
    runner->perform([runnerGate] { runnerGate.wait(); });
    releaseManager.set_value();
    ASSERT_TRUE(SRThreadKeys::threadForKey(kSPTOutputManagerThreadKey)->waitUntilIdle());
    releaseRunner.set_value();
    ASSERT_TRUE(speech->waitForCount(3));
    settle();
    EXPECT_EQ(speech->performedStrings(), (std::vector<std::string>{"running", "kept A", "kept B"}));
}

TEST_F(OutputManagerTest, CancelledRequestAtTheHeadIsPassedOver) {
    auto delegate = std::make_shared<RecordingDelegate>();
    make("running")->send();
    ASSERT_TRUE(speech->waitForCount(1));
    auto cancelled = make("cancelled", delegate);
    cancelled->setDoesNotInterrupt(true);
    cancelled->send();
    auto next = make("next", delegate);
    next->setDoesNotInterrupt(true);
    next->send();
    cancelled->setCancelRequest(true);
    speech->complete(0);
    ASSERT_TRUE(speech->waitForCount(2));
    EXPECT_EQ(speech->performedStrings()[1], "next");
    speech->complete(1);
    ASSERT_TRUE(delegate->waitForCount(1));
    settle();
    ASSERT_EQ(delegate->finished().size(), 1u);
    EXPECT_EQ(delegate->finished()[0].first, next);
}

// Runs a closure when destroyed: lets a test act at the moment a request is released.
class OnRelease {
public:
    explicit OnRelease(std::function<void()> action) : action_(std::move(action)) {}
    ~OnRelease() {
        if (action_) action_();
    }

private:
    std::function<void()> action_;
};

// A request that ends at once (a sound, no waiting) can be reported finished on the manager's
// thread before the thread that dispatched it is done with the dispatch. The running flag must be
// set before the runner hears of the request, or it is set again after that report and sticks.
TEST_F(OutputManagerTest, RequestEndingAtOnceLeavesNothingRunning) {
    auto runner = manager->requestRunners().front();
    auto runnerManagerThread = kestros::accessibility::SRThreadKeys::threadForKey(kSPTOutputManagerThreadKey);
    std::promise<void> releaseRunner;
    auto runnerGate = releaseRunner.get_future().share();
    runner->perform([runnerGate] { runnerGate.wait(); });
    {
        // Its start waits on the held runner; the next start removes it and so releases the last
        // reference, on the sending thread, right after that start is posted: there the runner is
        // let go and the quick request runs and is reported finished, all within the dispatch.
        auto pending = make("pending");
        auto release = std::make_shared<OnRelease>([&] {
            releaseRunner.set_value();
            ASSERT_TRUE(runner->runnerThread()->waitUntilIdle());
            ASSERT_TRUE(runnerManagerThread->waitUntilIdle());
        });
        pending->setCompletionBlock([release] {});
        release.reset();
        pending->send();
        SPTOutputRequest::clearPreviousRequests();
    }
    auto delegate = std::make_shared<RecordingDelegate>();
    auto quick = SPTOutputRequest::createRequest();
    quick->addSound("Sounds/Tick.aiff");
    quick->addCompletionDelegate(delegate);
    quick->send();
    ASSERT_EQ(delegate->finished().size(), 1u);  // ended within its own dispatch
    settle();
    auto next = make("next");
    next->setDoesNotInterrupt(true);
    next->send();
    ASSERT_TRUE(speech->waitForCount(1, 3));
    EXPECT_EQ(speech->performedStrings(), std::vector<std::string>{"next"});
    EXPECT_EQ(manager->queuedRequestCount(), 0u);
}

// An uninterruptible request marked cancelled while it waits is dropped at the head of the queue:
// it never runs, so later requests must not wait behind it.
TEST_F(OutputManagerTest, CancelledUninterruptibleRequestHoldsNothingBack) {
    make("running")->send();
    ASSERT_TRUE(speech->waitForCount(1));
    auto cancelled = make("cancelled");
    cancelled->setCannotBeInterrupted(true);
    cancelled->setDoesNotInterrupt(true);
    cancelled->send();
    ASSERT_EQ(manager->queuedRequestCount(), 1u);
    cancelled->setCancelRequest(true);
    speech->complete(0);
    settle();
    EXPECT_EQ(manager->queuedRequestCount(), 0u);
    make("later")->send();
    ASSERT_TRUE(speech->waitForCount(2, 3));
    EXPECT_EQ(speech->performedStrings()[1], "later");
    EXPECT_EQ(manager->queuedRequestCount(), 0u);
    EXPECT_EQ(manager->numberOfRequestSinceLastUninterruptable(), 0u);
}

// An uninterruptible request whose start the runner had not taken yet when a request that
// interrupts everything was dispatched never runs: nothing may wait behind it afterwards.
TEST_F(OutputManagerTest, UninterruptibleRequestWhoseStartWasReplacedHoldsNothingBack) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto runner = manager->requestRunners().front();
    std::promise<void> releaseRunner;
    auto runnerGate = releaseRunner.get_future().share();
    runner->perform([runnerGate] { runnerGate.wait(); });
    auto locked = make("locked", delegate);
    locked->setCannotBeInterrupted(true);
    locked->send();  // dispatched; its start waits on the held runner
    auto urgent = make("urgent", delegate);
    urgent->setInterruptsEverything(true);
    urgent->send();  // its start replaces the waiting one
    releaseRunner.set_value();
    ASSERT_TRUE(speech->waitForCount(1));
    settle();
    EXPECT_EQ(speech->performedStrings(), std::vector<std::string>{"urgent"});
    speech->complete(0);
    ASSERT_TRUE(delegate->waitForCount(1));
    settle();
    make("later")->send();
    ASSERT_TRUE(speech->waitForCount(2, 3));
    EXPECT_EQ(speech->performedStrings()[1], "later");
    EXPECT_EQ(manager->queuedRequestCount(), 0u);
    // The replaced request is never reported.
    ASSERT_EQ(delegate->finished().size(), 1u);
    EXPECT_EQ(delegate->finished()[0].first, urgent);
}

TEST_F(OutputManagerTest, BrailleSpeechSoundSpeechDispatchInTheirOrder) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto r = SPTOutputRequest::createRequest();
    r->addString(std::string("X"), std::string("en-US"));
    r->addSound("Sounds/ElementBorder.aiff");
    r->addString(std::string("Y"), std::string("en-US"));
    r->setGeneratesBraille(true);
    // The braille action is dispatched first although it stands last.
    r->addCompletionDelegate(delegate);
    r->send();
    ASSERT_TRUE(braille->waitForCount(1));
    ASSERT_TRUE(speech->waitForCount(1));
    settle();
    EXPECT_EQ(braille->performedStrings(), std::vector<std::string>{"X Y "});
    EXPECT_EQ(speech->performedStrings(), std::vector<std::string>{"X"});
    EXPECT_TRUE(sound->performed().empty());
    speech->complete(0);
    ASSERT_TRUE(speech->waitForCount(2));
    ASSERT_TRUE(sound->waitForCount(1));
    EXPECT_EQ(speech->performedStrings()[1], "Y");
    EXPECT_EQ(sound->performedStrings(), std::vector<std::string>{"Sounds/ElementBorder.aiff"});
    EXPECT_TRUE(delegate->finished().empty());
    speech->complete(1);
    ASSERT_TRUE(delegate->waitForCount(1));
    EXPECT_TRUE(delegate->finished()[0].second);
}

TEST_F(OutputManagerTest, StoppedSpeechEndsTheRequestUnsuccessfully) {
    auto delegate = std::make_shared<RecordingDelegate>();
    bool blockRan = false;
    auto r = make("one", delegate);
    r->addString(std::string("two"), std::string("en-US"));
    r->setCompletionBlock([&] { blockRan = true; });
    r->send();
    ASSERT_TRUE(speech->waitForCount(1));
    speech->complete(0, false);
    ASSERT_TRUE(delegate->waitForCount(1));
    settle();
    EXPECT_FALSE(delegate->finished()[0].second);
    EXPECT_TRUE(blockRan);
    EXPECT_EQ(speech->performedStrings(), std::vector<std::string>{"one"});
}

// Kept as the system has it: the first pass is made again only after a request's normal end, so
// the request taken after a stopped one dispatches its braille action in its place, after speech.
TEST_F(OutputManagerTest, RequestAfterAStoppedOneDispatchesBrailleInItsPlace) {
    auto first = make("X");
    first->setGeneratesBraille(true);
    first->send();
    ASSERT_TRUE(braille->waitForCount(1));
    ASSERT_TRUE(speech->waitForCount(1));
    speech->complete(0, false);
    settle();
    auto second = make("Y");
    second->setGeneratesBraille(true);
    second->send();
    ASSERT_TRUE(speech->waitForCount(2));
    settle();
    EXPECT_EQ(braille->performedStrings(), std::vector<std::string>{"X "});
    speech->complete(1);
    ASSERT_TRUE(braille->waitForCount(2));
    EXPECT_EQ(braille->performedStrings()[1], "Y ");
    // After that normal end the next request has its first pass again.
    auto third = make("Z");
    third->setGeneratesBraille(true);
    third->send();
    ASSERT_TRUE(braille->waitForCount(3));
    ASSERT_TRUE(speech->waitForCount(3));
    EXPECT_EQ(braille->performedStrings()[2], "Z ");
}

TEST_F(OutputManagerTest, SpokenAssistantTextIsAnnouncedSystemWide) {
    std::atomic<int> posts{0};
    auto registration = kestros::notify::broker()->registerName(kSPTAssistantStringSpokenNotification, [&](auto) { ++posts; });
    ASSERT_TRUE(registration.ok());
    auto r = make("assistant says");
    r->lastAction()->setObject(true, SPTOutputVariantAssistantString);
    r->send();
    ASSERT_TRUE(speech->waitForCount(1));
    settle();
    EXPECT_EQ(posts.load(), 0);
    speech->complete(0);
    settle();
    EXPECT_EQ(posts.load(), 1);
    make("plain")->send();
    ASSERT_TRUE(speech->waitForCount(2));
    speech->complete(1);
    settle();
    EXPECT_EQ(posts.load(), 1);
    kestros::notify::broker()->cancel(registration.value());
}

TEST_F(OutputManagerTest, SilenceDropsRequestsAndFastSoundsUntilItsEnd) {
    manager->silenceOutputForTimeInterval(2);
    settle();
    make("dropped")->send();
    manager->playSoundFast("Sounds/Tick.aiff");
    clock().advance(std::chrono::milliseconds(2100));
    make("taken")->send();
    manager->playSoundFast("Sounds/Tock.aiff");
    ASSERT_TRUE(speech->waitForCount(1));
    settle();
    EXPECT_EQ(speech->performedStrings(), std::vector<std::string>{"taken"});
    EXPECT_EQ(sound->fastSounds(), std::vector<std::string>{"Sounds/Tock.aiff"});
    EXPECT_FALSE(manager->dateToResumeRequests().has_value());
    EXPECT_FALSE(manager->dateToResumeSounds().has_value());
}

TEST_F(OutputManagerTest, SoundRecordKeepsTheElevenNewestPaths) {
    for (int i = 0; i < 12; ++i) manager->playSoundFast("Sounds/S" + std::to_string(i) + ".aiff");
    auto record = SPTOutputManager::previousSoundsPlayed();
    ASSERT_EQ(record.size(), 11u);
    EXPECT_EQ(record.front(), "Sounds/S1.aiff");
    EXPECT_EQ(record.back(), "Sounds/S11.aiff");
}

TEST_F(OutputManagerTest, FastSoundsWaitForTheScreenExceptTheScreenOffSound) {
    output_detail::WorkspaceOverrides overrides;
    overrides.screenOn = false;
    overrides.selectedLanguage = std::optional<std::string>();
    overrides.languageRotorCodes = std::vector<std::string>();
    output_detail::setWorkspaceOverridesForTests(overrides);
    manager->playSoundFast("Sounds/Tick.aiff");
    manager->playSoundFast("Sounds/ScreenOff.aiff");
    EXPECT_EQ(sound->fastSounds(), std::vector<std::string>{"Sounds/ScreenOff.aiff"});
}

TEST_F(OutputManagerTest, HoldSetsTheRunnerAsideAndResumeRestartsAtTheSpokenWord) {
    auto r = make("alpha beta gamma");
    r->send();
    ASSERT_TRUE(speech->waitForCount(1));
    speech->rangeWillOutput(0, SPTOutputRange{6, 4});
    settle();
    auto runner = manager->requestRunners().front();
    manager->holdCurrentRequest();
    EXPECT_TRUE(runner->onHold());
    EXPECT_EQ(manager->requestRunners().size(), 1u);
    EXPECT_EQ(speech->stops(), std::vector<int32_t>{1});
    manager->resumeCurrentRequest();
    settle();
    EXPECT_TRUE(runner->onHold());  // the resume comes 0.75 s later
    advance(std::chrono::milliseconds(700));
    settle();
    EXPECT_TRUE(runner->onHold());
    advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(speech->waitForCount(2));
    EXPECT_FALSE(runner->onHold());
    EXPECT_EQ(speech->performedStrings()[1], "beta gamma");
    EXPECT_EQ(manager->requestRunners().front(), runner);
}

TEST_F(OutputManagerTest, InspectorModeIgnoresRequests) {
    output_detail::WorkspaceOverrides overrides;
    overrides.inspectorMode = true;
    overrides.selectedLanguage = std::optional<std::string>();
    overrides.languageRotorCodes = std::vector<std::string>();
    output_detail::setWorkspaceOverridesForTests(overrides);
    make("ignored")->send();
    manager->playSoundFast("Sounds/Tick.aiff");
    settle();
    EXPECT_TRUE(speech->performed().empty());
    EXPECT_TRUE(sound->fastSounds().empty());
}

TEST_F(OutputManagerTest, RunnersRunOnTheirOwnThreadsAndTheManagerOnItsOwn) {
    auto runners = manager->requestRunners();
    ASSERT_EQ(runners.size(), 2u);
    EXPECT_EQ(runners[0]->runnerThread()->name(), "SPTOutputRequestRunner");
    EXPECT_NE(runners[0]->runnerThread(), runners[1]->runnerThread());
    bool onManagerThread = false;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto r = make("where", delegate);
    r->setCompletionBlock([&] { onManagerThread = manager->isOnCorrectThread(); });
    r->send();
    ASSERT_TRUE(speech->waitForCount(1));
    speech->complete(0);
    ASSERT_TRUE(delegate->waitForCount(1));
    settle();
    EXPECT_TRUE(onManagerThread);
    EXPECT_FALSE(manager->isOnCorrectThread());
}

class OutputManagerMakingTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        SPTOutputManager::resetForTests();
        output_detail::WorkspaceOverrides overrides;
        overrides.outputDisabled = false;
        overrides.inspectorMode = false;
        overrides.screenOn = true;
        overrides.selectedLanguage = std::optional<std::string>();
        overrides.languageRotorCodes = std::vector<std::string>();
        output_detail::setWorkspaceOverridesForTests(overrides);
    }
    void TearDown() override {
        SPTOutputManager::setInitStartHookForTests({});
        kestros::accessibility::SRThreadKeys::waitUntilAllIdle();
        SPTOutputManager::resetForTests();
        output_detail::setWorkspaceOverridesForTests({});
        ThreadedDeviceTest::TearDown();
    }
};

// Another thread that asks for the manager while it is being made gets it only once it has its
// runners and components; the making thread's own calls get it at once.
TEST_F(OutputManagerMakingTest, OtherThreadsSeeTheManagerOnlyOnceItIsMade) {
    struct Seen {
        SPTOutputManager* manager = nullptr;
        size_t runners = 0;
        std::vector<bool> components;
    };
    auto look = [](SPTOutputManager* m) {
        Seen seen{m, m ? m->requestRunners().size() : 0, {}};
        for (int32_t type : {SPTOutputComponentSpeech, SPTOutputComponentSound, SPTOutputComponentBraille})
            seen.components.push_back(m && m->componentForType(type) != nullptr);
        return seen;
    };
    std::future<Seen> other;
    SPTOutputManager* sameThread = nullptr;
    SPTOutputManager::setInitStartHookForTests([&] {
        other = std::async(std::launch::async, [look] { return look(SPTOutputManager::outputManagerIfExists()); });
        // A reader let in now would find no runners: give it the time to look.
        other.wait_for(std::chrono::milliseconds(200));
        sameThread = SPTOutputManager::outputManagerIfExists();
    });
    auto& manager = SPTOutputManager::outputManager();
    SPTOutputManager::setInitStartHookForTests({});
    EXPECT_EQ(sameThread, &manager);
    auto seen = other.get();
    auto made = look(&manager);
    EXPECT_EQ(seen.manager, &manager);
    EXPECT_EQ(seen.runners, 2u);
    EXPECT_EQ(seen.components, made.components);
}

TEST(SPTOutputManagerTest, UnicodeNamesAreLowerCaseAndControlCharactersHaveNone) {
    EXPECT_EQ(SPTOutputManager::copyUnicodeDescriptionStringForCharacter('a'), "latin small letter a");
    EXPECT_EQ(SPTOutputManager::copyUnicodeDescriptionStringForCharacter(0x05D0), "hebrew letter alef");
    EXPECT_EQ(SPTOutputManager::copyUnicodeDescriptionStringForCharacter(0x07), std::nullopt);
}

class SPTConfigurationTest : public kestros::testing::DeviceTest {};

TEST_F(SPTConfigurationTest, PreferencesLiveInTheAccessibilityDomain) {
    auto& configuration = SPTConfiguration::rootConfiguration();
    EXPECT_EQ(configuration.preferenceForKey(std::nullopt), std::nullopt);
    configuration.setPreference(kestros::plist::Value(int64_t{2}), std::string("PunctuationKey"));
    auto value = configuration.preferenceForKey(std::string("PunctuationKey"));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->asInt64(), 2);
    configuration.setPreference(kestros::plist::Value(true), std::nullopt);
    configuration.setPreference(std::nullopt, std::string("PunctuationKey"));
    EXPECT_EQ(configuration.preferenceForKey(std::string("PunctuationKey")), std::nullopt);
}

}  // namespace
}  // namespace spokeltouch
