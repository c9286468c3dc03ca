#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestros/ui/Image.h"
#include "kestros/ui/Text.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

// Plain and attributed text measured in the fonts' own metrics (see Text.h): the same numbers the
// renderer draws with. Lines break at line feeds and, when a width is given, at the break
// opportunities of the text (a word longer than the width breaks between characters).
namespace text {
double advance(const std::string& s, const Font& f);
double lineHeight(const Font& f);
// maxWidth <= 0: no limit; maxLines 0: no limit (extra lines are dropped).
std::vector<std::string> breakLines(const std::string& s, const Font& f, double maxWidth, int maxLines);
Size measure(const std::vector<std::string>& lines, const Font& f);
// Attributed text: each line as high as the tallest font on it (an empty line: of the font it is
// in), its runs the logical pieces of one font and colour; the attributes fill in from the
// defaults.
std::vector<StyledLine> breakLines(const AttributedString& s, const Font& defaultFont, Color defaultColor,
                                   double maxWidth, int maxLines);
Size measure(const std::vector<StyledLine>& lines);
std::vector<StyledLine> styledLines(const TextLayout& t);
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
    // How text that does not fit ends (default: an ellipsis at the end of the last line).
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode m);
    // A single line too wide for the bounds shrinks, down to minimumScaleFactor x the font size,
    // before it is truncated.
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool a);
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double f);
    // Extra points between lines.
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double s);
    // Points added after each character (negative: tighter); runs may set their own.
    double letterSpacing() const { return letterSpacing_; }
    void setLetterSpacing(double k);

    // The text's size in its fonts, wrapped to size.width when numberOfLines != 1, at most
    // numberOfLines lines.
    Size sizeThatFits(Size size) const override;
    // What the label draws now: the text laid out in the bounds.
    const std::shared_ptr<const text::TextLayout>& textLayout() const { return layout_; }
    // The scale the font was shrunk by to fit (1 when it was not).
    double actualScaleFactor() const { return actualScale_; }
    // The first and last lines' baselines in the bounds, where the text is drawn (centred
    // vertically); for an empty label the font's ascent from the centre.
    double firstBaseline() const;
    double lastBaseline() const;
    // A label is read out: an element by default, its text standing for a label not set.
    std::string accessibilityLabel() const override;
    std::string className() const override { return "Label"; }

protected:
    explicit Label(const Rect& frame) : View(frame) { setIsAccessibilityElement(true); }
    void boundsSizeChanged(Size oldSize) override;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    void updateContent();
    text::LayoutOptions options(double maxWidth) const;
    AttributedString content() const;

    std::string text_;
    std::optional<AttributedString> attributed_;
    Font font_ = Font::system(15);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    int numberOfLines_ = 1;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncateTail;
    bool adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0;
    double lineSpacing_ = 0;
    double letterSpacing_ = 0;
    double actualScale_ = 1;
    std::shared_ptr<const text::TextLayout> layout_;
};

class ImageView : public View {
public:
    static std::shared_ptr<ImageView> create(ImagePtr image = nullptr);
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    // A template image is drawn in this colour; without one it is drawn as it is.
    const std::optional<Color>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> c);
    // The image's size in points.
    Size sizeThatFits(Size size) const override;
    std::string className() const override { return "ImageView"; }

protected:
    explicit ImageView(const Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    void updateContents();
    ImagePtr image_;
    std::optional<Color> tintColor_;
};

}  // namespace kestros::ui
