// The debug ping between two devices on one in-process radio medium, on the manual clock. Both
// daemons are managers of this process; each one's advertisement is carried onto the medium by an
// advertiser of its station, and each hears the other through a scanner of its own station.

#include <gtest/gtest.h>

#include <mutex>

#include "kestros/activity/ActivityAdvertiser.h"
#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/ActivityScanner.h"
#include "kestros/bt/Medium.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {
namespace {

using namespace std::chrono_literals;
namespace act = kestros::activity;
namespace bt = kestros::bt;
using kestros::plist::Value;

const bt::DeviceRecord kPeer{"5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08", "Marrow", "Phone9,1", "Phone", "15A402"};
const bt::DeviceRecord kSelf{"A04C7E19-6D2B-4B85-8F3E-91C6D0B2A7E4", "Quill", "Watch2,4", "Watch", "14V753"};
// The key under which ping results file the peer: name, model and identifier from kPeer, joined by
// " - ". It has to change together with that record.
const std::string kPeerText = "Marrow - Phone9,1 - 5B1D9E72-0C4A-4F3B-9A86-E2D7C15B3F08";

// System state that never stands in the way of advertising, so a ping that stays unanswered is
// down to a preference the test has set.
struct OpenDevice : TRKSystemStateInputs {
    bool deviceUnlockedSinceBoot() override { return true; }
    bool activityContinuationAllowedByPolicy() override { return true; }
    bool isBatterySaverModeEnabled() override { return false; }
};

// A peer whose payload answers the test scripts.
struct ScriptedPeer : act::KRActivityAdvertiserDelegate {
    std::optional<Bytes> payload;
    std::optional<kestros::Error> error;
    void activityPayloadForAdvertisementPayload(act::KRActivityAdvertiser&, const Bytes&, const act::KRDevice&,
                                                act::KRActivityPayloadCompletion completion) override {
        completion(kestros::UUID::random(), payload, error);
    }
};

// Both managers share the process's single advertiser, so a pong from one replaces a ping from the
// other there. Separate stations keep them apart on the medium, and carry() decides which device
// an advertisement appears to come from.
class PingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        setPinging(true);
        self = makeManager();
        medium = bt::Medium::create();
        selfStation = bt::Station::join(medium, kSelf);
        // Only the peer's station and advertiser exist from the start. A test that wants answers
        // gives peerAir a delegate, either a second manager or a ScriptedPeer.
        peerStation = bt::Station::join(medium, kPeer);
        selfAir = act::KRActivityAdvertiser::createOnStation(selfStation);
        peerAir = act::KRActivityAdvertiser::createOnStation(peerStation);
        // What this scanner hears goes to self, which is how a pong sent by peerAir reaches the
        // manager under test.
        selfEars = act::KRActivityScanner::createOnStation(selfStation, self);
        drain();
    }
    void TearDown() override {
        // Scanners go first so nothing more is reported to the managers, then the advertisers, and
        // only then the stations they were created on. The last drain finishes leftover work while
        // the test device is still up.
        selfEars.reset();
        peerEars.reset();
        selfAir.reset();
        peerAir.reset();
        selfStation.reset();
        peerStation.reset();
        peer.reset();
        self.reset();
        drain();
        DeviceTest::TearDown();
    }
    std::shared_ptr<TRKPivantaManager> makeManager() {
        TRKPivantaManagerEnvironment environment;
        environment.deviceLockState = [] { return 0; };
        environment.systemStateInputs = std::make_shared<OpenDevice>();
        return TRKPivantaManager::pivantaManager(std::move(environment));
    }
    // The setting lives in the preferences, outside the managers, so it can be switched while they
    // run. A failed write marks the test as failed but returns only from this helper.
    void setPinging(bool on) {
        kestros::prefs::UserDefaults defaults("com.quillon.basilane.trailmand");
        ASSERT_TRUE(defaults.setBool(on, "DEBUGEnablePinging").ok());
    }
    // The process's advertiser (both managers use it) onto the medium as the given device's.
    void carry(const std::shared_ptr<act::KRActivityAdvertiser>& air) {
        // Reading from self's advertiser is right for the peer too, as it is the shared one. The
        // drain lets the listeners react before the caller looks.
        air->advertiseAdvertisementPayload(self->advertiser()->currentAdvertisementPayload(), Value::dictionary({}));
        drain();
    }
    // Builds the advertisement a peer would send as its pong, so a test can play the peer without
    // a second manager. The debug value goes into the hash and is what the fetched payload is
    // compared with: pongAd(0x2C) matches a payload of the single byte 0x2C.
    Bytes pongAd(uint8_t debugValue) {
        Bytes b = *TRKAdvertisingBytesFromHash(act::debugAdvertisementHash(act::kDebugPongString, debugValue));
        b.push_back(0);
        b.push_back(kTRKAdvertisementTimeNone);
        return b;
    }
    std::optional<Bytes> onAir() { return self->advertiser()->currentAdvertisementPayload(); }
    // What is on air by the string its hash stands for (the time byte moves with the clock).
    std::optional<std::string> onAirString() {
        auto bytes = onAir();
        if (!bytes) return std::nullopt;
        return act::advertisementLookupString(*bytes);
    }

    std::shared_ptr<TRKPivantaManager> self, peer;
    std::shared_ptr<bt::Medium> medium;
    std::shared_ptr<bt::Station> selfStation, peerStation;
    std::shared_ptr<act::KRActivityAdvertiser> selfAir, peerAir;
    std::shared_ptr<act::KRActivityScanner> selfEars, peerEars;
};

TEST_F(PingTest, APingBetweenTwoDaemonsRecordsThePeerWithAMatchingPayload) {
    peer = makeManager();
    // As the delegate of the peer's advertiser, the second manager answers the payload fetch that
    // follows its pong.
    peerAir->setDelegate(peer);
    peerEars = act::KRActivityScanner::createOnStation(peerStation, peer);
    drain();

    std::shared_ptr<act::KRPingResults> results;
    int completions = 0;
    self->broadcastPingWithCompletionHandler([&](std::shared_ptr<act::KRPingResults> r) {
        ++completions;
        results = std::move(r);
    });
    EXPECT_TRUE(self->pingMode());
    ASSERT_EQ(onAir(), self->pingData());

    // The peer hears the ping and pongs.
    carry(selfAir);
    ASSERT_EQ(onAir(), self->pongData()) << "the peer daemon answers with its pong";
    ASSERT_TRUE(peer->pongTimer());
    // This device hears the pong, records the peer and fetches the pong's payload from it.
    carry(peerAir);
    drain();
    // Passing false leaves the results in place, so the completion handler still gets this peer
    // when the ping ends.
    auto peers = self->fetchCurrentPeersAndClear(false);
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->devices().count(kPeerText), 1u);
    EXPECT_EQ(peers->devices().at(kPeerText).status, act::KRPingResults::Matched);
    EXPECT_FALSE(peers->devices().at(kPeerText).error);
    EXPECT_EQ(peers->pingCount(), 1u);
    // The fetch of the pong payload ended the peer's pong early.
    EXPECT_FALSE(peer->pongTimer());

    // The clock has not moved since the broadcast began. At nine seconds it is still running; the
    // tenth ends it, calls the handler once and takes the advertisement down.
    advance(9s);
    EXPECT_EQ(completions, 0);
    advance(1s);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(self->pingMode());
    EXPECT_FALSE(onAir());
    ASSERT_TRUE(results);
    EXPECT_EQ(results->devices().at(kPeerText).status, act::KRPingResults::Matched);
}

TEST_F(PingTest, PongResultsFromTheFetch) {
    auto scripted = std::make_shared<ScriptedPeer>();
    peerAir->setDelegate(scripted);
    // The peer always advertises the debug value 0x2C. A payload of exactly that byte matches,
    // while 0x2D or no bytes at all count as a mismatch. A failed fetch says nothing about the
    // payload, so the status stays Unknown and the error is kept.
    struct Case {
        const char* name;
        std::optional<Bytes> payload;
        std::optional<kestros::Error> error;
        int status;
        bool hasError;
    } cases[] = {
        {"the debug value", Bytes{0x2C}, std::nullopt, act::KRPingResults::Matched, false},
        {"another byte", Bytes{0x2D}, std::nullopt, act::KRPingResults::Mismatched, false},
        {"no bytes", Bytes{}, std::nullopt, act::KRPingResults::Mismatched, false},
        {"a failed fetch", std::nullopt, act::continuationError(act::KRActivityContinuationErrorFetchFailed),
         act::KRPingResults::Unknown, true},
    };
    for (const auto& c : cases) {
        scripted->payload = c.payload;
        scripted->error = c.error;
        // An interval of zero turns ping mode on without a lasting advertisement. Without ping
        // mode the pong would not be recorded.
        self->startAdvertisingPingWithTimeInterval(0);
        // Clears the peer recorded by the previous case, so the entry checked below belongs to
        // this one.
        self->fetchCurrentPeersAndClear(true);
        peerAir->advertiseAdvertisementPayload(pongAd(0x2C), Value::dictionary({}));
        drain();
        auto peers = self->fetchCurrentPeersAndClear(true);
        ASSERT_TRUE(peers) << c.name;
        ASSERT_EQ(peers->devices().count(kPeerText), 1u) << c.name;
        EXPECT_EQ(peers->devices().at(kPeerText).status, c.status) << c.name;
        EXPECT_EQ(bool(peers->devices().at(kPeerText).error), c.hasError) << c.name;
        // Takes the pong off the air between cases, because the next case sends the same bytes and
        // should be heard as a new advertisement.
        peerAir->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
        drain();
    }
    self->stopAdvertisingPing();
}

TEST_F(PingTest, APongsDelayIsMeasuredFromTheStartOfTheBroadcastPing) {
    peerAir->setDelegate(std::make_shared<ScriptedPeer>());
    // An earlier repeated ping leaves its start behind.
    self->startAdvertisingPingWithTimeInterval(0);
    self->stopAdvertisingPing();
    advance(std::chrono::seconds(5));
    self->broadcastPingWithCompletionHandler([](std::shared_ptr<act::KRPingResults>) {});
    advance(std::chrono::seconds(3));
    peerAir->advertiseAdvertisementPayload(pongAd(1), Value::dictionary({}));
    drain();
    auto peers = self->fetchCurrentPeersAndClear(false);
    ASSERT_TRUE(peers);
    EXPECT_EQ(peers->pingCount(), 1u);
    // The broadcast started three seconds before the pong. Measured from the earlier ping's start,
    // five seconds further back, the delay would come out as 8.
    EXPECT_NEAR(peers->averagePingInterval(), 3.0, 0.01);
    // Three seconds have passed already, so seven more complete the broadcast's ten and end it
    // within the test.
    advance(std::chrono::seconds(7));
}

TEST_F(PingTest, APongOutsidePingModeIsNotRecorded) {
    peerAir->setDelegate(std::make_shared<ScriptedPeer>());
    self->startAdvertisingPingWithTimeInterval(0);
    self->stopAdvertisingPing();
    peerAir->advertiseAdvertisementPayload(pongAd(1), Value::dictionary({}));
    drain();
    // Starting the ping created the results and stopping it didn't discard them, so the fetch
    // gives an object here; it just holds no devices.
    EXPECT_TRUE(self->fetchCurrentPeersAndClear(false)->devices().empty());
    EXPECT_TRUE(self->pivantaItems().empty()) << "a debug advertisement is never an item";
}

TEST_F(PingTest, PeersAreKeptUntilFetchedWithClear) {
    EXPECT_FALSE(self->fetchCurrentPeersAndClear(false)) << "no ping yet";
    self->startAdvertisingPingWithTimeInterval(0);
    // Handing the pong over directly leaves the radio out, and the peer is recorded even with a
    // null second argument.
    self->gotPong(act::KRAdvertisement{pongAd(3), act::KRDevice::fromRecord(kPeer), Value::dictionary({})}, nullptr);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(self->fetchCurrentPeersAndClear(false)->devices().size(), 1u) << i;
    // Clearing returns what had been gathered and leaves an empty set behind, so the next fetch
    // gives no devices, but not null as before the first ping.
    EXPECT_EQ(self->fetchCurrentPeersAndClear(true)->devices().size(), 1u);
    EXPECT_TRUE(self->fetchCurrentPeersAndClear(true)->devices().empty());
    self->stopAdvertisingPing();
}

TEST_F(PingTest, RepeatedPingingAndItsIntervals) {
    // A positive interval repeats until stopped, with forced scanning on meanwhile.
    self->startAdvertisingPingWithTimeInterval(2);
    EXPECT_TRUE(self->scanner()->forcedScanning());
    EXPECT_EQ(onAir(), self->pingData());
    const auto started = self->pingStart();
    advance(2s);
    EXPECT_EQ(onAirString(), act::kDebugPingString) << "advertised again";
    // Each repeat moves the start forward, so the start is that of the latest ping.
    EXPECT_GT(self->pingStart(), started);
    self->stopAdvertisingPing();
    EXPECT_FALSE(self->scanner()->forcedScanning());
    EXPECT_FALSE(onAir());
    // Four seconds would have brought two more repeats at the interval of 2.
    advance(4s);
    EXPECT_FALSE(onAir());

    // A negative one advertises for one second, once.
    self->startAdvertisingPingWithTimeInterval(-3);
    advance(900ms);
    EXPECT_EQ(onAirString(), act::kDebugPingString);
    advance(100ms);
    EXPECT_FALSE(onAir());
    // Five seconds is more than the interval's size of 3, so a repeat after three seconds would
    // have shown up here.
    advance(5s);
    EXPECT_FALSE(onAir());
    EXPECT_TRUE(self->pingMode()) << "ping mode stays until stopped";
    self->stopAdvertisingPing();

    // Zero: once, for no time.
    self->startAdvertisingPingWithTimeInterval(0);
    drain();
    EXPECT_FALSE(onAir());
    self->stopAdvertisingPing();
}

TEST_F(PingTest, APongLastsThirtySecondsFromTheLastPing) {
    self->respondToPing();
    EXPECT_EQ(onAirString(), act::kDebugPongString);
    advance(10s);
    // Answering again restarts the thirty seconds at the tenth second, so the pong ends at 40. The
    // check after 29 more seconds, at 39, would fail if the first pong's end at 30 still applied.
    self->respondToPing();
    advance(29s);
    EXPECT_EQ(onAirString(), act::kDebugPongString);
    advance(1s);
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(self->pongTimer());
}

TEST_F(PingTest, APingIsAnsweredOnlyWhileAdvertisingIsAllowed) {
    kestros::prefs::UserDefaults defaults("com.quillon.basilane.trailmand");
    // The preference is turned off after the manager was built, so it must take effect on a
    // manager that is already running.
    ASSERT_TRUE(defaults.setBool(false, "ActivityAdvertisingAllowed").ok());
    self->respondToPing();
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(self->pongTimer());
}

TEST_F(PingTest, WithPingingOffNothingHappens) {
    setPinging(false);
    int completions = 0;
    self->broadcastPingWithCompletionHandler([&](std::shared_ptr<act::KRPingResults>) { ++completions; });
    self->startAdvertisingPingWithTimeInterval(1);
    self->respondToPing();
    EXPECT_FALSE(self->pingMode());
    EXPECT_FALSE(onAir());
    // Eleven seconds is past the ten a broadcast lasts, so the handler is not merely late: with
    // pinging off it isn't called at all.
    advance(11s);
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(self->fetchCurrentPeersAndClear(false));
    // A pong heard after pinging was switched off mid-ping is not recorded.
    setPinging(true);
    // Ping mode has to begin while pinging is on. That way the preference alone is left to keep
    // the pong out, and there is a results object to look into.
    self->startAdvertisingPingWithTimeInterval(0);
    setPinging(false);
    self->gotPong(act::KRAdvertisement{pongAd(3), act::KRDevice::fromRecord(kPeer), Value::dictionary({})}, nullptr);
    ASSERT_TRUE(self->fetchCurrentPeersAndClear(false)) << "fetched regardless";
    EXPECT_TRUE(self->fetchCurrentPeersAndClear(false)->devices().empty());
    // The bytes are there regardless.
    EXPECT_EQ(self->pingData().size(), 9u);
    EXPECT_NE(self->pingData(), self->pongData());
}

}  // namespace
}  // namespace trailmand
