#pragma once
// The launcher's record of the jobs it runs ("/var/run/com.kestros.launcher.jobs.plist" in the
// device root): per running job its pid, its start time and the executable it runs, as the
// launcher read it from /proc. A server that the kernel does not let read another user's
// executable link asks this record instead (see recordedExecutableOf).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestros::launch {

std::filesystem::path jobStatePath();

// The start time of the live process `pid` (clock ticks after boot, field 22 of /proc/<pid>/stat),
// by which the record, with the pid, names a process: a pid reused since has another. nullopt when
// there is no such process; one that has ended but is not yet reaped counts as none.
std::optional<uint64_t> processStartTime(int pid);

// This boot's id: a record from before a reboot names other processes by the same pids.
std::string bootId();

// The executable the launcher recorded for the live process `pid` started at `startTime` (clock
// ticks after boot, as /proc/<pid>/stat gives it), or "" when the record does not vouch for it.
// The record counts only when it is a regular file (not a link) and it and its folder belong to
// root or to the launcher's user (the device root's owner, unless the reader runs as that user
// itself: then root only) and neither is writable by group or others (a folder that is, only when
// sticky): anyone else, the asking server's user included, could name any process any program.
// Written at a job's start and exit, the record says what a job was started as, not what it runs
// now (it may have exec'd since): servers name a client by the launcher's live answer
// (executableVouchedByLauncher), which names only the launcher's jobs.
std::string recordedExecutableOf(int pid, uint64_t startTime);

// The executable's file as the launcher found it (device and inode of the link's target), for a
// server to tell that the process runs the installed file and not another one shown at its path.
struct RecordedFile {
    uint64_t device = 0;
    uint64_t inode = 0;
};
std::optional<RecordedFile> recordedFileOf(int pid, uint64_t startTime);

// The same lookup in a record's text (no file checks); "" when the text is not a record of this
// boot or holds no entry for that pid and start time.
std::string recordedExecutableIn(std::string_view text, std::string_view bootId, int pid, uint64_t startTime);
std::optional<RecordedFile> recordedFileIn(std::string_view text, std::string_view bootId, int pid, uint64_t startTime);

}  // namespace kestros::launch
