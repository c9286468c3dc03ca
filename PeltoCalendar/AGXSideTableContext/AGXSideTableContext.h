#pragma once

// The alarm engine's side table: its own small database "Extras.db" with one Alarm row per alarm
// occurrence the engine took from the calendar store (3 days back to 15 days ahead) and the
// refiring reminder rows, plus two Setting rows ("LastDBSequence", "CacheEndDate").
//
// A context is opened per engine operation on the engine queue, read and changed there, saved once
// and dropped; each opens its own store connection. The store file is kept readable while the
// device is locked (no file protection), which is why it holds URIs, times and identifiers only:
// never an item's title or notes.
//
// Every Alarm query reads the saved state of the store only; the setting look-up also sees the
// context's unsaved changes. Dates are the calendar's simulated time (seconds since 2001).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/calendar/Persistence.h"

namespace peltocalendar {

class AGXSideTableContext;
class AGXSideAlarm;
using AGXSideTableContextPtr = std::shared_ptr<AGXSideTableContext>;
using AGXSideAlarmPtr = std::shared_ptr<AGXSideAlarm>;

inline constexpr char kAGXSideTableStoreFileName[] = "Extras.db";
// Below the device user's home.
inline constexpr char kAGXSideTableHomeRelativeDirectory[] = "Library/Calendar/";
inline constexpr char kAGXSideTableModelName[] = "SideTables";
inline constexpr char kAGXSideTableModelType[] = "momd";
inline constexpr char kAGXSideTableAlarmEntity[] = "Alarm";
inline constexpr char kAGXSideTableSettingEntity[] = "Setting";
inline constexpr char kAGXLastDBSequenceSettingKey[] = "LastDBSequence";
inline constexpr char kAGXCacheEndDateSettingKey[] = "CacheEndDate";

// A row of the entity "Alarm": the managed object with typed accessors (no behaviour of its own).
class AGXSideAlarm {
public:
    explicit AGXSideAlarm(kestros::calendar::ManagedObjectPtr object) : object_(std::move(object)) {}

    const kestros::calendar::ManagedObjectPtr& managedObject() const { return object_; }

    std::optional<double> fireTime() const { return object_->dateValue("fireTime"); }
    void setFireTime(std::optional<double> v) { object_->setDate("fireTime", v); }
    std::optional<std::string> entityURI() const { return object_->stringValue("entityURI"); }
    void setEntityURI(std::optional<std::string> v) { object_->setString("entityURI", std::move(v)); }
    std::optional<int32_t> entityID() const { return int32(object_->integerValue("entityID")); }
    void setEntityID(std::optional<int32_t> v) { object_->setInteger("entityID", v); }
    std::optional<int32_t> alarmID() const { return int32(object_->integerValue("alarmID")); }
    void setAlarmID(std::optional<int32_t> v) { object_->setInteger("alarmID", v); }
    std::optional<double> entityDate() const { return object_->dateValue("entityDate"); }
    void setEntityDate(std::optional<double> v) { object_->setDate("entityDate", v); }
    std::optional<std::string> entityTimeZone() const { return object_->stringValue("entityTimeZone"); }
    void setEntityTimeZone(std::optional<std::string> v) { object_->setString("entityTimeZone", std::move(v)); }
    std::optional<bool> allDay() const { return object_->boolValue("allDay"); }
    void setAllDay(std::optional<bool> v) { object_->setBool("allDay", v); }
    std::optional<bool> isDelayedProximityAlarm() const { return object_->boolValue("isDelayedProximityAlarm"); }
    void setIsDelayedProximityAlarm(std::optional<bool> v) { object_->setBool("isDelayedProximityAlarm", v); }
    std::optional<std::string> externalID() const { return object_->stringValue("externalID"); }
    void setExternalID(std::optional<std::string> v) { object_->setString("externalID", std::move(v)); }
    std::optional<double> acknowledgedDate() const { return object_->dateValue("acknowledgedDate"); }
    void setAcknowledgedDate(std::optional<double> v) { object_->setDate("acknowledgedDate", v); }
    std::optional<bool> refiring() const { return object_->boolValue("refiring"); }
    void setRefiring(std::optional<bool> v) { object_->setBool("refiring", v); }

    std::string description() const { return object_->description(); }

private:
    static std::optional<int32_t> int32(std::optional<int64_t> v) {
        return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
    }
    kestros::calendar::ManagedObjectPtr object_;
};

class AGXSideTableContext : public kestros::calendar::ManagedObjectContext {
public:
    // sideTableContextWithPath: without a path.
    static AGXSideTableContextPtr sideTableContext();
    // A new context with its own coordinator and store connection; none (logged) when no store
    // could be added. An explicit root is used as it is and not created.
    static AGXSideTableContextPtr sideTableContextWithPath(const std::optional<std::string>& path);
    // initWithPath: the context, with a coordinator when one could be built.
    static AGXSideTableContextPtr initWithPath(const std::optional<std::string>& path);

    // ---- Alarm rows (saved state only) ----
    std::vector<AGXSideAlarmPtr> _alarmsMatchingPredicate(const kestros::calendar::PredicatePtr& predicate);
    // Deletes every Alarm row in the context; a later save writes it.
    void deleteAllAlarms();
    AGXSideAlarmPtr insertNewAlarm();
    // The earliest fire time strictly after now.
    std::optional<double> nextAlarmFireTime();
    // Rows with fireTime in [start, end], earliest first.
    std::vector<AGXSideAlarmPtr> alarmsBetweenStartDate(double startDate, double endDate);
    std::vector<AGXSideAlarmPtr> delayedProximityAlarms();
    // Refiring rows that fired before now (strictly), earliest first.
    std::vector<AGXSideAlarmPtr> refiringAlarms();
    bool refiringAlarmAlreadyExists(int32_t alarmID);
    // Puts a row deleted in this context back (it is no longer deleted).
    void reinsertAlarm(const AGXSideAlarmPtr& alarm);
    void deleteAlarm(const AGXSideAlarmPtr& alarm);

    // ---- Settings (unsaved changes included) ----
    kestros::calendar::ManagedObjectPtr _settingForKey(const std::string& key);
    std::optional<std::string> settingForKey(const std::string& key);
    void setSetting(const std::optional<std::string>& value, const std::string& key);

    // ---- Paths ----
    std::optional<std::filesystem::path> rootDirectory() const;
    std::optional<std::filesystem::path> _pathForPersistentStore() const;
    const std::optional<std::string>& path() const { return path_; }

    // Tests: the model folder to load instead of the plug-in bundle's resource (none: the bundle's).
    static void setModelPathForTesting(std::optional<std::filesystem::path> momdPath);
    // The model, loaded once per process.
    static kestros::calendar::ManagedObjectModelPtr _managedObjectModel();

    std::string description() const;

private:
    AGXSideTableContext() = default;
    kestros::calendar::PersistentStoreCoordinatorPtr _persistentStoreCoordinator();
    bool _removeSqliteFiles(const kestros::calendar::PersistentStoreCoordinatorPtr& coordinator);
    std::vector<AGXSideAlarmPtr> fetchAlarms(const kestros::calendar::PredicatePtr& predicate, bool sortByFireTime,
                                             size_t limit = 0);

    std::optional<std::string> path_;
};

}  // namespace peltocalendar
