// Signing identifiers of running processes: only a process that is still the one its token
// names, with a signature that validates, has one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kestros/security/TaskSigning.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::security {
namespace {

uint64_t ownStartTime() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    std::string rest = line.substr(line.rfind(')') + 2);
    size_t pos = 0;
    for (int field = 3; field < 22; ++field) pos = rest.find(' ', pos) + 1;
    return std::stoull(rest.substr(pos));
}

class TaskSigningTest : public kestros::testing::DeviceTest {};

TEST_F(TaskSigningTest, UnsignedGoneOrReusedProcessesHaveNoIdentifier) {
    // This test program carries no signature.
    EXPECT_FALSE(signingIdentifierOfProcess(::getpid(), ownStartTime()));
    EXPECT_FALSE(signingIdentifierOfProcess(::getpid(), 0));
    // Another start time: the pid was reused by another process.
    EXPECT_FALSE(signingIdentifierOfProcess(::getpid(), ownStartTime() + 1));
    for (int pid : {0, -1, 0x3ffffff0}) EXPECT_FALSE(signingIdentifierOfProcess(pid, 0)) << pid;
}

}  // namespace
}  // namespace kestros::security
