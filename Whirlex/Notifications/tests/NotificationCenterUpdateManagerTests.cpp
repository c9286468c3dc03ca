// The notification list's update batching: direct delivery, and the condensed batch on resume.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Notifications/WLXNotificationCenterUpdateManager.h"

namespace whirlex {
namespace {

// Drives the update manager through a minimal item type and compares the delegate calls, recorded
// as text, with the expected sequence. Outside a pause each change reaches the recorder at once;
// during a pause changes are held, condensed and delivered by resumeUpdates(). The tests cover
// direct delivery, condensing of item changes, and collapsing of section refreshes.
struct Item {
    std::string id;
    const std::string& itemID() const { return id; }
};
using ItemPtr = std::shared_ptr<Item>;
using Manager = WLXNotificationCenterUpdateManagerOf<Item>;

// All four callbacks append to one log, so the order between different kinds of call is checked as
// well as their content.
struct Recorder : WLXNotificationCenterUpdateDelegateOf<Item> {
    void addNotification(const ItemPtr& i) override { seen.push_back("add " + i->id); }
    void modifyNotification(const ItemPtr& i) override { seen.push_back("modify " + i->id); }
    void removeNotification(const ItemPtr& i) override { seen.push_back("remove " + i->id); }
    void refreshNotificationsWithSectionID(const std::string& s) override { seen.push_back("refresh " + s); }
    std::vector<std::string> seen;
};

ItemPtr item(std::string id) { return std::make_shared<Item>(Item{std::move(id)}); }

TEST(NotificationCenterUpdateManagerTest, DeliversEachModelChangeAtOnceWhileNotPaused) {
    auto recorder = std::make_shared<Recorder>();
    Manager m(recorder);
    auto a = item("A");
    m.notificationCenterModelAddedNotificationCenterItem(a);
    m.notificationCenterModelModifiedNotificationCenterItem(a);
    m.notificationCenterModelRemovedNotificationCenterItem(a);
    m.notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID("com.example.mail");
    m.updateWithType(7, a);
    EXPECT_EQ(recorder->seen,
              (std::vector<std::string>{"add A", "modify A", "remove A", "refresh com.example.mail"}))
        << "an unknown type is dropped";
    recorder->seen.clear();
    m.resumeUpdates();
    EXPECT_TRUE(recorder->seen.empty()) << "resume without pause delivers nothing";
}

TEST(NotificationCenterUpdateManagerTest, ResumeDeliversTheCondensedBatchInOrderOfArrival) {
    struct Step {
        // As the expected results show, 0 adds, 1 modifies and 2 removes.
        uint64_t type;
        const char* id;
    };
    // A removal cancels a pending add of the same item along with the modifications after it. With
    // no add pending, it replaces the earlier modifications and is itself delivered, as for B. For
    // H, the removal drops the add and the second modification, but the modification before the
    // add survives, leaving "modify H". An add after a removal cancels nothing, so C yields both.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> delivered;
    } cases[] = {
        {"added, modified and removed in one pause", {{0, "A"}, {1, "A"}, {2, "A"}}, {}},
        {"modified then removed", {{1, "B"}, {2, "B"}}, {"remove B"}},
        {"removed then added again", {{2, "C"}, {0, "C"}}, {"remove C", "add C"}},
        {"others keep their place", {{0, "D"}, {1, "E"}, {2, "D"}, {0, "F"}}, {"modify E", "add F"}},
        {"added, removed, added and removed again", {{0, "G"}, {2, "G"}, {0, "G"}, {2, "G"}}, {}},
        {"a removal reaches past modifications to the add", {{1, "H"}, {0, "H"}, {1, "H"}, {2, "H"}},
         {"modify H"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<Recorder>();
        Manager m(recorder);
        m.pauseUpdates();
        // Pausing twice but resuming once shows that pauses do not nest: the single resume
        // delivers the batch and isPaused() turns false.
        m.pauseUpdates();
        std::map<std::string, ItemPtr> items;
        for (auto& s : c.steps) {
            // The map yields a null pointer for a new id, so the item is created once and later
            // steps of the case reuse the same object.
            auto& i = items[s.id];
            if (!i) i = item(s.id);
            m.updateWithType(s.type, i);
        }
        EXPECT_TRUE(recorder->seen.empty()) << "nothing reaches the list while paused";
        m.resumeUpdates();
        EXPECT_EQ(recorder->seen, c.delivered);
        EXPECT_FALSE(m.isPaused());
    }
}

TEST(NotificationCenterUpdateManagerTest, RefreshesCollapsePerSectionAndDirectDeliveryComesBack) {
    auto recorder = std::make_shared<Recorder>();
    Manager m(recorder);
    m.pauseUpdates();
    m.notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID("com.example.mail");
    m.notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID("com.example.mail");
    m.notificationCenterModelAddedNotificationCenterItem(item("A"));
    m.resumeUpdates();
    // The two refreshes become one, and it comes after the add although both requests arrived
    // before it.
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"add A", "refresh com.example.mail"}));
    recorder->seen.clear();
    // The add of A has already been delivered, so this removal has nothing to cancel and passes
    // straight through, even though it carries a new object with the same id.
    m.notificationCenterModelRemovedNotificationCenterItem(item("A"));
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"remove A"}));
}

}  // namespace
}  // namespace whirlex
