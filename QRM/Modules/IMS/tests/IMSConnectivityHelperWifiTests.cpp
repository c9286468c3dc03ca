// The Wi-Fi IMS connectivity helper against a recording manager: availability from Wi-Fi, the
// cellular Internet connection, the iRAT link and the user's restriction; bearer up and down on
// either transport; bring-downs deferred past a call; the announcements at start and stop.
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"

#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

constexpr int32_t kImsCategory = 1;  // the iRAT category of the IMS connection

struct RecordingManager : IMSConnHelperManagerInterface {
    std::vector<std::string> calls;
    void connectivityUp() override { calls.push_back("up"); }
    void connectivityDown() override { calls.push_back("down"); }
    void handleImsPdpActive(bool onIWLAN) override { calls.push_back(onIWLAN ? "pdp-active-wifi" : "pdp-active-cell"); }
    void handleImsPdpInactive() override { calls.push_back("pdp-inactive"); }
    void bringDownIMS() override { calls.push_back("bring-down"); }
    size_t count(const std::string& c) const { return size_t(std::count(calls.begin(), calls.end(), c)); }
};

class WifiHelperTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        log = capturePhoneServicesLog();
        setTechSettingsForTests(Value::dictionary({{"SupportOverCell", Value(true)}, {"5wiServiceMask", Value::integer(int64_t(5))}}));
        prefs = event::ims::updateImsPref.connect([this](uint64_t mask, bool) { imsPrefs.push_back(mask); });
        proxies = event::data::proxyUpdate.connect([this](ProxyAddressList, uint32_t mask, int32_t context) {
            proxyMasks.emplace_back(mask, context);
        });
        queue = kestros::dispatch::Queue::createSerial("ims.helper.test");
        helper = std::static_pointer_cast<IMSConnectivityHelperWifi>(IMSConnectivityHelperWifi::create(manager, queue));
    }
    void TearDown() override {
        prefs.disconnect();
        proxies.disconnect();
        helper.reset();
        drain();
        setTechSettingsForTests(std::nullopt);
        DeviceTest::TearDown();
    }
    template <class F>
    void onQueue(F f) {
        queue->async(f);
        drain();
    }
    void start() { onQueue([&] { helper->startUsing(); }); }
    void linkTo(int32_t link) { event::data::iRatChange.fire(kImsCategory, link, 0); }
    void cellInternet(bool available) {
        std::vector<DataConnectionAvailability> table(kDataConnectionIM + 1);
        table[kDataConnectionInternet].available = available;
        event::data::connectionAvailability.fire(true, table);
    }

    std::shared_ptr<PhoneServicesLogCapture> log;
    RecordingManager manager;
    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<IMSConnectivityHelperWifi> helper;
    boost::signals2::scoped_connection prefs, proxies;
    std::vector<uint64_t> imsPrefs;
    std::vector<std::pair<uint32_t, int32_t>> proxyMasks;
};

TEST_F(WifiHelperTest, WifiLinkBringsIMSUpOnceAndWifiLossTakesItDown) {
    start();
    linkTo(kDataContextTech);
    event::global::wifiAvailable.fire(true);
    drain();
    EXPECT_EQ(manager.count("up"), 1u);
    onQueue([&] { helper->acitvatePDN(); });
    EXPECT_EQ(helper->getTransportType(), kDataContextTech);
    EXPECT_EQ(manager.count("pdp-active-wifi"), 1u);
    onQueue([&] { helper->acitvatePDN(); });
    EXPECT_EQ(manager.count("pdp-active-wifi"), 1u);
    EXPECT_TRUE(log->contains("acitvatePDN: Data is in activating or already up on"));

    onQueue([&] { EXPECT_EQ(helper->getNetworkInterface(), "en0"); });
    event::data::wakeOnWifiChanged.fire(true, "en5");
    drain();
    onQueue([&] { EXPECT_EQ(helper->getNetworkInterface(), "en5"); });

    const size_t downs = manager.count("down");
    event::global::wifiAvailable.fire(false);
    drain();
    EXPECT_EQ(helper->getTransportType(), kDataContextUnknown);
    EXPECT_EQ(manager.count("pdp-inactive"), 1u);
    EXPECT_EQ(manager.count("down"), downs + 1);
    onQueue([&] { EXPECT_EQ(helper->getNetworkInterface(), ""); });
}

TEST_F(WifiHelperTest, NothingToActivateWithoutConnectivity) {
    start();
    linkTo(kDataContextTech);
    drain();
    onQueue([&] { helper->acitvatePDN(); });
    EXPECT_EQ(helper->getTransportType(), kDataContextUnknown);
    EXPECT_TRUE(log->contains("No connectivity to activate PDN right now."));
}

TEST_F(WifiHelperTest, CellularLinkHoldsTheInternetConnectionUntilItFails) {
    start();
    linkTo(kDataContextBB);
    cellInternet(true);
    drain();
    ASSERT_TRUE(helper->canActivate());
    onQueue([&] { helper->acitvatePDN(); });
    EXPECT_EQ(helper->getTransportType(), kDataContextBB);
    EXPECT_TRUE(helper->holdsCellularAssertion());
    EXPECT_EQ(manager.count("pdp-active-wifi"), 0u) << "up only once the Internet connection is";
    // Another connection's state changes nothing; the Internet connection's does.
    event::global::pdpContextStateChange.fire(1, packet::kActive, int(1u << kDataConnectionIM), false, kIPFamilyV4);
    drain();
    EXPECT_EQ(manager.count("pdp-active-wifi"), 0u);
    event::global::pdpContextStateChange.fire(0, packet::kActive, int(kDataConnectionMaskInternet), false, kIPFamilyV4);
    drain();
    EXPECT_EQ(manager.count("pdp-active-wifi"), 1u) << "SIP/TLS over cellular registers as Wi-Fi calling";
    EXPECT_EQ(manager.count("pdp-active-cell"), 0u);
    event::data::pdpContextActivateError.fire(0, QRMError(33), kDataConnectionMaskInternet, IPFamily(1));
    drain();
    EXPECT_EQ(manager.count("pdp-inactive"), 1u);
    EXPECT_FALSE(helper->holdsCellularAssertion());
    EXPECT_EQ(helper->getTransportType(), kDataContextUnknown);
    EXPECT_TRUE(log->contains(std::string("Activate error for internet Pdn =") + QRMErrorString(33)))
        << "the error by its name";
}

TEST_F(WifiHelperTest, LinkChangeDuringACallWaitsForItsEnd) {
    start();
    linkTo(kDataContextTech);
    event::global::wifiAvailable.fire(true);
    drain();
    onQueue([&] { helper->acitvatePDN(); });
    event::data::iRatChange.fire(kImsCategory + 1, kDataContextBB, 0);  // another category
    drain();
    EXPECT_EQ(manager.count("bring-down"), 0u);
    event::global::active.fire();
    linkTo(kDataContextBB);
    drain();
    EXPECT_EQ(manager.count("bring-down"), 0u);
    EXPECT_TRUE(log->contains("handleiRatChange_sync: There is an active call, do nothing."));
    event::global::inactive.fire();
    drain();
    EXPECT_EQ(manager.count("bring-down"), 1u);
}

TEST_F(WifiHelperTest, CellularReportsThatDoNotConcernTheBearerChangeNothing) {
    start();
    linkTo(kDataContextBB);
    cellInternet(true);
    drain();
    ASSERT_TRUE(helper->canActivate());
    const size_t downs = manager.count("down");
    // An availability report without the Internet connection's entry is dropped with an error.
    event::data::connectionAvailability.fire(true, std::vector<DataConnectionAvailability>{});
    drain();
    EXPECT_TRUE(log->contains("handleConnectionAvailability: Connection vector doesn't contain information for "
                              "Internet data connection"));
    EXPECT_TRUE(helper->canActivate());
    onQueue([&] { helper->acitvatePDN(); });
    event::global::pdpContextStateChange.fire(0, packet::kActive, int(kDataConnectionMaskInternet), false, kIPFamilyV4);
    drain();
    ASSERT_EQ(helper->getTransportType(), kDataContextBB);
    // An activation error of another connection leaves the bearer up.
    event::data::pdpContextActivateError.fire(0, QRMError(33), 1 << kDataConnectionIM, IPFamily(1));
    drain();
    EXPECT_EQ(helper->getTransportType(), kDataContextBB);
    EXPECT_EQ(manager.count("pdp-inactive"), 0u);
    // Losing the cellular Internet connection's availability withdraws IMS connectivity.
    cellInternet(false);
    drain();
    EXPECT_TRUE(log->contains("handleConnectionAvailability: Cellular Internet is NOT available."));
    EXPECT_FALSE(helper->canActivate());
    EXPECT_EQ(manager.count("down"), downs + 1);
    // The connection going down ends the bearer.
    event::global::pdpContextStateChange.fire(0, packet::kInactive, int(kDataConnectionMaskInternet), false, kIPFamilyV4);
    drain();
    EXPECT_EQ(helper->getTransportType(), kDataContextUnknown);
    EXPECT_EQ(manager.count("pdp-inactive"), 1u);
}

TEST_F(WifiHelperTest, OverCellularIMSBindsToTheInternetConnectionsInterface) {
    struct InterfaceDataService : DataServiceInterface {
        std::string getNetworkInterfaceByConnection(uint32_t type) override {
            return type == kDataConnectionInternet ? "pdp_ip3" : "pdp_ip9";
        }
    };
    setSharedDataService(std::make_shared<InterfaceDataService>());
    start();
    linkTo(kDataContextBB);
    cellInternet(true);
    drain();
    onQueue([&] { helper->acitvatePDN(); });
    event::global::pdpContextStateChange.fire(0, packet::kActive, int(kDataConnectionMaskInternet), false, kIPFamilyV4);
    drain();
    ASSERT_EQ(helper->getTransportType(), kDataContextBB);
    onQueue([&] { EXPECT_EQ(helper->getNetworkInterface(), "pdp_ip3"); });
    setSharedDataService(nullptr);
    onQueue([&] { EXPECT_EQ(helper->getNetworkInterface(), "") << "no data service, no interface"; });
}

TEST(WifiHelperRestriction, VideoCallingRestrictionOnlyCountsWithoutVoice) {
    auto entry = [](const char* id, bool allowed) {
        return Value::dictionary({{"bundleID", Value(std::string(id))}, {"dataAllowed", Value(allowed)}});
    };
    struct Case {
        Value apps;
        bool voice;
        bool allows;
    };
    const Case cases[] = {
        {Value::array({entry("COM.QUILLON.VISORAL", false)}), false, false},
        {Value::array({entry("com.quillon.visoral", true)}), false, true},
        {Value::array({entry("com.quillon.visoral", false)}), true, true},
        {Value::array({entry("com.example.other", false)}), false, true},
        {Value::array({Value(std::string("junk"))}), false, true},
        {Value(std::string("not a list")), false, true},
    };
    for (const auto& c : cases) EXPECT_EQ(userAllowsIWLanOverCell(c.apps, c.voice), c.allows) << c.apps.description();
}

TEST_F(WifiHelperTest, RestrictionOverCellularBringsIMSDown) {
    auto& caps = getProductCapabilities();
    const bool voice = caps.fSupportsVoice;
    caps.fSupportsVoice = false;
    start();
    linkTo(kDataContextBB);
    cellInternet(true);
    drain();
    onQueue([&] { helper->acitvatePDN(); });
    onQueue([&] {
        helper->onRestrictedAppsChanged(Value::array({Value::dictionary(
            {{"bundleID", Value(std::string("com.quillon.visoral"))}, {"dataAllowed", Value(false)}})}));
    });
    EXPECT_EQ(manager.count("bring-down"), 1u);
    EXPECT_FALSE(helper->canActivate());
    caps.fSupportsVoice = voice;
}

TEST_F(WifiHelperTest, StartAnnouncesThePreferenceAndStopWithdrawsIt) {
    start();
    ASSERT_EQ(imsPrefs, std::vector<uint64_t>{5});
    ASSERT_EQ(proxyMasks.size(), 1u);
    EXPECT_EQ(proxyMasks[0], (std::pair<uint32_t, int32_t>{1u << kDataConnectionIM, kDataContextTech}));
    EXPECT_GT(helper->subscriptionCount(), 0u);
    onQueue([&] { helper->stopUsing(); });
    EXPECT_EQ(imsPrefs.back(), 0u);
    EXPECT_EQ(helper->subscriptionCount(), 0u);
    // Only the interface-name subscription outlives stop.
    event::global::wifiAvailable.fire(true);
    event::data::wakeOnWifiChanged.fire(true, "en7");
    drain();
    EXPECT_EQ(manager.count("up"), 0u);
    linkTo(kDataContextTech);
    drain();
    start();
    event::global::wifiAvailable.fire(true);
    linkTo(kDataContextTech);
    drain();
    onQueue([&] { helper->acitvatePDN(); });
    onQueue([&] { EXPECT_EQ(helper->getNetworkInterface(), "en7"); });
}

}  // namespace
