// The link-evaluation managers as the daemon runs them: they keep the Wi-Fi controller of the
// Wi-Fi client and reach its Wi-Fi manager client through it, so that the Wi-Fi link state they
// are told of lands in the client's link statistics.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_BTController.h"
#include "coexordd/Coex/CXN_WiFiClient.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/Coex/CXN_WiFiServiceInterface.h"
#include "coexordd/Coex/tests/PolicyTestSupport.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/WiFi/CXN_WiFiService.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::net::WiFiSimulator;
using kestros::plist::Value;

constexpr const char* kDevice = "en0";

Value linkStatus(int64_t status, int64_t rssi, int64_t snr) {
    Value args = status != 0 ? Value::dictionary({{"kCXO_WiFi_LINK_STATUS", status}})
                             : Value::dictionary({{"kCXO_WiFi_LINK_STATUS", int64_t(0)},
                                                  {"kCXO_CONNECTED_CHANNEL_ID", int64_t(6)},
                                                  {"kCXOM_WiFi_RSSI", rssi},
                                                  {"kCXOM_WiFi_SNR", snr}});
    return Value::dictionary({{"kMessageId", Value(uint64_t(103))}, {"kMessageArgs", std::move(args)}});
}

class LinkEvalManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(WiFiSimulator::attachDevice(kDevice));
        kestros::net::WiFiNetworkInfo info;
        info.properties = Value::dictionary({{"BSSID", "02:5e:11:0c:7a:21"},
                                             {"AP_MODE", int64_t(2)},
                                             {"CHANNEL", int64_t(6)},
                                             {"SSID_STR", "Harbour Loft"},
                                             {"RSSI", int64_t(-58)},
                                             {"SNR", int64_t(31)}});
        info.band = kestros::net::WiFiBand::Band2GHz;
        WiFiSimulator::setNetwork(kDevice, info);
        // As the daemon's start-up does.
        CXN_InstallWiFiClientFactory();
    }
    void TearDown() override {
        CXN_SetWiFiServiceFactory(nullptr);
        DeviceTest::TearDown();
    }
    static void tellManagers(const std::shared_ptr<CXN_Controller>& controller) {
        CXO_HandoverManagerSingleton().updateControllerSession(controller, 1);
        CXO_LKSLinkEvalManagerSingleton().updateControllerSession(controller, 1);
        CXO_BWEvalManagerSingleton().updateControllerSession(controller, 1);
    }
};

TEST_F(LinkEvalManagerTest, TheManagersReachTheWiFiServiceThroughTheWiFiController) {
    auto wifi = std::make_shared<CXN_WiFiController>();
    wifi->initWithConnection(nullptr, 1);
    drain();
    const std::shared_ptr<coexordd::CXN_WiFiService> service = CXO_WiFiServiceOfController(wifi);
    ASSERT_TRUE(service);
    EXPECT_FALSE(CXO_WiFiServiceOfController(std::make_shared<CXN_BTController>()));
    EXPECT_FALSE(CXO_WiFiServiceOfController(nullptr));
    EXPECT_TRUE(service->isAssociated());
    tellManagers(wifi);
    drain();

    // The platform reports the link up: the client tells the hand-over manager, which gives the
    // link's RSSI and SNR to the statistics.
    WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({}));
    drain();
    EXPECT_EQ(service->getRSSI(), -58);
    EXPECT_EQ(service->getSNR(), 31);

    // A link up told to the bandwidth manager also starts the bandwidth estimate afresh.
    service->updateRxStats(120, 30);
    ASSERT_NE(service->movingAvgRxFrame(), 0);
    CXO_BWEvalManagerSingleton().updateControllerState(linkStatus(0, -44, 36));
    drain();
    EXPECT_EQ(service->movingAvgRxFrame(), 0);
    EXPECT_EQ(service->getRSSI(), -44);
    CXO_LKSLinkEvalManagerSingleton().updateControllerState(linkStatus(0, -47, 35));
    drain();
    EXPECT_EQ(service->getRSSI(), -47);

    // A link down leaves the statistics alone.
    CXO_HandoverManagerSingleton().updateControllerState(linkStatus(3, 0, 0));
    drain();
    EXPECT_EQ(service->getRSSI(), -47);

    // Once the Wi-Fi client is gone the managers no longer reach its service.
    tellManagers(nullptr);
    drain();
    CXO_HandoverManagerSingleton().updateControllerState(linkStatus(0, -30, 40));
    drain();
    EXPECT_EQ(service->getRSSI(), -47);
}

// The Wi-Fi client tells every evaluator of a link down but only the hand-over manager of the
// link up: the companion-link evaluator's mark of the reported link down goes with the link up
// all the same, and the Wi-Fi client leaving does not set it.
TEST_F(LinkEvalManagerTest, TheReportedLinkDownEndsWithTheLinkUpTheHandoverManagerIsTold) {
    auto wifi = std::make_shared<CXN_WiFiController>();
    wifi->initWithConnection(nullptr, 1);
    drain();
    tellManagers(wifi);
    drain();
    EXPECT_FALSE(CXO_LinkEvalState().mWiFiLinkReportedDown);
    WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({{"LINK_CHANGED_IS_LINKDOWN", int64_t(1)}}));
    drain();
    EXPECT_TRUE(CXO_LinkEvalState().mWiFiLinkReportedDown);
    WiFiSimulator::postExtendedLink(kDevice, Value::dictionary({}));
    drain();
    EXPECT_FALSE(CXO_LinkEvalState().mWiFiLinkReportedDown);
    tellManagers(nullptr);
    drain();
    EXPECT_FALSE(CXO_LinkEvalState().mWiFiLinkReportedDown);
}

// A Wi-Fi controller whose client is a stand-in gives the managers no Wi-Fi service.
TEST_F(LinkEvalManagerTest, AControllerWithoutThePlatformsClientHasNoService) {
    CXN_SetWiFiServiceFactory(nullptr);
    auto wifi = std::make_shared<CXN_WiFiController>();
    wifi->initWithConnection(nullptr, 1);
    EXPECT_FALSE(CXO_WiFiServiceOfController(wifi));
    wifi->setWiFiService(std::make_shared<coexordd_testing::RecordingWiFiService>());
    EXPECT_FALSE(CXO_WiFiServiceOfController(wifi));
    tellManagers(wifi);
    CXO_HandoverManagerSingleton().updateControllerState(linkStatus(0, -30, 40));
    drain();
    tellManagers(nullptr);
    drain();
}

}  // namespace
