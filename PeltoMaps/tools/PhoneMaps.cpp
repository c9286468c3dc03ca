// kestros-phonemaps: the paired phone as the watch maps app reaches it.
//
// - Its maps service "com.quillon.peltomaps.qpc.Maps": records each app that registers as a
//   state-snapshot provider and asks that app for its snapshot over the same connection; answers a
//   dismissed safety warning at once; answers directions previews (by default with no error and
//   the safety-warning type of --safety-warning N, none without it), start, clear, stop and pings.
// - Its geo relay "com.quillon.peltomaps.qpc.Terravant": keeps the app's connections (one that
//   asks for all updates is the app's foreground connection, the others background ones), sends
//   the loaded route's details and status on the connections a script names, answers a refresh
//   with the current status before its reply.
// - Its control service "com.quillon.peltomaps.phonemaps.control", for entitled programs only
//   (kestrosctl phonemaps): load a route fixture, push details or status, set the preview's
//   answer, go silent (no answers; pings time out or fail), show the state and the record.
//
// Records go to <root>/tmp/kestros-phonemaps/record.log, one line each (e.g. "registered pid N",
// "snapshot pid N: B bytes", "preview transportType T ...", "ping ...: answered", "refresh route
// ... on connection N (background)", "reply notification ..."), and the last snapshot to
// <root>/tmp/kestros-phonemaps/snapshot.txt.
// Options: --root DIR; --no-fetch (record registrations only); --safety-warning N.

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "PeltoMaps/tools/PhoneMapsPhone.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

int main(int argc, char** argv) {
    using namespace kestros;
    phonemaps::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) root::setRoot(argv[++i]);
        else if (a == "--no-fetch") options.fetch = false;
        else if (a == "--safety-warning" && i + 1 < argc) {
            const long long n = std::strtoll(argv[++i], nullptr, 10);
            if (n >= 0) options.safetyWarning = n;
        }
    }
    log::openlog("kestros-phonemaps", log::kLogPid, log::kLogUser);
    auto phone = phonemaps::Phone::create(options);
    if (!phone->serve()) return 1;

    static std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<dispatch::SignalSource>> sources;
    for (int signo : {SIGTERM, SIGINT}) {
        auto s = dispatch::SignalSource::create(signo, dispatch::Queue::main());
        s->setHandler([] {
            stop = true;
            runloop::RunLoop::main()->stop();
        });
        s->resume();
        sources.push_back(s);
    }
    auto loop = runloop::RunLoop::main();
    while (!stop) loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
    phone->stop();
    std::_Exit(0);
}
