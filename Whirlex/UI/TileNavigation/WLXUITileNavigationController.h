#pragma once

// The home tile: one vertical paging scroll view of three pages, the notification list on top,
// the clock face in the middle and the glances below. Children's appearance follows how much of
// their page shows; the clock view lives behind the scroll view.

#include <memory>
#include <string>
#include <vector>

#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ScrollView.h"

namespace whirlex {

inline constexpr float kWLXTileEpsilon = 1.1920929e-7f;
inline constexpr const char* kWLXCalendarGlanceBundleIdentifier = "com.quillon.PeltoCalendarGlancePlugin";

// Stand-ins of the clock face, the notification list and the glance switcher that the tile pages.
class WLXTilePageViewController : public kestros::ui::ViewController {
public:
    WLXTilePageViewController(std::string name, std::string title, kestros::ui::Color background)
        : name_(std::move(name)), title_(std::move(title)), background_(background) {}
    void loadView() override;
    std::string className() const override { return name_; }
    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return label_; }

private:
    std::string name_, title_;
    kestros::ui::Color background_;
    std::shared_ptr<kestros::ui::Label> label_;
};

class WLXGlanceSwitcherPlaceholder : public WLXTilePageViewController {
public:
    WLXGlanceSwitcherPlaceholder();
    std::vector<std::string> glanceBundleIdentifiers{"com.quillon.NowPlayingGlance", kWLXCalendarGlanceBundleIdentifier};
    size_t currentGlanceIndex = 0;
    // 0x7FFFFFFF when absent.
    size_t indexOfGlanceWithBundleIdentifier(const std::string& id) const;
    void scrollToGlanceAtIndex(size_t i);
};

class WLXUITileNavigationController : public WLXNavigableViewController, public kestros::ui::ScrollViewDelegate {
public:
    static std::shared_ptr<WLXUITileNavigationController> create();
    WLXUITileNavigationController();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    std::string className() const override { return "WLXUITileNavigationController"; }

    // Pages.
    double pageHeight() const;
    void scrollToNotificationCenterAnimated(bool animated);
    void scrollToClockAnimated(bool animated);
    void scrollToGlancesAnimated(bool animated);
    void scrollToContentOffset(kestros::ui::Point p, bool animated);
    bool isNotificationCenterVisible() const;
    bool isClockVisible() const;
    bool isGlanceVisible() const;
    bool isClockPartiallyVisible() const;
    kestros::ui::ViewControllerPtr visibleViewController() const;

    // Navigation.
    bool canHandleNavigationRequest(const WLXNavigationRequestPtr& request) override;
    kestros::scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request) override;
    void handleNavigationRequest(const WLXNavigationRequestPtr& request) override;
    bool handleButton(uint32_t buttons, int eventType);

    std::string getClockFaceName() const { return "Utility"; }
    std::string getCurrentGlanceName() const;

    // Scroll view delegate.
    void scrollViewDidScroll(kestros::ui::ScrollView& s) override;
    void scrollViewDidEndScrollingAnimation(kestros::ui::ScrollView&) override { scrollViewDidStop(); }
    void scrollViewDidEndDecelerating(kestros::ui::ScrollView&) override { scrollViewDidStop(); }
    void scrollViewDidEndDragging(kestros::ui::ScrollView&, bool willDecelerate) override {
        if (!willDecelerate) scrollViewDidStop();
    }

    const std::shared_ptr<WLXTilePageViewController>& clockViewController() const { return clock_; }
    const std::shared_ptr<WLXTilePageViewController>& notificationsViewController() const { return list_; }
    const std::shared_ptr<WLXGlanceSwitcherPlaceholder>& glanceViewController() const { return glances_; }
    const std::shared_ptr<kestros::ui::ScrollView>& scrollView() const { return scroll_; }

    static constexpr double kChevronContainerHeight = 16;
    // Every gesture recogniser of the tile's views.
    void setGesturesEnabled(bool enabled);
    // The tile navigation service for other processes.
    void startService();

private:
    double offsetY() const;
    void scrollViewDidStop();
    void updateNotificationCenterVisibility();
    void updateGlancesVisibility();
    void updateClockVisibility();
    static void applyAppearance(const kestros::ui::ViewControllerPtr& vc, double visible);

    std::shared_ptr<WLXTilePageViewController> clock_, list_;
    std::shared_ptr<WLXGlanceSwitcherPlaceholder> glances_;
    std::shared_ptr<kestros::ui::ScrollView> scroll_;
    std::shared_ptr<class WLXTileNavigationService> service_;
};

}  // namespace whirlex
