#pragma once

// The app's additions to the toolkit's views.

namespace peltomaps::MapsViewExtras {

// Whether a change made now should join the caller's animation: only inside an enclosing view
// animation block with animations enabled.
bool _maps_shouldAdoptImplicitAnimationParameters();

}  // namespace peltomaps::MapsViewExtras
