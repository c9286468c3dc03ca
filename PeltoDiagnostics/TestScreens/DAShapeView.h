#pragma once

// The square left on a display test picture where the wearer marked a defect: a half-transparent
// view with a 2-point border, filled with its background colour. Main thread.

#include <memory>
#include <string>

#include "kestros/ui/Color.h"
#include "kestros/ui/View.h"

namespace diagnostics {

class DAShapeView : public kestros::ui::View {
public:
    static constexpr double kBorderWidth = 2;
    static constexpr double kAlpha = 0.5;

    static std::shared_ptr<DAShapeView> rectangleWithFrame(const kestros::ui::Rect& frame, kestros::ui::Color borderColor,
                                                           kestros::ui::Color fillColor);
    std::string className() const override { return "DAShapeView"; }

protected:
    explicit DAShapeView(const kestros::ui::Rect& frame) : View(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
};

}  // namespace diagnostics
