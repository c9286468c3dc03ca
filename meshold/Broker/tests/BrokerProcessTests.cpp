// The broker as another program sees it: meshold under the launcher, asked by kestrosctl over the
// daemon's service, with kestrosctl's own (lack of) entitlements.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

extern char** environ;

namespace {

using kestros::plist::Value;
using namespace meshold::testing;

class BrokerProcessTest : public MesholdUnderLauncherTest {
protected:
    BrokerProcessTest() : MesholdUnderLauncherTest(Value::dictionary({})) {}

    // What `kestrosctl send com.quillon.meshold json` prints; empty when it failed.
    std::string send(const std::string& json) {
        std::vector<std::string> args = {KESTROSCTL_BINARY, "send", kDaemon, json, "--timeout", "20"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string rootVariable = "KESTROS_ROOT=" + root().string();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("KESTROS_ROOT=", 0) != 0) env.push_back(*e);
        env.push_back(rootVariable.data());
        env.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        char buffer[512];
        ssize_t n;
        while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        close(out[0]);
        if (spawned != 0) return {};
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
    }
    static std::string compact(std::string text) {
        std::string out;
        for (char c : text)
            if (c != ' ' && c != '\n' && c != '\t') out += c;
        return out;
    }
};

TEST_F(BrokerProcessTest, RequestsWithoutHandlerOrEntitlementAreAnsweredWithTheirErrors) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);

    // A type without a handler of its own, for an endpoint this client never made.
    const std::string unknown = compact(send(R"({"type": {"$uint64": 7}, "endpoint_id": {"$uint64": 77}})"));
    EXPECT_NE(unknown.find(R"("type":{"$uint64":10000})"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find(R"("error":45)"), std::string::npos) << unknown;

    // kestrosctl may not turn opportunistic use off.
    const std::string opportunistic =
        compact(send(R"({"type": {"$uint64": 200}, "ifindex": 1, "op_disable": true})"));
    EXPECT_NE(opportunistic.find(R"("error":1)"), std::string::npos) << opportunistic;
    EXPECT_EQ(opportunistic.find("op_count"), std::string::npos) << opportunistic;
}

}  // namespace
