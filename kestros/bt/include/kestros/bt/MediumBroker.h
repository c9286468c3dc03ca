#pragma once

// The radio-medium broker: one in-process Medium served on a Unix stream socket, so that the
// stations of several processes (each on its own device root) share one medium. Every connection
// first joins with its device record (a unique id already on the medium is refused), then
// advertises, requests and answers in the frames of MediumWire.h. A connection that sends a frame
// that does not decode, a frame of the broker's kinds, or lets more than kMaxPendingOutput bytes
// pile up unread is closed, and its station leaves the medium. The socket is made readable and
// writable by its owner only.

#include <memory>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/bt/Medium.h"

namespace kestros::bt {

class MediumBroker {
public:
    static constexpr size_t kMaxPendingOutput = size_t(8) << 20;

    // Binds socketPath (a stale socket file left by a broker that is gone is replaced; a live one is
    // an error).
    static Result<std::unique_ptr<MediumBroker>> listen(const std::string& socketPath);
    // Whether a live broker answers on socketPath: a device that finds one joins that medium
    // rather than serving its own.
    static bool served(const std::string& socketPath);
    ~MediumBroker();
    MediumBroker(const MediumBroker&) = delete;
    MediumBroker& operator=(const MediumBroker&) = delete;

    // Serves on the calling thread until stop().
    void run();
    // From any thread (also a signal handler).
    void stop();

    const std::string& socketPath() const { return path_; }
    const std::shared_ptr<Medium>& medium() const { return medium_; }

private:
    struct State;
    MediumBroker(std::string path, int listenFd, int wakeFd);

    const std::string path_;
    const int listenFd_;
    const int wakeFd_;
    std::shared_ptr<Medium> medium_;
    std::unique_ptr<State> state_;
};

}  // namespace kestros::bt
