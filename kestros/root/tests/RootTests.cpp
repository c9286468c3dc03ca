/*
 * Covers how device paths map into the root, who owns the root, the account table, and the order
 * in which a default root is chosen. The RootTest cases run under the fixture's root, and those
 * that call setRoot put it back at the end. The RootDefault cases use no fixture: the first saves
 * the process's environment value and root and restores them itself, and the second checks the
 * root the test program started with.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "kestros/base/Assert.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::root {
namespace {

class RootTest : public testing::DeviceTest {};

TEST_F(RootTest, ResolvesDevicePathsUnderTheRootAndNeverAboveIt) {
    // Climbing is judged after normalising: "/var/mobile/../root" stays inside as var/root, while
    // "/var/../../etc" becomes "../etc" and gives the root alone.
    struct Case {
        const char* devicePath;
        const char* expected;  // relative to the root; "" is the root itself
    } cases[] = {
        {"/var/mobile/Library", "var/mobile/Library"},
        {"var/log", "var/log"},
        {"/var/mobile/../root", "var/root"},
        {"/", ""},
        {"", ""},
        {"/var/..", ""},
        {"/../etc/passwd", ""},
        {"/var/../../etc", ""},
        {"/var/mobile/../../../../etc", ""},
    };
    for (const auto& c : cases) {
        fs::path p = path(c.devicePath);
        // Appending "" would add a trailing separator and make the paths unequal, so the root is
        // compared as it is.
        fs::path expected = *c.expected ? root() / c.expected : root();
        EXPECT_EQ(p, expected) << c.devicePath;
        EXPECT_TRUE(isInside(p)) << c.devicePath;
    }
    // A trailing slash in the device path survives normalising.
    EXPECT_EQ(path("/var/mobile/Library/"), root() / "var/mobile/Library/");
}

TEST_F(RootTest, TellsPathsOutsideTheRoot) {
    EXPECT_FALSE(isInside("/etc/passwd"));
    // Shares the root's text as a prefix but is another folder, so isInside has to compare whole
    // path components.
    EXPECT_FALSE(isInside(root().string() + "-sibling/x"));
    EXPECT_FALSE(isInside(root() / "../x"));
    EXPECT_TRUE(isInside(root() / "var/x/../y"));
}

// The owner is the root folder's, whoever runs the program; a root that is not there has none.
TEST_F(RootTest, TellsTheRootsOwner) {
    EXPECT_EQ(rootOwner(), ::getuid());
    if (::getuid() == 0) {
        // A uid unlike the process's own shows that the owner is read from the folder. Only root
        // may chown, hence the check above.
        constexpr uid_t kOther = 4242;
        ASSERT_EQ(::chown(root().c_str(), kOther, kOther), 0);
        EXPECT_EQ(rootOwner(), kOther);
        ASSERT_EQ(::chown(root().c_str(), 0, 0), 0);
    }
    // setRoot does not create the folder, so there is nothing to stat and no owner to report.
    setRoot(root() / "missing");
    EXPECT_EQ(rootOwner(), std::nullopt);
    setRoot(root());
}

TEST_F(RootTest, KnowsTheDeviceAccountsWithoutHostAccounts) {
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        const char* home;
    } cases[] = {{"mobile", 501, 501, "var/mobile"}, {"_wireless", 25, 25, "var/wireless"}, {"root", 0, 0, "var/root"}};
    for (const auto& c : cases) {
        auto u = user(c.name);
        ASSERT_TRUE(u) << c.name;
        EXPECT_EQ(u->uid, c.uid);
        EXPECT_EQ(u->gid, c.gid);
        EXPECT_EQ(u->home, root() / c.home);
        // The table must give the same account whether it is asked by name or by uid.
        auto byUid = userForUid(c.uid);
        ASSERT_TRUE(byUid);
        EXPECT_EQ(byUid->name, c.name);
    }
    EXPECT_FALSE(user("nobody"));
    EXPECT_FALSE(userForUid(12345));
    EXPECT_EQ(users().size(), 3u);
}

TEST_F(RootTest, HomePathsStayInsideTheHome) {
    EXPECT_EQ(homePath("_wireless", "/Library/Logs"), root() / "var/wireless/Library/Logs");
    EXPECT_EQ(homePath("mobile"), root() / "var/mobile");
    // A path that climbs out is replaced by the home, not cut to its harmless part.
    EXPECT_EQ(homePath("mobile", "../root/secret"), root() / "var/mobile");
    // With this policy the assertion for an unknown user arrives as an exception that the test can
    // catch; the former policy is put back afterwards.
    auto previous = setAssertionPolicy(AssertionPolicy::Throw);
    EXPECT_THROW(homePath("nobody", "/x"), AssertionFailure);
    setAssertionPolicy(previous);
}

// The environment names the root; without it the fallback does; without both, "./var/device".
TEST(RootDefault, TheEnvironmentWinsOverTheFallbackWhichWinsOverTheWorkingFolder) {
    const char* was = std::getenv("KESTROS_ROOT");
    // Copied at once, since the pointer from getenv may not survive the setenv below.
    const std::string saved = was ? was : "";
    const fs::path before = deviceRoot();

    ::setenv("KESTROS_ROOT", "/tmp/kestros-env-root", 1);
    // Also clears the root chosen so far, so the next deviceRoot() reads the environment again.
    setFallbackRoot("/tmp/kestros-fallback-root");
    EXPECT_EQ(deviceRoot(), fs::path("/tmp/kestros-env-root"));

    ::unsetenv("KESTROS_ROOT");
    // An empty path means "choose the default again"; without it the root taken from the
    // environment would stay in force.
    setRoot({});
    EXPECT_EQ(deviceRoot(), fs::path("/tmp/kestros-fallback-root"));

    setFallbackRoot({});
    // With neither source left, the relative default is made absolute against the working folder.
    EXPECT_EQ(deviceRoot(), fs::absolute("var/device").lexically_normal());

    if (!saved.empty()) ::setenv("KESTROS_ROOT", saved.c_str(), 1);
    setFallbackRoot(saved);
    // Has to come last, because setFallbackRoot clears the current root.
    setRoot(before);
}

// Test programs give their process a root of its own, so that programs running at once (and the
// shuffled passes) never share the build folder's "var/device".
TEST(RootDefault, ATestProgramRunsUnderARootOfItsOwn) {
    EXPECT_NE(deviceRoot(), fs::absolute("var/device").lexically_normal());
    const char* env = std::getenv("KESTROS_ROOT");
    // An ASSERT, because the next line builds a path from `env` and must not see null.
    ASSERT_NE(env, nullptr);
    EXPECT_TRUE(fs::is_directory(env));
}

}  // namespace
}  // namespace kestros::root
