#pragma once

// stridelo-session: runs one workout session over a workout script on a device root, as the app's
// root controller and application delegate drive it, and prints what happens: the session
// delegate's calls ("delegate: ..."), the app's "[WRKT] " log lines, the recovery points, the
// summary workout, the usage counters and the power-log events.
//
// The clock is the real one, or with --fast a virtual clock that jumps from one timer to the next
// (a 30-minute run takes about a second). A recovery point is stored every 15 s of session time,
// and on every state change, as the application delegate stores them; --resume takes the point
// (once) and goes on from its elapsed time. See docs/Stridelo.md.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace stridelo::runner {

struct RunnerOptions {
    std::optional<std::filesystem::path> root;    // --root; else KESTROS_ROOT
    std::optional<std::filesystem::path> script;  // --script; else the device root's default script
    uint32_t activityType = 37;                   // --activity
    bool indoor = false;                          // --indoor
    uint32_t goalType = 0;                        // --goal-type 0..3
    double goalValue = 0;                         // --goal-value (metres, seconds, kilocalories)
    std::optional<double> duration;               // --duration: end (User) at this elapsed time
    std::vector<double> pauseAt;                  // --pause-at (repeatable)
    std::vector<double> resumeAt;                 // --resume-at (repeatable)
    std::optional<double> crashAt;                // --crash-at: SIGKILL itself at this elapsed time
    bool fast = false;                            // --fast: virtual clock
    bool resume = false;                          // --resume: continue from the recovery point
    bool save = true;                             // --no-save: leave the ended workout unsaved
    bool verbose = false;                         // --verbose: also the per-second time ticks
    double recoveryInterval = 15;                 // --recovery-interval
    std::optional<std::filesystem::path> render;  // --render DIR: PNGs of the label views, no session
};

// The options of the command line; an error names the bad argument. --help gives an error whose
// description is the usage text and code 0.
kestros::Result<RunnerOptions> parseRunnerOptions(const std::vector<std::string>& arguments);
std::string runnerUsage();

// Writes a PNG of each metric label view into the folder (the names of the app's golden images).
int renderLabelViews(const std::filesystem::path& directory);

// Runs the session; the process's exit status (0 done, 1 a failure, 3 no recovery point to resume).
int runSession(const RunnerOptions& options);

}  // namespace stridelo::runner
