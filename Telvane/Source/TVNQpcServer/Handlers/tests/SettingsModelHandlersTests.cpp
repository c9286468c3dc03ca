/*
 * Sends settings requests through the subscriber test fixture and checks the reply, the log and
 * the calls recorded by a fake settings model. One get or set request can carry several
 * sub-requests, each switched on by a bool key, and their answers share one reply. Two things open
 * the model to the handlers: a mask bit and the pointer in models. Voicemail answers also draw on
 * a carrier bundle file and a fake roaming handler, and SIM lock and PIN requests go to a separate
 * SIM model. The fixture installs the roaming handler process-wide and must clear it afterwards.
 */
#include "Telvane/Source/TVNQpcServer/Handlers/SettingsModelHandlers.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/EveryLogLevel.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/SubscriberTestSupport.h"
#include "Telvane/Source/TVNQpcServer/QpcLogMask.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"

namespace {

using namespace subscriber_test;
namespace plist = kestros::plist;

// Bit 14 of the radio model mask, the default that withSettings adds.
constexpr uint32_t kSettingsGate = 16384;
// 24576 is 16384 + 8192, that is the settings bit together with bit 13. The service centre and
// voicemail tests use this wider value.
constexpr uint32_t kVoicemailGate = 24576;

// Requests that change or fetch something leave a line in calls, written as name(arguments).
// Answers come from optional fields, and an unset field makes the matching getter fail, so a test
// states only what the model knows.
class FakeSettingsModel : public SettingsModel {
public:
    std::vector<std::string> calls;
    std::optional<QRMPhoneNumber> serviceCenter;
    std::optional<QRMPhoneNumber> voicemail;
    std::optional<QRMPhoneNumber> ownNumber;
    std::map<std::string, plist::Value> capabilities;
    std::optional<plist::Bytes> baseband;
    plist::Bytes storedBaseband;
    // Set by freeBasebandSettings, so a test can see that the borrowed buffer was handed back.
    bool freed = false;
    // Saved call-forwarding arguments.
    std::optional<std::string> cfNumber;
    // Empty means that the handler passed a null pointer, which is different from passing 0
    // seconds.
    std::optional<int> cfSeconds;

    void fetchCallForwarding(int64_t reason, uint32_t cls) override {
        calls.push_back("fetchCF(" + std::to_string(reason) + "," + std::to_string(cls) + ")");
    }
    // number and seconds may be null when the request does not ask to save them. Both records are
    // overwritten on each call, so they describe the latest save only.
    void saveCallForwarding(bool& enabled, const QRMPhoneNumber* number, const uint8_t* seconds, int64_t reason,
                            uint32_t cls) override {
        calls.push_back("saveCF(" + std::to_string(enabled) + "," + std::to_string(reason) + "," + std::to_string(cls) + ")");
        cfNumber = number ? std::optional<std::string>(number->getDigits()) : std::nullopt;
        cfSeconds = seconds ? std::optional<int>(*seconds) : std::nullopt;
    }
    // Fixed at true, so a false kSettingsModelActive can only be the handler's own default for a
    // device without the model.
    bool isUnconditionalCallForwardingActive() override { return true; }
    void fetchCallBarring(const std::string& pw, int64_t facility, uint32_t cls) override {
        calls.push_back("fetchCB(" + pw + "," + std::to_string(facility) + "," + std::to_string(cls) + ")");
    }
    void saveCallBarring(bool& enabled, const std::string& pw, int64_t facility, uint32_t cls) override {
        calls.push_back("saveCB(" + std::to_string(enabled) + "," + pw + "," + std::to_string(facility) + "," +
                        std::to_string(cls) + ")");
    }
    // Only the PIN is recorded. The test sends both a PIN and a PIN2, and this line shows which of
    // them the handler picked.
    void fetchFixedDialing(const std::string& pin, uint32_t) override { calls.push_back("fetchFDN(" + pin + ")"); }
    void saveFixedDialing(bool&, const std::string& pin2, uint32_t) override { calls.push_back("saveFDN(" + pin2 + ")"); }
    void fetchCallWaiting(uint32_t) override { calls.push_back("fetchCW"); }
    void saveCallWaiting(bool enabled, uint32_t) override { calls.push_back("saveCW(" + std::to_string(enabled) + ")"); }
    void fetchConnectedLinePresentation(int64_t v) override { calls.push_back("fetchCOLP(" + std::to_string(v) + ")"); }
    void fetchConnectedLineIdRestriction() override { calls.push_back("fetchCOLR"); }
    void fetchCallingLineIdRestriction() override { calls.push_back("fetchCLIR"); }
    void saveCallingLineIdRestriction(int64_t& v) override { calls.push_back("saveCLIR(" + std::to_string(v) + ")"); }
    void fetchServiceCenterAddress() override { calls.push_back("fetchSCA"); }
    // Returns false and leaves out untouched when no address is set; the handler must not use out
    // in that case.
    bool getServiceCenterAddress(QRMPhoneNumber& out) override {
        if (!serviceCenter) return false;
        out = *serviceCenter;
        return true;
    }
    void saveServiceCenterAddress(const QRMPhoneNumber& n) override { calls.push_back("saveSCA(" + n.getDigits() + ")"); }
    // The label and the editable flag are filled in even when there is no number. found and the
    // return value agree, and number is written only if ownNumber is set.
    bool getPhoneNumber(int64_t index, std::string& label, QRMPhoneNumber& number, bool& found, bool& editable,
                        bool&) override {
        calls.push_back("getPhoneNumber(" + std::to_string(index) + ")");
        label = "Mine";
        editable = true;
        found = ownNumber.has_value();
        if (ownNumber) number = *ownNumber;
        return found;
    }
    bool getVoicemailNumber(QRMPhoneNumber& out) override {
        if (!voicemail) return false;
        out = *voicemail;
        return true;
    }
    // Hands out a malloc'ed buffer that the caller must return through freeBasebandSettings. With
    // no settings it leaves both out parameters as they were, so the caller has to initialise them
    // before the call.
    void copyBasebandSettings(uint8_t** bytes, size_t* length) override {
        if (!baseband) return;
        *bytes = static_cast<uint8_t*>(std::malloc(baseband->size()));
        std::memcpy(*bytes, baseband->data(), baseband->size());
        *length = baseband->size();
    }
    void freeBasebandSettings(uint8_t* bytes, size_t length) override {
        // Scribble before giving the buffer back, so a reply that still points into it shows it.
        std::memset(bytes, 0xdd, length);
        std::free(bytes);
        freed = true;
    }
    // Takes its own copy of the bytes, so the record does not depend on how long the handler keeps
    // its buffer.
    void setBasebandSettings(const uint8_t* bytes, size_t length) override { storedBaseband.assign(bytes, bytes + length); }
    // An unknown key gives nullopt and not a false value; choosing a default is left to the
    // handler.
    std::optional<plist::Value> copyCapability(const std::string& key) override {
        if (auto it = capabilities.find(key); it != capabilities.end()) return it->second;
        return std::nullopt;
    }
};

// Ignores its argument and returns the field, which a test can flip between requests without
// installing the handler again.
class FakeRoaming : public RoamingHandler {
public:
    bool roaming = false;
    bool isRoaming(int) override { return roaming; }
};

class SettingsModelHandlersTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // Installs the fake for the whole process, so TearDown has to take it out again before
        // another test runs.
        RoamingHandler::setInstance(roaming);
    }
    void TearDown() override {
        RoamingHandler::setInstance(nullptr);
        HandlerTest::TearDown();
    }
    // Sets the mask and the model together. A test that wants the model present but closed off
    // assigns models->settings itself and leaves the mask alone.
    void withSettings(uint32_t gate = kSettingsGate) {
        setRadioModelMask(kNoBasebandMask | gate);
        models->settings = settings;
    }
    // Replaces the whole carrier.plist, so keys from an earlier call do not linger. An ASSERT here
    // ends only this helper; the calling test carries on after a failed write.
    void writeCarrierBundle(plist::Value dictionary) {
        std::string folder = CarrierBundleHandler::instance().getCarrierBundleDirectory();
        // Without this check an empty folder would make the path "/carrier.plist".
        ASSERT_FALSE(folder.empty());
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(writeDictionaryToFile(&dictionary, folder + "/carrier.plist"));
    }
    // Each key becomes a bool set to true in one request, so the answers to all sub-requests come
    // back in the same dictionary.
    qpc_object_t getProperty(std::initializer_list<const char*> keys) {
        qpc_object_t r = request("kSettingsModelGetProperty");
        for (const char* k : keys) qpc::qpc_dictionary_set_bool(r, k, true);
        return sendWithReply(r, {"spi"});
    }
    // Returns the request unsent, because callers still have to add the arguments before they send
    // it.
    qpc_object_t setProperty(const char* selector) {
        qpc_object_t r = request("kSettingsModelSetProperty");
        qpc::qpc_dictionary_set_bool(r, selector, true);
        return r;
    }

    // Created for each test but not handed to the handlers until withSettings, or the test itself,
    // puts it into models.
    std::shared_ptr<FakeSettingsModel> settings = std::make_shared<FakeSettingsModel>();
    std::shared_ptr<FakeRoaming> roaming = std::make_shared<FakeRoaming>();
};

TEST_F(SettingsModelHandlersTest, WithoutSettingsModelEachSubRequestAnswersItsDefault) {
    qpc_object_t reply = getProperty({"kSettingsModelGetServiceCenterAddressValue", "kSettingsModelCopySystemCapabilities",
                                      "kSettingsModelCopyBasebandSettings",
                                      "kSettingsModelIsUnconditionalCallForwardingActive",
                                      "kSettingsModelGetVoiceMailInfo", "kSettingsModelGetEffectiveSimInfo"});
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kSettingsModelAvailable"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSettingsModelServiceCenterAddress"), "");
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(reply, "kSettingsModelSystemCapabilitiesDict"));
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(reply, "kSettingsModelBasebandSettingsDict"));
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kSettingsModelActive"));
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(reply, "kSettingsModelType"));
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kSettingsModelValid"));
    // The four keys are Available, ServiceCenterAddress, Active and Valid. Since the other three
    // are known to be absent, the count proves that the false answers above are real entries and
    // not missing keys.
    EXPECT_EQ(keyCount(reply), 4u);

    // This request is sent with identity instead of spi. Without the model it answers a single
    // false Valid and none of the number's fields.
    reply = sendWithReply(request("kSettingsModelGetPhoneNumber"), {"identity"});
    EXPECT_EQ(keyCount(reply), 1u);
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kSettingsModelValid"));
}

TEST_F(SettingsModelHandlersTest, ServiceCentreAndVoicemailAnswerInOneReply) {
    withSettings(kVoicemailGate);
    settings->serviceCenter = QRMPhoneNumber("+4917");
    settings->voicemail = QRMPhoneNumber("+49333");
    qpc_object_t reply = getProperty({"kSettingsModelGetServiceCenterAddressValue", "kSettingsModelGetVoiceMailInfo"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kSettingsModelAvailable"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSettingsModelServiceCenterAddress"), "+4917");
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSettingsModelNumber"), "+49333");
    // No carrier bundle is written here, so the voicemail number comes from the model, which is
    // reported as type 2.
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSettingsModelType"), 2);
}

TEST_F(SettingsModelHandlersTest, VoicemailSourcesWinInOrder) {
    withSettings(kVoicemailGate);
    struct Case {
        const char* what;
        bool simOverride;
        bool roaming;
        bool roamingPilot;
        bool pilot;
        bool outsideHomeOverride;
        bool simNumber;
        // In the rows below, 2 goes with the model's number, 1 with the roaming pilot, 0 with the
        // carrier pilot and -1 with no number at all. When the own number replaces the pilot, the
        // type stays 0.
        int64_t type;
        // Null means that the reply must not contain the number key.
        const char* number;
    } cases[] = {
        {"SIM entry overrides the pilots", true, true, true, true, false, true, 2, "+1555"},
        {"roaming pilot", false, true, true, true, false, true, 1, "*86"},
        {"carrier pilot at home", false, false, true, true, false, true, 0, "*99"},
        {"own number replaces the pilot away from home", false, true, false, true, true, false, 0, "+1777"},
        {"SIM number as last resort", false, false, false, false, false, true, 2, "+1555"},
        {"nothing anywhere", false, false, false, false, false, false, -1, nullptr},
    };
    // The order shown is: the SIM number if the bundle says it overrides, the roaming pilot while
    // roaming, the carrier pilot, and last the SIM number. In the second row a SIM number and a
    // carrier pilot are present too, yet "*86" wins because the device is roaming; in the third
    // the same bundle at home gives "*99".
    for (const Case& c : cases) {
        // Starts empty for each row, so a key set for one case cannot decide the next.
        plist::Dictionary bundle;
        if (c.simOverride) bundle.set("OverrideVoiceMailWithSIMEntry", plist::Value(true));
        if (c.roamingPilot) bundle.set("RoamingVoicemailPilotNumber", plist::Value("*86"));
        if (c.pilot) bundle.set("VoicemailPilotNumber", plist::Value("*99"));
        if (c.outsideHomeOverride) bundle.set("OverrideVMPilotNumberWhenOutsideHome", plist::Value(true));
        writeCarrierBundle(bundle.freeze());
        roaming->roaming = c.roaming;
        settings->voicemail = c.simNumber ? std::optional<QRMPhoneNumber>(QRMPhoneNumber("+1555")) : std::nullopt;
        // The own number is set in every row, including the last. It is used only when the bundle
        // asks for it away from home, never as a general fallback, so the last row still has no
        // number.
        settings->ownNumber = QRMPhoneNumber("+1777");
        qpc_object_t reply = getProperty({"kSettingsModelGetVoiceMailInfo"});
        EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kSettingsModelType"), c.type) << c.what;
        const char* number = qpc::qpc_dictionary_get_string(reply, "kSettingsModelNumber");
        if (c.number) {
            ASSERT_TRUE(number) << c.what;
            EXPECT_STREQ(number, c.number) << c.what;
        } else {
            EXPECT_FALSE(qpc::qpc_dictionary_get_value(reply, "kSettingsModelNumber")) << c.what;
        }
    }
}

TEST_F(SettingsModelHandlersTest, BasebandSettingsReplyIsACopyMadeBeforeTheBufferIsFreed) {
    withSettings();
    plist::Value blob = plist::Value::dictionary({{"Band", plist::Value("LTE-20")}, {"Level", plist::Value(7)}});
    // The model hands over raw bytes, so the dictionary is encoded first and the handler has to
    // decode it again.
    settings->baseband = *plist::encodeBinary(blob);
    qpc_object_t reply = getProperty({"kSettingsModelCopyBasebandSettings"});
    // By now the fake has overwritten the buffer with 0xdd and freed it. Reading "LTE-20" and 7
    // from the reply afterwards shows that the values were copied out in time.
    EXPECT_TRUE(settings->freed);
    qpc_object_t dict = qpc::qpc_dictionary_get_dictionary(reply, "kSettingsModelBasebandSettingsDict");
    ASSERT_TRUE(dict);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(dict, "Band"), "LTE-20");
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(dict, "Level"), 7);

    // When the model supplies no bytes the key is present and holds an explicit null object,
    // unlike the case without a model, where it is absent.
    settings->baseband.reset();
    reply = getProperty({"kSettingsModelCopyBasebandSettings"});
    EXPECT_EQ(qpc::qpc_get_type(qpc::qpc_dictionary_get_value(reply, "kSettingsModelBasebandSettingsDict")),
              qpc::QPC_TYPE_NULL);

    // Four bytes that are not a property list cannot be decoded, and the key is then left out
    // instead of being set to null.
    settings->baseband = plist::Bytes{'n', 'o', 'p', 'e'};
    reply = getProperty({"kSettingsModelCopyBasebandSettings"});
    EXPECT_FALSE(qpc::qpc_dictionary_get_value(reply, "kSettingsModelBasebandSettingsDict"));
}

TEST_F(SettingsModelHandlersTest, BasebandSettingsAreStoredAsBinaryPropertyList) {
    withSettings();
    qpc_object_t r = setProperty("kSettingsModelSetBasebandSettings");
    qpc_object_t blob = dict();
    qpc::qpc_dictionary_set_string(blob, "Band", "3");
    qpc::qpc_dictionary_set_value(r, "kSettingsModelBasebandSettingsDict", blob);
    send(r, {"spi"});
    // Decoding what the model received, rather than comparing bytes, keeps the test independent of
    // how the encoder lays the list out.
    kestros::Result<plist::Value> decoded = plist::decodeBinary(settings->storedBaseband);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->getString("Band").value_or(""), "3");
}

TEST_F(SettingsModelHandlersTest, CallForwardingPassesNumberAndTimeOnlyWhenAsked) {
    withSettings();
    qpc_object_t r = setProperty("kSettingsModelSaveCallForwardingValue");
    qpc::qpc_dictionary_set_string(r, "kSettingsModelNumber", "+4930");
    qpc::qpc_dictionary_set_int64(r, "kSettingsModelTime", 300);
    qpc::qpc_dictionary_set_bool(r, "kSettingsModelEnabled", true);
    qpc::qpc_dictionary_set_int64(r, "kSettingsModelReason", 2);
    qpc::qpc_dictionary_set_int64(r, "kSettingsModelClss", 1);
    send(r, {"spi"});
    // The line holds enabled, reason and class. Number and time were in the request too, but
    // without their save flags they must arrive as null pointers.
    EXPECT_EQ(settings->calls.back(), "saveCF(1,2,1)");
    EXPECT_FALSE(settings->cfNumber);
    EXPECT_FALSE(settings->cfSeconds);

    qpc::qpc_dictionary_set_bool(r, "kSettingsModelSaveNumber", true);
    qpc::qpc_dictionary_set_bool(r, "kSettingsModelCallFwdSaveTime", true);
    send(r, {"spi"});
    // getDigits drops the plus, so "+4930" is recorded as 4930.
    EXPECT_EQ(settings->cfNumber, std::optional<std::string>("4930"));
    // The model takes the time as a uint8_t, so 300 arrives as 300 - 256 = 44.
    EXPECT_EQ(settings->cfSeconds, std::optional<int>(44));
}

TEST_F(SettingsModelHandlersTest, CapabilitiesOfTheWrongTypeReadAsDefaults) {
    withSettings();
    // Only this value has the expected type. The integer 1 for call-waiting must not count as
    // true, and the number 3 is no conference call type, so these read as false and
    // kConferenceCallTypeUnknown.
    settings->capabilities["caller-id"] = plist::Value(true);
    settings->capabilities["call-waiting"] = plist::Value(1);
    settings->capabilities["kConferenceCallType"] = plist::Value(3);
    getProductCapabilities().fSupportsLte = true;
    qpc_object_t reply = getProperty({"kSettingsModelCopySystemCapabilities"});
    // Resets the shared capabilities as soon as the reply is in, before the ASSERT below could
    // leave the test with LTE support still switched on.
    getProductCapabilities() = ProductCapabilities();
    qpc_object_t caps = qpc::qpc_dictionary_get_dictionary(reply, "kSettingsModelSystemCapabilitiesDict");
    ASSERT_TRUE(caps);
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(caps, "caller-id"));
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(caps, "call-waiting"));
    // The model has no value for call-forwarding, yet the key must still be there with its
    // default.
    ASSERT_TRUE(qpc::qpc_dictionary_get_value(caps, "call-forwarding"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(caps, "kConferenceCallType"), "kConferenceCallTypeUnknown");
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(caps, "lte-device"));
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(caps, "ota-activation"));
    // The model supplied three capabilities but the dictionary always has its full set of 15 here,
    // so a reader does not have to handle missing keys.
    EXPECT_EQ(keyCount(caps), 15u);
    EXPECT_TRUE(logged("Caller ID                     : true"));
    EXPECT_TRUE(logged("Conf Call Type                : kConferenceCallTypeUnknown"));
}

TEST_F(SettingsModelHandlersTest, PhoneNumberAnswersAllFiveFields) {
    withSettings();
    settings->ownNumber = QRMPhoneNumber("+15551234");
    qpc_object_t r = request("kSettingsModelGetPhoneNumber");
    qpc::qpc_dictionary_set_int64(r, "kSettingsModelIndex", 1);
    qpc_object_t reply = sendWithReply(r, {"identity"});
    // The index from the request must reach the model unchanged.
    EXPECT_EQ(settings->calls.back(), "getPhoneNumber(1)");
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kSettingsModelValid"));
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kSettingsModelFound"));
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kSettingsModelEdit"));
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSettingsModelLabel"), "Mine");
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kSettingsModelNumber"), "+15551234");

    // The effective SIM info takes its number from the same model, but answers it under a
    // different key and is sent with spi.
    qpc_object_t sim = getProperty({"kSettingsModelGetEffectiveSimInfo"});
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(sim, "kSettingsEffectivePhoneNumber"), "+15551234");
}

TEST_F(SettingsModelHandlersTest, SupplementaryServiceRequestsReachTheModel) {
    withSettings();
    // SIM requests must land here and not in the settings model, which is why two separate call
    // lists are compared at the end.
    auto service = std::make_shared<FakeSimModel>();
    setSharedSimModel(service);
    qpc_object_t barring = setProperty("kSettingsModelSaveCallBarringValue");
    // Call barring takes its password from the PIN2 key. No class is given, so the recorded line
    // ends in 0.
    qpc::qpc_dictionary_set_string(barring, "kSettingsModelPin2", "0000");
    qpc::qpc_dictionary_set_int64(barring, "kSettingsModelFacility", 3);
    qpc::qpc_dictionary_set_bool(barring, "kSettingsModelEnabled", true);
    send(barring, {"spi"});
    qpc_object_t pin = setProperty("kSettingsModelChangePinPassword");
    qpc::qpc_dictionary_set_string(pin, "kSettingsModelOldPassword", "1111");
    qpc::qpc_dictionary_set_int64(pin, "kSettingsModelNewPassword", 2222);  // not a string: empty
    send(pin, {"spi"});
    qpc_object_t lock = setProperty("kSettingsModelSaveSimLockValue");
    // kSettingsModelEnabled is left out, and the lock is therefore saved with 0, that is off.
    qpc::qpc_dictionary_set_string(lock, "kSettingsModelPin", "1111");
    send(lock, {"spi"});
    qpc_object_t fdn = request("kSettingsModelFetchFixedDialingValue");
    // Both PINs are sent on purpose: the fetch must use kSettingsModelPin, so 9 is recorded and 8
    // is ignored.
    qpc::qpc_dictionary_set_string(fdn, "kSettingsModelPin", "9");
    qpc::qpc_dictionary_set_string(fdn, "kSettingsModelPin2", "8");
    send(fdn, {"spi"});
    qpc_object_t cf = request("kSettingsModelFetchCallForwardingValue");
    qpc::qpc_dictionary_set_int64(cf, "kSettingsModelReason", 4);
    send(cf, {"spi"});
    send(request("kSettingsModelFetchSimLockValue"), {"spi"});
    EXPECT_EQ(settings->calls, (std::vector<std::string>{"saveCB(1,0000,3,0)", "fetchFDN(9)", "fetchCF(4,0)"}));
    EXPECT_EQ(service->calls,
              (std::vector<std::string>{"changePinPassword(1111,)", "saveSimLockValue(0,1111)", "fetchSimLockValue"}));
    EXPECT_TRUE(logged("_FNKFetchCallForwardingValue for reason = 4"));
}

TEST_F(SettingsModelHandlersTest, FetchesWithoutTheGateOnlyLogTheirLine) {
    // Only the pointer is set, not the mask bit. The model is there but closed off, so the
    // requests write their log line and go no further.
    models->settings = settings;
    send(request("kSettingsModelFetchCallWaitingValue"), {"spi"});
    send(request("kSettingsModelFetchServiceCenterAddressValue"), {"spi"});
    EXPECT_TRUE(settings->calls.empty());
    EXPECT_TRUE(logged("## server_FNKFetchCallWaitingValue"));
    EXPECT_TRUE(logged("## server_FNKFetchServiceCenterAddressValue"));
}

TEST_F(SettingsModelHandlersTest, PinsAndPasswordsNeverReachTheLog) {
    withSettings();
    setSharedSimModel(std::make_shared<FakeSimModel>());
    // Held in a local variable so that it lasts until the end of the test, across both sends and
    // the reading of the logs.
    EveryLogLevel everyLevel(QRMLogModuleName(kQRMLogModuleSet));
    qpc_object_t r = setProperty("kSettingsModelChangePinPassword");
    // With these four added, one request carries five sub-requests, so all the secrets pass
    // through the handlers in a single send.
    for (const char* selector : {"kSettingsModelSaveCallBarringValue", "kSettingsModelSaveFixedDialingValue",
                                 "kSettingsModelSaveSimLockValue", "kSettingsModelChangePin2Password"}) {
        qpc::qpc_dictionary_set_bool(r, selector, true);
    }
    qpc::qpc_dictionary_set_string(r, "kSettingsModelOldPassword", "OLDSECRET");
    qpc::qpc_dictionary_set_string(r, "kSettingsModelNewPassword", "NEWSECRET");
    qpc::qpc_dictionary_set_string(r, "kSettingsModelPin2", "PINTWOSECRET");
    qpc::qpc_dictionary_set_string(r, "kSettingsModelPin", "PINSECRET");
    send(r, {"spi"});
    qpc_object_t fetch = request("kSettingsModelFetchCallBarringValue");
    qpc::qpc_dictionary_set_string(fetch, "kSettingsModelPin2", "PINTWOSECRET");
    send(fetch, {"spi"});
    // The three calls are saveCallBarring, saveFixedDialing and the later fetchCallBarring; the
    // remaining sub-requests record nothing in the settings model.
    EXPECT_EQ(settings->calls.size(), 3u);
    // These lines must be present first. Otherwise an empty log would pass the search below
    // without proving anything.
    for (const char* expected : {"## server_FNKChangePinPassword", "## server_SaveCallBarringValue",
                                 "## server_FNKFetchCallBarringValue"}) {
        EXPECT_TRUE(logged(expected)) << expected;
    }
    // The search covers both log sources and also the text describeForLog makes of each request,
    // since that text is meant for a log as well.
    std::vector<std::string> lines = loggedLines();
    for (const auto& l : logs().lines()) lines.push_back(l);
    lines.push_back(describeForLog(r));
    lines.push_back(describeForLog(fetch));
    for (const std::string& line : lines) {
        // The secrets are made-up words that occur in no key name and are not parts of one
        // another. A key such as kSettingsModelPin2 may therefore appear in a line without failing
        // the test, while a leaked value is always found.
        for (const char* secret : {"OLDSECRET", "NEWSECRET", "PINTWOSECRET", "PINSECRET"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}


}  // namespace
