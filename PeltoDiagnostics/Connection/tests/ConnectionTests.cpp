// Server requests and the connections, against the field-diagnostics test server on loopback.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/net/URLSession.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/PinnedTrust.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/DiagnosticsServer.h"
#include "kestros/testing/LoopbackListener.h"
#include "kestros/time/Clock.h"

#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/Support/DAPreferences.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
using kestros::testing::DiagnosticsServer;
using namespace std::chrono_literals;

// The root screen as the connection manager sees it.
class NetworkScreen final : public DADisplayNetworkRequiredDelegate {
public:
    // Each callback is stored under its own name, so a test can check which screens were asked
    // for, how often and in what order.
    void displayNetworkRequired() override { note("displayNetworkRequired"); }
    void hideNetworkRequired() override { note("hideNetworkRequired"); }
    void displayWiFiRequired() override { note("displayWiFiRequired"); }
    void hideWiFiRequired() override { note("hideWiFiRequired"); }

    // Returns a copy taken under the lock, because callbacks may add to the list from another
    // thread while a test looks at it.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Searches the whole history, so a call that came before the wait began also counts. It gives
    // up after 20 s of real time, not of the test clock.
    bool waitFor(const std::string& call) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
    }

private:
    void note(const char* call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

class ConnectionTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The log capture goes in before the resets, so what they log is recorded too. The cached
    // preferences are forgotten before the managers are replaced, so new managers cannot work with
    // the last test's server or pins.
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::net::setNetworkDown(false);
        kestros::bundle::setPreferredLanguages({"en", "fi"});
        capture_ = DALogCapture::install();
        DAConnectionUtilites::resetForTesting();
        DASessionManager::resetForTesting();
        DAConnectionManager::resetForTesting();
    }
    void TearDown() override {
        // What the engine logged, for a failing test's report.
        if (HasFailure())
            for (const auto& m : capture_->messages()) std::fprintf(stderr, "log: %s\n", m.c_str());
        // The order matters: the session is cancelled and its tasks given up to 400 x 5 ms = 2 s
        // to end before the log capture and the server go, because a running worker may still use
        // both.
        DAConnectionManager::sharedInstance()->cancelAndInvalidateConnections();
        kestros::net::setNetworkDown(false);
        // The cancelled tasks end within a short wait of their workers.
        if (auto session = DASessionManager::sharedInstance()->session())
            for (int i = 0; i < 400 && !session->tasks().empty(); ++i) std::this_thread::sleep_for(5ms);
        capture_.reset();
        server_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // The production host is the test server and its key is pinned.
    DiagnosticsServer& startServer(DiagnosticsServer::Options options = {}) {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
        // compile in a function that returns a reference.
        server_ = std::make_unique<DiagnosticsServer>(std::move(options));
        EXPECT_TRUE(server_->ok());
        pointAt(*server_, server_->pin());
        return *server_;
    }
    // Host and pin are set separately, so a test can pair a server with another server's key. The
    // reset is required because both preferences are read once per process.
    void pointAt(const DiagnosticsServer& server, const std::string& pin) {
        DASetPreference(kDAProductionServerHostKey, Value(server.host()));
        DASetPreference(kDAServerPinnedKeysKey, Value(pin));
        DAConnectionUtilites::resetForTesting();
    }

    std::shared_ptr<DAConnectionManager> manager() { return DAConnectionManager::sharedInstance(); }

    // Counts messages that contain the text, so a short text also matches longer ones:
    // "[Localization] <ERROR>" counts the "[Localization] <ERROR> Timeout" lines as well.
    size_t countLog(const std::string& text) const {
        size_t n = 0;
        for (const auto& m : capture_->messages())
            if (m.find(text) != std::string::npos) ++n;
        return n;
    }
    // Polls against steady_clock, because the fixture's clock moves only when a test advances it
    // and would never reach a limit by itself. Passes as soon as at least count messages have
    // appeared.
    bool waitForLog(const std::string& text, size_t count) const {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (countLog(text) >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Waits until a retry is scheduled, so that the clock moves from the moment it was.
    bool waitForRetry() const {
        // Real time again, as the test clock stands still here. The count rises when a failed
        // attempt decides to retry and falls just before the request is sent again.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (DASessionManager::sharedInstance()->pendingRetryCount() > 0) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // A test that stops early still lets its blocked request end: the network comes back and the
    // clock moves until the request is answered.
    template <class T>
    struct ReleaseOnExit {
        // Declare it after the future it watches, so that it is destroyed first. The destructor of
        // a future from std::async blocks until the call returns, and a call waiting for a retry
        // would never return with the clock standing still.
        ConnectionTest& test;
        std::future<T>& pending;
        ~ReleaseOnExit() {
            kestros::net::setNetworkDown(false);
            // get() leaves a future without state, and waiting on such a future is undefined, so a
            // test that took its result has nothing to release.
            if (!pending.valid()) return;
            // 200 steps of 3 s move the clock 600 s, just past the 199 x 3 = 597 s that a
            // connection can spend between its first attempt and its last retry.
            for (int i = 0; i < 200 && pending.wait_for(10ms) != std::future_status::ready; ++i) test.clock().advance(3s);
        }
    };

    static std::shared_ptr<DAClientStatus> idleStatus() {
        auto status = std::make_shared<DAClientStatus>();
        status->clientStatus = "Idle";
        return status;
    }

    // Maps a device path into the test's root and returns the real path. The stream is a temporary
    // that closes at the end of its statement, so the bytes are in the file when this returns.
    std::string writeFile(const std::string& devicePath, const std::string& bytes) {
        const auto p = kestros::root::path(devicePath);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    std::shared_ptr<DALogCapture> capture_;
    std::unique_ptr<DiagnosticsServer> server_;
};

// ----- requests and replies -----

TEST_F(ConnectionTest, TheProfileRequestCarriesTheStandardHeadersInOrder) {
    // Compares the header lists as whole vectors, so an added, missing or reordered header fails
    // the test, first in the built request and then as the server received it.
    auto& server = startServer();
    DASetPreference(kDALogLevelKey, Value(int64_t(7)));
    auto request = DAConnectionUtilites::postRequestForEndpoint("profile", std::string("S-1"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url.text, "https://" + server.host() + "/handros/v1.2/profile");
    std::vector<std::string> names;
    for (const auto& [k, v] : request->headers) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Type", "Host", "Accept-Language", "User-Agent",
                                               "X-DA-LOG-LEVEL", "Diagnostic-Session-ID"}));
    // The Host header holds the bare address, without a port.
    EXPECT_EQ(*request->header("Host"), "127.0.0.1");
    EXPECT_EQ(*request->header("X-DA-LOG-LEVEL"), "7");
    EXPECT_FALSE(request->httpShouldHandleCookies);
    // The device's built-in answers, the version once with "_" and once as it is.
    const auto bundle = kestros::bundle::Bundle::main();
    EXPECT_EQ(*request->header("User-Agent"),
              "VQT/1.2 (Watch; CPU Kestros 3_2 like Deskel Deskos) Version/3.2 Mobile/14V753 Diagnostics/" +
                  (bundle ? bundle->shortVersionString() : std::string()));

    // The same on the wire, the body as golden text.
    ASSERT_TRUE(manager()->postProfile(Value::dictionary({{"type", "System"}, {"serialNumber", Value::null()}}),
                                       std::string("S-1")));
    auto sent = server.requests("profile");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/handros/v1.2/profile");
    std::vector<std::string> wire;
    for (const auto& [k, v] : sent[0].headers) wire.push_back(k);
    // The first seven names come from the request builder. The two X-Nubo headers follow because
    // addConnection appends them to its copy, and the last two are added when the request is sent.
    EXPECT_EQ(wire, (std::vector<std::string>{"Accept", "Content-Type", "Host", "Accept-Language", "User-Agent",
                                              "X-DA-LOG-LEVEL", "Diagnostic-Session-ID", "X-Nubo-Device-Id",
                                              "X-Nubo-Client-Info", "Content-Length", "Connection"}));
    // A null value is sent as null rather than left out, and the keys keep the order in which they
    // were given.
    EXPECT_EQ(sent[0].body, R"({"type":"System","serialNumber":null})");
    // The two languages come from SetUp: the first weighs 1 and the next 0.9.
    EXPECT_EQ(*sent[0].header("Accept-Language"), "en;q=1, fi;q=0.9");
    EXPECT_EQ(*sent[0].header("Diagnostic-Session-ID"), "S-1");
}

// Follows the identifier from the server's reply to the caller and checks that the whole of it
// reaches no log line on the way.
TEST_F(ConnectionTest, EnrolmentSendsTheSerialAndReturnsTheSessionIdentifier) {
    auto& server = startServer();
    auto session = manager()->postEnrollWithSerialNumber("C39QX1ABCDEF");
    ASSERT_TRUE(session);
    EXPECT_EQ(server.sessionIds(), std::vector<std::string>{*session});
    auto sent = server.requests("enroll");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"identifier":"C39QX1ABCDEF"})");
    // Enrolment is what yields the session identifier, so its own request goes out without the
    // session header.
    EXPECT_FALSE(sent[0].header("Diagnostic-Session-ID"));
    // The log keeps only a prefix of the session's credential.
    EXPECT_EQ(countLog(*session), 0u);
    EXPECT_EQ(countLog("[Enroll] < Serial: C39QX1ABCDEF, Session: " + session->substr(0, 8)), 1u);
}

TEST_F(ConnectionTest, AClientStatusPollReturnsTheScriptedCommand) {
    auto& server = startServer();
    // A script line is the command, the test identifier and the command's data as JSON. The checks
    // below find the three parts in the returned object.
    server.setScript({"StartNewTest 2749 {\"images\":[\"a.png\"],\"progress\":10}"});
    auto status = idleStatus();
    status->progress = Value(int64_t(0));
    auto command = manager()->postClientStatus(status, std::string("S-2"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command(), "StartNewTest");
    EXPECT_EQ(command->testIdInteger(), 2749);
    ASSERT_TRUE(command->data());
    EXPECT_TRUE(command->data()->contains("images"));
    auto sent = server.requests("clientstatus");
    ASSERT_EQ(sent.size(), 1u);
    // A status without a current test sends null for it, while the log line below prints the same
    // absence as "(null)".
    EXPECT_EQ(sent[0].body, R"({"clientStatus":"Idle","currentTest":null,"progress":0})");
    EXPECT_EQ(countLog("[Status] > Test: (null), Status: Idle, Progress: 0%"), 1u);
    EXPECT_EQ(countLog("[Status] < Command: StartNewTest, TestId: 2749"), 1u);
    // After the script: Continue.
    command = manager()->postClientStatus(idleStatus(), std::string("S-2"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command(), "Continue");
}

// Two queries differ in their ticket: "T-42" is sent with each serial, while "IN_CURRENT_SESSION"
// is recognised and leaves the ticketNumber key out.
TEST_F(ConnectionTest, TheSessionQueryMixesEachSerialAndLeavesOutTheInSessionTicket) {
    auto& server = startServer();
    EXPECT_TRUE(manager()->postSessionExistsForSerialNumbers({"ABCDEFGHIJKL", "SHORT"}, std::string("T-42"), 5));
    EXPECT_TRUE(manager()->postSessionExistsForSerialNumbers({"ABCDEFGHIJKL"}, std::string("IN_CURRENT_SESSION"), 5));
    auto sent = server.requests("session");
    ASSERT_EQ(sent.size(), 2u);
    auto first = kestros::plist::decodeJson(sent[0].body);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 2u);
    // 52 is the 12 characters of the serial, 8 hyphens and 32 further characters. The digest test
    // further down takes the same form apart.
    EXPECT_EQ((*first)[0].getString("identifier")->size(), 52u);
    EXPECT_EQ((*first)[0].getString("ticketNumber"), "T-42");
    // The short serial keeps its place in the array with a null identifier, so the body still has
    // one entry for each serial asked about.
    EXPECT_TRUE((*first)[1]["identifier"].isNull());  // too short to mix
    auto second = kestros::plist::decodeJson(sent[1].body);
    ASSERT_TRUE(second);
    EXPECT_FALSE((*second)[0].contains("ticketNumber"));
    EXPECT_FALSE(sent[0].header("Diagnostic-Session-ID"));
    EXPECT_EQ(countLog("[Session] < Session Successful"), 2u);
}

TEST_F(ConnectionTest, AnEmptyBodyWithStatus200CountsAsSuccess) {
    auto& server = startServer();
    // All three endpoints answer without a body, which taskDidComplete turns into an empty
    // dictionary. The profile call needs nothing from it and succeeds; the status and enrolment
    // calls expect a command and an identifier, so they return none and log an error.
    for (const char* e : {"profile", "clientstatus", "enroll"}) server.setEndpointBehaviour(e, 204);
    EXPECT_TRUE(manager()->postProfile(Value::dictionary({}), std::string("S")));
    EXPECT_EQ(manager()->postClientStatus(idleStatus(), std::string("S")), nullptr);
    EXPECT_EQ(countLog("[Status] <ERROR>"), 1u);
    EXPECT_FALSE(manager()->postEnrollWithSerialNumber("C39QX1ABCDEF"));
    EXPECT_EQ(countLog("[Enroll] <ERROR>"), 1u);
}

// A 500 is a reply and not a lost network, so neither condition for a retry is met: one request,
// one error line and no call to the screen.
TEST_F(ConnectionTest, AServerErrorIsAnsweredAtOnceWithoutRetryOrScreen) {
    auto& server = startServer();
    auto screen = std::make_shared<NetworkScreen>();
    manager()->setNetworkDisconnectDelegate(screen);
    server.setEndpointBehaviour("clientstatus", 500);
    EXPECT_EQ(manager()->postClientStatus(idleStatus(), std::string("S")), nullptr);
    EXPECT_EQ(server.requests("clientstatus").size(), 1u);
    EXPECT_EQ(countLog("[ERROR] Responded with error"), 1u);
    EXPECT_TRUE(screen->calls().empty());
    // The task's record is erased before the caller is answered, so no wait is needed here.
    EXPECT_EQ(manager()->sessionManager()->sessionStorageCount(), 0u);
}

TEST_F(ConnectionTest, ARedirectIsRefusedAndItsReplyIsFinal) {
    auto& server = startServer();
    server.setEndpointBehaviour("profile", 302);
    EXPECT_FALSE(manager()->postProfile(Value::dictionary({}), std::string("S")));
    EXPECT_EQ(server.requests("profile").size(), 1u);  // the redirect was not followed
}

// The table fixes the validity rule. The status must be a dictionary whose code is a text, and the
// code "Failed" is still valid. A text response must be a known one, so "EnrollSuccess" passes and
// "Nope" does not, while a dictionary or a missing response passes.
TEST_F(ConnectionTest, RepliesThatAreNotValidAreAnsweredNone) {
    startServer();
    struct Case {
        const char* reply;
        bool valid;
    } cases[] = {
        {R"({"status":{"code":"Failed"},"response":"EnrollSuccess"})", true},
        {R"({"status":{"code":"NoError"},"response":"Nope"})", false},
        {R"({"status":{"code":"NoError"},"response":{"a":1}})", true},
        {R"({"status":{"code":"NoError"}})", true},
        {R"({"status":"NoError"})", false},
        {R"({"status":{"code":1}})", false},
        {R"([])", false},
    };
    for (const auto& c : cases) {
        auto parsed = DAConnectionUtilites::parseJSONResponseWithData(c.reply, nullptr);
        // The last row, an array, already fails in the parser; the short circuit keeps
        // isValidResponse from being asked about a missing value.
        const bool valid = parsed && DAConnectionUtilites::isValidResponse(*parsed);
        EXPECT_EQ(valid, c.valid) << c.reply;
    }
    std::optional<DAError> error;
    EXPECT_FALSE(DAConnectionUtilites::parseJSONResponseWithData("{not json", &error));
    EXPECT_TRUE(error);
}

// ----- lost network -----

TEST_F(ConnectionTest, WithTheNetworkDownAPollRetriesEveryThreeSecondsUntilItComesBack) {
    auto& server = startServer();
    auto screen = std::make_shared<NetworkScreen>();
    manager()->setNetworkDisconnectDelegate(screen);
    kestros::net::setNetworkDown(true);
    // The poll blocks its caller through all retries, so it runs on another thread while this one
    // moves the clock.
    auto poll = std::async(std::launch::async, [&] { return manager()->postClientStatus(idleStatus(), std::string("S")); });
    ReleaseOnExit<std::shared_ptr<DACommandResponse>> release{*this, poll};
    ASSERT_TRUE(waitForRetry());
    EXPECT_EQ(screen->calls(), std::vector<std::string>{"displayNetworkRequired"});
    // Nothing before 3 s.
    clock().advance(2900ms);
    // A real pause, so that a retry sent too early would have time to fail and log a second error
    // before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(countLog("[ERROR] Responded with error"), 1u);
    // 2900 + 100 ms reach the 3 s delay exactly, which lets the second attempt go.
    clock().advance(100ms);
    ASSERT_TRUE(waitForLog("[ERROR] Responded with error", 2));
    // The timer lowers the count before it sends again. Once the second error is logged, a count
    // above zero must therefore belong to the next retry, and the clock can move on from there.
    ASSERT_TRUE(waitForRetry());
    // Attempts 3 and 4 fail at 6 s and 9 s. With the next steps of 1 s and 2 s the clock reaches
    // 12 s, when attempt 5 finds the network up.
    for (size_t attempt = 3; attempt <= 4; ++attempt) {
        clock().advance(3s);
        ASSERT_TRUE(waitForLog("[ERROR] Responded with error", attempt));
        ASSERT_TRUE(waitForRetry());
    }
    EXPECT_TRUE(server.requests().empty());
    // Back after 10 s: the next attempt goes through and clears the screen.
    clock().advance(1s);
    kestros::net::setNetworkDown(false);
    clock().advance(2s);
    ASSERT_EQ(poll.wait_for(20s), std::future_status::ready);
    auto command = poll.get();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command(), "Continue");
    EXPECT_EQ(server.requests("clientstatus").size(), 1u);
    auto calls = screen->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "displayNetworkRequired");
    EXPECT_EQ(calls.back(), "hideNetworkRequired");
    // One call for each of the four failed attempts; the screen is told again on every failure,
    // not just the first.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "displayNetworkRequired"), 4);
}

// setDeviceNetworkDown stores the switch as a file under the device root and isNetworkDown reports
// it, so the state is visible outside the process that set it.
TEST_F(ConnectionTest, TheNetworkSwitchOfAnotherProcessIsTheFlagFile) {
    EXPECT_FALSE(kestros::net::isNetworkDown());
    ASSERT_TRUE(kestros::net::setDeviceNetworkDown(true));
    EXPECT_TRUE(std::filesystem::exists(kestros::root::path(kestros::net::kNetworkDownFlagPath)));
    EXPECT_TRUE(kestros::net::isNetworkDown());
    ASSERT_TRUE(kestros::net::setDeviceNetworkDown(false));
    EXPECT_FALSE(kestros::net::isNetworkDown());
}

// ----- uploads -----

TEST_F(ConnectionTest, AnUploadCarriesItsHeadersAndIsDeletedOnlyAfterSuccess) {
    // Gives the server a directory for uploads, so the stored file itself can be compared with
    // what was sent.
    DiagnosticsServer::Options options;
    options.uploadsDirectory = (root() / "uploads").string();
    std::filesystem::create_directories(options.uploadsDirectory);
    auto& server = startServer(options);
    const std::string bytes(200000, 'z');
    const auto path = writeFile("/tmp/VQT2/com.quillon.behaviorscan.AB12CD34", bytes);
    const auto md5 = DAConnectionUtilites::MD5ForFilePath(path);
    ASSERT_TRUE(md5);
    // The promise is shared because the callback must be copyable, which a promise is not. The
    // callback's reference also keeps it valid if the wait below runs out and the test returns
    // first.
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    manager()->postFilePath(path, "1", "1", Value(int64_t(3743)), "com.quillon.behaviorscan.AB12CD34", std::string("S-9"),
                            [done](bool ok) { done->set_value(ok); });
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    // The test identifier and the file name form the endpoint: results/3743/data/ and then the
    // name.
    auto sent = server.requests("results/3743/data/com.quillon.behaviorscan.AB12CD34");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].header("VQT-file-sequence"), "1");
    EXPECT_EQ(*sent[0].header("VQT-total-files"), "1");
    EXPECT_EQ(*sent[0].header("VQT-file-MD5"), *md5);
    EXPECT_EQ(*sent[0].header("VQT-file-size"), "200000");
    EXPECT_EQ(*sent[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(*sent[0].header("Diagnostic-Session-ID"), "S-9");
    // Size and digest are those of the body the server received, so the headers are checked
    // against the data and not just against each other.
    EXPECT_EQ(sent[0].bodySize, bytes.size());
    EXPECT_EQ(sent[0].bodyMD5, *md5);
    // The server keeps the upload whole.
    EXPECT_EQ(sent[0].uploadFile, options.uploadsDirectory + "/3743-com.quillon.behaviorscan.AB12CD34");
    EXPECT_EQ(DAConnectionUtilites::MD5ForFilePath(sent[0].uploadFile), md5);
    // The completion runs before the file goes: wait for the removal.
    for (int i = 0; i < 400 && std::filesystem::exists(path); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(std::filesystem::exists(path));

    // A failed upload keeps its file.
    server.setEndpointBehaviour("results/3743/data/kept.cpio.gz", 500);
    const auto kept = writeFile("/tmp/VQT2/kept.cpio.gz", "abc");
    auto failed = std::make_shared<std::promise<bool>>();
    auto failure = failed->get_future();
    manager()->postFilePath(kept, "1", "1", Value(int64_t(3743)), "kept.cpio.gz", std::string("S-9"),
                            [failed](bool ok) { failed->set_value(ok); });
    ASSERT_EQ(failure.wait_for(20s), std::future_status::ready);
    // The 500 makes the upload fail, and a failed upload must leave its file so that the data is
    // not lost.
    EXPECT_FALSE(failure.get());
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST_F(ConnectionTest, AnUploadWithTheNetworkDownAsksForWiFi) {
    startServer();
    auto screen = std::make_shared<NetworkScreen>();
    manager()->setNetworkDisconnectDelegate(screen);
    const auto path = writeFile("/tmp/VQT2/upload.bin", "data");
    kestros::net::setNetworkDown(true);
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    manager()->postFilePath(path, "1", "1", Value(int64_t(3743)), "upload.bin", std::nullopt,
                            [done](bool ok) { done->set_value(ok); });
    // Lets the upload end even if an assertion below returns early, while the network is still
    // down.
    ReleaseOnExit<bool> release{*this, result};
    ASSERT_TRUE(waitForRetry());
    // Waited for and not read at once, because the screen may be told on another thread.
    EXPECT_TRUE(screen->waitFor("displayWiFiRequired"));
    kestros::net::setNetworkDown(false);
    clock().advance(3s);
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(screen->waitFor("hideWiFiRequired"));
    // An upload must ask for Wi-Fi alone; a single call about the plain network screen fails the
    // test.
    for (const auto& c : screen->calls()) EXPECT_TRUE(c == "displayWiFiRequired" || c == "hideWiFiRequired") << c;
}

// ----- trust -----

TEST_F(ConnectionTest, ACertificateOffThePinIsRefusedBeforeAnyBodyIsSent) {
    auto& server = startServer();
    // This second server lends only its key. Its pin is valid in form but does not match the
    // certificate that the contacted server presents.
    DiagnosticsServer other({});
    ASSERT_TRUE(other.ok());
    pointAt(server, other.pin());  // the pin names another server's key
    EXPECT_FALSE(manager()->postProfile(Value::dictionary({{"secret", "profile"}}), std::string("S")));
    EXPECT_EQ(countLog("Server cert validity check failed!"), 1u);
    // No request arrived at all, so the challenge was refused before the profile left the device.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConnectionTest, TheTestServersRootIsPinnedToItsOwnKey) {
    auto& server = startServer();
    // Without the internal-build answer the server preference below would be ignored and the
    // production pins would judge the connection.
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    DASetPreference(kDAServerKey, Value(int64_t(2)));
    DASetPreference(kDAIntegrationServerHostKey, Value(server.host()));
    DAConnectionUtilites::resetForTesting();
    ASSERT_EQ(DAConnectionUtilites::rootOfTrust(), 2u);
    // No test pin: refused.
    EXPECT_FALSE(manager()->postProfile(Value::dictionary({}), std::string("S")));
    EXPECT_EQ(countLog("Server cert validity check failed!"), 1u);
    // Given as an array here, while pointAt sets a single text; both forms of the preference are
    // accepted.
    DASetPreference(kDATestServerPinnedKeysKey, Value::array({Value(server.pin())}));
    // The pins were read during the refused request. Without this reset the new preference would
    // go unseen and the second request would be refused too.
    DAConnectionUtilites::resetForTesting();
    DASessionManager::resetForTesting();
    DAConnectionManager::resetForTesting();
    EXPECT_TRUE(manager()->postProfile(Value::dictionary({}), std::string("S")));
    // The answer would otherwise stay set for the tests that follow and change their choice of
    // server.
    kestros::device::clearAnswersForTests();
}

// ----- lifetimes and the edges of a connection -----

TEST_F(ConnectionTest, ACancelBetweenTheTaskAndItsRecordStillAnswersTheCaller) {
    auto& server = startServer();
    // The session goes (the app ends) just after the task was made.
    DASessionManager::setTaskCreatedHookForTesting([](kestros::net::URLSession& s) { s.invalidateAndCancel(); });
    auto done = std::make_shared<std::promise<std::shared_ptr<DACommandResponse>>>();
    auto result = done->get_future();
    // A detached thread and not std::async: if the answer never came, the async future's
    // destructor would block the test for good. The thread shares ownership of the promise and the
    // manager, so it touches nothing the test has destroyed.
    std::thread([done, m = manager()] { done->set_value(m->postClientStatus(idleStatus(), std::string("S"))); }).detach();
    const bool answered = result.wait_for(10s) == std::future_status::ready;
    // Removed before the assertions, because a failing ASSERT returns at once and would leave the
    // hook to cancel the sessions of later tests.
    DASessionManager::setTaskCreatedHookForTesting(nullptr);
    ASSERT_TRUE(answered);
    EXPECT_EQ(result.get(), nullptr);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(manager()->sessionManager()->sessionStorageCount(), 0u);
}

TEST_F(ConnectionTest, ARetriedConnectionGivesUpAfter199Retries) {
    auto& server = startServer();
    kestros::net::setNetworkDown(true);
    auto connection = std::make_shared<DAClientStatusConnection>(idleStatus()->dictionary(), std::string("S"));
    connection->setRetryOnNetworkDisconnected(true);
    // Starts two failures short of the limit. The first failure makes the count 199, which is
    // below 200 and schedules a retry; the second makes it 200 and ends the attempts.
    connection->setNetworkDisconnectedRetryCount(198);
    auto done = std::make_shared<std::promise<bool>>();
    auto answered = done->get_future();
    connection->setDidReceiveResponse(
        [done](std::optional<Value> response, std::optional<DAError>) { done->set_value(response.has_value()); });
    // Goes straight to the session manager, so the retry switch and the count are the ones set
    // above.
    manager()->sessionManager()->addConnection(connection);
    ReleaseOnExit<bool> release{*this, answered};
    // The first attempt fails: retry 199 is scheduled.
    ASSERT_TRUE(waitForRetry());
    EXPECT_EQ(countLog("[ERROR] Responded with error"), 1u);
    clock().advance(3s);
    // It fails too, and that was the last.
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(answered.get());
    EXPECT_EQ(countLog("[ERROR] Responded with error"), 2u);
    EXPECT_EQ(connection->networkDisconnectedRetryCount(), 200);
    EXPECT_EQ(manager()->sessionManager()->pendingRetryCount(), 0u);
    // Another full delay passes to show that nothing was left scheduled after the last attempt;
    // the error count must stay at two.
    clock().advance(3s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(countLog("[ERROR] Responded with error"), 2u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConnectionTest, AResultThatIsNotJsonIsAFailedSendWithoutARequest) {
    auto& server = startServer();
    auto result = DATestResult::resultsWithPredicates(Value::null(), 2749);
    // JSON has no form for NaN, so the body cannot be written and the connection has no request.
    // addConnection then answers none at once, without making a task.
    result->setData(Value::dictionary({{"level", Value(std::nan(""))}}));
    auto sent = std::async(std::launch::async, [&] { return manager()->postTestResults(result, std::string("S")); });
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(sent.get());
    EXPECT_TRUE(capture_->contains(" [INVALID_JSON_DATA]"));
    EXPECT_TRUE(capture_->contains("[Test Results] <ERROR>"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConnectionTest, AnEndpointThatIsNoAddressIsAFailedSendWithoutARequest) {
    auto& server = startServer();
    // The space keeps the joined text from parsing as an address, so the builder returns none. The
    // upload below meets the same case through the file name.
    EXPECT_FALSE(DAConnectionUtilites::postRequestForEndpoint("results/1/data/bad name", std::nullopt));
    const auto path = writeFile("/tmp/VQT2/odd.bin", "data");
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    manager()->postFilePath(path, "1", "1", Value(int64_t(3743)), "bad name", std::string("S"),
                            [done](bool ok) { done->set_value(ok); });
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(capture_->contains("[ERROR] Endpoint is not a usable address: results/3743/data/bad name", kDALogError));
    EXPECT_TRUE(server.requests().empty());
    // The send failed before any transfer, and the file is kept just as after a refused upload.
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ConnectionTest, TheProfileTextIsLoggedOnlyAtDebugLevel) {
    startServer();
    ASSERT_TRUE(manager()->postProfile(Value::dictionary({{"serialNumber", "C39QX1PROFILE"}}), std::string("S")));
    EXPECT_TRUE(capture_->contains("C39QX1PROFILE", kDALogDebug));
    // Looks at the level of every line that holds the serial, so a second copy of the text logged
    // at another level fails the test too.
    for (const auto& line : capture_->lines()) {
        if (line.message.find("C39QX1PROFILE") != std::string::npos) {
            EXPECT_EQ(line.level, kDALogDebug) << line.message;
        }
    }
}

TEST_F(ConnectionTest, AnInvalidReplyIsLoggedWithoutTheWholeSessionIdentifier) {
    auto& server = startServer();
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The raw literal ends with the opening quote of the identifier, and the last piece closes
    // both the quote and the object. An unknown response text makes the reply parse but fail the
    // validity rule, which leads to the error line that prints the body.
    server.setEndpointReply("enroll", R"({"status":{"code":"Bad"},"response":"x","sessionId":")" + id + "\"}");
    EXPECT_FALSE(manager()->postEnrollWithSerialNumber("C39QX1ABCDEF"));
    EXPECT_TRUE(capture_->contains("[ERROR] Server response invalid: ", kDALogError));
    // bodyText cuts the 32 characters to the first eight and adds three dots.
    EXPECT_TRUE(capture_->contains("01234567..."));
    EXPECT_EQ(countLog(id), 0u);
}

TEST_F(ConnectionTest, InvalidatingOrReplacingTheSessionAnswersEveryCallAndEndsItsWorkers) {
    // A server that takes the connection and never answers.
    std::atomic<bool> release{false};
    // Declared after the release flag, so the listener, whose handler reads the flag by reference,
    // is destroyed first.
    kestros::testing::LoopbackListener silent;
    silent.start([&](int fd) {
        while (!release) std::this_thread::sleep_for(5ms);
        ::close(fd);
    });
    DASetPreference(kDAProductionServerHostKey, Value("127.0.0.1:" + std::to_string(silent.port())));
    DAConnectionUtilites::resetForTesting();
    DASessionManager::resetForTesting();
    DAConnectionManager::resetForTesting();

    // Replaced (tests): the old session's call is answered before the old manager goes.
    auto first = std::async(std::launch::async, [&] { return manager()->postClientStatus(idleStatus(), std::string("S")); });
    // In flight: connected, the handshake unanswered.
    while (manager()->sessionManager()->sessionStorageCount() == 0) std::this_thread::sleep_for(2ms);
    // The record shows that the task exists; the pause gives its worker time to connect and start
    // waiting for the handshake.
    std::this_thread::sleep_for(100ms);
    // Replacing the shared manager invalidates the old session and waits for its workers, so the
    // blocked first call gets its answer, none.
    DASessionManager::resetForTesting();
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), nullptr);

    // Invalidated (the app ends): when it returns, no worker runs and the caller has its answer.
    DAConnectionManager::resetForTesting();
    auto second = std::async(std::launch::async, [&] { return manager()->postClientStatus(idleStatus(), std::string("S")); });
    // In flight: connected, the handshake unanswered.
    while (manager()->sessionManager()->sessionStorageCount() == 0) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(100ms);
    manager()->cancelAndInvalidateConnections();
    auto session = manager()->sessionManager()->session();
    // A wait of 0 ms only asks for the state: the workers must already have ended when
    // cancelAndInvalidateConnections returned.
    EXPECT_TRUE(session->waitForTasks(0ms));
    EXPECT_TRUE(session->tasks().empty());
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), nullptr);
    // The handler loops until this is set, so it must come before the listener is stopped.
    release = true;
    silent.stop();
}

// ----- the strings table -----

TEST_F(ConnectionTest, TheStringsTableIsStoredOnlyWithItsRightDigest) {
    auto& server = startServer();
    const std::string table = "\"WAITING_FOR_TESTS\" = \"Odotetaan\";\n";
    // The server sends the table with its matching digest until setAssetDigest says otherwise:
    // false gives a wrong digest and none leaves the header out.
    server.setAsset("strings", table);
    manager()->downloadLocalizationBundle();
    const auto path = DADownloadedStringsTablePath();
    std::ifstream in(path);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, table);
    EXPECT_EQ(countLog("[Localization] < Localization Download Successful"), 1u);
    // A wrong digest leaves the earlier file in place; so does a missing one.
    server.setAsset("strings", "\"WAITING_FOR_TESTS\" = \"Other\";\n");
    server.setAssetDigest("strings", false);
    manager()->downloadLocalizationBundle();
    EXPECT_EQ(countLog("[ERROR] File download MD5 comparison failed for file:"), 1u);
    server.setAssetDigest("strings", std::nullopt);
    manager()->downloadLocalizationBundle();
    EXPECT_EQ(countLog("[ERROR] File download MD5 key not found"), 1u);
    // Read again from disk. Both refusals happen before downloadDidFinish removes the old file, so
    // the first table must still be there unchanged.
    std::ifstream again(path);
    std::string still((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(still, table);
}

TEST_F(ConnectionTest, TheStringsDownloadGivesUpAfterFiveSeconds) {
    // A server that takes the connection and never answers.
    std::atomic<bool> release{false};
    // Counts accepted connections, so the test moves the clock only once the download is really in
    // flight.
    std::atomic<int> connections{0};
    kestros::testing::LoopbackListener silent;
    silent.start([&](int fd) {
        ++connections;
        while (!release) std::this_thread::sleep_for(5ms);
        ::close(fd);
    });
    DASetPreference(kDAProductionServerHostKey, Value("127.0.0.1:" + std::to_string(silent.port())));
    DAConnectionUtilites::resetForTesting();
    // Taken from the process clock, the one that the test advances, so the time measured is the
    // simulated wait and not the few real milliseconds.
    const auto started = kestros::time::monotonicNanoseconds();
    auto download = std::async(std::launch::async, [&] { manager()->downloadLocalizationBundle(); });
    while (connections == 0) std::this_thread::sleep_for(2ms);
    // The wait is on the process clock: move it a second at a time until the call returns.
    for (int i = 0; i < 100 && download.wait_for(20ms) != std::future_status::ready; ++i) clock().advance(1s);
    ASSERT_EQ(download.wait_for(0s), std::future_status::ready);
    const auto waited = kestros::time::monotonicNanoseconds() - started;
    // The download must not give up before 5 s. The upper bound leaves room for the clock moving
    // in whole seconds, which can overshoot the limit before the waiting thread wakes.
    EXPECT_GE(waited, 5'000'000'000);
    EXPECT_LE(waited, 7'000'000'000);
    EXPECT_EQ(countLog("[Localization] <ERROR> Timeout"), 1u);
    manager()->cancelAndInvalidateConnections();
    release = true;
    silent.stop();
}

TEST_F(ConnectionTest, AStringsDownloadWithoutNetworkFailsAtOnce) {
    startServer();
    kestros::net::setNetworkDown(true);
    // Not retried: the failure answers at once.
    manager()->downloadLocalizationBundle();
    // The first count matches any localization error and the second just the timeout, so together
    // they show one failure that did not come from waiting out the limit.
    EXPECT_EQ(countLog("[Localization] <ERROR>"), 1u);
    EXPECT_EQ(countLog("[Localization] <ERROR> Timeout"), 0u);
}

// ----- the server choice and the builders -----

TEST_F(ConnectionTest, TheServerChoiceFollowsThePreferenceOnlyInAnInternalBuild) {
    // Each row pairs the preferences with the expected base address and root of trust. Server 2 in
    // a build that is not internal, server 5 with a missing, clear-text or unparsable custom
    // address, and the unknown server 9 all end at production with root 0.
    struct Case {
        std::optional<int64_t> server;
        std::optional<std::string> custom;
        bool internal;
        std::string url;
        unsigned root;
    } cases[] = {
        {std::nullopt, std::nullopt, false, "https://prod.example/handros/v1.2/", 0},
        {2, std::nullopt, false, "https://prod.example/handros/v1.2/", 0},
        {1, std::nullopt, true, "https://uat.example/handros/v1.2/", 1},
        {3, std::nullopt, true, "https://qa.example/handros/v1.2/", 2},
        {4, std::nullopt, true, "https://dev.example/", 2},
        {5, std::nullopt, true, "https://prod.example/handros/v1.2/", 0},
        {5, std::string("https://custom.example/base/"), true, "https://custom.example/base/", 2},
        {5, std::string("http://clear.example/base/"), true, "https://prod.example/handros/v1.2/", 0},
        {5, std::string("not an address"), true, "https://prod.example/handros/v1.2/", 0},
        {9, std::nullopt, true, "https://prod.example/handros/v1.2/", 0},
    };
    DASetPreference(kDAProductionServerHostKey, Value("prod.example"));
    DASetPreference(kDAAcceptanceServerHostKey, Value("uat.example"));
    DASetPreference(kDAQAServerHostKey, Value("qa.example"));
    DASetPreference(kDADevelopmentServerHostKey, Value("dev.example"));
    for (const auto& c : cases) {
        kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));
        // An unset case passes none, so the value of the row before does not carry over.
        DASetPreference(kDAServerKey, c.server ? std::optional<Value>(Value(*c.server)) : std::nullopt);
        DASetPreference(kDACustomServerURLKey, c.custom ? std::optional<Value>(Value(*c.custom)) : std::nullopt);
        DAConnectionUtilites::resetForTesting();
        EXPECT_EQ(DAConnectionUtilites::serverURL().text, c.url) << c.url;
        EXPECT_EQ(DAConnectionUtilites::rootOfTrust(), c.root) << c.url;
    }
    // Server 4: endpoints directly under the host.
    kestros::device::setAnswerForTests("InternalBuild", Value(true));
    DASetPreference(kDAServerKey, Value(int64_t(4)));
    DAConnectionUtilites::resetForTesting();
    // Server 4 has no /handros/v1.2/ part, so the endpoint follows the host directly.
    EXPECT_EQ(DAConnectionUtilites::getRequestForEndpoint("assets/strings", std::nullopt)->url.text,
              "https://dev.example/assets/strings");
    kestros::device::clearAnswersForTests();
}

TEST_F(ConnectionTest, AcceptLanguageWeighsAtMostSixLanguages) {
    kestros::bundle::setPreferredLanguages({"en"});
    EXPECT_EQ(DAConnectionUtilites::acceptLanguage(), "en;q=1");
    // Eight languages go in and six come out. The weight drops by 0.1 at each place, from 1 to
    // 0.5, and g and h are left out.
    kestros::bundle::setPreferredLanguages({"a", "b", "c", "d", "e", "f", "g", "h"});
    EXPECT_EQ(DAConnectionUtilites::acceptLanguage(), "a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5");
}

TEST_F(ConnectionTest, DigestsJsonAndTheSerialMix) {
    const auto empty = writeFile("/tmp/empty", "");
    // An empty file has a digest, that of no bytes, while empty data in memory gives none two
    // lines down. A missing file gives none as well.
    EXPECT_EQ(DAConnectionUtilites::MD5ForFilePath(empty), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DAConnectionUtilites::MD5ForFilePath(kestros::root::path("/tmp/missing")), std::nullopt);
    EXPECT_EQ(DAConnectionUtilites::MD5ForData(""), std::nullopt);
    EXPECT_EQ(DAConnectionUtilites::MD5ForData("abc"), "900150983cd24fb0d6963f7d28e17f72");

    std::optional<DAError> error;
    EXPECT_EQ(DAConnectionUtilites::jsonSerializeObject(Value::dictionary({{"x", Value(std::nan(""))}}), &error), "");
    ASSERT_TRUE(error);
    // A value that cannot be written gives an empty text and this error. Callers that pass no
    // error pointer, as below, see just the empty text.
    EXPECT_TRUE(error->is(kDAInvalidJSONErrorDomain, -1));
    EXPECT_EQ(countLog(" [INVALID_JSON_DATA] Bad json data:"), 1u);
    // The value itself could be written, but only a dictionary or an array is accepted at the top
    // level.
    EXPECT_EQ(DAConnectionUtilites::jsonSerializeObject(Value("text"), nullptr), "");
    EXPECT_EQ(DAConnectionUtilites::jsonSerializeObject(Value::dictionary({{"d", Value::date(0)}}), nullptr), "");
    EXPECT_EQ(DAConnectionUtilites::jsonSerializeObject(Value::array({Value(int64_t(1)), Value::null()}), nullptr), "[1,null]");

    // Eleven characters are too few; twelve are needed to fill the four groups of three checked
    // below.
    EXPECT_EQ(DAConnectionUtilites::uuidHashFromString(std::string("ABCDEFGHIJK")), std::nullopt);
    auto mixed = DAConnectionUtilites::uuidHashFromString(std::string("ABCDEFGHIJKL"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->size(), 52u);
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the last character, so the part after the final hyphen is stored too.
    for (size_t i = 0; i <= mixed->size(); ++i)
        if (i == mixed->size() || (*mixed)[i] == '-') {
            parts.push_back(mixed->substr(start, i - start));
            start = i + 1;
        }
    ASSERT_EQ(parts.size(), 9u);
    // ABCDEFGHIJKL is cut into threes and placed in the order third, first, fourth, second. The
    // five even positions are not compared.
    EXPECT_EQ(parts[1], "GHI");
    EXPECT_EQ(parts[3], "ABC");
    EXPECT_EQ(parts[5], "JKL");
    EXPECT_EQ(parts[7], "DEF");
}

TEST_F(ConnectionTest, DisconnectionErrorsAreTheTwoNetworkCodes) {
    using kestros::Error;
    // taskDidComplete retries only when this answers true: -1009 and -1005 do, while -1001 or no
    // error sends the failure back to the caller at once.
    EXPECT_TRUE(DAConnectionUtilites::didEncounterNetworkDisconnectionError(Error(kestros::net::kURLErrorDomain, -1009)));
    EXPECT_TRUE(DAConnectionUtilites::didEncounterNetworkDisconnectionError(Error(kestros::net::kURLErrorDomain, -1005)));
    EXPECT_FALSE(DAConnectionUtilites::didEncounterNetworkDisconnectionError(Error(kestros::net::kURLErrorDomain, -1001)));
    EXPECT_FALSE(DAConnectionUtilites::didEncounterNetworkDisconnectionError(std::nullopt));
}

}  // namespace
}  // namespace diagnostics

namespace diagnostics {
namespace {

// The asset manager's transport, as the asset manager hears it.
class AssetEvents final : public DAAssetDownloadEvents {
public:
    // The file is read inside the callback and its bytes kept, so the checks do not depend on the
    // file still existing later.
    void didFinishDownloadingToFile(const std::filesystem::path& file, const std::map<std::string, std::string>& headers) override {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        {
            std::lock_guard lock(mutex);
            this->bytes = bytes;
            this->headers = headers;
        }
        // Called with the lock released, so the function may itself use this object's locked
        // members.
        if (afterFile) afterFile();
    }
    void didCompleteWithError(const std::optional<DAError>& error) override {
        std::lock_guard lock(mutex);
        this->error = error;
        completed = true;
        done.notify_all();
    }
    // Waits for completion and not for the file, so it also returns when the download failed and
    // no file came.
    bool wait() {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, 20s, [&] { return completed; });
    }
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    // None means that no file was delivered, which an empty text could not tell from an empty
    // file.
    std::optional<std::string> bytes;
    std::map<std::string, std::string> headers;
    std::optional<DAError> error;
    std::function<void()> afterFile;  // runs on the delegate's queue once the file is read
};

TEST_F(ConnectionTest, TheAssetTransportDownloadsWithTheSessionHeaderAndThePin) {
    auto& server = startServer();
    server.setAsset("button.png", "PNG-bytes");
    DAAssetDownloadRequest request;
    request.url = DAAssetManagerDefaultServerURL() + "assets/button.png";
    request.sessionID = "S-7";
    auto events = std::make_shared<AssetEvents>();
    DAAssetManagerDefaultTransport()(request, events);
    ASSERT_TRUE(events->wait());
    EXPECT_FALSE(events->error);
    EXPECT_EQ(events->bytes, "PNG-bytes");
    EXPECT_EQ(events->headers["VQT-file-MD5"], *DAConnectionUtilites::MD5ForData("PNG-bytes"));
    auto sent = server.requests("assets/button.png");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].header("Diagnostic-Session-ID"), "S-7");
    EXPECT_FALSE(sent[0].header("User-Agent"));  // a plain GET, without the standard headers

    // Off the pin: cancelled before the request goes out.
    DiagnosticsServer other({});
    pointAt(server, other.pin());
    auto refused = std::make_shared<AssetEvents>();
    DAAssetManagerDefaultTransport()(request, refused);
    ASSERT_TRUE(refused->wait());
    EXPECT_TRUE(refused->error);
    // The completion carried an error and no file callback came before it.
    EXPECT_FALSE(refused->bytes);
    EXPECT_EQ(countLog("Server cert validity check failed!"), 1u);
    // Still the one request from the first download: the refused one never reached the server.
    EXPECT_EQ(server.requests("assets/button.png").size(), 1u);
}

// The session and its delegate go once the download is over even when the completion never
// reaches the delegate (its queue torn down with the block in it, as at a test's or the
// process's end): the asset events they held are released.
TEST_F(ConnectionTest, AnAssetDownloadWhoseCompletionIsDroppedStillReleasesItsSession) {
    auto& server = startServer();
    server.setAsset("button.png", "PNG-bytes");
    DAAssetDownloadRequest request;
    request.url = DAAssetManagerDefaultServerURL() + "assets/button.png";
    // Queue work runs only when this thread drains it.
    kestros::dispatch::useManualScheduler();
    auto events = std::make_shared<AssetEvents>();
    // The session's queue holds what comes after the file: the completion waits in it.
    events->afterFile = [] { kestros::dispatch::Queue::current()->suspend(); };
    // Watches the events without owning them. After the test drops its own reference below,
    // whoever still holds them is part of the download.
    std::weak_ptr<AssetEvents> watched = events;
    DAAssetManagerDefaultTransport()(request, events);
    events.reset();
    auto hasFile = [&] {
        auto e = watched.lock();
        if (!e) return false;
        std::lock_guard lock(e->mutex);
        return e->bytes.has_value();
    };
    // Queue blocks run on this thread through drain(), while the transfer goes on elsewhere, so
    // the loop alternates between draining and short real waits, up to about 20 s.
    for (int i = 0; i < 4000 && !hasFile(); ++i) {
        kestros::dispatch::drain();
        if (!hasFile()) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(hasFile());
    {
        // This strong reference must end with its block; kept any longer, it would hold the events
        // alive and the wait for their release below could not succeed.
        auto e = watched.lock();
        std::lock_guard lock(e->mutex);
        EXPECT_FALSE(e->completed);
    }
    // What the session's queue holds is dropped unrun, again for what the worker posts next.
    for (int i = 0; i < 1000 && !watched.expired(); ++i) {
        // Repeated because the worker may post another block after a reset; each pass drops what
        // is queued by then.
        kestros::dispatch::resetForTests();
        if (!watched.expired()) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(watched.expired());
    // Restores threaded queues, which the other tests rely on.
    kestros::dispatch::useThreads();
}

// The server's certificate as the challenge carries it.
std::vector<uint8_t> certificateDer(const DiagnosticsServer& server) {
    // The text is kept in a local because the memory BIO reads it in place and does not copy it.
    auto pem = server.certificatePem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!x) return {};
    // With a null target i2d_X509 just returns the length needed. The second call writes the bytes
    // and moves the pointer it is given, hence the separate p.
    std::vector<uint8_t> der(static_cast<size_t>(i2d_X509(x, nullptr)));
    unsigned char* p = der.data();
    i2d_X509(x, &p);
    X509_free(x);
    return der;
}

TEST_F(ConnectionTest, OnlyTheAcceptanceRootAdmitsTheAcceptancePins) {
    auto& server = startServer();
    DiagnosticsServer other({});
    ASSERT_TRUE(other.ok());
    const auto der = certificateDer(server);
    ASSERT_FALSE(der.empty());
    // The contacted server's key is listed under the acceptance pins alone, and the other two
    // lists hold a different key. Root 1 reads the acceptance list as well and so trusts the
    // certificate, while roots 0 and 2 find no match.
    DASetPreference(kDAServerPinnedKeysKey, Value(other.pin()));
    DASetPreference(kDAAcceptancePinnedKeysKey, Value::array({Value(server.pin())}));
    DASetPreference(kDATestServerPinnedKeysKey, Value(other.pin()));
    DAConnectionUtilites::resetForTesting();
    kestros::net::ProtectionSpace space;
    space.host = "127.0.0.1";
    space.serverTrust = {der};
    const struct {
        unsigned root;
        bool trusted;
    } cases[] = {{0, false}, {1, true}, {2, false}};
    for (const auto& c : cases)
        EXPECT_EQ(DAConnectionUtilites::trustIsValidWithProtectionSpace(&space, c.root), c.trusted) << c.root;
}

TEST_F(ConnectionTest, PinnedTrustNeedsAPinnedKeyAndTheRightHost) {
    auto& server = startServer();
    const auto der = certificateDer(server);
    ASSERT_FALSE(der.empty());
    // Shows that the pin the server reports is the one computed from its certificate, so a refusal
    // in the table below comes from that row's own change.
    EXPECT_EQ(kestros::security::keyPin(der), server.pin());
    // The first two rows are trusted, and each later row spoils one thing: the host, the pin, the
    // list of pins, the chain, or the certificate's bytes. A pinned key alone is not enough when
    // the host does not match.
    struct Case {
        std::vector<std::vector<uint8_t>> chain;
        std::vector<std::string> pins;
        std::string host;
        bool trusted;
    } cases[] = {
        {{der}, {server.pin()}, "127.0.0.1", true},
        {{der}, {server.pin()}, "localhost", true},
        {{der}, {server.pin()}, "10.1.2.3", false},
        {{der}, {server.pin()}, "elsewhere.example", false},
        {{der}, {"AAAA"}, "127.0.0.1", false},
        {{der}, {}, "127.0.0.1", false},
        {{}, {server.pin()}, "127.0.0.1", false},
        {{{1, 2, 3}}, {server.pin()}, "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        kestros::net::ProtectionSpace space;
        space.host = c.host;
        space.serverTrust = c.chain;
        // The pins of the row are built into an array in place. An empty list stays an empty array
        // and must admit nothing.
        DASetPreference(kDAServerPinnedKeysKey, Value::array([&] {
                            std::vector<Value> v;
                            for (const auto& pin : c.pins) v.emplace_back(pin);
                            return v;
                        }()));
        DAConnectionUtilites::resetForTesting();
        EXPECT_EQ(DAConnectionUtilites::trustIsValidWithProtectionSpace(&space, 0), c.trusted && !c.pins.empty())
            << c.host << " " << c.pins.size();
    }
    // A missing protection space is refused and not passed over.
    EXPECT_FALSE(DAConnectionUtilites::trustIsValidWithProtectionSpace(nullptr, 0));
}

}  // namespace
}  // namespace diagnostics
