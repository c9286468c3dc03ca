// The sound controller's ends: each completion runs once, observers hear begin and finish, a
// replay ends the earlier play first, and stopping everything holds every callback back until all
// sounds are stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertPlayerLogger.h"
#include "Whirlex/Alerts/WLXUISound.h"
#include "kestros/audio/Volume.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/audio/MediaPlayer.h"
#include "kestros/audio/ToneLibrary.h"
#include "kestros/audio/Tones.h"
#include "kestros/audio/Vibration.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "kestros/base/Assert.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

// Everything heard, in order, with the sound's identifier ("begin 1016", "done 1016", ...).
std::vector<std::string> gHeard;

// The label depends on the sound's type, so expected lists can be written as plain text. A system
// sound gives its own number, even 0 for a vibration-only one, and a tone alert without a tone
// identifier gives "?".
std::string nameOf(const WLXUISoundPtr& s) {
    if (s->soundType() == kWLXUISoundTypeSystemSound) return std::to_string(s->systemSoundID());
    if (s->soundType() == kWLXUISoundTypeRingtone) return s->ringtoneName();
    if (s->soundType() == kWLXUISoundTypeAVItem) return s->avItem() ? s->avItem()->path() : "no item";
    return s->toneIdentifier().value_or("?");
}

// Writes into the same list as the completions, so that the order between the two kinds of
// callback can be checked.
class Listener : public WLXSoundControllerObserver {
public:
    void soundDidBeginPlaying(const WLXUISoundPtr& s) override { gHeard.push_back("begin " + nameOf(s)); }
    void soundDidFinishPlaying(const WLXUISoundPtr& s) override {
        // While stopping everything, nothing is heard before every sound is stopped.
        stillPlayingWhenHeard = stillPlayingWhenHeard || WLXSoundController::sharedInstance()->isPlayingAnySound();
        gHeard.push_back("finish " + nameOf(s));
    }
    // Once set, it stays set, so a single finish heard while another sound still plays is enough
    // to fail the check.
    bool stillPlayingWhenHeard = false;
};

// Gives each test the shared controller with one listener attached and empty recordings. Time
// passes only through advance(), so the ends of sounds can be checked to the millisecond.
class SoundControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        gHeard.clear();
        kestros::audio::clearRecordedTones();
        kestros::audio::clearRecordedMediaPlays();
        kestros::audio::clearRecordedVibrations();
        controller_ = WLXSoundController::sharedInstance();
        // Adding the same observer twice must register it once, otherwise each "begin" and
        // "finish" in the expected lists would appear twice. A null observer is ignored.
        controller_->addObserver(listener_);
        controller_->addObserver(listener_);  // once only
        controller_->addObserver(nullptr);
    }
    // Sounds are stopped while the device is still set up, and the reference is released before
    // the base class tears down. The "finish" lines this may add to the list are cleared by the
    // next SetUp.
    void TearDown() override {
        controller_->stopAllSounds();
        controller_.reset();
        DeviceTest::TearDown();
    }
    // A WAV file of the given length at a device path.
    static void writeSound(const std::string& devicePath, double seconds) {
        // The file has one channel at 1000 samples per second, so one sample lasts one
        // millisecond: 0.25 s becomes 250 samples. That keeps the lengths used below on whole
        // milliseconds of the test clock.
        std::filesystem::create_directories(kestros::root::path(devicePath).parent_path());
        std::vector<int16_t> samples(size_t(seconds * 1000), 1500);
        auto bytes = kestros::audio::encodeWAV16(1, 1000, samples);
        std::ofstream(kestros::root::path(devicePath), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A failed load is reported with EXPECT and returned as null, because ASSERT cannot be used in
    // a function that returns a value.
    static kestros::audio::MediaItemPtr item(const std::string& devicePath, double seconds) {
        writeSound(devicePath, seconds);
        auto i = kestros::audio::MediaItem::createWithFile(devicePath);
        EXPECT_TRUE(i);
        return i ? *i : nullptr;
    }
    // The name is captured by value, since the completion may run long after the caller's string
    // is gone.
    std::function<void()> done(const std::string& name) {
        return [name] { gHeard.push_back("done " + name); };
    }
    std::shared_ptr<WLXSoundController> controller_;
    std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

// The second play first ends the one in progress: its completion runs, observers hear the finish,
// and only then does the new play begin. Stopping afterwards ends the second play alone, and the
// result of stopSound tells whether there was anything to stop.
TEST_F(SoundControllerTest, ReplayingASoundEndsTheEarlierPlayBeforeItStartsAgain) {
    auto chime = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    EXPECT_TRUE(controller_->playSound(chime, done("first")));
    EXPECT_TRUE(controller_->playSound(chime, done("second")));
    EXPECT_EQ(gHeard, (std::vector<std::string>{"begin 1016", "done first", "finish 1016", "begin 1016"}));
    gHeard.clear();
    EXPECT_TRUE(controller_->stopSound(chime));
    EXPECT_FALSE(controller_->stopSound(chime)) << "already stopped";
    EXPECT_EQ(gHeard, (std::vector<std::string>{"done second", "finish 1016"}));
}

// A sound with identifier 0 and a vibration pattern is played under the vibrate-only identifier.
// Stopping has to use that same identifier, so the recording must hold one start and one stop for
// it, in that order.
TEST_F(SoundControllerTest, AVibrationOnlySoundIsFoundUnderTheVibrateIdentifier) {
    auto buzz = WLXUISound::initWithSystemSoundID(0, 0, std::vector<double>{0.1, 0.2});
    kestros::audio::clearRecordedSounds();
    EXPECT_TRUE(controller_->playSound(buzz, nullptr));
    EXPECT_TRUE(controller_->isPlaying(buzz));
    EXPECT_TRUE(controller_->stopSound(buzz));
    EXPECT_FALSE(controller_->isPlaying(buzz));
    std::vector<std::pair<SystemSoundID, bool>> events;
    for (auto& e : kestros::audio::recordedSounds()) events.push_back({e.id, e.start});
    EXPECT_EQ(events, (std::vector<std::pair<SystemSoundID, bool>>{{kWLXVibrateOnlySystemSoundID, true},
                                                                   {kWLXVibrateOnlySystemSoundID, false}}));
}

TEST_F(SoundControllerTest, ASystemSoundCutsOffAnEarlierPlayOfItsIdentifierItDidNotStart) {
    kestros::audio::clearRecordedSounds();
    // The do-not-disturb nudge plays through the logger alone.
    WLXAlertPlayerLogger::sharedInstance()->audioServicesPlaySystemSound(1410);
    EXPECT_EQ(kestros::audio::playingSounds(), std::vector<SystemSoundID>{1410});
    // The controller has no record of the play started through the logger, so it must stop the
    // identifier itself before starting its own. Two entries for 1410 would mean that both plays
    // run together.
    auto nudge = WLXUISound::initWithSystemSoundID(1410, 0, std::nullopt);
    ASSERT_TRUE(controller_->playSound(nudge, nullptr));
    EXPECT_EQ(kestros::audio::playingSounds(), std::vector<SystemSoundID>{1410}) << "one play of it, the controller's";
    EXPECT_TRUE(controller_->stopSound(nudge));
    EXPECT_TRUE(kestros::audio::playingSounds().empty());
}

// Three sounds play at once, and the volume button ends them all. The callbacks come in the order
// in which the sounds started, each completion just before its finish. If they ran while sounds
// were being stopped one by one, the finish of 1016 would be heard with 1434 still playing and set
// the listener's flag.
TEST_F(SoundControllerTest, StoppingEverythingRunsTheCallbacksOnlyAfterEverySoundStopped) {
    auto a = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    auto b = WLXUISound::initWithSystemSoundID(1434, 0, std::nullopt);
    auto tone = WLXUISound::initWithToneAlert(3, std::nullopt, "tone.example.bell", std::nullopt);
    controller_->playSound(a, done("a"));
    controller_->playSound(b, done("b"));
    controller_->playSound(tone, done("tone"));
    EXPECT_TRUE(controller_->isPlayingAnySound());
    gHeard.clear();
    EXPECT_TRUE(controller_->handleVolumeButtonDownEvent());
    EXPECT_FALSE(listener_->stillPlayingWhenHeard);
    EXPECT_EQ(gHeard, (std::vector<std::string>{"done a", "finish 1016", "done b", "finish 1434", "done tone",
                                                "finish tone.example.bell"}));
    EXPECT_FALSE(controller_->isPlayingAnySound());
    gHeard.clear();
    EXPECT_FALSE(controller_->stopAllSounds()) << "nothing was playing";
    EXPECT_TRUE(gHeard.empty());
}

TEST_F(SoundControllerTest, OneRingtonePlaysAtATimeAndATonePlaysOncePerToneIdentifier) {
    // Both ringtones need a real file, since one without a playable file is refused and would end
    // nothing.
    writeSound("/Library/Ringtones/ringtone.example.harp.wav", 2);
    writeSound("/Library/Ringtones/ringtone.example.bells.wav", 2);
    auto harp = WLXUISound::initWithRingtone("ringtone.example.harp", std::nullopt, true, {});
    auto bells = WLXUISound::initWithRingtone("ringtone.example.bells", std::nullopt, false, {});
    controller_->playSound(harp, done("harp"));
    controller_->playSound(bells, done("bells"));
    EXPECT_FALSE(controller_->isPlaying(harp));
    EXPECT_TRUE(controller_->isPlaying(bells));
    EXPECT_EQ(gHeard, (std::vector<std::string>{"begin ringtone.example.harp", "done harp", "finish ringtone.example.harp",
                                                "begin ringtone.example.bells"}));
    gHeard.clear();

    // The first two differ only in alert type, which does not keep them apart: the tone identifier
    // decides, so the second ends the first. The gong has another identifier and plays beside
    // them. The last has no tone identifier and is therefore listed as "?".
    auto first = WLXUISound::initWithToneAlert(3, std::nullopt, "tone.example.bell", std::nullopt);
    auto second = WLXUISound::initWithToneAlert(4, std::nullopt, "tone.example.bell", std::nullopt);
    auto other = WLXUISound::initWithToneAlert(3, std::nullopt, "tone.example.gong", std::nullopt);
    auto typeDefault = WLXUISound::initWithToneAlert(5, std::nullopt, std::nullopt, "vibe.example.pulse");
    controller_->playSound(first, done("first"));
    EXPECT_EQ(first->resolvedToneIdentifier(), "tone.example.bell");
    controller_->playSound(other, nullptr);
    controller_->playSound(second, done("second"));
    EXPECT_FALSE(controller_->isPlaying(first)) << "the same tone: the earlier one ends";
    // The resolved identifier exists only while the sound plays, and is cleared when the sound
    // ends.
    EXPECT_FALSE(first->resolvedToneIdentifier());
    EXPECT_TRUE(controller_->isPlaying(other));
    EXPECT_TRUE(controller_->isPlaying(second));
    EXPECT_TRUE(controller_->playSound(typeDefault, nullptr));
    EXPECT_TRUE(controller_->isPlaying(typeDefault));
    EXPECT_EQ(gHeard, (std::vector<std::string>{"begin tone.example.bell", "begin tone.example.gong", "done first",
                                                "finish tone.example.bell", "begin tone.example.bell", "begin ?"}));
    EXPECT_TRUE(controller_->stopSound(second));
    EXPECT_FALSE(controller_->isPlaying(second));
    EXPECT_TRUE(controller_->isPlaying(other));
    // The bells ringtone is still there to stop, so none of the tone alerts started since has
    // ended it. The harp ended when the bells began, and stopping it reports false.
    EXPECT_TRUE(controller_->stopSound(bells));
    EXPECT_FALSE(controller_->stopSound(harp));
}

// A sound ends at the item's length or at its limit, whichever comes first; a looping one has only
// the limit. With a 0.2 s item and a limit of 1.5 s, seven passes take 1.4 s and the eighth is cut
// off at 1500 ms.
TEST_F(SoundControllerTest, AMediaItemPlaysForItsLengthOrUpToItsLongestPlayTime) {
    struct Case {
        const char* name;
        double itemSeconds, maxDuration;
        bool repeats;
        int endsAfterMs;  // -1: still playing after 10 s
    } cases[] = {{"to its end", 0.5, 0, false, 500},
                 {"a negative limit is none", 0.5, -3, false, 500},
                 {"cut off at its limit", 2, 0.25, false, 250},
                 {"looping until its limit", 0.2, 1.5, true, 1500},
                 {"looping without a limit", 0.2, 0, true, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gHeard.clear();
        auto sound = WLXUISound::initWithAVItem(item("/var/mobile/Media/clip.wav", c.itemSeconds), std::nullopt, c.repeats,
                                                c.maxDuration, {{"clientPriority", "9"}});
        // A negative limit is turned into zero when the sound is created, and zero means no limit,
        // so the case with -3 plays its full 500 ms.
        EXPECT_GE(sound->maxDuration(), 0);
        ASSERT_TRUE(controller_->playSound(sound, done("clip")));
        // The player for media items is there while such a sound plays and is gone once it ends,
        // as the check after the end shows.
        ASSERT_TRUE(controller_->avController());
        EXPECT_EQ(controller_->avController()->attribute("clientPriority"), "9") << "the caller's attribute wins";
        EXPECT_EQ(controller_->avController()->attribute("audioCategory"), "Alarm");
        if (c.endsAfterMs < 0) {
            advance(std::chrono::seconds(10));
            EXPECT_TRUE(controller_->isPlaying(sound));
            EXPECT_TRUE(controller_->stopSound(sound));
        } else {
            // Checking one millisecond before the end and again at the end pins the moment
            // exactly, so an end that comes early or late fails.
            advance(std::chrono::milliseconds(c.endsAfterMs - 1));
            EXPECT_TRUE(controller_->isPlaying(sound));
            advance(std::chrono::milliseconds(1));
            EXPECT_FALSE(controller_->isPlaying(sound));
            EXPECT_FALSE(controller_->avController());
        }
        EXPECT_EQ(gHeard, (std::vector<std::string>{"begin /var/mobile/Media/clip.wav", "done clip",
                                                    "finish /var/mobile/Media/clip.wav"}));
        // An end timer left over from the play would fire in this time and add a fourth entry to
        // the begin, completion and finish.
        advance(std::chrono::seconds(5));
        EXPECT_EQ(gHeard.size(), 3u) << "one end only";
    }
}

// Media sounds share one player, so starting the clip ends the ring. The ring brought a vibration
// pattern and the clip has none, so the motor has to stop at the change and not run on under the
// clip.
TEST_F(SoundControllerTest, AMediaSoundStartingEndsTheOneBeforeAndVibratesWithItsPattern) {
    auto ring = WLXUISound::initWithAVItem(item("/var/mobile/Media/ring.wav", 3), std::vector<double>{0.2, 0.1}, false, 0, {});
    auto clip = WLXUISound::initWithAVItem(item("/var/mobile/Media/clip.wav", 3), std::nullopt, false, 0, {});
    controller_->playSound(ring, done("ring"));
    EXPECT_TRUE(kestros::audio::isVibrating());
    controller_->playSound(clip, done("clip"));
    EXPECT_FALSE(controller_->isPlaying(ring));
    EXPECT_TRUE(controller_->isPlaying(clip));
    EXPECT_FALSE(kestros::audio::isVibrating()) << "the vibration went with its sound";
    EXPECT_EQ(gHeard, (std::vector<std::string>{"begin /var/mobile/Media/ring.wav", "done ring", "finish /var/mobile/Media/ring.wav",
                                                "begin /var/mobile/Media/clip.wav"}));
    // A sound without an item has to be refused before the current one is ended. In the other
    // order the clip would fall silent with nothing to replace it.
    auto none = WLXUISound::initWithAVItem(nullptr, std::nullopt, false, 0, {});
    EXPECT_FALSE(controller_->playSound(none, done("none")));
    EXPECT_TRUE(logs().contains("Could not play avItem for sound"));
    EXPECT_TRUE(controller_->isPlaying(clip)) << "a refused play leaves the playing one alone";
}

// The names cover a good file, a missing one, a file that is not audio, and a folder with a
// sound's name. The last name would lead back to the good file if it were joined to the ringtone
// folder, so it shows that a path is not accepted as a name.
TEST_F(SoundControllerTest, ARingtoneWithoutAPlayableFileIsRefusedAndNamed) {
    writeSound("/Library/Ringtones/ringtone.example.ok.wav", 1);
    std::filesystem::create_directories(kestros::root::path("/Library/Ringtones/ringtone.example.folder.wav"));
    std::ofstream(kestros::root::path("/Library/Ringtones/ringtone.example.words.wav")) << "not a sound";
    struct Case {
        const char* name;
        bool plays;
    } cases[] = {{"ringtone.example.ok", true},      {"ringtone.example.missing", false},
                 {"ringtone.example.words", false},  {"ringtone.example.folder", false},
                 {"../Ringtones/ringtone.example.ok", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gHeard.clear();
        auto sound = WLXUISound::initWithRingtone(c.name, std::nullopt, false, {});
        EXPECT_EQ(controller_->playSound(sound, done("ring")), c.plays);
        EXPECT_EQ(controller_->isPlaying(sound), c.plays);
        if (!c.plays) {
            EXPECT_TRUE(logs().contains(std::string("Could not load ringtone '") + c.name + "'"));
            EXPECT_TRUE(gHeard.empty()) << "a sound that did not start never ends";
        }
        // Only the first case leaves something playing; it is stopped here so that each case
        // starts from silence.
        controller_->stopAllSounds();
    }
    // The recorded path is the device path, not the place under the test root where the file
    // really lies.
    auto plays = kestros::audio::recordedMediaPlays();
    ASSERT_FALSE(plays.empty());
    EXPECT_EQ(plays[0].path, "/Library/Ringtones/ringtone.example.ok.wav");
}

// The pattern lasts 0.2 + 0.1 + 0.2 s, so the sound is still playing at 499 ms and over at 500 ms.
// It ends without a call to stop and still runs its completion and tells the observers.
TEST_F(SoundControllerTest, AVibratingSystemSoundEndsWithItsPattern) {
    auto buzz = WLXUISound::initWithSystemSoundID(0, 0, std::vector<double>{0.2, 0.1, 0.2});
    ASSERT_TRUE(controller_->playSound(buzz, done("buzz")));
    EXPECT_TRUE(kestros::audio::isVibrating()) << "the motor runs";
    advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(controller_->isPlaying(buzz));
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(controller_->isPlaying(buzz));
    EXPECT_FALSE(kestros::audio::isVibrating());
    EXPECT_EQ(gHeard, (std::vector<std::string>{"begin 0", "done buzz", "finish 0"}));
}

// The tone is started in the tone library directly, so the controller holds no sound of its own.
// Its result still has to be true, because it includes what the library stopped; the second call
// finds nothing left.
TEST_F(SoundControllerTest, StoppingEverythingAlsoStopsToneAlertsItDidNotStart) {
    kestros::audio::TonePlay other;
    other.kind = kestros::audio::ToneKind::ToneAlert;
    other.toneIdentifier = "tone.example.elsewhere";
    kestros::audio::startTone(other);
    EXPECT_TRUE(controller_->stopAllSounds()) << "the tone library stopped something";
    EXPECT_FALSE(controller_->stopAllSounds());
}

// The completion belongs to the play and not to the observers, so it runs with nobody registered.
// Removing null is harmless.
TEST_F(SoundControllerTest, RemovedObserversHearNothingButTheCompletionStillRuns) {
    controller_->removeObserver(listener_);
    controller_->removeObserver(nullptr);
    auto chime = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    controller_->playSound(chime, done("chime"));
    controller_->stopSound(chime);
    EXPECT_EQ(gHeard, (std::vector<std::string>{"done chime"}));
}

// A tone alert ends when both its tone and its vibration are over. The long tone with the alert
// vibration lasts 2000 ms, the larger of 2000 and 400. The bell has no file here, so the pulse
// alone sets its end at 500 ms, and without a known vibration it plays until stopped. With an
// account given, the listed tone and vibration are ignored and the default for alert type 3 is
// used.
TEST_F(SoundControllerTest, AToneAlertVibratesByItsIdentifierAndEndsWithItsToneAndVibration) {
    kestros::wlx::WLXLoggingSetMaskForTests(kestros::wlx::WLXLogCategory::kHaptic);
    writeSound("/Library/Ringtones/tone.example.long.wav", 2);
    struct Case {
        const char* name;
        std::optional<std::string> account, tone, vibration;
        bool vibrates;
        int endsAfterMs;  // -1: still playing after 10 s
        const char* resolved;
    } cases[] = {
        {"vibration only as long as it", {}, "tone.example.bell", "vibration.system.pulse", true, 500, "tone.example.bell"},
        {"the tone file outlasts the vibration", {}, "tone.example.long", "vibration.system.alert", true, 2000, "tone.example.long"},
        {"an unknown vibration: the tone alone", {}, "tone.example.bell", "vibe.example.unknown", false, -1, "tone.example.bell"},
        {"a vibration without a valid tone", {}, "../tone", "vibration.system.alert", true, 400, "vibration:vibration.system.alert"},
        {"an account's alert: the type's tone", "account-555", "tone.example.long", "vibration.system.pulse", false, -1, "default.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gHeard.clear();
        kestros::audio::clearRecordedVibrations();
        auto sound = WLXUISound::initWithToneAlert(3, c.account, c.tone, c.vibration);
        ASSERT_TRUE(controller_->playSound(sound, done("tone")));
        EXPECT_EQ(sound->resolvedToneIdentifier(), c.resolved);
        EXPECT_EQ(kestros::audio::isVibrating(), c.vibrates);
        if (c.vibrates) {
            // The vibration is read only in cases that expect one, and each of those names a known
            // pattern, so both dereferences have a value.
            EXPECT_EQ(kestros::audio::recordedVibrations().front().pattern, *kestros::audio::vibrationPatternForIdentifier(*c.vibration));
        }
        if (c.endsAfterMs < 0) {
            advance(std::chrono::seconds(10));
            EXPECT_TRUE(controller_->isPlaying(sound));
            EXPECT_TRUE(controller_->stopSound(sound));
        } else {
            advance(std::chrono::milliseconds(c.endsAfterMs - 1));
            EXPECT_TRUE(controller_->isPlaying(sound));
            advance(std::chrono::milliseconds(1));
            EXPECT_FALSE(controller_->isPlaying(sound));
            EXPECT_FALSE(sound->resolvedToneIdentifier());
        }
        EXPECT_FALSE(kestros::audio::isVibrating());
        // Begin, completion and finish, whether the sound ran out or was stopped by the test.
        EXPECT_EQ(gHeard.size(), 3u);
        EXPECT_EQ(gHeard[1], "done tone") << "one end, with its completion";
    }

    // Nothing the tone library can play: refused, and the completion is dropped.
    gHeard.clear();
    // Either half alone is enough to play, as the cases above show; only when the tone is invalid
    // and the vibration unknown is the alert refused. A refused alert reports nothing to
    // observers.
    auto nothing = WLXUISound::initWithToneAlert(3, std::nullopt, std::string("../tone"), std::string("vibe.example.unknown"));
    EXPECT_FALSE(controller_->playSound(nothing, done("nothing")));
    EXPECT_TRUE(logs().contains("ToneLibrary: no tone or vibration to play"));
    EXPECT_FALSE(controller_->isPlaying(nothing));
    EXPECT_TRUE(gHeard.empty());
}

// The first play would end at 500 ms. It is replayed at 300 ms, so the new end lies at 800 ms. At
// 600 ms the old end has passed and must not have touched the second play, which then ends on time
// with its own completion.
TEST_F(SoundControllerTest, AReplayedToneAlertIsNotEndedByTheEarlierPlaysEnd) {
    auto pulse = WLXUISound::initWithToneAlert(3, std::nullopt, std::string("tone.example.bell"), std::string("vibration.system.pulse"));
    ASSERT_TRUE(controller_->playSound(pulse, done("first")));
    advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(controller_->playSound(pulse, done("second")));
    advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(controller_->isPlaying(pulse)) << "the first play's end has passed; the second plays on";
    advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(controller_->isPlaying(pulse));
    EXPECT_EQ(gHeard, (std::vector<std::string>{"begin tone.example.bell", "done first", "finish tone.example.bell",
                                                "begin tone.example.bell", "done second", "finish tone.example.bell"}));
}

// Every listed operation has to fail its main-thread check before it changes anything. The state
// is examined afterwards on the main thread: no sound plays, and a single "begin" is heard.
TEST_F(SoundControllerTest, EveryOperationOffTheMainThreadStopsTheProcess) {
    auto chime = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    auto other = std::make_shared<Listener>();
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"playSound", [&] { controller_->playSound(chime, nullptr); }},
        {"stopSound", [&] { controller_->stopSound(chime); }},
        {"stopAllSounds", [&] { controller_->stopAllSounds(); }},
        {"handleVolumeButtonDownEvent", [&] { controller_->handleVolumeButtonDownEvent(); }},
        {"isPlaying", [&] { controller_->isPlaying(chime); }},
        {"isPlayingAnySound", [&] { controller_->isPlayingAnySound(); }},
        {"addObserver", [&] { controller_->addObserver(other); }},
        {"removeObserver", [&] { controller_->removeObserver(listener_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        // The failure is caught inside the thread, because an exception that leaves a thread's
        // function terminates the program. Joining at once makes the message ready to read and
        // keeps the captured references valid.
        std::thread([&] {
            try {
                c.call();
            } catch (const kestros::AssertionFailure& e) {
                failure = e.what();
            }
        }).join();
        EXPECT_NE(failure.find("isMainThread()"), std::string::npos) << failure;
    }
    EXPECT_FALSE(controller_->isPlayingAnySound()) << "nothing was done off the main thread";
    gHeard.clear();
    controller_->playSound(chime, nullptr);
    EXPECT_EQ(gHeard, (std::vector<std::string>{"begin 1016"})) << "the listener is still registered, the other was not";
}

// A backlight the tests switch by hand. Turning it on here changes the state only and posts no
// notification; the fixture's screenTurnsOn does both.
class FakeBacklight : public kestros::wlx::WLXPIBacklightProvider {
public:
    bool on = false;
    bool backlightIsOn() const override { return on; }
    void turnBacklightOnForReason(uint32_t) override { on = true; }
};

// Runs the logger against the fake backlight and reads its effects from the metrics counters and
// the sound recordings. The provider is put in place before the logger is fetched, and the
// counters start empty.
class AlertPlayerLoggerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXPIBacklight::setProvider(backlight_);
        kestros::metrics::recorder().clear();
        logger_ = WLXAlertPlayerLogger::sharedInstance();
    }
    void TearDown() override {
        kestros::wlx::WLXPIBacklight::resetForTests();
        kestros::audio::resetVolumes();
        // Sounds played through the logger alone are unknown to the sound controller, so what
        // still plays is stopped here by identifier.
        for (auto id : kestros::audio::playingSounds()) AudioServicesStopSystemSound(id, 1);
        logger_.reset();
        DeviceTest::TearDown();
    }
    // Builds the counter's full name, which after the prefix reads for example
    // "1434.withSound.played". A counter that was never written gives 0, so tests can also check
    // that something was not counted.
    int64_t count(uint32_t id, const char* sound, const char* suffix) {
        auto c = kestros::metrics::recorder().counters();
        auto key = std::string(kWLXHapticTallyPrefix) + std::to_string(id) + "." + sound + "." + suffix;
        return c.contains(key) ? c[key] : 0;
    }
    // The state changes before the notification goes out, so a receiver that asks the provider
    // finds the screen on. Draining then lets the delivery finish.
    void screenTurnsOn() {
        backlight_->on = true;
        kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightDidTurnOn);
        drain();
    }
    std::shared_ptr<FakeBacklight> backlight_ = std::make_shared<FakeBacklight>();
    std::shared_ptr<WLXAlertPlayerLogger> logger_;
};

// The sound plays at once, and its outcome is counted when it is known. With the screen coming on
// after 3 s it counts as turned on in time; after 12 s the ten seconds are over and the late light
// does not change that. The sum of both counters has to be 1, so no play is counted twice or under
// both outcomes.
TEST_F(AlertPlayerLoggerTest, ASoundPlayedInTheDarkIsCountedByWhetherTheScreenCameOnWithinTenSeconds) {
    struct Case {
        int seconds;
        const char* resolved;
    } cases[] = {{3, "screenTurnedOnBefore10S"}, {12, "screenDidNotTurnOnBefore10S"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        kestros::metrics::recorder().clear();
        backlight_->on = false;
        kestros::audio::setVolumeForCategory("RingtonePreview", 0.5f);
        kestros::audio::clearRecordedSounds();
        logger_->audioServicesPlaySystemSound(1434);
        ASSERT_EQ(kestros::audio::recordedSounds().size(), 1u) << "played at once";
        EXPECT_EQ(kestros::audio::recordedSounds()[0].id, 1434u);
        drain();
        EXPECT_EQ(count(1434, "withSound", "played"), 1);
        EXPECT_EQ(count(1434, "withSound", "screenWasNotAlreadyOn"), 1);
        EXPECT_EQ(count(1434, "withSound", "screenWasAlreadyOn"), 0);
        advance(std::chrono::seconds(c.seconds));
        screenTurnsOn();
        EXPECT_EQ(count(1434, "withSound", c.resolved), 1);
        EXPECT_EQ(count(1434, "withSound", "screenTurnedOnBefore10S") + count(1434, "withSound", "screenDidNotTurnOnBefore10S"), 1);
        EXPECT_TRUE(logger_->playedSystemSoundIDLog().empty()) << "resolved";
        // The sound is stopped so that the next case does not start with 1434 still playing.
        AudioServicesStopSystemSound(1434, 1);
    }
}

// A volume of 0.01 is counted as without sound, although it is not zero. With the screen already
// on there is no outcome to wait for, so the play never enters the pending list.
TEST_F(AlertPlayerLoggerTest, TheScreenAlreadyOnAndAVolumeOfOneHundredthAreCountedAsSuch) {
    backlight_->on = true;
    kestros::audio::setVolumeForCategory("RingtonePreview", 0.01f);
    logger_->audioServicesPlaySystemSoundWithVibration(1410, 1, {0.1, 0.1});
    drain();
    EXPECT_EQ(count(1410, "withoutSound", "played"), 1);
    EXPECT_EQ(count(1410, "withoutSound", "screenWasAlreadyOn"), 1);
    EXPECT_TRUE(logger_->playedSystemSoundIDLog().empty());

    // Pending ones are handed out once.
    backlight_->on = false;
    // With the screen dark the play stays pending, together with the volume in force when it was
    // played. Reading the list also empties it, so a caller has to keep what it gets.
    logger_->audioServicesPlaySystemSound(1449);
    drain();
    auto pending = logger_->playedSystemSoundIDLog();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].haptic, 1449u);
    EXPECT_FLOAT_EQ(pending[0].volumeValue, 0.01f);
    EXPECT_TRUE(logger_->playedSystemSoundIDLog().empty());
}

// The controller plays its system sounds through the logger, which is why a play here appears in
// both the counters and the logger's list. No volume is set, and the play counts as with sound; a
// volume left by another test could change that, so TearDown resets them.
TEST_F(AlertPlayerLoggerTest, TheSoundControllersSystemSoundsAreCounted) {
    auto controller = WLXSoundController::sharedInstance();
    auto chime = WLXUISound::initWithSystemSoundID(1016, 0, std::nullopt);
    controller->playSound(chime, nullptr);
    drain();
    EXPECT_EQ(count(1016, "withSound", "played"), 1);
    EXPECT_EQ(logger_->playedSounds(), (std::vector<uint32_t>{1016}));
    controller->stopAllSounds();
}

}  // namespace
}  // namespace whirlex
