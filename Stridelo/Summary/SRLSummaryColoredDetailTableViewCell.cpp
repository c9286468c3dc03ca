/*
 * Builds one summary row and places its parts by hand. The setters store their input and ask for
 * layout; a new value also passes through _formatDetailLabel, which makes the styled text from the
 * stored strings, the colour and the two fonts. layoutSubviews then sets the frames and may shrink
 * both fonts, which runs _formatDetailLabel again. The static row height reads the same tables as
 * the layout, so a change to one of them moves both.
 */
#include "Stridelo/Summary/SRLSummaryColoredDetailTableViewCell.h"

#include <unicode/uloc.h>

#include <vector>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/Summary/SRLSummaryLayout.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"

namespace stridelo {

using kestros::ui::AttributedString;
using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::Label;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::TextAttributes;

namespace {

// These pairs are indexed by summary::variantIndex(): the first entry is for the smaller display,
// the second for the larger.
constexpr double kTitleBaseline[2] = {17.0, 19.5};
// Distance from the title's baseline down to the value's. On the smaller display the value's
// baseline lies at 17 + 23 = 40.
constexpr double kMiddle[2] = {23.0, 26.5};
constexpr double kBottom[2] = {9.0, 10.0};
// The wrapping width of a no-data text. The row height and the layout must both use it, or the
// text could wrap to more lines than the row has room for.
constexpr double kNoDataWidth[2] = {131.5, 151.5};
constexpr double kAccessoryTop[2] = {21.0, 25.0};
// Below this the value font is not shrunk again.
constexpr double kMinimumDetailFontSize = 15.0;

Font detailFontForVariant() {
    Font f = kestros::fitness::displayFontForNumbersWithCenteredColons(summary::pick(25.5, 26.5));
    f.weight = kestros::ui::FontWeight::Regular;
    return f;
}

// The same face at 0.9 times the size, computed in double precision and kept in single, as the
// font sizes are.
Font shrunk(const Font& f) { return f.withSize(double(float(f.size * 0.9))); }

}  // namespace

std::shared_ptr<Label> SRLSummaryCreateNoDataLabel() {
    auto label = Label::create();
    label->setFont(Font::system(summary::pick(12, 13)));
    label->setLineBreakMode(kestros::ui::LineBreakMode::WordWrap);
    label->setNumberOfLines(0);
    return label;
}

SRLSummaryColoredDetailTableViewCell::SRLSummaryColoredDetailTableViewCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {}

// The subviews are made after construction, in _setupUI. The setters and layoutSubviews use them
// without a null check, so a cell has to come from here and not from the bare constructor.
std::shared_ptr<SRLSummaryColoredDetailTableViewCell> SRLSummaryColoredDetailTableViewCell::create(
    std::string reuseIdentifier) {
    auto cell = kestros::ui::makeView<SRLSummaryColoredDetailTableViewCell>(std::move(reuseIdentifier));
    cell->_setupUI();
    return cell;
}

void SRLSummaryColoredDetailTableViewCell::_setupUI() {
    // Both fonts are set to full size only here; from then on _resizeFontsIfNeededToFitWidth
    // replaces them with smaller ones.
    detailFont_ = detailFontForVariant();
    suffixFont_ = kestros::fitness::mediumDisplayFont(summary::pick(18, 19));
    titleLabel_ = Label::create();
    titleLabel_->setTextColor(Color::whiteColor());
    titleLabel_->setFont(Font::system(summary::pick(12, 13)));
    detailLabel_ = Label::create();
    lineView_ = kestros::ui::View::create();
    lineView_->setBackgroundColor(summary::lineColor());
    addSubview(titleLabel_);
    addSubview(detailLabel_);
    addSubview(lineView_);
}

bool SRLSummaryColoredDetailTableViewCell::isLayoutRightToLeft() const {
    // A pinned value wins over the locale. Setting one does not ask for layout, so it shows at the
    // next pass. Without it the locale is read at each call.
    if (forcedRightToLeft_) return *forcedRightToLeft_;
    return uloc_isRightToLeft(kestros::fitness::currentLocaleIdentifier().c_str()) != 0;
}

void SRLSummaryColoredDetailTableViewCell::setTitleString(const std::string& title) {
    titleLabel_->setText(kestros::fitness::localizedUppercase(title));
    setNeedsLayout();
}

void SRLSummaryColoredDetailTableViewCell::setDetailString(const std::optional<std::string>& detail,
                                                           const std::optional<std::string>& suffix, Color textColor) {
    // The upper-case forms are what is stored, because _formatDetailLabel searches the filled text
    // for exactly these bytes and runs again after each shrink.
    detailString_ = kestros::fitness::localizedUppercase(detail.value_or(""));
    suffixString_ = kestros::fitness::localizedUppercase(suffix.value_or(""));
    textColor_ = textColor;
    _formatDetailLabel();
}

void SRLSummaryColoredDetailTableViewCell::setNoDataString(const std::string& text, Color textColor) {
    // The label is made on the first call and reused later. Its existence is what makes
    // layoutSubviews place it.
    if (!noDataLabel_) {
        noDataLabel_ = SRLSummaryCreateNoDataLabel();
        addSubview(noDataLabel_);
    }
    noDataLabel_->setText(text);
    noDataLabel_->setTextColor(textColor);
    setNeedsLayout();
}

void SRLSummaryColoredDetailTableViewCell::setCustomAccessoryView(kestros::ui::ViewPtr view) {
    // The old view leaves the tree before the member is overwritten. A null view therefore just
    // removes the picture and gives its width back to the value.
    if (customAccessoryView_) customAccessoryView_->removeFromSuperview();
    customAccessoryView_ = std::move(view);
    if (customAccessoryView_) {
        addSubview(customAccessoryView_);
        bringSubviewToFront(customAccessoryView_);
    }
    setNeedsLayout();
}

void SRLSummaryColoredDetailTableViewCell::setLineHidden(bool hidden) { lineView_->setHidden(hidden); }

void SRLSummaryColoredDetailTableViewCell::_formatDetailLabel() {
    // The localized format decides the order of value and unit and what stands between them, so
    // their places are searched for in the result, not assumed.
    const std::string text = kestros::fitness::fillFormat(SRLLocalizedString("SUMMARY_DETAIL_SUFFIX"),
                                                          {detailString_, suffixString_});
    // Which font each byte gets: 0 none, 1 the value's, 2 the unit's (the unit's wins where the
    // two first occurrences overlap, as it is applied last).
    std::vector<uint8_t> fontOf(text.size(), 0);
    // Marks the first occurrence only. An empty part is skipped, since find would report it at
    // position 0, and a part the format leaves out marks nothing.
    auto mark = [&](const std::string& part, uint8_t which) {
        if (part.empty()) return;
        const size_t at = text.find(part);
        if (at == std::string::npos) return;
        for (size_t i = at; i < at + part.size(); ++i) fontOf[i] = which;
    };
    mark(detailString_, 1);
    mark(suffixString_, 2);
    AttributedString s;
    size_t start = 0;
    // Cuts the text into runs of equal font number. The index goes one past the end so that the
    // last run is appended too. A filled text of "5 KM" gives the numbers 1, 0, 2, 2 and so three
    // runs: "5", the space and "KM". An empty text gives no run.
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i < text.size() && fontOf[i] == fontOf[start]) continue;
        TextAttributes a;
        a.color = textColor_;
        if (fontOf[start] == 1) a.font = detailFont_;
        if (fontOf[start] == 2) a.font = suffixFont_;
        s.append(text.substr(start, i - start), a);
        start = i;
    }
    detailLabel_->setAttributedText(std::move(s));
    setNeedsLayout();
}

void SRLSummaryColoredDetailTableViewCell::_resizeFontsIfNeededToFitWidth(double width) {
    // With a picture as wide as the cell there may be no width left; no font size could fit then,
    // so the fonts stay as they are.
    if (width <= 0) return;
    // Each pass takes a tenth off the value font, which ends below the minimum after a bounded
    // number of passes.
    while (detailLabel_->sizeThatFits({0, 0}).width > width) {
        // The size is tested before the shrink, so the last step may end below the minimum. From
        // 25.5 the sizes are about 22.95, 20.66, 18.59, 16.73, 15.06 and 13.55, where it stops
        // even if the text is still too wide.
        if (detailFont_.size < kMinimumDetailFontSize) return;
        detailFont_ = shrunk(detailFont_);
        suffixFont_ = shrunk(suffixFont_);
        // The label holds the old fonts in its text, so it has to be rebuilt before the loop
        // measures again.
        _formatDetailLabel();
    }
}

double SRLSummaryColoredDetailTableViewCell::rowHeightWithNoDataString(const std::optional<std::string>& noDataString) {
    const int v = summary::variantIndex();
    double middle = kMiddle[v];
    // A no-data text replaces the fixed middle with its own wrapped height. On the smaller display
    // a text 30 high gives 17 + 30 + 9 = 56.
    if (noDataString) {
        auto label = SRLSummaryCreateNoDataLabel();
        label->setText(*noDataString);
        middle = label->sizeThatFits({kNoDataWidth[v], 1e6}).height;
    }
    return kTitleBaseline[v] + middle + kBottom[v];
}

void SRLSummaryColoredDetailTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const int v = summary::variantIndex();
    const double W = bounds().width();
    const double H = bounds().height();
    const double cellWidth = bounds().width();
    const bool rtl = isLayoutRightToLeft();

    // Stays 0 without a picture. The picture comes first because its width is taken off the
    // value's below.
    double aw = 0;
    if (customAccessoryView_) {
        const Size size = customAccessoryView_->bounds().size;
        aw = size.width;
        customAccessoryView_->setFrame({rtl ? 6.0 : W - aw - 6.0, kAccessoryTop[v], size.width, size.height});
    }

    titleLabel_->sizeToFit();
    const Size t = titleLabel_->bounds().size;
    titleLabel_->setFrame({rtl ? cellWidth - t.width - 6.0 : 6.0, 0, t.width, t.height});
    // The baseline is read once the label has its size, then the label is moved so that this
    // baseline meets the fixed one. A first baseline 11 below the label's top puts the top at 17 -
    // 11 = 6.
    titleLabel_->setFrame({titleLabel_->frame().origin.x, kTitleBaseline[v] - titleLabel_->firstBaseline(), t.width, t.height});

    detailLabel_->sizeToFit();
    const Size d = detailLabel_->bounds().size;
    // Left to right, the value gets all the width up to the picture: a cell 136 wide with a
    // picture 30 wide leaves 136 - 4.5 - 30 - 6 = 95.5. Right to left, it gets its fitted width
    // and is set against the right edge.
    const double detailWidth = rtl ? d.width : W - 4.5 - aw - 6.0;
    const double detailX = rtl ? cellWidth - d.width - 4.5 : 4.5;
    detailLabel_->setFrame({detailX, 0, detailWidth, d.height});
    const double detailBaseline = kTitleBaseline[v] + kMiddle[v];
    detailLabel_->setFrame({detailX, detailBaseline - detailLabel_->firstBaseline(), detailWidth, d.height});

    _resizeFontsIfNeededToFitWidth(detailLabel_->frame().width());

    if (noDataLabel_) {
        const Size n = noDataLabel_->sizeThatFits({kNoDataWidth[v], 1e6});
        // The space below the value's baseline inside its label. Added to the title's baseline, it
        // gives the top of the no-data text.
        const double detailBaselineFromBottom = detailLabel_->bounds().height() - detailLabel_->firstBaseline();
        noDataLabel_->setFrame({rtl ? cellWidth - n.width - 6.0 : 6.0, kTitleBaseline[v] + detailBaselineFromBottom,
                                n.width, n.height});
    }

    lineView_->setFrame({6.0, H - 1.0, W - 12.0, 0.5});
}

}  // namespace stridelo
