#pragma once

// The toolkit's backdrop settings: how a still of what lies behind a view is turned into its
// background (blurred, then a grey laid over it). Styles are numbers the callers pick; a style
// starts with no blur and no tint, and callers set the values they want.

#include <memory>

#include "kestros/ui/Image.h"

namespace kestros::ui {

class BackdropSettings;
using BackdropSettingsPtr = std::shared_ptr<BackdropSettings>;

class BackdropSettings {
public:
    static BackdropSettingsPtr settingsForPrivateStyle(int style);

    int style() const { return style_; }
    // In points; the image's scale turns it into pixels.
    double blurRadius() const { return blurRadius_; }
    void setBlurRadius(double r) { blurRadius_ = r; }
    // The grey (0 black, 1 white) laid over the blurred picture, and how strongly (0-1).
    double grayscaleTintLevel() const { return grayscaleTintLevel_; }
    void setGrayscaleTintLevel(double l) { grayscaleTintLevel_ = l; }
    double grayscaleTintAlpha() const { return grayscaleTintAlpha_; }
    void setGrayscaleTintAlpha(double a) { grayscaleTintAlpha_ = a; }

    // The image with the blur and the tint, each when asked for, at its own size and scale; the
    // alpha of every pixel is kept. Out-of-range values are clamped.
    ImagePtr applyToImage(const Image& image, bool applyTints = true, bool applyBlur = true) const;

private:
    explicit BackdropSettings(int style) : style_(style) {}
    int style_;
    double blurRadius_ = 0;
    double grayscaleTintLevel_ = 0;
    double grayscaleTintAlpha_ = 0;
};

}  // namespace kestros::ui
