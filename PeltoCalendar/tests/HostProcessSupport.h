/*
 * Runs the host as a separate process and gives tests the means to start it, drive it and wait for
 * its traces. SetUp places the bundle and the entitlements in the device root before any process
 * starts; startHost() then installs the jobs once and may be called again after stopHost() for a
 * further run. Test and host share no memory, so results come back as files and job output, which
 * the wait functions poll in real time against a deadline. On failure TearDown prints those
 * traces, then stops what was started and expects no report from it.
 */
#pragma once

// The calendar notification provider as the device runs it: kestros-postrel-host under the launcher
// in the test's device root, started by its own job, loading the real PeltoCalendar plug-in from
// the bundle laid into its plug-in folder, with kestrosctl as the hand that drives it. What the
// providers did is read from the host's call log, the calendar file and the calendar log.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

#ifndef KESTROS_POSTREL_HOST_BINARY
#error "KESTROS_POSTREL_HOST_BINARY names the host program"
#endif
#ifndef PELTOCALENDAR_PLUGIN
#error "PELTOCALENDAR_PLUGIN names the built plug-in"
#endif

namespace peltocalendar::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The job's label, used to start it again, to read its output and to stop it, so it must match the
// label in the job template.
inline constexpr const char* kHostJob = "com.quillon.postrel.host";
// The beginning of the line that startHost() counts to know that a run has loaded its providers.
inline constexpr const char* kHostLoaded = "kestros-postrel-host: ";
// Has no leading slash on purpose: joining an absolute path with fs::path's / operator would
// discard the device root before it.
inline constexpr const char* kBundleFolder = "System/Library/Postrel/DataProviders/PeltoCalendar.bundle";

// A file that can't be opened gives an empty string, so the polling functions can be called before
// the host has written anything.
inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PeltoCalendarHostTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The environment is changed in this early hook because doing so while other threads read it
    // is a data race. Processes started later inherit the value.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        layBundle();
        // Two steps up from the resources lead to the source tree: /src/PeltoCalendar/Resources
        // becomes /src. A trailing slash in the macro would use up one of the steps.
        const fs::path source = fs::path(PELTOCALENDAR_RESOURCES_DIR).parent_path().parent_path();
        auto shipped = kestros::plist::readFile(source / "kestros/tools/postrelhost/kestros-postrel-host.entitlements.plist");
        ASSERT_TRUE(shipped && shipped->isDictionary());
        // The host gets the entitlements it ships with, so a right missing from that file shows up
        // in these tests as well.
        ASSERT_TRUE(kestros::testing::entitle(KESTROS_POSTREL_HOST_BINARY, *shipped));
        auto ctlEntitlements = kestros::plist::readFile(source / "kestros/tools/kestrosctl/kestrosctl.entitlements.plist");
        ASSERT_TRUE(ctlEntitlements && ctlEntitlements->isDictionary());
        // The test's kestrosctl is also the wearer's finger on the shell (kestrosctl ui).
        kestros::plist::Dictionary ctlWithTouch(*ctlEntitlements);
        // The extra right goes into a copy of the dictionary; the shipped file stays as it is.
        ctlWithTouch.set("com.quillon.kestros.ui.event-injection", kestros::plist::Value(true));
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, std::move(ctlWithTouch).freeze()));
    }
    void TearDown() override {
        // The traces are printed before anything is stopped or torn down, while kestrosctl can
        // still be run against this root.
        if (HasFailure())
            std::cerr << "--- host ---\n" << harness.output(kHostJob) << "\n--- call log ---\n" << readText(callLogPath())
                      << "\n--- calendar log ---\n" << calendarLog() << "\n--- calendar ---\n" << ctl("calendar list").second
                      << "\n";
        stopHost();
#ifdef WHIRLEX_BINARY
        // The shell is stopped only if installShell() completed, and after the host.
        if (withShell_) {
            const std::string report = harness.stopAndFindReport(kShellJob);
            EXPECT_TRUE(report.empty()) << report;
        }
#endif
        ThreadedDeviceTest::TearDown();
    }

    // The plug-in's bundle where root install lays it (its table of system files): the resources,
    // and the plug-in of this build beside them.
    void layBundle() {
        const fs::path source = fs::path(PELTOCALENDAR_RESOURCES_DIR).parent_path().parent_path();
        bool resources = false, plugIn = false;
        // The paths come from root install's own table and are not repeated here, so the test
        // follows the layout a device gets. Two kinds of rows matter: the resources from the
        // source tree and the built plug-in.
        for (const auto& f : kestros::launch::systemFiles()) {
            if (f.fromSource && std::string_view(f.from) == "PeltoCalendar/Resources") {
                for (const auto& e : fs::recursive_directory_iterator(source / f.from)) {
                    if (!e.is_regular_file()) continue;
                    // The path below the resources folder is kept: Resources/a/b.strings lands in
                    // a/b.strings under the row's device path.
                    ASSERT_TRUE(kestros::launch::placeFile(
                        e.path(), kestros::root::path(f.devicePath) / e.path().lexically_relative(source / f.from),
                        kestros::launch::PlaceAs::Copy));
                }
                resources = true;
            } else if (!f.fromSource && fs::path(f.from).filename() == "PeltoCalendar") {
                // The row decides only where the plug-in goes; the file itself is the one named by
                // the build's macro.
                ASSERT_TRUE(kestros::launch::placeFile(PELTOCALENDAR_PLUGIN, kestros::root::path(f.devicePath)));
                plugIn = true;
            }
        }
        // A table without one of the two rows would otherwise pass through the loop silently and
        // leave the host with nothing to load.
        ASSERT_TRUE(resources && plugIn) << "root install lays out no PeltoCalendar bundle";
        // Checks the outcome against the folder the tests expect, so a row that points elsewhere
        // fails here.
        ASSERT_TRUE(fs::exists(root() / kBundleFolder / "PeltoCalendar"));
        ASSERT_TRUE(fs::exists(root() / kBundleFolder / "Info.plist"));
    }

    // Starts the host from its job (the first time with the launcher, and the shell beside it
    // when withShell) and waits until it made and loaded its providers.
    ::testing::AssertionResult startHost(bool withShell = false) {
        // The first call installs all the jobs before the launcher starts. Later calls find the
        // launcher set up and only start the job again; withShell has no effect on them.
        if (!started_) {
            auto job = kestros::testing::ProcessHarness::jobFromTemplate("kestros/jobs/com.quillon.postrel.host.plist",
                                                                         KESTROS_POSTREL_HOST_BINARY);
            if (!job) return ::testing::AssertionFailure() << job.error().description();
            if (auto s = harness.install(*job); !s) return ::testing::AssertionFailure() << s.error().description();
            if (withShell) {
                if (auto shell = installShell(); !shell) return shell;
            }
            if (auto s = harness.start(); !s) return ::testing::AssertionFailure() << s.error().description();
            started_ = true;
        } else if (auto s = harness.launcher().startJob(kHostJob); !s) {
            return ::testing::AssertionFailure() << s.error().description();
        }
        // Counted before the wait, as it is the number of lines to wait for: on a second start the
        // output already holds one, and the loop ends when it holds two.
        ++starts_;
        // The job's output gathers every run's: wait for this run's line.
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (countOf(harness.output(kHostJob), kHostLoaded) < starts_) {
            if (std::chrono::steady_clock::now() > until)
                return ::testing::AssertionFailure() << "the host never loaded its providers";
            std::this_thread::sleep_for(100ms);
        }
        return ::testing::AssertionSuccess();
    }
    // Counts matches that don't overlap, going on behind each one: "aa" occurs twice in "aaaa".
    // The searched text must not be empty, or the search would find the same place forever.
    static size_t countOf(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
#ifdef WHIRLEX_BINARY
    static constexpr const char* kShellJob = "com.quillon.whirlex";
    // The shell from its installed bundle with its shipped entitlements, as this test's user (so
    // that it names the tools the test runs as its own user's).
    ::testing::AssertionResult installShell() {
        const fs::path source = fs::path(PELTOCALENDAR_RESOURCES_DIR).parent_path().parent_path();
        for (const auto& f : kestros::launch::systemFiles()) {
            if (!f.fromSource || std::string_view(f.from) != "Whirlex/Resources") continue;
            for (const auto& e : fs::recursive_directory_iterator(source / f.from))
                if (e.is_regular_file() &&
                    !kestros::launch::placeFile(e.path(), kestros::root::path(f.devicePath) / e.path().lexically_relative(source / f.from)))
                    return ::testing::AssertionFailure() << "cannot lay the shell's bundle";
        }
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Whirlex/jobs/com.quillon.whirlex.plist", WHIRLEX_BINARY);
        if (!job) return ::testing::AssertionFailure() << job.error().description();
        job->userName.clear();
        if (auto s = harness.install(*job); !s) return ::testing::AssertionFailure() << s.error().description();
        auto shipped = kestros::plist::readFile(source / "Whirlex/Whirlex.entitlements.plist");
        if (!shipped || !kestros::testing::entitle(WHIRLEX_BINARY, *shipped))
            return ::testing::AssertionFailure() << "cannot entitle the shell";
        // Set last, so that TearDown does not try to stop a shell whose installation failed
        // halfway.
        withShell_ = true;
        return ::testing::AssertionSuccess();
    }
#else
    ::testing::AssertionResult installShell() { return ::testing::AssertionFailure() << "this build has no shell"; }
#endif
    // Does nothing before the first start. started_ stays true afterwards, which sends the next
    // startHost() to the launcher's existing job, and TearDown calls this again even if the test
    // has already stopped the host.
    void stopHost() {
        if (!started_) return;
        const std::string report = harness.stopAndFindReport(kHostJob);
        EXPECT_TRUE(report.empty()) << report;
    }

    // Returns the exit code and the output, with the error output mixed in. The code is -1 if the
    // command could not be run or did not exit normally.
    std::pair<int, std::string> ctl(const std::string& args) {
        // The time limit keeps a hanging tool from blocking the test; timeout then exits with 124.
        // The arguments go to the shell as they are, so a caller must quote values with spaces
        // itself.
        const std::string command = "timeout 120 " + kestros::testing::installedProgram(KESTROSCTL_PATH, root()) +
                                    " --root '" + root().string() + "' " + args + " 2>&1";
        std::pair<int, std::string> r{-1, ""};
        if (FILE* p = ::popen(command.c_str(), "r")) {
            // The output is read to its end before pclose() waits, as a child blocked on a full
            // pipe would never exit.
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.second.append(buf, n);
            const int status = ::pclose(p);
            r.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return r;
    }

    fs::path callLogPath() const { return root() / "var/mobile/Library/Logs/Postrel/DataProviderCalls.jsonl"; }
    // Reads the whole file anew at each call. A line that is not a complete JSON dictionary, such
    // as one the host is still writing, is left out and can be found by the next call.
    std::vector<kestros::plist::Value> callLog() const {
        std::vector<kestros::plist::Value> out;
        std::istringstream in(readText(callLogPath()));
        for (std::string line; std::getline(in, line);)
            if (auto v = kestros::plist::decodeJson(line); v && v->isDictionary()) out.push_back(*v);
        return out;
    }
    // The provider calls of one function, in order.
    std::vector<kestros::plist::Value> calls(const std::string& function) const {
        std::vector<kestros::plist::Value> out;
        for (const auto& l : callLog())
            if (l.getString("function").value_or("") == function) out.push_back(l);
        return out;
    }
    // Polls (real time: the host is another process) until a line of the call log matches.
    std::optional<kestros::plist::Value> waitForCall(const std::function<bool(const kestros::plist::Value&)>& matches,
                                                     std::chrono::seconds limit = 60s) const {
        // Each pass searches from the top of the log, so a matching line from an earlier step is
        // returned at once; the condition must tell the wanted call from those. The log is read
        // before the limit is checked, so even a limit of zero gets one look.
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const auto& l : callLog())
                if (matches(l)) return l;
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(100ms);
        }
    }
    std::string calendarLog() const {
        return readText(root() / "var/mobile/Library/Logs/Calendar/com.quillon.calendar.notification.log");
    }
    // Takes a function and not a string, because the text has to be read again on each pass.
    // Returns false when the limit is over.
    bool waitForText(const std::function<std::string()>& text, const std::string& what, std::chrono::seconds limit = 60s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (text().find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    kestros::testing::ProcessHarness harness;

private:
    // Means that the jobs are installed and the launcher was started, not that the host is running
    // at this moment.
    bool started_ = false;
    bool withShell_ = false;
    // The number of host runs asked for so far, compared with the loaded lines gathered in the
    // job's output.
    size_t starts_ = 0;
};

}  // namespace peltocalendar::testing
