/*
 * Checks the capabilities record: its defaults, what a fill changes for known and unknown
 * products, and how SIM-instance numbers are normalised. Most tests fill a local record, which
 * keeps them independent of each other. The defaults test and the wrist test use the process-wide
 * record instead, so the defaults test holds only if no earlier fill is still in that record when
 * it starts.
 */
#include "Telvane/Source/Capabilities/ProductCapabilities.h"

#include <gtest/gtest.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class ProductCapabilitiesTest : public kestros::testing::DeviceTest {};

TEST_F(ProductCapabilitiesTest, HoldsDefaultsBeforeAnyFill) {
    const ProductCapabilities& c = getProductCapabilities();
    // Comparing addresses shows that both calls return the same record, not equal copies.
    EXPECT_EQ(&c, &getProductCapabilities());
    EXPECT_EQ(c.fModelName, "generic");
    EXPECT_EQ(c.fMachineName, "");
    EXPECT_EQ(c.fPdpContextCount, 0);
    EXPECT_TRUE(c.fHasBaseband);
    EXPECT_TRUE(c.fSupportsVoice);
    EXPECT_TRUE(c.fSupportsMms);
    EXPECT_TRUE(c.fSupportsMoSms);
    EXPECT_TRUE(c.fSupportsVisualVoicemail);
    EXPECT_TRUE(c.fOtaActivationCapability);
    EXPECT_TRUE(c.fSupportsLowPowerMode);
    EXPECT_TRUE(c.fPhoneBundleDirectory);
    EXPECT_FALSE(c.fNoSimSlot);
    EXPECT_EQ(c.fHardwareCategory, 15);
    EXPECT_EQ(c.fSarText, "");
}

TEST_F(ProductCapabilitiesTest, UnknownProductKeepsDefaultsApartFromNames) {
    // 52 is the first number above kLastProductNumber, and 0xFFFFFFFF is the largest 32-bit one.
    for (unsigned product : {52u, 1000u, 0xFFFFFFFFu}) {
        ProductCapabilities c;
        c.fPdpContextCount = 9;  // left over from somewhere: the fill must not keep it
        fillProductCapabilities(c, product, "Model", "Machine1,1");
        ProductCapabilities expected;
        expected.fModelName = "Model";
        expected.fMachineName = "Machine1,1";
        // Compares every field through the defaulted operator==, so a field added to the struct
        // later is covered without changing this test.
        EXPECT_EQ(c, expected) << product;
    }
}

// 20 is below kLastProductNumber but falls between the ranges 0 to 3 and 40 to 41. It therefore
// passes the early return and runs through the entries without a match.
TEST_F(ProductCapabilitiesTest, NumberWithoutEntryKeepsDefaults) {
    ProductCapabilities c;
    fillProductCapabilities(c, 20, "m", "x");
    EXPECT_EQ(c.fPdpContextCount, 0);
    EXPECT_TRUE(c.fHasBaseband);
}

TEST_F(ProductCapabilitiesTest, WristProductHasNoBasebandAndRelaysThroughThePhone) {
    for (unsigned product = kProductWristFirst; product <= kProductWristLast; ++product) {
        ProductCapabilities& c = getProductCapabilities();
        fillProductCapabilities(c, product, "Wrist", "Watch2,4");
        EXPECT_FALSE(c.fHasBaseband);
        EXPECT_TRUE(c.fSupportsVoice);
        EXPECT_TRUE(c.fSupportsMoSms);
        EXPECT_TRUE(c.fPhoneServicesSecondary);
        EXPECT_FALSE(c.fPhoneServicesPrimary);
        EXPECT_TRUE(c.fServicesOverInternet);
        EXPECT_GT(c.fPdpContextCount, 0);
        EXPECT_TRUE(c.fNoSimSlot);
        EXPECT_FALSE(c.fSupportsLte);
        // The wrist entry has an empty block list, so the flag keeps its default.
        EXPECT_FALSE(c.fDisable4GSwitch);
        EXPECT_EQ(c.fModelName, "Wrist");
    }
}

TEST_F(ProductCapabilitiesTest, SecondFillLeavesNothingOfTheFirstProduct) {
    ProductCapabilities c;
    fillProductCapabilities(c, kProductHandsetFirst, "Phone", "Phone1,1");
    // These two make sure the first fill really set the fields; otherwise the checks after the
    // second fill would pass without proving anything.
    ASSERT_TRUE(c.fSupportsLte);
    ASSERT_FALSE(c.fSarText.empty());
    fillProductCapabilities(c, kProductWristFirst, "Wrist", "Watch2,4");
    EXPECT_FALSE(c.fSupportsLte);
    EXPECT_FALSE(c.fSupportsTethering);
    EXPECT_EQ(c.fSarText, "");
    // The handset entry had set 10, so 15 shows that the value was replaced.
    EXPECT_EQ(c.fHardwareCategory, 15);
}

TEST_F(ProductCapabilitiesTest, EntryDiffersForSomeOfItsNumbers) {
    ProductCapabilities c;
    fillProductCapabilities(c, 2, "m", "x");
    EXPECT_TRUE(c.fSupportsCdma2000);
    fillProductCapabilities(c, 3, "m", "x");
    EXPECT_FALSE(c.fSupportsCdma2000);
    // Product 3 still gets the handset entry; the entry makes just its CDMA and eHRPD fields
    // depend on the number.
    EXPECT_TRUE(c.fSupportsLte);
}

TEST_F(ProductCapabilitiesTest, BlockListedOpenModelDisablesThe4GSwitch) {
    using kestros::device::setAnswerForTests;
    struct Case {
        // nullopt makes the device give no answer for the key, unlike an answer of the wrong type,
        // which the integer row covers.
        std::optional<kestros::plist::Value> model;
        std::optional<kestros::plist::Value> region;
        bool disabled;
    };
    // Model and region are joined without a separator, so "MK1F2" and "LL/A" match the listed
    // "MK1F2LL/A".
    const Case cases[] = {
        {kestros::plist::Value("MK1F2"), kestros::plist::Value("LL/A"), true},
        {kestros::plist::Value("MK1F2"), kestros::plist::Value("ll/a"), false},  // exact, case-sensitive
        {kestros::plist::Value("MK1F2"), kestros::plist::Value("LL/B"), false},
        {kestros::plist::Value("MK1F2"), std::nullopt, false},                   // a missing value: stays false
        {std::nullopt, kestros::plist::Value("LL/A"), false},
        {kestros::plist::Value::integer(int64_t{5}), kestros::plist::Value("LL/A"), false},
    };
    for (const Case& c : cases) {
        // The answers must be in place before the fill, which reads them once; changing them later
        // would not alter the flag.
        setAnswerForTests("ModelNumber", c.model);
        setAnswerForTests("RegionInfo", c.region);
        ProductCapabilities caps;
        fillProductCapabilities(caps, kProductHandsetFirst, "m", "x");
        EXPECT_EQ(caps.fDisable4GSwitch, c.disabled);
    }
    // Products without a block list never ask.
    setAnswerForTests("ModelNumber", kestros::plist::Value("MK1F2"));
    setAnswerForTests("RegionInfo", kestros::plist::Value("LL/A"));
    // With a listed model set, the flag can stay false only because this product's entry has no
    // block list.
    ProductCapabilities wrist;
    fillProductCapabilities(wrist, kProductWristFirst, "m", "x");
    EXPECT_FALSE(wrist.fDisable4GSwitch);
}

TEST_F(ProductCapabilitiesTest, SimInstanceOutsideZeroAndTwoCountsAsOne) {
    // 0 and 2 are kept as they are; anything else, negative numbers included, becomes 1.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {-1, 1}, {100, 1}};
    for (auto [stored, used] : cases) EXPECT_EQ(normalizeSimInstance(stored), used) << stored;
}

}  // namespace
