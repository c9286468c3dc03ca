// The ACE stream over a real TCP connection on loopback: the daemon's side writes its headers and
// a command, a small server reads them as the assistant server would and answers with a
// response header, its ACE header, an object, a ping and the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kestros/net/TcpInfo.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDAceStream.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/tests/AceTestPeer.h"

namespace {

using namespace kestros;
using namespace vld_test;

// One listening socket on 127.0.0.1 at a free port; one client connection at a time.
class AceLoopbackServer {
public:
    // The port is left at zero, so bind picks a free one. getsockname then overwrites the address
    // with what was really bound, and port_ is taken from there in host byte order. That is why
    // the three calls must run in this order.
    AceLoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(a.sin_port);
    }
    ~AceLoopbackServer() {
        if (peer_ >= 0) ::close(peer_);
        if (listener_ >= 0) ::close(listener_);
    }
    uint16_t port() const { return port_; }

    // The connect has completed in the kernel's backlog, so accepting does not wait.
    bool accept() {
        peer_ = ::accept(listener_, nullptr, nullptr);
        return peer_ >= 0;
    }
    // Reads until the client's request header, ACE header and `items` items are in.
    bool readRequest(size_t items) {
        // The decoder keeps its items between calls, so `items` is the total since the connection
        // began, not the number still to come. Each round waits at most a second and there are at
        // most 200 rounds, so a silent client makes the test fail instead of hang.
        for (int i = 0; i < 200 && decoder.items.size() < items; ++i) {
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
            uint8_t buffer[4096];
            const ssize_t n = ::read(peer_, buffer, sizeof buffer);
            if (n <= 0) return false;
            if (!decoder.feed(Bytes(buffer, buffer + n))) return false;
        }
        return decoder.items.size() >= items;
    }
    // True only if a single write took every byte; a partial write counts as failure and is not
    // continued.
    bool send(const Bytes& bytes) { return ::write(peer_, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }

    AceClientDecoder decoder;
    AceServerEncoder encoder;

private:
    int listener_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

// The daemon's read stream over its socket.
struct SocketSource : VLDAceReadSource {
    int fd = -1;
    long read(uint8_t* buffer, size_t length) override {
        // MSG_DONTWAIT makes a read with nothing waiting return at once, which the single test
        // thread depends on. An error, including "would block", is passed on as 0, so this source
        // never reports a negative length.
        const ssize_t n = ::recv(fd, buffer, length, MSG_DONTWAIT);
        return n < 0 ? 0 : long(n);
    }
    bool hasBytesAvailable() const override {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }
};

struct Recorder : VLDAceStreamDelegate {
    std::vector<vco::AceObjectPtr> objects;
    std::vector<Error> errors;
    int ends = 0;
    void aceStreamDidReceiveAceObject(const vco::AceObjectPtr& o) override { objects.push_back(o); }
    void aceStreamDidEncounterError(const Error& e) override { errors.push_back(e); }
    void aceStreamDidReceiveEnd() override { ++ends; }
};

class AceStreamLoopbackTest : public kestros::testing::DeviceTest {};

TEST_F(AceStreamLoopbackTest, ExchangesObjectsPingsAndTheEndOverTcp) {
    // Client and server share one thread. The server's constructor already listens, so the
    // blocking connect below can finish before accept is called.
    AceLoopbackServer server;
    SocketSource source;
    source.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.port());
    ASSERT_EQ(::connect(source.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(server.accept());

    auto recorder = std::make_shared<Recorder>();
    VLDAceStream stream(recorder);
    // The order matters: prepare the stream, queue the provider's header (empty here), then the
    // request and ACE headers, and only then commands. A command sent before the headers are
    // queued has nothing to be compressed with and fails.
    stream.prepareForStreamOpen();
    stream.sendProviderHeader({});
    VLDAceRequestHeaderInfo info;
    info.url = *net::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/ace");
    stream.initializeAndSendBufferedGeneralOutputData(info);
    auto request = vco::VCOStartRequest::create();
    request->setAceId("REQ-LOOP");
    request->setUtterance("how tall is the Orvane tower");
    stream.sendCommand(request, [](const Error& e) { ADD_FAILURE() << e.description(); });
    // Sends until the stream has no more to offer. The stream is told the count the socket really
    // took, not the count it offered, so a short write does not drop the remainder.
    auto write = [&] {
        for (auto next = stream.nextOutputBytes(); !next.empty(); next = stream.nextOutputBytes()) {
            const ssize_t n = ::write(source.fd, next.data(), next.size());
            ASSERT_GT(n, 0);
            stream.didWriteOutputBytes(size_t(n));
        }
    };
    write();

    ASSERT_TRUE(server.readRequest(1));
    // rfind with position 0 matches only at the start of the string, so this is a prefix test. The
    // Host field carries no port although the URL has one.
    EXPECT_EQ(server.decoder.requestHeader->rfind("ACE /ace HTTP/1.0\r\nHost: 127.0.0.1\r\n", 0), 0u);
    ASSERT_EQ(server.decoder.items[0].object->getString("aceId"), "REQ-LOOP");

    auto reply = vco::VCORequestCompleted::create();
    reply->setAceId("DONE-LOOP");
    reply->setRefId("REQ-LOOP");
    Bytes answer = AceServerEncoder::responseHeader();
    append(answer, AceServerEncoder::aceHeader());
    append(answer, server.encoder.object(*reply));
    append(answer, server.encoder.ping(41));
    ASSERT_TRUE(server.send(answer));
    // TCP may deliver the answer in several pieces, so the stream is fed until the object shows
    // up. The poll keeps the loop from spinning, and running out of time fails the test.
    for (int i = 0; i < 100 && recorder->objects.empty(); ++i) {
        pollfd p{source.fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 1000), 0);
        stream.readStreamHasBytesAvailable(source);
    }
    ASSERT_EQ(recorder->objects.size(), 1u);
    EXPECT_EQ(recorder->objects[0]->refId(), "REQ-LOOP");

    // The ping's pong goes back on the same connection.
    write();
    // Two items in total: the start request from before and the pong, which is therefore at index
    // 1.
    ASSERT_TRUE(server.readRequest(2));
    EXPECT_EQ(server.decoder.items[1].type, af::kAFAceItemPong);
    EXPECT_EQ(server.decoder.items[1].identifier, 41u);

    ASSERT_TRUE(server.send(server.encoder.end()));
    for (int i = 0; i < 100 && recorder->ends == 0; ++i) {
        pollfd p{source.fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 1000), 0);
        stream.readStreamHasBytesAvailable(source);
    }
    EXPECT_EQ(recorder->ends, 1);
    // The text after << is evaluated only when the check fails, so errors[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(recorder->errors.empty()) << recorder->errors[0].description();

    // The connection's metrics take its socket's TCP statistics.
    VLDConnectionMetrics metrics;
    // The statistics are read from the live socket, so this has to come before the close. The
    // request and the pong have gone out on it, hence a sent count above zero.
    metrics.setConnectionMetricsFromStream(net::copyStreamTcpStatistics(source.fd));
    ASSERT_TRUE(metrics.tcpInfoMetricsByInterfaceName());
    EXPECT_GT(*metrics.tcpInfoMetricsByInterfaceName()->begin()->second->bytesSent(), 0u);
    ::close(source.fd);
}

}  // namespace
