#pragma once
// Signal slots that run their block on a queue: calling the slot copies the arguments into a task
// and returns at once, so a firing thread never waits for a subscriber. Arguments must be
// copyable values that own their data.
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/signals2.hpp>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::fku {

template <class Signature>
class DispatchSlot;

template <class... Args>
class DispatchSlot<void(Args...)> {
public:
    using Function = std::function<void(Args...)>;
    DispatchSlot(dispatch::QueuePtr queue, Function f) : queue_(std::move(queue)), f_(std::move(f)) {}

    void operator()(Args... args) const {
        queue_->async([f = f_, a = std::make_tuple(std::decay_t<Args>(args)...)]() mutable { std::apply(f, a); });
    }

    const dispatch::QueuePtr& queue() const { return queue_; }

private:
    dispatch::QueuePtr queue_;
    Function f_;
};

// The same, each task queued as part of a group fixed at subscription.
template <class Signature>
class DispatchSlotWithGroup;

template <class... Args>
class DispatchSlotWithGroup<void(Args...)> {
public:
    using Function = std::function<void(Args...)>;
    DispatchSlotWithGroup(dispatch::QueuePtr queue, dispatch::Group group, Function f)
        : queue_(std::move(queue)), group_(std::move(group)), f_(std::move(f)) {}

    void operator()(Args... args) const {
        dispatch::Group g = group_;
        g.async(queue_, [f = f_, a = std::make_tuple(std::decay_t<Args>(args)...)]() mutable { std::apply(f, a); });
    }

    const dispatch::QueuePtr& queue() const { return queue_; }
    const dispatch::Group& group() const { return group_; }

private:
    dispatch::QueuePtr queue_;
    dispatch::Group group_;
    Function f_;
};

namespace detail {
template <class Signal>
using SlotSignature = typename Signal::signature_type;
}

// Connects f to the signal so that it runs on queue; the signature is the signal's.
template <class Signal, class F>
boost::signals2::connection connectOnQueue(Signal& signal, dispatch::QueuePtr queue, F&& f) {
    return signal.connect(DispatchSlot<detail::SlotSignature<Signal>>(std::move(queue), std::forward<F>(f)));
}

template <class Signal, class F>
boost::signals2::connection connectOnQueue(Signal& signal, dispatch::QueuePtr queue, dispatch::Group group, F&& f) {
    return signal.connect(
        DispatchSlotWithGroup<detail::SlotSignature<Signal>>(std::move(queue), std::move(group), std::forward<F>(f)));
}

}  // namespace kestros::fku

namespace fku = ::kestros::fku;
