// Relay calling on a secondary device from the primary's records to a running service: the
// account and slot found, the individual secret asked for and used, the credentials, the
// certificate request and the carrier's set-provisioning answer, the compiled local carrier
// bundle and IMS identities, the relay emergency numbers, the restart with what was stored, and
// the popup when the service cannot come up.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <functional>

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
#include "Telvane/Source/Utilities/FNKRootVersion.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/keychain/KeyBag.h"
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
                                 {"apn", Value(std::string("ims"))},
                                 {"pcscf-address", Value(std::string("pcscf.ims.example"))}})},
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
    // Changes the stored main configuration of the account.
    void patchMainCfg(const std::function<void(kestros::plist::Dictionary&)>& change) {
        const std::string key = std::string("phone.services.") + kAccount;
        kestros::plist::Dictionary d(*PhoneServicesStorage::instance()->copyValue(key));
        change(d);
        store(key, d.freeze());
    }
    // Log lines written since a mark (the number of lines then).
    size_t mark() const { return psLog->lines().size(); }
    bool loggedSince(size_t from, const std::string& text) const {
        auto all = psLog->lines();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].find(text) != std::string::npos) return true;
        return false;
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
    drain();
    EXPECT_TRUE(psLog->contains("realm:'ims.example', apn:'ims', ip:3, allowNoDNS:true, mcc:310, mnc:150"));
    EXPECT_TRUE(psLog->contains("impu.0:'"));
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
    // The slot's P-CSCF overrides the primary's.
    EXPECT_EQ(secondary->copyIMSConfigValue({"Voxlane", "pcscf"}, std::nullopt), Value(std::string("pcscf.ims.example")));
    EXPECT_TRUE(psLog->contains("PCSCF address [pcscf.ims.example] override from getProvisioning applied"));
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

TEST_F(DrumvelSecondaryProvisioningTest, TheCarriersGetProvisioningAnswersFeedTheThrottleAndEndInARefresh) {
    // With a master token the credentials come from the carrier, so each start asks for them.
    struct Case {
        const char* name;
        entitlements::EventCause cause;
        std::optional<int> status;  // a Complete answer's code
        bool credentials;           // the answer carries one credential
        const char* line;           // logged
        int32_t throttleState;
        int requestsAfter;          // get-provisioning requests in all
        bool credentialsPresent;
    };
    const Case cases[] = {
        {"attempt failed", entitlements::AttemptFailed, std::nullopt, false, "getProvisioning call in progress - bailout", 0, 1, false},
        {"request failed", entitlements::RequestFailed, std::nullopt, false, "(cause:RequestFailed)", 1, 1, false},
        {"canceled", entitlements::RequestCanceled, std::nullopt, false, "(cause:RequestCanceled)", 0, 2, false},
        {"success", entitlements::Complete, 6000, true, "Saved credentials to local store", 0, 1, true},
        {"success without credentials", entitlements::Complete, 6000, false,
         "No IMS credentials attached to getProvisioning", 0, 2, false},
        {"temporary failure", entitlements::Complete, 6005, false, "response code STATUS_TEMPORARY_FAILURE", 1, 1, false},
        {"too many devices", entitlements::Complete, 6008, false, "Carrier reported temporary failure, need to retry", 1, 1, false},
        {"token expired", entitlements::Complete, 6006, false, "Service token is expired", 2, 1, false},
        {"unknown code", entitlements::Complete, 6007, false, "response code ????", 0, 2, false},
    };
    const std::vector<uint8_t> secret(32, 0x66);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storePrimaryRecords(secret);
        patchMainCfg([](kestros::plist::Dictionary& d) { d.set("masterToken", Value(std::string("mt-1"))); });
        PhoneServicesStorage::instance()->setValue(std::string(kLocalCredentialsPrefix) + kAccount, std::nullopt);
        getProvisioningRequests = 0;
        provisioned.clear();
        make();
        ASSERT_EQ(getProvisioningRequests, 1);
        ASSERT_FALSE(provisioned.empty());
        EXPECT_EQ(provisioned.back().second, "mt-1") << "the master token before the slot's";
        EXPECT_FALSE(psLog->contains("My slot")) << "with a master token the slots stay sealed";
        const size_t from = mark();
        std::shared_ptr<entitlements::GetProvisioningResults> answer;
        if (c.status) {
            answer = std::make_shared<entitlements::GetProvisioningResults>();
            answer->hasStatus = true;
            answer->status = *c.status;
            entitlements::ProvisioningData entry;
            entry.credentials.emplace();
            if (c.credentials) {
                entitlements::DrumvelIMSCredential credential;
                credential.sipUserName = "relay@ims.example";
                credential.sipPassword = "pw-2";
                entry.credentials->push_back(credential);
            }
            answer->data[kEntitlementTypeDrumvel] = entry;
        }
        event::entitlements::get_provisioning_update_dv.fire(c.cause, answer);
        drain();
        // Every final answer is evaluated and ends in a refresh; an attempt report is not final.
        EXPECT_EQ(loggedSince(from, "Evaluating Get Provisiong Data Update"), c.cause != entitlements::AttemptFailed);
        onQueue([&] { relay().serviceRefresh(false, false); });
        EXPECT_TRUE(loggedSince(from, c.line)) << c.line;
        EXPECT_EQ(secondary->throttle().state(), c.throttleState);
        EXPECT_EQ(getProvisioningRequests, c.requestsAfter);
        EXPECT_EQ(bool(relay().individualCredentials()), c.credentialsPresent);
        if (c.credentialsPresent) {
            EXPECT_EQ(secondary->sipUsername(), "relay@ims.example");
        }
        for (const auto& line : psLog->lines()) EXPECT_EQ(line.find("pw-2"), std::string::npos) << line;
        secondary.reset();
        drain();
    }
}

TEST_F(DrumvelSecondaryProvisioningTest, AnAnswerWhileTheServiceIsNotAllowedOnlyResetsTheThrottle) {
    const std::vector<uint8_t> secret(32, 0x67);
    storePrimaryRecords(secret);
    patchMainCfg([](kestros::plist::Dictionary& d) { d.set("masterToken", Value(std::string("mt-1"))); });
    make();
    entitlements::EntitlementResults forbidden;
    forbidden.setStatus(kEntitlementTypeDrumvel, entitlements::Forbidden);
    event::entitlements::entitlement_changed_dv.fire({}, {}, {}, forbidden);
    drain();
    auto answer = std::make_shared<entitlements::GetProvisioningResults>();
    answer->hasStatus = true;
    answer->status = 6005;
    event::entitlements::get_provisioning_update_dv.fire(entitlements::Complete, answer);
    drain();
    EXPECT_TRUE(psLog->contains("Service is not allowed - ignore"));
    EXPECT_FALSE(psLog->contains("Carrier reported temporary failure"));
    EXPECT_EQ(secondary->throttle().state(), 0);
}

TEST_F(DrumvelSecondaryProvisioningTest, ASecretInALockedKeychainIsWaitedForNotAskedForAgain) {
    const std::vector<uint8_t> secret(32, 0x68);
    storePrimaryRecords(secret);
    make();
    sendSecret(secret);
    ASSERT_TRUE(relay().individualCredentials());
    // A fresh start before the first unlock: the stored secret cannot be read yet.
    secondary.reset();
    drain();
    kestros::keychain::keybag::simulateBoot();
    const size_t asked = sent->messages.size();
    make();
    EXPECT_TRUE(psLog->contains("KeyChain is locked - retry later"));
    EXPECT_TRUE(psLog->contains("No individual secret key given - bailout"));
    EXPECT_EQ(sent->messages.size(), asked) << "a locked keychain is no reason to ask the primary";
    EXPECT_FALSE(relay().individualCredentials());
    kestros::keychain::keybag::setLocked(false);
    onQueue([&] { relay().serviceRefresh(false, false); });
    EXPECT_TRUE(psLog->contains("Individual secret was successfully restored from keychain"));
    EXPECT_TRUE(relay().individualCredentials());
    EXPECT_EQ(sent->messages.size(), asked);
}

TEST_F(DrumvelSecondaryProvisioningTest, TheDeviceRecordIsStampedAboveTheOneItReplaces) {
    make();
    const std::string key = std::string("device.") + kWrist;
    struct Case {
        const char* name;
        std::optional<std::string> ver;
        Value ts;
        bool sameImpi;
        std::optional<uint64_t> stamp;  // none: not written
    };
    const Case cases[] = {
        {"current and unchanged", std::string("3.3"), Value::integer(int64_t(7)), true, std::nullopt},
        {"current, changed", std::string("3.3"), Value::integer(int64_t(7)), false, 8},
        {"an old schema", std::string("2.1"), Value::integer(int64_t(7)), true, 4294467296ull},
        {"a version that does not read", std::string("x"), Value::integer(int64_t(7)), true, 8},
        {"no version", std::nullopt, Value::integer(int64_t(7)), true, 8},
        {"a stamp that is no number", std::string("3.3"), Value(std::string("7")), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::plist::Dictionary record;
        if (c.ver) record.set("ver", Value(*c.ver));
        record.set("ts", c.ts);
        record.set("account", Value(kAccount));
        record.set("hardware", Value(std::string("Watch5,1")));
        record.set("impi", Value(std::string(c.sameImpi ? "impi-1" : "impi-0")));
        store(key, record.freeze());
        const size_t updates = sent->updates.size();
        onQueue([&] { relay().updateDeviceRecord(std::nullopt, std::string("impi-1"), std::nullopt, std::nullopt, std::nullopt); });
        auto stored = PhoneServicesStorage::instance()->copyValue(key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->getString("impi"), "impi-1");
        if (c.stamp) {
            ASSERT_TRUE(stored->get("ts"));
            EXPECT_EQ(stored->get("ts")->asUInt64(), *c.stamp);
            EXPECT_GT(sent->updates.size(), updates) << "the primary gets the record";
        } else {
            EXPECT_EQ(*stored, record.freeze());
            EXPECT_EQ(sent->updates.size(), updates);
        }
    }
}

TEST_F(DrumvelSecondaryProvisioningTest, ABundleWithoutItsIMSSectionStillApplies) {
    const std::vector<uint8_t> secret(32, 0x69);
    storePrimaryRecords(secret);
    patchMainCfg([](kestros::plist::Dictionary& d) {
        kestros::plist::Dictionary root(*d.get("CBRoot"));
        root.remove("IMSConfig");
        d.set("CBRoot", root.freeze());
    });
    make();
    sendSecret(secret);
    onQueue([&] { relay().setEnabled(true, std::nullopt); });
    answerAccountStatus();
    ASSERT_EQ(setRequests.size(), 1u);
    ASSERT_TRUE(setRequests[0].csr);
    answerSetProvisioning(issueFor(*setRequests[0].csr, "sub-0"));
    EXPECT_TRUE(psLog->contains("missing IMSConfig in CB"));
    EXPECT_TRUE(psLog->contains("Drumvel provisioning applied"));
    EXPECT_TRUE(relay().isProvisioningApplied());
    EXPECT_TRUE(relay().isActive());
    // The primary's bundle with this device's data path, and no IMS identities.
    auto tech = secondary->copyTechSettings();
    ASSERT_TRUE(tech);
    EXPECT_EQ(tech->get("IKE")->getString("RemoteAddress"), "epdg.example");
    IMSInfo info;
    EXPECT_FALSE(secondary->copyIMSInfo(info));
    EXPECT_FALSE(secondary->copyIMSConfigValue({"LocalShortCodeNumbers"}, std::nullopt));
    EXPECT_EQ(secondary->copyIMSConfigValue({"Signaling"}, Value(std::string("none"))), Value(std::string("none")));
    auto storage = PhoneServicesStorage::instance();
    EXPECT_TRUE(storage->copyValue(std::string(kCarrierBundleKey)));
    EXPECT_FALSE(storage->copyValue(std::string(kIMSInfoKey)));
    EXPECT_EQ(storage->copyValue(std::string(kProvisioningAppliedKey)), Value(true));
    EXPECT_EQ(setRequests.size(), 1u) << "an applied provisioning asks nothing more";
}

TEST_F(DrumvelSecondaryProvisioningTest, TheSlotIsTheOneThePrimaryAssignedToThisDeviceOfThisAccount) {
    const std::vector<uint8_t> secret(32, 0x6a);
    struct Case {
        const char* name;
        std::optional<Value> assignments;  // none: no record
        std::string deviceAccount;
        int32_t slot;
    };
    auto assigned = [](const char* ver, Value map) {
        return Value::dictionary({{"ver", Value(std::string(ver))}, {"assignments", map}});
    };
    const Value mine = Value::dictionary({{"0", Value(std::string("dev-other"))}, {"2", Value(std::string(kWrist))}});
    const Case cases[] = {
        {"assigned", assigned("3.3", mine), kAccount, 2},
        {"an older schema still reads", assigned("2.0", mine), kAccount, 2},
        {"a newer schema does not", assigned("9.0", mine), kAccount, -1},
        {"no assignments record", std::nullopt, kAccount, -1},
        {"no assignments", assigned("3.3", Value::dictionary({})), kAccount, -1},
        {"another device's slot", assigned("3.3", Value::dictionary({{"0", Value(std::string("dev-other"))}})), kAccount, -1},
        {"the device serves another account", assigned("3.3", mine), std::string(40, 'b'), -1},
        {"a slot that is no number", assigned("3.3", Value::dictionary({{"x", Value(std::string(kWrist))}})), kAccount, -1},
    };
    storePrimaryRecords(secret);
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("assignments.") + kAccount;
        PhoneServicesStorage::instance()->setValue(key, c.assignments);
        store(std::string("device.") + kWrist, Value::dictionary({{"ver", Value(std::string("3.3"))}, {"account", Value(c.deviceAccount)}}));
        int32_t slot = 0;
        onQueue([&] { slot = relay().findSlotForDevice(kAccount, kWrist); });
        EXPECT_EQ(slot, c.slot);
    }
}

TEST_F(DrumvelSecondaryProvisioningTest, TheCarriersSetProvisioningAnswersAndARequestWithoutCertificateInfo) {
    struct Case {
        const char* name;
        entitlements::EventCause cause;
        std::optional<int> status;
        bool entry;                 // the answer holds the relay entry
        const char* line;
        int32_t throttleState;
        size_t requestsAfter;       // set-provisioning requests in all
        bool certificateInfo;       // the common credentials name a certificate subject
    };
    const Case cases[] = {
        {"attempt failed", entitlements::AttemptFailed, std::nullopt, false, "setProvisioning call in progress - bailout", 0, 1, true},
        {"temporary failure", entitlements::Complete, 6003, false, "Carrier reported temporary failure, need to retry", 1, 1, true},
        {"token expired", entitlements::Complete, 6006, false, "Service token is expired", 2, 1, true},
        {"unknown code", entitlements::Complete, 6009, false, "response code ????", 0, 2, true},
        {"success without the relay entry", entitlements::Complete, 6000, false, "response code STATUS_SUCCESS", 0, 2, true},
        {"no certificate info", entitlements::RequestCanceled, std::nullopt, false,
         "No certificate info provided, CSR is not generated", 0, 2, false},
    };
    const std::vector<uint8_t> secret(32, 0x6b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storePrimaryRecords(secret);
        if (!c.certificateInfo)
            patchMainCfg([](kestros::plist::Dictionary& d) {
                kestros::plist::Dictionary common(*d.get("imsCommonCredentials"));
                common.remove("certificate-info");
                d.set("imsCommonCredentials", common.freeze());
            });
        setRequests.clear();
        make();
        sendSecret(secret);
        onQueue([&] { relay().setEnabled(true, std::nullopt); });
        answerAccountStatus();
        ASSERT_EQ(setRequests.size(), 1u);
        EXPECT_EQ(setRequests[0].csr.has_value(), c.certificateInfo);
        const size_t from = mark();
        std::shared_ptr<entitlements::SetProvisioningResults> answer;
        if (c.status) {
            answer = std::make_shared<entitlements::SetProvisioningResults>();
            answer->hasStatus = true;
            answer->status = *c.status;
        }
        event::entitlements::set_drumvel_provisioning_update_dv.fire(c.cause, answer);
        drain();
        EXPECT_EQ(loggedSince(from, "Evaluating Set Provisiong Data Update"), c.cause != entitlements::AttemptFailed);
        onQueue([&] { relay().serviceRefresh(false, false); });
        EXPECT_TRUE(loggedSince(from, c.line) || psLog->contains(c.line)) << c.line;
        EXPECT_EQ(secondary->throttle().state(), c.throttleState);
        EXPECT_EQ(setRequests.size(), c.requestsAfter);
        EXPECT_FALSE(relay().setProvisioningResult());
        EXPECT_FALSE(relay().isProvisioningApplied());
        secondary.reset();
        drain();
    }
}

TEST_F(DrumvelSecondaryProvisioningTest, CertificatesInstallOnlyWithTheirKeyAndTheCAOnlyFromPEMData) {
    make();
    std::string pem;
    onQueue([&] {
        auto csr = relay().generatePEMCSR("sub-9", CertificateInfo{});
        ASSERT_TRUE(csr);
        pem = issueFor(*csr, "sub-9");
    });
    ASSERT_FALSE(pem.empty());
    std::optional<std::string> subject;
    onQueue([&] { subject = relay().installClientCertificates("-----BEGIN CERTIFICATE-----\nnot base64\n"); });
    EXPECT_FALSE(subject);
    EXPECT_TRUE(psLog->contains("failed to convert certificate from PEM"));

    // A fresh start holds no key pair: the certificate cannot become the identity.
    restart();
    onQueue([&] { subject = relay().installClientCertificates(pem); });
    EXPECT_FALSE(subject);
    EXPECT_TRUE(psLog->contains("identity private key is missing"));
    EXPECT_FALSE(nimbrel::copyIdentityItems(kDrumvelIdentityLabel));

    // The CA certificates: PEM text as data, nothing else.
    struct Case {
        const char* name;
        Value cfg;
        bool named;
    };
    const Case cases[] = {
        {"PEM data", Value::dictionary({{"ePdgCACert", Value::data(std::vector<uint8_t>(pem.begin(), pem.end()))}}), true},
        {"PEM as text", Value::dictionary({{"ePdgCACert", Value(pem)}}), false},
        {"data without PEM", Value::dictionary({{"ePdgCACert", Value::data(std::vector<uint8_t>{1, 2, 3})}}), false},
        {"none", Value::dictionary({}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> ca;
        onQueue([&] { ca = relay().installCACertificates(c.cfg); });
        EXPECT_EQ(ca.has_value(), c.named);
        if (ca) {
            EXPECT_NE(ca->find("sub-9"), std::string::npos) << *ca;
        }
    }
    drain();
    EXPECT_TRUE(psLog->contains("installed ca certificates: "));
}

}  // namespace

// Each IMS identity falls back in its own order: the carrier's answer, the credentials, the
// primary's configuration or IMS section, and a fixed value last.
TEST_F(DrumvelSecondaryProvisioningTest, TheIMSIdentitiesFallBackMemberByMember) {
    struct Case {
        const char* name;
        Value credentials;   // the IMS credentials kept for the account
        Value signaling;     // the primary's "Signaling" section
        IMSInfo expected;    // mdn, mcc and mnc come from the configuration in every case
    };
    const Value impuList = Value::array({Value(std::string("sip:a@ims.example")), Value::integer(int64_t(4)),
                                         Value(std::string("sip:b@ims.example"))});
    auto expect = [](std::string imsi, std::string impi, std::vector<std::string> impu, std::string realm,
                     std::string apn, uint32_t ip, std::string password, bool noDNS) {
        IMSInfo i;
        i.imsi = std::move(imsi);
        i.impi = std::move(impi);
        i.impuList = std::move(impu);
        i.mdn = "15551230000";
        i.realm = std::move(realm);
        i.apn = std::move(apn);
        i.ipVer = ip;
        i.password = std::move(password);
        i.allowNoDNS = noDNS;
        i.mcc = "310";
        i.mnc = "150";
        return i;
    };
    const std::vector<Case> cases = {
        {"credentials give every member",
         Value::dictionary({{"username", Value(std::string("u@ims.example"))},
                            {"password", Value(std::string("pw-2"))},
                            {"imsi", Value(std::string("310150000000009"))},
                            {"apn", Value(std::string("ims2"))},
                            {"sip-uri", Value(std::string("realm.example"))},
                            {"impu", Value(std::string("sip:own@ims.example"))}}),
         Value::dictionary({{"outgoingDomain", Value(std::string("ims.example"))},
                            {"AllowedPdpTypeMask", Value::integer(int64_t(2))},
                            {"AllowNoDNS", Value(false)}}),
         expect("310150000000009", "u@ims.example", {"sip:own@ims.example"}, "realm.example", "ims2", 2, "pw-2",
                false)},
        {"credentials give nothing",
         Value::dictionary({}),
         Value::dictionary({{"outgoingDomain", Value(std::string("ims.example"))}}),
         expect("", "-missing-impi-", {"sip:a@ims.example", "sip:b@ims.example"}, "ims.example", "", 1,
                "~no-ims-credential", true)},
        {"no signaling section",
         Value::dictionary({{"imsi", Value(std::string("310150000000010"))}}),
         Value(std::string("not a section")),
         expect("310150000000010", "-missing-impi-", {"sip:a@ims.example", "sip:b@ims.example"}, "", "", 1,
                "~no-ims-credential", true)},
    };
    storePrimaryRecords(std::vector<uint8_t>(32, 0x21));
    make();
    auto storage = PhoneServicesStorage::instance();
    const std::string mainKey = std::string("phone.services.") + kAccount;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        patchMainCfg([&](kestros::plist::Dictionary& d) {
            d.set("impu", impuList);
            kestros::plist::Dictionary root(*d.get("CBRoot"));
            root.set("IMSConfig", Value::dictionary({{"Signaling", c.signaling}}));
            d.set("CBRoot", root.freeze());
        });
        storage->setValue(std::string(kLocalCredentialsPrefix) + kAccount,
                          Value::dictionary({{"imsIndividualCredentials", c.credentials}}), true);
        onQueue([&] {
            relay().loadIndividualCredentials();
            ASSERT_TRUE(relay().individualCredentials());
            relay().applyNewConfiguration(true, storage->copyValue(mainKey));
        });
        ASSERT_TRUE(relay().isProvisioningApplied());
        auto stored = storage->copyValue(std::string(kIMSInfoKey), true, kAccount);
        ASSERT_TRUE(stored);
        IMSInfo info;
        phoneservices::readDrumvelIMSInfo(*stored, info);
        EXPECT_EQ(info, c.expected);
    }
}

// This device's slot cannot be read: each reason is logged, no slot is answered, and only a key
// that opens no slot asks the primary for a new one.
TEST_F(DrumvelSecondaryProvisioningTest, EachReasonASlotCannotBeReadIsLogged) {
    const std::vector<uint8_t> secret(32, 0x52);
    struct Case {
        const char* name;
        std::function<void(kestros::plist::Dictionary& cfg)> changeCfg;
        std::optional<Value> assignments;  // none: the record is removed
        const char* logged;
        bool asksForSecret;
    };
    const std::string ver = "3.3";
    auto assigned = [&](const char* device) {
        return Value::dictionary({{"ver", Value(ver)}, {"assignments", Value::dictionary({{"0", Value(std::string(device))}})}});
    };
    auto keepCfg = [](kestros::plist::Dictionary&) {};
    const std::vector<Case> cases = {
        {"no slots", [](kestros::plist::Dictionary& d) { d.remove("cfgSlots"); }, assigned(kWrist),
         "do not have data slots - bailout", false},
        {"empty slots", [](kestros::plist::Dictionary& d) { d.set("cfgSlots", Value::array({})); }, assigned(kWrist),
         "do not have data slots - bailout", false},
        {"no assignments", keepCfg, std::nullopt, "Impossible! No assigments for account", false},
        {"assignments of another schema", keepCfg,
         Value::dictionary({{"ver", Value(std::string("x"))}, {"assignments", Value::dictionary({{"0", Value(std::string(kWrist))}})}}),
         "Impossible! Schema version mismatch for account", false},
        {"assignments without their map", keepCfg, Value::dictionary({{"ver", Value(ver)}}),
         "Impossible! No slots in assigments for account", false},
        {"another device's slot", keepCfg, assigned("dev-other"), "Impossible! No data slot for us - bailout", false},
        {"a slot that is not data",
         [](kestros::plist::Dictionary& d) { d.set("cfgSlots", Value::array({Value(std::string("x"))})); }, assigned(kWrist),
         "Incorrect slot 0 data format", true},
        {"a slot sealed with another key",
         [](kestros::plist::Dictionary& d) {
             d.set("cfgSlots", Value::array({*encodePropertyList(Value::dictionary({{"slotId", Value(std::string("0"))}}),
                                                                 std::vector<uint8_t>(32, 0x53))}));
         },
         assigned(kWrist), "Incorrect individual key given, request new one?", true},
    };
    storePrimaryRecords(secret);
    make();
    onQueue([&] { relay().saveIndividualEncryptionKey(secret); });
    auto storage = PhoneServicesStorage::instance();
    const std::string mainKey = std::string("phone.services.") + kAccount;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storePrimaryRecords(secret);
        kestros::plist::Dictionary cfg(*storage->copyValue(mainKey));
        c.changeCfg(cfg);
        storage->setValue(std::string("assignments.") + kAccount, c.assignments);
        const size_t from = mark();
        const size_t asked = sent->messages.size();
        Record slot = Value(true);
        onQueue([&] { slot = relay().getIndividualCfgFromNimbrel(cfg.freeze()); });
        EXPECT_FALSE(slot);
        EXPECT_TRUE(loggedSince(from, c.logged));
        EXPECT_EQ(sent->messages.size(), asked + (c.asksForSecret ? 1 : 0));
    }
}

// The relay-device entitlements controller is set up only with a subscriber, a service token and
// the primary's bundle; the master token goes before the slot's.
TEST_F(DrumvelSecondaryProvisioningTest, TheEntitlementControllerNeedsASubscriberATokenAndABundle) {
    struct Case {
        const char* name;
        std::function<void(kestros::plist::Dictionary& cfg)> changeCfg;
        std::optional<Value> slot;
        bool provisions;
        const char* logged;  // nullptr: nothing particular
        std::string token;
    };
    const Value slotWithToken = Value::dictionary({{"token", Value(std::string("tok-slot"))}});
    auto withMaster = [](kestros::plist::Dictionary& d) { d.set("masterToken", Value(std::string("mt-9"))); };
    const std::vector<Case> cases = {
        {"no subscriber", [](kestros::plist::Dictionary& d) { d.remove("primarySubscriberId"); }, slotWithToken, false,
         "No subscriber ID, secondary entitlement contoller cannot be provisioned", ""},
        {"no token", [](kestros::plist::Dictionary&) {}, Value::dictionary({}), false,
         "No service-token found for the device, secondary entitlement controller cannot be provisioned", ""},
        {"no token nor slot", [](kestros::plist::Dictionary&) {}, std::nullopt, false,
         "No service-token found for the device, secondary entitlement controller cannot be provisioned", ""},
        {"no bundle", [](kestros::plist::Dictionary& d) { d.remove("CBRoot"); }, slotWithToken, false, nullptr, ""},
        {"slot token", [](kestros::plist::Dictionary&) {}, slotWithToken, true, "Service token found", "tok-slot"},
        {"master token first", withMaster, slotWithToken, true, "Master service token found", "mt-9"},
    };
    storePrimaryRecords(std::vector<uint8_t>(32, 0x61));
    make();
    auto storage = PhoneServicesStorage::instance();
    const Value original = *storage->copyValue(std::string("phone.services.") + kAccount);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::plist::Dictionary cfg(original);
        c.changeCfg(cfg);
        provisioned.clear();
        const size_t from = mark();
        bool answer = !c.provisions;
        onQueue([&] { answer = relay().provisionEntitlementController(cfg.freeze(), c.slot); });
        EXPECT_EQ(answer, c.provisions);
        if (c.logged) {
            EXPECT_TRUE(loggedSince(from, c.logged));
        }
        if (c.provisions) {
            ASSERT_EQ(provisioned.size(), 1u);
            EXPECT_EQ(provisioned[0], std::make_pair(std::string("310150123456789"), c.token));
            EXPECT_TRUE(relay().copyCBDictionary("TechSettings")) << "the primary's bundle is the basic one";
        } else {
            EXPECT_TRUE(provisioned.empty());
        }
    }
}

// An expired service token is written into this device's record for the primary; without a
// record nothing is sent.
TEST_F(DrumvelSecondaryProvisioningTest, AnExpiredTokenReachesThePrimaryThroughTheDeviceRecord) {
    storePrimaryRecords(std::vector<uint8_t>(32, 0x71));
    make();
    auto lastExpired = [&]() -> std::optional<std::string> {
        std::optional<std::string> token;
        for (auto& [k, v] : sent->updates)
            if (k == std::string("device.") + kWrist && v) token = v->getString("last-expired-token");
        return token;
    };
    event::entitlements::service_token_expired_dv.fire(std::string("tok-old"));
    drain();
    EXPECT_TRUE(psLog->contains("Evaluating Service Token Expired"));
    EXPECT_EQ(lastExpired(), "tok-old");
    auto stored = PhoneServicesStorage::instance()->copyValue(std::string("device.") + kWrist, true, kAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getString("last-expired-token"), "tok-old");

    PhoneServicesStorage::instance()->setValue(std::string("device.") + kWrist, std::nullopt);
    sent->updates.clear();
    event::entitlements::service_token_expired_dv.fire(std::string("tok-older"));
    drain();
    EXPECT_FALSE(lastExpired());
}

// The IKE settings for this device: the local identifier from the certificate subject or else the
// subscriber identifier, and every member the credentials or the carrier lack left as the primary
// sent it.
TEST_F(DrumvelSecondaryProvisioningTest, TheIKESettingsTakeWhatThisDeviceHasAndKeepThePrimarysRest) {
    struct Case {
        const char* name;
        Value credentials;                  // the account's local credentials
        std::optional<Value> ike;           // the primary's "IKE"; none: missing
        std::optional<std::string> subject;
        ConnectivityInfo connectivity;
        Value expected;                     // the compiled "IKE"
        bool noLocalId;
    };
    const Value primaryIke = Value::dictionary({{"LocalIdentifier", Value(std::string("0$subscriber-id@nai"))},
                                                {"RemoteAddress", Value(std::string("primary-epdg.example"))},
                                                {"Proposals", Value::array({Value::dictionary({})})}});
    const Value withSubscriber = Value::dictionary({{"subscriberId", Value(std::string("sub-7"))},
                                                    {"gatewayUsername", Value(std::string("gw-u"))},
                                                    {"gatewayPassword", Value(std::string("gw-p"))}});
    const std::vector<Case> cases = {
        {"the subscriber stands in for a missing subject", withSubscriber, primaryIke, std::nullopt, {},
         Value::dictionary({{"LocalIdentifier", Value(std::string("0sub-7@nai"))},
                            {"RemoteAddress", Value(std::string("primary-epdg.example"))},
                            {"Proposals", Value::array({Value::dictionary({})})},
                            {"Username", Value(std::string("gw-u"))},
                            {"Password", Value(std::string("gw-p"))}}),
         false},
        {"an identifier without the token is replaced", withSubscriber,
         Value::dictionary({{"LocalIdentifier", Value(std::string("fixed@nai"))}}), std::string("CN=dev"), {},
         Value::dictionary({{"LocalIdentifier", Value(std::string("CN=dev"))},
                            {"LocalCertificate", Value(std::string("CN=dev"))},
                            {"Username", Value(std::string("gw-u"))},
                            {"Password", Value(std::string("gw-p"))}}),
         false},
        {"an identifier that is no text is replaced", Value::dictionary({}),
         Value::dictionary({{"LocalIdentifier", Value::integer(int64_t(5))}}), std::string("CN=dev"), {},
         Value::dictionary({{"LocalIdentifier", Value(std::string("CN=dev"))},
                            {"LocalCertificate", Value(std::string("CN=dev"))}}),
         false},
        {"neither subject nor subscriber", Value::dictionary({}), primaryIke, std::nullopt,
         ConnectivityInfo{std::nullopt, std::nullopt, std::string("epdg.example")},
         Value::dictionary({{"LocalIdentifier", Value(std::string("0$subscriber-id@nai"))},
                            {"RemoteAddress", Value(std::string("epdg.example"))},
                            {"RemoteCertificateHostname", Value(std::string("epdg.example"))},
                            {"Proposals", Value::array({Value::dictionary({})})}}),
         true},
        {"no IKE section", withSubscriber, std::nullopt, std::nullopt,
         ConnectivityInfo{std::string("EAP-AKA"), std::nullopt, std::nullopt},
         Value::dictionary({{"LocalIdentifier", Value(std::string("sub-7"))},
                            {"Username", Value(std::string("gw-u"))},
                            {"Password", Value(std::string("gw-p"))}}),
         false},
    };
    storePrimaryRecords(std::vector<uint8_t>(32, 0x81));
    make();
    auto storage = PhoneServicesStorage::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage->setValue(std::string(kLocalCredentialsPrefix) + kAccount, c.credentials, true);
        kestros::plist::Dictionary tech;
        tech.set("Other", Value(std::string("kept")));
        if (c.ike) tech.set("IKE", *c.ike);
        const size_t from = mark();
        Record compiled;
        onQueue([&] {
            relay().loadIndividualCredentials();
            compiled = relay().compileIWLanConfig(tech.freeze(), c.subject, std::nullopt, c.connectivity);
        });
        ASSERT_TRUE(compiled);
        EXPECT_EQ(compiled->getString("Other"), "kept");
        ASSERT_TRUE(compiled->get("IKE"));
        EXPECT_EQ(*compiled->get("IKE"), c.expected);
        EXPECT_EQ(loggedSince(from, "No LocalIdentifier created"), c.noLocalId);
    }
}

// A primary on another daemon version is only logged; the service goes on.
TEST_F(DrumvelSecondaryProvisioningTest, ADifferentVersionOnThePrimaryIsOnlyLogged) {
    storePrimaryRecords(std::vector<uint8_t>(32, 0x91));
    make();
    for (const std::string& version : {FNKGetRootVersionString(), std::string("0.0-other")}) {
        SCOPED_TRACE(version);
        patchMainCfg([&](kestros::plist::Dictionary& d) { d.set("FonikaVersion", Value(version)); });
        const size_t from = mark();
        onQueue([&] { relay().checkForCompatibleVersion(); });
        EXPECT_EQ(loggedSince(from, "FNK version mismatch. primary: " + version + ", secondary: " + FNKGetRootVersionString()),
                  version != FNKGetRootVersionString());
    }
}

// The certificate request names the subscriber, else the IMSI; with neither the set-provisioning
// request goes without one; a throttle that refuses sends nothing and waits for its retry.
TEST_F(DrumvelSecondaryProvisioningTest, TheCertificateRequestNamesTheSubscriberElseTheIMSI) {
    struct Case {
        const char* name;
        Value credentials;
        bool throttled;
        std::optional<std::string> commonName;  // of the request sent; none: no CSR
        const char* logged;
    };
    auto ims = [](Value inner, std::optional<std::string> subscriber) {
        kestros::plist::Dictionary d;
        d.set("imsIndividualCredentials", inner);
        if (subscriber) d.set("subscriberId", Value(*subscriber));
        return d.freeze();
    };
    const Value imsi = Value::dictionary({{"imsi", Value(std::string("310150000000077"))}});
    const std::vector<Case> cases = {
        {"subscriber", ims(imsi, "sub-5"), false, std::string("sub-5"), "CSR: "},
        {"imsi", ims(imsi, std::nullopt), false, std::string("310150000000077"), "CSR: "},
        {"neither", ims(Value::dictionary({}), std::nullopt), false, std::nullopt, "Failed to generate CSR"},
        {"throttled", ims(imsi, "sub-5"), true, std::nullopt, "Request throttled, scheduling service refresh"},
    };
    auto commonNameOf = [](const std::string& pem) {
        BIO* in = BIO_new_mem_buf(pem.data(), int(pem.size()));
        X509_REQ* req = PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        std::string cn;
        if (req) {
            char buffer[128] = {};
            if (X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req), NID_commonName, buffer, sizeof buffer) > 0) cn = buffer;
            X509_REQ_free(req);
        }
        return cn;
    };
    storePrimaryRecords(std::vector<uint8_t>(32, 0xa1));
    auto storage = PhoneServicesStorage::instance();
    const std::string mainKey = std::string("phone.services.") + kAccount;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        storage->setValue(std::string(kLocalCredentialsPrefix) + kAccount, c.credentials, true);
        setRequests.clear();
        const size_t from = mark();
        bool provisioned = true;
        onQueue([&] {
            relay().loadIndividualCredentials();
            if (c.throttled) secondary->throttle().reportPermanentFailure();
            provisioned = relay().checkProvisioned(*storage->copyValue(mainKey), true);
        });
        EXPECT_FALSE(provisioned);
        EXPECT_TRUE(loggedSince(from, c.logged));
        EXPECT_EQ(relay().isRequestInFlight(), !c.throttled);
        if (c.throttled) {
            EXPECT_TRUE(setRequests.empty());
        } else {
            ASSERT_EQ(setRequests.size(), 1u);
            EXPECT_EQ(setRequests[0].csr.has_value(), c.commonName.has_value());
            if (c.commonName) {
                EXPECT_EQ(commonNameOf(*setRequests[0].csr), *c.commonName);
            }
        }
        secondary.reset();
        drain();
    }
}

// The credentials are asked of the carrier only while no such request is out and the throttle
// permits.
TEST_F(DrumvelSecondaryProvisioningTest, TheCredentialsAreAskedOnceAndNotWhileThrottled) {
    storePrimaryRecords(std::vector<uint8_t>(32, 0xb1));
    make();
    const size_t from = mark();
    onQueue([&] {
        secondary->throttle().reportPermanentFailure();
        relay().requestIMSCredentialFromEntitlements();
    });
    EXPECT_TRUE(loggedSince(from, "Request throttled, scheduling service refresh"));
    EXPECT_EQ(getProvisioningRequests, 0);
    onQueue([&] {
        secondary->throttle().reset();
        relay().requestIMSCredentialFromEntitlements();
        relay().requestIMSCredentialFromEntitlements();
    });
    EXPECT_EQ(getProvisioningRequests, 1);
    EXPECT_TRUE(loggedSince(from, "getProvisioning call in progress - bailout"));
}
