// The stored archives the app decodes at launch: whatever "recovery.data", the delayed-summary
// data or the cached last workout hold, reading them builds only the app's own classes and ends in
// a point, a workout or nil, never a fault; a point handed out carries its session. The first
// byte picks the path: 0 the recovery file through the store, 1 the delayed-summary data through
// the store, anything else the cached last workout.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityRecoveryStore.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/health/Workout.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Files.h"
#include "kestros/root/Users.h"

namespace {

using namespace stridelo;

kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults("com.quillon.Stridelo"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kestros::fuzz::kMaxInput) return 0;
    (void)kestros::fuzz::temporaryRoot();
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    SRLSessionActivityRecoveryStore store;
    auto defaults = appDefaults();
    if (data[0] == 0) {
        const auto folder = store._dataDirectoryPath();
        (void)kestros::root::createDirectories(folder);
        if (!kestros::root::writeFileAtomically(folder / kSRLRecoveryDataFileName, text)) kestros::fuzz::fail("cannot write");
        defaults.setInteger(kSRLRecoveryDataVersion, kSRLRecoveryStoreDataVersionKey);
        defaults.setObject(kestros::plist::Value::date(1000.0), kSRLRecoveryStoreRecoveryDataTimestampKey);
        defaults.setBool(true, kSRLRecoveryStoreHasRecoveryPointKey);
        auto point = store.recoveryPoint();
        if (point && !point->activity()) kestros::fuzz::fail("a point without its session");
        if (store.hasActiveRecoveryPoint()) kestros::fuzz::fail("a point handed out stays waiting");
        (void)SRLDecodeRecoveryData(bytes);
    } else if (data[0] == 1) {
        defaults.setObject(kestros::plist::Value::data(bytes), kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey);
        defaults.setBool(true, kSRLRecoveryStoreHasWorkoutForDelayedSummaryKey);
        auto workout = store.workoutForDelayedSummary();
        if (workout) (void)workout->description();
        if (defaults.objectForKey(kSRLRecoveryStoreWorkoutDataForDelayedSummaryKey)) kestros::fuzz::fail("delayed data kept");
    } else {
        defaults.setObject(kestros::plist::Value::data(bytes), kSRLCachedLastWorkoutDataKey);
        auto workout = SRLSmartGoalStore().cachedLastWorkout();
        if (workout) (void)workout->description();
    }
    return 0;
}
