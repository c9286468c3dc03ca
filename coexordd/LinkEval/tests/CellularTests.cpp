/*
 * Checks how cellular readings get from the modem into their holders. The first tests call the
 * holders directly. The next group runs the baseband client against a loopback modem: a test
 * starts the client, drains the queues so that it is registered, injects indications, and reads
 * the result from the holder, the posted messages or the log. The client reaches the holder, the
 * hand-over queue and the message sink only through the hooks the fixture gives it. The last test
 * repeats the path across threads, so it polls where the others drain.
 */
#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <thread>

#include "coexordd/LinkEval/CXO_FNKService.h"
#include "coexordd/LinkEval/CXO_PVNService.h"
#include "coexordd/LinkEval/CXO_QMIClient.h"
#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/qmi/Nas.h"

using linkeval_testing::LinkEvalTest;
using namespace kestros;
using kestros::qmi::Tlv;

namespace {

using CellularHoldersTest = LinkEvalTest;

// One holder serves the whole table, so the loop also shows that each measurement tracks its own
// first report: RSRP still starts with a change of 0 after RSSI has been set twice.
TEST_F(CellularHoldersTest, MeasurementsKeepTheChangeFromTheSecondReportOn) {
    CXO_FNKService fnk;
    // Pointers to the three accessors of one measurement, so that the same steps run for each row.
    // A new measurement needs only a row in the table.
    struct Setter {
        const char* what;
        void (CXO_FNKService::*set)(double);
        double (CXO_FNKService::*get)() const;
        double (CXO_FNKService::*delta)() const;
    };
    const Setter setters[] = {
        {"RSSI", &CXO_FNKService::setServingCellRSSI, &CXO_FNKService::getServingCellRSSI, &CXO_FNKService::getServingCellRSSIDelta},
        {"RSRP", &CXO_FNKService::setServingCellRSRP, &CXO_FNKService::getServingCellRSRP, &CXO_FNKService::getServingCellRSRPDelta},
        {"RSRQ", &CXO_FNKService::setServingCellRSRQ, &CXO_FNKService::getServingCellRSRQ, &CXO_FNKService::getServingCellRSRQDelta},
        {"SNR", &CXO_FNKService::setServingCellSNR, &CXO_FNKService::getServingCellSNR, &CXO_FNKService::getServingCellSNRDelta},
        {"RSCP", &CXO_FNKService::setServingCellRSCP, &CXO_FNKService::getServingCellRSCP, &CXO_FNKService::getServingCellRSCPDelta},
        {"ECIO", &CXO_FNKService::setServingCellECIO, &CXO_FNKService::getServingCellECIO, &CXO_FNKService::getServingCellECIODelta},
    };
    for (const Setter& s : setters) {
        (fnk.*s.set)(-100.0);
        EXPECT_EQ((fnk.*s.get)(), -100.0) << s.what;
        // The first report has nothing to be compared with, so its change is 0. Subtracting it
        // from the initial reading of 0 would give 100 here.
        EXPECT_EQ((fnk.*s.delta)(), 0.0) << s.what;
        (fnk.*s.set)(-95.0);
        EXPECT_EQ((fnk.*s.get)(), -95.0) << s.what;
        // The change is the previous reading minus the new one: -100 - (-95) = -5. A rising signal
        // therefore gives a negative change.
        EXPECT_EQ((fnk.*s.delta)(), -5.0) << s.what;
    }
}

TEST_F(CellularHoldersTest, FreshHoldersAndTheirFlags) {
    {
        // The inner block ends the holder's life before the log is checked for the line written on
        // its destruction.
        CXO_FNKService fnk;
        EXPECT_EQ(fnk.getServingCellType(), 9);
        EXPECT_TRUE(fnk.cellularDataEnabled());
        EXPECT_FALSE(fnk.isVoLTESupported());
        EXPECT_EQ(fnk.getFNKConnectionReference(), nullptr);
        // The flag is stored whatever the cell type, but it reads as true only while the serving
        // cell is LTE. That is why the same flag shows up once the type changes from 9, without
        // being set again.
        fnk.setSrvccHandoverState(true);
        EXPECT_FALSE(fnk.isSrvccHandoverInProgress());
        fnk.setServingCellType(CXO_FNKService::kServingCellLTE);
        EXPECT_TRUE(fnk.isSrvccHandoverInProgress());
        fnk.setLteVoiceLQM(40);
        EXPECT_TRUE(fnk.isVoiceLQMValid());
        // A reset withdraws only the validity and leaves the old 40 readable, so a reader has to
        // ask isVoiceLQMValid() before using the value.
        fnk.resetLteVoiceLQM();
        EXPECT_FALSE(fnk.isVoiceLQMValid());
        EXPECT_EQ(fnk.getLteVoiceLQM(), 40);
        fnk.setServingCellFilteredMeasurements(-7);
        EXPECT_EQ(fnk.getServingCellFilteredMeasurements(), -7.0);
        // The first argument is registration, the second roaming. The differing values would
        // reveal a swap.
        fnk.updateRegistrationStatus(true, false);
        EXPECT_TRUE(fnk.registeredWithCellularNetwork());
        EXPECT_FALSE(fnk.deviceInRoaming());
    }
    EXPECT_TRUE(log().contains("CXO_FNKService dealloc"));
    {
        CXO_PVNService pvn;
        EXPECT_FALSE(pvn.isDataLQMValid());
        pvn.setCellularDataLQM(50);
        EXPECT_TRUE(pvn.isDataLQMValid());
        EXPECT_EQ(pvn.getCellularDataLQM(), 50);
        pvn.resetCellularDataLQM();
        EXPECT_FALSE(pvn.isDataLQMValid());
    }
    EXPECT_TRUE(log().contains("CXO_PVNService dealloc"));
}

// The baseband client against a loopback modem, reporting to a holder of its own on a stand-in
// hand-over queue.
class QMIClientTest : public LinkEvalTest {
protected:
    // The modem has to serve the "radio" endpoint before a test calls init(), because a client
    // that starts without it gets an error event and does not run.
    void SetUp() override {
        LinkEvalTest::SetUp();
        modem = qmi::FakeBaseband::create("radio", qmi::kServiceNas);
        handoverQueue = dispatch::Queue::createSerial("QMIClientTest.handover");
        fnk = std::make_shared<CXO_FNKService>();
    }
    void TearDown() override {
        // The client goes first and the queues are drained while the modem, queue and holder still
        // exist, since work still queued may use them through the hooks.
        client.reset();
        drain();
        modem->detachFromEndpoint();
        modem.reset();
        // The handler is static and one test installs a lambda that refers to its own local
        // vector. Left in place, it would be called in a later test with a dangling reference.
        qmi::MessageBase::sParsingErrorHandler = nullptr;
        LinkEvalTest::TearDown();
    }
    // The lambdas capture the fixture and look up its members on each call, so the client must not
    // outlive the fixture. TearDown() releases it for that reason.
    CXO_QMIClientHooks hooks() {
        CXO_QMIClientHooks h;
        h.fnkService = [this] { return fnk; };
        h.handoverQueue = [this] { return handoverQueue; };
        h.updateControllerState = [this](const plist::Value& m) { posted.push_back(m); };
        return h;
    }
    // Lists the message ids in the order the modem received them. The modem keeps refused requests
    // too, and the list grows over restarts until clearRequests().
    std::vector<uint16_t> requestIds() const {
        std::vector<uint16_t> ids;
        for (const auto& r : modem->requests()) ids.push_back(r.messageId);
        return ids;
    }
    // Returns only after the queues are drained, so the holder can be read straight away. The
    // client must already be started and registered, or the indication has no receiver.
    void indicate(std::vector<Tlv> tlvs) {
        modem->inject(qmi::Message{qmi::nas::kSigInfoIndication, std::move(tlvs)});
        drain();
    }

    std::shared_ptr<qmi::FakeBaseband> modem;
    dispatch::QueuePtr handoverQueue;
    std::shared_ptr<CXO_FNKService> fnk;
    std::vector<plist::Value> posted;
    std::shared_ptr<CXO_QMIClient> client;
};

TEST_F(QMIClientTest, EachStartRegistersConfiguresThresholdsAndPosts406) {
    client = CXO_QMIClient::init(hooks());
    // init() starts the client by itself, but the start runs on a queue, so the client is not
    // running until the drain.
    EXPECT_FALSE(client->qmiClientRunning());
    drain();
    EXPECT_TRUE(log().contains("QMI client created."));
    EXPECT_TRUE(client->qmiClientRunning());
    EXPECT_TRUE(fnk->qmiClientRunning());
    auto requests = modem->requests();
    // The registration for indications goes out before the thresholds are configured, and the test
    // fixes that order.
    ASSERT_EQ(requestIds(), (std::vector<uint16_t>{0x0003, 0x006C}));
    EXPECT_EQ(qmi::toHex(requests[0].bytes), "03000400" "19010001");
    // The length in the header has to follow any change to the thresholds: 4a00 is 74 in
    // little-endian order, the sum of the seven TLVs below (8 + 12 + 8 + 18 + 8 + 16 + 4 bytes).
    EXPECT_EQ(qmi::toHex(requests[1].bytes),
              "6c004a00"
              "2205000218fc6aff"
              "240900040000320064" "00fa00"
              "260500026affceff"
              "280f0007ecfa50fbb4fb18fc7cfcaefce0fc"
              "1e05000218fc6aff"
              "200d0006fa00c800960064001c001800"
              "a0010001");
    // The message is posted once for a start, not once for each of the two requests. Its argument
    // dictionary is present but empty.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].getUInt("kMessageId").value_or(0), 406u);
    ASSERT_NE(posted[0].get("kMessageArgs"), nullptr);
    EXPECT_EQ(posted[0].get("kMessageArgs")->size(), 0u);
    for (const char* line : {"QMI client started.", "QMI client register sig info.", "set NAS Indication Register successful.",
                             "set NAS Config Info2 successful."})
        EXPECT_TRUE(log().contains(line)) << line;

    client->stop();
    drain();
    EXPECT_TRUE(log().contains("QMI client stopped."));
    EXPECT_FALSE(client->qmiClientRunning());
    EXPECT_FALSE(fnk->qmiClientRunning());

    client->start();
    drain();
    // The request list was not cleared, so it shows both starts. Registration and thresholds are
    // sent again because a restart does not rely on what was set before the stop.
    EXPECT_EQ(requestIds(), (std::vector<uint16_t>{0x0003, 0x006C, 0x0003, 0x006C}));
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_TRUE(fnk->qmiClientRunning());
}

TEST_F(QMIClientTest, IndicationsPassTheirMeasurementsOnInArrivalOrder) {
    client = CXO_QMIClient::init(hooks());
    drain();
    struct Case {
        const char* what;
        std::vector<Tlv> tlvs;
        std::vector<const char*> lines;
        // What the holder contains after the row, including values left by earlier rows, because
        // the holder is not reset. The LTE rows still expect the ECIO of -10 and RSCP of -90 from
        // the first row, so the order of rows matters.
        double rssi, rsrp, rsrq, snr, ecio, rscp;
    };
    // For WCDMA, b01400 gives RSSI 0xb0 = -80 and ECIO 0x0014 = 20, negated and halved to -10;
    // RSCP is their sum, -90. For LTE, the SNR comes in tenths: 7d00 is 125, stored as 12.5. The
    // first log line of each kind prints whole numbers cut towards zero, so 12.5 appears as 12,
    // -0.5 as 0 and -1.5 as -1, while the holder keeps the fraction.
    const Case cases[] = {
        {"WCDMA only", {Tlv{0x13, qmi::fromHex("b01400")}},
         {"received indication w/o LTE sig info.", "received QMI WCDMA SigInfo rssi -80 ECIO -10", "rssi -80.00 ecio -10.00, rscp -90.00"},
         -80, 0, 0, 0, -10, -90},
        {"LTE snr 125", {Tlv{0x14, qmi::fromHex("b0f6a6ff7d00")}},
         {"received QMI LTE SigInfo rssi -80 snr 12 rsrq -10 rsrp -90", "rssi -80.00 snr 12.50 rsrq -10.00 rsrp -90.00",
          "received indication w/o WCMDA sig info."},
         -80, -90, -10, 12.5, -10, -90},
        {"LTE snr -5", {Tlv{0x14, qmi::fromHex("b0f6a6fffbff")}},
         {"received QMI LTE SigInfo rssi -80 snr 0 rsrq -10 rsrp -90"}, -80, -90, -10, -0.5, -10, -90},
        {"WCDMA ecio 3", {Tlv{0x13, qmi::fromHex("b40300")}}, {"received QMI WCDMA SigInfo rssi -76 ECIO -1"}, -76, -90, -10,
         -0.5, -1.5, -77.5},
        {"both: WCDMA's RSSI is the one left", {Tlv{0x14, qmi::fromHex("b0f6a6ff7d00")}, Tlv{0x13, qmi::fromHex("b21400")}},
         {}, -78, -90, -10, 12.5, -10, -88},
        {"LTE of 5 bytes", {Tlv{0x14, qmi::fromHex("aaf6a6ff7d")}}, {"received indication w/o LTE sig info."}, -78, -90, -10,
         12.5, -10, -88},
    };
    for (const Case& c : cases) {
        // Several rows expect the same text, so lines of an earlier row must not satisfy a later
        // one.
        log().clear();
        indicate(c.tlvs);
        for (const char* line : c.lines) EXPECT_TRUE(log().contains(line)) << c.what << ": " << line;
        // With both TLVs present, LTE's -80 is overwritten by WCDMA's -78. The 5-byte LTE TLV
        // counts as missing, so its first byte, 0xaa = -86, never replaces that -78.
        EXPECT_EQ(fnk->getServingCellRSSI(), c.rssi) << c.what;
        EXPECT_EQ(fnk->getServingCellRSRP(), c.rsrp) << c.what;
        EXPECT_EQ(fnk->getServingCellRSRQ(), c.rsrq) << c.what;
        EXPECT_EQ(fnk->getServingCellSNR(), c.snr) << c.what;
        EXPECT_EQ(fnk->getServingCellECIO(), c.ecio) << c.what;
        EXPECT_EQ(fnk->getServingCellRSCP(), c.rscp) << c.what;
    }
    // Indications never post 406 again.
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(QMIClientTest, MalformedTlvHandledByTheLibraryLogsNoMissingLine) {
    std::vector<uint16_t> consulted;
    // Returning true reports the TLV as dealt with. The client then neither logs it as missing nor
    // stores anything from it.
    qmi::MessageBase::sParsingErrorHandler = [&](uint16_t, uint16_t tlvId, const uint8_t*, size_t) {
        consulted.push_back(tlvId);
        return true;
    };
    client = CXO_QMIClient::init(hooks());
    drain();
    log().clear();
    // The LTE value has 7 bytes where the accepted ones have 6. The WCDMA TLV behind it is well
    // formed, never reaches the handler and is still stored.
    indicate({Tlv{0x14, qmi::fromHex("b0f6a6ff7d0000")}, Tlv{0x13, qmi::fromHex("b01400")}});
    EXPECT_EQ(consulted, (std::vector<uint16_t>{0x14}));
    EXPECT_FALSE(log().contains("w/o LTE sig info."));
    EXPECT_EQ(fnk->getServingCellSNR(), 0.0);
    EXPECT_EQ(fnk->getServingCellRSCP(), -90.0);
}

TEST_F(QMIClientTest, RefusedRequestsLogOnlyTheirFailure) {
    modem->scriptError(0x0003, qmi::kQmiErrInvalidArg);
    modem->scriptError(0x006C, qmi::kQmiErrNotSupported);
    client = CXO_QMIClient::init(hooks());
    drain();
    EXPECT_TRUE(log().contains("failed to set NAS Indication Register. Error 48 QMI_ERR_INVALID_ARG"));
    EXPECT_TRUE(log().contains("failed to set NAS Config Info2. Error 94 QMI_ERR_NOT_SUPPORTED"));
    EXPECT_FALSE(log().contains("successful."));
    // Nothing is retried.
    EXPECT_EQ(modem->requests().size(), 2u);

    modem->clearRequests();
    // A scripted error is used up by one reply, so the first query fails and the same query
    // succeeds the second time.
    modem->scriptError(0x0002, qmi::kQmiErrInternal);
    client->querySignalSinr();
    drain();
    EXPECT_TRUE(log().contains("failed to query SINR. Error 3 QMI_ERR_INTERNAL"));
    EXPECT_FALSE(log().contains("query SINR successful."));
    client->querySignalSinr();
    drain();
    EXPECT_TRUE(log().contains("query SINR successful."));
    // The refused query counts as a request too, so index 1 is the accepted one.
    ASSERT_EQ(modem->requests().size(), 2u);
    EXPECT_EQ(qmi::toHex(modem->requests()[1].bytes),
              "02002400" "1302000000" "1402000000" "1502000000" "1602000101" "1802000000" "1b0300000000" "1c02000000");
}

TEST_F(QMIClientTest, SilentModemTimesTheRequestsOut) {
    modem->setSilent(true);
    client = CXO_QMIClient::init(hooks());
    drain();
    // Running follows from the start event, not from replies, so a modem that never answers leaves
    // the client running with both requests failed.
    EXPECT_TRUE(client->qmiClientRunning());
    advance(std::chrono::milliseconds(25000));
    EXPECT_TRUE(log().contains("failed to set NAS Indication Register. Error 4096 QMI_ERR_TIMEOUT"));
    EXPECT_TRUE(log().contains("failed to set NAS Config Info2. Error 4096 QMI_ERR_TIMEOUT"));
}

TEST_F(QMIClientTest, WithoutAModemTheErrorEventIsOnlyLogged) {
    // Detaching has to come before init(), so that the client's first start already finds no
    // endpoint.
    modem->detachFromEndpoint();
    client = CXO_QMIClient::init(hooks());
    drain();
    EXPECT_TRUE(log().contains("QMI client errored/crashed?!."));
    EXPECT_FALSE(client->qmiClientRunning());
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(fnk->qmiClientRunning());
}

TEST_F(QMIClientTest, ThroughTheHandoverManagersEmptyReferenceNothingIsStored) {
    manager();
    // Without hooks the client goes through the hand-over manager, which is why manager() is
    // called first. The manager gets the 406 message, but no holder takes the readings, so the log
    // shows 0.00 although the TLV carries -80.
    client = CXO_QMIClient::init();
    drain();
    EXPECT_TRUE(log().contains("Handover Manager received Cellular link metrics"));
    indicate({Tlv{0x13, qmi::fromHex("b01400")}});
    EXPECT_TRUE(log().contains("rssi 0.00 ecio 0.00, rscp 0.00"));
}

TEST_F(QMIClientTest, ReleasedClientIsGoneAndItsModemLinkWithIt) {
    client = CXO_QMIClient::init(hooks());
    drain();
    // The weak pointer shows whether a callback or queued block still owns the client after the
    // last outside reference is dropped and the queues are drained.
    std::weak_ptr<CXO_QMIClient> weak = client;
    client.reset();
    drain();
    EXPECT_TRUE(weak.expired());
    indicate({Tlv{0x13, qmi::fromHex("b01400")}});
    EXPECT_EQ(fnk->getServingCellRSSI(), 0.0);
}

TEST_F(QMIClientTest, WrapperRoutesEventBlocks) {
    auto queue = dispatch::Queue::createSerial("QMIClientTest.wrapper");
    // Creation succeeds for an endpoint nobody serves. The failure comes only after start(),
    // through the error event.
    auto c = CXO_QMIClientWrapper::qmi_Client_create("wrapper", qmi::kServiceNas, queue.get(), "nowhere", nullptr);
    ASSERT_NE(c, nullptr);
    int32_t error = 0;
    // The block's signature depends on the event: this one gets an untyped pointer that holds an
    // int32_t error code, while the started event below passes a dispatch group and needs the
    // other setter.
    std::function<void(const void*)> block = [&](const void* info) { error = *static_cast<const int32_t*>(info); };
    CXO_QMIClientWrapper::qmi_Client_setHandler_dict(*c, qmi::Client::kEventError, &block);
    c->start();
    drain();
    EXPECT_EQ(error, qmi::kQmiErrNotStarted);

    auto served = CXO_QMIClientWrapper::qmi_Client_create("wrapper", qmi::kServiceNas, queue.get(), "radio", nullptr);
    int groups = 0;
    // Adds 1 only for a call with a group, so the expected 1 means one start event that carried
    // one.
    std::function<void(dispatch::Group*)> onStart = [&](dispatch::Group* g) { groups += g != nullptr; };
    CXO_QMIClientWrapper::qmi_Client_setHandler_group(*served, qmi::Client::kEventStarted, &onStart);
    served->start();
    drain();
    EXPECT_EQ(groups, 1);
}

}  // namespace

namespace {

class QMIClientThreadTest : public kestros::testing::ThreadedDeviceTest {};

// Polls on the hand-over queue, where the holder lives, for up to five seconds.
bool waitOn(const dispatch::QueuePtr& q, const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        bool ok = false;
        // The condition runs on the queue that writes the holder, so it reads a consistent state
        // without a lock. It must not call sync() on the same queue itself, which would deadlock.
        q->sync([&] { ok = done(); });
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(QMIClientThreadTest, MeasurementsReachTheHolderInArrivalOrderAcrossQueues) {
    auto modem = qmi::FakeBaseband::create("radio", qmi::kServiceNas);
    auto handover = dispatch::Queue::createSerial("QMIClientThreadTest.handover");
    auto fnk = std::make_shared<CXO_FNKService>();
    CXO_QMIClientHooks h;
    // The lambdas own the holder and the queue by value, so both live as long as the hooks do.
    h.fnkService = [fnk] { return fnk; };
    h.handoverQueue = [handover] { return handover; };
    h.updateControllerState = [](const plist::Value&) {};
    auto client = CXO_QMIClient::init(h);
    ASSERT_TRUE(waitOn(handover, [&] { return fnk->qmiClientRunning(); }));

    // Each indication's RSSI is one below the last: every delta the holder keeps is +1.
    for (int i = 0; i < 40; ++i)
        modem->inject(qmi::Message{qmi::nas::kSigInfoIndication,
                                   {Tlv{0x13, {static_cast<uint8_t>(-40 - i), 0x00, 0x00}}}});
    // Indications injected before the modem has the client's registration are not delivered, so
    // the first reading the holder keeps may be a later one: only what follows it must step by one.
    bool ordered = true;
    std::optional<double> first;
    // Polling may miss readings, but the change kept with any later reading must still be 1, for
    // example -40 - (-41). A swapped pair would show up as another value. The first reading is
    // exempt because its change is 0. The wait ends at -79, the last one injected: -40 - 39.
    ASSERT_TRUE(waitOn(handover, [&] {
        const double rssi = fnk->getServingCellRSSI();
        if (rssi != 0.0 && !first) first = rssi;
        if (first && rssi != *first && fnk->getServingCellRSSIDelta() != 1.0) ordered = false;
        return rssi == -79.0;
    }));
    EXPECT_TRUE(ordered);

    // The running flag crosses from the client's queue to the hand-over queue.
    client->stop();
    ASSERT_TRUE(waitOn(handover, [&] { return !fnk->qmiClientRunning(); }));
    client->start();
    ASSERT_TRUE(waitOn(handover, [&] { return fnk->qmiClientRunning(); }));
    client.reset();
    modem->detachFromEndpoint();
}

}  // namespace
