// Relay calling on the primary: the availability alert, the change-counter bookkeeping, the
// OMA-DM credentials, records that cannot be opened, and the account's cleanup.
#include <gtest/gtest.h>

#include "QRM/Modules/PhoneServices/tests/DrumvelPrimaryProvisioningFixture.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/qpc/Testing.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/Testing.h"

// Inside the fixture's namespace: gtest wants one fixture type per suite across the files.
namespace phone_services_testing {
namespace {

// Follows the flag behind the alert: set when the first configuration is made, kept while the
// alert is up, and cleared by the answer.
TEST_F(DrumvelPrimaryProvisioningTest, TheAlertIsShownOnceUntilAnswered) {
    provisionAccount();
    ASSERT_EQ(alerts, std::vector<std::string>{"Wi-Fi Calling for Other Devices"});
    EXPECT_TRUE(DrumvelPrimaryControl::isAvailabilityAlertShown());
    // Another configuration made while the alert is up shows no second one.
    onQueue([&] { relay().setEnabled(false); });
    // Switching on again makes a new configuration, and it is the flag still set from the first
    // alert that keeps the count at one.
    onQueue([&] { relay().setEnabled(true); });
    EXPECT_EQ(alerts.size(), 1u);
    answerAlert();
    EXPECT_FALSE(DrumvelPrimaryControl::isAvailabilityAlertShown());
}

// The daemon's own alert source: the user's answer takes the alert down, so that a later
// configuration can show one again; a notice that never came up leaves the flag clear too.
struct AlertCase {
    // Names the case in the generated test's name, so it may hold only letters, digits and
    // underscores and must be unique.
    const char* name;
    // Whether a notification service runs at all; without one the alert cannot be created.
    bool served;
    // Whether the service answers the request at once or leaves the alert standing.
    bool replies;
    // The expected state of the shown flag after provisioning and a drain.
    bool shownAfter;
    // Whether the failure to create the notice is expected in the log.
    bool couldNotCreate;
};

// Adds the case parameter to the provisioning fixture, so these runs go through the same account
// set-up as the plain tests.
class DrumvelAvailabilityAlertTest : public DrumvelPrimaryProvisioningTest,
                                     public ::testing::WithParamInterface<AlertCase> {};

TEST_P(DrumvelAvailabilityAlertTest, TheNotificationServicesAnswerEndsTheAlert) {
    const AlertCase& c = GetParam();
    // Comes before the service starts and before any alert is asked for, so that both ends meet
    // inside the test process.
    kestros::qpc::testing::useInProcessTransport(true);
    // Only this one source is set to the daemon's default; the others stay as the fixture left
    // them.
    drumvelPrimarySources().showAvailabilityAlert = makeDefaultDrumvelPrimarySources().showAvailabilityAlert;
    std::shared_ptr<kestros::usernotif::testing::TestService> service;
    if (c.served) {
        service = kestros::usernotif::testing::TestService::start(kestros::usernotif::kAlertDefaultResponse);
        ASSERT_TRUE(service);
        // Set before the account is provisioned, because provisioning is what sends the request
        // and the reply has to be settled by then.
        service->setReplies(c.replies);
    }
    provisionAccount();
    drain();
    ASSERT_TRUE(relay().isActive());
    // This line is logged in all three cases, also when the notice could not be created, so it
    // does not prove that an alert came up. The flag and the error line below tell the cases
    // apart.
    EXPECT_TRUE(psLog->contains("DrumvelOnSecondaryPopup notification shown"));
    EXPECT_EQ(DrumvelPrimaryControl::isAvailabilityAlertShown(), c.shownAfter);
    EXPECT_EQ(psLog->contains("Could not create showDrumvelOnSecondaryPopup notification (1)"), c.couldNotCreate);
    if (service) {
        auto requests = service->requests();
        // One request is expected whether or not it is answered; the case without a service has
        // nothing to inspect.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["kRequest"].stringValue(), "displayAlert");
        EXPECT_EQ(requests[0]["kAlertLevel"].asInt64(), int64_t(kestros::usernotif::kPlainAlertLevel));
        EXPECT_EQ(requests[0]["kContents"][kestros::usernotif::kAlertHeaderKey].stringValue(),
                  "Wi-Fi Calling for Other Devices");
        EXPECT_EQ(requests[0]["kContents"][kestros::usernotif::kDefaultButtonTitleKey].stringValue(), "OK");
        service->stop();
    }
    drain();
}

// With an answer the flag ends clear, without one it stays set, and with no service it is clear
// again and error 1 is logged.
INSTANTIATE_TEST_SUITE_P(Answers, DrumvelAvailabilityAlertTest,
                         ::testing::Values(AlertCase{"UserAnswers", true, true, false, false},
                                           AlertCase{"NotAnsweredYet", true, false, true, false},
                                           AlertCase{"NoNotificationService", false, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A record of version 2.2 or 1.0 lifts the counter to the migration minimum whatever its ts, while
// a 2.3 record with ts 7 leaves it at 0.
TEST_F(DrumvelPrimaryProvisioningTest, LastVersionBookkeeping) {
    struct Case {
        const char* ver;
        int64_t ts;
        uint32_t expected;
    };
    const Case cases[] = {{"2.2", 100, drumvel::kMigrationMinimumVersion}, {"2.3", 7, 0}, {"1.0", 5, drumvel::kMigrationMinimumVersion}};
    // The account comes from the number, so this has to run before configKey() can name a record.
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ver);
        onQueue([&] {
            // Each case starts from 0; otherwise the 2.3 case would still see the minimum left by
            // the 2.2 case.
            relay().resetLastNimbrelVerForTests();
            relay().adjustLastNimbrelVer(configKey(), Value::dictionary({{"ver", Value(c.ver)}, {"ts", Value::integer(c.ts)}}));
        });
        EXPECT_EQ(relay().lastNimbrelVer(), c.expected);
    }
    // Comes from the first case: the counter first takes the record's ts, 100, and is then raised
    // to the minimum.
    EXPECT_TRUE(psLog->contains("fLastNimbrelVer adjusted from 0 to 100 taken from"));
    EXPECT_TRUE(psLog->contains("to migration min 4294467295"));
    // Read after the loop, so this is what the 1.0 case stored. The minimum, 4294467295, fits
    // uint32_t but not a signed 32-bit integer, hence the 64-bit value.
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(std::string(kLastNimbrelVerKey)),
              Value(int64_t(drumvel::kMigrationMinimumVersion)));
}

TEST_F(DrumvelPrimaryProvisioningTest, ASecondarysExpiredTokenAsksForAnEvaluationOnlyWhileStillCurrent) {
    // Two slots but three tokens: tok-0 and tok-1 belong to slots, and tok-2 is one the carrier
    // sent that no slot uses.
    provisionAccount(2, {"tok-0", "tok-1", "tok-2"});
    const std::string key = std::string(drumvel::kDevicePrefix) + "watch-1";
    // An argument left out leaves its key out of the record, which is different from an empty
    // value.
    auto record = [&](std::optional<std::string> acct, std::optional<std::string> expired) {
        kestros::plist::Dictionary d;
        if (acct) d.set("account", Value(*acct));
        if (expired) d.set("last-expired-token", Value(*expired));
        return Record(d.freeze());
    };
    struct Case {
        const char* name;
        Record record;
        bool evaluate;
    };
    // Each case lacks one condition, and only the last meets them all: a record, for this account,
    // naming an expired token that a slot still holds.
    const Case cases[] = {
        {"no record", std::nullopt, false},
        {"another account", record("another", "tok-1"), false},
        {"no expired token", record(account(), std::nullopt), false},
        {"a token of no slot", record(account(), "tok-2"), false},
        {"a slot's token, still current", record(account(), "tok-1"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = psLog->count("Request to refresh token");
        // Starts as the opposite of what is expected, so the check passes only if the call really
        // gave its answer.
        bool evaluate = !c.evaluate;
        onQueue([&] { evaluate = relay().absorbNimbrelDeviceConfigUpdate(key, c.record, std::nullopt); });
        EXPECT_EQ(evaluate, c.evaluate);
        // The log count rises by one exactly when an evaluation is asked for, so the drops are
        // shown to request nothing either.
        EXPECT_EQ(psLog->count("Request to refresh token"), before + (c.evaluate ? 1 : 0));
    }
    // Renewed by the carrier meanwhile: the configuration is rebuilt anyway, nothing more to ask.
    authenticate({"tok-0", "tok-7", "tok-2"});
    // Slot 1 now has tok-7, so the secondary's complaint about tok-1 is out of date. The variable
    // starts true so that false must come from the call.
    bool evaluate = true;
    onQueue([&] { evaluate = relay().absorbNimbrelDeviceConfigUpdate(key, record(account(), "tok-1"), std::nullopt); });
    EXPECT_FALSE(evaluate);
}

// The forced invalidation goes from memory and persistent properties to one request to the
// carrier, and both marks stay until that request is answered with success.
TEST_F(DrumvelPrimaryProvisioningTest, ARestoreFromBackupDisablesTheSecondaryCredentialsUntilTheCarrierConfirms) {
    provisionAccount();
    // Provisioning has already sent requests of this kind, so only the growth from here on counts.
    const size_t sets = setRequests.size();
    onQueue([&] { relay().handleRestoredFromBackup(); });
    EXPECT_TRUE(psLog->contains("credentials are going to be invalidated"));
    EXPECT_TRUE(psLog->contains("credentials invalidation forced"));
    EXPECT_TRUE(relay().invalidationForced());
    bool persisted = false;
    EXPECT_TRUE(QRMPersistentProperties::getByte("kAccountInvalidationForced", persisted) && persisted);
    ASSERT_EQ(setRequests.size(), sets + 1);
    // A request without a username stands for the whole account, so one request covers however
    // many slots there are.
    EXPECT_FALSE(setRequests.back().username) << "all of the account's secondary credentials";
    answerSet(STATUS_SUCCESS);
    EXPECT_FALSE(relay().invalidationForced());
    // After the carrier's success the property is no longer found at all, rather than being kept
    // with a false value.
    EXPECT_FALSE(QRMPersistentProperties::getByte("kAccountInvalidationForced", persisted));
}

TEST_F(DrumvelPrimaryProvisioningTest, AnotherPrimaryWritingThisAccountForcesInvalidation) {
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    bool evaluate = false;
    // The record is empty and so does not name this device as its primary, which is enough for it
    // to count as another primary's writing.
    onQueue([&] { evaluate = relay().absorbNimbrelMainConfigUpdate(configKey(), Value::dictionary({}), std::nullopt); });
    EXPECT_TRUE(evaluate);
    EXPECT_TRUE(relay().invalidationForced());
    // Another account's key is no concern of this primary. evaluate is still true from the first
    // call, so the false has to come from this one.
    onQueue([&] { evaluate = relay().absorbNimbrelMainConfigUpdate("phone.services.other", Value::dictionary({}), std::nullopt); });
    EXPECT_FALSE(evaluate);
}

TEST_F(DrumvelPrimaryProvisioningTest, OmadmCredentialsStandInWhenTheCarrierSendsNone) {
    bool omadmHasCredentials = false;
    int sessions = 0;
    // The fields of a slot are, in order, the subscriber id, the gateway password, and the IMS
    // user name, password and public identity; the checks below match them to the keys of the
    // opened slot.
    DrumvelOmadmSlots slots = {{"slot-id-0", "gw-pass-0", "dm-user-0", "dm-pass-0", "sip:dm-0"},
                               {"slot-id-1", "gw-pass-1", "dm-user-1", "dm-pass-1", "sip:dm-1"}};
    auto& src = drumvelPrimarySources();
    src.usingOMADM = [] { return true; };
    // This source and the next two use the test's own variables by reference, so later changes to
    // them are seen without installing the sources again.
    src.omadmHasIMSCredentials = [&] { return omadmHasCredentials; };
    src.omadmCredentials = [&] { return slots; };
    src.startOmadmSession = [&] { ++sessions; };

    // Without IMS credentials in the OMA-DM tree the service is not allowed, and one session is
    // asked for however often it is evaluated.
    readyForSetUp({"tok-0", "tok-1"});
    onQueue([&] { relay().serviceRefresh(false, false); });
    EXPECT_TRUE(psLog->contains("OMADM does not have IMS credentials"));
    EXPECT_EQ(sessions, 1);
    EXPECT_TRUE(setRequests.empty());

    // With credentials in the tree the same refresh goes on to the carrier: first the set request,
    // and after its success the get request.
    omadmHasCredentials = true;
    onQueue([&] { relay().serviceRefresh(false, false); });
    ASSERT_EQ(setRequests.size(), 1u);
    answerSet(STATUS_SUCCESS);
    ASSERT_EQ(getRequests.size(), 1u);
    // The carrier's answer succeeds but carries no credential sets, so the two OMA-DM slots are
    // used in their place.
    event::entitlements::get_provisioning_update.fire(entitlements::Complete, provisioning(STATUS_SUCCESS, 0));
    drain();
    EXPECT_TRUE(psLog->contains("got 2 set(s) of IMS credentials for secondary from OMADM"));
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg);
    // Each slot is sealed with its own secret, and slot and secret share an index: element 1 opens
    // with secret 1.
    auto opened = decodePropertyList(cfg->get("cfgSlots")->elements()[1], relay().copySlotSecrets()[1]);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened->get("subscriberId"), Value("slot-id-1"));
    EXPECT_EQ(*opened->get("gatewayPassword"), Value("gw-pass-1"));
    const Value* ims = opened->get("imsIndividualCredentials");
    EXPECT_EQ(*ims->get("username"), Value("dm-user-1"));
    EXPECT_EQ(*ims->get("impu"), Value("sip:dm-1"));
    // The IMSI and the P-CSCF address are not part of the OMA-DM slots, so they have to be filled
    // in from elsewhere.
    EXPECT_EQ(*ims->get("imsi"), Value("310150123456789"));
    EXPECT_EQ(*ims->get("pcscf-address"), Value("pcscf.example"));

    // An OMA-DM session that changed nothing is a check; a changed set is a re-provisioning.
    event::dm::omadmComplete.fire(true);
    drain();
    EXPECT_TRUE(psLog->contains("do Drumvel check (no OMA changes detected) since OMADM update"));
    // Changes the IMS password of the first slot, dm-pass-0; one differing field is enough to turn
    // the check into a re-provisioning.
    slots[0][3] = "dm-pass-new";
    event::dm::omadmComplete.fire(true);
    drain();
    EXPECT_TRUE(psLog->contains("do Drumvel reprovisioning since OMADM update"));
}

TEST_F(DrumvelPrimaryProvisioningTest, ARecordThatCannotBeOpenedIsNeitherRebuiltNorDropped) {
    provisionAccount();
    ASSERT_TRUE(relay().isActive());
    // Copies of the stored forms, so the comparisons below need no opening and would notice a
    // record that was merely written anew.
    const auto raw = PhoneServicesStorage::instance()->copyValue(configKey());
    const auto rawSecrets = PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + account());
    ASSERT_TRUE(raw && rawSecrets);
    const size_t published = records.updates.size();
    // Emptied so that the checks below see only requests sent while the record cannot be opened.
    setRequests.clear();
    getRequests.clear();

    // From here on the crypto double opens nothing, as when the key has not arrived yet. The
    // records are there but unreadable, which must not be taken for missing.
    crypto->opens = false;
    onQueue([&] { relay().serviceRefresh(false, true); });
    // Both kinds of refresh are tried, because either could otherwise lead to a rebuild.
    onQueue([&] { relay().serviceRefresh(true, false); });
    EXPECT_TRUE(psLog->contains("mainCfg cannot be opened yet - kept as it is"));
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(configKey()), raw);
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + account()), rawSecrets);
    EXPECT_EQ(records.updates.size(), published) << "nothing removed or rebuilt at the secondaries";
    EXPECT_TRUE(setRequests.empty());
    EXPECT_TRUE(getRequests.empty());
    EXPECT_TRUE(relay().isActive());

    crypto->opens = true;
    onQueue([&] { relay().serviceRefresh(false, false); });
    EXPECT_TRUE(relay().isActive());
    // The slot secrets are the same as before the gap, so secondaries that already hold theirs can
    // go on opening their slots.
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + account()), rawSecrets);
}

TEST_F(DrumvelPrimaryProvisioningTest, TheSwitchMetricSaysNotAllowedWhateverTheSwitch) {
    mtx::metrics::initMTXMetrics(8);
    mtx::metrics::getMetricsServerConnection()->deliverConfigChange({kDrumvelSwitchMetricId}, {});
    drain();
    // Drains first, since the metric is submitted from queued work, and returns v0 of the newest
    // record, or nothing if there is none.
    auto lastValue = [this] {
        drain();
        std::optional<int64_t> v;
        for (auto& r : kestros::metrics::recorder().submissions())
            if (r.metricId == kDrumvelSwitchMetricId) v = r.payload.getInt("v0");
        return v;
    };
    provisionAccount();
    ASSERT_TRUE(relay().isActive());
    // v0 is 1 while the service is on and allowed.
    EXPECT_EQ(lastValue(), std::optional<int64_t>(1));
    // Only the entitlement changes here. The switch is not touched, so 2 has to come from the
    // refusal.
    entitle(entitlements::Forbidden);
    EXPECT_FALSE(relay().isActive());
    EXPECT_EQ(lastValue(), std::optional<int64_t>(2)) << "not allowed, although the switch is on";
}

TEST_F(DrumvelPrimaryProvisioningTest, TheSwitchMetricIsBuiltOnlyWhenTheServiceCollectsIt) {
    mtx::metrics::initMTXMetrics(8);
    drain();
    // Counts the switch metric's records so far; each comparison adds 0 or 1.
    auto switchRecords = [this] {
        drain();
        size_t n = 0;
        for (auto& r : kestros::metrics::recorder().submissions()) n += r.metricId == kDrumvelSwitchMetricId;
        return n;
    };
    provisionAccount();
    ASSERT_TRUE(relay().isActive());
    EXPECT_EQ(switchRecords(), 0u) << "the status change builds no unwanted metric";
    // Asking for the metric now does not bring back the earlier change to active, so the refusal
    // below gives one record and not two.
    mtx::metrics::getMetricsServerConnection()->deliverConfigChange({kDrumvelSwitchMetricId}, {});
    entitle(entitlements::Forbidden);
    ASSERT_FALSE(relay().isActive());
    EXPECT_EQ(switchRecords(), 1u);
}

TEST_F(DrumvelPrimaryProvisioningTest, ANewSimLeavesNeitherRecordsNorSecretsOfTheOldAccount) {
    provisionAccount();
    // Gives a slot to a device, so that the account has an assignments record to be removed as
    // well.
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    // Copied now, because account() is empty after the change of SIM and could no longer name the
    // old records.
    const std::string old = account();
    ASSERT_TRUE(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalKeysPrefix + old));
    onQueue([&] { primary->handleSubscriberChange("310150999999999"); });
    EXPECT_TRUE(account().empty());
    EXPECT_FALSE(relay().isActive());
    // A failure prints only the first 14 characters of the key, so the log does not get the whole
    // account id.
    for (const std::string& key : {drumvel::kPhoneServicesPrefix + old, drumvel::kAssignmentsPrefix + old,
                                   drumvel::kLocalKeysPrefix + old})
        EXPECT_FALSE(PhoneServicesStorage::instance()->copyValue(key)) << key.substr(0, 14);
    // The carrier still has the old account's secondary credentials, so the need to invalidate
    // them outlives the local records.
    EXPECT_TRUE(relay().invalidationNeeded());
    EXPECT_FALSE(relay().authenticationResponse());
    EXPECT_FALSE(relay().imsCredentials());
}

TEST_F(DrumvelPrimaryProvisioningTest, CleanUpRemovesOnlyThisPrimarysOtherAccounts) {
    provisionAccount();
    onQueue([&] { relay().addDevice(std::nullopt, "dev-A"); });
    // The made-up records take the current configuration's counter, so none of them looks older or
    // newer than the real account.
    const auto ts = uint32_t(relay().copyMainConfig()->get("ts")->asInt64());
    auto store = [&](const std::string& key, Value record) { onQueue([&] { relay().storeValue(key, record, ts, false); }); };
    // B: an older account of this primary; C: another primary's account.
    const std::string b(40, 'b'), c(40, 'c');
    // Both accounts get the same three records: configuration, one assignment in slot 0 and the
    // assigned device. They differ in primaryDeviceId, which for B is this device.
    store("phone.services." + b, Value::dictionary({{"primaryDeviceId", Value(kDevice)}, {"phoneNumber", Value("+1")}}));
    store("assignments." + b, Value::dictionary({{"assignments", Value::dictionary({{"0", Value("dev-B")}})}}));
    store("device.dev-B", Value::dictionary({{"account", Value(b)}}));
    // The id "elsewhere" is not this device, and that alone has to keep account C from being
    // removed.
    store("phone.services." + c, Value::dictionary({{"primaryDeviceId", Value("elsewhere")}, {"phoneNumber", Value("+2")}}));
    store("assignments." + c, Value::dictionary({{"assignments", Value::dictionary({{"0", Value("dev-C")}})}}));
    store("device.dev-C", Value::dictionary({{"account", Value(c)}}));

    onQueue([&] { relay().cleanupAllAccounts(false); });
    auto storage = PhoneServicesStorage::instance();
    EXPECT_TRUE(storage->copyValue(configKey())) << "the current account stays";
    // dev-A belongs to the current account, so its device record stays along with the
    // configuration.
    EXPECT_TRUE(storage->copyValue(std::string("device.dev-A")));
    EXPECT_FALSE(storage->copyValue("phone.services." + b));
    EXPECT_FALSE(storage->copyValue("assignments." + b));
    // The device record goes with its account, although its own key does not contain the account
    // id.
    EXPECT_FALSE(storage->copyValue(std::string("device.dev-B")));
    EXPECT_TRUE(storage->copyValue("phone.services." + c)) << "another primary's account is its own";
    EXPECT_TRUE(storage->copyValue(std::string("device.dev-C")));
    // The log names the removed account only in redacted form.
    EXPECT_TRUE(psLog->contains("Remainings of account " + drumvel::redactedId(b) + " removed from cloud"));
}

}  // namespace
}  // namespace phone_services_testing
