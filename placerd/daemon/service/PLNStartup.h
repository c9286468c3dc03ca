#pragma once

// The daemon's start-up: the first-boot work once per boot (marked by "placerd.firstboot_check"),
// the staging root emptied on every start, the disk-image event, and the service listener.

#include <cstdint>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "placerd/daemon/PLNErrors.h"

inline constexpr const char* PLNFirstBootMarkerName = "placerd.firstboot_check";
inline constexpr const char* PLNDiskImageMountedEvent = "com.quillon.mobile.disk_image_mounted";

bool is_build_upgrade();
void record_current_build_info();
// False when the marker could not be made: the next start repeats the first-boot work.
bool set_first_boot_work_completed();
// The marker is a file of the device root that names the boot it was made in; one from another
// boot counts as absent (and is removed).
fs::path PLNFirstBootMarkerPath();
bool PLNFirstBootWorkDoneThisBoot();

// Converts the clock's tick units into ns for install timings: ns = ticks * numer / denom. Read
// at start-up; {0, 1} when the clock gave none (every duration then reads 0).
struct PLNTimebaseInfo {
    uint32_t numer = 0;
    uint32_t denom = 1;
};
PLNTimebaseInfo PLNTimebase();
// Tests: start-up's reading is forgotten (the clock's own time base serves again).
void PLNForgetTimebaseForTests();
// Tests: the time base as start-up would have read it.
void PLNSetTimebaseForTests(PLNTimebaseInfo timebase);
// The serial queue "com.quillon.mobile.placerd.callouts", made at start-up for the process's life.
kestros::dispatch::QueuePtr PLNCalloutQueue();
fs::path PLNDaemonLogPath();
// The device-information answer "InternalBuild" alone (the internal-install answer of other
// programs does not make this daemon log to disk more or stop on an exception).
bool PLNDeviceIsInternalBuild();

enum class PLNStartupOutcome { FirstStartSinceBoot, LaterStartInBoot, NoDispatchResources };
// Everything before serving, in order: time base, the migration before the first start of a boot,
// the transaction log's log object, the daemon log, the dispatch resources, the staging root
// emptied, and the first-boot work. Only missing dispatch resources stop start-up.
PLNStartupOutcome PLNRunStartup();
// PLNRunStartup, answering whether this was the first start since boot.
bool PLNPrepareDaemon();
// Tests: start-up finds its dispatch resources missing.
void PLNSetDispatchResourcesMissingForTests(bool missing);
// The event handler's work for one distributed-notification event {"Name", "UserInfo"}.
void PLNHandleEvent(const PLNValue& event);
// Subscribes to the disk-image event and listens on the service; false when the name is taken.
bool PLNStartServing();
