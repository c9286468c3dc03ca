#pragma once

// The recovery store: one snapshot of the running workout (a recovery point) in
// "Library/Workout/recovery.data" of the wearer's home and a few keys of the app's preferences,
// handed back once at the next launch; and one finished workout whose summary was postponed (the
// delayed summary), also handed back once. The store has no state of its own and is used from
// the main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"

namespace kestros::health {
class Workout;
}

namespace stridelo {

class SRLSessionActivity;

// Preference keys of the app's domain, and the archive keys inside the stored data.
inline constexpr const char* kSRLRecoveryStoreRecoveryDataTimestampKey = "SRLSessionActivityRecoveryStoreRecoveryDataTimestamp";
inline constexpr const char* kSRLRecoveryStoreScreenLockedKey = "SRLSessionActivityRecoveryStoreScreenLocked";
inline constexpr const char* kSRLRecoveryStoreDataVersionKey = "SRLSessionActivityRecoveryStoreDataVersion";
inline constexpr const char* kSRLRecoveryStoreHasRecoveryPointKey = "SRLSessionActivityRecoveryStoreHasRecoveryPoint";
inline constexpr const char* kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey =
    "SRLSessionActivityRecoveryStoreWorkoutDataForDelayedSummary";
inline constexpr const char* kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey =
    "SRLSessionActivityRecoveryStoreHasWorkoutForDelayedSummary";
inline constexpr const char* kSRLRecoveryStoreSessionActivityArchiveKey = "SRLSessionActivityRecoveryStoreSessionActivity";
inline constexpr const char* kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey =
    "SRLSessionActivityRecoveryStoreWorkoutForDelayedSummary";
inline constexpr const char* kSRLRecoveryDataFileName = "recovery.data";
inline constexpr int64_t kSRLRecoveryDataVersion = 1;

// One snapshot of a running workout.
class SRLSessionRecoveryPoint {
public:
    SRLSessionRecoveryPoint() = default;
    // initWithSessionActivity:screenLocked:creationDate:
    static std::shared_ptr<SRLSessionRecoveryPoint> initWithSessionActivity(std::shared_ptr<SRLSessionActivity> activity,
                                                                            bool screenLocked, double creationDate);
    // A point taken now (the current absolute time).
    static std::shared_ptr<SRLSessionRecoveryPoint> sessionRecoveryPointWithActivity(std::shared_ptr<SRLSessionActivity> activity,
                                                                                     bool screenLocked);

    const std::shared_ptr<SRLSessionActivity>& activity() const { return activity_; }
    void setActivity(std::shared_ptr<SRLSessionActivity> activity) { activity_ = std::move(activity); }
    bool screenLocked() const { return screenLocked_; }
    void setScreenLocked(bool screenLocked) { screenLocked_ = screenLocked; }
    // Seconds since 2001.
    double creationDate() const { return creationDate_; }
    void setCreationDate(double creationDate) { creationDate_ = creationDate; }

private:
    std::shared_ptr<SRLSessionActivity> activity_;
    bool screenLocked_ = false;
    double creationDate_ = 0;
};

class SRLSessionActivityRecoveryStore {
public:
    SRLSessionActivityRecoveryStore() = default;

    // Archives the point's session into "recovery.data" (atomic write) and, on success, records
    // its date, screen-locked flag and the data version, and marks a point as waiting.
    void saveRecoveryPoint(const std::shared_ptr<SRLSessionRecoveryPoint>& point);
    // The waiting point, at most once: the waiting mark is cleared before anything is read, so a
    // failed read also consumes it. Nil when none waits, the data version is too old, the file is
    // missing, damaged or holds a class other than the session's own, or the date is missing.
    std::shared_ptr<SRLSessionRecoveryPoint> recoveryPoint();
    // Clears the waiting mark and removes "recovery.data" (the date keys stay).
    void clearRecoveryPoint();
    // The date of the last saved point, also after it was read or cleared.
    std::optional<double> recoveryPointDate() const;
    bool hasActiveRecoveryPoint() const;

    void saveWorkoutForDelayedSummary(const std::shared_ptr<const kestros::health::Workout>& workout);
    // The postponed workout, once; nil when none waits or its data does not decode.
    std::shared_ptr<kestros::health::Workout> workoutForDelayedSummary();

    // "Library/Workout" of the device user's home under the current device root (made, when
    // missing, by each write).
    std::filesystem::path _dataDirectoryPath() const;
    bool _writeSessionData(std::span<const uint8_t> data, std::string_view fileName, kestros::Error* error = nullptr);
    std::optional<kestros::plist::Bytes> _loadSessionDataFromFilename(std::string_view fileName, kestros::Error* error = nullptr);
    bool _removeSessionDataWithFilename(std::string_view fileName, kestros::Error* error = nullptr);
    // Sets the waiting mark and flushes the preferences at once.
    void _setHasActiveRecoveryPoint(bool hasPoint);
};

// The classes a stored session archive may instantiate: the session, its accumulators, goal,
// progress tracker and activity type, its live workout, finished workouts and quantities.
// Anything else in the file (a quantity sample too) is refused before it is built.
const std::set<std::string>& SRLRecoveryArchiveAllowedClasses();
// The classes a stored workout archive (delayed summary, cached last workout) may instantiate: a
// finished workout and quantities; no live workout, no sample.
const std::set<std::string>& SRLWorkoutArchiveAllowedClasses();

// A keyed archive whose top level holds one object under `key` (rather than the archiver's
// "root"), and its reading with an allow-list: a damaged archive, a refused class or another
// type under the key gives an error, never a crash.
kestros::Result<kestros::plist::Bytes> SRLArchiveObjectUnderKey(const std::shared_ptr<const kestros::plist::Archivable>& object,
                                                                std::string_view key);
kestros::Result<kestros::plist::ArchivablePtr> SRLUnarchiveObjectUnderKey(std::span<const uint8_t> data, std::string_view key,
                                                                          const std::set<std::string>& allowedClasses);

// The reading of "recovery.data" as the store does it (for the store and its fuzz harness).
kestros::Result<std::shared_ptr<SRLSessionActivity>> SRLDecodeRecoveryData(std::span<const uint8_t> data);
// The reading of a stored workout archive under `key`.
kestros::Result<std::shared_ptr<kestros::health::Workout>> SRLDecodeWorkoutData(std::span<const uint8_t> data,
                                                                                std::string_view key);

}  // namespace stridelo
