#pragma once

// One digit shown by sliding a pre-rendered strip of the ten digits inside a clipping view, so
// that a digit change moves a label instead of laying out text. Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "kestros/ui/Label.h"
#include "kestros/ui/Text.h"
#include "kestros/ui/View.h"

namespace stridelo {

class SRLSessionFastDigitView : public kestros::ui::View {
public:
    // Without attributes the strip stays empty until setTextAttributes.
    static std::shared_ptr<SRLSessionFastDigitView> create(
        const kestros::ui::Rect& frame, std::optional<kestros::ui::TextAttributes> attributes = std::nullopt);

    // The strip becomes "0123456789" in these attributes; the digit frames are measured again.
    void setTextAttributes(const kestros::ui::TextAttributes& attributes);
    // Values above 9 are ignored. Moves the strip so that the digit's glyph ends at the right edge.
    void setCurrentDigit(uint32_t digit);
    uint32_t currentDigit() const { return currentDigit_; }

    const std::shared_ptr<kestros::ui::Label>& digitsLabel() const { return digitsLabel_; }
    void setDigitsLabel(std::shared_ptr<kestros::ui::Label> label);
    const std::array<kestros::ui::Rect, 10>& digitFrames() const { return digitFrames_; }
    double largestWidth() const { return largestWidth_; }

    void layoutSubviews() override;
    // The widest digit by the strip's height: what sizeToFit gives the bounds.
    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;
    std::string className() const override { return "SRLSessionFastDigitView"; }

protected:
    explicit SRLSessionFastDigitView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void _recalculateDigitFrames();

    std::shared_ptr<kestros::ui::Label> digitsLabel_;
    std::array<kestros::ui::Rect, 10> digitFrames_{};
    double largestWidth_ = 0;
    uint32_t currentDigit_ = 0;
};

}  // namespace stridelo
