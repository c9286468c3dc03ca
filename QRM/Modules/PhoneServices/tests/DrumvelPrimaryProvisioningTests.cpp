// Relay calling on the primary, provisioning with the carrier: the invalidation before the first
// configuration, get-provisioning and the configuration with one sealed slot per token.
#include <gtest/gtest.h>

#include <functional>

#include "QRM/Modules/PhoneServices/tests/DrumvelPrimaryProvisioningFixture.h"

// Inside the fixture's namespace: gtest wants one fixture type per suite across the files.
namespace phone_services_testing {
namespace {

TEST_F(DrumvelPrimaryProvisioningTest, InvalidationThenGetProvisioningBuildsOneSealedSlotPerCredentialSet) {
    readyForSetUp();
    ASSERT_EQ(setRequests.size(), 1u) << "the account's old credentials are disabled first";
    // A request without a username is the disabling form. No get-provisioning may go out before it
    // is answered.
    EXPECT_FALSE(setRequests[0].username);
    EXPECT_TRUE(psLog->contains("account invalidation required - defer Drumvel configuration"));
    EXPECT_TRUE(getRequests.empty());

    // The successful answer alone moves the set-up on: the get request is sent within this call's
    // drain, with no further event.
    answerSet(STATUS_SUCCESS);
    EXPECT_FALSE(relay().invalidationNeeded());
    // The requested mask has a single bit set, 0x100 being 1 shifted left by 8.
    ASSERT_EQ(getRequests, std::vector<uint32_t>{0x100u});
    EXPECT_TRUE(relay().awaitingGetProvisioning());
    EXPECT_FALSE(relay().isActive()) << "left as it is while the request is out";

    // Secrets follow tokens and slots follow credential sets. The three default tokens and two
    // sets therefore give three secrets and two slots, which leaves one secret without a slot.
    answerGet(STATUS_SUCCESS, 2);
    EXPECT_TRUE(psLog->contains("got 2 set(s) of IMS credentials for secondary devices"));
    EXPECT_EQ(psLog->count("Drumvel account " + drumvel::redactedId(account()) + " created and pushed into cloud"), 1u);
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg);
    auto secrets = relay().copySlotSecrets();
    ASSERT_EQ(secrets.size(), 3u) << "one secret per service token";
    const Value* slots = cfg->get("cfgSlots");
    ASSERT_TRUE(slots && slots->isArray());
    ASSERT_EQ(slots->size(), 2u) << "one slot per credential set";
    EXPECT_EQ(*cfg->get("cfgs"), Value::array({}));
    // With slots per device no master token is published; the test with the carrier switch turned
    // off shows the opposite form.
    EXPECT_FALSE(cfg->get("masterToken"));
    // Slot i is put together from item i of each list in the carrier's answers. For i = 1 that is
    // tok-1, sub-1, gw-1 and user-1. The index 1 - i picks the other slot's secret and is valid
    // only because i stays below 2.
    for (size_t i = 0; i < 2; ++i) {
        auto opened = decodePropertyList(slots->elements()[i], secrets[i]);
        ASSERT_TRUE(opened && opened->isDictionary()) << i;
        EXPECT_EQ(*opened->get("token"), Value("tok-" + std::to_string(i)));
        EXPECT_EQ(*opened->get("slotId"), Value(std::to_string(i)));
        EXPECT_EQ(*opened->get("subscriberId"), Value("sub-" + std::to_string(i)));
        EXPECT_EQ(*opened->get("gatewayUsername"), Value("gw-" + std::to_string(i)));
        EXPECT_EQ(*opened->get("imsIndividualCredentials")->get("username"),
                  Value("user-" + std::to_string(i) + "@ims.example"));
        EXPECT_FALSE(decodePropertyList(slots->elements()[i], secrets[1 - i])) << "a slot opens only with its own secret";
    }
    // The published keys in order, with the account's carrier values.
    std::vector<std::string> keys;
    // The order of the entries is compared as well as their names, so a key that is added or moved
    // in the published configuration has to be changed here too.
    for (auto& [k, v] : cfg->entries()) keys.push_back(k);
    const std::vector<std::string> expectedOrder = {"phoneNumber", "primaryDeviceId", "primarySubscriberId",
                                                    "entitlementUrl", "imsCommonCredentials", "cfgSlots", "cfgs",
                                                    "CBRoot", "FonikaVersion", "emergencyNumbers", "carrierBundleName",
                                                    "carrierMCC", "carrierMNC", "ver", "ts"};
    EXPECT_EQ(keys, expectedOrder);
    EXPECT_EQ(*cfg->get("primaryDeviceId"), Value(kDevice));
    EXPECT_EQ(*cfg->get("carrierMCC"), Value("310"));
    // The sources give the emergency numbers under the integer 0, while the configuration carries
    // the string key "0".
    EXPECT_EQ(*cfg->get("emergencyNumbers"), Value::dictionary({{"0", Value::array({Value("911"), Value("112")})}}));
    EXPECT_TRUE(psLog->contains("EmergencyNumbers: {0: [911, 112]}"));
    EXPECT_EQ(crypto->resyncs, 1);

    EXPECT_TRUE(relay().isActive()) << "configured in this evaluation: active at once";
    EXPECT_EQ(alerts.size(), 1u);
    // A refresh with nothing changed must not raise the availability alert a second time.
    onQueue([&] { relay().serviceRefresh(false, false); });
    EXPECT_EQ(alerts.size(), 1u);
    // The scan comes last so that it covers the log of the whole set-up. SECRETPASS is the common
    // start of the fixture's SIP passwords, and tok-1 stands for the service tokens.
    for (const auto& line : psLog->lines()) {
        EXPECT_EQ(line.find("SECRETPASS"), std::string::npos) << line;
        EXPECT_EQ(line.find("tok-1"), std::string::npos) << line;
    }
}

TEST_F(DrumvelPrimaryProvisioningTest, MoreCredentialSetsThanTokensStopAtTheLastToken) {
    // Sets 0 and 1 take the two tokens and set 2 is left out. The configuration is still published
    // with the slots that could be filled.
    provisionAccount(3, {"tok-0", "tok-1"});
    EXPECT_TRUE(psLog->contains("Not enough tokens - used 2 and skipped rest of the IMS credentials"));
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->get("cfgSlots")->size(), 2u);
    EXPECT_EQ(relay().copySlotSecrets().size(), 2u);
}

TEST_F(DrumvelPrimaryProvisioningTest, WithoutPerDeviceInformationTheSecondariesGetTheMasterToken) {
    // Set before the set-up starts, so the value is already in force when the configuration is
    // built.
    carrier["com.quillon.carrier/PrimaryDeviceGetsProvisioningInformation"] = Value(false);
    readyForSetUp();
    answerSet(STATUS_SUCCESS);
    // No credential sets are needed here: the configuration is published from the tokens alone.
    event::entitlements::get_provisioning_update.fire(entitlements::Complete, provisioning(STATUS_SUCCESS, 0));
    drain();
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg);
    // Of the three default tokens the first one becomes the master token.
    EXPECT_EQ(*cfg->get("masterToken"), Value("tok-0"));
    EXPECT_FALSE(cfg->get("cfgSlots"));
    // The key is absent altogether, whereas the form with slots publishes an empty array under it.
    EXPECT_FALSE(cfg->get("cfgs"));
    EXPECT_TRUE(relay().copySlotSecrets().empty());
}

// Each case sends one request and answers it with a cause and a code, then looks at two results:
// whether the request still counts as outstanding and what the throttle allows next. The cases
// share one control, so the loop resets the throttle between them.
TEST_F(DrumvelPrimaryProvisioningTest, GetProvisioningAnswersByCode) {
    struct Case {
        entitlements::EventCause cause;
        int code;
        bool withEntry;
        bool stillAwaiting;
        int32_t throttleState;  // 0 free, 1 waiting after a temporary failure, 2 blocked
        const char* line;
    };
    // An attempt that failed keeps the request open, so the loop leaves that row before comparing
    // its throttle state. Code 6007 leaves the throttle free, an expired service token blocks it,
    // and the remaining rows wait, including a success that brings no entry.
    const Case cases[] = {
        {entitlements::AttemptFailed, 0, true, true, 0, nullptr},
        {entitlements::Complete, 6007, true, false, 0, "response code"},
        {entitlements::Complete, STATUS_TEMPORARY_FAILURE, true, false, 1, "Carrier reported temporary failure, need to retry"},
        {entitlements::Complete, STATUS_MAX_DEVICES_REACHED, true, false, 1, "Carrier reported temporary failure, need to retry"},
        {entitlements::Complete, STATUS_SRVCTOKEN_EXPIRED, true, false, 2, "Service token is expired"},
        {entitlements::Complete, STATUS_SUCCESS, false, false, 1, "response code"},
        {entitlements::RequestFailed, 0, true, false, 1, "Evaluating Get Provisiong Data Update ==(cause:RequestFailed)"},
    };
    // The invalidation has to be answered first, or the control would hold back its get requests.
    readyForSetUp();
    answerSet(STATUS_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cause " << c.cause << " code " << c.code);
        // The previous case may have left the throttle waiting or blocked. Without the reset that
        // state would carry over into this case's result.
        onQueue([&] { primary->throttle().reset(); });
        onQueue([&] { relay().requestProvisioningURL(); });
        ASSERT_TRUE(relay().awaitingGetProvisioning());
        // Zero sets keep the credential list empty, so no row can lead to a configuration and the
        // same check holds for the whole table.
        auto r = std::make_shared<entitlements::GetProvisioningResults>(*provisioning(c.code, 0, c.withEntry));
        event::entitlements::get_provisioning_update.fire(c.cause, r);
        drain();
        if (c.line) {
            EXPECT_TRUE(psLog->contains(c.line));
        }
        EXPECT_FALSE(relay().copyMainConfig()) << "no credentials, no configuration";
        if (c.stillAwaiting) {
            EXPECT_TRUE(relay().awaitingGetProvisioning());
            continue;
        }
        // Code 6007 ends in state 0 and a new request is already out; a temporary failure ends in
        // state 1 and nothing is outstanding.
        EXPECT_EQ(primary->throttle().state(), c.throttleState);
        // A throttle that is free lets the evaluation ask again at once.
        EXPECT_EQ(relay().awaitingGetProvisioning(), c.throttleState == 0);
    }
}

// Publishes one configuration, then stores variants of it and asks isAuthResponseChanged about
// different token lists. The tokens are compared with what the slots contain once opened, not just
// with the number of slots.
TEST_F(DrumvelPrimaryProvisioningTest, ATokenAnswerIsComparedWithThePublishedSlots) {
    provisionAccount(2, {"tok-0", "tok-1", "tok-2"});
    const auto published = relay().copyMainConfig();
    ASSERT_TRUE(published);
    const auto secrets = relay().copySlotSecrets();
    ASSERT_EQ(secrets.size(), 3u);
    auto storage = PhoneServicesStorage::instance();
    // The published configuration with slot 0 replaced (none: as published).
    auto withSlot0 = [&](std::optional<Value> slot0) {
        kestros::plist::Dictionary cfg(*published);
        if (slot0) {
            kestros::plist::Array slots(*published->get("cfgSlots"));
            slots.set(0, *slot0);
            cfg.set("cfgSlots", slots.freeze());
        }
        return cfg.freeze();
    };
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
        std::optional<Value> slot0;
        bool perDevice;
        bool changed;
        const char* line;
    };
    // Two slots and three secrets are published, so a single token is too few, while three or four
    // tokens leave spare ones and count as unchanged. With tok-9 in second place slot 0 still
    // matches and slot 1, which holds tok-1, does not. Three stray bytes fail to open; a sealed
    // plain string opens with secret 0 but is no dictionary, hence the different log line. The
    // last two rows compare master tokens: none is published, so tok-0 differs and an empty list
    // agrees.
    const Case cases[] = {
        {"as published", {"tok-0", "tok-1", "tok-2"}, std::nullopt, true, false, nullptr},
        {"extra tokens are new capacity", {"tok-0", "tok-1", "tok-2", "tok-3"}, std::nullopt, true, false, nullptr},
        {"fewer tokens than slots", {"tok-0"}, std::nullopt, true, true, "too many slots in config, tokens:1 ? slots:2 ? slot keys:3"},
        {"a slot's token renewed", {"tok-0", "tok-9", "tok-2"}, std::nullopt, true, true, "token for slot 1 doesn't match"},
        {"a slot that does not open", {"tok-0", "tok-1"}, Value::data({1, 2, 3}), true, true,
         "drumvel config for slot 0 is of incorrect format"},
        {"a slot that is no dictionary", {"tok-0", "tok-1"}, encodePropertyList(Value("plain"), secrets[0]), true, true,
         "drumvel config for slot 0 is incomplete"},
        {"no master token published", {"tok-0"}, std::nullopt, false, true, "master token is not equal"},
        {"neither master nor first token", {}, std::nullopt, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        carrier["com.quillon.carrier/PrimaryDeviceGetsProvisioningInformation"] = Value(c.perDevice);
        // Writing the configuration anew for each row also undoes the damage done to slot 0 by the
        // row before.
        storage->setValue(configKey(), withSlot0(c.slot0), true);
        // The stored set matches: only the published configuration is compared.
        storage->setValue(drumvel::kLocalAuthPrefix + account(), Value(drumvel::renderServiceTokens(c.tokens)), true);
        // The count is taken beforehand because the log keeps growing across rows; exactly one new
        // line must appear.
        const size_t before = c.line ? psLog->count(c.line) : 0;
        // Starts as the opposite of the expected result, so the check fails if the queued block
        // never runs.
        bool changed = !c.changed;
        onQueue([&] { changed = relay().isAuthResponseChanged(authAnswer(c.tokens)); });
        EXPECT_EQ(changed, c.changed);
        if (c.line) {
            EXPECT_EQ(psLog->count(c.line), before + 1);
        }
    }
    // provisionAccount already delivered a token answer, so the checks in the table all come after
    // the first one.
    EXPECT_FALSE(relay().invalidationForced()) << "only the first check after start-up is suspicious";
}

// Each case goes through the same steps: a refresh that finds nothing to do, one change, and a
// refresh that must ask the carrier again. The old configuration stays in use until the answer
// replaces it.
TEST_F(DrumvelPrimaryProvisioningTest, APublishedConfigurationIsRebuiltForEachKindOfMismatch) {
    provisionAccount(2, {"tok-0", "tok-1", "tok-2"});
    auto storage = PhoneServicesStorage::instance();
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* line;
    };
    // The last case leaves the stored token set differing: it stays last.
    const Case cases[] = {
        {"a new carrier bundle", [&] { carrierBundle = "Carrier_2"; }, "CB mismatch, reprovisioning required"},
        {"an older schema",
         [&] {
             // Only the version is altered in a copy of the current configuration, so the schema
             // is the one thing that no longer matches.
             kestros::plist::Dictionary cfg(*relay().copyMainConfig());
             cfg.set("ver", Value("1.0"));
             storage->setValue(configKey(), cfg.freeze(), true);
         },
         "Schema version changed - reprovisioning required"},
        {"another token set stored",
         [&] {
             // The stored set now holds a single token, old, while the carrier's last answer had
             // three.
             storage->setValue(drumvel::kLocalAuthPrefix + account(), Value(drumvel::renderServiceTokens({"old"})), true);
         },
         "Tokens or credentials mismatch, reprovisioning required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This first refresh shows that the previous case was settled by its answer. Without it, a
        // request left over from that case could pass for the effect of this change.
        onQueue([&] { relay().serviceRefresh(false, false); });
        ASSERT_FALSE(relay().awaitingGetProvisioning()) << "nothing to rebuild before the change";
        const size_t asked = getRequests.size();
        c.change();
        onQueue([&] { relay().serviceRefresh(false, false); });
        EXPECT_TRUE(psLog->contains(c.line));
        EXPECT_EQ(getRequests.size(), asked + 1) << "the carrier is asked for the credentials again";
        EXPECT_TRUE(relay().isActive()) << "the published configuration serves until the new one";
        // The answer publishes a configuration with the current bundle and schema, from which the
        // next case starts.
        answerGet(STATUS_SUCCESS, 2);
    }
}

// Covers two rules for a token answer: one without a list is dropped whole, and the first list
// that differs from the stored one forces an invalidation instead of replacing it.
TEST_F(DrumvelPrimaryProvisioningTest, AnAnswerWithoutTokensIsNotKeptAndTheFirstChangedSetIsSuspicious) {
    onQueue([&] { relay().handlePhoneNumberAvailable(std::string(kNumber)); });
    entitlements::AuthenticationResponseData noTokens = authAnswer({});
    // authAnswer with no tokens still gives an empty list, so the field has to be reset to have
    // none. The subscriber ids and gateway logins remain, yet the answer is not kept.
    noTokens.serviceTokens.reset();
    event::entitlements::authentication_response_data.fire(noTokens);
    drain();
    EXPECT_TRUE(psLog->contains("no Tokens in authentication response data provided"));
    EXPECT_FALSE(relay().authenticationResponse());

    // A set stored before this start that differs from the carrier's: invalidation, not stored.
    PhoneServicesStorage::instance()->setValue(drumvel::kLocalAuthPrefix + account(),
                                               Value(drumvel::renderServiceTokens({"old"})), true);
    // The stored set is old and the carrier now says new-0. The earlier answer without tokens has
    // not used up the first check, so this one is still treated as suspicious, and the stored set
    // stays as evidence of the difference.
    authenticate({"new-0"});
    EXPECT_TRUE(psLog->contains("Detected suspicious change of tokens - invoke reprovisioning for security reasons"));
    EXPECT_TRUE(relay().invalidationForced());
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalAuthPrefix + account(), true),
              Value(drumvel::renderServiceTokens({"old"})));
    // A successful invalidation lifts it; then the next answer is stored.
    entitle(entitlements::Allowed);
    // Success of the set-provisioning is what clears the forced state.
    answerSet(STATUS_SUCCESS);
    EXPECT_FALSE(relay().invalidationForced());
    // new-1 differs from the stored old just as new-0 did, but it is no longer the first check, so
    // it is accepted and overwrites the stored set.
    authenticate({"new-1"});
    EXPECT_EQ(PhoneServicesStorage::instance()->copyValue(drumvel::kLocalAuthPrefix + account(), true),
              Value(drumvel::renderServiceTokens({"new-1"})));
}

}  // namespace
// The carrier may answer before the phone services are made: a control made afterwards starts
// from that answer, as if the event had reached it, and the same answer announced again later is
// no change.
TEST_F(DrumvelPrimaryProvisioningTest, AControlMadeAfterTheCarrierAnsweredStartsFromTheAnswer) {
    // The primary from SetUp has to go, and its queued work has to finish, because this test needs
    // a control that has not been started yet.
    primary.reset();
    drain();
    primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
    // The relay control exists once the primary is constructed, but the source must be replaced
    // before init_sync, which is where the start picks up the earlier answer.
    relay().authenticationResponseSource = [] {
        return std::optional<entitlements::AuthenticationResponseData>(authAnswer({"early-0", "early-1"}));
    };
    onQueue([&] { primary->init_sync(); });
    drain();
    EXPECT_TRUE(psLog->contains("Evaluating Authentication Response"));
    ASSERT_TRUE(relay().authenticationResponse());
    EXPECT_EQ(relay().authenticationResponse()->serviceTokens,
              std::optional<std::vector<std::string>>(std::vector<std::string>{"early-0", "early-1"}));

    // Without an earlier answer the control waits for the event.
    primary.reset();
    drain();
    primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
    // An empty optional means the carrier has not answered yet. The start then leaves the control
    // without a response, and the later event must still reach it.
    relay().authenticationResponseSource = [] { return std::optional<entitlements::AuthenticationResponseData>(); };
    onQueue([&] { primary->init_sync(); });
    drain();
    EXPECT_FALSE(relay().authenticationResponse());
    authenticate({"late-0"});
    ASSERT_TRUE(relay().authenticationResponse());
}

}  // namespace phone_services_testing
