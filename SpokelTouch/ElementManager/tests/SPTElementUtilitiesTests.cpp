#include "SpokelTouch/ElementManager/SPTElementUtilities.h"

#include <gtest/gtest.h>

#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/runloop/RunLoop.h"

using namespace spokeltouch;
namespace ax = kestros::accessibility;

TEST(SPTElementUtilities, PhoneNumberLosesItsFormatting) {
    EXPECT_EQ(SPTElementUtilities::phoneNumberWithoutFormattingCharacters("(555) 123-4567"), "5551234567");
    EXPECT_EQ(SPTElementUtilities::phoneNumberWithoutFormattingCharacters("+1\t555\u00A0123\n"), "+1555123");
    EXPECT_EQ(SPTElementUtilities::phoneNumberWithoutFormattingCharacters(""), "");
}

TEST(SPTElementUtilities, DifferenceLocation) {
    EXPECT_EQ(SPTElementUtilities::findLocationOfDifferenceInOldString("abcd", "abxd"), 2);
    // A no-break space counts as a space.
    EXPECT_EQ(SPTElementUtilities::findLocationOfDifferenceInOldString("a\u00A0b", "a c"), 2);
    // The old text runs out and is at least as long: its last index.
    EXPECT_EQ(SPTElementUtilities::findLocationOfDifferenceInOldString("abc", "abc"), 2);
    EXPECT_EQ(SPTElementUtilities::findLocationOfDifferenceInOldString("abc", "ab"), 2);
    // The new text is longer: the shared length.
    EXPECT_EQ(SPTElementUtilities::findLocationOfDifferenceInOldString("ab", "abc"), 2);
    EXPECT_EQ(SPTElementUtilities::findLocationOfDifferenceInOldString("", ""), -1);
}

TEST(SPTElementUtilities, PhoneDeletionSpeaksTheDeletedDigit) {
    EXPECT_EQ(SPTElementUtilities::handleValueChangeForPhoneDeletionWithOldString("(555) 123", "(555) 12"), "3");
    EXPECT_EQ(SPTElementUtilities::handleValueChangeForPhoneDeletionWithOldString("(555) 123", "(555) 23"), "1");
    // With an empty new text, the first digit of the old one.
    EXPECT_EQ(SPTElementUtilities::handleValueChangeForPhoneDeletionWithOldString("(555) 123", ""), "5");
    EXPECT_EQ(SPTElementUtilities::handleValueChangeForPhoneDeletionWithOldString("", "1"), std::nullopt);
    EXPECT_EQ(SPTElementUtilities::handleValueChangeForPhoneDeletionWithOldString("()", ""), std::nullopt);
}

TEST(SPTElementUtilities, SinglePathLocationMovesOnlyAOneFingerRecord) {
    ax::AXHandPath path;
    path.location = {1, 2};
    auto one = ax::AXEventRecord::hand(ax::kAXHandEventCancel, {path});
    SPTEventSetSinglePathLocation(one, SPTPoint{30, 40});
    EXPECT_EQ(one.handInfo->paths.at(0).location, (ax::AXPoint{30, 40}));

    auto two = ax::AXEventRecord::hand(ax::kAXHandEventCancel, {path, path});
    SPTEventSetSinglePathLocation(two, SPTPoint{30, 40});
    EXPECT_EQ(two.handInfo->paths.at(0).location, (ax::AXPoint{1, 2}));
    EXPECT_EQ(two.handInfo->paths.at(1).location, (ax::AXPoint{1, 2}));

    ax::AXEventRecord none;
    SPTEventSetSinglePathLocation(none, SPTPoint{30, 40});
    EXPECT_FALSE(none.handInfo);
}

TEST(SPTElementUtilities, StopRunLoop) {
    auto loop = kestros::runloop::RunLoop::current();
    // A far timer keeps the mode busy: only the stop ends the run before the time-out.
    auto far = loop->performAfterDelay(std::chrono::hours(1), [] {});
    (void)far;
    loop->performBlock([&] { SPTStopRunLoop(loop); });
    EXPECT_EQ(loop->runInMode(kestros::runloop::kDefaultMode, 30.0), kestros::runloop::RunResult::Stopped);
    SPTStopRunLoop(nullptr);
}
