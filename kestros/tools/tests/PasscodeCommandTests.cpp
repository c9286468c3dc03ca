// kestrosctl passcode and airplane: what they change as the device's programs see it, and that a
// passcode goes in only through standard input and never comes out.
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace keybag = kestros::security::keybag;

// run() swaps the buffers of the standard streams for string streams, so a command can be fed a
// passcode and its output collected without a real terminal. The passcode test goes through a
// chain of commands on one keybag and then asks the keybag itself; the airplane test reads the
// radio preferences after each switch.
class PasscodeCommandTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Derivation work grows with the number of rounds, so a low count keeps setting and
        // verifying quick.
        keybag::setKeyDerivationRounds(100);
    }
    // Runs one command with input on standard input; answers its exit status, *out what it printed.
    int run(int (*command)(const kestrosctl::Args&), kestrosctl::Args args, const std::string& input = "",
            std::string* out = nullptr) {
        std::istringstream in(input);
        std::ostringstream printed, errors;
        auto* oldIn = std::cin.rdbuf(in.rdbuf());
        auto* oldOut = std::cout.rdbuf(printed.rdbuf());
        auto* oldErr = std::cerr.rdbuf(errors.rdbuf());
        int status = command(args);
        // The old buffers must go back before this function returns, because the string streams
        // die with it and the global streams would be left pointing at them.
        std::cin.rdbuf(oldIn);
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
        // Standard output comes first and errors after it, whatever order they were written in.
        if (out) *out = printed.str() + errors.str();
        return status;
    }
};

TEST_F(PasscodeCommandTest, SetsLocksAndClearsThePasscodeTakenFromStandardInput) {
    // The rows depend on their order. The passcode set in the third row is locked by the fourth
    // and stays locked through boot and state, until clear removes it. A passcode given as an
    // argument is refused with the usage text.
    struct Case {
        kestrosctl::Args args;
        std::string input;
        int status;
        const char* printed;
    } cases[] = {
        {{"set"}, "", 1, "kestrosctl: passcode set: no passcode on standard input\n"},
        {{"set", "5551"}, "", 1, "usage: kestrosctl passcode set [--alphanumeric] | clear | lock | boot | state\n"},
        {{"set"}, "5551\n", 0, "unlocked\n"},
        {{"lock"}, "", 0, "locked\n"},
        {{"boot"}, "", 0, "locked\n"},
        {{"state"}, "", 0, "locked\n"},
        {{"clear"}, "", 0, "no passcode\n"},
        {{"set", "--alphanumeric"}, "Example5\n", 0, "unlocked\n"},
    };
    for (auto& c : cases) {
        std::string out;
        EXPECT_EQ(run(kestrosctl::runPasscode, c.args, c.input, &out), c.status) << c.args[0];
        EXPECT_EQ(out, c.printed) << c.args[0];
    }
    EXPECT_EQ(keybag::unlockScreenType(), 2);
    // The input ended in a newline, yet the passcode verifies without it, so the command must
    // strip the line end.
    EXPECT_TRUE(keybag::verifyPasscode("Example5"));
}

TEST_F(PasscodeCommandTest, TurnsAirplaneModeOnAndOff) {
    std::string out;
    EXPECT_EQ(run(kestrosctl::runAirplane, {"on"}, "", &out), 0);
    EXPECT_EQ(out, "airplane mode on\n");
    // A new preferences object is made for each check, so the answer cannot be a value held by an
    // earlier one.
    EXPECT_TRUE(kestros::device::RadiosPreferences(nullptr, nullptr).airplaneMode());
    EXPECT_EQ(run(kestrosctl::runAirplane, {"off"}, "", &out), 0);
    EXPECT_FALSE(kestros::device::RadiosPreferences(nullptr, nullptr).airplaneMode());
    EXPECT_EQ(run(kestrosctl::runAirplane, {"up"}, "", &out), 1);
}

}  // namespace
