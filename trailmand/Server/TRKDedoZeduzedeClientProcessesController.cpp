#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "kestros/metrics/Metrics.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientServiceManager.h"

namespace trailmand {

using kestros::UUID;
using kestros::plist::Value;
using kestros::scene::DisplayElement;
using kestros::scene::DisplayLayout;

namespace {

int rolePriority(int64_t role) {
    switch (role) {
        case 0: return 1;
        case 1: return 50;
        case 2: return 25;
        case 3: return 100;
        case 4: return 75;
        case 5: return -1;
        default: return 0;
    }
}

}  // namespace

std::string TRKLayoutRoleName(int64_t role) {
    switch (role) {
        case 0: return "?";
        case 1: return "P";
        case 2: return "S";
        case 3: return "FullScreen";
        case 4: return "Overlay";
        case 5: return "PiP";
        default: return "";
    }
}

bool TRKLayoutElementPrecedes(const DisplayElement& a, const DisplayElement& b) {
    if (a.isApplication && b.isApplication) {
        if (a.hasKeyboardFocus != b.hasKeyboardFocus) return a.hasKeyboardFocus;
        if (a.level != b.level) return a.level > b.level;
        return rolePriority(a.layoutRole) > rolePriority(b.layoutRole);
    }
    return a.compare(b) < 0;
}

std::shared_ptr<TRKDedoZeduzedeClientProcessesController> TRKDedoZeduzedeClientProcessesController::initWithManager(
    std::shared_ptr<TRKDedoZeduzedeClientServiceManager> manager, bool listen) {
    auto controller = std::make_shared<TRKDedoZeduzedeClientProcessesController>(std::move(manager));
    if (listen) {
        controller->activityManagerListener_ = kestros::qpc::ObjectListener::forService(kTRKActivityClientServiceName);
        if (controller->activityManagerListener_) {
            controller->activityManagerListener_->setDelegate(controller);
            controller->activityManagerListener_->queue()->setTarget(controller->manager_->mainDispatchQ());
        } else {
            TRKLog(kTRKLogFailure, "Unable to listen on {}, it is served already.", kTRKActivityClientServiceName);
        }
    }
    return controller;
}

TRKDedoZeduzedeClientProcessesController::TRKDedoZeduzedeClientProcessesController(
    std::shared_ptr<TRKDedoZeduzedeClientServiceManager> manager)
    : manager_(std::move(manager)) {}

TRKDedoZeduzedeClientProcessesController::~TRKDedoZeduzedeClientProcessesController() {
    if (layoutMonitor_) layoutMonitor_->invalidate();
    if (appStateMonitor_) appStateMonitor_->invalidate();
}

void TRKDedoZeduzedeClientProcessesController::resume() {
    accepting_.store(true);
    if (activityManagerListener_ && !listenerResumed_.exchange(true)) activityManagerListener_->resume();
    std::weak_ptr<TRKDedoZeduzedeClientProcessesController> weak = weak_from_this();
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!appStateMonitor_) {
        auto monitor = kestros::scene::ApplicationStateMonitor::create();
        monitor->setHandler([weak](const Value& report) {
            if (auto self = weak.lock()) self->handleAppStateMonitorUpdate(report);
        });
        // While suspended no change was heard: the front app is read again from the table. On the
        // handler queue, so that it falls in order with the changes the new monitor reports.
        std::weak_ptr<kestros::scene::ApplicationStateMonitor> weakMonitor = monitor;
        monitor->handlerQueue()->async([weak, weakMonitor] {
            auto self = weak.lock();
            auto monitor = weakMonitor.lock();
            if (self && monitor) self->readFrontAppFromTable(monitor);
        });
        appStateMonitor_ = std::move(monitor);
    }
    if (!layoutMonitor_) {
        auto queue = manager_->mainDispatchQ();
        layoutMonitor_ = kestros::scene::DisplayLayoutMonitor::create(
            kestros::scene::Display::Main, [weak, queue](const DisplayLayout& layout) {
                queue->async([weak, layout] {
                    if (auto self = weak.lock()) self->layoutMonitorUpdate(layout);
                });
            });
    }
}

void TRKDedoZeduzedeClientProcessesController::suspend() {
    // The listener keeps its name; while suspended it refuses every new connection.
    accepting_.store(false);
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> monitor;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        monitor = std::move(appStateMonitor_);
    }
    if (monitor) {
        monitor->setHandler({});
        monitor->invalidate();
    }
}

bool TRKDedoZeduzedeClientProcessesController::hasAppStateMonitor() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return appStateMonitor_ != nullptr;
}

bool TRKDedoZeduzedeClientProcessesController::shouldAcceptNewConnection(kestros::qpc::ObjectListener&,
                                                                       const kestros::qpc::ObjectConnection::Ptr& connection) {
    if (!accepting_.load()) {
        TRKLog(kTRKLogDetail, "Refusing a connection to {} while suspended.", kTRKActivityClientServiceName);
        return false;
    }
    acceptClient(connection);
    return true;
}

TRKDedoZeduzedeClientProcessesController::ClientPtr TRKDedoZeduzedeClientProcessesController::acceptClient(
    const kestros::qpc::ObjectConnection::Ptr& connection) {
    auto client = TRKDedoZeduzedeClientProcess::create(shared_from_this(), TRKClientIdentity::fromConnection(connection),
                                                       connection);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        clients_.insert(client);
    }
    if (connection) connection->resume();
    return client;
}

std::optional<DisplayLayout> TRKDedoZeduzedeClientProcessesController::currentMonitorLayout() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (layoutMonitor_) return layoutMonitor_->currentLayout();
    return layout_;
}

std::optional<DisplayLayout> TRKDedoZeduzedeClientProcessesController::layout() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return layout_;
}

std::optional<std::string> TRKDedoZeduzedeClientProcessesController::frontBundleID() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return frontBundleID_;
}

namespace {

// The client probes of the server's trace provider: process identifier and bundle identifier.
void fireClientProbe(std::string_view probe, const TRKDedoZeduzedeClientProcess& client) {
    if (!kestros::metrics::staticProbesEnabled()) return;
    kestros::metrics::fireStaticProbe(kTRKTraceProviderName, probe,
                                      {Value(int64_t(client.pid())), Value(client.bundleIdentifier().value_or("-"))});
}

}  // namespace

void TRKDedoZeduzedeClientProcessesController::addTrailmarkClient(const ClientPtr& client) {
    if (!client || client->pid() < 1) return;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto bundle = client->bundleIdentifier();
        fireClientProbe("ClientCreated", *client);
        TRKLog(kTRKLogDetail, "Adding client {}, {}, connection={} to known trailmarkClients.", client->description(),
               client->auditToken().description(), static_cast<const void*>(client.get()));
        trailmarkClientsByPID_[client->pid()] = client;
        if (bundle) trailmarkClientsByBundleID_[*bundle] = client;
    }
    if (auto current = currentMonitorLayout()) layoutMonitorUpdate(*current);
    std::weak_ptr<TRKDedoZeduzedeClientProcessesController> weak = weak_from_this();
    requestApplicationInfo(client->pid(), [weak](const Value& info) {
        if (auto self = weak.lock()) self->handleAppStateMonitorUpdate(info);
    });
}

void TRKDedoZeduzedeClientProcessesController::bundleIdentifierLearned(const ClientPtr& client) {
    if (!client) return;
    // The answer comes on the monitor's queue, mostly after the client was added; without this
    // an app known only by its application state would never be on screen nor ordered. The
    // layout is recomputed on the manager's queue, where every other layout update runs.
    std::weak_ptr<TRKDedoZeduzedeClientProcessesController> weakSelf = weak_from_this();
    std::weak_ptr<TRKDedoZeduzedeClientProcess> weakClient = client;
    manager_->mainDispatchQ()->async([weakSelf, weakClient] {
        auto self = weakSelf.lock();
        auto client = weakClient.lock();
        if (!self || !client) return;
        auto bundle = client->bundleIdentifier();
        if (!bundle) return;
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock_);
            // A client not added yet is listed by its bundle identifier when it is; a removed one
            // stays out.
            auto it = self->trailmarkClientsByPID_.find(client->pid());
            if (it == self->trailmarkClientsByPID_.end() || it->second != client) return;
            TRKLog(kTRKLogDetail, "Client {} is {} by its application state.", client->description(), *bundle);
            self->trailmarkClientsByBundleID_[*bundle] = client;
        }
        if (auto current = self->currentMonitorLayout()) self->layoutMonitorUpdate(*current);
    });
}

void TRKDedoZeduzedeClientProcessesController::removeClientActivityClient(const ClientPtr& client) {
    if (!client) return;
    std::vector<UUID> uuids;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        TRKLog(kTRKLogDetail, "Removing client {}, pid={}, connection={} from known trailmarkClients.",
               client->description(), client->pid(), static_cast<const void*>(client.get()));
        fireClientProbe("ClientRemoved", *client);
        uuids = client->uniqueIdentifiers();
        for (const UUID& uuid : uuids) {
            auto it = trailmarkClientsByUUID_.find(uuid);
            if (it != trailmarkClientsByUUID_.end() && it->second == client) trailmarkClientsByUUID_.erase(it);
        }
        if (client->pid() >= 1) {
            auto it = trailmarkClientsByPID_.find(client->pid());
            if (it != trailmarkClientsByPID_.end() && it->second == client) trailmarkClientsByPID_.erase(it);
        }
        // Only this client's own entry: a relaunched app's new connection may already hold the
        // identifier when the old one's invalidation arrives.
        if (auto bundle = client->bundleIdentifier()) {
            auto it = trailmarkClientsByBundleID_.find(*bundle);
            if (it != trailmarkClientsByBundleID_.end() && it->second == client) trailmarkClientsByBundleID_.erase(it);
        }
        visibleTrailmarkClients_.erase(client.get());
        clients_.erase(client);
    }
    // The manager is called only after the controller's lock is released: its picking pass takes
    // the manager's lock first and then this one.
    for (const UUID& uuid : uuids) {
        auto options = manager_->advertiseableItemOptions(uuid);
        if (options && TRKOptionIsTrue(*options, kLSLivePastProcessExitKey))
            manager_->clearAdvertiseableItemClient(uuid);
        else
            manager_->removeAdvertiseableItem(uuid);
    }
    if (auto current = currentMonitorLayout()) layoutMonitorUpdate(*current);
}

void TRKDedoZeduzedeClientProcessesController::addUUID(const UUID& uuid, const ClientPtr& client) {
    if (!client) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    TRKLog(kTRKLogDetail, "Adding uuid {} to client {} connection={} to known trailmarkClients.", uuid.string(),
           client->description(), static_cast<const void*>(client.get()));
    trailmarkClientsByUUID_[uuid] = client;
}

void TRKDedoZeduzedeClientProcessesController::removeUUID(const UUID& uuid, const TRKDedoZeduzedeClientProcess* client) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = trailmarkClientsByUUID_.find(uuid);
    if (it == trailmarkClientsByUUID_.end()) return;
    if (!client || it->second.get() == client) trailmarkClientsByUUID_.erase(it);
}

std::vector<TRKDedoZeduzedeClientProcessesController::ClientPtr> TRKDedoZeduzedeClientProcessesController::trailmarkClients()
    const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<ClientPtr> out;
    for (const auto& [pid, client] : trailmarkClientsByPID_) out.push_back(client);
    return out;
}

TRKDedoZeduzedeClientProcessesController::ClientPtr TRKDedoZeduzedeClientProcessesController::trailmarkClientForUUID(
    const UUID& uuid) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = trailmarkClientsByUUID_.find(uuid);
    return it == trailmarkClientsByUUID_.end() ? nullptr : it->second;
}

TRKDedoZeduzedeClientProcessesController::ClientPtr
TRKDedoZeduzedeClientProcessesController::trailmarkClientForBundleIdentifier(const std::string& bundleIdentifier) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = trailmarkClientsByBundleID_.find(bundleIdentifier);
    return it == trailmarkClientsByBundleID_.end() ? nullptr : it->second;
}

size_t TRKDedoZeduzedeClientProcessesController::clientCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return clients_.size();
}

void TRKDedoZeduzedeClientProcessesController::requestApplicationInfo(
    int32_t pid, std::function<void(const Value&)> completion) {
    std::shared_ptr<kestros::scene::ApplicationStateMonitor> monitor;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        monitor = appStateMonitor_;
    }
    if (monitor) monitor->applicationInfoForPID(pid, std::move(completion));
}

void TRKDedoZeduzedeClientProcessesController::handleAppStateMonitorUpdate(const std::optional<Value>& info) {
    if (!info || !info->isDictionary()) return;
    auto pid = info->getInt(kestros::scene::kApplicationStateProcessIDKey);
    auto bundle = info->getString(kestros::scene::kApplicationStateDisplayIDKey);
    // An app may connect before the shell's table knows its pid; the first change reported for
    // it then names it, as the answer at its creation would have.
    if (pid && *pid >= 1 && *pid <= std::numeric_limits<int32_t>::max() && bundle && !bundle->empty())
        nameClientFromAppState(int32_t(*pid), *bundle);
    {
        std::shared_ptr<kestros::scene::ApplicationStateMonitor> monitor;
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            monitor = appStateMonitor_;
        }
        if (monitor && pid && monitor->valueForKeyOfBundleInfo(int32_t(*pid), kTRKExtensionPointBundleKey)) return;
    }
    if (!bundle || bundle->empty()) return;
    const bool frontmost =
        info->getInt(kestros::scene::kApplicationStateKey).value_or(0) == kestros::scene::kApplicationStateForegroundRunning;
    bool pick = false;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (frontmost) {
            pick = frontBundleID_ != bundle;
            frontBundleID_ = bundle;
        } else if (frontBundleID_ == bundle) {
            frontBundleID_.reset();
            pick = true;
        }
    }
    if (pick) manager_->triggerPickingNewAdvertisedItem(0.1);
}

void TRKDedoZeduzedeClientProcessesController::nameClientFromAppState(int32_t pid, const std::string& bundleIdentifier) {
    ClientPtr client;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = trailmarkClientsByPID_.find(pid);
        if (it == trailmarkClientsByPID_.end()) return;
        client = it->second;
    }
    // A bundle identifier proven at creation stays; one the app only claimed gives way.
    if (client->takeBundleIdentifierFromAppState(bundleIdentifier)) bundleIdentifierLearned(client);
}

void TRKDedoZeduzedeClientProcessesController::readFrontAppFromTable(
    const std::shared_ptr<kestros::scene::ApplicationStateMonitor>& monitor) {
    // The monitor's view: this process's table first, then the one another process published.
    std::map<int32_t, kestros::scene::Process> processes;
    for (auto& p : kestros::scene::ProcessTable::processes()) processes.emplace(p.pid, std::move(p));
    if (auto published = kestros::scene::ProcessTable::published())
        for (auto& p : published->processes) processes.emplace(p.pid, std::move(p));

    std::optional<std::string> previous = frontBundleID();
    std::optional<std::string> front;
    for (const auto& [pid, p] : processes) {
        if (p.state != kestros::scene::kApplicationStateForegroundRunning || p.bundleIdentifier.empty()) continue;
        if (monitor->valueForKeyOfBundleInfo(pid, kTRKExtensionPointBundleKey)) continue;
        // The table has no order among apps in front: the one in front before stays when it
        // still is, so that a second one does not take its place.
        if (!front || p.bundleIdentifier == previous) front = p.bundleIdentifier;
    }
    bool pick = false;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // Suspended (or resumed again) meanwhile: this monitor no longer speaks for the front app.
        if (appStateMonitor_ != monitor) return;
        pick = frontBundleID_ != front;
        frontBundleID_ = front;
    }
    if (pick) {
        TRKLog(kTRKLogDetail, "Front app on resuming: {}", front.value_or("-"));
        manager_->triggerPickingNewAdvertisedItem(0.1);
    }
}

void TRKDedoZeduzedeClientProcessesController::layoutMonitorUpdate(const DisplayLayout& layout) {
    std::optional<std::string> front;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        layout_ = layout;
        front = frontBundleID_;
    }
    std::set<const TRKDedoZeduzedeClientProcess*> visible;
    size_t before = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        before = visibleTrailmarkClients_.size();
        for (const DisplayElement& e : layout.elements) {
            if (!e.isApplication || e.identifier.empty() || e.layoutRole < 1 || e.layoutRole > 4) continue;
            auto it = trailmarkClientsByBundleID_.find(e.identifier);
            if (it != trailmarkClientsByBundleID_.end()) visible.insert(it->second.get());
        }
        if (front && visible.empty()) {
            auto it = trailmarkClientsByBundleID_.find(*front);
            if (it != trailmarkClientsByBundleID_.end() && it->second->currentActivityUUID())
                visible.insert(it->second.get());
        }
        visibleTrailmarkClients_ = visible;
    }
    if (before > 0 || !visible.empty()) manager_->triggerPickingNewAdvertisedItem(0);
}

bool TRKDedoZeduzedeClientProcessesController::clientIsVisible(const TRKDedoZeduzedeClientProcess* client) const {
    if (!client) return false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (visibleTrailmarkClients_.count(client)) return true;
    }
    auto front = frontBundleID();
    return front && front == client->bundleIdentifier();
}

std::optional<UUID> TRKDedoZeduzedeClientProcessesController::advertiseableItemForBundleIdentifier(
    const std::string& bundleIdentifier) const {
    auto client = trailmarkClientForBundleIdentifier(bundleIdentifier);
    if (!client) return std::nullopt;
    auto uuid = client->currentActivityUUID();
    if (!uuid || !manager_->hasAdvertiseableItem(*uuid)) return std::nullopt;
    return uuid;
}

std::vector<UUID> TRKDedoZeduzedeClientProcessesController::eligibleAdvertiseableItemUUIDsInOrder() const {
    std::vector<std::pair<int64_t, UUID>> alwaysPick;
    std::vector<UUID> background;
    for (const ClientPtr& client : trailmarkClients()) {
        auto uuid = client->currentActivityUUID();
        if (!uuid) continue;
        auto options = manager_->advertiseableItemOptions(*uuid);
        if (!options || !manager_->advertiseableItemIsEligible(*uuid)) continue;
        int64_t pick = TRKOptionInteger(*options, TRKDedoZeduzedeAlwaysPickKey).value_or(0);
        if (pick >= 1 && client->allowedToUseLSAlwaysPick()) alwaysPick.emplace_back(pick, *uuid);
        if (TRKOptionInteger(*options, TRKDedoZeduzedeEligibleEvenWhenInBackgroundKey).value_or(0) >= 1 &&
            client->allowedToUseEligibleEvenWhenInBackground())
            background.push_back(*uuid);
    }
    std::stable_sort(alwaysPick.begin(), alwaysPick.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<UUID> result;
    for (const auto& [priority, uuid] : alwaysPick) result.push_back(uuid);

    auto appendIfEligible = [&](const std::string& bundle) {
        auto uuid = advertiseableItemForBundleIdentifier(bundle);
        if (uuid && manager_->advertiseableItemIsEligible(*uuid)) result.push_back(*uuid);
    };
    auto known = layout();
    if (known && !known->elements.empty()) {
        std::vector<DisplayElement> elements = known->elements;
        std::stable_sort(elements.begin(), elements.end(), TRKLayoutElementPrecedes);
        for (const DisplayElement& e : elements)
            if (e.isApplication && e.bundleIdentifier) appendIfEligible(*e.bundleIdentifier);
    } else {
        appendIfEligible(frontBundleID().value_or(kTRKSystemShellBundleIdentifier));
    }
    result.insert(result.end(), background.begin(), background.end());
    return result;
}

std::string TRKDedoZeduzedeClientProcessesController::statusString() const {
    // The ordered list asks the manager, so it is made before the controller's lock is taken.
    const std::vector<UUID> order = eligibleAdvertiseableItemUUIDsInOrder();
    const auto known = layout();
    const auto front = frontBundleID();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string out = fmt::format("Client processes: {} clients, {} activities", clients_.size(),
                                  trailmarkClientsByUUID_.size());
    if (known && !known->elements.empty()) {
        out += " Layout:";
        for (const DisplayElement& e : known->elements)
            if (e.isApplication) out += fmt::format("{} {},", e.identifier, TRKLayoutRoleName(e.layoutRole));
    } else {
        out += fmt::format(" front:{}", front.value_or("-"));
    }
    out += "\n";
    // Clients in a stable order (by pid, then bundle identifier) so that the text reads the same
    // each time.
    std::vector<ClientPtr> sorted(clients_.begin(), clients_.end());
    std::sort(sorted.begin(), sorted.end(), [](const ClientPtr& a, const ClientPtr& b) {
        if (a->pid() != b->pid()) return a->pid() < b->pid();
        return a->bundleIdentifier() < b->bundleIdentifier();
    });
    for (const ClientPtr& client : sorted) {
        std::string role;
        auto bundle = client->bundleIdentifier();
        if (known && bundle)
            for (const DisplayElement& e : known->elements)
                if (e.identifier == *bundle) {
                    role = TRKLayoutRoleName(e.layoutRole);
                    break;
                }
        out += fmt::format(" - {}{}{}\n", role, role.empty() ? "" : " ", client->statusString());
    }
    out += "Order:{";
    std::vector<ClientPtr> owners;
    for (const auto& [pid, client] : trailmarkClientsByPID_)
        if (client->bundleIdentifier()) owners.push_back(client);
    for (const UUID& uuid : order) {
        for (const ClientPtr& owner : owners) {
            if (owner->ownsActivity(uuid)) {
                out += fmt::format("{}/{} ", *owner->bundleIdentifier(), uuid.string());
                break;
            }
        }
    }
    out += "}\n";
    return out;
}

}  // namespace trailmand
