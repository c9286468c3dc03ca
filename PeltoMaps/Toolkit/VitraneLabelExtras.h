#pragma once

// Label factories, label spacing from a designer's baseline distances, and string measuring with a
// font. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "kestros/ui/Font.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Label.h"

namespace peltomaps {

namespace VitraneExtras {

// A label with the font and a clear background.
std::shared_ptr<kestros::ui::Label> newStandardTextLabelWithFont(const kestros::ui::Font& font);
// White text on no background, sized to its text when it has any; the toolkit's default font when
// none is given. (The toolkit's labels draw no shadow, so the text shadow colour is not applied.)
std::shared_ptr<kestros::ui::Label> shadowedTextLabelWithText(const std::string& text,
                                                              const std::optional<kestros::ui::Font>& font);
// The font of the first run of the attributed text that carries one; the label's own otherwise.
kestros::ui::Font _maps_fontForAttributedText(const kestros::ui::Label& label);

}  // namespace VitraneExtras

namespace HIKitExtras {

// The gap between two label frames that puts their baselines offset apart.
float labelSpacingDerivedFromHIBaselineOffset(float offset, const kestros::ui::Font& bottomLineFont,
                                              const kestros::ui::Font& topLineFont);
// The gap from a frame's top to the baseline of the font's first line offset below it.
float labelSpacingDerivedFromHIBaselineOffset(float offset, const kestros::ui::Font& font);

}  // namespace HIKitExtras

namespace MapsStringDrawing {

// One line in the font (the toolkit's default font when none).
kestros::ui::Size _maps_sizeWithFont(const std::string& s, const std::optional<kestros::ui::Font>& font);
// Wrapped to the width, as measured (not rounded up); a height limit drops the lines below it.
kestros::ui::Size _maps_sizeWithFont(const std::string& s, const std::optional<kestros::ui::Font>& font,
                                     kestros::ui::Size constrainedToSize);
// Draws the string in the canvas, in the text system's default colour: one line from the point,
// or wrapped inside the rectangle.
void _maps_drawAtPoint(const std::string& s, kestros::ui::ImageContext& context, kestros::ui::Point point,
                       const std::optional<kestros::ui::Font>& font);
void _maps_drawInRect(const std::string& s, kestros::ui::ImageContext& context, const kestros::ui::Rect& rect,
                      const std::optional<kestros::ui::Font>& font);

}  // namespace MapsStringDrawing

}  // namespace peltomaps
