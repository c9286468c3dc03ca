#pragma once

// The glance scroll tests: the walk through the glance switcher pair by pair, and the helper that
// turns the switcher's state reports about the "to" glance into named sub-tests.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"

namespace whirlex {

// A glance that is never scrolled to in a test.
inline constexpr const char* kWLXGlanceScrollTestSkippedGlanceID = "com.quillon.private.CardBundle";

// What the walk drives of the glance switcher.
class WLXGlanceScrollTestSwitcher {
public:
    virtual ~WLXGlanceScrollTestSwitcher() = default;
    // An index beyond the glances completes at once.
    virtual void scrollToGlanceAtIndex(size_t index, bool animated, std::function<void()> done) = 0;
    virtual std::optional<std::string> glanceIDAtIndex(size_t index) = 0;
    virtual void layoutNow() = 0;
    // Held without ownership; none clears it.
    virtual void setTestDelegate(std::weak_ptr<WLXGlanceSwitcherMetravDelegate> delegate) = 0;
};

// The shell's switcher as the walk drives it.
class WLXGlanceSwitcherScrollTestAdapter : public WLXGlanceScrollTestSwitcher {
public:
    explicit WLXGlanceSwitcherScrollTestAdapter(std::weak_ptr<WLXGlanceSwitcherViewController> s) : switcher_(std::move(s)) {}
    void scrollToGlanceAtIndex(size_t index, bool animated, std::function<void()> done) override;
    std::optional<std::string> glanceIDAtIndex(size_t index) override;
    void layoutNow() override;
    void setTestDelegate(std::weak_ptr<WLXGlanceSwitcherMetravDelegate> delegate) override;

private:
    std::weak_ptr<WLXGlanceSwitcherViewController> switcher_;
};

// Reports of the walk and the helper: kind "started"/"finished" of the test, and sub-tests.
struct WLXGlanceScrollTestReporter {
    std::function<void(const std::string& kind, const std::string& test)> test;
    std::function<void(const std::string& kind, const std::string& subTest, const std::string& test)> subTest;
};

// The state names as sub-test names spell them (0 "unknown" to 8 "end").
const char* WLXGlanceSwitcherTestStateName(unsigned state);

class WLXGlanceSwitcherMetravHelper : public WLXGlanceSwitcherMetravDelegate {
public:
    WLXGlanceSwitcherMetravHelper(std::string testName, WLXGlanceScrollTestReporter reporter)
        : testName_(std::move(testName)), reporter_(std::move(reporter)) {}

    // Arms the helper for the pair and starts the sub-test of state 1.
    void startDetailedSubtests(WLXGlanceScrollTestSwitcher& switcher, size_t fromIndex, size_t toIndex);
    // Ends the running sub-test and disarms the helper.
    void finishSubtests();
    void finishSubtest();
    void glanceSwitcherReachedState(WLXGlanceSwitcherViewController&, int state, size_t index) override {
        reachedState(unsigned(state), index);
    }
    void reachedState(unsigned state, size_t index);

    bool testActive() const { return testActive_; }
    const std::string& testName() const { return testName_; }
    size_t fromGlanceIndex() const { return fromGlanceIndex_; }
    size_t toGlanceIndex() const { return toGlanceIndex_; }
    const std::optional<std::string>& prefix() const { return prefix_; }
    const std::string& currentSubtestName() const { return currentSubtestName_; }
    unsigned state() const { return state_; }

private:
    void startSubtestWithState(unsigned s);
    void startSubtestFromState(unsigned from, unsigned to);

    bool testActive_ = false;
    std::string testName_;
    size_t fromGlanceIndex_ = 0, toGlanceIndex_ = 0;
    std::optional<std::string> prefix_;
    std::string currentSubtestName_;
    unsigned state_ = 0;
    WLXGlanceScrollTestReporter reporter_;
};

// The walk set-up: scroll to the first glance, report the start and walk the pairs of the
// `glanceCount` active glances (plain, or detailed for a name ending "Detailed").
void WLXRunGlanceScrollTest(const std::string& name, const std::shared_ptr<WLXGlanceScrollTestSwitcher>& switcher,
                            size_t glanceCount, const WLXGlanceScrollTestReporter& reporter);

}  // namespace whirlex
