// The wake-gesture service as a client process sees it: every wake notification arrives as 0 with
// the gesture's date, every sleep as 1; a client that has gone is no longer called.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Whirlex/Wake/WLXWakeGestureMonitor.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSWakeGesture.h"

namespace whirlex {
namespace {

using namespace kestros;

struct Client : wlx::WLXSWakeGestureObserver {
    std::vector<std::pair<uint32_t, double>> heard;
    std::shared_ptr<qpc::ObjectConnection> connection;
    void wakeGestureRecognized(uint32_t gesture, double date) override { heard.emplace_back(gesture, date); }
};

class WakeGestureMonitorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        monitor_ = WLXWakeGestureMonitor::sharedInstance();
        drain();
    }
    void TearDown() override {
        for (auto& c : clients_) c->connection->invalidate();
        clients_.clear();
        drain();
        monitor_.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<Client> connect() {
        auto client = std::make_shared<Client>();
        client->connection = qpc::ObjectConnection::toService(wlx::kWLXSWakeGestureMonitorServiceName);
        EXPECT_NE(client->connection, nullptr);
        client->connection->setRemoteObjectInterface(wlx::WLXSWakeGestureServerInterface());
        client->connection->setExportedInterface(wlx::WLXSWakeGestureObserverInterface());
        client->connection->setExportedObject<wlx::WLXSWakeGestureObserver>(client);
        client->connection->resume();
        client->connection->remoteObjectProxy<wlx::WLXSWakeGestureServer>().call<&wlx::WLXSWakeGestureServer::connect>();
        drain();
        clients_.push_back(client);
        return client;
    }
    void post(const char* name, double date) {
        wlx::WLXPIWeakNotificationCenter::defaultCenter().post(
            name, nullptr, plist::Value::dictionary({{wlx::kWLXSWakeGestureDate, plist::Value::real(date)}}));
        drain();
    }
    std::shared_ptr<WLXWakeGestureMonitor> monitor_;
    std::vector<std::shared_ptr<Client>> clients_;
};

TEST_F(WakeGestureMonitorTest, EveryClientHearsEachGestureWithItsDate) {
    auto first = connect();
    auto second = connect();
    EXPECT_TRUE(logs().contains("client connected to WLXWakeGestureMonitor"));
    EXPECT_EQ(monitor_->clientCount(), 2u);
    post(wlx::kWLXSWakeGestureStateWakeRecognized, 1700000000.5);
    post(wlx::kWLXSWakeGestureStateSleepRecognized, 1700000004.25);
    post(wlx::kWLXSWakeGestureStateWakeRecognized, 1700000010.0);
    const std::vector<std::pair<uint32_t, double>> expected{{0, 1700000000.5}, {1, 1700000004.25}, {0, 1700000010.0}};
    EXPECT_EQ(first->heard, expected);
    EXPECT_EQ(second->heard, expected);
}

TEST_F(WakeGestureMonitorTest, AClientThatWentIsDroppedFromTheSet) {
    auto first = connect();
    auto second = connect();
    first->connection->invalidate();
    drain();
    EXPECT_EQ(monitor_->clientCount(), 1u);
    post(wlx::kWLXSWakeGestureStateWakeRecognized, 1700000000.0);
    EXPECT_TRUE(first->heard.empty());
    EXPECT_EQ(second->heard.size(), 1u);
}

}  // namespace
}  // namespace whirlex
