// kestros-meshold-privileged: the network daemon's privileged helper as its own process on
// "com.quillon.meshold_privileged". The launcher starts it on the first connection; it runs
// until SIGTERM.
#include <signal.h>

#include <cstdio>
#include <string>

#include "PrivilegedHelper.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

namespace {
// Printed to standard output with status 0 when asked for, and to standard error with status 2 for
// an argument that is not understood.
const char* kUsage =
    "usage: kestros-meshold-privileged [--root DIR]\n"
    "Serves com.quillon.meshold_privileged until SIGTERM.\n";
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The test for a following argument makes a trailing --root without a folder fall through
        // to the usage text.
        if (a == "--root" && i + 1 < argc) {
            kestros::root::setRoot(argv[++i]);
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    kestros::log::openlog("kestros-meshold-privileged", kestros::log::kLogPid, kestros::log::kLogDaemon);
    // The default action of SIGTERM would end the process at once; ignored, the signal is left to
    // the source below, whose handler stops the run loop so that main can go on to helper->stop().
    signal(SIGTERM, SIG_IGN);
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, kestros::dispatch::Queue::main());
    term->setHandler([] { kestros::runloop::RunLoop::main()->stop(); });
    term->resume();
    auto helper = kestros::tools::MesholdPrivilegedHelper::start();
    if (!helper) {
        kestros::log::write(kestros::log::kErr, "kestros-meshold-privileged: the service name is taken");
        return 1;
    }
    kestros::log::write(kestros::log::kInfo, std::string("kestros-meshold-privileged: serving ") +
                                                 kestros::tools::kMesholdPrivilegedServiceName);
    kestros::runloop::RunLoop::main()->run();
    helper->stop();
    return 0;
}
