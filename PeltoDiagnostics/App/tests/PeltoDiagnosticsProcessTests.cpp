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
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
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

#ifndef PELTODIAGNOSTICS_PICTURES_DIR
#define PELTODIAGNOSTICS_PICTURES_DIR "diagnostics-pictures"
#endif

// The app's screen into the test's output folder; true when it is a picture that shows something
// (not one colour all over).
::testing::AssertionResult keepScreen(const std::function<std::pair<int, std::string>(const std::string&)>& ctl,
                                      const std::string& name) {
    const fs::path folder = PELTODIAGNOSTICS_PICTURES_DIR;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path png = folder / (name + ".png");
    auto shot = ctl("ui --app com.quillon.PeltoDiagnostics screenshot '" + png.string() + "'");
    if (shot.first != 0) return ::testing::AssertionFailure() << name << ": " << shot.second;
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = kestros::ui::decodePNG(bytes);
    if (!picture.ok()) return ::testing::AssertionFailure() << name << ": " << picture.error().description();
    const auto& px = picture->pixels;
    if (px.empty() || std::all_of(px.begin(), px.end(), [&](uint32_t p) { return p == px.front(); }))
        return ::testing::AssertionFailure() << name << " is blank (" << png << ")";
    return ::testing::AssertionSuccess();
}

// The source tree (the app's resources are PeltoDiagnostics/Resources in it).
fs::path sourceDir() { return fs::path(PELTODIAGNOSTICS_RESOURCES_DIR).parent_path().parent_path(); }

// A session that starts one test: the client is polled on with Continue while the test runs, and
// it must be asked for the result on the poll right after it reports the test completed, which
// comes when the test ends. So Continue and SendTestResults alternate: a SendTestResults while the
// test runs is one retried error, which the next Continue clears.
std::vector<std::string> oneTestScript(const std::string& startNewTest) {
    std::vector<std::string> script{"Continue", startNewTest};
    for (int i = 0; i < 60; ++i) script.insert(script.end(), {"Continue", "SendTestResults"});
    script.insert(script.end(), 30, "Continue");
    return script;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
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
    // The test assets the server serves by name.
    fs::path serverAssets() const { return root() / "server-assets"; }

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
    void startServer(const std::vector<std::string>& script, bool wrongPin = false, const std::string& strings = "") {
        const fs::path scriptFile = root() / "script.txt";
        std::ofstream(scriptFile) << [&] {
            std::string s;
            for (const auto& l : script) s += l + "\n";
            return s;
        }();
        fs::create_directories(serverLog().parent_path());
        fs::create_directories(uploads());
        fs::create_directories(serverAssets());
        const fs::path pinFile = root() / "server-pin.txt";
        std::vector<std::string> args{"--script", scriptFile.string(), "--log", serverLog().string(), "--port", "0",
                                      "--pin-file", pinFile.string(), "--uploads", uploads().string(), "--assets",
                                      serverAssets().string()};
        if (!strings.empty()) {
            const fs::path stringsFile = root() / "server-strings.plist";
            std::ofstream(stringsFile) << strings;
            args.insert(args.end(), {"--strings", stringsFile.string()});
        }
        server_ = kestros::testing::ChildProcess::spawn(KESTROS_DIAGNOSTICS_SERVER_BINARY, args);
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

    // Waits for a state; false when it did not come within the limit.
    static bool waitUntil(const std::function<bool()>& state, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!state()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    // The app's screen once it differs from `before` and holds still (two shots alike): a screen
    // that has come up and finished its presentation. Empty when none came within the limit.
    std::vector<uint32_t> nextSteadyScreen(const std::vector<uint32_t>& before, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::vector<uint32_t> last = screenPixels("steady.png");
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(150ms);
            std::vector<uint32_t> now = screenPixels("steady.png");
            if (!now.empty() && now == last && now != before) return now;
            last = std::move(now);
        }
        return {};
    }
    // The device's HID devices as root install places them (the crown's optical sensor among them).
    void placeHIDDevices() {
        for (const auto& file : kestros::launch::systemFiles()) {
            if (std::string_view(file.devicePath) != "/System/Library/Kestros/HIDDevices.plist") continue;
            const fs::path to = kestros::root::path(file.devicePath);
            fs::create_directories(to.parent_path());
            auto placed = kestros::launch::placeFile(sourceDir() / file.from, to, kestros::launch::PlaceAs::Copy);
            ASSERT_TRUE(placed) << placed.error().description();
            return;
        }
        FAIL() << "root install places no HID devices";
    }
    // True once the app shows a two-button sheet: both buttons' places along the bottom are lit.
    bool sheetShown() {
        const fs::path png = root() / "sheet.png";
        if (ctl("screenshot --app com.quillon.PeltoDiagnostics --out '" + png.string() + "'").first != 0) return false;
        std::ifstream in(png, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto picture = kestros::ui::decodePNG(bytes);
        if (!picture.ok() || picture->width < 8 || picture->height < 8) return false;
        const int y = picture->height * 87 / 100;
        return picture->at(picture->width / 4, y) != 0xFF000000u && picture->at(picture->width * 3 / 4, y) != 0xFF000000u;
    }

    // The n-th result body the server took (null until it came).
    Value nthResult(size_t n, std::chrono::seconds limit) const {
        Value out;
        waitUntil([&] {
            auto posted = requestsTo("results");
            if (posted.size() <= n) return false;
            auto body = kestros::plist::decodeJson(posted[n].getString("body").value_or(""));
            if (!body || !body->isDictionary()) return false;
            out = *body;
            return true;
        }, limit);
        return out;
    }
    // The app's screen is a picture this wide (in points) at the screen's scale of 2.
    double screenWidthPoints() {
        const fs::path png = root() / "width.png";
        if (ctl("screenshot --app com.quillon.PeltoDiagnostics --out '" + png.string() + "'").first != 0) return 0;
        std::ifstream in(png, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto picture = kestros::ui::decodePNG(bytes);
        return picture.ok() ? picture->width / 2.0 : 0;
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
    // The check mark of the archived screen, kept.
    EXPECT_TRUE(keepScreen([this](const std::string& a) { return ctl(a); }, "check"));
}

TEST_F(PeltoDiagnosticsProcessTest, ACertificateOffThePinSendsNoBody) {
    startServer({"Archive"}, true);
    ASSERT_TRUE(startApp());
    EXPECT_TRUE(waitForLog("Server cert validity check failed!", 60s));
    EXPECT_TRUE(waitForLog("[UI] Failure shown", 60s));
    for (const auto& r : requests()) EXPECT_EQ(r.getString("body").value_or(""), "") << r.description();
}

TEST_F(PeltoDiagnosticsProcessTest, NetworkOffForTenSecondsRetriesAndShowsTheNetworkScreen) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.screenshot", Value(true)}})));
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
    EXPECT_TRUE(keepScreen([this](const std::string& a) { return ctl(a); }, "network-required"));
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
    // The release asks whether to leave the session; Close (left) confirms once the sheet is up.
    ASSERT_TRUE(waitForLog("[UI] Close sheet shown", 30s));
    auto close = ctl("ui --app com.quillon.PeltoDiagnostics tap 40 170");
    ASSERT_EQ(close.first, 0) << close.second;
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

// The crown screen counts the steps `kestrosctl ui turn` makes (through the app's event intake,
// the HID event system's crown scroll events and the shared monitor) and ends its test once each
// direction it asks for has its turn: one step a turn, two steps a full one, up then down. A turn
// the wrong way changes nothing, so alternating up and down serves whichever direction the screen
// is at; the turns go on until a result is posted (the first may come before the screen is up).
TEST_F(PeltoDiagnosticsProcessTest, CrownTurnsEndTheCrownTestAtItsSteps) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.event-injection", Value(true)},
                                                                               {"com.quillon.kestros.ui.screenshot", Value(true)}})));
    startServer({"Continue",
                 R"(StartNewTest 3983 {"specifications": {"fullRotationStepCount": 2}, "parameters": {"direction": ["Up", "Down"], )"
                 R"("totalRotations": 1, "noInputTimeout": 60, "partialInputTimeout": 60}})",
                 "Continue", "SendTestResults", "Archive"});
    ASSERT_NO_FATAL_FAILURE(placeHIDDevices());
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForPolls(1, 60s));
    const std::vector<uint32_t> waiting = screenPixels("waiting.png");
    ASSERT_TRUE(waitForLog("[START NEW TEST] (", 60s));
    EXPECT_FALSE(nextSteadyScreen(waiting, 30s).empty()) << "the crown screen never came up";
    EXPECT_TRUE(keepScreen([this](const std::string& a) { return ctl(a); }, "crown-test"));
    int turned = 0;
    std::string lastTurn;
    const bool ended = waitUntil([&] {
        for (const char* way : {"1", "-1"}) {
            auto turn = ctl(std::string("ui --app com.quillon.PeltoDiagnostics turn ") + way);
            if (turn.first == 0) ++turned;
            lastTurn = turn.second;
        }
        return !requestsTo("results").empty();
    }, 60s);
    EXPECT_TRUE(ended) << "no result after " << turned << " turns; last: " << lastTurn;
    const Value body = firstResult(5s);
    ASSERT_TRUE(body.isDictionary()) << "no result posted";
    EXPECT_EQ(body.getInt("test"), 3983) << body.description();
    EXPECT_EQ(body["results"].getInt("s"), 0) << body.description();
    const Value& directions = body["results"]["data"]["directions"];
    ASSERT_TRUE(directions.isArray()) << body.description();
    ASSERT_EQ(directions.size(), 2u) << body.description();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(directions[i].getString("direction"), std::optional<std::string>(i == 0 ? "Up" : "Down")) << body.description();
        EXPECT_EQ(directions[i].getString("didCompleteSuccessfully"), std::optional<std::string>("true")) << body.description();
        const Value& rotations = directions[i]["rotations"];
        ASSERT_TRUE(rotations.isArray() && rotations.size() == 1u) << body.description();
        EXPECT_FALSE(rotations[0]["ticks"].size() == 0u) << body.description();
    }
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

namespace diagnostics {
namespace {

// A button test of the crown's push button asking for two presses: two presses through kestrosctl
// reach the screen (the app's event intake, the HID event system, the engine's button monitor)
// and post four input events with status 0. Then Close during the session unenrols and ends the
// app, and what the session left under the device root is gone.
TEST_F(PeltoDiagnosticsProcessTest, TwoCrownPressesPassTheButtonTestAndCloseMidSessionLeavesNothingBehind) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.event-injection", Value(true)},
                                                                               {"com.quillon.kestros.ui.screenshot", Value(true)}})));
    auto ctlFn = [this](const std::string& args) { return ctl(args); };
    std::vector<std::string> script{
        "Continue", R"(Continue {"progress": 40})", R"(Continue {"progress": 40})", R"(Continue {"progress": 40})",
        R"(StartNewTest 3939 {"parameters": {"images": ["press.png"], "totalPressEvents": 2, "noInputTimeout": 60, )"
        R"("listenForInputTimeout": 60}, "predicates": {"identifier": "DigitalCrown"}})",
        "Continue", "SendTestResults"};
    script.insert(script.end(), 60, "Continue");
    // The server's strings table: the engine keeps it in the download folder.
    startServer(script, false,
                R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>TEST_COMPLETED</key>)"
                R"(<string>Done (server)</string></dict></plist>)");
    fs::copy_file(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR) / "activity-medium@2x.png", serverAssets() / "press.png");
    ASSERT_TRUE(startApp());
    EXPECT_TRUE(fs::is_directory(root() / "tmp/VQT2")) << "made afresh at launch, under the device root";
    EXPECT_TRUE(keepScreen(ctlFn, "waiting"));
    if (waitForLog("Progress: 40", 30s)) {
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(keepScreen(ctlFn, "progress"));
    } else {
        ADD_FAILURE() << "no progress came";
    }
    ASSERT_TRUE(waitForLog("[ASSET] Download complete for asset press.png", 60s));
    // The screen comes up on the main queue once the operation has its pictures; a press before
    // it would reach the operation's cancel sheet.
    ASSERT_TRUE(waitForLog("[TEST] Button test screen shown", 60s));
    EXPECT_TRUE(keepScreen(ctlFn, "button-test"));
    for (int i = 0; i < 2; ++i) {
        auto press = ctl("ui --app com.quillon.PeltoDiagnostics press crown");
        ASSERT_EQ(press.first, 0) << press.second;
    }
    const Value body = firstResult(30s);
    ASSERT_TRUE(body.isDictionary()) << "no result posted";
    EXPECT_EQ(body.getInt("test"), 3939) << body.description();
    EXPECT_EQ(body["results"].getInt("s"), 0) << body.description();
    const std::string text = body.description();
    EXPECT_NE(text.find("inputEvents"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "KeyDown"), 2u) << text;
    EXPECT_EQ(countOf(text, "KeyUp"), 2u) << text;
    EXPECT_TRUE(fs::exists(root() / "tmp/diagnostics/assets/press.png")) << "the test's picture was downloaded";

    const fs::path downloads = root() / "var/mobile/Library/Application Support/com.quillon.PeltoDiagnostics";
    EXPECT_TRUE(waitUntil([&] { return fs::exists(downloads / "Localization.bundle/Base.lproj/Localizable.strings"); }, 30s))
        << "the server's strings table never reached the download folder";

    // Close while the session runs: the crown's release on the root screen asks, Close confirms.
    ASSERT_TRUE(waitForPolls(requestsTo("clientstatus").size() + 2, 60s));
    auto press = ctl("ui --app com.quillon.PeltoDiagnostics press crown");
    ASSERT_EQ(press.first, 0) << press.second;
    ASSERT_TRUE(waitForLog("[UI] Close sheet shown", 30s));
    EXPECT_TRUE(keepScreen(ctlFn, "close-sheet"));
    auto close = ctl("ui --app com.quillon.PeltoDiagnostics tap 40 170");
    ASSERT_EQ(close.first, 0) << close.second;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (harness.pid(kAppJob) != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(harness.pid(kAppJob), 0) << "the app is still running";
    ASSERT_FALSE(postedStates().empty());
    EXPECT_EQ(postedStates().back(), "Unenroll");
    EXPECT_NE(engineLog().find("## Terminating process"), std::string::npos);
    EXPECT_FALSE(fs::exists(root() / "tmp/VQT2"));
    EXPECT_FALSE(fs::exists(root() / "tmp/diagnostics/assets"));
    EXPECT_FALSE(fs::exists(downloads));
}

// An incoming call during a full-screen test: the call services daemon (under the same launcher,
// its call simulator on) tells the app of the ringing call `kestrosctl call incoming` placed, and
// the test is cancelled: -900 with no data.
TEST_F(PeltoDiagnosticsProcessTest, AnIncomingCallCancelsAFullScreenTest) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.screenshot", Value(true)}})));
    const fs::path ringwardd = kestros::testing::buildFileOf("ringwardd");
    ASSERT_FALSE(ringwardd.empty()) << "the build has no ringwardd";
    auto daemon = kestros::testing::ProcessHarness::jobFromTemplate("ringwardd/jobs/com.quillon.dialwick.ringwardd.plist",
                                                                    ringwardd.string());
    ASSERT_TRUE(daemon) << daemon.error().description();
    daemon->runAtLoad = true;
    ASSERT_TRUE(harness.install(*daemon));
    auto daemonEntitlements = kestros::plist::readFile(sourceDir() / "ringwardd/ringwardd.entitlements.plist");
    ASSERT_TRUE(daemonEntitlements && daemonEntitlements->isDictionary());
    ASSERT_TRUE(kestros::testing::entitle(ringwardd.string(), *daemonEntitlements));
    auto shipped = kestros::plist::readFile(sourceDir() / "PeltoDiagnostics/App/PeltoDiagnostics.entitlements.plist");
    ASSERT_TRUE(shipped && shipped->isDictionary());
    ASSERT_TRUE(kestros::testing::entitle(PELTODIAGNOSTICS_BINARY, *shipped));
    ASSERT_EQ(ctl("defaults write com.quillon.dialwick UseSimulatedTelephony -bool YES").first, 0);
    std::vector<std::string> script{
        "Continue",
        R"(StartNewTest 3939 {"parameters": {"images": ["press.png"], "totalPressEvents": 2, "noInputTimeout": 60, )"
        R"("listenForInputTimeout": 60}, "predicates": {"identifier": "DigitalCrown"}})",
        "Continue", "SendTestResults"};
    script.insert(script.end(), 60, "Continue");
    startServer(script);
    fs::copy_file(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR) / "activity-medium@2x.png", serverAssets() / "press.png");
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForLog("[TEST] Button test screen shown", 60s));
    std::string placed;
    // The daemon serves its simulator once it has started: until then the command says so.
    EXPECT_TRUE(waitUntil([&] {
        auto call = ctl("call incoming 5550100");
        placed = call.second;
        return call.first == 0;
    }, 30s)) << placed;
    EXPECT_TRUE(waitForLog("[TEST] Incoming call: cancelling the test", 30s));
    const Value body = firstResult(30s);
    ASSERT_TRUE(body.isDictionary()) << "no result posted";
    EXPECT_EQ(body.getInt("test"), 3939) << body.description();
    EXPECT_EQ(body["results"].getInt("s"), -900) << body.description();
    EXPECT_TRUE(body["results"]["data"].isDictionary() && body["results"]["data"].size() == 0u) << body.description();
}

// The force-touch test with contacts injected as the digitiser reports them: one press of 0.4
// against thresholds 0.3 and 0.6 reaches the first only; no second press brings the no-input
// sheet, whose Continue ends the test as failed with the missed threshold named. The haptic of the
// reached threshold is played (the app's log shows its system sounds).
TEST_F(PeltoDiagnosticsProcessTest, AnInjectedPressReachesTheForceTouchTest) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.event-injection", Value(true)},
                                                                               {"com.quillon.kestros.ui.screenshot", Value(true)},
                                                                               {"com.quillon.kestros.device.multitouch-injection", Value(true)}})));
    startServer(oneTestScript(
        R"(StartNewTest 3942 {"specifications": {"startingCircleRatio": 0.5, "endingCircleRatio": 1.0, "gridRows": 1, )"
        R"("gridColumns": 1}, "parameters": {"pressurePoints": [0.3, 0.6], "forceTouchSensitivityText": "Press", )"
        R"("hapticFeedback": true, "noInputTimeout": 4}})"));
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForPolls(1, 60s));
    const std::vector<uint32_t> waiting = screenPixels("waiting.png");
    ASSERT_TRUE(waitForLog("[START NEW TEST] (", 60s));
    const std::vector<uint32_t> screen = nextSteadyScreen(waiting, 30s);
    ASSERT_FALSE(screen.empty()) << "the force-touch screen never came up";
    EXPECT_TRUE(keepScreen([this](const std::string& a) { return ctl(a); }, "force-touch-test"));
    auto press = ctl("multitouch press 0.5 0.5 0.4 0.5 --app com.quillon.PeltoDiagnostics");
    ASSERT_EQ(press.first, 0) << press.second;
    EXPECT_TRUE(harness.waitForOutput(kAppJob, "System sound 1457 started", 30s)) << harness.output(kAppJob);
    // The check of the reached threshold, then the next one waits; no press for it brings the
    // no-input sheet once its time is over. Continue is the sheet's right button.
    ASSERT_TRUE(waitUntil([&] { return sheetShown(); }, 30s)) << "no sheet came";
    EXPECT_TRUE(keepScreen([this](const std::string& a) { return ctl(a); }, "force-touch-no-input"));
    const double width = screenWidthPoints();
    ASSERT_GT(width, 80);
    auto next = ctl("ui --app com.quillon.PeltoDiagnostics tap " + std::to_string(int(width * 3 / 4)) + " 170");
    ASSERT_EQ(next.first, 0) << next.second;
    const Value body = firstResult(30s);
    ASSERT_TRUE(body.isDictionary()) << "no result posted";
    EXPECT_EQ(body.getInt("test"), 3942) << body.description();
    EXPECT_EQ(body["results"].getInt("s"), 1) << body.description();
    const Value& failed = body["results"]["data"]["failedPresses"];
    ASSERT_TRUE(failed.isArray() && failed.size() == 1u) << body.description();
    const Value& detected = failed[0]["detectedPressurePoints"];
    const Value& undetected = failed[0]["undetectedPressurePoints"];
    ASSERT_TRUE(detected.isArray() && detected.size() == 1u && undetected.isArray() && undetected.size() == 1u) << body.description();
    EXPECT_DOUBLE_EQ(detected[0].asDouble(), 0.3) << body.description();
    EXPECT_DOUBLE_EQ(undetected[0].asDouble(), 0.6) << body.description();
    EXPECT_EQ(countOf(harness.output(kAppJob), "System sound 1457 started"), 1u);
}

// The touch-response test in the running app: a tap on each of its two regions ends it as passed.
TEST_F(PeltoDiagnosticsProcessTest, TapsOnBothRegionsPassTheTouchResponseTest) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.event-injection", Value(true)},
                                                                               {"com.quillon.kestros.ui.screenshot", Value(true)}})));
    startServer(oneTestScript(
        R"(StartNewTest 3903 {"parameters": {"touchMap": {"left": {"xPos": 20, "yPos": 40, "width": 100, "height": 200}, )"
        R"("right": {"xPos": 180, "yPos": 40, "width": 100, "height": 200}}, )"
        R"("blockColor": "00FF00", "timeoutSeconds": 30, "noInputTimeout": 30}})"));
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForPolls(1, 60s));
    const std::vector<uint32_t> waiting = screenPixels("waiting.png");
    ASSERT_TRUE(waitForLog("[START NEW TEST] (", 60s));
    ASSERT_FALSE(nextSteadyScreen(waiting, 30s).empty()) << "the touch-response screen never came up";
    // The regions are 10..60 and 90..140 points across, 20..120 down (pixels at the screen's
    // scale of 2); the touched one shows in its colour.
    const std::vector<uint32_t> untouched = screenPixels("untouched.png");
    auto tap = ctl("ui --app com.quillon.PeltoDiagnostics tap 35 70");
    ASSERT_EQ(tap.first, 0) << tap.second;
    ASSERT_FALSE(nextSteadyScreen(untouched, 30s).empty()) << "the touched region never showed";
    EXPECT_TRUE(keepScreen([this](const std::string& a) { return ctl(a); }, "touch-response-test"));
    tap = ctl("ui --app com.quillon.PeltoDiagnostics tap 115 70");
    ASSERT_EQ(tap.first, 0) << tap.second;
    const Value body = firstResult(30s);
    ASSERT_TRUE(body.isDictionary()) << "no result posted";
    EXPECT_EQ(body.getInt("test"), 3903) << body.description();
    EXPECT_EQ(body["results"].getInt("s"), 0) << body.description();
    const Value& missed = body["results"]["data"]["missedRegions"];
    EXPECT_TRUE(missed.isArray() && missed.size() == 0u) << body.description();
}

// The root screen with the identifier the server's session settings ask it to show.
TEST_F(PeltoDiagnosticsProcessTest, TheIdentifierScreenShowsTheServersIdentifier) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.screenshot", Value(true)}})));
    std::vector<std::string> script{"Continue",
                                    R"(UpdateSessionSettings {"displayDeviceIdentifier": true, "deviceIdentifier": "QX-4471"})"};
    script.insert(script.end(), 60, "Continue");
    startServer(script);
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitUntil([&] {
        auto states = postedStates();
        return std::find(states.begin(), states.end(), "SessionSettingsUpdateCompleted") != states.end();
    }, 60s));
    // The settings reach the screen through the main queue, well before the next poll.
    ASSERT_TRUE(waitForPolls(requestsTo("clientstatus").size() + 1, 30s));
    EXPECT_TRUE(keepScreen([this](const std::string& a) { return ctl(a); }, "identifier"));
}

// The failure screen: a server off the pin.
TEST_F(PeltoDiagnosticsProcessTest, TheFailureScreenShows) {
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{"com.quillon.kestros.ui.screenshot", Value(true)}})));
    startServer({"Continue"}, /*wrongPin=*/true);
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForLog("Server cert validity check failed!", 60s));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(keepScreen([this](const std::string& a) { return ctl(a); }, "failure"));
}

}  // namespace
}  // namespace diagnostics

#ifdef WHIRLEX_BINARY
namespace diagnostics {
namespace {

// The app's guards as the running shell holds them: the shell, started from its job under the
// same launcher, logs what its services took from the app's process and gave back when the app
// ended.
TEST_F(PeltoDiagnosticsProcessTest, TheShellHoldsTheAppsGuardsUntilItEnds) {
    constexpr const char* kShellJob = "com.quillon.whirlex";
    // The shell's lines for its backlight, alert and view-on-wake services.
    {
        const auto user = kestros::prefs::currentUser();
        ASSERT_TRUE(kestros::prefs::setCurrentUser("mobile").ok());
        kestros::prefs::UserDefaults shellDefaults("com.quillon.Whirlex");
        for (const char* key : {"WLXBacklightLogging", "WLXAlertsLogging", "WLXGeneralLogging", "WLXButtonsLogging"})
            shellDefaults.setInteger(5, key);
        shellDefaults.synchronize();
        (void)kestros::prefs::setCurrentUser(user);
    }
    for (const auto& f : kestros::launch::systemFiles()) {
        if (!f.fromSource || std::string_view(f.from) != "Whirlex/Resources") continue;
        const fs::path from = fs::path(KESTROS_SOURCE_DIR) / f.from;
        for (const auto& e : fs::recursive_directory_iterator(from))
            if (e.is_regular_file()) {
                ASSERT_TRUE(kestros::launch::placeFile(e.path(), kestros::root::path(f.devicePath) / e.path().lexically_relative(from)));
            }
    }
    auto shellJob = kestros::testing::ProcessHarness::jobFromTemplate("Whirlex/jobs/com.quillon.whirlex.plist", WHIRLEX_BINARY);
    ASSERT_TRUE(shellJob) << shellJob.error().description();
    shellJob->userName.clear();
    shellJob->runAtLoad = true;
    ASSERT_TRUE(harness.install(*shellJob));
    auto shellEntitlements = kestros::plist::readFile(fs::path(KESTROS_SOURCE_DIR) / "Whirlex/Whirlex.entitlements.plist");
    ASSERT_TRUE(shellEntitlements);
    ASSERT_TRUE(kestros::testing::entitle(WHIRLEX_BINARY, *shellEntitlements));
    // The app with the entitlements it ships with.
    auto shipped = kestros::plist::readFile(fs::path(KESTROS_SOURCE_DIR) / "PeltoDiagnostics/App/PeltoDiagnostics.entitlements.plist");
    ASSERT_TRUE(shipped && shipped->isDictionary());
    ASSERT_TRUE(kestros::testing::entitle(PELTODIAGNOSTICS_BINARY, *shipped));
    startServer(std::vector<std::string>(60, "Continue"));
    // The shell serves first, as on the device; then the app starts.
    auto appJob = kestros::testing::ProcessHarness::jobFromTemplate("PeltoDiagnostics/jobs/com.quillon.PeltoDiagnostics.plist",
                                                                    PELTODIAGNOSTICS_BINARY);
    ASSERT_TRUE(appJob) << appJob.error().description();
    appJob->runAtLoad = false;
    ASSERT_TRUE(harness.install(*appJob));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.waitForOutput(kShellJob, "launch finished; serving", 60s)) << harness.output(kShellJob);
    ASSERT_TRUE(harness.launcher().startJob(kAppJob));
    ASSERT_TRUE(harness.waitForOutput(kAppJob, kEvents, 60s)) << harness.output(kAppJob);
    const std::string pid = std::to_string(harness.pid(kAppJob));
    auto shellSaid = [&](const std::string& text) { return harness.waitForOutput(kShellJob, text, 30s); };
    // The backlight held for the app's reason with its 8 s time-out.
    const std::string reason = "for reason Handros Diagnostics: UI Update from pid " + pid;
    EXPECT_TRUE(shellSaid("taken " + reason + " with timeout 8.0")) << harness.output(kShellJob);
    EXPECT_TRUE(shellSaid("com.quillon.PeltoDiagnostics has become sticky")) << harness.output(kShellJob);
    // The keep-running assertion is the shell's to honour.
    EXPECT_TRUE(shellSaid("process assertions: \"com.quillon.PeltoDiagnostics\" flags 1 reason 10004 for pid " + pid))
        << harness.output(kShellJob);
    // The modal app's policy lets the power-down alert through and nothing else.
    EXPECT_TRUE(shellSaid("Alert suppression policy added: ")) << harness.output(kShellJob);
    {
        const std::string out = harness.output(kShellJob);
        const size_t added = out.find("Alert suppression policy added: ");
        const std::string line = added == std::string::npos ? "" : out.substr(added, out.find('\n', added) - added);
        EXPECT_NE(line.find("policy=WUISModalAppAssertionAlertSuppressionPolicy"), std::string::npos) << line;
        // What the policy lets through is the power-down alert alone.
        const size_t allowing = line.find(" allowing [");
        ASSERT_NE(allowing, std::string::npos) << line;
        EXPECT_EQ(line.substr(allowing, line.find(']', allowing) + 1 - allowing), " allowing [com.quillon.whirlex.shutdown]") << line;
    }
    // Every one of the 21 buttons handed to the app, and each given back at the end.
    const std::string registering = "WLXButtonListenerServer " + pid + " ";
    auto buttonLines = [&](const char* what) {
        size_t n = 0;
        std::istringstream in(harness.output(kShellJob));
        for (std::string line; std::getline(in, line);)
            if (line.find(registering) != std::string::npos && line.find(std::string(" ") + what + " for ") != std::string::npos) ++n;
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return buttonLines("registering") == 21; }, 30s))
        << buttonLines("registering") << " registrations\n" << harness.output(kShellJob);

    // Stopped from outside, the app gives them back on its way out.
    (void)harness.stop(kAppJob);
    EXPECT_TRUE(shellSaid("Alert suppression policy removed: ")) << harness.output(kShellJob);
    EXPECT_TRUE(shellSaid("com.quillon.PeltoDiagnostics has revoked sticky")) << harness.output(kShellJob);
    EXPECT_TRUE(shellSaid("released " + reason)) << harness.output(kShellJob);
    EXPECT_TRUE(shellSaid("process assertions: giving back \"com.quillon.PeltoDiagnostics\" of pid " + pid)) << harness.output(kShellJob);
    EXPECT_TRUE(waitUntil([&] { return buttonLines("unregistering") == 21; }, 30s))
        << buttonLines("unregistering") << " removals\n" << harness.output(kShellJob);
    EXPECT_TRUE(waitForLog("## Terminating process", 30s));
    (void)harness.stop(kShellJob);
}

}  // namespace
}  // namespace diagnostics
#endif
