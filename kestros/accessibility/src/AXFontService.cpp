#include "kestros/accessibility/AXFontService.h"

#include <array>
#include <cmath>

namespace kestros::accessibility {

namespace {

struct Face {
    const char* fontName;     // the face's own name
    const char* familyName;   // the family it belongs to
    const char* displayName;  // what the wearer is told
};

// The faces installed on the device.
constexpr std::array kFaces{
    Face{".CorvelUI-Regular", ".Corvel UI", ".Corvel UI"},
    Face{".CorvelUI-Bold", ".Corvel UI", ".Corvel UI Bold"},
    Face{"CorvelSans-Regular", "Corvel Sans", "Corvel Sans"},
    Face{"CorvelSans-Medium", "Corvel Sans", "Corvel Sans Medium"},
    Face{"CorvelSans-Bold", "Corvel Sans", "Corvel Sans Bold"},
    Face{"CorvelSans-Italic", "Corvel Sans", "Corvel Sans Italic"},
    Face{"Marrowby-Serif", "Marrowby Serif", "Marrowby Serif"},
    Face{"Marrowby-SerifItalic", "Marrowby Serif", "Marrowby Serif Italic"},
    Face{"TallisMono-Regular", "Tallis Mono", "Tallis Mono"},
};

}  // namespace

std::optional<AXFont> AXFont::fontWithName(std::string_view name, double size) {
    if (name.empty() || !std::isfinite(size) || size <= 0) return std::nullopt;
    // A family name picks the family's first face.
    for (const Face& face : kFaces) {
        if (name != face.fontName && name != face.familyName) continue;
        AXFont font;
        font.fontName_ = face.fontName;
        font.familyName_ = face.familyName;
        font.displayName_ = name == face.familyName ? face.familyName : face.displayName;
        font.pointSize_ = size;
        return font;
    }
    return std::nullopt;
}

}  // namespace kestros::accessibility
