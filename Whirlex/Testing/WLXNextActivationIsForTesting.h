#pragma once

// A process-wide one-shot flag: the named tests set it before they activate an application, and
// the next activation takes it (and clears it), so only that one activation counts as a test.

namespace whirlex {

void WLXSetNextActivationIsForTesting(bool forTesting);
// The flag as it was, cleared for the activations after this one.
bool WLXTakeNextActivationIsForTesting();
bool WLXNextActivationIsForTesting();

}  // namespace whirlex
