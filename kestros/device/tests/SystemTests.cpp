#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/System.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::device {
namespace {

class SystemTest : public testing::DeviceTest {};

TEST_F(SystemTest, BootTimeIsWallMinusUptimeAndStaysPutAsTimePasses) {
    int64_t boot = bootTimeNanoseconds();
    EXPECT_EQ(boot, time::wallNanoseconds() - time::clock().uptimeNanoseconds());
    clock().advance(std::chrono::hours(5));
    EXPECT_EQ(bootTimeNanoseconds(), boot);

    auto kern = kernelValue("kern.boottime");
    ASSERT_TRUE(kern.ok());
    EXPECT_EQ(kern->getInt("tv_sec"), boot / 1000000000);
    EXPECT_EQ(kern->getInt("tv_usec"), (boot % 1000000000) / 1000);
}

TEST_F(SystemTest, KernelValuesByName) {
    EXPECT_EQ(*kernelValue("hw.machine"), plist::Value("Watch2,4"));
    setAnswerForTests("ProductType", plist::Value("Watch3,2"));
    EXPECT_EQ(*kernelValue("hw.machine"), plist::Value("Watch3,2"));
    // The boot arguments: the device's, or what the simulation set.
    EXPECT_EQ(*kernelValue("kern.bootargs"), plist::Value(""));
    setAnswerForTests("boot-args", plist::Value("debug=0x14e -v"));
    EXPECT_EQ(*kernelValue("kern.bootargs"), plist::Value("debug=0x14e -v"));
    ASSERT_TRUE(setKernelValue("kern.bootargs", plist::Value("rd=md0 -v")).ok());
    EXPECT_EQ(*kernelValue("kern.bootargs"), plist::Value("rd=md0 -v"));
    // The device's memory, whatever the host has.
    EXPECT_EQ(*kernelInteger("hw.memsize"), int64_t(768) << 20);
    setAnswerForTests("hw.memsize", plist::Value(int64_t(1) << 30));
    EXPECT_EQ(*kernelInteger("hw.memsize"), int64_t(1) << 30);

    EXPECT_EQ(*kernelInteger("kern.ipc.io_policy.throttled"), 0);
    ASSERT_TRUE(setKernelValue("kern.ipc.io_policy.throttled", plist::Value(1)).ok());
    EXPECT_EQ(*kernelInteger("kern.ipc.io_policy.throttled"), 1);
    // A value that is there but cannot be read is an error, not 0.
    auto shared = root::path("/var/run/kestros/kernel/kern.ipc.io_policy.throttled");
    std::filesystem::remove(shared);
    std::filesystem::create_directory(shared);
    EXPECT_TRUE(kernelInteger("kern.ipc.io_policy.throttled").error().isPosix(EISDIR));

    EXPECT_TRUE(kernelValue("kern.nosuch").error().isPosix(ENOENT));
    EXPECT_TRUE(setKernelValue("kern.nosuch", plist::Value(1)).error().isPosix(ENOENT));
    EXPECT_FALSE(kernelInteger("hw.machine").ok());
}

TEST_F(SystemTest, ProcessInfoOfThisProcess) {
    auto info = processInfo(::getpid());
    ASSERT_TRUE(info.ok()) << info.error().description();
    EXPECT_EQ(info->pid, ::getpid());
    EXPECT_EQ(info->parentPid, ::getppid());
    EXPECT_EQ(info->uid, ::getuid());
    EXPECT_EQ(info->gid, ::getgid());
    EXPECT_EQ(info->command, std::string(program_invocation_short_name).substr(0, 15));
    EXPECT_EQ(info->executablePath, std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_FALSE(info->executableUuid.isNil());
    EXPECT_EQ(info->executableUuid.version(), 8);
    EXPECT_EQ(info->executableUuid, *executableUuid(info->executablePath));
    // Started before now (kernel view), and not before the machine booted.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    int64_t nowNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    EXPECT_LE(info->startTimeNanoseconds, nowNs + 1000000000);
    EXPECT_GT(info->startTimeNanoseconds, 0);
}

TEST_F(SystemTest, ProcessInfoOfNoProcessIsESRCH) {
    for (pid_t pid : {pid_t(0), pid_t(-1), pid_t(0x3ffffffe)}) {
        auto info = processInfo(pid);
        ASSERT_FALSE(info.ok()) << pid;
        EXPECT_TRUE(info.error().isPosix(ESRCH)) << pid;
    }
}

// A test's invented pid may be a real process on the machine: the filter hides it, and only it.
TEST_F(SystemTest, ProcessFilterHidesRealProcesses) {
    const pid_t self = ::getpid(), parent = ::getppid();
    ASSERT_TRUE(processInfo(parent).ok());
    setProcessFilterForTesting([self](pid_t pid) { return pid == self; });
    auto hidden = processInfo(parent);
    EXPECT_TRUE(!hidden.ok() && hidden.error().isPosix(ESRCH));
    EXPECT_TRUE(processInfo(self).ok());
    setProcessFilterForTesting(nullptr);
    EXPECT_TRUE(processInfo(parent).ok());
}

TEST_F(SystemTest, ExecutableUuidNamesOneVersionOfOneFile) {
    auto a = root() / "a.bin";
    auto b = root() / "b.bin";
    ASSERT_TRUE(root::writeFileAtomically(a, "one").ok());
    ASSERT_TRUE(root::writeFileAtomically(b, "one").ok());
    UUID first = *executableUuid(a);
    EXPECT_EQ(*executableUuid(a), first);
    EXPECT_NE(*executableUuid(b), first) << "the path is part of the name";
    ASSERT_TRUE(root::writeFileAtomically(a, "rebuilt").ok());
    EXPECT_NE(*executableUuid(a), first);
    EXPECT_TRUE(executableUuid(root() / "missing").error().isPosix(ENOENT));
}

}  // namespace
}  // namespace kestros::device
