// The session with its real server connection and network provider against the simulated world's
// assistant server on 127.0.0.1: the server's certificate is trusted through the device root's
// anchors, as on the running device, and each case scripts one of the server's faults. Timers
// run on the manual clock; the server is a real thread, so waits for it are bounded in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/root/Root.h"
#include "kestros/testing/AceServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDSessionDelegate.h"

namespace {

using kestros::Error;
using kestros::testing::AceServer;
using namespace kestros::vco;
using namespace std::chrono_literals;

struct Delegate : VLDSessionDelegate {
    void assistantSessionReceivedCommand(VLDSession&, const AceObjectPtr& o) override { received.push_back(o); }
    void assistantSessionReceivedError(VLDSession&, const Error& e) override { errors.push_back(e); }
    void assistantSessionWillRetryOnError(VLDSession&, const Error& e) override { retries.push_back(e); }
    void assistantSessionDidChangeRequestIdFromToId(VLDSession&, const std::string& from, const std::string& to) override {
        renamed.emplace_back(from, to);
    }
    // The completion of the request, by the identifier it answers.
    bool completed(const std::string& requestId) const {
        return std::any_of(received.begin(), received.end(), [&](const AceObjectPtr& o) {
            return VCOCast<VCORequestCompleted>(o) && o->refId() == requestId;
        });
    }
    std::vector<AceObjectPtr> received;
    std::vector<Error> errors;
    std::vector<Error> retries;
    std::vector<std::pair<std::string, std::string>> renamed;
};

class SessionAceServerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Phone"));
        VLDPreferences::sharedPreferences().setLanguageCode("en-US");
    }
    void TearDown() override {
        if (session) queue->sync([&] { session->cancel(); });
        session.reset();
        drain();
        server.reset();
        DeviceTest::TearDown();
    }
    template <class Pred>
    bool runUntil(Pred done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit)
            if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
    // The server writes its certificate where the device keeps its anchors; the daemon's
    // default server is pointed at it.
    void startServer(bool extendedValidation = true) {
        AceServer::Options options;
        options.trustAnchorPath = kestros::root::path("/System/Library/Kestros/TrustAnchors.pem").string();
        options.extendedValidation = extendedValidation;
        server = std::make_unique<AceServer>(options);
        ASSERT_TRUE(server->ok());
        kestros::af::_RIVevodazuvudSetValueForKey("Default Server URL", kestros::plist::Value(server->url("")));
    }
    // A text request, as the command centre starts one.
    void startRequest(bool active) {
        queue = kestros::dispatch::Queue::createSerial("VLDCommandCenterQueue");
        account = VLDAccount::activeAccount();
        session = VLDSession::initOnQueue(queue, account);
        session->setDelegate(delegate);
        auto request = VCOStartRequest::create();
        request->setAceId("REQ-1");
        request->setUtterance("is the Larkspur Quay market open on Sundays");
        queue->sync([&] {
            if (active) session->setHasActiveRequest(true);
            session->sendCommand(request, false);
        });
    }
    std::vector<AceServer::Connection> connections() const { return server->connections(); }

    std::unique_ptr<AceServer> server;
    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<VLDAccount> account;
    std::shared_ptr<VLDSession> session;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(SessionAceServerTest, TheRequestReachesTheServerAfterTheAssistantAndItsAnswerComesBack) {
    startServer();
    startRequest(true);
    ASSERT_TRUE(runUntil([&] { return delegate->completed("REQ-1"); }));
    auto seen = connections();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "ACE");
    EXPECT_EQ(seen[0].target, "/ace");
    EXPECT_EQ(seen[0].header("Host"), "localhost");
    EXPECT_EQ(seen[0].header("Content-Length"), "2000000000");
    EXPECT_EQ(seen[0].compression, 2) << "the client's ACE header asks for zlib";
    EXPECT_EQ(seen[0].classNames(), (std::vector<std::string>{"CreateAssistant", "StartRequest"}));
    queue->sync([&] { EXPECT_EQ(session->state(), VLDSession::State::active); });
    EXPECT_EQ(VLDAccount::activeAccount()->assistantIdentifier(), "assistant-555-1");
    EXPECT_TRUE(delegate->errors.empty());
}

TEST_F(SessionAceServerTest, ARefusingStatusReachesTheSessionsDelegateAsCode0WithTheStatus) {
    startServer();
    AceServer::Fault unavailable;
    unavailable.status = 503;
    server->setDefaultFault(unavailable);
    // Outside a request's retry window: the first failure is the answer.
    startRequest(false);
    ASSERT_TRUE(runUntil([&] { return !delegate->errors.empty(); }));
    EXPECT_EQ(delegate->errors[0].domain(), VLDVeloraConnectionErrorDomain);
    EXPECT_EQ(delegate->errors[0].code(), kVLDVeloraConnectionErrorHTTPStatus);
    EXPECT_EQ(delegate->errors[0].integerInfo(VLDVeloraConnectionHTTPErrorStatusCodeKey), 503);
    EXPECT_EQ(connections().size(), 1u);
}

TEST_F(SessionAceServerTest, ASilentServerEndsInTheAceHeaderTimeoutWithCode5After30Seconds) {
    startServer();
    AceServer::Fault silent;
    silent.silent = true;
    server->setDefaultFault(silent);
    startRequest(false);
    ASSERT_TRUE(runUntil([&] {
        std::optional<VLDSession::State> s;
        queue->sync([&] { s = session->state(); });
        return s == VLDSession::State::createAssistant;
    }));
    // The server's own thread records the connection when it has read the request's header;
    // under load that can come after the client's clock has run out.
    ASSERT_TRUE(server->waitFor([](const auto& c) { return c.size() == 1; }, std::chrono::seconds(20)));
    advance(29s);
    EXPECT_TRUE(delegate->errors.empty());
    advance(1500ms);
    ASSERT_TRUE(runUntil([&] { return !delegate->errors.empty(); }));
    EXPECT_TRUE(logs().contains("Ace Header Timeout"));
    EXPECT_EQ(delegate->errors[0].domain(), VLDVeloraConnectionErrorDomain);
    EXPECT_EQ(delegate->errors[0].code(), kVLDVeloraConnectionErrorTimeout);
    EXPECT_EQ(connections().size(), 1u) << "the wait for the assistant does not cut the connection's own guard short";
}

TEST_F(SessionAceServerTest, AServerWithoutExtendedValidationGetsNoRequest) {
    startServer(false);
    startRequest(false);
    ASSERT_TRUE(runUntil([&] { return !delegate->errors.empty(); }));
    EXPECT_EQ(delegate->errors[0].code(), kVLDVeloraConnectionErrorExtendedValidation);
    EXPECT_TRUE(logs().contains("Extended validation failed, aborting: "));
    // Give the server's thread a moment to record anything that did come in.
    std::this_thread::sleep_for(100ms);
    for (const auto& c : connections()) {
        EXPECT_TRUE(c.method.empty()) << "no request header was sent";
        EXPECT_TRUE(c.items.empty());
    }
}

TEST_F(SessionAceServerTest, ADropAfterTheFirstObjectIsRetriedTwoSecondsLaterAndTheRequestCompletes) {
    startServer();
    AceServer::Fault drop;
    drop.dropAfterObjects = 1;
    server->setFault(1, drop);
    startRequest(true);
    ASSERT_TRUE(runUntil([&] { return !delegate->retries.empty(); }));
    EXPECT_TRUE(delegate->retries[0].isPosix(54)) << delegate->retries[0].description();
    advance(1900ms);
    drain();
    EXPECT_EQ(connections().size(), 1u) << "not before two seconds";
    advance(100ms);
    ASSERT_EQ(delegate->renamed.size(), 1u);
    const std::string renamed = delegate->renamed[0].second;
    ASSERT_TRUE(runUntil([&] { return delegate->completed(renamed); }));
    auto seen = connections();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].classNames(), (std::vector<std::string>{"CreateAssistant", "RollbackRequest", "StartRequest"}));
    EXPECT_EQ(seen[1].items[2].aceId, renamed);
    EXPECT_TRUE(delegate->errors.empty());
}

// A server that fails every create or load at once: one retry, then the failure is the answer,
// not a new connection at once for the whole window.
TEST_F(SessionAceServerTest, AServerThatFailsEveryAssistantIsRetriedOnceThenTheFailureIsReported) {
    startServer();
    AceServer::Fault failing;
    failing.failAssistant = true;
    server->setDefaultFault(failing);
    startRequest(true);
    ASSERT_TRUE(runUntil([&] { return !delegate->errors.empty() || connections().size() > 3; }));
    ASSERT_EQ(delegate->errors.size(), 1u) << connections().size() << " connections";
    EXPECT_EQ(delegate->errors[0].domain(), kestros::af::kAFAssistantErrorDomain);
    EXPECT_EQ(delegate->errors[0].code(), 3);
    EXPECT_TRUE(logs().contains("Limit reached, returning error"));
    auto seen = connections();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].classNames().front(), "CreateAssistant");

    // Two seconds on, the next request's failed create (on the connection still open) is retried
    // again, once.
    advance(2s);
    drain();
    queue->sync([&] { session->sendCommand(VCOStartRequest::create(), false); });
    ASSERT_TRUE(runUntil([&] { return delegate->errors.size() > 1 || connections().size() > 5; }));
    EXPECT_EQ(delegate->errors.size(), 2u);
    EXPECT_EQ(connections().size(), 3u);
}

}  // namespace
