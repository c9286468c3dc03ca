#pragma once

// The Wi-Fi data path fixture: the real controller and driver inside the daemon's data service,
// each context's tunnel over the in-process simulated ePDG.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/IWLANDataContext.h"
#include "QRM/Modules/Data/TechDataDriver.h"
#include "QRM/Modules/Data/WiFiKeepAliveController.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/kx/Epdg.h"
#include "kestros/kx/KX.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/HostResolver.h"
#include "kestros/net/WiFiManagerClient.h"

namespace wifidatatest {

using kestros::kx::Epdg;
using kestros::kx::EpdgScript;
using kestros::net::HostResolver;
using kestros::plist::Value;
using namespace std::chrono_literals;

constexpr const char* kImsi = "310260123456789";
constexpr const char* kImpi = "310260123456789@ims.mnc260.mcc310.3gppnetwork.org";

class WiFiDataPathTest : public datatest::DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
    void SetUp() override {
        TechDataDriver::setSubscriberSource([] { return TechSubscriber{true, kImsi, "310", "26", kImpi}; });
        DataServiceTest::SetUp();
        kestros::kx::resetForTests();
        Epdg::shared().setScript(script());
        HostResolver::setTable({{"epdg.epc.mnc026.mcc310.pub.3gppnetwork.org", {{"2001:db8::10", "192.0.2.10"}, 0ms, 0}}});
        kestros::net::WiFiManagerClient::setDeviceAttached("en0", true);
        // The collocations the data service makes when the radio module starts it.
        fillDataCollocationRegistry(2, false, controller().getQueue());
        deregister_ = event::data::controlServiceOnLowPowerModeTransistion.connect(
            [this](bool deregister) { deregisterRequests_.push_back(deregister); });
        drain();
    }
    void TearDown() override {
        deregister_.disconnect();
        controller().setConnectionActive(kDataConnectionMaskAll, false, kDataProtocolFamilyAny, "test end");
        drain();
        DataServiceTest::TearDown();
        HostResolver::clearTable();
        kestros::kx::resetForTests();
        TechDataDriver::setSubscriberSource(nullptr);
    }
    virtual EpdgScript script() const { return EpdgScript(); }

    TechDataDriver& driver() { return *controller().getTechDataDriver_sync(); }
    IWLANDataContext& tunnel(int32_t pdp) { return *driver().getTunnel(pdp); }
    bool up(int32_t pdp) { return context(pdp).getDataContextState() == kDataContextStateActive; }
    void activateInternet() {
        controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyAny, "test");
        drain();
    }
    void activateIms() {
        controller().setConnectionActive(1u << kDataConnectionIM, true, kDataProtocolFamilyAny, "ims");
        drain();
    }
    // Runs f on the tunnel's queue.
    template <typename F>
    void onQueue(F&& f) {
        controller().getQueue()->sync(std::forward<F>(f));
    }
    // The tunnel is online with its collocation for the family.
    bool online(int32_t pdp, int32_t family) {
        bool on = false;
        onQueue([&] { on = family == kDataProtocolFamilyIPv4 ? tunnel(pdp).fActivatedV4 : tunnel(pdp).fActivatedV6; });
        return on;
    }

    std::vector<bool> deregisterRequests_;
    boost::signals2::scoped_connection deregister_;
    std::vector<Value> policies(int64_t order) {
        std::vector<Value> out;
        const Value state = kestros::kx::copyState();
        for (const Value& p : state["Policies"].elements())
            if (p.getInt("Order") == order) out.push_back(p);
        return out;
    }
};

}  // namespace wifidatatest
