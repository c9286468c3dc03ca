// End to end: a named QPC service whose server the launcher starts on the first connection, with
// real processes and sockets in the test's own device root (its root-id keeps parallel runs
// apart). The request/reply and entitlement cases also run over the in-process transport.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

#ifndef KESTROS_ECHO_SERVICE
#error "KESTROS_ECHO_SERVICE names the EchoService binary"
#endif
#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace kestros::qpc {
namespace echo {
qpc_connection_t serve(const char* name);  // EchoService.cpp
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using plist::Value;

constexpr auto kWait = 10s;
constexpr const char* kEntitlement = "com.quillon.echo.allowed";
constexpr int64_t kNotEntitled = 13;

// Objects handed to a handler on some queue, for the test thread to wait on (bounded).
class Recorder {
public:
    void add(qpc_object_t o) {
        std::lock_guard l(m_);
        seen_.push_back(std::move(o));
        cv_.notify_all();
    }
    // The first object pred accepts, or nullptr at the time-out.
    qpc_object_t waitFor(const std::function<bool(const qpc_object_t&)>& pred) {
        std::unique_lock l(m_);
        qpc_object_t found;
        cv_.wait_for(l, kWait, [&] {
            for (auto& o : seen_)
                if (pred(o)) return found = o, true;
            return false;
        });
        return found;
    }
    qpc_object_t waitFirst() {
        return waitFor([](const qpc_object_t&) { return true; });
    }
    size_t count(const std::function<bool(const qpc_object_t&)>& pred) {
        std::lock_guard l(m_);
        return size_t(std::count_if(seen_.begin(), seen_.end(), pred));
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<qpc_object_t> seen_;
};

bool isInterrupted(const qpc_object_t& o) { return o == QPC_ERROR_CONNECTION_INTERRUPTED; }

// A client of a named service that records its connection events.
class Client {
public:
    explicit Client(const std::string& service)
        : events_(std::make_shared<Recorder>()),
          c_(qpc_connection_create_mach_service(service.c_str(), nullptr, 0)) {
        qpc_connection_set_event_handler(c_, [events = events_](qpc_object_t e) { events->add(e); });
        qpc_connection_resume(c_);
    }
    ~Client() { qpc_connection_cancel(c_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends with a reply; the recorder gets the reply or the error.
    std::shared_ptr<Recorder> send(const qpc_object_t& message) {
        auto r = std::make_shared<Recorder>();
        qpc_connection_send_message_with_reply(c_, message, nullptr, [r](qpc_object_t reply) { r->add(reply); });
        return r;
    }
    qpc_object_t request(const qpc_object_t& message) { return send(message)->waitFirst(); }

    Recorder& events() { return *events_; }

private:
    std::shared_ptr<Recorder> events_;
    qpc_connection_t c_;
};

qpc_object_t valueMessage(int64_t value) {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_int64(m, "value", value);
    return m;
}

// A request that tries every way a client could claim the entitlement itself.
qpc_object_t forgedMessage(int64_t value) {
    auto m = valueMessage(value);
    auto claimed = qpc_dictionary_create();
    qpc_dictionary_set_bool(claimed, kEntitlement, true);
    qpc_dictionary_set_value(m, "entitlements", claimed);
    qpc_dictionary_set_bool(m, kEntitlement, true);
    return m;
}

std::string programName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// Short (socket addresses have 108 bytes) and distinct per test.
std::string serviceForThisTest() {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return "com.kestros.itest.echo" + std::to_string(std::hash<std::string>()(test) % 100000000);
}

class LaunchIntegrationTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Before the worker threads start, which may read the environment.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        service_ = serviceForThisTest();
        label_ = service_ + ".job";
    }
    void TearDown() override {
        if (launcher_) launcher_->shutdownAndWait();
        launcher_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // Writes the entitlements the server resolves for `program`; nullopt removes the file.
    void setEntitlements(const std::string& program, std::optional<Value> entitlements) {
        fs::path dir = root() / "System/Library/Kestros/Entitlements";
        fs::create_directories(dir);
        fs::path file = dir / (program + ".plist");
        if (!entitlements) {
            fs::remove(file);
            return;
        }
        auto s = plist::writeFile(file, *entitlements, plist::Format::Xml);
        ASSERT_TRUE(s) << s.error().description();
    }
    void allow(const std::string& program) { setEntitlements(program, Value::dictionary({{kEntitlement, true}})); }

    // The EchoService job described in the device root, and a launcher that read it from there.
    void startLauncher() {
        launch::JobDescription job;
        job.label = label_;
        job.program = KESTROS_ECHO_SERVICE;
        job.arguments = {"EchoService", service_};
        job.services = {{launch::ServiceKind::Qpc, service_}};
        job.exitTimeOut = 2;
        fs::path dir = root() / "System/Library/LaunchDaemons";
        fs::create_directories(dir);
        auto s = plist::writeFile(dir / (label_ + ".plist"), job.toValue(), plist::Format::Xml);
        ASSERT_TRUE(s) << s.error().description();

        launcher_ = std::make_unique<launch::Launcher>();
        auto started = launcher_->start();
        ASSERT_TRUE(started) << started.error().description();
        auto status = launcher_->job(label_);
        ASSERT_TRUE(status) << "the launcher did not load " << label_;
        EXPECT_EQ(status->state, launch::JobState::Idle);
    }

    launch::JobStatus job() { return *launcher_->job(label_); }

    bool waitJob(const std::function<bool(const launch::JobStatus&)>& pred) {
        return launcher_->waitUntil([&] {
            auto j = launcher_->job(label_);
            return j && pred(*j);
        }, kWait);
    }

    std::string service_;
    std::string label_;
    std::unique_ptr<launch::Launcher> launcher_;
};

TEST_F(LaunchIntegrationTest, FirstConnectionStartsTheServerWhichAnswers) {
    allow(programName());
    startLauncher();
    ASSERT_EQ(job().starts, 0u);

    Client client(service_);
    auto reply = client.request(valueMessage(42));
    ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY) << qpc_copy_description(reply);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), 0);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "echo"), 42);
    int64_t serverPid = qpc_dictionary_get_int64(reply, "pid");
    EXPECT_NE(serverPid, ::getpid());
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "peerPid"), ::getpid());  // the server sees us, by SO_PEERCRED

    auto status = job();
    EXPECT_EQ(status.state, launch::JobState::Running);
    EXPECT_EQ(status.pid, serverPid);
    EXPECT_EQ(status.starts, 1u);

    // Further requests reach the same process; a second client does not start another.
    Client second(service_);
    auto again = second.request(valueMessage(43));
    EXPECT_EQ(qpc_dictionary_get_int64(again, "echo"), 43);
    EXPECT_EQ(qpc_dictionary_get_int64(again, "pid"), serverPid);
    EXPECT_EQ(job().starts, 1u);
}

// The server resolves entitlements from the root's table by the client's program; the message
// cannot claim them.
TEST_F(LaunchIntegrationTest, ServerAnswersOnlyWhenTheRootGrantsTheEntitlement) {
    struct Case {
        const char* name;
        std::optional<Value> entitlements;
        bool answered;
    };
    const Case cases[] = {
        {"no entitlements file", std::nullopt, false},
        {"granted", Value::dictionary({{kEntitlement, true}}), true},
        {"denied", Value::dictionary({{kEntitlement, false}}), false},
        {"not a boolean", Value::dictionary({{kEntitlement, "true"}}), false},
        {"another key only", Value::dictionary({{"com.quillon.other", true}}), false},
        {"not a dictionary", Value::array({Value(true)}), false},
    };
    startLauncher();
    int64_t value = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEntitlements(programName(), c.entitlements);
        Client client(service_);  // entitlements are resolved per connection
        auto reply = client.request(forgedMessage(++value));
        ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY) << qpc_copy_description(reply);
        if (c.answered) {
            EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), 0);
            EXPECT_EQ(qpc_dictionary_get_int64(reply, "echo"), value);
        } else {
            EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), kNotEntitled);
            EXPECT_EQ(qpc_dictionary_get_value(reply, "echo"), nullptr);
        }
    }
    EXPECT_EQ(job().starts, 1u);
}

TEST_F(LaunchIntegrationTest, KilledServerInterruptsThePendingReplyOnceAndTheNextSendRestartsIt) {
    allow(programName());
    startLauncher();
    Client client(service_);
    auto first = client.request(valueMessage(1));
    ASSERT_EQ(qpc_get_type(first), QPC_TYPE_DICTIONARY) << qpc_copy_description(first);
    int firstPid = int(qpc_dictionary_get_int64(first, "pid"));
    ASSERT_GT(firstPid, 0);

    auto hold = qpc_dictionary_create();
    qpc_dictionary_set_bool(hold, "hold", true);
    auto pending = client.send(hold);
    // Messages arrive in order: once this is answered the server holds the first one.
    auto check = client.request(valueMessage(2));
    ASSERT_EQ(qpc_dictionary_get_int64(check, "held"), 1) << qpc_copy_description(check);
    EXPECT_EQ(pending->count([](auto&) { return true; }), 0u);

    ASSERT_EQ(::kill(firstPid, SIGKILL), 0);
    EXPECT_TRUE(isInterrupted(pending->waitFirst()));
    EXPECT_TRUE(client.events().waitFor(isInterrupted));
    ASSERT_TRUE(waitJob([](auto& j) { return j.state == launch::JobState::Idle; }));
    EXPECT_EQ(job().lastExit, "signal 9");

    auto after = client.request(valueMessage(3));
    ASSERT_EQ(qpc_get_type(after), QPC_TYPE_DICTIONARY) << qpc_copy_description(after);
    EXPECT_EQ(qpc_dictionary_get_int64(after, "echo"), 3);
    int secondPid = int(qpc_dictionary_get_int64(after, "pid"));
    EXPECT_NE(secondPid, firstPid);
    EXPECT_EQ(job().pid, secondPid);
    EXPECT_EQ(job().starts, 2u);
    // The restarted server holds nothing of the old connection.
    EXPECT_EQ(qpc_dictionary_get_int64(after, "held"), 0);

    // One answer per pending reply, one interruption per loss.
    EXPECT_EQ(pending->count([](auto&) { return true; }), 1u);
    EXPECT_EQ(client.events().count(isInterrupted), 1u);
    EXPECT_EQ(client.events().count([](auto& e) { return e == QPC_ERROR_CONNECTION_INVALID; }), 0u);
}

// The tool is a third process: the launcher starts the server for it, and the server resolves the
// tool's own entitlements.
TEST_F(LaunchIntegrationTest, SendToolPrintsTheReplyOfTheLaunchedServer) {
    // The tool as installed in the root, as on a device: the table counts for that copy.
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{kEntitlement, true}})));
    startLauncher();
    std::string command = kestros::testing::installedProgram(KESTROSCTL_PATH) + " --root '" + root().string() + "' send " +
                          service_ + R"( '{"value":7}' 2>&1)";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

    auto reply = plist::decodeJson(out);
    ASSERT_TRUE(reply) << out;
    EXPECT_EQ(reply->getInt("echo"), 7) << out;
    EXPECT_EQ(reply->getInt("error"), std::nullopt) << out;
    EXPECT_EQ(reply->getInt("pid"), int64_t(job().pid)) << out;
    EXPECT_NE(reply->getInt("peerPid"), int64_t(::getpid())) << out;
    EXPECT_EQ(job().starts, 1u);

    // This test program has no entitlements here: the same server refuses it.
    Client client(service_);
    EXPECT_EQ(qpc_dictionary_get_int64(client.request(valueMessage(8)), "error"), kNotEntitled);
}

// The same server code in this process, with the identity the test gives the client.
class InProcessEchoTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        service_ = serviceForThisTest();
        listener_ = echo::serve(service_.c_str());
        ASSERT_TRUE(listener_);
    }
    void TearDown() override {
        if (listener_) qpc_connection_cancel(listener_);
        ThreadedDeviceTest::TearDown();
    }

    std::string service_;
    qpc_connection_t listener_;
};

TEST_F(InProcessEchoTest, ServerAnswersOnlyWhenTheTransportGrantsTheEntitlement) {
    struct Case {
        const char* name;
        Value entitlements;
        bool answered;
    };
    const Case cases[] = {
        {"granted", Value::dictionary({{kEntitlement, true}}), true},
        {"none", Value::dictionary({}), false},
        {"denied", Value::dictionary({{kEntitlement, false}}), false},
        {"not a boolean", Value::dictionary({{kEntitlement, 1}}), false},
    };
    int pid = 4000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerIdentity identity = qpc::testing::selfIdentity();
        identity.pid = ++pid;
        identity.entitlements = c.entitlements;
        qpc::testing::setNextClientIdentity(identity);
        Client client(service_);
        auto reply = client.request(forgedMessage(pid));
        ASSERT_EQ(qpc_get_type(reply), QPC_TYPE_DICTIONARY) << qpc_copy_description(reply);
        if (c.answered) {
            EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), 0);
            EXPECT_EQ(qpc_dictionary_get_int64(reply, "echo"), pid);
            EXPECT_EQ(qpc_dictionary_get_int64(reply, "peerPid"), pid);
        } else {
            EXPECT_EQ(qpc_dictionary_get_int64(reply, "error"), kNotEntitled);
        }
    }
}

// In process the entitlements file of this program counts only when the transport gives none.
TEST_F(InProcessEchoTest, ClientWithoutGivenEntitlementsGetsThoseOfItsProgram) {
    fs::path dir = root() / "System/Library/Kestros/Entitlements";
    fs::create_directories(dir);
    Client refused(service_);
    EXPECT_EQ(qpc_dictionary_get_int64(refused.request(valueMessage(1)), "error"), kNotEntitled);

    ASSERT_TRUE(plist::writeFile(dir / (programName() + ".plist"), Value::dictionary({{kEntitlement, true}}),
                                 plist::Format::Xml));
    Client allowed(service_);
    auto reply = allowed.request(valueMessage(2));
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "echo"), 2) << qpc_copy_description(reply);
    EXPECT_EQ(qpc_dictionary_get_int64(reply, "peerPid"), ::getpid());
}

}  // namespace
}  // namespace kestros::qpc
