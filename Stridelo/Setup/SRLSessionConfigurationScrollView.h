#pragma once

// The goal configuration's scroll view: a drag that begins on a control inside it (a plus or
// minus button) always turns into scrolling and cancels the control's touch.

#include <memory>

#include "kestros/ui/ScrollView.h"

namespace stridelo {

class SRLSessionConfigurationScrollView : public kestros::ui::ScrollView {
public:
    static std::shared_ptr<SRLSessionConfigurationScrollView> create(const kestros::ui::Rect& frame = {}) {
        auto view = kestros::ui::makeView<SRLSessionConfigurationScrollView>(frame);
        view->setUp();
        return view;
    }
    // The toolkit's default answers the same; kept so the cancelling does not hang on that
    // default.
    bool touchesShouldCancelInContentView(const kestros::ui::View&) const override { return true; }
    std::string className() const override { return "SRLSessionConfigurationScrollView"; }

    explicit SRLSessionConfigurationScrollView(const kestros::ui::Rect& frame) : ScrollView(frame) {}
};

}  // namespace stridelo
