#pragma once
// Follows the platform's application states of the client service's processes and keeps each
// process record's AppState current: suspended processes lose their connections, a restricted
// process coming back to the foreground gets kFNKEventRestrictedForegroundResume, and every
// reported change goes out on event::appState.
//
// Threading: record changes run on the server queue; platform reports and information arrive on
// the platform monitor's queue and only read, signal and post.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {
class ApplicationStateMonitor;
}
namespace event {
enum class AppState : int32_t;  // AppStateEvents.h
}

class AppStateMonitor : public std::enable_shared_from_this<AppStateMonitor> {
public:
    static std::shared_ptr<AppStateMonitor> create(std::weak_ptr<TVNQpcServer> server);
    ~AppStateMonitor();

    // Posts the creation of the platform monitor to the server queue.
    void start();
    // Invalidates and releases the platform monitor.
    void stop();
    // A new process record with its checker (server queue).
    void classifyNewClient(const std::shared_ptr<TVNQpcServer::ProcInfo>& proc);
    // Background-restricted clients do not get the public call events.
    static bool isBackgroundRestricted(AppState state);

    // "kUnknown" ... "kInForegroundRestricted"; "???" for anything else.
    static const char* getAppStateName(int32_t state);
    // The signal value of a platform state; nullopt for the states that send nothing.
    static std::optional<event::AppState> signalStateFor(int64_t platformState);

    // The change handler's work on one platform report (platform queue).
    void handleReport(const kestros::plist::Value& report);
    // Posts the handling of a platform state for pid to the server queue; false when nothing was
    // posted (a state without handling, or no server).
    bool scheduleStateHandling(int32_t pid, int64_t platformState);

    explicit AppStateMonitor(std::weak_ptr<TVNQpcServer> server);

private:
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> platformMonitor() const;
    void handleSuspend_sync(TVNQpcServer& server, int32_t pid);
    void updateForeground_sync(TVNQpcServer& server, int32_t pid, bool foreground);
    void resolveRestriction_sync(TVNQpcServer& server, const std::shared_ptr<TVNQpcServer::ProcInfo>& proc,
                                 bool exempt);
    void queryPlatform(const std::shared_ptr<TVNQpcServer::ProcInfo>& proc);
    static void moveTo_sync(TVNQpcServer& server, TVNQpcServer::ProcInfo& proc, AppState next);

    const std::weak_ptr<TVNQpcServer> server_;
    mutable std::mutex mutex_;
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> platform_;
};
