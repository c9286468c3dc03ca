// Message operations: the retry arithmetic (doubling delays capped at the maximum, readiness by
// the next-attempt time, the attempt bound), the spool records they write and restore (also those
// the earlier record form left behind), what counts as the same operation, and expiry.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "QRM/Modules/SMS/MessageOperation.h"
#include "QRM/Modules/SMS/MmsOperation.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/SMS/SmsOperation.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kSecond = MessageOperation::kNanosecondsPerSecond;

TEST(MessageOperation, RetriesDoubleFromTheBaseUpToTheMaximum) {
    struct Case {
        const char* name;
        int64_t base;
        uint32_t maxAttempts;
        std::vector<int64_t> delays;  // seconds before each counted try
    } cases[] = {
        {"Download", 60, 10, {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600, 3600}},
        {"Send", 1, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageOperation op;
        op.retryBaseDelay = c.base;
        op.maxAttempts = c.maxAttempts;
        int64_t now = 5 * kSecond;
        for (size_t i = 0; i < c.delays.size(); ++i) {
            ASSERT_TRUE(op.canRetry());
            EXPECT_EQ(op.countRetry(now), i + 1);
            EXPECT_EQ(op.secondsUntilReady(now), c.delays[i]);
            // Whole seconds count: within the last second the operation is ready.
            EXPECT_FALSE(op.isReady(now + (c.delays[i] - 1) * kSecond - 1));
            EXPECT_TRUE(op.isReady(now + c.delays[i] * kSecond - 1));
            EXPECT_TRUE(op.isReady(now + c.delays[i] * kSecond));
            now += c.delays[i] * kSecond;
        }
        EXPECT_FALSE(op.canRetry());
    }
}

TEST(MessageOperation, ManyAttemptsNeverOverflowTheDelay) {
    MessageOperation op;
    op.attempts = 200;
    EXPECT_EQ(op.nextRetryDelay(), 3600);
    op.retryBaseDelay = 0;
    EXPECT_EQ(op.nextRetryDelay(), 0);
    MessageOperation fresh;
    EXPECT_TRUE(fresh.isReady(0));  // never counted: ready at once
    fresh.setFailure(224, 15);
    EXPECT_EQ(fresh.failureCode, 224);
    EXPECT_EQ(fresh.failureDetail, 15);
}

// What restored spool files hand to the message centre.
struct Restored : SpoolRestoreTarget {
    std::vector<std::string> calls;
    std::shared_ptr<MmsMessage> message;
    std::shared_ptr<SmsOperation> sms;
    int64_t receivedTime = -1;
    void restoredMmsSendFailed(uint32_t id, bool pending) override {
        calls.push_back((pending ? "mms pending failed " : "mms failed ") + std::to_string(id));
    }
    void restoredMmsSent(uint32_t id) override { calls.push_back("mms sent " + std::to_string(id)); }
    void restoredMmsNotification(const std::shared_ptr<MmsMessage>& n, uint32_t id, int64_t t) override {
        calls.push_back("mms notification " + std::to_string(id));
        message = n;
        receivedTime = t;
    }
    void restoredReceivedMms(const std::shared_ptr<MmsMessage>& m, uint32_t id) override {
        calls.push_back("mms received " + std::to_string(id));
        message = m;
    }
    void restoredSmsSendFailed(uint32_t id, bool pending) override {
        calls.push_back((pending ? "sms pending failed " : "sms failed ") + std::to_string(id));
    }
    void restoredSmsSent(uint32_t id) override { calls.push_back("sms sent " + std::to_string(id)); }
    void restoredRegistrationSms(uint32_t id) override { calls.push_back("registration " + std::to_string(id)); }
    void restoredReceivedSms(const std::shared_ptr<SmsOperation>& op, uint32_t id) override {
        calls.push_back("sms received " + std::to_string(id));
        sms = op;
    }
};

std::shared_ptr<MmsMessage> typed(uint8_t type, const std::string& tid = "t1") {
    auto m = std::make_shared<MmsMessage>();
    m->setMessageType(type);
    m->addHeaderFromText(mms::names::kTransactionId, tid, false);
    m->addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    if (type == mms::type::kNotificationInd) {
        m->addHeaderFromText(mms::names::kContentLocation, "http://mmsc.example/m?id=4", false);
        m->addHeaderFromText(mms::names::kMessageSize, "1000", false);
    }
    return m;
}

Bytes pduOf(MmsMessage m) {
    MmsPduEncoder e;
    e.encodeMessage(m);
    return e.bytes();
}

// A spool file as the earlier form wrote every MMS: a location text, the counted PDU, nothing
// after it (a notification's record named its content location there).
Bytes legacyRecord(const MmsMessage& m, const std::string& location) {
    const Bytes pdu = pduOf(m);
    MmsPduEncoder file;
    file.writeRawText(location);
    file.writeIntegerValue(static_cast<uint32_t>(pdu.size()));
    file.writeBytes(pdu);
    return file.bytes();
}

class MessageOperationSpoolTest : public kestros::testing::DeviceTest {
protected:
    int64_t now() const { return kestros::time::clock().wallNanoseconds() / 1000000000; }
    Restored restored_;
};

TEST_F(MessageOperationSpoolTest, EarlierMmsRecordsRestoreByState) {
    struct Case {
        const char* name;
        uint8_t type;
        char state;
        bool kept;
        const char* call;  // what the centre is told, or empty
    } cases[] = {
        {"NotificationIsFetched", mms::type::kNotificationInd, 'n', true, "mms notification 2147483650"},
        {"PendingSendFails", mms::type::kSendReq, 'p', true, "mms pending failed 2147483650"},
        {"SentIsAnnounced", mms::type::kSendReq, 's', true, "mms sent 2147483650"},
        {"ReceivedIsKept", mms::type::kRetrieveConf, 'r', true, "mms received 2147483650"},
        {"FailedIsReported", mms::type::kSendReq, 'f', true, "mms failed 2147483650"},
        {"WrongTypeForNotification", mms::type::kRetrieveConf, 'n', false, ""},
        {"WrongTypeForReceived", mms::type::kSendReq, 'r', false, ""},
        {"WrongTypeForSent", mms::type::kRetrieveConf, 's', false, ""},
        {"UnknownState", mms::type::kSendReq, 'k', false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restored_ = Restored{};
        const Bytes record = legacyRecord(*typed(c.type), "http://mmsc.example/m?id=4");
        EXPECT_EQ(MmsOperation::restoreSpooled(record, 0x80000002, c.state, &restored_), c.kept);
        EXPECT_EQ(restored_.calls, c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    // Without its arrival time a notification counts from the time of loading.
    restored_ = Restored{};
    advance(std::chrono::seconds(30));
    ASSERT_TRUE(MmsOperation::restoreSpooled(legacyRecord(*typed(mms::type::kNotificationInd), "x"), 9, 'n',
                                             &restored_));
    EXPECT_EQ(restored_.receivedTime, now());
    EXPECT_FALSE(MmsOperation::restoreSpooled(legacyRecord(*typed(mms::type::kSendReq), "x"), 9, 's', nullptr));
}

TEST_F(MessageOperationSpoolTest, BrokenMmsRecordsAreRefused) {
    const Bytes good = legacyRecord(*typed(mms::type::kSendReq), "http://m/");
    struct Case {
        const char* name;
        Bytes record;
    } cases[] = {
        {"Empty", {}},
        {"NoLength", Bytes(good.begin(), good.begin() + 10)},
        {"LengthPastTheEnd", Bytes(good.begin(), good.end() - 3)},
        {"NotAPdu", {'u', 0, 0x83, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restored_ = Restored{};
        EXPECT_FALSE(MmsOperation::restoreSpooled(c.record, 4, 'p', &restored_));
        EXPECT_TRUE(restored_.calls.empty());
    }
}

TEST_F(MessageOperationSpoolTest, AFetchKeepsItsArrivalTimeAcrossTheSpool) {
    auto server = std::make_shared<MmsServer>(std::string("http://mmsc.example/"));
    // A notification with X-Mms-Expiry: in 100 s, counted from the arrival.
    const Bytes push = {0x8C, 0x82, 0x98, 't', '1', 0, 0x8D, 0x92, 0x83, 'h', 't', 't', 'p', ':', '/', '/',
                        'h', '/', 'x', 0, 0x88, 0x03, 0x81, 0x01, 0x64};
    MmsPduDecoder d(push);
    auto decoded = d.decodeMessage(false, false);
    ASSERT_NE(decoded, nullptr);
    const int64_t arrived = now() - 60;
    MmsFetchOperation op(std::shared_ptr<MmsMessage>(std::move(decoded)), server, arrived);
    EXPECT_EQ(op.expirySeconds, 100);
    EXPECT_FALSE(op.expiredAt(now()));
    EXPECT_TRUE(op.canRetry());
    Bytes record;
    ASSERT_TRUE(op.serialize(record, false));
    ASSERT_TRUE(MmsOperation::restoreSpooled(record, 0x80000007, 'n', &restored_));
    EXPECT_EQ(restored_.receivedTime, arrived);
    // The restored fetch expires 100 s after the arrival, not after the restart.
    MmsFetchOperation again(restored_.message, server, restored_.receivedTime);
    advance(std::chrono::seconds(41));
    EXPECT_TRUE(again.expiredAt(now()));
    EXPECT_FALSE(again.canRetry());
    // The PDU alone has neither the location text nor the time.
    Bytes pdu;
    ASSERT_TRUE(op.serialize(pdu, true));
    EXPECT_EQ(pdu, pduOf(*op.message()));
}

TEST_F(MessageOperationSpoolTest, SmsRecordsRoundTripWithoutARegistrationToken) {
    auto model = std::make_shared<SmsOperationModel>("+15550100", "see you", "+15550000", "", 3);
    model->value = 300;
    SmsOperation received(model);
    received.id = 0x80000003;
    Bytes record;
    ASSERT_TRUE(received.serialize(record, false));
    ASSERT_TRUE(SmsOperation::restoreSpooled(record, 0x80000003, 'r', &restored_));
    ASSERT_NE(restored_.sms, nullptr);
    EXPECT_EQ(restored_.sms->id, 0x80000003u);
    EXPECT_EQ(restored_.sms->model()->destination, "+15550100");
    EXPECT_EQ(restored_.sms->model()->body, "see you");
    EXPECT_EQ(restored_.sms->model()->serviceCenter, "+15550000");
    EXPECT_EQ(restored_.sms->model()->tag, 3);
    EXPECT_EQ(restored_.sms->model()->value, 300);

    // A registration message's text carries its token: the record leaves it out.
    SmsSendOperation registration(std::make_shared<SmsSendOperationModel>("+1555", "REG-REQ?v=3;t=SECRET", "", 0, false));
    registration.id = 0x40000005;
    ASSERT_TRUE(registration.serialize(record, false));
    EXPECT_EQ(std::string(record.begin(), record.end()).find("SECRET"), std::string::npos);
    SmsSendOperation client(std::make_shared<SmsSendOperationModel>("+1555", "hello", "", 0, false));
    client.id = 12;
    ASSERT_TRUE(client.serialize(record, false));
    EXPECT_NE(std::string(record.begin(), record.end()).find("hello"), std::string::npos);
    EXPECT_TRUE(client.isOutgoing());
    EXPECT_FALSE(received.isOutgoing());

    struct Case {
        const char* name;
        uint32_t id;
        char state;
        bool kept;
        const char* call;
    } cases[] = {
        {"SentIsAnnounced", 6, 's', true, "sms sent 6"},
        {"OldRegistrationIsCleanedUp", 0x40000001, 's', true, "registration 1073741825"},
        {"PendingFails", 3, 'p', true, "sms pending failed 3"},
        {"FailedIsReported", 3, 'f', true, "sms failed 3"},
        {"InvalidState", 3, 'n', false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restored_ = Restored{};
        EXPECT_EQ(SmsOperation::restoreSpooled(record, c.id, c.state, &restored_), c.kept);
        EXPECT_EQ(restored_.calls, c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    restored_ = Restored{};
    EXPECT_FALSE(SmsOperation::restoreSpooled(Bytes(record.begin(), record.begin() + 4), 3, 'p', &restored_));
    EXPECT_TRUE(restored_.calls.empty());
}

TEST_F(MessageOperationSpoolTest, SameOperationsShareKindAndTransaction) {
    auto server = std::make_shared<MmsServer>(std::string("http://mmsc.example/"));
    auto n = typed(mms::type::kNotificationInd, "a");
    MmsFetchOperation first(n, server, now());
    MmsFetchOperation sameObject(n, server, now());
    MmsFetchOperation sameTransaction(typed(mms::type::kNotificationInd, "a"), server, now());
    MmsFetchOperation otherTransaction(typed(mms::type::kNotificationInd, "b"), server, now());
    MmsSendOperation send(typed(mms::type::kSendReq, "a"), server);
    MmsFetchOperation empty(nullptr, server, now());
    EXPECT_TRUE(first.sameAs(sameObject));
    EXPECT_TRUE(first.sameAs(sameTransaction));
    EXPECT_FALSE(first.sameAs(otherTransaction));
    EXPECT_FALSE(first.sameAs(send));
    EXPECT_FALSE(empty.sameAs(empty));
    EXPECT_STREQ(first.typeName(), "MmsFetch");
    EXPECT_STREQ(send.typeName(), "MmsSend");
    EXPECT_TRUE(send.deferrable());
    EXPECT_EQ(send.maxAttempts, 1u);
    EXPECT_EQ(send.dataWaitLimit, 60);
    EXPECT_EQ(first.maxAttempts, 10u);
    EXPECT_EQ(send.connectionTimeouts().maximum, 180);
    EXPECT_EQ(first.connectionTimeouts().maximum, 60);
    // A send's message comes back from the spool after memory pressure; one given directly stays.
    send.releaseMessage();
    EXPECT_EQ(send.message(), nullptr);
    MmsAckOperation ack("r", server);
    ack.releaseMessage();
    EXPECT_NE(ack.message(), nullptr);
    std::string reports;
    ASSERT_NE(ack.message()->findHeader("X-Mms-Report-Allowed"), nullptr);
    ack.message()->findHeader("X-Mms-Report-Allowed")->valueString(reports);
    EXPECT_EQ(reports, "No");
}

}  // namespace
