/*
 * Checks how a process picks its notification broker and what that broker hands to callbacks and
 * puts on the wire. The device tests choose a SystemBrokerUse, make a first call that needs the
 * broker, then read the choice from its dynamic type and from the captured log; a socket bound at
 * systemBrokerAddress() plays the launcher. The threaded test acts out the serving side by hand,
 * with replies sent from the same pool whose workers wait for them. The remaining tests use no
 * fixture: they look at payload and poster inside InProcessBroker callbacks, at process start
 * times, and at compact datagrams written, read back or refused.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/WorkersAtOnce.h"

namespace kestros::notify {
namespace {

// Looked up as text in the captured log, so it has to keep step with the wording of the broker's
// warning.
constexpr const char* kFallbackWarning = "no launcher serves the device root";

// Counts kWarning and each priority number below it, so the tests that expect 0 also fail on
// entries with a lower number.
size_t warnings(const log::CaptureSink& logs) {
    size_t n = 0;
    for (int p : logs.priorities())
        if (p <= log::kWarning) ++n;
    return n;
}

// A listening socket where the launcher's broker would be; connect succeeds from the backlog.
class FakeBrokerListener {
public:
    // A failed socket() needs no check of its own: bind on -1 fails too. Tests ask listening() for
    // the outcome.
    FakeBrokerListener() {
        std::string address = systemBrokerAddress();
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::copy(address.begin(), address.end(), sa.sun_path);
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // Counts just the bytes of the address. If the name starts with a NUL byte (Linux's
        // abstract namespace), zero padding would be part of it, and sizeof(sa) would bind another
        // name.
        socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd_, 4) != 0) {
            ::close(fd_);
            // Marks the failure for listening() and keeps the destructor from closing the same
            // number twice.
            fd_ = -1;
        }
    }
    ~FakeBrokerListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class ProcessBrokerTest : public testing::DeviceTest {};

TEST_F(ProcessBrokerTest, UnitTestsStayInProcessWithoutAWarning) {
    // Even with something listening at the broker's address, test mode keeps the broker here.
    FakeBrokerListener listener;
    ASSERT_TRUE(listener.listening());
    // The listener is already up, so a try at the socket would have succeeded and this cast would
    // give null.
    EXPECT_NE(dynamic_cast<InProcessBroker*>(broker().get()), nullptr);
    EXPECT_EQ(notify_post("com.example.quiet"), NOTIFY_STATUS_OK);
    EXPECT_EQ(warnings(logs()), 0u);
}

TEST_F(ProcessBrokerTest, FallsBackInProcessWithOneWarningWhenNoLauncherServesTheRoot) {
    // Has to precede the first notify call, because the broker is chosen at first use.
    setSystemBrokerUse(SystemBrokerUse::Always);
    int token = NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify_register_check("com.example.alone", &token), NOTIFY_STATUS_OK);
    // A state that is still 9 after two posts shows that the fallback is one lasting broker, not a
    // new one for each call.
    ASSERT_EQ(notify_set_state(token, 9), NOTIFY_STATUS_OK);
    EXPECT_EQ(notify_post("com.example.alone"), NOTIFY_STATUS_OK);
    EXPECT_EQ(notify_post("com.example.alone"), NOTIFY_STATUS_OK);
    uint64_t state = 0;
    ASSERT_EQ(notify_get_state(token, &state), NOTIFY_STATUS_OK);
    EXPECT_EQ(state, 9u);
    EXPECT_NE(dynamic_cast<InProcessBroker*>(broker().get()), nullptr);
    // Several calls went through the broker, yet it warned once: the fallback is kept, not tried
    // and reported again. The next check ties that one warning to its text.
    EXPECT_EQ(warnings(logs()), 1u);
    EXPECT_EQ(logs().count(kFallbackWarning), 1u);
    EXPECT_TRUE(logs().contains(root().string()));
}

TEST_F(ProcessBrokerTest, ConnectsAtFirstUseWhenTheBrokerListens) {
    FakeBrokerListener listener;
    ASSERT_TRUE(listener.listening());
    setSystemBrokerUse(SystemBrokerUse::Always);
    auto b = broker();
    EXPECT_NE(dynamic_cast<SocketBroker*>(b.get()), nullptr);
    // The same pointer means that the second call reuses the connection.
    EXPECT_EQ(broker(), b);
    EXPECT_EQ(warnings(logs()), 0u);
}

TEST_F(ProcessBrokerTest, NeverKeepsTheBrokerInProcess) {
    FakeBrokerListener listener;
    setSystemBrokerUse(SystemBrokerUse::Never);
    // Test mode alone would keep the broker in process, so it is off here and Never has to decide
    // by itself.
    dispatch::setTestMode(false);
    bool inProcess = dynamic_cast<InProcessBroker*>(broker().get()) != nullptr;
    // Back on before the checks; the answer was taken into a bool while it was off.
    dispatch::setTestMode(true);
    EXPECT_TRUE(inProcess);
    EXPECT_EQ(warnings(logs()), 0u);
}

class ThreadedProcessBrokerTest : public testing::ThreadedDeviceTest {};

// Limits both sides: the serving loop stops at it, and callOnWorkersAtOnce gets it as its wait.
constexpr auto kWait = std::chrono::seconds(20);

// A broker in this process (the launcher's own) answers from queue work. Every worker the pool
// may run asks it for a state at once: a worker waiting for the answer counts as blocked, so that
// the pool starts another for the answers. Without that, each call ends unanswered at its time-out.
TEST_F(ThreadedProcessBrokerTest, WorkersWaitingForTheBrokersAnswerLeaveThePoolAWorkerForIt) {
    // hardware_concurrency() may return 0 when the count is unknown; the floor of 2 still blocks
    // more than one worker at once.
    const int workers = int(std::max(2u, std::thread::hardware_concurrency()));
    const std::string address = systemBrokerAddress();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::copy(address.begin(), address.end(), sa.sun_path);
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    int listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listenFd, 0);
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), len), 0);
    ASSERT_EQ(::listen(listenFd, 4), 0);
    // Succeeds before anyone accepts, since the backlog holds the connection until the server
    // thread takes it. The listen has to come first, or the connect is refused.
    auto connected = SocketBroker::connect(address);
    ASSERT_TRUE(connected);
    std::shared_ptr<SocketBroker> client = std::move(*connected);

    // Owns the accepted descriptor. The server thread and each queued send share it, so it closes
    // only when the last of them lets go, even if the thread has ended by then. Copies are off
    // because two owners would close the same number twice.
    struct Connection {
        explicit Connection(int f) : fd(f) {}
        ~Connection() { ::close(fd); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        int fd;
    };
    // The stand-in reads the questions on a thread of its own and answers each from the pool.
    std::thread server([listenFd, workers] {
        pollfd p{listenFd, POLLIN, 0};
        // Bounded, so that server.join() returns even if no connection shows up.
        if (::poll(&p, 1, 5000) <= 0) return;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        auto c = std::make_shared<Connection>(fd);
        const auto until = std::chrono::steady_clock::now() + kWait;
        // A SOCK_SEQPACKET recv takes one datagram and drops what does not fit, so the buffer has
        // room for the largest.
        std::vector<uint8_t> buf(kMaxBrokerDatagram);
        // Counts answers, not datagrams: a request that does not decode or asks for something else
        // leaves served as it was.
        for (int served = 0; served < workers && std::chrono::steady_clock::now() < until;) {
            pollfd q{fd, POLLIN, 0};
            // Short waits bring the loop back to its deadline even while nothing arrives.
            if (::poll(&q, 1, 100) <= 0) continue;
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            auto request = plist::decodeBinary(std::span<const uint8_t>(buf.data(), size_t(n)));
            if (!request || request->getString("op").value_or("") != "getState") continue;
            // The echoed seq ties a reply to its question: several are open on one socket, and the
            // pool may send the answers in any order.
            auto reply = plist::encodeBinary(plist::Value::dictionary(
                {{"seq", request->getUInt("seq").value_or(0)}, {"ok", true}, {"state", uint64_t(7)}}));
            if (!reply) continue;
            ++served;
            // Sent from the global queue on purpose. On this thread the answer would go out even
            // with each worker blocked, and the test would prove nothing. MSG_NOSIGNAL turns a
            // closed peer into an error instead of a SIGPIPE that ends the test program.
            dispatch::Queue::global()->async([c, bytes = std::move(*reply)] {
                (void)::send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            });
        }
    });

    // No worker is left over for the answers.
    auto r = testing::callOnWorkersAtOnce(workers, kWait, [client] {
        // Holds its worker until the reply or the time-out; no state, or one other than 7, does
        // not count as a success.
        auto state = client->getState("t.blocked");
        return state && *state == 7;
    });
    EXPECT_TRUE(r.allFinished);
    // Checked apart from allFinished, because a call that times out finishes too, only without its
    // state.
    EXPECT_EQ(r.succeeded, workers) << "the answers never got a worker";
    // Joined before listenFd is closed, since the thread polls and accepts on it.
    server.join();
    client.reset();
    ::close(listenFd);
}

TEST(PostPayloadTest, CallbacksSeeTheirOwnPostsPayloadOnly) {
    InProcessBroker b;
    std::vector<std::string> seen;
    auto describe = [] {
        const plist::Value* p = currentPostPayload();
        // A payload without a string under "v" gives "?", so it cannot pass for no payload at all.
        return p ? p->getString("v").value_or("?") : std::string("none");
    };
    ASSERT_TRUE(b.registerName("outer", [&](Broker::RegistrationId) {
        seen.push_back("outer:" + describe());
        (void)b.post("inner");
        // Looks again after the nested post has run its callback: the outer payload must be back
        // in place.
        seen.push_back("outer:" + describe());
    }));
    ASSERT_TRUE(b.registerName("inner", [&](Broker::RegistrationId) { seen.push_back("inner:" + describe()); }));
    ASSERT_TRUE(b.postWithPayload("outer", plist::Value::dictionary({{"v", "1"}})));
    // The plain inner post sees "none" rather than the "1" of the post around it, which would leak
    // through if the payload were not replaced for each post.
    EXPECT_EQ(seen, (std::vector<std::string>{"outer:1", "inner:none", "outer:1"}));
    EXPECT_EQ(currentPostPayload(), nullptr);
}

TEST(PostPosterTest, InProcessPostsNameThisProcessUnlessTheirBrokerNamedAnother) {
    InProcessBroker b;
    std::vector<int32_t> seen;
    ASSERT_TRUE(b.registerName("who", [&](Broker::RegistrationId) { seen.push_back(currentPostPoster()); }));
    ASSERT_TRUE(b.post("who"));
    {
        // While this scope lives, posts count as made by process 4242, as when a broker serves
        // another process. The block ends it before the last check.
        detail::PostPosterScope served(4242);
        ASSERT_TRUE(b.post("who"));
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{int32_t(::getpid()), 4242}));
    EXPECT_EQ(currentPostPoster(), 0);
}

// With the poster its start time: this process's own for its own posts, the one a serving broker
// read for another's; nothing outside a callback.
TEST(PostPosterTest, InProcessPostsNameThePostersStartTimeToo) {
    InProcessBroker b;
    std::vector<uint64_t> seen;
    ASSERT_TRUE(b.registerName("when", [&](Broker::RegistrationId) { seen.push_back(currentPostPosterStartTime()); }));
    ASSERT_TRUE(b.post("when"));
    {
        detail::PostPosterScope served(4242, 777);
        ASSERT_TRUE(b.post("when"));
        // Opened while served is still alive. It must hide both of its values: the third entry is
        // 0, not the 777 that belongs to process 4242.
        detail::PostPosterScope unknown(4343);
        ASSERT_TRUE(b.post("when"));
    }
    const uint64_t own = detail::startTimeOfProcess(int32_t(::getpid()));
    // Without this, a lookup that failed both times would compare 0 with 0 below and pass.
    EXPECT_NE(own, 0u);
    EXPECT_EQ(seen, (std::vector<uint64_t>{own, 777, 0}));
    EXPECT_EQ(currentPostPosterStartTime(), 0u);
}

// A process that has ended (not yet reaped) has no start time to name it by: its pid is on its
// way to another process.
TEST(PostPosterTest, AnEndedProcessHasNoStartTime) {
    EXPECT_EQ(detail::startTimeOfProcess(0), 0u);
    EXPECT_EQ(detail::startTimeOfProcess(-1), 0u);
    pid_t child = ::fork();
    // _exit skips exit handlers and the flush of buffers inherited from the parent, so the child
    // neither prints nor tears down anything of the test program.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is a zombie (another process: bounded real time).
    for (int i = 0; i < 10000 && detail::startTimeOfProcess(child) != 0; ++i) ::usleep(1000);
    // Comes before waitpid: until then the zombie keeps its pid, so the number cannot have passed
    // to another process.
    EXPECT_EQ(detail::startTimeOfProcess(child), 0u);
    ::waitpid(child, nullptr, 0);
}

// The compact form of a post, a posted and a reply: what each side writes it reads back, and
// bytes of another shape are left to the property-list reader (nullopt), never half-read.
TEST(CompactDatagramTest, ReadsBackWhatItWritesAndTakesNothingElse) {
    using Op = CompactDatagram::Op;
    struct Case {
        Op op;
        uint64_t number;
        std::string name;
    };
    // The number 0x0102030405060708 has eight different bytes, so a swapped or lost byte shows; 0
    // and UINT64_MAX are the ends of the range.
    for (const Case& c : {Case{Op::Post, 0, "com.example.ping"}, Case{Op::Post, 0x0102030405060708ull, "n"},
                          Case{Op::Posted, 7, ""}, Case{Op::Replied, UINT64_MAX, ""}}) {
        std::vector<uint8_t> buf(64);
        size_t n = CompactDatagram::encode(c.op, c.number, c.name, buf);
        // The header is 4 bytes of magic and op and 8 of number, so "com.example.ping" (16 bytes)
        // gives 28. Only these n bytes go to decode, or the zeros after them would count as name.
        ASSERT_EQ(n, CompactDatagram::kHeader + c.name.size());
        auto d = CompactDatagram::decode(std::span<const uint8_t>(buf.data(), n));
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->op, c.op);
        EXPECT_EQ(d->number, c.number);
        EXPECT_EQ(d->name, c.name);
    }
    // A posted names its poster, or no one.
    for (int32_t pid : {0, 1, 31337, INT32_MAX}) {
        std::vector<uint8_t> buf(64);
        size_t n = CompactDatagram::encodePosted(9, pid, buf);
        auto d = CompactDatagram::decode(std::span<const uint8_t>(buf.data(), n));
        ASSERT_TRUE(d) << pid;
        EXPECT_EQ(d->number, 9u);
        EXPECT_EQ(d->poster(), pid);
        EXPECT_EQ(d->posterStartTime(), 0u);
    }
    // With its start time, when the broker knows it; the pid alone (an older broker's) still reads.
    for (auto [pid, start] : {std::pair<int32_t, uint64_t>{31337, 1}, {31337, 0x0102030405060708ull},
                              {INT32_MAX, UINT64_MAX}, {31337, 0}, {0, 5}}) {
        // Exactly the largest posted, so the full form has to fit without a byte to spare.
        std::vector<uint8_t> buf(CompactDatagram::kMaxPosted);
        size_t n = CompactDatagram::encodePosted(9, pid, start, buf);
        // Pid 0 writes no poster and drops the start time with it: {0, 5} is the bare header.
        // {31337, 0} adds the 4 bytes of the pid, {31337, 1} adds 12.
        EXPECT_EQ(n, CompactDatagram::kHeader + (pid == 0 ? 0 : start == 0 ? 4 : 12));
        auto d = CompactDatagram::decode(std::span<const uint8_t>(buf.data(), n));
        ASSERT_TRUE(d) << pid << " " << start;
        EXPECT_EQ(d->poster(), pid);
        EXPECT_EQ(d->posterStartTime(), pid == 0 ? 0 : start);
    }
    {
        // A start time beside no poster names no one.
        std::string who(4, '\0');
        who += std::string(8, '\x07');
        // The explicit 4 is needed: the literal starts with a NUL, and a string made from it
        // without a length would be empty.
        std::string raw = std::string("\0KNd", 4) + std::string(8, '\x01') + who;
        auto d = CompactDatagram::decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->poster(), 0);
        EXPECT_EQ(d->posterStartTime(), 0u);
    }
    // One byte too few for "four": encode reports 0 instead of cutting the name.
    std::vector<uint8_t> small(CompactDatagram::kHeader + 3);
    EXPECT_EQ(CompactDatagram::encode(Op::Post, 1, "four", small), 0u);

    auto bytes = [](std::string s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const std::string number(8, '\x01');
    // The op decides what may follow the header. A post needs a name and a reply takes nothing; a
    // posted takes 0, 4 or 12 bytes, and tails of 1, 3, 7 and 13 are tried here.
    for (const auto& [why, b] : std::vector<std::pair<const char*, std::vector<uint8_t>>>{
             {"a property list", bytes("bplist00" + number)},
             {"shorter than its header", bytes(std::string("\0KNd", 4) + "\x01")},
             {"another magic", bytes(std::string("\0KXd", 4) + number)},
             {"an unknown op", bytes(std::string("\0KNz", 4) + number)},
             {"a post without a name", bytes(std::string("\0KNp", 4) + number)},
             {"a posted with a name", bytes(std::string("\0KNd", 4) + number + "x")},
             {"a posted with a poster of three bytes", bytes(std::string("\0KNd", 4) + number + "abc")},
             {"a posted with a poster and part of a start time", bytes(std::string("\0KNd", 4) + number + "abcdefg")},
             {"a posted with more than a poster and its start time",
              bytes(std::string("\0KNd", 4) + number + "abcdefghijklm")},
             {"a reply with a name", bytes(std::string("\0KNk", 4) + number + "x")}})
        EXPECT_FALSE(CompactDatagram::decode(b)) << why;
}

}  // namespace
}  // namespace kestros::notify
