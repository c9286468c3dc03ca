// The session with its real server connection and network provider against TLS servers on
// loopback that answer as the assistant server would.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../Connection/tests/AceTestPeer.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/net/tests/LoopbackEchoServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDNetworkStreamProvider.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDSession.h"
#include "velorad/Session/VLDSessionDelegate.h"

namespace {

namespace net = kestros::net;
using kestros::Error;
using net::testing::LoopbackEchoServer;
using net::testing::TestCredentials;
using namespace kestros::vco;
using namespace vld_test;

// Given to TestCredentials to make a certificate that passes the extended validation check; the
// case that leaves it out is refused with the extended validation error.
constexpr const char* kExtendedValidationPolicy = "2.23.140.1.1";

struct Delegate : VLDSessionDelegate {
    void assistantSessionReceivedError(VLDSession&, const Error& e) override { errors.push_back(e); }
    void assistantSessionDidLoadAssistantSyncRequestedSyncAnchors(VLDSession&, bool, const std::vector<AceObjectPtr>&) override {
        ++loads;
    }
    std::vector<Error> errors;
    int loads = 0;
};

class SessionLoopbackTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::device::setAnswerForTests("DeviceClass", kestros::plist::Value("Phone"));
        VLDPreferences::sharedPreferences().setLanguageCode("en-US");
    }
    // The session is cancelled on its own queue, then released, and the drain runs what is still
    // queued while the device world exists. A test that never called start has no session and no
    // queue, hence the guard. The server is a local of the test body and is already gone here.
    void TearDown() override {
        if (session) queue->sync([&] { session->cancel(); });
        session.reset();
        drain();
        DeviceTest::TearDown();
    }
    // Runs queued work until the predicate holds, for at most 20 seconds of real time. It sleeps
    // only when nothing was queued, which gives the socket side time to deliver.
    template <class Pred>
    bool runUntil(Pred done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit)
            if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Asks once more after the loop, so the predicate runs again even after it has succeeded
        // and must be repeatable.
        return done();
    }
    // The server must already be listening, since its port goes into the URL. Anchors and URL are
    // set before the session exists, and the delegate before the command is sent, so the first
    // connection finds all of them in place.
    void start(const TestCredentials& credentials, uint16_t port) {
        VLDNetworkStreamProvider::setTrustAnchorsFile(credentials.writeAnchor(root() / "anchors.pem"));
        kestros::af::_RIVevodazuvudSetValueForKey("Default Server URL",
                                                  kestros::plist::Value("https://localhost:" + std::to_string(port)));
        queue = kestros::dispatch::Queue::createSerial("VLDCommandCenterQueue");
        account = VLDAccount::activeAccount();
        session = VLDSession::initOnQueue(queue, account);
        session->setDelegate(delegate);
        auto request = VCOStartRequest::create();
        request->setAceId("REQ-1");
        request->setUtterance("when does the Saltmarsh ferry leave");
        queue->sync([&] { session->sendCommand(request, false); });
    }

    kestros::dispatch::QueuePtr queue;
    std::shared_ptr<VLDAccount> account;
    std::shared_ptr<VLDSession> session;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(SessionLoopbackTest, TheServerCreatesTheAssistantAndTheRequestFollowsTheInit) {
    TestCredentials credentials("localhost", kExtendedValidationPolicy, "Quayside Assistant Ltd");
    LoopbackEchoServer server(&credentials);
    // Is handed everything received so far. It stays quiet until the blank line that ends the
    // request header, then answers once; sent lives in the mutable lambda and so lasts from call
    // to call.
    server.setResponder([sent = false](const std::string& soFar) mutable {
        if (sent || soFar.find("\r\n\r\n") == std::string::npos) return std::string();
        sent = true;
        AceServerEncoder encoder;
        auto created = VCOAssistantCreated::create();
        created->setAceId("CREATED-1");
        created->setAssistantId(std::string("ASSIST-LOOP"));
        created->setSpeechId(std::string("SPEECH-LOOP"));
        auto loaded = VCOAssistantLoaded::create();
        loaded->setAceId("LOADED-1");
        loaded->setVersion(std::string("7.1"));
        // The order is that of the stream: response header, ACE header, then the objects, with the
        // created assistant ahead of the loaded one.
        Bytes answer = AceServerEncoder::responseHeader();
        append(answer, AceServerEncoder::aceHeader());
        append(answer, encoder.object(*created));
        append(answer, encoder.object(*loaded));
        return std::string(answer.begin(), answer.end());
    });
    start(credentials, server.port());
    ASSERT_TRUE(runUntil([&] { return delegate->loads == 1; }));
    // The state is read on the session's queue, as the session is in use there.
    queue->sync([&] { EXPECT_EQ(session->state(), VLDSession::State::active); });
    EXPECT_EQ(VLDAccount::activeAccount()->assistantIdentifier(), "ASSIST-LOOP");

    std::unique_ptr<AceClientDecoder> decoder;
    ASSERT_TRUE(runUntil([&] {
        // received() returns the whole stream from its start, so each try needs a new decoder;
        // feeding the old one would give it the same bytes twice. The last decoder outlives the
        // wait for the checks below.
        decoder = std::make_unique<AceClientDecoder>();
        const std::string received = server.received();
        return decoder->feed(Bytes(received.begin(), received.end())) && decoder->items.size() >= 2;
    }));
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(decoder->requestHeader->rfind("ACE /ace HTTP/1.0\r\nHost: localhost\r\n", 0), 0u);
    EXPECT_EQ(decoder->items[0].object->getString("class"), "CreateAssistant");
    // Second place shows the order: the request goes out behind CreateAssistant, although it was
    // what started the connection.
    EXPECT_EQ(decoder->items[1].object->getString("aceId"), "REQ-1");
}

TEST_F(SessionLoopbackTest, AServerWithoutExtendedValidationGetsNoByteAndItsPolicyIsDropped) {
    // The anchor is still installed by start, so what this certificate lacks is only the policy
    // passed in the other test.
    TestCredentials credentials("localhost");
    LoopbackEchoServer server(&credentials);
    start(credentials, server.port());
    // Stored before the wait, so there is a policy to lose; without it the check that none is left
    // would hold trivially.
    account->setConnectionPolicy(VCOConnectionPolicy::create()->dictionary());
    account->setConnectionPolicyDate(1.0);
    ASSERT_TRUE(runUntil([&] { return !delegate->errors.empty(); }));
    EXPECT_EQ(delegate->errors[0].domain(), VLDVeloraConnectionErrorDomain);
    EXPECT_EQ(delegate->errors[0].code(), kVLDVeloraConnectionErrorExtendedValidation);
    // received() holds the decrypted stream, so empty means that not even the request header was
    // sent, though the TLS handshake had to bring the certificate.
    EXPECT_TRUE(server.received().empty());
    EXPECT_FALSE(account->connectionPolicy());
    // After the refusal the session is back at its initial state, not left waiting for an
    // assistant.
    queue->sync([&] { EXPECT_EQ(session->state(), VLDSession::State::initial); });
}

}  // namespace
