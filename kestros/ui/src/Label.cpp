#include "kestros/ui/Label.h"

#include <algorithm>
#include <cstdint>

namespace kestros::ui {

namespace text {

namespace {

size_t codePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The byte offset after the first n code points.
size_t byteOffset(const std::string& s, size_t n) {
    size_t i = 0;
    while (i < s.size() && n > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --n;
    }
    return i;
}

}  // namespace

double advance(const std::string& s, const Font& f) { return double(codePoints(s)) * kAdvanceFactor * f.size; }
double lineHeight(const Font& f) { return kLineHeightFactor * f.size; }

std::vector<std::string> breakLines(const std::string& s, const Font& f, double maxWidth, int maxLines) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    double adv = kAdvanceFactor * f.size;
    size_t perLine = maxWidth > 0 && adv > 0 ? std::max<size_t>(1, size_t(maxWidth / adv + 1e-9)) : 0;
    size_t start = 0;
    while (start <= s.size()) {
        size_t nl = s.find('\n', start);
        std::string para = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (perLine == 0) {
            out.push_back(para);
        } else {
            std::string line;
            size_t pos = 0;
            bool any = false;
            while (pos <= para.size()) {
                size_t sp = para.find(' ', pos);
                std::string word = para.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
                std::string candidate = line.empty() ? word : line + " " + word;
                if (codePoints(candidate) <= perLine) {
                    line = candidate;
                } else {
                    if (!line.empty()) out.push_back(line), any = true;
                    line = word;
                    while (codePoints(line) > perLine) {
                        size_t cut = byteOffset(line, perLine);
                        out.push_back(line.substr(0, cut));
                        any = true;
                        line = line.substr(cut);
                    }
                }
                if (sp == std::string::npos) break;
                pos = sp + 1;
            }
            if (!line.empty() || !any) out.push_back(line);
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (maxLines > 0 && out.size() > size_t(maxLines)) out.resize(size_t(maxLines));
    return out;
}

Size measure(const std::vector<std::string>& lines, const Font& f) {
    double w = 0;
    for (auto& l : lines) w = std::max(w, advance(l, f));
    return {w, double(lines.size()) * lineHeight(f)};
}

}  // namespace text

// ---- Attributed text ----

AttributedString& AttributedString::append(std::string text, TextAttributes a) {
    if (text.empty()) return *this;
    if (!runs_.empty() && runs_.back().attributes == a) runs_.back().text += text;
    else runs_.push_back({std::move(text), std::move(a)});
    return *this;
}

std::string AttributedString::string() const {
    std::string out;
    for (const auto& r : runs_) out += r.text;
    return out;
}

namespace text {

namespace {

struct Glyph {
    std::string bytes;
    const StyledRun* style;  // font and colour resolved; text unused
    double advance;
};

double width(const std::vector<Glyph>& g, size_t from = 0, size_t to = SIZE_MAX) {
    double w = 0;
    for (size_t i = from; i < std::min(to, g.size()); ++i) w += g[i].advance;
    return w;
}

StyledLine toLine(const std::vector<Glyph>& g, const Font& emptyFont) {
    StyledLine line;
    double tallest = 0;
    for (const auto& x : g) {
        if (!line.runs.empty() && line.runs.back().font == x.style->font && line.runs.back().color == x.style->color)
            line.runs.back().text += x.bytes;
        else
            line.runs.push_back({x.bytes, x.style->font, x.style->color});
        line.width += x.advance;
        tallest = std::max(tallest, x.style->font.size);
    }
    line.height = kLineHeightFactor * (g.empty() ? emptyFont.size : tallest);
    return line;
}

}  // namespace

std::vector<StyledLine> breakLines(const AttributedString& s, const Font& defaultFont, Color defaultColor,
                                   double maxWidth, int maxLines) {
    std::vector<StyledLine> out;
    if (s.empty()) return out;
    std::vector<StyledRun> styles;
    styles.reserve(s.runs().size());
    for (const auto& r : s.runs())
        styles.push_back({{}, r.attributes.font.value_or(defaultFont), r.attributes.color.value_or(defaultColor)});
    std::vector<Glyph> glyphs;
    for (size_t i = 0; i < s.runs().size(); ++i) {
        const std::string& t = s.runs()[i].text;
        for (size_t b = 0; b < t.size();) {
            size_t e = b + 1;
            while (e < t.size() && (static_cast<unsigned char>(t[e]) & 0xC0) == 0x80) ++e;
            glyphs.push_back({t.substr(b, e - b), &styles[i], kAdvanceFactor * styles[i].font.size});
            b = e;
        }
    }
    // The same tolerance as the plain rule's character count.
    auto fits = [maxWidth](double w) { return maxWidth <= 0 || w <= maxWidth * (1 + 1e-9) + 1e-9; };
    Font current = styles.front().font;
    size_t start = 0;
    while (start <= glyphs.size()) {
        size_t nl = start;
        while (nl < glyphs.size() && glyphs[nl].bytes != "\n") ++nl;
        std::vector<Glyph> para(glyphs.begin() + long(start), glyphs.begin() + long(nl));
        Font paraFont = para.empty() ? current : para.front().style->font;
        if (maxWidth <= 0) {
            out.push_back(toLine(para, paraFont));
        } else {
            std::vector<Glyph> line;
            bool any = false;
            size_t pos = 0;
            while (pos <= para.size()) {
                size_t sp = pos;
                while (sp < para.size() && para[sp].bytes != " ") ++sp;
                std::vector<Glyph> word(para.begin() + long(pos), para.begin() + long(sp));
                std::vector<Glyph> candidate = line;
                if (!line.empty() && pos > 0) candidate.push_back(para[pos - 1]);  // the space before the word
                candidate.insert(candidate.end(), word.begin(), word.end());
                if (line.empty()) candidate = word;
                if (fits(width(candidate))) {
                    line = std::move(candidate);
                } else {
                    if (!line.empty()) out.push_back(toLine(line, paraFont)), any = true;
                    line = std::move(word);
                    while (!fits(width(line))) {
                        size_t cut = 1;
                        while (cut < line.size() && fits(width(line, 0, cut + 1))) ++cut;
                        out.push_back(toLine({line.begin(), line.begin() + long(cut)}, paraFont));
                        any = true;
                        line.erase(line.begin(), line.begin() + long(cut));
                    }
                }
                if (sp >= para.size()) break;
                pos = sp + 1;
            }
            if (!line.empty() || !any) out.push_back(toLine(line, paraFont));
        }
        if (nl >= glyphs.size()) break;
        current = glyphs[nl].style->font;
        start = nl + 1;
    }
    if (maxLines > 0 && out.size() > size_t(maxLines)) out.resize(size_t(maxLines));
    return out;
}

Size measure(const std::vector<StyledLine>& lines) {
    Size s;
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
    attributed_.reset();
    updateContent();
}
void Label::setAttributedText(AttributedString s) {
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

Size Label::sizeThatFits(Size size) const {
    double maxWidth = numberOfLines_ == 1 ? 0 : size.width;
    if (attributed_) return text::measure(text::breakLines(*attributed_, font_, textColor_, maxWidth, numberOfLines_));
    return text::measure(text::breakLines(text_, font_, numberOfLines_ == 1 ? 0 : size.width, numberOfLines_), font_);
}

void Label::boundsSizeChanged(Size oldSize) {
    View::boundsSizeChanged(oldSize);
    updateContent();
}

void Label::updateContent() {
    if (text_.empty()) {
        layer()->setText(std::nullopt);
        return;
    }
    TextContent c;
    c.lines = text::breakLines(text_, font_, numberOfLines_ == 1 ? 0 : bounds().size.width, numberOfLines_);
    c.font = font_;
    c.color = textColor_;
    c.alignment = alignment_;
    if (attributed_) {
        c.styledLines = text::breakLines(*attributed_, font_, textColor_, numberOfLines_ == 1 ? 0 : bounds().size.width,
                                         numberOfLines_);
        c.lines.clear();
        for (const auto& l : c.styledLines) {
            std::string plain;
            for (const auto& r : l.runs) plain += r.text;
            c.lines.push_back(std::move(plain));
        }
    }
    layer()->setText(std::move(c));
}

std::shared_ptr<ImageView> ImageView::create(ImagePtr image) {
    auto v = makeView<ImageView>(Rect{{0, 0}, image ? image->size() : Size{}});
    v->setImage(std::move(image));
    return v;
}

void ImageView::setImage(ImagePtr image) {
    image_ = std::move(image);
    layer()->setContents(image_);
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

}  // namespace kestros::ui
