#include "kestros/scene/ProcessManager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationStateMonitor.h"
#include "kestros/scene/ApplicationTerminationAssertion.h"
#include "kestros/scene/SceneManager.h"

extern char** environ;

namespace kestros::scene {

namespace {

// Field 22 of the child's stat line (a zombie's too, which still holds its pid); 0 when unread.
uint64_t startTimeOfChild(int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    // The command name before it may hold spaces and parentheses: the fields follow its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    const char* p = line.c_str() + close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (!*p) return 0;
        if (field == 22) return std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ') ++p;
    }
    return 0;
}

int64_t applicationStateOf(const ApplicationProcess& p) {
    if (!p.isRunning()) return kApplicationStateTerminated;
    if (p.taskState() == ProcessTaskState::Suspended) return kApplicationStateSuspended;
    return p.isForeground() ? kApplicationStateForegroundRunning : kApplicationStateBackgroundRunning;
}

// The application-state service follows every process this manager runs, so that its monitors
// hear launches, moves to and from the front, suspensions and exits.
void publishApplicationState(const ApplicationProcess& p) {
    Process entry;
    entry.pid = p.pid();
    entry.bundleIdentifier = p.bundleIdentifier();
    entry.state = applicationStateOf(p);
    if (auto known = ProcessTable::ownProcess(p.pid())) {
        if (known->state == entry.state && known->bundleIdentifier == entry.bundleIdentifier) return;
        entry.bundleInfo = known->bundleInfo;
    }
    ProcessTable::setProcess(std::move(entry));
}

}  // namespace

const char* terminationReasonDescription(int64_t reason) {
    switch (reason) {
        case kTerminationReasonNone: return "none";
        case kTerminationReasonUserInitiated: return "user initiated";
        case kTerminationReasonLaunchTest: return "launch test";
        case kTerminationReasonResumeTest: return "resume test";
        case kTerminationReasonInstall: return "installation";
        case kTerminationReasonWatchdog: return "watchdog";
        case kTerminationReasonMemory: return "memory";
        case kTerminationReasonLanguageChange: return "language change";
        case kTerminationReasonShutdown: return "shutdown";
        case kTerminationReasonAssertion: return "termination assertion";
        default: return "unknown";
    }
}

bool isGracefulTerminationReason(int64_t reason) {
    switch (reason) {
        case kTerminationReasonUserInitiated:
        case kTerminationReasonLaunchTest:
        case kTerminationReasonResumeTest:
        case kTerminationReasonInstall:
        case kTerminationReasonLanguageChange:
        case kTerminationReasonShutdown:
        case kTerminationReasonAssertion: return true;
        default: return false;
    }
}

ProcessManager& ProcessManager::sharedInstance() {
    static ProcessManager* m = [] {
        auto* created = new ProcessManager;
        registerSingletonReset([created] { created->reset_(); });
        return created;
    }();
    return *m;
}

void ProcessManager::reset_() {
    std::vector<ApplicationProcessPtr> live;
    {
        std::lock_guard l(m_);
        for (auto& [pid, p] : byPid_) live.push_back(p);
        byPid_.clear();
        order_.clear();
        observerList_.clear();
        simulated_ = false;
        systemDebugged_ = false;
        nextSimulatedPid_ = 40000;
        exitsSeen_ = 0;
        launchesSeen_ = 0;
        ++generation_;
    }
    // No test leaves a real child running; its watcher reaps it and finds the old generation.
    for (auto& p : live)
        if (!p->isSimulated() && p->isRunning()) {
            ::kill(p->pid(), SIGCONT);
            ::kill(p->pid(), SIGKILL);
        }
}

void ProcessManager::addObserver(const std::shared_ptr<ProcessManagerObserver>& observer) {
    if (!observer) return;
    std::lock_guard l(m_);
    for (auto& w : observerList_)
        if (w.lock() == observer) return;
    observerList_.push_back(observer);
}

void ProcessManager::removeObserver(const ProcessManagerObserver* observer) {
    std::lock_guard l(m_);
    std::erase_if(observerList_, [&](const std::weak_ptr<ProcessManagerObserver>& w) {
        auto s = w.lock();
        return !s || s.get() == observer;
    });
}

std::vector<std::shared_ptr<ProcessManagerObserver>> ProcessManager::observers_() {
    std::lock_guard l(m_);
    std::vector<std::shared_ptr<ProcessManagerObserver>> live;
    for (auto& w : observerList_)
        if (auto s = w.lock()) live.push_back(s);
    return live;
}

ApplicationProcessPtr ProcessManager::createApplicationProcess(const std::string& bundleIdentifier,
                                                               const ExecutionContext& context, std::string* error) {
    if (ApplicationTerminationAssertion::preventsLaunch(bundleIdentifier)) {
        if (error) *error = "held by a termination assertion";
        return nullptr;
    }
    if (auto existing = applicationProcessForBundleIdentifier(bundleIdentifier)) return existing;
    int32_t pid;
    uint64_t startTime = 0;
    int readyFd = -1;
    bool simulated = simulated_;
    if (simulated) {
        std::lock_guard l(m_);
        pid = nextSimulatedPid_++;
    } else {
        if (context.executablePath.empty()) {
            if (error) *error = "no executable";
            return nullptr;
        }
        std::vector<std::string> args{context.executablePath};
        args.insert(args.end(), context.arguments.begin(), context.arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            auto key = entry.substr(0, entry.find('='));
            // What the process is given below replaces what this process inherited: a second entry
            // of a name would be shadowed by the first one.
            if (key == "KESTROS_ROOT" || key == "KESTROS_BUNDLE_IDENTIFIER" || key == "KESTROS_LAUNCH_READY_FD") continue;
            if (!context.environment.count(key)) envStrings.push_back(entry);
        }
        for (auto& [k, v] : context.environment) envStrings.push_back(k + "=" + v);
        envStrings.push_back("KESTROS_ROOT=" + root::deviceRoot().string());
        envStrings.push_back("KESTROS_BUNDLE_IDENTIFIER=" + bundleIdentifier);
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        int ready[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            if (error) *error = std::strerror(errno);
            return nullptr;
        }
        envStrings.push_back("KESTROS_LAUNCH_READY_FD=3");
        envp.clear();
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        if (!context.standardOutPath.empty())
            posix_spawn_file_actions_addopen(&actions, 1, root::path(context.standardOutPath).c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (!context.standardErrorPath.empty())
            posix_spawn_file_actions_addopen(&actions, 2, root::path(context.standardErrorPath).c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t child = 0;
        int rc = posix_spawn(&child, context.executablePath.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        readyFd = ready[0];
        if (rc != 0) {
            ::close(readyFd);
            if (error) *error = std::strerror(rc);
            KESTROS_LOG(log::kErr, "cannot launch {} ({}): {}", bundleIdentifier, context.executablePath, std::strerror(rc));
            return nullptr;
        }
        pid = child;
        // Before the watcher below may reap it: until then the pid is this child's alone.
        startTime = startTimeOfChild(pid);
    }
    auto process = std::make_shared<ApplicationProcess>(bundleIdentifier, pid, simulated);
    process->startTime_ = startTime;
    process->context_ = context;
    process->foreground_ = context.foreground;
    uint64_t gen;
    {
        std::lock_guard l(m_);
        byPid_[pid] = process;
        order_.push_back(pid);
        gen = generation_;
    }
    if (!simulated) {
        std::thread([pid, gen, readyFd] {
            char c = 0;
            ssize_t n;
            while ((n = ::read(readyFd, &c, 1)) < 0 && errno == EINTR) {
            }
            ::close(readyFd);
            if (n == 1) ProcessManager::sharedInstance().launched_(pid, gen);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ProcessManager::sharedInstance().exited_(pid, status, gen);
        }).detach();
    }
    for (auto& o : observers_()) o->processManagerWillLaunchProcess(process);
    for (auto& o : observers_()) o->processManagerDidAddProcess(process);
    publishApplicationState(*process);
    if (simulated) launched_(pid, gen);
    return process;
}

ApplicationProcessPtr ProcessManager::applicationProcessForBundleIdentifier(const std::string& bundleIdentifier) const {
    std::lock_guard l(m_);
    for (auto pid : order_) {
        auto& p = byPid_.at(pid);
        if (p->bundleIdentifier() == bundleIdentifier && p->isRunning()) return p;
    }
    return nullptr;
}

ApplicationProcessPtr ProcessManager::processForPID(int32_t pid) const {
    std::lock_guard l(m_);
    auto it = byPid_.find(pid);
    return it == byPid_.end() ? nullptr : it->second;
}

std::vector<ApplicationProcessPtr> ProcessManager::allApplicationProcesses() const {
    std::lock_guard l(m_);
    std::vector<ApplicationProcessPtr> out;
    for (auto pid : order_) out.push_back(byPid_.at(pid));
    return out;
}

void ProcessManager::setForeground(const ApplicationProcessPtr& p, bool foreground) {
    if (!p || !p->isRunning() || p->foreground_ == foreground) return;
    p->foreground_ = foreground;
    if (foreground && p->taskState_ == ProcessTaskState::Suspended) resume(p);
    publishApplicationState(*p);
    for (auto& o : observers_()) o->processStateDidChange(p);
}

void ProcessManager::suspend(const ApplicationProcessPtr& p) {
    if (!p || p->taskState_ != ProcessTaskState::Running) return;
    if (!p->isSimulated()) ::kill(p->pid(), SIGSTOP);
    p->taskState_ = ProcessTaskState::Suspended;
    p->foreground_ = false;
    publishApplicationState(*p);
    for (auto& o : observers_()) o->processStateDidChange(p);
}

void ProcessManager::resume(const ApplicationProcessPtr& p) {
    if (!p || p->taskState_ != ProcessTaskState::Suspended) return;
    if (!p->isSimulated()) ::kill(p->pid(), SIGCONT);
    p->taskState_ = ProcessTaskState::Running;
    publishApplicationState(*p);
    for (auto& o : observers_()) o->processStateDidChange(p);
}

void ProcessManager::killProcess(const ApplicationProcessPtr& p, int64_t reason, const std::string& description) {
    if (!p || !p->isRunning() || p->pendingExit_) return;
    p->pendingExit_ = true;
    p->requestedKill_ = true;
    p->requestedReason_ = reason;
    KESTROS_LOG(log::kNotice, "killing {} ({}) for {}: {}", p->bundleIdentifier(), p->pid(),
                terminationReasonDescription(reason), description);
    if (p->isSimulated()) {
        ExitContext c;
        c.flags = ExitContext::kTerminatedBySystem | (reason == kTerminationReasonMemory ? uint32_t(ExitContext::kMemoryKill) : 0u);
        c.terminationReason = reason;
        c.signal = SIGKILL;
        c.description = description;
        simulateExit(p->pid(), c);
        return;
    }
    ::kill(p->pid(), SIGCONT);
    ::kill(p->pid(), SIGKILL);
}

void ProcessManager::setBeingDebugged(const ApplicationProcessPtr& p, bool debugged) {
    if (!p || p->beingDebugged_ == debugged) return;
    p->beingDebugged_ = debugged;
    for (auto& o : observers_()) o->processDebuggingStateDidChange(p);
}

void ProcessManager::simulateExit(int32_t pid, ExitContext context) {
    auto p = processForPID(pid);
    if (!p || !p->isRunning()) return;
    p->pendingExit_ = true;
    uint64_t gen;
    {
        std::lock_guard l(m_);
        gen = generation_;
    }
    dispatch::Queue::main()->async([this, p, context, gen] {
        {
            std::lock_guard l(m_);
            if (gen != generation_) return;
        }
        deliverExit_(p, context);
    });
}

void ProcessManager::launched_(int32_t pid, uint64_t gen) {
    ApplicationProcessPtr p;
    {
        std::lock_guard l(m_);
        if (gen != generation_) return;
        auto it = byPid_.find(pid);
        if (it == byPid_.end()) return;
        p = it->second;
    }
    dispatch::Queue::main()->async([this, p, gen] {
        {
            std::lock_guard l(m_);
            if (gen != generation_) return;
        }
        if (!p->isRunning() || p->launched_) return;
        p->launched_ = true;
        for (auto& o : observers_()) o->processDidFinishLaunching(p);
        SceneManager::sharedInstance().processDidFinishLaunching_(p->bundleIdentifier());
    });
    {
        std::lock_guard l(m_);
        ++launchesSeen_;
    }
    cv_.notify_all();
}

bool ProcessManager::waitForLaunches(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return launchesSeen_ >= count; });
}

void ProcessManager::exited_(int32_t pid, int status, uint64_t gen) {
    ApplicationProcessPtr p;
    {
        std::lock_guard l(m_);
        if (gen != generation_) return;
        auto it = byPid_.find(pid);
        if (it == byPid_.end()) return;
        p = it->second;
    }
    // The process's fields belong to the main queue: the context is made there.
    dispatch::Queue::main()->async([this, p, status, gen] {
        {
            std::lock_guard l(m_);
            if (gen != generation_) return;
        }
        ExitContext c;
        c.launchFailed = !p->launched_;
        if (WIFSIGNALED(status)) {
            c.signal = WTERMSIG(status);
            if (p->requestedKill_) {
                c.flags |= ExitContext::kTerminatedBySystem;
                c.terminationReason = p->requestedReason_;
                if (p->requestedReason_ == kTerminationReasonMemory) c.flags |= ExitContext::kMemoryKill;
            } else {
                c.flags |= ExitContext::kCrashed;
            }
            c.description = fmt::format("signal {}", c.signal);
        } else {
            c.exitStatus = WEXITSTATUS(status);
            c.flags |= ExitContext::kExitedVoluntarily;
            c.description = fmt::format("exit status {}", c.exitStatus);
        }
        deliverExit_(p, c);
    });
    {
        std::lock_guard l(m_);
        ++exitsSeen_;
    }
    cv_.notify_all();
}

void ProcessManager::deliverExit_(const ApplicationProcessPtr& p, ExitContext context) {
    if (!p->isRunning()) return;
    p->taskState_ = ProcessTaskState::NotRunning;
    p->foreground_ = false;
    p->exit_ = context;
    {
        std::lock_guard l(m_);
        byPid_.erase(p->pid());
        std::erase(order_, p->pid());
    }
    publishApplicationState(*p);
    ProcessTable::removeProcess(p->pid());
    for (auto& o : observers_()) o->processDidExit(p, context);
    for (auto& o : observers_()) o->processManagerDidRemoveProcess(p);
}

bool ProcessManager::waitForExits(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return exitsSeen_ >= count; });
}

size_t ProcessManager::exitsSeen() const {
    std::lock_guard l(m_);
    return exitsSeen_;
}

}  // namespace kestros::scene
