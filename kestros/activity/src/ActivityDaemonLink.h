#pragma once

// The connections of this process to the hand-over daemon: one to its activity-client service
// (shared by every activity of the process) and one per listening best-app manager to its
// best-app service.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kestros/activity/BestAppProtocol.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/qpc/Interface.h"

namespace kestros::activity::detail {

class DaemonLink : public std::enable_shared_from_this<DaemonLink> {
public:
    // Registers the activity with the daemon (once per daemon run) and makes it current there.
    void activityBecameCurrent(const UserActivityPtr& a);
    // The process has no current activity any more.
    void currentResigned();
    void activityInvalidated(const UUID& uuid);
    // Marks a registered activity changed (the daemon asks for a save before handing it out).
    void activityNeedsSave(const UUID& uuid);
    void dynamicTypeAdded(const std::string& type, const std::string& dynamicType);
    void dynamicTypeRemoved(const std::string& type, const std::optional<std::string>& dynamicType);
    bool isConnected() const;
    void reset();
    // Follows the daemon's start-up notice (once), to tell a daemon that starts later.
    void watchForDaemon();

private:
    // The connection to send on, set up (and introduced) when needed; none while the daemon is
    // known not to serve its name.
    qpc::ObjectConnection::Ptr connectionLocked();
    void watchForDaemonLocked();
    void daemonAnnounced();
    // The daemon forgot this process: introduces it again and re-sends its dynamic types and its
    // current activity.
    void reintroduce(const char* why);

    mutable std::mutex m_;
    qpc::ObjectConnection::Ptr connection_;
    bool offline_ = false;
    bool initialized_ = false;
    bool answered_ = false;
    std::set<UUID> registered_;
    int notifyToken_ = -1;
};

class BestAppLink : public std::enable_shared_from_this<BestAppLink> {
public:
    static std::shared_ptr<BestAppLink> start(std::weak_ptr<BestAppSuggestionManager> manager);
    void stop();
    // None: the daemon has nothing to suggest any more.
    void changed(std::optional<BestAppSuggestion> suggestion);

private:
    std::mutex m_;
    std::weak_ptr<BestAppSuggestionManager> manager_;
    qpc::ObjectConnection::Ptr connection_;
};

}  // namespace kestros::activity::detail
