#pragma once

// The target of the touch-accuracy test: a small outlined box that tells its delegate when a
// touch begins on it and, when that touch ends, where it began. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/View.h"

namespace diagnostics {

class DATouchAccuracyTargetDelegate {
public:
    virtual ~DATouchAccuracyTargetDelegate() = default;
    virtual void targetBeganTap() = 0;
    // location: where the touch began, in the target's coordinates.
    virtual void targetFinishedTapAtLocation(kestros::ui::Point location) = 0;
};

class DATouchAccuracyTarget : public kestros::ui::View {
public:
    static constexpr double kHighlightDuration = 0.25;

    static std::shared_ptr<DATouchAccuracyTarget> create(const kestros::ui::Rect& frame);

    std::shared_ptr<DATouchAccuracyTargetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DATouchAccuracyTargetDelegate> d) { delegate_ = std::move(d); }
    kestros::ui::Point touchedLocation() const { return touchedLocation_; }

    // Tells the delegate, keeps where the touch began and turns blue over 0.25 s.
    void touchesBegan(const std::vector<kestros::ui::Touch>& touches) override;
    void touchesEnded(const std::vector<kestros::ui::Touch>& touches) override;
    void touchesCancelled(const std::vector<kestros::ui::Touch>& touches) override;
    // Reports the tap where it began, forgets it and clears the highlight at once.
    void endTouch();
    std::string className() const override { return "DATouchAccuracyTarget"; }

protected:
    explicit DATouchAccuracyTarget(const kestros::ui::Rect& frame) : View(frame) {}
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    std::weak_ptr<DATouchAccuracyTargetDelegate> delegate_;
    kestros::ui::Point touchedLocation_;
};

}  // namespace diagnostics
