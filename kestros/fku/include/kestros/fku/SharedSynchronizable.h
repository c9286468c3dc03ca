#pragma once
// Objects that own a serial queue and touch their state only there, held by shared pointers
// whose deleter destroys them on that queue (make_shared_ptr), never on the releasing thread.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/TrackedLogger.h"

namespace kestros::fku {

template <class T>
class SharedSynchronizable {
public:
    SharedSynchronizable(const SharedSynchronizable&) = delete;
    SharedSynchronizable& operator=(const SharedSynchronizable&) = delete;

    const dispatch::QueuePtr& getQueue() const { return queue_; }
    std::weak_ptr<T> getWeakSelf() const { return weakSelf_; }
    // nullptr before make_shared_ptr set the self reference or after the last owner left.
    std::shared_ptr<T> getStrongSelf() const { return weakSelf_.lock(); }

    bool isOnQueue() const { return queue_->isCurrent(); }
    void assertOnQueue(const char* file = __builtin_FILE(), int line = __builtin_LINE()) const {
        queue_->assertCurrent(file, line);
    }

    // Runs f on the queue and returns its result; runs it in place when already there.
    template <class F>
    auto execute_sync(F&& f) const -> decltype(f()) {
        if (queue_->isCurrent()) return f();
        if constexpr (std::is_void_v<decltype(f())>) {
            queue_->sync([&] { f(); });
        } else {
            return queue_->syncValue(std::forward<F>(f));
        }
    }
    void execute_async(dispatch::Block b) const { queue_->async(std::move(b)); }
    // Runs f(self) on the queue while the object lives; nothing once it is gone.
    template <class F>
    void execute_weak(F f) const {
        queue_->async([w = weakSelf_, f = std::move(f)]() mutable {
            if (auto self = w.lock()) f(self);
        });
    }

    // Used by make_shared_ptr.
    void initWeakSelf_(const std::shared_ptr<T>& self) { weakSelf_ = self; }

protected:
    explicit SharedSynchronizable(const std::string& queueLabel)
        : queue_(dispatch::Queue::createSerial(queueLabel)) {}
    explicit SharedSynchronizable(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    virtual ~SharedSynchronizable() = default;

private:
    dispatch::QueuePtr queue_;
    std::weak_ptr<T> weakSelf_;
};

// A synchronizable object with a named logger of its own.
template <class T>
class SharedLoggable : public SharedSynchronizable<T>, public Loggable {
protected:
    SharedLoggable(const std::string& queueLabel, StaticLogger logger)
        : SharedSynchronizable<T>(queueLabel), Loggable(std::move(logger)) {}
    SharedLoggable(dispatch::QueuePtr queue, StaticLogger logger)
        : SharedSynchronizable<T>(std::move(queue)), Loggable(std::move(logger)) {}
};

namespace detail {
// Owns the object until the deletion block runs, or until the block is dropped unrun (a test
// teardown discarding pending work), so that the object is freed either way.
template <class U>
struct Doomed {
    explicit Doomed(U* p) : p(p) {}
    Doomed(const Doomed&) = delete;
    Doomed& operator=(const Doomed&) = delete;
    ~Doomed() { delete p; }
    U* p;
};

template <class U>
void deleteOnOwnQueue(U* p) {
    dispatch::QueuePtr q = p->getQueue();
    if (!q) {
        delete p;
        return;
    }
    // The block holds the queue so that the queue outlives the object's last block.
    auto doomed = std::make_shared<Doomed<U>>(p);
    q->asyncBarrier([doomed = std::move(doomed), q]() mutable { doomed.reset(); });
}
}  // namespace detail

// Takes ownership of p: sets its weak self reference, registers its logger with its log server
// (for loggable objects) and destroys it by a barrier block on its own queue.
template <class U>
std::shared_ptr<U> adopt_shared_ptr(U* p) {
    std::shared_ptr<U> sp(p, &detail::deleteOnOwnQueue<U>);
    sp->initWeakSelf_(sp);
    if constexpr (std::is_base_of_v<Loggable, U>) {
        const StaticLogger& logger = static_cast<const Loggable&>(*sp).getLogger();
        TrackedLogger::registerLoggerToServer(logger.getServer(), logger.getDomain(),
                                              std::weak_ptr<TrackedLogger>(std::static_pointer_cast<Loggable>(sp)));
    }
    return sp;
}

template <class U, class... Args>
std::shared_ptr<U> make_shared_ptr(Args&&... args) {
    return adopt_shared_ptr(new U(std::forward<Args>(args)...));
}

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
