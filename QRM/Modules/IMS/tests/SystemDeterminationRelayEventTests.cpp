// The system determination on a secondary device and around the relay: relayed values, the phone
// number, subscription changes, the relay feature.
#include "QRM/Modules/IMS/tests/SDEventFixture.h"

using namespace sdtest;

namespace {

// A primary device must never consult the relayed source, while a secondary one consults it alone.
// The checks run in that order, with the same source and bundle installed throughout and just the
// device role switched between them.
TEST_F(SDEventTest, ASecondaryDeviceReadsTheRelayedValuesWithoutTheSection) {
    std::vector<std::string> asked;
    ims::config::setRelayedValueSource([&asked](const std::vector<std::string>& path) -> std::optional<Value> {
        asked.push_back(ims::config::formatPath(path));
        // This is the one relayed value. For other paths the source answers with nothing, which
        // makes the reader use the default its caller passed.
        if (path == std::vector<std::string>{"SIM", "IgnoreISIM"}) return Value(true);
        return std::nullopt;
    });
    // The bundle says false where the relay says true for IgnoreISIM, so the value read back shows
    // which of the two answered.
    carrierImsConfig(Value::dictionary({{"SIM", Value::dictionary({{"IgnoreISIM", false}, {"UseMDNFromCSIM", true}})}}));
    EXPECT_FALSE(ims::config::readBool("SIM", "IgnoreISIM", true)) << "a primary device reads its own bundle";
    EXPECT_TRUE(ims::config::readBool("SIM", "UseMDNFromCSIM", false));
    EXPECT_TRUE(asked.empty());
    getProductCapabilities().fPhoneServicesSecondary = true;
    EXPECT_TRUE(ims::config::readBool("SIM", "IgnoreISIM", false));
    // The bundle still holds true for this key, so false means that a secondary device does not
    // fall back to its own bundle.
    EXPECT_FALSE(ims::config::readBool("SIM", "UseMDNFromCSIM", false)) << "nothing relayed: the default";
    // Paths are compared in the order asked, one per read; formatPath puts a dot after each
    // component, the last included.
    EXPECT_EQ(asked, (std::vector<std::string>{"SIM.IgnoreISIM.", "SIM.UseMDNFromCSIM."}));
    EXPECT_FALSE(ims::config::CopyIMSConfigInitialValue({"Voice", "EnableVolteByDefault"}, std::nullopt));
}

TEST_F(SDEventTest, ThePhoneNumberSetsItsBitAndNeverReachesTheLog) {
    onQueue([](SystemDeterminationManager& sd) {
        // The bit is cleared first, so that finding it set below can only come from the number
        // update.
        sd.setRegMaskBit_sync(kRegMaskMSISDNPresent, false);
        sd.handleMsisdnUpdate_sync(std::string("+15551234567"));
    });
    EXPECT_TRUE(bit(kRegMaskMSISDNPresent));
    EXPECT_TRUE(logged("Received phone number: "));
    // The digits are searched without the "+1", so the number would be found in the log with or
    // without its prefix.
    EXPECT_FALSE(logged("5551234567"));
    carrierImsConfig(Value::dictionary({{"SIM", Value::dictionary({{"UseMDNFromCSIM", true}})}}));
    onQueue([](SystemDeterminationManager& sd) {
        sd.handleMsisdnUpdate_sync(std::nullopt);  // ignored: the carrier takes the CDMA MDN
        sd.handleMdnUpdate_sync(std::nullopt);
    });
    EXPECT_TRUE(logged("Received no phone number: "));
}

TEST_F(SDEventTest, ASubscriptionChangeProceedsAtOnceOrAfterTheDeregistration) {
    int proceeded = 0;
    // Declared after the counter it captures, the connection is destroyed first.
    boost::signals2::scoped_connection c = event::global::ProceedWithSubscriptionChange.connect([&proceeded] { ++proceeded; });
    // Nothing is registered yet, so the change has no de-registration to wait for and proceeds
    // within this drain.
    event::global::subscriptionChanged.fire();
    drain();
    EXPECT_EQ(proceeded, 1);
    registerOverWifi();
    event::global::subscriptionChanged.fire();
    drain();
    EXPECT_EQ(proceeded, 1) << "waits for the de-registration";
    EXPECT_EQ(requestsNamed("kRegDeRegister").size(), 1u);
    // Losing the PDP releases the waiting change even though the agent confirmed nothing: the
    // counter goes from 1 to 2.
    onQueue([](SystemDeterminationManager& sd) { sd.handleImsPdpInactive_sync(); });
    EXPECT_EQ(proceeded, 2);

    // The agent's confirmation forces the PDN down, and the change goes on with that request.
    registerOverWifi();
    event::global::subscriptionChanged.fire();
    drain();
    EXPECT_EQ(proceeded, 2);
    agent->play(kIMSEventRegistrationTerminated, nullptr);
    drain();
    EXPECT_EQ(proceeded, 3);
}

TEST_F(SDEventTest, TheRelayFeatureTellsTheAgentOnceAndMovesTheMaskOnlyOnAChange) {
    m->setRelayFeatureOnly(true);
    drain();
    EXPECT_EQ(requestsNamed("kSetDrumvelEnabled").size(), 1u);
    EXPECT_FALSE(bit(kRegMaskSimFiles)) << "the primary device's flag alone leaves the mask";
    // The flag is already on from the call above. Although an identity now comes with it, no
    // second request goes out and both mask bits stay clear.
    m->setRelayCallingSupport(true, identity("p"));
    drain();
    EXPECT_EQ(requestsNamed("kSetDrumvelEnabled").size(), 1u);
    EXPECT_FALSE(bit(kRegMaskSimFiles)) << "the flag did not change";
    EXPECT_FALSE(bit(kRegMaskMSISDNPresent));
    onQueue([](SystemDeterminationManager& sd) { EXPECT_TRUE(sd.getFeatureState_sync().vowifiSupport); });

    // Off and on again makes two real changes. With the first request that gives three, so index 2
    // below is the final switch-on.
    m->setRelayCallingSupport(false, {});
    drain();
    m->setRelayCallingSupport(true, identity("p"));
    drain();
    EXPECT_TRUE(bit(kRegMaskSimFiles));
    EXPECT_TRUE(bit(kRegMaskMSISDNPresent));
    auto sent = requestsNamed("kSetDrumvelEnabled");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(qpc_dictionary_get_bool(sent[2], "kDrumvelEnable"));
}

TEST_F(SDEventTest, AHysteresisThatIsNoNumberIsNone) {
    registerOverWifi();
    CapabilitiesHandler::setInstance(std::make_shared<CoreTypeCapabilities>(4));
    // Text where a number of seconds is expected counts as 0, which the logged line shows.
    carrierImsConfig(Value::dictionary({{"SMS", Value::dictionary({{"DCN", Value::dictionary({{"hysteresisTimeout", "abc"}})}})}}));
    onQueue([](SystemDeterminationManager& sd) { sd.startNotificationSmsHysteresis_sync(); });
    EXPECT_TRUE(logged("Starting notification sms hysteresis timer [0 seconds] upon deregistration"));
}

}  // namespace
