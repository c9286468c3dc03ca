/*
 * Probes and creates the marker file in one step, then keeps the answer under a mutex until a
 * singleton reset clears it.
 */
#include "Telvane/Source/Daemon/ShutdownMarker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace {
constexpr const char* kShutdownMarkerPath = "/tmp/fnk.shutdown";

std::mutex gMutex;
std::optional<bool> gWasAbsent;

const bool gResetRegistered = [] {
    kestros::registerSingletonReset([] {
        std::lock_guard lock(gMutex);
        gWasAbsent.reset();
    });
    return true;
}();
}  // namespace

bool wasShutdownMarkerAbsent() {
    (void)gResetRegistered;
    std::lock_guard lock(gMutex);
    if (gWasAbsent) return *gWasAbsent;
    const auto path = kestros::root::path(kShutdownMarkerPath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Exclusive creation tells absent from present in one step, with no window between a test
    // and the create.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        gWasAbsent = true;
    } else {
        // Only EEXIST counts as a marker found; any other failure, such as EACCES, is recorded as
        // absent, so no unclean shutdown is reported.
        gWasAbsent = errno != EEXIST;
    }
    return *gWasAbsent;
}

// Leaves the recorded answer in place, so a later wasShutdownMarkerAbsent() neither changes its
// result nor recreates the file.
void removeShutdownMarker() {
    std::error_code ec;
    std::filesystem::remove(kestros::root::path(kShutdownMarkerPath), ec);
}
