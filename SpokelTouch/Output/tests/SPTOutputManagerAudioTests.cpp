// The output manager's volume (components at 0.8, the wearer's volume on "Audio/Video"), the
// speaking rates (0.69 by default, per language under the canonical code both ways), the audio
// session counted by keys with its delayed deactivation, and the external-route check.

#include <gtest/gtest.h>

#include "SpokelTouch/Output/tests/SPTSoundTestSupport.h"

namespace spokeltouch {
namespace {

using namespace std::chrono_literals;
namespace audio = kestros::audio;
namespace ax = kestros::accessibility;

// Runs in unit-test mode, where an audio session ends 100 ms after its last key goes instead of 90
// s.
class SPTOutputManagerAudioTest : public testing::SoundOutputTest {};

// The 90 s deactivation is seen only outside unit-test mode.
class SPTAudioSessionTest : public testing::SoundOutputTest {
protected:
    bool unitTestMode() const override { return false; }
};

// The wearer's volume lives in the "Audio/Video" category, while the components keep a fixed 0.8.
// The voice command category gets the product of the two: 0.3 x 0.8 = 0.24, and later 0.6 x 0.8 =
// 0.48.
TEST_F(SPTOutputManagerAudioTest, SetVolumeKeepsTheComponentsAt08AndMovesTheCategories) {
    manager->_setVolume(0.3f);
    auto& controller = audio::AudioSystemController::sharedInstance();
    EXPECT_FLOAT_EQ(speech->volume(), 0.8f);
    EXPECT_FLOAT_EQ(sound->volume(), 0.8f);
    EXPECT_FLOAT_EQ(controller.volumeForCategory(audio::kAudioCategoryAudioVideo), 0.3f);
    EXPECT_FLOAT_EQ(controller.volumeForCategory(audio::kAudioCategoryVoiceCommand), 0.24f);
    EXPECT_FLOAT_EQ(manager->volume(), 0.3f);
    // setVolume also stores the wearer's volume.
    manager->setVolume(0.6f);
    EXPECT_FLOAT_EQ(ax::AXSettings::shared().screenReaderVolume(), 0.6f);
    EXPECT_FLOAT_EQ(controller.volumeForCategory(audio::kAudioCategoryVoiceCommand), 0.48f);
}

TEST_F(SPTOutputManagerAudioTest, TheManagerStartsAtTheStoredVolumeWithoutWritingItBack) {
    // The stored default, 0.8, reached "Audio/Video" when the manager started.
    EXPECT_FLOAT_EQ(manager->systemVolume(), ax::AXSettings::shared().screenReaderVolume());
    // The check above would also pass if both values were wrong in the same way, so this one pins
    // the number.
    EXPECT_FLOAT_EQ(manager->systemVolume(), 0.8f);
}

TEST_F(SPTOutputManagerAudioTest, AStoredVolumeChangeIsAppliedAndSpokenAsAPercentage) {
    ax::AXSettings::shared().setScreenReaderVolume(0.3f);
    ASSERT_TRUE(waitFor([&] { return !speech->said().empty(); }));
    EXPECT_EQ(speech->said(), std::vector<std::string>{"30%"});
    EXPECT_FLOAT_EQ(manager->systemVolume(), 0.3f);
}

TEST_F(SPTOutputManagerAudioTest, AnUnchangedVolumeSpeaksNothingButAtTheTopOfTheScaleItIsSaid) {
    manager->_spokelVolumeChanged();  // 0.8 stays 0.8
    // Gives any speech time to arrive, since an empty list checked at once would prove nothing.
    settle();
    EXPECT_TRUE(speech->said().empty());
    // Brings the system volume to 1.0 before the setting says so. The setting change then finds
    // nothing to move, which would be silent at 0.8, but at 1.0 "100%" is still spoken.
    manager->_setVolume(1.0f);
    ax::AXSettings::shared().setScreenReaderVolume(1.0f);
    ASSERT_TRUE(waitFor([&] { return !speech->said().empty(); }));
    EXPECT_EQ(speech->said(), std::vector<std::string>{"100%"});
}

TEST_F(SPTOutputManagerAudioTest, OnlyACategoryChangeBringsTheStoredVolumeBack) {
    auto& controller = audio::AudioSystemController::sharedInstance();
    controller.setVolumeForCategory(audio::kAudioCategoryAudioVideo, 0.2f);
    EXPECT_FLOAT_EQ(manager->systemVolume(), 0.2f) << "an explicit change is left as it is";
    // The level is the same 0.2 as before, so the reason alone makes the manager put the stored
    // 0.8 back.
    controller.setVolumeForCategory(audio::kAudioCategoryAudioVideo, 0.2f, audio::kAudioVolumeChangeReasonCategoryChange);
    EXPECT_FLOAT_EQ(manager->systemVolume(), 0.8f);
}

TEST_F(SPTOutputManagerAudioTest, TheSystemMuteToggles) {
    EXPECT_FALSE(manager->isSystemMuted());
    manager->toggleSystemMute();
    EXPECT_TRUE(manager->isSystemMuted());
    // The mute belongs to the audio system controller, and the manager's answer has to agree with
    // it.
    EXPECT_TRUE(audio::AudioSystemController::sharedInstance().fullMute());
    manager->toggleSystemMute();
    EXPECT_FALSE(manager->isSystemMuted());
}

// With no stored rate, the default, the current rate and the rate handed to the speech component
// are all 0.69. The reset stays silent because it goes from 0.69 to 0.69.
TEST_F(SPTOutputManagerAudioTest, WithoutAnyRateTheDefaultIs069AndIsCached) {
    EXPECT_FLOAT_EQ(manager->defaultSpeechRate(), 0.69f);
    EXPECT_FLOAT_EQ(manager->speechRate(), 0.69f);
    manager->resetSpeechRate();
    EXPECT_FLOAT_EQ(speech->rate(), 0.69f) << "a reset gives the speech component the rate";
    settle();
    EXPECT_TRUE(speech->said().empty()) << "the rate did not change";
    // A stored rate does not reach defaultSpeechRate by itself; resetSpeechRate has to be called
    // before it is taken up.
    ax::AXSettings::shared().setSpeakingRate(0.4f);
    EXPECT_FLOAT_EQ(manager->defaultSpeechRate(), 0.69f) << "cached until reset";
}

// Written as "en_us", the rate is found in the settings under "en-US", and reading it back works
// with either spelling, so both directions go through the same canonical code.
TEST_F(SPTOutputManagerAudioTest, ALanguageRateIsStoredAndReadUnderItsCanonicalCode) {
    manager->setSpeechRate(0.42f, std::string("en_us"));
    EXPECT_FLOAT_EQ(ax::AXSettings::shared().speakingRateForLanguage("en-US"), 0.42f);
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("en_us")), 0.42f);
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("en-US")), 0.42f);
    // With neither a French rate nor a global one, the answer is the "not set" value and not the
    // 0.69 default, so callers have to test it with rateIsSet.
    EXPECT_FALSE(ax::AXSettings::rateIsSet(manager->speechRateForLanguage(std::string("fr-FR"))));
    // Without a language the global rate is set, and languages that have no rate of their own then
    // pick it up.
    manager->setSpeechRate(0.55f, std::nullopt);
    EXPECT_FLOAT_EQ(ax::AXSettings::shared().speakingRate(), 0.55f);
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("fr-FR")), 0.55f) << "the global rate";
}

// The default dialect has a rate of its own, 0.3, but it counts only while that dialect is also
// the selected language. With French selected, "en-US" gets the global 0.5.
TEST_F(SPTOutputManagerAudioTest, TheDefaultDialectUsesTheGlobalRateUnlessItIsTheSelectedLanguage) {
    ax::AXSettings::shared().setSpeakingRate(0.5f);
    ax::AXSettings::shared().setSpeakingRateForLanguage(0.3f, "en-US");
    output_detail::WorkspaceOverrides s = pinned;
    s.soundMuted = false;
    s.spokelIsIdle = false;
    s.inUnitTestMode = true;
    s.defaultDialect = std::optional<std::string>("en-US");
    s.selectedLanguage = std::optional<std::string>("fr-FR");
    output_detail::setWorkspaceOverridesForTests(s);
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("en-US")), 0.5f);
    s.selectedLanguage = std::optional<std::string>("en-US");
    // The changed overrides have to be handed over again for the new selection to count.
    output_detail::setWorkspaceOverridesForTests(s);
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("en-US")), 0.3f);
}

// The dialect, the selection and the requested language may each come with a hyphen or an
// underscore and in different case. Compared as plain strings, "en_US" would not be recognised as
// "en-US", and the lookup would return 0.3 where 0.5 is due.
TEST_F(SPTOutputManagerAudioTest, TheDefaultDialectIsKnownInEitherSpellingForReadingAndSettingRates) {
    ax::AXSettings::shared().setSpeakingRate(0.5f);
    ax::AXSettings::shared().setSpeakingRateForLanguage(0.3f, "en-US");
    output_detail::WorkspaceOverrides s = pinned;
    s.soundMuted = false;
    s.spokelIsIdle = false;
    s.inUnitTestMode = true;
    s.defaultDialect = std::optional<std::string>("en_US");
    s.selectedLanguage = std::optional<std::string>("fr-FR");
    output_detail::setWorkspaceOverridesForTests(s);
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("en-US")), 0.5f);
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("en_US")), 0.5f);
    // Setting the default dialect's rate sets the global one and leaves its own stored rate.
    manager->setSpeechRate(0.6f, std::string("en-US"));
    EXPECT_FLOAT_EQ(ax::AXSettings::shared().speakingRate(), 0.6f);
    EXPECT_FLOAT_EQ(ax::AXSettings::shared().speakingRateForLanguage("en-US"), 0.3f);
    // French has no rate of its own, so it shows that the 0.6 set for "en-US" went to the global
    // rate.
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("fr-FR")), 0.6f);
    // Selected, in the other spelling, it speaks at its own rate again.
    s.selectedLanguage = std::optional<std::string>("en_us");
    output_detail::setWorkspaceOverridesForTests(s);
    EXPECT_FLOAT_EQ(manager->speechRateForLanguage(std::string("en-US")), 0.3f);
}

TEST_F(SPTOutputManagerAudioTest, ResettingAChangedRateSpeaksItOnceAsAPercentage) {
    ax::AXSettings::shared().setSpeakingRate(0.5f);
    // The reset takes up the stored 0.5, hands it to the speech component and speaks it because it
    // differs from the rate before. The second reset compares 0.5 with 0.5 and says nothing.
    manager->resetSpeechRate();
    ASSERT_TRUE(speech->waitForCount(1));
    EXPECT_EQ(speech->said(), std::vector<std::string>{"50%"});
    EXPECT_FLOAT_EQ(speech->rate(), 0.5f);
    manager->resetSpeechRate();
    settle();
    EXPECT_EQ(speech->said().size(), 1u) << "nothing changed: nothing said";
}

TEST_F(SPTAudioSessionTest, ASecondKeyWithinNinetySecondsKeepsTheSessionActive) {
    // The session object is shared, so activations are compared with the count at the start and
    // not with a fixed number.
    const uint64_t activations = audio::AVAudioSession::sharedInstance().activationCount();
    manager->enableAudioSession(std::string("A"));
    EXPECT_TRUE(manager->audioSessionActive());
    EXPECT_TRUE(audio::AVAudioSession::sharedInstance().isActive());
    manager->disableAudioSession(std::string("A"));
    pass(60s);
    // Time from the first disable: B arrives at 60 s, A's delayed block comes due at 90 s and
    // finds B, and B goes at 100 s. The session must therefore last through 189 s and end at 190
    // s.
    manager->enableAudioSession(std::string("B"));
    pass(40s);  // the first disable's block came due with B registered
    EXPECT_TRUE(manager->audioSessionActive());
    manager->disableAudioSession(std::string("B"));
    pass(89s);
    EXPECT_TRUE(manager->audioSessionActive()) << "the delay runs from the last disable";
    pass(1s);
    // The clock reaching the due time only starts the deactivation, so the result is waited for.
    ASSERT_TRUE(waitFor([&] { return !manager->audioSessionActive(); }));
    EXPECT_FALSE(audio::AVAudioSession::sharedInstance().isActive());
    EXPECT_EQ(audio::AVAudioSession::sharedInstance().activationCount(), activations + 1) << "activated once for both keys";
}

// When the delay ends, running speech keeps the session active even though no key is left. Paused
// speech does not count as running.
TEST_F(SPTAudioSessionTest, TheSessionStaysWhileSpeechRunsAndGoesWhenItIsPaused) {
    manager->enableAudioSession(std::string("SPEECH"));
    speech->setSpeaking(true);
    manager->disableAudioSession(std::string("SPEECH"));
    pass(90s);
    EXPECT_TRUE(manager->audioSessionActive());
    speech->setSpeaking(true, true);
    // No key is left to remove, yet a disable without a key is still followed by deactivation
    // after another 90 s.
    manager->disableAudioSession(std::nullopt);
    pass(90s);
    ASSERT_TRUE(waitFor([&] { return !manager->audioSessionActive(); }));
}

// A missing key registers nothing, so enabling without one leaves the session off, whereas
// disabling without one is still acted on.
TEST_F(SPTAudioSessionTest, NoKeyEnablesNothing) {
    manager->enableAudioSession(std::nullopt);
    EXPECT_FALSE(manager->audioSessionActive());
}

TEST_F(SPTOutputManagerAudioTest, InUnitTestModeTheSessionGoesATenthOfASecondAfterTheLastKey) {
    manager->enableAudioSession(std::string("A"));
    manager->disableAudioSession(std::string("A"));
    // One millisecond short of the 100 ms delay, so the two steps together fix its exact length.
    pass(99ms);
    EXPECT_TRUE(manager->audioSessionActive());
    pass(1ms);
    ASSERT_TRUE(waitFor([&] { return !manager->audioSessionActive(); }));
}

// The manager and the session end up disagreeing: the manager gives up its hold after the failed
// attempt, while the session itself stays active. The error must be logged exactly once, with this
// wording.
TEST_F(SPTOutputManagerAudioTest, ASessionThatCannotBeDeactivatedIsLoggedAndNoLongerHeld) {
    audio::AVAudioSession::sharedInstance().setDeactivationFailsForTests(true);
    manager->enableAudioSession(std::string("A"));
    manager->disableAudioSession(std::string("A"));
    pass(100ms);
    ASSERT_TRUE(waitFor([&] { return !manager->audioSessionActive(); }));
    EXPECT_EQ(logs().count("Audio erro: Error Domain=kestros.audio.session Code=3 \"the audio session is busy\""), 1u);
    EXPECT_TRUE(audio::AVAudioSession::sharedInstance().isActive());
    // The session object is shared, so the forced failure has to be lifted for later tests.
    audio::AVAudioSession::sharedInstance().setDeactivationFailsForTests(false);
}

// The picked flag comes before the type here, unlike in AudioRoute itself, so that type and
// wireless can be left out for an ordinary speaker.
audio::AudioRoute route(const char* uid, const char* name, const char* audioName, bool picked,
                        const char* type = audio::kAudioRouteTypeDefault, bool wireless = false) {
    return {uid, name, audioName, type, picked, wireless};
}

TEST_F(SPTOutputManagerAudioTest, AnExternalRouteIsFoundOnlyWhenPickedAndLookedAtAgainAfterARouteChange) {
    auto& controller = audio::AudioSystemController::sharedInstance();
    // The start looked already: only the speaker.
    EXPECT_FALSE(manager->externalAudioRouteSelected());
    // Changing the list of routes does not refresh the manager's remembered answer, even though an
    // external route is now picked.
    controller.setPickableRoutesForCategory(
        audio::kAudioCategoryAudioVideo,
        {route("spk", "Speaker", "Speaker", false), route("bt", "Trail Buds", "HeadphonesBT", true, "Wireless")});
    EXPECT_FALSE(manager->externalAudioRouteSelected()) << "not looked at again before a route change";
    // Changing the active route's name is what makes the manager look again. It then keeps the
    // display name "Trail Buds", while the log line carries the audio name "HeadphonesBT".
    controller.setActiveRouteNameForCategory(audio::kAudioCategoryScreenReader, "HeadphonesBT");
    EXPECT_TRUE(output_detail::workspaceAudioDestinationIsExternal());
    EXPECT_TRUE(manager->externalAudioRouteSelected());
    EXPECT_EQ(manager->currentRouteName(), "Trail Buds");
    EXPECT_TRUE(logs().contains("Audio route changed 1 HeadphonesBT-"));
}

TEST_F(SPTOutputManagerAudioTest, AWirelessStreamingRouteCountsAsExternal) {
    audio::AudioSystemController::sharedInstance().setPickableRoutesForCategory(
        audio::kAudioCategoryAudioVideo, {route("tv", "Living Room", "Streaming", true, "Wireless", true)});
    // Called directly in place of a route change, since a new list alone would not be looked at.
    manager->_activeRouteChanged();
    EXPECT_TRUE(manager->externalAudioRouteSelected());
    EXPECT_EQ(manager->currentRouteName(), "Living Room");
}

TEST_F(SPTOutputManagerAudioTest, SelectingTheLocalRoutePicksTheDefaultOneOnlyWhenAnExternalOneIsPicked) {
    auto& controller = audio::AudioSystemController::sharedInstance();
    controller.setPickableRoutesForCategory(audio::kAudioCategoryAudioVideo,
                                            {route("spk", "Speaker", "Speaker", true),
                                             route("car", "Car", "CarAudioOutputUSB", false, "Car")});
    // A marker value: if selectLocalAudioRoute did anything while the speaker is already picked,
    // the name would become "Speaker".
    manager->setCurrentRouteName("unchanged");
    manager->selectLocalAudioRoute();
    EXPECT_EQ(manager->currentRouteName(), "unchanged");
    // Now an external route is picked, so the same call has work to do: it picks "spk", the route
    // of the default type, and takes over its name.
    ASSERT_TRUE(controller.setPickedRoute(audio::kAudioCategoryAudioVideo, "car"));
    manager->selectLocalAudioRoute();
    EXPECT_EQ(controller.pickedRouteForCategory(audio::kAudioCategoryAudioVideo)->uid, "spk");
    EXPECT_EQ(manager->currentRouteName(), "Speaker");
}

}  // namespace
}  // namespace spokeltouch
