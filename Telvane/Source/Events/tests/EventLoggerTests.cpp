/*
 * Exercises the event bus together with the radio stack bridges, from an event to its log line and
 * notification and from a notification back to its event. The tests compare what the sender's
 * listeners received, as type and two integers, with what was logged. Events are global objects,
 * so slots that capture a test's locals sit in scoped connections and are gone before those locals
 * are.
 */
#include "Telvane/Source/Events/tests/EventTestSupport.h"

namespace {

using event_tests::EventTest;
using event_tests::Type;
using kestros::dispatch::Queue;

TEST_F(EventTest, FiringIsLoggedWithItsParametersAndBroadcastAsItsNotification) {
    event::global::emergencyCallbackModeChanged(true);
    EXPECT_TRUE(logged("Firing event 'emergencyCallbackModeChanged': with params= 1"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::make_tuple(45, 1, 0));
}

TEST_F(EventTest, EventWithoutParametersOrSubscribersStillLogsItsFiring) {
    // Only the outgoing adapter counts as a slot of the event; the incoming half is connected to
    // the notification signal.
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
    // The bool conversion tests for nonzero, so 7 arrives as true, and the one-parameter binder
    // drops the second integer.
    EXPECT_EQ(values, std::vector<bool>{true});
}

TEST_F(EventTest, NotificationOutsideTheBridgesFiresNothing) {
    sendInternalNotification(sender, static_cast<Type>(11), 1, 2, nullptr);
    drain();
    EXPECT_FALSE(writer->mentions("Firing event"));
    // The sender's own listeners hear it once, not again through a bridge.
    EXPECT_EQ(received.size(), 1u);
}

// The notification fires the event, whose adapter broadcasts it to the other sender. The original
// sender must not hear that broadcast as a second notification.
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
    // The uint8_t is printed through int; streamed as it is, 7 would come out as a control
    // character.
    EXPECT_EQ(event::formatEventParams(3, "x", static_cast<uint8_t>(7)), "3, x, 7");
    EXPECT_EQ(event::formatEventParams(WirelessTechnologyList(0x21)), "(baseband, LTE)");
    // A null pointer needs its own branch, because streaming a null char pointer is undefined.
    EXPECT_EQ(event::formatEventParams(static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(event::formatEventParams(), "");
}

}  // namespace
