#pragma once

// The calendar domain: the server asks for the next event, which the daemon finds itself in the
// wearer's visible calendars (those not hidden on the phone) within the coming week, and shows by
// opening the calendar app at it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestros/calendar/CalendarStore.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

inline constexpr const char* kAFShowNextEventRequestClass = "AFShowNextEventRequest";

// No visible calendar, or no event to show.
inline constexpr const char* kVLDCalendarErrorDomain = "com.quillon.velora.calendar.Error";
inline constexpr int64_t kVLDCalendarNoEventsErrorCode = 100;
kestros::Error vld_calendarErrorWithCode(int64_t code);
// The calendar app could not be opened (in the assistant's error domain).
inline constexpr int64_t kAFAppLaunchFailedErrorCode = 706;
// The failure code of a show-next-event command that found nothing.
inline constexpr int64_t VCOCalendarNoEventsFoundErrorCode = 1800;
inline constexpr const char* kVLDCalendarNoEventsFoundReason = "No matching event was found";

inline constexpr const char* kVLDWristCalendarBundleIdentifier = "com.quillon.PeltoCalendar";
inline constexpr const char* kVLDPhoneCalendarBundleIdentifier = "com.quillon.datebel";

using VLDCalendarSyncHashFunction = std::function<std::string(const kestros::calendar::Calendar&)>;

// The identifiers of the calendars named by the hashes, in the hashes' order; hashes that name no
// calendar give nothing. Without a hash function nothing is named.
std::vector<std::string> vld_calendarIDsForSyncHashes(const std::vector<std::string>& hashes,
                                                      const std::vector<kestros::calendar::Calendar>& calendars,
                                                      const VLDCalendarSyncHashFunction& syncHash);
// The identifiers of the event calendars that are not hidden, sorted.
std::set<std::string> vld_selectedCalendarIdentifiers(const kestros::calendar::EventStore& store,
                                                      const std::vector<std::string>& deselectedHashes,
                                                      const VLDCalendarSyncHashFunction& syncHash);
// Birthdays (when all-day events are allowed), all-day events (when not), cancelled events and
// invitations of another organizer the wearer declined.
bool vld_shouldExcludeEvent(const kestros::calendar::Event& event, int64_t calendarType, bool allowAllDayEvents);
// Of events in start order: the one in progress that started last while less than half of it has
// passed and now is before the midpoint between its start and the next one's, else the next one
// to start, else the one in progress.
std::optional<kestros::calendar::Event> vld_nextEventFromFilteredEvents(const std::vector<kestros::calendar::Event>& events,
                                                                        double now);
// "calshow:<start>?eventid=<row>": the start in whole seconds of absolute time as a signed 32-bit
// number (what the calendar app reads).
std::string vld_calendarLaunchURLForEvent(const kestros::calendar::Event& event);
// One week after the given absolute time in the local calendar (the same wall-clock time).
double vld_dateByAddingWeeks(double absoluteTime, int weeks);

class VLDCalendarTransformer : public VLDAceRequestTransformer, public VLDAceResponseTransformer {
public:
    void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                  VLDVeloraRequestCompletion completion) override;
    // Success; no event gives the no-events-found failure; any other error the generic error reply.
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;
};

// Finds the next event and opens the calendar app at it through the opener (the command centre's
// client); without an opener nothing can be opened.
class VLDShowNextEventRequestHandler : public VLDVeloraRequestHandler {
public:
    using AppOpener = std::function<void(const std::string& bundleIdentifier, const std::optional<std::string>& url,
                                         std::function<void(bool opened)> completion)>;
    explicit VLDShowNextEventRequestHandler(AppOpener opener = nullptr);
    // The calendar user interface's sync hash; none stands for a device without it (every calendar
    // then counts as visible).
    void setSyncHashFunction(std::optional<VLDCalendarSyncHashFunction> syncHash);
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;

private:
    AppOpener opener_;
    std::mutex m_;
    VLDCalendarSyncHashFunction syncHash_;
};
