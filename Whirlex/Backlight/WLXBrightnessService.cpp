/*
 * Turns events into brightness measurements and serves clients that ask for one. Backlight and
 * long look notifications lead to a delayed measurement in WLXBrightnessManager, and a client
 * request passes on its own render time. When the user goes idle, the process in front decides:
 * without one the manager measures locally, otherwise that process's connection is asked to
 * trigger the calculation. The connection list is shared between the listener, the invalidation
 * handlers and the idle trigger, so it is guarded by clientsMutex_. start() must run on an
 * instance owned by a shared_ptr.
 */
#include "Whirlex/Backlight/WLXBrightnessService.h"

#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXBrightnessManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#endif

namespace whirlex {

using namespace kestros;

namespace {

constexpr uint64_t kCategory = uint64_t(1) << 17;
#define BRIGHTNESSLOG(...) WLXLOG(kCategory, 5, __VA_ARGS__)

using PidQuery = std::function<std::optional<int32_t>()>;
struct QuerySlot {
    std::mutex m;
    PidQuery query;
};
QuerySlot& querySlot() {
    // Allocated once and not deleted, so the slot stays usable during static destruction. A
    // singleton reset clears the query but keeps the slot.
    static auto* s = [] {
        auto* made = new QuerySlot;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->query = nullptr;
        });
        return made;
    }();
    return *s;
}

std::optional<int32_t> frontApplicationPid() {
    PidQuery query;
    {
        // The query is copied out and called without the mutex. Called under it, a query that
        // installs another one would block on the same mutex.
        std::lock_guard l(querySlot().m);
        query = querySlot().query;
    }
    // An installed query has the last word: when it returns none, the workspace is not asked.
    if (query) return query();
#if WHIRLEX_HAS_SHELL_LAYER
    auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
    if (auto app = workspace ? workspace->topActiveApplication() : nullptr) return app->pid();
#endif
    return std::nullopt;
}

bool granted(const qpc::ObjectPtr& value) {
    // Accepts a true Bool or a non-zero Int64. A missing value or another type, such as a string,
    // is a refusal.
    return value && ((value->type() == qpc::Type::Bool && value->boolValue()) ||
                     (value->type() == qpc::Type::Int64 && value->int64Value() != 0));
}

}  // namespace

void WLXBrightnessService::setFrontApplicationPidQuery(std::function<std::optional<int32_t>()> query) {
    std::lock_guard l(querySlot().m);
    querySlot().query = std::move(query);
}

void WLXBrightnessService::start() {
    // A second call would add the observers again, and each event would then be handled twice.
    if (started_) return;
    started_ = true;
    WLXBrightnessInstallScreenRendererIfNeeded();
    // Called for its effect: it brings the manager into being, so the control's windows are read
    // before the first trigger.
    WLXBrightnessManager::sharedInstance();
    listener_ = qpc::ObjectListener::forService(wlx::kWLXSBrightnessCalculatorServiceName);
    if (listener_) {
        // The delegate is set before resume, so that it is in place for the first connection.
        listener_->setDelegate(std::static_pointer_cast<qpc::ListenerDelegate>(shared_from_this()));
        listener_->resume();
    } else {
        // Only remote requests are lost here; the observers below are still added and local
        // triggers work.
        KESTROS_LOG(log::kErr, "cannot serve {}", wlx::kWLXSBrightnessCalculatorServiceName);
    }
    // Loaded before the observers are added, so the first backlight event already finds a delay.
    loadPreferences();
    std::weak_ptr<WLXBrightnessService> weak = weak_from_this();
    auto& center = notify::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(wlx::WLXPIBacklightDidTurnOn, nullptr, [weak](const notify::Notification&) {
        if (auto self = weak.lock()) self->backlightDidTurnOn();
    }));
    observers_.push_back(center.addObserver("WLXBulletinViewControllerPresentedLongLookNotification", nullptr,
                                            [weak](const notify::Notification&) {
                                                if (auto self = weak.lock()) self->longLookPresented();
                                            }));
    observers_.push_back(center.addObserver("WLXUSR1SignalNotification", nullptr, [weak](const notify::Notification&) {
        if (auto self = weak.lock()) self->loadPreferences();
    }));
}

WLXBrightnessService::~WLXBrightnessService() {
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (listener_) listener_->invalidate();
    // The list is emptied under the mutex and the connections are invalidated outside it. Their
    // handlers can no longer lock the weak service by then and return without touching the list.
    std::vector<std::shared_ptr<qpc::ObjectConnection>> clients;
    {
        std::lock_guard l(clientsMutex_);
        clients.swap(clientConnections_);
    }
    for (auto& c : clients) c->invalidate();
    if (idleActionRegistered_)
        if (auto monitor = HDRSHLUserIdleMonitor::sharedInstanceIfExists())
            monitor->unregisterIdlingAction(kWLXBrightnessServiceIdleTimerActionName);
}

void WLXBrightnessService::loadPreferences() {
    prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
    shell.synchronize();
    // A missing or non-numeric delay restores the default. A stored 0 or negative number is kept,
    // and the manager then ignores the backlight and long look requests.
    if (auto delay = shell.objectForKey(kWLXBrightnessDelayKey); delay && delay->isNumber()) {
        fractionToDelay_ = delay->asDouble();
        BRIGHTNESSLOG("Loaded {} = {}", kWLXBrightnessDelayKey, *fractionToDelay_);
    } else {
        fractionToDelay_ = kWLXBrightnessDefaultDelay;
    }
    int64_t millis = shell.integerForKey(kWLXBrightnessIdleIntervalMillisKey);
    // 0 selects the default interval, while a negative value turns the idle trigger off: 2500
    // gives 2.5 seconds, -1 gives 0.
    if (millis == 0) millis = kWLXBrightnessDefaultIdleIntervalMillis;
    if (millis >= 1) {
        idleInterval_ = double(millis) / 1000.0;
        BRIGHTNESSLOG("Loaded {} = {}, idleInterval = {},", kWLXBrightnessIdleIntervalMillisKey, millis, idleInterval_);
    } else if (idleInterval_ > 0) {
        idleInterval_ = 0;
    }
    setupIdleTimer();
}

void WLXBrightnessService::setupIdleTimer() {
    std::weak_ptr<WLXBrightnessService> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto monitor = HDRSHLUserIdleMonitor::sharedInstance();
        // Preferences can be loaded many times, but the action is registered once. The flag also
        // tells the destructor that there is something to unregister.
        if (!self->idleActionRegistered_) {
            self->idleActionRegistered_ = true;
            monitor->registerIdlingAction(
                kWLXBrightnessServiceIdleTimerActionName,
                [weak] {
                    if (auto s = weak.lock()) s->idleTimerFired();
                },
                nullptr);
            // The idle time is the one at start-up; later loads only switch the trigger.
            if (self->idleInterval_ > 0)
                monitor->setIdleSeconds(self->idleInterval_, kWLXBrightnessServiceIdleTimerReason,
                                        kWLXBrightnessServiceIdleTimerActionName);
        }
        // Runs on each load, so a changed preference can switch the trigger on or off without a
        // new registration.
        monitor->enableIdlingForAction(kWLXBrightnessServiceIdleTimerActionName, self->idleInterval_ > 0, false);
    });
}

void WLXBrightnessService::idleTimerFired() {
    auto pid = frontApplicationPid();
    // No process in front means nobody can be asked, so the measurement is made here. With a
    // process in front that has no connection, nothing is measured.
    if (!pid) {
        WLXBrightnessManager::sharedInstance()->calculateBrightness("local idle");
        return;
    }
    // The shared_ptr keeps the connection alive after the mutex is released, so the remote call is
    // made without blocking the list. If a process has several connections, the earliest accepted
    // one is used.
    std::shared_ptr<qpc::ObjectConnection> client;
    {
        std::lock_guard l(clientsMutex_);
        for (auto& c : clientConnections_)
            if (c->processIdentifier() == *pid) {
                client = c;
                break;
            }
    }
    if (client)
        client->remoteObjectProxy<wlx::WLXBrightnessClientExportedInterface>()
            .call<&wlx::WLXBrightnessClientExportedInterface::triggerBrightnessCalculation>(std::string("remote idle"));
}

void WLXBrightnessService::backlightDidTurnOn() {
    auto provider = wlx::WLXPIBacklight::provider();
    if (provider && provider->backlightIsOn())
        WLXBrightnessManager::sharedInstance()->calculateBrightnessWithDelay("backlight on", fractionToDelay_);
}

void WLXBrightnessService::longLookPresented() {
    WLXBrightnessManager::sharedInstance()->calculateBrightnessWithDelay("longlook", fractionToDelay_);
}

void WLXBrightnessService::calculateBrightness(std::string reason, uint64_t renderTime) {
    // Returns without waiting for a measurement: the manager queues the work and may drop it, and
    // the client is not told.
    WLXBrightnessManager::sharedInstance()->calculateBrightnessWithRenderTime(reason, renderTime);
}

bool WLXBrightnessService::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) {
    // Checked before anything is set up, so a refused connection is neither configured nor listed.
    if (!granted(c->valueForEntitlement(wlx::kWLXSBrightnessCalculatorEntitlement))) {
        KESTROS_LOG(log::kNotice, "WLXBrightnessService: Entitlement \"{}\" required (pid = {})",
                    wlx::kWLXSBrightnessCalculatorEntitlement, c->processIdentifier());
        return false;
    }
    c->setExportedInterface(wlx::WLXBrightnessServerExportedInterfaceDescription());
    c->setExportedObject<wlx::WLXBrightnessServerExportedInterface>(
        std::static_pointer_cast<wlx::WLXBrightnessServerExportedInterface>(shared_from_this()));
    c->setRemoteObjectInterface(wlx::WLXBrightnessClientExportedInterfaceDescription());
    std::weak_ptr<WLXBrightnessService> weak = weak_from_this();
    // The handler is stored in the connection itself, so a strong reference to it would form a
    // cycle and keep it from being freed.
    std::weak_ptr<qpc::ObjectConnection> weakConnection = c;
    c->setInvalidationHandler([weak, weakConnection] {
        auto self = weak.lock();
        if (!self) return;
        auto gone = weakConnection.lock();
        std::lock_guard l(self->clientsMutex_);
        std::erase_if(self->clientConnections_, [&](auto& live) { return !gone || live == gone; });
    });
    {
        std::lock_guard l(clientsMutex_);
        // Listed before resume, so that an invalidation arriving right after it finds the entry to
        // remove.
        clientConnections_.push_back(c);
    }
    c->resume();
    return true;
}

size_t WLXBrightnessService::clientCount() const {
    std::lock_guard l(clientsMutex_);
    // Counts connections, not processes: a client with two connections counts twice.
    return clientConnections_.size();
}

}  // namespace whirlex
