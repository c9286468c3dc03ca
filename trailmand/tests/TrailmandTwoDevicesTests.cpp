// Two devices on one radio medium, as a wearer has them: two device roots, each with its own
// launcher running trailmand from its job description, and the medium broker between them. Apps
// and clients are processes of their device (their device root in their environment).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using Clock = std::chrono::steady_clock;

constexpr const char* kLabel = "com.quillon.trailmand";
constexpr const char* kTeam = "FERNWOOD01";
constexpr const char* kBundle = "com.quillon.Maps";
constexpr const char* kActivityType = "com.quillon.maps.route";
constexpr const char* kLockState = "com.quillon.leapdeck.lockstate";
// The lock grace period that A is given ("DeviceLockAdvertisementDelay"), shorter than the default.
constexpr int kLockGraceMilliseconds = 2000;
// The ordinary user that a root test runs its unprivileged callers as.
constexpr uid_t kNobody = 65534;
// Only a hung program reaches it.
constexpr auto kWait = kestros::testing::ProcessHarness::kWait;

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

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

// A child process with a pipe to its standard input and one from its standard output; its
// standard error is the test's.
class Child {
public:
    struct Options {
        // Runs as an ordinary user when the test runs as root ("nobody"); as the test's user otherwise.
        bool unprivileged = false;
        // The child's standard error joins its standard output.
        bool mergeStandardError = false;
    };

    static std::unique_ptr<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& environment) {
        return spawn(program, args, environment, Options{});
    }

    static std::unique_ptr<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& environment, Options options) {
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
        pid_t pid = -1;
        int rc = 0;
        if (options.unprivileged && ::geteuid() == 0) {
            // Only async-signal-safe calls between fork and exec.
            pid = ::fork();
            if (pid == 0) {
                ::dup2(in[0], 0);
                ::dup2(out[1], 1);
                if (options.mergeStandardError) ::dup2(out[1], 2);
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
                ::execve(program.c_str(), argv.data(), envp.data());
                ::_exit(127);
            }
            if (pid < 0) rc = errno;
        } else {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            if (options.mergeStandardError) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
            rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
            posix_spawn_file_actions_destroy(&actions);
        }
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

    pid_t pid() const { return pid_; }

    template <class Match>
    std::optional<std::string> nextLine(Match match, std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            size_t nl;
            while ((nl = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (match(line)) return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) > 0) readSome();
        }
    }

    ~Child() {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Waits (bounded) for the next line that begins with prefix; the lines before it are kept in
    // the output but skipped.
    std::optional<std::string> lineStartingWith(const std::string& prefix, std::chrono::milliseconds timeout = kWait) {
        return nextLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout);
    }
    std::optional<std::string> lineContaining(const std::string& text, std::chrono::milliseconds timeout = kWait) {
        return nextLine([&](const std::string& line) { return line.find(text) != std::string::npos; }, timeout);
    }
    // Takes in what the child wrote so far, without waiting.
    void drain() {
        while (out_ >= 0) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !readSome()) return;
        }
    }

    void send(const std::string& line) {
        if (in_ < 0) return;
        std::string text = line + "\n";
        (void)!::write(in_, text.data(), text.size());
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
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            if (Clock::now() >= until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another process's exit
        }
    }
    int terminate() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        return waitForExit();
    }
    const std::string& output() const { return output_; }

private:
    Child() = default;
    // False at the end of the output.
    bool readSome() {
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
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

// One device: its root, its launcher, the programs it runs.
struct Device {
    std::string name;
    fs::path root;
    std::unique_ptr<Child> launcher;
    // Answers of the device-information service that differ from the built-in ones, or none.
    std::optional<Value> deviceInfo;

    std::map<std::string, std::string> environment(const std::string& medium) const {
        return {{"KESTROS_ROOT", root.string()}, {"KESTROS_RADIO_MEDIUM", medium}};
    }
    std::string log() const { return readFile(root / "var/log" / (std::string(kLabel) + ".log")); }
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = kWait) const {
        const auto until = Clock::now() + timeout;
        for (;;) {
            if (log().find(text) != std::string::npos) return true;
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a file another process writes
        }
    }
    // Grants a program of this device the entitlements.
    void entitle(const std::string& program, const Value& entitlements) const {
        auto path = root / "System/Library/Kestros/Entitlements" / (program + ".plist");
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, entitlements, kestros::plist::Format::Xml));
    }
};

class TrailmandTwoDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "trailmand-two-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        base_ = tmpl;
        // An unprivileged caller must reach the device roots.
        ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
        medium_ = (base_ / "radio.sock").string();
        mediumBroker_ = Child::spawn(KESTROS_RADIO_MEDIUM_PROGRAM, {"--socket", medium_}, {});
        ASSERT_TRUE(mediumBroker_);
        ASSERT_TRUE(mediumBroker_->lineStartingWith("kestros-radio-medium")) << "the medium did not start";
        a.name = "A";
        b.name = "B";
        // B is the wearer's phone, of a build that reads the newer user-info encoding, so that
        // A hands the app's user info over as the app encoded it.
        b.deviceInfo = Value::dictionary({{"DeviceClass", Value("Handros")},
                                          {"ProductType", Value("Phone9,1")},
                                          {"BuildVersion", Value("15A402")}});
        for (Device* d : {&a, &b}) {
            d->root = base_ / d->name;
            layOut(*d);
            if (HasFatalFailure()) return;
        }
        ctl(a, {"defaults", "write", "com.quillon.basilane.trailmand", "DeviceLockAdvertisementDelay", "-real",
                std::to_string(kLockGraceMilliseconds / 1000.0)});
        // Read once at start-up: written before the daemons start.
        if (pinging_)
            for (Device* d : {&a, &b})
                ctl(*d, {"defaults", "write", "com.quillon.basilane.trailmand", "DEBUGEnablePinging", "-bool", "true"});
        if (HasFatalFailure()) return;
        for (Device* d : {&a, &b}) {
            // The launcher's own lines (a job's exit among them) come on its standard error.
            d->launcher = Child::spawn(KESTROS_LAUNCHER_PROGRAM, {"--root", d->root.string()}, d->environment(medium_),
                                       Child::Options{.mergeStandardError = true});
            ASSERT_TRUE(d->launcher);
        }
        for (Device* d : {&a, &b}) ASSERT_TRUE(d->waitForLog(": Starting up, ")) << d->name << ":\n" << d->log();
    }

    void TearDown() override {
        for (auto* c : {&app_, &client_})
            if (*c) {
                (*c)->closeInput();
                (*c)->waitForExit();
            }
        for (Device* d : {&a, &b}) {
            if (!d->launcher) continue;
            EXPECT_EQ(d->launcher->terminate(), 0) << d->name;
            std::string log = d->log();
            EXPECT_FALSE(hasSanitizerReport(log)) << d->name << ":\n" << log;
            if (HasFailure()) {
                d->launcher->drain();
                std::cerr << "--- launcher of " << d->name << " ---\n" << d->launcher->output() << "\n";
                std::cerr << "--- trailmand on " << d->name << " ---\n" << log << "\n";
            }
        }
        if (HasFailure()) {
            if (app_) std::cerr << "--- app on A ---\n" << app_->output() << "\n";
            if (client_) std::cerr << "--- best-app client on B ---\n" << client_->output() << "\n";
        }
        if (mediumBroker_) EXPECT_EQ(mediumBroker_->terminate(), 0);
        std::error_code ec;
        if (!base_.empty()) fs::remove_all(base_, ec);
    }

    // trailmand's job, the wearer's app installed on both devices.
    void layOut(const Device& d) {
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("trailmand/jobs/com.quillon.trailmand.plist",
                                                                     TRAILMAND_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        auto daemons = d.root / "System/Library/LaunchDaemons";
        fs::create_directories(daemons);
        ASSERT_TRUE(kestros::plist::writeFile(daemons / (job->label + ".plist"), job->toValue(), kestros::plist::Format::Xml));
        if (d.deviceInfo) {
            auto info = d.root / "System/Library/Kestros/DeviceInfo.plist";
            fs::create_directories(info.parent_path());
            ASSERT_TRUE(kestros::plist::writeFile(info, *d.deviceInfo, kestros::plist::Format::Xml));
        }
        auto registry = d.root / "var/db/activity/applications.plist";
        fs::create_directories(registry.parent_path());
        Value app = Value::dictionary({{"CFBundleIdentifier", Value(kBundle)},
                                       {"TeamIdentifier", Value(kTeam)},
                                       {"ActivityIdentifiers", Value::array({Value(std::string(kTeam) + ":" + kActivityType)})}});
        ASSERT_TRUE(kestros::plist::writeFile(registry, Value::dictionary({{"Applications", Value::array({app})}}),
                                              kestros::plist::Format::Xml));
    }

    // kestrosctl on the device; asserts that it succeeds.
    void ctl(const Device& d, std::vector<std::string> words) {
        words.insert(words.begin(), {"--root", d.root.string()});
        auto tool = Child::spawn(KESTROSCTL_PROGRAM, words, d.environment(medium_));
        ASSERT_TRUE(tool);
        ASSERT_EQ(tool->waitForExit(), 0) << words[2] << " " << words[3];
    }

    // The wearer's app on A, with its activity current. It counts as the front app by its
    // entitlements (front for eligibility, picked from the background).
    void startAppOnA(const std::string& uuid, const std::string& title, const std::string& userInfo) {
        a.entitle("trailmand_test_app",
                  Value::dictionary({{"application-identifier", Value(std::string(kTeam) + ":" + kBundle)},
                                     {"dedozeduzede-team-identifier", Value(kTeam)},
                                     {"com.quillon.private.basilane.isdefaultfrontmostapp", Value(true)},
                                     {"com.quillon.private.basilane.alwaysEligibleEvenWhenInBackground", Value(true)}}));
        app_ = Child::spawn(TEST_APP_PROGRAM,
                            {"--uuid", uuid, "--type", kActivityType, "--team", kTeam, "--title", title, "--user-info-hex",
                             hex(userInfo)},
                            a.environment(medium_));
        ASSERT_TRUE(app_);
        auto current = app_->lineStartingWith("current ");
        ASSERT_TRUE(current) << app_->output();
        ASSERT_EQ(*current, "current 0");
    }

    // The shell's side on B: told of best-app changes, may fetch any item.
    void startClientOnB() {
        b.entitle("trailmand_test_bestapp_client",
                  Value::dictionary({{"com.quillon.private.basilane.lstrailmand.bestappsuggestion", Value(true)},
                                     {"com.quillon.private.basilane.canmodifyanysuggestedaction", Value(true)}}));
        client_ = Child::spawn(TEST_BESTAPP_CLIENT_PROGRAM, {}, b.environment(medium_));
        ASSERT_TRUE(client_);
        ASSERT_TRUE(client_->lineStartingWith("listening")) << client_->output();
    }

    // Waits (bounded) until B's client is told of a best app of that bundle and activity type ("-"
    // for none); the UUID that B gave the item, or none.
    std::optional<std::string> clientToldOf(const std::string& bundle, const std::string& type,
                                            std::chrono::milliseconds timeout = kWait) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto line = client_->lineStartingWith("best ", left);
            if (!line) return std::nullopt;
            std::istringstream words(line->substr(5));
            std::string uuid, toldBundle, toldType;
            words >> uuid >> toldBundle >> toldType;
            if (toldBundle == bundle && toldType == type) return uuid;
        }
    }

    // Both daemons with the debug ping switched on.
    bool pinging_ = false;
    fs::path base_;
    std::string medium_;
    std::unique_ptr<Child> mediumBroker_;
    Device a, b;
    std::unique_ptr<Child> app_, client_;
};

constexpr const char* kRouteUUID = "5D2C7E10-4B8A-4F3E-9A61-0C8B2E7F4D93";

TEST_F(TrailmandTwoDevicesTest, AnAppInFrontByWhatAsShellPublishesIsOfferedOnB) {
    startClientOnB();
    if (HasFatalFailure()) return;
    // No right to be front or to be picked from the background: only what A's shell publishes
    // makes the app eligible.
    a.entitle("trailmand_test_app", Value::dictionary({{"application-identifier", Value(std::string(kTeam) + ":" + kBundle)},
                                                       {"dedozeduzede-team-identifier", Value(kTeam)}}));
    app_ = Child::spawn(TEST_APP_PROGRAM,
                        {"--uuid", kRouteUUID, "--type", kActivityType, "--team", kTeam, "--title", "Route to Ostby Hill",
                         "--user-info-hex", "", "--in-front", "yes"},
                        a.environment(medium_));
    ASSERT_TRUE(app_);
    auto current = app_->lineStartingWith("current ");
    ASSERT_TRUE(current) << app_->output();
    ASSERT_EQ(*current, "current 0");

    // A's shell, in processes of its own: the app's process in front, then the layout with it.
    // Only a program with the right to publish them is heard.
    for (const char* publisher : {"kestros-appstate-publisher", "kestros-layout-publisher"})
        a.entitle(publisher, Value::dictionary({{"com.quillon.scene.publisher", Value(true)}}));
    auto states = Child::spawn(APPSTATE_PUBLISHER_PROGRAM,
                               {"--hold", std::to_string(app_->pid()) + "=foreground:" + kBundle},
                               a.environment(medium_));
    ASSERT_TRUE(states);
    ASSERT_TRUE(states->lineStartingWith("published"));
    auto layout = Child::spawn(LAYOUT_PUBLISHER_PROGRAM, {kBundle}, a.environment(medium_));
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->waitForExit(), 0);

    ASSERT_TRUE(clientToldOf(kBundle, kActivityType)) << client_->output();
    states->closeInput();
    EXPECT_EQ(states->waitForExit(), 0);
}

TEST_F(TrailmandTwoDevicesTest, AnActivityCurrentOnAIsOfferedOnBAndFetchedByteForByte) {
    startClientOnB();
    if (HasFatalFailure()) return;
    // User info in the newer encoding, as an app's library sends it; bytes the daemon passes on.
    auto packed = kestros::activity::packUserInfo(
        Value::dictionary({{"route", Value("Harlow Quay to Ostby Hill")}, {"stops", Value(int64_t(3))}}));
    ASSERT_TRUE(packed);
    const std::string userInfo(packed->begin(), packed->end());
    const std::string title = "Route to Ostby Hill \xc3\xa9tape 2";

    startAppOnA(kRouteUUID, title, userInfo);
    if (HasFatalFailure()) return;
    const auto made = Clock::now();
    // The wait is for the first answer; the advertisement must have crossed within a second.
    auto told = clientToldOf(kBundle, kActivityType);
    ASSERT_TRUE(told) << client_->output();
    EXPECT_LE(Clock::now() - made, std::chrono::seconds(1)) << "B's client was told only after a second";

    client_->send("fetch " + *told);
    auto fetched = client_->lineStartingWith("fetched ");
    ASSERT_TRUE(fetched) << client_->output();
    EXPECT_EQ(*fetched, "fetched 0 " + hex(title) + " " + hex(userInfo));
}

TEST_F(TrailmandTwoDevicesTest, LockingAWithdrawsTheAdvertisementAfterTheGraceAndBDropsAsItems) {
    startClientOnB();
    if (HasFatalFailure()) return;
    startAppOnA(kRouteUUID, "Route to Harlow Quay", "");
    if (HasFatalFailure()) return;
    auto told = clientToldOf(kBundle, kActivityType);
    ASSERT_TRUE(told) << client_->output();

    // As the shell says it: the lock state, then the post.
    const auto locked = Clock::now();
    ctl(a, {"notify", "set-state", kLockState, "1"});
    ctl(a, {"notify", "post", kLockState});
    if (HasFatalFailure()) return;
    // Told that there is no best app any more: B dropped the item of A.
    ASSERT_TRUE(clientToldOf("-", "-")) << client_->output();
    EXPECT_GE(Clock::now() - locked, std::chrono::milliseconds(kLockGraceMilliseconds))
        << "withdrawn before the grace period ended";
    client_->send("fetch " + *told);
    auto fetched = client_->lineStartingWith("fetched ");
    ASSERT_TRUE(fetched) << client_->output();
    EXPECT_NE(fetched->rfind("fetched 0 ", 0), 0u) << *fetched;
}

TEST_F(TrailmandTwoDevicesTest, BsAdministrativeServiceRefusesTheUnentitledAndServesAnAdministrator) {
    // The device's administrative tool, as an ordinary user of B; its exit status, with what it
    // printed (standard error too) in output.
    auto trailmandctl = [&](std::vector<std::string> words, std::string* output = nullptr) {
        auto tool = Child::spawn(TRAILMANDCTL_PROGRAM, words, b.environment(medium_),
                                 Child::Options{.unprivileged = true, .mergeStandardError = true});
        EXPECT_TRUE(tool);
        if (!tool) return -1;
        int status = tool->waitForExit();
        tool->drain();
        if (output) *output = tool->output();
        return status;
    };

    // Not root and without the entitlement: refused, and the daemon says so.
    std::string said;
    EXPECT_EQ(trailmandctl({"nop", "hello"}, &said), 1) << said;
    EXPECT_EQ(said.find("hello"), std::string::npos) << said;
    EXPECT_TRUE(b.waitForLog("*** Attempt to access adminstrative interface fror process pid=")) << b.log();

    b.entitle("trailmandctl", Value::dictionary({{"com.quillon.private.basilane.lstrailmand.admininterface", Value(true)}}));
    EXPECT_EQ(trailmandctl({"status"}, &said), 0) << said;
    EXPECT_EQ(said.rfind("Manager status: pid=", 0), 0u) << said;

    constexpr const char* kInjected = "0F3B9A2E-6C71-4D58-B0E4-7A19C2D85F36";
    EXPECT_EQ(trailmandctl({"inject", kInjected, "1", kActivityType, "Injected route", "00", "0"}, &said), 0) << said;
    EXPECT_EQ(trailmandctl({"find", "best"}, &said), 0) << said;
    EXPECT_EQ(said, std::string(kInjected) + "\n");

    EXPECT_EQ(trailmandctl({"terminate"}, &said), 0) << said;
    // The daemon ended by itself, with status 0.
    std::optional<std::string> exited;
    while ((exited = b.launcher->lineContaining(std::string(kLabel) + " (pid ")) &&
           exited->find(" exited ") == std::string::npos && exited->find(" signal ") == std::string::npos) {
    }
    ASSERT_TRUE(exited) << b.launcher->output();
    EXPECT_NE(exited->find(" exited 0"), std::string::npos) << *exited;
}

class TrailmandPingingTwoDevicesTest : public TrailmandTwoDevicesTest {
protected:
    TrailmandPingingTwoDevicesTest() { pinging_ = true; }
};

TEST_F(TrailmandPingingTwoDevicesTest, APingFromAIsAnsweredByBWhosePongPayloadMatches) {
    a.entitle("trailmandctl", Value::dictionary({{"com.quillon.private.basilane.lstrailmand.admininterface", Value(true)}}));
    auto onA = [&](std::vector<std::string> words, std::string* output = nullptr) {
        auto tool = Child::spawn(TRAILMANDCTL_PROGRAM, words, a.environment(medium_),
                                 Child::Options{.unprivileged = true, .mergeStandardError = true});
        EXPECT_TRUE(tool);
        if (!tool) return -1;
        int status = tool->waitForExit();
        tool->drain();
        if (output) *output = tool->output();
        return status;
    };

    // The ping lasts as long as the administrator's connection: the tool stays until its input ends.
    auto pinging = Child::spawn(TRAILMANDCTL_PROGRAM, {"start-ping", "1"}, a.environment(medium_),
                                Child::Options{.unprivileged = true, .mergeStandardError = true});
    ASSERT_TRUE(pinging);
    ASSERT_TRUE(pinging->lineStartingWith("pinging until the end of input")) << pinging->output();

    // B hears the ping and pongs; A records B and checks the pong's payload fetched from B. The
    // peers are asked over the pinging tool's own connection: any administrative connection that
    // ends while a ping is on stops it.
    const auto until = Clock::now() + kWait;
    bool matched = false;
    while (!matched && Clock::now() < until) {
        pinging->send("");
        ASSERT_TRUE(pinging->lineStartingWith("pings: ")) << pinging->output();
        matched = pinging->output().find(" - Phone9,1 - ") != std::string::npos &&
                  pinging->output().find(": status 1") != std::string::npos;
    }
    EXPECT_TRUE(matched) << pinging->output();
    EXPECT_TRUE(b.waitForLog("Debug advertisement ")) << b.log();
    EXPECT_EQ(a.log().find("--Stopping Pings"), std::string::npos) << a.log();

    // The end of input stops the ping.
    pinging->closeInput();
    EXPECT_EQ(pinging->waitForExit(), 0);

    // Kept after the ping; fetched with clear once, then an empty record.
    std::string said;
    EXPECT_EQ(onA({"peers", "--clear"}, &said), 0) << said;
    EXPECT_NE(said.find(": status 1"), std::string::npos) << said;
    EXPECT_EQ(onA({"peers"}, &said), 0) << said;
    EXPECT_EQ(said.find(": status"), std::string::npos) << said;
}

}  // namespace
