/*
 * Pins down the nine bytes an advertisement is made of: seven hash bytes, a flags byte, then a
 * time byte whose low seven bits count 4-second steps into a 496-second slot and whose top bit
 * says the user is present. The fixture puts the test clock at a chosen point of such a slot,
 * because encoding and decoding both depend on it. Encoding tests go from item facts to bytes,
 * decoding tests from bytes back to a moment and its limits, and the last test joins the two.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/base/Assert.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"

namespace trailmand {
namespace {

using kestros::plist::Value;
namespace act = kestros::activity;

class AdvertisementFormatTest : public kestros::testing::DeviceTest {
protected:
    // Puts now `seconds` into a slot (a slot well after the clock's start).
    void setNowIntoSlot(double seconds) {
        // Slots are multiples of 496 s on the absolute clock, so flooring finds the start of the
        // running one. Adding ten slots puts the target at least nine slots past the time just
        // read, even when a test calls this repeatedly.
        double slot = std::floor(kestros::time::absoluteTime() / 496) * 496 + 496 * 10;
        now = slot + seconds;
        slotStart = slot;
        clock().setWall(int64_t(std::llround((now + kestros::time::kAbsoluteTimeEpoch) * 1e9)));
    }
    double now = 0, slotStart = 0;
    const Bytes hash{1, 2, 3, 4, 5, 6, 7};
};

TEST_F(AdvertisementFormatTest, TimeByteCountsFourSecondStepsIntoTheSlot) {
    struct Case {
        double intoSlot, idle;
        bool current;
        uint8_t expected;
    };
    // The encoded moment is now minus idle, rounded down to a 4 s step: 10 s in with 3 s idle
    // gives 7 / 4 = 1, and presence adds 0x80. An idle time of a whole slot or more has no place
    // in the count and gives 0x7F, without the presence bit even for a current item.
    const Case cases[] = {
        {10, 0, false, 0x02},  {10, 0, true, 0x82},     {10, 3, false, 0x01},
        {495.9, 0, false, 123}, {0, 0, false, 0x00},    {0, 0, true, 0x80},
        {10, 496, true, 0x7F}, {10, 5000, false, 0x7F}, {20, 15, true, 0x81},
        {5, 10, false, 122},   // the moment lies in the previous slot, 491 s into it
    };
    for (const auto& c : cases) {
        setNowIntoSlot(c.intoSlot);
        TRKAdvertisedItemFacts item{hash, std::nullopt, Value()};
        auto bytes = calculateBytesToAdvertise(&item, c.current, c.idle);
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), 9u);
        EXPECT_EQ((*bytes)[8], c.expected) << c.intoSlot << " " << c.idle << " " << c.current;
        EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 7), hash);
    }
    EXPECT_EQ(calculateTimeOffsetForTime(slotStart + 495.9, false), 123);
    // Called directly, a moment that is not a number also fills the seven time bits, but here the
    // presence bit is kept.
    EXPECT_EQ(calculateTimeOffsetForTime(NAN, true), 0xFF);
}

TEST_F(AdvertisementFormatTest, FlagsSayWebPageAndFileProviderURL) {
    setNowIntoSlot(10);
    auto fileProvider = Value::dictionary({{act::TRKActivityContainsFileProviderURLKey, Value(true)}});
    struct Case {
        std::optional<std::string> url;
        Value options;
        uint8_t expected;
    };
    // The scheme must be exactly http or https in either case, so a mere prefix match such as
    // httpsx sets nothing. The two flags are independent bits: 0x01 and 0x02 together give 0x03.
    // The option counts by its value, not by being there.
    const Case cases[] = {
        {"HTTPS://Example.org/read", Value(), 0x01},
        {"http://example.org", Value(), 0x01},
        {"ftp://example.org", Value(), 0x00},
        {"httpsx://example.org", Value(), 0x00},
        {std::nullopt, Value(), 0x00},
        {std::nullopt, fileProvider, 0x02},
        {"https://example.org", fileProvider, 0x03},
        {std::nullopt, Value::dictionary({{act::TRKActivityContainsFileProviderURLKey, Value(false)}}), 0x00},
    };
    for (const auto& c : cases) {
        TRKAdvertisedItemFacts item{hash, c.url, c.options};
        EXPECT_EQ((*calculateBytesToAdvertise(&item, false, 0))[7], c.expected) << c.url.value_or("(none)");
    }
}

TEST_F(AdvertisementFormatTest, NoItemGivesNothingAndMissingBytesAreZeros) {
    setNowIntoSlot(10);
    EXPECT_FALSE(calculateBytesToAdvertise(nullptr, true, 0));
    // A missing hash is allowed and leaves seven zeros, while the time byte is still filled in: 10
    // / 4 = 2.
    TRKAdvertisedItemFacts bare{std::nullopt, std::nullopt, Value()};
    EXPECT_EQ(*calculateBytesToAdvertise(&bare, false, 0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x02}));
    // A hash that is there but not seven bytes long breaks a precondition and throws.
    TRKAdvertisedItemFacts broken{Bytes{1, 2, 3}, std::nullopt, Value()};
    EXPECT_THROW(calculateBytesToAdvertise(&broken, false, 0), kestros::AssertionFailure);
}

TEST(AdvertisingBytes, TheAdvertisementCarriesSevenBytesOfTheHash) {
    // Longer hashes are cut to their first seven bytes; a shorter one gives nothing and is not
    // padded.
    EXPECT_EQ(TRKAdvertisingBytesFromHash(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), (Bytes{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(TRKAdvertisingBytesFromHash(Bytes{1, 2, 3, 4, 5, 6, 7}), (Bytes{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(TRKAdvertisingBytesFromHash(Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(TRKAdvertisingBytesFromHash(std::nullopt));
}

TEST_F(AdvertisementFormatTest, AdvertisesThePlatformHashThatTheReceiverLooksUp) {
    namespace activity = kestros::activity;
    const std::string teamAndType = activity::advertisementString("QX7TEAM001", "com.example.reader.article");
    auto bytes = TRKAdvertisingBytesForString(1, teamAndType);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), kTRKAdvertisingBytesLength);
    EXPECT_EQ(TRKAdvertisingBytesForString(1, teamAndType), bytes);
    // The kind goes into the bytes, so one string under kinds 1 and 3 differs, and kind 9 yields
    // none.
    EXPECT_NE(TRKAdvertisingBytesForString(3, teamAndType), bytes);
    EXPECT_FALSE(TRKAdvertisingBytesForString(9, teamAndType));

    setNowIntoSlot(10);
    TRKAdvertisedItemFacts item{bytes, std::nullopt, Value()};
    auto ad = *calculateBytesToAdvertise(&item, true, 0);
    Bytes received(ad.begin(), ad.begin() + 7);
    // The kind can be read back from the seven received bytes alone, which the lookup below relies
    // on too.
    EXPECT_EQ(activity::advertisementHashKind(received), 1);
    EXPECT_TRUE(activity::advertisementHashesMatch(received, *bytes));
    // The receiver finds the string once its app registry declared it.
    activity::registerAdvertisementString(1, teamAndType);
    EXPECT_EQ(activity::advertisementLookupString(received), teamAndType);
}

TEST_F(AdvertisementFormatTest, DecodingPlacesTheSendersMomentOnThisClock) {
    struct Case {
        double intoSlot;
        uint8_t byte;
        double secondsAgo;
    };
    // Byte 100 means 400 s into a slot. At 40 s into the current one that lies 360 s ahead, so it
    // is placed in the previous slot: 40 + 496 - 400 = 136 s ago.
    const Case cases[] = {
        {40, 6, 16},     // same slot, earlier
        {40, 10, 0},     // now
        {40, 100, 136},  // previous slot
        {40, 40, 120},   // a sender ahead of us: within this slot
        {0, 127, 0},     // d would be positive: now
        {0, 0, 0},
        {40.7, 6, 16.7}, // whole seconds into the slot count
    };
    for (const auto& c : cases) {
        setNowIntoSlot(c.intoSlot);
        Bytes ad{1, 2, 3, 4, 5, 6, 7, 0, c.byte};
        auto when = calculateTimeFromAdvertisementData(ad, nullptr, nullptr);
        ASSERT_TRUE(when);
        EXPECT_NEAR(now - *when, c.secondsAgo, 1e-6) << int(c.byte) << " at " << c.intoSlot;
    }
}

TEST_F(AdvertisementFormatTest, PresenceBitGivesCurrentUntilElseOnlyValidUntil) {
    setNowIntoSlot(40);
    // Both limits start with a value, so that finding one empty later shows the decoder cleared
    // it.
    std::optional<double> currentUntil = 1, validUntil = 1;
    Bytes present{1, 2, 3, 4, 5, 6, 7, 0, 0x86};
    auto when = calculateTimeFromAdvertisementData(present, &currentUntil, &validUntil);
    ASSERT_TRUE(when);
    // With the presence bit both limits lie half a slot, 248 s, after the decoded moment; without
    // it only validUntil is set, 256 s after.
    EXPECT_EQ(currentUntil, *when + 248);
    EXPECT_EQ(validUntil, *when + 248);

    Bytes absent{1, 2, 3, 4, 5, 6, 7, 0, 0x06};
    when = calculateTimeFromAdvertisementData(absent, &currentUntil, &validUntil);
    ASSERT_TRUE(when);
    EXPECT_FALSE(currentUntil);
    EXPECT_EQ(validUntil, *when + 256);

    currentUntil = validUntil = 1;
    // 0xFF is not read as a step count: the moment becomes a fixed 500 s ago and neither limit is
    // set.
    Bytes none{1, 2, 3, 4, 5, 6, 7, 0, 0xFF};
    when = calculateTimeFromAdvertisementData(none, &currentUntil, &validUntil);
    ASSERT_TRUE(when);
    EXPECT_DOUBLE_EQ(*when, now - 500);
    EXPECT_FALSE(currentUntil);
    EXPECT_FALSE(validUntil);

    currentUntil = validUntil = 1;
    // Eight bytes end before the time byte, so there is no moment, and the limits are still
    // cleared.
    Bytes shortAd{1, 2, 3, 4, 5, 6, 7, 0};
    EXPECT_FALSE(calculateTimeFromAdvertisementData(shortAd, &currentUntil, &validUntil));
    EXPECT_FALSE(currentUntil);
    EXPECT_FALSE(validUntil);
    EXPECT_FALSE(calculateTimeFromAdvertisementData({}, nullptr, nullptr));
}

TEST_F(AdvertisementFormatTest, WhatOneDeviceEncodesTheOtherReadsBack) {
    // Both devices' clocks agree; a moment 30 s ago reads back as 30 s ago, within one 4-second step.
    for (double intoSlot : {0.0, 3.0, 100.0, 250.0, 495.0}) {
        setNowIntoSlot(intoSlot);
        TRKAdvertisedItemFacts item{hash, std::nullopt, Value()};
        auto bytes = calculateBytesToAdvertise(&item, true, 30);
        auto when = calculateTimeFromAdvertisementData(*bytes, nullptr, nullptr);
        ASSERT_TRUE(when);
        // At 100 s the moment is 70 s in, sent as step 17, which reads back as 68 s and so 32 s
        // ago.
        EXPECT_LE(now - *when, 34.0) << intoSlot;
        EXPECT_GE(now - *when, 26.0) << intoSlot;
    }
}

}  // namespace
}  // namespace trailmand
