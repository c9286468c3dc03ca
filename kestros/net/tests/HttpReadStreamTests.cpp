// The HTTP read stream against a loopback server run by the same run loop, under the manual
// clock: request and answer framing, events, the written and unsent byte counts, proxies, and
// broken answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/net/HttpReadStream.h"
#include "kestros/net/LoopbackHttpServer.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

constexpr const char* kMode = "HttpTestMode";

// What the client callback saw of one exchange. The callback keeps a reference to it, so it must
// outlive the stream's last event; the tests declare it before the stream.
struct Exchange {
    std::vector<StreamEvent> events;
    std::string body;
    bool done = false;
};

class HttpReadStreamTest : public testing::DeviceTest {
protected:
    // Sets the client and the run loop before opening, so that `OpenCompleted` is recorded too.
    // Pass `open` as false when something, such as a proxy, has to be set on the stream first.
    std::shared_ptr<HttpReadStream> start(HttpRequest request, Exchange& x, bool open = true) {
        auto stream = HttpReadStream::create(std::move(request));
        stream->setClient([&x](HttpReadStream& s, StreamEvent e) {
            x.events.push_back(e);
            // One read of at most 4096 bytes per event, so a longer body relies on the event
            // coming again while bytes remain. A body of 300000 bytes takes at least 74 such
            // reads.
            if (e == StreamEvent::HasBytesAvailable) {
                uint8_t buffer[4096];
                const long n = s.read(buffer, sizeof buffer);
                if (n > 0) x.body.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
            }
            if (e == StreamEvent::EndEncountered || e == StreamEvent::ErrorOccurred) x.done = true;
        });
        stream->schedule(loop_, kMode);
        if (open) {
            EXPECT_TRUE(stream->open());
        }
        return stream;
    }
    void runUntil(Exchange& x) {
        // The number of passes is capped, so an exchange that never finishes leaves `done` false
        // and shows up in the test's checks instead of looping forever.
        for (int i = 0; i < 100000 && !x.done; ++i) loop_->runInMode(kMode, std::chrono::seconds(1), true);
    }
    HttpRequest get(const std::string& url) {
        HttpRequest r;
        r.url = *Url::parse(url);
        return r;
    }

    // The stream and the servers are both scheduled here, on the test's own thread. Nothing moves
    // unless a test runs the loop, and callbacks can touch the test's locals without locking.
    runloop::RunLoopPtr loop_ = runloop::RunLoop::current();
};

TEST_F(HttpReadStreamTest, GetsABodyWithItsHeader) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
        LoopbackHttpServer::Response a;
        a.headers = {{"Content-Type", "application/vnd.wap.mms-message"}};
        // The target is echoed as the body, so the body check also proves that the path and query
        // reached the server unchanged.
        a.body.assign(r.target.begin(), r.target.end());
        return a;
    });
    server.schedule(loop_, kMode);
    HttpRequest r = get(server.url("/pdu?id=7"));
    r.setHeader("X-Wap-Profile", "http://profile");
    Exchange x;
    auto stream = start(r, x);
    runUntil(x);
    ASSERT_TRUE(stream->responseHeader());
    EXPECT_EQ(stream->responseHeader()->status, 200);
    EXPECT_EQ(stream->responseHeader()->statusLine, "HTTP/1.1 200 OK");
    // The lookup ignores case: the server sent the name as `Content-Type`.
    EXPECT_EQ(stream->responseHeader()->field("content-type"), "application/vnd.wap.mms-message");
    EXPECT_EQ(x.body, "/pdu?id=7");
    EXPECT_EQ(x.events.front(), StreamEvent::OpenCompleted);
    EXPECT_EQ(x.events.back(), StreamEvent::EndEncountered);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("X-Wap-Profile"), "http://profile");
    EXPECT_EQ(server.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_GT(stream->bytesWritten(), 0u);
}

TEST_F(HttpReadStreamTest, PostsLargeBodiesAndReadsChunkedAnswers) {
    std::vector<uint8_t> answer(300000);
    // The bytes run 0, 7, 14 and so on modulo 256, and since 7 is odd the pattern repeats only
    // after 256 bytes. Chunks that are lost, doubled or swapped are therefore likely to show in
    // the comparison.
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i * 7);
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response a;
        a.chunked = true;
        a.body = answer;
        return a;
    });
    server.schedule(loop_, kMode);
    HttpRequest r = get(server.url("/mms"));
    r.method = "POST";
    r.body.assign(3 * 1024 * 1024, 0x5A);
    Exchange x;
    auto stream = start(r, x);
    runUntil(x);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body.size(), r.body.size());
    EXPECT_EQ(x.body, std::string(answer.begin(), answer.end()));
    // The count may include the request header as well as the 3 × 1024 × 1024 = 3145728 body
    // bytes, hence at least and not equal.
    EXPECT_GE(stream->bytesWritten(), r.body.size());
    EXPECT_NE(std::find(x.events.begin(), x.events.end(), StreamEvent::CanAcceptBytes), x.events.end());
}

TEST_F(HttpReadStreamTest, UnsentBytesStayWhileTheServerDoesNotRead) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response{}; });
    server.schedule(loop_, kMode);
    // With the server not reading, the socket buffers fill up and the rest of the 16 MiB body
    // cannot leave the stream.
    server.setReading(false);
    HttpRequest r = get(server.url("/"));
    r.method = "POST";
    r.body.assign(16 * 1024 * 1024, 1);
    Exchange x;
    auto stream = start(r, x);
    // A fixed number of passes, because this exchange cannot finish and `runUntil` would use up
    // its whole allowance.
    for (int i = 0; i < 20; ++i) loop_->runInMode(kMode, std::chrono::milliseconds(50), true);
    uint32_t unsent = 0;
    ASSERT_TRUE(stream->unsentBytes(unsent));
    EXPECT_GT(unsent, 0u);
    EXPECT_LT(stream->bytesWritten(), r.body.size());
    EXPECT_GE(stream->nativeSocket(), 0);
    stream->close();
    // A closed stream has no socket to ask, so the query fails instead of reporting zero.
    EXPECT_FALSE(stream->unsentBytes(unsent));
}

TEST_F(HttpReadStreamTest, ProxyGetsTheAbsoluteTarget) {
    LoopbackHttpServer proxy([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response{}; });
    proxy.schedule(loop_, kMode);
    Exchange x;
    // The host in this URL never has to resolve, since the connection goes to the proxy. The
    // stream stays unopened until the proxy is set.
    auto stream = start(get("http://mmsc.example:8002/servlets/mms"), x, false);
    // An empty host, port 0 and a port above 65535 are each refused, and a refusal does not
    // prevent a valid proxy from being set afterwards.
    EXPECT_FALSE(stream->setProxy("", 80));
    EXPECT_FALSE(stream->setProxy("127.0.0.1", 0));
    EXPECT_FALSE(stream->setProxy("127.0.0.1", 70000));
    ASSERT_TRUE(stream->setProxy("127.0.0.1", proxy.port()));
    ASSERT_TRUE(stream->open());
    runUntil(x);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://mmsc.example:8002/servlets/mms");
    // `Host` names the origin server with its port, not the proxy that receives the request.
    EXPECT_EQ(proxy.requests()[0].header("Host"), "mmsc.example:8002");
}

TEST_F(HttpReadStreamTest, BrokenAnswersEndInAnError) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Response response;
        bool error;
    } cases[] = {
        {"ClosedUnanswered", [] { LoopbackHttpServer::Response a; a.closeWithoutAnswer = true; return a; }(), true},
        {"BodyUntilClose", [] { LoopbackHttpServer::Response a; a.omitContentLength = true; a.body = {'x', 'y'}; return a; }(), false},
        {"NoContent", [] { LoopbackHttpServer::Response a; a.status = 204; return a; }(), false},
    };
    // Only the connection closed before any answer is an error. Without a content length the close
    // itself marks the end of the body, and a 204 answer ends without one.
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request&) { return c.response; });
        server.schedule(loop_, kMode);
        Exchange x;
        auto stream = start(get(server.url("/")), x);
        runUntil(x);
        EXPECT_TRUE(x.done) << c.name;
        EXPECT_EQ(x.events.back() == StreamEvent::ErrorOccurred, c.error) << c.name;
        EXPECT_EQ(stream->error().has_value(), c.error) << c.name;
        // Closes the stream while the exchange and the server it works with still exist; both go
        // away at the end of this pass.
        stream->close();
    }
}

TEST_F(HttpReadStreamTest, RefusedConnectionFailsTheOpen) {
    uint16_t port;
    {
        LoopbackHttpServer gone([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response{}; });
        // Borrowing the port of a server that has just gone gives a number on which nothing is
        // expected to listen any more.
        port = gone.port();
    }
    auto stream = HttpReadStream::create(get("http://127.0.0.1:" + std::to_string(port) + "/"));
    // The refusal is reported by `open` itself: this stream has no client and no run loop, so the
    // error must be there on return.
    EXPECT_FALSE(stream->open());
    ASSERT_TRUE(stream->error());
    EXPECT_EQ(stream->error()->code(), kHttpErrorConnect);
}

TEST(HttpUrl, ParsesHttpAndHttps) {
    // The scheme is lowered but the host keeps its case. A missing port becomes 80 or 443 by
    // scheme, a missing path becomes `/`, the query stays with the path, the fragment is dropped,
    // and an IPv6 host loses its brackets. Refused are other schemes, an empty host, ports 0 and
    // 99999, user information, a space in the path, and text without a scheme.
    struct Case {
        const char* text;
        bool ok;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://mmsc.example/mms", true, "http", "mmsc.example", 80, "/mms"},
        {"HTTP://MMSC.example:8080", true, "http", "MMSC.example", 8080, "/"},
        {"HtTpS://h/p?q=1#frag", true, "https", "h", 443, "/p?q=1"},
        {"http://[::1]:81/x", true, "http", "::1", 81, "/x"},
        {"ftp://h/x", false, "", "", 0, ""},
        {"http://", false, "", "", 0, ""},
        {"http://h:0/", false, "", "", 0, ""},
        {"http://h:99999/", false, "", "", 0, ""},
        {"http://user@h/", false, "", "", 0, ""},
        {"http://h/a b", false, "", "", 0, ""},
        {"mmsc.example", false, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        auto u = Url::parse(c.text);
        ASSERT_EQ(u.has_value(), c.ok) << c.text;
        // A refused URL has no parts to compare; the empty strings in its row are only fillers.
        if (!u) continue;
        EXPECT_EQ(u->scheme, c.scheme) << c.text;
        EXPECT_EQ(u->host, c.host) << c.text;
        EXPECT_EQ(u->port, c.port) << c.text;
        EXPECT_EQ(u->path, c.path) << c.text;
    }
}

}  // namespace
}  // namespace kestros::net
