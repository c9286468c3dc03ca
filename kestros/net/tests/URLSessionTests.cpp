// The HTTP session's tasks against a plain-http server on loopback whose answers each test
// scripts byte for byte.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "kestros/net/URLSession.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/DiagnosticsServer.h"
#include "kestros/testing/LoopbackListener.h"

namespace kestros::net {
namespace {

using namespace std::chrono_literals;

// Answers each connection with the bytes the test gives for its request (by target); "stall"
// sends the head given and then waits for the stop.
class ScriptedServer {
public:
    using Answer = std::function<std::string(const std::string& head, const std::string& body)>;
    explicit ScriptedServer(Answer answer) : answer_(std::move(answer)) {
        listener_.start([this](int fd) { serve(fd); }, 5s);
    }
    ~ScriptedServer() {
        released_ = true;
        listener_.stop();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + path; }
    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    void release() { released_ = true; }
    static constexpr const char* kStall = "\x01stall";

private:
    void serve(int fd) {
        std::string in;
        char buf[65536];
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            in.append(buf, static_cast<size_t>(n));
        }
        const std::string head = in.substr(0, end);
        size_t length = 0;
        if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
        std::string body = in.substr(end + 4);
        while (body.size() < length) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            body.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
            bodies_.push_back(body);
        }
        std::string out = answer_(head, body);
        const bool stall = out.rfind(kStall, 0) == 0;
        if (stall) out.erase(0, std::strlen(kStall));
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        while (stall && !released_) std::this_thread::sleep_for(10ms);
        ::close(fd);
    }

    Answer answer_;
    testing::LoopbackListener listener_;
    std::atomic<bool> released_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<std::string> bodies_;
};

// Records every event; callbacks run on the worker (an inline delegate queue).
class Recorder : public URLSessionDelegate {
public:
    bool refuseRedirects = false;
    std::optional<BodyStream> (*bodyStream)() = nullptr;
    std::function<void(URLSessionTask&)> onData;

    void willPerformHTTPRedirection(URLSession&, URLSessionTask&, const URLResponse&, const URLRequest& next,
                                    RedirectCompletion completion) override {
        note("redirect");
        completion(refuseRedirects ? std::nullopt : std::optional<URLRequest>(next));
    }
    void needNewBodyStream(URLSession&, URLSessionTask&, BodyStreamCompletion completion) override {
        completion(bodyStream ? bodyStream() : std::nullopt);
    }
    void didReceiveData(URLSession&, URLSessionTask& task, const std::vector<uint8_t>& data) override {
        std::lock_guard lock(mutex);
        this->data.append(data.begin(), data.end());
        if (onData) onData(task);
    }
    void didSendBodyData(URLSession&, URLSessionTask&, int64_t, int64_t total, int64_t expected) override {
        std::lock_guard lock(mutex);
        sentTotals.push_back(total);
        this->expected = expected;
    }
    void didWriteData(URLSession&, URLSessionTask&, int64_t, int64_t total, int64_t) override {
        std::lock_guard lock(mutex);
        written = total;
    }
    void didFinishDownloadingToURL(URLSession&, URLSessionTask&, const std::filesystem::path& location) override {
        std::ifstream in(location, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::lock_guard lock(mutex);
        downloaded = s.str();
        downloadPath = location;
    }
    void didCompleteWithError(URLSession&, URLSessionTask&, const std::optional<Error>& error) override {
        std::lock_guard lock(mutex);
        completed = true;
        this->error = error;
        done.notify_all();
    }
    bool waitForCompletion() {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, 20s, [&] { return completed; });
    }
    void note(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }

    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    std::optional<Error> error;
    std::string data;
    std::vector<int64_t> sentTotals;
    int64_t expected = 0;
    int64_t written = 0;
    std::string downloaded;
    std::filesystem::path downloadPath;
    std::vector<std::string> events;
};

class URLSessionTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        setNetworkDown(false);
        recorder = std::make_shared<Recorder>();
        session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), recorder,
                                     [](std::function<void()> block) { block(); });
    }
    void TearDown() override {
        setNetworkDown(false);
        session->invalidateAndCancel();
        for (int i = 0; i < 400 && !session->tasks().empty(); ++i) std::this_thread::sleep_for(5ms);
        session.reset();
        DeviceTest::TearDown();
    }
    URLRequest request(const ScriptedServer& server, const std::string& path) {
        return *URLRequest::withURL(server.url(path));
    }

    std::shared_ptr<Recorder> recorder;
    URLSessionPtr session;
};

TEST_F(URLSessionTest, ADataTaskGathersAChunkedReply) {
    ScriptedServer server([](const std::string&, const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Kind: a\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    });
    auto req = request(server, "/a?b=1");
    req.headers = {{"Accept", "application/json"}, {"X-Order", "2"}};
    auto task = session->dataTask(req);
    task->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_FALSE(recorder->error);
    EXPECT_EQ(recorder->data, "hello world");
    ASSERT_TRUE(task->response());
    EXPECT_EQ(task->response()->statusCode, 200);
    EXPECT_EQ(task->response()->header("x-kind"), "a");
    const auto head = server.heads().at(0);
    EXPECT_EQ(head.rfind("GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
    EXPECT_LT(head.find("Accept: application/json"), head.find("X-Order: 2"));
    EXPECT_NE(head.find("Connection: close"), std::string::npos);
}

TEST_F(URLSessionTest, ADownloadReportsProgressAndHandsOverItsFile) {
    const std::string body(100000, 'd');
    ScriptedServer server([&](const std::string&, const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    });
    session->downloadTask(request(server, "/file"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_FALSE(recorder->error);
    EXPECT_EQ(recorder->downloaded, body);
    EXPECT_EQ(recorder->written, static_cast<int64_t>(body.size()));
    EXPECT_TRUE(recorder->data.empty());
    EXPECT_FALSE(std::filesystem::exists(recorder->downloadPath));  // removed after the callback
}

TEST_F(URLSessionTest, AStreamedUploadSendsItsBodyAndCountsIt) {
    ScriptedServer server([](const std::string&, const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    recorder->bodyStream = [] {
        BodyStream b;
        b.stream = std::make_unique<std::istringstream>(std::string(150000, 'u'));
        b.length = 150000;
        return std::optional<BodyStream>(std::move(b));
    };
    auto req = request(server, "/up");
    req.method = "POST";
    session->uploadTaskWithStreamedRequest(req)->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_FALSE(recorder->error);
    EXPECT_EQ(server.bodies().at(0), std::string(150000, 'u'));
    ASSERT_FALSE(recorder->sentTotals.empty());
    EXPECT_EQ(recorder->sentTotals.back(), 150000);
    EXPECT_EQ(recorder->expected, 150000);
    EXPECT_NE(server.heads().at(0).find("Content-Length: 150000"), std::string::npos);

    // No body stream: the task fails without sending.
    recorder->bodyStream = nullptr;
    recorder->completed = false;
    session->uploadTaskWithStreamedRequest(req)->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), kURLErrorCannotOpenFile);
}

TEST_F(URLSessionTest, RedirectsAreFollowedUnlessTheDelegateRefuses) {
    ScriptedServer server([](const std::string& head, const std::string&) {
        if (head.rfind("GET /old", 0) == 0) return std::string("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    });
    auto followed = session->dataTask(request(server, "/old"));
    followed->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(followed->response()->statusCode, 200);
    EXPECT_EQ(recorder->data, "new");

    recorder->refuseRedirects = true;
    recorder->completed = false;
    recorder->data.clear();
    auto refused = session->dataTask(request(server, "/old"));
    refused->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_FALSE(recorder->error);
    EXPECT_EQ(refused->response()->statusCode, 302);
    EXPECT_EQ(server.heads().size(), 3u);
}

TEST_F(URLSessionTest, TheNetworkSwitchGivesTheTwoLostNetworkErrors) {
    ScriptedServer server([](const std::string&, const std::string&) {
        return std::string(ScriptedServer::kStall) + "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    });
    // Off at the start: -1009, nothing reaches the server.
    setNetworkDown(true);
    session->dataTask(request(server, "/x"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), kURLErrorNotConnectedToInternet);
    EXPECT_TRUE(server.heads().empty());

    // Off while the reply comes: -1005.
    setNetworkDown(false);
    recorder->completed = false;
    recorder->onData = [](URLSessionTask&) { setNetworkDown(true); };
    session->dataTask(request(server, "/x"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), kURLErrorNetworkConnectionLost);
    server.release();
}

TEST_F(URLSessionTest, ACancelledOrStalledTaskEnds) {
    ScriptedServer server([](const std::string&, const std::string&) {
        return std::string(ScriptedServer::kStall) + "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    });
    auto task = session->dataTask(request(server, "/x"));
    task->resume();
    for (int i = 0; i < 400 && server.heads().empty(); ++i) std::this_thread::sleep_for(5ms);
    task->cancel();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), kURLErrorCancelled);
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);

    recorder->completed = false;
    auto req = request(server, "/x");
    req.timeoutInterval = 0.2;
    session->dataTask(req)->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), kURLErrorTimedOut);
    server.release();
}

// Default judgement of an https server: its chain must reach the device's (or the session's extra)
// anchors; the challenge carries the chain first.
class ChallengeRecorder : public Recorder {
public:
    std::optional<AuthChallengeDisposition> answer;
    size_t chainLength = 0;
    std::string host;
    void didReceiveChallenge(URLSession&, URLSessionTask&, const AuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override {
        {
            std::lock_guard lock(mutex);
            chainLength = challenge.protectionSpace.serverTrust.size();
            host = challenge.protectionSpace.host;
        }
        completion(answer.value_or(AuthChallengeDisposition::PerformDefaultHandling));
    }
};

TEST_F(URLSessionTest, AnHttpsServerIsJudgedByTheChallengeOrTheAnchors) {
    testing::DiagnosticsServer server({});
    ASSERT_TRUE(server.ok());
    const auto anchors = root() / "anchors.pem";
    std::ofstream(anchors) << server.certificatePem();
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/handros/v1.2/profile";
    struct Case {
        std::optional<AuthChallengeDisposition> answer;
        bool extraAnchors;
        std::optional<int64_t> error;
        size_t requests;
    } cases[] = {
        {std::nullopt, true, std::nullopt, 1},
        {std::nullopt, false, kURLErrorServerCertificateUntrusted, 1},
        {AuthChallengeDisposition::UseCredential, false, std::nullopt, 2},
        {AuthChallengeDisposition::CancelAuthenticationChallenge, true, kURLErrorCancelled, 2},
    };
    for (const auto& c : cases) {
        auto delegate = std::make_shared<ChallengeRecorder>();
        delegate->answer = c.answer;
        auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
        if (c.extraAnchors) configuration.extraTrustAnchorsFile = anchors.string();
        auto https = URLSession::create(configuration, delegate, [](std::function<void()> block) { block(); });
        auto req = *URLRequest::withURL(url);
        req.method = "POST";
        req.body = {'{', '}'};
        https->dataTask(req)->resume();
        ASSERT_TRUE(delegate->waitForCompletion());
        EXPECT_EQ(delegate->error ? std::optional<int64_t>(delegate->error->code()) : std::nullopt, c.error);
        EXPECT_EQ(delegate->chainLength, 1u);
        EXPECT_EQ(delegate->host, "127.0.0.1");
        // A refused server never sees the request.
        EXPECT_EQ(server.requests().size(), c.requests);
        https->invalidateAndCancel();
    }
}

TEST_F(URLSessionTest, InvalidatingAndWaitingEndsEveryWorker) {
    ScriptedServer server([](const std::string&, const std::string&) {
        return std::string(ScriptedServer::kStall) + "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    });
    session->dataTask(request(server, "/x"))->resume();
    for (int i = 0; i < 400 && server.heads().empty(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(session->waitForTasks(0ms));
    session->invalidateAndCancel();
    ASSERT_TRUE(session->waitForTasks(2s));
    // The completion came before the worker ended.
    std::lock_guard lock(recorder->mutex);
    EXPECT_TRUE(recorder->completed);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), kURLErrorCancelled);
    server.release();
}

// The delegate of the session a death test's child leaves running at its end.
std::weak_ptr<URLSessionDelegate> gEndingDelegate;

// A process that ends with a task in flight cancels it and lets its worker end before the end:
// nothing the worker holds (its session, the delegate, its TLS state) is left over, and the
// delegate hears nothing more.
TEST_F(URLSessionTest, AProcessEndingWithATaskInFlightEndsItsWorkerFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScriptedServer server([](const std::string&, const std::string&) {
                return std::string(ScriptedServer::kStall) + "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
            });
            auto delegate = std::make_shared<Recorder>();
            gEndingDelegate = delegate;
            auto ending = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate,
                                             [](std::function<void()> block) { block(); });
            delegate.reset();
            // Runs after the session's own exit step (registered before its first worker starts).
            std::atexit([] {
                auto d = std::static_pointer_cast<Recorder>(gEndingDelegate.lock());
                std::fprintf(stderr, d ? "delegate kept (heard the end: %d)\n" : "delegate released\n",
                             d && d->completed);
            });
            ending->dataTask(request(server, "/x"))->resume();
            ending->finishTasksAndInvalidate();
            for (int i = 0; i < 400 && server.heads().empty(); ++i) std::this_thread::sleep_for(5ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "delegate released");
}

TEST_F(URLSessionTest, ATaskNeverResumedHearsItsCancelWhenTheSessionIsInvalidated) {
    auto task = session->dataTask(*URLRequest::withURL("http://127.0.0.1:1/"));
    ASSERT_TRUE(task);
    session->invalidateAndCancel();
    ASSERT_TRUE(recorder->waitForCompletion());
    std::lock_guard lock(recorder->mutex);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), kURLErrorCancelled);
}

TEST_F(URLSessionTest, ADownloadNeverGoesThroughALinkedScratchFolder) {
    ScriptedServer server([](const std::string&, const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata");
    });
    const auto elsewhere = root() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(root() / "tmp");
    std::filesystem::create_directory_symlink(elsewhere, root() / "tmp/kestros-url-downloads");
    session->downloadTask(request(server, "/file"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), kURLErrorCannotCreateFile);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(recorder->downloaded.empty());
}

TEST_F(URLSessionTest, AnInvalidatedSessionMakesNoTasks) {
    session->finishTasksAndInvalidate();
    EXPECT_TRUE(session->isInvalidated());
    EXPECT_EQ(session->dataTask(*URLRequest::withURL("http://127.0.0.1:1/")), nullptr);
}

}  // namespace
}  // namespace kestros::net
