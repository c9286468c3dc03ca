/*
 * Sets, reads and clears the identifier of the application now playing, and counts the
 * notifications this posts on the main queue. Stored text is checked on the way out as well as on
 * the way in, since the file can be written without going through the setter. Text that is not an
 * identifier reads as no application at all.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kestros/audio/NowPlaying.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

class NowPlayingTest : public kestros::testing::DeviceTest {};

TEST_F(NowPlayingTest, SetReadAndClearEachPosted) {
    int posts = 0;
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_dispatch(kNowPlayingApplicationChangedNotification, &token,
                                               dispatch::Queue::main(), [&](int) { ++posts; }),
              notify::NOTIFY_STATUS_OK);
    EXPECT_EQ(nowPlayingApplicationBundleIdentifier(), std::nullopt);
    ASSERT_TRUE(setNowPlayingApplication("com.example.podcasts").ok());
    EXPECT_EQ(nowPlayingApplicationBundleIdentifier(), "com.example.podcasts");
    ASSERT_TRUE(setNowPlayingApplication(std::nullopt).ok());
    EXPECT_EQ(nowPlayingApplicationBundleIdentifier(), std::nullopt);
    EXPECT_FALSE(setNowPlayingApplication("com.example/../x").ok());
    // Posts reach the handler through the main queue, so they are counted only after it has run.
    // The set and the clear make 2; the refused identifier posts nothing.
    drain();
    EXPECT_EQ(posts, 2);
    // The handler writes to a local variable, so the registration ends before that variable goes
    // away.
    notify::notify_cancel(token);
}

TEST_F(NowPlayingTest, OnlyABundleIdentifierIsRead) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // One newline at the end is allowed, a second is not, and 255 characters is the longest
    // identifier taken. The length 13 keeps the zero byte and the "x" behind it in the string,
    // which a plain literal would lose.
    const Case cases[] = {
        {"com.example.radio\n", "com.example.radio"},
        {"com.example.radio", "com.example.radio"},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"com.example.radio\n\n", std::nullopt},
        {"com.example radio", std::nullopt},
        {std::string("com.example\0x", 13), std::nullopt},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nowPlayingBundleIdentifierFromText(c.text), c.expected);
    }
    auto path = root::path(kNowPlayingApplicationFile);
    std::filesystem::create_directories(path.parent_path());
    // Written past the setter, so only the reader's own check can catch it; it logs the refusal
    // and answers with none.
    std::ofstream(path) << "two words\n";
    EXPECT_EQ(nowPlayingApplicationBundleIdentifier(), std::nullopt);
    EXPECT_TRUE(logs().contains("holds no bundle identifier"));
}

}  // namespace
}  // namespace kestros::audio
