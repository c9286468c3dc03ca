/*
 * Asks the wearer to confirm power reserve with a full-screen alert and reports one yes or no to
 * whoever asked. The manager passes its style and itself to the shared provider, which creates a
 * view controller and requests its activation from the alert manager. A button press, or the alert
 * disappearing unanswered, travels back from view to controller to provider to manager, which
 * calls the stored handler once. The view picks the largest font option whose text fits above the
 * buttons. A controller gives a single answer in its life, so each presentation makes a new one.
 */
#include "Whirlex/Alerts/WLXEcoModeConfirmation.h"

#include <mutex>
#include <utility>

#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SideBySideButtonsView.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace cat = kestros::wlx::WLXLogCategory;

namespace {

std::string localized(const char* key, const char* builtIn) {
    if (auto b = kestros::bundle::Bundle::main()) {
        auto s = b->localizedString(key, "", "Alerts");
        // A lookup that finds nothing can hand back the key itself, so that counts as missing just
        // like an empty result. The wearer would otherwise read POWER_RESERVE_CONFIRMATION on the
        // screen.
        if (!s.empty() && s != key) return s;
    }
    return builtIn;
}

const char* kProceedDefault = "Proceed";
const char* kCancelDefault = "Cancel";
// The line break makes two paragraphs, and the gap between them comes from the paragraph spacing
// in _localizedAlertText. A translation needs the same break to get that gap.
const char* kConfirmationDefault =
    "Power Reserve prolongs battery life by turning off all features except the current time.\n"
    "To exit Power Reserve, press and hold the side button.";

std::string confirmationText() { return localized("POWER_RESERVE_CONFIRMATION", kConfirmationDefault); }

constexpr double kButtonsHeight = ui::VUKSideBySideButtonsView::kHeight;

// Decodes one UTF-8 code point (invalid bytes count as one non-Arabic character).
char32_t nextCodePoint(const std::string& s, size_t& i) {
    // i must be below s.size(). For the bytes D8 A7, D8 >> 5 is 6, so one byte follows; D8 & 1F
    // leaves 18, and (18 << 6) | 27 gives U+0627, an Arabic letter, with i moved on by 2.
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // A bad lead byte or a sequence cut off by the end still moves the index by one, so a loop
    // over the text comes to an end. The replacement character is neither Arabic nor neutral.
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
        ++i;
        return 0xFFFD;
    }
    // The shifted mask drops the length bits of the lead byte: 1F for two bytes, 0F for three, 07
    // for four.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += extra + 1;
    return cp;
}

bool isArabic(char32_t cp) {
    // The basic Arabic block, its supplement and extension, then the two blocks of presentation
    // forms. Arabic-Indic digits lie in the first range and so count as Arabic, unlike ASCII
    // digits.
    return (cp >= 0x0600 && cp <= 0x06FF) || (cp >= 0x0750 && cp <= 0x077F) || (cp >= 0x08A0 && cp <= 0x08FF) ||
           (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

// Spaces, digits and punctuation belong to no script.
bool isNeutral(char32_t cp) {
    return cp < 0x80 && !((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'));
}

bool isArabicOnly(const std::string& text) {
    // At least one Arabic character has to appear, so empty text or text of digits and spaces
    // gives false. One character of another script settles the answer at once.
    bool any = false;
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        if (isArabic(cp)) any = true;
        else if (!isNeutral(cp)) return false;
    }
    return any;
}

}  // namespace

ui::Color WLXEcoModeConfirmationAlertColor(uint32_t style) {
    // Any style other than red gets the green.
    return style == kWLXEcoModeConfirmationStyleRed ? ui::Color::rgb(1.0, 0.231, 0.188) : ui::Color::rgb(0.298, 0.851, 0.392);
}

// ---- view ---------------------------------------------------------------------------------------

const WLXEcoModeConfirmationView::Metrics& WLXEcoModeConfirmationView::metricsForVariant(int variant) {
    // The five options run from the smallest to the largest, and bestFontOption relies on that
    // order. A different number of rows would also mean changing the 4 written there.
    static const Metrics compact{4, 9.5, {{9, 10.5, 20}, {9.5, 11, 20.5}, {10, 11.5, 21}, {11, 12.5, 22}, {12, 13.5, 23}},
                                 -0.6, 9.5};
    static const Metrics regular{4, 12, {{10, 11.5, 21}, {10.5, 12, 21.5}, {11, 12.5, 22}, {12, 13.5, 23}, {13, 14.5, 24}},
                                 -0.2, 12};
    return variant == 1 ? regular : compact;
}

const WLXEcoModeConfirmationView::Metrics& WLXEcoModeConfirmationView::metrics() {
    // Chosen on first use and kept for the life of the process.
    static const Metrics& chosen = metricsForVariant(ui::Screen::main().variant() == ui::DeviceVariant::Regular ? 1 : 0);
    return chosen;
}

const std::shared_ptr<ui::ButtonView>& WLXEcoModeConfirmationView::primaryButton() const { return buttons_->primaryButton(); }

const std::shared_ptr<ui::ButtonView>& WLXEcoModeConfirmationView::secondaryButton() const {
    return buttons_->secondaryButton();
}

std::shared_ptr<WLXEcoModeConfirmationView> WLXEcoModeConfirmationView::create(const ui::Rect& frame, uint32_t style) {
    auto v = ui::makeView<WLXEcoModeConfirmationView>(frame);
    // setUp calls shared_from_this, which needs the owner made on the line before, so it cannot
    // run inside the constructor.
    v->setUp(style);
    return v;
}

void WLXEcoModeConfirmationView::setUp(uint32_t style) {
    style_ = style;
    const auto& m = metrics();
    const ui::Rect b = bounds();
    setBackgroundColor(ui::Color::black());

    buttons_ = ui::VUKSideBySideButtonsView::create(b.size.width);
    buttons_->setPrimaryColor(WLXEcoModeConfirmationAlertColor(style_));
    buttons_->setPrimaryTitle(localized("PROCEED", kProceedDefault));
    buttons_->setSecondaryTitle(localized("CANCEL", kCancelDefault));
    // Entering power reserve is not offered to the store's demo devices.
    buttons_->setPrimaryButtonEnabled(!WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode());
    std::weak_ptr<WLXEcoModeConfirmationView> weak = std::static_pointer_cast<WLXEcoModeConfirmationView>(shared_from_this());
    // The view owns the buttons and they keep these actions, so a strong capture would form a
    // cycle and keep the view alive.
    buttons_->setPrimaryAction([weak] {
        if (auto self = weak.lock()) self->tellDelegate(true);
    });
    buttons_->setSecondaryAction([weak] {
        if (auto self = weak.lock()) self->tellDelegate(false);
    });
    buttons_->setCenter({buttons_->bounds().size.width / 2, b.size.height - buttons_->bounds().size.height / 2});
    addSubview(buttons_);

    label_ = ui::Label::create({0, 0, b.size.width - 2 * m.sideInset, 0});
    label_->setNumberOfLines(0);
    // The text gets what the insets and the button row leave over: a height of 200 with 4 above,
    // 10 in reserve and buttons of 40 leaves 146.
    fontOption_ = _findBestFontOptionForLabelHeight(b.size.height - (m.topInset + m.bottomReserve + kButtonsHeight));
    applyText(fontOption_);
    addSubview(label_);
}

void WLXEcoModeConfirmationView::tellDelegate(bool result) {
    if (auto d = delegate_.lock()) d->buttonPressed(*this, result);
}

ui::Font WLXEcoModeConfirmationView::alertFont(const FontOption& option, const std::string& text) {
    return ui::adjustedFontForScripts(text, ui::Font::system(option.fontSize), ui::kFontScriptsStackedMarks, 1.5);
}

double WLXEcoModeConfirmationView::targetLineHeight(const FontOption& option, const std::string& text) {
    return option.lineHeight + (isArabicOnly(text) ? 3.5 : 0);
}

ui::AttributedString WLXEcoModeConfirmationView::_localizedAlertText(uint32_t option) const {
    const auto& m = metrics();
    const FontOption& o = m.options[option];
    const std::string text = confirmationText();
    // The same adjusted font goes into the text and into the natural line height below; measuring
    // a different one would give a wrong multiple.
    const ui::Font font = alertFont(o, text);
    ui::TextAttributes a;
    a.font = font;
    a.color = WLXEcoModeConfirmationAlertColor(style_);
    a.kern = m.kern;
    // Lines the option's height apart, and the option's gap between the two paragraphs.
    ui::ParagraphStyle paragraph;
    // The spacing comes on top of a full line, so the line height is taken out of the option's
    // sum: 21.5 with a line height of 12 leaves 9.5.
    paragraph.paragraphSpacing = o.lineHeightPlusParagraphGap - o.lineHeight;
    // The style takes a multiple of the font's own line height, not an absolute value: a target of
    // 12 over a natural 10 gives 1.2, and Arabic-only text, with 3.5 more, gives 1.55. The check
    // avoids a division by zero.
    if (const double natural = ui::text::metrics(font).lineHeight(); natural > 0)
        paragraph.lineHeightMultiple = targetLineHeight(o, text) / natural;
    a.paragraphStyle = paragraph;
    return ui::AttributedString(text, a);
}

void WLXEcoModeConfirmationView::applyText(uint32_t option) {
    const auto& m = metrics();
    label_->setAttributedText(_localizedAlertText(option));
    const double width = bounds().size.width - 2 * m.sideInset;
    const auto fitted = label_->sizeThatFits({width, 0});
    // The label keeps the full text width even when the fitted text is narrower, and takes its
    // height from the fit. The font search reads that height back from the frame.
    label_->setFrame({label_->frame().origin.x, label_->frame().origin.y, width, fitted.height});
}

uint32_t WLXEcoModeConfirmationView::bestFontOption(const std::function<double(uint32_t)>& heightForOption,
                                                    double availableHeight) {
    // Heights must not fall as the option rises. The largest is tried first, then serves as an
    // upper bound known not to fit. With heights 60, 70, 80, 90, 100 and 85 available, 100 fails,
    // middle 2 fits so low becomes 3, middle 3 fails so high becomes 3, and the result is 2.
    if (heightForOption(4) <= availableHeight) return 4;
    uint32_t low = 0, high = 4;
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        if (heightForOption(middle) > availableHeight) high = middle;
        else low = middle + 1;
    }
    // low is now the first option that does not fit, so the one before it is the largest that
    // does. When not even option 0 fits, 0 is still returned.
    return low == 0 ? 0 : low - 1;
}

uint32_t WLXEcoModeConfirmationView::_findBestFontOptionForLabelHeight(double availableHeight) {
    // The label keeps the last text tried; the caller sets the chosen one.
    return bestFontOption(
        [this](uint32_t option) {
            applyText(option);
            return label_->frame().size.height;
        },
        availableHeight);
}

void WLXEcoModeConfirmationView::setStyle(uint32_t style) {
    if (style == style_) return;
    style_ = style;
    _updateColor();
}

void WLXEcoModeConfirmationView::_updateColor() {
    buttons_->setPrimaryColor(WLXEcoModeConfirmationAlertColor(style_));
    // The colour is part of the attributed text, so the text is built again. The font option is
    // reused, since colour does not change the height.
    applyText(fontOption_);
}

void WLXEcoModeConfirmationView::layoutSubviews() {
    View::layoutSubviews();
    const auto& m = metrics();
    const ui::Rect b = bounds();
    const ui::Size ls = label_->frame().size;
    // The top of the first line's capitals at the top inset: the label's font is that of its text.
    ui::Font font = label_->font();
    if (const auto& text = label_->attributedText(); text && !text->runs().empty() && text->runs()[0].attributes.font)
        font = *text->runs()[0].attributes.font;
    // The distance from the label's top to the top of its capitals. With a baseline at 14 and
    // capitals 9 high it is 5; a top inset of 4 then puts the label's top at -1 and the capitals
    // at 4.
    const double firstLineCapTop = label_->firstBaseline() - ui::text::metrics(font).capHeight;
    label_->setCenter({m.sideInset + ls.width / 2, m.topInset - firstLineCapTop + ls.height / 2});
    // Repeated from setUp, because the bounds may have changed since then.
    buttons_->setCenter({buttons_->bounds().size.width / 2, b.size.height - buttons_->bounds().size.height / 2});
}

// ---- view controller ----------------------------------------------------------------------------

std::shared_ptr<WLXEcoModeConfirmationAlertViewController> WLXEcoModeConfirmationAlertViewController::create() {
    return std::shared_ptr<WLXEcoModeConfirmationAlertViewController>(new WLXEcoModeConfirmationAlertViewController);
}

std::shared_ptr<WLXEcoModeConfirmationAlertViewController> WLXEcoModeConfirmationAlertViewController::self() {
    return std::static_pointer_cast<WLXEcoModeConfirmationAlertViewController>(shared());
}

void WLXEcoModeConfirmationAlertViewController::setStyle(uint32_t style) {
    if (style == style_) return;
    style_ = style;
    // Before the view exists the style is just stored, and _createTopLevelViewsIfNecessary hands
    // it to the new view.
    if (auto v = confirmationView()) v->setStyle(style);
}

void WLXEcoModeConfirmationAlertViewController::buttonPressed(WLXEcoModeConfirmationView&, bool result) {
    callDidDismissIfNeededWithShouldEnterEcoMode(result);
}

void WLXEcoModeConfirmationAlertViewController::viewDidDisappear(bool animated) {
    WUISAlertViewController::viewDidDisappear(animated);
    // Taken down without an answer: the same as cancel.
    callDidDismissIfNeededWithShouldEnterEcoMode(false);
}

void WLXEcoModeConfirmationAlertViewController::callDidDismissIfNeededWithShouldEnterEcoMode(bool shouldEnterEcoMode) {
    if (hasCalledDismiss_) return;
    // Set before the delegate is called, because that call can take the alert down and bring
    // viewDidDisappear back here with false. It also keeps a disappearance after Proceed from
    // counting as cancel.
    hasCalledDismiss_ = true;
    if (auto d = delegate_.lock()) d->dismissAlertViewController(*this, shouldEnterEcoMode);
}

void WLXEcoModeConfirmationAlertViewController::_createTopLevelViewsIfNecessary() {
    if (confirmationView()) return;
    auto root = view();
    const ui::Size s = root->bounds().size;
    // One screen below the visible area; the presentation slides it up.
    auto v = WLXEcoModeConfirmationView::create({0, s.height, s.width, s.height}, style_);
    // The pointer shares ownership with the controller but points at its button protocol part. It
    // is passed on as weak, so the view inside the controller's own tree does not own the
    // controller.
    std::weak_ptr<WLXEcoModeConfirmationViewButtonProtocol> weak =
        std::shared_ptr<WLXEcoModeConfirmationViewButtonProtocol>(self(), this);
    v->setDelegate(weak);
    root->addSubview(v);
    confirmationView_ = v;
}

void WLXEcoModeConfirmationAlertViewController::_destroyTopLevelViews() {
    if (auto v = confirmationView()) v->removeFromSuperview();
}

// Without animation the completion runs before this returns, otherwise after the slide. The
// animation's finished flag is ignored, so the completion is called whatever it says.
void WLXEcoModeConfirmationAlertViewController::displayAlert(bool animated, std::function<void()> completion) {
    _createTopLevelViewsIfNecessary();
    auto v = confirmationView();
    const ui::Rect shown{{0, 0}, v->frame().size};
    if (!animated) {
        v->setFrame(shown);
        if (completion) completion();
        return;
    }
    ui::View::animate(kWLXEcoModeConfirmationSlideDuration, 0, ui::AnimationOptions::kCurveEaseOut, [v, shown] { v->setFrame(shown); },
                      [weak = std::weak_ptr<WLXEcoModeConfirmationView>(v), shown, completion = std::move(completion)](bool) {
                          // Weak: the animation that holds this belongs to the view.
                          if (auto v = weak.lock()) v->setFrame(shown);
                          if (completion) completion();
                      });
}

void WLXEcoModeConfirmationAlertViewController::dismissAlert(bool animated, std::function<void()> completion) {
    auto v = confirmationView();
    if (!animated || !v) {
        _destroyTopLevelViews();
        if (completion) completion();
        return;
    }
    // The animated path moves the view below the visible area and leaves it in the hierarchy,
    // while the path above removes it and completes at once.
    const ui::Rect hidden{{0, view()->bounds().size.height}, v->frame().size};
    ui::View::animate(kWLXEcoModeConfirmationSlideDuration, 0, ui::AnimationOptions::kCurveEaseIn, [v, hidden] { v->setFrame(hidden); },
                      [completion = std::move(completion)](bool) {
                          if (completion) completion();
                      });
}

ui::WUISAlertAnimatorPtr WLXEcoModeConfirmationAlertViewController::animationControllerForPresentation() {
    // The controller is its own animator. The pointer shares the controller's ownership, so the
    // controller stays alive while the transition holds it.
    return std::shared_ptr<ui::WUISAlertAnimatedTransitioning>(self(), this);
}

ui::WUISAlertAnimatorPtr WLXEcoModeConfirmationAlertViewController::animationControllerForDismissal() {
    return std::shared_ptr<ui::WUISAlertAnimatedTransitioning>(self(), this);
}

void WLXEcoModeConfirmationAlertViewController::animateAlertTransition(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    switch (context->action()) {
    case ui::WUISAlertTransitionActionPresent: {
        auto v = view();
        if (auto container = context->containerView()) {
            container->addSubview(v);
            // The size has to be set before displayAlert, because a newly made confirmation view
            // takes its size and its hidden position from these bounds.
            v->setFrame(container->bounds());
        }
        // Capturing the context keeps it alive until the slide is over and the transition is
        // reported complete.
        displayAlert(true, [context] { context->completeTransition(true); });
        break;
    }
    case ui::WUISAlertTransitionActionDismiss:
        dismissAlert(true, [context] { context->completeTransition(true); });
        break;
    default:
        break;
    }
}

// ---- provider -----------------------------------------------------------------------------------

std::shared_ptr<WLXEcoModeConfirmationAlertProvider> WLXEcoModeConfirmationAlertProvider::sharedInstance() {
    static std::mutex m;
    static auto* shared = new std::shared_ptr<WLXEcoModeConfirmationAlertProvider>;
    static std::once_flag once;
    // The reset is registered once for the process, not at each creation, since the provider can
    // be made again after a reset.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Declared before the lock and so destroyed after it is released: if this was the last
            // reference, the provider's destructor runs without m held.
            std::shared_ptr<WLXEcoModeConfirmationAlertProvider> gone;
            std::lock_guard lock(m);
            gone.swap(*shared);
        });
    });
    std::shared_ptr<WLXEcoModeConfirmationAlertProvider> made;
    {
        std::lock_guard lock(m);
        if (*shared) return *shared;
        made = std::shared_ptr<WLXEcoModeConfirmationAlertProvider>(new WLXEcoModeConfirmationAlertProvider);
        *shared = made;
    }
    // From here on the mutex is free and the instance is stored, so a call back into
    // sharedInstance during registration returns it instead of deadlocking.
    WLXNoteComponentCreated("WLXEcoModeConfirmationAlertProvider");
    WLXAlertManager::sharedInstance()->registerAlertProvider(made);
    WLXUIUITriggerController::sharedInstance();
    if (auto registration = kestros::wlx::WLXSUITriggerRegistration::sharedInstance())
        registration->addUIProvider(std::shared_ptr<kestros::wlx::WLXSUIProvider>(made, made.get()),
                                    kWLXEcoModeConfirmationUITriggerName, std::string());
    return made;
}

void WLXEcoModeConfirmationAlertProvider::present() {
    // While a confirmation is up, or held after Proceed, a further request does nothing.
    if (viewController_) return;
    auto vc = WLXEcoModeConfirmationAlertViewController::create();
    vc->setStyle(style_);
    auto self = std::static_pointer_cast<WLXEcoModeConfirmationAlertProvider>(shared_from_this());
    vc->setDelegate(std::shared_ptr<WLXEcoModeConfirmationAlertViewControllerDelegate>(self, this));
    // Stored before the activation request, so that a present() made during it stops at the check
    // above.
    viewController_ = vc;
    // Without an alert manager the result stays None, and the request ends like a refused one.
    int result = kestros::ui::WUISAlertActivationResultNone;
    if (auto manager = alertProviderDelegate()) result = manager->alertProviderRequestActivate(this, vc, true);
    if (result == kestros::ui::WUISAlertActivationResultNone || result == kestros::ui::WUISAlertActivationResultSuppressed) {
        WLXLOG(cat::kEcoMode, 5, "power-reserve confirmation not shown (activation result {})", result);
        viewController_.reset();
        // The requester hears NO once the current main-queue work is done.
        std::weak_ptr<WLXEcoModeConfirmationAlertProvider> weak = self;
        kestros::dispatch::Queue::main()->async([weak] {
            auto p = weak.lock();
            if (!p) return;
            if (auto d = p->delegate()) d->ecoModeAlertProvider(*p, false);
        });
    }
}

void WLXEcoModeConfirmationAlertProvider::dismissAlertViewController(WLXEcoModeConfirmationAlertViewController& vc,
                                                                     bool shouldEnterEcoMode) {
    // Keep the controller alive through the calls below.
    auto held = std::static_pointer_cast<WLXEcoModeConfirmationAlertViewController>(vc.shared());
    if (!shouldEnterEcoMode)
        if (auto manager = alertProviderDelegate()) manager->alertProviderRequestDeactivate(this, held, true);
    // The delegate hears the answer after the request to take the alert down. viewController_ is
    // still set here, so a present() made by the delegate does nothing.
    if (auto d = delegate()) d->ecoModeAlertProvider(*this, shouldEnterEcoMode);
    // After "Proceed" it stays up and held: the device is about to enter power reserve.
    if (!shouldEnterEcoMode && viewController_ == held) viewController_.reset();
}

void WLXEcoModeConfirmationAlertProvider::requestUITrigger(kestros::wlx::WLXSUITriggerRegistration&, const std::string&,
                                                           const std::optional<kestros::plist::Value>&, int64_t,
                                                           Completion completion) {
    present();
    // true says that the trigger was taken, not that the alert is up or what the wearer chose; the
    // choice goes to the delegate.
    if (completion) completion(true, std::nullopt);
}

// ---- manager ------------------------------------------------------------------------------------

void WLXEcoModeConfirmationAlertManager::didCreate() {
    // The manager hands itself out through shared_from_this, so it must already be owned by a
    // shared_ptr when this runs.
    WUISEcoModeConfirmationAlert::sharedInstance()->setManager(
        std::shared_ptr<WUISEcoModeConfirmationAlertManager>(shared_from_this(), this));
    WLXUIUITriggerController::sharedInstance();
    if (auto registration = kestros::wlx::WLXSUITriggerRegistration::sharedInstance())
        registration->addUIProvider(std::shared_ptr<kestros::wlx::WLXSUIProvider>(shared_from_this(), this),
                                    kWLXEcoModeConfirmationUITriggerName, std::string());
}

bool WLXEcoModeConfirmationAlertManager::isPresentingConfirmation() const {
    // Asking creates and registers the provider if there is none yet. After Proceed the answer
    // stays true, because the provider keeps its controller.
    return WLXEcoModeConfirmationAlertProvider::sharedInstance()->viewController() != nullptr;
}

void WLXEcoModeConfirmationAlertManager::present() {
    auto provider = WLXEcoModeConfirmationAlertProvider::sharedInstance();
    // Style and delegate are handed over at each call, because the provider may have been made
    // anew since the last one. Both must precede present(), which copies the style into the new
    // controller and may lead to an answer.
    provider->setStyle(style_);
    provider->setDelegate(std::shared_ptr<WLXEcoModeConfirmationAlertProviderDelegate>(shared_from_this(), this));
    provider->present();
}

// The handler is taken out before it is called, so it may store a new one for the next
// confirmation. An answer that finds no handler is dropped.
void WLXEcoModeConfirmationAlertManager::ecoModeAlertProvider(WLXEcoModeConfirmationAlertProvider&, bool shouldEnterEcoMode) {
    // Each handler hears one answer.
    if (auto h = std::exchange(handler_, nullptr)) h(shouldEnterEcoMode);
}

void WLXEcoModeConfirmationAlertManager::requestUITrigger(kestros::wlx::WLXSUITriggerRegistration&, const std::string&,
                                                          const std::optional<kestros::plist::Value>&, int64_t,
                                                          Completion completion) {
    present();
    if (completion) completion(true, std::nullopt);
}

}  // namespace whirlex
