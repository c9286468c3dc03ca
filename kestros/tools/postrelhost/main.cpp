// kestros-postrel-host: the notification server's data-provider side. It moves the process onto
// its own clock (the system clock plus what the control's "sleep" adds), loads the plug-in
// folder's bundles and makes their data providers, serves its control service, loads the
// providers and runs the main run loop.
#include <csignal>
#include <cstdio>

#include "PostrelHost.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/wlx/LDNotificationCenterPresentation.h"

namespace {

std::shared_ptr<kestros::dispatch::SignalSource> stopOnTerm() {
    std::signal(SIGTERM, SIG_IGN);
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, kestros::dispatch::Queue::main());
    term->setHandler([] {
        std::fflush(nullptr);
        std::_Exit(0);
    });
    term->resume();
    return term;
}

}  // namespace

int main() {
    kestros::log::openlog("kestros-postrel-host", kestros::log::kLogPid, kestros::log::kLogDaemon);
    auto clock = std::make_shared<postrelhost::HostClock>();
    kestros::time::setClock(clock);
    auto host = postrelhost::PostrelHost::create({.clock = clock});
    const size_t made = host->loadPlugIns();
    if (!host->serveControl()) return 1;
    auto term = stopOnTerm();
    // The shell's notification list presented or dismissed reaches the providers in-process.
    auto presentation = kestros::wlx::LDNotificationCenterPresentationRelay::start();
    host->loadProviders();
    std::printf("kestros-postrel-host: %zu data provider(s) from %s, control on %s\n", made, postrelhost::kPlugInFolder,
                postrelhost::kControlServiceName);
    std::fflush(stdout);
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
