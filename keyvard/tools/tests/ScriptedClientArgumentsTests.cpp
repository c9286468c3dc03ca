// The scripted client refuses malformed arguments with the usage status (2) before it connects,
// instead of running with a value it made up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyvard/testing/KeyvardProcessFixture.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using ScriptedClientArgumentsTest = kestros::testing::DeviceTest;

TEST_F(ScriptedClientArgumentsTest, MalformedValuesStopTheRunWithTheUsageStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // A short time-out of its own everywhere: a client that went on anyway finds no daemon.
    const Case cases[] = {
        {"context identifier not a UUID", {"--context-id", "not-a-uuid", "--timeout", "1"}},
        {"capability a word", {"--capability", "three", "--timeout", "1"}},
        {"capability with trailing text", {"--capability", "3x", "--timeout", "1"}},
        {"capability empty", {"--capability", "", "--timeout", "1"}},
        {"attempts a word", {"--max-attempts", "few", "--timeout", "1"}},
        {"service type a word", {"--mark-in-use", "messages", "--timeout", "1"}},
        {"time-out a word", {"--capability", "1", "--timeout", "soon"}},
        {"value missing", {"--timeout", "1", "--capability"}},
        {"unknown option", {"--timeout", "1", "--colour", "blue"}},
        {"code a word", {"--validate-code", "twelve", "--timeout", "1"}},
        {"code beyond 32 bits", {"--validate-code", "4294967296", "--timeout", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{KEYVARD_CLIENT_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const keyvard::testing::ProgramRun run = keyvard::testing::runToEnd(root(), args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_FALSE(run.has("done")) << run.output;
    }
}

}  // namespace
