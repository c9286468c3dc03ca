#pragma once

// The notification-list service of the retail demo: a client puts the notification list back into
// the demo's default content. The list is emptied through the bulletin manager's reset, then the
// UI triggers of the demo list fire one after the other; alerts stay off until the expected rows
// are in the list, or for 10 s at most. Clients need the entitlement named like the service.
// The restore, the list's notifications and the timers run on the main queue; the listener and
// connection callbacks run on the QPC queues and touch only the client list.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSNotificationCenterService.h"

namespace kestros::wlx {
class WLXPITimer;
}

namespace whirlex {

using kestros::wlx::kWLXSNotificationCenterServiceName;
using kestros::wlx::WLXSNotificationCenterServiceInterface;
using kestros::wlx::WLXSNotificationCenterServiceServerExportedInterface;
// The demo list: the override file wins over the shell's resource "Q7Notifications.plist".
inline constexpr const char* kWLXNotificationCenterQ7NotificationsPath = "/var/mobile/Library/Whirlex/Q7Notifications.plist";
inline constexpr const char* kWLXNotificationCenterQ7NotificationsResource = "Q7Notifications";
// Posted by the notification list's view controller after it inserted a row.
inline constexpr const char* kWLXNotificationCenterViewControllerAddedNotification =
    "WLXNotificationCenterViewControllerAddedNotification";
inline constexpr int64_t kWLXNotificationCenterRestoreTriggerReason = 3;
inline constexpr double kWLXNotificationCenterRestoreSafetySeconds = 10;
inline constexpr double kWLXNotificationCenterRestoreSettleSeconds = 2;

class WLXNotificationCenterServiceServer : public WLXSharedComponent<WLXNotificationCenterServiceServer>,
                                           public kestros::qpc::ListenerDelegate,
                                           public WLXSNotificationCenterServiceServerExportedInterface,
                                           public std::enable_shared_from_this<WLXNotificationCenterServiceServer> {
public:
    static constexpr const char* kComponentName = "WLXNotificationCenterServiceServer";
    static std::shared_ptr<WLXNotificationCenterServiceServer> sharedNotificationCenterServiceServer() {
        return sharedInstance();
    }
    ~WLXNotificationCenterServiceServer() override;

    // From any queue; the work runs on the main queue. The completion may be empty.
    void restoreToDefaultQ7StateWithCompletion(std::function<void()> completion) override;

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    // Read by tests (main queue).
    uint64_t pendingNotificationCount() const { return pendingNotificationCount_; }
    bool hasResetTimer() const { return resetTimer_ != nullptr; }
    size_t clientConnectionCount() const;
    // The demo list as loaded (and kept after the first load).
    const std::vector<kestros::plist::Value>& settings();
    // Reads the demo list: the override file, else the shell's resource; only entries with a
    // trigger name and, when present, a parameter dictionary.
    static std::vector<kestros::plist::Value> loadDemoList();

private:
    friend class WLXSharedComponent<WLXNotificationCenterServiceServer>;
    WLXNotificationCenterServiceServer() = default;
    void didCreate();
    void restoreOnMainQueue(std::function<void()> completion);
    void fillList(std::function<void()> completion);
    void handleNotificationPosted();
    void reset();
    void removeClientConnection(const kestros::qpc::ObjectConnection* connection);

    mutable std::mutex connectionsMutex_;
    std::vector<kestros::qpc::ObjectConnection::Ptr> clientConnections_;
    std::shared_ptr<kestros::qpc::ObjectListener> listener_;
    std::optional<std::vector<kestros::plist::Value>> settings_;
    std::shared_ptr<kestros::wlx::WLXPITimer> resetTimer_;
    uint64_t pendingNotificationCount_ = 0;
    kestros::notify::ObserverToken addedObserver_;
};

}  // namespace whirlex
