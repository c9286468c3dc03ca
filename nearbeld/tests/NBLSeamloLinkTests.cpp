// Seamlo peer links between two devices' feature objects on one in-process medium: one
// did-connect per side, the framed data channel at the link's usable size, send refusals, a
// failed write, and messages held until the link is reported.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <tuple>

#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/Medium.h"
#include "kestros/bt/Simulator.h"
#include "kestros/metrics/Metrics.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLSeamlo.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

namespace bt = kestros::bt;
namespace mtx = kestros::metrics;
using Bytes = std::vector<uint8_t>;

// Only the identifier and the name vary; the remaining fields are the same for each device in
// these tests.
bt::DeviceRecord record(const std::string& id, const std::string& name) {
    return bt::DeviceRecord{id, name, "Watch3,1", "Watch", "15K204"};
}
const bt::DeviceRecord kA = record("5C2E91B7-3A04-4D6F-8E1B-A7D3960C2F48", "Tirwen");
const bt::DeviceRecord kB = record("9F14C6A2-7B3E-4E58-B0D9-12E8A5C7F306", "Maelor");

// Byte i is i * 7 + 3 modulo 256, so the bytes run 3, 10, 17 and so on. Since 7 is odd, 256 bytes
// pass before the pattern repeats, and a chunk that is lost, doubled or swapped shows up in a
// plain comparison. A length of 0 gives an empty message.
Bytes filled(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

// A flat copy of one event sent to a client. A key the event lacks becomes an empty value here, so
// an empty error stands both for no error key and for an empty text.
struct Received {
    std::string type;
    std::string error;
    std::string peer;
    Bytes data;
};

// Two complete devices share one medium. B normally opens the link, which makes B the central and
// A the peripheral; B then sends by writes and A by notifications. Queued work runs in drain(), so
// what a test checks before a drain is what the call did on the spot, and what it checks
// afterwards includes the exchange over the air.
class SeamloLinkTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::log::addSink(log);
        bt::le_settings::Settings s;
        // An MTU of 23 leaves 20 bytes of value per write or notification, since the ATT header
        // takes 3. The chunk counts in the tests below follow from this 20.
        s.mtu = 23;
        // The Seamlo characteristic takes writes and subscriptions over an encrypted link only:
        // the devices of these tests are paired with each other.
        s.bonded = {kA.uniqueID, kB.uniqueID, "C3A8E150-6D2F-4B97-8E04-5F1B7A9C2D68", "2E7B90C4-51D8-4A3F-9C06-B8E1F4A27D53"};
        // The bonded list also holds the two identifiers that tests give to a third device. A new
        // third identifier has to be added there before it can use the characteristic.
        ASSERT_TRUE(bt::le_settings::save(s).ok());
        medium = bt::Medium::create();
        stationA = bt::Station::join(medium, kA);
        stationB = bt::Station::join(medium, kB);
        ownerA = DaemonBluetooth::makeOnStation(stationA);
        ownerB = DaemonBluetooth::makeOnStation(stationB);
        // The callback captures the fixture and appends to its vectors, so a and b must not
        // outlive it; TearDown releases both.
        a = NBLSeamlo::initOnOwner(ownerA, stationA, [this](const Object& m) { onA.push_back(convert(m)); });
        b = NBLSeamlo::initOnOwner(ownerB, stationB, [this](const Object& m) { onB.push_back(convert(m)); });
        drain();
        // Checked after the drain because adding the service is finished by queued work. Without
        // the service on A no test could link.
        ASSERT_TRUE(a->isServiceAdded());
    }
    // Release runs from the top down: the feature objects, then the owners they were built on,
    // then a drain for the work this leaves in the queue, and the stations last. The log sink
    // stays in place until all of that has run.
    void TearDown() override {
        a.reset();
        b.reset();
        ownerA.reset();
        ownerB.reset();
        drain();
        stationA.reset();
        stationB.reset();
        kestros::log::removeSink(log);
        DeviceTest::TearDown();
    }
    // Values are copied out at once, so the tests hold no reference into the event object after
    // the callback returns.
    static Received convert(const Object& m) {
        Received r;
        r.type = m.textFor("kEventType").value_or("");
        r.error = m.textFor("kError").value_or("");
        r.peer = m.textFor("kPuckUUID").value_or("");
        if (const Object* d = m.get("kSeamloData")) r.data = d->bytesValue();
        return r;
    }
    // The peer text goes in exactly as given, with no change of case, which lets a test send a
    // lower-case identifier and see which form comes back.
    static Object peerRequest(const char* type, const std::string& peer) {
        return Object::dictionary({{"kEventType", Object::text(type)}, {"kSeamloArgumentPeerUUID", Object::text(peer)}});
    }
    // The payload is the bare message. The two length bytes seen on the link are added by the
    // sender, not here.
    static Object sendRequest(const std::string& peer, Bytes data) {
        Object o = peerRequest("kSeamloRequestSendData", peer);
        o.set("kSeamloData", Object::bytes(std::move(data)));
        return o;
    }
    static size_t count(const std::vector<Received>& v, const std::string& type) {
        return size_t(std::count_if(v.begin(), v.end(), [&](const Received& r) { return r.type == type; }));
    }
    // B asks for the link to A and the queue is run until it settles. The outcome is not asserted
    // here, because some tests call this expecting a failure or a repeated answer.
    void connect() {
        b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", kA.uniqueID));
        drain();
    }
    static std::string lower(std::string t) {
        // The cast matters: std::tolower is undefined for a negative value other than EOF, which a
        // plain char can hold.
        for (auto& ch : t) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return t;
    }
    // (result code, result text) of every connection-result metric submitted so far.
    std::vector<std::pair<int64_t, std::string>> connectionResults() {
        // Drains first so that results submitted by queued work are in the list. The drain also
        // moves any open exchange forward, so call this only once the test no longer needs it
        // paused.
        drain();
        std::vector<std::pair<int64_t, std::string>> out;
        for (auto& r : mtx::recorder().submissions())
            if (r.metricId == kMetricLeConnectionResult)
                out.emplace_back(r.payload.get("resultCode")->asInt64(), r.payload.get("resultText")->stringValue());
        return out;
    }
    // (result code, data length, result text) of every send-result metric submitted so far.
    std::vector<std::tuple<int64_t, int64_t, std::string>> sendResults() {
        // Drains like connectionResults(), with the same effect on a send still under way.
        drain();
        std::vector<std::tuple<int64_t, int64_t, std::string>> out;
        for (auto& r : mtx::recorder().submissions())
            if (r.metricId == kMetricLeSendDataResult)
                out.emplace_back(r.payload.get("resultCode")->asInt64(), r.payload.get("dataLength")->asInt64(),
                                 r.payload.get("resultText")->stringValue());
        return out;
    }
    // Returns the trace ids with repeats kept, so std::count gives how often a step was passed.
    // Unlike the two methods above it does not drain; the caller has to. The recorder is shared by
    // both devices, so a count covers both sides together.
    std::vector<uint32_t> traces() {
        std::vector<uint32_t> out;
        for (auto& r : mtx::recorder().ofKind(mtx::Kind::TracePoint)) out.push_back(r.metricId);
        return out;
    }
    // The map is keyed by the parsed identifier, and at() throws if B has no record for A, so call
    // it only while the link or its set-up exists. The returned pointer keeps the record alive
    // after the map drops it.
    std::shared_ptr<SeamloPeer> peerOnB() { return b->peers().at(*kestros::UUID::parse(kA.uniqueID)); }

    std::shared_ptr<testing::LogCapture> log = std::make_shared<testing::LogCapture>();
    std::shared_ptr<bt::Medium> medium;
    std::shared_ptr<bt::Station> stationA, stationB;
    std::shared_ptr<DaemonBluetooth> ownerA, ownerB;
    std::shared_ptr<NBLSeamlo> a, b;
    // Events in the order each client received them. They pile up until a test clears them, so
    // indexes such as onB[0] count from the last clear().
    std::vector<Received> onA, onB;
};

TEST_F(SeamloLinkTest, BothSidesReportTheLinkOnce) {
    connect();
    ASSERT_EQ(count(onB, "kSeamloDidConnectToPeer"), 1u);
    ASSERT_EQ(count(onA, "kSeamloDidConnectToPeer"), 1u);
    EXPECT_EQ(onB[0].error, "");
    EXPECT_EQ(onB[0].peer, kA.uniqueID);
    EXPECT_EQ(onA[0].peer, kB.uniqueID);
    // Asking again answers at once without a second link.
    connect();
    // B's client gets a second answer while A's count stays at 1: a second link would have raised
    // A's count too.
    EXPECT_EQ(count(onB, "kSeamloDidConnectToPeer"), 2u);
    EXPECT_EQ(count(onA, "kSeamloDidConnectToPeer"), 1u);
}

TEST_F(SeamloLinkTest, MessageIsWrittenInChunksOneAtATimeAndArrivesWhole) {
    connect();
    log->clear();
    mtx::recorder().clear();
    Bytes data = filled(100);
    b->messageArrived(sendRequest(kA.uniqueID, data));
    drain();
    // The message travels behind a two-byte length, so 100 bytes become 102 on the link: five
    // chunks of 20 and one of 2.
    EXPECT_EQ(log->count("Sending packet: ("), 6u);
    std::vector<uint32_t> seen = traces();
    // The request, then per chunk one write request received and one confirmation.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x2B0A0048u), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x2B0A0050u), 6);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x2B0A004Cu), 6);
    // The log gives the chunk size and then the bytes still to go, so the last chunk reads 2 of 2.
    EXPECT_TRUE(log->has("Sending packet: (2 / 2)"));
    ASSERT_EQ(count(onB, "kSeamloRequestSendData"), 1u);
    EXPECT_EQ(onB.back().error, "");
    EXPECT_EQ(onB.back().data, data);
    ASSERT_EQ(count(onA, "kSeamloDidReceiveData"), 1u);
    EXPECT_EQ(onA.back().data, data);
    EXPECT_EQ(onA.back().peer, kB.uniqueID);

    // And back the other way, as notifications.
    Bytes reply = filled(300);
    // Cleared so the counts below cover the reply alone: 300 bytes plus the two length bytes make
    // 302, which is fifteen notifications of 20 and one of 2.
    mtx::recorder().clear();
    a->messageArrived(sendRequest(kB.uniqueID, reply));
    drain();
    seen = traces();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x2B0A0054u), 16) << "302 bytes in notifications of 20";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x2B0A0058u), 16);
    ASSERT_EQ(count(onB, "kSeamloDidReceiveData"), 1u);
    EXPECT_EQ(onB.back().data, reply);
    // A's client is told once that its own send has finished, not once per notification.
    EXPECT_EQ(count(onA, "kSeamloRequestSendData"), 1u);
}

// The chunk size may change while a chunk is in flight (the link's usable size changed and a
// refused second send took it up): the confirmation removes the chunk written, not the new size.
TEST_F(SeamloLinkTest, AConfirmationRemovesTheChunkWrittenEvenIfTheChunkSizeChanged) {
    connect();
    onB.clear();
    log->clear();
    Bytes data = filled(100);
    b->messageArrived(sendRequest(kA.uniqueID, data));
    // The first chunk is written inside messageArrived, before any drain, so from here on it is in
    // flight and unconfirmed.
    ASSERT_TRUE(log->has("Sending packet: (20 / 102)"));
    b->messageArrived(sendRequest(kA.uniqueID, Bytes{9, 9}));
    // The refusal is answered on the spot and leaves the first message under way.
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].error, "Sending in progress, wait for didSend callback to send next chunk of data");
    // What that refusal leaves behind on a link whose usable size shrank meanwhile.
    peerOnB()->dataSendSize = 7;
    drain();
    // 102 less the 20 bytes written leaves 82. Had the confirmation removed the new size of 7, the
    // log would show 95 left and 13 bytes would be sent twice.
    EXPECT_TRUE(log->has("Sending packet: (7 / 82)")) << "the next chunk starts right after the one confirmed";
    // Two events of this type: the refusal of the second message, then the result of the first.
    ASSERT_EQ(count(onB, "kSeamloRequestSendData"), 2u);
    EXPECT_EQ(onB.back().error, "");
    EXPECT_EQ(onB.back().data, data);
    ASSERT_EQ(count(onA, "kSeamloDidReceiveData"), 1u);
    EXPECT_EQ(onA.back().data, data);
}

TEST_F(SeamloLinkTest, EachPeersSendResultNamesItsOwnMessage) {
    const bt::DeviceRecord kC = record("C3A8E150-6D2F-4B97-8E04-5F1B7A9C2D68", "Heledd");
    auto stationC = bt::Station::join(medium, kC);
    auto ownerC = DaemonBluetooth::makeOnStation(stationC);
    // Declared before c, whose callback holds a reference to it.
    std::vector<Received> onC;
    auto c = NBLSeamlo::initOnOwner(ownerC, stationC, [&](const Object& m) { onC.push_back(convert(m)); });
    drain();
    connect();
    b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", kC.uniqueID));
    drain();
    onB.clear();
    // The lengths differ on purpose. With the length bytes, 92 bytes need five chunks and 47 need
    // three, so the two sends overlap without being equally long, and a result that carried the
    // other peer's bytes would not match.
    Bytes toA = filled(90), toC = Bytes(45, 0xC5);
    b->messageArrived(sendRequest(kA.uniqueID, toA));
    // Accepted although the send to A is still open: the one-message-at-a-time rule holds per
    // peer, not for the whole device.
    b->messageArrived(sendRequest(kC.uniqueID, toC));
    drain();
    std::map<std::string, Bytes> results;
    // Keyed by peer, so the order in which the two sends finish does not matter.
    for (const auto& r : onB)
        if (r.type == "kSeamloRequestSendData" && r.error.empty()) results[r.peer] = r.data;
    EXPECT_EQ(results, (std::map<std::string, Bytes>{{kA.uniqueID, toA}, {kC.uniqueID, toC}}));
    ASSERT_EQ(count(onC, "kSeamloDidReceiveData"), 1u);
    EXPECT_EQ(onC.back().data, toC);
    // The feature object goes before its owner, as in TearDown, and the drain runs while onC and
    // stationC still exist.
    c.reset();
    ownerC.reset();
    drain();
}

TEST_F(SeamloLinkTest, SendRefusals) {
    connect();
    // The length travels in two bytes, so 65535 is the longest message that can be announced and
    // 65536 is the first one refused.
    struct Case {
        std::string peer;
        size_t length;
        std::string error;
    } cases[] = {
        {kA.uniqueID, 65536, "Data length is too long: 65536 (max: 65535)"},
        {kA.uniqueID, 0, "Invalid Data length: 0"},
        {"0B3D5F71-9A2C-4E6B-8D0F-1A3C5E7092B4", 4, "Unknown Peer UUID: 0B3D5F71-9A2C-4E6B-8D0F-1A3C5E7092B4"},
    };
    mtx::recorder().clear();
    for (const auto& c : cases) {
        onB.clear();
        b->messageArrived(sendRequest(c.peer, filled(c.length)));
        drain();
        ASSERT_EQ(onB.size(), 1u) << c.error;
        EXPECT_EQ(onB[0].type, "kSeamloRequestSendData");
        EXPECT_EQ(onB[0].error, c.error);
        // A refusal hands back the refused bytes and the peer text from the request, so the client
        // can tell which send it belongs to.
        EXPECT_EQ(onB[0].data.size(), c.length);
        EXPECT_EQ(onB[0].peer, c.peer);
    }
    // Only the unknown peer leaves a send result, with code 13 and the message's length of 4. The
    // two length refusals reach the client but submit no such metric.
    EXPECT_EQ(sendResults(), (std::vector<std::tuple<int64_t, int64_t, std::string>>{
                                 {13, 4, "Unknown Peer UUID: 0B3D5F71-9A2C-4E6B-8D0F-1A3C5E7092B4"}}));

    // A link whose characteristic is not found yet, and one still connecting.
    auto characteristic = peerOnB()->seamloCharacteristic;
    // Taken away to imitate a link still in discovery. It is put back below because the last part
    // of this test sends over the same link.
    peerOnB()->seamloCharacteristic = nullptr;
    onB.clear();
    b->messageArrived(sendRequest(kA.uniqueID, Bytes{1}));
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].error, "Peer does not have a seamlo characteristic");
    peerOnB()->seamloCharacteristic = characteristic;
    const bt::DeviceRecord kC = record("C3A8E150-6D2F-4B97-8E04-5F1B7A9C2D68", "Heledd");
    auto stationC = bt::Station::join(medium, kC);
    auto ownerC = DaemonBluetooth::makeOnStation(stationC);
    drain();
    b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", kC.uniqueID));
    // No drain has run since the connect request, so the attempt to reach this peer is still
    // pending when the send arrives.
    onB.clear();
    b->messageArrived(sendRequest(kC.uniqueID, Bytes{1}));
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].error, "Peer: " + kC.uniqueID + " is not connected: 1");
    // Lets the pending attempt finish while its owner and station still exist. That device runs no
    // Seamlo service, so the attempt fails, and the event is cleared below.
    drain();
    ownerC.reset();
    drain();
    // A second message while the first is on its way is refused with its own bytes.
    onB.clear();
    // The longest length is accepted, so no event comes yet. Its first chunk stays unconfirmed
    // because the queue is not run.
    b->messageArrived(sendRequest(kA.uniqueID, filled(65535)));
    b->messageArrived(sendRequest(kA.uniqueID, Bytes{9, 9}));
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].error, "Sending in progress, wait for didSend callback to send next chunk of data");
    // The refusal must carry the second message's bytes. Returning those of the message in flight
    // would make the client believe the long send had failed. The test ends with that send still
    // open, so TearDown also covers releasing the objects in the middle of a send.
    EXPECT_EQ(onB[0].data, (Bytes{9, 9}));
}

TEST_F(SeamloLinkTest, FailedWriteReportsTheSendThenTheDisconnect) {
    connect();
    onB.clear();
    mtx::recorder().clear();
    b->messageArrived(sendRequest(kA.uniqueID, filled(50)));
    auto& peer = b->peers().at(*kestros::UUID::parse(kA.uniqueID));
    // A separate pointer, because the failure removes the record from peers() and the state and
    // delegate are checked after that.
    auto peripheral = peer->peripheral;
    // The error is handed in directly, before any drain, so it arrives ahead of the real
    // confirmation of the first chunk.
    b->peripheralDidWriteValue(*peripheral, peer->seamloCharacteristic, kestros::Error("ATT", 14, "Unlikely error"));
    drain();
    ASSERT_GE(onB.size(), 2u);
    // The order is the contract: the client first gets its unsent message back, then hears that
    // the link is gone, both with the same error text.
    EXPECT_EQ(onB[0].type, "kSeamloRequestSendData");
    EXPECT_EQ(onB[0].data, filled(50));
    EXPECT_EQ(onB[1].type, "kSeamloDidDisconnectFromPeer");
    EXPECT_FALSE(onB[0].error.empty());
    EXPECT_EQ(onB[0].error, onB[1].error);
    EXPECT_TRUE(b->peers().empty());
    EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
    // With the delegate cleared, later callbacks of this peripheral no longer reach the feature
    // object.
    EXPECT_EQ(peripheral->delegate(), nullptr);
    auto results = sendResults();
    ASSERT_EQ(results.size(), 1u);
    // The code is the one from the ATT error. The length is the client's 50 bytes, without the two
    // length bytes.
    EXPECT_EQ(std::get<0>(results[0]), 14);
    EXPECT_EQ(std::get<1>(results[0]), 50);
    EXPECT_EQ(std::get<2>(results[0]), onB[0].error);
}

TEST_F(SeamloLinkTest, AClientGoneEndsItsLinks) {
    connect();
    // Stands for B's client process going away. B has to close its links itself, since no client
    // is left to ask for it, and A's client must hear of it.
    b->connectionDied();
    drain();
    EXPECT_EQ(count(onA, "kSeamloDidDisconnectFromPeer"), 1u);
    EXPECT_TRUE(a->peers().empty());
    EXPECT_TRUE(b->peers().empty());
}

// A holds the link in the peripheral role only (B's central opened it): ending it on A's side, by
// a request or by the client going, must end it on the air, so B's client hears it at once.
TEST_F(SeamloLinkTest, ThePeripheralRoleEndsTheLinkOnTheAir) {
    struct Case {
        const char* name;
        std::function<void()> end;
        // How many disconnect events A's own client gets: one when it asked for the disconnect,
        // none when it is the client that has gone.
        size_t disconnectsOnA;
    } cases[] = {
        {"disconnect request",
         [this] { a->messageArrived(peerRequest("kSeamloRequestDisconnectFromPeer", kB.uniqueID)); }, 1},
        {"client gone", [this] { a->connectionDied(); }, 0},
    };
    // Each round opens a fresh link on the same pair, so each must leave both peer maps and both
    // event lists empty for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        ASSERT_EQ(count(onB, "kSeamloDidConnectToPeer"), 1u);
        // Held here because B's record, which owns the other reference, is gone by the time the
        // state is checked.
        auto peripheral = peerOnB()->peripheral;
        ASSERT_FALSE(a->peers().at(*kestros::UUID::parse(kB.uniqueID))->peripheral) << "A is peripheral only";
        onA.clear();
        onB.clear();
        c.end();
        drain();
        EXPECT_EQ(count(onA, "kSeamloDidDisconnectFromPeer"), c.disconnectsOnA);
        ASSERT_EQ(count(onB, "kSeamloDidDisconnectFromPeer"), 1u);
        EXPECT_EQ(onB.back().error, "");
        EXPECT_EQ(onB.back().peer, kA.uniqueID);
        EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
        EXPECT_TRUE(a->peers().empty());
        EXPECT_TRUE(b->peers().empty());
        // The subscription has to end along with the record. A central left subscribed would still
        // count as a receiver of A's notifications.
        EXPECT_TRUE(a->seamloCharacteristic()->subscribedCentrals().empty());
        onA.clear();
        onB.clear();
    }
}

TEST_F(SeamloLinkTest, ConnectWithCentralOffFailsWithAnEvent) {
    // The drain lets both devices take in the power change before the request comes. Power is
    // switched back on at the end so that TearDown runs in the normal state.
    bt::simulator::setPowered(false);
    drain();
    connect();
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].type, "kSeamloDidConnectToPeer");
    EXPECT_EQ(onB[0].error, "Peer uuid: " + kA.uniqueID + " is invalid and unconnectable");
    EXPECT_EQ(onB[0].peer, kA.uniqueID);
    // A refused connection must leave no record behind, or a later request for the same peer would
    // find a link that was never made.
    EXPECT_TRUE(b->peers().empty());
    bt::simulator::setPowered(true);
    drain();
}

TEST_F(SeamloLinkTest, DisconnectEndsTheLinkOnBothSides) {
    connect();
    mtx::recorder().clear();
    b->messageArrived(peerRequest("kSeamloRequestDisconnectFromPeer", kA.uniqueID));
    drain();
    std::vector<uint32_t> seen = traces();
    // Each trace point passed once for the whole disconnect, with both devices counted together.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x2B0A0030u), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x2B0A0034u), 1);
    EXPECT_EQ(count(onB, "kSeamloDidDisconnectFromPeer"), 1u);
    EXPECT_EQ(onB.back().error, "");
    EXPECT_EQ(count(onA, "kSeamloDidDisconnectFromPeer"), 1u);
    EXPECT_TRUE(b->peers().empty());
    EXPECT_TRUE(a->peers().empty());
    // The record is already gone, so the second request is answered at once with an error, without
    // a drain.
    b->messageArrived(peerRequest("kSeamloRequestDisconnectFromPeer", kA.uniqueID));
    EXPECT_EQ(onB.back().error, "Disconnect from invalid peer: " + kA.uniqueID);
}

TEST_F(SeamloLinkTest, MessagesBeforeTheLinkIsReportedArriveOnceEachAfterDidConnect) {
    auto id = *kestros::UUID::parse(kB.uniqueID);
    auto central = std::make_shared<bt::RemoteCentral>(id, 23, 0);
    auto peer = std::make_shared<SeamloPeer>();
    peer->central = central;
    // With this flag set, A leaves it to its central role to report the link. didConnectSent is
    // still unset, so messages that arrive now are held.
    peer->centralConnected = true;
    a->peers()[id] = peer;
    auto& manager = *a->peripheralManager();
    // Two complete packets, each led by its length with the low byte first: 3, 0 announces the
    // three bytes 1, 2, 3, and 2, 0 announces 7, 8.
    std::vector<bt::ATTRequest> writes = {
        {central, a->seamloCharacteristic(), Bytes{3, 0, 1, 2, 3}},
        {central, a->seamloCharacteristic(), Bytes{2, 0, 7, 8}},
    };
    a->peripheralManagerDidReceiveWriteRequests(manager, writes);
    EXPECT_TRUE(onA.empty());
    // Now the subscription itself may report the link. The did-connect comes first and the held
    // messages follow in the order they arrived.
    peer->centralConnected = false;
    a->peripheralManagerCentralDidSubscribe(manager, central, a->seamloCharacteristic());
    ASSERT_EQ(onA.size(), 3u);
    EXPECT_EQ(onA[0].type, "kSeamloDidConnectToPeer");
    EXPECT_EQ(onA[1].type, "kSeamloDidReceiveData");
    EXPECT_EQ(onA[1].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(onA[2].data, (Bytes{7, 8}));
    // Subscribing again adds nothing: the link has been reported and the held messages have
    // already been handed over.
    a->peripheralManagerCentralDidSubscribe(manager, central, a->seamloCharacteristic());
    EXPECT_EQ(onA.size(), 3u);
}

TEST_F(SeamloLinkTest, TheHoldKeepsTheLatestMessagesUpToItsBound) {
    auto id = *kestros::UUID::parse(kB.uniqueID);
    auto central = std::make_shared<bt::RemoteCentral>(id, 23, 0);
    auto peer = std::make_shared<SeamloPeer>();
    peer->central = central;
    peer->centralConnected = true;
    a->peers()[id] = peer;
    std::vector<bt::ATTRequest> writes;
    // One message more than the hold can take, each carrying its own index as its single byte, so
    // the payload tells which one was dropped.
    for (uint8_t i = 0; i < kSeamloMaxHeldMessages + 1; ++i) writes.push_back({central, a->seamloCharacteristic(), Bytes{1, 0, i}});
    a->peripheralManagerDidReceiveWriteRequests(*a->peripheralManager(), writes);
    peer->centralConnected = false;
    a->peripheralManagerCentralDidSubscribe(*a->peripheralManager(), central, a->seamloCharacteristic());
    // One did-connect plus kSeamloMaxHeldMessages messages. Message 0 was pushed out, so event i
    // carries byte i for each i from 1 up.
    ASSERT_EQ(onA.size(), kSeamloMaxHeldMessages + 1);
    for (size_t i = 1; i < onA.size(); ++i) EXPECT_EQ(onA[i].data, (Bytes{uint8_t(i)})) << "the oldest went";
}

TEST_F(SeamloLinkTest, TheCentralRoleDeliversHeldMessagesWhenNotificationsAreOn) {
    connect();
    auto peer = peerOnB();
    auto central = a->peers().at(*kestros::UUID::parse(kB.uniqueID))->central;
    // The link is fully up; clearing the flag puts B back into the state before the report, so
    // what A sends is held and not delivered.
    peer->didConnectSent = false;
    onB.clear();
    Bytes data = filled(70);
    a->messageArrived(sendRequest(kB.uniqueID, data));
    drain();
    EXPECT_TRUE(onB.empty());
    // The next message has begun when the link is reported: the held one goes out at once.
    ASSERT_TRUE(a->peripheralManager()->updateValue(Bytes{3, 0, 1}, a->seamloCharacteristic(), {central}));
    // The packet just sent announces three bytes but brings one, so B now has one complete message
    // on hold and another half received.
    drain();
    // Reporting the link delivers the held message only. The half-received one must neither be
    // delivered early nor thrown away.
    b->peripheralDidUpdateNotificationState(*peer->peripheral, peer->seamloCharacteristic, std::nullopt);
    ASSERT_EQ(onB.size(), 2u);
    EXPECT_EQ(onB[0].type, "kSeamloDidConnectToPeer");
    EXPECT_EQ(onB[1].type, "kSeamloDidReceiveData");
    EXPECT_EQ(onB[1].data, data);
    EXPECT_EQ(onB[1].peer, kA.uniqueID);
    // The two missing bytes arrive as a packet without a header and complete the message to 1, 2,
    // 3.
    ASSERT_TRUE(a->peripheralManager()->updateValue(Bytes{2, 3}, a->seamloCharacteristic(), {central}));
    drain();
    ASSERT_EQ(onB.size(), 3u);
    EXPECT_EQ(onB[2].data, (Bytes{1, 2, 3}));
}

TEST_F(SeamloLinkTest, SettingUpTheLinkPassesEveryStepOnce) {
    mtx::recorder().clear();
    connect();
    std::vector<uint32_t> seen = traces();
    // The recorder holds both devices' trace points, so a count of one also means that the other
    // side did not pass the same step.
    for (uint32_t code : {0x2B0A0020u, 0x2B0A0028u, 0x2B0A002Cu, 0x2B0A0038u, 0x2B0A003Cu, 0x2B0A0040u, 0x2B0A0044u})
        EXPECT_EQ(std::count(seen.begin(), seen.end(), code), 1) << std::hex << code;
}

TEST_F(SeamloLinkTest, AnswersRepeatTheRequestTextAndLinkEventsUseTheStandardForm) {
    const std::string asked = lower(kA.uniqueID);
    b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", asked));
    drain();
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].peer, kA.uniqueID) << "raised by the link";
    // The link is already reported, so the answer comes without a drain and repeats the request's
    // own spelling.
    b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", asked));
    ASSERT_EQ(onB.size(), 2u);
    EXPECT_EQ(onB[1].peer, asked) << "the answer to a request for a peer already reported";
    EXPECT_EQ(onB[1].error, "");

    // A well-formed peer that is not on the air: an error, metric code 10, and no record.
    const std::string unknown = "0b3d5f71-9a2c-4e6b-8d0f-1a3c5e7092b4";
    // The error text uses the upper-case form although the request was in lower case; the peer
    // field below still repeats the request.
    const std::string e = "Peer uuid: 0B3D5F71-9A2C-4E6B-8D0F-1A3C5E7092B4 is invalid and unconnectable";
    b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", unknown));
    ASSERT_EQ(onB.size(), 3u);
    EXPECT_EQ(onB[2].type, "kSeamloDidConnectToPeer");
    EXPECT_EQ(onB[2].error, e);
    EXPECT_EQ(onB[2].peer, unknown);
    EXPECT_EQ(b->peers().size(), 1u);
    // Only the failure is listed: the successful connection above submitted no connection result.
    EXPECT_EQ(connectionResults(), (std::vector<std::pair<int64_t, std::string>>{{10, e}}));
}

TEST_F(SeamloLinkTest, APeerWithoutTheSeamloServiceFailsTheConnectionAndDropsTheLink) {
    const bt::DeviceRecord kC = record("C3A8E150-6D2F-4B97-8E04-5F1B7A9C2D68", "Heledd");
    // This device has a station and an owner but no NBLSeamlo object, so it can be connected to
    // but offers no Seamlo service.
    auto stationC = bt::Station::join(medium, kC);
    auto ownerC = DaemonBluetooth::makeOnStation(stationC);
    drain();
    b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", kC.uniqueID));
    drain();
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].type, "kSeamloDidConnectToPeer");
    EXPECT_EQ(onB[0].error, "Failed to connect to peer: " + kC.uniqueID + " with error: No services found");
    EXPECT_EQ(onB[0].peer, kC.uniqueID);
    EXPECT_TRUE(b->peers().empty());
    // The metric text names the missing service, while the client's error quotes the failed
    // discovery.
    EXPECT_EQ(connectionResults(), (std::vector<std::pair<int64_t, std::string>>{{12, "Seamlo Service not found"}}));
    // B's record is gone, so the peripheral is looked up again through the owner to see that the
    // link itself was dropped as well.
    auto retrieved = ownerB->retrievePeripheralsWithIdentifiers({*kestros::UUID::parse(kC.uniqueID)});
    ASSERT_EQ(retrieved.size(), 1u);
    EXPECT_EQ(retrieved[0]->state(), bt::PeripheralState::Disconnected);
    ownerC.reset();
    drain();
}

// Failures of a link being set up, each reported by the platform for B's peripheral of A.
TEST_F(SeamloLinkTest, SetUpFailuresEndTheLinkWithOneConnectError) {
    const kestros::Error gone("ATT", 14, "gone away");
    // One way for a set-up to fail. Most cases call the delegate method directly with an error;
    // turning notifications off and ending the link go through the platform, and their callbacks
    // arrive during the drain.
    struct Case {
        const char* name;
        std::function<void(SeamloPeer&)> fail;
        std::string error;  // after the peer's identifier
        // Text of the connection-result metric; no value means that the case must submit none.
        std::optional<std::string> metric;
        bool dropsLink = true;
    } cases[] = {
        {"services",
         [&](SeamloPeer& p) { b->peripheralDidDiscoverServices(*p.peripheral, gone); },
         "Failed to connect to peer: " + kA.uniqueID + " with error: " + gone.description(), "Seamlo Service not found"},
        {"characteristics",
         [&](SeamloPeer& p) {
             b->peripheralDidDiscoverCharacteristics(*p.peripheral, p.peripheral->services().front(),
                                                     gone);
         },
         "Failed to connect to peer: " + kA.uniqueID + " with error: " + gone.description(), "Seamlo Characteristic not found"},
        {"notification error",
         [&](SeamloPeer& p) {
             b->peripheralDidUpdateNotificationState(*p.peripheral, p.seamloCharacteristic, gone);
         },
         "Failed to connect to peer: " + kA.uniqueID + " with error: " + gone.description() + " - FORCING DISCONNECT", "Error enabling notification"},
        {"notifications off",
         [&](SeamloPeer& p) { p.peripheral->setNotifyValue(false, p.seamloCharacteristic); },
         "Central - Failed to enable notification to peer: " + kA.uniqueID + " - FORCING DISCONNECT", std::nullopt},
        {"link ended", [&](SeamloPeer& p) { ownerB->disconnectPeripheral(p.peripheral, false); },
         "Peripheral (" + kA.uniqueID + ") failed to connect with error: (null)",
         "Peripheral (" + kA.uniqueID + ") failed to connect with error: (null)"},
        {"attempt failed", [&](SeamloPeer& p) { b->peripheralDidFailToConnect(*p.peripheral, gone); },
         "Central did fail to connect to Peripheral: " + kA.uniqueID + " with error: " + gone.description(),
         "Central did fail to connect to Peripheral: " + kA.uniqueID + " with error: " + gone.description(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        auto peer = peerOnB();
        auto peripheral = peer->peripheral;
        // connect() has run to the end, so the flag is cleared to make the failure count as a
        // failed set-up. Left set, the link would count as reported, and its end would be a
        // disconnect instead of a connect error.
        peer->didConnectSent = false;  // still being set up
        onB.clear();
        mtx::recorder().clear();
        // The local pointer keeps the record alive while the handler removes it from the map.
        c.fail(*peer);
        drain();
        ASSERT_EQ(count(onB, "kSeamloDidConnectToPeer"), 1u);
        EXPECT_EQ(onB[0].error, c.error);
        EXPECT_EQ(onB[0].peer, kA.uniqueID);
        // A link that was never reported as connected must not be reported as disconnected.
        EXPECT_EQ(count(onB, "kSeamloDidDisconnectFromPeer"), 0u);
        EXPECT_TRUE(b->peers().empty());
        if (c.dropsLink) {
            EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
        } else {
            // Here only the callback was made up and the real link is still open. The test closes
            // it so the next round does not start on an old connection.
            ownerB->disconnectPeripheral(peripheral, false);
        }
        auto results = connectionResults();
        if (c.metric) {
            EXPECT_EQ(results, (std::vector<std::pair<int64_t, std::string>>{{12, *c.metric}}));
        } else {
            EXPECT_TRUE(results.empty());
        }
        drain();
        onA.clear();
        // Leaves no record of B on A, so the next round's connect starts from nothing on both
        // sides.
        a->peers().clear();
    }
}

TEST_F(SeamloLinkTest, ADiscoveryFailureAfterTheRecordWentStillDropsTheLink) {
    connect();
    auto peripheral = peerOnB()->peripheral;
    // With the record gone, the handler has only the peripheral it is given to work from and must
    // still close that link, or it would stay open with no owner to end it.
    b->peers().clear();
    b->peripheralDidDiscoverServices(*peripheral, kestros::Error("ATT", 14, "gone away"));
    drain();
    EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
}

TEST_F(SeamloLinkTest, DisconnectRequestsWhileTheLinkIsBeingSetUp) {
    // Before the connection is made: answered at once, and nothing follows.
    b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", kA.uniqueID));
    // No drain has run since the connect request, so this one overtakes the connection. The
    // lower-case text still finds the record, and the answer repeats it as sent.
    b->messageArrived(peerRequest("kSeamloRequestDisconnectFromPeer", lower(kA.uniqueID)));
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].type, "kSeamloDidDisconnectFromPeer");
    EXPECT_EQ(onB[0].error, "");
    EXPECT_EQ(onB[0].peer, lower(kA.uniqueID));
    EXPECT_TRUE(b->peers().empty());
    drain();
    // Running the queue must not bring a late did-connect, nor a second disconnect, for the
    // attempt that was given up.
    EXPECT_EQ(onB.size(), 1u);

    // Connected but not yet reported: the link end answers, without a connect error.
    connect();
    peerOnB()->didConnectSent = false;
    // The link is up on the air but counts as unreported. Its end must then give one plain
    // disconnect, since the client asked for it, and not the connect error that other ends at this
    // stage cause.
    onB.clear();
    b->messageArrived(peerRequest("kSeamloRequestDisconnectFromPeer", kA.uniqueID));
    drain();
    ASSERT_EQ(onB.size(), 1u);
    EXPECT_EQ(onB[0].type, "kSeamloDidDisconnectFromPeer");
    EXPECT_EQ(onB[0].error, "");
    EXPECT_TRUE(b->peers().empty());
}

TEST_F(SeamloLinkTest, AnUnsubscriptionBeforeTheLinkIsReportedIsAConnectError) {
    auto id = *kestros::UUID::parse(kB.uniqueID);
    auto central = std::make_shared<bt::RemoteCentral>(id, 23, 0);
    auto& manager = *a->peripheralManager();
    auto peer = std::make_shared<SeamloPeer>();
    // Makes the subscription silent, as the central role is to report the link. The record is
    // therefore still unreported when the unsubscription comes.
    peer->centralConnected = true;
    a->peers()[id] = peer;
    a->peripheralManagerCentralDidSubscribe(manager, central, a->seamloCharacteristic());
    EXPECT_TRUE(onA.empty()) << "the central role reports the link";
    // The client has not been told of a link, so the loss goes out as a failed did-connect and not
    // as a disconnect, with metric code 11.
    a->peripheralManagerCentralDidUnsubscribe(manager, central, a->seamloCharacteristic());
    const std::string e = "Central Did Fail to connect with error - Device got disconnected for Peer: " + kB.uniqueID;
    ASSERT_EQ(onA.size(), 1u);
    EXPECT_EQ(onA[0].type, "kSeamloDidConnectToPeer");
    EXPECT_EQ(onA[0].error, e);
    EXPECT_TRUE(a->peers().empty());
    EXPECT_EQ(connectionResults(), (std::vector<std::pair<int64_t, std::string>>{{11, e}}));
}

TEST_F(SeamloLinkTest, BothDevicesConnectingToEachOtherReportTheLinkOncePerSide) {
    b->messageArrived(peerRequest("kSeamloRequestConnectToPeer", kA.uniqueID));
    // Sent before any drain, so the two attempts cross and each device ends up as central and
    // peripheral towards the other. Each side must still report a single link.
    a->messageArrived(peerRequest("kSeamloRequestConnectToPeer", kB.uniqueID));
    drain();
    EXPECT_EQ(count(onA, "kSeamloDidConnectToPeer"), 1u);
    EXPECT_EQ(count(onB, "kSeamloDidConnectToPeer"), 1u);
    for (const auto& r : onA) EXPECT_EQ(r.error, "");
    for (const auto& r : onB) EXPECT_EQ(r.error, "");

    // B ends it: A hears of it once, through the unsubscription, and drops its own link too.
    auto aToB = a->peers().at(*kestros::UUID::parse(kB.uniqueID))->peripheral;
    // A has a peripheral here, unlike in the tests where B alone connects. The pointer is kept
    // because A's record is gone when its state is checked.
    ASSERT_NE(aToB, nullptr);
    b->messageArrived(peerRequest("kSeamloRequestDisconnectFromPeer", kA.uniqueID));
    drain();
    EXPECT_EQ(count(onA, "kSeamloDidDisconnectFromPeer"), 1u);
    EXPECT_EQ(count(onB, "kSeamloDidDisconnectFromPeer"), 1u);
    EXPECT_EQ(aToB->state(), bt::PeripheralState::Disconnected);
    EXPECT_TRUE(a->peers().empty());
    EXPECT_TRUE(b->peers().empty());
}

// Raw packets outside the framing a feature object does: written by B's central to A, and
// notified by A to B's central.
TEST_F(SeamloLinkTest, ReceivedPacketsAreCountedAgainstTheirHeader) {
    // Takes the place of B's feature object as the peripheral's delegate and notes the answer to
    // each write, with 0 for success.
    struct Writes : bt::RemotePeripheralDelegate {
        std::vector<int64_t> results;
        void peripheralDidWriteValue(bt::RemotePeripheral&, const std::shared_ptr<bt::RemoteCharacteristic>&,
                                     const std::optional<kestros::Error>& error) override {
            results.push_back(error ? error->code() : 0);
        }
    };
    struct Case {
        const char* name;
        // Sent one after another. A first packet starts with two length bytes, low byte first;
        // later packets carry payload only. In the last case 3, 0, 1 leaves two bytes open, so 2,
        // 3, 4 is refused with 0x0D, the ATT error for an invalid value length. The byte already
        // received is kept, and 2, 3 then completes 1, 2, 3.
        std::vector<Bytes> packets;
        std::vector<int64_t> results;  // the peripheral role's answers
        std::vector<Bytes> delivered;
    } cases[] = {
        {"empty message, then the next is a first packet", {{0, 0}, {1, 0, 42}}, {0x00, 0x00}, {{42}}},
        {"first packet longer than its header", {{5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 0, 7}}, {0x0D, 0x00}, {{7}}},
        {"first packet without a whole header", {{9}, {1, 0, 6}}, {0x0D, 0x00}, {{6}}},
        {"in two packets", {{4, 0, 1, 2}, {3, 4}}, {0x00, 0x00}, {{1, 2, 3, 4}}},
        {"later packet longer than the rest", {{3, 0, 1}, {2, 3, 4}, {2, 3}}, {0x00, 0x0D, 0x00}, {{1, 2, 3}}},
    };
    connect();
    auto peer = peerOnB();
    auto central = a->peers().at(*kestros::UUID::parse(kB.uniqueID))->central;
    ASSERT_NE(central, nullptr);
    auto writes = std::make_shared<Writes>();
    // The first pass has B write to A and looks at A's client; the second has A notify B and looks
    // at B's client. The feature object has to be the delegate in the second pass, or the
    // notifications would not reach it. That pass also leaves it restored as the delegate.
    for (bool asCentral : {false, true}) {
        peer->peripheral->setDelegate(asCentral ? std::shared_ptr<bt::RemotePeripheralDelegate>(b)
                                                : std::shared_ptr<bt::RemotePeripheralDelegate>(writes));
        auto& received = asCentral ? onB : onA;
        // The cases share one link and so one receive state. Each has to end on a finished
        // message, or its remainder would be read as the start of the next case.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(asCentral ? "central: " : "peripheral: ") + c.name);
            writes->results.clear();
            received.clear();
            for (const auto& packet : c.packets) {
                if (asCentral) {
                    ASSERT_TRUE(a->peripheralManager()->updateValue(packet, a->seamloCharacteristic(), {central}));
                } else {
                    peer->peripheral->writeValue(packet, peer->seamloCharacteristic);
                }
                // Run after each packet so that it is handled and answered before the next is
                // sent.
                drain();
            }
            if (!asCentral) {
                // Notifications have no answer from the receiver, so result codes are compared for
                // writes only.
                EXPECT_EQ(writes->results, c.results);
            }
            std::vector<Bytes> delivered;
            for (const auto& r : received)
                if (r.type == "kSeamloDidReceiveData") delivered.push_back(r.data);
            EXPECT_EQ(delivered, c.delivered);
            EXPECT_EQ(received.size(), delivered.size()) << "a length error answers nothing to the client";
        }
    }
}

TEST_F(SeamloLinkTest, WritesForAnotherCharacteristicOrPeerAreRefusedOneByOne) {
    auto id = *kestros::UUID::parse(kB.uniqueID);
    auto central = std::make_shared<bt::RemoteCentral>(id, 23, 0);
    auto stranger = std::make_shared<bt::RemoteCentral>(*kestros::UUID::parse("0B3D5F71-9A2C-4E6B-8D0F-1A3C5E7092B4"), 23, 0);
    auto other = std::make_shared<bt::MutableCharacteristic>(*kestros::UUID::parse("6A0E3C51-2B7D-4F98-A1C4-8E5D0B9F3726"),
                                                             0x08, std::nullopt, 0x02);
    auto peer = std::make_shared<SeamloPeer>();
    peer->central = central;
    a->peers()[id] = peer;
    // centralConnected was left unset, so this subscription reports the link at once. The event is
    // cleared below, and the accepted message is delivered without being held.
    a->peripheralManagerCentralDidSubscribe(*a->peripheralManager(), central, a->seamloCharacteristic());
    onA.clear();
    log->clear();
    // Three well-framed writes in one batch: a foreign characteristic, a central without a record,
    // and a valid one last. The valid write must get through although the two before it are
    // refused.
    a->peripheralManagerDidReceiveWriteRequests(*a->peripheralManager(),
                                                {{central, other, Bytes{1, 0, 5}},
                                                 {stranger, a->seamloCharacteristic(), Bytes{1, 0, 6}},
                                                 {central, a->seamloCharacteristic(), Bytes{1, 0, 7}}});
    EXPECT_EQ(log->count("Wrong UUID: "), 2u);
    ASSERT_EQ(onA.size(), 1u);
    EXPECT_EQ(onA[0].data, (Bytes{7}));
}

// A plain central of a third device: it writes to A's Seamlo characteristic without ever
// subscribing, so A has no peer for it, and records the answer each write got.
struct StrangerCentral : bt::CentralManagerDelegate, bt::RemotePeripheralDelegate {
    std::shared_ptr<bt::RemoteCharacteristic> characteristic;
    std::vector<std::optional<kestros::Error>> answers;
    void centralManagerDidUpdateState(bt::CentralManager&) override {}
    void centralManagerDidConnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::RemotePeripheral>& p) override {
        // Each callback starts the next step: connection, services, characteristics. After a drain
        // the characteristic is either set or the chain stopped early.
        p->discoverServices({*kestros::UUID::parse(kSeamloServiceUUID)});
    }
    void peripheralDidDiscoverServices(bt::RemotePeripheral& p, const std::optional<kestros::Error>&) override {
        // With no service found the chain simply ends here and the characteristic stays null,
        // which the test checks before it writes.
        if (!p.services().empty()) p.discoverCharacteristics({}, p.services().front());
    }
    void peripheralDidDiscoverCharacteristics(bt::RemotePeripheral&, const std::shared_ptr<bt::RemoteService>& s,
                                              const std::optional<kestros::Error>&) override {
        if (!s->characteristics().empty()) characteristic = s->characteristics().front();
    }
    void peripheralDidWriteValue(bt::RemotePeripheral&, const std::shared_ptr<bt::RemoteCharacteristic>&,
                                 const std::optional<kestros::Error>& error) override {
        // A successful write is recorded as an empty optional, so the vector's size is the number
        // of answers of either kind.
        answers.push_back(error);
    }
};

TEST_F(SeamloLinkTest, AWriteFromADeviceWithoutALinkIsAnsweredAtOnce) {
    auto stationC = bt::Station::join(medium, record("2E7B90C4-51D8-4A3F-9C06-B8E1F4A27D53", "Corvan"));
    auto stranger = std::make_shared<StrangerCentral>();
    auto central = bt::CentralManager::create(stranger, kestros::dispatch::Queue::main(), {false, false, stationC});
    drain();
    auto found = central->retrievePeripherals({*kestros::UUID::parse(kA.uniqueID)});
    ASSERT_EQ(found.size(), 1u);
    // Set before connecting, because the connect callback starts discovery at once and its results
    // go to this delegate.
    found[0]->setDelegate(stranger);
    central->connect(found[0]);
    drain();
    ASSERT_TRUE(stranger->characteristic);
    onA.clear();
    log->clear();

    // The packet is correctly framed, length 1 and the byte 5, so the refusal can only come from
    // the missing peer record.
    found[0]->writeValue(Bytes{1, 0, 5}, stranger->characteristic);
    drain();
    // Answered by the daemon with the clock standing still, not by the link's time-out.
    ASSERT_EQ(stranger->answers.size(), 1u);
    // The answer has to be an error. A success here would tell the device that a message nobody
    // received had been delivered.
    ASSERT_TRUE(stranger->answers[0]);
    EXPECT_EQ(stranger->answers[0]->domain(), bt::kATTErrorDomain);
    EXPECT_EQ(stranger->answers[0]->code(), int64_t(bt::ATTResult::RequestNotSupported));
    EXPECT_EQ(log->count("Wrong UUID: "), 1u);
    EXPECT_TRUE(onA.empty());
    central->cancelPeripheralConnection(found[0]);
    drain();
}

TEST_F(SeamloLinkTest, NotificationsResumeAfterTheTransmitQueueIsFull) {
    connect();
    // 400 bytes plus the length make 402, or 21 notifications of at most 20, far more than a queue
    // of two takes. The send has to stop and start again when there is room.
    a->peripheralManager()->setTransmitQueueCapacityForTesting(2);
    log->clear();
    Bytes data = filled(400);
    a->messageArrived(sendRequest(kB.uniqueID, data));
    drain();
    EXPECT_GE(log->count("Hit flow control. Restarting send"), 1u);
    ASSERT_EQ(count(onA, "kSeamloRequestSendData"), 1u);
    EXPECT_EQ(onA.back().error, "");
    EXPECT_EQ(onA.back().data, data);
    ASSERT_EQ(count(onB, "kSeamloDidReceiveData"), 1u);
    // Equality shows that the notification refused by the full queue was sent again, neither
    // skipped nor doubled.
    EXPECT_EQ(onB.back().data, data);
}

TEST_F(SeamloLinkTest, TheLongestMessageArrivesWhole) {
    connect();
    // The largest value the two length bytes can hold. On the link it is 65537 bytes: 3276 full
    // chunks of 20 and a last one of 17.
    Bytes data = filled(65535);
    b->messageArrived(sendRequest(kA.uniqueID, data));
    drain();
    ASSERT_EQ(count(onB, "kSeamloRequestSendData"), 1u);
    EXPECT_EQ(onB.back().error, "");
    ASSERT_EQ(count(onA, "kSeamloDidReceiveData"), 1u);
    EXPECT_EQ(onA.back().data, data);
}

}  // namespace
}  // namespace nearbeld
