// kestrosctl services, launch list|start|stop, root install: the launcher's control socket and
// the layout of a device root.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/nfc/DriverScenario.h"
#include "kestros/launch/Control.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/bt/WakeDevice.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Layout.h"
#include "kestros/root/Root.h"

namespace kestrosctl {

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;

// The launcher's reply, or the tool's one-line error.
std::optional<Value> request(const Value& req, int& status) {
    auto r = kestros::launch::sendControlRequest(req);
    if (!r) {
        if (r.error().is(kestros::launch::kLaunchErrorDomain, int64_t(kestros::launch::LaunchError::NoLauncher)))
            status = fail("no launcher is running for " + kestros::root::deviceRoot().string() +
                          " (start one: scripts/run, or kestros-launcher --root " + kestros::root::deviceRoot().string() + ")");
        else
            status = fail(r.error().localizedDescription());
        return std::nullopt;
    }
    if (!r->getBool("ok").value_or(false)) {
        status = fail(r->getString("error").value_or("the launcher refused the request"));
        return std::nullopt;
    }
    status = 0;
    return *r;
}

// The source tree a build folder was configured from (its CMake cache says).
std::optional<fs::path> sourceOfBuild(const fs::path& build) {
    std::ifstream in(build / "CMakeCache.txt");
    std::string line;
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return fs::path(line.substr(key.size()));
    return std::nullopt;
}

std::optional<fs::path> ownBuildFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path().parent_path();  // <build>/bin/kestrosctl
}

}  // namespace

int runServices(const Args& args) {
    if (!args.empty()) return fail("services takes no arguments");
    int status = 0;
    auto r = request(Value::dictionary({{"command", "services"}}), status);
    if (!r) return status;
    std::printf("%-48s %-5s %-40s %s\n", "NAME", "KIND", "JOB", "RUNNING");
    for (const auto& s : (*r)["services"].elements())
        std::printf("%-48s %-5s %-40s %s\n", s.getString("Name").value_or("").c_str(),
                    s.getString("Kind").value_or("").c_str(), s.getString("Label").value_or("").c_str(),
                    s.getBool("Running").value_or(false) ? "yes" : "no");
    return 0;
}

int runLaunch(const Args& args) {
    const char* usage = "usage: kestrosctl launch list | launch start LABEL | launch stop LABEL";
    if (args.empty()) return fail(usage);
    int status = 0;
    if (args[0] == "list" && args.size() == 1) {
        auto r = request(Value::dictionary({{"command", "list"}}), status);
        if (!r) return status;
        std::printf("%-8s %-9s %-10s %s\n", "PID", "STATE", "LAST EXIT", "LABEL");
        for (const auto& j : (*r)["jobs"].elements()) {
            int64_t pid = j.getInt("PID").value_or(0);
            std::string last = j.getString("LastExit").value_or("");
            std::printf("%-8s %-9s %-10s %s\n", pid ? std::to_string(pid).c_str() : "-",
                        j.getString("State").value_or("").c_str(), last.empty() ? "-" : last.c_str(),
                        j.getString("Label").value_or("").c_str());
        }
        return 0;
    }
    if ((args[0] == "start" || args[0] == "stop") && args.size() == 2) {
        auto r = request(Value::dictionary({{"command", args[0]}, {"label", args[1]}}), status);
        return r ? 0 : status;
    }
    return fail(usage);
}

int runRoot(const Args& args) {
    const char* usage = "usage: kestrosctl root install [--build DIR] [--source DIR] [--verbose]";
    if (args.empty() || args[0] != "install") return fail(usage);
    std::optional<fs::path> build, source;
    // The files placed, one a line, only when asked: a first start places about eighty.
    bool verbose = false;
    for (size_t i = 1; i < args.size(); i += 2) {
        if (args[i] == "--verbose") {
            verbose = true;
            --i;
            continue;
        }
        if (i + 1 >= args.size()) return fail(usage);
        if (args[i] == "--build") build = fs::absolute(args[i + 1]);
        else if (args[i] == "--source") source = fs::absolute(args[i + 1]);
        else return fail(usage);
    }
    if (!build) build = ownBuildFolder();
    if (!build) return fail("root install: cannot tell the build folder; give --build DIR");
    if (!source) source = sourceOfBuild(*build);
    if (!source) return fail("root install: " + build->string() + " is not a build folder; give --source DIR");

    // Before the layout, so that the folders it makes land in a root the device's users can enter.
    auto opened = kestros::root::prepareForDeviceUsers();
    if (!opened) return fail("root install: " + opened.error().localizedDescription());
    // The complete answers in the file, so that a device's boot arguments and the like are set
    // there (the launcher's layout writes the file only when it is missing).
    auto defaults = kestros::device::writeMissingDefaults();
    if (!defaults) return fail("root install: " + defaults.error().localizedDescription());

    auto report = kestros::launch::installRoot({*source, *build / "bin"});
    if (!report) return fail("root install: " + report.error().localizedDescription());
    // The simulated Bluetooth chip's wake device, which the coexistence daemon holds open.
    kestros::bt::simulator::installWakeDevice();
    if (auto nfc = kestros::nfc::installDefaultDriverScenario(); !nfc)
        return fail("root install: " + nfc.error().localizedDescription());
    else if (*nfc)
        std::cout << "NFC controller: wrote the default scenario\n";
    // Made here, with the rights to store it, so daemons of every user find one host id.
    (void)kestros::prefs::hostId();
    std::cout << "laid out the device root " << kestros::root::deviceRoot().string() << "\n";
    for (const auto& line : *opened) std::cout << line << "\n";
    // What the root runs from now on: its own copies, never the build folder.
    std::cout << "programs and bundles: " << report->installed.size() << " installed, " << report->refreshed.size()
              << " refreshed, " << report->unchanged << " unchanged\n";
    if (verbose) {
        for (const auto& p : report->installed) std::cout << "installed " << p << "\n";
        for (const auto& p : report->refreshed) std::cout << "refreshed " << p << "\n";
    }
    for (const auto& m : report->missing)
        std::cout << "warning: job " << m << " is not in the device root; build it and run root install again\n";
    std::cout << "jobs: " << report->jobs.size();
    for (const auto& j : report->jobs) std::cout << " " << j;
    std::cout << "\nentitlements: " << report->entitlements.size();
    for (const auto& e : report->entitlements) std::cout << " " << e;
    std::cout << "\n";
    if (report->wroteDeviceInfo || defaults->created) {
        std::cout << "wrote the device-information defaults\n";
    } else if (!defaults->keys.empty()) {
        std::cout << "device information: added the defaults of";
        for (const auto& k : defaults->keys) std::cout << " " << k;
        std::cout << "\n";
    }
    return 0;
}

}  // namespace kestrosctl
