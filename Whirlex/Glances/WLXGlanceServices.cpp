#include "Whirlex/Glances/WLXGlanceServices.h"

#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

namespace wlx = kestros::wlx;
namespace notify = kestros::notify;

void WLXConnectionStatusManager::setStatus(int s, double lastConnection) {
    const int before = status_.exchange(s);
    if (before == s) return;
    WLXLOG(wlx::WLXLogCategory::kConnectionStatus, 5, "changing status from {} to {}",
           wlx::WLXSConnectionStatusToString(uint32_t(before)), wlx::WLXSConnectionStatusToString(uint32_t(s)));
    // Nearby is now: no date of a last connection goes with it.
    const double date = s == wlx::WLXSConnectionStatusConnected ? 0 : lastConnection;
    observers_.enumerateObserversWithBlock(
        [s, date](wlx::WLXSConnectionStatusObserver& o) { o.connectionStatusDidChange(uint32_t(s), date); });
    if (s == wlx::WLXSConnectionStatusConnected) notify::notify_post(wlx::WLXSConnectionStatusConnectedNotification);
}

void WLXConnectionStatusManager::addObserver(std::weak_ptr<wlx::WLXSConnectionStatusObserver> observer) {
    observers_.addObserver(observer.lock());
}

void WLXConnectionStatusManager::removeObserver(const wlx::WLXSConnectionStatusObserver* o) { observers_.removeObserver(o); }

}  // namespace whirlex
