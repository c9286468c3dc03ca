#pragma once

// The launcher: runs the device's jobs, owns their listening sockets, hosts the named-notification
// broker and answers the control socket. kestros-launcher is a thin main around it; tests run it
// in their own process (threads mode of dispatch; the root-id in every socket name keeps parallel
// tests apart).
//
// Jobs:
// - Each service socket is bound and listening from start() on. While a job is not running the
//   launcher watches its sockets; a connection starts the job, which inherits the sockets
//   (KESTROS_LISTEN_FDS, see CheckIn.h). While it runs the launcher does not watch them; when it
//   exits they are watched again, so the next connection starts it again.
// - RunAtLoad and KeepAlive jobs start at start(). KeepAlive jobs are restarted after they exit,
//   1 s later at first, doubling up to 60 s; a run of 60 s or more resets the delay. A job whose
//   program cannot be run, or that dies within a second with a client still waiting, is not
//   started again before the same back-off (an on-demand job then waits for a client again).
// - UserName is switched to only when the launcher runs as root; otherwise it is recorded.
// - A start that cannot run the program is logged once as an error, naming the program, the user,
//   the folder or file that stops it and the fix; the same reason at a later retry is not
//   repeated.
// - A post of a name in a job's "com.quillon.notifyd.matching" launch events starts the job.
// - NotifyOnStart: each (re)start posts one notification per service name, named after it.
// - StartMessage: each (re)start queues one message with that id for each Mach service, on a
//   connection of the job's own that check-in reads first (see CheckIn.h). It is never demand:
//   a job that exits without taking it is not started again for it.
// - stdout and stderr of a job go to <root>/var/log/<label>.log; stdin is /dev/null. Jobs run in a
//   process group of their own, so a Ctrl-C at the terminal reaches only the launcher. The group
//   is the job's: the stop signals go to all of it, and when the job's process has exited,
//   whatever is left of its group is killed (SIGKILL) before the job is started again or marked
//   stopped, so a job leaves none of its children behind. A child that made a group of its own
//   is its own business.
// - Idle exit is the job's own decision: an EnableTransactions job exits by itself when
//   launch::transactionCount() is 0 and it has nothing to do, and the next client starts it again.
//   A job may report its count (reportTransactionCount in Control.h) so that "list" shows it;
//   the launcher stops jobs only on request and at shutdown: SIGTERM, then SIGKILL after
//   ExitTimeOut, each to the job's process group.
// - "stop" ends the process; the job is started again by the next connection or launch event or
//   by "start", but a KeepAlive job is not restarted by itself until "start".
// - The running jobs (pid, process start time, the descriptor of each service socket in the job)
//   are kept in <root>/var/run/com.kestros.launcher.jobs.plist, removed at a clean shutdown. A
//   launcher started after one that was killed takes up each job whose pid still names the same
//   process (same start time, same boot) and runs the job's program: it is not started again
//   (one that ended meanwhile, reaped or not, is), its exit is watched through a
//   pidfd (its status is unknown: "exited (status unknown)"), and its listening sockets are
//   taken from it (pidfd_getfd), so that launch on demand goes on after it exits; a socket that
//   cannot be taken is bound again when the job exits; its process group is its own when it
//   leads one, and is ended with it as above. Notification states live in the broker
//   and are lost with it; each client gives back the registrations and states it holds when it
//   reconnects (see SocketBroker.h).
//
// Control socket "\0k.<root-id>.launchd" (see Control.h for the messages).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/plist/Value.h"

namespace kestros::launch {

enum class JobState { Idle, Running, Stopping, Waiting };
const char* jobStateName(JobState s);  // "idle", "running", "stopping", "waiting"

struct JobStatus {
    std::string label;
    int pid = 0;
    JobState state = JobState::Idle;
    // Wait status of the last exit as "exited N" / "signal N"; empty before the first exit.
    std::string lastExit;
    int lastExitCode = 0;    // exit status, or 128 + signal
    unsigned starts = 0;     // how many times the job was started
    int64_t transactions = -1;  // last count the running process reported; -1: none
    std::vector<ServiceName> services;
};

// Broker states a reader trusts as one program's word (the scene publisher's digests of the
// files it publishes) live under guarded prefixes: such a state is set or restored only by a
// client whose program holds the prefix's entitlement, or by the launcher's own process; anyone
// else is refused (NotAuthorized) and changes nothing. Who holds an entitlement is the device's
// identity rule, which sits above this module: the program hosting the launcher installs it
// (pid and the start time read when the client connected). Without one, only the launcher's own
// process sets those states.
using ClientEntitlementCheck = std::function<bool(int32_t pid, uint64_t startTime, const std::string& entitlement)>;
void setClientEntitlementCheck(ClientEntitlementCheck check);
// The entitlement a broker state of `name` needs; empty for a name anyone may set.
std::string entitlementForBrokerState(const std::string& name);

class Launcher {
public:
    struct Options {
        // Jobs to run; when empty, loadJobDescriptions() reads them at start().
        std::vector<JobDescription> jobs;
        bool loadFromRoot = true;
    };

    explicit Launcher(Options options);
    Launcher() : Launcher(Options{}) {}
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Binds the control and broker sockets and every job's service sockets and starts RunAtLoad
    // jobs. Fails (AlreadyRunning) when another launcher serves this device root.
    Status start();

    // Stops every job (SIGTERM, SIGKILL after its ExitTimeOut), closes the sockets and then calls
    // done on the launcher's queue. Later calls only add to done.
    void shutdown(std::function<void()> done);
    // shutdown() and wait for it (bounded by the longest ExitTimeOut + 10 s of real time).
    void shutdownAndWait();

    // Real-time wait until pred() holds, re-checked after every change of a job's state (pred
    // must not be called on the launcher's queue). False at the time-out.
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

    std::vector<JobStatus> jobs() const;
    Result<JobStatus> job(const std::string& label) const;
    Status startJob(const std::string& label);
    Status stopJob(const std::string& label);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::launch
