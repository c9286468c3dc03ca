// The glance scroll tests: the pair walk, the skipped glance and the detailed sub-tests that the
// switcher's state reports about the "to" glance make.

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXGlanceScrollTests.h"
#include "Whirlex/Testing/WLXNamedTests.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using kestros::plist::Value;
using Reports = std::vector<std::string>;

// A switcher over fixed glance identifiers: each scroll completes on a later turn and reports the
// states a page scroll goes through to the test delegate.
class PagedSwitcher : public WLXGlanceScrollTestSwitcher {
public:
    explicit PagedSwitcher(std::vector<std::string> ids) : ids_(std::move(ids)) {}
    // Logs the request before the range check, as the index plus an "a" when animated, so an
    // animated scroll to 1 becomes "1a". Only an animated scroll to an existing index reports
    // states; the others just queue their completion.
    void scrollToGlanceAtIndex(size_t index, bool animated, std::function<void()> done) override {
        scrolls.push_back(std::to_string(index) + (animated ? "a" : ""));
        // Null when the delegate has expired or is of another class; the scroll then completes
        // without reporting states. The queued block keeps this shared pointer, so the helper
        // lives until its states are delivered.
        auto helper = std::dynamic_pointer_cast<WLXGlanceSwitcherMetravHelper>(delegate_.lock());
        const size_t from = current_;
        // Moved at once and not in the queued block, so a scroll requested before that block runs
        // already takes this index as the one it leaves.
        current_ = index;
        if (index >= ids_.size() || !animated) {
            if (done) kestros::dispatch::Queue::main()->async(std::move(done));
            return;
        }
        // States 2 to 5 go to the glance being entered, 6 and 7 to the one being left. One glance
        // therefore needs two scrolls to see them all: the scroll to it and the scroll away from
        // it.
        kestros::dispatch::Queue::main()->async([helper, from, index, done = std::move(done)] {
            if (helper) {
                helper->reachedState(2, index);
                helper->reachedState(3, index);
                helper->reachedState(6, from);
                helper->reachedState(4, index);
                helper->reachedState(7, from);
                helper->reachedState(5, index);
                helper->reachedState(3, index);  // a repeat: ignored
            }
            if (done) done();
        });
    }
    std::optional<std::string> glanceIDAtIndex(size_t index) override {
        if (index >= ids_.size()) return std::nullopt;
        return ids_[index];
    }
    void layoutNow() override { ++layouts; }
    // Logs whether a live delegate was given, so clearing it shows up as false in the list.
    void setTestDelegate(std::weak_ptr<WLXGlanceSwitcherMetravDelegate> d) override {
        delegate_ = std::move(d);
        delegateSet.push_back(!delegate_.expired());
    }
    std::vector<std::string> scrolls;
    std::vector<bool> delegateSet;
    int layouts = 0;

private:
    std::vector<std::string> ids_;
    size_t current_ = 0;
    std::weak_ptr<WLXGlanceSwitcherMetravDelegate> delegate_;
};

// The environment's hooks log into the fixture, and the reload and the navigation complete on the
// main queue, so a test has to drain or advance before it looks at the results.
class GlanceScrollTestsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        env_.report = [this](const std::string& r) { reports_.push_back(r); };
        // Sub-test reports go into the same list as the plain ones, which lets a test check the
        // order of both together.
        env_.reportSubTest = [this](const std::string& kind, const std::string& sub, const std::string& test) {
            reports_.push_back(kind + " " + sub + " / " + test);
        };
        env_.reloadGlances = [this](bool dummies, std::function<void()> done) {
            reloads_.push_back(dummies);
            kestros::dispatch::Queue::main()->async(std::move(done));
        };
        env_.navigateToGlances = [this](std::function<void()> done) {
            ++navigations_;
            kestros::dispatch::Queue::main()->async(std::move(done));
        };
        // The count and the switcher are looked up when the hooks are called, so use() may come
        // after SetUp, and the switcher can be dropped while the count stays as it was.
        env_.activeGlanceCount = [this] { return ids_.size(); };
        env_.glanceSwitcher = [this]() -> std::shared_ptr<WLXGlanceScrollTestSwitcher> { return switcher_; };
    }
    void use(std::vector<std::string> ids) {
        ids_ = ids;
        switcher_ = std::make_shared<PagedSwitcher>(std::move(ids));
    }
    WLXNamedTestEnvironment env_;
    Reports reports_;
    std::vector<bool> reloads_;
    int navigations_ = 0;
    std::vector<std::string> ids_;
    std::shared_ptr<PagedSwitcher> switcher_;
};

TEST_F(GlanceScrollTestsTest, ReloadsWaitsThreeSecondsShowsTheGlancesAndWalksThePairs) {
    use({"weather", "music", "battery"});
    EXPECT_TRUE(WLXRunNamedTest("scrollGlances", Value::dictionary({}), true, env_));
    drain();
    EXPECT_EQ(reloads_, std::vector<bool>{false});
    EXPECT_EQ(navigations_, 0);
    // Brackets the wait: 2999 ms must not navigate, one more must. That last advance also runs the
    // queued scroll completions, so the whole walk is over when the reports are checked.
    advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(navigations_, 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(navigations_, 1);
    EXPECT_EQ(reports_, (Reports{"started scrollGlances", "started weather - music / scrollGlances",
                                 "finished weather - music / scrollGlances", "started music - battery / scrollGlances",
                                 "finished music - battery / scrollGlances", "finished scrollGlances"}));
    // After the plain jump to 0, each pair goes forward, back and forward again: 1a 0a 1a for
    // weather and music, then 2a 1a 2a for music and battery. The second pair thus begins where
    // the first ended.
    EXPECT_EQ(switcher_->scrolls, (std::vector<std::string>{"0", "1a", "0a", "1a", "2a", "1a", "2a"}));
    EXPECT_EQ(switcher_->layouts, 1);
}

TEST_F(GlanceScrollTestsTest, FewerThanTwoGlancesReportTheStartOnly) {
    use({"weather"});
    WLXRunNamedTest("scrollGlancesWithDummies", Value::dictionary({}), true, env_);
    advance(std::chrono::seconds(3));
    EXPECT_EQ(reloads_, std::vector<bool>{true});
    // One glance makes no pair, so neither a finish nor a failure follows the start.
    EXPECT_EQ(reports_, Reports{"started scrollGlancesWithDummies"});
    // No switcher registered: the start and nothing more.
    reports_.clear();
    use({"weather", "music"});
    // The count hook still answers 2, so it is the null switcher that stops this run and not the
    // number of glances.
    switcher_.reset();
    WLXRunNamedTest("scrollGlances", Value::dictionary({}), true, env_);
    advance(std::chrono::seconds(3));
    EXPECT_EQ(reports_, Reports{"started scrollGlances"});
}

TEST_F(GlanceScrollTestsTest, APairEndingOnTheCardGlanceIsSkipped) {
    // In the middle, the skipped identifier ends one pair and begins the next. Only the pair
    // ending on it is left out; the one from it to music still runs.
    use({"weather", kWLXGlanceScrollTestSkippedGlanceID, "music"});
    WLXRunNamedTest("scrollGlances", Value::dictionary({}), true, env_);
    advance(std::chrono::seconds(3));
    EXPECT_EQ(reports_, (Reports{"started scrollGlances",
                                 std::string("started ") + kWLXGlanceScrollTestSkippedGlanceID + " - music / scrollGlances",
                                 std::string("finished ") + kWLXGlanceScrollTestSkippedGlanceID + " - music / scrollGlances",
                                 "finished scrollGlances"}));
}

TEST_F(GlanceScrollTestsTest, DetailedPairsChainASubTestPerStateOfTheToGlance) {
    use({"weather", "music"});
    WLXRunNamedTest("scrollGlancesWithDummiesDetailed", Value::dictionary({}), true, env_);
    advance(std::chrono::seconds(3));
    const std::string t = " / scrollGlancesWithDummiesDetailed";
    const std::string p = "weather - music - ";
    EXPECT_EQ(reloads_, std::vector<bool>{true});
    // Each state of music closes one sub-test and opens the next: state 2 ends (1) and starts (2),
    // and so on to state 7, which ends (6) and starts (7). States 6 and 7 come from the scroll
    // back to weather, when music is the glance being left.
    EXPECT_EQ(reports_, (Reports{"started scrollGlancesWithDummiesDetailed",
                                 "started " + p + "(1) start - scrollToGlance" + t,
                                 "finished " + p + "(1) start - scrollToGlance" + t,
                                 "started " + p + "(2) scrollToGlance - glanceWillAppear" + t,
                                 "finished " + p + "(2) scrollToGlance - glanceWillAppear" + t,
                                 "started " + p + "(3) glanceWillAppear - didScrollToGlance" + t,
                                 "finished " + p + "(3) glanceWillAppear - didScrollToGlance" + t,
                                 "started " + p + "(4) didScrollToGlance - didStopScrolling" + t,
                                 "finished " + p + "(4) didScrollToGlance - didStopScrolling" + t,
                                 "started " + p + "(5) didStopScrolling - willDisappear" + t,
                                 "finished " + p + "(5) didStopScrolling - willDisappear" + t,
                                 "started " + p + "(6) willDisappear - didDisappear" + t,
                                 "finished " + p + "(6) willDisappear - didDisappear" + t,
                                 "started " + p + "(7) didDisappear - end" + t,
                                 "finished " + p + "(7) didDisappear - end" + t,
                                 "finished scrollGlancesWithDummiesDetailed"}));
    EXPECT_EQ(switcher_->delegateSet, (std::vector<bool>{true, false})) << "the delegate is cleared at the end";
}

TEST_F(GlanceScrollTestsTest, TheHelperIgnoresOtherGlancesLowerStatesAndReportsWhileDisarmed) {
    PagedSwitcher s({"a", "b"});
    Reports subs;
    WLXGlanceScrollTestReporter reporter;
    reporter.subTest = [&](const std::string& kind, const std::string& sub, const std::string&) {
        subs.push_back(kind + " " + sub);
    };
    WLXGlanceSwitcherMetravHelper helper("t", reporter);
    helper.reachedState(2, 0);
    EXPECT_TRUE(subs.empty()) << "disarmed";
    helper.startDetailedSubtests(s, 0, 1);
    EXPECT_EQ(helper.prefix(), std::optional<std::string>("a - b"));
    // Index 0 is the "from" glance, so even a high state of it must not move the chain.
    helper.reachedState(4, 0);
    // The right glance, but state 1 brings no progress: the sub-test opened by the start stays the
    // only report.
    helper.reachedState(1, 1);
    EXPECT_EQ(subs, Reports{"started a - b - (1) start - scrollToGlance"});
    // Jumps over states 2 and 3. The state 3 that follows is lower than 4 and must not take the
    // helper back.
    helper.reachedState(4, 1);
    helper.reachedState(3, 1);
    EXPECT_EQ(helper.state(), 4u);
    helper.finishSubtests();
    EXPECT_FALSE(helper.testActive());
    EXPECT_FALSE(helper.prefix());
    // The start gave one report and everything since gave three, which fits closing (1), then
    // opening and closing a single further sub-test. The states jumped over get no pairs of their
    // own.
    EXPECT_EQ(subs.size(), 4u);
}

}  // namespace
}  // namespace whirlex
