/*
 * Runs a real hub and lets devices join it by name, then checks what reaches the other side:
 * messages, outcomes, device lists and refusals. Each test has a hub of its own, and endpoints or
 * raw sockets connect to it. Deliveries arrive on other threads, so a test waits for a condition
 * first and then reads the results under a lock or on the delegate's queue. The last fixtures
 * point this process's own device at a hub through the environment, which has to happen before the
 * worker threads start.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "LksTestSupport.h"

namespace kestros::lks {
namespace {

using testing::phoneRecord;
// An upper limit for every wait here; a wait whose condition holds returns earlier, so only
// failing tests take this long.
constexpr auto kWait = std::chrono::seconds(10);
const char kService[] = "com.quillon.private.alvorn.hub";

// Collects arrivals at an endpoint from whatever thread the hub connection delivers on.
struct Arrivals {
    // Guards got, which the hook fills on the delivering thread while the test thread reads it.
    // Tests hold it too when they inspect the envelopes.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Envelope> got;
    // The hook keeps a pointer to this object, so the object must stay in place while envelopes
    // can still arrive.
    void attach(const EndpointPtr& e) {
        e->setReceiveHook([this](const Envelope& env) {
            std::lock_guard l(m);
            got.push_back(env);
            cv.notify_all();
        });
    }
    // Counts from the beginning, not from the call: waiting for 1 and later for 2 means one
    // further envelope. Envelopes that came before the call count, so there is no race between
    // sending and waiting.
    bool waitFor(size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, kWait, [&] { return got.size() >= n; });
    }
};

// Polls for states that have no condition variable to wait on. The predicate is tried before the
// deadline is looked at, so it runs at least once, and it runs on the calling thread.
template <class Pred>
bool eventually(Pred&& pred) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Starts a hub under a fresh random name for each test, so tests running side by side do not meet
// at one address. A subclass may extend beforeThreads, where the name becomes known.
class LksHubTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Named before the worker threads start, so that a fixture may name it in the environment.
    void beforeThreads() override { name_ = "test-" + UUID::createString(); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The hub needs the name, so this makes sure beforeThreads has run during the base set-up.
        ASSERT_FALSE(name_.empty());
        auto hub = FabricHub::listen(name_);
        ASSERT_TRUE(hub) << hub.error().description();
        hub_ = std::move(hub.value());
    }
    void TearDown() override {
        // Ends the hub before the base fixture takes down the threads and the root that it works
        // with.
        hub_.reset();
        ThreadedDeviceTest::TearDown();
    }
    // Not paired by default, so the watch can join next to a paired phone; a test that wants a
    // complete pair sets the flag itself.
    DeviceRecord watchRecord(std::string id = "WATCH-1") {
        return DeviceRecord{std::move(id), "Watch", "Wrist1,1", "local-account", false};
    }

    std::string name_;
    std::unique_ptr<FabricHub> hub_;
};

// The whole path of one message: from the watch's service through the hub to the phone, and the
// outcome back to the watch's delegate.
TEST_F(LksHubTest, TwoProcessesWorthOfDevicesExchangeMessagesThroughTheHub) {
    auto phone = *Endpoint::connect(phoneRecord(), name_);
    auto watch = *Endpoint::connect(watchRecord(), name_);
    // The device lists arrive on their own after connecting, so the test waits until each side
    // sees the other before it sends to the paired device.
    ASSERT_TRUE(eventually([&] { return phone->devices().size() == 1 && watch->devices().size() == 1; }));
    EXPECT_TRUE(watch->devices()[0].isDefaultPairedDevice());

    Arrivals atPhone;
    atPhone.attach(phone);
    auto delegate = std::make_shared<testing::RecordingDelegate>();
    auto service = Service::create(kService, watch);
    auto queue = dispatch::Queue::createSerial("lks.hub.test");
    service->addDelegate(delegate, queue);
    std::string identifier;
    // The identifier is written out here and compared below with the one the delegate is told,
    // which ties the outcome to this very send.
    ASSERT_TRUE(service->sendProtobuf(Protobuf({1, 2}, 3, false), {LKSDefaultPairedDevice}, 300,
                                      plist::Value::dictionary({{LKSSendMessageOptionTimeoutKey, 30.0}}), &identifier,
                                      nullptr));
    ASSERT_TRUE(atPhone.waitFor(1));
    {
        std::lock_guard l(atPhone.m);
        EXPECT_EQ(atPhone.got[0].senderID, "WATCH-1");
        EXPECT_EQ(atPhone.got[0].payload.dataValue(), (plist::Bytes{1, 2}));
        EXPECT_EQ(atPhone.got[0].priority, 300);
        // The timeout is given as a send option and is read back from the envelope, so the options
        // made it across the wire.
        EXPECT_EQ(atPhone.got[0].timeout(), 30.0);
    }
    // The delegate is called on queue, so reading its list inside sync on that serial queue cannot
    // overlap a callback that is adding to it.
    ASSERT_TRUE(eventually([&] {
        bool done = false;
        queue->sync([&] { done = !delegate->sent.empty(); });
        return done;
    }));
    queue->sync([&] {
        EXPECT_EQ(delegate->sent[0].identifier, identifier);
        EXPECT_TRUE(delegate->sent[0].success);
    });
}

// The network between the devices can be scripted: what the hook changes is what arrives, and
// the sender it is told is the hub's stamp, not a claim.
TEST_F(LksHubTest, TheTransitHookAltersMessagesOnTheirWay) {
    auto phone = *Endpoint::connect(phoneRecord(), name_);
    auto watch = *Endpoint::connect(watchRecord(), name_);
    ASSERT_TRUE(eventually([&] { return phone->devices().size() == 1 && watch->devices().size() == 1; }));
    Arrivals atWatch;
    atWatch.attach(watch);
    std::vector<std::string> senders;
    // The hook gets the envelope by reference and replaces its payload, so the change is what the
    // watch receives. It also notes the sender for the check at the end.
    hub_->fabric()->setTransitHook([&](const std::string& sender, Envelope& e) {
        senders.push_back(sender);
        e.payload = plist::Value::dictionary({{"k", plist::Value(std::string("altered"))}});
    });
    auto service = Service::create(kService, phone);
    ASSERT_TRUE(service->sendMessage(plist::Value::dictionary({{"k", plist::Value(std::string("sent"))}}), nullptr,
                                     {"device:WATCH-1"}, 200, plist::Value(), nullptr, nullptr));
    ASSERT_TRUE(atWatch.waitFor(1));
    // With the hook gone the same message arrives unaltered, and senders keeps its single entry
    // because the second send passed no hook.
    hub_->fabric()->setTransitHook(nullptr);
    ASSERT_TRUE(service->sendMessage(plist::Value::dictionary({{"k", plist::Value(std::string("sent"))}}), nullptr,
                                     {"device:WATCH-1"}, 200, plist::Value(), nullptr, nullptr));
    ASSERT_TRUE(atWatch.waitFor(2));
    std::lock_guard l(atWatch.m);
    EXPECT_EQ(atWatch.got[0].payload.getString("k"), "altered");
    EXPECT_EQ(atWatch.got[1].payload.getString("k"), "sent");
    EXPECT_EQ(senders, (std::vector<std::string>{phoneRecord().uniqueID}));
}

// A device in another process hears of its refused sends and of the room that follows.
TEST_F(LksHubTest, NoSpaceAndSpaceAgainReachADeviceThroughTheHub) {
    auto phone = *Endpoint::connect(phoneRecord(), name_);
    auto watch = *Endpoint::connect(watchRecord(), name_);
    ASSERT_TRUE(eventually([&] { return phone->devices().size() == 1 && watch->devices().size() == 1; }));
    // Room for one waiting message and a phone out of reach: of the two sends below, one is kept
    // waiting and the other fails for lack of space.
    hub_->fabric()->setWaitingLimit(1);
    hub_->fabric()->setReachable(phoneRecord().uniqueID, false);
    auto delegate = std::make_shared<testing::RecordingDelegate>();
    auto service = Service::create(kService, watch);
    auto queue = dispatch::Queue::createSerial("lks.hub.test");
    service->addDelegate(delegate, queue);
    // The long timeout keeps the waiting message from expiring during the test, which would add an
    // outcome of another kind.
    const auto options = plist::Value::dictionary({{LKSSendMessageOptionTimeoutKey, 600.0}});
    ASSERT_TRUE(service->sendData({1}, {LKSDefaultPairedDevice}, 200, options, nullptr, nullptr));
    ASSERT_TRUE(service->sendData({2}, {LKSDefaultPairedDevice}, 200, options, nullptr, nullptr));
    // Takes the count on the delegate's queue for the same reason as every other read of the
    // delegate.
    auto sentCount = [&] {
        size_t n = 0;
        queue->sync([&] { n = delegate->sent.size(); });
        return n;
    };
    ASSERT_TRUE(eventually([&] { return sentCount() == 1; }));
    queue->sync([&] {
        ASSERT_TRUE(delegate->sent[0].error);
        EXPECT_EQ(delegate->sent[0].error->code(), kLKSErrorNoSpace);
    });
    // Once the phone is back the waiting message goes out. That adds the second outcome, and the
    // freed place is announced exactly once.
    hub_->fabric()->setReachable(phoneRecord().uniqueID, true);
    ASSERT_TRUE(eventually([&] {
        int n = 0;
        queue->sync([&] { n = delegate->spaceAvailable; });
        return n == 1 && sentCount() == 2;
    }));
}

// A raw client that speaks the hub's wire, to claim what a real device would not.
int rawConnect(const std::string& hubName) {
    // Gives back a connected descriptor, which the caller has to close, or -1 with nothing left
    // open.
    auto address = hubAddress(hubName);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A failed assertion in here leaves only this helper and not the test that called it. The frame
// goes out in one send, which is expected to take all of its bytes.
void rawSend(int fd, const plist::Value& frame) {
    auto bytes = *encodeFrame(frame);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// The raw client joins as MALLORY and then sends an envelope that already carries another sender.
// The phone must see the id from the hello and not the one in the envelope.
TEST_F(LksHubTest, TheHubStampsTheConnectionsDeviceOverAClaimedSender) {
    auto phone = *Endpoint::connect(phoneRecord(), name_);
    Arrivals atPhone;
    atPhone.attach(phone);
    int fd = rawConnect(name_);
    ASSERT_GE(fd, 0);
    rawSend(fd, plist::Value::dictionary({{"op", "hello"}, {"device", recordToValue(watchRecord("MALLORY"))}}));
    Envelope forged;
    forged.service = kService;
    forged.payload = plist::Value::dictionary({{"cmd", "individualSecret"}});
    forged.identifier = "x";
    forged.senderID = "PHONE-1";  // claims to be the phone itself
    plist::Array dests;
    dests.append("device:PHONE-1");
    // Seeing one device on the phone's list means the hello was accepted, so the send below comes
    // from a device the hub knows.
    ASSERT_TRUE(eventually([&] { return phone->devices().size() == 1; }));
    rawSend(fd, plist::Value::dictionary({{"op", "send"}, {"destinations", dests.freeze()}, {"envelope", envelopeToValue(forged)}}));
    ASSERT_TRUE(atPhone.waitFor(1));
    std::lock_guard l(atPhone.m);
    EXPECT_EQ(atPhone.got[0].senderID, "MALLORY");
    ::close(fd);
}

TEST_F(LksHubTest, AGarbledStreamEndsOnlyThatConnection) {
    auto phone = *Endpoint::connect(phoneRecord(), name_);
    int fd = rawConnect(name_);
    ASSERT_GE(fd, 0);
    // The length prefix is valid and announces 5 bytes, and all 5 follow. The frame is therefore
    // complete, and it fails on its contents rather than leaving the hub waiting for more.
    uint8_t junk[] = {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(::send(fd, junk, sizeof junk, MSG_NOSIGNAL), ssize_t(sizeof junk));
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // the hub hung up
    ::close(fd);
    // A new device joining and showing up on the phone's list proves that the hub still serves
    // both old and new connections.
    auto watch = *Endpoint::connect(watchRecord(), name_);
    ASSERT_TRUE(eventually([&] { return phone->devices().size() == 1; }));
    EXPECT_TRUE(phone->connected());
}

// The first endpoint is kept in a variable so that its id stays taken while the second connect is
// tried. The refusal comes back as the result of connect itself.
TEST_F(LksHubTest, TakenDeviceIdIsRefusedAtHello) {
    auto phone = *Endpoint::connect(phoneRecord(), name_);
    auto again = Endpoint::connect(phoneRecord(), name_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), kLKSErrorInvalidArguments);
}

// A process may say anything in its hello: once the account's pair is on the hub, a further
// device that says it is paired is refused (and logged) and cannot send as the pair; when one of
// the pair leaves, a new one may take its place.
TEST_F(LksHubTest, AThirdDeviceSayingItIsPairedIsRefusedWhileThePairIsThere) {
    // The phone and a watch marked as paired fill the account's pair before the third device
    // tries.
    auto phone = *Endpoint::connect(phoneRecord(), name_);
    auto pairedWatch = watchRecord();
    pairedWatch.isDefaultPairedDevice = true;
    auto watch = *Endpoint::connect(pairedWatch, name_);
    ASSERT_TRUE(eventually([&] { return phone->devices().size() == 1 && watch->devices().size() == 1; }));

    // A different id but the same account as the watch, so the refusal cannot come from a taken
    // id.
    DeviceRecord impostor{"PHONE-2", "Phone", "Phone14,2", "local-account", true};
    auto refused = Endpoint::connect(impostor, name_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), kLKSErrorInvalidArguments);
    EXPECT_TRUE(logs().contains("lks: refusing device PHONE-2"));
    EXPECT_EQ(watch->devices().size(), 1u);
    // One that does not say so joins as any other device of the account.
    impostor.isDefaultPairedDevice = false;
    auto plain = Endpoint::connect(impostor, name_);
    ASSERT_TRUE(plain);
    // Two devices are now on the watch's list: the phone and the one that joined without claiming
    // to be paired.
    ASSERT_TRUE(eventually([&] { return watch->devices().size() == 2; }));
    (*plain)->detach();

    phone->detach();
    // Detaching is noticed by the others with a delay. An empty list shows that both the plain
    // device and the phone are gone, so the place in the pair is free before the last connect.
    ASSERT_TRUE(eventually([&] { return watch->devices().empty(); }));
    impostor.isDefaultPairedDevice = true;
    EXPECT_TRUE(Endpoint::connect(impostor, name_));
}

// A hub whose root names its account takes devices of that account only, whatever their hello
// says; a root that names none serves any.
TEST_F(LksHubTest, AHubWhoseRootNamesAnAccountRefusesDevicesOfAnother) {
    // SetUp has already started the hub, so the test counts on the account being read after that
    // point. The file has to be in place before the first device connects.
    std::filesystem::create_directories(root() / "Library/Preferences");
    ASSERT_TRUE(plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                 plist::Value::dictionary({{"Account", "acct-7"}}), plist::Format::Xml));
    auto ours = phoneRecord();
    ours.account = "acct-7";
    ASSERT_TRUE(Endpoint::connect(ours, name_));
    // The first connect showed that a matching account is let in; this record differs in its
    // account, and the log line must name the refused device.
    auto stranger = watchRecord();
    stranger.account = "acct-8";
    auto refused = Endpoint::connect(stranger, name_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), kLKSErrorInvalidArguments);
    EXPECT_TRUE(logs().contains("lks hub: refusing device WATCH-1"));
}

// This process's own device joins the hub the environment names: set before the worker threads
// start, as setenv may move the environment under a thread reading it.
class LksConfiguredHubTest : public LksHubTest {
protected:
    // The base version runs first because the default configuredHub returns the name it makes. The
    // call is virtual, so a subclass can put another name into the environment without repeating
    // these steps.
    void beforeThreads() override {
        LksHubTest::beforeThreads();
        setEnvironment("KESTROS_LKS_FABRIC", configuredHub());
    }
    // The hub the environment names: this test's own.
    virtual std::string configuredHub() const { return name_; }
};

// The same with a hub that nobody serves.
class LksMissingHubTest : public LksConfiguredHubTest {
protected:
    // The fixture's own hub still runs under its random name; only the environment points to a
    // name without a listener.
    std::string configuredHub() const override { return "nobody-serves-this"; }
};

// The local device reaches the hub through the environment and not through a name passed in, and
// the phone appearing on its list shows that both are on the same hub.
TEST_F(LksConfiguredHubTest, LocalDeviceJoinsTheConfiguredHubAndNoticesItsEnd) {
    auto phone = *Endpoint::connect(phoneRecord(), name_);
    auto local = Endpoint::local();
    EXPECT_TRUE(local->connected());
    ASSERT_TRUE(eventually([&] { return local->devices().size() == 1; }));
    hub_->stop();
    // The end of the hub is noticed on the connection after stop, so the test waits for it before
    // it expects a send to fail.
    ASSERT_TRUE(eventually([&] { return !local->connected(); }));
    auto service = Service::create(kService);
    std::optional<Error> error;
    // Without a hub the send must fail at once and fill in an error, not accept the message and
    // lose it.
    EXPECT_FALSE(service->sendMessage(plist::Value::dictionary({}), nullptr, {LKSDefaultPairedDevice}, 200, {}, nullptr,
                                      &error));
    ASSERT_TRUE(error);
}

// Still being connected is not enough to show where the device ended up. The phone is attached in
// process, so its appearing on the local device's list proves that both share the in-process
// fabric.
TEST_F(LksMissingHubTest, MissingHubFallsBackToTheInProcessFabric) {
    auto local = Endpoint::local();
    EXPECT_TRUE(local->connected());
    auto phone = *Endpoint::attach(phoneRecord());
    EXPECT_EQ(local->devices().size(), 1u);
}

}  // namespace
}  // namespace kestros::lks
