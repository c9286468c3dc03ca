// Key states turn button edges into gestures on the run loop's timers (manual clock).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLButtonKeyState.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

// Writes each gesture down with the time it was reported, so that one list comparison checks kind,
// order and timing.
class Recorder : public HDRSHLButtonKeyStateDelegate {
public:
    explicit Recorder(uint64_t start) : start_(start) {}
    void buttonHeld(HDRSHLButtonKeyState&, int state) override { note(fmt::format("held{}", state)); }
    void buttonHeldAndReleased(HDRSHLButtonKeyState&) override { note("released"); }
    // The count is read from the key state during the callback, as the callback itself does not
    // carry it.
    void buttonTapped(HDRSHLButtonKeyState& s) override { note(fmt::format("tap{}", s.tapCount())); }
    std::vector<std::string> calls;

private:
    // Ticks are nanoseconds here, so dividing by 1000000 gives whole milliseconds since the start:
    // a tap reported 400 ms in becomes "tap1@400". The subtraction is unsigned, so the start must
    // not lie after the callback.
    void note(const std::string& what) { calls.push_back(fmt::format("{}@{}", what, (time::ticks() - start_) / 1000000)); }
    uint64_t start_;
};

class ButtonKeyStateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        start_ = time::ticks();
        recorder_ = std::make_shared<Recorder>(start_);
    }
    // Runs the main loop (its timers) until ms after the start.
    void runUntil(int64_t ms) {
        const int64_t now = int64_t(time::ticks() - start_) / 1000000;
        // Skipped when the time has already passed, so going backwards is harmless and runs no
        // timers.
        if (ms > now) runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, std::chrono::milliseconds(ms - now));
    }
    // Moves the clock only: the loop's timers have not run yet, as when they are late.
    void lateUntil(int64_t ms) {
        const int64_t now = int64_t(time::ticks() - start_) / 1000000;
        if (ms > now) clock().advance(std::chrono::milliseconds(ms - now));
    }
    uint64_t start_ = 0;
    std::shared_ptr<Recorder> recorder_;
};

// Times may be negative, which lets a case put its zero at the first release; the test shifts them
// so that the first edge falls on 0.
struct Edge {
    int64_t ms;
    bool down;
    bool late = false;  // the timers due before this edge have not run
};

struct GestureCase {
    const char* name;
    std::vector<Edge> edges;
    std::vector<std::string> expected;
};

// The double-press window is 300 ms from a release: up at 100 gives the tap at 400. Releases at 0
// and 250 make one double press, reported at once, while releases at 0 and 350 are too far apart:
// the first tap is delivered at 350 and the second at 350 + 300 = 650. Holds are reported 400 ms
// and 1000 ms after the press. If those timers are late, the release reports the holds first, so a
// client never sees a release without its hold.
TEST_F(ButtonKeyStateTest, EdgesBecomeGestures) {
    const std::vector<GestureCase> cases = {
        {"a short press is a single press once the double-press window ends", {{0, true}, {100, false}}, {"tap1@400"}},
        {"a second release within 0.3 s is one double press",
         {{-50, true}, {0, false}, {200, true}, {250, false}},
         {"tap2@250"}},
        {"a second release after the window delivers the first press and opens a new window",
         {{-100, true}, {0, false}, {200, true}, {350, false}},
         {"tap1@350", "tap1@650"}},
        {"a hold of 0.5 s", {{0, true}, {500, false}}, {"held1@400", "released@500"}},
        {"a hold of 1.2 s", {{0, true}, {1200, false}}, {"held1@400", "held2@1000", "released@1200"}},
        {"a release while the hold timer is overdue reports the hold first",
         {{0, true}, {450, false, true}},
         {"held1@450", "released@450"}},
        {"an overdue long hold is reported at the release as well",
         {{0, true}, {1100, false, true}},
         {"held1@1100", "held2@1100", "released@1100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start lies one second in the future, and lateUntil(0) then moves the clock up to it.
        // The time before the start is a wrapped unsigned difference that turns into -1000 ms when
        // cast to a signed number, so the clock advances exactly 1000 ms.
        start_ = time::ticks() + 1000000000;  // a fresh second for each case
        lateUntil(0);
        recorder_ = std::make_shared<Recorder>(start_);
        std::shared_ptr<HDRSHLPhysicalButtonKeyState> state;
        for (const auto& e : c.edges) {
            const int64_t at = e.ms - c.edges.front().ms;  // the first edge is now
            // A late edge moves only the clock, so the key state meets the edge with its timers
            // overdue.
            if (e.late) lateUntil(at); else runUntil(at);
            const uint64_t t = start_ + uint64_t(e.ms - c.edges.front().ms) * 1000000;
            // The first edge creates the key state with its initial position; only later edges go
            // through setDown().
            if (!state) state = HDRSHLPhysicalButtonKeyState::create(12, 0x40, true, e.down, t, recorder_);
            else state->setDown(e.down, t);
        }
        // Two seconds outlast the timers a case can leave running, so a late or surplus call would
        // still land in the list.
        runUntil(c.edges.back().ms - c.edges.front().ms + 2000);
        // Times in the table are relative to the first release or press as written.
        std::vector<std::string> expected;
        for (auto& x : c.expected) {
            auto at = x.find('@');
            // Shifts a table time onto the recorder's scale: with a first edge at -100, "tap1@350"
            // becomes "tap1@450".
            expected.push_back(x.substr(0, at + 1) + std::to_string(std::stoll(x.substr(at + 1)) - c.edges.front().ms));
        }
        EXPECT_EQ(recorder_->calls, expected);
        // Once the last gesture is delivered, no sequence may stay open.
        EXPECT_FALSE(state->isProcessingGestures());
    }
}

TEST_F(ButtonKeyStateTest, StoppingGesturesEndsAHoldAndSilencesTheRelease) {
    auto state = HDRSHLPhysicalButtonKeyState::create(12, 0x40, true, true, time::ticks(), recorder_);
    runUntil(500);
    // Stopping in the middle of a hold reports its end immediately, at 500, and not at the real
    // release at 700.
    state->setGestureStoppedUntilUp(true);
    EXPECT_EQ(state->heldState(), HDRSHLButtonKeyState::kHoldStopped);
    runUntil(700);
    state->setDown(false, time::ticks());
    runUntil(1500);
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"held1@400", "released@500"}));
    // The release cleared the stop: the next press is a press again.
    state->setDown(true, time::ticks());
    runUntil(1600);
    state->setDown(false, time::ticks());
    runUntil(2500);
    EXPECT_EQ(recorder_->calls.back(), "tap1@1900");
    // A stop asked while the button is up changes nothing.
    state->setGestureStoppedUntilUp(true);
    // Pressed and released at 2500, so an ordinary tap is due at 2500 + 300 = 2800. Had the stop
    // been remembered while the button was up, it would be missing.
    state->setDown(true, time::ticks());
    state->setDown(false, time::ticks());
    runUntil(3000);
    EXPECT_EQ(recorder_->calls.back(), "tap1@2800");
}

TEST_F(ButtonKeyStateTest, TheTimesOfASequenceAreItsFirstDownAndLastUp) {
    const uint64_t t0 = time::ticks();
    auto state = HDRSHLPhysicalButtonKeyState::create(12, 0x95, true, true, t0, recorder_);
    // The edge times are passed in and the clock stands still, so the sequence is judged from the
    // time stamps, not from a timer that has run.
    state->setDown(false, t0 + 50000000);
    state->setDown(true, t0 + 100000000);
    EXPECT_EQ(state->firstDownTime(), t0) << "the second press belongs to the first's sequence";
    EXPECT_EQ(state->lastUpTime(), t0 + 50000000);
    state->setDown(false, t0 + 150000000);
    EXPECT_EQ(state->lastUpTime(), t0 + 150000000);
    // 750 ms after the last release, well past the window, so both times start over and the last
    // release goes back to 0.
    state->setDown(true, t0 + 900000000);
    EXPECT_EQ(state->firstDownTime(), t0 + 900000000) << "a new sequence";
    EXPECT_EQ(state->lastUpTime(), 0u);
    EXPECT_NE(state->description().find("page:0x0C, usage:0x95"), std::string::npos) << state->description();
    EXPECT_NE(state->description().find("down, no hold"), std::string::npos) << state->description();
}

TEST_F(ButtonKeyStateTest, AButtonThatCannotBeChordedIsIgnoredByTheChord) {
    auto chord = HDRSHLChordedButtonKeyState::create(recorder_);
    // The third argument says whether the button may take part in a chord; false is what makes the
    // chord refuse it.
    auto home = HDRSHLPhysicalButtonKeyState::create(12, 0x44, false, true, time::ticks(), recorder_);
    chord->physicalButtonStateChange(home, time::ticks(), true);
    EXPECT_TRUE(chord->buttons().empty());
    EXPECT_TRUE(logs().contains("received button that can't be chorded!"));
}

}  // namespace
