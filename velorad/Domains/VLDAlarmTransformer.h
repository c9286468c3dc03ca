#pragma once

// The alarm domain: the server's alarm commands become create, update, search, delete and show
// requests; all but show are carried out against the time app's alarm store, show goes to the
// alarm app. The server names alarms by internal URLs ("velora-alarm-internal:<identifier>").

#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "velorad/Domains/VLDAlarmStore.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

inline constexpr const char* kAFCreateAlarmRequestClass = "AFCreateAlarmRequest";
inline constexpr const char* kAFCreateAlarmResponseClass = "AFCreateAlarmResponse";
inline constexpr const char* kAFUpdateAlarmRequestClass = "AFUpdateAlarmRequest";
inline constexpr const char* kAFUpdateAlarmResponseClass = "AFUpdateAlarmResponse";
inline constexpr const char* kAFSearchAlarmsRequestClass = "AFSearchAlarmsRequest";
inline constexpr const char* kAFSearchAlarmsResponseClass = "AFSearchAlarmsResponse";
inline constexpr const char* kAFDeleteAlarmRequestClass = "AFDeleteAlarmRequest";
inline constexpr const char* kAFShowAlarmRequestClass = "AFShowAlarmRequest";

// The alarm group's classes the command framework has no typed class for.
inline constexpr const char* VCOAlarmObjectClassIdentifier = "AlarmObject";
inline constexpr const char* VCOAlarmAlarmShowClassIdentifier = "AlarmAlarmShow";
inline constexpr const char* VCOAlarmCreateCompletedClassIdentifier = "AlarmCreateCompleted";
inline constexpr const char* VCOAlarmUpdateCompletedClassIdentifier = "AlarmUpdateCompleted";
inline constexpr const char* VCOAlarmSearchCompletedClassIdentifier = "AlarmSearchCompleted";
inline constexpr const char* VCOAlarmDeleteCompletedClassIdentifier = "AlarmDeleteCompleted";

// The server's day-of-week texts.
inline constexpr const char* VCOAlarmDayOfWeekMondayValue = "Monday";
inline constexpr const char* VCOAlarmDayOfWeekTuesdayValue = "Tuesday";
inline constexpr const char* VCOAlarmDayOfWeekWednesdayValue = "Wednesday";
inline constexpr const char* VCOAlarmDayOfWeekThursdayValue = "Thursday";
inline constexpr const char* VCOAlarmDayOfWeekFridayValue = "Friday";
inline constexpr const char* VCOAlarmDayOfWeekSaturdayValue = "Saturday";
inline constexpr const char* VCOAlarmDayOfWeekSundayValue = "Sunday";
inline constexpr const char* VCOAlarmDayOfWeekNeverValue = "Never";

inline constexpr const char* kVLDInternalAlarmURLScheme = "velora-alarm-internal:";

// The bit of one day text (Monday 1 ... Sunday 64); 0 for the never value and unknown texts.
int64_t VCOAlarmDayOfWeekForString(const std::string& day);
// OR of the recognised days; an empty list is 0.
int64_t vld_daysOfWeekForFrequency(const std::vector<std::string>& frequency);
// One text per set bit, Monday to Sunday; 0 is the list holding only the never value.
std::vector<std::string> vld_frequencyForDaysOfWeek(int64_t daysOfWeek);

// The internal URL of a store identifier (percent-encoded as a URL path), and back: none for a
// URL of another scheme or with broken percent-encoding.
std::optional<std::string> vld_internalAlarmURL(const std::optional<std::string>& identifier);
std::optional<std::string> vld_alarmIdentifierForInternalURL(const std::string& url);

// A task alarm as requests and responses carry it, and back (none when it is no dictionary).
kestros::plist::Value vld_alarmRecord(const VLDTaskAlarm& alarm);
std::optional<VLDTaskAlarm> vld_alarmFromRecord(const kestros::plist::Value& record);
// The server's alarm object (its properties) to a task alarm, and a task alarm to one.
VLDTaskAlarm vld_alarmForAceAlarm(const kestros::plist::Value& properties);
kestros::plist::Value vld_aceAlarmForAlarm(const VLDTaskAlarm& alarm);
// One modification of an update command applied to an alarm. Added days are a union.
void vld_updateAlarmWithModification(VLDTaskAlarm& alarm, const kestros::plist::Value& modification);

// The request of an alarm command, completed once (update and show fetch from the store first).
void vld_getAlarmRequestRepresentation(const kestros::vco::AceObjectPtr& command,
                                       std::function<void(std::optional<VLDVeloraRequest>)> completion);
// The reply of an alarm command to a successful response, or none for a response of another kind.
kestros::vco::AceObjectPtr vld_alarmResponseForResponse(const kestros::vco::AceObjectPtr& command,
                                                        const std::optional<kestros::plist::Value>& response);

class VLDAlarmTransformer : public VLDAceRequestTransformer, public VLDAceResponseTransformer {
public:
    void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                  VLDVeloraRequestCompletion completion) override;
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;
};

class VLDAlarmRequestHandler : public VLDVeloraRequestHandler {
public:
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;
};
