// kestros-acoustic-signature: serves the acoustic-signature service (fingerprints of PCM for
// acoustic identification) as its own process, so that the assistant daemon reaches it by name
// under the launcher as it would reach the platform's. The launcher starts it on the first
// connection; it runs until SIGTERM.
#include <signal.h>

#include <cstdio>
#include <string>

#include "kestros/audio/AcousticSignature.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

namespace {
const char* kUsage =
    "usage: kestros-acoustic-signature [--root DIR]\n"
    "Serves com.quillon.velora.acousticsignature until SIGTERM.\n";
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
    kestros::log::openlog("kestros-acoustic-signature", kestros::log::kLogPid, kestros::log::kLogDaemon);
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, kestros::dispatch::Queue::main());
    term->setHandler([] { kestros::runloop::RunLoop::main()->stop(); });
    term->resume();
    auto service = kestros::audio::ASXSignatureService::start();
    if (!service) {
        kestros::log::write(kestros::log::kErr, "kestros-acoustic-signature: the service name is taken");
        return 1;
    }
    kestros::log::write(kestros::log::kInfo, std::string("kestros-acoustic-signature: serving ") +
                                                 kestros::audio::kASXSignatureServiceName);
    kestros::runloop::RunLoop::main()->run();
    service->stop();
    return 0;
}
