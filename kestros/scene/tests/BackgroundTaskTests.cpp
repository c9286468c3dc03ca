/*
 * Exercises the process-wide list of background tasks: beginning one adds a name, and ending or
 * expiring it takes the name away. There is no fixture to clear that list, so each test must leave
 * it empty for the next.
 */
#include "kestros/scene/BackgroundTask.h"

#include <gtest/gtest.h>

namespace kestros::scene {
namespace {

TEST(BackgroundTaskTest, EndedTasksLeaveAndExpiryRunsEachOpenHandlerOnce) {
    int firstExpired = 0, secondExpired = 0;
    auto first = beginBackgroundTask("first", [&] { ++firstExpired; });
    auto second = beginBackgroundTask("second", [&] { ++secondExpired; });
    EXPECT_NE(first, kInvalidBackgroundTask);
    EXPECT_NE(first, second);
    // Names are listed in the order in which the tasks began.
    EXPECT_EQ(activeBackgroundTaskNames(), (std::vector<std::string>{"first", "second"}));

    endBackgroundTask(first);
    endBackgroundTask(first);  // a second end is ignored
    endBackgroundTask(kInvalidBackgroundTask);
    EXPECT_EQ(activeBackgroundTaskNames(), (std::vector<std::string>{"second"}));

    expireBackgroundTasks();
    // The second expiry finds no open task, so the count for "second" stays at 1; "first" was
    // ended earlier and its handler never runs.
    expireBackgroundTasks();
    EXPECT_EQ(firstExpired, 0);
    EXPECT_EQ(secondExpired, 1);
    EXPECT_TRUE(activeBackgroundTaskNames().empty());
    endBackgroundTask(second);  // ended by its expiry: ignored
}

TEST(BackgroundTaskTest, AHandlerMayBeginANewTask) {
    BackgroundTaskIdentifier again = kInvalidBackgroundTask;
    // The handler changes the task list while an expiry is under way. The new task must survive
    // that same pass, or a handler that begins tasks could keep the expiry going.
    beginBackgroundTask("outer", [&] { again = beginBackgroundTask("inner"); });
    expireBackgroundTasks();
    EXPECT_NE(again, kInvalidBackgroundTask);
    EXPECT_EQ(activeBackgroundTaskNames(), (std::vector<std::string>{"inner"}));
    // Ends the surviving task, which would otherwise show up in the list another test reads.
    endBackgroundTask(again);
}

}  // namespace
}  // namespace kestros::scene
