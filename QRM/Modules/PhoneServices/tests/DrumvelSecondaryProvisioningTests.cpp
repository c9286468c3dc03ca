// Relay calling on a secondary device from the primary's records to a running service: the
// account and slot found, the individual secret asked for and used, the credentials, the
// certificate request and the carrier's set-provisioning answer, the compiled local carrier
// bundle and IMS identities, the relay emergency numbers, the restart with what was stored, and
// the popup when the service cannot come up.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/Data/DataSettings.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/DrumvelTestChannels.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Relay/NimbrelCertificates.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/root/Root.h"
#include "kestros/security/Key.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
using Record = std::optional<Value>;
namespace sec = kestros::security;

const std::string kAccount(40, 'a');
const char* kWrist = "dev-wrist";
const char* kPhone = "dev-phone";

// Records pass as they are: the sealing is the crypto service's business, tested there.
class ClearCrypto : public NimbrelCryptoService {
public:
    void startKeyExchange(kestros::dispatch::QueuePtr, SecretsChanged) override {}
    void setActiveSecret(const std::string&) override {}
    void importSecret(const std::string&, const std::vector<uint8_t>&) override {}
    void forceResyncSecret() override {}
    std::optional<Value> encrypt(const std::string&, const std::optional<Value>& v) override { return v; }
    std::optional<Value> decrypt(const std::string&, const std::optional<Value>& v,
                                 const std::optional<std::string>&) override {
        return v;
    }
};

class ClearTransformer : public PhoneServicesValueTransformer {
public:
    std::optional<Value> encrypt(const std::string&, const Value& v) override { return v; }
    std::optional<Value> decrypt(const std::string&, const Value& v, const std::optional<std::string>&) override {
        return v;
    }
};

using phone_services_testing::RecordingSync;
using phone_services_testing::Sent;

// A certificate for the public key of a PEM request, issued by a throw-away CA.
std::string issueFor(const std::string& csrPem, const std::string& cn) {
    BIO* in = BIO_new_mem_buf(csrPem.data(), int(csrPem.size()));
    X509_REQ* req = PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!req) return {};
    EVP_PKEY* subjectKey = X509_REQ_get_pubkey(req);
    auto ca = *sec::Key::generateRsa(2048);
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, subjectKey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Relay CA"), -1, -1, 0);
    X509_set_issuer_name(x, issuer);
    X509_sign(x, static_cast<EVP_PKEY*>(ca.nativeHandle()), EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, x);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    std::string pem(data, size_t(n));
    BIO_free(out);
    X509_NAME_free(issuer);
    X509_free(x);
    EVP_PKEY_free(subjectKey);
    X509_REQ_free(req);
    return pem;
}

class DrumvelSecondaryProvisioningTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A wrist device: its emergency register takes the relay lists.
        getProductCapabilities().fPhoneServicesSecondary = true;
        EmergencyNumbers::resetInstanceForTesting();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        auto& env = phoneServicesEnvironment();
        env.sendClientEvent = [this](int32_t event, const Value&) { events.push_back(event); };
        env.deviceAnswer = [](const std::string&) -> std::optional<std::string> { return std::string("Watch"); };
        env.requestRelayAccountStatus = [this](const std::string&, const std::string& sip) { accountRequests.push_back(sip); };
        env.setVoWiFiServiceEnabledByUser = [](bool) {};
        env.provisionRelayEntitlements = [this](const std::string& sub, const std::string& token) {
            provisioned.emplace_back(sub, token);
        };
        env.requestRelayGetProvisioning = [this] { ++getProvisioningRequests; };
        env.requestRelaySetProvisioning = [this](const IMSCredentialsInfo& r) { setRequests.push_back(r); };
        env.resetDataApns = [this] { ++apnResets; };
        env.setRelayCallingSupport = [this](bool on, const std::optional<IMSInfo>& info) {
            support.emplace_back(on, info);
        };
        env.showAlert = [this](const PhoneServicesAlert& a, std::function<void(bool)>) { alerts.push_back(a); };
        env.localizedString = [](const std::string&, const std::string&) -> std::optional<std::string> {
            return std::nullopt;
        };
        mtx::metrics::initMTXMetrics(8);
        mtx::metrics::getMetricsServerConnection()->deliverConfigChange({kDrumvelHomeCarrierMetricId}, {});
        DrumvelSecondaryControl::setChannelInstallerForTests([sent = sent](DrumvelSecondaryControl& c) {
            PhoneServicesStorage::instance()->setTransformer(std::make_shared<ClearTransformer>());
            c.installChannelsForTests(std::make_shared<ClearCrypto>(), std::make_unique<RecordingSync>(sent),
                                      std::make_unique<RecordingSync>(sent));
        });
    }
    void TearDown() override {
        secondary.reset();
        drain();
        PhoneServicesStorage::instance()->setTransformer(nullptr);
        EmergencyNumbers::resetInstanceForTesting();
        DeviceTest::TearDown();
    }
    void make() {
        secondary = std::make_shared<PhoneServicesSecondary>("Watch5,1");
        relay().setDeviceIdSourceForTests([] { return std::optional<std::string>(kWrist); });
        onQueue([&] { secondary->init_sync(); });
    }
    void restart() {
        secondary.reset();
        drain();
        make();
    }
    template <class F>
    void onQueue(F f) {
        secondary->getQueue()->async(f);
        drain();
    }
    DrumvelSecondaryControl& relay() { return *secondary->drumvel(); }
    void store(const std::string& key, const Value& v) { PhoneServicesStorage::instance()->setValue(key, v); }

    // The primary's records for the account with this device in slot 0.
    void storePrimaryRecords(const std::vector<uint8_t>& secret, bool epdgFromEntitlements = true,
                             bool commonCredentials = true) {
        const std::string ver = "3.3";
        auto slot = Value::dictionary(
            {{"imsIndividualCredentials",
              Value::dictionary({{"username", Value(std::string("user@ims.example"))},
                                 {"password", Value(std::string("pw-1"))},
                                 {"imsi", Value(std::string("310150000000001"))},
                                 {"apn", Value(std::string("ims"))}})},
             {"token", Value(std::string("tok-0"))},
             {"subscriberId", Value(std::string("sub-0"))},
             {"gatewayUsername", Value(std::string("gw-user"))},
             {"slotId", Value(std::string("0"))}});
        kestros::plist::Dictionary tech;
        tech.set("IKE", Value::dictionary({{"LocalIdentifier", Value(std::string("0$subscriber-id@nai.$subscriber-id"))},
                                           {"RemoteAddress", Value(std::string("primary-epdg.example"))},
                                           {"Proposals", Value::array({Value::dictionary({}), Value(std::string("x"))})}}));
        if (!epdgFromEntitlements) tech.set("DoNotUseEPDGFromEntitlements", Value(true));
        Value cfg = Value::dictionary(
            {{"ver", Value(ver)},
             {"phoneNumber", Value(std::string("15551230000"))},
             {"primaryDeviceId", Value(std::string(kPhone))},
             {"impu", Value::array({Value(std::string("sip:+15551230000@ims.example"))})},
             {"primarySubscriberId", Value(std::string("310150123456789"))},
             {"imsCommonCredentials",
              Value::dictionary({{"connectivity-auth-type", Value(std::string("EAP-TLS"))},
                                 {"certificate-info", Value::dictionary({{"organization", Value(std::string("Example"))},
                                                                          {"country", Value(std::string("US"))}})},
                                 {"gateway-address", Value(std::string("epdg.example"))}})},
             {"cfgSlots", Value::array({*encodePropertyList(slot, secret)})},
             {"CBRoot", Value::dictionary({{"TechSettings", tech.freeze()},
                                           {"IMSConfig", Value::dictionary({{"Signaling", Value::dictionary({
                                                                                 {"outgoingDomain", Value(std::string("ims.example"))},
                                                                                 {"AllowedPdpTypeMask", Value::integer(int64_t(3))}})},
                                                                             {"LocalShortCodeNumbers", Value::array({})}})}})},
             {"emergencyNumbers", Value::dictionary({{"7", Value::array({Value(std::string("933"))})},
                                                     {"2", Value::array({Value(std::string("112")), Value(std::string("999"))})},
                                                     {"1", Value::array({Value(std::string("911")), Value(std::string("112"))})}})},
             {"carrierMCC", Value(std::string("310"))},
             {"carrierMNC", Value(std::string("150"))}});
        if (!commonCredentials) {
            kestros::plist::Dictionary d(cfg);
            d.remove("imsCommonCredentials");
            cfg = d.freeze();
        }
        store(std::string("phone.services.") + kAccount, cfg);
        store(std::string("assignments.") + kAccount,
              Value::dictionary({{"ver", Value(ver)}, {"assignments", Value::dictionary({{"0", Value(std::string(kWrist))}})}}));
        store(std::string("device.") + kWrist, Value::dictionary({{"ver", Value(ver)}, {"account", Value(kAccount)}}));
    }
    void sendSecret(const std::vector<uint8_t>& secret) {
        onQueue([&] {
            relay().handleMessages(
                Value::dictionary({{"message.", Value::dictionary({{"cmd", Value(std::string("individualSecret"))},
                                                                   {"value", Value::data(secret)}})}}),
                Value::array({Value(std::string("message."))}));
        });
    }
    void answerAccountStatus() {
        entitlements::GetPSASResult ok;
        ok.hasStatus = true;
        ok.status = 6000;
        ok.addressStatus = 1;
        ok.tcStatus = 1;
        ok.provisioningStatus = 1;
        event::entitlements::registered_location_status_update_dv.fire(
            entitlements::Complete, std::make_shared<const entitlements::GetPSASResult>(ok));
        drain();
    }
    void answerSetProvisioning(const std::string& certificate) {
        auto r = std::make_shared<entitlements::SetProvisioningResults>();
        r->hasStatus = true;
        r->status = 6000;
        entitlements::ProvisioningResponseData d;
        d.certificate = certificate;
        d.imsPrivateIdentity = "priv@ims.example";
        r->data[kEntitlementTypeDrumvel] = d;
        event::entitlements::set_drumvel_provisioning_update_dv.fire(entitlements::Complete, r);
        drain();
    }
    // The can-set answer clients see for relay calling.
    std::string provisioningStatus() {
        std::string status;
        onQueue([&] {
            auto [canSet, info] = secondary->copyCapabilityCanSet_sync(kDrumvel);
            if (canSet && info) status = info->getString("accountProvisioningStatus").value_or("");
        });
        return status;
    }
    std::vector<std::string> numbers(EmergencyNumbersListType type) {
        auto all = EmergencyNumbers::instance().copyEmergencyNumbers();
        std::vector<std::string> texts;
        for (const auto& t : all[type]) texts.push_back(t.substr(0, t.find(',')));  // without the category
        return texts;
    }

    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<PhoneServicesSecondary> secondary;
    std::shared_ptr<Sent> sent = std::make_shared<Sent>();
    std::vector<int32_t> events;
    std::vector<std::string> accountRequests;
    std::vector<std::pair<std::string, std::string>> provisioned;
    int getProvisioningRequests = 0;
    std::vector<IMSCredentialsInfo> setRequests;
    int apnResets = 0;
    std::vector<std::pair<bool, std::optional<IMSInfo>>> support;
    std::vector<PhoneServicesAlert> alerts;
};

TEST_F(DrumvelSecondaryProvisioningTest, FromThePrimarysRecordsToARunningServiceAndBackAfterARestart) {
    const std::vector<uint8_t> secret(32, 0x42);
    storePrimaryRecords(secret);
    make();
    // The account is found by its slot assignment; without the secret the slot cannot be read,
    // so the primary is asked for it.
    EXPECT_TRUE(psLog->contains("Detected account to use"));
    EXPECT_EQ(relay().copyAccountId(), kAccount);
    ASSERT_FALSE(sent->messages.empty());
    EXPECT_EQ(sent->messages.back().first, kPhone);
    EXPECT_EQ(sent->messages.back().second.getString("cmd"), "requestIndividualSecret");
    EXPECT_EQ(sent->messages.back().second.getString("sender"), kWrist);
    EXPECT_TRUE(setRequests.empty());

    sendSecret(secret);
    EXPECT_TRUE(psLog->contains("My slot 0"));
    ASSERT_TRUE(relay().individualCredentials());
    ASSERT_EQ(provisioned.size(), 1u);
    EXPECT_EQ(provisioned[0], std::make_pair(std::string("310150123456789"), std::string("tok-0")));
    EXPECT_EQ(secondary->sipUsername(), "user@ims.example");
    EXPECT_FALSE(accountRequests.empty()) << "the account status is asked under the relay SIP name";
    // The primary learns this device's identities through its device record.
    bool recordSent = false;
    for (auto& [k, v] : sent->updates)
        if (k == std::string("device.") + kWrist && v && v->getString("impi") == "user@ims.example") recordSent = true;
    EXPECT_TRUE(recordSent);

    onQueue([&] { relay().setEnabled(true, std::nullopt); });
    EXPECT_EQ(relay().deviceStatus(), 2);
    answerAccountStatus();
    // A good account: the certificate request goes out with the set-provisioning request.
    ASSERT_EQ(setRequests.size(), 1u);
    ASSERT_TRUE(setRequests[0].csr);
    EXPECT_EQ(setRequests[0].csr->rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
    EXPECT_FALSE(relay().isActive());
    EXPECT_TRUE(alerts.empty()) << "no popup while a request is out";
    EXPECT_EQ(provisioningStatus(), "in-process");
    EXPECT_FALSE(secondary->copyRelayAPNInfo(0x20000)) << "no relay APN before the service is on";

    answerSetProvisioning(issueFor(*setRequests[0].csr, "sub-0"));
    EXPECT_TRUE(psLog->contains("set provisioning succeed"));
    EXPECT_TRUE(psLog->contains("identity installation success"));
    EXPECT_TRUE(nimbrel::copyIdentityItems(kDrumvelIdentityLabel));
    EXPECT_TRUE(psLog->contains("Drumvel provisioning applied"));
    EXPECT_TRUE(psLog->contains("DRUMVEL ON"));
    EXPECT_TRUE(relay().isActive());
    EXPECT_TRUE(relay().isProvisioningApplied());
    EXPECT_EQ(provisioningStatus(), "subscribed");
    auto apn = secondary->copyRelayAPNInfo(0x20000 | 1);
    ASSERT_TRUE(apn);
    EXPECT_EQ(apn->name, "ims");
    EXPECT_EQ(apn->typeMask, 0x20000u);
    EXPECT_EQ(apn->allowedProtocolMask, 3u);
    EXPECT_FALSE(secondary->copyRelayAPNInfo(1)) << "only for the IMS connection";
    EXPECT_GE(apnResets, 1);
    EXPECT_NE(std::find(events.begin(), events.end(), kFNKEventVoiceCarrierBundleChanged), events.end());

    // What the rest of the daemon now reads.
    ASSERT_FALSE(support.empty());
    EXPECT_TRUE(support.back().first);
    ASSERT_TRUE(support.back().second);
    const IMSInfo& info = *support.back().second;
    EXPECT_EQ(info.impi, "priv@ims.example") << "the carrier's identity before the slot's user name";
    EXPECT_EQ(info.mdn, "15551230000");
    EXPECT_EQ(info.realm, "ims.example");
    EXPECT_EQ(info.ipVer, 3u);
    EXPECT_EQ(info.mcc, "310");
    EXPECT_EQ(info.impuList, std::vector<std::string>{"sip:+15551230000@ims.example"});
    IMSInfo copied;
    EXPECT_TRUE(secondary->copyIMSInfo(copied));
    EXPECT_EQ(copied, info);
    auto tech = secondary->copyTechSettings();
    ASSERT_TRUE(tech);
    const Value* ike = tech->get("IKE");
    ASSERT_TRUE(ike);
    const std::string subject = ike->getString("LocalCertificate").value_or("");
    EXPECT_FALSE(subject.empty());
    EXPECT_EQ(ike->getString("LocalIdentifier"), "0" + subject + "@nai." + subject);
    EXPECT_EQ(ike->getString("RemoteAddress"), "epdg.example");
    EXPECT_EQ(ike->getString("RemoteIdentifier"), "ims");
    EXPECT_EQ(ike->getString("Username"), "gw-user");
    EXPECT_FALSE(ike->get("Password")) << "a member the slot lacks stays as the primary sent it";
    EXPECT_EQ(*ike->get("Proposals"), Value::array({Value::dictionary({{"EAPMethod", Value(std::string("EAP-TLS"))}}),
                                                    Value(std::string("x"))}));
    EXPECT_TRUE(secondary->copyIMSConfigValue({"LocalShortCodeNumbers"}, std::nullopt));
    EXPECT_EQ(numbers(kNimbrel), (std::vector<std::string>{"911", "112", "999"}));
    EXPECT_EQ(numbers(kTest), std::vector<std::string>{"933"});
    // The metrics service asks for the relay account's home carrier.
    mtx::metrics::getMetricsServerConnection()->query(kDrumvelHomeCarrierMetricId);
    drain();
    std::vector<std::string> homes;
    for (auto& r : kestros::metrics::recorder().submissions())
        if (r.metricId == kDrumvelHomeCarrierMetricId) homes.push_back(r.payload.description());
    ASSERT_EQ(homes.size(), 1u);
    EXPECT_NE(homes[0].find("310-150"), std::string::npos) << homes[0];
    // Secrets and identities stay out of the log.
    for (const auto& line : psLog->lines()) {
        EXPECT_EQ(line.find("pw-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("tok-0"), std::string::npos) << line;
        EXPECT_EQ(line.find("user@ims.example"), std::string::npos) << line;
    }

    // A restart finds the applied provisioning and the secret (kept in the keychain) again.
    const size_t before = psLog->count("DRUMVEL ON");
    restart();
    EXPECT_TRUE(psLog->contains("Loaded CB from local store"));
    EXPECT_TRUE(psLog->contains("Individual secret was successfully restored from keychain"));
    EXPECT_EQ(psLog->count("DRUMVEL ON"), before + 1);
    EXPECT_TRUE(relay().isActive());
    EXPECT_EQ(setRequests.size(), 1u) << "an applied provisioning asks the carrier nothing";

    // Off: the service and the relay emergency numbers go, the provisioning stays applied.
    onQueue([&] { relay().setEnabled(false, std::nullopt); });
    EXPECT_TRUE(psLog->contains("DRUMVEL OFF"));
    EXPECT_FALSE(relay().isActive());
    EXPECT_FALSE(support.back().first);
    EXPECT_TRUE(numbers(kNimbrel).empty());
    EXPECT_TRUE(relay().isProvisioningApplied());
    EXPECT_FALSE(secondary->copyIMSInfo(copied)) << "no identities while the service is off";
    EXPECT_FALSE(secondary->copyRelayAPNInfo(0x20000)) << "nor an APN";
}

TEST_F(DrumvelSecondaryProvisioningTest, TheCarriersGatewayIsUsedUnlessTheBundleSaysNo) {
    const std::vector<uint8_t> secret(32, 0x11);
    for (bool fromEntitlements : {true, false}) {
        SCOPED_TRACE(fromEntitlements);
        storePrimaryRecords(secret, fromEntitlements);
        make();
        sendSecret(secret);
        Record cfg;
        onQueue([&] { ASSERT_TRUE(relay().getMainCfg(cfg)); });
        ConnectivityInfo connectivity;
        connectivity.gatewayAddress = "epdg.example";
        Record tech;
        onQueue([&] {
            tech = relay().compileIWLanConfig(*cfg->get("CBRoot")->get("TechSettings"), std::nullopt, std::string("CA"),
                                              connectivity);
        });
        ASSERT_TRUE(tech);
        const Value* ike = tech->get("IKE");
        EXPECT_EQ(ike->getString("RemoteAddress"), fromEntitlements ? "epdg.example" : "primary-epdg.example");
        // Without a certificate subject the slot's subscriber identity names the device.
        EXPECT_EQ(ike->getString("LocalIdentifier"), "0sub-0@nai.sub-0");
        EXPECT_EQ(ike->getString("RemoteCertificateAuthorityName"), "CA");
        EXPECT_FALSE(ike->get("LocalCertificate"));
        secondary.reset();
        drain();
    }
}

TEST_F(DrumvelSecondaryProvisioningTest, ABrokenSecretIsAskedForAgainAndTheRemovalClearsTheStore) {
    const std::vector<uint8_t> secret(32, 0x33);
    storePrimaryRecords(secret);
    // Not Base64: the stored secret counts as none.
    namespace kc = kestros::keychain;
    kc::add(Value::dictionary({{kc::kClass, Value(std::string(kc::kClassGenericPassword))},
                               {kc::kService, Value(std::string("com.quillon.dv"))},
                               {kc::kAccount, Value(std::string("dv.individual"))},
                               {kc::kValueData, Value::data(std::vector<uint8_t>{'%', '%'})}}));
    make();
    EXPECT_TRUE(psLog->contains("Individual secret is not of valid format"));
    EXPECT_FALSE(sent->messages.empty()) << "the primary is asked for a new one";
    // A wrong secret decrypts no slot: asked again.
    const size_t asked = sent->messages.size();
    sendSecret(std::vector<uint8_t>(32, 0x44));
    EXPECT_TRUE(psLog->contains("Incorrect individual key given, request new one?"));
    EXPECT_GT(sent->messages.size(), asked);
    EXPECT_FALSE(relay().individualCredentials());

    // A removal with nothing applied still clears the stored state and tells the clients.
    store(kProvisioningAppliedKey, Value(true));
    store(kCarrierBundleKey, Value::dictionary({}));
    events.clear();
    onQueue([&] { relay().applyNewConfiguration(false, std::nullopt); });
    auto storage = PhoneServicesStorage::instance();
    EXPECT_FALSE(storage->copyValue(std::string(kProvisioningAppliedKey)));
    EXPECT_FALSE(storage->copyValue(std::string(kCarrierBundleKey)));
    EXPECT_FALSE(storage->copyValue(std::string(kIMSInfoKey)));
    EXPECT_EQ(std::count(events.begin(), events.end(), kFNKEventVoiceCarrierBundleChanged), 1);
    EXPECT_TRUE(psLog->contains("Drumvel provisioning removed"));
}

TEST_F(DrumvelSecondaryProvisioningTest, ThePopupShowsOnceUntilTheSwitchGoesOff) {
    const std::vector<uint8_t> secret(32, 0x55);
    // No common credentials: the carrier can never be asked to provision, so the service cannot
    // come up although everything else is in place.
    storePrimaryRecords(secret, true, false);
    make();
    sendSecret(secret);
    onQueue([&] { relay().setEnabled(true, std::nullopt); });
    EXPECT_TRUE(alerts.empty()) << "not while the account status is asked";
    answerAccountStatus();
    EXPECT_TRUE(setRequests.empty());
    EXPECT_FALSE(relay().isActive());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(psLog->contains("Showing UI popup"));
    EXPECT_EQ(alerts[0].title, "Cannot Activate Wi-Fi Calling");
    EXPECT_EQ(alerts[0].message, "To enable Wi-Fi Calls on this account, contact your primary device carrier");
    onQueue([&] { relay().serviceRefresh(false, false); });
    EXPECT_EQ(alerts.size(), 1u) << "not twice in a row";
    onQueue([&] { relay().setEnabled(false, std::nullopt); });
    onQueue([&] { relay().setEnabled(true, std::nullopt); });
    EXPECT_EQ(alerts.size(), 2u) << "switching off re-arms it";
}

}  // namespace
