// The file spool: names, states, the file limit, load and restore, listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;
using sms::MessageKind;

struct FakeOperation : SpoolableOperation {
    uint32_t id;
    MessageKind k;
    std::vector<uint8_t> bytes;
    FakeOperation(uint32_t i, MessageKind kind, std::vector<uint8_t> b = {1, 2, 3}) : id(i), k(kind), bytes(std::move(b)) {}
    uint32_t messageId() const override { return id; }
    MessageKind kind() const override { return k; }
    bool serialize(std::vector<uint8_t>& out) const override {
        out = bytes;
        return !bytes.empty();
    }
};

struct Restorer : SpoolRestorer {
    std::vector<std::pair<uint32_t, char>> seen;
    bool answer = true;
    bool restoreSms(const std::vector<uint8_t>&, uint32_t id, char state) override {
        seen.emplace_back(id, state);
        return answer;
    }
    bool restoreMms(const std::vector<uint8_t>&, uint32_t id, char state) override {
        seen.emplace_back(id, state);
        return answer;
    }
};

class MessageStoreTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log_ = messaging::testing::LogCapture::attach();
    }
    std::shared_ptr<messaging::testing::LogCapture> log_;
    std::string spool() const { return (root() / "spool").string(); }
    bool exists(const std::string& rel) const { return fs::exists(spool() + rel); }
    void touch(const std::string& rel) {
        fs::create_directories(fs::path(spool() + rel).parent_path());
        std::ofstream(spool() + rel) << "x";
    }
};

TEST_F(MessageStoreTest, FilesMoveThroughTheirStates) {
    FSMessageStore store(spool());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.spoolPending(FakeOperation(17, MessageKind::kMms)));
    EXPECT_TRUE(exists("/MobileOriginated/p.mms.17"));
    EXPECT_EQ(fs::status(spool() + "/MobileOriginated").permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(store.markSent(17));
    EXPECT_TRUE(exists("/MobileOriginated/s.mms.17"));
    EXPECT_FALSE(store.markSent(17));  // no second result for one message
    ASSERT_TRUE(store.markAcknowledged(17));
    EXPECT_TRUE(exists("/MobileOriginated/k.mms.17"));

    ASSERT_TRUE(store.spoolPending(FakeOperation(5, MessageKind::kSms)));
    ASSERT_TRUE(store.markFailed(5));
    ASSERT_TRUE(store.markAcknowledged(5));
    EXPECT_TRUE(exists("/MobileOriginated/k.sms.5"));

    ASSERT_TRUE(store.spoolNotification(FakeOperation(9, MessageKind::kMms)));
    ASSERT_TRUE(store.spoolReceived(FakeOperation(9, MessageKind::kMms), true));
    EXPECT_FALSE(exists("/MobileTerminated/n.mms.9"));
    ASSERT_TRUE(store.markAcknowledged(9));
    EXPECT_TRUE(exists("/MobileTerminated/a.mms.9"));
    // Dropping a notification that is not there fails the received spool's answer.
    EXPECT_FALSE(store.spoolReceived(FakeOperation(10, MessageKind::kMms), true));
    EXPECT_TRUE(exists("/MobileTerminated/r.mms.10"));
    EXPECT_FALSE(store.spoolPending(FakeOperation(11, MessageKind::kSms, {})));
}

TEST_F(MessageStoreTest, TheLimitCountsOnlyMessagesInTransitAndRefusalsAreReported) {
    FSMessageStore store(spool());
    store.open();
    int dumps = 0;
    store.setFullHandler([&] { ++dumps; });
    for (uint32_t i = 0; i < FSMessageStore::kMaxFiles; ++i) ASSERT_TRUE(store.spoolPending(FakeOperation(i, MessageKind::kSms)));
    EXPECT_FALSE(store.spoolPending(FakeOperation(500, MessageKind::kSms)));
    EXPECT_FALSE(store.spoolPending(FakeOperation(501, MessageKind::kSms)));
    EXPECT_EQ(dumps, 1);
    drain();
    EXPECT_EQ(log_->count("FSMessageStore full"), 2u);
    // Sent and acknowledged messages are kept but no longer hold places.
    ASSERT_TRUE(store.markSent(0));
    ASSERT_TRUE(store.markAcknowledged(0));
    EXPECT_TRUE(store.spoolPending(FakeOperation(502, MessageKind::kSms)));
    ASSERT_TRUE(store.removePending(1));
    EXPECT_TRUE(store.spoolPending(FakeOperation(503, MessageKind::kSms)));

    // After a restart, kept files still hold no places.
    FSMessageStore again(spool());
    Restorer r;
    uint32_t next = 0;
    ASSERT_TRUE(again.load(next, r));
    EXPECT_EQ(again.fileCount(), FSMessageStore::kMaxFiles);
}

TEST_F(MessageStoreTest, LoadRestoresAndTracksIdentifiers) {
    touch("/MobileOriginated/s.sms.3");
    touch("/MobileTerminated/r.mms.12");
    touch("/MobileTerminated/a.mms.40");
    touch("/MobileTerminated/x.y");  // four characters or fewer: ignored
    FSMessageStore store(spool());
    Restorer r;
    uint32_t next = 0;
    ASSERT_TRUE(store.load(next, r));
    EXPECT_EQ(next, 41u);
    EXPECT_EQ(r.seen, (std::vector<std::pair<uint32_t, char>>{{3, 's'}, {12, 'r'}}));
    EXPECT_TRUE(exists("/MobileTerminated/a.mms.40"));
    EXPECT_TRUE(exists("/MobileTerminated/x.y"));
    EXPECT_FALSE(exists("/loading"));

    // A restore that refuses removes its file.
    Restorer refusing;
    refusing.answer = false;
    FSMessageStore second(spool());
    ASSERT_TRUE(second.load(next, refusing));
    EXPECT_FALSE(exists("/MobileOriginated/s.sms.3"));
    EXPECT_TRUE(exists("/MobileTerminated/a.mms.40"));
}

TEST_F(MessageStoreTest, AStaleMarkerWipesTheSpool) {
    touch("/MobileOriginated/p.sms.3");
    touch("/MobileTerminated/r.mms.12");
    touch("/loading");
    FSMessageStore store(spool());
    Restorer r;
    uint32_t next = 0;
    EXPECT_FALSE(store.load(next, r));
    EXPECT_TRUE(r.seen.empty());
    EXPECT_FALSE(exists("/MobileOriginated/p.sms.3"));
    EXPECT_FALSE(exists("/MobileTerminated/r.mms.12"));
    EXPECT_FALSE(exists("/loading"));
    drain();
    EXPECT_TRUE(log_->contains("already exists, last load must have failed"));
}

TEST_F(MessageStoreTest, ListsOutgoingAndReadsMmsBack) {
    FSMessageStore store(spool());
    store.open();
    store.spoolPending(FakeOperation(1, MessageKind::kSms));
    store.spoolPending(FakeOperation(2, MessageKind::kMms));
    store.markFailed(2);
    std::vector<OutgoingEntry> out;
    ASSERT_TRUE(store.listOutgoing(out));
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.id < b.id; });
    EXPECT_EQ(out, (std::vector<OutgoingEntry>{{1, MessageKind::kSms, 3}, {2, MessageKind::kMms, 2}}));

    MmsMessage m;
    m.setMessageType(mms::type::kRetrieveConf);
    m.addHeaderFromText(mms::names::kTransactionId, "t", false);
    MmsPduEncoder pdu;
    pdu.encodeMessage(m);
    MmsPduEncoder file;
    file.writeRawText("http://mmsc/");
    file.writeIntegerValue(static_cast<uint32_t>(pdu.size()));
    file.writeBytes(pdu.bytes());
    store.spoolReceived(FakeOperation(7, MessageKind::kMms, file.bytes()), false);
    auto back = store.readMms(7, 'r');
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->messageType(), mms::type::kRetrieveConf);
    store.spoolReceived(FakeOperation(8, MessageKind::kMms, {0x41, 0x00, 0x05, 0x01}), false);
    EXPECT_EQ(store.readMms(8, 'r'), nullptr);
}

}  // namespace
