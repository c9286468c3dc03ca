// The provider base: queues, the calendar store and its idle close, the change rule with its sync
// guard, the validation pass over outstanding alerts, the release rule and the reminder look-up.

#include "PeltoCalendar/AGXPSTDataProvider.h"

#include <dlfcn.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <utility>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNames.h"
#include "kestros/calendar/CalendarUIKit.h"
#include "kestros/calendar/PersistentTimer.h"
#include "kestros/calendar/TravelEngine.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using kestros::dispatch::Queue;

namespace {

constexpr char kAlertQueueLabel[] = "com.quillon.calendar.notification.dataprovider.alerts";
constexpr char kDatabaseQueueLabel[] = "com.quillon.calendar.notification.dataprovider.db";
constexpr char kEventStoreQueueLabel[] = "com.quillon.calendar.notification.dataprovider.eventstore";
constexpr auto kEventStoreIdleInterval = std::chrono::seconds(2);
constexpr auto kSyncGuardInterval = std::chrono::seconds(240);
// A reminder alarm moved further ahead than this is not the alarm that fired.
constexpr double kReminderAlarmMovedAheadLimit = 3600;

std::mutex gBundleMutex;
std::shared_ptr<kestros::bundle::Bundle> gTestBundle;
bool gTestBundleSet = false;

// The bundle folder that holds this code when it runs as a loaded plug-in.
std::shared_ptr<kestros::bundle::Bundle> bundleOfLoadedCode() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&bundleOfLoadedCode), &info) == 0 || !info.dli_fname) return nullptr;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    if (!std::filesystem::exists(folder / "Info.plist", ec)) return nullptr;
    auto bundle = kestros::bundle::Bundle::open(folder);
    return bundle.ok() ? bundle.value() : nullptr;
}

}  // namespace

// ---- shared helpers ----

namespace detail {

Date simulatedNow() { return cal::CalSimulatedDateForNow(); }
Date realNow() { return kestros::time::absoluteTime(); }

bool isEventURL(std::string_view url) { return cal::CalURLScheme(url) == cal::kCalEventURLScheme; }
bool isReminderURL(std::string_view url) { return cal::CalURLScheme(url) == cal::kCalReminderURLScheme; }

std::string dateText(std::optional<Date> date) {
    if (!date) return "(null)";
    const double unix = kestros::time::unixFromAbsoluteTime(*date);
    if (!std::isfinite(unix)) return fmt::format("{}", *date);
    const auto seconds = static_cast<std::time_t>(std::floor(unix));
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::string> externalIDOfRequest(const BulletinRequestPtr& request) {
    if (!request) return std::nullopt;
    const auto value = request->contextPropertyValue(kAGXExternalIDContextKey);
    if (!value.isString()) return std::nullopt;
    return value.stringValue();
}

std::string percentEscapeForURLComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '!' || c == '*' || c == '\'' || c == '(' || c == ')';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

}  // namespace detail

std::shared_ptr<kestros::bundle::Bundle> AGXPluginBundle() {
    std::lock_guard lock(gBundleMutex);
    if (gTestBundleSet) return gTestBundle;
    // The host opens the plug-in's bundle before it makes the providers; a host that did not
    // still has it beside the loaded code.
    if (auto opened = kestros::bundle::Bundle::withIdentifier(kAGXPluginBundleIdentifier)) return opened;
    static const std::shared_ptr<kestros::bundle::Bundle> loaded = bundleOfLoadedCode();
    return loaded;
}

void AGXSetPluginBundleForTesting(std::shared_ptr<kestros::bundle::Bundle> bundle) {
    std::lock_guard lock(gBundleMutex);
    gTestBundleSet = bundle != nullptr;
    gTestBundle = std::move(bundle);
}

// ---- creation, load, dealloc ----

AGXPSTDataProvider::AGXPSTDataProvider() {
    cal::CalLogInitialize();
    TSVNLogInitialize();
    alertQueue_ = Queue::createSerial(kAlertQueueLabel);
    databaseQueue_ = Queue::createSerial(kDatabaseQueueLabel);
    eventStoreQueue_ = Queue::createSerial(kEventStoreQueueLabel);
}

std::weak_ptr<AGXPSTDataProvider> AGXPSTDataProvider::weakProvider() {
    return std::static_pointer_cast<AGXPSTDataProvider>(shared_from_this());
}

void AGXPSTDataProvider::dataProviderDidLoad() {
    auto& distributed = kestros::notify::DistributedCenter::defaultCenter();
    const auto weak = weakProvider();
    auto observe = [&](const char* name, std::function<void(AGXPSTDataProvider&)> handler) {
        auto token = distributed.addObserver(name, std::nullopt, nullptr,
                                             [weak, handler](const kestros::notify::DistributedNotification&) {
                                                 if (auto self = weak.lock()) handler(*self);
                                             });
        if (token.ok()) distributedObservers_.push_back(token.value().id());
        else AGXDPLog(kTSVNLogError, "Could not observe {}: {}", name, token.error().description());
    };
    // 1. The system-wide notifications.
    observe(cal::kCalDatabaseChangedNotification, [](AGXPSTDataProvider& self) {
        self._calDatabaseChangedNotificationReceived(cal::kCalDatabaseChangedNotification);
    });
    observe(cal::kCalEventOccurrenceCacheChangedNotification, [](AGXPSTDataProvider& self) {
        AGXDPLog(kTSVNLogInfo, "OccurrenceCache changed calling into _databaseChanged.");
        self._databaseChanged();
    });
    observe(cal::kCalSyncClientBeginningMultiSaveNotification, [](AGXPSTDataProvider& self) { self._syncDidStart(); });
    observe(cal::kCalSyncClientFinishedMultiSaveNotification, [](AGXPSTDataProvider& self) { self._syncDidEnd(); });
    observe(kCalAlarmEngineSignificantTimeChangeNotification,
            [](AGXPSTDataProvider& self) { self._significantTimeChanged(); });
    // The time change also comes as a plain named notification (as the alarm engine hears it).
    const auto timeChange = kestros::notify::SystemCenter::shared().addObserver(
        this, kCalAlarmEngineSignificantTimeChangeNotification, [weak](const std::string&) {
            Queue::main()->async([weak] {
                if (auto self = weak.lock()) self->_significantTimeChanged();
            });
        });
    if (!timeChange) {
        AGXDPLog(kTSVNLogError, "Could not observe {}: {}", kCalAlarmEngineSignificantTimeChangeNotification,
                 timeChange.error().description());
    }

    // 2. The first unlock, when the device has not been unlocked since it started.
    if (!cal::CalProtectedDataAvailable()) {
        std::lock_guard lock(keyBagMutex_);
        const uint32_t status = kestros::notify::notify_register_dispatch(
            cal::kCalKeybagLockStatusNotification, &keyBagToken_, Queue::main(), [weak](int) {
                auto self = weak.lock();
                if (!self) return;
                int token = -1;
                {
                    std::lock_guard lock(self->keyBagMutex_);
                    token = std::exchange(self->keyBagToken_, -1);
                }
                if (token < 0) return;  // only the first delivery counts
                AGXDPLog(kTSVNLogInfo, "Keybag lock status changed calling into _databaseChanged.");
                kestros::notify::notify_cancel(token);
                self->firstUnlock();
            });
        if (status != kestros::notify::NOTIFY_STATUS_OK) {
            keyBagToken_ = -1;
            AGXDPLog(kTSVNLogError, "Could not observe {}: status {}", cal::kCalKeybagLockStatusNotification, status);
        }
    }

    // 3. The in-process notifications.
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    if (supportsAlerts()) {
        const auto engine = _AGXAlarmEngine::sharedInstance();
        alarmsObserver_ = center.addWeakObserver<AGXPSTDataProvider>(
            weak, AGXAlarmEngineAlarmsDidFireNotification, engine.get(),
            [](AGXPSTDataProvider& self, const kestros::notify::Notification& n) { self._alarmsDidFire(n); });
    }
    timeZoneObserver_ = center.addWeakObserver<AGXPSTDataProvider>(
        weak, cal::kCalTimeZoneChangedNotification, nullptr,
        [](AGXPSTDataProvider& self, const kestros::notify::Notification& n) { self._timeZoneChanged(n); });

    // 4. The travel engine.
    if (cal::CalFeatureSet::travelAdvisoriesSupported()) {
        if (supportsTravelAdvice()) _startTravelEngine();
    } else {
        AGXDPLog(kTSVNLogDebug, "Travel advisories are not supported.  Will not start travel engine.");
    }
    loaded_ = true;
}

AGXPSTDataProvider::~AGXPSTDataProvider() {
    // Virtual hooks cannot be asked here (the subclass is gone): what load set up is undone by
    // what it left behind, which is the same set.
    {
        std::lock_guard lock(syncMutex_);
        if (syncTimer_) syncTimer_->invalidate();
        syncTimer_.reset();
    }
    if (eventStoreIdleTimerSource_) eventStoreIdleTimerSource_->cancel();
    if (travelEngine_) travelEngine_->stop();
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    if (alarmsObserver_.valid()) center.removeObserver(alarmsObserver_);
    if (timeZoneObserver_.valid()) center.removeObserver(timeZoneObserver_);
    if (storeChangeObserver_.valid()) center.removeObserver(storeChangeObserver_);
    auto& distributed = kestros::notify::DistributedCenter::defaultCenter();
    for (const uint64_t id : distributedObservers_) distributed.removeObserver(kestros::notify::ObserverToken(id));
    if (loaded_) kestros::notify::SystemCenter::shared().removeEveryObserver(this);
    {
        std::lock_guard lock(keyBagMutex_);
        if (keyBagToken_ >= 0) kestros::notify::notify_cancel(keyBagToken_);
        keyBagToken_ = -1;
    }
    for (auto& [recordID, timer] : alertRecordIDsToRefreshTimers_) {
        if (timer) timer->invalidate();
    }
}

kestros::plist::Value AGXPSTDataProvider::clearedInfoForBulletins(const BulletinSet&, const kestros::plist::Value&) {
    alertQueue_->sync([&] {
        for (const auto& [recordID, info] : alertRecordIDsToAlertInfos_) {
            if (_alertHasTravelInformation(info) && _mayCeaseRouteMonitoringForAlertInfo(info)) {
                _stopTravelMonitoringLocked(recordID);
            }
        }
    });
    return {};
}

// ---- hooks with a base behaviour ----

void AGXPSTDataProvider::firstUnlock() { _databaseChanged(); }

bool AGXPSTDataProvider::_shouldRefire() { return cal::CalendarPreferences::shared().refiringReminderAlarmsEnabled(); }

void AGXPSTDataProvider::_timeZoneChanged(const kestros::notify::Notification&) {
    const auto weak = weakProvider();
    eventStoreQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || !self->eventStore_) return;
        self->eventStore_->setTimeZone(cal::CalCalendarTimeZone().name());
    });
}

std::string AGXPSTDataProvider::localizedString(const std::string& key) const {
    const auto bundle = AGXPluginBundle();
    if (!bundle) return {};
    // A missing key reads as the empty text, not as the key.
    static const std::string kMissing = "\x01missing\x01";
    std::string text = bundle->localizedString(key, kMissing);
    return text == kMissing ? std::string() : text;
}

// ---- the calendar store ----

StorePtr AGXPSTDataProvider::eventStore() {
    StorePtr store;
    const auto weak = weakProvider();
    eventStoreQueue_->sync([&] {
        if (!eventStore_) {
            AGXDPLog(kTSVNLogInfo, "Instantiating AGXEventStore instance");
            eventStore_ = cal::CalStore::create();
            eventStore_->setTimeZone(cal::CalCalendarTimeZone().name());
            storeChangeObserver_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<AGXPSTDataProvider>(
                weak, cal::kCalStoreChangedNotification, eventStore_.get(),
                [](AGXPSTDataProvider& self, const kestros::notify::Notification& n) {
                    self._eventStoreChangedNotification(n);
                });
            ignoreLowLevelDatabaseChangedNotifications_ = true;
        }
        store = eventStore_;
        if (!eventStoreIdleTimerSource_) {
            eventStoreIdleTimerSource_ = kestros::dispatch::TimerSource::create(eventStoreQueue_);
            eventStoreIdleTimerSource_->setHandler([weak] {
                if (auto self = weak.lock()) self->_eventStoreIdleTimerFired();
            });
            eventStoreIdleTimerSource_->resume();
        }
        eventStoreIdleTimerSource_->setTimer(kEventStoreIdleInterval, kEventStoreIdleInterval, kEventStoreIdleInterval);
    });
    return store;
}

void AGXPSTDataProvider::_eventStoreIdleTimerFired() {
    AGXDPLog(kTSVNLogInfo, "Event store idle timer fired in {}.", className());
    const auto weak = weakProvider();
    Queue::global(kestros::dispatch::Priority::Background)->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->eventStoreWillClose();
        self->eventStoreQueue_->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->ignoreLowLevelDatabaseChangedNotifications_ = false;
            if (self->storeChangeObserver_.valid()) {
                kestros::notify::NotificationCenter::defaultCenter().removeObserver(self->storeChangeObserver_);
                self->storeChangeObserver_ = {};
            }
            self->eventStore_.reset();
            if (self->eventStoreIdleTimerSource_) self->eventStoreIdleTimerSource_->cancel();
            self->eventStoreIdleTimerSource_.reset();
        });
    });
}

// ---- change notifications and the change rule ----

void AGXPSTDataProvider::_eventStoreChangedNotification(const kestros::notify::Notification& notification) {
    AGXDPLog(kTSVNLogInfo, "Received notification: [{}]", notification.name);
    const auto weak = weakProvider();
    eventStoreQueue_->async([weak] {
        if (auto self = weak.lock()) self->_databaseChanged();
    });
}

void AGXPSTDataProvider::_calDatabaseChangedNotificationReceived(const std::string& name) {
    AGXDPLog(kTSVNLogInfo, "Received notification: [{}]", name);
    const auto weak = weakProvider();
    eventStoreQueue_->async([weak] {
        auto self = weak.lock();
        if (self && !self->ignoreLowLevelDatabaseChangedNotifications_) self->_databaseChanged();
    });
}

void AGXPSTDataProvider::_databaseChanged() {
    {
        std::lock_guard lock(syncMutex_);
        if (syncTimer_) {
            AGXDPLog(kTSVNLogInfo, "Sync running. Waiting for it to finish before updating in {}.", className());
            pendingChanges_ = true;
            return;
        }
    }
    const auto weak = weakProvider();
    databaseQueue_->async([weak] {
        if (auto self = weak.lock()) self->_validateAlerts();
    });
}

// ---- the sync guard ----

void AGXPSTDataProvider::_syncDidStart() {
    AGXDPLog(kTSVNLogInfo, "Sync started. Suppressing updates while it runs.");
    _resetSyncTimer();
}

void AGXPSTDataProvider::_resetSyncTimer() {
    std::lock_guard lock(syncMutex_);
    if (syncTimer_) {
        syncTimer_->setFireDateFromNow(kSyncGuardInterval);
        return;
    }
    const auto weak = weakProvider();
    syncTimer_ = kestros::runloop::Timer::create(kSyncGuardInterval, kestros::time::Duration::zero(),
                                                 [weak](kestros::runloop::Timer&) {
                                                     if (auto self = weak.lock()) self->_syncTimerFired();
                                                 });
    kestros::runloop::RunLoop::current()->addTimer(syncTimer_, kestros::runloop::kCommonModes);
}

void AGXPSTDataProvider::_syncTimerFired() {
    AGXDPLog(kTSVNLogInfo, "Sync timer fired in {}.", className());
    _syncDidEnd();
}

void AGXPSTDataProvider::_syncDidEnd() {
    AGXDPLog(kTSVNLogInfo, "Sync done. {} will now reload if needed.", className());
    bool runChanges = false;
    {
        std::lock_guard lock(syncMutex_);
        if (syncTimer_) syncTimer_->invalidate();
        syncTimer_.reset();
        runChanges = std::exchange(pendingChanges_, false);
    }
    if (runChanges) _databaseChanged();
}

// ---- the validation pass ----

void AGXPSTDataProvider::_validateAlerts() {
    databaseQueue_->assertCurrent();
    const StorePtr store = eventStore();
    AGXDPLog(kTSVNLogInfo, "Validating all alerts.");
    std::vector<std::pair<std::string, BulletinRequestPtr>> snapshot;
    alertQueue_->sync([&] { snapshot.assign(alerts_.begin(), alerts_.end()); });

    const Date now = detail::simulatedNow();
    for (const auto& [recordID, request] : snapshot) {
        CalendarItemPtr item;
        ReminderPtr reminder;
        EventPtr event;
        if (detail::isReminderURL(recordID)) {
            reminder = reminderForBulletinRequest(request, store);
            item = reminder;
        } else if (detail::isEventURL(recordID)) {
            event = store->occurrenceForURL(recordID);
            item = event;
        }
        auto release = [&](bool gone) {
            alertQueue_->sync([&] {
                AGXDPLog(kTSVNLogInfo, "Removing invalid alert: {}.", recordID);
                alerts_.erase(recordID);
                _releaseAlertInfoLocked(recordID, gone);
                pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, recordID);
            });
        };
        if (!item) {
            release(true);
            continue;
        }
        if (reminder && reminder->isCompleted()) {
            release(false);
            continue;
        }
        bool hasHypothesis = false;
        alertQueue_->sync([&] {
            const auto it = alertRecordIDsToAlertInfos_.find(recordID);
            hasHypothesis = it != alertRecordIDsToAlertInfos_.end() && it->second && it->second->latestHypothesis();
        });
        if (hasHypothesis) continue;

        const AlarmPtr alarm = _findAlarmForCalendarItem(item, detail::externalIDOfRequest(request));
        if (!alarm) {
            release(false);
            continue;
        }
        std::optional<Date> fireDate = alarm->absoluteDate();
        if (!fireDate) {
            const std::optional<Date> base = reminder ? reminder->startDate() : std::optional<Date>(event->occurrenceDate());
            if (base) fireDate = *base + alarm->relativeOffset();
        }
        const auto acknowledgedDate = alarm->acknowledgedDate();
        const bool acknowledged = acknowledgedDate && (!fireDate || *acknowledgedDate - *fireDate >= 0);
        if (acknowledged) {
            release(false);
            continue;
        }
        if (reminder && fireDate && *fireDate - now > kReminderAlarmMovedAheadLimit) release(false);
    }
    databaseChanged(store);
}

// ---- the release rule ----

bool AGXPSTDataProvider::_alertHasTravelInformation(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    return alertInfo && alertInfo->latestHypothesis() != nullptr;
}

bool AGXPSTDataProvider::_mayCeaseRouteMonitoringForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    if (!alertInfo || !alertInfo->latestHypothesis()) return true;
    return detail::simulatedNow() > alertInfo->latestHypothesis()->roundedConservativeDepartureDate;
}

void AGXPSTDataProvider::_stopTravelMonitoringLocked(const std::string& recordID) {
    if (travelEngine_) travelEngine_->ceaseMonitoringForEventWithExternalURL(recordID);
    _removeRefreshTimerForEventWithExternalURL(recordID);
}

void AGXPSTDataProvider::_releaseAlertInfoLocked(const std::string& recordID, bool itemGone) {
    alertQueue_->assertCurrent();
    const auto it = alertRecordIDsToAlertInfos_.find(recordID);
    if (it == alertRecordIDsToAlertInfos_.end()) return;
    const bool travel = _alertHasTravelInformation(it->second);
    if (!itemGone && travel && !_mayCeaseRouteMonitoringForAlertInfo(it->second)) return;
    alertRecordIDsToAlertInfos_.erase(it);
    if (travel) _stopTravelMonitoringLocked(recordID);
}

AGXCalendarItemAlertInfoPtr AGXPSTDataProvider::alertInfoForRecordID(const std::string& recordID) {
    return alertQueue_->syncValue([&]() -> AGXCalendarItemAlertInfoPtr {
        const auto it = alertRecordIDsToAlertInfos_.find(recordID);
        return it == alertRecordIDsToAlertInfos_.end() ? nullptr : it->second;
    });
}

// ---- class operations ----

ReminderPtr AGXPSTDataProvider::reminderForBulletinRequest(const BulletinRequestPtr& bulletin, const StorePtr& eventStore) {
    std::optional<std::string> recordID;
    if (bulletin && !bulletin->recordID.empty()) recordID = bulletin->recordID;
    return _reminderForBulletinWithRecordID(recordID, eventStore);
}

ReminderPtr AGXPSTDataProvider::_reminderForBulletinWithRecordID(const std::optional<std::string>& recordID,
                                                                 const StorePtr& eventStore) {
    if (!recordID || recordID->empty()) {
        AGXDPLog(kTSVNLogWarning, "No recordID provided.  Will not find associated reminder.");
        return nullptr;
    }
    if (!eventStore) {
        AGXDPLog(kTSVNLogWarning, "No event store provided.  Will not find associated reminder.");
        return nullptr;
    }
    std::string specifier = cal::CalURLResourceSpecifier(*recordID);
    for (size_t at = specifier.find("//"); at != std::string::npos; at = specifier.find("//")) specifier.erase(at, 2);
    // Publisher IDs carry the identifier percent-escaped; the store knows it as it is.
    const std::string identifier = cal::CalPercentUnescape(specifier);
    const auto items = eventStore->calendarItemsWithExternalIdentifier(identifier);
    if (items.empty() || !items.front()) {
        AGXDPLog(kTSVNLogDebug, "No calendar item found for recordID [{}].", *recordID);
        return nullptr;
    }
    auto reminder = std::dynamic_pointer_cast<cal::CalReminder>(items.front());
    if (!reminder) {
        AGXDPLog(kTSVNLogError, "The calendar item associated with recordID [{}] is not a reminder.  Calendar item: [{}]",
                 *recordID, items.front()->URL());
        return nullptr;
    }
    return reminder;
}

AlarmPtr AGXPSTDataProvider::_findAlarmForCalendarItem(const CalendarItemPtr& item,
                                                       const std::optional<std::string>& externalID) {
    if (!item || !externalID) return nullptr;
    for (const auto& alarm : item->alarms()) {
        if (alarm && alarm->externalID() == *externalID) return alarm;
    }
    return nullptr;
}

kestros::plist::Value AGXPSTDataProvider::trailmarkUserInfoForEvent(const EventPtr& event) {
    if (!event) return {};
    return cal::CalUIUserActivityDescription::forEvent(event, 1, true).dictionary();
}

}  // namespace peltocalendar
