// The daemon in its own process under the launcher on this device root, joined through a fabric
// hub to the paired phone that this test plays: the daemon asks the phone for its unlock state at
// start, answers a running-status command with the phone's transaction id, and writes its status
// dump on SIGUSR2; an installed app's process connects and gets, under its own identifier only,
// what the phone sent it before, and its sends reach the phone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNTransport.h"
#include "kestros/base/UUID.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/PreparedExec.h"
#include "kestros/testing/ProcessHarness.h"

namespace marionel {
namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;
namespace kl = kestros::lks;
constexpr auto kWait = std::chrono::seconds(30);
constexpr const char* kLabel = "com.quillon.gadrelappd";
constexpr const char* kWatchID = "3E1B6C2A-7D4F-4A90-B5E8-19C0D2F7A6B4";

// A program of its own on this device root, its output read through a pipe.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Made before the fork: the launcher's threads run meanwhile.
        const kestros::testing::PreparedExec exec(std::move(argv));
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            exec.execOrExit();
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // Reads until the output holds text; false on time-out or end.
    bool waitFor(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 1000) < 0) return false;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, size_t(n));
        }
        return true;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

class AppServerProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        hubName = "gadrel-" + kestros::UUID::createString();
        auto h = kl::FabricHub::listen(hubName);
        ASSERT_TRUE(h) << h.error().description();
        hub = std::move(*h);
        // This root is the wrist device on the hub; the daemon logs everything to its output.
        fs::create_directories(root() / "Library/Preferences");
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.kestros.lks.plist",
                                              Value::dictionary({{"DeviceName", "Watch"},
                                                                 {"ModelIdentifier", "Watch6,1"},
                                                                 {"Account", "acct"},
                                                                 {"IsDefaultPairedDevice", true},
                                                                 {"Fabric", hubName}}),
                                              kestros::plist::Format::Xml));
        fs::create_directories(root() / "var/mobile/Library/IdentityServices");
        std::ofstream(root() / "var/mobile/Library/IdentityServices/LocalDeviceID") << kWatchID;
        ASSERT_TRUE(kestros::plist::writeFile(root() / "Library/Preferences/com.quillon.gadrelappd.plist",
                                              Value::dictionary({{"ConsoleLoggingLevel", 7}}), kestros::plist::Format::Xml));
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Marionel/jobs/com.quillon.gadrelappd.plist",
                                                                     GADRELAPPD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        job->exitTimeOut = 2;
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        ASSERT_TRUE(harness->install(*job));
    }
    void TearDown() override {
        if (HasFailure() && harness) std::cerr << harness->output(kLabel);
        secure.reset();
        insecure.reset();
        if (phone) phone->detach();
        phone.reset();
        harness.reset();
        if (hub) hub->stop();
        hub.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The commands the phone got, decoded from their envelopes.
    std::vector<Value> phoneGot() const {
        std::vector<Value> out;
        for (const auto& e : phone->received()) {
            if (e.kind != kl::PayloadKind::Protobuf || !e.payload.isData()) continue;
            auto object = MRNProtoMarionelLKSObject::fromData(e.payload.dataValue());
            if (!object || object->type() != kMRNLKSObjectTypePlist) continue;
            auto list = MRNProtoMarionelPlist::fromData(object->objectData());
            if (list) out.push_back(MRNProtoSerializer::dictionaryWithMRNPlist(&*list));
        }
        return out;
    }
    // The phone sends a command the way it does: a peer property list in its envelope.
    void phoneSends(const Value& command) {
        const MRNProtoMarionelPlist list = MRNProtoSerializer::mrnPlistWithDictionary(command);
        auto envelope = MRNLKSProtobuf::protobufWithMRNPlist(&list, "");
        ASSERT_TRUE(envelope);
        ASSERT_TRUE(secure->sendProtobuf(*envelope, {std::string(kl::kDeviceDestinationPrefix) + kWatchID}, 200, {},
                                         nullptr, nullptr));
    }
    void connectPhone() {
        auto endpoint = kl::Endpoint::connect({"PHONE-P", "Phone", "Phone14,2", "acct", true}, hubName);
        ASSERT_TRUE(endpoint) << endpoint.error().description();
        phone = *endpoint;
        secure = kl::Service::create(kMRNSecureServiceName, phone);
        insecure = kl::Service::create(kMRNInsecureServiceName, phone);
    }
    // The test app installed as a user app: its bundle in a container, the program its executable.
    fs::path installTestApp(const std::string& identifier) {
        const fs::path bundle = root() / "var/containers/Bundle/Application/8A41C7E2-5B3D-4F60-9C1E-2D7A6B5F4E3C/Trail.app";
        fs::create_directories(bundle);
        EXPECT_TRUE(kestros::plist::writeFile(bundle / "Info.plist",
                                              Value::dictionary({{"CFBundleIdentifier", identifier},
                                                                 {"CFBundleExecutable", "Trail"}}),
                                              kestros::plist::Format::Xml));
        std::error_code ec;
        fs::create_hard_link(GADRELAPPD_TEST_APP_BINARY, bundle / "Trail", ec);
        if (ec) fs::copy_file(GADRELAPPD_TEST_APP_BINARY, bundle / "Trail", ec);
        EXPECT_FALSE(ec) << ec.message();
        return bundle / "Trail";
    }
    std::optional<Value> waitForCommand(const std::string& c) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& v : phoneGot())
                if (v.getString("c").value_or("") == c) return v;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waits on another process
        }
        return std::nullopt;
    }

    std::optional<Value> waitForCommandWhere(const std::function<bool(const Value&)>& match) {
        auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& v : phoneGot())
                if (match(v)) return v;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waits on another process
        }
        return std::nullopt;
    }

    std::string hubName;
    std::unique_ptr<kl::FabricHub> hub;
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
    kl::EndpointPtr phone;
    kl::ServicePtr secure, insecure;
};

TEST_F(AppServerProcessTest, DaemonAsksThePhoneAnswersItsCommandsAndDumpsItsState) {
    // The phone is on the hub before the daemon starts, so that it hears the first request.
    auto endpoint = kl::Endpoint::connect({"PHONE-P", "Phone", "Phone14,2", "acct", true}, hubName);
    ASSERT_TRUE(endpoint) << endpoint.error().description();
    phone = *endpoint;
    secure = kl::Service::create(kMRNSecureServiceName, phone);
    insecure = kl::Service::create(kMRNInsecureServiceName, phone);
    auto started = harness->start();
    ASSERT_TRUE(started) << started.error().description();

    ASSERT_TRUE(waitForCommand("pr")) << "the first-unlock request";

    // The phone answers, then asks whether an app that is not running runs.
    auto send = [&](const Value& command) {
        const MRNProtoMarionelPlist list = MRNProtoSerializer::mrnPlistWithDictionary(command);
        auto envelope = MRNLKSProtobuf::protobufWithMRNPlist(&list, "");
        ASSERT_TRUE(envelope);
        ASSERT_TRUE(secure->sendProtobuf(*envelope, {std::string(kl::kDeviceDestinationPrefix) + kWatchID}, 200, {},
                                         nullptr, nullptr));
    };
    send(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    send(Value::dictionary({{"c", "gs"}, {"gi", "com.example.trail"}, {"tid", 41}}));
    auto status = waitForCommand("gs");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, Value::dictionary({{"c", "gs"}, {"tid", 41}, {"d", false}}));

    const int pid = harness->pid(kLabel);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGUSR2), 0);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "======== Gadrel Daemon gadrelappd"));
    EXPECT_TRUE(harness->waitForOutput(kLabel, "-------- QPC Connected Applications"));
    EXPECT_GT(harness->pid(kLabel), 0) << "the signal does not end the daemon";
}

TEST_F(AppServerProcessTest, AnInstalledAppGetsWhatThePhoneHeldForItAndReachesThePhone) {
    constexpr const char* kApp = "com.example.trail.watchapp";
    const fs::path exe = installTestApp(kApp);
    connectPhone();
    ASSERT_TRUE(harness->start());
    ASSERT_TRUE(waitForCommand("pr"));
    // Data for the app and for another one, before either runs.
    phoneSends(Value::dictionary({{"c", "pd"}, {"pl", true}}));
    phoneSends(Value::dictionary({{"i", kApp}, {"ci", Value::array({"main"})}, {"d", Value::data({1, 2, 3})}}));
    phoneSends(Value::dictionary({{"i", "com.example.bank"}, {"ci", Value::array({"main"})}, {"d", Value::data({9, 9})}}));
    ASSERT_TRUE(harness->waitForOutput(kLabel, "no local connection for com.example.bank:main"));

    // The app's process names another app: the daemon closes it, and the other app's data stays.
    Child impostor({exe.string(), "com.example.bank", "main"});
    ASSERT_TRUE(harness->waitForOutput(kLabel, "named itself com.example.bank; closed"));
    ASSERT_TRUE(impostor.waitFor("closed:")) << impostor.output();
    EXPECT_EQ(impostor.output().find("received"), std::string::npos) << impostor.output();

    // Under its own identifier it gets its data and its send reaches the phone.
    Child app({exe.string(), kApp, "main", "040506"});
    ASSERT_TRUE(app.waitFor("received 010203")) << app.output();
    auto sent = waitForCommandWhere([&](const Value& v) { return v.getString("i") == kApp && v.get("d"); });
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, Value::dictionary({{"i", kApp}, {"ci", "main"}, {"d", Value::data({4, 5, 6})}}));
    EXPECT_EQ(app.output().find("0909"), std::string::npos);

    // The status dump lists the connection.
    ASSERT_EQ(::kill(harness->pid(kLabel), SIGUSR2), 0);
    EXPECT_TRUE(harness->waitForOutput(kLabel, "com.example.trail.watchapp:main,"));
}

}  // namespace
}  // namespace marionel
