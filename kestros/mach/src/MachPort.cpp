/*
 * Ties a send right or dead name to an object that becomes invalid at most once, through a direct
 * call or the death of the name. create() arms a death watch that refers back to the object only
 * weakly, and invalidate() changes state under the lock but runs the callback outside it.
 */
#include "kestros/mach/MachPort.h"

namespace kestros::mach {

namespace {

dispatch::QueuePtr deathQueue() {
    // Never destroyed: ports are made on queue threads, which may still run while the process exits.
    static const auto* q = new dispatch::QueuePtr(dispatch::Queue::createSerial("com.kestros.mach.port-death"));
    return *q;
}

}  // namespace

std::shared_ptr<MachPort> MachPort::create(mach_port_t name, Callout callout, void* info, dispatch::QueuePtr queue) {
    mach_port_type_t type = 0;
    if (mach_port_type(mach_task_self(), name, &type) != KERN_SUCCESS ||
        !(type & (MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_DEAD_NAME)))
        return nullptr;
    // A strong pointer in the handler would form a cycle through watch_ and keep the port alive
    // for good.
    std::shared_ptr<MachPort> port(new MachPort(name, std::move(callout), info));
    std::weak_ptr<MachPort> weak = port;
    port->watch_ = DeadNameSource::create(name, queue ? std::move(queue) : deathQueue(), [weak] {
        if (auto self = weak.lock()) self->invalidate();
    });
    return port;
}

MachPort::~MachPort() {
    if (watch_) watch_->cancel();
}

bool MachPort::isValid() const {
    std::lock_guard lock(m_);
    return valid_;
}

void MachPort::setInvalidationCallback(InvalidationCallback callback) {
    {
        std::lock_guard lock(m_);
        if (valid_) {
            callback_ = std::move(callback);
            return;
        }
    }
    // A callback set after invalidation runs at once on the caller's thread, so a late
    // registration still hears of the death.
    if (callback) callback(*this, info_);
}

MachPort::InvalidationCallback MachPort::invalidationCallback() const {
    std::lock_guard lock(m_);
    return callback_;
}

void MachPort::invalidate() {
    InvalidationCallback cb;
    DeadNameSourcePtr watch;
    {
        std::lock_guard lock(m_);
        if (!valid_) return;
        valid_ = false;
        // Moved out under the lock and called after it is released, so the callback may use this
        // object without deadlock.
        cb = std::move(callback_);
        callback_ = nullptr;
        watch = std::move(watch_);
    }
    if (watch) watch->cancel();
    if (cb) cb(*this, info_);
}

}  // namespace kestros::mach
