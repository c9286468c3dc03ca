// An HTTP answer from a server: whatever bytes come back, the stream ends with an end or an
// error event, reads no more body than it reported, and never crashes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/runloop/RunLoop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros;
    if (size > kestros::fuzz::kMaxInput) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // The answer is all there before the stream looks; the peer then hangs up.
    size_t at = 0;
    while (at < size) {
        const ssize_t n = ::write(fds[1], data + at, size - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);

    net::HttpRequest request;
    request.method = (size & 1) ? "GET" : "HEAD";
    request.url = *net::Url::parse("http://fuzz.invalid/x");
    auto stream = net::HttpReadStream::create(request);
    bool ended = false;
    size_t body = 0;
    stream->setClient([&](net::HttpReadStream& s, net::StreamEvent e) {
        if (e == net::StreamEvent::HasBytesAvailable) {
            uint8_t buffer[4096];
            const long n = s.read(buffer, sizeof buffer);
            if (n > 0) body += static_cast<size_t>(n);
        } else if (e == net::StreamEvent::EndEncountered || e == net::StreamEvent::ErrorOccurred) {
            ended = true;
            s.close();
        }
    });
    auto loop = runloop::RunLoop::current();
    stream->schedule(loop, "fuzz");
    if (!stream->openOnConnectedSocket(fds[0])) std::abort();
    for (int i = 0; i < 1000 && !ended; ++i) loop->runInMode("fuzz", std::chrono::milliseconds(100), true);
    if (!ended || body > size) std::abort();
    stream->close();
    ::close(fds[1]);
    return 0;
}
