#pragma once

#include <string>
#include <vector>

#include "kestros/ui/Image.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

// Text measurement, the same on every machine: every character (UTF-8 code point) advances
// 0.6 x the font size, a line is 1.2 x the font size high. Lines break at '\n' and, when a width
// is given, greedily at spaces (a word longer than the width breaks between characters).
namespace text {
inline constexpr double kAdvanceFactor = 0.6;
inline constexpr double kLineHeightFactor = 1.2;
double advance(const std::string& s, const Font& f);
double lineHeight(const Font& f);
// maxWidth <= 0: no limit; maxLines 0: no limit (extra lines are dropped).
std::vector<std::string> breakLines(const std::string& s, const Font& f, double maxWidth, int maxLines);
Size measure(const std::vector<std::string>& lines, const Font& f);
}  // namespace text

class Label : public View {
public:
    static std::shared_ptr<Label> create(const Rect& frame = {}, std::string text = {});

    const std::string& text() const { return text_; }
    void setText(std::string t);
    const Font& font() const { return font_; }
    void setFont(Font f);
    Color textColor() const { return textColor_; }
    void setTextColor(Color c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int n);

    // The text's size under the measuring rule, wrapped to size.width when numberOfLines != 1.
    Size sizeThatFits(Size size) const override;
    std::string className() const override { return "Label"; }

protected:
    explicit Label(const Rect& frame) : View(frame) {}
    void boundsSizeChanged(Size oldSize) override;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    void updateContent();

    std::string text_;
    Font font_ = Font::system(15);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    int numberOfLines_ = 1;
};

class ImageView : public View {
public:
    static std::shared_ptr<ImageView> create(ImagePtr image = nullptr);
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    // The image's size in points.
    Size sizeThatFits(Size size) const override;
    std::string className() const override { return "ImageView"; }

protected:
    explicit ImageView(const Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    ImagePtr image_;
};

}  // namespace kestros::ui
