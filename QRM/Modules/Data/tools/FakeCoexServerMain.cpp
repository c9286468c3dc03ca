// The coexistence service stand-in: serves "com.quillon.Coexnet" and its control service until
// stopped, printing every message it receives.
#include <cstdio>

#include "QRM/Modules/Data/tools/FakeCoexServer.h"
#include "kestros/runloop/RunLoop.h"

int main() {
    auto server = FakeCoexServer::start("com.quillon.Coexnet", "com.quillon.Coexnet.control");
    if (!server) {
        std::fprintf(stderr, "fake-coex-server: cannot serve com.quillon.Coexnet\n");
        return 1;
    }
    std::printf("fake-coex: serving com.quillon.Coexnet\n");
    std::fflush(stdout);
    kestros::runloop::RunLoop::main()->run();
    return 0;
}
