#include "kestros/testing/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace kestros::testing {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : int(left);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                                  Options options) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    for (const auto& [k, v] : options.environment) env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    if (options.user) {
        const uid_t user = *options.user;
        // Only async-signal-safe calls between fork and exec.
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            if (options.captureOutput) {
                ::dup2(out[1], 1);
                if (options.mergeStandardError) ::dup2(out[1], 2);
            }
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(user)) != 0 || ::setuid(user) != 0) ::_exit(126);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid < 0) rc = errno;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (options.captureOutput) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            if (options.mergeStandardError) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        }
        rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return nullptr;
    }
    auto child = std::unique_ptr<ChildProcess>(new ChildProcess);
    child->pid_ = pid;
    child->in_ = in[1];
    child->out_ = out[0];
    child->stopSignal_ = options.stopSignal;
    return child;
}

ToolRun ChildProcess::run(const std::string& program, const std::vector<std::string>& args, Options options,
                          std::chrono::milliseconds timeout) {
    ToolRun run;
    auto child = spawn(program, args, std::move(options));
    if (!child) return run;
    child->closeInput();
    const auto until = Clock::now() + timeout;
    child->readToEnd(timeout);
    const int code = child->waitForExit(std::chrono::milliseconds(millisecondsLeft(until)));
    child->drain();
    run.output = child->output();
    if (code < 0) {
        child->kill();
        return run;
    }
    run.status = child->endedBySignal() ? -1 : code;
    return run;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && stopSignal_ != SIGKILL) {
        ::kill(pid_, stopSignal_);
        waitForExit();
    }
    closeInput();
    kill();
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> ChildProcess::nextLine(const std::function<bool(const std::string&)>& match,
                                                  std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (match(line)) return line;
        }
        const int left = millisecondsLeft(until);
        if (left <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, left) > 0) readSome();
    }
}

std::optional<std::string> ChildProcess::nextLine(std::chrono::milliseconds timeout) {
    return nextLine([](const std::string&) { return true; }, timeout);
}

std::optional<std::string> ChildProcess::lineContaining(const std::string& text, std::chrono::milliseconds timeout) {
    return nextLine([&](const std::string& line) { return line.find(text) != std::string::npos; }, timeout);
}

std::optional<std::string> ChildProcess::lineStartingWith(const std::string& prefix,
                                                          std::chrono::milliseconds timeout) {
    return nextLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout);
}

std::string ChildProcess::readToEnd(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (out_ >= 0) {
        const int left = millisecondsLeft(until);
        if (left <= 0) break;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, left) > 0) readSome();
    }
    std::string rest;
    rest.swap(pending_);
    return rest;
}

void ChildProcess::drain() {
    while (out_ >= 0) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !readSome()) return;
    }
}

bool ChildProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        if (in_ < 0) return false;
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return status_;
    const auto until = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            waitStatus_ = status;
            signaled_ = !WIFEXITED(status);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (Clock::now() >= until) return -1;
        pollfd p{out_, POLLIN, 0};
        if (out_ < 0 || ::poll(&p, 1, 10) <= 0 || !readSome())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another process's exit
    }
}

int ChildProcess::terminate() {
    signal(SIGTERM);
    return waitForExit();
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    waitStatus_ = status;
    signaled_ = !WIFEXITED(status);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ChildProcess::readSome() {
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        ::close(out_);
        out_ = -1;
        return false;
    }
    pending_.append(buf, size_t(n));
    output_.append(buf, size_t(n));
    return true;
}

bool hasSanitizerReport(std::string_view text) {
    for (std::string_view report : {"Sanitizer", "runtime error:"})
        if (text.find(report) != std::string_view::npos) return true;
    return false;
}

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another process's doing
    }
}

bool waitForFileText(const std::filesystem::path& path, std::string_view text, std::chrono::milliseconds timeout) {
    return pollUntil([&] { return readTextFile(path).find(text) != std::string::npos; }, timeout);
}

}  // namespace kestros::testing
