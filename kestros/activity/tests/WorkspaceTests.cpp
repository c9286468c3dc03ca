/*
 * Checks how an application is found and opened: by bundle identifier, by the scheme of a URL, by
 * the type of an activity and by a claimed link. Application records come from a registry file
 * under the device root, from names set at run time and from applications known without either.
 * Opening an activity reports its result before the call returns, while app links answer later,
 * after drain().
 */
#include "kestros/activity/Workspace.h"

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::activity {
namespace {

class WorkspaceTest : public testing::DeviceTest {};

TEST_F(WorkspaceTest, RecordsHaveLocalizedNames) {
    auto apps = plist::Value::dictionary(
        {{"Applications", plist::Value::array({plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.sample.notes")},
                                                                         {"LocalizedName", plist::Value("Jotter")}})})}});
    const auto path = root::path(kApplicationRegistryFile);
    // writeFile needs the directory to be there, and a new device root may not have it yet.
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(plist::writeFile(path, apps, plist::Format::Xml));
    EXPECT_EQ(applicationRecordWithBundleIdentifier("com.sample.notes")->localizedName, "Jotter");
    // This application is not in the file just written and still has a record; the unknown one
    // below has none.
    EXPECT_EQ(applicationRecordWithBundleIdentifier("com.quillon.mobilephone")->localizedName, "Phone");
    EXPECT_FALSE(applicationRecordWithBundleIdentifier("com.sample.unknown"));
    setLocalizedNameForBundleIdentifier("com.sample.notes", "Notes+");
    // A name set at run time wins over "Jotter" from the registry file.
    EXPECT_EQ(applicationRecordWithBundleIdentifier("com.sample.notes")->localizedName, "Notes+");
}

TEST_F(WorkspaceTest, ApplicationForURLBySchemeAndOverride) {
    auto& ws = KRWorkspace::shared();
    EXPECT_EQ(ws.applicationForOpeningResource("tel:5551234")->localizedName, "Phone");
    // The scheme is matched without regard to case.
    EXPECT_EQ(ws.applicationForOpeningResource("HTTPS://example.org")->localizedName, "Browser");
    // No colon, so there is no scheme to look up; the next one has a scheme, but no application is
    // set for it.
    EXPECT_FALSE(ws.applicationForOpeningResource("nothing"));
    EXPECT_FALSE(ws.applicationForOpeningResource("x-unknown:1"));
    setLocalizedNameForBundleIdentifier("com.sample.tv", "Screen");
    ws.setApplicationForScheme("x-tv", "com.sample.tv");
    EXPECT_EQ(ws.applicationForOpeningResource("x-tv:channel")->bundleIdentifier, "com.sample.tv");
    EXPECT_FALSE(ws.URLOverrideForURL("http://a.example"));
    ws.setURLOverride("http://a.example", "x-tv:a");
    EXPECT_EQ(ws.URLOverrideForURL("http://a.example"), "x-tv:a");
}

TEST_F(WorkspaceTest, OpensActivitiesOfKnownApps) {
    auto known = UserActivity::initWithTypeIdentifier("com.quillon.reminders.viewList", 0, plist::Value());
    auto unknown = UserActivity::initWithTypeIdentifier("org.sample.thing", 0, plist::Value());
    // The type is the bundle identifier with one more part, ".viewList", and that is enough to
    // find the application.
    EXPECT_EQ(bundleIdentifierForUserActivity(*known), "com.quillon.reminders");
    EXPECT_FALSE(bundleIdentifierForUserActivity(*unknown));
    std::vector<bool> results;
    // The callback gets no error on success, so !e records true for an opened activity.
    KRWorkspace::shared().openUserActivity(known, std::nullopt, [&](std::optional<Error> e) { results.push_back(!e); });
    KRWorkspace::shared().openUserActivity(unknown, std::nullopt, [&](std::optional<Error> e) { results.push_back(!e); });
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    auto openings = KRWorkspace::shared().openings();
    // The failed attempt is listed as well, in the order of the calls.
    ASSERT_EQ(openings.size(), 2u);
    EXPECT_EQ(openings[0].bundleIdentifier, "com.quillon.reminders");
    // The forced result takes the place of the real one, so even the known application now fails
    // to open.
    KRWorkspace::shared().setOpenUserActivityResultForTesting(std::optional<Error>(Error("test", 9)));
    KRWorkspace::shared().openUserActivity(known, std::nullopt, [&](std::optional<Error> e) { results.push_back(!e); });
    EXPECT_FALSE(results.back());
}

TEST_F(WorkspaceTest, AppLinksAnswerAsynchronously) {
    KRAppLinkService::setClaim("https://sample.example/", "com.quillon.visoral");
    std::optional<std::vector<KRAppLink>> answer;
    KRAppLinkService::appLinksWithURL("https://sample.example/room/4", [&](std::vector<KRAppLink> links) { answer = links; });
    // The callback writes to answer by reference and has not run yet; the drain() below lets it
    // run while answer is still alive.
    EXPECT_FALSE(answer);
    drain();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ((*answer)[0].targetApplication->localizedName, "Visoral");
    // Cleared so that the next check proves a second callback. A URL nobody claims is answered
    // with an empty list, not with silence.
    answer.reset();
    KRAppLinkService::appLinksWithURL("https://other.example/", [&](std::vector<KRAppLink> links) { answer = links; });
    drain();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
}

}  // namespace
}  // namespace kestros::activity
