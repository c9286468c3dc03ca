// The plug-in host's crossing forms and the one-shot watchdog, on the manual clock.
#include <gtest/gtest.h>

#include "kestros/af/AFProviderService.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace af = kestros::af;
using kestros::plist::Value;

class AFProviderServiceTest : public kestros::testing::DeviceTest {};

TEST_F(AFProviderServiceTest, TheWatchdogFiresOnceUnlessCancelledAndOnlyTheFirstCancelWins) {
    auto queue = kestros::dispatch::Queue::createSerial("watchdog");
    int fired = 0;
    auto fires = af::AFWatchdogTimer::create(10.0, queue, [&] { ++fired; });
    fires->start();
    advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(fired, 0);
    advance(std::chrono::milliseconds(2));
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(fires->hasFired());
    EXPECT_FALSE(fires->cancelIfNotAlreadyCanceled()) << "it fired first";
    advance(std::chrono::seconds(20));
    EXPECT_EQ(fired, 1);

    int cancelledFired = 0;
    auto cancelled = af::AFWatchdogTimer::create(10.0, queue, [&] { ++cancelledFired; });
    cancelled->start();
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(cancelled->cancelIfNotAlreadyCanceled());
    EXPECT_FALSE(cancelled->cancelIfNotAlreadyCanceled()) << "only one caller stops it";
    advance(std::chrono::seconds(20));
    EXPECT_EQ(cancelledFired, 0);
}

TEST_F(AFProviderServiceTest, SyncInfoCrossesWithItsSetFieldsOnly) {
    af::AFSyncInfo info;
    info.key = "com.example.stations";
    info.anchor = "17";
    info.count = 3;
    const Value crossed = af::AFSyncInfoToPlist(info);
    EXPECT_FALSE(crossed.contains("validity"));
    const auto back = af::AFSyncInfoFromPlist(crossed);
    EXPECT_EQ(back.key, info.key);
    EXPECT_EQ(back.anchor, info.anchor);
    EXPECT_EQ(back.count, info.count);
    EXPECT_FALSE(back.applicationBundleIdentifier);

    const auto odd = af::AFSyncInfoFromPlist(Value::dictionary({{"key", Value(4)}, {"count", Value("many")}}));
    EXPECT_FALSE(odd.key);
    EXPECT_FALSE(odd.count);
    EXPECT_FALSE(af::AFSyncInfoFromPlist(Value("not a dictionary")).key);
    EXPECT_EQ(af::AFAssistantPlugInsDirectory().filename(), "Plugins");
}

}  // namespace
