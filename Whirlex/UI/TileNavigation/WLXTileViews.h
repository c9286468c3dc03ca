#pragma once

// The tile's small views: the glance page dots, the chevron above the glances, and the blur of the
// clock face that lies behind the notification list and the glances.

#include <memory>

#include "Whirlex/Notifications/WLXNotificationCenterChevronView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace whirlex {

class WLXPageIndicatorView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXPageIndicatorView> create();
    explicit WLXPageIndicatorView(const kestros::ui::Rect& frame) : View(frame) {}
    size_t numberOfPages() const { return pages_; }
    size_t currentPage() const { return current_; }
    void setNumberOfPages(size_t n);
    void setCurrentPage(size_t p);
    kestros::ui::Size sizeThatFits(kestros::ui::Size) const override;
    std::string className() const override { return "WLXPageIndicatorView"; }
    static constexpr double kDot = 5, kGap = 4;

private:
    void rebuild();
    size_t pages_ = 0, current_ = 0;
};

// A blurred, darkened picture of the view as it is now (nil when it cannot be drawn).
std::shared_ptr<kestros::ui::ImageView> WLXMakeBlurView(const kestros::ui::View& source);
// The blur of that picture alone, in place (any thread: it touches only the surface).
void WLXBlurSurface(kestros::ui::Surface& surface);

}  // namespace whirlex
