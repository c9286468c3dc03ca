// kestros-launcher: runs the device's jobs, hosts the notification broker and the device's
// user-idle timer, until SIGTERM or SIGINT, which stop every job cleanly.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <string>

#include "kestros/device/UserIdleTimer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/launch/Launcher.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/root/Root.h"

namespace {

int usage() {
    std::cerr << "usage: kestros-launcher [--root DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestros;
    // Blocked before any thread starts, so in every thread: the stop signals then wait for the
    // signal sources below, which take them from a signalfd, instead of running a handler on
    // whichever thread the kernel picks (one asleep in a futex wait may never run it under a
    // sanitizer that defers handlers). Jobs start with an empty mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) root::setRoot(argv[++i]);
        else if (a == "--help") return usage(), 0;
        else return usage();
    }
    ::signal(SIGPIPE, SIG_IGN);
    log::openlog("kestros-launcher", log::kLogPid, log::kLogDaemon);

    // Guarded broker states are judged by the device's one identity rule.
    launch::setClientEntitlementCheck([](int32_t pid, uint64_t startTime, const std::string& entitlement) {
        return qpc::identifyProcess(pid, startTime).hasEntitlement(entitlement);
    });
    launch::Launcher launcher;
    if (auto s = launcher.start(); !s) {
        std::cerr << "kestros-launcher: " << s.error().localizedDescription() << "\n";
        return 1;
    }
    // Beside the broker that keeps the user activity, for as long as the device runs.
    auto userIdle = device::UserIdleTimer::start();

    std::promise<void> stopped;
    auto queue = dispatch::Queue::createSerial("com.kestros.launcher.signals");
    std::vector<std::shared_ptr<dispatch::SignalSource>> signals;
    for (int sig : {SIGTERM, SIGINT}) {
        auto src = dispatch::SignalSource::create(sig, queue);
        src->setHandler([&launcher, &stopped, sig] {
            static bool once = false;
            if (once) return;
            once = true;
            KESTROS_LOG(log::kNotice, "kestros-launcher: {}: shutting down", strsignal(sig));
            launcher.shutdown([&stopped] { stopped.set_value(); });
        });
        src->resume();
        signals.push_back(src);
    }
    stopped.get_future().wait();
    if (userIdle) userIdle->stop();
    for (auto& s : signals) s->cancel();
    // Every job has stopped. This process is a notification client of its own broker, whose
    // threads reconnect once it is gone: the libraries' exit handlers would tear their state down
    // under them, so the launcher leaves without running them.
    std::fflush(nullptr);
    std::_Exit(0);
}
