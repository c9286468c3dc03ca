/*
 * Drives the link that turns Wi-Fi status and airplane mode into radio events, and compares the
 * global events it fires, as text and mostly in firing order. Input arrives in two ways: as values
 * a separate publisher puts on the property bus, and as the dataWifiAvailable event. take() drains
 * the queues and empties the record, so each comparison covers just what fired since the one
 * before.
 */
#include "QRM/Modules/Registration/NoBBRadioLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Registration/NoBBRadioEvents.h"
#include "QRM/Modules/SMS/PropertyCodecs.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/SystemObserver/PropertyBusConnection.h"
#include "Telvane/Source/SystemObserver/tests/GlueTestSupport.h"

using namespace kestros::qpc;

namespace {

class NoBBRadioLinkTest : public glue::testing::GlueTest {
protected:
    void SetUp() override {
        GlueTest::SetUp();
        // Copied into each handler below. The lock is there because handlers can run on another
        // thread than the one that reads the list.
        auto rec = [this](std::string s) {
            std::lock_guard lock(mutex);
            fired.push_back(std::move(s));
        };
        connections.emplace_back(event::global::RATChanged.connect([rec](RadioAccessTechnology r) {
            rec("RATChanged(" + std::to_string(r) + ")");
        }));
        connections.emplace_back(event::global::dataAttached.connect([rec] { rec("dataAttached"); }));
        connections.emplace_back(event::global::dataNotAttached.connect([rec] { rec("dataNotAttached"); }));
        connections.emplace_back(event::global::dataModeChanged.connect([rec](DataMode a, DataMode b) {
            rec("dataModeChanged(" + std::to_string(a) + "," + std::to_string(b) + ")");
        }));
        connections.emplace_back(event::global::bearerAvailable.connect([rec](bool on, DataMode m) {
            rec(std::string("bearerAvailable(") + (on ? "true" : "false") + "," + std::to_string(m) + ")");
        }));
        connections.emplace_back(event::global::WiFiOffInAirplaneMode.connect([rec](bool off) {
            rec(std::string("WiFiOffInAirplaneMode(") + (off ? "true" : "false") + ")");
        }));
        // The publisher has its own queue and bus connection, so its values reach the link over
        // the bus, as they would from another component.
        publisher = std::make_unique<kestros::fku::RestModule>(kestros::dispatch::Queue::createSerial("publisher"),
                                                              "publisher");
        ASSERT_TRUE(publisher->connect(createPropertyBusConnection()));
    }
    void TearDown() override {
        // The handlers write into this fixture, so they go first. The link is then stopped and the
        // queues drained before its last pointer here is dropped, so that queued work does not run
        // into a half-dismantled test.
        for (auto& c : connections) c.disconnect();
        if (link) link->stop();
        publisher.reset();
        drain();
        link.reset();
        GlueTest::TearDown();
    }
    void publish(const char* path, qpc_object_t value) {
        publisher->setProperty(path, value);
        // Draining here means the link has already reacted when publish() returns.
        drain();
    }
    std::vector<std::string> take() {
        // Must come before the lock: handlers run by the drain take the same mutex, and holding it
        // here would leave both sides waiting.
        drain();
        std::lock_guard lock(mutex);
        return std::exchange(fired, {});
    }

    std::mutex mutex;
    std::vector<std::string> fired;
    std::vector<boost::signals2::connection> connections;
    std::unique_ptr<kestros::fku::RestModule> publisher;
    std::shared_ptr<NoBBRadioLink> link;
    int activations = 0;
};

TEST_F(NoBBRadioLinkTest, WifiAtStartBecomesAnLteAttachInOrder) {
    // Published before the link exists, so start() has to pick up the value already on the bus and
    // not just later changes.
    publish(NoBBRadioLink::kWifiStatusPath, qpc_int64_create(1));
    link = NoBBRadioLink::create([this] { ++activations; });
    ASSERT_TRUE(link->start());
    EXPECT_EQ(take(), (std::vector<std::string>{"WiFiOffInAirplaneMode(false)", "RATChanged(7)", "dataAttached",
                                               "dataModeChanged(14,14)", "bearerAvailable(true,14)"}));
    EXPECT_EQ(activations, 1);
    // The same value again changes nothing.
    link->getQueue()->async([l = link] { l->handleWifiAvailable_sync(true); });
    // The repeated value was handed to the link directly, past the bus, so the empty list shows
    // that the link itself filters out repeats.
    EXPECT_TRUE(take().empty());
    publish(NoBBRadioLink::kWifiStatusPath, qpc_int64_create(0));
    // The detach mirrors the attach: the bearer, which came last, goes first, and the radio access
    // technology, which changed first, changes back last.
    EXPECT_EQ(take(), (std::vector<std::string>{"bearerAvailable(false,0)", "dataModeChanged(0,0)", "dataNotAttached",
                                               "RATChanged(10)"}));
}

// The form the system observer publishes: the status text "<number>:<name>".
TEST_F(NoBBRadioLinkTest, WifiStatusAsTheObserverPublishesItAttaches) {
    link = NoBBRadioLink::create([this] { ++activations; });
    ASSERT_TRUE(link->start());
    // Throws away the events of the start, so that the checks below see just what the published
    // status causes.
    take();
    // The other tests publish a plain integer; the link has to understand this text form as well.
    publish(NoBBRadioLink::kWifiStatusPath, rest::write_rest_value(int32_t(1)));
    auto events = take();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(std::find(events.begin(), events.end(), "dataAttached"), events.end());
    EXPECT_EQ(activations, 1);
    publish(NoBBRadioLink::kWifiStatusPath, rest::write_rest_value(int32_t(0)));
    events = take();
    EXPECT_NE(std::find(events.begin(), events.end(), "dataNotAttached"), events.end());
}

TEST_F(NoBBRadioLinkTest, DataServiceWifiEventAttachesAndDetaches) {
    link = NoBBRadioLink::create([this] { ++activations; });
    ASSERT_TRUE(link->start());
    take();
    struct Case {
        bool available;
        std::vector<std::string> events;
        int activations;
    };
    // The rows run in order against one link and each depends on the state the last one left, so
    // they cannot be reordered. A second true in a row fires nothing and leaves the count at 1;
    // true after a false attaches again and raises it to 2.
    const Case cases[] = {
        {true, {"RATChanged(7)", "dataAttached", "dataModeChanged(14,14)", "bearerAvailable(true,14)"}, 1},
        {true, {}, 1},
        {false, {"bearerAvailable(false,0)", "dataModeChanged(0,0)", "dataNotAttached", "RATChanged(10)"}, 1},
        {true, {"RATChanged(7)", "dataAttached", "dataModeChanged(14,14)", "bearerAvailable(true,14)"}, 2},
    };
    for (const Case& c : cases) {
        event::data::dataWifiAvailable.fire(c.available, InterfaceNameList{});
        EXPECT_EQ(take(), c.events) << c.available;
        EXPECT_EQ(activations, c.activations);
    }
    // A stopped link no longer follows the event.
    link->stop();
    // The last row left the link attached, so this false would be a real change and fire the four
    // detach events if the link still listened.
    event::data::dataWifiAvailable.fire(false, InterfaceNameList{});
    EXPECT_TRUE(take().empty());
}

TEST_F(NoBBRadioLinkTest, AirplaneModeWithoutWifiReportsTheRadioOff) {
    // Made without an activation callback, which is optional.
    link = NoBBRadioLink::create();
    ASSERT_TRUE(link->start());
    EXPECT_EQ(take(), std::vector<std::string>{"WiFiOffInAirplaneMode(false)"});
    publish(NoBBRadioLink::kAirplaneModePath, qpc_bool_create(true));
    EXPECT_EQ(take(), std::vector<std::string>{"WiFiOffInAirplaneMode(true)"});
    EXPECT_TRUE(logged("Pretending that NoBB Radio is off. fNoBBAirplaneMode true  fWiFiAvailable false"));
    // The same value again must not repeat the report.
    publish(NoBBRadioLink::kAirplaneModePath, qpc_bool_create(true));
    EXPECT_TRUE(take().empty());
    // Wi-Fi in airplane mode: the radio is on again before the attach.
    publish(NoBBRadioLink::kWifiStatusPath, qpc_int64_create(1));
    auto events = take();
    ASSERT_FALSE(events.empty());
    // Only the first event matters here: the radio was reported off, so the report that it is on
    // has to come ahead of the attach.
    EXPECT_EQ(events.front(), "WiFiOffInAirplaneMode(false)");
}

TEST_F(NoBBRadioLinkTest, ANonBooleanAirplaneValueCountsAsOff) {
    link = NoBBRadioLink::create();
    ASSERT_TRUE(link->start());
    take();
    // The integer 1 counts as available for the Wi-Fi status but not as true here: the type has to
    // be boolean, whatever the value.
    for (qpc_object_t value : {qpc_string_create("yes"), qpc_int64_create(1)}) {
        publish(NoBBRadioLink::kAirplaneModePath, value);
        EXPECT_TRUE(take().empty());
        EXPECT_FALSE(link->isRadioReportedOff());
    }
}

}  // namespace
