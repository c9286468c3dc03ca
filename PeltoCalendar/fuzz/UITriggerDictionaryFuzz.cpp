// The parameter dictionary of a UI-trigger request as any entitled caller may shape it (it comes
// through the shell from another process): its values are read without a crash, only dates of
// 1970-2100 and spans of at most ten years either way are taken, and every notification trigger
// posts at most one bulletin with finite dates.
#include <cmath>
#include <memory>

#include "FuzzSupport.h"
#include "PeltoCalendar/AGXPSTVantleEventProvider.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

using namespace kestros;
namespace pst = kestros::postrel::provider;

namespace {

// Dates count seconds from 2001-01-01, which lies 11323 days of 86400 s after 1970-01-01; hence
// the negative bound.
constexpr double kEarliest = -978307200.0;                 // 1970-01-01
// The same shift applied to the 1970-based count, giving 3124137600.
constexpr double kLatest = 4102444800.0 - 978307200.0;     // 2100-01-01
// Comes to 315576000 s, with leap days averaged in.
constexpr double kLongestSpan = 10 * 365.25 * 86400;

// An absent value passes, since refusing a date is a valid outcome; both bounds themselves are
// allowed.
void checkDate(const std::optional<double>& d, const char* key) {
    if (d && !(std::isfinite(*d) && *d >= kEarliest && *d <= kLatest)) fuzz::fail("an out-of-range date was taken", key);
}
// The absolute value covers spans into the past as well as the future.
void checkSpan(const std::optional<double>& d, const char* key) {
    if (d && !(std::isfinite(*d) && std::fabs(*d) <= kLongestSpan)) fuzz::fail("an out-of-range span was taken", key);
}

// The triggers that read the dictionary (none saves anything to the store).
constexpr const char* kNotificationTriggers[] = {
    peltocalendar::kAGXUITriggerInvitation,
    peltocalendar::kAGXUITriggerInvitationModified,
    peltocalendar::kAGXUITriggerInvitationCancelled,
    peltocalendar::kAGXUITriggerAttendeeReplied,
    peltocalendar::kAGXUITriggerSharedCalendarInvitation,
    peltocalendar::kAGXUITriggerSharedCalendarInviteReply,
    peltocalendar::kAGXUITriggerSharedCalendarEventAdded,
    peltocalendar::kAGXUITriggerSharedCalendarEventUpdated,
    peltocalendar::kAGXUITriggerSharedCalendarEventDeleted,
};

// The shell's side: takes the registrations, keeps nothing.
struct NoShell : wlx::WLXSUITriggerControllerDelegate {
    // Both overrides are empty, so no provider handed over is held on this side.
    void addUIProvider(std::shared_ptr<wlx::WLXSUIProvider>, const std::string&, const std::optional<std::string>&) override {}
    void removeUIProvider(const std::shared_ptr<wlx::WLXSUIProvider>&, const std::string&) override {}
};

}  // namespace

// Each input is decoded once, its values are checked on their own, and the same dictionary is then
// sent through each notification trigger in turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    // The statics are built on the first input that gets this far and reused for the rest of the
    // process, so recorded calls pile up unless cleared.
    static auto host = pst::PSTRecordingDataProviderHost::install();
    static auto shell = std::make_shared<NoShell>();
    static auto registration = wlx::WLXSUITriggerRegistration::create(shell);
    // The lambda runs once and sets the device answer before the provider is constructed.
    static auto provider = [] {
        device::setAnswerForTests("InternalBuild", plist::Value(true));
        return std::make_shared<peltocalendar::AGXPSTVantleEventProvider>();
    }();

    auto value = plist::decode(fuzz::text(data, size));
    if (!value) return 0;
    // The decoded value may be of another kind, such as a string or an array; it is passed on as
    // it is.
    const std::optional<plist::Value> dictionary = *value;

    const auto values = peltocalendar::AGXUITriggerValues::from(dictionary);
    checkDate(values.absoluteStartDate, "absoluteStartDate");
    checkDate(values.absoluteEndDate, "absoluteEndDate");
    checkSpan(values.relativeStartDateFromNow, "relativeStartDateFromNow");
    checkSpan(values.relativeEndDateFromStartDate, "relativeEndDateFromStartDate");
    // For such a value, none of these five fields may be set.
    if (!value->isDictionary() &&
        (values.title || values.location || values.organizerName || values.absoluteStartDate || values.relativeEndDateFromStartDate))
        fuzz::fail("values were read from something that is no dictionary");

    for (const char* trigger : kNotificationTriggers) {
        // Cleared per trigger, so that the count below belongs to this request alone.
        host->clearCalls();
        int completions = 0;
        // The counter is read right after the call, so a completion that arrives later counts as
        // missing.
        provider->requestUITrigger(*registration, trigger, dictionary, 0,
                                   [&](bool, const std::optional<std::string>&) { ++completions; });
        // Catches both a request left unanswered and one answered twice.
        if (completions != 1) fuzz::fail("a request completed other than once", trigger);
        const auto added = host->calls(pst::PSTDataProviderFunction::AddBulletin);
        // No bulletin at all is accepted, as the dictionary may hold nothing worth posting.
        if (added.size() > 1) fuzz::fail("more than one bulletin for one request", trigger);
        for (const auto& call : added) {
            const auto& b = call.bulletin;
            // Absent dates pass; infinities and NaN in either field do not.
            if ((b->date && !std::isfinite(*b->date)) || (b->endDate && !std::isfinite(*b->endDate)))
                fuzz::fail("a bulletin with a date that is not a number", trigger);
        }
    }
    return 0;
}
