/*
 * Builds the home list's header and its two buttons. The header places its heading and buttons
 * with constraints, while each button computes the frames of its image and title by hand. Both
 * draw on sizes computed once per process and kept behind one mutex. The header's sizeThatFits
 * repeats the arithmetic of its constraints, so a change to one has to be made in the other. A
 * touch moves through highlighting to sendActions, which runs the functions added by the button's
 * owner.
 */
#include "PeltoMaps/Lists/PeltoHomeWorkHeaderView.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/base/Strings.h"
#include "kestros/bundle/Locale.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SystemColors.h"

namespace peltomaps {

using namespace kestros;
using ui::LayoutAttribute;
using ui::LayoutConstraint;
using ui::LayoutRelation;

namespace {

// Selects both the image suffix and the header metrics; every variant other than Compact counts as
// regular.
bool isSmallerCase() { return ui::Screen::main().variant() == ui::DeviceVariant::Compact; }

// Drawn in the tint colour.
ui::ImagePtr templateImageNamed(const std::string& name) {
    auto image = VitraneExtras::_maps_imageNamedForScreen(name, &ui::Screen::main());
    if (!image) return nullptr;
    return image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
}

// Made integral at the main screen's scale.
double integral(double v) {
    // Rounds to whole device pixels: at scale 2, 10.3 becomes 20.6, then 21, and returns as 10.5.
    double scale = ui::Screen::main().scale();
    return std::round(v * scale) / scale;
}

// The shared header metrics and button line height, with the flags that say whether they exist.
struct SharedMetrics {
    // Guards both values below. It is not recursive, so code holding it must not call
    // layoutMetrics or titleLabelFontLineHeight, which lock it themselves.
    std::mutex m;
    std::optional<PeltoHomeWorkHeaderView::LayoutMetrics> header;
    std::optional<double> buttonTitleLineHeight;
};
SharedMetrics& sharedMetrics() {
    static SharedMetrics* s = new SharedMetrics;
    return *s;
}

// The label and the cached line height both take their font from here, so the measured height fits
// the text drawn.
ui::Font buttonTitleFont() {
    return ui::Font::system(PeltoLayoutMetricFromPixels(24, 26));
}

}  // namespace

std::string PeltoHomeImageSuffix() { return isSmallerCase() ? "compact" : "regular"; }

// ---------------------------------------------------------------------------------------------
// PeltoHomeWorkButton

PeltoHomeWorkButton::PeltoHomeWorkButton(const ui::Rect& frame) : View(frame) {}

std::shared_ptr<PeltoHomeWorkButton> PeltoHomeWorkButton::create() {
    auto b = ui::makeView<PeltoHomeWorkButton>(ui::Rect{});
    b->imageView_ = ui::ImageView::create();
    b->imageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    // With interaction off in the image and the label, touches go to the button itself, which does
    // the tracking.
    b->imageView_->setUserInteractionEnabled(false);
    b->addSubview(b->imageView_);
    b->titleLabel_ = ui::Label::create();
    b->titleLabel_->setFont(buttonTitleFont());
    b->titleLabel_->setNumberOfLines(1);
    b->titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    b->titleLabel_->setUserInteractionEnabled(false);
    b->addSubview(b->titleLabel_);
    // Last, because setEnabled uses both subviews. enabled_ is already true; the call is needed
    // for the colours.
    b->setEnabled(true);
    return b;
}

double PeltoHomeWorkButton::titleLabelFontLineHeight() {
    auto& s = sharedMetrics();
    std::lock_guard lock(s.m);
    if (!s.buttonTitleLineHeight) s.buttonTitleLineHeight = integral(ui::text::lineHeight(buttonTitleFont()));
    return *s.buttonTitleLineHeight;
}

double PeltoHomeWorkButton::imageSide() { return integral(PeltoLayoutMetricFromPixels(38, 40)); }

double PeltoHomeWorkButton::totalContentHeight() const {
    // With a 20 point image and a 15.5 point line this is 37.5. The rectangles below centre a
    // block of this height.
    return integral(imageSide() + titleLabelFontLineHeight() + 2);
}

ui::Rect PeltoHomeWorkButton::imageRectForContentRect(const ui::Rect& contentRect) const {
    double side = imageSide();
    return ui::Rect{integral((contentRect.size.width - side) / 2),
                    integral((contentRect.size.height - totalContentHeight()) / 2), side, side};
}

ui::Rect PeltoHomeWorkButton::titleRectForContentRect(const ui::Rect& contentRect) const {
    double lineHeight = titleLabelFontLineHeight();
    double middle = contentRect.origin.y + contentRect.size.height / 2;
    return ui::Rect{2, integral(middle + totalContentHeight() / 2 - lineHeight + 2),
                    integral(contentRect.size.width - 4), lineHeight};
}

void PeltoHomeWorkButton::setEnabled(bool enabled) {
    enabled_ = enabled;
    // A touch in progress when the button is disabled then ends without running the actions, as
    // touchesEnded requires the highlight.
    if (!enabled) highlighted_ = false;
    imageView_->setTintColor(enabled ? PeltoTheme::peltoBlue() : ui::SystemColors::grey());
    titleLabel_->setTextColor(enabled ? ui::Color::whiteColor() : ui::SystemColors::grey());
}

void PeltoHomeWorkButton::setTitle(std::string title) {
    title_ = std::move(title);
    titleLabel_->setText(title_);
}

// The name is only recorded; no image is looked up from it, so the caller must pass the matching
// one.
void PeltoHomeWorkButton::setImageName(std::string name, ui::ImagePtr image) {
    imageName_ = std::move(name);
    imageView_->setImage(std::move(image));
}

void PeltoHomeWorkButton::sendActions() {
    if (!enabled_) return;
    // An action may drop the last other reference to the button.
    auto self = std::static_pointer_cast<PeltoHomeWorkButton>(shared());
    // Iterates over a copy, since an action may call addAction on this button, and growing the
    // vector would invalidate the loop.
    auto actions = actions_;
    for (auto& a : actions) a(*self);
}

void PeltoHomeWorkButton::setHighlighted(bool h) {
    // A disabled button cannot be highlighted, so it does not dim under a finger and touchesEnded
    // does not fire.
    highlighted_ = h && enabled_;
    setAlpha(highlighted_ ? 0.5 : 1.0);
}

bool PeltoHomeWorkButton::inside(const std::vector<ui::Touch>& t) const {
    // Only the first touch is considered, and an empty list counts as outside.
    if (t.empty()) return false;
    return bounds().contains(convertPointFrom(t.front().location, nullptr));
}

void PeltoHomeWorkButton::touchesBegan(const std::vector<ui::Touch>& t) { setHighlighted(inside(t)); }
// Sliding off the button removes the highlight and sliding back restores it, so the finger's last
// position decides whether lifting it counts as a tap.
void PeltoHomeWorkButton::touchesMoved(const std::vector<ui::Touch>& t) { setHighlighted(inside(t)); }
void PeltoHomeWorkButton::touchesEnded(const std::vector<ui::Touch>& t) {
    // Decided before the highlight is cleared, because setHighlighted(false) resets the flag it
    // reads. The actions run last, when the button already looks normal again.
    bool fire = highlighted_ && inside(t);
    setHighlighted(false);
    if (fire) sendActions();
}
void PeltoHomeWorkButton::touchesCancelled(const std::vector<ui::Touch>&) { setHighlighted(false); }

void PeltoHomeWorkButton::layoutSubviews() {
    View::layoutSubviews();
    ui::Rect content{0, 0, bounds().size.width, bounds().size.height};
    imageView_->setFrame(imageRectForContentRect(content));
    titleLabel_->setFrame(titleRectForContentRect(content));
}

// ---------------------------------------------------------------------------------------------
// PeltoHomeWorkHeaderView

PeltoHomeWorkHeaderView::PeltoHomeWorkHeaderView(const ui::Rect& frame) : View(frame) {}

std::shared_ptr<PeltoHomeWorkHeaderView> PeltoHomeWorkHeaderView::create(const ui::Rect& frame) {
    auto h = ui::makeView<PeltoHomeWorkHeaderView>(frame);
    // build() needs shared() for the constraints, so it runs after makeView has returned an owned
    // view and not in the constructor.
    h->build();
    return h;
}

ui::Font PeltoHomeWorkHeaderView::headingFont() {
    return PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleFootnote).font;
}

void PeltoHomeWorkHeaderView::resetSharedMetricsForTesting() {
    auto& s = sharedMetrics();
    std::lock_guard lock(s.m);
    s.header.reset();
    s.buttonTitleLineHeight.reset();
}

// The first header to ask fixes these values for all later ones, including a top derived from its
// heading font. The returned reference points into the shared struct and outlives the lock, so it
// must not be held across resetSharedMetricsForTesting.
const PeltoHomeWorkHeaderView::LayoutMetrics& PeltoHomeWorkHeaderView::layoutMetrics() const {
    auto& s = sharedMetrics();
    std::lock_guard lock(s.m);
    if (!s.header) {
        bool smaller = isSmallerCase();
        LayoutMetrics m;
        // The heading's top sits so that its first line ends 19 points down.
        m.top = 19 - ui::text::lineHeight(titleLabel_ ? titleLabel_->font() : headingFont());
        m.gap = smaller ? 4 : 6;
        m.buttonGap = smaller ? 4 : 6;
        m.titleLeft = 2;
        m.buttonMargin = 1;
        m.bottom = smaller ? 20 : 22;
        // Height divided by width: at 0.9 a button 65 points wide is 58.5 high.
        m.buttonAspectRatio = smaller ? 0.9 : 0.86;
        s.header = m;
    }
    return *s.header;
}

std::shared_ptr<PeltoHomeWorkButton> PeltoHomeWorkHeaderView::buttonWithImageNamed(const std::string& baseName,
                                                                                   const std::string& title) {
    auto button = PeltoHomeWorkButton::create();
    // The base name "home" becomes "home-compact" or "home-regular". The name is stored even when
    // no such image is found.
    std::string name = baseName + "-" + PeltoHomeImageSuffix();
    button->setImageName(name, templateImageNamed(name));
    button->setTitle(title);
    // The image tinted theme blue and the title white while enabled.
    button->setEnabled(true);
    return button;
}

void PeltoHomeWorkHeaderView::build() {
    setBackgroundColor(ui::Color::clear());

    titleLabel_ = ui::Label::create();
    ui::setTranslatesAutoresizingMaskIntoConstraints(titleLabel_, false);
    titleLabel_->setFont(headingFont());
    titleLabel_->setTextColor(ui::SystemColors::grey());
    // The locale is passed because capitals depend on language; in Turkish, for example, i becomes
    // a dotted capital.
    titleLabel_->setText(
        kestros::strings::uppercase(MapsLocalizedString("Directions To [Home]"), bundle::currentLocaleIdentifier().c_str()));
    addSubview(titleLabel_);

    homeButton_ = buttonWithImageNamed("home", MapsLocalizedString("Home [Home]"));
    workButton_ = buttonWithImageNamed("work", MapsLocalizedString("Work [Home]"));
    // Translation of the autoresizing mask is turned off because the constraints below fully place
    // these views, and translated ones would conflict with them.
    for (const auto& b : {homeButton_, workButton_}) {
        ui::setTranslatesAutoresizingMaskIntoConstraints(b, false);
        addSubview(b);
    }

    // Must come after the heading's font is set, since the top metric is computed from that label
    // when this is the first header.
    const LayoutMetrics& m = layoutMetrics();
    auto self = shared();
    // Each call reads: first attribute = second attribute * multiplier + constant. The right-hand
    // margins put self first so that their constants stay positive.
    auto c = [](const ui::ViewPtr& a, LayoutAttribute aa, const ui::ViewPtr& b, LayoutAttribute ba, double constant,
                double multiplier = 1) {
        return LayoutConstraint::create(a, aa, LayoutRelation::Equal, b, ba, multiplier, constant);
    };
    // The one-line heading keeps its line height (it neither grows nor shrinks); the buttons hang
    // from its baseline.
    const ui::text::FontMetrics heading = ui::text::metrics(titleLabel_->font());
    // The header is as tall as its size asks (the heading's whole line counted); what the
    // heading's descent leaves over goes to the bottom margin rather than squeezing the buttons.
    auto bottomMargin = c(self, LayoutAttribute::Bottom, homeButton_, LayoutAttribute::Bottom, m.bottom);
    // This is the constraint that gives way. In a compact header 136 wide and 102 high, with a 15
    // point heading line of which 3 are descent, the baseline is at 16 and the buttons run from 20
    // to 78.5. That leaves 23.5 points at the bottom where the metric asks for 20.
    bottomMargin->setPriority(999);
    // No button width is given directly: equal widths, the margins and the gap divide the header,
    // as in 1 + 65 + 4 + 65 + 1 = 136. The aspect ratio then sets the height.
    ui::addConstraints(self, {
        c(titleLabel_, LayoutAttribute::Top, self, LayoutAttribute::Top, m.top),
        c(homeButton_, LayoutAttribute::Top, titleLabel_, LayoutAttribute::LastBaseline, m.gap),
        c(workButton_, LayoutAttribute::Top, titleLabel_, LayoutAttribute::LastBaseline, m.gap),
        c(titleLabel_, LayoutAttribute::Height, nullptr, LayoutAttribute::NotAnAttribute, heading.lineHeight(), 0),
        c(homeButton_, LayoutAttribute::Bottom, workButton_, LayoutAttribute::Bottom, 0),
        bottomMargin,
        c(workButton_, LayoutAttribute::Width, homeButton_, LayoutAttribute::Width, 0),
        c(homeButton_, LayoutAttribute::Left, self, LayoutAttribute::Left, m.buttonMargin),
        c(self, LayoutAttribute::Right, workButton_, LayoutAttribute::Right, m.buttonMargin),
        c(workButton_, LayoutAttribute::Left, homeButton_, LayoutAttribute::Right, m.buttonGap),
        c(titleLabel_, LayoutAttribute::Left, self, LayoutAttribute::Left, m.titleLeft),
        c(self, LayoutAttribute::Right, titleLabel_, LayoutAttribute::Right, m.titleLeft),
        c(homeButton_, LayoutAttribute::Height, homeButton_, LayoutAttribute::Width, 0, m.buttonAspectRatio),
        c(workButton_, LayoutAttribute::Height, workButton_, LayoutAttribute::Width, 0, m.buttonAspectRatio),
    });
}

// The requested height is ignored. The line height cancels against the one subtracted in the top
// metric, as long as the font is the same, leaving 19. For a compact width of 136 the buttons are
// (136 - 2 - 4) / 2 = 65 wide, and the height is 58.5 + 19 + 4 + 20 = 101.5, rounded up to 102.
ui::Size PeltoHomeWorkHeaderView::sizeThatFits(ui::Size size) const {
    const LayoutMetrics& m = layoutMetrics();
    double buttonWidth = (size.width - 2 * m.buttonMargin - m.buttonGap) / 2;
    double lineHeight = ui::text::lineHeight(titleLabel_ ? titleLabel_->font() : headingFont());
    double height = std::ceil(buttonWidth * m.buttonAspectRatio + m.top + lineHeight + m.gap + m.bottom);
    return ui::Size{size.width, height};
}

}  // namespace peltomaps
