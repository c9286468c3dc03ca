// Carrier bundles handed to the helper and announced to the telephony daemon, and the check of an
// app's required device capabilities.
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/TelvaneServiceStandIn.h"
#include "placerd/daemon/service/tests/ServiceTestFixture.h"

namespace {

using namespace servicetest;

class CapabilitiesTest : public ServiceTest {
protected:
    void TearDown() override {
        kestros::device::clearAnswersForTests();
        ServiceTest::TearDown();
    }
    Result<Value> check(const Value& required, std::optional<Value> options = std::nullopt) {
        return PLNCapabilitiesManager::defaultManager().checkCapabilities(required, options);
    }
};

TEST_F(CapabilitiesTest, RequiredValuesMustBeTheDevicesOwn) {
    kestros::device::setAnswerForTests("armv7", Value(true));
    kestros::device::setAnswerForTests("one", Value(int64_t(1)));
    const Value t(true), f(false);
    struct Case {
        const char* name;
        Value required;
        std::optional<Value> mismatched;  // none: a match
    } cases[] = {
        {"an empty array", Value::array({}), std::nullopt},
        {"an empty dictionary", Value::dictionary({}), std::nullopt},
        {"a name the device has", Value::array({Value("armv7")}), std::nullopt},
        {"a name the device lacks", Value::array({Value("armv7"), Value("HasBaseband")}), Value::dictionary({{"HasBaseband", f}})},
        {"a name without an answer", Value::array({Value("telepathy")}), Value::dictionary({{"telepathy", f}})},
        {"a number where true is required", Value::array({Value("DeviceClassNumber")}),
         Value::dictionary({{"DeviceClassNumber", Value(int64_t(6))}})},
        {"true where the device answers 1", Value::dictionary({{"one", t}}), Value::dictionary({{"one", Value(int64_t(1))}})},
        {"false and no answer", Value::dictionary({{"telepathy", f}}), std::nullopt},
        {"false and a false answer", Value::dictionary({{"HasBaseband", f}}), std::nullopt},
        {"false and a true answer", Value::dictionary({{"armv7", f}}), Value::dictionary({{"armv7", t}})},
        {"the string the device answers", Value::dictionary({{"DeviceClass", Value("Watch")}}), std::nullopt},
        {"another string", Value::dictionary({{"DeviceClass", Value("Phone")}}), Value::dictionary({{"DeviceClass", Value("Watch")}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check(c.required);
        ASSERT_TRUE(r) << r.error().description();
        EXPECT_EQ(r->getBool("CapabilitiesMatch"), !c.mismatched);
        if (c.mismatched) {
            ASSERT_TRUE(r->get("MismatchedCapabilities"));
            EXPECT_EQ(*r->get("MismatchedCapabilities"), *c.mismatched);
        } else {
            EXPECT_EQ(r->size(), 1u) << r->description();
        }
        EXPECT_FALSE(r->get("AppBlacklisted"));
    }
}

TEST_F(CapabilitiesTest, ABlockedAppNeverMatchesAndTheDeviceIsNotAsked) {
    kestros::device::setAnswerForTests("armv7", Value(true));
    const Value blocked = Value::dictionary({{"CFBundleIdentifier", Value("com.quillon.LegacySoftwareUpdate")}});
    auto empty = check(Value::array({}), blocked);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getBool("CapabilitiesMatch"), false);
    EXPECT_EQ(empty->getBool("AppBlacklisted"), true);
    ASSERT_TRUE(empty->getDictionary("MismatchedCapabilities"));
    EXPECT_EQ(empty->getDictionary("MismatchedCapabilities")->size(), 0u);
    EXPECT_TRUE(logs().contains("App com.quillon.LegacySoftwareUpdate is blacklisted; returning failure for capabilities match."));
    // Each requirement is listed with the opposite of what it requires, whatever the device has.
    auto listed = check(Value::dictionary({{"armv7", Value(true)}, {"HasBaseband", Value(false)}, {"DeviceClass", Value("Watch")}}), blocked);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->getBool("CapabilitiesMatch"), false);
    EXPECT_EQ(*listed->get("MismatchedCapabilities"),
              Value::dictionary({{"armv7", Value(false)}, {"HasBaseband", Value(true)}, {"DeviceClass", Value(true)}}));
    // Another app with the same list matches.
    auto other = check(Value::array({Value("armv7")}), Value::dictionary({{"CFBundleIdentifier", Value("com.example.watch")}}));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->getBool("CapabilitiesMatch"), true);
}

TEST_F(CapabilitiesTest, MalformedListsAreCode66) {
    struct Case {
        const char* name;
        Value required;
        const char* message;
    } cases[] = {
        {"a number", Value(int64_t(5)), "UIRequiredDeviceCapabilties in Info.plist does not have an array or dictionary value."},
        {"a string", Value("armv7"), "UIRequiredDeviceCapabilties in Info.plist does not have an array or dictionary value."},
        {"a number among the names", Value::array({Value("armv7"), Value(int64_t(3))}),
         "UIRequiredDeviceCapabilties in Info.plist has a key that is not a string"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check(c.required);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), 66);
        EXPECT_EQ(r.error().localizedDescription(), c.message);
    }
}

// A helper that will not put carrier bundles in place.
class RefusingCarrierHelper : public PLNHelperService {
public:
    void installCarrierBundle(std::string, PLNErrorReply reply) override {
        reply(PLNErrorToValue(Error(PLNInstallerErrorDomain, 42, "No room for carrier bundles")));
    }
};

TEST_F(ServiceTest, ACarrierBundleTheHelperRefusesIsNotAnnounced) {
    PLNHelperServiceClient::setInProcessServiceForTests(std::make_shared<RefusingCarrierHelper>());
    int resets = 0;
    PLNInstallableCarrierBundle::setTelephonyForTests([&] { return ++resets, true; });
    fs::path b = inbox / "carrier/Payload/Carrier.bundle";
    fs::create_directories(b);
    kestros::plist::writeFile(b / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.carrier.example")}}),
                              kestros::plist::Format::Xml);
    auto a = install(inbox / "carrier");
    PLNInstallableCarrierBundle::setTelephonyForTests(nullptr);
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 42) << "the helper's error is passed on unchanged";
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(logs().contains("Failure from helper service when trying to install carrier bundle: "));
    auto s = statuses();
    EXPECT_NE(std::find(s.begin(), s.end(), "CopyingCarrierBundleDirectory 20"), s.end());
    EXPECT_EQ(std::find(s.begin(), s.end(), "NotifyingTelvane 20"), s.end());
    EXPECT_TRUE(stagingEmpty());
}

}  // namespace

namespace {

using namespace servicetest;
using namespace kestros::qpc;

// The telephony daemon's service stands in in this process.
class CarrierTelephonyTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        service.reset();
        drain();
        ServiceTest::TearDown();
    }
    void serve() {
        service = std::make_unique<kestros::telephony::testing::TelvaneServiceStandIn>();
        ASSERT_TRUE(service->listening());
    }
    bool asked(const std::string& request) { return service && service->asked(request); }
    fs::path carrierPackage(const std::string& folder) {
        fs::path b = inbox / folder / "Payload/Carrier.bundle";
        fs::create_directories(b);
        kestros::plist::writeFile(b / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.carrier.example")}}),
                                  kestros::plist::Format::Xml);
        writeText(b / "carrier.plist", "settings");
        return inbox / folder;
    }

    // The install's step in the transaction log, under the carrier bundle's own scenario.
    bool transaction(const std::string& step, bool success) {
        for (auto& r : PLNTransactionLog::recordsForTests())
            if (r.scenario == "Install (Carrier Bundle)" && r.identifier == "com.carrier.example" && r.text == step && r.success == success)
                return true;
        return false;
    }

    std::unique_ptr<kestros::telephony::testing::TelvaneServiceStandIn> service;
};

TEST_F(CarrierTelephonyTest, TheTelephonyDaemonIsAskedToReloadOverItsOwnService) {
    serve();
    auto a = install(carrierPackage("c1"));
    ASSERT_FALSE(a.error) << a.error->description();
    EXPECT_TRUE(transaction("Begin", true));
    EXPECT_TRUE(transaction("End", true));
    EXPECT_TRUE(service->waitForRequest("kCarrierBundleTriggerResetCarrierBundle"))
        << "the reset reaches the daemon, also when the connection is closed right after it";
    fs::path placed = PLNGlobalConfiguration::sharedInstance().carrierBundlesDirectory() / "Carrier.bundle";
    EXPECT_EQ(readText(placed / "carrier.plist"), "settings");
}

TEST_F(CarrierTelephonyTest, NoTelephonyDaemonIsCode19AndTheBundleStaysInstalled) {
    auto a = install(carrierPackage("c2"));
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->code(), 19) << a.error->description();
    EXPECT_EQ(a.error->stringInfo("LegacyErrorString").value_or(""), "TelvaneNotificationFailed");
    EXPECT_EQ(a.error->localizedDescription(), "Could not establish connection to Telvane");
    EXPECT_TRUE(transaction("End", false));
    EXPECT_FALSE(transaction("End", true));
    EXPECT_TRUE(logs().contains("_fnkserver_callback?")) << "the connection's own error only reaches the logging callback";
    fs::path placed = PLNGlobalConfiguration::sharedInstance().carrierBundlesDirectory() / "Carrier.bundle";
    EXPECT_TRUE(fs::exists(placed / "carrier.plist"));
}

}  // namespace
