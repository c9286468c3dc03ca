// The shell's bundle as the source tree holds it: every table the shell reads parses and has a
// text for each key the shell asks for, the pictures it loads by name are there, and the job
// description names the folder where the device root's install lays the bundle.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <string>
#include <vector>

#include "kestros/bundle/Bundle.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Surface.h"

namespace {

namespace fs = std::filesystem;
using namespace kestros;

constexpr const char* kBundleSource = "Whirlex/Resources";

class ShellBundleTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        bundle::setPreferredLanguages({"en"});
        auto b = bundle::Bundle::open(fs::path(KESTROS_SOURCE_DIR) / kBundleSource);
        ASSERT_TRUE(b) << b.error().description();
        bundle_ = *b;
    }
    bundle::BundlePtr bundle_;
};

TEST_F(ShellBundleTest, NamesTheShell) {
    EXPECT_EQ(bundle_->bundleIdentifier(), "com.quillon.Whirlex");
    EXPECT_EQ(bundle_->executablePath().filename(), "Whirlex");
    EXPECT_EQ(bundle_->developmentRegion(), "en");
}

TEST_F(ShellBundleTest, HasAnEnglishTextForEveryKeyTheShellLooksUp) {
    // A table that does not parse reads as empty, so a slip in one file blanks all its texts.
    struct Case {
        const char* table;
        const char* key;
    };
    const Case cases[] = {
        {"General", "CANCEL_LABEL"},
        {"General", "POWER_OFF_LABEL_TWO_LINE"},
        {"General", "POWER_RESERVE_LABEL_TWO_LINE"},
        {"General", "LOCK_DEVICE_LABEL_TWO_LINE"},
        {"General", "DEVICE_LOCKED_LABEL_TWO_LINE"},
        {"General", "ERASE_ALL_CONTENT_AND_SETTINGS_LABEL"},
        {"General", "CONNECT_TO_POWER_BEFORE_ERASE_LABEL"},
        {"General", "ARE_YOU_SURE_YOU_WANT_TO_CONTINUE_LABEL"},
        {"General", "WARNING_LABEL"},
        {"General", "ERASE_FAILED_LABEL"},
        {"General", "DELETE_LABEL"},
        {"General", "DELETE_WARNING_LABEL"},
        {"General", "SETTING_LANGUAGE"},
        {"Alerts", "DISK_FULL_ALERT_HEADER"},
        {"Alerts", "DISK_FULL_ALERT_MESSAGE"},
        {"Alerts", "DISK_FULL_ALERT_BUTTON"},
        {"Alerts", "CHARGING_ALERT_PERCENT_CHARGED"},
        {"Alerts", "CHARGING_ALERT_PERCENT_REMAINING"},
        {"Alerts", "LOW_BATTERY_ALERT_TITLE"},
        {"Alerts", "LOW_BATTERY_ALERT_TITLE_LL"},
        {"Alerts", "LOW_BATTERY_ALERT_WARNING_FORMAT"},
        {"Alerts", "POWER_RESERVE_BUTTON_TITLE"},
        {"Alerts", "PROCEED"},
        {"Alerts", "CANCEL"},
        {"Alerts", "POWER_RESERVE_CONFIRMATION"},
        {"Alerts", "ALERT_CHEVRON_DISMISS_LABEL"},
        {"Alerts", "ALERT_CHEVRON_MORE_LABEL"},
        {"Postrel", "AWAY_ITEM_PENDED_DEFAULT_FORMAT"},
        {"Postrel", "AWAY_ITEM_PENDED_DEFAULT_FORMAT_SHORT"},
        {"NotificationCenter", "NOTIFICATION_CENTER_CONTENT_UNAVAILABLE_ALL"},
        {"NotificationCenter", "CLEAR_SINGLE_NOTIFICATION"},
        {"NotificationCenter", "CLEAR_ALL_NOTIFICATIONS"},
        {"Leapdeck", "COUNT_DOWN_TIMER_HMMSS_FORMAT"},
        {"Leapdeck", "COUNT_DOWN_TIMER_MMSS_FORMAT"},
        {"", "Clock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.key);
        const std::string text = bundle_->localizedString(c.key, "\x01", c.table);
        EXPECT_NE(text, "\x01") << "missing";
        EXPECT_FALSE(text.empty());
    }
}

TEST_F(ShellBundleTest, FormatsCarryThePlaceholdersTheirCallersFill) {
    struct Case {
        const char* table;
        const char* key;
        const char* placeholder;
        size_t count;
    };
    const Case cases[] = {
        {"General", "DELETE_WARNING_LABEL", "%@", 1},
        {"Alerts", "CHARGING_ALERT_PERCENT_CHARGED", "%@", 1},
        {"Alerts", "CHARGING_ALERT_PERCENT_REMAINING", "%@", 1},
        {"Alerts", "LOW_BATTERY_ALERT_WARNING_FORMAT", "%@", 1},
        {"Postrel", "AWAY_ITEM_PENDED_DEFAULT_FORMAT", "%@", 2},
        {"Postrel", "AWAY_ITEM_PENDED_DEFAULT_FORMAT_SHORT", "%d", 1},
        {"Leapdeck", "COUNT_DOWN_TIMER_HMMSS_FORMAT", "$@", 3},
        {"Leapdeck", "COUNT_DOWN_TIMER_MMSS_FORMAT", "$@", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string text = bundle_->localizedString(c.key, "", c.table);
        size_t n = 0;
        for (size_t at = text.find(c.placeholder); at != std::string::npos; at = text.find(c.placeholder, at + 1)) ++n;
        EXPECT_EQ(n, c.count) << text;
    }
    EXPECT_NE(bundle_->localizedString("POWER_OFF_LABEL_TWO_LINE", "", "General").find('\n'), std::string::npos)
        << "two lines";
}

TEST_F(ShellBundleTest, HoldsThePicturesTheShellLoadsByNameAtBothScales) {
    // The power-down knobs for both device sizes, the erase confirmation's buttons, the unlock
    // screen's airplane, the notification list's clear mark and the alert dialog's button platter,
    // each at 1x and 2x.
    std::vector<std::string> names;
    for (const char* glyph : {"new_power_button_glyph", "new_eco_button_glyph", "new_lock_button_glyph"})
        for (const char* variant : {"", "_Large"}) names.push_back(std::string(glyph) + variant);
    for (const char* name : {"small_passlock_wipe_green_check", "small_passlock_wipe_red_x", "unlock-plane-regular",
                             "unlock-plane-compact", "nc-clear-regular", "nc-clear-compact",
                             "NotificationQuicklook_FC2_button"})
        names.push_back(name);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        int width[2] = {0, 0};
        for (int scale : {1, 2}) {
            auto path = bundle_->pathForResource(name + (scale == 2 ? "@2x" : ""), "png");
            ASSERT_TRUE(path) << scale << "x";
            std::ifstream in(*path, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto surface = ui::decodePNG(bytes);
            ASSERT_TRUE(surface) << scale << "x: " << surface.error().description();
            width[scale - 1] = surface->width;
        }
        EXPECT_EQ(width[1], 2 * width[0]);
    }
    // The test notifications' section icon goes by its full name, scale mark and all.
    auto icon = bundle_->pathForResource("TestBulletinIcon@2x", "png");
    ASSERT_TRUE(icon);
    std::ifstream in(*icon, std::ios::binary);
    EXPECT_TRUE(ui::decodePNG(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())));
}

TEST_F(ShellBundleTest, TheJobNamesTheFolderTheInstallLaysTheBundleIn) {
    std::string installed;
    for (const auto& f : launch::systemFiles())
        if (f.fromSource && std::string_view(f.from) == kBundleSource) installed = f.devicePath;
    ASSERT_FALSE(installed.empty()) << "the root install lays the bundle out";
    auto v = plist::readFile(fs::path(KESTROS_SOURCE_DIR) / "Whirlex/jobs/com.quillon.whirlex.plist");
    ASSERT_TRUE(v);
    auto job = launch::JobDescription::parse(*v);
    ASSERT_TRUE(job) << job.error().description();
    EXPECT_EQ(job->environment["KESTROS_BUNDLE_PATH"], installed);
    EXPECT_EQ(fs::path(job->program).parent_path(), fs::path(installed)) << "the program sits in its bundle";
}

}  // namespace
