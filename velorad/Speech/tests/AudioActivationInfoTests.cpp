// The activation info: activation modes by speech event, the context and recording format the
// voice controller is given, the start alert and historical-buffer decisions.

#include <gtest/gtest.h>

#include <thread>

#include "kestros/af/AFPreferences.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSettings.h"
#include "kestros/audio/VibrationSettings.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"
#include "velorad/Domains/VLDDezuzuzuzAataManager.h"
#include "velorad/Domains/VLDVibrationManager.h"
#include "velorad/Speech/VLDAudioActivationInfo.h"

namespace {

namespace audio = kestros::audio;
using kestros::plist::Value;

// The capture modes handed to initWithSpeechCapturingMode. Several tests write them as plain 1 and
// 2.
constexpr int64_t kAssistant = 1;
constexpr int64_t kDictation = 2;

class AudioActivationInfoTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A device with a screen that is not the wrist device unless a test says so.
        kestros::device::setAnswerForTests("DeviceClass", Value("Phone"));
    }
    void TearDown() override {
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
    // Two infos are made because setSpeechEvent takes the capture mode from the current info and
    // not from the object it is called on. With a null current info the mode would drop to 0, so a
    // second info of the same mode stands in as the current one and the result keeps the mode
    // asked for.
    static std::shared_ptr<VLDAudioActivationInfo> info(int64_t mode, int64_t event, double timestamp = 0) {
        auto current = VLDAudioActivationInfo::initWithSpeechCapturingMode(mode);
        auto i = VLDAudioActivationInfo::initWithSpeechCapturingMode(mode);
        i->setSpeechEvent(event, timestamp, current);
        return i;
    }
    // Gives an empty optional both when the settings hold no alert dictionary and when the
    // dictionary lacks this type. A stored 0 is a different answer from an absent type, so
    // EXPECT_FALSE on the result checks absence, while a comparison with 0 checks the value.
    static std::optional<int64_t> alert(const Value& settings, const char* type) {
        auto alerts = settings.getDictionary(audio::AVVoiceControllerAlertBehavior);
        return alerts ? alerts->getInt(type) : std::nullopt;
    }
};

TEST_F(AudioActivationInfoTest, SpeechEventsMapToActivationModes) {
    // Events 8 and 11 share one mode. The rows 12 and -3 lie outside the mapped events on either
    // side and fall back to the home mode, as does event 0 when there is no current info to take a
    // mode from.
    struct Case {
        int64_t event;
        const char* mode;
    } cases[] = {{0, "home"}, {1, "home"}, {2, "whbp"}, {3, "btbp"}, {4, "uibp"},  {5, "auto"}, {6, "2ear"},
                 {7, "away"}, {8, "voic"}, {9, "vehb"}, {10, "btle"}, {11, "voic"}, {12, "home"}, {-3, "home"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        auto i = VLDAudioActivationInfo::initWithSpeechCapturingMode(1);
        i->setSpeechEvent(c.event, 0, nullptr);
        EXPECT_EQ(audio::fourCharString(i->activationMode()), c.mode);
    }
}

TEST_F(AudioActivationInfoTest, EventZeroKeepsTheCurrentModeAndTheCaptureModeAlwaysComesFromTheCurrentInfo) {
    auto current = VLDAudioActivationInfo::initWithSpeechCapturingMode(2);
    current->setSpeechEvent(3, 1.5, nullptr);
    // The null current info in the line before has set the capture mode to 0, so the 2 has to be
    // put back before this object can act as the current info for the next one.
    current->setSpeechCapturingMode(2);
    auto next = VLDAudioActivationInfo::initWithSpeechCapturingMode(1);
    // Event 0 brings no mode of its own. The new info was made with capture mode 1 but ends with
    // the 2 of the current info, and its activation mode is the Bluetooth button that event 3 gave
    // the current one. The event and timestamp are still its own, 0 and 4.0.
    next->setSpeechEvent(0, 4.0, current);
    EXPECT_EQ(next->activationMode(), VLDActivationModeBluetoothButton);
    EXPECT_EQ(next->speechCapturingMode(), 2);
    EXPECT_EQ(next->speechEvent(), 0);
    EXPECT_EQ(next->timestamp(), 4.0);
    auto alone = VLDAudioActivationInfo::initWithSpeechCapturingMode(1);
    alone->setSpeechEvent(0, 0, nullptr);
    EXPECT_EQ(alone->activationMode(), VLDActivationModeHome);
    // The 1 given at creation does not survive: without a current info the capture mode becomes 0.
    EXPECT_EQ(alone->speechCapturingMode(), 0);
}

TEST_F(AudioActivationInfoTest, DictationContextSaysDictationWhateverTheMode) {
    // Event 8 would give the voice trigger mode to an assistant capture, which makes it a telling
    // choice here: the context must report dictation all the same.
    auto i = info(kDictation, 8);
    i->setDeviceIdentifier("headset-7");
    Value context = i->avvcContext();
    EXPECT_EQ(context.getInt(audio::AVVoiceActivationModeKey), int64_t(VLDActivationModeDictation));
    EXPECT_EQ(context.getString(audio::AVVoiceActivationDeviceIDKey), "headset-7");
    EXPECT_TRUE(logs().contains("Setting activationMode dict"));
    // The same info gives another answer once the device class changes, so the context is worked
    // out on each call and not kept from the first one.
    kestros::device::setAnswerForTests("DeviceClass", Value("Accessory"));
    EXPECT_EQ(i->avvcContext().getInt(audio::AVVoiceActivationModeKey), int64_t(VLDActivationModeBluetoothLE));
    // The device is still the accessory here. An assistant capture keeps the mode of its event, so
    // the Bluetooth LE answer above belongs to dictation on an accessory and not to each capture
    // made there.
    auto assistant = info(kAssistant, 4);
    Value plain = assistant->avvcContext();
    EXPECT_EQ(plain.getInt(audio::AVVoiceActivationModeKey), int64_t(VLDActivationModeUIButton));
    // With no identifier set the key is left out of the context altogether, not stored as an empty
    // value.
    EXPECT_FALSE(plain.contains(audio::AVVoiceActivationDeviceIDKey));
}

TEST_F(AudioActivationInfoTest, RecordingFormatFollowsModeAndDebuggingSwitches) {
    // Event 10 is the Bluetooth LE start, which records in Speex with both switches off, while a
    // home start records in Opus.
    auto btle = info(1, 10);
    auto home = info(1, 1);
    Value opus = home->recordSettings();
    EXPECT_EQ(opus.getInt(audio::AVFormatIDKey), int64_t(audio::kAudioFormatOpus));
    EXPECT_EQ(opus.getDouble(audio::AVSampleRateKey), 0.0);
    EXPECT_EQ(opus.getInt(audio::AVEncoderBitRateKey), 32000);
    EXPECT_EQ(opus.getInt(audio::AVEncoderAudioQualityKey), 0);
    EXPECT_FALSE(opus.contains(audio::AVLinearPCMBitDepthKey));
    EXPECT_EQ(opus.getString(audio::AVSampleRateConverterAlgorithmKey), audio::AVSampleRateConverterAlgorithm_Mastering);
    EXPECT_EQ(btle->recordSettings().getInt(audio::AVFormatIDKey), int64_t(audio::kAudioFormatSpeex));
    kestros::af::_RIVevodazuvudSetValueForKey("Force Speex Audio Recording", Value(true));
    // The home info was created before the switch was turned on, so recordSettings reads the
    // preference each time it is called.
    EXPECT_EQ(home->recordSettings().getInt(audio::AVFormatIDKey), int64_t(audio::kAudioFormatSpeex));
    kestros::af::_RIVevodazuvudSetValueForKey("Force Uncompressed Audio Recording", Value(true));
    // The Speex switch is still on and this info would choose Speex by its own mode too, so
    // getting linear PCM shows that the uncompressed switch outranks both.
    Value lpcm = btle->recordSettings();
    EXPECT_EQ(lpcm.getInt(audio::AVFormatIDKey), int64_t(audio::kAudioFormatLinearPCM));
    // The rate is present with the value 0, which is not the same as leaving the key out.
    ASSERT_TRUE(lpcm.contains(audio::AVSampleRateKey));
    EXPECT_EQ(lpcm.getDouble(audio::AVSampleRateKey), 0.0);
    EXPECT_EQ(lpcm.getString(audio::AVSampleRateConverterAlgorithmKey), audio::AVSampleRateConverterAlgorithm_Mastering);
    EXPECT_EQ(lpcm.getInt(audio::AVLinearPCMBitDepthKey), 16);
    EXPECT_EQ(lpcm.getBool(audio::AVLinearPCMIsFloatKey), false);
    EXPECT_EQ(lpcm.getInt(audio::AVNumberOfChannelsKey), 1);
    // The encoder keys belong to the compressed formats and the bit depth to linear PCM. Neither
    // set may appear in the other's settings.
    EXPECT_FALSE(lpcm.contains(audio::AVEncoderBitRateKey));
}

TEST_F(AudioActivationInfoTest, AlertStyleByDeviceRouteAndMode) {
    // The starting point of the table: an assistant capture by home on a phone has style 1. Most
    // rows below change one thing from it and state the style that results.
    EXPECT_EQ(info(1, 1)->audioAlertStyle(), 1);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int64_t mode, event;
        int style;
    } cases[] = {
        {"wrist device", [] { kestros::device::setAnswerForTests("DeviceClass", Value("Watch")); }, 1, 1, 3},
        {"accessory", [] { kestros::device::setAnswerForTests("DeviceClass", Value("Accessory")); }, 1, 8, 1},
        {"accessory with screen reader",
         [] {
             // The accessory row above gets style 1 even for event 8, which gives 2 on a phone.
             // The screen reader still raises the accessory to 2.
             kestros::device::setAnswerForTests("DeviceClass", Value("Accessory"));
             VLDDezuzuzuzAataManager::sharedDataManager().setSpokelIsActive(true);
         },
         1, 1, 2},
        {"hands-free route",
         [] {
             // The built-in speaker stays in the list beside the hands-free port, so one such port
             // among others is enough for style 2.
             audio::AVAudioSession::sharedInstance().setCurrentRoute(
                 {{}, {{audio::AVAudioSessionPortBuiltInSpeaker, "Speaker", "s"}, {audio::AVAudioSessionPortBluetoothHFP, "Buds", "b"}}});
         },
         1, 1, 2},
        {"voice trigger", [] {}, 1, 8, 2},
        {"dictation", [] {}, 2, 1, 2},
        {"no vibrator", [] { kestros::device::setAnswerForTests("HasVibrator", Value(false)); }, 1, 1, 2},
        {"screen reader", [] { VLDDezuzuzuzAataManager::sharedDataManager().setSpokelIsActive(true); }, 1, 1, 2},
        // No shared vibration manager: its answers are NO, so the accessibility switch is not heard.
        {"vibration off in accessibility", [] { audio::setVibrationDisabledInAccessibility(true); }, 1, 1, 1},
        // The mute mode reads unknown here, which never vibrates, whatever the silent setting.
        {"vibrate while silent", [] { audio::setVibratesWhileSilent(true); }, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases change state that outlives them, so each round first puts back the device
        // answers, screen reader, route and both vibration settings. Without this the missing
        // vibrator of one row would carry over and the accessibility row further down would read 2
        // in place of 1. A case that changes some other setting needs its reset added here.
        kestros::device::clearAnswersForTests();
        kestros::device::setAnswerForTests("DeviceClass", Value("Phone"));
        VLDDezuzuzuzAataManager::sharedDataManager().setSpokelIsActive(false);
        audio::AVAudioSession::sharedInstance().setCurrentRoute(audio::AVAudioSession::builtInRoute());
        audio::setVibrationDisabledInAccessibility(false);
        audio::setVibratesWhileSilent(false);
        c.arrange();
        EXPECT_EQ(info(c.mode, c.event)->audioAlertStyle(), c.style);
    }
}

TEST_F(AudioActivationInfoTest, StartSettingsAskForTheHistoricalBufferOrLeaveTheStartAlertToTheEvent) {
    clock().advance(std::chrono::seconds(100));
    // The time is turned into an unsigned nanosecond count further down, so it must not be
    // negative. The 100 s just added to the clock leave room for the 1.5 s taken off.
    const double heard = kestros::time::uptimeSeconds() - 1.5;
    kestros::device::setAnswerForTests("DeviceSupportsZLL", Value(true));
    Value zll = *info(1, 1, heard)->startRecordingSettings();
    EXPECT_TRUE(zll.contains(audio::AVVoiceControllerStartTimeKey));
    // The start time is passed in clock ticks: seconds of uptime times 1e9 give nanoseconds, which
    // the timebase converts.
    EXPECT_EQ(zll.getUInt(audio::AVVoiceControllerStartTimeKey),
              kestros::time::nanosecondsToTicks(uint64_t(heard * 1e9), kestros::time::timebase()));
    EXPECT_TRUE(logs().contains("Requesting historical buffer of duration 1.5"));
    // When the recording starts from the buffer, the alert of type 1 is absent while type 2 is
    // present with the value 0.
    EXPECT_FALSE(alert(zll, "1"));
    EXPECT_EQ(alert(zll, "2"), 0);
    // Dictation, a voice trigger and a screen reader cannot start from the buffer.
    Value dictation = *info(2, 1, heard)->startRecordingSettings();
    EXPECT_FALSE(dictation.contains(audio::AVVoiceControllerStartTimeKey));
    // Set beside the style table above, the type 1 alert follows the audio alert style: style 1
    // gives 0 on the plain phone, style 2 gives 2 here, and style 3 gives 1 on the wrist device.
    EXPECT_EQ(alert(dictation, "1"), 2);
    Value trigger = *info(1, 8, heard)->startRecordingSettings();
    EXPECT_FALSE(trigger.contains(audio::AVVoiceControllerStartTimeKey));
    // A voice trigger drops the type 1 alert as a buffered start does, but its type 2 is 2 and not
    // 0, so the two kinds of start can still be told apart.
    EXPECT_FALSE(alert(trigger, "1"));
    EXPECT_EQ(alert(trigger, "2"), 2);
    EXPECT_EQ(alert(trigger, "3"), 2);
    kestros::device::setAnswerForTests("DeviceSupportsZLL", Value(false));
    // The event and time are those of the first case. Only the device's answer differs, and that
    // alone removes the start time and brings the type 1 alert back.
    Value plain = *info(1, 1, heard)->startRecordingSettings();
    EXPECT_FALSE(plain.contains(audio::AVVoiceControllerStartTimeKey));
    EXPECT_EQ(alert(plain, "1"), 0);
    kestros::device::setAnswerForTests("DeviceClass", Value("Watch"));
    EXPECT_EQ(alert(*info(1, 1)->startRecordingSettings(), "1"), 1);
}

TEST_F(AudioActivationInfoTest, DecisionsOfTheRecorder) {
    auto trigger = info(1, 8);
    EXPECT_TRUE(trigger->needsUpdateToPostVoiceMode());
    EXPECT_TRUE(trigger->canPrepareWithoutInterruption());
    EXPECT_TRUE(trigger->canEnterTwoShot());
    EXPECT_TRUE(trigger->shouldTreatTimeoutAsHardEndpoint());
    EXPECT_FALSE(trigger->canPrewarm());
    // The update moves the activation mode to post, and with it the two-shot answer turns to no.
    // isTrueVoiceTrigger stays true, so it still tells how the capture began after the mode has
    // moved on.
    trigger->updateToPostVoiceMode();
    EXPECT_EQ(audio::fourCharString(trigger->activationMode()), "post");
    EXPECT_FALSE(trigger->canEnterTwoShot());
    EXPECT_TRUE(trigger->isTrueVoiceTrigger());
    auto home = info(1, 1);
    EXPECT_TRUE(home->canPrewarm());
    EXPECT_FALSE(home->shouldUseVoiceTriggerAnalyzerStyle());
    kestros::device::setAnswerForTests("DeviceClass", Value("Watch"));
    // The object that could prewarm a moment ago now cannot, since the device class is looked up
    // at the time of the question. The class stays on the wrist device for the comparisons below.
    EXPECT_FALSE(home->canPrewarm());

    auto other = info(1, 1);
    // Two infos with the same capture mode, event and identifier need no new configuration. A
    // missing info does, and so does a difference in any one of the three, as the following lines
    // show in turn.
    EXPECT_FALSE(home->avvcNeedsReconfigForInfo(other));
    EXPECT_TRUE(home->avvcNeedsReconfigForInfo(nullptr));
    other->setDeviceIdentifier("car-2");
    EXPECT_TRUE(home->avvcNeedsReconfigForInfo(other));
    EXPECT_TRUE(home->avvcNeedsReconfigForInfo(info(2, 1)));
    // Only the event differs here: 4 gives the UI button mode where 1 gives the home mode.
    EXPECT_TRUE(home->avvcNeedsReconfigForInfo(info(1, 4)));
}

TEST_F(AudioActivationInfoTest, BothVoiceTriggerEventsDecideAlike) {
    for (int64_t event : {8, 11}) {
        SCOPED_TRACE(event);
        auto trigger = info(kAssistant, event);
        EXPECT_TRUE(trigger->_eventIsVoiceTrigger());
        EXPECT_TRUE(trigger->shouldTreatTimeoutAsHardEndpoint());
        EXPECT_TRUE(trigger->canEnterTwoShot());
        EXPECT_TRUE(trigger->isTrueVoiceTrigger());
        EXPECT_FALSE(alert(*trigger->startRecordingSettings(), "1"));
    }
    // Bluetooth LE serves as the counterpart: an assistant capture whose event is not a voice
    // trigger, so the same questions are answered with no.
    auto other = info(kAssistant, 10);
    EXPECT_FALSE(other->_eventIsVoiceTrigger());
    EXPECT_FALSE(other->shouldTreatTimeoutAsHardEndpoint());
    EXPECT_FALSE(other->canEnterTwoShot());
    // Asks only whether the type 1 alert is present, so a stored 0 would pass as well.
    EXPECT_TRUE(alert(*other->startRecordingSettings(), "1"));
}

TEST_F(AudioActivationInfoTest, HistoricalBufferNeedsNoScreenReaderAndAHomeOrButtonStart) {
    kestros::device::setAnswerForTests("DeviceSupportsZLL", Value(true));
    // The timestamp is 0, and the start time key is expected in the settings even so. A zero time
    // does not rule the buffer out.
    auto button = info(kAssistant, 4, 0);
    EXPECT_TRUE(button->_canUseZLL());
    Value fromBuffer = *button->startRecordingSettings();
    EXPECT_TRUE(fromBuffer.contains(audio::AVVoiceControllerStartTimeKey));
    EXPECT_FALSE(alert(fromBuffer, "1"));
    // Event 2 has a button mode of its own, yet it may not start from the buffer although the
    // device supports it.
    EXPECT_FALSE(info(kAssistant, 2)->_canUseZLL());

    VLDDezuzuzuzAataManager::sharedDataManager().setSpokelIsActive(true);
    // The info was created before the screen reader was switched on, so the check reads the
    // present state and the same object changes its answer.
    EXPECT_FALSE(button->_canUseZLL());
    EXPECT_FALSE(info(kAssistant, 1)->_canUseZLL());
    Value live = *button->startRecordingSettings();
    EXPECT_FALSE(live.contains(audio::AVVoiceControllerStartTimeKey));
    // With the buffer ruled out the type 1 alert is back, and its value is 2 because the screen
    // reader gives the alert style 2.
    EXPECT_EQ(alert(live, "1"), 2);
}

TEST_F(AudioActivationInfoTest, TheDaemonHasNoSharedVibrationManager) {
    // Callers in the daemon therefore have to cope with null. The tests below that need real
    // answers make a manager of their own with create.
    EXPECT_EQ(VLDVibrationManager::sharedManager(), nullptr);
}

TEST_F(AudioActivationInfoTest, VibrationManagerVibratesOnRingerOnAndOnSilentWhenSetTo) {
    auto owned = VLDVibrationManager::create();
    auto& manager = *owned;
    // With the ringer on it vibrates even though the silent setting is off. With the ringer off
    // the silent setting decides. An unknown mode, and a value such as 7 that is none of the named
    // modes, does not vibrate even with the setting on.
    struct Case {
        int64_t muteMode;
        bool silentSetting;
        bool vibrates;
    } cases[] = {{kVLDMuteModeRingerOn, false, true}, {kVLDMuteModeRingerOff, true, true},
                 {kVLDMuteModeRingerOff, false, false}, {kVLDMuteModeUnknown, true, false}, {7, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.muteMode);
        // The manager was created before the loop, so each answer also shows that a change of the
        // setting reaches a manager already in use.
        audio::setVibratesWhileSilent(c.silentSetting);
        EXPECT_EQ(manager.vibratesForMuteMode(c.muteMode), c.vibrates);
    }
    EXPECT_FALSE(manager.isVibrationDisabledInAccessibility());
    audio::setVibrationDisabledInAccessibility(true);
    EXPECT_TRUE(manager.isVibrationDisabledInAccessibility());
}

class ThreadedVibrationManagerTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedVibrationManagerTest, SpeechCaptureMayAskFromAnyThreadWhileTheSettingsChange) {
    auto owned = VLDVibrationManager::create();
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        // The threads hold a reference to the local owner, so they must all be joined before the
        // test returns.
        askers.emplace_back([&owned] {
            for (int i = 0; i < 50; ++i) {
                auto& manager = *owned;
                // Only the ringer-on answer is fixed while the setting flips. The other two calls
                // are made for the sake of running alongside the changes, and their results are
                // dropped.
                EXPECT_TRUE(manager.vibratesForMuteMode(kVLDMuteModeRingerOn));
                (void)manager.vibratesForMuteMode(kVLDMuteModeRingerOff);
                (void)manager.isVibrationDisabledInAccessibility();
            }
        });
    }
    for (int i = 0; i < 20; ++i) audio::setVibratesWhileSilent(i % 2 == 0);
    for (auto& t : askers) t.join();
    // The loop ends on i = 19, which leaves the setting off. It is set once more after the join,
    // when nobody else is asking, so the last answer is a definite one.
    audio::setVibratesWhileSilent(true);
    EXPECT_TRUE(owned->vibratesForMuteMode(kVLDMuteModeRingerOff));
}

}  // namespace
