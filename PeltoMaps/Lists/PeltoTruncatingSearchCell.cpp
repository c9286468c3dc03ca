#include "PeltoMaps/Lists/PeltoTruncatingSearchCell.h"

#include "PeltoMaps/Lists/PeltoSearchResultTableViewCell.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/SystemColors.h"
#include "kestros/ui/Text.h"

namespace peltomaps {

using namespace kestros;
using ui::LayoutAttribute;
using ui::LayoutRelation;

namespace {

constexpr float kHighPriority = 999;
// The table cell's gap separator height: the toolkit's tables draw no gap separator.
constexpr double kGapSeparatorHeight = 0;

std::shared_ptr<ui::Label> makeLabel(ui::Color color) {
    auto l = ui::Label::create();
    l->setTextColor(color);
    l->setBackgroundColor(ui::Color::clear());
    l->setNumberOfLines(4);
    ui::setTranslatesAutoresizingMaskIntoConstraints(l, false);
    return l;
}

}  // namespace

PeltoTruncatingSearchCell::PeltoTruncatingSearchCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {}

PeltoTruncatingSearchCell::~PeltoTruncatingSearchCell() {
    if (textSizeObserver_) notify::NotificationCenter::defaultCenter().removeObserver(notify::ObserverToken(textSizeObserver_));
}

std::shared_ptr<PeltoTruncatingSearchCell> PeltoTruncatingSearchCell::create(const std::string& reuseIdentifier) {
    auto c = ui::makeView<PeltoTruncatingSearchCell>(reuseIdentifier);
    c->build();
    return c;
}

void PeltoTruncatingSearchCell::build() {
    titleLabel_ = makeLabel(ui::Color::whiteColor());
    detailLabel_ = makeLabel(ui::SystemColors::grey());
    imageView_ = ui::ImageView::create();
    imageView_->setContentMode(ui::ContentMode::Center);
    ui::setTranslatesAutoresizingMaskIntoConstraints(imageView_, false);
    addSubview(titleLabel_);
    addSubview(detailLabel_);
    addSubview(imageView_);

    std::weak_ptr<PeltoTruncatingSearchCell> weak = std::static_pointer_cast<PeltoTruncatingSearchCell>(shared());
    textSizeObserver_ = notify::NotificationCenter::defaultCenter()
                            .addObserver(kPeltoContentSizeCategoryDidChangeNotification, nullptr,
                                         [weak](const notify::Notification&) {
                                             if (auto s = weak.lock()) s->textSizeChanged();
                                         })
                            .id();
    textSizeChanged();
}

void PeltoTruncatingSearchCell::updateLayout() {
    auto self = shared();
    // The layout engine keeps a size no constraint decides: the image view starts at its image's
    // size, so that its height (which only the centring touches) is the image's.
    if (const auto& image = imageView_->image()) {
        const auto f = imageView_->frame();
        imageView_->setFrame(ui::Rect{f.origin.x, f.origin.y, image->size().width, image->size().height});
    }
    auto context = std::make_shared<MapsAutoLayoutContext>();
    context->addViewsFromDictionary({{"_titleLabel", titleLabel_}, {"_detailLabel", detailLabel_}, {"_imageView", imageView_}});
    context->addMetricsFromDictionary({{"imageWidth", PeltoLayoutMetricFromPixels(36, 38)},
                                       {"imageMargin", PeltoLayoutMetricFromPixels(14, 16)},
                                       {"textMargin", PeltoLayoutMetricFromPixels(7, 8)}});
    context->addVisualFormat(
        "H:|-(imageMargin@REQ)-[_imageView(==imageWidth)]-(imageMargin@REQ)-[_titleLabel]-(textMargin@REQ)-|");
    context->addConstantConstraintWithItem(self, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, 40)
        ->setPriority(kHighPriority);
    context->addConstantConstraintWithItem(self, LayoutAttribute::Height, LayoutRelation::LessThanOrEqual, 72)
        ->setPriority(kHighPriority);
    context->addConstraintWithItem(imageView_, LayoutAttribute::CenterY, LayoutRelation::Equal, self,
                                   LayoutAttribute::CenterY);
    if (!detailLabel_->text().empty()) {
        detailLabel_->setHidden(false);
        context->addVisualFormat("H:[_imageView]-(imageMargin@REQ)-[_detailLabel]-(textMargin@REQ)-|");
        detailLabelConstraint_ = context->addConstraintWithItem(detailLabel_, LayoutAttribute::FirstBaseline,
                                                                LayoutRelation::Equal, titleLabel_,
                                                                LayoutAttribute::LastBaseline);
        context->addVisualFormat("V:|-(3@REQ)-[_titleLabel]");
        context->addVisualFormat("V:[_detailLabel]-(3@REQ)-|");
    } else {
        detailLabel_->setHidden(true);
        detailLabelConstraint_.reset();
        context->addVisualFormat("V:|-(3@REQ)-[_titleLabel]-(3@REQ)-|");
    }
    context->addConstraintsToView(self, context_.get());
    context_ = context;
    textSizeChanged();
    updateConstraints();
    setNeedsLayout();
    layoutIfNeeded();
}

void PeltoTruncatingSearchCell::textSizeChanged() {
    largeFont_ = PeltoTheme::shortPreferredFontForTextStyle(kPeltoTextStyleBody);
    smallFont_ = PeltoTheme::shortPreferredFontForTextStyle(kPeltoTextStyleFootnote);
    titleLabel_->setFont(largeFont_.font);
    detailLabel_->setFont(smallFont_.font);
    updateConstraints();
    setNeedsLayout();
}

void PeltoTruncatingSearchCell::updateConstraints() {
    if (detailLabelConstraint_) detailLabelConstraint_->setConstant(PeltoLayoutMetricFromPixels(&smallFont_, 30, 32));
}

namespace {

// A label's text laid out at a width as the label lays it out: its height and its first and last
// baselines below its top.
struct LaidOutText {
    double height = 0, firstBaseline = 0, lastBaseline = 0;
};

LaidOutText laidOut(const ui::Label& label, double width) {
    if (label.text().empty()) return {};
    ui::text::LayoutOptions o;
    o.font = label.font();
    o.maxWidth = label.numberOfLines() == 1 ? 0 : width;
    o.maxLines = label.numberOfLines();
    o.lineBreakMode = label.lineBreakMode();
    o.lineSpacing = label.lineSpacing();
    o.kern = label.letterSpacing();
    const ui::text::TextLayout t =
        label.attributedText() ? ui::text::layout(*label.attributedText(), o) : ui::text::layout(label.text(), o);
    if (t.lines.empty()) return {t.size.height, 0, 0};
    return {t.size.height, t.lines.front().baseline, t.lines.back().baseline};
}

}  // namespace

ui::Size PeltoTruncatingSearchCell::systemLayoutSizeFittingSize(ui::Size target, float, float) {
    auto self = shared();
    if (ui::installedConstraints(self).empty()) return sizeThatFits(target);
    // The content's own height: the title (and detail) lines with their margins, within 40-72.
    double width = std::max(0.0, target.width - 8);
    double textWidth = std::max(0.0, width - 2 * PeltoLayoutMetricFromPixels(14, 16) - PeltoLayoutMetricFromPixels(36, 38) -
                                         PeltoLayoutMetricFromPixels(7, 8));
    const LaidOutText title = laidOut(*titleLabel_, textWidth);
    double height = 3 + title.height + 3;
    if (!detailLabel_->isHidden() && detailLabelConstraint_) {
        // The detail's first baseline lies the constant below the title's last one.
        const LaidOutText detail = laidOut(*detailLabel_, textWidth);
        height = 3 + title.lastBaseline + detailLabelConstraint_->constant() + (detail.height - detail.firstBaseline) + 3;
    }
    height = std::clamp(height, 40.0, 72.0);
    return ui::Size{width, height + kGapSeparatorHeight};
}

}  // namespace peltomaps
