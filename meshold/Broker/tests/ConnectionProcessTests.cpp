// A client connection as another program sees it: meshold under the launcher, a separate client
// process that starts a connection to a loopback host and is sent its path.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

extern char** environ;

namespace {

using kestros::plist::Value;
using namespace meshold::testing;

class ConnectionProcessTest : public MesholdUnderLauncherTest {
protected:
    ConnectionProcessTest() : MesholdUnderLauncherTest(Value::dictionary({})) {}

    // What the client prints; empty when it failed.
    std::string runClient() {
        std::vector<std::string> args = {PATH_UPDATE_CLIENT_BINARY};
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
};

TEST_F(ConnectionProcessTest, AConnectionToALoopbackHostIsSentItsSatisfiedPath) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    const std::string printed = runClient();
    EXPECT_EQ(printed, "endpoint_id 1 status 1 interface 1\n") << harness.output(kDaemon);
}

}  // namespace
