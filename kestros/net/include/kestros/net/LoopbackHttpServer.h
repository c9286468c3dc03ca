#pragma once
// An HTTP/1.1 server on 127.0.0.1 and a free port for tests, run by the test's own run loop in
// the mode it is scheduled in: scheduled on the same loop as the client under test, a whole
// exchange runs on one thread and a stalled server lets the manual clock move to the client's
// time-out. Each answer comes from the handler; it can stall, stop reading, or close unanswered.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/net/HttpReadStream.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::net {

class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;
        HeaderFields headers;
        std::vector<uint8_t> body;
        std::optional<std::string> header(const std::string& name) const;
    };
    struct Response {
        int status = 200;
        std::string reason = "OK";
        HeaderFields headers;
        std::vector<uint8_t> body;
        bool chunked = false;
        bool stall = false;               // never answer
        bool closeWithoutAnswer = false;  // close the connection at once
        bool omitContentLength = false;   // the body ends with the connection
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    void schedule(const runloop::RunLoopPtr& loop, const std::string& mode);
    // While set, request bytes are left in the socket (the client's send buffer fills up).
    void setReading(bool reading);
    const std::vector<Request>& requests() const { return requests_; }

    struct Connection;

private:
    void accept();
    void service(const std::shared_ptr<Connection>& c);
    void writeOut(const std::shared_ptr<Connection>& c);
    void drop(const std::shared_ptr<Connection>& c);

    Handler handler_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    bool reading_ = true;
    runloop::RunLoopPtr loop_;
    std::string mode_;
    runloop::PortSourcePtr listenSource_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<Request> requests_;
};

}  // namespace kestros::net
