// What the identity lookup reads from files: an entitlements file gives a dictionary or nothing
// (with the reason), and the launcher's record of its jobs gives an absolute path, a file, or
// nothing, and never for a process it cannot name. The same bytes are read as both.
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "PeerProcess.h"
#include "kestros/launch/JobRecord.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string problem = "unset";
    plist::Value entitlements = qpc::detail::entitlementsInTable(bytes, &problem);
    if (!entitlements.isDictionary()) fuzz::fail("entitlements that are not a dictionary");
    if (!problem.empty() && entitlements.size() != 0) fuzz::fail("entitlements given for a file refused");

    // The pid and start time the corpus records name, and processes no record can name.
    for (auto [pid, startTime] : {std::pair{4321, uint64_t(98765)}, std::pair{0, uint64_t(98765)},
                                  std::pair{4321, uint64_t(0)}, std::pair{-1, uint64_t(1)}}) {
        const std::string exe = launch::recordedExecutableIn(bytes, "boot-5c21", pid, startTime);
        if (!exe.empty() && (exe.front() != '/' || std::memchr(exe.data(), 0, exe.size())))
            fuzz::fail("a record gave a name that is not an absolute path");
        const auto file = launch::recordedFileIn(bytes, "boot-5c21", pid, startTime);
        if ((!exe.empty() || file) && (pid <= 0 || startTime == 0)) fuzz::fail("a record named no process");
        if (file && file->inode == 0) fuzz::fail("a record named no file");
        if (!launch::recordedExecutableIn(bytes, "", pid, startTime).empty()) fuzz::fail("a record of no boot");
    }
    return 0;
}
