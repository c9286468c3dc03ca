/*
 * Draws a battery level in two forms: a plain ring, and a gauge with a disc, an arc and a
 * percentage in the middle. The ring's setters only mark it as stale, and the next layout pass
 * draws it once, whereas the gauge redraws its arc and label at once in setLevel(). Both build
 * their bands with strokeArc() and place the finished image on their layer. The gauge takes its
 * font sizes, kerning and baseline from curves over its diameter, one set per screen variant.
 * Those are chosen in setUp(), so create() calls it before the view is used.
 */
#include "Whirlex/Power/WLXBatteryLevelViews.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Text.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

// This is the spacing of single-precision numbers at 1.0. The setters treat a smaller change as
// none, which saves a redraw for mere rounding noise.
constexpr double kFloatEpsilon = 1.1920929e-7;
const ui::Color kSystemRed = ui::Color::rgb(1.0, 0.231, 0.188);

// A stroked arc with butt ends, as a filled band between two arcs.
void strokeArc(ui::ImageContext& ctx, const WLXBatteryArc& a) {
    if (a.lineWidth <= 0 || a.radius <= 0) return;
    // The line is centred on the radius: radius 46 and width 8 give a band from 42 to 50. A line
    // wider than twice the radius would make the inner edge negative, so that edge stops at zero.
    const double outer = a.radius + a.lineWidth / 2, inner = std::max(0.0, a.radius - a.lineWidth / 2);
    // An empty sweep draws nothing, which is how a level of zero leaves no mark. A full circle
    // gets through, since its angles differ by a whole turn.
    if (std::abs(a.endAngle - a.startAngle) < 1e-9) return;
    ctx.moveTo({a.center.x + outer * std::cos(a.startAngle), a.center.y + outer * std::sin(a.startAngle)});
    // The path runs forward along the outer edge, steps inward, and returns along the inner edge
    // in the opposite direction. The return direction matters: it closes the outline around the
    // band alone.
    ctx.addArc(a.center, outer, a.startAngle, a.endAngle, true);
    ctx.lineTo({a.center.x + inner * std::cos(a.endAngle), a.center.y + inner * std::sin(a.endAngle)});
    ctx.addArc(a.center, inner, a.endAngle, a.startAngle, false);
    ctx.closePath();
    ctx.fillPath(a.color);
}

}  // namespace

// ---- ring ---------------------------------------------------------------------------------------

std::shared_ptr<WLXBatteryLevelRingView> WLXBatteryLevelRingView::create(const ui::Rect& frame) {
    auto v = ui::makeView<WLXBatteryLevelRingView>(frame);
    v->setBackgroundColor(ui::Color::clear());
    return v;
}

// Nothing is drawn here. Several changes before the next layout pass lead to a single drawing,
// while the counter goes up with every request.
void WLXBatteryLevelRingView::setNeedsDisplay() {
    needsDisplay_ = true;
    ++redrawRequests_;
    setNeedsLayout();
}

void WLXBatteryLevelRingView::setRingWidth(float w) {
    if (std::abs(w - ringWidth_) < kFloatEpsilon) return;
    ringWidth_ = w;
    setNeedsDisplay();
}
void WLXBatteryLevelRingView::setLowBatteryThreshold(float t) {
    if (std::abs(t - lowBatteryThreshold_) < kFloatEpsilon) return;
    lowBatteryThreshold_ = t;
    setNeedsDisplay();
}
// The level is stored as given, without the clamping that the gauge does; drawRect() reads it as a
// fraction of a full turn.
void WLXBatteryLevelRingView::setBatteryLevel(float level) {
    if (std::abs(level - batteryLevel_) < kFloatEpsilon) return;
    batteryLevel_ = level;
    setNeedsDisplay();
}
void WLXBatteryLevelRingView::setGutterColor(const ui::Color& c) {
    if (c == gutterColor_) return;
    gutterColor_ = c;
    setNeedsDisplay();
}
void WLXBatteryLevelRingView::setLowBatteryLevelRingColor(const ui::Color& c) {
    if (c == lowColor_) return;
    lowColor_ = c;
    setNeedsDisplay();
}
void WLXBatteryLevelRingView::setRegularBatteryLevelRingColor(const ui::Color& c) {
    if (c == regularColor_) return;
    regularColor_ = c;
    setNeedsDisplay();
}

void WLXBatteryLevelRingView::layoutSubviews() {
    View::layoutSubviews();
    // The flag keeps layout passes that follow no change from drawing the same ring again.
    if (needsDisplay_) drawRect(bounds());
}

void WLXBatteryLevelRingView::drawRect(const ui::Rect& rect) {
    // Cleared before the size check, so an empty view counts as drawn as well.
    needsDisplay_ = false;
    lastDrawing_.clear();
    if (rect.size.width <= 0 || rect.size.height <= 0) {
        // An empty view drops its old image, so no stale ring remains.
        layer()->setContents(nullptr);
        return;
    }
    // The ring sits in the middle of the view's own bounds.
    const ui::Point center{bounds().origin.x + bounds().size.width / 2, bounds().origin.y + bounds().size.height / 2};
    // Half the ring's width is taken off so that the outer edge just meets the view's edge: width
    // 100 with a ring of 8 gives radius 46, and the band reaches 50.
    const double radius = rect.size.width / 2 - ringWidth_ / 2.0;
    WLXBatteryArc gutter{center, radius, -M_PI / 2, 3 * M_PI / 2, ringWidth_, gutterColor_};
    // A level equal to the threshold still gets the regular colour; only one below it gets the low
    // colour.
    const ui::Color color = batteryLevel_ < lowBatteryThreshold_ ? lowColor_ : regularColor_;
    // Angles start at the top, at minus a quarter turn. A level of 0.25 ends at angle 0, which is
    // three o'clock, and a level of 1 meets the end of the gutter.
    WLXBatteryArc level{center, radius, -M_PI / 2, batteryLevel_ * 2 * M_PI - M_PI / 2, ringWidth_, color};
    lastDrawing_ = {gutter, level};
    ui::ImageContext ctx(bounds().size, false);
    // The gutter goes first so that the level lies over it.
    strokeArc(ctx, gutter);
    strokeArc(ctx, level);
    layer()->setContents(ctx.image());
}

// ---- gauge --------------------------------------------------------------------------------------

namespace {

// Each curve is given by two points, diameter then value: the compact number font is 14.5 at 40
// and 24 at 86. The tables below are filled by position, so their order must follow these fields.
struct CurveSet {
    WLXBatteryLevelCurve numberFont, baseline, numberKerning, percentKerning, fudge, disc;
};
const CurveSet kCompactCurves{{40, 14.5, 86, 24}, {40, 24, 86, 50.5}, {40, -0.05, 86, -0.02},
                              {40, 0, 86, 0.04},  {40, 3, 86, 5},     {40, 0, 86, 1}};
const CurveSet kRegularCurves{{44, 16.5, 90, 27}, {44, 28, 90, 57}, {44, -0.05, 90, -0.02},
                              {44, 0, 90, 0.04},  {44, 3, 90, 5},   {44, 0, 90, 1}};

// Guards the symbol and its position, which are shared by all gauges.
std::mutex gPercentMutex;
std::string gPercentSymbol = "%";
bool gPercentFirst = false;

// Half up, no fraction digits.
std::string digitsFor(float level) {
    const double percent = double(level) * 100.0;
    // A level of 0.125 is 12.5 percent and shows as 13. The tiny addition lifts products that land
    // a hair below the half because of floating-point error.
    return std::to_string(int64_t(std::floor(percent + 0.5 + 1e-9)));
}

}  // namespace

std::string WLXBatteryLevelView::percentSymbol() {
    std::lock_guard l(gPercentMutex);
    return gPercentSymbol;
}
bool WLXBatteryLevelView::percentSymbolFirst() {
    std::lock_guard l(gPercentMutex);
    return gPercentFirst;
}
void WLXBatteryLevelView::setPercentFormatForTests(std::string symbol, bool symbolFirst) {
    std::lock_guard l(gPercentMutex);
    gPercentSymbol = std::move(symbol);
    gPercentFirst = symbolFirst;
}

std::string WLXBatteryLevelView::percentText(float level) {
    const std::string digits = digitsFor(level);
    return percentSymbolFirst() ? percentSymbol() + digits : digits + percentSymbol();
}

std::shared_ptr<WLXBatteryLevelView> WLXBatteryLevelView::create(const ui::Rect& frame, float capacity) {
    auto v = ui::makeView<WLXBatteryLevelView>(frame);
    // The curve pointers, fonts and label are set here and not by makeView(), so a gauge has to
    // come from create().
    v->setUp(capacity);
    return v;
}

// Rounds to whole device pixels: at scale 2, 3.3 becomes 6.6 pixels, then 7, and so 3.5.
double WLXBatteryLevelView::r(double x) const { return std::round(x * scale_) / scale_; }

void WLXBatteryLevelView::setUp(float capacity) {
    setBackgroundColor(ui::Color::clear());
    // Must come before any call of r(), which divides by the scale.
    scale_ = ui::Screen::main().scale();
    compact_ = ui::Screen::main().variant() == ui::DeviceVariant::Compact;
    const CurveSet& set = compact_ ? kCompactCurves : kRegularCurves;
    // The pointers lead to constants at file level, so they outlive every view.
    numberFontPoints_ = &set.numberFont;
    numberBaselinePoints_ = &set.baseline;
    numberKerning_ = &set.numberKerning;
    percentKerning_ = &set.percentKerning;
    fontHeightFudge_ = &set.fudge;
    discFade_ = &set.disc;

    const double d = frame().size.width;
    radius_ = r(d * 0.5);
    lineWidth_ = r(d * 0.075);
    innerRadius_ = radius_ - lineWidth_ / 2;
    // The curve runs on past its points; a colour cannot, so beyond them the disc is fully dark or
    // gone.
    const double fade = std::clamp(1 - (*discFade_)(d), 0.0, 1.0);
    discFill_ = ui::Color::white(fade * 43.0 / 255.0, fade);

    numberFontPointsValue_ = (*numberFontPoints_)(d);
    // Only the font is rounded to pixels; the exact size is kept, because the kerning is worked
    // out from it.
    valueFont_ = ui::Font::system(r(numberFontPointsValue_));
    percentFont_ = ui::Font::system(r(numberFontPointsValue_ * 0.55));
    valueLabel_ = ui::Label::create();
    valueLabel_->setTextAlignment(ui::TextAlignment::Center);
    valueLabel_->setTextColor(ui::Color::whiteColor());
    valueLabel_->setNumberOfLines(1);
    addSubview(valueLabel_);
    // Comes last, because it draws the arc and sets the label, which need the radii, colours,
    // fonts and curves from above.
    setLevel(capacity);
}

void WLXBatteryLevelView::setLevel(float level) {
    level_ = std::clamp(level, 0.0f, 1.0f);
    // Clamping passes a level that is not a number through unchanged, so that case is set to zero
    // separately.
    if (std::isnan(level)) level_ = 0;
    _updateArc();
    _updateLabel();
}

void WLXBatteryLevelView::_updateArc() {
    const ui::Point c{bounds().size.width / 2, bounds().size.height / 2};
    const double top = 3 * M_PI / 2;
    background_ = {c, innerRadius_, top, top + 2 * M_PI, lineWidth_, ui::Color::white(1, 0.3)};
    // The line width is zero because redraw() fills the disc as a whole; strokeArc() would skip
    // it.
    disc_ = {c, radius_, top, top + 2 * M_PI, 0, discFill_};
    // In sixtieths: any level above zero shows at least one.
    const double sweep = std::ceil(double(level_) * 60.0) / 60.0 * 2 * M_PI;
    arc_ = {c, innerRadius_, top, top + sweep, lineWidth_, kSystemRed};
    redraw();
}

void WLXBatteryLevelView::redraw() {
    if (bounds().size.width <= 0 || bounds().size.height <= 0) return;
    ui::ImageContext ctx(bounds().size, false);
    // Painted from back to front: the disc, the faint full track, then the level over both.
    ctx.addArc(disc_.center, disc_.radius, 0, 2 * M_PI, true);
    ctx.fillPath(discFill_);
    strokeArc(ctx, background_);
    strokeArc(ctx, arc_);
    layer()->setContents(ctx.image());
}

void WLXBatteryLevelView::_updateLabel() {
    const double d = bounds().size.width;
    const std::string text = percentText(level_);
    const std::string symbol = percentSymbol();
    const bool symbolFirst = percentSymbolFirst();
    // The digits are what is left of the full text once the symbol is cut from its front or back.
    std::string digits = symbolFirst ? text.substr(symbol.size()) : text.substr(0, text.size() - symbol.size());
    // The curves give kerning as a share of the font size: at a diameter of 86 on a compact
    // screen, 24 times -0.02 is -0.48 points between digits.
    const double firstPartKern = numberFontPointsValue_ * (*percentKerning_)(d);
    const double digitKern = numberFontPointsValue_ * (*numberKerning_)(d);

    ui::AttributedString s;
    // Kerning acts on the gap after a character, so the last digit is a run of its own when the
    // symbol follows. For "100%" the runs are "10" with digit kerning, "0" with the first part's
    // kerning, and "%" with none.
    auto digitRuns = [&](bool lastGetsFirstPartKern) {
        // Every digit but the last keeps the digits' kerning (two digits or more).
        if (digits.size() >= 2)
            s.append(digits.substr(0, digits.size() - 1), {valueFont_, std::nullopt, digitKern});
        if (!digits.empty())
            s.append(digits.substr(digits.size() - 1),
                     {valueFont_, std::nullopt, lastGetsFirstPartKern ? std::optional<double>(firstPartKern) : std::nullopt});
    };
    if (symbolFirst) {
        // The symbol is the first part: its last character takes the first part's kerning.
        if (symbol.size() > 1) s.append(symbol.substr(0, symbol.size() - 1), {percentFont_, std::nullopt, std::nullopt});
        s.append(symbol.substr(symbol.size() - 1), {percentFont_, std::nullopt, firstPartKern});
        // Nothing follows the last digit in this order, so it gets no kerning.
        digitRuns(false);
    } else {
        digitRuns(true);
        s.append(symbol, {percentFont_, std::nullopt, std::nullopt});
    }
    valueLabel_->setAttributedText(std::move(s));
    setNeedsLayout();
    // Layout is done at once, because the new text can have a different width and the label has to
    // be centred again before the caller goes on.
    layoutIfNeeded();
}

void WLXBatteryLevelView::layoutSubviews() {
    View::layoutSubviews();
    // A layout pass can come before setUp() has made the label; the curve pointers used below are
    // not set then either.
    if (!valueLabel_) return;
    const double d = bounds().size.width;
    const ui::Size fit = valueLabel_->sizeThatFits({d, bounds().size.height});
    const double x = r(bounds().origin.x + bounds().size.width / 2 - fit.width / 2);
    // Moves the label's top so that its text stands on the curve's baseline. With a baseline of
    // 50.5, a fitted height of 30 and a fudge of 5, the top is 50.5 - 25 + 0.5 = 26.
    const double y = r((*numberBaselinePoints_)(d) - (fit.height - (*fontHeightFudge_)(d)) + 0.5);
    valueLabel_->setFrame({x, y, fit.width, fit.height});
}

ui::ImagePtr WLXBatteryLevelView::image() {
    ui::RenderOptions options;
    options.scale = ui::Screen::main().scale();
    options.presentation = false;
    auto surface = ui::renderView(*this, options);
    // A view that could not be rendered gives a null image, so callers have to expect one.
    if (!surface) return nullptr;
    return ui::Image::fromSurface(std::move(*surface), options.scale);
}

}  // namespace whirlex
