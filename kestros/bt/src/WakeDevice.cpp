/*
 * Keeps one process-wide path for the wake device behind a mutex, and opens the file it names
 * under the device root. The path is created on first use and set back to the default by the
 * singleton reset. The simulator half creates that file and counts a process's descriptors on it
 * through /proc.
 */
#include "kestros/bt/WakeDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <system_error>

#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace kestros::bt {

namespace fs = std::filesystem;

namespace {
std::mutex gMutex;
std::string* gPath = nullptr;

// Call with gMutex held: the first call allocates the string, and the returned reference is only
// guarded while the lock lasts.
std::string& pathLocked() {
    if (!gPath) {
        gPath = new std::string(kDefaultWakeDevicePath);
        registerSingletonReset([] {
            std::lock_guard l(gMutex);
            *gPath = kDefaultWakeDevicePath;
        });
    }
    return *gPath;
}
}  // namespace

std::string wakeDevicePath() {
    std::lock_guard l(gMutex);
    return pathLocked();
}

void setWakeDevicePath(std::string devicePath) {
    std::lock_guard l(gMutex);
    pathLocked() = std::move(devicePath);
}

int openWakeDevice() { return ::open(root::path(wakeDevicePath()).c_str(), O_RDONLY | O_CLOEXEC); }

void closeWakeDevice(int fd) {
    if (fd >= 0) ::close(fd);
}

namespace simulator {

fs::path wakeDeviceFile() { return root::path(wakeDevicePath()); }

void installWakeDevice() {
    fs::path file = wakeDeviceFile();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (!fs::exists(file, ec)) std::ofstream(file).flush();
}

int wakeDeviceHoldCount(pid_t pid) {
    std::error_code ec;
    fs::path target = fs::weakly_canonical(wakeDeviceFile(), ec);
    if (ec) return 0;
    int count = 0;
    fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
        // Each descriptor counts, so two opens in one process give 2; one that closes during the
        // walk is skipped.
        std::error_code linkError;
        fs::path points = fs::read_symlink(it->path(), linkError);
        if (!linkError && points == target) ++count;
    }
    return count;
}

}  // namespace simulator
}  // namespace kestros::bt
