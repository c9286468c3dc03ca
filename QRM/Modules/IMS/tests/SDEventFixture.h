#pragma once
// The fixture of the system determination's event tests against the stand-in agent: a carrier bundle
// written on demand, and followers of the feature and notification-SMS events.
#include <optional>

#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/tests/SDRegistrationFixture.h"
#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Modules/Registration/NoBBRadioEvents.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/telephony/FNKIMSConnection.h"

namespace sdtest {

using kestros::plist::Value;

class CoreTypeCapabilities : public NoBBCapabilitiesHandler {
public:
    explicit CoreTypeCapabilities(int core) : core_(core) {}
    int getDeviceCoreType() override { return core_; }

private:
    int core_;
};

class SDEventTest : public SDRegistrationTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The carrier bundle's "IMSConfig" section.
    // The carrier bundle's "IMSConfig" section; the initial-set-up overrides and a top-level
    // "Voice" section when given.
    void carrierImsConfig(Value imsConfig, Value overrides = Value(), Value voice = Value());
    void registerOverWifi(int64_t agentServices = 3);
    uint32_t mask();
    bool bit(uint32_t b) { return mask() & (1u << b); }

    boost::signals2::scoped_connection featureConnection, dcnConnection;
    std::vector<std::pair<bool, bool>> featureEvents;
    std::vector<std::pair<int, int>> dcn;
    int files = 0;
};

}  // namespace sdtest
