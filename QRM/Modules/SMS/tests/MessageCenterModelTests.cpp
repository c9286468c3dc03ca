// The message centre: numbering, events for MMS results and receipts, acknowledgement, restart
// from the spool, the network-settings reset.
#include <gtest/gtest.h>

#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"

#include <map>

#include <filesystem>
#include <fstream>

#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "Telvane/Source/TVNQpcServer/Handlers/DataRadioAccess.h"
#include "kestros/dispatch/Group.h"
#include "kestros/time/Clock.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;
using kestros::net::LoopbackHttpServer;
using Bytes = std::vector<uint8_t>;

// Drives the message centre against a loopback HTTP server and a spool directory, and checks the
// events, identifiers and files that result. start() creates the centre with callbacks that
// collect events in the fixture and then drains the pending work, after which results can be read.
// Files put into the spool before start() stand for messages left by an earlier run. A file name
// holds state, kind and identifier, as in "s.mms.7", so a change of state shows as a new first
// letter. Upload progress is collected apart, which keeps the event counts independent of how
// often it is reported.
struct Event {
    int32_t event;
    int64_t id;
    int64_t kind;
};

Bytes encode(MmsMessage m) {
    MmsPduEncoder e;
    e.encodeMessage(m);
    return e.bytes();
}

// Adds the headers that an MMS PDU leads with, in their usual order of type, transaction and
// version. Tests append what a particular type needs.
MmsMessage typed(uint8_t type) {
    MmsMessage m;
    m.setMessageType(type);
    m.addHeaderFromText(mms::names::kTransactionId, "t", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    return m;
}

class MessageCenterModelTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        mmsc_ = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request& r) {
            LoopbackHttpServer::Response a;
            a.headers = {{"Content-Type", "application/vnd.wap.mms-message"}};
            // A GET is the centre fetching a message and gets one with a text part. Any other
            // request is taken for an upload and answered with a send confirmation of status "Ok".
            if (r.method == "GET") {
                MmsMessage m = typed(mms::type::kRetrieveConf);
                const std::string body = "hi";
                m.addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain");
                a.body = encode(m);
                return a;
            }
            MmsMessage conf = typed(mms::type::kSendConf);
            conf.addHeaderFromText(mms::names::kResponseStatus, "Ok", false);
            a.body = encode(conf);
            return a;
        });
        // The server shares this thread's run loop and must be scheduled in the mode the
        // connection uses, or its requests would find nobody answering while the loop runs in that
        // mode.
        mmsc_->schedule(kestros::runloop::RunLoop::current(), MmsServerConnection::kRunLoopMode);
    }
    void TearDown() override {
        // The centre goes first because its server setting points at the loopback server, and both
        // go before the device fixture.
        centre_.reset();
        mmsc_.reset();
        DeviceTest::TearDown();
    }
    void start(bool userMms = true, std::optional<bool> expectSentMessageAck = std::nullopt) {
        MessageCenterModel::Config c;
        // With no value the centre's own default applies; in the tests that leave it out, a sent
        // message keeps its file until the client finishes it.
        c.expectSentMessageAck = expectSentMessageAck;
        c.keepAcknowledgedMessages = keepAcknowledged_;
        c.userMmsEnabled = [userMms] { return userMms; };
        c.store = std::make_shared<FSMessageStore>((root() / "spool").string());
        c.server = std::make_shared<MmsServer>(mmsc_->url("/mms"));
        c.server->enableNotifyResponse = false;
        c.events = [this](int32_t e, const std::vector<std::pair<std::string, int64_t>>& keys) {
            // The -1 values mark keys that the event did not carry, so a missing identifier or
            // kind cannot pass for a real one.
            Event ev{e, -1, -1};
            for (const auto& [k, v] : keys) {
                if (k == "kFNKMessageIdKey") ev.id = v;
                if (k == "kFNKMessageTypeKey") ev.kind = v;
            }
            if (e == kFNKEventMessageSendProgress) {
                int64_t sent = -1, total = -1;
                for (const auto& [k, v] : keys) {
                    if (k == "kFNKMessageSendBytesKey") sent = v;
                    if (k == "kFNKMessageSendTotalBytesKey") total = v;
                }
                progress_.push_back({sent, total});
                return;
            }
            events_.push_back(ev);
        };
        centre_ = MessageCenterModel::create(c);
        drain();
    }
    void spoolFile(const std::string& rel, const MmsMessage& m) {
        MmsPduEncoder file;
        // The record is the location text, the length of the PDU and the PDU itself. It ends
        // without an arrival time; the expiry test writes its own record because it needs one.
        file.writeRawText("http://mmsc/");
        const Bytes pdu = encode(m);
        file.writeIntegerValue(static_cast<uint32_t>(pdu.size()));
        file.writeBytes(pdu);
        fs::create_directories((root() / "spool" / rel).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and complete before a centre reads it.
        std::ofstream(root() / "spool" / rel, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes().data()), static_cast<std::streamsize>(file.size()));
    }
    std::unique_ptr<LoopbackHttpServer> mmsc_;
    std::shared_ptr<MessageCenterModel> centre_;
    std::vector<Event> events_;
    std::vector<std::pair<int64_t, int64_t>> progress_;  // (bytes sent, total) of event 33
    bool keepAcknowledged_ = false;
};

TEST_F(MessageCenterModelTest, SendsAnMmsAndTellsTheClients) {
    start();
    MmsMessage m = typed(mms::type::kSendReq);
    m.addTo("+15551234567/TYPE=PLMN", true);
    // Outgoing identifiers stay below 0x40000000, where the registration messages of these tests
    // are numbered (1073741825 is 0x40000001); received ones start at 0x80000000. A client must go
    // on with the returned 7, which also names the file.
    EXPECT_EQ(centre_->queueMms(0x40000007, std::make_shared<MmsMessage>(m)), 7u);  // folded into range
    drain();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].event, kFNKEventMessageSent);
    EXPECT_EQ(events_[0].id, 7);
    EXPECT_EQ(events_[0].kind, 2);
    // The file outlives the sending on purpose: until the client finishes the message, a restart
    // can find it and announce it again.
    EXPECT_TRUE(fs::exists(root() / "spool/MobileOriginated/s.mms.7"));
    ASSERT_FALSE(progress_.empty());  // the upload ends at 100 %
    EXPECT_EQ(progress_.back().first, progress_.back().second);
    EXPECT_TRUE(centre_->finishSentMessage(7));
    EXPECT_FALSE(fs::exists(root() / "spool/MobileOriginated/s.mms.7"));
}

// The daemon preference "keepAcknowledgedMessages" keeps a finished message's spool file, marked.
TEST_F(MessageCenterModelTest, TheKeepPreferenceKeepsTheSpoolFileOfAFinishedMessage) {
    // Written before start(), while the fixture's keepAcknowledged_ stays false, so keeping the
    // file can be caused only by the stored preference.
    ASSERT_TRUE(kestros::prefs::setValue("keepAcknowledgedMessages", kestros::plist::Value(true), "com.quillon.telvane",
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost)
                    .ok());
    start();
    MmsMessage m = typed(mms::type::kSendReq);
    m.addTo("+15551234567/TYPE=PLMN", true);
    EXPECT_EQ(centre_->queueMms(7, std::make_shared<MmsMessage>(m)), 7u);
    drain();
    ASSERT_TRUE(fs::exists(root() / "spool/MobileOriginated/s.mms.7"));
    EXPECT_TRUE(centre_->finishSentMessage(7));
    // The file is renamed from "s" to "k" and not copied, so a later start cannot take it for a
    // sent message that still waits for its client.
    EXPECT_FALSE(fs::exists(root() / "spool/MobileOriginated/s.mms.7"));
    EXPECT_TRUE(fs::exists(root() / "spool/MobileOriginated/k.mms.7"));
}

// An old registration SMS found sent at start-up is finished as a client would finish it.
TEST_F(MessageCenterModelTest, ARestoredRegistrationSmsIsKeptMarkedWithTheKeepPreference) {
    auto log = messaging::testing::LogCapture::attach();
    MmsPduEncoder e;
    // The body is empty, as in the other registration record of these tests; the identifier in the
    // file name is 0x40000001.
    writeSpoolRecord(e, 0, "+15550100", "", "", "");
    e.writeIntegerValue(0);
    fs::create_directories(root() / "spool/MobileOriginated");
    std::ofstream(root() / "spool/MobileOriginated/s.sms.1073741825", std::ios::binary)
        .write(reinterpret_cast<const char*>(e.bytes().data()), static_cast<std::streamsize>(e.size()));
    // Has to be set before start(), which copies it into the configuration.
    keepAcknowledged_ = true;
    start();
    drain();
    EXPECT_TRUE(fs::exists(root() / "spool/MobileOriginated/k.sms.1073741825"));
    EXPECT_TRUE(log->contains("Keeping spool file for sent message: 1073741825"));
    // Finishing a restored registration message is the centre's own business, so clients hear
    // nothing of it.
    EXPECT_TRUE(events_.empty());
}

// The registration controller withdraws its message whatever state its spool file reached.
TEST_F(MessageCenterModelTest, RemovingAPendingMessageRemovesItsFileInEveryOutgoingState) {
    start();
    // The letters stand for pending, sent and failed. The files are written after start(), so the
    // centre has no entry for them and must find them on disk by identifier.
    for (const char* name : {"p.sms.1073741826", "s.sms.1073741827", "f.sms.1073741828"}) {
        SCOPED_TRACE(name);
        MmsPduEncoder e;
        writeSpoolRecord(e, 0, "+15550100", "", "", "");
        e.writeIntegerValue(0);
        std::ofstream(root() / "spool/MobileOriginated" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(e.bytes().data()), static_cast<std::streamsize>(e.size()));
        const std::string n(name);
        // The prefix, such as "p.sms.", is six characters long, so the identifier starts at offset
        // 6.
        centre_->removePendingMessage(static_cast<uint32_t>(std::stoul(n.substr(6))));
        drain();
        EXPECT_FALSE(fs::exists(root() / "spool/MobileOriginated" / name));
    }
}

TEST_F(MessageCenterModelTest, WithoutExpectedAcknowledgementASentMmsLeavesNoSpoolFile) {
    start(true, false);
    MmsMessage m = typed(mms::type::kSendReq);
    m.addTo("+15551234567/TYPE=PLMN", true);
    EXPECT_EQ(centre_->queueMms(8, std::make_shared<MmsMessage>(m)), 8u);
    drain();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].event, kFNKEventMessageSent);
    // Nothing waits for a client any more: the event was the last word on this message, so its
    // status and file are gone without finishSentMessage.
    EXPECT_TRUE(centre_->getOutgoingMessageStatuses().empty());
    EXPECT_FALSE(fs::exists(root() / "spool/MobileOriginated/s.mms.8"));
}

TEST_F(MessageCenterModelTest, SmsIsRefusedWithAnSmsError) {
    start();
    // The caller gets no identifier to track, so the refusal reaches the client through the error
    // event alone.
    EXPECT_EQ(centre_->refuseSms(3), MessageCenterModel::kNoId);
    drain();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].event, kFNKEventMessageSendError);
    EXPECT_EQ(events_[0].kind, 1);  // reported as an SMS failure
}

TEST_F(MessageCenterModelTest, ReceivesAcknowledgesAndNumbers) {
    start();
    MmsMessage n = typed(mms::type::kNotificationInd);
    n.addHeaderFromText(mms::names::kContentLocation, mmsc_->url("/m1"), false);
    // handleWapPush takes the whole push, so a short header goes in front of the encoded
    // notification.
    Bytes push = {0x01, 0x06, 0x03, 0xBE, 0xAF, 0x84};
    const Bytes pdu = encode(n);
    push.insert(push.end(), pdu.begin(), pdu.end());
    ASSERT_TRUE(MessageCenterModel::handleWapPush(centre_->controller(), push, 0));
    drain();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].event, kFNKEventMessageReceived);
    // The first number handed to a received message; in decimal it is the 2147483648 of the file
    // name checked below.
    EXPECT_EQ(events_[0].id, 0x80000000);
    EXPECT_EQ(centre_->getIncomingMessageCount(), 1u);
    EXPECT_EQ(centre_->getReceivedMessageIds(), std::vector<uint32_t>{0x80000000});
    ASSERT_NE(centre_->getReceivedMessage(0x80000000), nullptr);
    EXPECT_TRUE(centre_->acknowledgeReceivedMessage(0x80000000));
    // The first acknowledgement took the message off the list, so a repeated one finds nothing and
    // says so.
    EXPECT_FALSE(centre_->acknowledgeReceivedMessage(0x80000000));
    EXPECT_EQ(centre_->getIncomingMessageCount(), 0u);
    EXPECT_FALSE(fs::exists(root() / "spool/MobileTerminated/r.mms.2147483648"));
}

TEST_F(MessageCenterModelTest, AnAcknowledgementFinishesTheSpoolFileEvenOfAnUnlistedMessage) {
    struct Case {
        const char* name;
        bool keep;
        const char* left;  // the file left behind, or none
    } cases[] = {
        {"Removed", false, nullptr},
        {"Kept", true, "spool/MobileTerminated/a.mms.2147483700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keepAcknowledged_ = c.keep;
        start();
        // Attached anew in each round, so a line logged for the previous case cannot satisfy this
        // one.
        auto log = messaging::testing::LogCapture::attach();
        // A received file nobody lists (written after the spool was loaded).
        spoolFile("MobileTerminated/r.mms.2147483700", typed(mms::type::kRetrieveConf));
        // The result tells whether the message was listed, not whether a file was handled: it is
        // false here, and still the file is removed or renamed from "r" to "a".
        EXPECT_FALSE(centre_->acknowledgeReceivedMessage(2147483700u));
        drain();
        EXPECT_FALSE(fs::exists(root() / "spool/MobileTerminated/r.mms.2147483700"));
        if (c.left) {
            EXPECT_TRUE(fs::exists(root() / c.left));
        }
        EXPECT_EQ(log->contains("Keeping spool file for received message: 2147483700"), c.keep);
        // The centre is released before its directory is deleted, and the next round starts on an
        // empty spool with a centre of its own.
        centre_.reset();
        drain();
        fs::remove_all(root() / "spool");
    }
}

TEST_F(MessageCenterModelTest, AReceivedMessageKeepsItsFirstEntryAndOneWithoutIdentifierIsNumbered) {
    start();
    auto log = messaging::testing::LogCapture::attach();
    auto first = std::make_shared<MmsMessage>(typed(mms::type::kRetrieveConf));
    auto second = std::make_shared<MmsMessage>(typed(mms::type::kRetrieveConf));
    centre_->mmsReceived(0x80000005, first);
    centre_->mmsReceived(0x80000005, second);
    centre_->mmsReceived(MessageCenterModel::kNoId, second);
    centre_->mmsReceived(0x80000006, nullptr);
    drain();
    // The first message under an identifier stays, so a client that has already been told of it
    // reads the same content again.
    EXPECT_EQ(centre_->getReceivedMessage(0x80000005), first);
    // The number comes from the centre's counter, which the identifiers passed in above did not
    // move: it still stands at 0x80000000.
    EXPECT_EQ(centre_->getReceivedMessage(0x80000000), second);
    EXPECT_EQ(centre_->getReceivedMessage(0x80000006), nullptr);
    EXPECT_TRUE(log->contains("Received message is null"));
    EXPECT_TRUE(log->contains("receiveMms_sync returned invalid message id"));
    std::vector<int64_t> announced;
    for (const auto& e : events_) announced.push_back(e.id);
    // The duplicate is announced again although its content was dropped, so clients must cope with
    // two events for one identifier. The null message causes no event.
    EXPECT_EQ(announced, (std::vector<int64_t>{0x80000005, 0x80000005, 0x80000000}));
}

TEST_F(MessageCenterModelTest, ARestartFailsPendingAnnouncesSentAndRestoresReceived) {
    // Pending when the process ended: the centre does not send it again but fails it, reports the
    // error and renames the file from "p" to "f".
    spoolFile("MobileOriginated/p.mms.4", typed(mms::type::kSendReq));
    spoolFile("MobileOriginated/s.mms.5", typed(mms::type::kSendReq));
    spoolFile("MobileTerminated/r.mms.2147483660", typed(mms::type::kRetrieveConf));
    start();
    ASSERT_EQ(events_.size(), 2u);
    // Sorted by identifier so that the checks do not rest on the order in which the two files were
    // handled.
    std::sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.id < b.id; });
    EXPECT_EQ(events_[0].event, kFNKEventMessageSendError);
    EXPECT_EQ(events_[0].id, 4);
    EXPECT_EQ(events_[1].event, kFNKEventMessageSent);
    EXPECT_EQ(events_[1].id, 5);
    EXPECT_TRUE(fs::exists(root() / "spool/MobileOriginated/f.mms.4"));
    EXPECT_EQ(centre_->getReceivedMessageIds(), std::vector<uint32_t>{2147483660u});
    // Numbering goes on after the highest identifier in the spool, 2147483660 + 1, so a new
    // message cannot take the file name of an old one.
    EXPECT_EQ(centre_->nextReceivedId(), 2147483661u);
}

TEST_F(MessageCenterModelTest, ARestartFetchesNotificationsUnderTheirIdsAndRestoresSms) {
    MmsMessage n = typed(mms::type::kNotificationInd);
    n.addHeaderFromText(mms::names::kContentLocation, mmsc_->url("/m7"), false);
    spoolFile("MobileTerminated/n.mms.2147483655", n);
    MmsMessage bad = typed(mms::type::kNotificationInd);
    // A location with this scheme is refused, so the notification can never lead to a message and
    // its file is removed instead of being tried again at the next start.
    bad.addHeaderFromText(mms::names::kContentLocation, "ftp://elsewhere/m", false);
    spoolFile("MobileTerminated/n.mms.2147483656", bad);
    auto sms = [this](const std::string& rel, const std::string& body) {
        MmsPduEncoder e;
        writeSpoolRecord(e, 0, "+15550100", body, "", "");
        e.writeIntegerValue(0);
        fs::create_directories((root() / "spool" / rel).parent_path());
        std::ofstream(root() / "spool" / rel, std::ios::binary)
            .write(reinterpret_cast<const char*>(e.bytes().data()), static_cast<std::streamsize>(e.size()));
    };
    sms("MobileOriginated/p.sms.3", "pending");
    sms("MobileOriginated/s.sms.6", "sent");
    sms("MobileOriginated/s.sms.1073741825", "");  // an old registration message
    sms("MobileTerminated/r.sms.2147483650", "hello");
    start();
    drain();
    // Keyed by identifier because the order of the events is not part of the test; a later event
    // for the same identifier would replace an earlier one.
    std::map<int64_t, Event> byId;
    for (const auto& e : events_) byId[e.id] = e;
    ASSERT_EQ(byId.count(3), 1u);
    EXPECT_EQ(byId[3].event, kFNKEventMessageSendError);
    EXPECT_EQ(byId[3].kind, 1);
    EXPECT_EQ(byId[6].event, kFNKEventMessageSent);
    EXPECT_EQ(byId[6].kind, 1);
    // The registration message is neither announced nor left in the spool, since no client will
    // come to finish it and the keep setting is off.
    EXPECT_EQ(byId.count(1073741825), 0u);
    EXPECT_FALSE(fs::exists(root() / "spool/MobileOriginated/s.sms.1073741825"));
    EXPECT_TRUE(fs::exists(root() / "spool/MobileOriginated/f.sms.3"));
    // The notification was fetched under the identifier it had; the refused one is gone.
    ASSERT_EQ(byId.count(2147483655), 1u);
    EXPECT_EQ(byId[2147483655].event, kFNKEventMessageReceived);
    EXPECT_EQ(centre_->getReceivedMessageIds(), std::vector<uint32_t>{2147483655u});
    EXPECT_FALSE(fs::exists(root() / "spool/MobileTerminated/n.mms.2147483655"));
    EXPECT_TRUE(fs::exists(root() / "spool/MobileTerminated/r.mms.2147483655"));
    EXPECT_FALSE(fs::exists(root() / "spool/MobileTerminated/n.mms.2147483656"));
    // The received SMS waits for its client again, without an event.
    EXPECT_EQ(centre_->getReceivedSmsIds(), std::vector<uint32_t>{2147483650u});
    ASSERT_NE(centre_->getReceivedSms(2147483650u), nullptr);
    EXPECT_EQ(centre_->getReceivedSms(2147483650u)->body, "hello");
    // One fetched MMS and one restored SMS: the count covers both kinds, although their
    // identifiers are listed by separate calls.
    EXPECT_EQ(centre_->getIncomingMessageCount(), 2u);
    // The refused notification had the highest identifier, 2147483656. It counts for the numbering
    // although its file is gone.
    EXPECT_EQ(centre_->nextReceivedId(), 2147483657u);
    // The same call acknowledges an SMS as an MMS; the identifier alone leads to the right list
    // and file.
    EXPECT_TRUE(centre_->acknowledgeReceivedMessage(2147483650u));
    EXPECT_FALSE(fs::exists(root() / "spool/MobileTerminated/r.sms.2147483650"));
    EXPECT_TRUE(centre_->getReceivedSmsIds().empty());
}

// Outcomes found in the spool are results like live ones: counted, and without an expected
// acknowledgement their files go once they were told.
TEST_F(MessageCenterModelTest, ARestartReportsSpooledOutcomesAsSendResults) {
    auto sms = [this](const std::string& rel) {
        MmsPduEncoder e;
        writeSpoolRecord(e, 0, "+15550100", "text", "", "");
        e.writeIntegerValue(0);
        fs::create_directories((root() / "spool" / rel).parent_path());
        std::ofstream(root() / "spool" / rel, std::ios::binary)
            .write(reinterpret_cast<const char*>(e.bytes().data()), static_cast<std::streamsize>(e.size()));
    };
    struct Case {
        const char* file;
        bool sms;
        int32_t event;
        int kind;
    } cases[] = {
        {"MobileOriginated/p.sms.3", true, kFNKEventMessageSendError, 1},
        {"MobileOriginated/s.sms.6", true, kFNKEventMessageSent, 1},
        {"MobileOriginated/f.sms.8", true, kFNKEventMessageSendError, 1},
        {"MobileOriginated/p.mms.4", false, kFNKEventMessageSendError, 2},
        {"MobileOriginated/s.mms.5", false, kFNKEventMessageSent, 2},
        {"MobileOriginated/f.mms.9", false, kFNKEventMessageSendError, 2},
    };
    for (const bool expectAck : {true, false}) {
        SCOPED_TRACE(expectAck ? "acknowledgement expected" : "no acknowledgement expected");
        // The old centre goes before its spool, and the events are emptied so that the search by
        // identifier cannot hit a result of the first round.
        centre_.reset();
        fs::remove_all(root() / "spool");
        events_.clear();
        for (const auto& c : cases) c.sms ? sms(c.file) : spoolFile(c.file, typed(mms::type::kSendReq));
        auto& counters = mtx::metrics::MetricCounters::instance();
        // The counters belong to the process and already hold what earlier tests counted, so the
        // difference is what is checked.
        const uint64_t before = counters.moSmsSendSuccessful().count() + counters.moSmsSendFailed().count() +
                                counters.moMmsSendSuccessful().count() + counters.moMmsSendFailed().count();
        start(true, expectAck);
        drain();
        const uint64_t after = counters.moSmsSendSuccessful().count() + counters.moSmsSendFailed().count() +
                               counters.moMmsSendSuccessful().count() + counters.moMmsSendFailed().count();
        // All six outcomes count once, including the two files that were already marked failed
        // before the restart.
        EXPECT_EQ(after - before, std::size(cases));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            const std::string name = fs::path(c.file).filename().string();
            const int64_t id = std::stoll(name.substr(name.rfind('.') + 1));
            const auto found = std::find_if(events_.begin(), events_.end(), [&](const Event& e) { return e.id == id; });
            ASSERT_NE(found, events_.end());
            EXPECT_EQ(found->event, c.event);
            EXPECT_EQ(found->kind, c.kind);
            // The name expected after the restart: a sent file keeps "s", a pending one changes
            // from "p.sms.3" to "f.sms.3", and a failed one keeps "f". When no acknowledgement is
            // expected, this file must be gone as well.
            const std::string kept = std::string(c.event == kFNKEventMessageSent ? "s" : "f") + name.substr(1);
            EXPECT_EQ(fs::exists(root() / "spool/MobileOriginated" / kept), expectAck);
            EXPECT_FALSE(fs::exists(root() / "spool/MobileOriginated" / ("p" + name.substr(1))));
        }
    }
}

TEST_F(MessageCenterModelTest, TheSpoolIsLoadedOnceMmsMayRun) {
    spoolFile("MobileTerminated/r.mms.2147483660", typed(mms::type::kRetrieveConf));
    start(false);  // the user switched MMS off
    // While MMS is off the spool is not taken in at all, so the file on disk is not listed yet.
    EXPECT_TRUE(centre_->getReceivedMessageIds().empty());
    centre_->controller()->setUserMmsEnabled(true);  // "mms_ready" with true
    drain();
    EXPECT_EQ(centre_->getReceivedMessageIds(), std::vector<uint32_t>{2147483660u});
    centre_->controller()->setUserMmsEnabled(false);
    centre_->controller()->setUserMmsEnabled(true);  // loaded once only
    drain();
    EXPECT_EQ(centre_->getReceivedMessageIds(), std::vector<uint32_t>{2147483660u});
}

TEST_F(MessageCenterModelTest, ProgressConfigurationAndActivationEvents) {
    std::vector<std::pair<int32_t, std::string>> dicts;
    MessageCenterModel::Config c;
    // There is no server in this configuration and the store is a null one, so the centre starts
    // without MMS; start() is not used because it always supplies a server.
    c.store = std::make_shared<NullMessageStore>();
    c.events = [this](int32_t e, const std::vector<std::pair<std::string, int64_t>>& keys) {
        Event ev{e, -1, -1};
        for (const auto& [k, v] : keys) {
            if (k == "kFNKMessageIdKey") ev.id = v;
            if (k == "kFNKMessageTypeKey") ev.kind = v;
        }
        events_.push_back(ev);
    };
    c.dictionaryEvents = [&](int32_t e, const kestros::qpc::qpc_object_t& d) {
        std::string keys;
        kestros::qpc::qpc_dictionary_apply(d, [&](const char* k, const kestros::qpc::qpc_object_t&) {
            keys += std::string(k) + ";";
            // Returning true goes on to the next key, so the joined text holds all keys of the
            // dictionary.
            return true;
        });
        dicts.push_back({e, keys});
    };
    centre_ = MessageCenterModel::create(c);
    drain();
    ASSERT_EQ(dicts.size(), 1u);  // not configured: no MMS centre
    EXPECT_EQ(dicts[0], std::make_pair(int32_t{kFNKEventMMSConfigurationChanged}, std::string("kFNKMMSConfiguredKey;")));
    centre_->notifyMmsDataActivationFailed(-1, true);
    ASSERT_EQ(dicts.size(), 2u);
    EXPECT_EQ(dicts[1].first, kFNKEventRegistrationDataActivateFailed);
    // Searched for and not compared, because this event may carry other keys beside it.
    EXPECT_NE(dicts[1].second.find("kFNKRegistrationDataActivationWasForMMS"), std::string::npos);
    centre_->notifyMessageReceiveDeferred(0x80000001);
    // The two earlier notifications went through the dictionary callback, so this is the first
    // event with plain number keys.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].event, kFNKEventMessageReceiveDeferred);
    EXPECT_EQ(events_[0].kind, 2);
}

TEST_F(MessageCenterModelTest, ARestoredNotificationExpiresFromItsArrivalNotFromTheRestart) {
    const int64_t now = kestros::time::clock().wallNanoseconds() / 1000000000;
    auto notification = [&](const std::string& rel, const std::string& path, int64_t arrived) {
        MmsMessage n = typed(mms::type::kNotificationInd);
        n.addHeaderFromText(mms::names::kContentLocation, mmsc_->url(path), false);
        Bytes pdu = encode(n);
        // Appended as raw octets behind the encoded headers. The length in the record is taken
        // afterwards, so it includes them.
        pdu.insert(pdu.end(), {0x88, 0x03, 0x81, 0x01, 0x64});  // X-Mms-Expiry: 100 s after arrival
        MmsPduEncoder file;
        file.writeRawText("http://mmsc/");
        file.writeIntegerValue(static_cast<uint32_t>(pdu.size()));
        file.writeBytes(pdu);
        // The arrival time in seconds follows the PDU; the expiry is relative and means nothing
        // without it.
        file.writeIntegerValue(static_cast<uint32_t>(arrived));
        fs::create_directories((root() / "spool" / rel).parent_path());
        std::ofstream(root() / "spool" / rel, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes().data()), static_cast<std::streamsize>(file.size()));
    };
    // With 100 seconds to live, the first ran out 100 seconds ago and the second has 50 left.
    // Counted from the restart both would still be valid, and two fetches would show below.
    notification("MobileTerminated/n.mms.2147483651", "/late", now - 200);
    notification("MobileTerminated/n.mms.2147483652", "/fresh", now - 50);
    start();
    drain();
    std::vector<std::string> fetched;
    for (const auto& r : mmsc_->requests()) fetched.push_back(r.target);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_NE(fetched[0].find("/fresh"), std::string::npos);
    EXPECT_EQ(centre_->getReceivedMessageIds(), std::vector<uint32_t>{2147483652u});
    // An expired notification is dropped with its file and without asking the server, so it does
    // not come back at the next start.
    EXPECT_FALSE(fs::exists(root() / "spool/MobileTerminated/n.mms.2147483651"));
}

TEST_F(MessageCenterModelTest, TheNetworkSettingsResetRereadsTheMmsSettingsBeforeItsGroupEmpties) {
    start();
    int cleared = 0, loaded = 0;
    auto server = std::make_shared<MmsServer>(mmsc_->url("/mms"));
    // The loader and the clearing function count their calls, which shows below that one reset
    // clears and rereads the settings once.
    centre_->controller()->setSettingsLoader(
        [&loaded, server](MmsCarrierPolicy&) {
            ++loaded;
            return server;
        },
        [&cleared] { ++cleared; });
    drain();
    // The reset is not handed a centre, so the shared one has to be set for it to find.
    MessageCenterModel::setShared(centre_);
    kestros::dispatch::Group group;
    bool empty = false;
    dataradio::resetNetworkSettings(group);
    // The notification is queued behind the reset; if the reset had not entered the group, the
    // group would be empty at once and the later order would prove nothing.
    group.notify(centre_->queue(), [&empty] { empty = true; });
    EXPECT_FALSE(empty);  // held until the reload has run
    drain();
    // Takes the centre out of the process-wide slot, which keeps it from outliving the test there
    // and sets up the case below.
    MessageCenterModel::setShared(nullptr);
    EXPECT_TRUE(empty);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(centre_->isMmsConfigured());

    // Without a message centre the reset has nothing to wait for.
    kestros::dispatch::Group alone;
    dataradio::resetNetworkSettings(alone);
    // A wait of zero seconds succeeds only for a group that is already empty, so the reset must
    // not have left any work in it.
    EXPECT_TRUE(alone.wait(std::chrono::seconds(0)));
}

}  // namespace
