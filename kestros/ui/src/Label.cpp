#include "kestros/ui/Label.h"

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

std::shared_ptr<Label> Label::create(const Rect& frame, std::string t) {
    auto l = makeView<Label>(frame);
    l->setText(std::move(t));
    return l;
}

void Label::setText(std::string t) {
    text_ = std::move(t);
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
