#pragma once

// A program a process test runs beside the daemon: the test reads its standard output line by
// line and writes its standard input; it is stopped when the object goes.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/ProcessHarness.h"

namespace nearbeld::testing {

using kestros::testing::ProcessHarness;

// A program whose standard output the test reads line by line and whose standard input it writes;
// its environment is the test's with the given variables over it, and the object's end sends it
// stopSignal.
class Program {
public:
    Program(const std::string& program, std::vector<std::string> args,
            std::map<std::string, std::string> environment = {}, int stopSignal = SIGTERM)
        : child_(kestros::testing::ChildProcess::spawn(
              program, args, {.environment = std::move(environment), .stopSignal = stopSignal})) {}
    int pid() const { return child_ ? child_->pid() : 0; }
    void writeLine(const std::string& line) { ASSERT_TRUE(child_ && child_->send(line)); }
    // The next line within the harness's wait; empty when none came.
    std::string readLine() { return child_ ? child_->readLine() : std::string(); }
    // Everything until the program ends.
    std::string readAll() { return child_ ? child_->readToEnd() : std::string(); }
    // Sends the signal and waits (bounded) until the program is gone.
    void kill(int signal) {
        if (!child_ || child_->pid() <= 0) return;
        child_->signal(signal);
        if (child_->waitForExit() < 0) child_->kill();
    }

private:
    std::unique_ptr<kestros::testing::ChildProcess> child_;
};

}  // namespace nearbeld::testing
