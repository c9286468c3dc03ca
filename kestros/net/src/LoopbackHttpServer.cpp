#include "kestros/net/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "kestros/runloop/PortSource.h"
#include "kestros/runloop/Source.h"
#include "kestros/runloop/Timer.h"

namespace kestros::net {

struct LoopbackHttpServer::Connection {
    int fd = -1;
    runloop::PortSourcePtr port;
    runloop::SourcePtr writer;
    runloop::TimerPtr retry;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t sent = 0;
    bool answered = false;
    bool closeAfterWrite = true;
};

namespace {
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

std::optional<std::string> LoopbackHttpServer::Request::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (lower(n) == lower(name)) return v;
    }
    return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("loopback server: no socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("loopback server: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    for (auto& c : std::vector<std::shared_ptr<Connection>>(connections_)) drop(c);
    if (listenSource_) {
        if (loop_) loop_->removeSource(listenSource_, mode_);
        listenSource_->invalidate();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::schedule(const runloop::RunLoopPtr& loop, const std::string& mode) {
    loop_ = loop;
    mode_ = mode;
    listenSource_ = runloop::PortSource::create(listenFd_, [this](runloop::PortSource&) { accept(); });
    loop_->addSource(listenSource_, mode_);
}

void LoopbackHttpServer::setReading(bool reading) {
    reading_ = reading;
    if (!loop_) return;
    for (auto& c : connections_) {
        if (!c->port) continue;
        if (reading) {
            loop_->addSource(c->port, mode_);
        } else {
            loop_->removeSource(c->port, mode_);
        }
    }
}

void LoopbackHttpServer::accept() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        std::weak_ptr<Connection> weak = c;
        c->port = runloop::PortSource::create(fd, [this, weak](runloop::PortSource&) {
            if (auto conn = weak.lock()) service(conn);
        });
        c->writer = runloop::Source::create([this, weak] {
            if (auto conn = weak.lock()) writeOut(conn);
        });
        connections_.push_back(c);
        loop_->addSource(c->writer, mode_);
        if (reading_) loop_->addSource(c->port, mode_);
    }
}

void LoopbackHttpServer::service(const std::shared_ptr<Connection>& c) {
    uint8_t buffer[65536];
    const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        drop(c);
        return;
    }
    if (n < 0 || c->answered) return;
    c->in.insert(c->in.end(), buffer, buffer + n);
    static const char kEnd[] = "\r\n\r\n";
    auto end = std::search(c->in.begin(), c->in.end(), kEnd, kEnd + 4);
    if (end == c->in.end()) return;
    Request r;
    const std::string head(c->in.begin(), end);
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const size_t s1 = line.find(' ');
    const size_t s2 = line.find(' ', s1 + 1);
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const size_t next = head.find("\r\n", pos + 2);
        const std::string field = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const size_t colon = field.find(':');
        if (colon != std::string::npos) {
            std::string value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(field.substr(0, colon), value);
        }
        pos = next;
    }
    const size_t length = r.header("Content-Length") ? std::stoul(*r.header("Content-Length")) : 0;
    const size_t bodyStart = static_cast<size_t>(end - c->in.begin()) + 4;
    if (c->in.size() < bodyStart + length) return;
    r.body.assign(c->in.begin() + static_cast<long>(bodyStart), c->in.begin() + static_cast<long>(bodyStart + length));
    requests_.push_back(r);
    c->answered = true;
    Response answer = handler_(r);
    if (answer.stall) return;
    if (answer.closeWithoutAnswer) {
        drop(c);
        return;
    }
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    for (const auto& [k, v] : answer.headers) text += k + ": " + v + "\r\n";
    if (answer.chunked) {
        text += "Transfer-Encoding: chunked\r\n";
    } else if (!answer.omitContentLength) {
        text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    text += "Connection: close\r\n\r\n";
    c->out.assign(text.begin(), text.end());
    if (answer.chunked) {
        // Chunks of up to 1000 bytes, then the last chunk.
        for (size_t at = 0; at < answer.body.size(); at += 1000) {
            const size_t n2 = std::min<size_t>(1000, answer.body.size() - at);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", n2);
            c->out.insert(c->out.end(), size, size + std::strlen(size));
            c->out.insert(c->out.end(), answer.body.begin() + static_cast<long>(at),
                          answer.body.begin() + static_cast<long>(at + n2));
            c->out.push_back('\r');
            c->out.push_back('\n');
        }
        static const char kLast[] = "0\r\n\r\n";
        c->out.insert(c->out.end(), kLast, kLast + 5);
    } else {
        c->out.insert(c->out.end(), answer.body.begin(), answer.body.end());
    }
    writeOut(c);
}

void LoopbackHttpServer::writeOut(const std::shared_ptr<Connection>& c) {
    if (c->fd < 0) return;
    bool progress = false;
    while (c->sent < c->out.size()) {
        const ssize_t n = ::send(c->fd, c->out.data() + c->sent, c->out.size() - c->sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            drop(c);
            return;
        }
        c->sent += static_cast<size_t>(n);
        progress = true;
    }
    if (c->sent < c->out.size()) {
        if (progress) {
            c->writer->signal();
        } else if (!c->retry || !c->retry->isValid()) {
            std::weak_ptr<Connection> weak = c;
            c->retry = runloop::Timer::create(std::chrono::milliseconds(20), time::Duration::zero(),
                                              [this, weak](runloop::Timer&) {
                                                  if (auto conn = weak.lock()) writeOut(conn);
                                              });
            loop_->addTimer(c->retry, mode_);
        }
        return;
    }
    if (!c->out.empty()) drop(c);
}

void LoopbackHttpServer::drop(const std::shared_ptr<Connection>& c) {
    if (loop_) {
        if (c->port) loop_->removeSource(c->port, mode_);
        if (c->writer) loop_->removeSource(c->writer, mode_);
        if (c->retry) loop_->removeTimer(c->retry, mode_);
    }
    if (c->port) c->port->invalidate();
    if (c->writer) c->writer->invalidate();
    if (c->retry) c->retry->invalidate();
    if (c->fd >= 0) {
        ::shutdown(c->fd, SHUT_WR);
        ::close(c->fd);
        c->fd = -1;
    }
    connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
}

}  // namespace kestros::net
