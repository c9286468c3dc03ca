// The shared peer stream connection of the proxy service against a scripted paired device on the
// in-process fabric: the wake-up and the named stream, the prepared pair, requests that replace
// each other, closes, the listening end, wake-up failures and the one optimistic retry,
// re-establishing, metrics with their time-out, the link preference and nearness.
#include <gtest/gtest.h>

#include "FakeOutputStream.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/lks/Fabric.h"
#include "kestros/lks/LKSDeviceConnection.h"
#include "kestros/net/StreamTask.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Connection/VLDPBProxyMessages.h"
#include "velorad/Connection/VLDSharedPeerStreamConnection.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Peer/VLDPeerConnection.h"
#include "velorad/Peer/VLDPeerInfo.h"
#include "velorad/Peer/VLDSharedDataConnection.h"

namespace {

namespace lks = kestros::lks;
using kestros::Error;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using namespace std::chrono_literals;

// Both ends have to use this same name: SetUp() gives it to the scripted phone's service, make()
// gives it to the connection under test, and sent() filters the phone's envelopes by it.
constexpr const char* kProxy = "com.quillon.private.alvorn.velora.proxy";

// The values here come back in the assertions: "PHONE-1" is the id that tests pass to setNearby()
// and compare in the meeting hooks, and the model, build and product fields make up the logged
// line "Phone14,2 21S580 Phone OS 17.4".
lks::DeviceRecord peerRecord(std::string id = "PHONE-1") {
    lks::DeviceRecord r{std::move(id), "Paired Phone", "Phone14,2", "local-account", true};
    r.productName = "Phone OS";
    r.productVersion = "17.4";
    r.productBuildVersion = "21S580";
    return r;
}

struct Result {
    // Counts completions, so a test can tell a request that still waits (0) from one that was
    // answered, and an answer given twice from one given once. The other members hold what the
    // latest completion delivered.
    int calls = 0;
    lks::LKSDeviceConnectionPtr deviceConnection;
    std::shared_ptr<kestros::net::InputStream> input;
    std::shared_ptr<kestros::net::OutputStream> output;
    std::optional<Error> error;
};

// One class plays both kinds of delegate for metrics: with answersMetrics false it reports that it
// does not respond to the request, with true it completes inside the call itself, handing over
// whatever metrics holds, which is null unless a test sets it.
struct RecordingDelegate : VLDPeerStreamConnectionDelegate {
    std::vector<Error> failures;
    int incoming = 0;
    bool answersMetrics = false;
    int metricsAsked = 0;
    VLDConnectionMetricsPtr metrics;
    void peerStreamConnectionFailedWithError(VLDPeerStreamConnection*, const Error& e) override {
        failures.push_back(e);
    }
    bool respondsToHasIncomingPeer() const override { return true; }
    void peerStreamConnectionHasIncomingPeer(VLDPeerStreamConnection*) override { ++incoming; }
    bool respondsToRequestMetrics() const override { return answersMetrics; }
    void peerStreamConnectionRequestMetrics(VLDPeerStreamConnection*,
                                            std::function<void(VLDConnectionMetricsPtr)> completion) override {
        ++metricsAsked;
        completion(metrics);
    }
};

// The paired device's side of the service, driven by the test.
struct ScriptedPeer : lks::ServiceDelegate {
    std::vector<lks::Protobuf> received;
    void serviceAccountIncomingUnhandledProtobufFromIDContext(lks::Service&, const lks::Account&,
                                                              const lks::Protobuf& p, const std::string&,
                                                              const lks::MessageContext&) override {
        received.push_back(p);
    }
};

// Both ends live in one process. The usual path is make(), handle(), request(), then peerOpens()
// with the name from lastWakeUpStream(). These helpers, apart from handle(), end with drain(), so
// queued work has run before the next line asserts. A completion may still come much later, from
// peerOpens() or from advance().
class SharedPeerStreamConnectionTest : public kestros::testing::DeviceTest {
protected:
    // The phone is attached before a test calls make(), so the connection can already read the
    // paired device's type and build while it is being created.
    void SetUp() override {
        DeviceTest::SetUp();
        queue_ = kestros::dispatch::Queue::createSerial("peer.test");
        peer_ = *lks::Endpoint::attach(peerRecord());
        peerService_ = lks::Service::create(kProxy, peer_);
        peerService_->addDelegate(scripted_, queue_);
        drain();
    }
    // The meeting hook and the shared data updater are static and some tests let them capture
    // locals by reference. Those locals are gone by now, so both are cleared before the closes
    // below could call into them. The base class goes last because the objects here were built on
    // top of its SetUp().
    void TearDown() override {
        lks::LKSDeviceConnection::setMeetingHook(nullptr);
        VLDSharedPeerStreamConnection::setSharedDataUpdater(nullptr);
        for (auto& c : peerConnections_) c->close();
        handles_.clear();
        shared_.reset();
        peerService_.reset();
        peer_.reset();
        DeviceTest::TearDown();
    }

    // With listener false the connection wakes the phone and opens streams itself; with true it
    // waits to be woken. delegate_ is registered here, so a delegate that a test adds afterwards
    // comes second in order.
    void make(bool listener) {
        shared_ = VLDSharedPeerStreamConnection::_initWithServiceIdentifier(kProxy, listener);
        shared_->addDelgate(delegate_);
        drain();
    }
    // The fixture keeps a reference to each handle until TearDown(), so a handle does not go away
    // when a test's local does, and a close in the middle of a test is an explicit one.
    std::shared_ptr<VLDPeerStreamConnection> handle() {
        handles_.push_back(VLDPeerStreamConnection::initWithSharedConnection(shared_, {}));
        return handles_.back();
    }
    // Asks the shared connection directly instead of the handle, because this completion also
    // delivers the device connection. The completion keeps a reference to r, so r must live until
    // the request is answered, which can be long after this returns.
    void request(const std::shared_ptr<VLDPeerStreamConnection>& h, Result& r) {
        shared_->getStreamPairForConnection(h, [&r](auto dc, auto in, auto out, auto e) {
            // The assignment below replaces the whole struct, so the raised count is passed back
            // in as its first member. Without that each completion would reset it to 0.
            ++r.calls;
            r = Result{r.calls, dc, in, out, e};
        });
        drain();
    }

    // What the paired device received on the service, in order.
    std::vector<lks::Envelope> sent() const {
        std::vector<lks::Envelope> out;
        for (const auto& e : peer_->received())
            if (e.service == kProxy) out.push_back(e);
        return out;
    }
    // Searches from the newest envelope back, so after a close and a second opening it gives the
    // second stream's name. An envelope that does not decode is passed over for an older one, and
    // with no wake-up at all the result is nullopt.
    std::optional<std::string> lastWakeUpStream() const {
        auto all = sent();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->protobufType != 0 || it->isResponse) continue;
            _VLDPBProxyWakeUpRequest w;
            if (w.readFrom(it->payload.dataValue())) return w.streamId();
        }
        return std::nullopt;
    }
    int wakeUps() const {
        int n = 0;
        // Requests and responses number their types separately: a metrics answer is also type 0,
        // but with isResponse set. Both parts of the test are needed, and together they add 1 for
        // a wake-up and 0 for anything else.
        for (const auto& e : sent()) n += e.protobufType == 0 && !e.isResponse;
        return n;
    }
    // The paired device opens its end of the stream the last wake-up named.
    void peerOpens(std::optional<std::string> name) {
        // The phone's end is opened from peer_ towards the local device, and it meets the wrist's
        // end when the stream names agree. The callback overwrites peerInput_ and peerOutput_, so
        // after a second opening they belong to the newer stream.
        Dictionary options;
        if (name) options.set(lks::LKSOpenSocketOptionStreamNameKey, Value(*name));
        peerConnections_.push_back(lks::LKSDeviceConnection::initStreamWithDevice(
            lks::Device(lks::localDeviceRecord()), options,
            [this](auto in, auto out, auto) {
                peerInput_ = in;
                peerOutput_ = out;
            },
            queue_, peer_));
        drain();
    }
    // Tells whether the text is anywhere in the log so far, not when it came. Where the same text
    // may have been logged earlier in a test, compare countLogged() before and after instead.
    bool logged(const std::string& text) {
        for (const auto& line : logs().lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    size_t countLogged(const std::string& text) {
        size_t n = 0;
        for (const auto& line : logs().lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    // Plays the layer's delivery report for a message sent earlier, known by its identifier. It
    // runs on the connection's own queue, as a block that holds copies of the shared pointers and
    // the identifier, so nothing dangles if it runs after this method's locals are gone. The
    // time-out error is passed whatever success is.
    void reportSend(const std::string& identifier, bool success) {
        auto service = shared_->lksService();
        auto shared = shared_;
        shared_->queue()->async([=] {
            shared->serviceAccountIdentifierDidSendWithSuccessError(
                *service, lks::Account{}, identifier, success,
                Error(lks::kLKSErrorDomain, lks::kLKSErrorTimedOut, "timed out"));
        });
        drain();
    }
    // The test's device is not the paired one from the scripted device's side: it is sent to by id.
    static std::set<std::string> toLocal() { return {*lks::LKSCopyIDForDevice(lks::Device(lks::localDeviceRecord()))}; }
    // Later matches overwrite earlier ones, so the result is the identifier of the newest request
    // of that type. It stays empty when there was none.
    std::string lastIdentifierOfType(uint16_t type) const {
        std::string id;
        for (const auto& e : sent())
            if (e.protobufType == type && !e.isResponse) id = e.identifier;
        return id;
    }

    kestros::dispatch::QueuePtr queue_;
    lks::EndpointPtr peer_;
    lks::ServicePtr peerService_;
    std::shared_ptr<ScriptedPeer> scripted_ = std::make_shared<ScriptedPeer>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VLDSharedPeerStreamConnection> shared_;
    std::vector<std::shared_ptr<VLDPeerStreamConnection>> handles_;
    std::vector<lks::LKSDeviceConnectionPtr> peerConnections_;
    std::shared_ptr<kestros::net::InputStream> peerInput_;
    std::shared_ptr<kestros::net::OutputStream> peerOutput_;
};

TEST_F(SharedPeerStreamConnectionTest, ARequestWakesThePhoneAndGetsTheNamedStreamPair) {
    make(false);
    EXPECT_EQ(shared_->productType(), "Phone14,2");
    EXPECT_EQ(shared_->buildVersion(), "21S580");
    // What the server connection's request header names.
    EXPECT_EQ(VLDPeerInfo::sharedPeerInfo().productType(), "Phone14,2");
    EXPECT_EQ(VLDPeerInfo::sharedPeerInfo().buildVersion(), "21S580");
    auto h = handle();
    Result r;
    request(h, r);
    ASSERT_EQ(wakeUps(), 1);
    const auto wake = sent().back();
    EXPECT_EQ(wake.priority, 300);
    EXPECT_EQ(wake.options.getInt(lks::LKSSendMessageOptionTimeoutKey), 6);
    EXPECT_EQ(wake.options.getBool(lks::LKSSendMessageOptionForceLocalDeliveryKey), true);
    EXPECT_EQ(r.calls, 0);  // waits for the phone's end
    const auto name = lastWakeUpStream();
    ASSERT_TRUE(name && !name->empty());

    peerOpens(name);
    ASSERT_EQ(r.calls, 1);
    ASSERT_FALSE(r.error);
    ASSERT_TRUE(r.input && r.output && r.deviceConnection);
    EXPECT_EQ(r.deviceConnection->streamName(), name);
    EXPECT_EQ(r.output->networkServiceType(), kestros::net::kNetworkServiceTypeVoice);
    // The name of the vended stream is stored in the preferences. A listening end that finds a
    // stored name at creation asks for that stream to be re-established.
    EXPECT_EQ(VLDPreferences::sharedPreferences().lastKnownProxyStreamId(), name);
    EXPECT_TRUE(logged("Eagerly opening cached streams"));

    const std::string hello = "ACE";
    // Three bytes written on the wrist must arrive at the phone's end, which shows that the two
    // halves are joined and not merely non-null. The buffer holds 8, so the 3 read back is the
    // sender's count and not the buffer's limit.
    ASSERT_EQ(r.output->write(reinterpret_cast<const uint8_t*>(hello.data()), 3), 3);
    uint8_t buffer[8];
    ASSERT_TRUE(peerInput_);
    EXPECT_EQ(peerInput_->read(buffer, sizeof buffer), 3);
}

TEST_F(SharedPeerStreamConnectionTest, ASecondRequestEndsTheWaitingOneWithCode3AndWaitsForTheOpening) {
    make(false);
    auto a = handle(), b = handle();
    Result first, second;
    request(a, first);
    // The second request takes over the opening that the first one started: the wake-up count
    // stays at 1, and the phone opening that same name completes b.
    request(b, second);
    ASSERT_EQ(first.calls, 1);
    ASSERT_TRUE(first.error);
    EXPECT_TRUE(first.error->is(VLDPeerStreamConnectionErrorDomain, 3));
    EXPECT_FALSE(first.deviceConnection);  // nothing of the opening goes to the one sent away
    EXPECT_EQ(second.calls, 0);
    EXPECT_TRUE(logged("Already establishing streams, waiting for completion"));
    EXPECT_EQ(wakeUps(), 1);
    peerOpens(lastWakeUpStream());
    ASSERT_EQ(second.calls, 1);
    EXPECT_FALSE(second.error);
    EXPECT_TRUE(second.input && second.output);
}

TEST_F(SharedPeerStreamConnectionTest, AfterAClosedPairTheNextIsPreparedAndServedAtOnce) {
    make(false);
    auto h = handle();
    Result r;
    request(h, r);
    peerOpens(lastWakeUpStream());
    ASSERT_EQ(r.calls, 1);
    h->close();
    drain();
    EXPECT_EQ(wakeUps(), 2);  // the next pair is opened at once
    // No request is waiting when this stream opens, so the pair is kept as prepared. That is why
    // the request below is answered without another peerOpens() and the count stays at 2, one
    // wake-up for the first request and one after the close.
    peerOpens(lastWakeUpStream());

    auto h2 = handle();
    Result again;
    request(h2, again);
    ASSERT_EQ(again.calls, 1);
    EXPECT_FALSE(again.error);
    EXPECT_TRUE(again.input && again.output);
    EXPECT_TRUE(logged("Already have prepared streams, returning immediately"));
    EXPECT_EQ(wakeUps(), 2);
}

TEST_F(SharedPeerStreamConnectionTest, AHandleKeepsItsDeviceConnectionUntilCloseAndDropsItWithoutACompletion) {
    make(false);
    auto h = handle();
    std::shared_ptr<kestros::net::InputStream> input;
    // The handle's own call delivers only the streams and the error. The device connection stays
    // with the handle, which is why closing the handle is what ends the stream.
    h->getStreamPair([&](auto in, auto, auto) { input = in; });
    drain();
    peerOpens(lastWakeUpStream());
    ASSERT_TRUE(input);
    uint8_t b;
    // The two results of a read without data differ: -1 means the stream is open but empty, 0
    // means it has ended.
    EXPECT_EQ(peerInput_->read(&b, 1), -1);  // open, nothing sent yet
    h->close();
    drain();
    EXPECT_EQ(peerInput_->read(&b, 1), 0);  // the handle's close ended the stream
    EXPECT_EQ(wakeUps(), 2);                // and the next pair is on its way

    // Nobody to take the pair: it is closed at once.
    auto careless = handle();
    careless->getStreamPair(nullptr);
    drain();
    // This replaces peerInput_, so the 0 read below is the end of the second stream and not of the
    // one closed above.
    peerOpens(lastWakeUpStream());
    EXPECT_EQ(peerInput_->read(&b, 1), 0);
}

TEST_F(SharedPeerStreamConnectionTest, APhoneThatNeverOpensItsEndEndsTheWaitingRequestWithTheLayersTimeOut) {
    make(false);
    auto h = handle();
    Result r;
    request(h, r);
    // Eleven seconds outlast the layer's wait for the other end. The error keeps the layer's own
    // domain and is not turned into one of the connection's codes.
    advance(11s);
    ASSERT_EQ(r.calls, 1);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->is(lks::kLKSErrorDomain, lks::kLKSErrorTimedOut));
    // The next request starts over with a new stream.
    auto h2 = handle();
    Result again;
    request(h2, again);
    EXPECT_EQ(wakeUps(), 2);
    peerOpens(lastWakeUpStream());
    EXPECT_EQ(again.calls, 1);
    EXPECT_FALSE(again.error);
}

TEST_F(SharedPeerStreamConnectionTest, ClosesFromOtherHandlesOrBeforeVendingChangeLittle) {
    make(false);
    auto current = handle(), other = handle();
    Result r;
    // The preference is set first so that its clearing can be seen: it puts 200 in the
    // packets-per-second option, and the close by the current handle brings it back to 0. That
    // close starts no new opening either, so the wake-up count stays at 1.
    shared_->setPreferBTClassic(true);
    request(current, r);
    shared_->closeForConnection(other);
    drain();
    EXPECT_TRUE(logged("Ignoring close request because connection"));
    // Before anything was vended the close only clears the handle and the link preference.
    shared_->closeForConnection(current);
    drain();
    EXPECT_TRUE(logged("Ignoring close request since current streams have not been vended"));
    EXPECT_EQ(shared_->lksService()->linkPreferences()->getInt(lks::LKSLinkPreferenceOptionPacketsPerSecondKey), 0);
    EXPECT_EQ(wakeUps(), 1);
}

TEST_F(SharedPeerStreamConnectionTest, AHalfPairIsRefusedWithCode1AndNeverVended) {
    make(false);
    lks::LKSDeviceConnection::setMeetingHook([](const lks::LKSDeviceConnection& c, auto&, auto& output, auto&) {
        // The hook runs for both ends of a meeting. deviceID() names the device at the far side,
        // so "PHONE-1" picks out the wrist's connection and the phone's own end keeps its output.
        if (c.deviceID() == "PHONE-1") output.reset();  // the wrist's end comes without its output
    });
    auto h = handle();
    Result r;
    request(h, r);
    peerOpens(lastWakeUpStream());
    ASSERT_EQ(r.calls, 1);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->is(VLDPeerStreamConnectionErrorDomain, 1));
    EXPECT_FALSE(r.input);
    EXPECT_FALSE(r.deviceConnection);
    // Nothing is left prepared either.
    auto h2 = handle();
    Result again;
    // A pair left over from the failed opening would have been handed out at once and made calls
    // 1. Zero shows that the half pair was dropped and a new opening is awaited.
    request(h2, again);
    EXPECT_EQ(again.calls, 0);
}

TEST_F(SharedPeerStreamConnectionTest, TheListeningEndOpensOnlyWhenWokenAndEvenWhenNotNearby) {
    make(true);
    auto h = handle();
    Result r;
    // The request is only remembered. The wake-up with STREAM-7 makes this end open that name, and
    // once the phone opens it too, the waiting request is served. Being out of reach does not
    // matter here, while the end that wakes the phone fails such a request with code 2.
    request(h, r);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(sent().size(), 0u);  // the listening end never wakes the other

    lks::Fabric::shared()->setNearby("PHONE-1", false);
    drain();
    _VLDPBProxyWakeUpRequest wake;
    wake.setStreamId("STREAM-7");
    Dictionary options;
    std::string id;
    std::optional<Error> error;
    ASSERT_TRUE(peerService_->sendProtobuf(lks::Protobuf(wake.data(), 0, false), toLocal(), 300,
                                           options, &id, &error));
    drain();
    EXPECT_EQ(delegate_->incoming, 1);
    peerOpens("STREAM-7");
    ASSERT_EQ(r.calls, 1);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.deviceConnection->streamName(), "STREAM-7");

    // A wake-up while that pair is in use tells the delegates with code 4.
    wake.setStreamId("STREAM-8");
    ASSERT_TRUE(peerService_->sendProtobuf(lks::Protobuf(wake.data(), 0, false), toLocal(), 300,
                                           options, &id, &error));
    drain();
    ASSERT_EQ(delegate_->failures.size(), 1u);
    EXPECT_EQ(delegate_->failures[0].code(), 4);
}

TEST_F(SharedPeerStreamConnectionTest, MessagesFromAnotherDeviceAndUnknownTypesAreIgnored) {
    make(true);
    auto third = *lks::Endpoint::attach(lks::DeviceRecord{"TABLET-3", "Tablet", "Tab1,1", "local-account", false});
    // The tablet uses the same service name and the same account, so the only thing left to turn
    // its wake-up away is that it is not the paired device.
    auto thirdService = lks::Service::create(kProxy, third);
    _VLDPBProxyWakeUpRequest wake;
    wake.setStreamId("STREAM-X");
    std::string id;
    std::optional<Error> error;
    ASSERT_TRUE(thirdService->sendProtobuf(lks::Protobuf(wake.data(), 0, false),
                                           {*lks::LKSCopyIDForDevice(lks::Device(lks::localDeviceRecord()))}, 300,
                                           Dictionary(), &id, &error));
    drain();
    EXPECT_EQ(delegate_->incoming, 0);
    ASSERT_TRUE(peerService_->sendProtobuf(lks::Protobuf({}, 3, false), toLocal(), 300,
                                           Dictionary(), &id, &error));
    drain();
    EXPECT_TRUE(logged("Don't know how to make request for 3"));
    // A wake-up that does not decode is no wake-up.
    ASSERT_TRUE(peerService_->sendProtobuf(lks::Protobuf({0x0A, 0x09, 'S'}, 0, false), toLocal(), 300, Dictionary(),
                                           &id, &error));
    drain();
    EXPECT_TRUE(logged("Don't know how to make request for 0"));
    EXPECT_EQ(delegate_->incoming, 0);
}

TEST_F(SharedPeerStreamConnectionTest, ARefusedWakeUpEndsTheWaitingRequestWithTheLayersError) {
    make(false);
    peerService_.reset();
    // The phone is detached before the request is made, so the wake-up itself is refused. The
    // layer's error domain below shows that the request got as far as sending and was not turned
    // away earlier with code 2.
    peer_->detach();  // nobody to send to
    drain();
    auto h = handle();
    Result r;
    request(h, r);
    ASSERT_EQ(r.calls, 1);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->domain(), lks::kLKSErrorDomain);
    EXPECT_EQ(delegate_->failures.size(), 1u);  // the requester has just been given an error
}

TEST_F(SharedPeerStreamConnectionTest, ARefusedWakeUpWithNobodyWaitingRetriesOnceAndThenOnlyLogs) {
    make(false);
    auto h = handle();
    Result r;
    request(h, r);
    peerOpens(lastWakeUpStream());
    ASSERT_EQ(r.calls, 1);
    peerService_.reset();
    peer_->detach();  // the phone is gone: the next wake-ups are refused
    drain();
    h->close();
    drain();
    // Both refusals log the optimistic line. The wake-up after the close is refused and tried
    // again; the retry is refused too, logs the line a second time and is then denied, because no
    // pair was vended in between. Without that limit a missing phone would cause endless wake-ups.
    EXPECT_EQ(countLogged("Optimistically trying eager fetch again on wake up timeout after stream success"), 2u);
    EXPECT_EQ(countLogged("Denying optimistic retry as we haven't vended streams since the last time."), 1u);
    EXPECT_EQ(countLogged("_wakeUpMessageFailedWithError:"), 2u);
}

TEST_F(SharedPeerStreamConnectionTest, AnUndeliveredWakeUpWithAPreparedPairRetriesOnceUntilTheNextVending) {
    make(false);
    // Leaving and returning, with a drain between, counts as an appearance and prepares a pair
    // without any request.
    lks::Fabric::shared()->setNearby("PHONE-1", false);
    drain();
    lks::Fabric::shared()->setNearby("PHONE-1", true);  // the phone appears: a pair is prepared
    drain();
    EXPECT_TRUE(logged("Eagerly getting stream pair on appearance of new device"));
    ASSERT_EQ(wakeUps(), 1);
    peerOpens(lastWakeUpStream());

    // The wake-up was sent and its stream opened, and only afterwards is its delivery reported as
    // failed. The first report leads to one more wake-up, 2 in all; the second is denied and
    // leaves the count at 2, since nothing was vended between them.
    reportSend(lastIdentifierOfType(0), false);
    EXPECT_TRUE(logged("Optimistically trying eager fetch again on wake up timeout after stream success"));
    EXPECT_EQ(wakeUps(), 2);
    peerOpens(lastWakeUpStream());
    reportSend(lastIdentifierOfType(0), false);
    EXPECT_TRUE(logged("Denying optimistic retry as we haven't vended streams since the last time."));
    EXPECT_EQ(wakeUps(), 2);
}

TEST_F(SharedPeerStreamConnectionTest, AReestablishForThePreparedStreamReopensAndOthersDoNothing) {
    make(false);
    auto h = handle();
    Result r;
    request(h, r);
    peerOpens(lastWakeUpStream());
    h->close();
    drain();
    const auto prepared = lastWakeUpStream();
    peerOpens(prepared);
    ASSERT_EQ(wakeUps(), 2);

    std::string id;
    std::optional<Error> error;
    // The order matters: the foreign name goes first and must leave the count at 2, then the
    // prepared stream's name raises it to 3. The other way round the count would already be 3 when
    // the foreign name is checked.
    for (const std::string& name : {std::string("SOME-OTHER"), *prepared}) {
        _VLDPBProxyReestablishRequest re;
        re.setLastKnownStreamId(name);
        ASSERT_TRUE(peerService_->sendProtobuf(lks::Protobuf(re.data(), 2, false), toLocal(), 300,
                                               Dictionary(), &id, &error));
        drain();
        EXPECT_EQ(wakeUps(), name == *prepared ? 3 : 2) << name;
    }
}

TEST_F(SharedPeerStreamConnectionTest, TheListeningEndAsksForReestablishmentOfItsLastStreamAtCreation) {
    // The name has to be stored before make(), because the re-establish request goes out while the
    // connection is being created.
    VLDPreferences::sharedPreferences().setLastKnownProxyStreamId(std::string("STREAM-OLD"));
    make(true);
    auto all = sent();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].protobufType, 2);
    _VLDPBProxyReestablishRequest re;
    ASSERT_TRUE(re.readFrom(all[0].payload.dataValue()));
    EXPECT_EQ(re.lastKnownStreamId(), "STREAM-OLD");
}

TEST_F(SharedPeerStreamConnectionTest, MetricsAreAnsweredOrCompleteOnceWithNoneAfterTwoSeconds) {
    make(false);
    std::vector<VLDConnectionMetricsPtr> answers;
    shared_->getRemoteMetrics([&](VLDConnectionMetricsPtr m) { answers.push_back(m); });
    drain();
    auto all = sent();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].protobufType, 1);
    EXPECT_EQ(all[0].options.getDouble(lks::LKSSendMessageOptionTimeoutKey), 2.0);
    EXPECT_EQ(all[0].options.getBool(lks::LKSSendMessageOptionExpectsPeerResponseKey), true);
    EXPECT_TRUE(answers.empty());

    // Answered in time.
    _VLDPBProxyGetMetricsResponse response;
    response.setAttemptCount(2);
    Dictionary options;
    // An answer is matched to its request by the request's identifier, sent back in this option.
    // The response is type 0 with the response flag set, although the request was type 1.
    options.set(lks::LKSSendMessageOptionPeerResponseIdentifierKey, Value(all[0].identifier));
    std::string id;
    std::optional<Error> error;
    ASSERT_TRUE(peerService_->sendProtobuf(lks::Protobuf(response.data(), 0, true), toLocal(), 200,
                                           options, &id, &error));
    drain();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->attemptCount(), 2u);
    // Going past the two seconds after an answer shows that the time-out does not complete the
    // same request a second time.
    advance(3s);
    EXPECT_EQ(answers.size(), 1u);

    // Not answered: none after 2 s, once; the late answer finds nothing.
    shared_->getRemoteMetrics([&](VLDConnectionMetricsPtr m) { answers.push_back(m); });
    drain();
    // The two steps bracket the limit: at 1.9 s there is no completion yet, at 2.1 s there is one,
    // with null metrics.
    advance(1900ms);
    EXPECT_EQ(answers.size(), 1u);
    advance(200ms);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1]);
    EXPECT_TRUE(logged("Metrics response timed out"));
    // The last envelope is the second metrics request, so this answer carries the right identifier
    // and is merely too late. The count staying at 2 shows that the completion was given up at the
    // time-out.
    options.set(lks::LKSSendMessageOptionPeerResponseIdentifierKey, Value(sent().back().identifier));
    ASSERT_TRUE(peerService_->sendProtobuf(lks::Protobuf(response.data(), 0, true), toLocal(), 200,
                                           options, &id, &error));
    drain();
    EXPECT_EQ(answers.size(), 2u);
}

TEST_F(SharedPeerStreamConnectionTest, TheListeningEndAnswersMetricsFromItsFirstAnsweringDelegate) {
    auto second = std::make_shared<RecordingDelegate>();
    second->answersMetrics = true;
    delegate_->answersMetrics = true;
    auto m = std::make_shared<VLDConnectionMetrics>();
    m->setMetricsCount(5);
    delegate_->metrics = m;
    make(true);
    // Both delegates would answer, but make() registered delegate_ first. Asking stops at the
    // first that responds, so second is not asked and the answer carries the count of 5.
    shared_->addDelgate(second);
    drain();
    _VLDPBProxyGetMetricsRequest ask;
    Dictionary options;
    options.set(lks::LKSSendMessageOptionExpectsPeerResponseKey, Value(true));
    std::string id;
    std::optional<Error> error;
    ASSERT_TRUE(peerService_->sendProtobuf(lks::Protobuf(ask.data(), 1, false), toLocal(), 300,
                                           options, &id, &error));
    drain();
    EXPECT_EQ(delegate_->metricsAsked, 1);
    EXPECT_EQ(second->metricsAsked, 0);
    auto all = sent();
    ASSERT_FALSE(all.empty());
    const auto& answer = all.back();
    EXPECT_TRUE(answer.isResponse);
    EXPECT_EQ(answer.protobufType, 0);
    EXPECT_EQ(answer.priority, 200);
    // sendProtobuf() filled id when the question was sent, and the answer must carry the same
    // identifier for the asker to match it.
    EXPECT_EQ(answer.options.getString(lks::LKSSendMessageOptionPeerResponseIdentifierKey), id);
    _VLDPBProxyGetMetricsResponse r;
    ASSERT_TRUE(r.readFrom(answer.payload.dataValue()));
    EXPECT_EQ(r.metricsCount(), 5u);
}

TEST_F(SharedPeerStreamConnectionTest, TheClassicPreferenceIsSetOncePerChange) {
    make(false);
    shared_->setPreferBTClassic(true);
    // The repeated value adds nothing to the history: two calls with true leave one entry of 200,
    // and the change to false adds a second entry of 0.
    shared_->setPreferBTClassic(true);
    drain();
    auto history = shared_->lksService()->linkPreferenceHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].getInt(lks::LKSLinkPreferenceOptionPacketsPerSecondKey), 200);
    shared_->setPreferBTClassic(false);
    drain();
    history = shared_->lksService()->linkPreferenceHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].getInt(lks::LKSLinkPreferenceOptionPacketsPerSecondKey), 0);
}

TEST_F(SharedPeerStreamConnectionTest, TheNearbyListBecomingEmptyClosesOnlyAPreparedPair) {
    make(false);
    lks::Fabric::shared()->setNearby("PHONE-1", false);
    drain();
    lks::Fabric::shared()->setNearby("PHONE-1", true);
    drain();
    peerOpens(lastWakeUpStream());
    lks::Fabric::shared()->setNearby("PHONE-1", false);
    drain();
    EXPECT_TRUE(logged("Nearby device disappeared, closing cached streams"));
    uint8_t b;
    // The pair was prepared but not handed to anyone, so losing the phone closes it, and the
    // phone's end reads 0, the end of the stream.
    EXPECT_EQ(peerInput_->read(&b, 1), 0);  // the phone's end sees the stream end
    EXPECT_FALSE(shared_->hasNearbyPeer());

    // A vended pair is the requester's: going away does not touch it.
    lks::Fabric::shared()->setNearby("PHONE-1", true);
    drain();
    peerOpens(lastWakeUpStream());
    auto h = handle();
    Result r;
    request(h, r);
    ASSERT_EQ(r.calls, 1);
    // The text has already been logged once above, so the check compares counts before and after
    // instead of searching for it.
    const size_t before = countLogged("Nearby device disappeared");
    lks::Fabric::shared()->setNearby("PHONE-1", false);
    drain();
    EXPECT_EQ(countLogged("Nearby device disappeared"), before);
    // One byte sent by the phone after it left the nearby list still reaches the requester, so the
    // vended pair really works and has not just escaped the log line.
    EXPECT_EQ(peerOutput_->write(reinterpret_cast<const uint8_t*>("x"), 1), 1);
    EXPECT_EQ(r.input->read(&b, 1), 1);
}

TEST_F(SharedPeerStreamConnectionTest, WithoutAPairedDeviceOrNearbyPeerTheRequestFailsAtOnce) {
    make(false);
    // The phone stays attached and only its nearness is taken away. The request is then completed
    // with code 2 without peerOpens() or advance().
    lks::Fabric::shared()->setNearby("PHONE-1", false);
    drain();
    auto h = handle();
    Result r;
    request(h, r);
    ASSERT_EQ(r.calls, 1);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->is(VLDPeerStreamConnectionErrorDomain, 2));
    EXPECT_TRUE(logged("no nearby device; returning immediately"));
}

// The wrist's end opens the named socket with the link's transport, priority and scope, and
// sets its output stream to send small writes at once, as voice traffic.
TEST_F(SharedPeerStreamConnectionTest, TheOpeningNamesTheLinkOptionsAndTheOutputSendsAtOnceAsVoice) {
    struct RecordingOutput : FakeOutputStream {
        // Being optional, this tells a stream on which the option was never set from one on which
        // it was set to false.
        std::optional<bool> noDelay;
        int serviceType = 0;
        bool setNoDelay(bool on) override {
            noDelay = on;
            return true;
        }
        bool setNetworkServiceType(int type) override {
            serviceType = type;
            return true;
        }
        int networkServiceType() const override { return serviceType; }
    };
    auto output = std::make_shared<RecordingOutput>();
    std::optional<Value> wristOptions;
    lks::LKSDeviceConnection::setMeetingHook([&](const lks::LKSDeviceConnection& c, auto&, auto& out, auto&) {
        // The phone's own end passes through the same hook and is left alone. Only the wrist's
        // output is swapped, before the connection configures it, so the settings land in the
        // recording stream.
        if (c.deviceID() != "PHONE-1") return;
        wristOptions = c.options();
        out = output;
    });
    make(false);
    auto h = handle();
    Result r;
    request(h, r);
    auto name = lastWakeUpStream();
    ASSERT_TRUE(name);
    peerOpens(name);
    ASSERT_EQ(r.calls, 1);
    ASSERT_FALSE(r.error);
    ASSERT_TRUE(wristOptions);
    EXPECT_EQ(wristOptions->getInt(lks::LKSOpenSocketOptionTransportKey), 1);
    EXPECT_EQ(wristOptions->getInt(lks::LKSOpenSocketOptionPriorityKey), 300);
    EXPECT_EQ(wristOptions->getInt(lks::LKSOpenSocketOptionScopeKey), 1);
    EXPECT_EQ(wristOptions->getString(lks::LKSOpenSocketOptionStreamNameKey), *name);
    EXPECT_EQ(output->noDelay, std::optional<bool>(true));
    EXPECT_EQ(output->serviceType, kestros::net::kNetworkServiceTypeVoice);
    // The requester gets the very stream object that was configured, not another one wrapped
    // around it.
    EXPECT_EQ(r.output, output);
}

// On the wrist the phone coming in reach refreshes the shared data through the updater, one
// fetch at a time; a fetch the phone never answers ends at the channel's time-out and frees the
// next appearance to fetch again.
TEST_F(SharedPeerStreamConnectionTest, OnTheWristAnAppearanceFetchesSharedDataOnceAtATime) {
    kestros::device::setAnswerForTests("DeviceClass", Value("Watch"));
    struct Core : VLDSharedDataConnectionDelegate {
        void sharedDataConnectionDidUpdateSharedData(VLDSharedDataConnection&, const VLDSharedData&) override {}
    };
    auto core = std::make_shared<Core>();
    auto data = VLDSharedDataConnection::initWithDelegate(core);
    int updates = 0;
    int finished = 0;
    // The updater must call done before a later appearance may fetch again, and here that happens
    // only when the fetch completes. The copy of data keeps the channel alive as long as the
    // updater is set, while the counters are references to locals.
    VLDSharedPeerStreamConnection::setSharedDataUpdater([&updates, &finished, data](std::function<void()> done) {
        ++updates;
        data->getSharedDataFromPeerUseCache(false, [&finished, done](std::optional<VLDSharedData> got) {
            EXPECT_FALSE(got);
            ++finished;
            done();
        });
    });
    make(false);
    auto appear = [] {
        // There is no drain between the two changes, so both are queued together and must still
        // count as one new appearance.
        lks::Fabric::shared()->setNearby("PHONE-1", false);
        lks::Fabric::shared()->setNearby("PHONE-1", true);
    };
    appear();
    drain();
    EXPECT_EQ(updates, 1);
    appear();
    drain();
    EXPECT_EQ(updates, 1);  // the first is still outstanding
    // Converts the time-out from seconds held as a double to the test clock's duration. Reaching
    // it completes the fetch with no data, finished becomes 1 and done is called, so the next
    // appearance raises updates to 2.
    advance(std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(VLDPeerRequestDefaultTimeout)));
    drain();
    EXPECT_EQ(finished, 1);
    appear();
    drain();
    EXPECT_EQ(updates, 2);
    VLDSharedPeerStreamConnection::setSharedDataUpdater(nullptr);
}

// The paired device's product name and version are logged with its type and build.
TEST_F(SharedPeerStreamConnectionTest, ThePairedDeviceInfoLineNamesTheProduct) {
    // Nothing but creation happens before the check, so the line must be logged while the
    // connection is being made, from the fields that peerRecord() filled in.
    make(false);
    EXPECT_TRUE(logged("_updatePairedDeviceInfo] Phone14,2 21S580 Phone OS 17.4"));
}

}  // namespace
