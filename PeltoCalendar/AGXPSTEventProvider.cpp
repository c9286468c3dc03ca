// The event provider's core: identity, section settings and subsections, the migration of older
// settings, the notification table with its loads, the alert-now path, the badge and the answers
// to the server's requests for bulletins.

#include "PeltoCalendar/AGXPSTEventProvider.h"

#include <algorithm>
#include <set>

#include "PeltoCalendar/TSVNLog.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/time/Clock.h"

namespace peltocalendar {

namespace pst = kestros::postrel::provider;
namespace cal = kestros::calendar;

struct AGXPSTEventProvider::ProviderCell {
    std::mutex mutex;
    std::weak_ptr<AGXPSTEventProvider> provider;

    std::shared_ptr<AGXPSTEventProvider> lock() {
        std::lock_guard<std::mutex> lock(mutex);
        return provider.lock();
    }
    void set(std::weak_ptr<AGXPSTEventProvider> p) {
        std::lock_guard<std::mutex> lock(mutex);
        provider = std::move(p);
    }
};

bool hasTimeComponents(const cal::DateComponents& components) {
    auto set = [](const std::optional<int>& v) { return v.has_value() && *v != kAGXUndefinedDateComponent; };
    return set(components.hour) && set(components.minute) && set(components.second);
}

// The store's own test (the one the reminder provider asks), so that the two never differ.
bool hasTimeComponents(const cal::CalDateComponents& components) { return components.hasTimeComponents(); }

std::string AGXPSTEventProvider::fillFormat(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const char d = format[i + 1];
        if (d == '%') {
            out += '%';
            ++i;
        } else if (d == '@') {
            if (next < arguments.size()) out += arguments[next];
            ++next;
            ++i;
        } else if (d >= '1' && d <= '9') {
            size_t j = i + 1;
            size_t n = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && n < 1000) n = n * 10 + size_t(format[j++] - '0');
            if (j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
                if (n >= 1 && n <= arguments.size()) out += arguments[n - 1];
                i = j + 1;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

AGXPSTEventProvider::AGXPSTEventProvider() {
    TSVNLogInitialize();
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Initalizing.");
    invitesQueue_ = kestros::dispatch::Queue::createSerial("com.quillon.calendar.notification.eventprovider.invites");
    loaderQueue_ = kestros::dispatch::Queue::createSerial("com.quillon.calendar.notification.eventprovider.loader");
    providerCell_ = std::make_shared<ProviderCell>();
    // The getter answers the provider's current store; before the load (and after the provider
    // has gone) there is none to give.
    notificationMonitor_ = cal::CalNotificationMonitor::create(true, [cell = providerCell_]() -> StorePtr {
        auto provider = cell->lock();
        return provider ? provider->eventStore() : nullptr;
    });
    needsLoad_ = true;
}

AGXPSTEventProvider::~AGXPSTEventProvider() {
    if (excludedCalendarsObserver_.valid()) kestros::notify::DistributedCenter::defaultCenter().removeObserver(excludedCalendarsObserver_);
    for (const auto& token : monitorObservers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    monitorObservers_.clear();
    if (notificationMonitor_) notificationMonitor_->stop();
}

std::weak_ptr<AGXPSTEventProvider> AGXPSTEventProvider::weakEventProvider() {
    return weakSelf<AGXPSTEventProvider>();
}

// ---- Identity and settings ----

std::string AGXPSTEventProvider::sectionIdentifier() { return kAGXEventSectionIdentifier; }

std::string AGXPSTEventProvider::universalSectionIdentifier() { return kAGXEventUniversalSectionIdentifier; }

std::optional<std::string> AGXPSTEventProvider::entityScheme() { return std::string(cal::kCalEventURLScheme); }

std::vector<pst::PSTSortDescriptor> AGXPSTEventProvider::sortDescriptors() {
    return {{"sectionSubtype", true}, {"date", true}, {"dateIsAllDay", true}, {"recordID", true}};
}

pst::PSTSectionParametersPtr AGXPSTEventProvider::sectionParameters() {
    auto parameters = pst::PSTSectionParameters::create();
    parameters->parametersForSubtype(kAGXUpcomingEventSubtype)->topic = localizedString("TOPIC_EVENT");
    parameters->parametersForSubtype(kAGXInvitationSubtype)->topic = localizedString("TOPIC_INVITATION");
    parameters->parametersForSubtype(kAGXSharedCalendarInvitationSubtype)->topic = localizedString("TOPIC_INVITATION");
    parameters->parametersForSubtype(kAGXResourceChangeSubtype)->topic = localizedString("TOPIC_RESOURCE_CHANGE");
    parameters->parametersForSubtype(kAGXFutureDateSubtype)->visuallyIndicatesWhenDateIsInFuture = true;
    const auto& defaults = parameters->defaultSubtypeParameters;
    defaults->unlockActionLabel = localizedString("VIEW");
    defaults->fullUnlockActionLabel = localizedString("SLIDE_TO_VIEW");
    defaults->missedBannerDescriptionFormat = localizedString("MISSED_EVENTS_BANNER");
    defaults->preservesUnlockActionCase = true;
    parameters->orderSectionUsingRecencyDate = true;
    parameters->showsDateInFloatingLockScreenAlert = true;
    parameters->usesVariableLayout = true;
    parameters->messageNumberOfLines = 6;
    return parameters;
}

pst::PSTSectionInfoPtr AGXPSTEventProvider::defaultSectionInfo() {
    auto info = pst::PSTSectionInfo::defaultSectionInfoForType(pst::kPSTSectionTypeSection);
    info->sectionID = sectionIdentifier();
    info->sectionType = pst::kPSTSectionTypeSection;
    info->version = 1;
    info->suppressedSettings = 0xFFFFFFFFu;
    info->notificationCenterLimit = 5;
    return info;
}

namespace {

struct SubsectionEntry {
    const char* identifier;
    const char* displayNameKey;
    int64_t alertType;  // -1: not a default subsection
};

constexpr SubsectionEntry kSubsections[] = {
    {kAGXUpcomingEventsSubsectionID, "UPCOMING_EVENTS", 2},
    {kAGXInvitationsSubsectionID, "INVITATIONS", 1},
    {kAGXResponsesSubsectionID, "INVITEE_RESPONSES", 1},
    {kAGXResourceChangesSubsectionID, "SHARED_CALENDAR_CHANGES", 1},
    {kAGXSuggestionsSubsectionID, "SUGGESTED_EVENTS", -1},
};

}  // namespace

std::vector<pst::PSTSectionInfoPtr> AGXPSTEventProvider::defaultSubsectionInfos() {
    std::vector<pst::PSTSectionInfoPtr> infos;
    for (const auto& entry : kSubsections) {
        if (entry.alertType < 0) continue;
        auto info = pst::PSTSectionInfo::defaultSectionInfoForType(pst::kPSTSectionTypeSubsection);
        info->sectionID = sectionIdentifier();
        info->subsectionID = entry.identifier;
        info->sectionType = pst::kPSTSectionTypeSubsection;
        info->showsInNotificationCenter = true;
        info->showsInLockScreen = true;
        info->showsMessagePreview = true;
        info->pushSettings = 45;
        info->alertType = entry.alertType;
        infos.push_back(std::move(info));
    }
    return infos;
}

std::string AGXPSTEventProvider::displayNameForSubsectionID(const std::string& subsectionID) {
    for (const auto& entry : kSubsections)
        if (subsectionID == entry.identifier) return localizedString(entry.displayNameKey);
    return {};
}

bool AGXPSTEventProvider::migrateSectionInfo(const pst::PSTSectionInfoPtr& newSectionInfo,
                                             const pst::PSTSectionInfoPtr& oldSectionInfo) {
    if (!newSectionInfo || !oldSectionInfo) return false;
    if (oldSectionInfo->version != 0 || !oldSectionInfo->subsections.empty()) return false;
    const auto& preferences = cal::CalendarPreferences::shared();
    const bool invitationsOff = !preferences.CalAlertUnacknowledgedInvitations();
    const bool sharedOff = !preferences.CalAlertSharedEventChanges();
    for (const auto& subsection : newSectionInfo->subsections) {
        if (!subsection) continue;
        subsection->showsInNotificationCenter = oldSectionInfo->showsInNotificationCenter;
        subsection->showsInLockScreen = oldSectionInfo->showsInLockScreen;
        subsection->showsMessagePreview = oldSectionInfo->showsMessagePreview;
        subsection->pushSettings = oldSectionInfo->pushSettings;
        if (invitationsOff && subsection->subsectionID == kAGXInvitationsSubsectionID)
            subsection->alertType = 0;
        else if (sharedOff && subsection->subsectionID == kAGXResourceChangesSubsectionID)
            subsection->alertType = 0;
        else if (oldSectionInfo->alertType != 2)
            subsection->alertType = oldSectionInfo->alertType;
    }
    newSectionInfo->showsInNotificationCenter = false;
    newSectionInfo->showsInLockScreen = false;
    newSectionInfo->showsMessagePreview = false;
    newSectionInfo->pushSettings = 0;
    newSectionInfo->alertType = 0;
    return true;
}

// ---- Load and observers ----

void AGXPSTEventProvider::dataProviderDidLoad() {
    providerCell_->set(weakEventProvider());
    AGXPSTDataProvider::dataProviderDidLoad();

    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    const void* monitor = notificationMonitor_.get();
    auto weak = weakEventProvider();
    monitorObservers_.push_back(center.addWeakObserver<AGXPSTEventProvider>(
        weak, cal::AGXNotificationsDisplayUnalertedNotification, monitor,
        [](AGXPSTEventProvider& self, const kestros::notify::Notification& n) { self._unalertedNotificationsReceived(n); }));
    monitorObservers_.push_back(center.addWeakObserver<AGXPSTEventProvider>(
        weak, cal::AGXNotificationCountChangedNotification, monitor,
        [](AGXPSTEventProvider& self, const kestros::notify::Notification& n) { self._notificationCountChanged(n); }));
    monitorObservers_.push_back(center.addWeakObserver<AGXPSTEventProvider>(
        weak, cal::AGXNotificationsChangedNotification, monitor,
        [](AGXPSTEventProvider& self, const kestros::notify::Notification& n) { self._notificationsChanged(n); }));

    // Delivered on the main queue, where the system-wide notifications of the provider arrive.
    auto token = kestros::notify::DistributedCenter::defaultCenter().addObserver(
        kAGXCalendarsExcludedFromNotificationsChangedNotification, std::nullopt, nullptr,
        [weak](const kestros::notify::DistributedNotification&) {
            auto self = weak.lock();
            if (!self) return;
            TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Alert pref changed. Reloading.");
            self->_reload();
        });
    if (token.ok())
        excludedCalendarsObserver_ = token.value();
    else
        TSVNLog(kTSVNLogError, TSVNEventProviderLogFacility, "Could not observe {}: {}",
                kAGXCalendarsExcludedFromNotificationsChangedNotification, token.error().description());

    notificationMonitor_->start();
}

// ---- The notification table ----

std::vector<BulletinRequestPtr> AGXPSTEventProvider::_notifications() {
    std::vector<BulletinRequestPtr> snapshot;
    invitesQueue_->sync([&] {
        if (!notifications_) return;
        snapshot.reserve(notifications_->size());
        for (const auto& [recordID, request] : *notifications_) snapshot.push_back(request);
    });
    return snapshot;
}

void AGXPSTEventProvider::_addNotification(const BulletinRequestPtr& request, bool replace) {
    if (!request || request->recordID.empty()) return;
    invitesQueue_->sync([&] {
        if (!notifications_) notifications_ = std::make_unique<std::map<std::string, BulletinRequestPtr>>();
        auto it = notifications_->find(request->recordID);
        if (it != notifications_->end()) {
            if (replace) it->second = request;
            return;
        }
        notifications_->emplace(request->recordID, request);
    });
}

void AGXPSTEventProvider::_withdrawBulletinsWithRecordID(const std::string& recordID) {
    pst::PSTDataProviderWithdrawBulletinsWithRecordID(*this, recordID);
}

bool AGXPSTEventProvider::_loadNotifications() {
    std::set<std::string> stale;
    invitesQueue_->sync([&] {
        if (!notifications_) return;
        for (const auto& [recordID, request] : *notifications_) stale.insert(recordID);
    });
    bool changed = false;

    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Fetching notifications from the monitor.");
    for (const auto& reference : notificationMonitor_->eventNotificationReferences()) {
        const NotificationPtr notification = reference ? reference->notification() : nullptr;
        if (!notification) continue;
        if (notification->URI().empty() || notification->hiddenFromNotificationCenter()) continue;
        if (stale.erase(notification->URI()) != 0) continue;  // already in the table: kept as it is
        auto request = _bulletinRequestWithTessivane(notification);
        if (!request) continue;
        TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Adding notification for {}.", request->recordID);
        _addNotification(request, false);
        changed = true;
    }

    invitesQueue_->sync([&] {
        for (const auto& recordID : stale) {
            TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Removing invalid notification for {}.", recordID);
            if (notifications_) notifications_->erase(recordID);
            _withdrawBulletinsWithRecordID(recordID);
            changed = true;
        }
    });
    return changed;
}

void AGXPSTEventProvider::_reload() {
    auto self = this->self<AGXPSTEventProvider>();
    loaderQueue_->async([self] {
        if (self->_loadNotifications()) {
            TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "invalidating bulletins");
            pst::PSTDataProviderInvalidateBulletins(*self);
        }
    });
}

void AGXPSTEventProvider::_reloadIfNeeded() {
    if (!needsLoad_.exchange(false)) return;
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "_reloadIfNeeded is about to reload.");
    _reload();
}

// ---- What starts a reload ----

void AGXPSTEventProvider::_notificationsChanged(const kestros::notify::Notification& notification) {
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Notification received: [{}]", notification.name);
    _reload();
}

void AGXPSTEventProvider::_timeZoneChanged(const kestros::notify::Notification& notification) {
    // The open store shows dates in the new zone too, as in every provider.
    AGXPSTDataProvider::_timeZoneChanged(notification);
    invitesQueue_->sync([&] {
        if (notifications_) notifications_->clear();
    });
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Time zone changed. Reloading.");
    _reload();
}

void AGXPSTEventProvider::databaseChanged(const StorePtr& eventStore) {
    (void)eventStore;
    notificationMonitor_->attemptReload();
}

// ---- Alert now, badge ----

void AGXPSTEventProvider::_unalertedNotificationsReceived(const kestros::notify::Notification& notification) {
    const double realNow = kestros::time::absoluteTime();
    std::vector<BulletinRequestPtr> posted;
    for (const auto& storeNotification :
         notificationMonitor_->notificationsForUserInfo(notification.userInfo, cal::AGXEventNotificationsKey)) {
        auto request = _bulletinRequestWithTessivane(storeNotification);
        if (!request) continue;
        request->recencyDate = realNow;
        _addNotification(request, true);
        posted.push_back(std::move(request));
    }

    std::set<std::string> current;
    for (const auto& reference : notificationMonitor_->eventNotificationReferences()) {
        const NotificationPtr n = reference ? reference->notification() : nullptr;
        if (n && !n->URI().empty()) current.insert(n->URI());
    }
    for (const auto& request : _notifications()) {
        if (current.count(request->recordID) != 0) continue;
        TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Withdrawing bulletin for no-longer-existent notification {}",
                request->recordID);
        _withdrawBulletinsWithRecordID(request->recordID);
    }

    for (const auto& request : posted) {
        TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "posting bulletin for notification {}", request->recordID);
        _withdrawBulletinsWithRecordID(request->recordID);
        pst::PSTDataProviderAddBulletin(*this, request->copy(), true);
    }
}

uint64_t AGXPSTEventProvider::_countOfSuggestedNotificationsToIgnore() {
    uint64_t count = 0;
    for (const auto& reference : notificationMonitor_->eventNotificationReferences()) {
        const NotificationPtr n = reference ? reference->notification() : nullptr;
        if (n && n->type() == cal::kCalNotificationTypeSuggestedEventAdded) ++count;
    }
    return count;
}

void AGXPSTEventProvider::_notificationCountChanged(const kestros::notify::Notification& notification) {
    const int64_t count = notification.userInfo.getInt(cal::AGXNotificationEventCountKey).value_or(0);
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Invitation notification count changed to {}", count);
    const auto ignored = static_cast<int64_t>(_countOfSuggestedNotificationsToIgnore());
    // More suggestions than counted notifications (the two are read at different moments) must
    // not show a negative badge.
    const int64_t badge = std::max<int64_t>(0, count - ignored);
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Event badge will change to {}", badge);
    pst::PSTDataProviderSetApplicationBadge(*this, badge);
}

// ---- Requests for bulletins ----

namespace {

bool passesSubsectionAndDate(const BulletinRequestPtr& request, const std::set<std::string>& enabled, double sinceDate) {
    const bool enabledSubsection = std::any_of(request->subsectionIDs.begin(), request->subsectionIDs.end(),
                                               [&](const std::string& id) { return enabled.count(id) != 0; });
    if (!enabledSubsection) return false;
    return !request->publicationDate || sinceDate <= *request->publicationDate;
}

}  // namespace

std::optional<pst::PSTBulletinSet> AGXPSTEventProvider::bulletinsWithRequestParameters(
    const pst::PSTBulletinRequestParametersPtr& parameters, const kestros::plist::Value& lastCleared) {
    (void)lastCleared;
    pst::PSTBulletinSet result;
    if (!parameters) return result;
    const uint64_t destinations = parameters->publisherDestination;
    const auto& enabled = parameters->enabledSectionIDs;
    const uint64_t maximum = parameters->maximumCount;
    const double sinceDate = parameters->sinceDate.value_or(pst::kPSTDistantPast);

    if ((destinations & 0x4E) != 0 && result.size() < maximum) {
        const double now = cal::CalSimulatedDateForNow();
        for (const auto& alert : alerts()) {
            if (!alert) continue;
            bool candidate = true;
            if ((destinations & 0x4C) == 0)
                candidate = destinations == 2 && alert->endDate.has_value() && *alert->endDate > now;
            if (candidate && passesSubsectionAndDate(alert, enabled, sinceDate)) pst::PSTBulletinSetAdd(result, alert);
            if (result.size() == maximum) break;
        }
    }

    if (result.size() < maximum && (destinations == 0 || (destinations & 0x02) != 0)) {
        for (const auto& request : _notifications()) {
            if (passesSubsectionAndDate(request, enabled, sinceDate)) pst::PSTBulletinSetAdd(result, request);
            if (result.size() == maximum) break;
        }
    }
    return result;
}

std::optional<pst::PSTBulletinSet> AGXPSTEventProvider::bulletinsFilteredBy(uint64_t filter, uint64_t count,
                                                                             const kestros::plist::Value& lastCleared) {
    (void)filter;
    (void)lastCleared;
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Bulletins requested.");
    pst::PSTBulletinSet result;
    std::set<std::string> added;
    _reloadIfNeeded();

    if (result.size() < count) {
        for (const auto& alert : alerts()) {
            if (!alert || added.count(alert->recordID) != 0) continue;
            pst::PSTBulletinSetAdd(result, alert);
            added.insert(alert->recordID);
            if (result.size() == count) break;
        }
    }
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Added {} alerts.", result.size());

    size_t notificationsAdded = 0;
    if (result.size() < count) {
        for (const auto& request : _notifications()) {
            if (added.count(request->recordID) != 0) continue;
            pst::PSTBulletinSetAdd(result, request);
            added.insert(request->recordID);
            ++notificationsAdded;
            if (result.size() == count) break;
        }
    }
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Added {} notifications.", notificationsAdded);
    TSVNLog(kTSVNLogInfo, TSVNEventProviderLogFacility, "Added {} items total.", result.size());
    return result;
}

}  // namespace peltocalendar
