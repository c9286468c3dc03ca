#include "kestros/testing/TwoDevicesTest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "kestros/launch/RootInstall.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/Children.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace kestros::testing {

namespace fs = std::filesystem;

namespace {

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::string TestDevice::log() const { return readTextFile(root / "var/log" / (label + ".log")); }

bool TestDevice::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitForFileText(root / "var/log" / (label + ".log"), text, timeout);
}

void TestDevice::installJob(const std::string& relativePath, const std::string& program) const {
    auto job = ProcessHarness::jobFromTemplate(relativePath, program);
    ASSERT_TRUE(job) << job.error().description();
    // A program the test installed in this root runs as the device's copy.
    if (installedProgram(program, root) != program)
        job->program = launch::deviceProgramPath(fs::path(program).filename().string());
    auto daemons = root / "System/Library/LaunchDaemons";
    fs::create_directories(daemons);
    ASSERT_TRUE(plist::writeFile(daemons / (job->label + ".plist"), job->toValue(), plist::Format::Xml));
}

void TestDevice::entitle(const std::string& program, const plist::Value& entitlements) const {
    auto st = testing::entitle(root, program, entitlements);
    ASSERT_TRUE(st) << st.error().description();
}

void TwoDevicesTest::SetUp() {
    std::string tmpl = (testRootsFolder() / (programs_.folderPrefix + "-XXXXXX")).string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    base_ = tmpl;
    // An unprivileged caller must reach the device roots.
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    medium_ = (base_ / "radio.sock").string();
    mediumBroker_ = ChildProcess::spawn(programs_.medium, {"--socket", medium_});
    ASSERT_TRUE(mediumBroker_);
    ASSERT_TRUE(mediumBroker_->lineStartingWith("kestros-radio-medium")) << "the medium did not start";
    a.name = "A";
    b.name = "B";
    for (TestDevice* d : {&a, &b}) {
        d->root = base_ / d->name;
        d->label = programs_.daemonLabel;
        d->medium = medium_;
        layOut(*d);
        if (HasFatalFailure()) return;
    }
    beforeLaunch();
    if (HasFatalFailure()) return;
    for (TestDevice* d : {&a, &b}) {
        // The launcher's own lines (a job's exit among them) come on its standard error.
        d->launcher = ChildProcess::spawn(programs_.launcher, {"--root", d->root.string()}, d->options(true));
        ASSERT_TRUE(d->launcher);
    }
    for (TestDevice* d : {&a, &b}) {
        waitUntilReady(*d);
        if (HasFatalFailure()) return;
    }
}

void TwoDevicesTest::TearDown() {
    stopPrograms();
    for (TestDevice* d : {&a, &b}) {
        if (!d->launcher) continue;
        for (pid_t job : childrenOf(d->launcher->pid())) d->jobs.push_back(job);
        const int stopped = d->launcher->terminate();
        EXPECT_EQ(stopped, 0) << d->name;
        // A launcher that did not stop cleanly may leave its jobs behind: end them too.
        if (stopped != 0) {
            d->launcher->kill();
            for (pid_t job : d->jobs)
                if (alive(job)) ::kill(job, SIGKILL);
        }
        const std::string log = d->log();
        EXPECT_FALSE(hasSanitizerReport(log)) << d->name << ":\n" << log;
        if (HasFailure()) {
            d->launcher->drain();
            std::cerr << "--- launcher of " << d->name << " ---\n" << d->launcher->output() << "\n";
            std::cerr << "--- " << d->label << " on " << d->name << " ---\n" << log.substr(0, 200000) << "\n";
        }
    }
    if (HasFailure()) showOutputOnFailure();
    if (mediumBroker_) {
        EXPECT_EQ(mediumBroker_->terminate(), 0);
    }
    mediumBroker_.reset();
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
}

}  // namespace kestros::testing
