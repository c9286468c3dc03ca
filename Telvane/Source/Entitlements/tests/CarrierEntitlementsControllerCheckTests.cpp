// The cellular controller's checks: results stored before clients hear of them, the check
// at start with event 136, and the check again on a data attach while a result is open.
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

#include <filesystem>

namespace entitlements::controller_tests {
namespace {

using namespace std::chrono_literals;

// The order matters to clients that read the stored state when the event reaches them: they must
// already find the new result. The handler therefore looks into the keychain from inside the
// event.
TEST_F(ControllerTest, AnsweredResultsAreStoredBeforeClientsHearOfThem) {
    start();
    ASSERT_EQ(transport_->sent.size(), 1u);
    std::vector<std::string> storedAtEvent;
    auto watch = event::entitlements::entitlement_changed.connect(
        [&](EntitlementMask, EntitlementMask, EntitlementMask, EntitlementResults r) {
            // Type 7 is VoWiFi. Events that don't yet carry its Allowed result are passed over.
            if (r.getStatus(7) != Allowed) return;
            std::optional<Value> generic, data;
            if (readKeychainCache("kEntitlementCacheKey", &generic, &data) != kKeychainCacheFound || !generic ||
                !generic->isData()) {
                // Recorded as text instead of failing here, so that the final comparison shows
                // what the handler found.
                storedAtEvent.push_back("nothing stored");
                return;
            }
            const auto& bytes = generic->dataValue();
            // The generic attribute holds the results as an encoded property list, which has to be
            // decoded before the key can be read.
            auto dict = kestros::plist::decode(std::span<const uint8_t>(bytes.data(), bytes.size()));
            storedAtEvent.push_back(dict.ok() ? dict->getString("kFNKCarrierEntitlementKeyVoWiFi").value_or("none")
                                              : "unreadable");
        });
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    watch.disconnect();
    ASSERT_FALSE(storedAtEvent.empty());
    // The first event is the one that counts; a later one could see an item that was stored too
    // late.
    EXPECT_EQ(storedAtEvent.front(), "kFNKCarrierEntitlementResultAllowed");
}

TEST_F(ControllerTest, ChecksSupportedTypesAtStartAndTellsClients) {
    start();
    ASSERT_EQ(transport_->sent.size(), 1u);
    // One action carries both supported types, in the order of their type numbers, 6 and 7.
    EXPECT_EQ(transport_->sent[0].body[0]["entitlement-names"], Json::array({"VoLTE", "VoWiFi"}));
    transport_->answerEntitlements({{"VoLTE", 6101}, {"VoWiFi", 6100}});
    drain();
    auto published = events(kFNKEventCarrierEntitlementsQueryComplete);
    ASSERT_FALSE(published.empty());
    // The last event is compared, as an earlier one may have been published before the answer
    // arrived.
    EXPECT_EQ(published.back(), Value::dictionary({{"kFNKCarrierEntitlementKeyLTE", Value(std::string("kFNKCarrierEntitlementResultForbidden"))},
                                                   {"kFNKCarrierEntitlementKeyVoWiFi", Value(std::string("kFNKCarrierEntitlementResultAllowed"))}}));
    auto view = controller_->getEntitlements();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getString("kFNKCarrierEntitlementKeyVoWiFi"), "kFNKCarrierEntitlementResultAllowed");
    // An unsupported type is left out of the view altogether instead of being shown as unknown.
    EXPECT_FALSE(view->contains("kFNKCarrierEntitlementKeyTethering"));
}

// The driver sends only what is pending on a data attach; a result the server left open is asked
// again only through the controller's own subscription, and a closed one is not.
TEST_F(ControllerTest, DataAttachChecksAgainOnlyWhileAResultIsOpen) {
    start();
    ASSERT_EQ(transport_->sent.size(), 1u);
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6102}});  // VoWiFi stays unknown
    drain();
    writer_->clear();
    event::global::dataAttached.fire();
    drain();
    ASSERT_EQ(transport_->sent.size(), 2u);
    EXPECT_EQ(transport_->sent[1].body[0]["action-name"], "getEntitlement");
    EXPECT_TRUE(writer_->contains("VoWiFi known result is Unknown, entitlements need to be updated")) << writer_->all();

    // Forbidden is a known result just as Allowed is, so after this answer no type is open and the
    // next attach sends nothing.
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6101}});
    drain();
    event::global::dataAttached.fire();
    drain();
    EXPECT_EQ(transport_->sent.size(), 2u);  // the next periodic update lies ahead

    // A controller that is gone is no longer called.
    for (auto& s : transport_->sent) s.completion = nullptr;
    controller_.reset();
    drain();
    event::global::dataAttached.fire();
    drain();
    EXPECT_EQ(transport_->sent.size(), 2u);
}

// Both the carrier and the data domain, with extra entitlement settings.
void writeBothDomains(int64_t supported, std::vector<kestros::plist::Entry> extra) {
    // The supported value is a bit mask with one bit per type number: 0xC0 sets bits 6 and 7,
    // VoLTE and VoWiFi.
    for (const char* domain : {"com.quillon.carrier", "com.quillon.carrier.data"}) {
        const auto path = kestros::root::path(std::string("/var/mobile/Library/Preferences/") + domain + ".plist");
        std::filesystem::create_directories(path.parent_path());
        std::vector<kestros::plist::Entry> entries = {{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                                                      {"SupportedEntitlements", Value::integer(supported)}};
        entries.insert(entries.end(), extra.begin(), extra.end());
        // A failed ASSERT leaves this helper but not the calling test, which goes on with the
        // settings written so far.
        ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", Value::dictionary(entries)}}),
                                              kestros::plist::Format::Xml)
                        .ok());
    }
}

// Runs f on the controller's queue and waits for what it queued.
template <class F>
void onQueue(const std::shared_ptr<CarrierEntitlementsController>& c, F f) {
    // The closure copies both the controller pointer and f, so they outlive this call. Draining
    // also runs the work that f queues, so its effects can be checked as soon as onQueue returns.
    c->queue()->async([c, f] { f(*c); });
    kestros::dispatch::drain();
}

EntitlementResults statuses(std::initializer_list<std::pair<int, EntitlementStatus>> list) {
    EntitlementResults r;
    // Types not in the list keep the default status of a new EntitlementResults.
    for (const auto& [t, s] : list) r.setStatus(t, s);
    return r;
}

// The action names of the last body sent.
std::vector<std::string> lastActions(const Transport& t) {
    std::vector<std::string> out;
    if (t.sent.empty()) return out;
    // An action without a name is kept as an empty string, so the size still equals the number of
    // actions sent.
    for (const auto& e : t.sent.back().body) out.push_back(e.value("action-name", ""));
    return out;
}

// Limits how often an unfinished provisioning can shorten the wait. The counter rises with
// consecutive Provisioning answers, stops new timers beyond five and starts over when an answer
// comes without that status.
TEST_F(ControllerTest, ProvisioningAnswersRecheckSoonerAtMostFiveTimesInARow) {
    writeBothDomains(0xC0, {{"ProvisioningRecheckPeriod", Value::integer(int64_t{30})}});
    start();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    writer_->clear();
    // The answers are handed straight to the controller, one more than the limit. The first five
    // each start the 30 minute timer, with counts 1 to 5, and the sixth meets the limit.
    for (int i = 1; i <= 6; ++i)
        onQueue(controller_, [](CarrierEntitlementsController& c) { c.handleEntitlementQuery_sync(statuses({{7, Provisioning}})); });
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(writer_->contains("Starting a shorter timer for 30 minutes to check for entitlements, current count: " +
                                      std::to_string(i)))
            << i;
    EXPECT_TRUE(writer_->contains("Type VoWiFi get entitlement response is provisioning"));
    EXPECT_TRUE(writer_->contains("Short scheduled checks have hit the allowed max: 5")) << writer_->all();
    // The sixth answer must start no timer; the one from the fifth stays armed and is used below.
    EXPECT_FALSE(writer_->contains("current count: 6"));

    // The timer still armed fires after its period and checks again.
    const size_t before = transport_->sent.size();
    writer_->clear();
    // One minute beyond the period of 30, enough for the remaining timer to fire.
    advance(std::chrono::minutes(31));
    EXPECT_TRUE(writer_->contains("Shorter Entitlements Check Timer has fired")) << writer_->all();
    EXPECT_TRUE(writer_->contains("with reason: CheckEntitlementsReason::kProvisioningTimerExpired"));
    EXPECT_GT(transport_->sent.size(), before);

    // An answer without Provisioning stops the timer and starts the count again.
    writer_->clear();
    onQueue(controller_, [](CarrierEntitlementsController& c) { c.handleEntitlementQuery_sync(statuses({{7, Allowed}})); });
    EXPECT_TRUE(writer_->contains("Stopping shorter timer"));
    // Counting begins at 1 again, which shows that Allowed cleared the count and did not just stop
    // the timer. The log was emptied before, so this is not the line from the first round.
    onQueue(controller_, [](CarrierEntitlementsController& c) { c.handleEntitlementQuery_sync(statuses({{7, Provisioning}})); });
    EXPECT_TRUE(writer_->contains("current count: 1")) << writer_->all();
}

TEST_F(ControllerTest, WithoutARecheckPeriodProvisioningStartsNoShorterTimer) {
    start();
    writer_->clear();
    // Type 6 is VoLTE. The settings used here name no ProvisioningRecheckPeriod, so the answer
    // leads to no early check.
    onQueue(controller_, [](CarrierEntitlementsController& c) { c.handleEntitlementQuery_sync(statuses({{6, Provisioning}})); });
    EXPECT_TRUE(writer_->contains(
        "Not setting a shorter timer as there is no configuration for that in the carrier settings"))
        << writer_->all();
    EXPECT_FALSE(writer_->contains("Starting a shorter timer"));
}

// Two conditions decide what is kept from a set answer: the overall code must be present and be
// 6000, and the status of the type itself may still be translated before it is stored.
TEST_F(ControllerTest, SetEntitlementAnswersMergeOnlyWhenTheServerSucceeded) {
    writeBothDomains(0xC0, {{"ProvisioningRecheckPeriod", Value::integer(int64_t{10})}});
    struct Case {
        const char* what;
        // The server's overall code; without a value the answer is marked as having no status.
        std::optional<int> code;
        EntitlementStatus answered;
        // What the controller holds for VoWiFi afterwards, which can differ from what the server
        // answered.
        EntitlementStatus kept;
        const char* logged;
    };
    // In the first row Requested is stored as Forbidden, since the server gave no decision. The
    // last two rows offer Allowed, yet the type stays Unknown, because the code is 6001 or absent.
    const Case cases[] = {
        {"requested is taken as forbidden", 6000, Requested, Forbidden,
         "No response in set entitlement for type: VoWiFi, assuming forbidden"},
        {"allowed is taken over", 6000, Allowed, Allowed, "Updating Entitlement response for type: VoWiFi to Allowed"},
        {"provisioning starts the shorter timer", 6000, Provisioning, Provisioning,
         "Type VoWiFi set entitlement response is provisioning"},
        {"a failed answer changes nothing", 6001, Allowed, Unknown, "Stopping shorter timer"},
        {"an answer without status changes nothing", std::nullopt, Allowed, Unknown, "Stopping shorter timer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearKeychainCache("kEntitlementCacheKey");  // what the case before stored
        start();
        // 6102 leaves VoWiFi unknown, so a status found there later must come from the set answer,
        // and Unknown shows that nothing was merged.
        transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6102}});
        drain();
        std::vector<std::shared_ptr<const SetEntitlementResults>> fired;
        auto watch = event::entitlements::set_entitlement_result.connect(
            [&](EventCause cause, std::shared_ptr<const SetEntitlementResults> r) {
                EXPECT_EQ(cause, Complete);
                fired.push_back(r);
            });
        auto response = std::make_shared<SetEntitlementResults>();
        response->hasStatus = c.code.has_value();
        // The 0 is a filler for the row without a code, where hasStatus is false.
        response->status = c.code.value_or(0);
        response->statuses[7] = c.answered;
        writer_->clear();
        onQueue(controller_, [response](CarrierEntitlementsController& ctl) { ctl.handleSetEntitlementResponse_sync(Complete, response); });
        watch.disconnect();
        EXPECT_TRUE(writer_->contains(c.logged)) << writer_->all();
        // Ends the test if no answer was fired, before the first element is read.
        ASSERT_EQ(fired.size(), 1u);
        // The fired answer is the server's, untouched.
        EXPECT_EQ(fired[0]->statuses.at(7), c.answered);
        // Merging works on the controller's own results. In the first row the event carries
        // Requested while the controller keeps Forbidden.
        EXPECT_EQ(controller_->copyResults().results.getStatus(7), c.kept);
        if (c.answered == Provisioning) {
            EXPECT_TRUE(writer_->contains("Starting a shorter timer for 10 minutes"));
        }
        // Kept completions are dropped and the list emptied before the controller goes, so that
        // the next round starts with no request left over from this one.
        for (auto& s : transport_->sent) s.completion = nullptr;
        transport_->sent.clear();
        controller_.reset();
        drain();
    }
}

// A mixed request is split: types that can't be set are answered locally with RequestCanceled, and
// the others go to the server.
TEST_F(ControllerTest, SetEntitlementRequestsSendOnlySettableTypes) {
    writeSettings(0xC8);  // Tethering, VoLTE, VoWiFi
    struct Case {
        const char* what;
        std::vector<int> types;
        bool sent;
        // The types expected in the local answer; empty means that no event may be fired at all.
        std::vector<int> answeredAtOnce;
        const char* logged;
    };
    // With types 3 and 7, VoWiFi goes out and Tethering is answered on the spot. With type 3 alone
    // nothing is left to send, while an empty mask causes neither a request nor an event.
    const Case cases[] = {
        {"VoWiFi and Tethering", {3, 7}, true, {3}, "Ignoring Tethering entitlement for 'set entitlement'"},
        {"Tethering alone", {3}, false, {3}, "Ignoring Tethering entitlement for 'set entitlement'"},
        {"an unsupported type is sent all the same", {8}, true, {}, "Drumvel entitlement is not supported"},
        {"an empty mask", {}, false, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        // 6101 makes Tethering forbidden, the status expected below in the local answer.
        transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}, {"tethering", 6101}});
        drain();
        EntitlementMask mask;
        for (int t : c.types) mask.set(t);
        std::vector<std::shared_ptr<const SetEntitlementResults>> fired;
        auto watch = event::entitlements::set_entitlement_result.connect(
            [&](EventCause cause, std::shared_ptr<const SetEntitlementResults> r) {
                EXPECT_EQ(cause, RequestCanceled);
                fired.push_back(r);
            });
        // Taken after the start, so its own query is not counted as one sent by setEntitlement.
        const size_t before = transport_->sent.size();
        writer_->clear();
        controller_->setEntitlement(mask);
        drain();
        watch.disconnect();
        if (c.logged) {
            EXPECT_TRUE(writer_->contains(c.logged)) << writer_->all();
        }
        const bool sent = transport_->sent.size() > before;
        EXPECT_EQ(sent, c.sent);
        if (sent) {
            // The request must be a single set action, with no query added to it.
            EXPECT_EQ(lastActions(*transport_), std::vector<std::string>{"setEntitlement"});
        }
        if (c.answeredAtOnce.empty()) {
            EXPECT_TRUE(fired.empty());
        } else {
            // One event covers the types answered locally.
            ASSERT_EQ(fired.size(), 1u);
            EXPECT_EQ(fired[0]->statuses.size(), c.answeredAtOnce.size());
            EXPECT_EQ(fired[0]->statuses.at(3), Forbidden);  // Tethering's current status
        }
        for (auto& s : transport_->sent) s.completion = nullptr;
        transport_->sent.clear();
        controller_.reset();
        drain();
    }
}

// Callers still get an answer when nothing can be sent: a set request fires its event and a token
// refresh calls back with false, so neither is left waiting.
TEST_F(ControllerTest, WithoutADriverRequestsAreAnsweredAtOnce) {
    std::filesystem::remove(kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist"));
    start();
    ASSERT_FALSE(controller_->primaryDriverForTests());
    std::vector<size_t> setFired;
    auto watch = event::entitlements::set_entitlement_result.connect(
        [&](EventCause, std::shared_ptr<const SetEntitlementResults> r) { setFired.push_back(r->statuses.size()); });
    writer_->clear();
    // 0x88 sets bits 3 and 7, Tethering and VoWiFi, so the single event carries two statuses.
    controller_->setEntitlement(EntitlementMask(0x88));
    drain();
    watch.disconnect();
    EXPECT_TRUE(writer_->contains("no driver"));
    EXPECT_EQ(setFired, std::vector<size_t>{2});
    // Starts without a value, so that a callback that never came differs from one that reported
    // false.
    std::optional<bool> replied;
    controller_->refreshUserAuthToken([&](bool sent) { replied = sent; });
    drain();
    EXPECT_EQ(replied, false);
    EXPECT_TRUE(writer_->contains("Invalid Driver"));
    writer_->clear();
    controller_->querySubscriptionAndUsageStatus(0);
    drain();
    // Type 0 passes the check for carrier support, as the next test shows, but without a driver
    // the query stops before this line is logged.
    EXPECT_FALSE(writer_->contains("Querying subscription, usage status"));
    EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(ControllerTest, UsageQueriesNeedTheCarriersSupportUnlessNoTypeIsNamed) {
    writeSettings(0xC0);  // no SubscriptionAndUsageStatus
    start();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    writer_->clear();
    // A named type needs the carrier's support. Without it the client is told so through an event
    // and no usage query is made.
    controller_->querySubscriptionAndUsageStatus(3);
    drain();
    EXPECT_TRUE(writer_->contains("Subscription and usage status query is not supported"));
    auto answers = events(kFNKEventCarrierAccountInfoAvailable);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].getString("kAccountInfoKeyInformationStatus"), "kAccountInfoKeyInformationStatusNotSupported");
    writer_->clear();
    // Type 0 names no type and is let through even though the carrier's settings list no support.
    controller_->querySubscriptionAndUsageStatus(0);
    drain();
    EXPECT_TRUE(writer_->contains("Querying subscription, usage status")) << writer_->all();
    // Still the one event from the first call: the second query was not turned down.
    EXPECT_EQ(events(kFNKEventCarrierAccountInfoAvailable).size(), 1u);
}

// A client's request leads to traffic only if the type it names is still unknown; known results
// are left to the cache and the timers.
TEST_F(ControllerTest, ClientQueriesCheckOnlyWhatIsStillUnknown) {
    struct Case {
        const char* what;
        std::map<std::string, int> first;  // the answer at start
        const char* name;
        bool sent;
        const char* logged;
    };
    // In the second row VoLTE is unknown but nothing is sent, because the client asked for VoWiFi.
    // With no type known at all, the first row runs a full update instead of a query for the named
    // type.
    const Case cases[] = {
        {"all unknown: a full update", {{"VoLTE", 6102}, {"VoWiFi", 6102}}, "kFNKCarrierEntitlementKeyVoWiFi", true,
         "with reason: CheckEntitlementsReason::kClientInitiated"},
        {"the named one known: nothing asked", {{"VoLTE", 6102}, {"VoWiFi", 6100}}, "kFNKCarrierEntitlementKeyVoWiFi",
         false, "VoWiFi is in a known state"},
        {"the named one unknown", {{"VoLTE", 6102}, {"VoWiFi", 6100}}, "kFNKCarrierEntitlementKeyLTE", true,
         "Entitlement Agent state is unknown, performing query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        transport_->answerEntitlements(c.first);
        drain();
        // The query made at start is already in this number, so the comparison below sees just
        // what the client caused.
        const size_t before = transport_->sent.size();
        writer_->clear();
        controller_->queryEntitlementsForClient(Value::array({Value(std::string(c.name))}));
        drain();
        EXPECT_TRUE(writer_->contains(c.logged)) << writer_->all();
        EXPECT_EQ(transport_->sent.size() > before, c.sent);
        for (auto& s : transport_->sent) s.completion = nullptr;
        transport_->sent.clear();
        controller_.reset();
        drain();
    }
}

TEST_F(ControllerTest, UpdateTimerFollowsTheSupportedTypesAndTheCarriersPeriod) {
    struct Case {
        const char* what;
        int64_t supported;
        std::optional<int64_t> hours;
        const char* logged;
    };
    // 0x220 sets bits 5 and 9, neither of which calls for a periodic check, so no timer is used.
    // The period is given in hours and logged in minutes: 12 gives 720, and a missing value gives
    // 1440, one day.
    const Case cases[] = {
        {"auth-only and voicemail only", 0x220, std::nullopt,
         "No supported entitlement requires periodic update; will not use an update timer"},
        {"no period", 0xC0, std::nullopt, "Setting update period to 1440 minutes"},
        {"twelve hours", 0xC0, 12, "Setting update period to 720 minutes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<kestros::plist::Entry> extra;
        // Without a period the key is left out entirely, so that the controller has to use its
        // default.
        if (c.hours) extra.emplace_back("UpdatePeriod", Value::integer(*c.hours));
        writeBothDomains(c.supported, extra);
        // Cleared before start(), because the period is set and logged while the controller
        // starts.
        writer_->clear();
        start();
        EXPECT_TRUE(writer_->contains(c.logged)) << writer_->all();
        for (auto& s : transport_->sent) s.completion = nullptr;
        transport_->sent.clear();
        controller_.reset();
        drain();
    }
}

TEST_F(ControllerTest, AnExpiredUpdateTimerChecksAgainAndTellsTheCache) {
    writeBothDomains(0xC0, {{"UpdatePeriod", Value::integer(int64_t{1})}});
    int refreshed = 0;
    auto watch = event::entitlements::refreshEntitlementCache.connect([&] { ++refreshed; });
    start();
    transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
    drain();
    const size_t before = transport_->sent.size();
    writer_->clear();
    // Ninety minutes lies between one period of 60 and two of 120, and leaves room for a shift of
    // -300 to 600 s as TimedUpdater applies. One firing is therefore expected, and one refresh.
    advance(std::chrono::minutes(90));
    watch.disconnect();
    EXPECT_TRUE(writer_->contains("Entitlements Timer expired, updating entitlements")) << writer_->all();
    EXPECT_TRUE(writer_->contains("Invalidating Entitlements State with reason CheckEntitlementsReason::kUpdateTimerExpired"));
    EXPECT_EQ(refreshed, 1);
    EXPECT_GT(transport_->sent.size(), before);
}

TEST_F(ControllerTest, PushTokensGoOutOnlyWhenTheCarrierTakesThem) {
    struct Case {
        int64_t supported;
        const char* logged;
    };
    // The two masks differ in bit 4, 0x10, which stands for the carrier taking push tokens: 0xD0
    // has it and 0xC0 does not.
    const Case cases[] = {{0xC0, "UpdatePushToken is not supported"}, {0xD0, "Setting update push token acknowledged"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.supported);
        writeSettings(c.supported);
        start();
        transport_->answerEntitlements({{"VoLTE", 6100}, {"VoWiFi", 6100}});
        drain();
        writer_->clear();
        controller_->updatePushToken("cHVzaC10b2tlbg==");
        drain();
        // The acknowledgement is passed in directly, so its log line doesn't depend on the
        // transport answering.
        onQueue(controller_, [](CarrierEntitlementsController& ctl) { ctl.handleUpdatePushTokenResult_sync(true); });
        if (c.supported & 0x10) {
            EXPECT_TRUE(writer_->contains("Setting update push token acknowledged: true")) << writer_->all();
            EXPECT_FALSE(writer_->contains("UpdatePushToken is not supported"));
        } else {
            EXPECT_TRUE(writer_->contains(c.logged)) << writer_->all();
        }
        // Checked in both rounds, since the token must stay out of the log whether it is sent or
        // refused.
        EXPECT_FALSE(writer_->contains("cHVzaC10b2tlbg==")) << "the token is never logged";
        for (auto& s : transport_->sent) s.completion = nullptr;
        transport_->sent.clear();
        controller_.reset();
        drain();
    }
}

}  // namespace
}  // namespace entitlements::controller_tests
