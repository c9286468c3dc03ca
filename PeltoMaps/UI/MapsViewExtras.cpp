#include "PeltoMaps/UI/MapsViewExtras.h"

#include "kestros/ui/View.h"

namespace peltomaps::MapsViewExtras {

// The toolkit reports an animation block only while animations are on: performWithoutAnimation
// opens a block that does not animate.
bool _maps_shouldAdoptImplicitAnimationParameters() { return kestros::ui::View::isAnimating(); }

}  // namespace peltomaps::MapsViewExtras
