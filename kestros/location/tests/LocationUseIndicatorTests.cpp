// The location-use arrow: shown for a bundle identifier, gone after its time on the platform
// clock, refreshed by a new use, announced on every use; names that are no bundle identifier
// show nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/location/LocationUseIndicator.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::location {
namespace {

using namespace std::chrono_literals;

class LocationUseIndicatorTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        resetLocationUseIndicatorForTests();
        DeviceTest::TearDown();
    }
};

TEST_F(LocationUseIndicatorTest, TheArrowStaysForItsTimeAfterTheLastUse) {
    int token = 0, changed = 0;
    ASSERT_EQ(notify::notify_register_check(kLocationUseIndicatorDidChangeNotification, &token), 0u);
    notify::notify_check(token, &changed);  // the first check always reports a change

    EXPECT_FALSE(isLocationUseIndicatorShown("com.example.walks"));
    EXPECT_TRUE(showLocationUseIndicator("com.example.walks"));
    notify::notify_check(token, &changed);
    EXPECT_EQ(changed, 1) << "announced";
    EXPECT_TRUE(isLocationUseIndicatorShown("com.example.walks"));
    EXPECT_FALSE(isLocationUseIndicatorShown("com.example.other"));
    advance(6s);
    EXPECT_TRUE(showLocationUseIndicator("com.example.tides"));
    EXPECT_EQ(bundlesShowingLocationUse(), (std::vector<std::string>{"com.example.tides", "com.example.walks"}));
    advance(5s);
    EXPECT_EQ(bundlesShowingLocationUse(), (std::vector<std::string>{"com.example.tides"})) << "the first one's time is up";
    EXPECT_TRUE(showLocationUseIndicator("com.example.walks")) << "a new use shows it again";
    advance(9s);
    EXPECT_TRUE(isLocationUseIndicatorShown("com.example.walks"));
    EXPECT_FALSE(isLocationUseIndicatorShown("com.example.tides"));
    notify::notify_cancel(token);
}

TEST_F(LocationUseIndicatorTest, ANameThatIsNoBundleIdentifierShowsNothing) {
    for (std::string bad : {std::string(), std::string("../../etc"), std::string("com.example app"),
                            std::string("com.example\n"), std::string(256, 'a')}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(showLocationUseIndicator(bad));
    }
    EXPECT_TRUE(bundlesShowingLocationUse().empty());
    EXPECT_TRUE(showLocationUseIndicator(std::string(255, 'a')));
}

}  // namespace
}  // namespace kestros::location
