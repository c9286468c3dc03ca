// The endpoint list between real processes: meshold under the launcher, its settings pointing the
// fetcher at an HTTP server on loopback in this process; an entitled client's tester request
// makes the first fetch, and the daemon fetches again when the list's "ttl" runs out.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

extern char** environ;

namespace {

using kestros::plist::Value;
using namespace meshold::testing;

// The list server, on a thread of its own with its own run loop.
struct ListServer {
    ListServer() {
        thread = std::thread([this] {
            loop = kestros::runloop::RunLoop::current();
            kestros::net::LoopbackHttpServer server([this](const kestros::net::LoopbackHttpServer::Request& r) {
                std::lock_guard lock(mutex);
                requests.push_back(r.target + " " + r.header("User-Agent").value_or(""));
                const std::string body = R"({"ttl": 1, "serial": )" + std::to_string(requests.size()) +
                                         R"(, "endpoints": [{"ipv4": "127.0.0.1", "port": 8443}]})";
                kestros::net::LoopbackHttpServer::Response response;
                response.body.assign(body.begin(), body.end());
                return response;
            });
            server.schedule(loop, kestros::runloop::kDefaultMode);
            ready = true;
            port = server.port();
            // Without a time-out: under this process's manual clock a timed run moves the clock on,
            // and a clock racing ahead fires the launcher's exit time-out (a SIGKILL) before the
            // daemon has had the real time to exit on SIGTERM.
            while (!stopping) loop->runInMode(kestros::runloop::kDefaultMode, kestros::runloop::kForever, true);
        });
        while (!port) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ListServer() {
        stopping = true;
        // Ends the run in progress, or the next one when the thread is between runs.
        loop->stop();
        thread.join();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::thread thread;
    kestros::runloop::RunLoopPtr loop;
    std::atomic<uint16_t> port{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> ready{false};
    std::mutex mutex;
    std::vector<std::string> requests;
};

ListServer* gServer = nullptr;

Value settingsForServer() {
    gServer = new ListServer();
    return Value::dictionary(
        {{"pandrel_url", Value("http://127.0.0.1:" + std::to_string(gServer->port.load()) + "/pandrel")}});
}

class PandrelProcessTest : public MesholdUnderLauncherTest {
protected:
    PandrelProcessTest() : MesholdUnderLauncherTest(settingsForServer()) {}
    ~PandrelProcessTest() override {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override {
        MesholdUnderLauncherTest::SetUp();
        // kestrosctl may receive the lists: its copy installed in the root, as on a device.
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_BINARY,
                                              Value::dictionary({{"com.quillon.meshold.fetch_pandrel", Value(true)}})));
    }
    void TearDown() override {
        // Both programs end on SIGTERM by themselves, not through the launcher's SIGKILL.
        if (!daemonStopped) {
            EXPECT_EQ(harness.stop(kDaemon), 0) << harness.output(kDaemon);
        }
        EXPECT_EQ(harness.stop(kHelper), 0) << harness.output(kHelper);
        MesholdUnderLauncherTest::TearDown();
    }
    // The metrics file's submissions under one identifier.
    static size_t submissionsOf(uint32_t metric) {
        std::ifstream in(kestros::root::path("/var/log/metrics.log"));
        const std::string key = "\"metric\":" + std::to_string(metric) + ",";
        size_t count = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"kind\":\"submission\"") != std::string::npos && line.find(key) != std::string::npos)
                ++count;
        return count;
    }
    bool daemonStopped = false;
    // What `kestrosctl send com.quillon.meshold json` prints; empty when it failed.
    std::string send(const std::string& json) {
        std::vector<std::string> args = {kestros::testing::installedProgram(KESTROSCTL_BINARY), "send", kDaemon, json,
                                         "--timeout", "20"};
        return runOnDeviceRoot(root(), std::move(args));
    }
};

TEST_F(PandrelProcessTest, TheListIsFetchedFromTheServerAndAgainAtItsTTL) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    EXPECT_TRUE(gServer->seen().empty());  // no client yet: nothing fetched
    const std::string reply = send(R"({"type": {"$uint64": 27}, "endpoint_id": {"$uint64": 5}})");
    EXPECT_NE(reply.find("10000"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("\"error\""), std::string::npos) << reply;
    ASSERT_TRUE(eventually([] { return gServer->seen().size() >= 2; })) << harness.output(kDaemon);
    for (const auto& r : gServer->seen()) EXPECT_EQ(r.rfind("/pandrel meshold/", 0), 0u) << r;

    // At SIGTERM the fetcher's counters go to the metrics service, once.
    EXPECT_EQ(submissionsOf(0x290001), 0u) << "nothing before the stop";
    EXPECT_EQ(harness.stop(kDaemon), 0) << harness.output(kDaemon);
    daemonStopped = true;
    EXPECT_EQ(submissionsOf(0x290001), 1u) << harness.output(kDaemon);
}

}  // namespace
