#pragma once

// A row of page dots: one dot per page, the current page's dot in the current-page colour, the
// others in the page colour. The fitted size is the row of 7-point dots 9 points apart by 37
// points, the dots centred in the bounds. An enabled control moves one page back or forward for a
// tap left or right of the current dot and then runs its value-changed action; a disabled one
// takes no touches and changes only when told. Right to left (the locale's direction unless set),
// the first page's dot is the rightmost and a tap left of the current dot moves forward. Main
// thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Color.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

class PageControl : public View {
public:
    static constexpr double kDotDiameter = 7;
    static constexpr double kDotSpacing = 9;
    static constexpr double kHeight = 37;
    // More dots than fit on any display are not drawn.
    static constexpr int64_t kMaxPages = 64;

    static std::shared_ptr<PageControl> create(const Rect& frame = {});

    int64_t numberOfPages() const { return numberOfPages_; }
    // Negative counts read 0, counts above kMaxPages kMaxPages; the current page is clamped again.
    void setNumberOfPages(int64_t numberOfPages);
    int64_t currentPage() const { return currentPage_; }
    // Clamped to 0 ... numberOfPages - 1 (0 without pages).
    void setCurrentPage(int64_t page);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Run after a tap moved the current page (never when told through setCurrentPage).
    void setValueChangedAction(std::function<void(PageControl&)> action) { valueChanged_ = std::move(action); }

    Color pageIndicatorTintColor() const { return pageColor_; }
    void setPageIndicatorTintColor(Color c);
    Color currentPageIndicatorTintColor() const { return currentPageColor_; }
    void setCurrentPageIndicatorTintColor(Color c);

    // The locale's writing direction unless set; nullopt follows the locale again.
    bool isLayoutRightToLeft() const;
    void setLayoutRightToLeft(std::optional<bool> rightToLeft);

    // The dots' row for a count: n dots and the n - 1 gaps between them, kHeight high.
    static Size sizeForNumberOfPages(int64_t numberOfPages);
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;

    bool pointInside(Point p) const override { return enabled_ && View::pointInside(p); }
    void touchesEnded(const std::vector<Touch>& touches) override;

    // The dots, first page first whatever the direction (for reading in tests).
    const std::vector<ViewPtr>& dotViews() const { return dots_; }

    std::string className() const override { return "PageControl"; }

protected:
    explicit PageControl(const Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    void updateDots();
    // A page's dot's left edge in the bounds: its slot from the row's start in the direction.
    double dotMinX(int64_t page, bool rightToLeft) const;

    int64_t numberOfPages_ = 0;
    int64_t currentPage_ = 0;
    bool enabled_ = true;
    Color pageColor_ = Color::white(1, 0.35);
    Color currentPageColor_ = Color::whiteColor();
    std::function<void(PageControl&)> valueChanged_;
    std::vector<ViewPtr> dots_;
    std::optional<bool> forcedRightToLeft_;
};

using PageControlPtr = std::shared_ptr<PageControl>;

}  // namespace kestros::ui
