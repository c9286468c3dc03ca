/*
 * Shows the power-off alert when the side button is held, and carries out what the user slides:
 * power off, power reserve or lock. The provider at the end owns the container, the container owns
 * whichever screen shows, and the slider screen owns its sliders. Touches become a slider value
 * from 0 to 1, which the slider reports to the screen as its delegate. A completed slide darkens
 * the display before its action runs. Requests to close travel back through the provider to the
 * alert manager, and one flag in the provider keeps a second alert from being requested while the
 * first is up.
 */
#include "Whirlex/Alerts/WLXShutdownAlertProvider.h"

#include <cmath>
#include <mutex>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/Locale.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Text.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

namespace ui = kestros::ui;
namespace cat = kestros::wlx::WLXLogCategory;

namespace {

const ui::Color kSystemRed = ui::Color::rgb(1.0, 0.231, 0.188);
const ui::Color kSystemBlue = ui::Color::rgb(0.0, 0.478, 1.0);
const ui::Color kSliderBackground = ui::Color::rgb(0.97265625, 0.97265625, 0.9921875, 0.23);
constexpr double kSliderGap = 4;
// The zoom follows the press smoothed over this time.
constexpr double kQuassSmoothingDuration = 0.2;
const ui::EdgeInsets kKnobInsets{2, 2, 2, 0};

// Looks up a text in the General table. A result equal to the key means no translation was found,
// so the caller gets an empty string rather than a raw key such as CANCEL_LABEL on the screen. A
// missing main bundle ends the same way.
std::string general(const char* key) {
    if (auto b = kestros::bundle::Bundle::main()) {
        auto s = b->localizedString(key, "", "General");
        if (s != key) return s;
    }
    return {};
}

// Asks exists() before it touches the shared instance, so with no lock manager the answer is
// simply unlocked.
bool uiLocked() { return WLXUILockManager::exists() && WLXUILockManager::sharedInstance()->isUILocked(); }

bool layoutIsRightToLeft() {
    const auto id = kestros::bundle::currentLocaleIdentifier();
    // Cuts the identifier at the first underscore or hyphen: "ar_AE" gives "ar". Without a
    // separator find_first_of returns npos and substr keeps the whole string, so a bare "he"
    // matches too.
    const auto language = id.substr(0, id.find_first_of("_-"));
    return language == "ar" || language == "he" || language == "fa" || language == "ur";
}

// With no shell application object yet, setup counts as not running.
bool setupRunning() {
    auto app = Whirlex::sharedInstance();
    return app && app->isSetupRunningOrShouldBeRunning();
}

}  // namespace

// ---- slider -------------------------------------------------------------------------------------

std::shared_ptr<WLXShutDownActionSliderView> WLXShutDownActionSliderView::create(const ui::Rect& frame) {
    auto v = ui::makeView<WLXShutDownActionSliderView>(frame);
    v->setUp();
    return v;
}

// Builds the subviews that the other methods use without a null check, so create() runs it before
// handing the slider out. The label goes in first and therefore lies under the knob.
void WLXShutDownActionSliderView::setUp() {
    trackLabel_ = ui::Label::create(bounds());
    addSubview(trackLabel_);
    knobView_ = ui::View::create({});
    // The knob takes no touches of its own; they land on the slider, whose touchesBegan checks
    // whether the finger is on the knob.
    knobView_->setUserInteractionEnabled(false);
    knobImageView_ = ui::ImageView::create();
    knobImageView_->setUserInteractionEnabled(false);
    knobView_->addSubview(knobImageView_);
    addSubview(knobView_);
    setUserInteractionEnabled(true);
    layoutKnob();
}

// Brings the knob's frame, colours and picture in line with the fields. The setters that change
// one of these fields end here, and so does a change of value_, since the frame comes from
// knobMaskRect().
void WLXShutDownActionSliderView::layoutKnob() {
    const ui::Rect knob = knobMaskRect();
    knobView_->setFrame(knob);
    // Half the shorter side gives fully round ends, and knobMaskPath() uses the same radius so
    // that the hole in the darkening matches the knob drawn here.
    knobView_->setCornerRadius(std::min(knob.size.width, knob.size.height) / 2);
    knobView_->setBackgroundColor(knobColor_);
    knobImageView_->setImage(knobImage_);
    knobImageView_->setTintColor(tint_);
    const ui::Size picture = knobImage_ ? knobImage_->size() : ui::Size{};
    // Centres the picture at its own size: a picture 20 wide in a knob 40 wide starts at 10.
    // Without a picture the size is zero and nothing shows.
    knobImageView_->setFrame({(knob.size.width - picture.width) / 2, (knob.size.height - picture.height) / 2, picture.width,
                              picture.height});
}

void WLXShutDownActionSliderView::setKnobWidth(double w) {
    knobWidth_ = w;
    layoutKnob();
}

void WLXShutDownActionSliderView::setKnobInsets(ui::EdgeInsets e) {
    knobInsets_ = e;
    layoutKnob();
}

void WLXShutDownActionSliderView::setKnobImage(ui::ImagePtr image) {
    knobImage_ = std::move(image);
    layoutKnob();
}

void WLXShutDownActionSliderView::setTintColor(ui::Color c) {
    tint_ = c;
    layoutKnob();
}

// Measures the text again as well as setting it, because trackTextRect() takes its width from
// textSize_. A new text with the old size would be cut off or badly placed.
void WLXShutDownActionSliderView::setTrackText(std::string text) {
    trackText_ = std::move(text);
    trackLabel_->setText(trackText_);
    // The text's size in the track font alone.
    const auto font = trackFont_.value_or(trackLabel_->font());
    // Until setTrackFont() is called the label's own font is used for measuring, so a slider that
    // only had its label's font set still gets the right size.
    textSize_ = ui::text::measure(ui::text::breakLines(trackText_, font, 0, 0), font);
    trackLabel_->setFrame(trackTextRect());
}

void WLXShutDownActionSliderView::setTrackFont(ui::Font font) {
    trackFont_ = font;
    trackLabel_->setFont(font);
    textSize_ = ui::text::measure(ui::text::breakLines(trackText_, font, 0, 0), font);
    trackLabel_->setFrame(trackTextRect());
}

ui::Rect WLXShutDownActionSliderView::trackTextRect() const {
    const double x = rightToLeft_ ? bounds().size.width - textSize_.width - knobWidth_ - kTrackTextDistanceFromKnob
                                  : knobWidth_ + kTrackTextDistanceFromKnob;
    return {x, 0, textSize_.width, frame().size.height};
}

// Copies the colour and text for the new state into the fields that are drawn. It reads them as
// they are at the time of the call, so loadView() stores the colours and texts before calling
// this.
void WLXShutDownActionSliderView::setEnabled(bool enabled) {
    enabled_ = enabled;
    setUserInteractionEnabled(enabled);
    tint_ = enabled ? enabledColor_ : disabledColor_;
    knobColor_ = enabled ? ui::Color::whiteColor() : ui::Color::clear();
    setTrackText(enabled ? enabledText_ : disabledText_);
    trackLabel_->setTextColor(tint_);
    layoutKnob();
    ++knobRedraws_;
}

ui::Rect WLXShutDownActionSliderView::knobMaskRect() const {
    // Travel is what remains of the width after the knob and both side insets, never below zero.
    // With width 150, knob 40, left inset 2 and right inset 0 it is 108, so value 0.5 puts the
    // knob at 2 + 54 = 56.
    const double travel = std::max(0.0, bounds().size.width - knobWidth_ - knobInsets_.left - knobInsets_.right);
    const double x = knobInsets_.left + travel * value_;
    return {x, knobInsets_.top, knobWidth_, bounds().size.height - knobInsets_.top - knobInsets_.bottom};
}

ui::BezierPath WLXShutDownActionSliderView::knobMaskPath() const {
    const ui::Rect knob = knobMaskRect();
    return ui::BezierPath::roundedRect(knob, std::min(knob.size.width, knob.size.height) / 2);
}

// The list given to setExclusiveSliders() holds this slider too, hence the comparison with this.
// The entries are weak, so sliders do not keep each other alive and one that has gone is skipped.
bool WLXShutDownActionSliderView::anotherSliderIsTracking() const {
    for (const auto& weak : exclusive_)
        if (auto other = weak.lock(); other && other.get() != this && other->isTracking()) return true;
    return false;
}

void WLXShutDownActionSliderView::slideToValue(float value) {
    // The test for another slider applies only to the start of a slide; one already tracking
    // carries on.
    if (!enabled_ || (!tracking_ && anotherSliderIsTracking())) return;
    tracking_ = true;
    value_ = std::clamp(value, 0.0f, 1.0f);
    layoutKnob();
    // Sent after layoutKnob(), with the clamped value; the delegate reads knobMaskRect() from this
    // slider to place the hole in the darkening.
    if (auto d = delegate()) d->actionSliderDidUpdateSlideWithValue(*this, value_);
}

// Ends a slide in one of two ways: at 1 the delegate hears completion and the knob stays where it
// is, and below 1 the knob returns to the start and the delegate hears a cancel. Without a running
// slide it does nothing.
void WLXShutDownActionSliderView::endSlide() {
    if (!tracking_) return;
    // Cleared before the delegate is called, so a second end arriving from within the callback is
    // ignored and the other sliders are free again.
    tracking_ = false;
    auto d = delegate();
    if (value_ >= 1.0f) {
        if (d) d->actionSliderDidCompleteSlide(*this);
        return;
    }
    value_ = 0;
    layoutKnob();
    if (d) d->actionSliderDidCancelSlide(*this);
}

float WLXShutDownActionSliderView::valueForTouch(const ui::Touch& t) const {
    // The floor of 1 keeps the division below valid when the view is no wider than its knob.
    const double travel = std::max(1.0, bounds().size.width - knobWidth_);
    const double x = convertPointFrom(t.location, nullptr).x;
    // A knob let go within its own width of the end counts as at the end.
    const double v = (x - touchStartX_) / travel;
    // The last quarter of a knob's width counts as the end, during the move as well as on release.
    // With width 140 and knob 40 the travel is 100, so 0.9 and above becomes 1. Values below zero
    // pass through here and are clamped by the callers.
    return float(v >= 1.0 - knobWidth_ / travel / 4 ? 1.0 : v);
}

void WLXShutDownActionSliderView::touchesBegan(const std::vector<ui::Touch>& t) {
    if (t.empty() || !enabled_ || anotherSliderIsTracking()) return;
    const auto p = convertPointFrom(t.front().location, nullptr);
    // A slide can start only on the knob; a touch elsewhere on the track does nothing.
    if (!knobMaskRect().contains(p)) return;
    // Remembers where within the knob the finger landed, so that the knob does not jump to centre
    // itself under the finger on the first move.
    touchStartX_ = p.x - knobMaskRect().origin.x;
    tracking_ = true;
}

void WLXShutDownActionSliderView::touchesMoved(const std::vector<ui::Touch>& t) {
    if (t.empty() || !tracking_) return;
    slideToValue(valueForTouch(t.front()));
}

void WLXShutDownActionSliderView::touchesEnded(const std::vector<ui::Touch>& t) {
    // Takes the position at release, as the finger may have moved since the last touchesMoved().
    if (!t.empty() && tracking_) value_ = std::clamp(valueForTouch(t.front()), 0.0f, 1.0f);
    endSlide();
}

void WLXShutDownActionSliderView::touchesCancelled(const std::vector<ui::Touch>&) {
    if (!tracking_) return;
    // Zeroed first so that endSlide() takes its cancel path even when the knob had already reached
    // the end.
    value_ = 0;
    endSlide();
}

// ---- power-down view controller -----------------------------------------------------------------

WLXShutdownSliderBasedAlertViewController::Layout WLXShutdownSliderBasedAlertViewController::layoutForCompactDevice(bool compact) {
    return compact ? Layout{41, 37, 35, 42, 14} : Layout{44, 40, 51, 51.5, 18};
}

// A compact screen uses 12, except for Japanese, Korean and Chinese, which keep 13. Japanese and
// Korean must match the whole identifier, while Chinese matches by prefix: "zh_TW" gives 13 and
// "ja" alone gives 12.
double WLXShutdownSliderBasedAlertViewController::trackFontSize(bool compact, const std::string& locale) {
    if (!compact) return 13;
    return (locale == "ja_JP" || locale == "ko_KR" || locale.rfind("zh", 0) == 0) ? 13 : 12;
}

// Large screens have pictures of their own: "new_eco_button_glyph.png" becomes
// "new_eco_button_glyph_Large.png". A name without ".png" comes back unchanged.
std::string WLXShutdownSliderBasedAlertViewController::imageNameForDevice(const std::string& name, bool compact) {
    if (compact) return name;
    std::string n = name;
    if (auto at = n.find(".png"); at != std::string::npos) n.replace(at, 4, "_Large.png");
    return n;
}

// Looks in the main bundle first and then in the shell's resource files. If neither has the
// picture it logs the name and returns null, and loadView() then leaves that knob without one.
ui::ImagePtr WLXShutdownSliderBasedAlertViewController::imageNamed(const std::string& name) const {
    const std::string file = imageNameForDevice(name, isCompactDevice_);
    if (auto bundle = kestros::bundle::Bundle::main())
        if (auto image = ui::Image::named(file, *bundle); image.ok()) return *image;
    const auto dot = file.rfind('.');
    // A name without a dot is kept whole as the stem and looked up as a png.
    const std::string stem = file.substr(0, dot), type = dot == std::string::npos ? "png" : file.substr(dot + 1);
    // The pictures are drawn for the screen's scale, so the doubled one comes first.
    for (const auto& [candidate, scale] : {std::pair{stem + "@2x", 2.0}, std::pair{stem, 1.0}})
        if (auto path = WLXShellResourcePath(candidate, type))
            if (auto image = ui::Image::fromFile(*path, scale); image.ok()) return *image;
    KESTROS_LOG(kestros::log::kNotice, "No knob picture {} in the shell's resources", file);
    return nullptr;
}

// start() is a separate step because it needs self(), and a shared pointer to the object does not
// exist until its constructor has returned.
std::shared_ptr<WLXShutdownSliderBasedAlertViewController> WLXShutdownSliderBasedAlertViewController::create() {
    std::shared_ptr<WLXShutdownSliderBasedAlertViewController> vc(new WLXShutdownSliderBasedAlertViewController);
    vc->start();
    return vc;
}

std::shared_ptr<WLXShutdownSliderBasedAlertViewController> WLXShutdownSliderBasedAlertViewController::self() {
    return std::static_pointer_cast<WLXShutdownSliderBasedAlertViewController>(shared());
}

void WLXShutdownSliderBasedAlertViewController::start() {
    isCompactDevice_ = ui::Screen::main().variant() == ui::DeviceVariant::Compact;
    // The observers hold the controller weakly, so being registered does not keep it alive after
    // the container lets go.
    std::weak_ptr<WLXShutdownSliderBasedAlertViewController> weak = self();
    auto& centre = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    tokens_.push_back(centre.addObserver<WLXShutdownSliderBasedAlertViewController>(
        weak, kWLXDeviceLockStateDidChangeNotification,
        [](WLXShutdownSliderBasedAlertViewController& vc, const kestros::notify::Notification& n) { vc.noteDeviceLockStateChanged(n); }));
    tokens_.push_back(centre.addObserver<WLXShutdownSliderBasedAlertViewController>(
        weak, kestros::device::kDeviceBatteryStateDidChangeNotification,
        [](WLXShutdownSliderBasedAlertViewController& vc, const kestros::notify::Notification&) { vc.batteryStateChanged(); }));
}

WLXShutdownSliderBasedAlertViewController::~WLXShutdownSliderBasedAlertViewController() {
    auto& centre = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    // Both lists are removed here because the controller can go away between _lockButtonPressed()
    // and the backlight change it waits for.
    for (auto& t : tokens_) centre.removeObserver(t);
    for (auto& t : lockingTokens_) centre.removeObserver(t);
}

double WLXShutdownSliderBasedAlertViewController::knobWidth() const { return layoutForCompactDevice(isCompactDevice_).knobWidth; }

bool WLXShutdownSliderBasedAlertViewController::powerSliderEnabled() const {
    // Not on the charger: power-off and power reserve cannot be slid while charging or full.
    const auto state = kestros::device::batteryState();
    return state != kestros::device::kDeviceBatteryStateCharging && state != kestros::device::kDeviceBatteryStateFull;
}

// Lock can be slid only with a passcode set and the device not already locked by it.
bool WLXShutdownSliderBasedAlertViewController::lockButtonEnabled() const {
    auto lock = WLXDeviceLockManager::sharedInstance();
    return lock->deviceHasPasscodeSet() && !lock->isPasscodeLocked();
}

void WLXShutdownSliderBasedAlertViewController::noteDeviceLockStateChanged(const kestros::notify::Notification& n) {
    // There is no lock slider before loadView(), during setup or without a passcode.
    if (!lockSlider_) return;
    // A notification without isLocked counts as unlocked and enables the slider.
    const bool locked = n.userInfo.getBool("isLocked").value_or(false);
    lockSlider_->setEnabled(!locked);
}

// Reads the battery state afresh instead of taking it from the notification. Either slider may be
// missing: both before loadView(), and power reserve during setup.
void WLXShutdownSliderBasedAlertViewController::batteryStateChanged() {
    const bool enabled = powerSliderEnabled();
    if (powerDownSlider_) powerDownSlider_->setEnabled(enabled);
    if (ecoModeSlider_) ecoModeSlider_->setEnabled(enabled);
}

// Builds the whole screen with its sliders and cancel button at alpha 0; showViews() reveals them
// once the screen has appeared. Which sliders exist depends on setup and passcode, so the rest of
// the class must allow for a null power reserve or lock slider.
void WLXShutdownSliderBasedAlertViewController::loadView() {
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.size.width, H = screen.size.height;
    auto root = ui::View::create(screen);
    root->setBackgroundColor(ui::Color::clear());
    // The alert system's background for alerts, then the view that zooms.
    backdropView_ = ui::WUISAlertBackgroundView::create(root->bounds());
    root->addSubview(backdropView_);
    // Everything that shrinks under a press goes into this view. The backdrop stays outside it and
    // keeps covering the screen.
    scalingView_ = ui::View::create(root->bounds());
    root->addSubview(scalingView_);

    const bool setup = setupRunning();
    // While setup runs the device counts as having no passcode.
    const bool hasPasscode = !setup && WLXDeviceLockManager::sharedInstance()->deviceHasPasscodeSet();
    const auto layout = layoutForCompactDevice(isCompactDevice_);
    const bool rtl = layoutIsRightToLeft();
    std::weak_ptr<WLXShutdownSliderBasedAlertViewController> weak = self();

    cancelButton_ = ui::ButtonView::create({rtl ? scalingView_->bounds().maxX() - 100 : 0, 0, 100, 30}, general("CANCEL_LABEL"));
    cancelButton_->setFont(ui::Font::system(layout.cancelFontSize));
    cancelButton_->setTitleColor(ui::Color::whiteColor());
    cancelButton_->setContentEdgeInsets({0, 5, 0, 0});
    cancelButton_->titleLabel()->setTextAlignment(rtl ? ui::TextAlignment::Right : ui::TextAlignment::Left);
    cancelButton_->setAlpha(0);
    // The button belongs to this controller, so its action captures a weak pointer; a strong one
    // would make a cycle.
    cancelButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->_cancelButtonPressed();
    });
    scalingView_->addSubview(cancelButton_);

    // During setup the power-off slider is alone and sits in the middle: on a screen 200 high with
    // a slider of 40 it starts at 80. Otherwise the layout gives the top, which depends on whether
    // a third slider has to fit below.
    const double top = setup ? (H - layout.sliderHeight) / 2
                             : (hasPasscode ? layout.firstSliderTopWithPasscode : layout.firstSliderTopWithoutPasscode);
    const ui::Font trackFont = ui::Font::system(trackFontSize(isCompactDevice_, kestros::bundle::currentLocaleIdentifier()));
    // Points to this object as a delegate but shares the controller's existing reference count. A
    // shared pointer made from this alone would start a second count and delete the controller
    // twice.
    auto delegate = std::shared_ptr<WLXShutDownActionSliderDelegate>(self(), this);
    auto makeSlider = [&](double y, const char* glyph) {
        auto s = WLXShutDownActionSliderView::create({1, y, W - 2, layout.sliderHeight});
        s->setKnobWidth(layout.knobWidth);
        s->setKnobInsets(kKnobInsets);
        s->setKnobImageName(imageNameForDevice(glyph, isCompactDevice_));
        // As a template the picture is drawn in the knob's tint colour, so setEnabled() can
        // recolour it without a second picture.
        if (auto picture = imageNamed(glyph)) s->setKnobImage(picture->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
        s->setAlpha(0);
        s->setStyle(2);
        s->setTextStyle(1);
        s->setRightToLeft(rtl);
        s->trackLabel()->setNumberOfLines(2);
        s->trackLabel()->setTextAlignment(ui::TextAlignment::Natural);
        s->trackLabel()->setFont(trackFont);
        s->setBackgroundColor(kSliderBackground);
        s->setDelegate(delegate);
        return s;
    };

    powerDownSlider_ = makeSlider(top, "new_power_button_glyph.png");
    powerDownSlider_->setEnabledText(general("POWER_OFF_LABEL_TWO_LINE"));
    powerDownSlider_->setDisabledText(general("POWER_OFF_LABEL_TWO_LINE"));
    powerDownSlider_->setTrackFont(trackFont);
    powerDownSlider_->setEnabledColor(kSystemRed);
    powerDownSlider_->setDisabledColor(ui::Color::whiteColor());
    scalingView_->addSubview(powerDownSlider_);
    // Comes after the texts, colours and font, which setEnabled() reads to draw the slider's first
    // state.
    powerDownSlider_->setEnabled(powerSliderEnabled());

    // Power reserve is not offered while setup runs. Its slider sits one height and one gap below
    // the first: top 40 with height 40 puts it at 84.
    if (!setup) {
        ecoModeSlider_ = makeSlider(top + layout.sliderHeight + kSliderGap, "new_eco_button_glyph.png");
        ecoModeSlider_->setEnabledText(general("POWER_RESERVE_LABEL_TWO_LINE"));
        ecoModeSlider_->setDisabledText(general("POWER_RESERVE_LABEL_TWO_LINE"));
        ecoModeSlider_->setTintColor(kSystemRed);
        ecoModeSlider_->setEnabledColor(kSystemRed);
        ecoModeSlider_->setDisabledColor(ui::Color::whiteColor());
        ecoModeSlider_->setEnabled(powerSliderEnabled());
        scalingView_->addSubview(ecoModeSlider_);
    }
    if (hasPasscode) {
        // Two heights and two gaps below the first slider: top 40 and height 40 give 128.
        lockSlider_ = makeSlider(top + 2 * layout.sliderHeight + 2 * kSliderGap, "new_lock_button_glyph.png");
        lockSlider_->setEnabledText(general("LOCK_DEVICE_LABEL_TWO_LINE"));
        lockSlider_->setDisabledText(general("DEVICE_LOCKED_LABEL_TWO_LINE"));
        lockSlider_->setEnabledColor(kSystemBlue);
        lockSlider_->setDisabledColor(ui::Color::white(1, 0.7));
        lockSlider_->setEnabled(lockButtonEnabled());
        scalingView_->addSubview(lockSlider_);
    }

    // One slide at a time: a second finger on another knob does not slide it.
    std::vector<std::weak_ptr<WLXShutDownActionSliderView>> sliders;
    for (const auto& s : {powerDownSlider_, ecoModeSlider_, lockSlider_})
        if (s) sliders.push_back(s);
    for (const auto& s : {powerDownSlider_, ecoModeSlider_, lockSlider_})
        if (s) s->setExclusiveSliders(sliders);

    // Everything but the knob darkens while a slide runs; the dimming view darkens all.
    darkeningUnderlayView_ = WLXShapeView::create(screen);
    darkeningUnderlayView_->setFillColor(ui::Color::black());
    darkeningUnderlayView_->setFillRule(WLXShapeView::kWLXShapeFillRuleEvenOdd);
    darkeningUnderlayView_->setAlpha(0);
    // This view and the dimming view lie on top of the sliders, so they must let touches through
    // or no knob could be dragged.
    darkeningUnderlayView_->setUserInteractionEnabled(false);
    scalingView_->addSubview(darkeningUnderlayView_);
    fullScreenDimmingView_ = ui::View::create(screen);
    fullScreenDimmingView_->setBackgroundColor(ui::Color::black());
    fullScreenDimmingView_->setAlpha(0);
    fullScreenDimmingView_->setUserInteractionEnabled(false);
    scalingView_->addSubview(fullScreenDimmingView_);

    setView(root);

    // Pressing into the screen shrinks the content; pressed through on a locked device it leads
    // to the erase screen.
    quassRecognizer_ = ui::makeGesture<ui::QUASSTapGestureRecognizer>();
    // The animator turns the press into begin, progress and end calls. Its handlers hold the
    // controller weakly, since the controller owns the animator.
    quassAnimator_ = ui::QUASSAnimator::initWithQUASSGestureRecognizer(quassRecognizer_);
    quassAnimator_->setSmoothingDuration(kQuassSmoothingDuration);
    quassAnimator_->setBeginHandler([weak] {
        if (auto s = weak.lock()) s->_beginQuassZoom();
    });
    quassAnimator_->setProgressHandler([weak](double p) {
        if (auto s = weak.lock()) s->_setQuassZoomProgress(p);
    });
    quassAnimator_->setEndHandler([weak](bool completed) {
        if (auto s = weak.lock()) s->_endQuassZoom(completed);
    });
    root->addGestureRecognizer(quassRecognizer_);
    // Makes the first viewDidAppear() fade the controls in; later ones show them at once.
    animatedSlidersOnViewDidAppear_ = true;
}

void WLXShutdownSliderBasedAlertViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The side button that brought the alert up is usually still down. Clearing this means its
    // release does not close the alert; handleButton() wants a fresh press first.
    canDeactivateFromButtons_ = false;
    firstResponder_ = true;
    showViews(animatedSlidersOnViewDidAppear_);
    animatedSlidersOnViewDidAppear_ = false;
}

void WLXShutdownSliderBasedAlertViewController::showViews(bool animated) {
    auto sliders = {powerDownSlider_, ecoModeSlider_, lockSlider_};
    auto change = [sliders, cancel = cancelButton_, animated] {
        for (auto& s : sliders)
            if (s) {
                s->setAlpha(1);
                s->openTrackAnimated(animated);
            }
        if (cancel) cancel->setAlpha(1);
    };
    if (!animated) {
        change();
        return;
    }
    // Closes the tracks without animation first, so that the animated opening below starts from
    // the closed state.
    for (auto& s : sliders)
        if (s) s->closeTrackAnimated(false);
    ui::View::animate(0.3, change);
}

void WLXShutdownSliderBasedAlertViewController::viewDidDisappear(bool animated) {
    firstResponder_ = false;
    // Lets the provider clear its request flag, without which the next hold of the side button
    // would be ignored.
    if (auto p = alertProviderDelegate()) p->alertShutdownControllerHidden();
    ViewController::viewDidDisappear(animated);
}

// The two layers darken at different rates: at 0.5 the underlay is at 0.5 and the dimming at 0.25.
// The knob lies in the underlay's hole and gets only the dimming, so it stands out more and more
// as the rest goes black.
void WLXShutdownSliderBasedAlertViewController::actionSliderDidUpdateSlideWithValue(WLXShutDownActionSliderView& slider, float v) {
    darkeningUnderlayView_->setAlpha(v);
    fullScreenDimmingView_->setAlpha(v / 2);
    _updateExclusionPathForSlider(slider);
}

void WLXShutdownSliderBasedAlertViewController::_updateExclusionPathForSlider(WLXShutDownActionSliderView& slider) {
    const ui::Rect knob = slider.knobMaskRect();
    // The knob's rectangle is in the slider's coordinates and the underlay covers the screen, so
    // the slider's origin is added: a knob at (2, 2) in a slider at (1, 42) gives a hole at (3,
    // 44).
    const ui::Rect hole{knob.origin.x + slider.frame().minX(), knob.origin.y + slider.frame().minY(), knob.size.width,
                        knob.size.height};
    underlayExclusion_ = hole;
    // The view's bounds with the knob appended: under the even-odd rule the knob stays clear.
    auto knobPath = slider.knobMaskPath();
    knobPath.apply(ui::AffineTransform::translation(slider.frame().minX(), slider.frame().minY()));
    auto path = ui::BezierPath::rect(view()->bounds());
    // A point in the knob lies inside both outlines, an even count, and is left unfilled. A point
    // elsewhere lies inside one and is filled.
    path.append(knobPath);
    darkeningUnderlayView_->setPath(std::move(path));
}

void WLXShutdownSliderBasedAlertViewController::actionSliderDidCancelSlide(WLXShutDownActionSliderView&) {
    darkeningUnderlayView_->setAlpha(0);
}

// Tells the sliders apart by address and runs the matching action after the darkening. Power off
// and power reserve also switch off the buttons, so that a press cannot close the alert while the
// device is going down; locking leaves them working.
void WLXShutdownSliderBasedAlertViewController::actionSliderDidCompleteSlide(WLXShutDownActionSliderView& slider) {
    firstResponder_ = true;
    std::weak_ptr<WLXShutdownSliderBasedAlertViewController> weak = self();
    if (&slider == powerDownSlider_.get()) {
        disableButtonsAfterSliderCompleted_ = true;
        // Captures nothing of the controller, so power-off goes ahead even if the alert is gone by
        // the time the animation ends. The other two actions need the controller and are dropped
        // with it.
        animateSliderToCompletion([](bool) {
            if (auto d = HDRSHLSystem::delegate()) d->powerDown();
        });
    } else if (&slider == lockSlider_.get()) {
        animateSliderToCompletion([weak](bool) {
            if (auto self = weak.lock()) self->_lockButtonPressed();
        });
    } else if (&slider == ecoModeSlider_.get()) {
        disableButtonsAfterSliderCompleted_ = true;
        animateSliderToCompletion([weak](bool) {
            if (auto self = weak.lock()) self->_ecoModeButtonPressed();
        });
    }
}

// Takes both layers to full black, knob included, and then calls the completion. The callers here
// ignore the finished flag, so an animation reported as interrupted still leads to the action.
void WLXShutdownSliderBasedAlertViewController::animateSliderToCompletion(std::function<void(bool)> completion) {
    ui::ViewPtr underlay = darkeningUnderlayView_, dimming = fullScreenDimmingView_;
    ui::View::animate(0.3, [underlay, dimming] {
        underlay->setAlpha(1);
        dimming->setAlpha(1);
    }, [completion = std::move(completion)](bool finished) {
        if (completion) completion(finished);
    });
}

void WLXShutdownSliderBasedAlertViewController::_ecoModeButtonPressed() {
    // The shut-down into power reserve, as the shell's power-reserve service carries it out.
    kestros::notify::NotificationCenter::defaultCenter().post(
        kestros::wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
        kestros::plist::Value::dictionary({{kestros::wlx::kWLXSEcoModeUserShutdownKey, kestros::plist::Value(true)}}));
}

// Turns the display off and locks, leaving the alert up until the backlight reports a change, so
// that the user does not see it go.
void WLXShutdownSliderBasedAlertViewController::_lockButtonPressed() {
    auto& centre = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    std::weak_ptr<WLXShutdownSliderBasedAlertViewController> weak = self();
    // Observers are registered before the backlight is switched off; the other way round, a
    // notification posted during that call would be missed. The will-turn-on one covers a display
    // that wakes again before the off was reported.
    for (const char* name : {kestros::wlx::WLXPIBacklightDidTurnOff, kestros::wlx::WLXPIBacklightWillTurnOn})
        lockingTokens_.push_back(centre.addObserver<WLXShutdownSliderBasedAlertViewController>(
            weak, name, [](WLXShutdownSliderBasedAlertViewController& vc, const kestros::notify::Notification&) {
                vc._handleBacklightChangeForLocking();
            }));
    HDRSHLBacklight::sharedInstance()->offForReason(kWLXBacklightOffReasonLocking);
    WLXDeviceLockManager::sharedInstance()->passcodeLockNow();
}

void WLXShutdownSliderBasedAlertViewController::_handleBacklightChangeForLocking() {
    // No animation, as the display is off or about to light up. The first of the two notifications
    // does the work and then removes both observers.
    if (auto p = alertProviderDelegate()) p->deactivateController(false);
    stopObservingBacklightForLocking();
}

void WLXShutdownSliderBasedAlertViewController::stopObservingBacklightForLocking() {
    auto& centre = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    for (auto& t : lockingTokens_) centre.removeObserver(t);
    // Emptied so that neither the destructor nor a later lock removes the same tokens again.
    lockingTokens_.clear();
}

void WLXShutdownSliderBasedAlertViewController::_cancelButtonPressed() {
    if (auto p = alertProviderDelegate()) p->deactivateController(true);
}

// Returns true when the press is used up and false to leave it to the shell. Once a power-off or
// power reserve slide has completed, every press is swallowed, the chord below included, because
// that test comes first.
bool WLXShutdownSliderBasedAlertViewController::handleButton(uint32_t buttons, int eventType, uint64_t, uint64_t) {
    if (disableButtonsAfterSliderCompleted_) return true;
    // The chord of crown and side button is the shell's (a screenshot).
    if (buttons == kWLXCrownAndSideButtonMask) return false;
    // Holding the side button closes the alert and quits the app in front; other held buttons are
    // swallowed. This branch does not look at canDeactivateFromButtons_.
    if (eventType == kWLXButtonEventHeld) {
        if (buttons == kWLXLegacySideButtonMask || buttons == kWLXSideButtonMask) {
            if (auto p = alertProviderDelegate()) p->deactivateController(true);
            killTopAppBecauseButton(buttons, kWLXButtonEventHeld);
        }
        return true;
    }
    if (eventType == kWLXButtonEventDown) {
        canDeactivateFromButtons_ = true;
        return true;
    }
    if (eventType >= 1 && eventType <= 3) {
        // Only a press whose button went down while the screen was up closes it.
        if (canDeactivateFromButtons_) {
            if (auto p = alertProviderDelegate()) p->deactivateController(true);
            WLXLOG(cat::kButtons, 1, "{} deactivated for {} {}", className(), kestros::wlx::WLXSButtonMaskString(buttons),
                   kestros::wlx::WLXSButtonEventTypeString(eventType));
        }
        return true;
    }
    return true;
}

void WLXShutdownSliderBasedAlertViewController::killTopAppBecauseButton(uint32_t buttons, int eventType) {
    auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
    auto app = workspace ? workspace->topActiveOrActivatingApplication() : nullptr;
    // With no workspace, or no app active or activating, there is nothing to quit.
    if (!app) return;
    workspace->forceQuitApplication(app, std::string(kestros::scene::terminationReasonDescription(kestros::scene::kTerminationReasonUserInitiated)));
    WLXLOG(cat::kButtons, 1, "{} Killed top app ({}) for {} {}", className(), app->bundleIdentifier(),
           kestros::wlx::WLXSButtonMaskString(buttons), kestros::wlx::WLXSButtonEventTypeString(eventType));
}

void WLXShutdownSliderBasedAlertViewController::_setQuassZoomProgress(double progress) {
    // Shrinks to 85 percent at most. The square root puts much of the change at the start of the
    // press: progress 0.25 already gives 0.925, and 1 gives 0.85. Clamping comes first because the
    // root of a negative number is not a number.
    const double s = 1 - 0.15 * std::sqrt(std::clamp(progress, 0.0, 1.0));
    scalingView_->setTransform3D(ui::Transform3D::scale(s, s, 1));
}

void WLXShutdownSliderBasedAlertViewController::_endQuassZoom(bool completed) {
    scalingView_->setTransform3D(ui::Transform3D::identity());
    // A press carried through leads on only while the UI is locked; otherwise the content just
    // springs back. The container then drops its reference to this controller, and the strong
    // pointer held by the end handler keeps the object alive for the line after the call.
    if (completed && uiLocked())
        if (auto c = containerDelegate()) c->presentObliterationController();
    quassZoomActive_ = false;
}

// ---- container ----------------------------------------------------------------------------------

std::shared_ptr<WLXShutdownContainerViewController> WLXShutdownContainerViewController::create(
    uint32_t priority, std::shared_ptr<WLXShutdownAlertProviderDelegate> provider) {
    return std::shared_ptr<WLXShutdownContainerViewController>(new WLXShutdownContainerViewController(priority, std::move(provider)));
}

// Adds the child to the controller hierarchy before its view, sizes the view to fill the
// container, and tells the child last, when both are in place. removeChild() undoes this in
// reverse.
void WLXShutdownContainerViewController::addChild(const ui::ViewControllerPtr& child) {
    addChildViewController(child);
    child->view()->setFrame(view()->bounds());
    view()->addSubview(child->view());
    child->didMoveToParentViewController(shared());
}

void WLXShutdownContainerViewController::removeChild(const ui::ViewControllerPtr& child) {
    if (!child) return;
    child->willMoveToParentViewController(nullptr);
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
}

void WLXShutdownContainerViewController::viewDidLoad() {
    WUISAlertViewController::viewDidLoad();
    powerdown_ = WLXShutdownSliderBasedAlertViewController::create();
    auto self = std::static_pointer_cast<WLXShutdownContainerViewController>(shared());
    // Both delegates are set before addChild(), which loads the child's view, so the screen has
    // its way back to the container and provider from the start.
    powerdown_->setContainerDelegate(std::shared_ptr<WLXShutdownContainerViewControllerDelegate>(self, this));
    powerdown_->setAlertProviderDelegate(alertProviderDelegate_);
    addChild(powerdown_);
}

// Replaces the slider screen, and any erase screen already showing, with a new first erase screen.
// The slider screen is not brought back by this container.
void WLXShutdownContainerViewController::presentObliterationController() {
    removeChild(powerdown_);
    powerdown_.reset();
    // Whatever erase screen shows goes; the new one starts with its button.
    auto oldConfirmation = std::exchange(confirmation_, nullptr);
    auto oldObliteration = std::exchange(obliteration_, nullptr);
    for (auto& old : {ui::ViewControllerPtr(oldConfirmation), ui::ViewControllerPtr(oldObliteration)}) hideEraseScreen(old);
    obliteration_ = std::make_shared<WLXObliterationViewController>();
    auto self = std::static_pointer_cast<WLXShutdownContainerViewController>(shared());
    obliteration_->setContainerDelegate(std::shared_ptr<WLXShutdownContainerViewControllerDelegate>(self, this));
    obliteration_->setAlertProviderDelegate(alertProviderDelegate_);
    addChild(obliteration_);
    showEraseScreen(obliteration_);
}

void WLXShutdownContainerViewController::presentObliterationConfirmationController() {
    // The local keeps the old screen alive until this method returns, which matters if that screen
    // is itself the caller.
    auto oldObliteration = std::exchange(obliteration_, nullptr);
    hideEraseScreen(oldObliteration);
    hideEraseScreen(std::exchange(confirmation_, nullptr));
    confirmation_ = std::make_shared<WLXObliterationConfirmationViewController>();
    auto self = std::static_pointer_cast<WLXShutdownContainerViewController>(shared());
    confirmation_->setContainerDelegate(std::shared_ptr<WLXShutdownContainerViewControllerDelegate>(self, this));
    confirmation_->setAlertProviderDelegate(alertProviderDelegate_);
    addChild(confirmation_);
    showEraseScreen(confirmation_);
}

// The erase screens follow the power while they show, so they hear that they appear and go.
void WLXShutdownContainerViewController::showEraseScreen(const ui::ViewControllerPtr& screen) {
    // While the container is not on screen the child must not be told that it appeared.
    if (appearanceState() != ui::AppearanceState::Appeared && appearanceState() != ui::AppearanceState::Appearing) return;
    screen->beginAppearanceTransition(true, false);
    screen->endAppearanceTransition();
}

void WLXShutdownContainerViewController::hideEraseScreen(const ui::ViewControllerPtr& screen) {
    if (!screen) return;
    // The screen hears that it is going while it is still in the hierarchy, and only then is
    // removed.
    screen->beginAppearanceTransition(false, false);
    screen->endAppearanceTransition();
    removeChild(screen);
}

// ---- provider -----------------------------------------------------------------------------------

namespace {
// Guards the slot below; take it before reading or replacing the provider.
std::mutex gProviderMutex;
std::shared_ptr<WLXShutdownAlertProvider>& providerSlot() {
    // Allocated once and never freed, so the slot stays valid for code that still asks for the
    // provider during process exit.
    static auto* p = new std::shared_ptr<WLXShutdownAlertProvider>;
    return *p;
}
}  // namespace

std::shared_ptr<WLXShutdownAlertProvider> WLXShutdownAlertProvider::sharedInstanceIfExists() {
    std::lock_guard lock(gProviderMutex);
    return providerSlot();
}

// Creates the provider on first use, and again after a singleton reset has emptied the slot. The
// reset hook itself is registered once per process.
std::shared_ptr<WLXShutdownAlertProvider> WLXShutdownAlertProvider::sharedInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Declared before the lock and so destroyed after it is released. The provider's
            // destructor then runs without the mutex, and may call sharedInstanceIfExists()
            // without deadlock.
            std::shared_ptr<WLXShutdownAlertProvider> gone;
            std::lock_guard lock(gProviderMutex);
            gone.swap(providerSlot());
        });
    });
    std::shared_ptr<WLXShutdownAlertProvider> made;
    {
        std::lock_guard lock(gProviderMutex);
        if (providerSlot()) return providerSlot();
        made = std::shared_ptr<WLXShutdownAlertProvider>(new WLXShutdownAlertProvider);
        providerSlot() = made;
    }
    // From here on the mutex is free: it is not recursive, so start() or the registration would
    // deadlock if they came back to sharedInstance() with it held.
    WLXNoteComponentCreated("WLXShutdownAlertProvider");
    made->start();
    WLXAlertManager::sharedInstance()->registerAlertProvider(made);
    return made;
}

void WLXShutdownAlertProvider::start() {
    alertRequested_ = false;
    buttonHandler_ = kestros::wlx::WLXSButtonHandler::create();
    // In demo mode the button handler exists but has no hold action, so holding the side button
    // does not bring up the alert.
    if (WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode()) return;
    for (uint32_t mask : {kWLXLegacySideButtonMask, kWLXSideButtonMask})
        buttonHandler_->setHandlerForButtons(mask, kWLXButtonEventHeld, [] {
            // Looks the provider up when the button is held instead of capturing it, so after a
            // reset the hold does nothing.
            if (auto p = sharedInstanceIfExists()) p->_handlePowerDownUI();
            return int64_t(0);
        });
}

// Logs every hold, ignored ones included, then makes a new container for each request that goes
// ahead. A locked UI asks for the alert with a priority of its own.
void WLXShutdownAlertProvider::_handlePowerDownUI() {
    const bool locked = uiLocked();
    WLXLOG(cat::kButtons, 1, "{} Showing shutdown alert{}{}", providerName(), alertRequested_ ? " (ignored - already requested)" : "",
           locked ? " [UILocked]" : "");
    if (alertRequested_) return;
    // Set before the manager is called, so a second hold during activation is ignored. It is
    // cleared when the slider screen disappears or deactivateController() is called.
    alertRequested_ = true;
    auto self = std::static_pointer_cast<WLXShutdownAlertProvider>(shared_from_this());
    container_ = WLXShutdownContainerViewController::create(locked ? kWLXShutdownAlertPriorityLocked : kWLXShutdownAlertPriority,
                                                            std::shared_ptr<WLXShutdownAlertProviderDelegate>(self, this));
    if (auto manager = alertProviderDelegate()) (void)manager->alertProviderRequestActivate(this, container_, true);
}

void WLXShutdownAlertProvider::alertShutdownControllerHidden() { alertRequested_ = false; }

// The flag is cleared at the request, without waiting for the alert to go. container_ stays set
// until the next alert replaces it.
void WLXShutdownAlertProvider::deactivateController(bool animated) {
    alertRequested_ = false;
    if (!container_) return;
    if (auto manager = alertProviderDelegate()) manager->alertProviderRequestDeactivate(this, container_, animated);
}

std::shared_ptr<kestros::wlx::WLXPIButtonHandlerProtocol> WLXShutdownAlertProvider::firstResponderButtonHandler() const {
    if (!container_) return nullptr;
    auto vc = container_->powerdownViewController();
    // Since container_ outlives its alert, this test is what stops a screen that has gone from
    // receiving buttons; viewDidDisappear() clears the state it reads.
    if (!vc || !vc->isFirstResponder()) return nullptr;
    return vc;
}

}  // namespace whirlex
