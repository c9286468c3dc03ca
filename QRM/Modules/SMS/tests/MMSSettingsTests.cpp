// MMS settings: override over bundle, legacy keys, value readings, daemon preferences.
#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/SMS/MMSSettings.h"
#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsServer.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

// Reads MMS settings from two fake sources, a carrier bundle and a preference store reached
// through a helper, and checks which one wins. The tests fill the maps behind the fakes and call
// readServer, which returns a server, or null when no centre is configured, and writes the
// carrier's switches into the policy passed in. The fakes are shared with the settings object, so
// a changed map counts at the next read. Newer settings sit together in one "MMS" dictionary,
// legacy ones under flat keys beside it.
struct FakeCarrier : CarrierSettingsBase {
    std::map<std::string, Value> values;
    std::optional<Value> copyValue(const std::string& domain, const std::string& key, const std::optional<Value>& def,
                                   bool) const override {
        auto it = values.find(key);
        return domain == kCarrierBundleDomain && it != values.end() ? std::optional<Value>(it->second) : def;
    }
};

struct FakeMobile : MobilePreferences {
    std::map<std::string, Value> values;  // "domain/key"
    // The helper answers, but with an error. This is kept apart from helperMissing, where it
    // cannot be reached at all, because the two are logged differently.
    bool failing = false;
    bool helperMissing = false;
    bool reachable() override { return !helperMissing; }
    std::optional<Value> copy(const std::string& domain, const std::string& key, bool& error) override {
        error = failing;
        auto it = values.find(domain + "/" + key);
        // A failing read yields no value even for a key that is present, so the code under test
        // has to fall back.
        return failing || it == values.end() ? std::nullopt : std::optional<Value>(it->second);
    }
    bool set(const std::string& domain, const std::string& key, const Value& value) override {
        values[domain + "/" + key] = value;
        return true;
    }
};

class MMSSettingsTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<FakeCarrier> carrier_ = std::make_shared<FakeCarrier>();
    std::shared_ptr<FakeMobile> mobile_ = std::make_shared<FakeMobile>();
    // Must stay below the two fakes: members are initialised in declaration order, and this one
    // takes both pointers.
    MMSSettings settings_{carrier_, mobile_};
    void bundle(std::vector<kestros::plist::Entry> entries) { carrier_->values["MMS"] = Value::dictionary(std::move(entries)); }
    // The word is special only in certain places of a declaration, so it is a legal method name.
    // The call replaces the whole dictionary, and keys given by an earlier call are gone.
    void override(std::vector<kestros::plist::Entry> entries) {
        mobile_->values[std::string(MMSSettings::kOverrideDomain) + "/MMS"] = Value::dictionary(std::move(entries));
    }
};

TEST_F(MMSSettingsTest, TheOverrideWinsEvenWithAnEmptyText) {
    auto log = messaging::testing::LogCapture::attach();
    bundle({{"MMSC", Value("http://bundle/mms")}, {"AllowReturnReports", Value(true)}});
    // Inside the dictionary an empty text is an answer: it hides the bundle's centre, and no
    // server results. The flat legacy key behaves differently and lets an empty text fall through.
    override({{"MMSC", Value("")}});
    MmsCarrierPolicy policy;
    EXPECT_EQ(settings_.readServer(policy), nullptr);
    drain();
    // The carrier's switches are read and logged before the missing centre ends the reading.
    EXPECT_EQ(log->count("Got AllowReturnReports value of true"), 1u);
    EXPECT_EQ(log->count("***** mmscUrl.empty() - no MMSC configured"), 1u);
    EXPECT_EQ(log->count("Setting AllowReturnReports value to"), 0u);
    override({{"MMSC", Value("http://override/mms")}});
    auto s = settings_.readServer(policy);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->baseUrl, "http://override/mms");
    // The override holds just "MMSC", so this value comes from the bundle: the two dictionaries
    // are combined key by key, and an override does not hide keys it lacks.
    EXPECT_TRUE(s->allowReports);
    drain();
    EXPECT_EQ(log->count("Setting AllowReturnReports value to true"), 1u);
}

TEST_F(MMSSettingsTest, BundleValuesBecomeTheServer) {
    bundle({{"MMSC", Value("mmsc.example/mms")},
            {"Proxy", Value("proxy.example:8080")},
            {"MaxMessageSize", Value(0)},
            {"MaxSubjectLenBytes", Value("40")},
            {"EnableRejectMMSIfTooLarge", Value(true)},
            {"ProvisioningMessageType", Value("mms")},
            {"OnWhileRoaming", Value("YES")},
            {"MaxVoiceCallWaitPeriod", Value(30)},
            {"CarrierRequiredPhoneNumberHeaderName", Value("X-Number")},
            {"UAString", Value("Agent/1")},
            {"Version", Value("1.4")}});
    // Stands at the top level of the bundle, not in the "MMS" dictionary, and decides
    // mmsAllowedOnInternet below.
    carrier_->values["AllowedServicesTypeMaskOnInternet"] = Value(4);
    MmsCarrierPolicy policy;
    auto s = settings_.readServer(policy);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->baseUrl, "http://mmsc.example/mms");
    EXPECT_EQ(s->proxyHost, "proxy.example");
    EXPECT_EQ(s->proxyPort, 8080);
    // Zero is kept as a size, while the -5 further down is replaced by the default, so only the
    // negative value counts as unusable.
    EXPECT_EQ(s->maxMessageSize, 0);
    EXPECT_EQ(s->maxSubjectLength, 40);
    EXPECT_FALSE(s->rejectIfTooLarge);  // read from the override only
    EXPECT_EQ(s->userAgent, "Agent/1");
    EXPECT_EQ(s->mmsVersion, "MMS 1.4");
    EXPECT_EQ(s->phoneNumberHeaderName, "X-Number");
    EXPECT_EQ(policy.provisioningMessageType, 0u);
    EXPECT_TRUE(policy.mmsAllowedWhileDataRoaming);
    EXPECT_TRUE(policy.mmsAllowedOnInternet);
    EXPECT_EQ(policy.maxVoiceCallWaitPeriod, 30);

    bundle({{"MMSC", Value("m")}, {"Proxy", Value("proxy.example")}, {"MaxMessageSize", Value(-5)}});
    auto t = settings_.readServer(policy);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->proxyPort, 80);
    EXPECT_EQ(t->maxMessageSize, MmsServer::kDefaultMaxMessageSize);
    // The same policy still held 30 from the first reading. A missing key puts it back to -1, so a
    // reused policy keeps no value of an earlier carrier.
    EXPECT_EQ(policy.maxVoiceCallWaitPeriod, -1);
    // Reading a server with a version changes a process-wide setting, so the test puts it back for
    // those that run after it.
    mms::setMmsVersion("MMS 1.2");
}

TEST_F(MMSSettingsTest, LegacyKeys) {
    carrier_->values["mmsc"] = Value("http://legacy/mms");
    carrier_->values["mms_proxy"] = Value("p");
    carrier_->values["mms_proxy_port"] = Value("9201");
    mobile_->values[std::string(MMSSettings::kOverrideDomain) + "/mmsc"] = Value("");
    MmsCarrierPolicy policy;
    auto s = settings_.readServer(policy);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->baseUrl, "http://legacy/mms");  // the empty override text falls through
    EXPECT_EQ(s->proxyPort, 9201);
    // What remains is the empty override text, which does not count as a centre.
    carrier_->values.erase("mmsc");
    EXPECT_EQ(settings_.readServer(policy), nullptr);
}

TEST_F(MMSSettingsTest, ValueReadingsAndPreferences) {
    // An unfamiliar text reads as false, not as unknown, and "yes" in lower case is one. Numbers
    // are true unless zero. An array has no boolean reading and gives none, which leaves the
    // choice to the caller.
    EXPECT_EQ(MMSSettings::asBool(Value("yes")), false);
    EXPECT_EQ(MMSSettings::asBool(Value("TRUE")), true);
    EXPECT_EQ(MMSSettings::asBool(Value(2)), true);
    EXPECT_EQ(MMSSettings::asBool(Value::array({})), std::nullopt);
    // Leading digits are enough and the rest is ignored; with no leading digit there is no number,
    // not 0.
    EXPECT_EQ(MMSSettings::asNumber(Value("12abc")), 12);
    EXPECT_EQ(MMSSettings::asNumber(Value("abc")), std::nullopt);

    EXPECT_TRUE(MMSSettings::readBoolPreference("enableMessageStore", true));
    // A stored value beats the default whatever it reads as: "yes" turns a default of true into
    // false, and the 2 stored next turns false into true.
    kestros::prefs::setValue("enableMessageStore", Value("yes"), MMSSettings::kDaemonDomain,
                             kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    EXPECT_FALSE(MMSSettings::readBoolPreference("enableMessageStore", true));
    kestros::prefs::setValue("enableMessageStore", Value(2), MMSSettings::kDaemonDomain, kestros::prefs::kCurrentUser,
                             kestros::prefs::kAnyHost);
    EXPECT_TRUE(MMSSettings::readBoolPreference("enableMessageStore", false));

    EXPECT_TRUE(settings_.readMessagesAppBool("MMSEnabled", true));
    mobile_->values[std::string(MMSSettings::kMessagesDomain) + "/MMSEnabled"] = Value(false);
    EXPECT_FALSE(settings_.readMessagesAppBool("MMSEnabled", true));
    // The stored false is still there, but a read that reports an error gives the caller's default
    // instead.
    mobile_->failing = true;
    EXPECT_TRUE(settings_.readMessagesAppBool("MMSEnabled", true));

    mobile_->failing = false;
    override({{"MMSC", Value("x")}});
    // The helper interface offers copy and set but no removal here, so clearing means storing an
    // empty value under the key.
    settings_.clearOverride();
    EXPECT_EQ(mobile_->values[std::string(MMSSettings::kOverrideDomain) + "/MMS"].size(), 0u);
}

TEST_F(MMSSettingsTest, WithoutTheHelperTheBundleAnswersAndNothingIsAnError) {
    auto log = messaging::testing::LogCapture::attach();
    // The map still holds an override that the fake would hand out if asked. The bundle winning
    // below shows that reachability is checked first.
    mobile_->helperMissing = true;
    mobile_->values[std::string(MMSSettings::kOverrideDomain) + "/mmsc"] = Value("http://override/mms");
    carrier_->values["mmsc"] = Value("http://legacy/mms");
    carrier_->values["mms_uaprof"] = Value("http://legacy/prof.rdf");
    carrier_->values["mms_user_agent"] = Value("Agent/1");
    carrier_->values["mms_version"] = Value("1.1");
    MmsCarrierPolicy policy;
    auto s = settings_.readServer(policy);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->baseUrl, "http://legacy/mms");
    mobile_->values[std::string(MMSSettings::kMessagesDomain) + "/MMSEnabled"] = Value(false);
    EXPECT_TRUE(settings_.readMessagesAppBool("MMSEnabled", true));
    settings_.clearOverride();
    // Clearing writes nothing either while the helper is out of reach, so the stored override
    // would count again once it returns.
    EXPECT_EQ(mobile_->values[std::string(MMSSettings::kOverrideDomain) + "/mmsc"].stringValue(), "http://override/mms");
    drain();
    // A missing helper is reported by its own lines and not as a failed read; the error line is
    // kept for a helper that answered, as checked at the end.
    EXPECT_EQ(log->count("unable to read preference from com.quillon.mms_override"), 0u);
    EXPECT_EQ(log->count("Failed to create mobile helper object"), 1u);
    EXPECT_EQ(log->count("Mobile helper is null"), 1u);
    EXPECT_EQ(log->count("uaprof = http://legacy/prof.rdf"), 1u);
    EXPECT_EQ(log->count("user_agent = Agent/1"), 1u);
    EXPECT_EQ(log->count("mms version = MMS 1.1"), 1u);

    // A helper that answers with an error is reported.
    mobile_->helperMissing = false;
    mobile_->failing = true;
    // Even with the failing helper the bundle's legacy centre still gives a server.
    EXPECT_NE(settings_.readServer(policy), nullptr);
    drain();
    EXPECT_GE(log->count("unable to read preference from com.quillon.mms_override"), 1u);
    mms::setMmsVersion("MMS 1.2");
}

}  // namespace
