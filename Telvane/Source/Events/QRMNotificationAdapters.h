#pragma once
// Bridges between the event bus and the radio stack's internal notifications.
#include <set>
#include <type_traits>

#include <boost/signals2.hpp>

#include "QRM/Source/Common/QRMNotificationSender.h"
#include "Telvane/Source/Events/EventLogger.h"

namespace event::adapter {

// While it lives, every firing of the event becomes a broadcast of one notification type, with
// the event's (at most two, integer-like) parameters and a null pointer.
class SignalToQRMNotification {
public:
    template <class... Args>
    SignalToQRMNotification(EventLogger<Args...>& source, QRMNotificationHandler::NotificationType type) {
        static_assert(sizeof...(Args) <= 2, "a notification carries at most two integers");
        static_assert((std::is_convertible_v<Args, int> && ...), "parameters must be integers");
        connection_ = source.connect([type](Args... args) {
            int values[2] = {0, 0};
            int i = 0;
            ((values[i++] = static_cast<int>(args)), ...);
            (void)i;
            getQRMNotificationBroadcastSignal()(type, values[0], values[1], nullptr);
        });
    }

private:
    boost::signals2::scoped_connection connection_;
};

// While it lives, every sent notification of the given types fires the event with the type and
// the two integers.
class QRMNotificationToSignal {
public:
    using Event = EventLogger<QRMNotificationHandler::NotificationType, int, int>;
    QRMNotificationToSignal(std::set<QRMNotificationHandler::NotificationType> types, Event& target)
        : connection_(getQRMAllNotificationsSignal().connect(
              [types = std::move(types), &target](QRMNotificationHandler::NotificationType type, int p1, int p2,
                                                  void*) {
                  if (types.count(type)) target.fire(type, p1, p2);
              })) {}

private:
    boost::signals2::scoped_connection connection_;
};

// Binders: turn one incoming notification's integers into a firing of the event.
template <class... Args>
struct bind0 {
    EventLogger<>& event;
    void operator()(int, int) const { event.fire(); }
};
template <class A>
struct bind1 {
    EventLogger<A>& event;
    void operator()(int p1, int) const { event.fire(convert<A>(p1)); }
    template <class T>
    static T convert(int v) {
        if constexpr (std::is_same_v<T, bool>) return v != 0;
        else return static_cast<T>(v);
    }
};
template <class A, class B>
struct bind1n2 {
    EventLogger<A, B>& event;
    void operator()(int p1, int p2) const { event.fire(bind1<A>::template convert<A>(p1), bind1<A>::template convert<B>(p2)); }
};

inline bind0<> makeBinder(EventLogger<>& e) { return {e}; }
template <class A>
bind1<A> makeBinder(EventLogger<A>& e) { return {e}; }
template <class A, class B>
bind1n2<A, B> makeBinder(EventLogger<A, B>& e) { return {e}; }

// Fires the binder's event for every sent notification of one type; the pointer is never used.
template <class Binder>
boost::signals2::connection connectNotificationToEvent(QRMNotificationHandler::NotificationType type, Binder binder) {
    return getQRMAllNotificationsSignal().connect(
        [type, binder](QRMNotificationHandler::NotificationType t, int p1, int p2, void*) {
            if (t == type) binder(p1, p2);
        });
}

}  // namespace event::adapter
