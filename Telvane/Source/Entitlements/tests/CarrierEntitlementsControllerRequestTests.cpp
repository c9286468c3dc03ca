// What the controller does for the push listener's voicemail triggers and for a phone-number
// registration by SMS: voicemail notifications are persisted newest first, and the registration
// nonce takes the device's machine identifier only when the carrier's protocol has room for it.
#include <filesystem>
#include <map>

#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/MobileHelperStore.h"
#include "Telvane/Source/CarrierBundles/VVMNotificationStore.h"
#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/MachineId.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/Encoding.h"

namespace entitlements::controller_tests {
namespace {

// The helper's token storage, in memory.
class TokenStore : public MobileHelperStore {
public:
    bool available() override { return true; }
    // The preference calls report success and store nothing, since these tests look at tokens.
    int copyPreference(const std::string&, const std::string&, std::optional<Value>*) override { return 0; }
    int setPreference(const std::string&, const std::string&, const Value*) override { return 0; }
    // A token that was never stored gives 5 and leaves *out untouched. An absent name shares the
    // key "" with an empty one.
    int copyToken(const std::optional<std::string>& name, std::optional<std::string>* out) override {
        auto it = tokens.find(name.value_or(""));
        if (it == tokens.end()) return 5;
        *out = it->second;
        return 0;
    }
    // Storing under a name replaces the earlier token, so the map holds the latest token of each
    // name and can be compared whole.
    int storeToken(const std::optional<std::string>& name, const std::string& token) override {
        tokens[name.value_or("")] = token;
        return 0;
    }
    std::map<std::string, std::string> tokens;
};

// Adds the voicemail and machine identifier hooks to the base fixture. They are process-wide, so
// whatever SetUp or a test installs has to be undone in TearDown or it would leak into the next
// test.
class ControllerRequestTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        setMobileHelperStoreForTesting(store_);
        // The sink captures this fixture, so it must be removed before the fixture is destroyed.
        setVVMIndicatorSinkForTesting([this](const std::string& url) { announced_.push_back(url); });
        savedVvm_ = getProductCapabilities().fSupportsVisualVoicemail;
    }
    void TearDown() override {
        // Tests switch this capability off for some cases. Restoring the saved value keeps later
        // tests in the process independent of where the case table ended.
        getProductCapabilities().fSupportsVisualVoicemail = savedVvm_;
        setVVMIndicatorSinkForTesting(nullptr);
        setMobileHelperStoreForTesting(nullptr);
        kestros::device::clearAnswersForTests();
        ControllerTest::TearDown();
    }
    // The carrier file of both the carrier and the data domain (phone number, VoLTE and VoWiFi).
    void writeProtocol(const char* version, int64_t supported = 0xC1) {
        // The default mask 0xC1 is 1 << 0 | 1 << 6 | 1 << 7. Passing 0xC0 leaves out bit 0, the
        // phone number, and so describes a carrier that does not support it.
        for (const char* domain : {"com.quillon.carrier", "com.quillon.carrier.data"}) {
            const auto path = kestros::root::path(std::string("/var/mobile/Library/Preferences/") + domain + ".plist");
            std::filesystem::create_directories(path.parent_path());
            Value settings = Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                                                {"SupportedEntitlements", Value::integer(supported)},
                                                {"ProtocolVersion", Value(std::string(version))}});
            ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                                  kestros::plist::Format::Xml)
                            .ok());
        }
    }
    // The client nonce of the last getPhoneNumber sent, once the first query is answered.
    std::optional<std::string> sentNonce() {
        // Searches from the newest request back, so an earlier getPhoneNumber cannot hide the
        // latest one.
        for (auto it = transport_->sent.rbegin(); it != transport_->sent.rend(); ++it)
            for (const auto& e : it->body)
                if (e.value("action-name", "") == "getPhoneNumber") {
                    // The element is searched as text, so the nonce is found at whatever depth it
                    // sits. dump() without an indent writes no spaces, which the search pattern
                    // relies on.
                    const std::string text = e.dump();
                    const auto at = text.find("\"client-nonce\":\"");
                    // An empty string means that the request was sent without a nonce, while
                    // nullopt below means that no such request was sent.
                    if (at == std::string::npos) return std::string();
                    // 16 is the length of the pattern: 14 characters for the quoted key, one for
                    // the colon and one for the opening quote. The value then runs to the next
                    // quote, which base64 text cannot contain.
                    const auto from = at + 16;
                    return text.substr(from, text.find('"', from) - from);
                }
        return std::nullopt;
    }

    std::shared_ptr<TokenStore> store_ = std::make_shared<TokenStore>();
    std::vector<std::string> announced_;
    bool savedVvm_ = true;
};

TEST_F(ControllerRequestTest, VoicemailTriggersArePersistedNewestFirst) {
    start();
    struct Case {
        const char* what;
        bool supported;
        std::map<int, std::string> kinds;
        std::map<std::string, std::string> stored;  // the store afterwards
        size_t announced;                           // announcements so far
        const char* failed;                         // the name of "Failed to process VM notification"
    };
    // The store and the announcement count carry over from case to case. Timestamp 100 is stored
    // for kinds 0 and 1, making 2 announcements; 90 is older than 100 and changes nothing; 120
    // replaces it and makes 3. The last three cases add neither a token nor an announcement, but
    // differ in whether a failure is logged.
    const Case cases[] = {
        {"two kinds", true, {{0, "100"}, {1, "100"}},
         {{"STATE", "STATE?_timestamp=100"}, {"MBOXUPDATE", "MBOXUPDATE?_timestamp=100"}}, 2, nullptr},
        // An older notification is skipped, which is no failure.
        {"an older state", true, {{0, "90"}},
         {{"STATE", "STATE?_timestamp=100"}, {"MBOXUPDATE", "MBOXUPDATE?_timestamp=100"}}, 2, nullptr},
        {"a newer state", true, {{0, "120"}},
         {{"STATE", "STATE?_timestamp=120"}, {"MBOXUPDATE", "MBOXUPDATE?_timestamp=100"}}, 3, nullptr},
        {"kind 4 is no notification", true, {{4, "200"}},
         {{"STATE", "STATE?_timestamp=120"}, {"MBOXUPDATE", "MBOXUPDATE?_timestamp=100"}}, 3, nullptr},
        {"a timestamp that is no number", true, {{2, "12x"}},
         {{"STATE", "STATE?_timestamp=120"}, {"MBOXUPDATE", "MBOXUPDATE?_timestamp=100"}}, 3, "GREETINGCHANGED"},
        {"no visual voicemail", false, {{3, "300"}},
         {{"STATE", "STATE?_timestamp=120"}, {"MBOXUPDATE", "MBOXUPDATE?_timestamp=100"}}, 3, "SERVERCHANGED"},
    };
    for (const auto& c : cases) {
        writer_->clear();
        getProductCapabilities().fSupportsVisualVoicemail = c.supported;
        controller_->handleVisualVoicemailNotifications(c.kinds, "false");
        drain();
        EXPECT_EQ(store_->tokens, c.stored) << c.what;
        EXPECT_EQ(announced_.size(), c.announced) << c.what;
        // The quiet branch matters as much as the other: a skipped older notification and an
        // unknown kind must not be reported as failures.
        if (c.failed) {
            EXPECT_TRUE(writer_->contains(std::string("Failed to process VM notification ") + c.failed)) << c.what << "\n" << writer_->all();
        } else {
            EXPECT_FALSE(writer_->contains("Failed to process VM notification")) << c.what << "\n" << writer_->all();
        }
    }
    // The count stays at 3 after the third case, so the last announcement is still the newer
    // state.
    EXPECT_EQ(announced_.back(), "STATE?_timestamp=120");
}

TEST_F(ControllerRequestTest, MachineIdJoinsTheNonceFromProtocolThreeOn) {
    const std::vector<uint8_t> machine = {0xfe, 0xed, 0x01};
    struct Case {
        const char* what;
        const char* version;
        bool hasMachineId;
        const char* nonce;
        const char* answered;
        const char* logged;
    };
    // With an identifier of fe ed 01, the nonce 0a0b becomes 0a0bfeed01, which is the 10
    // characters ending in 01 that the log reports. Protocol 2 leaves the identifier out, yet 0A0b
    // still comes back in lower case. "3.0" counts as protocol 3.
    const Case cases[] = {
        {"protocol 2", "2", true, "0A0b", "0a0b", "Entitlements protocol does not support Machine ID in PNR"},
        {"protocol 3 without an identifier", "3", false, "0a0b", "0a0b", "Failed to retrieve Machine ID"},
        {"protocol 3", "3.0", true, "0a0b", "0a0bfeed01", "Appended Machine ID to nonce: original <4 chars>, final <10 chars, ..01>"},
    };
    for (const auto& c : cases) {
        writeProtocol(c.version);
        // The settings and the device's answer are both in place before start(), so the new
        // controller finds the case's values. An absent answer plays the device without an
        // identifier.
        kestros::device::setAnswerForTests(kestros::device::kMachineIdKey,
                                           c.hasMachineId ? std::optional<Value>(Value::data(machine)) : std::nullopt);
        start();
        // From protocol 2 on the driver waits for the unique id, the IMEI on a cellular controller.
        controller_->deviceImeiDelivered(kestros::qpc::qpc_string_create("356938035643809"));
        drain();
        writer_->clear();
        EXPECT_EQ(controller_->appendMachineIdToNonce(c.nonce), c.answered) << c.what;
        drain();
        EXPECT_TRUE(writer_->contains(c.logged)) << c.what << "\n" << writer_->all();
        EXPECT_TRUE(writer_->contains("Sending Phone Number entitlement request to driver")) << c.what;
        // The phone number request goes out once this first query is answered, so sentNonce()
        // would find nothing before it. The map has to contain every name the query asks for,
        // because answerEntitlements looks them up with at().
        transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
        drain();
        // The request carries the nonce's bytes in base64 and not its hexadecimal text: 0a0b is
        // sent as Cgs=.
        auto bytes = kestros::security::hexDecode(c.answered);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(sentNonce(), kestros::security::base64Encode(*bytes)) << c.what;
        // The completions are released before the controller, so nothing they captured lives on
        // into the next case. Emptying the list also keeps sentNonce() from finding this case's
        // request later.
        for (auto& s : transport_->sent) s.completion = nullptr;
        transport_->sent.clear();
        controller_.reset();
        drain();
    }
}

TEST_F(ControllerRequestTest, BadNoncesAndUnsupportedCarriersAskNothing) {
    writeProtocol("3");
    kestros::device::setAnswerForTests(kestros::device::kMachineIdKey, Value::data(std::vector<uint8_t>{1}));
    start();
    struct Case {
        const char* nonce;
        const char* logged;
    };
    // The second nonce has hexadecimal digits but an odd count of them, so it does not make whole
    // bytes. The third has an even length but the wrong characters.
    const Case cases[] = {
        {"", "Dropping phone number registration nonce that is empty"},
        {"0a0", "Dropping phone number registration nonce that is not hexadecimal"},
        {"zz", "Dropping phone number registration nonce that is not hexadecimal"},
    };
    for (const auto& c : cases) {
        writer_->clear();
        // A rejected nonce is returned exactly as it came, with no identifier appended.
        EXPECT_EQ(controller_->appendMachineIdToNonce(c.nonce), c.nonce);
        drain();
        EXPECT_TRUE(writer_->contains(c.logged)) << c.nonce << "\n" << writer_->all();
        EXPECT_FALSE(writer_->contains("Sending Phone Number entitlement request")) << c.nonce;
    }
    // A carrier without the phone-number entitlement still gets the nonce answered, but no request.
    writeProtocol("3", 0xC0);
    // The controller is created anew so that it starts from the settings just written.
    controller_.reset();
    drain();
    start();
    writer_->clear();
    // The one-byte identifier 01 is still appended to 00, which shows that the answer does not
    // depend on the request being sent.
    EXPECT_EQ(controller_->appendMachineIdToNonce("00"), "0001");
    drain();
    EXPECT_TRUE(writer_->contains("Carrier does not support Phone Number entitlement")) << writer_->all();
    // No controller: the nonce goes out as it came.
    EXPECT_EQ(appendMachineIdToNonce(nullptr, "abcd"), "abcd");
}

TEST_F(ControllerRequestTest, EnablePushWithoutDriverAnswersWithTheRequestsItems) {
    // SetUp has already written this file. Removing it before start() leaves no server address,
    // and so no driver.
    std::filesystem::remove(kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist"));
    start();
    ASSERT_FALSE(controller_->primaryDriverForTests());
    std::vector<std::pair<EventCause, PushNotificationResult>> fired;
    auto connection = event::entitlements::enable_push_notification_result.connect(
        [&](EventCause cause, PushNotificationResult r) { fired.emplace_back(cause, r); });
    controller_->enablePushNotification({{7, std::nullopt, std::string("push-a")}, {9, std::string("old"), std::string("push-b")}});
    drain();
    // The slot refers to the local vector, so it is disconnected before the assertions, one of
    // which can leave the test early.
    connection.disconnect();
    ASSERT_EQ(fired.size(), 1u);
    // Listeners get one cancelled result that carries the request's own items, so they can tell
    // which tokens were not registered. The results stay absent, as nothing was asked.
    EXPECT_EQ(fired[0].first, RequestCanceled);
    const auto& items = fired[0].second.requests;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].type, 7);
    EXPECT_EQ(items[0].token, std::optional<std::string>("push-a"));
    EXPECT_EQ(items[1].type, 9);
    EXPECT_EQ(items[1].oldToken, std::optional<std::string>("old"));
    EXPECT_FALSE(fired[0].second.results);
}

TEST_F(ControllerRequestTest, AccountInfoCallbacksHearTheNextAnswerOnce) {
    start();
    // The callbacks are given a queue of their own, separate from the controller's.
    auto queue = kestros::dispatch::Queue::createSerial("account-info-test");
    std::vector<std::pair<bool, bool>> heard;  // (info present, success)
    for (int i = 0; i < 2; ++i)
        controller_->copyAccountInformationWhenAvailable(queue, [&](std::optional<AccountInfoResult> info, bool success) {
            heard.emplace_back(info.has_value(), success);
        });
    drain();
    // Registering does not call back by itself; both callers wait for the next answer.
    EXPECT_TRUE(heard.empty());
    writer_->clear();
    auto report = [this](bool success) {
        controller_->queue()->async([c = controller_, success] {
            AccountInfoResult record;
            // The record is marked valid, so the missing information heard below is not the result
            // of an invalid record.
            record.subscription.valid = true;
            c->handleAccountInfo_sync(record, success);
        });
        drain();
    };
    report(true);
    // No SIM model on this device: nothing is kept, and the waiting callers learn the outcome.
    ASSERT_EQ(heard.size(), 2u);
    // The first value is whether information was passed and the second is the reported success, so
    // a caller must be ready for success without information.
    EXPECT_EQ(heard[0], std::make_pair(false, true));
    EXPECT_EQ(heard[1], std::make_pair(false, true));
    EXPECT_TRUE(writer_->contains("callbacks size 2")) << writer_->all();
    EXPECT_FALSE(controller_->copyAccountInformation());
    // The list was emptied: a later answer reaches nobody.
    writer_->clear();
    report(false);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_FALSE(writer_->contains("callbacks size"));
}

TEST_F(ControllerRequestTest, RegisteredNumberIsDroppedByResetsAndNewRequests) {
    // Uses the default mask, which includes the phone number, so the third case is not turned away
    // as unsupported.
    writeProtocol("3");
    kestros::device::setAnswerForTests(kestros::device::kMachineIdKey, std::nullopt);
    struct Case {
        const char* what;
        std::function<void(CarrierEntitlementsController&)> drop;
    };
    // The three cases reach the controller differently: the first through a bus event, the others
    // through direct calls.
    const Case cases[] = {
        {"bundle change", [](CarrierEntitlementsController&) {
             event::carrier::carrier_bundle_setup.fire(BundleChangeType::kBundleChangeTypeUpdate, WirelessTechnologyList{},
                                                       BundleTechnologyType{});
         }},
        {"new service token", [](CarrierEntitlementsController& c) { c.setServiceToken("service-token-2"); }},
        {"phone-number request", [](CarrierEntitlementsController& c) { c.appendMachineIdToNonce("0a0b"); }},
    };
    start();
    for (const auto& c : cases) {
        // Stored again for each case, because the one before emptied it. The check that follows
        // makes sure there is a number to drop, as an empty pair at the end would otherwise prove
        // nothing.
        controller_->queue()->async([ctl = controller_] {
            ctl->storePhoneNumberSignature_sync(PhoneNumberResult{"+15550100", "sig-1", "3", ""});
        });
        drain();
        EXPECT_EQ(controller_->copyRegisteredPhoneNumber(), std::make_pair(std::string("+15550100"), std::string("sig-1")))
            << c.what;
        c.drop(*controller_);
        drain();
        EXPECT_EQ(controller_->copyRegisteredPhoneNumber(), std::make_pair(std::string(), std::string())) << c.what;
    }
}

}  // namespace
}  // namespace entitlements::controller_tests
