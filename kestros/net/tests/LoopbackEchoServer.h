#pragma once
// For tests: an echo server on 127.0.0.1 and a free port, on a thread of its own, plain or TLS
// with a self-signed certificate made for the test. It serves one connection after another
// until it goes away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestros::net::testing {

struct TestCredentials {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // A certificate policy identifier and an organisation name, when given, go into the
    // certificate (an extended-validation certificate carries both).
    explicit TestCredentials(const char* host, const char* policy = nullptr, const char* organization = nullptr) {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
        if (organization)
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(organization), -1,
                                       -1, 0);
        // Every test certificate is its own issuer, under a subject of its own.
        static std::atomic<int> made{0};
        const std::string unit = "echo-" + std::to_string(++made) + "-" + std::to_string(::getpid());
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(unit.c_str()), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        const std::string san = std::string("DNS:") + host;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
        if (policy) {
            CERTIFICATEPOLICIES* policies = sk_POLICYINFO_new_null();
            POLICYINFO* info = POLICYINFO_new();
            ASN1_OBJECT_free(info->policyid);
            info->policyid = OBJ_txt2obj(policy, 1);
            sk_POLICYINFO_push(policies, info);
            X509_add1_ext_i2d(cert, NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT);
            CERTIFICATEPOLICIES_free(policies);
        }
        X509_sign(cert, key, EVP_sha256());
    }
    ~TestCredentials() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    TestCredentials(const TestCredentials&) = delete;
    TestCredentials& operator=(const TestCredentials&) = delete;

    // The certificate as a PEM trust-anchor file.
    std::string writeAnchor(const std::filesystem::path& path) const {
        FILE* f = std::fopen(path.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        return path.string();
    }
};

class LoopbackEchoServer {
public:
    // Plain TCP with no credentials. A multipath server listens for multipath TCP when the kernel
    // takes it (multipath() tells).
    explicit LoopbackEchoServer(const TestCredentials* credentials = nullptr, bool multipath = false) {
        // The TLS side writes with write(2): its goodbye to a client that already hung up must
        // fail with EPIPE, not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        if (credentials) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(ctx_, credentials->cert);
            SSL_CTX_use_PrivateKey(ctx_, credentials->key);
        }
        if (multipath) fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 262 /* IPPROTO_MPTCP */);
        multipath_ = fd_ >= 0;
        if (fd_ < 0) fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackEchoServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    LoopbackEchoServer(const LoopbackEchoServer&) = delete;
    LoopbackEchoServer& operator=(const LoopbackEchoServer&) = delete;

    uint16_t port() const { return port_; }
    bool multipath() const { return multipath_; }
    int accepted() const { return accepted_.load(); }
    int handshakes() const { return handshakes_.load(); }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // In place of the echo: after each read the responder sees everything this connection has
    // sent so far and returns the bytes to answer with (none: nothing yet).
    void setResponder(std::function<std::string(const std::string& connectionSoFar)> responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }

private:
    bool wait(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) return true;
        }
        return false;
    }
    void serve() {
        while (wait(fd_)) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++accepted_;
            SSL* ssl = nullptr;
            if (ctx_) {
                ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, c);
                if (SSL_accept(ssl) != 1) {
                    SSL_free(ssl);
                    ::close(c);
                    continue;
                }
                ++handshakes_;
            }
            char buffer[4096];
            std::string connectionSoFar;
            while (wait(c) || (ssl && SSL_pending(ssl) > 0)) {
                const int n = ssl ? SSL_read(ssl, buffer, sizeof buffer)
                                  : static_cast<int>(::recv(c, buffer, sizeof buffer, 0));
                if (n <= 0) break;
                std::string answer(buffer, static_cast<size_t>(n));
                {
                    std::lock_guard lock(mutex_);
                    received_.append(buffer, static_cast<size_t>(n));
                    connectionSoFar.append(buffer, static_cast<size_t>(n));
                    if (responder_) answer = responder_(connectionSoFar);
                }
                if (answer.empty()) continue;
                if (ssl) SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                else ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::close(c);
        }
    }

    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    bool multipath_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> handshakes_{0};
    mutable std::mutex mutex_;
    std::string received_;
    std::function<std::string(const std::string&)> responder_;
    std::thread thread_;
};

}  // namespace kestros::net::testing
