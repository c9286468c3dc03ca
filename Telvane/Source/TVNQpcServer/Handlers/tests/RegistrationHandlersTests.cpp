/*
 * Calls the registration handler functions directly with a request and a reply dictionary, and
 * checks which keys they fill in. The fixture installs a fake registration model and fake phone
 * services as process-wide instances, but the handlers consult the registration model only after a
 * test sets its mask bits. Without those bits the country can still come from simulated network
 * preferences and a country table written to disk. Handlers add keys to the dictionary they are
 * given, so a test that compares a second answer starts a fresh one.
 */
#include "Telvane/Source/TVNQpcServer/Handlers/RegistrationHandlers.h"

#include <filesystem>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/CallsTestSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"

namespace {

using namespace calls_testing;
using namespace kestros::qpc;
namespace h = registration_handlers;

// Answers from plain fields that a test may change between two handler calls. Writes are kept as
// copies in selections, so a test can check them one after another.
class FakeRegistration : public RegistrationInterface {
public:
    // Emergency-only is the default because its reading differs between handlers: copyInfo gives
    // it as 6, while getProperty may turn it into 1.
    int32_t status = kRegistrationStatusEmergencyOnly;
    uint32_t mcc = 310;
    uint32_t mnc = 5;
    std::vector<RATSelection> selections;
    std::string providerName = "Provider";
    int32_t getRegistrationStatus() override { return status; }
    uint32_t getMobileCountryCode() override { return mcc; }
    uint32_t getMobileNetworkCode() override { return mnc; }
    void getRATSelection(RATSelection& s) override { s.selected = 3, s.preferred = 1; }
    void setRATSelection(const RATSelection& s) override { selections.push_back(s); }
    std::string getServiceProviderName() override { return providerName; }
};

// Records which capability question was asked and with which selector, and keeps location updates
// in a separate list. Status and can-set return different first members, so the two answers are
// not alike.
class FakePhoneServices : public PhoneServicesInterface {
public:
    std::vector<std::pair<int32_t, bool>> locationUpdates;
    std::vector<std::string> calls;
    PhoneServicesCapability getCapabilityStatus(int32_t selector) override {
        calls.push_back("status " + std::to_string(selector));
        return {true, std::nullopt, true};
    }
    PhoneServicesCapability getCapabilityCanSet(int32_t selector) override {
        calls.push_back("canSet " + std::to_string(selector));
        return {false, std::nullopt, true};
    }
    void updateRegisteredLocationStatus(int32_t selector, bool registered) override {
        locationUpdates.emplace_back(selector, registered);
    }
};

class RegistrationTest : public HandlerTest {
protected:
    // Both fakes are installed for each test, yet the registration model stays unused until
    // withRegistrationModel sets the mask.
    void SetUp() override {
        HandlerTest::SetUp();
        model = std::make_shared<FakeRegistration>();
        setSharedRegistrationModel(model);
        services = std::make_shared<FakePhoneServices>();
        PhoneServicesInterface::setInstance(services);
    }
    // The fakes sit behind process-wide setters. Clearing them keeps a later test from being
    // answered by this test's objects.
    void TearDown() override {
        setSharedRegistrationModel(nullptr);
        PhoneServicesInterface::setInstance(nullptr);
        HandlerTest::TearDown();
    }
    // 0x3000 is bits 12 and 13. Without them the handlers behave as if there were no registration
    // model, even though SetUp has installed one.
    void withRegistrationModel() { setRadioModelMask(kNoBasebandMask | 0x3000); }
    // Fresh for each test, since GoogleTest builds a new fixture object every time. Within one
    // test its keys remain, so a later answer that is counted needs its own dictionary.
    qpc_object_t reply = qpc_dictionary_create();
    std::shared_ptr<FakeRegistration> model;
    std::shared_ptr<FakePhoneServices> services;
};

TEST(RegistrationRules, PreferredRatIsNormalisedByTheRequestedRat) {
    struct Case {
        uint8_t rat;
        uint8_t preferred;
        uint8_t sent;
    };
    // Rows read requested RAT, preferred RAT, value sent. RAT 3 keeps a preference of 1 but turns
    // 0 into 2, and RAT 1 does the same with 0. For 0xff, 4 and 32 the preference is replaced by
    // the RAT itself, so {4, 9} sends 4; 9 and 6 keep theirs.
    const Case cases[] = {{3, 1, 1}, {3, 0, 2}, {0xff, 7, 0xff}, {9, 5, 5}, {1, 0, 2}, {4, 9, 4}, {32, 0, 32}, {6, 3, 3}};
    // The cast makes a failure print the RAT as a number; a uint8_t would be streamed as a
    // character.
    for (const auto& c : cases) EXPECT_EQ(h::normalisePreferredRat(c.rat, c.preferred), c.sent) << int(c.rat);
}

// The network code is padded with zeros to a width that depends on the country code: 2 under 738
// becomes three digits, 5 under 208 becomes two.
TEST(RegistrationRules, MncDigitsFollowTheCountry) {
    EXPECT_EQ(h::formatMnc(738, 2), "002");
    EXPECT_EQ(h::formatMnc(208, 5), "05");
}

TEST_F(RegistrationTest, WithoutRegistrationModelOnlyThePhoneServicesAnswerCanAppear) {
    auto r = request();
    for (const char* key : {"kRegistrationStatus", "kRegistrationMCC", "kRegistrationRAT", "kTelephonyCapabilityStatus"})
        qpc_dictionary_set_bool(r, key, true);
    qpc_dictionary_set_string(r, "kTelephonyCapability", kFNKCapabilityPhoneServices);
    h::getProperty(r, reply);
    // Four answers are asked for, but the three registration ones are left out without the model.
    // The capability status comes from the phone services, which do not depend on those mask bits.
    EXPECT_EQ(qpc_dictionary_get_count(reply), 1u);
    EXPECT_TRUE(qpc_dictionary_get_bool(reply, "kTelephonyCapabilityStatus"));

    auto empty = qpc_dictionary_create();
    withRegistrationModel();
    // The opposite case: the model is available but no key is asked for, so nothing is answered.
    h::getProperty(request(), empty);
    EXPECT_EQ(qpc_dictionary_get_count(empty), 0u);
}

TEST_F(RegistrationTest, EmergencyOnlyReadsAsNotRegisteredOnASecondaryDeviceButNotInCopyInfo) {
    withRegistrationModel();
    // getProductCapabilities hands out shared state that the handlers read as well, so this change
    // takes effect at once. On a secondary device getProperty reports emergency-only as 1, but
    // copyInfo, given the same request, still reports 6.
    getProductCapabilities().fPhoneServicesSecondary = true;
    auto r = request();
    qpc_dictionary_set_bool(r, "kRegistrationStatus", true);
    h::getProperty(r, reply);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kRegistrationStatus"), 1);
    auto info = qpc_dictionary_create();
    h::copyInfo(r, info);
    EXPECT_EQ(qpc_dictionary_get_int64(info, "kRegistrationStatus"), 6);
    // With the flag off, getProperty gives 6 too. The checks above are EXPECTs, so this line runs
    // even when one of them fails.
    getProductCapabilities().fPhoneServicesSecondary = false;
    auto primary = qpc_dictionary_create();
    h::getProperty(r, primary);
    EXPECT_EQ(qpc_dictionary_get_int64(primary, "kRegistrationStatus"), 6);
}

TEST_F(RegistrationTest, UnknownCountryCodesAreLeftOut) {
    withRegistrationModel();
    auto r = request();
    qpc_dictionary_set_bool(r, "kRegistrationMCC", true);
    qpc_dictionary_set_bool(r, "kRegistrationMNC", true);
    h::getProperty(r, reply);
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "kRegistrationMCC"), "310");
    // The unknown marker must not reach the reply as a number; both keys are dropped. The earlier
    // reply already holds an MCC, hence the new dictionary below.
    model->mcc = kMccMncUnknown;
    model->mnc = kMccMncUnknown;
    auto rep = qpc_dictionary_create();
    h::getProperty(r, rep);
    EXPECT_EQ(qpc_dictionary_get_count(rep), 0u);
}

// A device without a registration model still answers the country from the simulated network
// and its country table; with no network there is no MCC to answer.
TEST_F(RegistrationTest, WithoutRegistrationModelTheCountryComesFromTheSimulatedNetworkAndTheTable) {
    namespace prefs = kestros::prefs;
    const std::string dir = CarrierBundleHandler::instance().getDefaultBundleDirectory();
    // An empty directory would turn the path below into one at the file system root, so the test
    // stops here first.
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir);
    // The table has a single row, 738 to gy. It is written first but is only needed by the ISO
    // question at the end.
    ASSERT_TRUE(kestros::plist::writeFile(dir + "/MCC2ISO.plist", kestros::plist::Value::dictionary({{"738", "gy"}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    auto r = request();
    qpc_dictionary_set_bool(r, "kRegistrationMCC", true);
    qpc_dictionary_set_bool(r, "kRegistrationLastMCC", true);
    h::getProperty(r, reply);
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);

    // An ASSERT inside this lambda leaves only the lambda. A failed preference write is therefore
    // reported, but the test goes on.
    auto set = [](const char* key, kestros::plist::Value v) {
        ASSERT_TRUE(prefs::setValue(key, std::move(v), kNetworkSimulationDomain, prefs::kCurrentUser, prefs::kAnyHost).ok());
    };
    set("RegisteredNetworkRAT", kestros::plist::Value(int64_t(7)));
    set("RegisteredNetworkMCC", kestros::plist::Value("738"));
    set("RegisteredNetworkMNC", kestros::plist::Value("02"));
    // Once RAT, MCC and MNC are all present, the current and the last MCC are both answered with
    // the simulated 738.
    auto simulated = qpc_dictionary_create();
    h::getProperty(r, simulated);
    EXPECT_STREQ(qpc_dictionary_get_string(simulated, "kRegistrationMCC"), "738");
    EXPECT_STREQ(qpc_dictionary_get_string(simulated, "kRegistrationLastMCC"), "738");

    // The registration model's own questions stay unanswered without it.
    auto others = request();
    qpc_dictionary_set_bool(others, "kRegistrationMNC", true);
    qpc_dictionary_set_bool(others, "kRegistrationStatus", true);
    auto none = qpc_dictionary_create();
    h::getProperty(others, none);
    EXPECT_EQ(qpc_dictionary_get_count(none), 0u);

    // A simulated network that does not name a whole one gives no MCC.
    struct Malformed {
        const char* why;
        const char* key;
        kestros::plist::Value value;
    };
    // Each row spoils one of the three values and leaves the other two good. The last one has the
    // right digit but the wrong type: the RAT must be an integer, not the text "7".
    const Malformed malformed[] = {
        {"MCC with a letter", "RegisteredNetworkMCC", kestros::plist::Value("73a")},
        {"MCC of two digits", "RegisteredNetworkMCC", kestros::plist::Value("73")},
        {"MNC of one digit", "RegisteredNetworkMNC", kestros::plist::Value("2")},
        {"MNC of four digits", "RegisteredNetworkMNC", kestros::plist::Value("0212")},
        {"RAT as text", "RegisteredNetworkRAT", kestros::plist::Value("7")},
    };
    // After each check all three values are written back, so the next row starts from a whole
    // network and fails for its own reason alone.
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.why);
        set(m.key, m.value);
        auto bad = qpc_dictionary_create();
        h::getProperty(r, bad);
        EXPECT_EQ(qpc_dictionary_get_count(bad), 0u);
        set("RegisteredNetworkRAT", kestros::plist::Value(int64_t(7)));
        set("RegisteredNetworkMCC", kestros::plist::Value("738"));
        set("RegisteredNetworkMNC", kestros::plist::Value("02"));
    }
    // Passing nullopt removes the key, so this covers an absent MCC and not a malformed one.
    ASSERT_TRUE(prefs::setValue("RegisteredNetworkMCC", std::nullopt, kNetworkSimulationDomain, prefs::kCurrentUser,
                                prefs::kAnyHost)
                    .ok());
    auto missing = qpc_dictionary_create();
    h::getProperty(r, missing);
    EXPECT_EQ(qpc_dictionary_get_count(missing), 0u) << "a network without its MCC";

    // The caller names the country code here, so the table answers even though the simulated
    // network has just lost its MCC.
    auto iso = request();
    qpc_dictionary_set_string(iso, "kRegistrationISOForMCC", "738");
    auto answer = qpc_dictionary_create();
    h::getProperty(iso, answer);
    EXPECT_STREQ(qpc_dictionary_get_string(answer, "kRegistrationISOForMCC"), "gy");
    // The registration model's own questions stay unanswered.
    EXPECT_EQ(qpc_dictionary_get_count(answer), 1u);
}

TEST_F(RegistrationTest, RatSelectionIsNormalisedAndBandsDefault) {
    withRegistrationModel();
    auto r = request();
    qpc_dictionary_set_int64(r, "kRegistrationRAT", 3);
    qpc_dictionary_set_int64(r, "kRegistrationPreferredRAT", 0);
    // This first call has no kRegistrationBands, and the mask sent is then 0xf. The second call
    // adds 0x30, which is passed through. The preference of 0 becomes 2 because the RAT is 3.
    h::setProperty(r);
    qpc_dictionary_set_int64(r, "kRegistrationBands", 0x30);
    h::setProperty(r);
    ASSERT_EQ(model->selections.size(), 2u);
    EXPECT_EQ(model->selections[0].preferred, 2);
    EXPECT_EQ(model->selections[0].bandMask, 0xfu);
    EXPECT_EQ(model->selections[1].bandMask, 0x30u);
}

TEST_F(RegistrationTest, PhoneServicesAnswerCanSetOnlyWhileWifiCallingAnswersBoth) {
    withRegistrationModel();
    for (const char* capability : {kFNKCapabilityPhoneServices, kFNKCapabilityAgent2}) {
        // The fake lives through both rounds, so its calls must be cleared for the count below to
        // belong to one capability.
        services->calls.clear();
        auto r = request();
        qpc_dictionary_set_string(r, "kTelephonyCapability", capability);
        qpc_dictionary_set_bool(r, "kTelephonyCapabilityCanSet", true);
        qpc_dictionary_set_bool(r, "kTelephonyCapabilityStatus", true);
        auto rep = qpc_dictionary_create();
        h::getProperty(r, rep);
        // Building a std::string compares the text; comparing the two char pointers would compare
        // addresses.
        bool phoneServices = std::string(capability) == kFNKCapabilityPhoneServices;
        // Both questions are asked each time. For phone services only can-set is looked up and
        // answered, so there is one call and no status key; the other capability gives two calls
        // and both keys.
        EXPECT_EQ(services->calls.size(), phoneServices ? 1u : 2u) << capability;
        EXPECT_NE(qpc_dictionary_get_value(rep, "kTelephonyCapabilityCanSet"), nullptr);
        EXPECT_EQ(qpc_dictionary_get_value(rep, "kTelephonyCapabilityStatus") != nullptr, !phoneServices);
    }
}

TEST_F(RegistrationTest, RegisteredLocationUpdatesNamedServicesOrBoth) {
    struct Case {
        std::vector<std::pair<const char*, bool>> entries;
        // Tells a request with no dictionary at all from one with an empty dictionary; both must
        // lead to the same updates.
        bool dictionary;
        std::vector<std::pair<int32_t, bool>> expected;
    };
    // Selector 0 belongs to kFNKCapabilityAgent2 and 1 to kFNKCapabilityPhoneServices. A named
    // service is updated alone with its own value. If no known service is named, both are set to
    // true, 0 first, even when the unknown entry says false.
    const Case cases[] = {
        {{{kFNKCapabilityAgent2, false}}, true, {{0, false}}},
        {{}, false, {{0, true}, {1, true}}},
        {{}, true, {{0, true}, {1, true}}},
        {{{"kOther", false}}, true, {{0, true}, {1, true}}},
        {{{kFNKCapabilityPhoneServices, true}}, true, {{1, true}}},
    };
    for (const auto& c : cases) {
        services->locationUpdates.clear();
        auto r = request();
        if (c.dictionary) {
            auto d = qpc_dictionary_create();
            for (const auto& [key, value] : c.entries) qpc_dictionary_set_bool(d, key, value);
            qpc_dictionary_set_value(r, "kTelephonyCapabilityInformation", d);
        }
        h::updateRegisteredLocationStatus(r);
        EXPECT_EQ(services->locationUpdates, c.expected);
    }
}

// The request asks for the carrier bundle's name, but the test writes no bundle, so the answer is
// the fake model's providerName.
TEST_F(RegistrationTest, ProviderNameFallsBackToTheServiceProviderName) {
    withRegistrationModel();
    auto r = request();
    qpc_dictionary_set_bool(r, "kRegistrationUseCarrierBundle", true);
    h::providerName(r, reply);
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "kRegistrationProviderName"), "Provider");
}

TEST_F(RegistrationTest, FixedAnswers) {
    // The two handlers can share one reply because they write different keys.
    h::fetchTimeFromNetwork(request(), reply);
    h::getE911State(request(), reply);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kNetworkTimeFetchResult"), 0);
    ASSERT_NE(qpc_dictionary_get_value(reply, "kE911State"), nullptr);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kE911State"));
    auto lte = qpc_dictionary_create();
    h::getLTEWithCDRXState(request(), lte);
    EXPECT_EQ(qpc_dictionary_get_count(lte), 0u);  // no registration model here
    withRegistrationModel();
    // The dictionary is still empty after the first call, so it can be used again; with the model
    // available the state is 2.
    h::getLTEWithCDRXState(request(), lte);
    EXPECT_EQ(qpc_dictionary_get_int64(lte, "kLTEWithCDRXState"), 2);
}

TEST_F(RegistrationTest, NotificationAssertionWithoutAnyReceiverAnswersFalse) {
    withRegistrationModel();
    // The request carries no name, and the log line shows "<no name>" in its place. With no
    // receiver the handler still writes the key, with the value false.
    h::addNotificationAssertion(request(), reply);
    ASSERT_NE(qpc_dictionary_get_value(reply, "kRegistrationAddNotificationAssertion"), nullptr);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kRegistrationAddNotificationAssertion"));
    EXPECT_TRUE(logged("<no name> is adding a registration notifications to be turned on during low power mode"));
}

// The mask is left alone here, so copyInfo answers without the registration model: the context
// reads "None" and the agent status is an empty array, not a missing key.
TEST_F(RegistrationTest, ImsStateWithoutImsRegistration) {
    auto r = request();
    qpc_dictionary_set_bool(r, "kRegistrationIMSContext", true);
    qpc_dictionary_set_bool(r, "kRegistrationAgentStatus", true);
    h::copyInfo(r, reply);
    EXPECT_STREQ(qpc_dictionary_get_string(reply, "kRegistrationIMSContext"), "None");
    EXPECT_EQ(qpc_array_get_count(qpc_dictionary_get_array(reply, "kRegistrationAgentStatus")), 0u);
}

}  // namespace
