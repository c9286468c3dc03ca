/*
 * Finds extensions on disk and among published plug-ins, reports them to running discoveries, and
 * starts and tracks a process for an installed plug-in when it is used. Beginning use spawns the
 * process, its incoming connection is matched to the launch by pid, and only then are the waiting
 * completions answered; a timeout ends a process that never connects. When the connection goes,
 * the launch is forgotten and the child is reaped. Shared state is guarded by m_, while discovery
 * handlers and completions run on the serial queue without it. serveExtensionProcesses() must have
 * succeeded before a process can be started.
 */
#include "kestros/bundle/ExtensionHost.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/ContainerManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Interface.h"
#include "kestros/root/Root.h"

extern char** environ;

namespace kestros::bundle {

struct ExtensionHost::Discovery : DiscoveryToken {
    std::map<std::string, std::string> attributes;
    DiscoveryHandler handler;
    // Set once, under m_, so that reports already queued for this discovery are dropped.
    bool ended = false;
    // Kept sorted, so that a mere change of order does not count as news.
    std::vector<std::string> lastReported;  // uuids
    // Tells "nothing reported yet" from "an empty list was reported", so the first report goes out
    // even when nothing matches.
    bool reportedOnce = false;
};

// A process started for an installed plug-in, from its start until its connection goes.
struct ExtensionHost::Launch {
    PlugInPtr plugIn;
    int32_t pid = 0;
    std::vector<Completion> waiting;  // begin-use answers owed until it connects or gives up
    // Once true, the check-in timeout leaves the process alone and a second connection from the
    // same pid is refused.
    bool connected = false;
    std::shared_ptr<qpc::ObjectConnection> connection;
};

struct ExtensionHost::ProcessListener final : qpc::ListenerDelegate {
    // The host is not owned here, so it must outlive any call the listener makes.
    explicit ProcessListener(ExtensionHost* h) : host(h) {}
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) override {
        return host->acceptProcessConnection(connection);
    }
    ExtensionHost* host;
};

namespace fs = std::filesystem;

namespace {
std::mutex& hostMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<ExtensionHost>& hostSlot() {
    static std::unique_ptr<ExtensionHost> host;
    return host;
}
}  // namespace

ExtensionHost::ExtensionHost() : queue_(dispatch::Queue::createSerial("com.quillon.kestros.extensionhost")) {}

ExtensionHost::~ExtensionHost() {
    // The delegate holds a bare pointer to this host, so the listener is shut down before the
    // members go.
    if (processListener_) processListener_->invalidate();
}

std::shared_ptr<qpc::ObjectConnection> connectionToExtensionHost() {
    // launch() puts this variable into the environment of each process it starts. Unset or empty
    // gives a null connection.
    const char* service = std::getenv(kExtensionHostServiceVariable);
    if (!service || !*service) return nullptr;
    return qpc::ObjectConnection::toService(service);
}

ExtensionHost& ExtensionHost::defaultHost() {
    std::lock_guard l(hostMutex());
    auto& slot = hostSlot();
    if (!slot) slot = std::make_unique<ExtensionHost>();
    return *slot;
}

void ExtensionHost::resetForTesting() {
    std::lock_guard l(hostMutex());
    // Kept alive: queued answers may still point at the old host.
    static std::vector<std::unique_ptr<ExtensionHost>> retired;
    // Moving the host out leaves the slot null, so the next defaultHost() creates a fresh one
    // while references handed out earlier stay valid.
    if (hostSlot()) retired.push_back(std::move(hostSlot()));
}

namespace {

// The ".app" bundles that are installed: the built-in ones and those in live app containers.
std::vector<fs::path> installedAppBundles() {
    std::vector<fs::path> apps;
    auto addApps = [&](const fs::path& dir) {
        std::error_code ec;
        // A directory that cannot be opened sets ec and simply adds nothing. Symbolic links are
        // skipped, so only real directories count as bundles.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".app" && it->is_directory(ec) && !it->is_symlink(ec)) apps.push_back(it->path());
    };
    addApps(root::path("/Applications"));
    // If the containers cannot be listed, the built-in apps are still returned. Temporary
    // containers are left out.
    if (auto containers = ContainerManager::shared().containers(ContentClass::AppBundle); containers.ok())
        for (const auto& c : *containers)
            if (!c->isTemporary()) addApps(c->path());
    // Directory iteration has no defined order; sorting gives the same order for the same set of
    // apps.
    std::sort(apps.begin(), apps.end());
    return apps;
}

// Sums up a file's state without reading its contents. A change time of 100 s and 5 ns, 4096 bytes
// and inode 77 give "100.5:4096:77"; the inode helps to notice a file replaced by another of the
// same size and time. A file that cannot be examined gives "-".
std::string stampOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return "-";
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_ino);
}

struct FoundPlugIn {
    fs::path bundle;
    std::string stamp;
    std::string identifier;
    plist::Value attributes;
    fs::path executable;
};

// One ".appex" of an app: its identity, attributes and executable, which must be a plain file of
// the bundle itself (no link out of it). None when it is not a well-formed extension.
std::optional<FoundPlugIn> readPlugIn(const fs::path& appex) {
    auto info = plist::readFile(appex / "Info.plist");
    if (!info.ok() || !info->isDictionary()) return std::nullopt;
    auto extension = info->getDictionary("NSExtension");
    auto identifier = info->getString("CFBundleIdentifier");
    auto executable = info->getString("CFBundleExecutable");
    if (!extension || !identifier || identifier->empty() || !executable || !isPlainFileName(*executable))
        return std::nullopt;
    const fs::path exe = appex / *executable;
    std::error_code ec;
    if (fs::is_symlink(exe, ec) || !fs::is_regular_file(exe, ec)) return std::nullopt;
    std::vector<plist::Entry> attributes;
    // The attributes are optional; an extension without them is still accepted.
    if (auto given = extension->getDictionary("NSExtensionAttributes"))
        for (const auto& e : given->entries()) attributes.push_back(e);
    // Added to the attributes because matches() looks only there, so discoveries can select by
    // extension point.
    if (auto point = extension->getString("NSExtensionPointIdentifier"))
        attributes.emplace_back("NSExtensionPointIdentifier", plist::Value(*point));
    // The stamp joins those of Info.plist and the executable, so a change to either one makes a
    // new version.
    return FoundPlugIn{appex, stampOf(appex / "Info.plist") + "|" + stampOf(exe), *identifier,
                       plist::Value::dictionary(std::move(attributes)), fs::weakly_canonical(exe, ec)};
}

}  // namespace

// Builds a new plug-in object on each call and does not consult the host's cache, so the result is
// not the object that discoveries report for the same bundle.
PlugInPtr readInstalledPlugIn(const fs::path& appex) {
    auto f = readPlugIn(appex);
    return f ? PlugIn::createInstalled(f->identifier, f->attributes, f->bundle, f->executable) : nullptr;
}

// The disk is scanned before m_ is taken; the lock covers only the comparison with the cached
// plug-ins.
std::vector<PlugInPtr> ExtensionHost::installedPlugIns() {
    std::vector<FoundPlugIn> found;
    for (const auto& app : installedAppBundles()) {
        std::vector<fs::path> appexes;
        std::error_code ec;
        for (fs::directory_iterator it(app / "PlugIns", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".appex" && it->is_directory(ec) && !it->is_symlink(ec))
                appexes.push_back(it->path());
        std::sort(appexes.begin(), appexes.end());
        for (const auto& appex : appexes)
            if (auto p = readPlugIn(appex)) found.push_back(std::move(*p));
    }
    std::lock_guard l(m_);
    // The same bundle, unchanged, is the same plug-in; a changed one is a new version.
    std::map<fs::path, Installed> now;
    std::vector<PlugInPtr> out;
    for (auto& f : found) {
        auto it = installed_.find(f.bundle);
        // Reusing the object for an unchanged bundle keeps its uuid, which is what report()
        // compares. A new object for every scan would make each report look like a change.
        PlugInPtr p = it != installed_.end() && it->second.stamp == f.stamp
                          ? it->second.plugIn
                          : PlugIn::createInstalled(f.identifier, f.attributes, f.bundle, f.executable);
        now[f.bundle] = {f.stamp, p};
        out.push_back(std::move(p));
    }
    // Replacing the whole map drops bundles that are no longer found; one that comes back later
    // gets a new plug-in object.
    installed_ = std::move(now);
    return out;
}

// Each report scans the disk again, so this only has to queue one for every running discovery.
void ExtensionHost::installedPlugInsChanged() {
    std::vector<std::shared_ptr<Discovery>> running;
    {
        std::lock_guard l(m_);
        running = discoveries_;
    }
    for (const auto& d : running) report(d);
}

std::vector<PlugInPtr> ExtensionHost::matches(const Discovery& discovery) {
    // Must come before the lock below, because installedPlugIns() takes m_ itself.
    auto all = installedPlugIns();
    std::lock_guard l(m_);
    all.insert(all.end(), plugIns_.begin(), plugIns_.end());
    std::vector<PlugInPtr> out;
    for (const auto& p : all) {
        // Each requested attribute must be present as a string and equal. A discovery with no
        // attributes matches every plug-in.
        bool every = true;
        for (const auto& [key, value] : discovery.attributes) {
            auto v = p->attributes().getString(key);
            if (!v || *v != value) every = false;
        }
        if (every) out.push_back(p);
    }
    return out;
}

void ExtensionHost::report(const std::shared_ptr<Discovery>& discovery) {
    // The serial queue keeps reports from overlapping, so lastReported is updated in the order in
    // which handlers are called.
    queue_->async([this, discovery] {
        DiscoveryHandler handler;
        auto matches = this->matches(*discovery);
        {
            std::lock_guard l(m_);
            // The discovery may have ended while this report was queued or scanning.
            if (discovery->ended) return;
            std::vector<std::string> ids;
            for (const auto& p : matches) ids.push_back(p->uuid());
            std::sort(ids.begin(), ids.end());
            // Ids b, a sort to a, b; if a, b was reported last time, the handler is not called
            // again. A changed bundle has a new plug-in object, so it does count as a difference.
            if (discovery->reportedOnce && ids == discovery->lastReported) return;
            discovery->reportedOnce = true;
            discovery->lastReported = ids;
            handler = discovery->handler;
        }
        // Called after m_ is released, so the handler may call back into the host, for example to
        // end its own discovery.
        if (handler) handler(std::nullopt, matches);
    });
}

DiscoveryTokenPtr ExtensionHost::beginMatchingExtensions(std::map<std::string, std::string> attributes, uint32_t,
                                                         DiscoveryHandler handler) {
    auto discovery = std::make_shared<Discovery>();
    discovery->attributes = std::move(attributes);
    discovery->handler = std::move(handler);
    {
        std::lock_guard l(m_);
        // Registered before the first report is queued, so a plug-in published in between is not
        // missed.
        discoveries_.push_back(discovery);
    }
    report(discovery);
    return discovery;
}

void ExtensionHost::endMatchingExtensions(const DiscoveryTokenPtr& token) {
    // A null token, or one of another type, gives null here and is ignored.
    auto discovery = std::dynamic_pointer_cast<Discovery>(token);
    if (!discovery) return;
    DiscoveryHandler handler;
    {
        std::lock_guard l(m_);
        // A second call for the same token does nothing, so the cancellation is delivered once.
        if (discovery->ended) return;
        discovery->ended = true;
        handler = std::move(discovery->handler);
        std::erase(discoveries_, discovery);
    }
    // Queued behind any report already running, so the handler gets no list of matches after the
    // cancellation.
    queue_->async([handler = std::move(handler)] {
        if (handler) handler(Error(kExtensionErrorDomain, kExtensionErrorDiscoveryCancelled, "discovery cancelled"), {});
    });
}

// Picks between a real process and a simulated answer. An inactive plug-in with an executable is
// launched, unless a responder is set; everything else goes through answer() and can be held back
// by setHoldsAnswers(), which a launch is not.
void ExtensionHost::beginUsing(const PlugInPtr& plugIn, Completion completion) {
    BeginUseResponder responder;
    {
        std::lock_guard l(m_);
        // Recorded before any decision, so a null plug-in also leaves an entry, with an empty
        // identifier.
        requests_.push_back({"beginUsing", plugIn ? plugIn->identifier() : std::string(), 0});
        responder = responder_;
    }
    if (!responder && plugIn && !plugIn->isActive() && !plugIn->executablePath().empty()) {
        launch(plugIn, std::move(completion));
        return;
    }
    // A null plug-in fails before the responder is asked. Without a responder, a plug-in that is
    // already active succeeds.
    answer([plugIn, responder, completion = std::move(completion)] {
        std::optional<Error> error;
        if (!plugIn)
            error = Error(kExtensionErrorDomain, kExtensionErrorCouldNotActivate, "no plug-in");
        else if (responder)
            error = responder(plugIn);
        else if (!plugIn->isActive())
            error = Error(kExtensionErrorDomain, kExtensionErrorCouldNotActivate, "plug-in could not be activated");
        if (completion) completion(error);
    });
}

void ExtensionHost::endUsing(const PlugInPtr& plugIn, Completion completion) {
    bool ends = false;
    {
        std::lock_guard l(m_);
        requests_.push_back({"endUsing", plugIn ? plugIn->identifier() : std::string(), 0});
        ends = endUsingEndsProcesses_;
    }
    int32_t started = 0;
    {
        std::lock_guard l(m_);
        // A pid found in launches_ belongs to a real process started here and gets a signal; a
        // plug-in active without one has its exit simulated instead.
        if (plugIn && launches_.contains(plugIn->pid())) started = plugIn->pid();
    }
    // The completion gets no error whether or not anything was ended, and it does not wait for the
    // process to exit.
    answer([plugIn, ends, started, completion = std::move(completion)] {
        // A process of its own ends as its connection goes.
        if (ends && started != 0)
            ::kill(started, SIGTERM);
        else if (ends && plugIn && plugIn->isActive())
            plugIn->simulateExit();
        if (completion) completion(std::nullopt);
    });
}

// Starts the plug-in's executable and leaves the completion waiting until the process connects,
// fails to start or times out. Must be called without m_ held.
void ExtensionHost::launch(const PlugInPtr& plugIn, Completion completion) {
    std::string service;
    {
        std::lock_guard l(m_);
        for (auto& [pid, launch] : launches_)
            if (launch->plugIn == plugIn && !launch->connected) {
                launch->waiting.push_back(std::move(completion));  // one process, however often asked
                return;
            }
        service = processService_;
    }
    // Keeps its own copy of the completion, since the original is moved into the launch on
    // success.
    auto fail = [this, completion](std::string why) {
        KESTROS_LOG(log::kErr, "extension host: {}", why);
        // Queued and not called directly, because the spawn failure below reports while m_ is
        // still held.
        queue_->async([completion, why] {
            if (completion) completion(Error(kExtensionErrorDomain, kExtensionErrorCouldNotActivate, why));
        });
    };
    // Empty until serveExtensionProcesses() has succeeded; a child would have nothing to connect
    // to.
    if (service.empty()) return fail("no service for extension processes; cannot start " + plugIn->identifier());
    const std::string exe = plugIn->executablePath().string();
    std::vector<std::string> env;
    const std::string prefix = std::string(kExtensionHostServiceVariable) + "=";
    // Drops a value this process may itself have inherited, so the child sees only the one added
    // below.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    env.push_back(prefix + service);
    // Both arrays point into exe and env, which must stay unchanged until the spawn returns. That
    // is why env is completed before any pointer is taken; a later push_back could move its
    // strings. Each array ends with a null pointer, as posix_spawn requires.
    std::vector<char*> envp, argv{const_cast<char*>(exe.c_str()), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    std::chrono::nanoseconds timeout;
    {
        // Held from the start, so that a process connecting at once finds its launch.
        std::lock_guard l(m_);
        if (const int error = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()); error != 0)
            return fail("cannot start " + exe + ": " + std::strerror(error));  // takes no lock
        timeout = checkInTimeout_;
        auto launch = std::make_shared<Launch>();
        launch->plugIn = plugIn;
        launch->pid = pid;
        launch->waiting.push_back(std::move(completion));
        launches_[pid] = std::move(launch);
        requests_.push_back({"launch", plugIn->identifier(), 0});
    }
    KESTROS_LOG(log::kInfo, "extension host: started {} as pid {}", plugIn->identifier(), pid);
    // The timer is not cancelled when the process connects; it finds the launch connected, or
    // already gone, and does nothing.
    queue_->after(std::chrono::duration_cast<time::Duration>(timeout), [this, pid] {
        {
            std::lock_guard l(m_);
            auto it = launches_.find(pid);
            if (it == launches_.end() || it->second->connected) return;
        }
        KESTROS_LOG(log::kErr, "extension host: pid {} never connected; ended", pid);
        ::kill(pid, SIGKILL);
        // Removes the launch, so a connection that arrives late finds no entry and is refused.
        finishLaunch(pid, Error(kExtensionErrorDomain, kExtensionErrorCouldNotActivate, "the extension never connected"));
        // Needed here because the entry is gone, and processConnectionEnded() would return early
        // without reaping the child.
        reap(pid, 100);
    });
}

// Answers everyone waiting on a launch. With an error the launch is removed as well; without one
// it stays as the record of the running process. The swap empties the list, so no completion is
// answered twice.
void ExtensionHost::finishLaunch(int32_t pid, const std::optional<Error>& error) {
    std::vector<Completion> waiting;
    {
        std::lock_guard l(m_);
        auto it = launches_.find(pid);
        if (it == launches_.end()) return;
        waiting.swap(it->second->waiting);
        if (error) launches_.erase(it);
    }
    queue_->async([waiting = std::move(waiting), error] {
        for (const auto& c : waiting)
            if (c) c(error);
    });
}

bool ExtensionHost::acceptProcessConnection(const std::shared_ptr<qpc::ObjectConnection>& connection) {
    const int32_t pid = connection->processIdentifier();
    PlugInPtr plugIn;
    ProcessConnectionHandler handler;
    {
        std::lock_guard l(m_);
        auto it = launches_.find(pid);
        // A launch that is already connected yields no plug-in, so one process cannot open a
        // second connection.
        if (it != launches_.end() && !it->second->connected) plugIn = it->second->plugIn;
        handler = processHandler_;
    }
    // Only the process started for a plug-in speaks for it, running that plug-in's executable.
    std::error_code ec;
    // Connections are also refused while no handler is set. The expected path is made canonical
    // first, so links in its parent directories do not cause a mismatch.
    if (!plugIn || !handler || fs::path(connection->executablePath()) != fs::weakly_canonical(plugIn->executablePath(), ec)) {
        KESTROS_LOG(log::kErr, "extension host: pid {} ({}) is no extension process started here; refused", pid,
                    connection->executablePath());
        return false;
    }
    // Called without m_, so the handler may use the host. A null principal refuses the connection
    // but leaves the launch in place, and its timeout then ends the process.
    auto principal = handler(plugIn, connection);
    if (!principal) {
        KESTROS_LOG(log::kErr, "extension host: the host program refused pid {} for {}", pid, plugIn->identifier());
        return false;
    }
    // Set before the connection is marked and resumed, so an early loss is not missed. If both
    // handlers fire, the second finds no launch and does nothing.
    connection->setInterruptionHandler([this, pid] { processConnectionEnded(pid); });
    connection->setInvalidationHandler([this, pid] { processConnectionEnded(pid); });
    {
        std::lock_guard l(m_);
        auto it = launches_.find(pid);
        // The timeout can remove the launch while the handler runs without the lock.
        if (it == launches_.end()) return false;  // it gave up on the process meanwhile
        it->second->connected = true;
        it->second->connection = connection;
    }
    connection->resume();
    // The plug-in gets its pid and principal before finishLaunch() answers the waiting
    // completions, so these do not run ahead of it.
    plugIn->simulateLaunch(pid, nullptr, std::move(principal));
    finishLaunch(pid, std::nullopt);
    return true;
}

void ExtensionHost::processConnectionEnded(int32_t pid) {
    PlugInPtr plugIn;
    {
        std::lock_guard l(m_);
        auto it = launches_.find(pid);
        if (it == launches_.end()) return;
        plugIn = it->second->plugIn;
        // Removing the entry first makes a repeated call for this pid return above, so the exit is
        // handled once.
        launches_.erase(it);
    }
    KESTROS_LOG(log::kInfo, "extension host: {} (pid {}) is gone", plugIn->identifier(), pid);
    // Only if the plug-in still stands for this pid; one that has since been given another process
    // keeps its state.
    if (plugIn->pid() == pid) plugIn->simulateExit();
    reap(pid, 100);
}

// Polls for the child's exit so that the serial queue is not blocked. waitpid returns 0 while the
// child still runs. Starting from 100 attempts at 50 ms each, the process gets about 5 seconds to
// exit before it is killed and waited for.
void ExtensionHost::reap(int32_t pid, int attempts) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return;  // reaped, or not a child of ours
    if (attempts <= 0) {
        // Its connection is gone and it still runs: nobody can use it any more.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return;
    }
    queue_->after(std::chrono::milliseconds(50), [this, pid, attempts] { reap(pid, attempts - 1); });
}

bool ExtensionHost::serveExtensionProcesses(const std::string& serviceName, ProcessConnectionHandler handler) {
    auto listener = qpc::ObjectListener::forService(serviceName);
    if (!listener) return false;
    auto delegate = std::make_shared<ProcessListener>(this);
    // The delegate and the handler are in place before resume(), so the first connection already
    // finds both.
    listener->setDelegate(delegate);
    {
        std::lock_guard l(m_);
        processService_ = serviceName;
        processHandler_ = std::move(handler);
        processListener_ = listener;
        // Held as a member so that the delegate lives on after this function returns.
        processListenerDelegate_ = delegate;
    }
    listener->resume();
    return true;
}

void ExtensionHost::setProcessCheckInTimeout(std::chrono::nanoseconds timeout) {
    std::lock_guard l(m_);
    // Read when a process is started, so launches already under way keep their earlier timeout.
    checkInTimeout_ = timeout;
}

void ExtensionHost::kill(const PlugInPtr& plugIn, int signo) {
    int32_t started = 0;
    {
        std::lock_guard l(m_);
        requests_.push_back({"kill", plugIn ? plugIn->identifier() : std::string(), signo});
        if (plugIn && launches_.contains(plugIn->pid())) started = plugIn->pid();
    }
    // A real process receives any signal as given, and its launch entry stays until its connection
    // ends.
    if (started != 0) {
        ::kill(started, signo);  // its exit shows as its connection goes
        return;
    }
    // A simulated plug-in reacts only to SIGKILL and SIGTERM; other signals are recorded and have
    // no further effect.
    if (plugIn && plugIn->isActive() && (signo == SIGKILL || signo == SIGTERM)) plugIn->simulateExit();
}

// Returns 0 or an errno value. A published plug-in without a process of its own is handled by
// simulation and reports success for any signal, though only SIGKILL and SIGTERM end it.
int ExtensionHost::signalProcess(int32_t pid, int signo) {
    PlugInPtr simulated;
    {
        std::lock_guard l(m_);
        requests_.push_back({"signal", std::to_string(pid), signo});
        // Pid 0 matches no plug-in here and is refused with ESRCH further down.
        for (const auto& p : plugIns_)
            if (pid != 0 && p->pid() == pid && !launches_.contains(pid)) simulated = p;
    }
    if (simulated) {
        if (signo == SIGKILL || signo == SIGTERM) simulated->simulateExit();
        return 0;
    }
    if (pid <= 0) return ESRCH;  // never a process group
    if (pid == ::getpid()) return EPERM;  // the host never ends itself
    return ::kill(pid, signo) == 0 ? 0 : errno;
}

void ExtensionHost::publish(const PlugInPtr& plugIn) {
    std::vector<std::shared_ptr<Discovery>> running;
    {
        std::lock_guard l(m_);
        // Publishing the same plug-in twice adds it once. Reports are queued either way, and those
        // that find the same ids stay silent.
        if (std::find(plugIns_.begin(), plugIns_.end(), plugIn) == plugIns_.end()) plugIns_.push_back(plugIn);
        running = discoveries_;
    }
    for (const auto& d : running) report(d);
}

void ExtensionHost::withdraw(const PlugInPtr& plugIn) {
    std::vector<std::shared_ptr<Discovery>> running;
    {
        std::lock_guard l(m_);
        // Only takes the plug-in off the list: its process, if it has one, is not ended.
        // Withdrawing one that is not listed is harmless.
        std::erase(plugIns_, plugIn);
        running = discoveries_;
    }
    for (const auto& d : running) report(d);
}

void ExtensionHost::setBeginUseResponder(BeginUseResponder responder) {
    std::lock_guard l(m_);
    // An empty responder brings back the default, where an inactive plug-in with an executable is
    // launched.
    responder_ = std::move(responder);
}

// Takes m_ itself, so callers must have released it. Held work keeps its order of arrival.
void ExtensionHost::answer(std::function<void()> work) {
    {
        std::lock_guard l(m_);
        if (holdsAnswers_) {
            heldAnswers_.push_back(std::move(work));
            return;
        }
    }
    queue_->async(std::move(work));
}

void ExtensionHost::setHoldsAnswers(bool on) {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard l(m_);
        holdsAnswers_ = on;
        // Taken out under the lock and queued after it, oldest first.
        if (!on) held.swap(heldAnswers_);
    }
    for (auto& w : held) queue_->async(std::move(w));
}

// Lets one answer through while holding stays on: with two held, the first call queues the older
// one, and a third call returns false.
bool ExtensionHost::releaseHeldAnswer() {
    std::function<void()> oldest;
    {
        std::lock_guard l(m_);
        if (heldAnswers_.empty()) return false;
        oldest = std::move(heldAnswers_.front());
        heldAnswers_.erase(heldAnswers_.begin());
    }
    queue_->async(std::move(oldest));
    return true;
}

// Leaves lastReported alone, so after the error a discovery hears of plug-ins again only when its
// matches change.
void ExtensionHost::reportErrorToDiscoveries(const Error& error) {
    std::vector<DiscoveryHandler> handlers;
    {
        std::lock_guard l(m_);
        for (const auto& d : discoveries_)
            if (!d->ended && d->handler) handlers.push_back(d->handler);
    }
    queue_->async([handlers = std::move(handlers), error] {
        for (const auto& h : handlers) h(error, {});
    });
}

void ExtensionHost::setEndUsingEndsProcesses(bool on) {
    std::lock_guard l(m_);
    endUsingEndsProcesses_ = on;
}

// Returns a copy in order of recording. A beginUsing that starts a process is followed later by a
// "launch" entry.
std::vector<ExtensionHost::Request> ExtensionHost::requests() const {
    std::lock_guard l(m_);
    return requests_;
}

// Counts discoveries from beginMatchingExtensions() until they are ended, whether or not they have
// reported anything.
size_t ExtensionHost::runningDiscoveryCount() const {
    std::lock_guard l(m_);
    return discoveries_.size();
}

}  // namespace kestros::bundle
