#include <gtest/gtest.h>

#include <fstream>

#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXEventTap.h"

namespace kestros::accessibility {
namespace {

AXEventRecord sampleHand() {
    AXHandPath a;
    a.index = 3;
    a.location = {0.25, 0.5};
    a.pressure = 1.5;
    AXHandPath stylus;
    stylus.index = 9;
    stylus.location = {0.75, 0.125};
    stylus.transducer = kAXTransducerStylus;
    stylus.altitude = 0.7;
    stylus.azimuth = 1.2;
    auto r = AXEventRecord::hand(kAXHandEventFingerDown, {a, stylus}, 12345);
    r.normalized = true;
    r.senderID = 0x1122334455667788ull;
    r.additionalFlags = kAXEventFlagDidFallThruToDevice;
    r.contextID = 77;
    return r;
}

TEST(AXEventRecord, HandRecordRoundTrips) {
    const auto r = sampleHand();
    auto back = AXEventRecord::rebuild(r.serialize());
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ(*back, r);
    EXPECT_TRUE(back->didFallThruToDevice());
    EXPECT_EQ(back->fingerCount(), 2u);
    EXPECT_EQ(back->handInfo->currentFingerCount, 2u);
    EXPECT_EQ(back->handInfo->paths[1].transducer, kAXTransducerStylus);
}

TEST(AXEventRecord, CrownAndKeyRecordsRoundTrip) {
    auto crown = AXEventRecord::crown(-120, 7, 99);
    auto back = AXEventRecord::rebuild(crown.serialize());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->type, kAXEventTypeCrown);
    EXPECT_EQ(back->scrollAmount, -120);
    EXPECT_EQ(back->scrollTicks, 7);

    AXKeyInfo info;
    info.keyCode = 4;
    info.modifierState = 8;
    info.keyDown = true;
    info.modifiedInput = "A";
    info.unmodifiedInput = "a";
    auto key = AXEventRecord::key(kAXEventTypeKeyDown, info);
    auto keyBack = AXEventRecord::rebuild(key.serialize());
    ASSERT_TRUE(keyBack.ok());
    EXPECT_EQ(*keyBack, key);
    // The posted key's HID block: five little-endian words 1, 12, 1, 0, 0.
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(keyBack->hidAttributes, expected);
}

TEST(AXEventRecord, DenormalizedCopyIsInScreenPoints) {
    const auto r = sampleHand();
    auto points = r.denormalizedCopy(200, 400);
    EXPECT_FALSE(points.normalized);
    EXPECT_EQ(points.handInfo->paths[0].location, (AXPoint{50, 200}));
    EXPECT_EQ(points.handInfo->paths[1].location, (AXPoint{150, 50}));
    // A copy of a copy in points stays as it is; the original is untouched.
    EXPECT_EQ(points.denormalizedCopy(200, 400), points);
    EXPECT_TRUE(r.normalized);
    auto again = points.normalizedCopy(200, 400);
    EXPECT_EQ(again.handInfo->paths[0].location, (AXPoint{0.25, 0.5}));
}

TEST(AXEventRecord, LiftRecordHasNoFingersLeft) {
    AXHandPath a;
    auto lift = AXEventRecord::hand(kAXHandEventFingerLift, {a});
    EXPECT_EQ(lift.handInfo->currentFingerCount, 0u);
}

TEST(AXEventRecord, BadBytesGiveAnError) {
    const auto good = sampleHand().serialize();
    EXPECT_FALSE(AXEventRecord::rebuild(nullptr, 0).ok());
    EXPECT_FALSE(AXEventRecord::rebuild(std::vector<uint8_t>{'A', 'X'}).ok());
    // Every truncation fails.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(AXEventRecord::rebuild(good.data(), n).ok()) << "length " << n;
    // Trailing bytes, wrong magic, wrong version.
    auto longer = good;
    longer.push_back(0);
    EXPECT_FALSE(AXEventRecord::rebuild(longer).ok());
    auto magic = good;
    magic[0] = 'Z';
    EXPECT_FALSE(AXEventRecord::rebuild(magic).ok());
    auto version = good;
    version[4] = 2;
    EXPECT_FALSE(AXEventRecord::rebuild(version).ok());
}

TEST(AXEventRecord, HugeCountsAndNonFiniteNumbersAreRefused) {
    auto r = sampleHand();
    auto bytes = r.serialize();
    // The path count follows the hand flag, event type and finger count; find it by rebuilding a
    // record with a known count and patching it.
    AXEventRecord one = AXEventRecord::hand(kAXHandEventFingerDown, {AXHandPath{}});
    auto b = one.serialize();
    // Layout: 5 header + 4 type + 8 sender + 4 flags + 8 time + 4 context + 16 location + 1 + 1
    // + 4 client length + 4 subtype + 8 amount + 8 ticks + 1 hand flag + 4 + 4, then the count.
    const size_t countAt = 5 + 4 + 8 + 4 + 8 + 4 + 16 + 1 + 1 + 4 + 4 + 8 + 8 + 1 + 4 + 4;
    ASSERT_EQ(b[countAt], 1);
    b[countAt] = 0xFF;
    b[countAt + 1] = 0xFF;
    auto huge = AXEventRecord::rebuild(b);
    ASSERT_FALSE(huge.ok());
    EXPECT_NE(huge.error().localizedDescription().find("too many paths"), std::string::npos);

    auto nan = AXEventRecord::crown(std::numeric_limits<double>::quiet_NaN(), 1);
    EXPECT_FALSE(AXEventRecord::rebuild(nan.serialize()).ok());
    (void)bytes;
}

TEST(AXEventRecord, TypesAndTapMasks) {
    EXPECT_TRUE(isButtonEventType(1000));
    EXPECT_TRUE(isButtonEventType(1033));
    EXPECT_FALSE(isButtonEventType(1054));
    EXPECT_TRUE(isVolumeButtonEventType(1007));
    EXPECT_FALSE(isVolumeButtonEventType(1010));
    EXPECT_EQ(eventTapMaskForType(kAXEventTypeHand), kAXEventTapMaskHand);
    EXPECT_EQ(eventTapMaskForType(kAXEventTypeCrown), kAXEventTapMaskCrown);
    EXPECT_EQ(eventTapMaskForType(1001), kAXEventTapMaskButton);
    EXPECT_EQ(eventTapMaskForType(11), kAXEventTapMaskKey);
    EXPECT_EQ(eventTapMaskForType(0), 0u);
    // The screen reader's mask 9: hands and the crown.
    EXPECT_EQ(kAXEventTapMaskHand | kAXEventTapMaskCrown, 9u);
}

}  // namespace
}  // namespace kestros::accessibility
