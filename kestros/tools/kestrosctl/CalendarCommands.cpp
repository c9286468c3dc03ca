// kestrosctl calendar: the calendar database as every program under the device root sees it, for
// setting up a scene by hand (an event whose alarm fires in a minute, a reminder, an invitation)
// and for checking what a program did to it. Each command prints what it did, one line per thing.

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Commands.h"
#include "kestros/activity/UserActivityArchive.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/time/Clock.h"

namespace kestrosctl {

namespace {

namespace cal = kestros::calendar;

// Turns a kestrosctl calendar command line into changes or printouts of the shared calendar
// database. runCalendar at the bottom picks the command by its first argument and opens one store,
// which it passes to the handler; only the three posted signals work without a store. The add
// commands run their arguments through parse, check them, build an object in memory, save it and
// print what was saved. The commands that take an identifier look it up through itemFor first.
// Errors go out through fail, whose result becomes the exit status, and times are doubles counted
// from 2001-01-01 UTC.
constexpr const char* kUsage =
    "usage: kestrosctl calendar list\n"
    "       kestrosctl calendar add-calendar TITLE [--reminders] [--id ID]\n"
    "       kestrosctl calendar add-event TITLE [--start-in SECONDS] [--duration SECONDS] [--alarm-in SECONDS]...\n"
    "                                     [--alarm-offset SECONDS]... [--calendar ID] [--location TEXT] [--all-day]\n"
    "                                     [--time-zone NAME]\n"
    "       kestrosctl calendar add-reminder TITLE [--due-in SECONDS] [--all-day] [--alarm-in SECONDS]...\n"
    "                                     [--calendar ID] [--notes TEXT] [--action URL] [--app-link ACTIVITY-TYPE]\n"
    "       kestrosctl calendar acknowledge ITEM-ID [ALARM-ID]   (at now; every alarm of the item without ALARM-ID)\n"
    "       kestrosctl calendar complete REMINDER-ID\n"
    "       kestrosctl calendar add-notification KIND TITLE [--event ID] [--calendar ID] [--reminders]\n"
    "                                     [--from NAME EMAIL] [--status N] [--change-type N] [--start-in SECONDS]\n"
    "             KIND: invitation, cancelled, response, shared-change, shared-invitation, reply,\n"
    "                   suggested-added, suggested-deleted, suggested-updated, or a type number 0-14\n"
    "       kestrosctl calendar show ID     (an event or reminder with its alarms, by identifier or URL)\n"
    "       kestrosctl calendar remove ID   (an event, reminder, calendar or notification, by identifier or URI)\n"
    "       kestrosctl calendar sync-begin | sync-end | occurrence-cache-changed\n"
    "  Times in SECONDS count from now (the calendar's simulated now), or from --base DATE (seconds since\n"
    "  2001-01-01 UTC) when given, e.g. a host whose clock was moved on; at most a century either way.\n";

// Takes a date counted from 2001-01-01, shifts it to the Unix epoch and prints it in UTC, so 0
// gives 2001-01-01T00:00:00Z. The text has whole seconds only, while the stored date keeps its
// fraction.
std::string dateText(double date) {
    // Floor rather than a bare cast, because a cast rounds toward zero: half a second before 1970
    // is -0.5, which must become -1 (23:59:59) and not 0.
    const auto unix = static_cast<time_t>(std::floor(kestros::time::unixFromAbsoluteTime(date)));
    struct tm tm {};
    gmtime_r(&unix, &tm);
    // A four-digit year makes 20 characters plus the terminator, which leaves room to spare in 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Seconds as the options take them: counted from now (or --base, counted from 2001-01-01); the
// calendar keeps dates within a century of either, and farther ones are typing mistakes.
constexpr double kMaxSeconds = 100.0 * 366 * 86400;

// Strict parse of a decimal number, with no value for anything doubtful. The callers turn that
// into a message naming the option, so no exception leaves this function.
std::optional<double> number(const std::string& text) {
    try {
        size_t used = 0;
        double v = std::stod(text, &used);
        // stod stops at the first character it can't use, so "12abc" gives 12 with used 2 against
        // a size of 5 and is refused. It also accepts "nan" and "inf", which is why finiteness is
        // tested. The limit is 100 * 366 * 86400 = 3162240000 seconds in either direction.
        if (used != text.size() || !std::isfinite(v) || std::fabs(v) > kMaxSeconds) return std::nullopt;
        return v;
    } catch (...) {
        // stod throws on text without a number, the empty string included, and on values beyond a
        // double such as "1e999". Both end here as no value.
        return std::nullopt;
    }
}

// A whole number a status or kind field holds.
std::optional<int64_t> integer(const std::string& text) {
    // Built on number(), whose limit of about 3.16e9 lies outside the 32-bit range, so it never
    // cuts off a value that the test below would accept.
    auto v = number(text);
    // The floor test refuses fractions: "1.5" fails, while "3.0" and "1e3" pass as 3 and 1000.
    // Keeping to the signed 32-bit range also makes the cast below exact.
    if (!v || *v != std::floor(*v) || *v < -2147483648.0 || *v > 2147483647.0) return std::nullopt;
    return static_cast<int64_t>(*v);
}

// The options of one command: flags with values, repeatable ones collected in order.
struct Options {
    std::vector<std::string> positional;
    // A multimap so that a repeated option such as --alarm-in keeps all its values. Keys include
    // the leading dashes.
    std::multimap<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::pair<std::string, std::string>> pairs;  // --from NAME EMAIL
    // Empty when parsing succeeded. Otherwise the other fields hold only what came before the bad
    // argument, so handlers test this first.
    std::string error;

    // For options that are given once; repeatable ones are read with all(). No value means the
    // option was absent, which lets callers tell that from an empty string.
    std::optional<std::string> get(const std::string& key) const {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> out;
        // Equal keys in a multimap stay in the order they were inserted, so alarms are added in
        // the order they were typed.
        auto [a, b] = values.equal_range(key);
        for (auto it = a; it != b; ++it) out.push_back(it->second);
        return out;
    }
};

// Sorts the arguments from index from onward into an Options. The two sets name the options a
// command knows, with or without a value, and anything else starting with two dashes is an error.
// Handlers pass 1 to skip the command word itself.
Options parse(const Args& args, size_t from, const std::set<std::string>& valued, const std::set<std::string>& boolean) {
    Options o;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--from") {
            // Both words after --from must exist: with five arguments, --from at index 2 reads 3
            // and 4, while at index 3 the test is 5 >= 5 and fails.
            if (i + 2 >= args.size()) {
                o.error = "--from needs a name and an e-mail address";
                return o;
            }
            o.pairs.emplace_back(args[i + 1], args[i + 2]);
            i += 2;
        } else if (valued.count(a)) {
            if (i + 1 >= args.size()) {
                o.error = a + " needs a value";
                return o;
            }
            // The next argument is taken as the value whatever it looks like, so "--alarm-offset
            // -300" works. The increment keeps the loop from seeing the value again as a
            // positional.
            o.values.emplace(a, args[++i]);
        } else if (boolean.count(a)) {
            o.flags.insert(a);
        } else if (a.rfind("--", 0) == 0) {
            o.error = "unknown option " + a;
            return o;
        } else {
            // A word with a single dash lands here too, since only a double dash marks an option.
            o.positional.push_back(a);
        }
    }
    return o;
}

// The zero point that the SECONDS options are added to. An unreadable --base falls through to the
// simulated now, so the add commands check --base themselves before they call this. They call it
// once and keep the result, so that all dates of one command share the same origin.
double now(const Options& o) {
    if (auto base = o.get("--base"))
        if (auto v = number(*base)) return *v;
    return cal::CalSimulatedDateForNow();
}

// Finds the calendar a new item goes into: the one named by --calendar, else the store's default
// for the entity type. On failure it returns null with the reason in error. It may write to the
// database and to standard output, because a missing reminder list is created here.
std::shared_ptr<cal::CalCalendar> calendarFor(const std::shared_ptr<cal::CalStore>& store, const Options& o,
                                              int64_t entityType, std::string& error) {
    if (auto id = o.get("--calendar")) {
        auto c = store->calendarWithIdentifier(*id);
        if (!c) error = "no calendar " + *id;
        // A wrong --calendar ends here with null instead of falling back to the default, so an
        // item never lands in a calendar the user didn't name.
        return c;
    }
    auto c = entityType == cal::kEntityTypeEvent ? store->defaultCalendarForNewEvents() : store->defaultCalendarForNewReminders();
    if (!c && entityType == cal::kEntityTypeReminder) {
        // A device without lists: the first reminder makes one (found instead when another
        // process made one meanwhile).
        bool created = false;
        auto made = store->defaultReminderListCreatingIfMissing("Reminders", &created);
        if (!made) {
            error = made.error().localizedDescription();
            return nullptr;
        }
        c = *made;
        // Printed only when this call made the list, so the output doesn't claim a list that was
        // already there.
        if (created) std::cout << "added calendar " << c->calendarIdentifier() << " \"Reminders\"\n";
    }
    if (!c) error = "no default calendar";
    return c;
}

// Prints the sequence number, then calendars, events, reminders and notifications, with one line
// for each object and its alarms appended to the item's line.
int list(const std::shared_ptr<cal::CalStore>& store) {
    std::cout << "sequence " << store->sequenceNumber() << "\n";
    for (int64_t type : {cal::kEntityTypeEvent, cal::kEntityTypeReminder})
        for (const auto& c : store->calendarsForEntityType(type))
            std::cout << "calendar " << c->calendarIdentifier() << " " << (type == cal::kEntityTypeEvent ? "events" : "reminders")
                      << " \"" << c->title() << "\"\n";
    // Builds the tail of an item's line, empty for an item without alarms. Fire and acknowledged
    // dates are optional and left out when unset, so a line may hold an alarm identifier alone.
    auto alarms = [](const cal::CalCalendarItem& item) {
        std::string text;
        for (const auto& a : item.alarms()) {
            text += " alarm " + a->externalID();
            if (auto f = a->fireDate()) text += " fires " + dateText(*f);
            if (auto ack = a->acknowledgedDate()) text += " acknowledged " + dateText(*ack);
        }
        return text;
    };
    // The query wants a start and an end, so the range is made wide enough to act as no limit:
    // 1e12 seconds is more than 31000 years on either side of 2001.
    for (const auto& e : store->eventsMatchingPredicate(store->predicateForEventsWithStartDate(-1e12, 1e12, std::nullopt)))
        std::cout << "event " << e->uniqueIdentifier() << " row " << e->rowID() << " \"" << e->title() << "\" "
                  << dateText(e->startDate()) << " - " << dateText(e->endDate()) << alarms(*e) << "\n";
    for (const auto& r : store->remindersMatchingPredicate(cal::CalPredicate{cal::CalPredicate::kAllReminders, 0, 0, std::nullopt}))
        std::cout << "reminder " << r->uniqueIdentifier() << " row " << r->rowID() << " \"" << r->title() << "\""
                  << (r->dueDate() ? " due " + dateText(*r->dueDate()) : std::string())
                  << (r->isCompleted() ? " completed" : "") << alarms(*r) << "\n";
    for (const auto& list : {store->eventNotifications(), store->reminderNotifications()})
        for (const auto& n : list)
            std::cout << "notification " << n->URI() << " type " << n->type() << " \"" << n->title() << "\""
                      << (n->hiddenFromNotificationCenter() ? " hidden" : "") << (n->alerted() ? " alerted" : "") << "\n";
    return 0;
}

int addCalendar(const std::shared_ptr<cal::CalStore>& store, const Args& args) {
    auto o = parse(args, 1, {"--id"}, {"--reminders"});
    if (!o.error.empty()) return fail("calendar: " + o.error);
    if (o.positional.size() != 1) return fail("calendar: add-calendar needs a title");
    // The entity type is fixed when the object is created, so --reminders has to be known before
    // anything else is set.
    auto c = cal::CalCalendar::create(o.flags.count("--reminders") ? cal::kEntityTypeReminder : cal::kEntityTypeEvent);
    c->setTitle(o.positional[0]);
    if (auto id = o.get("--id")) c->setCalendarIdentifier(*id);
    // The confirmation is printed after the save and reads from the object, so it shows the
    // identifier in use whether or not --id was given.
    if (auto st = store->saveCalendar(c); !st) return fail("calendar: " + st.error().localizedDescription());
    std::cout << "added calendar " << c->calendarIdentifier() << " \"" << c->title() << "\"\n";
    return 0;
}

// Builds an event with its alarms in memory and saves it in one step. An argument error found on
// the way returns before anything has been written to the store.
int addEvent(const std::shared_ptr<cal::CalStore>& store, const Args& args) {
    auto o = parse(args, 1, {"--start-in", "--duration", "--alarm-in", "--alarm-offset", "--calendar", "--location", "--time-zone", "--base"},
                   {"--all-day"});
    if (!o.error.empty()) return fail("calendar: " + o.error);
    // Checked here because now() would quietly use the simulated now for a --base it can't read.
    if (o.get("--base") && !number(*o.get("--base"))) return fail("calendar: --base takes seconds since 2001-01-01");
    if (o.positional.size() != 1) return fail("calendar: add-event needs a title");
    // Without options the event starts an hour from the origin and lasts an hour. The defaults are
    // text so that they take the same path through number() as typed values.
    auto startIn = number(o.get("--start-in").value_or("3600"));
    auto duration = number(o.get("--duration").value_or("3600"));
    // A negative --start-in is allowed and gives an event in the past. A negative duration would
    // put the end before the start, so it is refused.
    if (!startIn || !duration || *duration < 0) return fail("calendar: --start-in and --duration take seconds (duration not negative)");
    const double t = now(o);
    auto e = cal::CalEvent::create();
    e->setTitle(o.positional[0]);
    e->setStartDate(t + *startIn);
    // With --start-in 60 and --duration 120 the event runs from t + 60 to t + 180.
    e->setEndDate(t + *startIn + *duration);
    e->setAllDay(o.flags.count("--all-day") != 0);
    e->setLocation(o.get("--location").value_or(""));
    e->setTimeZone(o.get("--time-zone").value_or(store->timeZone()));
    for (const auto& s : o.all("--alarm-in")) {
        auto v = number(s);
        if (!v) return fail("calendar: --alarm-in takes seconds, at most a century");
        // Counted from the origin t, not from the event's start: --alarm-in 60 fires a minute from
        // now even when the event is an hour away.
        e->addAlarm(cal::CalAlarm::alarmWithAbsoluteDate(t + *v));
    }
    for (const auto& s : o.all("--alarm-offset")) {
        auto v = number(s);
        if (!v) return fail("calendar: --alarm-offset takes seconds, at most a century");
        // Counted from the event's start: with the default start, --alarm-offset -300 fires at t +
        // 3600 - 300 = t + 3300.
        e->addAlarm(cal::CalAlarm::alarmWithRelativeOffset(*v));
    }
    // Only a command that will save makes the default calendar.
    std::string error;
    auto calendar = calendarFor(store, o, cal::kEntityTypeEvent, error);
    if (!calendar) return fail("calendar: " + error);
    e->setCalendar(calendar);
    if (auto st = store->saveEvent(e, cal::kCalSpanThisEvent); !st) return fail("calendar: " + st.error().localizedDescription());
    std::cout << "added event " << e->uniqueIdentifier() << " row " << e->rowID() << " \"" << e->title() << "\" in "
              << calendar->calendarIdentifier() << " " << dateText(e->startDate()) << " - " << dateText(e->endDate())
              << " url " << e->URL() << "\n";
    // Alarms are listed after the save, together with their row numbers. One with an absolute date
    // prints that date; a relative one has none, so its time is worked out as start plus offset.
    for (const auto& a : e->alarms())
        std::cout << "added alarm " << a->externalID() << " row " << a->objectID().rowID << " fires "
                  << dateText(a->absoluteDate().value_or(e->startDate() + a->relativeOffset())) << "\n";
    return 0;
}

// The same course as addEvent: check, build in memory, find the list, save, print. A due date is
// optional here, and alarms take absolute dates only.
int addReminder(const std::shared_ptr<cal::CalStore>& store, const Args& args) {
    auto o = parse(args, 1, {"--due-in", "--alarm-in", "--calendar", "--notes", "--base", "--action", "--app-link"}, {"--all-day"});
    if (!o.error.empty()) return fail("calendar: " + o.error);
    if (o.get("--base") && !number(*o.get("--base"))) return fail("calendar: --base takes seconds since 2001-01-01");
    if (o.positional.size() != 1) return fail("calendar: add-reminder needs a title");
    const double t = now(o);
    auto r = cal::CalReminder::create();
    r->setTitle(o.positional[0]);
    r->setNotes(o.get("--notes").value_or(""));
    // A link the reminder carries: a URL (tel:, sms:, https:, ...) and/or an application's activity.
    r->setAction(o.get("--action").value_or(""));
    if (auto type = o.get("--app-link")) {
        // The activity carries just the type given on the command line and an empty payload. The
        // reminder stores it in archived form, as bytes rather than as an object.
        auto activity = kestros::activity::UserActivity::initWithTypeIdentifier(*type, 0, kestros::plist::Value());
        r->setAppLinkData(kestros::activity::archivedDataForUserActivity(*activity));
    }
    if (auto due = o.get("--due-in")) {
        auto v = number(*due);
        if (!v) return fail("calendar: --due-in takes seconds, at most a century");
        // The last argument is true unless --all-day was given. Since --all-day is read only here,
        // it changes nothing without --due-in.
        r->setDueDateComponents(cal::CalDateComponents::fromDate(t + *v, store->timeZone(), o.flags.count("--all-day") == 0));
    }
    for (const auto& s : o.all("--alarm-in")) {
        auto v = number(s);
        if (!v) return fail("calendar: --alarm-in takes seconds, at most a century");
        r->addAlarm(cal::CalAlarm::alarmWithAbsoluteDate(t + *v));
    }
    // Only a command that will save makes the default list.
    std::string error;
    auto calendar = calendarFor(store, o, cal::kEntityTypeReminder, error);
    if (!calendar) return fail("calendar: " + error);
    r->setCalendar(calendar);
    if (auto st = store->saveReminder(r); !st) return fail("calendar: " + st.error().localizedDescription());
    std::cout << "added reminder " << r->uniqueIdentifier() << " row " << r->rowID() << " \"" << r->title() << "\" in "
              << calendar->calendarIdentifier() << (r->dueDate() ? " due " + dateText(*r->dueDate()) : std::string())
              << " url " << r->URL() << "\n";
    // This command adds alarms by absolute date only, so the date is read directly, without the
    // start-plus-offset fallback that addEvent needs.
    for (const auto& a : r->alarms())
        std::cout << "added alarm " << a->externalID() << " row " << a->objectID().rowID << " fires "
                  << dateText(*a->absoluteDate()) << "\n";
    return 0;
}

// Accepts the forms a user may paste: the item's identifier first, then an event URL, then a
// reminder URL. The result of the last lookup is returned as it is, so callers must test for null.
std::shared_ptr<cal::CalCalendarItem> itemFor(const std::shared_ptr<cal::CalStore>& store, const std::string& id) {
    if (auto i = store->calendarItemWithIdentifier(id)) return i;
    if (auto e = store->_eventWithURI(id, false)) return e;
    return store->reminderWithExternalURI(id);
}

// Saves an item whose kind is known only at run time. The item must not be null and must be an
// event or a reminder: whatever fails the event cast is treated as a reminder without a further
// check. Events are saved with the span for all events, unlike the single-event span used when
// adding one.
kestros::Status saveItem(const std::shared_ptr<cal::CalStore>& store, const std::shared_ptr<cal::CalCalendarItem>& item) {
    if (auto e = std::dynamic_pointer_cast<cal::CalEvent>(item)) return store->saveEvent(e, cal::kCalSpanAllEvents);
    return store->saveReminder(std::static_pointer_cast<cal::CalReminder>(item));
}

int acknowledge(const std::shared_ptr<cal::CalStore>& store, const Args& args) {
    if (args.size() != 2 && args.size() != 3) return fail("calendar: acknowledge ITEM-ID [ALARM-ID]");
    auto item = itemFor(store, args[1]);
    if (!item) return fail("calendar: no event or reminder " + args[1]);
    // Read once, so that the alarms acknowledged together carry the same date and the printed time
    // matches the stored one.
    const double t = cal::CalSimulatedDateForNow();
    int done = 0;
    for (const auto& a : item->alarms())
        if (args.size() == 2 || a->externalID() == args[2]) {
            a->setAcknowledgedDate(t);
            ++done;
        }
    // Zero covers both an item without alarms and an ALARM-ID that matches none. Returning here
    // avoids saving an unchanged item.
    if (!done) return fail("calendar: no alarm " + (args.size() == 3 ? args[2] : std::string("on ") + args[1]));
    if (auto st = saveItem(store, item); !st) return fail("calendar: " + st.error().localizedDescription());
    // A second pass over the alarms, so nothing is reported as acknowledged until the save has
    // succeeded.
    for (const auto& a : item->alarms())
        if (args.size() == 2 || a->externalID() == args[2])
            std::cout << "acknowledged alarm " << a->externalID() << " of " << item->uniqueIdentifier() << " at " << dateText(t) << "\n";
    return 0;
}

// Prints one item and then its alarms on lines of their own, in more detail than list: row
// numbers, an explicit "no" for an unacknowledged alarm, and the alarm a snoozed one came from.
int show(const std::shared_ptr<cal::CalStore>& store, const Args& args) {
    if (args.size() != 2) return fail("calendar: show ID");
    auto item = itemFor(store, args[1]);
    if (!item) return fail("calendar: no event or reminder " + args[1]);
    if (auto e = std::dynamic_pointer_cast<cal::CalEvent>(item))
        std::cout << "event " << e->uniqueIdentifier() << " row " << e->rowID() << " \"" << e->title() << "\" "
                  << dateText(e->startDate()) << " - " << dateText(e->endDate()) << " url " << e->URL() << "\n";
    else {
        // itemFor yields events and reminders, so an item that failed the event cast is taken as a
        // reminder without a check.
        auto r = std::static_pointer_cast<cal::CalReminder>(item);
        std::cout << "reminder " << r->uniqueIdentifier() << " row " << r->rowID() << " \"" << r->title() << "\""
                  << (r->dueDate() ? " due " + dateText(*r->dueDate()) : std::string())
                  << (r->completionDate() ? " completed " + dateText(*r->completionDate()) : std::string()) << " url " << r->URL()
                  << "\n";
    }
    for (const auto& a : item->alarms()) {
        std::cout << "alarm " << a->externalID() << " row " << a->objectID().rowID;
        if (auto f = a->fireDate()) std::cout << " fires " << dateText(*f);
        std::cout << " acknowledged " << (a->acknowledgedDate() ? dateText(*a->acknowledgedDate()) : std::string("no"));
        if (a->isSnoozed()) std::cout << " snoozed-from " << a->snoozedFromExternalID();
        std::cout << "\n";
    }
    return 0;
}

int complete(const std::shared_ptr<cal::CalStore>& store, const Args& args) {
    if (args.size() != 2) return fail("calendar: complete REMINDER-ID");
    // The cast gives null both for an unknown identifier and for an event, so one message serves
    // both cases.
    auto r = std::dynamic_pointer_cast<cal::CalReminder>(itemFor(store, args[1]));
    if (!r) return fail("calendar: no reminder " + args[1]);
    r->setCompleted(true);
    if (auto st = store->saveReminder(r); !st) return fail("calendar: " + st.error().localizedDescription());
    std::cout << "completed reminder " << r->uniqueIdentifier() << " at " << dateText(*r->completionDate()) << "\n";
    return 0;
}

// Maps a KIND word to its type number. A word outside the table is tried as a number, which
// reaches the types that have no name here.
std::optional<int64_t> notificationType(const std::string& kind) {
    static const std::map<std::string, int64_t> names = {
        {"invitation", cal::kCalNotificationTypeInvitationUpdate},
        {"cancelled", cal::kCalNotificationTypeInvitationCancelled},
        {"response", cal::kCalNotificationTypeInviteeResponse},
        {"shared-change", cal::kCalNotificationTypeResourceChangeEventAdded},
        {"shared-invitation", cal::kCalNotificationTypeSharedCalendarInvitation},
        {"reply", cal::kCalNotificationTypeSharedCalendarInviteReply},
        {"suggested-added", cal::kCalNotificationTypeSuggestedEventAdded},
        {"suggested-deleted", cal::kCalNotificationTypeSuggestedEventDeleted},
        {"suggested-updated", cal::kCalNotificationTypeSuggestedEventUpdated},
    };
    if (auto it = names.find(kind); it != names.end()) return it->second;
    auto v = integer(kind);
    // The highest type accepted is the one for suggested updates, so a new type above it needs
    // this bound moved as well as the usage text.
    if (!v || *v < 0 || *v > cal::kCalNotificationTypeSuggestedEventUpdated) return std::nullopt;
    return *v;
}

// Builds a notification and, where it concerns an event, ties it to one: the event named by
// --event, or a new one for an event invitation. That event has to be settled before the
// notification is saved, because the notification copies its identifiers.
int addNotification(const std::shared_ptr<cal::CalStore>& store, const Args& args) {
    auto o = parse(args, 1, {"--event", "--calendar", "--status", "--change-type", "--start-in", "--base"}, {"--reminders"});
    if (!o.error.empty()) return fail("calendar: " + o.error);
    if (o.get("--base") && !number(*o.get("--base"))) return fail("calendar: --base takes seconds since 2001-01-01");
    if (o.positional.size() != 2) return fail("calendar: add-notification KIND TITLE");
    auto type = notificationType(o.positional[0]);
    if (!type) return fail("calendar: unknown notification kind " + o.positional[0]);
    auto n = cal::CalNotification::create(*type);
    n->setTitle(o.positional[1]);
    n->setEntityType(o.flags.count("--reminders") ? cal::kEntityTypeReminder : cal::kEntityTypeEvent);
    // The last --from wins if there are several. The same pair later becomes the organizer of an
    // event made for an invitation, so notification and event agree on the sender.
    auto from = o.pairs.empty() ? std::pair<std::string, std::string>{"Ilmari Lehto", "ilmari@example.fi"} : o.pairs.back();
    n->setIdentity({from.first, from.second});
    if (auto s = o.get("--status")) {
        auto v = integer(*s);
        if (!v) return fail("calendar: --status takes a whole number");
        n->setStatus(*v);
    }
    if (auto s = o.get("--change-type")) {
        auto v = integer(*s);
        if (!v) return fail("calendar: --change-type takes a whole number");
        n->setChangeType(*v);
    } else if (n->isResourceChange()) {
        // Only resource changes get a default change type; for other kinds the field is left as
        // create() set it.
        n->setChangeType(cal::kCalResourceChangeTypeAdded);
    }
    auto startIn = number(o.get("--start-in").value_or("86400"));
    if (!startIn) return fail("calendar: --start-in takes seconds, at most a century");
    const double t = now(o);
    // The default of 86400 puts the start one day after the origin, and the end always follows an
    // hour later. An event made below uses the same two dates.
    n->setStartDate(t + *startIn);
    n->setEndDate(t + *startIn + 3600);

    std::shared_ptr<cal::CalEvent> event;
    if (auto id = o.get("--event")) {
        // The cast also turns away a reminder's identifier, since --event must name an event.
        event = std::dynamic_pointer_cast<cal::CalEvent>(itemFor(store, *id));
        if (!event) return fail("calendar: no event " + *id);
    } else if (n->isEventInvitation() && n->entityType() == cal::kEntityTypeEvent) {
        // An invitation is about an event the wearer was invited to: make one.
        std::string error;
        auto calendar = calendarFor(store, o, cal::kEntityTypeEvent, error);
        if (!calendar) return fail("calendar: " + error);
        event = cal::CalEvent::create();
        event->setCalendar(calendar);
        event->setTitle(o.positional[1]);
        event->setStartDate(t + *startIn);
        event->setEndDate(t + *startIn + 3600);
        event->setOrganizer(cal::CalParticipant{from.first, from.second, {}, false, cal::kParticipantStatusAccepted, {}, false});
        // A cancelled invitation gets an event that is declined and marked cancelled; other
        // invitations get one still waiting for an answer.
        event->setParticipationStatus(*type == cal::kCalNotificationTypeInvitationCancelled ? cal::kParticipantStatusDeclined
                                                                                           : cal::kParticipantStatusPending);
        if (*type == cal::kCalNotificationTypeInvitationCancelled) event->setStatus(cal::kEventStatusCancelled);
        event->setInvitationStatus(cal::kCalInvitationStatusNew);
        // Saved ahead of the notification, which takes the event's identifier, row number and URL
        // a few lines below.
        if (auto st = store->saveEvent(event, cal::kCalSpanThisEvent); !st)
            return fail("calendar: " + st.error().localizedDescription());
        std::cout << "added event " << event->uniqueIdentifier() << " row " << event->rowID() << " \"" << event->title()
                  << "\" " << dateText(event->startDate()) << " - " << dateText(event->endDate()) << "\n";
    }
    if (event) {
        n->setEventIdentifier(event->uniqueIdentifier());
        n->setEventID(event->rowID());
        n->setCalendarItemURI(event->URL());
    }
    // Names a calendar on the notification only when no event is tied to it. For an event made
    // above, --calendar has already been used by calendarFor to choose where the event goes.
    if (auto id = o.get("--calendar"); id && !event) {
        auto c = store->calendarWithIdentifier(*id);
        if (!c) return fail("calendar: no calendar " + *id);
        n->setCalendarIdentifier(*id);
        n->setCalendarName(c->title());
    }
    if (auto st = store->saveNotification(n); !st) return fail("calendar: " + st.error().localizedDescription());
    std::cout << "added notification " << n->URI() << " type " << n->type() << " \"" << n->title() << "\"\n";
    return 0;
}

// Tries the identifier as an item, then as a calendar, then as a notification, and acts on the
// first match only.
int remove(const std::shared_ptr<cal::CalStore>& store, const Args& args) {
    if (args.size() != 2) return fail("calendar: remove ID");
    const std::string& id = args[1];
    if (auto item = itemFor(store, id)) {
        // isEvent() decides which cast is valid, so the test and the two static casts have to stay
        // in step. Events go with the span for all events.
        auto st = item->isEvent() ? store->removeEvent(std::static_pointer_cast<cal::CalEvent>(item), cal::kCalSpanAllEvents)
                                  : store->removeReminder(std::static_pointer_cast<cal::CalReminder>(item));
        if (!st) return fail("calendar: " + st.error().localizedDescription());
        std::cout << "removed " << (item->isEvent() ? "event " : "reminder ") << item->uniqueIdentifier() << "\n";
        return 0;
    }
    if (auto c = store->calendarWithIdentifier(id)) {
        if (auto st = store->removeCalendar(c); !st) return fail("calendar: " + st.error().localizedDescription());
        std::cout << "removed calendar " << id << "\n";
        return 0;
    }
    for (const auto& list : {store->eventNotifications(), store->reminderNotifications()})
        for (const auto& n : list)
            if (n->URI() == id || n->objectID().URIRepresentation() == id) {
                // Notifications leave the store the way their kind does.
                kestros::Status st;
                if (n->isInviteReply())
                    st = store->removeInviteReplyNotifications({n});
                else if (n->isResourceChange())
                    st = store->removeResourceChange(n);
                else {
                    // Other kinds are not deleted but marked hidden and saved, which is why the
                    // message below says "hid" for them.
                    n->setHiddenFromNotificationCenter(true);
                    st = store->saveNotification(n);
                }
                if (!st) return fail("calendar: " + st.error().localizedDescription());
                std::cout << (n->isInviteReply() || n->isResourceChange() ? "removed" : "hid") << " notification " << n->URI() << "\n";
                // Leaves both loops at the first match, so the lists aren't read again after the
                // store has changed.
                return 0;
            }
    return fail("calendar: nothing with the identifier " + id);
}

}  // namespace

// Entry point for the calendar commands; args[0] is the command word, and handlers receive the
// whole vector with it still in front.
int runCalendar(const Args& args) {
    if (args.empty()) {
        std::cerr << kUsage;
        return 1;
    }
    const std::string& what = args[0];
    // These three only post a signal through static functions of the database class, so they are
    // dealt with before a store is opened. Arguments after the word are ignored.
    if (what == "sync-begin" || what == "sync-end" || what == "occurrence-cache-changed") {
        auto st = what == "sync-begin" ? cal::CalDatabase::beginMultiSave()
                  : what == "sync-end" ? cal::CalDatabase::endMultiSave()
                                       : cal::CalDatabase::postOccurrenceCacheChanged();
        if (!st) return fail("calendar: " + st.error().localizedDescription());
        std::cout << "posted " << (what == "sync-begin" ? cal::kCalSyncClientBeginningMultiSaveNotification
                                   : what == "sync-end" ? cal::kCalSyncClientFinishedMultiSaveNotification
                                                        : cal::kCalEventOccurrenceCacheChangedNotification)
                  << "\n";
        return 0;
    }
    auto store = cal::CalStore::create();
    // list has no options, so with extra arguments it matches nothing here and ends at the usage
    // text.
    if (what == "list" && args.size() == 1) return list(store);
    if (what == "add-calendar") return addCalendar(store, args);
    if (what == "add-event") return addEvent(store, args);
    if (what == "add-reminder") return addReminder(store, args);
    if (what == "acknowledge") return acknowledge(store, args);
    if (what == "complete") return complete(store, args);
    if (what == "show") return show(store, args);
    if (what == "add-notification") return addNotification(store, args);
    if (what == "remove") return remove(store, args);
    std::cerr << kUsage;
    return 1;
}

}  // namespace kestrosctl
