/*
 * Checks the lookup from a bundle identifier to an application state, using processes placed in
 * the process table by hand. One match gives that process's current state, no match gives 0, and
 * several matches give the largest state among them.
 */
#include <gtest/gtest.h>

#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/LDSApplicationState.h"

namespace {

using kestros::scene::Process;
using kestros::scene::ProcessTable;
using kestros::wlx::LDSGetApplicationState;

class ApplicationStateQueryTest : public kestros::testing::DeviceTest {};

TEST_F(ApplicationStateQueryTest, AnswersTheStateOfTheNamedApplication) {
    ProcessTable::setProcess(Process{.pid = 310, .bundleIdentifier = "com.example.teapot", .state = 8});
    ProcessTable::setProcess(Process{.pid = 311, .bundleIdentifier = "com.example.kettle", .state = 4});
    EXPECT_EQ(LDSGetApplicationState("com.example.teapot"), 8);
    EXPECT_EQ(LDSGetApplicationState("com.example.kettle"), 4);
    ProcessTable::setState(310, 32);
    EXPECT_EQ(LDSGetApplicationState("com.example.teapot"), 32);
}

TEST_F(ApplicationStateQueryTest, UnknownOrEmptyIdentifierIsZero) {
    // This process has an empty identifier and state 8, so a plain comparison would match the
    // empty query; the expected 0 shows that an empty name is not looked up that way.
    ProcessTable::setProcess(Process{.pid = 312, .bundleIdentifier = "", .state = 8});
    EXPECT_EQ(LDSGetApplicationState("com.example.nobody"), 0);
    EXPECT_EQ(LDSGetApplicationState(""), 0);
}

TEST_F(ApplicationStateQueryTest, TheProcessNearestTheForegroundWins) {
    ProcessTable::setProcess(Process{.pid = 320, .bundleIdentifier = "com.example.twin", .state = 2});
    // The winning 32 sits between 2 and 4, so taking the first or the last process would fail.
    ProcessTable::setProcess(Process{.pid = 321, .bundleIdentifier = "com.example.twin", .state = 32});
    ProcessTable::setProcess(Process{.pid = 322, .bundleIdentifier = "com.example.twin", .state = 4});
    EXPECT_EQ(LDSGetApplicationState("com.example.twin"), 32);
}

}  // namespace
