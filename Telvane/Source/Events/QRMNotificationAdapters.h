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

}  // namespace event::adapter
