#include "kestros/launch/Launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Socket.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/launch/Control.h"
#include "kestros/launch/JobRecord.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/DirectDelivery.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Layout.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"

extern char** environ;

namespace kestros::launch {

namespace {

// The broker holds two descriptors per client (its connection and the other end of the client's
// delivery socket), so the launcher raises its soft file limit to the hard one; its jobs start
// with the limit it was given.
struct rlimit jobFileLimit() {
    static const struct rlimit given = [] {
        struct rlimit l {};
        if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return l;
        struct rlimit raised = l;
        raised.rlim_cur = l.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &raised);
        return l;
    }();
    return given;
}

using namespace std::chrono_literals;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMaxBackoff = 60 * kSecond;
// Registrations one broker client may hold, so that one client cannot fill the broker.
constexpr size_t kMaxRegistrationsPerClient = 4096;
constexpr size_t kMaxClients = 1024;
// Datagrams read per wake-up of one client, so that a chatty client cannot starve the others.
constexpr int kReadsPerWake = 64;
// A job's output file is set aside (one old copy) when a start finds it above this size, as the
// programs' own log files are.
constexpr off_t kMaxJobLogBytes = 16 * 1024 * 1024;

int64_t nowNs() { return time::monotonicNanoseconds(); }

// Prefixes of broker states only an entitled client sets, with the entitlement.
constexpr std::pair<const char*, const char*> kGuardedStates[] = {
    {"com.quillon.scene.", "com.quillon.scene.publisher"},
};

struct EntitlementCheckHolder {
    std::mutex m;
    ClientEntitlementCheck check;
};
EntitlementCheckHolder& entitlementCheck() {
    static auto* h = new EntitlementCheckHolder;
    return *h;
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// A copy of the listening socket `fd` of the process behind pidfd when it is the one bound at
// address, else -1.
int takeListeningSocket(int pidfd, int fd, const std::string& address) {
    int taken = int(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    if (taken < 0) return -1;
    sockaddr_un sa{};
    socklen_t len = sizeof sa;
    int type = 0, listening = 0;
    socklen_t optLen = sizeof type;
    bool ok = ::getsockname(taken, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sun_family == AF_UNIX &&
              len == socklen_t(offsetof(sockaddr_un, sun_path) + address.size()) &&
              std::memcmp(sa.sun_path, address.data(), address.size()) == 0 &&
              ::getsockopt(taken, SOL_SOCKET, SO_TYPE, &type, &optLen) == 0 && type == SOCK_SEQPACKET;
    optLen = sizeof listening;
    ok = ok && ::getsockopt(taken, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening;
    if (!ok) {
        ::close(taken);
        return -1;
    }
    ::fcntl(taken, F_SETFD, FD_CLOEXEC);
    return taken;
}

}  // namespace

const char* jobStateName(JobState s) {
    switch (s) {
    case JobState::Idle: return "idle";
    case JobState::Running: return "running";
    case JobState::Stopping: return "stopping";
    case JobState::Waiting: return "waiting";
    }
    return "?";
}

struct Launcher::Impl : std::enable_shared_from_this<Impl> {
    struct Socket {
        ServiceName service;
        int fd = -1;
        std::shared_ptr<dispatch::ReadSource> watch;
        // The same socket's descriptor in the running job (what a launcher started again takes
        // from it): fd in a job this launcher started, which inherits it as it is.
        int jobFd = -1;
    };
    struct Job {
        JobDescription d;
        std::vector<Socket> sockets;
        JobState state = JobState::Idle;
        int pid = 0;
        int pidfd = -1;
        // The process group the job leads (its pid), what its stop signals and the kill of its
        // leftovers go to; 0 when it leads none, and only the process is signalled.
        pid_t pgid = 0;
        std::shared_ptr<dispatch::ReadSource> exitWatch;
        int64_t startedAt = 0;
        int64_t backoff = kSecond;
        uint64_t generation = 0;  // of the current run or wait; stale timers compare it
        bool stopRequested = false;
        bool keepAliveHeld = false;  // stopped by request: no restart by itself
        std::string lastExit;
        int lastExitCode = 0;
        unsigned starts = 0;
        int64_t transactions = -1;  // as the running process last reported; -1: never
        std::string startFailure;   // the last reason a start failed, said once until it changes
        // Running since before this launcher started (taken up from the state file): not a
        // child, so its exit status is not known.
        bool adopted = false;
        uint64_t adoptedStartTime = 0;  // of the adopted process, as the state file recorded it
        // Services of an adopted job whose socket could not be taken from it: bound again when
        // it exits.
        std::vector<ServiceName> unbound;
    };
    struct Client {
        int fd = -1;
        bool broker = false;
        pid_t pid = 0;  // from SO_PEERCRED
        uint64_t startTime = 0;  // of that process, read at the accept (0: unknown)
        bool droppedOnce = false;
        bool compactPushes = false;  // asked for "posted" in the compact form
        std::shared_ptr<dispatch::ReadSource> source;
        std::vector<notify::Broker::RegistrationId> registrations;
        uint64_t serial = 0;  // its key in `delivery`
        std::unordered_map<notify::Broker::RegistrationId, std::string> names;
    };

    Options options;
    dispatch::QueuePtr q = dispatch::Queue::createSerial("com.kestros.launcher");
    std::map<std::string, Job> jobs;  // by label
    notify::InProcessBroker broker;
    // Posts go from poster to observers directly; this keeps who may be reached and how. Null:
    // posts come through here.
    std::unique_ptr<notify::DeliveryRegistry> delivery;
    uint64_t nextClientSerial = 1;
    int controlFd = -1, brokerFd = -1;
    std::shared_ptr<dispatch::ReadSource> controlSource, brokerSource;
    std::map<int, std::shared_ptr<Client>> clients;
    std::vector<uint8_t> scratch;  // receive buffer, used on the queue only
    std::string postName;          // the name of a compact post, kept for its capacity
    bool started = false;
    bool shuttingDown = false;
    bool finished = false;
    std::vector<std::function<void()>> onFinished;

    // State changes, for waiters outside the queue.
    std::mutex changedMutex;
    std::condition_variable changed;
    std::atomic<uint64_t> changes{0};
    std::atomic<bool> finishedFlag{false};

    void signalChange() {
        std::lock_guard l(changedMutex);
        changes.fetch_add(1);
        changed.notify_all();
    }

    // Waits for a change after `seen` or the deadline; never holds the lock while on the queue.
    void waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock l(changedMutex);
        changed.wait_until(l, deadline, [&] { return changes.load() != seen || finishedFlag.load(); });
    }

    // ---- the state file of running jobs ------------------------------------------------------

    struct Recorded {
        int pid = 0;
        uint64_t startTime = 0;
        unsigned starts = 0;
        std::map<std::string, int> sockets;  // "<kind>:<name>" -> the descriptor in the job
    };

    static std::string socketKey(const ServiceName& s) { return std::string(kindName(s.kind)) + ":" + s.name; }

    // The state file (jobStatePath) holds the jobs that run, for a launcher started again after
    // this one ended without stopping them (killed, crashed): it takes them up instead of
    // starting second copies; servers name a job's process by it (see JobRecord.h). Rewritten at
    // each start and exit. Not synced to disk: it means nothing after a reboot.
    void writeJobState_q() {
        plist::Array list;
        for (const auto& [label, job] : jobs) {
            if (job.pid <= 0) continue;
            auto startTime = processStartTime(job.pid);
            if (!startTime) continue;
            plist::Dictionary sockets;
            for (const auto& sock : job.sockets)
                if (sock.jobFd >= 0) sockets.set(socketKey(sock.service), int64_t(sock.jobFd));
            std::vector<plist::Entry> entry{{"Label", label},
                                            {"PID", int64_t(job.pid)},
                                            {"StartTime", *startTime},
                                            {"Starts", int64_t(job.starts)},
                                            {"Sockets", std::move(sockets).freeze()}};
            // What the process runs, read here where the launcher may (as root it may read any
            // user's link): servers of another user cannot, and identify the job's process by it.
            // Read after exec (a start records once the program runs), so never the launcher's
            // own file.
            std::error_code linkError;
            auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(job.pid) + "/exe", linkError);
            if (!linkError && !exe.empty()) entry.push_back({"Executable", exe.string()});
            // And which file that is: a process in a mount namespace of its own may show another
            // file at the installed path.
            struct stat file;
            if (!linkError && ::stat(("/proc/" + std::to_string(job.pid) + "/exe").c_str(), &file) == 0) {
                entry.push_back({"Device", uint64_t(file.st_dev)});
                entry.push_back({"Inode", uint64_t(file.st_ino)});
            }
            list.append(plist::Value::dictionary(std::move(entry)));
        }
        auto text = plist::encodeXml(plist::Value::dictionary({{"BootID", bootId()}, {"Jobs", std::move(list).freeze()}}));
        auto path = jobStatePath();
        if (!text || !root::createDirectories(path.parent_path())) return;
        // A fresh name made here, never one found there: the folder is open to all (sticky), and
        // a link or file someone put at a fixed name would be written or chmod-ed through as the
        // launcher's user. Readable by all, writable by its owner only whatever the umask:
        // servers trust the record only so.
        std::string temp = path.string() + ".XXXXXX";
        int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            KESTROS_LOG(log::kWarning, "kestros-launcher: cannot write {}: {}", path.string(), std::strerror(errno));
            return;
        }
        bool written = ::fchmod(fd, 0644) == 0;
        for (size_t done = 0; written && done < (*text).size();) {
            ssize_t n = ::write(fd, (*text).data() + done, (*text).size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) written = false;
            else done += size_t(n);
        }
        if (::close(fd) != 0) written = false;
        std::error_code ec;
        if (written) std::filesystem::rename(temp, path, ec);
        if (!written || ec) {
            KESTROS_LOG(log::kWarning, "kestros-launcher: cannot write {}: {}", path.string(),
                        written ? ec.message() : std::string(std::strerror(errno)));
            ::unlink(temp.c_str());
        }
    }

    // What an earlier launcher of this root left, from this boot only; a bad file counts as none.
    static std::map<std::string, Recorded> readJobState() {
        std::map<std::string, Recorded> out;
        std::error_code ec;
        if (!std::filesystem::exists(jobStatePath(), ec)) return out;
        auto v = plist::readFile(jobStatePath());
        if (!v || !v->isDictionary()) {
            KESTROS_LOG(log::kWarning, "kestros-launcher: ignoring an unreadable {}", jobStatePath().string());
            return out;
        }
        if (v->getString("BootID").value_or("") != bootId()) return out;
        auto list = v->getArray("Jobs");
        if (!list) return out;
        for (const auto& e : list->elements()) {
            auto label = e.getString("Label");
            auto pid = e.getInt("PID");
            auto startTime = e.getUInt("StartTime");
            if (!label || !pid || *pid <= 0 || *pid > INT32_MAX || !startTime) continue;
            Recorded r;
            r.pid = int(*pid);
            r.startTime = *startTime;
            r.starts = unsigned(std::clamp<int64_t>(e.getInt("Starts").value_or(1), 1, UINT32_MAX));
            if (auto sockets = e.getDictionary("Sockets"))
                for (const auto& [key, fd] : sockets->entries())
                    if (auto n = sockets->getInt(key); n && *n >= 0 && *n <= 65535) r.sockets[key] = int(*n);
            out[*label] = std::move(r);
        }
        return out;
    }

    // A pidfd for the recorded process when it still runs: the pid names the same process when
    // its start time is the recorded one, read after the pidfd is open (the pidfd then holds
    // that process, whatever happens to the pid later).
    static int pidfdIfStillRunning(const Recorded& r) {
        int pidfd = int(::syscall(SYS_pidfd_open, r.pid, 0));
        if (pidfd < 0) return -1;
        if (processStartTime(r.pid) != r.startTime) {
            ::close(pidfd);
            return -1;
        }
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        return pidfd;
    }

    // Whether the process runs the job's program (its copy on disk may have been replaced since
    // it started): the state file alone does not make a process a job, so that a stale or
    // forged record never hands the job's sockets, signals and exit to another program.
    static bool runsProgramOf(int pid, const JobDescription& d) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
        if (ec || exe.empty()) return false;
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
        auto program = std::filesystem::weakly_canonical(programPath_(d), ec);
        return !ec && program == std::filesystem::path(exe);
    }

    // Takes up a job an earlier launcher started, as running; its sockets are taken from it.
    void adopt_q(Job& job, const Recorded& r, int pidfd) {
        job.pid = r.pid;
        job.pidfd = pidfd;
        job.pgid = ownGroupOf(r.pid);
        job.state = JobState::Running;
        job.adopted = true;
        job.adoptedStartTime = r.startTime;
        job.startedAt = nowNs();
        job.starts = r.starts;
        job.generation++;
        watchExit_q(job);
        KESTROS_LOG(log::kNotice, "kestros-launcher: took up {} (pid {}), which an earlier launcher started",
                    job.d.label, job.pid);
    }

    // The listening socket for a service of a job being set up: the adopted job's own (the one
    // its clients reach) when it can be taken, else a new one.
    void bindService_q(Job& job, const ServiceName& s, const Recorded* r) {
        std::string address = serviceAddress(s.kind, s.name);
        if (job.adopted && r) {
            auto fd = r->sockets.find(socketKey(s));
            if (fd != r->sockets.end()) {
                int taken = takeListeningSocket(job.pidfd, fd->second, address);
                if (taken >= 0) {
                    job.sockets.push_back(Socket{s, taken, nullptr, fd->second});
                    return;
                }
            }
        }
        auto fd = detail::listenAt(address);
        if (fd) {
            job.sockets.push_back(Socket{s, *fd, nullptr});
            return;
        }
        if (job.adopted && fd.error().isPosix(EADDRINUSE)) {
            // The running job holds it; it is free again when the job ends.
            KESTROS_LOG(log::kInfo, "kestros-launcher: {}: {} {} stays with pid {} until it exits", job.d.label,
                        kindName(s.kind), s.name, job.pid);
            job.unbound.push_back(s);
            return;
        }
        KESTROS_LOG(log::kErr, "kestros-launcher: {}: cannot listen on {} {}: {}", job.d.label, kindName(s.kind),
                    s.name, fd.error().localizedDescription());
    }

    // ---- jobs -------------------------------------------------------------------------------

    void watch_q(Job& job) {
        if (shuttingDown) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        std::string label = job.d.label;
        for (auto& s : job.sockets) {
            if (s.watch) continue;
            s.watch = dispatch::ReadSource::create(s.fd, q);
            int fd = s.fd;
            s.watch->setHandler([weak, label, fd] {
                auto self = weak.lock();
                if (!self) return;
                auto it = self->jobs.find(label);
                // Events merged while the source was being replaced can be stale: look again.
                if (it == self->jobs.end() || !readable(fd)) return;
                if (it->second.state == JobState::Idle || it->second.state == JobState::Waiting)
                    self->spawn_q(it->second, "a client connected");
            });
            s.watch->resume();
        }
    }

    void unwatch_q(Job& job) {
        for (auto& s : job.sockets) {
            if (s.watch) s.watch->cancel();
            s.watch.reset();
        }
    }

    // The start message of a job that asks for one, per Mach service: written into one end of a
    // connected pair whose other end the job gets. Not through the listening socket: a message
    // waiting there is demand, and one the job never took (it exited without checking in) would
    // start it again and again. Given to the job alone, it is gone with the job's process. Answers
    // "<name>" -> the job's end; the launcher closes those once the job has them (or failed to).
    std::vector<std::pair<std::string, int>> makeStartMessages_q(const Job& job) {
        std::vector<std::pair<std::string, int>> out;
        if (!job.d.startMessage) return out;
        const std::vector<uint8_t> datagram = startMessageDatagram(*job.d.startMessage);
        for (const auto& s : job.sockets) {
            if (s.service.kind != ServiceKind::Mach) continue;
            int sv[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
                KESTROS_LOG(log::kErr, "kestros-launcher: {}: no start message for {}: {}", job.d.label,
                            s.service.name, std::strerror(errno));
                continue;
            }
            // The job's end reads the sender from the kernel, as on any connection to a port.
            int one = 1;
            (void)::setsockopt(sv[1], SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
            ssize_t n;
            do {
                n = ::send(sv[0], datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            // The message stays queued on the job's end after the launcher's end is closed.
            ::close(sv[0]);
            if (n != ssize_t(datagram.size())) {
                KESTROS_LOG(log::kErr, "kestros-launcher: {}: no start message for {}: {}", job.d.label,
                            s.service.name, std::strerror(n < 0 ? errno : EMSGSIZE));
                ::close(sv[1]);
                continue;
            }
            out.emplace_back(s.service.name, sv[1]);
        }
        return out;
    }

    static void closeStartMessages(std::vector<std::pair<std::string, int>>& ends) {
        for (auto& [name, fd] : ends) ::close(fd);
        ends.clear();
    }

    std::vector<std::string> environmentFor(const Job& job,
                                            const std::vector<std::pair<std::string, int>>& startMessages) const {
        std::map<std::string, std::string> env;
        for (char** e = environ; e && *e; ++e) {
            std::string_view kv(*e);
            auto eq = kv.find('=');
            if (eq == std::string_view::npos) continue;
            env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
        }
        env.erase("KESTROS_LISTEN_FDS");
        env.erase("KESTROS_JOB_LABEL");
        for (const auto& [k, v] : job.d.environment) env[k] = v;
        env["KESTROS_ROOT"] = root::deviceRoot().string();
        env["KESTROS_JOB_LABEL"] = job.d.label;
        std::string fds;
        for (const auto& s : job.sockets) {
            if (!fds.empty()) fds += ';';
            fds += std::string(kindName(s.service.kind)) + ":" + s.service.name + "=" + std::to_string(s.fd);
        }
        for (const auto& [name, fd] : startMessages) {
            if (!fds.empty()) fds += ';';
            fds += "mach-start:" + name + "=" + std::to_string(fd);
        }
        if (!fds.empty()) env["KESTROS_LISTEN_FDS"] = fds;
        std::vector<std::string> out;
        for (auto& [k, v] : env) out.push_back(k + "=" + v);
        return out;
    }

    // A job names a device path: the program is the root's own copy. A path not in the root that
    // exists as given (a test's program in its build folder) runs from there, as does a path that
    // already lies inside the root.
    static std::string programPath_(const JobDescription& d) {
        if (root::isInside(d.program)) return d.program;
        std::string inRoot = root::path(d.program).string();
        struct stat st;
        if (::stat(inRoot.c_str(), &st) == 0 || ::stat(d.program.c_str(), &st) != 0) return inRoot;
        return d.program;
    }

    // Who may not run the program and why, with what to do about it.
    static std::string cannotRunAdvice(const std::string& program, const std::string& who, uid_t uid, gid_t gid) {
        auto reason = root::whyCannotExecute(program, uid, gid);
        if (!reason) return {};
        std::string fix;
        if (!root::isInside(program))
            fix = "run kestrosctl root install --build DIR, so that the device root holds its own copy of the "
                  "program, or let " + who + " reach it";
        else if (auto closed = root::closedFolderAboveRoot(); closed && uid != 0)
            fix = "use a device root outside " + closed->string() + " (--root DIR or KESTROS_ROOT), or chmod o+x " +
                  closed->string();
        else
            fix = "kestrosctl root install --build DIR installs the build's programs into the device root where "
                  "every device user can run them";
        return " (" + who + ": " + *reason + "; fix: " + fix + ")";
    }

    void spawn_q(Job& job, const char* why) {
        if (shuttingDown || job.state == JobState::Running || job.state == JobState::Stopping) return;
        const std::string& label = job.d.label;
        (void)root::createDirectories(root::path("/var/log"));
        auto logPath = root::path("/var/log/" + label + ".log");
        struct stat logStat;
        if (::lstat(logPath.c_str(), &logStat) == 0 && S_ISREG(logStat.st_mode) && logStat.st_size > kMaxJobLogBytes) {
            std::error_code ec;
            std::filesystem::rename(logPath, logPath.string() + ".1", ec);
            if (ec) KESTROS_LOG(log::kWarning, "kestros-launcher: cannot set aside {}: {}", logPath.string(), ec.message());
        }
        int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int errPipe[2];
        if (logFd < 0 || nullFd < 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
            KESTROS_LOG(log::kErr, "kestros-launcher: cannot start {}: {}", label, std::strerror(errno));
            if (logFd >= 0) ::close(logFd);
            if (nullFd >= 0) ::close(nullFd);
            failedStart_q(job);
            return;
        }

        // Everything the child needs is made before fork: after it only async-signal-safe calls.
        std::vector<std::pair<std::string, int>> startMessages = makeStartMessages_q(job);
        std::vector<std::string> envStrings = environmentFor(job, startMessages);
        std::vector<char*> envp, argv;
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = job.d.arguments;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<int> inherit;
        for (const auto& s : job.sockets) inherit.push_back(s.fd);
        for (const auto& [name, fd] : startMessages) inherit.push_back(fd);
        std::optional<root::User> user;
        if (!job.d.userName.empty() && ::geteuid() == 0) user = root::user(job.d.userName);
        const std::string programPath = programPath_(job.d);
        const char* program = programPath.c_str();
        // A job starts in the device's "/", never in the launcher's folder (often the checkout,
        // which the job's user may not enter).
        const std::string workingDirectory = root::deviceRoot().string();

        const struct rlimit fileLimit = jobFileLimit();
        pid_t pid = ::fork();
        if (pid == 0) {
            if (fileLimit.rlim_max != 0) (void)::setrlimit(RLIMIT_NOFILE, &fileLimit);
            sigset_t all;
            sigemptyset(&all);
            sigprocmask(SIG_SETMASK, &all, nullptr);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
            ::setpgid(0, 0);
            ::dup2(nullFd, 0);
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
            for (int fd : inherit) ::fcntl(fd, F_SETFD, 0);
            if (::chdir(workingDirectory.c_str()) != 0) (void)::chdir("/");
            if (user && user->uid != 0) {
                ::setgroups(0, nullptr);
                if (::setgid(user->gid) != 0 || ::setuid(user->uid) != 0) {
                    int e = errno;
                    ssize_t w = ::write(errPipe[1], &e, sizeof e);
                    (void)w;
                    ::_exit(126);
                }
            }
            ::execve(program, argv.data(), envp.data());
            int e = errno;
            ssize_t w = ::write(errPipe[1], &e, sizeof e);
            (void)w;
            ::_exit(127);
        }
        ::close(logFd);
        ::close(nullFd);
        ::close(errPipe[1]);
        closeStartMessages(startMessages);
        // Here too, so that the group exists whichever of the two runs first.
        if (pid > 0) (void)::setpgid(pid, pid);
        if (pid < 0) {
            ::close(errPipe[0]);
            KESTROS_LOG(log::kErr, "kestros-launcher: cannot start {}: fork: {}", label, std::strerror(errno));
            failedStart_q(job);
            return;
        }
        // The pipe closes at exec; a number on it is the child's errno before exec.
        int childErr = 0;
        ssize_t got;
        do {
            got = ::read(errPipe[0], &childErr, sizeof childErr);
        } while (got < 0 && errno == EINTR);
        ::close(errPipe[0]);
        if (got == sizeof childErr) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            std::string why = programPath + ": " + std::strerror(childErr);
            if (childErr == EACCES || childErr == ENOENT) {
                uid_t uid = user && user->uid != 0 ? user->uid : ::geteuid();
                gid_t gid = user && user->uid != 0 ? user->gid : ::getegid();
                std::string who = (user && user->uid != 0 ? user->name + " " : std::string()) + "(uid " +
                                  std::to_string(uid) + ")";
                why += cannotRunAdvice(programPath, who, uid, gid);
            }
            // Said once: the back-off tries again and again, and the reason rarely changes.
            if (why != job.startFailure) KESTROS_LOG(log::kErr, "kestros-launcher: cannot start {}: {}", label, why);
            else KESTROS_LOG(log::kDebug, "kestros-launcher: cannot start {}: {}", label, why);
            job.startFailure = why;
            job.lastExit = describeStatus(status);
            job.lastExitCode = exitCode(status);
            failedStart_q(job);
            return;
        }

        job.pid = pid;
        // After exec (the pipe closed): the child has made its group by now.
        job.pgid = ownGroupOf(pid);
        job.startFailure.clear();
        for (auto& s : job.sockets) s.jobFd = s.fd;
        job.state = JobState::Running;
        job.startedAt = nowNs();
        job.starts++;
        job.transactions = -1;
        job.generation++;
        job.stopRequested = false;
        unwatch_q(job);
        job.pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        KESTROS_LOG(log::kInfo, "kestros-launcher: started {} (pid {}): {}", label, pid, why);
        if (job.pidfd >= 0) {
            ::fcntl(job.pidfd, F_SETFD, FD_CLOEXEC);
            watchExit_q(job);
        } else {
            KESTROS_LOG(log::kErr, "kestros-launcher: cannot watch {} (pid {}): {}", label, pid, std::strerror(errno));
        }
        writeJobState_q();
        if (job.d.notifyOnStart)
            for (const auto& s : job.d.services) post_q(s.name);
        signalChange();
    }

    void watchExit_q(Job& job) {
        job.exitWatch = dispatch::ReadSource::create(job.pidfd, q);
        std::weak_ptr<Impl> weak = weak_from_this();
        uint64_t gen = job.generation;
        std::string label = job.d.label;
        job.exitWatch->setHandler([weak, label, gen] {
            if (auto self = weak.lock()) self->reap_q(label, gen);
        });
        job.exitWatch->resume();
    }

    // A start that never ran the program: retried with back-off, never in a tight loop.
    void failedStart_q(Job& job) {
        unwatch_q(job);
        scheduleRestart_q(job);
    }

    void scheduleRestart_q(Job& job) {
        job.state = JobState::Waiting;
        job.generation++;
        int64_t delay = job.backoff;
        job.backoff = std::min(job.backoff * 2, kMaxBackoff);
        std::weak_ptr<Impl> weak = weak_from_this();
        std::string label = job.d.label;
        uint64_t gen = job.generation;
        KESTROS_LOG(log::kInfo, "kestros-launcher: restarting {} in {} s", label, delay / kSecond);
        q->after(time::Duration(delay), [weak, label, gen] {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->jobs.find(label);
            if (it == self->jobs.end() || it->second.generation != gen || it->second.state != JobState::Waiting) return;
            Job& job = it->second;
            if (job.d.keepAlive && !job.keepAliveHeld) {
                self->spawn_q(job, "restart after back-off");
            } else {
                // An on-demand job waits for its next client again.
                job.state = JobState::Idle;
                self->watch_q(job);
                self->signalChange();
            }
        });
        signalChange();
    }

    void reap_q(const std::string& label, uint64_t gen) {
        auto it = jobs.find(label);
        if (it == jobs.end()) return;
        Job& job = it->second;
        if (job.generation != gen || job.pid <= 0) return;
        int status = 0;
        if (job.adopted) {
            // Not a child: the readable pidfd is all there is to know.
            endLeftovers_q(job);
            exited_q(job, 0);
            return;
        }
        // Seen exited but not reaped: while it is a zombie its pid, the group's id, is nobody
        // else's, so the leftovers are ended before it is reaped.
        siginfo_t info{};
        if (::waitid(P_PID, id_t(job.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == 0) return;  // not yet: the source fires again
            endLeftovers_q(job);
        }
        pid_t r = ::waitpid(job.pid, &status, WNOHANG);
        if (r == 0) return;
        exited_q(job, r == job.pid ? status : 0);
    }

    // The process group `pid` leads, if it leads one that is not the launcher's own.
    static pid_t ownGroupOf(pid_t pid) {
        const pid_t g = ::getpgid(pid);
        return g == pid && groupMaySignal(g) ? g : 0;
    }

    // Never a group the launcher is in, nor what kill() reads as every process or init's.
    static bool groupMaySignal(pid_t g) { return g > 1 && g != ::getpgrp(); }

    // A stop signal: to the job's group (which holds the job's process unless it left it).
    void signalJob_q(const Job& job, int sig) {
        if (job.pid <= 0) return;
        // A taken-up job is not our child: once its parent reaped it, its pid (and group id) may
        // be another process's, which then started at another time.
        if (job.adopted) {
            const auto startTime = processStartTime(job.pid);
            if (!startTime || *startTime != job.adoptedStartTime) return;
        }
        const bool toGroup = groupMaySignal(job.pgid) && ::kill(-job.pgid, sig) == 0;
        if (!toGroup || ::getpgid(job.pid) != job.pgid) ::kill(job.pid, sig);
    }

    // What is left of the group of a job whose process has exited: killed, so that nothing of the
    // job outlives it.
    void endLeftovers_q(Job& job) {
        if (!groupMaySignal(job.pgid)) return;
        // An adopted job's pid may have been reaped by its parent and, once its group was empty
        // too, reused: a live process under it that started at another time is not the job.
        if (job.adopted) {
            const auto startTime = processStartTime(job.pid);
            if (startTime && *startTime != job.adoptedStartTime) return;
        }
        if (::kill(-job.pgid, SIGKILL) == 0)
            KESTROS_LOG(log::kDebug, "kestros-launcher: {} (pid {}) exited: the rest of its process group killed",
                        job.d.label, job.pid);
    }

    void exited_q(Job& job, int status) {
        if (job.exitWatch) job.exitWatch->cancel();
        job.exitWatch.reset();
        if (job.pidfd >= 0) ::close(job.pidfd);
        job.pidfd = -1;
        if (job.adopted) {
            KESTROS_LOG(log::kInfo, "kestros-launcher: {} (pid {}) exited; an earlier launcher started it, so its "
                        "status is unknown", job.d.label, job.pid);
            job.lastExit = "exited (status unknown)";
            job.lastExitCode = -1;
            job.adopted = false;
            for (const auto& s : std::exchange(job.unbound, {})) bindService_q(job, s, nullptr);
        } else {
            // The end of a stop this launcher asked for reads as that, not as a death by a signal.
            const bool asked = (shuttingDown || job.stopRequested) && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
            if (asked)
                KESTROS_LOG(log::kInfo, "kestros-launcher: {} (pid {}) stopped on the SIGTERM it was sent", job.d.label,
                            job.pid);
            else
                KESTROS_LOG(log::kInfo, "kestros-launcher: {} (pid {}) {}", job.d.label, job.pid, describeStatus(status));
            job.lastExit = describeStatus(status);
            job.lastExitCode = exitCode(status);
        }
        job.pid = 0;
        job.pgid = 0;
        job.adoptedStartTime = 0;
        writeJobState_q();
        int64_t ran = nowNs() - job.startedAt;
        if (ran >= kMaxBackoff) job.backoff = kSecond;
        job.generation++;
        if (shuttingDown) {
            job.state = JobState::Idle;
            closeSockets_q(job);
            signalChange();
            finishIfDone_q();
            return;
        }
        if (job.stopRequested) {
            job.stopRequested = false;
            job.keepAliveHeld = true;
            job.state = JobState::Idle;
            watch_q(job);
        } else if (job.d.keepAlive && !job.keepAliveHeld) {
            scheduleRestart_q(job);
            watch_q(job);
        } else {
            bool pending = std::any_of(job.sockets.begin(), job.sockets.end(), [](auto& s) { return readable(s.fd); });
            if (pending && status != 0 && ran < kSecond) {
                // It died at once with a client still waiting: starting it again at once would spin.
                scheduleRestart_q(job);
            } else {
                job.state = JobState::Idle;
                watch_q(job);
            }
        }
        signalChange();
    }

    Status stop_q(Job& job) {
        if (job.state == JobState::Waiting) {
            job.generation++;
            job.state = JobState::Idle;
            job.keepAliveHeld = true;
            watch_q(job);
            signalChange();
            return {};
        }
        if (job.state != JobState::Running) return {};
        job.state = JobState::Stopping;
        job.stopRequested = true;
        signalJob_q(job, SIGTERM);
        KESTROS_LOG(log::kInfo, "kestros-launcher: stopping {} (pid {})", job.d.label, job.pid);
        std::weak_ptr<Impl> weak = weak_from_this();
        std::string label = job.d.label;
        uint64_t gen = job.generation;
        q->after(time::Duration(int64_t(job.d.exitTimeOut * 1e9)), [weak, label, gen] {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->jobs.find(label);
            if (it == self->jobs.end() || it->second.generation != gen || it->second.pid <= 0) return;
            KESTROS_LOG(log::kWarning, "kestros-launcher: {} (pid {}) did not exit in time: SIGKILL", label,
                        it->second.pid);
            self->signalJob_q(it->second, SIGKILL);
        });
        signalChange();
        return {};
    }

    // ---- notifications ----------------------------------------------------------------------

    // poster: the posting client's process (0: the launcher itself) and its start time, handed on
    // with each push.
    void post_q(const std::string& name, const plist::Value& payload = plist::Value(), pid_t poster = 0,
                uint64_t posterStartTime = 0) {
        {
            std::optional<notify::detail::PostPosterScope> scope;
            if (poster > 0) scope.emplace(int32_t(poster), posterStartTime);
            (void)broker.postWithPayload(name, payload);
        }
        for (auto& [label, job] : jobs) {
            if (job.state != JobState::Idle && job.state != JobState::Waiting) continue;
            if (job.d.matchesNotification(name)) spawn_q(job, "a launch event fired");
        }
    }

    // A post in the compact form, the one every notification takes: no property list either way.
    void compactBrokerRequest_q(Client& c, const notify::CompactDatagram& d) {
        if (d.op != notify::CompactDatagram::Op::Post) {
            KESTROS_LOG(log::kWarning, "kestros-launcher: dropped a compact datagram that is not a post");
            return;
        }
        if (auto s = notify::validateName(d.name); !s) {
            KESTROS_LOG(log::kWarning, "kestros-launcher: dropped a post: {}", s.error().localizedDescription());
            // A caller that waits hears why, as for a post in the property-list form.
            if (d.number != 0) {
                plist::Dictionary reply;
                reply.set("seq", d.number).set("ok", false).set("code", s.error().code())
                    .set("message", s.error().localizedDescription());
                (void)detail::sendValue(c.fd, std::move(reply).freeze());
            }
            return;
        }
        postName.assign(d.name);
        post_q(postName, plist::Value(), c.pid, c.startTime);
        if (d.number == 0) return;
        uint8_t bytes[notify::CompactDatagram::kHeader];
        notify::CompactDatagram::encode(notify::CompactDatagram::Op::Replied, d.number, {}, bytes);
        if (auto s = detail::sendBytes(c.fd, bytes); !s)
            KESTROS_LOG(log::kWarning, "kestros-launcher: reply dropped: {}", s.error().localizedDescription());
    }

    // A guarded state is set by the launcher's own process or a client holding its entitlement;
    // a refusal is logged with the client and what it lacked.
    bool maySetState_q(const Client& c, const std::string& name) {
        const std::string entitlement = entitlementForBrokerState(name);
        if (entitlement.empty() || c.pid == ::getpid()) return true;
        ClientEntitlementCheck check;
        {
            auto& h = entitlementCheck();
            std::lock_guard l(h.m);
            check = h.check;
        }
        if (c.pid > 0 && c.startTime != 0 && check && check(int32_t(c.pid), c.startTime, entitlement)) return true;
        KESTROS_LOG(log::kWarning, "kestros-launcher: pid {} may not set the state of {} (it lacks {}); refused", c.pid,
                    name, entitlement);
        return false;
    }

    plist::Value brokerRequest_q(Client& c, const plist::Value& req) {
        plist::Dictionary reply;
        reply.set("seq", req.getUInt("seq").value_or(0));
        auto fail = [&](const Error& e) {
            reply.set("ok", false).set("code", e.code()).set("message", e.localizedDescription());
            return std::move(reply).freeze();
        };
        std::string op = req.getString("op").value_or("");
        std::string name = req.getString("name").value_or("");
        if (op == "register") {
            if (c.registrations.size() >= kMaxRegistrationsPerClient)
                return fail(Error(notify::kBrokerErrorDomain, int64_t(notify::BrokerError::TooManyRegistrations),
                                  "too many registrations on this connection"));
            if (req.getBool("compact").value_or(false)) c.compactPushes = true;
            std::weak_ptr<Client> weakClient = clients[c.fd];
            auto id = broker.registerName(name, [weakClient](notify::Broker::RegistrationId id) {
                // Runs on the launcher's queue (posts come from there only).
                auto client = weakClient.lock();
                if (!client) return;
                const plist::Value* payload = notify::currentPostPayload();
                const int32_t poster = notify::currentPostPoster();
                const uint64_t posterStartTime = notify::currentPostPosterStartTime();
                Status s;
                if (!payload && client->compactPushes) {
                    uint8_t bytes[notify::CompactDatagram::kMaxPosted];
                    size_t n = notify::CompactDatagram::encodePosted(id, poster, posterStartTime, bytes);
                    s = detail::sendBytes(client->fd, std::span<const uint8_t>(bytes, n));
                } else {
                    plist::Dictionary push;
                    push.set("op", "posted").set("id", uint64_t(id));
                    if (poster > 0) push.set("poster", int64_t(poster));
                    if (poster > 0 && posterStartTime) push.set("posterStartTime", posterStartTime);
                    if (payload) push.set("payload", *payload);
                    s = detail::sendValue(client->fd, push.freeze());
                }
                if (!s && !client->droppedOnce) {
                    // A client that does not read loses posts; said once per connection.
                    client->droppedOnce = true;
                    KESTROS_LOG(log::kWarning, "kestros-launcher: notification to pid {} dropped: {}", client->pid,
                                s.error().localizedDescription());
                }
            });
            if (!id) return fail(id.error());
            c.registrations.push_back(*id);
            c.names[*id] = name;
            // Before the answer: a post that begins after it reaches this client.
            if (delivery) delivery->observe(name, c.serial);
            reply.set("ok", true).set("id", uint64_t(*id));
        } else if (op == "cancel") {
            auto id = req.getUInt("id").value_or(0);
            auto it = std::find(c.registrations.begin(), c.registrations.end(), id);
            if (it != c.registrations.end()) {
                (void)broker.cancel(id);
                c.registrations.erase(it);
                if (delivery) delivery->unobserve(c.names[id], c.serial);
                c.names.erase(id);
            }
            return {};
        } else if (op == "delivery" || op == "observers") {
            return deliveryRequest_q(c, op, name, std::move(reply));
        } else if (op == "post") {
            if (auto s = notify::validateName(name); !s) return fail(s.error());
            const plist::Value* payload = req.get("payload");
            post_q(name, payload ? *payload : plist::Value(), c.pid, c.startTime);
            reply.set("ok", true);
        } else if ((op == "setState" || op == "restoreState") && !maySetState_q(c, name)) {
            return fail(Error(notify::kBrokerErrorDomain, int64_t(notify::BrokerError::NotAuthorized),
                              "the state of " + name + " is set only by its publisher"));
        } else if (op == "getState") {
            auto st = broker.getState(name);
            if (!st) return fail(st.error());
            reply.set("ok", true).set("state", uint64_t(*st));
        } else if (op == "setState") {
            auto v = req.getUInt("state");
            if (!v) {
                auto i = req.getInt("state");
                if (i) v = uint64_t(*i);
            }
            if (!v) return fail(launchError(LaunchError::BadMessage, "setState without a state"));
            if (auto s = broker.setState(name, *v); !s) return fail(s.error());
            reply.set("ok", true);
        } else if (op == "restoreState") {
            // A reconnecting client's state from before this launcher started: a state set since
            // is newer and stays.
            auto v = req.getUInt("state");
            if (!v) return fail(launchError(LaunchError::BadMessage, "restoreState without a state"));
            auto done = broker.restoreState(name, *v);
            if (!done) return fail(done.error());
            reply.set("ok", true).set("restored", *done);
        } else {
            return fail(launchError(LaunchError::BadMessage, "unknown broker request"));
        }
        return std::move(reply).freeze();
    }

    // The client's delivery socket and the version table ("delivery"), or the delivery sockets
    // of a name's observers ("observers"): answered here, since the answer carries descriptors.
    plist::Value deliveryRequest_q(Client& c, const std::string& op, const std::string& name, plist::Dictionary reply) {
        auto fail = [&](const Error& e) {
            reply.set("ok", false).set("code", e.code()).set("message", e.localizedDescription());
            return std::move(reply).freeze();
        };
        if (!delivery) return fail(launchError(LaunchError::BadMessage, "no direct delivery here"));
        std::vector<int> fds;
        int handedOver = -1;
        if (op == "delivery") {
            auto readEnd = delivery->addClient(c.serial);
            if (!readEnd) return fail(readEnd.error());
            handedOver = *readEnd;
            fds = {handedOver, delivery->versionsFd()};
            reply.set("ok", true);
        } else {
            if (auto s = notify::validateName(name); !s) return fail(s.error());
            // A launch event's post comes here, which starts its job before it answers the post.
            bool launches = std::any_of(jobs.begin(), jobs.end(), [&](const auto& j) {
                return j.second.d.matchesNotification(name);
            });
            auto o = delivery->observers(name, launches);
            plist::Array keys;
            for (uint64_t k : o.keys) keys.append(plist::Value(k));
            reply.set("ok", true).set("version", o.version).set("direct", o.direct).set("observers", std::move(keys));
            fds = std::move(o.fds);
        }
        auto bytes = plist::encodeBinary(std::move(reply).freeze());
        Status s = bytes ? notify::sendWithDescriptors(c.fd, *bytes, fds) : Status(bytes.error());
        if (handedOver >= 0) ::close(handedOver);
        if (!s) KESTROS_LOG(log::kWarning, "kestros-launcher: reply dropped: {}", s.error().localizedDescription());
        return {};
    }

    // ---- control ----------------------------------------------------------------------------

    JobStatus status_q(const Job& job) const {
        JobStatus s;
        s.label = job.d.label;
        s.pid = job.pid;
        s.state = job.state;
        s.lastExit = job.lastExit;
        s.lastExitCode = job.lastExitCode;
        s.starts = job.starts;
        s.transactions = job.transactions;
        s.services = job.d.services;
        return s;
    }

    plist::Value controlRequest_q(const Client& c, const plist::Value& req) {
        plist::Dictionary reply;
        std::string command = req.getString("command").value_or("");
        auto fail = [&](const std::string& text) {
            reply.set("ok", false).set("error", text);
            return std::move(reply).freeze();
        };
        if (command == "list") {
            plist::Array list;
            for (const auto& [label, job] : jobs) {
                JobStatus s = status_q(job);
                plist::Array services;
                for (const auto& n : s.services)
                    services.append(plist::Value::dictionary(
                        {{"Name", n.name}, {"Kind", std::string(kindName(n.kind))}}));
                list.append(plist::Value::dictionary({{"Label", s.label},
                                                      {"PID", int64_t(s.pid)},
                                                      {"State", jobStateName(s.state)},
                                                      {"LastExitStatus", int64_t(s.lastExitCode)},
                                                      {"LastExit", s.lastExit},
                                                      {"Starts", int64_t(s.starts)},
                                                      {"UserName", job.d.userName},
                                                      {"Transactions", s.transactions},
                                                      {"Services", std::move(services).freeze()}}));
            }
            reply.set("ok", true).set("jobs", std::move(list));
        } else if (command == "services") {
            plist::Array list;
            for (const auto& [label, job] : jobs)
                for (const auto& n : job.d.services)
                    list.append(plist::Value::dictionary({{"Name", n.name},
                                                          {"Kind", std::string(kindName(n.kind))},
                                                          {"Label", label},
                                                          {"Running", job.state == JobState::Running}}));
            reply.set("ok", true).set("services", std::move(list));
        } else if (command == "start" || command == "stop") {
            auto label = req.getString("label").value_or("");
            auto s = command == "start" ? startJob_q(label) : stopJob_q(label);
            if (!s) return fail(s.error().localizedDescription());
            reply.set("ok", true);
        } else if (command == "transactions") {
            // Only a running job speaks for itself: the sender is known by its pid.
            auto count = req.getInt("count");
            if (!count || *count < 0) return fail("transactions without a count");
            auto it = std::find_if(jobs.begin(), jobs.end(), [&](auto& e) { return c.pid > 0 && e.second.pid == c.pid; });
            if (it == jobs.end()) return fail("transactions: the sender is not a running job");
            it->second.transactions = *count;
            signalChange();
            reply.set("ok", true);
        } else if (command == "executable") {
            return executableOf(req);
        } else {
            return fail("unknown command \"" + command.substr(0, 64) + "\"");
        }
        return std::move(reply).freeze();
    }

    // What a process runs, for a server the kernel does not let read another user's executable
    // link; the launcher, as root, can. Read between two readings of one start time, so the
    // answer is of the process that started then; the asker, holding the process's pid
    // descriptor, knows whether that is its peer. Read now, not as recorded at start: a job may
    // have exec'd another program since. Only a job's process is named with its label, which is
    // what a server takes as the launcher's word: a process the launcher did not start (a tool
    // run by root) is vouched for by no one. Asked on this queue, the answer about a job just
    // started comes after its start is done: a client that connects right after the job's exec
    // is named as soon as it is asked about.
    plist::Value executableOf(const plist::Value& req) const {
        plist::Dictionary reply;
        const auto pid = req.getInt("pid");
        const auto before = pid && *pid > 0 && *pid <= INT32_MAX ? processStartTime(int(*pid)) : std::nullopt;
        const std::string link = before ? "/proc/" + std::to_string(*pid) + "/exe" : std::string();
        char buf[4096];
        const ssize_t n = before ? ::readlink(link.c_str(), buf, sizeof buf - 1) : -1;
        struct stat file {};
        const bool found = n > 0 && ::stat(link.c_str(), &file) == 0;
        if (!found || processStartTime(int(*pid)) != before) {
            reply.set("ok", false).set("error", "no such process");
            return std::move(reply).freeze();
        }
        reply.set("ok", true)
            .set("Executable", std::string(buf, size_t(n)))
            .set("Device", uint64_t(file.st_dev))
            .set("Inode", uint64_t(file.st_ino))
            .set("StartTime", *before);
        for (const auto& [label, job] : jobs)
            if (job.pid == int(*pid) && (job.state == JobState::Running || job.state == JobState::Stopping) &&
                (!job.adopted || job.adoptedStartTime == *before)) {
                reply.set("Label", label);
                break;
            }
        return std::move(reply).freeze();
    }

    Status startJob_q(const std::string& label) {
        auto it = jobs.find(label);
        if (it == jobs.end()) return launchError(LaunchError::UnknownJob, "no job " + label.substr(0, 200));
        if (shuttingDown) return launchError(LaunchError::BadMessage, "the launcher is shutting down");
        it->second.keepAliveHeld = false;
        spawn_q(it->second, "start requested");
        return {};
    }

    Status stopJob_q(const std::string& label) {
        auto it = jobs.find(label);
        if (it == jobs.end()) return launchError(LaunchError::UnknownJob, "no job " + label.substr(0, 200));
        return stop_q(it->second);
    }

    // ---- clients ----------------------------------------------------------------------------

    void accept_q(int listenFd, bool isBroker) {
        for (int i = 0; i < kReadsPerWake; ++i) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            if (clients.size() >= kMaxClients) {
                KESTROS_LOG(log::kWarning, "kestros-launcher: too many clients, refusing one");
                ::close(fd);
                continue;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
                KESTROS_LOG(log::kDebug, "kestros-launcher: {} client pid {} uid {} gid {}",
                            isBroker ? "broker" : "control", cred.pid, cred.uid, cred.gid);
            auto c = std::make_shared<Client>();
            c->fd = fd;
            c->pid = cred.pid;
            if (isBroker) c->startTime = notify::detail::peerStartTime(fd);
            c->broker = isBroker;
            c->serial = nextClientSerial++;
            c->source = dispatch::ReadSource::createEdge(fd, q);
            std::weak_ptr<Impl> weak = weak_from_this();
            c->source->setHandler([weak, fd] {
                if (auto self = weak.lock()) self->clientReadable_q(fd);
            });
            clients[fd] = c;
            c->source->resume();
        }
    }

    void closeClient_q(int fd) {
        auto it = clients.find(fd);
        if (it == clients.end()) return;
        auto c = it->second;
        clients.erase(it);
        for (auto id : c->registrations) (void)broker.cancel(id);
        if (delivery) delivery->removeClient(c->serial);
        c->source->cancel();
        ::close(fd);
    }

    // The client's socket is watched for edges: its datagrams are read until it is seen empty,
    // with no size query and no re-arm per message.
    void clientReadable_q(int fd) {
        auto it = clients.find(fd);
        if (it == clients.end()) return;
        auto c = it->second;
        const size_t maxBytes = c->broker ? notify::kMaxBrokerDatagram : kMaxControlDatagram;
        for (int i = 0; i < kReadsPerWake; ++i) {
            auto batch = detail::receiveBatch(fd, maxBytes, scratch);
            for (int k = 0; k < batch.count; ++k)
                if (!clientDatagram_q(*c, std::move(*batch.datagrams[k]))) return;
            if (batch.drained) return;
        }
        // Others' turn: what is left is reported again.
        c->source->watchAgain();
    }

    // False when the client is gone.
    bool clientDatagram_q(Client& c, Result<std::optional<std::span<const uint8_t>>> bytes) {
        const int fd = c.fd;
        if (bytes && *bytes && c.broker) {
            if (auto compact = notify::CompactDatagram::decode(**bytes)) {
                compactBrokerRequest_q(c, *compact);
                return clients.find(fd) != clients.end();
            }
        }
        auto v = detail::decodeReceived(std::move(bytes));
        if (!v) {
            if (v.error().domain() == Error::kPosixDomain && v.error().code() != EMSGSIZE) {
                closeClient_q(fd);
                return false;
            }
            KESTROS_LOG(log::kWarning, "kestros-launcher: dropped a bad datagram: {}", v.error().localizedDescription());
            return true;
        }
        if (!*v) {
            closeClient_q(fd);
            return false;
        }
        if (!(*v)->isDictionary()) {
            KESTROS_LOG(log::kWarning, "kestros-launcher: dropped a datagram that is not a dictionary");
            return true;
        }
        plist::Value reply = c.broker ? brokerRequest_q(c, **v) : controlRequest_q(c, **v);
        if (reply.isNull()) return clients.find(fd) != clients.end();
        // Nobody waits for the answer to a broker request without a sequence number.
        if (c.broker && (*v)->getUInt("seq").value_or(0) == 0) return clients.find(fd) != clients.end();
        if (auto s = detail::sendValue(fd, reply); !s)
            KESTROS_LOG(log::kWarning, "kestros-launcher: reply dropped: {}", s.error().localizedDescription());
        return clients.find(fd) != clients.end();
    }

    // ---- start and shutdown -----------------------------------------------------------------

    // Without it (no sealed memory here) everything still works, with posts through the broker.
    void setUpDelivery_q() {
        auto registry = notify::DeliveryRegistry::create();
        if (!registry) {
            KESTROS_LOG(log::kWarning, "kestros-launcher: no direct delivery of notifications: {}",
                        registry.error().localizedDescription());
            return;
        }
        delivery = std::move(*registry);
    }

    Status start_q() {
        if (started) return {};
        auto control = detail::listenAt(controlAddress());
        if (!control) {
            if (control.error().isPosix(EADDRINUSE))
                return launchError(LaunchError::AlreadyRunning,
                                   "a launcher is already running for " + root::deviceRoot().string());
            return control.error();
        }
        auto brokerListen = detail::listenAt(notify::systemBrokerAddress());
        if (!brokerListen) {
            ::close(*control);
            return brokerListen.error();
        }
        started = true;
        controlFd = *control;
        brokerFd = *brokerListen;
        std::weak_ptr<Impl> weak = weak_from_this();
        controlSource = dispatch::ReadSource::create(controlFd, q);
        controlSource->setHandler([weak] {
            if (auto self = weak.lock()) self->accept_q(self->controlFd, false);
        });
        controlSource->resume();
        brokerSource = dispatch::ReadSource::create(brokerFd, q);
        brokerSource->setHandler([weak] {
            if (auto self = weak.lock()) self->accept_q(self->brokerFd, true);
        });
        brokerSource->resume();
        setUpDelivery_q();

        std::vector<JobDescription> descriptions = options.jobs;
        if (descriptions.empty() && options.loadFromRoot) descriptions = loadJobDescriptions();
        // Jobs still running from an earlier launcher of this root are taken up, not started again.
        auto recorded = readJobState();
        for (auto& d : descriptions) {
            if (jobs.count(d.label)) {
                KESTROS_LOG(log::kErr, "kestros-launcher: skipping a second job {}", d.label);
                continue;
            }
            auto [it, inserted] = jobs.emplace(d.label, Job{});
            Job& job = it->second;
            job.d = d;
            const Recorded* r = nullptr;
            if (auto rec = recorded.find(d.label); rec != recorded.end()) {
                if (int pidfd = pidfdIfStillRunning(rec->second); pidfd >= 0) {
                    if (runsProgramOf(rec->second.pid, d)) {
                        r = &rec->second;
                        adopt_q(job, *r, pidfd);
                    } else {
                        ::close(pidfd);
                        KESTROS_LOG(log::kWarning, "kestros-launcher: pid {}, recorded as {}, runs another program: "
                                    "not taken up", rec->second.pid, d.label);
                    }
                }
            }
            for (const auto& s : d.services) bindService_q(job, s, r);
            recorded.erase(d.label);
        }
        for (const auto& [label, r] : recorded)
            if (int pidfd = pidfdIfStillRunning(r); pidfd >= 0) {
                ::close(pidfd);
                KESTROS_LOG(log::kWarning, "kestros-launcher: {} (pid {}), started by an earlier launcher, has no job "
                            "description any more: left running", label, r.pid);
            }
        KESTROS_LOG(log::kNotice, "kestros-launcher: serving {} with {} job(s)", root::deviceRoot().string(),
                    jobs.size());
        for (auto& [label, job] : jobs) {
            if (job.state == JobState::Running) continue;
            watch_q(job);
            if (job.d.runAtLoad || job.d.keepAlive) spawn_q(job, "run at load");
        }
        writeJobState_q();
        return {};
    }

    void shutdown_q(std::function<void()> done) {
        if (done) onFinished.push_back(std::move(done));
        if (finished) {
            runFinished_q();
            return;
        }
        if (shuttingDown) return;
        shuttingDown = true;
        KESTROS_LOG(log::kNotice, "kestros-launcher: stopping every job");
        for (auto& [label, job] : jobs) {
            unwatch_q(job);
            if (job.state == JobState::Waiting) {
                job.state = JobState::Idle;
                job.generation++;
            }
            if (job.state == JobState::Running) stop_q(job);
            if (job.state == JobState::Idle) closeSockets_q(job);
        }
        finishIfDone_q();
    }

    // The services of a job that will not run again before the launcher ends. Closed now rather
    // than when the last job has gone: a client waiting in the queue of one (one that started the
    // job just before the shutdown, which stopped it before it took the client) is dropped, and a
    // new one is refused, instead of both waiting for an answer that never comes.
    void closeSockets_q(Job& job) {
        for (auto& s : job.sockets) ::close(s.fd);
        job.sockets.clear();
    }

    void finishIfDone_q() {
        if (!shuttingDown || finished) return;
        for (auto& [label, job] : jobs)
            if (job.pid > 0) return;
        finished = true;
        finishedFlag.store(true);
        for (auto& [label, job] : jobs) closeSockets_q(job);
        std::vector<int> fds;
        for (auto& [fd, c] : clients) fds.push_back(fd);
        for (int fd : fds) closeClient_q(fd);
        for (auto* src : {&controlSource, &brokerSource})
            if (*src) (*src)->cancel();
        if (controlFd >= 0) ::close(controlFd);
        if (brokerFd >= 0) ::close(brokerFd);
        controlFd = brokerFd = -1;
        delivery.reset();
        std::error_code ec;
        std::filesystem::remove(jobStatePath(), ec);
        KESTROS_LOG(log::kNotice, "kestros-launcher: every job stopped");
        signalChange();
        runFinished_q();
    }

    void runFinished_q() {
        auto callbacks = std::move(onFinished);
        onFinished.clear();
        for (auto& f : callbacks) f();
    }

    // Last resort when jobs outlive the wait: kill and reap them without the queue.
    void killRemaining_q() {
        for (auto& [label, job] : jobs) {
            if (job.pid <= 0) continue;
            signalJob_q(job, SIGKILL);
            int status = 0;
            if (!job.adopted) {
                siginfo_t info{};
                (void)::waitid(P_PID, id_t(job.pid), &info, WEXITED | WNOWAIT);
            }
            endLeftovers_q(job);
            ::waitpid(job.pid, &status, 0);
            exited_q(job, status);
        }
    }
};

void setClientEntitlementCheck(ClientEntitlementCheck check) {
    auto& h = entitlementCheck();
    std::lock_guard l(h.m);
    h.check = std::move(check);
}

std::string entitlementForBrokerState(const std::string& name) {
    for (const auto& [prefix, entitlement] : kGuardedStates)
        if (name.starts_with(prefix)) return entitlement;
    return {};
}

Launcher::Launcher(Options options) : impl_(std::make_shared<Impl>()) { impl_->options = std::move(options); }

Launcher::~Launcher() {
    bool needed = impl_->q->syncValue([&] { return impl_->started && !impl_->finished; });
    if (needed) shutdownAndWait();
}

Status Launcher::start() {
    (void)jobFileLimit();
    return impl_->q->syncValue([&] { return impl_->start_q(); });
}

void Launcher::shutdown(std::function<void()> done) {
    auto impl = impl_;
    impl->q->async([impl, done = std::move(done)]() mutable { impl->shutdown_q(std::move(done)); });
}

void Launcher::shutdownAndWait() {
    double longest = 0;
    impl_->q->sync([&] {
        for (auto& [l, j] : impl_->jobs) longest = std::max(longest, j.d.exitTimeOut);
        impl_->shutdown_q(nullptr);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(longest * 1000) + 10000);
    while (!impl_->finishedFlag.load()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            impl_->q->sync([&] {
                impl_->killRemaining_q();
                impl_->finishIfDone_q();
            });
            return;
        }
        // The kill timers run on the process clock, which a test may hold still: look again
        // now and then.
        impl_->waitForChange(impl_->changes.load(), std::min(deadline, std::chrono::steady_clock::now() + 100ms));
    }
}

bool Launcher::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint64_t seen = impl_->changes.load();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        impl_->waitForChange(seen, deadline);
    }
}

std::vector<JobStatus> Launcher::jobs() const {
    return impl_->q->syncValue([&] {
        std::vector<JobStatus> out;
        for (const auto& [l, j] : impl_->jobs) out.push_back(impl_->status_q(j));
        return out;
    });
}

Result<JobStatus> Launcher::job(const std::string& label) const {
    return impl_->q->syncValue([&]() -> Result<JobStatus> {
        auto it = impl_->jobs.find(label);
        if (it == impl_->jobs.end()) return launchError(LaunchError::UnknownJob, "no job " + label);
        return impl_->status_q(it->second);
    });
}

Status Launcher::startJob(const std::string& label) {
    return impl_->q->syncValue([&] { return impl_->startJob_q(label); });
}

Status Launcher::stopJob(const std::string& label) {
    return impl_->q->syncValue([&] { return impl_->stopJob_q(label); });
}

}  // namespace kestros::launch
