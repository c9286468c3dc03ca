/*
 * Shares one location service between long-lived observers and one-shot updates. Adding either
 * kind calls updateRunning, which creates and starts the service on demand and stops it once both
 * lists are empty. Fixes and errors arrive through the nested delegate at receiveLocation and
 * receiveError, which work on copies of the lists because callbacks may change them. A one-shot
 * update registers itself with the manager in start() and leaves through finish() or cancel(). Its
 * delayed work goes through the main queue and checks that it still belongs to the same run.
 */
#include "kestros/maps/MapsLocationManager.h"

#include <algorithm>
#include <chrono>

#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::maps {

class MapsLocationManager::Delegate : public location::LocationManagerDelegate {
public:
    explicit Delegate(MapsLocationManager& owner) : owner_(owner) {}
    void locationManagerDidUpdateLocations(location::LocationManager&, const std::vector<location::Location>& fixes) override {
        // Only the last fix of a batch is passed on. The empty test comes first because back() on
        // an empty vector is undefined.
        if (!fixes.empty()) owner_.receiveLocation(fixes.back());
    }
    void locationManagerDidFailWithError(location::LocationManager&, const std::optional<Error>& error) override {
        // A failure without details counts as an unknown location, which receiveError does not
        // treat as fatal, so pending one-shot updates go on waiting.
        owner_.receiveError(error.value_or(Error(location::kLocationErrorDomain, location::kLocationErrorLocationUnknown,
                                                 "The location is not known")));
    }
    // Access given back after a refusal: the observers' updates resume.
    void locationManagerDidChangeAuthorizationStatus(location::LocationManager&, location::AuthorizationStatus status) override {
        if (status == location::AuthorizationStatus::AuthorizedAlways || status == location::AuthorizationStatus::AuthorizedWhenInUse)
            owner_.updateRunning();
    }

private:
    MapsLocationManager& owner_;
};

MapsLocationManager& MapsLocationManager::sharedLocationManager() {
    // Never destroyed: queued work may still reach it while the process exits.
    static MapsLocationManager* s = [] {
        auto* made = new MapsLocationManager;
        // The reset empties the object but keeps it alive, so references to it stay valid. The
        // service is stopped before it is released, and a later start creates a new one.
        registerSingletonReset([made] {
            if (made->manager_) made->manager_->stopUpdatingLocation();
            made->manager_.reset();
            made->delegate_.reset();
            made->last_.reset();
            made->observers_.clear();
            made->singles_.clear();
            made->bundleIdentifier_.clear();
        });
        return made;
    }();
    return *s;
}

// Read only when updateRunning creates the service. A later call does not reach a service that
// already exists.
void MapsLocationManager::setBundleIdentifier(std::string identifier) { bundleIdentifier_ = std::move(identifier); }

void MapsLocationManager::startLocationUpdateWithObserver(const std::shared_ptr<MapsLocationObserver>& observer) {
    // Refusing duplicates keeps each observer in the list once, so it is told once per fix.
    if (!observer || isObserving(observer.get())) return;
    // Held weakly: the caller must keep the observer alive, and one that dies simply drops out at
    // the next sweep.
    observers_.push_back(observer);
    updateRunning();
}

void MapsLocationManager::stopLocationUpdateWithObserver(const MapsLocationObserver* observer) {
    // Entries whose observer has died go in the same pass. An observer that calls this from its
    // own destructor can no longer be locked, so the first test removes it.
    std::erase_if(observers_, [observer](const std::weak_ptr<MapsLocationObserver>& w) {
        auto o = w.lock();
        return !o || o.get() == observer;
    });
    updateRunning();
}

bool MapsLocationManager::isObserving(const MapsLocationObserver* observer) const {
    return std::any_of(observers_.begin(), observers_.end(),
                       [observer](const std::weak_ptr<MapsLocationObserver>& w) { return w.lock().get() == observer; });
}

bool MapsLocationManager::isUpdating() const { return manager_ && manager_->isUpdating(); }

// Brings the service in line with the two lists. With mayStart false it starts nothing, but it can
// still stop a service that nobody needs.
void MapsLocationManager::updateRunning(bool mayStart) {
    std::erase_if(observers_, [](const std::weak_ptr<MapsLocationObserver>& w) { return w.expired(); });
    const bool wanted = !observers_.empty() || !singles_.empty();
    if (wanted) {
        if (!mayStart) return;
        if (!manager_) {
            // Fixes are asked for in the name of the app's own bundle unless told otherwise.
            std::string identifier = bundleIdentifier_;
            if (identifier.empty())
                if (auto main = bundle::Bundle::main()) identifier = main->bundleIdentifier();
            manager_ = location::LocationManager::create(identifier.empty() ? "com.quillon.PeltoMaps" : identifier);
            delegate_ = std::make_shared<Delegate>(*this);
            // Set before the start below, so that anything reported during the start already has a
            // receiver.
            manager_->setDelegate(delegate_);
        }
        if (!manager_->isUpdating()) manager_->startUpdatingLocation();
    } else if (manager_ && manager_->isUpdating()) {
        manager_->stopUpdatingLocation();
    }
}

void MapsLocationManager::receiveLocation(const location::Location& fix) {
    // Kept whatever its accuracy, and before any callback runs, so callbacks that ask the manager
    // see the new fix.
    last_ = fix;
    // Copies: a handler or an observer may start or stop updates.
    auto singles = singles_;
    // A negative accuracy marks an invalid fix. With a desired accuracy of 100, a fix of 65
    // finishes the update, while 150 or -1 leaves it waiting. The active_ test is needed because
    // an earlier handler may have cancelled a later entry of the copy.
    for (const auto& s : singles)
        if (s->active_ && fix.horizontalAccuracy >= 0 && fix.horizontalAccuracy <= s->desiredAccuracy_)
            s->finish(fix, std::nullopt);
    auto observers = observers_;
    for (const auto& w : observers)
        if (auto o = w.lock()) o->locationManagerUpdatedLocation(*this);
    updateRunning();
}

void MapsLocationManager::receiveError(const Error& error) {
    auto singles = singles_;
    // A denial ends a one-shot update; an unknown location only means no fix yet.
    const bool fatal = !(error.domain() == location::kLocationErrorDomain && error.code() == location::kLocationErrorLocationUnknown);
    if (fatal)
        for (const auto& s : singles)
            if (s->active_) s->finish(std::nullopt, error);
    auto observers = observers_;
    // Observers hear every error, including the unknown location that leaves one-shot updates
    // pending.
    for (const auto& w : observers)
        if (auto o = w.lock()) o->locationManagerFailedToUpdateLocation(*this, error);
    // A refused start is not tried again at once: it would be refused again, for ever. A new
    // observer, a new single update or access given back tries again.
    const bool refused = error.domain() == location::kLocationErrorDomain && error.code() == location::kLocationErrorDenied;
    updateRunning(!refused);
}

std::shared_ptr<SingleLocationUpdate> MapsLocationManager::singleLocationUpdateWithDesiredAccuracy(
    double desiredAccuracy, SingleLocationUpdate::Handler handler, double timeoutSeconds) {
    // Nothing runs until start() is called. The object must be owned by a shared_ptr, since
    // start() and finish() use shared_from_this.
    return std::make_shared<SingleLocationUpdate>(desiredAccuracy, std::move(handler), timeoutSeconds);
}

void MapsLocationManager::addSingle(const std::shared_ptr<SingleLocationUpdate>& update) {
    // A strong reference: the caller may drop its own pointer and the update still lives until it
    // finishes or is cancelled.
    singles_.push_back(update);
    updateRunning();
}

void MapsLocationManager::removeSingle(const SingleLocationUpdate* update) {
    std::erase_if(singles_, [update](const std::shared_ptr<SingleLocationUpdate>& s) { return s.get() == update; });
    updateRunning();
}

void SingleLocationUpdate::start() {
    if (active_) return;
    active_ = true;
    // Marks this run. If run 1 is cancelled and the update started again, the time-out of run 1
    // finds generation 2 instead of 1 and does nothing.
    const uint64_t generation = ++generation_;
    auto& manager = MapsLocationManager::sharedLocationManager();
    // Read before addSingle, which may itself start the service and so hide whether it was already
    // running.
    const bool wasUpdating = manager.isUpdating();
    manager.addSingle(shared_from_this());
    std::weak_ptr<SingleLocationUpdate> weak = shared_from_this();
    // A manager that already runs hears no fix again while the wearer stands still: the one it
    // holds answers, on the next pass of the main queue (a manager started now hears the
    // service's latest fix by itself).
    if (wasUpdating && manager.last_) {
        dispatch::Queue::main()->async([weak, generation] {
            auto self = weak.lock();
            if (!self || !self->active_ || self->generation_ != generation) return;
            auto& owner = MapsLocationManager::sharedLocationManager();
            if (!owner.isUpdating()) return;
            const auto fix = owner.last_;
            if (fix && fix->horizontalAccuracy >= 0 && fix->horizontalAccuracy <= self->desiredAccuracy_)
                self->finish(fix, std::nullopt);
        });
    }
    // A negative time-out counts as 0, so the update then ends on the queue unless a fix comes
    // first.
    const auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(std::max(0.0, timeout_)));
    dispatch::Queue::main()->after(delay, [weak, generation] {
        auto self = weak.lock();
        if (!self || !self->active_ || self->generation_ != generation) return;
        self->finish(std::nullopt, Error(location::kLocationErrorDomain, location::kLocationErrorLocationUnknown,
                                         "No location fix within the time-out"));
    });
}

void SingleLocationUpdate::cancel() {
    if (!active_) return;
    active_ = false;
    handler_ = nullptr;
    MapsLocationManager::sharedLocationManager().removeSingle(this);
}

void SingleLocationUpdate::finish(std::optional<location::Location> fix, std::optional<Error> error) {
    if (!active_) return;
    active_ = false;
    // The manager may hold the last reference, and removeSingle drops it; keep holds the object
    // until the handler has returned.
    auto keep = shared_from_this();
    auto handler = std::move(handler_);
    handler_ = nullptr;
    MapsLocationManager::sharedLocationManager().removeSingle(this);
    // Runs last, when the update is inactive and unregistered, so the handler can call back into
    // the manager or this object. Clearing active_ first lets only one result through per run.
    if (handler) handler(std::move(fix), std::move(error));
}

}  // namespace kestros::maps
