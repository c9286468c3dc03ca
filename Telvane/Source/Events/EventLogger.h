#pragma once
// The daemon's event bus: one named signal per event. Firing logs the event with its parameters,
// then calls the slots on the firing thread; a slot connected with a queue runs there instead,
// with copies of the arguments. A slot tracked by a subscriber's weak pointer no longer runs
// once the subscriber is gone.
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/signals2.hpp>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchSlot.h"
#include "kestros/plist/Value.h"

namespace event {

namespace detail {
void logFiring(const char* name, const std::string& params);
bool firingLogEnabled();

template <class T, class = void>
struct Streamable : std::false_type {};
template <class T>
struct Streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <class T>
void describeOne(std::ostream& out, const T& v) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        out << (v ? "true" : "false");
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        out << (v ? v : "(null)");
    } else if constexpr (std::is_same_v<U, kestros::plist::Value>) {
        out << v.description();
    } else if constexpr (std::is_enum_v<U>) {
        out << static_cast<long long>(v);
    } else if constexpr (std::is_same_v<U, unsigned char> || std::is_same_v<U, signed char>) {
        out << static_cast<int>(v);
    } else if constexpr (Streamable<U>::value) {
        out << v;
    } else {
        out << "<" << sizeof(U) << " bytes>";
    }
}

template <class... Args>
std::string describeParams(const Args&... args) {
    std::ostringstream out;
    out << "{";
    const char* sep = "";
    ((out << sep, describeOne(out, args), sep = ", "), ...);
    out << "}";
    return out.str();
}
}  // namespace detail

template <class... Args>
class EventLogger {
public:
    using Signal = boost::signals2::signal<void(Args...)>;
    using Slot = typename Signal::slot_type;
    using Function = std::function<void(Args...)>;

    explicit EventLogger(const char* name) : name_(name) {}
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    const char* name() const { return name_; }

    boost::signals2::connection connect(Function f) { return signal_.connect(std::move(f)); }
    // Runs f on queue with copies of the arguments.
    boost::signals2::connection connect(kestros::dispatch::QueuePtr queue, Function f) {
        return signal_.connect(kestros::fku::DispatchSlot<void(Args...)>(std::move(queue), std::move(f)));
    }
    // The slot stops running once the tracked owner is destroyed.
    template <class T>
    boost::signals2::connection connect(const std::weak_ptr<T>& owner, Function f) {
        return signal_.connect(Slot(std::move(f)).track_foreign(owner));
    }
    template <class T>
    boost::signals2::connection connect(const std::weak_ptr<T>& owner, kestros::dispatch::QueuePtr queue, Function f) {
        return signal_.connect(
            Slot(kestros::fku::DispatchSlot<void(Args...)>(std::move(queue), std::move(f))).track_foreign(owner));
    }
    void disconnect(boost::signals2::connection& c) { c.disconnect(); }

    void fire(Args... args) {
        if (detail::firingLogEnabled()) detail::logFiring(name_, detail::describeParams(args...));
        signal_(args...);
    }
    void operator()(Args... args) { fire(args...); }

    size_t slotCount() const { return signal_.num_slots(); }

private:
    const char* name_;
    Signal signal_;
};

}  // namespace event
