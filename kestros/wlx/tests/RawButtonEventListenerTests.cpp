// The raw button bridge: listeners added by plug-ins reach the service the shell gave it, while
// that service lives.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSRawButtonEventListener.h"

namespace kestros::wlx {
namespace {

struct Listener : WLXSRawButtonEventListener {
    void sendEvent(int, int) override {}
};

// A service that records what reaches it.
struct RecordingService : WLXSRawButtonEventListenerService {
    std::vector<std::string> calls;
    // The listener is kept as a weak reference, so recording it does not extend its life, and a
    // test can lock it later to see which object arrived.
    std::vector<std::weak_ptr<WLXSRawButtonEventListener>> listeners;
    void addEventListener(std::weak_ptr<WLXSRawButtonEventListener> listener) override {
        calls.push_back("add");
        listeners.push_back(std::move(listener));
    }
    void removeEventListener(const WLXSRawButtonEventListener*) override { calls.push_back("remove"); }
};

class RawButtonBridgeTest : public testing::DeviceTest {
protected:
    void TearDown() override {
        // The bridge is shared by the whole process, so a service left in place would still be set
        // when the next test starts.
        WLXSRawButtonEventListenerBridge::shared().setService({});
        DeviceTest::TearDown();
    }
};

TEST_F(RawButtonBridgeTest, ListenersReachTheServiceWhileItLives) {
    auto& bridge = WLXSRawButtonEventListenerBridge::shared();
    auto listener = std::make_shared<Listener>();
    bridge.setService({});
    EXPECT_FALSE(bridge.addEventListener(listener)) << "no service: nothing added";
    bridge.removeEventListener(listener.get());

    auto service = std::make_shared<RecordingService>();
    bridge.setService(service);
    EXPECT_EQ(bridge.service(), service);
    EXPECT_TRUE(bridge.addEventListener(listener));
    ASSERT_EQ(service->listeners.size(), 1u);
    EXPECT_EQ(service->listeners[0].lock(), listener);
    EXPECT_FALSE(bridge.addEventListener(std::weak_ptr<WLXSRawButtonEventListener>{})) << "a listener already gone";
    // Of the calls made so far, two should be on record: the accepted add and this removal. The
    // add and removal made before there was a service, the add of an expired listener and the
    // removal of nullptr below must leave no trace.
    bridge.removeEventListener(listener.get());
    bridge.removeEventListener(nullptr);
    EXPECT_EQ(service->calls, (std::vector<std::string>{"add", "remove"}));

    // This drops the last strong reference, so the service is destroyed here and the bridge's weak
    // one can no longer be locked.
    service.reset();
    EXPECT_EQ(bridge.service(), nullptr) << "the bridge holds its service weakly";
    EXPECT_FALSE(bridge.addEventListener(listener));
}

TEST_F(RawButtonBridgeTest, AnotherThreadsListenerIsAddedOnTheMainThread) {
    auto& bridge = WLXSRawButtonEventListenerBridge::shared();
    auto service = std::make_shared<RecordingService>();
    bridge.setService(service);
    auto listener = std::make_shared<Listener>();
    bool added = false;
    // The join comes before the checks, so the plain bool needs no lock, and both calls have been
    // made by the time the main queue is drained.
    std::thread([&] {
        added = bridge.addEventListener(listener);
        bridge.removeEventListener(listener.get());
    }).join();
    // True only says that the add was accepted. The service has not seen it yet and gets both
    // calls, in the order they were made, once drain() runs the main queue.
    EXPECT_TRUE(added);
    EXPECT_TRUE(service->calls.empty()) << "the service is only touched on the main thread";
    drain();
    EXPECT_EQ(service->calls, (std::vector<std::string>{"add", "remove"}));
}

}  // namespace
}  // namespace kestros::wlx
