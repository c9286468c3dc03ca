// The phone services hear their neighbours through the daemon's event bus: the entitlement
// client's results and answers, the subscriber's IMS identities and the carrier-bundle set-ups.
// The last test runs the real entitlement client against a scripted server, so that a verdict and
// an account status travel from the server's answer to Wi-Fi calling being switched on.
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

std::shared_ptr<const entitlements::GetPSASResult> goodStatus() {
    auto r = std::make_shared<entitlements::GetPSASResult>();
    r->hasStatus = true;
    r->status = STATUS_SUCCESS;
    r->addressStatus = 1;
    r->tcStatus = 1;
    r->provisioningStatus = 1;
    return r;
}

std::shared_ptr<const subscriber::t_ims_info> imsInfo(const std::string& impi) {
    auto info = std::make_shared<subscriber::t_ims_info>();
    info->impi = impi;
    info->impu = {"sip:+15551230000@ims.example"};
    info->domain = "ims.example";
    return info;
}

class EventWiringTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        auto& env = phoneServicesEnvironment();
        env.sendClientEvent = [](int32_t, const Value&) {};
        env.deviceAnswer = [](const std::string&) -> std::optional<std::string> { return std::string("Phone"); };
        env.entitlementStatus = [](int32_t) { return int32_t(3); };
        env.supportedEntitlements = [] { return kEntitlementMaskVoWiFi; };
        env.requestAccountStatus = [this](const std::string&, const std::string& impi, uint32_t) {
            requestedImpis.push_back(impi);
        };
        env.requestRelayAccountStatus = [](const std::string&, const std::string&) {};
    }
    void TearDown() override {
        primary.reset();
        secondary.reset();
        drain();
        DeviceTest::TearDown();
    }
    void makePrimary() {
        primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
        primary->getQueue()->async([p = primary] { p->init_sync(); });
        drain();
    }
    static entitlements::EntitlementResults verdict(entitlements::EntitlementStatus s) {
        entitlements::EntitlementResults r;
        r.setStatus(kEntitlementTypeVoWiFi, s);
        return r;
    }

    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<PhoneServicesPrimary> primary;
    std::shared_ptr<PhoneServicesSecondary> secondary;
    std::vector<std::string> requestedImpis;
};

TEST_F(EventWiringTest, EntitlementEventsReachThePrimaryOnItsQueue) {
    makePrimary();
    event::entitlements::entitlement_changed.fire({}, {}, {}, verdict(entitlements::Allowed));
    drain();
    EXPECT_EQ(primary->wifiCalling()->entitlement(), entitlements::Allowed);
    EXPECT_TRUE(psLog->contains("Evaluate Entitlement Update"));

    // The relay twin is not the primary's: it changes nothing.
    event::entitlements::entitlement_changed_dv.fire({}, {}, {}, verdict(entitlements::Forbidden));
    drain();
    EXPECT_EQ(primary->wifiCalling()->entitlement(), entitlements::Allowed);

    auto set = std::make_shared<entitlements::SetEntitlementResults>();
    set->hasStatus = true;
    set->status = STATUS_SUCCESS;
    set->statuses[kEntitlementTypeVoWiFi] = entitlements::Provisioning;
    event::entitlements::set_entitlement_result.fire(entitlements::Complete, set);
    drain();
    EXPECT_EQ(primary->wifiCalling()->entitlement(), entitlements::Provisioning);

    event::entitlements::registered_location_status_update.fire(entitlements::Complete, goodStatus());
    drain();
    ASSERT_TRUE(primary->accountRecord());
    EXPECT_EQ(primary->accountRecord()->fAddressStatus, 1);
    EXPECT_EQ(primary->getAccountStatus(), kGood);

    // Gone controllers hear nothing and crash nothing.
    primary.reset();
    drain();
    event::entitlements::entitlement_changed.fire({}, {}, {}, verdict(entitlements::Forbidden));
    drain();
}

TEST_F(EventWiringTest, ImsIdentitiesFeedTheAccountRequestAndAnImpiChangeDropsTheAccount) {
    makePrimary();
    event::entitlements::entitlement_changed.fire({}, {}, {}, verdict(entitlements::Allowed));
    drain();
    EXPECT_TRUE(psLog->contains("IMPI is not ready yet - skip"));
    EXPECT_TRUE(requestedImpis.empty());

    event::subscriber::ims_info_ready.fire(imsInfo("001010000000001@ims.example"));
    drain();
    ASSERT_EQ(requestedImpis, std::vector<std::string>{"001010000000001@ims.example"});
    for (const auto& line : psLog->lines())
        EXPECT_EQ(line.find("+15551230000"), std::string::npos) << "identities stay out of the log: " << line;

    event::entitlements::registered_location_status_update.fire(entitlements::Complete, goodStatus());
    drain();
    ASSERT_TRUE(primary->accountRecord());

    // The same identities: a refresh, no reset.
    event::subscriber::ims_info_ready.fire(imsInfo("001010000000001@ims.example"));
    drain();
    EXPECT_TRUE(primary->accountRecord());
    // A new IMPI: the account status is dropped and asked for again.
    event::subscriber::ims_info_ready.fire(imsInfo("001010000000002@ims.example"));
    drain();
    EXPECT_TRUE(psLog->contains("IMPI changed"));
    ASSERT_EQ(requestedImpis.size(), 2u);
    EXPECT_EQ(requestedImpis.back(), "001010000000002@ims.example");
    EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(std::string(kOnFileStatusKey)));
}

TEST_F(EventWiringTest, OnlyUpdatesCarrierChangesAndInitialSetUpsRefreshTheConfiguration) {
    makePrimary();
    struct Case {
        BundleChangeType change;
        bool acts;
    };
    const Case cases[] = {
        {BundleChangeType::kBundleChangeTypeUnknown, false},      {BundleChangeType::kBundleChangeTypeNoChange, false},
        {BundleChangeType::kBundleChangeTypeUpdate, true},        {BundleChangeType::kBundleChangeTypeCarrierChange, true},
        {BundleChangeType::kBundleChangeTypeInitialSetUp, true},  {BundleChangeType::kBundleChangeTypeOverrideSwitch, false},
        {BundleChangeType::kBundleChangeTypeSetupError, false},
    };
    size_t carrier = 0, fallback = 0;
    for (const auto& c : cases) {
        event::carrier::carrier_bundle_setup.fire(c.change, WirelessTechnologyList(), BundleTechnologyType());
        event::carrier::default_bundle_setup.fire(c.change);
        drain();
        carrier += c.acts;
        fallback += c.acts;
        EXPECT_EQ(psLog->count("CB changed, refresh service configuration"), carrier) << int(c.change);
        EXPECT_EQ(psLog->count("Default bundle changed, refresh service configuration"), fallback) << int(c.change);
    }
}

TEST_F(EventWiringTest, SecondaryHearsTheRelayAccountAnswersOnly) {
    secondary = std::make_shared<PhoneServicesSecondary>("Watch5,1");
    secondary->getQueue()->async([s = secondary] { s->init_sync(); });
    drain();
    event::entitlements::registered_location_status_update.fire(entitlements::Complete, goodStatus());
    drain();
    EXPECT_FALSE(secondary->accountRecord()) << "the cellular client's answer is the primary's";
    event::entitlements::registered_location_status_update_dv.fire(entitlements::Complete, goodStatus());
    drain();
    ASSERT_TRUE(secondary->accountRecord());
    EXPECT_EQ(secondary->accountRecord()->fTcStatus, 1);
}

// ---- the real entitlement client against a scripted server ----

class ScriptedServer : public entitlements::EntitlementTransport {
public:
    struct Sent {
        entitlements::Json body;
        Completion completion;
        kestros::dispatch::QueuePtr queue;
    };
    std::vector<Sent> sent;
    std::shared_ptr<void> send(const Request& request, kestros::dispatch::QueuePtr queue, Completion completion) override {
        sent.push_back({entitlements::Json::parse(request.body.begin(), request.body.end(), nullptr, false), completion,
                        queue});
        return std::make_shared<int>(0);
    }
    size_t count(const std::string& action) const {
        size_t n = 0;
        for (const auto& s : sent)
            for (const auto& e : s.body) n += e.value("action-name", "") == action;
        return n;
    }
    // Answers every request sent so far: VoWiFi allowed, a complete account status.
    void answerAll() {
        for (auto& s : sent) {
            if (!s.completion) continue;
            entitlements::Json answers = entitlements::Json::array();
            for (const auto& e : s.body) {
                const std::string action = e.value("action-name", "");
                entitlements::Json a = {{"response-id", e["request-id"]}, {"status", 6000}};
                if (action == "getEntitlement") {
                    entitlements::Json entries = entitlements::Json::array();
                    for (const auto& n : e["entitlement-names"])
                        entries.push_back({{"entitlement-name", n}, {"entitlement-status", 6100}});
                    a["response"] = entries;
                } else if (action == "getPhoneServicesAccountStatus") {
                    a["address-status"] = 1;
                    a["tc-status"] = 1;
                    a["provisioning-status"] = 1;
                }
                answers.push_back(a);
            }
            auto r = std::make_shared<fku::Http::HttpResponse>();
            r->result = fku::Http::ErrorType::kCompleted;
            r->status = 200;
            const std::string text = answers.dump();
            r->body.assign(text.begin(), text.end());
            s.queue->async([c = std::move(s.completion), r] { c(r); });
            s.completion = nullptr;
        }
    }
};

TEST_F(EventWiringTest, EntitlementClientAnswersSwitchWiFiCallingOn) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(path.parent_path());
    const Value settings = Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                                              {"SupportedEntitlements", Value::integer(int64_t(kEntitlementMaskVoWiFi))}});
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    auto server = std::make_shared<ScriptedServer>();
    entitlements::CarrierEntitlementsController::setTransportForTests(server);
    entitlements::CarrierEntitlementsController::setClientEventSinkForTests([](int32_t, const Value&) {});
    // The entitlement hooks keep their defaults: they reach the process's entitlement client.
    const auto defaults = defaultPhoneServicesEnvironment();
    auto& env = phoneServicesEnvironment();
    env.entitlementStatus = defaults.entitlementStatus;
    env.supportedEntitlements = defaults.supportedEntitlements;
    env.requestSetEntitlement = defaults.requestSetEntitlement;
    env.requestAccountStatus = defaults.requestAccountStatus;
    std::vector<bool> support;
    env.setVoWiFiSupport = [&](bool on) { support.push_back(on); };
    env.copyCarrierIMSConfigValue = [](const std::string& key) -> std::optional<Value> {
        if (key == "EnableWiFiCallingByDefault") return Value(true);
        return std::nullopt;
    };

    makePrimary();
    entitlements::CarrierEntitlementsControllerCell::instance()->wifiAvailabilityChanged(true);
    event::subscriber::ims_info_ready.fire(imsInfo("001010000000001@ims.example"));
    drain();
    ASSERT_EQ(server->count("getEntitlement"), 1u);
    EXPECT_EQ(server->count("getPhoneServicesAccountStatus"), 0u) << "not allowed yet";
    server->answerAll();  // VoWiFi allowed
    drain();
    EXPECT_EQ(primary->wifiCalling()->entitlement(), entitlements::Allowed);
    ASSERT_EQ(server->count("getPhoneServicesAccountStatus"), 1u);
    EXPECT_TRUE(support.empty());
    server->answerAll();  // the account is complete
    drain();
    EXPECT_TRUE(primary->wifiCalling()->isActive());
    EXPECT_EQ(support, std::vector<bool>{true});

    primary.reset();
    for (auto& s : server->sent) s.completion = nullptr;
    drain();
    entitlements::CarrierEntitlementsController::setTransportForTests(nullptr);
    entitlements::CarrierEntitlementsController::setClientEventSinkForTests(nullptr);
}

}  // namespace
