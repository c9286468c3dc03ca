#pragma once

// The content of an alert that shows a title, a message and an optional image in two stages: the
// short look (the header alone) and the long look (header, scrollable content and action menu).
// The alert view controller that owns it moves it from one stage to the other and runs its
// dismissal animations; the page reports the wearer's gestures to its delegate. Its view is a
// vertical scroll view holding the header, the content and the menu; pulling the content down
// past the swipe-to-dismiss threshold and letting go asks the delegate to dismiss.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXQuickLongLookViewController : public kestros::ui::ViewController,
                                       public WUISAlertHeaderViewDelegate,
                                       public kestros::ui::ScrollViewDelegate,
                                       public WUISBulletinQuickLongLook {
public:
    static std::shared_ptr<WLXQuickLongLookViewController> create(std::string title, std::string message,
                                                                   kestros::ui::ImagePtr attachment);
    ~WLXQuickLongLookViewController() override;

    // Class-wide: the chevron's label ("ALERT_CHEVRON_DISMISS_LABEL" of the "Alerts" table, empty
    // by default) and the inset of the menu's cell backgrounds.
    static const std::string& chevronLabel();
    static double menuCellInset();
    static int64_t headerStyleForPresentationMode(int mode) { return mode == 1 ? 1 : 0; }
    static int presentationModeForHeaderStyle(int64_t style) { return style == 1 ? 1 : 0; }

    const std::string& alertTitle() const { return alertTitle_; }
    void setAlertTitle(std::string title);
    const std::string& message() const { return message_; }
    void setMessage(std::string message);
    const kestros::ui::ImagePtr& attachment() const { return attachment_; }
    void setAttachment(kestros::ui::ImagePtr attachment);

    std::shared_ptr<WUISAlertHeaderViewDataSource> headerDataSource() const { return headerDataSource_.lock(); }
    void setHeaderDataSource(std::weak_ptr<WUISAlertHeaderViewDataSource> dataSource);
    std::shared_ptr<WUISBulletinQuickLongLookDelegate> delegate() const { return delegate_.lock(); }

    const WUISBulletinActionMenuPtr& menu() const { return menu_; }
    void setMenu(WUISBulletinActionMenuPtr m) { menu_ = std::move(m); }
    // Swaps the menu's table view in the page when it is loaded.
    void setActionMenu(WUISBulletinActionMenuPtr menu);
    const std::shared_ptr<WUISAlertLongLookContentView>& contentView() const { return contentView_; }
    void setContentView(std::shared_ptr<WUISAlertLongLookContentView> v) { contentView_ = std::move(v); }
    const std::shared_ptr<WUISAlertHeaderView>& header() const { return header_; }
    void setHeader(std::shared_ptr<WUISAlertHeaderView> h) { header_ = std::move(h); }
    const std::shared_ptr<WUISAlertChevronView>& topChevron() const { return topChevron_; }
    void setTopChevron(std::shared_ptr<WUISAlertChevronView> c) { topChevron_ = std::move(c); }
    const std::shared_ptr<WUISCrownScrollView>& scrollView() const { return scrollView_; }
    void setScrollView(std::shared_ptr<WUISCrownScrollView> s) { scrollView_ = std::move(s); }

    // --- quick and long look ---
    void setQuickLongLookDelegate(std::weak_ptr<WUISBulletinQuickLongLookDelegate> delegate) override;
    void setPresentationMode(int mode) override;
    int presentationMode() const override;
    void animateInQuickLookWithDuration(double duration, std::function<void(bool)> completion) override;
    void animateInLongLookWithDuration(double duration, std::function<void(bool)> completion) override;
    void animateToLongLookIfReadyWithCompletion(std::function<void(bool)> completion) override;
    void animateDismissLongLookWithCompletion(std::function<void()> completion) override;
    bool implementsAnimateSlideDownDismissLongLook() const override { return true; }
    void animateSlideDownDismissLongLookWithCompletion(std::function<void()> completion) override;

    // --- view ---
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    // Runs whenever the scroll view lays out, and from setPresentationMode.
    void viewDidLayoutSubviews();
    std::string className() const override { return "WLXQuickLongLookViewController"; }

    // --- header and scroll view delegates ---
    void didTapIconInHeaderView(WUISAlertHeaderView& header) override;
    void scrollViewDidScroll(kestros::ui::ScrollView& s) override;
    void scrollViewWillBeginDragging(kestros::ui::ScrollView& s) override;
    void scrollViewWillEndDragging(kestros::ui::ScrollView& s, kestros::ui::Point velocity,
                                   kestros::ui::Point& targetContentOffset) override;
    void scrollViewDidEndDragging(kestros::ui::ScrollView& s, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView& s) override;

    WLXQuickLongLookViewController(std::string title, std::string message, kestros::ui::ImagePtr attachment)
        : alertTitle_(std::move(title)), message_(std::move(message)), attachment_(std::move(attachment)) {}

private:
    static void initialize();
    std::shared_ptr<WLXQuickLongLookViewController> self();
    bool scrollViewPastTopThreshold(const kestros::ui::ScrollView& s) const;
    bool draggedPastTopThreshold() const;
    void handleScrollDidEnd(kestros::ui::ScrollView& s);
    void updateHeaderFrame();
    void addContentViewIfNeeded();
    // The content view and the menu's table view shifted down by dy (0: in place).
    void shiftContent(double dy);
    void finishLongLook(bool finished, const std::function<void(bool)>& completion);

    std::string alertTitle_;
    std::string message_;
    kestros::ui::ImagePtr attachment_;
    std::weak_ptr<WUISAlertHeaderViewDataSource> headerDataSource_;
    std::weak_ptr<WUISBulletinQuickLongLookDelegate> delegate_;
    WUISBulletinActionMenuPtr menu_;
    std::shared_ptr<WUISAlertLongLookContentView> contentView_;
    std::shared_ptr<WUISAlertHeaderView> header_;
    std::shared_ptr<WUISAlertChevronView> topChevron_;
    std::shared_ptr<WUISCrownScrollView> scrollView_;
    // The crown indicator was turned off once the content was pulled down.
    bool crownIndicatorOff_ = false;
};

}  // namespace whirlex
