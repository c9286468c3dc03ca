/*
 * Drives the carrier bundle request handlers directly with hand-built requests and judges them by
 * the reply, the log and what two recording doubles received. The fixture installs a settings
 * model before a test and detaches the doubles afterwards, while the test itself sets the radio
 * model mask or product capability it needs before calling. Handlers that answer fill a reply the
 * test creates, so a reply left without entries is a result in its own right.
 */
#include "Telvane/Source/TVNQpcServer/Handlers/CarrierBundleHandlers.h"

#include "QRM/Modules/Common/BasebandSettingsModel.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleUpdates.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/CallsTestSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/qpc/Convert.h"

namespace {

using namespace calls_testing;
using namespace kestros::qpc;
using kestros::plist::Value;
namespace h = carrier_bundle_handlers;

// Keeps one entry per call, with an empty optional kept as such, so a test can tell a call that
// passed no settings from no call at all.
class RecordingSettingsModel : public BasebandSettingsModel {
public:
    std::vector<std::optional<Value>> applied;
    int32_t mode = 0;
    void setAttachAPNSettings(const std::optional<Value>& settings) override { applied.push_back(settings); }
    int32_t getAttachAPNMode() override { return mode; }
};

class RecordingPhoneServices : public PhoneServicesInterface {
public:
    std::vector<std::string> lastPath;
    // Answers the same text whatever the arguments, so the path that reached the service has to be
    // read from lastPath, which holds the last call only.
    std::optional<Value> copyVoiceCarrierBundleValue(const std::vector<std::string>& keyPath, int32_t) override {
        lastPath = keyPath;
        return Value("value");
    }
};

class CarrierBundleTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        model = std::make_shared<RecordingSettingsModel>();
        setSettingsModel(model);
    }
    void TearDown() override {
        // Both setters reach state outside the fixture, so without these two lines a later test
        // could meet doubles left by this one.
        setSettingsModel(nullptr);
        PhoneServicesInterface::setInstance(nullptr);
        HandlerTest::TearDown();
    }
    static qpc_object_t attachRequest(const Value& dictionary) {
        auto r = request();
        qpc_dictionary_set_value(r, "kCarrierBundleAttachAPNSettings", fromPlist(dictionary));
        return r;
    }
    std::shared_ptr<RecordingSettingsModel> model;
};

TEST_F(CarrierBundleTest, AttachApnWithout3gppHandsTheModelNothingAndLogsNoValues) {
    setRadioModelMask(kNoBasebandMask | 0x4000);
    // The model is still called once, with an empty optional. The log names the key in braces but
    // must not show its value, here a password.
    h::modifyAttachAPNSettings(attachRequest(Value::dictionary({{"Password", Value("hunter2")}})));
    ASSERT_EQ(model->applied.size(), 1u);
    EXPECT_FALSE(model->applied[0].has_value());
    EXPECT_TRUE(logged("3GPP dictionary was not found in the provided Attach APN dictionary: {Password}"));
    EXPECT_FALSE(logged("hunter2"));
}

TEST_F(CarrierBundleTest, AttachApnWith3gppIsWrapped) {
    setRadioModelMask(kNoBasebandMask | 0x4000);
    // The input {3GPP: {apn: internet}} must reach the model as {AttachAPN: {3GPP: {apn:
    // internet}}}. The pointer checks below are fatal asserts because later lines dereference what
    // they found.
    auto threeGpp = Value::dictionary({{"apn", Value("internet")}});
    h::modifyAttachAPNSettings(attachRequest(Value::dictionary({{"3GPP", threeGpp}})));
    ASSERT_EQ(model->applied.size(), 1u);
    ASSERT_TRUE(model->applied[0].has_value());
    const Value* attach = model->applied[0]->get("AttachAPN");
    ASSERT_NE(attach, nullptr);
    ASSERT_NE(attach->get("3GPP"), nullptr);
    EXPECT_EQ(attach->get("3GPP")->getString("apn"), "internet");
}

TEST_F(CarrierBundleTest, WithoutSettingsModelBitTheAttachAndFeatureRequestsAnswerEmpty) {
    // Mode 3 would allow the setting if the handler asked the model, so an empty reply shows that
    // the missing mask bit stopped it first.
    model->mode = 3;
    for (auto handler : {&h::getAttachAPNSettings, &h::attachAPNSettingAllowed, &h::copyFeatures}) {
        auto reply = qpc_dictionary_create();
        handler(request(), reply);
        EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
    }
    // This handler has no reply to inspect, so the model's empty record is the evidence.
    h::modifyAttachAPNSettings(attachRequest(Value::dictionary({})));
    EXPECT_TRUE(model->applied.empty());
}

TEST_F(CarrierBundleTest, AttachApnSettingIsAllowedInModesThreeAndFour) {
    setRadioModelMask(kNoBasebandMask | 0x4000);
    for (int32_t mode = 0; mode < 6; ++mode) {
        model->mode = mode;
        auto reply = qpc_dictionary_create();
        h::attachAPNSettingAllowed(request(), reply);
        EXPECT_EQ(qpc_dictionary_get_bool(reply, "kAttachAPNSettingAllowed"), mode == 3 || mode == 4) << mode;
    }
}

TEST_F(CarrierBundleTest, VoiceBundleKeyPathSkipsNonStrings) {
    getProductCapabilities().fPhoneServicesSecondary = true;
    auto services = std::make_shared<RecordingPhoneServices>();
    PhoneServicesInterface::setInstance(services);
    auto r = request();
    // The path [A, 3, B] reaches the service as A, B: the integer is dropped, the order is kept
    // and the request still gets its answer.
    auto path = qpc_array_create();
    qpc_array_append_value(path, qpc_string_create("A"));
    qpc_array_append_value(path, qpc_int64_create(3));
    qpc_array_append_value(path, qpc_string_create("B"));
    qpc_dictionary_set_value(r, "kVoiceCarrierBundleKeyHierarchy", path);
    auto reply = qpc_dictionary_create();
    h::voiceCarrierBundleValueGet(r, reply);
    EXPECT_EQ(services->lastPath, (std::vector<std::string>{"A", "B"}));
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "kVoiceCarrierBundleValue"), "value");

    // Without a key path the reply stays empty, although the installed service would answer for
    // whatever path it was given.
    auto none = qpc_dictionary_create();
    h::voiceCarrierBundleValueGet(request(), none);
    EXPECT_EQ(qpc_dictionary_get_count(none), 0u);
}

TEST(OverrideUrl, OnlyPlainHttpsAddressesAreAccepted) {
    struct Case {
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"https://bundles.example.com/version.xml", true},
        {"https://host", true},
        {"http://bundles.example.com/", false},
        {"https://", false},
        {"https:///path", false},
        {"https://user@evil.example/", false},
        {"https://host/a b", false},
        {"https://host/\n", false},
        {"file:///etc/passwd", false},
        {"https://" + std::string(h::kMaxOverrideUrlLength, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(h::isAcceptableOverrideUrl(c.url), c.ok) << c.url;
}

TEST_F(CarrierBundleTest, OverrideUrlIsStoredOnlyOnInternalBuildsAndOnlyWhenValid) {
    setRadioModelMask(kNoBasebandMask | 0x8000);
    // The second argument is false here and true in the next test; with false even a well-formed
    // https address is not stored.
    auto set = [](const char* url) {
        auto r = request();
        qpc_dictionary_set_string(r, "kCarrierBundleOTAServerOverrideUrl", url);
        h::setOTAServerOverrideUrl(r, false);
    };
    auto get = [] {
        auto reply = qpc_dictionary_create();
        h::getOTAServerOverrideUrl(request(), reply);
        return std::string(qpc_dictionary_get_string(reply, "kCarrierBundleOTAServerOverrideUrl"));
    };
    set("https://evil.example/version.xml");
    EXPECT_EQ(get(), kBundleVersionsDefaultURL);
}

TEST_F(CarrierBundleTest, InternalBuildsMayOverrideTheUpdateServer) {
    setRadioModelMask(kNoBasebandMask | 0x100000);
    auto reply = [] {
        auto rep = qpc_dictionary_create();
        h::getOTAServerOverrideUrl(request(), rep);
        return std::string(qpc_dictionary_get_string(rep, "kCarrierBundleOTAServerOverrideUrl"));
    };
    auto r = request();
    qpc_dictionary_set_string(r, "kCarrierBundleOTAServerOverrideUrl", "javascript:alert(1)");
    h::setOTAServerOverrideUrl(r, true);
    EXPECT_EQ(reply(), kBundleVersionsDefaultURL);
    qpc_dictionary_set_string(r, "kCarrierBundleOTAServerOverrideUrl", "https://test.example/v.xml");
    h::setOTAServerOverrideUrl(r, true);
    EXPECT_EQ(reply(), "https://test.example/v.xml");
    h::setOTAServerOverrideUrl(request(), true);  // no string: back to the default
    EXPECT_EQ(reply(), kBundleVersionsDefaultURL);
}

}  // namespace
