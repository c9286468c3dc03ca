#pragma once

// A crown sequencer delegate that also hears the crown come to rest and may choose where it
// rests: a page of values lets the crown settle on a whole step rather than wherever the last
// event left it. A sequencer whose delegate is one of these checks kIdleInterval after its last
// event (on the main queue; every event renews the check), bounded or continuous.

#include "kestros/ui/Input.h"

namespace kestros::ui {

class CrownInputSequencerRestDelegate : public CrownInputSequencerDelegate {
public:
    // The crown is about to rest. velocity: the last event's (offset units per second);
    // targetOffset starts at the offset. A different finite target becomes the offset (clamped
    // unless continuous) and crownInputSequencerOffsetDidChange follows; a continuous sequencer
    // reports its rest (crownInputSequencerIdleDidChange) after both.
    virtual void crownInputSequencerWillBecomeIdle(CrownInputSequencer& s, double velocity, double& targetOffset) = 0;
};

}  // namespace kestros::ui
