// Run as another user than the process it asks about: whether that process, named by its pid, is
// granted an entry of its program's entitlement table, as a server of that user would judge it.
// Prints "granted" or "refused". With a user id too, it judges the pid as a connection of that
// user would name it, and prints the executable it is named by (or "unnamed"). "record PID START"
// prints what the launcher's record, as this user trusts it, names that process (or nothing).

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "PeerProcess.h"
#include "Transport.h"
#include "kestros/launch/JobRecord.h"
#include "kestros/qpc/Connection.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "record") {
        const auto exe = kestros::launch::recordedExecutableOf(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
        std::printf("%s\n", exe.c_str());
        return 0;
    }
    if (argc == 4) {
        const auto uid = uint32_t(std::strtoul(argv[3], nullptr, 10));
        const int pid = std::atoi(argv[1]);
        auto id = kestros::qpc::detail::identityOfPeer(pid, uid, uid, kestros::qpc::detail::processOfPid(pid));
        std::printf("%s\n", id.executablePath.empty() ? "unnamed" : id.executablePath.c_str());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: PeerChecker PID KEY [UID]\n");
        return 2;
    }
    auto entitlements = kestros::qpc::entitlementsOfProcess(std::atoi(argv[1]));
    std::printf("%s\n", entitlements.get(argv[2]) ? "granted" : "refused");
    return 0;
}
