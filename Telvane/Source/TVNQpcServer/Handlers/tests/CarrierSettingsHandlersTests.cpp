/*
 * Checks the carrier settings handlers against a carrier bundle that a test writes to disk before
 * it asks. Requests sent with sendWithReply carry a list of entitlements and so cover access as
 * well, while direct handler calls look only at how the reply is built. A refused or unknown
 * property shows up as an empty reply, not as an error entry.
 */
#include "Telvane/Source/TVNQpcServer/Handlers/CarrierSettingsHandlers.h"

#include "Telvane/Source/TVNQpcServer/Handlers/tests/DataHandlersTestSupport.h"

namespace datatest {
namespace {

class CarrierSettingsTest : public DataHandlerTest {
protected:
    void SetUp() override {
        DataHandlerTest::SetUp();
        // Has to follow the base SetUp, which sets the mask to the bare kNoBasebandModels and
        // would wipe out the carrier bundle bit.
        setRadioModelMask(kNoBasebandModels | carriersettings::kModelCarrierBundle);
    }
    // The property name travels as a string under kCarrierSettingsKey, and the answer comes back
    // under that same key.
    qpc_object_t getProperty(const char* key, const std::vector<std::string>& entitlements) {
        qpc_object_t r = request("kCarrierSettingsGetProperty");
        qpc_dictionary_set_string(r, "kCarrierSettingsKey", key);
        return sendWithReply(r, entitlements);
    }
};

TEST_F(CarrierSettingsTest, PublicKeysForEveryoneOtherKeysNeedCarrierSettings) {
    writeCarrierBundle(Value::dictionary({{"AllowsVoIP", Value(true)}, {"MyAccountURL", Value("https://acct")}}));
    EXPECT_TRUE(qpc_dictionary_get_bool(getProperty("AllowsVoIP", {}), "kCarrierSettingsKey"));
    EXPECT_EQ(qpc_dictionary_get_count(getProperty("MyAccountURL", {})), 0u);
    EXPECT_STREQ(qpc_dictionary_get_string(getProperty("MyAccountURL", {"carrier-settings"}), "kCarrierSettingsKey"),
                 "https://acct");
    // An entitled caller asking for an absent property gets the same empty reply as a caller
    // without the entitlement.
    EXPECT_EQ(qpc_dictionary_get_count(getProperty("Missing", {"carrier-settings"})), 0u);

    qpc_object_t notAString = request("kCarrierSettingsGetProperty");
    qpc_dictionary_set_int64(notAString, "kCarrierSettingsKey", 1);
    EXPECT_EQ(qpc_dictionary_get_count(sendWithReply(notAString, {"carrier-settings"})), 0u);
}

TEST_F(CarrierSettingsTest, BookmarksWithoutATitleLeaveOutTheAccountLink) {
    // The bundle does hold MyAccountURL, yet the answer has one entry, the bookmarks: without
    // MyAccountURLTitle the link is left out and only the log tells why.
    writeCarrierBundle(Value::dictionary({{"MyAccountURL", Value("https://acct")},
                                          {"CarrierBookmarks", Value::array({Value("b1")})}}));
    qpc_object_t reply = emptyReply();
    carriersettings::getBookmarks(request(), reply);
    qpc_object_t dict = qpc_dictionary_get_value_of_type(reply, "kCarrierSettingsBookmarks", QPC_TYPE_DICTIONARY);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(qpc_dictionary_get_count(dict), 1u);
    EXPECT_NE(qpc_dictionary_get_value(dict, "CarrierBookmarks"), nullptr);
    EXPECT_TRUE(logged("Unable to copy the carrier bundle URL"));
}

TEST_F(CarrierSettingsTest, UntranslatedTitleIsAnsweredAsItIs) {
    writeCarrierBundle(Value::dictionary({{"MyAccountURL", Value("https://acct")}, {"MyAccountURLTitle", Value("Acct")}}));
    qpc_object_t reply = emptyReply();
    carriersettings::getBookmarks(request(), reply);
    qpc_object_t dict = qpc_dictionary_get_value(reply, "kCarrierSettingsBookmarks");
    // With no translation for Acct, the bundle's own text is returned under the _Localized key,
    // and the link is included because a title exists.
    EXPECT_STREQ(qpc_dictionary_get_string(dict, "MyAccountURLTitle_Localized"), "Acct");
    EXPECT_STREQ(qpc_dictionary_get_string(dict, "MyAccountURL"), "https://acct");
}

TEST_F(CarrierSettingsTest, CredentialIsInvalidWithoutACard) {
    // Replaces the fixture's mask, so the registration bit is set and the carrier bundle bit is
    // not.
    setRadioModelMask(kNoBasebandModels | carriersettings::kModelRegistration);
    qpc_object_t reply = emptyReply();
    carriersettings::isPhoneNumberCredentialValid(request(), reply);
    // The key must be present before its value is read, so that false is an explicit answer and
    // not just a missing entry.
    ASSERT_NE(qpc_dictionary_get_value(reply, "kCarrierSettingsIsPhoneNumberCredentialValid"), nullptr);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kCarrierSettingsIsPhoneNumberCredentialValid"));
}

TEST_F(CarrierSettingsTest, BundleInfoIsEmptyWithoutSimIdentities) {
    qpc_object_t reply = sendWithReply(request("kCarrierSettingsGetBundleInfo"), {"identity"});
    qpc_object_t array = qpc_dictionary_get_value_of_type(reply, "kCarrierSettingsBundleInfo", QPC_TYPE_ARRAY);
    // Having no identities still yields an array, so a client can iterate without handling a
    // missing key.
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(qpc_array_get_count(array), 0u);
}

TEST_F(CarrierSettingsTest, NotSubscribedErrorMatching) {
    EXPECT_FALSE(isNotSubscribedError(kUnknownError, false));
    EXPECT_TRUE(isNotSubscribedError(kGprsServiceOptionNotSubscribed, false));  // no list configured
    // Once a list is configured it decides alone: the error that matched without a list no longer
    // does, and 7 matches because it is listed. The text entry x ahead of it does not stop the
    // search.
    writeCarrierBundle(Value::dictionary({{"CellularDataPlanSettings", Value::dictionary({})},
                                          {"CellularDataPlanNotSubscribedErrors", Value::array({Value("x"), Value(int64_t{7})})}}));
    EXPECT_FALSE(isNotSubscribedError(kGprsServiceOptionNotSubscribed, false));
    EXPECT_TRUE(isNotSubscribedError(static_cast<QRMError>(7), false));
}

}  // namespace
}  // namespace datatest
