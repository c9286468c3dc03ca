#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/JobDescription.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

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

// A program the test entitles is installed in the root where the device holds it: run from there
// it is the program its entry is for, and so is the very file run from the build by its owner; a
// copy of it gets nothing. Its jobs, written before or after, run the installed file.
TEST_F(DeviceRootTest, AnEntitledBuildProgramCountsOnlyAsTheFileInstalledInTheRoot) {
    const std::string name = fs::path(ISOLATION_SAMPLE).filename().string();
    ProcessHarness harness;
    launch::JobDescription early;
    early.label = "t.early";
    early.program = ISOLATION_SAMPLE;
    early.arguments = {name};
    ASSERT_TRUE(harness.install(early));

    ASSERT_TRUE(entitle(name, plist::Value::dictionary({{"com.quillon.test.sample", plist::Value(true)}})));
    const fs::path installed = root() / "usr/libexec" / name;
    EXPECT_EQ(installedProgram(ISOLATION_SAMPLE), installed.string());
    EXPECT_TRUE(fs::equivalent(installed, ISOLATION_SAMPLE)) << "not a link to the build file";

    launch::JobDescription late = early;
    late.label = "t.late";
    ASSERT_TRUE(harness.install(late));
    for (const char* label : {"t.early", "t.late"}) {
        auto job = plist::readFile(root() / "System/Library/LaunchDaemons" / (std::string(label) + ".plist"));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->getString("Program").value_or(""), "/usr/libexec/" + name) << label;
    }

    ChildProcess::Options hang;
    hang.environment = {{"ISOLATION_SAMPLE_HANG", "1"}};
    auto identityOf = [&](const std::string& program) {
        auto child = ChildProcess::spawn(program, {"--gtest_filter=Sample.Hangs"}, hang);
        EXPECT_TRUE(child);
        if (!child) return qpc::ClientIdentity{};
        // Past the exec: the kernel names the program's file.
        std::error_code ec;
        EXPECT_TRUE(pollUntil([&] {
            return fs::read_symlink("/proc/" + std::to_string(child->pid()) + "/exe", ec) == fs::path(program);
        }));
        return qpc::identifyProcess(child->pid(), 0);
    };
    const auto asInstalled = identityOf(installed.string());
    EXPECT_TRUE(asInstalled.identified);
    EXPECT_EQ(asInstalled.program, name);
    EXPECT_TRUE(asInstalled.hasEntitlement("com.quillon.test.sample"));
    // The build file is the installed one (a hard link): run by its owner it is that program, and
    // is named by its place in the root.
    const auto asBuilt = identityOf(fs::canonical(ISOLATION_SAMPLE).string());
    EXPECT_TRUE(asBuilt.identified);
    EXPECT_EQ(asBuilt.executablePath, fs::canonical(installed).string());
    // A copy of it is not.
    const fs::path copy = root() / "tmp" / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(ISOLATION_SAMPLE, copy);
    const auto asCopy = identityOf(copy.string());
    EXPECT_FALSE(asCopy.identified);
    EXPECT_FALSE(asCopy.hasEntitlement("com.quillon.test.sample"));
}

}  // namespace
}  // namespace kestros::testing
