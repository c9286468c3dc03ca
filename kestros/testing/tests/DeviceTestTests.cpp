#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::testing {
namespace {

namespace fs = std::filesystem;

class DeviceRootTest : public DeviceTest {};

// A test that starts over calls SetUp again; the root it leaves must not stay behind in /tmp.
TEST_F(DeviceRootTest, StartingOverRemovesTheEarlierRoot) {
    const fs::path first = root();
    ASSERT_TRUE(fs::exists(first));
    TearDown();
    SetUp();
    EXPECT_NE(root(), first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(root()));
}

// The child of a death test started afresh never reaches its fixture's destructor: its root
// must be a fresh one inside its parent's root (which the parent removes), not one of its own in
// /tmp, nor the parent's own root, which the child's second run of the set-up would disturb.
TEST_F(DeviceRootTest, ADeathTestsFreshChildWorksInAFreshRootInsideItsParents) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::ofstream{root::path("/written-by-the-child")} << "x";
            std::_Exit(7);
        },
        "");
    EXPECT_FALSE(fs::exists(root() / "written-by-the-child")) << "the child ran in its parent's own root";
    std::vector<fs::path> children;
    for (const auto& e : fs::directory_iterator(root()))
        if (e.path().filename().string().rfind("death-test-", 0) == 0) children.push_back(e.path());
    ASSERT_EQ(children.size(), 1u) << "the child's root is not inside its parent's";
    EXPECT_TRUE(fs::exists(children[0] / "written-by-the-child")) << "the child did not run in a fresh root";
}

}  // namespace
}  // namespace kestros::testing
