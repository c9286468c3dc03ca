#include "kestros/testing/DiagnosticsServer.h"
#include "kestros/testing/LoopbackListener.h"

#include "LoopbackCertificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

namespace kestros::testing {

namespace {

constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxFields = 200;
constexpr const char* kPrefix = "/handros/v1.2/";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

std::string hex(const unsigned char* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string md5(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
    return hex(out, n);
}

std::string base64(const unsigned char* data, size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<size_t>(len));
    return out;
}

std::string pinOfPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio) BIO_free(bio);
    std::string pin;
    if (x) {
        const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), nullptr);
        if (n > 0) {
            std::vector<unsigned char> spki(static_cast<size_t>(n));
            unsigned char* p = spki.data();
            i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &p);
            unsigned char digest[32];
            unsigned int len = 0;
            EVP_Digest(spki.data(), spki.size(), digest, &len, EVP_sha256(), nullptr);
            pin = base64(digest, len);
        }
        X509_free(x);
    }
    ERR_clear_error();
    return pin;
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> b(bytes);
    RAND_bytes(b.data(), static_cast<int>(b.size()));
    return hex(b.data(), b.size());
}

const char* reasonFor(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 411: return "Length Required";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string endpointOf(const std::string& target) {
    std::string path = target.substr(0, target.find_first_of("?#"));
    const size_t at = path.find(kPrefix);
    if (at != std::string::npos) return path.substr(at + std::strlen(kPrefix));
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
}

bool safeName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.size() > 255) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

}  // namespace

std::optional<std::string> DiagnosticsServer::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::optional<DiagnosticsServer::RequestHead> DiagnosticsServer::parseRequestHead(std::string_view head) {
    if (head.size() > kMaxHeadBytes) return std::nullopt;
    RequestHead out;
    size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0) return std::nullopt;
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return std::nullopt;
    const std::string_view version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
    out.method = std::string(line.substr(0, sp1));
    out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    for (char c : out.method)
        if (c < 'A' || c > 'Z') return std::nullopt;
    if (out.target.empty() || out.target.front() != '/') return std::nullopt;
    size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    bool sawLength = false;
    while (pos < head.size()) {
        if (out.headers.size() >= kMaxFields) return std::nullopt;
        size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view field = head.substr(pos, end - pos);
        pos = end + 2;
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        std::string name = trim(field.substr(0, colon));
        std::string value = trim(field.substr(colon + 1));
        if (iequals(name, "Transfer-Encoding")) return std::nullopt;  // bodies come with a length
        if (iequals(name, "Content-Length")) {
            if (value.empty() || value.size() > 15 || sawLength) return std::nullopt;
            uint64_t n = 0;
            for (char c : value) {
                if (c < '0' || c > '9') return std::nullopt;
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            out.contentLength = n;
            sawLength = true;
        }
        out.headers.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

std::optional<DiagnosticsServer::ScriptCommand> DiagnosticsServer::parseScriptLine(std::string_view text) {
    std::string line = trim(text);
    if (line.empty() || line.front() == '#') return std::nullopt;
    ScriptCommand out;
    size_t sp = line.find(' ');
    out.command = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? std::string() : trim(std::string_view(line).substr(sp + 1));
    if (!rest.empty() && (std::isdigit(static_cast<unsigned char>(rest.front())) || rest.front() == '-')) {
        size_t end = 0;
        while (end < rest.size() && end < 18 && (std::isdigit(static_cast<unsigned char>(rest[end])) || (end == 0 && rest[end] == '-')))
            ++end;
        if (end == 1 && rest.front() == '-') return std::nullopt;
        out.testId = std::stoll(rest.substr(0, end));
        rest = trim(std::string_view(rest).substr(end));
    }
    if (!rest.empty()) {
        auto data = nlohmann::json::parse(rest, nullptr, false);
        if (data.is_discarded() || !data.is_object()) return std::nullopt;
        if (data.contains("progress") && data["progress"].is_number_integer()) {
            out.progress = data["progress"].get<int64_t>();
            data.erase("progress");
        }
        out.dataJson = data.dump();
    }
    return out;
}

struct DiagnosticsServer::Impl {
    LoopbackCertificate certificate{LoopbackCertificateOptions{"diagnostics", std::string("Pelto Field Lab Test"), std::nullopt}};
    SSL_CTX* ctx = certificate.serverContext();
    std::unique_ptr<LoopbackListener> listener;
    Options options;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Request> requests;
    size_t scriptPosition = 0;
    std::map<std::string, std::string> assets;
    std::map<std::string, int> behaviours;
    std::map<std::string, std::string> replies;
    std::map<std::string, std::optional<bool>> digests;
    std::vector<std::string> sessionIds;

    static constexpr std::chrono::seconds kConnectionTimeout{10};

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

    void serve(int fd) {
        // A client that hangs up (one that refused the certificate) must not end the process: the
        // write then fails with EPIPE on this thread instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        handle(fd);
        ::close(fd);
    }

    void handle(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (retryInterrupted(ssl, [&] { return SSL_accept(ssl); }) != 1) {
            // A client that refused the certificate: nothing reached the server.
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
        std::string in;
        char buffer[16384];
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos && in.size() < kMaxHeadBytes) {
            const int n = retryInterrupted(ssl, [&] { return SSL_read(ssl, buffer, sizeof buffer); });
            if (n <= 0) break;
            in.append(buffer, static_cast<size_t>(n));
        }
        auto head = headEnd == std::string::npos ? std::nullopt : parseRequestHead(std::string_view(in).substr(0, headEnd));
        if (!head) {
            respond(ssl, 400, {}, {});
            SSL_free(ssl);
            return;
        }
        Request request;
        request.method = head->method;
        request.target = head->target;
        request.endpoint = endpointOf(head->target);
        request.headers = head->headers;
        std::ofstream kept;
        if (isUpload(request) && !options.uploadsDirectory.empty()) {
            // results/<id>/data/<name> -> <id>-<name>, plain names only.
            const std::string rest = request.endpoint.substr(8);
            const size_t slash = rest.find("/data/");
            const std::string id = rest.substr(0, slash), name = rest.substr(slash + 6);
            if (safeName(id) && safeName(name)) {
                request.uploadFile = options.uploadsDirectory + "/" + id + "-" + name;
                kept.open(request.uploadFile, std::ios::binary | std::ios::trunc);
                if (!kept) request.uploadFile.clear();
            }
        }
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md, EVP_md5(), nullptr);
        auto take = [&](const char* data, size_t n) {
            if (kept) kept.write(data, static_cast<std::streamsize>(n));
            EVP_DigestUpdate(md, data, n);
            request.bodySize += n;
            const size_t room = kMaxKeptBody - std::min(kMaxKeptBody, request.body.size());
            request.body.append(data, std::min(n, room));
        };
        std::string first = in.substr(headEnd + 4);
        if (first.size() > head->contentLength) first.resize(static_cast<size_t>(head->contentLength));
        take(first.data(), first.size());
        while (request.bodySize < head->contentLength) {
            const int want = static_cast<int>(std::min<uint64_t>(sizeof buffer, head->contentLength - request.bodySize));
            const int n = retryInterrupted(ssl, [&] { return SSL_read(ssl, buffer, want); });
            if (n <= 0) break;
            take(buffer, static_cast<size_t>(n));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int dl = 0;
        EVP_DigestFinal_ex(md, digest, &dl);
        EVP_MD_CTX_free(md);
        request.bodyMD5 = hex(digest, dl);
        if (kept) kept.close();
        record(request);
        int status = 200;
        Fields headers;
        std::string body;
        answer(request, status, headers, body);
        respond(ssl, status, headers, body);
        SSL_free(ssl);
        ERR_clear_error();
    }

    void respond(SSL* ssl, int status, const Fields& headers, const std::string& body) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
        out += "\r\n" + body;
        size_t sent = 0;
        while (sent < out.size()) {
            const int n = retryInterrupted(ssl, [&] {
                return SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<size_t>(out.size() - sent, 1 << 20)));
            });
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        SSL_shutdown(ssl);
    }

    static bool isUpload(const Request& r) {
        return r.endpoint.rfind("results/", 0) == 0 && r.endpoint.find("/data/") != std::string::npos;
    }

    void record(const Request& request) {
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            if (!options.logPath.empty()) {
                nlohmann::ordered_json line;
                // Wall-clock seconds, so that a reader can tell how far apart the polls came.
                line["time"] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
                line["method"] = request.method;
                line["path"] = request.target;
                nlohmann::ordered_json fields = nlohmann::ordered_json::array();
                for (const auto& [k, v] : request.headers) fields.push_back({k, v});
                line["headers"] = fields;
                if (isUpload(request)) {
                    line["bodySize"] = request.bodySize;
                    line["bodyMD5"] = request.bodyMD5;
                    if (!request.uploadFile.empty()) line["uploadFile"] = request.uploadFile;
                } else {
                    line["body"] = request.body;
                }
                std::ofstream log(options.logPath, std::ios::app);
                log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
            }
        }
        arrived.notify_all();
    }

    static std::string envelope(const nlohmann::ordered_json& extra, const char* response) {
        nlohmann::ordered_json reply;
        reply["status"] = {{"code", "NoError"}};
        if (response) reply["response"] = response;
        else reply["response"] = nlohmann::ordered_json::object();
        for (auto it = extra.begin(); it != extra.end(); ++it) reply[it.key()] = it.value();
        return reply.dump();
    }

    void answer(const Request& request, int& status, Fields& headers, std::string& body) {
        const std::string& e = request.endpoint;
        int behaviour = 0;
        {
            std::lock_guard lock(mutex);
            auto it = behaviours.find(e);
            if (it != behaviours.end()) behaviour = it->second;
        }
        if (behaviour == 500) {
            status = 500;
            return;
        }
        if (behaviour == 302 && request.target.find("redirected=1") == std::string::npos) {
            status = 302;
            headers.emplace_back("Location", std::string(kPrefix) + e + "?redirected=1");
            return;
        }
        if (behaviour == 204) return;  // 200 with no body
        headers.emplace_back("Content-Type", "application/json");
        {
            std::lock_guard lock(mutex);
            if (auto it = replies.find(e); it != replies.end()) {
                body = it->second;
                return;
            }
        }
        if (e == "enroll") {
            const std::string id = randomHex(16);
            {
                std::lock_guard lock(mutex);
                sessionIds.push_back(id);
            }
            body = envelope({{"sessionId", id}}, "EnrollSuccess");
        } else if (e == "profile") {
            body = envelope({}, "ProfileSuccess");
        } else if (e == "session") {
            body = envelope({}, "SessionSuccess");
        } else if (e == "results") {
            body = envelope({}, nullptr);
        } else if (e == "clientstatus") {
            body = nextCommand();
        } else if (isUpload(request)) {
            auto sent = request.header("VQT-file-MD5");
            if (sent && iequals(*sent, request.bodyMD5)) body = envelope({}, nullptr);
            else body = nlohmann::ordered_json{{"status", {{"code", "FileMD5Mismatch"}}}, {"response", "FileRejected"}}.dump();
        } else if (e == "assets/strings" || e.rfind("assets/", 0) == 0) {
            headers.clear();
            const std::string name = e == "assets/strings" ? "strings" : e.substr(7);
            std::optional<std::string> bytes;
            std::optional<bool> digest = true;
            {
                std::lock_guard lock(mutex);
                if (name == "strings") bytes = options.strings;
                if (auto it = assets.find(name); it != assets.end()) bytes = it->second;
                if (auto it = digests.find(name); it != digests.end()) digest = it->second;
            }
            if (!bytes && name != "strings" && safeName(name) && !options.assetsDirectory.empty()) {
                std::ifstream file(options.assetsDirectory + "/" + name, std::ios::binary);
                if (file) bytes.emplace(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            }
            if (!bytes) {
                status = 404;
                return;
            }
            headers.emplace_back("Content-Type", "application/octet-stream");
            if (digest) headers.emplace_back("VQT-file-MD5", *digest ? md5(*bytes) : md5(*bytes + "#wrong"));
            body = std::move(*bytes);
        } else {
            status = 404;
            body.clear();
        }
    }

    std::string nextCommand() {
        std::optional<ScriptCommand> command;
        {
            std::lock_guard lock(mutex);
            while (scriptPosition < options.script.size() && !command) command = parseScriptLine(options.script[scriptPosition++]);
        }
        if (!command) command = ScriptCommand{"Continue", std::nullopt, "{}", -1};
        nlohmann::ordered_json statusResponse;
        statusResponse["command"] = command->command;
        if (command->testId) statusResponse["testId"] = *command->testId;
        statusResponse["data"] = nlohmann::ordered_json::parse(command->dataJson);
        statusResponse["progress"] = command->progress;
        return envelope({{"statusResponse", statusResponse}}, nullptr);
    }
};

DiagnosticsServer::DiagnosticsServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    for (const auto& n : impl_->options.wrongMD5) impl_->digests[n] = false;
    for (const auto& n : impl_->options.noMD5) impl_->digests[n] = std::nullopt;
    for (const auto& e : impl_->options.fail500) impl_->behaviours[e] = 500;
    for (const auto& e : impl_->options.redirect) impl_->behaviours[e] = 302;
    for (const auto& e : impl_->options.empty) impl_->behaviours[e] = 204;
    if (!impl_->certificate.ok()) return;
    certificatePem_ = impl_->certificate.pem();
    pin_ = pinOfPem(certificatePem_);
    impl_->listener = std::make_unique<LoopbackListener>(impl_->options.port);
    if (!impl_->listener->ok()) return;
    if (!impl_->options.certificatePath.empty()) std::ofstream(impl_->options.certificatePath) << certificatePem_;
    if (!impl_->options.pinPath.empty()) std::ofstream(impl_->options.pinPath) << pin_;
    Impl* impl = impl_.get();
    impl_->listener->start([impl](int fd) { impl->serve(fd); }, Impl::kConnectionTimeout);
    port_ = impl_->listener->port();
}

DiagnosticsServer::~DiagnosticsServer() {
    if (impl_ && impl_->listener) impl_->listener->stop();
}

std::string DiagnosticsServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

void DiagnosticsServer::setScript(std::vector<std::string> lines) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.script = std::move(lines);
    impl_->scriptPosition = 0;
}

void DiagnosticsServer::setAsset(const std::string& name, std::string bytes) {
    std::lock_guard lock(impl_->mutex);
    if (name == "strings") impl_->options.strings = std::move(bytes);
    else impl_->assets[name] = std::move(bytes);
}

void DiagnosticsServer::setEndpointBehaviour(const std::string& endpoint, int status) {
    std::lock_guard lock(impl_->mutex);
    if (status == 0) impl_->behaviours.erase(endpoint);
    else impl_->behaviours[endpoint] = status;
}

void DiagnosticsServer::setEndpointReply(const std::string& endpoint, std::optional<std::string> body) {
    std::lock_guard lock(impl_->mutex);
    if (body) impl_->replies[endpoint] = std::move(*body);
    else impl_->replies.erase(endpoint);
}

void DiagnosticsServer::setAssetDigest(const std::string& name, std::optional<bool> right) {
    std::lock_guard lock(impl_->mutex);
    impl_->digests[name] = right;
}

std::vector<DiagnosticsServer::Request> DiagnosticsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<DiagnosticsServer::Request> DiagnosticsServer::requests(const std::string& endpoint) const {
    std::vector<Request> out;
    std::lock_guard lock(impl_->mutex);
    for (const auto& r : impl_->requests)
        if (r.endpoint == endpoint) out.push_back(r);
    return out;
}

bool DiagnosticsServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

std::vector<std::string> DiagnosticsServer::sessionIds() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessionIds;
}

}  // namespace kestros::testing
