// A crown sequencer whose delegate asks to hear the crown come to rest: the check after the last
// event, the rest target that moves the offset, and a sequencer dropped by its delegate there.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/CrownInputSequencerRest.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Feeds crown events to sequencers by hand and moves time with advance, then checks what the
// delegate heard. One SnappingDelegate serves the tests that look at rest: it logs offsets, idle
// changes and rest calls, while the onRest set by the test writes the target. The rest call comes
// 100 ms after the last event, and an accepted target shows up as one more offset change. The last
// test destroys the sequencer from inside that call.
class CrownRestTest : public testing::DeviceTest {};

class SnappingDelegate : public CrownInputSequencerRestDelegate {
public:
    void crownInputSequencerOffsetDidChange(CrownInputSequencer& s) override { offsets.push_back(s.offset()); }
    void crownInputSequencerIdleDidChange(CrownInputSequencer& s) override { idle.push_back(s.isIdle()); }
    void crownInputSequencerWillBecomeIdle(CrownInputSequencer& s, double velocity, double& target) override {
        // Logged before onRest runs, so it holds the offset where the crown stopped, not the one
        // the target leads to.
        rests.push_back({s.offset(), velocity});
        // Calling an empty std::function throws, so without a hook the target is left as it came
        // in.
        if (onRest) onRest(target);
    }
    struct Rest {
        double offset, velocity;
    };
    std::vector<double> offsets;
    std::vector<bool> idle;
    std::vector<Rest> rests;
    std::function<void(double&)> onRest;
};

TEST_F(CrownRestTest, TheCrownRestsOnTheTargetTheDelegateChose) {
    auto delegate = std::make_shared<SnappingDelegate>();
    delegate->onRest = [](double& target) { target = 50 * std::round(target / 50); };
    // The 400 scales both event values: a turn of 0.1 moves the offset by 40, and a speed of 0.25
    // is reported as 100.
    CrownInputSequencer s(0, 1000, 400, false);
    s.setDelegate(delegate);
    s.handleEvent({0.1, 0.5, mediaTime()});  // 40
    advance(60ms);
    s.handleEvent({0.1, 0.25, mediaTime()});  // 80
    // Now 159 ms after the first event but only 99 ms after the second, so a check still timed
    // from the first would already have run.
    advance(99ms);
    EXPECT_TRUE(delegate->rests.empty()) << "the second event renewed the check";
    advance(1ms);
    ASSERT_EQ(delegate->rests.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate->rests[0].offset, 80);
    EXPECT_DOUBLE_EQ(delegate->rests[0].velocity, 100) << "the last event's, in offset units";
    // 80 / 50 = 1.6 rounds to 2, so the target becomes 100.
    EXPECT_DOUBLE_EQ(s.offset(), 100);
    EXPECT_EQ(delegate->offsets, (std::vector<double>{40, 80, 100}));
    EXPECT_TRUE(delegate->idle.empty()) << "a bounded sequencer never leaves rest";

    // A target past the end is clamped; an unchanged or non-finite one changes nothing.
    delegate->onRest = [](double& target) { target = 5000; };
    s.handleEvent({0.1, 1, mediaTime()});
    advance(100ms);
    EXPECT_DOUBLE_EQ(s.offset(), 1000);
    for (bool notANumber : {true, false}) {
        delegate->onRest = [notANumber](double& target) {
            if (notANumber) target = std::nan("");
        };
        const size_t before = delegate->offsets.size();
        // Turns back from the end at 1000 by 0.4, so the event itself yields exactly one offset
        // change; any second entry would come from the target.
        s.handleEvent({-0.001, 1, mediaTime()});
        advance(100ms);
        EXPECT_EQ(delegate->offsets.size(), before + 1) << notANumber;  // the event's change only
    }
    EXPECT_EQ(delegate->rests.size(), 4u);
}

TEST_F(CrownRestTest, AContinuousSequencerRestsAfterItsTarget) {
    auto delegate = std::make_shared<SnappingDelegate>();
    CrownInputSequencer s(0, 0, 10);
    s.setContinuous(true);
    s.setDelegate(delegate);
    delegate->onRest = [&](double& target) {
        // The rest call comes before the switch to idle, so the target is applied while the
        // sequencer still counts as turning.
        EXPECT_FALSE(s.isIdle());
        target = 7;
    };
    s.handleEvent({0.25, 1, mediaTime()});
    advance(100ms);
    EXPECT_DOUBLE_EQ(s.offset(), 7);
    EXPECT_EQ(delegate->idle, (std::vector<bool>{false, true}));
}

TEST_F(CrownRestTest, ADelegateThatDropsTheSequencerAtRestIsSafe) {
    auto delegate = std::make_shared<SnappingDelegate>();
    auto s = std::make_unique<CrownInputSequencer>(0, 100, 100);
    s->setDelegate(delegate);
    delegate->onRest = [&](double& target) {
        s.reset();
        // Written after the sequencer is destroyed, so target must refer to storage outside it.
        // The 3 never reaches offsets, which keep only the event's 0.5 * 100 = 50.
        target = 3;
    };
    s->handleEvent({0.5, 1, mediaTime()});
    advance(100ms);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(delegate->offsets, (std::vector<double>{50}));

    // A plain delegate gets no check at all: nothing runs after the sequencer is gone.
    auto plain = std::make_shared<CrownInputSequencerDelegate>();
    {
        CrownInputSequencer b(0, 1, 1);
        b.setDelegate(plain);
        b.handleEvent({0.5, 1, mediaTime()});
    }
    // Runs well past the 100 ms at which a pending check would fire on the destroyed sequencer.
    advance(200ms);
}

}  // namespace
}  // namespace kestros::ui
