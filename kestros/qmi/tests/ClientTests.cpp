/*
 * Runs a client against the fake baseband and checks answers, time-outs, a missing server,
 * indications and the loss of the server. Client calls only post to the queue, so the tests call
 * drain before they look at results, and advance moves time forward for the time-out. Handlers
 * write into locals of the test by reference.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "kestros/qmi/FakeBaseband.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::qmi;

namespace {

class QmiClientTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue = dispatch::Queue::createSerial("QmiClientTest");
        // The endpoint name and service type must equal those given to the client below, since
        // start looks the server up by this pair.
        fake = FakeBaseband::create("voice", 225);
        client = Client::create("CallModule: Audio Service", 225, queue, "voice");
    }
    void TearDown() override {
        client.reset();
        // The registry also holds the fake, so resetting the pointer alone would leave it
        // registered and alive after the test.
        fake->detachFromEndpoint();
        fake.reset();
        DeviceTest::TearDown();
    }
    dispatch::QueuePtr queue;
    std::shared_ptr<FakeBaseband> fake;
    std::shared_ptr<Client> client;
};

TEST_F(QmiClientTest, RequestReachesTheBasebandAsBytesAndTheAnswerComesBack) {
    bool started = false;
    client->setStartedHandler([&] { started = true; });
    client->start();
    drain();
    ASSERT_TRUE(started);

    // One script serves one request, so the first send is refused and the second, with the same
    // id, succeeds.
    fake->scriptError(0x29, kQmiErrInvalidArg);
    std::vector<int32_t> answers;
    client->send(0x29, {Tlv{0x01, {2, '1', '2'}}}, 25000, [&](int32_t e, const Message&) { answers.push_back(e); });
    client->send(0x29, {}, 25000, [&](int32_t e, const Message& r) {
        answers.push_back(e);
        EXPECT_NE(r.find(0x02), nullptr);
    });
    drain();
    EXPECT_EQ(answers, (std::vector<int32_t>{kQmiErrInvalidArg, kQmiErrNone}));
    auto reqs = fake->requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Id 0x0029, body length 6, then TLV 0x01 with length 3 and the bytes 02 31 32.
    EXPECT_EQ(toHex(reqs[0].bytes), "290006000103000231" "32");
    EXPECT_EQ(qmiErrorName(answers[0]), "QMI_ERR_INVALID_ARG");
}

TEST_F(QmiClientTest, EveryRequestGetsExactlyOneAnswer) {
    client->start();
    drain();
    fake->setSilent(true);
    int calls = 0;
    int32_t error = 0;
    client->send(0x29, {}, 25000, [&](int32_t e, const Message&) {
        ++calls;
        error = e;
    });
    drain();
    EXPECT_EQ(calls, 0);
    // Exactly the time-out given to send; the fake has recorded the request but stays silent.
    advance(std::chrono::milliseconds(25000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, kQmiErrTimeout);
    // The request is gone from pending_ by now, so more time brings no second call.
    advance(std::chrono::seconds(60));
    EXPECT_EQ(calls, 1);
}

TEST_F(QmiClientTest, WithoutServerTheErrorHandlerRunsAndSendsFailAtOnce) {
    auto lonely = Client::create("MavServiceDriver", 230, queue, "ims");
    int32_t serverError = 0;
    lonely->setServerErrorHandler([&](int32_t e) { serverError = e; });
    lonely->start();
    int32_t sendError = 0;
    // Posted behind start without a drain between them, so the failed lookup runs first and this
    // send finds no server.
    lonely->send(4, {tlvUint8(1, 1)}, 25000, [&](int32_t e, const Message&) { sendError = e; });
    drain();
    EXPECT_EQ(serverError, kQmiErrNotStarted);
    EXPECT_EQ(sendError, kQmiErrNotStarted);
}

TEST_F(QmiClientTest, IndicationsReachTheirHandlerAndMalformedOnesAreDropped) {
    std::vector<uint16_t> seen;
    int parseErrors = 0;
    client->setIndicationHandler(0x2c, true, [&](const Message& m) { seen.push_back(m.id); });
    client->setParseErrorHandler([&](const Error&) { ++parseErrors; });
    client->start();
    drain();
    // The flag comes from the registration above and needs no indication to have arrived.
    EXPECT_TRUE(client->wakesSystem(0x2c));
    fake->inject(Message{0x2c, {tlvUint8(0x11, 7)}});
    fake->inject(Message{0x2e, {}});          // no handler: ignored
    // The header announces 5 body bytes and 3 follow, so the parse error handler runs and the
    // indication handler does not.
    fake->injectRaw(fromHex("2c000500110100"));  // body length lies
    drain();
    EXPECT_EQ(seen, std::vector<uint16_t>{0x2c});
    EXPECT_EQ(parseErrors, 1);
}

TEST_F(QmiClientTest, ServerLeavingFailsPendingRequestsAndStops) {
    bool stopped = false;
    client->setStoppedHandler([&] { stopped = true; });
    client->start();
    drain();
    fake->setSilent(true);
    int32_t error = 0;
    client->send(0x29, {}, 25000, [&](int32_t e, const Message&) { error = e; });
    drain();
    fake->goAway();
    drain();
    EXPECT_TRUE(stopped);
    // Time was not advanced, so this answer comes from the server leaving and not from the
    // time-out.
    EXPECT_EQ(error, kQmiErrNotStarted);
    EXPECT_FALSE(client->started());
}

}  // namespace
