// One open calendar store: look-ups answering snapshot objects, predicates, the alarm-occurrence
// query and the saves.

#include <algorithm>
#include <cmath>

#include "CalendarDatabaseInternal.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/log/Log.h"

namespace kestros::calendar {

namespace {

using State = CalDatabase::State;

Error storeError(int64_t code, std::string text) {
    return Error(kCalStoreErrorDomain, code, std::move(text));
}

const char* kindKey(const CalCalendarItem& item) {
    return item.isReminder() ? kCalChangesRemindersKey : kCalChangesEventsKey;
}

// An absent set means no filter, while a present but empty set matches nothing. An item without a
// calendar fails in both cases, so callers can read the identifier here without a null check of
// their own.
bool inCalendars(const CalCalendarItem& item, const std::optional<std::set<std::string>>& ids) {
    if (!item.calendar()) return false;
    return !ids || ids->count(item.calendar()->calendarIdentifier()) != 0;
}

// The item's calendar is in the state (not a stub for a missing one).
bool hasLiveCalendar(const State& st, const CalCalendarItem& item) {
    return item.calendar() && st.calendar(item.calendar()->calendarIdentifier()) != nullptr;
}

// Notifications tied to an event follow its invitation status: seen hides them, answered ends them.
void applyInvitationTie(State& st, CalChangeList& changes, const std::string& eventIdentifier, int64_t status) {
    // The empty identifier is turned away first, because notifications that carry no event
    // identifier would otherwise all compare equal to it and be hidden or erased together.
    if (eventIdentifier.empty() || status == kCalInvitationStatusNew) return;
    for (auto it = st.notifications.begin(); it != st.notifications.end();) {
        const auto& n = *it;
        // This relies on the numeric order of the type constants: types up to
        // kCalNotificationTypeInvitationCancelled follow the event, and higher ones are left alone
        // even when they name the same event. A new type's number decides which side it falls on.
        if (n->eventIdentifier() != eventIdentifier || n->type() > kCalNotificationTypeInvitationCancelled) {
            ++it;
            continue;
        }
        // The row is copied out before the erase below, since n refers to the element that erase
        // destroys. The erase returns the next position, so that branch goes on without advancing
        // the iterator.
        const int32_t row = n->objectID().rowID;
        if (status == kCalInvitationStatusNone) {
            it = st.notifications.erase(it);
            changes.emplace_back(kCalChangesNotificationsKey, row);
            continue;
        }
        if (!n->hiddenFromNotificationCenter()) {
            // The entry is swapped for a changed copy instead of being edited in place, so a
            // reader that still holds the old object sees no change. The other methods here that
            // change stored objects follow the same pattern.
            auto hidden = CalObjectAccess::copy(*n);
            hidden->setHiddenFromNotificationCenter(true);
            *it = hidden;
            changes.emplace_back(kCalChangesNotificationsKey, row);
        }
        ++it;
    }
}

// Finds the first local source or appends one, so calling it twice in a transaction yields the
// same source and one change record. It must run inside a transaction, as it may use up a source
// row number and alter the state.
std::shared_ptr<CalSource> ensureLocalSource(State& st, CalChangeList& changes) {
    for (const auto& s : st.sources)
        if (s->sourceType() == kCalSourceTypeLocal) return s;
    auto s = CalObjectAccess::newSource();
    s->setSourceIdentifier("local");
    s->setTitle("On My Watch");
    s->setSourceType(kCalSourceTypeLocal);
    const int32_t row = st.next.source++;
    CalObjectAccess::setObjectID(*s, CalObjectID{kCalEntityKindSource, row});
    st.sources.push_back(s);
    changes.emplace_back(kCalChangesSourcesKey, row);
    return s;
}

}  // namespace

// Holds the work queued by the save and remove methods until commit() takes it. The mutex guards
// the time zone and both queues. The queues need not be equally long: a save adds to both, a
// removal to pending alone, but afterCommit gains an entry only together with one in pending.
struct CalStore::Impl {
    mutable std::mutex mutex;
    std::string timeZone;
    std::vector<std::function<Status(State&, CalChangeList&)>> pending;
    std::vector<std::function<void()>> afterCommit;
};

// ---------------------------------------------------------------------------------------------
// Creation.

CalStore::CalStore(std::shared_ptr<CalDatabase> database)
    : database_(std::move(database)), impl_(std::make_unique<Impl>()) {
    impl_->timeZone = CalCalendarTimeZone().name();
}

// Takes back the registration made in create(). The body runs before the members are destroyed, so
// database_ is still usable here.
CalStore::~CalStore() {
    database_->impl().removeStore(this);
}

std::shared_ptr<CalStore> CalStore::create() {
    return create(CalDatabase::shared());
}

// A null database selects the shared one. A failed reload is logged and not returned, so the
// caller still gets a store, working on the data already in memory. The store must be owned by a
// shared_ptr, because the look-ups and saves call shared_from_this().
std::shared_ptr<CalStore> CalStore::create(std::shared_ptr<CalDatabase> database) {
    if (!database) database = CalDatabase::shared();
    // A new instance sees what another writer saved even when its notification was missed.
    if (auto r = database->impl().reloadIfChanged(false); !r)
        KESTROS_LOG(log::kNotice, "CalStore: keeping the data in memory: {}", r.error().description());
    auto store = std::shared_ptr<CalStore>(new CalStore(database));
    database->impl().addStore(store);
    return store;
}

// Returns a copy made under the lock, since setTimeZone() may replace the string from another
// thread.
std::string CalStore::timeZone() const {
    std::lock_guard l(impl_->mutex);
    return impl_->timeZone;
}

void CalStore::setTimeZone(std::string name) {
    std::lock_guard l(impl_->mutex);
    impl_->timeZone = std::move(name);
}

int32_t CalStore::sequenceNumber() const {
    return database_->impl().snapshot()->sequence;
}

// An empty optional means nothing changed after the given sequence number, which includes a number
// equal to or above the current one. Otherwise the result groups row numbers by kind, and the sets
// drop repeats: a row changed three times is listed once.
std::optional<CalChanges> CalStore::changesSinceSequenceNumber(int32_t sequence) const {
    auto st = database_->impl().snapshot();
    if (sequence >= st->sequence) return std::nullopt;
    CalChanges out;
    // The change log does not reach back this far, so the exact rows are unknown. With a floor of
    // 10, asking since 9 gives a truncated answer, while asking since 10 reads the log and picks
    // entries from 11 on.
    if (sequence < st->changesFloor) {
        out.truncated = true;
        // Indexing the map creates an entry with an empty set for each kind, so a caller that
        // walks the kinds finds them present and can reload each one in full.
        for (const char* key : {kCalChangesEventsKey, kCalChangesRemindersKey, kCalChangesAlarmsKey,
                                kCalChangesCalendarsKey, kCalChangesSourcesKey, kCalChangesNotificationsKey})
            out.rows[key];
        return out;
    }
    for (const auto& c : st->changes)
        if (c.sequence > sequence) out.rows[c.kind].insert(c.rowID);
    if (out.rows.empty()) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Copies handed out.

namespace {

// Builds the copies handed to callers and ties them to the store, so a caller can edit them
// without touching the snapshot. It keeps a reference to the state, not ownership, so the snapshot
// pointer it was made from must outlive it; the methods below hold that pointer in a local
// variable for this.
struct Out {
    const State& st;
    std::shared_ptr<CalStore> store;

    std::shared_ptr<CalSource> source(const CalSource& s) const {
        auto c = CalObjectAccess::copy(s);
        CalObjectAccess::setStore(*c, store);
        return c;
    }
    std::shared_ptr<CalCalendar> calendar(const CalCalendar& cal) const {
        auto c = CalObjectAccess::copy(cal);
        // The source is looked up by identifier in the same snapshot, so the copy shows the
        // source's current data. If the state lacks it, the calendar keeps a copy of the source it
        // was carrying, without a store set here.
        if (cal.source()) {
            if (const CalSource* s = st.source(cal.source()->sourceIdentifier()))
                c->setSource(source(*s));
            else
                c->setSource(CalObjectAccess::copy(*cal.source()));
        }
        CalObjectAccess::setStore(*c, store);
        return c;
    }
    std::shared_ptr<CalCalendarItem> item(const CalCalendarItem& i) const {
        auto c = CalObjectAccess::copy(i);
        // An item can still hold an older calendar object, because saveCalendar() replaces the
        // entry in the calendar list and does not touch the items. Looking the calendar up by
        // identifier gives the caller its current title and flags. A calendar missing from the
        // state is handed out as a plain copy.
        if (i.calendar()) {
            if (auto live = st.calendar(i.calendar()->calendarIdentifier()))
                c->setCalendar(calendar(**live));
            else
                c->setCalendar(CalObjectAccess::copy(*i.calendar()));
        }
        CalObjectAccess::setStore(*c, store);
        for (const auto& a : c->alarms()) CalObjectAccess::setStore(*a, store);
        return c;
    }
    std::shared_ptr<CalNotification> notification(const CalNotification& n) const {
        auto c = CalObjectAccess::copy(n);
        // The copy starts with the fields stored in the notification. If its event cannot be
        // found, or the identifier belongs to a reminder, those stored fields stay as they are.
        CalObjectAccess::setStore(*c, store);
        // An invitation shows its event as it is now.
        if (n.isEventInvitation() && !n.eventIdentifier().empty())
            if (auto e = st.itemWithIdentifier(n.eventIdentifier()))
                if (auto ev = std::dynamic_pointer_cast<const CalEvent>(*e)) {
                    c->setTitle(ev->title());
                    c->setStartDate(ev->startDate());
                    c->setEndDate(ev->endDate());
                    c->setAllDay(ev->isAllDay());
                    c->setLocation(ev->location());
                    c->setStatus(ev->status());
                }
        return c;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sources and calendars.

std::vector<std::shared_ptr<CalSource>> CalStore::sources() const {
    auto st = database_->impl().snapshot();
    // The method is const but the copies hold a non-const store pointer, hence the cast. The same
    // construction recurs in the other look-ups.
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    std::vector<std::shared_ptr<CalSource>> list;
    for (const auto& s : st->sources) list.push_back(out.source(*s));
    return list;
}

std::shared_ptr<CalSource> CalStore::sourceWithIdentifier(std::string_view identifier) const {
    auto st = database_->impl().snapshot();
    const CalSource* s = st->source(identifier);
    if (!s) return nullptr;
    return Out{*st, std::const_pointer_cast<CalStore>(shared_from_this())}.source(*s);
}

// A plain read comes first, so the usual case needs no transaction. Only when no local source is
// found does it open one, and ensureLocalSource() then searches again in the transaction's state,
// so a source that appeared in between is reused.
std::shared_ptr<CalSource> CalStore::localSource() const {
    for (auto& s : sources())
        if (s->sourceType() == kCalSourceTypeLocal) return s;
    std::string identifier;
    auto st = database_->impl().transact([&](State& state, CalChangeList& changes) {
        identifier = ensureLocalSource(state, changes)->sourceIdentifier();
        return Status();
    });
    if (!st) {
        KESTROS_LOG(log::kErr, "CalStore: cannot create the local source: {}", st.error().description());
        return nullptr;
    }
    // Read back through a new snapshot so that the caller gets a copy tied to this store, not the
    // object held in the state. This can give null if the source was removed after the
    // transaction.
    return sourceWithIdentifier(identifier);
}

std::vector<std::shared_ptr<CalCalendar>> CalStore::calendarsForEntityType(int64_t entityType) const {
    auto st = database_->impl().snapshot();
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    std::vector<std::shared_ptr<CalCalendar>> list;
    for (const auto& c : st->calendars)
        if (c->entityType() == entityType) list.push_back(out.calendar(*c));
    return list;
}

// Narrows the list to calendars that can take new items: read-only ones are dropped, and so are
// those that still stand as a sharing invitation, even if they allow changes.
std::vector<std::shared_ptr<CalCalendar>> CalStore::readWriteCalendarsForEntityType(int64_t entityType) const {
    auto list = calendarsForEntityType(entityType);
    std::erase_if(list, [](const auto& c) { return !c->allowsContentModifications() || c->sharingInvitation(); });
    return list;
}

std::vector<std::shared_ptr<CalCalendar>> CalStore::sharedCalendarInvitationsForEntityTypes(int mask) const {
    auto st = database_->impl().snapshot();
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    std::vector<std::shared_ptr<CalCalendar>> list;
    // Here the types are tested as a bit mask against what the calendar allows, unlike
    // calendarsForEntityType(), which compares one exact type. A calendar matches when at least
    // one bit is shared, and a mask of 0 matches none.
    for (const auto& c : st->calendars)
        if (c->sharingInvitation() && (c->allowedEntityTypes() & mask)) list.push_back(out.calendar(*c));
    return list;
}

std::shared_ptr<CalCalendar> CalStore::calendarWithIdentifier(std::string_view identifier) const {
    auto st = database_->impl().snapshot();
    auto c = st->calendar(identifier);
    if (!c) return nullptr;
    return Out{*st, std::const_pointer_cast<CalStore>(shared_from_this())}.calendar(**c);
}

std::shared_ptr<CalCalendar> CalStore::calendarWithExternalURI(std::string_view uri) const {
    // Without this check an empty URI would match the first calendar that has no external URI.
    if (uri.empty()) return nullptr;
    auto st = database_->impl().snapshot();
    for (const auto& c : st->calendars)
        if (c->externalURI() == uri) return Out{*st, std::const_pointer_cast<CalStore>(shared_from_this())}.calendar(*c);
    return nullptr;
}

namespace {

// The default calendar of an entity type: the one the file names, else the first writable one,
// else, for events, a new local one (a device always has somewhere to put a new event; a device
// without reminder lists has no default list, and whoever needs one makes it).
std::string defaultCalendarIdentifier(CalDatabase& db, int64_t entityType) {
    // The named calendar is accepted on its entity type alone. The fallback is stricter: the first
    // calendar in list order that is writable, is not a sharing invitation and is not the birthday
    // calendar. An empty result means there is no candidate.
    auto pick = [entityType](const State& st) -> std::string {
        const std::string& named = entityType == kEntityTypeEvent ? st.defaultEventCalendar : st.defaultReminderCalendar;
        if (auto c = st.calendar(named); c && (*c)->entityType() == entityType) return named;
        for (const auto& c : st.calendars)
            if (c->entityType() == entityType && c->allowsContentModifications() && !c->sharingInvitation() &&
                c->type() != kCalendarTypeBirthday)
                return c->calendarIdentifier();
        return {};
    };
    // For reminders an empty result is returned at once. For events an empty result leads to the
    // transaction below, so a look-up of the default event calendar can write to the database.
    if (auto id = pick(*db.impl().snapshot()); !id.empty() || entityType != kEntityTypeEvent) return id;
    std::string made;
    auto st = db.impl().transact([&](State& state, CalChangeList& changes) {
        // The choice is made again on the transaction's state, which may be newer than the
        // snapshot read above. If a calendar has turned up since, it is used and nothing is
        // created.
        made = pick(state);
        if (!made.empty()) return Status();
        auto source = ensureLocalSource(state, changes);
        auto cal = CalCalendar::create(entityType);
        cal->setTitle("Calendar");
        cal->setSource(source);
        const int32_t row = state.next.calendar++;
        CalObjectAccess::setObjectID(*cal, CalObjectID{kCalEntityKindCalendar, row});
        made = cal->calendarIdentifier();
        state.calendars.push_back(cal);
        // Recording the new calendar as the named default lets the first test in pick find it on
        // later calls.
        state.defaultEventCalendar = made;
        changes.emplace_back(kCalChangesCalendarsKey, row);
        return Status();
    });
    if (!st) {
        KESTROS_LOG(log::kErr, "CalStore: cannot create a default calendar: {}", st.error().description());
        return {};
    }
    return made;
}

}  // namespace

std::shared_ptr<CalCalendar> CalStore::defaultCalendarForNewEvents() const {
    auto id = defaultCalendarIdentifier(*database_, kEntityTypeEvent);
    return id.empty() ? nullptr : calendarWithIdentifier(id);
}

std::shared_ptr<CalCalendar> CalStore::defaultCalendarForNewReminders() const {
    auto id = defaultCalendarIdentifier(*database_, kEntityTypeReminder);
    return id.empty() ? nullptr : calendarWithIdentifier(id);
}

Result<std::shared_ptr<CalCalendar>> CalStore::defaultReminderListCreatingIfMissing(std::string_view title, bool* created) {
    // Cleared before anything can fail, so an error return also leaves the flag false. It becomes
    // true only at the end, when the new list has been read back.
    if (created) *created = false;
    // Stricter than the test in defaultCalendarIdentifier(): the list's source must also be in the
    // state, be enabled and allow tasks. The source is read from the state by identifier, so its
    // current settings count and not those in the object the calendar holds. A list without a
    // source is not usable.
    auto usable = [](const State& st, const CalCalendar& c) {
        if (c.entityType() != kEntityTypeReminder || !c.allowsContentModifications() || c.sharingInvitation()) return false;
        const CalSource* s = c.source() ? st.source(c.source()->sourceIdentifier()) : nullptr;
        return s && s->isEnabled() && s->constraints().allowsTasks;
    };
    std::string identifier;
    bool made = false;
    // The look-up runs again inside the transaction, on the file's latest data: a list another
    // writer made meanwhile is found, not doubled.
    auto st = database_->impl().transact([&](State& state, CalChangeList& changes) -> Status {
        identifier.clear();
        made = false;
        // The named default is tried before the others, but it has to pass the same test. If it
        // is, say, in a disabled source, the loop below picks the first usable list in stored
        // order instead.
        if (auto c = state.calendar(state.defaultReminderCalendar); c && usable(state, **c)) {
            identifier = state.defaultReminderCalendar;
            return Status();
        }
        for (const auto& c : state.calendars)
            if (usable(state, *c)) {
                identifier = c->calendarIdentifier();
                return Status();
            }
        auto source = ensureLocalSource(state, changes);
        auto list = CalCalendar::create(kEntityTypeReminder);
        list->setTitle(std::string(title));
        list->setSource(source);
        const int32_t row = state.next.calendar++;
        CalObjectAccess::setObjectID(*list, CalObjectID{kCalEntityKindCalendar, row});
        identifier = list->calendarIdentifier();
        state.calendars.push_back(list);
        changes.emplace_back(kCalChangesCalendarsKey, row);
        made = true;
        return Status();
    });
    if (!st) return st.error();
    // The transaction has ended, so another writer can delete the list before this read. That case
    // is reported as not found instead of returning a null list as success.
    auto list = calendarWithIdentifier(identifier);
    if (!list) return storeError(kCalStoreErrorNotFound, "The reminder list was removed meanwhile.");
    if (created) *created = made;
    return list;
}

// ---------------------------------------------------------------------------------------------
// Items.

std::shared_ptr<CalCalendarItem> CalStore::calendarItemWithIdentifier(std::string_view uniqueIdentifier) const {
    auto st = database_->impl().snapshot();
    auto i = st->itemWithIdentifier(uniqueIdentifier);
    if (!i) return nullptr;
    return Out{*st, std::const_pointer_cast<CalStore>(shared_from_this())}.item(**i);
}

std::vector<std::shared_ptr<CalCalendarItem>> CalStore::calendarItemsWithExternalIdentifier(
    std::string_view externalIdentifier) const {
    std::vector<std::shared_ptr<CalCalendarItem>> list;
    if (externalIdentifier.empty()) return list;
    auto st = database_->impl().snapshot();
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    for (const auto& i : st->items)
        if (i->calendarItemExternalIdentifier() == externalIdentifier) list.push_back(out.item(*i));
    return list;
}

std::shared_ptr<CalEvent> CalStore::eventWithIdentifier(std::string_view uniqueIdentifier) const {
    // The cast yields null when the identifier belongs to a reminder, so the caller cannot tell
    // that case from an unknown identifier.
    return std::dynamic_pointer_cast<CalEvent>(calendarItemWithIdentifier(uniqueIdentifier));
}

// The event's identifier is parsed out of the URL, and a URL that does not parse under the event
// scheme gives null. With checkValid set, an event whose calendar is not in the state is treated
// as missing; without it, such an event is still returned.
std::shared_ptr<CalEvent> CalStore::_eventWithURI(std::string_view url, bool checkValid) const {
    auto id = CalIdentifierFromEntityURL(url, kCalEventURLScheme);
    if (!id) return nullptr;
    auto st = database_->impl().snapshot();
    auto i = st->itemWithIdentifier(*id);
    if (!i || !(*i)->isEvent()) return nullptr;
    if (checkValid && !hasLiveCalendar(*st, **i)) return nullptr;
    // The static cast holds because isEvent() was tested above and the item copy keeps the event
    // type.
    return std::static_pointer_cast<CalEvent>(Out{*st, std::const_pointer_cast<CalStore>(shared_from_this())}.item(**i));
}

std::shared_ptr<CalEvent> CalStore::occurrenceForURL(std::string_view url) const {
    return _eventWithURI(url, true);
}

std::shared_ptr<CalReminder> CalStore::reminderWithExternalURI(std::string_view url) const {
    auto id = CalIdentifierFromEntityURL(url, kCalReminderURLScheme);
    if (!id) return nullptr;
    auto st = database_->impl().snapshot();
    auto i = st->itemWithIdentifier(*id);
    if (!i || !(*i)->isReminder()) return nullptr;
    return std::static_pointer_cast<CalReminder>(Out{*st, std::const_pointer_cast<CalStore>(shared_from_this())}.item(**i));
}

// Row numbers are meaningful only together with the kind, so each kind searches its own list. A
// valid ID with no match, or of a kind not listed here, gives null.
std::shared_ptr<CalObject> CalStore::publicObjectWithObjectID(CalObjectID objectID) const {
    if (!objectID.isValid()) return nullptr;
    auto st = database_->impl().snapshot();
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    switch (objectID.entityType) {
        case kCalEntityKindCalendar:
            for (const auto& c : st->calendars)
                if (c->objectID().rowID == objectID.rowID) return out.calendar(*c);
            return nullptr;
        case kCalEntityKindEvent:
        case kCalEntityKindReminder:
            // Events and reminders draw rows from one counter, so the row finds a single item. The
            // kind is compared as well: if row 7 is a reminder, an event ID with row 7 gives null
            // and not the reminder.
            if (auto i = st->itemWithRow(objectID.rowID); i && (*i)->entityKind() == objectID.entityType)
                return out.item(**i);
            return nullptr;
        case kCalEntityKindAlarm:
            for (const auto& i : st->items)
                for (const auto& a : i->alarms())
                    if (a->objectID().rowID == objectID.rowID) {
                        auto c = CalObjectAccess::copy(*a);
                        // The alarm is handed out without its item object. The owner pointer is
                        // null and just the item's row number is kept, by which the item can be
                        // looked up.
                        CalObjectAccess::setOwner(*c, nullptr, i->objectID().rowID);
                        CalObjectAccess::setStore(*c, out.store);
                        return c;
                    }
            return nullptr;
        case kCalEntityKindSource:
            for (const auto& s : st->sources)
                if (s->objectID().rowID == objectID.rowID) return out.source(*s);
            return nullptr;
        case kCalEntityKindNotification:
            for (const auto& n : st->notifications)
                if (n->objectID().rowID == objectID.rowID) return out.notification(*n);
            return nullptr;
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Predicates and fetches.

namespace {

// Keeps the difference between no list and an empty one: no list means every calendar, while an
// empty list, or one of null pointers, becomes an empty set that matches nothing. Identifiers are
// stored, not objects, so the predicate does not depend on the caller's copies.
std::optional<std::set<std::string>> identifiersOf(const std::optional<std::vector<std::shared_ptr<CalCalendar>>>& calendars) {
    if (!calendars) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& c : *calendars)
        if (c) ids.insert(c->calendarIdentifier());
    return ids;
}

}  // namespace

CalPredicate CalStore::predicateForEventsWithStartDate(CalDate start, CalDate end,
                                                       std::optional<std::vector<std::shared_ptr<CalCalendar>>> calendars) const {
    return CalPredicate{CalPredicate::kEventsInRange, start, end, identifiersOf(calendars)};
}

CalPredicate CalStore::predicateForIncompleteRemindersWithDueDateStarting(
    std::optional<CalDate> start, CalDate end, std::optional<std::vector<std::shared_ptr<CalCalendar>>> calendars) const {
    // A missing start becomes minus infinity, so overdue reminders of whatever age pass the lower
    // bound without a special case in the fetch.
    return CalPredicate{CalPredicate::kIncompleteRemindersDue, start.value_or(-INFINITY), end, identifiersOf(calendars)};
}

std::vector<std::shared_ptr<CalEvent>> CalStore::eventsMatchingPredicate(const CalPredicate& p) const {
    std::vector<std::shared_ptr<CalEvent>> list;
    // Written as a negated comparison so that a NaN at either end also gives an empty list; a
    // plain endDate < startDate would let NaN through.
    if (p.kind != CalPredicate::kEventsInRange || !(p.endDate >= p.startDate)) return list;
    auto st = database_->impl().snapshot();
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    std::vector<const CalEvent*> found;
    for (const auto& i : st->items) {
        auto e = dynamic_cast<const CalEvent*>(i.get());
        if (!e || !hasLiveCalendar(*st, *e) || !inCalendars(*e, p.calendarIdentifiers)) continue;
        // An event that ends as the range starts is over; an instant event at the start is not.
        const bool overlaps = e->startDate() < p.endDate &&
                              (e->endDate() > p.startDate || (e->endDate() == e->startDate() && e->startDate() >= p.startDate));
        if (overlaps) found.push_back(e);
    }
    // Sorting is done on pointers into the snapshot, and the copies are made afterwards in the
    // final order. The row number breaks ties, so events with the same start come back in a stable
    // order from one fetch to the next.
    std::stable_sort(found.begin(), found.end(), [](const CalEvent* a, const CalEvent* b) {
        return a->startDate() != b->startDate() ? a->startDate() < b->startDate() : a->rowID() < b->rowID();
    });
    for (const CalEvent* e : found) list.push_back(std::static_pointer_cast<CalEvent>(out.item(*e)));
    return list;
}

// Accepts the reminder kinds of predicate; an event predicate gives an empty list. The date range
// applies to the incomplete-and-due kind alone, so for another kind completed reminders and those
// without a due date are returned too.
std::vector<std::shared_ptr<CalReminder>> CalStore::remindersMatchingPredicate(const CalPredicate& p, int sortOrder) const {
    std::vector<std::shared_ptr<CalReminder>> list;
    if (p.kind == CalPredicate::kEventsInRange) return list;
    if (p.kind == CalPredicate::kIncompleteRemindersDue && !(p.endDate >= p.startDate)) return list;
    auto st = database_->impl().snapshot();
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    std::vector<std::pair<double, const CalReminder*>> found;
    for (const auto& i : st->items) {
        auto r = dynamic_cast<const CalReminder*>(i.get());
        if (!r || !hasLiveCalendar(*st, *r) || !inCalendars(*r, p.calendarIdentifiers)) continue;
        auto due = r->dueDate();
        if (p.kind == CalPredicate::kIncompleteRemindersDue) {
            // Both ends are inclusive here, unlike the event query: with a range of 100 to 200,
            // reminders due at exactly 100 and exactly 200 both match. A reminder without a due
            // date cannot match.
            if (r->isCompleted() || !due || *due > p.endDate || *due < p.startDate) continue;
        }
        // Reminders without a due date get infinity as their sort key, which puts them after the
        // dated ones in ascending order. For another sort order the stored order is kept.
        found.emplace_back(due.value_or(INFINITY), r);
    }
    if (sortOrder == kCalReminderSortOrderDueDateAscending)
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second->rowID() < b.second->rowID();
        });
    for (const auto& [due, r] : found) list.push_back(std::static_pointer_cast<CalReminder>(out.item(*r)));
    return list;
}

// Computes fire times from the snapshot and stores nothing. Both ends of the range are inclusive,
// so two adjoining queries that share a boundary both report an alarm firing exactly on it.
std::vector<CalAlarmOccurrence> CalStore::alarmOccurrencesBetweenStartDate(
    CalDate start, CalDate end, const std::optional<std::set<std::string>>& calendarIdentifiers) const {
    std::vector<CalAlarmOccurrence> list;
    if (!(end >= start)) return list;
    auto st = database_->impl().snapshot();
    for (const auto& i : st->items) {
        if (!hasLiveCalendar(*st, *i) || !inCalendars(*i, calendarIdentifiers)) continue;
        std::optional<CalDate> ownerDate;
        if (auto e = dynamic_cast<const CalEvent*>(i.get())) {
            ownerDate = e->startDate();
        } else {
            // The stored items are events or reminders, so what is not an event is cast directly.
            // Completed reminders contribute no alarms, whereas an event's alarms are taken
            // regardless of its status.
            auto r = static_cast<const CalReminder*>(i.get());
            if (r->isCompleted()) continue;
            ownerDate = r->dueDate();
        }
        for (const auto& a : i->alarms()) {
            std::optional<CalDate> fire;
            // The order of the tests decides the result. An absolute date wins even if the alarm
            // also has a location. A relative offset is the last choice and needs an owner date:
            // an event starting at 10000 with an offset of -900 fires at 9100, while a reminder
            // without a due date has no time to count from and is skipped.
            if (a->absoluteDate())
                fire = a->absoluteDate();
            else if (a->structuredLocation() && a->proximity() != kCalAlarmProximityNone)
                fire = std::nullopt;  // a location alarm fires on arrival or departure, not at a time
            else if (ownerDate)
                fire = *ownerDate + a->relativeOffset();
            if (!fire || *fire < start || *fire > end) continue;
            CalAlarmOccurrence o;
            o.ownerURL = i->URL();
            o.ownerObjectID = i->objectID();
            // A reminder without a due date can still have an absolute alarm. The fire time then
            // stands in for the owner's date, so the field is filled in either case.
            o.ownerDate = ownerDate.value_or(*fire);
            o.ownerTimeZone = i->timeZone();
            o.alarmObjectID = a->objectID();
            o.fireDate = *fire;
            o.externalID = a->externalID();
            o.acknowledgedDate = a->acknowledgedDate();
            list.push_back(std::move(o));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const CalAlarmOccurrence& a, const CalAlarmOccurrence& b) {
        return a.fireDate != b.fireDate ? a.fireDate < b.fireDate : a.alarmObjectID.rowID < b.alarmObjectID.rowID;
    });
    return list;
}

void CalStore::alarmOccurrencesBetweenStartDateAsync(CalDate start, CalDate end,
                                                     std::optional<std::set<std::string>> calendarIdentifiers,
                                                     std::function<void(std::vector<CalAlarmOccurrence>)> completion) const {
    // The shared pointer captured by the task keeps the store alive until the query has run. The
    // filter is moved into the task, so it does not refer to the caller's data, and the completion
    // is called from the queue's task, not from the calling function.
    auto self = shared_from_this();
    dispatch::Queue::global()->async([self, start, end, ids = std::move(calendarIdentifiers),
                                      completion = std::move(completion)]() {
        completion(self->alarmOccurrencesBetweenStartDate(start, end, ids));
    });
}

// ---------------------------------------------------------------------------------------------
// Saves.

namespace {

// Carries the numbers assigned in saveItem() across the end of the transaction to adoptIDs(). The
// save closure and the after-commit closure share one instance through a shared_ptr.
struct SavedIDs {
    int32_t row = 0;
    std::vector<std::pair<int32_t, std::string>> alarms;  // row and external ID, in order
};

// Checks the item against the transaction's state, builds a separate copy with its rows filled in,
// records what differs from the stored version and puts the copy in the list last. The caller's
// object is only read; its new numbers reach it later through ids.
Status saveItem(State& st, CalChangeList& changes, const CalCalendarItem& given, SavedIDs& ids) {
    const bool reminder = given.isReminder();
    const int32_t kind = reminder ? kCalEntityKindReminder : kCalEntityKindEvent;
    if (!given.calendar()) return storeError(kCalStoreErrorNoCalendar, "The item has no calendar.");
    // The calendar is looked up by identifier in the state, and the type and write checks use that
    // entry. The caller's own calendar copy may be out of date, for instance on whether changes
    // are allowed.
    auto calendar = st.calendar(given.calendar()->calendarIdentifier());
    if (!calendar) return storeError(kCalStoreErrorNoCalendar, "The item's calendar is not in the store.");
    if ((*calendar)->entityType() != (reminder ? kEntityTypeReminder : kEntityTypeEvent))
        return storeError(kCalStoreErrorNoCalendar, "The calendar does not take items of this kind.");
    if (!(*calendar)->allowsContentModifications())
        return storeError(kCalStoreErrorReadOnlyCalendar, "The calendar is read-only.");
    if (auto e = dynamic_cast<const CalEvent*>(&given)) {
        // Infinite and NaN dates are refused together with an end before the start. An end equal
        // to the start passes, which is what makes instant events possible.
        if (!std::isfinite(e->startDate()) || !std::isfinite(e->endDate()) || e->endDate() < e->startDate())
            return storeError(kCalStoreErrorInvalidDates, "The event ends before it starts.");
    }
    if (given.uniqueIdentifier().empty()) return storeError(kCalStoreErrorInvalidObject, "The item has no identifier.");
    if (given.alarms().size() > kCalMaxAlarmsPerItem) return storeError(kCalStoreErrorInvalidObject, "Too many alarms.");

    auto item = CalObjectAccess::copy(given);
    item->setCalendar(*calendar);
    item->setOriginalItem(nullptr);  // not stored: the database keeps single occurrences

    std::shared_ptr<CalCalendarItem> old;
    // The list size serves as the mark for not found. With four items the index starts at 4 and
    // stays 4 if no row matches.
    size_t index = st.items.size();
    int32_t row = given.objectID().rowID;
    // A positive row means an update, and the item must still exist with the same kind; an item
    // deleted meanwhile is reported and not created again. A row of 0 or less means a new item,
    // which takes the next number.
    if (row > 0) {
        for (size_t k = 0; k < st.items.size(); ++k)
            if (st.items[k]->objectID().rowID == row) index = k;
        if (index == st.items.size() || st.items[index]->entityKind() != kind)
            return storeError(kCalStoreErrorNotFound, "The item is no longer in the store.");
        old = st.items[index];
    } else {
        row = st.next.item++;
    }
    // Identifiers are unique across events and reminders. The row comparison lets an updated item
    // keep its own identifier while a second item with the same one is refused.
    if (auto other = st.itemWithIdentifier(item->uniqueIdentifier()); other && (*other)->objectID().rowID != row)
        return storeError(kCalStoreErrorInvalidObject, "Another item has this identifier.");
    CalObjectAccess::setObjectID(*item, CalObjectID{kind, row});

    std::set<std::string> externalIDs;
    std::set<int32_t> oldRows;
    // Gathers the alarm rows the stored item already owns. For a new item the set stays empty, so
    // its alarms are all given new rows below.
    if (old)
        for (const auto& a : old->alarms()) oldRows.insert(a->objectID().rowID);
    for (auto& a : CalObjectAccess::alarms(*item)) {
        if (a->externalID().empty()) a->setExternalID(CalNewIdentifier());
        // Inserting fails for an external ID already seen, so an alarm added twice to the item is
        // caught here. Alarms without an ID got a new one just above and do not collide for being
        // blank.
        if (!externalIDs.insert(a->externalID()).second)
            return storeError(kCalStoreErrorInvalidObject, "Two alarms of the item are the same alarm.");
        int32_t arow = a->objectID().rowID;
        // An alarm row belongs to this item: one taken from another item becomes a new alarm here.
        if (arow <= 0 || !oldRows.count(arow)) {
            arow = st.next.alarm++;
            CalObjectAccess::setObjectID(*a, CalObjectID{kCalEntityKindAlarm, arow});
        }
        CalObjectAccess::setOwner(*a, item, row);
        // Entries are added in the order of the item's alarms, because adoptIDs() matches them to
        // the caller's alarms by position.
        ids.alarms.emplace_back(arow, a->externalID());
    }
    ids.row = row;
    // Runs after rows and external IDs have been filled in, so the check covers the item as it
    // would be stored.
    if (!CalItemIsStorable(*item))
        return storeError(kCalStoreErrorInvalidObject, "The item holds a value the calendar store cannot keep.");

    // Saving an unchanged item succeeds without a change record. The ids are already complete at
    // this point, so the caller's object is still brought up to date after the commit.
    if (old && CalSameItem(*old, *item)) return Status();
    changes.emplace_back(kindKey(*item), row);
    // Compares alarms by row. If the old item had rows 3 and 4 and the new one has a changed 4 and
    // a new 9, the loop records 4 and 9 and takes 4 out of the map; row 3 remains and is recorded
    // as removed.
    std::map<int32_t, const CalAlarm*> before;
    if (old)
        for (const auto& a : old->alarms()) before[a->objectID().rowID] = a.get();
    for (const auto& a : item->alarms()) {
        auto it = before.find(a->objectID().rowID);
        if (it == before.end() || !CalSameAlarm(*it->second, *a)) changes.emplace_back(kCalChangesAlarmsKey, a->objectID().rowID);
        if (it != before.end()) before.erase(it);
    }
    for (const auto& [arow, a] : before) changes.emplace_back(kCalChangesAlarmsKey, arow);

    if (auto e = std::dynamic_pointer_cast<const CalEvent>(item)) {
        // For a new event old is null, so the cast is null too and the tie is applied. For an
        // update it is applied only when the invitation status changed, so editing the title alone
        // leaves the notifications as they are.
        auto oldEvent = std::dynamic_pointer_cast<const CalEvent>(old);
        if (!oldEvent || oldEvent->invitationStatus() != e->invitationStatus())
            applyInvitationTie(st, changes, e->uniqueIdentifier(), e->invitationStatus());
    }
    if (old)
        st.items[index] = item;
    else
        st.items.push_back(item);
    return Status();
}

// Finds the item by row and kind; the other fields of the given object do not matter. An object
// that was not yet saved has no positive row and is reported as not found.
Status removeItem(State& st, CalChangeList& changes, const CalCalendarItem& given) {
    const int32_t row = given.objectID().rowID;
    auto it = std::find_if(st.items.begin(), st.items.end(), [&](const auto& i) {
        return i->objectID().rowID == row && i->entityKind() == given.entityKind();
    });
    if (row <= 0 || it == st.items.end()) return storeError(kCalStoreErrorNotFound, "The item is not in the store.");
    changes.emplace_back(kindKey(**it), row);
    for (const auto& a : (*it)->alarms()) changes.emplace_back(kCalChangesAlarmsKey, a->objectID().rowID);
    // The identifier is copied because the erase on the next line may destroy the item. Applying
    // the status for no open invitation then removes the invitation notifications that name it.
    const std::string uid = (*it)->uniqueIdentifier();
    st.items.erase(it);
    applyInvitationTie(st, changes, uid, kCalInvitationStatusNone);
    return Status();
}

// Gives the caller's object the row numbers and identifiers of its save.
void adoptIDs(const std::shared_ptr<CalCalendarItem>& item, const SavedIDs& ids, const std::shared_ptr<CalStore>& store) {
    CalObjectAccess::setObjectID(*item, CalObjectID{item->isReminder() ? kCalEntityKindReminder : kCalEntityKindEvent, ids.row});
    CalObjectAccess::setStore(*item, store);
    auto& alarms = CalObjectAccess::alarms(*item);
    // Matches by position and stops at the shorter list, so an alarm the caller added while the
    // commit was running is left without a row instead of being read past the end.
    for (size_t k = 0; k < alarms.size() && k < ids.alarms.size(); ++k) {
        CalObjectAccess::setObjectID(*alarms[k], CalObjectID{kCalEntityKindAlarm, ids.alarms[k].first});
        alarms[k]->setExternalID(ids.alarms[k].second);
        CalObjectAccess::setOwner(*alarms[k], item, ids.row);
        CalObjectAccess::setStore(*alarms[k], store);
    }
}

}  // namespace

// Queues the save; the item's checks in saveItem() run at commit. Without commitNow, success
// therefore means that the save was queued, not that the event is acceptable. The span is checked
// for its range and has no other effect, as stored items are single occurrences.
Status CalStore::saveEvent(const std::shared_ptr<CalEvent>& event, int span, bool commitNow) {
    if (!event) return storeError(kCalStoreErrorInvalidObject, "No event.");
    if (span < kCalSpanThisEvent || span > kCalSpanAllEvents) return storeError(kCalStoreErrorInvalidObject, "Unknown span.");
    auto self = shared_from_this();
    auto ids = std::make_shared<SavedIDs>();
    {
        // The lock lives in its own block because commit() takes the same mutex, and locking a
        // std::mutex twice in one thread is undefined behaviour. Both queues are filled under one
        // lock, so a commit on another thread cannot take the save without its after step.
        std::lock_guard l(impl_->mutex);
        // The closure holds the caller's object itself, not a copy. Edits made between this call
        // and the commit are therefore saved as well.
        impl_->pending.push_back([event, ids](State& st, CalChangeList& ch) { return saveItem(st, ch, *event, *ids); });
        // Holding self keeps the store alive while the step is queued. The queue belongs to the
        // store, so the reference ends when commit() or reset() drops the step.
        impl_->afterCommit.push_back([event, ids, self] { adoptIDs(event, *ids, self); });
    }
    return commitNow ? commit() : Status();
}

// No after step is queued, so the caller's object keeps its old row number after the removal.
// Saving it again is then treated as an update of a missing item and fails as not found.
Status CalStore::removeEvent(const std::shared_ptr<CalEvent>& event, int span, bool commitNow) {
    if (!event) return storeError(kCalStoreErrorInvalidObject, "No event.");
    if (span < kCalSpanThisEvent || span > kCalSpanAllEvents) return storeError(kCalStoreErrorInvalidObject, "Unknown span.");
    {
        std::lock_guard l(impl_->mutex);
        impl_->pending.push_back([event](State& st, CalChangeList& ch) { return removeItem(st, ch, *event); });
    }
    return commitNow ? commit() : Status();
}

Status CalStore::saveReminder(const std::shared_ptr<CalReminder>& reminder, bool commitNow) {
    if (!reminder) return storeError(kCalStoreErrorInvalidObject, "No reminder.");
    auto self = shared_from_this();
    auto ids = std::make_shared<SavedIDs>();
    {
        std::lock_guard l(impl_->mutex);
        impl_->pending.push_back([reminder, ids](State& st, CalChangeList& ch) { return saveItem(st, ch, *reminder, *ids); });
        impl_->afterCommit.push_back([reminder, ids, self] { adoptIDs(reminder, *ids, self); });
    }
    return commitNow ? commit() : Status();
}

Status CalStore::removeReminder(const std::shared_ptr<CalReminder>& reminder, bool commitNow) {
    if (!reminder) return storeError(kCalStoreErrorInvalidObject, "No reminder.");
    {
        std::lock_guard l(impl_->mutex);
        impl_->pending.push_back([reminder](State& st, CalChangeList& ch) { return removeItem(st, ch, *reminder); });
    }
    // With commitNow, the whole queue is committed, including earlier work queued without it, so
    // the returned error may come from one of those steps.
    return commitNow ? commit() : Status();
}

Status CalStore::saveCalendar(const std::shared_ptr<CalCalendar>& calendar, bool commitNow) {
    if (!calendar) return storeError(kCalStoreErrorInvalidObject, "No calendar.");
    auto self = shared_from_this();
    auto row = std::make_shared<int32_t>(0);
    // Runs inside the transaction. The row goes into a shared integer, so that the after step can
    // give it to the caller's object once the commit has succeeded.
    auto apply = [calendar, row](State& st, CalChangeList& ch) -> Status {
        if (calendar->calendarIdentifier().empty()) return storeError(kCalStoreErrorInvalidObject, "The calendar has no identifier.");
        if (calendar->entityType() != kEntityTypeEvent && calendar->entityType() != kEntityTypeReminder)
            return storeError(kCalStoreErrorInvalidObject, "The calendar has no entity type.");
        auto c = CalObjectAccess::copy(*calendar);
        std::shared_ptr<CalSource> source;
        // A named source must already be in the state, and the stored object is attached in place
        // of the caller's copy. A calendar without a source goes to the local one, which is
        // created if needed.
        if (c->source()) {
            for (const auto& s : st.sources)
                if (s->sourceIdentifier() == c->source()->sourceIdentifier()) source = s;
            if (!source) return storeError(kCalStoreErrorInvalidObject, "The calendar's source is not in the store.");
        } else {
            source = ensureLocalSource(st, ch);
        }
        c->setSource(source);
        // Matching is by identifier, not by row, so a calendar object without a row number still
        // replaces the stored calendar of that identifier and takes over its row.
        auto it = std::find_if(st.calendars.begin(), st.calendars.end(),
                               [&](const auto& x) { return x->calendarIdentifier() == c->calendarIdentifier(); });
        *row = it != st.calendars.end() ? (*it)->objectID().rowID : st.next.calendar++;
        CalObjectAccess::setObjectID(*c, CalObjectID{kCalEntityKindCalendar, *row});
        if (it != st.calendars.end()) {
            // Compares two calendars by encoding a state that holds just that calendar.
            // Differences that do not reach the encoded form do not count as a change. The row was
            // set before this, so it does not make them differ.
            auto same = [](const CalCalendar& a, const CalCalendar& b) {
                State x, y;
                x.calendars.push_back(CalObjectAccess::copy(a));
                y.calendars.push_back(CalObjectAccess::copy(b));
                return CalEncodeState(x) == CalEncodeState(y);
            };
            if (same(**it, *c)) return Status();
            *it = c;
        } else {
            st.calendars.push_back(c);
        }
        ch.emplace_back(kCalChangesCalendarsKey, *row);
        return Status();
    };
    {
        std::lock_guard l(impl_->mutex);
        impl_->pending.push_back(apply);
        impl_->afterCommit.push_back([calendar, row, self] {
            CalObjectAccess::setObjectID(*calendar, CalObjectID{kCalEntityKindCalendar, *row});
            CalObjectAccess::setStore(*calendar, self);
        });
    }
    return commitNow ? commit() : Status();
}

Status CalStore::removeCalendar(const std::shared_ptr<CalCalendar>& calendar, bool commitNow) {
    if (!calendar) return storeError(kCalStoreErrorInvalidObject, "No calendar.");
    // Removes the calendar together with its items. The items and their alarms are recorded one by
    // one, so a reader of the change log learns about them without working it out from the
    // calendar.
    auto apply = [calendar](State& st, CalChangeList& ch) -> Status {
        const std::string id = calendar->calendarIdentifier();
        auto it = std::find_if(st.calendars.begin(), st.calendars.end(),
                               [&](const auto& x) { return x->calendarIdentifier() == id; });
        if (it == st.calendars.end()) return storeError(kCalStoreErrorNotFound, "The calendar is not in the store.");
        ch.emplace_back(kCalChangesCalendarsKey, (*it)->objectID().rowID);
        st.calendars.erase(it);
        // Erasing returns the next position, so the iterator advances only when an item is kept.
        for (auto i = st.items.begin(); i != st.items.end();) {
            if ((*i)->calendar() && (*i)->calendar()->calendarIdentifier() == id) {
                ch.emplace_back(kindKey(**i), (*i)->objectID().rowID);
                for (const auto& a : (*i)->alarms()) ch.emplace_back(kCalChangesAlarmsKey, a->objectID().rowID);
                i = st.items.erase(i);
            } else {
                ++i;
            }
        }
        // A default that names the removed calendar is cleared, and the next look-up falls back to
        // the first suitable calendar.
        if (st.defaultEventCalendar == id) st.defaultEventCalendar.clear();
        if (st.defaultReminderCalendar == id) st.defaultReminderCalendar.clear();
        return Status();
    };
    {
        std::lock_guard l(impl_->mutex);
        impl_->pending.push_back(apply);
    }
    return commitNow ? commit() : Status();
}

Status CalStore::saveSource(const std::shared_ptr<CalSource>& source, bool commitNow) {
    if (!source) return storeError(kCalStoreErrorInvalidObject, "No source.");
    auto self = shared_from_this();
    auto row = std::make_shared<int32_t>(0);
    // Follows the same steps as saveCalendar(): match by identifier, reuse or assign the row, skip
    // if the encoded form is equal, then replace or append.
    auto apply = [source, row](State& st, CalChangeList& ch) -> Status {
        if (source->sourceIdentifier().empty()) return storeError(kCalStoreErrorInvalidObject, "The source has no identifier.");
        auto s = CalObjectAccess::copy(*source);
        auto it = std::find_if(st.sources.begin(), st.sources.end(),
                               [&](const auto& x) { return x->sourceIdentifier() == s->sourceIdentifier(); });
        *row = it != st.sources.end() ? (*it)->objectID().rowID : st.next.source++;
        CalObjectAccess::setObjectID(*s, CalObjectID{kCalEntityKindSource, *row});
        if (it != st.sources.end()) {
            State x, y;
            x.sources.push_back(*it);
            y.sources.push_back(s);
            if (CalEncodeState(x) == CalEncodeState(y)) return Status();
            // Calendars hold their source: point them at the new one.
            for (auto& c : st.calendars)
                if (c->source() && c->source()->sourceIdentifier() == s->sourceIdentifier()) {
                    auto moved = CalObjectAccess::copy(*c);
                    moved->setSource(s);
                    c = moved;
                }
            *it = s;
        } else {
            st.sources.push_back(s);
        }
        ch.emplace_back(kCalChangesSourcesKey, *row);
        return Status();
    };
    {
        std::lock_guard l(impl_->mutex);
        impl_->pending.push_back(apply);
        impl_->afterCommit.push_back([source, row, self] {
            CalObjectAccess::setObjectID(*source, CalObjectID{kCalEntityKindSource, *row});
            CalObjectAccess::setStore(*source, self);
        });
    }
    return commitNow ? commit() : Status();
}

// Applies the queued work as one transaction, in the order it was queued. A later step sees the
// effect of earlier ones, so a new calendar and an event in it can be saved in the same commit,
// calendar first.
Status CalStore::commit() {
    std::vector<std::function<Status(State&, CalChangeList&)>> pending;
    std::vector<std::function<void()>> after;
    {
        // Swapping empties both queues under a short lock, and the transaction runs without it.
        // Saves queued meanwhile go to the next commit.
        std::lock_guard l(impl_->mutex);
        pending.swap(impl_->pending);
        after.swap(impl_->afterCommit);
    }
    // Nothing to apply means there are no after steps either, because they are queued only
    // alongside an entry in pending. No transaction is opened.
    if (pending.empty()) return Status();
    auto st = database_->impl().transact([&](State& state, CalChangeList& changes) -> Status {
        for (auto& p : pending)
            if (auto s = p(state, changes); !s) return s;
        return Status();
    });
    // On failure the after steps are skipped, so callers' objects do not take on rows from a save
    // that failed. The batch has already left the queue, so a later commit() does not repeat it;
    // the callers have to queue the work again.
    if (!st) return st;
    for (auto& a : after) a();
    return Status();
}

// Drops work that was queued but not yet committed. A batch that commit() has already taken is not
// affected, and callers' objects keep the edits made to them.
void CalStore::reset() {
    std::lock_guard l(impl_->mutex);
    impl_->pending.clear();
    impl_->afterCommit.clear();
}

// ---------------------------------------------------------------------------------------------
// Notifications.

std::vector<std::shared_ptr<CalNotification>> CalStore::eventNotifications() const {
    auto st = database_->impl().snapshot();
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    std::vector<std::shared_ptr<CalNotification>> list;
    for (const auto& n : st->notifications)
        if (n->entityType() == kEntityTypeEvent) list.push_back(out.notification(*n));
    return list;
}

std::vector<std::shared_ptr<CalNotification>> CalStore::reminderNotifications() const {
    auto st = database_->impl().snapshot();
    Out out{*st, std::const_pointer_cast<CalStore>(shared_from_this())};
    std::vector<std::shared_ptr<CalNotification>> list;
    for (const auto& n : st->notifications)
        if (n->entityType() == kEntityTypeReminder) list.push_back(out.notification(*n));
    return list;
}

// Writes at once in its own transaction and does not join the queue, so reset() does not undo it
// and earlier queued saves are not committed by it.
Status CalStore::saveNotification(const std::shared_ptr<CalNotification>& notification) {
    if (!notification) return storeError(kCalStoreErrorInvalidObject, "No notification.");
    if (notification->type() < 0 || notification->type() > kCalNotificationTypeSuggestedEventUpdated)
        return storeError(kCalStoreErrorInvalidObject, "Unknown notification type.");
    int32_t row = 0;
    std::string uri;
    auto st = database_->impl().transact([&](State& state, CalChangeList& changes) -> Status {
        auto n = CalObjectAccess::copy(*notification);
        row = n->objectID().rowID;
        // A positive row must match a stored notification, otherwise the save fails. For a row of
        // 0 the predicate is false throughout, so the search reaches the end and the notification
        // is added as a new one.
        auto it = std::find_if(state.notifications.begin(), state.notifications.end(),
                               [&](const auto& x) { return row > 0 && x->objectID().rowID == row; });
        if (row > 0 && it == state.notifications.end())
            return storeError(kCalStoreErrorNotFound, "The notification is no longer in the store.");
        if (row <= 0) row = state.next.notification++;
        // The ID has to be set before the URI is chosen, because the last fallback below builds
        // the URI from it.
        CalObjectAccess::setObjectID(*n, CalObjectID{kCalEntityKindNotification, row});
        if (n->URI().empty()) {
            // The URI names what the notification is about, so that its bulletin finds it again.
            if (n->isEventInvitation() && !n->eventIdentifier().empty())
                n->setURI(CalEventURLForIdentifier(n->eventIdentifier()));
            else if (n->isSharedCalendarInvitation() && !n->calendarIdentifier().empty())
                if (auto c = state.calendar(n->calendarIdentifier()); c && !(*c)->externalURI().empty())
                    n->setURI((*c)->externalURI());
            // Reached with an empty URI when the notification is of another type, or when the
            // identifier or the calendar's external URI it needed is missing. Its own object ID
            // then provides the URI.
            if (n->URI().empty()) n->setURI(n->objectID().URIRepresentation());
        }
        uri = n->URI();
        if (!CalNotificationIsStorable(*n))
            return storeError(kCalStoreErrorInvalidObject, "The notification holds a value the calendar store cannot keep.");
        if (it != state.notifications.end()) {
            // The alerted flag is compared on its own, so a save that changes just that flag is
            // still stored. A save without changes succeeds and adds no change record.
            if ((*it)->isEqual(*n) && (*it)->alerted() == n->alerted()) return Status();
            *it = n;
        } else {
            state.notifications.push_back(n);
        }
        changes.emplace_back(kCalChangesNotificationsKey, row);
        return Status();
    });
    if (!st) return st;
    // The caller's object is updated after the transaction has succeeded. If the save failed, it
    // keeps its old row and URI.
    CalObjectAccess::setObjectID(*notification, CalObjectID{kCalEntityKindNotification, row});
    notification->setURI(uri);
    CalObjectAccess::setStore(*notification, shared_from_this());
    return Status();
}

Status CalStore::markNotificationsAlerted(const std::vector<std::string>& URIs) {
    if (URIs.empty()) return Status();
    std::set<std::string> wanted(URIs.begin(), URIs.end());
    return database_->impl().transact([&](State& state, CalChangeList& changes) -> Status {
        // Marks every stored notification whose URI is wanted, which may be several for one URI.
        // Those already alerted are passed over without a new change record, and URIs that match
        // nothing are ignored, so repeating the call does no harm.
        for (auto& n : state.notifications)
            if (!n->alerted() && wanted.count(n->URI())) {
                auto alerted = CalObjectAccess::copy(*n);
                alerted->setAlerted(true);
                n = alerted;
                changes.emplace_back(kCalChangesNotificationsKey, n->objectID().rowID);
            }
        return Status();
    });
}

Status CalStore::setInvitationStatus(int64_t status, const std::vector<std::shared_ptr<CalEvent>>& events) {
    if (status != kCalInvitationStatusNone && status != kCalInvitationStatusSeen && status != kCalInvitationStatusNew)
        return storeError(kCalStoreErrorInvalidObject, "Unknown invitation status.");
    return database_->impl().transact([&](State& state, CalChangeList& changes) -> Status {
        for (const auto& given : events) {
            if (!given) continue;
            auto i = std::find_if(state.items.begin(), state.items.end(), [&](const auto& x) {
                // Events are found by row, and one that was not yet saved, with no positive row,
                // is reported as not found. Null entries in the list are skipped.
                return x->isEvent() && x->objectID().rowID == given->rowID() && given->rowID() > 0;
            });
            if (i == state.items.end()) return storeError(kCalStoreErrorNotFound, "The event is not in the store.");
            auto e = std::static_pointer_cast<CalEvent>(CalObjectAccess::copy(**i));
            // An event that already has the status gets no change record, and its notifications
            // are not visited again.
            if (e->invitationStatus() == status) continue;
            e->setInvitationStatus(status);
            e->setCalendar((*i)->calendar());
            *i = e;
            changes.emplace_back(kCalChangesEventsKey, e->objectID().rowID);
            applyInvitationTie(state, changes, e->uniqueIdentifier(), status);
            given->setInvitationStatus(status);
        }
        return Status();
    });
}

Status CalStore::hideCalendarsFromNotificationCenter(const std::vector<std::shared_ptr<CalCalendar>>& calendars) {
    return database_->impl().transact([&](State& state, CalChangeList& changes) -> Status {
        for (const auto& given : calendars) {
            if (!given) continue;
            auto c = std::find_if(state.calendars.begin(), state.calendars.end(),
                                  [&](const auto& x) { return x->calendarIdentifier() == given->calendarIdentifier(); });
            if (c == state.calendars.end()) return storeError(kCalStoreErrorNotFound, "The calendar is not in the store.");
            if (!(*c)->hiddenFromNotificationCenter()) {
                auto hidden = CalObjectAccess::copy(**c);
                hidden->setHiddenFromNotificationCenter(true);
                *c = hidden;
                changes.emplace_back(kCalChangesCalendarsKey, hidden->objectID().rowID);
            }
            // Read after a possible replacement above, so it comes from the entry now in the list.
            // Notifications are hidden even if the calendar itself was already hidden, which
            // catches one that arrived later.
            const std::string uri = (*c)->externalURI();
            for (auto& n : state.notifications)
                if (n->isSharedCalendarInvitation() && !n->hiddenFromNotificationCenter() &&
                    (n->calendarIdentifier() == given->calendarIdentifier() || (!uri.empty() && n->URI() == uri))) {
                    auto h = CalObjectAccess::copy(*n);
                    h->setHiddenFromNotificationCenter(true);
                    n = h;
                    changes.emplace_back(kCalChangesNotificationsKey, n->objectID().rowID);
                }
        }
        return Status();
    });
}

namespace {

// Removes the listed notifications in one transaction. The kind argument is a member function that
// a match must satisfy, so a resource change removal given the row of an invitation reply reports
// not found instead of deleting it.
Status removeNotifications(CalDatabase& db, const std::vector<std::shared_ptr<CalNotification>>& list,
                           bool (CalNotification::*kind)() const) {
    return db.impl().transact([&](State& state, CalChangeList& changes) -> Status {
        for (const auto& given : list) {
            if (!given) continue;
            auto it = std::find_if(state.notifications.begin(), state.notifications.end(), [&](const auto& n) {
                return n->objectID().rowID == given->objectID().rowID && ((*n).*kind)();
            });
            // A list that names the same notification twice fails at the second entry, because the
            // first has already been erased from the state. A null entry is skipped, so a list of
            // nulls succeeds without a change.
            if (given->objectID().rowID <= 0 || it == state.notifications.end())
                return storeError(kCalStoreErrorNotFound, "The notification is not in the store.");
            changes.emplace_back(kCalChangesNotificationsKey, (*it)->objectID().rowID);
            state.notifications.erase(it);
        }
        return Status();
    });
}

}  // namespace

Status CalStore::removeResourceChange(const std::shared_ptr<CalNotification>& resourceChange) {
    return removeNotifications(*database_, {resourceChange}, &CalNotification::isResourceChange);
}

Status CalStore::removeResourceChanges(const std::vector<std::shared_ptr<CalNotification>>& resourceChanges) {
    return removeNotifications(*database_, resourceChanges, &CalNotification::isResourceChange);
}

Status CalStore::removeInviteReplyNotifications(const std::vector<std::shared_ptr<CalNotification>>& replies) {
    return removeNotifications(*database_, replies, &CalNotification::isInviteReply);
}

}  // namespace kestros::calendar
