/*
 * Shows an alert in two stages inside one scroll view: a quick look page, and a long look page one
 * view height below it. A data source fills the views through reloadData. A tap, a drag or the
 * slow-scroll timer leads to the long look, and scrollViewDidScroll turns the offset into the
 * positions, scales and alphas in between. After hasLongLookBeenPresented_ is set,
 * updateLayoutForLongLook moves the scrolled views up one page and the quick look page is gone.
 * The scroll-end callbacks report dismissal and run the swipe-up action through the delegate.
 */
#include "Whirlex/Notifications/WLXAlertQuickLongLookView.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Whirlex/Alerts/WLXAlertDialogViewController.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

constexpr double kFadeDuration = 0.2;
constexpr double kLongLookTitleOffset = 35;
constexpr double kLongLookIconOffset = 48;
constexpr double kLongLookContentOffset = 52;
constexpr double kButtonInsetX = 8;
constexpr double kButtonInsetY = 5;
constexpr double kEpsilon = 1.1920929e-7;

std::string localized(const char* key) {
    auto bundle = kestros::bundle::Bundle::main();
    if (!bundle) return {};
    auto s = bundle->localizedString(key, "", "Alerts");
    // A lookup that hands back the key itself counts as a missing translation, so the caller gets
    // an empty string and the raw key is not shown.
    return s == key ? std::string() : s;
}

}  // namespace

// The initializers are positional, so their order must follow the member order of the struct. Any
// variant other than 1 gets the second set.
WLXAlertQuickLongLookMetrics WLXAlertQuickLongLookMetrics::forVariant(int variant) {
    if (variant == 1)
        return {58.5, 48.5, 34.5, 63.0, 136.5, 16, 20, 16, 21.0, 20.0, 2.5, 0.5, 0.0, 39.0, 0.2, 0.5};
    return {52.0, 42.5, 30.0, 56.0, 116.0, 15, 22, 16, 19.0, 18.0, 2.5, -0.5, 0.0, 37.0, 0.2, 0.5};
}

std::shared_ptr<WLXAlertQuickLongLookView> WLXAlertQuickLongLookView::create(const ui::Rect& frame) {
    // The subviews are built after makeView returns because initSubviews calls shared_from_this,
    // which needs a shared_ptr that already owns the view. A constructor could not do this.
    auto v = ui::makeView<WLXAlertQuickLongLookView>(frame);
    v->initSubviews();
    return v;
}

WLXAlertQuickLongLookView::~WLXAlertQuickLongLookView() {
    // The scroll view can outlive this view if something else holds it, so the link back is cut
    // here. The test covers a view whose initSubviews never ran.
    if (scrollView_) scrollView_->setDelegate({});
}

void WLXAlertQuickLongLookView::initSubviews() {
    // The metrics are process-wide values that follow the current device every time.
    metrics_ = WLXAlertQuickLongLookMetrics::forVariant(ui::Screen::main().variant() == ui::DeviceVariant::Regular ? 1 : 0);
    setBackgroundColor(ui::Color::clear());
    backgroundView_ = WUISAlertBackgroundView::create(bounds());
    addSubview(backgroundView_);

    scrollView_ = ui::ScrollView::create(bounds());
    scrollView_->setDecelerationRate(ui::ScrollView::kDecelerationRateFast);
    scrollView_->setBounces(true);
    scrollView_->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(
        std::static_pointer_cast<WLXAlertQuickLongLookView>(shared_from_this())));
    // The tap handlers hold the view weakly. A strong pointer would close a cycle from the view
    // through the scroll view and the recognizer back to the view, which would then not be
    // destroyed.
    auto weak = weakSelf();
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addTarget([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::GestureState::Ended) return;
        if (auto self = weak.lock()) self->didTapScrollView();
    });
    scrollView_->addGestureRecognizer(tap);
    addSubview(scrollView_);

    timeLabel_ = VFKDigitalTimeLabel::labelWithOptions(0);
    timeLabel_->setFont(ui::Font::system(metrics_.timeLabelFontSize));
    timeLabel_->setTextColor(ui::Color::white(0.75));
    timeLabel_->setAlpha(0);
    // Added to this view and not to the scroll view, so the time keeps its place while the content
    // moves. It starts transparent and fades in with the scroll.
    addSubview(timeLabel_);

    auto icon = ui::ImageView::create();
    icon->setUserInteractionEnabled(true);
    auto iconTap = std::make_shared<ui::TapGestureRecognizer>();
    iconTap->addTarget([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::GestureState::Ended) return;
        if (auto self = weak.lock()) self->didTapIcon();
    });
    icon->addGestureRecognizer(iconTap);
    quickLookIconView_ = icon;
    scrollView_->addSubview(icon);

    ui::Font titleFont = ui::Font::system(metrics_.quickLookTitleFontSize);
    quickLookLabel_ = ui::Label::create();
    quickLookLabel_->setFont(titleFont);
    quickLookLabel_->setTextColor(ui::Color::whiteColor());
    quickLookLabel_->setTextAlignment(ui::TextAlignment::Left);
    quickLookLabel_->setLineBreakMode(ui::LineBreakMode::TruncateTail);
    quickLookLabel_->setBackgroundColor(ui::Color::clear());
    quickLookLabel_->setNumberOfLines(1);
    quickLookLabel_->setAdjustsFontSizeToFitWidth(true);
    quickLookLabel_->setMinimumScaleFactor(kTitleMinimumScaleFactor);
    scrollView_->addSubview(quickLookLabel_);

    longLookLabel_ = ui::Label::create();
    longLookLabel_->setFont(ui::Font::system(metrics_.longLookTitleFontSize));
    longLookLabel_->setTextColor(ui::Color::whiteColor());
    longLookLabel_->setBackgroundColor(ui::Color::clear());
    longLookLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
    longLookLabel_->setNumberOfLines(2);
    // Both title labels carry the same text. This one starts hidden and takes over from
    // quickLookLabel_ during the scroll to the long look.
    longLookLabel_->setAlpha(0);
    scrollView_->addSubview(longLookLabel_);

    ui::Font subtitleFont = ui::Font::system(15);
    quickLookSubtitleLabel_ = ui::Label::create();
    quickLookSubtitleLabel_->setFont(subtitleFont);
    quickLookSubtitleLabel_->setTextAlignment(ui::TextAlignment::Center);
    quickLookSubtitleLabel_->setBackgroundColor(ui::Color::clear());
    quickLookSubtitleLabel_->setNumberOfLines(2);
    quickLookSubtitleLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
    scrollView_->addSubview(quickLookSubtitleLabel_);

    double titleLine = ui::text::metrics(titleFont).lineHeight();
    // Ratio that shrinks the quick look title to the line height of the 15-point font by the end
    // of the transition. Line heights of 18 and 24 give 0.75; a zero title height gives 1 and
    // avoids the division.
    scaleAmountForQuicklookLabel_ = titleLine > 0 ? ui::text::metrics(subtitleFont).lineHeight() / titleLine : 1;
    buttons_.clear();
    // The setters add their chevrons to scrollView_, so flags that are already true can be applied
    // only now. Calling them again with the same value is harmless because an existing chevron is
    // kept.
    if (swipeDownToDismissEnabled_) setSwipeDownToDismissEnabled(true);
    if (swipeUpToActionEnabled_) setSwipeUpToActionEnabled(true);
}

void WLXAlertQuickLongLookView::setSwipeDownToDismissEnabled(bool e) {
    swipeDownToDismissEnabled_ = e;
    if (e && !topChevron_) {
        topChevron_ = WUISAlertChevronView::create(localized("ALERT_CHEVRON_DISMISS_LABEL"), 1);
        topChevron_->setAlpha(metrics_.chevronRestAlpha);
        scrollView_->addSubview(topChevron_);
        setNeedsLayout();
    } else if (!e && topChevron_) {
        topChevron_->removeFromSuperview();
        topChevron_.reset();
    }
}

void WLXAlertQuickLongLookView::setSwipeUpToActionEnabled(bool e) {
    swipeUpToActionEnabled_ = e;
    if (e) {
        if (!bottomChevron_) {
            bottomChevron_ = WUISAlertChevronView::create({}, 0);
            bottomChevron_->setAlpha(metrics_.chevronRestAlpha);
            scrollView_->addSubview(bottomChevron_);
            setNeedsLayout();
        }
        // Runs even when the chevron already existed, so enabling again also picks up a changed
        // label.
        refreshBottomChevron();
    } else if (bottomChevron_) {
        bottomChevron_->removeFromSuperview();
        bottomChevron_.reset();
    }
}

void WLXAlertQuickLongLookView::refreshBottomChevron() {
    if (!bottomChevron_) return;
    std::optional<std::string> label;
    if (auto ds = dataSource()) label = ds->bottomChevronLabelForQuickLongLookAlertView(*this);
    // A data source that returns no value gets the localized default, whereas an empty string it
    // does return is used as it is.
    bottomChevron_->setLabel(label ? *label : localized("ALERT_CHEVRON_MORE_LABEL"));
}

void WLXAlertQuickLongLookView::setDataSource(std::weak_ptr<WLXAlertQuickLongLookViewDataSource> d) {
    dataSource_ = std::move(d);
    reloadData();
}

void WLXAlertQuickLongLookView::reloadData() {
    // Replacing subviews during a drag would change the content under the finger, so the request
    // is only noted in needsReloadAfterScrollEnd_ and the current views stay.
    if (scrolling_) {
        needsReloadAfterScrollEnd_ = true;
        return;
    }
    auto ds = dataSource();
    if (!ds) return;
    reloadIcon();
    auto title = ds->titleForQuickLongLookAlertView(*this);
    quickLookLabel_->setText(title);
    longLookLabel_->setText(title);
    auto tint = ds->tintColorForQuickLongLookAlertView(*this);
    longLookLabel_->setTextColor(tint);
    quickLookSubtitleLabel_->setText(ds->subtitleForQuickLongLookAlertView(*this));
    quickLookSubtitleLabel_->setTextColor(ds->subtitleTintColorForQuickLookAlertView(*this).value_or(tint));
    // The wrapper is made once and survives reloads. Only the client's view inside it is
    // exchanged, so the wrapper's place among the scroll view's subviews does not change.
    if (!contentView_) {
        contentView_ = ui::View::create();
        contentView_->setUserInteractionEnabled(true);
        scrollView_->addSubview(contentView_);
    }
    if (clientContentView_) clientContentView_->removeFromSuperview();
    clientContentView_ = ds->contentViewForQuickLongLookAlertView(*this);
    if (clientContentView_) {
        clientContentView_->setUserInteractionEnabled(true);
        contentView_->addSubview(clientContentView_);
    }
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    auto count = ds->numberOfButtonsForQuickLongLookAlertView(*this);
    // Buttons need both a count and a data source that answers titles; if either is missing, the
    // row stays empty because the old buttons are already gone. A single missing title gives a
    // button with empty text.
    if (count && ds->answersButtonTitleForIndex()) {
        std::shared_ptr<kestros::bundle::Bundle> bundle = kestros::bundle::Bundle::main();
        for (size_t i = 0; i < *count; ++i) {
            auto button = ui::ButtonView::create({}, ds->quickLongLookAlertViewButtonTitleForIndex(*this, i).value_or(""));
            if (bundle)
                if (auto image = ui::Image::named(kWLXAlertDialogButtonImageName, *bundle); image.ok()) {
                    auto background =
                        ui::ImageView::create((*image)->resizableWithCapInsets(kWLXAlertDialogButtonImageCapInsets));
                    // Stretched over the button with its corners kept; it must not take the button's taps.
                    background->setFrame(button->bounds());
                    background->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
                    background->setUserInteractionEnabled(false);
                    // Index 0 puts the image behind the button's other subviews, so it does not
                    // cover the title.
                    button->insertSubview(background, 0);
                }
            button->setTitleColor(ui::Color::black());
            button->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
            auto weak = weakSelf();
            // The index is captured by value, so the button keeps reporting the position it had in
            // this load. The weak pointer keeps the button, which the view owns, from owning the
            // view in turn.
            button->addAction([weak, i](ui::ButtonView&) {
                auto self = weak.lock();
                if (!self) return;
                if (auto d = self->delegate()) d->quickLongLookAlertViewDidTapButtonAtIndex(*self, i);
            });
            buttons_.push_back(button);
            scrollView_->addSubview(button);
        }
    }
    refreshBottomChevron();
    setNeedsLayout();
}

void WLXAlertQuickLongLookView::updateInterfaceAtScrollEnd() {
    // Call this once scrolling_ is false. Otherwise reloadData returns early and sets the flag
    // cleared here again.
    needsReloadAfterScrollEnd_ = false;
    reloadData();
}

// Takes one of three paths: an image view still without an image is filled or replaced by a custom
// view, an image view with an image gets the new one with a fade, and a custom view is exchanged
// for a fresh one. The end scale is then recomputed from the icon's height.
void WLXAlertQuickLongLookView::reloadIcon() {
    auto ds = dataSource();
    if (!ds) return;
    auto imageView = std::dynamic_pointer_cast<ui::ImageView>(quickLookIconView_);
    if (imageView && !imageView->image()) {
        // First load.
        if (auto image = ds->iconForQuickLongLookAlertView(*this)) {
            imageView->setImage(image);
            imageView->sizeToFit();
        } else {
            if (auto custom = ds->iconViewForQuickLongLookAlertView(*this)) {
                custom->setCenter(imageView->center());
                // Inserted next to the placeholder before that is removed, so the custom icon
                // inherits its depth among the subviews.
                scrollView_->insertSubviewAbove(custom, imageView);
                imageView->removeFromSuperview();
                quickLookIconView_ = custom;
            }
            if (auto longIcon = ds->longLookIconViewForQuickLongLookAlertView(*this)) {
                longIcon->setCenter(quickLookIconView_->center());
                scrollView_->insertSubviewBelow(longIcon, quickLookIconView_);
                // A long look icon that arrives after the transition must be visible at once,
                // since the scroll code that would fade it in no longer runs.
                longIcon->setAlpha(hasLongLookBeenPresented_ ? 1 : 0);
                longLookIconView_ = longIcon;
            }
        }
    } else if (imageView) {
        // The image is fetched now but set in a later block on the main queue. The block holds the
        // icon view weakly and does nothing if the view has gone by then.
        auto image = ds->iconForQuickLongLookAlertView(*this);
        auto weak = std::weak_ptr<ui::ImageView>(imageView);
        kestros::dispatch::Queue::main()->async([weak, image] {
            auto v = weak.lock();
            if (!v) return;
            // The old image fades out above the icon view, which shows the new one at once.
            auto superview = v->superview();
            if (superview && v->image()) {
                auto ghost = ui::ImageView::create(v->image());
                ghost->setFrame(v->frame());
                superview->insertSubviewAbove(ghost, v);
                ui::View::animate(kFadeDuration, [&] { ghost->setAlpha(0); }, [ghost](bool) { ghost->removeFromSuperview(); });
            }
            v->setImage(image);
        });
    } else {
        // Puts the fresh view at the old one's center and just below it. In the long look the
        // fresh view is scaled to the long look height, so a height of 60 with longLookIconHeight
        // 30 gives 0.5, and the two fade across. In the quick look it takes over the old alpha, so
        // a hidden icon stays hidden.
        auto crossFade = [this](const ui::ViewPtr& old, const ui::ViewPtr& fresh) {
            fresh->setCenter(old->center());
            scrollView_->insertSubviewBelow(fresh, old);
            if (hasLongLookBeenPresented_) {
                double h = fresh->bounds().size.height;
                double s = h > 0 ? metrics_.longLookIconHeight / h : 1;
                fresh->setTransform(ui::AffineTransform::scale(s, s));
                fresh->setAlpha(0);
                ui::View::animate(kFadeDuration, [&] {
                    fresh->setAlpha(1);
                    old->setAlpha(0);
                }, [old](bool) { old->removeFromSuperview(); });
            } else {
                fresh->setAlpha(old->alpha());
                old->removeFromSuperview();
            }
        };
        if (auto longIcon = ds->longLookIconViewForQuickLongLookAlertView(*this); longIcon && longLookIconView_) {
            crossFade(longLookIconView_, longIcon);
            longLookIconView_ = longIcon;
        }
        // Once the long look is up with an icon of its own, the quick look icon is no longer
        // refreshed.
        if (!hasLongLookBeenPresented_ || !longLookIconView_)
            if (auto custom = ds->iconViewForQuickLongLookAlertView(*this)) {
                crossFade(quickLookIconView_, custom);
                quickLookIconView_ = custom;
            }
    }
    // The bounds are used because a transform does not change them; the frame of a scaled icon
    // would give a wrong ratio. No icon or a zero height gives 1.
    double h = quickLookIconView_ ? quickLookIconView_->bounds().size.height : 0;
    scaleAmountForQuicklookIcon_ = h > 0 ? metrics_.longLookIconHeight / h : 1;
}

// Lays out one of two coordinate systems. Before the long look the content spans two pages and the
// long look starts at H + 1; afterwards that page has moved up by H and starts at 1. With H at 200
// the start goes from 201 to 1.
void WLXAlertQuickLongLookView::layoutSubviews() {
    View::layoutSubviews();
    const double W = bounds().size.width, H = bounds().size.height;
    double pageStart;
    if (!hasLongLookBeenPresented_) {
        scrollView_->setPagingEnabled(true);
        scrollView_->setContentInset(ui::EdgeInsets{0, 0, H, 0});
        if (quickLookIconView_) {
            // Sizing and centering are done without the transform, since measuring a scaled view
            // would mix the scale into its size. The transform is put back afterwards, and the
            // center is kept as the start point for scrollViewDidScroll.
            auto t = quickLookIconView_->transform();
            quickLookIconView_->setTransform(ui::AffineTransform::identity());
            quickLookIconView_->sizeToFit();
            quickLookIconView_->setCenter({W / 2, metrics_.quickLookIconCenterY});
            quickLookIconView_->setTransform(t);
            cachedQuicklookIconCenter_ = quickLookIconView_->center();
        }
        auto title = quickLookLabel_->sizeThatFits({W, 1e6});
        title.width = std::min(title.width, W);
        ui::Rect titleFrame{(W - title.width) / 2, metrics_.quickLookTitleBottomY - title.height, title.width, title.height};
        quickLookLabel_->setFrame(titleFrame);
        // The scroll code interpolates from this resting frame, not from the label's current one,
        // so repeated scroll events do not add up.
        cachedQuickLookLabelRect_ = titleFrame;
        // Zero lifts the line limit so that sizeThatFits measures the whole title. The height then
        // decides between one and two lines, and longLookTitleLines_ pushes the content down for
        // the second line.
        longLookLabel_->setNumberOfLines(0);
        longLookLabel_->setFrame(titleFrame);
        auto longSize = longLookLabel_->sizeThatFits({W, 1e6});
        if (longSize.height >= kLongLookTitleMaxHeight) {
            longLookLabel_->setNumberOfLines(2);
            longLookLabel_->setFrame({titleFrame.origin, {W, kLongLookTitleMaxHeight}});
            longLookTitleLines_ = 2;
        } else {
            longLookLabel_->setNumberOfLines(1);
            longLookLabel_->setFrame({titleFrame.origin, {W, longSize.height}});
            longLookTitleLines_ = 1;
        }
        auto sub = quickLookSubtitleLabel_->sizeThatFits({W, metrics_.buttonRowHeight});
        // The subtitle's height is limited to one button row, whatever the text would need.
        sub.height = std::min(sub.height, metrics_.buttonRowHeight);
        quickLookSubtitleLabel_->setFrame({(W - sub.width) / 2, titleFrame.maxY() + kSubtitleGap, sub.width, sub.height});
        pageStart = H + 1;
    } else {
        // The shift must come before the frames below are set, because they are already given in
        // the coordinates of the single page. Done afterwards, it would move them up a second
        // time.
        if (needsLayoutUpdateForLonglook_) updateLayoutForLongLook();
        pageStart = 1;
    }
    double contentTop = pageStart + kExtraTitleLineHeight * (longLookTitleLines_ - 1);
    double contentHeight = clientContentView_ ? clientContentView_->sizeThatFits({W, 1e6}).height : 0;
    if (contentView_) {
        contentView_->setFrame({0, contentTop + metrics_.headerHeight, W, contentHeight});
        if (clientContentView_) clientContentView_->setFrame({0, 0, W, contentHeight});
    }
    double rows = double(buttons_.size()) * metrics_.buttonRowHeight;
    // Short content leaves the buttons at the foot of the page, while long content pushes them
    // down. With H 200, header 60, contentTop 1 and one row of 40, content of 50 gives 60 + 1 +
    // max(50, 100) = 161, so the row ends at 201. Content of 150 gives 211.
    double rowTop = metrics_.headerHeight + contentTop + std::max(contentHeight, H - metrics_.headerHeight - rows);
    for (auto& b : buttons_) {
        b->setFrame({kButtonInsetX, rowTop + kButtonInsetY, W - 2 * kButtonInsetX, metrics_.buttonRowHeight - 2 * kButtonInsetY});
        rowTop += metrics_.buttonRowHeight;
    }
    double total = rowTop;
    // The chevrons lie just outside the content, above 0 and below its end, so they come into view
    // when the content is pulled past an edge.
    if (topChevron_) topChevron_->setCenter({W / 2, -topChevron_->bounds().size.height / 2});
    if (bottomChevron_) bottomChevron_->setCenter({W / 2, std::max(total, H) + bottomChevron_->bounds().size.height / 2});
    scrollView_->setContentSize({W, total});
    placeTimeLabel();
}

// Aligns the label to the right edge from its current text width, in this view's own coordinates,
// not the scroll view's.
void WLXAlertQuickLongLookView::placeTimeLabel() {
    auto s = timeLabel_->sizeThatFits({1e6, 1e6});
    timeLabel_->setFrame({bounds().size.width - s.width - metrics_.timeLabelRightMargin, metrics_.timeLabelTop, s.width, s.height});
}

// Drops the quick look page by moving the scroll view's subviews, its content size and its offset
// up one page. Callers set hasLongLookBeenPresented_ first, or the next layout would restore the
// two-page arrangement. It must run once per transition, since a second run would shift the views
// again.
void WLXAlertQuickLongLookView::updateLayoutForLongLook() {
    needsLayoutUpdateForLonglook_ = false;
    scrollView_->setPagingEnabled(false);
    scrollView_->setContentInset({});
    double h = scrollView_->bounds().size.height;
    // Moving the centers leaves the transforms alone, so the shrunken icon and title keep their
    // scale.
    for (auto& v : scrollView_->subviews()) v->setCenter({v->center().x, v->center().y - h});
    auto size = scrollView_->contentSize();
    scrollView_->setContentSize({size.width, std::max(0.0, size.height - h)});
    scrollView_->setContentOffset({0, 0});
    placeTimeLabel();
}

void WLXAlertQuickLongLookView::didMoveToWindow() {
    // scrollToLongLook turns interaction off until its animation ends. Entering a window turns it
    // on again, so the view does not stay deaf to touches if that end was never reported.
    if (window()) scrollView_->setUserInteractionEnabled(true);
}

// --- presenting

void WLXAlertQuickLongLookView::startSlowScrollTimer() {
    // A queued block is not taken back, so it carries the generation it was started with. If start
    // gives 1 and a drag then raises the counter to 2, the block finds a mismatch and does
    // nothing. Starting again likewise replaces the earlier timer.
    uint64_t generation = ++slowScrollGeneration_;
    slowScrollScheduled_ = true;
    auto weak = weakSelf();
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSlowScrollTimeout)), [weak, generation] {
            auto self = weak.lock();
            if (!self || !self->slowScrollScheduled_ || self->slowScrollGeneration_ != generation) return;
            self->slowScrollScheduled_ = false;
            self->slowScrollTimeoutExpired();
        });
}

void WLXAlertQuickLongLookView::stopSlowScrollTimer() {
    ++slowScrollGeneration_;
    slowScrollScheduled_ = false;
}

void WLXAlertQuickLongLookView::slowScrollTimeoutExpired() {
    // The long look may have come by another route in the meantime, and then neither the delegate
    // call nor the scroll is wanted.
    if (hasLongLookBeenPresented_) return;
    if (auto d = delegate()) d->willScrollToLongLook(*this);
    scrollToLongLook();
}

void WLXAlertQuickLongLookView::presentQuickLook(bool animated) {
    // The moves below are relative to the current centers, so a second run would carry the views
    // further up. The flag limits this to the first call.
    if (hasQuickLookBeenPresented_) return;
    hasQuickLookBeenPresented_ = true;
    startSlowScrollTimer();
    const double H = bounds().size.height;
    auto move = [this, H] {
        if (quickLookIconView_) quickLookIconView_->setCenter({quickLookIconView_->center().x, quickLookIconView_->center().y - H / 2});
        quickLookLabel_->setCenter({quickLookLabel_->center().x, quickLookLabel_->center().y - H / 4});
        quickLookSubtitleLabel_->setCenter({quickLookSubtitleLabel_->center().x, quickLookSubtitleLabel_->center().y - H / 4});
    };
    if (animated)
        ui::View::animateWithSpring(kSpringDuration, 0, kSpringDamping, 0, 0, move);
    else
        move();
}

// Marks the quick look as presented and starts the timer without moving anything. A later
// presentQuickLook then returns at once.
void WLXAlertQuickLongLookView::prepareToShowQuickLook() {
    hasQuickLookBeenPresented_ = true;
    startSlowScrollTimer();
}

std::optional<double> WLXAlertQuickLongLookView::fixedIconScale() {
    auto ds = dataSource();
    if (!ds) return std::nullopt;
    auto use = ds->useScaleFactorForQuickLookIcon();
    auto factor = ds->scaleFactorForQuickLookIcon();
    // A fixed scale applies only if the data source answers both questions and the first answer is
    // true; otherwise the caller uses its own default.
    if (use && *use && factor) return *factor;
    return std::nullopt;
}

// Style 1 raises the quick look into place, style 2 fades in the long look directly, and any other
// style does no animation and calls the completion before returning. An empty completion is
// allowed.
void WLXAlertQuickLongLookView::animateInWithDuration(double duration, uint32_t style, std::function<void()> completion) {
    auto done = [completion](bool) {
        if (completion) completion();
    };
    if (style == 1) {
        // The layout must be current first, because the offsets below are measured from the
        // resting centers. A layout pass in mid-animation would set those centers again.
        layoutIfNeeded();
        const double H = bounds().size.height;
        // The views are first put below their places without animation, then raised by the same
        // amounts. With H at 200 the icon travels 100 and the labels 50, so the icon moves faster
        // and all arrive together.
        ui::View::performWithoutAnimation([&] {
            if (quickLookIconView_) {
                double s = fixedIconScale().value_or(1);
                quickLookIconView_->setTransform(ui::AffineTransform::scale(s, s));
                quickLookIconView_->setCenter({quickLookIconView_->center().x, quickLookIconView_->center().y + H / 2});
            }
            quickLookLabel_->setCenter({quickLookLabel_->center().x, quickLookLabel_->center().y + H / 4});
            quickLookSubtitleLabel_->setCenter({quickLookSubtitleLabel_->center().x, quickLookSubtitleLabel_->center().y + H / 4});
        });
        ui::View::animateWithSpring(duration, 0, kSpringDamping, 0, 0, [&] {
            if (quickLookIconView_) quickLookIconView_->setCenter({quickLookIconView_->center().x, quickLookIconView_->center().y - H / 2});
            quickLookLabel_->setCenter({quickLookLabel_->center().x, quickLookLabel_->center().y - H / 4});
            quickLookSubtitleLabel_->setCenter({quickLookSubtitleLabel_->center().x, quickLookSubtitleLabel_->center().y - H / 4});
        }, done);
        return;
    }
    if (style == 2) {
        // The long look state is entered and laid out first so that the centers and frame read
        // next are the final ones. The views are then displaced down by 35, 48 and 52 points and
        // settle back while the whole view fades in.
        presentLongLook();
        layoutIfNeeded();
        auto titleCenter = longLookLabel_->center();
        auto iconCenter = quickLookIconView_ ? quickLookIconView_->center() : ui::Point{};
        auto contentFrame = contentView_ ? contentView_->frame() : ui::Rect{};
        ui::View::performWithoutAnimation([&] {
            setAlpha(0);
            longLookLabel_->setCenter({titleCenter.x, titleCenter.y + kLongLookTitleOffset});
            if (quickLookIconView_) quickLookIconView_->setCenter({iconCenter.x, iconCenter.y + kLongLookIconOffset});
            if (contentView_) contentView_->setFrame(contentFrame.offsetBy(0, kLongLookContentOffset));
            backgroundView_->setBackgroundColor(ui::Color::black());
        });
        ui::View::animateWithSpring(duration, 0, kSpringDamping, 0, 0, [&] {
            setAlpha(1);
            longLookLabel_->setCenter(titleCenter);
            if (contentView_) contentView_->setFrame(contentFrame);
            if (quickLookIconView_) quickLookIconView_->setCenter(iconCenter);
        }, done);
        return;
    }
    if (completion) completion();
}

// Jumps to the long look without an animated scroll and without calling the delegate itself. The
// timer is stopped so that it cannot start a scroll afterwards.
void WLXAlertQuickLongLookView::presentLongLook() {
    layoutIfNeeded();
    for (auto& v : std::vector<ui::ViewPtr>{quickLookIconView_, quickLookLabel_, quickLookSubtitleLabel_}) {
        if (!v) continue;
        v->setTransform(ui::AffineTransform::identity());
        v->setAlpha(1);
    }
    timeLabel_->setAlpha(1);
    hasQuickLookBeenPresented_ = true;
    stopSlowScrollTimer();
    // Set while hasLongLookBeenPresented_ is still false, so a scroll callback it raises still
    // takes the transition path and places the views. With a height of 200, p is 199 / 200 =
    // 0.995, which falls short of the p == 1 case that informs the delegate.
    scrollView_->setContentOffset({0, scrollView_->bounds().size.height - 1});
    hasLongLookBeenPresented_ = true;
    percentLongLookPresented_ = 1;
}

void WLXAlertQuickLongLookView::scrollToLongLook() {
    stopSlowScrollTimer();
    if (hasLongLookBeenPresented_) return;
    // Both flags are set before the scroll starts because the scroll callbacks read them. The
    // first leg runs past the target and scrollViewDidEndScrollingAnimation starts the way back:
    // with height 200 and kScrollOvershoot 10, the offset goes to 209 and then to 199. Touches
    // stay off until the second leg ends.
    isAnimatingToLongLook_ = true;
    isScrollingBeyondVisible_ = true;
    scrollView_->setContentOffset({0, scrollView_->bounds().size.height - 1 + kScrollOvershoot}, true);
    scrollView_->setUserInteractionEnabled(false);
}

void WLXAlertQuickLongLookView::didTapScrollView() {
    // In the quick look a tap means expand, and the delegate hears of it before the scroll begins.
    // Only in the long look does a tap reach the delegate as a tap; didTapIcon follows the same
    // rule.
    if (!hasLongLookBeenPresented_) {
        if (auto d = delegate()) d->willScrollToLongLook(*this);
        scrollToLongLook();
        return;
    }
    if (auto d = delegate()) d->didTapInQuickLongLookAlertView(*this);
}

void WLXAlertQuickLongLookView::didTapIcon() {
    if (!hasLongLookBeenPresented_) {
        if (auto d = delegate()) d->willScrollToLongLook(*this);
        scrollToLongLook();
        return;
    }
    if (auto d = delegate()) d->didTapIconInQuickLongLookAlertView(*this);
}

// --- scrolling

bool WLXAlertQuickLongLookView::pastTopThreshold(double y) const {
    // The threshold is a share of the visible height. With actionThreshold 0.2 and height 200, y
    // must be below -40; exactly -40 is not past.
    return y < -metrics_.actionThreshold * scrollView_->bounds().size.height;
}

bool WLXAlertQuickLongLookView::pastBottomThreshold(double y) const {
    double h = scrollView_->bounds().size.height;
    // Measured from the lowest resting offset, contentSize minus h. With actionThreshold 0.2, h
    // 200 and content 500, y must exceed 40 + 300 = 340. layoutSubviews keeps the content taller
    // than a page, so this is false at rest.
    return y > metrics_.actionThreshold * h + scrollView_->contentSize().height - h;
}

bool WLXAlertQuickLongLookView::isTouchTracking() const {
    // An override, when set, wins over the scroll view's own tracking state, even if it is false.
    return trackingOverride_ ? *trackingOverride_ : scrollView_->isTracking();
}

void WLXAlertQuickLongLookView::scrollViewDidScroll(ui::ScrollView& s) {
    const double y = s.contentOffset().y;
    const double h = s.bounds().size.height;
    if (!hasLongLookBeenPresented_ && y > 0 && h > 0) {
        double p = std::max(0.0, y / h);
        percentLongLookPresented_ = p;
        // On the outward leg of an animated scroll, reaching exactly one page is ignored, because
        // switching the layout there would reset the offset in mid-flight. On the way back, or in
        // a drag, it completes the transition.
        if (p == 1 && (!isAnimatingToLongLook_ || isScrollingFromBeyondVisible_)) {
            hasLongLookBeenPresented_ = true;
            needsLayoutUpdateForLonglook_ = true;
            // The layout is only requested here, so the code below can still place the views at
            // their end positions for p = 1 before the page shift moves them.
            setNeedsLayout();
            if (auto d = delegate()) d->didPresentLongLookInQuickLongLookAlertView(*this);
        }
        // p can exceed 1 while the scroll overshoots; q is clamped so the icon and title stop at
        // their targets. With q 0.5, a cached y of 50 and a target of 220 give 220 + 0.5 * (50 -
        // 220) = 135.
        double q = 1 - std::min(p, 1.0);
        auto fixed = fixedIconScale();
        double iconScale = fixed ? *fixed - p : scaleAmountForQuicklookIcon_ + (1 - p) * (1 - scaleAmountForQuicklookIcon_);
        // The targets lie on the second page, hence the added h, which updateLayoutForLongLook
        // later takes away again.
        ui::Point iconTarget{metrics_.longLookIconCenterX, h + metrics_.longLookIconCenterY};
        ui::Point iconCenter{iconTarget.x + q * (cachedQuicklookIconCenter_.x - iconTarget.x),
                             iconTarget.y + q * (cachedQuicklookIconCenter_.y - iconTarget.y)};
        // Both icons get the same scale and center, so their cross-fade looks like a single icon
        // changing.
        for (auto& v : {quickLookIconView_, longLookIconView_}) {
            if (!v) continue;
            v->setTransform(ui::AffineTransform::scale(iconScale, iconScale));
            v->setCenter(iconCenter);
        }
        ui::Point titleTarget{metrics_.longLookTitleX, h + metrics_.longLookTitleY};
        ui::Point titleOrigin{titleTarget.x + q * (cachedQuickLookLabelRect_.origin.x - titleTarget.x),
                              titleTarget.y + q * (cachedQuickLookLabelRect_.origin.y - titleTarget.y)};
        // The frame has to be set under the identity transform, as setting it on a scaled label
        // would change the label's bounds. The new scale is applied further down, after the frame.
        quickLookLabel_->setTransform(ui::AffineTransform::identity());
        quickLookLabel_->setFrame({titleOrigin, cachedQuickLookLabelRect_.size});
        longLookLabel_->setFrame({titleTarget, longLookLabel_->frame().size});
        // The titles finish their cross-fade halfway: p = 0.25 gives 0.5 and p = 0.5 gives 1. The
        // subtitle goes sooner and is gone at p = 0.1.
        double a = std::min(2 * p, 1.0);
        quickLookLabel_->setAlpha(1 - a);
        longLookLabel_->setAlpha(a);
        double titleScale = scaleAmountForQuicklookLabel_ + (1 - p) * (1 - scaleAmountForQuicklookLabel_);
        quickLookLabel_->setTransform(ui::AffineTransform::scale(titleScale, titleScale));
        quickLookSubtitleLabel_->setAlpha(p > 0.1 ? 0 : 1 - 10 * p);
        timeLabel_->setAlpha(std::min(p, 1.0));
        // The quick look icon fades only if there is a long look icon to replace it. Without one
        // it stays opaque and merely shrinks into the header.
        if (longLookIconView_) {
            longLookIconView_->setAlpha(p);
            if (quickLookIconView_) quickLookIconView_->setAlpha(1 - p);
        }
    }
    auto chevron = [&](const std::shared_ptr<WUISAlertChevronView>& c, bool past) {
        if (!c) return;
        // Acts only when the threshold is crossed in either direction, so the many scroll events
        // in between do not set the chevron again.
        if (past && c->isFlat()) {
            c->setFlat(false);
            c->setAlpha(1);
        } else if (!past && !c->isFlat()) {
            c->setFlat(true);
            c->setAlpha(metrics_.chevronRestAlpha);
        }
    };
    if (swipeDownToDismissEnabled_) chevron(topChevron_, pastTopThreshold(y));
    if (swipeUpToActionEnabled_) chevron(bottomChevron_, pastBottomThreshold(y));
    if (hasLongLookBeenPresented_) {
        // The gap between the time and the title sets how fast the time fades as the content moves
        // either way. With a gap of 20, y = 5 gives 0.75 and y = 20 gives 0. A gap of zero or less
        // hides the label and avoids the division.
        double d = quickLookLabel_->frame().minY() - timeLabel_->frame().maxY();
        double alpha = (d <= 0 || y > d || y < -d) ? 0 : 1 - std::abs(y) / d;
        timeLabel_->setAlpha(alpha);
        if (scrolling_ && swipeUpToActionEnabled_) {
            bool past = pastBottomThreshold(y);
            // The delegate hears of a change of side and not of each scroll event. scrolling_
            // restricts this to scrolls that began with a drag.
            if (past != hasDraggedPastBottomThreshold_) {
                hasDraggedPastBottomThreshold_ = past;
                if (auto dl = delegate()) dl->quickLongLookAlertViewDidDragPastBottomThreshold(*this, past);
            }
        }
    }
}

void WLXAlertQuickLongLookView::scrollViewWillBeginDragging(ui::ScrollView&) {
    // Once the wearer drags, the timer must not start a scroll of its own. The paused time label
    // and scrolling_ are set back in handleScrollEnd.
    stopSlowScrollTimer();
    timeLabel_->pauseLiveUpdating();
    scrolling_ = true;
    hasDraggedPastBottomThreshold_ = false;
}

void WLXAlertQuickLongLookView::scrollViewWillEndDragging(ui::ScrollView& s, ui::Point, ui::Point& target) {
    const double y = s.contentOffset().y;
    if (swipeDownToDismissEnabled_ && isTouchTracking() && pastTopThreshold(y)) {
        // Lets the content glide a full page down and stay there. Without the extra top inset the
        // scroll view would spring back to 0, and with paging on it would choose its own stopping
        // point.
        s.setPagingEnabled(false);
        auto inset = s.contentInset();
        inset.top += s.bounds().size.height;
        s.setContentInset(inset);
        target.y = -s.bounds().size.height;
    }
    if (hasLongLookBeenPresented_ && swipeUpToActionEnabled_) {
        if (pastBottomThreshold(y)) {
            // Making the current offset the target stops the content from coasting on while the
            // action runs.
            target = s.contentOffset();
            runSwipeUpAction();
        } else if (hasDraggedPastBottomThreshold_) {
            if (auto d = delegate()) d->quickLongLookAlertViewDidDragPastBottomThreshold(*this, false);
        }
        hasDraggedPastBottomThreshold_ = false;
    }
}

void WLXAlertQuickLongLookView::runSwipeUpAction() {
    auto d = delegate();
    if (!d || !d->answersDidSwipeUpLongLookAlertView()) return;
    d->didSwipeUpLongLookAlertView(*this);
    // Stops handleScrollEnd from running the action again for the same drag. It stays false when
    // the delegate does not answer the action.
    invokedSwipeUpAction_ = true;
    if (auto c = bottomChevron_) ui::View::animate(kFadeDuration, [&] { c->setAlpha(0); });
}

void WLXAlertQuickLongLookView::scrollViewDidEndDragging(ui::ScrollView& s, bool willDecelerate) {
    // A drag that coasts on is finished by scrollViewDidEndDecelerating instead, so
    // handleScrollEnd runs once for it.
    if (!willDecelerate) handleScrollEnd(s);
}

void WLXAlertQuickLongLookView::scrollViewDidEndDecelerating(ui::ScrollView& s) { handleScrollEnd(s); }

void WLXAlertQuickLongLookView::handleScrollEnd(ui::ScrollView& s) {
    const double y = s.contentOffset().y;
    const double h = s.bounds().size.height;
    // scrollViewDidScroll completes the transition only at exactly one page. With a height of 200,
    // a drag reported at 190 and then 205 skips it, so it is completed here, with the page shift
    // made at once.
    if (!hasLongLookBeenPresented_ && y >= h) {
        hasLongLookBeenPresented_ = true;
        updateLayoutForLongLook();
        if (auto d = delegate()) d->didPresentLongLookInQuickLongLookAlertView(*this);
    } else {
        if (pastTopThreshold(y) && swipeDownToDismissEnabled_) {
            // The flag passed along tells the delegate whether the long look had been seen before
            // the alert was dismissed.
            if (auto d = delegate()) d->didDismissQuickLongLookAlertView(*this, hasLongLookBeenPresented_);
            if (auto c = topChevron_) ui::View::animate(kFadeDuration, [&] { c->setAlpha(0); });
        }
        if (hasLongLookBeenPresented_ && swipeUpToActionEnabled_ && !invokedSwipeUpAction_ && pastBottomThreshold(y))
            runSwipeUpAction();
        if (auto d = delegate()) d->quickLongLookAlertViewDidEndScrollingWithContentOffset(*this, y);
    }
    timeLabel_->resumeLiveUpdating();
    scrolling_ = false;
    // Cleared last, because the swipe-up test above needs the value left by
    // scrollViewWillEndDragging.
    invokedSwipeUpAction_ = false;
}

void WLXAlertQuickLongLookView::scrollViewDidEndScrollingAnimation(ui::ScrollView& s) {
    // Other animated scrolls, such as scrollToBottom, end here too and are ignored.
    if (!isAnimatingToLongLook_) return;
    const double h = s.bounds().size.height;
    // End of the outward leg: the flags change before the second scroll starts, so
    // scrollViewDidScroll may now accept p == 1. The end of that second scroll comes back here and
    // falls through to the cleanup.
    if (isScrollingBeyondVisible_) {
        isScrollingBeyondVisible_ = false;
        isScrollingFromBeyondVisible_ = true;
        s.setContentOffset({0, h - 1}, true);
        return;
    }
    isAnimatingToLongLook_ = false;
    isScrollingBeyondVisible_ = false;
    isScrollingFromBeyondVisible_ = false;
    s.setUserInteractionEnabled(true);
    percentLongLookPresented_ = 1;
    // The way back may have passed exactly one page and completed the transition already. The test
    // keeps the delegate from being told twice.
    if (!hasLongLookBeenPresented_) {
        hasLongLookBeenPresented_ = true;
        needsLayoutUpdateForLonglook_ = true;
        setNeedsLayout();
        if (auto d = delegate()) d->didPresentLongLookInQuickLongLookAlertView(*this);
    }
}

void WLXAlertQuickLongLookView::scrollToTop(bool animated) {
    scrollView_->setContentOffset({0, 0}, animated);
    // Removes the extra top inset that a dismissing drag leaves behind, and the loop restores the
    // chevrons that the dismissal or the swipe-up action faded out.
    scrollView_->setContentInset({});
    for (auto& c : {topChevron_, bottomChevron_})
        if (c) c->setAlpha(metrics_.chevronRestAlpha);
}

void WLXAlertQuickLongLookView::scrollToBottom(bool animated) {
    // Content shorter than the view would give a negative offset, so the bottom is then 0.
    double y = std::max(scrollView_->contentSize().height - scrollView_->bounds().size.height, 0.0);
    scrollView_->setContentOffset({0, y}, animated);
}

void WLXAlertQuickLongLookView::scrollToContentOffset(double y, bool animated) {
    // Before the long look the offsets still count the quick look page, so a caller's long look
    // offset would land in the wrong place; such calls are dropped.
    if (!hasLongLookBeenPresented_) return;
    scrollView_->setContentOffset({0, y}, animated);
}

}  // namespace whirlex
