// The spoken-output muting observer: what it follows for each device-speaker preference, starting
// with the first observer and stopping with the last, and the hands-free route check.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "kestros/af/AFPreferences.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Speech/VLDTTSMutingObserver.h"

namespace {

namespace audio = kestros::audio;

// Keeps the value of each call in order, so a test can check both how many notifications came and
// what they said.
struct CountingObserver : VLDHandsFreeStateChangedObserver {
    std::vector<bool> states;
    void vldShouldSpeakStateDidChange(bool shouldSpeak) override { states.push_back(shouldSpeak); }
};

class TTSMutingObserverTest : public kestros::testing::DeviceTest {
protected:
    // Like the other helpers it drains before returning, so that the reaction to the change has
    // run by the time the test looks at its effects.
    void setPreference(int32_t value) {
        kestros::af::RIVevodazuvud::sharedPreferences().setUseDeviceSpeakerForTTS(value);
        drain();
    }
    void changeRoute() {
        // The route is the same headphones output on each call. Setting it again still counts as a
        // change, which the first test relies on when it calls this helper twice.
        audio::AVAudioSession::sharedInstance().setCurrentRoute(
            {{}, {{audio::AVAudioSessionPortHeadphones, "Headphones", "h"}}});
        drain();
    }
    void changeMuteMode() {
        kestros::notify::NotificationCenter::defaultCenter().post(kVLDMuteModeDidChangeNotification);
        drain();
    }
    // The muting observer is one shared object that outlives a single test, so tests take their
    // observers off again at the end; one left behind would keep it following changes in the next
    // test.
    std::shared_ptr<VLDTTSMutingObserver> muting = VLDTTSMutingObserver::sharedInstance();
    std::shared_ptr<CountingObserver> observer = std::make_shared<CountingObserver>();
};

// Steps the preference through its values with an observer attached. At 2 neither route nor mute
// mode is followed, at 1 both are, and at 0 only the route is.
TEST_F(TTSMutingObserverTest, WithThePreferenceAtTwoOnlyThePreferenceIsFollowedUntilItChanges) {
    setPreference(2);
    muting->addHandsFreeStateObserver(observer);
    drain();
    EXPECT_TRUE(muting->isFollowingPreferenceChanges());
    EXPECT_FALSE(muting->isFollowingRouteChanges());
    EXPECT_FALSE(muting->isFollowingMuteChanges());
    changeRoute();
    changeMuteMode();
    // Both changes were made while only the preference was followed, so neither may reach the
    // observer.
    EXPECT_TRUE(observer->states.empty());

    EXPECT_FALSE(logs().contains("Listening for audio route changes"));
    setPreference(1);
    EXPECT_TRUE(logs().contains("Use device speaker for TTS preference changed!"));
    EXPECT_TRUE(muting->isFollowingRouteChanges());
    EXPECT_TRUE(muting->isFollowingMuteChanges());
    EXPECT_TRUE(logs().contains("Listening for audio route changes"));
    EXPECT_TRUE(logs().contains("Listening for mute state changes"));
    // The preference change itself notifies once, before any route or mute change. The state is
    // false, with the headphones route still set from above.
    EXPECT_EQ(observer->states, std::vector<bool>{false});
    changeRoute();
    changeMuteMode();
    // One more entry for the route and one for the mute mode, even though the state stays false:
    // observers are told of the event, not only of a different value.
    EXPECT_EQ(observer->states, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(logs().contains("Audio route changed"));
    EXPECT_TRUE(logs().contains("Mute state changed"));

    // The same value again changes nothing.
    setPreference(1);
    // Still the three entries from before, so rewriting an equal value does not notify.
    EXPECT_EQ(observer->states.size(), 3u);
    setPreference(0);
    EXPECT_TRUE(muting->isFollowingRouteChanges());
    EXPECT_FALSE(muting->isFollowingMuteChanges());
    // Going from 1 to 0 adds the fourth entry, and the mute mode is dropped while the route stays
    // followed.
    EXPECT_EQ(observer->states.size(), 4u);
    muting->removeHandsFreeStateObserver(observer.get());
    drain();
}

// Following is tied to the number of observers: it lasts until the last one is removed, and a new
// first one starts it again.
TEST_F(TTSMutingObserverTest, TheLastObserverStopsEverythingAndTheNextFirstReadsThePreferenceAfresh) {
    setPreference(1);
    auto second = std::make_shared<CountingObserver>();
    muting->addHandsFreeStateObserver(observer);
    muting->addHandsFreeStateObserver(second);
    drain();
    EXPECT_TRUE(muting->isFollowingMuteChanges());
    muting->removeHandsFreeStateObserver(observer.get());
    drain();
    // One observer is left, so removing the other must not end the following.
    EXPECT_TRUE(muting->isFollowingRouteChanges());
    changeRoute();
    // The removed observer hears nothing of the route change, while the remaining one gets exactly
    // one call.
    EXPECT_TRUE(observer->states.empty());
    EXPECT_EQ(second->states.size(), 1u);
    muting->removeHandsFreeStateObserver(second.get());
    drain();
    // With no observers even the preference is no longer followed, so a later change to it goes
    // unnoticed until somebody is added again.
    EXPECT_FALSE(muting->isFollowingPreferenceChanges());
    EXPECT_FALSE(muting->isFollowingRouteChanges());
    EXPECT_FALSE(muting->isFollowingMuteChanges());
    EXPECT_TRUE(logs().contains("Stopping listening for audio route changes"));
    EXPECT_TRUE(logs().contains("Stopping listening for mute state changes"));
    // Unheard while nobody listens.
    setPreference(2);
    changeRoute();
    EXPECT_EQ(second->states.size(), 1u);
    muting->addHandsFreeStateObserver(observer);
    drain();
    // The preference went from 1 to 2 while nothing was followed. Reading 2 here shows that the
    // first added observer causes a new read; a kept value of 1 would also have turned route
    // following back on.
    EXPECT_EQ(muting->useDeviceSpeakerForTTSPreference(), 2);
    EXPECT_FALSE(muting->isFollowingRouteChanges());
    muting->removeHandsFreeStateObserver(observer.get());
    drain();
}

// Route changes are accepted only from the audio session itself, so the same notification name
// with another sender is ignored.
TEST_F(TTSMutingObserverTest, ARouteChangePostedByAnotherObjectNotifiesNoOne) {
    setPreference(0);
    muting->addHandsFreeStateObserver(observer);
    drain();
    // Asserted first, because otherwise the silence below could simply mean that routes were not
    // followed at all.
    ASSERT_TRUE(muting->isFollowingRouteChanges());
    // Only its address matters, as a sender that is not the session.
    int otherSession = 0;
    kestros::notify::NotificationCenter::defaultCenter().post(audio::AVAudioSessionRouteChangeNotification, &otherSession);
    drain();
    EXPECT_TRUE(observer->states.empty());
    EXPECT_FALSE(logs().contains("Audio route changed"));
    // A change made through the real session still arrives, which shows that the filter is on the
    // sender.
    changeRoute();
    EXPECT_EQ(observer->states, std::vector<bool>{false});
    muting->removeHandsFreeStateObserver(observer.get());
    drain();
}

TEST_F(TTSMutingObserverTest, APreferenceWrittenByAnotherProcessIsReadAfterTheBackedUpDomainIsSynchronised) {
    // Starts from 0, so the mute mode is not followed and the later switch to 1 has a visible
    // effect.
    setPreference(0);
    muting->addHandsFreeStateObserver(observer);
    drain();
    ASSERT_FALSE(muting->isFollowingMuteChanges());
    // As the settings app would: the backed-up domain's file rewritten behind this process's cache.
    auto path = kestros::prefs::domainPath(kestros::af::kBackedUpPreferencesDomain, "mobile");
    ASSERT_TRUE(path.ok());
    kestros::plist::Dictionary d;
    d.set("Use Device Speaker For TTS", kestros::plist::Value(int64_t(1)));
    auto xml = kestros::plist::encodeXml(d.freeze());
    ASSERT_TRUE(xml.ok());
    // The directory may not exist yet, and opening the output file would then fail.
    std::filesystem::create_directories(path.value().parent_path());
    const auto temporary = path.value().string() + ".new";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename.
    std::ofstream(temporary, std::ios::trunc) << xml.value();
    // Renaming within one directory replaces the file in a single step, so a reader finds either
    // the old content or the complete new one.
    std::filesystem::rename(temporary, path.value());
    // Must come after the rename, since it prompts the new read; posted earlier, it could make the
    // observer pick up the old value.
    kestros::notify::SystemCenter::shared().post(kestros::af::kRIVevodazuvudDidChangeKernixNotification);
    drain();
    EXPECT_EQ(muting->useDeviceSpeakerForTTSPreference(), 1);
    EXPECT_TRUE(muting->isFollowingMuteChanges());
    // The change from 0 to 1 made outside notifies once, just as one made through the preferences
    // object does.
    EXPECT_EQ(observer->states, std::vector<bool>{false});
    muting->removeHandsFreeStateObserver(observer.get());
    drain();
}

// A single output other than the built-in speaker is enough, so the speaker together with a
// headset counts as hands free. An empty list has no such output and gives false.
TEST_F(TTSMutingObserverTest, ARouteIsHandsFreeWhenAnOutputIsNotTheBuiltInSpeaker) {
    using Port = audio::AVAudioSessionPortDescription;
    const Port speaker{audio::AVAudioSessionPortBuiltInSpeaker, "Speaker", "s"};
    struct Case {
        const char* name;
        std::vector<Port> outputs;
        bool handsFree;
    } cases[] = {
        {"built-in speaker", {speaker}, false},
        {"speaker and a headset", {speaker, {audio::AVAudioSessionPortBluetoothHFP, "Trail Buds", "b"}}, true},
        {"headphones", {{audio::AVAudioSessionPortHeadphones, "Headphones", "h"}}, true},
        {"no outputs", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio::AVAudioSession::sharedInstance().setCurrentRoute({{}, c.outputs});
        EXPECT_EQ(VLDIsCurrentRouteHandsFree(), c.handsFree);
    }
    // Comes from the headset case: the check logs the type of the port it looks at.
    EXPECT_TRUE(logs().contains("Checking if route is hands free BluetoothHFP"));
}

}  // namespace

namespace {

// The route check reads the session from any thread while the simulated hardware changes it (a
// missing lock shows under the thread sanitizer).
class ThreadedRouteTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedRouteTest, TheRouteCheckIsSafeFromAnyThread) {
    // The result is thrown away because it depends on which route is set at that moment; what
    // counts is that reads and changes can overlap.
    std::thread reader([] {
        for (int i = 0; i < 200; ++i) (void)VLDIsCurrentRouteHandsFree();
    });
    // Even rounds set a car output and odd ones the built-in route, so the reader meets both
    // kinds. The last round, 199, leaves the built-in route in place.
    for (int i = 0; i < 200; ++i) {
        audio::AVAudioSession::sharedInstance().setCurrentRoute(
            i % 2 ? audio::AVAudioSession::builtInRoute()
                  : audio::AVAudioSessionRouteDescription{{}, {{audio::AVAudioSessionPortCarAudio, "Car", "c"}}});
    }
    // The thread must be joined before its object goes out of scope, since destroying a joinable
    // std::thread ends the program.
    reader.join();
}

}  // namespace
