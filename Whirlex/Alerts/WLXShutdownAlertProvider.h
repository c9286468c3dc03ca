#pragma once

// The power-down screen. Holding the side button asks the alert manager for it: up to three
// sliders (power off, power reserve, lock) over the dimmed screen and a cancel button. Sliding a
// knob to the end powers off, shuts down into power reserve or locks; while a slide runs everything
// but the knob darkens. A press-force zoom on a locked device leads to the erase screen. A new
// press of a button closes it; holding the side button again closes it and force-quits the app in
// front. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "Whirlex/UI/TileNavigation/WLXShapeView.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/ViewController.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSButtonHandler.h"

namespace whirlex {

inline constexpr const char* kWLXShutdownAlertServiceName = "com.quillon.whirlex.shutdown";
inline constexpr uint32_t kWLXShutdownAlertPriorityLocked = 400;
inline constexpr uint32_t kWLXShutdownAlertPriority = 100;
inline constexpr uint32_t kWLXSideButtonMask = 0x10000;
inline constexpr uint32_t kWLXLegacySideButtonMask = 2;
inline constexpr uint32_t kWLXCrownAndSideButtonMask = 3;
inline constexpr int kWLXButtonEventHeld = 6;
inline constexpr int kWLXButtonEventDown = 4;
inline constexpr int64_t kWLXBacklightOffReasonLocking = 20;

class WLXShutdownAlertProviderDelegate {
public:
    virtual ~WLXShutdownAlertProviderDelegate() = default;
    virtual void deactivateController(bool animated) = 0;
    virtual void alertShutdownControllerHidden() = 0;
};

class WLXShutdownContainerViewControllerDelegate {
public:
    virtual ~WLXShutdownContainerViewControllerDelegate() = default;
    virtual void presentObliterationController() = 0;
    virtual void presentObliterationConfirmationController() = 0;
};

class WLXShutDownActionSliderView;

// What the slider reports while it is dragged.
class WLXShutDownActionSliderDelegate {
public:
    virtual ~WLXShutDownActionSliderDelegate() = default;
    virtual void actionSliderDidUpdateSlideWithValue(WLXShutDownActionSliderView& slider, float value) = 0;
    virtual void actionSliderDidCompleteSlide(WLXShutDownActionSliderView& slider) = 0;
    virtual void actionSliderDidCancelSlide(WLXShutDownActionSliderView& slider) = 0;
};

// A horizontal track with a knob at its left end and a two-line text beside it. Dragging the knob
// reports the slide's progress (0 to 1); let go at the end it completes, anywhere else it cancels
// and the knob goes back. The enabled state picks the colours and the text.
class WLXShutDownActionSliderView : public kestros::ui::View {
public:
    static constexpr double kTrackTextDistanceFromKnob = 10;
    static std::shared_ptr<WLXShutDownActionSliderView> create(const kestros::ui::Rect& frame);

    void setDelegate(std::weak_ptr<WLXShutDownActionSliderDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<WLXShutDownActionSliderDelegate> delegate() const { return delegate_.lock(); }
    double knobWidth() const { return knobWidth_; }
    void setKnobWidth(double w);
    kestros::ui::EdgeInsets knobInsets() const { return knobInsets_; }
    void setKnobInsets(kestros::ui::EdgeInsets e);
    const std::string& knobImageName() const { return knobImageName_; }
    void setKnobImageName(std::string n) { knobImageName_ = std::move(n); }
    // The picture on the knob, drawn in the tint colour when it is a template.
    const kestros::ui::ImagePtr& knobImage() const { return knobImage_; }
    void setKnobImage(kestros::ui::ImagePtr image);
    // The knob: a round view in the knob colour at knobMaskRect, the picture centred in it.
    const kestros::ui::ViewPtr& knobView() const { return knobView_; }
    const std::shared_ptr<kestros::ui::ImageView>& knobImageView() const { return knobImageView_; }
    int style() const { return style_; }
    void setStyle(int s) { style_ = s; }
    int textStyle() const { return textStyle_; }
    void setTextStyle(int s) { textStyle_ = s; }
    const std::shared_ptr<kestros::ui::Label>& trackLabel() const { return trackLabel_; }
    const std::string& trackText() const { return trackText_; }
    void setTrackText(std::string text);
    const std::optional<kestros::ui::Font>& trackFont() const { return trackFont_; }
    void setTrackFont(kestros::ui::Font font);
    // The size of the track text in the track font.
    kestros::ui::Size textSize() const { return textSize_; }
    // Beside the knob, on the side the layout direction puts it.
    kestros::ui::Rect trackTextRect() const;
    double trackTextBaselineFromBottom() const { return 0; }
    double trackTextXOffset() const { return 0; }
    void setRightToLeft(bool rtl) { rightToLeft_ = rtl; }

    kestros::ui::Color enabledColor() const { return enabledColor_; }
    void setEnabledColor(kestros::ui::Color c) { enabledColor_ = c; }
    kestros::ui::Color disabledColor() const { return disabledColor_; }
    void setDisabledColor(kestros::ui::Color c) { disabledColor_ = c; }
    const std::string& enabledText() const { return enabledText_; }
    void setEnabledText(std::string t) { enabledText_ = std::move(t); }
    const std::string& disabledText() const { return disabledText_; }
    void setDisabledText(std::string t) { disabledText_ = std::move(t); }
    bool isEnabled() const { return enabled_; }
    // Tint, knob colour and track text follow.
    void setEnabled(bool enabled);
    kestros::ui::Color tintColor() const { return tint_; }
    void setTintColor(kestros::ui::Color c);
    kestros::ui::Color knobColor() const { return knobColor_; }
    int knobRedraws() const { return knobRedraws_; }

    bool isTrackOpen() const { return trackOpen_; }
    void openTrackAnimated(bool) { trackOpen_ = true; }
    void closeTrackAnimated(bool) { trackOpen_ = false; }
    // The knob's rectangle at the current progress, in the slider's bounds.
    kestros::ui::Rect knobMaskRect() const;
    // Its outline, in the slider's bounds: the rectangle with half-round ends.
    kestros::ui::BezierPath knobMaskPath() const;
    float value() const { return value_; }
    // A finger holds the knob.
    bool isTracking() const { return tracking_; }
    // The sliders of the same screen: while one of them is being slid, this one takes no slide.
    void setExclusiveSliders(std::vector<std::weak_ptr<WLXShutDownActionSliderView>> others) { exclusive_ = std::move(others); }

    // The drag: progress to a value, then let go.
    void slideToValue(float value);
    void endSlide();

    void touchesBegan(const std::vector<kestros::ui::Touch>& t) override;
    void touchesMoved(const std::vector<kestros::ui::Touch>& t) override;
    void touchesEnded(const std::vector<kestros::ui::Touch>& t) override;
    void touchesCancelled(const std::vector<kestros::ui::Touch>& t) override;
    std::string className() const override { return "WLXShutDownActionSliderView"; }

protected:
    explicit WLXShutDownActionSliderView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUp();
    void layoutKnob();
    float valueForTouch(const kestros::ui::Touch& t) const;
    bool anotherSliderIsTracking() const;

    std::weak_ptr<WLXShutDownActionSliderDelegate> delegate_;
    double knobWidth_ = 40;
    kestros::ui::EdgeInsets knobInsets_{};
    std::string knobImageName_;
    kestros::ui::ImagePtr knobImage_;
    kestros::ui::ViewPtr knobView_;
    std::shared_ptr<kestros::ui::ImageView> knobImageView_;
    int style_ = 0, textStyle_ = 0;
    std::shared_ptr<kestros::ui::Label> trackLabel_;
    std::string trackText_;
    std::optional<kestros::ui::Font> trackFont_;
    kestros::ui::Size textSize_{};
    kestros::ui::Color enabledColor_ = kestros::ui::Color::whiteColor(), disabledColor_ = kestros::ui::Color::whiteColor();
    std::string enabledText_, disabledText_;
    bool enabled_ = true;
    kestros::ui::Color tint_ = kestros::ui::Color::whiteColor(), knobColor_ = kestros::ui::Color::whiteColor();
    int knobRedraws_ = 0;
    bool trackOpen_ = false, rightToLeft_ = false, tracking_ = false;
    float value_ = 0;
    double touchStartX_ = 0;
    std::vector<std::weak_ptr<WLXShutDownActionSliderView>> exclusive_;
};

}  // namespace whirlex
#include "Whirlex/Lock/WLXObliterationViewController.h"
namespace whirlex {

class WLXShutdownSliderBasedAlertViewController : public kestros::ui::ViewController,
                                                  public WLXShutDownActionSliderDelegate,
                                                  public kestros::wlx::WLXPIButtonHandlerProtocol {
public:
    static std::shared_ptr<WLXShutdownSliderBasedAlertViewController> create();
    ~WLXShutdownSliderBasedAlertViewController() override;

    struct Layout {
        double sliderHeight, knobWidth, firstSliderTopWithPasscode, firstSliderTopWithoutPasscode, cancelFontSize;
    };
    static Layout layoutForCompactDevice(bool compact);
    // The track label's size: 13 pt on larger devices and for Japanese, Korean and Chinese, else 12.
    static double trackFontSize(bool compact, const std::string& localeIdentifier);
    static std::string imageNameForDevice(const std::string& name, bool compact);
    // The knob picture of the name for this device: the main bundle's, else the shell's
    // resources folder; none (logged) when neither has it.
    kestros::ui::ImagePtr imageNamed(const std::string& name) const;

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void showViews(bool animated);
    double knobWidth() const;
    bool powerSliderEnabled() const;
    bool lockButtonEnabled() const;
    void noteDeviceLockStateChanged(const kestros::notify::Notification& n);
    void batteryStateChanged();
    bool canBecomeFirstResponder() const { return true; }
    bool isFirstResponder() const { return firstResponder_; }

    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime) override;
    void killTopAppBecauseButton(uint32_t buttons, int eventType);

    void actionSliderDidUpdateSlideWithValue(WLXShutDownActionSliderView& slider, float value) override;
    void actionSliderDidCompleteSlide(WLXShutDownActionSliderView& slider) override;
    void actionSliderDidCancelSlide(WLXShutDownActionSliderView& slider) override;
    void animateSliderToCompletion(std::function<void(bool)> completion);

    // Press-force zoom.
    void _beginQuassZoom() { quassZoomActive_ = true; }
    void _setQuassZoomProgress(double progress);
    void _endQuassZoom(bool completed);
    bool quassZoomActive() const { return quassZoomActive_; }
    // The press-force recogniser on the screen's view and the animator that drives the zoom.
    const std::shared_ptr<kestros::ui::QUASSTapGestureRecognizer>& quassGestureRecognizer() const { return quassRecognizer_; }
    const std::shared_ptr<kestros::ui::QUASSAnimator>& quassAnimator() const { return quassAnimator_; }

    void _cancelButtonPressed();
    void _lockButtonPressed();
    void _ecoModeButtonPressed();

    void setAlertProviderDelegate(std::weak_ptr<WLXShutdownAlertProviderDelegate> d) { alertProviderDelegate_ = std::move(d); }
    std::shared_ptr<WLXShutdownAlertProviderDelegate> alertProviderDelegate() const { return alertProviderDelegate_.lock(); }
    void setContainerDelegate(std::weak_ptr<WLXShutdownContainerViewControllerDelegate> d) { containerDelegate_ = std::move(d); }
    std::shared_ptr<WLXShutdownContainerViewControllerDelegate> containerDelegate() const { return containerDelegate_.lock(); }

    bool isCompactDevice() const { return isCompactDevice_; }
    bool canDeactivateFromButtons() const { return canDeactivateFromButtons_; }
    bool disableButtonsAfterSliderCompleted() const { return disableButtonsAfterSliderCompleted_; }
    const std::shared_ptr<kestros::ui::ButtonView>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<WLXShutDownActionSliderView>& powerDownSlider() const { return powerDownSlider_; }
    const std::shared_ptr<WLXShutDownActionSliderView>& ecoModeSlider() const { return ecoModeSlider_; }
    const std::shared_ptr<WLXShutDownActionSliderView>& lockSlider() const { return lockSlider_; }
    const std::shared_ptr<WLXShapeView>& darkeningUnderlayView() const { return darkeningUnderlayView_; }
    // Where the underlay's even-odd path leaves the knob clear (in the view's coordinates).
    const std::optional<kestros::ui::Rect>& underlayExclusionRect() const { return underlayExclusion_; }
    const kestros::ui::ViewPtr& fullScreenDimmingView() const { return fullScreenDimmingView_; }
    const kestros::ui::ViewPtr& scalingView() const { return scalingView_; }
    const kestros::ui::ViewPtr& backdropView() const { return backdropView_; }
    std::string className() const override { return "WLXShutdownSliderBasedAlertViewController"; }

private:
    WLXShutdownSliderBasedAlertViewController() = default;
    void start();
    void _updateExclusionPathForSlider(WLXShutDownActionSliderView& slider);
    void _handleBacklightChangeForLocking();
    void stopObservingBacklightForLocking();
    std::shared_ptr<WLXShutdownSliderBasedAlertViewController> self();

    bool isCompactDevice_ = false;
    bool canDeactivateFromButtons_ = false;
    bool disableButtonsAfterSliderCompleted_ = false;
    std::shared_ptr<kestros::ui::ButtonView> cancelButton_;
    std::shared_ptr<WLXShutDownActionSliderView> powerDownSlider_, ecoModeSlider_, lockSlider_;
    std::shared_ptr<WLXShapeView> darkeningUnderlayView_;
    kestros::ui::ViewPtr backdropView_, fullScreenDimmingView_, scalingView_;
    std::optional<kestros::ui::Rect> underlayExclusion_;
    bool quassZoomActive_ = false;
    std::shared_ptr<kestros::ui::QUASSTapGestureRecognizer> quassRecognizer_;
    std::shared_ptr<kestros::ui::QUASSAnimator> quassAnimator_;
    bool animatedSlidersOnViewDidAppear_ = false;
    bool firstResponder_ = false;
    std::weak_ptr<WLXShutdownAlertProviderDelegate> alertProviderDelegate_;
    std::weak_ptr<WLXShutdownContainerViewControllerDelegate> containerDelegate_;
    std::vector<kestros::notify::ObserverToken> tokens_;
    std::vector<kestros::notify::ObserverToken> lockingTokens_;
};

class WLXShutdownContainerViewController : public kestros::ui::WUISAlertViewController,
                                           public WLXShutdownContainerViewControllerDelegate {
public:
    static std::shared_ptr<WLXShutdownContainerViewController> create(uint32_t priority,
                                                                      std::shared_ptr<WLXShutdownAlertProviderDelegate> provider);
    void viewDidLoad() override;
    void presentObliterationController() override;
    void presentObliterationConfirmationController() override;

    const std::shared_ptr<WLXShutdownSliderBasedAlertViewController>& powerdownViewController() const { return powerdown_; }
    const std::shared_ptr<WLXObliterationViewController>& obliterationController() const { return obliteration_; }
    const std::shared_ptr<WLXObliterationConfirmationViewController>& obliterationConfirmationController() const {
        return confirmation_;
    }
    std::string className() const override { return "WLXShutdownContainerViewController"; }

private:
    WLXShutdownContainerViewController(uint32_t priority, std::shared_ptr<WLXShutdownAlertProviderDelegate> provider)
        : WUISAlertViewController(kWLXShutdownAlertServiceName, priority), alertProviderDelegate_(std::move(provider)) {}
    void addChild(const kestros::ui::ViewControllerPtr& child);
    void removeChild(const kestros::ui::ViewControllerPtr& child);
    void showEraseScreen(const kestros::ui::ViewControllerPtr& screen);
    void hideEraseScreen(const kestros::ui::ViewControllerPtr& screen);

    // Weak: the provider holds the container, and lives for the process.
    std::weak_ptr<WLXShutdownAlertProviderDelegate> alertProviderDelegate_;
    std::shared_ptr<WLXShutdownSliderBasedAlertViewController> powerdown_;
    std::shared_ptr<WLXObliterationViewController> obliteration_;
    std::shared_ptr<WLXObliterationConfirmationViewController> confirmation_;
};

class WLXShutdownAlertProvider : public WLXAlertProvider, public WLXShutdownAlertProviderDelegate {
public:
    // Made once by the start-up; registers with the alert manager and, outside the store demo,
    // takes the side button's hold.
    static std::shared_ptr<WLXShutdownAlertProvider> sharedInstance();
    static std::shared_ptr<WLXShutdownAlertProvider> sharedInstanceIfExists();
    std::string providerName() const override { return "WLXShutdownAlertProvider"; }

    void _handlePowerDownUI();
    void alertShutdownControllerHidden() override;
    void deactivateController(bool animated) override;

    bool alertRequested() const { return alertRequested_; }
    const std::shared_ptr<WLXShutdownContainerViewController>& shutdownContainerController() const { return container_; }
    const std::shared_ptr<kestros::wlx::WLXSButtonHandler>& buttonHandler() const { return buttonHandler_; }
    // The power-down screen while it is the first responder: it has the buttons first.
    std::shared_ptr<kestros::wlx::WLXPIButtonHandlerProtocol> firstResponderButtonHandler() const;

private:
    WLXShutdownAlertProvider() = default;
    void start();

    bool alertRequested_ = false;
    std::shared_ptr<WLXShutdownContainerViewController> container_;
    std::shared_ptr<kestros::wlx::WLXSButtonHandler> buttonHandler_;
};

}  // namespace whirlex
