/*
 * Checks the typed layer from single values up to whole exchanges. The first tests compare encoded
 * request TLVs with golden hex text, the next read records and results back from hand-written
 * bytes, including lengths that do not fit. The last group sends through SendProxy against a fake
 * baseband and covers refusal, a client not started, a time-out and indications. There too, work
 * runs on the queue, so replies are looked at only after drain.
 */
#include <gtest/gtest.h>

#include "kestros/qmi/Client.h"
#include "kestros/qmi/FakeBaseband.h"
#include "kestros/qmi/Nas.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::qmi;
namespace t = kestros::qmi::nas::tlv;

namespace {

// Encodes one value with its TLV header, in a buffer of exactly the announced size.
template <class T>
std::string encoded(uint8_t id, const T& value) {
    MutableMessageBase::TlvWrapper<T> w(id, value);
    Bytes out(w.getSize());
    uint8_t* cursor = out.data();
    w.write(cursor);
    // The cursor must end at the end of the buffer, which shows that getSize and write agree for
    // this type.
    EXPECT_EQ(static_cast<size_t>(cursor - out.data()), out.size());
    return toHex(out);
}

template <class T>
T list(std::initializer_list<int16_t> values) {
    T l;
    for (int16_t v : values) l.append(v);
    return l;
}
template <class T>
T indicator(uint8_t report, uint16_t delta) {
    T i;
    i.report = report;
    // The delta is narrower in some indicators than in others. The cast lets one helper serve them
    // all, but a value too large for the field would lose its high bits.
    i.delta = static_cast<decltype(i.delta)>(delta);
    return i;
}
template <class T>
T on(bool v) {
    T s;
    s.on = v;
    return s;
}

TEST(NasTlv, EveryRequestValueEncodesToItsBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string golden;
    };
    // Golden text is the type, a two-byte length and the value. For LTE RSSI, 22 is the type, 0500
    // the length, 02 the count, 18fc is -1000 and 6aff is -150; the length is 1 + 2 * 2 = 5.
    const Case cases[] = {
        {"sig info events on", encoded(0x19, on<t::SigInfoEvents>(true)), "19010001"},
        {"sig info events initial", encoded(0x19, t::SigInfoEvents{}), "19010000"},
        {"LTE RSSI", encoded(0x22, list<t::LteRssiThresholdList>({-1000, -150})), "2205000218fc6aff"},
        {"LTE SNR", encoded(0x24, list<t::LteSnrThresholdList>({0, 50, 100, 250})), "240900040000320064" "00fa00"},
        {"LTE RSRQ", encoded(0x26, list<t::LteRsrqThresholdList>({-150, -50})), "260500026affceff"},
        {"LTE RSRP", encoded(0x28, list<t::LteRsrpThresholdList>({-1300, -1200, -1100, -1000, -900, -850, -800})),
         "280f0007ecfa50fbb4fb18fc7cfcaefce0fc"},
        {"WCDMA RSSI", encoded(0x1E, list<t::WcdmaRssiThresholdList>({-1000, -150})), "1e05000218fc6aff"},
        {"WCDMA Ec/Io", encoded(0x20, list<t::WcdmaEcioThresholdList>({250, 200, 150, 100, 28, 24})),
         "200d0006fa00c80096006400" "1c001800"},
        {"empty list", encoded(0x22, t::LteRssiThresholdList{}), "22010000"},
        {"link quality on", encoded(0xA0, on<t::LinkQualityIndicator>(true)), "a0010001"},
        {"RSSI indicator off", encoded(0x13, t::RssiIndicator{}), "13020000" "00"},
        {"Ec/Io indicator off", encoded(0x14, t::EcioIndicator{}), "1402000000"},
        {"Io indicator off", encoded(0x15, t::IoIndicator{}), "1502000000"},
        {"SINR indicator 1/1", encoded(0x16, indicator<t::SinrIndicator>(1, 1)), "1602000101"},
        {"RSRQ indicator off", encoded(0x18, t::RsrqIndicator{}), "1802000000"},
        {"LTE SNR indicator off", encoded(0x1B, t::LteSnrIndicator{}), "1b0300000000"},
        {"LTE SNR indicator 16-bit delta", encoded(0x1B, indicator<t::LteSnrIndicator>(1, 0x0203)), "1b0300010302"},
        {"RSRP indicator off", encoded(0x1C, t::RsrpIndicator{}), "1c02000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, c.golden) << c.what;
}

TEST(NasTlv, GetTlvMakesOnceAndKeepsFirstAskedOrder) {
    MutableMessageBase request(nas::kConfigSigInfo2);
    request.getTlv<t::LteRssiThresholdList>(0x22).append(-1000);
    request.getTlv<t::LinkQualityIndicator>(0xA0).on = true;
    // Finds the list made two lines up, so -150 joins -1000 and the request keeps two TLVs. List
    // 0x22 also keeps its place before 0xA0, because order follows the first request for an id.
    request.setTlv<t::LteRssiThresholdList>(0x22, [](t::LteRssiThresholdList& l) { l.append(-150); });
    ASSERT_EQ(request.tlvs().size(), 2u);
    EXPECT_EQ(toHex(request.body()), "2205000218fc6aff" "a0010001");
}

TEST(NasTlv, ClonedListKeepsItsOwnValuesAndAFullListRefusesMore) {
    MutableMessageBase::TlvWrapper<t::LteRsrpThresholdList> w(0x28);
    w.value().append(-1300);
    auto copy = w.clone();
    // Added after the clone was taken, so it must not show in the copy.
    w.value().append(-1200);
    Bytes out(copy->getSize());
    uint8_t* cursor = out.data();
    copy->write(cursor);
    // Length 3 is one count byte and one value, and ecfa is 0xfaec, or -1300.
    EXPECT_EQ(toHex(out), "28030001ecfa");

    t::ThresholdList full;
    for (size_t i = 0; i < t::ThresholdList::kMaxValues; ++i) ASSERT_TRUE(full.append(1));
    EXPECT_FALSE(full.append(1));
    // 255 values of two bytes and the count byte make 511; the refused append added nothing.
    EXPECT_EQ(full.valueLength(), 1 + 2 * 255u);
}

// An indication 0x0051 carrying the given TLVs.
MessageBase indication(std::vector<Tlv> tlvs) { return MessageBase(encodeMessage(Message{nas::kSigInfoIndication, std::move(tlvs)})); }

class NasRecordTest : public ::testing::Test {
protected:
    // The handler is static and captures locals of a test by reference. Left in place, it would be
    // called with dangling references by a later misfit.
    void TearDown() override { MessageBase::sParsingErrorHandler = nullptr; }
};

TEST_F(NasRecordTest, RecordsReadOnlyWhenTheirTlvHoldsExactlyTheRecord) {
    // Message id, TLV id and length of every value that the handler was asked about.
    std::vector<std::tuple<uint16_t, uint16_t, size_t>> consulted;
    bool handled = false;
    MessageBase::sParsingErrorHandler = [&](uint16_t msg, uint16_t tlv, const uint8_t*, size_t len) {
        consulted.emplace_back(msg, tlv, len);
        return handled;
    };
    // One message and what both readers should make of it. handlerSays is what the parsing error
    // handler returns for the row, and consultedTimes counts its calls over both reads.
    struct Case {
        const char* what;
        std::vector<Tlv> tlvs;
        bool handlerSays;
        bool lteResult, wcdmaResult;
        int lteCalls, wcdmaCalls;
        size_t consultedTimes;
    };
    // Two single bytes and then two little-endian pairs: b0 is -80, f6 is -10, a6ff is 0xffa6 or
    // -90, and 7d00 is 125.
    const Tlv lte{0x14, fromHex("b0f6a6ff7d00")};  // -80, -10, -90, 125
    const Tlv wcdma{0x13, fromHex("b01400")};     // -80, 20
    // A missing TLV fails without asking the handler, while a value that is too short, too long or
    // empty asks it once. In the handled row the read returns true because the handler did, yet
    // the block still does not run, so result and call count are checked apart.
    const Case cases[] = {
        {"both", {lte, wcdma}, false, true, true, 1, 1, 0},
        {"none", {}, false, false, false, 0, 0, 0},
        {"LTE of 5 bytes", {Tlv{0x14, fromHex("b0f6a6ff7d")}}, false, false, false, 0, 0, 1},
        {"LTE of 7 bytes", {Tlv{0x14, fromHex("b0f6a6ff7d0000")}}, false, false, false, 0, 0, 1},
        {"LTE of 7 bytes, handled", {Tlv{0x14, fromHex("b0f6a6ff7d0000")}}, true, true, false, 0, 0, 1},
        {"WCDMA of 4 bytes", {Tlv{0x13, fromHex("b0140000")}}, false, false, false, 0, 0, 1},
        {"WCDMA empty", {Tlv{0x13, {}}}, false, false, false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        consulted.clear();
        // The handler captured this variable by reference, so setting it here changes its answer
        // for this row.
        handled = c.handlerSays;
        MessageBase m = indication(c.tlvs);
        int lteCalls = 0, wcdmaCalls = 0;
        t::LteSigInfo l;
        t::WcdmaSigInfo w;
        // Both readers run on every message, so a row also shows that a misfit in one record
        // leaves the other reader alone.
        EXPECT_EQ(nas::readLteSigInfo(m, [&](const t::LteSigInfo& r) { ++lteCalls, l = r; }), c.lteResult) << c.what;
        EXPECT_EQ(nas::readWcdmaSigInfo(m, [&](const t::WcdmaSigInfo& r) { ++wcdmaCalls, w = r; }), c.wcdmaResult)
            << c.what;
        EXPECT_EQ(lteCalls, c.lteCalls) << c.what;
        EXPECT_EQ(wcdmaCalls, c.wcdmaCalls) << c.what;
        EXPECT_EQ(consulted.size(), c.consultedTimes) << c.what;
        // The record is filled only by the block, so without a call there is nothing to compare.
        if (lteCalls) {
            EXPECT_EQ(l.rssi, -80);
            EXPECT_EQ(l.rsrq, -10);
            EXPECT_EQ(l.rsrp, -90);
            EXPECT_EQ(l.snr, 125);
        }
        if (wcdmaCalls) {
            EXPECT_EQ(w.rssi, -80);
            EXPECT_EQ(w.ecio, 20);
        }
    }
    consulted.clear();
    // The block may be null; the misfit is still reported, with the length found on the wire and
    // not the record's own.
    nas::readWcdmaSigInfo(indication({Tlv{0x13, fromHex("b0140000")}}), nullptr);
    ASSERT_EQ(consulted.size(), 1u);
    EXPECT_EQ(consulted[0], std::make_tuple(uint16_t{0x51}, uint16_t{0x13}, size_t{4}));
}

TEST(QmiMessages, ResponseErrorComesFromTheResultTlvAndAForeignIdReadsAsMalformed) {
    struct Case {
        const char* what;
        std::string bytes;
        int32_t error;
    };
    // Each text is id 3, the body length and the TLVs. In the refused row, 02 0400 heads the
    // result TLV, 0100 is status 1 and 3000 is code 48. The last row announces 7 body bytes but
    // carries 3, so it already fails in parseMessage.
    const Case cases[] = {
        {"success", "0300070002040000000000", kQmiErrNone},
        {"refused", "0300070002040001003000", kQmiErrInvalidArg},
        {"failed without a code", "0300070002040001000000", kQmiErrInternal},
        {"no result TLV", "0300040019010001", kQmiErrMalformedMsg},
        {"short result TLV", "030005000202000100", kQmiErrMalformedMsg},
        {"cut short", "03000700020400", kQmiErrMalformedMsg},
    };
    for (const Case& c : cases) EXPECT_EQ(ResponseBase(fromHex(c.bytes)).error(), c.error) << c.what;

    // The record itself is well formed; only the id differs from the expected one.
    MessageBase other(encodeMessage(Message{0x0052, {Tlv{0x13, fromHex("b01400")}}}));
    other.validateMsgId(nas::kSigInfoIndication);
    EXPECT_EQ(other.messageId(), nas::kSigInfoIndication);
    EXPECT_EQ(other.error(), kQmiErrMalformedMsg);
    // False because validateMsgId cleared the TLVs, so there is no record left to find.
    EXPECT_FALSE(nas::readWcdmaSigInfo(other, nullptr));
}

class NasSendTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue = dispatch::Queue::createSerial("NasSendTest");
        // Registered before any test starts the client, and under the same endpoint and service
        // type, or start would not find it.
        fake = FakeBaseband::create("radio", kServiceNas);
        client = Client::create("NasSendTest", kServiceNas, queue, "radio");
    }
    void TearDown() override {
        client.reset();
        fake->detachFromEndpoint();
        fake.reset();
        DeviceTest::TearDown();
    }
    // Builds and sends one request, as a client does, in one step.
    void sendRegister(std::vector<int32_t>& errors) {
        MutableMessageBase request(nas::kIndicationRegister);
        request.getTlv<t::SigInfoEvents>(0x19).on = true;
        // callback returns a temporary handle whose destructor sends at the end of this statement.
        // The vector is captured by reference and filled later on the queue, so it must live until
        // the reply has come.
        Client::SendProxy(*client, request).callback([&errors](const MessageBase& r) { errors.push_back(r.error()); });
    }
    dispatch::QueuePtr queue;
    std::shared_ptr<FakeBaseband> fake;
    std::shared_ptr<Client> client;
};

TEST_F(NasSendTest, HandleSendsOnceWhenDestroyedAndTheReplyCarriesTheBasebandsError) {
    client->start();
    drain();
    std::vector<int32_t> errors;
    // Scripted once, so only the first of the two requests is refused.
    fake->scriptError(nas::kIndicationRegister, kQmiErrInvalidArg);
    sendRegister(errors);
    sendRegister(errors);
    drain();
    // Two handles were made and each was also moved once inside callback, so a count of two shows
    // that the emptied ones sent nothing.
    ASSERT_EQ(fake->requests().size(), 2u);
    // Id 3, body length 4, then TLV 0x19 with one byte set to 1.
    EXPECT_EQ(toHex(fake->requests()[0].bytes), "03000400" "19010001");
    EXPECT_EQ(errors, (std::vector<int32_t>{kQmiErrInvalidArg, kQmiErrNone}));
    EXPECT_EQ(asString(errors[0]), "QMI_ERR_INVALID_ARG");
}

TEST_F(NasSendTest, MovedFromHandleKeepsNothingAndAFailedExchangeGivesItsError) {
    // Not started: the exchange itself fails.
    MutableMessageBase request(nas::kEventReport);
    request.getTlv<t::SinrIndicator>(0x16) = indicator<t::SinrIndicator>(1, 1);
    std::vector<std::pair<uint16_t, int32_t>> replies;
    {
        Client::SendProxy first(*client, request);
        // The time-out a handle has when none is set; the last part of this test relies on it.
        EXPECT_EQ(first.timeout(), 25000u);
        Client::SendProxy second =
            std::move(first).callback([&](const MessageBase& r) { replies.emplace_back(r.messageId(), r.error()); });
        // The message and the reply block both moved on, so first has nothing to send when it is
        // destroyed.
        EXPECT_EQ(first.serviceMsg(), nullptr);
        EXPECT_EQ(first.replyBlock(), nullptr);
        ASSERT_NE(second.serviceMsg(), nullptr);
        // Id 2, body length 5, then TLV 0x16 with two bytes, report 1 and delta 1.
        EXPECT_EQ(toHex(second.serviceMsg()->serialize()), "02000500" "1602000101");
    }
    drain();
    // Only second sent, when the block above closed. The failure comes back under the request's
    // own id, since no baseband answer exists to take one from.
    EXPECT_EQ(replies, (std::vector<std::pair<uint16_t, int32_t>>{{nas::kEventReport, kQmiErrNotStarted}}));
    // The send failed before it reached a server, so the fake has nothing on record.
    EXPECT_TRUE(fake->requests().empty());

    // A silent baseband: the time-out of the handle ends the exchange.
    client->start();
    drain();
    fake->setSilent(true);
    { Client::SendProxy(*client, request).callback([&](const MessageBase& r) { replies.emplace_back(r.messageId(), r.error()); }); }
    drain();
    // Matches the default time-out checked above, as this handle did not change it.
    advance(std::chrono::milliseconds(25000));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], std::make_pair(nas::kEventReport, int32_t{kQmiErrTimeout}));
}

TEST_F(NasSendTest, IndicationReachesItsHandlerAsAReceivedMessage) {
    std::vector<int> rssi;
    setIndHandler(*client, nas::kSigInfoIndication, [&](const MessageBase& m) {
        // The inner block runs before readWcdmaSigInfo returns, so capturing rssi again by
        // reference is fine.
        nas::readWcdmaSigInfo(m, [&](const t::WcdmaSigInfo& w) { rssi.push_back(w.rssi); });
    });
    client->start();
    drain();
    fake->inject(Message{nas::kSigInfoIndication, {Tlv{0x13, fromHex("b01400")}}});
    // No handler is set for 0x0052, so this one is dropped. Its first byte c0 would read as -64,
    // which makes a wrong delivery show up in the list.
    fake->inject(Message{0x0052, {Tlv{0x13, fromHex("c01400")}}});
    drain();
    EXPECT_EQ(rssi, (std::vector<int>{-80}));
}

}  // namespace
