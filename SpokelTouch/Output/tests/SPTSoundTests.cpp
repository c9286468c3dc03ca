// Sound output: the fast road plays at the component's volume and holds an audio-session key for
// the play, drops a second request while the first plays, obeys the sound-effects setting and the
// workspace's mute; a sound that cannot be made takes no key; paths that leave the bundle and the
// key click are refused; the request road plays without touching the session.

#include <gtest/gtest.h>

#include "SpokelTouch/Output/SPTSound.h"
#include "kestros/root/Files.h"
#include "SpokelTouch/Output/tests/SPTSoundTestSupport.h"

namespace spokeltouch {
namespace {

using namespace std::chrono_literals;
namespace audio = kestros::audio;

// The tests run the real sound component on the fixture's manual clock. settle() finishes queued
// work without moving that clock, pass() moves it, and waitFor() polls in real time while the
// manual clock stands still. The record of plays is cleared in SetUp, so plays() counts from the
// start of each test.
class SPTSoundTest : public testing::SoundOutputTest {
protected:
    std::vector<audio::AudioFilePlay> plays() { return audio::recordedFilePlays(); }
};

TEST_F(SPTSoundTest, AFastSoundPlaysAtTheComponentVolumeAndGivesItsSessionKeyBackWhenItEnds) {
    std::atomic<int> done{0};
    auto action = soundAction("Sounds/ScreenChange.aiff");
    sound->playSoundFast(action, [&] { ++done; });
    // No time passes here, so the 0.2 s sound has started but cannot have ended. That is why the
    // closure count is still 0 below while the session is active.
    settle();
    ASSERT_EQ(plays().size(), 1u);
    EXPECT_EQ(plays()[0].path, std::string(kSPTBundlePath) + "/Sounds/ScreenChange.aiff");
    EXPECT_FLOAT_EQ(plays()[0].volume, 0.8f);
    EXPECT_TRUE(manager->audioSessionActive());
    EXPECT_TRUE(audio::AVAudioSession::sharedInstance().isActive());
    EXPECT_EQ(done, 0);
    pass(200ms);  // the sound's length
    ASSERT_TRUE(waitFor([&] { return done == 1; }));
    // Unit-test mode: the session goes 0.1 s after its last key left.
    EXPECT_TRUE(manager->audioSessionActive());
    // The key left at 200 ms on the manual clock, so this step to 300 ms is what lets the session
    // go. The check above cannot race with it, because waitFor does not move that clock.
    pass(100ms);
    ASSERT_TRUE(waitFor([&] { return !manager->audioSessionActive(); }));
    EXPECT_FALSE(audio::AVAudioSession::sharedInstance().isActive());
}

TEST_F(SPTSoundTest, ASecondFastRequestForASoundStillPlayingIsDroppedWithoutItsClosure) {
    std::atomic<int> first{0}, second{0};
    sound->playSoundFast(soundAction("Sounds/ScreenChange.aiff"), [&] { ++first; });
    // The clock has not moved since the first call, so that play is still under way. The two
    // actions are separate objects with the same path, so it is the path that makes them the same
    // sound.
    sound->playSoundFast(soundAction("Sounds/ScreenChange.aiff"), [&] { ++second; });
    settle();
    EXPECT_EQ(plays().size(), 1u);
    pass(300ms);
    ASSERT_TRUE(waitFor([&] { return first == 1; }));
    // Lets any late call of the second closure arrive before its count is checked for 0.
    settle();
    EXPECT_EQ(second, 0);
    EXPECT_EQ(sound->cachedSoundCount(), 1u) << "one sound object per path";
    // Once it ended the same sound plays again.
    sound->playSoundFast(soundAction("Sounds/ScreenChange.aiff"), [&] { ++second; });
    settle();
    // The record keeps growing through the test: one play from the first request and one from
    // this, with none for the dropped request.
    EXPECT_EQ(plays().size(), 2u);
}

TEST_F(SPTSoundTest, TheLateEndOfAnEarlierPlayLeavesTheNextPlayAndItsClosureAlone) {
    // Works on the sound object directly, without the component, so the end of a play can be
    // delivered by hand below.
    auto s = SPTSound::initWithSoundPath("Sounds/ElementBorder.aiff");
    ASSERT_TRUE(s);
    std::atomic<int> first{0}, second{0};
    s->setCompletionBlock([&] { ++first; });
    s->play();
    pass(50ms);
    ASSERT_TRUE(waitFor([&] { return first == 1; }));
    EXPECT_FALSE(s->isPlaying());
    s->setCompletionBlock([&] { ++second; });
    s->play();
    // The first play's end, arriving after the second play started.
    s->audioPlayerDidFinishPlaying(true);
    // The clock has not moved since the second play began, so its own 50 ms end is not due. A
    // count of 1 here could only come from the late end of the first play.
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(s->isPlaying());
    pass(50ms);
    ASSERT_TRUE(waitFor([&] { return second == 1; }));
    EXPECT_EQ(first, 1);
}

TEST_F(SPTSoundTest, WithSoundEffectsOffAFastSoundIsDroppedAndItsClosureNotCalled) {
    kestros::accessibility::AXSettings::shared().setSoundEffectsEnabled(false);
    std::atomic<int> done{0};
    sound->playSoundFast(soundAction("Sounds/ElementBorder.aiff"), [&] { ++done; });
    // 200 ms is well past the 50 ms sound, so a closure merely put off until the sound's end would
    // have shown up in the count.
    pass(200ms);
    EXPECT_TRUE(plays().empty());
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(manager->audioSessionActive());
}

// Mute differs from switched-off sound effects: nothing plays in either case, but here the closure
// is still called.
TEST_F(SPTSoundTest, WithTheWorkspaceSoundsMutedAFastSoundEndsAtOnceAndReleasesItsKey) {
    // Changing a copy keeps the other pinned answers as SetUp left them.
    output_detail::WorkspaceOverrides s = pinned;
    s.soundMuted = true;
    s.spokelIsIdle = false;
    s.inUnitTestMode = true;
    output_detail::setWorkspaceOverridesForTests(s);
    std::atomic<int> done{0};
    sound->playSoundFast(soundAction("Sounds/ScreenChange.aiff"), [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == 1; })) << "no clock moved: it ended at once";
    EXPECT_TRUE(plays().empty());
    // The session outlives its last key by 0.1 s, so the clock must move before it can go. If the
    // key were still held, the wait below would time out.
    pass(100ms);
    ASSERT_TRUE(waitFor([&] { return !manager->audioSessionActive(); })) << "its key was given back";
}

TEST_F(SPTSoundTest, ASoundThatCannotBeMadeTakesNoAudioSessionKey) {
    std::atomic<int> done{0};
    sound->playSoundFast(soundAction("Sounds/Missing.aiff"), [&] { ++done; });
    settle();
    // The clock has stood still, so even a key taken and given straight back would still show as
    // an active session.
    EXPECT_FALSE(manager->audioSessionActive()) << "the session was never taken for it";
    EXPECT_FALSE(audio::AVAudioSession::sharedInstance().isActive());
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(logs().contains("Sound could not be made:"));
    EXPECT_TRUE(logs().contains("Sounds/Missing.aiff"));
    EXPECT_EQ(sound->cachedSoundCount(), 0u);
    // Nothing cached: once the file is there it plays.
    writeSound("Sounds/Missing.aiff", 0.05);
    sound->playSoundFast(soundAction("Sounds/Missing.aiff"), [&] { ++done; });
    settle();
    EXPECT_EQ(plays().size(), 1u);
}

TEST_F(SPTSoundTest, PathsThatLeaveTheBundleAreRefusedEvenWhenTheFileExists) {
    // A playable file just outside the bundle and one at the root.
    for (const char* where : {"/System/Library/Basilane/Outside.aiff", "/Outside.aiff"}) {
        // The files must exist and be playable, or a null sound below could simply mean a missing
        // file. 80 samples at 8000 per second make 10 ms.
        auto real = kestros::root::path(where);
        std::filesystem::create_directories(real.parent_path());
        ASSERT_TRUE(audio::writeAIFF(real.string(), 8000, std::vector<int16_t>(80, 5)));
    }
    // Covers a climb at the start, a climb hidden behind a folder, an absolute path, and paths
    // that end in a parent step.
    for (const char* path : {"../Outside.aiff", "Sounds/../../Outside.aiff", "/Outside.aiff", "..", "Sounds/.."}) {
        EXPECT_FALSE(SPTSound::isSafeSoundPath(path)) << path;
        EXPECT_EQ(SPTSound::initWithSoundPath(path), nullptr) << path;
        sound->playSoundFast(soundAction(path), {});
    }
    settle();
    EXPECT_TRUE(plays().empty());
    EXPECT_FALSE(manager->audioSessionActive());
    EXPECT_TRUE(SPTSound::isSafeSoundPath("Sounds/ScreenChange.aiff"));
    // Two dots inside a name are not a parent step. The test writes no such file, so the check
    // judges the path alone.
    EXPECT_TRUE(SPTSound::isSafeSoundPath("Sounds/a..b.aiff"));
    EXPECT_NE(SPTSound::initWithSoundPath("Sounds/ScreenChange.aiff"), nullptr);
}

TEST_F(SPTSoundTest, TheKeyClickNeverPlaysAndEachAttemptIsLogged) {
    writeSound("KeyboardClick", 0.05);  // even a file of that name is not played
    sound->playSoundFast(soundAction(kSPTKeyboardClickSound), {});
    sound->playSoundFast(soundAction(kSPTKeyboardClickSound), {});
    settle();
    EXPECT_TRUE(plays().empty());
    // One line for each request: the first refusal does not silence the second.
    EXPECT_EQ(logs().count("Sound could not be made:"), 2u);
}

TEST_F(SPTSoundTest, ASoundActionOfARequestPlaysWithoutTheAudioSessionAndTheRequestGoesOn) {
    auto request = SPTOutputRequest::createRequest();
    request->addSound("Sounds/ElementBorder.aiff");
    request->addString("after the sound");
    request->send();
    // The manual clock has not moved, so the 50 ms sound cannot have ended when the string reaches
    // the speech double.
    ASSERT_TRUE(speech->waitForCount(1)) << "the runner did not wait for the sound";
    settle();
    ASSERT_EQ(plays().size(), 1u);
    EXPECT_EQ(plays()[0].path, std::string(kSPTBundlePath) + "/Sounds/ElementBorder.aiff");
    EXPECT_FALSE(manager->audioSessionActive());
}

TEST_F(SPTSoundTest, TheFastPathOfTheManagerReachesTheComponent) {
    manager->playSoundFast("Sounds/ElementBorder.aiff");
    settle();
    ASSERT_EQ(plays().size(), 1u);
    // The key is looked up for a file the test never writes; only the dash and path inside it are
    // checked, not what comes before.
    EXPECT_EQ(SPTOutputSoundComponent::audioSessionKey(soundAction("Sounds/X.aiff"), "Sounds/X.aiff").find("-Sounds/X.aiff") !=
                  std::string::npos,
              true);
}

// Uses no fixture: it reads the real resource files, not the samples that SetUp generates.
TEST(SPTSoundResources, EveryInterfaceSoundIsInTheBundleAndPlayable) {
    const char* names[] = {
        "Alert", "AppSwitchBorder", "BrailleChordClockTick", "BrailleChordFailed", "BrailleChordMemorize",
        "BrailleDisplayConnected", "BrailleDisplayDisconnected", "BubbleAppear", "BubbleDisappear", "ContainerTouch",
        "Drill", "Edge", "ElementBorder", "EmptySpace", "FolderClosed", "FolderOpened", "FolderOpening",
        "InsertionPoint", "KeyboardDown", "KeyboardUp", "PopupAppeared", "Reorder", "RoadWalking",
        "RoadWalkingNearBorder", "RotorLeft", "RotorRight", "ScreenChange", "ScreenOff", "ScrollPage",
        "SecureCharacter", "Select", "StackShot", "Volume", "SPTQuassSound1-QuassHW", "SPTQuassSound2-QuassHW",
        "SPTQuassSound3-QuassHW", "WebPageLoaded", "WebPageLoadingInProgress", "WrapBack", "WrapBoundary",
        "WrapForward"};
    // Catches a name lost from the list, which the loop alone would not notice. Adding or removing
    // a sound means changing this number too.
    EXPECT_EQ(std::size(names), 41u);
    for (const char* name : names) {
        std::string path = std::string(SPT_RESOURCES_DIR) + "/Sounds/" + name + ".aiff";
        auto bytes = kestros::root::readFile(path);
        // Stops the test here, since the next line dereferences the result.
        ASSERT_TRUE(bytes) << path;
        auto info = audio::decodeAIFF(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
        ASSERT_TRUE(info) << name;
        EXPECT_GT(info->duration, 0.0) << name;
        EXPECT_LT(info->duration, 0.5) << name << ": interface sounds are short";
    }
}

}  // namespace
}  // namespace spokeltouch
