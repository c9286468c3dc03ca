/*
 * Covers the data plan requests, the daemon preference store, and the baseband, network and user
 * profile erases. Preference and erase handlers are mostly called directly with a reply to
 * inspect, while the entitlement checks and the preference file erase go through the server.
 * Erases that hand work to other components are tested both with doubles that finish and with
 * doubles that never do, to pin down that the handler waits and that the wait ends. Tests that
 * install a settings model or profile service take it out again at their end.
 */
#include "Telvane/Source/TVNQpcServer/Handlers/DataPlanHandlers.h"
#include "Telvane/Source/TVNQpcServer/Handlers/SettingsEraseHandlers.h"

#include <filesystem>
#include <fstream>

#include "QRM/Modules/Common/BasebandSettingsModel.h"
#include "QRM/Modules/Registration/GroovalProfileService.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/DataHandlersTestSupport.h"
#include "kestros/prefs/Preferences.h"

namespace datatest {
namespace {

// ---- cellular data plan ----

using DataPlanTest = DataHandlerTest;

TEST_F(DataPlanTest, AccountNewIsAnsweredBeforeTheAccountLink) {
    qpc_object_t r = request("kCDPGetProperty");
    // Both properties are asked for at once, and only kCDPAccountNew is answered. Its presence is
    // asserted first, because the expected value is false and must be an explicit answer.
    qpc_dictionary_set_bool(r, "kCDPAccountNew", true);
    qpc_dictionary_set_bool(r, "kCDPAccountURL", true);
    qpc_object_t reply = sendWithReply(r, {"spi"});
    EXPECT_EQ(qpc_dictionary_get_count(reply), 1u);
    ASSERT_NE(qpc_dictionary_get_value(reply, "kCDPAccountNew"), nullptr);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kCDPAccountNew"));
}

TEST_F(DataPlanTest, DeviceInfoIsANullValueWhenTheRadioHasNone) {
    // Two kinds of nothing are kept apart: without the registration bit the reply has no entry,
    // while with it the key is present and holds a null object.
    qpc_object_t gated = emptyReply();
    dataplan::deviceInfo(request(), gated);
    EXPECT_EQ(qpc_dictionary_get_count(gated), 0u);  // no registration model (bit 13) here
    setRadioModelMask(kNoBasebandModels | 0x2000);
    qpc_object_t reply = emptyReply();
    dataplan::deviceInfo(request(), reply);
    qpc_object_t info = qpc_dictionary_get_value(reply, "kCDPDeviceInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(qpc_get_type(info), QPC_TYPE_NULL);
}

TEST_F(DataPlanTest, WebSheetVisibilityUsesOnlyTheLowByte) {
    setRadioModelMask(kNoBasebandModels | 0x2000);
    qpc_object_t r = request();
    // 256 is 0x100, whose low byte is 0, so the logged visibility is 0 although the number sent is
    // not zero.
    qpc_dictionary_set_int64(r, "kCDPSetWebsheetVisibility", 256);
    dataplan::setWebsheetVisibility(r);
    EXPECT_TRUE(logged("QPC SetDataPlanWebSheetVisibility 0"));
}

TEST_F(DataPlanTest, RequestsNeedSpi) {
    qpc_object_t reply = sendWithReply(request("kCDPGetProperty"), {"phone"});
    // A caller with the wrong entitlement gets an error entry here, unlike the carrier settings
    // property request, whose refusal is an empty reply.
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 13);
}

// ---- erase and daemon preferences ----

class RecordingEraseModel : public BasebandSettingsModel {
public:
    // Kinds are kept in call order, so a test can compare the whole list and also notice an erase
    // that should not have happened.
    std::vector<int32_t> erased;
    int resets = 0;
    void erase(int32_t kind) override { erased.push_back(kind); }
    // Counts the call and takes no token from the group, so this model never holds up the
    // handler's wait.
    void resetNetworkSettings(kestros::dispatch::Group&) override { ++resets; }
};

class SettingsEraseTest : public DataHandlerTest {
protected:
    // A null pointer leaves the value out of the request altogether. That differs from passing
    // qpc_null_create(), which sends a null object and clears what is stored. The handler is
    // called directly, so no entitlements are involved.
    static qpc_object_t setValue(const char* key, const qpc_object_t& value) {
        qpc_object_t r = request("kSettingsModelPreferencesSetValue");
        qpc_dictionary_set_string(r, "kSettingsModelKey", key);
        if (value) qpc_dictionary_set_value(r, "kSettingsModelValue", value);
        qpc_object_t reply = qpc_dictionary_create();
        settingserase::preferencesSetValue(r, reply);
        return reply;
    }
    static qpc_object_t copyValue(const char* key) {
        qpc_object_t r = request("kSettingsModelPreferencesCopyValue");
        qpc_dictionary_set_string(r, "kSettingsModelKey", key);
        qpc_object_t reply = qpc_dictionary_create();
        settingserase::preferencesCopyValue(r, reply);
        return reply;
    }
};

using InternalBuildSettingsEraseTest = OnInternalBuild<SettingsEraseTest>;
using CarrierBuildSettingsEraseTest = OnCarrierBuild<SettingsEraseTest>;

TEST_F(InternalBuildSettingsEraseTest, VerifyApnDefaultsToTrueAndFollowsWhatIsStored) {
    EXPECT_TRUE(qpc_dictionary_get_bool(copyValue("VerifyAPN"), "kSettingsModelValue"));
    EXPECT_TRUE(logged("## VerifyAPN DEFAULT"));
    // A successful write answers with an empty reply. The stored false then wins over the default,
    // and writing a null object brings the default of true back.
    EXPECT_EQ(qpc_dictionary_get_count(setValue("VerifyAPN", qpc_bool_create(false))), 0u);
    EXPECT_FALSE(qpc_dictionary_get_bool(copyValue("VerifyAPN"), "kSettingsModelValue"));
    setValue("VerifyAPN", qpc_null_create());
    EXPECT_TRUE(qpc_dictionary_get_bool(copyValue("VerifyAPN"), "kSettingsModelValue"));
}

TEST_F(CarrierBuildSettingsEraseTest, SecurityRelevantKeysAreWritableOnInternalBuildsOnly) {
    // The fixture is a carrier build but not an internal one, so these keys are refused with 4.
    // The text x is used for all of them, whatever type the setting has.
    for (const char* key : {"IMSIOverride", "FakePrimaryDns", "FakeSecondaryDns", "VerifyBundles", "VerifyAPN",
                            "EPDGAddress", "PCSCFAddress"}) {
        EXPECT_EQ(qpc_dictionary_get_int64(setValue(key, qpc_string_create("x")), "kMachError"), 4) << key;
        // Looks in the preference store itself, past the handler, so a write that was answered
        // with an error but still stored would be caught.
        EXPECT_FALSE(kestros::prefs::copyValue(key, kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                               kestros::prefs::kAnyHost))
            << key;
    }
    // Other writable keys stay writable.
    EXPECT_EQ(qpc_dictionary_get_count(setValue("DualIPBringUp", qpc_bool_create(true))), 0u);
    // Shows that the refusals above depend on the key: the same build can write this one and read
    // it back.
    EXPECT_TRUE(qpc_dictionary_get_bool(copyValue("DualIPBringUp"), "kSettingsModelValue"));
}

TEST_F(SettingsEraseTest, KeysOutsideTheListsAreRefused) {
    struct Case {
        const char* key;
        bool write;
    };
    // Reading and writing have separate lists: the gateway address appears here only as a write,
    // since reading it is allowed, while an unknown key is refused both ways.
    const Case cases[] = {{"iWlanGatewayAddress", true}, {"SomethingElse", true}, {"SomethingElse", false}};
    for (const Case& c : cases) {
        qpc_object_t reply = c.write ? setValue(c.key, qpc_string_create("1.2.3.4")) : copyValue(c.key);
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "kMachError"), 4) << c.key;
    }
    // A writable key without any value stores nothing.
    EXPECT_EQ(qpc_dictionary_get_int64(setValue("Modem", nullptr), "kMachError"), 4);
    // The gateway address can be read: none without tech settings.
    qpc_object_t gateway = copyValue("iWlanGatewayAddress");
    // A readable key without a value is answered with a null object under kSettingsModelValue, not
    // with error 4.
    EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(gateway, "kSettingsModelValue")), QPC_TYPE_NULL);
}

TEST_F(SettingsEraseTest, CallHandoverDefaultFollowsTheTechSettings) {
    // Has to be read before the bundle is written. Once TechSettings holds IKE with a
    // RemoteAddress, the default turns from false to true with nothing stored in the preferences,
    // and the same address is returned as the gateway.
    EXPECT_FALSE(qpc_dictionary_get_bool(copyValue("WiFiCallingInCallHandover"), "kSettingsModelValue"));
    writeCarrierBundle(Value::dictionary(
        {{"TechSettings", Value::dictionary({{"IKE", Value::dictionary({{"RemoteAddress", Value("epdg.example")}})}})}}));
    EXPECT_TRUE(qpc_dictionary_get_bool(copyValue("WiFiCallingInCallHandover"), "kSettingsModelValue"));
    EXPECT_STREQ(qpc_dictionary_get_string(copyValue("iWlanGatewayAddress"), "kSettingsModelValue"), "epdg.example");
}

TEST_F(InternalBuildSettingsEraseTest, ErasingThePreferenceFileForgetsTheValuesHeldInMemory) {
    // The daemon runs as the wireless user, whose home holds its preference file.
    ASSERT_TRUE(kestros::prefs::setCurrentUser("_wireless").ok());
    // Storing a value first makes the file exist, which the assert confirms; otherwise its absence
    // after the erase would prove nothing.
    setValue("Modem", qpc_string_create("test-modem"));
    std::filesystem::path file = settingserase::getTelvanePreferencesPath();
    ASSERT_TRUE(std::filesystem::exists(file));
    qpc_object_t reply = sendWithReply(request("kSettingsModelEraseTelvanesPreferences"), {"preferences-reset"});
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file is already gone here, so reading test-modem would mean that a copy in memory had
    // survived the erase.
    EXPECT_EQ(qpc_get_type(qpc_dictionary_get_value(copyValue("Modem"), "kSettingsModelValue")), QPC_TYPE_NULL);
    // A second erase finds no file and answers an empty reply.
    reply = sendWithReply(request("kSettingsModelEraseTelvanesPreferences"), {"preferences-reset"});
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsEraseTest, BasebandEraseSelectors) {
    auto model = std::make_shared<RecordingEraseModel>();
    setSettingsModel(model);
    setRadioModelMask(kNoBasebandModels | 0x4000);
    struct Case {
        const char* what;
        const char* key;
        int64_t value;
    };
    // A null key stands for success, where the reply must be empty; otherwise the entry names the
    // error key and code to expect. The two kinds of refusal answer under different keys.
    const Case cases[] = {
        {"kFNKBasebandSettingsEraseSFP", nullptr, 0},
        {"kFNKBasebandSettingsEraseEverything", nullptr, 0},
        {"Foo", "kMachError", 4},
        {"", "kSettingsModelError", 5},
    };
    for (const Case& c : cases) {
        qpc_object_t r = request();
        qpc_dictionary_set_string(r, "kSettingsModelEraseWhat", c.what);
        qpc_object_t reply = emptyReply();
        settingserase::eraseBasebandSettings(r, reply);
        if (c.key) {
            EXPECT_EQ(qpc_dictionary_get_int64(reply, c.key), c.value) << c.what;
        } else {
            EXPECT_EQ(qpc_dictionary_get_count(reply), 0u) << c.what;
        }
    }
    // The SFP selector asks the model for kind 6 and the Everything selector for kind 7. Comparing
    // the full list also shows that the two refused selectors never reached the model.
    EXPECT_EQ(model->erased, (std::vector<int32_t>{6, 7}));
    EXPECT_TRUE(logged("Invalid erase string; canceling request"));
    // DataHandlerTest::TearDown itself detaches only the data service, so a test that installs a
    // settings model removes it here.
    setSettingsModel(nullptr);
}

TEST_F(SettingsEraseTest, NetworkResetWithoutTheModelsCallsNoComponent) {
    auto model = std::make_shared<RecordingEraseModel>();
    // Model and data service are both in place and the mask has neither of their bits, so the zero
    // counts come from the mask check and not from a missing component.
    setSettingsModel(model);
    qpc_object_t reply = emptyReply();
    settingserase::eraseNetworkSettings(request(), reply);
    EXPECT_EQ(model->resets, 0);
    EXPECT_TRUE(service().calls.empty());
    setSettingsModel(nullptr);
}

TEST_F(SettingsEraseTest, NetworkResetWaitsForTheComponentsQueuedWork) {
    auto model = std::make_shared<RecordingEraseModel>();
    setSettingsModel(model);
    // 0x6000 is 0x2000 and 0x4000 together, the two bits the test above leaves out.
    setRadioModelMask(kNoBasebandModels | 0x6000);
    qpc_object_t reply = emptyReply();
    settingserase::eraseNetworkSettings(request(), reply);
    EXPECT_EQ(model->resets, 1);
    // The line "reset done" is added later from a queue. Finding it as soon as the handler returns
    // shows that the handler waited for the group and not merely for the call.
    EXPECT_EQ(service().calls, (std::vector<std::string>{"resetNetworkSettings", "reset done"}));
    EXPECT_TRUE(logged("All reset network setting handlers are complete"));
    setSettingsModel(nullptr);
}

class StuckDataService : public RecordingDataService {
public:
    // Tokens kept here leave the group entered for as long as the service lives, so a wait on that
    // group can end only by timeout.
    std::vector<kestros::dispatch::Group::Token> held;
    void resetNetworkSettings(kestros::dispatch::Group group) override { held.push_back(group.token()); }
};

TEST_F(SettingsEraseTest, NetworkResetGivesUpOnAComponentThatNeverCompletes) {
    auto stuck = std::make_shared<StuckDataService>();
    setSharedDataService(stuck);
    setRadioModelMask(kNoBasebandModels | 0x6000);
    // Measured on the fixture's clock. The check sets a lower bound only: the handler must wait
    // out the full kNetworkResetTimeout before it gives up.
    int64_t before = clock().monotonicNanoseconds();
    qpc_object_t reply = emptyReply();
    settingserase::eraseNetworkSettings(request(), reply);
    EXPECT_GE(clock().monotonicNanoseconds() - before,
              std::chrono::nanoseconds(settingserase::kNetworkResetTimeout).count());
    // The two log texts tell the endings apart: a wait that timed out must not also be reported as
    // complete.
    EXPECT_FALSE(logged("All reset network setting handlers are complete"));
    EXPECT_TRUE(logged("did not complete in time"));
}

TEST_F(SettingsEraseTest, EraseRequestsNeedThePreferencesResetEntitlement) {
    // The right to write preferences does not include erasing them; that takes preferences-reset,
    // as used in the erase test above.
    qpc_object_t reply = sendWithReply(request("kSettingsModelEraseTelvanesPreferences"), {"preferences-write"});
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "kPosixError"), 13);
}

}  // namespace
}  // namespace datatest

namespace datatest {
namespace {

class RecordingProfileService : public GroovalProfileService {
public:
    std::vector<int> deletes;
    bool complete = true;
    void deleteAllUserProfiles(int which, DeleteCompletion completion) override {
        deletes.push_back(which);
        // The completion runs inside this call, so a handler must cope with being finished before
        // it starts to wait. With complete set to false it is dropped and never runs.
        if (complete) completion(true);
    }
};

TEST_F(SettingsEraseTest, UserProfilesNeedAProfileKindAndAService) {
    auto service = std::make_shared<RecordingProfileService>();
    setGroovalProfileService(service);
    settingserase::eraseAllUserProfiles(request());  // kind 0: nothing
    EXPECT_TRUE(service->deletes.empty());
    // The kind comes from the device capabilities, not from the request. An unexpected 5 is not
    // refused but reaches the service as 1, whereas the next test shows 2 passed on unchanged.
    getProductCapabilities().fUserProfilesSimInstance = 5;  // taken as 1
    settingserase::eraseAllUserProfiles(request());
    // Exactly one entry also confirms that the earlier call with kind 0 did not reach the service.
    EXPECT_EQ(service->deletes, std::vector<int>{1});
    EXPECT_TRUE(logged("Grooval: Deleted all user profiles"));
    setGroovalProfileService(nullptr);
}

TEST_F(SettingsEraseTest, UserProfileDeletionThatNeverCompletesReleasesTheQueue) {
    auto service = std::make_shared<RecordingProfileService>();
    service->complete = false;
    setGroovalProfileService(service);
    getProductCapabilities().fUserProfilesSimInstance = 2;
    int64_t before = clock().monotonicNanoseconds();
    settingserase::eraseAllUserProfiles(request());
    EXPECT_EQ(service->deletes, std::vector<int>{2});
    // The deletion was requested, but no completion arrives, so the handler returns only after
    // kProfileDeleteTimeout and logs that. Without this limit the call would block its caller for
    // good.
    EXPECT_GE(clock().monotonicNanoseconds() - before,
              std::chrono::nanoseconds(settingserase::kProfileDeleteTimeout).count());
    EXPECT_TRUE(logged("did not complete in time"));
    setGroovalProfileService(nullptr);
}

}  // namespace
}  // namespace datatest
