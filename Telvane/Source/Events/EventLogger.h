#pragma once
// The daemon's event bus: one named signal per event. Firing logs the event with its parameters,
// then calls the slots on the firing thread; a slot connected with a queue runs there instead,
// with copies of the arguments. A slot tracked by a subscriber's weak pointer no longer runs
// once the subscriber is gone. The parameter text is built on every firing, logged or not, so
// that a firing costs the same whatever the log configuration.
//
// Every event shares one signal type whose slots take a pointer to the firing's arguments, so
// the signal machinery is compiled once, not once per event in every file that names it.
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchSlot.h"
#include "kestros/plist/Value.h"

namespace event {

// The logging policy of every event: the "evt" logger at info.
struct QRMEventLogger {
    // "Firing event '<name>': with params= <params>"
    static void log(const char* name, const std::string& params);
    // "Firing event '<name>'", for events without parameters.
    static void logFiringEvent(const char* name);
};

namespace detail {

template <class T, class = void>
struct Streamable : std::false_type {};
template <class T>
struct Streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <class T>
void describeOne(std::ostream& out, const T& v) {
    using U = std::decay_t<T>;
    if constexpr (std::is_array_v<T>) {
        out << v;
    } else if constexpr (std::is_same_v<U, bool>) {
        out << (v ? 1 : 0);
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        out << (v ? v : "(null)");
    } else if constexpr (std::is_same_v<U, kestros::plist::Value>) {
        out << v.description();
    } else if constexpr (std::is_same_v<U, unsigned char> || std::is_same_v<U, signed char>) {
        out << static_cast<int>(v);
    } else if constexpr (std::is_same_v<U, std::vector<std::string>>) {
        out << "{";
        for (size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
        out << "}";
    } else if constexpr (Streamable<U>::value) {
        // A type's own output operator wins (an unscoped enumeration without one prints as its
        // number through the integer conversion).
        out << v;
    } else if constexpr (std::is_enum_v<U>) {
        out << static_cast<long long>(v);
    } else {
        out << "<" << sizeof(U) << " bytes>";
    }
}

class SignalCore {
public:
    // Called with the address of the firing's tuple of argument references.
    using Slot = std::function<void(const void* args)>;

    SignalCore();
    ~SignalCore();
    SignalCore(const SignalCore&) = delete;
    SignalCore& operator=(const SignalCore&) = delete;

    boost::signals2::connection connect(Slot slot);
    // The slot no longer runs once tracked has expired, and keeps it alive while it runs.
    boost::signals2::connection connect(Slot slot, std::weak_ptr<void> tracked);
    void fire(const void* args);
    size_t slotCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace detail

// The parameter text of one firing: every argument with its output operator, separated by ", ".
template <class... Args>
std::string formatEventParams(const Args&... args) {
    std::ostringstream out;
    const char* sep = "";
    ((out << sep, detail::describeOne(out, args), sep = ", "), ...);
    (void)sep;
    return out.str();
}

template <class... Args>
class EventLogger {
public:
    using Function = std::function<void(Args...)>;

    explicit EventLogger(const char* name) : name_(name) {}
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    const char* name() const { return name_; }

    boost::signals2::connection connect(Function f) { return core_.connect(unpacking(std::move(f))); }
    // Runs f on queue with copies of the arguments.
    boost::signals2::connection connect(kestros::dispatch::QueuePtr queue, Function f) {
        return core_.connect(unpacking(kestros::fku::DispatchSlot<void(Args...)>(std::move(queue), std::move(f))));
    }
    // The slot stops running once the tracked owner is destroyed.
    template <class T>
    boost::signals2::connection connect(const std::weak_ptr<T>& owner, Function f) {
        return core_.connect(unpacking(std::move(f)), std::weak_ptr<void>(owner));
    }
    template <class T>
    boost::signals2::connection connect(const std::weak_ptr<T>& owner, kestros::dispatch::QueuePtr queue, Function f) {
        return core_.connect(unpacking(kestros::fku::DispatchSlot<void(Args...)>(std::move(queue), std::move(f))),
                             std::weak_ptr<void>(owner));
    }
    // Runs f on queue as part of group, so that the subscriber can wait for what its slots queued.
    boost::signals2::connection connect(kestros::dispatch::QueuePtr queue, kestros::dispatch::Group group,
                                        Function f) {
        return core_.connect(unpacking(
            kestros::fku::DispatchSlotWithGroup<void(Args...)>(std::move(queue), std::move(group), std::move(f))));
    }
    // A member handler of a shared component, on the component's queue; nothing once it is gone.
    template <class T>
    boost::signals2::connection connectMember(const std::shared_ptr<T>& owner, kestros::dispatch::QueuePtr queue,
                                              void (T::*handler)(Args...)) {
        std::weak_ptr<T> weak = owner;
        return connect(weak, std::move(queue), [weak, handler](Args... args) {
            if (auto self = weak.lock()) ((*self).*handler)(args...);
        });
    }
    void disconnect(boost::signals2::connection& c) { c.disconnect(); }

    void fire(Args... args) {
        if constexpr (sizeof...(Args) == 0) {
            QRMEventLogger::logFiringEvent(name_);
        } else {
            QRMEventLogger::log(name_, formatEventParams(args...));
        }
        const Arguments arguments(args...);
        core_.fire(&arguments);
    }
    void operator()(Args... args) { fire(args...); }

    size_t slotCount() const { return core_.slotCount(); }

private:
    // Slots see the firing's arguments as lvalues, as they would from a signal of void(Args...).
    using Arguments = std::tuple<std::add_lvalue_reference_t<Args>...>;

    template <class F>
    static detail::SignalCore::Slot unpacking(F f) {
        return [f = std::move(f)](const void* p) { std::apply(f, *static_cast<const Arguments*>(p)); };
    }

    const char* name_;
    detail::SignalCore core_;
};

}  // namespace event
