#pragma once
// A program that a process test runs beside the ones under test (a tool, a client, a broker, a
// launcher of another device): its standard input is a pipe the test writes, its standard output
// (and, when asked, its standard error) a pipe the test reads line by line, every wait bounded.
// The child is stopped and reaped when the object goes.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestros::testing {

// Only a hung program reaches it.
inline constexpr std::chrono::milliseconds kChildWait{20000};

// A tool's exit status (-1 when it did not exit by itself) and what it printed.
struct ToolRun {
    int status = -1;
    std::string output;
};

struct ChildOptions {
    // Set over the test's own environment (as it is at the spawn).
    std::map<std::string, std::string> environment{};
    // Standard error joins standard output; otherwise it is the test's.
    bool mergeStandardError = false;
    // False: the child's standard output (and error) are the test's, for a program whose output
    // nobody reads (a server beside the test), which must never block on a full pipe.
    bool captureOutput = true;
    // Runs as this user, with the group of the same number and no supplementary groups (the
    // test must run as root to become another user); as the test's user when unset.
    std::optional<uid_t> user{};
    // What the destructor sends a child still running (SIGKILL after a bounded wait for any
    // other signal).
    int stopSignal = SIGKILL;
};


class ChildProcess {
public:
    using Options = ChildOptions;

    // Null when the program could not be started.
    static std::unique_ptr<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args,
                                               Options options = {});
    // The program run to its end with its standard input closed; killed (status -1) when it did
    // not end within the wait.
    static ToolRun run(const std::string& program, const std::vector<std::string>& args, Options options = {},
                       std::chrono::milliseconds timeout = kChildWait);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's pid, -1 once it was reaped.
    pid_t pid() const { return pid_; }

    // Waits (bounded) for the next line that matches; the lines before it are kept in output()
    // but skipped. None when the wait ended or the output did.
    std::optional<std::string> nextLine(const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds timeout = kChildWait);
    // The next line, whatever it is.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = kChildWait);
    std::optional<std::string> lineContaining(const std::string& text, std::chrono::milliseconds timeout = kChildWait);
    std::optional<std::string> lineStartingWith(const std::string& prefix,
                                                std::chrono::milliseconds timeout = kChildWait);
    // The next line; empty when none came.
    std::string readLine() { return nextLine().value_or(std::string()); }
    // What has not been taken as a line yet, up to the end of the output (bounded): the lines
    // each with its newline, then what follows the last one.
    std::string readToEnd(std::chrono::milliseconds timeout = kChildWait);
    // Takes in what the child wrote so far, without waiting.
    void drain();
    // Everything the child wrote that was taken in so far, read as lines or not.
    const std::string& output() const { return output_; }

    // Writes line and a newline to the child's standard input; false when it could not.
    bool send(const std::string& line);
    void closeInput();

    void signal(int number);
    // Waits (bounded) for the exit, keeping the output flowing so that the child never blocks on
    // a full pipe; the exit code, 128 + signal, or -1 while it still runs.
    int waitForExit(std::chrono::milliseconds timeout = kChildWait);
    // True once reaped after a signal ended it.
    bool endedBySignal() const { return signaled_; }
    // The status waitpid gave once reaped (for WIFEXITED and its kin), -1 before.
    int waitStatus() const { return waitStatus_; }
    // SIGTERM, then waitForExit.
    int terminate();
    // SIGKILL, reaped.
    void kill();

private:
    ChildProcess() = default;
    // False at the end of the output.
    bool readSome();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = -1;
    bool signaled_ = false;
    int waitStatus_ = -1;
    int stopSignal_ = SIGKILL;
    std::string pending_, output_;
};

// A report of a sanitizer (the address, leak or thread checker's, or an undefined behaviour
// runtime error) in a program's output: a program with one may still exit 0.
bool hasSanitizerReport(std::string_view text);

// Polls (every 10 ms, bounded) until what another process does makes the condition hold.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kChildWait);

// The whole file; empty when it is not there.
std::string readTextFile(const std::filesystem::path& path);
// Waits (bounded) until the file, which another process writes, holds text.
bool waitForFileText(const std::filesystem::path& path, std::string_view text,
                     std::chrono::milliseconds timeout = kChildWait);

}  // namespace kestros::testing
