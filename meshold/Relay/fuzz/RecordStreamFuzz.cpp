// Bytes from a relay server: the stream arrives on a real connection (plain TCP over loopback,
// from a peer that sends the bytes and hangs up), so the relay connection's own read loop takes
// it apart (one header read, then exactly its payload) and dispatches it to two local clients and
// the control channel. Whatever arrives, nothing crashes, the stream ends with the connection
// cancelled, and every payload handed to a client is exactly a record's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/net/TcpConnection.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

class Client : public NETPipenelClient {
public:
    void writeToClient(const kestros::dispatch::Data& payload) override {
        bytes += payload.size();
        if (auto relay = pipenelConnection()) relay->handleClientWriteComplete(this);
    }
    void writeEOFToClient(int command) override {
        if (command < 1 || command > 3) kestros::fuzz::fail("end of stream with command", std::to_string(command));
    }
    void readFromClient(uint32_t) override {}
    void handlePipenelStatusChanged() override {}
    bool isCommitted() const override { return true; }
    void cancel() override {}
    std::string description() const override { return "fuzz client"; }
    size_t bytes = 0;
};

// The relay server's side: a loopback listener that is set up once.
struct Peer {
    int listener = -1;
    uint16_t port = 0;
    Peer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            kestros::fuzz::fail("loopback listener");
        port = ntohs(a.sin_port);
    }
};

// Sends the bytes on the next accepted connection, then hangs up (reading what the relay writes
// until it closes, so that the relay's writes never block).
std::thread serve(const Peer& peer, const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    return std::thread([fd = peer.listener, bytes = std::move(bytes)] {
        int s = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) return;
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(s, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += size_t(n);
        }
        ::shutdown(s, SHUT_WR);
        char sink[4096];
        while (::recv(s, sink, sizeof sink, 0) > 0) {
        }
        ::close(s);
    });
}

bool waitFor(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        while (kestros::dispatch::mainqueue::drain()) {
        }
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return pred();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    kestros::fuzz::temporaryRoot();
    static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    pipenel_set_service_hash_key(key);
    static Peer peer;

    // A test connection (never the primary): the clients stay with it when it goes.
    auto endpoints = kestros::qpc::qpc_array_create();
    kestros::qpc::qpc_array_append_value(endpoints, kestros::qpc::qpc_dictionary_create());
    auto relay = NETPipenel::createWithEndpoints(endpoints, 7);
    auto a = std::make_shared<Client>(), b = std::make_shared<Client>();
    relay->addClient(a);
    relay->addClient(b);

    std::thread server = serve(peer, data, size);
    auto connection = kestros::net::TcpConnection::create("127.0.0.1", peer.port, kestros::dispatch::Queue::main());
    bool connected = false;
    connection->setEventHandler([&connected](kestros::net::TcpConnection&, int event, const void*) {
        if (event == kestros::net::kTcpConnectionEventConnected) connected = true;
    });
    connection->start();
    if (!waitFor([&] { return connected; })) kestros::fuzz::fail("loopback connection");
    // From here the relay's own read loop takes the stream; its end (the peer hangs up) cancels it.
    relay->handleConnectComplete(connection);
    if (!waitFor([&] { return relay->state() == kPipenelState_Cancelled; }))
        kestros::fuzz::fail("the end of the stream cancels the relay connection");

    // What the clients got is exactly the payloads of the whole records addressed to them before
    // the stream went bad.
    size_t offset = 0, expected = 0;
    while (offset + kCCPHeaderSize <= size) {
        const auto header = ccp_decode({data + offset, kCCPHeaderSize});
        if (!header) kestros::fuzz::fail("16 bytes are a header");
        const auto check = ccp_check_header(*header);
        if (check.verdict != CCPHeaderCheck::Verdict::Ok) break;
        if (offset + kCCPHeaderSize + check.payloadSize > size) break;
        if (header->channel >= 1 && header->channel <= 2 && header->generation == 1 &&
            (header->command == ccp_data || header->command == ccp_close))
            expected += check.payloadSize;
        offset += kCCPHeaderSize + check.payloadSize;
        // A closing flag closes the relay gracefully; it still reads on while clients remain, so
        // the count holds whatever follows.
    }
    if (a->bytes + b->bytes != expected) kestros::fuzz::fail("payload bytes to the clients");

    NETPipenel::resetForTests();
    while (kestros::dispatch::mainqueue::drain()) {
    }
    server.join();
    return 0;
}
