#pragma once

// Version-1 sources: a file descriptor the loop watches; when it is readable (or hung up) the
// loop calls perform, which must consume the input (or invalidate the source), else it is
// performed again on the next pass. A descriptor that is not open invalidates its source.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/runloop/RunLoop.h"

namespace kestros::runloop {

class PortSource : public std::enable_shared_from_this<PortSource> {
public:
    struct Callbacks {
        std::function<void(PortSource& source)> perform;
        // Optional; default "<PortSource fd=N>".
        std::function<std::string(const PortSource& source)> description;
        // Optional; default: same descriptor.
        std::function<bool(const PortSource& self, const PortSource& other)> equal;
        // Optional; default: hash of the descriptor.
        std::function<size_t(const PortSource& source)> hash;
    };

    // The source does not own fd; whoever made it closes it after invalidating the source.
    static PortSourcePtr create(int fd, Callbacks callbacks, int64_t order = 0);
    static PortSourcePtr create(int fd, std::function<void(PortSource&)> perform, int64_t order = 0);

    int fd() const { return fd_; }
    int64_t order() const { return order_; }

    std::string description() const;
    bool equals(const PortSource& other) const;
    size_t hash() const;

    void invalidate();
    bool isValid() const { return valid_.load(); }

private:
    friend class RunLoop;
    PortSource(int fd, Callbacks callbacks, int64_t order)
        : fd_(fd), callbacks_(std::move(callbacks)), order_(order) {}

    void attached(const RunLoopPtr& loop);

    const int fd_;
    Callbacks callbacks_;
    const int64_t order_;
    std::atomic<bool> valid_{true};
    std::mutex mutex_;
    std::vector<std::weak_ptr<RunLoop>> loops_;
};

}  // namespace kestros::runloop
