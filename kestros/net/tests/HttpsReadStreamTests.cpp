// The https path of the read stream against a TLS server on a thread of its own with a
// certificate made for the test: the answer arrives, and a server whose certificate is not
// trusted (or names another host) is refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <thread>

#include "kestros/net/HttpReadStream.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

// Owns the key and the certificate. Pass it by reference: a copy would free both a second time.
// Freeing null is harmless, so an unfilled one can be destroyed.
struct Credentials {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Credentials() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// A self-signed certificate for `host`.
void makeCredentials(Credentials& c, const char* host) {
    c.key = EVP_EC_gen("P-256");  // fast to make, unlike RSA
    c.cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(c.cert), 1);
    // Valid from an hour ago to an hour ahead, counted from the real clock, which leaves room for
    // small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.cert), 3600);
    X509_set_pubkey(c.cert, c.key);
    X509_NAME* name = X509_get_subject_name(c.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
    // A subject of its own: the client's trust store finds issuers by subject, and every test
    // certificate is its own issuer.
    static int made = 0;
    // The counter keeps subjects apart within this process and the process id keeps them apart
    // between processes, as in `test-1-4242` and `test-2-4242`.
    const std::string unit = "test-" + std::to_string(++made) + "-" + std::to_string(::getpid());
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(unit.c_str()), -1, -1,
                               0);
    // Issuer equal to subject is what makes the certificate its own issuer. The name is copied
    // here, so both entries must have been added before.
    X509_set_issuer_name(c.cert, name);
    // Host checks go by the alternative name when there is one and then ignore the common name, so
    // this entry decides which host the certificate is good for.
    const std::string san = std::string("DNS:") + host;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    X509_add_ext(c.cert, ext, -1);
    // Adding the extension stored a copy, so this one still has to be freed.
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers all the fields set above; a later change
    // would invalidate it.
    X509_sign(c.cert, c.key, EVP_sha256());
}

// Serves a single connection on its own thread, which starts in the constructor and is joined in
// the destructor. A test that fetches twice therefore needs two servers.
class TlsServer {
public:
    // A server that hangs up right after the handshake stands for a peer gone mid-request.
    explicit TlsServer(const Credentials& c, bool hangUpAfterHandshake = false) : hangUp_(hangUpAfterHandshake) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, c.cert);
        SSL_CTX_use_PrivateKey(ctx_, c.key);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Loopback only, with the port left at 0 so that the system picks a free one;
        // `getsockname` then reads back which it was.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts last because it uses the context and the listening socket at once.
        thread_ = std::thread([this] { serveOne(); });
    }
    ~TlsServer() {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown before this wakes an `accept` that no client ever answered, so the join can
        // finish. The socket and the context are released only after it, when the thread no longer
        // uses them.
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    uint16_t port() const { return port_; }
    std::string request;

private:
    void serveOne() {
        const int c = ::accept(fd_, nullptr, nullptr);
        // Reached when the destructor shuts the listening socket down before any client connected.
        if (c < 0) return;
        // Limits each wait for the client to ten seconds, so a stalled peer cannot hold up the
        // join in the destructor for good.
        timeval tv{10, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        // A client that rejects the certificate breaks off the handshake. That is expected in the
        // refusal tests, and the thread then only cleans up.
        const bool accepted = SSL_accept(ssl) == 1;
        if (accepted && hangUp_) {
            // Unread data makes the close a reset, so the client's next writes fail at once.
            ::close(c);
            SSL_free(ssl);
            return;
        }
        if (accepted) {
            char buffer[4096];
            std::string in;
            // Reads up to the blank line that ends the request header, which may take several
            // reads. A timeout or a closed connection ends the loop with whatever has arrived.
            while (in.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                in.append(buffer, static_cast<size_t>(n));
            }
            request = in;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
            // Sends the TLS closing notice, so the client can tell a finished answer from a
            // connection cut short.
            SSL_shutdown(ssl);
        }
        // Freeing the TLS object does not close a descriptor attached with `SSL_set_fd`, so that
        // is done separately.
        SSL_free(ssl);
        ::close(c);
    }

    const bool hangUp_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

class HttpsReadStreamTest : public testing::ThreadedDeviceTest {
protected:
    std::string trustFile(const Credentials& c) {
        // The path is the same on each call within a test, so a second call overwrites the first
        // certificate.
        const std::string path = (root() / "ca.pem").string();
        FILE* f = std::fopen(path.c_str(), "w");
        PEM_write_X509(f, c.cert);
        std::fclose(f);
        return path;
    }
    // Runs the stream to its end on this thread's loop; the body, or "error".
    std::string fetch(const std::string& url, std::vector<uint8_t> body = {}) {
        HttpRequest r;
        r.url = *Url::parse(url);
        // A non-empty body turns the request into a POST; without one it keeps the default method,
        // which the server sees as GET.
        if (!body.empty()) {
            r.method = "POST";
            r.body = std::move(body);
        }
        auto stream = HttpReadStream::create(r);
        std::string answer;
        bool done = false;
        bool failed = false;
        stream->setClient([&](HttpReadStream& s, StreamEvent e) {
            if (e == StreamEvent::HasBytesAvailable) {
                uint8_t b[1024];
                const long n = s.read(b, sizeof b);
                if (n > 0) answer.append(reinterpret_cast<char*>(b), static_cast<size_t>(n));
            }
            if (e == StreamEvent::EndEncountered) done = true;
            if (e == StreamEvent::ErrorOccurred) done = failed = true;
        });
        auto loop = runloop::RunLoop::current();
        stream->schedule(loop, "HttpsTest");
        // A failed open returns at once, since no event needs to be waited for. All failures start
        // with `error`, the prefix that the tests look for.
        if (!stream->open()) return "error: " + stream->error()->localizedDescription();
        // The server is a real thread: bound the wait in real time (the loop's clock is the test's).
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < limit) {
            loop->runInMode("HttpsTest", std::chrono::milliseconds(1), true);
        }
        // Running out of time counts as a failure too. If the stream holds no error of its own,
        // the result is `error: none`.
        if (failed || !done) return "error: " + (stream->error() ? stream->error()->localizedDescription() : "none");
        return answer;
    }
};

TEST_F(HttpsReadStreamTest, FetchesFromATrustedServer) {
    Credentials c;
    makeCredentials(c, "localhost");
    HttpReadStream::setExtraTrustFile(trustFile(c));
    TlsServer server(c);
    // The URL must say `localhost` and not the loopback address, because the certificate carries
    // only that DNS name.
    EXPECT_EQ(fetch("https://localhost:" + std::to_string(server.port()) + "/mms"), "secure");
    EXPECT_NE(server.request.find("GET /mms HTTP/1.1"), std::string::npos);
}

TEST_F(HttpsReadStreamTest, RefusesAnUntrustedOrMisnamedServer) {
    Credentials trusted;
    makeCredentials(trusted, "localhost");
    HttpReadStream::setExtraTrustFile(trustFile(trusted));
    {
        // Has the same host name as the trusted certificate but a key and subject of its own, so
        // trust is the only thing that can fail here.
        Credentials stranger;
        makeCredentials(stranger, "localhost");
        TlsServer server(stranger);
        EXPECT_EQ(fetch("https://localhost:" + std::to_string(server.port()) + "/").rfind("error", 0), 0u);
    }
    {
        Credentials other;
        // The reverse case: this certificate is made trusted below, but it names another host than
        // the one in the URL.
        makeCredentials(other, "mmsc.example");
        HttpReadStream::setExtraTrustFile(trustFile(other));
        TlsServer server(other);
        EXPECT_EQ(fetch("https://localhost:" + std::to_string(server.port()) + "/").rfind("error", 0), 0u);
    }
}

TEST_F(HttpsReadStreamTest, AnchorsSetEarlierAreNoLongerTrustedOnceReplaced) {
    Credentials first;
    makeCredentials(first, "localhost");
    Credentials second;
    makeCredentials(second, "localhost");
    HttpReadStream::setExtraTrustFile(trustFile(first));
    {
        TlsServer server(first);
        EXPECT_EQ(fetch("https://localhost:" + std::to_string(server.port()) + "/"), "secure");
    }
    // The file has the same path as before and only its content differs, so the new setting has to
    // take effect even though the name is unchanged.
    HttpReadStream::setExtraTrustFile(trustFile(second));
    {
        // The very certificate accepted a moment ago must now be refused, although its name and
        // dates are still good.
        TlsServer server(first);
        EXPECT_EQ(fetch("https://localhost:" + std::to_string(server.port()) + "/").rfind("error", 0), 0u);
    }
    {
        // Shows that the refusal above came from the replaced anchor and not from a trust setting
        // that no longer works at all.
        TlsServer server(second);
        EXPECT_EQ(fetch("https://localhost:" + std::to_string(server.port()) + "/"), "secure");
    }
}

TEST_F(HttpsReadStreamTest, APeerThatHangsUpMidRequestIsAnErrorNotASignal) {
    Credentials c;
    makeCredentials(c, "localhost");
    HttpReadStream::setExtraTrustFile(trustFile(c));
    TlsServer server(c, true);
    // With the default disposition a write to the dead peer would end this process.
    auto previous = ::signal(SIGPIPE, SIG_DFL);
    // The body is 8 << 20 = 8388608 bytes, meant to be far more than the socket buffers take, so
    // the client is still writing when the connection is reset.
    const std::string result =
        fetch("https://localhost:" + std::to_string(server.port()) + "/upload", std::vector<uint8_t>(8 << 20, 'x'));
    ::signal(SIGPIPE, previous);
    EXPECT_EQ(result.rfind("error", 0), 0u) << result;
}

}  // namespace
}  // namespace kestros::net
