#pragma once

// The font service: fonts by name and size, and the name a font is shown to the wearer by. The
// device carries a fixed set of faces; a name outside it makes no font. The faces of the system's
// own interface have internal names that begin with "." and display names that do too.

#include <optional>
#include <string>
#include <string_view>

namespace kestros::accessibility {

class AXFont {
public:
    // None when the device has no face of that name (its family name or its face name) or the
    // size is not a positive finite number.
    static std::optional<AXFont> fontWithName(std::string_view name, double size);

    const std::string& fontName() const { return fontName_; }
    const std::string& familyName() const { return familyName_; }
    const std::string& displayName() const { return displayName_; }
    double pointSize() const { return pointSize_; }

private:
    AXFont() = default;
    std::string fontName_;
    std::string familyName_;
    std::string displayName_;
    double pointSize_ = 0;
};

}  // namespace kestros::accessibility
