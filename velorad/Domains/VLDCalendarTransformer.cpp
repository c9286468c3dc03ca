#include "velorad/Domains/VLDCalendarTransformer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFLog.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::calendar::Calendar;
using kestros::calendar::Event;
using kestros::plist::Value;
using namespace kestros::vco;

kestros::Error vld_calendarErrorWithCode(int64_t code) { return kestros::Error(kVLDCalendarErrorDomain, code); }

std::vector<std::string> vld_calendarIDsForSyncHashes(const std::vector<std::string>& hashes, const std::vector<Calendar>& calendars,
                                                      const VLDCalendarSyncHashFunction& syncHash) {
    std::vector<std::string> out;
    if (!syncHash) return out;
    std::map<std::string, std::string> byHash;
    for (const auto& c : calendars) byHash.emplace(syncHash(c), c.calendarIdentifier);
    for (const auto& h : hashes)
        if (auto it = byHash.find(h); it != byHash.end()) out.push_back(it->second);
    return out;
}

std::set<std::string> vld_selectedCalendarIdentifiers(const kestros::calendar::EventStore& store,
                                                      const std::vector<std::string>& deselectedHashes,
                                                      const VLDCalendarSyncHashFunction& syncHash) {
    const auto calendars = store.calendarsForEntityType(kestros::calendar::kEntityTypeEvent);
    const auto hidden = vld_calendarIDsForSyncHashes(deselectedHashes, calendars, syncHash);
    std::set<std::string> selected;
    for (const auto& c : calendars)
        if (!c.calendarIdentifier.empty() && std::find(hidden.begin(), hidden.end(), c.calendarIdentifier) == hidden.end())
            selected.insert(c.calendarIdentifier);
    return selected;
}

bool vld_shouldExcludeEvent(const Event& event, int64_t calendarType, bool allowAllDayEvents) {
    if (calendarType == kestros::calendar::kCalendarTypeBirthday && allowAllDayEvents) return true;
    if (event.isAllDay && !allowAllDayEvents) return true;
    if (event.status == kestros::calendar::kEventStatusCancelled) return true;
    return event.hasAttendees && !event.organizerIsCurrentUser &&
           event.selfParticipantStatus == kestros::calendar::kParticipantStatusDeclined;
}

std::optional<Event> vld_nextEventFromFilteredEvents(const std::vector<Event>& events, double now) {
    if (events.empty()) return std::nullopt;
    // In progress: started, not yet ended.
    auto inProgress = [now](const Event& e) { return e.startDate <= now && now < e.endDate; };
    const Event* current = nullptr;
    const Event* upcoming = nullptr;
    for (const auto& e : events) {
        if (inProgress(e))
            current = &e;
        else if (!upcoming)
            upcoming = &e;
    }
    if (!current) return events.front();
    // One that is more than half over is no longer what the wearer means by "next".
    const double duration = current->duration();
    const bool candidate = duration > 0 && (now - current->startDate) / duration < 0.5;
    if (candidate && upcoming) {
        const double midpoint = current->startDate + (upcoming->startDate - current->startDate) / 2;
        return now < midpoint ? *current : *upcoming;
    }
    return upcoming ? *upcoming : *current;
}

std::string vld_calendarLaunchURLForEvent(const Event& event) {
    const double whole = std::trunc(event.startDate);
    // Out of the 64-bit range there is nothing to truncate from; such a date is no date.
    const int64_t seconds = std::fabs(whole) < 9.2e18 ? static_cast<int64_t>(whole) : 0;
    return "calshow:" + std::to_string(static_cast<int32_t>(seconds)) + "?eventid=" + std::to_string(event.rowID);
}

double vld_dateByAddingWeeks(double absoluteTime, int weeks) {
    const double unixTime = kestros::time::unixFromAbsoluteTime(absoluteTime);
    const double whole = std::floor(unixTime);
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm local{};
    if (!localtime_r(&t, &local)) return absoluteTime + weeks * 7 * 86400.0;
    local.tm_mday += 7 * weeks;
    local.tm_isdst = -1;
    const std::time_t later = std::mktime(&local);
    if (later == static_cast<std::time_t>(-1)) return absoluteTime + weeks * 7 * 86400.0;
    return kestros::time::absoluteTimeFromUnix(static_cast<double>(later) + (unixTime - whole));
}

void VLDCalendarTransformer::getVeloraRequestForClientBoundAceCommand(const AceObjectPtr& command,
                                                                      VLDVeloraRequestCompletion completion) {
    if (!completion) return;
    if (!command || !VCOCast<VCOCalendarShowNextEvent>(command)) return completion(std::nullopt);
    completion(VLDVeloraRequest{command->refId().value_or(""), kAFShowNextEventRequestClass,
                                Value::dictionary({{kVLDRequestClassKey, Value(kAFShowNextEventRequestClass)}})});
}

AceObjectPtr VLDCalendarTransformer::aceCommandForVeloraResponse(const std::optional<Value>&, const std::optional<kestros::Error>& error,
                                                                 const AceObjectPtr& requestCommand) {
    if (!error) return vld_commandSucceeded(requestCommand);
    if (error->is(kVLDCalendarErrorDomain, kVLDCalendarNoEventsErrorCode)) {
        auto failed = VCOCommandFailed::create();
        failed->setAceId(VCOCommandSucceeded::commandSucceeded()->aceId());
        if (requestCommand) failed->setRefId(requestCommand->aceId());
        failed->setErrorCode(VCOCalendarNoEventsFoundErrorCode);
        failed->setReason(std::string(kVLDCalendarNoEventsFoundReason));
        return failed;
    }
    return vld_aceResponseCommandGenericErrorRepresentation(requestCommand);
}

VLDShowNextEventRequestHandler::VLDShowNextEventRequestHandler(AppOpener opener)
    : opener_(std::move(opener)), syncHash_(kestros::calendar::calendarSyncHash) {}

void VLDShowNextEventRequestHandler::setSyncHashFunction(std::optional<VLDCalendarSyncHashFunction> syncHash) {
    std::lock_guard l(m_);
    syncHash_ = syncHash ? std::move(*syncHash) : VLDCalendarSyncHashFunction();
}

void VLDShowNextEventRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                         VLDVeloraResponseCompletion completion) {
    if (deliveryHandler) deliveryHandler();
    auto finish = [&completion](std::optional<Value> response, std::optional<kestros::Error> error) {
        if (completion) completion(std::move(response), std::move(error));
    };
    if (vld_requestClass(request.payload) != kAFShowNextEventRequestClass) {
        AFLog(3, AFLogContext::Service, "Show next event handler asked to handle request {}, but didn't know how",
              request.payload.description());
        return finish(std::nullopt, vld_requestNotHandledError());
    }
    auto store = kestros::calendar::EventStore::open();
    if (!store) {
        AFLog(3, AFLogContext::Service, "Show next event handler cannot read the calendar store: {}", store.error().description());
        return finish(std::nullopt, store.error());
    }
    VLDCalendarSyncHashFunction syncHash;
    {
        std::lock_guard l(m_);
        syncHash = syncHash_;
    }
    const auto selected = vld_selectedCalendarIdentifiers(*store, kestros::calendar::deselectedCalendarSyncHashes(), syncHash);
    if (selected.empty()) return finish(std::nullopt, vld_calendarErrorWithCode(kVLDCalendarNoEventsErrorCode));

    const double now = kestros::time::absoluteTime();
    const double end = vld_dateByAddingWeeks(now, 1);
    auto events = store->eventsMatching(now, end, selected);
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.startsBefore(b); });
    std::map<std::string, int64_t> types;
    for (const auto& c : store->calendars) types[c.calendarIdentifier] = c.type;
    std::vector<Event> kept;
    for (const auto& e : events)
        if (!vld_shouldExcludeEvent(e, types[e.calendarIdentifier], false)) kept.push_back(e);
    auto next = vld_nextEventFromFilteredEvents(kept, now);
    if (!next) return finish(std::nullopt, vld_calendarErrorWithCode(kVLDCalendarNoEventsErrorCode));

    const std::string bundle = VLDIsPeltoDevice() ? kVLDWristCalendarBundleIdentifier : kVLDPhoneCalendarBundleIdentifier;
    const std::string url = vld_calendarLaunchURLForEvent(*next);
    AFLog(6, AFLogContext::Service, "Showing event {} in {} with {}", next->rowID, bundle, url);
    auto launchFailed = [] { return kestros::Error(kestros::af::kAFAssistantErrorDomain, kAFAppLaunchFailedErrorCode); };
    if (!opener_) return finish(std::nullopt, launchFailed());
    opener_(bundle, url, [completion = std::move(completion), launchFailed](bool opened) {
        if (!completion) return;
        if (opened)
            completion(vld_requestSucceededResponse(), std::nullopt);
        else
            completion(std::nullopt, launchFailed());
    });
}
