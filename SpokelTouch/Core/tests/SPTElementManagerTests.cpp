/*
 * Feeds events and notifications to an element manager and checks what it has recorded once its
 * own thread is idle. Handling an event has two halves: some effects are visible as soon as
 * handleEvent returns, while the work and its record follow on the manager's thread. Help mode
 * lives in a shared command helper, not in the manager, so the test that uses it switches it off
 * again.
 */
#include "SpokelTouch/ElementManager/SPTElementManager.h"

#include <gtest/gtest.h>

#include <kestros/accessibility/SRThread.h>
#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;

class SPTElementManagerTest : public kestros::testing::DeviceTest {};

TEST_F(SPTElementManagerTest, EventsRunOnTheManagerThreadInOrder) {
    auto manager = SPTElementManager::create();
    std::vector<std::string> threads;
    for (const char* command : {SPTEventCommandNextElement, SPTEventCommandPreviousElement}) {
        auto event = SPTEvent::touchEventWithCommand(command);
        // The blocks append from the manager's thread without a lock, so the vector may be read
        // only after waitUntilIdle.
        event->setCompletedHandlingBlock([&threads] { threads.push_back(ax::SRCurrentThreadName()); });
        manager->handleEvent(event);
    }
    // Checked before the wait on purpose: the last command is set by handleEvent itself, not when
    // the event is carried out.
    EXPECT_EQ(manager->lastEventCommand(), SPTEventCommandPreviousElement);
    manager->waitUntilIdle();
    auto records = manager->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].command, SPTEventCommandNextElement);
    EXPECT_EQ(records[1].command, SPTEventCommandPreviousElement);
    EXPECT_EQ(threads, (std::vector<std::string>{"SPTElementManager", "SPTElementManager"}));
}

TEST_F(SPTElementManagerTest, EscapeBypassesHelp) {
    auto manager = SPTElementManager::create();
    auto event = SPTEvent::touchEventWithCommand(SPTEventCommandEscape);
    manager->handleEvent(event);
    // Also read before the wait, since the event must be marked before help mode gets to decide
    // about it.
    EXPECT_TRUE(event->bypassHelp());
    manager->waitUntilIdle();
}

TEST_F(SPTElementManagerTest, InHelpModeAnEventIsDescribedInsteadOfCarriedOut) {
    auto manager = SPTElementManager::create();
    SPTCommandHelper::commandHelper().setHelpEnabled(true);
    manager->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandNextElement));
    manager->waitUntilIdle();
    // A described event leaves no record but still counts as the last command.
    EXPECT_TRUE(manager->records().empty());
    EXPECT_EQ(manager->lastEventCommand(), SPTEventCommandNextElement);
    // Escape bypasses help and reaches the manager, whose escape ends help mode.
    manager->handleEvent(SPTEvent::touchEventWithCommand(SPTEventCommandEscape));
    manager->waitUntilIdle();
    ASSERT_EQ(manager->records().size(), 1u);
    EXPECT_FALSE(SPTCommandHelper::commandHelper().helpEnabled());
    // The helper is shared by the whole process; this switches help off even when the expectation
    // above has failed.
    SPTCommandHelper::commandHelper().setHelpEnabled(false);
    kestros::accessibility::SRThreadKeys::settleForTests();
}

TEST_F(SPTElementManagerTest, NotificationsAreQueuedWithTheirData) {
    auto manager = SPTElementManager::create();
    manager->handleNotification(1004, kestros::plist::Value());
    manager->handleNotification(1001, kestros::plist::Value("token"));
    manager->waitUntilIdle();
    auto records = manager->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].notification, 1004);
    EXPECT_EQ(records[1].notification, 1001);
    EXPECT_EQ(records[1].data.stringValue(), "token");
}

TEST_F(SPTElementManagerTest, RecordsAreBounded) {
    auto manager = SPTElementManager::create();
    // Numbers run from 0 to kMaxRecords + 9. The ten oldest, 0 to 9, are dropped, which leaves 10
    // at the front.
    for (size_t i = 0; i < SPTElementManager::kMaxRecords + 10; ++i) manager->handleNotification(int32_t(i), {});
    manager->waitUntilIdle();
    auto records = manager->records();
    ASSERT_EQ(records.size(), SPTElementManager::kMaxRecords);
    EXPECT_EQ(records.front().notification, 10);
}

}  // namespace
}  // namespace spokeltouch
