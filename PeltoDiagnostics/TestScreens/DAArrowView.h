#pragma once

// The arrow of the crown test: a white stroked arrow up or down (20 x 30 points at scale 1),
// drawn by the view's own shape layer. Main thread.

#include <memory>

#include "kestros/ui/Shape.h"
#include "kestros/ui/View.h"

namespace diagnostics {

class DAArrowView : public kestros::ui::View {
public:
    // initWithFrame:scale:
    static std::shared_ptr<DAArrowView> create(const kestros::ui::Rect& frame, double scale);

    // Each adds its arrow to the path (scaled by scale) and strokes it.
    void presentUpArrow();
    void presentDownArrow();
    // Empties the path and sets the stroke end to 0.
    void hideArrow();

    const std::shared_ptr<kestros::ui::ShapeLayer>& arrow() const { return arrow_; }
    const kestros::ui::BezierPath& arrowPath() const { return arrowPath_; }
    double scale() const { return scale_; }
    std::string className() const override { return "DAArrowView"; }

protected:
    DAArrowView(const kestros::ui::Rect& frame, std::shared_ptr<kestros::ui::ShapeLayer> layer, double scale)
        : View(frame, layer), arrow_(std::move(layer)), scale_(scale) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    void strokeArrow(const kestros::ui::BezierPath& arrow);

    std::shared_ptr<kestros::ui::ShapeLayer> arrow_;
    kestros::ui::BezierPath arrowPath_;
    double scale_ = 1;
};

}  // namespace diagnostics
