/*
 * Builds the carrier's answers and drives a primary through provisioning with them. SetUp points
 * the environment and the sources at lambdas that read or fill fixture members, and only then
 * makes the primary, so that its first evaluation already meets the scripted values. The event
 * helpers fire one carrier answer and drain, which means its effects can be checked as soon as
 * they return. readyForSetUp and provisionAccount chain these helpers in the order the control
 * expects. The lambdas and recording channels point back into the fixture, so TearDown lets go of
 * the primary while the fixture's members are still alive.
 */
#include "QRM/Modules/PhoneServices/tests/DrumvelPrimaryProvisioningFixture.h"

#include "kestros/usernotif/Alert.h"


namespace phone_services_testing {

// The token list is set even when it is empty; a test that needs an answer with no list at all
// must reset the field. Three subscriber ids and two gateway logins come along whatever the number
// of tokens.
entitlements::AuthenticationResponseData authAnswer(std::vector<std::string> tokens) {
    entitlements::AuthenticationResponseData a;
    a.serviceTokens = tokens;
    a.subscriberIds = std::vector<std::string>{"sub-0", "sub-1", "sub-2"};
    a.msChapCredentials = std::vector<entitlements::MSChapCredentials>{{"gw-0", "gwpass-0"}, {"gw-1", "gwpass-1"}};
    a.gatewayAddress = "epdg.example";
    a.connectivityAuthType = "EAP-AKA";
    return a;
}

// The index is appended as text, so values of i from 0 to 9 keep the imsi at 15 digits: i = 1
// gives 310150000000001. The password's fixed prefix is what a test searches the log for.
entitlements::DrumvelIMSCredential credential(int i) {
    entitlements::DrumvelIMSCredential c;
    c.sipUserName = "user-" + std::to_string(i) + "@ims.example";
    c.sipPassword = "SECRETPASS" + std::to_string(i);
    c.imsi = "31015000000000" + std::to_string(i);
    c.publicId = "sip:+1555123000" + std::to_string(i) + "@ims.example";
    return c;
}

// Code and contents are independent, so a failing code can still carry an entry. With an entry and
// sets = 0 the credential list is present but empty; without an entry the answer holds a status
// and nothing for the entitlement type.
std::shared_ptr<const entitlements::GetProvisioningResults> provisioning(int code, size_t sets, bool withEntry) {
    auto r = std::make_shared<entitlements::GetProvisioningResults>();
    r->hasStatus = true;
    r->status = code;
    if (withEntry) {
        entitlements::ProvisioningData d;
        d.credentials.emplace();
        for (size_t i = 0; i < sets; ++i) d.credentials->push_back(credential(int(i)));
        d.serviceManagementUrl = entitlements::ServiceManagementUrl{"https://sheet.example/", std::string("pd")};
        r->data[kEntitlementTypeDrumvel] = d;
    }
    return r;
}

std::shared_ptr<const entitlements::SetProvisioningResults> setAnswer(int code) {
    auto r = std::make_shared<entitlements::SetProvisioningResults>();
    r->hasStatus = true;
    r->status = code;
    return r;
}

void DrumvelPrimaryProvisioningTest::SetUp() {
    DeviceTest::SetUp();
    FNKLogServer::instance();
    drain();
    // Capture starts after the drain, which keeps lines logged by the base set-up's queued work
    // out of the tests' counts.
    psLog = capturePhoneServicesLog();
    auto& env = answerAsPhone(kEntitlementMaskVoWiFi | (1u << kEntitlementTypeDrumvel));
    env.copyCarrierIMSConfigValue = [](const std::string& key) -> std::optional<Value> {
        if (key == "EnableDrumvelByDefault") return Value(true);
        return std::nullopt;
    };
    auto& src = drumvelPrimarySources();
    src.requestGetProvisioning = [this](uint32_t mask) { getRequests.push_back(mask); };
    src.requestSetProvisioning = [this](const IMSCredentialsInfo& r) { setRequests.push_back(r); };
    // Keys are joined as domain/key, the form in which tests fill the carrier map. The map is read
    // on each call, so a test can change a value after SetUp; a missing entry gives no value.
    src.carrierValue = [this](const std::string& domain, const std::string& key) -> std::optional<Value> {
        auto it = carrier.find(domain + "/" + key);
        if (it == carrier.end()) return std::nullopt;
        return it->second;
    };
    src.usingOMADM = [] { return false; };
    src.omadmHasIMSCredentials = [] { return false; };
    src.omadmCredentials = [] { return DrumvelOmadmSlots{}; };
    src.startOmadmSession = [] {};
    // The last string begins with 310, the country code that the published configuration is
    // expected to show as carrierMCC.
    src.subscriberInfo = [] { return DrumvelSubscriberInfo{"sip:ims.example", {"pcscf.example"}, "310150123456789"}; };
    src.primarySubscriberId = [] { return std::string("primary-sub"); };
    src.entitlementServerAddress = [] { return std::string("https://entitlements.example/"); };
    src.versionString = [] { return std::string("Fonika-1"); };
    src.emergencyNumbers = [] { return std::map<int, std::vector<std::string>>{{0, {"911", "112"}}}; };
    src.carrierBundleName = [this] { return carrierBundle; };
    src.defaultBundleName = [] { return std::string(); };
    src.carrierBundleDirectory = [] { return std::string(); };
    // The counter goes up before use: the first secret is 32 bytes of 1, the second 32 bytes of 2.
    // Secrets must differ, because a test checks that one slot's secret does not open another
    // slot.
    src.makeSlotSecret = [this] { return Bytes(32, uint8_t(++secretsMade)); };
    src.isWapi = [] { return false; };
    // The title is recorded, but the alert is not answered here. The callback is kept in
    // answerAlert, so a test decides when the default response arrives.
    src.showAvailabilityAlert = [this](const std::string& title, const std::string&, const std::string&,
                                       std::function<void(int32_t)> answered) {
        alerts.push_back(title);
        answerAlert = [answered] { answered(kestros::usernotif::kAlertDefaultResponse); };
        return true;
    };
    DrumvelPrimaryControl::answerAvailabilityAlertForTests();
    // Storage and the relay channels share one crypto object, so an active account set through
    // either side applies to both.
    PhoneServicesStorage::instance()->setTransformer(crypto);
    DrumvelPrimaryControl::setChannelInstallerForTests([this](DrumvelPrimaryControl& c) {
        c.installChannelsForTests(crypto, std::make_unique<RecordingSync>(&records),
                                  std::make_unique<RecordingSync>(&messages));
    });
    primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
    // The start runs on the primary's own queue and onQueue drains, so init_sync has finished and
    // the device id is set by the time a test body begins.
    onQueue([&] {
        primary->init_sync();
        relay().setLocalDeviceIdForTests(kDevice);
    });
}

// The primary is released and its queue drained before the base class is torn down, since queued
// work may still call the lambdas that capture this fixture.
void DrumvelPrimaryProvisioningTest::TearDown() {
    primary.reset();
    drain();
    DrumvelPrimaryControl::answerAvailabilityAlertForTests();
    DeviceTest::TearDown();
}

void DrumvelPrimaryProvisioningTest::entitle(entitlements::EntitlementStatus status) {
    entitlements::EntitlementResults r;
    r.setStatus(kEntitlementTypeDrumvel, status);
    event::entitlements::entitlement_changed.fire({}, {}, {}, r);
    drain();
}

void DrumvelPrimaryProvisioningTest::goodAccount() {
    auto r = std::make_shared<entitlements::GetPSASResult>();
    r->hasStatus = true;
    r->status = STATUS_SUCCESS;
    r->addressStatus = r->tcStatus = r->provisioningStatus = 1;
    event::entitlements::registered_location_status_update.fire(entitlements::Complete, r);
    drain();
}

void DrumvelPrimaryProvisioningTest::authenticate(std::vector<std::string> tokens) {
    event::entitlements::authentication_response_data.fire(authAnswer(std::move(tokens)));
    drain();
}

// The cause is fixed to Complete and the entry is present. A test that needs another cause, or an
// answer without an entry, fires the event itself.
void DrumvelPrimaryProvisioningTest::answerGet(int code, size_t sets) {
    event::entitlements::get_provisioning_update.fire(entitlements::Complete, provisioning(code, sets));
    drain();
}

void DrumvelPrimaryProvisioningTest::answerSet(int code) {
    event::entitlements::set_drumvel_provisioning_update.fire(entitlements::Complete, setAnswer(code));
    drain();
}

void DrumvelPrimaryProvisioningTest::readyForSetUp(std::vector<std::string> tokens) {
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    entitle(entitlements::Allowed);
    goodAccount();
    authenticate(std::move(tokens));
}

// Both size checks count requests since SetUp, so this works once per test and only before other
// requests were made. A failed ASSERT leaves this helper but not the calling test, which is why
// callers check the configuration themselves.
void DrumvelPrimaryProvisioningTest::provisionAccount(size_t sets, std::vector<std::string> tokens) {
    readyForSetUp(std::move(tokens));
    ASSERT_EQ(setRequests.size(), 1u);
    answerSet(STATUS_SUCCESS);
    ASSERT_EQ(getRequests.size(), 1u);
    answerGet(STATUS_SUCCESS, sets);
}

void DrumvelPrimaryProvisioningTest::ask(const std::string& sender) {
    auto batch = Value::dictionary(
        {{"message.", Value::dictionary({{"cmd", Value("requestIndividualSecret")}, {"sender", Value(sender)}})}});
    onQueue([&] { relay().handleMessages(batch, Value::array({Value("message.")})); });
}

// Counts messages addressed to the device whatever they contain, repeats included; the comparison
// adds 1 for a match and 0 otherwise.
size_t DrumvelPrimaryProvisioningTest::secretsSentTo(const std::string& device) const {
    size_t n = 0;
    for (const auto& [d, m] : messages.messages) n += d == device;
    return n;
}

}  // namespace phone_services_testing
