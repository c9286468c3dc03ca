#pragma once

// The view of a screen that takes every touch on the display (a wipe crosses the areas below it)
// and hands each phase to its screen, which finds what lies under the finger itself.

#include <memory>
#include <vector>

#include "kestros/ui/View.h"

namespace diagnostics {

template <class Screen>
class DATouchTakingView : public kestros::ui::View {
public:
    explicit DATouchTakingView(const kestros::ui::Rect& frame) : View(frame) {}
    std::weak_ptr<Screen> owner;
    kestros::ui::ViewPtr hitTest(kestros::ui::Point p) override {
        if (isHidden() || !isUserInteractionEnabled() || !pointInside(p)) return nullptr;
        return shared();
    }
    void touchesBegan(const std::vector<kestros::ui::Touch>& t) override {
        if (auto o = owner.lock()) o->touchesBegan(t);
    }
    void touchesMoved(const std::vector<kestros::ui::Touch>& t) override {
        if (auto o = owner.lock()) o->touchesMoved(t);
    }
    void touchesEnded(const std::vector<kestros::ui::Touch>& t) override {
        if (auto o = owner.lock()) o->touchesEnded(t);
    }
};

}  // namespace diagnostics
