#pragma once

// The platform's Mach-port object: wraps a send right and tells its owner, once, when the port
// dies (its receiver went away) or the object is invalidated. It does not own the right's user
// reference; the owner releases the name after invalidating the object.

#include <functional>
#include <memory>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/mach/Port.h"

namespace kestros::mach {

class MachPort : public std::enable_shared_from_this<MachPort> {
public:
    using Callout = std::function<void(MachPort& port, mach_msg_header_t* message)>;
    using InvalidationCallback = std::function<void(MachPort& port, void* info)>;

    // nullptr when name is not a send right. Death is watched on `queue` (default: one shared
    // serial queue of the module); the invalidation callback runs there, or on the thread that
    // calls invalidate().
    static std::shared_ptr<MachPort> create(mach_port_t name, Callout callout = nullptr, void* info = nullptr,
                                            dispatch::QueuePtr queue = nullptr);
    ~MachPort();

    mach_port_t port() const { return name_; }
    void* info() const { return info_; }
    bool isValid() const;

    // Set on an already invalid object, the callback runs at once.
    void setInvalidationCallback(InvalidationCallback callback);
    InvalidationCallback invalidationCallback() const;

    // Marks the object invalid and runs the callback (at most once in the object's life).
    void invalidate();

private:
    MachPort(mach_port_t name, Callout callout, void* info) : name_(name), callout_(std::move(callout)), info_(info) {}

    const mach_port_t name_;
    Callout callout_;
    void* const info_;
    mutable std::mutex m_;
    bool valid_ = true;
    InvalidationCallback callback_;
    DeadNameSourcePtr watch_;
};

using MachPortPtr = std::shared_ptr<MachPort>;

}  // namespace kestros::mach
