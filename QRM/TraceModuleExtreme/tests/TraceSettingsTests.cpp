/*
 * Checks how trace settings look in the persistent property store and how they are read back. The
 * tests write through the settings or value object and read the raw text straight from the store,
 * or the other way round, so a change of stored format shows up even if writer and reader still
 * agree with each other.
 */
#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/TraceModuleExtreme/PersistentPropertyTraceSettings.h"
#include "QRM/TraceModuleExtreme/PersistentValue.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class TraceSettingsTest : public kestros::testing::DeviceTest {
protected:
    static std::string raw(const std::string& key) {
        // The preset text comes back when the key is missing, because a failed read leaves the
        // string alone.
        std::string v = "<absent>";
        QRMPersistentProperties::getString(key, v);
        return v;
    }
};

TEST_F(TraceSettingsTest, IntsAreStoredAsHexUnderModulePrefix) {
    auto settings = PersistentPropertyTraceSettings::create();
    settings->setInt("QRMLog:fHistory", 512);
    EXPECT_EQ(raw("TraceModuleExtreme::QRMLog:fHistory"), "0x200");
    int32_t v = 0;
    ASSERT_TRUE(settings->getInt("QRMLog:fHistory", v));
    EXPECT_EQ(v, 512);

    // Negative numbers are stored as their 32-bit two's complement pattern, so -1 becomes
    // 0xffffffff and has to come back as -1 without a range error.
    settings->setInt("neg", -1);
    EXPECT_EQ(raw("TraceModuleExtreme::neg"), "0xffffffff");
    ASSERT_TRUE(settings->getInt("neg", v));
    EXPECT_EQ(v, -1);
}

TEST_F(TraceSettingsTest, DecimalTextIsReadAsHex) {
    ASSERT_TRUE(QRMPersistentProperties::setString("TraceModuleExtreme::x", "512"));
    int32_t v = 0;
    ASSERT_TRUE(PersistentPropertyTraceSettings().getInt("x", v));
    // The missing 0x prefix makes no difference: 512 is taken as 5*256 + 1*16 + 2 = 1298.
    EXPECT_EQ(v, 1298);
}

TEST_F(TraceSettingsTest, StringsAndEraseAndAbsentKeys) {
    PersistentPropertyTraceSettings settings;
    std::string s = "unchanged";
    EXPECT_FALSE(settings.getString("QRMLog:KeepScratchLogs", s));
    EXPECT_EQ(s, "unchanged");
    settings.setString("QRMLog:KeepScratchLogs", "1");
    ASSERT_TRUE(settings.getString("QRMLog:KeepScratchLogs", s));
    EXPECT_EQ(s, "1");
    // A value that cannot be one line is refused, not stored in pieces.
    settings.setString("QRMLog:KeepScratchLogs", "1\nTraceModuleExtreme::evil=1");
    ASSERT_TRUE(settings.getString("QRMLog:KeepScratchLogs", s));
    EXPECT_EQ(s, "1");
    EXPECT_EQ(raw("TraceModuleExtreme::evil"), "<absent>");
    settings.erase("QRMLog:KeepScratchLogs");
    EXPECT_FALSE(settings.getString("QRMLog:KeepScratchLogs", s));
}

TEST_F(TraceSettingsTest, PersistentValueWritesOnlyWhenChanged) {
    const std::string key = "TraceModuleExtreme::fSignalStrengthDebugVerbosity";
    {
        PersistentValue v(key, 0, true);
        EXPECT_EQ(v.get(), 0u);
        // Construction with a default does not write it, so the key stays absent until a set.
        EXPECT_EQ(raw(key), "<absent>");
        v.set(12);
        EXPECT_EQ(raw(key), "0xc");
        EXPECT_FALSE(v.isDirty());
    }
    // The first object is gone, so 12 can come only from the store and not from the default of 0.
    // With the last argument false, set changes just the object, and the store keeps 0xc until
    // save writes 0xd.
    PersistentValue reread(key, 0, false);
    EXPECT_EQ(reread.get(), 12u);
    reread.set(13);
    EXPECT_EQ(raw(key), "0xc");
    reread.save();
    EXPECT_EQ(raw(key), "0xd");
}

}  // namespace
