#pragma once

// A guidance bar: a strip at the top (position 0) or the bottom (position 1) of a guidance page
// that shows one content view at a time, filling the strip; a new content view replaces the old
// one, cross-fading when animated. Main thread only.

#include <cstdint>
#include <memory>

#include "kestros/ui/View.h"

namespace peltomaps {

enum PeltoNavBarPosition : int64_t {
    kPeltoNavBarPositionTop = 0,
    kPeltoNavBarPositionBottom = 1,
};

class PeltoNavBarView : public kestros::ui::View {
public:
    static std::shared_ptr<PeltoNavBarView> initWithPosition(int64_t position);

    int64_t position() const { return position_; }
    const kestros::ui::ViewPtr& contentView() const { return content_; }
    // None empties the bar.
    void setContentView(const kestros::ui::ViewPtr& view, bool animated);

    void layoutSubviews() override;
    std::string className() const override { return "PeltoNavBarView"; }

    static constexpr double kCrossFadeDuration = 0.25;

protected:
    PeltoNavBarView(int64_t position);

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    kestros::ui::Rect contentFrame() const;

    int64_t position_;
    kestros::ui::ViewPtr separator_;
    kestros::ui::ViewPtr content_;
};
using PeltoNavBarViewPtr = std::shared_ptr<PeltoNavBarView>;

}  // namespace peltomaps
