/*
 * Declares a view that acts as the delegate of its own scroll view, together with the two
 * interfaces through which it talks to its owner. Text, icons, colours, the client view and
 * buttons are pulled from the data source; taps, scrolling, swipes and dismissal are told to the
 * delegate. Both are held weakly, so the owner must keep them alive. The scroll callbacks and the
 * slow-scroll timer share the private flags at the end of the class, which record what has been
 * presented, what is moving and which work is put off. The view itself has to be owned by a
 * shared_ptr, because weakSelf depends on it.
 */
#pragma once

// A self-contained alert view: a notification first as a quick look (large icon, one-line title,
// subtitle) and then as a long look (small icon and two-line title in a header, the client's
// content and a column of buttons), on one vertical scroll view. Scrolling morphs the quick look
// into the long look; a tap or pi seconds without action scroll there by themselves. Dragging
// down past a threshold dismisses (the delegate decides), dragging up past one at the bottom may
// run an action.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Notifications/WUISAlertViews.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ScrollView.h"

namespace whirlex {

// Declared ahead because both interfaces below take the view by reference before its class is
// defined.
class WLXAlertQuickLongLookView;

// Optional answers are nullopt (or nullptr) when the data source does not give them.
class WLXAlertQuickLongLookViewDataSource {
public:
    virtual ~WLXAlertQuickLongLookViewDataSource() = default;
    // The icon, title, tint colour, subtitle and content view are pure virtual, so a data source
    // cannot be instantiated without them. The other questions have a default that means "no
    // answer".
    virtual kestros::ui::ImagePtr iconForQuickLongLookAlertView(WLXAlertQuickLongLookView& view) = 0;
    virtual kestros::ui::ViewPtr iconViewForQuickLongLookAlertView(WLXAlertQuickLongLookView&) { return nullptr; }
    virtual kestros::ui::ViewPtr longLookIconViewForQuickLongLookAlertView(WLXAlertQuickLongLookView&) { return nullptr; }
    virtual std::string titleForQuickLongLookAlertView(WLXAlertQuickLongLookView& view) = 0;
    virtual kestros::ui::Color tintColorForQuickLongLookAlertView(WLXAlertQuickLongLookView& view) = 0;
    virtual std::string subtitleForQuickLongLookAlertView(WLXAlertQuickLongLookView& view) = 0;
    // An optional rather than a plain colour, so that "no answer" stays distinct from every real
    // colour, a transparent one included.
    virtual std::optional<kestros::ui::Color> subtitleTintColorForQuickLookAlertView(WLXAlertQuickLongLookView&) {
        return std::nullopt;
    }
    virtual kestros::ui::ViewPtr contentViewForQuickLongLookAlertView(WLXAlertQuickLongLookView& view) = 0;
    // Buttons come only from a data source that answers both.
    virtual std::optional<size_t> numberOfButtonsForQuickLongLookAlertView(WLXAlertQuickLongLookView&) { return std::nullopt; }
    virtual std::optional<std::string> quickLongLookAlertViewButtonTitleForIndex(WLXAlertQuickLongLookView&, size_t) {
        return std::nullopt;
    }
    // C++ offers no way to ask whether a virtual method has been overridden, so a data source says
    // so here. A subclass that overrides only the title method still reports false and, by the
    // rule above, counts as not answering it. Override the two together.
    virtual bool answersButtonTitleForIndex() const { return false; }
    virtual std::optional<std::string> bottomChevronLabelForQuickLongLookAlertView(WLXAlertQuickLongLookView&) {
        return std::nullopt;
    }
    // A fixed quick-look icon scale, when both are answered and the first is true.
    virtual std::optional<bool> useScaleFactorForQuickLookIcon() { return std::nullopt; }
    // Both scale questions have to be overridden for a fixed scale: with this one alone, the first
    // still gives nullopt, which is not true.
    virtual std::optional<double> scaleFactorForQuickLookIcon() { return std::nullopt; }
};

class WLXAlertQuickLongLookViewDelegate {
public:
    virtual ~WLXAlertQuickLongLookViewDelegate() = default;
    // The notifications have empty bodies, so a delegate overrides only those it cares about.
    virtual void willScrollToLongLook(WLXAlertQuickLongLookView&) {}
    virtual void didTapInQuickLongLookAlertView(WLXAlertQuickLongLookView&) {}
    virtual void didTapIconInQuickLongLookAlertView(WLXAlertQuickLongLookView&) {}
    virtual void didPresentLongLookInQuickLongLookAlertView(WLXAlertQuickLongLookView&) {}
    virtual void quickLongLookAlertViewDidDragPastBottomThreshold(WLXAlertQuickLongLookView&, bool) {}
    // The swipe-up action runs only for a delegate that answers it.
    virtual bool answersDidSwipeUpLongLookAlertView() const { return false; }
    // Overriding this alone is not enough: answersDidSwipeUpLongLookAlertView must return true as
    // well, and the view has its own switch, swipeUpToActionEnabled, which starts off.
    virtual void didSwipeUpLongLookAlertView(WLXAlertQuickLongLookView&) {}
    virtual void didDismissQuickLongLookAlertView(WLXAlertQuickLongLookView&, bool longLookPresented) {}
    virtual void quickLongLookAlertViewDidEndScrollingWithContentOffset(WLXAlertQuickLongLookView&, double) {}
    virtual void quickLongLookAlertViewDidTapButtonAtIndex(WLXAlertQuickLongLookView&, size_t) {}
};

// Layout values of a device variant (1 the larger case).
struct WLXAlertQuickLongLookMetrics {
    // The fields have no initial values, so a plain local of this struct holds indeterminate
    // numbers. Take one from forVariant or initialise it with braces.
    double headerHeight, buttonRowHeight, longLookIconHeight, quickLookIconCenterY, quickLookTitleBottomY;
    double timeLabelFontSize, quickLookTitleFontSize, longLookTitleFontSize;
    double longLookIconCenterX, longLookIconCenterY, timeLabelRightMargin, timeLabelTop;
    double longLookTitleX, longLookTitleY, actionThreshold, chevronRestAlpha;
    static WLXAlertQuickLongLookMetrics forVariant(int variant);
};

// Being the scroll view's delegate itself, the view receives drag, scroll and deceleration events
// directly and can keep their state in its own members, with no helper object to keep in step.
class WLXAlertQuickLongLookView : public kestros::ui::View, public kestros::ui::ScrollViewDelegate {
public:
    static constexpr double kTitleMinimumScaleFactor = 0.8;
    static constexpr double kLongLookTitleMaxHeight = 38.5;
    static constexpr double kExtraTitleLineHeight = 19.5;
    static constexpr double kSubtitleGap = 6;
    static constexpr double kSlowScrollTimeout = 3.141592653589793;
    static constexpr double kScrollOvershoot = 3;
    static constexpr double kSpringDuration = 0.91;
    static constexpr double kSpringDamping = 0.6;

    // Use this instead of the constructor: it gives the shared ownership that weakSelf relies on.
    // The default frame is an empty rectangle.
    static std::shared_ptr<WLXAlertQuickLongLookView> create(const kestros::ui::Rect& frame = {});
    ~WLXAlertQuickLongLookView() override;

    void reloadData();
    void presentQuickLook() { presentQuickLook(true); }
    void presentQuickLook(bool animated);
    void prepareToShowQuickLook();
    void presentLongLook();
    void animateInWithDuration(double duration, uint32_t animationStyle, std::function<void()> completion);
    void scrollToTop(bool animated);
    void scrollToBottom(bool animated);
    void scrollToContentOffset(double y, bool animated);
    // Reloads what was asked for during a drag.
    void updateInterfaceAtScrollEnd();

    bool swipeDownToDismissEnabled() const { return swipeDownToDismissEnabled_; }
    void setSwipeDownToDismissEnabled(bool e);
    bool swipeUpToActionEnabled() const { return swipeUpToActionEnabled_; }
    void setSwipeUpToActionEnabled(bool e);
    bool hasQuickLookBeenPresented() const { return hasQuickLookBeenPresented_; }
    bool hasLongLookBeenPresented() const { return hasLongLookBeenPresented_; }
    bool isAnimatingToLongLook() const { return isAnimatingToLongLook_; }
    bool isScrollingBeyondVisible() const { return isScrollingBeyondVisible_; }
    bool isScrollingFromBeyondVisible() const { return isScrollingFromBeyondVisible_; }
    bool needsReloadAfterScrollEnd() const { return needsReloadAfterScrollEnd_; }
    bool isSlowScrollTimerRunning() const { return slowScrollScheduled_; }
    double percentLongLookPresented() const { return percentLongLookPresented_; }
    // Only stores the number: nothing is clamped, laid out or scrolled here.
    void setPercentLongLookPresented(double p) { percentLongLookPresented_ = p; }

    // Gives null once the delegate is gone or if none was set, so test the result. Holding the
    // returned pointer for the length of a call keeps the delegate alive until the call is over.
    std::shared_ptr<WLXAlertQuickLongLookViewDelegate> delegate() const { return delegate_.lock(); }
    // Does not extend the delegate's life. A delegate made as a temporary in the call expires at
    // once, and delegate() then returns null.
    void setDelegate(std::weak_ptr<WLXAlertQuickLongLookViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<WLXAlertQuickLongLookViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<WLXAlertQuickLongLookViewDataSource> d);

    // This and the accessors below return references to the members themselves. Copy the pointer
    // if it must survive a later change of the member. The const covers the pointer, not the view
    // behind it, so callers can still alter that view.
    const std::shared_ptr<kestros::ui::ScrollView>& scrollView() const { return scrollView_; }
    const kestros::ui::ViewPtr& contentView() const { return contentView_; }
    const kestros::ui::ViewPtr& clientContentView() const { return clientContentView_; }
    const std::shared_ptr<VFKDigitalTimeLabel>& timeLabel() const { return timeLabel_; }
    // A reference to the live vector: do not keep iterators or elements by reference across a call
    // that may rebuild the buttons, such as reloadData.
    const std::vector<std::shared_ptr<kestros::ui::ButtonView>>& buttons() const { return buttons_; }
    const std::shared_ptr<kestros::ui::Label>& quickLookLabel() const { return quickLookLabel_; }
    const std::shared_ptr<kestros::ui::Label>& longLookLabel() const { return longLookLabel_; }
    const std::shared_ptr<kestros::ui::Label>& quickLookSubtitleLabel() const { return quickLookSubtitleLabel_; }
    const std::shared_ptr<WUISAlertChevronView>& topChevron() const { return topChevron_; }
    const std::shared_ptr<WUISAlertChevronView>& bottomChevron() const { return bottomChevron_; }
    const kestros::ui::ViewPtr& quickLookIconView() const { return quickLookIconView_; }
    const kestros::ui::ViewPtr& longLookIconView() const { return longLookIconView_; }
    const WLXAlertQuickLongLookMetrics& metrics() const { return metrics_; }
    double scaleAmountForQuicklookLabel() const { return scaleAmountForQuicklookLabel_; }
    double scaleAmountForQuicklookIcon() const { return scaleAmountForQuicklookIcon_; }

    // Gestures as the recognisers report them.
    void didTapScrollView();
    void didTapIcon();

    void layoutSubviews() override;
    void didMoveToWindow() override;
    std::string className() const override { return "WLXAlertQuickLongLookView"; }

    // --- scroll view delegate
    void scrollViewWillBeginDragging(kestros::ui::ScrollView& s) override;
    void scrollViewDidScroll(kestros::ui::ScrollView& s) override;
    // targetContentOffset is a non-const reference, so this callback can change where the scroll
    // comes to rest, not just read it.
    void scrollViewWillEndDragging(kestros::ui::ScrollView& s, kestros::ui::Point velocity,
                                   kestros::ui::Point& targetContentOffset) override;
    void scrollViewDidEndDragging(kestros::ui::ScrollView& s, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView& s) override;
    void scrollViewDidEndScrollingAnimation(kestros::ui::ScrollView& s) override;

    // Whether the finger still tracks at the end of a drag (tests and the scroll view tell).
    void setTouchTrackingForTests(std::optional<bool> tracking) { trackingOverride_ = tracking; }

    // Only hands the frame to View, so the subview pointers are still null afterwards.
    // shared_from_this does not work during construction either, so set-up that needs weakSelf has
    // to run once a shared_ptr owns the object.
    explicit WLXAlertQuickLongLookView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    // For callbacks that may outlive the view: they lock the pointer and do nothing if it is gone,
    // where a shared pointer would keep the view alive. shared_from_this yields a base pointer,
    // hence the cast down. Without a shared owner it throws std::bad_weak_ptr, so do not call this
    // from the constructor or destructor.
    std::weak_ptr<WLXAlertQuickLongLookView> weakSelf() {
        return std::static_pointer_cast<WLXAlertQuickLongLookView>(shared_from_this());
    }
    void initSubviews();
    void reloadIcon();
    void refreshBottomChevron();
    void updateLayoutForLongLook();
    void placeTimeLabel();
    void startSlowScrollTimer();
    void stopSlowScrollTimer();
    void slowScrollTimeoutExpired();
    void scrollToLongLook();
    void handleScrollEnd(kestros::ui::ScrollView& s);
    void runSwipeUpAction();
    bool pastTopThreshold(double y) const;
    bool pastBottomThreshold(double y) const;
    bool isTouchTracking() const;
    std::optional<double> fixedIconScale();

    std::shared_ptr<kestros::ui::ScrollView> scrollView_;
    kestros::ui::ViewPtr contentView_;
    kestros::ui::ViewPtr clientContentView_;
    std::shared_ptr<VFKDigitalTimeLabel> timeLabel_;
    std::vector<std::shared_ptr<kestros::ui::ButtonView>> buttons_;
    std::shared_ptr<kestros::ui::Label> quickLookLabel_;
    std::shared_ptr<kestros::ui::Label> longLookLabel_;
    std::shared_ptr<kestros::ui::Label> quickLookSubtitleLabel_;
    std::shared_ptr<WUISAlertChevronView> topChevron_;
    std::shared_ptr<WUISAlertChevronView> bottomChevron_;
    kestros::ui::ViewPtr backgroundView_;
    bool slowScrollScheduled_ = false;
    // The flag above reads true again after a stop and a new start, so by itself it cannot tell an
    // old timeout from the current one. A number that differs per run can.
    uint64_t slowScrollGeneration_ = 0;
    kestros::ui::Rect cachedQuickLookLabelRect_;
    kestros::ui::Point cachedQuicklookIconCenter_;
    // Both scales start at 1, which leaves a size unchanged until a real value is worked out.
    double scaleAmountForQuicklookLabel_ = 1;
    double scaleAmountForQuicklookIcon_ = 1;
    bool scrolling_ = false;
    bool needsReloadAfterScrollEnd_ = false;
    bool needsLayoutUpdateForLonglook_ = false;
    bool hasDraggedPastBottomThreshold_ = false;
    bool invokedSwipeUpAction_ = false;
    // Dismissing by swipe is on from the start while the swipe-up action has to be switched on.
    bool swipeDownToDismissEnabled_ = true;
    bool swipeUpToActionEnabled_ = false;
    bool hasQuickLookBeenPresented_ = false;
    bool hasLongLookBeenPresented_ = false;
    bool isAnimatingToLongLook_ = false;
    bool isScrollingBeyondVisible_ = false;
    bool isScrollingFromBeyondVisible_ = false;
    // Weak, so an owner that holds this view and is also its delegate or data source does not form
    // a cycle that would keep both alive.
    std::weak_ptr<WLXAlertQuickLongLookViewDelegate> delegate_;
    std::weak_ptr<WLXAlertQuickLongLookViewDataSource> dataSource_;
    double percentLongLookPresented_ = 0;
    kestros::ui::ViewPtr quickLookIconView_;
    kestros::ui::ViewPtr longLookIconView_;
    // The empty braces set each metric to zero, so layout done before a variant's values are
    // assigned would work with zero sizes.
    WLXAlertQuickLongLookMetrics metrics_{};
    int longLookTitleLines_ = 1;
    // Three states: nullopt for no override, and true or false for a forced answer. A plain bool
    // could not tell "forced false" from "not set".
    std::optional<bool> trackingOverride_;
};
using WLXAlertQuickLongLookViewPtr = std::shared_ptr<WLXAlertQuickLongLookView>;

}  // namespace whirlex
