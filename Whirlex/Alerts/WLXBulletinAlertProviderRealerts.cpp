// Re-alerts: an alert that went away without ever being seen comes back a number of times (the
// seed's realertCount), 110 s, 230 s, 350 s, ... later, until the wearer sees it, the bulletin
// changes or goes, or a new bulletin of the same kind takes its place.

#include <fmt/format.h>

#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::postrel::PSTBulletinPtr;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;

WLXBulletinAlertItemPtr itemOf(const std::shared_ptr<WLXUserInfoTimer>& timer) {
    return timer ? timer->userInfoObject<WLXBulletinAlertItem>() : nullptr;
}

std::vector<PSTBulletinPtr> bulletinsOf(const WLXBulletinAlertItem& item) {
    std::vector<PSTBulletinPtr> all{item.seedBulletin()};
    if (item.additionalBulletins()) all.insert(all.end(), item.additionalBulletins()->begin(), item.additionalBulletins()->end());
    return all;
}

void cancelAll(const std::vector<std::shared_ptr<WLXUserInfoTimer>>& timers) {
    for (auto& t : timers) t->cancel();
}

}  // namespace

std::string WLXBulletinAlertProvider::realertTimerKeyForBulletin(const kestros::postrel::PSTBulletin& bulletin) {
    return fmt::format("{}.{}", bulletin.sectionID, bulletin.sectionSubtype);
}

void WLXBulletinAlertProvider::scheduleRealerts(const WLXBulletinAlertItemPtr& item) {
    if (!item || !item->seedBulletin() || item->bulletinRemoved() || item->seedBulletin()->realertCount <= 0) return;
    const auto key = realertTimerKeyForBulletin(*item->seedBulletin());
    // A bulletin that a series of its kind already brought back does not come back again, so that
    // re-alerts end (also when two of that series' alerts overlapped).
    const auto realerted = realertedBulletinIDs_.find(key);
    const bool hasRun = realerted != realertedBulletinIDs_.end() && realerted->second.count(item->seedBulletin()->bulletinID);
    if (auto it = realertTimers_.find(key); it != realertTimers_.end()) {
        if (!it->second.empty()) {
            // One series per kind at a time: another bulletin's unseen alert joins the waiting item
            // instead of being lost.
            if (!hasRun) joinWaitingRealert(it->second, *item);
            return;
        }
        // A series that ran its course leaves its empty set behind: the request of what it brought
        // back only clears it; another bulletin of the kind starts its own series.
        realertTimers_.erase(it);
        if (hasRun) return;
    } else if (hasRun) {
        WLXLOG(kCategory, 5, "Not scheduling realerts again for bulletin item: {}", item->description());
        return;
    }
    auto& timers = realertTimers_[key];
    std::weak_ptr<WLXBulletinAlertProvider> weak = self();
    for (int64_t n = 1; n <= item->seedBulletin()->realertCount; ++n) {
        double interval = kWLXBulletinRealertFirstInterval + kWLXBulletinRealertIntervalStep * double(n - 1);
        auto timer = std::make_shared<WLXUserInfoTimer>(
            interval, kWLXBulletinRealertLeeway, fmt::format(fmt::runtime(kWLXBulletinRealertServiceIdentifierFormat), n),
            kestros::dispatch::Queue::main(), [weak](kestros::wlx::WLXPITimer& t) {
                if (auto me = weak.lock()) me->realertTimerFired(static_cast<WLXUserInfoTimer&>(t));
            });
        timer->setUserInfoObject(item);
        timer->schedule();
        timers.push_back(std::move(timer));
    }
}

void WLXBulletinAlertProvider::joinWaitingRealert(const std::vector<std::shared_ptr<WLXUserInfoTimer>>& timers,
                                                   const WLXBulletinAlertItem& item) {
    auto waiting = itemOf(timers.front());
    if (!waiting || !waiting->seedBulletin()) return;
    WLXBulletinAlertItem::Bulletins joining;
    for (auto& b : bulletinsOf(item))
        if (b && !waiting->containsBulletin(b)) joining.push_back(b);
    if (joining.empty()) return;
    auto joined = waiting->copy();
    joined->addAdditionalBulletins(joining);
    joined->setShouldPlayLightsAndSirens(waiting->shouldPlayLightsAndSirens() || item.shouldPlayLightsAndSirens());
    WLXLOG(kCategory, 5, "Adding bulletin item to the waiting realert: {}", item.description());
    for (auto& timer : timers) timer->setUserInfoObject(joined);
}

void WLXBulletinAlertProvider::realertTimerFired(WLXUserInfoTimer& timer) {
    auto item = timer.userInfoObject<WLXBulletinAlertItem>();
    if (!item || !item->seedBulletin()) return;
    WLXLOG(kCategory, 5, "Realert timer fired for bulletin item: {}", item->description());
    const auto bulletins = bulletinsOf(*item);
    auto& realerted = realertedBulletinIDs_[realertTimerKeyForBulletin(*item->seedBulletin())];
    for (auto& b : bulletins) realerted.insert(b->bulletinID);
    queue_->enqueueBulletins(bulletins, item->shouldPlayLightsAndSirens());
    // The set stays, even empty: it marks a series that has run.
    auto it = realertTimers_.find(realertTimerKeyForBulletin(*item->seedBulletin()));
    if (it == realertTimers_.end()) return;
    auto& timers = it->second;
    std::erase_if(timers, [&](const std::shared_ptr<WLXUserInfoTimer>& t) { return t.get() == &timer; });
}

void WLXBulletinAlertProvider::cancelRealertingIfNeededWithBulletin(const PSTBulletinPtr& bulletin) {
    if (!bulletin) return;
    auto it = realertTimers_.find(realertTimerKeyForBulletin(*bulletin));
    if (it == realertTimers_.end()) return;
    for (auto& timer : it->second) {
        auto item = itemOf(timer);
        if (!item || !item->seedBulletin() || !WLXBulletinShouldCoalesceWithBulletin(*item->seedBulletin(), *bulletin)) continue;
        // The waiting item comes back now, ahead of the new bulletin, instead of later.
        auto timers = std::move(it->second);
        realertTimers_.erase(it);
        realertedBulletinIDs_.erase(realertTimerKeyForBulletin(*bulletin));
        queue_->enqueueBulletins(bulletinsOf(*item), item->shouldPlayLightsAndSirens());
        cancelAll(timers);
        return;
    }
}

void WLXBulletinAlertProvider::killRealertsForBulletin(const PSTBulletinPtr& bulletin) {
    if (!bulletin) return;
    // A changed or gone bulletin is no longer one that has had its re-alerts.
    forgetRealertedBulletinIDs({bulletin->bulletinID});
    auto it = realertTimers_.find(realertTimerKeyForBulletin(*bulletin));
    if (it == realertTimers_.end()) return;
    for (auto& timer : it->second) {
        auto item = itemOf(timer);
        if (!item || !item->containsBulletin(bulletin)) continue;
        cancelAll(it->second);
        realertTimers_.erase(it);
        realertedBulletinIDs_.erase(realertTimerKeyForBulletin(*bulletin));
        return;
    }
}

void WLXBulletinAlertProvider::forgetRealertedBulletinIDs(const std::set<std::string>& bulletinIDs) {
    for (auto it = realertedBulletinIDs_.begin(); it != realertedBulletinIDs_.end();) {
        for (auto& id : bulletinIDs) it->second.erase(id);
        it = it->second.empty() ? realertedBulletinIDs_.erase(it) : std::next(it);
    }
}

void WLXBulletinAlertProvider::killRealertsForBulletinIDs(const std::set<std::string>& bulletinIDs) {
    forgetRealertedBulletinIDs(bulletinIDs);
    for (auto it = realertTimers_.begin(); it != realertTimers_.end();) {
        WLXBulletinAlertItemPtr hit;
        for (auto& timer : it->second) {
            auto item = itemOf(timer);
            if (item && item->containsBulletinIDs(bulletinIDs)) {
                hit = item;
                break;
            }
        }
        if (!hit) {
            ++it;
            continue;
        }
        if (auto smaller = WLXBulletinAlertItem::itemWithItem(*hit, bulletinIDs)) {
            for (auto& timer : it->second) timer->setUserInfoObject(smaller);
            ++it;
        } else {
            cancelAll(it->second);
            realertedBulletinIDs_.erase(it->first);
            it = realertTimers_.erase(it);
        }
    }
}

void WLXBulletinAlertProvider::killAllRealerts() {
    for (auto& [key, timers] : realertTimers_) cancelAll(timers);
    realertTimers_.clear();
    realertedBulletinIDs_.clear();
}

}  // namespace whirlex
