// kestrosctl dnd and orientation: what the board and the sensor report after each command, what
// the commands print, and how they refuse wrong words.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/device/SimulatedOrientation.h"
#include "kestros/postrel/BehaviorOverrides.h"
#include "kestros/testing/DeviceTest.h"

namespace {

// Runs the dnd and orientation commands through one helper and compares their words with what the
// notification board and the simulated sensor report. Both commands have the same signature, so
// run() takes the command as a pointer. The board is a shared object of the process, and a change
// to it is read only after the queue has been drained.
class DndCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(int (*command)(const kestrosctl::Args&), kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int status = command(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(DndCommandTest, SwitchesTheBoardsQuietModeOnAndOff) {
    // Taken by reference: the command works on this same shared board, so its effect can be read
    // here without going through "state".
    auto& board = kestros::postrel::PSTBehaviorOverrideBoard::shared();
    EXPECT_FALSE(board.isQuietModeActive());
    EXPECT_EQ(run(kestrosctl::runDnd, {"state"}), (std::pair<int, std::string>{0, "off\n"}));
    EXPECT_EQ(run(kestrosctl::runDnd, {"on"}), (std::pair<int, std::string>{0, "dnd on\n"}));
    // The switch reaches the board through queued work, so it is drained before the board is
    // asked.
    drain();
    EXPECT_TRUE(board.isQuietModeActive());
    EXPECT_EQ(run(kestrosctl::runDnd, {"state"}), (std::pair<int, std::string>{0, "on\n"}));
    EXPECT_EQ(run(kestrosctl::runDnd, {"off"}), (std::pair<int, std::string>{0, "dnd off\n"}));
    drain();
    // The shared board outlives this test, so ending with quiet mode off also leaves it as the
    // other tests expect it.
    EXPECT_FALSE(board.isQuietModeActive());
}

TEST_F(DndCommandTest, SetsTheSimulatedOrientation) {
    // "none" is what the command prints while nothing is set; the refusal test shows that it is
    // not accepted as a word to set.
    EXPECT_EQ(run(kestrosctl::runOrientation, {"state"}), (std::pair<int, std::string>{0, "none\n"}));
    EXPECT_EQ(run(kestrosctl::runOrientation, {"landscape-left"}), (std::pair<int, std::string>{0, "orientation landscape-left\n"}));
    EXPECT_EQ(kestros::device::simulatedOrientation(), kestros::device::kDeviceOrientationLandscapeLeft);
    EXPECT_EQ(run(kestrosctl::runOrientation, {"state"}), (std::pair<int, std::string>{0, "landscape-left\n"}));
}

TEST_F(DndCommandTest, RefusesWrongWordsAndChangesNothing) {
    // Each row names its own command and usage line, so a refusal that printed the other command's
    // usage would fail.
    struct Case {
        int (*command)(const kestrosctl::Args&);
        kestrosctl::Args args;
        const char* usage;
    } cases[] = {
        {kestrosctl::runDnd, {}, "usage: kestrosctl dnd"},
        {kestrosctl::runDnd, {"maybe"}, "usage: kestrosctl dnd"},
        {kestrosctl::runDnd, {"on", "off"}, "usage: kestrosctl dnd"},
        {kestrosctl::runOrientation, {}, "usage: kestrosctl orientation"},
        {kestrosctl::runOrientation, {"sideways"}, "usage: kestrosctl orientation"},
        {kestrosctl::runOrientation, {"none"}, "usage: kestrosctl orientation"},
    };
    for (const auto& c : cases) {
        // The helper also refills err_, so the usage checked below belongs to this row.
        auto [status, out] = run(c.command, c.args);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err_.find(c.usage), std::string::npos) << err_;
    }
    // "on off" starts with a valid word; quiet mode still being off shows that it was not obeyed
    // before the refusal.
    EXPECT_FALSE(kestros::postrel::PSTBehaviorOverrideBoard::shared().isQuietModeActive());
    // An empty optional means that no orientation was ever set, which differs from having one set
    // to a default.
    EXPECT_EQ(kestros::device::simulatedOrientation(), std::nullopt);
}

}  // namespace
