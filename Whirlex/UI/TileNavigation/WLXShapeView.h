#pragma once

// A view backed by a shape layer: it fills a path. The power-down screen darkens everything but
// the knob with one (even-odd rule, the knob cut out of the screen).

#include <memory>
#include <optional>

#include "kestros/ui/Shape.h"
#include "kestros/ui/View.h"

namespace whirlex {

class WLXShapeView : public kestros::ui::View {
public:
    static constexpr int kWLXShapeFillRuleEvenOdd = 1;
    static std::shared_ptr<WLXShapeView> create(const kestros::ui::Rect& frame = {});

    void setPath(std::optional<kestros::ui::BezierPath> path) { _shapeLayer()->setPath(std::move(path)); }
    void setFillColor(std::optional<kestros::ui::Color> color) { _shapeLayer()->setFillColor(color); }
    // 1 selects the even-odd rule, any other value the non-zero rule.
    void setFillRule(int rule);
    std::shared_ptr<kestros::ui::ShapeLayer> _shapeLayer() const;
    std::string className() const override { return "WLXShapeView"; }

protected:
    explicit WLXShapeView(const kestros::ui::Rect& frame);

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
};

}  // namespace whirlex
