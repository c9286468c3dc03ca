/*
 * Builds a centred row of glyph chips or tinted images from the active states a data source
 * supplies. Switching between no state and the final state, or reloading while the final state
 * shows, discards the row and builds it anew from the source. Layout then only places the views
 * that the rebuild left. The source is held weakly, and once it is gone the row comes out empty.
 */
#include "Whirlex/Glances/WUISStatusView.h"

namespace whirlex {

using namespace kestros;

namespace WUISStatusStateFactory {
// Each call makes a separate state that starts inactive, so activating one leaves those from other
// calls alone.
WUISStatusStatePtr chargingState() { return std::make_shared<WUISStatusState>("charging", "+", ui::Color::rgb(0.3, 0.9, 0.3)); }
WUISStatusStatePtr unreadNotificationsState() {
    return std::make_shared<WUISStatusState>("unreadNotifications", "*", ui::Color::rgb(1, 0.25, 0.2));
}
WUISStatusStatePtr doNotDisturbState() { return std::make_shared<WUISStatusState>("doNotDisturb", "D", ui::Color::rgb(0.6, 0.5, 1)); }
WUISStatusStatePtr airplaneModeState() { return std::make_shared<WUISStatusState>("airplaneMode", "A", ui::Color::rgb(1, 0.6, 0.1)); }
WUISStatusStatePtr disconnectedState() { return std::make_shared<WUISStatusState>("disconnected", "X", ui::Color::rgb(1, 0.2, 0.2)); }
WUISStatusStatePtr lockedState() { return std::make_shared<WUISStatusState>("locked", "L", ui::Color::rgb(0.4, 0.7, 1)); }
}  // namespace WUISStatusStateFactory

namespace {
// The image's coverage in the tint: what a template image of the toolkit looks like.
ui::ImagePtr tinted(const ui::Image& image, ui::Color tint) {
    ui::Surface out = image.surface();
    auto channel = [](double c, uint32_t alpha) { return uint32_t(c * double(alpha) + 0.5) & 0xFF; };
    for (auto& p : out.pixels) {
        // Only the pixel's alpha survives, and colours are premultiplied by the new alpha: alpha
        // 128 under an opaque tint with red 0.3 gives a = 128 and red 38.
        const uint32_t a = uint32_t(double(p >> 24) * tint.alpha + 0.5);
        p = a << 24 | channel(tint.red, a) << 16 | channel(tint.green, a) << 8 | channel(tint.blue, a);
    }
    return ui::Image::fromSurface(std::move(out), image.scale());
}
}  // namespace

std::shared_ptr<WUISStatusView> WUISStatusView::create(const ui::Rect& frame) { return ui::makeView<WUISStatusView>(frame); }

// Asks the data source directly, so it can name states while the row shows none.
std::vector<std::string> WUISStatusView::activeStateNames() {
    std::vector<std::string> names;
    auto d = dataSource_.lock();
    if (!d) return names;
    const size_t n = d->numberOfStatesForStatusView(*this);
    for (size_t i = 0; i < n; ++i)
        if (auto s = d->stateByIndex(i, *this); s && s->isActive()) names.push_back(s->name());
    return names;
}

// Does nothing while no state shows, since showFinalState reads the source afresh anyway.
void WUISStatusView::reloadData() {
    if (showingFinal_) rebuild();
}

void WUISStatusView::showNoState(bool animated) {
    showingFinal_ = false;
    if (animated) ++animatedTransitions_;
    rebuild();
}

void WUISStatusView::showFinalState(bool animated) {
    showingFinal_ = true;
    if (animated) ++animatedTransitions_;
    rebuild();
}

// Clears first, so both early returns leave an empty row. glyphs_ and shown_ grow together,
// keeping one name per view at the same index.
void WUISStatusView::rebuild() {
    for (auto& g : glyphs_) g->removeFromSuperview();
    glyphs_.clear();
    shown_.clear();
    if (!showingFinal_) return;
    auto d = dataSource_.lock();
    if (!d) return;
    const size_t n = d->numberOfStatesForStatusView(*this);
    for (size_t i = 0; i < n; ++i) {
        auto s = d->stateByIndex(i, *this);
        if (!s || !s->isActive()) continue;
        // An image takes precedence over the glyph, and no percentage is drawn with it.
        if (s->image()) {
            auto picture = ui::ImageView::create(tinted(*s->image(), s->tint()));
            addSubview(picture);
            glyphs_.push_back(picture);
            shown_.push_back(s->name());
            continue;
        }
        std::string text = s->glyph();
        // Rounded to the nearest whole number: a level of 0.456 with glyph "+" reads "+46%".
        if (s->showsPercentage()) text += std::to_string(int(s->chargedLevel() * 100 + 0.5)) + "%";
        auto label = ui::Label::create(ui::Rect{}, text);
        // A chip of the state's colour, its glyph cut out in black.
        label->setBackgroundColor(s->tint());
        label->setTextColor(ui::Color::black());
        // Sized from the height at rebuild time; layout alone doesn't change the font.
        label->setFont(ui::Font::boldSystem(bounds().size.height));
        label->setTextAlignment(ui::TextAlignment::Center);
        addSubview(label);
        glyphs_.push_back(label);
        shown_.push_back(s->name());
    }
    // New labels start with an empty frame, so layout runs now to place them.
    setNeedsLayout();
    layoutIfNeeded();
}

void WUISStatusView::layoutSubviews() {
    View::layoutSubviews();
    // Active states side by side, centred on the view, each in a slot as wide as the view; an
    // image keeps its own size, centred in its slot.
    const double w = bounds().size.width, h = bounds().size.height;
    const double total = w * double(glyphs_.size());
    // Negative with two or more glyphs, so the row overhangs both sides equally: width 20 with two
    // glyphs starts at -10, giving slots from -10 to 10 and 10 to 30.
    double x = (w - total) / 2;
    for (auto& g : glyphs_) {
        if (auto picture = std::dynamic_pointer_cast<ui::ImageView>(g); picture && picture->image()) {
            const auto size = picture->image()->size();
            g->setFrame(ui::Rect(x + (w - size.width) / 2, (h - size.height) / 2, size.width, size.height));
        } else {
            g->setFrame(ui::Rect(x, 0, w, h));
        }
        x += w;
    }
}

}  // namespace whirlex
