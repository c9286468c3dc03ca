// The registry's now-playing app is the one the media service names, read when asked.
#include <gtest/gtest.h>

#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/audio/NowPlaying.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKNowPlaying.h"

namespace {

using kestros::activity::KRApplicationRegistry;

// The callback writes into a local through a reference, so this works only because the registry
// answers before the call returns. A callback that never runs leaves "(not answered)", which
// cannot be mistaken for nullopt.
std::optional<std::string> askNowPlaying(const KRApplicationRegistry& registry) {
    std::optional<std::string> seen = "(not answered)";
    registry.nowPlayingApplicationIdentifier([&](std::optional<std::string> id) { seen = std::move(id); });
    return seen;
}

// The registry is one shared object, so it is reset before and after each test. The first
// expectation below, none without a provider, depends on that.
class NowPlayingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        KRApplicationRegistry::shared().reset();
    }
    void TearDown() override {
        KRApplicationRegistry::shared().reset();
        DeviceTest::TearDown();
    }
};

TEST_F(NowPlayingTest, TheRegistryAnswersWhatTheMediaServicePlaysNow) {
    auto& registry = KRApplicationRegistry::shared();
    EXPECT_EQ(askNowPlaying(registry), std::nullopt) << "no provider: none";
    trailmand::TRKUseMediaServiceNowPlaying(registry);
    EXPECT_EQ(askNowPlaying(registry), std::nullopt) << "nothing plays";
    ASSERT_TRUE(kestros::audio::setNowPlayingApplication(std::string("com.fernhill.tunes")));
    EXPECT_EQ(askNowPlaying(registry), "com.fernhill.tunes");
    // The provider is not installed again between changes, so a name remembered from the first
    // answer would fail here.
    ASSERT_TRUE(kestros::audio::setNowPlayingApplication(std::string("com.fernhill.radio")));
    EXPECT_EQ(askNowPlaying(registry), "com.fernhill.radio") << "read again each time";
    ASSERT_TRUE(kestros::audio::setNowPlayingApplication(std::nullopt));
    EXPECT_EQ(askNowPlaying(registry), std::nullopt);
}

}  // namespace
