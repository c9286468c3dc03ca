/*
 * Turns text and images into the content their layers show. The Label setters store a value and
 * then call updateContent, which lays the text out again, keeps the result in layout_ and gives
 * the layer the same shared layout. The baseline methods read that kept layout, while sizeThatFits
 * makes a fresh one for the size it is offered. The helpers in the text namespace wrap the layout
 * function for callers that need just line strings, styled runs or sizes. ImageView works the same
 * way on a smaller scale, with updateContents choosing between the plain and the tinted image.
 */
#include "kestros/ui/Label.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestros::ui {

namespace text {

namespace {

LayoutOptions plainOptions(const Font& f, double maxWidth, int maxLines) {
    LayoutOptions o;
    o.font = f;
    o.maxWidth = maxWidth;
    o.maxLines = maxLines;
    return o;
}

}  // namespace

// Passes 0 for both limits, so the result is the natural width of the text, neither wrapped nor
// cut.
double advance(const std::string& s, const Font& f) { return layout(s, plainOptions(f, 0, 0)).size.width; }
double lineHeight(const Font& f) { return metrics(f).lineHeight(); }

std::vector<std::string> breakLines(const std::string& s, const Font& f, double maxWidth, int maxLines) {
    std::vector<std::string> out;
    // The temporary layout lives until the loop ends because the range is bound to its member, so
    // its strings can be moved out.
    for (auto& l : layout(s, plainOptions(f, maxWidth, maxLines)).lines) out.push_back(std::move(l.text));
    return out;
}

// Lays each line out again for its width and gives all lines the font's own height: three lines of
// height 20 are 60 high, and no lines give a zero size.
Size measure(const std::vector<std::string>& lines, const Font& f) {
    double w = 0;
    for (auto& l : lines) w = std::max(w, advance(l, f));
    return {w, double(lines.size()) * lineHeight(f)};
}

// The lines' logical pieces of one font and colour.
std::vector<StyledLine> styledLines(const TextLayout& t) {
    std::vector<StyledLine> out;
    for (const auto& l : t.lines) {
        StyledLine s;
        // A span is a half-open range of offsets in its own line's text: begin 3 and end 7 take
        // four characters.
        for (const auto& sp : l.spans) s.runs.push_back({l.text.substr(sp.begin, sp.end - sp.begin), sp.font, sp.color});
        s.width = l.width;
        s.height = l.height;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<StyledLine> breakLines(const AttributedString& s, const Font& defaultFont, Color defaultColor,
                                   double maxWidth, int maxLines) {
    LayoutOptions o = plainOptions(defaultFont, maxWidth, maxLines);
    o.color = defaultColor;
    return styledLines(layout(s, o));
}

Size measure(const std::vector<StyledLine>& lines) {
    Size s;
    // Uses the sizes recorded in the lines, so mixed fonts count at their own height: 80x20 and
    // 120x30 give 120x50.
    for (const auto& l : lines) s.width = std::max(s.width, l.width), s.height += l.height;
    return s;
}

}  // namespace text

std::shared_ptr<Label> Label::create(const Rect& frame, std::string t) {
    auto l = makeView<Label>(frame);
    l->setText(std::move(t));
    return l;
}

void Label::setText(std::string t) {
    text_ = std::move(t);
    // Without this reset content() would go on returning the earlier attributed string.
    attributed_.reset();
    updateContent();
}
std::string Label::accessibilityLabel() const {
    std::string set = View::accessibilityLabel();
    return set.empty() ? text_ : set;
}

void Label::setAttributedText(AttributedString s) {
    // Copied before s is moved from. Keeping the plain characters lets the empty checks and the
    // accessibility label work for both kinds of text.
    text_ = s.string();
    attributed_ = std::move(s);
    updateContent();
}
void Label::setFont(Font f) {
    font_ = std::move(f);
    updateContent();
}
void Label::setTextColor(Color c) {
    textColor_ = c;
    updateContent();
}
void Label::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    updateContent();
}
void Label::setNumberOfLines(int n) {
    numberOfLines_ = std::max(0, n);
    updateContent();
}

void Label::setLineBreakMode(LineBreakMode m) {
    lineBreakMode_ = m;
    updateContent();
}
void Label::setAdjustsFontSizeToFitWidth(bool a) {
    adjustsFontSize_ = a;
    updateContent();
}
void Label::setMinimumScaleFactor(double f) {
    // Values outside 0 to 1, NaN included, become 0, which turns shrinking off in updateContent.
    minimumScaleFactor_ = f >= 0 && f <= 1 ? f : 0;
    updateContent();
}
void Label::setLineSpacing(double s) {
    lineSpacing_ = s >= 0 ? s : 0;
    updateContent();
}

void Label::setLetterSpacing(double k) {
    // Negative spacing is kept and tightens the text; infinities and NaN become 0.
    letterSpacing_ = std::isfinite(k) ? k : 0;
    updateContent();
}

AttributedString Label::content() const { return attributed_ ? *attributed_ : AttributedString(text_); }

text::LayoutOptions Label::options(double maxWidth) const {
    text::LayoutOptions o;
    o.font = font_;
    o.color = textColor_;
    o.maxWidth = maxWidth > 0 ? maxWidth : 0;
    o.maxLines = numberOfLines_;
    o.lineBreakMode = lineBreakMode_;
    o.lineSpacing = lineSpacing_;
    o.kern = letterSpacing_;
    return o;
}

Size Label::sizeThatFits(Size size) const {
    if (text_.empty()) return {};
    // A single line is measured without a width limit, so it reports its full width even when the
    // offered size is narrower.
    return text::layout(content(), options(numberOfLines_ == 1 ? 0 : size.width)).size;
}

double Label::firstBaseline() const {
    if (!layout_ || layout_->lines.empty()) {
        auto m = text::metrics(font_);
        return (bounds().size.height - m.lineHeight()) / 2 + m.ascent;
    }
    // The text block is centred vertically: bounds 40 high, a layout 20 high and a baseline at 15
    // give 10 + 15 = 25.
    return (bounds().size.height - layout_->size.height) / 2 + layout_->lines.front().baseline;
}

double Label::lastBaseline() const {
    if (!layout_ || layout_->lines.empty()) return firstBaseline();
    return (bounds().size.height - layout_->size.height) / 2 + layout_->lines.back().baseline;
}

void Label::boundsSizeChanged(Size oldSize) {
    View::boundsSizeChanged(oldSize);
    // The width limits the lines, so a new size needs a new layout.
    updateContent();
}

namespace {

// The same text with every font scaled.
AttributedString scaled(const AttributedString& s, const Font& base, double k) {
    AttributedString out;
    for (const auto& r : s.runs()) {
        TextAttributes a = r.attributes;
        // A run without a font of its own takes base first, so that it shrinks along with the
        // others.
        a.font = a.font.value_or(base).withSize(a.font.value_or(base).size * k);
        out.append(r.text, a);
    }
    return out;
}

}  // namespace

void Label::updateContent() {
    actualScale_ = 1;
    if (text_.empty()) {
        layout_.reset();
        layer()->setText(std::nullopt);
        return;
    }
    double width = bounds().size.width;
    AttributedString s = content();
    text::LayoutOptions o = options(width);
    auto laid = std::make_shared<text::TextLayout>(text::layout(s, o));
    if (adjustsFontSize_ && numberOfLines_ == 1 && minimumScaleFactor_ > 0 && o.maxWidth > 0 && laid->truncated) {
        // Advances scale with the size (no hinting), so one measurement gives the factor.
        double natural = text::layout(s, options(0)).size.width;
        // Text 125 wide in a width of 100 gives 0.8. With a minimum of 0.9 the factor stays 0.9,
        // and the line remains too long for the width.
        double k = std::max(minimumScaleFactor_, o.maxWidth / natural);
        if (k < 1) {
            actualScale_ = k;
            text::LayoutOptions so = o;
            so.font = font_.withSize(font_.size * k);
            laid = std::make_shared<text::TextLayout>(text::layout(scaled(s, font_, k), so));
        }
    }
    layout_ = laid;
    TextContent c;
    for (const auto& l : laid->lines) c.lines.push_back(l.text);
    c.font = font_;
    c.color = textColor_;
    c.alignment = alignment_;
    // Plain text needs no styled runs, since one font and one colour cover it.
    if (attributed_) c.styledLines = text::styledLines(*laid);
    c.layout = laid;
    layer()->setText(std::move(c));
}

std::shared_ptr<ImageView> ImageView::create(ImagePtr image) {
    // The size is read here, before the next line moves the image away; a null image gives an
    // empty frame.
    auto v = makeView<ImageView>(Rect{{0, 0}, image ? image->size() : Size{}});
    v->setImage(std::move(image));
    return v;
}

void ImageView::setImage(ImagePtr image) {
    image_ = std::move(image);
    updateContents();
}

void ImageView::setTintColor(std::optional<Color> c) {
    tintColor_ = c;
    updateContents();
}

void ImageView::updateContents() {
    // A tint has an effect on template images only; otherwise the image goes to the layer as it
    // is, null included.
    const bool tinted = image_ && tintColor_ && image_->renderingMode() == ImageRenderingMode::AlwaysTemplate;
    layer()->setContents(tinted ? image_->filledWithColor(*tintColor_) : image_);
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

}  // namespace kestros::ui
