/*
 * Builds the argument and environment arrays of an exec ahead of time, so that execOrExit() only
 * makes system calls and can run in the child of a process with threads.
 */
#include "kestros/testing/PreparedExec.h"

#include <unistd.h>

#include <cstring>

#include "kestros/root/Root.h"

extern char** environ;

namespace kestros::testing {

PreparedExec::PreparedExec(std::vector<std::string> argv, const std::filesystem::path& root) : args_(std::move(argv)) {
    env_.push_back("KESTROS_ROOT=" + (root.empty() ? root::deviceRoot() : root).string());
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "KESTROS_ROOT=", 13) != 0) env_.emplace_back(*e);
    // Pointers are taken only once args_ is complete: growing the vector could move its strings
    // and leave them dangling. The same holds for env_.
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    notRun_ = "cannot run " + (args_.empty() ? std::string() : args_[0]) + "\n";
}

void PreparedExec::execOrExit() const {
    if (argv_[0]) ::execve(argv_[0], argv_.data(), envp_.data());
    ssize_t w = ::write(STDERR_FILENO, notRun_.data(), notRun_.size());
    (void)w;
    ::_exit(127);
}

}  // namespace kestros::testing
