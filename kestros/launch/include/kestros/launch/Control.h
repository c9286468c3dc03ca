#pragma once

// The launcher's control socket, "\0k.<root-id>.launchd" (SOCK_SEQPACKET, abstract namespace):
// one binary property-list dictionary per datagram, one reply per request.
//   {"command": "list"}     -> {"ok": true, "jobs": [{"Label", "PID" (0: not running), "State",
//                               "LastExitStatus" (int), "LastExit" (text), "Starts", "UserName",
//                               "Services": [{"Name", "Kind"}]}]}
//   {"command": "start", "label": L}  -> {"ok": true} | {"ok": false, "error": text}
//   {"command": "stop", "label": L}   -> the same
//   {"command": "services"} -> {"ok": true, "services": [{"Name", "Kind", "Label", "Running"}]}
//   {"command": "transactions", "count": N} -> from a running job only (known by the sender's
//                              pid): records its open transaction count, shown by "list"
//                              as "Transactions" (-1: never reported)
//   {"command": "executable", "pid": P} -> {"ok": true, "Executable" (as the kernel names it,
//                              " (deleted)" included), "Device", "Inode" (the file it runs),
//                              "StartTime", "Label" (only for a process it started: the job's)}
//                              | {"ok": false, "error": "no such process"}
// Unknown commands get {"ok": false, "error": ...}.

#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace kestros::launch {

inline constexpr size_t kMaxControlDatagram = 256 * 1024;

// "\0k.<root-id>.launchd", with the leading NUL.
std::string controlAddress();

// Sends one request to the launcher of the current device root and returns its reply.
// NoLauncher when none listens.
Result<plist::Value> sendControlRequest(const plist::Value& request,
                                        time::Duration timeout = std::chrono::seconds(10));

// What the live process `pid` runs, as the launcher of the current device root reads it (it runs
// as root and may follow any process's executable link); nullopt without a launcher, when the
// process is gone, or when what answers at the control address is not the launcher (a process of
// root, or of the device root's owner when the asker runs as another user). The answer is of the
// process that started at `StartTime`; `label` names the job when the launcher started it.
struct LauncherVouch {
    std::string executable;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t startTime = 0;
    std::string label;
};
std::optional<LauncherVouch> executableVouchedByLauncher(int pid, time::Duration timeout = std::chrono::seconds(2));

// From a job: tells the launcher its transaction count (launch::transactionCount() when not
// given). Fails when the process is not a job of a running launcher.
Status reportTransactionCount();
Status reportTransactionCount(size_t count);

}  // namespace kestros::launch
