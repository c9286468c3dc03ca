/*
 * Declares the dialog controller, the two interfaces it talks to and its root view. reloadData
 * pulls views or texts from the data source, didTapButton and the layout steps call the delegate,
 * and the root view passes touches on through notifyDelegateOfTrailmark. The controller refers to
 * the data source, the delegate and the views it builds weakly, so whoever sets a data source or
 * delegate must keep it alive. Set both before displayAlert, which reads the data source at once.
 */
#pragma once

// A reusable full-screen dialog: a header, a content block and a column of buttons, stacked in a
// crown-scrollable view over a dimmed alert background, zooming in and out. What it shows comes
// from a data source, what the user does goes to a delegate; either may give ready-made views or
// only texts, colours and fonts, which the dialog turns into labels and buttons of its own. Which
// methods the data source and the delegate answer is recorded when they are set. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/AlertServices.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXAlertDialogViewController;

inline constexpr double kWLXAlertDialogButtonHeight = 37.5;
// Distance from the top of one button to the next, leaving 2 between buttons of 37.5; three
// buttons start at 0, 39.5 and 79.
inline constexpr double kWLXAlertDialogButtonPitch = 39.5;
inline constexpr double kWLXAlertDialogGapAboveButtons = 4;
inline constexpr double kWLXAlertDialogZoomSeconds = 0.27;
inline constexpr const char* kWLXAlertDialogButtonImageName = "NotificationQuicklook_FC2_button";
// The picture's rounded ends, kept as drawn when it stretches over a button of any size.
inline constexpr kestros::ui::EdgeInsets kWLXAlertDialogButtonImageCapInsets{11, 11, 11, 11};

// Every method is optional: respondsTo says which ones the object answers.
class WLXAlertDialogViewControllerDataSource {
public:
    // The values index the flag array in the controller, and kMethodCount gives its size, so a new
    // method belongs before it.
    enum Method {
        kHeaderView, kHeaderText, kHeaderTextTintColor, kHeaderFont,
        kContentView, kContentText, kContentTintTextColor, kContentFont,
        kNumberOfButtons, kButtonView, kButtonText, kButtonTextTintColor, kButtonFont,
        kMethodCount
    };
    virtual ~WLXAlertDialogViewControllerDataSource() = default;
    // Overriding a method is not enough: unless this also returns true for its value, the dialog
    // never calls it.
    virtual bool respondsTo(Method) const { return false; }
    virtual kestros::ui::ViewPtr headerViewForDialogView(WLXAlertDialogViewController&) { return nullptr; }
    virtual std::string headerTextForDialogView(WLXAlertDialogViewController&) { return {}; }
    virtual kestros::ui::Color headerTextTintColorForDialogView(WLXAlertDialogViewController&) { return kestros::ui::Color::whiteColor(); }
    // This default counts when respondsTo claims the method without an override; when it is not
    // claimed, the dialog keeps the font it chose itself, 15 or 16 by device.
    virtual kestros::ui::Font headerFontForDialogView(WLXAlertDialogViewController&) { return kestros::ui::Font::system(15); }
    virtual kestros::ui::ViewPtr contentViewForDialogView(WLXAlertDialogViewController&) { return nullptr; }
    virtual std::string contentTextForDialogView(WLXAlertDialogViewController&) { return {}; }
    virtual kestros::ui::Color contentTintTextColorForDialogView(WLXAlertDialogViewController&) { return kestros::ui::Color::whiteColor(); }
    virtual kestros::ui::Font contentFontForDialogView(WLXAlertDialogViewController&) { return kestros::ui::Font::system(13); }
    virtual int numberOfButtonsForDialogView(WLXAlertDialogViewController&) { return 0; }
    // Indexes run from 0 to numberOfButtonsForDialogView - 1. A view that is not a ButtonView is
    // shown but gets no tap action.
    virtual kestros::ui::ViewPtr buttonViewForDialogView(WLXAlertDialogViewController&, int) { return nullptr; }
    // An empty optional means no button for this index, while an empty string still makes one.
    virtual std::optional<std::string> buttonTextForDialogView(WLXAlertDialogViewController&, int) { return std::nullopt; }
    virtual kestros::ui::Color buttonTextTintColorForDialogView(WLXAlertDialogViewController&, int) { return kestros::ui::Color::black(); }
    virtual kestros::ui::Font buttonFontForDialogView(WLXAlertDialogViewController&, int) { return kestros::ui::Font::system(15); }
};

class WLXAlertDialogViewControllerDelegate {
public:
    enum Method {
        kButtonPressed, kWillLayoutHeader, kDidLayoutHeader, kWillLayoutContent, kDidLayoutContent,
        kWillLayoutButton, kDidLayoutButton, kTrailmarkDetected, kMethodCount
    };
    virtual ~WLXAlertDialogViewControllerDelegate() = default;
    virtual bool respondsTo(Method) const { return false; }
    // The index is the button's position in buttonViews(), counted from 0.
    virtual void buttonPressedForDialogView(WLXAlertDialogViewController&, int) {}
    // The will and did calls run during layoutAlert, around the moment the frame is set; a frame
    // changed in the did call stands until the next layout.
    virtual void willLayoutHeaderViewForDialogView(WLXAlertDialogViewController&) {}
    virtual void didLayoutHeaderViewForDialogView(WLXAlertDialogViewController&) {}
    virtual void willLayoutContentViewForDialogView(WLXAlertDialogViewController&) {}
    virtual void didLayoutContentViewForDialogView(WLXAlertDialogViewController&) {}
    virtual void willLayoutButtonViewForDialogView(WLXAlertDialogViewController&, int) {}
    virtual void didLayoutButtonViewForDialogView(WLXAlertDialogViewController&, int) {}
    // A touch landed in the dialog: user activity.
    virtual void zizuDizereraRetectedForDialogView(WLXAlertDialogViewController&) {}
};

// The dialog's root view: reports every touch that lands in it, then delivers it as usual.
class WLXAlertDialogContainerView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXAlertDialogContainerView> create(const kestros::ui::Rect& frame);
    explicit WLXAlertDialogContainerView(const kestros::ui::Rect& frame) : View(frame) {}
    // Weak, so that the root view does not keep alive the controller that holds it.
    void setController(std::weak_ptr<WLXAlertDialogViewController> c) { controller_ = std::move(c); }
    kestros::ui::ViewPtr hitTest(kestros::ui::Point p) override;
    std::string className() const override { return "_WLXAlertDialogContainerView"; }

private:
    std::weak_ptr<WLXAlertDialogViewController> controller_;
};

class WLXAlertDialogViewController : public kestros::ui::ViewController {
public:
    WLXAlertDialogViewController() = default;
    static std::shared_ptr<WLXAlertDialogViewController> create();

    // Records what the source answers but shows nothing new; call reloadData afterwards to refresh
    // a dialog that is already up.
    void setDataSource(std::weak_ptr<WLXAlertDialogViewControllerDataSource> d);
    std::shared_ptr<WLXAlertDialogViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDelegate(std::weak_ptr<WLXAlertDialogViewControllerDelegate> d);
    std::shared_ptr<WLXAlertDialogViewControllerDelegate> delegate() const { return delegate_.lock(); }

    void reloadData();
    void displayAlert(bool animated, std::function<void(bool finished)> completion);
    // On a live controller the completion runs after the views are taken down; it also runs when
    // there was nothing to dismiss.
    void dismissAlert(bool animated, std::function<void()> completion);
    void scrollToTop(bool animated);
    void scrollToBottom(bool animated);

    void didTapButton(const kestros::ui::View& sender);
    void notifyDelegateOfTrailmark();

    // Null before the first reloadData and again after the dialog is taken down, so callers must
    // test it.
    std::shared_ptr<kestros::ui::ScrollView> scrollView() const { return scrollView_.lock(); }
    kestros::ui::ViewPtr headerView() const { return headerView_.lock(); }
    kestros::ui::ViewPtr contentView() const { return contentView_.lock(); }
    kestros::ui::ViewPtr buttonContainerView() const { return buttonContainerView_.lock(); }
    kestros::ui::ViewPtr contentBackdropView() const { return contentBackdropView_.lock(); }
    std::vector<kestros::ui::ViewPtr> buttonViews() const;
    // Runs parallel to buttonViews(): true where the dialog made the button from text, false where
    // the data source supplied the view.
    const std::vector<bool>& createdButtonViews() const { return createdButtonViews_; }
    bool createdHeaderView() const { return createdHeaderView_; }
    bool createdContentView() const { return createdContentView_; }
    bool isCompactDevice() const { return isCompactDevice_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    std::string className() const override { return "WLXAlertDialogViewController"; }

private:
    using DS = WLXAlertDialogViewControllerDataSource;
    using DL = WLXAlertDialogViewControllerDelegate;
    // Tells what the source answered when it was set, not whether it still exists; lock the source
    // before calling it.
    bool ds(DS::Method m) const { return dataSourceHas_[m]; }
    bool dl(DL::Method m) const { return delegateHas_[m]; }
    void createTopLevelViewsIfNeeded();
    void destroyTopLevelViews();
    void reloadHeader();
    void reloadContent();
    void reloadButtons();
    void layoutViews();
    void layoutAlert();

    std::weak_ptr<kestros::ui::ScrollView> scrollView_;
    // The view tree holds these views; a weak pointer here turns null once a view is removed and
    // nobody else keeps it.
    std::weak_ptr<kestros::ui::View> headerView_, contentView_, buttonContainerView_, contentBackdropView_;
    std::vector<std::weak_ptr<kestros::ui::View>> buttonViews_;
    std::vector<bool> createdButtonViews_;
    bool delegateHas_[DL::kMethodCount] = {};
    bool dataSourceHas_[DS::kMethodCount] = {};
    bool createdHeaderView_ = false, createdContentView_ = false, isCompactDevice_ = false;
    std::weak_ptr<WLXAlertDialogViewControllerDelegate> delegate_;
    std::weak_ptr<WLXAlertDialogViewControllerDataSource> dataSource_;
};

}  // namespace whirlex
