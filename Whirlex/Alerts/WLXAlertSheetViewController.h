#pragma once

// The shell's full-screen action sheet: an optional title and message at the top and one row per
// action below them, over the alert background, slid in from the bottom of the screen with a
// spring and out the same way. A tapped row runs its item's handler and tells the delegate; the
// sheet never dismisses anything itself, its owner decides. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXUIAlertControllerAlert.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXAlertSheetViewController;

// Posted by the platform when the user's preferred text size changes.
inline constexpr const char* kWLXContentSizeCategoryDidChangeNotification = "VUKContentSizeCategoryDidChangeNotification";
inline constexpr const char* kWLXActionSheetItemCellIdentifier = "ActionSheetItemCellIdentifier";

class WLXAlertSheetViewControllerDelegate {
public:
    virtual ~WLXAlertSheetViewControllerDelegate() = default;
    virtual void actionSheetControllerWillTapActionAtIndexPath(WLXAlertSheetViewController&, kestros::ui::IndexPath) {}
    virtual void actionSheetControllerDidTapActionAtIndexPath(WLXAlertSheetViewController&, kestros::ui::IndexPath) {}
};

// Layout and animation values, chosen once per process by the device variant.
struct WLXAlertSheetMetrics {
    double springDuration = 0.91;
    double springDamping = 40;
    double springMass = 2;
    double springStiffness = 300;
    double springInitialVelocity = 0;
    double backgroundFadeDuration = 0.25;
    double backgroundFadeDelay = 0;
    double backgroundShownAlpha = 1;
    double headerMargin = 12;
    double labelInset = 1;
    double labelFontSize = 16;
    double labelLineSpacing = 18;
    double rowExtraHeight = 4;
    // The toolkit's leading for the body text, from the variant's base.
    double bodyLeading = 40;
    static const WLXAlertSheetMetrics& current();
    static WLXAlertSheetMetrics forVariant(int variant);
};

class WLXAlertSheetViewController : public kestros::ui::ViewController,
                                    public kestros::ui::TableViewDataSource,
                                    public kestros::ui::TableViewDelegate {
public:
    using Items = std::vector<kestros::ui::VUKActionSheetItemPtr>;

    static std::shared_ptr<WLXAlertSheetViewController> alertSheetControllerWithActions(Items actions, std::string message);
    static std::shared_ptr<WLXAlertSheetViewController> alertSheetControllerWithActions(Items actions, std::string title,
                                                                                        std::string message);
    static std::shared_ptr<WLXAlertSheetViewController> alertSheetControllerWithActions(
        Items actions, std::string title, std::string message,
        std::optional<kestros::ui::AttributedString> attributedMessage);
    // Each alert action becomes a row whose tap runs the action's handler.
    static std::shared_ptr<WLXAlertSheetViewController> alertSheetControllerWithActions(
        const std::vector<WLXUIAlertActionPtr>& actions, std::string title, std::string message);

    WLXAlertSheetViewController();
    ~WLXAlertSheetViewController() override;

    // A value equal to the current one changes nothing; otherwise a loaded view lays out again.
    void setSheetTitle(std::string title);
    const std::string& sheetTitle() const { return title(); }
    void setMessage(std::string message);
    const std::string& message() const { return message_; }
    void setAttributedMessage(std::optional<kestros::ui::AttributedString> message);
    const std::optional<kestros::ui::AttributedString>& attributedMessage() const { return attributedMessage_; }
    void setActions(Items actions);
    const Items& actions() const { return actions_; }
    void setDelegate(std::weak_ptr<WLXAlertSheetViewControllerDelegate> d) { delegate_ = std::move(d); }

    // The completion (kept until its animation stops, finished or not) runs once.
    void animatePresentationWithCompletion(std::function<void()> completion);
    void animateDismissalWithCompletion(std::function<void()> completion);
    double animationDurationForPresentation() const { return WLXAlertSheetMetrics::current().springDuration; }
    double animationDurationForDismissal() const { return WLXAlertSheetMetrics::current().springDuration; }
    void reloadActionSheet();

    const std::shared_ptr<kestros::ui::WUISAlertBackgroundView>& backgroundView() const { return backgroundView_; }
    const kestros::ui::ViewPtr& contentView() const { return contentView_; }
    const std::shared_ptr<kestros::ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<kestros::ui::Label>& messageLabel() const { return messageLabel_; }
    std::optional<kestros::ui::IndexPath> lastSelectedIndexPath() const { return lastSelectedIndexPath_; }
    // The header of the actions: it fills the screen above them when they fit.
    double headerHeight() const;
    // The view of the action's row, when the table shows it.
    kestros::ui::ViewPtr buttonForActionAtIndex(size_t index) const;
    // What a tap on the action's row does (selection and handler).
    void tapActionAtIndex(size_t index);

    void viewDidLoad() override;
    void viewWillLayoutSubviews();
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    std::string className() const override { return "WLXAlertSheetViewController"; }

    // The table: row 0 is the header, the actions follow.
    int numberOfRows(kestros::ui::TableView&, int section) override;
    kestros::ui::TableViewCellPtr cellForRow(kestros::ui::TableView&, kestros::ui::IndexPath p) override;
    double heightForRow(kestros::ui::TableView&, kestros::ui::IndexPath p) override;
    std::optional<kestros::ui::IndexPath> willSelectRow(kestros::ui::TableView&, kestros::ui::IndexPath p) override;
    void didSelectRow(kestros::ui::TableView&, kestros::ui::IndexPath p) override;
    void didDeselectRow(kestros::ui::TableView&, kestros::ui::IndexPath p) override;

private:
    void animationDidStop(const std::string& key);
    void slide(const char* key, bool in);
    void refreshLabels();
    void layoutLabels();
    kestros::ui::ViewPtr makeHeaderView() const;

    std::string message_;
    std::optional<kestros::ui::AttributedString> attributedMessage_;
    Items actions_;
    std::weak_ptr<WLXAlertSheetViewControllerDelegate> delegate_;
    std::shared_ptr<kestros::ui::WUISAlertBackgroundView> backgroundView_;
    kestros::ui::ViewPtr contentView_;
    std::function<void()> presentationCompletionHandler_, dismissalCompletionHandler_;
    std::shared_ptr<kestros::ui::TableView> tableView_;
    std::optional<kestros::ui::IndexPath> lastSelectedIndexPath_;
    std::shared_ptr<kestros::ui::Label> titleLabel_, messageLabel_;
    kestros::notify::ObserverToken sizeObserver_{};
    bool layingOut_ = false;
};

}  // namespace whirlex
