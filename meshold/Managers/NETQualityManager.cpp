/*
 * Decides whether a conditional connection may use a cellular path now, from the system's
 * predictions and advice for WiFi and cellular networks. The network-of-interest client reports
 * networks to the manager, which observes their key paths, refreshes predictions on change and by
 * timer, and tells its registered handlers, with quality changes gathered into one call per burst.
 * A registered path helper calls the evaluation, which reads the tracked networks under their own
 * lock. The handler list, the observations and the pending counter have no lock and rely on the
 * main queue.
 */
#include "meshold/Managers/NETQualityManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

namespace net = kestros::net;
using kestros::plist::Value;

namespace {

// startTrackingNetwork adds one observer per entry, and observeValueForKeyPath chooses its action
// by the same keys, so a new entry usually needs a branch there.
constexpr const char* kObservedKeyPaths[] = {net::kNOIKeyConsiderAlternate, net::kNOIKeyPredictionsGeneratedAt,
                                             net::kNOIKeyWillGetDiscretionaryTrafficInvites,
                                             net::kNOIKeyDiscretionaryTrafficInvited};

std::mutex sLock;
// Set once creation was tried, successful or not, so a failed set-up is not repeated until a
// singleton reset.
bool sCreated = false;
std::shared_ptr<NETQualityManager> sManager;

// Takes nanoseconds since 1970 and prints whole seconds in UTC, which is why the +0000 can be
// fixed text.
std::string dateText(const std::optional<int64_t>& date) {
    if (!date) return "(null)";
    time_t seconds = time_t(*date / 1000000000);
    // Integer division rounds towards zero, so times before 1970 with a fraction need one second
    // less. For -1 ns the quotient is 0 and the remainder -1, which gives second -1, or 1969-12-31
    // 23:59:59.
    if (*date < 0 && *date % 1000000000) --seconds;
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    // The text takes 25 characters and a terminator: 64-bit nanoseconds reach only from 1677 to
    // 2262, so the year has four digits.
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

std::string predictionText(const net::NetworkPrediction& p) {
    // A longer text would be cut off by snprintf, not overflow the buffer.
    char text[200];
    std::snprintf(text, sizeof text, "prediction @%s: %s quality, %lf confidence, %zus resolution",
                  dateText(p.changePointAt).c_str(), NETQualityName(p.toQuality), p.confidence,
                  size_t(p.resolutionSeconds));
    return text;
}

// Gives "(first, second)", and "()" for an empty list.
std::string predictionsText(const std::vector<net::NetworkPrediction>& predictions) {
    std::string text = "(";
    for (size_t i = 0; i < predictions.size(); ++i) {
        text += i ? ", " : "";
        text += predictionText(predictions[i]);
    }
    return text + ")";
}

std::string networksText(const std::vector<net::NetworkOfInterestPtr>& networks) {
    std::string text = "(";
    for (size_t i = 0; i < networks.size(); ++i) {
        text += i ? ", " : "";
        text += networks[i]->description();
    }
    return text + ")";
}

// The conditional connection's deadline: its start plus a share of its allowed duration, in the
// start time's own clock.
uint64_t deadlineOf(uint64_t start, uint64_t duration) {
    // Handled first so that nothing is added to "forever", which has to stay that exact value.
    if (start == net::kDispatchTimeForever) return start;
    auto share = uint64_t(double(duration) * NETQualityManager::kDeadlineShare);
    // The top bit marks a wall-clock time, kept as negated nanoseconds, so it is turned positive
    // before the share is added. A start of -5000 with a share of 1000 passes 6000 on to be
    // encoded again; adding to the raw value would move the deadline backwards.
    if (start & (uint64_t{1} << 63)) return trelvo_dispatch_walltime(-int64_t(start) + int64_t(share));
    return start + share;
}

}  // namespace

// Returns string literals, so the result can go straight to a %s format and is never freed. Values
// outside the three known ones read as "Unknown".
const char* NETQualityName(int32_t quality) {
    switch (quality) {
        case net::kNOIQualityNone: return "None";
        case net::kNOIQualityFair: return "Fair";
        case net::kNOIQualityBest: return "Best";
        default: return "Unknown";
    }
}

const char* NETQualityInterfaceTypeName(int32_t interfaceType) {
    switch (interfaceType) {
        case net::kNOIInterfaceWiFi: return "WiFi";
        case net::kNOIInterfaceCellular: return "Cellular";
        default: return "Unknown";
    }
}

// Creation and set-up happen under sLock, so concurrent first callers get the same, fully set-up
// manager. The result is null after a failed set-up, and callers have to check for it.
std::shared_ptr<NETQualityManager> NETQualityManager::sharedManager() {
    static std::once_flag resetOnce;
    std::call_once(resetOnce, [] {
        kestros::registerSingletonReset([] {
            // The old manager is moved out under the lock and released after it, because its
            // destructor calls into the network client and should not do so while sLock is held.
            std::shared_ptr<NETQualityManager> old;
            {
                std::lock_guard l(sLock);
                old = std::move(sManager);
                sCreated = false;
            }
        });
    });
    std::lock_guard l(sLock);
    if (sCreated) return sManager;
    sCreated = true;
    auto created = std::shared_ptr<NETQualityManager>(new NETQualityManager());
    // sManager is still null here, so later calls return null through the sCreated branch.
    if (!created->init()) return nullptr;
    sManager = created;
    return sManager;
}

// Kept apart from the constructor because weak_from_this() yields an empty pointer until a
// shared_ptr owns the object. The delegate and the path helper below both need a working one.
bool NETQualityManager::init() {
    noiManager_ = net::NetworkOfInterestManager::create();
    if (!noiManager_) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s NWNetworkOfInterestManager alloc failed", "NETQualityManager::init");
        return false;
    }
    // Queue and delegate are set before tracking is requested, so the first networks reported have
    // somewhere to go.
    noiManager_->setQueue(kestros::dispatch::Queue::main());
    noiManager_->setDelegate(weak_from_this());
    noiManager_->trackNOIAnyForInterfaceType(net::kNOIInterfaceWiFi, 0);
    noiManager_->trackNOIAnyForInterfaceType(net::kNOIInterfaceCellular, 0);
    changeHandlers_.clear();
    // The helper is registered for the whole process and can outlive this manager, hence the weak
    // pointer: once the manager is gone, a call does nothing.
    net::nw_path_register_helper_network_quality_block([weak = weak_from_this()](const net::nw_path_t& path) {
        if (auto self = weak.lock()) self->evaluatePathBasedOnNetworkQuality(path);
    });
    return true;
}

// Observers are removed first, while the networks are still held, then the client is detached and
// destroyed. The loop runs over a copy, because each stop removes an entry from the tracked list.
NETQualityManager::~NETQualityManager() {
    for (auto& network : trackedNetworks()) stopTrackingNetwork(network);
    if (noiManager_) {
        noiManager_->setDelegate({});
        noiManager_->destroy();
    }
    if (predictionsRefreshTimer_) predictionsRefreshTimer_->cancel();
    // A manager whose client could not be created never registered the helper, so it leaves the
    // process-wide registration alone.
    if (noiManager_) net::nw_path_register_helper_network_quality_block(nullptr);
}

// The list holds strong pointers, so a handler stays alive until it is unregistered. One
// registered twice is called twice per change. There is no lock: change the list on the main
// queue, where quality changes are delivered.
void NETQualityManager::registerChangeHandler(const std::shared_ptr<NETQualityManagerDelegate>& handler) {
    if (!handler) return;
    changeHandlers_.push_back(handler);
}

void NETQualityManager::unregisterChangeHandler(const std::shared_ptr<NETQualityManagerDelegate>& handler) {
    // Removes all entries for the handler, so one call undoes repeated registrations.
    std::erase(changeHandlers_, handler);
}

// Only conditional connections are judged on network quality, so a handler for other parameters,
// or for none, is not added and hears of no changes.
void NETQualityManager::registerChangeHandler(const std::shared_ptr<NETQualityManagerDelegate>& handler,
                                              const net::nw_parameters_t& parameters) {
    if (parameters && net::nw_parameters_is_conditional_connection(parameters)) registerChangeHandler(handler);
}

// Returns a copy, so callers can loop over it, and even start or stop tracking, without holding
// the lock.
std::vector<net::NetworkOfInterestPtr> NETQualityManager::trackedNetworks() const {
    std::lock_guard l(trackedLock_);
    return trackedNetworks_;
}

// With several networks of one type, the one tracked longest wins. Null means that the type is not
// tracked.
net::NetworkOfInterestPtr NETQualityManager::getTrackedNetworkOfType(int32_t interfaceType) const {
    std::lock_guard l(trackedLock_);
    for (auto& n : trackedNetworks_)
        if (n->interface() == interfaceType) return n;
    return nullptr;
}

// Needs a non-null network. The date is wall-clock nanoseconds since 1970, the same unit as a
// prediction's change point, and a change exactly at that date still counts.
bool NETQualityManager::willNetworkBecomeAvailableBeforeDate(const net::NetworkOfInterestPtr& network,
                                                             int64_t date) const {
    static const char* const kFunction = "NETQualityManager::willNetwork:becomeAvailableBeforeDate:";
    auto predictions = network->predictions();
    Value networkText(network->description());
    Value dateValue(dateText(date));
    // Having no predictions counts as "not available", so a missing forecast never holds a
    // connection back for WiFi.
    if (predictions.empty()) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s network prediction for %@ is not available, assuming it is NOT available before %@",
                   kFunction, &networkText, &dateValue);
        return false;
    }
    bool available = false;
    for (auto& p : predictions) {
        if (!p.changePointAt) {
            Value text(predictionText(p));
            trelvo_log(TRELVO_LOG_INFO, "%s skipping prediction that does not have time info: %@", kFunction, &text);
            continue;
        }
        // A change point already in the past also satisfies the test. The first match is enough,
        // and a later prediction of worse quality does not undo it.
        if ((p.toQuality == net::kNOIQualityBest || p.toQuality == net::kNOIQualityFair) && *p.changePointAt <= date) {
            available = true;
            break;
        }
    }
    Value typeName(NETQualityInterfaceTypeName(network->interface()));
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ network will become available before %@: %d", kFunction, &typeName, &dateValue,
               int(available));
    return available;
}

// Runs as a chain of checks in which a set reason means "decided": each later block is skipped
// once an earlier one has named its reason. Settings, path type and deadline can only let the
// connection through, so they come before the network checks that may hold it back.
void NETQualityManager::evaluatePathBasedOnNetworkQuality(const net::nw_path_t& path) {
    static const char* const kFunction = "NETQualityManager::evaluatePathBasedOnNetworkQuality";
    // The default for connections that leave at the return below: those that are not conditional,
    // and passive conditional ones, are never held back by quality.
    net::nw_path_set_network_quality_satisfied(path, true);
    auto parameters = net::nw_path_get_parameters(path);
    if (!net::nw_parameters_is_conditional_connection(parameters) ||
        net::nw_parameters_is_conditional_connection_passive(parameters))
        return;

    bool satisfied = true;
    const char* reason = nullptr;
    if (!meshold_settings_get_bool_with_default(kNetworkQualityEvaluationEnabledSetting, true)) {
        // With evaluation switched off the path keeps satisfied = true; the same holds for the two
        // reasons that follow.
        reason = kQualityReasonDisabledBySettings;
    } else if (!net::nw_path_uses_interface_type(path, net::kNOIInterfaceCellular)) {
        reason = kQualityReasonNonCellular;
    } else {
        uint64_t start = net::nw_parameters_get_start_time(parameters);
        uint64_t deadline = deadlineOf(start, net::nw_parameters_get_duration(parameters));
        // Always the wall clock: a machine-time start cannot be compared with it, which the
        // comparison logs and treats as in order, so such a connection is judged on its networks.
        uint64_t now = trelvo_dispatch_walltime_now();
        // Once the deadline has passed, the connection goes ahead whatever the networks look like,
        // so waiting for better quality has an end.
        if (!trelvo_dispatch_times_are_in_order(now, deadline)) reason = kQualityReasonDeadline;
    }
    if (!reason) {
        if (auto wifi = getTrackedNetworkOfType(net::kNOIInterfaceWiFi)) {
            // Both sides of the comparison are wall-clock nanoseconds, so the look-ahead in
            // seconds is scaled by 1000000000.
            int64_t lookAhead = kestros::time::wallNanoseconds() + kWiFiAvailabilityLookAheadSeconds * 1000000000LL;
            if (willNetworkBecomeAvailableBeforeDate(wifi, lookAhead)) {
                // WiFi expected within the look-ahead is worth waiting for, and it outranks even
                // good cellular conditions because the cellular check below is then skipped.
                satisfied = false;
                reason = kQualityReasonWiFiSoon;
            }
        } else {
            trelvo_log(TRELVO_LOG_DEBUG, "%s WiFi is not tracked, skipping WiFi prediction evaluation", kFunction);
        }
    }
    if (!reason) {
        auto cellular = getTrackedNetworkOfType(net::kNOIInterfaceCellular);
        // An untracked cellular network, or one that gives no invitation information, lets the
        // connection through: only a definite "not invited" holds it back.
        if (!cellular) {
            reason = kQualityReasonCellularNotTracked;
        } else if (!cellular->willGetDiscretionaryTrafficInvites()) {
            reason = kQualityReasonCellularInfoMissing;
        } else if (cellular->discretionaryTrafficInvited()) {
            reason = kQualityReasonAllSatisfied;
        } else {
            satisfied = false;
            reason = kQualityReasonCellularNotGood;
        }
    }
    // One of the blocks above has set a reason by now, so printing it with %s is valid.
    trelvo_log(TRELVO_LOG_DEBUG, "%s network quality is %s with reason: %s", kFunction,
               satisfied ? "satisfied" : "not satisfied", reason);
    net::nw_path_set_network_quality_satisfied(path, satisfied);
    // The description is attached only to a refused path; for an allowed one the reason appears in
    // the log alone.
    if (!satisfied) net::nw_path_set_reason_description(path, reason);
}

// Tracking comes first, so the observers are in place and the network is in the list before its
// predictions are updated and a change is announced.
void NETQualityManager::didStartTrackingNOI(const net::NetworkOfInterestPtr& network) {
    startTrackingNetwork(network);
    refreshNetworkPredictionsForNetwork(network);
}

void NETQualityManager::didStopTrackingNOI(const net::NetworkOfInterestPtr& network) { stopTrackingNetwork(network); }

void NETQualityManager::didStopTrackingAllNOIs(const std::vector<net::NetworkOfInterestPtr>& networks) {
    // Compares the lists as sets of pointers: order does not matter, and a network tracked twice
    // counts once.
    auto sorted = [](std::vector<net::NetworkOfInterestPtr> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    auto tracked = trackedNetworks();
    // A mismatch is only logged. The clean-up follows the manager's own list, so no observer is
    // left behind if the service names fewer networks.
    if (sorted(networks) != sorted(tracked))
        trelvo_log(TRELVO_LOG_ERR, "%s mismatched tracked networks", "NETQualityManager::didStopTrackingAllNOIs:");
    for (auto& network : tracked) stopTrackingNetwork(network);
    // Asks for both interface types again, as init() did, so that tracking resumes when such
    // networks reappear.
    noiManager_->trackNOIAnyForInterfaceType(net::kNOIInterfaceWiFi, 0);
    noiManager_->trackNOIAnyForInterfaceType(net::kNOIInterfaceCellular, 0);
}

void NETQualityManager::startTrackingNetwork(const net::NetworkOfInterestPtr& network) {
    static const char* const kFunction = "NETQualityManager::startTrackingNetwork:";
    if (!network) return;
    Value typeName(NETQualityInterfaceTypeName(network->interface()));
    Value networkText(network->description());
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ %@", kFunction, &typeName, &networkText);
    // Keeps the tokens with their network, since stopTrackingNetwork needs them to remove exactly
    // these observers.
    Observation observation{network, {}};
    std::weak_ptr<NETQualityManager> weak = weak_from_this();
    // The observer is stored in the network itself, so a strong pointer to that network would keep
    // it alive for as long as it is observed.
    std::weak_ptr<net::NetworkOfInterest> weakNetwork = network;
    for (const char* keyPath : kObservedKeyPaths)
        observation.tokens.push_back(
            network->addObserver(keyPath, [weak, weakNetwork](const std::string& key, const std::string& change) {
                auto self = weak.lock();
                auto n = weakNetwork.lock();
                if (self && n) self->observeValueForKeyPath(key, n, change);
            }));
    observations_.push_back(std::move(observation));
    {
        // The block ends before the list is logged, because trackedNetworks() takes the same
        // non-recursive lock.
        std::lock_guard l(trackedLock_);
        trackedNetworks_.push_back(network);
    }
    Value list(networksText(trackedNetworks()));
    trelvo_log(TRELVO_LOG_DEBUG, "%s list of tracked networks: %@", kFunction, &list);
}

void NETQualityManager::stopTrackingNetwork(const net::NetworkOfInterestPtr& network) {
    static const char* const kFunction = "NETQualityManager::stopTrackingNetwork:";
    if (!network) return;
    Value typeName(NETQualityInterfaceTypeName(network->interface()));
    Value networkText(network->description());
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ %@", kFunction, &typeName, &networkText);
    // One observation per start: a network the service started twice is stopped once per start.
    auto it = std::find_if(observations_.begin(), observations_.end(),
                           [&](const Observation& o) { return o.network == network; });
    // A network that was never started has no observation, and the rest of the method then changes
    // nothing.
    if (it != observations_.end()) {
        for (uint64_t token : it->tokens) network->removeObserver(token);
        observations_.erase(it);
    }
    {
        std::lock_guard l(trackedLock_);
        // Erases a single entry, in step with the single observation removed above, so a network
        // started twice stays tracked until its second stop.
        auto tracked = std::find(trackedNetworks_.begin(), trackedNetworks_.end(), network);
        if (tracked != trackedNetworks_.end()) trackedNetworks_.erase(tracked);
    }
    Value list(networksText(trackedNetworks()));
    trelvo_log(TRELVO_LOG_DEBUG, "%s list of tracked networks: %@", kFunction, &list);
}

// Routes a change by key: WiFi advice goes to the handlers at once, a new prediction model
// triggers a refresh, and invitation changes are announced as quality changes.
void NETQualityManager::observeValueForKeyPath(const std::string& keyPath, const net::NetworkOfInterestPtr& network,
                                               const std::string& change) {
    static const char* const kFunction = "NETQualityManager::observeValueForKeyPath:ofObject:change:context:";
    Value keyText(keyPath);
    Value changeText(change);
    Value networkText(network->description());
    trelvo_log(TRELVO_LOG_DEBUG, "%s %p %@ changed: %@", kFunction, static_cast<void*>(this), &keyText, &changeText);
    if (keyPath == net::kNOIKeyConsiderAlternate) {
        auto level = network->considerAlternate();
        trelvo_log(TRELVO_LOG_DEBUG, "%s updated considerAlternate for %@, new state: %d", kFunction, &networkText,
                   int(level));
        // Advice for other interface types is only logged.
        if (network->interface() == net::kNOIInterfaceWiFi) notifyOfWiFiAlternateNetworkAdviceLevelChanged(int32_t(level));
    } else if (keyPath == net::kNOIKeyPredictionsGeneratedAt) {
        Value date(dateText(network->predictionsGeneratedAt()));
        trelvo_log(TRELVO_LOG_DEBUG, "%s updated model for %@, model date: %@", kFunction, &networkText, &date);
        // No announcement yet: the handlers are told when the refresh completes, so they see the
        // new predictions and not the old ones.
        refreshNetworkPredictionsForNetwork(network);
    } else if (keyPath == net::kNOIKeyWillGetDiscretionaryTrafficInvites) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s updated willGetDiscretionaryTrafficInvites for: %@, new state: %d", kFunction,
                   &networkText, int(network->willGetDiscretionaryTrafficInvites()));
        notifyOfNetworkQualityChange();
    } else if (keyPath == net::kNOIKeyDiscretionaryTrafficInvited) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s updated discretionaryTrafficInvited for %@, new state: %d", kFunction,
                   &networkText, int(network->discretionaryTrafficInvited()));
        notifyOfNetworkQualityChange();
    } else {
        // A key path added to the observed list without a branch of its own ends up here and is
        // treated as a quality change.
        notifyOfNetworkQualityChange();
    }
}

// Asks the client for new predictions and announces a change when the answer arrives, even if the
// predictions are the same as before. The network must not be null.
void NETQualityManager::refreshNetworkPredictionsForNetwork(const net::NetworkOfInterestPtr& network) {
    static const char* const kFunction = "NETQualityManager::refreshNetworkPredictionsForNetwork:";
    // The timer starts with the first refresh, so none runs while no network has ever been
    // tracked. If its creation failed, the next refresh tries again.
    if (!predictionsRefreshTimer_) setUpNetworkPredictionsRefreshPeriodicTimer();
    Value typeName(NETQualityInterfaceTypeName(network->interface()));
    Value networkText(network->description());
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ network %@", kFunction, &typeName, &networkText);
    std::weak_ptr<NETQualityManager> weak = weak_from_this();
    // The block holds the network strongly, so its predictions can still be read if tracking stops
    // before the answer comes, but it holds the manager only weakly.
    noiManager_->updatePredictionsForNOI(network, [weak, network](std::optional<kestros::Error> error) {
        if (error) {
            Value errorText(error->description());
            trelvo_log(TRELVO_LOG_ERR, "%s skipping change event because updatePredictionsForNOI returned error %@",
                       kFunction, &errorText);
            // Handlers are not told, since there is nothing new to judge by; the next timer run
            // asks again.
            return;
        }
        auto self = weak.lock();
        if (!self) return;
        Value typeName(NETQualityInterfaceTypeName(network->interface()));
        Value date(dateText(network->predictionsGeneratedAt()));
        Value predictions(predictionsText(network->predictions()));
        trelvo_log(TRELVO_LOG_DEBUG,
                   "%s refreshed network predictions for %@ network with model date: %@, predictions: %@", kFunction,
                   &typeName, &date, &predictions);
        self->notifyOfNetworkQualityChange();
    });
}

// The timer's action. Several networks refreshed together lead to several announcements, which the
// coalescing joins when they fall within one delay.
void NETQualityManager::refreshNetworkPredictionsForAllTrackedNetworks() {
    if (!predictionsRefreshTimer_) setUpNetworkPredictionsRefreshPeriodicTimer();
    for (auto& network : trackedNetworks()) refreshNetworkPredictionsForNetwork(network);
}

void NETQualityManager::setUpNetworkPredictionsRefreshPeriodicTimer() {
    if (predictionsRefreshTimer_) return;
    auto timer = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    if (!timer) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s dispatch_source_create failed",
                             "NETQualityManager::setUpNetworkPredictionsRefreshPeriodicTimer");
        return;
    }
    // The manager owns the timer and the timer owns this handler, so a strong pointer here would
    // keep the manager from being destroyed.
    timer->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->refreshNetworkPredictionsForAllTrackedNetworks();
    });
    // The first run comes after a full period, because the caller is already refreshing. The
    // leeway lets the system shift a run so that it can share wake-ups.
    timer->setTimer(std::chrono::seconds(kPredictionsRefreshSeconds), std::chrono::seconds(kPredictionsRefreshSeconds),
                    std::chrono::seconds(kPredictionsRefreshLeewaySeconds));
    // Handler and times are set before the resume, because a dispatch source delivers nothing
    // until then.
    timer->resume();
    predictionsRefreshTimer_ = std::move(timer);
    trelvo_log(TRELVO_LOG_DEBUG, "%s set up network predictions refresh timer for %zu seconds",
               "NETQualityManager::setUpNetworkPredictionsRefreshPeriodicTimer", size_t(kPredictionsRefreshSeconds));
}

// Only the first change of a burst schedules a delivery. Three changes within the delay raise the
// counter to 3 and lead to a single call per handler.
void NETQualityManager::notifyOfNetworkQualityChange() {
    ++changePending_;
    trelvo_log(TRELVO_LOG_DEBUG, "%s network quality changed, pending %d", "NETQualityManager::notifyOfNetworkQualityChange",
               changePending_);
    if (changePending_ != 1) return;
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(kChangeCoalescingMilliseconds),
                                            [weak = weak_from_this()] {
                                                if (auto self = weak.lock()) self->deliverNetworkQualityChange();
                                            });
}

void NETQualityManager::deliverNetworkQualityChange() {
    // Reset before the handlers run, so a change raised by a handler schedules a new delivery
    // instead of being lost.
    changePending_ = 0;
    // Loops over a copy because a handler may register or unregister during the call, which would
    // invalidate iterators into the member. The copy also keeps each handler alive until the loop
    // ends.
    for (auto& handler : std::vector(changeHandlers_)) handler->handleNetworkQualityChange(*this);
}

// Called at once for each advice change, without the delay used for quality changes, so the
// handlers see each level and not just the last.
void NETQualityManager::notifyOfWiFiAlternateNetworkAdviceLevelChanged(int32_t level) {
    for (auto& handler : std::vector(changeHandlers_))
        handler->handleWiFiAlternateNetworkAdviceLevelChanged(*this, uint32_t(level));
}

// Builds text from the networks' present state, read from a copy of the tracked list, and requests
// no refresh.
std::string NETQualityManager::privateDescription() const {
    std::string text = "-- Network Quality Manager --\n";
    auto tracked = trackedNetworks();
    if (tracked.empty()) return text + "\tNo tracked networks\n";
    // Reused for each numeric line and copied into the text before the next one is formatted.
    char line[256];
    for (auto& n : tracked) {
        text += std::string(NETQualityInterfaceTypeName(n->interface())) + " Network\n";
        std::snprintf(line, sizeof line, "\tAdvice for alternate network:  %d\n", int(n->considerAlternate()));
        text += line;
        std::snprintf(line, sizeof line, "\tSupports network quality info: %d\n",
                      int(n->willGetDiscretionaryTrafficInvites()));
        text += line;
        std::snprintf(line, sizeof line, "\tAllows background traffic now: %d\n", int(n->discretionaryTrafficInvited()));
        text += line;
        text += "\tPrediction model date:         " + dateText(n->predictionsGeneratedAt()) + "\n";
        text += "\tPredictions:\n";
        auto predictions = n->predictions();
        if (predictions.empty()) text += "\t\tNo predictions\n";
        for (auto& p : predictions) text += "\t\t- " + predictionText(p) + "\n";
    }
    return text;
}
