/*
 * Lays out and animates the parts of an alert page whose header switches between a short and a
 * long look. The header keeps one style number: reloading pulls text, images, colours and corners
 * for that style from a weakly held data source, and a separate placing step turns style and
 * bounds into frames. The long-look content measures its parts in one function that serves both
 * sizing and layout, and the menu builds its table on first request. The dismissal animators move
 * or fade these views out and then call back. Views come from their create functions, since
 * subviews are attached only after construction.
 */
#include "Whirlex/Notifications/WUISQuickLongLook.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestros/ui/Gesture.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Shape.h"

namespace whirlex {

namespace ui = kestros::ui;

// ---- layout values ----

const WUISBulletinLongLookLayoutAttributes& WUISBulletinLongLookLayoutAttributes::sharedAttributes() {
    // Built on the first call and shared from then on; the language makes this initialisation
    // happen once even with several threads calling.
    static const WUISBulletinLongLookLayoutAttributes attributes;
    return attributes;
}

// These are the same numbers as the header's idealLongLookHeight, written out separately. Change
// both together, or the content will overlap the bar or leave a gap under it.
double WUISBulletinLongLookLayoutAttributes::clientContentOffset() const {
    return ui::Screen::main().variant() == ui::DeviceVariant::Compact ? 36.0 : 40.0;
}

// ---- crown scroll view ----

std::shared_ptr<WUISCrownScrollView> WUISCrownScrollView::create(const ui::Rect& frame) {
    auto s = std::make_shared<WUISCrownScrollView>(frame);
    s->setUp();
    return s;
}

void WUISCrownScrollView::setCrownIndicatorHidden(bool hidden, bool) { indicatorHidden_ = hidden; }

// ---- header ----

namespace {

// A rectangle whose corners named in the mask are rounded; the others stay square.
ui::BezierPath platterPath(const ui::Rect& r, int64_t corners, double radius) {
    using C = WUISAlertHeaderView;
    // The radius is capped at half the shorter side so that two rounded corners on one edge cannot
    // overlap: a radius of 6 on a platter 4 high becomes 2. An empty rectangle gives 0, which
    // makes every corner square.
    const double rad = std::max(0.0, std::min(radius, std::min(r.width(), r.height()) / 2));
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    // With this factor a cubic curve comes very close to a quarter circle; a radius of 6 puts the
    // control points about 3.31 from the curve's ends.
    const double k = rad * 0.5523;  // control offset of a quarter circle
    auto pick = [&](int64_t bit) { return (corners & bit) ? rad : 0.0; };
    const double tl = pick(C::kTopLeft), tr = pick(C::kTopRight), bl = pick(C::kBottomLeft),
                 br = pick(C::kBottomRight);
    auto kk = [&](double v) { return v > 0 ? k : 0.0; };
    ui::BezierPath p;
    // The outline runs clockwise on screen from the top edge's left end. Each line stops short of
    // its corner by that corner's radius, and the curve covers the rest. For a square corner the
    // radius is 0, so the line reaches the corner itself and the curve is skipped.
    p.moveTo({x0 + tl, y0});
    p.lineTo({x1 - tr, y0});
    if (tr > 0) p.curveTo({x1 - tr + kk(tr), y0}, {x1, y0 + tr - kk(tr)}, {x1, y0 + tr});
    p.lineTo({x1, y1 - br});
    if (br > 0) p.curveTo({x1, y1 - br + kk(br)}, {x1 - br + kk(br), y1}, {x1 - br, y1});
    p.lineTo({x0 + bl, y1});
    if (bl > 0) p.curveTo({x0 + bl - kk(bl), y1}, {x0, y1 - bl + kk(bl)}, {x0, y1 - bl});
    p.lineTo({x0, y0 + tl});
    if (tl > 0) p.curveTo({x0, y0 + tl - kk(tl)}, {x0 + tl - kk(tl), y0}, {x0 + tl, y0});
    p.close();
    return p;
}

}  // namespace

// Set-up is a second step because it calls shared_from_this, which works only once a shared
// pointer owns the header. A header made without this function has null subviews, which the other
// methods dereference.
std::shared_ptr<WUISAlertHeaderView> WUISAlertHeaderView::create(const ui::Rect& frame) {
    auto h = std::make_shared<WUISAlertHeaderView>(frame);
    h->setUp();
    return h;
}

void WUISAlertHeaderView::setUp() {
    icon_ = ui::ImageView::create();
    icon_->setUserInteractionEnabled(true);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    // The tap handler holds the header weakly, since the header owns the icon that carries the
    // recogniser; a strong reference could keep the header alive through its own icon.
    std::weak_ptr<WUISAlertHeaderView> weak = std::static_pointer_cast<WUISAlertHeaderView>(shared_from_this());
    tap->addTarget([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::kGestureRecognized) return;
        if (auto self = weak.lock()) self->iconTapped();
    });
    icon_->addGestureRecognizer(tap);
    title_ = ui::Label::create();
    title_->setTextColor(ui::Color::whiteColor());
    subtitle_ = ui::Label::create();
    subtitle_->setFont(ui::Font::system(13));
    subtitle_->setNumberOfLines(1);
    // The platter is a shape so that only the corners the data source names are rounded.
    platter_ = ui::makeView<ui::View>(ui::Rect{}, ui::ShapeLayer::create());
    platter_->setUserInteractionEnabled(false);
    platter_->setHidden(true);
    // The platter goes in first so that it lies behind the icon and the labels.
    addSubview(platter_);
    addSubview(icon_);
    addSubview(title_);
    addSubview(subtitle_);
    placeForStyle(style_);
}

// Reloads at once, so the source must be ready to answer before it is handed over. It is held
// weakly, and the caller has to keep it alive.
void WUISAlertHeaderView::setDataSource(std::weak_ptr<WUISAlertHeaderViewDataSource> d) {
    dataSource_ = std::move(d);
    reloadData();
}

// Fills the header for the current style_, so the style must be stored before this is called. If
// the data source is gone, the texts and icon are cleared, the platter is hidden and the corners
// return to the top two, while the label colours stay as they were.
void WUISAlertHeaderView::reloadData() {
    auto d = dataSource();
    const bool longLook = style_ != 0;
    title_->setText(d ? (longLook ? d->longLookTitleForHeaderView(*this) : d->titleForHeaderView(*this)) : std::string());
    if (d) title_->setTextColor(longLook ? d->longLookTitleColorForHeaderView(*this) : d->titleColorForHeaderView(*this));
    icon_->setImage(d ? (style_ == 0 ? d->iconForHeaderView(*this) : d->longLookIconForHeaderView(*this)) : nullptr);
    // The subtitle (app name or count) belongs to the quick look; the long look's bar has the title alone.
    subtitle_->setText(d && !longLook ? d->subtitleForHeaderView(*this) : std::string());
    if (d) subtitle_->setTextColor(d->subtitleColorForHeaderView(*this));
    // Hidden in the long look, and also in the short look when the source gives no text.
    subtitle_->setHidden(longLook || subtitle_->text().empty());
    const std::optional<ui::Color> platter = d && longLook ? d->longLookPlatterColorForHeaderView(*this) : std::nullopt;
    roundedCorners_ = d ? d->roundedCornersForHeaderView(*this) : (kTopLeft | kTopRight);
    auto shape = std::static_pointer_cast<ui::ShapeLayer>(platter_->layer());
    shape->setFillColor(platter);
    platter_->setHidden(!platter);
    // The corner mask may have changed while the frame did not, so the path is rebuilt here and
    // not left to the next layout.
    shapePlatter();
    setNeedsLayout();
}

double WUISAlertHeaderView::idealLongLookHeight() const {
    return ui::Screen::main().variant() == ui::DeviceVariant::Compact ? 36.0 : 40.0;
}

// Computes frames from the bounds and the style alone, so it can be repeated freely. It expects
// the subviews to exist.
void WUISAlertHeaderView::placeForStyle(int64_t style) {
    const double w = bounds().width();
    if (style == 0) {
        // The short look: a large icon in the upper half, the title under it.
        const double side = std::min(w * 0.55, 86.0);
        icon_->setFrame(ui::Rect((w - side) / 2, 16, side, side));
        title_->setNumberOfLines(1);
        title_->setFrame(ui::Rect(8, 16 + side + 8, std::max(0.0, w - 16), 24));
        subtitle_->setFrame(ui::Rect(8, 16 + side + 8 + 24, std::max(0.0, w - 16), 18));
    } else {
        const double h = idealLongLookHeight();
        // Leaves a margin of 6 above and below the icon. With a bar of 40 the icon's side is 28,
        // the title starts at x 40, and at width 184 it is 138 wide, ending 6 before the right
        // edge.
        const double side = h - 12;
        icon_->setFrame(ui::Rect(6, 6, side, side));
        title_->setNumberOfLines(1);
        title_->setFrame(ui::Rect(side + 12, 6, std::max(0.0, w - side - 18), side));
        subtitle_->setFrame(ui::Rect(side + 12, 6 + side, std::max(0.0, w - side - 18), 0));
    }
    platter_->setFrame(bounds());
    shapePlatter();
}

// The path is in the platter's own coordinates and does not follow its frame, so this must run
// after each change of frame or corner mask.
void WUISAlertHeaderView::shapePlatter() {
    auto shape = std::static_pointer_cast<ui::ShapeLayer>(platter_->layer());
    shape->setPath(platterPath(platter_->bounds(), roundedCorners_, kPlatterCornerRadius));
}

void WUISAlertHeaderView::layoutInStyle(int64_t style) {
    const bool changed = style != style_;
    // Stored before reloading, because reloadData picks the short or long variants by this field.
    style_ = style;
    if (changed) {
        reloadData();
        // The page around the header lays out for the new style.
        if (auto s = superview()) s->setNeedsLayout();
    }
    // Places the parts now, even for an unchanged style, so that a caller inside an animation
    // block has the new frames set within that block.
    placeForStyle(style_);
}

void WUISAlertHeaderView::layoutSubviews() {
    View::layoutSubviews();
    placeForStyle(style_);
}

// The style is laid out and the alpha set to 0 before the animation starts, so only the fade is
// animated, not the move of the parts.
void WUISAlertHeaderView::animateInShortLookWithDuration(double duration, ui::CompletionBlock completion) {
    layoutInStyle(0);
    setAlpha(0);
    std::weak_ptr<WUISAlertHeaderView> weak = std::static_pointer_cast<WUISAlertHeaderView>(shared_from_this());
    ui::View::animate(duration, [weak] {
        if (auto self = weak.lock()) self->setAlpha(1);
    }, std::move(completion));
}

void WUISAlertHeaderView::animateInLongLookWithDuration(double duration, ui::AnimationBlock additional,
                                                        ui::CompletionBlock completion) {
    layoutInStyle(1);
    setAlpha(0);
    std::weak_ptr<WUISAlertHeaderView> weak = std::static_pointer_cast<WUISAlertHeaderView>(shared_from_this());
    ui::View::animate(duration, [weak, additional = std::move(additional)] {
        if (auto self = weak.lock()) self->setAlpha(1);
        // The caller's animations run even if the header has been destroyed by then; only the
        // header's own fade depends on it.
        if (additional) additional();
    }, std::move(completion));
}

void WUISAlertHeaderView::animateToLongLookWithAdditionalAnimations(ui::AnimationBlock additional,
                                                                    ui::CompletionBlock completion) {
    std::weak_ptr<WUISAlertHeaderView> weak = std::static_pointer_cast<WUISAlertHeaderView>(shared_from_this());
    ui::View::animate(kToLongLookDuration, [weak, additional = std::move(additional)] {
        // Unlike the two fade-ins, the style changes inside the block, so the move of icon and
        // title to their long-look places is itself part of the animation.
        if (auto self = weak.lock()) self->layoutInStyle(1);
        if (additional) additional();
    }, std::move(completion));
}

void WUISAlertHeaderView::setLongLookPlatterSourceView(ui::ViewPtr v, bool dynamicTracking) {
    // Kept as a weak reference: the header does not keep the source view alive, and its getter
    // returns null once the view is gone.
    platterSource_ = v;
    platterTracks_ = dynamicTracking;
}

void WUISAlertHeaderView::iconTapped() {
    if (auto d = delegate()) d->didTapIconInHeaderView(*this);
}

// ---- content ----

std::shared_ptr<WUISAlertLongLookContentView> WUISAlertLongLookContentView::create(const ui::Rect& frame, std::string title,
                                                                                  std::string message,
                                                                                  ui::ImagePtr attachment) {
    // The labels and the image view must exist before the three setters run, as each setter writes
    // straight through to its view.
    auto v = std::make_shared<WUISAlertLongLookContentView>(frame);
    v->title_ = ui::Label::create();
    v->title_->setFont(ui::Font::boldSystem(16));
    v->title_->setTextColor(ui::Color::whiteColor());
    v->title_->setNumberOfLines(0);
    v->message_ = ui::Label::create();
    v->message_->setFont(ui::Font::system(15));
    v->message_->setTextColor(ui::Color::whiteColor());
    v->message_->setNumberOfLines(0);
    v->image_ = ui::ImageView::create();
    v->addSubview(v->title_);
    v->addSubview(v->message_);
    v->addSubview(v->image_);
    v->setTitle(std::move(title));
    v->setMessage(std::move(message));
    v->setAttachment(std::move(attachment));
    return v;
}

void WUISAlertLongLookContentView::setTitle(std::string t) {
    titleText_ = std::move(t);
    title_->setText(titleText_);
    setNeedsLayout();
}
void WUISAlertLongLookContentView::setMessage(std::string m) {
    messageText_ = std::move(m);
    message_->setText(messageText_);
    setNeedsLayout();
}
void WUISAlertLongLookContentView::setAttachment(ui::ImagePtr a) {
    attachment_ = std::move(a);
    image_->setImage(attachment_);
    setNeedsLayout();
}

// The single source of part heights for both sizeThatFits and layoutSubviews, which keeps the
// measured size and the actual layout in step. An absent part has height 0.
WUISAlertLongLookContentView::Parts WUISAlertLongLookContentView::partsForWidth(double width) const {
    const double inner = std::max(0.0, width - 2 * kInset);
    const double unlimited = std::numeric_limits<double>::max();
    Parts p;
    if (!titleText_.empty()) p.title = title_->sizeThatFits({inner, unlimited}).height;
    if (!messageText_.empty()) p.message = message_->sizeThatFits({inner, unlimited}).height;
    if (attachment_) {
        const auto s = attachment_->size();
        // An image is scaled down to the inner width but never up. At width 184 the inner width is
        // 168, so a 300 by 200 image gets height 112, while a 100 by 50 one stays at 50. The test
        // on the width avoids dividing by zero.
        p.attachment = s.width > 0 ? std::min(s.width, inner) * s.height / s.width : 0;
    }
    return p;
}

ui::Size WUISAlertLongLookContentView::sizeThatFits(ui::Size size) const {
    const auto p = partsForWidth(size.width);
    int parts = (p.title > 0) + (p.message > 0) + (p.attachment > 0);
    // Spacing counts only between parts that have height. Heights of 20, 40 and 112 give 16 + 172
    // + 8 = 196. With no parts the lower bound of 0 stops the gap from going negative, and just
    // the two insets remain, 16.
    const double h = 2 * kInset + p.title + p.message + p.attachment + std::max(0, parts - 1) * kSpacing;
    return {size.width, h};
}

void WUISAlertLongLookContentView::layoutSubviews() {
    View::layoutSubviews();
    const double w = bounds().width();
    const auto p = partsForWidth(w);
    double y = kInset;
    auto place = [&](const ui::ViewPtr& v, double h, double width) {
        v->setFrame(ui::Rect(kInset, y, width, h));
        // A part without height still gets its frame, which collapses any earlier one, but it does
        // not move y, so no double gap appears. With heights 20, 40 and 112 the parts start at 8,
        // 32 and 76.
        if (h > 0) y += h + kSpacing;
    };
    place(title_, p.title, std::max(0.0, w - 2 * kInset));
    place(message_, p.message, std::max(0.0, w - 2 * kInset));
    // Same width rule as in partsForWidth, so the image keeps its proportions; a narrower image
    // sits at the left inset.
    const double imageWidth = attachment_ ? std::min(attachment_->size().width, std::max(0.0, w - 2 * kInset)) : 0;
    place(image_, p.attachment, imageWidth);
}

// ---- action menu ----

std::shared_ptr<WUISBulletinActionMenuCell> WUISBulletinActionMenuCell::create() {
    auto c = std::make_shared<WUISBulletinActionMenuCell>();
    c->background_ = ui::View::create();
    c->background_->setBackgroundColor(ui::Color::white(0.18));
    c->background_->setCornerRadius(8);
    c->title_ = ui::Label::create();
    c->title_->setTextColor(ui::Color::whiteColor());
    c->title_->setTextAlignment(ui::TextAlignment::Center);
    c->addSubview(c->background_);
    c->addSubview(c->title_);
    return c;
}

void WUISBulletinActionMenuCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    // Only the title is placed here. The background's frame comes from cellForRow or the page, and
    // setting it here would undo the page's inset on each layout.
    title_->setFrame(bounds().insetBy(8, 2));
}

const std::shared_ptr<ui::TableView>& WUISBulletinActionMenu::tableView() {
    // Built on first use because shared_from_this needs the menu to be owned by a shared pointer
    // already. The cell type, data source and delegate are set before the reload, which needs them
    // to produce rows.
    if (!table_) {
        table_ = ui::TableView::create();
        table_->setScrollEnabled(false);
        table_->setRowHeight(kRowHeight);
        table_->registerCell(WUISBulletinActionMenuCell::kReuseIdentifier, [] { return WUISBulletinActionMenuCell::create(); });
        table_->setDataSource(shared_from_this());
        table_->setTableDelegate(shared_from_this());
        table_->reloadData();
    }
    return table_;
}

ui::TableViewCellPtr WUISBulletinActionMenu::cellForRow(ui::TableView& t, ui::IndexPath p) {
    // The cast is unchecked and relies on this identifier being registered with this cell class in
    // tableView.
    auto cell = std::static_pointer_cast<WUISBulletinActionMenuCell>(
        t.dequeueReusableCell(WUISBulletinActionMenuCell::kReuseIdentifier, p));
    if (p.row >= 0 && size_t(p.row) < items_.size()) cell->titleLabel()->setText(items_[size_t(p.row)].title);
    // Full width until the page insets it.
    cell->backgroundView()->setFrame(ui::Rect(0, 2, t.bounds().width(), kRowHeight - 4));
    return cell;
}

void WUISBulletinActionMenu::didSelectRow(ui::TableView& t, ui::IndexPath p) {
    t.deselectRow(p, false);
    // The sign is tested before the cast, since a negative row would turn into a huge unsigned
    // index.
    if (p.row < 0 || size_t(p.row) >= items_.size()) return;
    // With a live delegate the choice goes through the menu's selection method; otherwise the
    // item's own action runs directly.
    if (delegate()) selectItemAtIndex(size_t(p.row));
    else items_[size_t(p.row)].choose();
}

// ---- dismissal animators ----

void WUISBulletinDismissalAnimator::animateWithCompletion(std::function<void()> completion) {
    // A copy of the list, captured by value below, so the views stay alive for the animation even
    // if the animator itself is released. Null entries are skipped when fading.
    std::vector<ui::ViewPtr> views = contentViews_;
    // Asking for the table creates it if nobody has done so yet.
    if (menu_ && menu_->tableView()) views.push_back(menu_->tableView());
    if (header_) views.push_back(header_);
    ui::View::animate(kDuration, [views] {
        for (auto& v : views)
            if (v) v->setAlpha(0);
    }, [completion = std::move(completion)](bool) {
        // The finished flag is dropped: the caller is told that the animation is over, not whether
        // it ran to its end.
        if (completion) completion();
    });
}

void WUISSlideDownDismissalAnimator::animateWithCompletion(std::function<void()> completion) {
    auto scroll = scrollView_;
    auto root = fadingRoot_;
    ui::View::animate(kDuration, [scroll, root] {
        if (scroll) {
            auto inset = scroll->contentInset();
            const double h = scroll->bounds().height();
            // Raises the top inset to at least one full view height, so that the offset set below
            // lies within the inset range; a larger inset is kept.
            if (inset.top < h) inset.top = h;
            scroll->setContentInset(inset);
            // An offset of minus the height puts the content's top at the view's bottom edge: with
            // height 224, content at y 0 is drawn at 224, just out of sight. The horizontal offset
            // is unchanged.
            scroll->setContentOffset({scroll->contentOffset().x, -h});
        }
        if (root) root->setAlpha(0);
    }, [completion = std::move(completion)](bool) {
        if (completion) completion();
    });
}

}  // namespace whirlex
