#pragma once

// Kernel values by name, boot time and process information. Kernel values are the device's (from
// its device information and the process clock), never the host's; process information is the
// real process's, from /proc.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"
#include "kestros/plist/Value.h"

namespace kestros::device {

// Boot time from the process clock (wall now - uptime), so that it moves with a manual clock.
int64_t bootTimeNanoseconds();
double bootTime();  // Unix seconds

// Kernel values:
//   "hw.memsize"                    integer, bytes of memory (the "hw.memsize" answer of the device
//                                   information; 0 when that is missing)
//   "hw.machine"                    string, the "ProductType" answer
//   "kern.boottime"                 dictionary {"tv_sec": integer, "tv_usec": integer}
//   "kern.ipc.io_policy.throttled"  integer, 0 unless set
//   "kern.bootargs"                 string, the "boot-args" answer (empty when missing)
// A value set with setKernelValue wins. Unknown names are ENOENT (POSIX domain).
Result<plist::Value> kernelValue(std::string_view name);
Result<int64_t> kernelInteger(std::string_view name);
// Simulated: kept in this process. Unknown names are ENOENT.
Status setKernelValue(std::string_view name, plist::Value value);

// The short and unique-identifier process information.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t parentPid = 0;
    uid_t uid = 0;  // real
    gid_t gid = 0;
    // At most 15 bytes, so that it fits the 16-byte command-name field with its NUL.
    std::string command;
    // Empty when the executable cannot be read (another user's process, a kernel thread).
    std::filesystem::path executablePath;
    // A name of the executable file: bytes of two 64-bit FNV-1a hashes of "<path>\n<size>\n<mtime
    // ns>", with the UUID version nibble 8 and RFC 4122 variant. The same file gives the same
    // UUID in every process; a rebuilt file gives a new one. Nil when the executable cannot be read.
    UUID executableUuid;
    // Wall-clock start time of the process (kernel view, not the process clock).
    int64_t startTimeNanoseconds = 0;
};

// ESRCH for no such process.
Result<ProcessInfo> processInfo(pid_t pid);
// Tests: processInfo answers ESRCH for each pid the filter does not show; null shows every pid.
void setProcessFilterForTesting(std::function<bool(pid_t)> visible);
// The UUID as processInfo computes it, for an executable file; error when it cannot be stat'ed.
Result<UUID> executableUuid(const std::filesystem::path& executable);

}  // namespace kestros::device
