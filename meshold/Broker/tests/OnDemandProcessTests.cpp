// A launch-on-demand job between real processes: meshold under the launcher, a user event agent
// process, a client that leaves its labelled connection behind, and the relaunched client that
// checks it out. The peer program is installed in the device root with the agent's entitlement,
// and runs from there as on a device; the build's own file, outside the root, is not it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

extern char** environ;

namespace {

using kestros::plist::Value;
using namespace meshold::testing;

constexpr const char* kLabel = "com.example.harbour.sync";

struct Spawned {
    pid_t pid = 0;
    int out = -1;
};

class OnDemandProcessTest : public MesholdUnderLauncherTest {
protected:
    OnDemandProcessTest() : MesholdUnderLauncherTest(Value::dictionary({})) {}

    void SetUp() override {
        MesholdUnderLauncherTest::SetUp();
        if (HasFatalFailure()) return;
        installed_ = kestros::root::path("/usr/libexec/ondemandpeer");
        std::filesystem::create_directories(installed_.parent_path());
        std::filesystem::copy_file(ONDEMAND_PEER_BINARY, installed_);
        const auto table = kestros::root::path("/System/Library/Kestros/Entitlements/ondemandpeer.plist");
        ASSERT_TRUE(kestros::plist::writeFile(
            table, Value::dictionary({{"com.quillon.meshold.user_event_agent", Value(true)}}), kestros::plist::Format::Xml));
    }

    // The installed peer, or the build's file (outside the root) when fromBuild.
    Spawned spawnPeer(std::vector<std::string> args, bool fromBuild = false) {
        args.insert(args.begin(), fromBuild ? std::string(ONDEMAND_PEER_BINARY) : installed_.string());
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
        Spawned s;
        const int spawned = posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            return {};
        }
        s.out = out[0];
        return s;
    }
    // Reads until the text was printed (or the output ends); what was read.
    static std::string readUntil(const Spawned& s, std::string_view text) {
        std::string got;
        char c;
        while (got.find(text) == std::string::npos && read(s.out, &c, 1) == 1) got += c;
        return got;
    }
    // The rest of the output; empty unless the peer exits with 0.
    static std::string finish(Spawned& s, std::string got = {}) {
        if (s.out < 0) return {};
        char buffer[256];
        ssize_t n;
        while ((n = read(s.out, buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
        close(s.out);
        s.out = -1;
        int status = 0;
        waitpid(s.pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : std::string();
    }
    // The port of a loopback listener the test keeps open.
    static std::string openListener(int& listener) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0) return {};
        socklen_t length = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
        return std::to_string(ntohs(a.sin_port));
    }

    std::filesystem::path installed_;
};

TEST_F(OnDemandProcessTest, ALeftConnectionLaunchesItsClientWhichChecksItOut) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string port = std::to_string(ntohs(a.sin_port));

    Spawned agent = spawnPeer({"agent", "ondemandpeer", "9001"});
    ASSERT_GE(agent.out, 0);
    std::string agentOutput = readUntil(agent, "checked in\n");
    ASSERT_NE(agentOutput.find("checked in"), std::string::npos);

    Spawned client = spawnPeer({"checkin", kLabel, port});
    EXPECT_EQ(finish(client), "started\n");
    // The client left: the daemon connects on its account and asks the agent to launch it.
    EXPECT_NE(finish(agent, agentOutput).find("launch token 9001"), std::string::npos) << harness.output(kDaemon);

    Spawned relaunched = spawnPeer({"checkout", kLabel});
    EXPECT_EQ(finish(relaunched), "error 0 tc_event 1\n") << harness.output(kDaemon);
    ::close(listener);
}

// The peer's own file run from the build, outside the root, is not the installed agent: its
// check-in is refused, and the left connection's launch finds no agent to ask.
TEST_F(OnDemandProcessTest, TheAgentProgramRunFromOutsideTheRootIsNotTheAgent) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    int listener = -1;
    const std::string port = openListener(listener);
    ASSERT_FALSE(port.empty());

    Spawned outside = spawnPeer({"agent", "ondemandpeer", "9001"}, true);
    ASSERT_GE(outside.out, 0);
    std::string outsideOutput = readUntil(outside, "checked in\n");
    ASSERT_NE(outsideOutput.find("checked in"), std::string::npos);
    EXPECT_TRUE(harness.waitForOutput(kDaemon, "can't check in as user event agent without "
                                               "com.quillon.meshold.user_event_agent entitlement"))
        << harness.output(kDaemon);

    Spawned client = spawnPeer({"checkin", kLabel, port});
    EXPECT_EQ(finish(client), "started\n");
    EXPECT_TRUE(harness.waitForOutput(kDaemon, "no user event agent")) << harness.output(kDaemon);
    // It still waits for a launch it is never sent.
    ::kill(outside.pid, SIGKILL);
    char c;
    while (::read(outside.out, &c, 1) == 1) outsideOutput += c;
    ::close(outside.out);
    ::waitpid(outside.pid, nullptr, 0);
    EXPECT_EQ(outsideOutput.find("launch token"), std::string::npos) << outsideOutput;
    ::close(listener);
}

}  // namespace
