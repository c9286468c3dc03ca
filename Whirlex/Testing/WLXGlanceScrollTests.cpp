/*
 * Measures scrolling between neighbouring glances by walking the switcher from the first pair to
 * the last, each step starting the next from its scroll completions. The plain walk reports one
 * sub-test per pair, covering a scroll back and forth. The detailed walk hands the switcher a
 * helper that cuts the scroll into sub-tests by the states the "to" glance reaches. Both reach the
 * switcher through an adapter that holds it weakly, and copies of the shared pointers in the
 * callbacks keep the walk's objects alive.
 */
#include "Whirlex/Testing/WLXGlanceScrollTests.h"

#include "kestros/dispatch/Queue.h"

namespace whirlex {

using kestros::dispatch::Queue;

// ---- the shell's switcher -------------------------------------------------------------------------

void WLXGlanceSwitcherScrollTestAdapter::scrollToGlanceAtIndex(size_t index, bool animated, std::function<void()> done) {
    auto s = switcher_.lock();
    if (!s) return;  // no switcher: the walk goes no further
    s->scrollToGlanceAtIndex(index, animated, [done = std::move(done)](bool) {
        if (done) done();
    });
}

std::optional<std::string> WLXGlanceSwitcherScrollTestAdapter::glanceIDAtIndex(size_t index) {
    auto s = switcher_.lock();
    auto g = s ? s->glanceAtIndex(index) : nullptr;
    // A missing switcher and a missing glance look the same to the caller: no ID.
    if (!g) return std::nullopt;
    return g->glanceID();
}

void WLXGlanceSwitcherScrollTestAdapter::layoutNow() {
    if (auto s = switcher_.lock()) s->view()->layoutIfNeeded();
}

void WLXGlanceSwitcherScrollTestAdapter::setTestDelegate(std::weak_ptr<WLXGlanceSwitcherMetravDelegate> delegate) {
    if (auto s = switcher_.lock()) s->setMetravDelegate(std::move(delegate));
}

// ---- the helper -----------------------------------------------------------------------------------

const char* WLXGlanceSwitcherTestStateName(unsigned state) {
    static constexpr const char* kNames[] = {"unknown",           "start",           "scrollToGlance",
                                             "glanceWillAppear",  "didScrollToGlance", "didStopScrolling",
                                             "willDisappear",     "didDisappear",    "end"};
    // Numbers past the table fall back to the name of state 0, which matters because a sub-test's
    // name also looks up the state after its own.
    return state < std::size(kNames) ? kNames[state] : "unknown";
}

namespace {
std::string pairName(WLXGlanceScrollTestSwitcher& switcher, size_t from, size_t to) {
    return switcher.glanceIDAtIndex(from).value_or("") + " - " + switcher.glanceIDAtIndex(to).value_or("");
}
}  // namespace

void WLXGlanceSwitcherMetravHelper::startDetailedSubtests(WLXGlanceScrollTestSwitcher& switcher, size_t fromIndex,
                                                          size_t toIndex) {
    fromGlanceIndex_ = fromIndex;
    toGlanceIndex_ = toIndex;
    prefix_ = pairName(switcher, fromIndex, toIndex);
    // Back to 0 so that state 1 counts as later; otherwise the last pair's final state would block
    // the new chain. The prefix must be set by now too, as it marks a chain as open.
    state_ = 0;
    startSubtestWithState(1);
}

// Only a later state of the "to" glance starts the next sub-test; repeats and earlier states do not.
void WLXGlanceSwitcherMetravHelper::startSubtestWithState(unsigned s) {
    if (!prefix_) return;
    if (state_ >= s) return;
    finishSubtest();
    state_ = s;
    startSubtestFromState(s, s + 1);
}

// The name gives the state reached and the next in order, such as "A - B - (4) didScrollToGlance -
// didStopScrolling". It keeps that form even when the chain then skips a state.
void WLXGlanceSwitcherMetravHelper::startSubtestFromState(unsigned from, unsigned to) {
    currentSubtestName_ = *prefix_ + " - (" + std::to_string(from) + ") " + WLXGlanceSwitcherTestStateName(from) +
                          " - " + WLXGlanceSwitcherTestStateName(to);
    if (reporter_.subTest) reporter_.subTest("started", currentSubtestName_, testName_);
    testActive_ = true;
}

void WLXGlanceSwitcherMetravHelper::finishSubtest() {
    // Makes a second call harmless, so each "started" gets a single "finished".
    if (!testActive_) return;
    if (reporter_.subTest) reporter_.subTest("finished", currentSubtestName_, testName_);
    testActive_ = false;
}

void WLXGlanceSwitcherMetravHelper::reachedState(unsigned state, size_t index) {
    // The "from" glance goes through states of its own during the same scroll; the index keeps
    // them out of the chain.
    if (index == toGlanceIndex_) startSubtestWithState(state);
}

void WLXGlanceSwitcherMetravHelper::finishSubtests() {
    finishSubtest();
    // With no prefix, states reached during the next pair's positioning scrolls start nothing.
    prefix_.reset();
}

// ---- the walk -------------------------------------------------------------------------------------

namespace {

using Switcher = std::shared_ptr<WLXGlanceScrollTestSwitcher>;
using Helper = std::shared_ptr<WLXGlanceSwitcherMetravHelper>;

bool skipped(WLXGlanceScrollTestSwitcher& s, size_t index) {
    return s.glanceIDAtIndex(index) == std::optional<std::string>(kWLXGlanceScrollTestSkippedGlanceID);
}

void plainStep(std::string name, Switcher s, size_t start, size_t end, size_t last, WLXGlanceScrollTestReporter r,
               std::function<void()> completion) {
    // With four glances last is 3, so the pairs are 0-1, 1-2 and 2-3, and end never goes past the
    // last glance.
    if (start == last) {
        if (completion) completion();
        return;
    }
    // Only the "to" glance is checked. A skipped glance at 1 drops the pair 0-1 but is still the
    // "from" glance of 1-2.
    if (skipped(*s, end)) return plainStep(std::move(name), std::move(s), start + 1, end + 1, last, std::move(r), std::move(completion));
    const std::string sub = pairName(*s, start, end);
    // The first scroll only puts the switcher on the "to" glance; the measured pair starts on the
    // next turn of the main queue.
    s->scrollToGlanceAtIndex(end, true, [=] {
        Queue::main()->async([=] {
            // The sub-test covers two scrolls, back to the "from" glance and forward again.
            if (r.subTest) r.subTest("started", sub, name);
            s->scrollToGlanceAtIndex(start, true, [=] {
                s->scrollToGlanceAtIndex(end, true, [=] {
                    if (r.subTest) r.subTest("finished", sub, name);
                    plainStep(name, s, start + 1, end + 1, last, r, completion);
                });
            });
        });
    });
}

void detailedStep(std::string name, Switcher s, size_t start, size_t end, size_t last, Helper h,
                  std::function<void()> completion) {
    if (start == last) {
        if (completion) completion();
        return;
    }
    if (skipped(*s, end))
        return detailedStep(std::move(name), std::move(s), start + 1, end + 1, last, std::move(h), std::move(completion));
    s->scrollToGlanceAtIndex(end, true, [=] {
        Queue::main()->async([=] {
            s->scrollToGlanceAtIndex(start, true, [=] {
                // Starts after the scroll back, so unlike the plain walk only the forward scroll
                // and the "to" glance's later disappearance are split up.
                h->startDetailedSubtests(*s, start, end);
                s->scrollToGlanceAtIndex(end, true, [=] {
                    // Back to the start: the "to" glance disappears, which ends its chain.
                    s->scrollToGlanceAtIndex(start, true, [=] {
                        h->finishSubtests();
                        detailedStep(name, s, start + 1, end + 1, last, h, completion);
                    });
                });
            });
        });
    });
}

}  // namespace

void WLXRunGlanceScrollTest(const std::string& name, const std::shared_ptr<WLXGlanceScrollTestSwitcher>& switcher,
                            size_t glanceCount, const WLXGlanceScrollTestReporter& reporter) {
    if (switcher) {
        // The walk begins at the first glance, already laid out, before "started" is reported, so
        // this set-up is not measured.
        switcher->scrollToGlanceAtIndex(0, false, nullptr);
        switcher->layoutNow();
    }
    if (reporter.test) reporter.test("started", name);
    // Without a switcher the walk has nothing to scroll: the test stays started.
    if (!switcher || glanceCount < 2) return;
    if (name.ends_with("Detailed")) {
        auto helper = std::make_shared<WLXGlanceSwitcherMetravHelper>(name, reporter);
        // The switcher's side takes a weak pointer, so the helper lives through the copies held by
        // the walk's callbacks.
        switcher->setTestDelegate(helper);
        detailedStep(name, switcher, 0, 1, glanceCount - 1, helper, [name, switcher, reporter, helper] {
            if (reporter.test) reporter.test("finished", name);
            switcher->setTestDelegate({});
        });
        return;
    }
    plainStep(name, switcher, 0, 1, glanceCount - 1, reporter, [name, reporter] {
        if (reporter.test) reporter.test("finished", name);
    });
}

}  // namespace whirlex
