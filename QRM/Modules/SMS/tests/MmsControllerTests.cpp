// The MMS road against a loopback MMS centre: an outgoing message is spooled, posted and marked
// sent; a WAP push is decoded, its message fetched, spooled as received and answered with a
// notify response; bad pushes are refused; retries are bounded.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/metrics/Metrics.h"

#include <filesystem>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "QRM/Modules/SMS/MmsController.h"
#include "QRM/Modules/SMS/MmsPolicy.h"
#include "QRM/Modules/SMS/RestAssertionManager.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/SubscriberTestSupport.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace fs = std::filesystem;
using kestros::net::LoopbackHttpServer;
using Bytes = std::vector<uint8_t>;

struct Centre : mms::ControllerDelegate {
    std::vector<uint32_t> sent;
    std::vector<std::pair<uint32_t, int32_t>> failed;
    std::vector<std::pair<uint32_t, std::shared_ptr<MmsMessage>>> received;
    uint32_t next = 0x80000000;
    void mmsSent(uint32_t id) override { sent.push_back(id); }
    void mmsSendFailed(uint32_t id, int32_t status) override { failed.emplace_back(id, status); }
    void mmsReceived(uint32_t id, const std::shared_ptr<MmsMessage>& m) override { received.emplace_back(id, m); }
    uint32_t nextReceivedId() override { return next++; }
    std::vector<uint32_t> deferred;
    void mmsReceiveDeferred(uint32_t id) override { deferred.push_back(id); }
    std::vector<bool> prevented;
    std::mutex preventedMutex;  // told from a global queue
    void mmsDataActivationPrevented(bool attached) override {
        std::lock_guard lock(preventedMutex);
        prevented.push_back(attached);
    }
    std::vector<bool> configured;
    void mmsConfigurationChanged(bool c) override { configured.push_back(c); }
};

// Answers every domain from one table.
struct FixedCarrier : CarrierSettingsBase {
    std::map<std::string, kestros::plist::Value> values;
    std::optional<kestros::plist::Value> copyValue(const std::string&, const std::string& key,
                                                   const std::optional<kestros::plist::Value>& def, bool) const override {
        auto it = values.find(key);
        return it != values.end() ? std::optional<kestros::plist::Value>(it->second) : def;
    }
};

Bytes encode(MmsMessage m) {
    MmsPduEncoder e;
    e.encodeMessage(m);
    return e.bytes();
}

Bytes sendConf(uint8_t status) {
    MmsMessage m;
    m.setMessageType(mms::type::kSendConf);
    m.addHeaderFromText(mms::names::kTransactionId, "t", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    auto h = m.createHeader(mms::names::kResponseStatus);
    static_cast<MmsEnumerationHeaderBase&>(*h).set(status);
    m.addHeader(std::move(h), false);
    return encode(m);
}

Bytes retrieveConf() {
    MmsMessage m;
    m.setMessageType(mms::type::kRetrieveConf);
    m.addHeaderFromText(mms::names::kTransactionId, "r", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    const std::string body = "picture caption";
    m.addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain;charset=utf-8");
    return encode(m);
}

Bytes retrieveConfWithStatus(uint8_t status) {
    MmsMessage m;
    m.setMessageType(mms::type::kRetrieveConf);
    m.addHeaderFromText(mms::names::kTransactionId, "r", false);
    m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    auto h = m.createHeader("X-Mms-Retrieve-Status");
    static_cast<MmsEnumerationHeaderBase&>(*h).set(status);
    m.addHeader(std::move(h), false);
    return encode(m);
}

std::vector<kestros::metrics::Record> metricsOf(uint32_t id) {
    std::vector<kestros::metrics::Record> out;
    for (auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId == id) out.push_back(r);
    }
    return out;
}

Bytes wapPush(const std::string& location, const std::string& transaction = "tid-1") {
    MmsMessage n;
    n.setMessageType(mms::type::kNotificationInd);
    n.addHeaderFromText(mms::names::kTransactionId, transaction, false);
    n.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    n.addHeaderFromText(mms::names::kContentLocation, location, false);
    n.addHeaderFromText(mms::names::kMessageSize, "1000", false);
    Bytes push = {0x01, 0x06, 0x03, 0xBE, 0xAF, 0x84};
    const Bytes pdu = encode(n);
    push.insert(push.end(), pdu.begin(), pdu.end());
    return push;
}

class MmsControllerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log_ = messaging::testing::LogCapture::attach();
        mmsc_ = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request& r) { return answer(r); });
        mmsc_->schedule(kestros::runloop::RunLoop::current(), MmsServerConnection::kRunLoopMode);
        server_ = std::make_shared<MmsServer>(mmsc_->url("/mms"));
        store_ = std::make_shared<FSMessageStore>((root() / "spool").string());
        store_->open();
        centre_ = std::make_shared<Centre>();
        controller_ = std::make_shared<mms::Controller>(server_, store_, centre_);
    }
    void TearDown() override {
        controller_.reset();
        mmsc_.reset();
        DeviceTest::TearDown();
    }
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& r) {
        LoopbackHttpServer::Response a;
        a.headers = {{"Content-Type", "application/vnd.wap.mms-message"}};
        if (r.method == "GET") {
            if (!fetchAnswers_.empty()) {
                LoopbackHttpServer::Response next = fetchAnswers_.front();
                fetchAnswers_.erase(fetchAnswers_.begin());
                return next;
            }
            a.body = retrieveConf();
            return a;
        }
        MmsPduDecoder d(r.body);
        auto m = d.decodeMessage(true, false);
        if (m && m->messageType() == mms::type::kAcknowledgeInd) {
            ++acks_;
            a.status = ackStatus_;
            return a;
        }
        if (m && m->messageType() == mms::type::kNotifyRespInd) {
            ++notifyResponses_;
            a.status = 204;
            a.body.clear();
            return a;
        }
        if (busy_) {
            a.status = 503;
            a.reason = "Busy";
            return a;
        }
        a.body = sendConf(0x80);
        return a;
    }
    MmsMessage sendRequest() {
        MmsMessage m;
        m.setMessageType(mms::type::kSendReq);
        m.addTo("+15551234567/TYPE=PLMN", true);
        const std::string body = "hello";
        m.addPartFromData(reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain");
        return m;
    }
    bool spooled(const std::string& rel) const { return fs::exists(root() / "spool" / rel); }

    std::shared_ptr<messaging::testing::LogCapture> log_;
    std::unique_ptr<LoopbackHttpServer> mmsc_;
    std::shared_ptr<MmsServer> server_;
    std::shared_ptr<FSMessageStore> store_;
    std::shared_ptr<Centre> centre_;
    std::shared_ptr<mms::Controller> controller_;
    int notifyResponses_ = 0;
    int acks_ = 0;
    int ackStatus_ = 200;
    std::vector<LoopbackHttpServer::Response> fetchAnswers_;  // answers of the next downloads
    bool busy_ = false;
};

TEST_F(MmsControllerTest, SendsSpoolsAndMarksSent) {
    controller_->sendMessage(5, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{5});
    EXPECT_TRUE(spooled("MobileOriginated/s.mms.5"));
    EXPECT_FALSE(spooled("MobileOriginated/p.mms.5"));
    ASSERT_EQ(mmsc_->requests().size(), 1u);
    EXPECT_EQ(mmsc_->requests()[0].method, "POST");
}

TEST_F(MmsControllerTest, ABusyCentreIsRetriedOnceThenTheSendFails) {
    busy_ = true;
    controller_->sendMessage(6, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    EXPECT_TRUE(centre_->failed.empty());
    advance(std::chrono::seconds(2));
    drain();
    ASSERT_EQ(centre_->failed.size(), 1u);
    EXPECT_EQ(centre_->failed[0], std::make_pair(6u, 503));
    EXPECT_TRUE(spooled("MobileOriginated/f.mms.6"));
    EXPECT_EQ(mmsc_->requests().size(), 2u);
}

TEST_F(MmsControllerTest, APushIsFetchedSpooledAndAnswered) {
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/msg?id=1")), 0));
    // The same push again (queued or just fetched) is not fetched a second time.
    EXPECT_FALSE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/msg?id=1")), 0));
    drain();
    EXPECT_FALSE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/msg?id=1")), 0));
    drain();
    ASSERT_EQ(centre_->received.size(), 1u);
    EXPECT_EQ(centre_->received[0].first, 0x80000000u);
    EXPECT_EQ(centre_->received[0].second->partAt(0)->bodyText(), "picture caption");
    EXPECT_TRUE(spooled("MobileTerminated/r.mms.2147483648"));
    EXPECT_FALSE(spooled("MobileTerminated/n.mms.2147483648"));
    EXPECT_EQ(notifyResponses_, 1);
    EXPECT_EQ(mmsc_->requests().size(), 2u);  // one fetch, one notify response
    EXPECT_TRUE(log_->contains("fetched already") || log_->contains("Fetch operation is already queued"));
}

TEST_F(MmsControllerTest, DownloadAnswersDecideBetweenDeliveryRetryAndRefusal) {
    auto answer = [](int status, Bytes body) {
        LoopbackHttpServer::Response a;
        a.status = status;
        a.headers = {{"Content-Type", "application/vnd.wap.mms-message"}};
        a.body = std::move(body);
        return a;
    };
    struct Case {
        const char* name;
        std::vector<LoopbackHttpServer::Response> answers;
        bool delivered;
        int notifyResponses;  // "Retrieved" or "Rejected"
        size_t fetches;
    } cases[] = {
        {"TransientStatusIsRetried", {answer(200, retrieveConfWithStatus(0xC0))}, true, 1, 2},
        {"PermanentStatusDrops", {answer(200, retrieveConfWithStatus(0xE0))}, false, 0, 1},
        {"WrongMessageIsRejected", {answer(200, sendConf(0x80))}, false, 1, 1},
        {"NotFoundDrops", {answer(404, {})}, false, 0, 1},
    };
    uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fetchAnswers_ = c.answers;
        notifyResponses_ = 0;
        centre_->received.clear();
        const std::string path = "/m" + std::to_string(n);
        const uint32_t id = 0x80000000 + n++;
        ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url(path), "t" + path), 0));
        drain();
        advance(std::chrono::seconds(60));  // the first retry of a download
        drain();
        EXPECT_EQ(centre_->received.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(notifyResponses_, c.notifyResponses);
        size_t fetches = 0;
        for (const auto& r : mmsc_->requests()) fetches += r.method == "GET" && r.target.find(path) != std::string::npos;
        EXPECT_EQ(fetches, c.fetches);
        EXPECT_FALSE(spooled("MobileTerminated/n.mms." + std::to_string(id)));
    }
}

TEST_F(MmsControllerTest, ADeliveredDownloadIsAcknowledgedAndMeasured) {
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    mtx::metrics::initMTXMetrics(8);
    server_->enableAck = true;
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/a")), 0));
    drain();
    EXPECT_EQ(centre_->received.size(), 1u);
    EXPECT_EQ(acks_, 1);
    EXPECT_TRUE(log_->contains("ack r"));
    const auto started = metricsOf(mtx::metrics::kMetricMmsRetrieveState);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].payload.getInt("v1"), 128);
    const auto finished = metricsOf(mtx::metrics::kMetricMmsFinishRetrieve);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].payload.getInt("v0"), 128);
    EXPECT_EQ(finished[0].payload.getString("v2"), "MMS 1.2");

    // A download admitted for one centre is not fetched from the carrier's next one.
    kestros::metrics::recorder().clear();
    controller_->setConnectionAvailability({0, 0, -1});
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/b"), "tid-2"), 0));
    drain();
    EXPECT_EQ(controller_->queueCounts().deferred, 1u);
    auto other = std::make_shared<MmsServer>(mmsc_->url("/other"));
    controller_->setSettingsLoader([other](MmsCarrierPolicy&) { return other; });
    controller_->loadMmsSettings();
    controller_->setConnectionAvailability({0, 0, 0});
    drain();
    EXPECT_EQ(centre_->received.size(), 1u);
    const auto refused = metricsOf(mtx::metrics::kMetricMmsFinishRetrieve);
    mtx::metrics::resetMTXMetricsForTests();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].payload.getInt("v0"), 24);
    EXPECT_EQ(refused[0].payload.getInt("v1"), 7);
}

TEST_F(MmsControllerTest, AcknowledgementsAndNotifyResponsesSucceedOnlyWithExactly200) {
    struct Case {
        const char* name;
        int status;
        int result;
    } cases[] = {{"Ok", 200, MessageOperation::kDone}, {"NoContent", 204, MessageOperation::kFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ackStatus_ = c.status;
        auto ack = std::make_shared<MmsAckOperation>("r", server_);
        int result = -1;
        controller_->queue()->sync([&] { result = ack->perform(*controller_); });
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(acks_, 2);
    // An acknowledgement for a centre the carrier no longer uses is not sent.
    auto old = std::make_shared<MmsAckOperation>("r", std::make_shared<MmsServer>(mmsc_->url("/old")));
    int result = -1;
    controller_->queue()->sync([&] { result = old->perform(*controller_); });
    EXPECT_EQ(result, MessageOperation::kFailed);
    EXPECT_EQ(acks_, 2);
    // The centre answers notify responses with 204 here: a failure, logged as one.
    auto response = std::make_shared<MmsNotifyResponseOperation>(0x81, "t9", server_);
    controller_->queue()->sync([&] { result = response->perform(*controller_); });
    EXPECT_EQ(result, MessageOperation::kFailed);
    EXPECT_EQ(notifyResponses_, 1);
    drain();
    EXPECT_TRUE(log_->contains("notifyresp t9 Retrieved failed"));
}

TEST_F(MmsControllerTest, ADownloadCompletesItsLocationAndTheSendersNumber) {
    struct Case {
        const char* name;
        bool appendTransactionId;
        std::string path;   // the push's content location on the centre
        std::string fetched;  // what is fetched
    } cases[] = {
        {"TransactionIdAppended", true, "/m1?id=", "/m1?id=T55"},
        {"LocationWithItsIdKept", true, "/m2?id=9", "/m2?id=9"},
        {"NotAppendedWithoutTheSetting", false, "/m3?id=", "/m3?id="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->canUseTransactionIdWithContentLocation = c.appendTransactionId;
        ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url(c.path), "T55"), 0));
        drain();
        ASSERT_FALSE(mmsc_->requests().empty());
        EXPECT_EQ(mmsc_->requests()[mmsc_->requests().size() - 2].target, c.fetched);  // then the notify response
    }
    server_->canUseTransactionIdWithContentLocation = false;

    // With the carrier's prefix 1, a national sender number gets the international symbol.
    server_->numberPrefixRequiresInternationalSymbol = 1;
    auto withFrom = [](const std::string& from) {
        MmsMessage m;
        m.setMessageType(mms::type::kRetrieveConf);
        m.addHeaderFromText(mms::names::kTransactionId, "r", false);
        m.addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
        m.addHeaderFromText(mms::names::kFrom, from, false);
        LoopbackHttpServer::Response a;
        a.headers = {{"Content-Type", "application/vnd.wap.mms-message"}};
        a.body = encode(m);
        return a;
    };
    struct Sender {
        std::string from, delivered;
    } senders[] = {
        {"15551234567/TYPE=PLMN", "+15551234567/TYPE=PLMN"},
        {"+15551234567/TYPE=PLMN", "+15551234567/TYPE=PLMN"},
        {"25551234567/TYPE=PLMN", "25551234567/TYPE=PLMN"},
        {"1555@example.com", "1555@example.com"},
    };
    int n = 0;
    for (const auto& sender : senders) {
        SCOPED_TRACE(sender.from);
        fetchAnswers_ = {withFrom(sender.from)};
        centre_->received.clear();
        ASSERT_TRUE(MessageCenterModel::handleWapPush(
            controller_, wapPush(mmsc_->url("/p" + std::to_string(n)), "s" + std::to_string(n)), 0));
        ++n;
        drain();
        ASSERT_EQ(centre_->received.size(), 1u);
        const std::string* from = centre_->received[0].second->headerText(mms::names::kFrom);
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(*from, sender.delivered);
    }
}

TEST_F(MmsControllerTest, ADownloadThatWaitedPastItsExpiryIsNotFetched) {
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    mtx::metrics::initMTXMetrics(8);
    Bytes push = wapPush(mmsc_->url("/late"));
    push.insert(push.end(), {0x88, 0x03, 0x81, 0x01, 0x64});  // X-Mms-Expiry: in 100 s
    controller_->setConnectionAvailability({0, 0, -1});
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, push, 0));
    drain();
    EXPECT_EQ(controller_->queueCounts().deferred, 1u);
    advance(std::chrono::seconds(101));
    controller_->setConnectionAvailability({0, 0, 0});
    drain();
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_TRUE(centre_->received.empty());
    EXPECT_FALSE(spooled("MobileTerminated/n.mms.2147483648"));
    const auto finished = metricsOf(mtx::metrics::kMetricMmsFinishRetrieve);
    mtx::metrics::resetMTXMetricsForTests();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].payload.getInt("v0"), 226);
    EXPECT_EQ(finished[0].payload.getInt("v1"), 5);
}

TEST_F(MmsControllerTest, RefusesBadPushes) {
    struct Case {
        const char* name;
        Bytes push;
    } cases[] = {
        {"FileLocation", wapPush("file:///etc/passwd")},
        {"FtpLocation", wapPush("ftp://mmsc.example/x")},
        {"NoLocation", wapPush("")},
        {"WrongPduType", [] { Bytes b = wapPush("http://h/x"); b[1] = 7; return b; }()},
        {"NotMms", Bytes{0x01, 0x06, 0x01, 0xB0, 0x8C, 0x82}},
        {"Truncated", Bytes{0x01, 0x06}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(MessageCenterModel::handleWapPush(controller_, c.push, 0)) << c.name;
    }
    drain();
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_TRUE(centre_->received.empty());
}

TEST_F(MmsControllerTest, AnUndecodablePushSubmitsTheRetrieveStateMetric) {
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    mtx::metrics::initMTXMetrics(8);
    EXPECT_FALSE(MessageCenterModel::handleWapPush(controller_, Bytes{0x01, 0x06}, 0));
    // A push that is not an MMS is ignored without a metric.
    EXPECT_FALSE(MessageCenterModel::handleWapPush(controller_, Bytes{0x01, 0x06, 0x01, 0xB0, 0x8C, 0x82}, 0));
    std::vector<kestros::metrics::Record> records;
    for (auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId == mtx::metrics::kMetricMmsRetrieveState) records.push_back(r);
    }
    mtx::metrics::resetMTXMetricsForTests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].payload.getInt("v0"), 0);
    EXPECT_EQ(records[0].payload.getInt("v1"), 229);
    EXPECT_EQ(records[0].payload.getInt("v2"), 10);
}

TEST_F(MmsControllerTest, TheUserSwitchRejectsSendsAndIgnoresPushes) {
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    mtx::metrics::initMTXMetrics(8);
    std::vector<bool> ready;
    boost::signals2::scoped_connection c = event::messaging::mms_ready.connect([&](bool v) { ready.push_back(v); });
    controller_->setUserMmsEnabled(false);
    drain();
    EXPECT_EQ(ready, std::vector<bool>{false});
    EXPECT_FALSE(controller_->isMmsOperationAllowed());
    controller_->sendMessage(3, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    EXPECT_EQ(centre_->failed, (std::vector<std::pair<uint32_t, int32_t>>{{3, 0}}));
    EXPECT_TRUE(spooled("MobileOriginated/f.mms.3"));
    EXPECT_FALSE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/m")), 0));
    drain();
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_TRUE(log_->contains("MMS operation is not allowed"));
    const auto refused = metricsOf(mtx::metrics::kMetricMmsRetrieveState);
    mtx::metrics::resetMTXMetricsForTests();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].payload.getInt("v1"), 192);
    EXPECT_EQ(refused[0].payload.getInt("v2"), 9);  // with an MMS centre
}

TEST_F(MmsControllerTest, WithoutUsableDataNewSendsFailAndDownloadsWait) {
    controller_->setConnectionAvailability({0, 0, -5});
    controller_->sendMessage(4, std::make_shared<MmsMessage>(sendRequest()));
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/m")), 0));
    drain();
    EXPECT_EQ(centre_->failed, (std::vector<std::pair<uint32_t, int32_t>>{{4, 0}}));
    EXPECT_EQ(controller_->queueCounts().deferred, 1u);
    EXPECT_NE(controller_->getDeferredOperation(0x80000000), nullptr);
    EXPECT_TRUE(spooled("MobileTerminated/n.mms.2147483648"));
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_FALSE(controller_->canUseDataForMms());

    controller_->setConnectionAvailability({0, 0, 0});  // the MMS connection came up
    drain();
    ASSERT_EQ(centre_->received.size(), 1u);
    EXPECT_EQ(controller_->queueCounts().deferred, 0u);
    EXPECT_TRUE(centre_->deferred.empty());  // not for roaming
}

TEST_F(MmsControllerTest, TheDataServicesAvailabilityDecidesWhetherSendsMayRun) {
    controller_->subscribeToEvents();
    event::data::connectionAvailability.fire(false, {{true, 0}, {true, 0}, {false, -5}});
    drain();
    controller_->sendMessage(9, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    EXPECT_EQ(centre_->failed, (std::vector<std::pair<uint32_t, int32_t>>{{9, 0}}));
    event::data::connectionAvailability.fire(false, {{true, 0}, {true, 0}, {true, 0}});
    drain();
    controller_->sendMessage(10, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{10});
}

TEST_F(MmsControllerTest, DataEventsTheDumpAndTheCharset) {
    controller_->subscribeToEvents();
    event::global::dataAttached.fire();
    event::global::cellularDataStatusAvailable.fire(true);
    drain();
    EXPECT_TRUE(controller_->isDataAttached());
    EXPECT_TRUE(controller_->isCellularDataEnabled());

    // Roaming without international data: the clients hear of it with the attach state.
    controller_->setConnectionAvailability({0, 0, -2});
    drain();
    EXPECT_FALSE(controller_->canUseDataForMms());
    drain();
    {
        std::lock_guard lock(centre_->preventedMutex);
        EXPECT_EQ(centre_->prevented, std::vector<bool>{true});
    }
    event::global::dataNotAttached.fire();
    drain();
    EXPECT_FALSE(controller_->isDataAttached());

    struct Case {
        int32_t encoding;
        uint32_t charset;
    } cases[] = {{1058, 36}, {2368, 36}, {-1, 106}, {4, 106}};
    for (const auto& c : cases) {
        auto carrier = std::make_shared<FixedCarrier>();
        if (c.encoding >= 0) carrier->values["SMSEncoding"] = kestros::plist::Value(c.encoding);
        controller_->updateCharset(carrier);
        drain();
        EXPECT_EQ(controller_->defaultCharset(), c.charset) << c.encoding;
    }

    event::global::dumpState.fire();
    drain();
    const auto lines = controller_->dumpLines();
    const std::vector<std::string> want = {"Pending MT MMS: ", "Pending MO MMS: ", "Deferred MT MMS: ",
                                           "User enable MMS: true", "Data context not usable reason: -2",
                                           "Default char set: 106", "MMS provisioning message type: 0"};
    for (const auto& w : want) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
    }
}

TEST_F(MmsControllerTest, TheProvisioningRequestGoesOutOncePerSim) {
    mms::Controller::Identities ids{"351234", "3.2", "8901", "31026", true};
    controller_->setProvisioning({"+15550199", 2, ""}, [ids] { return ids; });
    controller_->setServiceState(false, true, true);
    drain();
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_TRUE(log_->contains("Device has not camped on the network"));
    controller_->setServiceState(true, true, true);
    drain();
    ASSERT_EQ(mmsc_->requests().size(), 1u);
    MmsPduDecoder d(mmsc_->requests()[0].body);
    auto sent = d.decodeMessage(true, false);
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->partCount(), 1u);
    EXPECT_EQ(sent->partAt(0)->bodyText(), "351234#8901#31026#3.2");
    EXPECT_TRUE(centre_->sent.empty());  // internal: no client event
    EXPECT_TRUE(fs::exists(controller_->provisioningMarkerPath()));
    EXPECT_NE(controller_->provisioningMarkerPath().find("mms.provisioned.8901"), std::string::npos);
    EXPECT_FALSE(log_->contains("351234"));  // identities stay out of the log

    controller_->setServiceState(true, true, true);
    drain();
    EXPECT_EQ(mmsc_->requests().size(), 1u);
    EXPECT_TRUE(log_->contains("Provisioning request already sent"));
    std::filesystem::remove(controller_->provisioningMarkerPath());
    // A new controller finds no marker now and follows the radio's events to send it again.
    auto again = std::make_shared<mms::Controller>(server_, store_, centre_);
    again->subscribeToEvents();
    again->setProvisioning({"+15550199", 2, ""}, [ids] { return ids; });
    event::global::RATChanged.fire(static_cast<RadioAccessTechnology>(7));
    event::smsevents::smsOnline.fire(true);
    drain();
    EXPECT_EQ(mmsc_->requests().size(), 1u);  // no service-centre address yet
    EXPECT_TRUE(log_->contains("Service center address not available"));
    event::smsevents::smscAddressAvailable.fire();
    drain();
    EXPECT_EQ(mmsc_->requests().size(), 2u);
    EXPECT_TRUE(fs::exists(again->provisioningMarkerPath()));
}

TEST_F(MmsControllerTest, TheCarriersProvisioningRequestCarriesTheSimsIdentities) {
    auto models = std::make_shared<RadioModelsForTests>();
    auto sim = std::make_shared<subscriber_test::FakeSimModel>();
    sim->identities = {{0, "8901"}, {3, "31026"}};
    models->sim = sim;
    setRadioModelsForTests(models);
    controller_->setSettingsLoader([this](MmsCarrierPolicy& policy) {
        policy.provisioningAddress = "+15550199";
        policy.provisioningMessageType = 2;
        return server_;
    });
    controller_->loadMmsSettings();
    controller_->setServiceState(true, true, true);
    drain();
    const std::string marker = controller_->provisioningMarkerPath();
    clearRadioModelsForTests();
    EXPECT_NE(marker.find("mms.provisioned.8901"), std::string::npos);
    EXPECT_TRUE(fs::exists(marker));
    ASSERT_EQ(mmsc_->requests().size(), 1u);
    MmsPduDecoder d(mmsc_->requests()[0].body);
    auto sent = d.decodeMessage(true, false);
    ASSERT_TRUE(sent && sent->partCount() == 1u);
    EXPECT_EQ(sent->partAt(0)->bodyText(), "#8901#31026#");  // no IMEI or OS without a baseband
}

TEST_F(MmsControllerTest, ADownloadDeferredForRoamingTellsTheCentre) {
    controller_->setConnectionAvailability({0, 0, mms::kReasonRoamingOff});
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/m")), 0));
    drain();
    EXPECT_EQ(centre_->deferred, std::vector<uint32_t>{0x80000000});
    controller_->setConnectionAvailability({0, 0});  // no MMS entry: ignored
    drain();
    EXPECT_TRUE(log_->contains("Connection vector doesn't contain information for mms data connection"));
    EXPECT_EQ(controller_->queueCounts().deferred, 1u);
}

TEST_F(MmsControllerTest, WorkWaitingForTheSingleRadioModeHoldsItsAssertion) {
    std::vector<int64_t> published;
    auto manager = RestAssertionManager<radio_mode_toggle>::create([&](int64_t v) { published.push_back(v); });
    manager->setDefaultValue(RadioSimMode::kUnknown);
    controller_->setAssertionManager(manager);
    controller_->setMmsAllowedOnInternet(false, true);
    controller_->setRadioSimMode(RadioSimMode::kModeTwo, true);
    controller_->sendMessage(8, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    EXPECT_EQ(controller_->queueCounts().singleMode, 1u);
    EXPECT_TRUE(controller_->holdsSingleMode());
    EXPECT_EQ(manager->currentValue(), RadioSimMode::kModeOne);
    EXPECT_TRUE(mmsc_->requests().empty());

    controller_->releaseOperationMessages();  // memory pressure: read back from the spool later
    controller_->setRadioSimMode(RadioSimMode::kModeOne, true);  // the radio switched
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{8});
    EXPECT_FALSE(controller_->holdsSingleMode());
    drain();
    EXPECT_EQ(manager->currentValue(), RadioSimMode::kUnknown);
    EXPECT_EQ(published, (std::vector<int64_t>{0, 1, 0}));
}

TEST_F(MmsControllerTest, CarrierSettingsAreReadAtStartAndAfterEachBundleChange) {
    // Made without a centre: what the carrier's settings say decides.
    auto loaded = std::make_shared<mms::Controller>(nullptr, store_, centre_);
    std::shared_ptr<MmsServer> answer = server_;
    int loads = 0, clears = 0;
    loaded->setSettingsLoader(
        [&](MmsCarrierPolicy& policy) {
            ++loads;
            if (answer) {
                policy.mmsAllowedWhileDataRoaming = true;
                policy.maxVoiceCallWaitPeriod = 30;
            }
            return answer;
        },
        [&] { ++clears; });
    drain();
    EXPECT_FALSE(loaded->hasMmsServer());
    loaded->subscribeToEvents();
    drain();
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(loaded->hasMmsServer());
    EXPECT_TRUE(loaded->isMmsOperationAllowed());
    EXPECT_TRUE(loaded->isMmsAllowedWhileDataRoaming());
    EXPECT_FALSE(loaded->isMmsAllowedWhileDataOff());
    EXPECT_EQ(loaded->getMaxMessageSize(), server_->maxMessageSize);
    EXPECT_EQ(centre_->configured, std::vector<bool>{true});

    // No change: nothing is read again.
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeNoChange, WirelessTechnologyList{},
                                              BundleTechnologyType{});
    drain();
    EXPECT_EQ(loads, 1);
    // A new carrier without MMS: the override goes, the centre with it, and sends fail at once.
    answer = nullptr;
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeCarrierChange,
                                              WirelessTechnologyList{}, BundleTechnologyType{});
    drain();
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(clears, 1);
    EXPECT_FALSE(loaded->hasMmsServer());
    EXPECT_EQ(loaded->getMaxMessageSize(), -1);
    EXPECT_FALSE(loaded->isMmsAllowedWhileDataRoaming());
    EXPECT_EQ(centre_->configured, (std::vector<bool>{true, false}));
    loaded->sendMessage(4, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    ASSERT_EQ(centre_->failed.size(), 1u);
    EXPECT_EQ(centre_->failed[0].first, 4u);

    // The network-settings reset: the caller's work is held until the reload ran.
    answer = server_;
    bool done = false;
    loaded->reloadMmsSettings([&] { done = true; });
    drain();
    EXPECT_TRUE(done);
    EXPECT_TRUE(loaded->hasMmsServer());
    EXPECT_EQ(clears, 2);

    // A product without MMS never asks the carrier.
    getProductCapabilities().fSupportsMms = false;
    loaded->reloadMmsSettings();
    drain();
    getProductCapabilities().fSupportsMms = true;
    EXPECT_EQ(loads, 3);
    EXPECT_FALSE(loaded->hasMmsServer());
    EXPECT_TRUE(log_->contains("Device doesn't support MMS"));
}

TEST_F(MmsControllerTest, StartingReadsTheRadioStackAndAsksForConnectionAvailability) {
    std::vector<std::string> reasons;
    boost::signals2::scoped_connection c = event::data::recalculateConnectionAvailability.connect(
        [&](bool force, const char* reason) { reasons.push_back(std::string(force ? "force " : "") + reason); });
    mms::Controller::StartState state;
    state.callActive = state.dataAttached = state.registered = true;
    state.smsOnline = true;
    controller_->setStartStateReader([state] { return state; });
    controller_->subscribeToEvents();
    drain();
    EXPECT_EQ(reasons, std::vector<std::string>{"force MMS Data Context"});
    EXPECT_TRUE(controller_->isDataAttached());
    const auto lines = controller_->dumpLines();
    for (const char* want : {"Registered: true", "SMS service online: true", "SMSC address available: false",
                             "Call wait info: Call active: true Max call wait period: -1"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
}

TEST_F(MmsControllerTest, TheRadioSimModeAndDataUsageComeFromThePropertyServer) {
    kestros::qpc::testing::useInProcessTransport(true);
    auto rest = TVNRestServer::instance();
    rest->execute_async([rest] { rest->start_sync(); });
    drain();
    auto manager = RestAssertionManager<radio_mode_toggle>::create([](int64_t) {});
    manager->setDefaultValue(RadioSimMode::kUnknown);
    controller_->setAssertionManager(manager);
    controller_->setMmsAllowedOnInternet(false, true);
    ASSERT_TRUE(controller_->observeRadioSimModeProperties(TVNRestServer::createLocalConnection()));
    kestros::fku::RestModule radio(kestros::dispatch::Queue::createSerial("radio"), "radio");
    ASSERT_TRUE(radio.connect(TVNRestServer::createLocalConnection()));
    drain();
    // Data in use: a download alone does not take the radio away.
    radio.setProperty(mms::Controller::kDataUsageStatusPath, kestros::qpc::qpc_int64_create(1));
    radio.setProperty(mms::Controller::kRadioSimModePath, kestros::qpc::qpc_int64_create(2));
    drain();
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/m")), 0));
    drain();
    EXPECT_EQ(controller_->queueCounts().deferred, 1u);
    EXPECT_FALSE(controller_->holdsSingleMode());
    // A zero mode is no news; idle data lets the download ask for the single mode.
    radio.setProperty(mms::Controller::kRadioSimModePath, kestros::qpc::qpc_int64_create(0));
    radio.setProperty(mms::Controller::kDataUsageStatusPath, kestros::qpc::qpc_int64_create(0));
    drain();
    EXPECT_TRUE(log_->contains("Data usage is idle, checking if SS assertion is required"));
    EXPECT_TRUE(controller_->holdsSingleMode());
    EXPECT_EQ(manager->currentValue(), RadioSimMode::kModeOne);
    EXPECT_TRUE(mmsc_->requests().empty());
    radio.disconnect();
    controller_.reset();
    drain();
    TVNRestServer::resetInstanceForTests();
    drain();
}

TEST(MmsPolicy, AdmissionVerdicts) {
    using mms::MmsPolicyVerdict;
    mms::AdmissionInputs usable;
    usable.mmsOperationAllowed = true;
    usable.dataContextUsable = true;
    auto with = [](mms::AdmissionInputs in, auto f) {
        f(in);
        return in;
    };
    const auto notAllowed = with(usable, [](auto& i) { i.mmsOperationAllowed = false; });
    const auto noData = with(usable, [](auto& i) { i.dataContextUsable = false; });
    const auto inCall = with(noData, [](auto& i) {
        i.callActive = true;
        i.maxCallWaitPeriod = 0;
    });
    const auto overInternet = with(noData, [](auto& i) {
        i.internetAvailable = i.mmsAllowedOnInternet = i.radioSimModeSwitchable = i.radioSimModeTwo = true;
        i.fetchDeferred = true;
    });
    const auto singleMode = with(usable, [](auto& i) {
        i.radioSimModeSwitchable = i.radioSimModeTwo = i.mmsAllowedWhileDataRoaming = true;
    });
    const auto singleHeld = with(singleMode, [](auto& i) { i.singleModeHeld = true; });
    const auto deferring = with(usable, [](auto& i) { i.fetchDeferred = true; });
    const struct {
        const char* name;
        mms::AdmissionInputs in;
        MmsPolicyVerdict mo, moRetry, mt;
    } cases[] = {
        {"usable", usable, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed},
        {"not allowed", notAllowed, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Reject},
        {"no data", noData, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Defer},
        {"in a call", inCall, MmsPolicyVerdict::Reject, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Defer},
        {"over internet", overInternet, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed,
         MmsPolicyVerdict::Proceed},
        {"single mode", singleMode, MmsPolicyVerdict::WaitForSingleMode, MmsPolicyVerdict::WaitForSingleMode,
         MmsPolicyVerdict::WaitForSingleMode},
        {"single mode held", singleHeld, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed,
         MmsPolicyVerdict::Proceed},
        {"user defers", deferring, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Proceed, MmsPolicyVerdict::Defer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mms::moPolicy(c.in, false), c.mo);
        EXPECT_EQ(mms::moPolicy(c.in, true), c.moRetry);
        EXPECT_EQ(mms::mtPolicy(c.in), c.mt);
    }
    EXPECT_EQ(mms::connectionTypeFor(overInternet), mms::kDataConnectionInternet);
    EXPECT_EQ(mms::connectionTypeFor(usable), mms::kDataConnectionMMS);
}

TEST(MmsSendProgress, ReportsSmallStepsAtFirstThenEveryTenPoints) {
    mms::SendProgress p(1000);
    std::vector<int> reported;
    for (uint64_t written : {50, 80, 120, 200, 1000}) {
        if (auto percent = p.update(written)) reported.push_back(*percent);
    }
    EXPECT_EQ(reported, (std::vector<int>{5, 8, 20, 100}));
    EXPECT_FALSE(mms::SendProgress(0).update(10));
}

TEST(MmsPolicy, ProvisioningCharsetAndLocations) {
    EXPECT_EQ(mms::provisioningBody("", "1", "2", "3", "4"), "1#2#3#4");
    EXPECT_EQ(mms::provisioningBody("", "1", "", "3", "4"), "1##3#4");
    EXPECT_EQ(mms::provisioningBody("imei, os", "1", "2", "3", "4"), "1#4");
    EXPECT_EQ(mms::provisioningBody("REG#imsi##iccid x", "1", "", "3", "4"), "REG#3##x");
    EXPECT_EQ(mms::defaultCharsetForEncoding(1058), 36u);
    EXPECT_EQ(mms::defaultCharsetForEncoding(2368), 36u);
    EXPECT_EQ(mms::defaultCharsetForEncoding(-1), 106u);
    EXPECT_EQ(mms::locationWithoutQuery("http://h/m?id=1?x"), "http://h/m");
    EXPECT_EQ(mms::locationWithoutQuery("http://h/m"), "http://h/m");
}

}  // namespace
