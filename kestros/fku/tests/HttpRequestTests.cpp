// The utility library's HTTP request against the loopback entitlement server over https: the
// body goes out gzipped under "Content-Encoding: gzip", headers keep their names whatever the
// case, a gzip answer comes back plain, failures and the time-out complete exactly once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "kestros/fku/HttpRequest.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/Trust.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/EntitlementServer.h"

namespace kestros::fku::Http {
namespace {

class HttpRequestTest : public testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        server_ = std::make_unique<testing::EntitlementServer>(testing::EntitlementServer::Options{
            root::path("/System/Library/Kestros/TrustAnchors.pem").string(), 0});
        ASSERT_TRUE(server_->ok());
        queue_ = dispatch::Queue::createSerial("http.test");
    }
    void TearDown() override {
        EXPECT_TRUE(HttpRequest::waitForWorkersForTests(std::chrono::seconds(20)));
        server_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // Issues the request and waits (bounded) for its completion.
    std::shared_ptr<HttpResponse> run(const std::shared_ptr<HttpRequest>& request) {
        std::mutex m;
        std::condition_variable cv;
        std::shared_ptr<HttpResponse> got;
        int calls = 0;
        request->setQueue(queue_);
        request->setCompletion([&](std::shared_ptr<HttpResponse> r) {
            std::lock_guard<std::mutex> lock(m);
            got = std::move(r);
            ++calls;
            cv.notify_all();
        });
        EXPECT_TRUE(request->issue());
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls > 0; });
        EXPECT_EQ(calls, 1);
        return got;
    }

    std::unique_ptr<testing::EntitlementServer> server_;
    dispatch::QueuePtr queue_;
};

TEST_F(HttpRequestTest, PostsGzipBodyAndReadsGzipAnswer) {
    server_->setScript([](const testing::EntitlementServer::Request&) {
        testing::EntitlementServer::Reply reply;
        reply.body = R"([{"response-id":1,"status":6000}])";
        reply.gzip = true;
        return reply;
    });
    HeaderMap headers{{"content-encoding", "gzip"}, {"Content-Type", "application/json"}, {"x-protocol-version", "2"}};
    EXPECT_EQ(headers.count("Content-Encoding"), 1u);
    auto request = HttpRequest::create(RequestType::kPost, server_->url(), headers);
    ASSERT_TRUE(request);
    const std::string json = R"([{"action-name":"getEntitlement","request-id":1}])";
    request->setBody(std::vector<uint8_t>(json.begin(), json.end()));
    auto response = run(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result, ErrorType::kCompleted);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), R"([{"response-id":1,"status":6000}])");
    auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_TRUE(seen[0].bodyWasGzip);
    EXPECT_NE(seen[0].rawBody, seen[0].body);
    EXPECT_EQ(seen[0].bodyText(), json);
    EXPECT_EQ(seen[0].header("X-Protocol-Version"), "2");
}

TEST_F(HttpRequestTest, ReportsStatusAndDroppedConnection) {
    server_->setScript([](const testing::EntitlementServer::Request& r) {
        testing::EntitlementServer::Reply reply;
        if (r.target == "/drop") reply.drop = true;
        else reply.status = 204;
        return reply;
    });
    auto noContent = run(HttpRequest::create(RequestType::kPost, server_->url("/x"), {}));
    ASSERT_TRUE(noContent);
    EXPECT_EQ(noContent->result, ErrorType::kCompleted) << noContent->statusText << " " << noContent->transportError;
    EXPECT_EQ(noContent->status, 204);
    auto dropped = run(HttpRequest::create(RequestType::kPost, server_->url("/drop"), {}));
    ASSERT_TRUE(dropped);
    EXPECT_NE(dropped->result, ErrorType::kCompleted);
    EXPECT_NE(dropped->transportError, 0);
}

// A client that hangs up before its answer is written leaves the server's write failing with
// EPIPE; the signal the kernel raises for it does not end the test process.
TEST_F(HttpRequestTest, AClientThatHangsUpDoesNotEndTheProcessThatServesIt) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const char byte = 'x';
    errno = 0;
    EXPECT_EQ(::write(fds[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
    server_->setScript([](const testing::EntitlementServer::Request&) {
        testing::EntitlementServer::Reply reply;
        reply.status = 204;
        return reply;
    });
    auto after = run(HttpRequest::create(RequestType::kPost, server_->url("/x"), {}));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 204) << "still serving";
}

// The anchors are taken from the device root in use: a later root's own server is trusted, and a
// root without the file trusts only the system's until its file is there.
TEST_F(HttpRequestTest, EachDeviceRootTakesItsOwnAnchors) {
    auto completes = [&](const testing::EntitlementServer& server) {
        auto r = run(HttpRequest::create(RequestType::kPost, server.url("/x"), {}));
        return r && r->result == ErrorType::kCompleted;
    };
    EXPECT_TRUE(completes(*server_)) << "the first root's anchors";

    const auto anchorsOf = [] { return root::path(security::kTrustAnchorsPath); };
    root::setRoot(root() / "second");
    {
        testing::EntitlementServer second({anchorsOf().string(), 0});
        ASSERT_TRUE(second.ok());
        EXPECT_TRUE(completes(second)) << "a later root's anchors";
    }

    root::setRoot(root() / "third");
    {
        testing::EntitlementServer third({"", 0});
        ASSERT_TRUE(third.ok());
        EXPECT_FALSE(completes(third)) << "no anchors file: only the system's";
        std::filesystem::create_directories(anchorsOf().parent_path());
        ASSERT_TRUE(root::writeFileAtomically(anchorsOf(), third.certificatePem()));
        EXPECT_TRUE(completes(third)) << "the file once it is there";
    }
    root::setRoot(root());
}

TEST_F(HttpRequestTest, TimesOutOnTheClockWhenTheServerNeverAnswers) {
    // A listener that never accepts: the connection waits in the backlog forever.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    auto request = HttpRequest::create(RequestType::kPost, "https://localhost:" + std::to_string(ntohs(a.sin_port)), {});
    ASSERT_TRUE(request);
    request->setTimeoutSeconds(7);
    std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<HttpResponse> got;
    request->setQueue(queue_);
    request->setCompletion([&](std::shared_ptr<HttpResponse> r) {
        std::lock_guard<std::mutex> lock(m);
        got = std::move(r);
        cv.notify_all();
    });
    ASSERT_TRUE(request->issue());
    advance(std::chrono::seconds(6));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_FALSE(got);
    }
    advance(std::chrono::seconds(2));
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return got != nullptr; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, ErrorType::kTimedOut);
    EXPECT_EQ(got->transportError, kErrorTimedOut);
    lock.unlock();
    request->cancel();
    ::close(fd);
    EXPECT_TRUE(HttpRequest::waitForWorkersForTests(std::chrono::seconds(20)));
}

TEST(HttpGzip, RoundTripsAndRefusesBrokenOrOversizeInput) {
    std::vector<uint8_t> data(10000, 'a');
    auto packed = gzipCompress(data);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), data.size());
    EXPECT_EQ(gzipDecompress(*packed, data.size()), data);
    EXPECT_FALSE(gzipDecompress(*packed, data.size() - 1));
    auto truncated = *packed;
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(gzipDecompress(truncated, 1 << 20));
    EXPECT_FALSE(gzipDecompress({'n', 'o', 't'}, 1 << 20));
    EXPECT_FALSE(HttpRequest::create(RequestType::kPost, "ftp://x/", {}));
}

}  // namespace
}  // namespace kestros::fku::Http
