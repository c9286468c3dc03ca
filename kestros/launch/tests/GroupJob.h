#pragma once

// A job that starts a child of its own, for the launcher's tests of what a job leaves behind: two
// shell scripts in a folder of the test's device root. The child notes a TERM that reaches it
// (file "term") and lives on; the job, as `mode` says, outlives a TERM too ("stubborn") or exits
// 0 once its fifo has been opened and closed ("fifo").

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kestros/launch/JobDescription.h"

namespace kestros::launch::testsupport {

// Another process makes it true: looked at again every few milliseconds, within a bound.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds within = std::chrono::seconds(20)) {
    for (auto deadline = std::chrono::steady_clock::now() + within;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Writes the scripts into dir (made here) and describes the job; runs at load.
inline JobDescription groupJob(const std::string& label, const std::filesystem::path& dir, const std::string& mode) {
    std::filesystem::create_directories(dir);
    // Ready once its pid is written, which comes after its trap is set.
    std::ofstream(dir / "child.sh") << "trap 'echo term > \"$1/term\"' TERM\n"
                                       "echo $$ > \"$1/child.new\" && mv \"$1/child.new\" \"$1/child\"\n"
                                       "while :; do sleep 300 & wait; done\n";
    // The child is started before the job ignores TERM, so it keeps its own trap.
    std::ofstream(dir / "job.sh") << "sh \"$1/child.sh\" \"$1\" &\n"
                                     "case \"$2\" in\n"
                                     "stubborn) trap '' TERM; : > \"$1/main\"; while :; do sleep 300 & wait; done ;;\n"
                                     "fifo) : > \"$1/main\"; read line < \"$1/fifo\"; exit 0 ;;\n"
                                     "esac\n";
    ::mkfifo((dir / "fifo").c_str(), 0600);
    JobDescription job;
    job.label = label;
    job.program = "/bin/sh";
    job.arguments = {"sh", (dir / "job.sh").string(), dir.string(), mode};
    job.runAtLoad = true;
    return job;
}

// The running job's child, held by a pid descriptor (no pid reuse can fool it).
class GroupChild {
public:
    // Waits until the job and its child are ready.
    explicit GroupChild(const std::filesystem::path& dir) {
        if (!eventually([&] { return std::filesystem::exists(dir / "child") && std::filesystem::exists(dir / "main"); }))
            return;
        int pid = 0;
        std::ifstream(dir / "child") >> pid;
        if (pid > 0) fd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~GroupChild() {
        if (fd_ >= 0) ::close(fd_);
    }
    GroupChild(const GroupChild&) = delete;
    GroupChild& operator=(const GroupChild&) = delete;

    bool running() const { return fd_ >= 0 && !ended(std::chrono::milliseconds(0)); }
    // Whether it has ended (reaped or not) within the time given.
    bool ended(std::chrono::milliseconds within) const {
        pollfd p{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&p, 1, int(within.count())) == 1;
    }

private:
    int fd_ = -1;
};

// Lets a "fifo" job exit: its fifo opened (once the job reads it) and closed.
inline bool releaseFifoJob(const std::filesystem::path& dir) {
    int fd = -1;
    if (!eventually([&] { return (fd = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
        return false;
    ::close(fd);
    return true;
}

}  // namespace kestros::launch::testsupport
