#include "PushTestSupport.h"

#include "keyvard/Daemon/VRLClient.h"
#include "keyvard/Daemon/VRLQuillonIDAuthenticationService.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/qpc/Interface.h"

namespace keyvard::testing {
namespace {

namespace qpc = kestros::qpc;
constexpr const char* kAltDSID = "001877.brennhalde";
constexpr const char* kService = "com.example.keyvard.marks-test";

// Accepts every connection and keeps the server's end of the last one.
struct Acceptor : qpc::ListenerDelegate {
    std::mutex m;
    std::condition_variable cv;
    qpc::ObjectConnection::Ptr accepted;
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) override {
        connection->resume();
        std::lock_guard l(m);
        accepted = connection;
        cv.notify_all();
        return true;
    }
};

class MarksTest : public PushTest {
protected:
    void SetUp() override {
        PushTest::SetUp();
        acceptor = std::make_shared<Acceptor>();
        listener = qpc::ObjectListener::forService(kService);
        ASSERT_TRUE(listener);
        listener->setDelegate(acceptor);
        listener->resume();
    }
    void TearDown() override {
        for (auto& c : clients) c->invalidate();
        if (listener) listener->invalidate();
        PushTest::TearDown();
    }

    // The service as a client holding these entitlements (true booleans) sees it.
    std::shared_ptr<VRLQuillonIDAuthenticationService> serviceFor(std::vector<const char*> entitlements) {
        kestros::plist::Dictionary granted;
        for (const char* e : entitlements) granted.set(e, true);
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = granted.freeze();
        qpc::testing::setNextClientIdentity(identity);
        {
            std::lock_guard l(acceptor->m);
            acceptor->accepted.reset();
        }
        auto client = qpc::ObjectConnection::toService(kService);
        client->resume();
        clients.push_back(client);
        // A message makes the listener meet the client.
        qpc::qpc_connection_send_message(client->qpcConnection(), qpc::qpc_dictionary_create());
        std::unique_lock l(acceptor->m);
        EXPECT_TRUE(acceptor->cv.wait_for(l, kLimit, [&] { return acceptor->accepted != nullptr; }));
        return VRLQuillonIDAuthenticationService::initWithClient(VRLClient::initWithConnection(acceptor->accepted));
    }

    using Call = std::function<void(VRLQuillonIDAuthenticationService&, account::VRLBoolCompletion)>;
    static std::pair<bool, std::optional<kestros::Error>> run(VRLQuillonIDAuthenticationService& s, const Call& call) {
        Outcome o;
        call(s, o.completion());
        EXPECT_TRUE(o.wait());
        return {o.success, o.error};
    }

    std::shared_ptr<Acceptor> acceptor;
    qpc::ObjectListener::Ptr listener;
    std::vector<qpc::ObjectConnection::Ptr> clients;
};

TEST_F(MarksTest, APublicClientIsRefusedEveryOperationBeforeTheStoreIsTouched) {
    auto account = addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    auto service = serviceFor({kVRLPublicEntitlement});
    const Call calls[] = {
        [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, false, 1, c); },
        [](auto& s, auto c) { s.checkInWithAuthenticationServerForQuillonID("lena@brennhalde.example", c); },
        [](auto& s, auto c) { s.reportSignOutForQuillonID("lena@brennhalde.example", 1, c); },
        [](auto& s, auto c) { s.reportSignOutForAllQuillonIDsWithCompletion(c); },
    };
    for (const auto& call : calls) {
        auto [ok, error] = run(*service, call);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(account::vrl_isError(error, account::VRLErrorNotEntitled));
    }
    EXPECT_EQ(manager()->servicesUsingAccount(manager()->veriloAccountWithAltDSID(kAltDSID)), (std::set<int64_t>{1}));
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(logged("Internal/Private/Write access entitlement required but missing!"));
    EXPECT_TRUE(logged("Internal write access entitlement required but missing!"));
}

TEST_F(MarksTest, LookupsAndServiceTypeZeroAreRefusedWithTheirCodes) {
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    auto service = serviceFor({kVRLInternalEntitlement});
    struct Case {
        const char* name;
        Call call;
        int64_t code;
    };
    const Case cases[] = {
        {"no altDSID", [](auto& s, auto c) { s.setQuillonIDWithAltDSID("", true, 1, c); }, account::VRLErrorMissingAltDSID},
        {"unknown altDSID", [](auto& s, auto c) { s.setQuillonIDWithAltDSID("001877.nobody", true, 1, c); },
         account::VRLErrorNoUsableAccount},
        {"no DSID", [](auto& s, auto c) { s.setQuillonIDWithDSID(0, true, 1, c); }, account::VRLErrorMissingDSID},
        {"unknown DSID", [](auto& s, auto c) { s.setQuillonIDWithDSID(424242, true, 1, c); }, account::VRLErrorNoUsableAccount},
        {"service type 0", [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, true, 0, c); },
         account::VRLErrorInvalidServiceType},
        {"check-in without a name", [](auto& s, auto c) { s.checkInWithAuthenticationServerForQuillonID("", c); },
         account::VRLErrorMissingQuillonID},
        {"check-in for an unknown name",
         [](auto& s, auto c) { s.checkInWithAuthenticationServerForQuillonID("nobody@vorland.example", c); },
         account::VRLErrorNoUsableAccount},
        {"sign-out for an unknown name",
         [](auto& s, auto c) { s.reportSignOutForQuillonID("nobody@vorland.example", 1, c); },
         account::VRLErrorNoUsableAccount},
        {"sign-out without a name", [](auto& s, auto c) { s.reportSignOutForQuillonID("", 1, c); },
         account::VRLErrorMissingQuillonID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [ok, error] = run(*service, c.call);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(account::vrl_isError(error, c.code));
    }
    EXPECT_EQ(manager()->servicesUsingAccount(manager()->veriloAccountWithAltDSID(kAltDSID)), (std::set<int64_t>{1}));
    EXPECT_TRUE(logged("Service type 0 is not valid."));
}

TEST_F(MarksTest, EachOperationAdmitsOnlyItsOwnLevels) {
    // The in-use mark takes internal, private or write; the check-in and the single report only
    // internal; the report for all accounts only write.
    auto account = addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1, 2, 3});
    struct Case {
        const char* name;
        const char* entitlement;
        Call call;
        bool refused;
    };
    const Case cases[] = {
        {"write: check-in", kVRLWriterEntitlement,
         [](auto& s, auto c) { s.checkInWithAuthenticationServerForQuillonID("lena@brennhalde.example", c); }, true},
        {"write: single report", kVRLWriterEntitlement,
         [](auto& s, auto c) { s.reportSignOutForQuillonID("lena@brennhalde.example", 2, c); }, true},
        {"private: check-in", kVRLPrivateEntitlement,
         [](auto& s, auto c) { s.checkInWithAuthenticationServerForQuillonID("lena@brennhalde.example", c); }, true},
        {"private: single report", kVRLPrivateEntitlement,
         [](auto& s, auto c) { s.reportSignOutForQuillonID("lena@brennhalde.example", 2, c); }, true},
        {"internal: report for all", kVRLInternalEntitlement,
         [](auto& s, auto c) { s.reportSignOutForAllQuillonIDsWithCompletion(c); }, true},
        {"private: report for all", kVRLPrivateEntitlement,
         [](auto& s, auto c) { s.reportSignOutForAllQuillonIDsWithCompletion(c); }, true},
        {"write: mark", kVRLWriterEntitlement, [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, true, 4, c); },
         false},
        {"internal: mark", kVRLInternalEntitlement,
         [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, true, 5, c); }, false},
        {"private: mark", kVRLPrivateEntitlement,
         [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, true, 6, c); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = serviceFor({c.entitlement, kVRLPublicEntitlement});
        auto [ok, error] = run(*service, c.call);
        EXPECT_EQ(account::vrl_isError(error, account::VRLErrorNotEntitled), c.refused);
        if (!c.refused) {
            EXPECT_TRUE(ok);
        }
    }
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(manager()->servicesUsingAccount(manager()->veriloAccountWithAltDSID(kAltDSID)),
              (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
    (void)account;
}

TEST_F(MarksTest, LettingGoOfOneOfTwoServicesAnswersWithThatServicesReport) {
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1, 4});
    server->queueAnswer(acct::VRLURLBagKeyCheckInURL, IdentityServer::Answer::plist(500, Value::dictionary({})));
    auto service = serviceFor({kVRLInternalEntitlement});
    auto [ok, error] = run(*service, [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, false, 4, c); });
    // The account was saved, but the caller hears the report's failure.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error);
    EXPECT_TRUE(logged("Successfully updated account"));
    EXPECT_EQ(checkIns().size(), 1u);
    EXPECT_EQ(manager()->servicesUsingAccount(manager()->veriloAccountWithAltDSID(kAltDSID)), (std::set<int64_t>{1}));
}

TEST_F(MarksTest, LettingGoOfOneOfTwoServicesKeepsTheAccountAndReportsThatService) {
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1, 4});
    auto service = serviceFor({kVRLPrivateEntitlement});
    auto [ok, error] = run(*service, [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, false, 4, c); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(error);
    auto kept = manager()->veriloAccountWithAltDSID(kAltDSID);
    ASSERT_TRUE(kept);
    EXPECT_EQ(manager()->servicesUsingAccount(kept), (std::set<int64_t>{1})) << "saved to the store";
    auto sent = checkIns();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].getString("event"), "signout-notarel");
    EXPECT_TRUE(logged("Marking service 4 as not using account"));

    // Marking in use completes with the save and reports nothing.
    auto [inUse, none] = run(*service, [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, true, 2, c); });
    EXPECT_TRUE(inUse);
    EXPECT_EQ(manager()->servicesUsingAccount(manager()->veriloAccountWithAltDSID(kAltDSID)), (std::set<int64_t>{1, 2}));
    EXPECT_EQ(checkIns().size(), 1u);
}

TEST_F(MarksTest, LettingGoOfTheLastServiceSignsOutAndRemovesTheAccountEvenWhenTheReportFails) {
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    server->queueAnswer(acct::VRLURLBagKeyCheckInURL, IdentityServer::Answer::plist(500, Value::dictionary({})));
    auto service = serviceFor({kVRLWriterEntitlement});
    auto [ok, error] = run(*service, [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, false, 1, c); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(error);
    EXPECT_FALSE(manager()->veriloAccountWithAltDSID(kAltDSID));
    auto sent = checkIns();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].getString("event"), "signout-all");
    EXPECT_TRUE(logged("Global signout."));
    EXPECT_TRUE(logged("Successfully removed account"));
}

TEST_F(MarksTest, MarkingByDSIDFindsTheStoredAccount) {
    auto stored = addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    manager()->setDSID(Value::integer(int64_t(5550147)), stored);
    save(stored);
    auto service = serviceFor({kVRLInternalEntitlement});
    auto [ok, error] = run(*service, [](auto& s, auto c) { s.setQuillonIDWithDSID(5550147, true, 3, c); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(error);
    EXPECT_EQ(manager()->servicesUsingAccount(manager()->veriloAccountWithAltDSID(kAltDSID)), (std::set<int64_t>{1, 3}));
}

TEST_F(MarksTest, AFailedSaveReachesTheCallerButAFailedRemovalDoesNot) {
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    auto service = serviceFor({kVRLInternalEntitlement});

    // Marking a second service in use: the save fails and the caller hears it.
    manager()->store()->failNextWrite(kestros::Error("com.example.store", 4, "disk is full"));
    auto [saved, saveError] = run(*service, [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, true, 2, c); });
    EXPECT_FALSE(saved);
    ASSERT_TRUE(saveError);
    EXPECT_EQ(saveError->domain(), "com.example.store");
    EXPECT_EQ(saveError->code(), 4);
    EXPECT_TRUE(logged("Failed to update account"));

    // Letting go of the last service: the removal fails, which is only logged.
    addTessaryAccount("mara@vorland.example", "001877.mara", "hb-2", {1});
    manager()->store()->failNextWrite(kestros::Error("com.example.store", 5, "disk is full"));
    auto [removed, removeError] =
        run(*service, [](auto& s, auto c) { s.setQuillonIDWithAltDSID("001877.mara", false, 1, c); });
    EXPECT_TRUE(removed);
    EXPECT_FALSE(removeError);
    EXPECT_TRUE(logged("Failed to remove account"));
}

TEST_F(MarksTest, AStoreExceptionDuringTheMarkFailsWith7001) {
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1, 2});
    auto service = serviceFor({kVRLInternalEntitlement});
    auto found = manager()->veriloAccountWithAltDSID(kAltDSID);
    manager()->setAccount(found, false, 2);
    manager()->store()->raiseOnNextCall(kestros::Error("com.example.store", 9, "store is gone"));
    Outcome o;
    service->_setVeriloAccount(found, false, 2, o.completion());
    ASSERT_TRUE(o.wait());
    EXPECT_FALSE(o.success);
    EXPECT_TRUE(account::vrl_isError(o.error, account::VRLErrorAccountStoreException));
    EXPECT_TRUE(logged("Exception caught:"));
}

TEST_F(MarksTest, AStoreExceptionDuringTheRemovalFailsWith7001AndTheExceptionsInformation) {
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    auto service = serviceFor({kVRLInternalEntitlement});
    auto found = manager()->veriloAccountWithAltDSID(kAltDSID);
    // Armed once the final sign-out reaches the server, so the removal is the call that raises.
    auto store = manager()->store();
    server->setRecorder([store](const IdentityServer::Request&) {
        store->raiseOnNextCall(kestros::Error("com.example.store", 9, "store is gone"));
    });
    Outcome o;
    service->_setVeriloAccount(found, false, 1, o.completion());
    ASSERT_TRUE(o.wait());
    server->setRecorder(nullptr);
    EXPECT_FALSE(o.success);
    ASSERT_TRUE(account::vrl_isError(o.error, account::VRLErrorAccountStoreException));
    const auto& info = o.error->userInfo();
    ASSERT_TRUE(info.count("ExceptionName"));
    EXPECT_EQ(std::get<std::string>(info.at("ExceptionName")), "VRLAccountStoreException");
    ASSERT_TRUE(info.count("ExceptionReason"));
    EXPECT_EQ(std::get<std::string>(info.at("ExceptionReason")), "store is gone");
    EXPECT_TRUE(logged("Exception caught:"));
    EXPECT_TRUE(manager()->veriloAccountWithAltDSID(kAltDSID)) << "nothing was removed";
}

TEST_F(MarksTest, CheckInAndSignOutReportsGoToTheServerForTheNamedAccount) {
    auto account = addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1, 5});
    auto service = serviceFor({kVRLInternalEntitlement});
    startPush();
    auto [checkedIn, e1] =
        run(*service, [](auto& s, auto c) { s.checkInWithAuthenticationServerForQuillonID("lena@brennhalde.example", c); });
    EXPECT_TRUE(checkedIn);
    auto [one, e2] = run(*service, [](auto& s, auto c) { s.reportSignOutForQuillonID("lena@brennhalde.example", 5, c); });
    EXPECT_TRUE(one);
    auto [all, e3] = run(*service, [](auto& s, auto c) { s.reportSignOutForQuillonID("lena@brennhalde.example", 0, c); });
    EXPECT_TRUE(all);
    std::vector<std::string> events;
    for (const auto& r : checkIns()) events.push_back(r.getString("event").value_or(""));
    EXPECT_EQ(events, (std::vector<std::string>{"liveness", "signout-visoral", "signout-all"}));
    EXPECT_TRUE(logged("Asked for check in with Tessary for Quillon ID: lena@brennhalde.example"));
}

TEST_F(MarksTest, SigningOutAllAccountsWaitsForEveryReportAndKeepsAFailure) {
    auto service = serviceFor({kVRLWriterEntitlement});
    auto [none, e0] = run(*service, [](auto& s, auto c) { s.reportSignOutForAllQuillonIDsWithCompletion(c); });
    EXPECT_TRUE(none);
    EXPECT_TRUE(logged("No Tessary accounts to sign out"));

    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    addTessaryAccount("mara@vorland.example", "001877.mara", std::nullopt, {1});
    addTessaryAccount("ida@vorland.example", "001877.ida", "hb-3", {1});
    auto [ok, error] = run(*service, [](auto& s, auto c) { s.reportSignOutForAllQuillonIDsWithCompletion(c); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(account::vrl_isError(error, account::VRLErrorNoHeartbeatToken));
    EXPECT_EQ(checkIns().size(), 2u);
    EXPECT_EQ(logs().count("Sign out succeeded for account"), 2u);
    EXPECT_EQ(logs().count("Sign out failed for account"), 1u);
}

// The first message of the log holding text, or empty.
std::string messageWith(kestros::log::CaptureSink& logs, std::string_view text) {
    for (const auto& m : logs.messages())
        if (m.find(text) != std::string::npos) return m;
    return {};
}

TEST_F(MarksTest, TheCheckInAndTheSignOutReportLogTheirRefusalsAsThemselves) {
    addTessaryAccount("lena@brennhalde.example", kAltDSID, "hb-1", {1});
    auto publicService = serviceFor({kVRLPublicEntitlement});
    auto internalService = serviceFor({kVRLInternalEntitlement});
    struct Case {
        const char* method;
        std::shared_ptr<VRLQuillonIDAuthenticationService> service;
        Call call;
        const char* line;
        int64_t code;
    };
    const Case cases[] = {
        {"checkInWithAuthenticationServerForQuillonID", publicService,
         [](auto& s, auto c) { s.checkInWithAuthenticationServerForQuillonID("lena@brennhalde.example", c); },
         "Internal access entitlement required but missing!", account::VRLErrorNotEntitled},
        {"reportSignOutForQuillonID", publicService,
         [](auto& s, auto c) { s.reportSignOutForQuillonID("lena@brennhalde.example", 1, c); },
         "Internal access entitlement required but missing!", account::VRLErrorNotEntitled},
        {"checkInWithAuthenticationServerForQuillonID", internalService,
         [](auto& s, auto c) { s.checkInWithAuthenticationServerForQuillonID("nobody@vorland.example", c); },
         "No Tessary account for Quillon ID: nobody@vorland.example", account::VRLErrorNoUsableAccount},
        {"reportSignOutForQuillonID", internalService,
         [](auto& s, auto c) { s.reportSignOutForQuillonID("nobody@vorland.example", 1, c); },
         "No Tessary account for Quillon ID: nobody@vorland.example", account::VRLErrorNoUsableAccount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + ": " + c.line);
        logs().clear();
        auto [ok, error] = run(*c.service, c.call);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(account::vrl_isError(error, c.code));
        const std::string message = messageWith(logs(), c.line);
        EXPECT_EQ(message.rfind(std::string(c.method) + ":", 0), 0u) << message;
        EXPECT_NE(message.find("[3] "), std::string::npos) << message;
    }
    EXPECT_TRUE(server->requests().empty());
}

// Makes the account store raise on its next call once the log shows a line: the first store call
// after the line is the one that raises.
class RaiseAfterLine : public kestros::log::Sink {
public:
    RaiseAfterLine(std::shared_ptr<kestros::account::VRLAccountStore> store, std::string line, kestros::Error raise)
        : store_(std::move(store)), line_(std::move(line)), raise_(std::move(raise)) {}
    void write(const kestros::log::Record& record) override {
        if (armed_ || record.message.find(line_) == std::string_view::npos) return;
        armed_ = true;
        store_->raiseOnNextCall(raise_);
    }

private:
    std::shared_ptr<kestros::account::VRLAccountStore> store_;
    std::string line_;
    kestros::Error raise_;
    bool armed_ = false;  // writes are serialised by the log
};

TEST_F(MarksTest, AStoreExceptionWhileMarkingByAltDSIDOrDSIDCarriesTheExceptionsInformation) {
    struct Case {
        const char* name;
        const char* username;
        const char* altDSID;
        int64_t dsid;
        Call call;
    };
    const Case cases[] = {
        {"by altDSID", "lena@brennhalde.example", kAltDSID, 5550147,
         [](auto& s, auto c) { s.setQuillonIDWithAltDSID(kAltDSID, true, 2, c); }},
        {"by DSID", "mara@vorland.example", "001877.mara", 5550148,
         [](auto& s, auto c) { s.setQuillonIDWithDSID(5550148, true, 2, c); }},
    };
    auto service = serviceFor({kVRLInternalEntitlement});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = addTessaryAccount(c.username, std::string(c.altDSID), "hb-1", {1});
        manager()->setDSID(Value::integer(c.dsid), stored);
        save(stored);
        logs().clear();
        // The lookup has run by the time the mark is logged: the save after it raises.
        auto sink = std::make_shared<RaiseAfterLine>(manager()->store(), "Marking service 2 as  using account",
                                                     kestros::Error("com.example.store", 9, "store is gone"));
        kestros::log::addSink(sink);
        auto [ok, error] = run(*service, c.call);
        kestros::log::removeSink(sink);
        EXPECT_FALSE(ok);
        ASSERT_TRUE(account::vrl_isError(error, account::VRLErrorAccountStoreException));
        const auto& info = error->userInfo();
        ASSERT_TRUE(info.count("ExceptionName"));
        EXPECT_EQ(std::get<std::string>(info.at("ExceptionName")), "VRLAccountStoreException");
        ASSERT_TRUE(info.count("ExceptionReason"));
        EXPECT_EQ(std::get<std::string>(info.at("ExceptionReason")), "store is gone");
        EXPECT_NE(messageWith(logs(), "Exception caught:").find("[3] "), std::string::npos);
    }
}

}  // namespace
}  // namespace keyvard::testing
