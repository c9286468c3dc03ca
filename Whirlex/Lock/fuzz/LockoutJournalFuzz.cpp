// The lockout journal as the shell finds it at start: whatever the file holds, the journal opens
// with a sane state (a count not below 0), and what it writes reads back the same.
//
// Input: the file's bytes.
#include <fstream>

#include "FuzzSupport.h"
#include "Whirlex/Lock/WLXDeviceLockJournal.h"
#include "kestros/root/Files.h"
#include "kestros/dispatch/Scheduler.h"

using namespace whirlex;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestros::fuzz::temporaryRoot();
    kestros::dispatch::useManualScheduler();
    // Every input writes the journal: flushing the whole machine each time would only slow the run.
    kestros::root::setSyncAllFileSystemsForTesting([] {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto file = WLXDeviceLockJournal::path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  std::streamsize(size));
    WLXDeviceLockJournal journal;
    if (journal.failedAttempts() < 0) kestros::fuzz::fail("negative failure count");
    const auto attempts = journal.failedAttempts() + 1;
    const double unblock = journal.unblockTime();
    journal.setFailedAttempts(attempts);
    journal.write();
    kestros::dispatch::drain();
    WLXDeviceLockJournal again;
    if (again.failedAttempts() != attempts) kestros::fuzz::fail("failure count lost");
    if (again.unblockTime() != unblock) kestros::fuzz::fail("unblock time changed");
    return 0;
}
