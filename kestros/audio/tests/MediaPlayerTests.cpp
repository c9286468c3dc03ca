// The media player plays decoded files for their length on the clock, loops when asked, tells
// when its queue runs out, and refuses attributes it does not know.

#include <gtest/gtest.h>

#include <fstream>

#include "kestros/audio/MediaPlayer.h"
#include "kestros/audio/ToneLibrary.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

class MediaPlayerTest : public testing::DeviceTest {
protected:
    // Recorded plays and vibrations are emptied before each test, so the exact counts expected
    // below start from zero. The folder has to exist before writeTone opens a file in it.
    void SetUp() override {
        DeviceTest::SetUp();
        clearRecordedMediaPlays();
        clearRecordedVibrations();
        std::filesystem::create_directories(root::path(kRingtonesDirectory));
    }
    // A tone of the given length in the ringtone folder.
    void writeTone(const std::string& name, double seconds) {
        // At 1000 samples a second one sample lasts a millisecond, so 0.5 s is 500 samples and the
        // clock steps below can hit the end of a tone exactly.
        std::vector<int16_t> samples(size_t(seconds * 1000), 2000);
        auto bytes = encodeWAV16(1, 1000, samples);
        std::ofstream(root::path(std::string(kRingtonesDirectory).append("/").append(name)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

TEST_F(MediaPlayerTest, AnItemPlaysForItsLengthThenThePlayerStopsAndSaysNoItemFollows) {
    writeTone("harp.wav", 0.5);
    auto item = MediaItem::createWithFile("/Library/Ringtones/harp.wav");
    ASSERT_TRUE(item);
    auto player = MediaPlayer::create({*item});
    ASSERT_TRUE(player->setAttribute(kMediaPlayerAudioCategoryAttribute, "Alarm"));
    // An unknown attribute is refused by name, and the player stays usable: the play below still
    // goes out under the category set before.
    auto refused = player->setAttribute("volumeRamp", "1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().localizedDescription().find("volumeRamp"), std::string::npos);
    int changes = 0;
    bool nextWasNone = false;
    player->setCurrentItemWillChangeHandler([&](const MediaItemPtr& next) {
        ++changes;
        nextWasNone = next == nullptr;
    });
    player->setVibrationPattern({0.1, 0.1});
    player->setVibrationEnabled(true);
    player->play();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(isVibrating()) << "the motor runs with the sound";
    // One millisecond before the end of the 500 ms tone nothing may have changed; the next step
    // lands exactly on the end.
    advance(std::chrono::milliseconds(499));
    EXPECT_EQ(changes, 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(changes, 1);
    // The handler is still called when the queue runs out, with a null item to say that nothing
    // follows.
    EXPECT_TRUE(nextWasNone);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(isVibrating());
    auto plays = recordedMediaPlays();
    // One record for the start and one for the stop, 500,000,000 ns apart by the device's clock.
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].audioCategory, "Alarm");
    EXPECT_EQ(plays[1].monotonicNanoseconds - plays[0].monotonicNanoseconds, 500000000);
}

TEST_F(MediaPlayerTest, ARepeatingPlayLoopsUntilPausedAndReportsNoEnd) {
    writeTone("bells.wav", 0.2);
    auto item = MediaItem::createWithFile("/Library/Ringtones/bells.wav");
    ASSERT_TRUE(item);
    auto player = MediaPlayer::create({*item});
    int changes = 0;
    player->setCurrentItemWillChangeHandler([&](const MediaItemPtr&) { ++changes; });
    // With repeat on, reaching the end starts the same item again and the change handler stays
    // silent.
    player->setRepeatMode(true);
    player->play();
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(changes, 0);
    player->pause();
    advance(std::chrono::seconds(1));
    EXPECT_EQ(changes, 0);
    // Counted only after the second that follows the pause, so a loop that went on after pausing
    // would show up as more than 6 starts. The loops fall at 0.2, 0.4, 0.6, 0.8 and 1.0 s, and the
    // one at exactly 1.0 s counts.
    auto plays = recordedMediaPlays();
    EXPECT_EQ(std::count_if(plays.begin(), plays.end(), [](auto& p) { return p.start; }), 6) << "the start and a loop every 0.2 s up to 1 s";
}

TEST_F(MediaPlayerTest, RingtonesResolveToCheckedFilesOfTheRingtoneFolderOnly) {
    writeTone("chime.wav", 0.1);
    // A file with the right ending but no sound in it: its name resolves, yet no item can be made
    // from it.
    std::ofstream(root::path("/Library/Ringtones/text.wav")) << "just some words";
    // A valid name and a playable file are separate questions. "missing" gets a path although no
    // such file exists, while "../chime" and "a/b" are turned down by their form before any file
    // matters.
    struct Case {
        const char* identifier;
        bool valid, plays;
    } cases[] = {{"chime", true, true},     {"missing", true, false},     {"text", true, false},
                 {"../chime", false, false}, {".hidden", false, false},   {"", false, false},
                 {"a/b", false, false},      {"chime wav", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // Starts as the opposite of what is expected, so the check fails if the function leaves
        // the flag untouched.
        bool valid = !c.valid;
        auto path = filePathForToneIdentifier(c.identifier, &valid);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(path.has_value(), c.valid);
        EXPECT_EQ(bool(newMediaItemForToneIdentifier(c.identifier)), c.plays);
    }
}

}  // namespace
}  // namespace kestros::audio
