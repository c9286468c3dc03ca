// The installation daemon: announce, lay out its directories, scan what is installed, then wait.
#include <signal.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/RunLoop.h"
#include "placerd/daemon/PLNDaemon.h"

int main() {
    kestros::log::openlog("placerd", kestros::log::kLogPid, kestros::log::kLogDaemon);
    kestros::log::write(kestros::log::kNotice, "placerd launched");
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, kestros::dispatch::Queue::main());
    term->setHandler([] {
        kestros::log::write(kestros::log::kNotice, "placerd stopping");
        kestros::runloop::RunLoop::main()->stop();
    });
    term->resume();
    PLNDaemon::sharedInstance().start();
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
