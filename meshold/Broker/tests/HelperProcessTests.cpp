// The connection-less endpoints as another program sees them: meshold under the launcher, a
// separate client process that asks for a path watch and a network monitor, and the monitor's
// probe answered by an HTTP server on loopback in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/RunLoop.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

namespace {

using kestros::plist::Value;
using namespace meshold::testing;

// The probe server, on a thread of its own with its own run loop.
struct ProbeServer {
    ProbeServer() {
        thread = std::thread([this] {
            loop = kestros::runloop::RunLoop::current();
            kestros::net::LoopbackHttpServer server([this](const kestros::net::LoopbackHttpServer::Request& r) {
                std::lock_guard lock(mutex);
                targets.push_back(r.target);
                kestros::net::LoopbackHttpServer::Response response;
                response.status = 204;
                response.reason = "No Content";
                return response;
            });
            server.schedule(loop, kestros::runloop::kDefaultMode);
            port = server.port();
            // Without a time-out: a timed run would move this process's manual clock on.
            while (!stopping) loop->runInMode(kestros::runloop::kDefaultMode, kestros::runloop::kForever, true);
        });
        while (!port) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ProbeServer() {
        stopping = true;
        loop->stop();
        thread.join();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return targets;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port.load()) + path; }
    std::thread thread;
    kestros::runloop::RunLoopPtr loop;
    std::atomic<uint16_t> port{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::string> targets;
};

class HelperProcessTest : public MesholdUnderLauncherTest {
protected:
    HelperProcessTest() : MesholdUnderLauncherTest(Value::dictionary({})) {}
    void TearDown() override {
        MesholdUnderLauncherTest::TearDown();
        server.reset();
    }
    std::unique_ptr<ProbeServer> server = std::make_unique<ProbeServer>();
};

TEST_F(HelperProcessTest, APathWatchAndAProbedMonitorAnswerAnotherProcess) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    const std::string printed = runOnDeviceRoot(root(), {installedClient(HELPER_CLIENT_BINARY), server->url("/probe")});
    EXPECT_EQ(printed, "watch 1 status 1 interface 1\nmonitor 1 result 1000001\n") << harness.output(kDaemon);
    EXPECT_EQ(server->seen(), std::vector<std::string>{"/probe"}) << "the monitor's probe reached the server";
}

// The device's SOCKS proxy needs a user name and password. A path watch never connects through
// it, so the path the other process is sent names the proxy but carries neither.
TEST_F(HelperProcessTest, APathWatchIsToldTheProxyWithoutItsCredentials) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    namespace net = kestros::net;
    ASSERT_TRUE(net::setSimulatedSystemProxies(Value::dictionary({{net::kProxiesSOCKSEnable, Value::integer(int64_t(1))},
                                                                  {net::kProxiesSOCKSProxy, Value("sx.corp.lan")},
                                                                  {net::kProxiesSOCKSPort, Value::integer(int64_t(1080))},
                                                                  {net::kProxiesSOCKSUser, Value("quayside")},
                                                                  {net::kProxiesSOCKSPassword, Value("tide-table-7")}})));
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.proxy_count") == 1; })) << harness.output(kDaemon);
    const std::string printed = runOnDeviceRoot(root(), {installedClient(HELPER_CLIENT_BINARY), "proxies"});
    EXPECT_EQ(printed, "proxy 3002 sx.corp.lan user 0 password 0\n") << harness.output(kDaemon);
}

}  // namespace
