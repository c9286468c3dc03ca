// kestrosctl nowplaying: what the media service's readers see after each command, and how it
// refuses wrong words and identifiers.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/audio/NowPlaying.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Each test changes the now-playing application with the command and then reads it in two ways:
// with the command's own state word and through the audio library. run() answers status and
// standard output together and keeps the error text in err_ until the next run.
class NowPlayingCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = kestrosctl::runNowPlaying(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(NowPlayingCommandTest, SetsAndClearsTheNowPlayingApplication) {
    using R = std::pair<int, std::string>;
    EXPECT_EQ(run({"state"}), (R{0, "none\n"}));
    EXPECT_EQ(run({"set", "com.fernhill.tunes"}), (R{0, "nowplaying com.fernhill.tunes\n"}));
    EXPECT_EQ(kestros::audio::nowPlayingApplicationBundleIdentifier(), "com.fernhill.tunes");
    EXPECT_EQ(run({"state"}), (R{0, "com.fernhill.tunes\n"}));
    EXPECT_EQ(run({"clear"}), (R{0, "nowplaying none\n"}));
    // After a clear the library answers no value at all, not an empty string; the command prints
    // that as none.
    EXPECT_EQ(kestros::audio::nowPlayingApplicationBundleIdentifier(), std::nullopt);
}

TEST_F(NowPlayingCommandTest, RefusesWrongWordsAndIdentifiersAndChangesNothing) {
    // A known application is set first, so that a refused command that cleared or replaced it
    // would be noticed.
    ASSERT_EQ(run({"set", "com.fernhill.tunes"}).first, 0);
    // The last two rows have the right number of words but an unusable identifier: one shaped like
    // a path, one empty.
    const kestrosctl::Args cases[] = {{}, {"set"}, {"play", "x"}, {"set", "a", "b"}, {"set", "../etc/passwd"}, {"set", ""}};
    for (const auto& args : cases) {
        EXPECT_NE(run(args).first, 0) << (args.empty() ? "(none)" : args[0]);
        EXPECT_FALSE(err_.empty());
        EXPECT_EQ(kestros::audio::nowPlayingApplicationBundleIdentifier(), "com.fernhill.tunes");
    }
}

}  // namespace
