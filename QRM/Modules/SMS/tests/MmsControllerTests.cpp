// The MMS road against a loopback MMS centre: an outgoing message is spooled, posted and marked
// sent; a WAP push is decoded, its message fetched, spooled as received and answered with a
// notify response; bad pushes are refused; retries are bounded.
#include "QRM/Modules/SMS/tests/MmsControllerTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace mms_controller_tests;

// After a delivered send the spool holds the message under the s prefix with its id and nothing
// under p, so both names are checked. The single POST also shows that no fetch or second attempt
// belongs to a plain send.
TEST_F(MmsControllerTest, SendsSpoolsAndMarksSent) {
    controller_->sendMessage(5, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    EXPECT_EQ(centre_->sent, std::vector<uint32_t>{5});
    EXPECT_TRUE(spooled("MobileOriginated/s.mms.5"));
    EXPECT_FALSE(spooled("MobileOriginated/p.mms.5"));
    ASSERT_EQ(mmsc_->requests().size(), 1u);
    EXPECT_EQ(mmsc_->requests()[0].method, "POST");
}

// The first 503 uses up the one retry and reports nothing, which is why failed is still empty
// after the first drain. Once two seconds have passed the second 503 ends the send: two requests
// in all, the pair (6, 503) of message id and HTTP status for the delegate, and the spool file
// under the f prefix.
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

// The same push is handed in three times: before the queue has run, again while the first is still
// queued, and once more after the fetch. Only the first is accepted, so the totals at the end, one
// message and two requests, would grow if either repeat slipped through.
TEST_F(MmsControllerTest, APushIsFetchedSpooledAndAnswered) {
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/msg?id=1")), 0));
    // The same push again (queued or just fetched) is not fetched a second time.
    EXPECT_FALSE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/msg?id=1")), 0));
    drain();
    EXPECT_FALSE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/msg?id=1")), 0));
    drain();
    ASSERT_EQ(centre_->received.size(), 1u);
    // Received messages are numbered from 0x80000000, which is 2147483648 in decimal, the number
    // in the spool file names checked here and in the tests below.
    EXPECT_EQ(centre_->received[0].first, 0x80000000u);
    EXPECT_EQ(centre_->received[0].second->partAt(0)->bodyText(), "picture caption");
    EXPECT_TRUE(spooled("MobileTerminated/r.mms.2147483648"));
    EXPECT_FALSE(spooled("MobileTerminated/n.mms.2147483648"));
    EXPECT_EQ(notifyResponses_, 1);
    EXPECT_EQ(mmsc_->requests().size(), 2u);  // one fetch, one notify response
    // The two repeats meet the download in different states, and either wording of the log
    // satisfies the check.
    EXPECT_TRUE(log_->contains("fetched already") || log_->contains("Fetch operation is already queued"));
}

// Each row scripts the centre's answer to a fetch and states the outcome. A row with delivered
// false and one notify response is a refusal told to the centre, while one with no response is a
// silent drop. The transient row lists one answer but expects two fetches, so its retry has to
// meet a deliverable message that is not in the table.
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
        // The path and the transaction id differ in each row, so no row is taken for a repeat of
        // an earlier push, and the fetches of one row can be picked out of the request list, which
        // keeps growing over the loop.
        const std::string path = "/m" + std::to_string(n);
        // Every admitted push takes the next received id, even when its message is later dropped.
        // The third row, for example, uses path /m2 and id 0x80000002, so its notification file
        // ends in 2147483650.
        const uint32_t id = 0x80000000 + n++;
        ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url(path), "t" + path), 0));
        drain();
        // The clock moves in every row, not just the transient one: for the others the unchanged
        // count of one fetch proves that no retry was waiting.
        advance(std::chrono::seconds(60));  // the first retry of a download
        drain();
        EXPECT_EQ(centre_->received.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(notifyResponses_, c.notifyResponses);
        size_t fetches = 0;
        // The comparison yields 0 or 1, so the sum counts the GET requests for this row's path and
        // leaves out the POST of a notify response.
        for (const auto& r : mmsc_->requests()) fetches += r.method == "GET" && r.target.find(path) != std::string::npos;
        EXPECT_EQ(fetches, c.fetches);
        // Whatever the outcome, a finished download leaves no notification behind in the spool.
        EXPECT_FALSE(spooled("MobileTerminated/n.mms." + std::to_string(id)));
    }
}

TEST_F(MmsControllerTest, ADeliveredDownloadIsAcknowledgedAndMeasured) {
    // The metrics are reached through free functions and not through the fixture, so records from
    // earlier tests are cleared before recording is set up for this one.
    mtx::metrics::resetMTXMetricsForTests();
    kestros::metrics::recorder().clear();
    mtx::metrics::initMTXMetrics(8);
    // With this setting a delivered download is also acknowledged to the centre, which the fixture
    // counts in acks_.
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
    // The third entry stands for the MMS connection and 0 means usable. Any other value used in
    // these tests for a pushed download keeps it deferred, which holds this one back while the
    // settings are changed below.
    controller_->setConnectionAvailability({0, 0, -1});
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/b"), "tid-2"), 0));
    drain();
    EXPECT_EQ(controller_->queueCounts().deferred, 1u);
    auto other = std::make_shared<MmsServer>(mmsc_->url("/other"));
    // The settings have to change while the download is still deferred: making the connection
    // usable first would let it run against the centre it was admitted for. The loader holds its
    // own reference to the new server.
    controller_->setSettingsLoader([other](MmsCarrierPolicy&) { return other; });
    controller_->loadMmsSettings();
    controller_->setConnectionAvailability({0, 0, 0});
    drain();
    // The count is still the one from the first download, so the second was finished without being
    // delivered, and the metric below records that end.
    EXPECT_EQ(centre_->received.size(), 1u);
    const auto refused = metricsOf(mtx::metrics::kMetricMmsFinishRetrieve);
    // The records are copied out first and the metrics reset before the assertions, because a
    // failing ASSERT leaves the test at once and would skip a reset placed after it.
    mtx::metrics::resetMTXMetricsForTests();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].payload.getInt("v0"), 24);
    EXPECT_EQ(refused[0].payload.getInt("v1"), 7);
}

// 204 is a success in HTTP terms, yet it counts as a failure here. The operations are performed
// directly instead of being queued, so their result codes can be compared without a retry or
// another operation coming in between.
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
        // The operation runs on the controller's own queue, and sync returns only when it has
        // finished, so the local result can be captured by reference and read on the next line.
        controller_->queue()->sync([&] { result = ack->perform(*controller_); });
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(acks_, 2);
    // An acknowledgement for a centre the carrier no longer uses is not sent.
    auto old = std::make_shared<MmsAckOperation>("r", std::make_shared<MmsServer>(mmsc_->url("/old")));
    int result = -1;
    controller_->queue()->sync([&] { result = old->perform(*controller_); });
    EXPECT_EQ(result, MessageOperation::kFailed);
    // The count stays at the two from the table, so the refusal happened before any request went
    // out. The operation carries its own server, which differs from the one the controller uses.
    EXPECT_EQ(acks_, 2);
    // The centre answers notify responses with 204 here: a failure, logged as one.
    auto response = std::make_shared<MmsNotifyResponseOperation>(0x81, "t9", server_);
    controller_->queue()->sync([&] { result = response->perform(*controller_); });
    EXPECT_EQ(result, MessageOperation::kFailed);
    EXPECT_EQ(notifyResponses_, 1);
    drain();
    EXPECT_TRUE(log_->contains("notifyresp t9 Retrieved failed"));
}

// Two kinds of completion are checked in turn: first the URL that is fetched, then the From header
// of the delivered message. Both depend on carrier settings that the test changes on server_
// between downloads.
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
    // The transaction id is T55 in all three rows and only the location changes, so a repeated
    // transaction id alone does not make a push a duplicate. In the first row /m1?id= becomes
    // /m1?id=T55, while a location that already has its value, /m2?id=9, is left as it is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->canUseTransactionIdWithContentLocation = c.appendTransactionId;
        ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url(c.path), "T55"), 0));
        drain();
        ASSERT_FALSE(mmsc_->requests().empty());
        // Each download adds two requests, the fetch and then the notify response, so the fetch is
        // the last but one. The index needs both to be present.
        EXPECT_EQ(mmsc_->requests()[mmsc_->requests().size() - 2].target, c.fetched);  // then the notify response
    }
    // The last row leaves this off already, but setting it here keeps the sender rows independent
    // of the order of the table above.
    server_->canUseTransactionIdWithContentLocation = false;

    // With the carrier's prefix 1, a national sender number gets the international symbol.
    server_->numberPrefixRequiresInternationalSymbol = 1;
    // Builds the answer to a fetch, a retrieved message with the given sender. The HTTP status is
    // left at the default of the response type.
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
    // The symbol is added only where it applies. 15551234567 starts with the prefix 1 and gains a
    // plus, the second number has one already, the third starts with 2, and the last starts with 1
    // but is a mail address, so these three pass unchanged.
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
        // The counter gives each push its own path and transaction id, which keeps the later
        // senders from being refused as already fetched.
        ++n;
        drain();
        ASSERT_EQ(centre_->received.size(), 1u);
        const std::string* from = centre_->received[0].second->headerText(mms::names::kFrom);
        // A missing header gives a null pointer, so the test has to stop here before the
        // comparison dereferences it.
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(*from, sender.delivered);
    }
}

// A download whose request cannot be started is tried again later, not dropped.
TEST_F(MmsControllerTest, ADownloadWhoseRequestCannotStartIsRetried) {
    // Admission still succeeds, because the location from the push is valid by itself. It becomes
    // unusable only when the id with its space is appended at the time of the fetch, which puts
    // the failure inside the operation and not in the push handling.
    server_->canUseTransactionIdWithContentLocation = true;
    // The transaction identifier completes the location into a URL that cannot be requested.
    ASSERT_TRUE(MessageCenterModel::handleWapPush(controller_, wapPush(mmsc_->url("/m?id="), "a b"), 0));
    drain();
    EXPECT_TRUE(log_->contains("Unable to retrieve message 2147483648"));
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_TRUE(centre_->received.empty());
    EXPECT_EQ(controller_->queueCounts().pending, 1u);
    // The notification stays in the spool as long as the download is pending, in contrast to the
    // finished downloads above.
    EXPECT_TRUE(spooled("MobileTerminated/n.mms.2147483648"));
    // The count so far is taken as a baseline, so the check after the delay asks for exactly one
    // further attempt however often the line was logged before.
    const size_t tries = log_->count("Unable to retrieve message 2147483648");
    advance(std::chrono::seconds(60));  // the first retry of a download
    drain();
    EXPECT_EQ(log_->count("Unable to retrieve message 2147483648"), tries + 1);
    EXPECT_EQ(controller_->queueCounts().pending, 1u);
}

// The connection is made unusable before the push arrives, so the download is admitted and then
// waits. Its expiry passes during that wait and is noticed when the operation is at last allowed
// to run.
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
    // One second more than the 100 s of the push. The connection must come back only after this
    // step, or the message would be fetched in time.
    advance(std::chrono::seconds(101));
    controller_->setConnectionAvailability({0, 0, 0});
    drain();
    EXPECT_TRUE(mmsc_->requests().empty());
    EXPECT_TRUE(centre_->received.empty());
    // An expired download is finished for good: its notification is removed although no request
    // was ever made.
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
    // Draining after the whole table shows that a refused push has queued nothing that would reach
    // the centre later.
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
    // One record for two refused pushes: the truncated one is counted, the one for another
    // application is not.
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
    // The slot writes to the local vector by reference, so the connection is scoped and ends
    // before the vector is destroyed.
    boost::signals2::scoped_connection c = event::messaging::mms_ready.connect([&](bool v) { ready.push_back(v); });
    controller_->setUserMmsEnabled(false);
    drain();
    EXPECT_EQ(ready, std::vector<bool>{false});
    EXPECT_FALSE(controller_->isMmsOperationAllowed());
    controller_->sendMessage(3, std::make_shared<MmsMessage>(sendRequest()));
    drain();
    // The error is 0 because no centre was asked; a refusal by the centre would carry its HTTP
    // status, such as 503.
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

// The same lack of a connection is handled in two ways. A new send fails at once with error 0,
// while a download is parked with its notification in the spool and runs by itself when the
// connection becomes usable.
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
    // The controller hears the data service only after subscribing. In both events the first two
    // connections are usable, so the third, the MMS one, alone decides between the failed send 9
    // and the sent message 10.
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

// Builds a notification that is already decoded, so tests can go straight to handleNotification
// and leave out headers a push would carry. An empty optional omits its header. The size of 1000
// matters to the size limit test, where it lies exactly on the limit.
std::shared_ptr<MmsMessage> notification(std::optional<std::string> location, std::optional<std::string> transaction) {
    auto n = std::make_shared<MmsMessage>();
    n->setMessageType(mms::type::kNotificationInd);
    if (transaction) n->addHeaderFromText(mms::names::kTransactionId, *transaction, false);
    n->addHeaderFromText(mms::names::kMmsVersion, "MMS 1.2", false);
    if (location) n->addHeaderFromText(mms::names::kContentLocation, *location, false);
    n->addHeaderFromText(mms::names::kMessageSize, "1000", false);
    return n;
}

// The X-Mms-Status of the notify responses the centre received.
std::vector<uint8_t> notifyStatuses(const LoopbackHttpServer& mmsc, size_t from = 0) {
    std::vector<uint8_t> out;
    for (size_t i = from; i < mmsc.requests().size(); ++i) {
        const auto& r = mmsc.requests()[i];
        MmsPduDecoder d(r.body);
        auto m = d.decodeMessage(true, false);
        // Requests that do not decode or hold another kind of message are passed over, so fetches
        // and sends may stand between the responses. The order of arrival is kept.
        if (m && m->messageType() == mms::type::kNotifyRespInd) out.push_back(m->headerByte(mms::names::kStatus));
    }
    return out;
}

// The transaction id is what a response refers to. With one, the notification is refused and the
// centre is told so with 0x82; without one, nothing can be sent and the refusal is only logged.
TEST_F(MmsControllerTest, ANotificationWithoutLocationIsRejectedWhenItNamesATransaction) {
    struct Case {
        const char* name;
        std::optional<std::string> transaction;
        std::vector<uint8_t> statuses;
        const char* logged;
    } cases[] = {
        {"WithTransaction", "tid-9", {0x82}, "no X-Mms-Content-Location header in MMS notification"},
        {"WithoutTransaction", std::nullopt, {}, "M-Notify.ind missing transactionId, can't send response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request list is never cleared, so each row looks only at what was added after this
        // point.
        const size_t before = mmsc_->requests().size();
        EXPECT_FALSE(controller_->handleNotification(notification(std::nullopt, c.transaction)));
        drain();
        EXPECT_EQ(notifyStatuses(*mmsc_, before), c.statuses);
        EXPECT_TRUE(log_->contains(c.logged));
        EXPECT_TRUE(centre_->received.empty());
    }
}

TEST_F(MmsControllerTest, ATooLargeNotificationIsRejectedAtItsLocationWithoutTheQuery) {
    server_->rejectIfTooLarge = true;
    // The limit itself is still allowed: a size of 1000 is fetched and 1001 is refused.
    server_->maxMessageSize = 1000;
    server_->allowFetchFromMultipleMmscs = true;  // the response may go where the push points
    auto fits = notification(mmsc_->url("/fits"), "tid-1");
    EXPECT_TRUE(controller_->handleNotification(fits));
    drain();
    auto large = notification(mmsc_->url("/big?id=7"), "tid-2");
    // The helper has already put in a size of 1000; it is taken out so that 1001 is the only size
    // the notification carries.
    large->removeHeader(mms::names::kMessageSize);
    large->addHeaderFromText(mms::names::kMessageSize, "1001", false);
    EXPECT_FALSE(controller_->handleNotification(large));
    drain();
    EXPECT_EQ(centre_->received.size(), 1u);
    ASSERT_FALSE(mmsc_->requests().empty());
    const auto& last = mmsc_->requests().back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_NE(last.target.find("/big"), std::string::npos);
    EXPECT_EQ(last.target.find('?'), std::string::npos);
    // The first response in the list belongs to the message that fitted, so only the last one
    // tells about the refusal.
    EXPECT_EQ(notifyStatuses(*mmsc_).back(), 0x82);
}

TEST_F(MmsControllerTest, WorkAddedByTheCentreIsAdmittedFirst) {
    // The MMS connection is down: a new send is refused at once, a notify response is dropped.
    controller_->setConnectionAvailability({0, 0, -5});
    auto send = std::make_shared<MmsSendOperation>(std::make_shared<MmsMessage>(sendRequest()), server_);
    // The operation is handed over directly and not through sendMessage, so the test sets the id
    // under which the failure is reported.
    send->id = 12;
    controller_->addOperation(send);
    controller_->addOperation(std::make_shared<MmsNotifyResponseOperation>(0x81, "tid-3", server_));
    drain();
    EXPECT_EQ(centre_->failed, (std::vector<std::pair<uint32_t, int32_t>>{{12, 0}}));
    EXPECT_TRUE(log_->contains("failing message 12"));
    EXPECT_TRUE(mmsc_->requests().empty());
    // Neither operation remains queued: the send was reported as failed and the response was
    // dropped without a report to the delegate.
    EXPECT_EQ(controller_->queueCounts().pending, 0u);
}

// With several centres allowed, the response goes to the location of the message cut off at its
// query, so /host/m1?x=tid-h0 is answered at /host/m1. Otherwise it goes to the configured centre,
// wherever the message was fetched from.
TEST_F(MmsControllerTest, ADownloadIsAnsweredWhereItWasFetchedWhenTheCarrierAllowsIt) {
    struct Case {
        const char* name;
        bool multipleCentres;
        const char* answeredAt;
    } cases[] = {
        {"HostingCentre", true, "/host/m1"},
        {"ConfiguredCentre", false, "/mms"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->allowFetchFromMultipleMmscs = c.multipleCentres;
        const size_t before = mmsc_->requests().size();
        const std::string tid = "tid-h" + std::to_string(n++);
        // The transaction id is part of the location too, so the second row is a new download and
        // not a repeat of the first.
        ASSERT_TRUE(controller_->handleNotification(notification(mmsc_->url("/host/m1?x=") + tid, tid)));
        drain();
        std::vector<std::string> posts;
        for (size_t i = before; i < mmsc_->requests().size(); ++i) {
            if (mmsc_->requests()[i].method == "POST") posts.push_back(mmsc_->requests()[i].target);
        }
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0], c.answeredAt);
    }
}

}  // namespace
