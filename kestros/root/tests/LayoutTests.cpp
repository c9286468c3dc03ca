/*
 * Checks what prepareForDeviceUsers does to modes and owners and the exact lines it reports, then
 * the reasons whyCannotExecute gives. Most tests first spoil the root in some way, run the
 * preparation through the fixture's prepare(), and look at the folders afterwards. A second run
 * that reports nothing shows that the work was complete. Ownership checks need root and are
 * skipped otherwise.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kestros/root/Files.h"
#include "kestros/root/Layout.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::root {
namespace {

class LayoutTest : public testing::DeviceTest {
protected:
    // Zero-filled first, so after a failed stat the caller compares against mode 0 and not against
    // leftover memory.
    static struct stat statOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st;
    }
    static mode_t modeOf(const fs::path& p) { return statOf(p).st_mode & 07777; }

    // Returns only the lines about real changes, so that a test can demand an empty list. A failed
    // preparation is recorded as a test failure and also gives an empty list.
    std::vector<std::string> prepare() {
        auto r = prepareForDeviceUsers();
        EXPECT_TRUE(r.ok()) << r.error().description();
        if (!r) return {};
        // Warnings about folders above the temporary root depend on the machine, not on us.
        std::vector<std::string> changes;
        // rfind from position 0 matches only at the start of the line, so the word elsewhere in a
        // line does not hide it.
        for (auto& line : *r)
            if (line.rfind("warning: ", 0) != 0) changes.push_back(line);
        return changes;
    }
};

TEST_F(LayoutTest, OpensAPrivateRootToTheDeviceUsersAndSaysSo) {
    // What mktemp -d makes.
    ASSERT_EQ(::chmod(root().c_str(), 0700), 0);
    ASSERT_TRUE(createDirectories(path("/var"), 0700).ok());

    // Both folders exist already with 0700, so createDirectories leaves them and the bits have to
    // be added to each.
    std::vector<std::string> changes = prepare();
    EXPECT_EQ(modeOf(root()), 0755u);
    EXPECT_EQ(modeOf(path("/var")), 0755u);
    EXPECT_EQ(modeOf(path("/var/log")), 01777u);
    // Counts matching lines, so the checks below also fail when a change is reported twice.
    auto said = [&](const std::string& text) {
        return std::count_if(changes.begin(), changes.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(said("made " + root().string() + " traversable by the device's users (0700 -> 0755)"), 1);
    EXPECT_EQ(said("made " + path("/var").string() + " traversable by the device's users (0700 -> 0755)"), 1);

    // Nothing left to change the second time, so nothing to say.
    EXPECT_EQ(prepare(), std::vector<std::string>{});
}

TEST_F(LayoutTest, AddsBitsButNeverTakesAnyAway) {
    struct Case {
        mode_t before;
        mode_t after;
    };
    // The result is the old mode or-ed with 0755: 0711 gains read for group and others and becomes
    // 0755, while 0775 keeps its group write bit.
    const Case cases[] = {{0700, 0755}, {0711, 0755}, {0750, 0755}, {0755, 0755}, {0775, 0775}, {0777, 0777}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(root().c_str(), c.before), 0);
        prepare();
        EXPECT_EQ(modeOf(root()), c.after) << std::oct << c.before;
    }
}

// The root itself can be prepared; the step for /var is the one that fails, and its error must
// name that path.
TEST_F(LayoutTest, RefusesARootWhoseVarIsAFile) {
    ASSERT_TRUE(writeFileAtomically(path("/var"), "x").ok());
    auto r = prepareForDeviceUsers();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().localizedDescription().find(path("/var").string()), std::string::npos)
        << r.error().localizedDescription();
}

TEST_F(LayoutTest, AsRootGivesVarBackAndTheHomesToTheirUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "ownership changes need root";
    // A home made before var existed handed var to that user.
    ASSERT_TRUE(createDirectories(path("/var/mobile"), 0755, Owner{501, 501}).ok());
    // Makes sure the starting state is the one to be repaired; otherwise the check on /var below
    // would prove nothing.
    ASSERT_EQ(statOf(path("/var")).st_uid, 501u);
    // No Owner is given, so these folders belong to uid 0, which is the "was uid 0" expected in
    // the change line.
    ASSERT_TRUE(createDirectories(path("/var/wireless/Library/Logs"), 0755).ok());  // made by root

    std::vector<std::string> changes = prepare();
    // Compared with the root folder's owner and not with 0, since that is whom /var is given back
    // to.
    EXPECT_EQ(statOf(path("/var")).st_uid, statOf(root()).st_uid);
    for (const auto& u : users())
        for (const char* sub : {"", "Library", "Library/Preferences", "Library/Logs"}) {
            struct stat st = statOf(*sub ? u.home / sub : u.home);
            EXPECT_EQ(st.st_uid, u.uid) << u.name << " " << sub;
            EXPECT_EQ(st.st_gid, u.gid) << u.name << " " << sub;
        }
    // Looks for the whole line, so its wording is part of what is tested.
    EXPECT_NE(std::find(changes.begin(), changes.end(),
                        "gave " + path("/var/wireless/Library/Logs").string() + " to uid 25 (was uid 0)"),
              changes.end());
    // Ownership settles after one run, just as the modes do.
    EXPECT_EQ(prepare(), std::vector<std::string>{});
}

TEST_F(LayoutTest, TellsWhyAUserCannotExecuteAProgram) {
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    if (closedFolderAboveRoot()) GTEST_SKIP() << "the temporary root lies under a folder other users cannot pass";
    // The files belong to the uid running the test, so a different uid is needed for the bits of
    // the last class to decide.
    const uid_t other = ::geteuid() == 25 ? 501 : 25;  // a user that owns none of these files
    // The chmod sets the exact mode after the write. The script is never run; only its mode and
    // place matter.
    auto make = [&](const char* devicePath, mode_t mode) {
        ASSERT_TRUE(writeFileAtomically(path(devicePath), "#!/bin/sh\n").ok());
        ASSERT_EQ(::chmod(path(devicePath).c_str(), mode), 0);
    };
    ASSERT_TRUE(createDirectories(path("/open"), 0755).ok());
    ASSERT_TRUE(createDirectories(path("/closed"), 0755).ok());
    // At 0700 the owner can still put a program inside, while other users are stopped at the
    // folder.
    ASSERT_EQ(::chmod(path("/closed").c_str(), 0700), 0);
    make("/open/runs", 0755);
    make("/open/private", 0700);
    make("/open/data", 0644);
    make("/closed/runs", 0755);
    const std::string mine = std::to_string(::geteuid());
    struct Case {
        const char* program;
        uid_t uid;
        std::string reason;  // empty: it can
    };
    // /closed/runs is itself 0755, so for `other` the obstacle reported is the folder, whereas uid
    // 0 passes it. /open/private runs for uid 0 because one execute bit is enough, and /open/data
    // has none.
    const Case cases[] = {
        {"/open/runs", other, ""},
        {"/closed/runs", other, path("/closed").string() + " (0700, owner uid " + mine + ") cannot be entered by uid " + std::to_string(other)},
        {"/open/private", other, path("/open/private").string() + " (0700, owner uid " + mine + ") is not executable by uid " + std::to_string(other)},
        {"/open/missing", other, path("/open/missing").string() + " is missing"},
        {"/open", other, path("/open").string() + " is not a file"},
        {"/closed/runs", 0, ""},
        {"/open/private", 0, ""},
        {"/open/data", 0, path("/open/data").string() + " (0644, owner uid " + mine + ") is not executable by uid 0"},
    };
    for (const Case& c : cases) {
        auto why = whyCannotExecute(path(c.program), c.uid, c.uid);
        // No obstacle comes back as nullopt, which becomes the empty reason of the table.
        EXPECT_EQ(why.value_or(""), c.reason) << c.program << " as uid " << c.uid;
    }
}

}  // namespace
}  // namespace kestros::root
