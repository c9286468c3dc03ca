/*
 * Draws the page dots and makes the blurred backdrop for the tile. The dots are rebuilt from the
 * page count and the current page whenever either is set. The backdrop is rendered at scale 1 over
 * black, blurred in two passes, darkened and wrapped in an image view.
 */
#include "Whirlex/UI/TileNavigation/WLXTileViews.h"

#include <algorithm>

#include "kestros/ui/Image.h"
#include "kestros/ui/Renderer.h"

namespace whirlex {

using namespace kestros;

std::shared_ptr<WLXPageIndicatorView> WLXPageIndicatorView::create() { return ui::makeView<WLXPageIndicatorView>(ui::Rect{}); }

void WLXPageIndicatorView::setNumberOfPages(size_t n) {
    pages_ = n;
    // Keeps the current page inside the new count: going from 5 pages to 3 while on page 4 leaves
    // page 2. With no pages it is 0, and the check keeps n - 1 from wrapping round.
    current_ = std::min(current_, n ? n - 1 : 0);
    rebuild();
}

void WLXPageIndicatorView::setCurrentPage(size_t p) {
    current_ = pages_ ? std::min(p, pages_ - 1) : 0;
    rebuild();
}

ui::Size WLXPageIndicatorView::sizeThatFits(ui::Size) const {
    if (!pages_) return {0, 0};
    // Three pages give 3 * 5 + 2 * 4 = 23 wide, which matches rebuild(): the third dot starts at
    // 18 and ends at 23.
    return {double(pages_) * kDot + double(pages_ - 1) * kGap, kDot};
}

void WLXPageIndicatorView::rebuild() {
    while (!subviews().empty()) subviews().back()->removeFromSuperview();
    for (size_t i = 0; i < pages_; ++i) {
        auto dot = ui::View::create(ui::Rect(double(i) * (kDot + kGap), 0, kDot, kDot));
        dot->setCornerRadius(kDot / 2);
        dot->setBackgroundColor(ui::Color::white(1, i == current_ ? 1.0 : 0.35));
        addSubview(dot);
    }
}

namespace {
// One horizontal and one vertical pass of a running box average, on premultiplied pixels.
void boxBlur(ui::Surface& s, int r) {
    // A zero radius would leave the pixels as they are, and an empty surface has no edge pixel for
    // at() to clamp to.
    if (s.width == 0 || s.height == 0 || r <= 0) return;
    std::vector<uint32_t> tmp(s.pixels.size());
    auto pass = [&](const std::vector<uint32_t>& in, std::vector<uint32_t>& out, bool horizontal) {
        int n = horizontal ? s.width : s.height, lines = horizontal ? s.height : s.width;
        for (int line = 0; line < lines; ++line) {
            auto at = [&](int i) -> uint32_t {
                // Indexes past either end read the edge pixel, so the window holds 2 * r + 1
                // samples even at the borders.
                i = std::clamp(i, 0, n - 1);
                return horizontal ? in[size_t(line) * size_t(s.width) + size_t(i)] : in[size_t(i) * size_t(s.width) + size_t(line)];
            };
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int i = -r; i <= r; ++i)
                for (int c = 0; c < 4; ++c) sum[c] += (at(i) >> (c * 8)) & 0xFF;
            for (int i = 0; i < n; ++i) {
                uint32_t px = 0;
                for (int c = 0; c < 4; ++c) px |= (sum[c] / uint32_t(2 * r + 1)) << (c * 8);
                size_t idx = horizontal ? size_t(line) * size_t(s.width) + size_t(i) : size_t(i) * size_t(s.width) + size_t(line);
                out[idx] = px;
                uint32_t add = at(i + r + 1), sub = at(i - r);
                // Slides the window by one pixel instead of summing it again, so the cost per
                // pixel does not grow with r. The pixel taken out is already in the sum, so the
                // unsigned result cannot drop below zero.
                for (int c = 0; c < 4; ++c) sum[c] = sum[c] + ((add >> (c * 8)) & 0xFF) - ((sub >> (c * 8)) & 0xFF);
            }
        }
    };
    pass(s.pixels, tmp, true);
    // The second pass reads the first one's output; a pass cannot write over its own input,
    // because later windows still need the unblurred pixels.
    pass(tmp, s.pixels, false);
}
}  // namespace

void WLXBlurSurface(ui::Surface& surface) { boxBlur(surface, 6); }

std::shared_ptr<ui::ImageView> WLXMakeBlurView(const ui::View& source) {
    ui::RenderOptions o;
    o.scale = 1;
    o.background = ui::Color::black();
    auto s = ui::renderView(source, o);
    if (!s) return nullptr;
    boxBlur(*s, 6);
    // Darkened so that the list's text stays readable over it.
    for (auto& px : s->pixels) {
        // The top byte is kept and the other three are scaled to two fifths, so 200 becomes 80.
        uint32_t out = px & 0xFF000000u;
        for (int c = 0; c < 3; ++c) out |= ((((px >> (c * 8)) & 0xFF) * 2 / 5) << (c * 8));
        px = out;
    }
    return ui::ImageView::create(ui::Image::fromSurface(std::move(*s), 1));
}

}  // namespace whirlex
