// The phone-number registration state: the decision table (read attempt, Wi-Fi path with its
// entitlement and internet gates, SMS path with the registration status), which bundle changes
// recompute, one client event per change, malformed property values, and the four properties
// arriving through the daemon's property bus.
#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierServices/tests/LogCapture.h"
#include "Telvane/Source/Entitlements/PhoneNumberRegistration.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace q = kestros::qpc;
using kestros::plist::Value;

q::qpc_object_t dict(Value v) { return q::fromPlist(v); }
q::qpc_object_t status(const char* text) { return dict(Value::dictionary({{"status", Value(text)}})); }
q::qpc_object_t phone(bool readAttempted) {
    return dict(Value::dictionary({{"number", Value("+15550100")}, {"read_attempted", Value(readAttempted)}}));
}
q::qpc_object_t reg(int64_t regStatus) {
    return dict(Value::dictionary({{"rat", Value(7)}, {"data_mode", Value(1)}, {"reg_status", Value(regStatus)}}));
}

class PNRTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance()->addWriter(log_);
        makeStaticLogger("pnr.mgr").setLevel(fku::level::kTrace);
    }
    void TearDown() override {
        manager_.reset();
        drain();
        DeviceTest::TearDown();
    }
    void start(std::function<q::qpc_connection_t()> connection = [] { return q::qpc_connection_t(); }) {
        PhoneNumberRegistrationManager::Environment env;
        env.phoneNumberEntitlementSupported = [this] { return entitlementSupported_; };
        env.entitlementTrafficAllowedOverInternet = [this] { return internetAllowed_; };
        env.notifyClients = [this](bool s) { events_.push_back(s); };
        env.propertyConnection = std::move(connection);
        manager_ = PhoneNumberRegistrationManager::create(env);
        drain();
    }
    template <class F>
    void on(F f) {
        manager_->execute_async([m = manager_, f] { f(*m); });
        drain();
    }

    bool entitlementSupported_ = true;
    bool internetAllowed_ = true;
    std::vector<bool> events_;
    std::shared_ptr<carrier_services_testing::CapturingWriter> log_ =
        std::make_shared<carrier_services_testing::CapturingWriter>();
    std::shared_ptr<PhoneNumberRegistrationManager> manager_;
};

TEST_F(PNRTest, StartRunsLaterEvenWhenTheCallerDropsTheManager) {
    bool started = false;
    PhoneNumberRegistrationManager::Environment env;
    env.propertyConnection = [&] {
        started = true;
        return q::qpc_connection_t();
    };
    auto made = PhoneNumberRegistrationManager::create(env);
    EXPECT_FALSE(started) << "create returns before the start";
    made.reset();
    drain();
    EXPECT_TRUE(started);
}

TEST_F(PNRTest, DecisionTable) {
    struct Case {
        const char* name;
        bool readAttempted;
        bool entitlement, internet;
        const char* wifi;
        const char* sms;
        int64_t regStatus;
        bool expected;
        const char* line;
    };
    const Case cases[] = {
        {"no read attempt", false, true, true, "1:kAvailable", "1:x", 4, false, "Phone number hasn't been read"},
        {"wifi", true, true, true, "1:kAvailable", "0:x", 0, true, "PNR can be performed over Wi-Fi"},
        {"wifi without entitlement", true, false, true, "1:kAvailable", "0:x", 4, false, nullptr},
        {"internet refused, sms ready", true, true, false, "1:kAvailable", "1:x", 4, true, "PNR is allowed via SMS"},
        {"wifi unavailable", true, true, true, "0:kUnavailable", "0:x", 4, false, nullptr},
        {"sms roaming", true, false, true, "0:kUnavailable", "1:x", 5, true, "PNR is allowed via SMS"},
        {"sms searching", true, false, true, "0:kUnavailable", "1:x", 2, false, nullptr},
        {"sms emergency only", true, false, true, "0:kUnavailable", "1:x", 6, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entitlementSupported_ = c.entitlement;
        internetAllowed_ = c.internet;
        events_.clear();
        log_->clear();
        start();
        on([&](PhoneNumberRegistrationManager& m) {
            m.handleWifiStatus(status(c.wifi));
            m.handleSmsStatus(status(c.sms));
            m.handleRegNetInfo(reg(c.regStatus));
            m.handlePhoneNumber(phone(c.readAttempted));
        });
        EXPECT_EQ(manager_->syncQuery(), c.expected);
        EXPECT_EQ(events_, c.expected ? std::vector<bool>{true} : std::vector<bool>{});
        if (c.line) {
            EXPECT_TRUE(log_->contains(c.line));
        }
        EXPECT_FALSE(log_->contains("+15550100"));
    }
}

TEST_F(PNRTest, OnlyChangesAreSentAndBundleChangesOfTypesOneToFourRecompute) {
    start();
    on([](PhoneNumberRegistrationManager& m) {
        m.handlePhoneNumber(phone(true));
        m.handleWifiStatus(status("1:kAvailable"));
        m.handleWifiStatus(status("1:kAvailable"));
    });
    EXPECT_EQ(events_, std::vector<bool>{true});

    // Wi-Fi lost while SMS is ready: still true, no event, the SMS path named.
    on([](PhoneNumberRegistrationManager& m) {
        m.handleSmsStatus(status("1:kReady"));
        m.handleRegNetInfo(reg(4));
        m.handleWifiStatus(status("0:kUnavailable"));
    });
    EXPECT_EQ(events_, std::vector<bool>{true});
    EXPECT_TRUE(log_->contains("PNR is allowed via SMS"));

    // The bundle's answer changes; only a real bundle change notices.
    on([](PhoneNumberRegistrationManager& m) { m.handleRegNetInfo(reg(1)); });
    EXPECT_EQ(events_, (std::vector<bool>{true, false}));
    on([](PhoneNumberRegistrationManager& m) { m.handleWifiStatus(status("1:kAvailable")); });
    EXPECT_EQ(events_, (std::vector<bool>{true, false, true}));
    entitlementSupported_ = false;
    for (BundleChangeType t : {BundleChangeType::kBundleChangeTypeNoChange, BundleChangeType::kBundleChangeTypeSetupError,
                               BundleChangeType::kBundleChangeTypeUnknown}) {
        event::carrier::carrier_bundle_setup.fire(t, WirelessTechnologyList{}, kBundleTechnologySimBased);
        drain();
    }
    EXPECT_EQ(events_.size(), 3u);
    event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeCarrierChange, WirelessTechnologyList{},
                                              kBundleTechnologySimBased);
    drain();
    EXPECT_EQ(events_, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PNRTest, MalformedValuesResetRecordsOrKeepStatusBytes) {
    start();
    on([](PhoneNumberRegistrationManager& m) {
        m.handlePhoneNumber(phone(true));
        m.handleSmsStatus(status("1:kReady"));
        m.handleRegNetInfo(reg(5));
    });
    EXPECT_TRUE(manager_->syncQuery());
    // Status bytes stay on values that are not a dictionary or carry no leading number.
    on([](PhoneNumberRegistrationManager& m) {
        m.handleSmsStatus(q::qpc_string_create("0:kUnavailable"));
        m.handleSmsStatus(status("kUnavailable"));
        m.handleSmsStatus(dict(Value::dictionary({{"status", Value(0)}})));
        m.handleSmsStatus(nullptr);
    });
    EXPECT_TRUE(manager_->syncQuery());
    // A registration record that is not a dictionary resets to status 0.
    on([](PhoneNumberRegistrationManager& m) { m.handleRegNetInfo(q::qpc_int64_create(4)); });
    EXPECT_FALSE(manager_->syncQuery());
    on([](PhoneNumberRegistrationManager& m) { m.handleRegNetInfo(reg(4)); });
    EXPECT_TRUE(manager_->syncQuery());
    // A phone-number record that is not a dictionary resets the read attempt.
    on([](PhoneNumberRegistrationManager& m) { m.handlePhoneNumber(q::qpc_string_create("junk")); });
    EXPECT_FALSE(manager_->syncQuery());
    EXPECT_EQ(events_, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PNRTest, PropertiesArriveThroughThePropertyBus) {
    q::testing::useInProcessTransport(true);
    auto server = TVNRestServer::instance();
    server->execute_async([server] { server->start_sync(); });
    drain();
    start([] { return TVNRestServer::createLocalConnection(); });
    auto publisher = std::make_unique<fku::RestModule>(kestros::dispatch::Queue::createSerial("publisher"), "Publisher");
    ASSERT_TRUE(publisher->connect(TVNRestServer::createLocalConnection()));
    drain();
    publisher->setProperty("/tvn/props/phone_number", phone(true));
    publisher->setProperty("/tvn/props/sms_status", status("1:kReady"));
    drain();
    EXPECT_FALSE(manager_->syncQuery());
    publisher->setProperty("/tvn/props/reg_net_info1", reg(4));
    drain();
    EXPECT_TRUE(manager_->syncQuery());
    EXPECT_EQ(events_, std::vector<bool>{true});
    publisher.reset();
    manager_.reset();
    drain();
    TVNRestServer::resetInstanceForTests();
    drain();
    q::testing::useInProcessTransport(false);
}

}  // namespace
