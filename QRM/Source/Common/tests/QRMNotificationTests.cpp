#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMEventNames.h"
#include "QRM/Source/Common/QRMNotificationSender.h"
#include "kestros/fku/LogWriter.h"
#include "kestros/testing/DeviceTest.h"
#include "Telvane/Source/Logging/FNKLogServer.h"

namespace {

using Type = QRMNotificationHandler::NotificationType;

struct Recorder : QRMNotificationHandler {
    struct Call {
        int type, p1, p2;
        void* p;
    };
    std::vector<Call> calls;
    void handleNotification(Type type, int p1, int p2, void* p) override { calls.push_back({type, p1, p2, p}); }
};

void rebroadcast(Type type, int p1, int p2, void*) { getQRMNotificationBroadcastSignal()(type, p1, p2, nullptr); }

class TextWriter : public fku::LogWriter {
public:
    std::vector<std::string> lines;

protected:
    void writeMessage(const fku::LogMessage& m) override { lines.push_back(m.name + ": " + m.text); }
};

class QRMNotificationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer = std::make_shared<TextWriter>();
        FNKLogServer::instance()->addWriter(writer);
    }
    std::shared_ptr<TextWriter> writer;
};

TEST_F(QRMNotificationTest, SenderSubscribersAndAllNotificationsSubscribersSeeEachNotificationOnce) {
    QRMNotificationSender sender;
    Recorder own, all;
    boost::signals2::scoped_connection c1 = sender.connect(own);
    boost::signals2::scoped_connection c2 = connectToAllNotifications(all);
    int payload = 0;
    sendInternalNotification(sender, QRMNotificationHandler::kEventDumpState, 1, 2, &payload);
    ASSERT_EQ(own.calls.size(), 1u);
    ASSERT_EQ(all.calls.size(), 1u);
    EXPECT_EQ(own.calls[0].type, QRMNotificationHandler::kEventDumpState);
    EXPECT_EQ(own.calls[0].p1, 1);
    EXPECT_EQ(own.calls[0].p2, 2);
    EXPECT_EQ(own.calls[0].p, &payload);
}

TEST_F(QRMNotificationTest, RebroadcastFromAllNotificationsSubscriberDoesNotReachSenderTwice) {
    QRMNotificationSender sender, other;
    Recorder own, others;
    boost::signals2::scoped_connection c1 = sender.connect(own);
    boost::signals2::scoped_connection c2 = other.connect(others);
    // What an event-bus adapter does: turn the notification back into a broadcast.
    boost::signals2::scoped_connection c3 = getQRMAllNotificationsSignal().connect(&rebroadcast);
    sendInternalNotification(sender, QRMNotificationHandler::kEventEnteringLowPower, 0, 0, nullptr);
    EXPECT_EQ(own.calls.size(), 1u);
    EXPECT_EQ(others.calls.size(), 1u);
    // The sender is connected again afterwards.
    getQRMNotificationBroadcastSignal()(QRMNotificationHandler::kEventRadioOn, 0, 0, nullptr);
    EXPECT_EQ(own.calls.size(), 2u);
}

TEST_F(QRMNotificationTest, BroadcastReachesEverySenderButNotAllNotificationsAndNotDestroyedSenders) {
    Recorder a, b, all;
    QRMNotificationSender keep;
    boost::signals2::scoped_connection ca = keep.connect(a);
    boost::signals2::scoped_connection call = connectToAllNotifications(all);
    {
        auto gone = std::make_unique<QRMNotificationSender>();
        boost::signals2::scoped_connection cb = gone->connect(b);
        getQRMNotificationBroadcastSignal()(QRMNotificationHandler::kEventRadioOff, 3, 4, nullptr);
        EXPECT_EQ(b.calls.size(), 1u);
    }
    getQRMNotificationBroadcastSignal()(QRMNotificationHandler::kEventRadioOff, 3, 4, nullptr);
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(b.calls.size(), 1u);
    EXPECT_TRUE(all.calls.empty());
}

TEST_F(QRMNotificationTest, LogsNotificationWithPrintableName) {
    QRMNotificationSender sender;
    sendInternalNotification(sender, QRMNotificationHandler::kEventDumpState, 5, -1, nullptr);
    sendInternalNotification(sender, static_cast<Type>(99), 0, 0, nullptr);
    drain();
    ASSERT_EQ(writer->lines.size(), 2u);
    EXPECT_EQ(writer->lines[0].rfind("evt: Sending internal notification kEventDumpState (21) params={5, -1, ", 0), 0u)
        << writer->lines[0];
    EXPECT_EQ(writer->lines[1].rfind("evt: Sending internal notification ??? (99) params={0, 0, ", 0), 0u)
        << writer->lines[1];
}

TEST_F(QRMNotificationTest, NamesOutsideTablesAreQuestionMarks) {
    struct Case {
        int id;
        const char* event;
        const char* type;
    };
    const Case cases[] = {
        {0, "kNoEvent", "kEventCallActive"},
        {21, "kSelectNetworkError", "kEventDumpState"},
        {31, "kSimPukEntryRequest", "???"},
        {50, "kFixedDialingSettingFetchError", "kEventCellularDataStatusAvailable"},
        {51, "kFixedDialingSettingValueSavedNotification", "???"},
        {213, "kPassThroughThisEvent", "???"},
        {214, "???", "???"},
        {-1, "???", "???"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(getQRMNotificationName(c.id), c.event) << c.id;
        EXPECT_STREQ(getNotificationTypeName(c.id), c.type) << c.id;
    }
}

}  // namespace

#include "Telvane/Source/Events/QRMNotificationAdapters.h"

namespace {

TEST_F(QRMNotificationTest, AdaptersBridgeBusEventsAndNotificationsWithoutDuplicates) {
    event::EventLogger<int> lowPower("lowPowerForTest");
    event::adapter::QRMNotificationToSignal::Event bus("notificationForTest");
    QRMNotificationSender sender;
    Recorder own;
    boost::signals2::scoped_connection c = sender.connect(own);

    auto toNotification =
        std::make_unique<event::adapter::SignalToQRMNotification>(lowPower, QRMNotificationHandler::kEventEnteringLowPower);
    event::adapter::QRMNotificationToSignal toBus({QRMNotificationHandler::kEventDumpState}, bus);
    std::vector<int> busSeen;
    boost::signals2::scoped_connection cb =
        bus.connect([&](QRMNotificationHandler::NotificationType, int p1, int) { busSeen.push_back(p1); });
    // The bus event loops back into a broadcast, as a real adapter pair can do.
    boost::signals2::scoped_connection loop = bus.connect([](QRMNotificationHandler::NotificationType type, int p1, int p2) {
        getQRMNotificationBroadcastSignal()(type, p1, p2, nullptr);
    });

    lowPower.fire(7);
    ASSERT_EQ(own.calls.size(), 1u);
    EXPECT_EQ(own.calls[0].type, QRMNotificationHandler::kEventEnteringLowPower);
    EXPECT_EQ(own.calls[0].p1, 7);

    sendInternalNotification(sender, QRMNotificationHandler::kEventDumpState, 3, 0, nullptr);
    EXPECT_EQ(busSeen, std::vector<int>{3});
    EXPECT_EQ(own.calls.size(), 2u);  // once, not again through the loop

    toNotification.reset();
    lowPower.fire(8);
    EXPECT_EQ(own.calls.size(), 2u);
}

}  // namespace
