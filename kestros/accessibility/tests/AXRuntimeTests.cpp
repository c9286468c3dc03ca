#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXEventTap.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/accessibility/AXSystemServer.h"
#include "kestros/accessibility/AXUIServerClient.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::accessibility {
namespace {

TEST(AXSenderID, EntitledProcessesGetTheirValueOthersTheirPidAndStartTime) {
    const auto none = plist::Value::dictionary({});
    const uint64_t id = AXSystemServer::senderIDFor(1234, 0xABCDEF12, none);
    EXPECT_EQ(id, kAXProcessSenderIDTag | (uint64_t(0xCDEF12) << 32) | 1234);
    // A reused pid (another start time) is another sender.
    EXPECT_NE(AXSystemServer::senderIDFor(1234, 0xABCDEF13, none), id);
    const auto screenReader =
        plist::Value::dictionary({{kAXSenderIDEntitlement, plist::Value(kAXScreenReaderSenderID)}});
    EXPECT_EQ(AXSystemServer::senderIDFor(1234, 1, screenReader), kAXScreenReaderSenderID);
    // An entitlement cannot name an identifier of the process range, nor 0, nor a non-number.
    const auto posing = plist::Value::dictionary({{kAXSenderIDEntitlement, plist::Value(kAXProcessSenderIDTag | 99)}});
    EXPECT_EQ(AXSystemServer::senderIDFor(1234, 1, posing) >> 56, kAXProcessSenderIDTag >> 56);
    EXPECT_EQ(AXSystemServer::senderIDFor(1234, 1, posing) & 0xFFFFFFFF, 1234u);
    const auto zero = plist::Value::dictionary({{kAXSenderIDEntitlement, plist::Value(0)}});
    EXPECT_EQ(AXSystemServer::senderIDFor(7, 1, zero) >> 56, kAXProcessSenderIDTag >> 56);
    const auto text = plist::Value::dictionary({{kAXSenderIDEntitlement, plist::Value("0x8000000817319372")}});
    EXPECT_EQ(AXSystemServer::senderIDFor(7, 1, text) >> 56, kAXProcessSenderIDTag >> 56);
}

TEST(AXEventRecordCorpus, EverySeedButTheTruncatedOneRebuildsToItsBytes) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(AX_EVENT_RECORD_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto record = AXEventRecord::rebuild(bytes);
        if (entry.path().filename() == "truncated") {
            EXPECT_FALSE(record.ok());
            continue;
        }
        ++seeds;
        ASSERT_TRUE(record.ok()) << entry.path() << ": " << record.error().description();
        EXPECT_EQ(record->serialize(), bytes) << entry.path();
    }
    EXPECT_GE(seeds, 6u);
}

TEST(AXElementRef, RoundTripsThroughItsValueForm) {
    AXElementRef e{42, 7};
    EXPECT_EQ(AXElementRef::fromValue(e.toValue()), std::optional<AXElementRef>(e));
    EXPECT_FALSE(AXElementRef::fromValue(plist::Value::dictionary({{kAXElementPidKey, plist::Value(1)}})));
    EXPECT_FALSE(AXElementRef::fromValue(plist::Value("element")));
}

TEST(AXNotifications, TheEventServersKindAndKindsOutOfRangeAreNotPosted) {
    EXPECT_FALSE(postNotification(kAXEventRecordNotification).ok());
    EXPECT_FALSE(postNotification(999).ok());
    EXPECT_FALSE(postNotification(6000).ok());
}

class AXServerTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(AXServerTest, BadPostsAreRefusedAndTheServerGoesOn) {
    AXSystemServer server;
    ASSERT_TRUE(server.start().ok());
    auto queue = dispatch::Queue::createSerial("test.ax.raw");
    auto c = qpc::qpc_connection_create_mach_service(kAXSystemServerService, queue, 0);
    ASSERT_TRUE(c);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    auto send = [&](const std::function<void(const qpc::qpc_object_t&)>& fill) {
        auto m = qpc::qpc_dictionary_create();
        fill(m);
        return qpc::qpc_connection_send_message_with_reply_sync(c, m);
    };
    auto garbage = send([](const qpc::qpc_object_t& m) {
        qpc::qpc_dictionary_set_string(m, "op", "post");
        qpc::qpc_dictionary_set_int64(m, "kind", 0);
        const uint8_t junk[] = {'A', 'X', 'E', 'R', 1, 0xFF, 0xFF};
        qpc::qpc_dictionary_set_data(m, "record", junk, sizeof junk);
    });
    ASSERT_EQ(qpc::qpc_get_type(garbage), qpc::QPC_TYPE_DICTIONARY);
    EXPECT_NE(qpc::qpc_dictionary_get_string(garbage, "error"), nullptr);
    auto noRecord = send([](const qpc::qpc_object_t& m) {
        qpc::qpc_dictionary_set_string(m, "op", "post");
        qpc::qpc_dictionary_set_int64(m, "kind", 1);
    });
    EXPECT_NE(qpc::qpc_dictionary_get_string(noRecord, "error"), nullptr);
    // A touch record posted as a system event is not one.
    auto notSystem = send([](const qpc::qpc_object_t& m) {
        qpc::qpc_dictionary_set_string(m, "op", "post");
        qpc::qpc_dictionary_set_int64(m, "kind", 1);
        const auto bytes = AXEventRecord::hand(kAXHandEventFingerDown, {AXHandPath{}}).serialize();
        qpc::qpc_dictionary_set_data(m, "record", bytes.data(), bytes.size());
    });
    EXPECT_NE(qpc::qpc_dictionary_get_string(notSystem, "error"), nullptr);
    auto unknown = send([](const qpc::qpc_object_t& m) { qpc::qpc_dictionary_set_string(m, "op", "format-disk"); });
    EXPECT_NE(qpc::qpc_dictionary_get_string(unknown, "error"), nullptr);
    auto notify1028 = send([](const qpc::qpc_object_t& m) {
        qpc::qpc_dictionary_set_string(m, "op", "notify");
        qpc::qpc_dictionary_set_int64(m, "kind", kAXEventRecordNotification);
    });
    EXPECT_NE(qpc::qpc_dictionary_get_string(notify1028, "error"), nullptr);
    EXPECT_TRUE(logs().contains("dropping a record of pid"));
    EXPECT_TRUE(logs().contains("refusing notification 1028"));
    EXPECT_EQ(server.copyEvents().size(), 0u);
    EXPECT_EQ(server.copyNotifications().size(), 0u);

    // Still serving: a good record is taken (waiting for it to be handed on).
    auto good = send([](const qpc::qpc_object_t& m) {
        qpc::qpc_dictionary_set_string(m, "op", "post");
        qpc::qpc_dictionary_set_int64(m, "kind", 0);
        qpc::qpc_dictionary_set_uint64(m, "claimed", 77);
        auto r = AXEventRecord::hand(kAXHandEventFingerDown, {AXHandPath{}});
        r.senderID = 77;
        const auto bytes = r.serialize();
        qpc::qpc_dictionary_set_data(m, "record", bytes.data(), bytes.size());
    });
    ASSERT_EQ(qpc::qpc_get_type(good), qpc::QPC_TYPE_DICTIONARY);
    EXPECT_EQ(qpc::qpc_dictionary_get_string(good, "error"), nullptr);
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(good, "consumed"));
    EXPECT_EQ(qpc::qpc_dictionary_get_uint64(good, "senderID") & 0xFFFFFFFF, uint64_t(getpid()));
    ASSERT_EQ(server.copyEvents().size(), 1u);
    qpc::qpc_connection_cancel(c);
}

TEST_F(AXServerTest, TheEventServerKeepsWhatThisProcessPosted) {
    auto& events = AXEventServer::shared();
    events.postSystemButtonEvent(kAXEventTypeHomeButtonDown);
    AXKeyInfo info;
    info.keyCode = 227;
    events.postKeyEvent(AXEventRecord::key(kAXEventTypeKeyDown, info));
    events.wake();
    auto posted = events.postedEvents();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].kind, AXPostedEvent::Kind::SystemEvent);
    EXPECT_EQ(posted[0].record.type, kAXEventTypeHomeButtonDown);
    EXPECT_EQ(posted[1].kind, AXPostedEvent::Kind::KeyEvent);
    EXPECT_EQ(posted[1].record.hidAttributes.size(), 20u);
    EXPECT_EQ(posted[2].kind, AXPostedEvent::Kind::Wake);
    EXPECT_EQ(events.contextIdHostingContextId(12), 0u);
    // Without a server the posts go nowhere, and that is no error for the poster.
    EXPECT_EQ(events.senderID(), 0u);
    EXPECT_FALSE(events.copyServerEvents().ok());
}

TEST_F(AXServerTest, AnUnentitledProcessGetsNoEventTap) {
    AXSystemServer server;
    ASSERT_TRUE(server.start().ok());
    auto tap = AXEventTap::create("SpokelTouch", 3, std::nullopt, 3);
    tap->setFilterMask(kAXEventTapMaskHand);
    auto begun = tap->beginHandlingHIDEventsForReason("Spokel wants them");
    ASSERT_FALSE(begun.ok());
    EXPECT_NE(begun.error().localizedDescription().find("not entitled"), std::string::npos);
    EXPECT_FALSE(tap->isHandling());
    EXPECT_TRUE(logs().contains("refusing an event tap"));
    // Nor the records applications get.
    EXPECT_FALSE(AXEventServer::shared().addApplicationEventHandler([](const AXEventRecord&) {}).ok());
}

TEST_F(AXServerTest, ZoomListenersNeedTouchZoomAndHearNewLevels) {
    auto& zoom = AXZoomService::shared();
    zoom.registerInterestInZoomAttributes("SPTEventFactory");
    zoom.registerInterestInZoomAttributes("SPTEventFactory");
    EXPECT_EQ(zoom.interestedClients().size(), 1u);
    EXPECT_FALSE(zoom.addZoomLevelListener([](double, AXRect) {}));
    std::atomic<int> told{0};
    auto token = notify::NotificationCenter::defaultCenter().addObserver(kAXZoomTouchEnabledChangedNotification, nullptr,
                                                                         [&](const notify::Notification&) { ++told; });
    zoom.setTouchZoomEnabled(true);
    EXPECT_EQ(told.load(), 1);
    EXPECT_TRUE(zoom.isTouchZoomEnabled());
    std::mutex m;
    std::vector<std::pair<double, AXRect>> heard;
    auto handle = zoom.addZoomLevelListener([&](double level, AXRect frame) {
        std::lock_guard l(m);
        heard.emplace_back(level, frame);
    });
    ASSERT_TRUE(handle);
    zoom.setZoomLevel(2.0, AXRect{10, 20, 100, 200});
    ASSERT_TRUE(testing::pollUntil([&] {
        std::lock_guard l(m);
        return heard.size() == 1;
    }));
    EXPECT_EQ(heard[0].first, 2.0);
    EXPECT_EQ(heard[0].second, (AXRect{10, 20, 100, 200}));
    EXPECT_EQ(zoom.zoomLevel(), 2.0);
    zoom.removeZoomLevelListener(*handle);
    zoom.zoomFocusChanged(1, AXRect{1, 1, 5, 5}, 3);
    ASSERT_EQ(zoom.focusChanges().size(), 1u);
    EXPECT_EQ(zoom.focusChanges()[0].contextID, 3u);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace kestros::accessibility
