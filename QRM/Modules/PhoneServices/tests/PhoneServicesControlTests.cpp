/*
 * Checks the controller's base class through a subclass that answers from plain fields, and
 * through the simulated kind. SetUp replaces the environment's hooks with recorders before a
 * control is made, because construction already reads the stored status and passes its address
 * reference on. Tests then feed in entitlement answers, events or client calls, mostly on the
 * control's own queue, drain it, and compare the recorded requests, events, alerts and log lines.
 * Time-based retries are reached with advance. The last tests use the platform's default
 * environment instead of the recorders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"
#include "kestros/bundle/StringsTable.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"

// The client service's handler (its header's event numbers clash with the controller's own).
namespace registration_handlers {
void updateRegisteredLocationStatus(const kestros::qpc::qpc_object_t& request);
}

namespace {

using entitlements::EventCause;
using entitlements::GetPSASResult;
using kestros::plist::Value;
using std::chrono::minutes;
using std::chrono::seconds;

// The daemon's alert texts as the telephony framework ships them (its English table).
kestros::bundle::StringsTable shippedAlertTexts() {
    std::ifstream in(std::filesystem::path(KESTROS_SOURCE_DIR) /
                     "kestros/bundle/resources/Fonika.framework/en.lproj/AlertDialog.strings");
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    auto table = kestros::bundle::parseStringsTable(bytes);
    // A text that does not parse becomes an empty table, so lookups answer nothing instead of
    // stopping SetUp.
    return table ? *table : kestros::bundle::StringsTable{};
}

// A kind whose service-control answers a test sets, recording what the base asks of it.
class TestControl final : public PhoneServicesControl {
public:
    TestControl() : PhoneServicesControl("Watch5,1") {}
    void resetEntitlementRequests_sync() override {}
    void handleRestoredFromBackup_sync() override {}
    void serviceRefresh_sync(bool, bool) override {
        ++refreshes;
        // The evaluation runs inside the base's handling of an answer. This is the path on which a
        // canceled answer could cause the next request straight away.
        if (validatesOnRefresh) validateAccountStatus(false);
    }
    std::pair<bool, std::optional<Value>> copyCapabilityStatus_sync(int32_t) override { return {status, statusInfo}; }
    std::pair<bool, std::optional<Value>> copyCapabilityCanSet_sync(int32_t) override { return {canSet, std::nullopt}; }
    void setCapability_sync(int32_t, bool, const std::optional<Value>&) override {}
    bool updateRegisteredLocationStatus_sync(bool forced) override {
        // The flag is recorded even when sends is false, so the size of requests counts attempts
        // and not requests that went out.
        requests.push_back(forced);
        return sends;
    }
    void refreshProvisioning_sync() override {}
    void addDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void removeDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void enableDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void disableDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    std::optional<Value> copyAccountDetails(int32_t) override { return details; }
    // As the metrics service's query does.
    void submitAccountMetric() {
        // The metric is submitted with the capabilities lock held, so the helper takes it as the
        // real query does.
        std::lock_guard l(fCapabilitiesLock);
        submitDrumvelAccountMetric();
    }

    int refreshes = 0;
    std::optional<Value> details;
    bool validatesOnRefresh = false;  // as the relay controls' evaluations do
    std::vector<bool> requests;
    // What the base is told about a request: true means it went out and an answer will follow,
    // false means clients must be told the current capability now.
    bool sends = true;
    bool status = false;
    bool canSet = false;
    std::optional<Value> statusInfo;
};

class PhoneServicesControlTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();  // the log server applies its saved configuration on its queue first
        psLog = capturePhoneServicesLog();
        // The hooks must be in place before make(), since a control built on a stored status calls
        // setAddressReference from its constructor. They read the fixture's fields at call time,
        // so a test can change carrier, locationOn or deviceName halfway through.
        auto& env = phoneServicesEnvironment();
        env.sendClientEvent = [this](int32_t event, const Value& d) { events.emplace_back(event, d); };
        env.copyCarrierIMSConfigValue = [this](const std::string& key) -> std::optional<Value> {
            auto it = carrier.find(key);
            if (it == carrier.end()) return std::nullopt;
            return it->second;
        };
        env.locationServicesEnabled = [this] { return locationOn; };
        env.showAlert = [this](const PhoneServicesAlert& a, std::function<void(bool)> answer) {
            alerts.push_back(a);
            // The answer callback is kept and not called, which leaves the alert up until a test
            // picks a button through answers.
            answers.push_back(std::move(answer));
        };
        env.openSensitiveURL = [this](const std::string& url) { urls.push_back(url); };
        env.setAddressReference = [this](const std::string& id, const std::string& expiry) {
            addressRefs.emplace_back(id, expiry);
        };
        alertTexts = shippedAlertTexts();
        env.localizedString = [this](const std::string& table, const std::string& key) -> std::optional<std::string> {
            // Other tables answer nothing. Keys are looked up in the fixture's copy, so erasing
            // one imitates a missing text.
            if (table != "AlertDialog") return std::nullopt;
            auto it = alertTexts.find(key);
            if (it == alertTexts.end()) return std::nullopt;
            return it->second;
        };
        env.deviceAnswer = [this](const std::string&) -> std::optional<std::string> { return deviceName; };
    }
    void TearDown() override {
        control.reset();
        // The product capabilities are shared by the whole process and one test sets this flag, so
        // it is put back for the tests that follow.
        getProductCapabilities().fPhoneServicesPrimary = false;
        DeviceTest::TearDown();
    }
    std::shared_ptr<TestControl> make() {
        // The new control is built before the old one is released. A test that imitates a restart
        // therefore resets control and drains before it calls this.
        control = std::make_shared<TestControl>();
        return control;
    }
    template <class F>
    void onQueue(F f) {
        // Needs a control from make(). f has run when this returns, so it may write to the
        // caller's locals.
        control->getQueue()->async(f);
        drain();
    }
    void answer(EventCause cause, std::optional<GetPSASResult> result) {
        // No result becomes a null pointer, as for a canceled request. That differs from an empty
        // GetPSASResult, which is an answer that carries no code.
        auto r = result ? std::make_shared<const GetPSASResult>(*result) : nullptr;
        onQueue([&] { control->handleRegisteredLocationStatusUpdate(cause, r); });
    }
    // A complete good answer whose address status the caller can vary: 1 counts as good, 0 as
    // incomplete and 3 as in progress. The other two statuses stay at 1, so the address alone
    // decides the level.
    static GetPSASResult success(std::optional<int32_t> addressStatus = 1) {
        GetPSASResult r;
        r.hasStatus = true;
        r.status = 6000;
        r.addressStatus = addressStatus;
        r.tcStatus = 1;
        r.provisioningStatus = 1;
        r.addressRefId = "ref-1";
        r.addressUpdateUrl = "https://e911.example/sheet";
        r.addressUpdatePostData = "sheet-token-42";
        return r;
    }
    // Reads the persisted status straight from storage, so a test can compare it with what the
    // control holds in memory.
    std::optional<Value> stored() { return PhoneServicesStorage::instance()->copyValue(std::string(kOnFileStatusKey)); }

    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<TestControl> control;
    std::vector<std::pair<int32_t, Value>> events;
    std::map<std::string, Value> carrier;
    bool locationOn = true;
    kestros::bundle::StringsTable alertTexts;
    std::vector<PhoneServicesAlert> alerts;
    std::vector<std::function<void(bool)>> answers;
    std::vector<std::string> urls;
    std::vector<std::pair<std::string, std::string>> addressRefs;
    std::optional<std::string> deviceName = "Wrist";
};

TEST_F(PhoneServicesControlTest, SimulatedKindAnswersNothingAvailableAndNotifiesOnRequest) {
    auto mock = std::make_shared<PhoneServicesMockService>();
    EXPECT_EQ(mock->hardware(), "mock");
    // Not ready means that no value has been worked out yet, which clients can tell apart from a
    // known false.
    EXPECT_FALSE(mock->getCapabilityStatus(kWiFiCalling).ready);
    mock->forceUpdateAccountStatus(kWiFiCalling, true);
    drain();
    // The first evaluation counts as a change even though both values are false, because nothing
    // was known before. The logged reason is therefore update, not requested.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, kFNKEventCallCapabilitiesChanged);
    const Value* inner = events[0].second.get(kFNKCapabilityAgent2);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->getBool("kFNKCapabilityCanSet"), false);
    EXPECT_EQ(inner->getBool("kFNKCapabilityStatus"), false);
    EXPECT_TRUE(psLog->contains("kFNKEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: update"));
    auto status = mock->getCapabilityStatus(kWiFiCalling);
    EXPECT_TRUE(status.ready);
    EXPECT_FALSE(status.value);
    mock->forceUpdateAccountStatus(kWiFiCalling, true);
    drain();
    // The values are the same as before, so the update alone would send nothing. The client's
    // request still earns it an event, and the log shows both decisions.
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(psLog->contains("kFNKEventCallCapabilitiesChanged.WiFiCalling - no changes"));
    EXPECT_TRUE(psLog->contains("kFNKEventCallCapabilitiesChanged.WiFiCalling notification sent, reason: requested"));
    // Holding the queue separately keeps it alive past the mock, so that drain can finish what was
    // still posted to it.
    auto mockQueue = mock->getQueue();
    mock.reset();
    drain();
}

// The client service's request for the account status, as it arrives over QPC.
TEST_F(PhoneServicesControlTest, TheClientsLocationStatusRequestAsksTheCarrierAndAnswersTheCapability) {
    auto c = make();
    c->sends = false;  // the request cannot go out: the client hears the current capability at once
    // The handler is a free function and reaches the control through this global instance, so it
    // has to be set before the request arrives.
    PhoneServicesInterface::setInstance(c);
    auto request = kestros::qpc::qpc_dictionary_create();
    auto info = kestros::qpc::qpc_dictionary_create();
    kestros::qpc::qpc_dictionary_set_bool(info, kFNKCapabilityAgent2, true);
    kestros::qpc::qpc_dictionary_set_value(request, "kTelephonyCapabilityInformation", info);
    registration_handlers::updateRegisteredLocationStatus(request);
    drain();
    EXPECT_EQ(c->requests, std::vector<bool>{true}) << "a forced account-status request";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, kFNKEventCallCapabilitiesChanged);
    EXPECT_TRUE(events[0].second.get(kFNKCapabilityAgent2));
    // Takes the control out of the global again, so that it does not stay reachable after the
    // test.
    PhoneServicesInterface::setInstance(nullptr);
}

TEST_F(PhoneServicesControlTest, SimulatedKindLoadsTheStoredStatusButHearsNoEventsAndNeverAsks) {
    // Stored before the mock is built, because the status is loaded during construction.
    ASSERT_TRUE(PhoneServicesStorage::instance()->setValue(
        std::string(kOnFileStatusKey), Value::dictionary({{"address-ref-id", "ref-9"}, {"tcStatus", 1}})));
    int asked = 0;
    auto& env = phoneServicesEnvironment();
    env.requestAccountStatus = [&](const std::string&, const std::string&, uint32_t) { ++asked; };
    env.requestRelayAccountStatus = [&](const std::string&, const std::string&) { ++asked; };
    auto mock = std::make_shared<PhoneServicesMockService>();
    // Nothing has been drained since the mock was made, so the reference was passed on by the
    // constructor itself. The stored status has no expiry, which arrives as empty text.
    ASSERT_EQ(addressRefs.size(), 1u);
    EXPECT_EQ(addressRefs[0], (std::pair<std::string, std::string>{"ref-9", ""}));
    mock->getQueue()->async([&] { mock->init_sync(); });
    drain();
    event::global::dumpState.fire();
    event::entitlements::refreshEntitlementCache.fire();
    drain();
    EXPECT_FALSE(psLog->contains("fHardware: 'mock'")) << "the simulated kind subscribes to nothing";
    EXPECT_FALSE(psLog->contains("refresh PhoneServices account status"));
    // The stored status has a good tcStatus but no address or provisioning status, so the level is
    // pending. With the carrier's bypass the same record reads as good.
    const struct {
        bool bypass;
        AccountStatusLevel level;
    } cases[] = {{false, kPending}, {true, kGood}};
    for (auto& c : cases) {
        carrier["EnableWiFiCallingWithoutEntitlement"] = Value(c.bypass);
        // The forced evaluation is the one that makes an ordinary control ask again, so it is the
        // strictest check that the simulated kind stays silent.
        mock->getQueue()->async([&] { EXPECT_EQ(mock->validateAccountStatus(true), c.level) << c.bypass; });
        drain();
    }
    EXPECT_EQ(asked, 0) << "no request ever goes out";
    locationOn = false;
    carrier["LocalShortCodeNumbers"] = Value::array({"611"});
    // The whole number has to match: 611 is refused with location off, while 6110 only begins with
    // it and may be dialed. One alert for two calls confirms it.
    EXPECT_FALSE(mock->canDialNumber("611"));
    EXPECT_TRUE(mock->canDialNumber("6110"));
    drain();
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(PhoneServicesControlTest, SuccessStoresTheMaskedStatusKeepsTheTokenAndPassesTheAddressReference) {
    make();
    answer(entitlements::Complete, success());
    auto s = stored();
    // The persisted copy carries the mask in place of the token, while the token itself lives in
    // memory for the web sheet.
    ASSERT_TRUE(s && s->isDictionary());
    EXPECT_EQ(s->getString("addressUpdateToken"), "********");
    EXPECT_EQ(s->getString("address-ref-id"), "ref-1");
    ASSERT_EQ(addressRefs.size(), 1u);
    EXPECT_EQ(addressRefs[0].first, "ref-1");
    EXPECT_EQ(addressRefs[0].second, "") << "an absent expiry is passed as empty text";
    EXPECT_EQ(control->getAccountStatus(), kGood);
    EXPECT_EQ(control->refreshes, 1);
    // The web sheet gets the real token from memory.
    Value info;
    onQueue([&] { info = control->copyProvisioningURLInfo(); });
    auto post = info.get("accountProvisioningURL")->getData("postData");
    ASSERT_TRUE(post);
    EXPECT_EQ(std::string(post->begin(), post->end()), "sheet-token-42");
    EXPECT_FALSE(psLog->contains("sheet-token-42")) << "the token never reaches a log";

    // After a restart the stored mask is not taken for the token.
    control.reset();
    // Whatever the old control left on its queue is finished before the new one loads the same
    // storage.
    drain();
    make();
    ASSERT_TRUE(control->accountRecord());
    onQueue([&] { info = control->copyProvisioningURLInfo(); });
    const Value* sheet = info.get("accountProvisioningURL");
    ASSERT_TRUE(sheet);
    // With the token gone from memory, postData is left out altogether. Sending the eight
    // asterisks in its place would look like a real token to the sheet.
    EXPECT_FALSE(sheet->contains("postData"));
}

TEST_F(PhoneServicesControlTest, ExpiredTokenDropsTheStatusAndBlocksRetries) {
    make();
    // A good status goes in first, so that there is something in storage and in the record for the
    // expired answer to remove.
    answer(entitlements::Complete, success());
    GetPSASResult expired;
    expired.hasStatus = true;
    expired.status = 6006;
    answer(entitlements::Complete, expired);
    EXPECT_TRUE(psLog->contains("Service token is expired"));
    EXPECT_TRUE(psLog->contains("PhoneServices account status result reset"));
    EXPECT_FALSE(stored());
    // The record object is still there, but blank: an empty name and no address status. A control
    // that found nothing usable in storage has no record at all.
    ASSERT_TRUE(control->accountRecord());
    EXPECT_EQ(control->accountRecord()->fDisplayName, "");
    EXPECT_FALSE(control->accountRecord()->fAddressStatus);
    EXPECT_FALSE(control->throttle().canRequest());
}

TEST_F(PhoneServicesControlTest, ResponseCodesDriveTheThrottle) {
    // The code is optional because an answer can come without one. The awaitingCleared column is
    // checked through the refresh count: an answer that is accepted triggers one refresh, an
    // ignored one none.
    struct Case {
        std::optional<int32_t> code;
        EventCause cause;
        bool blocked;
        bool awaitingCleared;
    };
    // The last row shows that the cause outranks the code: 6000 is the success code, yet with
    // AttemptFailed it neither blocks nor refreshes. The row without a code is blocked because of
    // RequestFailed.
    Case cases[] = {
        {6005, entitlements::Complete, true, true},        // temporary: retry in 60 s
        {6302, entitlements::Complete, true, true},
        {6007, entitlements::Complete, false, true},       // no name: nothing
        {5999, entitlements::Complete, false, true},
        {std::nullopt, entitlements::RequestFailed, true, true},
        {6000, entitlements::AttemptFailed, false, false},  // changes nothing at all
    };
    for (auto& c : cases) {
        // A new control for each row brings a new throttle. Otherwise the block from 6005 would
        // still hold when 6007, which must not block, is checked.
        make();
        int refreshesBefore = control->refreshes;
        GetPSASResult r;
        r.hasStatus = c.code.has_value();
        r.status = c.code.value_or(0);
        answer(c.cause, r);
        // In a failure message, -1 marks the row that has no code.
        EXPECT_EQ(!control->throttle().canRequest(), c.blocked) << (c.code ? *c.code : -1);
        EXPECT_EQ(control->refreshes - refreshesBefore, c.awaitingCleared ? 1 : 0) << (c.code ? *c.code : -1);
        control.reset();
        drain();
    }
}

TEST_F(PhoneServicesControlTest, InProgressStatusRetriesAfterOneTwoAndThreeMinutes) {
    make();
    control->sends = false;
    answer(entitlements::Complete, success(3));
    EXPECT_TRUE(control->requests.empty());
    // One second short of the first wait. Together with the single second added below, this fixes
    // the retry at exactly one minute.
    advance(minutes(1) - seconds(1));
    EXPECT_TRUE(control->requests.empty());
    advance(seconds(1));
    ASSERT_EQ(control->requests.size(), 1u);
    EXPECT_TRUE(control->requests[0]) << "forced while rounds are left";
    // Each answer that is still in progress starts the next and longer wait: the retries come 1, 2
    // and 3 minutes after their answers. The fourth such answer starts none, so ten more minutes
    // leave the count at 3.
    answer(entitlements::Complete, success(3));
    advance(minutes(2));
    EXPECT_EQ(control->requests.size(), 2u);
    answer(entitlements::Complete, success(3));
    advance(minutes(3));
    EXPECT_EQ(control->requests.size(), 3u);
    answer(entitlements::Complete, success(3));
    advance(minutes(10));
    EXPECT_EQ(control->requests.size(), 3u) << "a round has three retries";
}

TEST_F(PhoneServicesControlTest, AnswerNoLongerInProgressCancelsTheRetry) {
    make();
    answer(entitlements::Complete, success(3));
    // The second answer arrives before any time has passed, while the one-minute retry of the
    // first is pending. Five minutes would be enough for that retry to show.
    answer(entitlements::Complete, success(1));
    advance(minutes(5));
    EXPECT_TRUE(control->requests.empty());
}

TEST_F(PhoneServicesControlTest, ValidateAccountStatusAsksOnlyWhenItMust) {
    make();
    AccountStatusLevel level;
    // There is no stored status and no answer yet, so even an unforced evaluation has to ask, and
    // the level is pending until the answer comes.
    onQueue([&] { level = control->validateAccountStatus(false); });
    EXPECT_EQ(level, kPending);
    EXPECT_TRUE(psLog->contains("PhoneServices account status is not present"));
    ASSERT_EQ(control->requests.size(), 1u);
    // An address status of 0 makes the account incomplete. The record now comes from an answer,
    // and an unforced evaluation is content with it.
    answer(entitlements::Complete, success(0));
    onQueue([&] { level = control->validateAccountStatus(false); });
    EXPECT_EQ(level, kIncomplete);
    EXPECT_EQ(control->requests.size(), 1u) << "refreshed since boot: no new request";
    // Forcing overrides the fresh answer. The log line below gives the three parts: one incomplete
    // part is enough to make the whole level incomplete, though the other two are good.
    onQueue([&] { level = control->validateAccountStatus(true); });
    EXPECT_EQ(control->requests.size(), 2u);
    EXPECT_TRUE(psLog->contains("is911AddrStatusOK:Incomplete, isTcStatusOK:Good, isAccountProvisioned:Good"));
    // The carrier's bypass makes every level good, but a missing record is still asked for.
    carrier["EnableWiFiCallingWithoutEntitlement"] = Value(true);
    onQueue([&] { control->dropAccountInfo(); });
    onQueue([&] { level = control->validateAccountStatus(false); });
    EXPECT_EQ(level, kGood);
    EXPECT_EQ(control->requests.size(), 3u);
}

// An entitlement client without a driver cancels an account-status request on the spot: the
// evaluation of that answer must not ask again, or the two would ask and cancel without end. Any
// other answer's evaluation still asks.
TEST_F(PhoneServicesControlTest, CanceledAccountStatusIsNotAskedAgainByItsOwnEvaluation) {
    make();
    control->validatesOnRefresh = true;
    // The refresh caused by this answer evaluates the account, finds no status and would normally
    // ask. The request is held for this one evaluation.
    answer(entitlements::RequestCanceled, std::nullopt);
    EXPECT_EQ(control->refreshes, 1);
    EXPECT_TRUE(control->requests.empty());
    EXPECT_TRUE(psLog->contains("PhoneServices account status request held after a canceled one"));
    // The answer is present but empty, and its cause is not a cancellation, so the same path
    // through the refresh does ask.
    answer(entitlements::Complete, GetPSASResult{});
    EXPECT_EQ(control->requests.size(), 1u) << "an answer without a code: its evaluation asks again";
    // This evaluation runs by itself, outside the handling of an answer, and so shows that the
    // hold ended with the canceled one.
    onQueue([&] { control->validateAccountStatus(false); });
    EXPECT_EQ(control->requests.size(), 2u) << "nothing stays held";
}

// A reset of the entitlement client (a bundle change) cancels the request in flight: it is asked
// again ten seconds later, three times in a row at most, and any other answer gives back the three.
TEST_F(PhoneServicesControlTest, CanceledAccountStatusIsAskedAgainLaterAFewTimesInARow) {
    // validatesOnRefresh stays false here, so the refresh after an answer asks for nothing and the
    // requests counted in the loop come from the ten-second timer.
    make();
    for (size_t round = 1; round <= 3; ++round) {
        answer(entitlements::RequestCanceled, std::nullopt);
        // Stopping a millisecond early and then adding it pins the delay to ten seconds: in round
        // 2, for example, the count is still 1 before that last step and 2 after it.
        advance(seconds(10) - std::chrono::milliseconds(1));
        EXPECT_EQ(control->requests.size(), round - 1) << "not before ten seconds";
        advance(std::chrono::milliseconds(1));
        EXPECT_EQ(control->requests.size(), round) << round;
    }
    EXPECT_TRUE(psLog->contains("PhoneServices account status asked again after a canceled request"));
    // The fourth cancellation in a row. A whole minute, six times the delay, shows that no timer
    // was started.
    answer(entitlements::RequestCanceled, std::nullopt);
    advance(minutes(1));
    EXPECT_EQ(control->requests.size(), 3u) << "a client that cancels every request is not asked without end";
    answer(entitlements::Complete, success(0));  // an incomplete account: still worth asking
    // The count is taken again here, so the last check measures just the request that follows the
    // new cancellation.
    const size_t afterAnswer = control->requests.size();
    answer(entitlements::RequestCanceled, std::nullopt);
    advance(seconds(10));
    EXPECT_EQ(control->requests.size(), afterAnswer + 1) << "an answer gives the retries back";
}

TEST_F(PhoneServicesControlTest, CacheRefreshAndChangeEventsAskAgainAndTheFirstShutdownStageStopsTheControl) {
    make();
    // The event subscriptions are made in init_sync and not in the constructor. Without this call
    // the events fired below would reach nobody.
    onQueue([&] { control->init_sync(); });
    answer(EventCause::Complete, success());
    // Blocks the throttle on purpose, so that the check after the refresh event can tell a reset
    // from a throttle that was open all along.
    onQueue([&] { control->throttle().reportFailure(true); });
    const size_t before = control->requests.size();

    event::entitlements::refreshEntitlementCache.fire();
    drain();
    ASSERT_EQ(control->requests.size(), before + 1);
    EXPECT_FALSE(control->requests.back()) << "the refresh asks unforced";
    EXPECT_TRUE(psLog->contains("refresh PhoneServices account status"));
    onQueue([&] { EXPECT_TRUE(control->throttle().canRequest()) << "the refresh resets the throttle"; });
    // The status is no longer fresh: the next evaluation asks even when not told to.
    onQueue([&] { control->validateAccountStatus(false); });
    // The good answer received earlier would have satisfied an unforced evaluation. The cache
    // refresh took that freshness away, so this one asks as if nothing had been answered since
    // boot.
    EXPECT_EQ(control->requests.size(), before + 2);

    event::entitlements::registered_location_status_changed.fire();
    drain();
    ASSERT_EQ(control->requests.size(), before + 3);
    EXPECT_FALSE(control->requests.back());
    // The relay twins belong to a secondary.
    event::entitlements::refreshEntitlementCache_dv.fire();
    event::entitlements::registered_location_status_changed_dv.fire();
    drain();
    EXPECT_EQ(control->requests.size(), before + 3);

    event::global::dumpState.fire();
    drain();
    EXPECT_TRUE(psLog->contains("fHardware: 'Watch5,1', fDisplayName: 'Wrist'"));
    // No answer has arrived since the cache refresh cleared the first flag, so it still reads
    // false despite the good answer at the start.
    EXPECT_TRUE(psLog->contains("fAddr911RefreshedOnBoot: false, fAwaitingGetPSAS: false"));

    EXPECT_FALSE(control->isStopping());
    // The control is registered for the first stage alone, so if it is stopping afterwards, that
    // stage did it. The drain after the shutdown lets work posted to the control's queue finish
    // before the flag is read.
    ServiceManager::instance()->addService(std::make_unique<ServiceManager::ShutdownService<PhoneServicesControl>>(
        control, std::vector<ShutdownStage>{kShutdownBegin}, "ps.ctl"));
    ASSERT_TRUE(ServiceManager::instance()->shutdown().wait(seconds(600)));
    drain();
    EXPECT_TRUE(control->isStopping());
}

TEST_F(PhoneServicesControlTest, StoredStatusThatIsNoDictionaryIsIgnored) {
    // Readable, but text where a dictionary is expected. The control must start as if nothing were
    // stored, without a record and without passing on an address reference.
    PhoneServicesStorage::instance()->setValue(std::string(kOnFileStatusKey), Value("garbage"));
    make();
    EXPECT_FALSE(control->accountRecord());
    EXPECT_TRUE(addressRefs.empty());
}

TEST_F(PhoneServicesControlTest, RequestedNotificationWaitsForTheAnswerThenSendsOnce) {
    make();
    control->sends = true;
    // The client's wish for a notification is remembered and not served at once, because sends is
    // true and an answer is expected.
    onQueue([&] { control->forceUpdateAccountStatus_sync(kDrumvel, true); });
    EXPECT_TRUE(events.empty()) << "the request went out; the answer decides";
    control->status = true;
    // The status really changed from false to true, but while the answer is awaited even a change
    // is held back, and the log says so.
    onQueue([&] { control->fireEventAboutCapability(kDrumvel, false); });
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(psLog->contains("kFNKEventCallCapabilitiesChanged.Drumvel notification suppressed"));
    // setForceNotificationIfNeeded turns the remembered wish into a forced notification, so it has
    // to come before the event is fired. The logged reason is then requested.
    onQueue([&] {
        control->setForceNotificationIfNeeded(kDrumvel);
        control->fireEventAboutCapability(kDrumvel, false);
    });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(psLog->contains("Drumvel notification sent, reason: requested"));
    EXPECT_TRUE(events[0].second.get(kFNKCapabilityPhoneServices)->getBool("kFNKCapabilityStatus").value_or(false));
    onQueue([&] { control->fireEventAboutCapability(kDrumvel, false); });
    EXPECT_EQ(events.size(), 1u) << "forced only once";
    // The second argument forces an event for an unchanged capability, with no client request
    // behind it. That gives the third reason, forced.
    onQueue([&] { control->fireEventAboutCapability(kDrumvel, true); });
    EXPECT_EQ(events.size(), 2u);
    EXPECT_TRUE(psLog->contains("Drumvel notification sent, reason: forced"));
}

TEST_F(PhoneServicesControlTest, DeviceListAndInfoSplitTheAccountDetails) {
    make();
    // Before the first evaluation the list is not ready. Afterwards it is ready but without
    // details, so a client can tell an unknown list from an account that has none.
    EXPECT_FALSE(control->getDeviceList(kDrumvel).ready);
    onQueue([&] { control->fireEventAboutCapability(kDrumvel, false); });
    auto none = control->getDeviceList(kDrumvel);
    EXPECT_TRUE(none.ready);
    EXPECT_FALSE(none.details);
}

// The relay device list as the data model compiles it: one device of this account enabled, one
// disabled, one of another account.
Value relayDetails(bool secondEnabled) {
    using namespace drumvel;
    auto device = [](const char* account, const char* id, bool on, const char* hw) {
        return Value::dictionary({{kPSAccountId, account}, {kPSDeviceId, id}, {kPSStatus, on}, {kPSDeviceHardware, hw}});
    };
    // The flag switches dev-b alone. With true, the account's enabled devices are Watch5,1 and
    // Watch6,2; with false, Watch5,1 remains. dev-c is enabled too, but it belongs to acct-2 and
    // must not be counted.
    return Value::dictionary(
        {{kPSAccountId, "acct-1"},
         {kPSDeviceList, Value::array({device("acct-1", "dev-a", true, "Watch5,1"),
                                       device("acct-1", "dev-b", secondEnabled, "Watch6,2"),
                                       device("acct-2", "dev-c", true, "Watch7,1")})},
         {kPSAccountList, Value::array({Value::dictionary({{kPSAccountId, "acct-1"}})})}});
}

TEST_F(PhoneServicesControlTest, AccountDetailsReachClientsAndTheAccountMetricFollowsEnabledDevices) {
    // Set before the control is made and put back in TearDown.
    getProductCapabilities().fPhoneServicesPrimary = true;
    mtx::metrics::initMTXMetrics(8);
    mtx::metrics::getMetricsServerConnection()->deliverConfigChange({kDrumvelAccountMetricId}, {});
    auto accountMetrics = [] {
        size_t n = 0;
        // The comparison adds 1 for a submission of the account metric and 0 for any other, so
        // unrelated metrics do not disturb the count.
        for (auto& r : kestros::metrics::recorder().submissions()) n += r.metricId == kDrumvelAccountMetricId;
        return n;
    };
    make();
    control->details = relayDetails(true);
    onQueue([&] { control->fireEventAboutCapability(kDrumvel, false); });
    ASSERT_EQ(events.size(), 1u);
    const Value* inner = events[0].second.get(kFNKCapabilityPhoneServices);
    ASSERT_TRUE(inner && inner->get("account-details"));

    // The one dictionary of details is served in two halves: getDeviceList keeps the device list
    // and leaves out the account list, and getDeviceInfo does the reverse.
    auto list = control->getDeviceList(kDrumvel);
    ASSERT_TRUE(list.ready && list.details);
    EXPECT_TRUE(list.details->get(drumvel::kPSDeviceList));
    EXPECT_FALSE(list.details->get(drumvel::kPSAccountList));
    auto info = control->getDeviceInfo(kDrumvel);
    ASSERT_TRUE(info.ready && info.details);
    EXPECT_FALSE(info.details->get(drumvel::kPSDeviceList));
    EXPECT_TRUE(info.details->get(drumvel::kPSAccountList));

    ASSERT_TRUE(control->accountCache());
    EXPECT_EQ(control->accountCache()->hardware, "Watch5,1");
    // Two of the three enabled devices remain, because the one of acct-2 is left out. This list of
    // hardware names is what the metric compares.
    EXPECT_EQ(control->accountCache()->devices, (std::vector<std::string>{"Watch5,1", "Watch6,2"}));
    EXPECT_EQ(accountMetrics(), 1u);
    // This takes the path of the metrics service's query. The first submission was already made
    // when the capability event was fired, so the same list adds nothing.
    onQueue([&] { control->submitAccountMetric(); });
    EXPECT_EQ(accountMetrics(), 1u) << "unchanged list: not submitted again";

    onQueue([&] { control->handleDumpState(); });
    EXPECT_TRUE(psLog->contains("Drumvel: "));
    EXPECT_FALSE(psLog->contains("acct-1")) << "the account details stay out of the dump";

    // Disabling dev-b shortens the cached list to one entry, and the change is enough for a second
    // submission without anybody asking.
    control->details = relayDetails(false);
    onQueue([&] { control->fireEventAboutCapability(kDrumvel, false); });
    EXPECT_EQ(control->accountCache()->devices, (std::vector<std::string>{"Watch5,1"}));
    EXPECT_EQ(accountMetrics(), 2u);
}

TEST_F(PhoneServicesControlTest, ShortCodeNeedsLocationServicesAndTheAlertNeverBlocksTheQueue) {
    make();
    carrier["LocalShortCodeNumbers"] = Value::array({"611"});
    // canDialNumber is called straight from the test's thread and answers at once. The alert is
    // separate work for the queue and appears only after drain.
    EXPECT_TRUE(control->canDialNumber("611")) << "location on";
    locationOn = false;
    EXPECT_TRUE(control->canDialNumber("6110"));
    EXPECT_FALSE(control->canDialNumber("611"));
    EXPECT_TRUE(alerts.empty()) << "the alert is posted to the controller's queue";
    drain();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message,
              "To call 611 over Wi-Fi, turn on Location Services in Settings > Privacy > Location Services.")
        << "the table's format, filled with the number";
    EXPECT_EQ(alerts[0].title, "");
    EXPECT_EQ(alerts[0].defaultButton, "Cancel");
    EXPECT_EQ(alerts[0].alternateButton, "Settings");
    EXPECT_TRUE(psLog->contains("Show location service off alert. number: '611'"));
    // The queue stays free while the alert is up.
    bool ran = false;
    // The alert has been shown but not answered yet. If the control waited for the answer on its
    // queue, this block could not run.
    onQueue([&] { ran = true; });
    EXPECT_TRUE(ran);
    // True stands for the alternate button, here Settings, and so the Location Services page is
    // opened.
    answers[0](true);
    drain();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], "prefs:root=Privacy&path=LOCATION");
    // The text equals the number dialed and location is still off, so the call is allowed purely
    // because the value has the wrong type.
    carrier["LocalShortCodeNumbers"] = Value("611");
    EXPECT_TRUE(control->canDialNumber("611")) << "not an array: no restriction";
}

TEST_F(PhoneServicesControlTest, TheShortCodeAlertSaysTheNumberOrFallsBackToTheTextWithoutIt) {
    make();
    locationOn = false;
    // The empty entry makes the empty number count as a short code. Without it the number would be
    // allowed and no alert would come up.
    carrier["LocalShortCodeNumbers"] = Value::array({"611", ""});
    const std::string withoutNumber =
        "To call this number over Wi-Fi, turn on Location Services in Settings > Privacy > Location Services.";
    EXPECT_FALSE(control->canDialNumber(""));
    drain();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, withoutNumber) << "an empty number";
    // Without the format there is nowhere to put 611, so the alert uses the same text as for an
    // empty number and does not come up blank.
    alertTexts.erase("SHORT_CODE_CALLING_WITHOUT_LOCATION");
    EXPECT_FALSE(control->canDialNumber("611"));
    drain();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].message, withoutNumber) << "the format is missing";
    // With the button texts gone from the table, the labels fall back to built-in English words,
    // so the alert keeps both buttons.
    alertTexts.erase("CANCEL");
    alertTexts.erase("SETTINGS");
    EXPECT_FALSE(control->canDialNumber("611"));
    drain();
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[2].defaultButton, "Cancel");
    EXPECT_EQ(alerts[2].alternateButton, "Settings");
}

TEST_F(PhoneServicesControlTest, DeviceNameChangeAsksAgainOnlyWhenTheNameChanged) {
    make();
    // The device still answers Wrist in both calls, so neither finds a new name and no request is
    // made.
    onQueue([&] { control->handleDeviceNameUpdate_sync(false); });
    onQueue([&] { control->handleDeviceNameUpdate_sync(true); });
    EXPECT_TRUE(control->requests.empty());
    deviceName = "Other";
    onQueue([&] { control->handleDeviceNameUpdate_sync(true); });
    // One request, and a forced one: the account status held so far was asked for under the old
    // name.
    EXPECT_EQ(control->requests, (std::vector<bool>{true}));
    EXPECT_TRUE(psLog->contains("Need to re-issue getPhoneServicesAccountStatus"));
}

TEST_F(PhoneServicesControlTest, EntitlementReadings) {
    struct Case {
        int32_t status;
        Tristate allowed;
        Tristate available;
    };
    // Allowed and available are separate readings. Status 2 is the one listed that allows the
    // service; 1 and 5 are available but not allowed, and 6 is neither. 3, 4 and the unlisted 9
    // give Unknown, which callers must not take for False.
    Case cases[] = {{1, Tristate::False, Tristate::True},   {2, Tristate::True, Tristate::True},
                    {3, Tristate::Unknown, Tristate::Unknown}, {4, Tristate::Unknown, Tristate::Unknown},
                    {5, Tristate::False, Tristate::True},   {6, Tristate::False, Tristate::False},
                    {9, Tristate::Unknown, Tristate::Unknown}};
    for (auto& c : cases) {
        EXPECT_EQ(isEntitlementAllowed(c.status), c.allowed) << c.status;
        EXPECT_EQ(isEntitlementAvailable(c.status), c.available) << c.status;
    }
    EXPECT_STREQ(phoneServiceTypeName(7), "WiFiCalling");
    // A state without a name gives an empty string and not a null pointer, which this comparison
    // would reject.
    EXPECT_STREQ(wifiCallingSwitchStateName(3), "");
}

// The platform's alert carries both buttons and brings the user's choice back.
TEST_F(PhoneServicesControlTest, DefaultAlertShowsBothButtonsAndAnswersTheChoice) {
    const struct {
        int32_t response;
        bool alternate;
    } cases[] = {{kestros::usernotif::kAlertAlternateResponse, true}, {kestros::usernotif::kAlertDefaultResponse, false}};
    for (const auto& c : cases) {
        // The test service answers the alert with the given response, so each case plays a user
        // who presses one particular button.
        auto shell = kestros::usernotif::testing::TestService::start(c.response);
        // Optional, so that a callback that never ran is not mistaken for the default button,
        // which also reports false.
        std::optional<bool> answered;
        defaultPhoneServicesEnvironment().showAlert({"", "Short code", "Cancel", "Settings"},
                                                    [&](bool alternate) { answered = alternate; });
        drain();
        ASSERT_EQ(shell->requests().size(), 1u);
        EXPECT_EQ(shell->requests()[0]["kContents"][kestros::usernotif::kAlertMessageKey].stringValue(), "Short code");
        EXPECT_EQ(answered, c.alternate);
        // Each case starts a service of its own, so this one is stopped before the next begins.
        shell->stop();
    }
}

// The running daemon reads the carrier's settings: the IMS configuration of the carrier bundle
// (bypass, short codes and the rest) and the entitlement protocol version.
TEST_F(PhoneServicesControlTest, DefaultEnvironmentReadsTheCarrierBundle) {
    auto env = defaultPhoneServicesEnvironment();
    // With no carrier bundle loaded, a missing key gives no value at all, which differs from
    // false, and the protocol version falls back to 1.
    EXPECT_FALSE(env.copyCarrierIMSConfigValue("EnableWiFiCallingWithoutEntitlement"));
    EXPECT_EQ(env.entitlementProtocolVersion(), "1");

    const auto path = root() / "carrier.plist";
    auto bundle = Value::dictionary(
        {{"IMSConfig", Value::dictionary({{"EnableWiFiCallingWithoutEntitlement", true},
                                          {"LocalShortCodeNumbers", Value::array({"611"})}})},
         {"CarrierEntitlements", Value::dictionary({{"ProtocolVersion", "3"}})}});
    ASSERT_TRUE(kestros::plist::writeFile(path, bundle, kestros::plist::Format::Xml).ok());
    auto settings = CarrierSettings::getInstance();
    settings->reloadPreferences(kCarrierBundleDomain, path.string());
    // The reload has to be finished before the values are read, or the checks below could still
    // see the defaults.
    settings->flush();

    auto bypass = env.copyCarrierIMSConfigValue("EnableWiFiCallingWithoutEntitlement");
    ASSERT_TRUE(bypass && bypass->isBool());
    EXPECT_TRUE(bypass->boolValue());
    auto codes = env.copyCarrierIMSConfigValue("LocalShortCodeNumbers");
    ASSERT_TRUE(codes && codes->isArray());
    EXPECT_EQ(codes->size(), 1u);
    EXPECT_EQ(env.entitlementProtocolVersion(), "3");

    // The function below reads the shared environment, where SetUp put a hook that looks in the
    // fixture's carrier map. The default hook replaces it, so the bypass has to come from the
    // bundle on disk.
    phoneServicesEnvironment().copyCarrierIMSConfigValue = env.copyCarrierIMSConfigValue;
    EXPECT_TRUE(isWiFiCallingAllowedWithoutEntitlement());
    settings->unloadAll();  // the settings object outlives the test
}

}  // namespace
