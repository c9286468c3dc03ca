// Posts between clients of a real launcher's broker: they go straight to the observing
// processes' delivery sockets, and the broker's registry keeps every observer reached exactly once.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/notify/Broker.h"
#include "kestros/notify/DirectDelivery.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"

extern char** environ;

namespace kestros::notify {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;

// This process's start time, field 22 of its stat line.
uint64_t ownStartTime() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return 0;
    char line[1024] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    std::string s(line, n);
    const char* p = s.c_str() + s.rfind(')') + 1;
    for (int field = 3; field < 22; ++field) p = std::strchr(p + 1, ' ');
    return std::strtoull(p + 1, nullptr, 10);
}

// What the callbacks of a test saw, by registration tag.
class Seen {
public:
    struct Post {
        std::string tag;
        int32_t poster;
        std::string payload;
        uint64_t posterStartTime = 0;
    };
    Broker::PostCallback callback(std::string tag) {
        return [this, tag](Broker::RegistrationId) {
            const plist::Value* p = currentPostPayload();
            std::lock_guard l(m_);
            posts_.push_back({tag, currentPostPoster(), p ? p->getString("v").value_or("?") : "",
                              currentPostPosterStartTime()});
            cv_.notify_all();
        };
    }
    size_t count(const std::string& tag) {
        std::lock_guard l(m_);
        size_t n = 0;
        for (const auto& p : posts_) n += p.tag == tag;
        return n;
    }
    bool waitFor(const std::string& tag, size_t n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, kWait, [&] {
            size_t c = 0;
            for (const auto& p : posts_) c += p.tag == tag;
            return c >= n;
        });
    }
    std::vector<Post> posts(const std::string& tag) {
        std::lock_guard l(m_);
        std::vector<Post> out;
        for (const auto& p : posts_)
            if (p.tag == tag) out.push_back(p);
        return out;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Post> posts_;
};

class DirectDeliveryTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        startLauncher();
    }
    void TearDown() override {
        stopLauncher();
        DeviceTest::TearDown();
    }

    void startLauncher() {
        std::string program = KESTROS_LAUNCHER, rootArg = root().string();
        std::vector<char*> argv{program.data(), const_cast<char*>("--root"), rootArg.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&launcher_, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // Another process: its socket appears when it is up.
        for (auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
            if (SocketBroker::connect()) return;
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "the launcher did not come up";
    }
    void stopLauncher(int signal = SIGTERM) {
        if (launcher_ <= 0) return;
        ::kill(launcher_, SIGCONT);
        ::kill(launcher_, signal);
        int status;
        ::waitpid(launcher_, &status, 0);
        launcher_ = -1;
    }
    std::shared_ptr<SocketBroker> client() {
        auto b = SocketBroker::connect();
        EXPECT_TRUE(b);
        return b ? *b : nullptr;
    }

    pid_t launcher_ = -1;
};

// A client that registers in the property-list form and never asks for a delivery socket, as
// a client of an older broker does.
class PlainClient {
public:
    PlainClient() {
        std::string address = systemBrokerAddress();
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::copy(address.begin(), address.end(), sa.sun_path);
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PlainClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool registerName(const std::string& name) {
        auto bytes = plist::encodeBinary(plist::Value::dictionary({{"op", "register"}, {"name", name}, {"seq", int64_t(1)}}));
        if (!bytes || ::send(fd_, bytes->data(), bytes->size(), 0) < 0) return false;
        auto reply = next();
        return reply && reply->getBool("ok").value_or(false);
    }
    // The delivery sockets of a name's observers, as a poster gets them.
    std::vector<int> observers(const std::string& name) {
        auto bytes = plist::encodeBinary(plist::Value::dictionary({{"op", "observers"}, {"name", name}, {"seq", int64_t(2)}}));
        std::vector<int> fds;
        if (!bytes || ::send(fd_, bytes->data(), bytes->size(), 0) < 0) return fds;
        std::vector<uint8_t> buf(kMaxBrokerDatagram);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC) <= 0) return fds;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                    int f;
                    std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
                    fds.push_back(f);
                }
        return fds;
    }
    std::optional<plist::Value> next() {
        std::vector<uint8_t> buf(kMaxBrokerDatagram);
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n <= 0) return std::nullopt;
        auto v = plist::decodeBinary(std::span<const uint8_t>(buf.data(), size_t(n)));
        return v ? std::optional(*v) : std::nullopt;
    }

private:
    int fd_ = -1;
};

// Each observer hears each post once, with its payload, in the order posted, named as posted by
// this process; the poster's own registration too.
TEST_F(DirectDeliveryTest, PostsReachEveryObservingClientOnceInOrderWithPosterAndPayload) {
    auto poster = client(), observer = client();
    ASSERT_TRUE(poster && observer);
    Seen seen;
    ASSERT_TRUE(observer->registerName("t.order", seen.callback("observer")));
    ASSERT_TRUE(observer->registerName("t.order", seen.callback("second")));
    ASSERT_TRUE(poster->registerName("t.order", seen.callback("own")));
    constexpr int kPosts = 50;
    for (int i = 0; i < kPosts; ++i) {
        if (i % 2) ASSERT_TRUE(poster->postWithPayload("t.order", plist::Value::dictionary({{"v", std::to_string(i)}})));
        else ASSERT_TRUE(poster->post("t.order"));
    }
    for (const char* tag : {"observer", "second", "own"}) {
        ASSERT_TRUE(seen.waitFor(tag, kPosts)) << tag;
        auto posts = seen.posts(tag);
        ASSERT_EQ(posts.size(), size_t(kPosts)) << tag;
        for (int i = 0; i < kPosts; ++i) {
            EXPECT_EQ(posts[i].payload, i % 2 ? std::to_string(i) : "") << tag << " " << i;
            EXPECT_EQ(posts[i].poster, int32_t(::getpid())) << tag;
        }
    }
}

// Once the poster knows a name's observers, a post needs nothing from the broker: it arrives
// while the launcher is stopped.
TEST_F(DirectDeliveryTest, AKnownObserverIsReachedWithoutTheBroker) {
    auto poster = client(), observer = client();
    ASSERT_TRUE(poster && observer);
    Seen seen;
    ASSERT_TRUE(observer->registerName("t.direct", seen.callback("o")));
    ASSERT_TRUE(poster->post("t.direct"));
    ASSERT_TRUE(seen.waitFor("o", 1));
    ASSERT_EQ(::kill(launcher_, SIGSTOP), 0);
    ASSERT_TRUE(poster->post("t.direct"));
    EXPECT_TRUE(seen.waitFor("o", 2));
    ::kill(launcher_, SIGCONT);
}

// Observers that register or cancel after the poster learnt the name's observers: the next post
// reaches exactly the registrations that exist when it begins. A later post of another name,
// from the same poster to the same process, shows that nothing else is still on its way.
TEST_F(DirectDeliveryTest, RegistrationsAndCancelsBetweenPostsAreSeenByTheNextPost) {
    auto poster = client(), first = client(), late = client();
    ASSERT_TRUE(poster && first && late);
    Seen seen;
    auto firstId = first->registerName("t.change", seen.callback("first"));
    ASSERT_TRUE(firstId);
    ASSERT_TRUE(first->registerName("t.sync", seen.callback("first.sync")));
    ASSERT_TRUE(late->registerName("t.sync", seen.callback("late.sync")));
    ASSERT_TRUE(poster->post("t.change"));
    ASSERT_TRUE(seen.waitFor("first", 1));

    ASSERT_TRUE(late->registerName("t.change", seen.callback("late")));
    ASSERT_TRUE(first->cancel(*firstId));
    ASSERT_TRUE(poster->post("t.change"));
    ASSERT_TRUE(poster->post("t.sync"));
    ASSERT_TRUE(seen.waitFor("first.sync", 1));
    ASSERT_TRUE(seen.waitFor("late.sync", 1));
    EXPECT_EQ(seen.count("late"), 1u);
    EXPECT_EQ(seen.count("first"), 1u);

    // An observer that goes away entirely is skipped; the others still hear the name.
    late.reset();
    ASSERT_TRUE(first->registerName("t.change", seen.callback("again")));
    ASSERT_TRUE(poster->post("t.change"));
    EXPECT_TRUE(seen.waitFor("again", 1));
}

// Observers that come and go while a poster posts as fast as it can: each hears every post that
// began after its registration was answered, once and in order, and nothing once its cancel has
// returned.
TEST_F(DirectDeliveryTest, ObserversRegisteringWhilePostsFlyHearEachLaterPostOnce) {
    auto poster = client();
    ASSERT_TRUE(poster);
    constexpr int kPosts = 1500, kObservers = 4;
    struct Observer {
        std::shared_ptr<SocketBroker> broker;
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> heard;
        int from = 0;  // the first post that began after the registration was answered
    };
    std::vector<std::unique_ptr<Observer>> observers;
    for (int i = 0; i < kObservers; ++i) {
        observers.push_back(std::make_unique<Observer>());
        observers.back()->broker = client();
        ASSERT_TRUE(observers.back()->broker);
    }
    std::atomic<int> next{0};
    std::thread posting([&] {
        for (int n; (n = next.fetch_add(1)) < kPosts;)
            (void)poster->postWithPayload("t.flying", plist::Value::dictionary({{"v", std::to_string(n)}}));
    });
    Broker::RegistrationId cancelled = 0;
    size_t heardAtCancel = 0;
    for (int i = 0; i < kObservers; ++i) {
        auto& o = *observers[i];
        auto id = o.broker->registerName("t.flying", [&o](Broker::RegistrationId) {
            const plist::Value* p = currentPostPayload();
            std::lock_guard l(o.m);
            o.heard.push_back(p ? std::stoi(p->getString("v").value_or("-1")) : -1);
            o.cv.notify_all();
        });
        ASSERT_TRUE(id);
        o.from = next.load();
        if (i == 0) cancelled = *id;
        if (i == 2) {
            ASSERT_TRUE(observers[0]->broker->cancel(cancelled));
            std::lock_guard l(observers[0]->m);
            heardAtCancel = observers[0]->heard.size();
        }
    }
    posting.join();
    // The last post, once heard, comes after every other from the same poster.
    for (int i = 1; i < kObservers; ++i) {
        auto& o = *observers[i];
        std::unique_lock l(o.m);
        ASSERT_TRUE(o.cv.wait_for(l, kWait, [&] { return !o.heard.empty() && o.heard.back() == kPosts - 1; }))
            << "observer " << i;
        for (size_t k = 1; k < o.heard.size(); ++k) ASSERT_LT(o.heard[k - 1], o.heard[k]) << "observer " << i;
        auto first = std::find(o.heard.begin(), o.heard.end(), o.from);
        ASSERT_NE(first, o.heard.end()) << "observer " << i << " missed post " << o.from;
        EXPECT_EQ(size_t(o.heard.end() - first), size_t(kPosts - o.from)) << "observer " << i;
    }
    // A callback already under way when the cancel returned may still finish.
    std::lock_guard l(observers[0]->m);
    EXPECT_LE(observers[0]->heard.size(), heardAtCancel + 1);
}

// A client that has no delivery socket still hears every post: the name's posts go through the
// broker while it observes it.
TEST_F(DirectDeliveryTest, AnObserverWithoutADeliverySocketIsReachedThroughTheBroker) {
    auto poster = client(), observer = client();
    ASSERT_TRUE(poster && observer);
    Seen seen;
    ASSERT_TRUE(observer->registerName("t.mixed", seen.callback("direct")));
    ASSERT_TRUE(poster->post("t.mixed"));
    ASSERT_TRUE(seen.waitFor("direct", 1));
    PlainClient plain;
    ASSERT_TRUE(plain.registerName("t.mixed"));
    ASSERT_TRUE(poster->post("t.mixed"));
    auto pushed = plain.next();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->getString("op"), "posted");
    EXPECT_EQ(pushed->getInt("poster"), int64_t(::getpid()));
    EXPECT_EQ(pushed->getUInt("posterStartTime"), ownStartTime()) << "the broker read it when the poster connected";
    EXPECT_TRUE(seen.waitFor("direct", 2));
}

// A post names its poster with the start time the receiving side read from the kernel, so that a
// receiver can tell the posting process from a later one given its pid: direct, through the
// broker in the compact form and with a payload.
TEST_F(DirectDeliveryTest, APostNamesItsPosterWithItsStartTime) {
    auto poster = client(), observer = client();
    ASSERT_TRUE(poster && observer);
    Seen seen;
    ASSERT_TRUE(observer->registerName("t.started", seen.callback("o")));
    ASSERT_TRUE(poster->post("t.started"));
    ASSERT_TRUE(poster->postWithPayload("t.started", plist::Value::dictionary({{"v", "1"}})));
    ASSERT_TRUE(seen.waitFor("o", 2));
    // Through the broker: a registration of a client with no delivery socket of its own.
    PlainClient plain;
    ASSERT_TRUE(plain.registerName("t.started"));
    ASSERT_TRUE(poster->post("t.started"));
    auto pushed = plain.next();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->getUInt("posterStartTime"), ownStartTime());
    ASSERT_TRUE(seen.waitFor("o", 3));
    for (const auto& post : seen.posts("o")) {
        EXPECT_EQ(post.poster, int32_t(::getpid()));
        EXPECT_EQ(post.posterStartTime, ownStartTime());
    }
}

// Anyone the broker told where an observer is may write into its delivery socket: what is not a
// post is dropped with a log line, descriptors sent along are closed, and the poster named is
// the writing process, whatever the datagram says.
TEST_F(DirectDeliveryTest, AnObserverDropsWhatIsNotAPostAndKeepsNoDescriptorsSentToIt) {
    auto observer = client();
    ASSERT_TRUE(observer);
    Seen seen;
    ASSERT_TRUE(observer->registerName("t.hostile", seen.callback("o")));
    PlainClient writer;
    auto sockets = writer.observers("t.hostile");
    ASSERT_EQ(sockets.size(), 1u);
    const int socket = sockets[0];
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    auto sendWithFd = [&](const std::vector<uint8_t>& bytes) {
        iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pipe[0], sizeof(int));
        return ::sendmsg(socket, &msg, MSG_NOSIGNAL) >= 0;
    };
    const std::vector<uint8_t> junk{'b', 'p', 'l', 'i', 's', 't'};
    auto post = *encodeDelivery("t.hostile", plist::Value::dictionary({{"poster", int64_t(1)}}));
    ASSERT_TRUE(sendWithFd(junk));
    ASSERT_TRUE(sendWithFd(post));
    ASSERT_TRUE(seen.waitFor("o", 1));
    EXPECT_EQ(seen.posts("o")[0].poster, int32_t(::getpid()));
    EXPECT_TRUE(logs().contains("dropped a malformed post"));
    // Both copies of the pipe's reading end that travelled are closed: with ours gone, nobody reads.
    ::close(pipe[0]);
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    char b = 'x';
    EXPECT_EQ(::write(pipe[1], &b, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::signal(SIGPIPE, previous);
    ::close(pipe[1]);
    for (int f : sockets) ::close(f);
}

// A launcher started again hands out new delivery sockets and a new table: posts go direct
// again once the clients are back.
TEST_F(DirectDeliveryTest, PostsReachObserversAgainAfterTheLauncherComesBack) {
    auto poster = client(), observer = client();
    ASSERT_TRUE(poster && observer);
    Seen seen;
    ASSERT_TRUE(observer->registerName("t.back", seen.callback("o")));
    ASSERT_TRUE(poster->post("t.back"));
    ASSERT_TRUE(seen.waitFor("o", 1));
    stopLauncher(SIGKILL);
    startLauncher();
    // Back when a state set after the reconnection reads back on both sides.
    for (auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
        if (poster->connected() && observer->connected() && poster->setState("t.back.ready", 1) &&
            observer->getState("t.back.ready").valueOr(0) == 1)
            break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(poster->post("t.back"));
    EXPECT_TRUE(seen.waitFor("o", 2));
    EXPECT_EQ(seen.count("o"), 2u);
}

// The broker's registry: every change of who observes a name moves its version, the answer lists
// the sockets of the observers, and clients can only read the table.
TEST(DeliveryRegistryTest, VersionsEachChangeOfObserversAndKeepsTheTableReadOnly) {
    auto made = DeliveryRegistry::create();
    ASSERT_TRUE(made);
    auto& r = **made;
    auto v0 = r.version("n");
    auto a = r.addClient(1), b = r.addClient(2);
    ASSERT_TRUE(a && b);
    r.observe("n", 1);
    auto v1 = r.version("n");
    EXPECT_NE(v1, v0);
    r.observe("n", 1);  // a second registration of the same client changes nothing
    EXPECT_EQ(r.version("n"), v1);
    r.observe("n", 2);
    auto o = r.observers("n");
    EXPECT_TRUE(o.direct);
    EXPECT_EQ(o.keys, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(o.version, r.version("n"));
    EXPECT_FALSE(r.observers("n", true).direct);

    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<uint64_t> keys;
        bool direct;
    };
    for (const Case& c : std::vector<Case>{
             {"one of two registrations cancelled", [&] { r.unobserve("n", 1); }, {1, 2}, true},
             {"the last registration cancelled", [&] { r.unobserve("n", 1); }, {2}, true},
             {"an observer without a socket", [&] { r.observe("n", 3); }, {}, false},
             {"its socket made", [&] { ::close(*r.addClient(3)); }, {2, 3}, true},
             {"a client gone", [&] { r.removeClient(2); }, {3}, true}}) {
        auto before = r.version("n");
        c.change();
        bool moved = r.version("n") != before;
        EXPECT_EQ(moved, std::string(c.what) != "one of two registrations cancelled") << c.what;
        auto now = r.observers("n");
        EXPECT_EQ(now.direct, c.direct) << c.what;
        EXPECT_EQ(now.keys, c.keys) << c.what;
    }

    EXPECT_EQ(::mmap(nullptr, kVersionSlots * 8, PROT_READ | PROT_WRITE, MAP_SHARED, r.versionsFd(), 0), MAP_FAILED);
    void* readable = ::mmap(nullptr, kVersionSlots * 8, PROT_READ, MAP_SHARED, r.versionsFd(), 0);
    EXPECT_NE(readable, MAP_FAILED);
    if (readable != MAP_FAILED) ::munmap(readable, kVersionSlots * 8);
    ::close(*a);
    ::close(*b);
}

// A delivery datagram reads back as written; anything of another shape is no post.
TEST(DeliveryDatagramTest, ReadsBackPostsAndRefusesOtherShapes) {
    for (const plist::Value& payload : {plist::Value(), plist::Value::dictionary({{"v", "1"}})}) {
        auto bytes = encodeDelivery("t.name", payload);
        ASSERT_TRUE(bytes);
        auto post = decodeDelivery(*bytes);
        ASSERT_TRUE(post);
        EXPECT_EQ(post->name, "t.name");
        EXPECT_EQ(post->payload.isNull(), payload.isNull());
    }
    EXPECT_FALSE(encodeDelivery("", plist::Value()));
    EXPECT_FALSE(encodeDelivery("t.big", plist::Value(std::string(kMaxBrokerDatagram, 'x'))));
    auto encode = [](const plist::Value& v) { return *plist::encodeBinary(v); };
    std::vector<uint8_t> compact(CompactDatagram::kHeader + 1);
    CompactDatagram::encode(CompactDatagram::Op::Post, 5, "n", compact);
    for (const auto& [why, b] : std::vector<std::pair<const char*, std::vector<uint8_t>>>{
             {"a compact post with a sequence number", compact},
             {"not a post", encode(plist::Value::dictionary({{"op", "posted"}, {"name", "n"}}))},
             {"no name", encode(plist::Value::dictionary({{"op", "post"}}))},
             {"a name with a NUL", encode(plist::Value::dictionary({{"op", "post"}, {"name", std::string("a\0b", 3)}}))},
             {"not a dictionary", encode(plist::Value("post"))},
             {"nothing", {}}})
        EXPECT_FALSE(decodeDelivery(b)) << why;
}

}  // namespace
}  // namespace kestros::notify
