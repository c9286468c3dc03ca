// The daemon's client of the privileged helper over a real connection: a scripted helper serves
// the helper's name on the test's root, or nothing does.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kestros/qpc/Testing.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "placerd/daemon/service/PLNHelperService.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"

extern char** environ;

namespace {

namespace qpc = kestros::qpc;
using kestros::plist::Value;

// Answers every call with the scripted error (and result), recording what it was sent.
class ScriptedHelper : public PlaceronHelperServiceProtocol {
public:
    void migrateMobileContent(PLNErrorReply reply) override { note("migrate"), reply(error); }
    void wipeStagingRoot(PLNErrorReply reply) override { note("wipe"), reply(error); }
    void installCarrierBundle(std::string url, PLNErrorReply reply) override { note("carrier " + url), reply(error); }
    void stageItem(std::string url, PLNResultReply reply) override { note("stage " + url), reply(result, error); }
    void createSafeHarbor(std::string identifier, int32_t type, std::string from, PLNErrorReply reply) override {
        note("harbor " + identifier + " " + std::to_string(type) + " " + from), reply(error);
    }
    void createAppSnapshot(std::string id, std::string to, bool v1, bool placeholder, PLNResultReply reply) override {
        note("snapshot " + id + " " + to + " " + std::to_string(v1) + std::to_string(placeholder)), reply(result, error);
    }
    std::vector<std::string> calls() {
        std::lock_guard l(m);
        return received;
    }
    Value result = Value::null();
    Value error = Value::null();

private:
    void note(std::string s) {
        std::lock_guard l(m);
        received.push_back(std::move(s));
    }
    std::mutex m;
    std::vector<std::string> received;
};

class Accepting : public qpc::ListenerDelegate {
public:
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        c->setExportedInterface(PLNHelperServiceInterface());
        c->setExportedObject<PlaceronHelperServiceProtocol>(helper);
        c->resume();
        return true;
    }
    std::shared_ptr<ScriptedHelper> helper = std::make_shared<ScriptedHelper>();
};

class HelperServiceClientTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void serve() {
        listener = qpc::ObjectListener::forService(PLNHelperServiceName, qpc::QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
        ASSERT_TRUE(listener);
        listener->setDelegate(delegate);
        listener->resume();
    }
    void TearDown() override {
        if (listener) listener->invalidate();
        listener.reset();
        ThreadedDeviceTest::TearDown();
    }
    ScriptedHelper& helper() { return *delegate->helper; }
    std::shared_ptr<Accepting> delegate = std::make_shared<Accepting>();
    qpc::ObjectListener::Ptr listener;
};

// Each operation as a status: what the caller sees.
struct Operation {
    const char* name;
    std::function<Status(PLNHelperServiceClient&)> run;
};
const Operation kOperations[] = {
    {"migrate", [](PLNHelperServiceClient& c) { return c.migrateMobileContent(); }},
    {"wipe", [](PLNHelperServiceClient& c) { return c.wipeStagingRoot(); }},
    {"carrier", [](PLNHelperServiceClient& c) { return c.installCarrierBundleAtURL("/tmp/Carrier.bundle"); }},
    {"stage",
     [](PLNHelperServiceClient& c) -> Status {
         auto r = c.stageItemAtURL("/tmp/pkg");
         if (!r) return r.error();
         return {};
     }},
    {"harbor", [](PLNHelperServiceClient& c) { return c.createSafeHarbor("com.example.a", 2, "/tmp/data"); }},
    {"snapshot",
     [](PLNHelperServiceClient& c) -> Status {
         auto r = c.createAppSnapshot("com.example.a", "/tmp/snap", true, false);
         if (!r) return r.error();
         return {};
     }},
};

TEST_F(HelperServiceClientTest, WithoutTheHelperEveryOperationFailsWithTheConnectionError) {
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        logs().clear();
        auto client = PLNHelperServiceClient::create();
        ASSERT_TRUE(client);
        auto st = op.run(*client);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().domain(), qpc::kConnectionErrorDomain) << st.error().description();
        EXPECT_TRUE(logs().contains("Failed to setup remote proxy"));
    }
}

TEST_F(HelperServiceClientTest, OperationsSendTheirArgumentsAndPassTheHelperAnswersOn) {
    serve();
    helper().result = Value(std::string("file:///var/staging/x/pkg"));
    auto staged = PLNHelperServiceClient::create()->stageItemAtURL("/var/in/pkg");
    ASSERT_TRUE(staged) << staged.error().description();
    EXPECT_EQ(staged->string(), "/var/staging/x/pkg");
    EXPECT_TRUE(PLNHelperServiceClient::create()->createSafeHarbor("com.example.a", 2, "/var/data"));
    helper().result = Value::dictionary({{"Path", Value("/var/snap/A.app")}});
    auto snap = PLNHelperServiceClient::create()->createAppSnapshot("com.example.a", "/var/snap", false, true);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->getString("Path"), "/var/snap/A.app") << "the dictionary is passed on unchanged";
    EXPECT_EQ(helper().calls(), (std::vector<std::string>{"stage file:///var/in/pkg", "harbor com.example.a 2 file:///var/data",
                                                          "snapshot com.example.a file:///var/snap 01"}));

    // The helper's error reaches the caller as it was, and a result beside an error is ignored.
    helper().error = PLNErrorToValue(Error(PLNInstallerErrorDomain, 103, "no room"));
    helper().result = Value(std::string("file:///var/staging/y/pkg"));
    for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        auto st = op.run(*PLNHelperServiceClient::create());
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code(), 103);
        EXPECT_EQ(st.error().localizedDescription(), "no room");
    }
}

TEST_F(HelperServiceClientTest, AClientServesOneCallOnly) {
    serve();
    auto client = PLNHelperServiceClient::create();
    ASSERT_TRUE(client->wipeStagingRoot());
    logs().clear();
    auto again = client->migrateMobileContent();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().domain(), qpc::kConnectionErrorDomain);
    EXPECT_TRUE(logs().contains("Failed to setup remote proxy"));
    EXPECT_EQ(helper().calls(), std::vector<std::string>{"wipe"});
}

// Clients are not shared: threads that each make their own call the helper at the same time.
TEST_F(HelperServiceClientTest, SeveralThreadsCallTheHelperAtOnce) {
    serve();
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            auto client = PLNHelperServiceClient::create();
            if (client && client->wipeStagingRoot()) ++succeeded;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded.load(), 4);
    EXPECT_EQ(helper().calls().size(), 4u);
}

TEST_F(HelperServiceClientTest, AStagedItemWithAnErrorAndNoLocationGivesThatError) {
    serve();
    helper().error = PLNErrorToValue(Error(PLNInstallerErrorDomain, 103, "staging refused"));
    auto r = PLNHelperServiceClient::create()->stageItemAtURL("/var/in/pkg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), 103);
    EXPECT_EQ(r.error().localizedDescription(), "staging refused");
    // No error and no location: the caller still hears a failure, never an empty success.
    helper().error = Value::null();
    auto none = PLNHelperServiceClient::create()->stageItemAtURL("/var/in/pkg");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().domain(), PLNInstallerErrorDomain);
}

// The helper's own admission in front of the scripted helper.
class Admitting : public Accepting {
public:
    bool shouldAcceptNewConnection(qpc::ObjectListener& l, const qpc::ObjectConnection::Ptr& c) override {
        return PLNHelperService::admitsClient(*c) && Accepting::shouldAcceptNewConnection(l, c);
    }
};

// A process running the program file at path, until the end of the object.
struct Running {
    explicit Running(const std::filesystem::path& path) {
        char* argv[] = {const_cast<char*>("placerd"), const_cast<char*>("60"), nullptr};
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid = 0;
    }
    ~Running() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The process as the kernel shows it to a server: its executable, start time and credentials.
    qpc::PeerIdentity identity() const {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        std::error_code ec;
        id.executablePath = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
        id.program = std::filesystem::path(id.executablePath).filename().string();
        id.startTime = kestros::testing::processStartTime(pid);
        id.entitlements.reset();
        id.process.reset();
        return id;
    }
    pid_t pid = 0;
};

class HelperAdmissionTest : public HelperServiceClientTest {
protected:
    void SetUp() override {
        HelperServiceClientTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        delegate = std::make_shared<Admitting>();
        serve();
    }
    void TearDown() override {
        HelperServiceClientTest::TearDown();
        std::error_code ec;
        if (!outside.empty()) std::filesystem::remove_all(outside, ec);
    }
    std::filesystem::path outside;
};

// The helper serves the installed installation daemon, as the kernel shows the program a process
// runs; the same program file under the daemon's name run from outside the device root is refused
// and nothing is done for it.
TEST_F(HelperAdmissionTest, OnlyTheInstalledDaemonIsServed) {
    namespace fs = std::filesystem;
    const fs::path installed = kestros::root::path("/usr/libexec/placerd");
    fs::create_directories(installed.parent_path());
    fs::copy_file("/bin/sleep", installed);
    outside = root().string() + "-outside";
    fs::create_directories(outside);
    fs::copy_file("/bin/sleep", outside / "placerd");

    Running copy(outside / "placerd");
    ASSERT_GT(copy.pid, 0);
    qpc::testing::setNextClientIdentity(copy.identity());
    auto refused = PLNHelperServiceClient::create()->wipeStagingRoot();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), qpc::kConnectionErrorDomain);
    EXPECT_TRUE(logs().contains("Refusing a connection from an unidentified program (" + copy.identity().executablePath +
                                ") (pid " + std::to_string(copy.pid) + "): only the installed placerd may use this service"));
    EXPECT_TRUE(helper().calls().empty());

    Running daemon(installed);
    ASSERT_GT(daemon.pid, 0);
    qpc::testing::setNextClientIdentity(daemon.identity());
    auto served = PLNHelperServiceClient::create()->wipeStagingRoot();
    EXPECT_TRUE(served) << served.error().description();
    EXPECT_EQ(helper().calls(), std::vector<std::string>{"wipe"});
}

}  // namespace
