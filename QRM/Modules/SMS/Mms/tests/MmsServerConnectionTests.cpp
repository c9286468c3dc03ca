// The MMS centre connection against a loopback MMS centre run by the same run loop under the
// manual clock: sending and fetching, headers, time-outs, limits and status classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/Common/tests/QuietSettingsModel.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::net::LoopbackHttpServer;
using Bytes = std::vector<uint8_t>;
constexpr const char* kMmsType = "application/vnd.wap.mms-message";

Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes sendConf(const std::string& transaction) {
    Bytes b = {0x8C, 0x81, 0x98};
    const Bytes t = text(transaction);
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), {0x8D, 0x92, 0x92, 0x80, 0x8B});
    const Bytes id = text("msg-1");
    b.insert(b.end(), id.begin(), id.end());
    return b;
}

Bytes retrieveConf() {
    MmsMessage m;
    m.setMessageType(mms::type::kRetrieveConf);
    m.addHeaderFromText(mms::names::kTransactionId, "r1", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    const std::string body = "hello from the centre";
    m.addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain;charset=utf-8");
    MmsPduEncoder e;
    e.encodeMessage(m);
    return e.bytes();
}

LoopbackHttpServer::Response mmsAnswer(Bytes body, const std::string& type = kMmsType) {
    LoopbackHttpServer::Response a;
    a.headers = {{"Content-Type", type}};
    a.body = std::move(body);
    return a;
}

// Only the own-number query answers; everything else is never asked by the connection.
class OwnNumberSettings : public QuietSettingsModel {
public:
    bool answers = true;
    bool found = true;
    QRMPhoneNumber number{"+15550002222"};
    int64_t askedIndex = -1;
    bool getPhoneNumber(int64_t index, std::string&, QRMPhoneNumber& out, bool& f, bool&, bool&) override {
        askedIndex = index;
        out = number;
        f = found;
        return answers;
    }
};

TEST(MmsOwnNumber, TakenFromSlotZeroOnlyWhenTheRecordIsThere) {
    OwnNumberSettings settings;
    EXPECT_EQ(MmsServerConnection::readOwnNumber(&settings).getDigits(), QRMPhoneNumber("+15550002222").getDigits());
    EXPECT_EQ(settings.askedIndex, 0);
    settings.found = false;
    EXPECT_TRUE(MmsServerConnection::readOwnNumber(&settings).getDigits().empty());
    settings.found = true;
    settings.answers = false;
    EXPECT_TRUE(MmsServerConnection::readOwnNumber(&settings).getDigits().empty());
    EXPECT_TRUE(MmsServerConnection::readOwnNumber(nullptr).getDigits().empty());
}

class MmsServerConnectionTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<MmsServer> serverFor(const LoopbackHttpServer& mmsc, const std::string& host = "127.0.0.1") {
        auto s = std::make_shared<MmsServer>("http://" + host + ":" + std::to_string(mmsc.port()) + "/mms");
        return s;
    }
    MmsMessage sendRequest() {
        MmsMessage m;
        m.setMessageType(mms::type::kSendReq);
        m.addTo("+15551234567/TYPE=PLMN", true);
        const std::string body = "hi";
        m.addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain");
        return m;
    }
    kestros::runloop::RunLoopPtr loop_ = kestros::runloop::RunLoop::current();
};

TEST_F(MmsServerConnectionTest, SendsAnMmsAndDecodesTheConfirmation) {
    LoopbackHttpServer mmsc([](const LoopbackHttpServer::Request& r) {
        MmsPduDecoder d(r.body);
        auto m = d.decodeMessage(true, false);
        if (!m || m->messageType() != mms::type::kSendReq) return mmsAnswer({}, "text/plain");
        return mmsAnswer(sendConf(*m->headerText(mms::names::kTransactionId)));
    });
    mmsc.schedule(loop_, MmsServerConnection::kRunLoopMode);
    MmsServerConnection c(serverFor(mmsc), 60, 180);
    c.addAcceptedContentType(kMmsType);
    MmsMessage m = sendRequest();
    ASSERT_TRUE(c.sendMessage(m, std::string("tx-9")));
    EXPECT_EQ(c.getStatus(), 200);
    auto reply = c.getResponse();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->messageType(), mms::type::kSendConf);
    EXPECT_EQ(*reply->headerText(mms::names::kTransactionId), "tx-9");
    EXPECT_EQ(reply->headerByte(mms::names::kResponseStatus), 0x80);

    ASSERT_EQ(mmsc.requests().size(), 1u);
    const auto& r = mmsc.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/mms");
    EXPECT_EQ(r.header("Content-Type"), kMmsType);
    EXPECT_EQ(r.header("User-Agent"), "HandrelOS/3.2 (14V753)");
    EXPECT_EQ(r.header("Accept"), kMmsType);
    EXPECT_EQ(r.header("Accept-Encoding"), "identity");
    EXPECT_EQ(r.header("X-Wap-Profile"), MmsServerConnection::defaultUserAgentProfile());
}

TEST_F(MmsServerConnectionTest, FetchesFromAContentLocation) {
    LoopbackHttpServer mmsc([](const LoopbackHttpServer::Request& r) {
        if (r.method != "GET" || r.target != "/msg?id=42") return mmsAnswer({}, "text/html");
        return mmsAnswer(retrieveConf());
    });
    mmsc.schedule(loop_, MmsServerConnection::kRunLoopMode);
    MmsServerConnection c(serverFor(mmsc), 60, 60);
    ASSERT_TRUE(c.retrieve(mmsc.url("/msg?id=42")));
    MmsPduDecoder strict;
    strict.setStrict(true);
    auto m = c.getResponse(&strict);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->partCount(), 1u);
    EXPECT_EQ(m->partAt(0)->bodyText(), "hello from the centre");
}

// The centre's answers are read strictly unless the caller brings a decoder of its own: an answer
// that does not lead with its message type is refused.
TEST_F(MmsServerConnectionTest, AnswersAreReadStrictlyByDefault) {
    Bytes noType = {0x98};
    const Bytes t = text("tx-1");
    noType.insert(noType.end(), t.begin(), t.end());
    noType.insert(noType.end(), {0x8C, 0x81, 0x8D, 0x92, 0x92, 0x80});
    LoopbackHttpServer mmsc([&](const LoopbackHttpServer::Request&) { return mmsAnswer(noType); });
    mmsc.schedule(loop_, MmsServerConnection::kRunLoopMode);
    {
        MmsServerConnection c(serverFor(mmsc), 60, 60);
        ASSERT_TRUE(c.retrieve(mmsc.url("/m")));
        EXPECT_EQ(c.getResponse(), nullptr);
    }
    {
        MmsServerConnection c(serverFor(mmsc), 60, 60);
        ASSERT_TRUE(c.retrieve(mmsc.url("/m")));
        MmsPduDecoder lenient;
        auto m = c.getResponse(&lenient);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->messageType(), mms::type::kSendConf);
    }
}

TEST_F(MmsServerConnectionTest, OwnNumberGoesOnlyToTheConfiguredCentre) {
    LoopbackHttpServer mmsc([](const LoopbackHttpServer::Request& r) {
        return r.method == "GET" ? mmsAnswer(retrieveConf()) : mmsAnswer(sendConf("t"));
    });
    mmsc.schedule(loop_, MmsServerConnection::kRunLoopMode);
    auto log = messaging::testing::LogCapture::attach();
    auto server = serverFor(mmsc, "localhost");
    server->phoneNumberHeaderName = "X-Subscriber";
    {
        MmsServerConnection post(server, 60, 180);
        post.setOwnNumber(QRMPhoneNumber("+15550001111"));
        MmsMessage m = sendRequest();
        ASSERT_TRUE(post.sendMessage(m, std::nullopt));
        EXPECT_EQ(post.getStatus(), 200);
    }
    {
        // A content location on another host (as a push could name) gets no number.
        MmsServerConnection get(server, 60, 60);
        get.setOwnNumber(QRMPhoneNumber("+15550001111"));
        ASSERT_TRUE(get.retrieve(mmsc.url("/elsewhere")));
        EXPECT_EQ(get.getStatus(), 200);
    }
    ASSERT_EQ(mmsc.requests().size(), 2u);
    EXPECT_EQ(mmsc.requests()[0].header("X-Subscriber"), "+15550001111");
    EXPECT_FALSE(mmsc.requests()[1].header("X-Subscriber"));
    drain();
    EXPECT_TRUE(log->contains("Added header [X-Subscriber]"));
    EXPECT_FALSE(log->contains("15550001111"));
    EXPECT_FALSE(logs().contains("15550001111"));
}

TEST_F(MmsServerConnectionTest, StalledCentreTimesOutOnTheClock) {
    LoopbackHttpServer mmsc([](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response a;
        a.stall = true;
        return a;
    });
    mmsc.schedule(loop_, MmsServerConnection::kRunLoopMode);
    MmsServerConnection c(serverFor(mmsc), 60, 60);
    const int64_t start = clock().monotonicNanoseconds();
    ASSERT_TRUE(c.retrieve(mmsc.url("/msg")));
    EXPECT_EQ(c.getStatus(), MmsServerConnection::kTimedOut);
    EXPECT_GE(clock().monotonicNanoseconds() - start, 60'000'000'000LL);
    EXPECT_TRUE(MmsServerConnection::isRetryableStatus(MmsServerConnection::kTimedOut));
}

TEST_F(MmsServerConnectionTest, StatusCodesAndContentTypes) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Response answer;
        int32_t status;
        bool retryable;
    } cases[] = {
        {"Busy", [] { auto a = mmsAnswer({}); a.status = 503; a.reason = "Busy"; return a; }(), 503, true},
        {"NotFound", [] { auto a = mmsAnswer({}); a.status = 404; a.reason = "Not Found"; return a; }(), 404, false},
        {"UpperCaseType", mmsAnswer(retrieveConf(), "APPLICATION/VND.WAP.MMS-MESSAGE"), 200, false},
        {"TypeWithParameter", mmsAnswer(retrieveConf(), std::string(kMmsType) + ";charset=utf-8"),
         MmsServerConnection::kUnacceptedContentType, true},
        {"ExactlyTheLimit", mmsAnswer(Bytes(2097152, 0x41)), 200, false},
        {"OneByteOver", mmsAnswer(Bytes(2097153, 0x41)), MmsServerConnection::kTooLarge, false},
        {"ClosedUnanswered", [] { LoopbackHttpServer::Response a; a.closeWithoutAnswer = true; return a; }(),
         MmsServerConnection::kStreamError, true},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer mmsc([&](const LoopbackHttpServer::Request&) { return c.answer; });
        mmsc.schedule(loop_, MmsServerConnection::kRunLoopMode);
        MmsServerConnection conn(serverFor(mmsc), 60, 60);
        conn.addAcceptedContentType(kMmsType);
        ASSERT_TRUE(conn.retrieve(mmsc.url("/m"))) << c.name;
        EXPECT_EQ(conn.getStatus(), c.status) << c.name;
        EXPECT_EQ(MmsServerConnection::isRetryableStatus(conn.getStatus()) || conn.getStatus() == 503,
                  c.retryable || c.status == 503)
            << c.name;
        if (c.status == 200 && std::string(c.name) == "ExactlyTheLimit") {
            EXPECT_EQ(conn.responseBody().size(), 2097152u);
        }
        if (c.status == 503) {
            EXPECT_EQ(conn.statusLine(), "HTTP/1.1 503 Busy");
        }
    }
    EXPECT_FALSE(MmsServerConnection::isRetryableStatus(404));
    EXPECT_TRUE(MmsServerConnection::isRetryableStatus(503));
    EXPECT_FALSE(MmsServerConnection::isRetryableStatus(MmsServerConnection::kTooLarge));
}

TEST_F(MmsServerConnectionTest, RefusesLocationsThatAreNotHttp) {
    MmsServerConnection c(std::make_shared<MmsServer>("mmsc.example"), 60, 60);
    EXPECT_FALSE(c.retrieve("ftp://mmsc.example/msg"));
    EXPECT_FALSE(c.retrieve("file:///etc/passwd"));
    EXPECT_EQ(c.getStatus(), MmsServerConnection::kNotStarted);
}

TEST(MmsServer, UrlsAndSchemes) {
    struct Case {
        const char* given;
        const char* baseUrl;
        const char* host;
        const char* scheme;
    } cases[] = {
        {"mmsc.example:8080/mms", "http://mmsc.example:8080/mms", "mmsc.example", "http"},
        {"http://mmsc.example/mms", "http://mmsc.example/mms", "mmsc.example/mms", "http"},
        {"HTTP://mmsc.example/mms", "HTTP://mmsc.example/mms", "mmsc.example/mms", "http"},
        {"https://mmsc.example/mms", "https://mmsc.example/mms", "mmsc.example/mms", "https"},
    };
    for (const auto& c : cases) {
        MmsServer s(std::string(c.given));
        EXPECT_EQ(s.baseUrl, c.baseUrl) << c.given;
        EXPECT_EQ(s.hostName, c.host) << c.given;
        ASSERT_TRUE(s.url) << c.given;
        EXPECT_EQ(s.url->scheme, c.scheme) << c.given;
    }
}

class MmsServerPrepareTest : public kestros::testing::DeviceTest {};

TEST_F(MmsServerPrepareTest, TransactionIdsVersionAndRecipients) {
    MmsServer s(std::string("mmsc.example"));
    MmsMessage a;
    a.setMessageType(mms::type::kSendReq);
    MmsMessage b = a;
    EXPECT_TRUE(s.prepareMessage(a, std::nullopt));
    EXPECT_TRUE(s.prepareMessage(b, std::nullopt));
    EXPECT_NE(*a.headerText(mms::names::kTransactionId), *b.headerText(mms::names::kTransactionId));
    const std::string kept = *a.headerText(mms::names::kTransactionId);
    EXPECT_TRUE(s.prepareMessage(a, std::nullopt));
    EXPECT_EQ(*a.headerText(mms::names::kTransactionId), kept);
    EXPECT_TRUE(s.prepareMessage(a, std::string("given")));
    EXPECT_EQ(*a.headerText(mms::names::kTransactionId), "given");

    s.explicitInternationalDialingCode = "011";
    MmsMessage r;
    r.setMessageType(mms::type::kSendReq);
    const char* const recipients[] = {"+4420123456/TYPE=PLMN", "+0114420123456/TYPE=PLMN", "+15551234567/TYPE=PLMN",
                                      "+44a@b.example/TYPE=PLMN", "+4420123456"};
    for (const char* v : recipients) r.addTo(v, true);
    s.prepareMessage(r, std::string("t"));
    std::vector<MmsHeader*> to;
    r.findAllHeaders(mms::names::kTo, to);
    ASSERT_EQ(to.size(), 5u);
    const char* const expected[] = {"0114420123456/TYPE=PLMN", "0114420123456/TYPE=PLMN", "+15551234567/TYPE=PLMN",
                                    "+44a@b.example/TYPE=PLMN", "+4420123456"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(*to[i]->textValue(), expected[i]);

    // Only the three characters after the '+' are compared with the code.
    s.explicitInternationalDialingCode = "01";
    MmsMessage two;
    two.setMessageType(mms::type::kSendReq);
    two.addTo("+0145551234/type=plmn", false);
    s.prepareMessage(two, std::string("t"));
    EXPECT_EQ(*two.headerText(mms::names::kTo), "010145551234/type=plmn");
}

TEST_F(MmsServerPrepareTest, SubjectsAreCutOnCharacterBoundaries) {
    MmsServer s(std::string("mmsc.example"));
    s.maxSubjectLength = 5;
    MmsMessage m;
    m.setMessageType(mms::type::kSendReq);
    m.setSubject("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");  // five two-byte characters
    s.prepareMessage(m, std::string("t"));
    EXPECT_EQ(*m.headerText(mms::names::kSubject), "\xc3\xa9\xc3\xa9");
}

}  // namespace
