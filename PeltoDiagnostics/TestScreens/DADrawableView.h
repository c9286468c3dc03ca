#pragma once

// The overlay of a display test picture on which the square being dragged out is drawn: clear
// until drawing is turned on, then the rectangle filled and outlined. Main thread.

#include <memory>
#include <string>

#include "kestros/ui/Color.h"
#include "kestros/ui/View.h"

namespace diagnostics {

class DADrawableView : public kestros::ui::View {
public:
    static constexpr double kLineWidth = 2;

    // A clear view with drawing off.
    static std::shared_ptr<DADrawableView> initWithFrame(const kestros::ui::Rect& frame,
                                                         kestros::ui::Color rectangleFillColor,
                                                         kestros::ui::Color rectangleEdgeColor);

    bool shouldDraw() const { return shouldDraw_; }
    void setShouldDraw(bool draw) { shouldDraw_ = draw; }
    kestros::ui::Color rectangleEdgeColor() const { return edgeColor_; }
    void setRectangleEdgeColor(kestros::ui::Color c) { edgeColor_ = c; }
    kestros::ui::Color rectangleFillColor() const { return fillColor_; }
    void setRectangleFillColor(kestros::ui::Color c) { fillColor_ = c; }
    // In the view's own coordinates.
    const kestros::ui::Rect& rectangle() const { return rectangle_; }
    void setRectangle(const kestros::ui::Rect& r) { rectangle_ = r; }

    // Redraws now (the toolkit has no deferred display pass for views of their own drawing).
    void setNeedsDisplay() { drawRect(bounds()); }
    // Clears the view, then, with drawing on, fills the rectangle and strokes its edge (line width
    // 2, centred on the rectangle's outline); the drawing becomes the layer's contents.
    void drawRect(const kestros::ui::Rect& dirty);
    std::string className() const override { return "DADrawableView"; }

protected:
    explicit DADrawableView(const kestros::ui::Rect& frame) : View(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    bool shouldDraw_ = false;
    kestros::ui::Color edgeColor_ = kestros::ui::Color::black();
    kestros::ui::Color fillColor_ = kestros::ui::Color::clear();
    kestros::ui::Rect rectangle_;
};

}  // namespace diagnostics
