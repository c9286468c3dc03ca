#pragma once

#include <optional>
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

// Text with runs of their own font size and colour (a run without them takes the label's).
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> color;
    bool operator==(const TextAttributes&) const = default;
};

class AttributedString {
public:
    struct Run {
        std::string text;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };
    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes a = {}) { append(std::move(text), std::move(a)); }
    // Runs with equal attributes next to each other merge.
    AttributedString& append(std::string text, TextAttributes a = {});
    const std::vector<Run>& runs() const { return runs_; }
    std::string string() const;
    bool empty() const { return runs_.empty(); }
    bool operator==(const AttributedString&) const = default;

private:
    std::vector<Run> runs_;
};

namespace text {
// The measuring rule for attributed text: each code point advances 0.6 x its own font size, and
// a line is 1.2 x the largest font size on it high (an empty line: of the font it is in). Lines
// break as for plain text; the attributes fill in from the defaults.
std::vector<StyledLine> breakLines(const AttributedString& s, const Font& defaultFont, Color defaultColor,
                                   double maxWidth, int maxLines);
Size measure(const std::vector<StyledLine>& lines);
}  // namespace text

class Label : public View {
public:
    static std::shared_ptr<Label> create(const Rect& frame = {}, std::string text = {});

    const std::string& text() const { return text_; }
    void setText(std::string t);
    // Replaces the text (text() becomes the plain string); setText clears it again.
    const std::optional<AttributedString>& attributedText() const { return attributed_; }
    void setAttributedText(AttributedString s);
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
    std::optional<AttributedString> attributed_;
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
