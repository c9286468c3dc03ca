/*
 * Decides which views are sticky at wake and which of them wins. A client message reaches the
 * server's serial queue, passes the type and entitlement checks, is parsed into a request and then
 * adds or removes an entry in a map keyed by process id and request identifier; the shell's own
 * requests join that path without a connection. A per-view count, kept in step with the map,
 * answers stickiness, and a weakly held winner saves rescanning. One lock guards this state,
 * because queries do not go through the queue. The manager at the end owns the server and forwards
 * calls to it.
 */
#include "Whirlex/Wake/WLXViewOnWakeManager.h"

#include <cinttypes>
#include <cstdio>
#include <unistd.h>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSViewOnWake.h"

namespace whirlex {

using namespace kestros;
using namespace kestros::qpc;

namespace {

// Sticky-count lines go with the shell's general lines.
#define STICKYLOG(...) WLXLOG(wlx::WLXLogCategory::kGeneral, 3, __VA_ARGS__)

std::string pointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Returns 0 when there is no applications manager or no record for the bundle, so callers must
// treat 0 as "no process" and not as a pid.
int32_t applicationPid(const std::string& bundleIdentifier) {
    auto* apps = HDRSHLApplicationsManager::sharedInstanceIfExists();
    if (!apps) return 0;
    auto record = apps->applicationWithBundleIdentifier(bundleIdentifier);
    return record ? record->pid() : 0;
}

// Also uses 0 for "none": no workspace yet, or no active application on top.
int32_t topApplicationPid() {
    auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists();
    auto top = ws ? ws->topActiveApplication() : nullptr;
    return top ? top->pid() : 0;
}

std::mutex gFrontmostQueryMutex;
// When set, it replaces the pid comparison in isFrontmost(); empty means the workspace decides.
// Read and written under gFrontmostQueryMutex.
std::function<bool(const std::string&)> gFrontmostQuery;

// Only the app in front may ask for a while-in-front view; an app without a process is not in front.
bool isFrontmost(const std::string& viewIdentifier) {
    {
        // The query runs with this non-recursive mutex held, so it must not call
        // setFrontmostQueryForTests() itself.
        std::lock_guard l(gFrontmostQueryMutex);
        if (gFrontmostQuery) return gFrontmostQuery(viewIdentifier);
    }
    const int32_t appPid = applicationPid(viewIdentifier);
    // The test above zero matters because both lookups report 0 for "none": with neither app
    // found, 0 == 0 would otherwise count as being in front.
    return appPid > 0 && appPid == topApplicationPid();
}

}  // namespace

// ---- the request -----------------------------------------------------------------------------------

std::optional<WLXViewOnWakeRequest> WLXViewOnWakeRequest::from(const qpc_object_t& message, std::string* error) {
    // Every rejection goes through here, so the caller gets nullopt and, if it passed a non-null
    // error pointer, the reason as text.
    auto fail = [&](const char* why) -> std::optional<WLXViewOnWakeRequest> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!message || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return fail("a message must be a dictionary");
    // Asking for the value by type means that a type key holding, say, a string counts as missing
    // and is not read as a number.
    auto type = qpc_dictionary_get_value_of_type(message, wlx::kWLXViewOnWakeMessageKeyMessageType, QPC_TYPE_INT64);
    if (!type) return fail("the message type is missing");
    const int64_t t = qpc_int64_get_value(type);
    if (t != wlx::kWLXViewOnWakeMessageTypeSetPriority && t != wlx::kWLXViewOnWakeMessageTypeSetPriorityAlternate)
        return fail("not a set-priority request");
    WLXViewOnWakeRequest r;
    const char* view = qpc_dictionary_get_string(message, wlx::kWLXViewOnWakeMessageKeyViewID);
    const char* identifier = qpc_dictionary_get_string(message, wlx::kWLXViewOnWakeMessageKeyIdentifier);
    // The identifier is required even for a removal, since together with the pid it is the key of
    // the entry. A missing view is tolerated here and judged once the priority is known.
    if (!identifier) return fail("the request identifier is missing");
    r.identifier = identifier;
    r.viewIdentifier = view ? view : "";
    // An absent priority leaves r.priority at 0, which handleSetPriority() treats as a removal.
    auto priority = qpc_dictionary_get_value(message, wlx::kWLXViewOnWakeMessageKeyPriority);
    // Both integer types are accepted, but large values differ. A signed 4294967296 is kept and
    // then refused by the range check below, while an unsigned 4294967296 is first lowered to
    // 4294967295 and passes. A signed -1 is refused.
    if (priority && qpc_get_type(priority) == QPC_TYPE_INT64) r.priority = qpc_int64_get_value(priority);
    else if (priority && qpc_get_type(priority) == QPC_TYPE_UINT64)
        r.priority = int64_t(std::min<uint64_t>(qpc_uint64_get_value(priority), UINT32_MAX));
    else if (priority) return fail("the priority must be a number");
    // A priority outside 32 bits would store a different one.
    if (r.priority < 0 || r.priority > int64_t(UINT32_MAX)) return fail("the priority must be an unsigned 32-bit number");
    // Priority 0 removes by identifier alone, so only a request that would create an entry has to
    // name a view.
    if (r.priority != 0 && r.viewIdentifier.empty()) return fail("the view identifier is missing");
    r.whileActiveOnly = qpc_dictionary_get_bool(message, wlx::kWLXViewOnWakeMessageKeyWhileActiveOnly);
    r.synchronous = qpc_dictionary_get_bool(message, wlx::kWLXViewOnWakeMessageKeySynchronous);
    return r;
}

// ---- entries ---------------------------------------------------------------------------------------

WLXViewOnWakeEntry::WLXViewOnWakeEntry(std::string viewIdentifier, std::string identifier, uint32_t priority,
                                       qpc_connection_t owningClient, bool whileActiveOnly, uint64_t requestTimestamp)
    : whileActiveOnly_(whileActiveOnly),
      viewIdentifier_(std::move(viewIdentifier)),
      identifier_(std::move(identifier)),
      priority_(priority),
      owningClient_(std::move(owningClient)),
      requestTimestamp_(requestTimestamp) {}

// Includes the object's address, so two entries with equal fields, such as one that replaced the
// other, can be told apart in a dump.
std::string WLXViewOnWakeEntry::description() const {
    return "<WLXViewOnWakeEntry: " + pointerText(this) + "; viewIdentifier=" + viewIdentifier_ +
           "; identifier=" + identifier_ + "; priority=" + std::to_string(priority_) +
           "; whileActiveOnly=" + (whileActiveOnly_ ? "YES" : "NO") + ">";
}

// ---- the server ------------------------------------------------------------------------------------

std::shared_ptr<WLXViewOnWakeManagerServer> WLXViewOnWakeManagerServer::create() {
    // Construction and start are separate steps because start() calls weak_from_this(), which
    // yields an empty pointer until a shared_ptr owns the object.
    auto s = std::shared_ptr<WLXViewOnWakeManagerServer>(new WLXViewOnWakeManagerServer);
    s->start();
    return s;
}

void WLXViewOnWakeManagerServer::start() {
    // Created before the listener and kept even if the service cannot be had: ping() needs it, and
    // local requests and queries go on working without a listener.
    queue_ = dispatch::Queue::createSerial("com.quillon.whirlex.viewonwake");
    listener_ = qpc_connection_create_mach_service(wlx::kWLXViewOnWakeServiceName, queue_,
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "WLXViewOnWakeManagerServer: cannot serve {}", wlx::kWLXViewOnWakeServiceName);
        return;
    }
    std::weak_ptr<WLXViewOnWakeManagerServer> weak = weak_from_this();
    // The handler holds the server weakly, since the server owns the listener and a strong capture
    // would keep both alive for good. Events that are not connections are ignored.
    qpc_connection_set_event_handler(listener_, [weak](qpc_object_t peer) {
        auto self = weak.lock();
        if (self && qpc_get_type(peer) == QPC_TYPE_CONNECTION) self->accept(peer);
    });
    // Resumed only after the handler is in place, so that no incoming peer arrives without one.
    qpc_connection_resume(listener_);
}

// Cancels the listener first, then the connection of each remaining entry. Entries made by the
// shell itself have a null client and are passed over.
WLXViewOnWakeManagerServer::~WLXViewOnWakeManagerServer() {
    if (listener_) qpc_connection_cancel(listener_);
    std::lock_guard l(lock_);
    for (auto& [pid, entries] : entriesByPid_)
        for (auto& [id, entry] : entries)
            if (entry->owningClient()) qpc_connection_cancel(entry->owningClient());
}

// Prepares a new peer: target queue, then handler, then resume, so that its first message already
// finds both.
void WLXViewOnWakeManagerServer::accept(const qpc_connection_t& peer) {
    std::weak_ptr<WLXViewOnWakeManagerServer> weak = weak_from_this();
    // Puts the peer's events on the server's serial queue, so messages of different clients are
    // handled one after another.
    qpc_connection_set_target_queue(peer, queue_);
    // The entries hold the connection; the handler holds it weakly.
    qpc_connection_set_event_handler(peer, [weak, weakPeer = std::weak_ptr<Object>(peer), pid = qpc_connection_get_pid(peer)](
                                               qpc_object_t message) {
        auto self = weak.lock();
        if (!self) return;
        if (qpc_get_type(message) == QPC_TYPE_ERROR) {
            // An error event ends the client's requests. The pid was captured when the peer was
            // accepted, so its entries can be found without the connection object.
            std::lock_guard l(self->lock_);
            auto it = self->entriesByPid_.find(pid);
            if (it == self->entriesByPid_.end()) return;
            // The counts are lowered while the entries still exist, because the view identifiers
            // are read from them; erasing first would leave those views sticky.
            for (auto& [id, entry] : it->second) self->decrementStickyCount(entry->viewIdentifier());
            const bool had = !it->second.empty();
            self->entriesByPid_.erase(it);
            if (had) self->notifyListeners();
            return;
        }
        qpc_connection_t peer = weakPeer.lock();
        if (peer) self->queue_handleMessage(message, peer);
    });
    qpc_connection_resume(peer);
}

// Does the same clean-up as the error branch in accept(), but finds the pid from the connection.
// An unknown pid changes nothing and notifies nobody.
void WLXViewOnWakeManagerServer::queue_clientRemoved(const qpc_connection_t& client) {
    std::lock_guard l(lock_);
    auto it = entriesByPid_.find(qpc_connection_get_pid(client));
    if (it == entriesByPid_.end()) return;
    for (auto& [id, entry] : it->second) decrementStickyCount(entry->viewIdentifier());
    const bool had = !it->second.empty();
    entriesByPid_.erase(it);
    if (had) notifyListeners();
}

void WLXViewOnWakeManagerServer::queue_handleMessage(const qpc_object_t& message, const qpc_connection_t& client) {
    // Other message types are dropped before the entitlement check, so they cause neither an error
    // line nor a reply.
    auto type = qpc_dictionary_get_value_of_type(message, wlx::kWLXViewOnWakeMessageKeyMessageType, QPC_TYPE_INT64);
    if (!type) return;
    const int64_t t = qpc_int64_get_value(type);
    if (t != wlx::kWLXViewOnWakeMessageTypeSetPriority && t != wlx::kWLXViewOnWakeMessageTypeSetPriorityAlternate) return;
    auto granted = qpc_connection_copy_entitlement_value(client, wlx::kWLXViewOnWakeAccessEntitlement);
    // The entitlement must be present, boolean and true; a number or string under that name does
    // not count. A refused client gets no reply, as this returns before the reply step.
    if (!granted || qpc_get_type(granted) != QPC_TYPE_BOOL || !qpc_bool_get_value(granted)) {
        KESTROS_LOG(log::kErr, "WLXViewOnWakeManagerServer: Entitlement \"{}\" required to access app on wake.",
                    wlx::kWLXViewOnWakeAccessEntitlement);
        return;
    }
    std::string error;
    auto request = WLXViewOnWakeRequest::from(message, &error);
    bool result = false;
    if (request) {
        result = handleSetPriority(*request, client, qpc_connection_get_pid(client));
    } else {
        KESTROS_LOG(log::kNotice, "WLXViewOnWakeManagerServer: dropping a request from pid {}: {}",
                    qpc_connection_get_pid(client), error);
    }
    // Read from the message and not from the request, because a malformed message has no request
    // yet its sender may be waiting; it then receives success = false.
    if (qpc_dictionary_get_bool(message, wlx::kWLXViewOnWakeMessageKeySynchronous)) {
        if (auto reply = qpc_dictionary_create_reply(message)) {
            qpc_dictionary_set_bool(reply, wlx::kWLXViewOnWakeMessageKeySuccess, result);
            qpc_connection_send_message(client, reply);
        }
    }
}

void WLXViewOnWakeManagerServer::setFrontmostQueryForTests(std::function<bool(const std::string&)> query) {
    // The reset hook is registered on the first call only, however often tests replace the query,
    // and clears it under the same mutex.
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(gFrontmostQueryMutex);
            gFrontmostQuery = nullptr;
        });
    });
    std::lock_guard l(gFrontmostQueryMutex);
    gFrontmostQuery = std::move(query);
}

// Uses this process's own pid as the key, so the shell's identifiers cannot collide with those of
// a client process. The null client means no connection to cancel or to send an expiration to.
bool WLXViewOnWakeManagerServer::setPriorityForLocalRequest(const WLXViewOnWakeRequest& request) {
    return handleSetPriority(request, nullptr, int(::getpid()));
}

// Both client messages and local requests end here. The result says whether an entry was stored or
// removed, and is what a synchronous client reads as success.
bool WLXViewOnWakeManagerServer::handleSetPriority(const WLXViewOnWakeRequest& r, const qpc_connection_t& client, int pid) {
    // Comes before the frontmost check so that an app which has left the front can still withdraw
    // its request.
    if (r.priority == 0) return removeEntry(r.identifier, pid);
    if (r.whileActiveOnly && !isFrontmost(r.viewIdentifier)) return false;
    // The narrowing to 32 bits keeps the value because from() has bounded it and setStickyEntry()
    // takes a uint32_t. The timestamp later settles ties between equal priorities.
    auto entry = std::make_shared<WLXViewOnWakeEntry>(r.viewIdentifier, r.identifier, uint32_t(r.priority), client,
                                                      r.whileActiveOnly, time::ticks());
    return addEntry(entry, pid);
}

// Stores the entry, replacing one with the same pid and identifier. Repeating a request therefore
// updates it and does not raise the sticky count twice.
bool WLXViewOnWakeManagerServer::addEntry(const EntryPtr& entry, int pid) {
    std::lock_guard l(lock_);
    auto& entries = entriesByPid_[pid];
    // The replaced entry gives back its count first, as it may name another view. If identifier
    // "x" moves from view A to view B, A drops by one and B rises by one.
    if (auto it = entries.find(entry->identifier()); it != entries.end()) decrementStickyCount(it->second->viewIdentifier());
    entries[entry->identifier()] = entry;
    incrementStickyCount(entry->viewIdentifier());
    // With a live cached winner, only the new entry has to be compared, using the bias of the last
    // query. If the winner was the entry just replaced, its weak pointer has normally expired and
    // the next query scans again.
    if (auto top = topPriorityEntry_.lock())
        if (viewOnWakeEntryHasHigherPriorityThenEntry(entry.get(), top.get(), biasedBundleIdentifier_)) topPriorityEntry_ = entry;
    notifyListeners();
    return true;
}

// Returns false if the pid or the identifier is unknown. The strong reference in removed keeps the
// entry usable after it has left the map, for the expiration message and the result.
bool WLXViewOnWakeManagerServer::removeEntry(const std::string& identifier, int pid) {
    EntryPtr removed;
    {
        std::lock_guard l(lock_);
        auto it = entriesByPid_.find(pid);
        if (it == entriesByPid_.end()) return false;
        auto e = it->second.find(identifier);
        if (e != it->second.end()) {
            removed = e->second;
            decrementStickyCount(removed->viewIdentifier());
            it->second.erase(e);
        }
        // No empty per-process map is kept, so a pid present in entriesByPid_ stands for a process
        // with at least one entry.
        if (it->second.empty()) entriesByPid_.erase(it);
        if (removed && removed->whileActiveOnly()) sendExpiration(*removed);
        if (removed) notifyListeners();
    }
    return removed != nullptr;
}

// The count is the number of entries naming the view, across all processes and identifiers.
// Callers hold lock_.
void WLXViewOnWakeManagerServer::incrementStickyCount(const std::string& bundleIdentifier) {
    const uint64_t count = ++stickyCountByBundleIdentifier_[bundleIdentifier];
    STICKYLOG("{} has {} ({})", bundleIdentifier, count < 2 ? "become sticky" : "increased sticky level", count);
}

// Undoes one incrementStickyCount() and ignores a view that has no count. Callers hold lock_.
void WLXViewOnWakeManagerServer::decrementStickyCount(const std::string& bundleIdentifier) {
    auto it = stickyCountByBundleIdentifier_.find(bundleIdentifier);
    if (it == stickyCountByBundleIdentifier_.end()) return;
    const uint64_t count = it->second;
    // The last entry removes the key, so a stored count is at least 1. The logged number is the
    // count before the change: going from 3 to 2 logs 3.
    if (count < 2) {
        stickyCountByBundleIdentifier_.erase(it);
        STICKYLOG("{} has {} ({})", bundleIdentifier, "revoked sticky", count);
    } else {
        it->second = count - 1;
        STICKYLOG("{} has {} ({})", bundleIdentifier, "decreased sticky level", count);
    }
}

bool WLXViewOnWakeManagerServer::isViewSticky(const std::string& bundleIdentifier) const {
    std::lock_guard l(lock_);
    auto it = stickyCountByBundleIdentifier_.find(bundleIdentifier);
    return it != stickyCountByBundleIdentifier_.end() && it->second >= 1;
}

// Ranks by priority first, then by bias, then by age, so the bias only breaks ties: priority 5
// beats 3 even if the 3 belongs to the biased view.
bool WLXViewOnWakeManagerServer::viewOnWakeEntryHasHigherPriorityThenEntry(const WLXViewOnWakeEntry* a,
                                                                           const WLXViewOnWakeEntry* b,
                                                                           const std::optional<std::string>& bias) {
    // A null entry loses, which lets a scan start with no winner and take the first entry it
    // meets.
    if (!b) return true;
    if (!a) return false;
    if (a->priority() != b->priority()) return a->priority() > b->priority();
    if (bias && a->viewIdentifier() == *bias) return true;
    if (bias && b->viewIdentifier() == *bias) return false;
    // With equal priority and no help from the bias, the later request wins; equal timestamps
    // leave the current winner in place.
    return a->requestTimestamp() > b->requestTimestamp();
}

std::optional<std::string> WLXViewOnWakeManagerServer::highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(
    const std::optional<std::string>& bias) {
    std::lock_guard l(lock_);
    // The cached winner serves only a query with the same, non-empty bias, since another bias
    // could settle a tie differently. Unbiased queries scan each time.
    if (auto top = topPriorityEntry_.lock())
        if (bias && biasedBundleIdentifier_ && *bias == *biasedBundleIdentifier_) return top->viewIdentifier();
    EntryPtr winner;
    for (auto& [pid, entries] : entriesByPid_)
        for (auto& [id, entry] : entries)
            if (viewOnWakeEntryHasHigherPriorityThenEntry(entry.get(), winner.get(), bias)) winner = entry;
    // The bias is remembered with the winner, because addEntry() must compare under the same bias
    // for the cache to match a full scan. The weak pointer lets a removed winner lapse by itself.
    topPriorityEntry_ = winner;
    biasedBundleIdentifier_ = bias;
    if (!winner) return std::nullopt;
    return winner->viewIdentifier();
}

// Drops the entries that hold only while their app is in front, for all processes in one pass.
// Listeners are notified once, however many entries go.
void WLXViewOnWakeManagerServer::removeActiveOnlyEntries() {
    std::vector<EntryPtr> removed;
    std::lock_guard l(lock_);
    for (auto it = entriesByPid_.begin(); it != entriesByPid_.end();) {
        for (auto e = it->second.begin(); e != it->second.end();) {
            if (e->second->whileActiveOnly()) {
                decrementStickyCount(e->second->viewIdentifier());
                removed.push_back(e->second);
                // erase() returns the next valid iterator, so the loop advances only in the branch
                // that keeps the entry.
                e = it->second.erase(e);
            } else {
                ++e;
            }
        }
        if (it->second.empty()) it = entriesByPid_.erase(it);
        else ++it;
    }
    if (removed.empty()) return;
    notifyListeners();
    for (auto& entry : removed) sendExpiration(*entry);
}

// Tells the owner that its while-active entry is gone, naming view and identifier so that a client
// with several requests can match it. Local entries have no client and end here.
void WLXViewOnWakeManagerServer::sendExpiration(const WLXViewOnWakeEntry& entry) {
    const auto& client = entry.owningClient();
    if (!client) return;
    qpc_connection_resume(client);
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_int64(m, wlx::kWLXViewOnWakeMessageKeyMessageType, wlx::kWLXViewOnWakeMessageTypeExpiration);
    qpc_dictionary_set_string(m, wlx::kWLXViewOnWakeMessageKeyViewID, entry.viewIdentifier().c_str());
    qpc_dictionary_set_string(m, wlx::kWLXViewOnWakeMessageKeyIdentifier, entry.identifier().c_str());
    qpc_connection_send_message(client, m);
}

// Callers hold lock_, which guards listeners_. The strong references taken here keep each listener
// alive until its call on the main queue, so one removed in the meantime may still hear this
// change.
void WLXViewOnWakeManagerServer::notifyListeners() {
    std::vector<std::shared_ptr<WLXViewOnWakeListener>> live;
    for (auto& w : listeners_)
        if (auto l = w.lock()) live.push_back(std::move(l));
    if (live.empty()) return;
    // Posting instead of calling means that listeners run without this call's lock and can query
    // the server from stickyViewsChanged().
    dispatch::Queue::main()->async([live = std::move(live)] {
        for (auto& l : live) l->stickyViewsChanged();
    });
}

void WLXViewOnWakeManagerServer::addListener(std::weak_ptr<WLXViewOnWakeListener> listener) {
    std::lock_guard l(lock_);
    listeners_.push_back(std::move(listener));
}

// Removes the first registration of the listener; one added twice stays registered once. A
// listener already being destroyed can no longer be locked, so it is not matched here and goes
// with the expired ones below.
void WLXViewOnWakeManagerServer::removeListener(const WLXViewOnWakeListener* listener) {
    std::lock_guard l(lock_);
    bool sawEmpty = false;
    bool found = false;
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        auto o = it->lock();
        if (!o) {
            sawEmpty = true;
            continue;
        }
        if (o.get() == listener) {
            listeners_.erase(it);
            found = true;
            break;
        }
    }
    // The sweep is skipped when the match came before any expired entry was seen, which keeps the
    // usual removal to a single pass.
    if (sawEmpty || !found) std::erase_if(listeners_, [](auto& w) { return w.expired(); });
}

// Waits for the work already queued, so it must not be called from the server queue, which would
// wait for itself.
bool WLXViewOnWakeManagerServer::ping() {
    queue_->sync([] {});
    return true;
}

std::string WLXViewOnWakeManagerServer::description() const {
    std::lock_guard l(lock_);
    std::string entries = "{";
    for (auto& [pid, byId] : entriesByPid_) {
        entries += std::to_string(pid) + " = {";
        for (auto& [id, e] : byId) entries += id + " = " + e->description() + "; ";
        entries += "}; ";
    }
    entries += "}";
    std::string counts = "{";
    for (auto& [b, n] : stickyCountByBundleIdentifier_) counts += b + " = " + std::to_string(n) + "; ";
    counts += "}";
    auto top = topPriorityEntry_.lock();
    return "<WLXViewOnWakeManagerServer: " + pointerText(this) + "; entriesByPid=" + entries +
           "; stickyCountByBundleID=" + counts + "; topPriorityEntry=" + (top ? top->description() : "(null)") +
           "; biasedBundleID=" + biasedBundleIdentifier_.value_or("(null)") + ">";
}

// ---- the manager -----------------------------------------------------------------------------------

void WLXViewOnWakeManager::didCreate() {
    updateDisableOnWakePreference();
    std::weak_ptr<WLXViewOnWakeManager> weak = weak_from_this();
    // The handler runs on the main queue and holds the manager weakly, so a notification arriving
    // after destruction does nothing.
    notify::notify_register_dispatch(wlx::kWLXSDisableViewOnWakePreferenceDidChangeNotification, &preferenceToken_,
                                     dispatch::Queue::main(), [weak](int) {
                                         if (auto self = weak.lock()) self->updateDisableOnWakePreference();
                                     });
    server_ = WLXViewOnWakeManagerServer::create();
}

WLXViewOnWakeManager::~WLXViewOnWakeManager() {
    if (preferenceToken_ != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(preferenceToken_);
}

// Synchronizes before reading so that a value just written by another process is picked up when
// its change notification arrives.
void WLXViewOnWakeManager::updateDisableOnWakePreference() {
    prefs::UserDefaults defaults(wlx::WLXSViewOnWakePreferencesDomain);
    defaults.synchronize();
    disableOnWakePreference_ = defaults.boolForKey(wlx::WLXSDisableViewOnWakePreferenceKey);
}

// server_ is null until didCreate() has finished; until then no view is sticky, and the forwarding
// calls below do nothing.
bool WLXViewOnWakeManager::isViewSticky(const std::string& bundleIdentifier) const {
    return server_ && server_->isViewSticky(bundleIdentifier);
}

std::optional<std::string> WLXViewOnWakeManager::highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(
    const std::optional<std::string>& bias) const {
    return server_ ? server_->highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(bias) : std::nullopt;
}

void WLXViewOnWakeManager::removeActiveOnlyStickyViews() {
    // Counts the calls, not the entries: it rises even when no server exists or nothing was
    // removed.
    ++activeOnlyRemovals_;
    if (server_) server_->removeActiveOnlyEntries();
}

// A listener added before the server exists is dropped, not kept for later.
void WLXViewOnWakeManager::addListener(std::weak_ptr<WLXViewOnWakeListener> listener) {
    if (server_) server_->addListener(std::move(listener));
}

void WLXViewOnWakeManager::removeListener(const WLXViewOnWakeListener* listener) {
    if (server_) server_->removeListener(listener);
}

// Takes the same path as a client's request but discards the result, so a whileActiveOnly request
// for an app that is not in front is refused silently.
void WLXViewOnWakeManager::setStickyEntry(const std::string& viewIdentifier, const std::string& identifier,
                                          uint32_t priority, bool whileActiveOnly) {
    if (!server_) return;
    WLXViewOnWakeRequest r;
    r.viewIdentifier = viewIdentifier;
    r.identifier = identifier;
    r.priority = priority;
    r.whileActiveOnly = whileActiveOnly;
    server_->setPriorityForLocalRequest(r);
}

}  // namespace whirlex
