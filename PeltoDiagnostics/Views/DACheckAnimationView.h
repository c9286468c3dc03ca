#pragma once

// A check mark that strokes itself in: 0.375 s after a 0.15 s pause, then it stays. Main thread.

#include <functional>
#include <memory>

#include "kestros/ui/Shape.h"
#include "kestros/ui/View.h"

namespace diagnostics {

class DACheckAnimationView : public kestros::ui::View {
public:
    static std::shared_ptr<DACheckAnimationView> create(const kestros::ui::Rect& frame, kestros::ui::Color color,
                                                        double scale);

    // The completion runs once the mark is fully drawn (not when the play is interrupted).
    void playCheckAnimationWithCompletion(std::function<void()> completion);
    void hideCheck();

    const std::shared_ptr<kestros::ui::ShapeLayer>& check() const { return check_; }
    std::string className() const override { return "DACheckAnimationView"; }

protected:
    DACheckAnimationView(const kestros::ui::Rect& frame, std::shared_ptr<kestros::ui::ShapeLayer> layer)
        : View(frame, layer), check_(std::move(layer)) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    void animationDidStop(bool finished);

    std::shared_ptr<kestros::ui::ShapeLayer> check_;
    std::function<void()> animationCompletion_;
};

}  // namespace diagnostics
