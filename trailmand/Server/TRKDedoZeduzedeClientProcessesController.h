#pragma once

// The activity-client service: owns the listener, one client per accepted connection, the
// registries through which the daemon finds the owner of an activity, the front app and the
// apps on screen, and the ordered list of activities that may be advertised.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/UUID.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/scene/DisplayLayoutMonitor.h"

namespace trailmand {

class TRKDedoZeduzedeClientProcess;
class TRKDedoZeduzedeClientServiceManager;

inline constexpr const char* kTRKActivityClientServiceName = "com.quillon.basilane.lsdedozeduzedemanager.qpc";
inline constexpr const char* kTRKSystemShellBundleIdentifier = "com.quillon.Whirlex";
// The trace provider of the activity-client service's static probes ("ClientCreated",
// "ClientRemoved": process identifier, bundle identifier or "-").
inline constexpr const char* kTRKTraceProviderName = "TRKDedoZeduzedeServer";
// A process whose bundle information holds this key is an app extension, not an app.
inline constexpr const char* kTRKExtensionPointBundleKey = "KSExtensionPoint";

// The short name of a layout role in status texts; empty for roles without one.
std::string TRKLayoutRoleName(int64_t role);
// The layout order: true when a comes before b.
bool TRKLayoutElementPrecedes(const kestros::scene::DisplayElement& a, const kestros::scene::DisplayElement& b);

class TRKDedoZeduzedeClientProcessesController
    : public std::enable_shared_from_this<TRKDedoZeduzedeClientProcessesController>,
      public kestros::qpc::ListenerDelegate {
public:
    using ClientPtr = std::shared_ptr<TRKDedoZeduzedeClientProcess>;

    // The listener is made but not resumed; without a listener (the name is taken, or a test)
    // the controller still works on clients added to it.
    static std::shared_ptr<TRKDedoZeduzedeClientProcessesController> initWithManager(
        std::shared_ptr<TRKDedoZeduzedeClientServiceManager> manager, bool listen = true);
    ~TRKDedoZeduzedeClientProcessesController() override;

    std::shared_ptr<TRKDedoZeduzedeClientServiceManager> manager() const { return manager_; }

    void resume();
    void suspend();

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    // The client of an accepted connection, made from the identity (tests make them this way).
    ClientPtr acceptClient(const kestros::qpc::ObjectConnection::Ptr& connection);

    void addTrailmarkClient(const ClientPtr& client);
    // The application state named the client after it was added: it is listed by that bundle
    // identifier too, on the manager's queue.
    void bundleIdentifierLearned(const ClientPtr& client);
    void removeClientActivityClient(const ClientPtr& client);
    void addUUID(const kestros::UUID& uuid, const ClientPtr& client);
    void removeUUID(const kestros::UUID& uuid, const TRKDedoZeduzedeClientProcess* client);

    std::vector<ClientPtr> trailmarkClients() const;
    ClientPtr trailmarkClientForUUID(const kestros::UUID& uuid) const;
    ClientPtr trailmarkClientForBundleIdentifier(const std::string& bundleIdentifier) const;
    size_t clientCount() const;

    void handleAppStateMonitorUpdate(const std::optional<kestros::plist::Value>& info);
    void layoutMonitorUpdate(const kestros::scene::DisplayLayout& layout);
    bool clientIsVisible(const TRKDedoZeduzedeClientProcess* client) const;
    std::optional<std::string> frontBundleID() const;

    // Asks the application-state monitor (when there is one) for a process's information.
    void requestApplicationInfo(int32_t pid, std::function<void(const kestros::plist::Value&)> completion);
    bool hasAppStateMonitor() const;

    // The UUID of the current activity of the app, when the manager has an item of it.
    std::optional<kestros::UUID> advertiseableItemForBundleIdentifier(const std::string& bundleIdentifier) const;
    std::vector<kestros::UUID> eligibleAdvertiseableItemUUIDsInOrder() const;
    std::string statusString() const;

    TRKDedoZeduzedeClientProcessesController(std::shared_ptr<TRKDedoZeduzedeClientServiceManager> manager);

private:
    std::optional<kestros::scene::DisplayLayout> layout() const;
    std::optional<kestros::scene::DisplayLayout> currentMonitorLayout() const;
    // A reported change names a listed client that has no proven bundle identifier yet.
    void nameClientFromAppState(int32_t pid, const std::string& bundleIdentifier);
    // The front app as the table shows it, for a monitor that heard nothing while suspended.
    void readFrontAppFromTable(const std::shared_ptr<kestros::scene::ApplicationStateMonitor>& monitor);

    const std::shared_ptr<TRKDedoZeduzedeClientServiceManager> manager_;
    kestros::qpc::ObjectListener::Ptr activityManagerListener_;
    std::atomic<bool> accepting_{false};
    std::atomic<bool> listenerResumed_{false};

    // The monitors, the layout and the front app (the "atomic properties").
    mutable std::mutex stateLock_;
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> appStateMonitor_;
    std::shared_ptr<kestros::scene::DisplayLayoutMonitor> layoutMonitor_;
    std::optional<kestros::scene::DisplayLayout> layout_;
    std::optional<std::string> frontBundleID_;

    // The registries and the visible set.
    mutable std::recursive_mutex lock_;
    std::set<ClientPtr> clients_;
    std::map<kestros::UUID, ClientPtr> trailmarkClientsByUUID_;
    std::map<int32_t, ClientPtr> trailmarkClientsByPID_;
    std::set<const TRKDedoZeduzedeClientProcess*> visibleTrailmarkClients_;
    std::map<std::string, ClientPtr> trailmarkClientsByBundleID_;
};

}  // namespace trailmand
