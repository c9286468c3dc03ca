#pragma once

// One picture of the display test, with the overlay on which a square is drawn while the wearer
// drags it out. Main thread.

#include <memory>
#include <string>

#include "PeltoDiagnostics/TestScreens/DADrawableView.h"
#include "kestros/ui/Label.h"

namespace diagnostics {

class DADisplayTestImageView : public kestros::ui::ImageView {
public:
    static std::shared_ptr<DADisplayTestImageView> create(const kestros::ui::Rect& frame);

    const std::shared_ptr<DADrawableView>& drawableView() const { return drawableView_; }
    void setDrawableView(std::shared_ptr<DADrawableView> view) { drawableView_ = std::move(view); }
    std::string className() const override { return "DADisplayTestImageView"; }

protected:
    explicit DADisplayTestImageView(const kestros::ui::Rect& frame) : ImageView(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    std::shared_ptr<DADrawableView> drawableView_;
};

}  // namespace diagnostics
