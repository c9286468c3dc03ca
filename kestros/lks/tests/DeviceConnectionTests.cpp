// Named stream pairs between two devices of one fabric: ends meet only on the same name and the
// same pair of devices, carry bytes both ways, and a connection closed while it waits ends with an
// error and is never met; link preferences are kept per service.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstddef>
#include <cstring>

#include "LksTestSupport.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/lks/LKSDeviceConnection.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::lks {
namespace {

using testing::phoneRecord;

// What one end's completion handed over. The called flag tells an end that is still waiting from
// one that finished with an error and no streams.
struct Opened {
    bool called = false;
    std::shared_ptr<net::InputStream> input;
    std::shared_ptr<net::OutputStream> output;
    std::optional<Error> error;
};

// Two devices on the in-process fabric, with the completions of both ends going to one serial
// queue. A test opens an end, lets pending work run with drain() or advance(), and only then looks
// at the Opened it passed in.
class DeviceConnectionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        queue_ = dispatch::Queue::createSerial("lks.stream.test");
        phone_ = *Endpoint::attach(phoneRecord());
        watch_ = Endpoint::local();
    }
    void TearDown() override {
        // The endpoints are let go before the base fixture tears down what they were set up on.
        phone_.reset();
        watch_.reset();
        DeviceTest::TearDown();
    }

    // Opens one end from a device towards another. No name leaves the stream name key out of the
    // options altogether, which is how the unnamed case is made. The completion keeps a reference
    // to result, so result has to live until the completion has run or can no longer run.
    LKSDeviceConnectionPtr open(const EndpointPtr& from, const EndpointPtr& to, std::optional<std::string> name,
                                Opened& result) {
        plist::Dictionary options;
        options.set(LKSOpenSocketOptionTransportKey, plist::Value(int64_t(1)));
        if (name) options.set(LKSOpenSocketOptionStreamNameKey, plist::Value(*name));
        return LKSDeviceConnection::initStreamWithDevice(
            Device(to->record()), options,
            [&result](auto input, auto output, auto error) {
                // Checked before the overwrite, since a second call would otherwise replace the
                // first outcome unnoticed.
                EXPECT_FALSE(result.called) << "completion called twice";
                result = Opened{true, input, output, error};
            },
            queue_, from);
    }

    dispatch::QueuePtr queue_;
    EndpointPtr phone_;
    EndpointPtr watch_;
};

// The first end must stay open and silent until the second one asks for the same name in the
// opposite direction; then both completions run and each end holds an input and an output.
TEST_F(DeviceConnectionTest, EndsOpeningOneNameMeetAndCarryBytesBothWays) {
    Opened atWatch, atPhone;
    auto w = open(watch_, phone_, "stream-A", atWatch);
    drain();
    EXPECT_FALSE(atWatch.called);  // waits for the other end
    EXPECT_TRUE(w->isOpening());
    auto p = open(phone_, watch_, "stream-A", atPhone);
    drain();
    ASSERT_TRUE(atWatch.called && atPhone.called);
    ASSERT_FALSE(atWatch.error);
    ASSERT_TRUE(atWatch.input && atWatch.output && atPhone.input && atPhone.output);
    EXPECT_EQ(w->streamName(), "stream-A");

    const std::string there = "GET /ace";
    // The write reports the bytes it took, so this expects all 8 in one go, and the read at the
    // other end to return the same 8.
    ASSERT_EQ(atWatch.output->write(reinterpret_cast<const uint8_t*>(there.data()), there.size()), long(there.size()));
    uint8_t buffer[32];
    ASSERT_EQ(atPhone.input->read(buffer, sizeof buffer), long(there.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), there.size()), there);
    const std::string back = "200";
    // The reverse direction uses the other stream of each end, showing that the pair is not
    // one-way.
    ASSERT_EQ(atPhone.output->write(reinterpret_cast<const uint8_t*>(back.data()), back.size()), 3);
    ASSERT_EQ(atWatch.input->read(buffer, sizeof buffer), 3);

    // Closing one device connection ends the stream for the other end.
    p->close();
    // A read of 0 means the end of the stream, as opposed to a positive byte count.
    EXPECT_EQ(atWatch.input->read(buffer, sizeof buffer), 0);
    w->close();
}

TEST_F(DeviceConnectionTest, OnlyTheSameNameAndTheRightPairOfDevicesMeet) {
    // The tablet shares the phone's account, so a refusal to meet comes from its being another
    // device and not from the account.
    auto third = *Endpoint::attach(DeviceRecord{"TABLET-3", "Tablet", "Tab1,1", phoneRecord().account});
    // Here meet is the outcome expected of both ends alike: either both completions run or neither
    // does. Two missing names count as equal, but a missing name does not match a given one.
    struct Case {
        const char* what;
        std::optional<std::string> first, second;
        bool thirdDevice;
        bool meet;
    } cases[] = {
        {"other name", "stream-A", "stream-B", false, false},
        {"named and unnamed", "stream-A", std::nullopt, false, false},
        {"both unnamed", std::nullopt, std::nullopt, false, true},
        {"same name, third device", "stream-A", "stream-A", true, false},
    };
    for (const auto& c : cases) {
        Opened a, b;
        auto first = open(watch_, phone_, c.first, a);
        // In the third-device case the watch waits for the phone while the tablet opens towards
        // the watch, so the names agree and only the pair of devices differs.
        auto second = c.thirdDevice ? open(third, watch_, c.second, b) : open(phone_, watch_, c.second, b);
        drain();
        EXPECT_EQ(a.called, c.meet) << c.what;
        EXPECT_EQ(b.called, c.meet) << c.what;
        // Both ends are closed after each case because "stream-A" comes up again, and an end left
        // waiting could meet one from a later case. Closing a waiting end also runs its
        // completion, which writes to a or b, so the drain has to happen while they are still in
        // scope.
        first->close();
        second->close();
        drain();
    }
}

// The close comes before any drain, so the end is withdrawn while its opening is still under way.
// Its completion must still run, with a cancelled error and no input stream.
TEST_F(DeviceConnectionTest, ClosedWhileWaitingEndsWithAnErrorAndIsNeverMet) {
    Opened atWatch, atPhone;
    auto w = open(watch_, phone_, "stream-C", atWatch);
    w->close();
    drain();
    ASSERT_TRUE(atWatch.called);
    ASSERT_TRUE(atWatch.error);
    EXPECT_TRUE(atWatch.error->is(kLKSErrorDomain, kLKSErrorCancelled));
    EXPECT_FALSE(atWatch.input);
    // A matching end opened afterwards shows that the name was really given up: if the closed end
    // were still registered, this one would meet it.
    auto p = open(phone_, watch_, "stream-C", atPhone);
    drain();
    EXPECT_FALSE(atPhone.called);  // the closed end is not there to meet
    p->close();
}

// Waiting has a limit, after which the completion gets a timeout error and the connection no
// longer counts as opening.
TEST_F(DeviceConnectionTest, AnEndTheOtherNeverMeetsTimesOut) {
    Opened atWatch, atPhone;
    auto w = open(watch_, phone_, "stream-D", atWatch);
    // The two steps bracket the limit: still waiting after 9.9 seconds, timed out by 10.1 seconds.
    advance(std::chrono::milliseconds(9900));
    EXPECT_FALSE(atWatch.called);
    advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(atWatch.called);
    ASSERT_TRUE(atWatch.error);
    EXPECT_TRUE(atWatch.error->is(kLKSErrorDomain, kLKSErrorTimedOut));
    EXPECT_FALSE(w->isOpening());
    auto p = open(phone_, watch_, "stream-D", atPhone);
    drain();
    EXPECT_FALSE(atPhone.called);  // too late: nobody waits there
    p->close();
    w->close();
}

// Setting preferences again adds to the history and changes the current value. With 200 and then
// 0, the history holds two entries and the current rate is 0.
TEST_F(DeviceConnectionTest, LinkPreferencesAreKeptInOrder) {
    auto service = Service::create("com.quillon.private.alvorn.test");
    EXPECT_FALSE(service->linkPreferences());
    // Zero comes last on purpose for the check below: it has to be reported as a stored value and
    // not taken for a missing one.
    for (int64_t pps : {200, 0}) {
        plist::Dictionary d;
        d.set(LKSLinkPreferenceOptionPacketsPerSecondKey, plist::Value(pps));
        service->setLinkPreferences(d);
    }
    ASSERT_EQ(service->linkPreferenceHistory().size(), 2u);
    EXPECT_EQ(service->linkPreferences()->getInt(LKSLinkPreferenceOptionPacketsPerSecondKey), 0);
}

// Both ends on queues of their own with real workers: each end hears its bytes through its read
// client, whichever end opened first.
class ThreadedDeviceConnectionTest : public kestros::testing::ThreadedDeviceTest {};

// Each end has its own serial queue, so the two completions may run at the same time and in either
// order. Promises carry the results back to the test thread instead of the shared Opened.
TEST_F(ThreadedDeviceConnectionTest, EndsOnTwoQueuesMeetAndHearEachOther) {
    auto phone = *Endpoint::attach(phoneRecord());
    auto watch = Endpoint::local();
    auto watchQueue = dispatch::Queue::createSerial("lks.stream.watch");
    auto phoneQueue = dispatch::Queue::createSerial("lks.stream.phone");
    std::promise<net::StreamPair> watchPair, phonePair;
    // The completion fulfils the promise through a reference, so the promise must outlive it. A
    // second call would throw, as a promise can be set only once.
    auto open = [](const EndpointPtr& from, const EndpointPtr& to, dispatch::QueuePtr q, std::promise<net::StreamPair>& p) {
        plist::Dictionary options;
        options.set(LKSOpenSocketOptionStreamNameKey, plist::Value("stream-T"));
        return LKSDeviceConnection::initStreamWithDevice(
            Device(to->record()), options,
            [&p](auto in, auto out, auto) { p.set_value(net::StreamPair{in, out}); }, q, from);
    };
    auto w = open(watch, phone, watchQueue, watchPair);
    auto p = open(phone, watch, phoneQueue, phonePair);
    auto wf = watchPair.get_future();
    auto pf = phonePair.get_future();
    // The ten seconds are only a ceiling that keeps a failed meeting from hanging the run; a
    // successful wait returns as soon as the pair is there.
    ASSERT_EQ(wf.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(pf.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto atWatch = wf.get();
    auto atPhone = pf.get();
    std::promise<std::string> heard;
    auto input = atPhone.input;
    // The handler may hear of more than one event, so done keeps heard from being set twice. It is
    // declared mutable because done is its own copy and changes between calls.
    atPhone.input->setClient(phoneQueue, [input, &heard, done = false](net::StreamEvent e) mutable {
        if (done || e != net::StreamEvent::HasBytesAvailable) return;
        uint8_t buffer[16];
        const long n = input->read(buffer, sizeof buffer);
        if (n <= 0) return;
        done = true;
        heard.set_value(std::string(reinterpret_cast<char*>(buffer), size_t(n)));
    });
    ASSERT_EQ(atWatch.output->write(reinterpret_cast<const uint8_t*>("ping"), 4), 4);
    auto hf = heard.get_future();
    ASSERT_EQ(hf.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(hf.get(), "ping");
    // The handler holds a shared pointer to the very stream it is set on and a reference to the
    // local promise, so it is taken off before the test ends.
    atPhone.input->setClient(nullptr, nullptr);
    w->close();
    p->close();
}

// The same meeting between devices joined through a hub, where the ends come together at a socket
// that other processes can reach too. A peer giving the wrong device id must be dropped without
// using up the watch's wait.
TEST_F(ThreadedDeviceConnectionTest, DevicesOfAHubMeetAtTheirSocketAndAStrangerIsTurnedAway) {
    // The process id keeps test runs going on side by side from listening under the same hub name.
    const std::string hubName = "stream-test-" + std::to_string(::getpid());
    auto hub = FabricHub::listen(hubName);
    ASSERT_TRUE(hub);
    auto watch = Endpoint::connect(DeviceRecord{"WATCH-H", "Wrist", "Wrist1,1", "local-account", true}, hubName);
    auto phone = Endpoint::connect(phoneRecord("PHONE-H"), hubName);
    ASSERT_TRUE(watch && phone);
    EXPECT_EQ((*watch)->hubName(), hubName);
    auto q1 = dispatch::Queue::createSerial("lks.hub.watch");
    auto q2 = dispatch::Queue::createSerial("lks.hub.phone");
    std::promise<net::StreamPair> watchPair, phonePair;
    auto open = [](const EndpointPtr& from, const EndpointPtr& to, dispatch::QueuePtr q, std::promise<net::StreamPair>& p) {
        plist::Dictionary options;
        options.set(LKSOpenSocketOptionStreamNameKey, plist::Value("stream-H"));
        return LKSDeviceConnection::initStreamWithDevice(
            Device(to->record()), options,
            [&p](auto in, auto out, auto error) {
                EXPECT_FALSE(error);
                p.set_value(net::StreamPair{in, out});
            },
            q, from);
    };
    // The watch opens first so that its meeting socket exists when the stranger connects below.
    auto w = open(*watch, *phone, q1, watchPair);

    // Someone else on the machine knocks at the meeting socket first.
    const std::string address = deviceConnectionAddress(hubName, "WATCH-H", "PHONE-H", std::string("stream-H"));
    // A plain socket stands in for the stranger. The address length is the offset of sun_path plus
    // the bytes of the address, with no terminator counted.
    const int stranger = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, address.data(), address.size());
    ASSERT_EQ(::connect(stranger, reinterpret_cast<sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())), 0);
    // The line names PHONE-X while the watch waits for PHONE-H. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a signal that would end the test process.
    ASSERT_EQ(::send(stranger, "PHONE-X\n", 8, MSG_NOSIGNAL), 8);
    char c;
    EXPECT_EQ(::recv(stranger, &c, 1, 0), 0);  // turned away without a word
    ::close(stranger);

    // The real phone opens only after the stranger was dropped, so the meeting that follows proves
    // the watch was still waiting.
    auto p = open(*phone, *watch, q2, phonePair);
    auto wf = watchPair.get_future();
    auto pf = phonePair.get_future();
    ASSERT_EQ(wf.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(pf.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto atWatch = wf.get();
    auto atPhone = pf.get();
    ASSERT_TRUE(atWatch.output && atPhone.input);
    std::promise<long> heard;
    auto input = atPhone.input;
    input->setClient(q2, [input, &heard, done = false](net::StreamEvent e) mutable {
        if (done || e != net::StreamEvent::HasBytesAvailable) return;
        uint8_t buffer[8];
        const long n = input->read(buffer, sizeof buffer);
        if (n <= 0) return;
        done = true;
        heard.set_value(n);
    });
    // Three bytes sent and three heard show that nothing the stranger wrote ended up in the
    // stream.
    ASSERT_EQ(atWatch.output->write(reinterpret_cast<const uint8_t*>("ACE"), 3), 3);
    auto hf = heard.get_future();
    ASSERT_EQ(hf.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(hf.get(), 3);
    input->setClient(nullptr, nullptr);
    w->close();
    p->close();
    (*watch)->detach();
    (*phone)->detach();
    (*hub)->stop();
}

}  // namespace
}  // namespace kestros::lks
