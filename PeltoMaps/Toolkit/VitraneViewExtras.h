#pragma once

// Layout and debugging helpers the app's views share: centring and docking a subview in a
// rectangle, fitting heights, visibility, outlines and single constraints. Main thread only.

#include <optional>

#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/View.h"

namespace peltomaps::VitraneExtras {

// Options of the centring frame.
enum CenteringOptions : unsigned {
    kCenteringFit = 1,            // size from the view's size-to-fit answer for the rectangle
    kCenteringLayoutFit = 2,      // size from the view's layout fitting answer; wins over fit
    kCenteringConstrain = 4,      // no side larger than the rectangle's
    kCenteringLayoutMargins = 8,  // the rectangle cut to the view's bounds inside its margins
};

// The smallest integral rectangle holding size centred in rect; the view is not consulted.
kestros::ui::Rect _maps_centeringFrameForView(const kestros::ui::View& view, kestros::ui::Size size,
                                              const kestros::ui::Rect& rect);
kestros::ui::Rect _maps_centeringFrameForView(const kestros::ui::View& view, const kestros::ui::Rect& rect,
                                              unsigned options);
kestros::ui::Rect _maps_centeringFrameForView(const kestros::ui::View& view, bool fit, bool constrain,
                                              const kestros::ui::Rect& rect);
void _maps_centerView(kestros::ui::View& view, bool fit, bool constrain, const kestros::ui::Rect& rect);
// Fit is always on here: the argument is kept for callers that pass it.
void _maps_centerView(kestros::ui::View& view, bool fit, const kestros::ui::Rect& rect);
void _maps_centerView(kestros::ui::View& view, kestros::ui::Size size, const kestros::ui::Rect& rect);
// Horizontally centred in the receiver's bounds, top edge at y, at the view's height.
void _maps_centerView(const kestros::ui::View& receiver, kestros::ui::View& view, kestros::ui::Size size, double y);

// Width -1.0 exactly: the view's own width (its size-to-fit answer for a zero size).
inline constexpr double kDockOwnWidth = -1.0;
void _maps_dockViewToLeftSideOfRect(kestros::ui::View& view, const kestros::ui::Rect& rect, double width);
void _maps_dockViewToRightSideOfRect(kestros::ui::View& view, const kestros::ui::Rect& rect, double width);

// The height the view's size-to-fit answer gives for the width and an unbounded height.
double _maps_heightFittingWidth(const kestros::ui::View& view, double width);
// Hidden views are not visible; others are when they are in a window.
bool _maps_isVisible(const kestros::ui::View& view);
// layoutSubviews now on the view and then its subtree, depth first, whether or not it is marked.
void _maps_recursivelyLayoutSubviewsImmediately(kestros::ui::View& view);

// A debugging outline two device pixels wide on the view and its subtree; nullopt clears the
// border colour. It stays until someone removes it.
void _maps_highlightWithColor(kestros::ui::View& view, std::optional<kestros::ui::Color> color);
// The outline in the next colour of the process-wide palette: red, blue, green, yellow, orange.
void _maps_highlight(kestros::ui::View& view);

// Adds to the receiver: subview.attribute == other.attribute.
kestros::ui::LayoutConstraintPtr _maps_constrainSubviewSameAsView(const kestros::ui::ViewPtr& receiver,
                                                                  const kestros::ui::ViewPtr& subview,
                                                                  const kestros::ui::ViewPtr& other,
                                                                  kestros::ui::LayoutAttribute attribute);
// Adds to the receiver: subview.attribute == value.
kestros::ui::LayoutConstraintPtr _maps_constrainSubviewToValue(const kestros::ui::ViewPtr& receiver,
                                                               const kestros::ui::ViewPtr& subview, double value,
                                                               kestros::ui::LayoutAttribute attribute);
// Priority 999: just below required, so the constraint can still give way.
const kestros::ui::LayoutConstraintPtr& _maps_constraintWithHighestBreakablePriority(
    const kestros::ui::LayoutConstraintPtr& constraint);

}  // namespace peltomaps::VitraneExtras
