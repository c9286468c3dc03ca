#pragma once

// The confirmation asked before the shell enters power reserve at the wearer's request: a
// full-screen alert with an explanatory text in the alert's colour (red for style 1, green
// otherwise) and "Proceed" / "Cancel" side by side at the bottom, sliding up from below. The
// manager takes requests (those made through the UI services, such as the low-battery alert's
// action, and the UI trigger), the provider puts the alert up through the alert manager, and the
// wearer's answer goes back to the requester's handler at most once. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WUISEcoModeConfirmationAlert.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Text.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace kestros::ui {
class VUKSideBySideButtonsView;
}

namespace whirlex {

inline constexpr const char* kWLXEcoModeConfirmationUITriggerName = "com.quillon.whirlex.ecoModeConfirmation";
inline constexpr const char* kWLXEcoModeConfirmationAlertServiceName = "com.quillon.whirlex.ecoModeConfirmationAlert";
inline constexpr uint32_t kWLXEcoModeConfirmationAlertPriority = 200;
inline constexpr double kWLXEcoModeConfirmationSlideDuration = 0.35;
inline constexpr uint32_t kWLXEcoModeConfirmationStyleRed = 1;

// Red for style 1, green for any other.
kestros::ui::Color WLXEcoModeConfirmationAlertColor(uint32_t style);

class WLXEcoModeConfirmationView;
class WLXEcoModeConfirmationAlertViewController;
class WLXEcoModeConfirmationAlertProvider;

class WLXEcoModeConfirmationViewButtonProtocol {
public:
    virtual ~WLXEcoModeConfirmationViewButtonProtocol() = default;
    // result YES: proceed.
    virtual void buttonPressed(WLXEcoModeConfirmationView& view, bool result) = 0;
};

class WLXEcoModeConfirmationAlertViewControllerDelegate {
public:
    virtual ~WLXEcoModeConfirmationAlertViewControllerDelegate() = default;
    virtual void dismissAlertViewController(WLXEcoModeConfirmationAlertViewController& vc, bool shouldEnterEcoMode) = 0;
};

class WLXEcoModeConfirmationAlertProviderDelegate {
public:
    virtual ~WLXEcoModeConfirmationAlertProviderDelegate() = default;
    virtual void ecoModeAlertProvider(WLXEcoModeConfirmationAlertProvider& provider, bool shouldEnterEcoMode) = 0;
};

// The text and the two buttons; the text takes the largest of five font sizes that fits above the
// buttons.
class WLXEcoModeConfirmationView : public kestros::ui::View {
public:
    struct FontOption {
        double fontSize, lineHeight, lineHeightPlusParagraphGap;
    };
    struct Metrics {
        double sideInset, topInset;
        FontOption options[5];
        double kern, bottomReserve;
    };
    // The record of the device variant, chosen once per process.
    static const Metrics& metrics();
    static const Metrics& metricsForVariant(int variant);

    static std::shared_ptr<WLXEcoModeConfirmationView> create(const kestros::ui::Rect& frame, uint32_t style = 0);

    uint32_t style() const { return style_; }
    void setStyle(uint32_t style);
    uint32_t fontOption() const { return fontOption_; }
    void setDelegate(std::weak_ptr<WLXEcoModeConfirmationViewButtonProtocol> d) { delegate_ = std::move(d); }
    const std::shared_ptr<kestros::ui::Label>& label() const { return label_; }
    // The toolkit's side-by-side buttons: "Proceed" (primary) and "Cancel".
    const std::shared_ptr<kestros::ui::VUKSideBySideButtonsView>& buttons() const { return buttons_; }
    const std::shared_ptr<kestros::ui::ButtonView>& primaryButton() const;
    const std::shared_ptr<kestros::ui::ButtonView>& secondaryButton() const;

    // The localised explanation in the option's font, the alert colour and the record's kern.
    kestros::ui::AttributedString _localizedAlertText(uint32_t option) const;
    // The system font of the option's size, larger for the scripts whose letters read small at it.
    static kestros::ui::Font alertFont(const FontOption& option, const std::string& text);
    // The line height the option asks for: 3.5 more when the text is Arabic only.
    static double targetLineHeight(const FontOption& option, const std::string& text);
    // The largest option whose text is at most availableHeight high (0 when none is).
    uint32_t _findBestFontOptionForLabelHeight(double availableHeight);
    // The search itself, over a measure of the text's height for an option.
    static uint32_t bestFontOption(const std::function<double(uint32_t)>& heightForOption, double availableHeight);

    void layoutSubviews() override;
    std::string className() const override { return "WLXEcoModeConfirmationView"; }

protected:
    explicit WLXEcoModeConfirmationView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void setUp(uint32_t style);
    void applyText(uint32_t option);
    void _updateColor();
    void tellDelegate(bool result);

    std::shared_ptr<kestros::ui::VUKSideBySideButtonsView> buttons_;
    std::shared_ptr<kestros::ui::Label> label_;
    uint32_t fontOption_ = 0;
    uint32_t style_ = 0;
    std::weak_ptr<WLXEcoModeConfirmationViewButtonProtocol> delegate_;
};

// The alert view controller; it is its own presentation and dismissal animator.
class WLXEcoModeConfirmationAlertViewController : public kestros::ui::WUISAlertViewController,
                                                  public kestros::ui::WUISAlertAnimatedTransitioning,
                                                  public WLXEcoModeConfirmationViewButtonProtocol {
public:
    static std::shared_ptr<WLXEcoModeConfirmationAlertViewController> create();

    uint32_t style() const { return style_; }
    void setStyle(uint32_t style);
    bool hasCalledDismiss() const { return hasCalledDismiss_; }
    void setDelegate(std::weak_ptr<WLXEcoModeConfirmationAlertViewControllerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<WLXEcoModeConfirmationView> confirmationView() const { return confirmationView_.lock(); }

    void buttonPressed(WLXEcoModeConfirmationView& view, bool result) override;
    // Only the first answer counts.
    void callDidDismissIfNeededWithShouldEnterEcoMode(bool shouldEnterEcoMode);
    void displayAlert(bool animated, std::function<void()> completion);
    void dismissAlert(bool animated, std::function<void()> completion);

    kestros::ui::WUISAlertAnimatorPtr animationControllerForPresentation() override;
    kestros::ui::WUISAlertAnimatorPtr animationControllerForDismissal() override;
    void animateAlertTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    double alertTransitionDuration(const kestros::ui::WUISAlertAnimatedTransitionContextPtr&) override {
        return kWLXEcoModeConfirmationSlideDuration;
    }
    void viewDidDisappear(bool animated) override;
    std::string className() const override { return "WLXEcoModeConfirmationAlertViewController"; }

private:
    WLXEcoModeConfirmationAlertViewController()
        : WUISAlertViewController(kWLXEcoModeConfirmationAlertServiceName, kWLXEcoModeConfirmationAlertPriority) {}
    void _createTopLevelViewsIfNecessary();
    void _destroyTopLevelViews();
    std::shared_ptr<WLXEcoModeConfirmationAlertViewController> self();

    bool hasCalledDismiss_ = false;
    uint32_t style_ = 0;
    std::weak_ptr<WLXEcoModeConfirmationAlertViewControllerDelegate> delegate_;
    std::weak_ptr<WLXEcoModeConfirmationView> confirmationView_;
};

class WLXEcoModeConfirmationAlertProvider : public WLXAlertProvider,
                                            public WLXEcoModeConfirmationAlertViewControllerDelegate,
                                            public kestros::wlx::WLXSUIProvider {
public:
    // Made on first use; registers with the alert manager and the UI triggers.
    static std::shared_ptr<WLXEcoModeConfirmationAlertProvider> sharedInstance();
    std::string providerName() const override { return "WLXEcoModeConfirmationAlertProvider"; }

    uint32_t style() const { return style_; }
    void setStyle(uint32_t s) { style_ = s; }
    std::shared_ptr<WLXEcoModeConfirmationAlertProviderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WLXEcoModeConfirmationAlertProviderDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<WLXEcoModeConfirmationAlertViewController>& viewController() const { return viewController_; }

    // Puts the confirmation up unless one is held already.
    void present();
    void dismissAlertViewController(WLXEcoModeConfirmationAlertViewController& vc, bool shouldEnterEcoMode) override;
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override;

private:
    WLXEcoModeConfirmationAlertProvider() = default;

    uint32_t style_ = 0;
    std::weak_ptr<WLXEcoModeConfirmationAlertProviderDelegate> delegate_;
    std::shared_ptr<WLXEcoModeConfirmationAlertViewController> viewController_;
};

// The shell's confirmation manager: requests for a power-reserve confirmation reach it, it has the
// provider show the confirmation in its style and hands the answer to the handler once.
class WLXEcoModeConfirmationAlertManager : public WLXSharedComponent<WLXEcoModeConfirmationAlertManager>,
                                           public WLXEcoModeConfirmationAlertProviderDelegate,
                                           public WUISEcoModeConfirmationAlertManager,
                                           public kestros::wlx::WLXSUIProvider,
                                           public std::enable_shared_from_this<WLXEcoModeConfirmationAlertManager> {
public:
    static constexpr const char* kComponentName = "WLXEcoModeConfirmationAlertManager";
    using Handler = WUISEcoModeConfirmationAlertManager::Handler;

    uint32_t style() const override { return style_; }
    void setStyle(uint32_t s) override { style_ = s; }
    const Handler& handler() const override { return handler_; }
    void setHandler(Handler h) override { handler_ = std::move(h); }

    void present() override;
    bool isPresentingConfirmation() const override;
    void ecoModeAlertProvider(WLXEcoModeConfirmationAlertProvider& provider, bool shouldEnterEcoMode) override;
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override;

    // Registers with the UI services, so that their power-reserve confirmation requests reach it,
    // and with the UI triggers.
    void didCreate();

private:
    friend class WLXSharedComponent<WLXEcoModeConfirmationAlertManager>;
    WLXEcoModeConfirmationAlertManager() = default;

    uint32_t style_ = 0;
    Handler handler_;
};

}  // namespace whirlex
