// Two devices on one radio medium, as a wearer has them: two device roots, each with its own
// launcher running nearbeld from its job description, the medium broker between them, and on
// each device a client process of the daemon. What one device's client asks reaches the other
// device's client only through the air.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using Clock = std::chrono::steady_clock;

constexpr const char* kLabel = "com.quillon.nearbeld";
constexpr const char* kJobTemplate = "nearbeld/jobs/com.quillon.nearbeld.plist";
constexpr const char* kStateOn = R"({"kEventType": "kStateChanged", "kDaemonState": "kNBRPowerStateBluetoothOn"})";
constexpr const char* kStateOff = R"({"kEventType": "kStateChanged", "kDaemonState": "kNBRPowerStateBluetoothOff"})";
// Only a hung program reaches it.
constexpr auto kWait = kestros::testing::ProcessHarness::kWait;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool hasSanitizerReport(const std::string& text) {
    return text.find("ERROR: AddressSanitizer") != std::string::npos ||
           text.find("ERROR: LeakSanitizer") != std::string::npos ||
           text.find("WARNING: ThreadSanitizer") != std::string::npos ||
           text.find("runtime error:") != std::string::npos;
}

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// A file of /proc, read with plain calls: the process may end while it is read.
std::string readProcFile(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return out;
    while (dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        const std::string stat = readProcFile(std::string("/proc/") + e->d_name + "/stat");
        // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read after the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            out.push_back(pid_t(pid));
    }
    return out;
}

// A child process with a pipe to its standard input and one from its standard output, on the
// environment given over the test's own.
class Child {
public:
    static std::unique_ptr<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& environment,
                                        bool mergeStandardError = false) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return nullptr;
        }
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::map<std::string, std::string> env;
        for (char** e = environ; e && *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : environment) env[k] = v;
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (mergeStandardError) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            return nullptr;
        }
        auto child = std::unique_ptr<Child>(new Child);
        child->pid_ = pid;
        child->in_ = in[1];
        child->out_ = out[0];
        return child;
    }

    ~Child() {
        closeInput();
        kill();
        if (out_ >= 0) ::close(out_);
    }

    pid_t pid() const { return pid_; }

    // Waits (bounded) for the next line holding text; the lines before it are kept in the output
    // but skipped.
    std::optional<std::string> lineContaining(const std::string& text, std::chrono::milliseconds timeout = kWait) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (line.find(text) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) > 0) readSome();
        }
    }
    // The next line, whatever it is (bounded).
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = kWait) { return lineContaining("", timeout); }
    // Takes in what the child wrote so far, without waiting.
    void drain() {
        while (out_ >= 0) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !readSome()) return;
        }
    }

    void send(const std::string& line) {
        std::string text = line + "\n";
        for (size_t done = 0; in_ >= 0 && done < text.size();) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Waits (bounded) for the exit; the exit code, 128 + signal, or -1 while it still runs.
    int waitForExit(std::chrono::milliseconds timeout = kWait) {
        if (pid_ <= 0) return status_;
        const auto until = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            if (Clock::now() >= until) return -1;
            // Keeps the pipe flowing so the child never blocks on a full one while it ends.
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || ::poll(&p, 1, 10) <= 0 || !readSome())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another process's exit
        }
    }
    int terminate() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        return waitForExit();
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& output() const { return output_; }

private:
    Child() = default;
    // False at the end of the output.
    bool readSome() {
        char buf[65536];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return false;
        }
        pending_.append(buf, size_t(n));
        output_.append(buf, size_t(n));
        return true;
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = -1;
    std::string pending_, output_;
};

// The text of a key in a line the client prints: a quoted string, or the hex between < and >.
std::string field(const std::string& line, const std::string& key) {
    const std::string quotedKey = "\"" + key + "\": ";
    auto at = line.find(quotedKey);
    if (at == std::string::npos) return {};
    at += quotedKey.size();
    if (at >= line.size()) return {};
    const char open = line[at];
    const char close = open == '"' ? '"' : open == '<' ? '>' : 0;
    if (!close) return {};
    const auto end = line.find(close, at + 1);
    return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One device: its root, its launcher.
struct Device {
    std::string name;
    fs::path root;
    std::unique_ptr<Child> launcher;
    // The launcher's jobs, as last seen: they run in process groups of their own.
    std::vector<pid_t> jobs;

    std::map<std::string, std::string> environment(const std::string& medium) const {
        return {{"KESTROS_ROOT", root.string()}, {"KESTROS_RADIO_MEDIUM", medium}};
    }
    std::string log() const { return readFile(root / "var/log" / (std::string(kLabel) + ".log")); }
};

class NearbeldTwoDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "nearbeld-two-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        base_ = tmpl;
        medium_ = (base_ / "radio.sock").string();
        mediumBroker_ = Child::spawn(KESTROS_RADIO_MEDIUM_PROGRAM, {"--socket", medium_}, {});
        ASSERT_TRUE(mediumBroker_);
        ASSERT_TRUE(mediumBroker_->lineContaining("kestros-radio-medium")) << "the medium did not start";
        a.name = "A";
        b.name = "B";
        for (Device* d : {&a, &b}) {
            d->root = base_ / d->name;
            layOut(*d);
            if (HasFatalFailure()) return;
        }
        for (Device* d : {&a, &b}) {
            // The launcher's own lines (a job's exit among them) come on its standard error.
            d->launcher = Child::spawn(KESTROS_LAUNCHER_PROGRAM, {"--root", d->root.string()}, d->environment(medium_),
                                       true);
            ASSERT_TRUE(d->launcher);
        }
        // The launcher holds the daemon's service name from then on: a client may connect.
        for (Device* d : {&a, &b})
            ASSERT_TRUE(d->launcher->lineContaining("kestros-launcher: serving ")) << d->name << ":\n"
                                                                                 << d->launcher->output();
    }

    void TearDown() override {
        clients_.clear();
        for (Device* d : {&a, &b}) {
            if (!d->launcher) continue;
            for (pid_t job : childrenOf(d->launcher->pid())) d->jobs.push_back(job);
            const int stopped = d->launcher->terminate();
            EXPECT_EQ(stopped, 0) << d->name;
            // A launcher that did not stop cleanly may leave its jobs behind: end them too.
            if (stopped != 0) {
                d->launcher->kill();
                for (pid_t job : d->jobs)
                    if (alive(job)) ::kill(job, SIGKILL);
            }
            const std::string log = d->log();
            EXPECT_FALSE(hasSanitizerReport(log)) << d->name << ":\n" << log;
            if (HasFailure()) {
                std::cerr << "--- launcher of " << d->name << " ---\n" << d->launcher->output() << "\n";
                std::cerr << "--- nearbeld on " << d->name << " ---\n" << log.substr(0, 200000) << "\n";
            }
        }
        if (mediumBroker_) {
            EXPECT_EQ(mediumBroker_->terminate(), 0);
        }
        mediumBroker_.reset();
        std::error_code ec;
        if (!base_.empty()) fs::remove_all(base_, ec);
    }

    // nearbeld's job, and the entitlement of the Seamlo client.
    void layOut(const Device& d) {
        auto job = kestros::testing::ProcessHarness::jobFromTemplate(kJobTemplate, NEARBELD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        auto daemons = d.root / "System/Library/LaunchDaemons";
        fs::create_directories(daemons);
        ASSERT_TRUE(kestros::plist::writeFile(daemons / (job->label + ".plist"), job->toValue(), kestros::plist::Format::Xml));
        auto entitlements = d.root / "System/Library/Kestros/Entitlements/nearbeldctl.plist";
        fs::create_directories(entitlements.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(
            entitlements, Value::dictionary({{"com.quillon.nearbeld-seamlo", Value(true)}}), kestros::plist::Format::Xml));
    }

    // A client of the device's daemon (nearbeldctl connect ...), kept until the test ends; null
    // when it could not start.
    Child* client(const Device& d, const std::vector<std::string>& args) {
        std::vector<std::string> words{"connect"};
        words.insert(words.end(), args.begin(), args.end());
        // What it says on standard error (a refusal, a lost daemon) comes among its events.
        auto c = Child::spawn(NEARBELDCTL_BINARY, words, d.environment(medium_), true);
        if (!c) return nullptr;
        clients_.push_back(std::move(c));
        return clients_.back().get();
    }

    // kestrosctl on the device; its exit status and output.
    std::pair<int, std::string> ctl(const Device& d, const std::vector<std::string>& words) {
        auto tool = Child::spawn(KESTROSCTL_BINARY, words, d.environment(medium_), true);
        if (!tool) return {-1, ""};
        const int status = tool->waitForExit();
        tool->drain();
        return {status, tool->output()};
    }

    // A Seamlo client on the device, told the daemon's object is powered on; null when not.
    Child* seamloClient(const Device& d, const std::string& name) {
        Child* c = client(d, {"kNBRSEAMLO", "--name", name});
        if (!c) return nullptr;
        const auto first = c->nextLine();
        EXPECT_EQ(first.value_or(""), R"({"kEventType": "kNBLObjectPoweredOn"})") << d.name;
        return first && *first == R"({"kEventType": "kNBLObjectPoweredOn"})" ? c : nullptr;
    }

    fs::path base_;
    std::string medium_;
    std::unique_ptr<Child> mediumBroker_;
    Device a, b;
    std::vector<std::unique_ptr<Child>> clients_;
};

TEST_F(NearbeldTwoDevicesTest, EachDeviceTellsItsOwnPowerStateAndHearsItsOwnSwitch) {
    Child* stateA = client(a, {"kNBRSTATE", "--name", "wriststate"});
    Child* stateB = client(b, {"kNBRSTATE", "--name", "phonestate"});
    ASSERT_TRUE(stateA && stateB);
    Child &onA = *stateA, &onB = *stateB;
    EXPECT_EQ(onA.nextLine().value_or(""), kStateOn);
    EXPECT_EQ(onB.nextLine().value_or(""), kStateOn);

    auto [status, output] = ctl(a, {"bt", "power", "off"});
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(onA.nextLine().value_or(""), kStateOff) << onA.output();

    // B's switch is its own: a new client there is still told on, and B's first one heard nothing.
    Child* laterOnB = client(b, {"kNBRSTATE", "--name", "phonestate2"});
    ASSERT_TRUE(laterOnB);
    EXPECT_EQ(laterOnB->nextLine().value_or(""), kStateOn);
    onB.drain();
    EXPECT_EQ(onB.output(), std::string(kStateOn) + "\n");

    std::tie(status, output) = ctl(a, {"bt", "power", "on"});
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(onA.nextLine().value_or(""), kStateOn) << onA.output();
}

// The link's ATT MTU on both devices: the smallest there is, and a common one.
class NearbeldTwoDevicesLinkTest : public NearbeldTwoDevicesTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Mtu, NearbeldTwoDevicesLinkTest, ::testing::Values(23, 185),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST_P(NearbeldTwoDevicesLinkTest, AnAdvertisedActivityIsFoundConnectedToAndCarriesAMessageWhole) {
    for (Device* d : {&a, &b}) {
        auto [status, output] = ctl(*d, {"bt", "mtu", std::to_string(GetParam())});
        ASSERT_EQ(status, 0) << output;
    }
    Child* seamloA = seamloClient(a, "wristseamlo");
    Child* seamloB = seamloClient(b, "phoneseamlo");
    ASSERT_TRUE(seamloA && seamloB);
    Child &onA = *seamloA, &onB = *seamloB;

    // The daemon publishes its GATT service right after telling the power state; until then a
    // start is refused and the client asks again.
    const std::string activity = "5a17c308e1";
    std::optional<std::string> answer;
    for (int attempt = 0; attempt < 200; ++attempt) {
        onA.send("kEventType=kSeamloRequestStartAdvertisingOfType kSeamloType=0 kSeamloData=0x" + activity);
        answer = onA.nextLine();
        if (!answer || answer->find("Seamlo Service is not added") == std::string::npos) break;
    }
    ASSERT_EQ(answer.value_or(""), R"({"kEventType": "kSeamloAdvertisingStartedOfType", "kSeamloType": 0})");

    onB.send("kEventType=kSeamloRequestStartScanningForType kSeamloType=0");
    auto started = onB.lineContaining("kSeamloScanningStartedForType");
    ASSERT_TRUE(started) << onB.output();
    auto discovered = onB.lineContaining(R"("kEventType": "kSeamloDiscoveredActivity")");
    ASSERT_TRUE(discovered) << onB.output();
    EXPECT_EQ(field(*discovered, "kSeamloData"), activity) << *discovered;
    const std::string peerA = field(*discovered, "kPuckUUID");
    ASSERT_FALSE(peerA.empty()) << *discovered;

    onB.send("kEventType=kSeamloRequestConnectToPeer kSeamloArgumentPeerUUID=" + peerA);
    auto connectedB = onB.lineContaining("kSeamloDidConnectToPeer");
    ASSERT_TRUE(connectedB) << onB.output();
    EXPECT_EQ(field(*connectedB, "kError"), "") << *connectedB;
    EXPECT_EQ(field(*connectedB, "kPuckUUID"), peerA);
    auto connectedA = onA.lineContaining("kSeamloDidConnectToPeer");
    ASSERT_TRUE(connectedA) << onA.output();
    const std::string peerB = field(*connectedA, "kPuckUUID");
    EXPECT_FALSE(peerB.empty()) << *connectedA;
    EXPECT_NE(peerB, peerA);

    std::vector<uint8_t> message(60000);
    for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t((i * 131 + i / 251) & 0xFF);
    onB.send("kEventType=kSeamloRequestSendData kSeamloArgumentPeerUUID=" + peerA + " kSeamloData=0x" + hex(message));
    // Thousands of writes through the broker: bounded, but with room for a loaded machine.
    auto received = onA.lineContaining("kSeamloDidReceiveData", 3 * kWait);
    ASSERT_TRUE(received) << onA.output().substr(0, 4000);
    EXPECT_EQ(field(*received, "kPuckUUID"), peerB);
    const std::string got = field(*received, "kSeamloData");
    EXPECT_EQ(got.size(), 2 * message.size());
    EXPECT_TRUE(got == hex(message)) << "the message arrived changed";
    auto sent = onB.lineContaining(R"("kEventType": "kSeamloRequestSendData")");
    ASSERT_TRUE(sent) << onB.output().substr(0, 4000);
    EXPECT_EQ(field(*sent, "kError"), "");

    // And back the other way, as notifications of A's characteristic.
    std::vector<uint8_t> reply(message.rbegin(), message.rend());
    onA.send("kEventType=kSeamloRequestSendData kSeamloArgumentPeerUUID=" + peerB + " kSeamloData=0x" + hex(reply));
    auto answered = onB.lineContaining("kSeamloDidReceiveData", 3 * kWait);
    ASSERT_TRUE(answered) << onB.output().substr(0, 4000);
    EXPECT_EQ(field(*answered, "kPuckUUID"), peerA);
    EXPECT_TRUE(field(*answered, "kSeamloData") == hex(reply)) << "the reply arrived changed";

    // B's client dies: its daemon lets the link go, which A's client is told of.
    onB.kill();
    auto disconnected = onA.lineContaining("kSeamloDidDisconnectFromPeer");
    ASSERT_TRUE(disconnected) << onA.output().substr(0, 4000);
    EXPECT_EQ(field(*disconnected, "kPuckUUID"), peerB);

    onA.drain();
    onB.drain();
    EXPECT_EQ(occurrences(onA.output(), "kSeamloDidConnectToPeer"), 1u);
    EXPECT_EQ(occurrences(onB.output(), "kSeamloDidConnectToPeer"), 1u);
    EXPECT_EQ(occurrences(onA.output(), "kSeamloDidReceiveData"), 1u);
}

}  // namespace
