/*
 * Simulates location services in one process: a single back end holds the switch, the
 * authorisations, the latest fix and weak references to the managers. A fix, error or status
 * change takes the live managers under the back end's mutex, updates each under its own, and then
 * queues the delegate call on the manager's queue. Where both mutexes are held, the back end's is
 * taken first; the opposite order elsewhere could deadlock. Queued work refers to its manager
 * weakly, so a pending call does not keep it alive.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include <fstream>
#include <iterator>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/location/LocationManager.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/time/Clock.h"

namespace kestros::location {

namespace {
constexpr double kEarthRadiusMetres = 6371008.8;

// NotDetermined counts as allowed, so a manager can start before the wearer has made a choice.
bool allowed(AuthorizationStatus s) {
    return s != AuthorizationStatus::Denied && s != AuthorizationStatus::Restricted;
}

// A refusal carries the suggestion a program can show the wearer.
Error deniedError(std::string description) {
    Error e(kLocationErrorDomain, kLocationErrorDenied, std::move(description));
    e.set(kLocationRecoverySuggestionKey, std::string(kLocationDeniedRecoverySuggestion));
    return e;
}
}  // namespace

// Fields not set here keep their defaults: vertical accuracy, course and speed stay at -1 and
// integrity at the lowest value.
Location Location::make(double latitude, double longitude, double horizontalAccuracy) {
    Location l;
    l.coordinate = {latitude, longitude};
    l.horizontalAccuracy = horizontalAccuracy;
    l.timestamp = time::absoluteTime();
    return l;
}

double Location::distanceFrom(const Location& other) const {
    constexpr double kRad = M_PI / 180.0;
    double lat1 = coordinate.latitude * kRad, lat2 = other.coordinate.latitude * kRad;
    double dLat = lat2 - lat1;
    double dLon = (other.coordinate.longitude - coordinate.longitude) * kRad;
    double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
               std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarthRadiusMetres * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1 - a)));
}

struct LocationManager::Impl {
    mutable std::mutex mutex;
    // The bundle and the queue are set in create and not changed afterwards, which is why some
    // methods read them without the mutex.
    std::string bundle;
    dispatch::QueuePtr queue;
    std::weak_ptr<LocationManagerDelegate> delegate;
    double distanceFilter = kDistanceFilterNone;
    double desiredAccuracy = kLocationAccuracyBest;
    bool updating = false;
    bool requesting = false;           // a one-fix request waits for the next fix
    std::optional<Location> last;      // delivered to the delegate
    std::optional<Location> accepted;  // passed the filter, maybe not delivered yet
    // The status this manager was created with or last told of. announceAuthorization compares
    // against it to find changes; authorizationStatus() asks the back end instead.
    AuthorizationStatus status = AuthorizationStatus::NotDetermined;
};

struct SimulatedLocation::Impl {
    mutable std::mutex mutex;
    bool enabled = true;
    AuthorizationStatus defaultStatus = AuthorizationStatus::AuthorizedAlways;
    // Holds only bundles with a choice of their own; the others follow defaultStatus.
    std::map<std::string, AuthorizationStatus> statuses;
    // Kept apart from the statuses, so withholding overwrites nothing and ending it only removes
    // the name.
    std::set<std::string> withheld;
    std::vector<std::string> clients;
    // What the wearer answers when a bundle asks for access, and how often each bundle asked.
    AuthorizationStatus promptAnswer = AuthorizationStatus::AuthorizedWhenInUse;
    std::map<std::string, int> prompts;
    std::optional<Location> latest;
    // The seed and the settings are read at the first use after a start or reset, from the root
    // in effect then.
    bool seedPending = true;
    bool settingsPending = true;
    std::vector<std::weak_ptr<LocationManager>> managers;

    // Managers made before a reset leave the list, so later fixes, errors and status changes from
    // the back end no longer reach them.
    void reset() {
        std::lock_guard l(mutex);
        enabled = true;
        defaultStatus = AuthorizationStatus::AuthorizedAlways;
        statuses.clear();
        withheld.clear();
        clients.clear();
        promptAnswer = AuthorizationStatus::AuthorizedWhenInUse;
        prompts.clear();
        latest.reset();
        seedPending = true;
        settingsPending = true;
        managers.clear();
    }

    std::optional<Location>& latestLocked() {
        if (seedPending) {
            // Cleared before the file is read, so a missing or unreadable seed is tried once and
            // not at each call.
            seedPending = false;
            latest = seedFix();
        }
        return latest;
    }

    // Until a test or the simulator sets it, the switch the device simulator left under the root.
    bool enabledLocked() {
        if (settingsPending) {
            settingsPending = false;
            // Without a usable setting the switch keeps its present value, which is on after a
            // start or reset.
            if (auto on = settingsEnabled()) enabled = *on;
        }
        return enabled;
    }

    static std::optional<bool> settingsEnabled() {
        auto bytes = readBounded(kSimulatedSettingsPath);
        if (!bytes) return std::nullopt;
        auto decoded = plist::decode(std::span<const uint8_t>(*bytes));
        // A failed decode, a top level that is not a dictionary and a missing key all end as null
        // here and share the warning below. A missing file has already returned without one.
        const plist::Value* on = decoded && decoded->isDictionary() ? decoded->get(kLocationServicesEnabledKey) : nullptr;
        if (on && on->isBool()) return on->boolValue();
        log::syslog(log::kWarning, "location: ignoring unreadable %s", kSimulatedSettingsPath);
        return std::nullopt;
    }

    // A small file of the device simulator under the root; none when missing or too large.
    static std::optional<std::vector<uint8_t>> readBounded(const char* devicePath) {
        std::ifstream in(root::path(devicePath), std::ios::binary);
        if (!in) return std::nullopt;
        constexpr size_t kMaxSize = 64 * 1024;
        std::vector<uint8_t> bytes;
        char c;
        while (bytes.size() <= kMaxSize && in.get(c)) bytes.push_back(static_cast<uint8_t>(c));
        // The loop stops at most one byte past the limit, and that byte tells the cases apart:
        // 65,536 bytes are accepted, while 65,537 or more are refused without reading the rest.
        if (bytes.size() > kMaxSize) {
            log::syslog(log::kWarning, "location: ignoring oversized %s", devicePath);
            return std::nullopt;
        }
        return bytes;
    }

    // The device simulator's first fix, when it left one under the root.
    static std::optional<Location> seedFix() {
        std::ifstream in(root::path(kSimulatedFixPath), std::ios::binary);
        if (!in) return std::nullopt;
        constexpr size_t kMaxSeedSize = 64 * 1024;
        std::vector<uint8_t> bytes;
        char c;
        while (bytes.size() <= kMaxSeedSize && in.get(c)) bytes.push_back(static_cast<uint8_t>(c));
        // An oversized seed is not decoded and gets the same warning as an unreadable one; a
        // missing file returned above without a warning.
        auto fix = bytes.size() > kMaxSeedSize ? std::nullopt
                                               : SimulatedLocation::fixFromPropertyList(bytes, time::absoluteTime());
        if (!fix) log::syslog(log::kWarning, "location: ignoring unreadable %s", kSimulatedFixPath);
        return fix;
    }

    AuthorizationStatus userStatusLocked(const std::string& bundle) const {
        auto it = statuses.find(bundle);
        return it == statuses.end() ? defaultStatus : it->second;
    }
    AuthorizationStatus statusLocked(const std::string& bundle) const {
        return withheld.count(bundle) ? AuthorizationStatus::Denied : userStatusLocked(bundle);
    }

    // Drops expired entries and returns strong pointers, so callers can release the back end's
    // mutex and still use the managers. The lock() below is checked again because a manager's last
    // owner may let go between the two steps.
    std::vector<LocationManagerPtr> liveLocked() {
        std::vector<LocationManagerPtr> out;
        std::erase_if(managers, [](auto& w) { return w.expired(); });
        for (auto& w : managers)
            if (auto m = w.lock()) out.push_back(std::move(m));
        return out;
    }
};

namespace {
// Runs a delegate call on the manager's queue; nothing happens once manager or delegate is gone.
template <class Call>
void toDelegate(const LocationManagerPtr& manager, dispatch::QueuePtr queue, Call call) {
    std::weak_ptr<LocationManager> weak = manager;
    queue->async([weak, call = std::move(call)] {
        auto m = weak.lock();
        if (!m) return;
        // The delegate is looked up when the call runs, so one set after the call was queued
        // receives it, and one replaced meanwhile does not.
        auto d = m->delegate();
        if (d) call(*m, *d);
    });
}
}  // namespace

SimulatedLocation::SimulatedLocation() : impl_(new Impl) {}

SimulatedLocation& SimulatedLocation::shared() {
    static SimulatedLocation* s = [] {
        auto* created = new SimulatedLocation;
        // Resets the contents in place; the object itself is not destroyed, so references to it
        // stay valid.
        registerSingletonReset([created] { created->impl_->reset(); });
        return created;
    }();
    return *s;
}

void SimulatedLocation::deliverLocation(Location location) {
    if (location.timestamp == 0) location.timestamp = time::absoluteTime();
    std::vector<LocationManagerPtr> managers;
    {
        std::lock_guard l(impl_->mutex);
        // A delivered fix supersedes a seed not yet read. Without this, the next latestLocked()
        // would read the file and overwrite the new fix.
        impl_->seedPending = false;
        impl_->latest = location;
        managers = impl_->liveLocked();
    }
    for (auto& m : managers) {
        dispatch::QueuePtr queue;
        bool oneFix = false;
        {
            std::lock_guard ml(m->impl_->mutex);
            auto& mi = *m->impl_;
            // Idle managers are passed over, but the fix stays the latest one, so they get it when
            // they start.
            if (!mi.updating && !mi.requesting) continue;
            // Compares with the accepted fix and not the last delivered one, because a delivery
            // may still wait in the queue. With a 100 m filter and quick fixes at 0, 50 and 120 m
            // along a line, the second is dropped and the third passes, even if the first has not
            // reached the delegate. A filter of zero or less lets every fix through, as does
            // having no accepted fix since the start.
            if (mi.updating && mi.distanceFilter > 0 && mi.accepted &&
                mi.accepted->distanceFrom(location) < mi.distanceFilter)
                continue;
            mi.accepted = location;
            // Remembers that the fix answers a one-fix request. The queued work needs this, since
            // a manager that is not updating would otherwise look stopped and lose its answer.
            oneFix = !mi.updating;
            mi.requesting = false;
            queue = mi.queue;
        }
        std::weak_ptr<LocationManager> weak = m;
        queue->async([weak, location, oneFix] {
            auto mm = weak.lock();
            if (!mm) return;
            {
                std::lock_guard ml(mm->impl_->mutex);
                if (!mm->impl_->updating && !oneFix) return;  // stopped meanwhile
                // Stored just before the delegate is told, so location() already gives this fix
                // inside the callback. It is stored even when there is no delegate.
                mm->impl_->last = location;
            }
            if (auto d = mm->delegate()) d->locationManagerDidUpdateLocations(*mm, {location});
        });
    }
}

void SimulatedLocation::deliverLocation(double latitude, double longitude, double horizontalAccuracy) {
    deliverLocation(Location::make(latitude, longitude, horizontalAccuracy));
}

void SimulatedLocation::deliverError(const std::string& domain, int64_t code) {
    failUpdating(Error(domain, code), false);
}

void SimulatedLocation::deliverErrorWithoutObject() { failUpdating(std::nullopt, false); }

// Reports one error to each manager that is updating or waiting for a single fix. The failure ends
// a waiting request in either case, but ends updating only when stop is set; an empty error is
// passed on as missing.
void SimulatedLocation::failUpdating(std::optional<Error> error, bool stop) {
    std::vector<LocationManagerPtr> managers;
    {
        std::lock_guard l(impl_->mutex);
        managers = impl_->liveLocked();
    }
    for (auto& m : managers) {
        dispatch::QueuePtr queue;
        {
            std::lock_guard ml(m->impl_->mutex);
            if (!m->impl_->updating && !m->impl_->requesting) continue;
            // Cleared before the failure is queued, so update fixes still waiting in the queue
            // find the manager stopped and are dropped.
            if (stop) m->impl_->updating = false;
            m->impl_->requesting = false;
            queue = m->impl_->queue;
        }
        toDelegate(m, queue, [error](LocationManager& mm, LocationManagerDelegate& d) {
            d.locationManagerDidFailWithError(mm, error);
        });
    }
}

void SimulatedLocation::setAuthorization(AuthorizationStatus status) {
    {
        std::lock_guard l(impl_->mutex);
        impl_->defaultStatus = status;
    }
    announceAuthorization();
}

void SimulatedLocation::setAuthorization(const std::string& bundleIdentifier, AuthorizationStatus status) {
    {
        std::lock_guard l(impl_->mutex);
        impl_->statuses[bundleIdentifier] = status;
    }
    announceAuthorization();
}

// Recomputes the status of every live manager and tells only those for which it changed. If a
// bundle has its own Denied, a new default leaves its managers untold. Callers must have released
// the back end's mutex, since it is taken again here.
void SimulatedLocation::announceAuthorization() {
    std::vector<std::pair<LocationManagerPtr, AuthorizationStatus>> changed;
    {
        std::lock_guard l(impl_->mutex);
        for (auto& m : impl_->liveLocked()) {
            auto status = impl_->statusLocked(m->bundleIdentifier());
            // Taken while the back end's mutex is held, so that the stored status matches the back
            // end's at that moment.
            std::lock_guard ml(m->impl_->mutex);
            if (m->impl_->status == status) continue;
            m->impl_->status = status;
            changed.emplace_back(m, status);
        }
    }
    for (auto& [m, status] : changed) {
        dispatch::QueuePtr queue;
        {
            std::lock_guard ml(m->impl_->mutex);
            queue = m->impl_->queue;
        }
        toDelegate(m, queue, [status = status](LocationManager& mm, LocationManagerDelegate& d) {
            d.locationManagerDidChangeAuthorizationStatus(mm, status);
        });
    }
}

AuthorizationStatus SimulatedLocation::userAuthorization(const std::string& bundleIdentifier) const {
    std::lock_guard l(impl_->mutex);
    return impl_->userStatusLocked(bundleIdentifier);
}

std::vector<std::string> SimulatedLocation::registeredClients() const {
    std::lock_guard l(impl_->mutex);
    return impl_->clients;
}

void LocationManager::setAuthorizationWithheld(const std::string& bundleIdentifier, bool withheld) {
    auto& sim = SimulatedLocation::shared();
    {
        std::lock_guard l(sim.impl_->mutex);
        // A set and not a count: however often a bundle was withheld, giving it back once is
        // enough.
        if (withheld) {
            sim.impl_->withheld.insert(bundleIdentifier);
        } else {
            sim.impl_->withheld.erase(bundleIdentifier);
        }
    }
    sim.announceAuthorization();
}

void LocationManager::requestWhenInUseAuthorization() {
    auto& sim = SimulatedLocation::shared();
    {
        std::lock_guard l(sim.impl_->mutex);
        // The wearer is asked once per bundle, and only while services are on.
        if (!sim.impl_->enabledLocked()) return;
        // Looks at the user's own choice and not the status in effect, so a withheld bundle can
        // still be asked. Its managers then hear nothing, as their status stays Denied until the
        // authorisation is given back.
        if (sim.impl_->userStatusLocked(impl_->bundle) != AuthorizationStatus::NotDetermined) return;
        ++sim.impl_->prompts[impl_->bundle];
        // The answer becomes the bundle's own choice, so later changes of the default no longer
        // affect it.
        sim.impl_->statuses[impl_->bundle] = sim.impl_->promptAnswer;
    }
    sim.announceAuthorization();
}

void SimulatedLocation::setPromptAnswer(AuthorizationStatus status) {
    std::lock_guard l(impl_->mutex);
    impl_->promptAnswer = status;
}

int SimulatedLocation::authorizationPrompts(const std::string& bundleIdentifier) const {
    std::lock_guard l(impl_->mutex);
    auto it = impl_->prompts.find(bundleIdentifier);
    return it == impl_->prompts.end() ? 0 : it->second;
}

bool LocationManager::isAuthorizationWithheld(const std::string& bundleIdentifier) {
    auto& sim = *SimulatedLocation::shared().impl_;
    std::lock_guard l(sim.mutex);
    return sim.withheld.count(bundleIdentifier) > 0;
}

void LocationManager::registerAsLocationClient() {
    auto& sim = *SimulatedLocation::shared().impl_;
    std::lock_guard l(sim.mutex);
    // Keeps each bundle once, in the order of first registration, however many of its managers
    // register.
    if (std::find(sim.clients.begin(), sim.clients.end(), impl_->bundle) == sim.clients.end()) {
        sim.clients.push_back(impl_->bundle);
    }
}

void SimulatedLocation::setEnabled(bool enabled) {
    {
        std::lock_guard l(impl_->mutex);
        // Reads any pending settings file before comparing, so the file cannot override the value
        // stored below. If the file says off and the caller passes true, the switch is first read
        // as off and then set to on.
        if (impl_->enabledLocked() == enabled) return;
        impl_->enabled = enabled;
    }
    // Called after the lock is released, since failUpdating takes the same mutex. Switching
    // services on again does not restart the managers stopped here.
    if (!enabled) failUpdating(deniedError("location services are off"), true);
}

std::optional<Location> SimulatedLocation::latestLocation() const {
    std::lock_guard l(impl_->mutex);
    return impl_->latestLocked();
}

size_t SimulatedLocation::updatingManagers() const {
    std::vector<LocationManagerPtr> managers;
    {
        std::lock_guard l(impl_->mutex);
        // The managers are counted after this lock is released, so the result is a snapshot that
        // may be out of date if others start or stop meanwhile.
        managers = impl_->liveLocked();
    }
    size_t n = 0;
    for (auto& m : managers) n += m->isUpdating() ? 1 : 0;
    return n;
}

// ---- LocationManager

LocationManagerPtr LocationManager::create(std::string bundleIdentifier, dispatch::QueuePtr queue) {
    auto m = LocationManagerPtr(new LocationManager);
    m->impl_ = std::make_shared<Impl>();
    m->impl_->bundle = std::move(bundleIdentifier);
    m->impl_->queue = queue ? std::move(queue) : dispatch::Queue::main();
    auto& sim = *SimulatedLocation::shared().impl_;
    // Held over both steps below: an authorisation change comes either before the status is read
    // or after the manager is in the list, so none is missed.
    std::lock_guard l(sim.mutex);
    m->impl_->status = sim.statusLocked(m->impl_->bundle);
    sim.managers.push_back(m);
    return m;
}

LocationManager::~LocationManager() = default;

const std::string& LocationManager::bundleIdentifier() const { return impl_->bundle; }

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    std::lock_guard l(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
    std::lock_guard l(impl_->mutex);
    return impl_->delegate.lock();
}

void LocationManager::setDistanceFilter(double metres) {
    std::lock_guard l(impl_->mutex);
    // Applies from the next fix on, measured from the fix already accepted.
    impl_->distanceFilter = metres;
}

double LocationManager::distanceFilter() const {
    std::lock_guard l(impl_->mutex);
    return impl_->distanceFilter;
}

void LocationManager::setDesiredAccuracy(double metres) {
    std::lock_guard l(impl_->mutex);
    impl_->desiredAccuracy = metres;
}

double LocationManager::desiredAccuracy() const {
    std::lock_guard l(impl_->mutex);
    return impl_->desiredAccuracy;
}

void LocationManager::startUpdatingLocation() {
    auto& sim = *SimulatedLocation::shared().impl_;
    bool enabled;
    AuthorizationStatus status;
    std::optional<Location> latest;
    {
        // One lock for all three values gives a consistent picture, and it is released before the
        // manager's own mutex is taken. The first use after a start or reset may read the settings
        // and seed files here.
        std::lock_guard l(sim.mutex);
        enabled = sim.enabledLocked();
        status = sim.statusLocked(impl_->bundle);
        latest = sim.latestLocked();
    }
    auto self = shared_from_this();
    // The refusal goes through the queue like the other delegate calls, so the delegate hears of
    // it there and not through a return value.
    if (!enabled || !allowed(status)) {
        toDelegate(self, impl_->queue, [](LocationManager& m, LocationManagerDelegate& d) {
            d.locationManagerDidFailWithError(
                m, deniedError("location services are not allowed"));
        });
        return;
    }
    {
        std::lock_guard l(impl_->mutex);
        // Starting twice is harmless: the second call neither delivers the latest fix again nor
        // moves the point the filter measures from.
        if (impl_->updating) return;
        impl_->updating = true;
        // Forgets the fix accepted in an earlier run, so the first fix after a restart is not held
        // back by the filter.
        impl_->accepted.reset();
    }
    // A started manager hears the latest fix at once, as a real one does from its cache.
    if (latest) {
        std::weak_ptr<LocationManager> weak = self;
        {
            std::lock_guard l(impl_->mutex);
            // The held fix becomes the point the filter measures from: with a 100 m filter, a new
            // fix 40 m away from it is not delivered.
            impl_->accepted = latest;
        }
        impl_->queue->async([weak, loc = *latest] {
            auto m = weak.lock();
            if (!m) return;
            {
                std::lock_guard l(m->impl_->mutex);
                // A stop that comes before this work runs withdraws the fix, and location() keeps
                // its earlier value.
                if (!m->impl_->updating) return;
                m->impl_->last = loc;
            }
            if (auto d = m->delegate()) d->locationManagerDidUpdateLocations(*m, {loc});
        });
    }
}

// Queued update fixes are not removed; they check this flag when they run. A waiting one-fix
// request is left as it is.
void LocationManager::stopUpdatingLocation() {
    std::lock_guard l(impl_->mutex);
    impl_->updating = false;
}

void LocationManager::requestLocation() {
    auto& sim = *SimulatedLocation::shared().impl_;
    bool enabled;
    AuthorizationStatus status;
    std::optional<Location> latest;
    {
        std::lock_guard l(sim.mutex);
        enabled = sim.enabledLocked();
        status = sim.statusLocked(impl_->bundle);
        latest = sim.latestLocked();
    }
    auto self = shared_from_this();
    if (!enabled || !allowed(status)) {
        toDelegate(self, impl_->queue, [](LocationManager& m, LocationManagerDelegate& d) {
            d.locationManagerDidFailWithError(
                m, deniedError("location services are not allowed"));
        });
        return;
    }
    // With no fix held, the flag waits for deliverLocation to answer it or failUpdating to end it.
    // Several requests made meanwhile share the one flag and so get one answer.
    if (!latest) {
        std::lock_guard l(impl_->mutex);
        impl_->requesting = true;
        return;
    }
    std::weak_ptr<LocationManager> weak = self;
    // Does not check whether the manager is updating, so stopUpdatingLocation does not withdraw
    // this fix. The accepted fix is left alone, and the filter of a running manager keeps
    // measuring from its own last point.
    impl_->queue->async([weak, loc = *latest] {
        auto m = weak.lock();
        if (!m) return;
        {
            std::lock_guard l(m->impl_->mutex);
            m->impl_->last = loc;
        }
        if (auto d = m->delegate()) d->locationManagerDidUpdateLocations(*m, {loc});
    });
}

bool LocationManager::isRequestingLocation() const {
    std::lock_guard l(impl_->mutex);
    return impl_->requesting;
}

void LocationManager::stopMonitoringSignificantLocationChanges() {}

bool LocationManager::isUpdating() const {
    std::lock_guard l(impl_->mutex);
    return impl_->updating;
}

std::optional<Location> LocationManager::location() const {
    std::lock_guard l(impl_->mutex);
    return impl_->last;
}

// Asks the back end, so a change shows here even before the delegate call announcing it has run.
AuthorizationStatus LocationManager::authorizationStatus() const { return authorizationStatus(impl_->bundle); }

AuthorizationStatus LocationManager::authorizationStatus(const std::string& bundleIdentifier) {
    auto& sim = *SimulatedLocation::shared().impl_;
    std::lock_guard l(sim.mutex);
    return sim.statusLocked(bundleIdentifier);
}

bool LocationManager::locationServicesEnabled() {
    auto& sim = *SimulatedLocation::shared().impl_;
    std::lock_guard l(sim.mutex);
    return sim.enabledLocked();
}

}  // namespace kestros::location
