#pragma once

// The daemon's start-up: the first-boot work once per boot (marked by "placerd.firstboot_check"),
// the staging root emptied on every start, the disk-image event, and the service listener.

#include <string>

#include "placerd/daemon/PLNErrors.h"

inline constexpr const char* PLNFirstBootMarkerName = "placerd.firstboot_check";
inline constexpr const char* PLNDiskImageMountedEvent = "com.quillon.mobile.disk_image_mounted";

bool is_build_upgrade();
void record_current_build_info();
// False when the marker could not be made: the next start repeats the first-boot work.
bool set_first_boot_work_completed();
// The marker lives in a memory-backed folder of the device root that the device empties at boot.
fs::path PLNFirstBootMarkerPath();

// Steps 1 to 9 of start-up; answers whether this was the first start since boot.
bool PLNPrepareDaemon();
// The event handler's work for one distributed-notification event {"Name", "UserInfo"}.
void PLNHandleEvent(const PLNValue& event);
// Subscribes to the disk-image event and listens on the service; false when the name is taken.
bool PLNStartServing();
