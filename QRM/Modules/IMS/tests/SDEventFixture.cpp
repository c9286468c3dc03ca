// The event fixture, compiled once for all the event test files.
#include "QRM/Modules/IMS/tests/SDEventFixture.h"

namespace sdtest {

void SDEventTest::SetUp() {
    SDRegistrationTest::SetUp();
    featureConnection = event::data::ImsFeatureChanged.connect([this](bool cellular, bool wifi) {
        std::lock_guard lock(eventsMutex);
        featureEvents.emplace_back(cellular, wifi);
    });
    dcnConnection = event::smsevents::triggerDCN.connect([this](sms::NCNStatusSignalingType d, sms::NCNStatusCallType t) {
        std::lock_guard lock(eventsMutex);
        dcn.emplace_back(d, t);
    });
}

void SDEventTest::TearDown() {
    featureConnection.disconnect();
    dcnConnection.disconnect();
    CapabilitiesHandler::setInstance(nullptr);
    CarrierSettings::getInstance()->unloadAll();
    ims::config::setRelayedValueSource(nullptr);
    getProductCapabilities().fPhoneServicesSecondary = false;
    SDRegistrationTest::TearDown();
}

void SDEventTest::carrierImsConfig(Value imsConfig, Value overrides, Value voice) {
    std::vector<kestros::plist::Entry> entries{{"IMSConfig", std::move(imsConfig)}};
    if (!overrides.isNull()) entries.emplace_back("InitialSetupOverrides", std::move(overrides));
    if (!voice.isNull()) entries.emplace_back("Voice", std::move(voice));
    const auto path = root() / ("carrier" + std::to_string(++files) + ".plist");
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary(std::move(entries)), kestros::plist::Format::Xml).ok());
    auto settings = CarrierSettings::getInstance();
    settings->reloadPreferences(kCarrierBundleDomain, path.string());
    settings->flush();
}

void SDEventTest::registerOverWifi(int64_t agentServices) {
    qualifyOverWifi();
    playRegistrationActive(agentServices);
    ASSERT_TRUE(registered());
}

uint32_t SDEventTest::mask() {
    uint32_t out = 0;
    onQueue([&out](SystemDeterminationManager& sd) { out = sd.getRegMask_sync(); });
    return out;
}

}  // namespace sdtest
