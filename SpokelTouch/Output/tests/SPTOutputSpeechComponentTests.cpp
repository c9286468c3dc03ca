// The speech component on the synthesizer's timed fake: muted actions complete at once unless they
// speak when muted, the zh-CN volume cap lasts one utterance, the caption range skips pause
// commands, uninterruptible actions ignore a stop without all-requests, pitch is clamped, rates
// apply to one utterance, cancel-all never drops a queued volume change (on either posting path),
// callbacks that come as the start returns find their record, a skipped action leaves the pause
// and the volume cap of the utterance in progress, and a stop is never undone by the keep-awake.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "SpokelTouch/Output/tests/SPTOutputManagerTestSupport.h"
#include "SpokelTouch/Output/SPTOutputSpeechComponent.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/audio/TTSSynthesizer.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/testing/DeviceTest.h"

namespace spokeltouch {
namespace {

using namespace std::chrono_literals;

struct Completion {
    SPTOutputActionPtr action;
    // True when the owner may go on with the request's next action, as after a finished or skipped
    // one; false when a stop ended the request.
    bool continues = false;
};

// Records what the component tells the runner that owns an action.
class ProbeComponent : public SPTOutputSpeechComponent {
public:
    // The constructor is private, so this is the one way to get a probe from outside and init()
    // cannot be forgotten. std::make_shared could not reach that constructor, hence the plain new.
    static std::shared_ptr<ProbeComponent> make(Environment env) {
        std::shared_ptr<ProbeComponent> p(new ProbeComponent(std::move(env)));
        p->init();
        return p;
    }
    // Overrides the report to the runner, so these tests need no runner. The lock is needed
    // because reports come from the component's work while the test thread reads the lists.
    void notifyActionComplete(SPTOutputEvent completion) override {
        std::lock_guard lock(mutex);
        completions.push_back({completion.action(SPTOutputEventKeyAction), completion.boolean(SPTOutputEventKeyContinue)});
    }
    void notifyRangeWillOutput(SPTOutputRange range, SPTOutputEvent) override {
        std::lock_guard lock(mutex);
        ranges.push_back(range);
    }
    // Answers with a copy taken under the lock, so a test can look at it while more completions
    // arrive.
    std::vector<Completion> completed() {
        std::lock_guard lock(mutex);
        return completions;
    }
    size_t rangeCount() {
        std::lock_guard lock(mutex);
        return ranges.size();
    }
    // Runs the synthesizer's queue right as the start returns, as a real queue may: its start and
    // first range callbacks then come before anything the component does after the start.
    kestros::audio::TTSStartResult startUtterance(kestros::audio::TTSSynthesizer& synth, const std::string& text,
                                                  const std::optional<std::string>& language,
                                                  std::shared_ptr<SPTOutputEvent> record) override {
        // The real start goes first and takes over the record; it must not be used here
        // afterwards.
        auto started = SPTOutputSpeechComponent::startUtterance(synth, text, language, std::move(record));
        if (callbacksRunAtStart) {
            kestros::dispatch::drain();
            // Counted before control returns to the component, so a range that is missed because
            // its record was stored too late shows up as a zero.
            rangesRightAfterStart = rangeCount();
        }
        return started;
    }
    std::atomic<bool> callbacksRunAtStart{false};
    std::atomic<size_t> rangesRightAfterStart{0};
    std::mutex mutex;
    std::vector<Completion> completions;
    std::vector<SPTOutputRange> ranges;

private:
    explicit ProbeComponent(Environment env) : SPTOutputSpeechComponent(std::move(env)) {}
};

class SpeechComponentTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The list of utterances is shared between tests; it is emptied so that heard() counts
        // from zero.
        kestros::audio::clearRecordedUtterances();
        previousLogMask = kestros::accessibility::SRLogCurrentMask();
        // One test looks for a message in the speech log, which needs this category switched on.
        // The mask from before is put back in TearDown.
        kestros::accessibility::SRLogSetUp({"speech"});
        SPTOutputSpeechComponent::Environment env;
        // The environment asks the fixture on each call instead of keeping a value, so a test can
        // mute in the middle of an utterance. The functions hold a bare pointer to the fixture, so
        // the component must not outlive it.
        env.speechMuted = [this] { return muted.load(); };
        env.spokelIsIdle = [] { return false; };
        env.useCompactVoice = [] { return false; };
        env.inUnitTestMode = [this] { return unitTestMode.load(); };
        env.audioDestinationIsExternal = [this] { return external.load(); };
        // Lets the component change the destination itself; the audio session test reads the
        // result back from the fixture.
        env.setAudioDestinationIsExternal = [this](bool v) { external = v; };
        env.assistantActive = [] { return false; };
        env.sendUserEvent = [this] { ++userEvents; };
        env.captionPanelEnabled = [] { return true; };
        env.setCaption = [this](const std::string& text, SPTOutputRange range, const std::string&) {
            std::lock_guard lock(captionMutex);
            captions.emplace_back(text, range);
        };
        component = ProbeComponent::make(env);
        // Lets the work that starting the component has queued finish before the test body begins.
        settle();
    }
    void TearDown() override {
        // Released first, while the fixture members used by its environment still exist.
        component.reset();
        kestros::accessibility::SRThreadKeys::resetForTests();
        kestros::accessibility::SRLogSetMask(previousLogMask);
        DeviceTest::TearDown();
    }
    // Runs the speech thread and the synthesizer's queue until neither has work.
    void settle() {
        // Work on the speech thread can fill the synthesizer's queue and the other way round, so
        // one pass is not enough. It ends when a drain ran nothing and the thread has nothing
        // pending; the limit keeps work that posts itself again from hanging the test.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(component->componentThread()->waitUntilIdle());
            if (drain() == 0 && component->componentThread()->pendingCount() == 0) return;
        }
    }
    void later(std::chrono::milliseconds d) {
        // The clock moves in steps of 10 ms with a settle after each, so a callback runs near its
        // due time and can schedule the next one. A single big step would let follow-up work see a
        // time that is too late.
        for (auto step = 0ms; step < d; step += 10ms) {
            advance(10ms);
            settle();
        }
    }
    // Performs one action the way a runner would, through a perform event on the speech thread.
    // When it returns the utterance has started but not finished, because the clock has not moved;
    // call later() to let it end.
    SPTOutputActionPtr speak(const std::string& text, std::function<void(SPTOutputAction&)> setUp = {}) {
        auto action = SPTOutputAction::initWithString(text);
        action->setSynchronization(SPTOutputSyncWaitForCompletion);
        // Variants are set before the action is posted, since the speech thread may read it from
        // then on.
        if (setUp) setUp(*action);
        SPTOutputEvent event(SPTOutputEventPerformAction);
        event.set(SPTOutputEventKeyObject, action);
        // The posted function holds its own reference, so the component stays alive until the
        // function has run.
        auto c = component;
        component->performOnSpeechThread([c, event] { c->handleEvent(event); });
        settle();
        return action;
    }
    std::vector<kestros::audio::TTSUtterance> heard() { return kestros::audio::recordedUtterances(); }

    uint32_t previousLogMask = 0;
    std::atomic<bool> muted{false};
    std::atomic<bool> unitTestMode{false};
    std::atomic<bool> external{false};
    std::atomic<int> userEvents{0};
    std::mutex captionMutex;
    std::vector<std::pair<std::string, SPTOutputRange>> captions;
    std::shared_ptr<ProbeComponent> component;
};

TEST_F(SpeechComponentTest, MutedActionCompletesAtOnceAndSpeakWhenMutedIsSpoken) {
    muted = true;
    auto quiet = speak("hello there");
    // The clock has not moved since the action was handed over, so the completion came from
    // skipping it and not from speaking.
    ASSERT_EQ(component->completed().size(), 1u);
    EXPECT_EQ(component->completed()[0].action, quiet);
    EXPECT_TRUE(component->completed()[0].continues);
    EXPECT_TRUE(heard().empty());

    auto loud = speak("still here", [](SPTOutputAction& a) { a.setObject(true, SPTOutputVariantSpeakWhenMuted); });
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].text, "still here");
    EXPECT_EQ(component->completed().size(), 1u) << "spoken, not yet finished";
    later(2000ms);
    ASSERT_EQ(component->completed().size(), 2u);
    EXPECT_EQ(component->completed()[1].action, loud);
    EXPECT_FALSE(component->isSpeaking());
}

TEST_F(SpeechComponentTest, MutedActionCompletesEvenWhileAnotherUtteranceGoesOn) {
    speak("one two three four five six");
    ASSERT_TRUE(component->isSpeaking());
    muted = true;
    // The skipped action must report its own end. Were the completion tied to the running
    // utterance, the runner would be told about the wrong action.
    auto skipped = speak("skip me");
    ASSERT_EQ(component->completed().size(), 1u);
    EXPECT_EQ(component->completed()[0].action, skipped);
    EXPECT_TRUE(component->isSpeaking()) << "the utterance in progress is untouched";
}

TEST_F(SpeechComponentTest, ChineseAtFullVolumeIsCappedForOneUtterance) {
    component->setVolume(1.0f);
    // A volume change is queued on the speech thread; it has to be applied before the utterance
    // starts.
    settle();
    speak("ni hao", [](SPTOutputAction& a) { a.setObject(std::string("zh-CN"), SPTOutputVariantSpokenLanguage); });
    ASSERT_EQ(heard().size(), 1u);
    // The volume of 1.0 is lowered to 0.94 for this utterance. The volume that was set is kept
    // beside it, so it is back at 1.0 when the utterance ends, and the English one after it is not
    // lowered.
    EXPECT_FLOAT_EQ(heard()[0].volume, 0.94f);
    EXPECT_TRUE(component->isVolumeCapped());
    later(2000ms);
    EXPECT_FALSE(component->isVolumeCapped());
    EXPECT_FLOAT_EQ(component->volume(), 1.0f);
    speak("hello", [](SPTOutputAction& a) { a.setObject(std::string("en-US"), SPTOutputVariantSpokenLanguage); });
    ASSERT_EQ(heard().size(), 2u);
    EXPECT_FLOAT_EQ(heard()[1].volume, 1.0f);

    later(2000ms);
    // The cap is an upper limit and not a fixed volume: 0.9 is under 0.94 and passes unchanged.
    component->setVolume(0.9f);
    settle();
    speak("ni hao", [](SPTOutputAction& a) { a.setObject(std::string("zh-CN"), SPTOutputVariantSpokenLanguage); });
    ASSERT_EQ(heard().size(), 3u);
    EXPECT_FLOAT_EQ(heard()[2].volume, 0.9f) << "0.9 is below the cap";
}

TEST_F(SpeechComponentTest, TwoPauseCommandsShiftTheCaptionRangeBy14) {
    const std::string text = "one" + SPTPauseStringWithMilliseconds(250) + "two" + SPTPauseStringWithMilliseconds(300) + "three";
    const uint64_t at = text.find("three");
    // The caption writes a pause command in a shorter form. Both commands stand before "three" and
    // have three digits, so each takes 7 characters off and the location moves back by 14, while
    // the length stays 5.
    auto [caption, range] = SPTOutputSpeechComponent::captionForSpokenRange(text, SPTOutputRange{at, 5});
    EXPECT_EQ(range.location, at - 14);
    EXPECT_EQ(caption, "one \x1b[250]two \x1b[300]three");
    // Reading the caption at the moved range must give the word itself; this ties the number 14 to
    // the text and not just to the arithmetic.
    EXPECT_EQ(caption.substr(range.location, 5), "three");

    speak(text);
    later(3000ms);
    // Captions are added under this lock by the component's callback.
    std::lock_guard lock(captionMutex);
    bool sawThree = false;
    for (const auto& [t, r] : captions)
        if (r.location == at - 14 && r.length == 5 && t == caption) sawThree = true;
    EXPECT_TRUE(sawThree) << "the spoken range of \"three\" reaches the caption moved back by 14";
}

TEST_F(SpeechComponentTest, StoppingAnUninterruptibleActionIsIgnoredUnlessAllRequests) {
    auto action = speak("one two three four five six seven",
                        [](SPTOutputAction& a) { a.setObject(true, SPTOutputVariantCannotBeInterrupted); });
    ASSERT_TRUE(component->isSpeaking());
    // The second argument is the one for all requests. With false, an action that cannot be
    // interrupted goes on and no completion is reported.
    component->stopSpeakingAtBoundary(0, false);
    settle();
    EXPECT_TRUE(component->isSpeaking());
    EXPECT_TRUE(component->completed().empty());
    EXPECT_TRUE(logs().contains("told to stop, but not stopping because last action was not stoppable"));

    component->stopSpeakingAtBoundary(0, true);
    settle();
    ASSERT_EQ(component->completed().size(), 1u);
    EXPECT_EQ(component->completed()[0].action, action);
    EXPECT_FALSE(component->completed()[0].continues) << "a stop ends the request";
    EXPECT_FALSE(component->isSpeaking());

    // The next perform clears the stop.
    speak("again");
    later(1000ms);
    ASSERT_EQ(component->completed().size(), 2u);
    // The stop ended the earlier action with false; this one runs to its end and reports true, so
    // the stop did not carry over.
    EXPECT_TRUE(component->completed()[1].continues);
}

TEST_F(SpeechComponentTest, PitchIsClampedAndARateLastsOneUtterance) {
    const float before = component->rate();
    speak("high", [](SPTOutputAction& a) {
        a.setObject(3.5, SPTOutputVariantPitch);
        a.setObject(0.8, SPTOutputVariantRate);
    });
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_FLOAT_EQ(heard()[0].pitch, 2.0f);
    EXPECT_FLOAT_EQ(heard()[0].rate, 0.8f);
    // Read while the utterance is still going on: the synthesizer took 0.8 at the start, and the
    // component's own rate is already the old one.
    EXPECT_FLOAT_EQ(component->rate(), before) << "restored right after the start";
}

TEST_F(SpeechComponentTest, AnEmptyActionCompletesAtOnce) {
    auto action = speak("");
    ASSERT_EQ(component->completed().size(), 1u);
    // There is nothing to hand to the synthesizer, so no end callback would ever come; the
    // component has to report the completion itself or the runner would wait.
    EXPECT_TRUE(heard().empty());
    EXPECT_FALSE(component->isSpeaking());
}

TEST_F(SpeechComponentTest, ALongUtteranceKeepsTheDeviceAwakeEveryTwoSeconds) {
    speak("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen");
    later(5000ms);
    // Within five seconds there is room for two intervals of two seconds. The range allows for one
    // fewer, as the time is looked at when a word range arrives and not by a timer.
    EXPECT_GE(userEvents.load(), 1);
    EXPECT_LE(userEvents.load(), 2);
    const int spoken = userEvents.load();
    speak("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen",
          [](SPTOutputAction& a) { a.setObject(true, SPTOutputVariantScreenDimmed); });
    later(5000ms);
    EXPECT_EQ(userEvents.load(), spoken) << "none while the screen is dimmed";
}

TEST_F(SpeechComponentTest, OneCharacterTakesTheLiteralPathUnlessItIsMath) {
    auto letter = SPTOutputAction::initWithString("x");
    // Called directly, so the action's text is changed in place and nothing is spoken.
    component->preprocessAction(letter);
    EXPECT_NE(letter->string(), "x") << "spelled as a character";
    EXPECT_NE(letter->string().find('x'), std::string::npos);
    auto math = SPTOutputAction::initWithString("x");
    math->setObject(true, SPTOutputVariantMathEquation);
    component->preprocessAction(math);
    EXPECT_EQ(math->string(), "x") << "normal text";
}

// An unlabelled image holds its place with a no-break space and the element itself: the element's
// value, read afresh, is what is said; without a value (or once the element is gone) the place
// holder stays.
TEST_F(SpeechComponentTest, AValueElementSpeaksItsCurrentValue) {
    namespace ax = kestros::accessibility;
    // Must equal the pid in the JSON below, since the proxies find the application by it.
    constexpr int32_t kPid = 7431;
    auto app = ax::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.gallery", "pid": 7431, "elements": [)"
        R"({"id": 1, "traits": ["image"], "value": "Harbour at dusk"},)"
        R"({"id": 2, "traits": ["image"], "accessible": true}]})");
    ASSERT_TRUE(app.ok());
    (*app)->registerInProcess();
    // The UTF-8 form of the no-break space: two bytes but one character.
    const std::string placeHolder = "\xC2\xA0";
    // What the place holder alone becomes (one character: the literal path).
    auto plain = SPTOutputAction::initWithString(placeHolder);
    component->preprocessAction(plain);
    // Taken from the component instead of being written out, so the cases below do not depend on
    // how the place holder is spoken.
    const std::string spokenPlaceHolder = plain->string();
    struct Case {
        const char* name;
        uint64_t id;
        bool registered;
        std::string expected;
    };
    // The order matters: the last case unregisters the application, and it is not registered
    // again.
    const Case cases[] = {
        {"a value", 1, true, "Harbour at dusk"},
        {"no value", 2, true, spokenPlaceHolder},
        {"the element is gone", 1, false, spokenPlaceHolder},
    };
    for (const auto& c : cases) {
        if (!c.registered) (*app)->unregisterInProcess();
        // A proxy whose cache still says an old value: the read must not take it.
        auto element = ax::AXUIElement::create(ax::AXElementRef{kPid, c.id},
                                               {{ax::kAXValueAttribute, kestros::plist::Value(std::string("stale"))}});
        auto action = SPTOutputAction::initWithString(placeHolder);
        action->setObject(element, SPTOutputVariantValueElement);
        component->preprocessAction(action);
        EXPECT_EQ(action->string(), c.expected) << c.name;
    }
    // Without an element in the variant the text is left as it is.
    auto empty = SPTOutputAction::initWithString(placeHolder);
    // The variant is present but holds a null element, which is a different case from the variant
    // not being set.
    empty->setObject(ax::AXUIElementPtr(), SPTOutputVariantValueElement);
    component->preprocessAction(empty);
    EXPECT_EQ(empty->string(), spokenPlaceHolder);
}

TEST_F(SpeechComponentTest, TheAudioSessionTakesTheScreenReaderCategoryWithDuckingOrMixing) {
    auto& session = kestros::audio::AVAudioSession::sharedInstance();
    kestros::accessibility::AXSettings::shared().setAudioDuckingEnabled(true);
    component->updateAudioSessionProperties();
    EXPECT_EQ(session.category(), kestros::audio::AVAudioSessionCategoryScreenReader);
    // Ducking lowers other audio while the screen reader speaks; with the setting off, the session
    // mixes with it instead. The category is the same in both cases.
    EXPECT_EQ(session.categoryOptions(), kestros::audio::AVAudioSessionCategoryOptionDuckOthers);
    EXPECT_TRUE(session.isActive());

    kestros::accessibility::AXSettings::shared().setAudioDuckingEnabled(false);
    external = true;  // no external route is picked: back to the screen reader's own
    component->updateAudioSessionProperties();
    EXPECT_EQ(session.category(), kestros::audio::AVAudioSessionCategoryScreenReader);
    EXPECT_EQ(session.categoryOptions(), kestros::audio::AVAudioSessionCategoryOptionMixWithOthers);
    // The component has written the value back through its environment, so the next update starts
    // from the device's own output.
    EXPECT_FALSE(external.load());
}

TEST_F(SpeechComponentTest, PauseHoldsAtAWordAndContinueGoesOn) {
    auto action = speak("one two three");
    // Boundary 1 lets the word in progress end before the pause takes hold.
    component->pauseSpeakingAtBoundary(1);
    settle();
    EXPECT_TRUE(component->isPaused());
    // Longer than these three words need, so the missing completion comes from the pause and not
    // from too little time.
    later(3000ms);
    EXPECT_TRUE(component->completed().empty()) << "held while paused";
    component->continueSpeaking();
    settle();
    EXPECT_FALSE(component->isPaused());
    later(2000ms);
    ASSERT_EQ(component->completed().size(), 1u);
    EXPECT_TRUE(component->completed()[0].continues);
}

TEST_F(SpeechComponentTest, HearingAidFollowsItsArgument) {
    component->setShouldOutputToHearingAid(true);
    EXPECT_EQ(component->synthesizer()->audioQueueFlags() & kestros::audio::kTTSAudioQueueFlagHearingAid, 64u);
    component->setShouldOutputToHearingAid(false);
    // Passing false must clear the bit again; a call that only ever sets it would pass the first
    // check alone.
    EXPECT_EQ(component->synthesizer()->audioQueueFlags() & kestros::audio::kTTSAudioQueueFlagHearingAid, 0u);
}

TEST_F(SpeechComponentTest, ACancelAllKeepsQueuedVolumeChanges) {
    // Hold the speech thread so that the calls wait in its queue.
    std::mutex gate;
    std::unique_lock hold(gate);
    // This job waits for the mutex that the test holds, which keeps the speech thread busy and
    // makes the calls below queue up behind it.
    component->performOnSpeechThread([&gate] { std::lock_guard wait(gate); });
    component->setVolume(0.3f);
    component->setRate(0.7f);
    bool ran = false;
    // The all-ones argument asks to cancel everything that is waiting. The volume and rate changes
    // are waiting at this moment and must survive it.
    component->performOnSpeechThread([&ran] { ran = true; }, 0xFFFFFFFFu);
    hold.unlock();
    // After this the jobs have run, so the plain bool and the gate they refer to can be used and
    // left.
    settle();
    EXPECT_TRUE(ran);
    EXPECT_FLOAT_EQ(component->volume(), 0.3f);
    EXPECT_FLOAT_EQ(component->rate(), 0.7f);
}

TEST_F(SpeechComponentTest, TheRecordIsThereForCallbacksThatComeAsTheStartReturns) {
    unitTestMode = true;
    // The callbacks now run inside startUtterance(). A component that stored its record after that
    // call would find none for them: the start block would not run and the first range would be
    // lost.
    component->callbacksRunAtStart = true;
    auto request = SPTOutputRequest::createRequest();
    std::atomic<int> startBlocks{0};
    request->setStartBlock([&startBlocks] { ++startBlocks; });
    // The link to the request is what lets the component find the start block from the action.
    auto action = speak("one two three", [&request](SPTOutputAction& a) { a.setOutputRequest(request); });
    EXPECT_EQ(startBlocks.load(), 1) << "the test-mode start block found the record";
    EXPECT_GE(component->rangesRightAfterStart.load(), 1u) << "the first range was not dropped";
    later(2000ms);
    ASSERT_EQ(component->completed().size(), 1u);
    EXPECT_EQ(component->completed()[0].action, action);
}

TEST_F(SpeechComponentTest, ASkippedActionLeavesThePauseOfTheUtteranceInProgress) {
    speak("one two three four five six seven eight");
    component->pauseSpeakingAtBoundary(1);
    settle();
    ASSERT_TRUE(component->isPaused());
    muted = true;
    // Handling the skipped action goes through the same perform step as a spoken one, so resetting
    // the pause there before the mute check would wake the held utterance's state.
    auto skipped = speak("skip me");
    ASSERT_EQ(component->completed().size(), 1u);
    EXPECT_EQ(component->completed()[0].action, skipped);
    EXPECT_TRUE(component->isPaused()) << "the paused utterance is still paused";
    EXPECT_TRUE(component->isSpeaking());
    component->continueSpeaking();
    settle();
    EXPECT_FALSE(component->isPaused());
    later(5000ms);
    // One completion is from the skipped action and one from the first utterance, which could
    // finish because its pause was still there to be continued.
    EXPECT_EQ(component->completed().size(), 2u);
}

TEST_F(SpeechComponentTest, ASkippedActionLeavesTheVolumeCapOfTheUtteranceInProgress) {
    component->setVolume(1.0f);
    settle();
    speak("ni hao ni hao ni hao ni hao", [](SPTOutputAction& a) { a.setObject(std::string("zh-CN"), SPTOutputVariantSpokenLanguage); });
    ASSERT_TRUE(component->isVolumeCapped());
    muted = true;
    speak("skip me");
    ASSERT_EQ(component->completed().size(), 1u);
    EXPECT_TRUE(component->isVolumeCapped()) << "still speaking Chinese";
    // Looks at the synthesizer as well as the component's flag, since it is the synthesizer's
    // volume that is heard.
    EXPECT_FLOAT_EQ(component->synthesizer()->volume(), 0.94f);
    later(5000ms);
    ASSERT_EQ(component->completed().size(), 2u);
    // The cap is lifted by the end of the Chinese utterance, not by the skipped action that came
    // in between.
    EXPECT_FALSE(component->isVolumeCapped());
    EXPECT_FLOAT_EQ(component->synthesizer()->volume(), 1.0f);
}

// The same check as ACancelAllKeepsQueuedVolumeChanges, but posted through
// postToComponentThread(), a second way into the same queue.
TEST_F(SpeechComponentTest, ACancelAllPostedThroughTheComponentPathKeepsQueuedVolumeChanges) {
    std::mutex gate;
    std::unique_lock hold(gate);
    component->performOnSpeechThread([&gate] { std::lock_guard wait(gate); });
    component->setVolume(0.3f);
    component->setRate(0.7f);
    bool ran = false;
    component->postToComponentThread([&ran] { ran = true; }, 0xFFFFFFFFu);
    hold.unlock();
    settle();
    EXPECT_TRUE(ran);
    EXPECT_FLOAT_EQ(component->volume(), 0.3f);
    EXPECT_FLOAT_EQ(component->rate(), 0.7f);
}

// Stops the utterance from inside a range callback, as the speech thread may at that moment.
class StopOnRange : public kestros::audio::TTSSynthesizerDelegate {
public:
    explicit StopOnRange(std::shared_ptr<SPTOutputSpeechComponent> c) : component(std::move(c)) {}
    void speechSynthesizerWillSpeakRange(kestros::audio::TTSSynthesizer&, kestros::audio::TTSRange range,
                                         const kestros::audio::TTSRequestPtr&) override {
        // Earlier ranges pass untouched; from stopAt on, the stop is given.
        if (range.location < stopAt) return;
        SPTOutputEvent stop(SPTOutputEventStopSpeaking);
        stop.set(SPTOutputEventKeyAllRequests, true);
        // Handled directly and not posted, so the stop is complete before the callback returns to
        // the component. A posted stop would run after it and miss the case under test.
        if (auto c = component.lock()) c->handleEvent(stop);
    }
    // Weak, because the action holds this observer through a variant and should not keep the
    // component alive.
    std::weak_ptr<SPTOutputSpeechComponent> component;
    uint64_t stopAt = 0;
};

TEST_F(SpeechComponentTest, AStopDuringARangeCallbackIsNotUndoneByTheKeepAwakeTime) {
    auto observer = std::make_shared<StopOnRange>(component);
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    // "eight" starts at character 34.
    observer->stopAt = text.find("eight");  // the first range more than two seconds in
    speak(text, [&observer](SPTOutputAction& a) {
        // std::any is read back by its exact type, so the pointer is converted to the base
        // delegate type before it is stored.
        a.setObject(std::shared_ptr<kestros::audio::TTSSynthesizerDelegate>(observer), SPTOutputVariantRangeObserver);
    });
    later(5000ms);
    // A negative time stands for "never". Were the time written again after the callback, it would
    // be positive here and the stopped component would look as if it were still speaking.
    EXPECT_LT(component->lastTimeSpeechStarted(), 0.0) << "still \"never\" after the stop";
    EXPECT_EQ(userEvents.load(), 0) << "no keep-awake event for the range that stopped";
    EXPECT_FALSE(component->isSpeaking());
}

// The road a request takes in the program: the output manager makes the speech component, a
// runner prepares the action's text and the component speaks it and reports the end.
class SpeechThroughTheManagerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::audio::clearRecordedUtterances();
        // The manager and the record of requests are static, so they are reset before the test as
        // well as after it.
        SPTOutputManager::resetForTests();
        SPTOutputRequest::clearPreviousRequests();
        output_detail::WorkspaceOverrides overrides;
        overrides.outputDisabled = false;
        overrides.inspectorMode = false;
        overrides.screenOn = true;
        overrides.selectedLanguage = std::optional<std::string>();
        output_detail::setWorkspaceOverridesForTests(overrides);
        // Fetched after the reset and the overrides, so the pointer is to the manager this test
        // works with.
        manager = &SPTOutputManager::outputManager();
    }
    void TearDown() override {
        SPTOutputManager::resetForTests();
        SPTOutputRequest::clearPreviousRequests();
        output_detail::setWorkspaceOverridesForTests({});
        ThreadedDeviceTest::TearDown();
    }
    SPTOutputManager* manager = nullptr;
};

TEST_F(SpeechThroughTheManagerTest, ARequestIsPreparedSpokenAndFinished) {
    // The cast gives null when the manager made some other component for speech, which the next
    // line catches.
    auto speech = std::dynamic_pointer_cast<SPTOutputSpeechComponent>(manager->componentForType(SPTOutputComponentSpeech));
    ASSERT_TRUE(speech) << "the manager makes the speech component";
    auto delegate = std::make_shared<testing::RecordingDelegate>();
    auto request = SPTOutputRequest::createRequest();
    request->addString(std::string("Hello, world."), std::string("en-US"));
    // Added before the send, as the end could otherwise be reported with nobody listening.
    request->addCompletionDelegate(delegate);
    request->send();
    std::vector<kestros::audio::TTSUtterance> heard;
    // Other threads do the work here, so the test polls in real time, for up to about five
    // seconds, until the utterance is recorded. The device clock need not move for the start.
    for (int i = 0; i < 1000 && heard.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        heard = kestros::audio::recordedUtterances();
    }
    ASSERT_EQ(heard.size(), 1u);
    // Preparing the text put a 325 ms pause after the comma; the full stop at the end gets none.
    EXPECT_EQ(heard[0].text, "Hello," + SPTPauseStringWithMilliseconds(325) + " world.");
    for (int i = 0; i < 100 && delegate->finished().empty(); ++i) {
        // The end of the utterance depends on the device clock, so it is moved by 100 ms a turn,
        // up to ten seconds in all, and the short wait lets the threads react in between.
        clock().advance(std::chrono::milliseconds(100));
        delegate->waitForCount(1, 0.05);
    }
    ASSERT_EQ(delegate->finished().size(), 1u);
    EXPECT_TRUE(delegate->finished()[0].second);
}

}  // namespace
}  // namespace spokeltouch
