#include <cstdlib>
#include <filesystem>
#include <fstream>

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

// The child of a death test started afresh never reaches its fixture's destructor: it must work
// in its parent's root (which the parent removes) instead of leaving a root of its own.
TEST_F(DeviceRootTest, ADeathTestsFreshChildWorksInItsParentsRoot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path marker = root() / "written-by-the-child";
    EXPECT_DEATH(
        {
            std::ofstream{root::path("/written-by-the-child")} << "x";
            std::abort();
        },
        "");
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace kestros::testing
