/*
 * Drives SRArgumentParser through a small subclass that records which option actions ran and
 * whether run() was reached. Each command line goes through runInstance(), which checks the whole
 * line, then performs the actions in order, then calls run(). A refused line must therefore leave
 * no trace but a non-zero result and, where checked, an error text. The last test covers the log
 * mask, which is shared by the whole process.
 */
#include "kestros/accessibility/SRArgumentParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/accessibility/SRLog.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::accessibility {
namespace {

// A start-up object like the screen reader's: options q, n and l (logmask).
class Startup : public SRArgumentParser {
public:
    Startup(int argc, char** argv) : SRArgumentParser(argc, argv) {
        // A non-empty name means the option takes an argument; q and n have an empty one and take
        // none. The "?" would show up in the recorded actions if the argument ever came through
        // empty.
        registerOption('l', "logmask", [this](const auto& a) { return note("l=" + a.value_or("?")); },
                       "comma separated list of log masks (mask1,mask2,...).", false);
        registerOption('q', "", [this](const auto&) { return note("q"); }, "mute speech", false);
        registerOption('n', "", [this](const auto&) { return note("n"); }, "mute sound", false);
    }
    std::string processIdentifier() const override { return "com.quillon.Test"; }
    std::string versionString() const override { return "Test.  Version 1.0."; }
    std::string commandPath() const override { return "/bin/test"; }
    int run() override {
        // The base run comes first and a non-zero result ends here, so the flag is set only when
        // the base agreed to go on.
        int base = SRArgumentParser::run();
        if (base != 0) return base;
        ran = true;
        return 0;
    }
    // Returns true so that a recorded action counts as successful and the next one may run.
    bool note(std::string what) {
        actions.push_back(std::move(what));
        return true;
    }
    std::vector<std::string> actions;
    bool ran = false;
};

// Builds a C-style argv from strings: mutable pointers plus a closing null that argc() does not
// count. The pointers refer to this object's own strings, so it must outlive any use of argv().
struct Argv {
    explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
        for (auto& w : words_) ptrs_.push_back(w.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> ptrs_;
};

class SRArgumentParserTest : public testing::DeviceTest {
protected:
    // The argument array lives only until this returns; afterwards tests look at strings and flags
    // kept by the returned object.
    std::shared_ptr<Startup> start(std::vector<std::string> words, int* result) {
        Argv a(std::move(words));
        auto s = std::make_shared<Startup>(a.argc(), a.argv());
        *result = SRArgumentParser::runInstance(s);
        return s;
    }
};

TEST_F(SRArgumentParserTest, RunsTheActionsInOrderThenRun) {
    // Starts at -1 so that a 0 can only have come from the run.
    int result = -1;
    auto s = start({"spt", "-q", "-n", "-l", "a,b"}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s->actions, (std::vector<std::string>{"q", "n", "l=a,b"}));
    EXPECT_TRUE(s->ran);
}

TEST_F(SRArgumentParserTest, GroupedAndJoinedForms) {
    int result = -1;
    // "-qn" stands for "-q -n", and "-la,b" for "-l a,b". The word that belongs to no option
    // becomes an operand, while the program name does not.
    auto s = start({"spt", "-qn", "-la,b", "rest"}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s->actions, (std::vector<std::string>{"q", "n", "l=a,b"}));
    EXPECT_EQ(s->operands(), (std::vector<std::string>{"rest"}));
}

TEST_F(SRArgumentParserTest, AnUnknownOptionRefusesTheWholeLine) {
    int result = -1;
    auto s = start({"spt", "-q", "-z"}, &result);
    EXPECT_NE(result, 0);
    // The valid -q comes before the unknown option, yet its action did not run: nothing is
    // performed until the whole line has been accepted.
    EXPECT_TRUE(s->actions.empty());
    EXPECT_FALSE(s->ran);
    EXPECT_NE(s->parseError().find("-z"), std::string::npos);
}

TEST_F(SRArgumentParserTest, AMissingArgumentRefusesTheWholeLine) {
    int result = -1;
    auto s = start({"spt", "-q", "-l"}, &result);
    // -l is the last word, so there is nothing left to serve as its argument; the error names the
    // argument that is absent.
    EXPECT_EQ(result, kSRUsageExit);
    EXPECT_TRUE(s->actions.empty());
    EXPECT_FALSE(s->ran);
    EXPECT_NE(s->parseError().find("logmask"), std::string::npos);
}

TEST_F(SRArgumentParserTest, ARequiredOptionMustBeGiven) {
    Argv a({"spt", "-q"});
    auto s = std::make_shared<Startup>(a.argc(), a.argv());
    // Added after construction but still enforced, because the line is judged in runInstance() and
    // not in the constructor.
    s->registerOption('r', "", [](const auto&) { return true; }, "required", true);
    EXPECT_EQ(SRArgumentParser::runInstance(s), kSRUsageExit);
    EXPECT_TRUE(s->actions.empty());
    EXPECT_FALSE(s->ran);
}

TEST_F(SRArgumentParserTest, HelpOnlyPrintsTheUsage) {
    int result = -1;
    auto s = start({"spt", "--help"}, &result);
    // Help ends with the same exit code as a misused line, and run() is not reached.
    EXPECT_EQ(result, kSRUsageExit);
    EXPECT_FALSE(s->ran);
    EXPECT_NE(s->usage().find("-l logmask"), std::string::npos);
    EXPECT_NE(s->usage().find("Test.  Version 1.0."), std::string::npos);
}

TEST_F(SRArgumentParserTest, StopReachesTheRunningInstance) {
    // With no instance running there is nothing to stop, which is reported as false.
    EXPECT_FALSE(SRArgumentParser::stopCurrent());
    class Stopping : public Startup {
    public:
        using Startup::Startup;
        int run() override {
            // Called from inside run(), where this object is the current instance, so the request
            // must show up in its own isStopped().
            stoppedFromRun = SRArgumentParser::stopCurrent() && isStopped();
            return 0;
        }
        bool stoppedFromRun = false;
    };
    Argv a({"spt"});
    auto s = std::make_shared<Stopping>(a.argc(), a.argv());
    EXPECT_EQ(SRArgumentParser::runInstance(s), 0);
    EXPECT_TRUE(s->stoppedFromRun);
    // The current instance is cleared once runInstance() returns, so a later stop cannot reach a
    // finished object.
    EXPECT_EQ(SRArgumentParser::current(), nullptr);
}

TEST_F(SRArgumentParserTest, LogSetUpFromMaskKeys) {
    // Clears the shared mask so that earlier tests cannot influence the checks.
    SRLogSetMask(0);
    EXPECT_FALSE(SRLogEnabled(kSRLogSpeech, 3));
    EXPECT_TRUE(SRLogEnabled(kSRLogSpeech, 1));  // levels 0-2 are always on
    EXPECT_TRUE(SRLogSetUp({"speech", "Elements"}));
    EXPECT_TRUE(SRLogEnabled(kSRLogSpeech, 3));
    EXPECT_TRUE(SRLogEnabled(kSRLogElements, 5));
    EXPECT_FALSE(SRLogEnabled(kSRLogOutput, 3));
    // The unknown key makes the result false and is logged, but the other key still takes effect:
    // output logging is on afterwards.
    EXPECT_FALSE(SRLogSetUp({"bogus", "0x8"}));
    EXPECT_TRUE(SRLogEnabled(kSRLogOutput, 3));
    EXPECT_TRUE(logs().contains("bogus"));
    int built = 0;
    // The increment sits in the macro's arguments on purpose: if they were evaluated while the
    // category is off, the counter would move.
    SR_LOG(kSRLogSound, 3, "{}", ++built);
    EXPECT_EQ(built, 0);  // not formatted while off
    SR_LOG(kSRLogSpeech, 3, "spoke {}", ++built);
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(logs().contains("spoke 1"));
    // "none" empties the mask, which also leaves it clear for whatever runs next.
    EXPECT_TRUE(SRLogSetUp({"none"}));
    EXPECT_EQ(SRLogCurrentMask(), 0u);
}

}  // namespace
}  // namespace kestros::accessibility
