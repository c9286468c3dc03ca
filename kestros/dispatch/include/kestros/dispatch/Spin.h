#pragma once

// Whether a thread that expects a wake-up soon may poll for it instead of sleeping. Polling spares
// the wake-up only while the machine has a core nobody else wants; on a busy machine the poller
// takes the core from the thread it waits for.

namespace kestros::dispatch {

// True when, at the last look (at most 10 ms ago), fewer threads were ready to run than there
// are cores. Cheap: the kernel's count is read at most once per 10 ms, by whoever asks first.
bool coresToSpare();

}  // namespace kestros::dispatch
