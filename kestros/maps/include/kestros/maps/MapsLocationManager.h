#pragma once

// The map framework's shared location manager: one per process, over a location manager of the
// app's bundle. Screens observe it while they need fixes (it runs while at least one observer or
// one single update is active) and read the last fix at any time. Everything is main-queue
// code: observers hear of fixes and errors on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/location/LocationManager.h"

namespace kestros::maps {

class MapsLocationManager;

class MapsLocationObserver {
public:
    virtual ~MapsLocationObserver() = default;
    // A new fix: the manager's lastLocation().
    virtual void locationManagerUpdatedLocation(MapsLocationManager& manager) {}
    virtual void locationManagerFailedToUpdateLocation(MapsLocationManager& manager, const Error& error) {}
    virtual bool locationManagerShouldPauseLocationUpdates(MapsLocationManager& manager) { return false; }
};

// One fix of at least the desired accuracy, or an error; the handler runs once (main queue).
class SingleLocationUpdate : public std::enable_shared_from_this<SingleLocationUpdate> {
public:
    using Handler = std::function<void(std::optional<location::Location> fix, std::optional<Error> error)>;
    void start();
    // The handler is dropped unanswered.
    void cancel();
    bool isActive() const { return active_; }

    SingleLocationUpdate(double desiredAccuracy, Handler handler, double timeoutSeconds)
        : desiredAccuracy_(desiredAccuracy), handler_(std::move(handler)), timeout_(timeoutSeconds) {}

private:
    friend class MapsLocationManager;
    void finish(std::optional<location::Location> fix, std::optional<Error> error);
    double desiredAccuracy_;
    Handler handler_;
    double timeout_;
    bool active_ = false;
    uint64_t generation_ = 0;
};

class MapsLocationManager {
public:
    static MapsLocationManager& sharedLocationManager();

    // The bundle the fixes are asked for; set before the first start (default: the main bundle's).
    void setBundleIdentifier(std::string identifier);

    // The last fix the manager received, if any.
    std::optional<location::Location> lastLocation() const { return last_; }
    // The wearer's location now: the last fix, valid or not (a fix with a negative horizontal
    // accuracy has no valid coordinate); none before the first.
    std::optional<location::Location> currentLocation() const { return last_; }

    // Observers are held weakly; an observer added twice is kept once.
    void startLocationUpdateWithObserver(const std::shared_ptr<MapsLocationObserver>& observer);
    void stopLocationUpdateWithObserver(const MapsLocationObserver* observer);
    bool isObserving(const MapsLocationObserver* observer) const;
    bool isUpdating() const;

    // A one-shot update (start() begins it): the first fix whose accuracy is within desired, or
    // kLocationErrorLocationUnknown after the time-out.
    std::shared_ptr<SingleLocationUpdate> singleLocationUpdateWithDesiredAccuracy(double desiredAccuracy,
                                                                                SingleLocationUpdate::Handler handler,
                                                                                double timeoutSeconds);

    // Internal (the manager's delegate, and tests that feed fixes without the location service).
    void receiveLocation(const location::Location& fix);
    void receiveError(const Error& error);

private:
    friend class SingleLocationUpdate;
    MapsLocationManager() = default;
    class Delegate;
    // Starts the location manager when someone wants fixes (unless mayStart is false) and stops it
    // when no one does.
    void updateRunning(bool mayStart = true);
    void addSingle(const std::shared_ptr<SingleLocationUpdate>& update);
    void removeSingle(const SingleLocationUpdate* update);

    std::string bundleIdentifier_;
    std::optional<location::Location> last_;
    std::vector<std::weak_ptr<MapsLocationObserver>> observers_;
    std::vector<std::shared_ptr<SingleLocationUpdate>> singles_;
    std::shared_ptr<location::LocationManager> manager_;
    std::shared_ptr<Delegate> delegate_;
};

}  // namespace kestros::maps
