/*
 * Tests the request channel between a wrist device and a phone joined by an in-process fabric. The
 * fixture puts one channel on each device, and a recording delegate on each side shows what
 * arrived and decides when to answer. Tests send, call drain to let the queued work run, and then
 * look at three places: the caller's outcome, the delegate's records and the raw messages each
 * endpoint received. Time-outs are reached by advancing the time by hand. Some tests bypass the
 * sending channel and use a raw service, to deliver messages that a channel would not produce.
 */
#include <gtest/gtest.h>

#include "PeerTestSupport.h"
#include "kestros/base/Assert.h"
#include "kestros/testing/ExpectAssertion.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
#include "velorad/Peer/VLDPeerConnection.h"

namespace velorad_peer_testing {
namespace {

using namespace std::chrono_literals;
namespace pb = kestros::pb;

constexpr const char* kService = VLDDeviceServiceIdentifier;

// Records the requests it is handed; answers them at once with `answer` when set, or keeps the
// completion to answer later.
struct RecordingPeerDelegate : VLDPeerConnectionDelegate {
    std::vector<pb::MessagePtr> requests;
    std::vector<VLDPeerResponseCompletion> completions;
    std::function<void(VLDPeerResponseCompletion&)> answer;
    void peerConnectionHandlePBSubclass(VLDPeerConnection&, const pb::MessagePtr& request,
                                        VLDPeerResponseCompletion completion) override {
        requests.push_back(request);
        if (answer && completion) answer(completion);
        // Kept even after it was answered above, so a test can call it a second time. The list
        // also takes empty completions, which keeps it in step with requests.
        completions.push_back(std::move(completion));
    }
};

// Counts the calls as well as keeping the last result, so a completion that runs twice shows as 2
// and is not hidden by the overwritten values.
struct Outcome {
    int calls = 0;
    pb::MessagePtr response;
    std::optional<kestros::Error> error;
    // The returned function holds this, so the Outcome must stay in place, uncopied, for as long
    // as the channel may still call it.
    VLDPeerResponseCompletion completion() {
        return [this](pb::MessagePtr r, std::optional<kestros::Error> e) {
            ++calls;
            response = std::move(r);
            error = std::move(e);
        };
    }
};

std::shared_ptr<_VLDPBDeviceSetDataRequest> record(const std::string& language) {
    auto m = std::make_shared<_VLDPBDeviceSetDataRequest>();
    m->setVeloraEnabled(true);
    m->setLanguageCode(language);
    return m;
}

class PeerConnectionTest : public PeerTest {
protected:
    // The base class comes first because it provides wrist_ and phone_. By default the phone
    // answers with an en-GB record; a test that needs silence or an error replaces the answer. The
    // last drain lets the set-up work finish before the test starts.
    void SetUp() override {
        PeerTest::SetUp();
        wristChannel_ = VLDPeerConnection::initWithServiceIdentifier(kService, &VLDDeviceRequestTypeForClass, false, wrist_);
        wristChannel_->setDelegateForRequestTypes(wristDelegate_, &VLDDeviceRequestClassForType);
        phoneChannel_ = VLDPeerConnection::initWithServiceIdentifier(kService, &VLDDeviceRequestTypeForClass, false, phone_);
        phoneChannel_->setDelegateForRequestTypes(phoneDelegate_, &VLDDeviceRequestClassForType);
        phoneDelegate_->answer = [](VLDPeerResponseCompletion& c) { c(record("en-GB"), std::nullopt); };
        drain();
    }
    // Drops the channels before the base class takes down the devices they use.
    void TearDown() override {
        wristChannel_.reset();
        phoneChannel_.reset();
        PeerTest::TearDown();
    }

    std::shared_ptr<RecordingPeerDelegate> wristDelegate_ = std::make_shared<RecordingPeerDelegate>();
    std::shared_ptr<RecordingPeerDelegate> phoneDelegate_ = std::make_shared<RecordingPeerDelegate>();
    std::shared_ptr<VLDPeerConnection> wristChannel_;
    std::shared_ptr<VLDPeerConnection> phoneChannel_;
};

// Follows one request both ways and checks the wire form as well as the outcome. The request
// travels as type 1 and the answer as type 0, so the type does not name the answer's class; the
// class handed to sendRequest does.
TEST_F(PeerConnectionTest, RequestReachesThePeerAndItsAnswerCompletesInTheResponseClass) {
    Outcome out;
    wristChannel_->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
                               out.completion());
    drain();
    ASSERT_EQ(phoneDelegate_->requests.size(), 1u);
    EXPECT_TRUE(dynamic_cast<_VLDPBDeviceGetDataRequest*>(phoneDelegate_->requests[0].get()));
    auto atPhone = protobufsAt(phone_, kService);
    ASSERT_EQ(atPhone.size(), 1u);
    EXPECT_EQ(atPhone[0].protobufType, 1);
    EXPECT_FALSE(atPhone[0].isResponse);
    EXPECT_EQ(atPhone[0].priority, 300);
    auto atWrist = protobufsAt(wrist_, kService);
    ASSERT_EQ(atWrist.size(), 1u);
    EXPECT_EQ(atWrist[0].protobufType, 0);
    EXPECT_TRUE(atWrist[0].isResponse);

    ASSERT_EQ(out.calls, 1);
    EXPECT_FALSE(out.error);
    auto* set = dynamic_cast<_VLDPBDeviceSetDataRequest*>(out.response.get());
    ASSERT_TRUE(set);
    EXPECT_EQ(set->languageCode(), "en-GB");
    // An answered request must leave the pending table, otherwise it could still time out later.
    EXPECT_EQ(wristChannel_->pendingRequestCount(), 0u);
    EXPECT_TRUE(logs().contains("Sending Request 1"));
}

// Checks which options a send puts on the message for each form of call. The full key sets are
// compared, so an unwanted extra option fails just as a missing one does. A time-out of 0 or below
// adds no time-out key, while 30.0 adds it and must arrive as 30.0.
TEST_F(PeerConnectionTest, SendOptionsFollowTheChannelAndTheRequest) {
    auto nearbyChannel = VLDPeerConnection::initWithServiceIdentifier(kService, &VLDDeviceRequestTypeForClass, true, wrist_);
    struct Case {
        const char* name;
        std::shared_ptr<VLDPeerConnection> channel;
        std::function<void(VLDPeerConnection&)> send;
        std::vector<std::string> keys;
    };
    auto get = [] { return std::make_shared<_VLDPBDeviceGetDataRequest>(); };
    auto none = [](pb::MessagePtr, std::optional<kestros::Error>) {};
    std::vector<Case> cases = {
        {"plain", wristChannel_, [&](VLDPeerConnection& c) { c.sendRequest(get()); }, {}},
        {"plain, nearby channel", nearbyChannel, [&](VLDPeerConnection& c) { c.sendRequest(get()); },
         {lks::LKSSendMessageOptionForceLocalDeliveryKey}},
        {"fire and forget", wristChannel_, [&](VLDPeerConnection& c) { c.sendRequest(get(), true); },
         {lks::LKSSendMessageOptionFireAndForgetKey}},
        {"with completion", wristChannel_, [&](VLDPeerConnection& c) { c.sendRequest(get(), nullptr, none); },
         {lks::LKSSendMessageOptionExpectsPeerResponseKey}},
        {"time-out", wristChannel_, [&](VLDPeerConnection& c) { c.sendRequest(get(), nullptr, 30.0, none); },
         {lks::LKSSendMessageOptionTimeoutKey, lks::LKSSendMessageOptionExpectsPeerResponseKey}},
        {"time-out 0", wristChannel_, [&](VLDPeerConnection& c) { c.sendRequest(get(), nullptr, 0.0, none); },
         {lks::LKSSendMessageOptionExpectsPeerResponseKey}},
        {"negative time-out", wristChannel_, [&](VLDPeerConnection& c) { c.sendRequest(get(), nullptr, -4.0, none); },
         {lks::LKSSendMessageOptionExpectsPeerResponseKey}},
        {"override YES adds no local delivery", wristChannel_,
         [&](VLDPeerConnection& c) { c.sendRequestOverridingRequireNearbyPeer(get(), nullptr, true, none); },
         {lks::LKSSendMessageOptionExpectsPeerResponseKey}},
    };
    for (auto& c : cases) {
        // Forgets what the previous case delivered, so that exactly one message can be expected
        // below.
        phone_->clearReceived();
        c.send(*c.channel);
        drain();
        auto at = protobufsAt(phone_, kService);
        ASSERT_EQ(at.size(), 1u) << c.name;
        std::vector<std::string> keys;
        for (auto& [k, v] : at[0].options.entries()) keys.push_back(k);
        // The order of the keys does not matter here, so both lists are sorted before they are
        // compared.
        std::sort(keys.begin(), keys.end());
        std::sort(c.keys.begin(), c.keys.end());
        EXPECT_EQ(keys, c.keys) << c.name;
        if (std::string(c.name) == "time-out") {
            EXPECT_EQ(at[0].timeout(), 30.0);
        }
    }
}

// A nearby demand can come from the channel or from the single call, and both must fail in the
// same way: code 4, no response, nothing on the wire and no time advanced. The phone is still
// reachable, just not nearby, which is why the last request, without the demand, gets through and
// is answered.
TEST_F(PeerConnectionTest, NearbyRequirementWithThePhoneAwayFailsAtOnceAndSendsNothing) {
    auto nearbyChannel = VLDPeerConnection::initWithServiceIdentifier(kService, &VLDDeviceRequestTypeForClass, true, wrist_);
    fabric()->setNearby("PHONE-1", false);
    drain();
    phone_->clearReceived();
    Outcome withCompletion, overridden, overrideNo;
    nearbyChannel->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
                               withCompletion.completion());
    nearbyChannel->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), true);  // dropped
    wristChannel_->sendRequestOverridingRequireNearbyPeer(std::make_shared<_VLDPBDeviceGetDataRequest>(), nullptr, true,
                                                          overridden.completion());
    drain();
    // Also covers the fire-and-forget request, which has no completion through which its loss
    // could be seen.
    EXPECT_TRUE(protobufsAt(phone_, kService).empty());
    for (auto* o : {&withCompletion, &overridden}) {
        ASSERT_EQ(o->calls, 1);
        ASSERT_TRUE(o->error);
        EXPECT_TRUE(o->error->is(VLDRemoteConnectionErrorDomain, 4));
        EXPECT_TRUE(o->error->userInfo().empty());
        EXPECT_FALSE(o->response);
    }
    // The override with NO changes nothing on a channel without the flag.
    wristChannel_->sendRequestOverridingRequireNearbyPeer(std::make_shared<_VLDPBDeviceGetDataRequest>(),
                                                          &_VLDPBDeviceSetDataRequest::cls(), false,
                                                          overrideNo.completion());
    drain();
    EXPECT_EQ(protobufsAt(phone_, kService).size(), 1u);
    EXPECT_EQ(overrideNo.calls, 1);
    EXPECT_FALSE(overrideNo.error);
}

// Here the message cannot be delivered at all. Nothing happens before the time-out: after the
// first drain there are 0 calls, and after 6 seconds, past the limit of 5, there is one. The
// channel's own code 3 wraps the error of the layer below, and the pending entry is gone.
TEST_F(PeerConnectionTest, RequestToAnAwayPhoneFailsWithTheLayersErrorAtItsTimeOut) {
    fabric()->setReachable("PHONE-1", false);
    drain();
    Outcome out;
    wristChannel_->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(), 5.0,
                               out.completion());
    drain();
    EXPECT_EQ(out.calls, 0);
    advance(6s);
    ASSERT_EQ(out.calls, 1);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(VLDRemoteConnectionErrorDomain, 3));
    ASSERT_TRUE(out.error->underlying());
    EXPECT_EQ(out.error->underlying()->domain(), lks::kLKSErrorDomain);
    EXPECT_TRUE(logs().contains("Message send with identifier"));
    EXPECT_EQ(wristChannel_->pendingRequestCount(), 0u);
}

// Unlike the case of an unreachable phone, the message is delivered and only the answer is
// missing. Advancing exactly 5 seconds is enough to end a request with a limit of 5.0.
TEST_F(PeerConnectionTest, RequestThePeerTookButNeverAnsweredCompletesOnceAtItsTimeOut) {
    phoneDelegate_->answer = nullptr;  // the phone keeps the completion and never calls it in time
    Outcome out;
    wristChannel_->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(), 5.0,
                               out.completion());
    drain();
    ASSERT_EQ(phoneDelegate_->completions.size(), 1u);
    EXPECT_EQ(out.calls, 0);
    advance(5s);
    ASSERT_EQ(out.calls, 1);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(VLDRemoteConnectionErrorDomain, 3));
    // The late answer completes nothing more.
    phoneDelegate_->completions[0](record("fr-FR"), std::nullopt);
    drain();
    EXPECT_EQ(out.calls, 1);
}

// The sender decides whether a message counts, not its form. The third device sends a well-formed
// request, then a response that carries the identifier of a request really pending on the wrist.
// Neither may reach the delegate or the caller.
TEST_F(PeerConnectionTest, MessagesFromADeviceOtherThanThePairedOneAreIgnored) {
    auto third = addThirdDevice();
    drain();
    auto thirdService = lks::Service::create(kService, third);
    std::string id;
    std::optional<kestros::Error> error;
    // A request that waits for an answer, from the third device straight to the wrist.
    kestros::plist::Dictionary options;
    options.set(lks::LKSSendMessageOptionExpectsPeerResponseKey, true);
    ASSERT_TRUE(thirdService->sendProtobuf(lks::Protobuf(_VLDPBDeviceSetDataRequest().data(), 2, false),
                                           {"device:WRIST-1"}, 300, std::move(options).freeze(), &id, &error));
    // And a forged answer to a pending request of the wrist.
    Outcome out;
    // Silencing the phone keeps the wrist's request pending, so the forged answer arrives while
    // there is something it could complete.
    phoneDelegate_->answer = nullptr;
    wristChannel_->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
                               out.completion());
    drain();
    auto pending = protobufsAt(phone_, kService);
    ASSERT_EQ(pending.size(), 1u);
    kestros::plist::Dictionary forged;
    forged.set(lks::LKSSendMessageOptionPeerResponseIdentifierKey, pending[0].identifier);
    ASSERT_TRUE(thirdService->sendProtobuf(lks::Protobuf(record("xx").get()->data(), 0, true), {"device:WRIST-1"}, 300,
                                           std::move(forged).freeze(), &id, &error));
    drain();
    EXPECT_TRUE(wristDelegate_->requests.empty());
    // No call yet means the forged response was dropped. The call count of 1 at the end shows that
    // it did not use up the pending entry either.
    EXPECT_EQ(out.calls, 0);
    EXPECT_TRUE(protobufsAt(third, kService).empty());  // no reply
    // The real answer still completes.
    phoneDelegate_->completions[0](record("en-GB"), std::nullopt);
    drain();
    EXPECT_EQ(out.calls, 1);
}

// A device that says it is the paired one cannot join beside the pair, so nothing it could send
// reaches the wrist's channel as the paired device's.
TEST_F(PeerConnectionTest, AThirdDeviceThatSaysItIsPairedIsRefusedAndTheWristKeepsItsPhone) {
    auto impostor = thirdRecord();
    impostor.isDefaultPairedDevice = true;
    // Differs from the real phone's Phone14,2, so the peerType check would show it if this record
    // had replaced the phone.
    impostor.modelIdentifier = "Phone99,9";
    auto refused = lks::Endpoint::attach(impostor);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(logs().contains("lks: refusing device TABLET-1"));
    drain();
    EXPECT_EQ(wristChannel_->peerType(), std::optional<std::string>("Phone14,2"));
    Outcome out;
    wristChannel_->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
                               out.completion());
    drain();
    ASSERT_EQ(out.calls, 1);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(dynamic_cast<_VLDPBDeviceSetDataRequest&>(*out.response).languageCode(), "en-GB");
    EXPECT_EQ(phoneDelegate_->requests.size(), 1u);
}

// Both responses do reach the wrist's endpoint, as the count of 2 shows, so it is the channel that
// ignores the second. The languages differ to tell which one was used: en-GB, the first.
TEST_F(PeerConnectionTest, AResponseThatArrivesTwiceCompletesOnce) {
    phoneDelegate_->answer = nullptr;
    Outcome out;
    wristChannel_->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
                               out.completion());
    drain();
    ASSERT_EQ(phoneDelegate_->completions.size(), 1u);
    phoneDelegate_->completions[0](record("en-GB"), std::nullopt);
    phoneDelegate_->completions[0](record("de-DE"), std::nullopt);
    drain();
    EXPECT_EQ(protobufsAt(wrist_, kService).size(), 2u);
    ASSERT_EQ(out.calls, 1);
    EXPECT_EQ(dynamic_cast<_VLDPBDeviceSetDataRequest&>(*out.response).languageCode(), "en-GB");
}

// Covers requests with no known class, with a body that does not decode, and for a channel without
// a delegate. In each case the sender's option alone decides about a reply: if it waits it gets an
// empty response at once, otherwise nothing is sent.
TEST_F(PeerConnectionTest, RequestsItCannotHandleGetAnEmptyAnswerOnlyWhenOneIsExpected) {
    // A wrist channel whose delegate is not set yet: a service object only, made by its first send.
    auto early = VLDPeerConnection::initWithServiceIdentifier("com.quillon.private.alvorn.test",
                                                              &VLDDeviceRequestTypeForClass, false, wrist_);
    // A channel makes its service object on first use. This send brings it into being without
    // setting a delegate, so the channel can receive requests it has nobody to give to.
    early->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), true);
    drain();
    struct Case {
        const char* name;
        std::shared_ptr<VLDPeerConnection> to;  // the channel that receives
        uint16_t type;
        std::vector<uint8_t> body;
        bool expects;
        bool replied;
    };
    std::vector<Case> cases = {
        {"unknown type, waits", wristChannel_, 9, {}, true, true},
        {"unknown type, does not wait", wristChannel_, 9, {}, false, false},
        {"undecodable, waits", wristChannel_, 2, {0x2a, 0x09, 'x'}, true, true},
        {"before the delegate, waits", early, 1, {}, true, true},
        {"before the delegate, does not wait", early, 1, {}, false, false},
    };
    // Requests from the phone to the wrist over a raw service of the phone.
    for (auto& c : cases) {
        // Uses a raw service because a channel would not send type 9 or a damaged body. It takes
        // the receiving channel's identifier, so the message reaches that channel.
        auto phoneService = lks::Service::create(c.to->serviceIdentifier(), phone_);
        phone_->clearReceived();
        kestros::plist::Dictionary options;
        if (c.expects) options.set(lks::LKSSendMessageOptionExpectsPeerResponseKey, true);
        std::string id;
        std::optional<kestros::Error> error;
        ASSERT_TRUE(phoneService->sendProtobuf(lks::Protobuf(c.body, c.type, false), {lks::LKSDefaultPairedDevice}, 300,
                                               std::move(options).freeze(), &id, &error))
            << c.name;
        drain();
        auto replies = protobufsAt(phone_, c.to->serviceIdentifier());
        EXPECT_EQ(replies.size(), c.replied ? 1u : 0u) << c.name;
        if (!replies.empty()) {
            EXPECT_TRUE(replies[0].isResponse) << c.name;
            EXPECT_TRUE(replies[0].payload.dataValue().empty()) << c.name;
        }
    }
    EXPECT_TRUE(wristDelegate_->requests.empty());
    EXPECT_TRUE(logs().contains("Tried to handle protobuf but couldn't find class or had no delegate"));
    EXPECT_TRUE(logs().contains("Don't know how to handle protobuf"));
}

// The error stays on the side where it arose: the phone logs it and the wrist gets an empty
// message with no error. Callers therefore have to test for an empty response, as
// VLDSharedDataConnection does, and cannot rely on the error alone.
TEST_F(PeerConnectionTest, ADelegateErrorStillAnswersAndThePeerSeesAnEmptyMessageWithoutError) {
    phoneDelegate_->answer = [](VLDPeerResponseCompletion& c) {
        c(nullptr, kestros::Error("com.quillon.test", 7, "kept on the phone"));
    };
    Outcome out;
    wristChannel_->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
                               out.completion());
    drain();
    ASSERT_EQ(out.calls, 1);
    EXPECT_FALSE(out.error);
    ASSERT_TRUE(out.response);
    EXPECT_TRUE(out.response->isEmpty());
    EXPECT_TRUE(logs().contains("Error for request id"));
}

// First reads the peer description from the paired device, then removes that device. The
// description goes away with it, and the next send is refused on the spot: the completion has code
// 3 and an underlying error without any advance of time.
TEST_F(PeerConnectionTest, RefusedSendFailsWithTheWrappedErrorAndPeerDescriptionComesFromThePairedDevice) {
    EXPECT_TRUE(wristChannel_->hasPeer());
    EXPECT_EQ(wristChannel_->peerType(), "Phone14,2");
    EXPECT_EQ(wristChannel_->peerName(), "Phone OS");
    EXPECT_EQ(wristChannel_->peerVersion(), "9.1");
    EXPECT_EQ(wristChannel_->peerBuildVersion(), "9B77");
    EXPECT_EQ(phoneChannel_->peerType(), "Wrist3,1");

    phone_->detach();
    drain();
    EXPECT_FALSE(wristChannel_->peerType());
    Outcome out;
    wristChannel_->sendRequest(std::make_shared<_VLDPBDeviceGetDataRequest>(), &_VLDPBDeviceSetDataRequest::cls(),
                               out.completion());
    drain();
    ASSERT_EQ(out.calls, 1);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->is(VLDRemoteConnectionErrorDomain, 3));
    ASSERT_TRUE(out.error->underlying());
    EXPECT_TRUE(logs().contains("Error sending request"));
}

// An empty identifier and a null type function are programming errors and end in an assertion, not
// in a null result.
TEST_F(PeerConnectionTest, CreationNeedsAnIdentifierAndAFunction) {
    EXPECT_ASSERTION_FAILURE(VLDPeerConnection::initWithServiceIdentifier("", &VLDDeviceRequestTypeForClass),
                     "Invalid parameter not satisfying: identifier");
    EXPECT_ASSERTION_FAILURE(VLDPeerConnection::initWithServiceIdentifier(kService, nullptr),
                     "Invalid parameter not satisfying: func");
    auto fresh = VLDPeerConnection::initWithServiceIdentifier(kService, &VLDDeviceRequestTypeForClass, false, wrist_);
    // A nearby, paired phone exists at this point, yet the answer is false because the unused
    // channel has no service to ask.
    EXPECT_FALSE(fresh->hasPeer());  // no service object before first use
}

}  // namespace
}  // namespace velorad_peer_testing
