/*
 * Builds the reminder-list groups, one per usable account, with both lists and groups in display
 * order. The sorting pass first makes an empty group for each source that passes the filter, then
 * files each list under its source's identifier, and last bisects the filled groups into the
 * result. Both levels of order come from the same bisection helper with a different comparator. If
 * no list lands in a group, the pass falls back to the store's default list and then to one made
 * in the local source. A group's mutex guards its list array; the source is set at construction
 * and read without the lock.
 */
#include "PeltoCalendar/RemindersCalendarSourceInfo.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/log/Log.h"

namespace peltocalendar {

namespace cal = kestros::calendar;

namespace {

// The insertion place of value in a sorted array by bisection: after the elements that sort
// before it or equal to it, clamped to [0, size].
template <class T, class Compare>
size_t insertionIndex(const std::vector<T>& array, const T& value, Compare compare) {
    // The array must already be sorted by the same comparator. Elements before low sort before or
    // equal to value, and those from high on sort after it. With keys 0, 1, 1, 999 and value 1:
    // middle 2 compares equal, so low becomes 3; middle 3 sorts after, so high becomes 3. The
    // result 3 lies behind both equal keys, which keeps ties in insertion order.
    size_t low = 0;
    size_t high = array.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (compare(value, array[middle]) < 0) high = middle;
        else low = middle + 1;
    }
    return std::min(low, array.size());
}

}  // namespace

RemindersCalendarSourceInfo::RemindersCalendarSourceInfo(SourcePtr source) : source_(std::move(source)) {}

RemindersCalendarSourceInfoPtr RemindersCalendarSourceInfo::initWithSource(SourcePtr source) {
    return std::make_shared<RemindersCalendarSourceInfo>(std::move(source));
}

std::vector<RemindersCalendarSourceInfo::CalendarPtr> RemindersCalendarSourceInfo::calendarArray() const {
    // The copy is made under the lock, so a caller can walk it while another thread inserts. The
    // lists themselves are shared, not copied.
    std::lock_guard lock(mutex_);
    return array_;
}

int64_t RemindersCalendarSourceInfo::sortOrder() const {
    if (!source_) return 1;
    switch (source_->sourceType()) {
        case cal::kCalSourceTypeLocal: return 0;
        case cal::kCalSourceTypeExchange:
        case cal::kCalSourceTypeCalDAV:
        case cal::kCalSourceTypeMobileMe: return 1;
        case cal::kCalSourceTypeSubscribed: return 999;
        case cal::kCalSourceTypeBirthdays: return 1000;
        default: return 1;
    }
}

std::string RemindersCalendarSourceInfo::title() const { return source_ ? source_->displayTitle(1) : std::string(); }

bool RemindersCalendarSourceInfo::_isNonEmpty() const {
    std::lock_guard lock(mutex_);
    return !array_.empty();
}

bool RemindersCalendarSourceInfo::canAddList() const {
    if (!source_) return false;
    // These two kinds are refused before the constraints are consulted, so a permissive constraint
    // can't open them. Deleting and the visibility of an empty group while editing follow this
    // answer too.
    const int64_t type = source_->sourceType();
    if (type == cal::kCalSourceTypeSubscribed || type == cal::kCalSourceTypeBirthdays) return false;
    return source_->constraints().allowsCalendarAddDeleteModify;
}

int RemindersCalendarSourceInfo::compareCalendars(const cal::CalCalendar& a, const cal::CalCalendar& b) {
    // The invitation state outranks the library's own order, which decides only when both lists
    // are invitations or neither is.
    if (a.sharingInvitation() && !b.sharingInvitation()) return 1;
    if (!a.sharingInvitation() && b.sharingInvitation()) return -1;
    return cal::CalCalendar::compare(a, b);
}

int RemindersCalendarSourceInfo::compareGroups(const RemindersCalendarSourceInfo& a, const RemindersCalendarSourceInfo& b) {
    const int64_t orderA = a.sortOrder();
    const int64_t orderB = b.sortOrder();
    if (orderA != orderB) return orderA < orderB ? -1 : 1;
    // Plain byte order: an upper-case title before a lower-case one.
    const int c = a.title().compare(b.title());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void RemindersCalendarSourceInfo::insertCalendar(const CalendarPtr& calendar) {
    if (!calendar) return;
    // One lock spans the search and the insertion; released in between, another insertion could
    // make the index stale. The mutex isn't recursive, so nothing called here may lock this group
    // again.
    std::lock_guard lock(mutex_);
    const size_t at = insertionIndex(array_, calendar, [](const CalendarPtr& x, const CalendarPtr& y) {
        return compareCalendars(*x, *y);
    });
    array_.insert(array_.begin() + static_cast<std::ptrdiff_t>(at), calendar);
}

std::string RemindersCalendarSourceInfo::description() const {
    return fmt::format("<RemindersCalendarSourceInfo: {} ({} lists)>", title(), calendarArray().size());
}

std::vector<RemindersCalendarSourceInfoPtr> RemindersCalendarSourceInfo::sortedGroupsOfCalendarsInEventStore(
    const StorePtr& eventStore, bool includingInvitations, const std::string& newListTitle) {
    std::vector<RemindersCalendarSourceInfoPtr> result;
    if (!eventStore) return result;

    // The vector keeps the store's order, which survives for groups that compare equal; the map
    // serves only for look-up.
    std::vector<RemindersCalendarSourceInfoPtr> groups;
    std::map<std::string, RemindersCalendarSourceInfoPtr> groupsBySource;
    for (const auto& source : eventStore->sources()) {
        if (!source || !source->constraints().allowsTasks || !source->isEnabled()) continue;
        // For a repeated identifier the first source keeps the group, and lists of the later one
        // are filed there as well.
        if (groupsBySource.count(source->sourceIdentifier())) continue;
        auto group = initWithSource(source);
        groupsBySource.emplace(source->sourceIdentifier(), group);
        groups.push_back(group);
    }

    // A list goes into its source's group; one without source or group is left out.
    auto insert = [&](const CalendarPtr& calendar) -> bool {
        if (!calendar || !calendar->source()) return false;
        auto it = groupsBySource.find(calendar->source()->sourceIdentifier());
        if (it == groupsBySource.end()) return false;
        it->second->insertCalendar(calendar);
        return true;
    };

    // Counts lists that found a group, not lists the store returned: if all of them belong to
    // filtered-out sources, this stays 0 and the fallback runs. A pending invitation counts too
    // when invitations are included.
    size_t inserted = 0;
    for (const auto& calendar : eventStore->readWriteCalendarsForEntityType(cal::kEntityTypeReminder)) {
        if (insert(calendar)) ++inserted;
    }
    if (includingInvitations) {
        for (const auto& calendar : eventStore->sharedCalendarInvitationsForEntityTypes(cal::kCalEntityMaskReminder)) {
            if (insert(calendar)) ++inserted;
        }
    }
    // The default list can itself be missing or lack a group. The count then stays 0 and the
    // second test goes on to the local source.
    if (inserted == 0) {
        if (insert(eventStore->defaultCalendarForNewReminders())) ++inserted;
    }
    if (inserted == 0) {
        auto local = eventStore->localSource();
        if (local && local->isEnabled() && local->constraints().allowsTasks) {
            // Looked for again and made in one save of the store file: another process (or queue)
            // sorting at the same time finds the list this one makes instead of making a second.
            if (auto saved = eventStore->defaultReminderListCreatingIfMissing(newListTitle); saved) {
                insert(*saved);
            } else {
                kestros::log::message(kestros::log::kErr,
                                      "We're having a really bad day, and we can't even create a reminder list in the "
                                      "local source: {}",
                                      saved.error().description());
            }
        } else {
            kestros::log::message(kestros::log::kErr, "the local store doesn't allow tasks and we have no default calendar :(");
        }
    }

    // Groups without lists are returned as well; the shouldShow methods let the caller pass over
    // them.
    for (const auto& group : groups) {
        const size_t at = insertionIndex(result, group, [](const RemindersCalendarSourceInfoPtr& x,
                                                           const RemindersCalendarSourceInfoPtr& y) {
            return compareGroups(*x, *y);
        });
        result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), group);
    }
    return result;
}

}  // namespace peltocalendar
