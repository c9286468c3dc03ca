#pragma once
// The listening side of a test server on 127.0.0.1: binds (port 0 takes a free one), listens, and
// once started accepts on a thread of its own, handing each connection to the server. Stopping
// (or the destructor) ends the accept thread and closes the listening socket; the descriptor of
// stopFd() turns readable at the stop, so that a server's own waits can end with it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace kestros::testing {

class LoopbackListener {
public:
    // Owns the connection's descriptor: the handler closes it (or hands it on). Runs on the
    // accept thread, so a handler that keeps the connection long moves it to a thread of its own.
    using Handler = std::function<void(int fd)>;

    explicit LoopbackListener(uint16_t port = 0, int backlog = 16);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // False when the address could not be bound (port taken) or listened on.
    bool ok() const { return listenFd_ >= 0; }
    uint16_t port() const { return port_; }

    // Starts the accept thread; once only, and only when ok(). A connection timeout above zero
    // bounds each blocking read and write on an accepted connection, so that a client that goes
    // quiet cannot hold a server that serves one connection at a time.
    void start(Handler handler, std::chrono::milliseconds connectionTimeout = {});
    // Ends the accept thread (a connection being handed over is handled first) and closes the
    // listening socket. Idempotent; safe from any thread but the accept thread.
    void stop();
    // Readable from the stop on; valid until the listener is destroyed.
    int stopFd() const { return wake_[0]; }

private:
    void acceptLoop();

    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    Handler handler_;
    std::chrono::milliseconds connectionTimeout_{};
    std::thread thread_;
};

}  // namespace kestros::testing
