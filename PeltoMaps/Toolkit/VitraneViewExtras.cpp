/*
 * Works out frames for centring and docking a view, applies them with setFrame, and adds helpers
 * for layout, outlines and constraints. Every centring call ends in the one overload that turns a
 * size and a rectangle into an integral frame; the others first settle which size and which
 * rectangle to hand it. The outline and layout helpers walk a view's subtree recursively, parent
 * before children. The one thing that changes between calls is the position in the highlight
 * palette, which sits behind a lock and goes back to the start on a singleton reset.
 */
#include "PeltoMaps/Toolkit/VitraneViewExtras.h"

#include <array>
#include <cmath>
#include <limits>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SystemColors.h"
#include "kestros/ui/Window.h"

namespace peltomaps::VitraneExtras {

using kestros::ui::Color;
using kestros::ui::LayoutAttribute;
using kestros::ui::LayoutConstraint;
using kestros::ui::LayoutConstraintPtr;
using kestros::ui::LayoutRelation;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::View;
using kestros::ui::ViewPtr;

namespace {

// The highlight palette and where it is in it, for the whole process.
struct HighlightPalette {
    // Guards counter, both in _maps_highlight and in the singleton reset.
    std::mutex lock;
    // Index of the next colour. It can rest at 5 between calls, so it has to be wrapped before it
    // is used as an index.
    uint32_t counter = 0;
};

HighlightPalette& palette() {
    static HighlightPalette p;
    static std::once_flag once;
    // The reset is registered once, on first use. It sets the counter back to 0 and leaves the
    // object in place, so references handed out earlier stay valid.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard l(p.lock);
            p.counter = 0;
        });
    });
    return p;
}

// Built on the first call and constant afterwards. The length must match the 5 that
// _maps_highlight wraps its counter by.
const std::array<Color, 5>& paletteColors() {
    static const std::array<Color, 5> colors = {
        kestros::ui::SystemColors::red(),    kestros::ui::SystemColors::blue(),   kestros::ui::SystemColors::green(),
        kestros::ui::SystemColors::yellow(), kestros::ui::SystemColors::orange(),
    };
    return colors;
}

// Keeps the smaller side; a side that does not compare (NaN) takes the limit.
double constrained(double side, double limit) { return side < limit ? side : limit; }

void outline(View& view, const std::optional<Color>& color, double width) {
    // Layout runs before the subviews are read, so children that a view adds while laying out get
    // the outline too.
    view.layoutSubviews();
    // The layer has no "no border colour": clearing it is a clear border.
    view.layer()->setBorderColor(color.value_or(Color::clear()));
    // The width is set even when the colour is nullopt, so clearing leaves a transparent border of
    // that width.
    view.layer()->setBorderWidth(width);
    for (const auto& subview : view.subviews()) outline(*subview, color, width);
}

}  // namespace

// Left and top round down, right and bottom round up, so the frame covers the exact centred one. A
// 5 x 5 size in a 10 x 10 rectangle at the origin starts at 2.5 and ends at 7.5, which gives a
// frame at 2 with side 6. A size larger than the rectangle overhangs it equally on both sides
// before rounding.
Rect _maps_centeringFrameForView(const View&, Size size, const Rect& rect) {
    const double x = rect.minX() + (rect.width() - size.width) * 0.5;
    const double y = rect.minY() + (rect.height() - size.height) * 0.5;
    const double left = std::floor(x);
    const double top = std::floor(y);
    return {left, top, std::ceil(x + size.width) - left, std::ceil(y + size.height) - top};
}

// The order matters: the rectangle is cut first, so that both the fitting and the limit work with
// the cut one. Without a fit option the view keeps its current frame size.
Rect _maps_centeringFrameForView(const View& view, const Rect& rectIn, unsigned options) {
    Rect rect = rectIn;
    if (options & kCenteringLayoutMargins) {
        // The toolkit's views have no layout margins: their bounds are the margin rectangle.
        rect = rect.intersection(view.bounds());
    }
    Size size;
    // The toolkit has one fitting answer for both kinds of fit.
    if (options & (kCenteringLayoutFit | kCenteringFit)) size = view.sizeThatFits(rect.size);
    else size = view.frame().size;
    // The limit applies to each side separately, so the proportions may change, and it comes
    // before the outward rounding.
    if (options & kCenteringConstrain) {
        size.width = constrained(size.width, rect.size.width);
        size.height = constrained(size.height, rect.size.height);
    }
    return _maps_centeringFrameForView(view, size, rect);
}

Rect _maps_centeringFrameForView(const View& view, bool fit, bool constrain, const Rect& rect) {
    // The casts give both arms of each conditional the same unsigned type, ready to be combined as
    // option bits.
    return _maps_centeringFrameForView(view, rect, (fit ? unsigned(kCenteringFit) : 0u) | (constrain ? unsigned(kCenteringConstrain) : 0u));
}

void _maps_centerView(View& view, bool fit, bool constrain, const Rect& rect) {
    view.setFrame(_maps_centeringFrameForView(view, fit, constrain, rect));
}

// Without the constrain option, a view whose fitting size exceeds the rectangle overhangs it.
void _maps_centerView(View& view, bool, const Rect& rect) { _maps_centerView(view, true, false, rect); }

void _maps_centerView(View& view, Size size, const Rect& rect) {
    view.setFrame(_maps_centeringFrameForView(view, size, rect));
}

void _maps_centerView(const View& receiver, View& view, Size size, double y) {
    const Rect bounds = receiver.bounds();
    // The row is as tall as the view's current frame, so the top lands on y when size.height
    // equals that height. Otherwise the size is centred in the row: with y 10, a view 30 tall and
    // a size 20 tall, the top is 15.
    const Rect row(bounds.origin.x, y, bounds.size.width, view.frame().size.height);
    view.setFrame(_maps_centeringFrameForView(view, size, row));
}

namespace {

double dockWidth(const View& view, double width) {
    // The comparison is exact: any other width, negative ones included, is used as given.
    return width == kDockOwnWidth ? view.sizeThatFits({}).width : width;
}

}  // namespace

void _maps_dockViewToLeftSideOfRect(View& view, const Rect& rect, double width) {
    const double w = dockWidth(view, width);
    view.setFrame({rect.origin.x, rect.origin.y, w, rect.size.height});
}

void _maps_dockViewToRightSideOfRect(View& view, const Rect& rect, double width) {
    const double w = dockWidth(view, width);
    // Measured back from the right edge: a rectangle from x 10 to 110 and a width of 30 put the
    // view at x 80.
    view.setFrame({rect.maxX() - w, rect.origin.y, w, rect.size.height});
}

double _maps_heightFittingWidth(const View& view, double width) {
    // The largest float stands for no height limit while staying finite, so arithmetic inside
    // sizeThatFits does not begin with an infinity.
    return view.sizeThatFits({width, double(std::numeric_limits<float>::max())}).height;
}

bool _maps_isVisible(const View& view) {
    if (view.isHidden()) return false;
    return view.window() != nullptr;
}

void _maps_recursivelyLayoutSubviewsImmediately(View& view) {
    // The parent goes first because its layout may set the frames that the children then lay out
    // in.
    view.layoutSubviews();
    for (const auto& subview : view.subviews()) _maps_recursivelyLayoutSubviewsImmediately(*subview);
}

void _maps_highlightWithColor(View& view, std::optional<Color> color) {
    // Every window is on the main screen here, so its scale is the one to use.
    outline(view, color, 2.0 / kestros::ui::Screen::main().scale());
}

// Successive calls step through the palette, and the sixth starts again at the first colour.
void _maps_highlight(View& view) {
    auto& p = palette();
    Color color;
    {
        // The lock covers just the choice of colour. Outlining runs layoutSubviews on the whole
        // subtree, and a layout that called back in here would deadlock on this non-recursive
        // mutex if it were still held.
        std::lock_guard l(p.lock);
        p.counter = p.counter % 5;
        color = paletteColors()[p.counter];
        ++p.counter;
    }
    _maps_highlightWithColor(view, color);
}

LayoutConstraintPtr _maps_constrainSubviewSameAsView(const ViewPtr& receiver, const ViewPtr& subview,
                                                     const ViewPtr& other, LayoutAttribute attribute) {
    auto constraint = LayoutConstraint::create(subview, attribute, LayoutRelation::Equal, other, attribute, 1.0, 0.0);
    kestros::ui::addConstraint(receiver, constraint);
    return constraint;
}

LayoutConstraintPtr _maps_constrainSubviewToValue(const ViewPtr& receiver, const ViewPtr& subview, double value,
                                                  LayoutAttribute attribute) {
    // With no second item the value travels as the constant, and the multiplier has nothing to act
    // on.
    auto constraint = LayoutConstraint::create(subview, attribute, LayoutRelation::Equal, nullptr,
                                               LayoutAttribute::NotAnAttribute, 1.0, value);
    kestros::ui::addConstraint(receiver, constraint);
    return constraint;
}

// Changes the constraint in place and hands back the same reference, so the call can wrap another
// expression. If the argument is a temporary, copy the result before the full expression ends.
const LayoutConstraintPtr& _maps_constraintWithHighestBreakablePriority(const LayoutConstraintPtr& constraint) {
    constraint->setPriority(999);
    return constraint;
}

}  // namespace peltomaps::VitraneExtras
