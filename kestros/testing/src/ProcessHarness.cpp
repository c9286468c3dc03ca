#include "kestros/testing/ProcessHarness.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestros/launch/JobRecord.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

#ifndef KESTROS_SOURCE_DIR
#error "KESTROS_SOURCE_DIR names the source tree"
#endif

namespace kestros::testing {

namespace fs = std::filesystem;

ProcessHarness::ProcessHarness() : launcher_(std::make_unique<launch::Launcher>()) {}

ProcessHarness::~ProcessHarness() {
    if (launcher_) launcher_->shutdownAndWait();
}

Result<launch::JobDescription> ProcessHarness::jobFromTemplate(std::string_view relativePath,
                                                               const std::string& program) {
    auto value = plist::readFile(fs::path(KESTROS_SOURCE_DIR) / relativePath);
    if (!value) return value.error();
    plist::Dictionary d(*value);
    d.set("Program", plist::Value(program));
    plist::Array arguments(d.get("ProgramArguments") ? *d.get("ProgramArguments") : plist::Value::array({}));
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
    return plist::writeFile(dir / (job.label + ".plist"), job.toValue(), plist::Format::Xml);
}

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

int ProcessHarness::pid(const std::string& label) const {
    auto s = launcher_->job(label);
    return s && s->state == launch::JobState::Running ? s->pid : 0;
}

int ProcessHarness::stop(const std::string& label) {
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
    stop(label);
    std::string out = output(label);
    return hasSanitizerReport(out) ? out : std::string();
}

Status entitle(const std::string& program, const plist::Value& entitlements) {
    fs::path dir = root::path("/System/Library/Kestros/Entitlements");
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The program runs from the build, so the root takes it by its name (a root of the test's
    // own making too).
    trustProgramsByName(root::deviceRoot());
    return plist::writeFile(dir / (program + ".plist"), entitlements, plist::Format::Xml);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    const char* had = ::getenv(name.c_str());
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

void openPathToOtherUsers(const fs::path& path) {
    for (fs::path p = path; p != p.root_path() && !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), st.st_mode | S_IXOTH);
    }
}

uint64_t processStartTime(int pid) { return launch::processStartTime(pid).value_or(0); }

Status entitleSelf(const plist::Value& entitlements) {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec).filename().string();
    if (ec) return launch::launchError(launch::LaunchError::InvalidDescription, "cannot name this program");
    return entitle(self, entitlements);
}

}  // namespace kestros::testing
