#pragma once

// A program's command line and environment, made before a fork. The child of a process with
// threads (a launcher, pool workers) may only exec: another thread may have held an allocator or
// environment lock at the fork, and a child that allocates or sets its environment before exec
// can wait on it forever.

#include <filesystem>
#include <string>
#include <vector>

namespace kestros::testing {

class PreparedExec {
public:
    // argv[0] is the program's path. The environment is this process's, with KESTROS_ROOT naming
    // `root` (the current device root when empty).
    explicit PreparedExec(std::vector<std::string> argv, const std::filesystem::path& root = {});
    PreparedExec(const PreparedExec&) = delete;
    PreparedExec& operator=(const PreparedExec&) = delete;

    // In the child after the fork: execs, or says "cannot run PATH" on standard error (a program
    // being linked anew, say) and exits with 127. Only async-signal-safe calls.
    [[noreturn]] void execOrExit() const;

private:
    std::vector<std::string> args_, env_;
    std::vector<char*> argv_, envp_;
    std::string notRun_;
};

}  // namespace kestros::testing
