#include "Telvane/Source/TVNQpcServer/AppStateMonitor.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Telvane/Source/TVNQpcServer/AppStateEvents.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementChecker.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace scene = kestros::scene;
namespace qpc = kestros::qpc;
using kestros::plist::Value;

namespace {

constexpr const char* kBackgroundModesKey = "UIBackgroundModes";

// The distinct records of a pid (a pid may briefly have two: a reused pid is a new record).
std::vector<std::shared_ptr<TVNQpcServer::ProcInfo>> recordsOf(TVNQpcServer& server, int32_t pid) {
    std::vector<std::shared_ptr<TVNQpcServer::ProcInfo>> out;
    server.forEachClient_sync([&](const qpc::qpc_connection_t&, TVNQpcServer::ClientInfo& client) {
        if (client.proc && client.proc->pid == pid && std::find(out.begin(), out.end(), client.proc) == out.end())
            out.push_back(client.proc);
    });
    return out;
}

}  // namespace

AppStateMonitor::AppStateMonitor(std::weak_ptr<TVNQpcServer> server) : server_(std::move(server)) {}

AppStateMonitor::~AppStateMonitor() {
    if (platform_) platform_->invalidate();
}

std::shared_ptr<AppStateMonitor> AppStateMonitor::create(std::weak_ptr<TVNQpcServer> server) {
    return std::make_shared<AppStateMonitor>(std::move(server));
}

const char* AppStateMonitor::getAppStateName(int32_t state) {
    switch (state) {
        case kUnknown: return "kUnknown";
        case kNoRestrictions: return "kNoRestrictions";
        case kInBackgroundUnknownRestriction: return "kInBackgroundUnknownRestriction";
        case kInForegroundUnknownRestriction: return "kInForegroundUnknownRestriction";
        case kInBackgroundRestricted: return "kInBackgroundRestricted";
        case kInForegroundRestricted: return "kInForegroundRestricted";
        default: return "???";
    }
}

bool AppStateMonitor::isBackgroundRestricted(AppState state) { return state == kInBackgroundRestricted; }

std::optional<event::AppState> AppStateMonitor::signalStateFor(int64_t platformState) {
    switch (platformState) {
        case scene::kApplicationStateForegroundRunning:
        case scene::kApplicationStateForegroundRunningObscured: return event::AppState::kForeground;
        case scene::kApplicationStateBackgroundRunning: return event::AppState::kBackground;
        case scene::kApplicationStateSuspended: return event::AppState::kSuspended;
        case scene::kApplicationStateTerminated: return event::AppState::kTerminated;
        default: return std::nullopt;
    }
}

std::shared_ptr<scene::ApplicationStateMonitor> AppStateMonitor::platformMonitor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return platform_;
}

void AppStateMonitor::start() {
    auto server = server_.lock();
    if (!server) return;
    server->execute_async([self = shared_from_this()] {
        auto monitor = scene::ApplicationStateMonitor::create();
        std::weak_ptr<AppStateMonitor> weak = self;
        monitor->setHandler([weak](const Value& report) {
            if (auto s = weak.lock()) s->handleReport(report);
        });
        std::shared_ptr<scene::ApplicationStateMonitor> old;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            old = std::exchange(self->platform_, monitor);
        }
        if (old) old->invalidate();
    });
}

void AppStateMonitor::stop() {
    std::shared_ptr<scene::ApplicationStateMonitor> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(platform_);
    }
    if (old) old->invalidate();
}

void AppStateMonitor::handleReport(const Value& report) {
    if (server_.expired()) return;
    std::optional<int64_t> pid = report.getInt(scene::kApplicationStateProcessIDKey);
    std::optional<int64_t> state = report.getInt(scene::kApplicationStateKey);
    if (!pid || !state) return;
    scheduleStateHandling(static_cast<int32_t>(*pid), *state);
    std::optional<std::string> bundle = report.getString(scene::kApplicationStateDisplayIDKey);
    if (!bundle || bundle->empty()) return;
    if (auto signal = signalStateFor(*state)) event::appState(*bundle, *signal);
}

bool AppStateMonitor::scheduleStateHandling(int32_t pid, int64_t platformState) {
    auto server = server_.lock();
    if (!server) return false;
    std::weak_ptr<AppStateMonitor> weak = weak_from_this();
    switch (platformState) {
        case scene::kApplicationStateSuspended:
            server->execute_async([weak, server, pid] {
                if (auto self = weak.lock()) self->handleSuspend_sync(*server, pid);
            });
            return true;
        case scene::kApplicationStateBackgroundRunning:
        case scene::kApplicationStateForegroundRunning:
        case scene::kApplicationStateForegroundRunningObscured: {
            const bool foreground = platformState != scene::kApplicationStateBackgroundRunning;
            server->execute_async([weak, server, pid, foreground] {
                if (auto self = weak.lock()) self->updateForeground_sync(*server, pid, foreground);
            });
            return true;
        }
        default: return false;
    }
}

void AppStateMonitor::handleSuspend_sync(TVNQpcServer& server, int32_t pid) {
    server.assertOnQueue();
    std::vector<qpc::qpc_connection_t> connections;
    std::string name;
    server.forEachClient_sync([&](const qpc::qpc_connection_t& connection, TVNQpcServer::ClientInfo& client) {
        if (!client.proc || client.proc->pid != pid) return;
        if (connections.empty()) name = client.proc->procName;
        connections.push_back(connection);
    });
    if (connections.empty()) return;
    server.getLogger().logf(fku::level::kInfo, "App state[%s(%d)] is suspended", name.c_str(), pid);
    // Cancelled from a copy: a cancel may report the end at once and change the server's map.
    for (const auto& connection : connections) qpc::qpc_connection_cancel(connection);
}

void AppStateMonitor::moveTo_sync(TVNQpcServer& server, TVNQpcServer::ProcInfo& proc, AppState next) {
    if (proc.appState == next) return;
    server.getLogger().logf(fku::level::kInfo, "App state[%s(%d)] is moving from %s to %s", proc.procName.c_str(),
                            proc.pid, getAppStateName(proc.appState), getAppStateName(next));
    proc.appState = next;
}

void AppStateMonitor::updateForeground_sync(TVNQpcServer& server, int32_t pid, bool foreground) {
    server.assertOnQueue();
    for (const auto& proc : recordsOf(server, pid)) {
        AppState next = proc->appState;
        switch (proc->appState) {
            case kUnknown:
            case kInBackgroundUnknownRestriction:
            case kInForegroundUnknownRestriction:
                next = foreground ? kInForegroundUnknownRestriction : kInBackgroundUnknownRestriction;
                break;
            case kInBackgroundRestricted:
            case kInForegroundRestricted:
                next = foreground ? kInForegroundRestricted : kInBackgroundRestricted;
                break;
            case kNoRestrictions: break;
        }
        if (next == proc->appState) continue;
        moveTo_sync(server, *proc, next);
        if (next == kInForegroundRestricted)
            server.sendEventToProcess_sync(proc, kFNKEventRestrictedForegroundResume, qpc::qpc_dictionary_create());
    }
}

void AppStateMonitor::resolveRestriction_sync(TVNQpcServer& server,
                                              const std::shared_ptr<TVNQpcServer::ProcInfo>& proc, bool exempt) {
    server.assertOnQueue();
    switch (proc->appState) {
        case kInBackgroundUnknownRestriction:
            moveTo_sync(server, *proc, exempt ? kNoRestrictions : kInBackgroundRestricted);
            break;
        case kInForegroundUnknownRestriction:
            moveTo_sync(server, *proc, exempt ? kNoRestrictions : kInForegroundRestricted);
            break;
        default: break;
    }
}

void AppStateMonitor::classifyNewClient(const std::shared_ptr<TVNQpcServer::ProcInfo>& proc) {
    auto server = server_.lock();
    if (!server || !proc) return;
    if (!server->isOnQueue()) {
        server->execute_async([weak = weak_from_this(), proc] {
            if (auto self = weak.lock()) self->classifyNewClient(proc);
        });
        return;
    }
    if (proc->entitlements && (proc->entitlements->hasEntitlement(kQpcEntitlementPhone) ||
                               proc->entitlements->hasEntitlement(kQpcEntitlementSpi))) {
        server->getLogger().logf(fku::level::kDebug, "App state[%s(%d)] set to NoRestrictions due to internal entitlements",
                                 proc->procName.c_str(), proc->pid);
        proc->appState = kNoRestrictions;
        return;
    }
    queryPlatform(proc);
}

void AppStateMonitor::queryPlatform(const std::shared_ptr<TVNQpcServer::ProcInfo>& proc) {
    auto monitor = platformMonitor();
    if (!monitor) return;
    const int32_t pid = proc->pid;
    std::weak_ptr<TVNQpcServer::ProcInfo> weakProc = proc;
    std::weak_ptr<scene::ApplicationStateMonitor> weakMonitor = monitor;
    monitor->applicationInfoForPID(pid, [weak = weak_from_this(), weakProc, weakMonitor, pid](const Value& info) {
        auto self = weak.lock();
        auto server = self ? self->server_.lock() : nullptr;
        if (!server) return;
        std::optional<int64_t> state = info.getInt(scene::kApplicationStateKey);
        if (!state || !self->scheduleStateHandling(pid, *state)) return;

        bool exempt = false;
        auto platform = weakMonitor.lock();
        std::optional<Value> modes = platform ? platform->valueForKeyOfBundleInfo(pid, kBackgroundModesKey) : std::nullopt;
        if (modes && modes->isArray()) {
            server->getLogger().logf(fku::level::kDebug, " -- got bundle info: %s", modes->description().c_str());
            for (const Value& m : modes->elements()) exempt = exempt || (m.isString() && m.stringValue() == "voip");
        } else {
            server->getLogger().logf(fku::level::kDebug, " -- no bundle info; assuming not entitled");
        }
        // Behind the state handling posted above: the same serial queue keeps the order.
        server->execute_async([weak, server, weakProc, exempt] {
            auto s = weak.lock();
            auto p = weakProc.lock();
            if (s && p) s->resolveRestriction_sync(*server, p, exempt);
        });
    });
}
