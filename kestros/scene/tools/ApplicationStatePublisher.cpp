// Sets the application state of processes, one change per argument, as the shell's process
// manager does, and so publishes them to every process of the device: the other process of the
// application-state tests, and a way to move apps to and from the front by hand.
//
//   kestros-appstate-publisher [--hold] PID=STATE[:BUNDLE-IDENTIFIER]...
//
// STATE is a number or one of terminated, suspended, background, foreground, obscured. With
// --hold it prints "published" once every change is out and stays, the living publisher of its
// table, until its standard input ends. Without it, it stays a moment before it exits: monitors
// take a change only from a publisher they can still judge.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kestros/scene/ApplicationStateMonitor.h"

namespace {

using namespace kestros::scene;

std::optional<int64_t> stateNamed(std::string_view s) {
    struct Name {
        const char* name;
        int64_t state;
    } names[] = {{"terminated", kApplicationStateTerminated},
                 {"suspended", kApplicationStateSuspended},
                 {"background", kApplicationStateBackgroundRunning},
                 {"foreground", kApplicationStateForegroundRunning},
                 {"obscured", kApplicationStateForegroundRunningObscured}};
    for (const auto& n : names)
        if (s == n.name) return n.state;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<Process> parse(std::string_view arg) {
    auto eq = arg.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    Process p;
    auto pid = arg.substr(0, eq);
    auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), p.pid);
    if (ec != std::errc() || end != pid.data() + pid.size() || p.pid < 1) return std::nullopt;
    auto rest = arg.substr(eq + 1);
    auto colon = rest.find(':');
    auto state = stateNamed(rest.substr(0, colon));
    if (!state) return std::nullopt;
    p.state = *state;
    if (colon != std::string_view::npos) p.bundleIdentifier = std::string(rest.substr(colon + 1));
    return p;
}

int usage() {
    std::fprintf(stderr, "usage: kestros-appstate-publisher [--hold] PID=STATE[:BUNDLE-IDENTIFIER]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool hold = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
        hold = true;
        first = 2;
    }
    if (first >= argc) return usage();
    for (int i = first; i < argc; ++i) {
        auto p = parse(argv[i]);
        if (!p) {
            std::fprintf(stderr, "not a change: %s\n", argv[i]);
            return usage();
        }
        // A known process keeps its application unless the change names another one.
        auto known = ProcessTable::ownProcess(p->pid);
        if (known && p->bundleIdentifier.empty()) p->bundleIdentifier = known->bundleIdentifier;
        ProcessTable::setProcess(std::move(*p));
    }
    if (!hold) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return 0;
    }
    std::printf("published\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
