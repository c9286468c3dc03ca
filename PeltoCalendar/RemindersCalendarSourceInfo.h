#pragma once

// One account (calendar source) of reminder lists with its lists, kept sorted: its own and
// accepted lists first, pending shared-list invitations last. The groups of a store sort by the
// source's kind (local, accounts, subscribed, birthdays) and then by title. Made for one sorting
// and not kept.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Object.h"

namespace kestros::calendar {
class CalSource;
class CalCalendar;
class CalStore;
}  // namespace kestros::calendar

namespace peltocalendar {

class RemindersCalendarSourceInfo;
using RemindersCalendarSourceInfoPtr = std::shared_ptr<RemindersCalendarSourceInfo>;

class RemindersCalendarSourceInfo : public kestros::Object {
public:
    using SourcePtr = std::shared_ptr<kestros::calendar::CalSource>;
    using CalendarPtr = std::shared_ptr<kestros::calendar::CalCalendar>;
    using StorePtr = std::shared_ptr<kestros::calendar::CalStore>;

    // Keeps the source, with no lists yet.
    static RemindersCalendarSourceInfoPtr initWithSource(SourcePtr source);
    explicit RemindersCalendarSourceInfo(SourcePtr source);

    const SourcePtr& source() const { return source_; }
    // The lists themselves, in their sorted order.
    std::vector<CalendarPtr> calendarArray() const;
    // Local 0, accounts 1, subscribed 999, birthdays 1000, any other kind 1.
    int64_t sortOrder() const;
    // The source's displayed title (option 1).
    std::string title() const;
    bool _isNonEmpty() const;
    bool canAddList() const;
    bool canDeleteList() const { return canAddList(); }
    bool shouldShowWhenEditingLists() const { return _isNonEmpty() || canAddList(); }
    bool shouldShowWhenViewingLists() const { return _isNonEmpty(); }

    // Inserts the list at its sorted place (bisection with the list comparator).
    void insertCalendar(const CalendarPtr& calendar);

    // The groups of the store's enabled sources that allow reminders, each with its lists, in the
    // group order; with includingInvitations also the pending shared-list invitations. When the
    // store has no list at all, its default list, or else a new list in the local source titled
    // newListTitle (the wearer's language: the caller localises it).
    static std::vector<RemindersCalendarSourceInfoPtr> sortedGroupsOfCalendarsInEventStore(
        const StorePtr& eventStore, bool includingInvitations, const std::string& newListTitle);

    // The two comparators (negative: a first).
    static int compareCalendars(const kestros::calendar::CalCalendar& a, const kestros::calendar::CalCalendar& b);
    static int compareGroups(const RemindersCalendarSourceInfo& a, const RemindersCalendarSourceInfo& b);

    std::string description() const override;

private:
    SourcePtr source_;
    mutable std::mutex mutex_;
    std::vector<CalendarPtr> array_;
};

}  // namespace peltocalendar
