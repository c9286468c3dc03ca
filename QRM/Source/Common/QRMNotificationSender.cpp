#include "QRM/Source/Common/QRMNotificationSender.h"

#include "QRM/Source/Common/QRMLogModule.h"

QRMNotificationSignal& getQRMNotificationBroadcastSignal() {
    static auto* signal = new QRMNotificationSignal;  // senders may outlive static destruction
    return *signal;
}

QRMNotificationSignal& getQRMAllNotificationsSignal() {
    static auto* signal = new QRMNotificationSignal;
    return *signal;
}

QRMNotificationSender::QRMNotificationSender()
    : broadcast_(getQRMNotificationBroadcastSignal().connect(
          [this](QRMNotificationHandler::NotificationType type, int p1, int p2, void* p) { fire(type, p1, p2, p); })) {}

void QRMNotificationSender::fire(QRMNotificationHandler::NotificationType type, int p1, int p2, void* p) {
    signal_(type, p1, p2, p);
}

boost::signals2::connection QRMNotificationSender::connect(QRMNotificationHandler& handler) {
    return signal_.connect([&handler](QRMNotificationHandler::NotificationType type, int p1, int p2, void* p) {
        handler.handleNotification(type, p1, p2, p);
    });
}

void sendInternalNotification(QRMNotificationSender& sender, QRMNotificationHandler::NotificationType type,
                              int param1, int param2, void* pointer) {
    fku::StaticLogger logger = makeStaticLogger(kQRMLogModuleEvt);
    if (logger.enabled(fku::level::kInfo))
        logger.logf(fku::level::kInfo, "Sending internal notification %s (%d) params={%d, %d, %p}",
                    getNotificationTypeName(type), static_cast<int>(type), param1, param2, pointer);
    sender.fire(type, param1, param2, pointer);
    boost::signals2::shared_connection_block block(sender.broadcast_);
    getQRMAllNotificationsSignal()(type, param1, param2, pointer);
}

boost::signals2::connection connectToAllNotifications(QRMNotificationHandler& handler) {
    return getQRMAllNotificationsSignal().connect(
        [&handler](QRMNotificationHandler::NotificationType type, int p1, int p2, void* p) {
            handler.handleNotification(type, p1, p2, p);
        });
}
