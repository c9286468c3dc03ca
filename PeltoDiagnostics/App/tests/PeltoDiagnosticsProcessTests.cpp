// The diagnostics app as another program sees it under the launcher: PeltoDiagnostics started by
// its job from its bundle in the device root, with the production server's host set to a real
// kestros-diagnostics-server process and that server's key pinned (kestrosctl writes the
// settings). What the session did is read from the server's request log and the app's own
// "Diagnostics" log; the screen from the app's own screenshot.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Surface.h"

#ifndef PELTODIAGNOSTICS_BINARY
#error "PELTODIAGNOSTICS_BINARY names the app's program"
#endif

namespace diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestros::plist::Value;

constexpr const char* kAppJob = "com.quillon.PeltoDiagnostics";
constexpr const char* kTapnardJob = "com.quillon.tapnard";
constexpr const char* kEvents = "taking events on com.quillon.PeltoDiagnostics.event-injection";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PeltoDiagnosticsProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        const fs::path bundle = root() / "Applications/PeltoDiagnostics.app";
        fs::create_directories(bundle);
        fs::copy(PELTODIAGNOSTICS_RESOURCES_DIR, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Every engine line in the "Diagnostics" log.
        ASSERT_EQ(ctl("defaults write com.quillon.Diagnostics DALogLevel -int 7").first, 0);
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "--- app ---\n" << harness.output(kAppJob) << "\n--- Diagnostics log ---\n" << engineLog() << "\n";
            if (withTapnard_) std::cerr << "--- tapnard ---\n" << harness.output(kTapnardJob) << "\n";
            if (server_) std::cerr << "--- server ---\n" << server_->output() << "\n" << readFile(serverLog()) << "\n";
        }
        (void)harness.stop(kAppJob);
        if (withTapnard_) {
            const std::string report = harness.stopAndFindReport(kTapnardJob);
            EXPECT_TRUE(report.empty()) << report;
        }
        if (server_) server_->terminate();
        ThreadedDeviceTest::TearDown();
    }

    std::pair<int, std::string> ctl(const std::string& args) {
        const std::string command = "timeout 120 " + kestros::testing::installedProgram(KESTROSCTL_PATH, root()) +
                                    " --root '" + root().string() + "' " + args + " 2>&1";
        std::pair<int, std::string> r{-1, ""};
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.second.append(buf, n);
            const int status = ::pclose(p);
            r.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return r;
    }

    fs::path serverLog() const { return root() / "var/log/diagnostics-server-requests.jsonl"; }
    fs::path uploads() const { return root() / "server-uploads"; }

    // What a shell command prints (and its exit status).
    static std::pair<int, std::string> shell(const std::string& command) {
        std::pair<int, std::string> r{-1, ""};
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.second.append(buf, n);
            const int status = ::pclose(p);
            r.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return r;
    }

    // The test server as its own process, with the command script; the app's production host
    // points at it and its key is pinned (or, with wrongPin, another key is).
    void startServer(const std::vector<std::string>& script, bool wrongPin = false) {
        const fs::path scriptFile = root() / "script.txt";
        std::ofstream(scriptFile) << [&] {
            std::string s;
            for (const auto& l : script) s += l + "\n";
            return s;
        }();
        fs::create_directories(serverLog().parent_path());
        fs::create_directories(uploads());
        const fs::path pinFile = root() / "server-pin.txt";
        server_ = kestros::testing::ChildProcess::spawn(
            KESTROS_DIAGNOSTICS_SERVER_BINARY,
            {"--script", scriptFile.string(), "--log", serverLog().string(), "--port", "0", "--pin-file", pinFile.string(),
             "--uploads", uploads().string()});
        ASSERT_TRUE(server_);
        auto line = server_->lineStartingWith("port ", 30s);
        ASSERT_TRUE(line) << server_->output();
        const std::string port = line->substr(5);
        ASSERT_EQ(ctl("defaults write com.quillon.Diagnostics ProductionServerHost -string 127.0.0.1:" + port).first, 0);
        std::string pin = readFile(pinFile);
        while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
        if (wrongPin) pin = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        ASSERT_EQ(ctl("defaults write com.quillon.Diagnostics ServerPinnedKeys -string " + pin).first, 0);
        // The free-space check reads the build machine's disk: a session must not hang on how full it is.
        for (const char* key : {"MinimumFreeSystemSpace", "MinimumFreeUserSpace"})
            ASSERT_EQ(ctl(std::string("defaults write com.quillon.Diagnostics ") + key + " -int 1").first, 0);
    }

    ::testing::AssertionResult startApp() {
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("PeltoDiagnostics/jobs/com.quillon.PeltoDiagnostics.plist",
                                                                     PELTODIAGNOSTICS_BINARY);
        if (!job) return ::testing::AssertionFailure() << job.error().description();
        job->runAtLoad = true;
        if (auto s = harness.install(*job); !s) return ::testing::AssertionFailure() << s.error().description();
        if (auto s = harness.start(); !s) return ::testing::AssertionFailure() << s.error().description();
        if (!harness.waitForOutput(kAppJob, kEvents, 60s)) return ::testing::AssertionFailure() << "the app never took events";
        return ::testing::AssertionSuccess();
    }

    // The server's requests so far (one JSON object a line).
    std::vector<Value> requests() const {
        std::vector<Value> out;
        std::istringstream in(readFile(serverLog()));
        for (std::string line; std::getline(in, line);)
            if (auto v = kestros::plist::decodeJson(line); v && v->isDictionary()) out.push_back(*v);
        return out;
    }
    std::vector<Value> requestsTo(const std::string& endpoint) const {
        std::vector<Value> out;
        for (const auto& r : requests()) {
            const std::string path = r.getString("path").value_or("");
            if (path == "/handros/v1.2/" + endpoint || (endpoint.back() == '/' && path.rfind("/handros/v1.2/" + endpoint, 0) == 0))
                out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> postedStates() const {
        std::vector<std::string> out;
        for (const auto& r : requestsTo("clientstatus"))
            if (auto body = kestros::plist::decodeJson(r.getString("body").value_or("")); body && body->isDictionary())
                out.push_back(body->getString("clientStatus").value_or("?"));
        return out;
    }
    // The app's "Diagnostics" log files, in one text.
    std::string engineLog() const {
        std::string all;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root() / "var/mobile/Library/Logs/Diagnostics", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec)) all += readFile(it->path());
        return all;
    }
    bool waitForLog(const std::string& text, std::chrono::seconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (engineLog().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    // The app's screen as its screenshot service takes it (empty when it cannot).
    std::vector<uint32_t> screenPixels(const std::string& name) {
        const fs::path png = root() / name;
        auto shot = ctl("screenshot --app com.quillon.PeltoDiagnostics --out '" + png.string() + "'");
        if (shot.first != 0) {
            ADD_FAILURE() << shot.second;
            return {};
        }
        std::ifstream in(png, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto picture = kestros::ui::decodePNG(bytes);
        if (!picture.ok()) {
            ADD_FAILURE() << picture.error().description();
            return {};
        }
        return picture->pixels;
    }
    bool waitForPolls(size_t count, std::chrono::seconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (requestsTo("clientstatus").size() < count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // The first result body the server took (null until one came).
    Value firstResult(std::chrono::seconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto posted = requestsTo("results"); !posted.empty())
                if (auto body = kestros::plist::decodeJson(posted[0].getString("body").value_or(""));
                    body && body->isDictionary())
                    return *body;
            if (std::chrono::steady_clock::now() > until) return Value();
            std::this_thread::sleep_for(100ms);
        }
    }

    // The NFC daemon as the device has it, under the same launcher as the app (started with it):
    // the near-field client library and the running device's controller scenario where root
    // install places them, and the app's shipped entitlements given to its installed copy.
    void prepareNearField() {
        const fs::path source = fs::path(PELTODIAGNOSTICS_RESOURCES_DIR).parent_path().parent_path();
        const fs::path bin = fs::path(PELTODIAGNOSTICS_BINARY).parent_path();
        size_t placed = 0;
        for (const auto& file : kestros::launch::systemFiles()) {
            const std::string device = file.devicePath;
            if (device.rfind("/System/Library/PrivateFrameworks/NearField.framework/", 0) != 0 &&
                device != "/System/Library/Kestros/NFC/Scenario.plist")
                continue;
            const fs::path from = file.fromSource ? source / file.from : bin / file.from;
            const fs::path to = kestros::root::path(device);
            fs::create_directories(to.parent_path());
            auto r = kestros::launch::placeFile(from, to, kestros::launch::PlaceAs::Copy);
            ASSERT_TRUE(r) << from << ": " << r.error().description();
            ++placed;
        }
        ASSERT_EQ(placed, 3u) << "root install places the library, its information and the scenario";
        auto shipped = kestros::plist::readFile(source / "PeltoDiagnostics/App/PeltoDiagnostics.entitlements.plist");
        ASSERT_TRUE(shipped && shipped->isDictionary());
        ASSERT_TRUE(kestros::testing::entitle(PELTODIAGNOSTICS_BINARY, *shipped));
        const fs::path tapnard = kestros::testing::buildFileOf("tapnard");
        ASSERT_FALSE(tapnard.empty()) << "the build has no tapnard";
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("tapnard/jobs/com.quillon.tapnard.plist", tapnard.string());
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        withTapnard_ = true;
    }

    kestros::testing::ProcessHarness harness;
    std::unique_ptr<kestros::testing::ChildProcess> server_;
    bool withTapnard_ = false;
};

TEST_F(PeltoDiagnosticsProcessTest, ScriptedSessionSendsResultsUploadsTheArchiveAndShowsArchived) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.screenshot", Value(true)}})));
    // The power log service's files: the current log and two archived days.
    const fs::path life = root() / "var/mobile/Library/BatteryLife";
    fs::create_directories(life / "Archives");
    std::ofstream(life / "CurrentPowerlog.PLSQL") << std::string(4096, 'p');
    std::ofstream(life / "Archives/powerlog_2026-12-30.PLSQL.gz") << std::string(512, 'a');
    std::ofstream(life / "Archives/powerlog_2026-12-31.PLSQL.gz") << std::string(512, 'b');
    const std::vector<std::string> script = {"Continue", "Continue", R"(StartNewTest 2749 {"predicates": {"type": "Gyro"}})",
                                             "SendTestResults", "StartNewTest 3743", "SendTestResults", "Archive"};
    startServer(script);
    ASSERT_TRUE(startApp());
    // The waiting screen, to tell the archived one from it.
    ASSERT_TRUE(waitForPolls(1, 60s));
    const auto waiting = screenPixels("waiting.png");
    ASSERT_FALSE(waiting.empty());
    ASSERT_TRUE(waitForLog("[ARCHIVE] (", 120s));
    EXPECT_TRUE(waitForLog("[UI] All tests complete", 30s));

    EXPECT_EQ(requestsTo("enroll").size(), 1u);
    EXPECT_EQ(requestsTo("profile").size(), 1u);
    const auto states = postedStates();
    ASSERT_GE(states.size(), 7u);
    EXPECT_EQ(states[0], "Idle");
    EXPECT_EQ(states[1], "Idle");
    EXPECT_EQ(states[2], "Idle");
    EXPECT_EQ(states[3], "TestCompleted");
    EXPECT_EQ(states[4], "SendResultsCompleted");
    // The archive test is reported running or done until its result is sent.
    for (size_t i = 5; i + 1 < states.size(); ++i)
        EXPECT_TRUE(states[i] == "TestCompleted" || states[i] == "TestInProgress") << i << ": " << states[i];
    EXPECT_EQ(states.back(), "SendResultsCompleted");

    // The presence test's result as JSON.
    // One result body: the archive test sends only its file.
    const auto results = requestsTo("results");
    ASSERT_EQ(results.size(), 1u);
    auto body = kestros::plist::decodeJson(results[0].getString("body").value_or(""));
    ASSERT_TRUE(body && body->isDictionary());
    EXPECT_EQ(body->getInt("test"), 2749);
    // The gyro's presence check ran (not "not found"), for this device's serial number.
    const Value& presence = (*body)["results"];
    EXPECT_NE(presence.getInt("s"), -902) << body->description();
    auto enrolment = kestros::plist::decodeJson(requestsTo("enroll")[0].getString("body").value_or(""));
    ASSERT_TRUE(enrolment && enrolment->getString("identifier"));
    EXPECT_EQ(presence["_id"].getString("u"), enrolment->getString("identifier")) << body->description();
    // The power log test's archive as an upload whose digest the server checked.
    const auto uploads = requestsTo("results/3743/data/");
    ASSERT_EQ(uploads.size(), 1u);
    std::string md5;
    for (const auto& h : uploads[0]["headers"].elements())
        if (h.size() == 2 && h[0].stringValue() == "VQT-file-MD5") md5 = h[1].stringValue();
    EXPECT_EQ(md5, uploads[0].getString("bodyMD5").value_or("-"));
    // The archive as the server kept it: a gzip-compressed CPIO of the power logs.
    const auto kept = uploads[0].getString("uploadFile");
    ASSERT_TRUE(kept) << uploads[0].description();
    auto listing = shell("zcat '" + *kept + "' | cpio -it 2>/dev/null");
    EXPECT_EQ(listing.first, 0) << listing.second;
    EXPECT_NE(listing.second.find("PLArchive/ID_"), std::string::npos) << listing.second;
    EXPECT_NE(listing.second.find("powerlog_2026-12-31.PLSQL.gz"), std::string::npos) << listing.second;

    // The polls a second apart while the server says Continue (real time: the app's own clock).
    // The server answers one script line per poll: every poll it answered with Continue is
    // followed by the next a second later.
    const auto polls = requestsTo("clientstatus");
    ASSERT_GE(polls.size(), script.size());
    for (size_t i = 0; i + 1 < script.size(); ++i) {
        if (script[i] != "Continue") continue;
        const double gap = polls[i + 1].getDouble("time").value_or(0) - polls[i].getDouble("time").value_or(0);
        EXPECT_GT(gap, 0.9) << i;
        EXPECT_LT(gap, 3.0) << i;
    }

    // The archived screen is the app's own picture, not the waiting one (the main queue draws it
    // a moment after the log line).
    std::vector<uint32_t> archived;
    for (int i = 0; i < 50; ++i) {
        archived = screenPixels("archived.png");
        if (!archived.empty() && archived != waiting) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(archived.empty());
    EXPECT_NE(archived, waiting);
    EXPECT_TRUE(std::any_of(archived.begin(), archived.end(), [](uint32_t p) { return p != 0xFF000000u; }));
}

TEST_F(PeltoDiagnosticsProcessTest, ACertificateOffThePinSendsNoBody) {
    startServer({"Archive"}, true);
    ASSERT_TRUE(startApp());
    EXPECT_TRUE(waitForLog("Server cert validity check failed!", 60s));
    EXPECT_TRUE(waitForLog("[UI] Failure shown", 60s));
    for (const auto& r : requests()) EXPECT_EQ(r.getString("body").value_or(""), "") << r.description();
}

TEST_F(PeltoDiagnosticsProcessTest, NetworkOffForTenSecondsRetriesAndShowsTheNetworkScreen) {
    startServer({"Continue", "Continue", "Continue", "Continue", "Continue", "Continue", "Continue", "Continue",
                 "Continue", "Continue", "Continue", "Continue", "Continue", "Continue", "Archive"});
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForPolls(2, 60s));
    const fs::path down = root() / "var/run/kestros/network-down";
    fs::create_directories(down.parent_path());
    std::ofstream(down).put('1');
    const auto off = std::chrono::steady_clock::now();
    const size_t before = requestsTo("clientstatus").size();
    EXPECT_TRUE(waitForLog("[UI] Network required shown", 30s));
    std::this_thread::sleep_for(10s);
    const size_t during = requestsTo("clientstatus").size();
    fs::remove(down);
    const double offSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - off).count();
    EXPECT_TRUE(waitForLog("[UI] Network required hidden", 30s));
    EXPECT_TRUE(waitForPolls(during + 2, 30s));
    // No poll reached the server while the network was off (the one under way at the switch at
    // most), and the request layer tried again about every 3 s meanwhile.
    EXPECT_LE(during, before + 1);
    const std::string log = engineLog();
    size_t retries = 0;
    for (size_t at = log.find("[ERROR] Responded with error"); at != std::string::npos;
         at = log.find("[ERROR] Responded with error", at + 1))
        ++retries;
    // A failed try at once, then one every 3 s for as long as the network was off (a slow start of
    // the screen lengthens that beyond the 10 s).
    EXPECT_GE(double(retries), std::floor(offSeconds / 3));
    EXPECT_LE(double(retries), std::ceil(offSeconds / 3) + 2);
}

}  // namespace
}  // namespace diagnostics

namespace diagnostics {
namespace {

TEST_F(PeltoDiagnosticsProcessTest, ACrownPressClosesTheAppWhichUnenrolsFirst) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH,
                                          Value::dictionary({{"com.quillon.kestros.ui.event-injection", Value(true)}})));
    startServer(std::vector<std::string>(60, "Continue"));
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForPolls(2, 60s));
    auto press = ctl("ui --app com.quillon.PeltoDiagnostics press crown");
    ASSERT_EQ(press.first, 0) << press.second;
    EXPECT_TRUE(waitForLog("[END] (", 30s));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (harness.pid(kAppJob) != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness.pid(kAppJob), 0) << "the app is still running";
    ASSERT_FALSE(postedStates().empty());
    EXPECT_EQ(postedStates().back(), "Unenroll");
}

}  // namespace
}  // namespace diagnostics

namespace diagnostics {
namespace {

// The crown screen counts the turns `kestrosctl ui turn` makes (through the app's event intake,
// the HID event system and the shared monitor) and ends its test at the steps it asks for. The
// turns go on until a result is posted: the first ones may come before the screen is up. The
// Continue after the start covers a screen slower than the start's wait.
TEST_F(PeltoDiagnosticsProcessTest, CrownTurnsEndTheCrownTestAtItsSteps) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH,
                                          Value::dictionary({{"com.quillon.kestros.ui.event-injection", Value(true)}})));
    startServer({"Continue", R"(StartNewTest 3983 {"specifications": {"numberOfSteps": 2}})", "Continue",
                 "SendTestResults", "Archive"});
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForPolls(2, 60s));
    const auto until = std::chrono::steady_clock::now() + 60s;
    int turned = 0;
    std::string lastTurn;
    while (requestsTo("results").empty() && std::chrono::steady_clock::now() < until) {
        auto turn = ctl("ui --app com.quillon.PeltoDiagnostics turn 0.25");
        if (turn.first == 0) ++turned;
        lastTurn = turn.second;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(turned, 2) << lastTurn;
    const Value body = firstResult(5s);
    ASSERT_TRUE(body.isDictionary()) << "no result posted";
    EXPECT_EQ(body.getInt("test"), 3983) << body.description();
    EXPECT_EQ(body["results"].getInt("s"), 0) << body.description();
    EXPECT_TRUE(waitForLog("[ARCHIVE] (", 60s));
}

// The near-field presence test against the real NFC daemon: the app loads the client library
// from the root, the daemon lets it in by its shipped entitlement, and card emulation starts on
// the running device's controller.
TEST_F(PeltoDiagnosticsProcessTest, TheNearFieldPresenceTestPassesAgainstTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(prepareNearField());
    startServer({"StartNewTest 4002", "SendTestResults", "Archive"});
    ASSERT_TRUE(startApp());
    EXPECT_NE(harness.pid(kTapnardJob), 0) << "tapnard is not running";
    const Value body = firstResult(90s);
    ASSERT_TRUE(body.isDictionary()) << "no result posted";
    EXPECT_EQ(body.getInt("test"), 4002) << body.description();
    EXPECT_EQ(body["results"].getInt("s"), 0) << body.description();
    EXPECT_TRUE(waitForLog("[ARCHIVE] (", 60s));
}

}  // namespace
}  // namespace diagnostics
