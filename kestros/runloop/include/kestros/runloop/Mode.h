#pragma once

// Run-loop modes and run results.

namespace kestros::runloop {

// A mode is any string; these are the ones the platform knows. Private modes (for example a
// network stream that runs its loop alone) are just other names.
inline constexpr char kDefaultMode[] = "DefaultRunLoopMode";
// The mode a loop runs in while the user drags or scrolls.
inline constexpr char kTrackingMode[] = "TrackingRunLoopMode";
// Not a mode but a set of modes (default and tracking, plus any added with addCommonMode):
// adding a source or timer here adds it to every mode of the set, also to modes added later.
inline constexpr char kCommonModes[] = "CommonRunLoopModes";

enum class RunResult {
    Finished = 1,       // the mode has no sources or timers
    Stopped = 2,        // stop() was called
    TimedOut = 3,       // the run's time ran out
    HandledSource = 4,  // a source was handled and the run was asked to return after one
};

const char* toString(RunResult r);

}  // namespace kestros::runloop
