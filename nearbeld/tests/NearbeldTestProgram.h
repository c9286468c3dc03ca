#pragma once

// A program a process test runs beside the daemon: the test reads its standard output line by
// line and writes its standard input; it is stopped when the object goes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace nearbeld::testing {

using kestros::testing::ProcessHarness;

// A program whose standard output the test reads line by line and whose standard input it writes.
class Program {
public:
    Program(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
    }
    int pid() const { return pid_; }
    void writeLine(const std::string& line) {
        std::string l = line + "\n";
        ASSERT_EQ(write(in_, l.data(), l.size()), ssize_t(l.size()));
    }
    // The next line within the harness's wait; empty when none came.
    std::string readLine() {
        const auto until = std::chrono::steady_clock::now() + ProcessHarness::kWait;
        while (buffer_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) return {};
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, size_t(n));
        }
        const auto end = buffer_.find('\n');
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
    }
    // Everything until the program ends.
    std::string readAll() {
        std::string all;
        for (std::string line = readLine(); !line.empty() || buffer_.size(); line = readLine()) all += line + "\n";
        return all;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1, in_ = -1;
    std::string buffer_;
};

}  // namespace nearbeld::testing
