#pragma once

// Holds every worker of the pool at once: for tests that show a blocking call leaves the pool a
// worker for the answer it waits for.

#include <chrono>
#include <functional>

namespace kestros::testing {

struct WorkersAtOnceResult {
    bool allFinished = false;  // every call returned within the wait
    int succeeded = 0;         // calls that returned true
};

// Runs `call` on `workers` blocks of the global pool; none starts its call before all of them run
// (so no worker is left over), and the caller waits up to `wait` for them all.
WorkersAtOnceResult callOnWorkersAtOnce(int workers, std::chrono::milliseconds wait, std::function<bool()> call);

}  // namespace kestros::testing
