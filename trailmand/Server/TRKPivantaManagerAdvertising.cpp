// The advertisement pass: turns the picked item into the 9 bytes on air, keeps them fresh, limits
// how often they change and asks the owning app for a fresh payload so that a peer gets current
// data.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "kestros/activity/TrailmarkInfo.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKAdvertisementFormat.h"
#include "trailmand/Server/TRKAdvertisingPass.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

namespace {

std::string optionsOnOneLine(const std::optional<kestros::plist::Value>& options) {
    std::string text = options ? options->description() : std::string("(null)");
    std::erase(text, '\n');
    for (size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
    return text;
}

bool hasUnsynchronizedDocuments(const TRKAdvertisableItem& item) {
    auto options = item.options();
    if (!options) return false;
    const auto* value = options->get(kTRKActivityHasUnsynchronizedDocumentsOptionKey);
    return value && value->truthValue();
}

// Equal apart from the presence bit when it is to be set.
bool sameAdvertisement(const std::optional<Bytes>& last, const std::optional<Bytes>& bytes, bool present) {
    if (!last || !bytes || last->size() != kTRKAdvertisementLength || bytes->size() != kTRKAdvertisementLength)
        return false;
    if (!std::equal(last->begin(), last->begin() + 8, bytes->begin())) return false;
    uint8_t mask = present ? 0x7F : 0xFF;
    return ((*last)[8] & mask) == ((*bytes)[8] & mask);
}

}  // namespace

void TRKPivantaManager::_updateAdvertisementThread() {
    auto token = helpersDispatchGroup_.token();
    const double now = TRKPivantaManager::now();
    ++changeSpinCount_;
    double next = kTRKNeverSeconds;
    // A pass with nothing to wait for arms no timer: the one that ran it has fired.
    auto finish = [&] {
        if (next < kTRKTriggerNeverSeconds) triggerUpdateAdvertisement(next);
    };

    if (!isBluetoothEnabled()) {
        if (currentAdvertisedItem()) removeAdvertisement();
        return finish();
    }
    if (!advertiser_ || !settings_->activityAdvertisingAllowed()) {
        if (auto current = currentAdvertisedItem()) {
            TRKLog(kTRKLogDetail,
                   "UPDATEADVERTISEMENT: Removing current advertisement item, {}/{}, because "
                   "self.activityAdvertisingAllowed == NO",
                   current->uuid().string(), current->typeIdentifier());
            removeAdvertisement();
        }
        return finish();
    }

    double idle = determineNumberOfSecondsSystemHasBeenIdle();
    TRKAdvertisableItemPtr candidate;
    {
        std::lock_guard l(objectLock_);
        if (!systemHasSuspendedAdvertisements()) {
            candidate = nextItemToBeAdvertised();
            if (candidate) setNextItemToBeAdvertised(nullptr);
            else candidate = currentAdvertisedItem();
        }
    }

    auto current = currentAdvertisedItem();
    if (candidate) {
        if (!candidate->eligibleToAdvertise() && candidate != pinnedAdvertisableItem()) {
            if (current)
                TRKLog(kTRKLogDetail,
                       "ADVERTISING: Removing advertisement {}/{} because self.currentAdvertisedItem is != nil and no "
                       "longer a current item.",
                       TRKHexSummaryOfData(current->advertisingBytes(), 40), current->uuid().string());
            candidate = nullptr;
        } else if (!candidate->eligibleToAlwaysAdvertise()) {
            double limit = settings_->userIdleInterval() + settings_->systemIdleDelayBeforeRemovingAdvertisements();
            if (idle >= limit) candidate = nullptr;
            else next = std::min(next, limit - idle);
        }
    }
    if (!candidate) {
        if (current) {
            auto bytes = current->advertisingBytes();
            TRKLog(kTRKLogDetail,
                   "UPDATEADVERTISEMENT: Removing advertisement {}/{} because self.currentAdvertisedItem is != nil but "
                   "no longer a current item.",
                   bytes ? TRKHexStringFromData(*bytes) : std::string("(null)"), current->uuid().string());
            removeAdvertisement();
        }
        return finish();
    }

    if (current && current != candidate) current->setLastAdvertisedTime(TRKPivantaManager::now());
    setCurrentAdvertisedItem(candidate);
    idle = determineNumberOfSecondsSystemHasBeenIdle();

    bool present = false;
    bool holdingBack = false;
    if (idle <= kTRKUserPresentIdleSeconds) {
        auto until = dontAdvertiseAsCurrentUntil();
        if (until && now < *until) {
            holdingBack = true;
            next = std::min(next, *until - now);
        } else {
            if (until) setDontAdvertiseAsCurrentUntil(std::nullopt);
            present = true;
        }
    } else if (auto until = dontAdvertiseAsCurrentUntil(); until && now < *until) {
        holdingBack = true;
    }

    const double P = settings_->activePayloadUpdateInterval();
    auto lastRequest = lastTimePayloadWasRequestedForAdvertisedItem();
    bool requestDue = false;
    if (idle > P) {
        if (lastRequest && now < *lastRequest + P) {
            // Only a time ahead of now says the clock moved back.
            if (*lastRequest > now) {
                setLastTimePayloadWasRequestedForAdvertisedItem(std::nullopt);
                lastRequest.reset();
            }
        }
        bool aged = !lastRequest || now >= *lastRequest + P;
        requestDue = aged && candidate->isDirty();
        if (!requestDue && !candidate->isDirty()) {
            // Without a due time the pass would re-run at once; wait out the interval instead.
            double wait = lastRequest && *lastRequest + P > now ? *lastRequest + P - now : P;
            next = std::min(next, wait);
        }
    }

    bool presenceBit;
    if (present) {
        next = std::min(next, (kTRKUserPresentIdleSeconds - idle) + 1);
        presenceBit = true;
    } else {
        setCurrentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow(idle + 1);
        triggerUserIdleDetermination(4);
        // A hand-over keeps the bit clear for its whole hold-back, screen on or not.
        presenceBit = !holdingBack && backlightOn();
    }

    TRKAdvertisedItemFacts facts{candidate->advertisingBytes(), candidate->webpageURL(),
                                 candidate->options().value_or(kestros::plist::Value::null())};
    auto bytes = calculateBytesToAdvertise(&facts, presenceBit, idle);

    auto lastBytes = lastAdvertisementBytes();
    auto lastTime = lastAdvertismentTime();
    const double lastIdle = lastAdvertismentUserIdleTime();
    const double presentIdle = kTRKUserPresentIdleSeconds;
    bool changed = !sameAdvertisement(lastBytes, bytes, presenceBit);
    if (!changed) {
        if (!lastTime || now < *lastTime) changed = true;
        else if (idle >= presentIdle && lastIdle < presentIdle) changed = true;
        else if (idle < presentIdle && lastIdle >= presentIdle) changed = true;
        else if (idle < presentIdle && lastIdle < presentIdle && now - *lastTime >= kTRKAdvertisementRefreshSeconds)
            changed = true;
        else if (idle < presentIdle && lastIdle < presentIdle)
            next = std::min(next, kTRKAdvertisementRefreshSeconds);
    }

    if (hasUnsynchronizedDocuments(*candidate)) {
        advertiser_->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
        double interval = settings_->intervalToAskClientWithUnsynchronizedDocumentsToUpdate();
        next = std::min(next, interval);
        auto asked = lastTimePayloadWasRequestedForAdvertisedItem();
        double remaining = asked ? *asked + interval - now : 0;
        if (asked && remaining > 0) {
            next = std::min(next, remaining);
            if (requestDue) requestPayloadForAdvertisedItem(candidate, false);
        } else {
            requestPayloadForAdvertisedItem(candidate, true);
        }
        return finish();
    }

    if (!changed) {
        if (requestDue) requestPayloadForAdvertisedItem(candidate, false);
        return finish();
    }

    TRKLog(kTRKLogDetail, "-- Advertising new item or updating user-idle time in previous advertisement, {}",
           candidate->logString());
    candidate->setLastAdvertisedTime(now);

    const double minimum = settings_->minimumIntervalBetweenAdvertisements();
    if (lastTime && minimum > 0) {
        double elapsed = now - *lastTime;
        if (elapsed < 0) {
            TRKLog(kTRKLogDetail, "ADVERTISING: Time since last advertisement seems to have gone backwards, now={} last={}",
                   TRKStringFromDate(now), TRKStringFromDate(*lastTime));
        } else if (elapsed < minimum) {
            TRKLog(kTRKLogDetail,
                   "ADVERTISING: Setting supressAdvertisementChange = YES because the client attempted to change "
                   "advertisement too quickly, {:f} since lastAdvertisementTime (now={} last={})",
                   elapsed, TRKStringFromDate(now), TRKStringFromDate(*lastTime));
            next = std::min(next, minimum - elapsed);
            TRKLog(kTRKLogDetail,
                   "ADVERTISING: Since supressAdvertisementChange == YES, not actually changing the active "
                   "advertisement and relying on it happening again in {:f} seconds",
                   next);
            if (requestDue) requestPayloadForAdvertisedItem(candidate, false);
            return finish();
        }
    }

    const double window = settings_->maximumAdvertisementsTimeInterval();
    auto times = advertisementTimes();
    if (window > 0 && !times.empty()) {
        auto keep = std::find_if(times.begin(), times.end(), [&](double t) { return t > now - window; });
        times.erase(times.begin(), keep);
        setAdvertisementTimes(times);
        auto most = settings_->maximumAdvertisementsPerTimeInterval();
        if (most >= 0 && times.size() >= size_t(most)) {
            // Released once the oldest advertisement in the window leaves it.
            double release = times.empty() ? window : times.front() + window - now;
            next = std::min(next, std::max(release, 0.0));
            TRKLog(kTRKLogDetail,
                   "ADVERTISING: Since supressAdvertisementChange == YES, not actually changing the active "
                   "advertisement and relying on it happening again in {:f} seconds",
                   next);
            if (requestDue) requestPayloadForAdvertisedItem(candidate, false);
            return finish();
        }
    }

    setLastAdvertismentTime(now);
    setLastAdvertismentUserIdleTime(idle < presentIdle ? 0 : idle);
    setLastAdvertisementBytes(bytes);
    advertiser_->advertiseAdvertisementPayload(bytes, candidate->options());
    advertisementTimes_.with([&](std::vector<double>& v) { v.push_back(now); });

    if (candidate->typeIdentifier() == kestros::activity::KRActivityTypeBrowsingWeb) {
        double remember = settings_->advertisedItemWhichIsWebBrowserIntervalToRememberEarlierActivities();
        otherAdvertisedBytes_.with([&](std::map<Bytes, double>& earlier) {
            if (remember != 0) std::erase_if(earlier, [&](const auto& e) { return e.second < now - remember; });
            if (bytes) earlier[*bytes] = now;
        });
    }

    auto dynamic = candidate->dynamicIdentifier();
    std::string line = fmt::format("ADVERTISING:{} \"{}\" type={}{} at {} opts={}",
                                   bytes ? TRKHexStringFromData(*bytes) : std::string("(null)"),
                                   candidate->uuid().string(), candidate->typeIdentifier(),
                                   dynamic ? ":" + *dynamic : std::string(), TRKStringFromDate(now - idle),
                                   optionsOnOneLine(candidate->options()));
    TRKLogAlsoCommon(kTRKLogFailure, "{}", line);
    TRKLog(kTRKLogDetail, "{}", line);

    if (requestDue) requestPayloadForAdvertisedItem(candidate, false);
    finish();
}

void TRKPivantaManager::requestPayloadForAdvertisedItem(const TRKAdvertisableItemPtr& item, bool evenIfClean) {
    TRKLog(kTRKLogDetail, "UPDATEADVERTISEMENT: -- About to ask client process to send over the current payload for item {}",
           item->uuid().string());
    setLastTimePayloadWasRequestedForAdvertisedItem(now());
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    std::weak_ptr<TRKAdvertisableItem> weakItem = item;
    auto uuid = item->uuid();
    item->updateInformationFromSourceEvenIfClean(evenIfClean, [weak, weakItem, uuid](std::optional<kestros::Error> error) {
        auto self = weak.lock();
        if (!self) return;
        auto asked = weakItem.lock();
        bool still = asked && self->currentAdvertisedItem() == asked;
        TRKLog(kTRKLogDetail,
               "UPDATEADVERTISMENT: -- Received updated payload for item {}, which {} the actively advertised item. "
               "Error={}",
               uuid.string(), still ? "is" : "is no longer", error ? error->description() : std::string("(null)"));
        if (error) self->triggerUpdateAdvertisement(self->settings().activePayloadUpdateInterval());
    });
}

}  // namespace trailmand
