/*
 * Fills and lays out one search result row: a name, an address or category, a travel distance, and
 * either stars or a no-reviews text. The fixed constraints are installed once when a cell is
 * created, while each new item swaps in its own set for the rating line. Fonts and vertical
 * distances are kept as cell state; a text size change or a new item recomputes the distances and
 * writes them into whichever constraints are live. The row height is summed from the same
 * distances, so it can be read without a layout pass. The tinted star images are made on first use
 * and shared by the whole process.
 */
#include "PeltoMaps/Lists/PeltoSearchResultTableViewCell.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Guidance/RouteFormattingTools.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SystemColors.h"

namespace peltomaps {

using namespace kestros;
using ui::LayoutAttribute;
using ui::LayoutRelation;

namespace {

// Serves both as the row's minimum height constraint and as the floor in contentHeight(), so that
// the layout and the reported height agree.
constexpr double kMinimumContentHeight = 37.5;
// Just below required: the vertical chain and the minimum height may give way if another height is
// forced on the row.
constexpr float kHighPriority = 999;
constexpr float kDistanceResistance = 750;

bool isSmallerCase() { return ui::Screen::main().variant() == ui::DeviceVariant::Compact; }

std::shared_ptr<ui::Label> makeLabel(ui::Color color) {
    auto l = ui::Label::create();
    l->setBackgroundColor(ui::Color::clear());
    l->setNumberOfLines(1);
    l->setTextColor(color);
    ui::setTranslatesAutoresizingMaskIntoConstraints(l, false);
    return l;
}

// Passes a null constraint through untouched. The callers here set the priority before the
// constraints are installed on the cell.
LayoutConstraintPtr withPriority(LayoutConstraintPtr c, float p) {
    if (c) c->setPriority(p);
    return c;
}

// The process's star images.
struct Stars {
    // One flag for each image, because drawing the half star calls the functions for the other two
    // from inside its own call_once. Under a single shared flag that nested call would wait for
    // itself.
    std::once_flag on, off, half;
    ui::ImagePtr onImage, offImage, halfImage;
};
Stars& stars() {
    // Allocated once and never deleted, so the images stay valid for code that still runs while
    // static objects are being destroyed at exit.
    static Stars* s = new Stars;
    return *s;
}

ui::ImagePtr starBaseImage() {
    return VitraneExtras::_maps_imageNamedForScreen(isSmallerCase() ? "star-small-compact" : "star-small-regular",
                                                    &ui::Screen::main());
}

}  // namespace

ui::ImagePtr PeltoStarOnImage() {
    auto& s = stars();
    std::call_once(s.on, [&] {
        // If the base image can't be loaded, the callback still returns normally and uses up the
        // flag: the function then gives null for the rest of the process, and callers have to cope
        // with that.
        if (auto base = starBaseImage()) s.onImage = base->filledWithColor(ui::SystemColors::yellow());
    });
    return s.onImage;
}

ui::ImagePtr PeltoStarOffImage() {
    auto& s = stars();
    std::call_once(s.off, [&] {
        if (auto base = starBaseImage()) s.offImage = base->filledWithColor(ui::Color::white(0.3, 0.4));
    });
    return s.offImage;
}

ui::ImagePtr PeltoStarHalfImage() {
    auto& s = stars();
    std::call_once(s.half, [&] {
        auto full = PeltoStarOnImage();
        auto empty = PeltoStarOffImage();
        // Without both source images the half star stays null, like its sources.
        if (!full || !empty) return;
        // The left part in whole pixels (rounded up), the full star there and the empty one in
        // the rest; both drawn as copies, so the result keeps their alpha.
        const ui::Surface& f = full->surface();
        const ui::Surface& e = empty->surface();
        double scale = full->scale();
        // Counted in pixels rather than points so that the cut falls between two columns. A star
        // 11.5 points wide at scale 2 has 23 pixels: 11.5 rounds up to 12, so columns 0 to 11 come
        // from the full star and 12 to 22 from the empty one.
        int leftPixels = int(std::ceil(full->size().width * 0.5 * scale));
        ui::Surface out = ui::Surface::make(f.width, f.height, 0);
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                bool left = x < leftPixels;
                const ui::Surface& src = left ? f : e;
                // The result takes the full star's dimensions. The bounds test keeps at() inside
                // the source when the empty star's surface is smaller. The index is widened to
                // size_t before multiplying, so large surfaces can't overflow an int.
                if (x < src.width && y < src.height) out.pixels[size_t(y) * size_t(f.width) + size_t(x)] = src.at(x, y);
            }
        }
        // Passing on the full star's scale gives the half star the same size in points, so a row
        // of mixed stars keeps even steps.
        s.halfImage = ui::Image::fromSurface(std::move(out), scale);
    });
    return s.halfImage;
}

// ---------------------------------------------------------------------------------------------
// PeltoStarRatingView

std::shared_ptr<PeltoStarRatingView> PeltoStarRatingView::create() {
    auto v = ui::makeView<PeltoStarRatingView>(ui::Rect{});
    // Must match numberOfRatingLevels(): setRating() indexes the list from starImages() with the
    // positions of these views.
    for (int i = 0; i < 5; ++i) {
        auto star = ui::ImageView::create();
        v->addSubview(star);
        v->stars_.push_back(star);
    }
    // Gives the views their images and frames at once, so the row can be measured before a score
    // arrives.
    v->setRating(0);
    return v;
}

std::vector<ui::ImagePtr> PeltoStarRatingView::starImages() const {
    // Five levels: the score (0 to 5 stars) in half-star steps.
    double halves = std::round(std::clamp(double(rating_), 0.0, 5.0) * 2);
    std::vector<ui::ImagePtr> images;
    for (int i = 0; i < numberOfRatingLevels(); ++i) {
        // Half stars left over once the i stars before this one are filled. A rating of 3.4
        // doubles to 6.8 and rounds to 7 halves; the five stars see 7, 5, 3, 1 and -1, which gives
        // three full stars, one half and one empty.
        double filled = halves - 2 * i;
        images.push_back(filled >= 2 ? PeltoStarOnImage() : filled >= 1 ? PeltoStarHalfImage() : PeltoStarOffImage());
    }
    return images;
}

void PeltoStarRatingView::setRating(float r) {
    // Only NaN and infinities are replaced here. A finite score outside 0 to 5 is stored as given
    // and limited in starImages(), so rating() can return 7 while five full stars are shown.
    rating_ = std::isfinite(r) ? r : 0;
    auto images = starImages();
    double x = 0;
    for (size_t i = 0; i < stars_.size(); ++i) {
        stars_[i]->setImage(images[i]);
        // A missing image gets an empty frame and doesn't move the next star, which matches the
        // way sizeThatFits() skips it.
        ui::Size s = images[i] ? images[i]->size() : ui::Size{};
        stars_[i]->setFrame(ui::Rect{x, 0, s.width, s.height});
        x += s.width;
    }
}

// Ignores the proposed size and measures the images now shown: widths add up, as in setRating(),
// and the tallest sets the height. The cell turns the result into width and height constraints.
ui::Size PeltoStarRatingView::sizeThatFits(ui::Size) const {
    double w = 0, h = 0;
    for (const auto& s : stars_) {
        if (!s->image()) continue;
        w += s->image()->size().width;
        h = std::max(h, s->image()->size().height);
    }
    return {w, h};
}

// ---------------------------------------------------------------------------------------------
// PeltoSearchResultTableViewCell

PeltoSearchResultTableViewCell::PeltoSearchResultTableViewCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {}

PeltoSearchResultTableViewCell::~PeltoSearchResultTableViewCell() {
    // The id is 0 until build() has registered the observer, so a cell that was constructed but
    // not built has nothing to remove.
    if (textSizeObserver_) notify::NotificationCenter::defaultCenter().removeObserver(notify::ObserverToken(textSizeObserver_));
}

std::shared_ptr<PeltoSearchResultTableViewCell> PeltoSearchResultTableViewCell::create(const std::string& reuseIdentifier) {
    // Two steps, because build() needs a shared pointer to the cell, and none exists while the
    // constructor is still running.
    auto c = ui::makeView<PeltoSearchResultTableViewCell>(reuseIdentifier);
    c->build();
    return c;
}

// Run once for each cell: a second call would add another set of subviews, constraints and line
// heights, and would overwrite the id of the first observer. It has to come before setItem(),
// which uses the labels made here.
void PeltoSearchResultTableViewCell::build() {
    nameLabel_ = makeLabel(ui::Color::whiteColor());
    addressLabel_ = makeLabel(ui::SystemColors::grey());
    distanceLabel_ = makeLabel(ui::SystemColors::grey());
    distanceLabel_->setTextAlignment(ui::TextAlignment::Right);
    noReviewsLabel_ = makeLabel(ui::SystemColors::grey());
    noReviewsLabel_->setText(MapsLocalizedString("[Pelto] No Reviews"));

    ratingView_ = PeltoStarRatingView::create();
    ui::setTranslatesAutoresizingMaskIntoConstraints(ratingView_, false);

    for (const ui::ViewPtr& v : std::vector<ui::ViewPtr>{nameLabel_, addressLabel_, ratingView_, noReviewsLabel_, distanceLabel_})
        addSubview(v);

    auto self = shared();
    MapsAutoLayoutContext context;
    context.addViewsFromDictionary({{"_nameLabel", nameLabel_},
                                    {"_addressLabel", addressLabel_},
                                    {"_ratingView", ratingView_},
                                    {"_distanceLabel", distanceLabel_}});
    context.addMetricsFromDictionary({{"margin", 5}});
    // Required: the engine weighs a label's wish to show all its text above a 999 margin, and a
    // long name would then run past the row's edges instead of being cut short.
    context.addVisualFormat("H:|-(margin)-[_nameLabel]-(margin)-|");
    context.addVisualFormat("H:|-(margin)-[_addressLabel]-(margin)-|");
    withPriority(context.addConstantConstraintWithItem(self, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual,
                                                       kMinimumContentHeight),
                 kHighPriority);
    // One line each, also when a text is empty, so that the chain below keeps its distances.
    for (const auto& label : {nameLabel_, addressLabel_, noReviewsLabel_, distanceLabel_})
        lineHeightConstraints_.push_back(
            context.addConstantConstraintWithItem(label, LayoutAttribute::Height, LayoutRelation::Equal, 0));
    // Its constant, like those of the line heights and the address baseline, is only a placeholder
    // until textSizeChanged() at the end of this method fills it in.
    nameLabelConstraint_ = withPriority(context.addConstraintWithItem(nameLabel_, LayoutAttribute::FirstBaseline,
                                                                      LayoutRelation::Equal, self, LayoutAttribute::Top),
                                        kHighPriority);
    addressLabelConstraint_ = withPriority(context.addConstraintWithItem(addressLabel_, LayoutAttribute::FirstBaseline,
                                                                         LayoutRelation::Equal, nameLabel_,
                                                                         LayoutAttribute::LastBaseline),
                                           kHighPriority);
    // Installed for good; the context itself is not kept.
    context.addConstraintsToView(self, nullptr);

    // The notification centre holds the callback. A strong pointer in it would keep the cell
    // alive, and the destructor that removes the observer would never run.
    std::weak_ptr<PeltoSearchResultTableViewCell> weak = std::static_pointer_cast<PeltoSearchResultTableViewCell>(self);
    textSizeObserver_ = notify::NotificationCenter::defaultCenter()
                            .addObserver(kPeltoContentSizeCategoryDidChangeNotification, nullptr,
                                         [weak](const notify::Notification&) {
                                             if (auto s = weak.lock()) s->textSizeChanged();
                                         })
                            .id();
    // Comes last because it sets fonts on the labels and constants on the constraints made above.
    textSizeChanged();
}

void PeltoSearchResultTableViewCell::setItem(const maps::MapItemPtr& item) {
    item_ = item;
    // A null item is recorded, but the labels and the rating line stay as they were.
    if (!item) return;
    nameLabel_->setText(item->name().value_or(std::string()));

    // The category stands in for the address only when the flag is set and the item has one;
    // otherwise the address is shown. The flag is read only here, so it must be set before the
    // item.
    std::optional<std::string> category = showCategoryAsAddress_ ? item->firstLocalizedCategoryName() : std::nullopt;
    addressLabel_->setText(category ? *category : item->singleLineAddress());

    ratingView_->setRating(item->normalizedUserRatingScore());

    uint32_t metres = item->travelDistanceForTransportType(item->recommendedTransportType());
    // Zero metres is treated as no known distance. The label is then emptied rather than hidden,
    // so the constraints that name it still hold and a reused cell doesn't show the last distance.
    distanceLabel_->setText(metres == 0 ? std::string() : RouteFormattingTools::_maps_shortLocalizedStringForDistance(metres));

    auto self = shared();
    auto context = std::make_shared<MapsAutoLayoutContext>();
    context->addViewsFromDictionary(
        {{"_noReviewsLabel", noReviewsLabel_}, {"_ratingView", ratingView_}, {"_distanceLabel", distanceLabel_}});
    context->addMetricsFromDictionary({{"margin", 5}});
    if (item->hasUserRatingScore()) {
        // Required margins, as on the lines above: a long distance is cut short inside the row.
        context->addVisualFormat("H:|-(margin)-[_ratingView]-[_distanceLabel]-(margin)-|");
        // The stars have no size of their own for the engine: their images give it.
        const ui::Size stars = ratingView_->sizeThatFits({});
        context->addConstantConstraintWithItem(ratingView_, LayoutAttribute::Width, LayoutRelation::Equal, stars.width);
        context->addConstantConstraintWithItem(ratingView_, LayoutAttribute::Height, LayoutRelation::Equal, stars.height);
        // The stars have no text baseline, so the distance stands on their bottom edge. That edge
        // takes the part that the no-reviews baseline plays in the other branch.
        context->addConstraintWithItem(distanceLabel_, LayoutAttribute::FirstBaseline, LayoutRelation::Equal, ratingView_,
                                       LayoutAttribute::Bottom, 1, 0);
        noReviewsLabel_->setHidden(true);
        ratingView_->setHidden(false);
        // Both branches store their link to the address in ratingConstraint_ and their link to the
        // row's bottom in bottomConstraint_. updateConstraints() can then set the distances
        // without knowing which kind of row is shown.
        ratingConstraint_ = withPriority(context->addConstraintWithItem(ratingView_, LayoutAttribute::Bottom,
                                                                        LayoutRelation::Equal, addressLabel_,
                                                                        LayoutAttribute::LastBaseline),
                                         kHighPriority);
        bottomConstraint_ = withPriority(context->addConstraintWithItem(self, LayoutAttribute::Bottom, LayoutRelation::Equal,
                                                                        ratingView_, LayoutAttribute::Bottom),
                                         kHighPriority);
    } else {
        // Required margins: a long localized no-reviews text is cut short inside the row. It gives
        // way before the distance does, which resists a little more than the engine's label wish.
        context->addVisualFormat("H:|-(margin)-[_noReviewsLabel]-[_distanceLabel]-(margin)-|");
        // Measured after the distance text has been set, so the minimum width is that of the new
        // text.
        withPriority(context->addConstantConstraintWithItem(distanceLabel_, LayoutAttribute::Width,
                                                            LayoutRelation::GreaterThanOrEqual,
                                                            distanceLabel_->sizeThatFits({0, 0}).width),
                     kDistanceResistance);
        context->addConstraintWithItem(distanceLabel_, LayoutAttribute::FirstBaseline, LayoutRelation::Equal,
                                       noReviewsLabel_, LayoutAttribute::FirstBaseline, 1, 0);
        noReviewsLabel_->setHidden(false);
        ratingView_->setHidden(true);
        ratingConstraint_ = withPriority(context->addConstraintWithItem(noReviewsLabel_, LayoutAttribute::FirstBaseline,
                                                                        LayoutRelation::Equal, addressLabel_,
                                                                        LayoutAttribute::LastBaseline),
                                         kHighPriority);
        bottomConstraint_ = withPriority(context->addConstraintWithItem(self, LayoutAttribute::Bottom, LayoutRelation::Equal,
                                                                        noReviewsLabel_, LayoutAttribute::LastBaseline),
                                         kHighPriority);
    }
    // The previous item's rating-row constraints go with the previous context.
    context->addConstraintsToView(self, context_.get());
    // Replaced only after the call above, which still needs the old context to know what to
    // remove. For the first item the old context is null, the same argument build() passes.
    context_ = context;
    // The rating and bottom constraints were just created without their distances; this writes
    // them before the layout pass below.
    updateConstraints();
    setNeedsLayout();
    layoutIfNeeded();
}

// Runs at the end of build() and again on each text size notification. The fonts are fetched
// first, since updateConstraints() derives the distances and line heights from them.
void PeltoSearchResultTableViewCell::textSizeChanged() {
    titleFont_ = PeltoTheme::shortPreferredFontForTextStyle(kPeltoTextStyleBody);
    distanceFont_ = PeltoTheme::shortPreferredFontForTextStyle(kPeltoTextStyleFootnote);
    nameLabel_->setFont(titleFont_.font);
    addressLabel_->setFont(titleFont_.font);
    distanceLabel_->setFont(distanceFont_.font);
    noReviewsLabel_->setFont(distanceFont_.font);
    updateConstraints();
    setNeedsLayout();
}

// Recomputes the distances from the current fonts, stores them for contentHeight() and copies them
// into the constraints. Before the first item the rating and bottom constraints don't exist yet,
// hence the null checks.
void PeltoSearchResultTableViewCell::updateConstraints() {
    metrics_.nameBaseline = PeltoLayoutMetricFromPixels(&titleFont_, 35, 37);
    metrics_.addressBaseline = PeltoLayoutMetricFromPixels(&titleFont_, 33, 35);
    metrics_.ratingRow = PeltoLayoutMetricFromPixels(&distanceFont_, 33, 35);
    metrics_.bottom = PeltoLayoutMetricFromPixels(&distanceFont_, 15, 17);

    // One line each: the line's height, so that a label never stretches across the distances.
    const double titleLine = ui::text::metrics(titleFont_.font).lineHeight();
    const double detailLine = ui::text::metrics(distanceFont_.font).lineHeight();
    // Relies on the order in which build() added the labels: entries 0 and 1 are the name and
    // address in the title font, entries 2 and 3 the no-reviews text and distance in the smaller
    // one.
    for (size_t i = 0; i < lineHeightConstraints_.size(); ++i)
        lineHeightConstraints_[i]->setConstant(i < 2 ? titleLine : detailLine);
    if (nameLabelConstraint_) nameLabelConstraint_->setConstant(metrics_.nameBaseline);
    if (addressLabelConstraint_) addressLabelConstraint_->setConstant(metrics_.addressBaseline);
    if (ratingConstraint_) ratingConstraint_->setConstant(metrics_.ratingRow);
    if (bottomConstraint_) bottomConstraint_->setConstant(metrics_.bottom);
}

// Depends on the fonts alone, not on the item or the frame, so rated and unrated rows come out
// equally high. Distances of 17, 16, 16 and 8 give 57; four of 8 give 32, which is raised to 37.5.
double PeltoSearchResultTableViewCell::contentHeight() const {
    // The vertical chain: top -> name baseline -> address baseline -> rating row -> bottom.
    return std::max(kMinimumContentHeight,
                    metrics_.nameBaseline + metrics_.addressBaseline + metrics_.ratingRow + metrics_.bottom);
}

}  // namespace peltomaps
