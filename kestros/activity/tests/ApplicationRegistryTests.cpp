/*
 * Checks the registry that answers which installed app handles an activity, which one is the web
 * browser and what type a device model has. The registry is one object for the process, filled
 * from code or from a file on the device, and it also passes declared activity types on to the
 * hash lookup table. Since its content survives a test, the fixture empties it on both sides.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ApplicationRegistry.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::activity;

namespace {

class ApplicationRegistryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Resetting before the test as well as after it protects against entries left by code that
        // ran outside this fixture.
        registry.reset();
    }
    void TearDown() override {
        registry.reset();
        DeviceTest::TearDown();
    }
    KRApplicationRegistry& registry = KRApplicationRegistry::shared();
};

TEST_F(ApplicationRegistryTest, AnActivityTypeFindsTheFirstInstalledAppDeclaringItAndTeachesItsHash) {
    const std::string type = advertisementString("TEAMPINE01", "com.pine.maps.route");
    // The first entry declares the type but is not installed, so it is passed over. The second is
    // installed and has the type in second place, and it wins over the third because it comes
    // earlier in the list.
    registry.setApplications({
        {"com.pine.maps.old", "TEAMPINE01", false, {type}, {}},
        {"com.pine.maps", "TEAMPINE01", true, {"TEAMPINE01:com.pine.maps.other", type}, {}},
        {"com.pine.maps.copy", "TEAMPINE01", true, {type}, {}},
    });
    auto app = registry.applicationForActivityType(type);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, "com.pine.maps");
    EXPECT_FALSE(registry.applicationForActivityType("TEAMPINE01:com.pine.unknown"));
    // A received hash of the declared string looks up to it.
    EXPECT_EQ(advertisementLookupString(*advertisementHash(1, type)), type);
}

TEST_F(ApplicationRegistryTest, TheWebBrowserCountsOnlyWhenInstalled) {
    EXPECT_FALSE(registry.webBrowser());
    // The identifier is right but the entry is not installed, so there is still no browser.
    registry.addApplication({kDefaultWebBrowserBundleIdentifier, "QUILLTEAM1", false, {}, {}});
    EXPECT_FALSE(registry.webBrowser());
    registry.setApplications({{kDefaultWebBrowserBundleIdentifier, "QUILLTEAM1", true, {}, {}}});
    ASSERT_TRUE(registry.webBrowser());
    // The browser is found through the identifier at the time of the call. Pointing it at an app
    // that is not listed gives none, although the former browser is still installed.
    registry.setWebBrowserBundleIdentifier("com.other.browser");
    EXPECT_FALSE(registry.webBrowser());
}

TEST_F(ApplicationRegistryTest, ModelsMapToDeviceTypesThatConformUpwards) {
    EXPECT_EQ(registry.deviceTypeIdentifierForModel("Phone9,1"), "com.quillon.phone");
    EXPECT_FALSE(registry.deviceTypeIdentifierForModel("Toaster1,1"));
    EXPECT_FALSE(registry.deviceTypeIdentifierForModel(""));
    // Conformance is followed over several levels and upwards: a desktop is a computer and a
    // device, but a phone is no computer.
    EXPECT_TRUE(registry.typeConformsTo("com.quillon.desktop", "public.device"));
    EXPECT_TRUE(registry.typeConformsTo("com.quillon.desktop", "public.computer"));
    EXPECT_FALSE(registry.typeConformsTo("com.quillon.phone", "public.computer"));
    // Models are matched by prefix, so "Phone9" covers "Phone9,1" and takes precedence over the
    // type found for it before.
    registry.setDeviceTypeForModelPrefix("Phone9", "com.quillon.tablet");
    EXPECT_EQ(registry.deviceTypeIdentifierForModel("Phone9,1"), "com.quillon.tablet");
}

TEST_F(ApplicationRegistryTest, NowPlayingAnswersNoneWithoutAProvider) {
    // The outer optional tells whether the callback ran and the inner one what it answered, so
    // "answered none" differs from "not answered". There is no drain, so the answer must arrive
    // during the call.
    std::optional<std::optional<std::string>> got;
    registry.nowPlayingApplicationIdentifier([&](std::optional<std::string> id) { got = id; });
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    registry.setNowPlayingProvider([](auto answer) { answer("com.pine.radio"); });
    registry.nowPlayingApplicationIdentifier([&](std::optional<std::string> id) { got = id; });
    EXPECT_EQ(*got, "com.pine.radio");
}

TEST_F(ApplicationRegistryTest, TheDeviceFileListsTheInstalledApps) {
    auto file = kestros::root::path(kApplicationRegistryFile);
    auto dir = file.parent_path();
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded. Bad parts do not spoil the rest: the number 7 is dropped from the identifiers,
    // and the entry without a bundle identifier and the bare string do not stop the load.
    std::ofstream(file) << R"({"WebBrowser": "com.pine.browser", "Applications": [
        {"CFBundleIdentifier": "com.pine.browser", "TeamIdentifier": "TEAMPINE01",
         "ActivityIdentifiers": ["TEAMPINE01:KRUserActivityTypeBrowsingWeb", 7],
         "Entitlements": {"com.quillon.developer.team-identifier": "TEAMPINE02"}},
        {"TeamIdentifier": "NOBUNDLE00"},
        "not an app",
        {"CFBundleIdentifier": "com.pine.gone", "Installed": false}]})";
    ASSERT_TRUE(registry.loadFromFile(file));
    // The browser's entry has no "Installed" key and is still found, so a missing key counts as
    // installed.
    auto browser = registry.webBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->teamIdentifier, "TEAMPINE01");
    EXPECT_EQ(browser->activityIdentifiers, (std::vector<std::string>{"TEAMPINE01:KRUserActivityTypeBrowsingWeb"}));
    EXPECT_EQ(browser->entitlements.getString("com.quillon.developer.team-identifier"), "TEAMPINE02");
    // An app marked as not installed stays in the registry and can be asked for by its identifier.
    ASSERT_TRUE(registry.applicationForBundleIdentifier("com.pine.gone"));
    EXPECT_FALSE(registry.applicationForBundleIdentifier("com.pine.gone")->installed);

    // This is valid JSON but its top level is a list, so loading reports failure, as it does for a
    // file that does not exist.
    std::ofstream(file) << "[1, 2]";
    EXPECT_FALSE(registry.loadFromFile(file));
    EXPECT_FALSE(registry.loadFromFile(dir / "missing.plist"));
}

}  // namespace
