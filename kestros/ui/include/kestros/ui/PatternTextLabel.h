#pragma once

// A label whose glyphs are filled with an image instead of one colour: the image is repeated
// across the label from its top-left corner, as a pattern colour would be. A vertical gradient one
// point wide and as high as the label colours the text from top to bottom; a slice of a taller
// gradient continues it from another label.
//
// The text is drawn once per change into the layer's contents (at the main screen's scale), so
// every renderer of the view tree shows it. Change the label through this class: Label's
// setters are not virtual, and one called through a Label reference would bring back the plain
// text colour until the next change made here. Main thread only.

#include <memory>
#include <string>

#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"

namespace kestros::ui {

class PatternTextLabel : public Label {
public:
    static std::shared_ptr<PatternTextLabel> create(const Rect& frame = {}, std::string text = {});

    // The image the glyphs are filled with; nullptr draws them in textColor() again.
    const ImagePtr& textPatternImage() const { return pattern_; }
    void setTextPatternImage(ImagePtr image);

    // Label's setters, redrawing the filled text.
    void setText(std::string t);
    void setAttributedText(AttributedString s);
    void setFont(Font f);
    void setTextColor(Color c);
    void setTextAlignment(TextAlignment a);
    void setNumberOfLines(int n);
    void setLineBreakMode(LineBreakMode m);
    void setAdjustsFontSizeToFitWidth(bool a);
    void setMinimumScaleFactor(double f);
    void setLineSpacing(double s);
    void setLetterSpacing(double k);

    std::string className() const override { return "PatternTextLabel"; }

protected:
    explicit PatternTextLabel(const Rect& frame) : Label(frame) {}
    void boundsSizeChanged(Size oldSize) override;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> makeView(A&&...);
    void redraw();

    ImagePtr pattern_;
};

using PatternTextLabelPtr = std::shared_ptr<PatternTextLabel>;

}  // namespace kestros::ui
