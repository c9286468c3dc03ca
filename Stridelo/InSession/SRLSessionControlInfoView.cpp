/*
 * Builds a page with two round buttons and turns presses into action codes for its owner. Each
 * button stacks a platter image, a template glyph and a title, and works out its own size and
 * layout from them. The page makes both buttons in its set-up, shares one rendered platter between
 * them, and redraws the pause button whenever the paused state is set. Glyphs come from the app's
 * bundle or, failing that, are drawn here, and are kept in a cache shared by all instances.
 */
#include "Stridelo/InSession/SRLSessionControlInfoView.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "Stridelo/App/SRLLocalizedString.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"

namespace stridelo {

namespace ui = kestros::ui;

namespace {

bool isLargerDevice() { return ui::Screen::main().variant() == ui::DeviceVariant::Regular; }

// The glyph of a button image the bundle does not carry, drawn white on clear (used as a
// template, so only its shape counts).
ui::ImagePtr drawnGlyph(const std::string& name, double side) {
    ui::ImageContext context({side, side}, false);
    const ui::Color ink = ui::Color::whiteColor();
    // A centred square of half the side: for side 24 it is 12 wide and starts at 6.
    if (name == "stop") {
        const double s = side * 0.5;
        context.fillRect({(side - s) / 2, (side - s) / 2, s, s}, ink);
    } else if (name == "pause") {
        // The two bars and their gap are centred as one group: for side 24 the bars are 4.32 wide,
        // the gap 3.84, and the first bar starts at 5.76.
        const double w = side * 0.18, h = side * 0.56, gap = side * 0.16;
        const double x = (side - 2 * w - gap) / 2, y = (side - h) / 2;
        context.fillRect({x, y, w, h}, ink);
        context.fillRect({x + w + gap, y, w, h}, ink);
    } else if (name == "resume") {
        const double h = side * 0.56, w = h * 0.87;
        // A triangle has more of its area near its flat left edge, so centring its box alone would
        // look off to the left; the extra 4% of the side moves it right.
        const double x = (side - w) / 2 + side * 0.04, y = (side - h) / 2;
        context.moveTo({x, y});
        context.lineTo({x + w, y + h / 2});
        context.lineTo({x, y + h});
        context.closePath();
        context.fillPath(ink);
    } else {
        // No drawing for this name: _imageNamed then caches and returns null.
        return nullptr;
    }
    return context.image();
}

}  // namespace

// ---- the round action button ----

std::shared_ptr<SRLSessionActionImageButton> SRLSessionActionImageButton::create() {
    auto b = ui::makeView<SRLSessionActionImageButton>(ui::Rect{});
    b->setUpButton();
    return b;
}

void SRLSessionActionImageButton::setUpButton() {
    // Must come first: the title label used by the layout belongs to the base, and the platter and
    // glyph are placed among the base's subviews.
    setUp();
    platterView_ = ui::ImageView::create();
    // Neither image view takes touches, so a touch on the platter or glyph is left to the button.
    platterView_->setUserInteractionEnabled(false);
    imageView_ = ui::ImageView::create();
    imageView_->setUserInteractionEnabled(false);
    imageView_->setTintColor(tint_);
    // The platter goes to the very back and the glyph directly above it; the other way round the
    // platter would cover the glyph.
    insertSubview(platterView_, 0);
    insertSubviewAbove(imageView_, platterView_);
    setFont(kestros::fitness::mediumTextFont(isLargerDevice() ? 15 : 13));
    setContentEdgeInsets({0, 0, 0, 0});
}

void SRLSessionActionImageButton::setImage(ui::ImagePtr image) {
    image_ = std::move(image);
    imageView_->setImage(image_);
    // The glyph's frame is derived from the image's own size, so a new image needs a new layout.
    setNeedsLayout();
}

void SRLSessionActionImageButton::setBackgroundImage(ui::ImagePtr image) {
    backgroundImage_ = std::move(image);
    platterView_->setImage(backgroundImage_);
    setNeedsLayout();
}

void SRLSessionActionImageButton::setTintColor(ui::Color c) {
    tint_ = c;
    imageView_->setTintColor(c);
    // The title follows the tint too, so glyph and title keep the same colour.
    setTitleColor(c);
}

ui::ImagePtr SRLSessionActionImageButton::backgroundImageWithColor(ui::Color c) const {
    ui::ImageContext context({kPlatterDiameter, kPlatterDiameter}, false);
    context.fillEllipse({0, 0, kPlatterDiameter, kPlatterDiameter}, c);
    return context.image();
}

// Ignores the size offered. A title of 60 by 16 gives 60 by 70 (50 + 4 + 16); one 30 wide gives
// the platter's width, 50. Without a title label the platter alone counts.
ui::Size SRLSessionActionImageButton::sizeThatFits(ui::Size) const {
    if (!titleLabel()) return {kPlatterDiameter, kPlatterDiameter};
    const ui::Size title = titleLabel()->sizeThatFits({1000, 1000});
    return {std::max(kPlatterDiameter, title.width), kPlatterDiameter + kTitleGap + title.height};
}

void SRLSessionActionImageButton::layoutSubviews() {
    ButtonView::layoutSubviews();
    // The base set-up lays out once before the platter exists.
    if (!platterView_ || !titleLabel()) return;
    const ui::Rect b = bounds();
    // The platter is centred across and sits at the top: in bounds 60 wide it starts at x 5. The
    // glyph is then centred on the platter, not on the whole button.
    const double x = b.origin.x + (b.width() - kPlatterDiameter) / 2;
    platterView_->setFrame({x, b.origin.y, kPlatterDiameter, kPlatterDiameter});
    if (image_) {
        const ui::Size s = image_->size();
        imageView_->setFrame({x + (kPlatterDiameter - s.width) / 2, b.origin.y + (kPlatterDiameter - s.height) / 2,
                              s.width, s.height});
    }
    // Measured with the same limits as in sizeThatFits, so a button fitted to its size has exactly
    // the room the title takes.
    const ui::Size title = titleLabel()->sizeThatFits({1000, 1000});
    titleLabel()->setFrame({b.origin.x + (b.width() - title.width) / 2, b.origin.y + kPlatterDiameter + kTitleGap,
                            title.width, title.height});
}

// ---- the control page ----

std::shared_ptr<SRLSessionControlInfoView> SRLSessionControlInfoView::initWithFrame(const ui::Rect& frame, bool paused) {
    auto v = ui::makeView<SRLSessionControlInfoView>(frame, paused);
    // Runs once the shared pointer exists, because setUp takes a weak reference to the view from
    // it.
    v->setUp();
    return v;
}

void SRLSessionControlInfoView::setUp() {
    // The view owns the buttons and they own these actions; a strong reference here would be a
    // cycle that keeps the page alive.
    std::weak_ptr<SRLSessionControlInfoView> weak =
        std::static_pointer_cast<SRLSessionControlInfoView>(shared());
    endButton_ = SRLSessionActionImageButton::create();
    endButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->_endButtonPressed();
    });
    endButton_->setTintColor(ui::Color::whiteColor());
    // _backgroundImage renders through endButton_, so the end button has to exist before this call
    // and before the pause button is configured.
    endButton_->setBackgroundImage(_backgroundImage());

    pauseButton_ = SRLSessionActionImageButton::create();
    pauseButton_->addAction([weak](ui::ButtonView&) {
        if (auto self = weak.lock()) self->_pauseButtonPressed();
    });

    addSubview(endButton_);
    addSubview(pauseButton_);

    endButton_->setImage(_imageNamed("stop"));
    endButton_->setTitle(SRLLocalizedString("WORKOUT_QUASS_END"));
    _configurePauseButton(*pauseButton_, paused_);
}

void SRLSessionControlInfoView::setPaused(bool paused) {
    // This flag also decides which code the next press sends, so the button's look and its action
    // change together.
    paused_ = paused;
    _configurePauseButton(*pauseButton_, paused);
    setNeedsLayout();
}

void SRLSessionControlInfoView::_configurePauseButton(SRLSessionActionImageButton& button, bool paused) {
    // The button shows what a press will do, not the present state: while paused it offers
    // "resume".
    pauseImageName_ = paused ? "resume" : "pause";
    button.setImage(_imageNamed(pauseImageName_));
    button.setTitle(SRLLocalizedString(paused ? "WORKOUT_QUASS_RESUME" : "WORKOUT_QUASS_PAUSE"));
    button.setTintColor(ui::Color::whiteColor());
    button.setBackgroundImage(_backgroundImage());
}

ui::ImagePtr SRLSessionControlInfoView::_backgroundImage() {
    // One platter for both buttons, rendered by the end button.
    if (!backgroundImage_) backgroundImage_ = endButton_->backgroundImageWithColor(ui::Color::white(1, 0.2));
    return backgroundImage_;
}

ui::ImagePtr SRLSessionControlInfoView::_imageNamed(const std::string& name) {
    // Per device variant, as the framework's resource lookup caches them.
    static std::map<std::pair<std::string, int>, ui::ImagePtr> cache;
    const int variant = int(ui::Screen::main().variant());
    auto key = std::make_pair(name, variant);
    // A cached null counts as a hit, so a name with neither a bundle image nor a drawing is looked
    // up just once per variant.
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    ui::ImagePtr image;
    if (auto bundle = kestros::bundle::Bundle::main()) {
        if (auto found = ui::Image::named(name, *bundle); found.ok()) image = found.value();
    }
    if (!image) image = drawnGlyph(name, variant == int(ui::DeviceVariant::Regular) ? 24 : 21);
    // As a template the image gives only the shape and the button's tint the colour, for bundle
    // images and drawn ones alike.
    if (image) image = image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    cache.emplace(key, image);
    return image;
}

void SRLSessionControlInfoView::_endButtonPressed() { _noteUserAction(kActionEnd); }

// Sends 3 while paused and 2 otherwise, and leaves paused_ alone: until the owner calls setPaused,
// a second press sends the same code again.
void SRLSessionControlInfoView::_pauseButtonPressed() { _noteUserAction(paused_ ? kActionResume : kActionPause); }

void SRLSessionControlInfoView::_noteUserAction(int64_t action) {
    // Without a handler the press is dropped.
    if (userActionHandler_) userActionHandler_(action);
}

ui::Size SRLSessionControlInfoView::sizeThatFits(ui::Size size) const { return {size.width, preferredHeight_}; }

void SRLSessionControlInfoView::layoutSubviews() {
    View::layoutSubviews();
    // Both buttons are fitted first, since the centres below are worked out from their heights.
    endButton_->sizeToFit();
    pauseButton_->sizeToFit();
    const double top = isLargerDevice() ? 83 : 72;
    const double width = bounds().width();
    // Not mirrored for right-to-left languages: End stays on the left.
    endButton_->setCenter({std::round(0.25 * width), std::round(top + 0.5 * endButton_->bounds().height())});
    pauseButton_->setCenter({std::round(0.75 * width), std::round(top + 0.5 * pauseButton_->bounds().height())});
}

void SRLSessionControlInfoView::pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(
    SRLPagingTransitionController& controller, float percentComplete, bool isTransitioningOut) {
    if (auto d = animationProxyDelegate_.lock())
        d->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(controller, percentComplete,
                                                                                   isTransitioningOut);
}

void SRLSessionControlInfoView::pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController& controller) {
    if (auto d = animationProxyDelegate_.lock()) d->pagingTransitionControllerDidFinishTransition(controller);
}

}  // namespace stridelo
