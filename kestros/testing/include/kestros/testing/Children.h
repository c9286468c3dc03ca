#pragma once
// The processes whose parent is a given pid, from /proc: what a test's launcher started, or what
// a test left to the isolated runner. Header-only, as the runner's main links no test library.

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kestros::testing {

// A file of /proc, read with plain calls: the process may end while it is read.
inline std::string readProcFile(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

inline std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return out;
    while (dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        const std::string stat = readProcFile(std::string("/proc/") + e->d_name + "/stat");
        // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read after the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            out.push_back(pid_t(pid));
    }
    return out;
}

}  // namespace kestros::testing
