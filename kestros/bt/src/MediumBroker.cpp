#include "kestros/bt/MediumBroker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "kestros/bt/MediumWire.h"
#include "kestros/log/Log.h"

namespace kestros::bt {

namespace {

Result<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        return mediumError(MediumError::Disconnected, "radio medium socket path is empty or too long: " + path);
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

bool sendAll(int fd, const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

// ---- the station's side: one connection to the broker ----

class BrokerLink final : public MediumPort {
public:
    struct Shared {
        int fd = -1;
        std::mutex writeM;
        std::weak_ptr<MediumEvents> events;
        std::atomic<bool> leaving{false};
        // Closed when both the link and its reader are done with it.
        ~Shared() {
            if (fd >= 0) ::close(fd);
        }
    };

    BrokerLink(std::shared_ptr<Shared> s, wire::FrameReader reader) : s_(std::move(s)) {
        reader_ = std::thread([s = s_, reader = std::move(reader)]() mutable { readLoop(s, std::move(reader)); });
    }
    ~BrokerLink() override { leave(); }

    void advertise(const std::string& service, const Bytes& payload, const Bytes& options) override {
        wire::Frame f;
        f.kind = wire::Kind::Advertise;
        f.service = service;
        f.payload = payload;
        f.options = options;
        send(f);
    }
    void request(uint64_t requestID, const std::string& to, const std::string& service, const Bytes& body) override {
        wire::Frame f;
        f.kind = wire::Kind::Request;
        f.requestID = requestID;
        f.uniqueID = to;
        f.service = service;
        f.payload = body;
        if (!send(f)) {
            if (auto e = s_->events.lock()) {
                e->answerArrived(requestID, mediumError(MediumError::Disconnected, "the radio medium broker is gone"));
            }
        }
    }
    void answer(uint64_t requestID, const Result<Bytes>& a) override {
        wire::Frame f;
        f.kind = wire::Kind::Answer;
        f.requestID = requestID;
        f.answer = a;
        send(f);
    }
    void leave() override {
        std::lock_guard l(leaveM_);
        if (s_->leaving.exchange(true)) return;
        ::shutdown(s_->fd, SHUT_RDWR);
        if (reader_.joinable()) {
            // The reader may itself hold the last reference to the station that owns this link.
            if (reader_.get_id() == std::this_thread::get_id()) {
                reader_.detach();
            } else {
                reader_.join();
            }
        }
    }

private:
    bool send(const wire::Frame& f) {
        if (s_->leaving) return false;
        auto bytes = wire::encode(f);
        std::lock_guard l(s_->writeM);
        return sendAll(s_->fd, bytes);
    }

    static void dispatch(const std::shared_ptr<MediumEvents>& e, const wire::Frame& f) {
        switch (f.kind) {
            case wire::Kind::Found: e->deviceFound(f.device); break;
            case wire::Kind::Lost: e->deviceLost(f.device); break;
            case wire::Kind::Advert: e->advertisementChanged(f.uniqueID, f.service, f.payload, f.options); break;
            case wire::Kind::Incoming: e->requestArrived(f.requestID, f.device, f.service, f.payload); break;
            case wire::Kind::Answered: e->answerArrived(f.requestID, *f.answer); break;
            default:
                KESTROS_LOG(log::kErr, "radio medium: dropping a frame of kind {} from the broker", int(f.kind));
                break;
        }
    }

    static void readLoop(std::shared_ptr<Shared> s, wire::FrameReader reader) {
        uint8_t buf[16384];
        bool broken = false;
        while (!broken) {
            while (auto next = reader.next()) {
                if (!next->ok()) {
                    KESTROS_LOG(log::kErr, "radio medium: {}", next->error().description());
                    broken = true;
                    break;
                }
                if (auto e = s->events.lock()) dispatch(e, next->value());
            }
            if (broken) break;
            ssize_t n = ::recv(s->fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            reader.append(buf, size_t(n));
        }
        if (!s->leaving) {
            if (auto e = s->events.lock()) e->mediumClosed();
        }
    }

    std::shared_ptr<Shared> s_;
    std::mutex leaveM_;
    std::thread reader_;
};

}  // namespace

Result<std::shared_ptr<MediumPort>> connectToBroker(const std::string& socketPath, const DeviceRecord& device,
                                                    std::shared_ptr<MediumEvents> events) {
    auto addr = socketAddress(socketPath);
    if (!addr.ok()) return addr.error();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno("socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0) {
        int err = errno;
        ::close(fd);
        return mediumError(MediumError::Disconnected,
                           "cannot connect to the radio medium at " + socketPath + ": " + std::strerror(err));
    }
    wire::Frame join;
    join.kind = wire::Kind::Join;
    join.device = device;
    if (!sendAll(fd, wire::encode(join))) {
        ::close(fd);
        return mediumError(MediumError::Disconnected, "the radio medium closed the connection");
    }
    // The broker answers the join at once; a bound keeps a wedged broker from hanging start-up.
    wire::FrameReader reader;
    std::optional<Result<wire::Frame>> first;
    uint8_t buf[4096];
    while (!(first = reader.next())) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 5000);
        if (r < 0 && errno == EINTR) continue;
        ssize_t n = r > 0 ? ::recv(fd, buf, sizeof buf, 0) : -1;
        if (n <= 0) {
            ::close(fd);
            return mediumError(MediumError::Disconnected, "the radio medium did not answer the join");
        }
        reader.append(buf, size_t(n));
    }
    if (!first->ok() || first->value().kind != wire::Kind::Joined) {
        std::string why = !first->ok()                                  ? first->error().description()
                          : first->value().kind == wire::Kind::Refused ? first->value().reason
                                                                        : "unexpected answer to the join";
        ::close(fd);
        return mediumError(MediumError::Disconnected, "the radio medium refused " + device.uniqueID + ": " + why);
    }
    auto shared = std::make_shared<BrokerLink::Shared>();
    shared->fd = fd;
    shared->events = events;
    return std::shared_ptr<MediumPort>(std::make_shared<BrokerLink>(std::move(shared), std::move(reader)));
}

// ---- the broker ----

namespace {

struct Connection final : MediumEvents {
    int fd = -1;
    wire::FrameReader in;
    Bytes out;
    size_t outAt = 0;
    std::shared_ptr<MediumPort> port;
    std::string who = "(not joined)";
    bool dead = false;

    void post(const wire::Frame& f) {
        if (dead) return;
        auto bytes = wire::encode(f);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    void deviceFound(const DeviceRecord& d) override {
        wire::Frame f;
        f.kind = wire::Kind::Found;
        f.device = d;
        post(f);
    }
    void deviceLost(const DeviceRecord& d) override {
        wire::Frame f;
        f.kind = wire::Kind::Lost;
        f.device = d;
        post(f);
    }
    void advertisementChanged(const std::string& from, const std::string& service, const Bytes& payload,
                              const Bytes& options) override {
        wire::Frame f;
        f.kind = wire::Kind::Advert;
        f.uniqueID = from;
        f.service = service;
        f.payload = payload;
        f.options = options;
        post(f);
    }
    void requestArrived(uint64_t id, const DeviceRecord& from, const std::string& service, const Bytes& body) override {
        wire::Frame f;
        f.kind = wire::Kind::Incoming;
        f.requestID = id;
        f.device = from;
        f.service = service;
        f.payload = body;
        post(f);
    }
    void answerArrived(uint64_t id, const Result<Bytes>& a) override {
        wire::Frame f;
        f.kind = wire::Kind::Answered;
        f.requestID = id;
        f.answer = a;
        post(f);
    }
};

}  // namespace

struct MediumBroker::State {
    std::map<int, std::shared_ptr<Connection>> connections;
};

bool MediumBroker::served(const std::string& socketPath) {
    auto addr = socketAddress(socketPath);
    struct stat st {};
    if (!addr.ok() || ::lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0;
    if (probe >= 0) ::close(probe);
    return live;
}

Result<std::unique_ptr<MediumBroker>> MediumBroker::listen(const std::string& socketPath) {
    auto addr = socketAddress(socketPath);
    if (!addr.ok()) return addr.error();
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return mediumError(MediumError::Disconnected, socketPath + " exists and is not a socket");
        }
        if (served(socketPath)) return mediumError(MediumError::Disconnected, "a radio medium already serves " + socketPath);
        ::unlink(socketPath.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error::fromErrno("socket");
    mode_t old = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
    ::umask(old);
    if (bound != 0 || ::listen(fd, 64) != 0) {
        auto e = Error::fromErrno("bind " + socketPath);
        ::close(fd);
        return e;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        auto e = Error::fromErrno("eventfd");
        ::close(fd);
        return e;
    }
    return std::unique_ptr<MediumBroker>(new MediumBroker(socketPath, fd, wake));
}

MediumBroker::MediumBroker(std::string path, int listenFd, int wakeFd)
    : path_(std::move(path)), listenFd_(listenFd), wakeFd_(wakeFd), medium_(Medium::create()),
      state_(std::make_unique<State>()) {}

MediumBroker::~MediumBroker() {
    for (auto& [fd, c] : state_->connections) {
        if (c->port) c->port->leave();
        ::close(fd);
    }
    state_->connections.clear();
    ::close(listenFd_);
    ::close(wakeFd_);
    ::unlink(path_.c_str());
}

void MediumBroker::stop() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

namespace {

void handleFrame(Medium& medium, const std::shared_ptr<Connection>& c, wire::Frame& f) {
    if (!c->port) {
        if (f.kind != wire::Kind::Join) {
            c->dead = true;
            KESTROS_LOG(log::kErr, "radio medium: closing a connection whose first frame is not a join");
            return;
        }
        c->port = medium.join(f.device, c);
        if (!c->port) {
            wire::Frame refused;
            refused.kind = wire::Kind::Refused;
            refused.reason = f.device.uniqueID.empty() ? "the unique id is empty" : "the unique id is already on the medium";
            // The join's answer goes before the events join() queued (there are none on refusal).
            c->post(refused);
            c->dead = true;
            KESTROS_LOG(log::kErr, "radio medium: refused {}: {}", f.device.uniqueID, refused.reason);
            return;
        }
        c->who = f.device.uniqueID;
        // join() already queued the found devices and their advertisements: the Joined answer
        // must come first.
        wire::Frame joined;
        joined.kind = wire::Kind::Joined;
        Bytes ack = wire::encode(joined);
        c->out.insert(c->out.begin() + static_cast<std::ptrdiff_t>(c->outAt), ack.begin(), ack.end());
        KESTROS_LOG(log::kInfo, "radio medium: {} ({}) joined", f.device.uniqueID, f.device.name);
        return;
    }
    switch (f.kind) {
        case wire::Kind::Advertise: c->port->advertise(f.service, f.payload, f.options); break;
        case wire::Kind::Request: c->port->request(f.requestID, f.uniqueID, f.service, f.payload); break;
        case wire::Kind::Answer: c->port->answer(f.requestID, *f.answer); break;
        default:
            KESTROS_LOG(log::kErr, "radio medium: closing {}: it sent a frame of kind {}", c->who, int(f.kind));
            c->dead = true;
            break;
    }
}

}  // namespace

void MediumBroker::run() {
    auto& conns = state_->connections;
    while (true) {
        std::vector<pollfd> fds;
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakeFd_, POLLIN, 0});
        for (auto& [fd, c] : conns) {
            fds.push_back({fd, short(POLLIN | (c->out.size() > c->outAt ? POLLOUT : 0)), 0});
        }
        int r = ::poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            KESTROS_LOG(log::kErr, "radio medium: poll failed: {}", std::strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            while (true) {
                int cfd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (cfd < 0) break;
                auto c = std::make_shared<Connection>();
                c->fd = cfd;
                conns.emplace(cfd, c);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            auto it = conns.find(fds[i].fd);
            if (it == conns.end()) continue;
            auto c = it->second;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t buf[16384];
                ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    c->dead = true;
                } else if (n > 0) {
                    c->in.append(buf, size_t(n));
                    while (!c->dead) {
                        auto next = c->in.next();
                        if (!next) break;
                        if (!next->ok()) {
                            KESTROS_LOG(log::kErr, "radio medium: closing {}: {}", c->who,
                                        next->error().description());
                            c->dead = true;
                            break;
                        }
                        handleFrame(*medium_, c, next->value());
                    }
                }
            }
        }
        // Write what is pending everywhere (a frame of one connection may have queued output on
        // any other), then close the connections that are done.
        for (auto& [fd, c] : conns) {
            while (c->out.size() > c->outAt) {
                ssize_t n = ::send(fd, c->out.data() + c->outAt, c->out.size() - c->outAt, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (n < 0 && errno != EAGAIN) c->dead = true;
                    break;
                }
                c->outAt += size_t(n);
            }
            if (c->outAt == c->out.size()) {
                c->out.clear();
                c->outAt = 0;
            } else if (c->out.size() - c->outAt > kMaxPendingOutput) {
                KESTROS_LOG(log::kErr, "radio medium: closing {}: it reads too slowly", c->who);
                c->dead = true;
            }
        }
        for (auto it = conns.begin(); it != conns.end();) {
            auto c = it->second;
            if (!c->dead) {
                ++it;
                continue;
            }
            it = conns.erase(it);
            // Leaving tells the others (and answers their requests to it) before it goes.
            if (c->port) c->port->leave();
            c->port.reset();
            ::close(c->fd);
            if (c->who != "(not joined)") KESTROS_LOG(log::kInfo, "radio medium: {} left", c->who);
        }
    }
}

}  // namespace kestros::bt
