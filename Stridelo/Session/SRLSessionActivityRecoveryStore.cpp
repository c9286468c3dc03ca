/*
 * Keeps two things for a later launch: the running session, as an archive file with its details in
 * the app's preferences, and a finished workout awaiting its summary, held wholly in the
 * preferences. Both pass through the same pair of helpers, which store an object under a named key
 * and read it back against a list of permitted classes. A boolean preference gates each one: it is
 * set after the data is stored and cleared before the data is decoded, so each saved item is
 * handed out once at most. Failures are logged and reach the callers of the store's load methods
 * as a null result.
 */
#include "Stridelo/Session/SRLSessionActivityRecoveryStore.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityDataAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/Workout.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Files.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"

namespace stridelo {

namespace {

using kestros::Error;
using kestros::Result;
using kestros::plist::Bytes;
using kestros::plist::Value;

// The app's preference domain.
kestros::prefs::UserDefaults SRLAppDefaults() { return kestros::prefs::UserDefaults("com.quillon.Stridelo"); }

// The numbers match syslog's severities, where a lower number is more severe.
enum { SRLLogLevelError = 3, SRLLogLevelInfo = 6, SRLLogLevelDebug = 7 };

// Through the health framework's levelled log; the text is made only when the level is on.
template <class Make>
void SRLLog(int level, Make&& make) {
    // The maker runs before this function returns, which is why callers can capture their locals
    // by reference.
    if (kestros::health::isHealthLogLevelEnabled(level)) kestros::health::healthLogWrite(level, make());
}

std::string dateText(double date) { return Value::date(date).description(); }

std::string dateText(const std::optional<double>& date) { return date ? dateText(*date) : std::string("(null)"); }

// The class name comes from the caller, since a void pointer carries no type; the text shows that
// name and the address.
std::string objectText(const void* object, const char* className) {
    if (!object) return "(null)";
    return fmt::format("<{}: {}>", className, object);
}

std::string errorText(const std::optional<Error>& error) { return error ? error->description() : std::string("(null)"); }

}  // namespace

// ---------------------------------------------------------------- archives

const std::set<std::string>& SRLRecoveryArchiveAllowedClasses() {
    // Named one by one rather than taken from the classes' own lists, which also admit health
    // records a session never holds (a quantity sample).
    static const std::set<std::string> classes = [] {
        // A class that newly becomes part of a session's archive has to be added here or to one of
        // the two merged lists, or a saved session containing it will be refused on reading. The
        // set is built once, on first use.
        std::set<std::string> names = {SRLSessionActivity::kClassName, SRLSessionActivityType::kClassName,
                                       SRLSessionActivityGoal::kClassName, SRLSessionActivityGoalProgressTracker::kClassName,
                                       kestros::health::kActiveWorkoutClassName};
        const auto& accumulators = SRLAccumulatorArchivableClassNames();
        names.insert(accumulators.begin(), accumulators.end());
        const auto& workout = SRLWorkoutArchiveAllowedClasses();
        names.insert(workout.begin(), workout.end());
        return names;
    }();
    return classes;
}

const std::set<std::string>& SRLWorkoutArchiveAllowedClasses() {
    // A finished workout and the quantities inside it; no live workout, no sample.
    static const std::set<std::string> classes = {kestros::health::kWorkoutClassName, kestros::health::kQuantityClassName};
    return classes;
}

Result<Bytes> SRLArchiveObjectUnderKey(const std::shared_ptr<const kestros::plist::Archivable>& object, std::string_view key) {
    auto archive = kestros::plist::Archiver().finish(object);
    if (!archive) return archive.error();
    // The archiver files its object under "root"; the stored form names it by its own key.
    const Value* top = archive->get("$top");
    // This points into *archive, which is left unmodified while the copy below is changed, so it
    // is still valid when its value is copied.
    const Value* root = top ? top->get("root") : nullptr;
    if (!root) return kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid, "keyed archive: no root");
    kestros::plist::Dictionary out(*archive);
    // The whole "$top" dictionary is replaced. With the key "K", an entry {"root": x} becomes
    // {"K": x}: the value x is carried over as it was, the rest of the archive is untouched, and a
    // reader has to ask for "K".
    out.set("$top", Value::dictionary({{std::string(key), *root}}));
    return kestros::plist::encodeBinary(std::move(out).freeze());
}

Result<kestros::plist::ArchivablePtr> SRLUnarchiveObjectUnderKey(std::span<const uint8_t> data, std::string_view key,
                                                                 const std::set<std::string>& allowedClasses) {
    // Errors come from two places: creating the unarchiver from the bytes, and decoding the object
    // under the key. A success may still hold a null pointer, which both callers below check for.
    auto unarchiver = kestros::plist::Unarchiver::create(data, allowedClasses);
    if (!unarchiver) return unarchiver.error();
    return unarchiver->decodeObject(key);
}

Result<std::shared_ptr<SRLSessionActivity>> SRLDecodeRecoveryData(std::span<const uint8_t> data) {
    // The classes are registered on every call and before any decoding, so a caller needs no setup
    // of its own.
    SRLSessionActivity::registerArchiveClasses();
    SRLRegisterAccumulatorArchivableClasses();
    SRLRegisterTypeArchivableClasses();
    kestros::health::registerArchivableClasses();
    auto object = SRLUnarchiveObjectUnderKey(data, kSRLRecoveryStoreSessionActivityArchiveKey, SRLRecoveryArchiveAllowedClasses());
    if (!object) return object.error();
    // There are three outcomes to tell apart: an error, a success holding null when the key yields
    // no object, and a session.
    if (!*object) return std::shared_ptr<SRLSessionActivity>();
    // The permitted classes include the parts of a session, so a goal stored as the top object
    // would get past the list. This cast is what insists on a session.
    auto activity = std::dynamic_pointer_cast<SRLSessionActivity>(*object);
    if (!activity) {
        return kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid,
                                         "keyed archive: the recovery point holds no session");
    }
    return activity;
}

Result<std::shared_ptr<kestros::health::Workout>> SRLDecodeWorkoutData(std::span<const uint8_t> data, std::string_view key) {
    kestros::health::registerArchivableClasses();
    auto object = SRLUnarchiveObjectUnderKey(data, key, SRLWorkoutArchiveAllowedClasses());
    if (!object) return object.error();
    if (!*object) return std::shared_ptr<kestros::health::Workout>();
    // A bare quantity is a permitted class as well, so the type of the top object still has to be
    // checked.
    auto workout = std::dynamic_pointer_cast<kestros::health::Workout>(*object);
    if (!workout) {
        return kestros::plist::makeError(kestros::plist::ErrorCode::ArchiveInvalid, "keyed archive: the data holds no workout");
    }
    return workout;
}

// ---------------------------------------------------------------- recovery point

std::shared_ptr<SRLSessionRecoveryPoint> SRLSessionRecoveryPoint::initWithSessionActivity(std::shared_ptr<SRLSessionActivity> activity,
                                                                                         bool screenLocked, double creationDate) {
    auto point = std::make_shared<SRLSessionRecoveryPoint>();
    point->setActivity(std::move(activity));
    point->setScreenLocked(screenLocked);
    point->setCreationDate(creationDate);
    return point;
}

std::shared_ptr<SRLSessionRecoveryPoint> SRLSessionRecoveryPoint::sessionRecoveryPointWithActivity(std::shared_ptr<SRLSessionActivity> activity,
                                                                                                  bool screenLocked) {
    // Stamps the point with the present time. recoveryPoint() uses the initializer above instead,
    // so that a restored point keeps the date it was saved with.
    return initWithSessionActivity(std::move(activity), screenLocked, kestros::time::absoluteTime());
}

// ---------------------------------------------------------------- files

std::filesystem::path SRLSessionActivityRecoveryStore::_dataDirectoryPath() const {
    // Worked out anew on each call and not cached, so reads, writes and removals follow the
    // current user's home.
    return kestros::root::homePath(kestros::prefs::currentUser(), "Library/Workout");
}

bool SRLSessionActivityRecoveryStore::_writeSessionData(std::span<const uint8_t> data, std::string_view fileName, Error* error) {
    const auto folder = _dataDirectoryPath();
    // Made before every write, not once: a folder removed behind the app's back (or a new device
    // root) would otherwise fail every later save and lose the workout. A failure here is left to
    // the write, which then reports it.
    (void)kestros::root::createDirectories(folder, 0755);
    const auto path = folder / std::string(fileName);
    // The view is given an explicit size, so zero bytes inside the binary archive do not cut it
    // short. Mode 0600 leaves the file readable and writable by its owner alone.
    auto status = kestros::root::writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0600);
    if (!status) {
        // The out parameter may be null and is written only on failure; the return value is what
        // tells success.
        if (error) *error = status.error();
        return false;
    }
    return true;
}

std::optional<Bytes> SRLSessionActivityRecoveryStore::_loadSessionDataFromFilename(std::string_view fileName, Error* error) {
    const auto path = _dataDirectoryPath() / std::string(fileName);
    auto bytes = kestros::root::readFile(path);
    if (!bytes) {
        if (error) *error = bytes.error();
        return std::nullopt;
    }
    // An empty file gives an empty but present value; nullopt is kept for a failed read.
    return Bytes(bytes->begin(), bytes->end());
}

bool SRLSessionActivityRecoveryStore::_removeSessionDataWithFilename(std::string_view fileName, Error* error) {
    const auto path = _dataDirectoryPath() / std::string(fileName);
    std::error_code ec;
    // std::filesystem::remove returns false with no error code set when the file does not exist.
    // That case is reported as ENOENT, so a missing file counts as a failure here.
    if (!std::filesystem::remove(path, ec)) {
        if (error) *error = Error::posix(ec ? ec.value() : ENOENT, "cannot remove " + path.string());
        return false;
    }
    return true;
}

void SRLSessionActivityRecoveryStore::_setHasActiveRecoveryPoint(bool hasPoint) {
    auto defaults = SRLAppDefaults();
    defaults.setBool(hasPoint, kSRLRecoveryStoreHasRecoveryPointKey);
    // Synchronized at once, because this flag alone decides whether recoveryPoint() goes on to
    // look at the file.
    defaults.synchronize();
}

// ---------------------------------------------------------------- recovery point

void SRLSessionActivityRecoveryStore::saveRecoveryPoint(const std::shared_ptr<SRLSessionRecoveryPoint>& point) {
    if (!point) return;
    const double creationDate = point->creationDate();
    // Gathers a failure of either step, archiving or writing, so that both are logged and handled
    // in one place below.
    std::optional<Error> error;
    auto data = SRLArchiveObjectUnderKey(point->activity(), kSRLRecoveryStoreSessionActivityArchiveKey);
    if (!data) {
        error = data.error();
    } else {
        Error writeError(Error::kPosixDomain, 0);
        if (!_writeSessionData(*data, kSRLRecoveryDataFileName, &writeError)) error = writeError;
    }
    if (error) {
        SRLLog(SRLLogLevelError, [&] {
            return fmt::format("[WRKT] Failed to save recovery point at {}, error: {}", dateText(creationDate), errorText(error));
        });
        // An earlier point is withdrawn too: after a failed save, recoveryPoint() returns null
        // rather than an older session.
        _setHasActiveRecoveryPoint(false);
        return;
    }
    auto defaults = SRLAppDefaults();
    // The details are stored only once the file is written, and the flag comes after them, so by
    // the time it is set here, all that recoveryPoint() reads is in place.
    defaults.setObject(Value::date(creationDate), kSRLRecoveryStoreRecoveryDataTimestampKey);
    defaults.setBool(point->screenLocked(), kSRLRecoveryStoreScreenLockedKey);
    defaults.setInteger(kSRLRecoveryDataVersion, kSRLRecoveryStoreDataVersionKey);
    _setHasActiveRecoveryPoint(true);
    defaults.synchronize();
    SRLLog(SRLLogLevelDebug, [&] { return fmt::format("[WRKT] Saved recovery point at {}", dateText(creationDate)); });
}

std::shared_ptr<SRLSessionRecoveryPoint> SRLSessionActivityRecoveryStore::recoveryPoint() {
    if (!hasActiveRecoveryPoint()) {
        SRLLog(SRLLogLevelDebug, [] { return std::string("[WRKT] No session activity recovery point found"); });
        return nullptr;
    }
    // Handed out at most once, whether the read below succeeds or not.
    _setHasActiveRecoveryPoint(false);

    auto defaults = SRLAppDefaults();
    const int64_t version = defaults.integerForKey(kSRLRecoveryStoreDataVersionKey);
    // A stored version of 1 passes, while 0 or less is refused before the file is opened. The log
    // shows the number as unsigned, so -1 would appear as 18446744073709551615.
    if (version <= 0) {
        SRLLog(SRLLogLevelError, [&] {
            return fmt::format("[WRKT] Cannot recovery activity because recoveryDataVersion {} is too old", static_cast<uint64_t>(version));
        });
        return nullptr;
    }

    Error loadError(Error::kPosixDomain, 0);
    auto data = _loadSessionDataFromFilename(kSRLRecoveryDataFileName, &loadError);
    if (!data) {
        SRLLog(SRLLogLevelError, [&] {
            return fmt::format("[WRKT] Could not restore activity from recovery point because recovery data is nil. Error: {}",
                               loadError.description());
        });
        return nullptr;
    }

    // A damaged file, or one holding a class the session does not consist of, ends as a missing
    // activity.
    std::shared_ptr<SRLSessionActivity> activity;
    if (auto decoded = SRLDecodeRecoveryData(*data)) {
        // A successful decode can still give a null session, which the check at the end treats
        // like a failed one.
        activity = *decoded;
    } else {
        SRLLog(SRLLogLevelError,
               [&] { return fmt::format("[WRKT] Cannot decode recovery point: {}", decoded.error().description()); });
    }

    const std::optional<double> date = recoveryPointDate();
    const bool screenLocked = defaults.boolForKey(kSRLRecoveryStoreScreenLockedKey);
    // Logged before the outcome is judged, so a missing session or date appears in this line as
    // "(null)".
    SRLLog(SRLLogLevelInfo, [&] {
        return fmt::format("[WRKT] Recovered activity {} from recovery point at {}",
                           objectText(activity.get(), SRLSessionActivity::kClassName), dateText(date));
    });
    // Both are required: a session without a usable date is not returned, as the point could not
    // say when it was saved.
    if (!activity || !date) return nullptr;
    return SRLSessionRecoveryPoint::initWithSessionActivity(std::move(activity), screenLocked, *date);
}

void SRLSessionActivityRecoveryStore::clearRecoveryPoint() {
    // The flag goes first, so the point is no longer offered even if removing the file fails. The
    // date, version and screen-lock entries stay behind, but recoveryPoint() does not reach them
    // while the flag is off.
    _setHasActiveRecoveryPoint(false);
    Error error(Error::kPosixDomain, 0);
    if (!_removeSessionDataWithFilename(kSRLRecoveryDataFileName, &error)) {
        SRLLog(SRLLogLevelError, [&] { return fmt::format("[WRKT] Error removing recovery point: {}", error.description()); });
    }
}

std::optional<double> SRLSessionActivityRecoveryStore::recoveryPointDate() const {
    auto value = SRLAppDefaults().objectForKey(kSRLRecoveryStoreRecoveryDataTimestampKey);
    // An entry of another type is treated like a missing one. The flag is not consulted, so a date
    // can still be returned after its point has been handed out or cleared.
    if (!value || !value->isDate()) return std::nullopt;
    return value->dateValue();
}

bool SRLSessionActivityRecoveryStore::hasActiveRecoveryPoint() const {
    // Reads the flag only and does not check that the file exists; recoveryPoint() finds that out
    // when it loads it.
    return SRLAppDefaults().boolForKey(kSRLRecoveryStoreHasRecoveryPointKey);
}

// ---------------------------------------------------------------- delayed summary

void SRLSessionActivityRecoveryStore::saveWorkoutForDelayedSummary(const std::shared_ptr<const kestros::health::Workout>& workout) {
    auto data = SRLArchiveObjectUnderKey(workout, kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey);
    if (!data) {
        SRLLog(SRLLogLevelError,
               [&] { return fmt::format("[WRKT] Cannot archive workout for delayed summary: {}", data.error().description()); });
        // Nothing has been stored yet at this point, so a workout saved earlier stays available
        // with its flag.
        return;
    }
    auto defaults = SRLAppDefaults();
    // The data goes in before the flag, so the flag is not raised for a workout that has yet to be
    // stored.
    defaults.setObject(Value::data(std::move(*data)), kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey);
    defaults.setBool(true, kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey);
}

std::shared_ptr<kestros::health::Workout> SRLSessionActivityRecoveryStore::workoutForDelayedSummary() {
    auto defaults = SRLAppDefaults();
    if (!defaults.boolForKey(kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey)) return nullptr;
    // The flag and the data are both removed before decoding, so a second call returns null and
    // data that cannot be decoded is not met again. The value has to be fetched before its entry
    // is removed.
    defaults.setBool(false, kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey);
    auto value = defaults.objectForKey(kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey);
    defaults.removeObject(kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey);
    if (!value || !value->isData()) return nullptr;
    auto workout = SRLDecodeWorkoutData(value->dataValue(), kSRLRecoveryStoreWorkoutForDelayedSummaryArchiveKey);
    if (!workout) {
        SRLLog(SRLLogLevelError,
               [&] { return fmt::format("[WRKT] Cannot decode workout for delayed summary: {}", workout.error().description()); });
        return nullptr;
    }
    // This may be null as well, when the archive decodes but has no object under the key.
    return *workout;
}

}  // namespace stridelo
