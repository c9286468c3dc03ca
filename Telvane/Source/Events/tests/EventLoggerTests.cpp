#include "Telvane/Source/Events/EventLogger.h"

#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMNotificationSender.h"
#include "Telvane/Source/Events/RadioStackEventBridges.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using Type = QRMNotificationHandler::NotificationType;
using kestros::dispatch::Queue;

class EventTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Process-wide and never torn down; installing again must not bridge twice.
        event::installRadioStackEventBridges();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
        notifications = sender.signal().connect([this](Type t, int p1, int p2, void*) {
            received.emplace_back(static_cast<int>(t), p1, p2);
        });
    }
    bool logged(const std::string& text) {
        drain();
        return writer->has(fku::level::kInfo, text);
    }

    std::shared_ptr<RecordingWriter> writer;
    QRMNotificationSender sender;
    boost::signals2::scoped_connection notifications;
    std::vector<std::tuple<int, int, int>> received;
};

TEST_F(EventTest, FiringIsLoggedWithItsParametersAndBroadcastAsItsNotification) {
    event::global::emergencyCallbackModeChanged(true);
    EXPECT_TRUE(logged("Firing event 'emergencyCallbackModeChanged': with params= 1"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::make_tuple(45, 1, 0));
}

TEST_F(EventTest, EventWithoutParametersOrSubscribersStillLogsItsFiring) {
    ASSERT_EQ(event::global::NewCallInECBM.slotCount(), 1u);  // only the bridge
    event::global::NewCallInECBM();
    EXPECT_TRUE(logged("Firing event 'NewCallInECBM'"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::make_tuple(47, 0, 0));
}

TEST_F(EventTest, NotificationFiresItsEventWithConvertedParameters) {
    std::vector<std::pair<int, int>> modes;
    boost::signals2::scoped_connection c =
        event::global::dataModeChanged.connect([&](DataMode a, DataMode b) { modes.emplace_back(a, b); });
    sendInternalNotification(sender, QRMNotificationHandler::kEventDataMode, 3, 5, nullptr);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0], std::make_pair(3, 5));
    EXPECT_TRUE(logged("Firing event 'dataModeChanged': with params= 3, 5"));

    std::vector<bool> values;
    boost::signals2::scoped_connection d =
        event::global::cellularDataStatusAvailable.connect([&](bool v) { values.push_back(v); });
    sendInternalNotification(sender, QRMNotificationHandler::kEventCellularDataStatusAvailable, 7, 0, nullptr);
    EXPECT_EQ(values, std::vector<bool>{true});
}

TEST_F(EventTest, NotificationOutsideTheBridgesFiresNothing) {
    sendInternalNotification(sender, static_cast<Type>(11), 1, 2, nullptr);
    drain();
    EXPECT_FALSE(writer->mentions("Firing event"));
    // The sender's own listeners hear it once, not again through a bridge.
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(EventTest, BridgedNotificationReachesTheSenderOnceAndOtherSendersThroughTheEvent) {
    QRMNotificationSender other;
    int otherCount = 0;
    boost::signals2::scoped_connection c = other.signal().connect([&](Type t, int, int, void*) {
        if (t == QRMNotificationHandler::kEventRadioOn) ++otherCount;
    });
    sendInternalNotification(sender, QRMNotificationHandler::kEventRadioOn, 0, 0, nullptr);
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(otherCount, 1);
}

TEST_F(EventTest, ParameterTextJoinsEachArgumentsPrintedForm) {
    EXPECT_EQ(event::formatEventParams(true, false), "1, 0");
    EXPECT_EQ(event::formatEventParams(3, "x", static_cast<uint8_t>(7)), "3, x, 7");
    EXPECT_EQ(event::formatEventParams(WirelessTechnologyList(0x21)), "(baseband, LTE)");
    EXPECT_EQ(event::formatEventParams(static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(event::formatEventParams(), "");
}

TEST_F(EventTest, QueuedSubscriberRunsOnItsQueueWithoutDelayingTheFirer) {
    event::EventLogger<std::string> e{"testEvent"};
    auto busy = Queue::createSerial("busy");
    auto other = Queue::createSerial("other");
    busy->suspend();
    std::vector<std::string> onBusy, onOther, direct;
    e.connect(busy, [&](std::string s) { onBusy.push_back(s); });
    e.connect(other, [&](std::string s) { onOther.push_back(s); });
    e.connect([&](std::string s) { direct.push_back(s); });
    {
        std::string temp = "first";
        e(temp);
    }
    e(std::string("second"));
    EXPECT_EQ(direct, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(onOther.empty());
    drain();
    EXPECT_EQ(onOther, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(onBusy.empty());
    busy->resume();
    drain();
    EXPECT_EQ(onBusy, (std::vector<std::string>{"first", "second"}));
}

struct Listener {
    std::vector<int> heard;
    void onValue(int v) { heard.push_back(v); }
};

TEST_F(EventTest, MemberSubscriberGoneBeforeItsTaskRunsHearsNothing) {
    event::EventLogger<int> e{"testEvent"};
    auto q = Queue::createSerial("listener");
    auto kept = std::make_shared<Listener>();
    auto gone = std::make_shared<Listener>();
    e.connectMember(kept, q, &Listener::onValue);
    e.connectMember(gone, q, &Listener::onValue);
    e(1);
    std::weak_ptr<Listener> weakGone = gone;
    gone.reset();
    drain();
    e(2);
    drain();
    EXPECT_EQ(kept->heard, (std::vector<int>{1, 2}));
    EXPECT_TRUE(weakGone.expired());
    EXPECT_EQ(e.slotCount(), 1u);
}

TEST_F(EventTest, GroupSubscriberRunsInsideItsGroup) {
    event::EventLogger<int> e{"testEvent"};
    auto q = Queue::createSerial("worker");
    kestros::dispatch::Group group;
    int seen = 0;
    e.connect(q, group, [&](int v) { seen = v; });
    e(4);
    EXPECT_TRUE(group.wait(std::chrono::seconds(1)));
    EXPECT_EQ(seen, 4);
}

}  // namespace
