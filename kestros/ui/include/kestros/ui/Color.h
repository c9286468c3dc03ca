#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestros::ui {

// sRGB colour with straight (not premultiplied) alpha, components 0-1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    bool operator==(const Color&) const = default;

    static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color white(double w, double a = 1) { return {w, w, w, a}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    // "#RRGGBB", "#RRGGBBAA", "RRGGBB" (case-insensitive); nullopt for anything else.
    static std::optional<Color> fromHex(std::string_view s);

    Color withAlpha(double a) const { return {red, green, blue, a}; }
};

}  // namespace kestros::ui
