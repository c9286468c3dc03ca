// The reminder provider's core: identity and settings, reminder bulletins, the bulletins for the
// server, the closed record, clearing, the badge, store changes and the first unlock, the expiry
// of reminder alerts, the fired-date-alarm note and the remind-me-later message.

#include "PeltoCalendar/AGXPSTReminderProvider.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "PeltoCalendar/AGXPSTReminderProvider+Internal.h"
#include "PeltoCalendar/TSVNLog.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/device/Capabilities.h"
#include "kestros/dwx/DWXRemindMeLater.h"
#include "kestros/location/LocationAuthorization.h"
#include "kestros/location/LocationManager.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/LDSApplicationShortcutService.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using kestros::dispatch::Queue;
using kestros::plist::Value;

namespace {


// Bits 1, 2, 3 and 6 of a request's publisher destination: where reminder bulletins go.
constexpr uint64_t kReminderDestinations = 0x4E;
// The format the remind-me-later title falls back to when the message's template is not safe.
constexpr char kCallBackTitleFallbackKey[] = "REMIND_ME_LATER_CALL_BACK_FORMAT";

// Null covers both a missing key and a value of another type; an empty string that is really there
// comes back as an empty string. AGXRemindMeLaterMessage::from uses this to read fields without
// trusting their types.
std::optional<std::string> stringEntry(const Value& dictionary, const char* key) {
    const Value* v = dictionary.get(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

}  // namespace

// ---- shared helpers ----

namespace reminders {

// Makes log text in UTC. A missing or non-finite date becomes "(null)", which keeps infinities and
// NaN away from the conversion to an integer below.
std::string describeDate(const std::optional<Date>& date) {
    if (!date || !std::isfinite(*date)) return "(null)";
    const double unix = kestros::time::unixFromAbsoluteTime(*date);
    // A time beyond these bounds is printed as its plain number of seconds, so the year stays
    // within four digits and the text fits the buffer.
    if (unix < -62135596800.0 || unix > 253402300799.0) return fmt::format("{:.0f}", *date);
    // floor rounds towards the past, where a bare cast would round towards zero: -0.5 becomes -1
    // and prints as 23:59:59 on the day before the epoch, not as midnight.
    const time_t t = static_cast<time_t>(std::floor(unix));
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

bool deviceCanMakeCellularCalls() { return kestros::device::hasCapability(kestros::device::kCellularTelephonyCapability); }

// A missing URL gives an empty scheme, so callers can compare the result without a test for null.
std::string schemeOf(const std::optional<std::string>& url) { return url ? cal::CalURLScheme(*url) : std::string(); }

}  // namespace reminders

using reminders::describeDate;
using reminders::describeText;

// ---- formats ----

std::optional<std::string> AGXFormatCallBackTitle(std::string_view format, std::string_view caller) {
    // The template arrives in a message, so it is read by hand and never given to a printf-style
    // function. Exactly one "%@" is required and "%%" is the only other sequence accepted: "Call
    // %@" with the caller "Home" gives "Call Home", while "Call", "%@ and %@" and "Call %d" all
    // give null.
    std::string out;
    int placeholders = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 >= format.size()) return std::nullopt;  // a dangling "%"
        const char next = format[i + 1];
        if (next == '%') {
            out += '%';
        } else if (next == '@') {
            if (++placeholders > 1) return std::nullopt;
            // The caller's text is appended as it is and not scanned again, so a "%" in a name is
            // plain text.
            out.append(caller);
        } else {
            return std::nullopt;  // any other conversion (%d, %s, %1$@, %n, ...)
        }
        // Steps over the second character of the pair; the loop's own increment steps over the
        // "%".
        ++i;
    }
    // Reaching the end with no placeholder is refused as well, since the title would not say whom
    // to call.
    if (placeholders != 1) return std::nullopt;
    return out;
}

// The lenient counterpart of AGXFormatCallBackTitle, for localised strings: it never fails. An
// argument that is not there becomes empty text and an unknown sequence is copied as written.
// "%2$@ in %1$@" with the arguments "Home" and "Milk" gives "Milk in Home".
std::string AGXFormatLocalizedString(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    auto argument = [&](size_t index) { return index < arguments.size() ? arguments[index] : std::string(); };
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" at the very end has no partner and is copied like any other character, which also
        // keeps the reads of format[i + 1] below within the string.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            // Only the plain form moves the running index; a positional argument leaves it alone,
            // so "%2$@ %@" takes the second argument and then the first.
            out += argument(next++);
            ++i;
        } else {
            // "%<n>$@": a positional argument.
            size_t j = i + 1;
            size_t position = 0;
            // Reading stops once the position has reached 100, so a long run of digits cannot
            // overflow it. For "%1000$@" the scan ends at the fourth digit, finds no "$" there and
            // the text is copied literally.
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 100) {
                position = position * 10 + static_cast<size_t>(format[j] - '0');
                ++j;
            }
            // At least one digit is needed, and position 0 is refused because positions count from
            // 1 and the subtraction below would wrap around.
            if (j + 1 < format.size() && j > i + 1 && format[j] == '$' && format[j + 1] == '@' && position > 0) {
                out += argument(position - 1);
                i = j + 1;
            } else {
                // Only the "%" is copied here; the characters after it go through the loop in
                // their turn.
                out += format[i];
            }
        }
    }
    return out;
}

std::string AGXTimeFormatter::stringFromDate(Date date) const { return cal::CalSystemTimeStringForDate(date, timeStyle); }

// Reads each field on its own: a missing or wrongly typed entry leaves that field at its default
// and does not spoil the others. User info that is no dictionary gives a message with nothing set,
// for which _handleDeclineAndRemindMessageWithUserInfo posts nothing.
AGXRemindMeLaterMessage AGXRemindMeLaterMessage::from(const Value& userInfo) {
    AGXRemindMeLaterMessage m;
    if (!userInfo.isDictionary()) return m;
    m.caller = stringEntry(userInfo, kestros::dwx::kDWXRemindMeLaterPostrelMessageCallerKey);
    // The flag may come as a number or as a boolean; any other type counts as not given.
    if (const Value* flag = userInfo.get(kestros::dwx::kDWXRemindMeLaterPostrelMessageIsWhenILeaveKey);
        flag && (flag->isNumber() || flag->isBool())) {
        m.isWhenILeave = flag->truthValue();
    }
    m.reminderIdentifier = stringEntry(userInfo, kestros::dwx::kDWXRemindMeLaterPostrelMessageReminderIdentifierKey);
    m.locationText = stringEntry(userInfo, kestros::dwx::kDWXRemindMeLaterPostrelMessageLocationTextKey);
    m.callBackFormatString = stringEntry(userInfo, kestros::dwx::kDWXRemindMeLaterPostrelMessageCallBackFormatStringKey);
    m.whenILeaveString = stringEntry(userInfo, kestros::dwx::kDWXRemindMeLaterPostrelMessageWhenILeaveStringKey);
    return m;
}

// ---- life ----

// The notification monitor asks for the store at each reload; the provider is known once loaded.
struct AGXPSTReminderProvider::StoreGetterCell {
    // Guards the pointer below, which dataProviderDidLoad writes and the monitor's store getter
    // reads.
    std::mutex mutex;
    std::weak_ptr<AGXPSTReminderProvider> provider;

    // Gives a strong pointer, so the provider stays alive while the caller uses it, or null before
    // loading and after the provider has gone.
    std::shared_ptr<AGXPSTReminderProvider> get() {
        std::lock_guard lock(mutex);
        return provider.lock();
    }
};

// Each serial queue has its own task: closedQueue_ guards the closed record, invitesQueue_ the
// shared-list store, badgeCountQueue_ lets one count run at a time, and loaderQueue_ carries the
// reloads in the background. Work on the loader enters the others with sync, so nothing running on
// one of those may wait for the same queue again.
AGXPSTReminderProvider::AGXPSTReminderProvider() {
    TSVNLogInitialize();
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Initalizing.");
    loaderQueue_ = Queue::createSerial("com.quillon.calendar.notification.remindersprovider.loader");
    closedQueue_ = Queue::createSerial("com.quillon.calendar.notification.remindersprovider.closed");
    badgeCountQueue_ = Queue::createSerial("com.quillon.calendar.notification.remindersprovider.badgecount");
    invitesQueue_ = Queue::createSerial("com.quillon.calendar.notification.remindersprovider.invites");
    storeGetterCell_ = std::make_shared<StoreGetterCell>();
    // The getter captures the cell and not the provider, so the monitor does not keep the provider
    // alive. Until dataProviderDidLoad fills the cell, the monitor gets a null store.
    notificationMonitor_ = cal::CalNotificationMonitor::create(false, [cell = storeGetterCell_]() -> StorePtr {
        auto provider = cell->get();
        return provider ? provider->eventStore() : nullptr;
    });
    // Starts as true so that the first request for bulletins brings about a reload.
    needsReload_ = true;
    snoozeOptionDateFormatter_ = AGXTimeFormatter{1};
    ldApplicationShortcutService_ = kestros::wlx::LDSApplicationShortcutService::create();
}

// The observers go first, so that nothing the monitor sends while stopping is delivered to a
// provider being torn down.
AGXPSTReminderProvider::~AGXPSTReminderProvider() {
    auto& centre = kestros::notify::NotificationCenter::defaultCenter();
    for (const auto& token : monitorObservers_) centre.removeObserver(token);
    if (notificationMonitor_) notificationMonitor_->stop();
    if (auto service = ldApplicationShortcutService()) service->invalidate();
}

// The order counts: the base loads, the cell gets its provider, the observers are registered, and
// only then does the monitor start, because its first reload needs the store and its first
// notifications need someone listening.
void AGXPSTReminderProvider::dataProviderDidLoad() {
    AGXPSTDataProvider::dataProviderDidLoad();
    auto weak = weakSelf<AGXPSTReminderProvider>();
    {
        std::lock_guard lock(storeGetterCell_->mutex);
        storeGetterCell_->provider = weak;
    }
    // The first count goes through the loader queue, so that loading does not wait for the
    // reminders to be fetched.
    loaderQueue_->async([weak] {
        if (auto self = weak.lock()) self->_updateBadgeCount(self->eventStore());
    });

    auto& centre = kestros::notify::NotificationCenter::defaultCenter();
    // Passed as the sender to observe, so notifications of the same name from another monitor do
    // not reach this provider.
    const void* monitor = notificationMonitor_.get();
    monitorObservers_.push_back(centre.addWeakObserver<AGXPSTReminderProvider>(
        weak, cal::AGXNotificationsDisplayUnalertedNotification, monitor,
        [](AGXPSTReminderProvider& self, const kestros::notify::Notification& n) { self._unalertedNotificationsReceived(n); }));
    monitorObservers_.push_back(centre.addWeakObserver<AGXPSTReminderProvider>(
        weak, cal::AGXNotificationCountChangedNotification, monitor,
        [](AGXPSTReminderProvider& self, const kestros::notify::Notification& n) { self._notificationCountChanged(n); }));
    monitorObservers_.push_back(centre.addWeakObserver<AGXPSTReminderProvider>(
        weak, cal::AGXNotificationsChangedNotification, monitor,
        [](AGXPSTReminderProvider& self, const kestros::notify::Notification& n) { self._notificationsChanged(n); }));
    notificationMonitor_->start();

    if (cal::CalFeatureSet::quickActionsSupported()) publishQuickActions(eventStore());
}

// Replaces the dynamic items of the Reminders app with a freshly built list. Called at load and
// after each database change; without a service or a store the published items stay as they are.
void AGXPSTReminderProvider::publishQuickActions(const StorePtr& eventStore) {
    auto service = ldApplicationShortcutService();
    if (!service || !eventStore) return;
    service->updateDynamicApplicationShortcutItems(_leapdeckRemindersShortcutItemsFromEventStore(eventStore),
                                                   kAGXRemindersBundleIdentifier);
}

// Returns a copy of the pointer made under the lock, so the service stays alive for the caller
// even if the setter replaces it in the meantime.
AGXPSTReminderProvider::ShortcutServicePtr AGXPSTReminderProvider::ldApplicationShortcutService() const {
    std::lock_guard lock(shortcutServiceMutex_);
    return ldApplicationShortcutService_;
}

void AGXPSTReminderProvider::setLdApplicationShortcutService(ShortcutServicePtr service) {
    std::lock_guard lock(shortcutServiceMutex_);
    ldApplicationShortcutService_ = std::move(service);
}

// ---- identity and settings ----

std::string AGXPSTReminderProvider::sectionIdentifier() { return kAGXRemindersSectionIdentifier; }

std::string AGXPSTReminderProvider::universalSectionIdentifier() { return kAGXRemindersUniversalSectionIdentifier; }

// The URL scheme by which alarmsDidFire tells this provider's alerts from those for other kinds of
// item.
std::optional<std::string> AGXPSTReminderProvider::entityScheme() { return std::string(cal::kCalReminderURLScheme); }

pst::PSTSectionParametersPtr AGXPSTReminderProvider::sectionParameters() {
    auto parameters = pst::PSTSectionParameters::create();
    // A reference into the parameters, so what is set through it ends up in the returned object.
    auto& defaults = parameters->defaultSubtypeParameters;
    defaults->topic = localizedString("TOPIC_REMINDER");
    defaults->unlockActionLabel = localizedString("VIEW");
    defaults->fullUnlockActionLabel = localizedString("SLIDE_TO_VIEW");
    defaults->missedBannerDescriptionFormat = localizedString("MISSED_REMINDERS_BANNER");
    defaults->preservesUnlockActionCase = true;
    parameters->showsDateInFloatingLockScreenAlert = true;
    defaults->allowsAddingToLockScreenWhenUnlocked = true;
    defaults->allowsAutomaticRemovalFromLockScreen = false;
    return parameters;
}

pst::PSTSectionInfoPtr AGXPSTReminderProvider::defaultSectionInfo() {
    auto info = pst::PSTSectionInfo::defaultSectionInfoForType(pst::kPSTSectionTypeSection);
    info->sectionID = sectionIdentifier();
    info->sectionType = pst::kPSTSectionTypeSection;
    info->enabled = true;
    info->showsInLockScreen = true;
    info->showsMessagePreview = true;
    info->bulletinCount = 5;
    info->pushSettings = 45;
    info->alertType = 2;
    return info;
}

std::vector<pst::PSTSortDescriptor> AGXPSTReminderProvider::sortDescriptors() {
    return {{"date", false}, {"sectionSubtype", false}};
}

// ---- reminder bulletins ----

BulletinRequestPtr AGXPSTReminderProvider::_bulletinRequestForReminder(const ReminderPtr& reminder) {
    // A reminder without identity has no external URI to open or to record.
    if (!reminder || !cal::CalIdentifierFromEntityURL(reminder->externalURI(), cal::kCalReminderURLScheme)) return nullptr;
    auto request = pst::PSTBulletinRequest::create();
    // The same filler refreshes existing requests in firstUnlock, so a field added there shows up
    // in new and in refreshed bulletins alike.
    _updateBulletinRequest(request, reminder);
    return request;
}

// Works on a new request and on one already published. The record ID and the publisher ID are set
// only when empty, since changing them would turn a known bulletin into a different one; the
// title, dates, message and default action are overwritten with the reminder's present values.
void AGXPSTReminderProvider::_updateBulletinRequest(const BulletinRequestPtr& request, const ReminderPtr& reminder) {
    if (!request || !reminder) return;
    const std::string externalURI = reminder->externalURI();
    request->sectionID = sectionIdentifier();
    if (request->recordID.empty()) request->recordID = externalURI;
    request->defaultAction = pst::PSTLaunchAction::launchActionWithURL(externalURI, nullptr);
    request->title = reminder->title();
    request->hasEventDate = false;
    const std::optional<Date> dueDate = reminder->dueDate();
    request->date = dueDate;
    request->message = reminder->notes();
    if (request->publisherBulletinID.empty()) {
        const std::string& external = reminder->calendarItemExternalIdentifier();
        // An item without an external identifier falls back to its object ID, so the publisher ID
        // is filled either way.
        request->publisherBulletinID = !external.empty() ? external : reminder->objectID().stringRepresentation();
    }
    // The due date gives the recency, and a reminder without one counts as recent from the moment
    // the request is filled.
    request->recencyDate = dueDate ? *dueDate : kestros::time::absoluteTime();
    // All-day means that there are due components but none for the time of day. A reminder with no
    // due components at all is not all-day.
    request->dateIsAllDay = reminder->dueDateComponents().has_value() && !reminder->dueDateComponents()->hasTimeComponents();
    if (request->dateIsAllDay && dueDate) request->endDate = *dueDate + 1;
    request->clearable = false;
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Upcoming reminder: title {}, date {}, isAllDay {}, expirationDate {}", request->title,
            describeDate(request->date), request->dateIsAllDay ? 1 : 0, describeDate(request->expirationDate));
}

// ---- bulletins for the server ----

bool AGXPSTReminderProvider::_shouldIncludeBulletin(const BulletinRequestPtr& bulletin, Date sinceDate,
                                                    const std::vector<std::string>& addedIDs) {
    // A record ID goes out once per answer, even if it appears among the alerts and the closed
    // bulletins as well. A bulletin with no publication date is always new enough, and one
    // published exactly at sinceDate is still included.
    if (!bulletin) return false;
    if (std::find(addedIDs.begin(), addedIDs.end(), bulletin->recordID) != addedIDs.end()) return false;
    if (!bulletin->publicationDate) return true;
    return sinceDate <= *bulletin->publicationDate;
}

std::optional<pst::PSTBulletinSet> AGXPSTReminderProvider::bulletinsWithRequestParameters(
    const pst::PSTBulletinRequestParametersPtr& parameters, const Value& lastCleared) {
    (void)lastCleared;
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Bulletins requested.");
    // Comes before the destination is tested, so the first request starts the pending reload even
    // if its own answer is empty.
    _reloadIfNeeded();

    pst::PSTBulletinSet result;
    std::vector<std::string> addedIDs;
    // Missing parameters mean a limit of 0, and the answer below is then empty.
    const uint64_t limit = parameters ? parameters->maximumCount : 0;
    const Date since = parameters && parameters->sinceDate ? *parameters->sinceDate : pst::kPSTDistantPast;
    // One common bit is enough: destination 8 has bit 3 and passes, while destination 1 has only
    // bit 0 and gets an empty set.
    if (!parameters || (parameters->publisherDestination & kReminderDestinations) == 0) return result;

    // The limit is shared by the three sources, so their order sets their priority: alerts, closed
    // bulletins, list notifications. With a limit of 3, two alerts and two closed bulletins, both
    // alerts and one closed bulletin go out and no list notification does.
    auto consider = [&](const BulletinRequestPtr& bulletin) -> bool {
        if (result.size() >= limit) return false;
        if (!_shouldIncludeBulletin(bulletin, since, addedIDs)) return false;
        pst::PSTBulletinSetAdd(result, bulletin);
        addedIDs.push_back(bulletin->recordID);
        return true;
    };

    for (const auto& alert : alerts()) consider(alert);
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Added {} alerts.", result.size());

    std::vector<BulletinRequestPtr> closed;
    // The record is copied out first, so the queue is not held while the bulletins are examined.
    closedQueue_->sync([&] {
        for (const auto& [recordID, bulletin] : closedBulletins_) closed.push_back(bulletin);
    });
    long addedClosed = 0;
    for (const auto& bulletin : closed) addedClosed += consider(bulletin) ? 1 : 0;
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Added {} closed alerts.", addedClosed);

    long addedListNotifications = 0;
    for (const auto& bulletin : _reminderListNotifications()) addedListNotifications += consider(bulletin) ? 1 : 0;
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Added {} reminder list notifications.", addedListNotifications);
    return result;
}

// ---- closed bulletins and clearing ----

void AGXPSTReminderProvider::bulletinClosed(const BulletinRequestPtr& bulletin) {
    // The closed record is keyed by record ID, so a bulletin without one cannot be kept and is
    // only logged.
    if (!bulletin || bulletin->recordID.empty()) {
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "bulletin closed with no record ID - {} {}", bulletin ? bulletin->description() : "(null)",
                "(null)");
        return;
    }
    const std::string recordID = bulletin->recordID;
    // Closing a bulletin keeps it in the record, from which bulletinsWithRequestParameters goes on
    // serving it until it expires or is cleared. A second one with the same ID takes the first
    // one's place.
    closedQueue_->sync([&] { closedBulletins_[recordID] = bulletin; });
    auto weak = weakSelf<AGXPSTReminderProvider>();
    // Takes over from whatever expiry action the bulletin had. The weak pointer matters because
    // the provider's record holds the bulletin and the bulletin holds this block.
    bulletin->expireAction = pst::PSTAction::actionWithCallblock([weak, recordID] {
        auto self = weak.lock();
        if (!self) return;
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Alert expired: {}.", recordID);
        self->closedQueue_->sync([&] { self->closedBulletins_.erase(recordID); });
        // Follows the erase, so that the request it brings about no longer finds the expired
        // bulletin, and lies outside the sync, since answering enters closedQueue_ again.
        pst::PSTDataProviderInvalidateBulletins(*self);
    });
}

void AGXPSTReminderProvider::clearAllAlerts() {
    AGXPSTDataProvider::clearAllAlerts();
    // Without this the closed bulletins would be served again at the next request, as they are
    // kept apart from the base's alerts.
    closedQueue_->sync([&] { closedBulletins_.clear(); });
}

Value AGXPSTReminderProvider::clearedInfoForBulletins(const std::vector<BulletinRequestPtr>& bulletins,
                                                      const Value& lastClearedInfo) {
    // The server's bulletins are matched by record ID and not by pointer, since they need not be
    // the same objects as those held here.
    std::set<std::string> clearedIDs;
    for (const auto& bulletin : bulletins) {
        if (bulletin && !bulletin->recordID.empty()) clearedIDs.insert(bulletin->recordID);
    }

    // The base's alerts among them: acknowledged (refiring ones left to refire) and forgotten.
    std::vector<BulletinRequestPtr> clearedAlerts;
    for (const auto& alert : alerts()) {
        if (alert && clearedIDs.count(alert->recordID)) clearedAlerts.push_back(alert);
    }
    acknowledgeAlertsIncludeRefiringAlerts(clearedAlerts, false);
    removeAlerts(clearedAlerts);

    std::vector<BulletinRequestPtr> closed;
    closedQueue_->sync([&] {
        for (const auto& [recordID, bulletin] : closedBulletins_) closed.push_back(bulletin);
    });
    std::vector<std::string> clearedClosedIDs;
    for (const auto& bulletin : closed) {
        if (clearedIDs.count(bulletin->recordID)) clearedClosedIDs.push_back(bulletin->recordID);
    }
    // Erasing by key does no harm if an entry has expired since the copy was made.
    closedQueue_->sync([&] {
        for (const auto& recordID : clearedClosedIDs) closedBulletins_.erase(recordID);
    });

    StorePtr store;
    // The store is fetched only when a list bulletin needs it and is then reused, so clearing
    // nothing but reminder alerts does not ask for it here.
    auto storeOnce = [&]() -> const StorePtr& {
        if (!store) store = eventStore();
        return store;
    };
    std::vector<std::shared_ptr<cal::CalCalendar>> invitations;
    std::vector<std::shared_ptr<cal::CalNotification>> replies;
    for (const auto& bulletin : bulletins) {
        if (!bulletin || bulletin->recordID.empty()) continue;
        // What is cleared has to be settled in the database too, or the monitor would go on
        // listing it. An invitation's record ID is used as the external URI of its calendar, and a
        // reply's as the URL of its object ID.
        if (bulletin->sectionSubtype == kAGXReminderListInvitationSubtype) {
            if (!storeOnce()) continue;
            if (auto calendar = store->calendarWithExternalURI(bulletin->recordID)) invitations.push_back(calendar);
        } else if (bulletin->sectionSubtype == kAGXReminderListInviteReplySubtype) {
            // A record ID that is no object URL is skipped; so is an object that turns out not to
            // be a notification.
            auto objectID = cal::CalObjectID::objectIDWithURL(bulletin->recordID);
            if (!objectID || !storeOnce()) continue;
            if (auto reply = std::dynamic_pointer_cast<cal::CalNotification>(store->publicObjectWithObjectID(*objectID))) {
                replies.push_back(reply);
            }
        }
    }
    if (!invitations.empty()) {
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Marking {} shared reminder list invitations as read.", invitations.size());
        // The store is set here, because an invitation gets into the list only after storeOnce has
        // returned one. A failure is logged and the clearing goes on; the same holds for the
        // replies below.
        if (auto status = store->hideCalendarsFromNotificationCenter(invitations); !status) {
            TSVNLog(kTSVNLogError, TSVNReminderProviderLogFacility, "Error marking calendars as read: {}", status.error().description());
        }
    }
    if (!replies.empty()) {
        TSVNLog(kTSVNLogError, TSVNReminderProviderLogFacility, "Deleting {} invite replies.", replies.size());
        if (auto status = store->removeInviteReplyNotifications(replies); !status) {
            TSVNLog(kTSVNLogError, TSVNReminderProviderLogFacility, "Error removing invite reply notifications: {}", status.error().description());
        }
    }
    return AGXPSTDataProvider::clearedInfoForBulletins(bulletins, lastClearedInfo);
}

// ---- reload, store changes, badge, first unlock ----

void AGXPSTReminderProvider::_reload() {
    // Goes through the loader queue, so the invalidation comes after the loads already waiting
    // there and the caller is not held up by it.
    auto weak = weakSelf<AGXPSTReminderProvider>();
    loaderQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "invalidating bulletins");
        pst::PSTDataProviderInvalidateBulletins(*self);
    });
}

void AGXPSTReminderProvider::_reloadIfNeeded() {
    // exchange reads and clears the flag in one step, so of several requests arriving together
    // only one starts the reload.
    if (needsReload_.exchange(false)) _reload();
}

void AGXPSTReminderProvider::databaseChanged(const StorePtr& eventStore) {
    // The monitor is asked to reload first; if its notifications have changed, the shared-list
    // bulletins follow through its own notifications, apart from the general invalidation below.
    notificationMonitor_->attemptReload();
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "database changed");
    _reload();
    if (cal::CalFeatureSet::quickActionsSupported()) publishQuickActions(eventStore);
    auto weak = weakSelf<AGXPSTReminderProvider>();
    // The block holds the store that was passed in, so it stays alive until the count has run.
    loaderQueue_->async([weak, eventStore] {
        if (auto self = weak.lock()) self->_updateBadgeCount(eventStore);
    });
}

void AGXPSTReminderProvider::_updateBadgeCount(const StorePtr& eventStore) {
    // sync makes the caller wait and keeps two counts from overlapping, so each badge is set from
    // a finished count. A null store sets the badge to 0.
    badgeCountQueue_->sync([&] {
        int64_t count = 0;
        if (eventStore) {
            const double now = cal::CalSimulatedDateForNow();
            const auto predicate = eventStore->predicateForIncompleteRemindersWithDueDateStarting(std::nullopt, now, std::nullopt);
            // Due-date order: the overdue ones come first, the walk stops at the first that is not.
            for (const auto& reminder : eventStore->remindersMatchingPredicate(predicate, cal::kCalReminderSortOrderDueDateAscending)) {
                // A reminder without a usable due date is passed over and does not end the walk,
                // since it says nothing about those after it.
                if (!reminder->dueDateComponents()) continue;
                const auto due = reminder->dueDateComponents()->date();
                if (!due) continue;
                // Due strictly before now counts. With now at 1000 and due times of 400, 900, 1000
                // and 1500 the walk stops at 1000 and the badge is 2. Stopping early is right only
                // because of the ascending order asked for above.
                if (*due < now) ++count;
                else break;
            }
        }
        pst::PSTDataProviderSetApplicationBadge(*this, count);
    });
}

void AGXPSTReminderProvider::firstUnlock() {
    auto weak = weakSelf<AGXPSTReminderProvider>();
    // Refreshes the alerts from the store on the database queue. The base's firstUnlock below is
    // called without waiting for it, so nothing there may count on the refreshed values.
    databaseQueue()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        const StorePtr store = self->eventStore();
        for (const auto& request : self->alerts()) {
            auto reminder = AGXPSTDataProvider::reminderForBulletinRequest(request, store);
            // An alert whose reminder cannot be found keeps the content it had.
            if (!reminder) continue;
            self->_updateBulletinRequest(request, reminder);
            pst::PSTDataProviderModifyBulletin(*self, request);
        }
    });
    AGXPSTDataProvider::firstUnlock();
}

// ---- fired alarms, expiry, location alerts ----

void AGXPSTReminderProvider::alarmsDidFire(const std::vector<AGXCalendarItemAlertInfoPtr>& alertInfos) {
    // Posts one notification per batch, at the first alert that belongs to a reminder and has no
    // location; the return below ends the walk even if posting failed. Batches with only location
    // alerts or other items post nothing.
    const auto scheme = entityScheme();
    for (const auto& info : alertInfos) {
        if (!info || !scheme || cal::CalURLScheme(info->entityID()) != *scheme) continue;
        if (info->location() && !info->location()->empty()) continue;
        if (auto posted = kestros::notify::DistributedCenter::defaultCenter().post(kAGXRemindersDateAlarmFiredNotification);
            !posted) {
            TSVNLog(kTSVNLogError, TSVNReminderProviderLogFacility, "Could not post {}: {}", kAGXRemindersDateAlarmFiredNotification,
                    posted.error().description());
        }
        return;
    }
}

// An alert expires one day after its due time or after now, whichever is later.
Date AGXPSTReminderProvider::expirationDateForAlertInfo(const AGXCalendarItemAlertInfoPtr& alertInfo) {
    const double wallNow = kestros::time::absoluteTime();
    const double calendarNow = cal::CalSimulatedDateForNow();
    double base = wallNow;
    if (alertInfo && alertInfo->eventDate()) {
        // The due time moved onto the wall clock.
        const double shifted = wallNow + (*alertInfo->eventDate() - calendarNow);
        // With the wall clock at 10000, the calendar's clock at 4000 and an event at 4600, the due
        // time lies 600 seconds ahead and moves to 10600. An event at 3900 would move to 9900,
        // which is past, so the day counts from 10000.
        if (shifted >= wallNow) base = shifted;
    }
    // The day is added as a calendar day in the event's own zone, or in the calendar's zone if it
    // has none, and not as a fixed 86400 seconds.
    const auto zone = alertInfo && alertInfo->eventTimeZone() ? *alertInfo->eventTimeZone() : cal::CalCalendarTimeZone();
    cal::DateComponents oneDay;
    oneDay.year = 0;
    oneDay.month = 0;
    oneDay.day = 1;
    oneDay.hour = 0;
    oneDay.minute = 0;
    oneDay.second = 0;
    return cal::GregorianCalendar(zone).dateByAddingComponents(oneDay, base);
}

// Two permissions have to hold together: the Reminders app's own status, compared by its numeric
// value, and that of the bundle that handles location alarms, which must be exactly
// AuthorizedAlways.
bool AGXPSTReminderProvider::allowsLocationAlerts() {
    using kestros::location::AuthorizationStatus;
    const auto app = kestros::location::LocationManager::authorizationStatus(kAGXRemindersBundleIdentifier);
    const auto alarms = kestros::location::authorizationStatusForBundlePath(cal::kCalLocationAlarmBundlePath);
    return static_cast<int>(app) > 2 && alarms == AuthorizationStatus::AuthorizedAlways;
}

// ---- the remind-me-later message ----

void AGXPSTReminderProvider::receiveMessageWithName(const std::string& name, const Value& userInfo) {
    // The user info names the caller: only its size reaches the log.
    TSVNLog(kTSVNLogInfo, TSVNReminderProviderLogFacility, "Received message: {} userInfo: {}", name,
            userInfo.isDictionary() ? fmt::format("<{} entries>", userInfo.size()) : std::string("(null)"));
    // Other messages are logged and dropped, so their user info is not parsed.
    if (name != kestros::dwx::kDWXRemindMeLaterPostrelMessageName) return;
    _handleDeclineAndRemindMessageWithUserInfo(AGXRemindMeLaterMessage::from(userInfo));
}

void AGXPSTReminderProvider::_handleDeclineAndRemindMessageWithUserInfo(const AGXRemindMeLaterMessage& message) {
    BulletinRequestPtr request;
    if (message.isWhenILeave) {
        request = pst::PSTBulletinRequest::create();
        request->sectionID = sectionIdentifier();
        request->publisherBulletinID = kAGXWhenILeaveBulletinIdentifier;
        request->recordID = kAGXWhenILeaveBulletinIdentifier;
        const std::string caller = message.caller.value_or("");
        std::optional<std::string> title;
        if (message.callBackFormatString) title = AGXFormatCallBackTitle(*message.callBackFormatString, caller);
        if (!title) {
            TSVNLog(kTSVNLogWarning, TSVNReminderProviderLogFacility, "Remind-me-later title template refused; using the fixed format.");
            // The localised format goes through the same strict check as the message's own. Should
            // it fail too, the title is the bare caller, which is empty if none was given.
            title = AGXFormatCallBackTitle(localizedString(kCallBackTitleFallbackKey), caller);
        }
        request->title = title ? *title : caller;
        request->message = message.whenILeaveString.value_or("");
        request->defaultAction = pst::PSTLaunchAction::launchActionWithBundleID(kAGXRemindersBundleIdentifier, [] {});
        request->recencyDate = kestros::time::absoluteTime();
    } else if (message.reminderIdentifier) {
        const StorePtr store = eventStore();
        // The identifier may belong to no item or to one that is not a reminder; the cast turns
        // both into null, which is logged below and posts nothing.
        auto reminder = store ? std::dynamic_pointer_cast<cal::CalReminder>(store->calendarItemWithIdentifier(*message.reminderIdentifier))
                              : nullptr;
        if (!reminder) {
            TSVNLog(kTSVNLogWarning, TSVNReminderProviderLogFacility, "Could not get reminder with identifier \"{}\" from event store!",
                    *message.reminderIdentifier);
        } else if ((request = _bulletinRequestForReminder(reminder))) {
            // hasAlarms is tested before front(), which must not be called on an empty list. Only
            // the first alarm is looked at: if it has a location, the message's location text
            // replaces the reminder's notes, even when that text is missing and so empty.
            if (reminder->hasAlarms() && reminder->alarms().front() && reminder->alarms().front()->structuredLocation()) {
                request->message = message.locationText.value_or("");
            }
            request->expirationDate = std::nullopt;
            request->expireAction = nullptr;
        }
    }
    // Covers a message with nothing to show, a reminder that was not found and one without an
    // identity, for which _bulletinRequestForReminder gives null.
    if (!request) return;
    request->expirationEvents = 1;
    pst::PSTDataProviderAddBulletinToLockScreen(*this, request);
}

}  // namespace peltocalendar
