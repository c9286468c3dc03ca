// The installation daemon: the first-boot work once per boot, the staging root emptied, then the
// service "com.quillon.mobile.placerd" until the process is stopped; a stop during that start-up
// ends it at once.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "placerd/daemon/PLNDaemon.h"
#include "placerd/daemon/service/PLNStartup.h"

namespace {
// Set once the service listens. Start-up waits on synchronous calls to the helper, which may
// never answer; a signal before then has nothing to stop and ends the process at once.
std::atomic<bool> gServing{false};
}  // namespace

int main() {
    kestros::log::openlog("placerd", kestros::log::kLogPid, kestros::log::kLogDaemon);
    kestros::log::write(kestros::log::kNotice, "placerd launched");
    // On a queue of its own: start-up blocks the main queue.
    auto signals = kestros::dispatch::Queue::createSerial("com.quillon.mobile.placerd.signals");
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, signals);
    term->setHandler([] {
        if (!gServing.load()) {
            kestros::log::write(kestros::log::kNotice, "placerd stopping");
            std::fflush(nullptr);
            std::_Exit(EXIT_SUCCESS);
        }
        // Once serving, the stop is the main queue's, as it always was.
        kestros::dispatch::Queue::main()->async([] {
            kestros::log::write(kestros::log::kNotice, "placerd stopping");
            kestros::runloop::RunLoop::main()->stop();
        });
    });
    term->resume();
    if (PLNRunStartup() == PLNStartupOutcome::NoDispatchResources) return -1;
    // The inventory of installed bundles is logged once the first-boot work has moved old data.
    PLNDaemon::sharedInstance().start();
    if (!PLNStartServing()) {
        kestros::log::write(kestros::log::kErr, "Another process serves com.quillon.mobile.placerd");
        return -1;
    }
    gServing.store(true);
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
