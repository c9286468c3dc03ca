// The order in which devices hear of the fabric's changes when several threads change it at once
// (a hub serves each connected device on a thread of its own).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kestros/lks/Fabric.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::lks {
namespace {

constexpr auto kWait = std::chrono::seconds(10);

DeviceRecord device(std::string id) { return DeviceRecord{std::move(id), "Device", "Wrist1,1", "acct", true}; }

// A device's side that writes down what it hears; its next device list can be held on the
// thread that delivers it until the test lets it go.
struct HeldStation final : Station {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> lists;
    std::vector<std::string> arrivals;
    std::vector<std::string> completions;
    bool holdNext = false;
    bool holding = false;
    bool released = false;
    std::function<void(const Envelope&)> onDeliver;

    void devicesChanged(const std::vector<Device>& devices) override {
        std::vector<std::string> ids;
        for (auto& d : devices) ids.push_back(d.uniqueIDOverride());
        std::unique_lock l(m);
        if (holdNext) {
            holdNext = false;
            holding = true;
            cv.notify_all();
            cv.wait_for(l, kWait, [&] { return released; });
        }
        lists.push_back(std::move(ids));
    }
    void deliver(const Envelope& e) override {
        {
            std::lock_guard l(m);
            arrivals.push_back(e.payload.getString("n").value_or(""));
        }
        if (onDeliver) onDeliver(e);
    }
    void sendCompleted(const std::string&, const std::string& identifier, bool success,
                       const std::optional<Error>&) override {
        std::lock_guard l(m);
        completions.push_back(identifier + (success ? ":ok" : ":failed"));
    }
    bool waitUntilHolding() {
        std::unique_lock l(m);
        return cv.wait_for(l, kWait, [&] { return holding; });
    }
    void release() {
        std::lock_guard l(m);
        released = true;
        cv.notify_all();
    }
};

Envelope message(std::string n, std::string identifier) {
    Envelope e;
    e.service = "com.quillon.private.alvorn.order";
    e.payload = plist::Value::dictionary({{"n", std::move(n)}});
    e.identifier = std::move(identifier);
    return e;
}

class LksFabricOrderTest : public kestros::testing::DeviceTest {};

// A device joins on one thread and leaves on another before the first thread has told the
// others: the list each of them ends with is the fabric's present one, not the one from the join.
TEST_F(LksFabricOrderTest, TheLastDeviceListADeviceHearsIsThePresentOne) {
    auto fabric = Fabric::create();
    auto watch = std::make_shared<HeldStation>();
    ASSERT_TRUE(fabric->attach(device("WATCH"), watch));
    watch->holdNext = true;

    auto phone = std::make_shared<HeldStation>();
    std::thread joining([&] { EXPECT_TRUE(fabric->attach(device("PHONE"), phone)); });
    ASSERT_TRUE(watch->waitUntilHolding()) << "the join tells the watch of the phone";
    fabric->detach("PHONE");  // the phone's connection ends meanwhile
    watch->release();
    joining.join();

    EXPECT_TRUE(fabric->devicesFor("WATCH").empty());
    std::lock_guard l(watch->m);
    ASSERT_FALSE(watch->lists.empty());
    EXPECT_EQ(watch->lists.back(), std::vector<std::string>{}) << "the watch still lists a device that left";
    EXPECT_EQ(watch->lists.size(), 3u);  // its own join, the phone's join, the phone's leaving
}

// A device that sends from inside a delivery (a scripted peer answering at once) neither stalls
// the fabric nor loses the outcome of its own send, which follows the delivery it was made in.
TEST_F(LksFabricOrderTest, ASendMadeWhileADeliveryRunsCompletesAfterIt) {
    auto fabric = Fabric::create();
    auto phone = std::make_shared<HeldStation>();
    auto watch = std::make_shared<HeldStation>();
    ASSERT_TRUE(fabric->attach(device("PHONE"), phone));
    ASSERT_TRUE(fabric->attach(device("WATCH"), watch));
    watch->onDeliver = [&](const Envelope& e) {
        if (e.payload.getString("n") == "ping") {
            EXPECT_TRUE(fabric->send("WATCH", {"device:PHONE"}, message("pong", "w1")));
        }
    };
    ASSERT_TRUE(fabric->send("PHONE", {"device:WATCH"}, message("ping", "p1")));

    std::scoped_lock l(phone->m, watch->m);
    EXPECT_EQ(watch->arrivals, std::vector<std::string>{"ping"});
    EXPECT_EQ(phone->arrivals, std::vector<std::string>{"pong"});
    EXPECT_EQ(phone->completions, std::vector<std::string>{"p1:ok"});
    EXPECT_EQ(watch->completions, std::vector<std::string>{"w1:ok"});
}

}  // namespace
}  // namespace kestros::lks
