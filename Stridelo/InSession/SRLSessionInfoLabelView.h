#pragma once

// The metric label of an in-session page: a large value (number or time) with a short
// description (the unit) beside it, and a long description (the metric's name) along the bottom.
// While the wearer pages to the metric, the name is shown large across the top instead; the entry
// transition shrinks it into its place while the value and unit drop in. A minimized form shows
// only the value, smaller and right-aligned (the alternative metric of a page).
//
// Label data bindings push the value text through setText. Text changes and layout passes that
// arrive while a transition runs are held and applied once, when the last transition ends.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/fitness/MetricColors.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"
#include "Stridelo/InSession/SRLSessionInfoDescriptionLabelView.h"
#include "Stridelo/InSession/SRLSessionLabelDataBindingTargetView.h"

namespace stridelo {

class SRLSessionInfoLabelView;

class SRLSessionInfoLabelViewDelegate {
public:
    virtual ~SRLSessionInfoLabelViewDelegate() = default;
    // Optional: after every applied value text (the clock label: every time text). A delegate
    // that keeps this default is not called.
    virtual void infoLabelViewDidUpdate(SRLSessionInfoLabelView& view) { (void)view; }
};

class SRLSessionInfoLabelView : public kestros::ui::View, public SRLSessionLabelDataBindingTargetView {
public:
    using LabelPtr = std::shared_ptr<kestros::ui::Label>;
    using Font = kestros::ui::Font;
    using Rect = kestros::ui::Rect;
    using Size = kestros::ui::Size;
    using Completion = std::function<void()>;

    // Clips to its bounds, makes the five fonts for the device variant, keeps the colour set and
    // creates the long-description view. The value and unit labels are made on first use.
    static std::shared_ptr<SRLSessionInfoLabelView> create(const Rect& frame, kestros::fitness::MetricColorsPtr colors);

    // The data binding's target: the value text. Held while a transition runs.
    std::string text() const override { return text_; }
    void setText(const std::string& text) override;

    const std::string& longDescription() const { return longDescription_; }
    void setLongDescription(const std::string& text);
    const std::string& shortDescription() const { return shortDescription_; }
    void setShortDescription(const std::string& text);

    bool isMinimized() const { return minimized_; }
    virtual void setMinimized(bool minimized);

    bool isShowingLargeDescription() const { return isShowingLargeDescription_; }
    // Only stores; setDisplayLargeLongDescription is the operation that changes the form.
    void setIsShowingLargeDescription(bool large) { isShowingLargeDescription_ = large; }
    virtual void setDisplayLargeLongDescription(bool large, bool animated);

    // The entry transition from the large long description to the value with its unit.
    // Direction 0 brings the value down from above the top while the name shrinks in place;
    // direction 1 brings it up from below the superview's bottom, the name already small (and,
    // with animateLongDescriptionLabel, rising too). Delay 0 and duration 0.3 s.
    void animateToShortDescription(int64_t direction, bool animateLongDescriptionLabel, Completion completion = {});
    virtual void animateToShortDescription(int64_t direction, bool animateLongDescriptionLabel, double delay,
                                           double duration, Completion completion);
    bool isPerformingAnimation() const { return numberOfActiveAnimations_ > 0; }

    // From the top of the view to the baseline of the value; 0 when the value view is no label.
    double primaryLabelBaselineOffsetFromTop();

    // The page that holds the view became visible or hidden; nothing in this class.
    virtual void viewDidShow() {}
    virtual void viewDidHide() {}

    // Lays out, then takes the value's height and its right edge as width (left to right) or its
    // width (right to left); the bounds origin is kept.
    virtual void sizeToFit();
    // The size given.
    Size sizeThatFits(Size size) const override { return size; }
    // No size of its own: (-1, -1).
    virtual Size intrinsicContentSize() const { return {-1, -1}; }
    void layoutSubviews() override;

    // Fonts and colours; the setters only store.
    const Font& valueFont() const { return valueFont_; }
    void setValueFont(Font f) { valueFont_ = std::move(f); }
    const Font& minimizedValueFont() const { return minimizedValueFont_; }
    void setMinimizedValueFont(Font f) { minimizedValueFont_ = std::move(f); }
    const Font& shortDescriptionFont() const { return shortDescriptionFont_; }
    void setShortDescriptionFont(Font f) { shortDescriptionFont_ = std::move(f); }
    const Font& longDescriptionLargeFont() const { return longDescriptionLargeFont_; }
    void setLongDescriptionLargeFont(Font f) { longDescriptionLargeFont_ = std::move(f); }
    const Font& longDescriptionSmallFont() const { return longDescriptionSmallFont_; }
    void setLongDescriptionSmallFont(Font f) { longDescriptionSmallFont_ = std::move(f); }
    const kestros::fitness::MetricColorsPtr& colors() const { return colors_; }
    void setColors(kestros::fitness::MetricColorsPtr c) { colors_ = std::move(c); }
    // The opacity at which the owner shows the view (1.0 at first); stored only.
    float visibleAlpha() const { return visibleAlpha_; }
    void setVisibleAlpha(float a) { visibleAlpha_ = a; }
    std::weak_ptr<SRLSessionInfoLabelViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SRLSessionInfoLabelViewDelegate> d) { delegate_ = std::move(d); }

    // The value label as a field: made by valueLabelView on first use; the setter only stores.
    const LabelPtr& valueLabel() const { return valueLabel_; }
    void setValueLabel(LabelPtr l) { valueLabel_ = std::move(l); }
    // The unit label as it is now, without making it.
    const LabelPtr& shortDescriptionLabel() const { return shortDescriptionLabel_; }

    // Right-to-left layout: the locale's direction unless set (tests, a forced direction).
    bool isLayoutRightToLeft() const;
    void setLayoutRightToLeft(std::optional<bool> rightToLeft) { forcedRightToLeft_ = rightToLeft; }

    // Hooks that subclasses replace.
    // The value view; the base makes the value label on first call.
    virtual kestros::ui::ViewPtr valueLabelView();
    // The value view's opacity at the end of the entry transition.
    virtual double valueLabelViewAlphaWhenShowing() { return 1.0; }
    // The unit view; the base makes the unit label on first call.
    virtual kestros::ui::ViewPtr shortDescriptionLabelView();
    virtual std::shared_ptr<SRLSessionInfoDescriptionLabelView> longDescriptionLabelView() const {
        return longDescriptionLabelView_;
    }
    // The secondary label of the long description, asked for once at construction.
    virtual LabelPtr descriptionSecondaryLabel() { return nullptr; }
    virtual Rect valueLabelFrame();
    virtual Rect shortDescriptionFrameWithValueLabelFrame(const Rect& valueFrame);
    virtual void layoutMinimized();
    virtual void didUpdateFonts();
    // 0 when minimized, else 4 points less the first glyph's left offset, floored to the pixel
    // grid: the ink of the text starts 4 points from the edge.
    virtual double leftOffsetForLabel(const kestros::ui::Label& label);
    virtual double leftOffsetForString(const std::string& text, const Font& font);
    // When the last running transition ends.
    virtual void didCompleteAnimations();

    // The top inset of a font of point size p: the tops of its capitals sit this far below the top.
    static double topInsetForPointSize(double pointSize) { return 1 + 3.5 * (pointSize - 12) / 54; }
    // Where a label of that font goes so that its capitals start at the top inset.
    double topForFont(const Font& font) const;
    double floorToPixel(double v) const;
    double roundToPixel(double v) const;
    Rect integralRect(const Rect& r) const;
    double pixelScale() const;

    std::string className() const override { return "SRLSessionInfoLabelView"; }

protected:
    SRLSessionInfoLabelView(const Rect& frame, kestros::fitness::MetricColorsPtr colors);
    // The construction steps that need the subclass's hooks; create() runs it right after
    // makeView, and a subclass's create runs its own (calling this first).
    virtual void setUp();

    void updateValueLabelText();
    void layoutLargeLongDescription();
    Rect largeLongDescriptionTargetFrame();
    Rect smallLongDescriptionTargetFrame();
    void layoutMainLabels();
    void resizeLabelsToFit();
    void startAnimation();
    void stopAnimation();
    bool needsUpdateAfterAnimation() const { return needsUpdateAfterAnimation_; }

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

    std::shared_ptr<SRLSessionInfoDescriptionLabelView> longDescriptionLabelView_;
    LabelPtr shortDescriptionLabel_;
    kestros::fitness::MetricColorsPtr colors_;
    int32_t numberOfActiveAnimations_ = 0;
    bool needsUpdateAfterAnimation_ = false;
    bool minimized_ = false;
    bool isShowingLargeDescription_ = false;
    std::string longDescription_;
    std::string shortDescription_;
    LabelPtr valueLabel_;
    Font minimizedValueFont_;
    Font valueFont_;
    Font shortDescriptionFont_;
    Font longDescriptionLargeFont_;
    Font longDescriptionSmallFont_;
    float visibleAlpha_ = 1.0f;
    std::weak_ptr<SRLSessionInfoLabelViewDelegate> delegate_;
    std::string text_;
    std::optional<bool> forcedRightToLeft_;
    bool hasText_ = false;
};

}  // namespace stridelo
