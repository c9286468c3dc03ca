/*
 * Exercises the alert engine by itself: rule tables decide what an added, removed or replaced item
 * does to the stack, and the stack is then read back, mostly as a short string. The fixture shares
 * its policy and suppression objects with the engine, so a test changes a map and the next engine
 * call decides by it. Items are cached by name, so one name stands for one item until the cache is
 * cleared.
 */
#include <gtest/gtest.h>

#include <map>

#include "Whirlex/Alerts/WLXAlertEngine.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace kestros::ui;

// Rules by "existing>incoming" pairs; 1 (below) for unnamed pairs.
class TablePolicy : public WUISAlertPolicy {
public:
    // As the cases below show, 0 refuses the incoming item, 1 sends it below, 2 lets it displace
    // and 3 puts it above.
    std::map<std::string, int> rules;
    std::set<std::string> unremovable;
    int presentationRuleForExistingAlertItem(const WUISAlertItem& e, const WUISAlertItem& i) override {
        // Looks up with find because operator[] would insert 0 for an unnamed pair and so turn the
        // default into a refusal.
        auto it = rules.find(e.identifier() + ">" + i.identifier());
        return it == rules.end() ? WUISAlertPresentationRuleBelow : it->second;
    }
    bool canRemoveAlertItem(const WUISAlertItem& i) override { return !unremovable.count(i.identifier()); }
};

class TableSuppression : public WUISAlertSuppressionPolicy {
public:
    // By identifier: 0 refuses the item, 1 queues it as suppressed; an unnamed item is presented.
    std::map<std::string, int> rules;
    std::set<std::string> notApplicableOnTop;
    int suppressionRuleForAlertItem(const WUISAlertItem& i) override {
        auto it = rules.find(i.identifier());
        return it == rules.end() ? WUISAlertSuppressionRulePresent : it->second;
    }
    // The rule is returned unchanged even when the flag says it does not apply, so the caller has
    // to look at both.
    int suppressionRuleForAlertItem(const WUISAlertItem& i, bool* applicable) override {
        *applicable = !notApplicableOnTop.count(i.identifier());
        return suppressionRuleForAlertItem(i);
    }
};

class CountingDelegate : public WLXAlertEngineDelegate {
public:
    void alertEngineWillChangeActivatedItems(WLXAlertEngine&) override { ++will; }
    void alertEngineDidChangeActivatedItems(WLXAlertEngine&) override { ++did; }
    int will = 0, did = 0;
};

class AlertEngineTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        engine = std::make_unique<WLXAlertEngine>(policy, suppression);
        engine->setDelegate(&delegate);
    }
    // Creates an item on first use and returns the same one afterwards, so tests can compare by
    // identity. Without a '#', find gives npos and substr keeps the whole name; "x#2" becomes "x".
    WLXAlertItemPtr item(const std::string& name) {
        auto& i = items[name];
        // "name#2": another view controller with the same service name.
        if (!i) i = WLXAlertItem::alertItemWithViewController(std::make_shared<testing::RecordingAlert>(name.substr(0, name.find('#'))));
        return i;
    }
    // "a b* c": bottom first, * marks suppressed.
    std::string layout() const {
        std::string s;
        auto stack = engine->currentAlertStack();
        for (auto& i : stack->items())
            s += (s.empty() ? "" : " ") + i->identifier() + (stack->isAlertItemSuppressed(i) ? "*" : "");
        return s;
    }
    std::shared_ptr<TablePolicy> policy = std::make_shared<TablePolicy>();
    std::shared_ptr<TableSuppression> suppression = std::make_shared<TableSuppression>();
    std::unique_ptr<WLXAlertEngine> engine;
    CountingDelegate delegate;
    std::map<std::string, WLXAlertItemPtr> items;
};

TEST_F(AlertEngineTest, ItemsArePlacedByThePresentationAndSuppressionRules) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // added in order, each on an empty rule set
        std::map<std::string, int> rules;
        std::map<std::string, int> suppressionRules;
        std::string incoming;
        std::string expected;
    };
    const std::string lock = kWLXLockScreenAlertIdentifier;
    // Trace of "displacing during the search": the stack is a c, c answers 1 so the search passes
    // it, a answers 2 and is removed, and b ends up under c.
    const Case cases[] = {
        {"into an empty stack on top", {}, {}, {}, "a", "a"},
        {"above", {"a"}, {{"a>b", 3}}, {}, "b", "a b"},
        {"below every item ends at the bottom, under suppressed ones",
         {"q", "a"}, {{"a>b", 1}}, {{"q", 1}}, "b", "b q* a"},
        {"refused", {"a"}, {{"a>b", 0}}, {}, "b", "a"},
        {"the search goes down until an item takes it above", {"a", "c"}, {{"c>b", 1}, {"a>b", 3}}, {}, "b", "a b c"},
        {"the search stops at a refusal", {"a", "c"}, {{"c>b", 1}, {"a>b", 0}}, {}, "b", "a c"},
        {"displacing from the top removes everything but the lock screen",
         {lock, "q", "a"}, {{"a>b", 2}}, {{"q", 1}}, "b", lock + " b"},
        {"an incoming lock screen displaces the old one", {lock, "a"}, {{"a>" + lock, 2}}, {}, lock + "#2", lock},
        {"displacing during the search removes only what is under", {"a", "c"}, {{"c>b", 1}, {"a>b", 2}}, {}, "b", "b c"},
        {"suppression rule 0 refuses", {"a"}, {}, {{"b", 0}}, "b", "a"},
        {"suppression rule 1 queues it by the search", {"a"}, {{"a>b", 3}}, {{"b", 1}}, "b", "a b*"},
        {"a queued item meeting a refusal is dropped", {"a"}, {{"a>b", 0}}, {{"b", 1}}, "b", "a"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one engine, so the stack, the items and both rule tables start afresh;
        // leftovers would change the next placement.
        engine->removeAllItems();
        items.clear();
        policy->rules.clear();
        suppression->rules = c.suppressionRules;
        for (auto& b : c.before) {
            // Puts each item above the topmost presentable one. For {"a", "c"} this sets ">a" and
            // then "a>c" to 3, which builds a c from the bottom up.
            policy->rules[(engine->presentableItems().empty() ? "" : engine->presentableItems().back()->identifier()) +
                          ">" + b] = 3;
            engine->addItem(item(b));
        }
        // Drops the setup pairs, so a pair the case does not name falls back to below.
        policy->rules = c.rules;
        engine->addItem(item(c.incoming));
        EXPECT_EQ(layout(), c.expected);
    }
}

TEST_F(AlertEngineTest, AnUnchangedStackIsTheSameObjectAndTheDelegateHearsNothing) {
    engine->addItem(item("a"));
    EXPECT_EQ(delegate.will, 1);
    EXPECT_EQ(delegate.did, 1);
    auto before = engine->currentAlertStack();
    // Compares pointers: adding an item that is already in place hands back the very stack passed
    // in.
    EXPECT_EQ(engine->alertStackByAddingItem(item("a"), before), before);
    engine->addItem(item("a"));
    engine->removeItem(item("missing"));
    engine->removeItem(nullptr);
    EXPECT_EQ(engine->currentAlertStack(), before);
    EXPECT_EQ(delegate.did, 1);
}

TEST_F(AlertEngineTest, RemovalsThePolicyRefusesAreSkippedAndTheOthersGo) {
    policy->rules[">b"] = 3;
    policy->rules["a>b"] = 3;
    policy->rules["b>c"] = 3;
    engine->addItem(item("a"));
    engine->addItem(item("b"));
    engine->addItem(item("c"));
    policy->unremovable = {"b"};
    engine->removeItems({item("a"), item("b"), item("c")});
    EXPECT_EQ(layout(), "b");
    // Refused as a whole: d is not added either, and the same stack object comes back.
    EXPECT_EQ(engine->alertStackByReplacingItem(item("b"), item("d"), engine->currentAlertStack()),
              engine->currentAlertStack())
        << "a replacement needs the old item to be removable";
}

TEST_F(AlertEngineTest, AReplacementTakesTheOldItemsPlaceAndLeavesItsSuppressedMark) {
    policy->rules["a>q"] = 3;
    policy->rules["q>b"] = 3;
    policy->rules["a>b"] = 3;
    suppression->rules = {{"q", 1}};
    engine->addItem(item("a"));
    engine->addItem(item("q"));
    // With the rule gone q still keeps its mark, because the mark lives in the stack and adding b
    // does not judge q again.
    suppression->rules.clear();
    engine->addItem(item("b"));
    ASSERT_EQ(layout(), "a q* b");
    // a is already at the bottom of the stack; it moves to b's place and does not appear twice, so
    // a q* b becomes q* a.
    engine->replaceItem(item("b"), item("a"));
    EXPECT_EQ(layout(), "q* a") << "the new item leaves its old place";
    engine->replaceItem(item("q"), item("c"));
    EXPECT_EQ(layout(), "c a") << "the suppressed mark was the old item's";
    EXPECT_TRUE(engine->currentAlertStack()->suppressedItems().empty()) << "and left the stack with it";
    policy->rules["a>q"] = 3;
    engine->addItem(item("q"));
    EXPECT_EQ(layout(), "c a q") << "the replaced alert comes again presented";
}

TEST_F(AlertEngineTest, ASuppressionChangeQueuesAndRemovesButSparesTheAlertOnScreenWhenTheRuleDoesNotApply) {
    policy->rules = {{"a>b", 3}, {"b>c", 3}};
    engine->addItem(item("a"));
    engine->addItem(item("b"));
    engine->addItem(item("c"));
    policy->unremovable = {"a"};
    // a is to be removed and b queued; c would be queued too, but it is on top and its rule is
    // declared not applicable there.
    suppression->rules = {{"a", 0}, {"b", 1}, {"c", 1}};
    suppression->notApplicableOnTop = {"c"};
    // The engine listens for this notification itself and has to have updated by the time post
    // returns.
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXAlertSuppressionChangedNotification);
    EXPECT_EQ(layout(), "b* c") << "removed despite the presentation policy; the top stays presented";
    suppression->rules.clear();
    // With no rules left b loses its mark, but a, once removed, does not come back.
    engine->updateSuppressionState();
    EXPECT_EQ(layout(), "b c");
}

TEST_F(AlertEngineTest, StacksCompareByItemsAndSuppressionAndDescribeThemselves) {
    WLXAlertStack a, b;
    a.addItem(item("x"));
    b.addItem(item("x"));
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    b.setSuppressed(true, item("x"));
    EXPECT_FALSE(a.isEqual(b));
    EXPECT_NE(b.description().find("suppressedItems = (x)"), std::string::npos);
    EXPECT_EQ(a.description().find("suppressedItems"), std::string::npos);
    auto other = WLXAlertItem::alertItemWithViewController(std::make_shared<testing::RecordingAlert>("x"));
    EXPECT_FALSE(other->isEqual(*item("x"))) << "same name, another view controller";
    // Removing by index has to clear the suppressed mark too, or the mark would outlive its item.
    b.removeItemsAtIndexes({0});
    EXPECT_TRUE(b.items().empty());
    EXPECT_TRUE(b.suppressedItems().empty());
}

}  // namespace
}  // namespace whirlex
