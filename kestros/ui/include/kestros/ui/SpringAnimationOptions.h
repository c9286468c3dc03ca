#pragma once

// A physical spring animation of views with animation options (repeat and autoreverse apply), as
// View::animateWithSpringParameters runs it without them.

#include <cstdint>

#include "kestros/ui/View.h"

namespace kestros::ui {

void animateWithSpringParametersAndOptions(double mass, double stiffness, double damping, double initialVelocity,
                                           double epsilon, double delay, uint32_t options,
                                           const AnimationBlock& animations, CompletionBlock completion = {});

// A physical spring run for a given duration (the value snaps to the end when it is over).
void animateWithSpringDuration(double duration, double delay, double mass, double stiffness, double damping,
                               double initialVelocity, uint32_t options, const AnimationBlock& animations,
                               CompletionBlock completion = {});

}  // namespace kestros::ui
