#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <thread>

#include "kestros/lks/Fabric.h"
#include "kestros/log/Log.h"
#include "Uplink.h"

namespace kestros::lks {

namespace {

constexpr auto kHelloTimeout = std::chrono::seconds(5);
// A peer that stops reading must not stall the hub for ever.
constexpr int kSendTimeoutSeconds = 5;

Error hubError(LKSErrorCode code, std::string what) { return Error(kLKSErrorDomain, int64_t(code), "fabric hub: " + what); }

Status writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return hubError(kLKSErrorNotConnected, std::string("send: ") + std::strerror(errno));
        at += size_t(n);
    }
    return {};
}

Status sendFrame(int fd, std::mutex& writeMutex, const plist::Value& frame) {
    auto bytes = encodeFrame(frame);
    if (!bytes) return bytes.error();
    std::lock_guard l(writeMutex);
    return writeAll(fd, *bytes);
}

plist::Value errorToValue(const std::optional<Error>& e) {
    if (!e) return plist::Value();
    return plist::Value::dictionary({{"domain", e->domain()}, {"code", e->code()}, {"description", e->localizedDescription()}});
}

std::optional<Error> errorFromValue(const plist::Value* v) {
    if (!v || !v->isDictionary()) return std::nullopt;
    return Error(v->getString("domain").value_or(kLKSErrorDomain), v->getInt("code").value_or(kLKSErrorDeliveryFailed),
                 v->getString("description").value_or(""));
}

plist::Value devicesFrame(const std::vector<Device>& devices) {
    plist::Array list;
    for (auto& d : devices) list.append(recordToValue(d.record()));
    return plist::Value::dictionary({{"op", "devices"}, {"devices", list.freeze()}});
}

// Reads frames until the peer goes or sends garbage; calls onFrame for each.
template <class OnFrame>
void readFrames(int fd, const char* who, OnFrame&& onFrame) {
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
        auto frames = takeFrames(buffer);
        if (!frames) {
            KESTROS_LOG(log::kWarning, "lks {}: dropping the connection: {}", who, frames.error().localizedDescription());
            return;
        }
        for (auto& f : *frames)
            if (!onFrame(f)) return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The hub

struct FabricHub::Impl {
    struct Connection;

    // The fabric's view of one connected device.
    struct SocketStation final : Station {
        int fd;
        std::mutex writeMutex;
        bool closed = false;  // under writeMutex: the descriptor may be reused once closed
        explicit SocketStation(int f) : fd(f) {}
        void write(const plist::Value& frame) {
            auto bytes = encodeFrame(frame);
            if (!bytes) return;
            std::lock_guard l(writeMutex);
            if (!closed) (void)writeAll(fd, *bytes);
        }
        void close() {
            std::lock_guard l(writeMutex);
            if (!closed) ::close(fd);
            closed = true;
        }
        void deliver(const Envelope& e) override {
            write(plist::Value::dictionary({{"op", "incoming"}, {"envelope", envelopeToValue(e)}}));
        }
        void devicesChanged(const std::vector<Device>& devices) override { write(devicesFrame(devices)); }
        void sendCompleted(const std::string& service, const std::string& identifier, bool success,
                           const std::optional<Error>& error) override {
            plist::Dictionary d;
            d.set("op", "sent").set("service", service).set("identifier", identifier).set("success", success);
            if (error) d.set("error", errorToValue(error));
            write(std::move(d).freeze());
        }
        void spaceAvailable(const std::string& service) override {
            write(plist::Value::dictionary({{"op", "space"}, {"service", service}}));
        }
    };

    struct Connection {
        int fd = -1;
        std::thread thread;
        std::shared_ptr<SocketStation> station;
        std::atomic<bool> done{false};
    };

    std::shared_ptr<Fabric> fabric;
    int listenFd = -1;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    mutable std::mutex m;
    std::list<std::unique_ptr<Connection>> connections;

    void serve(Connection* c) {
        std::string id;
        readFrames(c->fd, "hub", [&](const plist::Value& f) {
            auto op = f.getString("op").value_or("");
            if (id.empty()) {
                if (op != "hello") return false;
                const plist::Value* dev = f.get("device");
                auto record = dev ? recordFromValue(*dev) : Result<DeviceRecord>(hubError(kLKSErrorInvalidArguments, "no device"));
                if (record) {
                    if (auto account = configuredAccount(); account && record->account != *account) {
                        KESTROS_LOG(log::kWarning, "lks hub: refusing device {}: it is not of this hub's account",
                                    record->uniqueID);
                        record = hubError(kLKSErrorInvalidArguments, "device " + record->uniqueID +
                                                                         " is not of this hub's account");
                    }
                }
                Status s = record ? fabric->attach(*record, c->station) : Status(record.error());
                if (!s) {
                    c->station->write(plist::Value::dictionary({{"op", "refused"}, {"error", errorToValue(s.error())}}));
                    return false;
                }
                id = record->uniqueID;
                return true;
            }
            if (op != "send") return true;  // unknown requests are ignored
            const plist::Value* env = f.get("envelope");
            auto envelope = env ? envelopeFromValue(*env) : Result<Envelope>(hubError(kLKSErrorInvalidArguments, "no envelope"));
            std::set<std::string> destinations;
            if (auto list = f.getArray("destinations"))
                for (auto& d : list->elements())
                    if (d.isString()) destinations.insert(d.stringValue());
            Status s = envelope ? fabric->send(id, destinations, std::move(*envelope)) : Status(envelope.error());
            if (!s) c->station->sendCompleted(env && env->isDictionary() ? env->getString("service").value_or("") : "",
                                              env && env->isDictionary() ? env->getString("identifier").value_or("") : "",
                                              false, s.error());
            return true;
        });
        if (!id.empty()) fabric->detach(id);
        c->done = true;
    }

    void reap() {
        std::lock_guard l(m);
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                (*it)->station->close();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptLoop() {
        while (!stopping) {
            pollfd p{listenFd, POLLIN, 0};
            int r = ::poll(&p, 1, 50);
            reap();
            if (r <= 0) continue;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval tv{kSendTimeoutSeconds, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->station = std::make_shared<SocketStation>(fd);
            Connection* raw = c.get();
            std::lock_guard l(m);
            c->thread = std::thread([this, raw] {
                pthread_setname_np(pthread_self(), "kestros.lkshub");
                serve(raw);
            });
            connections.push_back(std::move(c));
        }
    }

    void stop() {
        if (stopping.exchange(true)) return;
        if (acceptor.joinable()) acceptor.join();
        std::list<std::unique_ptr<Connection>> all;
        {
            std::lock_guard l(m);
            all.swap(connections);
        }
        for (auto& c : all) ::shutdown(c->fd, SHUT_RDWR);
        for (auto& c : all) {
            if (c->thread.joinable()) c->thread.join();
            c->station->close();
        }
        if (listenFd >= 0) ::close(listenFd);
        listenFd = -1;
    }
};

FabricHub::FabricHub(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FabricHub::~FabricHub() { impl_->stop(); }

Result<std::unique_ptr<FabricHub>> FabricHub::listen(const std::string& hubName, std::shared_ptr<Fabric> fabric) {
    std::string address = hubAddress(hubName);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (hubName.empty() || address.size() > sizeof(sa.sun_path)) return hubError(kLKSErrorInvalidArguments, "bad hub name");
    std::memcpy(sa.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno("socket");
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 16) != 0) {
        auto e = Error::fromErrno("fabric hub " + hubName);
        ::close(fd);
        return e;
    }
    auto impl = std::make_unique<Impl>();
    impl->fabric = fabric ? std::move(fabric) : Fabric::create();
    impl->listenFd = fd;
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] {
        pthread_setname_np(pthread_self(), "kestros.lkshub");
        raw->acceptLoop();
    });
    return std::unique_ptr<FabricHub>(new FabricHub(std::move(impl)));
}

const std::shared_ptr<Fabric>& FabricHub::fabric() const { return impl_->fabric; }

size_t FabricHub::connections() const {
    std::lock_guard l(impl_->m);
    size_t n = 0;
    for (auto& c : impl_->connections) n += c->done ? 0 : 1;
    return n;
}

void FabricHub::stop() { impl_->stop(); }

// ---------------------------------------------------------------------------------------------
// A device's connection to the hub

namespace {

// What the reader thread shares with the uplink: the thread may outlive the uplink when the last
// owner of the endpoint lets go of it from a callback on that thread.
struct UplinkState {
    int fd = -1;
    std::mutex writeMutex;
    std::atomic<bool> open{true};
    std::weak_ptr<Endpoint> endpoint;

    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    std::optional<Error> refusal;

    ~UplinkState() {
        if (fd >= 0) ::close(fd);
    }

    void readLoop() {
        readFrames(fd, "device", [&](const plist::Value& f) {
            auto op = f.getString("op").value_or("");
            auto ep = endpoint.lock();
            if (op == "refused") {
                std::lock_guard l(m);
                refusal = errorFromValue(f.get("error")).value_or(hubError(kLKSErrorInvalidArguments, "refused"));
                answered = true;
                cv.notify_all();
                return false;
            }
            if (op == "devices") {
                std::vector<Device> devices;
                if (auto list = f.getArray("devices"))
                    for (auto& d : list->elements())
                        if (auto r = recordFromValue(d)) devices.emplace_back(std::move(*r));
                if (ep) ep->devicesChanged(devices);
                std::lock_guard l(m);
                answered = true;
                cv.notify_all();
            } else if (op == "incoming") {
                const plist::Value* env = f.get("envelope");
                auto e = env ? envelopeFromValue(*env) : Result<Envelope>(hubError(kLKSErrorInvalidArguments, "no envelope"));
                if (!e) KESTROS_LOG(log::kWarning, "lks: dropped a malformed message: {}", e.error().localizedDescription());
                else if (ep) ep->deliver(*e);
            } else if (op == "space") {
                if (ep) ep->spaceAvailable(f.getString("service").value_or(""));
            } else if (op == "sent") {
                if (ep)
                    ep->sendCompleted(f.getString("service").value_or(""), f.getString("identifier").value_or(""),
                                      f.getBool("success").value_or(false), errorFromValue(f.get("error")));
            }
            return true;
        });
        std::lock_guard l(m);
        open = false;
        answered = true;
        cv.notify_all();
    }
};

struct SocketUplink final : Endpoint::Uplink {
    std::shared_ptr<UplinkState> state = std::make_shared<UplinkState>();
    std::thread reader;

    ~SocketUplink() override { close(); }

    void close() {
        if (state->fd >= 0) ::shutdown(state->fd, SHUT_RDWR);
        if (reader.joinable()) {
            if (reader.get_id() == std::this_thread::get_id()) reader.detach();
            else reader.join();
        }
        state->open = false;
    }

    Status send(const std::set<std::string>& destinations, Envelope envelope) override {
        if (!state->open) return hubError(kLKSErrorNotConnected, "the connection is closed");
        // Refuse at once what the hub would: no destination among the devices of this account.
        auto ep = state->endpoint.lock();
        bool any = false;
        if (ep)
            for (auto& d : ep->devices()) {
                if (destinations.count(std::string(kDeviceDestinationPrefix) + d.uniqueIDOverride()) ||
                    (d.isDefaultPairedDevice() && destinations.count(LKSDefaultPairedDevice)))
                    any = true;
            }
        if (!any) return hubError(kLKSErrorNoDestinations, "no destination is a device of this account");
        plist::Array list;
        for (auto& d : destinations) list.append(d);
        return sendFrame(state->fd, state->writeMutex,
                         plist::Value::dictionary({{"op", "send"}, {"destinations", list.freeze()},
                                                   {"envelope", envelopeToValue(envelope)}}));
    }

    void detach() override { close(); }
    bool connected() const override { return state->open; }
};

}  // namespace

namespace detail {

Result<std::unique_ptr<Endpoint::Uplink>> connectUplink(const EndpointPtr& endpoint, const std::string& hubName) {
    std::string address = hubAddress(hubName);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (hubName.empty() || address.size() > sizeof(sa.sun_path)) return hubError(kLKSErrorInvalidArguments, "bad hub name");
    std::memcpy(sa.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno("socket");
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        auto e = hubError(kLKSErrorNotConnected, "no hub \"" + hubName + "\": " + std::strerror(errno));
        ::close(fd);
        return e;
    }
    auto up = std::make_unique<SocketUplink>();
    auto state = up->state;
    state->fd = fd;
    state->endpoint = endpoint;
    if (auto s = sendFrame(fd, state->writeMutex,
                           plist::Value::dictionary({{"op", "hello"}, {"device", recordToValue(endpoint->record())}}));
        !s)
        return s.error();
    up->reader = std::thread([state] {
        pthread_setname_np(pthread_self(), "kestros.lks");
        state->readLoop();
    });
    {
        std::unique_lock l(state->m);
        bool got = state->cv.wait_for(l, kHelloTimeout, [&] { return state->answered; });
        if (!got) return hubError(kLKSErrorNotConnected, "the hub did not answer");
        if (state->refusal) return *state->refusal;
        if (!state->open) return hubError(kLKSErrorNotConnected, "the hub closed the connection");
    }
    return std::unique_ptr<Endpoint::Uplink>(std::move(up));
}

}  // namespace detail

}  // namespace kestros::lks
