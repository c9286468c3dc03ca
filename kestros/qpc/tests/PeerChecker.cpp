// Run as another user than the process it asks about: whether that process, named by its pid, is
// granted an entry of its program's entitlement table, as a server of that user would judge it.
// Prints "granted" or "refused".

#include <cstdio>
#include <cstdlib>

#include "kestros/qpc/Connection.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: PeerChecker PID KEY\n");
        return 2;
    }
    auto entitlements = kestros::qpc::entitlementsOfProcess(std::atoi(argv[1]));
    std::printf("%s\n", entitlements.get(argv[2]) ? "granted" : "refused");
    return 0;
}
