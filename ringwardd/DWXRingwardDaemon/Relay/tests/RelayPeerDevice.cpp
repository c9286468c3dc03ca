// The other device of the two-daemon relay test, in a process of its own: on its device root it
// runs ringwardd under a launcher, joined to the test's fabric hub, and acts as the user of that
// device: it answers the relayed call when it rings and reports, on stdout, "ringing", "active"
// and "handed-back" as its daemon shows the call. Exit 0 when the call came back to the host.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "kestros/dwx/DWXCallServicesConnection.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/launch/Launcher.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

using kestros::plist::Value;
namespace fs = std::filesystem;

namespace {

template <class F>
bool waitUntil(F f, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits on other processes
    }
    return false;
}

void say(const std::string& what) {
    std::printf("%s\n", what.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    fs::path root = argv[1];
    std::string hub = argv[2];
    int seconds = std::atoi(argv[3]);
    kestros::root::setRoot(root);
    fs::create_directories(root / "Library/Preferences");
    kestros::plist::writeFile(root / "Library/Preferences/com.quillon.kestros.lks.plist",
                              Value::dictionary({{"DeviceName", "Watch"},
                                                 {"ModelIdentifier", "Watch6,1"},
                                                 {"Account", "acct"},
                                                 {"IsDefaultPairedDevice", true},
                                                 {"Fabric", hub}}),
                              kestros::plist::Format::Xml);
    kestros::prefs::setAppValue("UseSimulatedTelephony", Value(true), DWXBundleIdentifierDialwickFramework);
    kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
    // The test runs this program as installed in this root, so its entry counts for it.
    fs::path ents = root / "System/Library/Kestros/Entitlements";
    fs::create_directories(ents);
    kestros::plist::writeFile(ents / (std::string(program_invocation_short_name) + ".plist"),
                              Value::dictionary({{DWXBundleIdentifierRingwardDaemon,
                                                  Value::array({Value(DWXCapabilityAccessCalls),
                                                                Value(DWXCapabilityModifyCalls)})}}),
                              kestros::plist::Format::Xml);
    kestros::launch::JobDescription job;
    job.label = "com.quillon.dialwick.ringwardd";
    job.program = RINGWARDD_BINARY;
    job.arguments = {"ringwardd"};
    job.services = {{kestros::launch::ServiceKind::Qpc, DWXCallStateControllerServiceName},
                    {kestros::launch::ServiceKind::Qpc, DWXCallCapabilitiesServiceName}};
    job.enableTransactions = true;
    job.exitTimeOut = 2;
    fs::create_directories(root / "System/Library/LaunchDaemons");
    kestros::plist::writeFile(root / "System/Library/LaunchDaemons" / (job.label + ".plist"), job.toValue(),
                              kestros::plist::Format::Xml);
    auto launcher = std::make_unique<kestros::launch::Launcher>();
    if (!launcher->start()) return 3;

    std::thread user([&] {
        int code = 1;
        auto calls = DWXCallServicesConnection::create();
        calls->requestInitialState(nullptr);
        auto call = [&]() -> std::optional<DWXProxyCall> {
            auto list = calls->currentCalls();
            if (list.empty()) return std::nullopt;
            return list[0];
        };
        say("started");
        if (waitUntil([&] { return call() && call()->status == DWXCallStatusRinging; }, seconds)) {
            say("ringing " + call()->uniqueProxyIdentifier);
            calls->daemon().call<&DWXRingwardDaemonDelegate::answerCallWithUniqueProxyIdentifier>(
                call()->uniqueProxyIdentifier, std::string(""));
            if (waitUntil([&] { return call() && call()->status == DWXCallStatusActive && call()->endpointOnCurrentDevice; },
                          seconds)) {
                say("active");
                if (waitUntil([&] { return call() && call()->status == DWXCallStatusActive && !call()->endpointOnCurrentDevice; },
                              seconds)) {
                    say("handed-back");
                    code = 0;
                }
            }
        }
        calls->invalidate();
        launcher->shutdownAndWait();
        std::fflush(stdout);
        _exit(code);
    });
    kestros::runloop::RunLoop::main()->run();
    return 1;
}
