/*
 * Runs a watch-side service and a simulated phone's service in one process and checks what passes
 * between them. A send that is malformed or has no valid destination is refused in the call
 * itself; otherwise the call returns true and the outcome reaches the sender's delegate later,
 * while the payload goes to the peer's delegate. Tests therefore send, drain or advance the clock,
 * and only then read the recording delegates. The shared fabric scripts the phone's reachability,
 * range, failures and queue limit.
 */
#include <gtest/gtest.h>

#include "LksTestSupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::lks {
namespace {

using namespace std::chrono_literals;
using testing::phoneRecord;
using testing::RecordingDelegate;

// Both ends use the same name, because a payload is delivered only to services of the name it was
// sent from.
const char kService[] = "com.quillon.private.alvorn.test";

class LksServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        // The base fixture comes first here and last in TearDown, so the endpoints and services
        // live entirely inside its set-up state.
        DeviceTest::SetUp();
        queue_ = dispatch::Queue::createSerial("lks.test");
        // Set before the delegates are registered; otherwise onQueue would report true without
        // checking anything.
        watchDelegate_->queue = queue_;
        phoneDelegate_->queue = queue_;
        phone_ = *Endpoint::attach(phoneRecord());
        // Created without an endpoint, the service belongs to the local device; the one below is
        // bound to the phone's endpoint.
        watch_ = Service::create(kService);
        watch_->addDelegate(watchDelegate_, queue_);
        phoneService_ = Service::create(kService, phone_);
        phoneService_->addDelegate(phoneDelegate_, queue_);
        // Lets the reports caused by attaching and registering settle before a test starts
        // counting.
        drain();
    }
    void TearDown() override {
        // Services go before the endpoint that one of them is bound to.
        watch_.reset();
        phoneService_.reset();
        phone_.reset();
        DeviceTest::TearDown();
    }

    // Taken from the endpoint's own record, so the address follows whatever identity phone_ was
    // attached with.
    std::string phoneDestination() const { return *LKSCopyIDForDevice(Device(phone_->record())); }

    dispatch::QueuePtr queue_;
    // The fixture keeps both delegates alive for the whole test, since a service stops calling a
    // delegate that has been freed.
    std::shared_ptr<RecordingDelegate> watchDelegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RecordingDelegate> phoneDelegate_ = std::make_shared<RecordingDelegate>();
    EndpointPtr phone_;
    ServicePtr watch_;
    ServicePtr phoneService_;
};

TEST_F(LksServiceTest, ListsThePairedPhoneAndKeepsTheLocalIdAcrossCalls) {
    auto devices = watch_->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uniqueIDOverride(), "PHONE-1");
    EXPECT_TRUE(devices[0].isDefaultPairedDevice());
    EXPECT_EQ(devices[0].modelIdentifier(), "Phone14,2");
    auto id = LKSCopyLocalDeviceUniqueID();
    ASSERT_TRUE(id);
    EXPECT_EQ(localDeviceRecord().uniqueID, *id);  // stored in the root, not made anew
    // Seen from the phone, the watch is the one peer, under the same ID that the local call
    // returned.
    ASSERT_EQ(phone_->devices().size(), 1u);
    EXPECT_EQ(phone_->devices()[0].uniqueIDOverride(), *id);
}

TEST_F(LksServiceTest, MessageReachesThePeerWithTheSendersAuthenticatedIdAndCompletes) {
    std::string identifier;
    std::optional<Error> error;
    auto message = plist::Value::dictionary({{"cmd", "hello"}});
    ASSERT_TRUE(watch_->sendMessage(message, nullptr, {phoneDestination()}, 200, plist::Value(), &identifier, &error));
    // No error here means only that the send was accepted; delivery is reported through the
    // delegate after the drain.
    EXPECT_FALSE(error);
    EXPECT_EQ(identifier.size(), 36u);
    drain();
    ASSERT_EQ(phoneDelegate_->incoming.size(), 1u);
    auto& in = phoneDelegate_->incoming[0];
    EXPECT_TRUE(in.onQueue);
    EXPECT_EQ(in.message, message);
    EXPECT_EQ(in.fromID, "device:" + *LKSCopyLocalDeviceUniqueID());
    EXPECT_EQ(in.context.priority, 200);
    // The receiver is given the sender's identifier as the one to quote in a reply, which is how a
    // response finds its request.
    EXPECT_EQ(in.context.outgoingResponseIdentifier, identifier);
    ASSERT_EQ(watchDelegate_->sent.size(), 1u);
    EXPECT_EQ(watchDelegate_->sent[0].identifier, identifier);
    EXPECT_TRUE(watchDelegate_->sent[0].success);
    // The phone simulator's record of what it got, for scripts.
    ASSERT_EQ(phone_->received().size(), 1u);
    EXPECT_EQ(phone_->received()[0].service, kService);
}

TEST_F(LksServiceTest, ProtobufToTheDefaultPairedDeviceKeepsTypeResponseFlagAndOptions) {
    auto options = plist::Value::dictionary({{LKSSendMessageOptionTimeoutKey, 30.0},
                                             {LKSSendMessageOptionExpectsPeerResponseKey, true}});
    std::string identifier;
    // The symbolic destination resolves to the phone because its record is flagged as the default
    // paired device.
    ASSERT_TRUE(watch_->sendProtobuf(Protobuf({1, 2, 3}, 7, false), {LKSDefaultPairedDevice}, 300, options,
                                     &identifier, nullptr));
    drain();
    ASSERT_EQ(phoneDelegate_->incoming.size(), 1u);
    auto& in = phoneDelegate_->incoming[0];
    EXPECT_EQ(in.kind, PayloadKind::Protobuf);
    EXPECT_EQ(in.protobuf.data, (plist::Bytes{1, 2, 3}));
    EXPECT_EQ(in.protobuf.type, 7);
    EXPECT_TRUE(in.context.expectsPeerResponse);
    EXPECT_EQ(in.context.priority, 300);

    // The phone answers: the watch sees which request the response is for.
    auto responseOptions = plist::Value::dictionary({{LKSSendMessageOptionPeerResponseIdentifierKey, identifier}});
    // Replies to the address the request came from and quotes its identifier in the options; the
    // watch then finds that value in incomingResponseIdentifier.
    ASSERT_TRUE(phoneService_->sendProtobuf(Protobuf({9}, 7, true), {in.fromID}, 200, responseOptions, nullptr, nullptr));
    drain();
    ASSERT_EQ(watchDelegate_->incoming.size(), 1u);
    EXPECT_TRUE(watchDelegate_->incoming[0].protobuf.isResponse);
    EXPECT_EQ(watchDelegate_->incoming[0].context.incomingResponseIdentifier, identifier);
}

TEST_F(LksServiceTest, DataArrivesOnlyAtServicesOfTheSameName) {
    auto other = std::make_shared<RecordingDelegate>();
    // Sits on the same endpoint as phoneService_, so the name is the one thing that can keep the
    // data away from it.
    auto otherService = Service::create("com.quillon.private.other", phone_);
    otherService->addDelegate(other, queue_);
    ASSERT_TRUE(watch_->sendData({4, 5}, {phoneDestination()}, 200, plist::Value(), nullptr, nullptr));
    drain();
    ASSERT_EQ(phoneDelegate_->incoming.size(), 1u);
    EXPECT_EQ(phoneDelegate_->incoming[0].data, (plist::Bytes{4, 5}));
    EXPECT_TRUE(other->incoming.empty());
}

TEST_F(LksServiceTest, DevicesOfAnotherAccountAreNeitherListedNorServed) {
    // Attaching succeeds for a foreign account; the account is what keeps this device out of the
    // watch's list and its destinations.
    auto stranger = *Endpoint::attach(phoneRecord("STRANGER", "someone-else"));
    auto strangerService = Service::create(kService, stranger);
    drain();
    EXPECT_EQ(watch_->devices().size(), 1u);
    std::optional<Error> error;
    // The refusal is immediate: false and an error from the call, with no later report to wait
    // for.
    EXPECT_FALSE(watch_->sendMessage(plist::Value::dictionary({}), nullptr, {"device:STRANGER"}, 200, plist::Value(),
                                     nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kLKSErrorDomain, kLKSErrorNoDestinations));
    // Nor can the stranger reach the watch.
    auto watchDest = "device:" + *LKSCopyLocalDeviceUniqueID();
    EXPECT_FALSE(strangerService->sendMessage(plist::Value::dictionary({}), nullptr, {watchDest}, 200, plist::Value(),
                                              nullptr, nullptr));
    // Drained so that the empty list proves nothing was still on its way.
    drain();
    EXPECT_TRUE(watchDelegate_->incoming.empty());
}

TEST_F(LksServiceTest, ASecondDeviceWithATakenIdIsRefused) {
    // The fixture already attached PHONE-1, and a second attach with that ID returns an error
    // instead of replacing the first.
    auto again = Endpoint::attach(phoneRecord());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), kLKSErrorInvalidArguments);
}

TEST_F(LksServiceTest, PeerComingAndGoingIsReportedToDelegates) {
    // Drops whatever set-up reported, so the counts below cover only the changes made here.
    watchDelegate_->deviceLists.clear();
    phone_->detach();
    drain();
    ASSERT_EQ(watchDelegate_->deviceLists.size(), 1u);
    // A report carries the full list after the change, not the difference, so losing the sole peer
    // gives an empty one.
    EXPECT_TRUE(watchDelegate_->deviceLists[0].empty());
    auto back = *Endpoint::attach(phoneRecord("PHONE-2"));
    drain();
    ASSERT_EQ(watchDelegate_->deviceLists.size(), 2u);
    ASSERT_EQ(watchDelegate_->deviceLists[1].size(), 1u);
    EXPECT_EQ(watchDelegate_->deviceLists[1][0].uniqueIDOverride(), "PHONE-2");
}

// Detaching removes a device from the list, while losing reach only clears isConnected. The two
// travel through different callbacks, so deviceLists has to stay empty throughout this test.
TEST_F(LksServiceTest, PeerGoingOutOfReachStaysListedAndIsReportedAsANearbyChange) {
    ASSERT_EQ(watch_->devices().size(), 1u);
    EXPECT_TRUE(watch_->devices()[0].isConnected());
    watchDelegate_->deviceLists.clear();
    Fabric::shared()->setReachable("PHONE-1", false);
    Fabric::shared()->setReachable("PHONE-1", false);  // no change, no report
    drain();
    EXPECT_TRUE(watchDelegate_->deviceLists.empty());
    // One report for two calls, as the second changed nothing. The list was not cleared
    // beforehand, so the count also shows that set-up made no nearby report.
    ASSERT_EQ(watchDelegate_->nearbyLists.size(), 1u);
    ASSERT_EQ(watchDelegate_->nearbyLists[0].size(), 1u);
    EXPECT_FALSE(watchDelegate_->nearbyLists[0][0].isConnected());
    ASSERT_EQ(watch_->devices().size(), 1u);
    EXPECT_FALSE(watch_->devices()[0].isConnected());
    Fabric::shared()->setReachable("PHONE-1", true);
    drain();
    ASSERT_EQ(watchDelegate_->nearbyLists.size(), 2u);
    EXPECT_TRUE(watch_->devices()[0].isConnected());
    EXPECT_TRUE(watchDelegate_->deviceLists.empty());
}

// Range and reach are separate settings, but the first shows only through the second: a device
// counts as nearby only while it is also connected.
TEST_F(LksServiceTest, PeerLeavingRadioRangeIsANearbyChangeAndAPeerAwayKeepsWhenItWasLastSeen) {
    ASSERT_TRUE(watch_->devices()[0].isNearby());
    watchDelegate_->nearbyLists.clear();
    Fabric::shared()->setNearby("PHONE-1", false);
    drain();
    ASSERT_EQ(watchDelegate_->nearbyLists.size(), 1u);
    EXPECT_TRUE(watch_->devices()[0].isConnected());
    EXPECT_FALSE(watch_->devices()[0].isNearby()) << "reached through the cloud";
    EXPECT_TRUE(watchDelegate_->deviceLists.empty());
    // Noted just before the phone drops out, to compare with the last-seen date at the end.
    const double away = time::absoluteTime();
    Fabric::shared()->setReachable("PHONE-1", false);
    drain();
    advance(std::chrono::seconds(600));
    // Back in range but still unreachable. Had this counted as activity, the date would be 600
    // seconds later than away, far outside the tolerance.
    Fabric::shared()->setNearby("PHONE-1", true);
    drain();
    EXPECT_FALSE(watch_->devices()[0].isNearby()) << "a device away is nowhere near";
    EXPECT_NEAR(watch_->devices()[0].lastActivityDate(), away, 0.001);
}

// The failure is scripted for one send, so of two messages the first fails and the second goes
// through. Both calls still return true, because a delivery failure is known only later.
TEST_F(LksServiceTest, ScriptedFailureReportsUnsuccessfulSend) {
    // The code of a scripted failure is the one asked for, the delivery failure by default.
    struct Case {
        const char* what;
        std::optional<int64_t> code;
        int64_t expected;
    } cases[] = {
        {"default", std::nullopt, kLKSErrorDeliveryFailed},
        {"incompatible version", kLKSErrorIncompatibleDestinationVersion, 33},
        {"no space", kLKSErrorNoSpace, 27},
    };
    for (const auto& c : cases) {
        // Both lists are emptied for each case, since the counts below are per case.
        watchDelegate_->sent.clear();
        phoneDelegate_->incoming.clear();
        if (c.code) Fabric::shared()->failNextSends("PHONE-1", 1, *c.code);
        else Fabric::shared()->failNextSends("PHONE-1", 1);
        std::string first, second;
        ASSERT_TRUE(watch_->sendMessage(plist::Value::dictionary({}), nullptr, {phoneDestination()}, 200, plist::Value(),
                                        &first, nullptr));
        ASSERT_TRUE(watch_->sendMessage(plist::Value::dictionary({}), nullptr, {phoneDestination()}, 200, plist::Value(),
                                        &second, nullptr));
        drain();
        ASSERT_EQ(watchDelegate_->sent.size(), 2u) << c.what;
        EXPECT_EQ(watchDelegate_->sent[0].identifier, first) << c.what;
        EXPECT_FALSE(watchDelegate_->sent[0].success) << c.what;
        ASSERT_TRUE(watchDelegate_->sent[0].error) << c.what;
        EXPECT_EQ(watchDelegate_->sent[0].error->domain(), kLKSErrorDomain) << c.what;
        EXPECT_EQ(watchDelegate_->sent[0].error->code(), c.expected) << c.what;
        EXPECT_TRUE(watchDelegate_->sent[1].success) << c.what;
        // Only the second message arrived; the failed one must not be delivered as well.
        EXPECT_EQ(phoneDelegate_->incoming.size(), 1u) << c.what;
    }
}

// Three messages to a phone out of reach differ only in time-out: 86400 seconds, 30 seconds and
// none. They end as delivered on return, timed out, and failed at once.
TEST_F(LksServiceTest, UnreachablePeerGetsTheMessageWithinItsTimeoutOrTheSendTimesOut) {
    Fabric::shared()->setReachable("PHONE-1", false);
    auto withTimeout = [](double s) { return plist::Value::dictionary({{LKSSendMessageOptionTimeoutKey, s}}); };
    std::string late, lost, immediate;
    ASSERT_TRUE(watch_->sendMessage(plist::Value::dictionary({{"n", 1}}), nullptr, {phoneDestination()}, 200,
                                    withTimeout(86400), &late, nullptr));
    ASSERT_TRUE(watch_->sendMessage(plist::Value::dictionary({{"n", 2}}), nullptr, {phoneDestination()}, 200,
                                    withTimeout(30), &lost, nullptr));
    ASSERT_TRUE(watch_->sendMessage(plist::Value::dictionary({{"n", 3}}), nullptr, {phoneDestination()}, 200,
                                    plist::Value(), &immediate, nullptr));
    drain();
    ASSERT_EQ(watchDelegate_->sent.size(), 1u);  // no time-out: fails at once
    EXPECT_EQ(watchDelegate_->sent[0].identifier, immediate);
    // At 29 seconds the 30-second message is still waiting; two more seconds bring the clock to
    // 31, past its limit. No drain follows, so the checks count on advance having run the due
    // timers.
    advance(29s);
    EXPECT_EQ(watchDelegate_->sent.size(), 1u);
    advance(2s);
    ASSERT_EQ(watchDelegate_->sent.size(), 2u);
    EXPECT_EQ(watchDelegate_->sent[1].identifier, lost);
    EXPECT_EQ(watchDelegate_->sent[1].error->code(), kLKSErrorTimedOut);
    // The clock stands at 31 seconds, well inside the 86400 allowed, so the remaining message goes
    // out as soon as the phone is reachable.
    Fabric::shared()->setReachable("PHONE-1", true);
    drain();
    ASSERT_EQ(watchDelegate_->sent.size(), 3u);
    EXPECT_EQ(watchDelegate_->sent[2].identifier, late);
    EXPECT_TRUE(watchDelegate_->sent[2].success);
    ASSERT_EQ(phoneDelegate_->incoming.size(), 1u);
    // The value 1 identifies the long-waiting message; the failed and the timed-out ones never
    // reached the phone.
    EXPECT_EQ(phoneDelegate_->incoming[0].message.getInt("n"), 1);
    advance(86400s);  // the delivered one's timer finds nothing to do
    EXPECT_EQ(watchDelegate_->sent.size(), 3u);
}

TEST_F(LksServiceTest, FireAndForgetSendsReportNothing) {
    auto options = plist::Value::dictionary({{LKSSendMessageOptionFireAndForgetKey, true}});
    ASSERT_TRUE(watch_->sendMessage(plist::Value::dictionary({}), nullptr, {phoneDestination()}, 300, options, nullptr,
                                    nullptr));
    drain();
    // The payload still arrives; the option silences only the report to the sender.
    EXPECT_EQ(phoneDelegate_->incoming.size(), 1u);
    EXPECT_TRUE(watchDelegate_->sent.empty());
}

// These checks run inside the call, so each case returns false and fills the error without
// involving the delegate.
TEST_F(LksServiceTest, RefusesPayloadsOfTheWrongKindOrSize) {
    struct Case {
        const char* name;
        std::function<bool(std::optional<Error>*)> send;
    };
    auto dest = phoneDestination();
    Case cases[] = {
        {"message that is not a dictionary",
         [&](auto* e) { return watch_->sendMessage(plist::Value("text"), nullptr, {dest}, 200, {}, nullptr, e); }},
        {"data over the limit",
         [&](auto* e) {
             // One byte above the maximum, the smallest size that has to be refused.
             return watch_->sendData(plist::Bytes(kMaxPayloadBytes + 1), {dest}, 200, {}, nullptr, e);
         }},
        {"no destination", [&](auto* e) { return watch_->sendData({1}, {}, 200, {}, nullptr, e); }},
    };
    for (auto& c : cases) {
        std::optional<Error> error;
        EXPECT_FALSE(c.send(&error)) << c.name;
        EXPECT_TRUE(error) << c.name;
    }
    drain();
    EXPECT_TRUE(phoneDelegate_->incoming.empty());
}

TEST_F(LksServiceTest, RemovedOrFreedDelegatesAreNotCalled) {
    // Removal goes by the address of the delegate, so the fixture can go on holding it while the
    // service no longer calls it.
    watch_->removeDelegate(watchDelegate_.get());
    auto gone = std::make_shared<RecordingDelegate>();
    phoneService_->addDelegate(gone, queue_);
    // Drops the test's own reference after registering. Delivery has to cope with the expired
    // delegate and still reach the phone's other one, as the final count shows.
    gone.reset();
    ASSERT_TRUE(watch_->sendMessage(plist::Value::dictionary({}), nullptr, {phoneDestination()}, 200, {}, nullptr,
                                    nullptr));
    drain();
    EXPECT_TRUE(watchDelegate_->sent.empty());
    EXPECT_EQ(phoneDelegate_->incoming.size(), 1u);
}

// A program makes its service and then adds its delegate: what arrives in between, or before
// the service was made, reaches the delegate instead of being lost.
TEST_F(LksServiceTest, MessagesBeforeTheFirstDelegateReachIt) {
    struct Case {
        const char* name;
        bool serviceMadeFirst;
    };
    const Case cases[] = {{"between making and delegate", true}, {"before the service is made", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh name for each case, so a message held for the first cannot turn up in the
        // second.
        const std::string name = "com.quillon.private.late." + std::to_string(++n);
        ServicePtr late;
        if (c.serviceMadeFirst) late = Service::create(name, phone_);
        auto sender = Service::create(name);
        ASSERT_TRUE(sender->sendMessage(plist::Value::dictionary({{"cmd", "first"}}), nullptr, {phoneDestination()}, 200,
                                        {}, nullptr, nullptr));
        // The message reaches the phone here, when no delegate exists and, in the second case, no
        // service of that name either.
        drain();
        // In the second case the service appears only now, after the arrival, and must pick up
        // what was kept for its name.
        if (!late) late = Service::create(name, phone_);
        drain();
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->queue = queue_;
        late->addDelegate(delegate, queue_);
        drain();
        ASSERT_EQ(delegate->incoming.size(), 1u);
        EXPECT_EQ(delegate->incoming[0].message, plist::Value::dictionary({{"cmd", "first"}}));
        // Once claimed, a later delegate does not get it again.
        auto second = std::make_shared<RecordingDelegate>();
        second->queue = queue_;
        late->addDelegate(second, queue_);
        drain();
        EXPECT_TRUE(second->incoming.empty());
    }
}

// A service that registered an action for a type gets those requests there, with what came with
// them; its responses and other types stay with the delegates.
TEST_F(LksServiceTest, RegisteredActionTakesRequestsOfItsTypeOnly) {
    // The action writes to these locals by reference; registering nullptr further down takes it
    // out of use before they go out of scope.
    std::vector<Protobuf> taken;
    bool onQueue = false;
    phoneService_->setProtobufActionForIncomingRequestsOfType(
        1, [&](const Protobuf& p) {
            onQueue = queue_->isCurrent();
            taken.push_back(p);
        },
        queue_);
    std::string identifier;
    // Three sends separate the two conditions: a request of type 1 goes to the action, a response
    // of type 1 and a request of type 2 go to the delegate. Type alone is not enough to be taken.
    ASSERT_TRUE(watch_->sendProtobuf(Protobuf({1, 2}, 1, false), {LKSDefaultPairedDevice}, 200, {}, &identifier, nullptr));
    ASSERT_TRUE(watch_->sendProtobuf(Protobuf({3}, 1, true), {LKSDefaultPairedDevice}, 200, {}, nullptr, nullptr));
    ASSERT_TRUE(watch_->sendProtobuf(Protobuf({4}, 2, false), {LKSDefaultPairedDevice}, 200, {}, nullptr, nullptr));
    drain();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(taken[0].data, (plist::Bytes{1, 2}));
    // The action receives nothing but the protobuf, so the sender and the identifier needed for a
    // reply have to travel in its context.
    ASSERT_TRUE(taken[0].context);
    EXPECT_EQ(taken[0].context->outgoingResponseIdentifier, identifier);
    EXPECT_EQ(taken[0].context->fromID, "device:" + *LKSCopyLocalDeviceUniqueID());
    ASSERT_EQ(phoneDelegate_->incoming.size(), 2u);
    EXPECT_TRUE(phoneDelegate_->incoming[0].protobuf.isResponse);
    EXPECT_EQ(phoneDelegate_->incoming[1].protobuf.type, 2);
    ASSERT_TRUE(phoneDelegate_->incoming[1].protobuf.context);

    // A null action unregisters the type. The same kind of request then falls back to the
    // delegate: taken stays at 1 and incoming grows from 2 to 3.
    phoneService_->setProtobufActionForIncomingRequestsOfType(1, nullptr);
    ASSERT_TRUE(watch_->sendProtobuf(Protobuf({5}, 1, false), {LKSDefaultPairedDevice}, 200, {}, nullptr, nullptr));
    drain();
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(phoneDelegate_->incoming.size(), 3u);
}

// Messages waiting for a device that is away fill the sending service's queue: the next is
// refused as no space, and once one leaves the queue the service hears that there is room.
TEST_F(LksServiceTest, FullWaitingQueueRefusesWithNoSpaceUntilRoomIsReported) {
    // With room for two, the first two of three messages wait and the third is refused. Its call
    // still returns true; the no-space error comes through the delegate.
    Fabric::shared()->setWaitingLimit(2);
    Fabric::shared()->setReachable("PHONE-1", false);
    const auto options = plist::Value::dictionary({{LKSSendMessageOptionTimeoutKey, 600.0}});
    std::string ids[3];
    for (auto& id : ids)
        ASSERT_TRUE(watch_->sendData({7}, {LKSDefaultPairedDevice}, 200, options, &id, nullptr));
    drain();
    ASSERT_EQ(watchDelegate_->sent.size(), 1u);
    EXPECT_EQ(watchDelegate_->sent[0].identifier, ids[2]);
    ASSERT_TRUE(watchDelegate_->sent[0].error);
    EXPECT_TRUE(watchDelegate_->sent[0].error->is(kLKSErrorDomain, kLKSErrorNoSpace));
    EXPECT_EQ(watchDelegate_->spaceAvailable, 0);
    // Another service of the device is not held up by this one's queue.
    auto other = Service::create("com.quillon.private.other");
    ASSERT_TRUE(other->sendData({8}, {LKSDefaultPairedDevice}, 200, options, nullptr, nullptr));

    Fabric::shared()->setReachable("PHONE-1", true);
    drain();
    // Two messages left the queue but there is a single report: the service is told once that room
    // has returned, not once per message.
    EXPECT_EQ(watchDelegate_->spaceAvailable, 1);
    // The refusal from before plus the two deliveries.
    ASSERT_EQ(watchDelegate_->sent.size(), 3u);
    EXPECT_TRUE(watchDelegate_->sent[1].success);
    EXPECT_TRUE(watchDelegate_->sent[2].success);
    // The other service's data went to a name that the phone's service does not have, so only two
    // arrive here.
    EXPECT_EQ(phoneDelegate_->incoming.size(), 2u);
    Fabric::shared()->setReachable("PHONE-1", false);
    ASSERT_TRUE(watch_->sendData({9}, {LKSDefaultPairedDevice}, 200, options, nullptr, nullptr));
    // The message waits alone under a limit of two and expires after 600 seconds, so the count
    // stays at 1.
    advance(601s);  // left by time-out: nobody was refused, nothing to report
    EXPECT_EQ(watchDelegate_->spaceAvailable, 1);
    EXPECT_EQ(watch_->accounts()[0].serviceName, kService);
}

}  // namespace
}  // namespace kestros::lks
