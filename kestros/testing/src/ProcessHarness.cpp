/*
 * Runs programs of the build as jobs of a launcher inside a device root, and as plain child
 * processes. Templates from the source tree become job files in the root's LaunchDaemons folder,
 * the launcher runs them, and their output is read from the log named by the label. Entitling a
 * program first places its build file in the root, then points existing jobs at that copy, then
 * writes the entitlement entry. Programs are matched to their copies by file identity or by size
 * and modification time, so both orders of installing and entitling lead to the same job.
 */
#include "kestros/testing/ProcessHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cstdlib>
#include <thread>
#include <filesystem>
#include <string>

#include "kestros/launch/JobRecord.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

extern char** environ;

#ifndef KESTROS_SOURCE_DIR
#error "KESTROS_SOURCE_DIR names the source tree"
#endif
#ifndef KESTROS_BINARY_DIR
#error "KESTROS_BINARY_DIR names the build tree"
#endif

namespace kestros::testing {

namespace fs = std::filesystem;

namespace {

fs::path rootOr(const fs::path& root) { return root.empty() ? root::deviceRoot() : root; }

// Where root install puts the program in that root.
fs::path placeOf(const fs::path& root, const std::string& program) {
    return root / fs::path(launch::deviceProgramPath(program)).relative_path();
}

// The same file, or a copy placeFile made of it (same size and modification time).
bool samePlaced(const fs::path& a, const fs::path& b) {
    // Contents are not compared. A missing file or one that is not regular matches nothing, so
    // callers fall back to the build file.
    struct stat x {}, y {};
    if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0 || !S_ISREG(x.st_mode) || !S_ISREG(y.st_mode))
        return false;
    if (x.st_dev == y.st_dev && x.st_ino == y.st_ino) return true;
    return x.st_size == y.st_size && x.st_mtim.tv_sec == y.st_mtim.tv_sec && x.st_mtim.tv_nsec == y.st_mtim.tv_nsec;
}

fs::path thisProgram() {
    std::error_code ec;
    // Empty when the link cannot be read.
    return fs::read_symlink("/proc/self/exe", ec);
}

// A job's Program: the device path of the copy the test installed of that build file, else as
// given. The launcher runs a device path from the root, so the job reads as on a device.
std::string jobProgram(const fs::path& root, const std::string& program) {
    if (program.empty() || !fs::path(program).is_absolute()) return program;
    const std::string name = fs::path(program).filename().string();
    // The copy must already be in place for the device path to be chosen. If the build file was
    // rebuilt since, its size or time differs and the job keeps the build path.
    if (!samePlaced(program, placeOf(root, name))) return program;
    return launch::deviceProgramPath(name);
}

// Jobs already written into the root that run the build file go to its installed copy, so that
// a test may entitle a program before or after it installs the program's job (not after the
// launcher has read the job).
Status repointJobs(const fs::path& root, const fs::path& buildFile) {
    std::error_code ec;
    // A missing folder sets ec and ends the loop at once, which counts as success: there are no
    // jobs to repoint.
    for (auto it = fs::directory_iterator(root / "System/Library/LaunchDaemons", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".plist") continue;
        auto value = plist::readFile(it->path());
        if (!value || !value->isDictionary()) continue;
        const auto program = value->getString("Program");
        std::error_code same;
        // Compared as files rather than as text, so a job that reaches the build file through a
        // symlink is found too.
        if (!program || !fs::path(*program).is_absolute() || !fs::equivalent(*program, buildFile, same)) continue;
        plist::Dictionary d(*value);
        d.set("Program", plist::Value(jobProgram(root, buildFile.string())));
        if (auto st = plist::writeFile(it->path(), std::move(d).freeze(), plist::Format::Xml); !st) return st;
    }
    return {};
}

Status writeEntry(const fs::path& root, const std::string& program, const plist::Value& entitlements) {
    fs::path dir = root / "System/Library/Kestros/Entitlements";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return plist::writeFile(dir / (program + ".plist"), entitlements, plist::Format::Xml);
}

}  // namespace

ProcessHarness::ProcessHarness() : launcher_(std::make_unique<launch::Launcher>()) {
    // The launcher judges guarded broker states as the device's launcher does.
    launch::setClientEntitlementCheck([](int32_t pid, uint64_t startTime, const std::string& entitlement) {
        return qpc::identifyProcess(pid, startTime).hasEntitlement(entitlement);
    });
}

ProcessHarness::~ProcessHarness() {
    if (launcher_) launcher_->shutdownAndWait();
}

// Turns a job file of the source tree into one that runs the given program. The other arguments
// stay: ["/usr/libexec/foo", "-d"] with program "/build/bin/foo" becomes ["foo", "-d"]. A template
// without arguments gets the program's name alone. UserName is dropped, so the job names no
// account to run under.
Result<launch::JobDescription> ProcessHarness::jobFromTemplate(std::string_view relativePath,
                                                               const std::string& program) {
    auto value = plist::readFile(fs::path(KESTROS_SOURCE_DIR) / relativePath);
    if (!value) return value.error();
    plist::Dictionary d(*value);
    d.set("Program", plist::Value(program));
    plist::Array arguments(d.get("ProgramArguments") ? *d.get("ProgramArguments") : plist::Value::array({}));
    // Element 0 has to exist before it is set below.
    if (arguments.size() == 0) arguments.append(plist::Value(program));
    arguments.set(0, plist::Value(fs::path(program).filename().string()));
    d.set("ProgramArguments", std::move(arguments).freeze());
    d.remove("UserName");
    return launch::JobDescription::parse(std::move(d).freeze());
}

Status ProcessHarness::install(const launch::JobDescription& job) {
    fs::path dir = root::path("/System/Library/LaunchDaemons");
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The caller's description keeps its own program path; only the written copy may carry the
    // device path.
    launch::JobDescription placed = job;
    placed.program = jobProgram(root::deviceRoot(), job.program);
    return plist::writeFile(dir / (job.label + ".plist"), placed.toValue(), plist::Format::Xml);
}

// Stops at the first template that fails, leaving the jobs before it installed. An exitTimeOut of
// 0 or less keeps the template's value.
Status ProcessHarness::installTemplates(const std::vector<std::pair<std::string, std::string>>& templatesAndPrograms,
                                        int exitTimeOut) {
    for (const auto& [relativePath, program] : templatesAndPrograms) {
        auto job = jobFromTemplate(relativePath, program);
        if (!job) return job.error();
        if (exitTimeOut > 0) job->exitTimeOut = exitTimeOut;
        if (auto st = install(*job); !st) return st;
    }
    return {};
}

Status ProcessHarness::start() { return launcher_->start(); }

std::string ProcessHarness::output(const std::string& label) const {
    return readTextFile(root::path("/var/log") / (label + ".log"));
}

bool ProcessHarness::waitForOutput(const std::string& label, std::string_view text,
                                   std::chrono::milliseconds timeout) const {
    return waitForFileText(root::path("/var/log") / (label + ".log"), text, timeout);
}

// 0 stands for both an unknown label and a job that is not running.
int ProcessHarness::pid(const std::string& label) const {
    auto s = launcher_->job(label);
    return s && s->state == launch::JobState::Running ? s->pid : 0;
}

// Returns the job's last exit code, or -1 when the label is unknown, the launcher refuses the
// stop, or the job has not ended within kWait.
int ProcessHarness::stop(const std::string& label) {
    // The start count is taken before the stop, so a restart that happens between two looks at the
    // state is still noticed: a count going from 1 to 2 proves that the first run ended.
    auto before = launcher_->job(label);
    if (!before || !launcher_->stopJob(label)) return -1;
    // An on-demand job may already have been started again by a client that reconnected at once.
    bool stopped = launcher_->waitUntil(
        [&] {
            auto s = launcher_->job(label);
            if (!s) return false;
            if (s->starts > before->starts) return true;
            return s->state != launch::JobState::Running && s->state != launch::JobState::Stopping;
        },
        kWait);
    if (!stopped) return -1;
    return launcher_->job(label)->lastExitCode;
}

std::string ProcessHarness::stopAndFindReport(const std::string& label) {
    // Stopped first, so that what the program writes while exiting is in the log. The result is
    // not used: the log is searched even if the stop failed.
    stop(label);
    std::string out = output(label);
    return hasSanitizerReport(out) ? out : std::string();
}

Result<fs::path> installProgram(const fs::path& buildFile, const fs::path& root) {
    const fs::path into = rootOr(root);
    std::error_code ec;
    // Symlinks are resolved first, so the copy is named after the real file and not after a link
    // to it.
    const fs::path from = fs::canonical(buildFile, ec);
    if (ec || !fs::is_regular_file(from, ec))
        return launch::launchError(launch::LaunchError::InvalidDescription, "no program at " + buildFile.string());
    const fs::path to = placeOf(into, from.filename().string());
    // A build file that already is the installed one is returned as it stands rather than placed
    // onto itself.
    if (from == fs::weakly_canonical(to, ec)) return to;
    auto placed = launch::placeFile(from, to);
    if (!placed) return placed.error();
    return to;
}

std::string installedProgram(const std::string& buildFile, const fs::path& root) {
    if (buildFile.empty()) return buildFile;
    const fs::path at = placeOf(rootOr(root), fs::path(buildFile).filename().string());
    return samePlaced(buildFile, at) ? at.string() : buildFile;
}

// A name with a slash is returned unchecked. A bare name is looked up in the build tree's bin
// folder, then beside the running test, and must be an executable regular file; the result is
// empty when neither folder has it.
fs::path buildFileOf(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    std::error_code ec;
    for (const fs::path& folder : {fs::path(KESTROS_BINARY_DIR) / "bin", thisProgram().parent_path()}) {
        const fs::path file = folder / program;
        if (fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0) return file;
    }
    return {};
}

Status entitle(const fs::path& root, const std::string& program, const plist::Value& entitlements) {
    const fs::path build = buildFileOf(program);
    const std::string name = build.empty() ? program : build.filename().string();
    std::error_code ec;
    // The running test program takes its own route, through installSelf().
    if (!build.empty() && fs::equivalent(build, thisProgram(), ec)) return entitleSelf(root, entitlements);
    if (!build.empty()) {
        // The copy comes before the jobs: jobProgram() gives the device path only when it finds a
        // matching copy in the root.
        auto placed = installProgram(build, root);
        if (!placed) return placed.error();
        if (auto st = repointJobs(root, build); !st) return st;
    }
    // A name the build has no program of gets its entry only: the root holds no program for it,
    // so nothing is entitled by it until one is installed.
    return writeEntry(root, name, entitlements);
}

Status entitle(const std::string& program, const plist::Value& entitlements) {
    return entitle(root::deviceRoot(), program, entitlements);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    const char* had = ::getenv(name.c_str());
    // An unset variable is saved as nullopt, apart from one set to an empty string, so that
    // restore() can unset it again.
    saved_.emplace_back(name, had ? std::optional<std::string>(had) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::restore() {
    // Latest first: a variable set twice ends as it was before the first.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
    saved_.clear();
}

// Gives others search permission on the path and each folder above it, so 0700 becomes 0701: they
// can pass through but not list. Folders that cannot be changed are passed over without an error.
void openPathToOtherUsers(const fs::path& path) {
    for (fs::path p = path; p != p.root_path() && !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), st.st_mode | S_IXOTH);
    }
}

uint64_t processStartTime(int pid) { return launch::processStartTime(pid).value_or(0); }

// Collects the output of a program run under another account until the text appears, the output
// ends or the limit passes, then terminates and reaps it. With an empty text nothing matches, so
// only the other two end the wait.
UserRun runAsUser(uint32_t uid, uint32_t gid, const std::vector<std::string>& args, const std::string& until,
                  std::chrono::seconds limit) {
    UserRun run;
    if (args.empty()) return run;
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copies that dup2
    // makes on 0, 1 and 2 do not inherit the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Only async-signal-safe calls between fork and exec: this process has threads.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go first and the user last: once the user id is given up, the process may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
        ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(out[1]);
    if (devNull >= 0) ::close(devNull);
    if (pid < 0) {
        ::close(out[0]);
        return run;
    }
    run.pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[4096];
    while (!run.matched) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) break;
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        // 0 means that every writer has closed the pipe, normally because the program ended.
        if (n <= 0) break;
        run.output.append(chunk, size_t(n));
        // As if after a line's end, so that an expected line start matches on the first line too.
        run.matched = !until.empty() && ("\n" + run.output).find(until) != std::string::npos;
    }
    ::close(out[0]);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return run;
}

// Copies a program into the root's /usr/libexec under the given name and starts it there. The pid
// is filled in only after a successful fork.
PlacedProcess startPlacedCopy(const fs::path& program, const std::string& name, const std::vector<std::string>& args) {
    PlacedProcess placed;
    std::error_code ec;
    fs::create_directories(root::path("/usr/libexec"), ec);
    // /proc shows an executable's resolved path, so the folder is resolved too; under a symlinked
    // root the comparison below would otherwise never hold.
    const fs::path folder = fs::canonical(root::path("/usr/libexec"), ec);
    if (ec) return placed;
    placed.file = folder / name;
    fs::copy_file(program, placed.file, fs::copy_options::overwrite_existing, ec);
    if (ec) return placed;
    // Made before the fork: the child of a process with threads only execs.
    std::vector<std::string> words = {placed.file.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    if (pid < 0) return placed;
    // Until it runs the placed file (another process: bounded real time).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Until its exec, the child's link still names this test program.
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == placed.file) break;
        std::this_thread::yield();
    }
    placed.pid = pid;
    // Together with the pid this identifies the process even if the number is used again later.
    placed.startTime = processStartTime(pid);
    return placed;
}

Status entitleSelf(const fs::path& root, const plist::Value& entitlements) {
    const fs::path into = rootOr(root);
    // installSelf() reports failure as text; an empty string means that the program is in place.
    if (auto why = installSelf(into); !why.empty())
        return launch::launchError(launch::LaunchError::InvalidDescription, why);
    return writeEntry(into, thisProgram().filename().string(), entitlements);
}

Status entitleSelf(const plist::Value& entitlements) { return entitleSelf(root::deviceRoot(), entitlements); }

}  // namespace kestros::testing
