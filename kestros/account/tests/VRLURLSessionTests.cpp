// Requests to the identity server over HTTPS on loopback: the request helpers' headers and the
// parameter body reach the server, its status, headers and body come back on the session's
// queue, a server outside the device's trust anchors is a transport error, and the response-data
// parser reads only dictionaries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "kestros/account/VRLDevice.h"
#include "kestros/account/VRLErrors.h"
#include "kestros/account/VRLURLSession.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/TestCertificateAuthority.h"
#include "kestros/security/Trust.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::account {
namespace {

// One TLS server thread on 127.0.0.1 answering every request with the canned answer.
class TlsServer {
public:
    struct Seen {
        std::string head;
        std::string body;
    };
    TlsServer(const security::TestLeaf& leaf, std::string answer) : answer_(std::move(answer)) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        BIO* cert = BIO_new_mem_buf(leaf.certificatePem.data(), static_cast<int>(leaf.certificatePem.size()));
        X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
        BIO_free(cert);
        BIO* key = BIO_new_mem_buf(leaf.privateKeyPem.data(), static_cast<int>(leaf.privateKeyPem.size()));
        EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        BIO_free(key);
        SSL_CTX_use_certificate(ctx_, x);
        SSL_CTX_use_PrivateKey(ctx_, k);
        X509_free(x);
        EVP_PKEY_free(k);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(m_);
        return seen_;
    }

private:
    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            timeval tv{10, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                std::string in;
                char buffer[4096];
                size_t headEnd = std::string::npos;
                size_t want = 0;
                for (;;) {
                    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
                        auto at = in.find("Content-Length: ");
                        if (at == std::string::npos) at = in.find("content-length: ");
                        want = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
                    }
                    if (headEnd != std::string::npos && in.size() >= headEnd + 4 + want) break;
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    in.append(buffer, static_cast<size_t>(n));
                }
                if (headEnd != std::string::npos) {
                    std::lock_guard<std::mutex> lock(m_);
                    seen_.push_back({in.substr(0, headEnd), in.substr(headEnd + 4)});
                }
                SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(c);
        }
    }

    std::string answer_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<Seen> seen_;
};

class VRLURLSessionTest : public testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The TLS library checks validity against the real time, so the certificates are made
        // for it.
        clock().setWall(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count());
        auto made = security::TestCertificateAuthority::create("Tallowmere Identity Test Root");
        ASSERT_TRUE(made);
        ca = std::make_unique<security::TestCertificateAuthority>(std::move(*made));
        auto issued = ca->issue({.dnsNames = {"localhost"}, .ecKey = true});
        ASSERT_TRUE(issued);
        leaf = *issued;
    }
    void trustTheTestRoot() {
        const auto anchors = root::path(security::kTrustAnchorsPath);
        std::filesystem::create_directories(anchors.parent_path());
        std::ofstream(anchors) << ca->rootPem();
    }
    struct Answer {
        std::optional<plist::Bytes> data;
        VRLHTTPURLResponsePtr response;
        std::optional<Error> error;
        bool onSessionQueue = false;
    };
    Answer run(const VRLURLRequest& request) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Answer> answer;
        VRLURLSession::sharedSession().beginDataTaskWithRequest(
            request, [&](std::optional<plist::Bytes> data, VRLHTTPURLResponsePtr response, std::optional<Error> error) {
                std::lock_guard<std::mutex> lock(m);
                answer = Answer{std::move(data), std::move(response), std::move(error),
                                VRLURLSession::sharedSession().queue()->isCurrent()};
                cv.notify_all();
            });
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }));
        return answer.value_or(Answer{});
    }

    std::unique_ptr<security::TestCertificateAuthority> ca;
    security::TestLeaf leaf;
};

TEST_F(VRLURLSessionTest, HelpersHeadersAndBodyReachTheServerAndItsAnswerComesBack) {
    trustTheTestRoot();
    device::setAnswerForTests("UniqueDeviceID", plist::Value("5a5a00112233"));
    TlsServer server(leaf,
                     "HTTP/1.1 201 Created\r\nX-Quillon-I-CK: Y2s=\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    VRLURLRequest request(server.url("/checkin"));
    request.setHTTPMethod("POST");
    request.vrl_addDeviceIDHeader();
    request.vrl_addClientInfoHeader();
    request.vrl_addAuthorizationHeaderWithHeartbeatToken("hb-token", "alt-001");
    ASSERT_TRUE(request.vrl_setBodyWithParameters(
        plist::Value::dictionary({{"Header", plist::Value::dictionary({})},
                                  {"Request", plist::Value::dictionary({{"ut", plist::Value::integer(int64_t(1))}, {"event", "liveness"}})}})));

    auto answer = run(request);
    ASSERT_FALSE(answer.error) << answer.error->description();
    ASSERT_TRUE(answer.response);
    EXPECT_TRUE(answer.onSessionQueue);
    EXPECT_EQ(answer.response->statusCode(), 201);
    EXPECT_EQ(answer.response->valueForHTTPHeaderField("x-quillon-i-ck"), "Y2s=");
    EXPECT_EQ(std::string(answer.data->begin(), answer.data->end()), "hello");

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].head.rfind("POST /checkin HTTP/1.1", 0), 0u);
    EXPECT_NE(seen[0].head.find("X-Nubo-Device-Id: 5a5a00112233"), std::string::npos);
    EXPECT_NE(seen[0].head.find("X-Nubo-Client-Info: <Watch2,4>"), std::string::npos);
    const std::string credentials = "alt-001:hb-token";
    EXPECT_NE(seen[0].head.find("Authorization: Heartbeat " +
                                security::base64Encode(std::span(reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size()))),
              std::string::npos);
    EXPECT_NE(seen[0].head.find("Content-Type: text/x-xml-plist"), std::string::npos);
    auto body = plist::decode(seen[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->getDictionary("Request")->getString("event"), "liveness");
}

// The server is another party: waiting for it must not move the device's manual clock, or a
// test's timers would fire by themselves while an exchange is under way.
TEST_F(VRLURLSessionTest, AnExchangeLeavesTheManualClockWhereItStands) {
    trustTheTestRoot();
    TlsServer server(leaf, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    const int64_t before = clock().monotonicNanoseconds();
    auto queued = run(VRLURLRequest(server.url("/queued")));
    ASSERT_FALSE(queued.error) << queued.error->description();
    auto direct = VRLURLSession::sharedSession().performSynchronously(VRLURLRequest(server.url("/direct")));
    ASSERT_FALSE(direct.error) << direct.error->description();
    EXPECT_EQ(direct.response->statusCode(), 200);
    EXPECT_EQ(clock().monotonicNanoseconds(), before);
}

TEST_F(VRLURLSessionTest, AServerOutsideTheDeviceAnchorsOrNoServerIsATransportError) {
    TlsServer server(leaf, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    for (const auto& url : {server.url("/auth/basic"), std::string("https://localhost:1/auth/basic"), std::string("not a url")}) {
        SCOPED_TRACE(url);
        auto answer = run(VRLURLRequest(url));
        ASSERT_TRUE(answer.error);
        EXPECT_TRUE(vrl_isURLLoadingError(*answer.error));
        EXPECT_FALSE(answer.response);
        EXPECT_FALSE(answer.data);
    }
    EXPECT_TRUE(server.seen().empty()) << "nothing is sent to an untrusted server";
}

TEST_F(VRLURLSessionTest, AnAnswerAboveTheCapIsRefusedNotTruncated) {
    trustTheTestRoot();
    TlsServer server(leaf, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    VRLURLSession::sharedSession().setMaximumBodyBytes(4);
    auto answer = run(VRLURLRequest(server.url("/config")));
    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(vrl_isURLLoadingError(*answer.error));
    EXPECT_FALSE(answer.response);
    EXPECT_FALSE(answer.data);
}

TEST_F(VRLURLSessionTest, TheParserReadsDictionariesOnly) {
    auto binary = plist::encodeBinary(plist::Value::dictionary({{"ec", plist::Value::integer(int64_t(0))}}));
    struct Case {
        std::string name;
        plist::Bytes bytes;
        bool dictionary;
    };
    auto text = [](const std::string& s) { return plist::Bytes(s.begin(), s.end()); };
    const Case cases[] = {
        {"xml", text("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ec</key><integer>-21669</integer></dict></plist>"), true},
        {"binary", *binary, true},
        {"json", text("{\"ec\": -1, \"em\": \"Try later\"}"), true},
        {"json array", text("[1, 2]"), false},
        {"empty", {}, false},
        {"html", text("<html><body>busy</body></html>"), false},
        {"truncated", plist::Bytes(binary->begin(), binary->begin() + 12), false},
    };
    for (const auto& c : cases) EXPECT_EQ(vrl_parseResponseData(c.bytes).has_value(), c.dictionary) << c.name;
    EXPECT_EQ(vrl_parseResponseData(cases[0].bytes)->getInt("ec"), -21669);
}

TEST_F(VRLURLSessionTest, RequestsAndResponsesCrossTheObjectInterface) {
    vrl_registerArchivableClasses();
    VRLURLRequest request("https://localhost/recallo?prs_account_nm=a%26b");
    request.setHTTPMethod("POST");
    request.vrl_addEphemeralAuthHeader();
    request.setHTTPBody({1, 2, 3});
    auto bytes = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(std::make_shared<VRLURLRequest>(request)));
    ASSERT_TRUE(bytes);
    auto back = plist::unarchive<VRLURLRequest>(*bytes, {VRLURLRequest::kClassName});
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->url(), request.url());
    EXPECT_EQ((*back)->method(), "POST");
    EXPECT_EQ((*back)->valueForHTTPHeaderField(VRLHeaderEphemeralAuth), "true");
    EXPECT_EQ((*back)->HTTPBody(), (plist::Bytes{1, 2, 3}));
    EXPECT_EQ(request.description().find("prs_account_nm"), std::string::npos);

    auto response = std::make_shared<VRLHTTPURLResponse>("https://localhost/x", 409, VRLHeaderFields{{"X-Quillon-I-AURL", "secondaryAuthURL"}});
    auto rbytes = plist::archivedData(std::static_pointer_cast<const plist::Archivable>(response));
    auto rback = plist::unarchive<VRLHTTPURLResponse>(*rbytes, {VRLHTTPURLResponse::kClassName});
    ASSERT_TRUE(rback && *rback);
    EXPECT_EQ((*rback)->statusCode(), 409);
    EXPECT_EQ((*rback)->valueForHTTPHeaderField("X-Quillon-I-AURL"), "secondaryAuthURL");
}

}  // namespace
}  // namespace kestros::account
