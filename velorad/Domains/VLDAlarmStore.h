#pragma once

// The alarms of the device's time app, as the assistant's alarm domain reaches them. Handlers ask
// for the system store (VLDGetAlarmStore) and act through VLDAlarmStoring only. Conversions and
// changes of the time-app model run on the main queue; every completion handler is called on the
// default global queue, never on the caller's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::timeapp {
class Alarm;
class AlarmModel;
}  // namespace kestros::timeapp

inline constexpr const char* kVLDAlarmStoreErrorDomain = "com.quillon.velora.AlarmStore";
// The store cannot reach the time app.
inline constexpr int64_t kVLDAlarmStoreErrorUnavailable = 100;
// A delete named alarms the time app does not have (the others were deleted).
inline constexpr int64_t kVLDAlarmStoreErrorAlarmNotFound = 101;
// The time app refused an alarm whose values it cannot keep (out of range, or too many alarms).
inline constexpr int64_t kVLDAlarmStoreErrorAlarmRefused = 102;

kestros::Error _vld_alarmStoreErrorWithCode(int64_t code);

// The assistant's task record of one alarm.
struct VLDTaskAlarm {
    std::optional<std::string> identifier;
    std::optional<std::string> label;
    int64_t hourOfDay = 0;
    int64_t minuteOfHour = 0;
    // The repeat days as the time app encodes them, passed through unchanged.
    int64_t daysOfWeek = 0;
    bool enabled = false;
    bool isEnabled() const { return enabled; }
    bool operator==(const VLDTaskAlarm&) const = default;
};

// Bits of VLDAlarmQuery::searchOptions.
enum VLDAlarmSearchOption : uint32_t {
    kVLDAlarmSearchIdentifier = 1,  // alone decides when set
    kVLDAlarmSearchEnabled = 2,
    kVLDAlarmSearchDaysOfWeek = 4,
    kVLDAlarmSearchHourOfDay = 8,
    kVLDAlarmSearchMinuteOfHour = 16,
    kVLDAlarmSearchLabel = 32,
};

// Which alarms a fetch answers: those equal to the criteria in every field the options name.
class VLDAlarmQuery {
public:
    VLDAlarmQuery(const VLDTaskAlarm& criteria, uint32_t searchOptions) : criteria_(criteria), searchOptions_(searchOptions) {}
    const VLDTaskAlarm& criteria() const { return criteria_; }
    uint32_t searchOptions() const { return searchOptions_; }
    bool matchesAlarm(const VLDTaskAlarm& alarm) const;

private:
    const VLDTaskAlarm criteria_;
    const uint32_t searchOptions_;
};

class VLDAlarmStoring {
public:
    using AlarmHandler = std::function<void(std::optional<VLDTaskAlarm>, std::optional<kestros::Error>)>;
    using AlarmsHandler = std::function<void(std::vector<VLDTaskAlarm>, std::optional<kestros::Error>)>;
    using ErrorHandler = std::function<void(std::optional<kestros::Error>)>;

    virtual ~VLDAlarmStoring() = default;
    // Every handler may be empty.
    virtual void addAlarm(const VLDTaskAlarm& alarm, AlarmHandler handler) = 0;
    virtual void deleteAlarmsWithIdentifiers(const std::vector<std::string>& identifiers, ErrorHandler handler) = 0;
    virtual void updateAlarms(const std::vector<VLDTaskAlarm>& alarms, AlarmsHandler handler) = 0;
    virtual void fetchAlarmsMatchingAnyOfQueries(const std::vector<VLDAlarmQuery>& queries, AlarmsHandler handler) = 0;
    virtual void fetchAlarmsMeetingCriteria(const VLDTaskAlarm& criteria, uint32_t searchOptions, AlarmsHandler handler) = 0;
    virtual void fetchAlarmsWithIdentifiers(const std::vector<std::string>& identifiers, AlarmsHandler handler) = 0;
};

// The store over the time app's shared alarm model.
class VLDPeltoAlarmStore : public VLDAlarmStoring, public std::enable_shared_from_this<VLDPeltoAlarmStore> {
public:
    static void getSystemAlarmStoreWithCompletionHandler(std::function<void(std::shared_ptr<VLDAlarmStoring>)> handler);
    explicit VLDPeltoAlarmStore(std::shared_ptr<kestros::timeapp::AlarmModel> model) : model_(std::move(model)) {}

    void addAlarm(const VLDTaskAlarm& alarm, AlarmHandler handler) override;
    // Found alarms are deleted; when any identifier names no alarm the handler gets
    // kVLDAlarmStoreErrorAlarmNotFound.
    void deleteAlarmsWithIdentifiers(const std::vector<std::string>& identifiers, ErrorHandler handler) override;
    void updateAlarms(const std::vector<VLDTaskAlarm>& alarms, AlarmsHandler handler) override;
    void fetchAlarmsMatchingAnyOfQueries(const std::vector<VLDAlarmQuery>& queries, AlarmsHandler handler) override;
    void fetchAlarmsMeetingCriteria(const VLDTaskAlarm& criteria, uint32_t searchOptions, AlarmsHandler handler) override;
    void fetchAlarmsWithIdentifiers(const std::vector<std::string>& identifiers, AlarmsHandler handler) override;

    // Conversions between the time app's alarms and task alarms (main queue, then global queue).
    static void _vld_getAlarmsForPeltoAlarms(std::vector<std::shared_ptr<kestros::timeapp::Alarm>> alarms,
                                             std::function<void(std::vector<VLDTaskAlarm>)> handler);
    static void _vld_getAlarmForPeltoAlarm(std::shared_ptr<kestros::timeapp::Alarm> alarm,
                                           std::function<void(VLDTaskAlarm)> handler);
    // A new model alarm with the task alarm's values; its identifier is the model's to give.
    static void _vld_getPeltoAlarmRepresentation(const VLDTaskAlarm& alarm,
                                                 std::function<void(std::shared_ptr<kestros::timeapp::Alarm>)> handler);

private:
    std::shared_ptr<kestros::timeapp::AlarmModel> model_;
};

// The store of a device without the time app: every call fails with kVLDAlarmStoreErrorUnavailable.
class VLDUnavailableAlarmStore : public VLDAlarmStoring {
public:
    void addAlarm(const VLDTaskAlarm& alarm, AlarmHandler handler) override;
    void deleteAlarmsWithIdentifiers(const std::vector<std::string>& identifiers, ErrorHandler handler) override;
    void updateAlarms(const std::vector<VLDTaskAlarm>& alarms, AlarmsHandler handler) override;
    void fetchAlarmsMatchingAnyOfQueries(const std::vector<VLDAlarmQuery>& queries, AlarmsHandler handler) override;
    void fetchAlarmsMeetingCriteria(const VLDTaskAlarm& criteria, uint32_t searchOptions, AlarmsHandler handler) override;
    void fetchAlarmsWithIdentifiers(const std::vector<std::string>& identifiers, AlarmsHandler handler) override;

    static kestros::Error _createUnavailableError() { return _vld_alarmStoreErrorWithCode(kVLDAlarmStoreErrorUnavailable); }
};

// Hands the system alarm store to the handler (on the global queue).
void VLDGetAlarmStore(std::function<void(std::shared_ptr<VLDAlarmStoring>)> handler);
