#pragma once

// Real programs under a real launcher, for tests that show what another process sees: the
// launcher runs in the test process on the test's device root (a ThreadedDeviceTest's), the jobs
// are the programs' own job templates from the source tree, and each job's output is read from
// the log file the launcher gives it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/plist/Value.h"

namespace kestros::testing {

class ProcessHarness {
public:
    // Only a hung program reaches it.
    static constexpr std::chrono::milliseconds kWait = kChildWait;

    ProcessHarness();
    ~ProcessHarness();  // stops every job and the launcher
    ProcessHarness(const ProcessHarness&) = delete;
    ProcessHarness& operator=(const ProcessHarness&) = delete;

    // The template <source>/<relativePath> with Program set to program (the build's binary, which
    // the launcher runs from where it is, as it lies outside the root) and
    // no UserName: the test process is the caller the program must identify, so both run as the
    // same user.
    static Result<launch::JobDescription> jobFromTemplate(std::string_view relativePath, const std::string& program);

    // Writes the job into the root's launch folder; call before start(). A job whose program is
    // a build file the test installed in the root (installProgram, entitle) runs that installed
    // copy, by its device path, as on a device.
    Status install(const launch::JobDescription& job);
    // Each template (relative path) with its program, installed; an exitTimeOut above 0 replaces
    // the templates' grace at stop, in seconds.
    Status installTemplates(const std::vector<std::pair<std::string, std::string>>& templatesAndPrograms,
                            int exitTimeOut = 0);
    // Starts the launcher, which starts the RunAtLoad jobs.
    Status start();

    // What the job wrote to its standard output and error so far.
    std::string output(const std::string& label) const;
    // Waits (bounded) until the job's output holds text.
    bool waitForOutput(const std::string& label, std::string_view text, std::chrono::milliseconds timeout = kWait) const;
    // The running job's pid, or 0.
    int pid(const std::string& label) const;
    // Stops the job (SIGTERM) and answers its exit code (128 + signal), or -1 when it did not stop.
    int stop(const std::string& label);
    // Stops the job; its whole output when that holds a sanitizer report (a program with one may
    // still exit 0), else empty.
    std::string stopAndFindReport(const std::string& label);

    launch::Launcher& launcher() { return *launcher_; }

private:
    std::unique_ptr<launch::Launcher> launcher_;
};

// Variables of this process's environment set for a while, for the programs a test starts by
// itself (its device root, its radio medium); restore() (or the end of the object) puts back what
// each was, or unsets it.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() { restore(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void set(const std::string& name, const std::string& value);
    void restore();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Places a program of the build in a device root (the test's when root is empty) where the device
// holds it, at its root install place (launch::deviceProgramPath): a hard link to the build file,
// or a copy where the file systems differ. Run from there it is the installed program the
// entitlement table speaks of; the build file itself, run from the build, is not. Answers the
// installed file. Placing it again changes nothing.
Result<std::filesystem::path> installProgram(const std::filesystem::path& buildFile,
                                             const std::filesystem::path& root = {});
// What a test runs for a program of the build (its path): the copy installed in the root (the
// test's when root is empty) when the test installed this build file there, else the build file.
std::string installedProgram(const std::string& buildFile, const std::filesystem::path& root = {});
// The build file of a program named by its file name: the build's bin folder, then the folder of
// this test program (the test's side programs); empty when the build has none. A path is its own.
std::filesystem::path buildFileOf(const std::string& program);

// Grants the program (its file name, or its build file) the entitlements in the root's
// entitlement table (a dictionary), replacing what it had. A program of the build is installed in
// the root too (installProgram), so that the test's starts of it (jobs written before or after)
// run the copy the table counts for; a program the build does not have gets its entry only.
Status entitle(const std::string& program, const plist::Value& entitlements);
// The same in another device root (a TwoDevicesTest device's): its jobs run the installed copy.
Status entitle(const std::filesystem::path& root, const std::string& program, const plist::Value& entitlements);
// The entry for this test program, which runs from the build: it is put in the root as installed
// (installSelf), so the entry counts for it and the children it forks.
Status entitleSelf(const plist::Value& entitlements);
// The same in another device root (a TwoDevicesTest device's).
Status entitleSelf(const std::filesystem::path& root, const plist::Value& entitlements);

// Lets other users pass through every folder from path up (the search right), so that a program
// run as a device user reaches the root's sockets and files and is judged by the program it
// calls rather than refused by the file system.
void openPathToOtherUsers(const std::filesystem::path& path);

// A process's start time as the kernel keeps it (clock ticks since boot, the 22nd field of its
// stat), what the launcher's record and a peer's identity name it by; 0 when it is gone.
uint64_t processStartTime(int pid);

// What a program printed, run as a device user the way another program of that user would be
// (its own uid and gid, no supplementary groups, no input): until its output held `until` (then it
// is stopped; empty: never), it ended, or `limit` passed (real time: the other side is another
// program, slow under the sanitizers on a busy machine). pid 0 when it could not be started.
struct UserRun {
    int pid = 0;
    bool matched = false;  // the output held `until` (at a line's start too)
    std::string output;
};
UserRun runAsUser(uint32_t uid, uint32_t gid, const std::vector<std::string>& args, const std::string& until,
                  std::chrono::seconds limit = std::chrono::seconds(60));

// A copy of `program` placed at /usr/libexec/<name> in the device root and started from there
// with `args`, returned once it runs the placed file (bounded real time), with its start time:
// a client as the device would run an installed program. The caller ends and reaps it; pid 0
// when it could not be started.
struct PlacedProcess {
    int pid = 0;
    uint64_t startTime = 0;
    std::filesystem::path file;
};
PlacedProcess startPlacedCopy(const std::filesystem::path& program, const std::string& name,
                              const std::vector<std::string>& args);

}  // namespace kestros::testing
