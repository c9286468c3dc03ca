// The transfer feature: the framing of values on the link, and two or three devices on one
// in-process medium, each transfer object on its device's owner with its own peripheral manager on
// the same station: linking by signal strength, whole messages both ways, closing, refusals, a
// second central, a peer that keeps refusing writes, and two transfers side by side.
#include <gtest/gtest.h>

#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/Medium.h"
#include <filesystem>

#include "kestros/metrics/Metrics.h"
#include "kestros/metrics/PowerLogLibrary.h"
#include "kestros/root/Root.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Api.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLTransfer.h"
#include "nearbeld/NBLUtilities/NBLPowerLog.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using testing::Client;
namespace q = kestros::qpc;
namespace bt = kestros::bt;
using Bytes = std::vector<uint8_t>;
using Kind = NBLTransferValue::Kind;

// The terminating zero is not part of the result, so text("EOM") is three bytes.
Bytes text(const char* t) { return Bytes(t, t + strlen(t)); }
// Message bytes that never need escaping on air.
Bytes letters(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t('a' + i % 26);
    return b;
}
// Runs through all byte values, since 7 and 256 have no common factor. The second term shifts the
// pattern as it goes on, so that a lost or swapped stretch shows: byte 256 is 1792 + 1, cut to 1,
// where byte 0 is 0.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
    return b;
}

// The devices differ in identifier and name alone; the identifier is also the key for signal
// strength, pairing, stations and owners.
bt::DeviceRecord record(const std::string& id, const std::string& name) {
    return bt::DeviceRecord{id, name, "Watch3,1", "Watch", "15K204"};
}
const bt::DeviceRecord kBox = record("6A1F3C82-0B4D-4E97-A5C3-28D7F19E4B60", "Hafren");
const bt::DeviceRecord kBox2 = record("93C0E5B7-2F48-4A1D-8E6B-C74A0D3F2915", "Elan");
const bt::DeviceRecord kWatch = record("D4B82E61-7A05-4C3F-B918-5E0C2A7D6F34", "Teifi");
const bt::DeviceRecord kWatch2 = record("1E7D4A93-C82B-4F60-9D15-A3F6B0E8C247", "Aeron");

// A marker is recognised only when it is the whole value, so "EOMX" is data. A leading 0x1B says
// that what follows is data, and decoding removes it: 0x1B "EOM" comes out as the message bytes
// "EOM".
TEST(TransferValueTest, MarkersAreReadOnlyUnescapedAndDataAlwaysSurvives) {
    struct Case {
        Bytes value;
        bool scanner;
        Kind kind;
        Bytes data;
    } cases[] = {
        {text("EOM"), false, Kind::EndOfMessage, {}},
        {text("COMPLETE"), true, Kind::Complete, {}},
        {text("FAIL"), false, Kind::Fail, {}},
        {text("INV_CONNECTION"), true, Kind::InvalidConnection, {}},
        // Only the scanner knows the refusal of a second central.
        {text("INV_CONNECTION"), false, Kind::Data, text("INV_CONNECTION")},
        {text("EOMX"), true, Kind::Data, text("EOMX")},
        {Bytes{0x1B, 'E', 'O', 'M'}, true, Kind::Data, text("EOM")},
        {Bytes{0xFF, 0xFE}, false, Kind::Data, Bytes{0xFF, 0xFE}},
    };
    for (const auto& c : cases) {
        // The second argument says which side is reading, because INV_CONNECTION is a marker to
        // the scanner and plain data to the box.
        auto decoded = NBLTransferDecodeValue(c.value, c.scanner);
        EXPECT_EQ(decoded.kind, c.kind) << std::string(c.value.begin(), c.value.end());
        EXPECT_EQ(decoded.data, c.data);
    }
    // A chunk of message bytes is escaped exactly when it could be taken for a marker.
    for (const Bytes& chunk : {text("EOM"), text("FAIL"), text("COMPLETE"), text("INV_CONNECTION"), Bytes{0x1B, 1}})
        EXPECT_EQ(NBLTransferEncodeChunk(chunk).size(), chunk.size() + 1);
    // An ordinary chunk goes out unchanged and at its own length.
    EXPECT_EQ(NBLTransferEncodeChunk(text("ordinary")), text("ordinary"));
}

// A GATT server standing in for a box: the transfer service on its own peripheral manager, each
// write recorded and answered with `answer`.
class FakeBox final : public bt::PeripheralManagerDelegate {
public:
    void peripheralManagerDidUpdateState(bt::PeripheralManager&) override {}
    void peripheralManagerDidReceiveWriteRequests(bt::PeripheralManager& manager,
                                                  const std::vector<bt::ATTRequest>& requests) override {
        for (const auto& r : requests) {
            // The value is kept before it is answered, so refused writes are counted as well.
            writes.push_back(r.value);
            manager.respond(r, answer);
        }
    }
    std::vector<Bytes> writes;
    // Read anew for each write, so a test can switch from accepting to refusing in the middle of a
    // link.
    bt::ATTResult answer = bt::ATTResult::Success;
};

class TransferTest : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        medium = bt::Medium::create();
        // Comes after the base SetUp, which registers the built-in features, so that this maker
        // takes the place of the built-in one for kNBRSTATE. It builds the transfer on whichever
        // device transferClient() chose last.
        NBLRegisterFeatureMaker(kNBRSTATE, [this](std::shared_ptr<QPCConnection> connection,
                                                 std::optional<std::string> name) {
            auto made = NBLTransfer::initWithConnection(std::move(connection), std::move(name), nextOwner, nextStation);
            transfers.push_back(made);
            return made;
        });
        // The boxes are heard at the cutoff, and every device here is paired with the others.
        hearAt(kBox, -40);
        hearAt(kBox2, -40);
        for (const auto* d : {&kBox, &kBox2, &kWatch, &kWatch2}) bond(*d, true);
    }
    // Takes things down from the users to what they use: the clients, then the owners, then the
    // stations the owners were made on, with a drain after each of the first steps so that queued
    // work still finds its objects.
    void TearDown() override {
        for (auto& c : clients)
            if (c->connection) q::qpc_connection_cancel(c->connection);
        drain();
        clients.clear();
        transfers.clear();
        drain();
        owners.clear();
        drain();
        stations.clear();
        NBLResetMetricsForTesting();
        NBLResetPowerLogForTesting();
        ServiceTest::TearDown();
        // The maker set in SetUp captures this fixture, so the built-in one is put back before the
        // fixture is gone.
        NBLRegisterBuiltInFeatures();
    }
    // Loads the settings, changes one entry and saves the whole, which keeps the readings of other
    // devices. The reading is stored under the device that is heard, so it holds for every
    // listener in the test.
    void hearAt(const bt::DeviceRecord& peer, int rssi) {
        auto settings = bt::le_settings::load();
        settings.rssi[peer.uniqueID] = rssi;
        ASSERT_TRUE(bt::le_settings::save(settings).ok());
    }
    // Pairing is one set of identifiers, not a list of pairs: taking kBox out of it makes the box
    // unpaired for whoever asks.
    void bond(const bt::DeviceRecord& peer, bool bonded) {
        auto settings = bt::le_settings::load();
        if (bonded) settings.bonded.insert(peer.uniqueID);
        else settings.bonded.erase(peer.uniqueID);
        ASSERT_TRUE(bt::le_settings::save(settings).ok());
    }
    // Puts a device on the shared medium with an owner of its own. The drain gives the owner time
    // to settle before a transfer is built on it.
    std::shared_ptr<DaemonBluetooth> device(const bt::DeviceRecord& record) {
        auto station = bt::Station::join(medium, record);
        auto owner = DaemonBluetooth::makeOnStation(station);
        stations[record.uniqueID] = station;
        owners[record.uniqueID] = owner;
        drain();
        return owner;
    }
    // A client whose transfer object lives on the device.
    Client& transferClient(const bt::DeviceRecord& record, const char* processName = "setupassistant") {
        // A device is made once and then reused, so two clients on kWatch get two transfer objects
        // on one owner and one station.
        if (!owners.count(record.uniqueID)) device(record);
        // Both have to be set before the connect is sent, as the maker reads them when the service
        // handles it during the drain.
        nextOwner = owners[record.uniqueID];
        nextStation = stations[record.uniqueID];
        Client& c = connectClient();
        c.sendConnect(kNBRSTATE, processName);
        drain();
        return c;
    }
    // The index is the order of creation over all devices: with a box client made first, 0 is the
    // box's object and 1 the watch's. The result is null once the object is gone, and an index
    // never reached throws.
    std::shared_ptr<NBLTransfer> transfer(size_t i) const { return transfers.at(i).lock(); }
    // Drains after every message, so the effects are complete on return. Tests that need several
    // messages waiting at once build their payloads by hand instead.
    void send(Client& c, const char* eventType, std::optional<Bytes> data = std::nullopt) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", eventType);
        if (data) q::qpc_dictionary_set_data(payload, "kTransferData", data->data(), data->size());
        c.send(payload);
        drain();
    }
    void shellPostsLock(uint64_t state) {
        namespace n = kestros::notify;
        // Makes sure the shared object that listens for the lock state exists before the
        // notification is posted.
        NBLScanningRates::shared();
        int token = -1;
        ASSERT_EQ(n::notify_register_check(kNBLLockStateNotification, &token), n::NOTIFY_STATUS_OK);
        // The state is set before the post, so that a listener woken by the post reads the new
        // value.
        ASSERT_EQ(n::notify_set_state(token, state), n::NOTIFY_STATUS_OK);
        n::notify_cancel(token);
        ASSERT_EQ(n::notify_post(kNBLLockStateNotification), n::NOTIFY_STATUS_OK);
        drain();
    }
    void installPowerLog() {
        NBLResetPowerLogForTesting();
        const std::filesystem::path library = kestros::root::path(kestros::metrics::kPowerLogLibraryPath);
        std::filesystem::create_directories(library.parent_path());
        // copy_file throws when the target exists, so this can run once for a given root.
        std::filesystem::copy_file(NBL_POWERLOG_LIBRARY, library);
    }
    // Result text and code of each submission of the metric.
    std::vector<std::pair<std::string, int64_t>> results(uint32_t id) {
        // Lets queued work finish first, so that its submissions are counted too.
        drain();
        std::vector<std::pair<std::string, int64_t>> out;
        for (auto& r : kestros::metrics::recorder().submissions())
            if (r.metricId == id)
                out.emplace_back(r.payload.get("resultText")->stringValue(), r.payload.get("resultCode")->asInt64());
        return out;
    }
    static std::vector<int64_t> states(const Client& c, const char* eventType) {
        std::vector<int64_t> out;
        for (const auto& m : c.received)
            if (type(m) == eventType) out.push_back(q::qpc_dictionary_get_int64(m, "kTransferState"));
        return out;
    }
    static std::string type(const q::qpc_object_t& m) { return q::qpc_dictionary_get_string(m, "kEventType") ?: ""; }
    static std::string errorType(const q::qpc_object_t& m) {
        return q::qpc_dictionary_get_string(m, "kTransferErrorType") ?: "";
    }
    // Event types, with the error text after a colon where there is one.
    static std::vector<std::string> events(Client& c) {
        std::vector<std::string> out;
        for (const auto& m : c.received) {
            auto t = type(m);
            // State updates come with creation and with every change of the radio, so they are
            // left out here and read through states() instead.
            if (t == "kTransferScannerDidUpdateState" || t == "kTransferAdvertiserDidUpdateState") continue;
            auto e = errorType(m);
            out.push_back(e.empty() ? t : t + ":" + e);
        }
        // Empties everything, data and state updates included. A test that also wants messages()
        // or states() has to call them before this.
        c.received.clear();
        return out;
    }
    static std::vector<Bytes> messages(const Client& c) {
        std::vector<Bytes> out;
        for (const auto& m : c.received) {
            if (type(m) != "kTransferDidReceiveData") continue;
            size_t length = 0;
            auto* bytes = static_cast<const uint8_t*>(q::qpc_dictionary_get_data(m, "kTransferData", &length));
            // The notice that a link is ready is a kTransferDidReceiveData without bytes; it is
            // skipped here, though events() does list it.
            if (bytes) out.emplace_back(bytes, bytes + length);
        }
        return out;
    }
    // The box advertises, the watch scans and links to it.
    void link(Client& box, Client& watch) {
        send(box, "kTransferStartAdvertising");
        send(watch, "kTransferStartScan");
        drain();
    }

    std::shared_ptr<bt::Medium> medium;
    std::map<std::string, std::shared_ptr<bt::Station>> stations;
    std::map<std::string, std::shared_ptr<DaemonBluetooth>> owners;
    std::shared_ptr<DaemonBluetooth> nextOwner;
    std::shared_ptr<bt::Station> nextStation;
    // Weak, so that the record doesn't keep a transfer alive after its client has gone.
    std::vector<std::weak_ptr<NBLTransfer>> transfers;
};

TEST_F(TransferTest, LargestMessageCrossesBothWaysIntactAndCloseCompletesBothSides) {
    Client& box = transferClient(kBox);
    Client& watch = transferClient(kWatch);
    link(box, watch);
    ASSERT_EQ(events(watch), std::vector<std::string>{"kTransferDidReceiveData"}) << "the link is ready";
    EXPECT_TRUE(transfer(0)->advertiserConnected());

    // 65535 bytes is the longest message accepted; a later test has 65536 refused.
    const Bytes largest = counting(65535);
    send(watch, "kTransferSendData", largest);
    ASSERT_EQ(messages(box), std::vector<Bytes>{largest});
    box.received.clear();
    Bytes reply = counting(300);
    send(box, "kTransferSendData", reply);
    ASSERT_EQ(messages(watch), std::vector<Bytes>{reply});
    watch.received.clear();

    // The watch closes, and both sides report completion with no disconnect error after it, since
    // the close is announced before the link goes.
    send(watch, "kTransferCloseTransfer");
    EXPECT_EQ(events(watch), std::vector<std::string>{"kTransferComplete"});
    EXPECT_EQ(events(box), std::vector<std::string>{"kTransferComplete"});
    // The box has let go of its central and could take another.
    EXPECT_FALSE(transfer(0)->advertiserConnected());
}

TEST_F(TransferTest, MessagesThatLookLikeMarkersArriveAsData) {
    Client& box = transferClient(kBox);
    Client& watch = transferClient(kWatch);
    link(box, watch);
    watch.received.clear();
    // With chunks of 21 bytes the three added ones travel alone, so the second chunk is exactly
    // "EOM" and would end the message early if it were not escaped.
    Bytes endsInMarker = counting(21);
    for (uint8_t b : text("EOM")) endsInMarker.push_back(b);
    // The last case is a lone escape byte, which has to arrive as one byte and not as nothing.
    for (const Bytes& message : {text("FAIL"), text("COMPLETE"), endsInMarker, Bytes{0x1B}}) {
        send(watch, "kTransferSendData", message);
        EXPECT_EQ(messages(box), std::vector<Bytes>{message});
        box.received.clear();
        send(box, "kTransferSendData", message);
        EXPECT_EQ(messages(watch), std::vector<Bytes>{message});
        watch.received.clear();
    }
    EXPECT_EQ(events(box), std::vector<std::string>{});
    EXPECT_EQ(events(watch), std::vector<std::string>{});
}

TEST_F(TransferTest, CloseFromTheBoxAndItsRefusalOfAnOverlongMessage) {
    {
        Client& box = transferClient(kBox);
        Client& watch = transferClient(kWatch);
        link(box, watch);
        events(watch);
        send(box, "kTransferCloseTransfer");
        EXPECT_EQ(events(watch), std::vector<std::string>{"kTransferComplete"});
        EXPECT_EQ(events(box), std::vector<std::string>{"kTransferComplete"});
    }
    // New clients on the same two devices, so this part also shows that a finished transfer leaves
    // the devices usable for another.
    Client& box = transferClient(kBox);
    Client& watch = transferClient(kWatch);
    link(box, watch);
    events(watch);
    // One byte over the limit. The refusal is not just local: it ends the transfer.
    send(box, "kTransferSendData", Bytes(65536, 1));
    // The box reports its own refusal first, then the watch dropping its subscription as a result.
    EXPECT_EQ(events(box), (std::vector<std::string>{"kTransferDidFailWithError:Data too long to send",
                                                     "kTransferDidFailWithError:Client unsubscribed before the transfer was complete"}));
    // The watch first learns that the transfer failed and then reports the lost link, so its
    // client gets two errors for one cause.
    EXPECT_EQ(events(watch), (std::vector<std::string>{
                                 "kTransferDidFailWithError:Transfer failed - probably cancelled on Telvista",
                                 "kTransferDidFailWithError:Disconnected before transfer complete"}));
}

TEST_F(TransferTest, TheWatchLinksOnlyAtOrAboveTheCutoffAndNeverOnAPositiveReading) {
    // The cutoff is -40 and belongs to the accepted range, as -41 shows. At the other end 0 still
    // links, and 1 is taken as no valid reading.
    struct Case {
        int rssi;
        bool links;
    } cases[] = {{-40, true}, {-41, false}, {1, false}, {0, true}};
    for (const auto& c : cases) {
        hearAt(kBox, c.rssi);
        Client& box = transferClient(kBox);
        Client& watch = transferClient(kWatch);
        link(box, watch);
        EXPECT_EQ(events(watch), c.links ? std::vector<std::string>{"kTransferDidReceiveData"} : std::vector<std::string>{})
            << c.rssi;
        // Both clients leave at the end of each round; otherwise an earlier box could still be on
        // air when the next reading is tried.
        q::qpc_connection_cancel(box.connection);
        q::qpc_connection_cancel(watch.connection);
        box.connection = watch.connection = nullptr;
        drain();
    }
}

TEST_F(TransferTest, RefusedSendsOfTheWatch) {
    Client& watch = transferClient(kWatch);
    send(watch, "kTransferStartScan");
    // Sending without a link is an error but doesn't stop the scan: the box that appears next is
    // still found.
    send(watch, "kTransferSendData", text("early"));
    EXPECT_EQ(events(watch), std::vector<std::string>{"kTransferDidFailWithError:Trying to write data while not connected"});
    Client& box = transferClient(kBox);
    send(box, "kTransferStartAdvertising");
    EXPECT_EQ(events(watch), std::vector<std::string>{"kTransferDidReceiveData"});
    // An empty message from the watch is refused and ends the link, whereas the box may send one,
    // as a later test shows.
    send(watch, "kTransferSendData", Bytes{});
    EXPECT_EQ(events(watch), (std::vector<std::string>{"kTransferDidFailWithError:Data too short to send",
                                                       "kTransferDidFailWithError:Disconnected before transfer complete"}));
    // Losing its central did not take the box out of advertising mode, and one object doesn't
    // advertise and scan at once.
    send(box, "kTransferStartScan");
    EXPECT_EQ(events(box), (std::vector<std::string>{"kTransferDidFailWithError:Client unsubscribed before the transfer was complete",
                                                     "kTransferDidFailToStartScanning:NBRTransfer already in advertising mode"}));
    send(box, "kTransferWhatever");
    EXPECT_TRUE(log->has("Transfer for setupassistant received unknown message"));
}

TEST_F(TransferTest, ASecondWatchIsRefusedAndTheFirstTransferGoesOn) {
    Client& box = transferClient(kBox);
    Client& first = transferClient(kWatch);
    link(box, first);
    events(first);
    Client& second = transferClient(kWatch2);
    send(second, "kTransferStartScan");
    // The second watch gets as far as a ready link before the box turns it away, so its client
    // sees the ready notice and then the disconnect.
    EXPECT_EQ(events(second), (std::vector<std::string>{"kTransferDidReceiveData",
                                                        "kTransferDidFailWithError:Disconnected before transfer complete"}));
    EXPECT_TRUE(log->has("Invalid connection - this is normal if someone else is already setting up the Telvista"));
    const Bytes message = counting(500);
    // Sent after the refusal, to show that the first link is still the one the box serves.
    send(first, "kTransferSendData", message);
    EXPECT_EQ(messages(box), std::vector<Bytes>{message});
}

TEST_F(TransferTest, TwoTransfersOnOneWatchKeepTheirMessagesApart) {
    Client& box = transferClient(kBox);
    Client& first = transferClient(kWatch);
    link(box, first);
    ASSERT_EQ(events(first), std::vector<std::string>{"kTransferDidReceiveData"});
    // The first box stops advertising during its transfer, so the second watch object finds the
    // second box.
    send(box, "kTransferStopAdvertising");
    EXPECT_TRUE(transfer(0)->serviceActive()) << "the service stays during the transfer";
    Client& box2 = transferClient(kBox2);
    Client& second = transferClient(kWatch);
    link(box2, second);
    ASSERT_EQ(events(second), std::vector<std::string>{"kTransferDidReceiveData"});

    const Bytes one = counting(100), two = Bytes(64, 0x5A);
    // Both messages are queued before the one drain, so the two transfers run at the same time.
    // Using send() would finish the first before the second began.
    for (Client* c : {&first, &second}) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", "kTransferSendData");
        const Bytes& data = c == &first ? one : two;
        q::qpc_dictionary_set_data(payload, "kTransferData", data.data(), data.size());
        c->send(payload);
    }
    drain();
    EXPECT_EQ(messages(box), std::vector<Bytes>{one});
    EXPECT_EQ(messages(box2), std::vector<Bytes>{two});
}

TEST_F(TransferTest, MessagesSentBeforeTheLastWentOutArriveWholeAndInOrder) {
    Client& box = transferClient(kBox);
    Client& watch = transferClient(kWatch);
    // With no central yet, what the box could not send, a close included, gives way to the next.
    send(box, "kTransferStartAdvertising");
    // These 30 letters and the close find no central. Neither may reach the watch later, so the
    // five letters sent after linking are the whole of what it receives.
    send(box, "kTransferSendData", letters(30));
    send(box, "kTransferCloseTransfer");
    send(watch, "kTransferStartScan");
    events(watch);
    send(box, "kTransferSendData", letters(5));
    EXPECT_EQ(messages(watch), std::vector<Bytes>{letters(5)});
    events(watch);
    // A small transmit queue holds the box's sending back, an unsent end marker included.
    transfer(0)->peripheralManager()->setTransmitQueueCapacityForTesting(2);
    // At 21 bytes a chunk, 100 bytes end in a short chunk of 16, 42 bytes fill two chunks exactly,
    // and 3 bytes are one short chunk. The middle one has no short chunk to hint at its end, so
    // the end marker must separate it from the next.
    const Bytes one = counting(100), two = letters(42), three = counting(3);
    // The box may send an empty message, which delivers nothing.
    const std::pair<Client*, std::vector<Bytes>> batches[] = {{&watch, {one, two, three}},
                                                              {&box, {one, two, Bytes{}, three}}};
    for (const auto& [client, batch] : batches) {
        for (const Bytes& message : batch) {
            auto payload = q::qpc_dictionary_create();
            q::qpc_dictionary_set_string(payload, "kEventType", "kTransferSendData");
            q::qpc_dictionary_set_data(payload, "kTransferData", message.data(), message.size());
            client->send(payload);
        }
        drain();
    }
    EXPECT_EQ(messages(box), (std::vector<Bytes>{one, two, three}));
    EXPECT_EQ(messages(watch), (std::vector<Bytes>{one, two, three}));
    box.received.clear();
    events(watch);

    // Behind the one going out, a bounded number wait; one more is refused and the rest go on.
    for (size_t i = 0; i < kTransferMaxWaitingMessages + 2; ++i) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", "kTransferSendData");
        q::qpc_dictionary_set_data(payload, "kTransferData", three.data(), three.size());
        watch.send(payload);
    }
    drain();
    EXPECT_EQ(events(watch), std::vector<std::string>{"kTransferDidFailWithError:Too many messages waiting to be sent"});
    EXPECT_EQ(messages(box), std::vector<Bytes>(kTransferMaxWaitingMessages + 1, three));

    // A close right behind a message waits for it, on either side.
    for (Client* sender : {&box, &watch}) {
        // The box's close in the first round ended the link, so the watch needs a new one for its
        // turn.
        if (sender == &watch) link(box, watch);
        Client& receiver = sender == &box ? watch : box;
        events(box);
        events(watch);
        // Message and close are queued together, so the close is handled while the message may
        // still be going out.
        for (const char* type : {"kTransferSendData", "kTransferCloseTransfer"}) {
            auto payload = q::qpc_dictionary_create();
            q::qpc_dictionary_set_string(payload, "kEventType", type);
            q::qpc_dictionary_set_data(payload, "kTransferData", one.data(), one.size());
            sender->send(payload);
        }
        drain();
        // Read before events(), which empties the list.
        EXPECT_EQ(messages(receiver), std::vector<Bytes>{one});
        EXPECT_EQ(events(receiver), (std::vector<std::string>{"kTransferDidReceiveData", "kTransferComplete"}));
        EXPECT_EQ(events(*sender), std::vector<std::string>{"kTransferComplete"});
    }
}

TEST_F(TransferTest, APeerThatKeepsRefusingWritesIsGivenUp) {
    // The box has an owner but no transfer object, so that the fake below is the one serving the
    // transfer characteristic.
    auto boxOwner = device(kBox);
    auto fake = std::make_shared<FakeBox>();
    bt::PeripheralManager::Options options;
    options.station = stations[kBox.uniqueID];
    auto manager = bt::PeripheralManager::create(fake, kestros::dispatch::Queue::main(), options);
    auto characteristic = std::make_shared<bt::MutableCharacteristic>(
        *kestros::UUID::parse(kTransferCharacteristicUUID), 0x18, std::nullopt, 0x08);
    auto service = std::make_shared<bt::MutableService>(*kestros::UUID::parse(kTransferServiceUUID), true);
    service->characteristics = {characteristic};
    // Lets the new manager report its state before a service is added to it.
    drain();
    manager->addService(service);
    // The watch looks for this advertiser type; the service itself comes from the fake's manager
    // on the same station.
    boxOwner->addAdvertiserForType(DBDeviceTypeTelvistaSetup, Bytes(4, 0));
    Client& watch = transferClient(kWatch);
    send(watch, "kTransferStartScan");
    ASSERT_EQ(events(watch), std::vector<std::string>{"kTransferDidReceiveData"});

    // What goes on air: chunks of 21 and the end marker.
    struct Case {
        size_t length;
        std::vector<size_t> chunks;
    } cases[] = {{21, {21}}, {22, {21, 1}}, {65535, std::vector<size_t>(3120, 21)}};
    // 3120 chunks of 21 bytes make 65520, which leaves 15 for the last one of 65535.
    cases[2].chunks.push_back(15);
    for (const auto& c : cases) {
        fake->writes.clear();
        // Letters never need an escape byte, so the sizes on air are exactly those of the cut
        // message.
        send(watch, "kTransferSendData", letters(c.length));
        // The extra write is the end marker, sent as a value of its own.
        ASSERT_EQ(fake->writes.size(), c.chunks.size() + 1) << c.length;
        for (size_t i = 0; i < c.chunks.size(); ++i) ASSERT_EQ(fake->writes[i].size(), c.chunks[i]);
        EXPECT_EQ(fake->writes.back(), text("EOM"));
    }

    fake->writes.clear();
    fake->answer = bt::ATTResult::UnlikelyError;
    send(watch, "kTransferSendData", text("refused"));
    // "refused" fits in one chunk, so these are one first try and the repeats of it. The end
    // marker is not among them, because nothing follows a chunk that was not accepted.
    EXPECT_EQ(fake->writes.size(), size_t(1 + kTransferMaxWriteRetries));
    EXPECT_EQ(events(watch), (std::vector<std::string>{"kTransferDidFailWithError:Write failed",
                                                       "kTransferDidFailWithError:Disconnected before transfer complete"}));
    // Takes the service off the station before the manager and its delegate go out of scope.
    manager->removeAllServices();
}

// A central on a device the box is not paired with, driving the box's transfer characteristic by
// hand: what it is answered.
class StrangerCentral final : public bt::CentralManagerDelegate, public bt::RemotePeripheralDelegate {
public:
    void centralManagerDidUpdateState(bt::CentralManager&) override {}
    void peripheralDidUpdateNotificationState(bt::RemotePeripheral&, const std::shared_ptr<bt::RemoteCharacteristic>&,
                                              const std::optional<kestros::Error>& error) override {
        // Each answer leaves one entry, 0 for success, so the lists show both how many answers
        // came and what they were.
        subscriptions.push_back(error ? error->code() : 0);
    }
    void peripheralDidWriteValue(bt::RemotePeripheral&, const std::shared_ptr<bt::RemoteCharacteristic>&,
                                 const std::optional<kestros::Error>& error) override {
        writes.push_back(error ? error->code() : 0);
    }
    void peripheralDidUpdateValue(bt::RemotePeripheral&, const std::shared_ptr<bt::RemoteCharacteristic>&,
                                  const std::optional<kestros::Error>& error) override {
        reads.push_back(error ? error->code() : 0);
    }
    std::vector<int64_t> subscriptions, writes, reads;
};

TEST_F(TransferTest, ABoxServesNoCentralItIsNotPairedWithAndItsTransferGoesOn) {
    // Not among the devices SetUp pairs, which is what makes it a stranger.
    const bt::DeviceRecord kStranger = record("5B3E8D21-94C7-4A06-B1F2-E07A6C9D3845", "Dyfed");
    Client& box = transferClient(kBox);
    send(box, "kTransferStartAdvertising");
    events(box);
    ASSERT_TRUE(transfer(0)->isAdvertising());

    auto strangerStation = bt::Station::join(medium, kStranger);
    auto stranger = std::make_shared<StrangerCentral>();
    auto central = bt::CentralManager::create(stranger, kestros::dispatch::Queue::main(), {false, false, strangerStation});
    drain();
    // Looks the box up by its identifier, so this central needs no scan and no signal strength to
    // reach it.
    auto found = central->retrievePeripherals({*kestros::UUID::parse(kBox.uniqueID)});
    ASSERT_EQ(found.size(), 1u);
    auto peer = found[0];
    peer->setDelegate(stranger);
    central->connect(peer);
    drain();
    // Connecting and discovering do work without pairing; the refusal comes at the characteristic.
    ASSERT_EQ(peer->state(), bt::PeripheralState::Connected);
    peer->discoverServices({*kestros::UUID::parse(kTransferServiceUUID)});
    drain();
    ASSERT_EQ(peer->services().size(), 1u);
    peer->discoverCharacteristics({}, peer->services()[0]);
    drain();
    ASSERT_EQ(peer->services()[0]->characteristics().size(), 1u);
    auto characteristic = peer->services()[0]->characteristics()[0];

    // Neither a subscription, which would take the transfer, nor a write reaches the box.
    peer->setNotifyValue(true, characteristic);
    // One write of data and one of a marker: the second would end a message if it got through, so
    // both have to be turned away.
    peer->writeValue(text("secret"), characteristic);
    peer->writeValue(text("EOM"), characteristic);
    drain();
    const auto insufficient = static_cast<int64_t>(bt::ATTResult::InsufficientEncryption);
    EXPECT_EQ(stranger->subscriptions, std::vector<int64_t>{insufficient});
    EXPECT_EQ(stranger->writes, (std::vector<int64_t>{insufficient, insufficient}));
    // Nor does a read: no peer reads the characteristic, so none may.
    peer->readValue(characteristic);
    drain();
    EXPECT_EQ(stranger->reads, std::vector<int64_t>{static_cast<int64_t>(bt::ATTResult::ReadNotPermitted)});
    // The box's client hears nothing of the attempts, not even an error.
    EXPECT_TRUE(events(box).empty());
    // A subscription is what makes a central the box's partner. As none was accepted, the box is
    // still free and still advertising.
    EXPECT_FALSE(transfer(0)->advertiserConnected());
    EXPECT_TRUE(transfer(0)->isAdvertising());
    central->cancelPeripheralConnection(peer);
    drain();

    // The paired watch then has the box to itself.
    Client& watch = transferClient(kWatch);
    // Succeeds only if the stranger left the place of the one central untaken.
    send(watch, "kTransferStartScan");
    ASSERT_EQ(events(watch), std::vector<std::string>{"kTransferDidReceiveData"});
    const Bytes message = counting(100);
    send(watch, "kTransferSendData", message);
    EXPECT_EQ(messages(box), std::vector<Bytes>{message});
}

TEST_F(TransferTest, TheWatchNeverConnectsToABoxItIsNotPairedWith) {
    bond(kBox, false);
    Client& box = transferClient(kBox);
    Client& watch = transferClient(kWatch);
    link(box, watch);
    EXPECT_TRUE(events(watch).empty());
    EXPECT_TRUE(events(box).empty());
    EXPECT_FALSE(transfer(0)->advertiserConnected());
    // The reading of -40 is enough to link, as shown above, so pairing alone is what holds the
    // watch back.
    EXPECT_TRUE(log->has("Discovered " + kBox.uniqueID + " (-40) but not connecting: it is not paired with this device"));
}

TEST_F(TransferTest, AStopWithTheRadioOffStillTakesTheBoxOffAir) {
    // Stopped by the client, or by its going away.
    for (bool clientGoes : {false, true}) {
        Client& box = transferClient(kBox);
        auto owner = owners[kBox.uniqueID];
        send(box, "kTransferStartAdvertising");
        ASSERT_TRUE(owner->currentAdvertisers().count(DBDeviceTypeTelvistaSetup)) << clientGoes;
        // The client's stop, or its going, then falls in a time when the peripheral role is off.
        owner->peripheralManagerDidUpdateState(bt::ManagerState::PoweredOff);
        drain();
        if (clientGoes) {
            q::qpc_connection_cancel(box.connection);
            box.connection = nullptr;
            drain();
        } else {
            send(box, "kTransferStopAdvertising");
            // Each round adds a transfer, so the newest is the last in the list.
            EXPECT_FALSE(transfer(transfers.size() - 1)->isAdvertising());
            EXPECT_TRUE(transfer(transfers.size() - 1)->serviceActive()) << "the service stays registered";
        }
        // A registration left behind would bring the box back on air now, which is why the check
        // waits until the radio is on again.
        owner->peripheralManagerDidUpdateState(bt::ManagerState::PoweredOn);
        drain();
        EXPECT_FALSE(owner->currentAdvertisers().count(DBDeviceTypeTelvistaSetup)) << clientGoes;
    }
}

TEST_F(TransferTest, AScanStoppedWithTheCentralOffDoesNotComeBackWithIt) {
    // Counts the rules for boxes in the scan in force, with 0 when there is none.
    auto scansForBoxes = [](const DaemonBluetooth& owner) {
        const auto& scan = owner.centralManager()->currentScan();
        return scan ? std::count_if(scan->matchingRules.begin(), scan->matchingRules.end(),
                                    [](const bt::MatchingRule& r) { return r.type == DBDeviceTypeTelvistaSetup; })
                    : 0;
    };
    // Stopped by the client, by its going away, or gone after a second start the central refused.
    for (const char* how : {"stop", "goes", "refused restart"}) {
        Client& watch = transferClient(kWatch);
        auto owner = owners[kWatch.uniqueID];
        send(watch, "kTransferStartScan");
        ASSERT_EQ(scansForBoxes(*owner), 1) << how;
        owner->centralManagerDidUpdateState(bt::ManagerState::PoweredOff);
        drain();
        if (std::string(how) == "stop") send(watch, "kTransferStopScan");
        // The central is off, so this start is refused; the scan begun before it must still be
        // cleared when the client then goes.
        if (std::string(how) == "refused restart") send(watch, "kTransferStartScan");
        if (std::string(how) != "stop") {
            q::qpc_connection_cancel(watch.connection);
            watch.connection = nullptr;
            drain();
        }
        owner->centralManagerDidUpdateState(bt::ManagerState::PoweredOn);
        drain();
        // Another feature's scanning leaves boxes out.
        const int otherFeature = 0;
        // The address of otherFeature serves as the holder's identity, and the same address must
        // be given when the rate type and the scan are taken back.
        NBLScanningRates::shared()->addType(NBLScanningRateTypeZones, &otherFeature);
        // Starts some other scan so that there is one to look at: a leftover rule for boxes would
        // be carried along in it.
        owner->startDeviceScan(DBDeviceTypeSwivra, std::nullopt, std::nullopt, std::nullopt, std::nullopt, &otherFeature);
        drain();
        EXPECT_EQ(scansForBoxes(*owner), 0) << how;
        // Undone in every round, so that the next one starts without this scan and rate.
        owner->stopAllDeviceScans(&otherFeature);
        NBLScanningRates::shared()->removeType(NBLScanningRateTypeZones, &otherFeature);
    }
}

TEST_F(TransferTest, ACloseBeforeAnyCentralDoesNotMakeTheNextTransferComplete) {
    Client& box = transferClient(kBox);
    send(box, "kTransferStartAdvertising");
    // Nobody is linked, so this close has no transfer to end. It must not be remembered for the
    // one that follows.
    send(box, "kTransferCloseTransfer");
    Client& watch = transferClient(kWatch);
    send(watch, "kTransferStartScan");
    ASSERT_TRUE(transfer(0)->advertiserConnected());
    // Drops the events up to the link, so the list below holds the ending alone.
    events(box);
    // The watch's client goes without closing.
    q::qpc_connection_cancel(watch.connection);
    watch.connection = nullptr;
    drain();
    // Had the early close still counted, the watch's leaving would be reported as
    // kTransferComplete.
    EXPECT_EQ(events(box), std::vector<std::string>{"kTransferDidFailWithError:Client unsubscribed before the transfer was complete"});
}

TEST_F(TransferTest, AStopWhileTheServiceIsBeingAddedTakesItAwayAgain) {
    Client& box = transferClient(kBox);
    // Queued together without a drain, so the stop arrives before the adding of the service has
    // been confirmed. With send() the service would be in place first, and the test would miss the
    // case.
    for (const char* type : {"kTransferStartAdvertising", "kTransferStopAdvertising"}) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", type);
        box.send(payload);
    }
    drain();
    EXPECT_FALSE(transfer(0)->isAdvertising());
    // The service is withdrawn although its confirmation may come after the stop.
    EXPECT_FALSE(transfer(0)->serviceActive());
    EXPECT_FALSE(owners[kBox.uniqueID]->currentAdvertisers().count(DBDeviceTypeTelvistaSetup));
    // Started again, the box is found and linked to.
    Client& watch = transferClient(kWatch);
    link(box, watch);
    EXPECT_EQ(events(watch), std::vector<std::string>{"kTransferDidReceiveData"});
}

TEST_F(TransferTest, LockingEmptiesTheIgnoreListAndUnlockingKeepsIt) {
    Client& box = transferClient(kBox);
    Client& watch = transferClient(kWatch);
    link(box, watch);
    // Names no device: the one the watch is linked to goes on the list.
    send(watch, "kTransferIgnoreDevice");
    // Object 1 is the watch's, made after the box's.
    ASSERT_EQ(transfer(1)->ignoredDevices().size(), 1u);
    shellPostsLock(0);
    EXPECT_EQ(transfer(1)->ignoredDevices().size(), 1u);
    // State 2 empties the list, while 0 above left its one entry in place.
    shellPostsLock(2);
    EXPECT_TRUE(transfer(1)->ignoredDevices().empty());
    // Puts the lock state back to 0 at the end.
    shellPostsLock(0);
}

TEST_F(TransferTest, StatesRefusalsWithTheRadioOffAdvertisingNoticesAndRecords) {
    installPowerLog();
    // The recorder is shared, so earlier records are dropped to let the exact lists below hold.
    kestros::metrics::recorder().clear();
    Client& box = transferClient(kBox);
    EXPECT_EQ(states(box, "kTransferScannerDidUpdateState"), std::vector<int64_t>{3}) << "told once at creation";
    EXPECT_EQ(states(box, "kTransferAdvertiserDidUpdateState").back(), 3);
    auto owner = owners[kBox.uniqueID];

    // The shared advertiser's notices: failed ends advertising, started and pending change nothing.
    send(box, "kTransferStartAdvertising");
    EXPECT_TRUE(transfer(0)->isAdvertising());
    events(box);
    struct Notice {
        int64_t status;
        bool advertising;
        std::vector<std::string> events;
    } notices[] = {{2, true, {}}, {1, true, {}}, {0, false, {"kTransferDidFailToStartAdvertising:radio busy"}}};
    for (const auto& n : notices) {
        kestros::notify::NotificationCenter::defaultCenter().post(
            "nDBTelvistaSetupAdvertisingStarted", owner.get(),
            kestros::plist::Value::dictionary({{kAdvertiseStatus, kestros::plist::Value::integer(n.status)},
                                               {kAdvertiseError, kestros::plist::Value("radio busy")}}));
        drain();
        EXPECT_EQ(transfer(0)->isAdvertising(), n.advertising) << n.status;
        EXPECT_EQ(events(box), n.events) << n.status;
    }
    // Advertising again after the failure gives the stop something to end.
    send(box, "kTransferStartAdvertising");
    send(box, "kTransferStopAdvertising");
    EXPECT_FALSE(transfer(0)->serviceActive()) << "no transfer under way: the service goes";

    owner->peripheralManagerDidUpdateState(bt::ManagerState::PoweredOff);
    owner->centralManagerDidUpdateState(bt::ManagerState::PoweredOff);
    drain();
    EXPECT_EQ(states(box, "kTransferScannerDidUpdateState").back(), 2);
    events(box);
    // With both roles off each start is refused with its own event, and isScanning() stays false.
    send(box, "kTransferStartAdvertising");
    send(box, "kTransferStartScan");
    EXPECT_EQ(events(box), (std::vector<std::string>{
                               "kTransferDidFailToStartAdvertising:NBRTransfer Peripheral Manager is not powered ON",
                               "kTransferDidFailToStartScanning:Failed to start scanning"}));
    EXPECT_FALSE(transfer(0)->isScanning());
    EXPECT_EQ(results(kMetricLeScanStartResult), (std::vector<std::pair<std::string, int64_t>>{{"Scanning failed", 6}}));
    // Two entries for two failures: the notice with status 0 and the start with the radio off.
    EXPECT_EQ(results(kMetricLeAdvertiseStartResult),
              (std::vector<std::pair<std::string, int64_t>>{{"Adv Failed", 8}, {"Adv Failed", 8}}));

    // The watch has its own owner, whose radio was never turned off, so its scan does start.
    Client& watch = transferClient(kWatch);
    send(watch, "kTransferStartScan");
    send(watch, "kTransferStopScan");
    std::vector<std::string> power;
    for (const auto& e : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog))
        if (e.name == "NBRTransferScan") power.push_back(e.payload.get("State")->stringValue());
    EXPECT_EQ(power, (std::vector<std::string>{"Start", "Stop"}));
    // Stopping the scan has to give back the rate type as well as write the Stop record.
    EXPECT_FALSE(NBLScanningRates::shared()->activeScanTypes().contains(NBLScanningRateTypeTelvistaSetup));
}

}  // namespace
}  // namespace nearbeld
