// The secure element session through the hardware manager's service: a management client over the
// in-process transport, the simulated controller and its scripted secure element, the manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/nfc/DriverSimulator.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManager.h"
#include "tapnard/HardwareManager/NFSecureElementSession.h"
#include "tapnard/tests/NFScriptedAuthorizationResetClient.h"

namespace tapnard {
namespace {

namespace q = kestros::qpc;
using kestros::nfc::DriverSimulator;
using kestros::plist::Value;
using S = NFSecureElementSessionInterface;
using tapnard::testing::ScopedAuthorizationResetClient;

class Callbacks final : public NFHardwareManagerCallbacks {
public:
    void callbackDidStartSession(uint64_t callback, NFErrorOrNone error) override {
        heard.push_back("start " + std::to_string(callback) + (error ? " error" : ""));
    }
    void callbackDidDetectField(uint64_t, bool) override {}
    void callbackDidDetectTechnology(uint64_t, uint32_t, uint32_t) override {}
    std::vector<std::string> heard;
};

struct ScriptAnswer {
    std::optional<Value> result;
    uint32_t status = 0;
    NFErrorOrNone error;
    bool answered = false;
};

std::optional<int64_t> codeOf(const NFErrorOrNone& error) {
    return error ? std::optional<int64_t>(error->code()) : std::nullopt;
}

kestros::nfc::SeRule rule(const char* request, std::vector<const char*> responses, bool prefix = false) {
    kestros::nfc::SeRule r;
    r.request = *kestros::nfc::bytesFromHex(request);
    r.prefix = prefix;
    for (const char* response : responses) r.responses.push_back(*kestros::nfc::bytesFromHex(response));
    return r;
}

class NFSecureElementSessionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        auto scenario = kestros::nfc::parseDriverScenario(kestros::nfc::defaultDriverScenario());
        ASSERT_TRUE(scenario) << scenario.error().description();
        scenario->secureElement.osMode = 2;
        scenario->secureElement.migrationState = 1;
        scenario_ = *scenario;
        kestros::device::setAnswerForTests(kestros::device::kHasNFCAntennaKey, Value(true));
    }
    void TearDown() override {
        stop();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    void stop() {
        if (connection_) connection_->invalidate();
        drain();
        connection_.reset();
        if (manager_) manager_->stop();
        drain();
        manager_.reset();
        drain();
        callbacks_->heard.clear();
    }
    // Loads the scenario, starts the daemon and connects a client with these entitlements.
    void start(bool admin = true) {
        stop();
        DriverSimulator::shared().load(scenario_);
        manager_ = NFHardwareManager::init();
        manager_->start();
        drain();
        auto identity = q::testing::selfIdentity();
        identity.pid = 6200;
        identity.startTime = 77;
        identity.program = "sectool";
        kestros::plist::Dictionary entitlements;
        entitlements.set(kNFHardwareManagerEntitlement, Value(true));
        if (admin) entitlements.set(kNFSecureElementAdminEntitlement, Value(true));
        identity.entitlements = std::move(entitlements).freeze();
        q::testing::setNextClientIdentity(identity);
        connection_ = q::ObjectConnection::toService(kNFHardwareManagerServiceName);
        ASSERT_TRUE(connection_);
        connection_->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
        connection_->setExportedInterface(NFHardwareManagerCallbacksInterface());
        connection_->setExportedObject<NFHardwareManagerCallbacks>(callbacks_);
        connection_->resume();
        drain();
        bool answered = false;
        proxy().call<&NFHardwareManagerInterface::secureElements>(
            [&](std::vector<std::shared_ptr<NFHardwareSecureElementInfo>>) { answered = true; });
        drain();
        ASSERT_TRUE(answered);
    }
    q::Proxy<NFHardwareManagerInterface> proxy() { return connection_->remoteObjectProxy<NFHardwareManagerInterface>(); }
    // Queues a session for callback object 3; its identifier, or the error.
    std::optional<uint64_t> queue(NFErrorOrNone* error = nullptr) {
        std::optional<uint64_t> session;
        bool answered = false;
        proxy().call<&NFHardwareManagerInterface::queueSecureElementSession>(
            uint64_t(3), [&](std::optional<uint64_t> s, bool, NFErrorOrNone e) {
                session = s;
                if (error) *error = e;
                answered = true;
            });
        drain();
        EXPECT_TRUE(answered);
        return session;
    }
    ScriptAnswer runScript(uint64_t session, const Value& script) {
        ScriptAnswer a;
        proxy().call<&S::execRemoteAdminScript>(session, script,
                                                [&](std::optional<Value> result, uint32_t status, NFErrorOrNone e) {
                                                    a = ScriptAnswer{std::move(result), status, std::move(e), true};
                                                });
        drain();
        EXPECT_TRUE(a.answered);
        return a;
    }
    template <auto M, class... A>
    NFErrorOrNone errorOf(uint64_t session, A... arguments) {
        NFErrorOrNone error;
        bool answered = false;
        proxy().call<M>(session, arguments..., [&](auto, NFErrorOrNone e) {
            error = e;
            answered = true;
        });
        drain();
        EXPECT_TRUE(answered);
        return error;
    }
    NFErrorOrNone pairingError(uint64_t session) {
        NFErrorOrNone error;
        bool answered = false;
        proxy().call<&S::validateSEPairing>(session, [&](NFErrorOrNone e) {
            error = e;
            answered = true;
        });
        drain();
        EXPECT_TRUE(answered);
        return error;
    }
    NFErrorOrNone exitRestrictedMode(uint64_t session) {
        NFErrorOrNone error;
        bool answered = false;
        proxy().call<&S::didExitRestrictedMode>(session, [&](NFErrorOrNone e) {
            error = e;
            answered = true;
        });
        drain();
        EXPECT_TRUE(answered);
        return error;
    }
    size_t traceCount(const std::string& line) {
        size_t n = 0;
        for (const auto& l : DriverSimulator::shared().trace())
            if (l == line) ++n;
        return n;
    }
    size_t sentWithPrefix(const std::string& prefix) {
        size_t n = 0;
        for (const auto& line : DriverSimulator::shared().trace())
            if (line.rfind("transceive " + prefix, 0) == 0) ++n;
        return n;
    }

    kestros::nfc::DriverScenario scenario_;
    std::shared_ptr<NFHardwareManager> manager_;
    q::ObjectConnection::Ptr connection_;
    std::shared_ptr<Callbacks> callbacks_ = std::make_shared<Callbacks>();
};

TEST_F(NFSecureElementSessionTest, OnlyAdministrationClientsGetASession) {
    start(false);
    NFErrorOrNone error;
    EXPECT_FALSE(queue(&error));
    EXPECT_EQ(codeOf(error), kNFResultSecurityViolation);
    EXPECT_TRUE(logs().contains("missing entitlement: com.quillon.tapnard.se-admin"));
    EXPECT_TRUE(callbacks_->heard.empty());
}

TEST_F(NFSecureElementSessionTest, ASessionStartsInWiredModeAndTellsItsClient) {
    start();
    auto session = queue();
    ASSERT_TRUE(session);
    EXPECT_EQ(callbacks_->heard, std::vector<std::string>{"start 3"});
    ASSERT_TRUE(manager_->currentSession());
    EXPECT_EQ(manager_->currentSession()->identifier(), *session);
    EXPECT_EQ(manager_->currentSession()->initialRoutingMode(), 1u);
}

TEST_F(NFSecureElementSessionTest, AScriptWhoseSecondCommandFailsDeliversTheFirstTwoAnswers) {
    scenario_.rules.push_back(rule("80CA00FE00", {"0102 9000"}));
    scenario_.rules.push_back(rule("80E60C0000", {"6A82"}));
    scenario_.rules.push_back(rule("80E8000000", {"9000"}));
    // Outside restricted mode the secure element's information is read again after the script.
    for (bool restricted : {false, true}) {
        SCOPED_TRACE(restricted ? "restricted mode" : "normal");
        scenario_.secureElement.restrictedMode = restricted;
        start();
        auto session = queue();
        ASSERT_TRUE(session);
        const size_t listingsBefore = sentWithPrefix("80F240");
        const size_t infoReadsBefore = traceCount("secure element info");
        auto command = [](const char* data, const char* name) {
            return Value::dictionary({{"kData", data}, {"kMessageName", name}, {"kMessageId", name}});
        };
        auto a = runScript(*session, Value::dictionary({{"kBatchId", "batch-17"},
                                                        {"kTaskId", "task-3"},
                                                        {"kCommands", Value::array({command("80CA00FE00", "GET"),
                                                                                    command("80E60C0000", "INSTALL"),
                                                                                    command("80E8000000", "LOAD")})}}));
        EXPECT_EQ(codeOf(a.error), kNFResultCommandError);
        EXPECT_EQ(a.status, 0x6A82u);
        ASSERT_TRUE(a.result);
        EXPECT_EQ(a.result->getBool("incompletedExecution"), true);
        EXPECT_EQ(a.result->getString("kBatchId"), "batch-17");
        const Value* responses = a.result->get("kCommandsResponse");
        ASSERT_TRUE(responses);
        ASSERT_EQ(responses->size(), 2u);
        EXPECT_EQ(responses->elements()[0].getString("kData"), "01029000");
        EXPECT_EQ(responses->elements()[1].getString("kData"), "6A82");
        EXPECT_EQ(responses->elements()[1].getString("kMessageName"), "INSTALL_RESP");
        EXPECT_EQ(sentWithPrefix("80E8"), 0u);
        // The wrapper's applet list is read again after the script, in either mode.
        EXPECT_EQ(sentWithPrefix("80F240"), listingsBefore + 1);
        EXPECT_EQ(traceCount("secure element info"), infoReadsBefore + (restricted ? 0 : 1));
    }
}

TEST_F(NFSecureElementSessionTest, AScriptOfAnEndedSessionIsAbortedBeforeItsFirstCommand) {
    scenario_.rules.push_back(rule("80CA00FE00", {"0102 9000"}));
    start();
    ASSERT_TRUE(queue());
    auto session = std::dynamic_pointer_cast<NFSecureElementSession>(manager_->currentSession());
    ASSERT_TRUE(session);
    // The end is marked while the session is still the current one, as a removal from elsewhere
    // would leave it between two commands.
    session->didEndSession(std::nullopt);
    logs().clear();
    ScriptAnswer a;
    session->execRemoteAdminScript(
        Value::dictionary({{"kBatchId", "batch-17"},
                           {"kCommands", Value::array({Value::dictionary({{"kData", "80CA00FE00"}})})}}),
        [&](std::optional<Value> result, uint32_t status, NFErrorOrNone e) {
            a = ScriptAnswer{std::move(result), status, std::move(e), true};
        });
    drain();
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(codeOf(a.error), kNFResultAborted);
    EXPECT_EQ(a.status, 0u);
    ASSERT_TRUE(a.result);
    EXPECT_EQ(a.result->get("kCommandsResponse")->size(), 0u);
    EXPECT_EQ(a.result->getBool("incompletedExecution"), true);
    EXPECT_EQ(sentWithPrefix("80CA00FE"), 0u);
    auto messages = logs().messages();
    auto priorities = logs().priorities();
    int level = -1;
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].find("execRemoteAdminScript:callback:]") != std::string::npos &&
            messages[i].find("Aborted") != std::string::npos)
            level = priorities[i];
    EXPECT_EQ(level, 5);
}

TEST_F(NFSecureElementSessionTest, ASigningFailureIsLoggedWithTheWrappersCode) {
    struct Case {
        const char* name;
        const char* selectAnswer;
        std::optional<int64_t> code;
        const char* line;
    } cases[] = {
        {"signed", "9000", std::nullopt, nullptr},
        {"domain in restricted mode", "66A5", kNFResultRestrictedMode, "Returned err=24 \"Restricted Mode\""},
        {"no domain", "6A82", kNFResultCommandError, "Returned err=16 \"Commmand Error\""},
    };
    auto defaults = scenario_.rules;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario_.rules = defaults;
        scenario_.rules.insert(scenario_.rules.begin(),
                               {rule("00A404000CA000000151535043415344", {c.selectAnswer}, true),
                                rule("0088F003", {"5A5B5C 9000"}, true)});
        start();
        auto session = queue();
        ASSERT_TRUE(session);
        logs().clear();
        std::optional<kestros::plist::Bytes> signature;
        NFErrorOrNone error;
        proxy().call<&S::signChallenge>(*session, std::optional<kestros::plist::Bytes>(kestros::plist::Bytes{1, 2}),
                                        [&](std::optional<kestros::plist::Bytes> s, NFErrorOrNone e) {
                                            signature = s;
                                            error = e;
                                        });
        drain();
        EXPECT_EQ(codeOf(error), c.code);
        if (!c.line) {
            EXPECT_EQ(signature, (kestros::plist::Bytes{0x5A, 0x5B, 0x5C}));
            continue;
        }
        EXPECT_FALSE(signature);
        auto messages = logs().messages();
        auto priorities = logs().priorities();
        int level = -1;
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find("[_NFSecureElementSession signChallenge:callback:]") != std::string::npos &&
                messages[i].find(c.line) != std::string::npos)
                level = priorities[i];
        EXPECT_EQ(level, 3);
    }
}

TEST_F(NFSecureElementSessionTest, RawCommandsAreAnsweredAsTheSecureElementAnswered) {
    start();
    auto session = queue();
    ASSERT_TRUE(session);
    std::optional<kestros::plist::Bytes> response;
    NFErrorOrNone error;
    proxy().call<&S::transceive>(*session, kestros::plist::Bytes{0x80, 0x7A, 0x00, 0x00, 0x00},
                                 [&](std::optional<kestros::plist::Bytes> r, NFErrorOrNone e) {
                                     response = r;
                                     error = e;
                                 });
    drain();
    EXPECT_FALSE(error);
    EXPECT_EQ(response, (kestros::plist::Bytes{0x6D, 0x00}));
}

TEST_F(NFSecureElementSessionTest, ThePairingCheckMapsTheWrappersCodes) {
    struct Case {
        const char* name;
        bool serviceAccepts;
        const char* selectAnswer;
        std::optional<int64_t> code;
    } cases[] = {
        {"paired", true, "9000", std::nullopt},
        {"refused by the service", false, "9000", kNFResultSecurityNotInitialized},
        {"no registry", true, "6A82", kNFResultUnknownError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAuthorizationResetClient service;
        service->timeoutAccepted = c.serviceAccepts;
        scenario_.rules = {rule("00A4040008A00000015100000000", {"6F108408A000000151000000A5049F6501FF9000"}),
                           rule("00A4040009A0000001514352530000", {"9000", c.selectAnswer}),
                           rule("80F24000", {"6A88"}, true),
                           rule("80F80000", {"00112233445566778899AABBCCDDEEFF9000"}, true)};
        start();
        auto session = queue();
        ASSERT_TRUE(session);
        EXPECT_EQ(codeOf(pairingError(*session)), c.code);
    }
}

TEST_F(NFSecureElementSessionTest, GuardsAnswerBeforeAnyExchange) {
    struct Case {
        const char* name;
        bool restricted;
        uint32_t migration;
        int64_t getApplets;
        int64_t deleteApplets;
    } cases[] = {
        {"restricted mode", true, 1, kNFResultRestrictedMode, kNFResultRestrictedMode},
        {"restricted mode and migration", true, 0, kNFResultRestrictedMode, kNFResultRestrictedMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario_.secureElement.restrictedMode = c.restricted;
        scenario_.secureElement.migrationState = c.migration;
        start();
        auto session = queue();
        ASSERT_TRUE(session);
        const size_t before = DriverSimulator::shared().trace().size();
        EXPECT_EQ(codeOf(errorOf<&S::getApplets>(*session)), c.getApplets);
        EXPECT_EQ(codeOf(errorOf<&S::deleteApplets>(*session, S::SEApplets{})), c.deleteApplets);
        EXPECT_EQ(codeOf(errorOf<&S::deleteAllApplets>(*session)), c.deleteApplets);
        EXPECT_EQ(codeOf(errorOf<&S::signChallenge>(*session, std::optional<kestros::plist::Bytes>(kestros::plist::Bytes{1}))),
                  c.getApplets);
        EXPECT_EQ(DriverSimulator::shared().trace().size(), before);
    }
}

TEST_F(NFSecureElementSessionTest, ADeletionRepliesWithTheListReadAfterIt) {
    struct Case {
        const char* name;
        const char* listing;
        const char* mark;
        std::optional<std::vector<std::string>> applets;
        std::optional<int64_t> code;
    } cases[] = {
        {"refused, listed", "6108 4F01A1 9F70020F00 9000", "6985", std::vector<std::string>{"A1"}, kNFResultCommandError},
        {"deleted, listing fails", "6A88", "9000", std::nullopt, std::nullopt},
        {"refused, listing fails", "6A88", "6985", std::nullopt, kNFResultCommandError},
    };
    auto defaults = scenario_.rules;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario_.rules = defaults;
        scenario_.rules.insert(scenario_.rules.begin(), {rule("80F24000", {c.listing}, true), rule("80F6", {c.mark}, true)});
        start();
        auto session = queue();
        ASSERT_TRUE(session);
        const size_t marksBefore = sentWithPrefix("80F6");
        std::optional<S::SEApplets> left;
        NFErrorOrNone error;
        bool answered = false;
        proxy().call<&S::deleteApplets>(
            *session, S::SEApplets{NFApplet::initWithDictionary(Value::dictionary({{"identifier", "A1"}}))},
            [&](std::optional<S::SEApplets> a, NFErrorOrNone e) {
                left = std::move(a);
                error = e;
                answered = true;
            });
        drain();
        ASSERT_TRUE(answered);
        EXPECT_EQ(codeOf(error), c.code);
        EXPECT_EQ(sentWithPrefix("80F6"), marksBefore + 1);
        std::optional<std::vector<std::string>> ids;
        if (left) {
            ids.emplace();
            for (const auto& a : *left) ids->push_back(a->identifier().value_or("?"));
        }
        EXPECT_EQ(ids, c.applets);
    }
}

TEST_F(NFSecureElementSessionTest, MigrationStopsOnlyTheDeletions) {
    scenario_.secureElement.migrationState = 0;
    start();
    auto session = queue();
    ASSERT_TRUE(session);
    EXPECT_EQ(codeOf(errorOf<&S::deleteApplets>(*session, S::SEApplets{})), kNFResultAppletMigration);
    EXPECT_EQ(codeOf(errorOf<&S::deleteAllApplets>(*session)), kNFResultAppletMigration);
    // The listing goes on (an empty registry answers 6A88 here).
    EXPECT_NE(codeOf(errorOf<&S::getApplets>(*session)), kNFResultAppletMigration);
}

TEST_F(NFSecureElementSessionTest, AppletsTravelToTheClient) {
    scenario_.rules.insert(scenario_.rules.begin(), rule("80F24000", {"6108 4F01A1 9F70020F00 9000"}, true));
    start();
    auto session = queue();
    ASSERT_TRUE(session);
    std::optional<S::SEApplets> applets;
    NFErrorOrNone error;
    proxy().call<&S::getApplets>(*session, [&](std::optional<S::SEApplets> a, NFErrorOrNone e) {
        applets = std::move(a);
        error = e;
    });
    drain();
    EXPECT_FALSE(error);
    ASSERT_TRUE(applets);
    ASSERT_EQ(applets->size(), 1u);
    EXPECT_EQ((*applets)[0]->identifier(), "A1");
}

TEST_F(NFSecureElementSessionTest, LeavingRestrictedModeReappliesTheSessionsRouting) {
    start();
    auto session = queue();
    ASSERT_TRUE(session);
    const size_t before = DriverSimulator::shared().configurations().size();
    EXPECT_FALSE(exitRestrictedMode(*session));
    auto configurations = DriverSimulator::shared().configurations();
    ASSERT_GT(configurations.size(), before);
    EXPECT_EQ(configurations.back().table.embedded, manager_->routingTable().embedded);
}

TEST_F(NFSecureElementSessionTest, TheReadingOperationsAnswerOnce) {
    start();
    auto session = queue();
    ASSERT_TRUE(session);
    int answers = 0;
    proxy().call<&S::stateInformation>(*session, [&](std::optional<Value>, NFErrorOrNone) { answers += 1; });
    proxy().call<&S::dumpDomain>(*session, uint8_t(9), [&](std::optional<Value> dump, NFErrorOrNone e) {
        answers += 10;
        EXPECT_FALSE(dump);
        EXPECT_TRUE(e);
    });
    proxy().call<&S::restrictedModeLog>(*session, [&](std::optional<kestros::plist::Bytes>, NFErrorOrNone) { answers += 100; });
    proxy().call<&S::getOSUpdateLog>(*session, [&](std::optional<Value>, NFErrorOrNone e) {
        answers += 1000;
        EXPECT_FALSE(e);
    });
    drain();
    EXPECT_EQ(answers, 1111);
}

TEST_F(NFSecureElementSessionTest, AnotherSessionsIdentifierIsAnInvalidState) {
    start();
    auto session = queue();
    ASSERT_TRUE(session);
    EXPECT_EQ(codeOf(pairingError(*session + 1000)), kNFResultInvalidState);
    auto a = runScript(*session + 1000, Value::dictionary({{"kBatchId", "b"}}));
    EXPECT_EQ(codeOf(a.error), kNFResultInvalidState);
}

}  // namespace
}  // namespace tapnard
