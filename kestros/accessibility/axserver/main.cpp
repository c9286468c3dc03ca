// kestros-axserver: the device's system-wide accessibility server (the event server with its
// taps, the notification hub of the observers, the user-interface server and zoom recorders).
// Started by the launcher on demand for its service; ends with the device (SIGTERM).

#include <cstdio>
#include <cstring>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXSystemServer.h"
#include "kestros/runloop/RunLoop.h"

int main(int argc, char** argv) {
    using namespace kestros::accessibility;
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("usage: kestros-axserver (serves " "com.quillon.accessibility.AXServer" " in KESTROS_ROOT)");
        return 0;
    }
    AXSystemServer server;
    if (auto started = server.start(kAXSystemServerService); !started) {
        std::fprintf(stderr, "kestros-axserver: %s\n", started.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("kestros-axserver: serving %s\n", kAXSystemServerService);
    std::fflush(stdout);
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
