/*
 * Lets client processes handle button events: they connect to a named service, register for a
 * button mask and event type, and are asked in turn when that event arrives while their process is
 * in front. The first registration of a pair puts one callback on the delegate; it leads to
 * dispatchButton(), which messages the clients and blocks on a semaphore until an answer, a death
 * or a timeout. Answers arrive on each client's own queue and deaths on the watcher queue, so
 * neither needs the blocked thread. m_ guards the connections, both caches and the wait state,
 * while status_ is accessed outside it.
 */
#include "Whirlex/Backlight/WLXButtonListenerServer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;
using namespace kestros::wlx::WLXLogCategory;

namespace {

constexpr const char* kName = "WLXButtonListenerServer";

// Accepts either integer type and refuses what does not fit instead of truncating it: -1 and
// 4294967296 give nothing, 4294967295 passes. A missing key also gives nothing.
std::optional<uint32_t> unsignedValue(const qpc_object_t& message, const char* key) {
    auto v = qpc_dictionary_get_value(message, key);
    if (!v) return std::nullopt;
    const auto t = qpc_get_type(v);
    if (t == QPC_TYPE_INT64) {
        const int64_t n = qpc_int64_get_value(v);
        if (n < 0 || n > int64_t(UINT32_MAX)) return std::nullopt;
        return uint32_t(n);
    }
    if (t == QPC_TYPE_UINT64) {
        const uint64_t n = qpc_uint64_get_value(v);
        if (n > UINT32_MAX) return std::nullopt;
        return uint32_t(n);
    }
    return std::nullopt;
}

bool entitled(const qpc_connection_t& peer, const char* entitlement) {
    auto v = qpc_connection_copy_entitlement_value(peer, entitlement);
    return v && qpc_get_type(v) == QPC_TYPE_BOOL && qpc_bool_get_value(v);
}

// Watches a process on queue: died runs once, there, when it ends. None when it cannot be watched
// (this process, gone already, or not ours to see); the end of its connections still tells.
std::shared_ptr<dispatch::ReadSource> watchProcessDeath(int32_t pid, const dispatch::QueuePtr& queue,
                                                        std::function<void()> died) {
    if (pid <= 0 || pid == int32_t(::getpid())) return nullptr;
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return nullptr;
    // A process descriptor becomes readable when the process ends; it has no bytes to count.
    auto source = dispatch::ReadSource::createUncounted(fd, queue);
    if (!source) {
        ::close(fd);
        return nullptr;
    }
    std::weak_ptr<dispatch::ReadSource> weak = source;
    // The handler holds its own source weakly, because a strong reference would form a cycle that
    // keeps both alive. Cancelling before died() keeps a descriptor that stays readable from
    // reporting the death again.
    source->setHandler([weak, died = std::move(died)] {
        auto self = weak.lock();
        if (!self || self->isCancelled()) return;
        self->cancel();
        died();
    });
    // From here on the source owns the descriptor and closes it on cancellation, whether the
    // process ended or dispatchButton() stopped waiting.
    source->setCancelHandler([fd] { ::close(fd); });
    source->resume();
    return source;
}

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<WLXButtonListenerServer>& sharedSlot() {
    static std::shared_ptr<WLXButtonListenerServer> s;
    return s;
}

}  // namespace

// Turns an untyped message into a checked request, so that accept() passes on no zero mask and no
// event without an action. error may be null; it is written only on failure, and accept() sends
// that text back when the client expects a reply.
std::optional<WLXButtonListenerRequest> WLXButtonListenerRequest::parse(const qpc_object_t& message, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<WLXButtonListenerRequest> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!message || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return fail("a request must be a dictionary");
    const char* name = qpc_dictionary_get_string(message, "request");
    const std::string r = name ? name : "";
    WLXButtonListenerRequest out;
    if (r == "checkIn") {
        out.kind = Kind::CheckIn;
        return out;
    }
    if (r == "handledButtonEventWithStatus") {
        auto status = unsignedValue(message, "status");
        if (!status) return fail("a status must be an unsigned 32-bit number");
        out.kind = Kind::HandledButtonEvent;
        out.status = *status;
        return out;
    }
    if (r == "registerForButtons" || r == "unregisterForButtons") {
        auto buttons = unsignedValue(message, "buttons"), event = unsignedValue(message, "event");
        if (!buttons || *buttons == 0) return fail("buttons must be a non-zero unsigned 32-bit mask");
        if (!event || WLXButtonActionForEventType(int(*event)) < 0) return fail("event must be a button event type 0 to 6");
        out.kind = r == "registerForButtons" ? Kind::Register : Kind::Unregister;
        out.buttons = *buttons;
        out.event = *event;
        return out;
    }
    return fail("unknown request");
}

std::shared_ptr<WLXButtonListenerServer> WLXButtonListenerServer::sharedInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<WLXButtonListenerServer> gone;
            std::lock_guard l(sharedMutex());
            gone.swap(sharedSlot());
        });
    });
    std::shared_ptr<WLXButtonListenerServer> created;
    {
        std::lock_guard l(sharedMutex());
        if (sharedSlot()) return sharedSlot();
        created = sharedSlot() = std::shared_ptr<WLXButtonListenerServer>(new WLXButtonListenerServer);
    }
    // Runs after construction because start() calls shared_from_this(), which needs an owning
    // shared pointer, and after the shared mutex has been released.
    created->start();
    return created;
}

bool WLXButtonListenerServer::exists() {
    std::lock_guard l(sharedMutex());
    return sharedSlot() != nullptr;
}

WLXButtonListenerServer::WLXButtonListenerServer()
    : watcherQueue_(dispatch::Queue::createSerial("WLXButtonListenerHandlerQ")) {}

void WLXButtonListenerServer::start() {
    listener_ = qpc_connection_create_mach_service(wlx::WLXSButtonListenerServiceName,
                                                   dispatch::Queue::createSerial("WLXButtonListenerServer"),
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "{}: cannot serve {}", kName, wlx::WLXSButtonListenerServiceName);
        return;
    }
    std::weak_ptr<WLXButtonListenerServer> weak = shared_from_this();
    // Captured weakly, so the listener does not keep the server alive. A peer that arrives after
    // the server has gone, or that accept() refuses, is cancelled.
    qpc_connection_set_event_handler(listener_, [weak](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        auto self = weak.lock();
        if (!self || !self->accept(peer)) qpc_connection_cancel(peer);
    });
    qpc_connection_resume(listener_);
}

// The connections are moved out under the lock and cancelled without it. Weak references to the
// server have expired by now, so a callback that still fires finds no server and does nothing.
WLXButtonListenerServer::~WLXButtonListenerServer() {
    if (listener_) qpc_connection_cancel(listener_);
    std::map<int32_t, Connections> connections;
    {
        std::lock_guard l(m_);
        connections.swap(connections_);
    }
    for (auto& [pid, list] : connections)
        for (auto& c : list) qpc_connection_cancel(c);
    _uninstallHandlers();
}

// Held weakly, so each use must lock the pointer and cope with a delegate that has gone. Setting
// it does not install the side button handlers; accept() does that with the next client.
void WLXButtonListenerServer::setDelegate(std::weak_ptr<WLXSButtonHandlerDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

bool WLXButtonListenerServer::accept(const qpc_connection_t& peer) {
    if (!entitled(peer, wlx::WLXSButtonListenerEntitlementName) && !entitled(peer, wlx::WLXSGuidelServiceEntitlement)) {
        KESTROS_LOG(log::kNotice, "Button listener connection {} missing entitlement!", qpc_connection_get_pid(peer));
        return false;
    }
    const int32_t pid = qpc_connection_get_pid(peer);
    std::weak_ptr<WLXButtonListenerServer> weakSelf = shared_from_this();
    std::weak_ptr<Object> weakPeer = peer;
    // Each client's requests on its own queue.
    qpc_connection_set_target_queue(peer, dispatch::Queue::createSerial("WLXButtonListenerConnection"));
    qpc_connection_set_event_handler(peer, [weakSelf, weakPeer, pid](qpc_object_t message) {
        auto self = weakSelf.lock();
        auto p = weakPeer.lock();
        if (!self || !p) return;
        // Any error on the connection is treated as its end: the client's registrations are
        // dropped, and a wait on its process may end too.
        if (qpc_get_type(message) == QPC_TYPE_ERROR) {
            self->_removeConnection(p, pid);
            return;
        }
        std::string error;
        auto request = WLXButtonListenerRequest::parse(message, &error);
        auto reply = qpc_dictionary_create_reply(message);
        if (!request) {
            KESTROS_LOG(log::kInfo, "{}: dropping a request from pid {}: {}", kName, pid, error);
            if (reply) {
                qpc_dictionary_set_string(reply, "error", error.c_str());
                qpc_connection_send_message(p, reply);
            }
            return;
        }
        self->handle(p, *request);
        if (reply) {
            qpc_dictionary_set_bool(reply, "ok", true);
            qpc_connection_send_message(p, reply);
        }
    });
    qpc_connection_resume(peer);
    {
        std::lock_guard l(m_);
        connections_[pid].push_back(peer);
    }
    // Returns early while the tokens are held, so in effect the first client installs the
    // handlers, as does the first to connect after all others have left.
    _installHandlers();
    return true;
}

void WLXButtonListenerServer::handle(const qpc_connection_t& peer, const WLXButtonListenerRequest& request) {
    const int32_t pid = qpc_connection_get_pid(peer);
    switch (request.kind) {
        case WLXButtonListenerRequest::Kind::CheckIn: return;
        case WLXButtonListenerRequest::Kind::HandledButtonEvent: {
            // Stored before the signal, so the thread it wakes in dispatchButton() reads this
            // answer. The semaphore is null outside a wait, so an answer that comes after the
            // timeout wakes nobody.
            status_ = request.status;
            std::shared_ptr<dispatch::Semaphore> semaphore;
            {
                std::lock_guard l(m_);
                semaphore = handlerSemaphore_;
            }
            if (semaphore) semaphore->signal();
            return;
        }
        case WLXButtonListenerRequest::Kind::Register: {
            KESTROS_LOG(log::kInfo, "{} {} {} registering for {} {}", kName, pid, static_cast<const void*>(peer.get()),
                        request.buttons, request.event);
            std::lock_guard l(m_);
            // The lookup tells a new pair from a known one: only the first client of a mask and
            // event needs a callback on the delegate, and later ones just join the entry.
            auto cached = pidCache_.entryForButtons(request.buttons, request.event);
            PidEntry entry = cached.value_or(PidEntry{});
            auto& list = entry[pid];
            // The newest connection goes first, and is listed at most once. Registering again
            // neither duplicates a client nor moves it forward, so one unregistration is enough.
            if (std::find(list.begin(), list.end(), peer) == list.end()) list.insert(list.begin(), peer);
            pidCache_.setEntryForButtons(request.buttons, request.event, std::move(entry));
            if (!cached) _addHandlerForButtons(request.buttons, request.event);
            return;
        }
        case WLXButtonListenerRequest::Kind::Unregister: {
            KESTROS_LOG(log::kInfo, "{} {} {} unregistering for {} {}", kName, pid, static_cast<const void*>(peer.get()),
                        request.buttons, request.event);
            std::lock_guard l(m_);
            auto entry = pidCache_.entryForButtons(request.buttons, request.event);
            if (!entry) return;
            auto list = entry->find(pid);
            if (list == entry->end()) return;
            // This edits a copy, which counts only once written back. If the list is now empty the
            // copy is dropped, and _removeEntryForPid() takes the pid out of the cache itself.
            std::erase(list->second, peer);
            if (list->second.empty()) {
                _removeEntryForPid(pid, request.buttons, request.event);
            } else {
                pidCache_.setEntryForButtons(request.buttons, request.event, std::move(*entry));
            }
            return;
        }
    }
}

// Tracks the side button apart from client registrations: the held action reports down as true,
// the up action as false. Both callbacks return false so that the event goes on to the handlers
// behind them. The delegate is called with m_ held; WLXUIStandardButtonHandler releases its own
// lock before running callbacks, so the two locks are not taken in the opposite order.
void WLXButtonListenerServer::_installHandlers() {
    std::lock_guard l(m_);
    if (downHandlerToken_ || upHandlerToken_) return;
    auto d = delegate_.lock();
    if (!d) return;
    std::weak_ptr<WLXButtonListenerServer> weak = weak_from_this();
    auto down = [weak](uint64_t, uint64_t) {
        if (auto self = weak.lock()) self->_noteButtonDown(true);
        return false;
    };
    auto up = [weak](uint64_t, uint64_t) {
        if (auto self = weak.lock()) self->_noteButtonDown(false);
        return false;
    };
    if (d->implementsButtonEventVariants()) {
        downHandlerToken_ = d->setHandlerForButtonEvent(kWLXButtonSide, WLXButtonEventTypeForAction(kHDRSHLButtonActionHeld), down);
        upHandlerToken_ = d->setHandlerForButtonEvent(kWLXButtonSide, WLXButtonEventTypeForAction(kHDRSHLButtonActionUp), up);
    } else {
        downHandlerToken_ = d->setHandlerForButton(kWLXButtonSide, kHDRSHLButtonActionHeld, down);
        upHandlerToken_ = d->setHandlerForButton(kWLXButtonSide, kHDRSHLButtonActionUp, up);
    }
}

// _removeConnection() calls this with m_ already held, so m_ must be a mutex that its owner can
// lock again. If the delegate has gone, the tokens are merely dropped, which still lets
// _installHandlers() run again later.
void WLXButtonListenerServer::_uninstallHandlers() {
    std::lock_guard l(m_);
    auto d = delegate_.lock();
    if (d && downHandlerToken_) {
        if (d->implementsButtonEventVariants())
            d->removeHandlerForButtonEvent(kWLXButtonSide, WLXButtonEventTypeForAction(kHDRSHLButtonActionHeld), *downHandlerToken_);
        else
            d->removeHandlerForButton(kWLXButtonSide, kHDRSHLButtonActionHeld, *downHandlerToken_);
    }
    if (d && upHandlerToken_) {
        if (d->implementsButtonEventVariants())
            d->removeHandlerForButtonEvent(kWLXButtonSide, WLXButtonEventTypeForAction(kHDRSHLButtonActionUp), *upHandlerToken_);
        else
            d->removeHandlerForButton(kWLXButtonSide, kHDRSHLButtonActionUp, *upHandlerToken_);
    }
    downHandlerToken_.reset();
    upHandlerToken_.reset();
}

bool WLXButtonListenerServer::hasSideButtonHandlers() const {
    std::lock_guard l(m_);
    return downHandlerToken_.has_value();
}

size_t WLXButtonListenerServer::registrationCount() const {
    std::lock_guard l(m_);
    return handlerTokenCache_.count();
}

// currentPid_, when set, replaces the lookup. Without a front application the answer is this
// process's own pid, so clients connected from inside the shell process are the ones matched.
int32_t WLXButtonListenerServer::currentApplicationPid() const {
    if (currentPid_) return currentPid_();
    if (auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists())
        if (auto app = workspace->topActiveOrActivatingApplication(); app && app->pid() > 0) return app->pid();
    return int32_t(getpid());
}

// The targets are copied under the lock and messaged after it. They are all the connections of the
// front process, whether registered for buttons or not, and no answer is awaited.
void WLXButtonListenerServer::_noteButtonDown(bool down) {
    Connections targets;
    {
        std::lock_guard l(m_);
        if (auto it = connections_.find(currentApplicationPid()); it != connections_.end()) targets = it->second;
    }
    for (auto& c : targets) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "message", "buttonStateChanged");
        qpc_dictionary_set_bool(m, "down", down);
        qpc_connection_send_message(c, m);
    }
}

// The caller must hold m_, because this writes handlerTokenCache_. The callback carries its mask
// and event so that dispatchButton() can find the clients; once the server has gone it returns
// false and the event moves on.
void WLXButtonListenerServer::_addHandlerForButtons(uint32_t buttons, uint32_t event) {
    auto d = delegate_.lock();
    if (!d) return;
    std::weak_ptr<WLXButtonListenerServer> weak = weak_from_this();
    auto callback = [weak, buttons, event](uint64_t firstDown, uint64_t lastUp) {
        auto self = weak.lock();
        return self && self->dispatchButton(buttons, event, firstDown, lastUp);
    };
    handlerTokenCache_.setEntryForButtons(buttons, event,
                                          d->setHandlerForButton(buttons, WLXButtonActionForEventType(int(event)), callback));
}

// The caller must hold m_. Example: pids 10 and 20 are registered for a pair. Removing 10 writes
// back an entry with 20 alone; removing 20 then deletes the entry and takes the callback off the
// delegate. Deleting the entry matters, because handle() adds a callback only for a pair absent
// from the cache.
void WLXButtonListenerServer::_removeEntryForPid(int32_t pid, uint32_t buttons, uint32_t event) {
    auto entry = pidCache_.entryForButtons(buttons, event);
    if (!entry) return;
    entry->erase(pid);
    if (!entry->empty()) {
        pidCache_.setEntryForButtons(buttons, event, std::move(*entry));
        return;
    }
    pidCache_.removeEntryForButtons(buttons, event);
    auto token = handlerTokenCache_.entryForButtons(buttons, event);
    if (!token) return;
    if (auto d = delegate_.lock()) {
        if (d->implementsButtonEventVariants()) d->removeHandlerForButtonEvent(buttons, int(event), *token);
        else d->removeHandlerForButton(buttons, WLXButtonActionForEventType(int(event)), *token);
    }
    handlerTokenCache_.removeEntryForButtons(buttons, event);
}

void WLXButtonListenerServer::_removeAllEntriesForPid(int32_t pid) {
    std::lock_guard l(m_);
    pidCache_.enumerateEntries(
        [&](uint32_t buttons, uint32_t event, const PidEntry&) { _removeEntryForPid(pid, buttons, event); });
}

// Forgets one connection, not the whole process: with two open for a pid, closing one leaves the
// other registered, and a wait on that pid goes on until the last has closed.
void WLXButtonListenerServer::_removeConnection(const qpc_connection_t& peer, int32_t pid) {
    std::shared_ptr<dispatch::Semaphore> wake;
    bool none = false;
    {
        std::lock_guard l(m_);
        if (auto it = connections_.find(pid); it != connections_.end()) {
            std::erase(it->second, peer);
            if (it->second.empty()) {
                connections_.erase(it);
                // The process being waited for has gone: the wait ends now.
                if (pid == waitingPid_ && handlerSemaphore_) {
                    waitingPidDied_ = true;
                    wake = handlerSemaphore_;
                }
            }
        }
        none = connections_.empty();
        if (none) _uninstallHandlers();
        pidCache_.enumerateEntries([&](uint32_t buttons, uint32_t event, const PidEntry& cached) {
            auto list = cached.find(pid);
            if (list == cached.end()) return;
            PidEntry entry = cached;
            std::erase(entry[pid], peer);
            if (entry[pid].empty()) {
                _removeEntryForPid(pid, buttons, event);
            } else {
                pidCache_.setEntryForButtons(buttons, event, std::move(entry));
            }
        });
    }
    // Signalled after m_ is released, because the woken thread takes m_ straight away.
    if (wake) wake->signal();
}

// Quits the application only if the one in front still has this pid; if the front changed during
// the wait, nothing is killed. killTopApp_, when set, replaces this check and the quit.
void WLXButtonListenerServer::_killTopApp(int32_t pid) {
    if (killTopApp_) {
        killTopApp_(pid);
        return;
    }
    auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
    if (!workspace) return;
    auto app = workspace->topActiveOrActivatingApplication();
    if (app && app->pid() == pid) workspace->forceQuitApplication(app, std::string(scene::terminationReasonDescription(scene::kTerminationReasonUserInitiated)));
}

// Runs inside the delegate's handler call and blocks that thread. Example: clients A and B of the
// front process are registered, A latest. A answers 1, so B is asked; B answers 0, and the event
// counts as handled. A timeout or a death ends the round without asking the rest, and the result
// is false.
bool WLXButtonListenerServer::dispatchButton(uint32_t buttons, uint32_t event, uint64_t firstDown, uint64_t lastUp) {
    const int32_t pid = currentApplicationPid();
    Connections snapshot;
    {
        std::lock_guard l(m_);
        auto entry = pidCache_.entryForButtons(buttons, event);
        if (!entry) return false;
        auto list = entry->find(pid);
        if (list == entry->end()) return false;
        snapshot = list->second;
        // Set before the watcher starts, because processDied() ignores a pid other than this one;
        // set later, an early death could go unnoticed.
        waitingPid_ = pid;
        waitingPidDied_ = false;
    }
    // The process may die without a word while the shell waits for it.
    std::weak_ptr<WLXButtonListenerServer> weak = weak_from_this();
    auto watcher = watchProcessDeath(pid, watcherQueue_, [weak, pid] {
        if (auto self = weak.lock()) self->processDied(pid);
    });
    bool handled = false;
    for (auto& c : snapshot) {
        // Only 0 means handled, so the preset 1 stands until a client reports otherwise. The new
        // semaphore for each client keeps a signal still on its way to the previous one from
        // ending this wait.
        status_ = 1;
        auto semaphore = std::make_shared<dispatch::Semaphore>(0);
        {
            std::lock_guard l(m_);
            handlerSemaphore_ = semaphore;
            // A death noticed between two clients ends the next wait at once.
            if (waitingPidDied_) semaphore->signal();
        }
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "message", "handleButtons");
        qpc_dictionary_set_uint64(m, "buttons", buttons);
        qpc_dictionary_set_uint64(m, "event", event);
        qpc_dictionary_set_uint64(m, "firstDownTime", firstDown);
        qpc_dictionary_set_uint64(m, "lastUpTime", lastUp);
        qpc_connection_send_message(c, m);
        WLXLOG(kButtons, 1, "{} sent button to {} for handling, blocking for response", kName, static_cast<const void*>(c.get()));
        const bool answered = semaphore->wait(std::chrono::seconds(kResponseTimeoutSeconds));
        bool died = false;
        {
            // The semaphore is cleared so that a late answer finds nothing to signal. The death
            // flag must be tested before the wait's result, since a death also signals the
            // semaphore and makes the wait look answered.
            std::lock_guard l(m_);
            handlerSemaphore_ = nullptr;
            died = waitingPidDied_;
        }
        if (died) {
            KESTROS_LOG(log::kNotice, "{} pid {} died while waiting for response, removing ({})", kName, pid,
                        static_cast<const void*>(c.get()));
            _removeAllEntriesForPid(pid);
        } else if (!answered) {
            KESTROS_LOG(log::kNotice, "{} timed out after {} seconds waiting for response from {} ({}), killing", kName,
                        kResponseTimeoutSeconds, static_cast<const void*>(c.get()), pid);
            _killTopApp(pid);
        } else {
            handled = status_.load() == 0;
        }
        KESTROS_LOG(log::kInfo, "{} button {} by {}", kName, handled ? "HANDLED" : "NOT HANDLED", static_cast<const void*>(c.get()));
        if (died || !answered || handled) break;
    }
    // Cancelled on the serial queue that runs the watcher's handler, so the two cannot overlap.
    if (watcher) watcherQueue_->async([watcher] { watcher->cancel(); });
    {
        std::lock_guard l(m_);
        waitingPid_ = 0;
    }
    return handled;
}

// Runs on watcherQueue_. A pid that is no longer waited for is ignored, as when the report comes
// after dispatchButton() has reset waitingPid_ to 0.
void WLXButtonListenerServer::processDied(int32_t pid) {
    std::shared_ptr<dispatch::Semaphore> wake;
    {
        std::lock_guard l(m_);
        if (pid != waitingPid_) return;
        waitingPidDied_ = true;
        wake = handlerSemaphore_;
    }
    if (wake) wake->signal();
}

}  // namespace whirlex
