// The file player plays AIFF (and WAV) files for their length on the clock, records every play
// where other processes can read it, and refuses files it cannot read; the controller keeps
// category volumes, routes and the mute; the session keeps its category and activation.

#include <gtest/gtest.h>

#include <fstream>

#include "kestros/audio/AudioFilePlayer.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSystemController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

using namespace std::chrono_literals;

class AudioFilePlayerTest : public testing::DeviceTest {
protected:
    // Writes samples of one constant value at 8000 Hz, so 0.2 seconds are 1600 samples. The file
    // goes to the real location under the test's root, but the device path is returned, because
    // that is what the player takes.
    std::string writeTone(const std::string& devicePath, double seconds) {
        auto real = root::path(devicePath);
        // The test's root need not contain the folder yet, and the file can't be created without
        // it.
        std::filesystem::create_directories(real.parent_path());
        std::vector<int16_t> samples(size_t(seconds * 8000), 1200);
        EXPECT_TRUE(writeAIFF(real.string(), 8000, samples));
        return devicePath;
    }
};

TEST_F(AudioFilePlayerTest, AnAIFFPlaysForItsLengthAndTellsItFinished) {
    auto path = writeTone("/System/Library/Sounds/Tick.aiff", 0.2);
    auto player = AudioFilePlayer::createWithContentsOfURL(path);
    ASSERT_TRUE(player) << player.error().description();
    EXPECT_NEAR((*player)->info().duration, 0.2, 1e-9);
    EXPECT_EQ((*player)->info().sampleRate, 8000u);
    std::vector<bool> finished;
    (*player)->setFinishedCallback([&](bool ok) { finished.push_back(ok); });
    (*player)->setVolume(0.8f);
    ASSERT_TRUE((*player)->play());
    EXPECT_TRUE((*player)->isPlaying());
    // The test moves the clock itself, so the end can be pinned to the millisecond: still playing
    // at 199 ms, over at 200 ms.
    advance(199ms);
    EXPECT_TRUE((*player)->isPlaying());
    advance(1ms);
    EXPECT_FALSE((*player)->isPlaying());
    EXPECT_EQ(finished, std::vector<bool>{true});
    auto plays = recordedFilePlays();
    ASSERT_EQ(plays.size(), 1u);
    // The record holds the device path the player was created with, not the real location under
    // the test's root.
    EXPECT_EQ(plays[0].path, path);
    EXPECT_FLOAT_EQ(plays[0].volume, 0.8f);
    // Reads the same play from the log file itself, which is what another process would see.
    // Volume and path stand next to each other, separated by tabs.
    std::ifstream log(root::path(kAudioFilePlayLog));
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_NE(line.find("\t0.8\t/System/Library/Sounds/Tick.aiff"), std::string::npos) << line;
}

TEST_F(AudioFilePlayerTest, AStopEndsThePlayUnsuccessfully) {
    auto player = AudioFilePlayer::createWithContentsOfURL(writeTone("/tmp/a.aiff", 1.0));
    ASSERT_TRUE(player);
    std::vector<bool> finished;
    (*player)->setFinishedCallback([&](bool ok) { finished.push_back(ok); });
    (*player)->play();
    (*player)->stop();
    EXPECT_FALSE((*player)->isPlaying());
    // Runs well past the file's one second, to show that a stopped play does not report a normal
    // end later on.
    advance(2s);
    EXPECT_EQ(finished, std::vector<bool>{false});
}

TEST_F(AudioFilePlayerTest, TheRecordOfPlaysKeepsOnlyTheNewestOnes) {
    auto first = AudioFilePlayer::createWithContentsOfURL(writeTone("/tmp/first.aiff", 0.01));
    auto next = AudioFilePlayer::createWithContentsOfURL(writeTone("/tmp/next.aiff", 0.01));
    ASSERT_TRUE(first);
    ASSERT_TRUE(next);
    ASSERT_TRUE((*first)->play());
    // With the play above this makes one more than the limit, so exactly the oldest entry,
    // first.aiff, must drop out. The test lets no time pass between the plays, so play() has to
    // succeed and be recorded without waiting for the one before.
    for (size_t i = 0; i < kMaxRecordedFilePlays; ++i) ASSERT_TRUE((*next)->play());
    auto plays = recordedFilePlays();
    ASSERT_EQ(plays.size(), kMaxRecordedFilePlays);
    for (const auto& play : plays) EXPECT_EQ(play.path, "/tmp/next.aiff");
}

TEST_F(AudioFilePlayerTest, MissingBrokenAndOutsideFilesAreRefused) {
    EXPECT_FALSE(AudioFilePlayer::createWithContentsOfURL("/nowhere/none.aiff"));
    std::filesystem::create_directories(root::path("/tmp"));
    std::ofstream(root::path("/tmp/bad.aiff")) << "FORM\x00\x00\x00\x04" "AIFX";
    auto bad = AudioFilePlayer::createWithContentsOfURL("/tmp/bad.aiff");
    ASSERT_FALSE(bad);
    // Domain and code are both checked, so the file must be refused for its content and not as
    // missing.
    EXPECT_TRUE(bad.error().is(kAudioFileErrorDomain, kAudioFileErrorMalformed));
    EXPECT_FALSE(AudioFilePlayer::createWithContentsOfURL("/../../etc/passwd"));
    // A folder carrying an audio file's name exists at its path, so a mere check for existence
    // would let it through.
    std::filesystem::create_directories(root::path("/tmp/folder.aiff"));
    EXPECT_FALSE(AudioFilePlayer::createWithContentsOfURL("/tmp/folder.aiff"));
}

TEST_F(AudioFilePlayerTest, AIFFFieldsAreChecked) {
    std::vector<int16_t> samples(100, 5);
    auto path = root::path("/tmp/ok.aiff");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(writeAIFF(path.string(), 44100, samples));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The untouched file has to decode, or the refusals below would prove nothing.
    ASSERT_TRUE(decodeAIFF(bytes.data(), bytes.size()));
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    // Offsets: COMM body at 20 (channels 20-21, frames 22-25, bits 26-27, rate 28-37).
    const Case cases[] = {{"no channels", 21, 0}, {"too many frames", 22, 0x7F}, {"no bits", 27, 0},
                          {"rate sign", 28, 0x80}, {"chunk length", 19, 0xFF}};
    // Each case spoils one byte of a fresh copy, so a refusal can be traced to that field. Numbers
    // are big-endian: 0x7F in the top byte turns a frame count of 100 into 0x7F000064, over two
    // billion frames that the file does not hold.
    for (const auto& c : cases) {
        auto broken = bytes;
        broken[c.at] = c.value;
        EXPECT_FALSE(decodeAIFF(broken.data(), broken.size())) << c.what;
    }
    // Decodes the first 0, 7, 14 and so on bytes of the file. The results are ignored, as the
    // point is only that decoding a cut-off file returns.
    for (size_t n = 0; n < bytes.size(); n += 7) (void)decodeAIFF(bytes.data(), n);
}

TEST_F(AudioFilePlayerTest, ControllerVolumesPostTheirReason) {
    auto& controller = AudioSystemController::sharedInstance();
    std::vector<std::string> reasons;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kAudioSystemVolumeDidChangeNotification, nullptr, [&](const notify::Notification& n) {
            reasons.push_back(n.userInfo[kAudioVolumeChangeReasonKey].stringValue());
        });
    EXPECT_FLOAT_EQ(controller.volumeForCategory(kAudioCategoryAudioVideo), 1.0f);
    // No reason is given here, and the post then carries the explicit one, as the comparison below
    // shows.
    controller.setVolumeForCategory(kAudioCategoryAudioVideo, 0.3f);
    // 1.7 is limited to 1.0, and the change is still posted, with the reason named in the call.
    controller.setVolumeForCategory(kAudioCategoryVoiceCommand, 1.7f, kAudioVolumeChangeReasonCategoryChange);
    EXPECT_FLOAT_EQ(controller.volumeForCategory(kAudioCategoryAudioVideo), 0.3f);
    EXPECT_FLOAT_EQ(controller.volumeForCategory(kAudioCategoryVoiceCommand), 1.0f);
    EXPECT_EQ(reasons, (std::vector<std::string>{kAudioVolumeChangeReasonExplicit, kAudioVolumeChangeReasonCategoryChange}));
    // The observer writes to a local vector by reference, so it has to be removed before the test
    // returns.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_FALSE(controller.fullMute());
    controller.setFullMute(true);
    EXPECT_TRUE(controller.fullMute());
}

TEST_F(AudioFilePlayerTest, ControllerPicksOneRouteOfACategory) {
    auto& controller = AudioSystemController::sharedInstance();
    // A category offers one route before anything has been set for it.
    ASSERT_EQ(controller.pickableRoutesForCategory(kAudioCategoryAudioVideo).size(), 1u);
    AudioRoute bt{"bt-1", "Trail Buds", "HeadphonesBT", "Wireless", false, false};
    controller.setPickableRoutesForCategory(kAudioCategoryAudioVideo, {AudioSystemController::speakerRoute(), bt});
    // A route is picked by its identifier, "bt-1", and not by the name shown to the user, "Trail
    // Buds".
    ASSERT_TRUE(controller.setPickedRoute(kAudioCategoryAudioVideo, "bt-1"));
    auto picked = controller.pickedRouteForCategory(kAudioCategoryAudioVideo);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->routeName, "Trail Buds");
    EXPECT_EQ(picked->description()[kAudioRouteAudioNameKey].stringValue(), "HeadphonesBT");
    // Only one route of a category can be picked, so the speaker, first in the list, must not be
    // marked once the headphones are.
    EXPECT_FALSE(controller.pickableRoutesForCategory(kAudioCategoryAudioVideo)[0].currentlyPicked);
    EXPECT_FALSE(controller.setPickedRoute(kAudioCategoryAudioVideo, "nope"));
    // Active route names are kept per category: picking the headphones for audio and video leaves
    // the screen reader on the speaker.
    EXPECT_EQ(controller.activeRouteNameForCategory(kAudioCategoryScreenReader), "Speaker");
    controller.setActiveRouteNameForCategory(kAudioCategoryScreenReader, "HeadphonesBT");
    EXPECT_EQ(controller.activeRouteNameForCategory(kAudioCategoryScreenReader), "HeadphonesBT");
}

TEST_F(AudioFilePlayerTest, SessionKeepsItsCategoryAndTellsOfLostAndResetServices) {
    auto& session = AVAudioSession::sharedInstance();
    EXPECT_EQ(session.category(), AVAudioSessionCategorySoloAmbient);
    ASSERT_TRUE(session.setCategory(AVAudioSessionCategoryScreenReader, AVAudioSessionCategoryOptionDuckOthers));
    EXPECT_EQ(session.categoryOptions(), uint64_t(AVAudioSessionCategoryOptionDuckOthers));
    EXPECT_FALSE(session.setCategory("Karaoke", 0));
    EXPECT_FALSE(session.setCategory(AVAudioSessionCategoryPlayback, 8));
    // Both refused calls, one for an unknown category and one for its options, leave the earlier
    // category in place.
    EXPECT_EQ(session.category(), AVAudioSessionCategoryScreenReader);
    ASSERT_TRUE(session.setActive(true));
    ASSERT_TRUE(session.setActive(true));
    // Activating a session that is already active succeeds but is not counted again, so two calls
    // give a count of 1.
    EXPECT_EQ(session.activationCount(), 1u);
    std::vector<std::string> heard;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        "", &session, [&](const notify::Notification& n) { heard.push_back(n.name); });
    // Losing the services deactivates the session, and the reset that follows puts the category
    // back to solo ambient. A client that wants another category has to set it again afterwards.
    session.simulateMediaServicesLost();
    EXPECT_FALSE(session.isActive());
    session.simulateMediaServicesReset();
    EXPECT_EQ(session.category(), AVAudioSessionCategorySoloAmbient);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    // Both events are heard once each and in the order they happened, with nothing else posted for
    // the session in between.
    EXPECT_EQ(heard, (std::vector<std::string>{AVAudioSessionMediaServicesWereLostNotification,
                                               AVAudioSessionMediaServicesWereResetNotification}));
}

}  // namespace
}  // namespace kestros::audio
