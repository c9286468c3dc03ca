#pragma once
// Senders of internal notifications. Each sender has its own signal; the process-wide broadcast
// signal reaches every sender's subscribers, and every notification sent also fires the
// process-wide all-notifications signal.
#include <boost/signals2.hpp>

#include "QRM/Source/Common/QRMNotificationHandler.h"

using QRMNotificationSignal =
    boost::signals2::signal<void(QRMNotificationHandler::NotificationType, int, int, void*)>;

// Fired by the event-bus adapters; reaches the subscribers of every existing sender.
QRMNotificationSignal& getQRMNotificationBroadcastSignal();
// Carries every notification of every sender.
QRMNotificationSignal& getQRMAllNotificationsSignal();

class QRMNotificationSender {
public:
    QRMNotificationSender();
    QRMNotificationSender(const QRMNotificationSender&) = delete;
    QRMNotificationSender& operator=(const QRMNotificationSender&) = delete;

    QRMNotificationSignal& signal() { return signal_; }
    boost::signals2::connection connect(QRMNotificationHandler& handler);

private:
    friend void sendInternalNotification(QRMNotificationSender&, QRMNotificationHandler::NotificationType, int, int,
                                         void*);
    void fire(QRMNotificationHandler::NotificationType type, int p1, int p2, void* p);

    QRMNotificationSignal signal_;
    boost::signals2::scoped_connection broadcast_;
};

// Logs the notification, fires the sender's own signal, then the all-notifications signal while
// the sender is cut off from the broadcast signal, so that an adapter turning it back into a
// broadcast does not reach this sender's subscribers twice.
void sendInternalNotification(QRMNotificationSender& sender, QRMNotificationHandler::NotificationType type,
                              int param1, int param2, void* pointer);

// Connects a receiver to the all-notifications signal.
boost::signals2::connection connectToAllNotifications(QRMNotificationHandler& handler);
