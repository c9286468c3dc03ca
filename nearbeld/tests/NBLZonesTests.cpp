// The zones feature through the service, its scanner on one station of an in-process medium and a
// nearby device advertising on another: registration and its refusals, entering by RSSI, exiting
// by the exit timer and by the controller's report, and the daemon-wide zone count.
#include <gtest/gtest.h>

#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/Medium.h"
#include "kestros/bt/Simulator.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Api.h"
#include "kestros/runloop/RunLoop.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/NBLLogging.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLZones.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

namespace bt = kestros::bt;
namespace q = kestros::qpc;
using kestros::plist::Value;
using testing::Client;
using Bytes = std::vector<uint8_t>;

const bt::DeviceRecord kWatch{"3B81D0E6-52A4-4C7F-9D13-6E0A2F85C94B", "Briallen", "Watch3,1", "Watch", "15K204"};
const bt::DeviceRecord kBeacon{"E47C2A19-0D5B-4863-A2F7-91B3C6D08E54", "Corwen", "Watch3,1", "Watch", "15K204"};

const Bytes kZoneA{0xA1, 0xA2, 0xA3};
const Bytes kZoneB{0xB1, 0xB2};

// Manufacturer data of the maker carrying a zone after the two header bytes.
Bytes carrying(const Bytes& zone, Bytes tail = {}) {
    Bytes data{uint8_t(kDBCompanyIdentifier & 0xFF), uint8_t(kDBCompanyIdentifier >> 8), 0x10, uint8_t(zone.size())};
    data.insert(data.end(), zone.begin(), zone.end());
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

class QuietPeripheral final : public bt::PeripheralManagerDelegate {
public:
    void peripheralManagerDidUpdateState(bt::PeripheralManager&) override {}
};

class ZonesTest : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        NBLZones::setZoneCountForTesting(0);
        kestros::metrics::recorder().clear();
        medium = bt::Medium::create();
        watch = bt::Station::join(medium, kWatch);
        beaconStation = bt::Station::join(medium, kBeacon);
        // The service makes the object as it would, with the scanner on this test's air.
        NBLRegisterFeatureMaker(kNBRZONES, [this](std::shared_ptr<QPCConnection> connection, std::optional<std::string> name) {
            auto made = NBLZones::initWithConnection(std::move(connection), std::move(name), watch);
            zones.push_back(made);
            return made;
        });
        bt::PeripheralManager::Options options;
        options.showPowerAlert = false;
        options.station = beaconStation;
        beacon = bt::PeripheralManager::create(quiet, kestros::dispatch::Queue::main(), options);
        drain();
    }
    void TearDown() override {
        NBLResetMetricsForTesting();
        beacon.reset();
        ServiceTest::TearDown();
        zones.clear();
        drain();
        watch.reset();
        beaconStation.reset();
    }
    Client& zonesClient(bool entitled = true) {
        auto rights = entitled ? Value::dictionary({{"com.quillon.nearbeld-location", Value(true)}}) : Value::dictionary({});
        Client& c = connectClient(rights);
        c.sendConnect(kNBRZONES);
        drain();
        return c;
    }
    // The result codes of the failed zone scans reported so far, then forgotten.
    static std::vector<int64_t> failedScanCodes() {
        std::vector<int64_t> out;
        for (auto& r : kestros::metrics::recorder().submissions()) {
            if (r.metricId != kMetricLeScanStartResult) continue;
            EXPECT_EQ(r.payload.get("type")->asInt64(), 2);
            EXPECT_EQ(r.payload.get("resultText")->stringValue(), "Scanning failed");
            EXPECT_EQ(r.payload.get("sessionId")->stringValue(), "wristclient");
            out.push_back(r.payload.get("resultCode")->asInt64());
        }
        kestros::metrics::recorder().clear();
        return out;
    }
    static std::vector<std::string> events(const Client& c) {
        std::vector<std::string> out;
        for (const auto& m : c.received) out.emplace_back(q::qpc_dictionary_get_string(m, "kEventType") ?: "");
        return out;
    }
    static Bytes zoneOf(const q::qpc_object_t& message) {
        size_t n = 0;
        auto* p = static_cast<const uint8_t*>(q::qpc_dictionary_get_data(message, "kZonesData", &n));
        return p ? Bytes(p, p + n) : Bytes{};
    }
    static void request(const Client& c, const char* type, const std::vector<Bytes>& list = {}) {
        auto payload = q::qpc_dictionary_create();
        q::qpc_dictionary_set_string(payload, "kEventType", type);
        if (!list.empty()) {
            auto array = q::qpc_array_create(nullptr, 0);
            for (const auto& z : list) q::qpc_array_append_value(array, q::qpc_data_create(z.data(), z.size()));
            q::qpc_dictionary_set_value(payload, "kZonesData", array);
        }
        c.send(payload);
    }
    void registerZones(const Client& c, const std::vector<Bytes>& list) {
        request(c, "kZonesRegister", list);
        drain();
    }
    void heardAt(int rssi) {
        bt::le_settings::Settings settings = bt::le_settings::load();
        settings.rssi[kBeacon.uniqueID] = rssi;
        ASSERT_TRUE(bt::le_settings::save(settings).ok());
    }
    void advertise(const Bytes& data) {
        beacon->startAdvertising(bt::AdvertisingOptions{data, false, false});
        drain();
    }
    // Moves the manual clock; the exit timer is on the main run loop.
    void pass(std::chrono::seconds d) {
        for (int i = 0; i < d.count(); ++i) {
            advance(std::chrono::seconds(1));
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, kestros::time::Duration::zero());
            drain();
        }
    }
    std::shared_ptr<bt::Medium> medium;
    std::shared_ptr<bt::Station> watch, beaconStation;
    std::shared_ptr<QuietPeripheral> quiet = std::make_shared<QuietPeripheral>();
    std::shared_ptr<bt::PeripheralManager> beacon;
    std::vector<std::shared_ptr<NBLZones>> zones;
};

TEST_F(ZonesTest, RegistrationIsRefusedWhenOffUnentitledOrFull) {
    Client& stranger = zonesClient(false);
    EXPECT_EQ(events(stranger), (std::vector<std::string>{"kNBLObjectPoweredOn"}));
    stranger.received.clear();
    registerZones(stranger, {kZoneA, kZoneB});
    ASSERT_EQ(events(stranger), (std::vector<std::string>{"kZonesRegisterFailed"}));
    EXPECT_STREQ(q::qpc_dictionary_get_string(stranger.received[0], "kZonesFailedReason"), "kZoneScannerUnauthorized");
    EXPECT_EQ(q::qpc_array_get_count(q::qpc_dictionary_get_value(stranger.received[0], "kZonesData")), 2u);
    request(stranger, "kZonesUnregister", {kZoneA});
    request(stranger, "kZonesUnregisterAll");
    drain();
    EXPECT_EQ(log->count("Failed to Unregister Zone - Client is not authorized"), 2u);
    EXPECT_EQ(failedScanCodes(), (std::vector<int64_t>{7}));
    EXPECT_EQ(NBLZones::zoneCount(), 0);

    // Thirty zones of one client fill the daemon: another client's first is refused.
    Client& first = zonesClient();
    std::vector<Bytes> thirty;
    for (uint8_t i = 0; i < 30; ++i) thirty.push_back({0x30, i});
    registerZones(first, thirty);
    EXPECT_EQ(NBLZones::zoneCount(), 30);
    EXPECT_EQ(zones.back()->maxZonesAllowed(), 30);
    ASSERT_TRUE(zones.back()->scanner()->currentScan());
    EXPECT_EQ(zones.back()->scanner()->currentScan()->zonePatterns.size(), 30u);
    EXPECT_TRUE(zones.back()->scanner()->currentScan()->privileged);
    EXPECT_TRUE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeZones));
    Client& second = zonesClient();
    second.received.clear();
    registerZones(second, {kZoneA});
    ASSERT_EQ(events(second), (std::vector<std::string>{"kZonesRegisterFailed"}));
    EXPECT_STREQ(q::qpc_dictionary_get_string(second.received[0], "kZonesFailedReason"), "kZoneScannerFull");
    EXPECT_EQ(failedScanCodes(), (std::vector<int64_t>{17}));
    // A zone tracked already is skipped and does not count against the limit.
    first.received.clear();
    registerZones(first, {thirty[0]});
    EXPECT_TRUE(events(first).empty());
    EXPECT_TRUE(log->has("Already tracking zone <3000>"));
    // Earlier new zones of a request stay, later ones are not tried.
    request(first, "kZonesUnregister", {thirty[0], thirty[1]});
    drain();
    EXPECT_EQ(NBLZones::zoneCount(), 28);
    second.received.clear();
    registerZones(second, {kZoneA, kZoneB, {0xC1}});
    EXPECT_EQ(events(second), (std::vector<std::string>{"kZonesRegisterFailed"}));
    EXPECT_EQ(zones.back()->trackedZones().size(), 2u);
    EXPECT_EQ(NBLZones::zoneCount(), 30);
    EXPECT_EQ(failedScanCodes(), (std::vector<int64_t>{17}));

    // The first client goes: its zones leave the count and the rest of the daemon keeps scanning.
    q::qpc_connection_cancel(first.connection);
    first.connection = nullptr;
    drain();
    EXPECT_EQ(NBLZones::zoneCount(), 2);

    // The radio off: not ready, and the zones stay registered.
    bt::simulator::setPowered(false);
    drain();
    EXPECT_EQ(events(second).back(), "kNBLObjectPoweredOff");
    second.received.clear();
    registerZones(second, {{0xD1}});
    ASSERT_EQ(events(second), (std::vector<std::string>{"kZonesRegisterFailed"}));
    EXPECT_STREQ(q::qpc_dictionary_get_string(second.received[0], "kZonesFailedReason"), "kZoneScannerNotReady");
    request(second, "kZonesUnregister", {kZoneA});
    drain();
    EXPECT_TRUE(log->has("Zones: updateScanner - central is not powered on: 4"));
    EXPECT_EQ(failedScanCodes(), (std::vector<int64_t>{2, 2}));
    // The unregistration itself is carried out; only the scan waits for the radio.
    EXPECT_EQ(zones.back()->trackedZones().size(), 1u);
}

TEST_F(ZonesTest, ASmallControllerHasRoomForTwentyZones) {
    kestros::device::setAnswerForTests("ProductType", Value("Watch1,2"));
    Client& client = zonesClient();
    EXPECT_EQ(zones.back()->maxZonesAllowed(), 20);
    std::vector<Bytes> many;
    for (uint8_t i = 0; i < 21; ++i) many.push_back({0x20, i});
    client.received.clear();
    registerZones(client, many);
    EXPECT_EQ(events(client), (std::vector<std::string>{"kZonesRegisterFailed"}));
    EXPECT_EQ(NBLZones::zoneCount(), 20);
    kestros::device::clearAnswersForTests();

    // The client goes: its zones leave the daemon-wide count, with no floor, and its rate type goes.
    NBLZones::setZoneCountForTesting(5);
    q::qpc_connection_cancel(client.connection);
    client.connection = nullptr;
    drain();
    EXPECT_EQ(NBLZones::zoneCount(), -15);
    EXPECT_FALSE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeZones));
    EXPECT_FALSE(zones.back()->scanner()->isScanning());
    EXPECT_TRUE(zones.back()->trackedZones().empty());
}

TEST_F(ZonesTest, AnAdvertisementEntersAZoneFromRSSIMinus87) {
    Client& client = zonesClient();
    registerZones(client, {kZoneA, kZoneB});
    client.received.clear();
    heardAt(-88);
    advertise(carrying(kZoneA));
    EXPECT_TRUE(events(client).empty());
    heardAt(127);
    advertise(carrying(kZoneA, {1}));
    EXPECT_TRUE(events(client).empty());
    heardAt(-87);
    advertise(carrying(kZoneA, {2}));
    ASSERT_EQ(events(client), (std::vector<std::string>{"kZoneEntered"}));
    EXPECT_EQ(zoneOf(client.received[0]), kZoneA);
    // The zone heard again sends nothing more.
    advertise(carrying(kZoneA, {3}));
    EXPECT_EQ(events(client).size(), 1u);

    // Another company's data, or too short for the zone, enters nothing.
    auto& feature = *zones.back();
    Bytes foreign = carrying(kZoneB);
    foreign[0] ^= 0xFF;
    feature.discoveredAdvertisement(foreign, -40);
    Bytes cut = carrying(kZoneB);
    cut.pop_back();
    feature.discoveredAdvertisement(cut, -40);
    feature.discoveredAdvertisement(Bytes{0x1B, 0x0E, 0x10}, -40);
    drain();
    EXPECT_EQ(events(client).size(), 1u);
    EXPECT_TRUE(log->has("Zones: Expected minimum advertisement data length: 4, received: 3"));

    request(client, "kZoneGetCurrentlyTracked");
    drain();
    ASSERT_EQ(events(client).back(), "kZonesCurrentZonesInfo");
    auto info = q::qpc_dictionary_get_value(client.received.back(), "kZonesCurrentZonesInfo");
    EXPECT_EQ(q::qpc_dictionary_get_int64(info, "kNumZones"), 2);
    auto tracked = q::qpc_dictionary_get_value(info, "kTrackedZones");
    // A boolean goes out as a number.
    auto recordA = q::qpc_dictionary_get_value(tracked, NBLZones::keyForZone(kZoneA).c_str());
    auto recordB = q::qpc_dictionary_get_value(tracked, NBLZones::keyForZone(kZoneB).c_str());
    ASSERT_TRUE(recordA && recordB);
    EXPECT_EQ(q::qpc_dictionary_get_int64(recordA, "kInZone"), 1);
    EXPECT_EQ(q::qpc_dictionary_get_int64(recordB, "kInZone"), 0);
    size_t n = 0;
    q::qpc_dictionary_get_data(recordB, "kData", &n);
    EXPECT_EQ(n, kZoneB.size());
}

TEST_F(ZonesTest, AFourByteBlockMatchesOnlyAnEmptyZone) {
    Client& client = zonesClient();
    registerZones(client, {Bytes{}, kZoneB});
    client.received.clear();
    zones.back()->discoveredAdvertisement(carrying({}), -50);
    drain();
    ASSERT_EQ(events(client), (std::vector<std::string>{"kZoneEntered"}));
    EXPECT_EQ(zoneOf(client.received[0]), Bytes{});
}

TEST_F(ZonesTest, TheExitTimerExitsAnUnseenZoneAndChecksAgainWhileEntered) {
    ASSERT_TRUE(kestros::prefs::setValue(kNBLZoneTrackerTimeoutKey, Value(int64_t(4)), kNBLDebugDomain,
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost).ok());
    Client& client = zonesClient();
    EXPECT_EQ(zones.back()->zoneExitTimeout(), 4);
    registerZones(client, {kZoneA, kZoneB});
    heardAt(-60);
    advertise(carrying(kZoneA));
    client.received.clear();
    // Still carried: the zone stays entered through several checks.
    pass(std::chrono::seconds(9));
    EXPECT_TRUE(events(client).empty());
    EXPECT_TRUE(zones.back()->exitTimerPending());
    // Gone: a check finds it unseen since the scan restarted (at most two time-outs on) and exits
    // it, once.
    beacon->stopAdvertising();
    drain();
    pass(std::chrono::seconds(3));
    EXPECT_TRUE(events(client).empty());
    pass(std::chrono::seconds(5));
    ASSERT_EQ(events(client), (std::vector<std::string>{"kZoneExited"}));
    EXPECT_EQ(zoneOf(client.received[0]), kZoneA);
    EXPECT_TRUE(log->has("Exiting zone: <a1a2a3> for wristclient"));
    pass(std::chrono::seconds(20));
    EXPECT_EQ(events(client).size(), 1u);
}

TEST_F(ZonesTest, TheExitTimeoutIsThirtySecondsWithoutThePreference) {
    Client& client = zonesClient();
    EXPECT_EQ(zones.back()->zoneExitTimeout(), 30);
    registerZones(client, {kZoneA});
    zones.back()->discoveredAdvertisement(carrying(kZoneA), -50);
    drain();
    // Seen at the start of the scan: not "before" it, so the zone stays.
    beacon->stopAdvertising();
    client.received.clear();
    pass(std::chrono::seconds(29));
    EXPECT_TRUE(events(client).empty());
}

TEST_F(ZonesTest, TheControllersLostReportExitsAnEnteredZone) {
    Client& client = zonesClient();
    registerZones(client, {kZoneA});
    heardAt(-60);
    advertise(carrying(kZoneA));
    client.received.clear();
    beacon->stopAdvertising();
    drain();
    advance(std::chrono::seconds(10));
    ASSERT_EQ(events(client), (std::vector<std::string>{"kZoneExited"}));
    // A report for a zone not entered only logs.
    auto& feature = *zones.back();
    Bytes pattern(22, 0), mask(22, 0);
    std::copy(kZoneA.begin(), kZoneA.end(), pattern.begin());
    std::fill_n(mask.begin(), 3, 0xFF);
    feature.centralManagerDidLoseZone(*feature.scanner(), pattern, mask);
    EXPECT_EQ(events(client).size(), 1u);
    EXPECT_TRUE(log->has("Exiting a zone we're not meant to be in:"));
}

TEST(ZoneLostReport, MatchesThePatternOverTheMask) {
    struct Case {
        const char* name;
        Bytes zone, pattern, mask;
        bool matches;
    };
    const Bytes ff3{0xFF, 0xFF, 0xFF, 0, 0};
    const Case cases[] = {
        {"same bytes", {1, 2, 3}, {1, 2, 3, 0, 0}, ff3, true},
        {"other byte", {1, 2, 3}, {1, 2, 4, 0, 0}, ff3, false},
        {"pattern longer than the zone", {1, 2}, {1, 2, 3, 0, 0}, ff3, false},
        {"masked past the zone", {1, 2}, {1, 2, 0, 0, 0}, {0xFF, 0xFF, 0, 0xFF, 0}, false},
        {"empty mask", {1, 2, 3}, {9, 9}, {}, true},
        {"short pattern", {1, 2, 3}, {1}, ff3, true},
        {"empty zone", {}, {0, 0, 0}, {0, 0, 0}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NBLZones::zoneMatchesLostReport(c.zone, c.pattern, c.mask), c.matches) << c.name;
}

TEST_F(ZonesTest, TheCountIsNeverLeftBelowZeroByUnregisterAll) {
    Client& client = zonesClient();
    registerZones(client, {kZoneA, kZoneB});
    NBLZones::setZoneCountForTesting(1);
    request(client, "kZonesUnregister", {kZoneA, kZoneB});
    drain();
    EXPECT_EQ(NBLZones::zoneCount(), -1);
    EXPECT_TRUE(log->has("PROBLEM!!  Removed more zones than we were tracking (-1)"));
    EXPECT_FALSE(zones.back()->hasAdjustedScanningRate());
    EXPECT_FALSE(zones.back()->scanner()->isScanning());
    registerZones(client, {kZoneA});
    EXPECT_EQ(NBLZones::zoneCount(), 0);
    NBLZones::setZoneCountForTesting(-3);
    request(client, "kZonesUnregisterAll");
    drain();
    EXPECT_EQ(NBLZones::zoneCount(), 0);
    EXPECT_TRUE(log->has("PROBLEM!!  Removed more zones than we're tracking (-4)"));
    EXPECT_TRUE(zones.back()->trackedZones().empty());
    EXPECT_FALSE(NBLScanningRates::shared()->activeScanTypes().count(NBLScanningRateTypeZones));
    request(client, "kZonesBogus");
    drain();
    EXPECT_TRUE(log->has("unknown message:"));
}

}  // namespace
}  // namespace nearbeld
