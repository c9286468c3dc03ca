#include "meshold/Cellular/NETCellularFallbackWatcher.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/SystemConfigPreferences.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::plist::Value;
namespace notify = kestros::notify;

namespace {

constexpr const char kWiFiContext[] = "WiFi";
constexpr auto kWiFiDebounce = std::chrono::seconds(1);
constexpr auto kPrimaryDebounce = std::chrono::milliseconds(500);

std::mutex sLock;
std::shared_ptr<NETCellularFallbackWatcher> sWatcher;
bool sCreated = false;
NETCellularFallbackWatcher::Neighbours sNeighbours;

kestros::dispatch::QueuePtr mainQueue() { return kestros::dispatch::Queue::main(); }

int64_t ms(kestros::time::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A stable 64-bit string hash (FNV-1a, then a final mix so that every bit depends on every byte).
uint64_t stringHash(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

const char* interfaceTypeName(const std::optional<NETFallbackPrimaryInterface>& i, Value& scratch) {
    if (!i) return nullptr;
    switch (i->type) {
        case 1: scratch = Value(std::string("WiFi")); break;
        case 2: scratch = Value(std::string("Cellular")); break;
        case 3: scratch = Value(std::string("Wired")); break;
        case 4: scratch = Value(std::string("Loopback")); break;
        default: scratch = Value(std::string("Other")); break;
    }
    return scratch.stringValue().c_str();
}

}  // namespace

void NETCellularFallbackWatcher::setNeighbours(Neighbours neighbours) {
    std::lock_guard l(sLock);
    sNeighbours = std::move(neighbours);
}

std::shared_ptr<NETCellularFallbackWatcher> NETCellularFallbackWatcher::sharedWatcher() {
    std::shared_ptr<NETCellularFallbackWatcher> created;
    {
        std::lock_guard l(sLock);
        if (sCreated) return sWatcher;
        sCreated = true;
        created.reset(new NETCellularFallbackWatcher());
        if (!created->init()) return nullptr;
        sWatcher = created;
    }
    // The last step of the making, outside the lock: a manager made here may ask for the watcher.
    created->registerAsChangeHandler();
    return created;
}

void NETCellularFallbackWatcher::registerAsChangeHandler() {
    auto self = shared_from_this();
    if (auto manager = NETInterfaceManager::sharedInterfaceManager()) manager->registerChangeHandler(self);
    if (auto quality = NETQualityManager::sharedManager()) quality->registerChangeHandler(self);
}

void NETCellularFallbackWatcher::resetSharedWatcherForTests() {
    std::shared_ptr<NETCellularFallbackWatcher> old;
    {
        std::lock_guard l(sLock);
        old = std::move(sWatcher);
        sCreated = false;
        sNeighbours = Neighbours();
    }
    // The managers hold their handlers until they unregister.
    if (!old) return;
    if (auto manager = NETInterfaceManager::sharedInterfaceManager()) manager->unregisterChangeHandler(old);
    if (auto quality = NETQualityManager::sharedManager()) quality->unregisterChangeHandler(old);
}

NETCellularFallbackWatcher::~NETCellularFallbackWatcher() {
    if (notifyAfterTimer_) notifyAfterTimer_->cancel();
    if (notifyToken_ != -1) notify::notify_cancel(notifyToken_);
    if (metricsTestingNotifyToken_ != -1) notify::notify_cancel(metricsTestingNotifyToken_);
    if (wifiPreferencesMonitor_) wifiPreferencesMonitor_->setDispatchQueue(nullptr);
}

bool NETCellularFallbackWatcher::init() {
    std::weak_ptr<NETCellularFallbackWatcher> weak = weak_from_this();
    notifyAfterTimer_ = kestros::dispatch::TimerSource::create(mainQueue());
    if (!notifyAfterTimer_) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s dispatch_source_create failed", __func__);
        return false;
    }
    notifyAfterTimer_->setHandler([weak] {
        if (auto self = weak.lock()) self->postCellularFallbackActivityNotification();
    });
    notifyAfterTimer_->setTimer(kestros::time::Duration::zero(), kestros::time::Duration::zero(),
                                std::chrono::milliseconds(500));
    notifyAfterTimer_->resume();

    mainQueue()->async([weak] {
        if (auto self = weak.lock()) self->handleCellularFallbackActivityForRunningAppsChange(true);
    });
    mainQueue()->async([weak] {
        if (auto self = weak.lock()) self->notifyIfDeviceShouldUseCellularFallbackInMetricsTesting();
    });

    auto prefs = kestros::prefs::SCPreferences::create("com.quillon.meshold.fallback_watcher", "com.quillon.wifi.plist");
    if (!prefs) {
        trelvo_log(TRELVO_LOG_ERR, "%s Unable to create preferences handle: %s", __func__, "invalid identifier");
    } else {
        prefs->setCallback(
            [weak](kestros::prefs::SCPreferences&, uint32_t, void* context) {
                if (auto self = weak.lock()) self->handleWiFiPreferencesCallback(context);
            },
            const_cast<char*>(kWiFiContext));
        if (!prefs->setDispatchQueue(mainQueue())) {
            trelvo_log(TRELVO_LOG_ERR, "%s Unable to create preferences handle: %s", __func__,
                       "change notifications unavailable");
        } else {
            wifiPreferencesMonitor_ = prefs;
        }
    }
    return true;
}

void NETCellularFallbackWatcher::registerFallbackWatcherHandler(
    const std::shared_ptr<NETCellularFallbackWatcherDelegate>& handler) {
    if (handler) fallbackWatchers_.push_back(handler);
}

void NETCellularFallbackWatcher::unregisterFallbackWatcherHandler(
    const std::shared_ptr<NETCellularFallbackWatcherDelegate>& handler) {
    fallbackWatchers_.erase(std::remove_if(fallbackWatchers_.begin(), fallbackWatchers_.end(),
                                           [&](const auto& w) {
                                               auto h = w.lock();
                                               return !h || h == handler;
                                           }),
                            fallbackWatchers_.end());
}

void NETCellularFallbackWatcher::handleFallbackConnectionConnectedForBundleID(const char* bundleID,
                                                                              const char* processName) {
    if (!bundleID) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null bundleID", __func__);
    } else {
        ++bundleIDToFallbackConnectionCountMap_[bundleID];
        ++totalFallbackConnectionCount_;
        handleCellularFallbackActivityForRunningAppsChange(false);
    }
    Value bundle = bundleID ? Value(std::string(bundleID)) : Value();
    Value process = processName ? Value(std::string(processName)) : Value();
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ has new fallback connection, total %d, in %@ process", __func__,
               bundleID ? &bundle : nullptr, totalFallbackConnectionCount_, processName ? &process : nullptr);
}

void NETCellularFallbackWatcher::handleFallbackConnectionCancelledForBundleID(const char* bundleID,
                                                                              const char* processName) {
    if (!bundleID) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null bundleID", __func__);
    } else {
        // Only a counted connection is taken off: a cancel that matches no connect (its bundle was
        // not known when it connected) would otherwise leave the total below the open connections,
        // and a total read as 0 stops app state changes from re-evaluating.
        auto it = bundleIDToFallbackConnectionCountMap_.find(bundleID);
        if (it != bundleIDToFallbackConnectionCountMap_.end()) {
            if (it->second < 2) bundleIDToFallbackConnectionCountMap_.erase(it);
            else --it->second;
            --totalFallbackConnectionCount_;
        }
        handleCellularFallbackActivityForRunningAppsChange(false);
    }
    Value bundle = bundleID ? Value(std::string(bundleID)) : Value();
    Value process = processName ? Value(std::string(processName)) : Value();
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ cancels fallback connection, total %d, in %@ process", __func__,
               bundleID ? &bundle : nullptr, totalFallbackConnectionCount_, processName ? &process : nullptr);
}

const char* NETCellularFallbackWatcher::applicationStateName(uint32_t state, std::string& scratch) {
    switch (state) {
        case 0: return "LDApplicationStateUnknown";
        case 1: return "LDApplicationStateTerminated";
        case 2: return "LDApplicationStateBackgroundTaskSuspended";
        case 4: return "LDApplicationStateBackgroundRunning";
        case 8: return "LDApplicationStateForegroundRunning";
        case 16: return "LDApplicationStateProcessServer";
        case 32: return "LDApplicationStateForegroundRunningObscured";
        default:
            scratch = "Unknown state (" + std::to_string(state) + ")";
            return scratch.c_str();
    }
}

void NETCellularFallbackWatcher::handleApplicationStateChangeForBundleID(const char* bundleID, uint32_t state) {
    std::string scratch;
    Value stateName(std::string(applicationStateName(state, scratch)));
    Value bundle = bundleID ? Value(std::string(bundleID)) : Value();
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ moved to state %@, total system-wide fallback count %d", __func__,
               bundleID ? &bundle : nullptr, &stateName, totalFallbackConnectionCount_);
    if (!bundleID) return;
    const bool running = state == 4 || state == 8 || state == 32;
    auto it = std::find(runningBundleIDs_.begin(), runningBundleIDs_.end(), bundleID);
    if (running && it == runningBundleIDs_.end()) runningBundleIDs_.push_back(bundleID);
    if (!running && it != runningBundleIDs_.end()) runningBundleIDs_.erase(it);
    if (totalFallbackConnectionCount_ != 0 && bundleIDToFallbackConnectionCountMap_.count(bundleID)) {
        handleCellularFallbackActivityForRunningAppsChange(false);
    }
}

void NETCellularFallbackWatcher::performSelfCheck() {
    if (runningBundleIDs_.size() >= 21) {
        Value state(privateDescription());
        trelvo_log(TRELVO_LOG_ERR, "%s self-check failed due to high number of running bundle IDs. Dumping state: %@",
                   __func__, &state);
    }
    if (bundleIDToFallbackConnectionCountMap_.size() >= 51) {
        Value state(privateDescription());
        trelvo_log(TRELVO_LOG_ERR, "%s self-check failed due to high number of fallback usage map. Dumping state: %@",
                   __func__, &state);
    }
}

void NETCellularFallbackWatcher::handleCellularFallbackActivityForRunningAppsChange(bool initial) {
    performSelfCheck();
    int64_t sum = 0;
    for (const auto& bundle : runningBundleIDs_) {
        auto it = bundleIDToFallbackConnectionCountMap_.find(bundle);
        if (it != bundleIDToFallbackConnectionCountMap_.end() && it->second >= 1) sum += it->second;
    }
    kestros::time::Duration delay;
    if (initial) {
        delay = kestros::time::Duration::zero();
    } else if (sum < 1) {
        delay = std::chrono::seconds(5);
    } else if (hasFallbackActivityForRunningApps_) {
        return;  // already published as active: leave the pending post alone
    } else {
        delay = std::chrono::milliseconds(500);
    }
    hasFallbackActivityForRunningApps_ = sum > 0;
    trelvo_log(TRELVO_LOG_DEBUG,
               "%s fallback count %d, running %d, app usage count %d, running fallback activity %d, will notify "
               "after %lld ms",
               __func__, totalFallbackConnectionCount_, static_cast<int>(runningBundleIDs_.size()),
               static_cast<int>(bundleIDToFallbackConnectionCountMap_.size()),
               hasFallbackActivityForRunningApps_ ? 1 : 0, static_cast<long long>(ms(delay)));
    notifyAfterTimer_->setTimer(delay, kestros::time::Duration::zero(), std::chrono::milliseconds(100));
}

void NETCellularFallbackWatcher::postCellularFallbackActivityNotification() {
    if (notifyToken_ == -1) {
        int token = -1;
        if (notify::notify_register_check(kCellularFallbackActivityNotification, &token) != notify::NOTIFY_STATUS_OK) {
            trelvo_log(TRELVO_LOG_ERR, "%s notify_register_check for %s failed", __func__,
                       kCellularFallbackActivityNotification);
            notifyToken_ = -1;
            return;
        }
        notifyToken_ = token;
    }
    uint64_t oldState = 0;
    notify::notify_get_state(notifyToken_, &oldState);
    const uint64_t newState = hasFallbackActivityForRunningApps_ ? 1 : 0;
    if (oldState != newState && notify::notify_set_state(notifyToken_, newState) == notify::NOTIFY_STATUS_OK) {
        notify::notify_post(kCellularFallbackActivityNotification);
        trelvo_log(TRELVO_LOG_INFO, "%s posting RNF notification of %s activity", __func__,
                   newState ? "fallback" : "no fallback");
        return;
    }
    trelvo_log(TRELVO_LOG_DEBUG, "%s won't post notification (old state = %llu, new state = %llu)", __func__,
               static_cast<unsigned long long>(oldState), static_cast<unsigned long long>(newState));
}

void NETCellularFallbackWatcher::notifyIfDeviceShouldUseCellularFallbackInMetricsTesting() {
    auto udid = kestros::device::copyAnswer("UniqueDeviceID");
    if (udid && udid->isString()) {
        shouldFallbackInMetricsTesting_ = (stringHash(udid->stringValue()) & 1) != 0;
        // The identifier itself stays out of the log.
        trelvo_log(TRELVO_LOG_INFO, "%s this device %s fall back", __func__,
                   shouldFallbackInMetricsTesting_ ? "will" : "will not");
    } else {
        trelvo_log(TRELVO_LOG_ERR, "%s UDID invalid", __func__);
    }
    if (metricsTestingNotifyToken_ == -1) {
        int token = -1;
        if (notify::notify_register_check(kCellularFallbackMetricsTestingNotification, &token) !=
            notify::NOTIFY_STATUS_OK) {
            trelvo_log(TRELVO_LOG_ERR, "%s notify_register_check for %s failed", __func__,
                       kCellularFallbackMetricsTestingNotification);
            metricsTestingNotifyToken_ = -1;
            return;
        }
        metricsTestingNotifyToken_ = token;
    }
    uint64_t state = 0;
    notify::notify_get_state(metricsTestingNotifyToken_, &state);
    const uint64_t flag = shouldFallbackInMetricsTesting_ ? 1 : 0;
    if (state != flag && notify::notify_set_state(metricsTestingNotifyToken_, flag) == notify::NOTIFY_STATUS_OK) {
        notify::notify_post(kCellularFallbackMetricsTestingNotification);
    }
}

void NETCellularFallbackWatcher::handleWiFiPreferencesCallback(void* context) {
    if (!context || std::strcmp(static_cast<const char*>(context), kWiFiContext) != 0) return;
    if (!wifiPreferencesMonitor_) return;
    wifiPreferencesMonitor_->synchronize();
    auto value = wifiPreferencesMonitor_->getValue("AllowEnable");
    handleWiFiPreferencesChanged(value && value->asInt64() != 0);
}

void NETCellularFallbackWatcher::handleWiFiPreferencesChanged(bool wifiAllowed) {
    // The step at the end of the quiet period acts on the latest value: a quick off-then-on is on.
    wifiAllowedLatest_ = wifiAllowed;
    if (wifiPreferencesChangePending_++ != 0) return;
    std::weak_ptr<NETCellularFallbackWatcher> weak = weak_from_this();
    mainQueue()->after(kWiFiDebounce, [weak] {
        auto self = weak.lock();
        if (!self) return;
        const bool on = self->wifiAllowedLatest_;
        trelvo_log(TRELVO_LOG_DEBUG, "%s Wi-Fi is TURNED %s", "handleWiFiPreferencesChanged", on ? "ON" : "OFF");
        self->wifiPreferencesChangePending_ = 0;
        if (!on) self->notifyOfInterestingFallbackNetworkEvent(kFallbackEventWiFiOff);
    });
}

void NETCellularFallbackWatcher::handleInterfaceChangeArray() {
    if (primaryInterfaceChangePending_++ != 0) return;
    std::weak_ptr<NETCellularFallbackWatcher> weak = weak_from_this();
    mainQueue()->after(kPrimaryDebounce, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::function<std::optional<NETFallbackPrimaryInterface>()> current;
        {
            std::lock_guard l(sLock);
            current = sNeighbours.currentPrimaryInterface;
        }
        std::optional<NETFallbackPrimaryInterface> newPrimary = current ? current() : std::nullopt;
        self->primaryInterfaceChangePending_ = 0;
        Value oldName, newName;
        const char* o = interfaceTypeName(self->primaryInterface_, oldName);
        const char* n = interfaceTypeName(newPrimary, newName);
        trelvo_log(TRELVO_LOG_DEBUG, "%s Current primary %@, new primary %@", "handleInterfaceChangeArray",
                   o ? &oldName : nullptr, n ? &newName : nullptr);
        if (newPrimary && self->primaryInterface_ && self->primaryInterface_->type == 1 && newPrimary->type != 1) {
            self->notifyOfInterestingFallbackNetworkEvent(kFallbackEventPrimaryLeftWiFi);
        }
        self->primaryInterface_ = newPrimary;
    });
}

void NETCellularFallbackWatcher::handleInterfaceChangeArray(const NETChangeArray&) { handleInterfaceChangeArray(); }

void NETCellularFallbackWatcher::handleWiFiAlternateNetworkAdviceLevelChanged(NETQualityManager&,
                                                                              uint32_t newAdviceLevel) {
    handleWiFiAlternateNetworkAdviceLevelChanged(nullptr, newAdviceLevel);
}

void NETCellularFallbackWatcher::handleWiFiAlternateNetworkAdviceLevelChanged(const void*, uint32_t newAdviceLevel) {
    static const char* const kNames[] = {"NWAdviceLevelNoCase", "NWAdviceLevelWeak", "NWAdviceLevelStrong"};
    Value name(newAdviceLevel < 3 ? std::string(kNames[newAdviceLevel])
                                  : "Unknown advice level (" + std::to_string(newAdviceLevel) + ")");
    trelvo_log(TRELVO_LOG_INFO, "%s new advice: %@", __func__, &name);
    if (newAdviceLevel < 3) notifyOfInterestingFallbackNetworkEvent(kFallbackEventAdviceNoCase + int32_t(newAdviceLevel));
}

void NETCellularFallbackWatcher::notifyOfInterestingFallbackNetworkEvent(int32_t event) {
    auto handlers = fallbackWatchers_;  // a handler may unregister while told
    for (const auto& weak : handlers) {
        if (auto h = weak.lock()) h->handleInterestingFallbackNetworkEvent(event);
    }
}

std::string NETCellularFallbackWatcher::privateDescription() const {
    std::string running = "[";
    for (size_t i = 0; i < runningBundleIDs_.size(); ++i) running += (i ? ", " : "") + runningBundleIDs_[i];
    running += "]";
    std::string counts = "{";
    for (const auto& [bundle, count] : bundleIDToFallbackConnectionCountMap_) {
        counts += bundle + " : " + std::to_string(count);
    }
    counts += "}";
    const bool abTesting = meshold_settings_get_bool("tcp_connect_fallback_metrics_testing");
    std::string text = "-- NETCellularFallbackWatcher --\n";
    text += trelvo_format("\t Total fallback connection count:     %d\n", totalFallbackConnectionCount_);
    text += "\t Running apps:                        " + running + "\n";
    text += trelvo_format("\t Running apps have fallback activity: %s\n", hasFallbackActivityForRunningApps_ ? "yes" : "no");
    text += "\t Application to fallback count map:   " + counts + "\n";
    text += trelvo_format("\t A/B metrics testing:                 %d\n", abTesting ? 1 : 0);
    text += trelvo_format("\t Fallback enabled in metrics testing: %d\n", shouldFallbackInMetricsTesting_ ? 1 : 0);
    return text;
}
