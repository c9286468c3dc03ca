#include <gtest/gtest.h>

#include "../../Platform/tests/TestLogSink.h"
#include "WiFiTestDoubles.h"
#include "coexordd/WiFi/CXN_WiFiService.h"
#include "kestros/dispatch/Group.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"

namespace coexordd {
namespace {

using kestros::net::WiFiBand;
using kestros::net::WiFiNetworkInfo;
using kestros::net::WiFiSimulator;
using kestros::plist::Value;

constexpr const char* kDevice = "en0";

Value channelList(std::initializer_list<int64_t> channels) {
    kestros::plist::Array out;
    for (int64_t c : channels) out.append(Value::dictionary({{"MWS_Channel_Number", Value(c)}}));
    return out;
}

WiFiNetworkInfo network(WiFiBand band, int64_t channel, bool withRssi = true) {
    WiFiNetworkInfo info;
    kestros::plist::Dictionary p;
    p.set("BSSID", "02:1a:7c:33:40:9e");
    p.set("AP_MODE", Value(int64_t(2)));
    p.set("CHANNEL", Value(channel));
    p.set("SSID_STR", "Quayside Guest");
    if (withRssi) p.set("RSSI", Value(int64_t(-58)));
    p.set("SNR", Value(int64_t(31)));
    info.properties = p;
    info.band = band;
    return info;
}

class WiFiServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(WiFiSimulator::attachDevice(kDevice));
        delegate->serverQueue = environment->server;
        environment->controller = delegate;
    }
    void TearDown() override {
        service.reset();
        DeviceTest::TearDown();
    }
    // As the Wi-Fi controller does: create, set itself as delegate, allocate.
    void start() {
        service = CXN_WiFiService::create(sink, environment);
        service->setDelegate(delegate);
        service->allocateWiFiService();
        drain();
        delegate->calls.clear();
        sink->lines.clear();
    }
    std::vector<std::string> writtenKeys() const {
        std::vector<std::string> keys;
        for (const auto& [k, v] : WiFiSimulator::coexistenceWrites(kDevice)) keys.push_back(k);
        return keys;
    }
    uint64_t messageId(const Value& m) const { return m.getUInt("kMessageId").value_or(0); }
    Value args(const Value& m) const { return m.getDictionary("kMessageArgs").value_or(Value()); }

    std::shared_ptr<testing::TestLogSink> sink = std::make_shared<testing::TestLogSink>();
    std::shared_ptr<testing::FakeEnvironment> environment = std::make_shared<testing::FakeEnvironment>();
    std::shared_ptr<testing::FakeWifiDelegate> delegate = std::make_shared<testing::FakeWifiDelegate>();
    std::shared_ptr<CXN_WiFiService> service;
};

TEST_F(WiFiServiceTest, DriverSettingsWriteTheirKeysAndValuesInOrder) {
    start();
    service->setChannelMapToAvoid({1, 6});
    service->setWCI2ChannelMap({11, 12, 13});
    service->setRxPriThreshold(2);
    service->setRxAntennaPreference(0x33333333);
    service->setTxAntennaPreference(0x33332130);
    service->setAntennaCellPolicy(0x2);
    service->setAntennaSelection({0x0000, 0x4000, 0x8000, 0xC000});
    const Value scanA = Value::dictionary({{"MWS_CHANNEL", 1}}), scanB = Value::array({2450, 100}), scanC = Value(int64_t(6));
    service->setScanFrequencyProtectionWithChannels({scanA, scanB, scanC});
    service->setTDDModeWithLTE({1, 2});

    const std::vector<std::pair<std::string, Value>> expected = {
        {"MWS_Blacklisted_Channels", channelList({1, 6})},
        {"MWS_Coex_Enabled_Channels", channelList({11, 12, 13})},
        {"MWS_WLAN_RX_PRI_THRESHOLD", Value(int64_t(2))},
        {"MWS_SWDIV_RX_POLICY", Value(uint32_t(0x33333333))},
        {"MWS_SWDIV_TX_POLICY", Value(uint32_t(0x33332130))},
        {"MWS_SWDIV_CELL_POLICY", Value(uint32_t(0x2))},
        {"MWS_ANTENNA_SELECTION", Value::array({int64_t(0), int64_t(0x4000), int64_t(0x8000), int64_t(0xC000)})},
        {"MWS_SCAN_FREQ", Value::dictionary({{"MWS_SCAN_FREQ_INDEX", int64_t(1)}, {"MWS_SCAN_FREQ_CHANNELS", scanA}})},
        {"MWS_SCAN_FREQ", Value::dictionary({{"MWS_SCAN_FREQ_INDEX", int64_t(2)}, {"MWS_SCAN_FREQ_CHANNELS", scanB}})},
        {"MWS_SCAN_FREQ", Value::dictionary({{"MWS_SCAN_FREQ_INDEX", int64_t(3)}, {"MWS_SCAN_FREQ_CHANNELS", scanC}})},
        {"MWS_SET_LTE_TDD_MODE", Value::array({int64_t(1), int64_t(2)})},
    };
    auto writes = WiFiSimulator::coexistenceWrites(kDevice);
    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writes[i].first, expected[i].first) << i;
        EXPECT_EQ(writes[i].second.asInt64(), expected[i].second.asInt64()) << i;
        if (!expected[i].second.isNumber()) {
            EXPECT_EQ(writes[i].second, expected[i].second) << expected[i].first;
        }
    }
    EXPECT_TRUE(sink->contains("Setting WiFi Tx Antenna Preference :0x33332130"));
    EXPECT_EQ(sink->count("Setting MWS_SCAN_FREQ Protection"), 3u);
    EXPECT_EQ(sink->count("Setting WiFi Scan Freq Protection Channels:"), 1u);
}

TEST_F(WiFiServiceTest, DriverSettingsAreDroppedWithoutCoexistenceOrDevice) {
    environment->coex = false;
    start();
    service->setChannelMapToAvoid({1, 6});
    EXPECT_TRUE(writtenKeys().empty());
    EXPECT_TRUE(sink->contains("LTE Coex is not enabled, so not sending WiFi Message MWS_Blacklisted_Channels"));

    // Support is read once, at creation; without an attached device the write is lost with a log.
    environment->coex = true;
    service.reset();
    WiFiSimulator::clearCoexistenceWrites(kDevice);
    ASSERT_TRUE(kestros::net::WiFiManagerClient::setDeviceAttached(kDevice, false));
    start();
    service->setRxPriThreshold(2);
    EXPECT_TRUE(writtenKeys().empty());
    EXPECT_TRUE(sink->contains("mWiFiDevice is NULL"));
}

TEST_F(WiFiServiceTest, LinkDownTellsDelegateAndEveryManager) {
    struct Case {
        int64_t reason;
        std::vector<std::string> calls;
    } cases[] = {
        {0, {"state 1 channel 0"}},
        {3, {"error", "state 1 channel 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        start();
        environment->handover->messages.clear();
        environment->lks->messages.clear();
        environment->bw->messages.clear();
        WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({{"LINK_CHANGED_IS_LINKDOWN", int64_t(5)},
                                                                    {"LINKDOWN_IS_INVOL", int64_t(1)},
                                                                    {"LINKDOWN_REASON_CODE", c.reason}}));
        drain();
        EXPECT_EQ(delegate->calls, c.calls);
        EXPECT_TRUE(sink->contains("WiFi Link Lost:  Voluntary=1, Reason=" + std::to_string(c.reason) + ", Subreason=0"));
        for (auto* manager : {&environment->handover->messages, &environment->lks->messages, &environment->bw->messages}) {
            ASSERT_EQ(manager->size(), 1u);
            EXPECT_EQ(messageId(manager->front()), 103u);
            EXPECT_EQ(args(manager->front()), Value::dictionary({{"kCXO_WiFi_LINK_STATUS", int64_t(5)}}));
        }
        service.reset();
    }
}

TEST_F(WiFiServiceTest, LinkUpReportsBandAndSendsTheLinkToHandoverOnly) {
    struct Case {
        WiFiBand band;
        int64_t channel;
        bool withRssi;
        std::string state;
        int64_t rssi;
    } cases[] = {
        {WiFiBand::Band5GHz, 149, true, "state 3 channel 149", -58},
        {WiFiBand::Band2GHz, 6, false, "state 2 channel 6", -600},
        {WiFiBand::Unknown, 6, true, "state 1 channel 6", -58},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        WiFiSimulator::setNetwork(kDevice, network(c.band, c.channel, c.withRssi));
        start();
        environment->handover->messages.clear();
        WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({}));
        drain();
        EXPECT_EQ(delegate->calls, std::vector<std::string>{c.state});
        ASSERT_EQ(environment->handover->messages.size(), 1u);
        const Value& m = environment->handover->messages.front();
        EXPECT_EQ(messageId(m), 103u);
        EXPECT_EQ(args(m), Value::dictionary({{"kCXO_WiFi_LINK_STATUS", int64_t(0)},
                                              {"kCXO_CONNECTED_CHANNEL_ID", c.channel},
                                              {"kCXOM_WiFi_SNR", int64_t(31)},
                                              {"kCXOM_WiFi_RSSI", c.rssi},
                                              {"kCXO_CONNECTED_AP_SSID", "Quayside Guest"},
                                              {"kCXO_CONNECTED_AP_BSSID", "02:1a:7c:33:40:9e"}}));
        EXPECT_TRUE(environment->lks->messages.empty());
        EXPECT_TRUE(environment->bw->messages.empty());
        service.reset();
    }
}

TEST_F(WiFiServiceTest, AccessPointPropertiesWithoutSsidSendNoLinkUp) {
    auto info = network(WiFiBand::Band5GHz, 36);
    info.properties = Value::dictionary({{"AP_MODE", int64_t(2)}, {"CHANNEL", int64_t(36)}});
    WiFiSimulator::setNetwork(kDevice, info);
    start();
    WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({}));
    drain();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"state 3 channel 36"}) << "the band is still reported";
    EXPECT_TRUE(environment->handover->messages.empty());
    EXPECT_TRUE(sink->contains("WiFi network has invalid ZEZ address"));

    // Without inter-RAT evaluation a link change tells no manager.
    environment->iRAT = false;
    WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({{"LINK_CHANGED_IS_LINKDOWN", int64_t(1)}}));
    drain();
    EXPECT_TRUE(environment->handover->messages.empty());
}

TEST_F(WiFiServiceTest, HostedAccessPointAndAvailabilityReachTheController) {
    WiFiSimulator::setNetwork(kDevice, network(WiFiBand::Band2GHz, 11));
    start();
    WiFiSimulator::postHostedAccessPoint(kDevice, Value::dictionary({{"CHANNEL", int64_t(6)}, {"HostApEnabled", true}}));
    WiFiSimulator::postHostedAccessPoint(kDevice, Value::dictionary({{"CHANNEL", int64_t(6)}, {"HostApEnabled", int64_t(0)}}));
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"state 4 channel 6", "state 4 channel 0"}));
    EXPECT_TRUE(sink->contains("hostAPMode = 0"));

    delegate->calls.clear();
    WiFiSimulator::postDeviceAvailable(kDevice, Value::dictionary({{"DRIVER_AVAILABLE", false}}));
    drain();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"power off"}) << "no band update while unavailable";
    EXPECT_TRUE(delegate->onServerQueue);

    delegate->calls.clear();
    WiFiSimulator::postDeviceAvailable(kDevice, Value::dictionary({{"DRIVER_AVAILABLE", true}}));
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"state 2 channel 11", "power on"}));
}

TEST_F(WiFiServiceTest, AssociationPowerAndWakeFollowTheDevice) {
    WiFiSimulator::setNetwork(kDevice, network(WiFiBand::Band5GHz, 40));
    start();
    EXPECT_TRUE(service->isAssociated());
    EXPECT_FALSE(service->isWiFiNetworkCaptive());
    EXPECT_TRUE(service->devicePowerState());
    EXPECT_TRUE(service->managerPowerState());
    EXPECT_EQ(service->description(), "WiFiService: Device: Available, RSSI: 0");
    WiFiSimulator::setNetwork(kDevice, std::nullopt);
    EXPECT_FALSE(service->isAssociated());

    WiFiSimulator::postWakeOnWirelessState(1);
    drain();
    EXPECT_EQ(service->isWoWEnabled(), 1);
}

TEST_F(WiFiServiceTest, PrimaryInterfaceIsTheFirstNonVpnInterface) {
    using I = kestros::net::NetworkInformationInterface;
    struct Case {
        std::vector<I> ipv4, ipv6;
        bool primary;
    } cases[] = {
        {{{"en0", false}}, {}, true},
        {{{"utun2", true}, {"en0", false}}, {}, true},
        {{{"pdp_ip0", false}, {"en0", false}}, {}, false},
        {{{"utun2", true}}, {{"en0", false}}, true},
        {{}, {}, false},
    };
    start();
    for (const auto& c : cases) {
        kestros::net::NetworkInformationState::setSimulated(c.ipv4, c.ipv6);
        EXPECT_EQ(service->isWiFiPrimaryInterface(), c.primary);
    }
}

TEST_F(WiFiServiceTest, LinkQualityRegistrationIsCountedAndNeverOwed) {
    start();
    service->enableLQMUpdate();
    service->enableLQMUpdate();
    EXPECT_EQ(service->lqmRefCount(), 2);
    service->disableLQMUpdate();
    EXPECT_EQ(service->lqmRefCount(), 1);
    service->disableLQMUpdate();
    EXPECT_EQ(service->lqmRefCount(), 0);
    // An unmatched disable leaves nothing owed: the next enable registers again.
    service->disableLQMUpdate();
    EXPECT_EQ(service->lqmRefCount(), 0);
    service->enableLQMUpdate();
    EXPECT_EQ(service->lqmRefCount(), 1);
    EXPECT_EQ(sink->count("Register Wifi LQM. result=YES"), 2u);
}

TEST_F(WiFiServiceTest, ReattachRegistersLinkQualityWheneverAManagerNeedsIt) {
    struct Case {
        bool handover, lks, bw;
        int32_t count;
    } cases[] = {
        {false, true, false, 1},
        {true, true, true, 3},
        {false, false, true, 1},
        {false, false, false, 0},  // nobody wants reports at the attach: none owed to the new device
    };
    for (const auto& c : cases) {
        environment->handover->needLQM = c.handover;
        environment->lks->needLQM = c.lks;
        environment->bw->needLQM = c.bw;
        start();
        service->enableLQMUpdate();  // a manager's registration on the first device
        // Every extended-link event attaches the manager's device again.
        WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({{"LINK_CHANGED_IS_LINKDOWN", int64_t(1)}}));
        drain();
        EXPECT_EQ(service->lqmRefCount(), c.count);
        // A manager that asks only after the attach registers on the new device.
        if (c.count == 0) service->enableLQMUpdate();
        sink->lines.clear();
        WiFiSimulator::postLinkQuality(kDevice, Value::dictionary({{"RSSI", int64_t(-70)}}));
        drain();
        EXPECT_EQ(service->getRSSI(), -70) << "the new device's reports reach the statistics";
        service.reset();
    }
}

TEST_F(WiFiServiceTest, LinkQualityReportRunsOnHandoverQueueAndNotifiesManagersThatWantIt) {
    environment->handover->needLQM = true;
    environment->bw->needLQM = true;
    start();
    service->enableLQMUpdate();
    WiFiSimulator::postLinkQuality(kDevice, Value::dictionary({{"RSSI", int64_t(-64)},
                                                               {"CCA", int64_t(40)},
                                                               {"TXFRAMES", int64_t(100)},
                                                               {"TXRETRANS", int64_t(10)},
                                                               {"TXFAIL", int64_t(5)}}));
    drain();
    EXPECT_EQ(service->getRSSI(), -64);
    EXPECT_EQ(service->getCCA(), 40);
    EXPECT_NEAR(service->getTxPer(), 0.05, 1e-6);
    EXPECT_EQ(environment->handover->linkDown, std::vector<bool>{false});
    ASSERT_EQ(environment->handover->messages.size(), 1u);
    EXPECT_EQ(messageId(environment->handover->messages[0]), 102u);
    EXPECT_TRUE(environment->lks->messages.empty());
    ASSERT_EQ(environment->bw->messages.size(), 1u);
    const Value& m = environment->bw->messages[0];
    EXPECT_EQ(messageId(m), 1000u);
    EXPECT_EQ(args(m).getUInt("kInternalMessageId"), 1003u);
    EXPECT_EQ(args(m).getDictionary("kInternalMessageArgs")->getInt("kCXOM_WIFI_NOTIFICATION_TYPE"), 1);
    EXPECT_TRUE(sink->contains("notifyVideoLinkEvalManager: ready to send a qpc message:"));

    // A report without CCA leaves the link-down flag alone.
    WiFiSimulator::postLinkQuality(kDevice, Value::dictionary({}));
    drain();
    EXPECT_EQ(environment->handover->linkDown.size(), 1u);
}

// A device that the manager attaches after the service started: the attachment callback takes
// it, with the extended-link, availability and hosted-AP callbacks but not the power one.
TEST_F(WiFiServiceTest, ADeviceAttachedLaterIsTakenWithItsCallbacks) {
    ASSERT_TRUE(kestros::net::WiFiManagerClient::setDeviceAttached(kDevice, false));
    WiFiSimulator::setNetwork(kDevice, network(WiFiBand::Band2GHz, 6));
    service = CXN_WiFiService::create(sink, environment);
    service->setDelegate(delegate);
    service->allocateWiFiService();
    drain();
    EXPECT_TRUE(sink->contains("WiFi setWiFiDevice count: 0"));
    EXPECT_TRUE(sink->contains("WiFiS: Device not yet attached"));
    EXPECT_FALSE(service->isAssociated());
    EXPECT_EQ(service->description(), "WiFiService: Device: Unavailable, RSSI: 0");
    service->setRxPriThreshold(2);
    EXPECT_TRUE(sink->contains("mWiFiDevice is NULL"));
    EXPECT_TRUE(writtenKeys().empty());

    sink->lines.clear();
    delegate->calls.clear();
    ASSERT_TRUE(WiFiSimulator::attachDevice(kDevice));
    drain();
    EXPECT_TRUE(sink->contains("WiFiS: Received WiFi Client Attach notification"));
    EXPECT_TRUE(sink->contains("Register for Device Available CB"));
    EXPECT_TRUE(sink->contains("Done setting wifi device. iRAT supported? YES"));
    EXPECT_EQ(service->description(), "WiFiService: Device: Available, RSSI: 0");
    EXPECT_TRUE(service->isAssociated());
    service->setRxPriThreshold(2);
    EXPECT_EQ(writtenKeys(), std::vector<std::string>{"MWS_WLAN_RX_PRI_THRESHOLD"});

    WiFiSimulator::postPower(kDevice, false);
    WiFiSimulator::postHostedAccessPoint(kDevice, Value::dictionary({{"CHANNEL", int64_t(1)}, {"HostApEnabled", true}}));
    WiFiSimulator::postDeviceAvailable(kDevice, Value::dictionary({{"DRIVER_AVAILABLE", true}}));
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"state 4 channel 1", "state 2 channel 6", "power on"}));

    // Without inter-RAT evaluation the attach says so and queues no link-quality registration.
    environment->iRAT = false;
    environment->handover->needLQM = true;
    service.reset();
    start();
    EXPECT_EQ(service->lqmRefCount(), 0);
    ASSERT_TRUE(WiFiSimulator::attachDevice(kDevice));
    drain();
    EXPECT_TRUE(sink->contains("Done setting wifi device. iRAT supported? NO"));
    EXPECT_EQ(service->lqmRefCount(), 0);
}

// A restart of the Wi-Fi manager's server is logged and changes nothing: the device stays
// attached with its registrations.
TEST_F(WiFiServiceTest, AManagerRestartIsLoggedOnly) {
    WiFiSimulator::setNetwork(kDevice, network(WiFiBand::Band5GHz, 36));
    environment->handover->needLQM = true;
    start();  // the attach registers for the hand-over manager
    WiFiSimulator::postServerRestart();
    drain();
    EXPECT_TRUE(sink->contains("WiFiS: WiFi manager server restarted"));
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(service->lqmRefCount(), 1);
    EXPECT_TRUE(environment->handover->messages.empty());
    service->setChannelMapToAvoid({1});
    EXPECT_EQ(writtenKeys(), std::vector<std::string>{"MWS_Blacklisted_Channels"});
    WiFiSimulator::postLinkQuality(kDevice, Value::dictionary({{"RSSI", int64_t(-61)}}));
    drain();
    EXPECT_EQ(service->getRSSI(), -61);
}

// Destruction lets the manager client go and leaves no callback behind: events the platform
// posts afterwards, or had queued before, reach nobody.
TEST_F(WiFiServiceTest, DestructionReleasesTheManagerAndItsDevice) {
    const size_t before = kestros::net::WiFiManagerClient::activeClients();
    start();
    EXPECT_EQ(kestros::net::WiFiManagerClient::activeClients(), before + 1);
    service->enableLQMUpdate();
    WiFiSimulator::postHostedAccessPoint(kDevice, Value::dictionary({{"CHANNEL", int64_t(6)}, {"HostApEnabled", true}}));
    WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({{"LINK_CHANGED_IS_LINKDOWN", int64_t(1)}}));
    service.reset();
    EXPECT_TRUE(sink->contains("CXN_WiFiService dealloc"));
    EXPECT_EQ(kestros::net::WiFiManagerClient::activeClients(), before);
    WiFiSimulator::postLinkQuality(kDevice, Value::dictionary({{"RSSI", int64_t(-70)}}));
    WiFiSimulator::postDeviceAvailable(kDevice, Value::dictionary({{"DRIVER_AVAILABLE", true}}));
    WiFiSimulator::postWakeOnWirelessState(1);
    ASSERT_TRUE(WiFiSimulator::attachDevice(kDevice));
    drain();
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_TRUE(environment->handover->messages.empty());
    EXPECT_FALSE(sink->contains("WiFiS: Received WiFi Client Attach notification"));
}

}  // namespace
}  // namespace coexordd

namespace coexordd {
namespace {

class WiFiServiceThreadedTest : public kestros::testing::ThreadedDeviceTest {};

// Reports are applied on the hand-over queue while another manager reads the estimates from its
// own queue and the server queue writes driver settings.
TEST_F(WiFiServiceThreadedTest, ReportsSettingsAndReadsFromThreeQueues) {
    ASSERT_TRUE(WiFiSimulator::attachDevice(kDevice));
    auto sink = std::make_shared<testing::TestLogSink>();
    sink->mask = 0;  // the capture sink is not for concurrent writers
    auto environment = std::make_shared<testing::FakeEnvironment>();
    environment->handover->needLQM = true;
    auto service = CXN_WiFiService::create(sink, environment);
    service->allocateWiFiService();
    service->enableLQMUpdate();

    auto reader = kestros::dispatch::Queue::createSerial("test.reader");
    kestros::dispatch::Group group;
    constexpr int kReports = 200;
    for (int i = 0; i < kReports; ++i) {
        service->linkQualityReport(Value::dictionary({{"RSSI", int64_t(-50 - i % 20)},
                                                      {"TXFRAMES", int64_t(100 + i)},
                                                      {"TXRETRANS", int64_t(i % 7)},
                                                      {"TXFAIL", int64_t(i % 5)},
                                                      {"RXFRAMES", int64_t(80)},
                                                      {"RXRETRYFRMS", int64_t(8)},
                                                      {"TXRATE", int64_t(65000)},
                                                      {"TXFBRATE", int64_t(26000)},
                                                      {"RXRATE", int64_t(72200)}}));
        group.async(reader, [service] {
            CXN_WiFiBandwidthRecord record{};
            service->getMinMaxAvailableRxBandwidth(record);
            (void)service->getCalculatedAvailableTxPhyBandwidth();
            (void)service->isTxPerValid();
        });
        group.async(environment->server, [service, i] { service->setRxPriThreshold(i); });
    }
    ASSERT_TRUE(group.wait(std::chrono::seconds(60)));
    environment->handover->queue->sync([] {});
    EXPECT_EQ(service->cumulativeTxFrame(), kReports * 100 + kReports * (kReports - 1) / 2);
    EXPECT_EQ(WiFiSimulator::coexistenceWrites(kDevice).size(), size_t(kReports));
    environment->handover->queue->sync([&] { EXPECT_EQ(environment->handover->messages.size(), size_t(kReports)); });
    service.reset();
}

}  // namespace
}  // namespace coexordd
