#include "PushTestSupport.h"

#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLURLSession.h"

namespace keyvard::testing {
namespace {

constexpr const char* kAltDSID = "001877.brennhalde";

class CheckInTest : public PushTest {
protected:
    void SetUp() override {
        PushTest::SetUp();
        kestros::device::setAnswerForTests("InternationalMobileEquipmentIdentity", Value("356938035643809"));
        kestros::device::setAnswerForTests("PhoneNumber", Value("+41 79 555 01 23"));
        kestros::device::setAnswerForTests("MobileEquipmentIdentifier", Value("35693803564380"));
        kestros::device::setAnswerForTests("IntegratedCircuitCardIdentity", Value("8941000000000000001"));
        kestros::device::setAnswerForTests("DeviceColor", Value("1"));
        kestros::device::setAnswerForTests("DeviceEnclosureColor", Value("2"));
        account = addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-token-secret", {1, 4, 9});
        ASSERT_TRUE(account);
    }
    std::shared_ptr<VRLQuillonIDCheckInHelperService> service() { return VRLQuillonIDCheckInHelperService::sharedService(); }

    acct::VRLAccountPtr account;
};

TEST_F(CheckInTest, LivenessCarriesTheDeviceTheTokenAndTheNamedServicesInTableOrder) {
    device()->setHasBeenUnlockedSinceLastCheckIn(true);
    Outcome done;
    service()->performLivenessCheckInForAccount(account, "0a1b2c", done.completion());
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(done.success);
    EXPECT_FALSE(done.error);

    auto requests = server->requests(acct::VRLURLBagKeyCheckInURL);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].header(acct::VRLHeaderDeviceID));
    EXPECT_TRUE(requests[0].header(acct::VRLHeaderClientInfo));
    EXPECT_TRUE(requests[0].header(acct::VRLHeaderAuthorization));
    const Value body = requests[0].bodyValue();
    EXPECT_EQ(keysOf(body), (std::vector<std::string>{"Header", "Request"}));
    EXPECT_EQ(body["Header"].size(), 0u);
    const Value r = body["Request"];
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{"ut", "event", "sn", "imei", "dn", "ptkn", "meid", "iccid", "dc",
                                                   "dec", "pn", "loc", "services"}))
        << "entries absent on this device are left out, the others keep their order";
    EXPECT_EQ(r.getInt("ut"), 1);
    EXPECT_EQ(r.getString("event"), "liveness");
    EXPECT_EQ(r.getString("imei"), "356938035643809");
    EXPECT_EQ(r.getString("ptkn"), "0a1b2c");
    EXPECT_EQ(r["services"], Value::array({Value("nimbrel"), Value("notarel")})) << "type 9 has no server name";
    EXPECT_TRUE(logged("Posting active services as:"));
    EXPECT_FALSE(logged("hb-token-secret"));
    EXPECT_FALSE(logged("0a1b2c"));
    EXPECT_FALSE(device()->hasBeenUnlockedSinceLastCheckIn());
}

TEST_F(CheckInTest, WithoutAPushTokenLivenessSaysSoAndSignOutsCarryNoTokenEntry) {
    kestros::device::setAnswerForTests("InternationalMobileEquipmentIdentity", std::nullopt);
    Outcome liveness, all, one;
    service()->performLivenessCheckInForAccount(account, std::nullopt, liveness.completion());
    ASSERT_TRUE(liveness.wait());
    service()->reportFinalSignOutEventForAccount(account, all.completion());
    ASSERT_TRUE(all.wait());
    service()->reportSignOutEventForService(4, account, one.completion());
    ASSERT_TRUE(one.wait());
    EXPECT_TRUE(liveness.success && all.success && one.success);

    auto sent = checkIns();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].getBool("noptkn"), true);
    EXPECT_FALSE(sent[0].contains("ptkn"));
    EXPECT_FALSE(sent[0].contains("imei")) << "a device without a cellular radio";
    EXPECT_TRUE(logs().contains("No push token available for check-in!"));

    EXPECT_TRUE(loggedAt(logs(), "reportFinalSignOutEventForAccount", 7,
                         "Reporting global signout to Tessary for " + account->description()));
    EXPECT_TRUE(loggedAt(logs(), "reportSignOutEventForService", 7,
                         "Reporting signout for service 4 with account " + account->description()));

    EXPECT_EQ(sent[1].getString("event"), "signout-all");
    EXPECT_FALSE(sent[1].contains("services")) << "even though the account still has marks";
    EXPECT_EQ(sent[2].getString("event"), "signout-notarel");
    EXPECT_TRUE(sent[2].contains("services"));
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(sent[i].contains("ptkn"));
        EXPECT_FALSE(sent[i].contains("noptkn"));
    }
}

TEST_F(CheckInTest, MarksWithoutServerNamesGiveAnEmptyListAndNoMarksNoList) {
    auto unnamed = addTessaryAccount("otto@vorland.example", "001877.vorland", "hb-2", {7, 9});
    auto unmarked = addTessaryAccount("ida@vorland.example", "001877.ida", "hb-3", {});
    Outcome a, b;
    service()->performLivenessCheckInForAccount(unnamed, "aa", a.completion());
    ASSERT_TRUE(a.wait());
    service()->performLivenessCheckInForAccount(unmarked, "aa", b.completion());
    ASSERT_TRUE(b.wait());
    auto sent = checkIns();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["services"], Value::array({}));
    EXPECT_FALSE(sent[1].contains("services"));
}

TEST_F(CheckInTest, ACheckInThatCannotBeBuiltFailsWithoutSendingOrClearingTheFlag) {
    device()->setHasBeenUnlockedSinceLastCheckIn(true);
    auto noAltDSID = addTessaryAccount("nils@vorland.example", std::nullopt, "hb-4", {1});
    auto noHeartbeat = addTessaryAccount("mara@vorland.example", "001877.mara", std::nullopt, {1});
    struct Case {
        const char* name;
        std::function<void(Outcome&)> run;
        int64_t code;
    };
    const Case cases[] = {
        {"unknown service", [&](Outcome& o) { service()->reportSignOutEventForService(9, account, o.completion()); },
         acct::VRLErrorInvalidServiceType},
        {"no altDSID", [&](Outcome& o) { service()->performLivenessCheckInForAccount(noAltDSID, "aa", o.completion()); },
         acct::VRLErrorMissingAltDSID},
        {"no heartbeat token",
         [&](Outcome& o) { service()->performLivenessCheckInForAccount(noHeartbeat, "aa", o.completion()); },
         acct::VRLErrorNoHeartbeatToken},
        {"no check-in URL",
         [&](Outcome& o) {
             setBagEntry(acct::VRLURLBagKeyCheckInURL, std::nullopt);
             service()->performLivenessCheckInForAccount(account, "aa", o.completion());
         },
         acct::VRLErrorMissingURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o;
        c.run(o);
        if (c.code == acct::VRLErrorInvalidServiceType) {
            std::lock_guard l(o.m);
            EXPECT_EQ(o.calls, 1) << "completed at once, on the caller's thread";
        }
        ASSERT_TRUE(o.wait());
        EXPECT_FALSE(o.success);
        EXPECT_TRUE(acct::vrl_isError(o.error, c.code));
    }
    EXPECT_TRUE(logged("Invalid service 9 for reporting"));
    EXPECT_TRUE(logged("Verilo account altDSID is missing."));
    EXPECT_TRUE(server->requests(acct::VRLURLBagKeyCheckInURL).empty());
    EXPECT_TRUE(device()->hasBeenUnlockedSinceLastCheckIn());
}

TEST_F(CheckInTest, AnAnswerOtherThan200OrATransportFailureFailsAndStillClearsTheFlag) {
    struct Case {
        const char* name;
        IdentityServer::Answer answer;
        bool transport;
    };
    IdentityServer::Answer dropped;
    dropped.drop = true;
    const Case cases[] = {
        {"204", IdentityServer::Answer::plist(204, Value::dictionary({})), false},
        {"500", IdentityServer::Answer::plist(500, Value::dictionary({})), false},
        {"connection dropped", dropped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device()->setHasBeenUnlockedSinceLastCheckIn(true);
        server->queueAnswer(acct::VRLURLBagKeyCheckInURL, c.answer);
        Outcome o;
        service()->performLivenessCheckInForAccount(account, "aa", o.completion());
        ASSERT_TRUE(o.wait());
        EXPECT_FALSE(o.success);
        ASSERT_TRUE(o.error);
        if (c.transport) EXPECT_TRUE(acct::vrl_isURLLoadingError(*o.error));
        else EXPECT_TRUE(acct::vrl_isError(o.error, acct::VRLErrorRequestFailed));
        EXPECT_FALSE(device()->hasBeenUnlockedSinceLastCheckIn());
    }
    EXPECT_TRUE(logged("Check-in completed with HTTP status code: 204"));
    EXPECT_TRUE(logged("Check-in request failed! Error:"));
}

TEST_F(CheckInTest, ABatchChecksInEveryAccountInTurnAndGoesOnPastAFailure) {
    auto second = addTessaryAccount("mara@vorland.example", "001877.mara", std::nullopt, {1});
    auto third = addTessaryAccount("ida@vorland.example", "001877.ida", "hb-3", {2});
    service()->performLivenessCheckInForAccounts({account, second, third}, std::string("ff00"));
    // Returns only once all have finished.
    auto sent = server->requests(acct::VRLURLBagKeyCheckInURL);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bodyValue()["Request"]["services"], Value::array({Value("nimbrel"), Value("notarel")}));
    EXPECT_EQ(sent[1].bodyValue()["Request"]["services"], Value::array({Value("melodelstore")}));
    EXPECT_EQ(logs().count("Performing liveness check-in with account:"), 3u);
    EXPECT_EQ(logs().count("Liveness check-in succeeded for account"), 2u);
    EXPECT_TRUE(logged("Liveness check-in failed for account"));
}

TEST_F(CheckInTest, TheAuthorizationCarriesTheHeartbeatTokenTheServerIssued) {
    IdentityServer::Account known;
    known.username = "wendel@brennhalde.example";
    known.password = "quarry-4-lantern";
    known.altDSID = "001877.wendel";
    server->addAccount(known);
    server->signInHeaders(known.username);
    const std::string issued = server->issuedTokens(known.username)->heartbeatToken;
    auto signedIn = addTessaryAccount(known.username, known.altDSID, issued, {1});

    using C = IdentityServer::Request::Credentials;
    auto checkIn = [&] {
        server->clearRequests();
        Outcome o;
        service()->performLivenessCheckInForAccount(signedIn, "aa", o.completion());
        EXPECT_TRUE(o.wait());
        auto requests = server->requests(acct::VRLURLBagKeyCheckInURL);
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? IdentityServer::Request{} : requests[0];
    };
    auto sent = checkIn();
    EXPECT_EQ(sent.credentials, C::Valid);
    EXPECT_EQ(sent.credentialsAccount, known.username);

    // A newer sign-in elsewhere replaced the token: the server no longer takes the stored one.
    server->signInHeaders(known.username);
    sent = checkIn();
    EXPECT_EQ(sent.credentials, C::Invalid);
    EXPECT_EQ(sent.credentialsAccount, "");
    EXPECT_FALSE(logged(issued));
}

// The batch holds the check-in queue while each check-in waits for the server: each check-in
// reaches the server only once the one before it has completed, and a single check-in queued
// meanwhile goes out after the whole batch.
TEST_F(CheckInTest, ASingleCheckInQueuedDuringABatchGoesOutAfterTheBatch) {
    auto second = addTessaryAccount("mara@vorland.example", "001877.mara", "hb-2", {2});
    auto third = addTessaryAccount("ida@vorland.example", "001877.ida", "hb-3", {3});
    auto single = addTessaryAccount("otto@vorland.example", "001877.otto", "hb-4", {5});

    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
        // Per check-in as it arrived: how many batch check-ins had completed by then.
        std::vector<size_t> completedBefore;
    };
    auto hold = std::make_shared<Hold>();
    auto completed = [this] { return logs().count("Liveness check-in succeeded for account"); };
    server->setScript([hold, completed](const IdentityServer::Request& r) -> std::optional<IdentityServer::Answer> {
        if (r.route != acct::VRLURLBagKeyCheckInURL) return std::nullopt;
        const size_t done = completed();
        std::unique_lock l(hold->m);
        hold->completedBefore.push_back(done);
        // The first one is answered only once the single check-in has been queued.
        if (hold->completedBefore.size() == 1) hold->cv.wait_for(l, kLimit, [&] { return hold->released; });
        return std::nullopt;
    });

    std::thread batch([&] { service()->performLivenessCheckInForAccounts({account, second, third}, std::string("ff00")); });
    EXPECT_TRUE(server->waitForRequests(1, kLimit));
    Outcome o;
    service()->performLivenessCheckInForAccount(single, "ff00", o.completion());
    {
        std::lock_guard l(hold->m);
        hold->released = true;
        hold->cv.notify_all();
    }
    batch.join();
    EXPECT_EQ(completed(), 3u) << "the batch returns only once all its check-ins have completed";
    ASSERT_TRUE(o.wait());
    EXPECT_TRUE(o.success);
    server->setScript(nullptr);

    {
        std::lock_guard l(hold->m);
        EXPECT_EQ(hold->completedBefore, (std::vector<size_t>{0, 1, 2, 3}));
    }
    std::vector<Value> services;
    for (const auto& r : checkIns()) services.push_back(r["services"]);
    EXPECT_EQ(services, (std::vector<Value>{Value::array({Value("nimbrel"), Value("notarel")}),
                                            Value::array({Value("melodelstore")}), Value::array({Value("marvesta")}),
                                            Value::array({Value("visoral")})}));
}

TEST(CheckInServerNames, EachServiceTypeHasItsServerNameAndOthersNone) {
    const struct {
        int32_t type;
        std::optional<std::string> name;
    } cases[] = {
        {1, "nimbrel"}, {2, "melodelstore"}, {3, "marvesta"}, {4, "notarel"}, {5, "visoral"},
        {6, "zindora"}, {0, std::nullopt},   {7, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VRLQuillonIDCheckInHelperService::_serverFriendlyNameForService(c.type), c.name) << c.type;
}

}  // namespace
}  // namespace keyvard::testing
