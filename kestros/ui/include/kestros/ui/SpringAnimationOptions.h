#pragma once

// A physical spring animation of views with animation options (repeat and autoreverse apply), as
// View::animateWithSpringParameters runs it without them.

#include <cstdint>

#include "kestros/ui/View.h"

namespace kestros::ui {

void animateWithSpringParametersAndOptions(double mass, double stiffness, double damping, double initialVelocity,
                                           double epsilon, double delay, uint32_t options,
                                           const AnimationBlock& animations, CompletionBlock completion = {});

}  // namespace kestros::ui
