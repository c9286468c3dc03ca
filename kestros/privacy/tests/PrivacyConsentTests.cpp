// Answers are kept per service and app in the device root; a reset forgets one app's answers for
// every service and only for an app whose bundle is where the caller says.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestros/plist/Serialization.h"
#include "kestros/privacy/PrivacyConsent.h"
#include "kestros/testing/DeviceTest.h"

namespace fs = std::filesystem;
using namespace kestros;

namespace {

// Runs the consent calls against real property lists below the test's device root, checking
// results through answer() and the store file itself. The fixture's helper writes app bundles
// there, since a reset reads the bundle's Info.plist before it forgets anything. Between them the
// tests cover a reset that works, resets and answers that are refused, and a store whose content
// has the wrong shape.
class PrivacyConsentTest : public kestros::testing::DeviceTest {
protected:
    // Makes the least a reset accepts: a directory whose Info.plist holds the identifier. The
    // check inside is EXPECT because ASSERT cannot be used in a function that returns a value.
    fs::path bundle(const std::string& identifier) {
        const fs::path b = root() / "Applications" / (identifier + ".app");
        fs::create_directories(b);
        EXPECT_TRUE(plist::writeFile(b / "Info.plist", plist::Value::dictionary({{"CFBundleIdentifier", identifier}}),
                                     plist::Format::Xml));
        return b;
    }
};

TEST_F(PrivacyConsentTest, AResetForgetsOneAppsAnswersForEveryService) {
    const std::string app = "com.example.trail.watchapp", other = "com.example.dune";
    EXPECT_EQ(privacy::answer(privacy::kServiceLocation, app), std::nullopt);
    ASSERT_TRUE(privacy::setAnswer(privacy::kServiceLocation, app, true));
    ASSERT_TRUE(privacy::setAnswer(privacy::kServiceMicrophone, app, false));
    ASSERT_TRUE(privacy::setAnswer(privacy::kServiceLocation, other, true));
    EXPECT_EQ(privacy::answer(privacy::kServiceLocation, app), true);
    // A stored refusal differs from no answer: an empty optional does not compare equal to false.
    EXPECT_EQ(privacy::answer(privacy::kServiceMicrophone, app), false);
    EXPECT_TRUE(fs::exists(root() / "var/mobile/Library/PrivacyConsent/Consent.plist"));

    ASSERT_TRUE(privacy::resetAllServices(app, bundle(app).string()));
    EXPECT_EQ(privacy::answer(privacy::kServiceLocation, app), std::nullopt);
    EXPECT_EQ(privacy::answer(privacy::kServiceMicrophone, app), std::nullopt);
    // The other app shares the Location dictionary with the reset one, so this shows that only one
    // key was dropped.
    EXPECT_EQ(privacy::answer(privacy::kServiceLocation, other), true);
}

// The first case fails because no Info.plist can be read, the second because its identifier
// differs; both give the same code.
TEST_F(PrivacyConsentTest, AResetNeedsTheAppsOwnBundle) {
    const std::string app = "com.example.trail.watchapp";
    ASSERT_TRUE(privacy::setAnswer(privacy::kServiceCamera, app, true));
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {{"no bundle", (root() / "Applications/None.app").string()},
                 {"another app's bundle", bundle("com.example.dune").string()}};
    for (const auto& c : cases) {
        auto st = privacy::resetAllServices(app, c.path);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error().code(), privacy::kPrivacyNoBundle) << c.what;
        // The earlier answer must outlive each refused reset.
        EXPECT_EQ(privacy::answer(privacy::kServiceCamera, app), true) << c.what;
    }
    EXPECT_FALSE(privacy::setAnswer("", app, true));
    EXPECT_FALSE(privacy::setAnswer(privacy::kServiceCamera, "", true));
}

TEST_F(PrivacyConsentTest, AStoreOfAnotherShapeCountsAsNoAnswers) {
    fs::create_directories(root() / "var/mobile/Library/PrivacyConsent");
    // The file is a valid dictionary, but the service's entry is a string where a dictionary of
    // apps belongs.
    ASSERT_TRUE(plist::writeFile(root() / "var/mobile/Library/PrivacyConsent/Consent.plist",
                                 plist::Value::dictionary({{privacy::kServicePhotos, "not answers"}}), plist::Format::Xml));
    EXPECT_EQ(privacy::answer(privacy::kServicePhotos, "com.example.a"), std::nullopt);
    // Setting an answer replaces the misshapen entry with a proper dictionary.
    ASSERT_TRUE(privacy::setAnswer(privacy::kServicePhotos, "com.example.a", false));
    EXPECT_EQ(privacy::answer(privacy::kServicePhotos, "com.example.a"), false);
}

}  // namespace
