#include "kestros/testing/EntitlementServer.h"
#include "kestros/testing/LoopbackListener.h"

#include "LoopbackCertificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <cerrno>
#include <thread>

namespace kestros::testing {

namespace {

constexpr size_t kMaxRequestBytes = 4u << 20;

std::optional<std::vector<uint8_t>> inflateGzip(const std::vector<uint8_t>& in) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t chunk[16384];
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out.size() > kMaxRequestBytes || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

std::string deflateGzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const char* reasonFor(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

std::optional<std::string> EntitlementServer::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

struct EntitlementServer::Impl {
    LoopbackCertificate certificate{LoopbackCertificateOptions{"entitlements", std::nullopt, std::nullopt}};
    SSL_CTX* ctx = certificate.serverContext();
    std::unique_ptr<LoopbackListener> listener;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Request> requests;
    Script script;
    std::map<std::string, int> statuses;
    std::optional<std::string> token;
    std::optional<std::string> appToken;
    std::function<void(const Request&)> recorder;

    // One connection at a time, on the listener's accept thread, each read and write bounded.
    static constexpr std::chrono::seconds kConnectionTimeout{5};
    void serve(int fd) {
        handle(fd);
        ::close(fd);
    }

    // A signal to this process (a test's child exiting) interrupts the blocking socket calls,
    // which the library reports as a retry: try again rather than drop the client.
    template <class Op>
    static int retryInterrupted(SSL* ssl, Op op) {
        for (;;) {
            errno = 0;
            const int rc = op();
            if (rc > 0) return rc;
            const int e = SSL_get_error(ssl, rc);
            const bool retry = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_SYSCALL;
            if (!(retry && errno == EINTR)) return rc;
            ERR_clear_error();
        }
    }

    void handle(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (retryInterrupted(ssl, [&] { return SSL_accept(ssl); }) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
        std::string in;
        char buffer[8192];
        size_t headerEnd = std::string::npos;
        while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos && in.size() < 65536) {
            const int n = retryInterrupted(ssl, [&] { return SSL_read(ssl, buffer, sizeof buffer); });
            if (n <= 0) break;
            in.append(buffer, static_cast<size_t>(n));
        }
        if (headerEnd == std::string::npos) {
            SSL_free(ssl);
            return;
        }
        Request request;
        size_t lineEnd = in.find("\r\n");
        const std::string requestLine = in.substr(0, lineEnd);
        const size_t sp1 = requestLine.find(' ');
        const size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            request.method = requestLine.substr(0, sp1);
            request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        }
        size_t pos = lineEnd + 2;
        size_t contentLength = 0;
        while (pos < headerEnd) {
            const size_t end = in.find("\r\n", pos);
            const std::string line = in.substr(pos, end - pos);
            pos = end + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(line.substr(0, colon), value);
            if (::strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0)
                contentLength = std::min<size_t>(std::strtoul(value.c_str(), nullptr, 10), kMaxRequestBytes);
        }
        std::string body = in.substr(headerEnd + 4);
        while (body.size() < contentLength) {
            const int n = retryInterrupted(ssl, [&] { return SSL_read(ssl, buffer, sizeof buffer); });
            if (n <= 0) break;
            body.append(buffer, static_cast<size_t>(n));
        }
        request.rawBody.assign(body.begin(), body.end());
        request.body = request.rawBody;
        auto encoding = request.header("Content-Encoding");
        if (encoding && ::strcasecmp(encoding->c_str(), "gzip") == 0) {
            request.bodyWasGzip = true;
            if (auto plain = inflateGzip(request.rawBody)) request.body = std::move(*plain);
        }
        Script s;
        std::function<void(const Request&)> rec;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
            s = script;
            rec = recorder;
        }
        arrived.notify_all();
        if (rec) rec(request);
        Reply reply = s ? s(request) : protocolReply(request);
        if (!reply.drop) {
            std::string payload = reply.gzip ? deflateGzip(reply.body) : reply.body;
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) + "\r\n";
            head += "Content-Length: " + std::to_string(payload.size()) + "\r\nConnection: close\r\n";
            bool typed = false;
            for (const auto& [k, v] : reply.headers) {
                head += k + ": " + v + "\r\n";
                if (::strcasecmp(k.c_str(), "Content-Type") == 0) typed = true;
            }
            if (!typed) head += "Content-Type: application/json\r\n";
            if (reply.gzip) head += "Content-Encoding: gzip\r\n";
            head += "\r\n";
            const std::string out = head + payload;
            retryInterrupted(ssl, [&] { return SSL_write(ssl, out.data(), static_cast<int>(out.size())); });
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    Reply protocolReply(const Request& request) const {
        Reply reply;
        auto parsed = nlohmann::ordered_json::parse(request.body.begin(), request.body.end(), nullptr, false);
        if (parsed.is_discarded() || !parsed.is_array()) {
            reply.status = 400;
            return reply;
        }
        std::map<std::string, int> codes;
        std::optional<std::string> tok, app;
        {
            std::lock_guard<std::mutex> lock(mutex);
            codes = statuses;
            tok = token;
            app = appToken;
        }
        nlohmann::ordered_json answers = nlohmann::ordered_json::array();
        for (const auto& element : parsed) {
            if (!element.is_object() || !element.contains("request-id")) continue;
            nlohmann::ordered_json answer = {{"response-id", element["request-id"]}};
            const std::string action = element.value("action-name", "");
            if (action == "getEntitlement" && element.contains("entitlement-names") &&
                element["entitlement-names"].is_array()) {
                answer["status"] = 6000;
                nlohmann::ordered_json entries = nlohmann::ordered_json::array();
                for (const auto& name : element["entitlement-names"]) {
                    if (!name.is_string()) continue;
                    auto it = codes.find(name.get<std::string>());
                    entries.push_back({{"entitlement-name", name}, {"entitlement-status", it == codes.end() ? 6100 : it->second}});
                }
                answer["response"] = entries;
            } else if (action == "getAuthentication") {
                answer["status"] = 6000;
                if (tok) answer["token"] = *tok;
                if (app) answer["app-token"] = *app;
            } else {
                answer["status"] = 6001;
            }
            answers.push_back(answer);
        }
        reply.body = answers.dump(2);
        return reply;
    }
};

EntitlementServer::EntitlementServer(Options options) : impl_(std::make_unique<Impl>()) {
    // A client that hangs up before its answer is written would end the whole test process:
    // the TLS layer writes with write(2), which raises SIGPIPE. Such a write fails with EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    if (!impl_->certificate.ok()) return;
    certificatePem_ = impl_->certificate.pem();
    if (!options.trustAnchorPath.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(options.trustAnchorPath).parent_path(), ec);
        std::ofstream(options.trustAnchorPath, std::ios::trunc) << certificatePem_;
    }
    impl_->listener = std::make_unique<LoopbackListener>(options.port, 16);
    if (!impl_->listener->ok()) return;
    port_ = impl_->listener->port();
    impl_->listener->start([impl = impl_.get()](int fd) { impl->serve(fd); }, Impl::kConnectionTimeout);
}

EntitlementServer::~EntitlementServer() {
    if (impl_->listener) impl_->listener->stop();
}

std::string EntitlementServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

void EntitlementServer::setScript(Script script) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->script = std::move(script);
}

void EntitlementServer::setEntitlementStatus(const std::string& name, int code) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->statuses[name] = code;
}

void EntitlementServer::setTokens(std::optional<std::string> token, std::optional<std::string> appToken) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->token = std::move(token);
    impl_->appToken = std::move(appToken);
}

void EntitlementServer::setRecorder(std::function<void(const Request&)> recorder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorder = std::move(recorder);
}

std::vector<EntitlementServer::Request> EntitlementServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

bool EntitlementServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

EntitlementServer::Reply EntitlementServer::protocolReply(const Request& request) const {
    return impl_->protocolReply(request);
}

}  // namespace kestros::testing
