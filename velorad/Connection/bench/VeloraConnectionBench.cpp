// Capture-to-socket latency: from handing a speech packet (one 0.2 s buffer of Opus at
// 32 kbit/s) to the background connection until the listening side of a loopback TCP connection
// has read all of its bytes. Serialisation, compression, the queue hop and the write are in it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "kestros/net/StreamTask.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDVeloraBackgroundConnection.h"
#include "velorad/Session/VLDConnectionType.h"

namespace {

namespace net = kestros::net;

// The provider of a plain TCP connection to the bench's own listener.
struct LoopbackProvider : VLDStreamProvider {
    uint16_t port = 0;
    // Keeps a reference to the task after openStreamPairForURL has returned, while the connect has
    // still to report.
    std::shared_ptr<net::StreamTask> task;
    void setDelegate(std::weak_ptr<VLDStreamProviderDelegate>) override {}
    // The URL is ignored: the connection goes to the loopback port that the factory stored
    // beforehand, so port must be set before this call.
    void openStreamPairForURL(const std::string&, const std::optional<std::string>&,
                              StreamPairCompletion completion) override {
        task = net::StreamTask::create("127.0.0.1", port, net::StreamTaskOptions{});
        task->captureStreams(kestros::dispatch::Queue::createSerial("bench-connect"),
                             [completion](kestros::Result<net::StreamPair> r) {
                                 if (r) completion(r.value().input, r.value().output, std::nullopt);
                                 else completion(nullptr, nullptr, r.error());
                             });
    }
    std::optional<std::vector<uint8_t>> headerData() override { return std::nullopt; }
    bool shouldFallbackQuickly() override { return false; }
    std::shared_ptr<VLDConnectionType> connectionType() override { return VLDConnectionType::initWithTechnology(2000); }
    std::shared_ptr<VLDAceConnectionAnalysisInfo> analysisInfo() override { return nullptr; }
    // Answers at once with null, so a caller waiting for metrics is not held up.
    void getRemoteMetrics(RemoteMetricsCompletion completion) override { completion(nullptr); }
    std::optional<std::string> getResolvedHost() override { return std::nullopt; }
    void close() override {}
};

// Carries the open event from the connection's callback to the bench's thread. The flag stays set,
// so an open that comes before the wait begins is not lost.
struct Opened : VLDVeloraBackgroundConnectionDelegate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void veloraBackgroundConnectionWillStartWithConnectionType(VLDVeloraBackgroundConnection*,
                                                               const std::shared_ptr<VLDConnectionType>&) override {}
    void veloraBackgroundConnectionDidOpenWithConnectionType(VLDVeloraBackgroundConnection*,
                                                             const std::shared_ptr<VLDConnectionType>&,
                                                             const std::optional<std::string>&, double) override {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
    void veloraBackgroundConnectionDidReceiveAceObject(VLDVeloraBackgroundConnection*,
                                                       const kestros::vco::AceObjectPtr&) override {}
    void veloraBackgroundConnectionDidClose(VLDVeloraBackgroundConnection*) override {}
    void veloraBackgroundConnectionDidEncounterError(VLDVeloraBackgroundConnection*, const kestros::Error&,
                                                     const std::shared_ptr<VLDAceConnectionAnalysisInfo>&) override {}
};

void BM_SpeechPacketToSocket(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0 from the initialisation, so bind picks a free one and getsockname reads it
    // back for the provider and the URL.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);

    // Start, sends and cancel all run on this serial queue, so they reach the connection one at a
    // time and in order.
    auto queue = kestros::dispatch::Queue::createSerial("VLDVeloraConnection");
    auto opened = std::make_shared<Opened>();
    auto connection = VLDVeloraBackgroundConnection::initWithQueue(queue);
    connection->setDelegate(opened);
    const uint16_t port = ntohs(a.sin_port);
    connection->setStreamProviderFactory([port](VLDConnectionMethod, const VLDVeloraConnectionInfo&, kestros::dispatch::QueuePtr) {
        auto p = std::make_shared<LoopbackProvider>();
        p->port = port;
        return std::shared_ptr<VLDStreamProvider>(p);
    });
    VLDVeloraConnectionInfo info;
    info.url = *net::Url::parse("http://127.0.0.1:" + std::to_string(port) + "/ace");
    // The block borrows locals by reference; the sync on the same queue at the end runs after it,
    // before those locals go.
    queue->async([&] { connection->startWithConnectionInfo(info); });
    const int server = ::accept(listener, nullptr, nullptr);
    {
        std::unique_lock l(opened->m);
        // The predicate covers both an open that has already happened and a spurious wake-up.
        opened->cv.wait(l, [&] { return opened->open; });
    }
    uint8_t buffer[65536];
    // Counts bytes without looking at them, and may take more than asked: for 800, reads of 500
    // and 340 end the loop at 840. The count starts from zero on each call.
    auto drainServer = [&](size_t atLeast) {
        size_t got = 0;
        while (got < atLeast) {
            pollfd p{server, POLLIN, 0};
            // The 5 seconds limit each wait, not the whole drain; a time-out and a poll error both
            // end it as failed.
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    };
    ::usleep(20000);
    (void)::recv(server, buffer, sizeof buffer, MSG_DONTWAIT);  // the headers

    // Coded audio looks random to the compressor: pseudo-random bytes, new for every packet (the
    // compressor's window would find a repeated buffer), stand for it.
    kestros::af::Bytes opus(800);
    // The fixed seed gives every run the same byte sequence, and it carries on from packet to
    // packet, so the contents keep changing.
    uint32_t seed = 0x2545F491;
    int64_t number = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Fills 800 bytes, which is 0.2 s at 32 kbit/s (6400 bits). The unsigned product wraps
        // modulo 2^32. The top byte is taken because the low bits of such a generator repeat
        // quickly: both constants are odd, so the lowest bit merely alternates. Timing is paused
        // meanwhile, as making the bytes is no part of the latency.
        for (auto& b : opus) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        state.ResumeTiming();
        auto packet = kestros::vco::VCOSSpeechPacket::create();
        packet->setPacketNumber(number++);
        packet->setPackets(kestros::plist::Value::array({kestros::plist::Value::data(opus)}));
        // The packet pointer is captured by value, so the packet lives until the block has run
        // even if this iteration ends first.
        queue->async([&, packet] { connection->sendCommand(packet, nullptr); });
        // Coded audio does not compress: at least its own bytes reach the socket.
        if (!drainServer(opus.size())) {

            state.SkipWithError("the packet did not arrive");
            break;
        }
    }
    // Waits until the cancel has run, and with it every send queued earlier, before the sockets
    // are closed and the locals the blocks refer to are destroyed. A failed drain leaves the loop
    // by break and so comes through here too.
    queue->sync([&] { connection->cancel(); });
    ::close(server);
    ::close(listener);
}
// Wall-clock time is needed: part of the work is done off this thread, which sleeps in poll
// meanwhile, and its CPU time would leave that out.
BENCHMARK(BM_SpeechPacketToSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
