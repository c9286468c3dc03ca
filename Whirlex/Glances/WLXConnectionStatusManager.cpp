#include "Whirlex/Glances/WLXConnectionStatusManager.h"

#include <algorithm>

#include "Whirlex/Glances/WLXConnectionStatusService.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Launch/WhirlexLaunchDetail.h"
#include "Whirlex/Launch/WLXReachability.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/lks/PairedDeviceManager.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace wlx = kestros::wlx;
using kestros::dispatch::Queue;

namespace {
constexpr uint64_t kCategory = wlx::WLXLogCategory::kConnectionStatus;
constexpr const char* kShellDomain = "com.quillon.Whirlex";
constexpr const char* kUSR1Notification = "WLXUSR1SignalNotification";

bool isStandAloneDemo() {
    auto app = Whirlex::sharedInstance();
    return (app ? app->programNumber() : detail::storeDemoProgramNumber()) == kWLXStandAloneDemoProgram;
}

std::string describe(const WLXReachability* r) {
    return r ? fmt::format("<WLXReachability: {}>", fmt::ptr(r)) : "(null)";
}

std::string describe(const kestros::net::PushConnection& c) {
    return fmt::format("<PushConnection: {}; environment = {}; connected = {}>", fmt::ptr(&c), c.environment(),
                       c.isConnected() ? "YES" : "NO");
}

std::string describe(const std::vector<kestros::lks::Device>& devices) {
    std::string out = "(";
    for (size_t i = 0; i < devices.size(); ++i) out += (i ? ", " : "") + devices[i].name();
    return out + ")";
}
}  // namespace

WLXConnectionStatusManager::WLXConnectionStatusManager()
    : updateQueue_(Queue::createSerial(kWLXConnectionStatusUpdateQueueLabel, Queue::global())) {}

void WLXConnectionStatusManager::didCreate() {
    std::weak_ptr<WLXConnectionStatusManager> weak = weak_from_this();
    lksService_ = kestros::lks::Service::create(kWLXConnectivityIndicatorService);
    lksService_->addDelegate(std::static_pointer_cast<kestros::lks::ServiceDelegate>(shared_from_this()), updateQueue_);
    airplaneModeController_ = std::make_unique<kestros::device::RadiosPreferences>(updateQueue_, [weak] {
        if (auto self = weak.lock()) self->airplaneModeChanged();
    });
    _loadPreferences();
    tokens_.push_back(kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kNetworkReachabilityChangedNotification, nullptr, nullptr, [weak](const kestros::notify::Notification&) {
            if (auto self = weak.lock()) self->_reachabilityUpdated();
        }));
    reachability_ = WLXReachability::reachabilityForInternetConnection();
    // Without notices the status still rests on the reading taken below.
    if (!reachability_ || !reachability_->startNotifier())
        WLXLOG(kCategory, 3, "could not start notifier for reachability ({})", describe(reachability_.get()));
    updateQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->reachabilityStatus_ = self->_readReachabilityStatus();
        self->__updateStatus();
    });
    // The service serves other programs only once the identity services answered about the
    // paired device: until then the status would say nothing about the phone. Asked after the
    // first reachability reading is queued, so that an answer coming at once is not computed
    // without it (which would tell observers "disconnected" for a moment).
    kestros::lks::PairedDeviceManager::sharedInstance().requestPairedDeviceInfo(
        updateQueue_, [weak](const kestros::lks::PairedDeviceInfo&, const std::optional<kestros::Error>&) {
            auto self = weak.lock();
            if (!self) return;
            WLXLOG(kCategory, 5, "received pairedDeviceInfo from LKS");
            self->__updateStatus();
            Queue::main()->async([] { WLXConnectionStatusService::sharedInstance()->start(); });
        });
    tokens_.push_back(kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kUSR1Notification, nullptr, nullptr, [weak](const kestros::notify::Notification&) {
            if (auto self = weak.lock()) self->_loadPreferencesAndUpdateIfChanged();
        }));
}

WLXConnectionStatusManager::~WLXConnectionStatusManager() {
    for (auto& t : tokens_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (reachability_) reachability_->stopNotifier();
    if (lksService_) lksService_->removeDelegate(this);
}

int WLXConnectionStatusManager::_readReachabilityStatus() const {
    return reachability_ ? int(reachability_->currentReachabilityStatus()) : 0;
}

bool WLXConnectionStatusManager::_loadPreferences() {
    kestros::prefs::appSynchronize(kShellDomain);
    const bool monitor = kestros::prefs::getAppBooleanValue(kWLXConnectionStatusMonitorQPSKey, kShellDomain);
    std::lock_guard l(pushLock_);
    if (monitor && !qpsConnection_) {
        qpsConnection_ = kestros::net::PushConnection::create(kestros::net::kPushEnvironmentProduction, Queue::main());
        qpsConnection_->setDelegate(std::static_pointer_cast<kestros::net::PushConnectionDelegate>(shared_from_this()));
        return true;
    }
    if (!monitor && qpsConnection_) {
        qpsConnection_.reset();
        return true;
    }
    return false;
}

void WLXConnectionStatusManager::_loadPreferencesAndUpdateIfChanged() {
    if (_loadPreferences()) _dispatchUpdateStatus();
}

void WLXConnectionStatusManager::_dispatchUpdateStatus() {
    std::weak_ptr<WLXConnectionStatusManager> weak = weak_from_this();
    updateQueue_->async([weak] {
        if (auto self = weak.lock()) self->__updateStatus();
    });
}

std::optional<kestros::lks::Device> WLXConnectionStatusManager::_defaultPairedDevice() const {
    for (auto& d : lksService_->devices())
        if (d.isDefaultPairedDevice()) return d;
    return std::nullopt;
}

uint32_t WLXConnectionStatusManager::__updateStatus() {
    updateQueue_->assertCurrent();
    if (isStandAloneDemo()) {
        if (status_ != wlx::WLXSConnectionStatusConnected) {
            status_ = wlx::WLXSConnectionStatusConnected;
            _informObserversOfChangeInStatus();
        }
        return status_;
    }
    uint32_t s = 0;
    if (auto d = _defaultPairedDevice()) {
        lastConnectedDate_ = d->lastActivityDate();
        WLXLOG(kCategory, 5, "time since last connected = {} ({})", kestros::time::absoluteTime() - d->lastActivityDate(),
               d->lastActivityDate());
        if (d->isNearby()) {
            WLXLOG(kCategory, 5, "default paired device is nearby");
            s = wlx::WLXSConnectionStatusConnected;
        } else if (d->isConnected()) {
            WLXLOG(kCategory, 5, "default paired device is connected");
            s = wlx::WLXSConnectionStatusConnectedViaCloud;
        } else {
            WLXLOG(kCategory, 5, "default paired device is NOT nearby and NOT connected");
        }
    } else {
        auto devices = lksService_->devices();
        WLXLOG(kCategory, 5, "no default paired device in {} devices = {}", devices.size(), describe(devices));
    }
    if (s == 0) s = reachabilityStatus_ == 1 ? wlx::WLXSConnectionStatusNetworkOnly : wlx::WLXSConnectionStatusDisconnected;
    {
        std::lock_guard l(pushLock_);
        if (qpsConnection_) {
            const bool connected = qpsConnection_->isConnected();
            if (s == wlx::WLXSConnectionStatusDisconnected && connected) {
                WLXLOG(kCategory, 5, "qps is connected");
                s = wlx::WLXSConnectionStatusConnectedViaCloud;
            } else if (s == wlx::WLXSConnectionStatusDisconnected) {
                WLXLOG(kCategory, 5, "qps is not connected for {}", describe(*qpsConnection_));
            } else if (connected) {
                WLXLOG(kCategory, 5, "qps is connected, favoring LKS");
            }
        }
    }
    if (airplaneModeController_ && airplaneModeController_->airplaneMode()) {
        WLXLOG(kCategory, 5, "airplaneMode is enabled");
        s = wlx::WLXSConnectionStatusDisconnected;
    }
    if (s != status_) {
        WLXLOG(kCategory, 5, "changing status from {} to {}", wlx::WLXSConnectionStatusToString(status_),
               wlx::WLXSConnectionStatusToString(s));
        status_ = s;
        _informObserversOfChangeInStatus();
        _notifyChangeInStatus();
    } else {
        WLXLOG(kCategory, 5, "no change in status, still {}", wlx::WLXSConnectionStatusToString(s));
    }
    return status_;
}

void WLXConnectionStatusManager::setStatus(uint32_t status, double lastConnection) {
    std::weak_ptr<WLXConnectionStatusManager> weak = weak_from_this();
    updateQueue_->async([weak, status, lastConnection] {
        auto self = weak.lock();
        if (!self) return;
        if (lastConnection != 0) self->lastConnectedDate_ = lastConnection;
        if (self->status_.exchange(status) == status) return;
        self->_informObserversOfChangeInStatus();
        self->_notifyChangeInStatus();
    });
}

void WLXConnectionStatusManager::_tell(wlx::WLXSConnectionStatusObserver& o) const {
    const uint32_t s = status_;
    // "Connected nearby" carries no date.
    o.connectionStatusDidChange(s, s == wlx::WLXSConnectionStatusConnected ? 0 : lastConnectedDate_.load());
}

void WLXConnectionStatusManager::_informObserversOfChangeInStatus() {
    observers_.enumerateObserversWithBlock([this](wlx::WLXSConnectionStatusObserver& o) { _tell(o); });
}

void WLXConnectionStatusManager::_notifyChangeInStatus() {
    if (status_ == wlx::WLXSConnectionStatusConnected) kestros::notify::notify_post(wlx::WLXSConnectionStatusConnectedNotification);
}

void WLXConnectionStatusManager::addObserver(const std::shared_ptr<wlx::WLXSConnectionStatusObserver>& observer) {
    if (!observer) return;
    const auto known = observers_.observers();
    if (std::find(known.begin(), known.end(), observer) != known.end()) return;  // told once already
    observers_.addObserver(observer);
    std::weak_ptr<WLXConnectionStatusManager> weak = weak_from_this();
    std::weak_ptr<wlx::WLXSConnectionStatusObserver> weakObserver = observer;
    updateQueue_->async([weak, weakObserver] {
        auto self = weak.lock();
        auto o = weakObserver.lock();
        if (!self || !o || self->status_ == 0) return;
        // Told only while still observing. The first telling carries the last connection's date
        // whatever the status: a newcomer has no earlier telling to have learnt it from.
        const auto live = self->observers_.observers();
        if (std::find(live.begin(), live.end(), o) == live.end()) return;
        o->connectionStatusDidChange(self->status_, self->lastConnectedDate_);
    });
}

void WLXConnectionStatusManager::removeObserver(const wlx::WLXSConnectionStatusObserver* observer) { observers_.removeObserver(observer); }

void WLXConnectionStatusManager::serviceNearbyDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) {
    WLXLOG(kCategory, 5, "{}", "service:nearbyDevicesChanged:");
    __updateStatus();
}

void WLXConnectionStatusManager::serviceActiveAccountsChanged(kestros::lks::Service&, const std::vector<kestros::lks::Account>&) {
    WLXLOG(kCategory, 5, "{}", "service:activeAccountsChanged:");
    __updateStatus();
}

void WLXConnectionStatusManager::serviceDevicesChanged(kestros::lks::Service&, const std::vector<kestros::lks::Device>&) {
    WLXLOG(kCategory, 5, "{}", "service:devicesChanged:");
    __updateStatus();
}

void WLXConnectionStatusManager::didReceivePublicToken(const kestros::net::PushToken&) { _dispatchUpdateStatus(); }

void WLXConnectionStatusManager::didChangeConnectedStatus(bool) { _dispatchUpdateStatus(); }

void WLXConnectionStatusManager::airplaneModeChanged() {
    WLXLOG(kCategory, 5, "{}", "airplaneModeChanged");
    // Turning it off waits for the next identity-services or reachability event.
    if (airplaneModeController_ && airplaneModeController_->airplaneMode()) __updateStatus();
}

void WLXConnectionStatusManager::_reachabilityUpdated() {
    std::weak_ptr<WLXConnectionStatusManager> weak = weak_from_this();
    updateQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        const int now = self->_readReachabilityStatus();
        if (now == self->reachabilityStatus_) return;
        WLXLOG(kCategory, 5, "Reachability changed from {} to {}", self->reachabilityStatus_, now);
        self->reachabilityStatus_ = now;
        self->__updateStatus();
    });
}

}  // namespace whirlex
