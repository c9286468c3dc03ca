// The launcher's record of running jobs as a server reads it to name a client: any bytes give a
// name or none, and a name given is an absolute path.
#include <cstring>

#include "FuzzSupport.h"
#include "kestros/launch/JobRecord.h"

using namespace kestros;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::temporaryRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The pid and start time the corpus records name.
    for (auto [pid, startTime] : {std::pair{4321, uint64_t(98765)}, std::pair{0, uint64_t(98765)},
                                  std::pair{4321, uint64_t(0)}, std::pair{-1, uint64_t(1)}}) {
        std::string exe = launch::recordedExecutableIn(text, "boot-7f3a", pid, startTime);
        if (!exe.empty() && (exe.front() != '/' || std::memchr(exe.data(), 0, exe.size())))
            fuzz::fail("a record gave a name that is not an absolute path");
        if (!exe.empty() && (pid <= 0 || startTime == 0)) fuzz::fail("a record named no process");
        if (launch::recordedFileIn(text, "boot-7f3a", pid, startTime) && (pid <= 0 || startTime == 0))
            fuzz::fail("a record named a file of no process");
    }
    return 0;
}
