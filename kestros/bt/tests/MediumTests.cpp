/*
 * Puts stations on a shared radio medium and checks what they hear of each other and how their
 * requests are answered. One group of tests uses an in-process medium, where the test itself
 * drains pending work and advances the time. The other goes through a broker on a Unix socket with
 * its own thread, so those tests wait for an event or an answer before they check it. In both, a
 * recorder turns a station's callbacks into text lines and an answer box collects the outcome of a
 * request, so an outcome that is missing or doubled can be seen.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/bt/Medium.h"
#include "kestros/bt/MediumBroker.h"
#include "kestros/bt/MediumWire.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::bt;
using namespace std::chrono_literals;

namespace {

DeviceRecord record(const std::string& id, const std::string& name) {
    return DeviceRecord{id, name, "Watch2,4", "Watch", "14V753"};
}

// The recorder shortens ids to four characters, so these two appear in the expected lines as 0A6F
// and 9D2E. Ids used together in a test must differ within those characters.
const DeviceRecord kA = record("0A6F3C1E-7B42-4D19-8E5A-2C9F61B03D47", "Oriel");
const DeviceRecord kB = record("9D2E5B70-1C8A-4F36-B4E1-7A0C3D96E258", "Tamsin");

// An empty array gives an empty string, so a withdrawn advertisement is recorded with nothing on
// either side of its slash.
std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Writes down what a station hears, one line per event; waits (bounded) for a line in threaded
// tests.
class Recorder : public StationListener {
public:
    void stationFoundDevice(const DeviceRecord& d) override { add("found " + d.uniqueID.substr(0, 4)); }
    void stationLostDevice(const DeviceRecord& d) override { add("lost " + d.uniqueID.substr(0, 4)); }
    void stationReceivedAdvertisement(const DeviceRecord& d, const std::string& service, const Bytes& payload,
                                      const Bytes& options) override {
        add("advert " + d.uniqueID.substr(0, 4) + " " + service + " " + hex(payload) + "/" + hex(options));
    }
    // Returns a copy made under the lock, so a test can compare it while another thread goes on
    // adding lines.
    std::vector<std::string> events() {
        std::lock_guard l(m_);
        return events_;
    }
    // Searches the whole history, so a line that came before the call counts too and the wait then
    // ends at once. Returns false if the line has not come within 20 seconds.
    bool waitFor(const std::string& line) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 20s, [&] { return std::find(events_.begin(), events_.end(), line) != events_.end(); });
    }

private:
    void add(std::string s) {
        std::lock_guard l(m_);
        events_.push_back(std::move(s));
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// One answer, kept for the test to look at (and waited for in threaded tests).
struct AnswerBox {
    std::mutex m;
    std::condition_variable cv;
    // A list and not a single slot, so that a request answered twice shows up as a size of 2.
    std::vector<Result<Bytes>> answers;
    // The callback holds a bare pointer to this box, so the box must outlive any call of it.
    Station::Answer completion() {
        return [this](Result<Bytes> a) {
            std::lock_guard l(m);
            answers.push_back(std::move(a));
            cv.notify_all();
        };
    }
    // Is satisfied by the first answer, even one that came earlier. A second request therefore
    // needs a box of its own.
    bool wait() {
        std::unique_lock l(m);
        return cv.wait_for(l, 20s, [&] { return !answers.empty(); });
    }
};

class MediumTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        medium = Medium::create();
        a = Station::join(medium, kA);
        b = Station::join(medium, kB);
        a->addListener(ra);
        b->addListener(rb);
        // Delivers the joins before the test body starts, so each recorder already holds one line,
        // the discovery of the other station.
        drain();
    }
    void TearDown() override {
        // The stations go before the base fixture is torn down. A test may have reset one already,
        // and resetting an empty pointer does nothing.
        a.reset();
        b.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<Medium> medium;
    std::shared_ptr<Station> a, b;
    std::shared_ptr<Recorder> ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
};

TEST_F(MediumTest, StationsHearEachOthersAdvertisementsUntilTheyStopOrLeave) {
    EXPECT_EQ(rb->events(), (std::vector<std::string>{"found 0A6F"}));
    a->advertise("activity", {0x3a, 1, 2}, {0xbe});
    drain();
    // An empty payload withdraws the advertisement. Listeners hear that as an advertisement with
    // no bytes.
    a->advertise("activity", {});
    drain();
    // Withdrawing what is not on air tells nobody anything.
    a->advertise("activity", {});
    drain();
    EXPECT_EQ(rb->events(), (std::vector<std::string>{"found 0A6F", "advert 0A6F activity 3a0102/be",
                                                      "advert 0A6F activity /"}));
    // A does not hear its own advertisement.
    EXPECT_EQ(ra->events(), (std::vector<std::string>{"found 9D2E"}));

    // A station that joins later, and a listener added after the join, hear what is true now, once.
    a->advertise("activity", {7});
    // This station joins while the new advertisement is still undelivered, and gets its recorder
    // before the drain. It must hear the two devices and the current payload 07 once, not the
    // earlier 3a0102 or its withdrawal.
    auto c = Station::join(medium, record("C3", "Wren"));
    auto rc = std::make_shared<Recorder>();
    c->addListener(rc);
    drain();
    EXPECT_EQ(rc->events(), (std::vector<std::string>{"found 0A6F", "found 9D2E", "advert 0A6F activity 07/"}));
    auto late = std::make_shared<Recorder>();
    c->addListener(late);
    // Payload 8 goes on air before the late listener has been served. It still hears 07 first and
    // then 08, so what it is told is the state at the time it was added, followed by the change.
    a->advertise("activity", {8});
    drain();
    EXPECT_EQ(late->events(), (std::vector<std::string>{"found 0A6F", "found 9D2E", "advert 0A6F activity 07/",
                                                        "advert 0A6F activity 08/"}));

    a->leave();
    drain();
    EXPECT_EQ(rb->events().back(), "lost 0A6F");
    EXPECT_EQ(rc->events().back(), "lost 0A6F");
    EXPECT_FALSE(b->deviceInRange(kA.uniqueID));
    ASSERT_TRUE(b->deviceInRange("C3"));
    EXPECT_EQ(b->deviceInRange("C3")->name, "Wren");
}

TEST_F(MediumTest, AJoinUnderATakenOrEmptyUniqueIdIsRefused) {
    // The in-process join hands back a station even when it is refused; the refusal shows only in
    // isConnected().
    auto twin = Station::join(medium, record(kA.uniqueID, "Twin"));
    auto nameless = Station::join(medium, record("", "Nobody"));
    drain();
    EXPECT_FALSE(twin->isConnected());
    EXPECT_FALSE(nameless->isConnected());
    EXPECT_EQ(medium->devices().size(), 2u);
    AnswerBox box;
    // The addressed peer is in range, so the error can only come from the sender's own state. The
    // request is answered with it and not silently dropped.
    twin->request(kB.uniqueID, "activity", {}, box.completion());
    drain();
    ASSERT_EQ(box.answers.size(), 1u);
    EXPECT_TRUE(box.answers[0].error().is(kMediumErrorDomain, int64_t(MediumError::Disconnected)));
}

TEST_F(MediumTest, ARequestGetsTheAnswerOfThePeersHandler) {
    std::vector<std::string> seen;
    a->setRequestHandler("activity", [&](const DeviceRecord& from, const Bytes& body, Station::Answer respond) {
        seen.push_back(from.uniqueID + " " + hex(body));
        // The reply is 0xaa and the first byte of the body, so a request of 0x42 must bring back
        // aa42. The guard keeps an empty body from being indexed.
        respond(Bytes{0xaa, body.empty() ? uint8_t(0) : body[0]});
        respond(Bytes{0xff});  // a second answer goes nowhere
    });
    AnswerBox box;
    b->request(kA.uniqueID, "activity", {0x42}, box.completion());
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{kB.uniqueID + " 42"}));
    ASSERT_EQ(box.answers.size(), 1u);
    ASSERT_TRUE(box.answers[0].ok());
    EXPECT_EQ(hex(*box.answers[0]), "aa42");
    // The time-out of an answered request does nothing.
    advance(60s);
    EXPECT_EQ(box.answers.size(), 1u);
}

TEST_F(MediumTest, EveryFailedRequestIsAnsweredOnceWithTheReason) {
    // Keeps the answer callback of the slow service, so that it can be called after the time-out.
    // It stays empty until the last case, so the late answer is tried only there.
    Station::Answer held;
    a->setRequestHandler("slow", [&](const DeviceRecord&, const Bytes&, Station::Answer respond) { held = respond; });
    // The peer's own domain and code must reach the requester unchanged, not wrapped in a medium
    // error.
    a->setRequestHandler("errs", [](const DeviceRecord&, const Bytes&, Station::Answer respond) {
        respond(Error("KRActivityContinuationErrorDomain", -107, "no activity"));
    });
    struct Case {
        const char* what;
        std::string to;
        std::string service;
        std::string domain;
        int64_t code;
    } cases[] = {
        {"not in range", "0000", "activity", kMediumErrorDomain, int64_t(MediumError::PeerNotInRange)},
        {"not served", kA.uniqueID, "unserved", kMediumErrorDomain, int64_t(MediumError::NotServed)},
        {"peer's error", kA.uniqueID, "errs", "KRActivityContinuationErrorDomain", -107},
        {"no answer in time", kA.uniqueID, "slow", kMediumErrorDomain, int64_t(MediumError::TimedOut)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerBox box;
        b->request(c.to, c.service, {}, box.completion(), 5s);
        // Lets the request reach its handler before time moves; otherwise the slow service might
        // not have stored its callback yet.
        drain();
        // Moves exactly to the 5-second limit given above. For the cases that have failed already,
        // this checks that the time-out adds no second answer.
        advance(5s);
        ASSERT_EQ(box.answers.size(), 1u);
        ASSERT_FALSE(box.answers[0].ok());
        EXPECT_TRUE(box.answers[0].error().is(c.domain, c.code)) << box.answers[0].error().description();
        // An answer after the time-out is dropped.
        if (held) held(Bytes{1});
        drain();
        EXPECT_EQ(box.answers.size(), 1u);
    }
}

TEST_F(MediumTest, APeerThatLeavesBeforeAnsweringFailsTheRequest) {
    // The handler lets its callback go without calling it. That alone must not answer the request,
    // which stays open until the peer leaves.
    a->setRequestHandler("slow", [](const DeviceRecord&, const Bytes&, Station::Answer) {});
    AnswerBox box;
    b->request(kA.uniqueID, "slow", {}, box.completion());
    drain();
    // Dropping the last reference takes the station off the medium, as leave() would.
    a.reset();
    drain();
    ASSERT_EQ(box.answers.size(), 1u);
    EXPECT_TRUE(box.answers[0].error().is(kMediumErrorDomain, int64_t(MediumError::PeerLeft)));
    EXPECT_EQ(rb->events().back(), "lost 0A6F");
}

// ---- the broker, with real sockets and threads ----

class MediumBrokerTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        path = (root() / "medium.sock").string();
        // Listening comes before the thread starts, so the socket can be connected to as soon as
        // SetUp returns. If it fails, no thread is started and stopBroker() finds nothing to stop.
        auto b = MediumBroker::listen(path);
        ASSERT_TRUE(b.ok()) << b.error().description();
        broker = std::move(*b);
        thread = std::thread([this] { broker->run(); });
    }
    void TearDown() override {
        // The stations go first, while the broker is still there to serve their departure.
        stations.clear();
        stopBroker();
        ThreadedDeviceTest::TearDown();
    }
    // The order matters: stop() lets run() return, join() waits for that, and only then is the
    // broker destroyed, since the thread is still using it until then. A second call does nothing,
    // so a test may stop the broker before TearDown does.
    void stopBroker() {
        if (!broker) return;
        broker->stop();
        thread.join();
        broker.reset();
    }
    // A failure is recorded and reported as null, because a fatal assertion cannot be used in a
    // function that returns a value. Callers must check the result.
    std::shared_ptr<Station> join(const DeviceRecord& r, const std::shared_ptr<Recorder>& rec) {
        auto s = Station::joinBroker(path, r);
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().description());
        if (!s.ok()) return nullptr;
        (*s)->addListener(rec);
        // The fixture's reference keeps the station on the medium even when the caller discards
        // the returned one.
        stations.push_back(*s);
        return *s;
    }
    std::string path;
    std::unique_ptr<MediumBroker> broker;
    std::thread thread;
    std::vector<std::shared_ptr<Station>> stations;
};

TEST_F(MediumBrokerTest, StationsOfTheBrokerAdvertiseAndAnswerEachOther) {
    auto ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
    auto a = join(kA, ra);
    ASSERT_TRUE(a);
    a->setRequestHandler("activity", [](const DeviceRecord& from, const Bytes& body, Station::Answer respond) {
        // The reply starts with the sender's name, which shows that the broker passes on the whole
        // device record and not just the id. Tamsin and 0x21 make seven bytes.
        Bytes out(from.name.begin(), from.name.end());
        out.insert(out.end(), body.begin(), body.end());
        respond(out);
    });
    // Sent before the second station joins, so that one must receive it as the current state.
    a->advertise("activity", {0x3a, 0x01}, {0x02});
    auto b = join(kB, rb);
    ASSERT_TRUE(b);
    EXPECT_TRUE(rb->waitFor("advert 0A6F activity 3a01/02"));
    EXPECT_TRUE(ra->waitFor("found 9D2E"));
    EXPECT_EQ(b->deviceInRange(kA.uniqueID)->name, "Oriel");

    AnswerBox box;
    b->request(kA.uniqueID, "activity", {0x21}, box.completion());
    ASSERT_TRUE(box.wait());
    ASSERT_TRUE(box.answers[0].ok());
    EXPECT_EQ(hex(*box.answers[0]), hex(Bytes{'T', 'a', 'm', 's', 'i', 'n', 0x21}));

    AnswerBox refused;
    b->request(kA.uniqueID, "other", {}, refused.completion());
    ASSERT_TRUE(refused.wait());
    EXPECT_TRUE(refused.answers[0].error().is(kMediumErrorDomain, int64_t(MediumError::NotServed)));

    a->advertise("activity", {});
    EXPECT_TRUE(rb->waitFor("advert 0A6F activity /"));
    a->leave();
    EXPECT_TRUE(rb->waitFor("lost 0A6F"));
}

TEST_F(MediumBrokerTest, TheBrokerRefusesATakenIdAndDropsAClientThatSendsGarbage) {
    auto ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
    ASSERT_TRUE(join(kA, ra));
    // Through the broker a refused join is a failed result, unlike the in-process join, which
    // returns a disconnected station.
    auto twin = Station::joinBroker(path, record(kA.uniqueID, "Twin"));
    ASSERT_FALSE(twin.ok());
    EXPECT_NE(twin.error().description().find("already on the medium"), std::string::npos);

    // A raw client joins, then sends a frame of unknown kind: it is closed and leaves the medium.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The zeroed address supplies the terminator that the copy below leaves out, so the path must
    // be shorter than sun_path.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    wire::Frame joinFrame;
    joinFrame.kind = wire::Kind::Join;
    joinFrame.device = kB;
    auto bytes = wire::encode(joinFrame);
    // Reads as a frame of length 1, high byte first, whose single byte is the kind 0x63.
    const uint8_t garbage[] = {0, 0, 0, 1, 0x63};
    // Both frames go out in one send, so the broker must act on the join first and then refuse
    // what follows it. The found and lost lines confirm that order.
    bytes.insert(bytes.end(), std::begin(garbage), std::end(garbage));
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    EXPECT_TRUE(ra->waitFor("found 9D2E"));
    EXPECT_TRUE(ra->waitFor("lost 9D2E"));
    uint8_t buf[4096];
    ssize_t n;
    // Discards whatever the broker had sent before closing. The loop ends with 0 at an orderly
    // close and with -1 on an error, which the next check tells apart.
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(n, 0);  // closed by the broker
    ::close(fd);

    // The medium goes on for the others.
    ASSERT_TRUE(join(kB, rb));
    EXPECT_TRUE(ra->waitFor("found 9D2E"));
}

TEST_F(MediumBrokerTest, WhenTheBrokerGoesPendingRequestsFailAndPeersAreLost) {
    auto ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
    auto a = join(kA, ra);
    auto b = join(kB, rb);
    ASSERT_TRUE(a && b);
    a->setRequestHandler("slow", [](const DeviceRecord&, const Bytes&, Station::Answer) {});
    // Without this wait the request could fail because the peer is not yet in range, which is not
    // the failure under test.
    ASSERT_TRUE(rb->waitFor("found 0A6F"));
    AnswerBox box;
    b->request(kA.uniqueID, "slow", {}, box.completion());
    // Stops the broker without waiting for the request to arrive anywhere. However far it got, it
    // has to be answered.
    stopBroker();
    ASSERT_TRUE(box.wait());
    ASSERT_FALSE(box.answers[0].ok());
    auto& e = box.answers[0].error();
    // Either the broker told b that a left, or b noticed the broker gone first.
    EXPECT_TRUE(e.is(kMediumErrorDomain, int64_t(MediumError::PeerLeft)) ||
                e.is(kMediumErrorDomain, int64_t(MediumError::Disconnected)))
        << e.description();
    EXPECT_TRUE(rb->waitFor("lost 0A6F"));
}

// Whether a medium serves a socket, as a second device run with the same socket asks before it
// would serve one: a live broker is found (and serving there again is still an error), a stale
// socket of a broker that is gone is not and is taken over, and other paths are no medium.
TEST_F(MediumBrokerTest, ALiveBrokerIsFoundWhereAStaleSocketOrAnotherFileIsNot) {
    EXPECT_TRUE(MediumBroker::served(path));
    auto second = MediumBroker::listen(path);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().description().find("a radio medium already serves " + path), std::string::npos)
        << second.error().description();

    stopBroker();
    // What a broker that was killed leaves: a socket file nobody listens on.
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding fails if the path exists, so this also relies on the stopped broker having
        // removed its file. The socket is never listened on, and closing it leaves the file
        // behind.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        ::close(fd);
    }
    const std::string file = (root() / "not-a-socket").string();
    // If the file cannot be created, close() is given -1 and fails, so one check covers both
    // calls.
    ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
    struct Case {
        const char* what;
        std::string path;
    };
    for (const auto& c : {Case{"the socket of a broker that is gone", path}, Case{"a plain file", file},
                          Case{"nothing", (root() / "absent.sock").string()}, Case{"no path", ""}}) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(MediumBroker::served(c.path));
    }
    auto again = MediumBroker::listen(path);
    ASSERT_TRUE(again.ok()) << again.error().description();
    // Nothing calls run() on this broker, so listening alone must be enough to be found.
    EXPECT_TRUE(MediumBroker::served(path)) << "a broker answers as soon as it listens";
}

}  // namespace
