#include "Telvane/Source/TVNQpcServer/Handlers/DeviceManagementHandlers.h"

#include "QRM/Modules/Common/BasebandSettingsModel.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/DataHandlersTestSupport.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/EveryLogLevel.h"
#include "kestros/log/Log.h"

namespace datatest {
namespace {

class RecordingSettingsModel : public BasebandSettingsModel {
public:
    std::vector<std::string> calls;
    int32_t generation = 0;
    std::vector<std::function<void()>> completions;

    void queueDMFile(int32_t type, std::vector<uint8_t> bytes) override {
        calls.push_back("queueDMFile " + std::to_string(type) + " " + std::string(bytes.begin(), bytes.end()));
    }
    void sendQueuedDMFiles() override { calls.push_back("sendQueuedDMFiles"); }
    void setAttachAPNSettings(const std::optional<Value>& settings, int32_t source) override {
        calls.push_back(std::string("setAttachAPNSettings ") + (settings ? "dict" : "none") + " " + std::to_string(source));
    }
    void whenAttachAPNApplied(std::function<void()> completion) override { completions.push_back(std::move(completion)); }
    int32_t getAttachAPNGeneration() override { return generation; }
    void erase(int32_t kind) override { calls.push_back("erase " + std::to_string(kind)); }
    void resetNetworkSettings(kestros::dispatch::Group&) override { calls.push_back("resetNetworkSettings"); }
};

class DeviceManagementTest : public DataHandlerTest {
protected:
    void SetUp() override {
        DataHandlerTest::SetUp();
        settings_ = std::make_shared<RecordingSettingsModel>();
        setSettingsModel(settings_);
        ensurePDPManagers();
    }
    void TearDown() override {
        setSettingsModel(nullptr);
        DataHandlerTest::TearDown();
    }
    static void useOMADM() { writeCarrierBundle(Value::dictionary({{"DeviceManagement", Value::dictionary({})}})); }
    static qpc_object_t updateWith(const qpc_object_t& status) {
        qpc_object_t r = request("kDeviceManagementUpdate");
        qpc_dictionary_set_value(r, "kDeviceManagementStatus", status);
        return r;
    }
    static qpc_object_t okStatus() {
        qpc_object_t status = qpc_dictionary_create();
        qpc_dictionary_set_string(status, "kFNKDeviceManagementStatus", "kFNKDeviceManagementStatusOK");
        return status;
    }
    std::shared_ptr<RecordingSettingsModel> settings_;
};

TEST_F(DeviceManagementTest, UpdateIsIgnoredWithoutOMADM) {
    qpc_object_t reply = emptyReply();
    devicemanagement::update(updateWith(okStatus()), reply);
    EXPECT_TRUE(logged("OMADM is not supported, ignore"));
    EXPECT_FALSE(DMManager::instance());
}

TEST_F(DeviceManagementTest, UpdateWithOnlyAnOkStatusCompletesTheSession) {
    useOMADM();
    qpc_object_t reply = emptyReply();
    devicemanagement::update(updateWith(okStatus()), reply);
    EXPECT_TRUE(logged("DM status OK"));
    EXPECT_TRUE(logged("No APN list provided"));
    EXPECT_TRUE(logged("No IMS credentials provided"));
    EXPECT_TRUE(logged("No files to send, completing session"));
    EXPECT_EQ(DMManager::instance()->lastSessionResult(), 1);
    EXPECT_EQ(qpc_dictionary_get_count(reply), 0u);
}

TEST_F(DeviceManagementTest, FailedStatusLogsTheLow16BitsOfTheErrorCode) {
    useOMADM();
    qpc_object_t status = qpc_dictionary_create();
    qpc_dictionary_set_string(status, "kFNKDeviceManagementStatus", "kFNKDeviceManagementStatusFailed");
    qpc_dictionary_set_int64(status, "kFNKDeviceManagementErrorCode", 0x12345);
    qpc_object_t reply = emptyReply();
    devicemanagement::update(updateWith(status), reply);
    EXPECT_TRUE(logged("DM status is kFNKDeviceManagementStatusFailed"));
    EXPECT_TRUE(logged("DM Error Code: 0x2345"));
    EXPECT_EQ(DMManager::instance()->lastSessionResult(), 0);

    qpc_object_t notADictionary = request("kDeviceManagementUpdate");
    qpc_dictionary_set_string(notADictionary, "kDeviceManagementStatus", "ok");
    devicemanagement::update(notADictionary, reply);
    EXPECT_TRUE(logged("Invalid Device Management Status"));
}

TEST_F(DeviceManagementTest, FilesAreQueuedAndSentAndTheSessionStaysOpen) {
    useOMADM();
    qpc_object_t status = okStatus();
    qpc_dictionary_set_string(status, "kFNKDeviceManagementFileTypePRL", "prl-bytes");
    qpc_dictionary_set_string(status, "kFNKDeviceManagementFileTypeDeviceConfiguration", "dc");
    qpc_object_t reply = emptyReply();
    devicemanagement::update(updateWith(status), reply);
    EXPECT_EQ(settings_->calls,
              (std::vector<std::string>{"queueDMFile 2 dc", "queueDMFile 3 prl-bytes", "sendQueuedDMFiles"}));
    EXPECT_TRUE(logged("Sending 2 lined up files"));
    EXPECT_FALSE(DMManager::instance()->lastSessionResult().has_value());
}

TEST_F(DeviceManagementTest, ImsCredentialsAreSplitAtSemicolonsAndNeverLogged) {
    struct Case {
        const char* list;
        std::vector<std::string> credentials;
    };
    const Case cases[] = {
        {"alpha;beta;gamma", {"alpha", "beta"}},
        {"alpha;beta;gamma;", {"alpha", "beta", "gamma"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(devicemanagement::splitImsCredentials(c.list), c.credentials) << c.list;

    useOMADM();
    EveryLogLevel everyLevel("dm");
    qpc_object_t status = okStatus();
    qpc_dictionary_set_string(status, "kFNKDeviceManagementIMSCredentialsList", "secretone;secrettwo;");
    qpc_object_t reply = emptyReply();
    devicemanagement::update(updateWith(status), reply);
    auto stored = DMManager::instance()->copyTreeValue("IMSCredentials");
    ASSERT_TRUE(stored && stored->isArray());
    EXPECT_EQ(stored->size(), 2u);
    EXPECT_TRUE(logged("Received 2 IMS credentials"));
    std::vector<std::string> lines = loggedLines();
    for (const auto& l : logs().lines()) lines.push_back(l);
    for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(DeviceManagementTest, ApnListReappliesTheApnSettings) {
    useOMADM();
    qpc_object_t status = okStatus();
    qpc_dictionary_set_value(status, "kFNKDeviceManagementAPNList", qpc_array_create());
    qpc_object_t reply = emptyReply();
    devicemanagement::update(updateWith(status), reply);
    EXPECT_TRUE(logged("Received APN list (0 items)"));
    EXPECT_TRUE(called("handleAPNSettingsChange kDeviceManagementUpdate"));
}

TEST_F(DeviceManagementTest, DictionaryArgumentsAnswerMachErrors) {
    struct Case {
        const char* request;
        const char* key;
        bool present;
        int64_t machError;
    };
    const Case cases[] = {
        {"kLoadManagedCellularProfile", "kManagedCellularProfileDict", false, 15},
        {"kLoadManagedCellularProfile", "kManagedCellularProfileDict", true, 4},
        {"kSetUIConfiguredApns", "kUIApnsDict", false, 15},
        {"kSetUIConfiguredApns", "kUIApnsDict", true, 4},
    };
    for (const Case& c : cases) {
        qpc_object_t r = request(c.request);
        if (c.present) qpc_dictionary_set_string(r, c.key, "not a dictionary");
        qpc_object_t reply = sendWithReply(r, {"dm", "spi"});
        EXPECT_EQ(qpc_dictionary_get_int64(reply, "kMachError"), c.machError) << c.request << " " << c.present;
    }
    EXPECT_TRUE(service().calls.empty());
}

TEST_F(DeviceManagementTest, LoadingTheSameProfileTwiceChangesNothingTheSecondTime) {
    qpc_object_t profile = qpc_dictionary_create();
    qpc_dictionary_set_string(profile, "AttachAPN", "ims.example");
    qpc_object_t r = request("kLoadManagedCellularProfile");
    qpc_dictionary_set_value(r, "kManagedCellularProfileDict", profile);
    qpc_object_t reply = emptyReply();
    devicemanagement::loadManagedCellularProfile(r, reply);
    EXPECT_TRUE(called("handleAPNSettingsChange kDeviceManagementCellularProfile"));
    EXPECT_EQ(settings_->calls, std::vector<std::string>{"setAttachAPNSettings dict 2"});

    // The attach APN was pushed: the completion asks for a baseband reset.
    std::vector<std::string> resets;
    auto c = event::global::resetRequest.connect([&](const char* reason) { resets.emplace_back(reason); });
    settings_->generation = 1;
    ASSERT_EQ(settings_->completions.size(), 1u);
    settings_->completions[0]();
    EXPECT_EQ(resets, std::vector<std::string>{"Resetting baseband after attach APN update from IPCU"});
    c.disconnect();

    service().calls.clear();
    devicemanagement::loadManagedCellularProfile(r, reply);
    EXPECT_TRUE(service().calls.empty());

    qpc_object_t got = emptyReply();
    devicemanagement::getManagedCellularProfile(request(), got);
    EXPECT_NE(qpc_dictionary_get_value_of_type(got, "kManagedCellularProfileDict", QPC_TYPE_DICTIONARY), nullptr);
}

TEST_F(DeviceManagementTest, UnloadTearsTheContextsDownOnceTheSettingsAreApplied) {
    qpc_object_t reply = emptyReply();
    devicemanagement::unloadManagedCellularProfile(request(), reply);
    EXPECT_EQ(settings_->calls, std::vector<std::string>{"setAttachAPNSettings none 2"});
    EXPECT_FALSE(called("deactivateAllContexts"));
    ASSERT_EQ(settings_->completions.size(), 1u);
    settings_->completions[0]();
    EXPECT_TRUE(called("deactivateAllContexts 10 0"));
}

TEST_F(DeviceManagementTest, UserApnsChangeOnlyWhenTheyDiffer) {
    qpc_object_t apns = qpc_dictionary_create();
    qpc_dictionary_set_string(apns, "apn", "internet");
    qpc_object_t r = request("kSetUIConfiguredApns");
    qpc_dictionary_set_value(r, "kUIApnsDict", apns);
    qpc_object_t reply = emptyReply();
    devicemanagement::setUIConfiguredApns(r, reply);
    EXPECT_TRUE(called("deactivateAllContexts 9 0"));
    service().calls.clear();
    devicemanagement::setUIConfiguredApns(r, reply);
    EXPECT_TRUE(service().calls.empty());

    devicemanagement::resetUIConfiguredApns(request(), reply);
    EXPECT_TRUE(called("handleAPNSettingsChange kDeviceManagementResetApn"));
    EXPECT_TRUE(called("deactivateAllContexts 8 0"));
    qpc_object_t got = emptyReply();
    devicemanagement::getUIConfiguredApns(request(), got);
    EXPECT_EQ(qpc_dictionary_get_count(got), 0u);
}

using InternalBuildDeviceManagementTest = OnInternalBuild<DeviceManagementTest>;

bool storeAndReadAutomaticSmsSwitch() {
    qpc_object_t set = DataHandlerTest::request("kSetDisallowTelephonyFeature");
    qpc_dictionary_set_string(set, "kTelephonyFeature", "kFNKAutomaticSMS");
    qpc_dictionary_set_bool(set, "kDisallow", true);
    devicemanagement::setDisallowTelephonyFeature(set);
    qpc_object_t get = DataHandlerTest::request("kGetDisallowTelephonyFeature");
    qpc_dictionary_set_string(get, "kTelephonyFeature", "kFNKAutomaticSMS");
    qpc_object_t reply = qpc_dictionary_create();
    devicemanagement::getDisallowTelephonyFeature(get, reply);
    EXPECT_NE(qpc_dictionary_get_value(reply, "kDisallow"), nullptr);
    return qpc_dictionary_get_bool(reply, "kDisallow");
}

TEST_F(DeviceManagementTest, TelephonyFeatureSwitchIsIgnoredOnCustomerBuilds) {
    EXPECT_FALSE(storeAndReadAutomaticSmsSwitch());
}

TEST_F(InternalBuildDeviceManagementTest, TelephonyFeatureSwitchIsKeptOnInternalBuilds) {
    EXPECT_TRUE(storeAndReadAutomaticSmsSwitch());
    qpc_object_t other = request("kGetDisallowTelephonyFeature");
    qpc_dictionary_set_string(other, "kTelephonyFeature", "kFNKSomethingElse");
    qpc_object_t reply = emptyReply();
    devicemanagement::getDisallowTelephonyFeature(other, reply);
    EXPECT_FALSE(qpc_dictionary_get_bool(reply, "kDisallow"));
}

}  // namespace
}  // namespace datatest
