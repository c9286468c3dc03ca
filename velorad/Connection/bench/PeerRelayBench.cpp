// The phone's relay of the wrist's server stream, on the real queues: the wrist's end is one end
// of a local socket pair (as the peer link's named stream is), the server the bench's own
// listener on loopback TCP, and the relay between them is the one the phone runs, its request
// header already passed on (as once a session's first request has gone).
//
// BM_FirstByteThroughThePhone: from the wrist writing a request chunk until the server's first
// answer byte is read back at the wrist, against the same exchange on a direct loopback TCP
// connection measured in the same run ("direct_us", "peer_us" and their ratio "ratio").
// BM_RelayThroughput: bytes per second through the relay, to the server (0) and to the wrist (1).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kestros/log/Log.h"
#include "kestros/net/StreamTask.h"
#include "kestros/root/Root.h"
#include "velorad/Connection/VLDNetworkStreamProvider.h"
#include "velorad/Connection/VLDPeerStreamProvider.h"
#include "velorad/Connection/VLDVeloraConnectionRemote.h"

namespace {

namespace net = kestros::net;
using Clock = std::chrono::steady_clock;

constexpr const char* kServerURL = "https://ace.assistant.example/ace";

int listenOnLoopback(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int connectToLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int acceptWithin(int listener, int milliseconds) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return -1;
    const int fd = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readExactly(int fd, uint8_t* into, size_t size) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        const ssize_t n = ::recv(fd, into, size, 0);
        if (n <= 0) return false;
        into += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readThrough(int fd, const std::string& end) {
    std::string seen;
    char c;
    while (seen.size() < end.size() || seen.compare(seen.size() - end.size(), end.size(), end) != 0) {
        if (!readExactly(fd, reinterpret_cast<uint8_t*>(&c), 1)) return false;
        seen.push_back(c);
    }
    return true;
}

// The proxy service's handle: one local socket pair, the relay's end handed over.
struct Link : VLDVeloraConnectionRemote::PeerLink {
    int wrist = -1;
    void getStreamPair(VLDPeerStreamConnection::StreamPairCompletion completion) override {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            completion(nullptr, nullptr, kestros::Error("bench", 1, "no socket pair"));
            return;
        }
        if (wrist >= 0) ::close(wrist);
        wrist = fds[1];
        auto pair = net::streamPairForConnectedSocket(fds[0]);
        completion(pair.input, pair.output, std::nullopt);
    }
    void close() override {}
    bool hasNearbyPeer() override { return true; }
};

// A relay between the bench's wrist end and the bench's server, the request header passed on.
struct Relay {
    bool ok = false;
    uint16_t port = 0;
    int listener = -1;
    int server = -1;
    std::shared_ptr<Link> link = std::make_shared<Link>();
    std::shared_ptr<VLDVeloraConnectionRemote> remote;

    Relay() {
        const auto root = std::filesystem::temp_directory_path() / ("velorad-relay-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        kestros::root::setRoot(root);
        // The relay logs every read and write at info; the bench measures the relaying.
        kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kWarning));
        listener = listenOnLoopback(&port);
        if (listener < 0) return;
        VLDVeloraConnectionRemote::Options options;
        options.peerLink = link;
        const uint16_t p = port;
        options.makeNetworkProvider = [p](kestros::dispatch::QueuePtr queue) {
            auto provider = VLDNetworkStreamProvider::initWithQueue(std::move(queue));
            // The server is the bench's, on loopback without TLS: the connection the provider's
            // task would make, minus the handshake that both paths would pay alike.
            provider->setStreamConnector([p](const std::shared_ptr<net::StreamTask>&, kestros::dispatch::QueuePtr q,
                                             std::function<void(kestros::Result<net::StreamPair>)> done) {
                const int fd = connectToLoopback(p);
                q->async([fd, done] {
                    if (fd < 0) done(kestros::Error("bench", 2, "no connection"));
                    else done(net::streamPairForConnectedSocket(fd));
                });
            });
            return provider;
        };
        remote = VLDVeloraConnectionRemote::init(std::move(options));
        server = acceptWithin(listener, 5000);  // the preheated connection
        if (server < 0) return;
        // The queue has set the pair up once it runs this.
        remote->queue()->sync([] {});
        std::vector<uint8_t> opening = *VLDPeerStreamCreateHeaderData(kServerURL);
        const std::string request =
            "POST /ace HTTP/1.1\r\nHost: ace.assistant.example\r\nContent-Length: 2000000000\r\n\r\n";
        opening.insert(opening.end(), request.begin(), request.end());
        ok = link->wrist >= 0 && writeAll(link->wrist, opening.data(), opening.size()) && readThrough(server, "\r\n\r\n");
    }
    ~Relay() {
        if (remote) remote->teardown();
        remote.reset();
        for (int fd : {server, listener, link->wrist})
            if (fd >= 0) ::close(fd);
    }
};

// One exchange: a request chunk from the client, one answer byte from the server.
bool exchange(int client, int server, std::vector<uint8_t>& chunk) {
    uint8_t answer = 'A';
    return writeAll(client, chunk.data(), chunk.size()) && readExactly(server, chunk.data(), chunk.size()) &&
           writeAll(server, &answer, 1) && readExactly(client, &answer, 1);
}

void BM_FirstByteThroughThePhone(benchmark::State& state) {
    Relay relay;
    if (!relay.ok) {
        state.SkipWithError("the relay did not pass the request on");
        return;
    }
    // The direct path: the wrist's own connection to the server.
    const int direct = connectToLoopback(relay.port);
    const int directServer = acceptWithin(relay.listener, 5000);
    if (direct < 0 || directServer < 0) {
        state.SkipWithError("no direct connection");
        return;
    }
    std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)), 'q');
    double directTotal = 0;
    double peerTotal = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!exchange(direct, directServer, chunk)) {
            state.SkipWithError("the direct exchange failed");
            break;
        }
        auto t1 = Clock::now();
        if (!exchange(relay.link->wrist, relay.server, chunk)) {
            state.SkipWithError("the relayed exchange failed");
            break;
        }
        auto t2 = Clock::now();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        const double p = std::chrono::duration<double>(t2 - t1).count();
        directTotal += d;
        peerTotal += p;
        state.SetIterationTime(p);
    }
    if (state.iterations() > 0 && directTotal > 0) {
        const double n = static_cast<double>(state.iterations());
        state.counters["direct_us"] = directTotal / n * 1e6;
        state.counters["peer_us"] = peerTotal / n * 1e6;
        state.counters["ratio"] = peerTotal / directTotal;
    }
    ::close(direct);
    ::close(directServer);
}
BENCHMARK(BM_FirstByteThroughThePhone)->Arg(64)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Moves size bytes from one socket to the other (both made non-blocking), writing what fits and
// reading what came, as the two ends of a stream do.
bool move(int from, int to, size_t size, std::vector<uint8_t>& out, std::vector<uint8_t>& in) {
    size_t sent = 0;
    size_t got = 0;
    while (got < size) {
        pollfd p[2] = {{from, static_cast<short>(sent < size ? POLLOUT : 0), 0}, {to, POLLIN, 0}};
        if (::poll(p, 2, 5000) <= 0) return false;
        if (sent < size && (p[0].revents & POLLOUT)) {
            const size_t want = std::min(out.size(), size - sent);
            const ssize_t n = ::send(from, out.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        if (p[1].revents & POLLIN) {
            const ssize_t n = ::recv(to, in.data(), in.size(), MSG_DONTWAIT);
            if (n == 0) return false;
            if (n > 0) got += static_cast<size_t>(n);
        }
    }
    return true;
}

void BM_RelayThroughput(benchmark::State& state) {
    Relay relay;
    if (!relay.ok) {
        state.SkipWithError("the relay did not pass the request on");
        return;
    }
    const bool toWrist = state.range(0) == 1;
    // The server's first byte ends the safety net's copying (as in the field, where the answer
    // starts soon): both directions are then measured as they run for most of a session.
    std::vector<uint8_t> one(1, 'A');
    if (!move(relay.server, relay.link->wrist, 1, one, one)) {
        state.SkipWithError("no first byte");
        return;
    }
    constexpr size_t kBytes = 1 << 20;
    std::vector<uint8_t> out(64 * 1024, 'z');
    std::vector<uint8_t> in(64 * 1024);
    const int from = toWrist ? relay.server : relay.link->wrist;
    const int to = toWrist ? relay.link->wrist : relay.server;
    for (auto _ : state) {
        if (!move(from, to, kBytes, out, in)) {
            state.SkipWithError("the bytes did not arrive");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_RelayThroughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
