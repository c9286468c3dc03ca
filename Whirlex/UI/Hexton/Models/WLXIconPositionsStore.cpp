/*
 * Loads, checks and saves hex arrangements and reports changes to a weakly held delegate. Both
 * stored arrangements are read through decodeGraph and written through store, so the clock rule
 * and the handling of null sit in one place each. A change notification leads to positionsChanged,
 * which reads the synchronized domain again and passes the result on; resetIconLayout saves the
 * defaults and calls the delegate itself. The first-sync flag is set either by the query in the
 * constructor or by a later post, and it stops a second announcement from that post.
 */
#include "Whirlex/UI/Hexton/Models/WLXIconPositionsStore.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"

namespace whirlex {

using namespace kestros;

namespace {

// Gives null for a missing value, one that is not data, an archive that does not decode, or a
// graph without the clock at cell 0,0. Callers can't tell these cases apart.
std::shared_ptr<WLXHexAppGraph> decodeGraph(const std::optional<plist::Value>& stored) {
    if (!stored || !stored->isData()) return nullptr;
    auto g = WLXHexAppGraph::unarchive(stored->dataValue());
    if (!g) return nullptr;
    // What is stored may come from the phone: the clock must stand at the centre.
    auto centre = g->nodeAtHex({});
    if (!centre || centre->bundleIdentifier() != kWLXClockBundleIdentifier) {
        WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: invalid icon positions, resetting to default");
        return nullptr;
    }
    return g;
}

// A null graph removes the key, so a later load finds nothing. A graph that fails to archive is
// logged and leaves the earlier value under the key.
void store(prefs::UserDefaults& defaults, const std::shared_ptr<const WLXHexAppGraph>& graph, const char* key) {
    if (!graph) {
        (void)defaults.removeObject(key);
        return;
    }
    auto data = graph->archivedData();
    if (!data) {
        KESTROS_LOG(log::kErr, "WLXIconPositionsStore: the arrangement does not archive: {}", data.error().description());
        return;
    }
    (void)defaults.setObject(plist::Value::data(std::move(*data)), key);
}

}  // namespace

WLXIconPositionsStore::WLXIconPositionsStore() : syncManager_(std::make_unique<prefs::PairedPreferencesManager>()) {
    // Both handlers run on the main queue, as the store does; cancelling in the destructor stops
    // posts already queued.
    notify::notify_register_dispatch(kWLXIconPositionsChangedNotification, &positionsChangedToken_,
                                     dispatch::Queue::main(), [this](int) { positionsChanged(); });
    initialSyncComplete_ = false;
    notify::notify_register_dispatch(prefs::kPairedSyncInitialSyncCompletedNotification, &initialSyncToken_,
                                     dispatch::Queue::main(), [this](int) { initialSyncComplete(); });
    // Asked after the handler is registered: a sync that completes between the two steps is then
    // seen by one of them. The other order could miss it. No delegate is set yet, so the
    // announcement here reaches nobody and setDelegate makes it later.
    initialSyncComplete_ = prefs::pairedSyncInitialSyncCompleted();
    if (initialSyncComplete_) actionsOnInitialSyncComplete();
}

WLXIconPositionsStore::~WLXIconPositionsStore() {
    // Tokens start at -1, so a registration that gave no positive token is not cancelled.
    if (positionsChangedToken_ > 0) notify::notify_cancel(positionsChangedToken_);
    if (initialSyncToken_ > 0) notify::notify_cancel(initialSyncToken_);
}

void WLXIconPositionsStore::setDelegate(std::weak_ptr<WLXIconPostionsStoreDelegate> delegate) {
    auto current = delegate_.lock();
    auto next = delegate.lock();
    // Setting the same live delegate again ends here, which keeps it from hearing of the first
    // sync twice. A different one is told at once if the sync is already done.
    if (hasDelegate_ && current == next) return;
    delegate_ = std::move(delegate);
    hasDelegate_ = next != nullptr;
    if (next && initialSyncComplete_) actionsOnInitialSyncComplete();
}

void WLXIconPositionsStore::initialSyncComplete() {
    if (initialSyncComplete_) return;
    initialSyncComplete_ = true;
    actionsOnInitialSyncComplete();
}

void WLXIconPositionsStore::actionsOnInitialSyncComplete() {
    if (auto d = delegate_.lock()) d->storeInitialSyncComplete(*this, true);
}

void WLXIconPositionsStore::positionsChanged() {
    // May be null, and is passed on as null.
    auto g = loadPositions();
    if (auto d = delegate_.lock()) d->storeUpdatedIconGraph(*this, g);
}

std::shared_ptr<WLXHexAppGraph> WLXIconPositionsStore::loadPositions() const {
    prefs::UserDefaults domain(kWLXIconPositionsDomain);
    domain.synchronize();  // values synchronized from the phone
    return decodeGraph(domain.objectForKey(kWLXIconPositionsKey));
}

std::shared_ptr<WLXHexAppGraph> WLXIconPositionsStore::loadTargetPositions() const {
    // Held to the same clock rule as the synchronized arrangement, though it is written on the
    // device.
    return decodeGraph(prefs::UserDefaults::standard().objectForKey(kWLXTargetIconPositionsKey));
}

void WLXIconPositionsStore::savePositions(const std::shared_ptr<const WLXHexAppGraph>& graph) {
    prefs::UserDefaults domain(kWLXIconPositionsDomain);
    store(domain, graph, kWLXIconPositionsKey);
    domain.synchronize();
    // The sync manager gets the domain and key names but no value, so the new value has to be
    // written and flushed before this call.
    syncManager_->backupUserDefaultsDomain(kWLXIconPositionsDomain, {kWLXIconPositionsKey});
}

void WLXIconPositionsStore::saveTargetPositions(const std::shared_ptr<const WLXHexAppGraph>& graph) {
    auto& defaults = prefs::UserDefaults::standard();
    store(defaults, graph, kWLXTargetIconPositionsKey);
    defaults.synchronize();
}

// The result is not null: a missing, unreadable or undecodable plist ends in the graph with just
// the clock. A shipped plist is not tested for the clock at the centre here, yet it needs it,
// because loadPositions would reject it once resetIconLayout has saved it.
std::shared_ptr<WLXHexAppGraph> WLXIconPositionsStore::loadDefaultPositions() const {
    auto fallback = [] {
        auto g = std::make_shared<WLXHexAppGraph>();
        g->addNodeWithBundleIdentifier(kWLXClockBundleIdentifier);
        return g;
    };
    auto path = WLXShellResourcePath(kWLXDefaultIconPositionsResource, "plist");
    if (!path) {
        WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: failed to find default icon position plist");
        return fallback();
    }
    std::ifstream in(*path, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (!in || in.bad()) {
        // A stream may fail without setting errno; EIO then stands in, so the log does not report
        // error 0.
        int err = errno;
        WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: failed to read default icon position plist: {}",
               Error::posix(err ? err : EIO, path->string()).description());
        return fallback();
    }
    auto parsed = plist::decode(bytes);
    if (!parsed) {
        WLXLOG(kWLXLauncherErrorLogCategory, 3, "ERROR: failed to parse default icon position plist: {}",
               parsed.error().description());
        return fallback();
    }
    if (auto g = WLXHexAppGraph::unarchiveFromPropertyList(*parsed)) return g;
    return fallback();
}

void WLXIconPositionsStore::resetIconLayout() {
    // The graph that was saved is also the one handed to the delegate, without a reload through
    // decodeGraph.
    auto g = loadDefaultPositions();
    savePositions(g);
    if (auto d = delegate_.lock()) d->storeUpdatedIconGraph(*this, g);
}

}  // namespace whirlex
